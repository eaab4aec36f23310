// The native records of the command streams as they travel to and from the GPU process: the
// creation parameters with their attributes, and the progress state. Their wire records and
// the streams' interfaces are generated from ipc/bindings/defs/media/command_stream.toml; the
// converters below (defined in command_stream_records.cc) apply the reading and writing rules.
#ifndef BRONTILE_GPU_IPC_COMMAND_STREAM_RECORDS_H_
#define BRONTILE_GPU_IPC_COMMAND_STREAM_RECORDS_H_

#include <cstdint>
#include <string>

#include "ipc/bindings/runtime/common_records.h"

namespace gpu::ipc {

// Attributes of a new command stream. The two leading values stay in the process: the wire form
// does not carry them.
struct StreamCreationAttributes {
  int32_t local_value_a = 0;
  int32_t local_value_b = 0;
  int32_t mode_a = 2;  // 0 to 3
  bool flag0 = true;
  bool flag1 = false;
  bool flag2 = false;
  bool flag3 = true;
  bool flag4 = false;
  bool flag5 = false;
  bool flag6 = false;
  bool flag7 = false;
  int32_t mode_b = 2;  // 0 to 5
  int32_t mode_c = 0;  // 0 to 2
  bool operator==(const StreamCreationAttributes&) const = default;
};

// Stream priorities: the wire has no distinct form for the lowest, which is sent as the middle.
inline constexpr uint32_t kStreamPriorityHigh = 0;
inline constexpr uint32_t kStreamPriorityNormal = 1;
inline constexpr uint32_t kStreamPriorityLow = 2;
// The share-group route id of a stream that shares with nobody.
inline constexpr int32_t kNoShareGroup = -2;

struct StreamInitParams {
  uint64_t surface_handle = 0;
  int32_t share_group_route_id = 0;
  int32_t stream_id = 0;
  uint32_t priority = kStreamPriorityHigh;
  StreamCreationAttributes attributes;
  std::string active_url;
  bool operator==(const StreamInitParams&) const = default;
};

// Progress of a command stream as the GPU process publishes it.
struct CommandStreamState {
  int32_t read_position = 0;
  int32_t marker = -1;
  uint64_t release_count = 0;
  int32_t error_code = 0;   // 0 to 8; 0 is no error
  int32_t lost_reason = 0;  // 0 to 6
  uint32_t generation = 0;
  int32_t ring_change_count = 0;
  bool operator==(const CommandStreamState&) const = default;
};

}  // namespace gpu::ipc

namespace ipc::bindings {
using ::gpu::ipc::CommandStreamState;
using ::gpu::ipc::StreamCreationAttributes;
using ::gpu::ipc::StreamInitParams;
}  // namespace ipc::bindings

#endif  // BRONTILE_GPU_IPC_COMMAND_STREAM_RECORDS_H_
