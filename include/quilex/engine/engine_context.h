#ifndef QUILEX_ENGINE_ENGINE_CONTEXT_H
#define QUILEX_ENGINE_ENGINE_CONTEXT_H
/* The engine handle behind the host's handle slot: the XML configuration
 * directory and the configuration parsed from it. */
#include "quilex/engine/tone_cfg.h"

constexpr int QX_PATH_SIZE = 256;

struct ToneEngineContext {
    char xmlPath[QX_PATH_SIZE]; /* at most 255 characters and a terminator */
    StTone2CfgParams toneCfg;
};

#endif
