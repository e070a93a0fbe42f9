#include "propagation/propagate.h"

// Placeholder until the solver lands.
int qel_propagate(qel_workspace *, const int *, const int *, const int *, const uint32_t *,
                  const uint32_t *, const uint32_t *)
{
    return 0;
}
