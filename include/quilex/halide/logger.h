#ifndef QUILEX_HALIDE_LOGGER_H
#define QUILEX_HALIDE_LOGGER_H
/* The logger of the Halide layer: the library's logger machinery with a
 * state of its own (singleton, lock, printer, installation count) and its own
 * level bits: D 1, I 2, W 4, E 8, all enabled at start. Every message of the
 * layer carries the tag "Halide"; the printers put "QRXCompute." in front of
 * it. The stream printers, the time stamp and the formatting are the shared
 * ones; the system-log printer maps this logger's level bits. */
#include <cstdarg>
#include <memory>
#include <string>

#include "quilex/runtime/logger.h"
#include "quilex/runtime/logger_core.h"

namespace Halide {
namespace Runtime {

template <class T> using Singleton = QRX::Singleton<T>;
using ILogPrinter = QRX::ILogPrinter;
using ITimingLogPrinter = QRX::ITimingLogPrinter;
template <class P> using TimingLogPrinter = QRX::TimingLogPrinter<P>;
using OStreamLogPrinter = QRX::OStreamLogPrinter;
using ConsoleLogPrinter = QRX::ConsoleLogPrinter;
using FileLogPrinter = QRX::FileLogPrinter;
using Chrono = QRX::Chrono;
using StringFormat = QRX::StringFormat;

/* System-log level of a level bit of this logger: 1 debug, 2 info,
 * 4 warning, 8 error, any other value debug. */
int SystemLevelOf(int level);

using OhosLogPrinter = QRX::SystemLogPrinter<&SystemLevelOf>;
using LogPrinterFactory = QRX::BasicLogPrinterFactory<OhosLogPrinter>;

class Logger {
public:
  enum class Level : int { D = 1, I = 2, W = 4, E = 8 };

  static void D(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  static void I(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  static void W(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  static void E(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  static void D(const std::string& tag, std::string fmt, ...);
  static void I(const std::string& tag, std::string fmt, ...);
  static void W(const std::string& tag, std::string fmt, ...);
  static void E(const std::string& tag, std::string fmt, ...);

  static void SetLevel(Level mask);
  static void SetLevel(int mask);
  static int GetLevel();

  static void InitSystemTiming();
  static void InitFileTiming(const std::string& path);
  static void InitConsoleTiming();
  static void Release();

  struct Traits {
    using Printer = ILogPrinter;
    static constexpr int kInitialMask = 15;
    static Printer* CreateDefaultPrinter();
  };
  class LoggerImpl : public QRX::LoggerCore<Traits> {};
};

}  // namespace Runtime
}  // namespace Halide

#endif
