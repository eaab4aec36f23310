// What the process's own memory map says of an address: its permissions, and what a write there
// does (tried in a forked child, so the test process survives a fault).
#ifndef BRONTILE_IPC_BINDINGS_TESTS_MAPPING_CHECKS_H_
#define BRONTILE_IPC_BINDINGS_TESTS_MAPPING_CHECKS_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace ipc::bindings::testing {

// The permissions ("r--s", "rw-s", ...) of the mapping that holds `address`, from
// /proc/self/maps; empty when no mapping holds it.
inline std::string MappingPermissions(const void* address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions;
    fields >> range >> permissions;
    const size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    const uintptr_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
    const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (at >= begin && at < end) return permissions;
  }
  return "";
}

// The signal that ends a child writing one byte at `address`; 0 when the write succeeds.
inline int SignalOfWriteAt(const void* address) {
  const pid_t child = fork();
  if (child == 0) {
    // The fault itself ends the child, not a sanitizer's handler.
    signal(SIGSEGV, SIG_DFL);
    signal(SIGBUS, SIG_DFL);
    *static_cast<volatile uint8_t*>(const_cast<void*>(address)) = 1;
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_MAPPING_CHECKS_H_
