// libFuzzer target of the "HALIDE" container reader: any blob, any name.
// The first byte picks the length of the wanted name taken from the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "quilex/halide/runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0) {
    return 0;
  }
  const size_t nameLen = data[0] % 16;
  if (size < 1 + nameLen) {
    return 0;
  }
  const std::string name(reinterpret_cast<const char*>(data + 1), nameLen);
  const uint8_t* blob = data + 1 + nameLen;
  const size_t blobSize = size - 1 - nameLen;
  const uint8_t* payload = nullptr;
  uint64_t payloadSize = 0;
  if (HalideExtractBinary(blob, blobSize, name.c_str(), &payload, &payloadSize) == 1) {
    // A found payload lies inside the blob: touch every byte of it.
    volatile uint8_t sink = 0;
    for (uint64_t i = 0; i < payloadSize; ++i) {
      sink = static_cast<uint8_t>(sink ^ payload[i]);
    }
    (void)sink;
  }
  return 0;
}
