// The usage texts on standard error.
#ifndef QEL_CLIENT_USAGE_H
#define QEL_CLIENT_USAGE_H

#include <cstdio>

#include "options.h"

// The banner, version, synopsis and contact; the full form goes on with every
// option, showing the settings as they stand now.
void qel_print_usage(std::FILE *out, const qel_run_settings &settings, bool short_form);

#endif
