/* Fuzz target of the scan engine (narrow and wide, text and file input).
 *
 * The input describes a format of up to ten conversions (suppression, width,
 * size letters, conversion letter, the member list of a set) between
 * literal text, and the text to read. Every conversion that stores gets a
 * destination of its own on the heap, exactly as large as the conversion
 * may write (16, 8, 4, 2 or 1 bytes for numbers by their size letters; the given
 * number of characters for c, s and [), so a store outside it is caught by
 * AddressSanitizer; a null destination is passed now and then. The call must
 * return the engine's convention: -1, or a count of at most the number of
 * storing conversions. */
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "quilex/bounded/securec.h"

namespace {

constexpr size_t kMaxConversions = 10;
constexpr size_t kSlots = 24;

struct Built {
    std::string format;
    std::vector<uintptr_t> slots;
    std::vector<std::unique_ptr<unsigned char[]>> buffers;
    int storing = 0;
};

/* Bytes a number conversion stores, by its size letters. */
struct SizeState {
    int sizeClass = 0;  // -2 char, -1 short, 0 int, 1 long, 2 long long
    bool is64 = false;
    bool longDouble = false;  // L: e, f and g store a long double
    int dest = 0;             // 0 unset, 1 narrow, 2 wide
};

void AddSizeToken(FuzzedDataProvider& in, bool integerLetter, std::string& f, SizeState& s)
{
    switch (in.ConsumeIntegralInRange<int>(0, 12)) {
        case 0: f += 'h'; s.dest = 1; --s.sizeClass; break;
        case 1: f += 'l'; s.dest = 2; s.sizeClass = 1; s.is64 = true; break;
        case 2: f += "ll"; s.sizeClass = 2; s.is64 = true; break;
        case 3: f += 'L'; s.sizeClass = 2; s.is64 = true; s.longDouble = true; break;
        case 4: f += 'j'; s.sizeClass = 2; s.is64 = true; break;
        case 5: f += 'q'; s.sizeClass = 2; s.is64 = true; break;
        case 6: f += 't'; s.sizeClass = 2; s.is64 = true; break;
        case 7: f += 'z'; s.sizeClass = 2; s.is64 = true; break;
        case 8: f += 'w'; s.dest = 2; break;
        case 9: f += "I64"; s.is64 = true; break;
        case 10: f += "I32"; break;
        case 11:
            if (integerLetter) {
                f += 'I';
                s.is64 = true;
            }
            break;
        default: f += in.ConsumeBool() ? 'F' : 'N'; break;
    }
}

unsigned char* NewBuffer(Built& b, size_t bytes)
{
    b.buffers.emplace_back(new unsigned char[bytes > 0 ? bytes : 1]);
    std::memset(b.buffers.back().get(), 0x5a, bytes > 0 ? bytes : 1);
    return b.buffers.back().get();
}

/* `last`: the format ends after this conversion, so a set may stay open
 * (an open set takes the rest of the format as its members). */
void AddConversion(FuzzedDataProvider& in, Built& b, bool last)
{
    static const char kLetters[] = "diouxXDOUPpefgEGcsCS[n%kI";
    const char letter = kLetters[in.ConsumeIntegralInRange<size_t>(0, sizeof(kLetters) - 2)];
    const bool integerLetter = std::strchr("diouxX", letter) != nullptr;
    const bool numberLetter = std::strchr("diouxXDOUPpI", letter) != nullptr;
    const bool floatLetter = std::strchr("efgEG", letter) != nullptr;
    const bool stringLetter = std::strchr("csCS[", letter) != nullptr;

    std::string& f = b.format;
    f += '%';
    const bool suppress = in.ConsumeProbability<float>() < 0.2f;
    if (suppress) {
        f += '*';
    }
    long width = -1;
    if (in.ConsumeBool()) {
        width = in.ConsumeIntegralInRange<long>(0, in.ConsumeBool() ? 40 : 30000000);
        f += std::to_string(width);
    }
    SizeState s;
    const size_t nSizes = in.ConsumeIntegralInRange<size_t>(0, 2);
    for (size_t i = 0; i < nSizes; ++i) {
        AddSizeToken(in, integerLetter, f, s);
    }
    f += letter;
    if (letter == 'I') {
        f += ' ';  // so that what follows cannot extend the I to I64, I32 or Id
    }
    if (letter == '[') {
        std::string set = in.ConsumeRandomLengthString(8);
        for (char c : set) {
            if (c != '\0' && c != '%') {
                f += c;
            }
        }
        if (f.back() == '[' || (f.back() == '^' && f[f.size() - 2] == '[')) {
            f += 'a';  // a ']' right after '[' or "[^" would be a member, not the end
        }
        if (!last || in.ConsumeProbability<float>() < 0.9f) {
            f += ']';
        }
    }

    const bool stores = !suppress && (numberLetter || floatLetter || stringLetter || letter == 'n');
    if (!stores) {
        return;
    }
    if (letter != 'n') {
        ++b.storing;
    }
    if (in.ConsumeProbability<float>() < 0.05f) {
        b.slots.push_back(0);  // a null destination
        if (stringLetter) {
            b.slots.push_back(8);
        }
        return;
    }
    size_t bytes;
    if (stringLetter) {
        const bool wide = s.dest == 2 || (s.dest == 0 && (letter == 'C' || letter == 'S'));
        const unsigned units = in.ConsumeIntegralInRange<unsigned>(0, 24);
        bytes = units * (wide ? sizeof(wchar_t) : 1);
        b.slots.push_back(reinterpret_cast<uintptr_t>(NewBuffer(b, bytes)));
        b.slots.push_back(units);
        return;
    }
    if (letter == 'n') {
        bytes = s.sizeClass >= 1 ? 8 : s.sizeClass == 0 ? 4 : s.sizeClass == -1 ? 2 : 1;
    } else if (floatLetter) {
        bytes = s.longDouble ? sizeof(long double) : s.sizeClass >= 1 ? 8 : 4;
    } else if (s.is64 || letter == 'p' || letter == 'P' || letter == 'I') {
        bytes = 8;
    } else {
        bytes = s.sizeClass >= 1 ? 8 : s.sizeClass == 0 ? 4 : s.sizeClass == -1 ? 2 : 1;
    }
    b.slots.push_back(reinterpret_cast<uintptr_t>(NewBuffer(b, bytes)));
}

Built BuildFormat(FuzzedDataProvider& in)
{
    Built b;
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, kMaxConversions);
    for (size_t i = 0; i < n; ++i) {
        std::string literal = in.ConsumeRandomLengthString(4);
        for (char c : literal) {
            if (c != '\0' && c != '%') {
                b.format += c;
            }
        }
        AddConversion(in, b, i + 1 == n);
    }
    b.slots.resize(kSlots, 0);
    return b;
}

/* One wide character per byte; in the text (`escapes`), 0xFF and the byte
 * after it make one character beyond the 16-bit range. */
std::wstring Widen(const std::string& s, bool escapes)
{
    std::wstring w;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (escapes && c == 0xFF && i + 1 < s.size()) {
            w += static_cast<wchar_t>(0x10000 + static_cast<unsigned char>(s[++i]));
        } else {
            w += static_cast<wchar_t>(c);
        }
    }
    return w;
}

#define QX_SLOTS(a)                                                                                           \
    a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15], a[16], \
        a[17], a[18], a[19], a[20], a[21], a[22], a[23]

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int kind = in.ConsumeIntegralInRange<int>(0, 3);
    Built b = BuildFormat(in);
    const std::string raw = in.ConsumeRemainingBytesAsString();
    if (std::getenv("QX_FUZZ_LOG") != nullptr) {
        std::fprintf(stderr, "scan_fuzz: kind %d, format \"%s\", %d storing\n", kind, b.format.c_str(), b.storing);
    }
    const uintptr_t* a = b.slots.data();
    int r = 0;
    switch (kind) {
        case 0: {
            const std::string text = raw.substr(0, std::strlen(raw.c_str()));
            r = sscanf_s(text.c_str(), b.format.c_str(), QX_SLOTS(a));
            break;
        }
        case 1: {
            /* Any bytes, read from a stream through the chunk buffer. */
            std::string text = raw.empty() ? std::string(1, ' ') : raw;
            FILE* fp = fmemopen(&text[0], text.size(), "r");
            if (fp == nullptr) {
                return 0;
            }
            r = fscanf_s(fp, b.format.c_str(), QX_SLOTS(a));
            const long at = std::ftell(fp);
            std::fclose(fp);
            if (at < 0 || static_cast<size_t>(at) > text.size()) {
                std::fprintf(stderr, "scan_fuzz: file left at %ld of %zu\n", at, text.size());
                std::abort();
            }
            break;
        }
        default: {
            const std::wstring format = Widen(b.format, false);
            const std::wstring text = Widen(raw.substr(0, std::strlen(raw.c_str())), true);
            r = swscanf_s(text.c_str(), format.c_str(), QX_SLOTS(a));
            break;
        }
    }
    if (r < -1 || r > b.storing) {
        std::fprintf(stderr, "scan_fuzz: result %d with %d storing conversions, format \"%s\"\n", r, b.storing,
                     b.format.c_str());
        std::abort();
    }
    return 0;
}
