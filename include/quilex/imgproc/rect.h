#ifndef QUILEX_IMGPROC_RECT_H
#define QUILEX_IMGPROC_RECT_H
#include <cstdint>

/* A rectangle of an image in pixels: left, top, width, height, in this order. */
struct TagRect {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

/* A zoom crop carried between frame sizes; left = top = 0 means no crop. */
struct TagZoomRect {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

#endif
