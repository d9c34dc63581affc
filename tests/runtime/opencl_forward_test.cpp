/* The compute layer against the forwarding OpenCL library: vendor variants,
 * vendor extensions, the performance library, and every failing OpenCL step
 * with its message and without a leaked object. */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clforward/clforward.h"
#include "dmv/dmv_be_test.h"
#include "opencl_forward_util.h"
#include "opencl_test_util.h"
#include "support/allocator_fixture.h"
#include "quilex/runtime/dmv_libloader.h"
#include "quilex/runtime/opencl_allocator.h"
#include "quilex/runtime/qualcomm_opencl.h"

using qx_cl_test::Buffer;
using qx_cl_test::MatArg;
using qx_cl_test::ProgramPath;
using QRX::OpenCL;

namespace {

// These tests bring the compute layer up on an OpenCL library that records each call's arguments,
// counts live objects and can be told to fail the nth call of a given name. A typical test sets
// the library's switches, calls BringUp, drives the global instance or a loader of its own, and
// compares recorded argument strings and log lines with the expected text. The switches go in
// before BringUp because vendor, device and properties are settled there. The fixture resets the
// switches before a test and checks afterwards that none of the object kinds listed here is still
// alive.
const char* kKinds[] = {"context", "queue", "program", "kernel", "mem", "event"};

// Gives a test a fresh forwarding library state and turns a leak or a double release into a
// failure of the test that caused it. A test need not destroy the global instance itself, since
// TearDown does so before counting, but it must release the buffers, matrices and loaders it made.
class ForwardTest : public quilex::test::AllocatorTest {
protected:
    // The base fixture comes first, then the recorder is reset and both library links are put
    // back. Reinstalling matters because some tests swap in an incomplete library or take the
    // library away; without it the next test would start on their leftovers. The plain state has
    // no performance library.
    void SetUp() override
    {
        AllocatorTest::SetUp();
        qxfwd_reset();
        qx_fwd_test::InstallOpenCL(QXFWD_LIB);
        qx_fwd_test::InstallDmv("");
    }
    // The instance goes first because it holds a context, a queue and a program that would
    // otherwise count as leaks. The load status must be false at this point: loaders local to the
    // test body are already destroyed, so a reference still held here was never given back.
    void TearDown() override
    {
        DestroyOpencl();
        for (const char* kind : kKinds) {
            EXPECT_EQ(qxfwd_live(kind), 0) << kind << " objects leaked";
        }
        EXPECT_EQ(qxfwd_bad_releases(), 0) << "objects released twice";
        EXPECT_FALSE(DmvLibLoader::GetInstance().GetLoadStatus());
        qx_fwd_test::InstallDmv("");
        AllocatorTest::TearDown();
    }
    bool BringUp()
    {
        return InitOpencl(CameraHostAllocator(), ProgramPath(), qx_cl_test::kTuningPath);
    }
    bool Has(const std::string& text) const { return capture_.Has(text); }
    bool HasPart(const std::string& text) const { return capture_.HasPart(text); }

    /* Adds 1 to 64 uint elements of a buffer at the start of a shared
     * allocation into a buffer 4 KiB further on, and checks the result. */
    void RunAddOnTwoBuffers(OpenCL* cl)
    {
        // Each matrix is one row of 64 uints, 256 bytes. The source holds 1000 + 3 * i, so with
        // the added 1 the kernel must give 1001 for i = 0 and 1190 for i = 63.
        ZVMat src(1, 1, 64, 64, MAT_U32);
        ZVMat dst(1, 1, 64, 64, MAT_U32);
        ASSERT_EQ(src.Create(), 0);
        ASSERT_EQ(dst.Create(), 0);
        qx_cl_test::Fill(src, 1000);
        // Clearing the target keeps old contents of reused memory from passing for a kernel
        // result.
        std::memset(dst.rawData, 0, 256);
        OpenCL::WorkGroup wg;
        ASSERT_TRUE(wg.SetGlobal(cl, 64, 1));
        ASSERT_TRUE(cl->CallV("QxAddU32", wg, MatArg(src), 0, MatArg(dst), 0, 64, 1, 1u));
        // CallV only queues the kernel. The finish waits for it, and the invalidate lets the CPU
        // loop below see what the device wrote.
        ASSERT_TRUE(cl->FinishAndInvalidate(dst));
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(static_cast<uint32_t*>(dst.rawData)[i], 1000u + 3u * i + 1u) << i;
        }
    }
};

// Formats an address with "%p", the form in which the recorder's argument strings and the log
// messages show one, so that the expected text can be put together by plain concatenation.
std::string P(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", p);
    return text;
}

}  // namespace

TEST_F(ForwardTest, GenericBringUpOnTheForwardedDriver)
{
    ASSERT_TRUE(BringUp());
    OpenCL* cl = GetOpenCL();
    // A null dynamic_cast is the proof that the generic class was chosen and not the vendor one;
    // the allocator casts below do the same for the allocator.
    EXPECT_EQ(dynamic_cast<QRX::QualCommOpenCL*>(cl), nullptr);
    EXPECT_NE(dynamic_cast<QRX::ZvAllocator*>(cl->GetAllocator()), nullptr);
    EXPECT_EQ(dynamic_cast<QRX::ZvQualCommAllocator*>(cl->GetAllocator()), nullptr);
    /* No cl_arm_printf on the device: only the platform property. */
    EXPECT_STREQ(qxfwd_last("clCreateContext"), "0x1084=ptr");
    EXPECT_STREQ(qxfwd_last("clCreateCommandQueueWithProperties"), "0x1093=0x0");
    // The import entry is looked up by name even though the platform does not offer it in this
    // state; the test that calls qxfwd_offer_import covers the case where the lookup succeeds.
    EXPECT_STREQ(qxfwd_last("clGetExtensionFunctionAddressForPlatform"), "clImportMemoryARM");
    EXPECT_STREQ(qxfwd_last("clBuildProgram"), "-cl-fast-relaxed-math");
    // A missing performance library is logged but does not stop the bring-up: its entry stays null
    // and the queue comes from the driver.
    EXPECT_TRUE(HasPart("failed to load library: libdmv_be.so"));
    EXPECT_EQ(cl->GetLoader()->dmvClCreateCommandQueueWithProperties, nullptr);
    RunAddOnTwoBuffers(cl);
}

/* In a guard mode the memory of a buffer the driver would allocate is host
 * memory whose last byte is followed by an inaccessible page (or whose first
 * byte follows one), holding what CL_MEM_COPY_HOST_PTR gives. */
TEST_F(ForwardTest, GuardModesBackDriverBuffersWithGuardedHostMemory)
{
    ASSERT_TRUE(BringUp());
    cl_context context = GetOpenCL()->GetContext();
    for (int guard : {QXFWD_GUARD_END, QXFWD_GUARD_START}) {
        qxfwd_set_guard(guard);
        // The sizes cover less than a page, exactly one page and a page with a remainder. In the
        // end mode 5000 bytes take two pages and start 8192 - 5000 = 3192 bytes into them, so that
        // the last byte touches the guard page; in the start mode they begin on the page boundary.
        for (size_t size : {4u, 100u, 4096u, 5000u}) {
            SCOPED_TRACE(testing::Message() << "guard " << guard << ", size " << size);
            std::vector<uint8_t> init(size);
            // The pattern wraps at 256 and, as 7 is odd, takes each byte value once per 256 bytes,
            // so a copy shifted by less than that does not compare equal.
            for (size_t i = 0; i < size; ++i) {
                init[i] = static_cast<uint8_t>(i * 7);
            }
            cl_int err = CL_SUCCESS;
            cl_mem mem = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, size, init.data(), &err);
            ASSERT_EQ(err, CL_SUCCESS);
            uint8_t* host = nullptr;
            ASSERT_EQ(clGetMemObjectInfo(mem, CL_MEM_HOST_PTR, sizeof(host), &host, nullptr), CL_SUCCESS);
            ASSERT_NE(host, nullptr);
            EXPECT_EQ(std::memcmp(host, init.data(), size), 0);
            if (guard == QXFWD_GUARD_END) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(host + size) % 4096, 0u);
                // EXPECT_DEATH does the faulting write in a child process, so this process
                // survives, the buffer here is unchanged and the loop can go on to the next size.
                EXPECT_DEATH(host[size] = 1, "");
            } else {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(host) % 4096, 0u);
                EXPECT_DEATH(host[-1] = 1, "");
            }
            EXPECT_EQ(clReleaseMemObject(mem), CL_SUCCESS);
        }
    }
}

/* A camera-host buffer at the end of its allocation starts at an offset the
 * device cannot take for a sub-buffer: in a guard mode the sub-buffer is made
 * over the parent's host memory, and kernels see the right bytes. */
TEST_F(ForwardTest, GuardModeSubBuffersAtAnyOffset)
{
    // Two separate guards work together here: this one lets the forwarding library take a
    // sub-buffer at an odd offset, and the scope below places each camera-host buffer at the end
    // of its pages. The scope is declared before the matrices, so it outlives them.
    qxfwd_set_guard(QXFWD_GUARD_END);
    quilex::test::CameraHostGuardScope scope(CAMERA_HOST_GUARD_END);
    ASSERT_TRUE(BringUp());
    OpenCL* cl = GetOpenCL();
    const int n = 100;  // 400 bytes, at offset 3696 of a 4 KiB allocation
    ZVMat src(1, 1, n, n, MAT_U32);
    ZVMat dst(1, 1, n, n, MAT_U32);
    ASSERT_EQ(src.Create(), 0);
    ASSERT_EQ(dst.Create(), 0);
    qx_cl_test::Fill(src, 5);
    std::memset(dst.rawData, 0, n * 4);
    OpenCL::WorkGroup wg;
    ASSERT_TRUE(wg.SetGlobal(cl, n, 1));
    ASSERT_TRUE(cl->CallV("QxAddU32", wg, MatArg(src), 0, MatArg(dst), 0, n, 1, 2u));
    // The origin is 4096 - 400 = 3696, which is a multiple of 16 but not of 32.
    EXPECT_STREQ(qxfwd_last("clCreateSubBuffer"), "flags=0x1 origin=3696 size=400");
    ASSERT_TRUE(cl->FinishAndInvalidate(dst));
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(static_cast<uint32_t*>(dst.rawData)[i], 5u + 3u * i + 2u) << i;
    }
}

TEST_F(ForwardTest, ArmPrintfPropertiesOnlyWhenTheDeviceOffersThem)
{
    // The extension has to be announced before the bring-up, because the context properties are
    // put together once, when the context is created.
    qxfwd_set_extra_extensions("cl_arm_printf");
    ASSERT_TRUE(BringUp());
    EXPECT_STREQ(qxfwd_last("clCreateContext"), "0x1084=ptr,0x40b0=ptr,0x40b1=0x10000000");
}

TEST_F(ForwardTest, ArmImportWhenThePlatformOffersIt)
{
    // With the host guard off, small buffers share one allocation. The whole test depends on this:
    // the first buffer must sit at offset 0 and the second further on, which the two assertions on
    // getShareOffset check before anything else is concluded.
    quilex::test::CameraHostGuardScope pooled(CAMERA_HOST_GUARD_OFF);
    qxfwd_offer_import(1);
    ASSERT_TRUE(BringUp());
    OpenCL* cl = GetOpenCL();
    EXPECT_NE(cl->GetLoader()->clImportMemoryARM, nullptr);
    void* first = MallocAlign(4096);
    void* second = MallocAlign(8192);
    void* third = MallocAlign(4096);
    zva_ibuf* d1 = getIBufByAddr(first);
    zva_ibuf* d2 = getIBufByAddr(second);
    ASSERT_EQ(d1->getShareOffset(d1), 0u);
    ASSERT_NE(d2->getShareOffset(d2), 0u);
    // All imports below must name the same descriptor and the size of the whole shared allocation,
    // not the 4096 or 8192 bytes asked for.
    std::string fd = std::to_string(d1->getShareFD(d1));
    std::string whole = std::to_string(d1->getShareSize(d1));
    QRX::Allocator* alloc = cl->GetAllocator();
    /* At the start of its allocation: imported whole with the caller's flags. */
    ASSERT_NE(alloc->GetMemObj(cl->GetContext(), first, 4096, CL_MEM_READ_ONLY, true), nullptr);
    EXPECT_EQ(std::string(qxfwd_last("clImportMemoryARM")), "flags=0x4 props=0x40b2=0x40b4 fd=" + fd + " size=" + whole);
    EXPECT_EQ(qxfwd_count("clCreateSubBuffer"), 0);
    /* Further on: a sub-buffer of the allocation, imported once read-write. */
    ASSERT_NE(alloc->GetMemObj(cl->GetContext(), second, 8192, CL_MEM_READ_ONLY, true), nullptr);
    // The parent is imported read-write (0x1) although this caller asks for read-only, and only
    // the sub-buffer carries the caller's 0x4. The third buffer later takes a read-write
    // sub-buffer from the same parent, which OpenCL refuses on a read-only one.
    EXPECT_EQ(std::string(qxfwd_last("clImportMemoryARM")), "flags=0x1 props=0x40b2=0x40b4 fd=" + fd + " size=" + whole);
    EXPECT_EQ(std::string(qxfwd_last("clCreateSubBuffer")),
              "flags=0x4 origin=" + std::to_string(d2->getShareOffset(d2)) + " size=8192");
    ASSERT_NE(alloc->GetMemObj(cl->GetContext(), third, 4096, CL_MEM_READ_WRITE, true), nullptr);
    // The two imports are the whole-allocation object for the first buffer and the parent made for
    // the second. The third buffer finds that parent and adds only a sub-buffer.
    EXPECT_EQ(qxfwd_count("clImportMemoryARM"), 2) << "one parent import per shared allocation";
    EXPECT_EQ(qxfwd_count("clCreateSubBuffer"), 2);
    EXPECT_TRUE(cl->Finish());
    EXPECT_EQ(qxfwd_live("mem"), 0) << "the parent import ends with the finish: the host may free the allocation";
    RunAddOnTwoBuffers(cl);
    FreeAlign(first);
    FreeAlign(second);
    FreeAlign(third);

    // The failure needs a call that really imports. A buffer in the shared allocation could be
    // served from a parent that exists already, so a large new allocation is used; the failed
    // import must give null and leave nothing cached.
    qxfwd_fail("clImportMemoryARM", 1, CL_OUT_OF_RESOURCES);
    void* other = MallocAlign(8u << 20); /* an allocation of its own */
    EXPECT_EQ(alloc->GetMemObj(cl->GetContext(), other, 8 << 20, CL_MEM_READ_WRITE, true), nullptr);
    EXPECT_TRUE(Has("GetMemObj, clImportMemoryARM: Out of resources"));
    FreeAlign(other);
}

/* A memory object that someone retained (the Halide layer does when it wraps
 * one) counts as alive until its last release, and every release reaches the
 * driver: a release that balanced a retain used to be refused as a release of
 * a dead object, which left the object alive in the driver. */
TEST_F(ForwardTest, ARetainedMemoryObjectLivesUntilItsLastRelease)
{
    ASSERT_TRUE(BringUp());
    OpenCL* cl = GetOpenCL();
    // The retain is called on the forwarding library directly, past the loader, as a layer that
    // knows nothing of the loader would do. The handle opened here is only an extra reference and
    // is closed at the end.
    void* forward = dlopen(QXFWD_LIB, RTLD_NOW);
    ASSERT_NE(forward, nullptr);
    auto retain = reinterpret_cast<decltype(&clRetainMemObject)>(dlsym(forward, "clRetainMemObject"));
    auto info = reinterpret_cast<decltype(&clGetMemObjectInfo)>(dlsym(RTLD_DEFAULT, "clGetMemObjectInfo"));
    ASSERT_NE(retain, nullptr);
    ASSERT_NE(info, nullptr);
    cl_int err = CL_SUCCESS;
    // The driver's count goes 1 on creation, 2 after the retain, 1 after the first release and 0
    // after the second. The object must therefore still be live after the first release and gone
    // after the second, with neither release counted as a bad one.
    cl_mem mem = cl->GetLoader()->clCreateBuffer(cl->GetContext(), CL_MEM_READ_WRITE, 64, nullptr, &err);
    ASSERT_NE(mem, nullptr);
    ASSERT_EQ(retain(mem), CL_SUCCESS);
    ASSERT_EQ(cl->GetLoader()->clReleaseMemObject(mem), CL_SUCCESS);
    EXPECT_EQ(qxfwd_live("mem"), 1);
    cl_uint references = 0;
    ASSERT_EQ(info(mem, CL_MEM_REFERENCE_COUNT, sizeof(references), &references, nullptr), CL_SUCCESS);
    EXPECT_EQ(references, 1u);
    EXPECT_EQ(cl->GetLoader()->clReleaseMemObject(mem), CL_SUCCESS) << "the last release reaches the driver";
    EXPECT_EQ(qxfwd_live("mem"), 0);
    EXPECT_EQ(qxfwd_bad_releases(), 0);
    dlclose(forward);
}

TEST_F(ForwardTest, QualcommVariantPropertiesAndIonImports)
{
    quilex::test::CameraHostGuardScope pooled(CAMERA_HOST_GUARD_OFF);
    // Both settings are needed to reach the vendor class: the vendor name is read from the first
    // platform that has a GPU, and without a GPU the name is empty.
    qxfwd_set_vendor("QUALCOMM");
    qxfwd_set_gpu(1);
    qx_fwd_test::InstallDmv(QXDMV_LIB);
    // The counter is compared with its value before the bring-up, so calls made by earlier tests
    // do not matter.
    int dmvCalls = dmv_be_queue_calls();
    ASSERT_TRUE(BringUp());
    OpenCL* cl = GetOpenCL();
    ASSERT_NE(dynamic_cast<QRX::QualCommOpenCL*>(cl), nullptr);
    ASSERT_NE(dynamic_cast<QRX::ZvQualCommAllocator*>(cl->GetAllocator()), nullptr);
    EXPECT_STREQ(qxfwd_last("clCreateContext"), "0x40c2=0x40c3,0x40c9=0x40cc");
    EXPECT_STREQ(qxfwd_last("clCreateCommandQueueWithProperties"), "0x1093=0x0");
    EXPECT_EQ(dmv_be_queue_calls(), dmvCalls) << "the Qualcomm queue never comes from the performance library";
    // This variant never asks for the import entry. It hands the descriptor to clCreateBuffer in a
    // vendor record instead, which is what the recorded type, policy, fd and hostptr fields show.
    EXPECT_EQ(qxfwd_count("clGetExtensionFunctionAddressForPlatform"), 0);

    void* first = MallocAlign(4096);
    void* second = MallocAlign(4096);
    zva_ibuf* d1 = getIBufByAddr(first);
    zva_ibuf* d2 = getIBufByAddr(second);
    std::string fd = std::to_string(d1->getShareFD(d1));
    std::string whole = std::to_string(d1->getShareSize(d1));
    QRX::Allocator* alloc = cl->GetAllocator();
    // Here the object covers the whole allocation from its start, and the caller's read-only flag
    // (0x4) does not appear in the flags recorded for it, unlike the import path, which passes it
    // on.
    cl_mem cached = alloc->GetMemObj(cl->GetContext(), first, 4096, CL_MEM_READ_ONLY, true);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(std::string(qxfwd_last("clCreateBuffer")),
              "flags=0x20000008 type=0x40a8 policy=0x40a9 fd=" + fd + " hostptr=" + P(first) + " size=" + whole);
    ASSERT_NE(alloc->GetMemObj(cl->GetContext(), second, 4096, CL_MEM_READ_ONLY, true), nullptr);
    /* The parent record describes the whole allocation from its start. */
    uint8_t* start = static_cast<uint8_t*>(second) - d2->getShareOffset(d2);
    EXPECT_EQ(std::string(qxfwd_last("clCreateBuffer")),
              "flags=0x20000008 type=0x40a8 policy=0x40a9 fd=" + fd + " hostptr=" + P(start) + " size=" + whole);
    EXPECT_EQ(std::string(qxfwd_last("clCreateSubBuffer")),
              "flags=0x4 origin=" + std::to_string(d2->getShareOffset(d2)) + " size=4096");

    /* A caller-owned object is never the cached launch object: releasing it
     * and then finishing releases each object once. */
    cl_mem own = cl->GetMemObj(first, 4096, CL_MEM_READ_WRITE, true);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, cached);
    EXPECT_TRUE(cl->ReleaseMemObj(own));
    // The descriptor overload must keep the same rule as the address overload: a new object that
    // the caller releases. Were either one to return the cached object, the finish below would
    // release it again and TearDown would report a bad release.
    zva_ibuf* desc = getIBufByAddr(first);
    cl_mem ownDesc = cl->GetMemObj(desc, 4096, CL_MEM_READ_WRITE);
    EXPECT_NE(ownDesc, cached);
    EXPECT_TRUE(cl->ReleaseMemObj(ownDesc));
    EXPECT_TRUE(cl->Finish());

    /* No cache work on this variant. */
    uint64_t flushes = CameraHostBufferFlushes(d1);
    CameraHostSetFlushFails(1);
    EXPECT_TRUE(cl->Flush(static_cast<const void*>(first)));
    EXPECT_TRUE(cl->Invalidate(static_cast<const void*>(first)));
    ZVMat m(first, 1, 1, 1024, 1024, MAT_U32);
    EXPECT_TRUE(cl->Flush(m));
    EXPECT_TRUE(cl->Invalidate(m));
    EXPECT_TRUE(cl->Invalidate(*d1));
    EXPECT_FALSE(cl->Flush(*d1)) << "the descriptor form calls the host's flush";
    // The switch belongs to the camera host and not to this instance, so it is turned off before
    // the later steps that need working flushes.
    CameraHostSetFlushFails(0);
    EXPECT_EQ(CameraHostBufferFlushes(d1), flushes + 1);
    // The matrix only wraps the first buffer, so it lets go of it before FreeAlign frees the
    // memory.
    m.Release();
    RunAddOnTwoBuffers(cl);
    FreeAlign(first);
    FreeAlign(second);
}

TEST_F(ForwardTest, VendorNameMustMatchExactly)
{
    // The name differs from the accepted one only in letter case. The comparison is exact, so even
    // with a GPU present the generic instance and its context properties are used.
    qxfwd_set_vendor("Qualcomm");
    qxfwd_set_gpu(1);
    ASSERT_TRUE(BringUp());
    EXPECT_EQ(dynamic_cast<QRX::QualCommOpenCL*>(GetOpenCL()), nullptr);
    EXPECT_STREQ(qxfwd_last("clCreateContext"), "0x1084=ptr");
}

TEST_F(ForwardTest, VendorNameOfTheFirstPlatformWithAGpu)
{
    // The loader is used without a bring-up and its switches change between calls, which shows
    // that the name is queried afresh each time. After a failed query the result is empty and not
    // the ACME of the call before.
    QRX::OpenCLLoader loader;
    ASSERT_TRUE(loader.Load());
    EXPECT_EQ(loader.GetVendorName(), "") << "no GPU device";
    qxfwd_set_gpu(1);
    qxfwd_set_vendor("ACME");
    EXPECT_EQ(loader.GetVendorName(), "ACME");
    EXPECT_TRUE(HasPart("Vendor name = ACME"));
    qxfwd_fail("clGetPlatformInfo", 1, CL_INVALID_VALUE);
    EXPECT_EQ(loader.GetVendorName(), "");
    EXPECT_TRUE(HasPart("[GPU]: Fail to get platform Info. (clGetPlatformInfo). status = -30"));
    qxfwd_fail("clGetPlatformIDs", 1, CL_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(loader.GetVendorName(), "");
    EXPECT_TRUE(Has("GetVendorName, clGetPlatformIDs: Out of host memory"));
}

TEST_F(ForwardTest, EveryBringUpStepFailsWithItsMessageAndLeaksNothing)
{
    struct Case {
        const char* call;
        int nth;
        int status;
        const char* message;
        const char* step;
    };
    // The second field says which call of that name since the reset fails. Init's own
    // clGetPlatformIDs calls are the third and fourth, because the vendor query makes its calls
    // first. A suffix such as ":0x1023" limits the failure to queries for that parameter. In the
    // clGetDeviceIDs row the message differs from the injected status on purpose: a failed search
    // for a device is reported as "Device not found".
    const Case cases[] = {
        {"clGetPlatformIDs", 3, CL_OUT_OF_HOST_MEMORY, "Init, clGetPlatformIDs: Out of host memory", "cl->Init fail."},
        {"clGetPlatformIDs", 4, CL_INVALID_VALUE, "Init, clGetPlatformIDs: Invalid value. -30", "cl->Init fail."},
        {"clGetDeviceIDs", 3, CL_OUT_OF_RESOURCES, "Init, clGetDeviceIDs: Device not found", "cl->Init fail."},
        {"clGetDeviceInfo:0x1023", 1, CL_INVALID_VALUE, "Init, clGetDeviceInfo: Invalid value", "cl->Init fail."},
        {"clGetDeviceInfo:0x1003", 1, CL_INVALID_DEVICE, "Init, clGetDeviceInfo: Invalid device", "cl->Init fail."},
        {"clGetDeviceInfo:0x1005", 1, CL_INVALID_VALUE, "Init, clGetDeviceInfo: Invalid value", "cl->Init fail."},
        {"clCreateContext", 1, CL_OUT_OF_HOST_MEMORY, "Init, clCreateContext: Out of host memory", "cl->Init fail."},
        {"clCreateCommandQueueWithProperties", 1, CL_INVALID_QUEUE_PROPERTIES,
         "Init, clCreateCommandQueue: Invalid queue properties", "cl->Init fail."},
        {"clCreateProgramWithBinary", 1, CL_INVALID_BINARY, "BuildBinary, clCreateProgramWithBinary: Invalid binary",
         "BuildCLFile fail."},
        {"clBuildProgram", 1, CL_BUILD_PROGRAM_FAILURE, "BuildProgram, clBuildProgram: Build program failure",
         "BuildCLFile fail."},
    };
    // The reset clears the call counts, so that each nth starts from zero, and the log is cleared
    // so that a message cannot come from the case before. The live counts are read without calling
    // DestroyOpencl: a failed bring-up has to clean up after itself.
    for (const Case& c : cases) {
        qxfwd_reset();
        capture_.Clear();
        qxfwd_fail(c.call, c.nth, c.status);
        EXPECT_FALSE(BringUp()) << c.call;
        EXPECT_TRUE(Has(c.message)) << c.message;
        EXPECT_TRUE(HasPart(std::string(", ") + c.step)) << c.step;
        EXPECT_EQ(GetOpenCL(), nullptr);
        for (const char* kind : kKinds) {
            EXPECT_EQ(qxfwd_live(kind), 0) << c.call << ": " << kind << " leaked";
        }
        EXPECT_FALSE(DmvLibLoader::GetInstance().GetLoadStatus());
    }
    capture_.Clear();
    qxfwd_reset();
    qxfwd_fail("clCreateProgramWithBinary", 1, CL_INVALID_BINARY);
    EXPECT_FALSE(BringUp());
    EXPECT_TRUE(Has("BuildCLFile: failed to build opencl kernel from binary"));
}

TEST_F(ForwardTest, QualcommBringUpToleratesFailedDeviceQueries)
{
    qxfwd_set_vendor("QUALCOMM");
    qxfwd_set_gpu(1);
    // The same failed query ends the generic bring-up in the table above; the Qualcomm one logs it
    // and goes on. A failed context creation is still fatal here, as the second half shows. The
    // vendor and GPU settings stay in force across DestroyOpencl.
    qxfwd_fail("clGetDeviceInfo:0x1023", 1, CL_INVALID_VALUE);
    ASSERT_TRUE(BringUp());
    EXPECT_TRUE(Has("Init, clGetDeviceInfo: Invalid value"));
    DestroyOpencl();
    qxfwd_fail("clCreateContext", 1, CL_OUT_OF_HOST_MEMORY);
    EXPECT_FALSE(BringUp());
    EXPECT_TRUE(Has("Init, clCreateContext: Out of host memory"));
}

TEST_F(ForwardTest, MissingOrIncompleteOpenCLLibrary)
{
    qx_fwd_test::InstallOpenCL("");
    EXPECT_FALSE(BringUp());
    // The doubled slash is expected: the loader's directory already ends in one ("/vendor/lib64/")
    // and another is put before the library name.
    EXPECT_TRUE(Has("failed to open library: /vendor/lib64//libOpenCL.so"));
    EXPECT_TRUE(Has("failed to init library: libOpenCL.so"));
    EXPECT_TRUE(HasPart(", Load opencl.so fail."));

    qx_fwd_test::InstallOpenCL(QXFWD_NOREAD_LIB);
    capture_.Clear();
    QRX::OpenCLLoader loader;
    EXPECT_FALSE(loader.Load());
    EXPECT_TRUE(Has("failed to load symbol: clEnqueueReadBuffer"));
    EXPECT_TRUE(Has("failed to load symbols"));
    // A full library resolves 31 entries and this one lacks clEnqueueReadBuffer, which leaves 30.
    // The retry below must again give 30 and not 60, so the count starts over with each attempt;
    // Unload sets it to 0.
    EXPECT_EQ(loader.resolvedCount, 30u);
    /* A second Load tries again: it once reported success with a null entry. */
    capture_.Clear();
    EXPECT_FALSE(loader.Load());
    EXPECT_TRUE(Has("failed to load symbol: clEnqueueReadBuffer"));
    EXPECT_EQ(loader.resolvedCount, 30u);
    loader.Unload();
    EXPECT_EQ(loader.resolvedCount, 0u);

    qx_fwd_test::InstallOpenCL(QXFWD_LIB);
    QRX::OpenCLLoader good;
    ASSERT_TRUE(good.Load());
    EXPECT_EQ(good.resolvedCount, 31u);
    // A Load on a loader that is already complete succeeds and leaves the count at 31.
    EXPECT_TRUE(good.Load());
    EXPECT_EQ(good.resolvedCount, 31u);
    EXPECT_EQ(good.libDir, "/vendor/lib64/");
}

/* A loader drops the performance library's reference only when it took one:
 * not after a Load that failed before it, and once for Unload followed by
 * its destructor (either would once have closed the library under another
 * loader); a Load that failed after taking it, and its retry, hold one. */
TEST_F(ForwardTest, LoadersDropOnlyThePerformanceLibraryReferenceTheyTook)
{
    qx_fwd_test::InstallDmv(QXDMV_LIB);
    DmvLibLoader& dmv = DmvLibLoader::GetInstance();
    {
        // The holder keeps one reference throughout. The failed loader takes none, the second one
        // raises the count to 2 and its Unload brings it back to 1, and the partial one holds a
        // single reference over two Loads and drops it in its destructor. One release too many
        // would make the status false inside the block; one too few would leave it true after the
        // holder is gone.
        QRX::OpenCLLoader holder;
        ASSERT_TRUE(holder.Load());
        ASSERT_TRUE(dmv.GetLoadStatus());
        {
            QRX::OpenCLLoader failed;
            failed.libDir = "/vendor/none/";
            EXPECT_FALSE(failed.Load());
            failed.Unload();
        }
        EXPECT_TRUE(dmv.GetLoadStatus());
        {
            QRX::OpenCLLoader second;
            ASSERT_TRUE(second.Load());
            second.Unload();
        }
        EXPECT_TRUE(dmv.GetLoadStatus());
        // The incomplete library gets a directory of its own, so the link that the holder was
        // loaded from is left as it is.
        mkdir((qx_fwd_test::Root() + "/vendor/noread").c_str(), 0755);
        qx_fwd_test::Link(QXFWD_NOREAD_LIB, "/vendor/noread/libOpenCL.so");
        {
            QRX::OpenCLLoader partial;
            partial.libDir = "/vendor/noread/";
            EXPECT_FALSE(partial.Load());
            EXPECT_FALSE(partial.Load());
        }
        EXPECT_TRUE(dmv.GetLoadStatus());
        EXPECT_NE(holder.dmvClCreateCommandQueueWithProperties, nullptr);
    }
    EXPECT_FALSE(dmv.GetLoadStatus()) << "the last reference went with the holder";
}

TEST_F(ForwardTest, AbsentPerformanceLibraryIsNotLoaded)
{
    DmvLibLoader& dmv = DmvLibLoader::GetInstance();
    EXPECT_TRUE(dmv.UnLoad()) << "count 0: nothing to do";
    EXPECT_FALSE(dmv.Load());
    EXPECT_TRUE(HasPart(", dlopen is failed. dlerror:"));
    EXPECT_FALSE(dmv.GetLoadStatus());
    QRX::OpenCLLoader loader;
    ASSERT_TRUE(loader.Load());
    EXPECT_TRUE(Has("failed to load library: libdmv_be.so"));
    EXPECT_EQ(loader.dmvClCreateCommandQueueWithProperties, nullptr);
    EXPECT_EQ(loader.resolvedCount, 31u);
    // Reset clears the entry points but not resolvedCount, so a count of 31 does not prove that
    // the pointers can be called. The Load after it must fill them in again.
    loader.Reset();
    EXPECT_EQ(loader.clFinish, nullptr);
    EXPECT_EQ(loader.resolvedCount, 31u);
    ASSERT_TRUE(loader.Load()) << "resolves again";
    EXPECT_NE(loader.clFinish, nullptr);
}

TEST_F(ForwardTest, PerformanceLibraryQueueConstructorIsUsedWhenPresent)
{
    qx_fwd_test::InstallDmv(QXDMV_LIB);
    int before = dmv_be_queue_calls();
    ASSERT_TRUE(BringUp());
    EXPECT_TRUE(HasPart("success to load library: libdmv_be.so"));
    EXPECT_NE(GetOpenCL()->GetLoader()->dmvClCreateCommandQueueWithProperties, nullptr);
    // Exactly one queue was made through the performance library; the kernel run at the end shows
    // that such a queue works like the driver's own.
    EXPECT_EQ(dmv_be_queue_calls(), before + 1);
    EXPECT_TRUE(DmvLibLoader::GetInstance().GetLoadStatus());
    RunAddOnTwoBuffers(GetOpenCL());
}

TEST_F(ForwardTest, PerformanceLibraryWithoutTheQueueConstructor)
{
    qx_fwd_test::InstallDmv(QXDMV_NOQUEUE_LIB);
    DmvLibLoader& dmv = DmvLibLoader::GetInstance();
    // Load still succeeds when only the queue constructor is missing: that entry is null, the
    // other symbols are usable, and the bring-up at the end falls back to the driver's
    // constructor, which is called once.
    EXPECT_TRUE(dmv.Load());
    EXPECT_TRUE(HasPart(", dlsym DmvClCreateCommandQueueWithProperties is failed. dlerror:"));
    EXPECT_EQ(dmv.dmvClCreateCommandQueueWithProperties, nullptr);
    EXPECT_NE(dmv.dmvNpuVecCreateExecutor, nullptr);
    /* Two loads need two unloads. */
    EXPECT_TRUE(dmv.Load());
    EXPECT_TRUE(dmv.UnLoad());
    EXPECT_TRUE(dmv.GetLoadStatus());
    EXPECT_TRUE(dmv.UnLoad());
    EXPECT_FALSE(dmv.GetLoadStatus());
    EXPECT_TRUE(dmv.UnLoad()) << "nothing to unload";

    ASSERT_TRUE(BringUp());
    EXPECT_EQ(GetOpenCL()->GetLoader()->dmvClCreateCommandQueueWithProperties, nullptr);
    EXPECT_EQ(qxfwd_count("clCreateCommandQueueWithProperties"), 1);
}

TEST_F(ForwardTest, SecondBringUpReplacesTheFirstInstance)
{
    ASSERT_TRUE(BringUp());
    OpenCL* first = GetOpenCL();
    ASSERT_NE(first, nullptr);
    // The second bring-up runs without DestroyOpencl, so the pointer in first is dead from here on
    // and must not be used. Comparing it with the new one would prove nothing, since a new object
    // may get the old address; the live counts show the replacement instead.
    ASSERT_TRUE(BringUp());
    EXPECT_NE(GetOpenCL(), nullptr);
    EXPECT_EQ(qxfwd_live("context"), 1) << "the first instance is gone";
    EXPECT_EQ(qxfwd_live("queue"), 1);
    EXPECT_EQ(qxfwd_live("program"), 1);
    RunAddOnTwoBuffers(GetOpenCL());
}

TEST_F(ForwardTest, ImagesOverBuffers)
{
    quilex::test::CameraHostGuardScope pooled(CAMERA_HOST_GUARD_OFF);
    ASSERT_TRUE(BringUp());
    OpenCL* cl = GetOpenCL();
    const int w = 8;
    const int h = 3;
    // A texel is four floats, so 8 texels make a row of 32 floats or 128 bytes, which is the
    // rowPitch of w * 16 given below. Multiples of 0.25 up to 95 * 0.25 = 23.75 are exact in a
    // float, so the results can be compared with plain equality.
    ZVMat texels(1, h, w * 4, w * 4, MAT_F32);
    ZVMat out(1, h, w * 4, w * 4, MAT_F32);
    ASSERT_EQ(texels.Create(), 0);
    ASSERT_EQ(out.Create(), 0);
    float* t = static_cast<float*>(texels.rawData);
    for (int i = 0; i < w * h * 4; ++i) {
        t[i] = 0.25f * i;
    }
    // The image is laid over this memory object, so it has to exist before the image argument is
    // filled in. It belongs to the matrix, and a finish does not drop it.
    ASSERT_TRUE(texels.CreateClMem(true));
    OpenCL::ClImageArg image{};
    image.inputBuf = texels.GetClMem();
    image.imageFormat = {CL_RGBA, CL_FLOAT};
    image.imageType = CL_MEM_OBJECT_IMAGE2D;
    image.width = w;
    image.height = h;
    image.rowPitch = w * 16;
    image.flags = CL_MEM_READ_ONLY;
    OpenCL::WorkGroup wg;
    ASSERT_TRUE(wg.SetGlobal(cl, w, h));
    ASSERT_TRUE(cl->CallV("QxReadImage", wg, image, MatArg(out), w, h));
    EXPECT_STREQ(qxfwd_last("clCreateImage"),
                 "flags=0x4 order=0x10b5 dtype=0x10de type=0x10f1 w=8 h=3 pitch=128 array=0 buffer=1");
    EXPECT_EQ(qxfwd_live("mem"), 4) << "texels, out, the parent of out and the image";
    ASSERT_TRUE(cl->FinishAndInvalidate(out));
    EXPECT_EQ(qxfwd_live("mem"), 2) << "the image and the parent import went with the finish (out's sub-buffer keeps "
                                       "its parent in the driver)";
    for (int i = 0; i < w * h * 4; ++i) {
        ASSERT_EQ(static_cast<float*>(out.rawData)[i], 0.25f * i) << i;
    }
    qxfwd_fail("clCreateImage", 1, CL_IMAGE_FORMAT_NOT_SUPPORTED);
    EXPECT_FALSE(cl->CallV("QxReadImage", wg, image, MatArg(out), w, h));
    EXPECT_TRUE(Has("[GPU]:clCreateImage error."));
    EXPECT_TRUE(Has("Call: clCreateImage Failed!"));
    EXPECT_TRUE(cl->Finish());
}

TEST_F(ForwardTest, LaunchAndCompletionFailures)
{
    ASSERT_TRUE(BringUp());
    OpenCL* cl = GetOpenCL();
    void* buf = MallocAlign(4096);
    OpenCL::WorkGroup wg;
    ASSERT_TRUE(wg.SetGlobal(cl, 4, 4));
    struct Case {
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {"clEnqueueNDRangeKernel", "Call, clEnqueueNDRangeKernel: Out of resources"},
        {"clFlush", "Call, clFlush: Out of resources"},
        {"clWaitForEvents", "Call, clWaitForEvents: Out of resources"},
        {"clSetKernelArg", "Call, clSetKernelArg: 0, Out of resources"},
    };
    // With sync on, Call waits for an event of its own launch, and only then is clWaitForEvents
    // reached. A failure at any of these steps must still release the event. The launch after the
    // loop runs with sync off and is recorded with event=0.
    cl->SetSyncEnabled(true);
    for (const Case& c : cases) {
        capture_.Clear();
        qxfwd_fail(c.call, 1, CL_OUT_OF_RESOURCES);
        EXPECT_FALSE(cl->CallV("QxWorkSizes", wg, Buffer(buf, 4096))) << c.call;
        EXPECT_TRUE(Has(c.message)) << c.message;
        EXPECT_EQ(qxfwd_live("event"), 0) << c.call;
    }
    cl->SetSyncEnabled(false);
    EXPECT_TRUE(cl->CallV("QxWorkSizes", wg, Buffer(buf, 4096)));
    EXPECT_STREQ(qxfwd_last("clEnqueueNDRangeKernel"), "dim=2 global=4,4 local=4,1 event=0");

    /* A failed finish keeps the launch objects; the next one drops them. */
    qxfwd_fail("clFinish", 1, CL_INVALID_COMMAND_QUEUE);
    EXPECT_FALSE(cl->FinishAndInvalidate(buf));
    EXPECT_TRUE(Has("Finish, clFinish: Invalid command queue"));
    EXPECT_TRUE(Has("FinishAndInvalidate: failed to finish"));
    EXPECT_NE(cl->GetAllocator()->GetMemObjByAddr(buf), nullptr);
    EXPECT_TRUE(cl->Finish());
    EXPECT_EQ(cl->GetAllocator()->GetMemObjByAddr(buf), nullptr);

    ZVMat m(buf, 1, 1, 1024, 1024, MAT_U32);
    ASSERT_TRUE(m.CreateClMem(false));
    // Sixteen uints are the 64 bytes that both reads ask for.
    std::vector<uint32_t> back(16);
    qxfwd_fail("clEnqueueReadBuffer", 1, CL_INVALID_VALUE);
    EXPECT_FALSE(cl->FinishAndReadBuffer(back.data(), 64, m.GetClMem()));
    EXPECT_TRUE(Has("Read from gpu for " + P(back.data()) + " fail. errinfo:Invalid value"));
    EXPECT_TRUE(HasPart(", Read buffer(" + P(back.data()) + ") fail."));
    qxfwd_fail("clFinish", 1, CL_INVALID_COMMAND_QUEUE);
    EXPECT_FALSE(cl->FinishAndReadBuffer(back.data(), 64, m.GetClMem()));
    EXPECT_TRUE(Has("FinishAndReadBuffer, clFinish: Invalid command queue"));

    /* A memory object whose release fails is only warned about. */
    qxfwd_fail("clReleaseMemObject", 1, CL_INVALID_MEM_OBJECT);
    // The handle is saved first because Release clears it in the matrix even when the driver's
    // release fails. The injected failure leaves the object alive, so it is released once more
    // through the allocator below; otherwise TearDown would count it as a leak.
    cl_mem leaked = m.GetClMem();
    m.Release();
    EXPECT_TRUE(Has("clReleaseMemObject " + P(leaked) + " fail:-38"));
    EXPECT_TRUE(HasPart(", rawData:" + P(buf) + ", Release " + P(leaked) + " fail."));
    EXPECT_EQ(m.GetClMem(), nullptr);
    EXPECT_TRUE(cl->GetAllocator()->ReleaseMemObj(leaked));
    FreeAlign(buf);
}

TEST_F(ForwardTest, DivisorSearchOnADeviceWithSmallLimits)
{
    // The limits allow 1024 items per dimension and per group. For 1920 the largest divisor that
    // fits is 960, and since 960 * 2 would pass 1024 the second dimension gets 1. With a first
    // dimension of 1 the whole budget goes to 1080, whose largest divisor up to 1024 is 540.
    qxfwd_set_limits(1024, 1024);
    ASSERT_TRUE(BringUp());
    OpenCL* cl = GetOpenCL();
    EXPECT_EQ(cl->GetMaxWorkItemSizes(0), 1024u);
    OpenCL::WorkGroup wg;
    ASSERT_TRUE(wg.SetGlobal(cl, 1920, 1080));
    EXPECT_EQ(wg.localSize[0], 960u);
    EXPECT_EQ(wg.localSize[1], 1u);
    ASSERT_TRUE(wg.SetGlobal(cl, 1, 1080));
    EXPECT_EQ(wg.localSize[0], 1u);
    EXPECT_EQ(wg.localSize[1], 540u);
}

TEST_F(ForwardTest, FirstPlatformWithAGpuIsUsed)
{
    qxfwd_set_decoy_platform(1);
    qxfwd_set_gpu(1);
    qxfwd_set_vendor("ACME");
    // This loader's own vendor query adds the first two of the seven clGetDeviceIDs calls counted
    // below; the bring-up makes the other five.
    QRX::OpenCLLoader loader;
    ASSERT_TRUE(loader.Load());
    EXPECT_EQ(loader.GetVendorName(), "ACME") << "the decoy platform has no GPU";
    ASSERT_TRUE(BringUp());
    /* Two vendor queries (decoy, real) and the device choice: decoy, then
     * the real platform's count and its first device. */
    EXPECT_EQ(qxfwd_count("clGetDeviceIDs"), 2 + 2 + 3);
    EXPECT_STREQ(qxfwd_last("clGetDeviceIDs"), "type=0x4");
    RunAddOnTwoBuffers(GetOpenCL());
}
