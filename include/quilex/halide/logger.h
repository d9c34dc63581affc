#ifndef QUILEX_HALIDE_LOGGER_H
#define QUILEX_HALIDE_LOGGER_H
/* TEMPORARY front of the Halide layer's logger until the shared logger core lands. */
namespace Halide {
namespace Runtime {
class Logger {
public:
  static void D(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
  static void E(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
};
}  // namespace Runtime
}  // namespace Halide
#endif
