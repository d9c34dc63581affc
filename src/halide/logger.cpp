// The Halide layer's logger over the library's logger machinery.
#include "quilex/halide/logger.h"

#include <new>

namespace Halide {
namespace Runtime {

namespace {

Logger::LoggerImpl& Impl()
{
  return Singleton<Logger::LoggerImpl>::GetInstance();
}

int SystemLevelOf(int level)
{
  switch (level) {
    case 2:
      return 4;
    case 4:
      return 5;
    case 8:
      return 6;
    default:
      return 3;
  }
}

}  // namespace

void OhosLogPrinter::PrintStringLiteral(int level, const char*, const char* tag, const char* fmt, va_list ap)
{
  QRX::LogCore::PrintToSystemLog(SystemLevelOf(level), QRX::LogTagPrefix(), tag, fmt, ap);
}

void OhosLogPrinter::PrintString(int level, const std::string& levelText, const std::string& tag,
                                 const std::string& fmt, va_list ap)
{
  PrintStringLiteral(level, levelText.c_str(), tag.c_str(), fmt.c_str(), ap);
}

std::unique_ptr<ILogPrinter> LogPrinterFactory::Create(Category<SYSTEM_LOG>)
{
  return std::unique_ptr<ILogPrinter>(new (std::nothrow) TimingLogPrinter<OhosLogPrinter>());
}

std::unique_ptr<ILogPrinter> LogPrinterFactory::Create(Category<FILE_LOG>, const std::string& path)
{
  return std::unique_ptr<ILogPrinter>(new (std::nothrow) TimingLogPrinter<FileLogPrinter>(path));
}

std::unique_ptr<ILogPrinter> LogPrinterFactory::Create(Category<CONSOLE_LOG>)
{
  return std::unique_ptr<ILogPrinter>(new (std::nothrow) TimingLogPrinter<ConsoleLogPrinter>());
}

ILogPrinter* Logger::Traits::CreateDefaultPrinter()
{
  return new (std::nothrow) TimingLogPrinter<OhosLogPrinter>();
}

#define HALIDE_LOGGER_LEVEL_FUNCTIONS(L)                                              \
  void Logger::L(const char* tag, const char* fmt, ...)                               \
  {                                                                                   \
    LoggerImpl& impl = Impl();                                                        \
    if (!impl.Enabled(static_cast<int>(Level::L))) {                                  \
      return;                                                                         \
    }                                                                                 \
    va_list ap;                                                                       \
    va_start(ap, fmt);                                                                \
    impl.Print(static_cast<int>(Level::L), #L " ", tag, fmt, ap);                     \
    va_end(ap);                                                                       \
  }                                                                                   \
  void Logger::L(const std::string& tag, std::string fmt, ...)                        \
  {                                                                                   \
    LoggerImpl& impl = Impl();                                                        \
    if (!impl.Enabled(static_cast<int>(Level::L))) {                                  \
      return;                                                                         \
    }                                                                                 \
    va_list ap;                                                                       \
    va_start(ap, fmt);                                                                \
    impl.PrintString(static_cast<int>(Level::L), std::string(#L " "), tag, fmt, ap);  \
    va_end(ap);                                                                       \
  }

HALIDE_LOGGER_LEVEL_FUNCTIONS(D)
HALIDE_LOGGER_LEVEL_FUNCTIONS(I)
HALIDE_LOGGER_LEVEL_FUNCTIONS(W)
HALIDE_LOGGER_LEVEL_FUNCTIONS(E)
#undef HALIDE_LOGGER_LEVEL_FUNCTIONS

void Logger::SetLevel(Level mask)
{
  Impl().SetLevel(static_cast<int>(mask));
}

void Logger::SetLevel(int mask)
{
  Impl().SetLevel(mask);
}

int Logger::GetLevel()
{
  return Impl().GetLevel();
}

void Logger::InitSystemTiming()
{
  Impl().Install(LogPrinterFactory::Create(LogPrinterFactory::Category<LogPrinterFactory::SYSTEM_LOG>()).release());
}

void Logger::InitFileTiming(const std::string& path)
{
  Impl().Install(
      LogPrinterFactory::Create(LogPrinterFactory::Category<LogPrinterFactory::FILE_LOG>(), path).release());
}

void Logger::InitConsoleTiming()
{
  Impl().Install(LogPrinterFactory::Create(LogPrinterFactory::Category<LogPrinterFactory::CONSOLE_LOG>()).release());
}

void Logger::Release()
{
  Impl().Release();
}

}  // namespace Runtime
}  // namespace Halide
