/* Morphology and rank filters against OpenCV (rectangular windows clipped to
 * the plane), with the hand-checked cases of their behaviour. */
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "support/allocator_fixture.h"
#include "imgproc/window_extreme.h"
#include "quilex/imgproc/morphology.h"
#include "quilex/imgproc/rank_filter.h"

namespace {

using quilex::test::RandomPlane;

// Tests that arm allocation failures or read the log build on this fixture; the ones that need
// neither, such as WindowExtremeRow and RankFilter, use plain TEST.
class MorphologyTest : public quilex::test::AllocatorTest {};

/* A random binary-ish plane: mostly zeros, some set pixels of assorted values. */
std::vector<unsigned char> SparsePlane(int w, int h, int stride, int percent)
{
    // Both planes cover h * stride bytes, so the padding columns past w are filled as well and a
    // filter that writes there can be caught by comparing with the source.
    std::vector<unsigned char> p = RandomPlane<unsigned char>(h * stride, 0, 255, w);
    std::vector<unsigned char> keep = RandomPlane<unsigned char>(h * stride, 0, 99, stride);
    for (size_t i = 0; i < p.size(); ++i) {
        // The draws in keep are compared with percent: with percent 10, the draws 0 to 9 leave the
        // pixel alone and 10 to 99 clear it. A pixel that is kept may still be 0 itself, since its
        // own range starts there.
        if (keep[i] >= percent) {
            p[i] = 0;
        }
    }
    return p;
}

cv::Mat View(std::vector<unsigned char>& p, int w, int h, int stride)
{
    // The Mat is only a header over the vector's memory: the vector must outlive it and must not
    // be resized meanwhile. Passing the stride as the step keeps the padding columns out of what
    // OpenCV sees.
    return cv::Mat(h, w, CV_8U, p.data(), stride);
}

cv::Mat Rect(int rx, int ry)
{
    // A radius r becomes 2r + 1 taps centred on the pixel, so rx 3 and ry 2 give a kernel 7 wide
    // and 5 high.
    return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * rx + 1, 2 * ry + 1));
}

struct Shape {
    // Sizes are in pixels, stride is the distance between rows in bytes and must be at least w,
    // and rx and ry are half widths that leave the centre out.
    int w, h, stride, rx, ry;
};
// The list mixes packed rows with padded ones and has windows that are flat in one direction. In
// the last shape a 19 by 19 window lies over a 5 by 5 plane, so clipping makes each window the
// whole plane.
const Shape kShapes[] = {{17, 13, 17, 1, 1}, {40, 31, 48, 3, 2}, {9, 50, 16, 0, 4}, {33, 7, 40, 5, 0},
                         {5, 5, 5, 9, 9}};

TEST_F(MorphologyTest, GreyAndBinaryDilationMatchOpenCV)
{
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " r" << s.rx << "," << s.ry);
        std::vector<unsigned char> src = SparsePlane(s.w, s.h, s.stride, 10);
        cv::Mat expected;
        // With OpenCV's default border the pixels outside the plane do not take part in the
        // maximum, which is the same as clipping the window to the plane.
        cv::dilate(View(src, s.w, s.h, s.stride), expected, Rect(s.rx, s.ry));

        // The dilations overwrite the plane they are given, so each gets a copy of its own and src
        // stays intact for the comparison below.
        std::vector<unsigned char> grey(src);
        ASSERT_EQ(DilationMax(grey.data(), s.w, s.h, s.stride, s.rx, s.ry), 0);
        std::vector<unsigned char> sp(src);
        ASSERT_EQ(DilationSp(sp.data(), s.w, s.h, s.stride, s.rx, s.ry), 0);
        std::vector<unsigned char> keep(src);
        // No tally can be -1, so a call that left the count unwritten would fail the check at the
        // end.
        int count = -1;
        ASSERT_EQ(Dilation(keep.data(), s.w, s.h, s.stride, s.rx, s.ry, &count), 0);
        int expectedCount = 0;
        for (int y = 0; y < s.h; ++y) {
            for (int x = 0; x < s.stride; ++x) {
                size_t i = static_cast<size_t>(y) * s.stride + x;
                if (x >= s.w) {
                    ASSERT_EQ(grey[i], src[i]) << "padding written";
                    continue;
                }
                unsigned char m = expected.at<unsigned char>(y, x);
                ASSERT_EQ(grey[i], m);
                ASSERT_EQ(sp[i], m != 0 ? 255 : 0);
                // For a pixel of 0 whose window maximum is 37, DilationMax gives 37 while
                // DilationSp and Dilation give 255. For a pixel of 12, Dilation keeps the 12 and
                // DilationSp still writes 255.
                ASSERT_EQ(keep[i], src[i] != 0 ? src[i] : (m != 0 ? 255 : 0));
                // The window contains its own pixel, so a nonzero source pixel also has a nonzero
                // maximum. Counting nonzero maxima therefore counts the nonzero pixels that
                // Dilation leaves.
                expectedCount += (m != 0);
            }
        }
        EXPECT_EQ(count, expectedCount);
    }
}

TEST_F(MorphologyTest, BinaryErosionMatchesOpenCV)
{
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " r" << s.rx << "," << s.ry);
        // Erosion clears a pixel as soon as its window holds one zero, so the plane has to be
        // mostly set: at 10 percent hardly a 3 by 3 window would survive and the kept values would
        // go untested.
        std::vector<unsigned char> src = SparsePlane(s.w, s.h, s.stride, 85);
        cv::Mat expected;
        cv::erode(View(src, s.w, s.h, s.stride), expected, Rect(s.rx, s.ry));
        std::vector<unsigned char> out(src);
        ASSERT_EQ(ErosionStride(out.data(), s.w, s.h, s.stride, s.rx, s.ry), 0);
        for (int y = 0; y < s.h; ++y) {
            for (int x = 0; x < s.w; ++x) {
                size_t i = static_cast<size_t>(y) * s.stride + x;
                // The window minimum only decides whether a pixel stays; the value that stays is
                // the pixel's own. A pixel of 200 whose window minimum is 3 remains 200, not 3.
                ASSERT_EQ(out[i], expected.at<unsigned char>(y, x) != 0 ? src[i] : 0);
            }
        }
        // Erosion takes no stride and reads the rows as packed, so it can be compared with
        // ErosionStride only where the stride equals the width.
        if (s.stride == s.w) {
            std::vector<unsigned char> packed(src);
            ASSERT_EQ(Erosion(packed.data(), s.w, s.h, s.rx, s.ry), 0);
            EXPECT_EQ(packed, out);
        }
    }
}

/* The window extreme of a plane one window at a time (windows clipped). */
std::vector<unsigned char> NaiveExtreme(const std::vector<unsigned char>& p, int w, int h, int stride, int rx, int ry,
                                        bool isMax)
{
    // Starting from a copy carries the padding bytes over unchanged. The windows read p and never
    // out, so results already written do not feed later windows.
    std::vector<unsigned char> out(p);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // 0 and 255 are the neutral starts for a maximum and a minimum of bytes. The clipped
            // window holds at least the pixel itself, so the start value cannot decide the result.
            unsigned char v = isMax ? 0 : 255;
            // Both bounds are inclusive. In a plane 6 rows high, ry 2 gives rows 0 to 2 for y = 0
            // and rows 3 to 5 for y = 5; a radius past the plane simply gives the full range.
            for (int yy = std::max(0, y - ry); yy <= std::min(h - 1, y + ry); ++yy) {
                for (int xx = std::max(0, x - rx); xx <= std::min(w - 1, x + rx); ++xx) {
                    const unsigned char c = p[static_cast<size_t>(yy) * stride + xx];
                    v = isMax ? std::max(v, c) : std::min(v, c);
                }
            }
            out[static_cast<size_t>(y) * stride + x] = v;
        }
    }
    return out;
}

/* Sizes around the vector widths and the row ring: widths below, at and past
 * multiples of 16 and 32, single rows and columns, windows of 1 to 41 taps (the
 * shifted, ladder, direct-row and block forms) and radii past the plane. */
const Shape kStreamShapes[] = {{1, 1, 1, 0, 0},    {1, 9, 3, 2, 3},     {9, 1, 9, 4, 1},     {16, 16, 16, 1, 1},
                               {47, 23, 64, 3, 3}, {48, 40, 48, 2, 7},  {67, 35, 80, 7, 4},  {130, 29, 131, 4, 12},
                               {257, 19, 260, 20, 2}, {33, 70, 33, 11, 20}, {70, 6, 70, 40, 30}, {100, 50, 100, 0, 5},
                               {21, 11, 24, 1, 2},  {40, 9, 40, 2, 3},  {95, 14, 96, 3, 2}};

TEST_F(MorphologyTest, StreamedExtremesMatchTheNaiveWindowAndOpenCV)
{
    for (const Shape& s : kStreamShapes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " stride " << s.stride << " r" << s.rx << ","
                                        << s.ry);
        const std::vector<unsigned char> src = SparsePlane(s.w, s.h, s.stride, 30);
        const std::vector<unsigned char> dense = RandomPlane<unsigned char>(s.h * s.stride, 1, 255, s.w + 7);
        const std::vector<unsigned char> maxRef = NaiveExtreme(src, s.w, s.h, s.stride, s.rx, s.ry, true);
        const std::vector<unsigned char> minRef = NaiveExtreme(dense, s.w, s.h, s.stride, s.rx, s.ry, false);
        cv::Mat cvMax, cvMin;
        // View takes a mutable vector because a Mat header holds a plain pointer. The cast is
        // sound because OpenCV only reads its source here and writes the result to a Mat of its
        // own.
        cv::dilate(View(const_cast<std::vector<unsigned char>&>(src), s.w, s.h, s.stride), cvMax, Rect(s.rx, s.ry));
        cv::erode(View(const_cast<std::vector<unsigned char>&>(dense), s.w, s.h, s.stride), cvMin, Rect(s.rx, s.ry));

        std::vector<unsigned char> grey(src), sp(src), keep(src), spread(src), eroded(dense);
        ASSERT_EQ(DilationMax(grey.data(), s.w, s.h, s.stride, s.rx, s.ry), 0);
        ASSERT_EQ(DilationSp(sp.data(), s.w, s.h, s.stride, s.rx, s.ry), 0);
        int count = -1;
        ASSERT_EQ(Dilation(keep.data(), s.w, s.h, s.stride, s.rx, s.ry, &count), 0);
        ASSERT_EQ(ErosionStride(eroded.data(), s.w, s.h, s.stride, s.rx, s.ry), 0);
        /* The value dilation of the pixels equal to 255 (none of them zero). */
        for (size_t i = 0; i < spread.size(); ++i) {
            // Raising the values above 200 gives the value dilation enough seeds: 201 becomes 255,
            // while 200 stays and must not spread.
            spread[i] = src[i] > 200 ? 255 : src[i];
        }
        std::vector<unsigned char> isValue(spread.size());
        for (size_t i = 0; i < spread.size(); ++i) {
            isValue[i] = spread[i] == 255 ? 1 : 0;
        }
        // Spreading one value is a maximum over a 0/1 mask: the reference is 1 exactly where a 255
        // lies in the clipped window. There the output must be 255; elsewhere the pixel keeps its
        // input value.
        const std::vector<unsigned char> valueRef = NaiveExtreme(isValue, s.w, s.h, s.stride, s.rx, s.ry, true);
        // The call below works in place, so the input has to be saved first to check the pixels
        // that must not change.
        const std::vector<unsigned char> spreadIn(spread);
        ASSERT_EQ(ErosionDilation(spread.data(), s.w, s.h, s.stride, s.rx, s.ry, 255), 0);

        int expectedCount = 0;
        for (int y = 0; y < s.h; ++y) {
            for (int x = 0; x < s.stride; ++x) {
                const size_t i = static_cast<size_t>(y) * s.stride + x;
                if (x >= s.w) {
                    ASSERT_EQ(grey[i], src[i]) << "padding written";
                    ASSERT_EQ(keep[i], src[i]) << "padding written";
                    ASSERT_EQ(eroded[i], dense[i]) << "padding written";
                    ASSERT_EQ(spread[i], spreadIn[i]) << "padding written";
                    continue;
                }
                ASSERT_EQ(grey[i], maxRef[i]) << x << "," << y;
                ASSERT_EQ(grey[i], cvMax.at<unsigned char>(y, x)) << x << "," << y;
                ASSERT_EQ(sp[i], maxRef[i] != 0 ? 255 : 0) << x << "," << y;
                ASSERT_EQ(keep[i], src[i] != 0 ? src[i] : (maxRef[i] != 0 ? 255 : 0)) << x << "," << y;
                ASSERT_EQ(eroded[i], minRef[i] != 0 ? dense[i] : 0) << x << "," << y;
                // This line and the cvMax one tie the naive reference to OpenCV. If they fail
                // while the naive comparison passes, look at NaiveExtreme or the border handling
                // rather than at the filter.
                ASSERT_EQ(minRef[i], cvMin.at<unsigned char>(y, x)) << x << "," << y;
                ASSERT_EQ(spread[i], valueRef[i] != 0 ? 255 : spreadIn[i]) << x << "," << y;
                // The count is taken from the output of Dilation itself, which the assertion above
                // has already matched pixel by pixel with the reference.
                expectedCount += keep[i] != 0;
            }
        }
        EXPECT_EQ(count, expectedCount);
    }
}

/* The row kernel at every tap count (shifted extremes, the ladder in
 * registers, the ladder through memory) against the scalar window. */
TEST(WindowExtremeRow, AlongRowMatchesTheScalarWindowAtEveryTapCount)
{
    for (int taps = 1; taps <= 41; ++taps) {
        for (int len : {16, 48, 256}) {
            for (bool isMax : {true, false}) {
                SCOPED_TRACE(testing::Message() << "taps " << taps << " len " << len << " max " << isMax);
                /* The kernels may read up to 80 bytes past the last output. */
                const size_t n = static_cast<size_t>(len + 2 * taps + 128);
                // The windows need len + taps - 1 input bytes, and the rest is slack for vector
                // loads that run on. For len 16 and 41 taps that is 56 bytes needed out of 226, so
                // shrinking n could turn a wide load into a read past the buffer.
                const std::vector<unsigned char> in = RandomPlane<unsigned char>(n, 0, 255, taps * 3 + len);
                /* Odd taps up to 7 32 bytes at a time too (x86 with AVX2). */
                for (bool wide : {true, false}) {
                    // The ladder form takes a writable input, so it gets a fresh copy in each
                    // round, and the expected values are computed from the untouched in.
                    std::vector<unsigned char> work(in), out(static_cast<size_t>(len), 0);
                    // Odd tap counts up to 31 go to the direct form; even counts and 33 to 41 go
                    // to the ladder. Only the direct form takes the wide flag, so the ladder just
                    // runs twice on equal input.
                    if (taps % 2 == 1 && taps <= 31) {
                        QxImgproc::ExtremeAlongRow(in.data(), out.data(), len, taps, isMax, wide);
                    } else {
                        QxImgproc::ExtremeAlongRowLadder(work.data(), out.data(), len, taps, isMax);
                    }
                    for (int x = 0; x < len; ++x) {
                        // The window starts at x and runs forwards, so with 3 taps out[0] covers
                        // in[0] to in[2]. A caller that wants a centred window has to start its
                        // input one radius earlier.
                        unsigned char e = in[x];
                        for (int t = 1; t < taps; ++t) {
                            e = isMax ? std::max(e, in[x + t]) : std::min(e, in[x + t]);
                        }
                        ASSERT_EQ(out[x], e) << x << " wide " << wide;
                    }
                }
            }
        }
    }
}

/* Every row window up to 33 taps at plane widths about the vectors read
 * where they lie and the padded ends, with one, direct and van Herk column
 * windows. */
TEST_F(MorphologyTest, RowWindowsOfEveryRadiusMatchTheNaiveWindow)
{
    for (int rx = 0; rx <= 16; ++rx) {
        // One width moves with the radius, from 80 to 96, so that the row end falls at a different
        // distance from a multiple of 16 as the window grows.
        for (int w : {16, 17, 40, 63, 80 + rx, 97, 130}) {
            for (int ry : {0, 2, 3, 5}) {
                /* The direct column windows pair their output rows: an odd
                 * and an even count of rows. */
                const int h = 12 + ry % 2;
                const int stride = w + 3;
                SCOPED_TRACE(testing::Message() << w << "x" << h << " r" << rx << "," << ry);
                const std::vector<unsigned char> src = SparsePlane(w, h, stride, 20);
                const std::vector<unsigned char> ref = NaiveExtreme(src, w, h, stride, rx, ry, true);
                std::vector<unsigned char> grey(src), keep(src);
                ASSERT_EQ(DilationMax(grey.data(), w, h, stride, rx, ry), 0);
                int count = -1;
                ASSERT_EQ(Dilation(keep.data(), w, h, stride, rx, ry, &count), 0);
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < stride; ++x) {
                        const size_t i = static_cast<size_t>(y) * stride + x;
                        // Padding has to keep its source bytes. The stride is always w + 3, so
                        // each row ends with three bytes that show a vector store running past the
                        // width.
                        const unsigned char want = x >= w ? src[i] : ref[i];
                        ASSERT_EQ(grey[i], want) << x << "," << y;
                        const unsigned char rule = src[i] != 0 ? src[i] : (ref[i] != 0 ? 255 : 0);
                        ASSERT_EQ(keep[i], x >= w ? src[i] : rule) << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST_F(MorphologyTest, ErosionKeepsOnlyTheInteriorOfABlock)
{
    std::vector<unsigned char> p(7 * 7, 0);
    // The value 9 is nonzero but has zeros around it, so its window minimum is 0.
    p[1 * 7 + 5] = 9;  /* a lone pixel disappears */
    for (int y = 2; y <= 4; ++y) {
        for (int x = 1; x <= 3; ++x) {
            p[y * 7 + x] = 200;
        }
    }
    ASSERT_EQ(Erosion(p.data(), 7, 7, 1, 1), 0);
    std::vector<unsigned char> expected(7 * 7, 0);
    // Of the block in rows 2 to 4 and columns 1 to 3, only the pixel at row 3, column 2 has a 3 by
    // 3 window full of set pixels. The block stays off the plane's edge on purpose of the count:
    // clipped windows would let pixels on the edge survive.
    expected[3 * 7 + 2] = 200;
    EXPECT_EQ(p, expected);
}

TEST_F(MorphologyTest, ValueDilationSpreadsOnlyTheValue)
{
    const int w = 12, h = 10;
    std::vector<unsigned char> p(w * h, 0);
    // Row 5, column 6 with radius 2 reaches rows 3 to 7 and columns 4 to 8. The corner seed below
    // is clipped to rows and columns 0 to 2.
    p[5 * w + 6] = 255;
    p[0 * w + 0] = 255;
    p[9 * w + 1] = 128;  /* out of reach: stays 128 */
    p[6 * w + 8] = 128;  /* within reach: becomes 255 */
    // The last argument names the value that spreads. A 128 is nonzero but does not act as a seed:
    // it is overwritten inside the reach of a 255 and stays put outside it.
    ASSERT_EQ(ErosionDilation(p.data(), w, h, w, 2, 2, 255), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bool nearCentre = std::abs(y - 5) <= 2 && std::abs(x - 6) <= 2;
            bool nearCorner = y <= 2 && x <= 2;
            unsigned char expected = (nearCentre || nearCorner) ? 255 : 0;
            if (y == 9 && x == 1) {
                expected = 128;
            }
            ASSERT_EQ(p[y * w + x], expected) << x << "," << y;
        }
    }
    // The call logs its entry and its exit under its own name, and these checks depend on that
    // wording.
    EXPECT_TRUE(LogContains("Enter ErosionDilation."));
    EXPECT_TRUE(LogContains("Exit ErosionDilation."));
}

TEST_F(MorphologyTest, ValueDilationClipsRadiiLargerThanThePlane)
{
    /* Radii from the configuration may exceed a small face crop. */
    std::vector<unsigned char> p(6 * 4 + 2, 0);
    // With radius 50 each clipped window covers the whole 6 by 4 plane, so this single 255 must
    // reach all 24 pixels. The two bytes behind the plane show whether the clipping also holds for
    // the writes.
    p[1 * 6 + 2] = 255;
    p[24] = 0x11;  /* past the plane */
    p[25] = 0x22;
    ASSERT_EQ(ErosionDilation(p.data(), 6, 4, 6, 50, 50, 255), 0);
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(p[i], 255) << i;
    }
    EXPECT_EQ(p[24], 0x11);
    EXPECT_EQ(p[25], 0x22);
    std::vector<unsigned char> q = RandomPlane<unsigned char>(8 * 8, 0, 255, 8);
    std::vector<unsigned char> orig(q);
    // With both radii 0 the window is the pixel itself: a 255 stays 255, other values have no seed
    // in reach, and the plane must come back unchanged.
    ASSERT_EQ(ErosionDilation(q.data(), 8, 8, 8, 0, 0, 255), 0);
    EXPECT_EQ(q, orig);
}

TEST_F(MorphologyTest, RefusesBadPlanesAndReportsAllocationFailures)
{
    std::vector<unsigned char> p(64, 1);
    // -995 is the answer to arguments that describe no usable plane: a null pointer, a stride of 4
    // below the width of 8, or a negative radius.
    EXPECT_EQ(ErosionDilation(nullptr, 8, 8, 8, 1, 1, 255), -995);
    EXPECT_EQ(DilationSp(p.data(), 8, 8, 4, 1, 1), -995);
    EXPECT_EQ(DilationMax(p.data(), 8, 8, 8, -1, 1), -995);
    // The failure is armed again before each call because it covers one allocation only. A failed
    // allocation is reported as -1000, apart from the -995 of bad arguments.
    FailNextAllocations(1);
    EXPECT_EQ(DilationSp(p.data(), 8, 8, 8, 1, 1), -1000);
    EXPECT_TRUE(LogContains("DilationSp, ") && LogContains("Memory Allocating Error!"));
    FailNextAllocations(1);
    EXPECT_EQ(ErosionDilation(p.data(), 8, 8, 8, 1, 1, 255), -1000);
    EXPECT_TRUE(LogContains("malloc memory error!"));
    // A plane of ones dilated by DilationSp would turn to 255, so finding it unchanged shows that
    // refusals and failures come before the first write. Keep that order if a buffer is added.
    EXPECT_EQ(p, std::vector<unsigned char>(64, 1));
}

TEST_F(MorphologyTest, FastDilationWorksOnAnEighthScaleCopy)
{
    const int w = 64, h = 40, stride = 72;
    std::vector<unsigned char> src(h * stride, 0);
    // Rows 16 to 23 and columns 24 to 31 are exactly one 8 by 8 cell of the 64 by 40 plane, which
    // reduces to 8 by 5.
    for (int y = 16; y < 24; ++y) {
        for (int x = 24; x < 32; ++x) {
            src[y * stride + x] = 255;  /* one reduced pixel (3, 2) */
        }
    }
    std::vector<unsigned char> dst(src.size(), 0x77);
    ASSERT_EQ(FastDilation(src.data(), dst.data(), w, h, stride, 3), 0);
    /* radius 3 gives a reduced radius of 1: reduced pixels (2..4, 1..3) set. */
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < stride; ++x) {
            unsigned char expected = 0x77;
            if (x < w) {
                int rx = x / 8, ry = y / 8;
                // Each reduced pixel is written back as an 8 by 8 block, so the set area is
                // columns 16 to 39 and rows 8 to 31. The padding columns 64 to 71 must keep the
                // fill value 0x77.
                expected = (rx >= 2 && rx <= 4 && ry >= 1 && ry <= 3) ? 255 : 0;
            }
            ASSERT_EQ(dst[y * stride + x], expected) << x << "," << y;
        }
    }
}

TEST(RankFilter, MedianOfShortArrays)
{
    unsigned char a[] = {5, 1, 4};
    EXPECT_EQ(Median(a, 3), 4);
    // Median leaves the array sorted, so callers must not count on the old order afterwards.
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 4);
    EXPECT_EQ(a[2], 5);
    unsigned char b[] = {9, 3, 7, 1};
    // For an even count the upper of the two middle values is returned: sorted, the array is 1, 3,
    // 7, 9 and the element at index 4 / 2 is 7.
    EXPECT_EQ(Median(b, 4), 7);
    unsigned char c[] = {200};
    EXPECT_EQ(Median(c, 1), 200);
}

TEST_F(MorphologyTest, Median3x3RemovesInteriorSpikesOnly)
{
    const int w = 8, h = 6, stride = 10;
    std::vector<unsigned char> src(h * stride, 50), dst(src.size(), 0), scratch(src.size());
    src[3 * stride + 4] = 250;  /* interior spike */
    src[0 * stride + 3] = 250;  /* on the outer row */
    src[2 * stride + 0] = 250;  /* on the outer column */
    ASSERT_EQ(MedianFilter3x3(src.data(), dst.data(), scratch.data(), w, h, stride), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char expected = 50;
            // Pixels on the outer rows and columns are copied, so spikes there survive. They do
            // not leak inwards either, since the median of 50, 250, 50 or of 250, 50, 50 is 50.
            if ((y == 0 && x == 3) || (y == 2 && x == 0)) {
                expected = 250;
            }
            ASSERT_EQ(dst[y * stride + x], expected) << x << "," << y;
        }
    }
}

TEST_F(MorphologyTest, Median3x3IsTheMedianOfRowMedians)
{
    const int w = 19, h = 11, stride = 24;
    std::vector<unsigned char> src = RandomPlane<unsigned char>(h * stride, 0, 255, w);
    std::vector<unsigned char> dst(src.size()), scratch(src.size());
    ASSERT_EQ(MedianFilter3x3(src.data(), dst.data(), scratch.data(), w, h, stride), 0);
    // The median of three without sorting: for 5, 1, 4 the pair gives 1 and 5, the smaller of 5
    // and 4 is 4, and the larger of 1 and 4 is 4.
    auto med3 = [](int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); };
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            int rowMed[3];
            for (int k = -1; k <= 1; ++k) {
                const unsigned char* r = &src[(y + k) * stride];
                rowMed[k + 1] = med3(r[x - 1], r[x], r[x + 1]);
            }
            // This is not the true median of nine, so a 3 by 3 median from OpenCV could not serve
            // as reference. Rows 0 0 9, 0 0 9 and 9 9 9 have medians 0, 0 and 9, which gives 0,
            // while the true median is 9.
            ASSERT_EQ(dst[y * stride + x], med3(rowMed[0], rowMed[1], rowMed[2]));
        }
    }
}

TEST_F(MorphologyTest, MaxAndMinFiltersMatchOpenCVInsideAndCopyTheBorder)
{
    const int w = 30, h = 22, stride = 32;
    for (int r : {0, 1, 3}) {
        std::vector<unsigned char> src = RandomPlane<unsigned char>(h * stride, 0, 255, w);
        std::vector<unsigned char> mx(src.size(), 0), mn(src.size(), 0);
        MaxFilter(src.data(), mx.data(), w, h, stride, r);
        MinFilter(src.data(), mn.data(), w, h, stride, r);
        std::vector<unsigned char> inPlace(src);
        // The overload without a destination filters the plane in place and returns a status.
        ASSERT_EQ(MaxFilter(inPlace.data(), w, h, stride, r), 0);
        cv::Mat eMax, eMin;
        cv::dilate(View(src, w, h, stride), eMax, Rect(r, r));
        cv::erode(View(src, w, h, stride), eMin, Rect(r, r));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                size_t i = static_cast<size_t>(y) * stride + x;
                // Pixels whose window would leave the plane are copied, not filtered with a
                // clipped window. For w 30 and r 3, columns 3 to 26 are filtered; for r 0 no pixel
                // counts as border.
                bool border = y < r || y >= h - r || x < r || x >= w - r;
                ASSERT_EQ(mx[i], border ? src[i] : eMax.at<unsigned char>(y, x));
                ASSERT_EQ(mn[i], border ? src[i] : eMin.at<unsigned char>(y, x));
                ASSERT_EQ(inPlace[i], mx[i]);
            }
        }
    }
}

TEST_F(MorphologyTest, StreamedMaxAndMinFiltersMatchTheNaiveWindowInPlaceToo)
{
    struct Case {
        int w, h, stride, r;
    };
    /* Interiors narrower than a vector and wider (written straight into the
     * destination, the last vector overlapping), for every window form;
     * odd and even heights for the windows taken in pairs of rows. */
    const Case cases[] = {{1, 1, 1, 0},     {3, 3, 3, 1},      {17, 5, 17, 2},   {47, 31, 50, 3},
                          {64, 64, 64, 7},  {130, 41, 133, 9}, {61, 61, 61, 30}, {18, 7, 19, 1},
                          {35, 12, 37, 1},  {38, 9, 38, 3},    {36, 21, 40, 2},  {100, 30, 101, 5},
                          {57, 40, 57, 12}, {26, 26, 32, 5},   {20, 20, 20, 0},  {40, 12, 41, 2},
                          {50, 14, 50, 3},  {33, 6, 35, 2},    {68, 8, 70, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r" << c.r);
        const std::vector<unsigned char> src = RandomPlane<unsigned char>(c.h * c.stride, 0, 255, c.w);
        const std::vector<unsigned char> maxAll = NaiveExtreme(src, c.w, c.h, c.stride, c.r, c.r, true);
        const std::vector<unsigned char> minAll = NaiveExtreme(src, c.w, c.h, c.stride, c.r, c.r, false);
        // The fill value 0x5A marks destination padding that must not be written. The two in-place
        // planes start as the source, so there the padding is compared with src.
        std::vector<unsigned char> mx(src.size(), 0x5A), mn(src.size(), 0x5A), inPlace(src), minInPlace(src);
        MaxFilter(const_cast<unsigned char*>(src.data()), mx.data(), c.w, c.h, c.stride, c.r);
        MinFilter(const_cast<unsigned char*>(src.data()), mn.data(), c.w, c.h, c.stride, c.r);
        ASSERT_EQ(MaxFilter(inPlace.data(), c.w, c.h, c.stride, c.r), 0);
        // Source and destination are the same plane here, so the filter must not read a row again
        // after overwriting it while a later window still needs the old values.
        MinFilter(minInPlace.data(), minInPlace.data(), c.w, c.h, c.stride, c.r);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.stride; ++x) {
                const size_t i = static_cast<size_t>(y) * c.stride + x;
                if (x >= c.w) {
                    ASSERT_EQ(mx[i], 0x5A) << "padding written";
                    ASSERT_EQ(inPlace[i], src[i]) << "padding written";
                    continue;
                }
                // Where the window is as large as the plane, as with 3 by 3 and r 1 or 61 by 61
                // and r 30, a single centre pixel is filtered and the rest is copied.
                const bool border = y < c.r || y >= c.h - c.r || x < c.r || x >= c.w - c.r;
                ASSERT_EQ(mx[i], border ? src[i] : maxAll[i]) << x << "," << y;
                ASSERT_EQ(mn[i], border ? src[i] : minAll[i]) << x << "," << y;
                ASSERT_EQ(inPlace[i], mx[i]) << x << "," << y;
                ASSERT_EQ(minInPlace[i], mn[i]) << x << "," << y;
            }
        }
    }
}

TEST_F(MorphologyTest, MaxFilterWithoutRowBuffers)
{
    const int w = 40, h = 20, r = 3;
    const std::vector<unsigned char> src = RandomPlane<unsigned char>(w * h, 0, 255, 3);
    std::vector<unsigned char> expected(src.size());
    // The reference is made while allocations still succeed, so the fallback is held to the same
    // pixels as the normal path.
    MaxFilter(const_cast<unsigned char*>(src.data()), expected.data(), w, h, w, r);
    /* The two-plane form has no status: it filters one window at a time. */
    std::vector<unsigned char> dst(src.size(), 0);
    FailNextAllocations(1);
    MaxFilter(const_cast<unsigned char*>(src.data()), dst.data(), w, h, w, r);
    EXPECT_EQ(dst, expected);
    /* The in-place form reports the failure and leaves the plane. */
    std::vector<unsigned char> plane(src);
    FailNextAllocations(1);
    // The message of this failure goes to standard output, so the capture has to start before the
    // call and is ended by fetching the text.
    testing::internal::CaptureStdout();
    EXPECT_EQ(MaxFilter(plane.data(), w, h, w, r), -1000);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("MALLOC_ERROR: MALLOC failed in MaxFilter!"),
              std::string::npos);
    EXPECT_EQ(plane, src);
}

TEST_F(MorphologyTest, Median3x3MatchesRowMediansAtEveryWidthAndInPlace)
{
    auto med3 = [](int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); };
    for (int w : {1, 2, 3, 15, 16, 17, 18, 33, 34, 47, 50, 66, 100}) {
        for (int h : {2, 3, 9}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            const int stride = w + 3;
            const std::vector<unsigned char> src = RandomPlane<unsigned char>(h * stride, 0, 255, w * 31 + h);
            std::vector<unsigned char> dst(src.size(), 0x5A), scratch(src.size()), same(src), scratch2(src.size());
            ASSERT_EQ(MedianFilter3x3(const_cast<unsigned char*>(src.data()), dst.data(), scratch.data(), w, h, stride),
                      0);
            // In place gives the same result because an interior pixel depends only on the row
            // medians in scratch, and a border pixel only on its own value.
            ASSERT_EQ(MedianFilter3x3(same.data(), same.data(), scratch2.data(), w, h, stride), 0);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const size_t i = static_cast<size_t>(y) * stride + x;
                    const unsigned char* row = &src[static_cast<size_t>(y) * stride];
                    // The scratch plane is part of the contract: it holds the row medians of all
                    // rows, the first and last included, with the end columns copied. At width 1
                    // or 2 each pixel is an end column.
                    const int rowMed = (x == 0 || x == w - 1) ? row[x] : med3(row[x - 1], row[x], row[x + 1]);
                    ASSERT_EQ(scratch[i], rowMed) << "scratch " << x << "," << y;
                    int expected = src[i];
                    // At height 2, or at width 1 or 2, no pixel passes this test and the output
                    // must equal the source.
                    if (y > 0 && y < h - 1 && x > 0 && x < w - 1) {
                        expected = med3(scratch[i - stride], scratch[i], scratch[i + stride]);
                    }
                    ASSERT_EQ(dst[i], expected) << x << "," << y;
                    ASSERT_EQ(same[i], expected) << "in place " << x << "," << y;
                }
                for (int x = w; x < stride; ++x) {
                    ASSERT_EQ(dst[static_cast<size_t>(y) * stride + x], 0x5A) << "padding written";
                }
            }
        }
    }
}

TEST_F(MorphologyTest, HistogramsCountSampledPixels)
{
    std::vector<unsigned char> p(5 * 5);
    for (int i = 0; i < 25; ++i) {
        p[i] = static_cast<unsigned char>(i);
    }
    unsigned int hist[256];
    // The bins are not initialised here, so HistStat has to clear them itself before counting.
    ASSERT_EQ(HistStat(p.data(), hist, 5, 5, 5, 2), 0);
    unsigned int total = 0;
    for (unsigned v : hist) {
        total += v;
    }
    EXPECT_EQ(total, 4u);
    // Pixel values equal their index, so the bins tell which positions were sampled: rows and
    // columns 0 and 2. With step 2 a side of 5 gives 5 / 2 = 2 samples, and index 4 is left out.
    for (int v : {0, 2, 10, 12}) {
        EXPECT_EQ(hist[v], 1u) << v;
    }

    const int w = 37, h = 29, stride = 40;
    std::vector<unsigned char> img = RandomPlane<unsigned char>(h * stride, 0, 255, w);
    ASSERT_EQ(HistStat(img.data(), hist, w, h, stride, 1), 0);
    cv::Mat m(h, w, CV_8U, img.data(), stride), cvHist;
    int channels[] = {0};
    int size[] = {256};
    // The upper end of an OpenCV range is exclusive, so 256 is needed to count the value 255.
    float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::calcHist(&m, 1, channels, cv::Mat(), cvHist, 1, size, ranges);
    for (int v = 0; v < 256; ++v) {
        // calcHist returns floats, which hold the counts exactly: there are at most 37 * 29 = 1073
        // pixels in a bin.
        ASSERT_EQ(hist[v], static_cast<unsigned>(cvHist.at<float>(v))) << v;
    }

    std::vector<unsigned char> flat(6 * 6, 77);
    ASSERT_EQ(HistStatSum(flat.data(), hist, 6, 6, 6, 1), 0);
    for (int v = 0; v < 256; ++v) {
        // HistStatSum accumulates: bin v holds the number of pixels with a value of at most v. For
        // 36 pixels of 77 the bins jump from 0 to 36 at 77 and stay there.
        ASSERT_EQ(hist[v], v < 77 ? 0u : 36u) << v;
    }
    // The sampling step must be positive; 0 and negative steps are refused with -995.
    EXPECT_EQ(HistStat(flat.data(), hist, 6, 6, 6, 0), -995);
    EXPECT_EQ(HistStatSum(flat.data(), hist, 6, 6, 6, -2), -995);
}

}  // namespace
