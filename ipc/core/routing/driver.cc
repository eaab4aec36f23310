/*
 * Wraps the driver's function table in owning types and moves messages with their attached objects
 * over a transport. DriverHandle and RegionMapping close what they hold when reset, and
 * SharedRegion allocates, duplicates and maps memory on top of them. Send packs a message and its
 * serialised objects into one frame; at the receiving end OnActivity gives the frame to
 * HandleFrame, which checks it, rebuilds the objects and calls the listener. The listener may
 * change at any time, so it is read and replaced under lock_. It should be set before Activate, as
 * frames without a listener are accepted and dropped.
 */
#include "ipc/core/routing/driver.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "ipc/core/routing/types.h"
#include "ipc/core/routing/wire_message.h"

namespace ipc::routing {

namespace {

// Value the first word of a shared-memory information record carries before the call.
constexpr uint64_t kSharedMemoryInfoSize = sizeof(SharedMemoryInfo);

// Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16, and 16 stays 16.
size_t AlignUp8(size_t n) { return (n + 7) & ~size_t{7}; }

void PutU32(uint8_t* out, size_t at, uint32_t v) { std::memcpy(out + at, &v, 4); }
// Frames up to this size are built without an allocation.
constexpr size_t kInlineFrameBytes = 512;
// Copied with memcpy because the frame pointer need not be aligned for a uint32_t.
uint32_t GetU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

DriverHandle& DriverHandle::operator=(DriverHandle&& other) noexcept {
  // Without this test a self-assignment would close the very handle it is meant to keep.
  if (this != &other) {
    reset();
    driver_ = other.driver_;
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

void DriverHandle::reset() {
  // Cleared before the close, so a second reset does nothing. An empty handle never reaches
  // driver_.
  if (uint64_t handle = std::exchange(handle_, 0)) driver_->close(handle, 0, nullptr);
}

// Probes with no transport and no buffer. kResourceExhausted is the good answer: the object can be
// serialised and only the room was lacking. Unlike CanTransmitOver, this does not count kOk.
bool DriverHandle::IsTransmissible() const {
  if (!is_valid()) return false;
  size_t num_bytes = 0;
  size_t num_handles = 0;
  const uint32_t result =
      driver_->serialize(handle_, 0, nullptr, &num_bytes, nullptr, &num_handles, 0, nullptr);
  return result == kResourceExhausted || result == 10;
}

bool DriverHandle::CanTransmitOver(const DriverHandle& transport) const {
  if (!is_valid()) return false;
  uint32_t result = 0;
  GetSerializedSize(transport, &result);
  // kOk is accepted too, since an object that needs no bytes and no handles fits even into the
  // empty buffers of the size query.
  return result == kOk || result == kResourceExhausted || result == 10;
}

// Offers zero capacity, so the driver writes the needed counts into num_bytes and num_handles
// instead of serialising. The caller must judge `result` before relying on the counts.
DriverHandle::SerializedSize DriverHandle::GetSerializedSize(const DriverHandle& transport,
                                                             uint32_t* result) const {
  size_t num_bytes = 0;
  size_t num_handles = 0;
  const uint32_t r = driver_->serialize(handle_, transport.handle(), nullptr, &num_bytes, nullptr,
                                        &num_handles, 0, nullptr);
  if (result) *result = r;
  return {num_bytes, num_handles};
}

bool DriverHandle::Serialize(const DriverHandle& transport, void* data, size_t num_bytes,
                             uint64_t* handles, size_t num_handles) {
  if (!is_valid()) return false;
  const uint32_t result = driver_->serialize(handle_, transport.handle(), data, &num_bytes,
                                             handles, &num_handles, 0, nullptr);
  if (result != kOk) return false;
  // On success the object lives on in the serialised data, so the handle is given up without a
  // close. On failure this object still owns it.
  Release();
  return true;
}

DriverHandle DriverHandle::Deserialize(const void* data, size_t num_bytes, const uint64_t* handles,
                                       size_t num_handles, const DriverHandle& transport) {
  uint64_t handle = 0;
  const DriverTable* driver = transport.driver();
  if (driver->deserialize(data, num_bytes, handles, num_handles, transport.handle(), &handle, 0,
                          nullptr) != kOk) {
    return {};
  }
  return DriverHandle(driver, handle);
}

RegionMapping& RegionMapping::operator=(RegionMapping&& other) noexcept {
  if (this != &other) {
    reset();
    driver_copy_ = other.driver_copy_;
    mapping_handle_ = std::exchange(other.mapping_handle_, 0);
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void RegionMapping::reset() {
  // Closes through the mapping's own driver table and handle, so a mapping does not need the
  // region it came from to be still around.
  if (uint64_t handle = std::exchange(mapping_handle_, 0)) driver_copy_.close(handle, 0, nullptr);
  address_ = nullptr;
  size_ = 0;
}

SharedRegion SharedRegion::FromHandle(DriverHandle memory) {
  if (!memory.is_valid()) return SharedRegion(std::move(memory), 0);
  SharedMemoryInfo info{kSharedMemoryInfoSize, 0};
  memory.driver()->get_shared_memory_info(memory.handle(), &info, 0, nullptr);
  // The size comes from the driver, not from the sender of the handle. It starts at 0, so a query
  // that fills in nothing leaves a region of size 0.
  const uint64_t size = info.region_num_bytes;
  return SharedRegion(std::move(memory), size);
}

SharedRegion SharedRegion::Allocate(const DriverTable* driver, uint64_t size) {
  uint64_t handle = 0;
  // A failed allocation is reported as an invalid region; callers have to test is_valid.
  if (driver->allocate_shared_memory(size, &handle, 0, nullptr) != kOk) handle = 0;
  return SharedRegion(DriverHandle(driver, handle), size);
}

SharedRegion SharedRegion::Duplicate() const {
  CHECK(is_valid()) << "duplicating an invalid region";
  uint64_t handle = 0;
  if (memory_.driver()->duplicate_shared_memory(memory_.handle(), &handle, 0, nullptr) != kOk) {
    return {};
  }
  // Goes through FromHandle so that the duplicate's size is asked of the driver afresh.
  return FromHandle(DriverHandle(memory_.driver(), handle));
}

RegionMapping SharedRegion::Map() const {
  if (!is_valid()) return {};
  void* address = nullptr;
  uint64_t mapping = 0;
  if (memory_.driver()->map_shared_memory(memory_.handle(), &address, &mapping, 0, nullptr) !=
          kOk ||
      mapping == 0) {
    // A zero mapping handle counts as a failure even when the call returned kOk, because
    // RegionMapping treats 0 as nothing to close.
    return {};
  }
  return RegionMapping(*memory_.driver(), mapping, address, size_);
}

Ref<TransportObject> TransportObject::Create(DriverHandle transport) {
  return Ref<TransportObject>::Adopt(new TransportObject(std::move(transport)));
}

// Either both transports, the first alone or neither may be given; 0 tells the driver that one is
// absent. The first result belongs to `transport_a`, the second to `transport_b`, so callers must
// keep that order.
std::pair<Ref<TransportObject>, Ref<TransportObject>> TransportObject::CreatePair(
    const DriverTable* driver, TransportObject* transport_a, TransportObject* transport_b) {
  CHECK(transport_a || !transport_b) << "a second transport without a first";
  uint64_t a = 0;
  uint64_t b = 0;
  const uint32_t result = driver->create_transports(
      transport_a ? transport_a->transport_.handle() : 0,
      transport_b ? transport_b->transport_.handle() : 0, &a, &b, 0, nullptr);
  CHECK_EQ(result, 0u) << "the driver could not create a transport pair";
  return {Create(DriverHandle(driver, a)), Create(DriverHandle(driver, b))};
}

TransportObject::~TransportObject() = default;

void TransportObject::SetListener(Ref<TransportListener> listener) {
  // Declared outside the locked block so that the old listener is released after the lock is
  // dropped. Its destructor may run here, and must not do so under lock_.
  Ref<TransportListener> old;
  {
    std::lock_guard guard(lock_);
    old = std::exchange(listener_, std::move(listener));
  }
}

// Returns a counted reference, so a listener replaced by another thread during a call stays alive
// until that call is done.
Ref<TransportListener> TransportObject::GetListener() {
  std::lock_guard guard(lock_);
  return listener_;
}

uint32_t TransportObject::Activate() {
  // Taken before the driver call because OnActivity may already run, even with the deactivation
  // notice, before that call returns. A refused activation brings no such notice, so the reference
  // is given back below.
  AddRef();  // held by the driver until it reports deactivation
  const uint32_t result = transport_.driver()->activate_transport(
      transport_.handle(), handle(), &TransportObject::OnActivity, 0, nullptr);
  if (result != kOk) Release();
  return result;
}

void TransportObject::ReportBadActivity(std::string text) {
  if (!transport_.is_valid()) return;
  auto* report = new std::string(std::move(text));
  transport_.driver()->report_bad_transport_activity(
      transport_.handle(), reinterpret_cast<uintptr_t>(report), 0, nullptr);
}

// Only asks the driver to stop. The driver's reference goes later, when OnActivity gets the
// deactivated flag.
void TransportObject::Deactivate() {
  if (transport_.is_valid()) transport_.driver()->deactivate_transport(transport_.handle(), 0, nullptr);
}

bool TransportObject::CanTransmit(const WireMessage& message) const {
  for (const DriverHandle& object : message.driver_objects()) {
    // Empty objects are passed over: Send writes them with size zero and the receiver turns them
    // into empty handles again.
    if (object.is_valid() && !object.CanTransmitOver(transport_)) return false;
  }
  return true;
}

// Frame: u32 message bytes, u32 object count, {u32 bytes, u32 handles} per object, the message
// padded to 8, then every object's bytes padded to 8. Handles follow in object order.
uint32_t TransportObject::Send(WireMessage& message) {
  if (!transport_.is_valid()) return kFailedPrecondition;
  std::vector<DriverHandle>& objects = message.driver_objects();
  std::vector<DriverHandle::SerializedSize> sizes(objects.size());
  // A 20-byte message with one 10-byte object takes 16 for the header, 24 for the message and 16
  // for the object, 56 in all.
  size_t total = AlignUp8(8 + 8 * objects.size()) + AlignUp8(message.size());
  size_t total_handles = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i].is_valid()) continue;
    uint32_t result = 0;
    sizes[i] = objects[i].GetSerializedSize(transport_, &result);
    // An object that cannot travel in its state is this side's fault, not a transport gone.
    if (result != kOk && result != kResourceExhausted && result != 10) return kInvalidArgument;
    // The frame header stores both counts as u32, so a larger one would be cut off.
    if (sizes[i].num_bytes > 0xffffffffu || sizes[i].num_handles > 0xffffffffu) return kOutOfRange;
    total += AlignUp8(sizes[i].num_bytes);
    total_handles += sizes[i].num_handles;
  }
  // A small frame is built on the stack (the driver copies what it cannot send at once). Only
  // the parts the message does not fill are zeroed.
  uint8_t inline_frame[kInlineFrameBytes];
  std::unique_ptr<uint8_t[]> heap_frame;
  uint8_t* frame = inline_frame;
  // Totals are multiples of 8, so 512 still fits on the stack and 520 is the first size that goes
  // to the heap.
  if (total > sizeof(inline_frame)) {
    heap_frame = std::make_unique_for_overwrite<uint8_t[]>(total);
    frame = heap_frame.get();
  }
  const size_t header = AlignUp8(8 + 8 * objects.size());
  std::memset(frame, 0, header);
  std::vector<uint64_t> handles(total_handles, 0);
  PutU32(frame, 0, static_cast<uint32_t>(message.size()));
  PutU32(frame, 4, static_cast<uint32_t>(objects.size()));
  for (size_t i = 0; i < objects.size(); ++i) {
    PutU32(frame, 8 + 8 * i, static_cast<uint32_t>(sizes[i].num_bytes));
    PutU32(frame, 12 + 8 * i, static_cast<uint32_t>(sizes[i].num_handles));
  }
  if (message.size()) std::memcpy(frame + header, message.data(), message.size());
  // Clears the padding and the whole object area before Serialize fills it, so that no
  // uninitialised stack or heap bytes go out with the frame.
  std::memset(frame + header + message.size(), 0, total - header - message.size());
  size_t at = header + AlignUp8(message.size());
  size_t handle_at = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Must skip the same objects as the size loop, or `at` and `handle_at` would drift away from
    // the sizes in the header.
    if (!objects[i].is_valid()) continue;
    if (!objects[i].Serialize(transport_, frame + at, sizes[i].num_bytes,
                              handles.data() + handle_at, sizes[i].num_handles)) {
      // Objects before this one have already given up their handles to the array, so those are
      // closed here. This object and the ones after it still belong to the message.
      for (size_t h = 0; h < handle_at; ++h) {
        if (handles[h]) transport_.driver()->close(handles[h], 0, nullptr);
      }
      return kResourceExhausted;
    }
    at += AlignUp8(sizes[i].num_bytes);
    handle_at += sizes[i].num_handles;
  }
  const uint32_t result = transport_.driver()->transmit(
      transport_.handle(), frame, total, handles.data(), handles.size(), 0, nullptr);
  if (result != kOk) {
    // The driver keeps nothing of a refused send; close what was serialised into it.
    for (uint64_t h : handles) {
      if (h) transport_.driver()->close(h, 0, nullptr);
    }
    return result;
  }
  return kOk;
}

// Takes over every handle of the frame: each ends up in a rebuilt object or is closed. `error` is
// set only when false is returned.
bool TransportObject::HandleFrame(const uint8_t* data, size_t num_bytes, const uint64_t* handles,
                                  size_t num_handles, std::string* error) {
  size_t handle_at = 0;
  // Handles of a refused frame that were not deserialised yet are closed here.
  const char* reason = "the peer sent a malformed frame";
  auto fail = [&] {
    for (size_t i = handle_at; i < num_handles; ++i) {
      if (handles[i]) transport_.driver()->close(handles[i], 0, nullptr);
    }
    *error = reason;
    return false;
  };
  if (num_bytes < 8) return fail();
  const uint32_t message_bytes = GetU32(data);
  const uint64_t num_objects = GetU32(data + 4);
  // Bounds the count by the bytes really present before anything is reserved: a 40-byte frame can
  // describe at most (40 - 8) / 8 = 4 objects.
  if (num_objects > (num_bytes - 8) / 8) return fail();
  size_t at = AlignUp8(8 + 8 * num_objects);
  // `at` is tested first so that the subtraction cannot wrap. The loop below follows the same
  // order.
  if (at > num_bytes || message_bytes > num_bytes - at) return fail();
  const uint8_t* message_data = data + at;
  // May step past the end when the final padding is missing, which is why the loop tests `at`
  // again. A 21-byte frame with a 13-byte message and no objects moves `at` to 24 and is still
  // accepted.
  at += AlignUp8(message_bytes);
  std::vector<DriverHandle> objects;
  objects.reserve(num_objects);
  for (uint64_t i = 0; i < num_objects; ++i) {
    const uint64_t object_bytes = GetU32(data + 8 + 8 * i);
    const uint64_t object_handles = GetU32(data + 12 + 8 * i);
    if (at > num_bytes || object_bytes > num_bytes - at) return fail();
    if (object_handles > num_handles - handle_at) return fail();
    if (object_bytes == 0 && object_handles == 0) {
      // An empty handle keeps the place, so the object indices stored in the message still match.
      objects.emplace_back();
      continue;
    }
    DriverHandle object = DriverHandle::Deserialize(data + at, object_bytes, handles + handle_at,
                                                    object_handles, transport_);
    handle_at += object_handles;  // consumed by the driver either way
    if (!object.is_valid()) {
      reason = "the peer sent an object that cannot be taken over";
      return fail();
    }
    objects.push_back(std::move(object));
    at += AlignUp8(object_bytes);
  }
  // Handles that no object claims make the frame malformed, and fail closes them.
  if (handle_at != num_handles) return fail();
  WireMessage message;
  // From here on every handle belongs to `objects`, so the returns below need not go through fail.
  if (!message.ViewReceived(message_data, message_bytes, objects)) {
    *error = "the peer sent a message with a malformed header";
    return false;
  }
  Ref<TransportListener> listener = GetListener();
  if (!listener) return true;
  if (listener->OnTransportMessage(message)) return true;
  *error = "the peer sent a message that is malformed or not allowed from it (id " +
           std::to_string(message.id()) + ")";
  return false;
}

uint32_t TransportObject::OnActivity(uint64_t listener, const void* data, size_t num_bytes,
                                     const uint64_t* handles, size_t num_handles, uint32_t flags,
                                     const void* options) {
  auto* self = static_cast<TransportObject*>(ApiObject::FromHandle(listener));
  // Tested first, so an activity that carries both flags is treated as a deactivation. Release may
  // destroy the object, so nothing may touch `self` after it.
  if (flags & kTransportActivityDeactivated) {
    self->Release();  // the driver's reference taken by Activate
    return kOk;
  }
  // A listener may deactivate or drop this transport while it handles the frame; this reference
  // keeps `self` usable until the report below is done.
  Ref<TransportObject> keep(self);
  if (flags & kTransportActivityError) {
    if (Ref<TransportListener> l = self->GetListener()) l->OnTransportError();
    return kOk;
  }
  std::string error;
  if (!self->HandleFrame(static_cast<const uint8_t*>(data), num_bytes, handles, num_handles,
                         &error)) {
    self->ReportBadActivity(std::move(error));
    return kInvalidArgument;
  }
  return kOk;
}

}  // namespace ipc::routing
