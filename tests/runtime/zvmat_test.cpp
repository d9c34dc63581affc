/* The image matrix: shapes, ownership, copies and its memory objects. */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "opencl_test_util.h"

using qx_cl_test::OpenCLTest;

namespace {
// Adds two readings of the camera-host counters. The tests take a reading first and compare
// differences, so buffers handled earlier do not matter.
class ZVMatTest : public quilex::test::AllocatorTest {
protected:
    uint64_t Frees()
    {
        CameraHostStats s{};
        CameraHostGetStats(&s);
        return s.frees;
    }
    uint64_t Live()
    {
        CameraHostStats s{};
        CameraHostGetStats(&s);
        return s.liveBuffers;
    }
};
}  // namespace

TEST_F(ZVMatTest, EmptyMatrixHasNoShapeAndCannotBeCreated)
{
    ZVMat m;
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(static_cast<int>(m.dataType), -1);
    EXPECT_EQ(m.Channel() + m.Height() + m.Width() + m.Stride() + m.GetDataSize(), 0);
    EXPECT_EQ(m.GetBufferOffset(), 0u);
    EXPECT_EQ(m.GetClMem(), nullptr);
    // A refused shape gives -995, here and below; a failed allocation gives -1000.
    EXPECT_EQ(m.Create(), -995);
    EXPECT_TRUE(LogContains(", The buffer size is not valibale, c:0, h:0, w:0, s:0"));
}

TEST_F(ZVMatTest, ElementSizesAndByteSizes)
{
    // The index is the numeric value of MAT_DataType, so this table must change together with the
    // order of that enum.
    const int sizes[] = {1, 1, 2, 2, 4, 4, 8, 8, 2, 4};
    ZVMat m;
    for (int t = 0; t < 10; ++t) {
        EXPECT_EQ(m.SizeOfMatData(static_cast<MAT_DataType>(t)), sizes[t]) << t;
    }
    EXPECT_EQ(m.SizeOfMatData(static_cast<MAT_DataType>(12)), 0);
    EXPECT_EQ(m.SizeOfMatData(static_cast<MAT_DataType>(-1)), 0);
    char data[64];
    // An element size of 0 makes the whole product 0: 1 * 2 * 4 * 0.
    ZVMat odd(data, 1, 2, 3, 4, static_cast<MAT_DataType>(12));
    EXPECT_EQ(odd.GetDataSize(), 0);
    /* Width does not enter the size; stride does. */
    ZVMat wrap(data, 3, 2, 1, 5, MAT_F16);
    // 60 bytes, which fit in data; counting the width of 1 in place of the stride would give 12.
    EXPECT_EQ(wrap.GetDataSize(), 3 * 2 * 5 * 2);
    EXPECT_FALSE(wrap.IsEmpty());
}

TEST_F(ZVMatTest, WidthZeroIsRefusedAlthoughItIsNotInTheSize)
{
    // Channel, height and stride alone give 1 * 4 * 4 = 16 bytes, so a check of the size by itself
    // would let this shape through.
    ZVMat m(1, 4, 0, 4, MAT_U8);
    EXPECT_EQ(m.Create(), -995);
    EXPECT_TRUE(LogContains(", The buffer size is not valibale, c:1, h:4, w:0, s:4"));
    EXPECT_TRUE(m.IsEmpty());
}

TEST_F(ZVMatTest, OwnedMemoryIsFreedOnceAndBorrowedMemoryNever)
{
    uint64_t live = Live();
    uint64_t frees = Frees();
    {
        ZVMat owner(1, 8, 8, 8, MAT_U16);
        ASSERT_EQ(owner.Create(), 0);
        EXPECT_EQ(owner.GetDataSize(), 128);
        EXPECT_FALSE(owner.external);
        EXPECT_EQ(Live(), live + 1);
        {
            // The views live in an inner scope so that their destructors have run, with the owner
            // still alive, when the frees are counted.
            ZVMat copy(owner);
            EXPECT_EQ(copy.rawData, owner.rawData);
            EXPECT_TRUE(copy.external);
            ZVMat assigned;
            assigned = owner;
            EXPECT_TRUE(assigned.external);
            ZVMat wrap(owner.rawData, 1, 8, 8, 8, MAT_U16);
            ZVMat onDesc;
            // Only the descriptor is passed in; Create gets the data address from it, which must
            // be the owner's.
            ASSERT_EQ(onDesc.Create(getIBufByAddr(owner.rawData), 1, 8, 8, 8, MAT_U16), 0);
            EXPECT_EQ(onDesc.rawData, owner.rawData);
            EXPECT_TRUE(onDesc.external);
        }
        EXPECT_EQ(Frees(), frees) << "views free nothing";
    }
    EXPECT_EQ(Frees(), frees + 1);
    EXPECT_EQ(Live(), live);
}

TEST_F(ZVMatTest, CreateOverOwnedMemoryFreesTheOldFirst)
{
    uint64_t frees = Frees();
    ZVMat m(1, 2, 16, 16, MAT_U8);
    ASSERT_EQ(m.Create(), 0);
    char borrowed[32];
    // The borrowed array holds exactly 1 * 2 * 16 bytes. The one free counted is that of the
    // earlier allocation.
    EXPECT_EQ(m.Create(borrowed, 1, 2, 16, 16, MAT_U8, true), 0);
    EXPECT_EQ(Frees(), frees + 1);
    EXPECT_TRUE(LogContains(", The original buffer is not nullptr."));
    EXPECT_EQ(m.rawData, borrowed);
    EXPECT_TRUE(m.external);
    // Releasing borrowed memory leaves the count alone; handing this stack array to the allocator
    // would be an error.
    m.Release();
    EXPECT_EQ(Frees(), frees + 1);

    /* Caller memory from MallocAlign handed over with external false is owned. */
    void* given = MallocAlign(256);
    // The data starts 64 bytes into the block, yet Release must give back the block as a whole,
    // which the next count confirms.
    ASSERT_EQ(m.Create(static_cast<char*>(given) + 64, 1, 1, 64, 64, MAT_U8, false), 0);
    EXPECT_EQ(m.GetBufferOffset(), 64u);
    m.Release();
    EXPECT_EQ(Frees(), frees + 2);
    /* A second Create() on an allocated matrix warns and reallocates. */
    ZVMat again(1, 1, 4, 4, MAT_U8);
    ASSERT_EQ(again.Create(), 0);
    // Only the first of the two buffers is in the count below; the second is freed when the matrix
    // goes out of scope.
    ASSERT_EQ(again.Create(), 0);
    EXPECT_TRUE(LogContains(", The original buffer is not nullptr"));
    EXPECT_EQ(Frees(), frees + 3);
}

/* A small table on the stack lies in no host buffer. Borrowed as a table it
 * is one row at offset 0 and nothing is logged; borrowed as caller memory,
 * Create looks for the host buffer that holds it and warns that none does. */
TEST_F(ZVMatTest, TableOutsideTheHostBuffersIsBorrowedWithoutALookUp)
{
    uint16_t table[12] = {};
    ZVMat m;
    // Drops lines logged so far, so that the empty list below speaks for CreateTable alone.
    capture_.Clear();
    ASSERT_EQ(m.CreateTable(table, 12, MAT_F16), 0);
    EXPECT_EQ(m.rawData, static_cast<void*>(table));
    EXPECT_EQ(m.Channel(), 1);
    EXPECT_EQ(m.Height(), 1);
    EXPECT_EQ(m.Width(), 12);
    EXPECT_EQ(m.Stride(), 12);
    EXPECT_EQ(m.GetDataSize(), 24);
    EXPECT_EQ(m.GetBufferOffset(), 0u);
    EXPECT_TRUE(m.external);
    EXPECT_EQ(WarningsAndErrors(), std::vector<std::string>{});

    ZVMat wrapped;
    // The warning is no refusal: Create still returns 0 for memory outside the host buffers.
    ASSERT_EQ(wrapped.Create(table, 1, 1, 12, 12, MAT_F16, true), 0);
    EXPECT_TRUE(LogContains(", please make sure the ptr from galloc  "));

    /* Over a matrix that owns memory, the old memory is freed first. */
    uint64_t frees = Frees();
    ZVMat owner(1, 1, 8, 8, MAT_U8);
    ASSERT_EQ(owner.Create(), 0);
    ASSERT_EQ(owner.CreateTable(table, 12, MAT_F16), 0);
    EXPECT_EQ(Frees(), frees + 1);
    EXPECT_EQ(owner.rawData, static_cast<void*>(table));
}

TEST_F(ZVMatTest, AllocationFailureGivesMinus1000)
{
    ZVMat m(1, 4, 4, 4, MAT_U8);
    // Armed right before Create, so that the matrix's own allocation is the one to fail.
    FailNextAllocations(1);
    EXPECT_EQ(m.Create(), -1000);
    EXPECT_TRUE(LogContains(", Malloc fail."));
    EXPECT_TRUE(m.IsEmpty());
}

TEST_F(ZVMatTest, SizesAreComputedIn64BitsAndOver2GiBRefused)
{
    // 4 * 32768 * 8192 * 2 = 2147483648, one more than INT_MAX, so a 32-bit signed size could not
    // hold it.
    ZVMat big(4, 32768, 8192, 8192, MAT_U16); /* 2 GiB exactly */
    EXPECT_EQ(big.Create(), -995);
    EXPECT_TRUE(LogContains(", The buffer size is too large, c:4, h:32768, w:8192, s:8192"));
    EXPECT_TRUE(big.IsEmpty());
    char data[16];
    // 3 * 65536 * 65536 * 4 is a multiple of 2^32, so 32-bit arithmetic would wrap to 0 and hide
    // the overflow. The matrix stays empty instead of keeping the pointer.
    ZVMat wrap(data, 3, 65536, 65536, 65536, MAT_F32);
    EXPECT_TRUE(wrap.IsEmpty());
    EXPECT_EQ(wrap.GetDataSize(), 0);
    ZVMat m;
    EXPECT_EQ(m.Create(data, 2, 65536, 16384, 16384, MAT_U8, true), -995);
    EXPECT_TRUE(m.IsEmpty());
    /* Just under the limit is accepted as a size. */
    ZVMat under(data, 1, 1, 1, INT_MAX, MAT_U8);
    // The limit is inclusive. Only the size is asked for, so the 16-byte array behind it is not
    // read.
    EXPECT_EQ(under.GetDataSize(), INT_MAX);
}

TEST_F(ZVMatTest, MoveHandsOwnershipOver)
{
    uint64_t frees = Frees();
    ZVMat a(1, 2, 8, 8, MAT_U8);
    ASSERT_EQ(a.Create(), 0);
    void* data = a.rawData;
    // The source must end up empty, or its destructor would free the buffer a second time.
    ZVMat b(std::move(a));
    EXPECT_EQ(b.rawData, data);
    EXPECT_FALSE(b.external);
    EXPECT_TRUE(a.IsEmpty());
    ZVMat c;
    c = std::move(b);
    EXPECT_EQ(c.rawData, data);
    c.Release();
    // Neither move frees or allocates anything, so the single free comes from c.Release().
    EXPECT_EQ(Frees(), frees + 1);
}

TEST_F(ZVMatTest, MemoryObjectCallsNeedTheInstance)
{
    ZVMat m(1, 1, 8, 8, MAT_U8);
    ASSERT_EQ(m.Create(), 0);
    // The matrix has valid memory, so what makes these calls fail is the absent OpenCL instance,
    // logged as a nil cl.
    EXPECT_FALSE(m.CreateClMem(false));
    EXPECT_FALSE(m.FlushCache());
    EXPECT_FALSE(m.InvalidateCache());
    EXPECT_TRUE(LogContains(", cl = (nil), rawData = "));
}

TEST_F(OpenCLTest, MatrixMemoryObjectsAreAttachedOnceAndNotCopied)
{
    ZVMat m(1, 4, 64, 64, MAT_U8);
    ASSERT_EQ(m.Create(), 0);
    zva_ibuf* ibuf = getIBufByAddr(m.rawData);
    uint64_t flushes = CameraHostBufferFlushes(ibuf);
    // The true argument asks for a cache flush, seen as one more flush on this buffer's counter.
    ASSERT_TRUE(m.CreateClMem(true));
    cl_mem mem = m.GetClMem();
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(CameraHostBufferFlushes(ibuf), flushes + 1);
    /* With a memory object attached a flush still happens, then a warning. */
    EXPECT_TRUE(m.CreateClMem(true));
    EXPECT_EQ(CameraHostBufferFlushes(ibuf), flushes + 2);
    EXPECT_TRUE(capture_.HasPart(", Warning: Create cl mem already."));
    EXPECT_EQ(m.GetClMem(), mem);
    // With a memory object attached this succeeds without replacing it; the handle stays the same.
    EXPECT_TRUE(m.CreateClBuffer(CL_MEM_READ_ONLY));
    EXPECT_EQ(m.GetClMem(), mem);

    ZVMat copy(m);
    // A copy shares the data but neither the memory object nor the descriptor, so the source alone
    // answers for releasing them.
    EXPECT_EQ(copy.GetClMem(), nullptr);
    EXPECT_EQ(copy.ibuf, nullptr);

    /* A matrix on a descriptor imports the descriptor's buffer. */
    ZVMat onDesc;
    // Declared after m, so it is destroyed first and its import is gone before m frees the buffer.
    ASSERT_EQ(onDesc.Create(ibuf, 1, 4, 64, 64, MAT_U8), 0);
    ASSERT_TRUE(onDesc.CreateClMem(false));
    EXPECT_NE(onDesc.GetClMem(), nullptr);

    /* A small table as a plain read-only copy. */
    float table[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ZVMat small(table, 1, 1, 8, 8, MAT_F32);
    // CL_MEM_COPY_HOST_PTR has OpenCL copy the 32 bytes during creation, so the memory object does
    // not depend on the stack array afterwards.
    ASSERT_TRUE(small.CreateClBuffer(CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR));
    EXPECT_NE(small.GetClMem(), nullptr);
    // Release drops the memory object even though the data itself is borrowed.
    small.Release();
    EXPECT_EQ(small.GetClMem(), nullptr);
    // The same two calls fail in the test without an instance; here they find both instance and
    // memory object.
    EXPECT_TRUE(m.FlushCache());
    EXPECT_TRUE(m.InvalidateCache());
}
