// The driver table the core hands the routing layer: driver objects are reference-counted
// DriverObjects, transports are Unix stream sockets, shared memory is memfd.
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "ipc/core/core_internal.h"
#include "ipc/core/data_pipe.h"
#include "ipc/core/shared_buffer.h"
#include "ipc/core/transport/socket_transport.h"

namespace ipc::core {

namespace {

using routing::DriverTable;
using routing::SharedMemoryInfo;
using routing::TransportActivityHandler;

// The serialised header in front of every transferred object.
constexpr uint32_t kObjectHeaderSize = 16;
constexpr uint8_t kHandleModeValid = 1;
// Room for the four 32-bit words Serialize writes for a transport: local type, remote type, flags
// and a zero.
constexpr uint32_t kTransportDataSize = 16;

// These helpers go through memcpy, so the pointer needs no alignment. Values are in the machine's
// own byte order, so both ends of a channel have to share it.
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void PutU64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint32_t GetU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The pointer is borrowed: the reference stays with the handle, and a call that consumes the
// handle has to call Release() itself.
DriverObject* Object(uint64_t handle) { return DriverObject::FromHandle(handle); }

// Checked downcast from a handle. The kind passed must be the one that belongs to T, because
// static_cast verifies nothing; an object of another kind comes back as null, which most callers
// turn into kInvalidArgument.
template <typename T>
T* As(uint64_t handle, DriverObject::Kind kind) {
  DriverObject* object = Object(handle);
  return object && object->kind() == kind ? static_cast<T*>(object) : nullptr;
}

// Gives up the handle's one reference. The object lives on while others hold references to it.
uint32_t Close(uint64_t handle, uint32_t, const void*) {
  if (!handle) return kInvalidArgument;
  Object(handle)->Release();
  return kOk;
}

// Bytes after the object header, and descriptors, an object needs; false when it cannot travel.
bool SerializedBody(DriverObject* object, size_t* body, size_t* fds) {
  // Serialize sizes its output from these numbers before it writes, so each case has to match the
  // bytes and the number of descriptors that Serialize then produces for the same kind.
  switch (object->kind()) {
    case DriverObject::kTransport: {
      auto* transport = static_cast<DriverTransport*>(object);
      if (!transport->CanTravel()) return false;
      *body = kTransportDataSize;
      // The channel endpoint, then the peer's process when it is known.
      *fds = transport->remote_process().is_valid() ? 2 : 1;
      return true;
    }
    case DriverObject::kSharedBuffer:
      *body = SharedBuffer::kHeaderSize;
      *fds = 1;
      return true;
    case DriverObject::kWrappedPlatformHandle:
      // Once its descriptor has been taken, a wrapped handle has nothing left to send.
      if (!static_cast<WrappedPlatformHandle*>(object)->fd().is_valid()) return false;
      *body = 8;
      *fds = 1;
      return true;
    case DriverObject::kDataPipeEnd:
      *body = DataPipeEnd::kSerializedSize;
      *fds = 1;
      return true;
    // Kinds without a serialised form, such as a mapping, end here, and Serialize reports
    // kUnimplemented.
    default:
      return false;
  }
}

// Meant to be called twice: a first call with null or short buffers reports the sizes and leaves
// the object untouched, a second one writes. Success consumes the handle, so the caller must not
// use or close it afterwards; the outputs are the bytes and one new wrapped handle per descriptor.
uint32_t Serialize(uint64_t handle, uint64_t transport, void* data, size_t* num_bytes,
                   uint64_t* handles, size_t* num_handles, uint32_t, const void*) {
  DriverObject* object = Object(handle);
  if (!object || !num_bytes || !num_handles) return kInvalidArgument;
  size_t body = 0;
  size_t fd_count = 0;
  if (!SerializedBody(object, &body, &fd_count)) return kUnimplemented;
  // A transport of 0 skips this check. Otherwise every object is refused on a transport without
  // the send right, since each serialisable kind carries at least one descriptor.
  if (transport) {
    auto* via = As<DriverTransport>(transport, DriverObject::kTransport);
    if (via && !(via->flags() & kTransportMaySendHandles)) return kUnimplemented;
  }
  // Header, one 8-byte slot per descriptor, then the body. A wrapped handle needs 16 + 8 + 8 = 32
  // bytes; a transport with a known peer process needs 16 + 16 + 16 = 48.
  const size_t needed_bytes = kObjectHeaderSize + 8 * fd_count + body;
  // This has to come before anything is taken out of the object, so that a caller that was only
  // asking for sizes can retry with the same handle.
  if (!data || !handles || *num_bytes < needed_bytes || *num_handles < fd_count) {
    *num_bytes = needed_bytes;
    *num_handles = fd_count;
    return kResourceExhausted;
  }
  auto* out = static_cast<uint8_t*>(data);
  uint8_t* body_out = out + kObjectHeaderSize + 8 * fd_count;
  std::vector<ScopedFd> fds;
  switch (object->kind()) {
    case DriverObject::kTransport: {
      auto* t = static_cast<DriverTransport*>(object);
      // Moves the endpoint out, so from here on the transport object can no longer serve as a
      // channel in this process.
      ScopedFd endpoint = t->TakeEndpoint();
      if (!endpoint.is_valid()) return kUnimplemented;
      PutU32(body_out, t->local_type());
      PutU32(body_out + 4, t->remote_type());
      // A transport passed on is never trusted by its new owner's peer.
      PutU32(body_out + 8, t->flags() & ~kTransportTrustsPeer);
      PutU32(body_out + 12, 0);
      fds.push_back(std::move(endpoint));
      // The order matters: DeserializeTransport reads the endpoint from position 0 and the process
      // from position 1.
      if (fd_count == 2) fds.push_back(t->TakeRemoteProcess());
      break;
    }
    case DriverObject::kSharedBuffer:
      if (!static_cast<SharedBuffer*>(object)->Serialize(body_out, body, &fds)) {
        return kResourceExhausted;
      }
      break;
    case DriverObject::kWrappedPlatformHandle:
      PutU32(body_out, 8);
      PutU32(body_out + 4, 0);
      fds.push_back(static_cast<WrappedPlatformHandle*>(object)->TakeFd());
      break;
    case DriverObject::kDataPipeEnd:
      if (!static_cast<DataPipeEnd*>(object)->Serialize(body_out, body, &fds)) {
        return kFailedPrecondition;
      }
      break;
    default:
      return kUnimplemented;
  }
  // Header layout, which Deserialize reads back: header size at 0, kind at 4, descriptor count at
  // 8, handle mode at 12. The last three bytes are cleared so that stale contents of the caller's
  // buffer are not sent.
  PutU32(out, kObjectHeaderSize);
  PutU32(out + 4, object->kind());
  PutU32(out + 8, static_cast<uint32_t>(fd_count));
  out[12] = kHandleModeValid;
  out[13] = out[14] = out[15] = 0;
  // Relies on the switch having pushed exactly fd_count descriptors. The number is read before the
  // move, which would leave the ScopedFd empty. With two descriptors the slots are at 16 and 24
  // and the body starts at 32.
  for (size_t i = 0; i < fd_count; ++i) {
    // Informational: the receiver uses the descriptors that arrive with the frame, in order.
    PutU64(out + kObjectHeaderSize + 8 * i, static_cast<uint64_t>(fds[i].get()));
    handles[i] = DriverObject::ToHandle(
        Ref<DriverObject>::Adopt(new WrappedPlatformHandle(std::move(fds[i]))));
  }
  *num_bytes = needed_bytes;
  *num_handles = fd_count;
  object->Release();  // the object lives in the buffers now
  return kOk;
}

// Rebuilds a transport from its body and one or two descriptors. `via` is the transport the object
// arrived on, or null; it limits which flags the new transport may have.
Ref<DriverObject> DeserializeTransport(const uint8_t* data, size_t num_bytes,
                                       std::vector<ScopedFd>& fds, DriverTransport* via) {
  if (num_bytes < 8 || fds.empty() || fds.size() > 2 || !fds[0].is_valid()) return nullptr;
  const uint32_t local = GetU32(data);
  const uint32_t remote = GetU32(data + 4);
  // The flags word is optional: a body of 8 to 11 bytes holds just the two types and yields a
  // transport with no rights.
  uint8_t flags = num_bytes >= 12 ? static_cast<uint8_t>(GetU32(data + 8)) : 0;
  if (local > kEndpointNonBroker || remote > kEndpointNonBroker) return nullptr;
  const bool sender_trusted = via && (via->flags() & kTransportTrustsPeer);
  // A claim of trust is accepted only over a transport whose own peer is trusted. Serialize clears
  // this bit, so objects written by it pass here in either case.
  if ((flags & kTransportTrustsPeer) && !sender_trusted) return nullptr;
  // What the sending transport may not do, the transport it passes on may not do either.
  if (via) {
    // The trust bit is OR-ed into the mask because the check above has already settled it. For
    // example, send and receive rights arriving over a transport that may only send are cut down
    // to send.
    flags &= via->flags() | kTransportTrustsPeer;
  }
  ScopedFd process = fds.size() == 2 ? std::move(fds[1]) : ScopedFd();
  return Ref<DriverObject>::Adopt(
      new DriverTransport(std::move(fds[0]), local, remote, flags, std::move(process)));
}

// The descriptors of a received object. With handle mode 1 they are those that arrived with the
// frame. Otherwise the header names them by their value in the sending process: they are copied
// out of it when this transport knows it and may, or taken as they arrived when the peer is
// trusted; anything else is refused.
bool ResolveDescriptors(const uint8_t* values, uint32_t count, uint8_t mode,
                        std::vector<ScopedFd>& arrived, DriverTransport* via) {
  // With mode 1 the values in the header are ignored and only the count has to match. Without a
  // transport no other mode can be resolved, so it fails.
  if (mode == kHandleModeValid || !via) return mode == kHandleModeValid && arrived.size() == count;
  if ((via->flags() & kTransportMayDuplicateFromPeer) && via->remote_process().is_valid()) {
    std::vector<ScopedFd> copied;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t value;
      std::memcpy(&value, values + 8 * size_t{i}, 8);
      // Descriptors are non-negative ints, so a larger value would change in the cast below.
      if (value > 0x7fffffff) return false;
      // pidfd_getfd needs a pidfd for the sending process and returns a new descriptor owned by
      // this process. If a later one fails, the copies made so far are released with the vector.
      const long fd = ::syscall(SYS_pidfd_getfd, via->remote_process().get(),
                                static_cast<int>(value), 0);
      if (fd < 0) return false;
      copied.emplace_back(static_cast<int>(fd));
    }
    // Replaces whatever came with the frame, so the caller sees exactly `count` descriptors in
    // header order.
    arrived = std::move(copied);
    return true;
  }
  return (via->flags() & kTransportTrustsPeer) && arrived.size() == count;
}

// Reverses Serialize. The handles are consumed first, then the header is checked, the descriptors
// are resolved and the body goes to the factory for its kind. `out_handle` is written only on
// success.
uint32_t Deserialize(const void* data, size_t num_bytes, const uint64_t* handles,
                     size_t num_handles, uint64_t transport, uint64_t* out_handle, uint32_t,
                     const void*) {
  // The descriptors are ours whatever the outcome.
  std::vector<ScopedFd> fds;
  for (size_t i = 0; i < num_handles; ++i) {
    auto* wrapped = As<WrappedPlatformHandle>(handles[i], DriverObject::kWrappedPlatformHandle);
    // A handle of the wrong kind leaves an empty placeholder, so the later descriptors keep their
    // positions.
    fds.push_back(wrapped ? wrapped->TakeFd() : ScopedFd());
    if (handles[i]) Object(handles[i])->Release();
  }
  if (!out_handle || !data || num_bytes < kObjectHeaderSize) return kInvalidArgument;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint32_t header = GetU32(bytes);
  const uint32_t kind = GetU32(bytes + 4);
  const uint32_t count = GetU32(bytes + 8);
  const uint8_t mode = bytes[12];
  // Dividing the remaining bytes avoids an overflow that multiplying a hostile count could cause.
  // With 40 bytes, a header of 16 and a count of 2, (40 - 16) / 8 = 3 slots fit, and the body is
  // the 8 bytes from offset 32.
  if (header < kObjectHeaderSize || header > num_bytes || (num_bytes - header) / 8 < count) {
    return kInvalidArgument;
  }
  auto* via = As<DriverTransport>(transport, DriverObject::kTransport);
  if (!ResolveDescriptors(bytes + header, count, mode, fds, via)) return kInvalidArgument;
  // Runs on the resolved list, so the factories below never receive an empty descriptor, whichever
  // way it was obtained.
  for (const ScopedFd& fd : fds) {
    if (!fd.is_valid()) return kInvalidArgument;
  }
  const uint8_t* body = bytes + header + 8 * size_t{count};
  const size_t body_size = num_bytes - header - 8 * size_t{count};
  Ref<DriverObject> object;
  switch (kind) {
    case DriverObject::kTransport:
      object = DeserializeTransport(body, body_size, fds, via);
      break;
    case DriverObject::kSharedBuffer:
      object = SharedBuffer::Deserialize(body, body_size, fds);
      break;
    case DriverObject::kWrappedPlatformHandle:
      // Accepts the 8-byte body Serialize writes, whose second word is zero, and longer ones in
      // multiples of 8. A failed check leaves `object` null, which is reported below.
      if (body_size >= 8 && body_size % 8 == 0 && GetU32(body + 4) == 0 && fds.size() == 1) {
        object = Ref<DriverObject>::Adopt(new WrappedPlatformHandle(std::move(fds[0])));
      }
      break;
    case DriverObject::kDataPipeEnd:
      object = DataPipeEnd::Deserialize(body, body_size, fds);
      break;
    case DriverObject::kSharedBufferMapping:
    case 3:
      return kInvalidArgument;
    default:
      return kUnimplemented;
  }
  if (!object) return kInvalidArgument;
  *out_handle = DriverObject::ToHandle(std::move(object));
  return kOk;
}

// A new channel between the peers of `transport_a` and `transport_b` (a broker introducing two
// nodes): each new end takes its own peer's type as local and the other peer's as remote, the
// other peer's process, and the descriptor rights this process has towards the other peer.
// Without transports both ends are non-broker.
uint32_t CreateTransports(uint64_t transport_a, uint64_t transport_b, uint64_t* new_a,
                          uint64_t* new_b, uint32_t, const void*) {
  if (!new_a || !new_b) return kInvalidArgument;
  ScopedFd a;
  ScopedFd b;
  if (!CreateSocketPair(&a, &b)) return kResourceExhausted;
  auto* ta = As<DriverTransport>(transport_a, DriverObject::kTransport);
  auto* tb = As<DriverTransport>(transport_b, DriverObject::kTransport);
  // The mask drops all other flags, trust included: a new end never inherits trust in its peer
  // from the transports used for the introduction.
  const uint8_t rights =
      kTransportMaySendHandles | kTransportMayReceiveHandles | kTransportMayDuplicateFromPeer;
  const uint8_t default_rights = kTransportMaySendHandles | kTransportMayReceiveHandles;
  const uint32_t type_a = ta ? ta->remote_type() : kEndpointNonBroker;
  const uint32_t type_b = tb ? tb->remote_type() : kEndpointNonBroker;
  // The sources are crossed on purpose, because the peer of new end A is node B. If only
  // `transport_a` is given, end A gets the default rights and no process, while end B gets the
  // masked rights and the process of `transport_a`.
  const uint8_t flags_a = tb ? (tb->flags() & rights) : default_rights;
  const uint8_t flags_b = ta ? (ta->flags() & rights) : default_rights;
  ScopedFd process_a = tb ? tb->remote_process().Duplicate() : ScopedFd();
  ScopedFd process_b = ta ? ta->remote_process().Duplicate() : ScopedFd();
  *new_a = DriverObject::ToHandle(Ref<DriverObject>::Adopt(
      new DriverTransport(std::move(a), type_a, type_b, flags_a, std::move(process_a))));
  *new_b = DriverObject::ToHandle(Ref<DriverObject>::Adopt(
      new DriverTransport(std::move(b), type_b, type_a, flags_b, std::move(process_b))));
  return kOk;
}

uint32_t Activate(uint64_t transport, uint64_t listener, TransportActivityHandler handler,
                  uint32_t, const void*) {
  auto* t = As<DriverTransport>(transport, DriverObject::kTransport);
  if (!t || !handler) return kInvalidArgument;
  return t->Activate(listener, handler);
}

uint32_t Deactivate(uint64_t transport, uint32_t, const void*) {
  auto* t = As<DriverTransport>(transport, DriverObject::kTransport);
  if (!t) return kInvalidArgument;
  return t->Deactivate();
}

uint32_t Transmit(uint64_t transport, const void* data, size_t num_bytes, const uint64_t* handles,
                  size_t num_handles, uint32_t, const void*) {
  auto* t = As<DriverTransport>(transport, DriverObject::kTransport);
  // An empty message may have a null data pointer, and likewise for the handles; a non-zero count
  // needs a real array.
  if (!t || (num_bytes && !data) || (num_handles && !handles)) return kInvalidArgument;
  return t->Transmit(data, num_bytes, handles, num_handles);
}

// `context` is the report's text (a std::string the caller allocated, or 0), freed here.
uint32_t ReportBad(uint64_t transport, uint64_t context, uint32_t, const void*) {
  // Takes ownership before the transport is looked up, so the text is freed even when the call
  // returns kInvalidArgument.
  std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(context));
  auto* t = As<DriverTransport>(transport, DriverObject::kTransport);
  if (!t) return kInvalidArgument;
  if (text) {
    t->ReportBadActivity(text->data(), text->size());
  } else {
    static constexpr char kText[] = "bad activity of the peer process";
    // Leaves out the terminating zero, to match the length that text->size() gives in the other
    // branch.
    t->ReportBadActivity(kText, sizeof(kText) - 1);
  }
  return kOk;
}

uint32_t AllocateSharedMemory(uint64_t num_bytes, uint64_t* out, uint32_t, const void*) {
  if (!out) return kInvalidArgument;
  SharedMemoryRegion region = SharedMemoryRegion::Create(num_bytes);
  if (!region.is_valid()) return kResourceExhausted;
  *out = DriverObject::ToHandle(Ref<DriverObject>::Adopt(new SharedBuffer(std::move(region))));
  return kOk;
}

uint32_t GetSharedMemoryInfo(uint64_t handle, SharedMemoryInfo* info, uint32_t, const void*) {
  auto* buffer = As<SharedBuffer>(handle, DriverObject::kSharedBuffer);
  // `size` is an input: the caller has to fill it in before the call, and a structure that
  // declares less than 16 bytes is refused without being written.
  if (!buffer || !info || info->size < 16) return kInvalidArgument;
  info->region_num_bytes = buffer->region().size;
  return kOk;
}

// Makes a separate SharedBuffer object with its own handle, so the original and the duplicate must
// each be closed.
uint32_t DuplicateSharedMemory(uint64_t handle, uint64_t* out, uint32_t, const void*) {
  auto* buffer = As<SharedBuffer>(handle, DriverObject::kSharedBuffer);
  if (!buffer || !out) return kInvalidArgument;
  SharedMemoryRegion copy = buffer->region().Duplicate();
  if (!copy.is_valid()) return kResourceExhausted;
  *out = DriverObject::ToHandle(Ref<DriverObject>::Adopt(new SharedBuffer(std::move(copy))));
  return kOk;
}

uint32_t MapSharedMemory(uint64_t handle, void** address, uint64_t* mapping_handle, uint32_t,
                         const void*) {
  auto* buffer = As<SharedBuffer>(handle, DriverObject::kSharedBuffer);
  if (!buffer || !address || !mapping_handle) return kInvalidArgument;
  // Maps the whole region from offset 0. The address is read out before the mapping moves into its
  // handle, and it is usable only while that mapping object is alive.
  Ref<SharedBufferMapping> mapping =
      SharedBufferMapping::Map(buffer->region(), 0, buffer->region().size);
  if (!mapping) return kResourceExhausted;
  *address = mapping->address();
  *mapping_handle = DriverObject::ToHandle(std::move(mapping));
  return kOk;
}

uint32_t GenerateRandomBytes(size_t num_bytes, void* buffer, uint32_t, const void*) {
  if (!num_bytes || !buffer) return kInvalidArgument;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < num_bytes) {
    // getrandom may return fewer bytes than requested, hence the loop: if 256 of 300 arrive, the
    // next call asks for 44 at offset 256. An interrupted call is retried; any other error ends
    // the process rather than leave the buffer partly filled.
    const ssize_t n = ::getrandom(out + done, num_bytes - done, 0);
    if (n < 0) {
      CHECK_EQ(errno, EINTR) << "no secure random source";
      continue;
    }
    done += static_cast<size_t>(n);
  }
  return kOk;
}

// Entries are matched by position, after the table's size. Close and Deactivate share a signature,
// as do AllocateSharedMemory and DuplicateSharedMemory, so the compiler would not notice either
// pair being swapped.
const DriverTable kDriver = {
    sizeof(DriverTable),   Close,           Serialize,           Deserialize,
    CreateTransports,      Activate,        Deactivate,          Transmit,
    ReportBad,             AllocateSharedMemory, GetSharedMemoryInfo, DuplicateSharedMemory,
    MapSharedMemory,       GenerateRandomBytes,
};

}  // namespace

// Points to a constant with static lifetime, so callers may keep the pointer and must not free it.
const routing::DriverTable* CoreDriver() { return &kDriver; }

}  // namespace ipc::core
