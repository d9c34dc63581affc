/*
 * Checks the numeric helpers of the runtime on small cases worked out by hand: shifts, piecewise
 * interpolation, 3 x 3 matrices and bilinear resizing, plus the platform setting. Most of the
 * cases sit at the edges, such as positions outside a table, shift counts beyond the word size,
 * the smallest integers and a matrix without an inverse. The helpers are called directly and keep
 * no state between calls that the tests rely on, except for the platform type, which belongs to
 * the whole process.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "hilog/log_capture.h"
#include "log_capture_util.h"
#include "quilex/runtime/math_utils.h"
#include "quilex/runtime/platform_info.h"

namespace {

TEST(PlatformTypeTest, StoresValidKindsOnly)
{
    // Needs that nothing in this process has set the platform before; the last lines of the test
    // put the default back.
    EXPECT_EQ(GetPlatformType(), SOC_PLATFORM_DEFAULT);
    hilog_test::Capture cap;
    SetPlatformType(1);
    EXPECT_EQ(GetPlatformType(), SOC_PLATFORM_QUALCOMM);
    EXPECT_EQ(qx_test::Bodies(cap), std::vector<std::string>({"Current Platform:1"}));
    EXPECT_EQ(cap.Records()[0].level, 3);
    cap.Clear();
    SetPlatformType(3);
    SetPlatformType(-1);
    EXPECT_EQ(GetPlatformType(), SOC_PLATFORM_QUALCOMM);
    EXPECT_EQ(qx_test::Bodies(cap),
              std::vector<std::string>({"platFormType(3) is invalid.", "platFormType(-1) is invalid."}));
    SetPlatformType(2);
    EXPECT_EQ(GetPlatformType(), SOC_PLATFORM_OTHER);
    SetPlatformType(0);
    EXPECT_EQ(GetPlatformType(), SOC_PLATFORM_DEFAULT);
}

TEST(ShiftTest, RightShiftsAreSymmetricAboutZero)
{
    // sft drops the fraction towards zero, so -7 by 1 gives -3 where a plain arithmetic shift
    // gives -4; rnd rounds halves away from zero, 3.5 to 4 and -3.5 to -4. INT_MIN is a case of
    // its own because its magnitude does not fit in an int, so negating it as an int would
    // overflow.
    struct Case {
        int v, s, sft, rnd;
    } cases[] = {
        {-7, 1, -3, -4}, {7, 1, 3, 4},   {-8, 2, -2, -2}, {6, 2, 1, 2},    {-6, 2, -1, -2}, {5, 2, 1, 1},
        {0, 5, 0, 0},    {100, 0, 100, 100}, {-100, 0, -100, -100},
        {INT_MIN, 0, INT_MIN, INT_MIN}, {INT_MIN, 1, -1073741824, -1073741824}, {INT_MIN, 31, -1, -1},
        {INT_MAX, 31, 0, 1}, {INT_MAX, 1, 1073741823, 1073741824}, {-1, 31, 0, 0},
        {-7, 33, -3, -4},  // counts modulo 32
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RightSft(c.v, c.s), c.sft) << c.v << " " << c.s;
        EXPECT_EQ(RightRndSft(c.v, c.s), c.rnd) << c.v << " " << c.s;
    }
    EXPECT_EQ(RightSft(int64_t(-7), 1), -3);
    EXPECT_EQ(RightSft(INT64_MIN, 0), INT64_MIN);
    EXPECT_EQ(RightSft(INT64_MIN, 63), -1);
    EXPECT_EQ(RightSft(int64_t(1) << 40, 65), int64_t(1) << 39);
}

TEST(ShiftTest, LeftShift)
{
    // The sign chooses the rule. A positive value is treated as an unsigned 32-bit number with the
    // count taken modulo 32, so 33 acts as 1. A negative value is shifted in 64 bits by the full
    // count and stops at INT64_MIN.
    EXPECT_EQ(LeftSft(3, 2), 12);
    EXPECT_EQ(LeftSft(1, 31), 2147483648LL);  // unsigned 32-bit quantity
    EXPECT_EQ(LeftSft(3, 31), 2147483648LL);  // cut to 32 bits
    EXPECT_EQ(LeftSft(1, 33), 2);
    EXPECT_EQ(LeftSft(-3, 2), -12);
    EXPECT_EQ(LeftSft(-1, 40), -(int64_t(1) << 40));
    EXPECT_EQ(LeftSft(-1, 100), INT64_MIN);  // saturated
}

TEST(InterpolationTest, Segments)
{
    EXPECT_FLOAT_EQ(Linear(0.5f), 1.5f);
    EXPECT_FLOAT_EQ(Linear(-2.0f), 0.0f);
    EXPECT_FLOAT_EQ(Linear(2.5f), 0.0f);
    EXPECT_EQ(LinearInter(5, 0, 10, 10, 0), 5);
    EXPECT_EQ(LinearInter(3, 0, 10, 0, 10), 3);
    // Counting from the smaller end value decides which way the truncation goes: 40 / 7 gives 5,
    // while counting down from 10 would give 10 - 30 / 7 = 6.
    EXPECT_EQ(LinearInter(3, 0, 7, 10, 0), 5);  // 0 + (7 - 3) * 10 / 7 = 5 (truncated)
    EXPECT_EQ(LinearInter(-1, 0, 10, 10, 0), 10);
    EXPECT_EQ(LinearInter(11, 0, 10, 10, 0), 0);
    EXPECT_EQ(LinearInter(1, 0, 2, 0, 2000000000), 1000000000);  // no 32-bit overflow
    EXPECT_EQ(LinearInterF(0.0f, 0.0f, 1.0f, 0.3f, 0.9f), 0.3f);
    EXPECT_EQ(LinearInterF(-1.0f, 0.0f, 1.0f, 0.3f, 0.9f), 0.3f);
    EXPECT_EQ(LinearInterF(1.0f, 0.0f, 1.0f, 0.3f, 0.9f), 0.9f);
    // From the smaller value: 0.9 is reached from 0.3 upwards, 0.3 from 0.9 downwards.
    EXPECT_EQ(LinearInterF(0.25f, 0.0f, 1.0f, 0.9f, 0.3f), 0.3f + (1.0f - 0.25f) * (0.9f - 0.3f) / (1.0f - 0.0f));
    EXPECT_EQ(TriangleInter(5, 0, 5, 10, 0, 7, 0), 7);
    EXPECT_EQ(TriangleInter(2, 0, 4, 8, 0, 8, 0), 4);
    EXPECT_EQ(TriangleInter(6, 0, 4, 8, 0, 8, 0), 4);
    EXPECT_EQ(TriangleInter(-3, 0, 4, 8, 1, 8, 2), 1);
    EXPECT_EQ(TriangleInter(9, 0, 4, 8, 1, 8, 2), 2);
    EXPECT_FLOAT_EQ(TrapeziumInterF(1.0f, 0, 1, 2, 3, 0, 5, 1), 5.0f);
    EXPECT_FLOAT_EQ(TrapeziumInterF(1.5f, 0, 1, 2, 3, 0, 5, 1), 5.0f);
    EXPECT_FLOAT_EQ(TrapeziumInterF(2.0f, 0, 1, 2, 3, 0, 5, 1), 5.0f);
    EXPECT_FLOAT_EQ(TrapeziumInterF(0.5f, 0, 1, 2, 3, 0, 5, 1), 2.5f);
    EXPECT_FLOAT_EQ(TrapeziumInterF(2.5f, 0, 1, 2, 3, 0, 5, 1), 3.0f);
    EXPECT_FLOAT_EQ(TrapeziumInterF(4.0f, 0, 1, 2, 3, 0, 5, 1), 1.0f);
}

TEST(InterpolationTest, InterpClampsAtBothEnds)
{
    int xs[] = {0, 10, 20, 40};
    float ys[] = {1.0f, 3.0f, 2.0f, 6.0f};
    EXPECT_EQ(Interp(xs, ys, 4, -5.0f), 1.0f);
    EXPECT_EQ(Interp(xs, ys, 4, 0.0f), 1.0f);
    EXPECT_EQ(Interp(xs, ys, 4, 100.0f), 6.0f);
    EXPECT_EQ(Interp(xs, ys, 4, 40.0f), 6.0f);
    EXPECT_EQ(Interp(xs, ys, 4, 10.0f), 3.0f);
    EXPECT_FLOAT_EQ(Interp(xs, ys, 4, 5.0f), 2.0f);
    EXPECT_FLOAT_EQ(Interp(xs, ys, 4, 15.0f), 2.5f);
    // Segments may differ in width: 30 lies halfway between 20 and 40, so the result is 2 + 0.5 *
    // 4 = 4.
    EXPECT_FLOAT_EQ(Interp(xs, ys, 4, 30.0f), 4.0f);
    EXPECT_EQ(Interp(xs, ys, 1, 30.0f), 1.0f);
    EXPECT_EQ(Interp(xs, ys, 0, 30.0f), 0.0f);
}

TEST(MatrixTest, InverseAndZoom)
{
    float m[9] = {2, 0, 0, 0, 4, 0, 1, 0, 1};
    float inv[9];
    ASSERT_EQ(InverseMatrix(m, inv), 1);
    float expect[9] = {0.5f, 0, 0, 0, 0.25f, 0, -0.5f, 0, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(inv[i], expect[i]) << i;
    }
    float p[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};  // needs a row swap
    ASSERT_EQ(InverseMatrix(p, inv), 1);
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(inv[i], p[i]);
    }
    float singular[9] = {1, 0, 3, 4, 0, 6, 7, 0, 9};  // zero column
    float out[9];
    // The marks of 42 show that a failed inversion leaves the output untouched.
    for (float& v : out) {
        v = 42.0f;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(InverseMatrix(singular, out), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: no inverse matrix!\n");
    for (float v : out) {
        EXPECT_EQ(v, 42.0f);
    }
    float z[9] = {1, 2, 3, 4, 5, 6, 8, 10, 1};
    // Input and output may be the same array. Entries 2 and 5 are multiplied by the factor, 6 and
    // 7 divided by it: 3 * 2 = 6 and 8 / 2 = 4.
    ZoomMatrix(z, z, 2);
    float ze[9] = {1, 2, 6, 4, 5, 12, 4, 5, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(z[i], ze[i]);
    }
    float o[9] = {0};
    ZoomMatrix(ze, o, 2);
    // Stays 0 although ze[0] is 1: the zoom does not copy this entry, so a separate output has to
    // hold it beforehand.
    EXPECT_EQ(o[0], 0.0f);
    EXPECT_EQ(o[2], 12.0f);
}

TEST(BilinearInterpTest, UpscaleAndIdentity)
{
    // 2x1 single channel to 4x1: columns at -0.5, 0, 0.5, 1 of the source.
    half src[2] = {half(0.0f), half(1.0f)};
    half dst[4];
    BilinearInterp(src, 2, 1, 1, dst, 4, 1, false);
    EXPECT_EQ(static_cast<float>(dst[0]), 0.0f);
    EXPECT_EQ(static_cast<float>(dst[1]), 0.0f);
    EXPECT_EQ(static_cast<float>(dst[2]), 0.5f);
    EXPECT_EQ(static_cast<float>(dst[3]), 1.0f);
    // Same size: positions x - 0.5 clamp to the sample on the left edge and
    // blend neighbours elsewhere.
    half s2[6] = {half(1.0f), half(10.0f), half(2.0f), half(20.0f), half(3.0f), half(30.0f)};  // 3x1, 2 channels
    half d2[6];
    // Equal sizes do not give back the input: column 1 is read at 0.5 and mixes 1 and 2 to 1.5.
    // Channels are interleaved and blended separately, so 10 and 20 give 15.
    BilinearInterp(s2, 3, 1, 2, d2, 3, 1, true);
    EXPECT_EQ(static_cast<float>(d2[0]), 1.0f);
    EXPECT_EQ(static_cast<float>(d2[1]), 10.0f);
    EXPECT_EQ(static_cast<float>(d2[2]), 1.5f);
    EXPECT_EQ(static_cast<float>(d2[3]), 15.0f);
    EXPECT_EQ(static_cast<float>(d2[4]), 2.5f);
    EXPECT_EQ(static_cast<float>(d2[5]), 25.0f);
}

}  // namespace
