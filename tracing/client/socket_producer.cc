/*
 * Connects a producer in another process to the tracing hub over one socket. The child makes a
 * shared memory region and sends its descriptor with a hello; trace data then stays in the region,
 * and messages only name chunks and carry patches. A message to the hub is one kind byte followed
 * by protobuf fields, written by the child's link and read back by the parser here. On the hub's
 * thread an object that owns itself turns those messages into calls on a hub link and the hub's
 * notices into messages. Either end gives up the connection at the first message it cannot read.
 */
#include "tracing/client/socket_producer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <variant>

#include "base/files/descriptor_passing.h"
#include "base/logging.h"
#include "tracing/client/in_process_backend.h"
#include "tracing/client/protocol/hub_messages.h"
#include "tracing/client/trace_event.h"
#include "tracing/core/shared_memory_region.h"
#include "tracing/core/trace_buffer_manager.h"
#include "tracing/hub/peer_credentials.h"
#include "tracing/hub/producer_link.h"
#include "tracing/hub/tracing_hub.h"
#include "tracing/proto/field_decoder.h"
#include "tracing/proto/heap_buffered.h"

namespace tracing {
namespace {

// Larger than any message either side sends: a commit names chunks, it does not carry them.
constexpr size_t kMaxMessageSize = 256 * 1024;

using Fields = proto::HeapBufferedMessage;

// `fd` is -1 when no descriptor goes along. With `wait` false a full socket makes the send fail at
// once instead of blocking the thread.
bool SendBytes(int socket, const std::vector<uint8_t>& bytes, int fd, bool wait) {
  return base::SendWithDescriptor(socket, bytes.data(), bytes.size(), fd, wait ? 0 : MSG_DONTWAIT) >= 0;
}

// The kind goes in front of the serialised fields; null `fields` gives a message of that one byte.
// An instance id of 5 sent as field 1 makes three bytes: the kind, 08 and 05.
bool SendMessage(int socket, uint8_t kind, Fields* fields, int fd = -1, bool wait = true) {
  std::vector<uint8_t> bytes = fields ? fields->SerializeAsArray() : std::vector<uint8_t>();
  bytes.insert(bytes.begin(), kind);
  return SendBytes(socket, bytes, fd, wait);
}

// One message into `bytes`; its descriptor, if one came, into `fd`. 1 a message, 0 none waiting,
// -1 the socket closed or failed.
int ReceiveMessage(int socket, std::vector<uint8_t>* bytes, ScopedFileDescriptor* fd) {
  // The buffer is opened to full size for the receive and cut to the real length at the end. Each
  // receive is taken as one whole message, so the socket must keep message borders.
  bytes->resize(kMaxMessageSize);
  const base::ReceivedMessage got = base::ReceiveWithDescriptor(socket, bytes->data(), bytes->size(), MSG_DONTWAIT);
  if (got.size < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  // The descriptor gets its owner before the checks below, so a message that is then refused does
  // not leave it open.
  if (got.fd >= 0) *fd = ScopedFileDescriptor(got.fd);
  // A message has at least its kind byte, so size 0 can only mean that the other end closed. A
  // message cut short is treated as a failure too, since its rest cannot be read later.
  if (got.size == 0 || got.truncated || got.descriptors_truncated) return -1;
  bytes->resize(static_cast<size_t>(got.size));
  return 1;
}

bool IsBytes(const proto::ProtoFieldView& field) { return field.type() == proto::WireType::kLengthDelimited; }
// A text or bytes field's bytes; nothing for a field of another wire type.
std::string Bytes(const proto::ProtoFieldView& field) { return IsBytes(field) ? field.as_std_string() : std::string(); }

// False when the fields do not decode to their end.
template <typename F>
bool ForEachField(const uint8_t* data, size_t size, F each) {
  proto::ProtoDecoder decoder(data, size);
  // Reading stops with an empty field both at the end and at bytes that do not decode; only the
  // bytes left over tell the two apart.
  for (proto::ProtoFieldView field = proto::ReadNextProtoField(decoder); field; field = proto::ReadNextProtoField(decoder))
    each(field);
  return decoder.bytes_left() == 0;
}

}  // namespace

// Pairs with ParseSourceConfig: a field's number and type must stay the same in both. The config
// travels as an opaque string inside the set-up and start messages.
std::string SerializeSourceConfig(const SourceConfig& config) {
  Fields fields;
  fields->AppendStringField(1, config.name);
  fields->AppendVarIntField(2, config.target_buffer);
  fields->AppendVarIntField(3, config.stop_timeout_ms);
  fields->AppendVarIntField(4, config.session_initiator);
  fields->AppendStringField(5, config.payload);
  fields->AppendVarIntField(6, config.duration_ms);
  fields->AppendVarIntField(7, config.prefer_suspend_clock);
  fields->AppendVarIntField(8, config.extra_guardrails);
  fields->AppendVarIntField(9, config.session_id);
  fields->AppendStringField(10, config.interceptor_name);
  return fields.SerializeAsString();
}

std::optional<SourceConfig> ParseSourceConfig(const uint8_t* data, size_t size) {
  SourceConfig config;
  proto::ProtoDecoder decoder(data, size);
  for (proto::ProtoFieldView f = proto::ReadNextProtoField(decoder); f; f = proto::ReadNextProtoField(decoder)) {
    // Fields may come in any order, an absent one keeps the default of SourceConfig, and a
    // repeated one takes its last value. Unknown numbers are skipped, so a field added by one side
    // does not break the other.
    switch (f.id()) {
      case 1: config.name = Bytes(f); break;
      case 2: config.target_buffer = f.as_uint32(); break;
      case 3: config.stop_timeout_ms = f.as_uint32(); break;
      case 4: config.session_initiator = f.as_uint32(); break;
      case 5: config.payload = Bytes(f); break;
      case 6: config.duration_ms = f.as_uint32(); break;
      case 7: config.prefer_suspend_clock = f.as_bool(); break;
      case 8: config.extra_guardrails = f.as_bool(); break;
      case 9: config.session_id = f.as_uint64(); break;
      case 10: config.interceptor_name = Bytes(f); break;
      default: break;
    }
  }
  // Bytes left over mean the input broke off or was malformed; the half-filled config is then
  // dropped as a whole.
  if (decoder.bytes_left() != 0) return std::nullopt;
  return config;
}

// Turns a child's bytes into a message, or nothing when they are empty, of an unknown kind or
// badly encoded. Only the members that belong to the kind are filled in. Whether page, chunk and
// buffer numbers exist is not checked here.
std::optional<ProducerMessage> ParseProducerMessage(const uint8_t* data, size_t size) {
  if (size == 0) return std::nullopt;
  ProducerMessage message;
  message.kind = data[0];
  bool fits = true;
  const auto read = [&](const uint8_t* bytes, size_t length, const auto& each) {
    // The order of the operands matters. ForEachField runs first, and nested reads inside it may
    // clear `fits`; the value is looked at only afterwards, so a broken inner message also fails
    // the outer one.
    fits = ForEachField(bytes, length, each) && fits;
  };
  // Held in 64 bits so that the range check below sees the number as it was sent.
  uint64_t writer = 0;
  switch (message.kind) {
    case kProducerHello:
      read(data + 1, size - 1, [&](const proto::ProtoFieldView& f) {
        if (f.id() == 1) message.name = Bytes(f);
        if (f.id() == 2) message.page_size = f.as_uint64();
        if (f.id() == 3) message.region_size = f.as_uint64();
      });
      break;
    case kProducerRegisterSource:
      read(data + 1, size - 1, [&](const proto::ProtoFieldView& f) {
        if (f.id() == 1) message.descriptor.name = Bytes(f);
        if (f.id() == 2) message.descriptor.id = f.as_uint64();
        if (f.id() == 3) message.descriptor.will_notify_on_stop = f.as_bool();
        if (f.id() == 4) message.descriptor.will_notify_on_start = f.as_bool();
        if (f.id() == 5) message.descriptor.handles_incremental_clear = f.as_bool();
      });
      break;
    case kProducerRegisterWriter:
    case kProducerUnregisterWriter:
      read(data + 1, size - 1, [&](const proto::ProtoFieldView& f) {
        if (f.id() == 1) writer = f.as_uint64();
        if (f.id() == 2) message.target_buffer = f.as_uint32();
      });
      // Checked before narrowing: 65537 would otherwise become writer 1. Zero is refused as well,
      // which covers a message without the field.
      if (writer == 0 || writer > 0xffff) return std::nullopt;
      message.writer_id = static_cast<uint16_t>(writer);
      break;
    case kProducerCommit:
      read(data + 1, size - 1, [&](const proto::ProtoFieldView& f) {
        if (f.id() == 1 && f.type() == proto::WireType::kLengthDelimited) {
          // The reference stays good while the nested fields are read, because nothing is added to
          // `chunks_to_move` until the next outer field.
          CommitRequest::ChunkToMove& chunk = message.commit.chunks_to_move.emplace_back();
          read(f.data(), f.size, [&](const proto::ProtoFieldView& g) {
            if (g.id() == 1) chunk.page = g.as_uint32();
            if (g.id() == 2) chunk.chunk = g.as_uint32();
            if (g.id() == 3) chunk.target_buffer = g.as_uint32();
          });
        } else if (f.id() == 2 && f.type() == proto::WireType::kLengthDelimited) {
          CommitRequest::ChunkToPatch& chunk = message.commit.chunks_to_patch.emplace_back();
          read(f.data(), f.size, [&](const proto::ProtoFieldView& g) {
            if (g.id() == 1) chunk.target_buffer = g.as_uint32();
            if (g.id() == 2) chunk.writer_id = static_cast<uint16_t>(g.as_uint32());
            if (g.id() == 3) chunk.chunk_id = g.as_uint32();
            if (g.id() == 5) chunk.has_more_patches = g.as_bool();
            // Patches repeat, one nested message each, and keep the order in which they were sent.
            if (g.id() == 4 && g.type() == proto::WireType::kLengthDelimited) {
              CommitRequest::Patch& patch = chunk.patches.emplace_back();
              read(g.data(), g.size, [&](const proto::ProtoFieldView& h) {
                if (h.id() == 1) patch.offset = h.as_uint32();
                if (h.id() == 2) patch.data = Bytes(h);
              });
            }
          });
        } else if (f.id() == 3) {
          message.commit.flush_request_id = f.as_uint64();
        }
      });
      break;
    case kProducerInstanceStarted:
    case kProducerInstanceStopped:
      read(data + 1, size - 1, [&](const proto::ProtoFieldView& f) {
        if (f.id() == 1) message.instance_id = f.as_uint64();
      });
      break;
    case kProducerTriggers:
      read(data + 1, size - 1, [&](const proto::ProtoFieldView& f) {
        if (f.id() == 1) message.triggers.push_back(Bytes(f));
      });
      break;
    default:
      // An unknown kind is an error, unlike an unknown field: the receiver drops the connection.
      return std::nullopt;
  }
  // The result is given only when every level decoded to its end, so the hub does not act on part
  // of a commit.
  if (!fits) return std::nullopt;
  return message;
}

namespace {

// The child's link: requests go out as messages on the muxer's runner, the hub's requests come in
// on it through the socket's watch. The chunks are written in the region this link made.
class SocketProducerLink : public ProducerLink {
 public:
  SocketProducerLink(int socket, const ProducerConnectArgs& args, std::unique_ptr<SharedMemoryRegion> region,
                     uint64_t page_size)
      : socket_(socket), producer_(args.producer), runner_(args.task_runner), region_(std::move(region)) {
    // The manager works directly in the region's memory and gets this link to send its commits
    // through.
    manager_ = std::make_unique<TraceSharedBufferManager>(GetSharedMemoryStart(*region_),
                                                          GetSharedMemorySize(*region_), kSharedMemoryNormal,
                                                          page_size, this, runner_);
    Fields hello;
    hello->AppendStringField(1, args.producer_name);
    hello->AppendVarIntField(2, page_size);
    hello->AppendVarIntField(3, region_->size());
    // The hello must be the first message, as the hub's end refuses any other before it. The
    // region's descriptor travels with it, and the sizes sent are those the region was really made
    // with.
    if (!SendMessage(socket_, kProducerHello, &hello, region_->fd()))
      LOG(ERROR) << "cannot reach the tracing hub: " << std::strerror(errno);
    // The watch calls back into this object, so it is removed before the object goes: by Close, or
    // else by the destructor.
    runner_->AddHandleWatch(socket_, [this] { OnReadable(); });
  }
  ~SocketProducerLink() override {
    // Close may already have removed the watch; `watching_` keeps it from being removed twice.
    if (watching_) runner_->RemoveHandleWatch(socket_);
    manager_.reset();  // before the region it writes into
  }

  void RegisterWriter(uint16_t writer_id, uint32_t target_buffer) override {
    Fields fields;
    fields->AppendVarIntField(1, writer_id);
    fields->AppendVarIntField(2, target_buffer);
    Send(kProducerRegisterWriter, &fields);
  }
  void UnregisterWriter(uint16_t writer_id) override {
    Fields fields;
    fields->AppendVarIntField(1, writer_id);
    Send(kProducerUnregisterWriter, &fields);
  }
  // Packs the request into field 1 per chunk to move, field 2 per chunk to patch and field 3 for
  // the flush id, the numbers ParseProducerMessage reads. The chunk's contents stay in the shared
  // region.
  void CommitChunks(const CommitRequest& request, Callable callback) override {
    Fields fields;
    for (const CommitRequest::ChunkToMove& chunk : request.chunks_to_move) {
      proto::ProtoMessageWriter* entry = fields->BeginNestedMessage(1);
      entry->AppendVarIntField(1, chunk.page);
      entry->AppendVarIntField(2, chunk.chunk);
      entry->AppendVarIntField(3, chunk.target_buffer);
    }
    for (const CommitRequest::ChunkToPatch& chunk : request.chunks_to_patch) {
      proto::ProtoMessageWriter* entry = fields->BeginNestedMessage(2);
      entry->AppendVarIntField(1, chunk.target_buffer);
      entry->AppendVarIntField(2, chunk.writer_id);
      entry->AppendVarIntField(3, chunk.chunk_id);
      // Number 5 is written ahead of the repeated field 4; the reader goes by number, so the order
      // makes no difference.
      entry->AppendVarIntField(5, chunk.has_more_patches);
      for (const CommitRequest::Patch& patch : chunk.patches) {
        proto::ProtoMessageWriter* out = entry->BeginNestedMessage(4);
        out->AppendVarIntField(1, patch.offset);
        out->AppendStringField(2, patch.data);
      }
    }
    fields->AppendVarIntField(3, request.flush_request_id);
    Send(kProducerCommit, &fields);
    // The socket keeps the order: what the hub reads next is this request.
    if (callback) callback();
  }
  SharedMemoryRegion* GetRegion() override { return region_.get(); }
  TraceSharedBufferManager* GetSameProcessManager() override { return manager_.get(); }
  // The hub takes the region with the first message or takes nothing: its sizes are the hub's own.
  bool IsMemoryFromProducer() override { return true; }
  void ReportInstanceStopped(uint64_t instance_id) override { SendId(kProducerInstanceStopped, instance_id); }
  void ReportInstanceStarted(uint64_t instance_id) override { SendId(kProducerInstanceStarted, instance_id); }
  void ReportTriggers(const std::vector<std::string>& triggers) override {
    Fields fields;
    for (const std::string& name : triggers) fields->AppendStringField(1, name);
    Send(kProducerTriggers, &fields);
  }
  void RegisterSource(const SourceDescriptor& descriptor) override {
    Fields fields;
    fields->AppendStringField(1, descriptor.name);
    fields->AppendVarIntField(2, descriptor.id);
    fields->AppendVarIntField(3, descriptor.will_notify_on_stop);
    fields->AppendVarIntField(4, descriptor.will_notify_on_start);
    fields->AppendVarIntField(5, descriptor.handles_incremental_clear);
    Send(kProducerRegisterSource, &fields);
  }
  // Stays in this process: the callback goes to the link's own runner and does not pass the hub.
  void PostCallback(Callable callback) override { runner_->PostTask(std::move(callback)); }

 private:
  void Send(uint8_t kind, Fields* fields) {
    // This send waits when the socket is full, so the child slows down rather than losing a
    // request. A failure closes the link, and later requests are dropped silently.
    if (!closed_ && !SendMessage(socket_, kind, fields)) Close();
  }
  void SendId(uint8_t kind, uint64_t id) {
    Fields fields;
    fields->AppendVarIntField(1, id);
    Send(kind, &fields);
  }

  void OnReadable() {
    std::vector<uint8_t> bytes;
    // Reads until nothing is waiting, so one wake-up handles all queued messages. The loop goes on
    // using this link after each notice, so the producer must not destroy the link from inside
    // one.
    for (;;) {
      // No message from the hub is expected to bring a descriptor; one that came anyway is closed
      // at the end of the round.
      ScopedFileDescriptor unused;
      const int got = ReceiveMessage(socket_, &bytes, &unused);
      if (got == 0) return;
      if (got < 0 || !Dispatch(bytes)) return Close();
    }
  }

  // Calls the producer directly, as the watch already runs on its runner. Returns false for bytes
  // that are no message or hold a config that does not parse, and the caller then closes the link.
  bool Dispatch(const std::vector<uint8_t>& bytes) {
    namespace m = hub_messages;
    std::optional<m::Message> message = m::Read(bytes.data(), bytes.size());
    if (!message) {
      LOG(ERROR) << "the tracing hub sent a message that is not one (kind "
                 << (bytes.empty() ? -1 : static_cast<int>(bytes[0])) << ")";
      return false;
    }
    const auto config_of = [](const std::string& bytes) {
      return ParseSourceConfig(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    };
    if (std::get_if<m::Connected>(&*message)) {
      producer_->Connected();
    } else if (const auto* set_up = std::get_if<m::SetUpInstance>(&*message)) {
      std::optional<SourceConfig> config = config_of(set_up->config);
      // The producer is not told of an instance whose config cannot be read; the whole link ends
      // instead.
      if (!config) return false;
      producer_->SetUpInstance(set_up->instance_id, *config);
    } else if (const auto* start = std::get_if<m::StartInstance>(&*message)) {
      std::optional<SourceConfig> config = config_of(start->config);
      if (!config) return false;
      producer_->StartInstance(start->instance_id, *config);
    } else if (const auto* stop = std::get_if<m::StopInstance>(&*message)) {
      producer_->StopInstance(stop->instance_id);
    } else if (const auto* flush = std::get_if<m::Flush>(&*message)) {
      // The pointers lead into the decoded message and are good only during the call.
      producer_->FlushInstances(flush->flush_id, flush->instance_ids.data(), flush->instance_ids.size(), flush->flags);
    } else if (const auto* reset = std::get_if<m::ResetIncrementalState>(&*message)) {
      producer_->ResetIncrementalState(reset->instance_ids.data(), reset->instance_ids.size());
    } else if (const auto* done = std::get_if<m::SetUpsDone>(&*message)) {
      producer_->SetUpsDone(done->source_name);
    }
    return true;
  }

  void Close() {
    if (closed_) return;
    // Set before the producer is told, so that requests it makes from inside Disconnected are
    // dropped and do not lead back here.
    closed_ = true;
    if (watching_) {
      watching_ = false;
      runner_->RemoveHandleWatch(socket_);
    }
    // Told at most once. The socket itself stays open, as it belongs to SocketProducerBackend.
    producer_->Disconnected();
  }

  int socket_;
  ProducerConnection* producer_;
  TraceTaskRunner* runner_;
  // Declared before the manager that writes into it, so it is also the later of the two to be
  // destroyed.
  std::unique_ptr<SharedMemoryRegion> region_;
  std::unique_ptr<TraceSharedBufferManager> manager_;
  // True from the start because the constructor adds the watch.
  bool watching_ = true;
  bool closed_ = false;
};

// The hub's end of one child's socket, on the hub's thread: the child's messages become the hub
// link's requests, the hub's notices become messages. It goes when the socket closes.
class RemoteProducer : public ProducerCallbacks {
 public:
  RemoteProducer(TracingHub* hub, TraceTaskRunner* runner, int socket, int32_t pid)
      : hub_(hub), runner_(runner), socket_(socket), pid_(pid) {}
  // The link is dropped while the socket is still open, so a notice the hub sends in the meantime
  // still meets this child's descriptor and not a reused number.
  ~RemoteProducer() override {
    link_.reset();  // the hub takes what the child's chunks still hold
    ::close(socket_);
  }

  // Kept apart from the constructor: once the watch is set, End may delete the object, so it must
  // have been made with new.
  void Start() { runner_->AddHandleWatch(socket_, [this] { OnReadable(); }); }

  void Connected() override { Send(hub_messages::Write(hub_messages::Connected{})); }
  void SetUpInstance(uint64_t instance_id, const SourceConfig& config) override {
    // The config is packed into a string of its own, which the child unpacks with
    // ParseSourceConfig.
    Send(hub_messages::Write(hub_messages::SetUpInstance{instance_id, SerializeSourceConfig(config)}));
  }
  void StartInstance(uint64_t instance_id, const SourceConfig& config) override {
    Send(hub_messages::Write(hub_messages::StartInstance{instance_id, SerializeSourceConfig(config)}));
  }
  void StopInstance(uint64_t instance_id) override { Send(hub_messages::Write(hub_messages::StopInstance{instance_id})); }
  void FlushInstances(uint64_t flush_id, const uint64_t* instance_ids, size_t count, uint64_t flags) override {
    Send(hub_messages::Write(
        hub_messages::Flush{flush_id, std::vector<uint64_t>(instance_ids, instance_ids + count), flags}));
  }
  void ResetIncrementalState(const uint64_t* instance_ids, size_t count) override {
    Send(hub_messages::Write(
        hub_messages::ResetIncrementalState{std::vector<uint64_t>(instance_ids, instance_ids + count)}));
  }
  void SetUpsDone(const std::string& source_name) override {
    Send(hub_messages::Write(hub_messages::SetUpsDone{source_name}));
  }

 private:
  // The hub never waits for a child: a child that reads nothing loses what did not fit.
  void Send(const std::vector<uint8_t>& bytes) {
    // EPIPE and ECONNRESET are not logged: they only say the child has gone, which the reading
    // side notices and cleans up after.
    if (!SendBytes(socket_, bytes, -1, /*wait=*/false) && errno != EPIPE && errno != ECONNRESET)
      LOG(ERROR) << "cannot reach the trace producer of process " << pid_ << ": " << std::strerror(errno);
  }

  void OnReadable() {
    std::vector<uint8_t> bytes;
    for (;;) {
      // A new owner each round, so a descriptor belongs to the message it came with and is closed
      // unless Hello takes it.
      ScopedFileDescriptor fd;
      const int got = ReceiveMessage(socket_, &bytes, &fd);
      if (got == 0) return;
      // Returning right after End matters, since the object is then due for deletion and must not
      // read on.
      if (got < 0 || !Dispatch(bytes, std::move(fd))) return End();
    }
  }

  // With the watch removed no further read can start, so the deletion is posted once. Until that
  // task runs the object is whole and can still take notices from the hub.
  void End() {
    runner_->RemoveHandleWatch(socket_);
    // Not from inside the watch's own task.
    runner_->PostTask([this] { delete this; });
  }

  bool Dispatch(const std::vector<uint8_t>& bytes, ScopedFileDescriptor fd) {
    std::optional<ProducerMessage> message = ParseProducerMessage(bytes.data(), bytes.size());
    if (!message) {
      LOG(ERROR) << "the trace producer of process " << pid_ << " sent a message that is not one";
      return false;
    }
    // The hello is handled before the check of `link_`, because it is what creates the link. Every
    // other kind needs the link to exist already.
    if (message->kind == kProducerHello) return Hello(*message, std::move(fd));
    if (!link_) {
      LOG(ERROR) << "the trace producer of process " << pid_ << " spoke before it said who it is";
      return false;
    }
    switch (message->kind) {
      case kProducerRegisterSource: link_->RegisterSource(message->descriptor); break;
      case kProducerRegisterWriter: link_->RegisterWriter(message->writer_id, message->target_buffer); break;
      case kProducerUnregisterWriter: link_->UnregisterWriter(message->writer_id); break;
      // The callback is empty because the child ran its own as soon as it had sent the commit.
      case kProducerCommit: link_->CommitChunks(message->commit, Callable()); break;
      case kProducerInstanceStarted: link_->ReportInstanceStarted(message->instance_id); break;
      case kProducerInstanceStopped: link_->ReportInstanceStopped(message->instance_id); break;
      case kProducerTriggers: link_->ReportTriggers(message->triggers); break;
      default: break;
    }
    return true;
  }

  bool Hello(const ProducerMessage& message, ScopedFileDescriptor fd) {
    const uint64_t page = message.page_size, region_size = message.region_size;
    const SharedMemorySize sizes = SharedMemorySizes(page, region_size);
    // The sizes must come back from SharedMemorySizes unchanged, so a child has to send values
    // already adjusted by it, as ConnectProducer does. A second hello fails here too, because
    // `link_` is set by then.
    if (link_ || !fd.is_valid() || sizes.page != page || sizes.size != region_size) {
      LOG(ERROR) << "the trace producer of process " << pid_ << " sent no usable shared memory";
      return false;
    }
    // From here the region owns the descriptor and is mapped with the size the child stated, which
    // the check above has accepted.
    std::unique_ptr<SharedMemoryRegion> region = SharedMemoryRegion::MapSealedDescriptor(std::move(fd), region_size);
    if (!region) return false;
    const std::optional<PeerCredentials> peer = GetPeerCredentials(socket_);
    const uint32_t uid = peer ? peer->uid : static_cast<uint32_t>(::getuid());
    // The name comes from the child's message, but the pid is the one given to
    // ServeProducerSocket. The hub takes over the region, and the link it returns is owned here.
    link_.reset(hub_->AttachProducer(this, uid, pid_, message.name, region_size, page, /*in_process=*/false, 0,
                                     std::move(region), std::string()));
    if (!link_) LOG(ERROR) << "the tracing hub refused the trace producer of process " << pid_;
    // False makes OnReadable end the connection, so a refused child is not kept waiting on an open
    // socket.
    return link_ != nullptr;
  }

  TracingHub* hub_;
  TraceTaskRunner* runner_;
  int socket_;
  int32_t pid_;
  // Null until a hello has been accepted.
  std::unique_ptr<HubProducerLink> link_;
};

}  // namespace

SocketProducerBackend::SocketProducerBackend(int socket) : socket_(socket) {}
// The socket is owned here and not by the links, so a link must be destroyed before its backend.
SocketProducerBackend::~SocketProducerBackend() { ::close(socket_); }

std::unique_ptr<ProducerLink> SocketProducerBackend::ConnectProducer(const ProducerConnectArgs& args) {
  // The wanted sizes are adjusted first, and the adjusted ones are used for both the region and
  // the link, because the hub accepts only those.
  const SharedMemorySize sizes = SharedMemorySizes(args.shared_memory_page_size, args.shared_memory_size);
  std::unique_ptr<SharedMemoryRegion> region = SharedMemoryRegion::Create(sizes.size);
  if (!region) return nullptr;
  // The link borrows the socket. One backend serves one link, since a second would send a second
  // hello and the hub's end would drop the connection.
  return std::make_unique<SocketProducerLink>(socket_, args, std::move(region), sizes.page);
}

// Takes over the socket whatever the outcome: it is closed at once when the process already has a
// muxer, and otherwise kept by the backend. Returns whether tracing was set up.
bool StartSocketProducer(int socket) {
  if (TracingMuxer::Get()) {
    ::close(socket);
    return false;
  }
  // The backend lives as long as the process, as backends do.
  auto* backend = new SocketProducerBackend(socket);
  TracingStartOptions options;
  // Only the system backend is asked for, and without a consumer: this process records into the
  // hub at the other end and does not read sessions.
  options.backends = kBackendSystem;
  options.enable_system_consumer = false;
  // The factory hands out the one backend made above and passes no ownership, so the plain pointer
  // must stay valid as long as the muxer uses it.
  options.system_producer_backend_factory = [backend]() -> ProducerBackend* { return backend; };
  InitializeTracingMuxer(options);
  InitializeTrackEvent(/*notify_on_start=*/true);
  return true;
}

// May be called from any thread while the backend exists, as it only posts. The object is built
// and started on the hub's thread, where all its later work runs; it owns the socket and deletes
// itself when the connection ends.
void ServeProducerSocket(InProcessTracingBackend* backend, int socket, int32_t pid) {
  backend->hub_runner()->PostTask([hub = backend->hub(), runner = backend->hub_runner(), socket, pid] {
    (new RemoteProducer(hub, runner, socket, pid))->Start();
  });
}

}  // namespace tracing
