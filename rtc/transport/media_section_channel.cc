/*
 * Joins one media section to the engine's sender and receiver on one side and to an RTP transport
 * on the other. Applying a description fills a parameter record, gives it to the engine, brings
 * the streams in line, and takes demuxer criteria and header extensions to the network thread with
 * a blocking call, which a NetworkUpdateBatch can gather into one. Packets to send hop to the
 * network thread too, while attaching and enabling reach the worker as posted tasks guarded by
 * safety_. Sending needs the channel enabled, both directions to allow it, and a transport that
 * has been writable once.
 */
#include "rtc/transport/media_section_channel.h"

#include <algorithm>
#include <random>
#include <utility>

#include "base/location.h"
#include "base/logging.h"

namespace rtc {
namespace {

// The shared size rule of RTP and RTCP: at least a fixed header, at most what one UDP datagram
// over IPv4 carries.
constexpr size_t kMaxPacketSize = 65507;
// Both bounds are inclusive: RTP of 12 bytes passes and of 11 is refused, RTCP may be as short as
// 4, and 65507 (65535 less 20 bytes of IPv4 and 8 of UDP header) still passes.
bool ValidPacketSize(bool rtcp, size_t size) { return size >= (rtcp ? 4u : 12u) && size <= kMaxPacketSize; }

template <typename T>
std::string SetText(const std::set<T>& values) {
  std::string out = "[";
  bool first = true;
  for (T value : values) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(static_cast<uint32_t>(value));
  }
  return out + "]";
}

std::string FirstSsrcText(const MediaSourceDescription& source) {
  return source.ssrcs.empty() ? std::string("unsignaled") : std::to_string(source.ssrcs.front());
}

bool HasSsrc(const MediaSourceDescription& source, uint32_t ssrc) {
  return std::find(source.ssrcs.begin(), source.ssrcs.end(), ssrc) != source.ssrcs.end();
}

// Fills the fields that sender and receiver records share. It leaves is_stream_active alone,
// because the two callers take it from different places: the description's direction for a
// receiver, the last record for a sender.
void FillParametersFrom(const MediaSectionDescription& description, std::vector<HeaderExtensionEntry> extensions,
                        MediaChannelParameters* parameters) {
  parameters->codecs = description.codecs;
  parameters->extensions = std::move(extensions);
  parameters->rtcp_reduced_size = description.rtcp_reduced_size;
  parameters->remote_estimate = description.remote_estimate;
}

}  // namespace

std::string DemuxerCriteria::ToString() const {
  return "{mid: " + mid + ", rid: " + rid + ", ssrcs: " + SetText(ssrcs) + ", payload types: " + SetText(payload_types) +
         "}";
}

SsrcGenerator::SsrcGenerator() : state_(std::random_device{}()) {}

// Seeds a fresh generator from the counter on each call and draws until the value is neither 0 nor
// already in used_. The insert is both the test and the reservation, so one generator does not
// hand out the same SSRC twice.
uint32_t SsrcGenerator::Next() {
  std::mt19937 random(state_++);
  for (;;) {
    const uint32_t ssrc = static_cast<uint32_t>(random());
    if (ssrc != 0 && used_.insert(ssrc).second) return ssrc;
  }
}

// When both sides have SSRCs, a's first one must be somewhere in b's list, so the order of
// arguments matters: {10} matches {20, 10}, but {20, 10} does not match {10}. Otherwise the
// restriction ids must be equal in number and order. That second way lets a source whose SSRCs
// were generated here match the same source described again by rids alone. Without SSRCs on both
// sides and without rids, nothing matches.
bool SourceMatches(const MediaSourceDescription& a, const MediaSourceDescription& b) {
  if (!a.ssrcs.empty() && !b.ssrcs.empty()) return HasSsrc(b, a.ssrcs.front());
  if (a.rids.empty() || a.rids.size() != b.rids.size()) return false;
  for (size_t i = 0; i < a.rids.size(); ++i) {
    if (a.rids[i].rid != b.rids[i].rid) return false;
  }
  return true;
}

bool DirectionIncludesSend(MediaDirection direction) {
  return direction == MediaDirection::kSendRecv || direction == MediaDirection::kSendOnly;
}

bool DirectionIncludesReceive(MediaDirection direction) {
  return direction == MediaDirection::kSendRecv || direction == MediaDirection::kRecvOnly;
}

// Keeps one entry per URI, in the order the URIs first appear. A later duplicate takes the earlier
// one's place only if the two differ in encryption and the later has the preferred kind. With
// prefer_encrypted false, {U, id 3, encrypted} followed by {U, id 5, plain} leaves id 5; two plain
// entries leave the first.
std::vector<HeaderExtensionEntry> FilterHeaderExtensions(const std::vector<HeaderExtensionEntry>& extensions,
                                                         bool prefer_encrypted) {
  std::vector<HeaderExtensionEntry> out;
  out.reserve(extensions.size());
  for (const HeaderExtensionEntry& extension : extensions) {
    auto same = std::find_if(out.begin(), out.end(), [&](const HeaderExtensionEntry& e) { return e.uri == extension.uri; });
    if (same == out.end()) {
      out.push_back(extension);
    } else if (same->encrypt != extension.encrypt && extension.encrypt == prefer_encrypted) {
      *same = extension;
    }
  }
  return out;
}

MediaSectionChannel::MediaSectionChannel(MediaType kind, std::string mid, bool srtp_required, RtcTaskQueue* worker,
                                         RtcTaskQueue* network, SsrcGenerator* ssrc_generator)
    : sender_(std::make_unique<MediaEngineSender>(kind)),
      receiver_(std::make_unique<MediaEngineReceiver>(kind)),
      worker_(worker),
      network_(network),
      kind_(kind),
      mid_(std::move(mid)),
      safety_(SafetyFlag::Create()),
      srtp_required_(srtp_required),
      ssrc_generator_(ssrc_generator) {
  // Reads the member, since the parameter was moved from in the initializer list.
  criteria_.mid = mid_;
}

MediaSectionChannel::~MediaSectionChannel() {
  LOG(VERBOSE) << "Destroying the channel of " << Description();
  // Comes first, so that tasks already posted with safety_ find the flag dead and do not run on a
  // channel being torn down. An attached transport must still exist at this point, because
  // disconnecting may unregister the sink from it.
  safety_->SetNotAlive();
  if (transport_) DisconnectFromTransport();
  first_packet_callback_ = nullptr;
  safety_.reset();
  receiver_.reset();
  sender_.reset();
}

std::string MediaSectionChannel::Description() const {
  return "mid " + mid_ + (kind_ == MediaType::kAudio ? " (audio)" : " (video)");
}

void MediaSectionChannel::ConnectToTransport() {
  // Each connection gets its own flag, and the callback below holds a share of it. Nothing here
  // unsubscribes from the transport: marking the flag dead is what silences a callback that an
  // earlier transport still keeps.
  transport_subscription_ = SafetyFlag::Create();
  std::shared_ptr<SafetyFlag> subscription = transport_subscription_;
  transport_->SubscribeReadyToSend([this, subscription](bool ready) {
    if (!subscription->alive()) return;
    sender_->SetReadyToSend(ready);
    UpdateWritableState();
  });
  // Criteria learned while there was no transport are registered now. With neither SSRCs nor
  // payload types there is nothing to route by, and registration waits for a description to bring
  // some.
  if (!criteria_.ssrcs.empty() || !criteria_.payload_types.empty()) RegisterOnTransport(criteria_);
}

// Ends the link to the current transport but leaves transport_ itself for the caller to replace.
// The flag is marked dead before this share is dropped, as the callback's own share keeps it in
// existence. Clearing registered_ keeps RegisterOnTransport from unregistering, on the next
// transport, a sink that was never there.
void MediaSectionChannel::DisconnectFromTransport() {
  if (transport_subscription_) transport_subscription_->SetNotAlive();
  transport_subscription_.reset();
  if (registered_) transport_->UnregisterRtpDemuxerSink(this);
  registered_ = false;
}

void MediaSectionChannel::UpdateWritableState() {
  if (transport_ && transport_->IsReadyToSend()) {
    OnTransportWritable();
  } else {
    OnTransportNotWritable();
  }
}

// Replaces the transport; null only detaches, and the same pointer again changes nothing. The old
// one is disconnected while transport_ still points at it. When A is replaced by B, the worker
// gets two tasks in order, first "not ready" and then B's readiness, so B's value is the one that
// stays.
bool MediaSectionChannel::AttachRtpTransport(RtpMediaTransport* transport) {
  if (transport == transport_) return true;
  if (transport_) {
    DisconnectFromTransport();
    worker_->PostTask(base::SourceLocation::Current(), SafeTask(safety_, base::BindOnce(
                                                       [](MediaSectionChannel* self) {
                                                         // Nothing leaves without a transport.
                                                         self->sender_->SetReadyToSend(false);
                                                         self->UpdateMediaSendReceiveState();
                                                       },
                                                       this)));
  }
  transport_ = transport;
  if (!transport) return true;
  ConnectToTransport();
  sender_->SetNetworkInterface(this);
  receiver_->SetNetworkInterface(this);
  // The sender's state is the worker thread's: the new transport's readiness goes there, after
  // what a detach above posted.
  worker_->PostTask(base::SourceLocation::Current(), SafeTask(safety_, base::BindOnce(
                                                     [](MediaSectionChannel* self, bool ready) {
                                                       self->sender_->SetReadyToSend(ready);
                                                     },
                                                     this, transport->IsReadyToSend())));
  UpdateWritableState();
  // Options set before this transport came, or on an earlier one, are played back to it. The RTCP
  // list is used only without RTCP mux, since with mux RTCP travels over the RTP transport and its
  // options would touch that one.
  for (const auto& [option, value] : rtp_options_) transport->SetRtpOption(option, value);
  if (!transport->rtcp_mux_enabled()) {
    for (const auto& [option, value] : rtcp_options_) transport->SetRtcpOption(option, value);
  }
  return true;
}

// Takes kind 0 for RTP and 1 for RTCP. The value is remembered before the transport is looked at,
// so -1 for want of a transport does not mean the option is lost: AttachRtpTransport applies it
// later. With any other kind, -1 means that nothing was stored.
int MediaSectionChannel::SetTransportOption(int kind, int option, int value) {
  if (kind != 0 && kind != 1) return -1;
  std::vector<std::pair<int, int>>& options = kind == 0 ? rtp_options_ : rtcp_options_;
  // One entry per option: a repeated set takes the place of the earlier one.
  auto found = std::find_if(options.begin(), options.end(), [&](const auto& entry) { return entry.first == option; });
  if (found != options.end()) {
    found->second = value;
  } else {
    options.emplace_back(option, value);
  }
  if (!transport_) return -1;
  return kind == 0 ? transport_->SetRtpOption(option, value) : transport_->SetRtcpOption(option, value);
}

void MediaSectionChannel::OnTransportWritable() {
  // Acts on the change alone, so repeated ready signals neither log nor post again.
  if (writable_) return;
  writable_ = true;
  LOG(INFO) << "The channel of " << Description() << " is writable"
            << (was_ever_writable_ ? "" : " for the first time");
  if (!was_ever_writable_) {
    worker_->PostTask(base::SourceLocation::Current(), SafeTask(safety_, base::BindOnce(
                                                       [](MediaSectionChannel* self) {
                                                         // The worker has its own copy of the flag because
                                                         // IsReadyToSendMedia reads it there, while
                                                         // was_ever_writable_ belongs to the code that
                                                         // follows the transport. Once set, neither is
                                                         // cleared here, so the task is posted for the first
                                                         // writable moment only.
                                                         self->was_ever_writable_on_worker_ = true;
                                                         self->UpdateMediaSendReceiveState();
                                                       },
                                                       this)));
  }
  was_ever_writable_ = true;
}

// Leaves was_ever_writable_ as it is: a passing loss of writability does not stop the sender.
// Packets sent meanwhile are turned down one by one by the IsWritable check in SendMediaPacket.
void MediaSectionChannel::OnTransportNotWritable() {
  if (!writable_) return;
  writable_ = false;
  LOG(INFO) << "The channel of " << Description() << " is not writable";
}

bool MediaSectionChannel::SendMediaPacket(bool rtcp, std::span<const uint8_t> packet, const MediaPacketOptions& options) {
  // The packet path is the network thread's: the transport protects what it sends in the buffer
  // and sessions it receives with there. An engine that sends from another thread (the worker's)
  // waits for the network thread to send.
  if (network_ && !network_->IsCurrent()) {
    // Capturing by reference is sound because the call blocks: the packet's bytes and the options
    // outlive the lambda. On the network thread the same method runs again and falls through to
    // the checks below.
    return BlockingCall(*network_, [&] { return SendMediaPacket(rtcp, packet, options); });
  }
  // From here false means the packet was not sent: there is no transport, it is not writable for
  // this kind of packet, the size is out of range, SRTP is required but not active, or the
  // transport itself refused.
  if (!transport_ || !transport_->IsWritable(rtcp)) return false;
  if (!ValidPacketSize(rtcp, packet.size())) {
    LOG(ERROR) << "The channel of " << Description() << " refuses an " << (rtcp ? "RTCP" : "RTP")
               << " packet of " << packet.size() << " bytes";
    return false;
  }
  // Keeps media from leaving in the clear before the keys are in place. OnRtpPacket holds received
  // packets to the same rule.
  if (srtp_required_ && !transport_->IsSrtpActive()) return false;
  return rtcp ? transport_->SendRtcpPacket(packet) : transport_->SendRtpPacket(packet);
}

void MediaSectionChannel::OnRtpPacket(const RtpPacketReceived& packet) {
  if (first_packet_callback_) {
    // The callback is moved out and the member cleared before the call, so it runs once and may
    // itself set a new first_packet_callback_ without losing it. It runs ahead of the SRTP check,
    // so a packet dropped there still counts as the first.
    std::function<void()> callback = std::move(first_packet_callback_);
    first_packet_callback_ = nullptr;
    callback();
  }
  if (srtp_required_ && (!transport_ || !transport_->IsSrtpActive())) {
    LOG(WARNING) << "The channel of " << Description() << " drops an RTP packet while SRTP is not active";
    return;
  }
  receiver_->OnPacket(packet);
}

void MediaSectionChannel::ForwardNetworkRoute(const std::optional<NetworkRouteInfo>& route) {
  LOG(INFO) << "Network route of " << Description() << (route ? " changed" : " lost");
  // A lost route reaches the sender as a default NetworkRouteInfo, and a missing transport as an
  // empty name, so the sender is told in both cases.
  NetworkRouteInfo info;
  if (route) info = *route;
  std::string name;
  if (transport_ && transport_->rtp_packet_transport()) name = transport_->rtp_packet_transport()->transport_name();
  sender_->OnNetworkRouteChanged(name, info);
}

// enabled_requested_ is the caller's side of the state and enabled_ the worker's. Comparing with
// the request rather than with enabled_ matters while a task is still queued: enable followed at
// once by disable posts two tasks, which run in that order and leave the channel disabled.
void MediaSectionChannel::SetChannelEnabled(bool enabled) {
  if (enabled == enabled_requested_) return;
  enabled_requested_ = enabled;
  worker_->PostTask(base::SourceLocation::Current(), SafeTask(safety_, base::BindOnce(
                                                     [](MediaSectionChannel* self, bool enable) {
                                                       if (enable) {
                                                         self->EnableMediaOnWorker();
                                                       } else {
                                                         self->DisableMediaOnWorker();
                                                       }
                                                     },
                                                     this, enabled)));
}

void MediaSectionChannel::EnableMediaOnWorker() {
  if (enabled_) return;
  LOG(INFO) << "Enabling the channel of " << Description();
  enabled_ = true;
  UpdateMediaSendReceiveState();
}

void MediaSectionChannel::DisableMediaOnWorker() {
  if (!enabled_) return;
  LOG(INFO) << "Disabling the channel of " << Description();
  enabled_ = false;
  UpdateMediaSendReceiveState();
}

// The remote direction is seen from the peer, so it must include receive for us to send: local
// sendrecv with remote sendonly gives false. The last condition asks whether the transport was
// ever writable, not whether it is now.
bool MediaSectionChannel::IsReadyToSendMedia() const {
  return enabled_ && DirectionIncludesSend(local_direction_) && DirectionIncludesReceive(remote_direction_) &&
         was_ever_writable_on_worker_;
}

// Returns whether the type is new. It is noted in handled_payload_types_ even while demuxing by
// payload type is off, so that SetPayloadTypeDemuxing can rebuild the criteria when it is turned
// on.
bool MediaSectionChannel::AddHandledPayloadType(uint8_t payload_type) {
  if (handled_payload_types_.test(payload_type)) return false;
  handled_payload_types_.set(payload_type);
  if (payload_type_demuxing_enabled_) criteria_.payload_types.insert(payload_type);
  return true;
}

// Returns whether the demuxer has to be told. Types are only added, and those of earlier
// descriptions stay: with 96 and 111 handled, a description with 96 and 97 gives 96, 97, 111 and
// true, and the same one again gives false. With payload type demuxing off the types are noted but
// the result is false.
bool MediaSectionChannel::AddReceivedPayloadTypes(const MediaSectionDescription& description) {
  if (!DirectionIncludesReceive(description.direction)) return false;
  bool added = false;
  for (const SectionCodec& codec : description.codecs) {
    if (AddHandledPayloadType(static_cast<uint8_t>(codec.payload_type))) added = true;
  }
  return added && payload_type_demuxing_enabled_;
}

void MediaSectionChannel::FillLocalReceiveParameters(const MediaSectionDescription& description,
                                                     std::vector<HeaderExtensionEntry> extensions,
                                                     ReceiverParametersRecord* parameters) const {
  // Every field of a receiver's record comes from the description: nothing of the last one stays.
  FillParametersFrom(description, std::move(extensions), parameters);
  // The description is the local one here, so its direction is our own, and receiving is active
  // when it includes receive.
  parameters->is_stream_active = DirectionIncludesReceive(description.direction);
}

void MediaSectionChannel::FillRemoteSendParameters(const MediaSectionDescription& description,
                                                   SenderParametersRecord* parameters) const {
  // Only whether the stream is active stays from the last record; the description gives the rest
  // (its lists are not copied from the last record first, only to be replaced).
  parameters->is_stream_active = last_sender_parameters_.is_stream_active;
  FillParametersFrom(description, FilterHeaderExtensions(description.rtp_header_extensions, false), parameters);
  parameters->max_bandwidth_bps = description.bandwidth;
  parameters->extmap_allow_mixed = description.extmap_allow_mixed_enum != ExtmapMixedMode::kNone;
  parameters->mid = mid();
}

bool MediaSectionChannel::SetPayloadTypeDemuxing(bool enabled) {
  if (payload_type_demuxing_enabled_ == enabled) return true;
  payload_type_demuxing_enabled_ = enabled;
  // The old set is kept for comparison, so that a switch which changes no routes, such as one made
  // before any type is handled, saves the blocking trip to the network thread. Without a transport
  // the new set waits in criteria_ until ConnectToTransport registers it.
  const std::set<uint8_t> before = criteria_.payload_types;
  if (enabled) {
    for (size_t type = 0; type < handled_payload_types_.size(); ++type) {
      if (handled_payload_types_.test(type)) criteria_.payload_types.insert(static_cast<uint8_t>(type));
    }
  } else {
    criteria_.payload_types.clear();
  }
  if (criteria_.payload_types == before || !transport_) return true;
  return RegisterDemuxerSink();
}

// Returns whether there was anything to clear. UpdateRemoteSources uses that to decide if the sink
// must be registered again even though the SSRCs stay the same.
bool MediaSectionChannel::ClearHandledPayloadTypes() {
  if (handled_payload_types_.none()) return false;
  handled_payload_types_.reset();
  criteria_.payload_types.clear();
  return true;
}

// Collects in drop the indexes of our codecs whose packetization the other side left out; the
// caller resets those in a copy. If ours is VP8 with "raw" and theirs is VP8 without, index 0 is
// dropped. If theirs names a different packetization, or names one where ours has none, and no
// other counterpart agrees, the result is false with error set. A codec without a counterpart is
// left alone.
bool MediaSectionChannel::PacketizationsToDrop(const std::vector<SectionCodec>& ours,
                                               const std::vector<SectionCodec>& theirs, std::vector<size_t>* drop,
                                               std::string* error) const {
  // Codecs match by format alone, so dropping a packetization never changes the rest of the walk.
  std::vector<const SectionCodec*> matched;
  matched.reserve(ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    const SectionCodec& codec = ours[i];
    // An earlier codec of the same format has already agreed with the other side, so this one is
    // not held to account for a packetization of its own.
    if (std::any_of(matched.begin(), matched.end(), [&](const SectionCodec* m) { return CodecsMatch(*m, codec); })) {
      continue;
    }
    bool counterpart = false, ignorable = false, match = false;
    for (const SectionCodec& other : theirs) {
      if (!CodecsMatch(other, codec)) continue;
      counterpart = true;
      if (!other.packetization && !codec.packetization) {
        match = true;
        break;
      }
      // No break here: a later counterpart may still agree exactly. The ignorable mark outlives
      // such a match, and it is tested first below.
      if (!other.packetization && codec.packetization) {
        ignorable = true;
      } else if (other.packetization && codec.packetization && *other.packetization == *codec.packetization) {
        match = true;
        break;
      }
    }
    if (!counterpart) continue;
    if (ignorable) {
      drop->push_back(i);
    } else if (!match) {
      *error = "Failed to set the packetization of payload type " + std::to_string(codec.payload_type) + " in mid " + mid_;
      return false;
    }
    if (match) matched.push_back(&codec);
  }
  return true;
}

// Brings the engine's send streams in line with the given list: first it removes those no longer
// listed, then it adds the new ones. A failure does not end the walk; error then holds the text of
// the latest failure, the result is false, and local_sources_ still takes the new list.
bool MediaSectionChannel::UpdateLocalSources(const std::vector<MediaSourceDescription>& sources, std::string* error) {
  bool result = true;
  for (const MediaSourceDescription& current : local_sources_) {
    // A source kept without SSRCs had no restriction ids either and was given no send stream
    // below, so there is nothing to remove.
    if (current.ssrcs.empty()) continue;
    if (std::any_of(sources.begin(), sources.end(),
                    [&](const MediaSourceDescription& n) { return SourceMatches(current, n); })) {
      continue;
    }
    if (!sender_->RemoveSendStream(current.ssrcs.front())) {
      *error = "Failed to remove the send stream with SSRC " + std::to_string(current.ssrcs.front()) + " from mid " + mid_;
      result = false;
    }
  }
  std::vector<MediaSourceDescription> updated;
  for (const MediaSourceDescription& source : sources) {
    auto existing = std::find_if(local_sources_.begin(), local_sources_.end(),
                                 [&](const MediaSourceDescription& c) { return SourceMatches(source, c); });
    if (existing != local_sources_.end()) {
      // Keeps the stored source, not the incoming one: the stored one carries the SSRCs generated
      // for its rids, and a repeated description must not lose or change them.
      updated.push_back(*existing);
      continue;
    }
    updated.push_back(source);
    // The reference stays valid because nothing is pushed to updated again before the next turn of
    // the loop. SSRCs filled in through it are thus stored with the source.
    MediaSourceDescription& added = updated.back();
    if (added.ssrcs.empty() && added.rids.empty()) continue;
    if (!added.ssrcs.empty() && !added.rids.empty()) {
      *error = "A local source with SSRC " + std::to_string(added.ssrcs.front()) +
               " also names restriction ids in mid " + mid_;
      result = false;
      continue;
    }
    if (added.ssrcs.empty()) {
      // One SSRC per restriction id, each with its RTX SSRC; no FEC.
      std::vector<uint32_t> primaries, repairs;
      for (size_t i = 0; i < added.rids.size(); ++i) {
        primaries.push_back(ssrc_generator_->Next());
        repairs.push_back(ssrc_generator_->Next());
      }
      // Primaries go first, so ssrcs.front(), by which streams are matched and removed, is a
      // primary. Two rids give ssrcs {P1, P2, R1, R2} and the groups SIM {P1, P2}, FID {P1, R1}
      // and FID {P2, R2}; a single rid gets no SIM group.
      added.ssrcs = primaries;
      added.ssrcs.insert(added.ssrcs.end(), repairs.begin(), repairs.end());
      if (primaries.size() > 1) added.ssrc_groups.push_back({"SIM", primaries});
      for (size_t i = 0; i < primaries.size(); ++i) added.ssrc_groups.push_back({"FID", {primaries[i], repairs[i]}});
    }
    if (sender_->AddSendStream(added)) {
      LOG(INFO) << "Added the send stream " << added.ssrcs.front() << " to " << Description();
    } else {
      *error = "Failed to add the send stream with SSRC " + std::to_string(added.ssrcs.front()) + " to mid " + mid_;
      result = false;
    }
  }
  local_sources_ = std::move(updated);
  return result;
}

// Removes receive streams that are gone, adds new ones, then registers the changed routes. It
// stops at the first failure, and remote_sources_ and remote_direction_ are written only after all
// steps have succeeded.
bool MediaSectionChannel::UpdateRemoteSources(const MediaSectionDescription& description, std::string* error) {
  bool reregister = false;
  // A peer that does not send has no payload types to route here. ClearHandledPayloadTypes is
  // evaluated only for such a direction, since it changes the state as well as testing it.
  if (!DirectionIncludesSend(description.direction) && ClearHandledPayloadTypes()) {
    reregister = payload_type_demuxing_enabled_;
  }
  const std::vector<MediaSourceDescription>& incoming = description.streams;
  const bool new_has_unsignaled =
      std::any_of(incoming.begin(), incoming.end(), [](const MediaSourceDescription& s) { return s.ssrcs.empty(); });
  const bool old_has_unsignaled = std::any_of(remote_sources_.begin(), remote_sources_.end(),
                                              [](const MediaSourceDescription& s) { return s.ssrcs.empty(); });
  for (const MediaSourceDescription& current : remote_sources_) {
    // The unsignaled stream has no SSRC to remove it by, so it is reset, and only once the new
    // list has no source without SSRCs. A signaled stream stays if its first SSRC appears anywhere
    // in an incoming source.
    if (current.ssrcs.empty() && !new_has_unsignaled) {
      receiver_->ResetUnsignaledReceiveStream();
      LOG(INFO) << "Reset the unsignaled receive stream of " << Description();
    } else if (current.ssrcs.empty() ||
               std::any_of(incoming.begin(), incoming.end(),
                           [&](const MediaSourceDescription& s) { return HasSsrc(s, current.ssrcs.front()); })) {
      continue;
    } else if (!receiver_->RemoveReceiveStream(current.ssrcs.front())) {
      *error = "Failed to remove the receive stream with SSRC " + std::to_string(current.ssrcs.front()) + " from mid " +
               mid_;
      return false;
    } else {
      LOG(INFO) << "Removed the receive stream " << current.ssrcs.front() << " from " << Description();
    }
  }
  std::set<uint32_t> ssrcs;
  for (const MediaSourceDescription& source : incoming) {
    const uint32_t first = source.ssrcs.empty() ? 0 : source.ssrcs.front();
    const bool known = std::any_of(remote_sources_.begin(), remote_sources_.end(),
                                   [&](const MediaSourceDescription& c) { return HasSsrc(c, first); });
    if ((source.ssrcs.empty() && !old_has_unsignaled) || !known) {
      if (!receiver_->AddReceiveStream(source)) {
        *error = "Failed to add the receive stream " + FirstSsrcText(source) + " to " + Description();
        return false;
      }
      LOG(INFO) << "Added the receive stream " << FirstSsrcText(source) << " to " << Description();
    }
    // Takes in every SSRC of the source, not just the first, so that packets on its repair SSRCs
    // are routed to this channel as well.
    ssrcs.insert(source.ssrcs.begin(), source.ssrcs.end());
  }
  bool registration = true;
  // The set replaces the old one whole, so SSRCs of removed sources lose their route. When the
  // SSRCs are unchanged, the sink is registered again only for payload types cleared above; either
  // way there is at most one trip to the network thread.
  if (ssrcs != criteria_.ssrcs) {
    criteria_.ssrcs = std::move(ssrcs);
    registration = RegisterDemuxerSink();
  } else if (reregister) {
    registration = RegisterDemuxerSink();
  }
  if (!registration) {
    *error = "Failed to register the demuxer sink of mid " + mid_;
    return false;
  }
  remote_sources_ = incoming;
  remote_direction_ = description.direction;
  UpdateMediaSendReceiveState();
  return true;
}

// Replaces the earlier registration rather than adding to it, so old routes do not linger beside
// the new. If the transport refuses the new criteria, registered_ is false and the channel is left
// without a registration.
bool MediaSectionChannel::RegisterOnTransport(const DemuxerCriteria& criteria) {
  if (!transport_) return true;  // registered when a transport is attached
  if (registered_) transport_->UnregisterRtpDemuxerSink(this);
  RtpDemuxerCriteria routes;
  routes.ssrcs = criteria.ssrcs;
  routes.payload_types = criteria.payload_types;
  registered_ = transport_->RegisterRtpDemuxerSink(routes, this);
  if (registered_) LOG(INFO) << "Registered " << criteria.ToString() << " of " << Description() << " on its transport";
  return registered_;
}

// The pending and complete calls must stay paired around the trip, so complete is called even if
// registration fails. This path does not look for a NetworkUpdateBatch: UpdateRemoteSources needs
// the result at once.
bool MediaSectionChannel::RegisterDemuxerSink() {
  receiver_->OnDemuxerCriteriaUpdatePending();
  DemuxerCriteria copy = criteria_;
  const bool registered = BlockingCall(*network_, [&] { return RegisterOnTransport(copy); });
  receiver_->OnDemuxerCriteriaUpdateComplete();
  return registered;
}

namespace {
// The batch of the worker thread's innermost NetworkUpdateBatch, if any.
thread_local MediaSectionChannel::NetworkUpdateBatch* current_network_batch = nullptr;
}  // namespace

// Makes this batch the current one of its thread and remembers the one it covers. Batches must
// therefore be destroyed on the thread that made them, in reverse order, as scoped objects are.
MediaSectionChannel::NetworkUpdateBatch::NetworkUpdateBatch() : outer_(current_network_batch) {
  current_network_batch = this;
}

MediaSectionChannel::NetworkUpdateBatch::~NetworkUpdateBatch() {
  // Sends whatever is still queued, with the result discarded. A caller that needs to know of a
  // failure calls Flush itself first.
  Flush(nullptr);
  current_network_batch = outer_;
}

bool MediaSectionChannel::NetworkUpdateBatch::Flush(std::string* error) {
  // An empty batch must return here, since network_ is not set until a first update is queued.
  if (updates_.empty()) return true;
  // The queue is taken out first, so a second Flush, such as the destructor's, does not repeat the
  // updates. Each one holds a plain pointer to its channel, which has to live until the flush.
  std::vector<Update> updates = std::move(updates_);
  updates_.clear();
  std::string failure;
  // One blocking call serves the whole batch, in the order queued. The first failure ends it and
  // the updates after that one are not made.
  const bool result = BlockingCall(*network_, [&] {
    for (const Update& update : updates) {
      if (!update.channel->UpdateDemuxerAndExtensionsOnNetwork(update.update_demuxer, update.extensions, &failure)) {
        return false;
      }
    }
    return true;
  });
  // Every pending demultiplexer update ends, made or not, as it would one at a time.
  for (const Update& update : updates) {
    if (update.update_demuxer) update.channel->receiver_->OnDemuxerCriteriaUpdateComplete();
  }
  if (!result && error) *error = failure;
  return result;
}

bool MediaSectionChannel::UpdateDemuxerAndExtensionsOnNetwork(
    bool update_demuxer, const std::optional<std::vector<HeaderExtensionEntry>>& extensions, std::string* error) {
  // No value leaves the transport's map as it is, while an empty list clears it.
  if (extensions && transport_) {
    RtpHeaderExtensionMap& map = transport_->header_extensions();
    map.Clear();
    for (const HeaderExtensionEntry& extension : *extensions) map.Register(extension.id, extension.uri);
  }
  // Reads criteria_ when it runs, not when it was queued, so a batched update registers the
  // criteria as they stand at the flush.
  if (update_demuxer && !RegisterOnTransport(criteria_)) {
    *error = "Failed to register the demuxer criteria " + criteria_.ToString() + " of mid " + mid_;
    return false;
  }
  return true;
}

// Passes changed extensions, new demuxer criteria or both to the network thread, and skips the
// trip if there is neither. Inside a batch, true means only that the update was queued: its
// failure comes out of Flush, and error is not written here.
bool MediaSectionChannel::UpdateDemuxerAndExtensions(bool update_demuxer,
                                                     const std::vector<HeaderExtensionEntry>& given,
                                                     std::string* error) {
  // Compared before anything is copied: a description set again mostly repeats the extensions.
  std::optional<std::vector<HeaderExtensionEntry>> extensions;
  if (given != header_extensions_) {
    header_extensions_ = given;
    extensions = given;
  }
  if (update_demuxer) receiver_->OnDemuxerCriteriaUpdatePending();
  if (!extensions && !update_demuxer) return true;
  NetworkUpdateBatch* batch = current_network_batch;
  // A batch serves a single network queue, fixed by the first update it takes. A channel on
  // another queue goes past it and makes its own blocking call.
  if (batch && (!batch->network_ || batch->network_ == network_)) {
    batch->network_ = network_;
    batch->updates_.push_back({this, update_demuxer, std::move(extensions)});
    return true;
  }
  const bool result = BlockingCall(*network_, [&] { return UpdateDemuxerAndExtensionsOnNetwork(update_demuxer, extensions, error); });
  if (update_demuxer) receiver_->OnDemuxerCriteriaUpdateComplete();
  return result;
}

AudioSectionChannel::~AudioSectionChannel() = default;

void AudioSectionChannel::UpdateAudioSendReceiveState() {
  const bool receive = ShouldReceive();
  const bool send = IsReadyToSendMedia();
  receiver_->SetReceiving(receive);
  sender_->SetSending(send);
  LOG(INFO) << "Playout " << receive << ", sending " << send << " in " << Description();
}

bool AudioSectionChannel::ApplyLocalAudioContent(const MediaSectionDescription& description, SdpType,
                                                 std::string* error) {
  sender_->SetExtmapAllowMixed(description.extmap_allow_mixed_enum != ExtmapMixedMode::kNone);
  AudioReceiverParametersRecord parameters;
  // The record holds the filtered extensions; the transport's are compared with the kept record's.
  FillLocalReceiveParameters(description, FilterHeaderExtensions(description.rtp_header_extensions, false),
                             &parameters);
  if (!receiver_->SetReceiveParameters(parameters)) {
    *error = "Failed to set the local audio description receive parameters of mid " + mid();
    return false;
  }
  // Done after the engine has accepted the parameters, so a refused description adds no payload
  // types. The transport learns of the new types from the last call of this method.
  const bool update_demuxer = AddReceivedPayloadTypes(description);
  last_receiver_parameters_ = std::move(parameters);
  if (!UpdateLocalSources(description.streams, error)) return false;
  // Must be set before the state update, which reads it through IsReadyToSendMedia.
  local_direction_ = description.direction;
  UpdateAudioSendReceiveState();
  return UpdateDemuxerAndExtensions(update_demuxer, last_receiver_parameters_.extensions, error);
}

bool AudioSectionChannel::ApplyRemoteAudioContent(const MediaSectionDescription& description, SdpType,
                                                  std::string* error) {
  LOG(INFO) << "Applying the remote audio description of " << Description();
  AudioSenderParametersRecord parameters;
  FillRemoteSendParameters(description, &parameters);
  if (!sender_->SetSendParameters(parameters)) {
    *error = "Failed to set the remote audio description send parameters of mid " + mid();
    return false;
  }
  // The receiver's feedback comes from the sender's SSRC, in the form the peer asked for.
  const ReceiverFeedbackSettings sender_settings = sender_->FeedbackSettings();
  ReceiverFeedbackSettings settings = receiver_->feedback_settings();
  settings.local_ssrc = sender_settings.local_ssrc;
  settings.rtcp_reduced_size = sender_settings.rtcp_reduced_size;
  receiver_->SetFeedbackSettings(settings);
  last_sender_parameters_ = std::move(parameters);
  return UpdateRemoteSources(description, error);
}

VideoSectionChannel::~VideoSectionChannel() = default;

void VideoSectionChannel::UpdateVideoSendReceiveState() {
  const bool receive = ShouldReceive();
  const bool send = IsReadyToSendMedia();
  receiver_->SetReceiving(receive);
  sender_->SetSending(send);
  LOG(INFO) << "Receiving " << receive << ", sending " << send << " in " << Description();
}

bool VideoSectionChannel::ApplyLocalVideoContent(const MediaSectionDescription& description, SdpType type,
                                                 std::string* error) {
  sender_->SetExtmapAllowMixed(description.extmap_allow_mixed_enum != ExtmapMixedMode::kNone);
  VideoReceiverParametersRecord parameters;
  // The record holds the filtered extensions; the transport's are compared with the kept record's.
  FillLocalReceiveParameters(description, FilterHeaderExtensions(description.rtp_header_extensions, false),
                             &parameters);
  // An answer may take packetizations back from the send codecs: only then is the last send
  // record copied and changed (an offer changes nothing there).
  VideoSenderParametersRecord send_parameters;
  bool sender_changed = false;
  if (type != SdpType::kOffer) {
    std::vector<size_t> drop;
    // Checked before the receiver is given anything, so a packetization conflict fails with both
    // parameter records unchanged.
    if (!PacketizationsToDrop(last_sender_parameters_.codecs, parameters.codecs, &drop, error)) return false;
    if (!drop.empty()) {
      static_cast<SenderParametersRecord&>(send_parameters) = last_sender_parameters_;
      // The indexes were found in last_sender_parameters_.codecs and hold for the copy, which has
      // the same codecs in the same order.
      for (size_t i : drop) send_parameters.codecs[i].packetization.reset();
      sender_changed = true;
    }
  }
  if (!receiver_->SetReceiveParameters(parameters)) {
    *error = "Failed to set the local video description receive parameters of mid " + mid();
    return false;
  }
  const bool update_demuxer = AddReceivedPayloadTypes(description);
  last_receiver_parameters_ = std::move(parameters);
  if (sender_changed) {
    if (!sender_->SetSendParameters(send_parameters)) {
      *error = "Failed to set the send parameters of mid " + mid();
      return false;
    }
    last_sender_parameters_ = std::move(send_parameters);
  }
  if (!UpdateLocalSources(description.streams, error)) return false;
  local_direction_ = description.direction;
  UpdateVideoSendReceiveState();
  return UpdateDemuxerAndExtensions(update_demuxer, last_receiver_parameters_.extensions, error);
}

// The mirror of the local case: the peer's description sets what we send, and an answer that
// leaves out a packetization we meant to receive takes it back from the receive codecs.
bool VideoSectionChannel::ApplyRemoteVideoContent(const MediaSectionDescription& description, SdpType type,
                                                  std::string* error) {
  LOG(INFO) << "Applying the remote video description of " << Description();
  VideoSenderParametersRecord parameters;
  FillRemoteSendParameters(description, &parameters);
  parameters.conference_mode = description.conference_mode;
  VideoReceiverParametersRecord receive_parameters;
  bool receiver_changed = false;
  if (type != SdpType::kOffer) {
    std::vector<size_t> drop;
    if (!PacketizationsToDrop(last_receiver_parameters_.codecs, parameters.codecs, &drop, error)) return false;
    if (!drop.empty()) {
      static_cast<ReceiverParametersRecord&>(receive_parameters) = last_receiver_parameters_;
      for (size_t i : drop) receive_parameters.codecs[i].packetization.reset();
      receiver_changed = true;
    }
  }
  if (!sender_->SetSendParameters(parameters)) {
    *error = "Failed to set the remote video description send parameters of mid " + mid();
    return false;
  }
  // Follows SetSendParameters, so the receiver's feedback uses the settings that result from it.
  receiver_->SetFeedbackSettings(sender_->FeedbackSettings());
  if (receiver_changed) {
    if (!receiver_->SetReceiveParameters(receive_parameters)) {
      *error = "Failed to set the receive parameters of mid " + mid();
      return false;
    }
    last_receiver_parameters_ = std::move(receive_parameters);
  }
  last_sender_parameters_ = std::move(parameters);
  return UpdateRemoteSources(description, error);
}

}  // namespace rtc
