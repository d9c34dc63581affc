// The "HALIDE" container reader: lookups and a table of broken containers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quilex/halide/runtime.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low byte first, so the blobs have the same byte order on whatever host runs the test;
// 0x0005 becomes 05 00.
void PutU16(Bytes& b, uint16_t v)
{
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(Bytes& b, uint32_t v)
{
  for (int i = 0; i < 4; ++i) {
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
}

// Overwrites four bytes that are already there and does not grow the vector. The index is
// unchecked, so at + 4 must not exceed b.size().
__attribute__((noinline)) void PutU32At(Bytes& b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

struct Entry {
  std::string name;
  std::string payload;
};

/* A well-formed container: directory, then the payloads. */
Bytes Build(const std::vector<Entry>& entries)
{
  Bytes b = {'H', 'A', 'L', 'I', 'D', 'E'};
  // Holds the place of the directory end, at offset 6. The first entry therefore starts at offset
  // 10.
  PutU32(b, 0);
  std::vector<size_t> offsetFields;
  for (const Entry& e : entries) {
    // The stored length counts the terminating zero: "name" is written as 5.
    PutU16(b, static_cast<uint16_t>(e.name.size() + 1));
    b.insert(b.end(), e.name.begin(), e.name.end());
    b.push_back(0);
    // A payload's offset is known only once the whole directory is written, so the field's
    // position is kept and patched below. The size is known already.
    offsetFields.push_back(b.size());
    PutU32(b, 0);
    PutU32(b, static_cast<uint32_t>(e.payload.size()));
  }
  // Offsets count from the start of the blob. One entry called "name" takes 2 + 5 + 4 + 4 bytes
  // after the 10-byte header, so its directory ends at 25.
  PutU32At(b, 6, static_cast<uint32_t>(b.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    // The size must be read before the insert: at this moment it is the position where the payload
    // will begin.
    PutU32At(b, offsetFields[i], static_cast<uint32_t>(b.size()));
    b.insert(b.end(), entries[i].payload.begin(), entries[i].payload.end());
  }
  return b;
}

// Writes to out only when the lookup gives 1, so after a miss the string still holds the previous
// payload.
int Extract(const Bytes& b, const char* name, std::string* out)
{
  const uint8_t* p = nullptr;
  uint64_t n = 0;
  const int r = HalideExtractBinary(b.data(), b.size(), name, &p, &n);
  if (r == 1) {
    EXPECT_GE(p, b.data());
    EXPECT_LE(p + n, b.data() + b.size());
    out->assign(reinterpret_cast<const char*>(p), n);
  }
  return r;
}

TEST(HalideContainer, FindsNamedPayloads)
{
  const Bytes b = Build({{"abcd", "first"}, {"kernels", "__kernel void k(){}"}, {"abcd", "second"}});
  std::string out;
  EXPECT_EQ(Extract(b, "kernels", &out), 1);
  EXPECT_EQ(out, "__kernel void k(){}");
  EXPECT_EQ(Extract(b, "abcd", &out), 1);
  EXPECT_EQ(out, "first");  // the first matching entry wins
  EXPECT_EQ(Extract(b, "abc", &out), 0);  // a prefix does not match
  EXPECT_EQ(Extract(b, "abcde", &out), 0);
  EXPECT_EQ(Extract(b, "", &out), 0);
}

TEST(HalideContainer, BlobWithoutContainerIsThePayload)
{
  const Bytes plain = {'p', 'r', 'o', 'g', 'r', 'a', 'm', '!', '!', '!', '!', '!'};
  const Bytes shortMagic = {'H', 'A', 'L', 'I', 'D', 'E', 1, 2, 3, 4};  // 10 bytes
  // The first blob lacks the magic; the second has it but ends with the 10-byte header, leaving no
  // room for an entry. Both come back whole whatever name is asked for.
  for (const Bytes* b : {&plain, &shortMagic}) {
    const uint8_t* p = nullptr;
    uint64_t n = 0;
    EXPECT_EQ(HalideExtractBinary(b->data(), b->size(), "any", &p, &n), 1);
    EXPECT_EQ(p, b->data());
    EXPECT_EQ(n, b->size());
  }
}

TEST(HalideContainer, NullArgumentsAndEmptyBlobGiveZeroAndLeaveOutputs)
{
  const Bytes b = Build({{"a", "x"}});
  // Marker values that are compared but not dereferenced; they show that a refused call writes
  // neither output.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(0x1);
  uint64_t n = 77;
  EXPECT_EQ(HalideExtractBinary(nullptr, b.size(), "a", &p, &n), 0);
  EXPECT_EQ(HalideExtractBinary(b.data(), 0, "a", &p, &n), 0);
  EXPECT_EQ(HalideExtractBinary(b.data(), b.size(), nullptr, &p, &n), 0);
  EXPECT_EQ(HalideExtractBinary(b.data(), b.size(), "a", nullptr, &n), 0);
  EXPECT_EQ(HalideExtractBinary(b.data(), b.size(), "a", &p, nullptr), 0);
  EXPECT_EQ(p, reinterpret_cast<const uint8_t*>(0x1));
  EXPECT_EQ(n, 77u);
}

struct BrokenCase {
  const char* label;
  Bytes blob;
};

std::vector<BrokenCase> BrokenContainers()
{
  std::vector<BrokenCase> cases;
  const Bytes good = Build({{"name", "payload-bytes"}});
  // good layout: 0 magic, 6 dirEnd, 10 len=5, 12 "name\0", 17 offset, 21 size, 25 payload (13 bytes), size 38.
  {
    Bytes b = good;
    // 10 is where the first entry starts, so this directory is empty.
    PutU32At(b, 6, 10);
    cases.push_back({"directory end 10", b});
  }
  {
    Bytes b = good;
    PutU32At(b, 6, 3);
    cases.push_back({"directory end below the header", b});
  }
  {
    Bytes b = good;
    PutU32At(b, 6, static_cast<uint32_t>(b.size()));
    cases.push_back({"directory end at the blob size", b});
  }
  {
    Bytes b = good;
    PutU32At(b, 6, 0xffffffffu);
    cases.push_back({"directory end far past the blob", b});
  }
  {
    Bytes b = good;
    b[10] = 0xff;
    b[11] = 0xff;
    cases.push_back({"name length past the end", b});
  }
  {
    Bytes b = good;
    b[10] = 22;  // offset field at 34, size at 38 = blob end
    b[11] = 0;
    cases.push_back({"size field at the end", b});
  }
  {
    // The entry itself is complete, but its offset field still says 25 and its 13 payload bytes
    // are cut off. The directory end is lowered to 24 to keep it below the blob size.
    Bytes b(good.begin(), good.begin() + 25);  // directory only: next entry at 25 == size
    PutU32At(b, 6, 24);
    cases.push_back({"next entry at the blob's end", b});
  }
  {
    Bytes b = good;
    PutU32At(b, 17, static_cast<uint32_t>(b.size() + 1));
    cases.push_back({"payload offset past the end", b});
  }
  {
    Bytes b = good;
    // 25 + 14 = 39, one more than the 38 bytes of the blob.
    PutU32At(b, 21, 14);
    cases.push_back({"payload one byte too long", b});
  }
  {
    Bytes b = good;
    // In 32 bits the sum is 0x10, which would look like a position inside the blob. The bounds
    // check has to work without that wrap.
    PutU32At(b, 17, 0xfffffff0u);
    PutU32At(b, 21, 0x20u);
    cases.push_back({"payload offset and size wrap around", b});
  }
  {
    // The name starts at 12 and claims 4 bytes, but the blob has 14 bytes, so only two remain.
    Bytes b = {'H', 'A', 'L', 'I', 'D', 'E', 13, 0, 0, 0, 4, 0, 'n', 'a'};
    cases.push_back({"name running into the end", b});
  }
  {
    Bytes b = {'H', 'A', 'L', 'I', 'D', 'E', 11, 0, 0, 0, 0, 0};
    cases.push_back({"entry header at the end", b});
  }
  return cases;
}

TEST(HalideContainer, BrokenContainersAreRefused)
{
  const Bytes good = Build({{"name", "payload-bytes"}});
  // The cases above patch fixed offsets such as 17 and 21. This size check fails first if Build
  // changes the layout.
  ASSERT_EQ(good.size(), 38u);
  std::string out;
  ASSERT_EQ(Extract(good, "name", &out), 1);
  ASSERT_EQ(out, "payload-bytes");
  for (const BrokenCase& c : BrokenContainers()) {
    SCOPED_TRACE(c.label);
    // Each blob lives in exactly its own allocation, so the sanitizer build
    // catches any read past its end.
    std::vector<uint8_t> exact(c.blob);
    exact.shrink_to_fit();
    const uint8_t* p = nullptr;
    uint64_t n = 0;
    EXPECT_EQ(HalideExtractBinary(exact.data(), exact.size(), "name", &p, &n), 0);
    EXPECT_EQ(p, nullptr);
  }
}

TEST(HalideContainer, EmptyPayloadAtTheEndIsFound)
{
  // The directory ends at 34 and "xyz" at 37, so the empty payload has offset 37, equal to the
  // blob size. That is allowed, while an offset one further is refused above.
  const Bytes b = Build({{"a", "xyz"}, {"b", ""}});
  std::string out = "unset";
  EXPECT_EQ(Extract(b, "b", &out), 1);
  EXPECT_EQ(out, "");
}

}  // namespace
