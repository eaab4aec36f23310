// A frame channel: one message pipe between a frame's browser side and its renderer side, carrying
// any number of interfaces in one order. Endpoint 0 is the control endpoint: it binds an
// interface by name to a new endpoint and closes endpoints. Each side numbers the endpoints it
// binds (the browser from 1, the renderer from 0x80000000), so the two never collide.
//
//   FrameChannel channel(pipe, FrameChannel::Side::kBrowser);
//   channel.registry().AddInterface("engine.FrameHost", binder);   // what the peer may bind
//   ChannelRemote frame = channel.BindRemote("engine.Frame");      // what we call
//   frame.Send(kCommitNavigation, std::move(payload));
//
// A channel lives on one sequence; messages are read there and dispatched in arrival order, in
// batches of at most kMaxDispatchBatch a task, so that a flooding peer leaves room for the
// sequence's other tasks. The peer's bytes are outside input: a malformed message, an endpoint
// never bound or a reply to no request closes the channel and is reported, never more. A synchronous call waits on this pipe
// alone; what arrives meanwhile is queued and dispatched, in order, after the call returns.
#ifndef BRONTILE_ENGINE_COMMON_FRAME_CHANNEL_H_
#define BRONTILE_ENGINE_COMMON_FRAME_CHANNEL_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "engine/common/channel_message.h"
#include "ipc/core/driver_object.h"

namespace engine {

class FrameChannel;
class PipeWatcher;

// The largest payload one channel message may carry: the IPC core's limit on a message between
// processes, less the header. A bigger one is refused at the sender and the channel goes on:
// Send and Call answer false, CallSync an empty reply, and a reply too big to send goes as an
// empty one (so a caller never waits for it for ever).
inline constexpr size_t kMaxChannelPayloadBytes = (size_t{64} << 20) - (size_t{64} << 10) - kChannelHeaderSize;
inline bool ChannelPayloadFits(size_t num_bytes) { return num_bytes <= kMaxChannelPayloadBytes; }

// A reply's payload; empty when the request went unanswered (the responder was destroyed unrun,
// or the channel closed first).
using ReplyCallback = base::BoundCallback<void(std::string)>;

// Answers one request. Move-only; a responder destroyed without Reply() answers an empty reply,
// so a synchronous caller never waits for ever. Messages that expect no reply get an empty
// responder on which Reply() does nothing.
class ChannelResponder {
 public:
  ChannelResponder() = default;
  ChannelResponder(ChannelResponder&& other) noexcept { *this = std::move(other); }
  ChannelResponder& operator=(ChannelResponder&& other) noexcept;
  ~ChannelResponder();

  bool expects_reply() const { return pending_; }
  void Reply(std::string payload);

 private:
  friend class FrameChannel;
  base::WeakReference<FrameChannel> channel_;
  uint32_t endpoint_ = 0;
  uint32_t flags_ = 0;
  uint32_t trace_id_ = 0;
  uint64_t request_id_ = 0;
  bool pending_ = false;
};

// The receiving side of one bound interface.
class ChannelReceiver {
 public:
  virtual ~ChannelReceiver() = default;
  // One message of this interface. False when its payload is malformed: the channel closes.
  virtual bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder responder) = 0;
};

// One-way messages of one bound interface sent from any thread, for work that runs off the
// channel's sequence (a network loop handing on what it read): each message goes whole, in the
// pipe's one order with the channel's own sends. Once the channel closes or the endpoint is closed
// (by either side) it sends nothing and Send answers false; a Send running meanwhile ends first.
// Copyable; the copies share one state.
class ChannelDirectSender {
 public:
  ChannelDirectSender() = default;
  bool Send(uint32_t method, PayloadWriter payload) const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class FrameChannel;
  friend class ChannelRemote;
  struct State {
    std::mutex lock;
    ipc::core::IpcHandle pipe = 0;  // 0 once nothing may be sent
    uint32_t endpoint = 0;
  };
  std::shared_ptr<State> state_;
};

// The calling side of one bound interface. Move-only; destroying or resetting it closes its
// endpoint at both ends. Calls on a remote whose channel is gone answer false (or an empty reply).
class ChannelRemote {
 public:
  ChannelRemote() = default;
  ChannelRemote(ChannelRemote&& other) noexcept { *this = std::move(other); }
  ChannelRemote& operator=(ChannelRemote&& other) noexcept;
  ~ChannelRemote() { Reset(); }

  // The channel is open and the peer has not closed this endpoint.
  bool is_connected() const;
  uint32_t endpoint() const { return endpoint_; }

  // One-way.
  bool Send(uint32_t method, PayloadWriter payload);
  // `reply` runs once, on the channel's sequence: with the reply, or empty when none comes.
  bool Call(uint32_t method, PayloadWriter payload, ReplyCallback reply);
  // Waits for the reply; empty when the pipe closes (or the endpoint is closed) first.
  std::string CallSync(uint32_t method, PayloadWriter payload);
  // A sender of this endpoint's one-way messages for other threads (one that sends nothing when
  // the remote is not connected).
  ChannelDirectSender MakeDirectSender();
  void Reset();

 private:
  friend class FrameChannel;
  base::WeakReference<FrameChannel> channel_;
  uint32_t endpoint_ = 0;
};

// The interfaces one side offers to the other, by name.
class InterfaceRegistry {
 public:
  using Binder = base::RepeatingCallback<std::unique_ptr<ChannelReceiver>()>;
  // A second binder under one name replaces the first.
  void AddInterface(std::string name, Binder binder);
  bool HasInterface(std::string_view name) const;
  // Null when nothing is registered under `name` or its binder declined.
  std::unique_ptr<ChannelReceiver> Bind(std::string_view name) const;
  size_t size() const { return binders_.size(); }

 private:
  std::map<std::string, Binder, std::less<>> binders_;
};

// Tests: the browser switch that makes the first renderer it starts corrupt its first message on a
// frame's channel ("payload": a byte past the payload's end; "header": a header size its reader
// refuses), and the renderer's switch that does it.
inline constexpr char kCorruptRendererMessageSwitch[] = "corrupt-renderer-message-for-testing";
inline constexpr char kCorruptNextMessageSwitch[] = "corrupt-next-message-for-testing";

class FrameChannel {
 public:
  enum class Side { kBrowser, kRenderer };
  // Messages dispatched in one task at most; the rest follow in tasks of their own.
  static constexpr size_t kMaxDispatchBatch = 64;
  // Control endpoint methods.
  static constexpr uint32_t kBindInterface = 1;
  static constexpr uint32_t kCloseEndpoint = 2;
  static constexpr uint32_t kRendererEndpointBit = 0x80000000u;

  // Takes `pipe` over. Messages are read on the current sequence.
  FrameChannel(ipc::core::IpcHandle pipe, Side side);
  FrameChannel(const FrameChannel&) = delete;
  FrameChannel& operator=(const FrameChannel&) = delete;
  ~FrameChannel();

  InterfaceRegistry& registry() { return registry_; }
  // Asked for a name the registry does not hold (may answer null).
  void SetFallbackBinder(base::RepeatingCallback<std::unique_ptr<ChannelReceiver>(const std::string&)> binder) {
    fallback_binder_ = std::move(binder);
  }
  // Runs once when the channel closes: with an empty reason when the peer went away, otherwise
  // with what was wrong with the peer's message.
  void SetClosedCallback(base::BoundCallback<void(std::string)> callback) {
    closed_callback_ = std::move(callback);
  }

  ChannelRemote BindRemote(std::string_view name);
  // What the peer gets when it binds `name`: the registry's receiver, else the fallback's; null
  // when neither has one.
  std::unique_ptr<ChannelReceiver> BindLocalInterface(const std::string& name);
  bool is_closed() const { return closed_; }
  // Tests: the next interface message of a channel that allows it goes out broken, once in the
  // process: a byte past its payload (kPayload) or a header size its reader refuses (kHeader).
  enum class Corruption { kNone, kPayload, kHeader };
  static void CorruptNextMessageForTesting(Corruption corruption);
  void AllowCorruptionForTesting() { corruptible_ = true; }
  // Closes the pipe; pending replies answer empty.
  void Close();
  // Closes it as for a malformed message of the peer's (one on a pipe of the frame's own, say):
  // logged, and the closed callback hears `reason`.
  void CloseWithError(std::string reason);

 private:
  friend class ChannelRemote;
  friend class ChannelResponder;
  friend class ChannelDirectSender;
  struct Received {
    ChannelMessage message;
    std::vector<ipc::core::IpcHandle> handles;
  };
  struct PendingReply {
    uint32_t endpoint = 0;
    ReplyCallback callback;
  };
  enum class ReadResult { kMessage, kEmpty, kPeerClosed, kBad };

  bool Write(const ChannelMessage& message, std::vector<ipc::core::IpcHandle> handles);
  // A message's header bytes and its payload into a message of the core, written on `pipe`.
  static bool WriteToPipe(ipc::core::IpcHandle pipe, std::string_view header, std::string_view payload,
                          std::vector<ipc::core::IpcHandle>& handles);
  // Direct senders of `endpoint` (0: all) send nothing from now on.
  void StopDirectSenders(uint32_t endpoint);
  bool SendRequest(uint32_t endpoint, uint32_t method, uint32_t flags, PayloadWriter payload,
                   uint64_t* request_id);
  void CloseEndpoint(uint32_t endpoint);
  void SendCloseEndpoint(uint32_t endpoint);
  // Calls waiting on `endpoint` answer empty: now, or in tasks of their own.
  void AnswerPendingEmpty(uint32_t endpoint, bool later);
  std::string WaitForReply(uint64_t request_id, uint32_t endpoint);

  void OnReadable();
  ReadResult ReadOne(Received* received, std::string* error);
  // False when the message was bad (the channel is closing).
  bool Dispatch(Received& received);
  bool DispatchControl(const ChannelMessage& message, std::vector<ipc::core::IpcHandle>* handles,
                       std::string* reason);
  bool IsPeerEndpoint(uint32_t endpoint) const;
  void Shutdown(std::string reason);

  ipc::core::IpcHandle pipe_;
  const Side side_;
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  std::unique_ptr<PipeWatcher> watcher_;
  InterfaceRegistry registry_;
  base::RepeatingCallback<std::unique_ptr<ChannelReceiver>(const std::string&)> fallback_binder_;
  base::BoundCallback<void(std::string)> closed_callback_;
  bool closed_ = false;
  bool corruptible_ = false;
  uint32_t next_endpoint_ = 1;
  uint64_t next_request_id_ = 1;
  std::map<uint32_t, std::unique_ptr<ChannelReceiver>> receivers_;
  std::set<uint32_t> remotes_;           // our bound endpoints the peer has not closed
  std::set<uint32_t> seen_endpoints_;    // every endpoint ever bound, by either side
  std::map<uint64_t, PendingReply> pending_replies_;
  std::deque<Received> queued_;          // read while a synchronous call waited
  std::vector<std::weak_ptr<ChannelDirectSender::State>> direct_senders_;
  int sync_depth_ = 0;
  base::WeakReferenceFactory<FrameChannel> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_FRAME_CHANNEL_H_
