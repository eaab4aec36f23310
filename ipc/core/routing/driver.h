// The host-supplied driver and the driver objects the routing layer uses: handles, shared
// regions with their mappings, and transports.
#ifndef BRONTILE_IPC_CORE_ROUTING_DRIVER_H_
#define BRONTILE_IPC_CORE_ROUTING_DRIVER_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "ipc/core/routing/api_object.h"
#include "ipc/core/routing/ref.h"
#include "ipc/core/routing/types.h"

namespace ipc::routing {

class WireMessage;

// Flags the driver passes to a transport's activity handler.
inline constexpr uint32_t kTransportActivityError = 1;        // the transport failed or closed
inline constexpr uint32_t kTransportActivityDeactivated = 2;  // last call; the listener is let go

// Called by the driver for every message (data and handles) and error of an active transport.
// A result other than 0 tells the driver that the message was bad.
using TransportActivityHandler = uint32_t (*)(uint64_t listener, const void* data, size_t num_bytes,
                                              const uint64_t* handles, size_t num_handles,
                                              uint32_t flags, const void* options);

struct SharedMemoryInfo {
  uint64_t size;  // of this record
  uint64_t region_num_bytes;
};

// Every entry returns a result code and ends with a flags word and an options pointer, which the
// routing layer passes as 0 and null.
//
// What a driver promises the routing layer (MemoryDriver is the in-process example; a driver over
// Unix sockets with its own I/O thread keeps the same contract):
// - Handles are u64 values, 0 never names an object; `close` ends any object.
// - `serialize` of an object with `transport` 0 answers whether the object can travel at all (8
//   when it can and needs buffers). With a transport it answers whether that transport can carry
//   it (8 or 0 when it can; any other code when only a broker's transport could). With large
//   enough buffers it writes the object's bytes and handles, answers 0 and the object now lives
//   in the buffers. `deserialize` turns them back into a new handle on the receiving side.
// - `activate_transport` starts delivery to `handler` with `listener`. Frames sent before the
//   peer activated are kept and delivered first, in order. The handler runs on any thread, but
//   never twice at once for one transport; it may send, deactivate and call back into the
//   routing layer. A frame it answers with a non-zero result is a bad message; the driver then
//   drops the connection (the peer sees an error). The routing layer has reported the reason
//   through `report_bad_transport_activity` first.
// - `report_bad_transport_activity` passes a report about the peer to the connection's error
//   handler. `context` is the report's text, a `std::string*` allocated with new (or 0), which
//   the driver takes over and frees whatever it answers.
// - Errors and the peer's closing arrive as a call with kTransportActivityError.
// - After `deactivate_transport` no further frame is delivered and exactly one last call with
//   kTransportActivityDeactivated follows (possibly from the handler's own thread, after the
//   handler returned); it releases the listener the activation held.
// - `transmit` takes the frame's handles: on success they travel (or are closed if the peer is
//   gone), on failure the caller still owns them.
// - Shared memory: `allocate_shared_memory`, `duplicate_shared_memory` (a second handle to the same
//   bytes), `get_shared_memory_info` and `map_shared_memory` (a mapping handle that keeps the
//   bytes mapped until closed). Both sides of a link write the same bytes concurrently.
struct DriverTable {
  uint64_t size;
  uint32_t (*close)(uint64_t handle, uint32_t flags, const void* options);
  uint32_t (*serialize)(uint64_t handle, uint64_t transport, void* data, size_t* num_bytes,
                        uint64_t* handles, size_t* num_handles, uint32_t flags,
                        const void* options);
  uint32_t (*deserialize)(const void* data, size_t num_bytes, const uint64_t* handles,
                          size_t num_handles, uint64_t transport, uint64_t* out_handle,
                          uint32_t flags, const void* options);
  uint32_t (*create_transports)(uint64_t transport_a, uint64_t transport_b, uint64_t* new_a,
                                uint64_t* new_b, uint32_t flags, const void* options);
  uint32_t (*activate_transport)(uint64_t transport, uint64_t listener,
                                 TransportActivityHandler handler, uint32_t flags,
                                 const void* options);
  uint32_t (*deactivate_transport)(uint64_t transport, uint32_t flags, const void* options);
  uint32_t (*transmit)(uint64_t transport, const void* data, size_t num_bytes,
                       const uint64_t* handles, size_t num_handles, uint32_t flags,
                       const void* options);
  uint32_t (*report_bad_transport_activity)(uint64_t transport, uint64_t context, uint32_t flags,
                                            const void* options);
  uint32_t (*allocate_shared_memory)(uint64_t num_bytes, uint64_t* out_handle, uint32_t flags,
                                     const void* options);
  uint32_t (*get_shared_memory_info)(uint64_t handle, SharedMemoryInfo* info, uint32_t flags,
                                     const void* options);
  uint32_t (*duplicate_shared_memory)(uint64_t handle, uint64_t* out_handle, uint32_t flags,
                                      const void* options);
  uint32_t (*map_shared_memory)(uint64_t handle, void** address, uint64_t* mapping_handle,
                                uint32_t flags, const void* options);
  uint32_t (*generate_random_bytes)(size_t num_bytes, void* buffer, uint32_t flags,
                                    const void* options);
};
static_assert(sizeof(DriverTable) == 112);

// {driver, handle}: owns one driver object. Moves only; destroying or overwriting a valid pair
// closes its handle through the driver.
class DriverHandle {
 public:
  DriverHandle() = default;
  DriverHandle(const DriverTable* driver, uint64_t handle) : driver_(driver), handle_(handle) {}
  DriverHandle(DriverHandle&& other) noexcept
      : driver_(other.driver_), handle_(std::exchange(other.handle_, 0)) {}
  DriverHandle& operator=(DriverHandle&& other) noexcept;
  ~DriverHandle() { reset(); }

  bool is_valid() const { return handle_ != 0; }
  const DriverTable* driver() const { return driver_; }
  uint64_t handle() const { return handle_; }

  void reset();
  uint64_t Release() { return std::exchange(handle_, 0); }

  // True when the driver can serialize this object at all.
  bool IsTransmissible() const;
  // True when this object can be carried by `transport` itself.
  bool CanTransmitOver(const DriverHandle& transport) const;
  struct SerializedSize {
    uint64_t num_bytes = 0;
    uint64_t num_handles = 0;
  };
  SerializedSize GetSerializedSize(const DriverHandle& transport, uint32_t* result = nullptr) const;
  // On success the object now lives in the buffers and this pair is empty (nothing is closed).
  bool Serialize(const DriverHandle& transport, void* data, size_t num_bytes, uint64_t* handles,
                 size_t num_handles);
  static DriverHandle Deserialize(const void* data, size_t num_bytes, const uint64_t* handles,
                                  size_t num_handles, const DriverHandle& transport);

 private:
  const DriverTable* driver_ = nullptr;
  uint64_t handle_ = 0;
};

class RegionMapping {
 public:
  RegionMapping() = default;
  RegionMapping(const DriverTable& driver, uint64_t mapping_handle, void* address, uint64_t size)
      : driver_copy_(driver), mapping_handle_(mapping_handle), address_(address), size_(size) {}
  RegionMapping(RegionMapping&& other) noexcept { *this = std::move(other); }
  RegionMapping& operator=(RegionMapping&& other) noexcept;
  ~RegionMapping() { reset(); }

  bool is_valid() const { return mapping_handle_ != 0; }
  void* address() const { return address_; }
  uint8_t* bytes() const { return static_cast<uint8_t*>(address_); }
  uint64_t size() const { return size_; }
  void reset();

 private:
  DriverTable driver_copy_{};
  uint64_t mapping_handle_ = 0;
  void* address_ = nullptr;
  uint64_t size_ = 0;
};

class SharedRegion {
 public:
  SharedRegion() = default;
  SharedRegion(DriverHandle memory, uint64_t size) : memory_(std::move(memory)), size_(size) {}

  static SharedRegion FromHandle(DriverHandle memory);
  static SharedRegion Allocate(const DriverTable* driver, uint64_t size);

  bool is_valid() const { return memory_.is_valid(); }
  uint64_t size() const { return size_; }
  DriverHandle& memory() { return memory_; }
  DriverHandle TakeMemory() { return std::move(memory_); }

  SharedRegion Duplicate() const;
  RegionMapping Map() const;

 private:
  DriverHandle memory_;
  uint64_t size_ = 0;
};

struct RegionWithMapping {
  SharedRegion region;
  RegionMapping mapping;
  bool is_valid() const { return region.is_valid() && mapping.is_valid(); }
};

// What a transport delivers to: a node link or, during the handshake, a connector.
class TransportListener : public RefCounted {
 public:
  // False marks the message as bad.
  virtual bool OnTransportMessage(WireMessage& message) = 0;
  virtual void OnTransportError() = 0;
};

// API object of kind 3: a transport between two nodes.
class TransportObject : public ApiObject {
 public:
  static Ref<TransportObject> Create(DriverHandle transport);
  // Creates a connected pair; with no first transport both are created from nothing. Fatal when
  // the driver cannot create them.
  static std::pair<Ref<TransportObject>, Ref<TransportObject>> CreatePair(
      const DriverTable* driver, TransportObject* transport_a, TransportObject* transport_b);

  const DriverHandle& driver_handle() const { return transport_; }
  const DriverTable* driver() const { return transport_.driver(); }
  // The transport gives its handle up without closing it.
  uint64_t ReleaseHandle() { return transport_.Release(); }
  DriverHandle TakeHandle() { return std::move(transport_); }

  void SetListener(Ref<TransportListener> listener);
  Ref<TransportListener> GetListener();

  uint32_t Activate();
  void Deactivate();
  // Tells the driver the peer misbehaved, with the reason; the driver passes it to the
  // connection's error handler.
  void ReportBadActivity(std::string text);
  // Frames `message` with its driver objects and hands it to the driver. kOk once the driver
  // took it; kFailedPrecondition when the transport is gone (the peer never reads it either way);
  // any other code when this side could not send it over a live transport: an object that could
  // not be serialised (descriptors or memory used up) or a frame the driver refuses.
  uint32_t Send(WireMessage& message);
  bool Transmit(WireMessage& message) { return Send(message) == kOk; }

  // True when every driver object of `message` can be carried by this transport itself.
  bool CanTransmit(const WireMessage& message) const;

 private:
  explicit TransportObject(DriverHandle transport)
      : ApiObject(kTransport), transport_(std::move(transport)) {}
  ~TransportObject() override;

  static uint32_t OnActivity(uint64_t listener, const void* data, size_t num_bytes,
                             const uint64_t* handles, size_t num_handles, uint32_t flags,
                             const void* options);
  // False with the reason in `*error` when the frame is refused.
  bool HandleFrame(const uint8_t* data, size_t num_bytes, const uint64_t* handles,
                   size_t num_handles, std::string* error);

  DriverHandle transport_;
  std::mutex lock_;
  Ref<TransportListener> listener_;
};

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_DRIVER_H_
