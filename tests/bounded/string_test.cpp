// String functions: copies, concatenations, tokenizer and line reader, the
// narrow and wide families run over the same tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "quilex/bounded/securec.h"

namespace {

// Exercises the bounded string functions against expected return codes, the destination text left
// behind and a guard element past the buffer. The table runners are templates that reach either
// family through Fns<CharT>, so one table of narrow literals, widened by Conv, serves both char
// and wchar_t. Each table row gets a fresh Buffer, so rows don't depend on each other. Behaviour
// that differs between the families, or needs exact memory layouts, is tested outside the tables.
// The line reader tests swap descriptor 0 for a pipe and must put it back.
constexpr int kGuard = 0x5A;

// Widens byte by byte, which is enough because the tables hold plain ASCII. A byte above 0x7F
// could turn negative where char is signed.
std::wstring Widen(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// Runs one function of either family on a 16-character buffer preset with
// `init` (padded with 'Z', not terminated unless init has a NUL), followed by
// a guard character.
template <typename CharT>
struct Buffer {
    // Sixteen usable elements plus the guard at index 16. No destMax that a table expects to be
    // accepted exceeds 16, so a changed guard means a write past the stated size.
    CharT data[17];
    explicit Buffer(const std::string &init)
    {
        for (int i = 0; i < 16; ++i) {
            data[i] = static_cast<CharT>('Z');
        }
        for (size_t i = 0; i < init.size() && i < 16; ++i) {
            // Going through unsigned char keeps a high byte positive when CharT is wider than
            // char.
            data[i] = static_cast<CharT>(static_cast<unsigned char>(init[i]));
        }
        data[16] = static_cast<CharT>(kGuard);
    }
    // Reads up to the first NUL, so it needs a terminated buffer. A row that expects untouched,
    // unterminated contents has to compare a fixed length instead.
    std::basic_string<CharT> Str() const { return std::basic_string<CharT>(data); }
    bool GuardOk() const { return data[16] == static_cast<CharT>(kGuard); }
};

template <typename CharT>
struct Fns;
template <>
struct Fns<char> {
    static int Cpy(char *d, size_t m, const char *s) { return strcpy_s(d, m, s); }
    static int NCpy(char *d, size_t m, const char *s, size_t n) { return strncpy_s(d, m, s, n); }
    static int Cat(char *d, size_t m, const char *s) { return strcat_s(d, m, s); }
    static int NCat(char *d, size_t m, const char *s, size_t n) { return strncat_s(d, m, s, n); }
    static char *Tok(char *s, const char *d, char **c) { return strtok_s(s, d, c); }
    static std::string Conv(const std::string &s) { return s; }
    // Smallest size the tests use as too large. The wide value is a quarter of this one: with a
    // four-byte wchar_t, 0x20000000 elements are also 0x80000000 bytes.
    static constexpr size_t kAboveLimit = 0x80000000UL;
};
template <>
struct Fns<wchar_t> {
    static int Cpy(wchar_t *d, size_t m, const wchar_t *s) { return wcscpy_s(d, m, s); }
    static int NCpy(wchar_t *d, size_t m, const wchar_t *s, size_t n) { return wcsncpy_s(d, m, s, n); }
    static int Cat(wchar_t *d, size_t m, const wchar_t *s) { return wcscat_s(d, m, s); }
    static int NCat(wchar_t *d, size_t m, const wchar_t *s, size_t n) { return wcsncat_s(d, m, s, n); }
    static wchar_t *Tok(wchar_t *s, const wchar_t *d, wchar_t **c) { return wcstok_s(s, d, c); }
    static std::wstring Conv(const std::string &s) { return Widen(s); }
    static constexpr size_t kAboveLimit = 0x20000000UL;
};

// A placeholder in the tables, never passed on: the runners replace it with F::kAboveLimit,
// because the value differs by family while the rows are shared.
constexpr size_t kAbove = ~size_t{0};  // marks "the family's size above its limit"

struct CopyCase {
    const char *name;
    const char *init;  // destination contents before the call
    size_t destMax;
    bool nullDest;
    const char *src;   // nullptr: null source
    // In these tests 22 (null destination) and 34 (size zero or above the limit) leave the
    // destination alone, while 150 (null source or unterminated destination), 162 (no room) and
    // 182 (overlap) go with an emptied one.
    int expected;
    const char *after; // destination string afterwards
};

// The size must cover the terminator: "abc" fits in 4 but fails in 3, and 15 characters exactly
// fill 16. The rows that expect 22 or 34 list all 16 preset characters, "xxxx" and twelve 'Z', to
// show that nothing was written.
const CopyCase kCopyCases[] = {
    {"fits", "xxxx", 4, false, "abc", 0, "abc"},
    {"exactNoRoom", "xxxx", 3, false, "abc", 162, ""},
    {"empty", "xxxx", 1, false, "", 0, ""},
    {"long31", "", 16, false, "0123456789abcde", 0, "0123456789abcde"},
    {"size0", "xxxx", 0, false, "abc", 34, "xxxxZZZZZZZZZZZZ"},
    {"sizeAbove", "xxxx", kAbove, false, "abc", 34, "xxxxZZZZZZZZZZZZ"},
    {"nullSrc", "xxxx", 8, false, nullptr, 150, ""},
    {"nullDest", "xxxx", 8, true, "abc", 22, "xxxxZZZZZZZZZZZZ"},
};

template <typename CharT>
void RunCopyTable()
{
    using F = Fns<CharT>;
    for (const CopyCase &c : kCopyCases) {
        SCOPED_TRACE(c.name);
        Buffer<CharT> b(c.init);
        // Conv can't take a null pointer, so a null source becomes "" here and is turned back into
        // nullptr at the call.
        auto src = F::Conv(c.src ? c.src : "");
        size_t size = c.destMax == kAbove ? F::kAboveLimit : c.destMax;
        CharT *dest = c.nullDest ? nullptr : b.data;
        EXPECT_EQ(F::Cpy(dest, size, c.src ? src.c_str() : nullptr), c.expected);
        // A 16-character expectation means an untouched buffer without a NUL. Str() would run past
        // the array there, so exactly 16 elements are compared.
        if (std::string(c.after).size() == 16) {
            EXPECT_EQ(std::basic_string<CharT>(b.data, 16), F::Conv(c.after));
        } else {
            EXPECT_EQ(b.Str(), F::Conv(c.after));
        }
        EXPECT_TRUE(b.GuardOk());
    }
}

TEST(BoundedString, CopyTable)
{
    RunCopyTable<char>();
    RunCopyTable<wchar_t>();
}

template <typename CharT>
void RunCopySpecials()
{
    using F = Fns<CharT>;
    // equal pointers
    Buffer<CharT> b("abc");
    // Buffer pads with 'Z', so the terminator must be placed by hand before the buffer can act as
    // a source.
    b.data[3] = 0;
    EXPECT_EQ(F::Cpy(b.data, 8, b.data), 0);
    EXPECT_EQ(b.Str(), F::Conv("abc"));
    // Copying a string onto itself still checks the size: three characters need four elements, so
    // the string is emptied.
    EXPECT_EQ(F::Cpy(b.data, 3, b.data), 162);
    EXPECT_EQ(b.Str(), F::Conv(""));
    // overlapping ranges
    Buffer<CharT> o("abcdef");
    o.data[6] = 0;
    // The source takes elements 0 to 6 and the copy would take 2 to 8. Only the first destination
    // element is cleared, so the source still begins with 'a'.
    EXPECT_EQ(F::Cpy(o.data + 2, 10, o.data), 182);
    EXPECT_EQ(o.data[2], 0);
    EXPECT_EQ(o.data[0], static_cast<CharT>('a'));
    Buffer<CharT> p("abcdef");
    p.data[6] = 0;
    // The opposite direction: elements 2 to 6 would move to 0 to 4. Moving towards lower addresses
    // is refused just the same.
    EXPECT_EQ(F::Cpy(p.data, 10, p.data + 2), 182);
    EXPECT_EQ(p.Str(), F::Conv(""));
}

TEST(BoundedString, CopyEqualPointersAndOverlap)
{
    RunCopySpecials<char>();
    RunCopySpecials<wchar_t>();
}

TEST(BoundedString, CopyAllShortLengthsAndAlignments)
{
    alignas(8) char src[48];
    // Lengths 0 to 39 at an aligned and an odd offset, each with the exact size n + 1. The highest
    // index checked is 1 + 39 + 1 = 41, inside the 48 bytes.
    for (size_t off = 0; off < 2; ++off) {
        for (size_t n = 0; n < 40; ++n) {
            std::memset(src, 0, sizeof(src));
            for (size_t i = 0; i < n; ++i) {
                src[off + i] = static_cast<char>('a' + i % 26);
            }
            alignas(8) char dst[48];
            std::memset(dst, 0x77, sizeof(dst));
            ASSERT_EQ(strcpy_s(dst + off, n + 1, src + off), 0);
            ASSERT_EQ(std::strcmp(dst + off, src + off), 0);
            // The byte after the terminator must keep its fill value, which catches copies that
            // write in larger blocks than the string needs.
            ASSERT_EQ(dst[off + n + 1], 0x77);
        }
    }
}

TEST(BoundedString, CopyError)
{
    char buf[8] = "abc";
    // strcpy_error reports what is wrong with the arguments and empties the destination on some
    // errors, but with valid arguments it returns 0 and copies nothing.
    EXPECT_EQ(strcpy_error(buf, 8, "xyz"), 0);
    EXPECT_STREQ(buf, "abc");  // nothing copied
    EXPECT_EQ(strcpy_error(buf, 3, "xyz"), 162);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(strcpy_error(buf, 0, "xyz"), 34);
    EXPECT_EQ(strcpy_error(nullptr, 8, "xyz"), 22);
    // The 162 case emptied buf, so it is refilled to make the next reset visible.
    std::strcpy(buf, "abc");
    EXPECT_EQ(strcpy_error(buf, 8, nullptr), 150);
    EXPECT_STREQ(buf, "");
}

struct NCopyCase {
    const char *name;
    size_t destMax;
    bool nullDest;
    const char *src;
    size_t count;  // kAbove: above the family's limit
    int expected;
    const char *after;
};

// Room is judged by the smaller of count and source length, plus the terminator. With count 100
// the six letters need 7 elements, so size 8 works and 6 fails; with size 4, count 3 gives "abc"
// and count 4 fails. A count above the limit fails even though "abc" would fit.
const NCopyCase kNCopyCases[] = {
    {"count0", 8, false, "abcdef", 0, 0, ""},
    {"count2", 8, false, "abcdef", 2, 0, "ab"},
    {"countAtSize", 8, false, "abcdef", 8, 0, "abcdef"},
    {"countAboveSizeFits", 8, false, "abcdef", 100, 0, "abcdef"},
    {"countAboveSizeNoRoom", 6, false, "abcdef", 100, 162, ""},
    {"countBelowSizeCuts", 4, false, "abcdef", 3, 0, "abc"},
    {"countAtSizeNoRoom", 4, false, "abcdef", 4, 162, ""},
    {"countAboveLimit", 8, false, "abc", kAbove, 162, ""},
    {"size0", 0, false, "abc", 2, 34, "keep"},
    {"nullDest", 8, true, "abc", 2, 22, "keep"},
    {"nullSrc", 8, false, nullptr, 2, 150, ""},
};

template <typename CharT>
void RunNCopyTable()
{
    using F = Fns<CharT>;
    for (const NCopyCase &c : kNCopyCases) {
        SCOPED_TRACE(c.name);
        Buffer<CharT> b("keep");
        // Terminated so that Str() can read "keep" back when the call must not write.
        b.data[4] = 0;
        auto src = F::Conv(c.src ? c.src : "");
        size_t count = c.count == kAbove ? F::kAboveLimit : c.count;
        EXPECT_EQ(F::NCpy(c.nullDest ? nullptr : b.data, c.destMax, c.src ? src.c_str() : nullptr, count),
                  c.expected);
        EXPECT_EQ(b.Str(), F::Conv(c.after));
        EXPECT_TRUE(b.GuardOk());
    }
}

TEST(BoundedString, NCopyTable)
{
    RunNCopyTable<char>();
    RunNCopyTable<wchar_t>();
}

TEST(BoundedString, NCopyEqualPointers)
{
    char n[8] = "abcdef";
    // The families differ here, so this can't be a shared row: the narrow call cuts the string to
    // two characters, the wide one leaves it whole.
    EXPECT_EQ(strncpy_s(n, 8, n, 2), 0);
    EXPECT_STREQ(n, "ab");
    wchar_t w[8] = L"abcdef";
    EXPECT_EQ(wcsncpy_s(w, 8, w, 2), 0);
    EXPECT_EQ(std::wstring(w), L"abcdef");
    char o[12] = "abcdef";
    EXPECT_EQ(strncpy_s(o + 1, 8, o, 4), 182);
    EXPECT_EQ(o[1], '\0');
}

TEST(BoundedString, NCopyError)
{
    char buf[8] = "abc";
    EXPECT_EQ(strncpy_error(buf, 8, "xyz", 2), 0);
    EXPECT_STREQ(buf, "abc");
    // Three characters and a terminator don't fit in 3, so buf is emptied. The same size with
    // count 2 passes further down.
    EXPECT_EQ(strncpy_error(buf, 3, "xyzw", 3), 162);
    EXPECT_STREQ(buf, "");
    std::strcpy(buf, "abc");
    EXPECT_EQ(strncpy_error(buf, 3, "xyzw", 2), 0);
    // A count of zero returns 0 yet still empties the destination, unlike the other successful
    // calls here.
    EXPECT_EQ(strncpy_error(buf, 8, "xyz", 0), 0);
    EXPECT_STREQ(buf, "");
    std::strcpy(buf, "abc");
    // An excessive count gives 162 and empties buf, whereas the same value as the size gives 34.
    EXPECT_EQ(strncpy_error(buf, 8, "xyz", 0x80000000UL), 162);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(strncpy_error(buf, 0x80000000UL, "xyz", 1), 34);
    EXPECT_EQ(strncpy_error(nullptr, 8, "xyz", 1), 22);
    std::strcpy(buf, "abc");
    EXPECT_EQ(strncpy_error(buf, 8, nullptr, 1), 150);
    EXPECT_STREQ(buf, "");
}

struct CatCase {
    const char *name;
    const char *init;  // terminated destination contents; nullptr: no terminator within 16
    size_t destMax;
    const char *src;
    // Selects the counted function; when false, count is ignored.
    bool bounded;
    size_t count;
    int expected;
    const char *after;
};

// The size covers old text, appended text and terminator: 3 + 3 + 1 = 7 fits and 6 does not. In
// the counted rows only the characters taken matter, so two of "defgh" need 6 in all and fail in
// 5.
const CatCase kCatCases[] = {
    {"fits", "abc", 7, "def", false, 0, 0, "abcdef"},
    {"noRoomForTerminator", "abc", 6, "def", false, 0, 162, ""},
    {"ontoEmpty", "", 4, "xyz", false, 0, 0, "xyz"},
    {"unterminated", nullptr, 16, "xyz", false, 0, 150, ""},
    {"nullSrc", "abc", 8, nullptr, false, 0, 150, ""},
    {"size0", "abc", 0, "x", false, 0, 34, "abc"},
    {"sizeAbove", "abc", kAbove, "x", false, 0, 34, "abc"},
    {"nFits", "abc", 8, "defgh", true, 2, 0, "abcde"},
    {"nNoRoom", "abc", 5, "defgh", true, 2, 162, ""},
    {"nCount0", "abc", 5, "defgh", true, 0, 0, "abc"},
    {"nAboveLimit", "abc", 8, "d", true, kAbove, 162, ""},
    {"nUnterminated", nullptr, 16, "xyz", true, 3, 150, ""},
};

template <typename CharT>
void RunCatTable()
{
    using F = Fns<CharT>;
    for (const CatCase &c : kCatCases) {
        SCOPED_TRACE(c.name);
        // A null init leaves sixteen 'Z' with no terminator, so the function finds no end of
        // string within destMax.
        Buffer<CharT> b(c.init ? c.init : "");
        if (c.init) {
            b.data[std::strlen(c.init)] = 0;
        }
        auto src = F::Conv(c.src ? c.src : "");
        size_t size = c.destMax == kAbove ? F::kAboveLimit : c.destMax;
        size_t count = c.count == kAbove ? F::kAboveLimit : c.count;
        const CharT *s = c.src ? src.c_str() : nullptr;
        int rc = c.bounded ? F::NCat(b.data, size, s, count) : F::Cat(b.data, size, s);
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(b.Str(), F::Conv(c.after));
        EXPECT_TRUE(b.GuardOk());
    }
    Buffer<CharT> n("");
    EXPECT_EQ(F::Cat(nullptr, 8, n.data), 22);
    EXPECT_EQ(F::NCat(nullptr, 8, n.data, 1), 22);
}

TEST(BoundedString, CatTable)
{
    RunCatTable<char>();
    RunCatTable<wchar_t>();
}

TEST(BoundedString, CatOverlapAndSelf)
{
    char buf[16] = "abc";
    // Unlike a copy, appending a string to itself fails, since the first character written would
    // replace the terminator being looked for.
    EXPECT_EQ(strcat_s(buf, 16, buf), 162);  // equal pointers
    EXPECT_STREQ(buf, "");
    std::strcpy(buf, "abc");
    std::strcpy(buf + 4, "de");
    // "abc" ends at index 3, so "de" and its terminator would land on 3 to 5 while the source sits
    // at 4 to 6.
    EXPECT_EQ(strcat_s(buf, 16, buf + 4), 182);  // appended text would run into the source
    EXPECT_STREQ(buf, "");
    std::strcpy(buf, "ab");
    std::strcpy(buf + 8, "xyz");
    EXPECT_EQ(strcat_s(buf, 8, buf + 8), 0);  // source just past the destination is fine
    EXPECT_STREQ(buf, "abxyz");
    // an unterminated destination right before its source
    std::memcpy(buf, "wxyzab", 7);
    // The search for the destination's end must stop after 4 elements. Going on would find the
    // source's terminator and treat both strings as one.
    EXPECT_EQ(strcat_s(buf, 4, buf + 4), 150);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_STREQ(buf + 4, "ab");
    wchar_t wbuf[8] = {L'w', L'x', L'y', L'z', L'a', L'b', 0, 0};
    EXPECT_EQ(wcscat_s(wbuf, 4, wbuf + 4), 150);
    EXPECT_EQ(wbuf[0], 0);
    std::strcpy(buf, "ab");
    EXPECT_EQ(strncat_s(buf + 1, 8, buf, 2), 182);  // source before the destination, reaching it
    EXPECT_EQ(buf[1], '\0');
}

template <typename CharT>
void RunTokenize()
{
    using F = Fns<CharT>;
    auto text = F::Conv(",a,,b");
    // Tokenizing writes terminators into its text, so it needs a modifiable copy.
    std::basic_string<CharT> work = text;
    auto delim = F::Conv(",");
    CharT *ctx = nullptr;
    CharT *t = F::Tok(&work[0], delim.c_str(), &ctx);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::basic_string<CharT>(t), F::Conv("a"));
    // A null text continues from ctx. Leading delimiters are skipped and the double comma counts
    // as one separator, so "b" follows "a" with no empty token between.
    t = F::Tok(nullptr, delim.c_str(), &ctx);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::basic_string<CharT>(t), F::Conv("b"));
    EXPECT_EQ(*ctx, 0);
    EXPECT_EQ(F::Tok(nullptr, delim.c_str(), &ctx), nullptr);
    EXPECT_EQ(F::Tok(nullptr, delim.c_str(), &ctx), nullptr);

    // only delimiters: context moves to the end
    std::basic_string<CharT> seps = F::Conv(",,,");
    EXPECT_EQ(F::Tok(&seps[0], delim.c_str(), &ctx), nullptr);
    // Parking ctx on the terminator lets a later call with null text find the end again.
    EXPECT_EQ(ctx, &seps[0] + 3);
    // null arguments
    EXPECT_EQ(F::Tok(&seps[0], nullptr, &ctx), nullptr);
    EXPECT_EQ(F::Tok(&seps[0], delim.c_str(), nullptr), nullptr);
    ctx = nullptr;
    EXPECT_EQ(F::Tok(nullptr, delim.c_str(), &ctx), nullptr);
}

TEST(BoundedString, Tokenize)
{
    RunTokenize<char>();
    RunTokenize<wchar_t>();
    // high bytes compare as unsigned
    char text[] = "a\xff" "b";
    char *ctx = nullptr;
    char *t = strtok_s(text, "\xff", &ctx);
    EXPECT_STREQ(t, "a");
    EXPECT_STREQ(strtok_s(nullptr, "\xff", &ctx), "b");
}

// Runs gets_s with standard input redirected from a pipe holding `input`.
std::string GetsFrom(const std::string &input, size_t size, bool *isNull)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // Nothing reads the pipe until later, so input must fit its capacity or this write would
    // block.
    EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // With the write end closed, the reader sees end of file after the input instead of waiting.
    close(fds[1]);
    std::fflush(stdin);
    int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    // An end-of-file mark left by an earlier read could make stdio refuse to read the new pipe.
    std::clearerr(stdin);
    char buf[32];
    std::memset(buf, 'Q', sizeof(buf));
    char *r = gets_s(buf, size);
    // drop what stdio buffered from the pipe before restoring the real stdin
    int c;
    // gets_s takes one line at most, so "next\n" or the rest of a cut line may still be buffered
    // and would leak into the next call.
    while ((c = std::fgetc(stdin)) != EOF) {
    }
    std::clearerr(stdin);
    dup2(saved, 0);
    close(saved);
    *isNull = (r == nullptr);
    return r ? std::string(buf) : std::string();
}

TEST(BoundedString, GetsLine)
{
    bool isNull = false;
    // Both the '\r' and the '\n' are dropped, and the second line is not returned.
    EXPECT_EQ(GetsFrom("hello\r\nnext\n", 32, &isNull), "hello");
    EXPECT_FALSE(isNull);
    // Size 5 leaves room for four characters and the terminator.
    EXPECT_EQ(GetsFrom("abcdefgh\n", 5, &isNull), "abcd");
    EXPECT_EQ(GetsFrom("tail", 32, &isNull), "tail");
    // End of file before any character gives null, while "tail" without a newline still counts as
    // a line.
    GetsFrom("", 32, &isNull);
    EXPECT_TRUE(isNull);
    char buf[4];
    EXPECT_EQ(gets_s(nullptr, 4), nullptr);
    EXPECT_EQ(gets_s(buf, 0), nullptr);
    EXPECT_EQ(gets_s(buf, 0x80000000UL), nullptr);
}

}  // namespace
