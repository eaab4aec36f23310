#include "runtime/common/child_process_switches.h"

#include <mutex>
#include <utility>

namespace runtime {
namespace {

std::mutex& SocketLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

std::string& Socket() {
  static auto* socket = new std::string();
  return *socket;
}

}  // namespace

void SetChildCrashHandlerSocket(std::string name) {
  std::lock_guard<std::mutex> hold(SocketLock());
  Socket() = std::move(name);
}

std::string GetChildCrashHandlerSocket() {
  std::lock_guard<std::mutex> hold(SocketLock());
  return Socket();
}

}  // namespace runtime
