#ifndef QUILEX_RUNTIME_LOGGER_CORE_H
#define QUILEX_RUNTIME_LOGGER_CORE_H
/* The logger machinery shared by the library's loggers: one process-wide
 * state (enabled-level mask, installed printer, mutex, installation count)
 * written once as a class template over a small traits type, plus the
 * printing helpers every printer family uses.
 *
 * Traits must provide:
 *   using Printer = <printer base class with PrintStringLiteral / PrintString>;
 *   static constexpr int kInitialMask;           // mask at construction
 *   static Printer* CreateDefaultPrinter();      // nothrow; null on failure
 */
#include <atomic>
#include <cstdarg>
#include <mutex>
#include <ostream>
#include <string>

namespace QRX {
namespace LogCore {

/* First and largest buffer size of FormatGrowing. */
constexpr int kFormatFirstSize = 1024;
constexpr int kFormatMaxSize = 1 << 24;

/* printf-style formatting into a zeroed buffer that starts at 1024 bytes and
 * doubles only while the text was cut, never beyond kFormatMaxSize. A format
 * error, a text longer than the cap or a failed allocation give "". `ap` is
 * not consumed (a copy is used for each attempt). */
std::string FormatGrowing(const char* fmt, va_list ap);

/* Formats into 1024 bytes (at most 1023 characters) and hands the text to the
 * system log under `prefix` + `tag` with the given system-log level. A
 * message that does not fit or cannot be formatted is dropped. */
void PrintToSystemLog(int systemLevel, const std::string& prefix, const char* tag, const char* fmt, va_list ap);

/* One stream line: now, pid (6 wide), blank, thread id (6 wide), blank, level
 * text, prefix, tag, ": ", message, newline; then a flush. */
void WriteStreamLine(std::ostream& os, const std::string& now, const char* levelText, const std::string& prefix,
                     const char* tag, const std::string& message);

/* Local time "YYYY-MM-DD hh:mm:ss.mmm" (23 characters). */
std::string LocalTimeString();

/* Per-thread id of the platform. */
long CurrentThreadId();

}  // namespace LogCore

template <class Traits>
class LoggerCore {
public:
    using Printer = typename Traits::Printer;

    LoggerCore() : mask_(Traits::kInitialMask) {}
    ~LoggerCore()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delete printer_;
        printer_ = nullptr;
        count_ = 0;
    }
    LoggerCore(const LoggerCore&) = delete;
    LoggerCore& operator=(const LoggerCore&) = delete;

    void SetLevel(int mask) { mask_.store(mask, std::memory_order_relaxed); }
    int GetLevel() const { return mask_.load(std::memory_order_relaxed); }
    bool Enabled(int bit) const { return (mask_.load(std::memory_order_relaxed) & bit) != 0; }

    void Print(int bit, const char* levelText, const char* tag, const char* fmt, va_list ap)
    {
        if (!Enabled(bit)) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (EnsurePrinter()) {
            printer_->PrintStringLiteral(bit, levelText, tag, fmt, ap);
        }
    }

    void PrintString(int bit, const std::string& levelText, const std::string& tag, const std::string& fmt,
                     va_list ap)
    {
        if (!Enabled(bit)) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (EnsurePrinter()) {
            printer_->PrintString(bit, levelText, tag, fmt, ap);
        }
    }

    /* Takes ownership of `printer` (may be null). The first installation
     * (count 0) replaces the installed printer; later ones are discarded. */
    void Install(Printer* printer)
    {
        Printer* discard = printer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            int before = count_;
            count_ = before + 1;
            if (before == 0 && printer != nullptr) {
                discard = printer_;
                printer_ = printer;
            }
        }
        delete discard;
    }

    /* Undoes one installation; the last one removes the printer. */
    void Release()
    {
        Printer* discard = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            int before = count_;
            count_ = before - 1;
            if (before <= 1) {
                discard = printer_;
                printer_ = nullptr;
            }
        }
        delete discard;
    }

    /* For tests: the installation count and whether a printer is installed. */
    int InstallCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    bool HasPrinter()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return printer_ != nullptr;
    }

private:
    bool EnsurePrinter()
    {
        if (printer_ == nullptr) {
            printer_ = Traits::CreateDefaultPrinter();
            if (printer_ == nullptr) {
                return false;
            }
            count_ = 1;
        }
        return true;
    }

    std::atomic<int> mask_;
    Printer* printer_ = nullptr;
    std::mutex mutex_;
    int count_ = 0;
};

}  // namespace QRX
#endif
