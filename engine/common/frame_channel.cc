/*
 * Carries many interfaces over one message pipe between a browser side and a renderer side. A
 * ChannelRemote sends requests on an endpoint id; on the other side OnReadable reads them and
 * Dispatch hands each to its receiver, with a ChannelResponder that answers under the same request
 * id. Endpoint 0 carries the control messages that bind and close the others. The channel's state
 * belongs to the sequence it was made on, while direct senders reach the pipe under locks of their
 * own. Closing, from whichever side, ends in Shutdown, which answers the pending callbacks with an
 * empty string.
 */
#include "engine/common/frame_channel.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/logging.h"
#include "engine/common/pipe_watcher.h"
#include "ipc/core/core.h"
#include "ipc/core/transport/loop_reads.h"

namespace engine {

// Header and largest payload together are exactly what the core takes, so a payload at the limit
// still fits with its header in front.
static_assert(kMaxChannelPayloadBytes + kChannelHeaderSize == ipc::core::kMaxMessageBytes);

namespace {

using ipc::core::IpcHandle;

// One value for the whole process, atomic because channels on different sequences may read and
// spend it.
std::atomic<FrameChannel::Corruption>& TestCorruption() {
  static std::atomic<FrameChannel::Corruption> corruption{FrameChannel::Corruption::kNone};
  return corruption;
}

// Zeroing each handle lets the same vector be passed twice, which happens in Dispatch when a path
// closes the handles and then fails through `bad`.
void CloseHandles(std::vector<IpcHandle>& handles) {
  for (IpcHandle& handle : handles) {
    if (handle) ipc::core::Close(handle);
    handle = 0;
  }
}

}  // namespace

// ---- ChannelResponder ----

ChannelResponder& ChannelResponder::operator=(ChannelResponder&& other) noexcept {
  if (this == &other) return *this;
  // The call this responder still owes an answer gets an empty one before it is overwritten;
  // otherwise its caller would be left waiting.
  if (pending_) Reply(std::string());
  channel_ = std::move(other.channel_);
  endpoint_ = other.endpoint_;
  flags_ = other.flags_;
  trace_id_ = other.trace_id_;
  request_id_ = other.request_id_;
  // Only one of the two may answer, so the source gives up its duty.
  pending_ = std::exchange(other.pending_, false);
  return *this;
}

ChannelResponder::~ChannelResponder() {
  // A receiver that drops the responder without answering still ends the caller's wait, which for
  // CallSync blocks a whole sequence.
  if (pending_) Reply(std::string());
}

void ChannelResponder::Reply(std::string payload) {
  if (!pending_) return;
  // Cleared before anything can fail, so a second Reply, or the destructor, does nothing.
  pending_ = false;
  FrameChannel* channel = channel_.get();
  if (!channel || channel->closed_) return;
  ChannelMessage message;
  message.endpoint = endpoint_;
  // Of the request's flags only the sync one goes back; kFlagExpectsReply does not, as a reply is
  // not answered in turn.
  message.flags = kFlagIsReply | (flags_ & kFlagIsSync);
  message.trace_id = trace_id_;
  message.request_id = request_id_;
  // Write would refuse the payload and the caller would get no reply at all, so an empty one goes
  // in its place.
  if (!ChannelPayloadFits(payload.size())) {
    LOG(ERROR) << "a reply of " << payload.size() << " bytes is more than a message may carry ("
               << kMaxChannelPayloadBytes << "): it goes empty";
    payload.clear();
  }
  message.payload = std::move(payload);
  channel->Write(message, {});
}

// ---- ChannelRemote ----

ChannelRemote& ChannelRemote::operator=(ChannelRemote&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  channel_ = std::move(other.channel_);
  // With its endpoint at 0, the source no longer closes the endpoint that has moved here.
  endpoint_ = std::exchange(other.endpoint_, 0);
  other.channel_.reset();
  return *this;
}

bool ChannelRemote::is_connected() const {
  FrameChannel* channel = channel_.get();
  // The channel can outlive the endpoint: remotes_ loses the id when either side closes it.
  return channel && !channel->closed_ && channel->remotes_.count(endpoint_);
}

bool ChannelRemote::Send(uint32_t method, PayloadWriter payload) {
  if (!is_connected()) {
    // The handles are this call's to deal with, sent or not, so a refusal closes them.
    CloseHandles(payload.handles());
    return false;
  }
  return channel_->SendRequest(endpoint_, method, 0, std::move(payload), nullptr);
}

bool ChannelRemote::Call(uint32_t method, PayloadWriter payload, ReplyCallback reply) {
  if (!is_connected()) {
    CloseHandles(payload.handles());
    return false;
  }
  FrameChannel* channel = channel_.get();
  uint64_t request_id = 0;
  if (!channel->SendRequest(endpoint_, method, kFlagExpectsReply, std::move(payload), &request_id)) return false;
  // Registering after the send is soon enough: replies are dispatched on this same sequence, so
  // none can come in between.
  channel->pending_replies_[request_id] = {endpoint_, std::move(reply)};
  return true;
}

std::string ChannelRemote::CallSync(uint32_t method, PayloadWriter payload) {
  if (!is_connected()) {
    CloseHandles(payload.handles());
    return std::string();
  }
  FrameChannel* channel = channel_.get();
  uint64_t request_id = 0;
  // No pending_replies_ entry is made: WaitForReply picks the reply out of the pipe by its id.
  if (!channel->SendRequest(endpoint_, method, kFlagExpectsReply | kFlagIsSync, std::move(payload), &request_id))
    return std::string();
  return channel->WaitForReply(request_id, endpoint_);
}

ChannelDirectSender ChannelRemote::MakeDirectSender() {
  ChannelDirectSender sender;
  sender.state_ = std::make_shared<ChannelDirectSender::State>();
  FrameChannel* channel = channel_.get();
  if (!is_connected()) return sender;
  // The sender gets the bare pipe handle and no hold on the channel. direct_senders_ keeps a weak
  // reference to the state, so that the channel can take the handle back when the endpoint or the
  // pipe closes.
  sender.state_->pipe = channel->pipe_;
  sender.state_->endpoint = endpoint_;
  // Senders that went are forgotten as new ones come.
  std::erase_if(channel->direct_senders_, [](const auto& weak) { return weak.expired(); });
  channel->direct_senders_.push_back(sender.state_);
  return sender;
}

bool ChannelDirectSender::Send(uint32_t method, PayloadWriter payload) const {
  if (!state_ || !payload.handles().empty()) return false;
  ChannelMessage header;
  header.method = method;
  const std::string bytes = payload.TakeBytes();
  if (!ChannelPayloadFits(bytes.size())) return false;
  std::vector<IpcHandle> none;
  // Held across the write, so StopDirectSenders, which clears the pipe under the same lock, cannot
  // get past this sender while the handle is in use.
  std::lock_guard<std::mutex> hold(state_->lock);
  if (!state_->pipe) return false;
  header.endpoint = state_->endpoint;
  return FrameChannel::WriteToPipe(state_->pipe, SerializeChannelMessage(header), bytes, none);
}

// An endpoint of 0 stands for all of them; any other value stops only the senders of that
// endpoint.
void FrameChannel::StopDirectSenders(uint32_t endpoint) {
  for (const std::weak_ptr<ChannelDirectSender::State>& weak : direct_senders_) {
    std::shared_ptr<ChannelDirectSender::State> state = weak.lock();
    if (!state) continue;
    std::lock_guard<std::mutex> hold(state->lock);
    if (endpoint == 0 || state->endpoint == endpoint) state->pipe = 0;
  }
  std::erase_if(direct_senders_, [](const auto& weak) { return weak.expired(); });
}

void ChannelRemote::Reset() {
  if (FrameChannel* channel = channel_.get(); channel && endpoint_) channel->CloseEndpoint(endpoint_);
  channel_.reset();
  endpoint_ = 0;
}

// ---- InterfaceRegistry ----

void InterfaceRegistry::AddInterface(std::string name, Binder binder) {
  // A name added twice keeps the later binder.
  binders_[std::move(name)] = std::move(binder);
}

bool InterfaceRegistry::HasInterface(std::string_view name) const { return binders_.find(name) != binders_.end(); }

std::unique_ptr<ChannelReceiver> InterfaceRegistry::Bind(std::string_view name) const {
  auto it = binders_.find(name);
  if (it == binders_.end()) return nullptr;
  // The binder runs once for each binding, so each endpoint owns a receiver of its own.
  return it->second.Run();
}

// ---- FrameChannel ----

FrameChannel::FrameChannel(IpcHandle pipe, Side side)
    : pipe_(pipe), side_(side), runner_(base::GetCurrentSequencedTaskRunner()) {
  CHECK(runner_) << "a frame channel needs a sequence to read on";
  // A loop thread reads the sockets while it waits: small frames reach this channel's sequence
  // without a hop through the I/O thread.
  ipc::core::ReadSocketsWhileLoopWaits();
  // The two sides number their endpoints in separate ranges, so both can bind at once without
  // agreeing on ids; IsPeerEndpoint tells the ranges apart by this bit.
  if (side_ == Side::kRenderer) next_endpoint_ = kRendererEndpointBit | 1;
  watcher_ = std::make_unique<PipeWatcher>(
      pipe_, runner_, base::BindRepeating(&FrameChannel::OnReadable, weak_factory_.GetWeakReference()));
  watcher_->Arm();
}

FrameChannel::~FrameChannel() {
  closed_callback_ = {};
  Close();
}

void FrameChannel::CorruptNextMessageForTesting(Corruption corruption) { TestCorruption().store(corruption); }

void FrameChannel::Close() {
  // Closing from this side is silent: the callback reports only a closing by the peer, with an
  // empty reason, or by an error. Pending replies are still answered.
  closed_callback_ = {};
  Shutdown(std::string());
}

ChannelRemote FrameChannel::BindRemote(std::string_view name) {
  ChannelRemote remote;
  if (closed_) return remote;
  const uint32_t endpoint = next_endpoint_++;
  ChannelMessage message;
  message.endpoint = 0;
  message.method = kBindInterface;
  PayloadWriter payload;
  payload.String(name).U32(endpoint);
  message.payload = payload.TakeBytes();
  // A failed write leaves the id spent but unregistered, and the caller gets an unconnected
  // remote. Success does not mean that the peer knows the name: if it does not, its close message
  // comes later and disconnects the remote.
  if (!Write(message, {})) return remote;
  seen_endpoints_.insert(endpoint);
  remotes_.insert(endpoint);
  remote.channel_ = weak_factory_.GetWeakReference();
  remote.endpoint_ = endpoint;
  return remote;
}

bool FrameChannel::Write(const ChannelMessage& message, std::vector<IpcHandle> handles) {
  if (closed_) {
    CloseHandles(handles);
    return false;
  }
  if (!ChannelPayloadFits(message.payload.size())) {
    // Refused here, before anything is copied: the channel and its order go on.
    LOG(ERROR) << "a message of " << message.payload.size() << " bytes is more than a message may carry ("
               << kMaxChannelPayloadBytes << ") and was not sent";
    CloseHandles(handles);
    return false;
  }
  // The header and the payload go into the message as they are: a large payload is copied once.
  ChannelMessage header;
  header.endpoint = message.endpoint;
  header.method = message.method;
  header.flags = message.flags;
  header.trace_id = message.trace_id;
  header.request_id = message.request_id;
  std::string bytes = SerializeChannelMessage(header);
  std::string_view payload = message.payload;
  std::string corrupted;
  // Control messages are spared, and the exchange spends the setting, so one message is changed
  // and the next goes out whole.
  if (corruptible_ && message.endpoint != 0) {
    switch (TestCorruption().exchange(Corruption::kNone)) {
      case Corruption::kPayload:
        corrupted = message.payload + '\x7f';
        payload = corrupted;
        break;
      case Corruption::kHeader:
        bytes[0] = static_cast<char>(bytes[0] + 1);
        break;
      case Corruption::kNone:
        break;
    }
  }
  return WriteToPipe(pipe_, bytes, payload, handles);
}

bool FrameChannel::WriteToPipe(IpcHandle pipe, std::string_view bytes, std::string_view payload,
                               std::vector<IpcHandle>& handles) {
  ipc::core::MessageHandle handle = 0;
  if (ipc::core::CreateMessage(nullptr, &handle) != ipc::core::kOk) {
    CloseHandles(handles);
    return false;
  }
  // The handles go with the second part, so that a refusal of either leaves them ours.
  if (ipc::core::AppendMessageData(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, 0) !=
          ipc::core::kOk ||
      ipc::core::AppendMessageData(handle, payload.data(), static_cast<uint32_t>(payload.size()), handles.data(),
                                   static_cast<uint32_t>(handles.size())) != ipc::core::kOk) {
    ipc::core::DestroyMessage(handle);
    CloseHandles(handles);
    return false;
  }
  const uint32_t written = ipc::core::WriteMessage(pipe, handle, nullptr);
  // The handles went into the message with the second part, so here destroying the message is
  // enough and CloseHandles is not called.
  if (written == ipc::core::kInvalidArgument || written == ipc::core::kOutOfRange) {
    ipc::core::DestroyMessage(handle);  // not taken
    return false;
  }
  // Otherwise the message was taken; FailedPrecondition means the peer is gone, which the reader
  // finds out and closes the channel.
  return written == ipc::core::kOk;
}

bool FrameChannel::SendRequest(uint32_t endpoint, uint32_t method, uint32_t flags, PayloadWriter payload,
                               uint64_t* request_id) {
  ChannelMessage message;
  message.endpoint = endpoint;
  message.method = method;
  message.flags = flags;
  // Only requests that want an answer use up an id. The trace id is its low 32 bits: request
  // 0x100000002 has trace id 2.
  if (flags & kFlagExpectsReply) {
    message.request_id = next_request_id_++;
    message.trace_id = static_cast<uint32_t>(message.request_id);
  }
  message.payload = payload.TakeBytes();
  if (request_id) *request_id = message.request_id;
  return Write(message, std::move(payload.handles()));
}

void FrameChannel::CloseEndpoint(uint32_t endpoint) {
  // Erasing first makes the closing happen once: an id that the peer or Shutdown has already
  // removed sends nothing more.
  if (!remotes_.erase(endpoint)) return;
  StopDirectSenders(endpoint);
  SendCloseEndpoint(endpoint);
  // Posted rather than run, so that reply callbacks do not run inside the caller's Reset or
  // assignment.
  AnswerPendingEmpty(endpoint, /*later=*/true);
}

void FrameChannel::SendCloseEndpoint(uint32_t endpoint) {
  if (closed_) return;
  ChannelMessage message;
  message.method = kCloseEndpoint;
  PayloadWriter payload;
  payload.U32(endpoint);
  message.payload = payload.TakeBytes();
  Write(message, {});
}

void FrameChannel::AnswerPendingEmpty(uint32_t endpoint, bool later) {
  // The callbacks are gathered and the map is finished with before any of them runs, since a
  // callback may make new calls or close the channel.
  std::vector<ReplyCallback> callbacks;
  for (auto it = pending_replies_.begin(); it != pending_replies_.end();) {
    if (it->second.endpoint != endpoint) {
      ++it;
      continue;
    }
    if (it->second.callback) callbacks.push_back(std::move(it->second.callback));
    it = pending_replies_.erase(it);
  }
  for (ReplyCallback& callback : callbacks) {
    if (!later) {
      std::move(callback).Run(std::string());
      continue;
    }
    // The task holds just the callback, so the answer does not depend on the channel still being
    // there.
    runner_->PostTask(base::SourceLocation::Current(),
                      base::BindOnce([](ReplyCallback reply) { std::move(reply).Run(std::string()); },
                                     std::move(callback)));
  }
}

FrameChannel::ReadResult FrameChannel::ReadOne(Received* received, std::string* error) {
  ipc::core::MessageHandle message = 0;
  const uint32_t result = ipc::core::ReadMessage(pipe_, nullptr, &message);
  if (result == ipc::core::kShouldWait) return ReadResult::kEmpty;
  // Any other failure to read counts as the peer having gone.
  if (result != ipc::core::kOk) return ReadResult::kPeerClosed;
  const void* bytes = nullptr;
  uint32_t num_bytes = 0;
  uint32_t num_handles = 0;
  // Asked first with no room for handles: kResourceExhausted means that the message carries some,
  // and num_handles then sizes the vector for the second try.
  uint32_t sized = ipc::core::GetMessageData(message, &bytes, &num_bytes, nullptr, &num_handles);
  if (sized == ipc::core::kResourceExhausted) {
    received->handles.resize(num_handles);
    sized = ipc::core::GetMessageData(message, &bytes, &num_bytes, received->handles.data(), &num_handles);
  }
  if (sized != ipc::core::kOk) {
    ipc::core::DestroyMessage(message);
    *error = "unreadable message";
    return ReadResult::kBad;
  }
  // `bytes` points into the message, so parsing, and reporting a bad message, come before it is
  // destroyed.
  std::optional<ChannelMessage> parsed =
      ParseChannelMessage(std::string_view(static_cast<const char*>(bytes), num_bytes), error);
  if (!parsed) {
    ipc::core::ReportBadMessage(message, error->data(), error->size(), nullptr);
    ipc::core::DestroyMessage(message);
    CloseHandles(received->handles);
    return ReadResult::kBad;
  }
  ipc::core::DestroyMessage(message);
  received->message = std::move(*parsed);
  return ReadResult::kMessage;
}

void FrameChannel::OnReadable() {
  // Dispatch runs receivers and reply callbacks, which may delete the channel; afterwards only
  // this reference can tell, so it is checked before any member is touched.
  base::WeakReference<FrameChannel> weak = weak_factory_.GetWeakReference();
  for (size_t dispatched = 0; !closed_; ++dispatched) {
    // A synchronous call under way reads for itself; it queues the rest and posts this again.
    if (sync_depth_ > 0) return;
    if (dispatched == kMaxDispatchBatch) {
      // A peer that keeps the pipe full does not hold the sequence: what else is posted runs
      // before the next batch.
      runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&FrameChannel::OnReadable, weak));
      return;
    }
    Received received;
    // Messages that a synchronous call set aside are older than those in the pipe, so they go
    // first to keep the peer's order.
    if (!queued_.empty()) {
      received = std::move(queued_.front());
      queued_.pop_front();
    } else {
      std::string error;
      const ReadResult result = ReadOne(&received, &error);
      if (result == ReadResult::kEmpty) break;
      if (result == ReadResult::kPeerClosed) return Shutdown(std::string());
      if (result == ReadResult::kBad) return CloseWithError(error);
    }
    if (!Dispatch(received)) {
      if (weak) CloseWithError(received.message.payload);
      return;
    }
    if (!weak) return;
  }
  // Reached with the pipe found empty. The returns above need no arming: the batch limit posts the
  // next read itself, and a synchronous call posts one as it ends.
  if (!closed_ && watcher_) watcher_->Arm();
}

bool FrameChannel::IsPeerEndpoint(uint32_t endpoint) const {
  // On the browser side an id with the bit is the peer's and one without it is ours; on the
  // renderer side it is the reverse. 0 is the control endpoint, and the bare bit carries no
  // number, so both are refused.
  const bool renderer_bound = endpoint & kRendererEndpointBit;
  return endpoint != 0 && endpoint != kRendererEndpointBit &&
         renderer_bound == (side_ == Side::kBrowser);
}

bool FrameChannel::Dispatch(Received& received) {
  ChannelMessage& message = received.message;
  auto bad = [&](std::string why) {
    CloseHandles(received.handles);
    message.payload = std::move(why);  // the reason travels back to the reader loop
    return false;
  };
  if (message.flags & kFlagIsReply) {
    auto it = pending_replies_.find(message.request_id);
    // Both ids must match, so a call on one endpoint cannot be answered by a reply that names
    // another.
    if (it == pending_replies_.end() || it->second.endpoint != message.endpoint) {
      // A reply for a call whose endpoint we closed since is no fault of the peer's.
      if (!IsPeerEndpoint(message.endpoint) && seen_endpoints_.count(message.endpoint) &&
          !remotes_.count(message.endpoint)) {
        CloseHandles(received.handles);
        return true;
      }
      return bad("a reply to no request");
    }
    // Taken out and erased before it runs: the callback may start calls that change the map, or
    // delete the channel.
    ReplyCallback callback = std::move(it->second.callback);
    pending_replies_.erase(it);
    // A reply callback takes only bytes, so handles that came with the reply are closed.
    CloseHandles(received.handles);
    if (callback) std::move(callback).Run(std::move(message.payload));
    return true;
  }
  if (message.endpoint == 0) {
    std::string reason;
    const bool ok = DispatchControl(message, &received.handles, &reason);
    CloseHandles(received.handles);
    return ok ? true : bad(std::move(reason));
  }
  // seen_endpoints_ keeps ids after they close, so a message that crossed a closing passes this
  // check and is dropped below; only an id that was never bound is an error.
  if (!IsPeerEndpoint(message.endpoint) || !seen_endpoints_.count(message.endpoint))
    return bad("a message for an endpoint that was never bound");
  ChannelResponder responder;
  if (message.flags & kFlagExpectsReply) {
    responder.channel_ = weak_factory_.GetWeakReference();
    responder.endpoint_ = message.endpoint;
    responder.flags_ = message.flags;
    responder.trace_id_ = message.trace_id;
    responder.request_id_ = message.request_id;
    responder.pending_ = true;
  }
  auto it = receivers_.find(message.endpoint);
  if (it == receivers_.end()) {
    // Closed here: the responder answers empty as it goes.
    CloseHandles(received.handles);
    return true;
  }
  PayloadReader reader(message.payload, &received.handles);
  const uint32_t method = message.method;
  // The receiver may delete the channel from inside the call. Then no member may be used, and the
  // message counts as handled whatever the receiver returned.
  base::WeakReference<FrameChannel> weak = weak_factory_.GetWeakReference();
  const bool ok = it->second->OnChannelMessage(method, reader, std::move(responder));
  CloseHandles(received.handles);
  if (!ok && weak) return bad("a malformed payload for method " + std::to_string(method));
  return true;
}

std::unique_ptr<ChannelReceiver> FrameChannel::BindLocalInterface(const std::string& name) {
  std::unique_ptr<ChannelReceiver> receiver = registry_.Bind(name);
  // The fallback is asked only when the registry gives no receiver.
  if (!receiver && fallback_binder_) receiver = fallback_binder_.Run(name);
  return receiver;
}

bool FrameChannel::DispatchControl(const ChannelMessage& message, std::vector<IpcHandle>* handles,
                                   std::string* reason) {
  PayloadReader reader(message.payload, handles);
  if (message.method == kBindInterface) {
    std::string name;
    uint32_t endpoint = 0;
    if (!reader.String(&name) || !reader.U32(&endpoint) || !reader.AtEnd()) {
      *reason = "a malformed interface binding";
      return false;
    }
    // The insert also refuses an id used before, even one closed since, so late messages for an
    // old endpoint cannot reach a new receiver.
    if (!IsPeerEndpoint(endpoint) || !seen_endpoints_.insert(endpoint).second) {
      *reason = "an interface bound to an endpoint that is not the peer's to bind";
      return false;
    }
    std::unique_ptr<ChannelReceiver> receiver = BindLocalInterface(name);
    if (receiver) {
      receivers_[endpoint] = std::move(receiver);
      return true;
    }
    LOG(ERROR) << "no interface \"" << name << "\" to bind on this frame channel";
    // An unknown name does not close the channel. The close message disconnects the peer's remote
    // and ends its calls empty, while the id stays seen, so requests already on their way are
    // dropped without an error.
    SendCloseEndpoint(endpoint);
    return true;
  }
  if (message.method == kCloseEndpoint) {
    uint32_t endpoint = 0;
    if (!reader.U32(&endpoint) || !reader.AtEnd()) {
      *reason = "a malformed endpoint closing";
      return false;
    }
    if (receivers_.count(endpoint)) {
      // Moved out and erased first, destroyed on return, so the receiver's destructor meets a map
      // that no longer lists it.
      std::unique_ptr<ChannelReceiver> receiver = std::move(receivers_[endpoint]);
      receivers_.erase(endpoint);
      return true;
    }
    if (remotes_.count(endpoint)) {
      // The peer closed one of our remotes: forget it without telling the peer again.
      remotes_.erase(endpoint);
      StopDirectSenders(endpoint);
      AnswerPendingEmpty(endpoint, /*later=*/false);
      return true;
    }
    // Closings from both sides can cross on the way; the second finds nothing left to do.
    if (seen_endpoints_.count(endpoint)) return true;
    *reason = "the closing of an endpoint that was never bound";
    return false;
  }
  *reason = "an unknown control message";
  return false;
}

std::string FrameChannel::WaitForReply(uint64_t request_id, uint32_t endpoint) {
  base::WeakReference<FrameChannel> weak = weak_factory_.GetWeakReference();
  // While this is above 0, OnReadable returns at once: this call reads the pipe itself and sets
  // other messages aside, so no receiver is run for them in the middle of it. An empty result can
  // be a real empty reply, or mean that the endpoint or the channel closed.
  ++sync_depth_;
  std::string reply;
  while (!closed_) {
    Received received;
    std::string error;
    const ReadResult result = ReadOne(&received, &error);
    if (result == ReadResult::kEmpty) {
      if (!WaitForPipe(pipe_)) break;
      continue;
    }
    // The channel is not shut down here; that is left to the read posted below, away from the
    // caller's stack.
    if (result == ReadResult::kPeerClosed) break;
    if (result == ReadResult::kBad) {
      --sync_depth_;
      CloseWithError(error);
      return std::string();
    }
    const ChannelMessage& message = received.message;
    if ((message.flags & kFlagIsReply) && message.request_id == request_id) {
      CloseHandles(received.handles);
      reply = std::move(received.message.payload);
      break;
    }
    // The peer closed the endpoint this call waits on: no reply will come.
    bool endpoint_closed = false;
    // The closing is only looked at here and then queued like the rest, so OnReadable still
    // carries it out in its turn, after the messages that came before it.
    if (message.endpoint == 0 && message.method == kCloseEndpoint && !(message.flags & kFlagIsReply)) {
      PayloadReader reader(message.payload);
      uint32_t closed_endpoint = 0;
      endpoint_closed = reader.U32(&closed_endpoint) && closed_endpoint == endpoint;
    }
    queued_.push_back(std::move(received));
    if (endpoint_closed) break;
  }
  --sync_depth_;
  // If calls nest, an inner one may post while an outer one still waits; that OnReadable returns
  // without reading, and the outer call posts again when it ends.
  if (!closed_ && !queued_.empty()) {
    runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&FrameChannel::OnReadable, weak));
  } else if (!closed_ && sync_depth_ == 0) {
    // Anything that arrived after the reply is read by the watcher, which may have fired while
    // this call read for itself.
    runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&FrameChannel::OnReadable, weak));
  }
  return reply;
}

void FrameChannel::CloseWithError(std::string reason) {
  if (closed_) return;
  LOG(ERROR) << "frame channel closed: " << reason;
  Shutdown(std::move(reason));
}

void FrameChannel::Shutdown(std::string reason) {
  if (closed_) return;
  // Set first, so that anything below that leads back to Write, Close or Shutdown finds the
  // channel closed and returns.
  closed_ = true;
  watcher_.reset();
  // Has to come before the pipe is closed: it waits for a direct write under way and takes the
  // handle from each sender, so none writes to a closed handle.
  StopDirectSenders(0);
  if (pipe_) ipc::core::Close(pipe_);
  pipe_ = 0;
  for (Received& received : queued_) CloseHandles(received.handles);
  queued_.clear();
  remotes_.clear();
  std::vector<ReplyCallback> replies;
  for (auto& [id, pending] : pending_replies_) {
    if (pending.callback) replies.push_back(std::move(pending.callback));
  }
  pending_replies_.clear();
  // Receivers may be on the stack (a message of theirs closed the channel): delete them later.
  auto receivers = std::make_unique<std::map<uint32_t, std::unique_ptr<ChannelReceiver>>>(std::move(receivers_));
  receivers_.clear();
  base::BoundCallback<void(std::string)> closed = std::move(closed_callback_);
  // The callbacks run from a task that owns all it needs, because they may delete the channel and
  // because Shutdown may be running in the destructor. Pending replies are answered before the
  // closed callback, so the owner hears of the closing with its calls settled.
  runner_->PostTask(base::SourceLocation::Current(),
                    base::BindOnce(
                        [](std::vector<ReplyCallback> replies, base::BoundCallback<void(std::string)> closed,
                           std::string reason, std::unique_ptr<std::map<uint32_t, std::unique_ptr<ChannelReceiver>>>) {
                          for (ReplyCallback& reply : replies) std::move(reply).Run(std::string());
                          if (closed) std::move(closed).Run(std::move(reason));
                        },
                        std::move(replies), std::move(closed), std::move(reason), std::move(receivers)));
}

}  // namespace engine
