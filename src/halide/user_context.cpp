// The user context's profiling list: one record per kernel name with the
// smallest run time seen. The context's destructor is the list's one owner.
#include <cstdlib>
#include <cstring>

#include "quilex/bounded/securec.h"

#include "quilex/halide/buffer.h"

namespace Halide {
namespace Runtime {

UserContext::~UserContext()
{
  ProfilingRecord* node = profiling_list;
  while (node != nullptr) {
    ProfilingRecord* next = node->next;
    std::free(node->name);
    std::free(node);
    node = next;
  }
  profiling_list = nullptr;
}

void UserContext::set_profiling_data(const char* name, uint64_t us)
{
  if (name == nullptr) {
    return;
  }
  for (ProfilingRecord* node = profiling_list; node != nullptr; node = node->next) {
    if (std::strcmp(node->name, name) == 0) {
      if (us < node->min_us) {
        node->min_us = us;
      }
      return;
    }
  }
  auto* node = static_cast<ProfilingRecord*>(std::calloc(1, sizeof(ProfilingRecord)));
  if (node == nullptr) {
    return;
  }
  const size_t len = std::strlen(name) + 1;
  node->name = static_cast<char*>(std::malloc(len));
  if (node->name == nullptr) {
    std::free(node);
    return;
  }
  if (memcpy_s(node->name, len, name, len) != 0) {
    std::free(node->name);
    std::free(node);
    return;
  }
  node->min_us = us;
  node->next = profiling_list;
  profiling_list = node;
}

}  // namespace Runtime
}  // namespace Halide
