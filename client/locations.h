// Coordinates and location lists read from text.
#ifndef QEL_CLIENT_LOCATIONS_H
#define QEL_CLIENT_LOCATIONS_H

// Coordinate text (degrees, d:m or d:m:s, optional '-' and hemisphere letter) to degrees.
// letter is 'W' for a longitude, 'S' for a latitude. The text is rewritten (':' to ' ').
double qel_parse_coord(char *text, char letter);

#endif
