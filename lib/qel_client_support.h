// What the library offers its own programs beside qel.h: the form of a
// QEL_THREADS value and the thread count it comes to, and which grid names
// are netCDF files.
#ifndef QEL_CLIENT_SUPPORT_H
#define QEL_CLIENT_SUPPORT_H

#include "frame/thread_count.h"
#include "grid/grid_names.h"

#endif
