#ifndef QUILEX_SRC_IMGPROC_RESIZE_INTERNAL_H
#define QUILEX_SRC_IMGPROC_RESIZE_INTERNAL_H
/* The resampling rules of resize.cpp: the scalar forms, pixel by pixel as
 * the rules are stated, and the vector forms, which give the same values.
 * Arguments trusted (the public functions check them). ch is 1, or 3 for
 * interleaved channels (strides then count pixels). */
#include <cstdint>

#include "quilex/half.h"

namespace QxImgproc {

template <typename T>
void ResizeEdgeSplitScalar(const T* src, T* dst, int sw, int sh, int ss, int dw, int dh, int ds, bool centre);
/* The last destination row of the edge-split rule. */
template <typename T>
void EdgeSplitLastRow(const T* src, T* dst, int sw, int sh, int ss, int dw, int dh, int ds, bool centre);
template <typename T>
void ResizeSaturatingScalar(const T* src, T* dst, int sw, int sh, int ss, int dw, int dh, int ds, float offset,
                            int ch);
/* One channel (elements ch apart) of ResizeImageU16's four-case rule, and
 * one of its destination rows. */
void ResizeFourCaseScalar(const uint16_t* src, uint16_t* dst, int sw, int sh, int ss, int dw, int dh, int ds, int ch);
void FourCaseRow(const uint16_t* src, uint16_t* dst, int sw, int sh, int ss, int dw, int dh, int ds, int ch, int i);

/* The vector forms: each destination row blends two horizontal rows (the
 * bilinear value along the row, kept for the next destination rows that
 * read the same source row) in single-precision lanes. False when their
 * tables could not be allocated: nothing is written then. With wide (the
 * default), 256-bit steps on x86 with AVX2 (elsewhere wide does nothing);
 * the values are the same. */
template <typename T>
bool ResizeEdgeSplitNeon(const T* src, T* dst, int sw, int sh, int ss, int dw, int dh, int ds, bool centre,
                         bool wide = true);
template <typename T>
bool ResizeSaturatingNeon(const T* src, T* dst, int sw, int sh, int ss, int dw, int dh, int ds, float offset,
                          int ch, bool wide = true);
/* All ch channels of the four-case rule. */
bool ResizeFourCaseNeon(const uint16_t* src, uint16_t* dst, int sw, int sh, int ss, int dw, int dh, int ds, int ch,
                        bool wide = true);

}  // namespace QxImgproc

#endif
