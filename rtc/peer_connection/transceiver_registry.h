// The senders, receivers and transceivers of one connection, and how they are made. Signaling
// thread only. In legacy mode the registry holds one audio and one video transceiver that carry
// every sender and receiver of their kind; in per-transceiver mode one transceiver per section.
#ifndef BRONTILE_RTC_PEER_CONNECTION_TRANSCEIVER_REGISTRY_H_
#define BRONTILE_RTC_PEER_CONNECTION_TRANSCEIVER_REGISTRY_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "rtc/peer_connection/media_track.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/peer_connection/rtp_transceiver.h"

namespace rtc {

class LegacyReportCollector;
class MediaStream;
class MediaSectionChannel;
class PeerConnectionObserver;
class SharedRtcContext;
class UsageEventRecorder;

// What the registry keeps of one transceiver while an offer is pending, so that a rollback can
// undo what applying the offer did to it.
struct TransceiverSavedState {
  std::optional<std::string> mid;
  std::optional<size_t> mline_index;
  std::optional<std::vector<std::string>> remote_stream_ids;  // remote offers only
  std::optional<std::vector<SendEncoding>> init_send_encodings;
  bool has_media_section = false;  // the offer gave the transceiver a section
  bool newly_created = false;      // the offer made the transceiver
  std::optional<TransceiverDirection> fired_direction;
  bool fired_direction_saved = false;

  void MarkNewlyCreated() { newly_created = true; }
  // Keeps the first mid and index recorded while the offer is pending: those it had before.
  void RecordMediaSection(std::optional<std::string> old_mid, std::optional<size_t> old_index);
};

// Legacy mode: one sender as a description's sources name it.
struct LegacySenderRecord {
  std::string stream_id;
  std::string sender_id;
  uint32_t first_ssrc = 0;
  bool operator==(const LegacySenderRecord&) const = default;
};

class TransceiverRegistry {
 public:
  TransceiverRegistry(bool per_transceiver, SharedRtcContext* context, UsageEventRecorder* usage,
                      PeerConnectionObserver* observer, LegacyReportCollector* legacy_collector,
                      std::function<void()> on_negotiation_needed);
  ~TransceiverRegistry();
  TransceiverRegistry(const TransceiverRegistry&) = delete;
  TransceiverRegistry& operator=(const TransceiverRegistry&) = delete;

  bool per_transceiver() const { return per_transceiver_; }

  // Null when none.
  std::shared_ptr<SenderProxy> FindSenderForTrack(const MediaTrack* track) const;
  std::shared_ptr<SenderProxy> FindSenderById(const std::string& id) const;
  std::shared_ptr<ReceiverProxy> FindReceiverById(const std::string& id) const;
  std::shared_ptr<TransceiverProxy> FindTransceiverBySender(const RtpSenderInterface* sender) const;
  std::shared_ptr<TransceiverProxy> FindTransceiverByMid(const std::string& mid) const;
  std::shared_ptr<TransceiverProxy> FindTransceiverByMlineIndex(size_t index) const;

  // Legacy mode: a sender on the default transceiver of the track's kind. Per-transceiver mode: the
  // first transceiver of that kind that never sent, has no track and is not stopped takes it;
  // otherwise a new send-receive transceiver (created by the track) is made. Encodings, when
  // given, are the new sender's; otherwise one default encoding.
  RtcValueOrError<std::shared_ptr<RtpSenderInterface>> AddTrack(std::shared_ptr<MediaTrack> track,
                                                                const std::vector<std::string>& stream_ids,
                                                                const std::vector<SendEncoding>* init_encodings);

  std::shared_ptr<SenderProxy> CreateSender(MediaType kind, const std::string& id, std::shared_ptr<MediaTrack> track,
                                            const std::vector<std::string>& stream_ids,
                                            const std::vector<SendEncoding>& encodings);
  std::shared_ptr<ReceiverProxy> CreateReceiver(MediaType kind, const std::string& id);
  // A transceiver of the sender's kind holding both, appended to the list.
  std::shared_ptr<TransceiverProxy> CreateAndAddTransceiver(std::shared_ptr<SenderProxy> sender,
                                                            std::shared_ptr<ReceiverProxy> receiver);
  // Appends an already made transceiver (legacy mode's two).
  void AddTransceiver(std::shared_ptr<TransceiverProxy> transceiver);

  // The legacy-mode transceivers (null in per-transceiver mode, or before they are made).
  std::shared_ptr<TransceiverProxy> GetAudioTransceiver() const;
  std::shared_ptr<TransceiverProxy> GetVideoTransceiver() const;
  // The channels of the legacy transceivers, which their senders share; null without one.
  MediaSectionChannel* audio_send_channel() const;
  MediaSectionChannel* video_send_channel() const;

  std::vector<std::shared_ptr<RtpSenderInterface>> ListSenders() const;
  std::vector<std::shared_ptr<RtpReceiverInterface>> ListReceivers() const;
  // Every inner sender of every transceiver, in list order.
  std::vector<std::shared_ptr<SenderProxy>> AllSenders() const;
  const std::vector<std::shared_ptr<TransceiverProxy>>& transceivers() const { return transceivers_; }

  // The connection closed: every transceiver's channel goes and its senders and receivers stop.
  void Close();

  // The saved state of a transceiver, made on first use; all of them, and forgetting them once
  // the offer is answered or rolled back.
  TransceiverSavedState& SavedStateOf(const std::shared_ptr<TransceiverProxy>& transceiver);
  const std::map<std::shared_ptr<TransceiverProxy>, TransceiverSavedState>& saved_states() const {
    return saved_states_;
  }
  void ClearSavedStates() { saved_states_.clear(); }
  // Takes the transceiver out of the list (and forgets its saved state); false when absent.
  bool RemoveTransceiver(const std::shared_ptr<TransceiverProxy>& transceiver);

  // Legacy mode's sender records, per kind (audio or video), edited in place by the offer/answer
  // code, which reports each record it adds or removes. A local record gives the sender of that
  // id its source id; a remote one is a receiver on the transceiver of its kind whose track is in
  // `stream` (told to the observer), and goes with its receiver.
  std::vector<LegacySenderRecord>& local_sender_records(MediaType kind) {
    return kind == MediaType::kAudio ? local_audio_records_ : local_video_records_;
  }
  std::vector<LegacySenderRecord>& remote_sender_records(MediaType kind) {
    return kind == MediaType::kAudio ? remote_audio_records_ : remote_video_records_;
  }
  static const LegacySenderRecord* FindSenderRecord(const std::vector<LegacySenderRecord>& records,
                                                    const std::string& stream_id, const std::string& sender_id);
  void OnLocalSenderAdded(const LegacySenderRecord& record, MediaType kind);
  void OnLocalSenderRemoved(const LegacySenderRecord& record, MediaType kind);
  void OnRemoteSenderAdded(const LegacySenderRecord& record, const std::shared_ptr<MediaStream>& stream,
                           MediaType kind);
  void OnRemoteSenderRemoved(const LegacySenderRecord& record, const std::shared_ptr<MediaStream>& stream,
                             MediaType kind);
  // A rejected legacy section: every sender of the kind loses its source id.
  void RemoveLocalSendersOfKind(MediaType kind);

 private:
  const bool per_transceiver_;
  SharedRtcContext* const context_;
  UsageEventRecorder* const usage_;
  PeerConnectionObserver* const observer_;
  LegacyReportCollector* const legacy_collector_;
  std::function<void()> on_negotiation_needed_;
  std::vector<std::shared_ptr<TransceiverProxy>> transceivers_;
  // The place of the first transceiver of each mid, made again when the list or any mid changed
  // since (a connection with a transceiver per section looks its transceivers up by mid once per
  // section and pass, which a scan would make grow with the square of the sections).
  mutable absl::flat_hash_map<std::string, size_t> mid_index_;
  mutable bool mid_index_valid_ = false;
  mutable uint64_t mid_index_generation_ = 0;
  std::map<std::shared_ptr<TransceiverProxy>, TransceiverSavedState> saved_states_;
  std::vector<LegacySenderRecord> local_audio_records_, local_video_records_;
  std::vector<LegacySenderRecord> remote_audio_records_, remote_video_records_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_TRANSCEIVER_REGISTRY_H_
