// Great-circle distance on the sphere.
#ifndef QEL_FRAME_GREAT_CIRCLE_H
#define QEL_FRAME_GREAT_CIRCLE_H

// Degrees of great-circle arc (0 to 180) between two points given in degrees.
double qel_gc_distance(double lon1_deg, double lat1_deg, double lon2_deg, double lat2_deg);

#endif
