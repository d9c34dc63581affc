/*
 * Formats log messages and sends them to the system log or to an output stream. Stream printers
 * build the text with FormatGrowing, which has no fixed buffer size, and pass it to
 * WriteStreamLine with time, process and thread ids, level and tag. The system log path uses a
 * fixed stack buffer instead. Console and file printers differ only in the stream they attach, and
 * a printer with an unusable stream stays silent.
 */
#include "quilex/runtime/logger.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <new>

#include "hilog/log.h"
#include "quilex/device_path.h"
#include "quilex/bounded/securec.h"
#include "runtime/logger_define.h"

namespace QRX {
namespace LogCore {

namespace {
constexpr unsigned int kLogDomain = 0x2BA4;
constexpr int kSystemLogBufferSize = 1024;
}  // namespace

std::string FormatGrowing(const char* fmt, va_list ap)
{
    if (fmt == nullptr) {
        return std::string();
    }
    // The buffer doubles until the text fits. A text too long even for the last size gives an
    // empty string, not a shortened one.
    for (int size = kFormatFirstSize; size <= kFormatMaxSize; size *= 2) {
        // Zeroed memory keeps the strlen below valid even if the formatter has written nothing.
        char* buffer = static_cast<char*>(std::calloc(static_cast<size_t>(size), 1));
        if (buffer == nullptr) {
            return std::string();
        }
        va_list copy;
        // Formatting consumes the argument list, so every round needs a fresh copy of it.
        va_copy(copy, ap);
        int n = vsnprintf_s(buffer, static_cast<size_t>(size), static_cast<size_t>(size) - 1, fmt, copy);
        va_end(copy);
        if (n >= 0) {
            std::string text(buffer);
            std::free(buffer);
            return text;
        }
        /* A cut text fills the buffer up to the limit; a format error leaves
         * it empty. Only a cut text is worth a larger buffer. */
        bool cut = std::strlen(buffer) == static_cast<size_t>(size) - 1;
        std::free(buffer);
        if (!cut) {
            return std::string();
        }
    }
    return std::string();
}

void PrintToSystemLog(int systemLevel, const std::string& prefix, const char* tag, const char* fmt, va_list ap)
{
    char buffer[kSystemLogBufferSize];
    buffer[0] = '\0';
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf_s(buffer, sizeof(buffer), sizeof(buffer) - 1, fmt, copy);
    va_end(copy);
    // A message longer than 1023 characters makes the call fail, so it is dropped as a whole and
    // not cut.
    if (n < 0) {
        return;
    }
    std::string fullTag = prefix + (tag != nullptr ? tag : "");
    // The text goes in as an argument, so percent signs in it are not read as format directives.
    // The public marker keeps the system log from masking it.
    OH_LOG_Print(LOG_APP, static_cast<LogLevel>(systemLevel), kLogDomain, fullTag.c_str(), "%{public}s", buffer);
}

void WriteStreamLine(std::ostream& os, const std::string& now, const char* levelText, const std::string& prefix,
                     const char* tag, const std::string& message)
{
    // A width applies only to the next value written, so it is set again for the thread id.
    os << now << std::setw(6) << static_cast<long>(getpid()) << ' ' << std::setw(6) << CurrentThreadId() << ' '
       << (levelText != nullptr ? levelText : "") << prefix << (tag != nullptr ? tag : "") << ": " << message
       << '\n';
    // Flushing each line moves it out of the stream's buffer before the caller goes on.
    os.flush();
}

std::string LocalTimeString()
{
    auto now = std::chrono::system_clock::now();
    long long us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    time_t seconds = static_cast<time_t>(us / 1000000);
    // Takes the part below one second and drops the microseconds: 5123456 gives 5 seconds and 123
    // milliseconds.
    int millis = static_cast<int>((us % 1000000) / 1000);
    struct tm local;
    // Holds exactly the 19 characters of the date and time plus the terminator.
    char date[20] = {0};
    if (localtime_r(&seconds, &local) == nullptr || std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local) == 0) {
        // If the conversion fails, the date is left empty and the result holds only the
        // milliseconds, such as ".123".
        date[0] = '\0';
    }
    char text[32] = {0};
    if (sprintf_s(text, sizeof(text), "%s.%03d", date, millis) < 0) {
        return std::string(date);
    }
    return std::string(text);
}

long CurrentThreadId()
{
    return static_cast<long>(syscall(SYS_gettid));
}

}  // namespace LogCore

const std::string& LogTagPrefix()
{
    static const std::string prefix("QRXCompute.");
    return prefix;
}

int SystemLevelOf(int level)
{
    switch (level) {
        case static_cast<int>(Logger::Level::I): return LOG_INFO;
        case static_cast<int>(Logger::Level::W): return LOG_WARN;
        case static_cast<int>(Logger::Level::E): return LOG_ERROR;
        default: return LOG_DEBUG;  // V, D and anything else
    }
}

std::string ITimingLogPrinter::NowToString()
{
    // Without an override the time stays empty, and a line then starts with the process id.
    return std::string();
}

void OStreamLogPrinter::PrintStringLiteral(int, const char* levelText, const char* tag, const char* fmt, va_list ap)
{
    // This also covers a log file that could not be opened, since a failed open sets the fail
    // state.
    if (stream_ == nullptr || stream_->fail() || stream_->bad()) {
        return;
    }
    std::string now = NowToString();
    std::string message = StringFormat::ToString(fmt != nullptr ? fmt : "", ap);
    LogCore::WriteStreamLine(*stream_, now, levelText, LogTagPrefix(), tag, message);
}

void OStreamLogPrinter::PrintString(int level, const std::string& levelText, const std::string& tag,
                                    const std::string& fmt, va_list ap)
{
    PrintStringLiteral(level, levelText.c_str(), tag.c_str(), fmt.c_str(), ap);
}

ConsoleLogPrinter::ConsoleLogPrinter() : OStreamLogPrinter(&std::cout) {}

FileLogPrinter::FileLogPrinter(const std::string& path) : OStreamLogPrinter(nullptr)
{
    // Truncation discards the content of an earlier log at the same path.
    file_.open(DevicePath(path), std::ios::out | std::ios::trunc | std::ios::binary);
    // The base class is constructed before file_ exists, so it gets null first and the stream is
    // attached here.
    stream_ = &file_;
}

FileLogPrinter::~FileLogPrinter()
{
    if (file_.is_open()) {
        file_.close();
    }
}

std::string Chrono::NowToString()
{
    return LogCore::LocalTimeString();
}

std::string StringFormat::ToString(const std::string& fmt, va_list ap)
{
    return LogCore::FormatGrowing(fmt.c_str(), ap);
}

QRX_DEFINE_LOGGER_LEVEL(Logger, V)
QRX_DEFINE_LOGGER_LEVEL(Logger, D)
QRX_DEFINE_LOGGER_LEVEL(Logger, I)
QRX_DEFINE_LOGGER_LEVEL(Logger, W)
QRX_DEFINE_LOGGER_LEVEL(Logger, E)
QRX_DEFINE_LOGGER_CONTROLS(Logger)

}  // namespace QRX
