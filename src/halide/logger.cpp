// TEMPORARY
#include "quilex/halide/logger.h"
#include <cstdarg>
#include <cstdio>
#include <string>
extern "C" __attribute__((weak)) void tmp_hilog_add(int level, const char* tag, const char* text);
namespace Halide {
namespace Runtime {
static void Out(int level, const char* tag, const char* format, va_list ap)
{
  char buf[1024];
  vsnprintf(buf, sizeof buf, format, ap);
  std::string t = std::string("QRXCompute.") + tag;
  if (tmp_hilog_add) tmp_hilog_add(level, t.c_str(), buf);
}
void Logger::D(const char* tag, const char* format, ...) { va_list ap; va_start(ap, format); Out(3, tag, format, ap); va_end(ap); }
void Logger::E(const char* tag, const char* format, ...) { va_list ap; va_start(ap, format); Out(6, tag, format, ap); va_end(ap); }
}  // namespace Runtime
}  // namespace Halide
