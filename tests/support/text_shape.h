#ifndef QUILEX_TESTS_SUPPORT_TEXT_SHAPE_H
#define QUILEX_TESTS_SUPPORT_TEXT_SHAPE_H
/* Checks a text against a shape without std::regex (whose libstdc++ code
 * draws false maybe-uninitialized warnings from GCC 12 in optimised
 * sanitizer builds). */
#include <string>

namespace quilex {
namespace test {

/* True when text has the shape's length and, position by position, holds a
 * digit where the shape has '#', a digit or a blank where it has '?', and the
 * shape's own character elsewhere. */
inline bool MatchesShape(const std::string& text, const std::string& shape)
{
    if (text.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '#' ? !digit : shape[i] == '?' ? !(digit || text[i] == ' ') : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace test
}  // namespace quilex
#endif
