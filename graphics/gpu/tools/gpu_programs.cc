// gpu_programs DIR: writes every program of the built-in draw recipes with the test paints, and
// every compute program of the test steps, into DIR as one .wgsl file each (prelude included).
#include <cstdio>
#include <fstream>
#include <string>

#include "graphics/gpu/program_check.h"
#include "graphics/gpu/tests/program_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  int written = 0;
  for (const graphics::gpu::NamedProgram& program : graphics::gpu::AllPrograms(graphics::gpu::ProgramCapabilities{})) {
    std::string name = program.name;
    for (char& c : name)
      if (c == '[' || c == ']' || c == '/') c = '_';
    const std::string path = dir + "/" + name + ".wgsl";
    std::ofstream file(path, std::ios::binary);
    if (!(file << graphics::gpu::WithPrelude(program.text))) {
      std::fprintf(stderr, "gpu_programs: cannot write %s\n", path.c_str());
      return 1;
    }
    ++written;
  }
  std::printf("%d programs written to %s\n", written, dir.c_str());
  return 0;
}
