// Bounds-checked string copies, concatenations, tokenizer and line reader,
// shared by the narrow and wide families.
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "bounded/ost_internal.h"
#include "quilex/bounded/securec.h"

using ost::Disjoint;
using ost::Limits;

namespace {

// Copies, appends and splits strings and reads a line from standard input, within a destination
// size counted in characters. Templates over the character type do the work, and the extern "C"
// functions pick the instance. The copy templates try the good case first and hand the rest to a
// failure function, which repeats the checks in order to choose the return code; strcpy_error and
// strncpy_error enter that function directly. In copies and appends, a bad size or null
// destination writes nothing, while other errors empty the destination. StrTok keeps its place in
// the caller's context pointer.
template <typename CharT>
size_t LengthWithin(const CharT *s, size_t n)
{
    size_t len = 0;
    while (len < n && s[len] != 0) {
        ++len;
    }
    return len;
}

template <typename CharT>
inline bool SizeValid(size_t destMax)
{
    return destMax != 0 && destMax <= Limits<CharT>::kMax;
}

// The size is tested before the pointers, so a null dest with size 0 gives OST_ERANGE. Writing
// dest[0] in the later branches is allowed only because size and dest have passed by then.
template <typename CharT>
int CopyFailure(CharT *dest, size_t destMax, const CharT *src)
{
    if (!SizeValid<CharT>(destMax)) {
        return OST_ERANGE;
    }
    if (dest == nullptr) {
        return OST_EINVAL;
    }
    if (src == nullptr) {
        dest[0] = 0;
        return OST_EINVAL_AND_RESET;
    }
    if (LengthWithin(src, destMax) < destMax) {
        return EOK;  // equal pointers and the string fits
    }
    dest[0] = 0;
    return OST_ERANGE_AND_RESET;
}

template <typename CharT>
int StrCopy(CharT *dest, size_t destMax, const CharT *src)
{
    if (dest != nullptr && src != nullptr && dest != src && SizeValid<CharT>(destMax)) {
        size_t len = LengthWithin(src, destMax);
        // The terminator needs room too: with destMax 4, "abc" has len 3 and fits, while "abcd"
        // stops the scan at 4 and goes on to CopyFailure.
        if (len < destMax) {
            size_t bytes = (len + 1) * sizeof(CharT);
            if (!Disjoint(dest, bytes, src, bytes)) {
                dest[0] = 0;
                return OST_EOVERLAP_AND_RESET;
            }
            if (sizeof(CharT) == 1 && bytes <= 32) {
                ost::SmallCopy(dest, src, bytes);
            } else {
                std::memcpy(dest, src, bytes);
            }
            return EOK;
        }
    }
    return CopyFailure(dest, destMax, src);
}

template <typename CharT>
int NCopyFailure(CharT *dest, size_t destMax, const CharT *src, size_t count)
{
    if (!SizeValid<CharT>(destMax)) {
        return OST_ERANGE;
    }
    if (dest == nullptr) {
        return OST_EINVAL;
    }
    if (src == nullptr) {
        dest[0] = 0;
        return OST_EINVAL_AND_RESET;
    }
    if (count > Limits<CharT>::kMax) {
        dest[0] = 0;
        return OST_ERANGE_AND_RESET;
    }
    // Asking for zero characters succeeds and leaves an empty string, but only after src has
    // passed the null test.
    if (count == 0) {
        dest[0] = 0;
        return EOK;
    }
    if (LengthWithin(src, count) < destMax) {
        return EOK;
    }
    dest[0] = 0;
    return OST_ERANGE_AND_RESET;
}

template <typename CharT, bool kTerminateInPlace>
int StrNCopy(CharT *dest, size_t destMax, const CharT *src, size_t count)
{
    if (dest != nullptr && src != nullptr && SizeValid<CharT>(destMax) && count != 0 &&
        count <= Limits<CharT>::kMax) {
        size_t len;
        // With count below destMax, len is at most count, so the terminator fits without a test.
        // Otherwise the scan is limited by destMax: for destMax 4 and count 10, "abc" passes and
        // "abcd" is refused.
        if (count < destMax) {
            len = LengthWithin(src, count);
        } else {
            len = LengthWithin(src, destMax);
            if (len == destMax) {
                dest[0] = 0;
                return OST_ERANGE_AND_RESET;
            }
        }
        size_t bytes = (len + 1) * sizeof(CharT);
        if (dest == src) {
            // In place, the narrow instance cuts the string at len and the wide one leaves it
            // alone: with count 2, "abcd" becomes "ab" in strncpy_s and stays whole in wcsncpy_s.
            if (kTerminateInPlace) {
                dest[len] = 0;
            }
            return EOK;
        }
        if (!Disjoint(dest, bytes, src, bytes)) {
            dest[0] = 0;
            return OST_EOVERLAP_AND_RESET;
        }
        // The terminator is stored separately because count may end the copy early, and src[len]
        // is then an ordinary character.
        std::memcpy(dest, src, len * sizeof(CharT));
        dest[len] = 0;
        return EOK;
    }
    return NCopyFailure(dest, destMax, src, count);
}

// Appends at most `count` characters (all that fit when !kBounded).
template <typename CharT, bool kBounded>
int StrCat(CharT *dest, size_t destMax, const CharT *src, size_t count)
{
    if (!SizeValid<CharT>(destMax)) {
        return OST_ERANGE;
    }
    if (dest == nullptr) {
        return OST_EINVAL;
    }
    if (src == nullptr) {
        dest[0] = 0;
        return OST_EINVAL_AND_RESET;
    }
    if (kBounded && count > Limits<CharT>::kMax) {
        dest[0] = 0;
        return OST_ERANGE_AND_RESET;
    }
    size_t dlen = LengthWithin(dest, destMax);
    // Without a count the scan needs to go no further than the free room, as reaching that limit
    // already means the text does not fit.
    size_t slen = LengthWithin(src, kBounded ? count : destMax - dlen);
    uintptr_t d = ost::Addr(dest);
    uintptr_t s = ost::Addr(src);
    bool unterminated = (dlen == destMax);
    // The >= also rejects a source that starts where the new terminator would land, or whose end
    // touches dest. Equal addresses fall through to the next test.
    if ((d < s && d + (dlen + slen) * sizeof(CharT) >= s) || (s < d && s + slen * sizeof(CharT) >= d)) {
        dest[0] = 0;
        if (unterminated && s >= d + destMax * sizeof(CharT)) {
            return OST_EINVAL_AND_RESET;
        }
        return OST_EOVERLAP_AND_RESET;
    }
    // One character stays reserved: with destMax 8 and dlen 5, two more fit, while three make 8
    // and fail. Appending a string to itself is refused here.
    if (d == s || dlen + slen >= destMax) {
        dest[0] = 0;
        return unterminated ? OST_EINVAL_AND_RESET : OST_ERANGE_AND_RESET;
    }
    std::memcpy(dest + dlen, src, slen * sizeof(CharT));
    dest[dlen + slen] = 0;
    return EOK;
}

template <typename CharT>
bool IsDelimiter(CharT c, const CharT *delim)
{
    using U = std::make_unsigned_t<CharT>;
    for (const CharT *p = delim; *p != 0; ++p) {
        if (static_cast<U>(*p) == static_cast<U>(c)) {
            return true;
        }
    }
    return false;
}

template <typename CharT>
CharT *StrTok(CharT *str, const CharT *delim, CharT **context)
{
    if (delim == nullptr || context == nullptr) {
        return nullptr;
    }
    // A null str resumes from the last call. Splitting "a,,b" at ',' returns "a", then "b" because
    // leading delimiters are skipped, then null, with context left on the terminator so that
    // further calls return null too.
    CharT *p = (str != nullptr) ? str : *context;
    if (p == nullptr) {
        return nullptr;
    }
    while (*p != 0 && IsDelimiter(*p, delim)) {
        ++p;
    }
    if (*p == 0) {
        *context = p;
        return nullptr;
    }
    CharT *token = p;
    while (*p != 0 && !IsDelimiter(*p, delim)) {
        ++p;
    }
    if (*p != 0) {
        *p = 0;
        *context = p + 1;
    } else {
        *context = p;
    }
    return token;
}

}  // namespace

extern "C" {

int strcpy_s(char *strDest, size_t destMax, const char *strSrc) { return StrCopy(strDest, destMax, strSrc); }

int strcpy_error(char *strDest, size_t destMax, const char *strSrc)
{
    return CopyFailure(strDest, destMax, strSrc);
}

int strncpy_s(char *strDest, size_t destMax, const char *strSrc, size_t count)
{
    return StrNCopy<char, true>(strDest, destMax, strSrc, count);
}

int strncpy_error(char *strDest, size_t destMax, const char *strSrc, size_t count)
{
    return NCopyFailure(strDest, destMax, strSrc, count);
}

int strcat_s(char *strDest, size_t destMax, const char *strSrc)
{
    return StrCat<char, false>(strDest, destMax, strSrc, 0);
}

int strncat_s(char *strDest, size_t destMax, const char *strSrc, size_t count)
{
    return StrCat<char, true>(strDest, destMax, strSrc, count);
}

char *strtok_s(char *strToken, const char *strDelimit, char **context)
{
    return StrTok(strToken, strDelimit, context);
}

char *gets_s(char *buffer, size_t destMax)
{
    if (buffer == nullptr || destMax == 0 || destMax > ost::kStringMax) {
        return nullptr;
    }
    if (std::fgets(buffer, static_cast<int>(destMax), stdin) == nullptr) {
        return nullptr;
    }
    size_t len = std::strlen(buffer);
    // fgets keeps the line break, so "ab\r\n" is cut back to "ab"; the len test ends the loop on a
    // line that holds nothing else.
    while (len > 0 && (buffer[len - 1] == '\r' || buffer[len - 1] == '\n')) {
        buffer[--len] = '\0';
    }
    return buffer;
}

int wcscpy_s(wchar_t *strDest, size_t destMax, const wchar_t *strSrc)
{
    return StrCopy(strDest, destMax, strSrc);
}

int wcsncpy_s(wchar_t *strDest, size_t destMax, const wchar_t *strSrc, size_t count)
{
    return StrNCopy<wchar_t, false>(strDest, destMax, strSrc, count);
}

int wcscat_s(wchar_t *strDest, size_t destMax, const wchar_t *strSrc)
{
    return StrCat<wchar_t, false>(strDest, destMax, strSrc, 0);
}

int wcsncat_s(wchar_t *strDest, size_t destMax, const wchar_t *strSrc, size_t count)
{
    return StrCat<wchar_t, true>(strDest, destMax, strSrc, count);
}

wchar_t *wcstok_s(wchar_t *strToken, const wchar_t *strDelimit, wchar_t **context)
{
    return StrTok(strToken, strDelimit, context);
}

}  // extern "C"
