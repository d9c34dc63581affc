#ifndef QUILEX_SRC_RUNTIME_LOGGER_DEFINE_H
#define QUILEX_SRC_RUNTIME_LOGGER_DEFINE_H
/* The static members that every logger class defines the same way over its
 * own LoggerImpl singleton and its own LogPrinterFactory (both looked up in
 * the namespace where the macros are used). */
#include <cstdarg>
#include <string>

#include "quilex/runtime/logger.h"

/* Both entry points of level L: nothing is formatted while the level bit is
 * off; the level text is "<L> ". */
#define QRX_DEFINE_LOGGER_LEVEL(LOGGER, L)                                                      \
    void LOGGER::L(const char* tag, const char* fmt, ...)                                       \
    {                                                                                           \
        LoggerImpl& impl = ::QRX::Singleton<LoggerImpl>::GetInstance();                         \
        if (!impl.Enabled(static_cast<int>(Level::L))) {                                        \
            return;                                                                             \
        }                                                                                       \
        va_list ap;                                                                             \
        va_start(ap, fmt);                                                                      \
        impl.Print(static_cast<int>(Level::L), #L " ", tag, fmt, ap);                           \
        va_end(ap);                                                                             \
    }                                                                                           \
    void LOGGER::L(const std::string& tag, std::string fmt, ...)                                \
    {                                                                                           \
        LoggerImpl& impl = ::QRX::Singleton<LoggerImpl>::GetInstance();                         \
        if (!impl.Enabled(static_cast<int>(Level::L))) {                                        \
            return;                                                                             \
        }                                                                                       \
        va_list ap;                                                                             \
        va_start(ap, fmt);                                                                      \
        impl.PrintString(static_cast<int>(Level::L), std::string(#L " "), tag, fmt, ap);        \
        va_end(ap);                                                                             \
    }

/* The level mask, the printer installations and the default printer. */
#define QRX_DEFINE_LOGGER_CONTROLS(LOGGER)                                                      \
    void LOGGER::SetLevel(Level mask)                                                           \
    {                                                                                           \
        ::QRX::Singleton<LoggerImpl>::GetInstance().SetLevel(static_cast<int>(mask));           \
    }                                                                                           \
    void LOGGER::SetLevel(int mask)                                                             \
    {                                                                                           \
        ::QRX::Singleton<LoggerImpl>::GetInstance().SetLevel(mask);                             \
    }                                                                                           \
    int LOGGER::GetLevel()                                                                      \
    {                                                                                           \
        return ::QRX::Singleton<LoggerImpl>::GetInstance().GetLevel();                          \
    }                                                                                           \
    void LOGGER::InitSystemTiming()                                                             \
    {                                                                                           \
        ::QRX::Singleton<LoggerImpl>::GetInstance().Install(                                    \
            LogPrinterFactory::Create(LogPrinterFactory::Category<LogPrinterFactory::SYSTEM_LOG>()).release()); \
    }                                                                                           \
    void LOGGER::InitConsoleTiming()                                                            \
    {                                                                                           \
        ::QRX::Singleton<LoggerImpl>::GetInstance().Install(                                    \
            LogPrinterFactory::Create(LogPrinterFactory::Category<LogPrinterFactory::CONSOLE_LOG>()).release()); \
    }                                                                                           \
    void LOGGER::InitFileTiming(const std::string& path)                                        \
    {                                                                                           \
        ::QRX::Singleton<LoggerImpl>::GetInstance().Install(                                    \
            LogPrinterFactory::Create(LogPrinterFactory::Category<LogPrinterFactory::FILE_LOG>(), path).release()); \
    }                                                                                           \
    void LOGGER::Release()                                                                      \
    {                                                                                           \
        ::QRX::Singleton<LoggerImpl>::GetInstance().Release();                                  \
    }                                                                                           \
    LOGGER::Traits::Printer* LOGGER::Traits::CreateDefaultPrinter()                             \
    {                                                                                           \
        return new (std::nothrow) TimingLogPrinter<OhosLogPrinter>();                           \
    }

#endif
