// Formatted output: the engine's conversions, limits and failures, and the
// result conventions of each wrapper. Narrow and wide engines share the
// common table.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "quilex/bounded/securec.h"

namespace {

// Sits just past the destination, so a NUL written one place too far changes it and fails the
// check.
constexpr int kGuard = 0x3C;

// Converts character by character without decoding, so the shared table must keep to ASCII.
std::wstring Widen(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// Formats into a destination of `size` characters followed by a guard and
// checks the result, the destination string and the guard. The format is
// written narrow and widened for the wide engine.
template <typename CharT>
void Check(int line, size_t size, int rc, const std::string &expected, const char *fmt, ...);

template <>
void Check<char>(int line, size_t size, int rc, const std::string &expected, const char *fmt, ...)
{
    SCOPED_TRACE(testing::Message() << "narrow, line " << line << ", format \"" << fmt << "\"");
    // The fill holds no NUL, so a missing end mark shows up as fill characters in the comparison.
    std::string buf(size + 1, '\x7F');
    buf[size] = static_cast<char>(kGuard);
    va_list ap;
    va_start(ap, fmt);
    int r = vsprintf_s(&buf[0], size, fmt, ap);
    va_end(ap);
    EXPECT_EQ(r, rc);
    EXPECT_EQ(std::string(buf.c_str()), expected);
    EXPECT_EQ(buf[size], static_cast<char>(kGuard));
}

template <>
void Check<wchar_t>(int line, size_t size, int rc, const std::string &expected, const char *fmt, ...)
{
    SCOPED_TRACE(testing::Message() << "wide, line " << line << ", format \"" << fmt << "\"");
    // The same narrow row drives the wide engine; just the format is widened, while arguments pass
    // through unchanged.
    std::wstring wfmt = Widen(fmt);
    std::wstring buf(size + 1, L'\x7F');
    buf[size] = static_cast<wchar_t>(kGuard);
    va_list ap;
    va_start(ap, fmt);
    int r = vswprintf_s(&buf[0], size, wfmt.c_str(), ap);
    va_end(ap);
    EXPECT_EQ(r, rc);
    EXPECT_EQ(std::wstring(buf.c_str()), Widen(expected));
    EXPECT_EQ(buf[size], static_cast<wchar_t>(kGuard));
}

// Passes the line of the row itself, so a failure names the row and not the helper. CharT must be
// a type name where the macro is used.
#define ROW(size, rc, expected, ...) Check<CharT>(__LINE__, size, rc, expected, __VA_ARGS__)

// Rows list size, result, text, format and arguments. They may hold just what both engines treat
// alike; differences belong in the tests for one width.
template <typename CharT>
void CommonTable()
{
    // plain text and percent signs
    ROW(32, 3, "abc", "abc");
    ROW(32, 1, "%", "%%");
    ROW(32, 2, "%5", "%%%d", 5);
    // A lone percent sign at the end is a format error. It also empties the destination, although
    // the a came before it.
    ROW(32, -1, "", "a%");
    ROW(32, -1, "", "%");
    ROW(32, 0, "", "");
    // width, flags, precision
    ROW(32, 5, "   42", "%5d", 42);
    ROW(32, 6, "42   |", "%-5d|", 42);
    ROW(32, 5, "-0042", "%05d", -42);
    // Left alignment overrides the zero flag.
    ROW(32, 6, "42   |", "%-05d|", 42);
    ROW(32, 3, "007", "%.3d", 7);
    // Zero with precision 0 has no digits, so the result is 0 and not an error.
    ROW(32, 0, "", "%.0d", 0);
    ROW(32, 0, "", "%.d", 0);
    ROW(32, 10, "      0042", "%10.4d", 42);
    // A precision switches the zero flag off: four digits, then spaces up to width 10.
    ROW(32, 10, "      0042", "%010.4d", 42);
    ROW(32, 2, "+5", "%+d", 5);
    ROW(32, 2, " 5", "% d", 5);
    ROW(32, 2, "-5", "%+d", -5);
    // Plus wins over space when both are given, and the next row shows plus ignored for an
    // unsigned value.
    ROW(32, 2, "+5", "%+ d", 5);
    ROW(32, 1, "5", "%+u", 5);
    ROW(32, 4, "42 |", "%5-3d|", 42);  // a digit after a flag starts the width anew
    ROW(32, 5, "   42", "%*d", 5, 42);
    // A negative star width means left alignment in a field of 5.
    ROW(32, 6, "42   |", "%*d|", -5, 42);
    ROW(32, 3, " 42", "%*5d", 3, 42);  // digits after a star are ignored
    ROW(32, 3, "007", "%.*d", 3, 7);
    // A negative star precision counts as none given.
    ROW(32, 1, "7", "%.*d", -1, 7);
    ROW(32, 3, "007", "%.*9d", 3, 7);
    // bases and prefixes
    ROW(32, 2, "ff", "%x", 255);
    ROW(32, 2, "FF", "%X", 255);
    ROW(32, 4, "0xff", "%#x", 255);
    ROW(32, 4, "0XFF", "%#X", 255);
    // Zero gets no 0x prefix, and with precision 0 it prints nothing at all.
    ROW(32, 1, "0", "%#x", 0);
    ROW(32, 0, "", "%#.0x", 0);
    ROW(32, 2, "10", "%o", 8);
    ROW(32, 3, "010", "%#o", 8);
    // In octal the # flag demands a leading zero, so even precision 0 prints one digit.
    ROW(32, 1, "0", "%#.0o", 0);
    // Precision 3 already supplies the leading zero, so # adds no further one.
    ROW(32, 3, "010", "%#.3o", 8);
    // The prefix counts towards the width, and zeros go after it: 2 for 0x, 4 zeros and 2 digits
    // make 8.
    ROW(32, 8, "0x00002a", "%#08x", 42);
    // integer sizes
    ROW(32, 10, "4294967295", "%u", -1);
    ROW(32, 20, "-9223372036854775808", "%lld", LLONG_MIN);
    ROW(32, 20, "18446744073709551615", "%llu", ULLONG_MAX);
    // This row needs a 64-bit long.
    ROW(32, 10, "8589934592", "%ld", 1L << 33);
    ROW(32, 2, "-1", "%hd", 65535);
    // Cut to 16 bits, 65541 - 65536 leaves 5; in the hh row 257 - 256 leaves 1.
    ROW(32, 1, "5", "%hu", 65541);
    ROW(32, 2, "-1", "%hhd", 255);
    ROW(32, 1, "1", "%hhu", 257);
    ROW(32, 13, "1099511627776", "%I64d", 1LL << 40);
    ROW(32, 1, "5", "%I32d", 5);
    ROW(32, 2, "-3", "%Id", -3LL);
    ROW(32, 10, "1099511628", "%I64x", 0x1099511628LL);
    ROW(32, 1, "7", "%zu", static_cast<size_t>(7));
    ROW(32, 2, "-7", "%jd", static_cast<intmax_t>(-7));
    ROW(32, 2, "-7", "%td", static_cast<ptrdiff_t>(-7));
    ROW(32, 2, "-7", "%Zd", static_cast<ptrdiff_t>(-7));
    ROW(32, 11, "12345678901", "%qd", 12345678901LL);
    ROW(32, 11, "12345678901", "%Ld", 12345678901LL);
    ROW(32, 1, "9", "%Nd", 9);
    // the I that is not a size is ordinary text
    ROW(32, 2, "Ia", "%Ia");
    // The percent sign and the width 5 vanish, and the text goes on from the I.
    ROW(32, 4, "Iabc", "%5Iabc");
    // precision cap
    ROW(600, 512, std::string(511, '0') + "1", "%.600d", 1);
    ROW(600, 513, "-" + std::string(511, '0') + "1", "%.600d", -1);
    // pointers
    ROW(32, 5, "(nil)", "%p", static_cast<void *>(nullptr));
    ROW(32, 7, "  (nil)", "%7p", static_cast<void *>(nullptr));
    // The text for a null pointer is padded with spaces even under the zero flag, while 0x1234
    // below gets zeros after its prefix.
    ROW(32, 7, "  (nil)", "%07p", static_cast<void *>(nullptr));
    ROW(32, 4, "0x1f", "%p", reinterpret_cast<void *>(0x1f));
    // Precision has no effect on pointers.
    ROW(32, 4, "0x1f", "%.8p", reinterpret_cast<void *>(0x1f));
    ROW(32, 8, "0x001234", "%08p", reinterpret_cast<void *>(0x1234));
    ROW(32, 14, "0x123456789abc", "%p", reinterpret_cast<void *>(0x123456789abcULL));
    // characters and strings
    ROW(32, 1, "A", "%c", 'A');
    ROW(32, 4, "  A|", "%3c|", 'A');
    ROW(32, 4, "A  |", "%-3c|", 'A');
    // Characters and strings are padded with spaces even when the zero flag is set.
    ROW(32, 3, "  A", "%03c", 'A');
    ROW(32, 1, "A", "%hc", 'A');
    ROW(32, 1, "W", "%lc", L'W');
    ROW(32, 1, "W", "%wc", L'W');
    ROW(32, 6, "abcdef", "%s", "abcdef");
    ROW(32, 2, "ab", "%.2s", "abcdef");
    ROW(32, 0, "", "%.0s", "abcdef");
    ROW(32, 5, "   ab", "%5s", "ab");
    ROW(32, 6, "ab   |", "%-5s|", "ab");
    ROW(32, 5, "   ab", "%05s", "ab");
    ROW(32, 6, "(null)", "%s", static_cast<char *>(nullptr));
    // Precision also cuts the text that stands in for a null string.
    ROW(32, 3, "(nu", "%.3s", static_cast<char *>(nullptr));
    ROW(32, 4, "wide", "%ls", L"wide");
    ROW(32, 2, "wi", "%.2ls", L"wide");
    ROW(32, 6, "  wide", "%6ls", L"wide");
    ROW(32, 6, "(null)", "%ls", static_cast<wchar_t *>(nullptr));
    // floating point
    ROW(32, 8, "1.500000", "%f", 1.5);
    ROW(32, 4, "3.14", "%.2f", 3.14159);
    ROW(32, 12, "1.234568e+04", "%e", 12345.678);
    ROW(32, 12, "1.234568E+04", "%E", 12345.678);
    ROW(32, 6, "0.0001", "%g", 0.0001);
    ROW(32, 5, "1E-10", "%G", 1e-10);
    ROW(32, 11, "     2.500|", "%10.3f|", 2.5);
    ROW(32, 11, "2.5       |", "%-10.1f|", 2.5);
    ROW(32, 4, "+2.5", "%+.1f", 2.5);
    ROW(32, 4, " 2.5", "% .1f", 2.5);
    ROW(32, 8, "-0001.50", "%08.2f", -1.5);
    ROW(32, 8, "    1.00", "%*.*f", 8, 2, 1.0);
    // The star arguments come in order, width then precision; -8 aligns left, so 1.00 gets four
    // spaces.
    ROW(32, 9, "1.00    |", "%*.*f|", -8, 2, 1.0);
    // The # flag keeps the point although no decimals follow.
    ROW(32, 2, "3.", "%#.0f", 3.0);
    ROW(32, 3, "INF", "%F", HUGE_VAL);
    ROW(32, 4, "-inf", "%f", -HUGE_VAL);
    ROW(32, 8, "1.250000", "%Lf", 1.25L);
    // With q the argument is read as long double, so the row has to pass 1.5L.
    ROW(32, 8, "1.500000", "%qf", 1.5L);
    ROW(32, 8, "2.500000", "%lf", 2.5);
    // size letters the C library does not know still print the parsed field
    ROW(32, 8, "2.500000", "%I64f", 2.5);
    ROW(32, 8, "2.500000", "%I32f", 2.5);
    ROW(32, 8, "2.500000", "%wf", 2.5);
    ROW(32, 8, "2.500000", "%Nf", 2.5);
    ROW(32, 8, "2.500000", "%hf", 2.5);
    ROW(32, 10, "    2.5000", "%10.4I64f", 2.5);
    // The star still takes its argument ahead of the value: +2.50 is 5 characters, 3 spaces fill
    // the field of 8, and the bar makes 9.
    ROW(32, 9, "+2.50   |", "%-+*.2I64f|", 8, 2.5);
    ROW(32, 12, "[   2.5e+00]", "[%10.1we]", 2.5);
    ROW(32, 12, "[   2.5E+00]", "[%10.1I32NE]", 2.5);
    ROW(32, -1, "", "%I6410.4f", 2.5);  // no width after a size letter
    // a long field uses a heap buffer
    ROW(600, 520, std::string(512, ' ') + "1.000000", "%520f", 1.0);
    ROW(600, 502, "0." + std::string(500, '0'), "%.500f", 0.0);
    // a precision the formatter cannot take writes nothing and does not fail
    ROW(32, 2, "[]", "[%.214748012f]", 1.0);
    ROW(32, 2, "[]", "[%.214743389Lf]", 1.0L);
    // The skipped conversion still consumes its argument; otherwise %d would not find the 7.
    ROW(32, 3, "[]7", "[%.*f]%d", 214748012, 1.0, 7);
    // format errors
    ROW(32, -1, "", "%n", static_cast<int *>(nullptr));
    ROW(32, -1, "", "%a", 1.0);
    ROW(32, -1, "", "%D", 5);
    // A star may not follow width digits, though digits after a star are accepted above.
    ROW(32, -1, "", "%5*d", 5, 1);
    ROW(32, -1, "", "%.5.3d", 1);
    ROW(32, -1, "", "%-%");
    ROW(32, -1, "", "%l");
    ROW(32, -1, "", "%lk");
    // The size letters h and l cannot be combined.
    ROW(32, -1, "", "%hl5d", 1);
    // The number has been formatted before the error appears, yet the destination ends up empty.
    ROW(32, -1, "", "%d %", 1);
    ROW(32, -1, "", "%*d", 214748361, 1);
    // INT_MIN has no positive counterpart in int, so it cannot become a left-aligned width.
    ROW(32, -1, "", "%*d", INT_MIN, 1);
    // As a star precision this is a format error, while 214748012 above passes the parser, so the
    // limit lies between the two.
    ROW(32, -1, "", "%.*d", 214748361, 1);
    ROW(32, -1, "", "%214748370d", 1);
    ROW(32, -1, "", "%.214748370d", 1);
    // output that does not fit
    ROW(4, -1, "", "abcd");
    ROW(5, 4, "abcd", "abcd");
    ROW(4, -1, "", "%5d", 1);
}

TEST(BoundedFormat, CommonTableNarrow) { CommonTable<char>(); }
TEST(BoundedFormat, CommonTableWide) { CommonTable<wchar_t>(); }

TEST(BoundedFormat, NarrowCharacterSizes)
{
    using CharT = char;
    // In the narrow engine capital S and C take wide arguments, and h turns them back to narrow.
    ROW(32, 4, "wide", "%S", L"wide");
    ROW(32, 6, "narrow", "%hS", "narrow");
    ROW(32, 4, "wide", "%ws", L"wide");
    ROW(32, 1, "W", "%C", L'W');
    ROW(32, 1, "A", "%hC", 'A');
    // wide text the C locale cannot convert is a format error
    ROW(32, -1, "", "ab%lc", 0x20AC);
    ROW(32, -1, "", "ab%ls", L"a\u20acb");
    ROW(32, 2, "a\x7F", "%c%c", 'a', 0x7F);
}

// Takes the format and the expected text as wide strings, for rows that are not ASCII or that
// behave differently in the wide engine. It goes through swprintf_s itself, not the va_list form.
template <typename... A>
void CheckWide(int line, size_t size, int rc, const std::wstring &expected, const wchar_t *fmt, A... args)
{
    SCOPED_TRACE(testing::Message() << "wide, line " << line);
    std::wstring buf(size + 1, L'\x7F');
    buf[size] = static_cast<wchar_t>(kGuard);
    EXPECT_EQ(swprintf_s(&buf[0], size, fmt, args...), rc);
    EXPECT_EQ(std::wstring(buf.c_str()), expected);
    EXPECT_EQ(buf[size], static_cast<wchar_t>(kGuard));
}

TEST(BoundedFormat, WideCharacterSizes)
{
    // s and S are narrow unless l is given; w has no effect on them
    CheckWide(__LINE__, 32, 6, L"narrow", L"%S", "narrow");
    CheckWide(__LINE__, 32, 6, L"narrow", L"%ws", "narrow");
    CheckWide(__LINE__, 32, 4, L"wide", L"%lS", L"wide");
    CheckWide(__LINE__, 32, 6, L"(null)", L"%S", static_cast<char *>(nullptr));
    // c is wide unless h; C narrow unless l or w
    CheckWide(__LINE__, 32, 1, L"\u20ac", L"%c", 0x20AC);
    CheckWide(__LINE__, 32, 1, L"A", L"%C", 'A');
    CheckWide(__LINE__, 32, 1, L"\u20ac", L"%lC", 0x20AC);
    CheckWide(__LINE__, 32, 1, L"\u20ac", L"%wC", 0x20AC);
    // Width counts characters, not bytes: two spaces and two characters fill the 4, and the bar
    // makes 5.
    CheckWide(__LINE__, 32, 5, L"  \u20ac\u00e9|", L"%4ls|", L"\u20ac\u00e9");
    // characters above 126 inside a conversion are of class other
    CheckWide(__LINE__, 32, -1, L"", L"%\u00e9d", 1);
    // The same character is plain text when it stands outside a conversion.
    CheckWide(__LINE__, 32, 3, L"\u00e9\u20ac1", L"\u00e9\u20ac%d", 1);
    // narrow text the C locale cannot convert is a format error
    CheckWide(__LINE__, 32, -1, L"", L"ab%s", "a\xe9");
    // wide limit
    wchar_t buf[4] = {L'x', L'y', 0, 0};
    // The size is counted in wide characters. One over the limit is refused and the destination is
    // left as it was, so buf still starts with x.
    EXPECT_EQ(swprintf_s(buf, 0x20000000UL, L"a"), -1);
    EXPECT_EQ(buf[0], L'x');
    // The largest size accepted; with a four-byte wchar_t it is 0x7FFFFFFC bytes. It is just a
    // claimed capacity: buf has 4 elements and the call writes 2.
    EXPECT_EQ(swprintf_s(buf, 0x1FFFFFFFUL, L"a"), 1);
    EXPECT_EQ(std::wstring(buf), L"a");
    EXPECT_EQ(swprintf_s(nullptr, 4, L"a"), -1);
    EXPECT_EQ(swprintf_s(buf, 4, nullptr), -1);
    // buf held "a" before, so this shows that a null format empties a valid destination.
    EXPECT_EQ(buf[0], 0);
}

// One call and its outcome. count matters for kind 1 alone, and after is the string expected in
// the destination afterwards.
struct WrapperCase {
    const char *name;
    int kind;  // 0 sprintf_s, 1 snprintf_s, 2 snprintf_truncated_s
    size_t size;
    size_t count;
    const char *format;
    int rc;
    const char *after;
};

// Destination preset to "XXXXXXXXXXXXXXX" (15 characters and NUL) + guard.
const WrapperCase kWrapperCases[] = {
    {"sprintfFits", 0, 5, 0, "abcd", 4, "abcd"},
    {"sprintfNoRoom", 0, 4, 0, "abcd", -1, ""},
    {"sprintfFormatError", 0, 8, 0, "ab%", -1, ""},
    {"truncatedCut", 2, 4, 0, "abcd", 3, "abc"},
    {"truncatedFits", 2, 5, 0, "abcd", 4, "abcd"},
    {"truncatedFormatError", 2, 8, 0, "ab%", -1, ""},
    {"truncatedSize1", 2, 1, 0, "abcd", 0, ""},
    {"snprintfCutToCount", 1, 10, 3, "abcd", -1, "abc"},
    {"snprintfFitsCount", 1, 10, 4, "abcd", 4, "abcd"},
    {"snprintfCount0", 1, 10, 0, "abcd", -1, ""},
    {"snprintfCount0Empty", 1, 10, 0, "", 0, ""},
    {"snprintfCountErrors", 1, 10, 3, "a%", -1, ""},
    {"snprintfCountAtSize", 1, 4, 4, "abcd", -1, ""},
    {"snprintfCountAboveSize", 1, 4, 100, "abc", 3, "abc"},
    {"snprintfCountLimit", 1, 10, 0x7FFFFFFEUL, "abc", 3, "abc"},
    {"snprintfCountAboveLimit", 1, 10, 0x7FFFFFFFUL, "abc", -1, ""},
};

// size and format are parameters of their own, not taken from c, so that the test for invalid
// arguments can vary them with one case.
int CallWrapper(const WrapperCase &c, char *dest, size_t size, const char *format)
{
    switch (c.kind) {
        case 0: return sprintf_s(dest, size, format);
        case 1: return snprintf_s(dest, size, c.count, format);
        default: return snprintf_truncated_s(dest, size, format);
    }
}

// The three wrappers differ when text does not fit. For "abcd" in size 4, sprintf_s gives -1 and
// an empty string, while the truncating form gives 3 and "abc". snprintf_s with size 10 and count
// 3 gives -1 but keeps "abc"; with count and size both 4 it gives -1 and empties the destination.
TEST(BoundedFormat, WrapperResults)
{
    for (const WrapperCase &c : kWrapperCases) {
        SCOPED_TRACE(c.name);
        char buf[17] = "XXXXXXXXXXXXXXX";
        // The sizes in the table stay at 10 or less, so this last byte must survive each call.
        buf[16] = static_cast<char>(kGuard);
        EXPECT_EQ(CallWrapper(c, buf, c.size, c.format), c.rc);
        EXPECT_STREQ(buf, c.after);
        EXPECT_EQ(buf[16], static_cast<char>(kGuard));
    }
}

TEST(BoundedFormat, WrapperInvalidArguments)
{
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        // Just kind and count are used from this case; size and format are given in each call.
        WrapperCase c{"", kind, 0, 3, "", 0, ""};
        char buf[8] = "XXXX";
        EXPECT_EQ(CallWrapper(c, nullptr, 8, "a"), -1);
        // A size of 0 or one above the limit leaves the destination untouched, as the unchanged
        // XXXX shows.
        EXPECT_EQ(CallWrapper(c, buf, 0, "a"), -1);
        EXPECT_STREQ(buf, "XXXX");
        EXPECT_EQ(CallWrapper(c, buf, 0x80000000UL, "a"), -1);
        EXPECT_STREQ(buf, "XXXX");
        // Here the destination and size are valid, so a null format does clear the string.
        EXPECT_EQ(CallWrapper(c, buf, 8, nullptr), -1);
        EXPECT_STREQ(buf, "");
    }
    char big[16];
    // The largest size that snprintf_s takes, one below the value refused above. big has just 16
    // bytes, which is enough because the output is 2 characters and a NUL.
    EXPECT_EQ(snprintf_s(big, 0x7FFFFFFFUL, 3, "%d", 12), 2);
    EXPECT_STREQ(big, "12");
}

TEST(BoundedFormat, EngineResults)
{
    // The engine takes a va_list, so this variadic lambda packs the arguments for it.
    auto run = [](char *dest, size_t cap, const char *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        int r = OstVsnprintfImpl(dest, cap, fmt, ap);
        va_end(ap);
        return r;
    };
    char buf[9] = "XXXXXXXX";
    // The engine separates the two failures: -2 means cut, with the part that fits kept as 3
    // characters and a NUL, while -1 means a format error and leaves an empty string.
    EXPECT_EQ(run(buf, 4, "%s", "abcdef"), -2);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(run(buf, 8, "%d%", 1), -1);
    EXPECT_STREQ(buf, "");
    // Seven digits and the NUL fill the capacity of 8 exactly, which still counts as a fit.
    EXPECT_EQ(run(buf, 8, "%d", 1234567), 7);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(run(buf, 1, ""), 0);
    EXPECT_STREQ(buf, "");

    char fbuf[32];
    // No size is passed here, so the buffer must be large enough for the text; the result is its
    // length.
    EXPECT_EQ(OstFormatFloatText(fbuf, "%.3f", 2.0), 5);
    EXPECT_STREQ(fbuf, "2.000");
}

}  // namespace
