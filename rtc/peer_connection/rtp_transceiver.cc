/*
 * Implements the send, receive and transceiver state of a connection, and the proxies that bring
 * calls from other threads to it. A proxy call opens a trace scope and then runs the inner method
 * on the signaling thread, except for the kind and id, which are read directly. The inner
 * transceiver owns the media channel and lends its senders a raw pointer to it, so they must lose
 * that pointer before the channel is destroyed. Setters check the whole request before they store
 * anything, so a refused call leaves the state as it was. Stopping has two stages: one that asks
 * for negotiation and one that also drops the channel.
 */
#include "rtc/peer_connection/rtp_transceiver.h"

#include <algorithm>
#include <set>

#include "rtc/base/random_text.h"
#include "rtc/signaling/media_stream.h"
#include "rtc/transport/media_section_channel.h"

namespace rtc {
namespace {

// Scalability modes the small engine's VP8 and H.264 paths can code (temporal layers only); VP9
// and AV1 take any mode.
bool CodecCodesMode(const SectionCodec& codec, const std::string& mode) {
  // Tests only the length and the first letter: "L3T3_KEY" and "S2T1" pass, "T2" does not.
  if (codec.name == "VP9" || codec.name == "AV1") return mode.size() >= 4 && (mode[0] == 'L' || mode[0] == 'S');
  if (codec.name == "VP8" || codec.name == "H264") return mode == "L1T1" || mode == "L1T2" || mode == "L1T3";
  // Names are compared exactly, so any other name or spelling codes no mode.
  return false;
}

}  // namespace

std::string NewRandomId() { return CreateRandomText(16); }

bool HasUnimplementedSendParameter(const RtpSendParameters& parameters) {
  // An empty mid counts as not set.
  if (parameters.mid && !parameters.mid->empty()) return true;
  return std::any_of(parameters.encodings.begin(), parameters.encodings.end(), [](const SendEncoding& encoding) {
    // Presence is what counts, not the value: fec set to false is refused just like true.
    return encoding.fec.has_value() || encoding.rtx.has_value() || encoding.dtx.has_value();
  });
}

RtcErrorRecord CheckSendParametersAgainstCodecs(const RtpSendParameters& parameters,
                                                const std::vector<SectionCodec>& codecs) {
  // Comes before the loop, so an empty codec list is refused even when there are no encodings to
  // check.
  if (codecs.empty()) return RtcErrorRecord(RtcErrorType::kOperationNotSupported, "There is no codec to send with");
  for (const SendEncoding& encoding : parameters.encodings) {
    // Absent members are skipped, and the limits themselves pass: a factor of exactly 1.0 and a
    // frame rate of 0 are accepted.
    if (encoding.scale_resolution_down_by && *encoding.scale_resolution_down_by < 1.0) {
      return RtcErrorRecord(RtcErrorType::kValueOutOfRange, "A resolution scale-down factor is below 1");
    }
    if (encoding.max_framerate && *encoding.max_framerate < 0) {
      return RtcErrorRecord(RtcErrorType::kValueOutOfRange, "A maximum frame rate is negative");
    }
    // One able codec is enough. With VP8 and VP9 in the list, "L3T3" passes because of VP9; with
    // VP8 alone it is refused.
    if (encoding.scalability_mode &&
        std::none_of(codecs.begin(), codecs.end(),
                     [&](const SectionCodec& codec) { return CodecCodesMode(codec, *encoding.scalability_mode); })) {
      return RtcErrorRecord(RtcErrorType::kForbiddenChange,
                            "No codec can code the scalability mode " + *encoding.scalability_mode);
    }
  }
  return RtcErrorRecord::Ok();
}

RtpSender::RtpSender(MediaType kind, std::string id, std::shared_ptr<MediaTrack> track,
                     std::vector<std::string> stream_ids, std::vector<SendEncoding> encodings)
    : kind_(kind),
      id_(std::move(id)),
      track_(std::move(track)),
      stream_ids_(std::move(stream_ids)),
      init_encodings_(std::move(encodings)) {
  // Copied from the member, since the constructor's argument has already been moved from. From
  // here on the two lists part: later changes touch parameters_ only, and init_encodings_ keeps
  // what the sender was made with.
  parameters_.encodings = init_encodings_;
}

bool RtpSender::SetTrack(std::shared_ptr<MediaTrack> track) {
  if (stopped_) return false;
  // A null track skips the kind check and is stored, which leaves the sender without a track but
  // not stopped.
  if (track && MediaTypeOfTrackKind(track->kind()) != kind_) return false;
  track_ = std::move(track);
  return true;
}

RtpSendParameters RtpSender::GetParameters() const {
  RtpSendParameters parameters = parameters_;
  // The id is the current transaction count as text. Reading does not advance it, so several reads
  // in a row give the same id, and each stays valid until the next successful change.
  parameters.transaction_id = std::to_string(transaction_);
  return parameters;
}

// Accepts only an edited copy of what GetParameters last gave. A new sender gives id "0"; setting
// with "0" succeeds and moves the count to 1, so a second set with "0" is refused until the
// parameters are read again.
RtcErrorRecord RtpSender::SetParameters(const RtpSendParameters& parameters) {
  if (stopped_) return RtcErrorRecord(RtcErrorType::kWrongState, "The sender has stopped");
  if (parameters.transaction_id != std::to_string(transaction_)) {
    return RtcErrorRecord(RtcErrorType::kWrongState, "The parameters were not read from this sender last");
  }
  // Must precede the loop below, which indexes both lists with the same i.
  if (parameters.encodings.size() != parameters_.encodings.size()) {
    return RtcErrorRecord(RtcErrorType::kForbiddenChange, "The number of encodings cannot change");
  }
  for (size_t i = 0; i < parameters.encodings.size(); ++i) {
    if (parameters.encodings[i].rid != parameters_.encodings[i].rid ||
        parameters.encodings[i].ssrc != parameters_.encodings[i].ssrc) {
      return RtcErrorRecord(RtcErrorType::kForbiddenChange, "An encoding's rid or source cannot change");
    }
  }
  if (HasUnimplementedSendParameter(parameters)) {
    return RtcErrorRecord(RtcErrorType::kParameterNotSupported, "A parameter that is not implemented is set");
  }
  parameters_ = parameters;
  // The stored copy carries no id; GetParameters fills it in from the counter.
  parameters_.transaction_id.clear();
  ++transaction_;
  return RtcErrorRecord::Ok();
}

// Works in two passes, so that one unknown rid refuses the request before any encoding is turned
// off. Every encoding with a listed rid goes inactive.
RtcErrorRecord RtpSender::DisableEncodingLayers(const std::vector<std::string>& rids) {
  if (stopped_) return RtcErrorRecord(RtcErrorType::kWrongState, "The sender has stopped");
  for (const std::string& rid : rids) {
    if (std::none_of(parameters_.encodings.begin(), parameters_.encodings.end(),
                     [&](const SendEncoding& encoding) { return encoding.rid == rid; })) {
      return RtcErrorRecord(RtcErrorType::kBadArgument, "No encoding has the rid " + rid);
    }
  }
  for (SendEncoding& encoding : parameters_.encodings) {
    if (std::find(rids.begin(), rids.end(), encoding.rid) != rids.end()) encoding.active = false;
  }
  // Outdates parameters read before this call; otherwise, setting them could turn the layers back
  // on unnoticed. An empty rid list also advances the count.
  ++transaction_;
  return RtcErrorRecord::Ok();
}

// Repeating this is harmless, which the transceiver relies on when StopInternal follows
// StopStandard. There is no way back: SetTrack, SetParameters and DisableEncodingLayers refuse
// from now on.
void RtpSender::Stop() {
  stopped_ = true;
  track_.reset();
  channel_ = nullptr;
}

// The track is built from id_, not from the argument, which has been moved from by then. This
// needs id_ to stay declared before track_ in the class, since members are initialized in
// declaration order.
RtpReceiver::RtpReceiver(MediaType kind, std::string id)
    : kind_(kind), id_(std::move(id)), track_(MediaTrack::Create(std::string(MediaTypeName(kind)), id_)) {}

void RtpReceiver::SetStreams(std::vector<std::shared_ptr<MediaStream>> streams) {
  const bool audio = kind_ == MediaType::kAudio;
  // Out of the streams it leaves first, so that a stream in both lists keeps the track.
  for (const std::shared_ptr<MediaStream>& old : streams_) {
    if (std::find(streams.begin(), streams.end(), old) == streams.end()) old->RemoveTrack(track_, audio);
  }
  std::vector<std::string> ids;
  for (const std::shared_ptr<MediaStream>& stream : streams) {
    // Also runs for streams that were in the old list, so AddTrack can be called for a track the
    // stream already holds.
    stream->AddTrack(track_, audio);
    ids.push_back(stream->id());
  }
  // Replaced only after the loops, because the first one still needs the old list. The ids are in
  // the same order as the streams.
  streams_ = std::move(streams);
  stream_ids_ = std::move(ids);
}

RtpTransceiver::RtpTransceiver(MediaType kind, RtcTaskQueue* signaling, RtcTaskQueue* worker, RtcTaskQueue* network)
    : kind_(kind), signaling_(signaling), worker_(worker), network_(network) {}

// Waits on the worker thread, and on the network thread if there is one, when a channel is still
// set; those queues must therefore outlive the transceiver.
RtpTransceiver::~RtpTransceiver() { ClearChannel(); }

std::atomic<uint64_t> RtpTransceiver::mid_generation_{0};

void RtpTransceiver::set_mid(std::optional<std::string> mid) {
  // Compared before mid_ is overwritten. Setting the same mid again leaves the generation alone,
  // so an index by mid is not rebuilt for nothing. The count carries no other data between
  // threads, hence the relaxed order.
  if (mid_ != mid) mid_generation_.fetch_add(1, std::memory_order_relaxed);
  mid_ = std::move(mid);
  // Each sender keeps its own copy of the mid, which has to follow this one; AddSender does the
  // same for senders that come later.
  for (const std::shared_ptr<SenderProxy>& sender : senders_) sender->internal()->set_section_id(mid_);
}

std::shared_ptr<SenderProxy> RtpTransceiver::sender() const { return senders_.empty() ? nullptr : senders_.front(); }

std::shared_ptr<ReceiverProxy> RtpTransceiver::receiver() const {
  return receivers_.empty() ? nullptr : receivers_.front();
}

void RtpTransceiver::AddSender(std::shared_ptr<SenderProxy> sender) {
  CHECK(sender);
  sender->internal()->set_section_id(mid_);
  senders_.push_back(std::move(sender));
}

// Finds the sender by the address of its proxy, not by id. The inner sender is stopped before the
// entry goes, because callers may still hold the proxy and must then find it stopped.
bool RtpTransceiver::RemoveSender(const RtpSenderInterface* sender) {
  auto it = std::find_if(senders_.begin(), senders_.end(),
                         [&](const std::shared_ptr<SenderProxy>& s) { return s.get() == sender; });
  if (it == senders_.end()) return false;
  (*it)->internal()->Stop();
  senders_.erase(it);
  return true;
}

void RtpTransceiver::AddReceiver(std::shared_ptr<ReceiverProxy> receiver) {
  CHECK(receiver);
  receivers_.push_back(std::move(receiver));
}

bool RtpTransceiver::RemoveReceiver(const RtpReceiverInterface* receiver) {
  auto it = std::find_if(receivers_.begin(), receivers_.end(),
                         [&](const std::shared_ptr<ReceiverProxy>& r) { return r.get() == receiver; });
  if (it == receivers_.end()) return false;
  (*it)->internal()->Stop();
  receivers_.erase(it);
  return true;
}

// Takes a plain integer, so the range is checked before the cast. kInactive is the last value
// accepted; kStopped is refused, as only the stop methods may set it.
RtcErrorRecord RtpTransceiver::SetDirectionWithError(int32_t direction) {
  if (stopping_ || stopped_) {
    return MakeRtcError(RtcErrorType::kWrongState, "The direction of a stopping transceiver cannot change");
  }
  if (direction < 0 || direction > static_cast<int32_t>(TransceiverDirection::kInactive)) {
    return MakeRtcError(RtcErrorType::kBadArgument, "A transceiver direction must be sendrecv, sendonly, recvonly or inactive");
  }
  const auto wanted = static_cast<TransceiverDirection>(direction);
  // Asking for the present direction succeeds without a negotiation callback.
  if (wanted == direction_) return RtcErrorRecord::Ok();
  direction_ = wanted;
  // Called after the new direction is stored, so that the callback sees it.
  if (negotiation_needed_) negotiation_needed_();
  return RtcErrorRecord::Ok();
}

// The first stage of stopping. Senders and receivers stop, but the channel, current_direction_ and
// stopped_ stay as they are until StopInternal. A second call succeeds without another callback,
// unless the connection has closed, which is tested first.
RtcErrorRecord RtpTransceiver::StopStandard() {
  if (connection_closed_) return MakeRtcError(RtcErrorType::kWrongState, "The connection is closed");
  if (stopping_ || stopped_) return RtcErrorRecord::Ok();
  stopping_ = true;
  for (const std::shared_ptr<SenderProxy>& sender : senders_) sender->internal()->Stop();
  for (const std::shared_ptr<ReceiverProxy>& receiver : receivers_) receiver->internal()->Stop();
  direction_ = TransceiverDirection::kStopped;
  if (negotiation_needed_) negotiation_needed_();
  return RtcErrorRecord::Ok();
}

void RtpTransceiver::StopInternal() {
  stopping_ = true;
  // Tests stopped_ rather than stopping_, so a transceiver that StopStandard has begun to stop is
  // still finished here. No negotiation callback is run.
  if (stopped_) return;
  for (const std::shared_ptr<SenderProxy>& sender : senders_) sender->internal()->Stop();
  for (const std::shared_ptr<ReceiverProxy>& receiver : receivers_) receiver->internal()->Stop();
  ClearChannel();
  stopped_ = true;
  direction_ = TransceiverDirection::kStopped;
  current_direction_.reset();
}

// Each codec must match an available one in name, kind and clock rate, and for audio also in
// channels, where an absent count means 1: audio with 2 channels does not match an entry without a
// count. An empty list passes and clears the preferences.
RtcErrorRecord RtpTransceiver::SetCodecPreferences(std::vector<CodecCapability> codecs) {
  for (const CodecCapability& codec : codecs) {
    const bool known = std::any_of(available_codecs_.begin(), available_codecs_.end(), [&](const CodecCapability& ours) {
      return ours.name == codec.name && ours.kind == codec.kind && ours.clock_rate == codec.clock_rate &&
             (codec.kind != MediaType::kAudio || ours.channels.value_or(1) == codec.channels.value_or(1));
    });
    if (!known) return MakeRtcError(RtcErrorType::kForbiddenChange, "The codec " + codec.name + " is not one of ours");
  }
  codec_preferences_ = std::move(codecs);
  return RtcErrorRecord::Ok();
}

RtcErrorRecord RtpTransceiver::SetHeaderExtensionsToNegotiate(std::span<const HeaderExtensionCapability> extensions) {
  // Equal sizes, together with the tests below for unknown and repeated URIs, mean that the
  // request names each of our extensions once, provided our own list has no repeats.
  if (extensions.size() != extensions_to_negotiate_.size()) {
    return MakeRtcError(RtcErrorType::kForbiddenChange, "The header extensions to negotiate cannot be added or removed");
  }
  std::set<std::string> seen;
  for (const HeaderExtensionCapability& extension : extensions) {
    auto ours = std::find_if(extensions_to_negotiate_.begin(), extensions_to_negotiate_.end(),
                             [&](const HeaderExtensionCapability& e) { return e.uri == extension.uri; });
    if (ours == extensions_to_negotiate_.end() || !seen.insert(extension.uri).second) {
      return MakeRtcError(RtcErrorType::kForbiddenChange, "Unknown or repeated header extension " + extension.uri);
    }
    if (extension.uri == kMidUri && extension.direction == TransceiverDirection::kStopped) {
      return MakeRtcError(RtcErrorType::kForbiddenChange, "The mid header extension cannot be stopped");
    }
    if (ours->direction == TransceiverDirection::kStopped) continue;  // any direction may come back
    if (extension.direction > TransceiverDirection::kStopped) {
      return MakeRtcError(RtcErrorType::kBadArgument, "A header extension has no direction");
    }
  }
  // Rebuilt in our order, taking only the direction from the request. With A and B on our side and
  // a request of B inactive, A sendonly, the result is A sendonly, B inactive; the other members
  // of the request are ignored.
  std::vector<HeaderExtensionCapability> ordered;
  for (const HeaderExtensionCapability& ours : extensions_to_negotiate_) {
    for (const HeaderExtensionCapability& extension : extensions) {
      if (extension.uri == ours.uri) {
        HeaderExtensionCapability kept = ours;
        kept.direction = extension.direction;
        ordered.push_back(std::move(kept));
      }
    }
  }
  extensions_to_negotiate_ = std::move(ordered);
  return RtcErrorRecord::Ok();
}

// The old channel is fully gone before the new one is stored. A null channel has the same effect
// as ClearChannel.
void RtpTransceiver::SetChannel(std::unique_ptr<MediaSectionChannel> channel) {
  ClearChannel();
  channel_ = std::move(channel);
  for (const std::shared_ptr<SenderProxy>& sender : senders_) sender->internal()->SetMediaChannel(channel_.get());
}

void RtpTransceiver::ClearChannel() {
  // Makes repeated calls harmless and keeps the queues out of play when there is no channel.
  if (!channel_) return;
  // Done while the channel is still alive, so no sender is left with a pointer to a destroyed one.
  for (const std::shared_ptr<SenderProxy>& sender : senders_) sender->internal()->SetMediaChannel(nullptr);
  // The transport calls the channel on the network thread: it leaves the transport there first,
  // then goes on the worker thread, where it works.
  std::unique_ptr<MediaSectionChannel> channel = std::move(channel_);
  if (network_) BlockingCall(*network_, [&] { channel->AttachRtpTransport(nullptr); });
  // The last reference is dropped inside the task, so the destructor runs on the worker thread and
  // not on the caller's.
  BlockingCall(*worker_, [&] { channel.reset(); });
}

// Proxies: one trace scope per operation, then the inner operation on the signaling thread.

bool SenderProxy::SetTrack(std::shared_ptr<MediaTrack> track) {
  RTC_PROXY_TRACE("SenderProxy::SetTrack");
  // A lambda lets the track be moved into the inner call. It refers to this call's own argument,
  // so it has to finish before the proxy method returns.
  return MarshalWith([&](RtpSender& sender) { return sender.SetTrack(std::move(track)); });
}
std::shared_ptr<MediaTrack> SenderProxy::track() const {
  RTC_PROXY_TRACE("SenderProxy::track");
  return Marshal(&RtpSender::track);
}
MediaType SenderProxy::media_type() const {
  RTC_PROXY_TRACE("SenderProxy::media_type");
  return internal()->media_type();  // fixed at construction
}
std::string SenderProxy::id() const {
  RTC_PROXY_TRACE("SenderProxy::id");
  return internal()->id();  // fixed at construction
}
std::vector<std::string> SenderProxy::stream_ids() const {
  RTC_PROXY_TRACE("SenderProxy::stream_ids");
  // The inner getter returns a reference to its member, but the proxy returns by value, so callers
  // never hold a reference into signaling-thread state.
  return Marshal(&RtpSender::stream_ids);
}
void SenderProxy::SetStreamIds(const std::vector<std::string>& stream_ids) {
  RTC_PROXY_TRACE("SenderProxy::SetStreamIds");
  Marshal(&RtpSender::SetStreamIds, stream_ids);
}
RtpSendParameters SenderProxy::GetParameters() const {
  RTC_PROXY_TRACE("SenderProxy::GetParameters");
  return Marshal(&RtpSender::GetParameters);
}
RtcErrorRecord SenderProxy::SetParameters(const RtpSendParameters& parameters) {
  RTC_PROXY_TRACE("SenderProxy::SetParameters");
  return Marshal(&RtpSender::SetParameters, parameters);
}
std::vector<SendEncoding> SenderProxy::init_send_encodings() const {
  RTC_PROXY_TRACE("SenderProxy::init_send_encodings");
  return Marshal(&RtpSender::init_send_encodings);
}
RtcErrorRecord SenderProxy::DisableEncodingLayers(const std::vector<std::string>& rids) {
  RTC_PROXY_TRACE("SenderProxy::DisableEncodingLayers");
  return Marshal(&RtpSender::DisableEncodingLayers, rids);
}

std::shared_ptr<MediaTrack> ReceiverProxy::track() const {
  RTC_PROXY_TRACE("ReceiverProxy::track");
  return Marshal(&RtpReceiver::track);
}
MediaType ReceiverProxy::media_type() const {
  RTC_PROXY_TRACE("ReceiverProxy::media_type");
  // kind_ is const in the inner receiver, so it can be read on the calling thread without a hop;
  // the same holds for id_ below.
  return internal()->media_type();
}
std::string ReceiverProxy::id() const {
  RTC_PROXY_TRACE("ReceiverProxy::id");
  return internal()->id();
}
std::vector<std::string> ReceiverProxy::stream_ids() const {
  RTC_PROXY_TRACE("ReceiverProxy::stream_ids");
  return Marshal(&RtpReceiver::stream_ids);
}

MediaType TransceiverProxy::media_type() const {
  RTC_PROXY_TRACE("TransceiverProxy::media_type");
  return internal()->media_type();
}
std::optional<std::string> TransceiverProxy::mid() const {
  RTC_PROXY_TRACE("TransceiverProxy::mid");
  return Marshal(&RtpTransceiver::mid);
}
std::shared_ptr<RtpSenderInterface> TransceiverProxy::sender() const {
  RTC_PROXY_TRACE("TransceiverProxy::sender");
  // What comes back is the sender's proxy, not the inner object, so calls on it are marshaled in
  // turn. Null when the transceiver has no sender.
  return Marshal(&RtpTransceiver::sender);
}
std::shared_ptr<RtpReceiverInterface> TransceiverProxy::receiver() const {
  RTC_PROXY_TRACE("TransceiverProxy::receiver");
  return Marshal(&RtpTransceiver::receiver);
}
bool TransceiverProxy::stopped() const {
  RTC_PROXY_TRACE("TransceiverProxy::stopped");
  // A snapshot: the state may change on the signaling thread as soon as the call has returned, as
  // with the other getters here.
  return Marshal(&RtpTransceiver::stopped);
}
bool TransceiverProxy::stopping() const {
  RTC_PROXY_TRACE("TransceiverProxy::stopping");
  return Marshal(&RtpTransceiver::stopping);
}
TransceiverDirection TransceiverProxy::direction() const {
  RTC_PROXY_TRACE("TransceiverProxy::direction");
  return Marshal(&RtpTransceiver::direction);
}
RtcErrorRecord TransceiverProxy::SetDirectionWithError(int32_t direction) {
  RTC_PROXY_TRACE("TransceiverProxy::SetDirectionWithError");
  return Marshal(&RtpTransceiver::SetDirectionWithError, direction);
}
std::optional<TransceiverDirection> TransceiverProxy::current_direction() const {
  RTC_PROXY_TRACE("TransceiverProxy::current_direction");
  return Marshal(&RtpTransceiver::current_direction);
}
std::optional<TransceiverDirection> TransceiverProxy::fired_direction() const {
  RTC_PROXY_TRACE("TransceiverProxy::fired_direction");
  return Marshal(&RtpTransceiver::fired_direction);
}
RtcErrorRecord TransceiverProxy::StopStandard() {
  RTC_PROXY_TRACE("TransceiverProxy::StopStandard");
  return Marshal(&RtpTransceiver::StopStandard);
}
RtcErrorRecord TransceiverProxy::SetCodecPreferences(std::vector<CodecCapability> codecs) {
  RTC_PROXY_TRACE("TransceiverProxy::SetCodecPreferences");
  // Moves the list through to the inner transceiver, which keeps it only if every codec is known.
  return MarshalWith([&](RtpTransceiver& transceiver) { return transceiver.SetCodecPreferences(std::move(codecs)); });
}
std::vector<CodecCapability> TransceiverProxy::codec_preferences() const {
  RTC_PROXY_TRACE("TransceiverProxy::codec_preferences");
  return Marshal(&RtpTransceiver::codec_preferences);
}
std::vector<HeaderExtensionCapability> TransceiverProxy::GetHeaderExtensionsToNegotiate() const {
  RTC_PROXY_TRACE("TransceiverProxy::GetHeaderExtensionsToNegotiate");
  return Marshal(&RtpTransceiver::GetHeaderExtensionsToNegotiate);
}
std::vector<HeaderExtensionCapability> TransceiverProxy::GetNegotiatedHeaderExtensions() const {
  RTC_PROXY_TRACE("TransceiverProxy::GetNegotiatedHeaderExtensions");
  return Marshal(&RtpTransceiver::GetNegotiatedHeaderExtensions);
}
RtcErrorRecord TransceiverProxy::SetHeaderExtensionsToNegotiate(std::span<const HeaderExtensionCapability> extensions) {
  RTC_PROXY_TRACE("TransceiverProxy::SetHeaderExtensionsToNegotiate");
  // The span only views the caller's array, which must stay unchanged until the call returns; the
  // inner method copies out the directions it keeps.
  return Marshal(&RtpTransceiver::SetHeaderExtensionsToNegotiate, extensions);
}

}  // namespace rtc
