/*
 * Formats each log message once, hands it to every registered Capture and writes it to standard
 * error unless one of them is quiet. Captures enter a global list when constructed and leave it
 * when destroyed. Two levels of lock are used: LogMutex guards the list and the output, and each
 * capture's own mutex guards its records. OH_LOG_Print takes them in that order, so code holding a
 * capture's mutex must not log.
 */
#include "hilog/log.h"
#include "hilog/log_capture.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex& LogMutex()
{
    static std::mutex* m = new std::mutex;  // outlives every static destructor
    return *m;
}

std::vector<hilog_test::Capture*>& Captures()
{
    static std::vector<hilog_test::Capture*>* v = new std::vector<hilog_test::Capture*>;
    return *v;
}

/* Removes the "{public}" / "{private}" markers that follow a '%'. */
std::string StripMarkers(const char* fmt)
{
    static const char* const kMarkers[] = {"{public}", "{private}"};
    std::string out;
    for (const char* p = fmt; *p != '\0'; ++p) {
        out.push_back(*p);
        if (*p != '%') {
            continue;
        }
        // Copies "%%" as a pair, so its second '%' is not taken for the start of a conversion and
        // "%%{public}" keeps its text.
        if (p[1] == '%') {
            out.push_back('%');
            ++p;
            continue;
        }
        for (const char* m : kMarkers) {
            size_t n = std::char_traits<char>::length(m);
            if (std::char_traits<char>::compare(p + 1, m, n) == 0) {
                // Leaves p on the closing brace, and the loop's ++p then steps past it:
                // "%{public}d" becomes "%d".
                p += n;
                break;
            }
        }
    }
    return out;
}

char LevelLetter(int level)
{
    switch (level) {
        case LOG_DEBUG: return 'D';
        case LOG_INFO: return 'I';
        case LOG_WARN: return 'W';
        case LOG_ERROR: return 'E';
        case LOG_FATAL: return 'F';
        default: return '?';
    }
}

}  // namespace

struct hilog_test::Capture::State {
    mutable std::mutex mutex;
    std::vector<Record> records;
};

hilog_test::Capture::Capture(bool quiet) : quiet_(quiet), state_(new State)
{
    std::lock_guard<std::mutex> lock(LogMutex());
    Captures().push_back(this);
}

hilog_test::Capture::~Capture()
{
    {
        // OH_LOG_Print holds this lock while it calls Add, so once the capture is off the list no
        // Add from there can still reach the state deleted below.
        std::lock_guard<std::mutex> lock(LogMutex());
        auto& v = Captures();
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    delete state_;
}

std::vector<hilog_test::Record> hilog_test::Capture::Records() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->records;
}

std::vector<std::string> hilog_test::Capture::Texts() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& r : state_->records) {
        out.push_back(r.text);
    }
    return out;
}

size_t hilog_test::Capture::Count() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->records.size();
}

bool hilog_test::Capture::Has(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& r : state_->records) {
        if (r.text == text) {
            return true;
        }
    }
    return false;
}

bool hilog_test::Capture::HasPart(const std::string& part) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& r : state_->records) {
        if (r.text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void hilog_test::Capture::Clear()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->records.clear();
}

void hilog_test::Capture::Add(const Record& r)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->records.push_back(r);
}

extern "C" int OH_LOG_Print(LogType type, LogLevel level, unsigned int domain, const char* tag, const char* fmt, ...)
{
    if (fmt == nullptr) {
        return -1;
    }
    std::string format = StripMarkers(fmt);
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring pass uses up `ap`, so the second pass needs its own copy.
    va_copy(ap2, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(nullptr, 0, format.c_str(), ap);
    std::string text;
    if (n > 0) {
        // One extra byte for the terminator vsnprintf writes, trimmed off afterwards: a
        // 2-character message uses 3 bytes, then shrinks to 2.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format.c_str(), ap2);
        text.resize(static_cast<size_t>(n));
    }
#pragma GCC diagnostic pop
    va_end(ap2);
    va_end(ap);
    // A formatting failure is neither recorded nor printed, while an empty message (n = 0) is
    // still delivered.
    if (n < 0) {
        return -1;
    }

    hilog_test::Record rec{static_cast<int>(type), static_cast<int>(level), domain, tag != nullptr ? tag : "", text};
    // Held to the end, so captures see messages in the order they are printed and lines from
    // different threads do not mix.
    std::lock_guard<std::mutex> lock(LogMutex());
    bool quiet = false;
    for (hilog_test::Capture* c : Captures()) {
        c->Add(rec);
        quiet = quiet || c->Quiet();
    }
    if (!quiet) {
        std::fprintf(stderr, "%c %05X/%s: %s\n", LevelLetter(level), domain, rec.tag.c_str(), text.c_str());
        std::fflush(stderr);
    }
    return n;
}
