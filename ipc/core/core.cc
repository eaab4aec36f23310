/*
 * Implements message pipes, messages, shared buffers and wrapped platform handles on top of the
 * routing layer's function table. InitializeIpcCore creates the process's one node, and calls that
 * create pipes or boxes fail while NodeHandle is 0. A message is a heap object whose address is
 * its handle: it gathers bytes and handles, or holds a context to be serialised later, until
 * WriteMessage moves its content into a parcel; ReadMessage builds a new message from a parcel
 * that arrived. Driver objects, such as data pipe ends, pass through the API as handles of routing
 * boxes. IpcSupport separately ties the core to a task runner.
 */
#include "ipc/core/core.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/logging.h"
#include "ipc/core/core_internal.h"
#include "ipc/core/message_bytes.h"
#include "ipc/core/routing/box.h"
#include "ipc/core/routing/connector.h"
#include "ipc/core/routing/node_link.h"
#include "tracing/memory/dump_providers.h"

namespace ipc::core {

namespace {

routing::RoutingApiTable g_api{};
// 0 until InitializeIpcCore has succeeded; other functions use a non-zero value as the sign that
// the core is up.
std::atomic<uint64_t> g_node{0};
IpcCoreConfiguration g_configuration;
std::mutex g_init_lock;
// Raised and lowered only by MessageObject's constructor and destructor, so it follows the objects
// themselves and not the API calls.
std::atomic<size_t> g_live_messages{0};
std::atomic<ProcessErrorHandler> g_default_error_handler{nullptr};

// Null options pass, since they are optional. A struct_size below that of HandleOptions is
// refused; a larger one is accepted.
bool ShortOptions(const HandleOptions* options) {
  return options && options->struct_size < sizeof(HandleOptions);
}

routing::ApiObject* ApiObjectOf(IpcHandle handle) {
  return handle ? routing::ApiObject::FromHandle(handle) : nullptr;
}

// The core's memory-dump report: the live message objects.
class MessageDumpProvider final : public tracing::memory::MemoryDumpProvider {
 public:
  bool OnMemoryDump(tracing::memory::ProcessDumpRecord* dump) override {
    dump->CreateAllocatorDump(kMessagesDumpName)
        ->AddScalar(tracing::memory::kEntryObjectCount, tracing::memory::kUnitsObjects,
                    g_live_messages.load());
    return true;
  }
};

}  // namespace

const routing::RoutingApiTable& RoutingApi() {
  // Asked a dozen times per message: a function-local static costs one flag test.
  static const routing::RoutingApiTable& api = [] () -> const routing::RoutingApiTable& {
    g_api.size = sizeof(g_api);
    // A failure here ends the process, so callers can use the table without testing it.
    CHECK_EQ(routing::GetRoutingApi(&g_api), kOk) << "routing layer unavailable";
    return g_api;
  }();
  return api;
}

// The acquire load pairs with the release store in InitializeIpcCore: a thread that sees the node
// also sees the configuration written before it.
uint64_t NodeHandle() { return g_node.load(std::memory_order_acquire); }

// Each test guards the next step: the kind must be right before the cast to ObjectBox, and the
// contents type before the driver object is read. The result carries no reference, so a caller
// that closes the handle and still needs the object must take one first.
DriverObject* UnboxDriverObject(IpcHandle handle) {
  routing::ApiObject* object = ApiObjectOf(handle);
  if (!object || object->kind() != routing::ApiObject::kBox) return nullptr;
  auto* box = static_cast<routing::ObjectBox*>(object);
  if (box->contents_type() != routing::ObjectBox::kDriverObject) return nullptr;
  return DriverObject::FromHandle(box->driver_object().handle());
}

// Takes over the caller's reference. Returns 0 for a null object, before the node exists, or when
// boxing fails.
IpcHandle BoxDriverObject(Ref<DriverObject> object) {
  if (!object || NodeHandle() == 0) return 0;
  uint64_t box = 0;
  const uint64_t handle = DriverObject::ToHandle(std::move(object));
  if (RoutingApi().Box(NodeHandle(), handle, 0, nullptr, &box) != kOk) {
    // ToHandle turned the reference into a plain integer that no destructor will release, so a
    // failed Box has to drop it by hand.
    DriverObject::FromHandle(handle)->Release();
    return 0;
  }
  return box;
}

bool IsPortalHandle(IpcHandle handle) {
  routing::ApiObject* object = ApiObjectOf(handle);
  return object && object->kind() == routing::ApiObject::kPortal;
}

// ---- Start-up ----

IpcCoreConfiguration ConfigurationFromCommandLine(const base::CommandLine& command_line) {
  IpcCoreConfiguration configuration;
  // Any one of the three switches is enough to make the process a non-root; only a command line
  // with none of them yields a broker.
  if (command_line.HasSwitch(kProcessTypeSwitch) || command_line.HasSwitch(kNonBrokerSwitch) ||
      command_line.HasSwitch(kEndpointSwitch)) {
    configuration.non_root = true;
  } else {
    configuration.is_broker = true;
  }
  return configuration;
}

bool InitializeIpcCore(const IpcCoreConfiguration& configuration) {
  std::lock_guard guard(g_init_lock);
  // Tested under the lock, so of two threads starting the core at once one creates the node and
  // the other gets false.
  if (NodeHandle() != 0) return false;
  uint64_t node = 0;
  const uint32_t flags = configuration.is_broker ? routing::kCreateNodeAsBroker : 0;
  if (RoutingApi().CreateNode(CoreDriver(), flags, nullptr, &node) != kOk) return false;
  g_configuration = configuration;
  // Published after g_configuration is filled in; the other order would let a thread see the node
  // and read an unfinished configuration.
  g_node.store(node, std::memory_order_release);
  // Static because the registry is handed its address and this function returns.
  static MessageDumpProvider message_dumps;
  tracing::memory::GetMemoryDumpProviders().Register(kMessagesDumpName, &message_dumps);
  return true;
}

bool InitializeIpcCore() {
  return InitializeIpcCore(ConfigurationFromCommandLine(*base::CommandLine::ForCurrentProcess()));
}

const IpcCoreConfiguration& GetIpcCoreConfiguration() { return g_configuration; }

namespace {

class VeskIoTaskRunner final : public base::TaskRunner {
 public:
  bool PostDelayedTask(const base::SourceLocation&, base::OnceClosure task,
                       base::TimeDelta delay) override {
    // Delayed tasks are refused: a positive delay returns false and the task is dropped without
    // running.
    if (delay > base::TimeDelta()) return false;
    // A OnceClosure can only be moved; holding it through a shared pointer makes the lambda
    // copyable.
    auto shared = std::make_shared<base::OnceClosure>(std::move(task));
    IoThread::Get().PostTask([shared] { std::move(*shared).Run(); });
    return true;
  }
  bool RunsTasksInCurrentSequence() const override { return IoThread::Get().IsCurrent(); }
};

}  // namespace

std::shared_ptr<base::TaskRunner> IoThreadTaskRunner() {
  // The shared pointer is allocated and never deleted, so the runner stays usable while static
  // objects are destroyed at exit.
  static const auto* runner = new std::shared_ptr<base::TaskRunner>(
      std::make_shared<VeskIoTaskRunner>());
  return *runner;
}

IpcSupport::IpcSupport() { CreateCoreSupport(); }

IpcSupport::IpcSupport(std::unique_ptr<TaskRunnerOwner> owner) : owner_(std::move(owner)) {
  CreateCoreSupport();
}

// Picks the runner in order: the owner's, unless kIpcDedicatedIoThread is enabled, then the
// process I/O thread's. The fallback also covers an owner that returns a null runner. The
// constructor that takes an owner must have stored it before this call.
void IpcSupport::CreateCoreSupport() {
  IoThread::Get();  // started once per process, kept for its life
  started_ = true;
  std::shared_ptr<base::TaskRunner> runner;
  if (owner_ && !base::FeatureList::IsEnabled(kIpcDedicatedIoThread)) {
    runner = owner_->GetTaskRunner();
  }
  if (!runner) runner = IoThreadTaskRunner();
  core_support_ = std::make_unique<IpcCoreSupport>(std::move(runner), 1);
}

IpcSupport::~IpcSupport() {
  // The core support goes first because it may hold a runner that came from the owner.
  core_support_.reset();
  started_ = false;
  owner_.reset();
}

// Hands over both the owner and the core support, so that this object's destructor finds nothing
// left to tear down. The parts must then be kept alive by whoever receives them.
std::unique_ptr<IpcSupportParts> IpcSupport::ReleaseIpcSupportParts() {
  auto parts = std::make_unique<IpcSupportParts>();
  parts->owner = std::move(owner_);
  parts->core_support = std::move(core_support_);
  started_ = false;
  return parts;
}

// ---- Handles and message pipes ----

uint32_t CreateMessagePipe(const HandleOptions* options, IpcHandle* handle0, IpcHandle* handle1) {
  if (!handle0 || !handle1 || ShortOptions(options) || NodeHandle() == 0) {
    return kInvalidArgument;
  }
  return RoutingApi().OpenPortals(NodeHandle(), 0, nullptr, handle0, handle1);
}

uint32_t Close(IpcHandle handle) {
  if (!handle) return kInvalidArgument;
  return RoutingApi().Close(handle, 0, nullptr);
}

namespace {

void SignalsFromStatus(const routing::PortalStatus& status, HandleSignalsState* state) {
  const bool peer_closed = status.flags & routing::kPortalPeerClosed;
  const bool dead = status.flags & routing::kPortalDead;
  state->satisfiable = peer_closed ? 36u : 54u;
  if (!dead) state->satisfiable |= kSignalReadable;
  // A pipe is reported either as writable or as having its peer closed, not both.
  state->satisfied = peer_closed ? kSignalPeerClosed : kSignalWritable;
  // Parcels that arrived before the peer closed still count: with one left, the pipe is readable
  // and peer-closed at once.
  if (status.num_local_parcels > 0) state->satisfied |= kSignalReadable;
}

routing::PortalStatus EmptyStatus() {
  routing::PortalStatus status{};
  status.size = sizeof(status);
  return status;
}

}  // namespace

// A box is accepted only if it holds a data pipe end, and a failure there is folded into
// kInvalidArgument. Other handles go to the routing layer, whose error code is passed on
// unchanged.
uint32_t QueryHandleSignals(IpcHandle handle, HandleSignalsState* state) {
  if (!handle || !state) return kInvalidArgument;
  routing::ApiObject* object = ApiObjectOf(handle);
  if (object->kind() == routing::ApiObject::kBox) {
    DriverObject* driver_object = UnboxDriverObject(handle);
    if (!driver_object || driver_object->kind() != DriverObject::kDataPipeEnd) {
      return kInvalidArgument;
    }
    return static_cast<DataPipeEnd*>(driver_object)->QuerySignals(state) == kOk
               ? kOk
               : kInvalidArgument;
  }
  routing::PortalStatus status = EmptyStatus();
  const uint32_t result = RoutingApi().QueryPortalStatus(handle, 0, nullptr, &status);
  if (result != kOk) return result;
  SignalsFromStatus(status, state);
  return kOk;
}

// Once both handles are non-zero the caller gives them up: a failed merge closes both, so neither
// may be used again after kFailedPrecondition. With a zero handle nothing is closed.
uint32_t MergeMessagePipes(IpcHandle handle0, IpcHandle handle1) {
  if (!handle0 || !handle1) return kInvalidArgument;
  if (RoutingApi().MergePortals(handle0, handle1, 0, nullptr) == kOk) return kOk;
  RoutingApi().Close(handle0, 0, nullptr);
  RoutingApi().Close(handle1, 0, nullptr);
  return kFailedPrecondition;
}

// ---- Messages ----

namespace {

// The object behind a MessageHandle. It holds either a context or payload and handles;
// SetMessageContext and AppendMessageData refuse to mix them, except while the serializer is
// running. It owns what it holds, so deleting it closes the handles still listed.
struct MessageObject {
  MessageObject() { g_live_messages.fetch_add(1); }
  ~MessageObject() {
    for (IpcHandle h : handles) {
      if (h) RoutingApi().Close(h, 0, nullptr);
    }
    // SerializeMessage zeroes the context before it frees it, so a context is not destroyed a
    // second time here.
    if (context && destructor) destructor(context);
    if (source) RoutingApi().Close(source, 0, nullptr);
    g_live_messages.fetch_sub(1);
  }
  // Small payloads are kept in the message itself.
  routing::InlineBytes<kInlineMessageBytes> payload;
  std::vector<IpcHandle> handles;
  // The connection a received message came over (a routing-layer transport object), so that a
  // bad message can be refused back to it; 0 for a message made here or sent within the node.
  IpcHandle source = 0;
  uint64_t context = 0;
  MessageSerializer serializer = nullptr;
  MessageDestructor destructor = nullptr;
  // True only while the serializer runs; it lets AppendMessageData write to a message that still
  // has its context.
  bool serializing = false;
};

MessageObject* AsMessage(MessageHandle handle) {
  return reinterpret_cast<MessageObject*>(handle);
}

}  // namespace

size_t LiveMessageCount() { return g_live_messages.load(); }

// The caller owns the new message until DestroyMessage, or until a WriteMessage that takes it.
uint32_t CreateMessage(const HandleOptions* options, MessageHandle* message) {
  if (!message || ShortOptions(options)) return kInvalidArgument;
  *message = reinterpret_cast<uintptr_t>(new MessageObject());
  return kOk;
}

uint32_t DestroyMessage(MessageHandle message) {
  if (!message) return kInvalidArgument;
  delete AsMessage(message);
  return kOk;
}

uint32_t AppendMessageData(MessageHandle message, const void* bytes, uint32_t num_bytes,
                           const IpcHandle* handles, uint32_t num_handles) {
  MessageObject* m = AsMessage(message);
  if (!m || (num_bytes && !bytes) || (num_handles && !handles)) return kInvalidArgument;
  if (m->context && !m->serializing) return kFailedPrecondition;
  // Tests the whole list before anything is appended, so a refused call leaves the message as it
  // was.
  for (uint32_t i = 0; i < num_handles; ++i) {
    if (!handles[i]) return kInvalidArgument;
  }
  const auto* b = static_cast<const uint8_t*>(bytes);
  m->payload.append(b, num_bytes);
  m->handles.insert(m->handles.end(), handles, handles + num_handles);
  return kOk;
}

// Takes the caller's heap block without copying it. The payload must still be empty, though
// handles may already be attached. On an error the block stays with the caller.
uint32_t AdoptMessageBytes(MessageHandle message, std::unique_ptr<uint8_t[]>* bytes, uint32_t num_bytes,
                           uint32_t capacity) {
  MessageObject* m = AsMessage(message);
  if (!m || !bytes || !*bytes || num_bytes > capacity) return kInvalidArgument;
  if (m->context || !m->payload.empty()) return kFailedPrecondition;
  m->payload.AdoptHeap(std::move(*bytes), num_bytes, capacity);
  return kOk;
}

// The reverse of AdoptMessageBytes: it gives the heap block away and leaves the handles in the
// message. When ReleaseHeap yields no block the call fails, and the caller has to read the bytes
// through GetMessageData.
uint32_t TakeMessageBytes(MessageHandle message, std::unique_ptr<uint8_t[]>* bytes, uint32_t* num_bytes,
                          uint32_t* capacity) {
  MessageObject* m = AsMessage(message);
  if (!m || !bytes || !num_bytes || !capacity) return kInvalidArgument;
  if (m->context) return kFailedPrecondition;
  size_t size = 0, room = 0;
  std::unique_ptr<uint8_t[]> taken = m->payload.ReleaseHeap(&size, &room);
  if (!taken) return kFailedPrecondition;
  *bytes = std::move(taken);
  *num_bytes = static_cast<uint32_t>(size);
  *capacity = static_cast<uint32_t>(std::min<size_t>(room, UINT32_MAX));
  return kOk;
}

// The bytes stay owned by the message, so the pointer is valid only while the message and its
// payload are unchanged. Handles are moved out: after a success the caller owns them and a second
// call reports none.
uint32_t GetMessageData(MessageHandle message, const void** bytes, uint32_t* num_bytes,
                        IpcHandle* handles, uint32_t* num_handles) {
  MessageObject* m = AsMessage(message);
  if (!m || !bytes || !num_bytes) return kInvalidArgument;
  if (m->context) return kFailedPrecondition;
  const uint32_t room = num_handles ? *num_handles : 0;
  if (num_handles) *num_handles = static_cast<uint32_t>(m->handles.size());
  // Too little room for the handles still delivers the bytes and the needed count, and moves no
  // handle. With 3 handles and room for 2, num_handles becomes 3 and the caller can retry with a
  // larger array.
  if (room < m->handles.size()) {
    *bytes = m->payload.data();
    *num_bytes = static_cast<uint32_t>(m->payload.size());
    return kResourceExhausted;
  }
  *bytes = m->payload.data();
  *num_bytes = static_cast<uint32_t>(m->payload.size());
  std::copy(m->handles.begin(), m->handles.end(), handles);
  m->handles.clear();
  return kOk;
}

// A context can be attached only to a message with no bytes or handles. Passing 0 detaches the
// current context without running its destructor, which returns it to the caller.
uint32_t SetMessageContext(MessageHandle message, uint64_t context, MessageSerializer serializer,
                           MessageDestructor destructor, const HandleOptions* options) {
  MessageObject* m = AsMessage(message);
  if (!m || ShortOptions(options)) return kInvalidArgument;
  if (context && m->context) return kAlreadyExists;
  if (!m->payload.empty() || !m->handles.empty()) return kFailedPrecondition;
  m->context = context;
  m->serializer = context ? serializer : nullptr;
  m->destructor = context ? destructor : nullptr;
  return kOk;
}

uint32_t GetMessageContext(MessageHandle message, uint64_t* context) {
  MessageObject* m = AsMessage(message);
  if (!m || !context) return kInvalidArgument;
  *context = m->context;
  return kOk;
}

// Turns a context into bytes and handles through the serializer. Without a context or a serializer
// it fails and leaves the message unchanged.
uint32_t SerializeMessage(MessageHandle message) {
  MessageObject* m = AsMessage(message);
  if (!m) return kInvalidArgument;
  if (!m->context) return kFailedPrecondition;
  if (!m->serializer) return kFailedPrecondition;
  const uint64_t context = m->context;
  m->serializing = true;
  // The callback gets this same message and fills it through AppendMessageData, which is why the
  // flag is set around the call.
  m->serializer(message, context);
  m->serializing = false;
  // The serialised bytes replace the context; the context is freed.
  m->context = 0;
  // Uses the saved context, as the message's own field is already 0; the destructor pointer is
  // cleared only after this call.
  if (m->destructor) m->destructor(context);
  m->serializer = nullptr;
  m->destructor = nullptr;
  return kOk;
}

// The message limits equal the parcel limits, so a message within them is not too large for the
// routing layer, and the largest payload is still smaller than a frame.
static_assert(kMaxMessageBytes == routing::kMaxParcelDataBytes && kMaxMessageBytes < kMaxFrameBytes);
static_assert(kMaxMessageHandles == routing::kMaxParcelObjects);

// On kOk and kFailedPrecondition from the put, the message is gone. On kInvalidArgument,
// kOutOfRange or a failed serialisation, the caller still owns it, though a context that was
// serialised before the refusal stays in its byte form.
uint32_t WriteMessage(IpcHandle pipe, MessageHandle message, const HandleOptions* options) {
  MessageObject* m = AsMessage(message);
  if (!m || !IsPortalHandle(pipe) || ShortOptions(options)) return kInvalidArgument;
  // A context travels in serialised form: a message cannot tell whether its pipe's far end is
  // in this process.
  if (m->context) {
    const uint32_t result = SerializeMessage(message);
    if (result != kOk) return result;
  }
  for (IpcHandle h : m->handles) {
    // A pipe cannot be sent through itself.
    if (h == pipe) return kInvalidArgument;
  }
  // A data pipe end travels with its control portal right behind it.
  std::vector<uint64_t> objects;
  std::vector<std::pair<DataPipeEnd*, uint64_t>> taken;
  for (IpcHandle h : m->handles) {
    objects.push_back(h);
    DriverObject* object = UnboxDriverObject(h);
    if (object && object->kind() == DriverObject::kDataPipeEnd) {
      auto* end = static_cast<DataPipeEnd*>(object);
      // Taking the portal detaches it from its data pipe end, so `taken` remembers each pair in
      // case the write is refused. Handles {A, data pipe D, B} become objects {A, D, D's portal,
      // B}.
      if (uint64_t portal = end->TakeControlPortal()) {
        objects.push_back(portal);
        taken.emplace_back(end, portal);
      }
    }
  }
  // The bytes move into the parcel; a refused one leaves them here.
  const uint32_t result = routing::RoutingPutBytes(pipe, &m->payload, objects.data(), objects.size());
  if (result == kInvalidArgument || result == kOutOfRange) {
    // Not taken: the caller keeps the message, its handles and its data pipes' portals.
    for (auto& [end, portal] : taken) end->AdoptControlPortal(portal);
    return result;
  }
  // Cleared before the delete, because the destructor would otherwise close handles that now
  // belong to the routing layer.
  m->handles.clear();  // consumed by the routing layer
  delete m;
  return result == kOk ? kOk : kFailedPrecondition;
}

// An empty pipe gives kShouldWait, and other failures become kFailedPrecondition. The message is
// allocated only after a parcel has been fetched, so polling an empty pipe costs no allocation.
uint32_t ReadMessage(IpcHandle pipe, const HandleOptions* options, MessageHandle* message) {
  if (!IsPortalHandle(pipe) || !message || ShortOptions(options)) return kInvalidArgument;
  // The parcel's bytes move into the message; small object lists, and the common answer that
  // nothing is there, need no allocation here.
  uint64_t inline_objects[8];
  std::vector<uint64_t> large_objects;
  uint64_t* objects = inline_objects;
  size_t num_objects = std::size(inline_objects);
  routing::Parcel::Bytes bytes;
  size_t num_bytes = 0;
  uint32_t result;
  uint64_t source = 0;
  const routing::GetOptions get_options{sizeof(routing::GetOptions), 0, &source};
  for (;;) {
    const size_t object_room = num_objects;
    result = routing::RoutingGetBytes(pipe, &get_options, SIZE_MAX, &bytes, &num_bytes, objects, &num_objects);
    if (result != kResourceExhausted) break;
    // For 12 objects the first pass offers 8 slots and learns the count; the vector grows to 12
    // and the next pass fetches the parcel.
    if (num_objects > object_room) {
      large_objects.resize(num_objects);
      objects = large_objects.data();
    }
    // The call overwrote num_objects with its own count. Taking the larger value offers the full
    // array again: 3 reported against a room of 8 becomes 8, not 3.
    num_objects = std::max(num_objects, object_room);
  }
  if (result == kShouldWait) return kShouldWait;
  if (result != kOk) return kFailedPrecondition;
  auto m = std::make_unique<MessageObject>();
  m->source = source;
  m->payload = std::move(bytes);
  for (size_t i = 0; i < num_objects; ++i) {
    const uint64_t h = objects[i];
    if (!h) continue;
    DriverObject* object = UnboxDriverObject(h);
    // Undoes the pairing made by WriteMessage: a portal right behind a data pipe end is given back
    // to that end. If the end already has a portal or does not accept this one, the portal stays
    // an ordinary handle of the message.
    if (object && object->kind() == DriverObject::kDataPipeEnd && i + 1 < num_objects &&
        IsPortalHandle(objects[i + 1])) {
      auto* end = static_cast<DataPipeEnd*>(object);
      if (!end->has_control_portal() && end->AdoptControlPortal(objects[i + 1])) {
        // Zeroed so that the next turn of the loop skips it; the data pipe end owns the portal now
        // and it must not be listed as well.
        objects[i + 1] = 0;
      }
    }
    m->handles.push_back(h);
  }
  *message = reinterpret_cast<uintptr_t>(m.release());
  return kOk;
}

// ---- Shared buffers and platform handles ----

uint32_t CreateSharedBuffer(uint64_t num_bytes, const HandleOptions*, IpcHandle* handle) {
  if (!handle || NodeHandle() == 0) return kInvalidArgument;
  SharedMemoryRegion region = SharedMemoryRegion::Create(num_bytes);
  // Reached when the region could not be created for this size; a failed boxing below gives the
  // same code.
  if (!region.is_valid()) return kResourceExhausted;
  *handle = BoxDriverObject(Ref<DriverObject>::Adopt(new SharedBuffer(std::move(region))));
  return *handle ? kOk : kResourceExhausted;
}

uint32_t WrapPlatformHandle(const PlatformHandleRecord* record, const HandleOptions*,
                            IpcHandle* handle) {
  // The bound on the value keeps the cast to int below from producing a negative descriptor.
  if (!record || !handle || record->struct_size < sizeof(PlatformHandleRecord) ||
      record->type != kPlatformHandleFd || record->value > 0x7fffffff || NodeHandle() == 0) {
    return kInvalidArgument;
  }
  *handle = BoxDriverObject(Ref<DriverObject>::Adopt(
      new WrappedPlatformHandle(ScopedFd(static_cast<int>(record->value)))));
  return kOk;
}

uint32_t UnwrapPlatformHandle(IpcHandle handle, const HandleOptions*,
                              PlatformHandleRecord* record) {
  if (!handle || !record || record->struct_size < sizeof(PlatformHandleRecord)) {
    return kInvalidArgument;
  }
  DriverObject* object = UnboxDriverObject(handle);
  if (!object || object->kind() != DriverObject::kWrappedPlatformHandle) return kInvalidArgument;
  // Closing the handle drops the box and its hold on the object, so this reference keeps the
  // object alive until the descriptor has been taken out.
  Ref<DriverObject> keep(object);
  RoutingApi().Close(handle, 0, nullptr);
  ScopedFd fd = static_cast<WrappedPlatformHandle*>(object)->TakeFd();
  record->type = fd.is_valid() ? kPlatformHandleFd : 0;
  record->value = static_cast<uint64_t>(fd.release());
  return kOk;
}

// Replaces the handler for the whole process; null removes it, and ReportBadMessage then writes to
// the log.
uint32_t SetDefaultProcessErrorHandler(ProcessErrorHandler handler, const HandleOptions*) {
  g_default_error_handler.store(handler);
  return kOk;
}

// Tries the connection the message came over first, then the default handler, then the log, and
// stops at the first that applies. The message is not destroyed and stays with the caller.
uint32_t ReportBadMessage(MessageHandle message, const char* text, size_t length,
                          const HandleOptions* options) {
  if (!message || (length && !text) || ShortOptions(options)) return kInvalidArgument;
  const std::string copy(text ? text : "", length);
  MessageObject* m = AsMessage(message);
  if (m->source) {
    // Refused back to the connection it came over: that connection's error handler learns why.
    const std::string report = kBadMessagePrefix + copy;
    // A failed Reject is not returned as an error: control falls through to the process-wide
    // handler, so the report is not lost.
    if (RoutingApi().Reject(m->source, report.data(), report.size(), 0, nullptr) == kOk) {
      return kOk;
    }
  }
  if (ProcessErrorHandler handler = g_default_error_handler.load()) {
    // The handler gets the bare text, while the connection report and the log line carry the
    // prefix.
    handler(0, copy.data(), copy.size());
  } else {
    LOG(ERROR) << kBadMessagePrefix << copy;
  }
  return kOk;
}

}  // namespace ipc::core
