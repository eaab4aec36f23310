// path_op OP A.path B.path (OP: difference, intersect, union, xor, reverse-difference) and
// path_op simplify A.path: prints the result path in the path file format, or exits 1 with its
// diagnostic on standard error (FILE:LINE:1: error: ... for a path file that does not read).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "graphics/pathops/path_file.h"
#include "graphics/pathops/path_operations.h"

namespace {

bool ReadPath(const char* name, graphics::VectorPath* path) {
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: error: cannot read the file\n", name);
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  if (!graphics::pathops::ParsePathFile(text, path, &error)) {
    std::fprintf(stderr, "%s\n", graphics::pathops::FormatPathFileError(name, error).c_str());
    return false;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: path_op difference|intersect|union|xor|reverse-difference A.path B.path\n"
               "       path_op simplify A.path\n");
  return 2;
}

int OperationFailed() {
  std::fprintf(stderr, "path_op: error: the operation failed (a non-finite coordinate, or it ran out of steps)\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace graphics::pathops;
  if (argc < 2) return Usage();
  graphics::VectorPath a, b, result;
  if (std::strcmp(argv[1], "simplify") == 0) {
    if (argc != 3) return Usage();
    if (!ReadPath(argv[2], &a)) return 1;
    if (!SimplifyPath(a, &result)) return OperationFailed();
  } else {
    static constexpr const char* kNames[5] = {"difference", "intersect", "union", "xor", "reverse-difference"};
    int op = -1;
    for (int i = 0; i < 5; ++i)
      if (std::strcmp(argv[1], kNames[i]) == 0) op = i;
    if (op < 0 || argc != 4) return Usage();
    if (!ReadPath(argv[2], &a) || !ReadPath(argv[3], &b)) return 1;
    if (!CombinePaths(a, b, static_cast<PathOperation>(op), &result)) return OperationFailed();
  }
  const std::string text = FormatPathFile(result);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
