// The message-pipe core's start-up configuration, made once per process from its command line.
#ifndef BRONTILE_ENGINE_MAIN_IPC_STARTUP_H_
#define BRONTILE_ENGINE_MAIN_IPC_STARTUP_H_

#include <cstdint>
#include <optional>

namespace engine {

// The switch a parent uses to hand a child its end of the IPC invitation (a descriptor number).
inline constexpr char kIpcEndpointSwitch[] = "ipc-endpoint";
// Makes a process without a type join an existing network instead of creating one.
inline constexpr char kIpcNonBrokerSwitch[] = "ipc-non-broker";

struct IpcCoreConfiguration {
  bool is_broker = false;
  bool secondary = false;
  bool non_root = false;
  uint64_t max_message_count = 1000000;
  uint64_t max_message_bytes = 0x8000000;
  uint64_t max_data_pipe_bytes = 0x40000000;
  bool trailing = false;
};

// Builds the configuration from the process command line and keeps it for the core; a second call
// is ignored.
void InitializeIpcCore();
// The configuration the core was initialised with; none before InitializeIpcCore.
std::optional<IpcCoreConfiguration> GetIpcCoreConfiguration();

}  // namespace engine

#endif  // BRONTILE_ENGINE_MAIN_IPC_STARTUP_H_
