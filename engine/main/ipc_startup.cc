/*
 * Derives the core's configuration from the command-line switches and keeps it in one
 * mutex-guarded slot, so setting and reading it can happen on different threads.
 */
#include "engine/main/ipc_startup.h"

#include <mutex>

#include "base/command_line.h"
#include "engine/main/process_types.h"

namespace engine {
namespace {

std::mutex& ConfigLock() {
  static std::mutex lock;
  return lock;
}
std::optional<IpcCoreConfiguration>& ConfigSlot() {
  static std::optional<IpcCoreConfiguration> slot;
  return slot;
}

}  // namespace

void InitializeIpcCore() {
  std::lock_guard<std::mutex> hold(ConfigLock());
  if (ConfigSlot()) return;
  IpcCoreConfiguration config;
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  // One of these switches is enough for non_root; is_broker is set only when all three are absent,
  // so never both.
  if (command_line.HasSwitch(kProcessTypeSwitch) || command_line.HasSwitch(kIpcNonBrokerSwitch) ||
      command_line.HasSwitch(kIpcEndpointSwitch)) {
    config.non_root = true;
  } else {
    config.is_broker = true;
  }
  ConfigSlot() = config;
}

std::optional<IpcCoreConfiguration> GetIpcCoreConfiguration() {
  std::lock_guard<std::mutex> hold(ConfigLock());
  return ConfigSlot();
}

}  // namespace engine
