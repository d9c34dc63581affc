#ifndef QUILEX_RUNTIME_LOGGER_H
#define QUILEX_RUNTIME_LOGGER_H
/* The library's logger. Messages go to the installed printer (by default the
 * system log, made on the first message) under the tag prefix "QRXCompute.".
 *
 *   QX_LOGE("Malloc fail.");   // "<file>, <function>, <line>, Malloc fail."
 *   QRX::Logger::E("QUILEX_AP", "%s: allocator is null", __FUNCTION__);
 */
#include <cstdarg>
#include <memory>
#include <new>
#include <ostream>
#include <fstream>
#include <string>

#include "quilex/runtime/logger_core.h"

namespace QRX {

template <class T>
class Singleton {
public:
    static T& GetInstance()
    {
        static T instance;
        return instance;
    }
};

/* "QRXCompute.", put in front of every tag. */
const std::string& LogTagPrefix();

class ILogPrinter {
public:
    virtual ~ILogPrinter() {}
    virtual void PrintStringLiteral(int level, const char* levelText, const char* tag, const char* fmt,
                                    va_list ap) = 0;
    virtual void PrintString(int level, const std::string& levelText, const std::string& tag,
                             const std::string& fmt, va_list ap) = 0;
};

class ITimingLogPrinter : public ILogPrinter {
public:
    virtual std::string NowToString();
};

class OStreamLogPrinter : public ITimingLogPrinter {
public:
    explicit OStreamLogPrinter(std::ostream* stream) : stream_(stream) {}
    void PrintStringLiteral(int level, const char* levelText, const char* tag, const char* fmt,
                            va_list ap) override;
    void PrintString(int level, const std::string& levelText, const std::string& tag, const std::string& fmt,
                     va_list ap) override;

protected:
    std::ostream* stream_;
};

class ConsoleLogPrinter : public OStreamLogPrinter {
public:
    ConsoleLogPrinter();
};

class FileLogPrinter : public OStreamLogPrinter {
public:
    explicit FileLogPrinter(const std::string& path);
    ~FileLogPrinter() override;

private:
    std::ofstream file_;
};

/* System-log printer: each message goes to the system log at the level that
 * `ToSystemLevel` gives for the logger's level bit; no time stamp. */
template <int (*ToSystemLevel)(int)>
class SystemLogPrinter : public ITimingLogPrinter {
public:
    void PrintStringLiteral(int level, const char*, const char* tag, const char* fmt, va_list ap) override
    {
        LogCore::PrintToSystemLog(ToSystemLevel(level), LogTagPrefix(), tag, fmt, ap);
    }
    void PrintString(int level, const std::string& levelText, const std::string& tag, const std::string& fmt,
                     va_list ap) override
    {
        PrintStringLiteral(level, levelText.c_str(), tag.c_str(), fmt.c_str(), ap);
    }
};

/* System-log level of a level bit of Logger: I info, W warning, E error,
 * V, D and any other value debug. */
int SystemLevelOf(int level);

using OhosLogPrinter = SystemLogPrinter<&SystemLevelOf>;

class Chrono {
public:
    /* Local wall-clock time, "YYYY-MM-DD hh:mm:ss.mmm". */
    static std::string NowToString();
};

template <class P>
class TimingLogPrinter : public P {
public:
    using P::P;
    std::string NowToString() override { return Chrono::NowToString() + " "; }
};

class StringFormat {
public:
    /* The formatted text; "" on a format error, when the text exceeds the
     * formatting cap (LogCore::kFormatMaxSize) or when memory runs out. */
    static std::string ToString(const std::string& fmt, va_list ap);
};

/* Makes the time-stamping printers of a logger whose system-log printer is
 * `SystemPrinter`; null when memory runs out. */
template <class SystemPrinter>
class BasicLogPrinterFactory {
public:
    enum Type { SYSTEM_LOG = 0, FILE_LOG = 1, CONSOLE_LOG = 2 };
    template <Type T>
    struct Category {};
    static std::unique_ptr<ILogPrinter> Create(Category<SYSTEM_LOG>)
    {
        return std::unique_ptr<ILogPrinter>(new (std::nothrow) TimingLogPrinter<SystemPrinter>());
    }
    static std::unique_ptr<ILogPrinter> Create(Category<FILE_LOG>, const std::string& path)
    {
        return std::unique_ptr<ILogPrinter>(new (std::nothrow) TimingLogPrinter<FileLogPrinter>(path));
    }
    static std::unique_ptr<ILogPrinter> Create(Category<CONSOLE_LOG>)
    {
        return std::unique_ptr<ILogPrinter>(new (std::nothrow) TimingLogPrinter<ConsoleLogPrinter>());
    }
};

using LogPrinterFactory = BasicLogPrinterFactory<OhosLogPrinter>;

class Logger {
public:
    /* Level bits; the mask is a set of them (30 = D, I, W, E; 16 = E). */
    enum class Level : int { V = 1, D = 2, I = 4, W = 8, E = 16 };

    static void V(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    static void D(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    static void I(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    static void W(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    static void E(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    static void V(const std::string& tag, std::string fmt, ...);
    static void D(const std::string& tag, std::string fmt, ...);
    static void I(const std::string& tag, std::string fmt, ...);
    static void W(const std::string& tag, std::string fmt, ...);
    static void E(const std::string& tag, std::string fmt, ...);

    static void SetLevel(Level mask);
    static void SetLevel(int mask);
    static int GetLevel();

    static void InitSystemTiming();
    static void InitConsoleTiming();
    static void InitFileTiming(const std::string& path);
    static void Release();

    struct Traits {
        using Printer = ILogPrinter;
        static constexpr int kInitialMask = 30;
        static Printer* CreateDefaultPrinter();
    };
    class LoggerImpl : public LoggerCore<Traits> {};
};

}  // namespace QRX

#if defined(__FILE_NAME__)
#define QX_LOG_FILE_NAME __FILE_NAME__
#else
#define QX_LOG_FILE_NAME                                                                           \
    (__builtin_strrchr(__FILE__, '/') != nullptr ? __builtin_strrchr(__FILE__, '/') + 1 : __FILE__)
#endif

#define QX_LOG_TAG "QUILEX_AP"
#define QX_LOGV(fmt, ...) \
    QRX::Logger::V(QX_LOG_TAG, "%s, %s, %d, " fmt, QX_LOG_FILE_NAME, __FUNCTION__, __LINE__, ##__VA_ARGS__)
#define QX_LOGD(fmt, ...) \
    QRX::Logger::D(QX_LOG_TAG, "%s, %s, %d, " fmt, QX_LOG_FILE_NAME, __FUNCTION__, __LINE__, ##__VA_ARGS__)
#define QX_LOGI(fmt, ...) \
    QRX::Logger::I(QX_LOG_TAG, "%s, %s, %d, " fmt, QX_LOG_FILE_NAME, __FUNCTION__, __LINE__, ##__VA_ARGS__)
#define QX_LOGW(fmt, ...) \
    QRX::Logger::W(QX_LOG_TAG, "%s, %s, %d, " fmt, QX_LOG_FILE_NAME, __FUNCTION__, __LINE__, ##__VA_ARGS__)
#define QX_LOGE(fmt, ...) \
    QRX::Logger::E(QX_LOG_TAG, "%s, %s, %d, " fmt, QX_LOG_FILE_NAME, __FUNCTION__, __LINE__, ##__VA_ARGS__)
/* QX_LOGE on behalf of the function named `func`: for a helper shared by
 * several functions, whose messages name the function that called it. */
#define QX_LOGE_IN(func, fmt, ...) \
    QRX::Logger::E(QX_LOG_TAG, "%s, %s, %d, " fmt, QX_LOG_FILE_NAME, func, __LINE__, ##__VA_ARGS__)

#endif
