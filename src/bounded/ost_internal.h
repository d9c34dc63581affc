// Helpers shared by the bounds-checked functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

namespace ost {

constexpr size_t kStringMax = 0x7FFFFFFFUL;
constexpr size_t kWideStringMax = 0x1FFFFFFFUL;

template <typename CharT>
struct Limits;
template <>
struct Limits<char> {
    static constexpr size_t kMax = kStringMax;
};
template <>
struct Limits<wchar_t> {
    static constexpr size_t kMax = kWideStringMax;
};

inline uintptr_t Addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// True when [a, a + na) and [b, b + nb) share no byte. Equal starts are never
// disjoint, even for empty ranges.
inline bool Disjoint(const void *a, size_t na, const void *b, size_t nb)
{
    uintptr_t x = Addr(a);
    uintptr_t y = Addr(b);
    return (x < y && x + na <= y) || (y < x && y + nb <= x);
}

// Copy of a small block: 8-byte words when both ends are 8-byte aligned,
// bytes otherwise.
inline void SmallCopy(void *dest, const void *src, size_t count)
{
    auto *d = static_cast<unsigned char *>(dest);
    const auto *s = static_cast<const unsigned char *>(src);
    if (((Addr(d) | Addr(s)) & 7U) == 0) {
        while (count >= 8) {
            uint64_t w;
            __builtin_memcpy(&w, s, 8);
            __builtin_memcpy(d, &w, 8);
            d += 8;
            s += 8;
            count -= 8;
        }
    }
    while (count > 0) {
        *d++ = *s++;
        --count;
    }
}

// Fill of a small block: 8-byte stores when aligned, bytes otherwise.
inline void SmallFill(void *dest, int c, size_t count)
{
    auto *d = static_cast<unsigned char *>(dest);
    unsigned char b = static_cast<unsigned char>(c);
    if ((Addr(d) & 7U) == 0) {
        uint64_t w = (b == 0) ? 0ULL : (b == 0xFF) ? ~0ULL : 0x0101010101010101ULL * b;
        while (count >= 8) {
            __builtin_memcpy(d, &w, 8);
            d += 8;
            count -= 8;
        }
    }
    while (count > 0) {
        *d++ = b;
        --count;
    }
}

}  // namespace ost
