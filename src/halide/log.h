#ifndef QUILEX_SRC_HALIDE_LOG_H
#define QUILEX_SRC_HALIDE_LOG_H
/* Logging of the Halide layer: every message goes through the layer's own
 * logger under the tag "Halide". Each translation unit has its own tag
 * string, built when the library is loaded. */
#include <string>

#include "quilex/halide/logger.h"

namespace {
const std::string g_halideTag("Halide");
}  // namespace

#define HALIDE_LOGD(...) ::Halide::Runtime::Logger::D(g_halideTag.c_str(), __VA_ARGS__)
#define HALIDE_LOGE(...) ::Halide::Runtime::Logger::E(g_halideTag.c_str(), __VA_ARGS__)


#endif
