#ifndef QUILEX_HALF_H
#define QUILEX_HALF_H
/* IEEE binary16, the element type of images and tensors. Conversions round to
 * nearest even, the same on x86_64 and ARM64. */
typedef _Float16 half;
#endif
