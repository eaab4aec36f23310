// Debian's node 18 (unpacked by scripts/setup) as a reader of our serialized values: the bytes
// after the two-byte envelope are the engine's own stream, which v8.deserialize reads.
#ifndef BRONTILE_RUNTIME_RENDERER_TESTS_NODE18_READER_H_
#define BRONTILE_RUNTIME_RENDERER_TESTS_NODE18_READER_H_

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/process/process.h"

namespace runtime::testing {

inline bool HasNode18() { return std::filesystem::exists(NODE18_BINARY); }

// What node 18 prints for `(describe)(v8.deserialize(<the bytes after the envelope>))`, without
// the final newline; nothing when it cannot run or fails.
inline std::optional<std::string> DescribeWithNode18(const std::vector<uint8_t>& bytes, const std::string& describe) {
  if (bytes.size() < 2) return std::nullopt;
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("serialized-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data() + 2), bytes.size() - 2);
  std::string output;
  int code = -1;
  const bool ran = base::GetAppOutput({"/usr/bin/env", "LD_LIBRARY_PATH=" NODE18_LIBRARY_DIR, NODE18_BINARY, "-e",
                                       "const v = require('v8').deserialize(require('fs').readFileSync(process.argv[1]));"
                                       "console.log((" + describe + ")(v))",
                                       file.string()},
                                      &output, &code);
  std::filesystem::remove(file);
  if (!ran || code != 0 || output.empty() || output.back() != '\n') return std::nullopt;
  output.pop_back();
  return output;
}

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_RENDERER_TESTS_NODE18_READER_H_
