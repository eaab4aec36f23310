#include "ipc/bindings/runtime/message.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/logging.h"
#include "ipc/core/message_bytes.h"

namespace ipc::bindings {

namespace {

// Largest message: the offsets are 32-bit.
constexpr uint64_t kMaxMessageBytes = 0xFFFFFFF8;
// The first buffer of an outgoing message; most messages fit.
constexpr uint32_t kInitialCapacity = 512;

// One buffer per thread is kept from the last message destroyed there, so that building the next
// one does not start from fresh pages.
constexpr uint32_t kMaxSpareBytes = uint32_t{8} << 20;
// Buffers smaller than this are not worth a shared place: every thread's own spare has one.
constexpr uint32_t kSharedSpareMinBytes = uint32_t{64} << 10;
struct SpareBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t capacity = 0;
};
thread_local SpareBuffer spare_buffer;
// The capacity of the last buffer this thread handed to the core with a message: the next message
// built here without a spare as large starts at that size instead of growing to it again (a pipe
// to another process gives no buffer back).
thread_local uint32_t handed_over_capacity = 0;

// The handle and associated-id lists of a message destroyed on this thread, emptied, for the next
// message built here that lists any (most messages that carry handles or ends carry a few): one
// of each kind, of at most kMaxSpareListEntries. Freed when the thread ends; a message destroyed
// after that keeps nothing.
constexpr size_t kMaxSpareListEntries = 64;
struct SpareLists {
  std::vector<IpcHandle> handles;
  std::vector<uint32_t> associated;
  bool ended = false;
  ~SpareLists() {
    handles = {};
    associated = {};
    ended = true;
  }
};
thread_local SpareLists spare_lists;

// Gives `list` (emptied) to `spare` when the thread has none of its kind and it is not large.
template <typename T>
void KeepSpareList(std::vector<T>* list, std::vector<T>* spare) {
  if (spare->capacity() != 0 || list->capacity() > kMaxSpareListEntries || spare_lists.ended) return;
  list->clear();
  spare->swap(*list);
}

// A large message handed to the core leaves its thread without a spare, and its buffer ends on the
// reading thread, whose own spare may be held already: such a buffer waits here, one for the
// process, for the next message built on any thread with a smaller spare (a service answering one
// large reply after another builds each in the buffer of the one before). While a buffer waits
// here its first four bytes hold its capacity.
std::atomic<uint8_t*> shared_spare{nullptr};

uint32_t SharedSpareCapacity(const uint8_t* bytes) {
  uint32_t capacity = 0;
  std::memcpy(&capacity, bytes, 4);
  return capacity;
}

// Leaves the buffer in the shared place when that is free; false (the buffer still the caller's)
// when it is not.
bool OfferSharedSpare(std::unique_ptr<uint8_t[]>* bytes, uint32_t capacity) {
  if (shared_spare.load(std::memory_order_relaxed) != nullptr) return false;
  std::memcpy(bytes->get(), &capacity, 4);
  uint8_t* expected = nullptr;
  if (!shared_spare.compare_exchange_strong(expected, bytes->get(), std::memory_order_release,
                                            std::memory_order_relaxed)) {
    return false;
  }
  bytes->release();
  return true;
}

}  // namespace

Message::Message(uint32_t method_id, uint32_t flags) {
  if (shared_spare.load(std::memory_order_relaxed) != nullptr) {
    std::unique_ptr<uint8_t[]> shared(shared_spare.exchange(nullptr, std::memory_order_acquire));
    if (shared) {
      const uint32_t capacity = SharedSpareCapacity(shared.get());
      if (capacity > spare_buffer.capacity) {
        bytes_ = std::move(shared);
        capacity_ = capacity;
      } else {
        OfferSharedSpare(&shared, capacity);  // freed if another took the place meanwhile
      }
    }
  }
  if (!bytes_ && spare_buffer.capacity != 0 && spare_buffer.capacity >= handed_over_capacity) {
    bytes_ = std::move(spare_buffer.bytes);
    capacity_ = std::exchange(spare_buffer.capacity, 0);
  }
  if (!bytes_ && handed_over_capacity != 0) {
    bytes_.reset(new uint8_t[handed_over_capacity]);
    capacity_ = handed_over_capacity;
  }
  if (capacity_ >= handed_over_capacity) handed_over_capacity = 0;
  Allocate(kMessageHeaderSize);
  Write32(0, kMessageHeaderSize);
  Write32(12, method_id);
  Write32(16, flags);
}

Message::Message(const void* bytes, uint32_t size, std::vector<IpcHandle> handles)
    : handles_(std::move(handles)) {
  if (size == 0) return;
  AllocateUnfilled(size);
  // The bytes past `size` up to the next multiple of 8 read as zeros.
  std::memset(data() + size_ - 8, 0, 8);
  std::memcpy(data(), bytes, size);
  size_ = size;
}

Message::~Message() {
  CloseHandles();
  if (handles_.capacity() != 0) KeepSpareList(&handles_, &spare_lists.handles);
  if (associated_.capacity() != 0) KeepSpareList(&associated_, &spare_lists.associated);
  if (!bytes_ || capacity_ > kMaxSpareBytes) return;
  if (capacity_ > spare_buffer.capacity) {
    spare_buffer.bytes = std::move(bytes_);
    spare_buffer.capacity = capacity_;
  } else if (capacity_ >= kSharedSpareMinBytes) {
    OfferSharedSpare(&bytes_, capacity_);
  }
}

Message::Message(Message&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)),
      handles_(std::move(other.handles_)),
      associated_(std::move(other.associated_)),
      router_(std::move(other.router_)),
      validator_left_to_read_(std::exchange(other.validator_left_to_read_, nullptr)),
      refused_by_validator_(std::exchange(other.refused_by_validator_, false)) {
  other.handles_.clear();
  other.associated_.clear();
}

Message& Message::operator=(Message&& other) noexcept {
  if (this != &other) {
    CloseHandles();
    bytes_ = std::move(other.bytes_);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    handles_ = std::move(other.handles_);
    other.handles_.clear();
    associated_ = std::move(other.associated_);
    other.associated_.clear();
    router_ = std::move(other.router_);
    validator_left_to_read_ = std::exchange(other.validator_left_to_read_, nullptr);
    refused_by_validator_ = std::exchange(other.refused_by_validator_, false);
  }
  return *this;
}

void Message::CloseHandles() {
  for (IpcHandle handle : handles_) {
    if (handle) core::Close(handle);
  }
  handles_.clear();
}

void Message::Grow(uint64_t bytes) {
  const uint64_t needed = uint64_t{size_} + bytes;
  CHECK_LE(needed, kMaxMessageBytes) << "message larger than 4 GiB";
  uint64_t capacity = std::max<uint64_t>(uint64_t{capacity_} * 2, kInitialCapacity);
  capacity = std::min(std::max(capacity, needed), kMaxMessageBytes);
  // Operator new's alignment (16) is the 8 the buffer needs.
  std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
  if (size_ != 0) std::memcpy(grown.get(), bytes_.get(), size_);
  bytes_ = std::move(grown);
  capacity_ = static_cast<uint32_t>(capacity);
}

uint64_t Message::request_id() const {
  uint64_t v = 0;
  if (size_ >= 32) std::memcpy(&v, data() + 24, 8);
  return v;
}

void Message::set_request_id(uint64_t id) { std::memcpy(data() + 24, &id, 8); }

void Message::GrowAssociated(uint32_t n) {
  const size_t needed = associated_.size() + n;
  if (associated_.capacity() == 0 && spare_lists.associated.capacity() >= needed) {
    associated_.swap(spare_lists.associated);
    return;
  }
  associated_.reserve(std::max(needed, associated_.capacity() * 2));
}

uint32_t Message::AppendHandle(IpcHandle handle) {
  if (handles_.capacity() == 0 && spare_lists.handles.capacity() != 0) handles_.swap(spare_lists.handles);
  handles_.push_back(handle);
  return static_cast<uint32_t>(handles_.size() - 1);
}

IpcHandle Message::TakeHandle(uint32_t index) {
  if (index >= handles_.size()) return 0;
  return std::exchange(handles_[index], 0);
}

bool Message::WriteTo(IpcHandle pipe) {
  core::MessageHandle message = 0;
  if (core::CreateMessage(nullptr, &message) != core::kOk) return false;
  // A message the core would keep in a buffer of its own goes in this one instead of a copy.
  const bool handed_over =
      size_ > core::kInlineMessageBytes && core::AdoptMessageBytes(message, &bytes_, size_, capacity_) == core::kOk;
  // After a refused write the buffer comes back.
  auto take_back = [&] {
    if (!handed_over) return;
    uint32_t num_bytes = 0, capacity = 0;
    core::TakeMessageBytes(message, &bytes_, &num_bytes, &capacity);
    capacity_ = capacity;
  };
  // Handles taken by the receiver's reader are gone; the list keeps its indexes.
  if (core::AppendMessageData(message, handed_over ? nullptr : data(), handed_over ? 0 : size_, handles_.data(),
                              static_cast<uint32_t>(handles_.size())) != core::kOk) {
    take_back();
    core::DestroyMessage(message);
    return false;
  }
  handles_.clear();  // the core message owns them now
  const uint32_t result = core::WriteMessage(pipe, message, nullptr);
  if (result == core::kInvalidArgument || result == core::kOutOfRange) {
    take_back();
    core::DestroyMessage(message);  // not taken: still ours
    return false;
  }
  if (handed_over) {
    if (capacity_ <= kMaxSpareBytes) handed_over_capacity = std::max(handed_over_capacity, capacity_);
    capacity_ = 0;
    size_ = 0;
  }
  // Any other failure (a closed peer) has consumed the message with its handles.
  return result == core::kOk;
}

uint32_t Message::ReadFrom(IpcHandle pipe, Message* out, core::MessageHandle* raw) {
  core::MessageHandle message = 0;
  const uint32_t result = core::ReadMessage(pipe, nullptr, &message);
  if (result != core::kOk) return result;
  const void* bytes = nullptr;
  uint32_t num_bytes = 0;
  uint32_t num_handles = 0;
  core::GetMessageData(message, &bytes, &num_bytes, nullptr, &num_handles);
  std::vector<IpcHandle> handles(num_handles);
  if (core::GetMessageData(message, &bytes, &num_bytes, handles.data(), &num_handles) !=
      core::kOk) {
    handles.clear();
  }
  // A large message's buffer is taken over as it is, not copied: it is 8-aligned and the message a
  // whole number of words (a bindings message always is; any other is copied).
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t capacity = 0;
  if (num_bytes % 8 == 0 && core::TakeMessageBytes(message, &buffer, &num_bytes, &capacity) == core::kOk) {
    if (reinterpret_cast<uintptr_t>(buffer.get()) % 8 == 0) {
      *out = Message();
      out->bytes_ = std::move(buffer);
      out->capacity_ = capacity;
      out->size_ = num_bytes;
      out->handles_ = std::move(handles);
    } else {
      *out = Message(buffer.get(), num_bytes, std::move(handles));
    }
  } else {
    *out = Message(bytes, num_bytes, std::move(handles));
  }
  if (raw) {
    *raw = message;
  } else {
    core::DestroyMessage(message);
  }
  return core::kOk;
}

void LinkPointer(Message* message, uint32_t field, const PayloadFragment& fragment) {
  const uint64_t value = fragment.offset < 0 ? 0 : uint64_t(fragment.offset) - field;
  std::memcpy(message->data() + field, &value, 8);
}

}  // namespace ipc::bindings
