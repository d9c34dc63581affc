/* The compute layer on the host's real OpenCL device: bring-up, programs,
 * argument kinds, buffer imports, work sizes, profiling and cache upkeep. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "opencl_test_util.h"
#include "support/allocator_fixture.h"
#include "quilex/half.h"
#include "quilex/runtime/opencl_allocator.h"

using qx_cl_test::Buffer;
using qx_cl_test::MatArg;
using qx_cl_test::OpenCLTest;
using qx_cl_test::ProgramPath;
using QRX::OpenCL;

namespace {

/* Adds `add` to every element of src into dst on the GPU and reads dst back. */
bool RunAdd(OpenCL* cl, ZVMat& src, ZVMat& dst, int width, int height, unsigned add)
{
    OpenCL::WorkGroup wg;
    // SetGlobal also picks local sizes that suit the device, so wg is ready to launch with no
    // SetLocal call.
    if (!wg.SetGlobal(cl, width, height)) {
        return false;
    }
    // Both matrices are written back before the launch: src so that the device sees what the CPU
    // filled in, dst so that no dirty cache line left by a memset can land later on top of the
    // kernel's output.
    if (!cl->Flush(src, dst)) {
        return false;
    }
    // GetBufferOffset counts bytes and the kernel counts 32-bit elements, hence the division by 4:
    // a matrix 1024 bytes into its buffer starts at element 256. No stride is passed, so the rows
    // must lie packed.
    if (!cl->CallV("QxAddU32", wg, MatArg(src), static_cast<int>(src.GetBufferOffset() / 4), MatArg(dst),
                   static_cast<int>(dst.GetBufferOffset() / 4), width, height, add)) {
        return false;
    }
    // The launch may return before the kernel has run. Finishing first and invalidating second
    // matters: an invalidate during the run could let the CPU cache old bytes of dst again.
    return cl->FinishAndInvalidate(dst);
}

/* QxAddU32 over n elements of src into dst shifted by `shift` elements. */
bool RunShiftedAdd(OpenCL* cl, ZVMat& src, ZVMat& dst, int n, int shift)
{
    OpenCL::WorkGroup wg;
    // The shift goes in as the destination's element offset. The chain stops at the first failure,
    // so dst is not read back after a refused launch.
    return wg.SetGlobal(cl, n, 1) && cl->CallV("QxAddU32", wg, MatArg(src), 0, MatArg(dst), shift, n, 1, 1u) &&
           cl->FinishAndInvalidate(dst);
}

}  // namespace

/* In a guard mode a kernel that writes one element beyond a camera-host
 * buffer, or one before it, kills the process: the kernel works on the
 * library's mapping of the buffer's allocation, whose edge is the buffer's. */
using OpenCLGuardDeathTest = OpenCLTest;
// The suite name ends in DeathTest, which makes googletest run it ahead of the ordinary suites.
TEST_F(OpenCLGuardDeathTest, AKernelSteppingOutsideACameraHostBufferFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the driver's threads do not survive a fork
    const int n = 64;  // 256 bytes: the placement at an allocation's end suits the device's sub-buffer alignment
    for (CameraHostGuard guard : {CAMERA_HOST_GUARD_END, CAMERA_HOST_GUARD_START}) {
        SCOPED_TRACE(guard);
        // The scope stands before the matrices, so their memory is allocated in the guard mode,
        // and by C++ order it is destroyed after them.
        quilex::test::CameraHostGuardScope scope(guard);
        ZVMat src(1, 1, n, n, MAT_U32);
        ZVMat dst(1, 1, n, n, MAT_U32);
        ASSERT_EQ(src.Create(), 0);
        ASSERT_EQ(dst.Create(), 0);
        qx_cl_test::Fill(src, 10);
        // The same launch without a shift has to succeed first. It shows that a death further down
        // comes from the step outside and not from the setup.
        ASSERT_TRUE(RunShiftedAdd(cl_, src, dst, n, 0));
        // Fill counts up from 10 in steps of 3 and the kernel adds 1, so element 63 holds 10 + 189
        // + 1 = 200.
        EXPECT_EQ(static_cast<uint32_t*>(dst.rawData)[n - 1], 10u + 3u * (n - 1) + 1u);
        // With the end guarded, shift 1 writes elements 1 to 64, and 64 is the first one beyond.
        // With the start guarded, shift -1 writes elements -1 to 62. The threadsafe style runs
        // this test again from its start in a child process, so the steps above must work there
        // too, and the parent's device is left alone.
        EXPECT_DEATH(RunShiftedAdd(cl_, src, dst, n, guard == CAMERA_HOST_GUARD_END ? 1 : -1), "");
    }
}

TEST_F(OpenCLTest, KernelOfTheProgramFileRunsOnCameraHostBuffers)
{
    EXPECT_EQ(cl_->GetCurrentProgramPath(), ProgramPath());
    EXPECT_NE(cl_->GetProgram(), nullptr);
    const int w = 67;
    const int h = 5;
    ZVMat src(1, h, w, w, MAT_U32);
    ZVMat dst(1, h, w, w, MAT_U32);
    ASSERT_EQ(src.Create(), 0);
    ASSERT_EQ(dst.Create(), 0);
    qx_cl_test::Fill(src, 100);
    std::memset(dst.rawData, 0, dst.GetDataSize());
    ASSERT_TRUE(RunAdd(cl_, src, dst, w, h, 7));
    const uint32_t* out = static_cast<const uint32_t*>(dst.rawData);
    // The packed rows are checked as one run of 67 * 5 = 335 elements. The last one, index 334,
    // must be 100 + 1002 + 7 = 1109.
    for (int i = 0; i < w * h; ++i) {
        ASSERT_EQ(out[i], 100u + static_cast<uint32_t>(i) * 3u + 7u) << i;
    }
}

TEST_F(OpenCLTest, SubBufferOffsetsLandAtTheRightHostBytes)
{
    // Guarding is off because the test needs buffers that share one allocation, which the share
    // ids and the nonzero share offset below confirm.
    quilex::test::CameraHostGuardScope pooled(CAMERA_HOST_GUARD_OFF);
    /* Several buffers of one shared allocation: all but the first are
     * sub-buffers at 4 KiB offsets of one parent import. */
    std::vector<void*> buffers;
    for (int i = 0; i < 3; ++i) {
        buffers.push_back(MallocAlign(3 * 4096));
        ASSERT_NE(buffers.back(), nullptr);
    }
    zva_ibuf* third = getIBufByAddr(buffers[2]);
    ASSERT_NE(third, nullptr);
    ASSERT_NE(third->getShareOffset(third), 0u);
    ASSERT_EQ(third->getShareId(third), getIBufByAddr(buffers[1])->getShareId(getIBufByAddr(buffers[1])));

    auto* zv = dynamic_cast<QRX::ZvAllocator*>(cl_->GetAllocator());
    ASSERT_NE(zv, nullptr);
    // Two objects are made for two different buffers, yet the count of parent imports must be 1:
    // the second one reuses the import made for the first.
    ASSERT_NE(zv->GetMemObj(cl_->GetContext(), buffers[1], 3 * 4096, CL_MEM_READ_WRITE, true), nullptr);
    ASSERT_NE(zv->GetMemObj(cl_->GetContext(), buffers[2], 3 * 4096, CL_MEM_READ_WRITE, true), nullptr);
    EXPECT_EQ(zv->ParentImportCount(), 1u);

    /* A matrix 1 KiB into the second buffer, written from the start of the third. */
    const int w = 16;
    const int h = 4;
    // The matrix takes 16 * 4 * 4 = 256 bytes, so it covers bytes 1024 to 1279 of a 12288-byte
    // buffer and leaves room on both sides to catch stray writes.
    uint8_t* inner = static_cast<uint8_t*>(buffers[1]) + 1024;
    // The pattern has to be laid before the launch. RunAdd flushes dst, so the bytes around the
    // matrix reach memory before the kernel writes.
    std::memset(buffers[1], 0xEE, 3 * 4096);
    ZVMat src(buffers[2], 1, h, w, w, MAT_U32);
    ZVMat dst(inner, 1, h, w, w, MAT_U32);
    EXPECT_EQ(dst.GetBufferOffset(), 1024u);
    qx_cl_test::Fill(src, 5);
    ASSERT_TRUE(RunAdd(cl_, src, dst, w, h, 1));
    const uint32_t* out = reinterpret_cast<const uint32_t*>(inner);
    for (int i = 0; i < w * h; ++i) {
        ASSERT_EQ(out[i], 5u + static_cast<uint32_t>(i) * 3u + 1u) << i;
    }
    /* Nothing outside the matrix was written. */
    EXPECT_EQ(static_cast<uint8_t*>(buffers[1])[1023], 0xEE);
    // Byte 256 is the first one after the matrix. Together with byte 1023 of the buffer it would
    // show an offset that is wrong by a single element in either direction.
    EXPECT_EQ(inner[w * h * 4], 0xEE);

    /* The parent import ends with the launches: the host may free the
     * allocation now, and a kept import would pin its memory. */
    EXPECT_EQ(zv->ParentImportCount(), 0u);
    // The matrices point into the buffers without having allocated them, so they are let go before
    // the memory is freed.
    src.Release();
    dst.Release();
    for (void* b : buffers) {
        FreeAlign(b);
    }
}

TEST_F(OpenCLTest, LaunchObjectsAreCachedPerAddressUntilTheFinish)
{
    void* a = MallocAlign(8192);
    void* b = MallocAlign(8192);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    QRX::Allocator* alloc = cl_->GetAllocator();
    cl_context ctx = cl_->GetContext();
    cl_mem first = alloc->GetMemObj(ctx, a, 8192, CL_MEM_READ_WRITE, true);
    ASSERT_NE(first, nullptr);
    // A second request for the same address, size and flags must give the same handle, not a
    // second import. GetMemObjByAddr then finds it by address alone.
    EXPECT_EQ(alloc->GetMemObj(ctx, a, 8192, CL_MEM_READ_WRITE, true), first);
    EXPECT_EQ(alloc->GetMemObjByAddr(a), first);
    EXPECT_NE(alloc->GetMemObj(ctx, b, 8192, CL_MEM_READ_WRITE, true), nullptr);
    EXPECT_TRUE(cl_->Finish());
    // Finish empties the cache, so the lookup by address finds nothing and the next GetMemObj has
    // to create an object again.
    EXPECT_EQ(alloc->GetMemObjByAddr(a), nullptr);
    // The new handle is tested for null but not compared with first, since a driver may hand out
    // the same value again after a release.
    EXPECT_NE(alloc->GetMemObj(ctx, a, 8192, CL_MEM_READ_WRITE, true), nullptr);

    /* Caller-owned objects are the caller's to release. */
    cl_mem own = cl_->GetMemObj(a, 8192, CL_MEM_READ_WRITE, true);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(cl_->ReleaseMemObj(own));
    EXPECT_FALSE(cl_->ReleaseMemObj(nullptr));
    // The allocator still holds the object made for a after the last finish. This finish drops it
    // before the memory is freed.
    EXPECT_TRUE(cl_->Finish());
    FreeAlign(a);
    FreeAlign(b);
}

TEST_F(OpenCLTest, HostMemoryOutsideEveryBufferIsNotImported)
{
    std::vector<uint32_t> plain(64, 1);
    // The vector lies on the ordinary heap, so no host buffer descriptor covers its address and
    // the import is refused with a null object and a log line.
    cl_mem mem = cl_->GetAllocator()->GetMemObj(cl_->GetContext(), plain.data(), 256, CL_MEM_READ_WRITE, true);
    EXPECT_EQ(mem, nullptr);
    char expected[128];
    std::snprintf(expected, sizeof(expected), "GetMemObj, buf: %p, get_ibuf: ibuf is null",
                  static_cast<void*>(plain.data()));
    EXPECT_TRUE(capture_.Has(expected));
    /* As a plain buffer it is copied and dropped at the next finish. */
    mem = cl_->GetAllocator()->GetMemObj(cl_->GetContext(), plain.data(), 256,
                                         CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, false);
    EXPECT_NE(mem, nullptr);
    EXPECT_TRUE(cl_->Finish());
}

TEST_F(OpenCLTest, EveryArgumentKindReachesTheKernelWithItsSize)
{
    void* outBuf = MallocAlign(4096);
    void* inBuf = MallocAlign(4096);
    ASSERT_NE(outBuf, nullptr);
    ASSERT_NE(inBuf, nullptr);
    std::memset(outBuf, 0, 4096);
    uint32_t* in = static_cast<uint32_t*>(inBuf);
    for (int i = 0; i < 16; ++i) {
        // Each element carries its own index in the low bits, so the word the kernel returns tells
        // which element it read.
        in[i] = 0xA0000000u + static_cast<uint32_t>(i);
    }
    std::vector<OpenCL::Arg> args(10);
    args[0] = OpenCL::MakeArg(Buffer(outBuf, 4096));
    args[1] = OpenCL::MakeArg(-123456789);
    args[2] = OpenCL::MakeArg(4000000000u);
    args[3] = OpenCL::MakeArg(-2.5f);
    args[4] = OpenCL::MakeArg(static_cast<unsigned short>(0xBEEF));
    // The 64-bit value is set by hand, type and union member together. Call goes by the type, so
    // the two must agree.
    args[5].type = OpenCL::Value64;
    args[5].u64 = 0x0123456789ABCDEFull;
    /* A memory object the caller made itself. */
    cl_mem raw = cl_->GetMemObj(inBuf, 4096, CL_MEM_READ_WRITE, true);
    ASSERT_NE(raw, nullptr);
    args[6] = OpenCL::MakeArg(raw);
    args[7] = OpenCL::MakeArg(9);
    args[8] = OpenCL::MakeArg(static_cast<unsigned short>(0x1234));
    args[9] = OpenCL::MakeArg(-1);
    OpenCL::WorkGroup wg;
    // A single work item is enough, because the kernel just copies its arguments into the output
    // words.
    ASSERT_TRUE(wg.SetGlobal(cl_, 1, 1));
    ASSERT_TRUE(cl_->Call("QxProbeArgs", wg, args.data(), args.size()));
    ASSERT_TRUE(cl_->FinishAndInvalidate(outBuf));
    const uint32_t* out = static_cast<const uint32_t*>(outBuf);
    float f = -2.5f;
    uint32_t fbits = 0;
    // The float is compared by its bits, so a value converted to an integer on the way would be
    // noticed.
    std::memcpy(&fbits, &f, 4);
    EXPECT_EQ(out[0], static_cast<uint32_t>(-123456789));
    EXPECT_EQ(out[1], 4000000000u);
    EXPECT_EQ(out[2], fbits);
    // The 16-bit value comes back widened with zeros: 0xBEEF, not 0xFFFFBEEF.
    EXPECT_EQ(out[3], 0xBEEFu);
    // The 64-bit value takes two output words, low half first, so from here on the output index no
    // longer follows the argument index.
    EXPECT_EQ(out[4], 0x89ABCDEFu);
    EXPECT_EQ(out[5], 0x01234567u);
    // Argument 7 is the index 9 into the buffer of argument 6, so this word is in[9]. It proves
    // both arguments at once.
    EXPECT_EQ(out[6], 0xA0000009u);
    EXPECT_EQ(out[7], 0x1234u);
    EXPECT_EQ(out[8], 0xFFFFFFFFu);

    /* The same through the variadic packer, with a null buffer: the kernel
     * sees a null memory object and the launch goes on. */
    std::memset(outBuf, 0, 4096);
    // raw stands here in the place of the 64-bit value. A cl_mem is a pointer, eight bytes on a
    // 64-bit host, so its size fits. Words 4 and 5 go unchecked because a handle differs from run
    // to run.
    ASSERT_TRUE(cl_->CallV("QxProbeArgs", wg, Buffer(outBuf, 4096), 7, 8u, 1.0f, static_cast<unsigned short>(3),
                           raw, Buffer(nullptr, 0), 0, static_cast<unsigned short>(4), 5));
    ASSERT_TRUE(cl_->FinishAndInvalidate(outBuf));
    EXPECT_EQ(out[0], 7u);
    EXPECT_EQ(out[1], 8u);
    EXPECT_EQ(out[3], 3u);
    // This word held in[9] in the first launch. With the null buffer the kernel has nothing to
    // read and writes this mark instead.
    EXPECT_EQ(out[6], 0xFFFFFFFFu);
    EXPECT_EQ(out[7], 4u);
    EXPECT_EQ(out[8], 5u);
    EXPECT_TRUE(cl_->ReleaseMemObj(raw));
    FreeAlign(outBuf);
    FreeAlign(inBuf);
}

TEST_F(OpenCLTest, BadLaunchesFailWithTheirMessages)
{
    OpenCL::WorkGroup wg;
    ASSERT_TRUE(wg.SetGlobal(cl_, 1, 1));
    std::vector<OpenCL::Arg> args(10);
    capture_.Clear();
    EXPECT_FALSE(cl_->Call("QxProbeArgs", wg, args.data(), 0));
    EXPECT_FALSE(cl_->Call("QxProbeArgs", wg, nullptr, 3));
    EXPECT_FALSE(cl_->Call("", wg, args.data(), 3));
    // A launch with no arguments, a null argument array or an empty kernel name is turned away
    // before anything is logged.
    EXPECT_EQ(capture_.Count(), 0u);

    void* outBuf = MallocAlign(4096);
    args[0] = OpenCL::MakeArg(Buffer(outBuf, 4096));
    args[1] = OpenCL::MakeArg(1);
    args[2] = OpenCL::MakeArg(2u);
    args[3] = OpenCL::MakeArg(3.0f);
    args[4] = OpenCL::MakeArg(static_cast<unsigned short>(4));
    args[5].type = OpenCL::Value64;
    args[6] = OpenCL::MakeArg(static_cast<cl_mem>(nullptr));
    args[7] = OpenCL::MakeArg(0);
    args[8] = OpenCL::MakeArg(static_cast<unsigned short>(8));
    args[9] = OpenCL::MakeArg(9);
    // Arguments 0 to 8 are valid and just the last has a type that Call does not know, so the
    // message must name index 9.
    args[9].type = 10;
    EXPECT_FALSE(cl_->Call("QxProbeArgs", wg, args.data(), args.size()));
    EXPECT_TRUE(capture_.Has("Call, clSetKernelArg: 9, Invalid arg value"));

    // The bad argument 9 is still in place, yet the error is about the kernel: the kernel is
    // created before its arguments are set. Status -46 is CL_INVALID_KERNEL_NAME.
    EXPECT_FALSE(cl_->Call("NoSuchKernel", wg, args.data(), args.size()));
    EXPECT_TRUE(capture_.Has("Error: clCreateKernel NoSuchKernel status=-46"));
    EXPECT_TRUE(capture_.Has("Call, clCreateKernel: NoSuchKernel, Invalid kernel name"));

    std::vector<uint32_t> plain(4);
    args[0] = OpenCL::MakeArg(Buffer(plain.data(), 16));
    // A host pointer that cannot be imported fails the launch, unlike a null Buffer, which is
    // passed on as a null memory object.
    EXPECT_FALSE(cl_->Call("QxProbeArgs", wg, args.data(), 1));
    EXPECT_TRUE(capture_.Has("Call: memory object 0 is null"));

    // The braces zero the argument, so its image input stays null and Call has to stop before it
    // describes an image.
    OpenCL::Arg image{};
    image.type = OpenCL::Image;
    EXPECT_FALSE(cl_->Call("QxReadImage", wg, &image, 1));
    EXPECT_TRUE(capture_.Has("Call: inputBuf is null"));
    // The failed launches may have left an object cached for outBuf. The finish drops it before
    // the memory goes.
    EXPECT_TRUE(cl_->Finish());
    FreeAlign(outBuf);
}

TEST_F(OpenCLTest, TuningEntriesReplaceTheLocalSizesOfTheirDimension)
{
    void* outBuf = MallocAlign(4096);
    ASSERT_NE(outBuf, nullptr);
    const uint32_t* out = static_cast<const uint32_t*>(outBuf);
    struct Case {
        const char* kernel;
        std::vector<int> entry;
        std::vector<uint32_t> expected; /* local 0, local 1, global 0, global 1 */
    };
    /* The sample tuning file has QxWorkSizes {16, 4}. */
    auto launch = [&](const char* name) {
        OpenCL::WorkGroup wg;
        // The entry {16, 4} does not divide 100 x 30, so the global sizes are rounded up to the
        // next multiples: 7 * 16 = 112 and 8 * 4 = 32.
        EXPECT_TRUE(wg.SetGlobal(cl_, 100, 30));
        std::memset(outBuf, 0, 4096);
        EXPECT_TRUE(cl_->CallV(name, wg, Buffer(outBuf, 4096)));
        EXPECT_TRUE(cl_->FinishAndInvalidate(outBuf));
        return std::vector<uint32_t>(out, out + 4);
    };
    EXPECT_EQ(launch("QxWorkSizes"), (std::vector<uint32_t>{16, 4, 112, 32}));
    FreeAlign(outBuf);
}

TEST(OpenCLBringUp, TwiceInOneProcess)
{
    // This test does not use the fixture, so it names the allocator itself before any matrix is
    // created.
    SetMemAllocator(CameraHostAllocator());
    quilex::test::KeepOpenCLDriverLoaded();
    EXPECT_EQ(GetOpenCL(), nullptr);
    // The second round shows that DestroyOpencl leaves nothing behind that would stop a new
    // bring-up. The round number goes into the data, so a result left over from round 0 would not
    // pass in round 1.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(InitOpencl(CameraHostAllocator(), ProgramPath(), qx_cl_test::kTuningPath)) << round;
        OpenCL* cl = GetOpenCL();
        ASSERT_NE(cl, nullptr);
        ZVMat src(1, 2, 8, 8, MAT_U32);
        ZVMat dst(1, 2, 8, 8, MAT_U32);
        ASSERT_EQ(src.Create(), 0);
        ASSERT_EQ(dst.Create(), 0);
        qx_cl_test::Fill(src, static_cast<uint32_t>(round));
        ASSERT_TRUE(RunAdd(cl, src, dst, 8, 2, 1));
        EXPECT_EQ(static_cast<uint32_t*>(dst.rawData)[15], static_cast<uint32_t>(round) + 45u + 1u);
        // The matrices are released while the instance is still up, and DestroyOpencl comes after
        // them.
        src.Release();
        dst.Release();
        DestroyOpencl();
        EXPECT_EQ(GetOpenCL(), nullptr);
        // Destroying again with no instance present must do no harm.
        DestroyOpencl();
        EXPECT_EQ(GetOpenCL(), nullptr);
    }
}

TEST(OpenCLBringUp, NullAllocatorTableIsRefused)
{
    hilog_test::Capture capture;
    EXPECT_FALSE(InitOpencl(nullptr, ProgramPath(), qx_cl_test::kTuningPath));
    // The message is matched in two parts, since the text between them is not fixed here.
    EXPECT_TRUE(capture.HasPart("InitOpencl, "));
    EXPECT_TRUE(capture.HasPart(", memAllocator is nullptr."));
    EXPECT_EQ(GetOpenCL(), nullptr);
}

TEST_F(OpenCLTest, HalfDataIsReadAndWrittenAsHalfAndComputedInFloat)
{
    /* A one-dimensional launch: the sample tuning entry {64} applies and
     * rounds the global size up; the kernel ignores the extra items. */
    const int n = 1000;
    ZVMat src(1, 1, n, n, MAT_F16);
    ZVMat dst(1, 1, n, n, MAT_F16);
    ASSERT_EQ(src.Create(), 0);
    ASSERT_EQ(dst.Create(), 0);
    half* s = static_cast<half*>(src.rawData);
    for (int i = 0; i < n; ++i) {
        // The inputs run from -6.85 to about 6.84 and pass through zero at i = 500, so both signs
        // are covered.
        s[i] = static_cast<half>((i - 500) * 0.0137f);
    }
    const float scale = 1.37f;
    OpenCL::WorkGroup wg;
    // With the entry {64} the 1000 items become 16 * 64 = 1024, and n is passed to the kernel so
    // that it can skip the last 24.
    ASSERT_TRUE(wg.SetGlobal(cl_, n));
    EXPECT_EQ(wg.workDim, 1u);
    ASSERT_TRUE(cl_->Flush(src, dst));
    ASSERT_TRUE(cl_->CallV("QxScaleF16", wg, MatArg(src), 0, MatArg(dst), 0, n, scale));
    ASSERT_TRUE(cl_->FinishAndInvalidate(dst));
    const half* d = static_cast<const half*>(dst.rawData);
    for (int i = 0; i < n; ++i) {
        // The expected value is widened, multiplied in float and rounded to half once. Rounding
        // scale to half first, or computing in half, would change the last bit of some results.
        half expected = static_cast<half>(static_cast<float>(s[i]) * scale);
        uint16_t a = 0;
        uint16_t b = 0;
        // The bits are compared rather than the values, so there is no tolerance and a zero with
        // the wrong sign would fail.
        std::memcpy(&a, &d[i], 2);
        std::memcpy(&b, &expected, 2);
        ASSERT_EQ(a, b) << i;
    }
}
