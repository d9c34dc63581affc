// Build-time tool: writes Halide's standalone runtime (thread pool,
// synchronisation, parallel-for) for the build target as one object file.
// Usage: quilex_halide_runtime_gen <output.o> <host|arm64>
#include <Halide.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <output object> <host|arm64>\n", argv[0]);
    return 2;
  }
  const std::string which = argv[2];
  Halide::Target target;
  if (which == "arm64") {
    target = Halide::Target(Halide::Target::Linux, Halide::Target::ARM, 64);
  } else if (which == "host") {
    target = Halide::Target(Halide::Target::Linux, Halide::Target::X86, 64);
  } else {
    std::fprintf(stderr, "unknown target %s\n", which.c_str());
    return 2;
  }
  Halide::compile_standalone_runtime(argv[1], target);
  return 0;
}
