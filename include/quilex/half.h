#ifndef QUILEX_HALF_H
#define QUILEX_HALF_H
/* IEEE binary16, the element type of images and tensors: the platform's own
 * type, __fp16 on ARM64 (GCC has no _Float16 in C++ there) and _Float16
 * elsewhere. Conversions round to nearest even on both. The two differ in
 * arithmetic: __fp16 operands are promoted to float and the result is a
 * float, while _Float16 arithmetic rounds every result to half. Code that
 * must give the same result on both converts to float, computes in float
 * and rounds to half once, on assignment. */
#if defined(__aarch64__)
typedef __fp16 half;
#else
typedef _Float16 half;
#endif
#endif
