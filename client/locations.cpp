#include "locations.h"

#include <cstdlib>

// Placeholder until the location readers land.
double qel_parse_coord(char *text, char) { return std::atof(text); }
