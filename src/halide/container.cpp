// Reader of "HALIDE" containers: finds one named payload in a blob held in
// memory, or takes a blob without the container's magic as the payload.
// Every offset and length read is checked against the blob's size, and a
// payload that does not lie inside the blob is refused.
#include <cstring>

#include "quilex/halide/runtime.h"

namespace {

constexpr size_t kMagicSize = 6;
constexpr size_t kHeaderSize = 10;

uint32_t ReadU32(const uint8_t* p)
{
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t ReadU16(const uint8_t* p)
{
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

/* Compares the wanted name, terminating zero included, with the bytes from
 * `at` on; running into the blob's end counts as a difference. */
bool NameMatches(const uint8_t* blob, size_t blobSize, size_t at, const char* name)
{
  size_t i = 0;
  for (;; ++i) {
    if (at + i >= blobSize) {
      return false;
    }
    const uint8_t want = static_cast<uint8_t>(name[i]);
    if (blob[at + i] != want) {
      return false;
    }
    if (want == 0) {
      return true;
    }
  }
}

}  // namespace

extern "C" int HalideExtractBinary(const uint8_t* blob, size_t blobSize, const char* name, const uint8_t** payload,
                                   uint64_t* payloadSize)
{
  if (blob == nullptr || name == nullptr || payload == nullptr || payloadSize == nullptr || blobSize == 0) {
    return 0;
  }
  if (blobSize < kHeaderSize + 1 || std::memcmp(blob, "HALIDE", kMagicSize) != 0) {
    *payload = blob;
    *payloadSize = blobSize;
    return 1;
  }
  const size_t dirEnd = ReadU32(blob + kMagicSize);
  if (dirEnd >= blobSize || dirEnd <= kHeaderSize) {
    return 0;
  }
  size_t e = kHeaderSize;
  while (e < dirEnd) {
    if (e + 2 >= blobSize) {
      return 0;
    }
    const size_t len = ReadU16(blob + e);
    const size_t o = e + 2 + len;
    // The offset field at o, the size field at o + 4 and the next entry at
    // o + 8 must all start inside the blob.
    if (o + 8 >= blobSize) {
      return 0;
    }
    if (NameMatches(blob, blobSize, e + 2, name)) {
      const uint32_t off = ReadU32(blob + o);
      const uint32_t size = ReadU32(blob + o + 4);
      if (off > blobSize || size > blobSize - off) {
        return 0;
      }
      *payload = blob + off;
      *payloadSize = size;
      return 1;
    }
    e = o + 8;
  }
  return 0;
}
