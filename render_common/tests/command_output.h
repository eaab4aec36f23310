// A shell command's standard output, for tests that compare with the machine's own tools.
#ifndef BRONTILE_RENDER_COMMON_TESTS_COMMAND_OUTPUT_H_
#define BRONTILE_RENDER_COMMON_TESTS_COMMAND_OUTPUT_H_

#include <cstdio>
#include <string>

namespace render_common::testing {

// Empty when the command cannot be started.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace render_common::testing

#endif  // BRONTILE_RENDER_COMMON_TESTS_COMMAND_OUTPUT_H_
