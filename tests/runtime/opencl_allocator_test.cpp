/* The memory allocator, the loaders and the instance's own checks on the
 * host's OpenCL device. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "opencl_test_util.h"
#include "quilex/runtime/dmv_libloader.h"
#include "quilex/runtime/dynamic_library.h"
#include "quilex/runtime/opencl_allocator.h"

using qx_cl_test::Buffer;
using qx_cl_test::OpenCLTest;
using QRX::OpenCL;

namespace {
// Formats an address with %p so that expected log texts can be put together from it.
std::string P(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", p);
    return text;
}

/* A descriptor of the tests' own, over caller memory, with a chosen fd. */
struct FakeBuffer {
    // Kept first so that Self can cast the descriptor pointer back to the whole object.
    zva_ibuf ibuf{};
    void* addr = nullptr;
    uint32_t size = 0;
    int fd = 0;
    static FakeBuffer* Self(zva_ibuf* d) { return reinterpret_cast<FakeBuffer*>(d); }
    FakeBuffer(void* a, uint32_t s, int f) : addr(a), size(s), fd(f)
    {
        ibuf.getAddr = [](zva_ibuf* d) { return Self(d)->addr; };
        ibuf.getSize = [](zva_ibuf* d) { return Self(d)->size; };
        ibuf.getShareFD = [](zva_ibuf* d) { return Self(d)->fd; };
        ibuf.getShareOffset = [](zva_ibuf*) { return 0u; };
        ibuf.getShareSize = [](zva_ibuf* d) { return Self(d)->size; };
        ibuf.getShareId = [](zva_ibuf*) { return 77; };
        ibuf.flush = [](zva_ibuf*) { return 1; };
        ibuf.invalidate = [](zva_ibuf*) { return 1; };
    }
};
/* The mappings of the file of fd in this process (by inode number). */
int MappingsOf(ino_t inode)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device;
        unsigned long long ino = 0;
        // The inode is the fifth field of a maps line, after range, permissions, offset and
        // device. Lines that do not parse that far are skipped.
        if (fields >> range >> perms >> offset >> device >> ino && ino == inode) {
            count++;
        }
    }
    return count;
}

ino_t InodeOf(int fd)
{
    struct stat st {};
    // 0 stands for failure, but it is also the inode that maps shows for anonymous memory, so a
    // caller should rule it out before counting.
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}
}  // namespace

TEST_F(OpenCLTest, FastMallocGoesThroughTheHostWithItsOwnTag)
{
    // GetAllocator hands out the general interface; the cast gives access to the concrete class
    // that this test is about.
    auto* zv = dynamic_cast<QRX::ZvAllocator*>(cl_->GetAllocator());
    ASSERT_NE(zv, nullptr);
    EXPECT_EQ(zv->FastMalloc(0), nullptr);
    CameraHostStats before{};
    CameraHostGetStats(&before);
    void* p = zv->FastMalloc(5000);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(CameraHostLastAllocTag(), "QUILEX_AP");
    EXPECT_EQ(CameraHostLastAllocAttr().word0, 0u);
    EXPECT_EQ(CameraHostLastAllocAttr().word1, 1u);
    CameraHostStats after{};
    CameraHostGetStats(&after);
    EXPECT_EQ(after.invalidates, before.invalidates + 1) << "a new buffer is invalidated";
    EXPECT_EQ(zv->TotalMalloc(), 5000u);
    zv->FastFree(p);
    zv->FastFree(nullptr);
    EXPECT_STREQ(CameraHostLastFreeTag(), "QUILEX_AP");
    // The total adds up the bytes requested and does not drop on a free, so it is no measure of
    // live memory.
    EXPECT_EQ(zv->TotalMalloc(), 5000u);
    FailNextAllocations(1);
    EXPECT_EQ(zv->FastMalloc(64), nullptr);
    EXPECT_TRUE(capture_.Has("FastMalloc: failed to alloc buffer of size 64"));
}

TEST_F(OpenCLTest, DescriptorImportsAndTheirRefusals)
{
    QRX::Allocator* alloc = cl_->GetAllocator();
    cl_context ctx = cl_->GetContext();
    void* buf = MallocAlign(4096);
    zva_ibuf* d = getIBufByAddr(buf);
    // Imported through the descriptor first and by plain address next. Both give the same object
    // because the cache is keyed by the buffer's address.
    cl_mem viaDesc = alloc->GetMemObj(ctx, *d, 4096, CL_MEM_READ_WRITE, true);
    ASSERT_NE(viaDesc, nullptr);
    EXPECT_EQ(alloc->GetMemObj(ctx, buf, 4096, CL_MEM_READ_WRITE, true), viaDesc) << "one cache by address";
    // Refused although an object for this buffer is already cached, so the flag is checked before
    // the cache can answer.
    EXPECT_EQ(alloc->GetMemObj(ctx, *d, 4096, CL_MEM_READ_WRITE, false), nullptr);
    EXPECT_TRUE(capture_.Has("GetMemObj: ibuffer is not ion buffer."));

    std::vector<char> memory(4096);
    // An fd of 0 counts as invalid. Both import calls refuse it, and each logs under its own name.
    FakeBuffer noFd(memory.data(), 4096, 0);
    EXPECT_EQ(alloc->GetMemObj(ctx, noFd.ibuf, 4096, CL_MEM_READ_WRITE, true), nullptr);
    EXPECT_TRUE(capture_.Has("GetMemObj, getShareFD: shared fd is invalid"));
    EXPECT_EQ(alloc->GetMemObjInterface(ctx, &noFd.ibuf, 4096, CL_MEM_READ_WRITE), nullptr);
    EXPECT_TRUE(capture_.Has("GetMemObjInterface, getShareFD: shared fd is invalid"));
    // The fd is 3 here so that the missing address is the only thing wrong with the descriptor.
    FakeBuffer noAddr(nullptr, 4096, 3);
    EXPECT_EQ(alloc->GetMemObj(ctx, noAddr.ibuf, 4096, CL_MEM_READ_WRITE, true), nullptr);
    EXPECT_TRUE(capture_.Has("GetMemObj: iBuf->getAddr is null"));
    EXPECT_EQ(alloc->GetMemObjInterface(ctx, static_cast<zva_ibuf*>(nullptr), 4096, CL_MEM_READ_WRITE), nullptr);
    EXPECT_TRUE(capture_.HasPart("GetMemObjInterface: get_ibuf:"));

    /* The code-2 argument imports a descriptor for the launch. */
    OpenCL::WorkGroup wg;
    ASSERT_TRUE(wg.SetGlobal(cl_, 1, 1));
    OpenCL::Arg arg{};
    arg.type = OpenCL::IBuf;
    arg.mem = Buffer(d, 4096);
    // Cleared first, so the 16 read below can only have been written by the kernel.
    std::memset(buf, 0, 16);
    ASSERT_TRUE(cl_->Call("QxWorkSizes", wg, &arg, 1));
    // Has to come before the read of buf: the launch must be finished and the CPU's view of the
    // buffer invalidated for the result to be seen.
    ASSERT_TRUE(cl_->FinishAndInvalidate(*d));
    EXPECT_EQ(static_cast<uint32_t*>(buf)[0], 16u) << "local size from the sample tuning file";
    FreeAlign(buf);
}

#if defined(QUILEX_HOST_BUILD)
/* Without the import extension an allocation is imported through a mapping
 * of its file: one mapping serves every import of it, holds its pages while
 * a memory object over it lives (also after the allocation is freed) and
 * goes with the last of them once the allocation is freed. */
TEST_F(OpenCLTest, ImportsOfAnAllocationShareOneMappingThatHoldsItsPages)
{
    QRX::Allocator* alloc = cl_->GetAllocator();
    cl_context ctx = cl_->GetContext();
    const uint32_t bytes = 2 * CAMERA_HOST_POOL_SIZE;  // a pool of its own, at offset 0
    auto* buf = static_cast<uint32_t*>(MallocAlign(bytes));
    ASSERT_NE(buf, nullptr);
    zva_ibuf* d = getIBufByAddr(buf);
    ASSERT_NE(d, nullptr);
    // The inode identifies the file behind the allocation, so its mappings can still be counted
    // after the buffer and its descriptor are gone.
    const ino_t inode = InodeOf(d->getShareFD(d));
    ASSERT_NE(inode, 0u);
    EXPECT_EQ(MappingsOf(inode), 1) << "the allocator's own";
    // Each round imports and releases. The count stays at 2, the allocator's mapping plus one for
    // imports, instead of growing to 4 after three rounds.
    for (int i = 0; i < 3; ++i) {
        cl_mem mem = alloc->GetMemObjInterface(ctx, d, static_cast<int32_t>(bytes), CL_MEM_READ_WRITE);
        ASSERT_NE(mem, nullptr);
        EXPECT_EQ(MappingsOf(inode), 2) << "one import mapping, whichever import " << i;
        ASSERT_TRUE(cl_->ReleaseMemObj(mem));
    }
    EXPECT_EQ(MappingsOf(inode), 2) << "kept for the next import";
    // Steps of 1024 words of 4 bytes write one value every 4096 bytes, which spreads the check
    // over the whole buffer without filling it.
    for (uint32_t i = 0; i < bytes / 4; i += 1024) {
        buf[i] = i;
    }
    cl_mem held = alloc->GetMemObjInterface(ctx, d, static_cast<int32_t>(bytes), CL_MEM_READ_WRITE);
    ASSERT_NE(held, nullptr);
    // Freed while held is still alive. From here buf must not be touched, and the data can be
    // reached only through the memory object.
    FreeAlign(buf);
    EXPECT_EQ(MappingsOf(inode), 1) << "the allocator's mapping is gone, the import's holds the pages";
    std::vector<uint32_t> back(bytes / 4);
    // CL_TRUE makes the read blocking, so back is complete when the call returns.
    ASSERT_TRUE(cl_->clEnqueueReadBuffer(CL_TRUE, 0, bytes, back.data(), held, 0, nullptr, nullptr));
    for (uint32_t i = 0; i < bytes / 4; i += 1024) {
        ASSERT_EQ(back[i], i);
    }
    // With the allocation already freed, this last release also takes the import mapping away,
    // from 1 to 0.
    ASSERT_TRUE(cl_->ReleaseMemObj(held));
    EXPECT_EQ(MappingsOf(inode), 0) << "freed and no object left: nothing holds the pages";
}

/* The caller's buffers of a call are imported through mappings kept until
 * the call's end clears its input list. */
TEST_F(OpenCLTest, TheEndOfACallDropsTheKeptMappingsOfItsInputs)
{
    QRX::Allocator* alloc = cl_->GetAllocator();
    cl_context ctx = cl_->GetContext();
    const uint32_t bytes = 2 * CAMERA_HOST_POOL_SIZE;
    // Taken from the host's table directly and not through MallocAlign, so the runtime does not
    // register it as its own. It plays the part of a buffer that a caller passes in.
    void* host = CameraHostAllocator()->mem_alloc(bytes, "caller", nullptr);
    ASSERT_NE(host, nullptr);
    zva_ibuf* d = CameraHostAllocator()->get_ibuf(host);
    ASSERT_NE(d, nullptr);
    const ino_t inode = InodeOf(d->getShareFD(d));
    // Entering the buffer in the input list is what ties its kept mapping to the call; clearing
    // the list later drops it.
    InsertInputList(d, host);
    cl_mem mem = alloc->GetMemObjInterface(ctx, d, static_cast<int32_t>(bytes), CL_MEM_READ_WRITE);
    ASSERT_NE(mem, nullptr);
    ASSERT_TRUE(cl_->ReleaseMemObj(mem));
    // The memory object is already released, so the second mapping is the one kept for a further
    // import.
    EXPECT_EQ(MappingsOf(inode), 2);
    ClearInputBufferList();
    EXPECT_EQ(MappingsOf(inode), 1) << "only the caller's own mapping is left";
    // The runtime never owned this buffer, so it goes back through the table it came from.
    CameraHostAllocator()->mem_free(host, "caller", nullptr);
}
#endif

// Takes one instance through its stages: no loader, initialised, no allocator, no program,
// released and brought up again. At each stage the call must fail with the message for the first
// thing that is missing.
TEST(OpenCLInstance, ChecksOfABareInstance)
{
    quilex::test::KeepOpenCLDriverLoaded();
    SetMemAllocator(CameraHostAllocator());
    hilog_test::Capture capture;
    OpenCL cl;
    EXPECT_FALSE(cl.Init(nullptr, false));
    EXPECT_TRUE(capture.Has("The input loader is nullptr."));
    // The instance keeps this loader, so the test does not delete it.
    ASSERT_TRUE(cl.Init(new QRX::OpenCLLoader(), false));
    EXPECT_TRUE(cl.IsInitialised());
    // Lives on the stack, so it must not be taken over. Init still returns true because the
    // instance is already up.
    QRX::OpenCLLoader spare;
    EXPECT_TRUE(cl.Init(&spare, false)) << "already initialised: the loader is not taken";
    EXPECT_NE(cl.GetLoader(), &spare);
    EXPECT_NE(cl.GetContext(), nullptr);
    EXPECT_NE(cl.GetQueueGPU(), nullptr);
    EXPECT_TRUE(cl.IsKernelLocalMemSizeValid(1024));
    // 2^50 bytes is 1 PiB, far beyond the local memory of a device.
    EXPECT_FALSE(cl.IsKernelLocalMemSizeValid(uint64_t(1) << 50));

    /* No allocator yet. */
    int local = 0;
    // The cast selects the overload for a raw address; the one for a ZVMat is tried below.
    EXPECT_FALSE(cl.Flush(static_cast<const void*>(&local)));
    EXPECT_TRUE(capture.Has("Flush: allocator is null"));
    ZVMat m;
    EXPECT_FALSE(cl.Flush(m));
    EXPECT_FALSE(cl.Invalidate(m));
    EXPECT_TRUE(capture.Has("Invalidate: allocator is null"));
    EXPECT_FALSE(cl.SetAllocator(nullptr, CameraHostAllocator()));
    EXPECT_TRUE(capture.Has("SetAllocator, memAllocator is null"));
    // A refused allocator stays with the caller: GetAllocator still returns null, and the test
    // deletes the object itself.
    auto* refused = new QRX::ZvAllocator();
    EXPECT_FALSE(cl.SetAllocator(refused, nullptr));
    EXPECT_TRUE(capture.Has("Init: allocator is null"));
    EXPECT_TRUE(capture.Has("SetAllocator, allocator->Init fail."));
    EXPECT_EQ(cl.GetAllocator(), nullptr);
    delete refused;

    /* No program yet. */
    OpenCL::WorkGroup wg;
    ASSERT_TRUE(wg.SetGlobal(&cl, 1, 1));
    // A plain value needs no memory object, so the missing program is what stops this launch.
    OpenCL::Arg arg = OpenCL::MakeArg(1);
    EXPECT_FALSE(cl.Call("QxWorkSizes", wg, &arg, 1));
    EXPECT_TRUE(capture.Has("Call: failed to find program for "));
    ASSERT_TRUE(cl.BuildCLFile(qx_cl_test::ProgramPath()));
    // With the program built, the launch gets as far as its buffer argument, and only then is the
    // allocator missed.
    OpenCL::Arg mem = OpenCL::MakeArg(Buffer(&local, 4));
    EXPECT_FALSE(cl.Call("QxWorkSizes", wg, &mem, 1));
    EXPECT_TRUE(capture.Has("Call: allocator is null"));

    /* Released, the instance is as constructed and can come up again. */
    cl.Release();
    EXPECT_FALSE(cl.IsInitialised());
    EXPECT_EQ(cl.GetContext(), nullptr);
    EXPECT_EQ(cl.GetLoader(), nullptr);
    EXPECT_TRUE(cl.GetCurrentProgramPath().empty());
    ASSERT_TRUE(cl.Init(new QRX::OpenCLLoader(), false));
    ASSERT_TRUE(cl.SetAllocator(new QRX::ZvAllocator(), CameraHostAllocator()));
    ASSERT_TRUE(cl.BuildCLFile(qx_cl_test::ProgramPath()));
    void* buf = MallocAlign(4096);
    OpenCL::Arg out = OpenCL::MakeArg(Buffer(buf, 4096));
    // The work group was set up before the release and is still usable, as its sizes belong to wg.
    ASSERT_TRUE(cl.Call("QxWorkSizes", wg, &out, 1));
    EXPECT_TRUE(cl.Finish());
    FreeAlign(buf);
}

// Fills in what the allocator lacks step by step, so each message shows which check comes first:
// the host table, then the loader, and for cache maintenance the get_ibuf entry and its answer.
TEST(OpenCLAllocator, ChecksWithoutHostTableOrLoader)
{
    SetMemAllocator(CameraHostAllocator());
    hilog_test::Capture capture;
    {
        QRX::ZvAllocator zv;
        EXPECT_EQ(zv.FastMalloc(16), nullptr);
        EXPECT_TRUE(capture.Has("FastMalloc: allocator is null"));
        // The address of zv is just a non-null pointer. The missing table is noticed before
        // anything looks at it.
        EXPECT_FALSE(zv.Flush(&zv));
        EXPECT_TRUE(capture.Has("Flush: allocator is empty"));
        EXPECT_FALSE(zv.Invalidate(&zv));
        EXPECT_TRUE(capture.Has("Invalidate: allocator is empty"));
        EXPECT_EQ(zv.GetMemObj(nullptr, &zv, 4, CL_MEM_READ_WRITE, true), nullptr);
        EXPECT_TRUE(capture.Has("GetMemObj: allocator is empty"));
        zv.Clear();
        EXPECT_TRUE(capture.Has("Clear: allocator is null"));
        EXPECT_FALSE(zv.ReleaseMemObj(nullptr));
        EXPECT_EQ(zv.GetMemObjByAddr(&zv), nullptr);
        // The table is there now, and allocation and import stop at the next gap, the loader.
        ASSERT_TRUE(zv.Init(CameraHostAllocator()));
        EXPECT_EQ(zv.FastMalloc(16), nullptr);
        EXPECT_TRUE(capture.Has("FastMalloc: OpenCL loader is null"));
        EXPECT_EQ(zv.GetMemObj(nullptr, &zv, 4, CL_MEM_READ_WRITE, true), nullptr);
        EXPECT_TRUE(capture.Has("GetMemObj: OpenCL loader is null"));
        // A local variable is not host memory, so the host has no descriptor for it. Flush and
        // Invalidate get this far without a loader.
        int local = 0;
        EXPECT_FALSE(zv.Flush(&local));
        EXPECT_TRUE(capture.Has("Flush, get_ibuf: ibuf is null"));
        EXPECT_FALSE(zv.Invalidate(&local));
        EXPECT_TRUE(capture.Has("Invalidate, get_ibuf: ibuf is null"));
        zva_algo_mem_allocator_t noLookup = *CameraHostAllocator();
        noLookup.get_ibuf = nullptr;
        // A second Init replaces the table, here with one that cannot look up descriptors.
        ASSERT_TRUE(zv.Init(&noLookup));
        EXPECT_FALSE(zv.Flush(&local));
        EXPECT_TRUE(capture.Has("Flush: get_ibuf is null"));
        EXPECT_FALSE(zv.Invalidate(&local));
        EXPECT_TRUE(capture.Has("Invalidate: get_ibuf is null"));
    }
    {
        // Never given a table. Its destructor has to cope with that and says so in the log.
        QRX::ZvAllocator bare;
    }
    EXPECT_TRUE(capture.Has("~ZvAllocator: allocator is null"));
}

TEST_F(OpenCLTest, AllocatorWarnsAboutLaunchObjectsLeftAtItsEnd)
{
    auto* zv = new QRX::ZvAllocator();
    // Borrows the loader of the running instance, since the import below fails without one.
    zv->SetLoader(cl_->GetLoader());
    ASSERT_TRUE(zv->Init(CameraHostAllocator()));
    void* buf = MallocAlign(4096);
    // The returned object is deliberately not released, so it is still in the allocator's cache
    // when the allocator is deleted.
    ASSERT_NE(zv->GetMemObj(cl_->GetContext(), buf, 4096, CL_MEM_READ_WRITE, true), nullptr);
    delete zv;
    EXPECT_TRUE(capture_.Has("~ZvAllocator: addr(" + P(buf) + ")'s clmem is not release."));
    // Freed only after the allocator is gone, so the address in the warning was still a live
    // buffer when it was logged.
    FreeAlign(buf);
}

TEST(DynamicLibrary, OpensByFolderAndCountsResolvedNames)
{
    hilog_test::Capture capture;
    std::unique_ptr<QRX::DynamicLibrary> lib(QRX::DynamicLibraryCreate());
    ASSERT_NE(lib, nullptr);
    // The folder already ends in a slash and Init adds another, which explains the double slash in
    // the expected message.
    EXPECT_FALSE(lib->Init("/vendor/lib64/", "libmissing.so"));
    EXPECT_TRUE(capture.Has("failed to open library: /vendor/lib64//libmissing.so"));
    EXPECT_EQ(lib->GetSymbolAddress("clFinish"), nullptr);
    // The same object can be tried again after a failed Init.
    ASSERT_TRUE(lib->Init("/vendor/lib64/", "libOpenCL.so"));
    std::vector<std::string> failed;
    uint64_t count = 0;
    EXPECT_NE(QRX::DynamicLibraryGetSymbolAddress(lib.get(), "clFinish", failed, count), nullptr);
    EXPECT_EQ(QRX::DynamicLibraryGetSymbolAddress(lib.get(), "clNoSuchCall", failed, count), nullptr);
    // Only names that resolve are counted; the others are collected in failed, so the two together
    // account for every request.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(failed, std::vector<std::string>{"clNoSuchCall"});
    EXPECT_TRUE(capture.Has("failed to load symbol: clNoSuchCall"));
    EXPECT_EQ(QRX::OpenCLLibName(), "libOpenCL.so");
    EXPECT_EQ(QRX::DmvLibName(), "libdmv_be.so");
}
