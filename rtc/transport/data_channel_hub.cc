/*
 * Runs data channels from creation to close and routes their traffic. Local requests and the
 * peer's open messages meet in CreateChannelOnNetwork, which reserves the id, lists the channel
 * and opens its stream. A channel leaves kConnecting for kOpen once OnTransportReady finds it with
 * a stream id, so the id has to be set first. State changes pass from SetState to
 * OnChannelStateChange, which updates the list and the allocator and posts the news to the
 * signalling thread. Channels reach the hub through weak references, which expire when the hub is
 * destroyed or its transport is detached.
 */
#include "rtc/transport/data_channel_hub.h"

#include <algorithm>
#include <atomic>

#include "base/location.h"
#include "base/logging.h"

namespace rtc {
namespace {

// Shared by every hub in the process, hence atomic. A channel has this number from construction,
// before it has a stream id, so the observer's state reports identify channels by it.
std::atomic<int32_t> g_next_internal_id{1};

constexpr char kInvalidSettingsText[] = "Bad data channel config";
constexpr char kIdsExhaustedText[] = "No free SCTP stream id left";
constexpr char kTransportReadyText[] = "Data transport ready: telling the channel so";

}  // namespace

const char* DataChannelStateName(DataChannelState state) {
  switch (state) {
    case DataChannelState::kConnecting: return "connecting";
    case DataChannelState::kOpen: return "open";
    case DataChannelState::kClosing: return "closing";
    case DataChannelState::kClosed: return "closed";
  }
  // Reached only by a value outside the four named states, which an enum over int32_t can hold.
  return "closed";
}

SctpBackedChannel::SctpBackedChannel(std::weak_ptr<DataChannelHub> hub, std::string label, bool transport_available,
                                     const DataChannelSettings& settings, RtcTaskQueue* signaling,
                                     RtcTaskQueue* network)
    : hub_(std::move(hub)),
      label_(std::move(label)),
      settings_(settings),
      stream_id_(settings.id),
      internal_id_(g_next_internal_id.fetch_add(1)),
      transport_available_(transport_available),
      signaling_(signaling),
      network_(network) {}

// The id is held twice: stream_id_ serves lookups and statistics, while settings_ is what
// SendOnStream passes to the transport. Both have to change together.
void SctpBackedChannel::SetStreamId(StreamId id) {
  stream_id_ = id;
  settings_.id = id.stream_id_int();
}

void SctpBackedChannel::SetState(DataChannelState state) {
  // Setting the current state again is silent, so the hub is told only of real changes.
  if (state == state_) return;
  state_ = state;
  // The lock succeeds while the hub's current reference source stands. That source has an empty
  // deleter, so holding the result does not extend the hub's life.
  if (std::shared_ptr<DataChannelHub> hub = hub_.lock()) hub->OnChannelStateChange(this, state);
}

void SctpBackedChannel::OnTransportReady() {
  transport_available_ = true;
  // Repeated ready reports stop here once the channel has left kConnecting. A channel still
  // without an id stays connecting until AssignStreamIds gives it one and calls again.
  if (state_ != DataChannelState::kConnecting || !stream_id_.has_value()) return;
  std::shared_ptr<DataChannelHub> hub = hub_.lock();
  if (!hub) return;
  // A negotiated channel sends no handshake and opens directly. Otherwise role 0 sends the open
  // message and any other role the acknowledgement; the opener does not wait for the reply before
  // it counts as open.
  if (!settings_.negotiated) {
    const std::vector<uint8_t> control = settings_.open_handshake_role == 0
                                             ? WriteOpenMessage(OpenMessageFor(label_, settings_))
                                             : WriteOpenAckMessage();
    RtcErrorRecord sent = hub->SendOnStream(*this, DataMessageKind::kControl, control);
    if (!sent.ok()) {
      CloseAbruptly(sent);
      return;
    }
  }
  SetState(DataChannelState::kOpen);
}

// Writes the state directly instead of through SetState, so OnChannelStateChange does not run and
// no state report is posted. FailAllChannels releases the stream id itself for that reason.
void SctpBackedChannel::OnTransportClosed(const RtcErrorRecord& error) {
  error_ = error;
  transport_available_ = false;
  state_ = DataChannelState::kClosed;  // the hub let go of it already
}

void SctpBackedChannel::CloseAbruptly(const RtcErrorRecord& error) {
  if (state_ == DataChannelState::kClosed) return;
  error_ = error;
  LOG(WARNING) << "Data channel " << label_ << " closed: " << error;
  SetState(DataChannelState::kClosed);
}

void SctpBackedChannel::OnClosingProcedureComplete() { SetState(DataChannelState::kClosed); }

void SctpBackedChannel::Close() {
  if (state_ == DataChannelState::kClosed || state_ == DataChannelState::kClosing) return;
  std::shared_ptr<DataChannelHub> hub = hub_.lock();
  // With no hub or no stream id there is no stream to reset and no completion to wait for, so the
  // channel closes at once.
  if (!hub || !stream_id_.has_value()) {
    SetState(DataChannelState::kClosed);
    return;
  }
  // Set before the reset: if the transport reported the stream closed from within ResetStream, a
  // later write of kClosing would overwrite kClosed. Normally kClosed arrives afterwards, through
  // the hub's OnStreamClosed.
  SetState(DataChannelState::kClosing);
  hub->RemoveChannelStream(stream_id_);
}

void SctpBackedChannel::OnDataReceived(DataMessageKind kind, std::span<const uint8_t> bytes) {
  if (kind == DataMessageKind::kControl) {
    // The acknowledgement of our open message; the channel is open already.
    if (!IsOpenAckMessage(bytes)) LOG(WARNING) << "Data channel " << label_ << " ignores a control message";
    return;
  }
  // Control messages have returned above, so the counters cover application messages only. Send
  // matches this: the handshake goes straight to SendOnStream and is not counted.
  ++messages_received_;
  bytes_received_ += bytes.size();
  // The callback gets its own copy of the bytes, so it may keep them after the transport's buffer
  // is gone.
  if (on_message_) on_message_(kind, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

bool SctpBackedChannel::Send(DataMessageKind kind, std::span<const uint8_t> bytes) {
  std::shared_ptr<DataChannelHub> hub = hub_.lock();
  if (state_ != DataChannelState::kOpen || !hub || kind == DataMessageKind::kControl) return false;
  if (!hub->SendOnStream(*this, kind, bytes).ok()) return false;
  ++messages_sent_;
  bytes_sent_ += bytes.size();
  return true;
}

DataChannelStatsRecord SctpBackedChannel::GetStats() const {
  DataChannelStatsRecord stats;
  stats.internal_id = internal_id_;
  stats.label = label_;
  stats.protocol = settings_.protocol;
  stats.stream_id = stream_id_.stream_id_int();
  stats.state = state_;
  stats.messages_sent = messages_sent_;
  stats.messages_received = messages_received_;
  stats.bytes_sent = bytes_sent_;
  stats.bytes_received = bytes_received_;
  return stats;
}

std::shared_ptr<DataChannelHub> DataChannelHub::Create(RtcTaskQueue* signaling, RtcTaskQueue* network,
                                                       Observer observer, int max_streams) {
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  return std::shared_ptr<DataChannelHub>(new DataChannelHub(signaling, network, std::move(observer), max_streams));
}

// self_for_channels_ points at the hub without owning it: its deleter does nothing. It exists so
// that the channels' weak references can be expired at a chosen moment, independently of who owns
// the hub.
DataChannelHub::DataChannelHub(RtcTaskQueue* signaling, RtcTaskQueue* network, Observer observer, int max_streams)
    : signaling_(signaling),
      network_(network),
      observer_(std::move(observer)),
      allocator_(max_streams),
      self_for_channels_(this, [](DataChannelHub*) {}),
      signaling_safety_(SafetyFlag::Create()) {}

DataChannelHub::~DataChannelHub() {
  // Tasks posted to the signalling thread carry a raw hub pointer and are guarded by this flag, so
  // it is lowered before anything is torn down.
  signaling_safety_->SetNotAlive();
  if (transport_) transport_->SetDataSink(nullptr);
  // Channels the application still holds can outlive the hub; from here their lock() yields null.
  self_for_channels_.reset();
}

void DataChannelHub::SetDataTransport(DataChannelTransport* transport) {
  // The old transport is silenced before the new one is connected. Setting the same transport
  // again therefore ends with the hub as its sink, where the reverse order would leave it with
  // none.
  if (transport_) transport_->SetDataSink(nullptr);
  transport_ = transport;
  if (transport_) transport_->SetDataSink(this);
}

// Leaves `id` reserved, or empty when none was asked for or the refusal is tolerated. The
// allocator also refuses ids at or beyond its stream limit, so those take the same path as ids
// already in use.
RtcErrorRecord DataChannelHub::ReserveStreamId(StreamId* id, bool fail_if_taken) {
  if (!id->has_value()) return RtcErrorRecord::Ok();
  if (allocator_.Reserve(*id)) return RtcErrorRecord::Ok();
  if (!fail_if_taken) {
    *id = StreamId();  // allocated later, for the DTLS role
    return RtcErrorRecord::Ok();
  }
  return MakeRtcError(RtcErrorType::kBadArgument, "Stream id " + std::to_string(id->value()) + " is in use");
}

RtcValueOrError<DataChannelHandle> DataChannelHub::OpenDataChannel(const std::string& label,
                                                                   const DataChannelSettings& settings) {
  if (!DataChannelSettingsValid(label, settings)) {
    return MakeRtcError(RtcErrorType::kBadArgument, kInvalidSettingsText);
  }
  DataChannelSettings copy = settings;
  RtcValueOrError<std::shared_ptr<SctpBackedChannel>> result =
      RtcErrorRecord(RtcErrorType::kInternalFailure, "The channel was not made");
  // The channel list belongs to the network thread, so the signalling thread waits here while the
  // channel is made. The copy is needed because creation writes the final id back into the
  // settings.
  BlockingCall(*network_, [&] {
    result = CreateChannelOnNetwork(label, copy);
    if (!result.ok()) return;
    const bool ready = transport_ && transport_->IsReadyToSend();
    if (ready) {
      // The ready step runs as a separate network task after creation. The task holds a reference,
      // so the channel exists until it has run. If the transport is not ready, OnReadyToSend does
      // this later.
      network_->PostTask(base::SourceLocation::Current(), base::BindOnce([](std::shared_ptr<SctpBackedChannel> channel) {
                                      channel->OnTransportReady();
                                    },
                                                   result.value()));
    }
  });
  if (!result.ok()) return result.error();
  channel_usage_ = kDataChannelsInUse;
  return DataChannelHandle{result.MoveValue(), signaling_safety_};
}

RtcValueOrError<std::shared_ptr<SctpBackedChannel>> DataChannelHub::CreateChannelOnNetwork(
    const std::string& label, DataChannelSettings& settings) {
  StreamId id(settings.id);
  RtcErrorRecord reserved = ReserveStreamId(&id, settings.fail_if_id_taken);
  if (!reserved.ok()) return reserved;
  // Writes back the outcome of the reservation, so a dropped id does not linger in the settings
  // the channel copies.
  settings.id = id.stream_id_int();
  // A channel without a fallback role leaves the one recorded earlier in place.
  if (settings.fallback_tls_role) fallback_tls_role_ = settings.fallback_tls_role;
  auto channel = std::make_shared<SctpBackedChannel>(self_for_channels_, label, transport_ != nullptr, settings,
                                                     signaling_, network_);
  channels_.push_back(channel);
  // A channel without an id gets its stream in AssignStreamIds, once the DTLS role is known.
  if (id.has_value()) AddChannelStream(id);
  return channel;
}

void DataChannelHub::AssignStreamIds(DtlsRole role) {
  const bool ready = transport_ && transport_->IsReadyToSend();
  std::vector<std::shared_ptr<SctpBackedChannel>> failed;
  for (auto it = channels_.begin(); it != channels_.end();) {
    std::shared_ptr<SctpBackedChannel> channel = *it;
    if (channel->stream_id().has_value()) {
      ++it;
      continue;
    }
    StreamId id = allocator_.AllocateFor(role);
    if (!id.has_value()) {
      // Taken off the list now and closed after the loop, because closing re-enters
      // OnChannelStateChange, which searches this same list. `failed` keeps the channel alive
      // until then.
      failed.push_back(std::move(channel));
      it = channels_.erase(it);
      continue;
    }
    // Must come before OnTransportReady, which returns early for a channel that has no id.
    channel->SetStreamId(id);
    AddChannelStream(id);
    if (ready) {
      LOG(INFO) << kTransportReadyText;
      channel->OnTransportReady();
    }
    ++it;
  }
  for (const std::shared_ptr<SctpBackedChannel>& channel : failed) {
    channel->CloseAbruptly(RtcErrorRecord(RtcErrorType::kOperationNotSupported, kIdsExhaustedText));
  }
}

void DataChannelHub::OnChannelStateChange(SctpBackedChannel* channel, DataChannelState state) {
  const int32_t internal_id = channel->internal_id();
  if (state == DataChannelState::kClosed) {
    allocator_.Release(channel->stream_id());
    // The list may hold the last reference: the channel goes with it.
    auto found = std::find_if(channels_.begin(), channels_.end(),
                              [&](const std::shared_ptr<SctpBackedChannel>& c) { return c.get() == channel; });
    if (found != channels_.end()) {
      std::shared_ptr<SctpBackedChannel> kept = std::move(*found);
      channels_.erase(found);
      // The caller is still inside a method of this channel. Handing the reference to an empty
      // task puts off destruction until that call has returned.
      network_->PostTask(base::SourceLocation::Current(), base::BindOnce([](std::shared_ptr<SctpBackedChannel>) {}, std::move(kept)));
    }
  }
  // Computed after the removal, on the thread that owns the list, and carried along by value. With
  // two channels, closing the first reports 2 (in use) and closing the second reports 1 (used).
  const uint8_t usage = channels_.empty() ? kDataChannelsUsed : kDataChannelsInUse;
  signaling_->PostTask(base::SourceLocation::Current(), SafeTask(signaling_safety_,
                                           base::BindOnce(
                                               [](DataChannelHub* hub, int32_t id, DataChannelState s, uint8_t u) {
                                                 hub->channel_usage_ = u;
                                                 if (hub->observer_.on_state_change) hub->observer_.on_state_change(id, s);
                                               },
                                               this, internal_id, state, usage)));
}

// True means the message was consumed, even if it was malformed or no channel could be made. False
// passes it on to an existing channel, which is how acknowledgements get there.
bool DataChannelHub::OnIncomingControlMessage(int32_t stream_id, DataMessageKind kind, std::span<const uint8_t> bytes) {
  if (kind != DataMessageKind::kControl || !IsOpenMessage(bytes)) return false;
  DataChannelOpenMessage message;
  if (!ParseOpenMessage(bytes, &message)) {
    LOG(WARNING) << "Failed to parse the open message of stream " << stream_id;
    return true;
  }
  DataChannelSettings settings;
  settings.id = stream_id;
  ApplyOpenMessage(message, &settings);
  // Marks this side as the one that answers, so OnTransportReady writes the acknowledgement
  // instead of an open message.
  settings.open_handshake_role = 1;
  RtcValueOrError<std::shared_ptr<SctpBackedChannel>> made = CreateChannelOnNetwork(message.label, settings);
  if (!made.ok()) {
    LOG(ERROR) << "Failed to make the channel the peer opened: " << RtcErrorTypeName(made.error().type());
    return true;
  }
  const bool ready = transport_ && transport_->IsReadyToSend();
  std::shared_ptr<SctpBackedChannel> channel = made.MoveValue();
  // The acknowledgement goes out at once; the connection hears of the channel on its thread.
  if (ready) channel->OnTransportReady();
  signaling_->PostTask(base::SourceLocation::Current(), SafeTask(signaling_safety_,
                                           base::BindOnce(
                                               [](DataChannelHub* hub, std::shared_ptr<SctpBackedChannel> c, bool r) {
                                                 if (hub->observer_.on_remote_channel) {
                                                   hub->observer_.on_remote_channel(std::move(c), r);
                                                 }
                                               },
                                               this, std::move(channel), ready)));
  return true;
}

void DataChannelHub::OnStreamClosed(int32_t stream_id) {
  const StreamId id(stream_id);
  // Closing below releases the id a second time through OnChannelStateChange. That has no effect,
  // since nothing can take the id in between on this thread.
  allocator_.Release(id);
  auto found = std::find_if(channels_.begin(), channels_.end(),
                            [&](const std::shared_ptr<SctpBackedChannel>& c) { return c->stream_id() == id; });
  if (found == channels_.end()) return;
  std::shared_ptr<SctpBackedChannel> channel = std::move(*found);
  // Off the list first, so OnChannelStateChange counts only the remaining channels; the local
  // reference keeps this one alive through the call.
  channels_.erase(found);
  channel->OnClosingProcedureComplete();
}

void DataChannelHub::FailAllChannels(const RtcErrorRecord& error) {
  std::vector<std::shared_ptr<SctpBackedChannel>> channels = std::move(channels_);
  channels_.clear();
  for (const std::shared_ptr<SctpBackedChannel>& channel : channels) {
    channel->OnTransportClosed(error);
    allocator_.Release(channel->stream_id());
  }
}

void DataChannelHub::DetachDataTransport(const RtcErrorRecord& error) {
  // Has to run before the reference source is replaced, and while channels_ still lists the
  // channels to be closed.
  FailAllChannels(error);
  if (transport_) {
    transport_->SetDataSink(nullptr);
    transport_ = nullptr;
  }
  // The channels' weak references to the hub expire; later ones get a new source.
  self_for_channels_ = std::shared_ptr<DataChannelHub>(this, [](DataChannelHub*) {});
}

std::vector<DataChannelStatsRecord> DataChannelHub::CollectChannelStats() const {
  std::vector<DataChannelStatsRecord> stats;
  for (const std::shared_ptr<SctpBackedChannel>& channel : channels_) stats.push_back(channel->GetStats());
  return stats;
}

void DataChannelHub::AddChannelStream(StreamId id) {
  if (transport_) transport_->OpenStream(id.stream_id_int());
}

void DataChannelHub::RemoveChannelStream(StreamId id) {
  if (transport_) transport_->ResetStream(id.stream_id_int());
}

RtcErrorRecord DataChannelHub::SendOnStream(const SctpBackedChannel& channel, DataMessageKind kind,
                                            std::span<const uint8_t> bytes) {
  // Send turns this error into false, whereas a handshake that meets it closes the channel.
  if (!transport_) return RtcErrorRecord(RtcErrorType::kWrongState, "No data transport");
  return transport_->SendData(channel.stream_id().stream_id_int(), kind, channel.settings(), bytes);
}

void DataChannelHub::OnDataReceived(int32_t stream_id, DataMessageKind kind, std::span<const uint8_t> bytes) {
  // Open messages are tried first, because the channel they ask for does not exist yet and the
  // search below would not find it.
  if (OnIncomingControlMessage(stream_id, kind, bytes)) return;
  const StreamId id(stream_id);
  for (const std::shared_ptr<SctpBackedChannel>& channel : channels_) {
    if (channel->stream_id() == id) {
      channel->OnDataReceived(kind, bytes);
      return;
    }
  }
  LOG(VERBOSE) << "A data message for stream " << stream_id << ", which no channel has";
}

void DataChannelHub::OnReadyToSend() {
  // Copied: telling a channel may close it.
  std::vector<std::shared_ptr<SctpBackedChannel>> channels = channels_;
  // Channels already open ignore the call, so the transport may report readiness repeatedly.
  for (const std::shared_ptr<SctpBackedChannel>& channel : channels) channel->OnTransportReady();
}

}  // namespace rtc
