// An in-process driver: objects live in one process-wide handle table, shared memory is plain
// memory, and a transport delivers on the sending thread, one frame at a time and in order per
// receiving end (a sender that finds the end idle delivers everything queued there).
#ifndef BRONTILE_IPC_CORE_ROUTING_MEMORY_DRIVER_H_
#define BRONTILE_IPC_CORE_ROUTING_MEMORY_DRIVER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "ipc/core/routing/driver.h"

namespace ipc::routing {

class MemoryDriver {
 public:
  static const DriverTable* Get();

  // Two connected ends. Privileged ends (a broker's links) can carry restricted objects.
  static std::pair<uint64_t, uint64_t> CreateTransportPair(bool privileged = true);

  // A plain object carrying `contents`. A restricted object crosses only privileged transports;
  // an untransmissible one none.
  static uint64_t CreateBlob(std::string contents, bool restricted = false,
                             bool transmissible = true);
  // The contents of a blob, or empty for any other handle.
  static std::string GetBlob(uint64_t handle);

  // Frames sent on `transport` for which `filter` answers false are dropped.
  static void SetFilter(uint64_t transport, std::function<bool(const uint8_t*, size_t)> filter);
  // While paused, frames arriving at `transport` are kept; resuming delivers them in order.
  static void SetPaused(uint64_t transport, bool paused);
  // Both ends of `transport` report an error to their listeners, as if the peer died.
  static void InjectError(uint64_t transport);
  // Frames that receiving listeners refused, over all transports.
  static size_t BadFrameCount();
  // Makes the next shared-memory allocations or transport activations fail.
  static void FailSharedMemory(bool fail);
  static void FailNextActivation();
  // Makes serialising objects fail (as when a process has no descriptors left to copy them).
  static void FailSerializing(bool fail);

  static size_t NumLiveHandles();
  static bool IsLive(uint64_t handle);
};

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_MEMORY_DRIVER_H_
