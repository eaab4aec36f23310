// A message of the bindings: one zero-filled, 8-aligned buffer (the 32-byte header, then the
// payload from byte 32) and the list of handles it carries.
//
// Header: {u32 header size 32, u32 version 0, u32 reserved, u32 method id, u32 flags, u32 trace id,
// u64 request id}. Flags: 1 expects a response, 2 is a response, 4 synchronous, 8 an interface's own
// bit. A response copies the request id and trace id of the request it answers.
#ifndef BRONTILE_IPC_BINDINGS_RUNTIME_MESSAGE_H_
#define BRONTILE_IPC_BINDINGS_RUNTIME_MESSAGE_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "ipc/core/core.h"

namespace ipc::bindings {

using core::IpcHandle;
class Endpoint;
class ValidationContext;

// A payload validator: the interpreter's entry for one method's request or reply.
using PayloadValidator = bool (*)(const void* payload, ValidationContext* context);

inline constexpr uint32_t kMessageHeaderSize = 32;
inline constexpr uint32_t kMessageExpectsResponse = 1;
inline constexpr uint32_t kMessageIsResponse = 2;
inline constexpr uint32_t kMessageIsSync = 4;
inline constexpr uint32_t kMessageFlag8 = 8;

class Message {
 public:
  Message() = default;
  // An outgoing message with its header written and no payload yet.
  Message(uint32_t method_id, uint32_t flags);
  // A received message: `bytes` are copied into an aligned buffer; the handles are owned.
  Message(const void* bytes, uint32_t size, std::vector<IpcHandle> handles);
  ~Message();

  Message(Message&& other) noexcept;
  Message& operator=(Message&& other) noexcept;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // Reserves `size` zero-filled bytes (rounded up to 8) and returns their offset from data(). The
  // buffer may move: callers keep offsets, never addresses, across an allocation.
  uint32_t Allocate(uint32_t size) {
    const uint32_t at = AllocateUnfilled(size);
    ZeroRounded(data() + at, size_ - at);
    return at;
  }
  // The same without the zeros: the caller writes every one of the bytes (padding included)
  // before the message is read or sent.
  uint32_t AllocateUnfilled(uint32_t size) {
    const uint64_t rounded = (uint64_t{size} + 7) & ~uint64_t{7};
    if (rounded > capacity_ - size_) Grow(rounded);
    const uint32_t at = size_;
    size_ += static_cast<uint32_t>(rounded);
    return at;
  }

  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  uint32_t size() const { return size_; }
  // Bytes the buffer holds before it has to grow; those past size() are not initialised.
  uint32_t capacity() const { return capacity_; }
  bool has_header() const { return size_ >= kMessageHeaderSize; }
  // Takes the bytes of `from` (its buffer, size and capacity) in place of its own, for a reader
  // that keeps what it read in the bytes it came in; `from` is left with none (size 0), and the
  // lists of both stay as they were.
  void TakeBytesFrom(Message* from) {
    bytes_ = std::move(from->bytes_);
    capacity_ = std::exchange(from->capacity_, 0);
    size_ = std::exchange(from->size_, 0);
  }
  // The payload struct; only for a message with a header.
  uint8_t* payload() { return data() + kMessageHeaderSize; }
  const uint8_t* payload() const { return data() + kMessageHeaderSize; }

  uint32_t header_size() const { return Read32(0); }
  uint32_t version() const { return Read32(4); }
  // Header word 8: the associated interface the message belongs to, 0 for the pipe's own.
  uint32_t interface_id() const { return Read32(8); }
  void set_interface_id(uint32_t id) { Write32(8, id); }
  uint32_t method_id() const { return Read32(12); }
  uint32_t flags() const { return Read32(16); }
  uint32_t trace_id() const { return Read32(20); }
  uint64_t request_id() const;
  void set_flags(uint32_t flags) { Write32(16, flags); }
  void set_trace_id(uint32_t id) { Write32(20, id); }
  void set_request_id(uint64_t id);

  bool expects_response() const { return flags() & kMessageExpectsResponse; }
  bool is_response() const { return flags() & kMessageIsResponse; }
  bool is_sync() const { return flags() & kMessageIsSync; }

  // Handles: appended ones are owned until sent; taken ones pass to the caller (0 when the index
  // is out of range or already taken).
  uint32_t AppendHandle(IpcHandle handle);
  IpcHandle TakeHandle(uint32_t index);
  uint32_t handle_count() const { return static_cast<uint32_t>(handles_.size()); }

  // Associated endpoints, listed beside the handles: ids of interfaces on the message's pipe.
  uint32_t AppendAssociated(uint32_t id) {
    if (associated_.size() == associated_.capacity()) ReserveAssociated(1);
    associated_.push_back(id);
    return static_cast<uint32_t>(associated_.size() - 1);
  }
  // The `n` ids appended at once, the list growing once at most.
  void AppendAssociated(const uint32_t* ids, uint32_t n) {
    ReserveAssociated(n);
    associated_.insert(associated_.end(), ids, ids + n);
  }
  // Room for `n` more ids in the list, so that a writer appends a record's ends without the list
  // growing a step at a time.
  void ReserveAssociated(uint32_t n) {
    if (associated_.capacity() - associated_.size() < n) GrowAssociated(n);
  }
  // 0 when the index is out of range or taken before.
  uint32_t TakeAssociated(uint32_t index) {
    return index < associated_.size() ? std::exchange(associated_[index], 0) : 0;
  }
  uint32_t associated_count() const { return static_cast<uint32_t>(associated_.size()); }
  const std::vector<uint32_t>& associated() const { return associated_; }
  void set_associated(std::vector<uint32_t> ids) { associated_ = std::move(ids); }
  // The pipe's router a received message arrived on (empty for messages being built).
  const std::weak_ptr<Endpoint>& router() const { return router_; }
  void set_router(std::weak_ptr<Endpoint> router) { router_ = std::move(router); }

  // A method whose generated reader makes its validator's checks in the same pass: the endpoint
  // leaves the validator to the read and keeps it here. Readers of the message then claim each
  // object as the validator does (PayloadReader), and a read that fails runs the validator to
  // report what it refuses (ReportUnreadMessage). Null when the payload was validated before.
  PayloadValidator validator_left_to_read() const { return validator_left_to_read_; }
  void set_validator_left_to_read(PayloadValidator validator) { validator_left_to_read_ = validator; }
  // Set when that validator refused the payload: the message counts as never delivered.
  bool refused_by_validator() const { return refused_by_validator_; }
  void set_refused_by_validator() { refused_by_validator_ = true; }

  // Writes the message into `pipe`; its bytes and handles go with it. False when the pipe refused it.
  bool WriteTo(IpcHandle pipe);
  // Reads one message; kShouldWait, kFailedPrecondition (peer closed) or kOk as ReadMessage. The
  // core's message is kept in `*raw` (for bad-message reports, without its bytes when the message
  // took over their buffer) unless `raw` is null. A large message keeps the buffer its bytes came in.
  static uint32_t ReadFrom(IpcHandle pipe, Message* out, core::MessageHandle* raw);

 private:
  // Zeroes `n` bytes, a multiple of 8. A struct's size is known where it is allocated, and a
  // memset of a known 72 to 512 bytes compiles to a string store whose start-up costs more than
  // the plain stores this unrolls to; other sizes go to memset.
  [[gnu::always_inline]] static void ZeroRounded(uint8_t* p, uint32_t n) {
    if (__builtin_constant_p(n) && n <= 512) {
      for (; n >= 64; p += 64, n -= 64) std::memset(p, 0, 64);
      for (; n >= 8; p += 8, n -= 8) std::memset(p, 0, 8);
    } else if (n != 0) {
      std::memset(p, 0, n);
    }
  }
  uint32_t Read32(uint32_t at) const {
    uint32_t v = 0;
    if (at + 4 <= size_) std::memcpy(&v, data() + at, 4);
    return v;
  }
  void Write32(uint32_t at, uint32_t v) { std::memcpy(data() + at, &v, 4); }
  void CloseHandles();
  // Makes room for `bytes` more past size_, at least doubling the capacity; ends the process past
  // 4 GiB.
  void Grow(uint64_t bytes);
  // Room for `n` more associated ids: the thread's spare list when the message has none yet,
  // otherwise at least double the capacity.
  void GrowAssociated(uint32_t n);

  // capacity_ bytes, 8-aligned, of which the first size_ are the message; the rest is not
  // initialised. A received message may hold the buffer its bytes came in.
  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t capacity_ = 0;
  uint32_t size_ = 0;
  std::vector<IpcHandle> handles_;
  std::vector<uint32_t> associated_;
  std::weak_ptr<Endpoint> router_;
  PayloadValidator validator_left_to_read_ = nullptr;
  bool refused_by_validator_ = false;
};

// Where a serializer wrote its block: the message and the block's offset (-1 for nothing).
struct PayloadFragment {
  Message* message;
  int64_t offset = -1;
};

// The address of `offset` in `message`, recomputed after every allocation.
inline uint8_t* At(Message* message, uint32_t offset) { return message->data() + offset; }

// Stores at the pointer field at `field` the offset of `fragment` relative to the field, or 0.
// Out of line: a caller that reads back, from its own frame, an offset the callee stored through
// a pointer stalls when that load is inlined.
void LinkPointer(Message* message, uint32_t field, const PayloadFragment& fragment);
// The same for an offset a serializer returned (negative for nothing).
inline void LinkPointer(Message* message, uint32_t field, int64_t offset) {
  const uint64_t value = offset < 0 ? 0 : uint64_t(offset) - field;
  std::memcpy(message->data() + field, &value, 8);
}
// Stores at the pointer field at `field` the relative offset of the block at `target`.
inline void LinkOffset(Message* m, uint32_t field, uint32_t target) {
  const uint64_t relative = uint64_t{target} - field;
  std::memcpy(m->data() + field, &relative, 8);
}

// Links at `field` the block `write(PayloadFragment*)` writes. A serializer that returns the
// offset it wrote hands it back in a register and the link is made in place; one that only fills
// the fragment is linked through the fragment.
template <typename Write>
[[gnu::always_inline]] inline void SerializeLinked(Message* message, uint32_t field, Write&& write) {
  PayloadFragment fragment{message};
  if constexpr (std::is_void_v<std::invoke_result_t<Write&, PayloadFragment*>>) {
    write(&fragment);
    LinkPointer(message, field, fragment);
  } else {
    LinkPointer(message, field, static_cast<int64_t>(write(&fragment)));
  }
}

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RUNTIME_MESSAGE_H_
