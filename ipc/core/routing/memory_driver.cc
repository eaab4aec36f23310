#include "ipc/core/routing/memory_driver.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/logging.h"
#include "ipc/core/routing/types.h"

namespace ipc::routing {

namespace {

struct Object {
  enum Kind { kBlob, kTransport, kMemory, kMapping };
  explicit Object(Kind kind) : kind(kind) {}
  virtual ~Object() = default;
  const Kind kind;
};

struct Blob : Object {
  Blob(std::string contents, bool restricted, bool transmissible)
      : Object(kBlob), contents(std::move(contents)), restricted(restricted),
        transmissible(transmissible) {}
  std::string contents;
  bool restricted;
  bool transmissible;
};

struct Bytes {
  explicit Bytes(uint64_t size) : size(size), words((size + 7) / 8, 0) {}
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
  uint64_t size;
  std::vector<uint64_t> words;  // 8-byte aligned storage
};

struct Memory : Object {
  explicit Memory(std::shared_ptr<Bytes> bytes) : Object(kMemory), bytes(std::move(bytes)) {}
  std::shared_ptr<Bytes> bytes;
};

struct Mapping : Object {
  explicit Mapping(std::shared_ptr<Bytes> bytes) : Object(kMapping), bytes(std::move(bytes)) {}
  std::shared_ptr<Bytes> bytes;
};

struct Frame {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> handles;
  bool error = false;
};

struct TransportEnd : Object {
  enum State { kIdle, kActive, kDeactivated };
  explicit TransportEnd(bool privileged) : Object(kTransport), privileged(privileged) {}

  const bool privileged;
  std::mutex lock;
  std::weak_ptr<TransportEnd> peer;
  State state = kIdle;
  uint64_t listener = 0;
  TransportActivityHandler handler = nullptr;
  std::deque<Frame> queue;
  bool delivering = false;
  bool deactivation_pending = false;
  bool broken = false;
  bool paused = false;
  std::function<bool(const uint8_t*, size_t)> filter;
};

// The answer for an object that a transport cannot carry.
constexpr uint32_t kRefusedByTransport = 7;

std::mutex g_lock;
std::unordered_map<uint64_t, std::shared_ptr<Object>>& Table() {
  static auto* table = new std::unordered_map<uint64_t, std::shared_ptr<Object>>();
  return *table;
}
std::atomic<uint64_t> g_next_handle{1};
std::atomic<bool> g_fail_memory{false};
std::atomic<bool> g_fail_serializing{false};
std::atomic<size_t> g_bad_frames{0};
std::atomic<bool> g_fail_activation{false};

uint64_t Insert(std::shared_ptr<Object> object) {
  const uint64_t handle = g_next_handle.fetch_add(1);
  std::lock_guard guard(g_lock);
  Table().emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<Object> Lookup(uint64_t handle) {
  std::lock_guard guard(g_lock);
  auto it = Table().find(handle);
  return it == Table().end() ? nullptr : it->second;
}

std::shared_ptr<TransportEnd> LookupTransport(uint64_t handle) {
  std::shared_ptr<Object> object = Lookup(handle);
  if (!object || object->kind != Object::kTransport) return nullptr;
  return std::static_pointer_cast<TransportEnd>(object);
}

uint32_t DoClose(uint64_t handle, uint32_t, const void*);

void CloseHandles(const std::vector<uint64_t>& handles) {
  for (uint64_t h : handles) DoClose(h, 0, nullptr);
}

// Delivers what is queued at `end` unless another thread is already doing so.
void Drain(const std::shared_ptr<TransportEnd>& end) {
  for (;;) {
    Frame frame;
    uint64_t listener;
    TransportActivityHandler handler;
    bool final_call = false;
    {
      std::lock_guard guard(end->lock);
      if (end->delivering) return;
      if (end->deactivation_pending) {
        end->deactivation_pending = false;
        final_call = true;
      } else if (end->state != TransportEnd::kActive || end->queue.empty() || end->paused) {
        return;
      } else {
        frame = std::move(end->queue.front());
        end->queue.pop_front();
      }
      end->delivering = true;
      listener = end->listener;
      handler = end->handler;
    }
    bool refused = false;
    if (final_call) {
      handler(listener, nullptr, 0, nullptr, 0, kTransportActivityDeactivated, nullptr);
    } else if (frame.error) {
      handler(listener, nullptr, 0, nullptr, 0, kTransportActivityError, nullptr);
    } else {
      refused = handler(listener, frame.bytes.data(), frame.bytes.size(), frame.handles.data(),
                        frame.handles.size(), 0, nullptr) != kOk;
    }
    std::shared_ptr<TransportEnd> peer;
    std::vector<uint64_t> orphaned;
    {
      std::lock_guard guard(end->lock);
      end->delivering = false;
      if (refused) {
        ++g_bad_frames;
        if (!end->broken) {
          // A peer that sends a bad frame loses its connection, like a real channel.
          end->broken = true;
          for (Frame& f : end->queue) {
            orphaned.insert(orphaned.end(), f.handles.begin(), f.handles.end());
          }
          end->queue.clear();
          end->queue.push_back(Frame{{}, {}, true});
          peer = end->peer.lock();
        }
      }
    }
    CloseHandles(orphaned);
    if (peer) {
      {
        std::lock_guard guard(peer->lock);
        peer->broken = true;
        peer->queue.push_back(Frame{{}, {}, true});
      }
      Drain(peer);
    }
  }
}

void PostError(const std::shared_ptr<TransportEnd>& end) {
  {
    std::lock_guard guard(end->lock);
    if (end->broken && !end->queue.empty() && end->queue.back().error) return;
    end->broken = true;
    end->queue.push_back(Frame{{}, {}, true});
  }
  Drain(end);
}

uint32_t DoClose(uint64_t handle, uint32_t, const void*) {
  std::shared_ptr<Object> object;
  {
    std::lock_guard guard(g_lock);
    auto it = Table().find(handle);
    if (it == Table().end()) return kInvalidArgument;
    object = std::move(it->second);
    Table().erase(it);
  }
  if (object->kind == Object::kTransport) {
    auto end = std::static_pointer_cast<TransportEnd>(object);
    std::vector<uint64_t> orphaned;
    std::shared_ptr<TransportEnd> peer;
    {
      std::lock_guard guard(end->lock);
      for (Frame& f : end->queue) orphaned.insert(orphaned.end(), f.handles.begin(), f.handles.end());
      end->queue.clear();
      end->state = TransportEnd::kDeactivated;
      peer = end->peer.lock();
    }
    CloseHandles(orphaned);
    if (peer) PostError(peer);
  }
  return kOk;
}

uint32_t DoSerialize(uint64_t handle, uint64_t transport, void* data, size_t* num_bytes,
                     uint64_t* handles, size_t* num_handles, uint32_t, const void*) {
  std::shared_ptr<Object> object = Lookup(handle);
  if (!object) return kInvalidArgument;
  if (object->kind == Object::kMapping) return kUnimplemented;
  if (object->kind == Object::kBlob) {
    auto* blob = static_cast<Blob*>(object.get());
    if (!blob->transmissible) return kUnimplemented;
    if (blob->restricted && transport != 0) {
      std::shared_ptr<TransportEnd> end = LookupTransport(transport);
      if (!end || !end->privileged) return kRefusedByTransport;
    }
  }
  if (!handles || *num_handles < 1) {
    *num_bytes = 0;
    *num_handles = 1;
    return kResourceExhausted;
  }
  if (g_fail_serializing.load()) return kResourceExhausted;
  handles[0] = handle;
  *num_bytes = 0;
  *num_handles = 1;
  return kOk;
}

uint32_t DoDeserialize(const void*, size_t, const uint64_t* handles, size_t num_handles,
                       uint64_t, uint64_t* out_handle, uint32_t, const void*) {
  if (num_handles != 1 || !Lookup(handles[0])) return kInvalidArgument;
  *out_handle = handles[0];
  return kOk;
}

std::pair<uint64_t, uint64_t> NewPair(bool privileged) {
  auto a = std::make_shared<TransportEnd>(privileged);
  auto b = std::make_shared<TransportEnd>(privileged);
  a->peer = b;
  b->peer = a;
  return {Insert(a), Insert(b)};
}

uint32_t DoCreateTransports(uint64_t, uint64_t, uint64_t* new_a, uint64_t* new_b, uint32_t,
                            const void*) {
  std::tie(*new_a, *new_b) = NewPair(false);
  return kOk;
}

uint32_t DoActivate(uint64_t transport, uint64_t listener, TransportActivityHandler handler,
                    uint32_t, const void*) {
  std::shared_ptr<TransportEnd> end = LookupTransport(transport);
  if (!end) return kInvalidArgument;
  if (g_fail_activation.exchange(false)) return kFailedPrecondition;
  {
    std::lock_guard guard(end->lock);
    if (end->state != TransportEnd::kIdle) return kFailedPrecondition;
    end->state = TransportEnd::kActive;
    end->listener = listener;
    end->handler = handler;
  }
  Drain(end);
  return kOk;
}

uint32_t DoDeactivate(uint64_t transport, uint32_t, const void*) {
  std::shared_ptr<TransportEnd> end = LookupTransport(transport);
  if (!end) return kInvalidArgument;
  {
    std::lock_guard guard(end->lock);
    if (end->state != TransportEnd::kActive) return kFailedPrecondition;
    end->state = TransportEnd::kDeactivated;
    end->deactivation_pending = true;
  }
  Drain(end);
  return kOk;
}

uint32_t DoTransmit(uint64_t transport, const void* data, size_t num_bytes,
                    const uint64_t* handles, size_t num_handles, uint32_t, const void*) {
  std::shared_ptr<TransportEnd> end = LookupTransport(transport);
  if (!end) return kInvalidArgument;
  std::shared_ptr<TransportEnd> peer;
  std::function<bool(const uint8_t*, size_t)> filter;
  {
    std::lock_guard guard(end->lock);
    if (end->broken) return kFailedPrecondition;
    peer = end->peer.lock();
    filter = end->filter;
  }
  if (!peer) return kFailedPrecondition;
  Frame frame;
  frame.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + num_bytes);
  frame.handles.assign(handles, handles + num_handles);
  if (filter && !filter(frame.bytes.data(), frame.bytes.size())) {
    CloseHandles(frame.handles);
    return kOk;
  }
  {
    std::lock_guard guard(peer->lock);
    if (peer->state == TransportEnd::kDeactivated || peer->broken) {
      // Nobody will read it; the handles it carried are closed.
      peer.reset();
    } else {
      peer->queue.push_back(std::move(frame));
    }
  }
  if (!peer) {
    CloseHandles(frame.handles);
    return kOk;
  }
  Drain(peer);
  return kOk;
}

uint32_t DoReportBad(uint64_t transport, uint64_t context, uint32_t, const void*) {
  std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(context));
  if (std::shared_ptr<TransportEnd> end = LookupTransport(transport)) PostError(end);
  return kOk;
}

uint32_t DoAllocate(uint64_t num_bytes, uint64_t* out_handle, uint32_t, const void*) {
  if (g_fail_memory.load() || num_bytes == 0) return kResourceExhausted;
  *out_handle = Insert(std::make_shared<Memory>(std::make_shared<Bytes>(num_bytes)));
  return kOk;
}

uint32_t DoInfo(uint64_t handle, SharedMemoryInfo* info, uint32_t, const void*) {
  std::shared_ptr<Object> object = Lookup(handle);
  if (!object || object->kind != Object::kMemory) return kInvalidArgument;
  info->region_num_bytes = static_cast<Memory*>(object.get())->bytes->size;
  return kOk;
}

uint32_t DoDuplicate(uint64_t handle, uint64_t* out_handle, uint32_t, const void*) {
  std::shared_ptr<Object> object = Lookup(handle);
  if (!object || object->kind != Object::kMemory) return kInvalidArgument;
  *out_handle = Insert(std::make_shared<Memory>(static_cast<Memory*>(object.get())->bytes));
  return kOk;
}

uint32_t DoMap(uint64_t handle, void** address, uint64_t* mapping_handle, uint32_t, const void*) {
  std::shared_ptr<Object> object = Lookup(handle);
  if (!object || object->kind != Object::kMemory) return kInvalidArgument;
  std::shared_ptr<Bytes> bytes = static_cast<Memory*>(object.get())->bytes;
  *address = bytes->data();
  *mapping_handle = Insert(std::make_shared<Mapping>(std::move(bytes)));
  return kOk;
}

uint32_t DoRandom(size_t num_bytes, void* buffer, uint32_t, const void*) {
  static std::mutex lock;
  static std::mt19937_64 engine(std::random_device{}());
  std::lock_guard guard(lock);
  auto* out = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < num_bytes; i += 8) {
    const uint64_t word = engine();
    std::memcpy(out + i, &word, std::min<size_t>(8, num_bytes - i));
  }
  return kOk;
}

const DriverTable kTable = {
    sizeof(DriverTable), DoClose,       DoSerialize,      DoDeserialize, DoCreateTransports,
    DoActivate,          DoDeactivate,  DoTransmit,       DoReportBad,   DoAllocate,
    DoInfo,              DoDuplicate,   DoMap,            DoRandom,
};

}  // namespace

const DriverTable* MemoryDriver::Get() { return &kTable; }

std::pair<uint64_t, uint64_t> MemoryDriver::CreateTransportPair(bool privileged) {
  return NewPair(privileged);
}

uint64_t MemoryDriver::CreateBlob(std::string contents, bool restricted, bool transmissible) {
  return Insert(std::make_shared<Blob>(std::move(contents), restricted, transmissible));
}

std::string MemoryDriver::GetBlob(uint64_t handle) {
  std::shared_ptr<Object> object = Lookup(handle);
  if (!object || object->kind != Object::kBlob) return {};
  return static_cast<Blob*>(object.get())->contents;
}

void MemoryDriver::SetFilter(uint64_t transport,
                             std::function<bool(const uint8_t*, size_t)> filter) {
  if (std::shared_ptr<TransportEnd> end = LookupTransport(transport)) {
    std::lock_guard guard(end->lock);
    end->filter = std::move(filter);
  }
}

void MemoryDriver::SetPaused(uint64_t transport, bool paused) {
  std::shared_ptr<TransportEnd> end = LookupTransport(transport);
  if (!end) return;
  {
    std::lock_guard guard(end->lock);
    end->paused = paused;
  }
  if (!paused) Drain(end);
}

void MemoryDriver::InjectError(uint64_t transport) {
  std::shared_ptr<TransportEnd> end = LookupTransport(transport);
  if (!end) return;
  std::shared_ptr<TransportEnd> peer;
  {
    std::lock_guard guard(end->lock);
    peer = end->peer.lock();
  }
  PostError(end);
  if (peer) PostError(peer);
}

size_t MemoryDriver::BadFrameCount() { return g_bad_frames.load(); }

void MemoryDriver::FailSharedMemory(bool fail) { g_fail_memory = fail; }
void MemoryDriver::FailSerializing(bool fail) { g_fail_serializing = fail; }
void MemoryDriver::FailNextActivation() { g_fail_activation = true; }

size_t MemoryDriver::NumLiveHandles() {
  std::lock_guard guard(g_lock);
  return Table().size();
}

bool MemoryDriver::IsLive(uint64_t handle) { return Lookup(handle) != nullptr; }

}  // namespace ipc::routing
