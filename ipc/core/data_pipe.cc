/*
 * Moves a byte stream between two processes through a ring in shared memory, while a pair of
 * control portals carries four-byte counts of what was written or read. Each end keeps its own
 * view of the ring: `offset_` is where the unread bytes start and `size_` is how many there are.
 * An end changes its view when it moves data itself and, in Refresh, when the peer's counts
 * arrive, so the calls that depend on the ring's state run Refresh first. The free functions at
 * the bottom check handles and option records, then pass the work to a DataPipeEnd. `lock_` guards
 * an end's state and is released before a count is sent.
 */
#include "ipc/core/data_pipe.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "ipc/core/core_internal.h"

namespace ipc::core {

namespace {

constexpr uint32_t kDefaultCapacity = 65536;

// The value is copied bytewise, so `p` needs no alignment; the byte order is the machine's own, as
// in PutU32.
uint32_t GetU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// No options at all is acceptable and means flags of 0. A record longer than the known struct
// passes too; only a shorter one is refused.
bool OptionsTooShort(const DataPipeCallOptions* options) {
  return options && options->struct_size < sizeof(DataPipeCallOptions);
}

// The kind is checked before the cast, since a handle may box another sort of driver object. A
// handle of the wrong end gives null as well, so writing to a consumer answers InvalidArgument.
DataPipeEnd* AsEnd(IpcHandle handle, DataPipeEnd::Mode mode) {
  DriverObject* object = UnboxDriverObject(handle);
  if (!object || object->kind() != DriverObject::kDataPipeEnd) return nullptr;
  auto* end = static_cast<DataPipeEnd*>(object);
  return end->mode() == mode ? end : nullptr;
}

}  // namespace

// A zero `portal_` means there is nothing left to close.
ControlPortal::~ControlPortal() {
  if (portal_) RoutingApi().Close(portal_, 0, nullptr);
}

DataPipeEnd::DataPipeEnd(Mode mode, uint64_t element_size, Ref<SharedBuffer> buffer,
                         Ref<SharedBufferMapping> mapping)
    : DriverObject(kDataPipeEnd), mode_(mode), element_size_(element_size),
      buffer_(std::move(buffer)), mapping_(std::move(mapping)) {}

// Gives the end its control portal, without which reads, writes and signal queries answer
// InvalidArgument. On false the portal has not been wrapped and still belongs to the caller.
// `peer_closed_` is set afresh from the new portal's status, not combined with its former value.
bool DataPipeEnd::AdoptControlPortal(uint64_t portal) {
  routing::PortalStatus status{};
  status.size = sizeof(status);
  if (RoutingApi().QueryPortalStatus(portal, 0, nullptr, &status) != kOk) return false;
  // Declared ahead of the guard so that it is destroyed after the lock is released: a replaced
  // portal is then closed outside `lock_`.
  Ref<ControlPortal> old;
  std::lock_guard guard(lock_);
  old = std::move(control_);
  control_ = Ref<ControlPortal>::Adopt(new ControlPortal(portal));
  peer_closed_ = PeerGone(status.flags);
  return true;
}

bool DataPipeEnd::PeerGone(uint32_t portal_flags) const {
  // A portal learns that its peer closed as soon as the peer's final count is known, which can be
  // before the byte counts sent ahead of the closure have arrived (a control portal that moved to
  // another process gets them through the proxy it left behind). The consumer's data has ended
  // only once every count is in: when its portal is dead. The producer has nothing more to learn
  // from a closed consumer.
  return (portal_flags & (mode_ == kConsumer ? routing::kPortalDead
                                             : routing::kPortalPeerClosed)) != 0;
}

// Detaches the control portal and passes its handle to the caller, or 0 if there is none. It goes
// separately from the ring, because Serialize does not write it into its record.
uint64_t DataPipeEnd::TakeControlPortal() {
  Ref<ControlPortal> control;
  {
    std::lock_guard guard(lock_);
    control = std::move(control_);
  }
  return control ? control->Take() : 0;
}

bool DataPipeEnd::has_control_portal() {
  std::lock_guard guard(lock_);
  return static_cast<bool>(control_);
}

// The handle is only lent: the end still owns the portal, unlike after TakeControlPortal.
uint64_t DataPipeEnd::control_portal_handle() {
  std::lock_guard guard(lock_);
  return control_ ? control_->portal() : 0;
}

// Brings this end's view up to date by taking every waiting count off the control portal, then
// looking for closure. It takes `lock_` itself, in short stretches, so callers must not hold it.
void DataPipeEnd::Refresh() {
  Ref<ControlPortal> control;
  {
    std::lock_guard guard(lock_);
    // This reference keeps the ControlPortal object alive during the calls below, which run
    // without the lock, even if `control_` is replaced meanwhile.
    control = control_;
  }
  if (!control || !control->portal()) return;
  const routing::RoutingApiTable& api = RoutingApi();
  for (;;) {
    uint8_t bytes[4];
    size_t num_bytes = sizeof(bytes);
    size_t num_objects = 0;
    uint32_t result =
        api.Get(control->portal(), 0, nullptr, bytes, &num_bytes, nullptr, &num_objects);
    // The call offers room for four bytes and no objects, so a longer message or one with objects
    // attached ends up here. A shorter one arrives normally and is caught by the length check
    // below.
    if (result == kResourceExhausted) {
      // Not a byte count: take it out and drop it (its objects are closed).
      std::vector<uint8_t> junk(num_bytes);
      std::vector<uint64_t> objects(num_objects);
      result = api.Get(control->portal(), 0, nullptr, junk.data(), &num_bytes, objects.data(),
                       &num_objects);
      for (uint64_t object : objects) {
        if (object) api.Close(object, 0, nullptr);
      }
      std::lock_guard guard(lock_);
      peer_closed_ = true;  // a peer that breaks the protocol is treated as gone
      continue;
    }
    if (result != kOk) break;
    std::lock_guard guard(lock_);
    if (num_bytes != 4) {
      peer_closed_ = true;
      continue;
    }
    const uint64_t count = GetU32(bytes);
    // The peer's count is checked against what the ring can hold: it never moves the ring past
    // its capacity or below empty.
    if (mode_ == kProducer) {
      // A consumer cannot have read more than is unread: with `size_` 5, a count of 6 marks the
      // peer as gone and leaves the ring's state alone. The loop still goes on to empty the
      // portal.
      if (count > size_) {
        peer_closed_ = true;
        continue;
      }
      // Start and size move by the same count, so the write position stays put, and a span lent by
      // BeginWrite remains the right one. With capacity 8, offset 2 and size 3, the next write
      // goes to 5; after a count of 2 the offset is 4, the size 1, and the position still 5.
      offset_ = (offset_ + count) % capacity();
      size_ -= count;
    } else {
      // New bytes must fit in the free part and be whole elements. With capacity 8 and `size_` 5,
      // a count of 4 is refused because only 3 bytes are free. `offset_` is untouched here, so a
      // span lent by BeginRead keeps its start.
      if (count > capacity() - size_ || count % element_size_ != 0) {
        peer_closed_ = true;
        continue;
      }
      size_ += count;
      if (count) new_data_ = true;
    }
  }
  routing::PortalStatus status{};
  status.size = sizeof(status);
  // Asked after the loop, so the counts taken out above are already in `size_` when the end is
  // marked closed.
  if (api.QueryPortalStatus(control->portal(), 0, nullptr, &status) == kOk &&
      PeerGone(status.flags)) {
    std::lock_guard guard(lock_);
    peer_closed_ = true;
  }
}

// Sends one count, which the peer's Refresh applies. The result of Put is not passed on; Write,
// which does report it, sends its count itself. The caller must have finished with the bytes:
// after a read's count the producer may overwrite them.
void DataPipeEnd::Notify(Ref<ControlPortal> control, uint32_t num_bytes) {
  uint8_t bytes[4];
  PutU32(bytes, num_bytes);
  RoutingApi().Put(control->portal(), bytes, sizeof(bytes), nullptr, 0, 0, nullptr);
}

// One subtraction is enough, as `offset_` is below the capacity and `size_` at most equal to it.
// With capacity 8, offset 6 and size 5, the sum 11 becomes 3. For a full ring the result equals
// `offset_`, so callers check for free space separately.
uint64_t DataPipeEnd::WritePositionLocked() const {
  uint64_t w = offset_ + size_;
  if (w >= capacity()) w -= capacity();
  return w;
}

// Copies in up to two pieces, wrapping at the end of the ring. With capacity 8, `at` 6 and `n` 5,
// two bytes go to 6 and 7 and three to the start. `n` must not exceed the free space, or unread
// bytes are overwritten.
void DataPipeEnd::CopyIn(uint64_t at, const uint8_t* from, uint64_t n) {
  const uint64_t first = std::min(n, capacity() - at);
  std::memcpy(mapping_->address() + at, from, first);
  if (n > first) std::memcpy(mapping_->address(), from + first, n - first);
}

void DataPipeEnd::CopyOut(uint64_t at, uint8_t* to, uint64_t n) const {
  const uint64_t first = std::min(n, capacity() - at);
  std::memcpy(to, mapping_->address() + at, first);
  if (n > first) std::memcpy(to + first, mapping_->address(), n - first);
}

// Copies in what fits, or with kDataPipeAllOrNone everything or nothing, and sets `*num_bytes` to
// the amount written. The count is sent only after the bytes are in the ring, since the consumer
// may read them as soon as it learns of them.
uint32_t DataPipeEnd::Write(const void* elements, uint32_t* num_bytes, uint32_t flags) {
  if (*num_bytes % element_size_ != 0) return kInvalidArgument;
  Refresh();
  Ref<ControlPortal> control;
  uint32_t written = 0;
  {
    std::lock_guard guard(lock_);
    if (!control_ || !mapping_) return kInvalidArgument;
    if (in_two_phase_write_) return kBusy;
    if (peer_closed_) return kFailedPrecondition;
    const uint64_t free = capacity() - size_;
    if (flags & kDataPipeAllOrNone) {
      if (*num_bytes > free) return kOutOfRange;
      if (*num_bytes == 0) return kShouldWait;
      written = *num_bytes;
    } else {
      // Rounds the free space down to whole elements: with elements of 4 bytes, 8 bytes free and
      // 12 requested, 8 are written.
      written = static_cast<uint32_t>(std::min<uint64_t>(*num_bytes, free / element_size_ *
                                                                         element_size_));
      if (written == 0) return *num_bytes == 0 ? kOk : kShouldWait;
    }
    // Tested this late, a null pointer does no harm to an empty request, which has already been
    // answered.
    if (!elements) return kInvalidArgument;
    CopyIn(WritePositionLocked(), static_cast<const uint8_t*>(elements), written);
    size_ += written;
    control = control_;
  }
  *num_bytes = written;
  uint8_t bytes[4];
  PutU32(bytes, written);
  if (RoutingApi().Put(control->portal(), bytes, sizeof(bytes), nullptr, 0, 0, nullptr) != kOk) {
    return kFailedPrecondition;
  }
  return kOk;
}

// Lends the caller a stretch of the ring to fill in place. Until EndWrite, Write and a second
// BeginWrite answer Busy; the consumer hears nothing of the bytes before then.
uint32_t DataPipeEnd::BeginWrite(void** buffer, uint32_t* num_bytes) {
  Refresh();
  std::lock_guard guard(lock_);
  if (!control_ || !mapping_) return kInvalidArgument;
  if (in_two_phase_write_) return kBusy;
  if (peer_closed_) return kFailedPrecondition;
  const uint64_t w = WritePositionLocked();
  // The span must be contiguous, so it stops at the end of the ring even if more is free at the
  // start. With capacity 8, offset 2 and size 3, writing starts at 5 and the span is 3 although 5
  // bytes are free; the other 2 need another round.
  const uint64_t span = std::min(capacity() - w, capacity() - size_);
  if (span == 0) return kShouldWait;
  in_two_phase_write_ = true;
  two_phase_write_size_ = span;
  *buffer = mapping_->address() + w;
  *num_bytes = static_cast<uint32_t>(span);
  return kOk;
}

uint32_t DataPipeEnd::EndWrite(uint32_t num_bytes) {
  Ref<ControlPortal> control;
  {
    std::lock_guard guard(lock_);
    if (!in_two_phase_write_) return kFailedPrecondition;
    // Cleared before the count is checked, so a refused count ends the two-phase write as well,
    // with nothing added to the ring. The caller has to begin again.
    in_two_phase_write_ = false;
    const uint64_t span = std::exchange(two_phase_write_size_, 0);
    if (num_bytes % element_size_ != 0 || !control_) return kInvalidArgument;
    if (num_bytes == 0) return kOk;
    if (num_bytes > span || num_bytes > capacity() - size_) return kInvalidArgument;
    size_ += num_bytes;
    control = control_;
  }
  Notify(std::move(control), num_bytes);
  return kOk;
}

// Serves plain reads, peeks, discards and size queries. Bytes already received stay readable after
// the producer closes; FailedPrecondition appears only when what is left cannot satisfy the call.
uint32_t DataPipeEnd::Read(void* elements, uint32_t* num_bytes, uint32_t flags) {
  Refresh();
  Ref<ControlPortal> control;
  uint32_t moved = 0;
  {
    std::lock_guard guard(lock_);
    if (in_two_phase_read_) return kBusy;
    if (flags & kReadDataQuery) {
      *num_bytes = static_cast<uint32_t>(size_);
      return kOk;
    }
    const bool discard = flags & kReadDataDiscard;
    const bool peek = flags & kReadDataPeek;
    // A null destination is accepted for a discard, which copies nothing, and for an empty ring,
    // so that the caller gets ShouldWait or FailedPrecondition instead of InvalidArgument.
    if (*num_bytes % element_size_ != 0 || !control_ || !mapping_ ||
        (!elements && size_ > 0 && !discard)) {
      return kInvalidArgument;
    }
    new_data_ = false;
    if (flags & kDataPipeAllOrNone) {
      // With 3 bytes unread and 5 wanted, the answer is OutOfRange while the producer may still
      // send more, and FailedPrecondition once it is gone. The 3 bytes remain and can be read
      // without the flag.
      if (*num_bytes > size_) return peer_closed_ ? kFailedPrecondition : kOutOfRange;
      moved = *num_bytes;
    } else {
      if (size_ == 0) return peer_closed_ ? kFailedPrecondition : kShouldWait;
      // Needs no rounding: the consumer's `size_` only changes by whole elements, and the request
      // was checked above.
      moved = static_cast<uint32_t>(std::min<uint64_t>(*num_bytes, size_));
    }
    if (!discard && moved) CopyOut(offset_, static_cast<uint8_t*>(elements), moved);
    if (!peek) {
      offset_ = (offset_ + moved) % capacity();
      size_ -= moved;
    }
    *num_bytes = moved;
    // A peek sends no count, since that would let the producer overwrite bytes that are still
    // unread here. A discard does send one, as it frees space just like a read.
    if (peek || moved == 0) return kOk;
    control = control_;
  }
  Notify(std::move(control), moved);
  return kOk;
}

uint32_t DataPipeEnd::BeginRead(const void** buffer, uint32_t* num_bytes) {
  Refresh();
  std::lock_guard guard(lock_);
  if (!control_ || !mapping_) return kInvalidArgument;
  if (in_two_phase_read_) return kBusy;
  if (size_ == 0) return peer_closed_ ? kFailedPrecondition : kShouldWait;
  // Stops at the end of the ring. With capacity 8, offset 6 and size 5, the first span is 2 bytes;
  // after EndRead(2) the offset is 0 and the next BeginRead lends the other 3.
  const uint64_t span = std::min(size_, capacity() - offset_);
  in_two_phase_read_ = true;
  two_phase_read_size_ = span;
  new_data_ = false;
  *buffer = mapping_->address() + offset_;
  *num_bytes = static_cast<uint32_t>(span);
  return kOk;
}

// Consumes `num_bytes` of the lent span, which may be fewer than were lent; the rest stays unread.
// As in EndWrite, the two-phase state ends even if the count is refused.
uint32_t DataPipeEnd::EndRead(uint32_t num_bytes) {
  Ref<ControlPortal> control;
  {
    std::lock_guard guard(lock_);
    if (!in_two_phase_read_) return kFailedPrecondition;
    in_two_phase_read_ = false;
    const uint64_t span = std::exchange(two_phase_read_size_, 0);
    if (num_bytes % element_size_ != 0) return kInvalidArgument;
    if (num_bytes == 0) return kOk;
    if (num_bytes > span || num_bytes > size_ || !control_) return kInvalidArgument;
    offset_ = (offset_ + num_bytes) % capacity();
    size_ -= num_bytes;
    control = control_;
  }
  Notify(std::move(control), num_bytes);
  return kOk;
}

uint32_t DataPipeEnd::QuerySignals(HandleSignalsState* state) {
  Refresh();
  std::lock_guard guard(lock_);
  if (!control_ || !mapping_) return kInvalidArgument;
  // A consumer remains readable after closure until its last byte is taken, and only then does
  // readable stop being satisfiable. A producer loses writable at once on closure; with a full
  // ring or a two-phase write under way, writable is merely unsatisfied.
  state->satisfied = peer_closed_ ? kSignalPeerClosed : 0;
  state->satisfiable = kSignalPeerClosed;
  if (mode_ == kProducer) {
    if (!peer_closed_) {
      state->satisfiable |= kSignalWritable;
      if (size_ < capacity() && !in_two_phase_write_) state->satisfied |= kSignalWritable;
    }
  } else {
    if (size_ > 0) state->satisfied |= kSignalReadable;
    if (size_ > 0 || !peer_closed_) state->satisfiable |= kSignalReadable;
  }
  return kOk;
}

// Writes a header with the mode, element size and ring state, followed by the buffer's own record,
// and gives up this end's buffer and mapping. It works once, and not during a two-phase call,
// whose lent pointer lies in the mapping that is dropped. The element size must fit its 32-bit
// field. On false the end keeps its buffer and mapping.
bool DataPipeEnd::Serialize(uint8_t* data, size_t room, std::vector<ScopedFd>* fds) {
  std::lock_guard guard(lock_);
  if (room < kSerializedSize || !buffer_ || transferred_ || in_two_phase_read_ ||
      in_two_phase_write_ || element_size_ > 0xffffffffu) {
    return false;
  }
  PutU32(data, kHeaderSize);
  PutU32(data + 4, mode_);
  PutU32(data + 8, static_cast<uint32_t>(element_size_));
  PutU32(data + 12, 0);
  PutU32(data + 16, static_cast<uint32_t>(offset_));
  PutU32(data + 20, static_cast<uint32_t>(size_));
  if (!buffer_->Serialize(data + kHeaderSize, room - kHeaderSize, fds)) return false;
  buffer_ = nullptr;
  mapping_ = nullptr;
  transferred_ = true;
  return true;
}

// Rebuilds an end from Serialize's record, checking each field before it is used. The result has
// no control portal, so AdoptControlPortal must follow before data can move; closure is learned
// there too, as the record does not hold it.
Ref<DataPipeEnd> DataPipeEnd::Deserialize(const uint8_t* data, size_t num_bytes,
                                          std::vector<ScopedFd>& fds) {
  if (num_bytes < kHeaderSize) return nullptr;
  const uint32_t header = GetU32(data);
  // The header may be longer than the one known here, in steps of 8; the buffer's record is looked
  // for after its stated length. The upper bound keeps `num_bytes - header` from wrapping.
  if (header < kHeaderSize || header % 8 != 0 || header > num_bytes) return nullptr;
  const uint32_t mode = GetU32(data + 4);
  const uint32_t element_size = GetU32(data + 8);
  const uint64_t offset = GetU32(data + 16);
  const uint64_t size = GetU32(data + 20);
  if (mode > kConsumer) return nullptr;
  Ref<SharedBuffer> buffer = SharedBuffer::Deserialize(data + header, num_bytes - header, fds);
  if (!buffer) return nullptr;
  const uint64_t capacity = buffer->region().size;
  if (element_size == 0 || capacity % element_size != 0) return nullptr;
  Ref<SharedBufferMapping> mapping = SharedBufferMapping::Map(buffer->region(), 0, capacity);
  if (!mapping) return nullptr;
  // The offset must lie inside the ring, while the size may equal the capacity, which is a full
  // ring. The position and copy arithmetic relies on both limits.
  if (offset >= capacity || size > capacity || size % element_size != 0) return nullptr;
  Ref<DataPipeEnd> end = Ref<DataPipeEnd>::Adopt(new DataPipeEnd(
      static_cast<Mode>(mode), element_size, std::move(buffer), std::move(mapping)));
  end->offset_ = offset;
  end->size_ = size;
  return end;
}

uint64_t DataPipeEnd::ring_size_for_testing() {
  std::lock_guard guard(lock_);
  return size_;
}

// Makes both ends in this process. The output handles are written only on success, and the call is
// refused until the process has a node.
uint32_t CreateDataPipe(const DataPipeOptions* options, IpcHandle* producer,
                        IpcHandle* consumer) {
  uint64_t element_size = 1;
  uint64_t capacity = kDefaultCapacity;
  if (options) {
    if (options->struct_size < sizeof(DataPipeOptions)) return kInvalidArgument;
    element_size = options->element_num_bytes;
    // A capacity of 0 selects the default, which must still be a multiple of the element size:
    // elements of 3 bytes are refused with it, since 65536 leaves a remainder of 1.
    if (options->capacity_num_bytes) capacity = options->capacity_num_bytes;
  }
  if (!producer || !consumer || element_size < 1 || element_size > capacity ||
      capacity % element_size != 0 || NodeHandle() == 0) {
    return kInvalidArgument;
  }
  uint64_t portal0 = 0;
  uint64_t portal1 = 0;
  CHECK_EQ(RoutingApi().OpenPortals(NodeHandle(), 0, nullptr, &portal0, &portal1), kOk);
  SharedMemoryRegion region = SharedMemoryRegion::Create(capacity);
  if (!region.is_valid()) {
    // No end owns the portals yet, so each early return from here on has to close both by hand.
    RoutingApi().Close(portal0, 0, nullptr);
    RoutingApi().Close(portal1, 0, nullptr);
    return kResourceExhausted;
  }
  // Each end gets a mapping of its own, so one that is sent away can drop its mapping while the
  // other goes on using the ring.
  Ref<SharedBufferMapping> consumer_map = SharedBufferMapping::Map(region, 0, capacity);
  Ref<SharedBufferMapping> producer_map = SharedBufferMapping::Map(region, 0, capacity);
  if (!consumer_map || !producer_map) {
    RoutingApi().Close(portal0, 0, nullptr);
    RoutingApi().Close(portal1, 0, nullptr);
    return kResourceExhausted;
  }
  // Both ends share one descriptor of the ring while they are in this process (an end sent on
  // takes a copy): a process holding many pipes uses one descriptor for each, not two.
  auto buffer = Ref<SharedBuffer>::Adopt(new SharedBuffer(std::move(region)));
  Ref<DataPipeEnd> c = Ref<DataPipeEnd>::Adopt(
      new DataPipeEnd(DataPipeEnd::kConsumer, element_size, buffer, std::move(consumer_map)));
  Ref<DataPipeEnd> p = Ref<DataPipeEnd>::Adopt(
      new DataPipeEnd(DataPipeEnd::kProducer, element_size, std::move(buffer),
                      std::move(producer_map)));
  // The two portals are a connected pair, one for each end, so the counts one end puts are what
  // the other's Refresh gets. From here the ends own them.
  CHECK(c->AdoptControlPortal(portal0) && p->AdoptControlPortal(portal1));
  *producer = BoxDriverObject(std::move(p));
  *consumer = BoxDriverObject(std::move(c));
  return kOk;
}

uint32_t WriteData(IpcHandle producer, const void* elements, uint32_t* num_bytes,
                   const DataPipeCallOptions* options) {
  DataPipeEnd* end = AsEnd(producer, DataPipeEnd::kProducer);
  if (!end || !num_bytes || OptionsTooShort(options)) return kInvalidArgument;
  return end->Write(elements, num_bytes, options ? options->flags : 0);
}

uint32_t BeginWriteData(IpcHandle producer, const DataPipeCallOptions* options, void** buffer,
                        uint32_t* buffer_num_bytes) {
  DataPipeEnd* end = AsEnd(producer, DataPipeEnd::kProducer);
  if (!end || !buffer || !buffer_num_bytes || OptionsTooShort(options)) return kInvalidArgument;
  return end->BeginWrite(buffer, buffer_num_bytes);
}

uint32_t EndWriteData(IpcHandle producer, uint32_t num_bytes_written,
                      const DataPipeCallOptions* options) {
  DataPipeEnd* end = AsEnd(producer, DataPipeEnd::kProducer);
  if (!end || OptionsTooShort(options)) return kInvalidArgument;
  return end->EndWrite(num_bytes_written);
}

uint32_t ReadData(IpcHandle consumer, const DataPipeCallOptions* options, void* elements,
                  uint32_t* num_bytes) {
  const uint32_t flags = options ? options->flags : 0;
  // Peeking keeps the bytes and discarding drops them, so the two exclude each other; a query
  // moves nothing and combines with neither.
  if ((flags & kReadDataDiscard) && (flags & kReadDataPeek)) return kInvalidArgument;
  if ((flags & kReadDataQuery) && (flags & (kReadDataDiscard | kReadDataPeek))) {
    return kInvalidArgument;
  }
  DataPipeEnd* end = AsEnd(consumer, DataPipeEnd::kConsumer);
  if (!end || !num_bytes || OptionsTooShort(options)) return kInvalidArgument;
  return end->Read(elements, num_bytes, flags);
}

uint32_t BeginReadData(IpcHandle consumer, const DataPipeCallOptions* options,
                       const void** buffer, uint32_t* buffer_num_bytes) {
  DataPipeEnd* end = AsEnd(consumer, DataPipeEnd::kConsumer);
  if (!end || !buffer || !buffer_num_bytes || OptionsTooShort(options)) return kInvalidArgument;
  return end->BeginRead(buffer, buffer_num_bytes);
}

uint32_t EndReadData(IpcHandle consumer, uint32_t num_bytes_read,
                     const DataPipeCallOptions* options) {
  DataPipeEnd* end = AsEnd(consumer, DataPipeEnd::kConsumer);
  if (!end || OptionsTooShort(options)) return kInvalidArgument;
  return end->EndRead(num_bytes_read);
}

}  // namespace ipc::core
