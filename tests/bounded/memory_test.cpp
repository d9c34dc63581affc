// Memory functions: result codes, destination contents after each failure,
// and the version query.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "quilex/bounded/securec.h"

namespace {

using MemcpyFn = int (*)(void *, size_t, const void *, size_t);
using MemsetFn = int (*)(void *, size_t, int, size_t);

// Placed right after the bytes a call may write. It differs from the letters, digits and zero fill
// used here, so a write one byte too far changes it.
constexpr unsigned char kGuard = 0xA5;

struct CopyCase {
    const char *name;
    // The size told to the function, not the real one, which stays 10 bytes. The 0x80000000 row
    // works because the call must refuse that size before it writes.
    size_t destMax;
    bool nullDest;
    bool nullSrc;
    size_t count;
    int expected;
    const char *expectedDest;  // first 10 bytes; "z" = all zero, "u" = untouched
};

// Destination: 10 bytes "abcdefghij" followed by a guard byte. Source: "0123456789AB".
const CopyCase kCopyCases[] = {
    {"copy4", 10, false, false, 4, 0, "0123efghij"},
    {"copyFull", 10, false, false, 10, 0, "0123456789"},
    {"count0", 10, false, false, 0, 0, "u"},
    {"count0Size0", 0, false, false, 0, 34, "u"},
    {"size0", 0, false, false, 4, 34, "u"},
    {"sizeAboveLimit", 0x80000000UL, false, false, 4, 34, "u"},
    {"nullDest", 10, true, false, 4, 22, "u"},
    {"nullDestSize0", 0, true, false, 4, 34, "u"},
    {"nullSrc", 10, false, true, 4, 150, "z"},
    {"countAboveSize", 10, false, false, 11, 162, "z"},
    {"nullSrcBeforeCount", 10, false, true, 11, 150, "z"},
};

// checksLimit: false for the variant that skips the size limit on success
// (its above-limit row is covered by MemcpyOptTcSkipsLimitOnSuccess).
void RunCopyTable(MemcpyFn fn, bool checksLimit)
{
    // The rows also pin the order of the checks. Size comes first, so a null destination with size
    // 0 gives 34, not 22. A null source comes before the count, so count 11 with a null source
    // gives 150, not 162.
    for (const CopyCase &c : kCopyCases) {
        SCOPED_TRACE(c.name);
        if (!checksLimit && c.destMax > 0x7FFFFFFFUL) {
            continue;
        }
        // Rebuilt for each row, because rows that end in 150 or 162 leave the buffer zeroed.
        unsigned char buf[11];
        std::memcpy(buf, "abcdefghij", 10);
        buf[10] = kGuard;
        const char src[] = "0123456789AB";
        int rc = fn(c.nullDest ? nullptr : buf, c.destMax, c.nullSrc ? nullptr : src, c.count);
        EXPECT_EQ(rc, c.expected);
        // The explicit length keeps zero bytes in the string; building it from the pointer alone
        // would stop at the first cleared byte.
        std::string got(reinterpret_cast<char *>(buf), 10);
        if (std::string(c.expectedDest) == "u") {
            EXPECT_EQ(got, "abcdefghij");
        } else if (std::string(c.expectedDest) == "z") {
            EXPECT_EQ(got, std::string(10, '\0'));
        } else {
            EXPECT_EQ(got, c.expectedDest);
        }
        EXPECT_EQ(buf[10], kGuard);
    }
}

TEST(BoundedMemory, MemcpyTable)
{
    RunCopyTable(memcpy_s, true);
    RunCopyTable(memcpy_sOptAsm, true);
    RunCopyTable(memcpy_sOptTc, false);
}

TEST(BoundedMemory, MemcpyOverlapAndSelf)
{
    for (MemcpyFn fn : {memcpy_s, memcpy_sOptAsm, memcpy_sOptTc}) {
        unsigned char buf[17];
        std::memcpy(buf, "abcdefghijklmnop", 16);
        buf[16] = kGuard;
        EXPECT_EQ(fn(buf, 16, buf, 8), 0);  // same pointer: nothing copied
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 16), "abcdefghijklmnop");
        // source before destination, overlapping
        EXPECT_EQ(fn(buf + 4, 12, buf, 8), 182);
        // Bytes 4 to 7 belong to both ranges, so the call is refused. It then zeroes the full 12
        // bytes given as the size, not just the 8 to be copied, and leaves "abcd" in front alone.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 16), std::string("abcd") + std::string(12, '\0'));
        EXPECT_EQ(buf[16], kGuard);
        // destination before source, overlapping
        std::memcpy(buf, "abcdefghijklmnop", 16);
        EXPECT_EQ(fn(buf, 6, buf + 3, 5), 182);
        // Clearing follows the size of 6, not the count of 5, and so also wipes the start of the
        // source at offset 3.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 16), std::string(6, '\0') + "ghijklmnop");
        // adjacent ranges are disjoint
        std::memcpy(buf, "abcdefghijklmnop", 16);
        EXPECT_EQ(fn(buf, 8, buf + 8, 8), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 16), "ijklmnopijklmnop");
    }
}

TEST(BoundedMemory, MemcpyOptTcSkipsLimitOnSuccess)
{
    unsigned char buf[9] = {};
    buf[8] = kGuard;
    // The stated size is far larger than the 8 real bytes, so the call may touch no more than the
    // count.
    EXPECT_EQ(memcpy_sOptTc(buf, 0x80000000UL, "12345678", 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 8), "12345678");
    EXPECT_EQ(buf[8], kGuard);
    // The letters differ from the digits already stored, so the comparison below would reveal a
    // copy made by either refused call.
    EXPECT_EQ(memcpy_s(buf, 0x80000000UL, "abcdefgh", 8), 34);
    EXPECT_EQ(memcpy_sOptAsm(buf, 0x80000000UL, "abcdefgh", 8), 34);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 8), "12345678");
    // a failed call still takes the full failure path
    EXPECT_EQ(memcpy_sOptTc(buf, 0x80000000UL, nullptr, 8), 34);
}

TEST(BoundedMemory, SmallCopiesAllCountsAndAlignments)
{
    alignas(8) unsigned char src[80];
    for (int i = 0; i < 80; ++i) {
        // Stepping by 7 modulo 256 gives 80 different byte values, so a byte copied from or to the
        // wrong position cannot match by chance.
        src[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    for (MemcpyFn fn : {memcpy_s, memcpy_sOptAsm, memcpy_sOptTc}) {
        for (size_t off = 0; off < 2; ++off) {
            for (size_t n = 1; n <= 70; ++n) {
                alignas(8) unsigned char dst[80];
                std::memset(dst, 0xEE, sizeof(dst));
                // The size equals the count, so each copy is an exact fit. Offsets 0 and 1 shift
                // both pointers together, covering an aligned and an unaligned start; the largest
                // index checked below is 1 + 70, inside the 80 bytes.
                ASSERT_EQ(fn(dst + off, n, src + off, n), 0);
                ASSERT_EQ(std::memcmp(dst + off, src + off, n), 0) << n;
                ASSERT_EQ(dst[off + n], 0xEE) << n;
            }
        }
    }
}

TEST(BoundedMemory, MemmoveTable)
{
    unsigned char buf[17];
    std::memcpy(buf, "abcdefghijklmnop", 16);
    buf[16] = kGuard;
    EXPECT_EQ(memmove_s(buf + 2, 14, buf, 8), 0);
    // A plain forward byte copy would read bytes it had just overwritten and repeat "ab"; the
    // expected text keeps the original "abcdefgh" whole at offset 2.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 16), "ababcdefghklmnop");
    EXPECT_EQ(memmove_s(buf, 16, buf + 2, 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 16), "abcdefghghklmnop");
    EXPECT_EQ(memmove_s(buf, 16, buf, 16), 0);
    EXPECT_EQ(memmove_s(buf, 16, "x", 0), 0);
    EXPECT_EQ(memmove_s(buf, 0, "x", 1), 34);
    EXPECT_EQ(memmove_s(buf, 0x80000000UL, "x", 1), 34);
    EXPECT_EQ(memmove_s(nullptr, 16, "x", 1), 22);
    // Same text as after the move to the front, which shows that the self-move, the zero count and
    // the refused calls in between changed nothing.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 16), "abcdefghghklmnop");
    EXPECT_EQ(memmove_s(buf, 16, nullptr, 1), 150);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 16), std::string(16, '\0'));
    std::memcpy(buf, "abcdefghijklmnop", 16);
    EXPECT_EQ(memmove_s(buf, 10, "0123456789AB", 11), 162);
    // Count 11 exceeds size 10, so 10 bytes are zeroed and the last 6 keep their text.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 16), std::string(10, '\0') + "klmnop");
    EXPECT_EQ(buf[16], kGuard);
}

// Unlike the copy table, size 0 with count 0 succeeds here, and a count above the size still
// fills: size 8 with count 9 returns 162 but leaves eight 'x', not zeros.
struct SetCase {
    const char *name;
    size_t destMax;
    bool nullDest;
    size_t count;
    int expected;
    const char *expectedDest;  // 10 bytes
};

// Destination: "abcdefghij" + guard; fill value 'x'.
const SetCase kSetCases[] = {
    {"fill3", 10, false, 3, 0, "xxxdefghij"},
    {"fillAll", 10, false, 10, 0, "xxxxxxxxxx"},
    {"count0", 10, false, 0, 0, "abcdefghij"},
    {"size0count0", 0, false, 0, 0, "abcdefghij"},
    {"size0count1", 0, false, 1, 34, "abcdefghij"},
    {"sizeAboveLimit", 0x80000000UL, false, 1, 34, "abcdefghij"},
    {"nullDest", 10, true, 1, 22, "abcdefghij"},
    {"countAboveSize", 8, false, 9, 162, "xxxxxxxxij"},
};

TEST(BoundedMemory, MemsetTable)
{
    for (MemsetFn fn : {memset_s, memset_sOptAsm, memset_sOptTc}) {
        for (const SetCase &c : kSetCases) {
            SCOPED_TRACE(c.name);
            if (fn == memset_sOptTc && c.destMax > 0x7FFFFFFFUL) {
                continue;  // covered below
            }
            unsigned char buf[11];
            std::memcpy(buf, "abcdefghij", 10);
            buf[10] = kGuard;
            // Only the low byte of the value may count: 'x' + 0x100 is 0x178, which must fill with
            // 0x78, again 'x'.
            EXPECT_EQ(fn(c.nullDest ? nullptr : buf, c.destMax, 'x' + 0x100, c.count), c.expected);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 10), c.expectedDest);
            EXPECT_EQ(buf[10], kGuard);
        }
    }
    unsigned char buf[8] = {};
    EXPECT_EQ(memset_sOptTc(buf, 0x80000000UL, 1, 8), 0);
    EXPECT_EQ(buf[7], 1);
    EXPECT_EQ(memset_s(buf, 0x80000000UL, 2, 8), 34);
    EXPECT_EQ(memset_sOptAsm(buf, 0x80000000UL, 2, 8), 34);
    // Still 1 from the earlier fill, so the two refused calls wrote none of their 2s.
    EXPECT_EQ(buf[7], 1);
}

TEST(BoundedMemory, SmallFillsAllValuesAndAlignments)
{
    for (MemsetFn fn : {memset_s, memset_sOptAsm, memset_sOptTc}) {
        // 255 and -1 must both fill with 0xFF, since the value is cut to one byte. None of the
        // fills equals the 0x11 preset, so the byte after the range stays a valid guard.
        for (int value : {0, 255, 0x5A, -1}) {
            for (size_t off = 0; off < 2; ++off) {
                for (size_t n = 1; n <= 40; ++n) {
                    alignas(8) unsigned char dst[48];
                    std::memset(dst, 0x11, sizeof(dst));
                    ASSERT_EQ(fn(dst + off, n, value, n), 0);
                    for (size_t i = 0; i < n; ++i) {
                        ASSERT_EQ(dst[off + i], static_cast<unsigned char>(value)) << n;
                    }
                    ASSERT_EQ(dst[off + n], 0x11);
                }
            }
        }
    }
}

TEST(BoundedMemory, WideCopies)
{
    using WFn = int (*)(wchar_t *, size_t, const wchar_t *, size_t);
    for (WFn fn : {wmemcpy_s, wmemmove_s}) {
        // The fifth element is the guard; the calls are told of 4.
        wchar_t buf[5] = {L'a', L'b', L'c', L'd', 0x7777};
        EXPECT_EQ(fn(buf, 4, L"WXYZ", 2), 0);
        EXPECT_EQ(std::wstring(buf, 4), L"WXcd");
        EXPECT_EQ(fn(buf, 0, L"WXYZ", 2), 34);
        // Sizes count wide characters while the limit is in bytes: 0x20000000 times 4 is
        // 0x80000000, just above 0x7FFFFFFF.
        EXPECT_EQ(fn(buf, 0x20000000UL, L"WXYZ", 2), 34);
        // With a null destination the count still matters: 5 against size 4 gives 34, while 2
        // gives 22 on the next line. A real destination with the same 5 gives 162.
        EXPECT_EQ(fn(nullptr, 4, L"WXYZ", 5), 34);
        EXPECT_EQ(fn(nullptr, 4, L"WXYZ", 2), 22);
        EXPECT_EQ(std::wstring(buf, 4), L"WXcd");
        EXPECT_EQ(fn(buf, 4, L"WXYZV", 5), 162);
        EXPECT_EQ(std::wstring(buf, 4), std::wstring(4, L'\0'));
        EXPECT_EQ(buf[4], 0x7777);
        EXPECT_EQ(fn(buf, 4, nullptr, 2), 150);
    }
    wchar_t buf[6] = {L'a', L'b', L'c', L'd', L'e', L'f'};
    // Source elements 0 to 2 and destination elements 1 to 3 overlap, so the copy is refused and
    // all 5 destination elements are zeroed. The move below accepts the same ranges.
    EXPECT_EQ(wmemcpy_s(buf + 1, 5, buf, 3), 182);
    EXPECT_EQ(std::wstring(buf, 6), std::wstring(L"a") + std::wstring(5, L'\0'));
    wchar_t mv[6] = {L'a', L'b', L'c', L'd', L'e', L'f'};
    EXPECT_EQ(wmemmove_s(mv + 1, 5, mv, 3), 0);
    EXPECT_EQ(std::wstring(mv, 6), L"aabcef");
}

TEST(BoundedMemory, VersionQuery)
{
    const char *banner = GetZvOstrumVersion(nullptr);
    ASSERT_NE(banner, nullptr);
    EXPECT_STREQ(banner, "Ostrum Library V5.11 (bounds-checked memory, string and formatted I/O)");
    unsigned short version = 0;
    // Comparing two char pointers here compares addresses, so both calls must return the same
    // string, not just equal text.
    EXPECT_EQ(GetZvOstrumVersion(&version), banner);
    // Major number 5 in the high byte and 11 in the low byte: 5 * 256 + 11 is 0x50B, matching
    // V5.11 in the banner.
    EXPECT_EQ(version, 0x50B);
}

}  // namespace

#include <thread>
#include <vector>

namespace {

// The functions keep no state: many threads format, scan and copy at once.
TEST(BoundedThreads, ConcurrentCalls)
{
    std::vector<std::thread> threads;
    // One slot per thread, so the counters need no lock; they are read after the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // The index is captured by value because the loop variable moves on while the thread runs.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                char buf[64];
                // Thread 3 at step 7 writes "30007:001.5:x". Since i stays below 10000, no two
                // threads produce the same number, and text leaking between them would be noticed.
                int n = sprintf_s(buf, sizeof(buf), "%d:%05.1f:%s", t * 10000 + i, 1.5, "x");
                int a = 0;
                double d = 0;
                char s[4];
                // A string field takes its buffer size as an extra unsigned argument after the
                // pointer; 4 leaves room for "x" and its terminator.
                int fields = sscanf_s(buf, "%d:%lf:%s", &a, &d, s, 4U);
                char copy[64];
                if (n < 0 || fields != 3 || a != t * 10000 + i || d != 1.5 ||
                    strcpy_s(copy, sizeof(copy), buf) != 0 || std::strcmp(copy, buf) != 0) {
                    ++failures[static_cast<size_t>(t)];
                }
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    for (int f : failures) {
        EXPECT_EQ(f, 0);
    }
}

}  // namespace
