// A routing-layer message: a header, a parameter block, trailing arrays, and the driver objects
// that travel with it.
#ifndef BRONTILE_IPC_CORE_ROUTING_WIRE_MESSAGE_H_
#define BRONTILE_IPC_CORE_ROUTING_WIRE_MESSAGE_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/logging.h"
#include "ipc/core/routing/driver.h"
#include "ipc/core/routing/inline_bytes.h"
#include "ipc/core/routing/types.h"

namespace ipc::routing {

static_assert(std::endian::native == std::endian::little, "the wire format is little-endian");

inline constexpr uint32_t kNoDriverObject = 0xffffffffu;

class WireMessage {
 public:
  static constexpr size_t kHeaderSize = 24;
  static constexpr size_t kParamsHeaderSize = 8;

  WireMessage() = default;
  // A new message of `id` with a zeroed parameter block of `params_size` bytes.
  // `capacity` is room for what will be appended (arrays), kept from the start.
  WireMessage(uint8_t id, uint32_t params_size, size_t capacity = 0);
  WireMessage(WireMessage&&) = default;
  WireMessage& operator=(WireMessage&&) = default;

  // The checks applied to the header of a received buffer.
  static bool CheckHeader(const uint8_t* data, size_t num_bytes);

  // Copies `data`, checks the header and the parameter block's bounds and takes the driver
  // objects. False (objects not taken over) for a malformed buffer.
  bool AdoptReceived(const uint8_t* data, size_t num_bytes, std::vector<DriverHandle>& objects);
  // The same without the copy: the message reads `data` in place, which must outlive it (a
  // received frame while it is handled). Anything that writes to the message copies it first.
  bool ViewReceived(const uint8_t* data, size_t num_bytes, std::vector<DriverHandle>& objects);

  const uint8_t* data() const { return view_ ? view_ : buffer_.data(); }
  size_t size() const { return view_ ? view_size_ : buffer_.size(); }
  uint8_t id() const { return size() > 2 ? data()[2] : 0; }
  size_t header_size() const { return size() == 0 ? 0 : data()[0]; }
  uint64_t sequence_number() const { return Read<uint64_t>(8); }
  void set_sequence_number(uint64_t n) { Write<uint64_t>(8, n); }

  // Size of the parameter block as its first word states (bounds-checked on receipt).
  uint32_t params_size() const { return Read<uint32_t>(header_size()); }

  // Parameter access by offset from the start of the parameter block. The parameter block's
  // extent is checked on receipt, so reads past it are a programming error.
  template <typename T>
  T Get(size_t offset) const {
    T value;
    std::memcpy(&value, data() + ParamAt(offset, sizeof(T), "read"), sizeof(T));
    return value;
  }
  template <typename T>
  void Set(size_t offset, T value) {
    Own();
    std::memcpy(buffer_.data() + ParamAt(offset, sizeof(T), "write"), &value, sizeof(T));
  }
  NodeId GetNodeId(size_t offset) const { return {Get<uint64_t>(offset), Get<uint64_t>(offset + 8)}; }
  void SetNodeId(size_t offset, const NodeId& id) {
    Set<uint64_t>(offset, id.high);
    Set<uint64_t>(offset + 8, id.low);
  }

  // Appends an array of `count` elements of `element_size` bytes; returns its offset from the
  // start of the message. The elements start zeroed at `ArrayData(offset)`.
  uint32_t AllocateArray(size_t element_size, size_t count);
  uint8_t* ArrayData(uint32_t offset) {
    Own();
    return buffer_.data() + offset + 8;
  }
  // Appends an array holding a copy of `bytes`; returns its offset.
  uint32_t AppendByteArray(const uint8_t* bytes, size_t count);

  struct ArrayView {
    const uint8_t* data = nullptr;
    size_t count = 0;
  };
  // An array a peer referred to; none when it does not lie inside the message. Offset 0 is an
  // empty array.
  std::optional<ArrayView> GetArray(uint32_t offset, size_t element_size) const;

  // Attaches a valid object and returns its index, or kNoDriverObject for an invalid one.
  uint32_t AttachDriverObject(DriverHandle object);
  // Attaches every object; returns their descriptor {u32 first index, u32 count}.
  uint64_t AttachDriverObjects(std::vector<DriverHandle> objects);
  // For messages this node built: an index past the list is a programming error.
  DriverHandle TakeDriverObject(uint32_t index);
  // For received messages: false when a peer's index is out of range (kNoDriverObject gives an
  // empty handle and true).
  bool TakeReceivedDriverObject(uint32_t index, DriverHandle* out);
  // For received messages: false when the descriptor does not lie inside the list.
  bool TakeReceivedDriverObjects(uint64_t descriptor, std::vector<DriverHandle>* out);

  std::vector<DriverHandle>& driver_objects() { return driver_objects_; }
  const std::vector<DriverHandle>& driver_objects() const { return driver_objects_; }

 private:
  // Where the `size` bytes of the parameter at `offset` lie in the message. These run a few
  // dozen times per message, so the failure is kept out of line.
  size_t ParamAt(size_t offset, size_t size, const char* what) const {
    const size_t header = header_size();
    if (header + 4 <= this->size()) [[likely]] {
      uint32_t params;
      std::memcpy(&params, data() + header, 4);
      if (offset + size <= params && header + offset + size <= this->size()) [[likely]] {
        return header + offset;
      }
    }
    FailParamAccess(what, offset + size);
  }
  [[noreturn]] void FailParamAccess(const char* what, size_t end) const;
  // The checks of a received message's header and parameter block; takes the objects.
  bool TakeReceived(std::vector<DriverHandle>& objects);

  template <typename T>
  T Read(size_t at) const {
    CHECK(at + sizeof(T) <= size()) << "read past the message: " << at + sizeof(T);
    T value;
    std::memcpy(&value, data() + at, sizeof(T));
    return value;
  }
  template <typename T>
  void Write(size_t at, T value) {
    Own();
    CHECK(at + sizeof(T) <= buffer_.size()) << "write past the message: " << at + sizeof(T);
    std::memcpy(buffer_.data() + at, &value, sizeof(T));
  }

  // A viewed message's bytes become its own before anything changes them.
  void Own() {
    if (!view_) return;
    buffer_.assign(view_, view_ + view_size_);
    view_ = nullptr;
    view_size_ = 0;
  }

  // A message is built and read where it is made; most fit in the object itself.
  InlineBytes<256> buffer_;
  // The received bytes a viewed message reads in place.
  const uint8_t* view_ = nullptr;
  size_t view_size_ = 0;
  std::vector<DriverHandle> driver_objects_;
};

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_WIRE_MESSAGE_H_
