#ifndef QUILEX_HOST_PNG_IO_H
#define QUILEX_HOST_PNG_IO_H
/* PNG files of the host program: any 8- or 16-bit RGB, RGBA, grey or
 * palette PNG in, 8-bit RGB or grey out. */
#include <cstdint>
#include <string>
#include <vector>

struct PngImage {
    int width = 0;
    int height = 0;
    int bitDepth = 0;   /* 8 or 16: the depth of the file's samples */
    bool alpha = false; /* the file had an alpha channel (dropped) */
    bool grey = false;  /* the file was grey (expanded to RGB) */
    /* width x height interleaved RGB values, each sample divided by the
     * largest value of its depth (255 or 65535): 0 to 1. */
    std::vector<double> rgb;
};

/* Reads a PNG; on failure prints why and returns false. */
bool ReadPng(const std::string& path, PngImage& image);

/* Writes width x height pixels of `channels` (1 or 3) 8-bit values. */
bool WritePng(const std::string& path, const std::vector<uint8_t>& pixels, int width, int height, int channels);

/* A value of 0 to 1 as 0 to 255 (rounded, clamped; NaN gives 0). */
uint8_t ToByte(double v);

#endif
