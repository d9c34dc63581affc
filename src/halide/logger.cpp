// The Halide layer's logger over the library's logger machinery.
#include "quilex/halide/logger.h"

#include <new>

#include "hilog/log.h"
#include "runtime/logger_define.h"

namespace Halide {
namespace Runtime {

int SystemLevelOf(int level)
{
  switch (level) {
    case static_cast<int>(Logger::Level::I):
      return LOG_INFO;
    case static_cast<int>(Logger::Level::W):
      return LOG_WARN;
    case static_cast<int>(Logger::Level::E):
      return LOG_ERROR;
    default:
      return LOG_DEBUG;  // D and anything else
  }
}

QRX_DEFINE_LOGGER_LEVEL(Logger, D)
QRX_DEFINE_LOGGER_LEVEL(Logger, I)
QRX_DEFINE_LOGGER_LEVEL(Logger, W)
QRX_DEFINE_LOGGER_LEVEL(Logger, E)
QRX_DEFINE_LOGGER_CONTROLS(Logger)

}  // namespace Runtime
}  // namespace Halide
