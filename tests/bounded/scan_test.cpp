// Formatted input: integer finishing, strings and sets, floating point, the
// consumed count, empty input and the file sources. Narrow and wide engines
// share the common tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "quilex/bounded/securec.h"

namespace {

// Maps each byte to one wide character without decoding. Going through unsigned char keeps a byte
// such as 0xE9 at 0xE9 instead of turning it negative where char is signed.
std::wstring Widen(const std::string &s)
{
    std::wstring w;
    for (unsigned char c : s) {
        w.push_back(static_cast<wchar_t>(c));
    }
    return w;
}

// Scans `input` with `fmt` through the narrow or the wide text wrapper; both
// strings are written narrow and widened for the wide one.
template <typename CharT>
int Scan(const char *input, const char *fmt, ...);

// Only the text is chosen by CharT; the destination pointers pass through unchanged. A table row
// therefore expects the same stored bytes from both engines.
template <>
int Scan<char>(const char *input, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = vsscanf_s(input, fmt, ap);
    va_end(ap);
    return r;
}

template <>
int Scan<wchar_t>(const char *input, const char *fmt, ...)
{
    // Named objects keep the widened texts alive until the scan returns. va_start must still name
    // fmt, the last fixed parameter, and not the widened copy.
    std::wstring win = Widen(input);
    std::wstring wfmt = Widen(fmt);
    va_list ap;
    va_start(ap, fmt);
    int r = vswscanf_s(win.c_str(), wfmt.c_str(), ap);
    va_end(ap);
    return r;
}

// Each row's format may store through at most one pointer, since the runner passes a single
// destination.
struct IntCase {
    const char *input;
    const char *format;
    int rc;
    uint64_t stored;  // the stored bytes as a little-endian value
    // Must match the length modifier in the format, because the bytes beyond this number are
    // required to stay untouched.
    int bytes;        // 0: nothing stored
};

// Clamping happens at 64 bits first, then the low bytes are stored. So 99999999999 into 4 bytes
// leaves 99999999999 - 23 * 4294967296 = 1215752191, and 70000 into 2 bytes leaves 4464. A huge
// negative number stops at the 64-bit minimum, whose low 2 bytes are 0. Signs and prefixes use up
// width: "-123" with width 2 is -1, and "0x1F" with width 3 is 1. A failing field gives -1 when
// the input runs out inside it, as for "+", and 0 when a wrong character stops it, as for "+a".
const IntCase kIntCases[] = {
    // values are cut to the destination, not clamped
    {"99999999999", "%d", 1, 1215752191ULL, 4},
    {"99999999999", "%lld", 1, 99999999999ULL, 8},
    {"99999999999999999999", "%lld", 1, 0x7FFFFFFFFFFFFFFFULL, 8},
    {"-1", "%llu", 1, 0xFFFFFFFFFFFFFFFFULL, 8},
    {"-5", "%d", 1, 0xFFFFFFFBULL, 4},
    {"-5", "%u", 1, 0xFFFFFFFBULL, 4},
    {"+7", "%d", 1, 7, 4},
    {"  12", "%d", 1, 12, 4},
    {"42", "%hd", 1, 42, 2},
    {"70000", "%hd", 1, 4464, 2},
    {"-70000", "%hd", 1, 0xEE90, 2},
    {"300", "%hhu", 1, 44, 1},
    {"-99999999999999999999", "%hd", 1, 0, 2},
    {"-99999999999999999999", "%hu", 1, 0xFFFF, 2},
    {"-4294967297", "%u", 1, 0xFFFFFFFFULL, 4},
    {"-4294967296", "%u", 1, 0, 4},
    {"-9223372036854775809", "%d", 1, 0, 4},
    {"-9223372036854775808", "%d", 1, 0, 4},
    {"9223372036854775808", "%d", 1, 0xFFFFFFFFULL, 4},
    {"9223372036854775807", "%d", 1, 0xFFFFFFFFULL, 4},
    {"-9223372036854775808", "%lld", 1, 0x8000000000000000ULL, 8},
    {"-9223372036854775809", "%lld", 1, 0x8000000000000000ULL, 8},
    {"9223372036854775808", "%lld", 1, 0x7FFFFFFFFFFFFFFFULL, 8},
    {"18446744073709551615", "%llu", 1, 0xFFFFFFFFFFFFFFFFULL, 8},
    {"18446744073709551614", "%llu", 1, 0xFFFFFFFFFFFFFFFEULL, 8},
    {"18446744073709551616", "%llu", 1, 0xFFFFFFFFFFFFFFFFULL, 8},
    {"18446744073709551616", "%lld", 1, 0x7FFFFFFFFFFFFFFFULL, 8},
    {"-18446744073709551616", "%llu", 1, 0xFFFFFFFFFFFFFFFFULL, 8},
    {"0xFFFFFFFFFFFFFFFF", "%llx", 1, 0xFFFFFFFFFFFFFFFFULL, 8},
    {"0x10000000000000000", "%llx", 1, 0xFFFFFFFFFFFFFFFFULL, 8},
    {"1777777777777777777777", "%llo", 1, 0xFFFFFFFFFFFFFFFFULL, 8},
    {"2000000000000000000000", "%llo", 1, 0xFFFFFFFFFFFFFFFFULL, 8},
    // bases and prefixes
    {"010", "%i", 1, 8, 4},
    {"0x10", "%i", 1, 16, 4},
    {"-0x10", "%i", 1, 0xFFFFFFF0ULL, 4},
    {"10", "%i", 1, 10, 4},
    {"08", "%i", 1, 0, 4},
    {"0x1F", "%x", 1, 31, 4},
    {"1f", "%X", 1, 31, 4},
    {"0", "%x", 1, 0, 4},
    {"0xg", "%x", 0, 0, 0},
    {"0x1F", "%p", 1, 0, 8},
    {"1F", "%p", 1, 0x1F, 8},
    {"19", "%o", 1, 1, 4},
    {"12", "%D", 1, 12, 4},
    {"12", "%U", 1, 12, 4},
    {"17", "%O", 1, 15, 4},
    // sizes
    {"123", "%I64d", 1, 123, 8},
    {"123", "%Id", 1, 123, 8},
    {"123", "%I32d", 1, 123, 4},
    {"123", "%Ii", 1, 123, 8},
    {"123", "%I", 1, 123, 8},
    {"123", "%jd", 1, 123, 8},
    {"123", "%zu", 1, 123, 8},
    {"123", "%td", 1, 123, 8},
    {"123", "%qd", 1, 123, 8},
    {"123", "%Ld", 1, 123, 8},
    {"123", "%ld", 1, 123, 8},
    {"123", "%hhd", 1, 123, 1},
    {"123", "%Nd", 1, 123, 4},
    {"123", "%Fd", 1, 123, 4},
    // width
    {"123", "%2d", 1, 12, 4},
    {"-123", "%2d", 1, 0xFFFFFFFFULL, 4},
    {"0x1F", "%3x", 1, 1, 4},
    {"12", "%0d", 0, 0, 0},
    // literals, suppression, no digits
    {"x12", "x%d", 1, 12, 4},
    {"y12", "x%d", 0, 0, 0},
    {"abc", "%d", 0, 0, 0},
    {"+", "%d", -1, 0, 0},
    {"+a", "%d", 0, 0, 0},
    {"", "%d", -1, 0, 0},
    {"   ", "%d", -1, 0, 0},
    {"5", "%*d", 0, 0, 0},
    {"5", "%*d%d", 0, 0, 0},
    {"abc", "abc%d", -1, 0, 0},
};

template <typename CharT>
void RunIntTable()
{
    for (const IntCase &c : kIntCases) {
        SCOPED_TRACE(testing::Message() << (sizeof(CharT) == 1 ? "narrow" : "wide") << " \"" << c.input
                                        << "\" with \"" << c.format << "\"");
        unsigned char dst[16];
        std::memset(dst, 0xEE, sizeof(dst));
        // The destination is passed even for suppressed or failing formats; surplus variadic
        // arguments are ignored, and the preset bytes show that nothing was stored.
        EXPECT_EQ(Scan<CharT>(c.input, c.format, dst), c.rc);
        for (int i = 0; i < c.bytes; ++i) {
            // Takes the expected value apart from its lowest byte: 0xEE90 gives 0x90 at index 0,
            // then 0xEE at index 1.
            EXPECT_EQ(dst[i], static_cast<unsigned char>(c.stored >> (8 * i))) << "byte " << i;
        }
        // Shows that a short modifier writes no more than its own size, for example that "%hd"
        // leaves bytes 2 to 15 alone.
        for (int i = c.bytes; i < 16; ++i) {
            EXPECT_EQ(dst[i], 0xEE) << "byte " << i;
        }
    }
}

TEST(BoundedScan, IntegerTableNarrow) { RunIntTable<char>(); }
TEST(BoundedScan, IntegerTableWide) { RunIntTable<wchar_t>(); }

struct StringCase {
    const char *input;
    const char *format;
    unsigned size;
    int rc;
    // An empty string means the first character was set to the terminator, which differs from
    // nullptr. A trailing 'Q' in the expected text shows that c fields add no terminator.
    const char *stored;  // nullptr: destination untouched
    int count;           // the int after the string field (-7: not reached)
};

// Destination: 16 characters preset to 'Q' + guard; the format stores a
// string (with its size) followed by an int.
const StringCase kStringCases[] = {
    {"hello 5", "%s %d", 16, 2, "hello", 5},
    {"hello 5", "%3s%d", 16, 1, "hel", -7},
    {"abcde 5", "%s %d", 4, 0, "", -7},
    {"abc 5", "%s %d", 4, 2, "abc", 5},
    {"  ab", "%s", 16, 1, "ab", -7},
    {"ab", "%c", 16, 1, "aQ", -7},
    {" ab", "%c", 16, 1, " Q", -7},
    {"abcd", "%3c", 16, 1, "abcQ", -7},
    {"abcd", "%3c", 2, 0, "", -7},
    {"ab", "%3c", 16, 1, "abQ", -7},
    {"abcd 5", "%[a-c]d %d", 16, 2, "abc", 5},
    {"abcd", "%[a-c]", 16, 1, "abc", -7},
    {"hello,world", "%[^,],%d", 16, 1, "hello", -7},
    {"hello,7", "%[^,],%d", 16, 2, "hello", 7},
    {"]a]b", "%[]a]", 16, 1, "]a]", -7},
    {"xy]z", "%[^]a]", 16, 1, "xy", -7},
    {"a-b", "%[a-]", 16, 1, "a-", -7},
    {"-cabd", "%[c-a]", 16, 1, "-ca", -7},
    {"bc-eb", "%[a-c-e]", 16, 1, "bc-eb", -7},
    {"abc", "%[abc", 16, 0, "", -7},
    {"abc", "%2[abc]", 16, 1, "ab", -7},
    {"x", "%[abc]", 16, 0, nullptr, -7},
    {"abc", "%s", 0, 0, nullptr, -7},
    {"", "%s", 16, -1, "", -7},
    {"", "%d%s", 16, -1, nullptr, -7},
    {"", "%c", 16, -1, "", -7},
    {"", "%[a]", 16, -1, "", -7},
    {"", "%[a", 16, -1, nullptr, -7},
    {"  ", "%s", 16, -1, nullptr, -7},
    {"abc", "%*s%d", 16, 0, nullptr, -7},  // a suppressed field completed before the end
};

template <typename CharT>
void RunStringTable()
{
    // A string needs room for its terminator: "abc" fits size 4, while "abcde" does not and is
    // cleared with result 0. In sets, a '-' next to a completed range or at the end is a plain
    // member, and so is the one in "[c-a]", where the ends run backwards: "-cabd" then stops at
    // 'b'.
    for (const StringCase &c : kStringCases) {
        SCOPED_TRACE(testing::Message() << (sizeof(CharT) == 1 ? "narrow" : "wide") << " \"" << c.input
                                        << "\" with \"" << c.format << "\" size " << c.size);
        char buf[17];
        std::memset(buf, 'Q', 16);
        buf[16] = '\x5C';
        // No row scans -7, so this value surviving means that the int field was not reached.
        int n = -7;
        // Variadic arguments carry no types, so their order must follow the format. A suppressed
        // string takes neither pointer nor size, which makes the int pointer the first argument.
        if (std::strncmp(c.format, "%*s", 3) == 0) {
            EXPECT_EQ(Scan<CharT>(c.input, c.format, &n), c.rc);
        } else if (std::strncmp(c.format, "%d%s", 4) == 0) {
            // Here the int comes before the string, so its pointer has to lead.
            EXPECT_EQ(Scan<CharT>(c.input, c.format, &n, buf, c.size), c.rc);
        } else {
            EXPECT_EQ(Scan<CharT>(c.input, c.format, buf, c.size, &n), c.rc);
        }
        if (c.stored == nullptr) {
            EXPECT_EQ(std::string(buf, 16), std::string(16, 'Q'));
        } else {
            EXPECT_EQ(std::string(buf, std::strlen(c.stored)), c.stored);
            // Comparing zero characters above passes with any buffer, so a cleared destination
            // needs this separate look at its first character.
            if (c.stored[0] == '\0') {
                EXPECT_EQ(buf[0], '\0');
            }
        }
        EXPECT_EQ(buf[16], '\x5C');
        EXPECT_EQ(n, c.count);
    }
}

TEST(BoundedScan, StringTableNarrow) { RunStringTable<char>(); }
TEST(BoundedScan, StringTableWide) { RunStringTable<wchar_t>(); }

template <typename CharT>
void RunMixed()
{
    // consumed count: leading white space skipped by the number counts too
    int v = 0;
    int n = -1;
    // The result is 1, not 2, because n stores a position without counting as a field. The
    // position is 5: two blanks and three digits.
    EXPECT_EQ(Scan<CharT>("  123 x", "%d%n", &v, &n), 1);
    EXPECT_EQ(v, 123);
    EXPECT_EQ(n, 5);
    short hn = -1;
    long long ln = -1;
    signed char cn = -1;
    // Suppressed fields and counts all leave the result at 0, yet the positions are still stored:
    // 2 after "ab", then 5 after "cd" in two widths.
    EXPECT_EQ(Scan<CharT>("ab cd", "%*s%hn %*s%lln%hhn", &hn, &ln, &cn), 0);
    EXPECT_EQ(hn, 2);
    EXPECT_EQ(ln, 5);
    EXPECT_EQ(cn, 5);
    EXPECT_EQ(Scan<CharT>("ab", "%n", static_cast<int *>(nullptr)), -1);
    // any other letter must match the input after white space
    EXPECT_EQ(Scan<CharT>("5 k", "%d %k", &v), 1);
    // A mismatch on such a letter gives -1 even though the number before it was stored; input that
    // merely ends there, as on the next line, keeps the count of 1.
    EXPECT_EQ(Scan<CharT>("5 r", "%d %k", &v), -1);
    EXPECT_EQ(Scan<CharT>("5", "%d %k", &v), 1);
    EXPECT_EQ(Scan<CharT>("%5", "%%%d", &v), 1);
    EXPECT_EQ(v, 5);
    // format white space skips any amount of input white space
    int a = 0;
    int b = 0;
    EXPECT_EQ(Scan<CharT>("1\t\n 2", "%d %d", &a, &b), 2);
    EXPECT_EQ(b, 2);
    // White space in the format also matches none at all, so "1,2" passes " , ".
    EXPECT_EQ(Scan<CharT>("1,2", "%d , %d", &a, &b), 2);
    EXPECT_EQ(Scan<CharT>("7", "%d%d", &a, &b), 1);
    EXPECT_EQ(Scan<CharT>("7", "%d ", &a), 1);
    // null destinations and format errors
    EXPECT_EQ(Scan<CharT>("7", "%d", static_cast<int *>(nullptr)), -1);
    EXPECT_EQ(Scan<CharT>("ab", "%s", static_cast<char *>(nullptr), 4U), -1);
    // The accepted width limit lies between this value and 21474836, which works below.
    EXPECT_EQ(Scan<CharT>("7", "%214748370d", &a), -1);
    // A lone percent sign at the end makes the whole call return -1, although a valid field
    // precedes it.
    EXPECT_EQ(Scan<CharT>("7", "%d%", &a), -1);
    a = 0;
    EXPECT_EQ(Scan<CharT>("7", "%21474836d", &a), 1);
    EXPECT_EQ(a, 7);
    // wide destinations
    wchar_t w[8];
    std::wmemset(w, L'Q', 8);
    EXPECT_EQ(Scan<CharT>("abc d", "%ls", w, 8U), 1);
    EXPECT_EQ(std::wstring(w), L"abc");
    // S and C store wide characters in both engines, just as ls does, and the size counts wide
    // characters, not bytes.
    EXPECT_EQ(Scan<CharT>("xyz", "%S", w, 8U), 1);
    EXPECT_EQ(std::wstring(w), L"xyz");
    EXPECT_EQ(Scan<CharT>("k", "%C", w, 8U), 1);
    EXPECT_EQ(w[0], L'k');
    EXPECT_EQ(Scan<CharT>("mn", "%wc", w, 8U), 1);
    EXPECT_EQ(w[0], L'm');
    // Eight characters plus the terminator need 9 units, so size 8 fails and the first unit is
    // cleared.
    EXPECT_EQ(Scan<CharT>("abcdefgh", "%ls", w, 8U), 0);
    EXPECT_EQ(w[0], L'\0');
    char nb[4] = "QQQ";
    EXPECT_EQ(Scan<CharT>("xy", "%hS", nb, 4U), 1);
    EXPECT_STREQ(nb, "xy");
    EXPECT_EQ(Scan<CharT>("xy", "%s", nb, 0x80000000U), 0);
    // The size limit applies to bytes: 0x20000000 wide characters of 4 bytes make 0x80000000, the
    // same size the narrow call above refuses.
    EXPECT_EQ(Scan<CharT>("xy", "%ls", w, 0x20000000U), 0);
}

TEST(BoundedScan, MixedNarrow) { RunMixed<char>(); }
TEST(BoundedScan, MixedWide) { RunMixed<wchar_t>(); }

struct FloatCase {
    const char *input;
    const char *format;
    int rc;
    double value;  // compared exactly after storing as float or double
    // Has to agree with the l modifier in the format, since it decides how many stored bytes are
    // read back.
    bool isDouble;
};

// An exponent without digits is dropped, so "1e" gives 1. Width cuts the text before conversion:
// "1.2345" with width 3 is read as "1.2". The word "inf" is not accepted as a number.
const FloatCase kFloatCases[] = {
    {"3.5", "%f", 1, 3.5, false},
    {"-2.25e3", "%lf", 1, -2250.0, true},
    {"+.5e-1", "%lf", 1, 0.05, true},
    {".5", "%e", 1, 0.5, false},
    {"7", "%g", 1, 7.0, false},
    {"1.25", "%E", 1, 1.25, false},
    {"1.25", "%G", 1, 1.25, false},
    {"1e", "%lf", 1, 1.0, true},
    {"1.2345", "%3lf", 1, 1.2, true},
    {"12e5x", "%lf", 1, 1200000.0, true},
    {"1E+2", "%lf", 1, 100.0, true},
    {".", "%f", -1, 0, false},  // the input ends inside the field
    {".x", "%f", 0, 0, false},
    {"-", "%f", -1, 0, false},
    {"e5", "%f", 0, 0, false},
    {"inf", "%f", 0, 0, false},
    {"", "%f", -1, 0, false},
    {"4.5", "%*f", 0, 0, false},
};

template <typename CharT>
void RunFloatTable()
{
    for (const FloatCase &c : kFloatCases) {
        SCOPED_TRACE(testing::Message() << (sizeof(CharT) == 1 ? "narrow" : "wide") << " \"" << c.input
                                        << "\" with \"" << c.format << "\"");
        unsigned char dst[16];
        std::memset(dst, 0xEE, sizeof(dst));
        // A suppressed field takes no destination, so none is passed.
        int rc = (std::strchr(c.format, '*') != nullptr) ? Scan<CharT>(c.input, c.format)
                                                         : Scan<CharT>(c.input, c.format, dst);
        EXPECT_EQ(rc, c.rc);
        size_t used = 0;
        if (rc == 1) {
            if (c.isDouble) {
                double d;
                // Copying the bytes out avoids reading a double through a pointer into a char
                // array.
                std::memcpy(&d, dst, 8);
                EXPECT_EQ(d, c.value);
                used = 8;
            } else {
                float f;
                std::memcpy(&f, dst, 4);
                // The expected value is rounded to float as well, so both sides have the same
                // precision.
                EXPECT_EQ(f, static_cast<float>(c.value));
                used = 4;
            }
        }
        // used stays 0 when nothing was stored, so all 16 bytes are then checked for the preset.
        for (size_t i = used; i < 16; ++i) {
            EXPECT_EQ(dst[i], 0xEE) << "byte " << i;
        }
    }
    long double ld = 0;
    EXPECT_EQ(Scan<CharT>("1.5", "%Lf", &ld), 1);
    EXPECT_EQ(ld, 1.5L);
    // a text longer than the stack buffer moves to the heap
    std::string longText = "1." + std::string(800, '0') + "1";
    double d = 0;
    EXPECT_EQ(Scan<CharT>(longText.c_str(), "%lf", &d), 1);
    // The last 1 stands 801 places after the point, far below what a double can hold next to 1, so
    // the result is exactly 1.0.
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(Scan<CharT>("2.5", "%lf", static_cast<double *>(nullptr)), -1);
}

TEST(BoundedScan, FloatTableNarrow) { RunFloatTable<char>(); }
TEST(BoundedScan, FloatTableWide) { RunFloatTable<wchar_t>(); }

TEST(BoundedScan, NarrowInputWideCharacters)
{
    // in the C locale a high byte makes no wide character
    wchar_t w[4] = {0, 0, 0, 0x77};
    // The undecodable byte still counts as a converted field and is stored as a question mark.
    EXPECT_EQ(sscanf_s("\xe9z", "%lc", w, 4U), 1);
    EXPECT_EQ(w[0], L'?');
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    EXPECT_EQ(sscanf_s("\xc3\xa9\xe2\x82\xac!", "%ls", w, 3U), 0);  // three characters need 4 units
    EXPECT_EQ(w[0], 0);
    // Width counts characters, not bytes: 2 takes the two-byte and the three-byte sequence, which
    // fill 3 units with the terminator. The next field then finds '!'.
    EXPECT_EQ(sscanf_s("\xc3\xa9\xe2\x82\xac!", "%2ls%c", w, 3U, reinterpret_cast<char *>(&w[3]), 1U), 2);
    EXPECT_EQ(w[0], 0xE9);
    EXPECT_EQ(w[1], 0x20AC);
    EXPECT_EQ(w[2], 0);
    // The c field was given one byte of this element, so the mask drops the other bytes, which
    // still hold their earlier content.
    EXPECT_EQ(static_cast<char>(w[3] & 0xFF), '!');
    // The locale belongs to the whole process, and other tests rely on the C locale.
    std::setlocale(LC_ALL, "C");
}

TEST(BoundedScan, WideInputCharacters)
{
    wchar_t wc = 0;
    EXPECT_EQ(swscanf_s(L"\u20acx", L"%lc", &wc, 1U), 1);
    EXPECT_EQ(wc, 0x20AC);
    EXPECT_EQ(swscanf_s(L"\u20acx", L"%c", &wc, 1U), 1);  // narrow destination: dropped in the C locale
    char nb[8];
    std::memset(nb, 'Q', sizeof(nb));
    // The field succeeds even though the middle character has no narrow form: it is left out,
    // giving "ab".
    EXPECT_EQ(swscanf_s(L"a\u20acb c", L"%s", nb, 8U), 1);
    EXPECT_STREQ(nb, "ab");
    wchar_t wb[4] = {L'Q', L'Q', L'Q', L'Q'};
    EXPECT_EQ(swscanf_s(L"\u00e9\u00e9x", L"%l[\u00e9]", wb, 4U), 1);
    EXPECT_EQ(std::wstring(wb), L"\u00e9\u00e9");
    // set members are taken modulo 65,536; characters above 0xFFFF end the field
    EXPECT_EQ(swscanf_s(L"\u00e9", L"%l[\U000100e9]", wb, 4U), 1);
    // The first character already lies above 0xFFFF, so the set field matches nothing and the
    // result is 0, even though the set excludes just a comma.
    EXPECT_EQ(swscanf_s(L"\U0001F600", L"%l[^,]", wb, 4U), 0);
    EXPECT_EQ(swscanf_s(L"ab\U0001F600", L"%l[^,]", wb, 4U), 1);
    EXPECT_EQ(std::wstring(wb), L"ab");
    EXPECT_EQ(swscanf_s(L"ab\U0001F600", L"%ls", wb, 4U), 1);  // s keeps any character but white space
    EXPECT_EQ(std::wstring(wb), L"ab\U0001F600");
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    std::memset(nb, 'Q', sizeof(nb));
    // Two characters of 3 bytes each plus the terminator need exactly 7 bytes.
    EXPECT_EQ(swscanf_s(L"\u20ac\u20ac", L"%s", nb, 7U), 1);
    EXPECT_STREQ(nb, "\xe2\x82\xac\xe2\x82\xac");
    EXPECT_EQ(swscanf_s(L"\u20ac\u20ac", L"%s", nb, 6U), 0);  // the second needs 3 bytes, 2 are left
    EXPECT_EQ(nb[0], '\0');
    std::setlocale(LC_ALL, "C");
}

TEST(BoundedScan, InvalidArguments)
{
    // A null source or format gives -1, the same result as input that ends before the first field,
    // so a caller cannot tell the two apart by the result.
    int v = 0;
    EXPECT_EQ(sscanf_s(nullptr, "%d", &v), -1);
    EXPECT_EQ(sscanf_s("1", nullptr), -1);
    EXPECT_EQ(swscanf_s(nullptr, L"%d", &v), -1);
    EXPECT_EQ(swscanf_s(L"1", nullptr), -1);
    EXPECT_EQ(fscanf_s(nullptr, "%d", &v), -1);
    EXPECT_EQ(fwscanf_s(nullptr, L"%d", &v), -1);
}

// Turns plain arguments into the va_list that OstClearDestBuf takes; the wide helper below does
// the same for its counterpart.
void ClearNarrow(const char *buffer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    OstClearDestBuf(buffer, format, ap);
    va_end(ap);
}

void ClearWide(const wchar_t *buffer, const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    OstClearDestBufW(buffer, format, ap);
    va_end(ap);
}

TEST(BoundedScan, ClearDestBuf)
{
    char b[4] = "abc";
    // The literal text before the conversion is passed over, and the first destination found is
    // cleared.
    ClearNarrow("", "x %c", b, 4U);
    EXPECT_EQ(b[0], '\0');
    std::strcpy(b, "abc");
    ClearNarrow("", "%c", b, 0U);
    EXPECT_EQ(b[0], 'a');
    // A suppressed field has no destination, so the pointer that follows must not be taken for
    // one.
    ClearNarrow("", "%*s", b, 4U);
    EXPECT_EQ(b[0], 'a');
    ClearNarrow("", "%%%s", b, 4U);
    EXPECT_EQ(b[0], '\0');
    // an over-long input clears only s
    std::strcpy(b, "abc");
    ClearNarrow("long", "%c", b, 4U);
    EXPECT_EQ(b[0], 'a');
    ClearNarrow("long", "%[a]", b, 4U);
    EXPECT_EQ(b[0], 'a');
    ClearNarrow("long", "%s", b, 4U);
    EXPECT_EQ(b[0], '\0');
    wchar_t w[4] = {L'a', L'b', 0, 0};
    ClearWide(L"", L"%ls", w, 4U);
    EXPECT_EQ(w[0], 0);
    // Clearing writes a single wide terminator, not the whole buffer.
    EXPECT_EQ(w[1], L'b');
    unsigned char raw[8];
    std::memset(raw, 0xEE, sizeof(raw));
    ClearNarrow("", "%S", raw, 2U);  // a wide destination gets a 4-byte terminator
    EXPECT_EQ(raw[3], 0);
    EXPECT_EQ(raw[4], 0xEE);
}

// ---- files ----

FILE *TempFileWith(const std::string &bytes)
{
    FILE *f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::rewind(f);
    return f;
}

TEST(BoundedScan, FileAfterByteOrderMark)
{
    // The literal is split because a hex escape takes all hex digits that follow; joined, the "12"
    // would become part of the last escape.
    FILE *f = TempFileWith("\xEF\xBB\xBF" "12 34 abc");
    int a = 0;
    int b = 0;
    EXPECT_EQ(fscanf_s(f, "%d", &a), 1);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(std::ftell(f), 5);  // the mark's three bytes are accounted for
    EXPECT_EQ(fscanf_s(f, "%d", &b), 1);
    EXPECT_EQ(b, 34);
    char s[8];
    EXPECT_EQ(fscanf_s(f, "%s", s, 8U), 1);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(fscanf_s(f, "%s", s, 8U), -1);
    std::fclose(f);

    f = TempFileWith("12 34");
    EXPECT_EQ(fscanf_s(f, "%d", &a), 1);
    // Without a mark the position is 2, right after the digits, so input read ahead must be handed
    // back for the next call to start at the blank.
    EXPECT_EQ(std::ftell(f), 2);
    EXPECT_EQ(fscanf_s(f, "%d", &b), 1);
    EXPECT_EQ(b, 34);
    std::fclose(f);

    // a mark is only dropped at offset 0; a short file keeps its bytes
    f = TempFileWith("7");
    EXPECT_EQ(fscanf_s(f, "%d", &a), 1);
    EXPECT_EQ(a, 7);
    std::fclose(f);
    f = TempFileWith("\xEF\xBB" "x");
    unsigned char raw[4] = {};
    // Two bytes of a mark are not a mark: all three bytes must arrive as ordinary characters.
    EXPECT_EQ(fscanf_s(f, "%3c", raw, 4U), 1);
    EXPECT_EQ(raw[0], 0xEF);
    EXPECT_EQ(raw[2], 'x');
    std::fclose(f);
}

TEST(BoundedScan, FileAcrossChunks)
{
    std::string text;
    for (int i = 0; i < 700; ++i) {
        // The numbers grow from one to five digits, about 3,900 bytes in all, so fields fall at
        // many different offsets within the chunks.
        text += std::to_string(i * 37) + " ";
    }
    FILE *f = TempFileWith(text);
    for (int i = 0; i < 700; ++i) {
        int v = -1;
        // Each call has to leave the stream just after its own number; an error in that position
        // would spoil the values that follow, so the loop stops at the first failure.
        ASSERT_EQ(fscanf_s(f, "%d", &v), 1) << i;
        ASSERT_EQ(v, i * 37);
    }
    int v = 0;
    EXPECT_EQ(fscanf_s(f, "%d", &v), -1);
    std::fclose(f);

    // one call reading many fields over several chunks
    f = TempFileWith(text);
    int vals[300];
    for (int g = 0; g < 30; ++g) {
        int *p = vals + g * 10;
        ASSERT_EQ(fscanf_s(f, "%d%d%d%d%d%d%d%d%d%d", p, p + 1, p + 2, p + 3, p + 4, p + 5, p + 6, p + 7, p + 8,
                           p + 9),
                  10);
    }
    // The last value is right only if no earlier field was lost or split in two, so it stands for
    // all 300.
    EXPECT_EQ(vals[299], 299 * 37);
    std::fclose(f);
}

TEST(BoundedScan, FileThatCannotBeTold)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "7 8 x", 5), 5);
    // Closing the write end lets the reader see the end of input; otherwise a read for more data
    // would wait forever.
    close(fds[1]);
    // The stream now owns the read end, and fclose releases it.
    FILE *f = fdopen(fds[0], "r");
    ASSERT_NE(f, nullptr);
    int a = 0;
    int b = 0;
    EXPECT_EQ(fscanf_s(f, "%d %d", &a, &b), 2);
    EXPECT_EQ(b, 8);
    char c = 0;
    // A pipe cannot be repositioned, so this second call shows that input left over from the first
    // one is still available.
    EXPECT_EQ(fscanf_s(f, " %c", &c, 1U), 1);
    EXPECT_EQ(c, 'x');
    std::fclose(f);
}

// Gives the characters as they lie in memory, in the machine's byte order and without a
// terminator.
std::string WideBytes(const std::wstring &w)
{
    return std::string(reinterpret_cast<const char *>(w.data()), w.size() * sizeof(wchar_t));
}

TEST(BoundedScan, WideFile)
{
    FILE *f = TempFileWith(std::string("\xFF\xFE", 2) + WideBytes(L"12 34 \u20acb"));
    int a = 0;
    int b = 0;
    EXPECT_EQ(fwscanf_s(f, L"%d", &a), 1);
    EXPECT_EQ(a, 12);
    // The mark takes 2 bytes and each of the two digits takes 4, so the position is 10.
    EXPECT_EQ(std::ftell(f), 2 + 2 * 4);
    EXPECT_EQ(fwscanf_s(f, L"%d", &b), 1);
    EXPECT_EQ(b, 34);
    wchar_t w[4];
    EXPECT_EQ(fwscanf_s(f, L"%ls", w, 4U), 1);
    EXPECT_EQ(std::wstring(w), L"\u20acb");
    std::fclose(f);

    std::wstring many;
    for (int i = 0; i < 400; ++i) {
        many += std::to_wstring(i) + L" ";
    }
    // This file has no mark, so the first character must be kept. Its 1,490 wide characters take
    // 5,960 bytes.
    f = TempFileWith(WideBytes(many));
    for (int i = 0; i < 400; ++i) {
        int v = -1;
        ASSERT_EQ(fwscanf_s(f, L"%d", &v), 1) << i;
        ASSERT_EQ(v, i);
    }
    std::fclose(f);
}

// Runs `body` with standard input reading `input` from a pipe.
template <typename Fn>
void WithStdin(const std::string &input, Fn body)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The whole input is written before anyone reads it, so it has to fit into the pipe's buffer;
    // keep such inputs short.
    ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds[1]);
    // Keeps the real standard input open under another descriptor so that it can be put back at
    // the end.
    int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    // An end-of-file mark left from earlier reading would otherwise make the stream report the end
    // at once.
    std::clearerr(stdin);
    body();
    int c;
    // Empties what the body left behind, such as a final newline, so that buffered bytes do not
    // turn up in a later read. The loop ends because the write end is already closed.
    while ((c = std::fgetc(stdin)) != EOF) {
    }
    // Draining has just set the end-of-file mark, which must not outlast the pipe.
    std::clearerr(stdin);
    dup2(saved, 0);
    close(saved);
}

TEST(BoundedScan, StandardInput)
{
    WithStdin("42 abc\n", [] {
        int v = 0;
        char s[8];
        EXPECT_EQ(scanf_s("%d", &v), 1);
        EXPECT_EQ(v, 42);
        // Both calls share one stream, so this one must continue right after "42".
        EXPECT_EQ(fscanf_s(stdin, "%s", s, 8U), 1);
        EXPECT_STREQ(s, "abc");
    });
}

}  // namespace
