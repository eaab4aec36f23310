// A shell command's standard output, for tests and benchmarks that check with the machine's own
// tools (sqlite3, openssl, ffmpeg, fc-match, ...). Header only: no library to link.
#ifndef BRONTILE_BASE_TESTING_COMMAND_OUTPUT_H_
#define BRONTILE_BASE_TESTING_COMMAND_OUTPUT_H_

#include <cstdio>
#include <string>

namespace base::testing {

// Run by /bin/sh; empty when the command cannot be started. What it writes on its standard error
// goes to the caller's.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The same with what pclose answered in `status` (the wait status: 0 for a command that exited
// with 0), or -1 when the command could not be started.
inline std::string CommandOutput(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

}  // namespace base::testing

#endif  // BRONTILE_BASE_TESTING_COMMAND_OUTPUT_H_
