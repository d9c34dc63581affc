/* Fuzz target of the formatted-output engine.
 *
 * The first byte picks the mode:
 * - even: differential. The rest of the input is read as a list of single
 *   conversions (flags, width, precision, size, letter and value, each
 *   between literal text) on which the engine and the C library's snprintf
 *   define the same output; every one is formatted by both, through the
 *   engine and one of the bounded wrappers, and the results must agree
 *   (text, count, and what a too small destination keeps).
 * - odd: any format text, narrow and wide, with at most eight '%' and
 *   arguments that are safe for every conversion: the call must end with a
 *   result of the engine's convention and a terminated destination. */
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "quilex/bounded/securec.h"

namespace {

constexpr size_t kRefSize = 4096;

[[noreturn]] void Fail(const char* what, const std::string& format, const std::string& expected, int expectedRet,
                       const char* got, int gotRet)
{
    std::fprintf(stderr, "format_fuzz: %s\n  format   \"%s\"\n  expected %d \"%s\"\n  got      %d \"%s\"\n", what,
                 format.c_str(), expectedRet, expected.c_str(), gotRet, got);
    std::abort();
}

int Engine(char* dest, size_t capacity, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = OstVsnprintfImpl(dest, capacity, format, ap);
    va_end(ap);
    return r;
}

int EngineW(wchar_t* dest, size_t capacity, const wchar_t* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = OstVswprintfImpl(dest, capacity, format, ap);
    va_end(ap);
    return r;
}

/* One conversion formatted by the C library and by the bounded functions. */
class Differential {
public:
    Differential(FuzzedDataProvider& in) : in_(in) {}

    template <typename... A>
    void Check(const std::string& format, A... args)
    {
        char ref[kRefSize];
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
        int refLen = std::snprintf(ref, sizeof(ref), format.c_str(), args...);
#pragma clang diagnostic pop
        if (refLen < 0 || static_cast<size_t>(refLen) >= sizeof(ref)) {
            return;  // outside what this target compares
        }
        const std::string expected(ref, static_cast<size_t>(refLen));
        const size_t capacity = in_.ConsumeIntegralInRange<size_t>(1, static_cast<size_t>(refLen) + 2);
        std::vector<char> dest(capacity + 1, '\x7f');
        const int wrapper = in_.ConsumeIntegralInRange<int>(0, 3);
        const bool fits = static_cast<size_t>(refLen) < capacity;
        int r = 0;
        switch (wrapper) {
            case 0:
                r = Engine(dest.data(), capacity, format.c_str(), args...);
                if (fits ? r != refLen : r != -2) {
                    Fail("engine result", format, expected, refLen, dest.data(), r);
                }
                if (std::memcmp(dest.data(), ref, fits ? refLen + 1 : capacity - 1) != 0 ||
                    (!fits && dest[capacity - 1] != '\0')) {
                    Fail("engine text", format, expected, refLen, dest.data(), r);
                }
                break;
            case 1:
                r = sprintf_s(dest.data(), capacity, format.c_str(), args...);
                if (fits ? (r != refLen || std::memcmp(dest.data(), ref, refLen + 1) != 0)
                         : (r != -1 || dest[0] != '\0')) {
                    Fail("sprintf_s", format, expected, refLen, dest.data(), r);
                }
                break;
            case 2:
                r = snprintf_truncated_s(dest.data(), capacity, format.c_str(), args...);
                if (fits ? (r != refLen || std::memcmp(dest.data(), ref, refLen + 1) != 0)
                         : (r != static_cast<int>(capacity) - 1 || std::memcmp(dest.data(), ref, capacity - 1) != 0 ||
                            dest[capacity - 1] != '\0')) {
                    Fail("snprintf_truncated_s", format, expected, refLen, dest.data(), r);
                }
                break;
            default: {
                /* A count limit below the size: the output is cut to it. */
                const size_t limit = capacity - 1;
                const size_t size = capacity + in_.ConsumeIntegralInRange<size_t>(0, 8);
                dest.assign(size + 1, '\x7f');
                r = snprintf_s(dest.data(), size, limit, format.c_str(), args...);
                const bool within = static_cast<size_t>(refLen) <= limit;
                if (within ? (r != refLen || std::memcmp(dest.data(), ref, refLen + 1) != 0)
                           : (r != -1 || std::memcmp(dest.data(), ref, limit) != 0 || dest[limit] != '\0')) {
                    Fail("snprintf_s", format, expected, refLen, dest.data(), r);
                }
                break;
            }
        }
        if (dest[dest.size() - 1] != '\x7f') {
            Fail("write past the destination", format, expected, refLen, "", r);
        }
    }

    /* One conversion with its optional star arguments. */
    template <typename T>
    void CheckStars(const std::string& format, int stars, int w, int p, T value)
    {
        switch (stars) {
            case 0: Check(format, value); break;
            case 1: Check(format, w, value); break;
            default: Check(format, w, p, value); break;
        }
    }

    void Run()
    {
        while (in_.remaining_bytes() > 0) {
            OneConversion();
        }
    }

private:
    std::string Literal()
    {
        std::string s;
        const size_t n = in_.ConsumeIntegralInRange<size_t>(0, 4);
        for (size_t i = 0; i < n; ++i) {
            char c = static_cast<char>(in_.ConsumeIntegralInRange<int>(1, 127));
            if (c == '%') {
                s += "%%";
            } else {
                s += c;
            }
        }
        return s;
    }

    void OneConversion()
    {
        static const char kLetters[] = "diuoxXcsfFeEgGp";
        const char letter = kLetters[in_.ConsumeIntegralInRange<size_t>(0, sizeof(kLetters) - 2)];
        const bool isInt = std::strchr("diuoxX", letter) != nullptr;
        const bool isFloat = std::strchr("fFeEgG", letter) != nullptr;

        std::string spec = "%";
        const size_t nFlags = in_.ConsumeIntegralInRange<size_t>(0, 3);
        for (size_t i = 0; i < nFlags; ++i) {
            static const char kFlags[] = "-+ #0";
            char f = kFlags[in_.ConsumeIntegralInRange<size_t>(0, 4)];
            /* The C library leaves these undefined or prints them its own way. */
            if ((letter == 'c' || letter == 's' || letter == 'p') && f != '-') {
                continue;
            }
            if (std::strchr("diu", letter) != nullptr && f == '#') {
                continue;
            }
            spec += f;
        }
        int stars = 0;
        int starWidth = 0;
        int starPrecision = 0;
        switch (in_.ConsumeIntegralInRange<int>(0, 2)) {
            case 1: spec += std::to_string(in_.ConsumeIntegralInRange<int>(1, 300)); break;
            case 2:
                spec += '*';
                starWidth = in_.ConsumeIntegralInRange<int>(-300, 300);
                stars = 1;
                break;
            default: break;
        }
        /* Integer precisions stay within the engine's 512 digits; p takes none. */
        if (letter != 'p') {
            const int maxPrecision = isInt ? 512 : 300;
            switch (in_.ConsumeIntegralInRange<int>(0, 3)) {
                case 1: spec += '.'; break;
                case 2: spec += '.' + std::to_string(in_.ConsumeIntegralInRange<int>(0, maxPrecision)); break;
                case 3:
                    spec += ".*";
                    starPrecision = in_.ConsumeIntegralInRange<int>(-5, maxPrecision);
                    if (stars == 0) {
                        starWidth = starPrecision;  // the only star argument
                    }
                    ++stars;
                    break;
                default: break;
            }
        }
        int size = 0;  // 0 none, 1 hh, 2 h, 3 l, 4 ll, 5 j, 6 z, 7 t, 8 L
        if (isInt) {
            size = in_.ConsumeIntegralInRange<int>(0, 7);
            static const char* const kSizes[] = {"", "hh", "h", "l", "ll", "j", "z", "t"};
            spec += kSizes[size];
        } else if (isFloat && in_.ConsumeBool()) {
            size = 8;
            spec += 'L';
        }
        spec += letter;
        const std::string format = Literal() + spec + Literal();

        if (isInt) {
            const uint64_t bits = in_.ConsumeIntegral<uint64_t>();
            if (size >= 3) {
                CheckStars(format, stars, starWidth, starPrecision, static_cast<long long>(bits));
            } else {
                CheckStars(format, stars, starWidth, starPrecision, static_cast<int>(bits));
            }
        } else if (isFloat) {
            uint64_t bits = in_.ConsumeIntegral<uint64_t>();
            double d;
            std::memcpy(&d, &bits, sizeof(d));
            if (size == 8) {
                CheckStars(format, stars, starWidth, starPrecision, static_cast<long double>(d));
            } else {
                CheckStars(format, stars, starWidth, starPrecision, d);
            }
        } else if (letter == 'c') {
            CheckStars(format, stars, starWidth, starPrecision, in_.ConsumeIntegralInRange<int>(1, 255));
        } else if (letter == 's') {
            std::string text = in_.ConsumeRandomLengthString(64);
            text = text.substr(0, std::strlen(text.c_str()));
            CheckStars(format, stars, starWidth, starPrecision, text.c_str());
        } else {
            const uintptr_t address = in_.ConsumeIntegral<uintptr_t>();
            CheckStars(format, stars, starWidth, starPrecision, reinterpret_cast<void*>(address));
        }
    }

    FuzzedDataProvider& in_;
};

/* A buffer that is a valid string both narrow ("a") and wide (L"ab"). */
const wchar_t kSafeText[] = {L'a', L'b', 0, 0};

/* Any format, with arguments safe for every reading of them: up to eight
 * conversions take at most two star integers and one value each. */
void Robustness(FuzzedDataProvider& in)
{
    const void* s = kSafeText;
    double d[8];
    for (double& v : d) {
        uint64_t bits = in.ConsumeIntegral<uint64_t>();
        std::memcpy(&v, &bits, sizeof(v));
    }
    const size_t capacity = in.ConsumeIntegralInRange<size_t>(1, 600);
    const bool wide = in.ConsumeBool();
    const std::string text = in.ConsumeRemainingBytesAsString();
    std::string format = text.substr(0, std::strlen(text.c_str()));
    size_t percents = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && ++percents > 8) {
            format.resize(i);
            break;
        }
    }
#define QX_SAFE_ARGS                                                                                          \
    d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, s, \
        s, s, s, s, s, s, s, s, s, s, s, s, s, s
    if (!wide) {
        std::vector<char> dest(capacity + 1, '\x7f');
        int r = Engine(dest.data(), capacity, format.c_str(), QX_SAFE_ARGS);
        const bool ok = (r >= 0 && static_cast<size_t>(r) < capacity && dest[r] == '\0') ||
                        (r == -2 && std::strlen(dest.data()) == capacity - 1) || (r == -1 && dest[0] == '\0');
        if (!ok || dest[capacity] != '\x7f') {
            Fail("narrow result", format, "", 0, dest.data(), r);
        }
        return;
    }
    std::wstring wformat;
    for (unsigned char c : format) {
        wformat += static_cast<wchar_t>(c);
    }
    std::vector<wchar_t> dest(capacity + 1, L'\x7f');
    int r = EngineW(dest.data(), capacity, wformat.c_str(), QX_SAFE_ARGS);
#undef QX_SAFE_ARGS
    const bool ok = (r >= 0 && static_cast<size_t>(r) < capacity && dest[r] == L'\0') ||
                    (r == -2 && std::wcslen(dest.data()) == capacity - 1) || (r == -1 && dest[0] == L'\0');
    if (!ok || dest[capacity] != L'\x7f') {
        Fail("wide result", format, "", 0, "", r);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    if (in.ConsumeIntegral<uint8_t>() % 2 == 0) {
        Differential(in).Run();
    } else {
        Robustness(in);
    }
    return 0;
}
