// Bounds-checked memory functions and the version query.
#include <cstring>

#include "bounded/ost_internal.h"
#include "quilex/bounded/securec.h"

using ost::Disjoint;
using ost::kStringMax;
using ost::kWideStringMax;

namespace {

// Copies, moves and fills memory only after checking pointers, sizes and, for the copies, overlap.
// The usual case is settled by one combined test; whatever fails it goes to a slower function that
// finds the exact error and, where the destination is usable, overwrites all of it. The wide forms
// check their ranges in characters and then pass byte sizes to the byte forms. The variants differ
// in how they handle short blocks and in whether the upper size limit is tested up front.
constexpr unsigned short kOstrumVersion = 0x50B;
const char kOstrumBanner[] = "Ostrum Library V5.11 (bounds-checked memory, string and formatted I/O)";

constexpr size_t kSmallCopy = 64;
constexpr size_t kSmallFill = 32;

// Being refused here does not mean an error: a count of 0 also fails this test, and
// OstMemcpyFailure then returns EOK for it. With checkLimit false the caller skips the upper limit
// on destMax.
inline bool MemcpyFastPath(void *dest, size_t destMax, const void *src, size_t count, bool checkLimit)
{
    return count != 0 && (!checkLimit || destMax <= kStringMax) && dest != nullptr && src != nullptr &&
           count <= destMax && Disjoint(dest, count, src, count);
}

/* The copy of the optimised forms once the checks have passed: short ones
 * byte by byte, longer ones through the library. */
inline void CopyChecked(void *dest, const void *src, size_t count)
{
    if (count <= kSmallCopy) {
        ost::SmallCopy(dest, src, count);
    } else {
        std::memcpy(dest, src, count);
    }
}

inline void FillChecked(void *dest, int c, size_t count)
{
    if (count <= kSmallFill) {
        ost::SmallFill(dest, c, count);
    } else {
        std::memset(dest, c, count);
    }
}

/* The checks the wide forms make before handing over to the byte form: EOK
 * when the byte form is to decide, else the error (the destination, when
 * there is one, cleared for a count beyond destMax). */
inline int WideRangeCheck(wchar_t *dest, size_t destMax, size_t count)
{
    // The limits are tested in characters, before the callers multiply by sizeof(wchar_t).
    if (destMax == 0 || destMax > kWideStringMax) {
        return OST_ERANGE;
    }
    if (count > destMax) {
        if (dest == nullptr) {
            return OST_ERANGE;
        }
        std::memset(dest, 0, destMax * sizeof(wchar_t));
        return OST_ERANGE_AND_RESET;
    }
    return EOK;
}

// Finds out why a fill was refused. When only count was too large, the whole destination is filled
// with c, not with zeros, and the error is still reported.
inline int MemsetFailure(void *dest, size_t destMax, int c)
{
    if (destMax == 0 || destMax > kStringMax) {
        return OST_ERANGE;
    }
    if (dest == nullptr) {
        return OST_EINVAL;
    }
    std::memset(dest, c, destMax);
    return OST_ERANGE_AND_RESET;
}

}  // namespace

extern "C" {

const char *GetZvOstrumVersion(unsigned short *version)
{
    if (version != nullptr) {
        *version = kOstrumVersion;
    }
    return kOstrumBanner;
}

// The order of the checks matters: size and destination are verified first, because each later
// error clears destMax bytes of the destination.
int OstMemcpyFailure(void *dest, size_t destMax, const void *src, size_t count)
{
    if (destMax == 0 || destMax > kStringMax) {
        return OST_ERANGE;
    }
    if (dest == nullptr) {
        return OST_EINVAL;
    }
    if (src == nullptr) {
        std::memset(dest, 0, destMax);
        return OST_EINVAL_AND_RESET;
    }
    if (count > destMax) {
        std::memset(dest, 0, destMax);
        return OST_ERANGE_AND_RESET;
    }
    uintptr_t d = ost::Addr(dest);
    uintptr_t s = ost::Addr(src);
    // Tests both directions, as either block may start first. With the destination at 100, the
    // source at 104 and count 8, 104 lies below 108, so they overlap. Equal addresses match
    // neither half.
    if ((s < d && d < s + count) || (d < s && s < d + count)) {
        std::memset(dest, 0, destMax);
        return OST_EOVERLAP_AND_RESET;
    }
    return EOK;  // count 0, or source equal to destination
}

int memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    if (MemcpyFastPath(dest, destMax, src, count, true)) {
        std::memcpy(dest, src, count);
        return EOK;
    }
    return OstMemcpyFailure(dest, destMax, src, count);
}

int memcpy_sOptAsm(void *dest, size_t destMax, const void *src, size_t count)
{
    if (MemcpyFastPath(dest, destMax, src, count, true)) {
        CopyChecked(dest, src, count);
        return EOK;
    }
    return OstMemcpyFailure(dest, destMax, src, count);
}

int memcpy_sOptTc(void *dest, size_t destMax, const void *src, size_t count)
{
    // Without the limit test a destMax above kStringMax is accepted if everything else is in
    // order, whereas memcpy_s returns OST_ERANGE for it.
    if (MemcpyFastPath(dest, destMax, src, count, false)) {
        CopyChecked(dest, src, count);
        return EOK;
    }
    return OstMemcpyFailure(dest, destMax, src, count);
}

// Accepts overlapping blocks, so it has no overlap error; the other checks follow the order used
// for copying.
int memmove_s(void *dest, size_t destMax, const void *src, size_t count)
{
    if (destMax == 0 || destMax > kStringMax) {
        return OST_ERANGE;
    }
    if (dest == nullptr) {
        return OST_EINVAL;
    }
    if (src == nullptr) {
        std::memset(dest, 0, destMax);
        return OST_EINVAL_AND_RESET;
    }
    if (count > destMax) {
        std::memset(dest, 0, destMax);
        return OST_ERANGE_AND_RESET;
    }
    if (dest != src && count != 0) {
        std::memmove(dest, src, count);
    }
    return EOK;
}

int memset_s(void *dest, size_t destMax, int c, size_t count)
{
    // A destMax of 0 with count 0 and a non-null destination passes here and returns EOK after
    // filling nothing.
    if (dest != nullptr && destMax <= kStringMax && count <= destMax) {
        std::memset(dest, c, count);
        return EOK;
    }
    return MemsetFailure(dest, destMax, c);
}

int memset_sOptAsm(void *dest, size_t destMax, int c, size_t count)
{
    if (dest != nullptr && destMax <= kStringMax && count <= destMax) {
        FillChecked(dest, c, count);
        return EOK;
    }
    return MemsetFailure(dest, destMax, c);
}

int memset_sOptTc(void *dest, size_t destMax, int c, size_t count)
{
    // The upper limit is tested only in MemsetFailure, so it matters here only when the pointer or
    // count is already wrong.
    if (dest != nullptr && count <= destMax) {
        FillChecked(dest, c, count);
        return EOK;
    }
    return MemsetFailure(dest, destMax, c);
}

int wmemcpy_s(wchar_t *dest, size_t destMax, const wchar_t *src, size_t count)
{
    // EOK only means that the ranges are plausible; null pointers and overlap are left to
    // memcpy_s.
    int ret = WideRangeCheck(dest, destMax, count);
    if (ret != EOK) {
        return ret;
    }
    return memcpy_s(dest, destMax * sizeof(wchar_t), src, count * sizeof(wchar_t));
}

int wmemmove_s(wchar_t *dest, size_t destMax, const wchar_t *src, size_t count)
{
    int ret = WideRangeCheck(dest, destMax, count);
    if (ret != EOK) {
        return ret;
    }
    // Both sizes are turned into bytes, so the error codes and clearing of the byte form cover the
    // same memory.
    return memmove_s(dest, destMax * sizeof(wchar_t), src, count * sizeof(wchar_t));
}

}  // extern "C"
