#ifndef QUILEX_TESTS_RUNTIME_LOG_CAPTURE_UTIL_H
#define QUILEX_TESTS_RUNTIME_LOG_CAPTURE_UTIL_H
/* Helpers over the system-log capture for messages of the form
 * "<file>, <function>, <line>, <text>". */
#include <string>
#include <vector>

#include "hilog/log_capture.h"

namespace qx_test {

struct Parsed {
    std::string file;
    std::string function;
    std::string line;
    std::string text;
};

inline Parsed Parse(const std::string& message)
{
    Parsed p;
    size_t a = message.find(", ");
    size_t b = a == std::string::npos ? a : message.find(", ", a + 2);
    size_t c = b == std::string::npos ? b : message.find(", ", b + 2);
    if (c == std::string::npos) {
        p.text = message;
        return p;
    }
    p.file = message.substr(0, a);
    p.function = message.substr(a + 2, b - a - 2);
    p.line = message.substr(b + 2, c - b - 2);
    p.text = message.substr(c + 2);
    return p;
}

/* The text parts (after "<file>, <function>, <line>, ") of every message. */
inline std::vector<std::string> Bodies(const hilog_test::Capture& capture)
{
    std::vector<std::string> out;
    for (const std::string& t : capture.Texts()) {
        out.push_back(Parse(t).text);
    }
    return out;
}

inline bool HasBody(const hilog_test::Capture& capture, const std::string& body)
{
    for (const std::string& b : Bodies(capture)) {
        if (b == body) {
            return true;
        }
    }
    return false;
}

/* The parsed message whose body equals `body` (empty Parsed when none). */
inline Parsed Find(const hilog_test::Capture& capture, const std::string& body)
{
    for (const std::string& t : capture.Texts()) {
        Parsed p = Parse(t);
        if (p.text == body) {
            return p;
        }
    }
    return Parsed();
}

}  // namespace qx_test
#endif
