// Coordinates and location lists read from text.
#ifndef QEL_CLIENT_LOCATIONS_H
#define QEL_CLIENT_LOCATIONS_H

#include <istream>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "qel.h"

// Coordinate text (degrees, d:m or d:m:s, optional '-' and hemisphere letter) to degrees.
// letter is 'W' for a longitude, 'S' for a latitude. The text is rewritten (':' to ' ').
double qel_parse_coord(char *text, char letter);

// Whether a coordinate word holds a number: after blanks and an optional '-' or
// '+', it begins with a digit, or with '.' and a digit. The readers of lists
// and -E refuse other words, which qel_parse_coord would read as 0.
bool qel_coord_holds_number(std::string_view word);

// Stations as read; each record's name points into names, whose strings stay
// where they are when the list is moved or the records are sorted.
struct qel_station_list {
    std::vector<qel_station> stations;
    std::list<std::string> names;
};

// Epicentres as read, in the order listed.
struct qel_epicentre_list {
    std::vector<double> lon_deg;
    std::vector<double> lat_deg;
};

// The readers throw qel_client_error on bad input.

// Station lines "lon lat [name]"; '#' and '>' lines are comments.
qel_station_list qel_read_stations(std::istream &in);
// -A value: a file name, or empty for standard input.
qel_station_list qel_read_station_file(const char *name);

// Epicentre lines "lon lat"; '#' and '>' lines are comments.
qel_epicentre_list qel_read_epicentres(std::istream &in);
// -e value.
qel_epicentre_list qel_read_epicentre_file(const char *name);

// -E value "lon/lat": a list of one.
qel_epicentre_list qel_read_epicentre(const char *value);

// -R value "w/e/s/n".
qel_region qel_read_region(const char *value);

#endif
