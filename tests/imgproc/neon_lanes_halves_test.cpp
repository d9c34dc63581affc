/* The lane helpers with the halves split (the ARM64 build's). */
#define QX_NEON_LANES_HALVES 1
#define QX_LANES_SUITE NeonLanesHalves
#include "neon_lanes_checks.h"
