/* Grid slicing: re-lay orders written out by hand, the identity grid, random
 * grids against the CPU reference, the image form of the kernels, and the
 * failure paths. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ops/net_ops_test_util.h"
#include "quilex/ops/gpu_op.h"
#include "quilex/ops/slice_ops.h"
#include "quilex/status.h"

namespace {

using netops::MaxUlp;
using netops::RandomHalves;
using netops::Read;
using netref::H;

// Checks the slicing operators from the CPU re-lay up to the GPU result. Grids numbered 0, 1, 2
// and so on show where the re-lay puts each value. The fixture then runs both methods through
// their operators, or through the kernels directly with the re-laid grid in an image, and compares
// the output with the input, a CPU reference or the other form. The remaining tests cover refused
// sizes, refused channel counts and a missing instance.
std::vector<half> Iota(size_t n)
{
    std::vector<half> v(n);
    for (size_t i = 0; i < n; ++i) {
        // Halves hold whole numbers exactly up to 2048 and the largest grid made here has 96
        // values, so every value names its own source index.
        v[i] = H(static_cast<float>(i));
    }
    return v;
}

TEST(SliceReLay, Method1TwelveChannelsGoInTriplesIntoFourHalfTexels)
{
    /* gw 2, gh 1, 12 channels, 2 bins: g = 16, L = 64. */
    const std::vector<half> grid = Iota(2 * 12 * 2);
    // 2 bins times 2 cells times 4 texels times 4 halves.
    ASSERT_EQ(ToneGridReLengthMethod1(2, 1, 12, 2), 64);
    // -1 never occurs in the numbered grid, so it marks the places the re-lay did not write.
    std::vector<half> out(64, H(-1.0f));
    ReLayToneGridMethod1(grid.data(), out.data(), 2, 1, 12, 2);
    /* (cell, channel, bin) -> expected index, written out by hand:
     * index = 4 * (cell * 4 + channel / 3) + channel % 3 + bin * 32. */
    const struct {
        int cell, channel, bin, index;
    } cases[] = {
        {0, 0, 0, 0},   {0, 1, 0, 1},   {0, 2, 0, 2},   {0, 3, 0, 4},   {0, 5, 0, 6},  {0, 11, 0, 14},
        {1, 0, 0, 16},  {1, 4, 0, 21},  {1, 11, 0, 30}, {0, 0, 1, 32},  {0, 7, 1, 41}, {1, 4, 1, 53},
        {1, 11, 1, 62},
    };
    for (const auto& c : cases) {
        // The source grid runs cell, channel, bin, with the bin fastest. Cell 1, channel 4, bin 1
        // is value (12 + 4) * 2 + 1 = 33 and is expected at index 4 * (4 + 1) + 1 + 32 = 53.
        const float want = static_cast<float>((c.cell * 12 + c.channel) * 2 + c.bin);
        EXPECT_EQ(static_cast<float>(out[c.index]), want) << c.cell << "," << c.channel << "," << c.bin;
    }
    /* The fourth half of every texel is left alone. */
    for (int t = 0; t < 16; ++t) {
        EXPECT_EQ(static_cast<float>(out[4 * t + 3]), -1.0f) << t;
    }
}

// Channel counts that do not fill four texels exactly: 15 needs a fifth texel, while 13 keeps four
// and loses its last channel.
TEST(SliceReLay, Method1ThirteenAndFifteenChannelsStayInsideTheGrid)
{
    /* 15 channels: five texels per cell (g = 20), every channel kept. */
    {
        const std::vector<half> grid = Iota(3 * 15 * 2);
        const int L = ToneGridReLengthMethod1(3, 1, 15, 2);
        ASSERT_EQ(L, 120);
        std::vector<half> out(L, H(-1.0f));
        ReLayToneGridMethod1(grid.data(), out.data(), 3, 1, 15, 2);
        // The last value of the grid: cell 2, channel 14, bin 1. Texel 14 starts at half 56,
        // channel 14 is the third of its triple, and one bin is 3 * 20 = 60 halves, so index 118
        // holds value 89.
        EXPECT_EQ(static_cast<float>(out[4 * (2 * 5 + 4) + 2 + 60]), static_cast<float>((2 * 15 + 14) * 2 + 1));
    }
    /* 13 channels: g = 16; channel 12 has no room in the cell's four texels
     * and is dropped; cell 1 starts at texel 4. */
    {
        const std::vector<half> grid = Iota(2 * 13 * 3);
        const int L = ToneGridReLengthMethod1(2, 1, 13, 3);
        ASSERT_EQ(L, 96);
        // 16 halves more than the grid needs act as a guard area, checked at the end of the block.
        std::vector<half> out(L + 16, H(-1.0f));
        ReLayToneGridMethod1(grid.data(), out.data(), 2, 1, 13, 3);
        EXPECT_EQ(static_cast<float>(out[16]), static_cast<float>((13 + 0) * 3));          /* cell 1, ch 0 */
        // Cell 1, channel 11, bin 2: bins are 2 * 16 = 32 halves apart, so the index is 16 + 14 +
        // 64 = 94 and the value is 24 * 3 + 2 = 74.
        EXPECT_EQ(static_cast<float>(out[16 + 4 * 3 + 2 + 64]), static_cast<float>((13 + 11) * 3 + 2));
        for (int i = L; i < L + 16; ++i) {
            EXPECT_EQ(static_cast<float>(out[i]), -1.0f) << "written past the grid at " << i;
        }
    }
}

// Method 2 moves the bin from the fastest to the slowest place and adds no padding, so the output
// is as long as the grid.
TEST(SliceReLay, Method2IsPlainDepthMajor)
{
    const int gw = 2, gh = 2, G = 8, gd = 3;
    const std::vector<half> grid = Iota(gw * gh * G * gd);
    std::vector<half> out(grid.size(), H(-1.0f));
    ReLayToneGridMethod2(grid.data(), out.data(), gw, gh, G, gd);
    /* (cell, channel, bin) -> bin * 32 + cell * 8 + channel. */
    const int cases[][3] = {{0, 0, 0}, {0, 7, 0}, {3, 5, 0}, {1, 2, 1}, {3, 7, 2}, {2, 0, 2}};
    // One bin holds 4 cells of 8 channels, or 32 halves. Cell 1, channel 2, bin 1 is therefore
    // read at 32 + 8 + 2 = 42 and must hold 10 * 3 + 1 = 31.
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<float>(out[c[2] * 32 + c[0] * 8 + c[1]]),
                  static_cast<float>((c[0] * 8 + c[1]) * 3 + c[2]));
    }
}

// Fixture that copies test vectors into host buffers, runs one slicing method and reads the result
// back. The Run helpers ending in Image skip the operator and call its kernel with an image, so
// that both forms of a kernel can be compared.
class SliceOpsTest : public netops::NetOpsTest {
protected:
    /* Runs method 1 on copies; returns the status and the output. */
    int RunMethod1(const std::vector<half>& grid, int gw, int gh, int G, int gd, const std::vector<half>& rgb,
                   const std::vector<half>& guide, int W, int Hh, bool flag, bool inPlace, std::vector<half>* out)
    {
        half* g = host_.Copy(grid);
        half* in = host_.Copy(rgb);
        half* gu = host_.Copy(guide);
        // In place the output pointer is the input copy, so the result replaces the image. The
        // caller's vector rgb is not touched.
        half* o = inPlace ? in : host_.Halves(rgb.size());
        ZVMat gridMat(g, G * gd, gh, gw, gw, MAT_F16);
        ZVMat inMat(in, 3, Hh, W, W, MAT_F16);
        ZVMat outMat(o, 3, Hh, W, W, MAT_F16);
        ZVMat guideMat(gu, 1, Hh, W, W, MAT_F16);
        // Method 1 takes its output matrix right after the grid and the input image last. Method 2
        // has the image there and the output last, so the two calls are easy to mix up.
        const int ret = Tone3DSliceByTFMethod1Opt(gw, gh, G, gd, W, Hh, flag, gridMat, inPlace ? inMat : outMat,
                                                  guideMat, inMat);
        *out = Read(o, rgb.size());
        return ret;
    }
    // Runs method 2 on copies and returns the status. Four grid channels make one output channel,
    // and the division drops a remainder, so 10 grid channels give 2.
    int RunMethod2(const std::vector<half>& grid, int gw, int gh, int G, int gd, const std::vector<half>& rgb,
                   const std::vector<half>& guide, int W, int Hh, std::vector<half>* out)
    {
        half* g = host_.Copy(grid);
        half* in = host_.Copy(rgb);
        half* gu = host_.Copy(guide);
        const size_t n = static_cast<size_t>(W) * Hh * (G / 4);
        half* c = host_.Halves(n);
        ZVMat gridMat(g, G * gd, gh, gw, gw, MAT_F16);
        ZVMat inMat(in, 3, Hh, W, W, MAT_F16);
        ZVMat guideMat(gu, 1, Hh, W, W, MAT_F16);
        ZVMat chromaMat(c, G / 4, Hh, W, W, MAT_F16);
        const int ret = Tone3DSliceByTFMethod2Opt(gw, gh, G, gd, W, Hh, gridMat, inMat, guideMat, chromaMat);
        *out = Read(c, n);
        // The output has a buffer of its own here, so the image must come back bit for bit.
        EXPECT_EQ(Read(in, rgb.size()), rgb) << "the rgb input changed";
        return ret;
    }

    /* The image form of a slicing kernel, run for real on this device, which
     * has images but none over a buffer (so the operators run the buffer
     * form): the re-laid grid is copied into an image of `order` in rows of
     * 1024 halves, the last one padded with zeros, and the kernel gets the
     * other arguments its operator gives it. */
    cl_mem GridImage(const std::vector<half>& relaid, cl_channel_order order, int texelHalves)
    {
        // Rounds up to whole rows: 960 halves take one row of 1024, and the 32768 halves of a 16 x
        // 16 grid with 12 channels and 8 bins take 32.
        const size_t rows = (relaid.size() + kToneGridRowHalves - 1) / kToneGridRowHalves;
        std::vector<half> padded(rows * kToneGridRowHalves, H(0.0f));
        std::copy(relaid.begin(), relaid.end(), padded.begin());
        const cl_image_format format{order, CL_HALF_FLOAT};
        cl_image_desc desc{};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        // The width counts texels, not halves: four halves per texel make 256 texels out of 1024
        // halves.
        desc.image_width = kToneGridRowHalves / texelHalves;
        desc.image_height = rows;
        cl_int err = CL_SUCCESS;
        // CL_MEM_COPY_HOST_PTR copies the data during creation, so `padded` may go out of scope.
        // The image belongs to the caller, who has to release it.
        cl_mem image = cl_->GetLoader()->clCreateImage(cl_->GetContext(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                                       &format, &desc, padded.data(), &err);
        EXPECT_EQ(err, CL_SUCCESS);
        return image;
    }
    // Describes a host buffer as a kernel argument. The length is given in halves but stored in
    // bytes, in 32 bits. The matrix may be null.
    static QRX::OpenCL::MemArg Mem(half* data, size_t halves, ZVMat* mat)
    {
        QRX::OpenCL::MemArg m{};
        m.data = data;
        m.size = static_cast<int32_t>(halves * sizeof(half));
        m.flags = kQxOpMatFlags;
        m.ion = true;
        m.mat = mat;
        return m;
    }
    // Method 1 with the grid in an image: re-lays the grid on the CPU, uploads it, launches the
    // kernel and reads the output. The flag becomes 1 or 0, as the kernel takes it as an integer.
    std::vector<half> RunMethod1Image(const std::vector<half>& grid, int gw, int gh, int G, int gd,
                                      const std::vector<half>& rgb, const std::vector<half>& guide, int W, int Hh,
                                      bool flag)
    {
        std::vector<half> relaid(static_cast<size_t>(ToneGridReLengthMethod1(gw, gh, G, gd)));
        ReLayToneGridMethod1(grid.data(), relaid.data(), gw, gh, G, gd);
        cl_mem image = GridImage(relaid, CL_RGBA, 4);
        half* in = host_.Copy(rgb);
        half* gu = host_.Copy(guide);
        half* o = host_.Halves(rgb.size());
        ZVMat inMat(in, 3, Hh, W, W, MAT_F16);
        ZVMat outMat(o, 3, Hh, W, W, MAT_F16);
        QRX::OpenCL::WorkGroup wg;
        EXPECT_TRUE(QxOpSetGlobal2D(cl_, wg, W, Hh));
        const size_t pixels = static_cast<size_t>(W) * Hh;
        // Arguments are matched to the kernel's parameters by position, so their order and types
        // must follow the kernel. The two quotients are grid cells per pixel: 16 cells over 64
        // pixels give 0.25.
        EXPECT_TRUE(cl_->CallV("clTone3DSliceV25", wg, image, Mem(o, 3 * pixels, &outMat), Mem(gu, pixels, nullptr),
                               Mem(in, 3 * pixels, &inMat), gw, gh, G, gd, W, Hh,
                               static_cast<float>(gw) / static_cast<float>(W),
                               static_cast<float>(gh) / static_cast<float>(Hh), flag ? 1 : 0, W, Hh));
        // The launch does not wait for the kernel, so this has to come before the output is read
        // and before the image is released.
        EXPECT_TRUE(cl_->FinishAndInvalidate(static_cast<const void*>(o)));
        cl_->GetLoader()->clReleaseMemObject(image);
        return Read(o, rgb.size());
    }
    // Method 2 with the grid in an image. The order and the halves per texel are parameters
    // because the kernel reads the image by its own texels, and both must describe the same
    // format.
    std::vector<half> RunMethod2Image(const std::vector<half>& grid, int gw, int gh, int G, int gd,
                                      const std::vector<half>& rgb, const std::vector<half>& guide, int W, int Hh,
                                      cl_channel_order order, int texelHalves)
    {
        std::vector<half> relaid(grid.size());
        ReLayToneGridMethod2(grid.data(), relaid.data(), gw, gh, G, gd);
        cl_mem image = GridImage(relaid, order, texelHalves);
        half* in = host_.Copy(rgb);
        half* gu = host_.Copy(guide);
        const size_t pixels = static_cast<size_t>(W) * Hh;
        half* c = host_.Halves(pixels * (G / 4));
        ZVMat chromaMat(c, G / 4, Hh, W, W, MAT_F16);
        QRX::OpenCL::WorkGroup wg;
        EXPECT_TRUE(QxOpSetGlobal2D(cl_, wg, W, Hh));
        // G * gd is the number of halves in one cell and G * gd * gw the number in one row of
        // cells: 64 and 1024 for a 16 x 16 grid with 8 channels and 8 bins.
        EXPECT_TRUE(cl_->CallV("clImgTone3DSliceRebuild", wg, image, Mem(in, 3 * pixels, nullptr),
                               Mem(gu, pixels, nullptr), Mem(c, pixels * (G / 4), &chromaMat), gw, gh, G, gd, W, Hh,
                               3, 3, G / 4, 0.5f, 0.0001f, static_cast<float>(gw) / static_cast<float>(W),
                               static_cast<float>(gh) / static_cast<float>(Hh), G * gd, G * gd * gw, W, Hh));
        EXPECT_TRUE(cl_->FinishAndInvalidate(static_cast<const void*>(c)));
        cl_->GetLoader()->clReleaseMemObject(image);
        return Read(c, pixels * (G / 4));
    }
};

struct SliceShape {
    int gw, gh, gd, W, H;
};
// Besides the 16 x 16 x 8 grid on an even image there are odd image sizes, a grid of a single cell
// and bin, more bins than cells, and an image with fewer pixels than the grid has cells.
const SliceShape kSliceShapes[] = {{16, 16, 8, 64, 48}, {16, 16, 8, 37, 29}, {4, 3, 5, 9, 7}, {1, 1, 1, 5, 3}, {3, 2, 11, 13, 4},
                                   {16, 16, 8, 8, 8}};

// Every cell and bin holds the same identity, so neither position nor guide may matter, even for
// guide values outside 0 to 1. The image has no negative values, as the flag would cut them off.
TEST_F(SliceOpsTest, IdentityGridLeavesTheImageUnchanged)
{
    unsigned seed = 1;
    for (const SliceShape& s : kSliceShapes) {
        for (bool flag : {true, false}) {
            const std::vector<half> grid = netref::IdentityGrid(s.gw, s.gh, 12, s.gd, 3, 3);
            const std::vector<half> rgb = RandomHalves(static_cast<size_t>(s.W) * s.H * 3, 0.0f, 4.0f, seed++);
            const std::vector<half> guide = RandomHalves(static_cast<size_t>(s.W) * s.H, -0.2f, 1.2f, seed++);
            std::vector<half> out;
            // In place goes with flag false here and with flag true in the reference test, so the
            // two tests together run all four combinations.
            ASSERT_EQ(RunMethod1(grid, s.gw, s.gh, 12, s.gd, rgb, guide, s.W, s.H, flag, !flag, &out), QX_SUCCESS);
            EXPECT_LE(MaxUlp(out, rgb), 1) << s.W << "x" << s.H;
        }
    }
}

// Random grids against netref::Slice. Grid and image reach below 0, so the results do too and the
// flag makes a difference.
TEST_F(SliceOpsTest, Method1MatchesTheCpuReference)
{
    unsigned seed = 20;
    for (const SliceShape& s : kSliceShapes) {
        for (int G : {12, 15}) {
            for (bool flag : {true, false}) {
                std::vector<half> grid =
                    RandomHalves(static_cast<size_t>(s.gw) * s.gh * G * s.gd, -1.5f, 1.5f, seed++);
                std::vector<half> rgb = RandomHalves(static_cast<size_t>(s.W) * s.H * 3, -0.1f, 2.0f, seed++);
                std::vector<half> guide = RandomHalves(static_cast<size_t>(s.W) * s.H, -0.2f, 1.2f, seed++);
                // One not-a-number in each input, so operator and reference must also agree on how
                // such values are treated.
                grid[3] = std::numeric_limits<half>::quiet_NaN();
                rgb[4] = std::numeric_limits<half>::quiet_NaN();
                guide[2] = std::numeric_limits<half>::quiet_NaN();
                std::vector<half> out;
                ASSERT_EQ(RunMethod1(grid, s.gw, s.gh, G, s.gd, rgb, guide, s.W, s.H, flag, flag, &out), QX_SUCCESS);
                const std::vector<half> ref =
                    netref::Slice(grid, s.gw, s.gh, G, s.gd, 3, 3, rgb, guide, s.W, s.H, flag);
                size_t where = 0;
                EXPECT_LE(MaxUlp(out, ref, &where), 1)
                    << s.W << "x" << s.H << " G " << G << " flag " << flag << " at " << where;
                // With the flag no result may be below 0. A not-a-number fails this comparison
                // too, so none may reach the output.
                if (flag) {
                    for (half v : out) {
                        ASSERT_GE(static_cast<float>(v), 0.0f);
                    }
                }
            }
        }
    }
}

// The re-lay drops channel 12, so a 13-channel grid must slice to exactly the bits of the same
// grid without it.
TEST_F(SliceOpsTest, Method1ThirteenChannelsSliceLikeTheirFirstTwelve)
{
    const SliceShape s{4, 4, 4, 16, 12};
    const std::vector<half> grid12 = RandomHalves(4 * 4 * 12 * 4, -1.0f, 1.0f, 77);
    std::vector<half> grid13(4 * 4 * 13 * 4);
    for (int c = 0; c < 16; ++c) {
        for (int k = 0; k < 13; ++k) {
            for (int j = 0; j < 4; ++j) {
                // Copies 12 channels per cell and sets the added one to 100, far above the other
                // coefficients, so that any use of it would be plain in the output. Cell 1,
                // channel 0 moves from index 48 to 52.
                grid13[(c * 13 + k) * 4 + j] = k < 12 ? grid12[(c * 12 + k) * 4 + j] : H(100.0f);
            }
        }
    }
    const std::vector<half> rgb = RandomHalves(16 * 12 * 3, 0.0f, 1.0f, 78);
    const std::vector<half> guide = RandomHalves(16 * 12, 0.0f, 1.0f, 79);
    std::vector<half> out12, out13;
    ASSERT_EQ(RunMethod1(grid12, s.gw, s.gh, 12, s.gd, rgb, guide, s.W, s.H, false, false, &out12), QX_SUCCESS);
    ASSERT_EQ(RunMethod1(grid13, s.gw, s.gh, 13, s.gd, rgb, guide, s.W, s.H, false, false, &out13), QX_SUCCESS);
    EXPECT_EQ(MaxUlp(out12, out13), 0);
}

// An identity of two rows copies the first two image channels and drops the third. The image has
// negative values here, which method 2 must pass on unclamped.
TEST_F(SliceOpsTest, Method2IdentityGivesTheFirstTwoChannels)
{
    unsigned seed = 40;
    for (const SliceShape& s : kSliceShapes) {
        const std::vector<half> grid = netref::IdentityGrid(s.gw, s.gh, 8, s.gd, 2, 2);
        const std::vector<half> rgb = RandomHalves(static_cast<size_t>(s.W) * s.H * 3, -0.5f, 0.5f, seed++);
        const std::vector<half> guide = RandomHalves(static_cast<size_t>(s.W) * s.H, 0.0f, 1.0f, seed++);
        std::vector<half> out;
        ASSERT_EQ(RunMethod2(grid, s.gw, s.gh, 8, s.gd, rgb, guide, s.W, s.H, &out), QX_SUCCESS);
        std::vector<half> want(out.size());
        for (size_t p = 0; p < want.size() / 2; ++p) {
            // The image has three values per pixel and the output two, hence the different
            // strides.
            want[2 * p] = rgb[3 * p];
            want[2 * p + 1] = rgb[3 * p + 1];
        }
        EXPECT_LE(MaxUlp(out, want), 1) << s.W << "x" << s.H;
    }
}

// Same comparison as for method 1, with two output channels and no clamping in the reference.
TEST_F(SliceOpsTest, Method2MatchesTheCpuReference)
{
    unsigned seed = 60;
    for (const SliceShape& s : kSliceShapes) {
        std::vector<half> grid = RandomHalves(static_cast<size_t>(s.gw) * s.gh * 8 * s.gd, -1.0f, 1.0f, seed++);
        std::vector<half> rgb = RandomHalves(static_cast<size_t>(s.W) * s.H * 3, 0.0f, 1.0f, seed++);
        std::vector<half> guide = RandomHalves(static_cast<size_t>(s.W) * s.H, -0.1f, 1.1f, seed++);
        // Grid and guide get a not-a-number each. The image gets one in the test of the image
        // form.
        grid[1] = std::numeric_limits<half>::quiet_NaN();
        guide[0] = std::numeric_limits<half>::quiet_NaN();
        std::vector<half> out;
        ASSERT_EQ(RunMethod2(grid, s.gw, s.gh, 8, s.gd, rgb, guide, s.W, s.H, &out), QX_SUCCESS);
        const std::vector<half> ref = netref::Slice(grid, s.gw, s.gh, 8, s.gd, 2, 2, rgb, guide, s.W, s.H, false);
        size_t where = 0;
        EXPECT_LE(MaxUlp(out, ref, &where), 1) << s.W << "x" << s.H << " at " << where;
    }
}

/* The image form reads the same halves as the buffer form, so it gives the
 * same bits. The grids of 4 x 3 x 5 and 1 x 1 x 1 cells are shorter than one
 * image row (960 and 16 halves for method 1): they fill one padded row. Method
 * 2 reads its image by the image's own texels: CL_RG on a device, CL_RGBA
 * here, where images have no CL_RG. */
TEST_F(SliceOpsTest, ImageFormOfTheKernelsGivesTheBufferFormsBits)
{
    unsigned seed = 90;
    for (const SliceShape& s : kSliceShapes) {
        for (int G : {12, 15}) {
            std::vector<half> grid = RandomHalves(static_cast<size_t>(s.gw) * s.gh * G * s.gd, -1.5f, 1.5f, seed++);
            std::vector<half> rgb = RandomHalves(static_cast<size_t>(s.W) * s.H * 3, -0.1f, 2.0f, seed++);
            std::vector<half> guide = RandomHalves(static_cast<size_t>(s.W) * s.H, -0.2f, 1.2f, seed++);
            // The bad values sit near the end of the image and in the middle of the guide, so they
            // reach pixels other than the first ones.
            rgb[rgb.size() - 2] = std::numeric_limits<half>::quiet_NaN();
            guide[guide.size() / 2] = std::numeric_limits<half>::quiet_NaN();
            grid[3] = std::numeric_limits<half>::quiet_NaN();
            for (bool flag : {true, false}) {
                std::vector<half> buffer;
                ASSERT_EQ(RunMethod1(grid, s.gw, s.gh, G, s.gd, rgb, guide, s.W, s.H, flag, false, &buffer),
                          QX_SUCCESS);
                const std::vector<half> image =
                    RunMethod1Image(grid, s.gw, s.gh, G, s.gd, rgb, guide, s.W, s.H, flag);
                // No tolerance is given, as both forms do the same arithmetic on the same halves.
                // A difference points to the way the grid is read.
                EXPECT_EQ(MaxUlp(image, buffer), 0) << s.gw << "x" << s.gh << "x" << s.gd << " G " << G << " " << flag;
            }
        }
        /* One to four output channels; 10 channels give two, the last two
         * channels unread. */
        for (int G : {8, 4, 10, 12, 16}) {
            std::vector<half> grid = RandomHalves(static_cast<size_t>(s.gw) * s.gh * G * s.gd, -1.0f, 1.0f, seed++);
            std::vector<half> rgb = RandomHalves(static_cast<size_t>(s.W) * s.H * 3, 0.0f, 1.0f, seed++);
            std::vector<half> guide = RandomHalves(static_cast<size_t>(s.W) * s.H, -0.1f, 1.1f, seed++);
            rgb[1] = std::numeric_limits<half>::quiet_NaN();
            guide[guide.size() - 1] = std::numeric_limits<half>::quiet_NaN();
            grid[1] = std::numeric_limits<half>::quiet_NaN();
            std::vector<half> buffer;
            ASSERT_EQ(RunMethod2(grid, s.gw, s.gh, G, s.gd, rgb, guide, s.W, s.H, &buffer), QX_SUCCESS);
            const std::vector<half> image =
                RunMethod2Image(grid, s.gw, s.gh, G, s.gd, rgb, guide, s.W, s.H, CL_RGBA, 4);
            // The expected sizes follow from G / 4, so both vectors have the same length for every
            // G in the list.
            EXPECT_EQ(MaxUlp(image, buffer), 0) << s.gw << "x" << s.gh << "x" << s.gd << " G " << G;
        }
    }
}

// Each call has one thing wrong, and the correct matrices are shared by the calls, so the refusal
// can be traced to that one change.
TEST_F(SliceOpsTest, RefusesBadSizesAndMatricesInsideTheirBuffer)
{
    const std::vector<half> grid = netref::IdentityGrid(2, 2, 12, 2, 3, 3);
    half* g = host_.Copy(grid);
    half* img = host_.Halves(8 * 4 * 3);
    half* gu = host_.Halves(8 * 4);
    // The last argument places the data 64 bytes into its buffer, which the message checked below
    // repeats.
    half* shifted = host_.Halves(8 * 4 * 3, nullptr, 64);
    ZVMat gridMat(g, 24, 2, 2, 2, MAT_F16);
    ZVMat imgMat(img, 3, 4, 8, 8, MAT_F16);
    ZVMat guideMat(gu, 1, 4, 8, 8, MAT_F16);
    ZVMat shiftedMat(shifted, 3, 4, 8, 8, MAT_F16);
    // Shares the full guide's data but states 2 rows where the image has 4.
    ZVMat smallGuide(gu, 1, 2, 8, 8, MAT_F16);
    EXPECT_EQ(Tone3DSliceByTFMethod1Opt(2, 2, 12, 0, 8, 4, true, gridMat, imgMat, guideMat, imgMat), QX_ERR_PARAM);
    // Four bins of 12 channels need 48 values per cell, and the grid matrix has 24.
    EXPECT_EQ(Tone3DSliceByTFMethod1Opt(2, 2, 12, 4, 8, 4, true, gridMat, imgMat, guideMat, imgMat), QX_ERR_PARAM);
    EXPECT_EQ(Tone3DSliceByTFMethod1Opt(2, 2, 12, 2, 8, 4, true, gridMat, imgMat, smallGuide, imgMat), QX_ERR_PARAM);
    EXPECT_EQ(Tone3DSliceByTFMethod1Opt(2, 2, 12, 2, 8, 4, true, gridMat, shiftedMat, guideMat, imgMat),
              QX_ERR_PARAM);
    // Image 0 is the output, the first matrix after the grid in method 1. In method 2 the chroma
    // comes third and is image 2.
    EXPECT_TRUE(Message("slice_ops.cpp", "CheckSliceSizes", "image 0 lies at offset 64 of its buffer, not supported"));
    /* A 12-channel grid would give three chroma values per pixel: too many
     * for a two-channel chroma matrix. */
    ZVMat chroma(img, 2, 4, 8, 8, MAT_F16);
    EXPECT_EQ(Tone3DSliceByTFMethod2Opt(2, 2, 12, 2, 8, 4, gridMat, imgMat, guideMat, chroma), QX_ERR_PARAM);
    // 8 * 4 pixels of 2 halves are 128 bytes, while three values per pixel need 192.
    EXPECT_TRUE(Message("slice_ops.cpp", "CheckSliceSizes", "image 2 of 128 bytes is smaller than 192 bytes"));
}

// 12 to 15 channels are the counts for which G / 4 is 3. The test takes the nearest count on
// either side, and 0.
TEST_F(SliceOpsTest, Method1RefusesChannelCountsOutsideTwelveToFifteen)
{
    // Empty matrices will do, because the channel count is judged before any matrix is looked at.
    ZVMat empty;
    for (int G : {11, 16, 0}) {
        // Without this the message of the previous count would satisfy the check.
        capture_.Clear();
        EXPECT_EQ(Tone3DSliceByTFMethod1Opt(2, 2, G, 2, 8, 4, true, empty, empty, empty, empty), QX_ERR_UNSUPPORTED);
        EXPECT_TRUE(Message("slice_ops.cpp", "Tone3DSliceByTFMethod1Opt", "3DSliceStageTwo outputChans != 3")) << G;
    }
}

TEST_F(SliceOpsTest, Method2RefusesGridsOfMoreThanFourOutputChannels)
{
    /* 20 grid channels are five output channels, which the kernel does not
     * write: the operator must not report success. */
    for (int G : {20, 17}) {
        capture_.Clear();
        const int gw = 2, gh = 2, gd = 2, W = 8, Hh = 4;
        // Grid, image and guide have their full sizes, and RunMethod2 sizes the chroma for G / 4
        // channels, which leaves the channel count as the reason for the refusal.
        const std::vector<half> grid(static_cast<size_t>(gw) * gh * G * gd, H(0.5f));
        const std::vector<half> rgb = RandomHalves(static_cast<size_t>(W) * Hh * 3, 0.0f, 1.0f, G);
        const std::vector<half> guide = RandomHalves(static_cast<size_t>(W) * Hh, 0.0f, 1.0f, G + 1);
        std::vector<half> out;
        EXPECT_EQ(RunMethod2(grid, gw, gh, G, gd, rgb, guide, W, Hh, &out), QX_ERR_PARAM) << G;
        EXPECT_TRUE(Message("slice_ops.cpp", "Tone3DSliceByTFMethod2Opt",
                            "3DSliceStageTwo gridChans " + std::to_string(G) + " is outside 4 to 16"))
            << G;
    }
}

class SliceNoInstanceTest : public netops::NetOpsNoInstanceTest {};

// Fixes the order of the checks: the channel count first, then the instance, then the matrices.
// That is why empty matrices give QX_ERR_GPU here and not QX_ERR_PARAM.
TEST_F(SliceNoInstanceTest, BothMethodsNeedTheInstance)
{
    ZVMat empty;
    EXPECT_EQ(Tone3DSliceByTFMethod1Opt(2, 2, 12, 2, 8, 4, true, empty, empty, empty, empty), QX_ERR_GPU);
    EXPECT_TRUE(Message("slice_ops.cpp", "Tone3DSliceByTFMethod1Opt", "GetOpenCLHandle fail."));
    EXPECT_EQ(Tone3DSliceByTFMethod2Opt(2, 2, 8, 2, 8, 4, empty, empty, empty, empty), QX_ERR_GPU);
    EXPECT_TRUE(Message("slice_ops.cpp", "Tone3DSliceByTFMethod2Opt", "GetOpenCLHandle fail."));
    /* The channel check comes first. */
    EXPECT_EQ(Tone3DSliceByTFMethod1Opt(2, 2, 16, 2, 8, 4, true, empty, empty, empty, empty), QX_ERR_UNSUPPORTED);
}

}  // namespace
