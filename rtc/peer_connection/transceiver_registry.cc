/*
 * Builds senders, receivers and transceivers, wraps each in a proxy bound to the signaling thread,
 * and finds them again by track, id, mid or section index. The code calls the inner objects
 * directly through internal(), so it has to run on the signaling thread itself. The transceiver
 * list is the shared state: lookups walk it, and what changes it also drops the cached mid index.
 * Legacy mode puts senders and receivers on one transceiver per kind, which must have been added
 * before a track or a remote record can be placed. Saved states and sender records sit beside the
 * list for the offer/answer code to fill in and clear.
 */
#include "rtc/peer_connection/transceiver_registry.h"

#include <algorithm>

#include "base/logging.h"
#include "rtc/peer_connection/peer_connection_observer.h"
#include "rtc/peer_connection/shared_rtc_context.h"
#include "rtc/signaling/media_stream.h"
#include "rtc/stats/legacy_report_collector.h"
#include "rtc/transport/media_section_channel.h"

namespace rtc {

// The context, observer and collector are held as plain pointers, so they must outlive the
// registry. Observer and collector may be null, as they are tested before each use; the context is
// used without a test.
TransceiverRegistry::TransceiverRegistry(bool per_transceiver, SharedRtcContext* context, UsageEventRecorder* usage,
                                         PeerConnectionObserver* observer, LegacyReportCollector* legacy_collector,
                                         std::function<void()> on_negotiation_needed)
    : per_transceiver_(per_transceiver),
      context_(context),
      usage_(usage),
      observer_(observer),
      legacy_collector_(legacy_collector),
      on_negotiation_needed_(std::move(on_negotiation_needed)) {}

TransceiverRegistry::~TransceiverRegistry() = default;

std::shared_ptr<SenderProxy> TransceiverRegistry::FindSenderForTrack(const MediaTrack* track) const {
  // Without this, a null track would match the first sender that has no track, since that sender's
  // track pointer is null too.
  if (!track) return nullptr;
  // AllSenders returns a new vector, which the loop keeps alive until it ends; the returned
  // pointer is a copy that shares ownership.
  for (const std::shared_ptr<SenderProxy>& sender : AllSenders()) {
    if (sender->internal()->track().get() == track) return sender;
  }
  return nullptr;
}

std::shared_ptr<SenderProxy> TransceiverRegistry::FindSenderById(const std::string& id) const {
  for (const std::shared_ptr<SenderProxy>& sender : AllSenders()) {
    if (sender->internal()->id() == id) return sender;
  }
  return nullptr;
}

std::shared_ptr<ReceiverProxy> TransceiverRegistry::FindReceiverById(const std::string& id) const {
  for (const std::shared_ptr<TransceiverProxy>& transceiver : transceivers_) {
    for (const std::shared_ptr<ReceiverProxy>& receiver : transceiver->internal()->receivers()) {
      if (receiver->internal()->id() == id) return receiver;
    }
  }
  return nullptr;
}

// Compares addresses of proxies, so the caller must pass the sender it was handed by this
// registry; a pointer to the inner sender finds nothing.
std::shared_ptr<TransceiverProxy> TransceiverRegistry::FindTransceiverBySender(const RtpSenderInterface* sender) const {
  for (const std::shared_ptr<TransceiverProxy>& transceiver : transceivers_) {
    for (const std::shared_ptr<SenderProxy>& candidate : transceiver->internal()->senders()) {
      if (candidate.get() == sender) return transceiver;
    }
  }
  return nullptr;
}

// Answers from a map of mid to list position, rebuilt only when the list changed or the mid
// generation moved on. Transceivers with mids "0", none and "1" give the entries "0" at 0 and "1"
// at 2; the one without a mid cannot be found here.
std::shared_ptr<TransceiverProxy> TransceiverRegistry::FindTransceiverByMid(const std::string& mid) const {
  const uint64_t generation = RtpTransceiver::mid_generation();
  // Both tests are needed: the flag covers additions to and removals from the list, and the
  // generation covers a mid set or cleared on a transceiver that stays in it.
  if (!mid_index_valid_ || mid_index_generation_ != generation) {
    mid_index_.clear();
    mid_index_.reserve(transceivers_.size());
    for (size_t i = 0; i < transceivers_.size(); ++i) {
      // try_emplace keeps the first transceiver of a mid, as a scan finds it.
      if (const std::optional<std::string>& own = transceivers_[i]->internal()->mid_ref()) mid_index_.try_emplace(*own, i);
    }
    mid_index_valid_ = true;
    mid_index_generation_ = generation;
  }
  auto found = mid_index_.find(mid);
  return found == mid_index_.end() ? nullptr : transceivers_[found->second];
}

std::shared_ptr<TransceiverProxy> TransceiverRegistry::FindTransceiverByMlineIndex(size_t index) const {
  for (const std::shared_ptr<TransceiverProxy>& transceiver : transceivers_) {
    if (transceiver->internal()->mline_index() == index) return transceiver;
  }
  return nullptr;
}

RtcValueOrError<std::shared_ptr<RtpSenderInterface>> TransceiverRegistry::AddTrack(
    std::shared_ptr<MediaTrack> track, const std::vector<std::string>& stream_ids,
    const std::vector<SendEncoding>* init_encodings) {
  // A null track and a track whose kind maps to no media type both end up without a kind, so the
  // next line refuses them together and the track can be dereferenced from there on.
  const std::optional<MediaType> kind = track ? MediaTypeOfTrackKind(track->kind()) : std::nullopt;
  if (!kind) return MakeRtcError(RtcErrorType::kBadArgument, "A track of kind audio or video is needed");
  // A null list and an empty one both become a single default encoding, so a new sender starts
  // with at least one.
  const std::vector<SendEncoding> encodings =
      init_encodings && !init_encodings->empty() ? *init_encodings : std::vector<SendEncoding>{SendEncoding{}};

  if (!per_transceiver_) {
    std::shared_ptr<TransceiverProxy> transceiver =
        *kind == MediaType::kAudio ? GetAudioTransceiver() : GetVideoTransceiver();
    if (!transceiver) return MakeRtcError(RtcErrorType::kWrongState, "The connection has no transceiver for the track");
    // The track's id serves as the sender's id while it is free. Adding a track "cam" twice gives
    // the first sender the id "cam" and the second a random one, which keeps lookups by id
    // unambiguous.
    const std::string id = FindSenderById(track->id()) ? NewRandomId() : track->id();
    std::shared_ptr<SenderProxy> sender = CreateSender(*kind, id, track, stream_ids, encodings);
    // The new sender joins a transceiver that may already have its channel, so it is given that
    // channel here, before it is listed.
    sender->internal()->SetMediaChannel(transceiver->internal()->channel());
    transceiver->internal()->AddSender(sender);
    return std::shared_ptr<RtpSenderInterface>(std::move(sender));
  }

  // A transceiver that a remote offer made, or one whose track was removed, takes the track.
  for (const std::shared_ptr<TransceiverProxy>& transceiver : transceivers_) {
    RtpTransceiver* inner = transceiver->internal();
    std::shared_ptr<SenderProxy> sender = inner->sender();
    // Each condition rules a transceiver out: another kind, stopping or stopped, no sender, a
    // sender that still has a track, or one that has sent before. The first transceiver left in
    // list order wins.
    if (inner->media_type() != *kind || inner->stopping() || inner->stopped() || !sender ||
        sender->internal()->track() || inner->has_ever_been_used_to_send()) {
      continue;
    }
    // The existing sender keeps its id and its encodings on this path; only the track and the
    // stream ids change, and init_encodings is not applied.
    sender->internal()->SetTrack(track);
    sender->internal()->SetStreamIds(stream_ids);
    // Adds the sending half and leaves receiving as it was: receive-only becomes send-receive,
    // inactive becomes send-only. The first change cannot trigger the second test, and a direction
    // that already sends stays as it is.
    if (inner->direction() == TransceiverDirection::kRecvOnly) inner->set_direction(TransceiverDirection::kSendRecv);
    if (inner->direction() == TransceiverDirection::kInactive) inner->set_direction(TransceiverDirection::kSendOnly);
    return std::shared_ptr<RtpSenderInterface>(std::move(sender));
  }
  const std::string id = FindSenderById(track->id()) ? NewRandomId() : track->id();
  std::shared_ptr<SenderProxy> sender = CreateSender(*kind, id, track, stream_ids, encodings);
  std::shared_ptr<ReceiverProxy> receiver = CreateReceiver(*kind, NewRandomId());
  // The sender is passed as a copy because it is still needed for the return value.
  std::shared_ptr<TransceiverProxy> transceiver = CreateAndAddTransceiver(sender, receiver);
  transceiver->internal()->set_created_by_add_track(true);
  transceiver->internal()->set_direction(TransceiverDirection::kSendRecv);
  return std::shared_ptr<RtpSenderInterface>(std::move(sender));
}

std::shared_ptr<SenderProxy> TransceiverRegistry::CreateSender(MediaType kind, const std::string& id,
                                                               std::shared_ptr<MediaTrack> track,
                                                               const std::vector<std::string>& stream_ids,
                                                               const std::vector<SendEncoding>& encodings) {
  return std::make_shared<SenderProxy>(
      context_->signaling_thread(), std::make_shared<RtpSender>(kind, id, std::move(track), stream_ids, encodings));
}

std::shared_ptr<ReceiverProxy> TransceiverRegistry::CreateReceiver(MediaType kind, const std::string& id) {
  return std::make_shared<ReceiverProxy>(context_->signaling_thread(), std::make_shared<RtpReceiver>(kind, id));
}

// Completes the inner transceiver, with codecs, header extensions, callback, sender and receiver,
// before the proxy is made and listed, so lookups never meet a half-built one. Sender and receiver
// must both be set and of the same kind, or the checks fail.
std::shared_ptr<TransceiverProxy> TransceiverRegistry::CreateAndAddTransceiver(std::shared_ptr<SenderProxy> sender,
                                                                               std::shared_ptr<ReceiverProxy> receiver) {
  CHECK(sender && receiver);
  CHECK(sender->internal()->media_type() == receiver->internal()->media_type());
  auto inner = std::make_shared<RtpTransceiver>(sender->internal()->media_type(), context_->signaling_thread(),
                                                context_->worker_thread(), context_->network_thread());
  // Without a media engine the transceiver is still made, but its codecs and header extensions are
  // not filled in here.
  if (RtcMediaEngine* engine = context_->media_engine()) {
    const MediaType kind = inner->media_type();
    inner->set_available_codecs(engine->CodecCapabilities(kind));
    inner->set_header_extensions_to_negotiate(kind == MediaType::kAudio ? engine->audio_header_extensions()
                                                                        : engine->video_header_extensions());
  }
  inner->set_negotiation_needed_callback(on_negotiation_needed_);
  inner->AddSender(std::move(sender));
  inner->AddReceiver(std::move(receiver));
  auto transceiver = std::make_shared<TransceiverProxy>(context_->signaling_thread(), std::move(inner));
  transceivers_.push_back(transceiver);
  // The index stores positions in the list, so it is dropped with each change to the list.
  mid_index_valid_ = false;
  return transceiver;
}

// Sets only the negotiation callback and lists the transceiver; codecs and header extensions are
// left to whoever made it.
void TransceiverRegistry::AddTransceiver(std::shared_ptr<TransceiverProxy> transceiver) {
  CHECK(transceiver);
  transceiver->internal()->set_negotiation_needed_callback(on_negotiation_needed_);
  transceivers_.push_back(std::move(transceiver));
  mid_index_valid_ = false;
}

void TransceiverSavedState::RecordMediaSection(std::optional<std::string> old_mid, std::optional<size_t> old_index) {
  // The flag, not the mid, tells whether something was recorded, because the old mid may itself be
  // empty. Recording no mid first and "0" later keeps no mid, which is what a rollback has to
  // restore.
  if (has_media_section) return;
  has_media_section = true;
  mid = std::move(old_mid);
  mline_index = old_index;
}

TransceiverSavedState& TransceiverRegistry::SavedStateOf(const std::shared_ptr<TransceiverProxy>& transceiver) {
  // Inserts a default state on first use. The reference stays good while other entries come and
  // go, until this entry is erased or the states are cleared. The key shares ownership, so the
  // entry also keeps its transceiver alive.
  return saved_states_[transceiver];
}

std::shared_ptr<TransceiverProxy> TransceiverRegistry::GetAudioTransceiver() const {
  // In per-transceiver mode no transceiver stands for a whole kind, so null is returned even if an
  // audio one is listed. The legacy remote-sender methods below rely on this to do nothing in that
  // mode.
  if (per_transceiver_) return nullptr;
  for (const std::shared_ptr<TransceiverProxy>& transceiver : transceivers_) {
    if (transceiver->internal()->media_type() == MediaType::kAudio) return transceiver;
  }
  return nullptr;
}

std::shared_ptr<TransceiverProxy> TransceiverRegistry::GetVideoTransceiver() const {
  if (per_transceiver_) return nullptr;
  for (const std::shared_ptr<TransceiverProxy>& transceiver : transceivers_) {
    if (transceiver->internal()->media_type() == MediaType::kVideo) return transceiver;
  }
  return nullptr;
}

// The pointer is borrowed: the local reference ends on return, and the transceiver lives on
// through the list. It must not be used after that transceiver's channel is cleared, as Close
// does.
MediaSectionChannel* TransceiverRegistry::audio_send_channel() const {
  std::shared_ptr<TransceiverProxy> transceiver = GetAudioTransceiver();
  return transceiver ? transceiver->internal()->channel() : nullptr;
}

MediaSectionChannel* TransceiverRegistry::video_send_channel() const {
  std::shared_ptr<TransceiverProxy> transceiver = GetVideoTransceiver();
  return transceiver ? transceiver->internal()->channel() : nullptr;
}

std::vector<std::shared_ptr<RtpSenderInterface>> TransceiverRegistry::ListSenders() const {
  std::vector<std::shared_ptr<RtpSenderInterface>> list;
  for (const std::shared_ptr<SenderProxy>& sender : AllSenders()) list.push_back(sender);
  return list;
}

std::vector<std::shared_ptr<RtpReceiverInterface>> TransceiverRegistry::ListReceivers() const {
  std::vector<std::shared_ptr<RtpReceiverInterface>> list;
  for (const std::shared_ptr<TransceiverProxy>& transceiver : transceivers_) {
    for (const std::shared_ptr<ReceiverProxy>& receiver : transceiver->internal()->receivers()) {
      list.push_back(receiver);
    }
  }
  return list;
}

// Returns a snapshot, so senders may be added or removed while a caller walks it. Order is by
// transceiver, then by sender within each.
std::vector<std::shared_ptr<SenderProxy>> TransceiverRegistry::AllSenders() const {
  std::vector<std::shared_ptr<SenderProxy>> list;
  for (const std::shared_ptr<TransceiverProxy>& transceiver : transceivers_) {
    const std::vector<std::shared_ptr<SenderProxy>>& senders = transceiver->internal()->senders();
    list.insert(list.end(), senders.begin(), senders.end());
  }
  return list;
}

// Takes the channel from each transceiver before stopping its senders and receivers. The list is
// not emptied, so lookups and listings still work after closing.
void TransceiverRegistry::Close() {
  for (const std::shared_ptr<TransceiverProxy>& transceiver : transceivers_) {
    transceiver->internal()->ClearChannel();
    for (const std::shared_ptr<SenderProxy>& sender : transceiver->internal()->senders()) sender->internal()->Stop();
    for (const std::shared_ptr<ReceiverProxy>& receiver : transceiver->internal()->receivers()) {
      receiver->internal()->Stop();
    }
  }
}

}  // namespace rtc

namespace rtc {

bool TransceiverRegistry::RemoveTransceiver(const std::shared_ptr<TransceiverProxy>& transceiver) {
  auto found = std::find(transceivers_.begin(), transceivers_.end(), transceiver);
  if (found == transceivers_.end()) return false;
  transceivers_.erase(found);
  mid_index_valid_ = false;
  // The map's key would otherwise keep the removed transceiver alive and leave its state for a
  // later rollback to find.
  saved_states_.erase(transceiver);
  return true;
}

// Both ids must match. The result points into the given vector, so it is valid only until that
// vector is changed.
const LegacySenderRecord* TransceiverRegistry::FindSenderRecord(const std::vector<LegacySenderRecord>& records,
                                                                const std::string& stream_id,
                                                                const std::string& sender_id) {
  for (const LegacySenderRecord& record : records) {
    if (record.stream_id == stream_id && record.sender_id == sender_id) return &record;
  }
  return nullptr;
}

void TransceiverRegistry::OnLocalSenderAdded(const LegacySenderRecord& record, MediaType kind) {
  std::shared_ptr<SenderProxy> sender = FindSenderById(record.sender_id);
  // The id alone is not enough: a sender of the other kind with this id is treated as absent, and
  // the record is logged and ignored.
  if (!sender || sender->internal()->media_type() != kind) {
    LOG(WARNING) << "A local description names sender " << record.sender_id << " that does not exist";
    return;
  }
  sender->internal()->set_ssrc(record.first_ssrc);
}

void TransceiverRegistry::OnLocalSenderRemoved(const LegacySenderRecord& record, MediaType kind) {
  std::shared_ptr<SenderProxy> sender = FindSenderById(record.sender_id);
  // Zero stands for no source id. The sender itself stays on its transceiver with its track, and
  // an unknown one is passed over silently.
  if (sender && sender->internal()->media_type() == kind) sender->internal()->set_ssrc(0);
}

// Works from the records, so a sender without one is not touched. The records themselves stay in
// the list; dropping them is up to the caller.
void TransceiverRegistry::RemoveLocalSendersOfKind(MediaType kind) {
  for (LegacySenderRecord& record : local_sender_records(kind)) OnLocalSenderRemoved(record, kind);
}

void TransceiverRegistry::OnRemoteSenderAdded(const LegacySenderRecord& record,
                                              const std::shared_ptr<MediaStream>& stream, MediaType kind) {
  std::shared_ptr<TransceiverProxy> transceiver = kind == MediaType::kAudio ? GetAudioTransceiver() : GetVideoTransceiver();
  // A receiver with this id, of either kind, makes the call a no-op, so a record reported twice
  // yields one receiver and one observer call.
  if (!transceiver || FindReceiverById(record.sender_id)) return;
  std::shared_ptr<ReceiverProxy> receiver = CreateReceiver(kind, record.sender_id);
  // A first source id of 0 means the description named none, so the receiver is set up without one
  // instead of being tied to source 0.
  if (record.first_ssrc != 0) {
    receiver->internal()->SetUpMediaChannel(record.first_ssrc);
  } else {
    receiver->internal()->SetUpMediaChannel(std::nullopt);
  }
  if (stream) receiver->internal()->SetStreams({stream});
  transceiver->internal()->AddReceiver(receiver);
  if (legacy_collector_) legacy_collector_->NoteTrack(*receiver->internal()->track());
  // Comes last so that an observer that lists receivers from inside the callback already finds
  // this one, with its streams set.
  if (observer_) observer_->OnAddTrack(receiver, receiver->internal()->streams());
}

void TransceiverRegistry::OnRemoteSenderRemoved(const LegacySenderRecord& record,
                                                const std::shared_ptr<MediaStream>& /*stream*/, MediaType kind) {
  std::shared_ptr<TransceiverProxy> transceiver = kind == MediaType::kAudio ? GetAudioTransceiver() : GetVideoTransceiver();
  std::shared_ptr<ReceiverProxy> receiver = FindReceiverById(record.sender_id);
  if (!transceiver || !receiver) return;
  // Streams are emptied and the receiver stopped before it leaves the transceiver. The observer is
  // told last, so it sees a receiver with no streams that is no longer listed; the local reference
  // keeps it alive through the callback.
  receiver->internal()->SetStreams({});
  receiver->internal()->Stop();
  transceiver->internal()->RemoveReceiver(receiver.get());
  if (observer_) observer_->OnRemoveTrack(receiver);
}

}  // namespace rtc
