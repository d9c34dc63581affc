#ifndef QUILEX_SRC_PIPELINE_EYE_RELIGHT_INTERNAL_H
#define QUILEX_SRC_PIPELINE_EYE_RELIGHT_INTERNAL_H
/* The per-pixel detail step of eye relighting, in a scalar form and a NEON
 * form that gives the same values bit for bit. */
#include <cstddef>
#include <cstdint>

namespace QXPIPE {

/* For each of n pixels: the detail of luma against smooth, scaled by the
 * parameters p[0..16], the blurred dark level and the blurred eye mask, is
 * added to the three interleaved channels of rgb. */
void EyeRelightDetailScalar(const float* p, const uint16_t* luma, const uint16_t* smooth, const uint8_t* dark,
                            const uint8_t* mask, uint16_t* rgb, size_t n);
void EyeRelightDetailNeon(const float* p, const uint16_t* luma, const uint16_t* smooth, const uint8_t* dark,
                          const uint8_t* mask, uint16_t* rgb, size_t n);

}  // namespace QXPIPE

#endif
