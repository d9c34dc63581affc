#ifndef QUILEX_SRC_IMGPROC_DIVIDER_H
#define QUILEX_SRC_IMGPROC_DIVIDER_H
#include <cstdint>

namespace QxImgproc {

/* n / d (d > 0) for a divisor fixed for many n: a multiply by ceil(2^64 / d) and
 * the high 64 bits of the product, exact for n below 2^64 / d (the error of
 * the reciprocal, below d, stays under one quotient step there); a shift
 * for powers of two; the division itself above the limit. */
class Divider {
public:
    explicit Divider(uint64_t d) : d_(d)
    {
        if ((d & (d - 1)) == 0) {
            while ((uint64_t{1} << shift_) < d) {
                ++shift_;
            }
            return;
        }
        m_ = UINT64_MAX / d + 1;
        limit_ = UINT64_MAX / d;
    }
    uint64_t operator()(uint64_t n) const
    {
        if (m_ == 0) {
            return n >> shift_;
        }
        if (n >= limit_) {
            return n / d_;
        }
        __extension__ using U128 = unsigned __int128;
        return static_cast<uint64_t>((static_cast<U128>(n) * m_) >> 64);
    }

private:
    uint64_t d_;
    uint64_t m_ = 0;
    uint64_t limit_ = 0;
    int shift_ = 0;
};

}  // namespace QxImgproc

#endif
