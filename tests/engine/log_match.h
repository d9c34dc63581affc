#ifndef QUILEX_TESTS_ENGINE_LOG_MATCH_H
#define QUILEX_TESTS_ENGINE_LOG_MATCH_H
/* Matching of captured log lines "<file>, <function>, <line>, <message>". */
#include <string>

#include "hilog/log_capture.h"

namespace logmatch {

/* True when a captured line came from `file` and `function` and its message
 * (after the line number) is exactly `message`. */
inline bool Logged(const hilog_test::Capture& cap, const std::string& file, const std::string& function,
                   const std::string& message)
{
    const std::string head = file + ", " + function + ", ";
    for (const std::string& t : cap.Texts()) {
        if (t.compare(0, head.size(), head) != 0) {
            continue;
        }
        size_t comma = t.find(", ", head.size());
        if (comma != std::string::npos && t.substr(comma + 2) == message) {
            return true;
        }
    }
    return false;
}

/* Number of captured lines whose message is exactly `message`. */
inline int CountMessage(const hilog_test::Capture& cap, const std::string& message)
{
    int n = 0;
    for (const std::string& t : cap.Texts()) {
        size_t p = t.find(", ");
        p = p == std::string::npos ? p : t.find(", ", p + 2);
        p = p == std::string::npos ? p : t.find(", ", p + 2);
        if (p != std::string::npos && t.substr(p + 2) == message) {
            n++;
        }
    }
    return n;
}

}  // namespace logmatch
#endif
