/* Programs, work-size choice, profiling, tuning files and cache upkeep of
 * the compute layer on the host's OpenCL device. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hilog/log.h"
#include "opencl_test_util.h"
#include "quilex/runtime/opencl_allocator.h"

using qx_cl_test::Buffer;
using qx_cl_test::MatArg;
using qx_cl_test::OpenCLTest;
using QRX::OpenCL;

namespace {

/* An instance whose device limits a test can set. */
class LimitedOpenCL : public OpenCL {
public:
    // The limits are written straight into the inherited fields, so the work-size functions can be
    // tested without Init and without a device. The same item limit goes to the three dimensions.
    void SetLimits(size_t item, size_t group)
    {
        maxWorkItemDims = 3;
        maxWorkItemSizes.reset(new size_t[3]{item, item, item});
        maxWorkGroupSize = group;
    }
};

/* A bare instance on the sysroot's OpenCL with the camera-host allocator. */
struct Bare {
    // Init must succeed before the allocator is set, and the && keeps that order. A constructor
    // cannot return a failure, so it is left in ok, which the tests check before they use cl. Bare
    // keeps no pointer to the loader or the allocator it creates.
    explicit Bare(bool profiling = false)
    {
        quilex::test::KeepOpenCLDriverLoaded();
        ok = cl.Init(new QRX::OpenCLLoader(), profiling) &&
             cl.SetAllocator(new QRX::ZvAllocator(), CameraHostAllocator());
    }
    OpenCL cl;
    bool ok = false;
};

// The process id in the name keeps test processes that run side by side apart. The result is a
// path as the device sees it: QRX::DevicePath turns it into the host's path.
std::string TempDevicePath(const std::string& name)
{
    return "/data/vendor/camera/qxcl_" + std::to_string(getpid()) + "_" + name;
}

}  // namespace

TEST(OpenCLWorkSizes, DivisorSearchFollowsTheItemLimits)
{
    LimitedOpenCL cl;
    cl.SetLimits(1024, 1024);
    struct Case {
        std::vector<size_t> global;
        std::vector<size_t> local;
    };
    // The search takes the largest divisor within the limit for one dimension and 1 for the other.
    // For 1920 that is 960. If the first dimension gives just 1, the second is used: 1080 gives
    // 540, as 1080 itself is above 1024. For 1031 x 1031 neither dimension helps and both stay 1.
    const Case cases[] = {
        {{1920, 1080}, {960, 1}},
        {{1, 1080}, {1, 540}},
        {{1031, 7}, {1, 7}},  /* a prime above the limit: 1, so dimension 1 is used */
        {{1031, 1031}, {1, 1}},
        {{64, 64}, {64, 1}},
    };
    for (const Case& c : cases) {
        // The sizes start at 0, which is never expected, so an entry the search did not write
        // would show.
        std::vector<size_t> local(2, 0);
        ASSERT_TRUE(cl.GetLocalWorkSizes(c.global.data(), local.data(), 2, 0));
        EXPECT_EQ(local, c.local) << c.global[0] << "x" << c.global[1];
    }
    std::vector<size_t> local(2, 0);
    const size_t g[2] = {1920, 1080};
    // The last argument is the dimension to try first. With 1 in place of 0 the same global sizes
    // give {1, 540} instead of {960, 1}.
    ASSERT_TRUE(cl.GetLocalWorkSizes(g, local.data(), 2, 1));
    EXPECT_EQ(local, (std::vector<size_t>{1, 540}));
    // The factors come largest first, which lets a search take the first one that fits.
    EXPECT_EQ(cl.GetFactors(12, 1024), (std::vector<size_t>{12, 6, 4, 3, 2, 1}));
    // The limit of 5 drops 12 and 6 and keeps the rest in order.
    EXPECT_EQ(cl.GetFactors(12, 5), (std::vector<size_t>{4, 3, 2, 1}));
    // Zero has no factors to list, so callers must be ready for an empty result.
    EXPECT_TRUE(cl.GetFactors(0, 1024).empty());
}

TEST(OpenCLWorkSizes, CheckNamesTheFirstViolation)
{
    LimitedOpenCL cl;
    cl.SetLimits(64, 256);
    hilog_test::Capture capture;
    struct Case {
        std::vector<size_t> global;
        std::vector<size_t> local;
        const char* message;
    };
    // Each refused case is built so that its message shows the order of the checks. 8 is not a
    // multiple of 16 either, but the report is that 16 is larger, so size is tested before
    // divisibility. 128 divides 128 and breaks just the item limit of 64. 32 and 16 pass one by
    // one, but their product 512 is above the group limit of 256. A local size of 0 is accepted
    // and must not be used as a divisor.
    const Case cases[] = {
        {{100, 64}, {16, 16}, "CheckLocalWorkSizes: localWorkSizes[0]: 16 cannot be divided by globalWorkSizes[0]: 100"},
        {{8, 64}, {16, 16}, "CheckLocalWorkSizes: localWorkSizes[0]: 16 > globalWorkSizes[0]: 8"},
        {{128, 64}, {128, 1}, "CheckLocalWorkSizes: localWorkSizes[0]: 128 > maxWorkItemSizes[0]: 64"},
        {{64, 64}, {32, 16}, "CheckLocalWorkSizes: workGroupSize: 512 > maxWorkGroupSize: 256"},
        {{64, 0}, {16, 0}, nullptr},
        {{64, 64}, {16, 16}, nullptr},
    };
    for (const Case& c : cases) {
        // The capture is emptied for each case, so a message from the case before cannot satisfy
        // this one.
        capture.Clear();
        bool ok = cl.CheckLocalWorkSizes(c.global.data(), c.local.data(), 2);
        EXPECT_EQ(ok, c.message == nullptr) << c.local[0];
        if (c.message != nullptr) {
            EXPECT_TRUE(capture.Has(c.message)) << c.message;
        }
    }
}

TEST(OpenCLWorkSizes, ChoiceAndCheckRefuseMissingSizesAndZeroDimensions)
{
    LimitedOpenCL cl;
    cl.SetLimits(1024, 1024);
    struct Case {
        const char* name;
        std::function<bool(const size_t*, size_t*, size_t)> call;
    };
    // The lambdas give both functions one signature, so the same three bad calls run against each.
    // The 0 is the dimension GetLocalWorkSizes tries first.
    const Case cases[] = {
        {"GetLocalWorkSizes",
         [&](const size_t* g, size_t* l, size_t dims) { return cl.GetLocalWorkSizes(g, l, dims, 0); }},
        {"CheckLocalWorkSizes",
         [&](const size_t* g, size_t* l, size_t dims) { return cl.CheckLocalWorkSizes(g, l, dims); }},
    };
    const size_t g[2] = {1920, 1080};
    // These sizes are valid for 1920 x 1080 under the limits set above, so each call below has one
    // thing wrong with it.
    std::vector<size_t> local{1, 540};
    hilog_test::Capture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.Clear();
        EXPECT_FALSE(c.call(nullptr, local.data(), 2));
        EXPECT_FALSE(c.call(g, nullptr, 2));
        EXPECT_FALSE(c.call(g, local.data(), 0));
        const std::string name = c.name;
        // The three messages are looked up after the three calls, since the capture collects lines
        // until it is cleared. Each must begin with the name of the function that refused.
        EXPECT_TRUE(capture.Has(name + ": globalWorkSizes is null"));
        EXPECT_TRUE(capture.Has(name + ": localWorkSizes is null"));
        EXPECT_TRUE(capture.Has(name + ": workDim is 0"));
    }
}

TEST(OpenCLWorkSizes, AvailableSizesAreTheFactorTuplesWithinTheGroupLimit)
{
    LimitedOpenCL cl;
    // The group limit of 8 is small on purpose: it is the limit that removes tuples below.
    cl.SetLimits(1024, 8);
    const size_t g1[1] = {6};
    EXPECT_EQ(cl.GetAvailableLocalWorkSizes(g1, 1), (std::vector<size_t>{6, 3, 2, 1}));
    const size_t g2[2] = {4, 3};
    // The tuples lie flat, one after the other: (4,1), (2,3), (2,1), (1,3), (1,1). (4,3) is
    // missing because 12 items are above the group limit of 8.
    EXPECT_EQ(cl.GetAvailableLocalWorkSizes(g2, 2), (std::vector<size_t>{4, 1, 2, 3, 2, 1, 1, 3, 1, 1}));
    const size_t g3[3] = {2, 2, 2};
    // Each dimension offers 2 and 1, which makes 2 * 2 * 2 = 8 tuples of three numbers. The
    // largest has exactly 8 items, so the limit itself is still allowed.
    EXPECT_EQ(cl.GetAvailableLocalWorkSizes(g3, 3).size(), 8u * 3u);
    const size_t g4[4] = {2, 2, 2, 2};
    // Four dimensions are more than the function handles, and it answers with an empty list, as it
    // does for null sizes.
    EXPECT_TRUE(cl.GetAvailableLocalWorkSizes(g4, 4).empty());
    EXPECT_TRUE(cl.GetAvailableLocalWorkSizes(nullptr, 2).empty());
}

TEST(OpenCLWorkSizes, WorkGroupTakesLocalSizesOnlyWhenAccepted)
{
    LimitedOpenCL cl;
    cl.SetLimits(1024, 1024);
    OpenCL::WorkGroup wg;
    EXPECT_FALSE(wg.SetLocal(&cl, 8, 8)); /* no global sizes yet */
    ASSERT_TRUE(wg.SetGlobal(&cl, 1920, 1080));
    EXPECT_EQ(wg.workDim, 2u);
    EXPECT_EQ(wg.fixedDim, 0u);
    EXPECT_EQ(wg.globalOffset, nullptr);
    // SetGlobal has already run the divisor search, so usable local sizes are in place before
    // SetLocal is called.
    EXPECT_EQ(wg.localSize[0], 960u);
    EXPECT_EQ(wg.localSize[1], 1u);
    EXPECT_TRUE(wg.SetLocal(&cl, 8, 8));
    EXPECT_EQ(wg.localSize[0], 8u);
    // 1920 leaves a remainder of 2 when divided by 7, so the sizes are refused. The old 8 must
    // survive, or a refused call would leave the group half changed.
    EXPECT_FALSE(wg.SetLocal(&cl, 7, 8));
    EXPECT_EQ(wg.localSize[0], 8u);
    // One local size does not fit a group of two dimensions.
    EXPECT_FALSE(wg.SetLocal(&cl, 8));
    EXPECT_EQ(cl.GetMaxWorkItemSizes(2), 1024u);
    // The dimension index runs from 0 to 2. An index beyond that gives 0 instead of a read past
    // the array.
    EXPECT_EQ(cl.GetMaxWorkItemSizes(3), 0u);
}

TEST(OpenCLWorkSizes, TuningEntriesAreUsedOnlyForTheirDimensionAndWhenUsable)
{
    LimitedOpenCL cl;
    cl.SetLimits(1024, 1024);
    OpenCL::WorkGroup wg;
    ASSERT_TRUE(wg.SetGlobal(&cl, 100, 30));
    EXPECT_TRUE(cl.InsertOpenCLProfiling2DInfo("two", {16, 4}));
    // A name can be entered once. The second call is refused and the first sizes stay, as the
    // lookup of 16 and 4 below shows.
    EXPECT_FALSE(cl.InsertOpenCLProfiling2DInfo("two", {8, 8}));
    EXPECT_TRUE(cl.InsertOpenCLProfiling2DInfo("one", {16}));
    // Inserting does not judge the sizes: zero and negative entries are stored here and turned
    // down later, when they are looked up.
    EXPECT_TRUE(cl.InsertOpenCLProfiling2DInfo("zero", {0, 4}));
    EXPECT_TRUE(cl.InsertOpenCLProfiling2DInfo("negative", {-16, 4}));
    size_t local[2] = {0, 0};
    size_t global[2] = {0, 0};
    ASSERT_TRUE(cl.GetLocalWorkSizeFromMap("two", wg, local, global));
    EXPECT_EQ(local[0], 16u);
    EXPECT_EQ(local[1], 4u);
    // The lookup also gives global sizes that the tuned local sizes divide: 100 becomes 7 * 16 =
    // 112 and 30 becomes 8 * 4 = 32.
    EXPECT_EQ(global[0], 112u);
    EXPECT_EQ(global[1], 32u);
    // An entry with one size is not stretched to two dimensions. It counts as not usable, like a
    // missing name, and the caller keeps its own sizes.
    EXPECT_FALSE(cl.GetLocalWorkSizeFromMap("one", wg, local, global));
    EXPECT_FALSE(cl.GetLocalWorkSizeFromMap("missing", wg, local, global));
    /* A size of 0 (or a negative one) is unusable: never divided by. */
    EXPECT_FALSE(cl.GetLocalWorkSizeFromMap("zero", wg, local, global));
    EXPECT_FALSE(cl.GetLocalWorkSizeFromMap("negative", wg, local, global));
}

TEST(OpenCLTuningFile, LinesFillTheTableUntilTheFirstBadOne)
{
    LimitedOpenCL cl;
    hilog_test::Capture capture;
    // The good file mixes what the reader must accept: a space or none after the comma, an empty
    // line, and one, two or three sizes.
    std::string path = qx_cl_test::WriteDeviceFile(TempDevicePath("good.conf"),
                                                   "KernelA, 16 4\n\nKernelB,8\nKernelC,1 2 3\n");
    EXPECT_TRUE(ReadOptimizedLocalWorkSz(path, &cl));
    OpenCL::WorkGroup wg;
    ASSERT_TRUE(wg.SetGlobal(&cl, 32, 32));
    size_t local[2];
    size_t global[2];
    ASSERT_TRUE(cl.GetLocalWorkSizeFromMap("KernelA", wg, local, global));
    EXPECT_EQ(local[0], 16u);
    EXPECT_EQ(local[1], 4u);
    // There is no direct query for an entry, so an insert serves as the probe: it is refused when
    // the name is already in the table. The test uses this for the bad files too.
    EXPECT_FALSE(cl.InsertOpenCLProfiling2DInfo("KernelB", {1}));
    EXPECT_FALSE(cl.InsertOpenCLProfiling2DInfo("KernelC", {1}));
    std::remove(QRX::DevicePath(path).c_str());

    struct Case {
        const char* content;
        const char* message;
        const char* keptKernel;
    };
    // A line without exactly one comma gives "config is invalid". A line with one comma but no
    // sizes, four sizes or a size that is not a number gives "invalid config file". A repeated
    // name is caught by the table itself. Each case starts with a good line to show that what came
    // before the stop is kept.
    const Case cases[] = {
        {"K1, 4\nK2 16 4\nK3, 2\n", "config is invalid. file:%s", "K1"},
        {"K1, 4\nK2, 16, 4, x\n", "config is invalid. file:%s", "K1"},
        {"K1, 4\nK2, 16 4,\n", "config is invalid. file:%s", "K1"},
        {"K1, 4\nK2, 16 4x\n", "invalid config file %s", "K1"},
        {"K1, 4\nK2, 1 2 3 4\n", "invalid config file %s", "K1"},
        {"K1, 4\nK2, none\n", "invalid config file %s", "K1"},
        {"K1, 4\nK1, 8\n", "InsertOpenCLProfiling2DInfo is failed. kernelName:K1", "K1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own instance, so entries of an earlier file cannot be mistaken for
        // entries of this one.
        LimitedOpenCL fresh;
        std::string p = qx_cl_test::WriteDeviceFile(TempDevicePath("bad" + std::to_string(n++) + ".conf"), c.content);
        capture.Clear();
        EXPECT_FALSE(ReadOptimizedLocalWorkSz(p, &fresh)) << c.content;
        char message[256];
        // The message is used as the format. The last case has no %s, and the path is then simply
        // ignored.
        std::snprintf(message, sizeof(message), c.message, p.c_str());
        EXPECT_TRUE(capture.HasPart(std::string(", ") + message)) << message;
        EXPECT_FALSE(fresh.InsertOpenCLProfiling2DInfo(c.keptKernel, {1})) << "entries before the stop stay";
        // In the first case K3 stands after the bad line, so an insert that succeeds proves that
        // reading stopped there.
        EXPECT_TRUE(fresh.InsertOpenCLProfiling2DInfo("K3", {1})) << "nothing after the stop is read";
        std::remove(QRX::DevicePath(p).c_str());
    }
    capture.Clear();
    // The tuning file is optional in its effect: without it kernels still run, but the reader
    // returns false and logs a warning.
    EXPECT_FALSE(ReadOptimizedLocalWorkSz("/chip_prod/etc/camera/libcl/missing.conf", &cl));
    EXPECT_TRUE(capture.HasPart(", Warning: Open optimized config file is failed, opencl will run slowly."));
}

TEST(OpenCLProgram, BuiltFromSourceAndFromTheSavedBinary)
{
    SetMemAllocator(CameraHostAllocator());
    std::string binary = QRX::DevicePath(TempDevicePath("probe.bin"));
    {
        // The first instance lives in this block alone. It is gone before the binary is loaded, so
        // the second one cannot draw on a program already built.
        Bare bare;
        ASSERT_TRUE(bare.ok);
        ASSERT_TRUE(bare.cl.BuildCLFile(qx_cl_test::TestKernelSource()));
        EXPECT_EQ(bare.cl.GetCurrentProgramPath(), qx_cl_test::TestKernelSource());
        cl_program program = bare.cl.GetProgram();
        ASSERT_NE(program, nullptr);
        /* The same path again is not rebuilt. */
        EXPECT_TRUE(bare.cl.BuildCLFile(qx_cl_test::TestKernelSource()));
        // An equal handle shows that the second call found the program by its path instead of
        // compiling it again.
        EXPECT_EQ(bare.cl.GetProgram(), program);
        // Programs are kept by the path they were built from, so the source path picks which one
        // is saved.
        ASSERT_TRUE(bare.cl.SaveBinary(qx_cl_test::TestKernelSource(), binary));
    }
    Bare bare;
    ASSERT_TRUE(bare.ok);
    // The ending of the path decides how a program is made: .cl is compiled from source and .bin
    // is loaded as a binary.
    ASSERT_TRUE(bare.cl.BuildCLFile(binary));
    EXPECT_EQ(bare.cl.GetCurrentProgramPath(), binary);
    void* outBuf = MallocAlign(4096);
    ASSERT_NE(outBuf, nullptr);
    OpenCL::WorkGroup wg;
    ASSERT_TRUE(wg.SetGlobal(&bare.cl, 8, 2));
    ASSERT_TRUE(bare.cl.CallV("QxWorkSizes", wg, Buffer(outBuf, 4096)));
    ASSERT_TRUE(bare.cl.FinishAndInvalidate(outBuf));
    // Words 2 and 3 are the global sizes. Bare reads no tuning file, so 8 x 2 reaches the kernel
    // without being rounded up.
    EXPECT_EQ(static_cast<uint32_t*>(outBuf)[2], 8u);
    EXPECT_EQ(static_cast<uint32_t*>(outBuf)[3], 2u);
    FreeAlign(outBuf);
    std::remove(binary.c_str());
}

TEST(OpenCLProgram, BadProgramFilesFailWithTheirMessages)
{
    Bare bare;
    ASSERT_TRUE(bare.ok);
    hilog_test::Capture capture;
    EXPECT_FALSE(bare.cl.BuildCLFile(""));
    EXPECT_TRUE(capture.Has("BuildCLFile: opencl file path is null"));
    // The ending is checked before the file is opened: this path is refused as invalid, not as
    // missing.
    EXPECT_FALSE(bare.cl.BuildCLFile("/tmp/program.txt"));
    EXPECT_TRUE(capture.Has("BuildCLFile: invalid opencl file /tmp/program.txt"));

    std::string empty = QRX::DevicePath(TempDevicePath("empty.bin"));
    { std::ofstream touch(empty); }
    // The stream above is closed at the end of its block, so the file exists with a length of 0.
    // The end position of 0 is what the reader reports as a failed seek.
    EXPECT_FALSE(bare.cl.BuildCLFile(empty));
    EXPECT_TRUE(capture.Has("BuildBinary: failed to seek, pos = 0"));
    EXPECT_TRUE(capture.Has("BuildCLFile: failed to build opencl kernel from binary"));
    std::remove(empty.c_str());

    std::string missing = QRX::DevicePath(TempDevicePath("missing.cl"));
    EXPECT_FALSE(bare.cl.BuildCLFile(missing));
    EXPECT_TRUE(capture.Has("BuildSource, failed to open file: " + missing));
    EXPECT_TRUE(capture.Has("BuildCLFile: failed to build opencl kernel from source"));

    std::string broken = QRX::DevicePath(TempDevicePath("broken.cl"));
    { std::ofstream(broken) << "__kernel void Broken(__global int* p) { p[0] = undefined_name; }\n"; }
    // Earlier failures have logged build messages too. Clearing makes sure that the next checks
    // see those of the broken source.
    capture.Clear();
    EXPECT_FALSE(bare.cl.BuildCLFile(broken));
    EXPECT_TRUE(capture.Has("BuildProgram, clBuildProgram: Build program failure"));
    // This line carries the compiler's own log. Its text depends on the driver, so just the
    // heading is matched.
    EXPECT_TRUE(capture.HasPart("BuildProgram\n"));
    /* A failed path is tried again; once it builds it is the current program. */
    { std::ofstream(broken) << "__kernel void Fixed(__global int* p) { p[0] = 1; }\n"; }
    // The failed attempt must not be remembered under this path, or the corrected file would never
    // be compiled.
    EXPECT_TRUE(bare.cl.BuildCLFile(broken));
    EXPECT_EQ(bare.cl.GetCurrentProgramPath(), broken);
    std::remove(broken.c_str());

    EXPECT_FALSE(bare.cl.SaveBinary("", "x.bin"));
    EXPECT_FALSE(bare.cl.SaveBinary("a.cl", ""));
    // Both paths are given here, but no program was built from a.cl, so there is nothing to save.
    EXPECT_FALSE(bare.cl.SaveBinary("a.cl", "x.bin"));
    EXPECT_TRUE(capture.Has("SaveBinary, source file path is empty"));
    EXPECT_TRUE(capture.Has("SaveBinary, binary file path is empty"));
    EXPECT_TRUE(capture.Has("SaveBinary, program not found: a.cl"));

    // An instance that was never set up must answer with null and a message rather than fail on
    // missing state.
    OpenCL none;
    EXPECT_EQ(none.GetProgram(), nullptr);
    EXPECT_TRUE(capture.Has("GetProgram, program is empty."));
}

TEST(OpenCLProfiling, EveryLaunchWaitsAndReportsItsDuration)
{
    SetMemAllocator(CameraHostAllocator());
    Bare bare(true);
    ASSERT_TRUE(bare.ok);
    EXPECT_TRUE(bare.cl.IsProfiling());
    ASSERT_TRUE(bare.cl.BuildCLFile(qx_cl_test::ProgramPath()));
    // 1 << 20 is 1024 * 1024, so the launch below covers each element of both 4 MiB buffers once.
    const int n = 1 << 20;
    void* a = MallocAlign(n * 4);
    void* b = MallocAlign(n * 4);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Just the input is cleared. Element n - 1 of b must then be 0 + 2, written by the last work
    // item.
    std::memset(a, 0, n * 4);
    OpenCL::WorkGroup wg;
    ASSERT_TRUE(wg.SetGlobal(&bare.cl, 1024, 1024));
    hilog_test::Capture capture;
    ASSERT_TRUE(bare.cl.CallV("QxAddU32", wg, Buffer(a, n * 4), 0, Buffer(b, n * 4), 0, 1024, 1024, 2u));
    /* The launch waited: the result is there before any finish. */
    EXPECT_EQ(static_cast<uint32_t*>(b)[n - 1], 2u);
    std::string line;
    for (const std::string& t : capture.Texts()) {
        // rfind with position 0 can match at the start alone, which makes it a test for a prefix.
        // If several lines match, the last one is kept.
        if (t.rfind("kernel QxAddU32", 0) == 0) {
            line = t;
        }
    }
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line.find("GWS[1024,1024]"), std::string::npos) << line;
    // The divisor search gives 1024 for the first dimension, and no tuning file is loaded to
    // change it. The check counts on a device that allows 1024 items there.
    EXPECT_NE(line.find("LWS[1024,1]"), std::string::npos) << line;
    unsigned long us = 0;
    // The time follows the first ": " of the line. It is parsed so that the logged number can be
    // compared with GetKernelDuration, which must report the same launch in the same unit.
    ASSERT_EQ(std::sscanf(line.c_str() + line.find(": ") + 2, "%lu us", &us), 1) << line;
    EXPECT_EQ(us, bare.cl.GetKernelDuration());
    // The kernel is long done, but the memory objects of a and b are still cached. Finish drops
    // them before the buffers are freed.
    EXPECT_TRUE(bare.cl.Finish());
    FreeAlign(a);
    FreeAlign(b);
}

TEST_F(OpenCLTest, CacheUpkeepReachesTheHostDescriptors)
{
    ZVMat a(1, 4, 256, 256, MAT_U8);
    ZVMat b(1, 4, 256, 256, MAT_U8);
    ZVMat c(1, 4, 256, 256, MAT_U8);
    ASSERT_EQ(a.Create(), 0);
    ASSERT_EQ(b.Create(), 0);
    ASSERT_EQ(c.Create(), 0);
    zva_ibuf* ia = getIBufByAddr(a.rawData);
    zva_ibuf* ib = getIBufByAddr(b.rawData);
    zva_ibuf* ic = getIBufByAddr(c.rawData);
    // The counters are read first and compared as differences, because the buffers may have been
    // flushed before this point.
    uint64_t fa = CameraHostBufferFlushes(ia);
    uint64_t fb = CameraHostBufferFlushes(ib);
    uint64_t fc = CameraHostBufferFlushes(ic);
    EXPECT_TRUE(cl_->Flush(a, b, c));
    EXPECT_EQ(CameraHostBufferFlushes(ia), fa + 1);
    EXPECT_EQ(CameraHostBufferFlushes(ib), fb + 1);
    EXPECT_EQ(CameraHostBufferFlushes(ic), fc + 1);
    uint64_t va = CameraHostBufferInvalidates(ia);
    EXPECT_TRUE(cl_->FinishAndInvalidate(a));
    EXPECT_EQ(CameraHostBufferInvalidates(ia), va + 1);
    // An address 100 bytes into the matrix belongs to the same buffer, so the same descriptor must
    // count the invalidate.
    EXPECT_TRUE(cl_->FinishAndInvalidate(static_cast<uint8_t*>(a.rawData) + 100));
    EXPECT_EQ(CameraHostBufferInvalidates(ia), va + 2);
    uint64_t vc = CameraHostBufferInvalidates(ic);
    // Invalidate takes several matrices, as Flush does. The count of the last one shows that the
    // call went through to the end.
    EXPECT_TRUE(cl_->Invalidate(b, c));
    EXPECT_EQ(CameraHostBufferInvalidates(ic), vc + 1);

    /* A null host pointer needs no upkeep: true without touching the queue. */
    EXPECT_TRUE(cl_->Flush(static_cast<const void*>(nullptr)));
    EXPECT_TRUE(cl_->FinishAndInvalidate(static_cast<const void*>(nullptr)));

    /* The host's refusal is passed on, for pointers and descriptors alike. */
    CameraHostSetFlushFails(1);
    capture_.Clear();
    EXPECT_FALSE(cl_->Flush(static_cast<const void*>(a.rawData)));
    EXPECT_TRUE(capture_.Has("Flush: allocator failed to flush"));
    EXPECT_FALSE(cl_->Flush(*ia));
    // The matrices are handled in order and the failure comes at a, so b must not be flushed. The
    // unchanged count of ib below confirms it.
    EXPECT_FALSE(cl_->Flush(a, b, c));
    char expected[128];
    std::snprintf(expected, sizeof(expected), ", FlushCache ptr:%p failed!", a.rawData);
    EXPECT_TRUE(capture_.HasPart(expected));
    EXPECT_EQ(CameraHostBufferFlushes(ib), fb + 1) << "stopped at the first failure";
    // The flush failure is switched off before the invalidate failure is switched on, so the two
    // are tested apart.
    CameraHostSetFlushFails(0);
    CameraHostSetInvalidateFails(1);
    EXPECT_FALSE(cl_->Invalidate(static_cast<const void*>(a.rawData)));
    EXPECT_TRUE(capture_.Has("Invalidate: allocator failed to invalidate"));
    // The queue can finish here, but the result is still false: the caller must not read a matrix
    // whose cache lines could not be dropped.
    EXPECT_FALSE(cl_->FinishAndInvalidate(a));
    // The switch is not tied to a buffer, so it is turned back before the test goes on.
    CameraHostSetInvalidateFails(0);

    /* A pointer that belongs to no buffer cannot be kept coherent. */
    int local = 0;
    capture_.Clear();
    // A variable on the stack has no buffer descriptor. The call fails and says so, unlike the
    // null pointer above, which counts as nothing to do.
    EXPECT_FALSE(cl_->Flush(static_cast<const void*>(&local)));
    EXPECT_TRUE(capture_.Has("Flush, get_ibuf: ibuf is null"));
}

TEST_F(OpenCLTest, ReadBufferCopiesAMemoryObjectBack)
{
    ZVMat src(1, 1, 64, 64, MAT_U32);
    ASSERT_EQ(src.Create(), 0);
    qx_cl_test::Fill(src, 11);
    // The matrix makes a memory object of its own here, and the reads below use it directly
    // instead of going through a launch.
    ASSERT_TRUE(src.CreateClMem(true));
    std::vector<uint32_t> back(64, 0);
    // 256 bytes are the 64 elements of 4 bytes. The last one holds 11 + 63 * 3 = 200.
    EXPECT_TRUE(cl_->FinishAndReadBuffer(back.data(), 256, src.GetClMem()));
    EXPECT_EQ(back[63], 11u + 63u * 3u);
    // This read blocks and takes 4 bytes from byte offset 4, which is element 1: 11 + 3 = 14. It
    // overwrites back[0], which held 11, so a read from offset 0 would be noticed.
    EXPECT_TRUE(cl_->clEnqueueReadBuffer(CL_TRUE, 4, 4, back.data(), src.GetClMem(), 0, nullptr, nullptr));
    EXPECT_EQ(back[0], 14u);
}

TEST(OpenCLPrintf, CallbackPrintsAtMostTheGivenLength)
{
    hilog_test::Capture capture;
    const char text[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}; /* no terminating zero */
    // The text has no end mark, so the length is the one thing that stops the print after "abc".
    QRX::OpenCLPrintfCallback(text, 3, 1, nullptr);
    EXPECT_TRUE(capture.Has("output length: 3\noutput data: \nabc"));
    // Here the length is larger than the text. The print stops at the terminating zero, while the
    // length line still shows the 10 that was passed.
    QRX::OpenCLPrintfCallback("xy", 10, 1, nullptr);
    EXPECT_TRUE(capture.Has("output length: 10\noutput data: \nxy"));
}

TEST(OpenCLProfiling, PropertySwitchTurnsProfilingOnAtBringUp)
{
    SetMemAllocator(CameraHostAllocator());
    quilex::test::KeepOpenCLDriverLoaded();
    std::string file = QRX::DevicePath(TempDevicePath("props.conf"));
    struct Case {
        const char* content;
        bool profiling;
    };
    // The value 10 turns profiling on just as 1 does. A 0 and a file without the property both
    // leave it off.
    const Case cases[] = {
        {"persist.vendor.debug.morva.opencl_profiler_switch=1\n", true},
        {"persist.vendor.debug.morva.opencl_profiler_switch=10\n", true},
        {"persist.vendor.debug.morva.opencl_profiler_switch=0\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        { std::ofstream(file) << c.content; }
        // The property file has to be in place before InitOpencl, which reads the switch. The
        // variable is removed right after the bring-up, so the launch below shows that the choice
        // was kept in the instance.
        setenv("QUILEX_PROPERTY_FILE", file.c_str(), 1);
        ASSERT_TRUE(InitOpencl(CameraHostAllocator(), qx_cl_test::ProgramPath(), qx_cl_test::kTuningPath));
        unsetenv("QUILEX_PROPERTY_FILE");
        OpenCL* cl = GetOpenCL();
        EXPECT_EQ(cl->IsProfiling(), c.profiling) << c.content;
        void* buf = MallocAlign(4096);
        OpenCL::WorkGroup wg;
        ASSERT_TRUE(wg.SetGlobal(cl, 2, 2));
        hilog_test::Capture capture;
        ASSERT_TRUE(cl->CallV("QxWorkSizes", wg, Buffer(buf, 4096)));
        bool profiled = false;
        for (const std::string& t : capture.Texts()) {
            // The space after the kernel name is part of the prefix, so a kernel whose name merely
            // begins the same way would not count.
            profiled = profiled || t.rfind("kernel QxWorkSizes ", 0) == 0;
        }
        EXPECT_EQ(profiled, c.profiling) << c.content;
        EXPECT_TRUE(cl->Finish());
        FreeAlign(buf);
        // Each round ends its instance, or the next InitOpencl would not start from the new
        // property file.
        DestroyOpencl();
    }
    std::remove(file.c_str());
}

/* The build's sysroot holds the platform's performance library, as a device
 * does: bring-up takes its queue constructor and logs no warning or error. */
TEST(OpenCLBringUp, SysrootPerformanceLibraryGivesTheQueueQuietly)
{
    SetMemAllocator(CameraHostAllocator());
    quilex::test::KeepOpenCLDriverLoaded();
    // The capture starts before the bring-up and is read after DestroyOpencl, so a warning from
    // any stage between them is seen.
    hilog_test::Capture capture;
    ASSERT_TRUE(InitOpencl(CameraHostAllocator(), qx_cl_test::ProgramPath(), qx_cl_test::kTuningPath));
    EXPECT_TRUE(capture.Has("success to load library: libdmv_be.so"));
    // The log line says that the library was loaded. This pointer shows that the queue constructor
    // was also found in it.
    EXPECT_NE(GetOpenCL()->GetLoader()->dmvClCreateCommandQueueWithProperties, nullptr);
    void* buf = MallocAlign(4096);
    OpenCL::WorkGroup wg;
    ASSERT_TRUE(wg.SetGlobal(GetOpenCL(), 2, 2));
    EXPECT_TRUE(GetOpenCL()->CallV("QxWorkSizes", wg, Buffer(buf, 4096)));
    EXPECT_TRUE(GetOpenCL()->Finish());
    FreeAlign(buf);
    DestroyOpencl();
    for (const hilog_test::Record& r : capture.Records()) {
        // Log levels rise with severity, so a level below LOG_WARN leaves debug and info messages.
        EXPECT_LT(r.level, LOG_WARN) << r.text;
    }
}

/* The shipped program holds the operators' kernels and none of the tests'
 * own, which are in the tests' program file. */
TEST(OpenCLProgramFiles, TheTestKernelsAreOnlyInTheTestsProgram)
{
    const char* testKernels[] = {"QxProbeArgs",        "QxAddU32",        "QxScaleF16",      "QxWorkSizes",
                                 "QxReadImage",        "HalideProbeScalars", "HalideProbeCopy", "HalideProbeEmpty"};
    auto kernelNames = [](const std::string& path) {
        SetMemAllocator(CameraHostAllocator());
        // A new instance for each path makes sure that the names come from that program alone.
        Bare bare;
        EXPECT_TRUE(bare.ok);
        EXPECT_TRUE(bare.cl.BuildCLFile(path)) << path;
        cl_program program = bare.cl.GetProgram();
        size_t size = 0;
        std::string names;
        // The first query asks for the length and the second fills the string. With a null program
        // or a failed query the names stay empty.
        if (program != nullptr &&
            bare.cl.GetLoader()->clGetProgramInfo(program, CL_PROGRAM_KERNEL_NAMES, 0, nullptr, &size) == CL_SUCCESS) {
            names.resize(size);
            bare.cl.GetLoader()->clGetProgramInfo(program, CL_PROGRAM_KERNEL_NAMES, size, &names[0], nullptr);
        }
        // The reported size counts the terminating zero, and going through c_str() cuts it off.
        // OpenCL separates the names by semicolons, so one more at each end lets a search for
        // ";name;" match whole names, the first and last included.
        return ";" + std::string(names.c_str()) + ";";
    };
    const std::string shipped = kernelNames(quilex::test::OpenCLProgramPath());
    const std::string tests = kernelNames(qx_cl_test::ProgramPath());
    // One kernel known to be shipped must be found first. Without this an empty list would pass
    // the checks for absence below.
    EXPECT_NE(shipped.find(";clTone3DSliceV25;"), std::string::npos) << shipped;
    for (const char* k : testKernels) {
        EXPECT_EQ(shipped.find(std::string(";") + k + ";"), std::string::npos) << k;
        // The name must also be present in the tests' program. A misspelt or renamed kernel would
        // otherwise pass the check above without proving anything.
        EXPECT_NE(tests.find(std::string(";") + k + ";"), std::string::npos) << k;
    }
}
