/* The lane helpers with the even/odd split (the emulated build's). */
#define QX_NEON_LANES_HALVES 0
#define QX_LANES_SUITE NeonLanesParity
#include "neon_lanes_checks.h"
