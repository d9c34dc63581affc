// The device API over a recording test interface: validation, codes,
// messages and the interface switching rules.
#include <functional>
#include <string>

#include "halide_test_util.h"

namespace {

using halide_test::Fmt;
using halide_test::HalideLog;
using halide_test::TestBuffer;

/* A device interface whose implementation records its calls and returns
 * what a test sets; device_malloc attaches a dummy handle, free and detach
 * clear it unless told to leave it. */
struct FakeState {
  // Each fake appends a tag ending in a semicolon, so one string comparison checks which
  // operations ran, how often and in what order.
  std::string calls;
  int result = 0;
  // Makes a release report its result but leave the handle in place, which is how the tests reach
  // the post-condition checks.
  bool keepDevice = false;
  // Must not be 0, because a device value of 0 means that nothing is attached.
  uint64_t handle = 0x1000;
};
// The interface tables hold plain function pointers without a state argument, so the fakes share
// this global.
FakeState g_fake;
// Declared ahead because FakeMalloc needs the address of the interface, whose table leads back to
// FakeMalloc.
extern const HalideDeviceInterface g_fakeIface;
extern const HalideDeviceInterface g_otherIface;

int FakeMalloc(HalideUserContext*, HalideBufferDesc* b)
{
  g_fake.calls += "malloc;";
  // A handle that is already present is kept. The interface-switch test relies on this to see its
  // old value 0x77 again.
  if (g_fake.result == 0 && b->device == 0) {
    b->device = g_fake.handle;
    if (b->device_interface == nullptr) {
      b->device_interface = &g_fakeIface;
    }
  }
  return g_fake.result;
}
// The record is cleared even when result is an error; keepDevice alone decides that. A test can
// thus provoke a reported failure and a leftover handle separately.
int FakeRelease(HalideUserContext*, HalideBufferDesc* b, const char* name)
{
  g_fake.calls += name;
  if (!g_fake.keepDevice) {
    b->device = 0;
    b->device_interface = nullptr;
  }
  return g_fake.result;
}
int FakeFree(HalideUserContext* c, HalideBufferDesc* b) { return FakeRelease(c, b, "free;"); }
int FakeDetach(HalideUserContext* c, HalideBufferDesc* b) { return FakeRelease(c, b, "detach;"); }
int FakeDhFree(HalideUserContext* c, HalideBufferDesc* b) { return FakeRelease(c, b, "dhfree;"); }
int FakeDhMalloc(HalideUserContext*, HalideBufferDesc*)
{
  g_fake.calls += "dhmalloc;";
  return g_fake.result;
}
int FakeCopy(HalideUserContext*, HalideBufferDesc*)
{
  g_fake.calls += "copy;";
  return g_fake.result;
}
// Ignores result and returns a distinctive 7, so the release test can tell that the value passes
// through unmapped.
int FakeReleaseAll(HalideUserContext*)
{
  g_fake.calls += "release;";
  return 7;
}
int FakeWrap(HalideUserContext*, HalideBufferDesc* b, uint64_t h)
{
  g_fake.calls += "wrap;";
  // Sets the handle only. An interface found in the record after a wrap was therefore put there by
  // the API.
  if (g_fake.result == 0) {
    b->device = h;
  }
  return g_fake.result;
}

// The initialisers are positional and must follow the member order of the struct. Both copy
// directions share FakeCopy, so the call log shows that a copy ran but not which way.
const HalideDeviceInterfaceImpl g_fakeImpl = {
    nullptr, nullptr, FakeMalloc, FakeFree, nullptr, FakeReleaseAll, FakeCopy, FakeCopy, FakeDhMalloc, FakeDhFree,
    nullptr, nullptr, nullptr, nullptr, FakeWrap, FakeDetach,
};
// The outer table holds the API's own entry points; the fakes are reached through the impl pointer
// at its end.
const HalideDeviceInterface g_fakeIface = {
    halide_device_malloc, halide_device_free, halide_device_sync, halide_device_release, halide_copy_to_host,
    halide_copy_to_device, halide_device_and_host_malloc, halide_device_and_host_free, halide_buffer_copy,
    halide_device_crop, halide_device_slice, halide_device_release_crop, halide_device_wrap_native,
    halide_device_detach_native, nullptr, &g_fakeImpl,
};
// Same contents at another address, which is enough to count as a different interface. It is
// defined after g_fakeIface because it copies it.
const HalideDeviceInterface g_otherIface = g_fakeIface;

class DeviceApiTest : public ::testing::Test {
protected:
  // The fake state is global and would otherwise carry calls and error settings from one test into
  // the next.
  void SetUp() override { g_fake = FakeState(); }
  Halide::Runtime::UserContext ctx;
  HalideLog log;
};

enum class Broken { kNull, kDeviceNoIface, kIfaceNoDevice, kBothDirty };

// The name is used for the trace and the null-pointer message; the callable fixes the other
// arguments so that functions with different signatures run in one loop.
struct ValidationCase {
  const char* function;
  std::function<int(HalideBufferDesc*)> call;
};

// Runs ten API functions against four kinds of inconsistent record. Each must give the code and
// message of the defect before it reaches the interface, which the empty call log proves.
TEST_F(DeviceApiTest, ValidationRefusesInconsistentRecordsWithCodesAndMessages)
{
  Halide::Runtime::UserContext* c = &ctx;
  const ValidationCase functions[] = {
      {"halide_device_malloc", [c](HalideBufferDesc* b) { return halide_device_malloc(c, b, &g_fakeIface); }},
      {"halide_device_free", [c](HalideBufferDesc* b) { return halide_device_free(c, b); }},
      {"halide_copy_to_host", [c](HalideBufferDesc* b) { return halide_copy_to_host(c, b); }},
      {"halide_copy_to_device", [c](HalideBufferDesc* b) { return halide_copy_to_device(c, b, &g_fakeIface); }},
      {"halide_device_and_host_malloc",
       [c](HalideBufferDesc* b) { return halide_device_and_host_malloc(c, b, &g_fakeIface); }},
      {"halide_device_and_host_free", [c](HalideBufferDesc* b) { return halide_device_and_host_free(c, b); }},
      {"halide_device_wrap_native",
       [c](HalideBufferDesc* b) { return halide_device_wrap_native(c, b, 0x55, &g_fakeIface); }},
      {"halide_device_detach_native", [c](HalideBufferDesc* b) { return halide_device_detach_native(c, b); }},
      {"halide_default_device_and_host_malloc",
       [c](HalideBufferDesc* b) { return halide_default_device_and_host_malloc(c, b, &g_fakeIface); }},
      {"halide_default_device_and_host_free",
       [c](HalideBufferDesc* b) { return halide_default_device_and_host_free(c, b, &g_fakeIface); }},
  };
  struct Expect {
    Broken kind;
    int code;
    std::string message;
  };
  for (const ValidationCase& f : functions) {
    // Built anew for each function because the null message contains the function's name; the
    // other three texts are shared.
    const Expect expects[] = {
        {Broken::kNull, -38, Fmt("Buffer pointer passed to %s is null.", f.function)},
        {Broken::kDeviceNoIface, -19, "Buffer has a non-zero device but no device interface."},
        {Broken::kIfaceNoDevice, -36, "Buffer has a non-null device_interface but device is 0."},
        {Broken::kBothDirty, -37, "Buffer has both host and device dirty bits set."},
    };
    for (const Expect& e : expects) {
      SCOPED_TRACE(std::string(f.function) + " " + e.message);
      g_fake = FakeState();
      log.Clear();
      TestBuffer b(kHalideTypeHalf, {4, 4});
      HalideBufferDesc* arg = b.get();
      switch (e.kind) {
        case Broken::kNull:
          arg = nullptr;
          break;
        case Broken::kDeviceNoIface:
          b.buf.device = 0x99;
          break;
        case Broken::kIfaceNoDevice:
          b.buf.device_interface = &g_fakeIface;
          break;
        case Broken::kBothDirty:
          // The extra bit 40 lies in the upper half of the flags and must not hide the two dirty
          // bits in the lower half.
          b.buf.flags = kHalideHostDirty | kHalideDevDirty | (uint64_t{1} << 40);
          break;
      }
      // Taken after the damage is applied, so the comparison below shows that a refused call
      // leaves handle, interface and host pointer as they were.
      const HalideBufferDesc before = b.buf;
      EXPECT_EQ(f.call(arg), e.code);
      EXPECT_TRUE(log.HasError(e.message)) << log.Dump();
      EXPECT_EQ(g_fake.calls, "");
      EXPECT_EQ(b.buf.device, before.device);
      EXPECT_EQ(b.buf.device_interface, before.device_interface);
      EXPECT_EQ(b.buf.host, before.host);
    }
  }
}

TEST_F(DeviceApiTest, OnlyTheLowFlagWordTakesPartInTheDirtyTest)
{
  TestBuffer b(kHalideTypeHalf, {4});
  // The second bit is bit 33, outside the low 32 bits, so the record counts as host-dirty only and
  // the allocation goes ahead.
  b.buf.flags = kHalideHostDirty | (uint64_t{2} << 32);
  EXPECT_EQ(halide_device_malloc(&ctx, b.get(), &g_fakeIface), 0);
  EXPECT_EQ(g_fake.calls, "malloc;");
}

TEST_F(DeviceApiTest, UnsupportedOperationsAlwaysReturnMinusOne)
{
  TestBuffer b(kHalideTypeHalf, {4});
  // Null and valid arguments give the same -1. The null check of the validated functions would
  // give -38 instead, so no validation answers first here.
  EXPECT_EQ(halide_device_sync(nullptr, nullptr), -1);
  EXPECT_EQ(halide_device_sync(&ctx, b.get()), -1);
  EXPECT_EQ(halide_buffer_copy(nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(halide_buffer_copy(&ctx, b.get(), &g_fakeIface, b.get()), -1);
  EXPECT_EQ(halide_device_crop(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(halide_device_crop(&ctx, b.get(), b.get()), -1);
  EXPECT_EQ(halide_device_slice(nullptr, nullptr, 0, 0, nullptr), -1);
  EXPECT_EQ(halide_device_slice(&ctx, b.get(), 1, 2, b.get()), -1);
  EXPECT_EQ(halide_device_release_crop(nullptr, nullptr), -1);
  EXPECT_EQ(halide_device_release_crop(&ctx, b.get()), -1);
  EXPECT_EQ(g_fake.calls, "");
}

TEST_F(DeviceApiTest, MallocSwitchesInterfacesAndMapsFailureToMinus16)
{
  TestBuffer b(kHalideTypeHalf, {4});
  // The old handle also serves as a probe: FakeFree would have cleared it, so finding 0x77
  // afterwards shows that the switch did not free through the old interface.
  b.buf.device = 0x77;
  b.buf.device_interface = &g_otherIface;
  EXPECT_EQ(halide_device_malloc(&ctx, b.get(), &g_fakeIface), 0);
  EXPECT_EQ(b.buf.device_interface, &g_fakeIface);
  EXPECT_EQ(b.buf.device, 0x77u);  // the old device value stays
  EXPECT_TRUE(log.HasDebug(Fmt("halide_device_malloc: target device interface %p", (const void*)&g_fakeIface)));
  EXPECT_TRUE(log.HasDebug("halide_device_malloc: switch interfaces"));

  TestBuffer f(kHalideTypeHalf, {4});
  // The interface's own code does not reach the caller: -5 comes back as -16.
  g_fake.result = -5;
  EXPECT_EQ(halide_device_malloc(&ctx, f.get(), &g_fakeIface), -16);
}

TEST_F(DeviceApiTest, FreeChecksThePostConditionAndMapsFailureToMinus18)
{
  TestBuffer b(kHalideTypeHalf, {4});
  ASSERT_EQ(halide_device_malloc(&ctx, b.get(), &g_fakeIface), 0);
  EXPECT_EQ(halide_device_free(&ctx, b.get()), 0);
  EXPECT_EQ(b.buf.device, 0u);

  ASSERT_EQ(halide_device_malloc(&ctx, b.get(), &g_fakeIface), 0);
  // The interface reports success but leaves the handle, so the API's check of the record gives -1
  // instead of -18.
  g_fake.keepDevice = true;
  EXPECT_EQ(halide_device_free(&ctx, b.get()), -1);

  TestBuffer c(kHalideTypeHalf, {4});
  g_fake = FakeState();
  ASSERT_EQ(halide_device_malloc(&ctx, c.get(), &g_fakeIface), 0);
  // FakeFree still clears the handle here, so -18 can come only from the reported result.
  g_fake.result = 3;
  EXPECT_EQ(halide_device_free(&ctx, c.get()), -18);

  // Without an interface only dev_dirty is cleared.
  TestBuffer d(kHalideTypeHalf, {4});
  d.buf.flags = kHalideDevDirty;
  g_fake = FakeState();
  EXPECT_EQ(halide_device_free(&ctx, d.get()), 0);
  EXPECT_EQ(d.buf.flags, 0u);
  EXPECT_EQ(g_fake.calls, "");
}

TEST_F(DeviceApiTest, ReleaseReturnsTheInterfaceResult)
{
  EXPECT_EQ(halide_device_release(&ctx, &g_fakeIface), 7);
  EXPECT_EQ(g_fake.calls, "release;");
}

TEST_F(DeviceApiTest, CopyToHost)
{
  TestBuffer b(kHalideTypeHalf, {4});
  EXPECT_EQ(halide_copy_to_host(&ctx, b.get()), 0);  // not device-dirty
  EXPECT_EQ(g_fake.calls, "");

  // Device 0 with no interface is a consistent record and passes validation; the call fails later,
  // when it needs an interface for the copy.
  b.buf.flags = kHalideDevDirty;
  EXPECT_EQ(halide_copy_to_host(&ctx, b.get()), -19);
  EXPECT_TRUE(log.HasError(Fmt("copy_to_host %p interface is nullptr", (void*)b.get())));

  ASSERT_EQ(halide_device_malloc(&ctx, b.get(), &g_fakeIface), 0);
  // Drops the "malloc;" tag of the setup so that the log at the end holds copies only.
  g_fake.calls.clear();
  g_fake.result = 1;
  EXPECT_EQ(halide_copy_to_host(&ctx, b.get()), -14);
  EXPECT_TRUE(log.HasError(Fmt("copy_to_host %p device copy_to_host returned an error", (void*)b.get())));
  // A failed copy keeps the dirty bit, so the same call can be repeated; the retry below succeeds
  // and clears it.
  EXPECT_EQ(b.buf.flags, kHalideDevDirty);

  g_fake.result = 0;
  EXPECT_EQ(halide_copy_to_host(&ctx, b.get()), 0);
  EXPECT_EQ(b.buf.flags, 0u);
  EXPECT_EQ(g_fake.calls, "copy;copy;");
}

TEST_F(DeviceApiTest, CopyToDeviceAlwaysAllocatesAndCopiesOnlyADirtyHost)
{
  TestBuffer b(kHalideTypeHalf, {4});
  // Allocation comes before the dirty test, so even a clean host gets a device handle.
  EXPECT_EQ(halide_copy_to_device(&ctx, b.get(), &g_fakeIface), 0);
  EXPECT_EQ(g_fake.calls, "malloc;");
  EXPECT_TRUE(log.HasDebug(Fmt("halide_copy_to_device %p skipped (host is not dirty)", (void*)b.get())));

  b.buf.flags = kHalideHostDirty;
  g_fake.calls.clear();
  EXPECT_EQ(halide_copy_to_device(&ctx, b.get(), nullptr), 0);  // null: the buffer's own interface
  // The buffer already has a handle from the first call, yet the allocation is requested again;
  // FakeMalloc then leaves the handle alone.
  EXPECT_EQ(g_fake.calls, "malloc;copy;");
  EXPECT_EQ(b.buf.flags, 0u);
  EXPECT_TRUE(log.HasDebug(Fmt("halide_copy_to_device %p calling copy_to_device()", (void*)b.get())));

  b.buf.flags = kHalideHostDirty;
  g_fake.calls.clear();
  // This makes both allocation and copy fail. The allocation runs first, so the code is -16 and
  // not the -15 of a failed copy.
  g_fake.result = 4;
  EXPECT_EQ(halide_copy_to_device(&ctx, b.get(), &g_fakeIface), -16);
  EXPECT_TRUE(log.HasError(Fmt("halide_copy_to_device %p: call to halide_device_malloc failed", (void*)b.get())));
}

TEST_F(DeviceApiTest, CopyToDeviceFailures)
{
  TestBuffer none(kHalideTypeHalf, {4});
  // Neither the caller nor the buffer supplies an interface. The message is the one for a handle
  // without an interface, although device is 0 here.
  EXPECT_EQ(halide_copy_to_device(&ctx, none.get(), nullptr), -19);
  EXPECT_TRUE(log.HasError("Buffer has a non-zero device but no device interface."));

  // A copy that fails leaves host_dirty set.
  TestBuffer b(kHalideTypeHalf, {4});
  b.buf.flags = kHalideHostDirty;
  ASSERT_EQ(halide_device_malloc(&ctx, b.get(), &g_fakeIface), 0);
  // g_fake.result would already fail the allocation, so a copied table with one replaced function
  // is used to fail the copy alone.
  auto impl = g_fakeImpl;
  impl.copy_to_device = [](HalideUserContext*, HalideBufferDesc*) { return 9; };
  HalideDeviceInterface failing = g_fakeIface;
  failing.impl = &impl;
  EXPECT_EQ(halide_copy_to_device(&ctx, b.get(), &failing), -15);
  EXPECT_TRUE(log.HasDebug("halide_copy_to_device: switch interfaces"));
  // The switch happens before the copy and is not undone when the copy fails.
  EXPECT_EQ(b.buf.device_interface, &failing);
  EXPECT_TRUE(log.HasError(Fmt("halide_copy_to_device %p: device copy_to_device returned an error", (void*)b.get())));
  EXPECT_EQ(b.buf.flags, kHalideHostDirty);
}

TEST_F(DeviceApiTest, DeviceAndHostMallocRefusesAnotherInterface)
{
  TestBuffer b(kHalideTypeHalf, {4});
  // Bound to another interface beforehand. halide_device_malloc would switch, but the combined
  // allocation refuses with -42 and calls nothing.
  b.buf.device = 0x10;
  b.buf.device_interface = &g_otherIface;
  EXPECT_EQ(halide_device_and_host_malloc(&ctx, b.get(), &g_fakeIface), -42);
  EXPECT_TRUE(log.HasError("halide_device_and_host_malloc doesn't support switching interfaces"));
  EXPECT_EQ(b.buf.device_interface, &g_otherIface);
  EXPECT_EQ(g_fake.calls, "");

  TestBuffer c(kHalideTypeHalf, {4});
  // FakeDhMalloc attaches no handle, so the same record can serve again for the failing call
  // below.
  EXPECT_EQ(halide_device_and_host_malloc(&ctx, c.get(), &g_fakeIface), 0);
  EXPECT_EQ(g_fake.calls, "dhmalloc;");
  g_fake.result = 2;
  EXPECT_EQ(halide_device_and_host_malloc(&ctx, c.get(), &g_fakeIface), -16);
  EXPECT_TRUE(log.HasError("allocating host and device memory failed"));
}

TEST_F(DeviceApiTest, DeviceAndHostFree)
{
  TestBuffer b(kHalideTypeHalf, {4});
  // Without an interface the API frees the host memory itself, so it has to come from
  // halide_malloc and not from an array of the test.
  b.buf.host = static_cast<uint8_t*>(halide_malloc(&ctx, 16));
  b.buf.flags = kHalideDevDirty;
  EXPECT_EQ(halide_device_and_host_free(&ctx, b.get()), 0);  // no interface: host freed
  EXPECT_EQ(b.buf.host, nullptr);
  EXPECT_EQ(b.buf.flags, 0u);

  ASSERT_EQ(halide_device_malloc(&ctx, b.get(), &g_fakeIface), 0);
  g_fake.result = 5;
  EXPECT_EQ(halide_device_and_host_free(&ctx, b.get()), -18);
  // The comma expression resets the fake before allocating; with result still 5 from the step
  // above, the allocation would fail.
  ASSERT_EQ((g_fake = FakeState(), halide_device_malloc(&ctx, b.get(), &g_fakeIface)), 0);
  g_fake.keepDevice = true;
  EXPECT_EQ(halide_device_and_host_free(&ctx, b.get()), -1);
}

TEST_F(DeviceApiTest, WrapNativeRefusesAnotherInterfaceAndBindsBeforeWrapping)
{
  TestBuffer b(kHalideTypeHalf, {4});
  b.buf.device = 0x10;
  b.buf.device_interface = &g_otherIface;
  EXPECT_EQ(halide_device_wrap_native(&ctx, b.get(), 0x55, &g_fakeIface), -42);
  EXPECT_TRUE(log.HasError("halide_device_wrap_native doesn't support switching interfaces"));

  TestBuffer c(kHalideTypeHalf, {4});
  EXPECT_EQ(halide_device_wrap_native(&ctx, c.get(), 0x55, &g_fakeIface), 0);
  // FakeWrap stores the value it was given, so 0x55 shows that the native handle passes through
  // unchanged.
  EXPECT_EQ(c.buf.device, 0x55u);
  EXPECT_EQ(c.buf.device_interface, &g_fakeIface);

  TestBuffer d(kHalideTypeHalf, {4});
  // The failing FakeWrap touches nothing in the record, so the interface found afterwards was set
  // by the API before it called the fake.
  g_fake.result = 1;
  EXPECT_EQ(halide_device_wrap_native(&ctx, d.get(), 0x55, &g_fakeIface), -16);
  EXPECT_EQ(d.buf.device_interface, &g_fakeIface);  // bound before the attempt
}

TEST_F(DeviceApiTest, DetachNative)
{
  // With no interface there is nothing to detach: the call succeeds without reaching the fakes.
  TestBuffer none(kHalideTypeHalf, {4});
  EXPECT_EQ(halide_device_detach_native(&ctx, none.get()), 0);
  EXPECT_EQ(g_fake.calls, "");

  TestBuffer b(kHalideTypeHalf, {4});
  ASSERT_EQ(halide_device_wrap_native(&ctx, b.get(), 0x55, &g_fakeIface), 0);
  EXPECT_EQ(halide_device_detach_native(&ctx, b.get()), 0);
  EXPECT_EQ(b.buf.device, 0u);

  ASSERT_EQ(halide_device_wrap_native(&ctx, b.get(), 0x55, &g_fakeIface), 0);
  // FakeDetach clears the record in spite of the error, so -33 comes from the result alone and the
  // buffer can be wrapped again below.
  g_fake.result = 1;
  EXPECT_EQ(halide_device_detach_native(&ctx, b.get()), -33);

  ASSERT_EQ((g_fake = FakeState(), halide_device_wrap_native(&ctx, b.get(), 0x55, &g_fakeIface)), 0);
  // Success with the handle still present gives -1, the same post-condition code as in the free
  // tests.
  g_fake.keepDevice = true;
  EXPECT_EQ(halide_device_detach_native(&ctx, b.get()), -1);
}

TEST_F(DeviceApiTest, DestructorFormsAndNopFree)
{
  TestBuffer b(kHalideTypeHalf, {4});
  ASSERT_EQ(halide_device_malloc(&ctx, b.get(), &g_fakeIface), 0);
  // The destructor forms are checked by their effects, the cleared handle and the call log, not by
  // a return value.
  halide_device_free_as_destructor(&ctx, b.get());
  EXPECT_EQ(b.buf.device, 0u);
  ASSERT_EQ(halide_device_malloc(&ctx, b.get(), &g_fakeIface), 0);
  halide_device_and_host_free_as_destructor(&ctx, b.get());
  EXPECT_EQ(b.buf.device, 0u);
  halide_device_free_as_destructor(&ctx, nullptr);  // logs, no crash
  halide_device_host_nop_free(&ctx, b.get());
  // Four tags for six calls: the null buffer and the no-op free add none. "dhfree;" shows that the
  // second destructor form uses the combined release.
  EXPECT_EQ(g_fake.calls, "malloc;free;malloc;dhfree;");
}

TEST_F(DeviceApiTest, DefaultDeviceAndHostMallocAndFree)
{
  TestBuffer b(kHalideTypeHalf, {4, 4});
  // The null context is refused before any memory is taken, as the null host pointer and the empty
  // log confirm.
  EXPECT_EQ(halide_default_device_and_host_malloc(nullptr, b.get(), &g_fakeIface), -1);
  EXPECT_TRUE(log.HasError("user context is null"));
  EXPECT_EQ(halide_default_device_and_host_free(nullptr, b.get(), &g_fakeIface), -1);
  EXPECT_EQ(b.buf.host, nullptr);
  EXPECT_EQ(g_fake.calls, "");

  EXPECT_EQ(halide_default_device_and_host_malloc(&ctx, b.get(), &g_fakeIface), 0);
  ASSERT_NE(b.buf.host, nullptr);
  // Host memory from the default allocator must start on a 64-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.buf.host) % 64, 0u);
  EXPECT_EQ(b.buf.device, g_fake.handle);
  // Touches the last byte the 4 x 4 shape needs, so a memory checker would notice a shorter
  // allocation.
  b.buf.host[31] = 1;  // 16 halves: 32 bytes
  // Set so that the free has a dirty bit to clear along with both pointers.
  b.buf.flags = kHalideDevDirty;
  EXPECT_EQ(halide_default_device_and_host_free(&ctx, b.get(), &g_fakeIface), 0);
  EXPECT_EQ(b.buf.host, nullptr);
  EXPECT_EQ(b.buf.device, 0u);
  EXPECT_EQ(b.buf.flags, 0u);

  // A failed device allocation gives the host memory back.
  g_fake.result = 3;
  EXPECT_EQ(halide_default_device_and_host_malloc(&ctx, b.get(), &g_fakeIface), -16);
  EXPECT_EQ(b.buf.host, nullptr);
}

}  // namespace
