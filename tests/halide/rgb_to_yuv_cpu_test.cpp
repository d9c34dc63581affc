// SimpleRgbToYuvHalideCPU against a plain reference of its arithmetic, its
// checks with codes and messages, and its use of Halide's thread pool.
#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "halide_test_util.h"

extern "C" {
// The runtime's pool hooks are declared by hand here. With C linkage the linker matches names
// only, so a signature that drifts from the runtime's would still link and then misbehave at run
// time.
typedef int (*HalideTaskFn)(void* ctx, int index, uint8_t* closure);
typedef int (*HalideDoParForFn)(void* ctx, HalideTaskFn task, int min, int size, uint8_t* closure);
typedef int (*HalideDoTaskFn)(void* ctx, HalideTaskFn task, int index, uint8_t* closure);
// Each setter hands back the hook that was installed before, which is what lets a test put it back
// afterwards.
HalideDoParForFn halide_set_custom_do_par_for(HalideDoParForFn fn);
HalideDoTaskFn halide_set_custom_do_task(HalideDoTaskFn fn);
int halide_default_do_par_for(void* ctx, HalideTaskFn task, int min, int size, uint8_t* closure);
int halide_default_do_task(void* ctx, HalideTaskFn task, int index, uint8_t* closure);
}

namespace {

using halide_test::Fmt;
using halide_test::HalideLog;
using halide_test::TestBuffer;

// Interleaved RGB with three 16-bit samples per pixel and no row padding, zero-filled on
// construction. The size_t cast comes first so that the whole size product is computed in size_t.
struct Image {
  int width;
  int height;
  std::vector<uint16_t> rgb;
  Image(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(3) * w * h) {}
  // Points at the red sample, with green and blue at the next two. For width 5, pixel (2, 1)
  // starts at (1 * 5 + 2) * 3 = 21. Coordinates are not checked.
  uint16_t* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Brings a sample down to 8 bits: 16320 / 64 = 255 is the first value to reach the top, and 65535
// / 64 = 1023 is clamped to it.
int Reduce(int v)
{
  return std::min(v / 64, 255);
}

/* The reference: full output of width x (height + height / 2). */
std::vector<uint8_t> Reference(Image& img)
{
  const int w = img.width;
  const int h = img.height;
  // h / 2 rounds down, so 5 rows of luma get 2 rows of chroma and a single row gets none.
  std::vector<uint8_t> out(static_cast<size_t>(w) * (h + h / 2), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint16_t* p = img.at(x, y);
      const int r = Reduce(p[0]), g = Reduce(p[1]), b = Reduce(p[2]);
      // The weights add up to 256, so grey keeps its level, and the 128 rounds to nearest: for r =
      // g = b = 255 this is (65280 + 128) / 256 = 255.
      out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) / 256);
    }
  }
  for (int k = 0; k < h / 2; ++k) {
    for (int x = 0; x < w; ++x) {
      const uint16_t* p = img.at(x, 2 * k);
      const int r = Reduce(p[0]), g = Reduce(p[1]), b = Reduce(p[2]);
      // Each pixel gives only one chroma value, U in an even column and V in an odd one, without
      // averaging neighbours. Both weight sets add up to 0, so any grey ends at 128.
      const int sum = (x % 2 == 0) ? (-43 * r - 84 * g + 127 * b + 128) : (127 * r - 106 * g - 21 * b + 128);
      // C++ division truncates toward zero, so negative sums need this detour. Full red gives -43
      // * 255 + 128 = -10837, which must become -43 and then 85; plain division would give -42 and
      // 86.
      const int q = sum >= 0 ? sum / 256 : -((-sum + 255) / 256);  // floor
      // q stays within -127 to 127 for 8-bit inputs, so the stored value lies in 1 to 255 and the
      // cast cannot wrap.
      out[static_cast<size_t>(h + k) * w + x] = static_cast<uint8_t>(q + 128);
    }
  }
  return out;
}

// One prepared call: descriptors for both buffers plus the output bytes. The input descriptor
// points into the image's own samples, so the image must outlive the run and must not be resized.
// Tests alter the fields between construction and the call.
struct YuvRun {
  int width;
  int height;
  TestBuffer in;
  TestBuffer out;
  std::vector<uint8_t> data;
  // outRows counts luma and chroma rows together. A negative outWidth means the image width; a
  // larger one asks for columns beyond the image.
  YuvRun(Image& img, int outRows, int outWidth = -1)
      : width(img.width), height(img.height), in(kHalideTypeUInt16, {3, img.width, img.height}, img.rgb.data()),
        out(kHalideTypeUInt8, {outWidth < 0 ? img.width : outWidth, outRows})
  {
    // At least one byte is kept so that the host pointer is not null even for an empty output. The
    // 0xee fill marks bytes that the pipeline did not write.
    data.assign(std::max<size_t>(1, static_cast<size_t>(out.dims[0].extent) * outRows), 0xee);
    out.buf.host = data.data();
  }
  // Width and height are passed from the fields, apart from the extents in the descriptors, so a
  // test can make the two disagree.
  int operator()(Image&, HalideUserContext* ctx = nullptr)
  {
    return SimpleRgbToYuvHalideCPU(ctx, in.get(), width, height, out.get());
  }
};

// The seed fixes the samples, so a failing size can be repeated. The range 0 to 16383 is 14 bits,
// which Reduce maps onto 0 to 255 without clamping.
void Randomize(Image& img, unsigned seed)
{
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(0, 16383);
  for (uint16_t& v : img.rgb) {
    v = static_cast<uint16_t>(d(rng));
  }
  // Values above 14 bits saturate to 255.
  if (!img.rgb.empty()) {
    img.rgb[0] = 65535;
    // The last sample sits exactly on the first value that reduces to 255, while the first sample
    // needs the clamp. Even a 1x1 image has both, in red and blue.
    img.rgb[img.rgb.size() - 1] = 16320;
  }
}

TEST(SimpleRgbToYuv, MatchesTheReferenceExactly)
{
  // Odd widths end a chroma row on a U, odd heights leave the last row without chroma, and 1x1 has
  // no chroma row at all.
  const int sizes[][2] = {{1, 1}, {5, 5}, {7, 2}, {8, 4}, {16, 3}, {24, 6}, {29, 9}, {37, 21}, {64, 64}, {130, 17}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(Fmt("%dx%d", s[0], s[1]));
    Image img(s[0], s[1]);
    Randomize(img, static_cast<unsigned>(s[0] * 131 + s[1]));
    YuvRun run(img, s[1] + s[1] / 2);
    ASSERT_EQ(run(img), 0);
    EXPECT_EQ(run.data, Reference(img));
  }
}

TEST(SimpleRgbToYuv, PrimaryColours)
{
  // Expected bytes are written out rather than taken from Reference, so an error shared by both
  // would show. Green luma is (150 * 255 + 128) / 256 = 149 rounded down, and its U is
  // floor(-21292 / 256) + 128 = 44.
  const struct {
    uint16_t r, g, b;
    uint8_t y, u, v;
  } cases[] = {
      {16383, 16383, 16383, 255, 128, 128}, {65535, 40000, 16320, 255, 128, 128}, {0, 0, 0, 0, 128, 128},
      {16320, 0, 0, 77, 85, 255},           {0, 16320, 0, 149, 44, 22},          {0, 0, 16320, 29, 255, 107},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Fmt("%u %u %u", c.r, c.g, c.b));
    Image img(2, 2);
    for (int i = 0; i < 4; ++i) {
      img.rgb[i * 3] = c.r;
      img.rgb[i * 3 + 1] = c.g;
      img.rgb[i * 3 + 2] = c.b;
    }
    YuvRun run(img, 3);
    ASSERT_EQ(run(img), 0);
    // A 2x2 image gives four luma bytes followed by one chroma row holding a single U and V.
    EXPECT_EQ(run.data, (std::vector<uint8_t>{c.y, c.y, c.y, c.y, c.u, c.v}));
  }
}

TEST(SimpleRgbToYuv, ChromaComesFromTheEvenRowsOnly)
{
  // width 5: U in columns 0, 2, 4 and V in 1, 3; height 5: chroma rows from
  // input rows 0 and 2, row 4 feeds luma only.
  Image img(5, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      uint16_t* p = img.at(x, y);
      p[0] = static_cast<uint16_t>(y % 2 == 0 ? 16320 : 0);  // red on even rows
      p[1] = 0;
      p[2] = static_cast<uint16_t>(y % 2 == 0 ? 0 : 16320);  // blue on odd rows
    }
  }
  YuvRun run(img, 7);
  ASSERT_EQ(run(img), 0);
  // The first 5 * 5 = 25 bytes are luma; the remaining 10 are the two chroma rows. Blue leaking in
  // from an odd row would pull these away from red's 85 and 255.
  const std::vector<uint8_t> chroma(run.data.begin() + 25, run.data.end());
  EXPECT_EQ(chroma, (std::vector<uint8_t>{85, 255, 85, 255, 85, 85, 255, 85, 255, 85}));
  EXPECT_EQ(run.data, Reference(img));

  // Height 5 needs 5 + 2 = 7 rows, so the last row touched is 6 while this buffer ends at 5.
  YuvRun small(img, 6);
  HalideLog log;
  EXPECT_EQ(small(img), -4);
  EXPECT_TRUE(log.HasError("Output buffer output is accessed at 6, which is beyond the max (5) in dimension 1"))
      << log.Dump();
}

TEST(SimpleRgbToYuv, RegionOfInterestBeyondTheImageIsZeroFilled)
{
  Image img(6, 4);
  Randomize(img, 9);
  YuvRun run(img, 8, 10);  // 10 x 8 output, 6 x 6 converted
  ASSERT_EQ(run(img), 0);
  const std::vector<uint8_t> ref = Reference(img);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 10; ++x) {
      // The two arrays have different row lengths, 6 in the reference and 10 in the output. Since
      // the output began as 0xee, the zeros outside the image must have been written.
      const uint8_t expect = (x < 6 && y < 6) ? ref[y * 6 + x] : 0;
      EXPECT_EQ(run.data[y * 10 + x], expect) << x << "," << y;
    }
  }
}

TEST(SimpleRgbToYuv, NegativeRegionStartWidensTheDemandedRegion)
{
  Image img(4, 2);
  Randomize(img, 3);
  YuvRun run(img, 3, 6);
  // With min at -2 the first stored byte of a row is column -2, so image column x lies at index x
  // + 2.
  run.out.dims[0].min = -2;
  run.out.dims[0].roi_min = -2;
  run.out.dims[0].roi_extent = 6;
  ASSERT_EQ(run(img), 0);
  const std::vector<uint8_t> ref = Reference(img);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(run.data[y * 6 + 0], 0);
    EXPECT_EQ(run.data[y * 6 + 1], 0);
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(run.data[y * 6 + 2 + x], ref[y * 4 + x]);
    }
  }
  // The same region on a buffer that starts at column 0 is out of bounds.
  YuvRun bad(img, 3, 6);
  // Only the region start moves here; the buffer's min stays 0, so column -2 has no storage.
  bad.out.dims[0].roi_min = -2;
  HalideLog log;
  EXPECT_EQ(bad(img), -4);
  EXPECT_TRUE(log.HasError("Output buffer output is accessed at -2, which is before the min (0) in dimension 0"));
}

TEST(SimpleRgbToYuv, HeightZeroAndOne)
{
  Image one(9, 1);
  Randomize(one, 5);
  YuvRun run(one, 1);
  ASSERT_EQ(run(one), 0);
  EXPECT_EQ(run.data, Reference(one));
  Image none(9, 0);
  YuvRun empty(none, 0);
  uint16_t dummy[3] = {0, 0, 0};
  // The empty image's vector may return a null data pointer, and a null input host is an error of
  // its own (-34). The dummy keeps that check out of this test.
  empty.in.buf.host = reinterpret_cast<uint8_t*>(dummy);  // a valid pointer with nothing to read
  EXPECT_EQ(empty(none), 0);
  EXPECT_EQ(empty.data[0], 0xee);
}

// One broken property and the error it must cause. Each tweak gets a fresh, otherwise valid run.
struct CheckCase {
  const char* label;
  std::function<void(YuvRun&)> tweak;
  int code;
  const char* message;
};

TEST(SimpleRgbToYuv, ChecksInOrderWithCodesAndMessages)
{
  // The base run has input extents 3, 8, 4 and output extents 8, 6, which explains the numbers in
  // the messages. Types print in hex as lanes, bits and code: 00011001 is one lane of 16 bits
  // (0x10) with code 1. The size cases multiply stride by extent, as in 300000000 * 8 =
  // 2400000000, and take the magnitude of a negative stride. The width case changes roi_extent
  // together with extent, so those two still agree and only the width rule breaks.
  const CheckCase cases[] = {
      {"type in", [](YuvRun& r) { r.in.buf.type = HalideTypeDesc{1, 8, 1}; }, -3,
       "Input buffer input has type 00011001 but type of the buffer passed in is 00010801"},
      {"dims in", [](YuvRun& r) { r.in.buf.dimensions = 2; }, -43,
       "Input buffer input requires a buffer of exactly 3 dimensions, but the buffer passed in has 2 dimensions"},
      {"type out", [](YuvRun& r) { r.out.buf.type = HalideTypeDesc{1, 16, 1}; }, -3,
       "Output buffer output has type 00010801 but type of the buffer passed in is 00011001"},
      {"dims out", [](YuvRun& r) { r.out.buf.dimensions = 3; }, -43,
       "Output buffer output requires a buffer of exactly 2 dimensions, but the buffer passed in has 3 dimensions"},
      {"channels", [](YuvRun& r) { r.in.dims[0].extent = 2; }, -4,
       "Input buffer input is accessed at 2, which is beyond the max (1) in dimension 0"},
      {"columns", [](YuvRun& r) { r.in.dims[1].min = 1; }, -4,
       "Input buffer input is accessed at 0, which is before the min (1) in dimension 1"},
      {"rows", [](YuvRun& r) { r.in.dims[2].extent = 3; }, -4,
       "Input buffer input is accessed at 3, which is beyond the max (2) in dimension 2"},
      {"negative extent", [](YuvRun& r) { r.height = -4; r.in.dims[2].extent = -3; }, -28,
       "The extents for buffer Input buffer input dimension 2 is negative (-3)"},
      {"output width", [](YuvRun& r) { r.out.dims[0].extent = 7; }, -4,
       "Output buffer output is accessed at 7, which is beyond the max (6) in dimension 0"},
      {"stride 0", [](YuvRun& r) { r.in.dims[0].stride = 2; }, -8, "Constraint violated: input.stride.0 (2) == 1 (1)"},
      {"extent 0", [](YuvRun& r) { r.in.dims[0].extent = 4; }, -8, "Constraint violated: input.extent.0 (4) == 3 (3)"},
      {"roi 0", [](YuvRun& r) { r.in.dims[0].roi_extent = 2; }, -8,
       "Constraint violated: input.roi_extent.0 (2) == input.extent.0 (3)"},
      {"width", [](YuvRun& r) { r.in.dims[1].extent = 9; r.in.dims[1].roi_extent = 9; }, -8,
       "Constraint violated: input.extent.1 (9) == width (8)"},
      {"roi min 1", [](YuvRun& r) { r.in.dims[1].roi_min = 1; }, -8,
       "Constraint violated: input.roi_min.1 (1) == input.min.1 (0)"},
      {"height", [](YuvRun& r) { r.in.dims[2].extent = 5; }, -8, "Constraint violated: input.extent.2 (5) == height (4)"},
      {"output stride", [](YuvRun& r) { r.out.dims[0].stride = 2; r.out.dims[1].stride = 16; }, -8,
       "Constraint violated: output.stride.0 (2) == 1 (1)"},
      {"row size", [](YuvRun& r) { r.in.dims[1].stride = 300000000; }, -5,
       "Total allocation for buffer input is 2400000000, which exceeds the maximum size of 2147483647"},
      {"plane size", [](YuvRun& r) { r.in.dims[2].stride = -600000000; }, -5,
       "Total allocation for buffer input is 2400000000, which exceeds the maximum size of 2147483647"},
      {"output size", [](YuvRun& r) { r.out.dims[1].stride = 400000000; }, -5,
       "Total allocation for buffer output is 2400000000, which exceeds the maximum size of 2147483647"},
      {"dirty in", [](YuvRun& r) { r.in.buf.flags = kHalideDevDirty; }, -44,
       "The buffer Input buffer input is dirty on device, but this pipeline was compiled with no support for device "
       "to host copies."},
      {"dirty out", [](YuvRun& r) { r.out.buf.flags = kHalideDevDirty | kHalideHostDirty; }, -44,
       "The buffer Output buffer output is dirty on device, but this pipeline was compiled with no support for device "
       "to host copies."},
      {"host in", [](YuvRun& r) { r.in.buf.host = nullptr; }, -34,
       "The host pointer of Input buffer input is null, but the pipeline will access it on the host."},
      {"host out", [](YuvRun& r) { r.out.buf.host = nullptr; }, -34,
       "The host pointer of Output buffer output is null, but the pipeline will access it on the host."},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.label);
    Image img(8, 4);
    Randomize(img, 1);
    YuvRun run(img, 6);
    c.tweak(run);
    HalideLog log;
    EXPECT_EQ(run(img), c.code);
    EXPECT_TRUE(log.HasError(c.message)) << log.Dump();
    // Exactly one entry means the pipeline stops at the first failed check instead of reporting
    // several.
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_TRUE(std::all_of(run.data.begin(), run.data.end(), [](uint8_t v) { return v == 0xee; }))
        << "nothing is written before the checks pass";
  }
}

TEST(SimpleRgbToYuv, NullBuffersOutputFirst)
{
  Image img(4, 4);
  YuvRun run(img, 6);
  HalideLog log;
  // Both pointers are null here, yet the output is the one reported. The code is -12 either way,
  // so only the message tells them apart.
  EXPECT_EQ(SimpleRgbToYuvHalideCPU(nullptr, nullptr, 4, 4, nullptr), -12);
  EXPECT_TRUE(log.HasError("Buffer argument output is null"));
  EXPECT_EQ(SimpleRgbToYuvHalideCPU(nullptr, nullptr, 4, 4, run.out.get()), -12);
  EXPECT_TRUE(log.HasError("Buffer argument input is null"));
}

TEST(SimpleRgbToYuv, WidthTooLargeForThreeChannels)
{
  Image img(1, 1);
  YuvRun run(img, 1);
  // 715827883 * 3 = 2147483649, just over the 32-bit signed maximum. The stride of 1 keeps stride
  // times extent below that limit, so the product of extents is what fails. The real arrays hold
  // one pixel, so the call must fail before touching samples.
  run.in.dims[1].extent = 715827883;
  run.in.dims[1].roi_extent = 715827883;
  run.in.dims[1].stride = 1;
  run.out.dims[0].extent = 715827883;
  HalideLog log;
  EXPECT_EQ(SimpleRgbToYuvHalideCPU(nullptr, run.in.get(), 715827883, 1, run.out.get()), -6);
  EXPECT_TRUE(log.HasError(
      "Product of extents for buffer input is 2147483649, which exceeds the maximum size of 2147483647"))
      << log.Dump();
}

// The hooks are plain function pointers and cannot capture, so their records live in globals. Pool
// threads write them at the same time, hence the mutex; the test reads them after the run has
// returned.
std::mutex g_mutex;
std::set<std::thread::id> g_threads;
int g_parFors = 0;
std::vector<int> g_extents;

// Records the loop size and forwards to the default, so the rows still run. The lock must end
// before forwarding: the tasks started there lock the same mutex in RecordingTask and would
// otherwise wait forever.
int CountingParFor(void* ctx, HalideTaskFn task, int min, int size, uint8_t* closure)
{
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_parFors;
    g_extents.push_back(size);
  }
  return halide_default_do_par_for(ctx, task, min, size, closure);
}

// Runs on whichever thread takes the row. The set drops repeats, so its size is the number of
// distinct threads.
int RecordingTask(void* ctx, HalideTaskFn task, int index, uint8_t* closure)
{
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_threads.insert(std::this_thread::get_id());
  }
  return halide_default_do_task(ctx, task, index, closure);
}

TEST(SimpleRgbToYuv, RowsRunOnHalidesThreadPool)
{
  Image img(1024, 1024);
  Randomize(img, 77);
  YuvRun run(img, 1536);
  HalideDoParForFn oldParFor = halide_set_custom_do_par_for(CountingParFor);
  HalideDoTaskFn oldTask = halide_set_custom_do_task(RecordingTask);
  // The result is stored and asserted only after both hooks are restored. A failing ASSERT returns
  // at once and would leave the counting hooks installed for later tests.
  const int ret = run(img);
  halide_set_custom_do_par_for(oldParFor);
  halide_set_custom_do_task(oldTask);
  ASSERT_EQ(ret, 0);
  EXPECT_EQ(g_parFors, 3);
  // The order matters as well as the count: the loop over all 1024 rows starts first, then two
  // over the 512 chroma rows.
  EXPECT_EQ(g_extents, (std::vector<int>{1024, 512, 512}));
  EXPECT_GT(g_threads.size(), 1u) << "rows ran on the calling thread only";
  EXPECT_EQ(run.data, Reference(img));
}

}  // namespace
