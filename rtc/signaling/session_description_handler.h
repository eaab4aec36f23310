// The offer/answer state of one connection and the queue its requests run through. The handler
// holds the local and remote descriptions (each a current and a pending one), the signaling
// state, the remote streams, the ICE-restart bookkeeping and the session error, and owns the
// description factory that makes offers and answers once the DTLS certificate is known.
//
// Every request of the connection (create offer or answer, set a local or remote description,
// add a remote candidate) becomes a queued operation: one runs at a time, and one queued on an
// idle handler runs before its entry point returns. Queued operations and the callables handed
// to other components reach the handler through weak references, so work that outlives it
// fails with a shut-down error instead of touching it.
//
// Signaling thread only; the handler blocks on the network thread for transport lookups, never
// the reverse.
#ifndef BRONTILE_RTC_SIGNALING_SESSION_DESCRIPTION_HANDLER_H_
#define BRONTILE_RTC_SIGNALING_SESSION_DESCRIPTION_HANDLER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/memory/weak_reference.h"
#include "rtc/peer_connection/connection_configuration.h"
#include "rtc/peer_connection/connection_dependencies.h"
#include "rtc/peer_connection/media_track.h"
#include "rtc/peer_connection/offer_answer_handler.h"
#include "rtc/signaling/description_checks.h"
#include "rtc/signaling/handler_lookups.h"
#include "rtc/signaling/media_stream.h"
#include "rtc/signaling/operation_queue.h"
#include "rtc/signaling/session_description_factory.h"
#include "rtc/signaling/video_bitrate_allocator.h"
#include "rtc/transport/media_section_channel.h"
#include "rtc/transport/section_transport_controller.h"

namespace rtc {

class ReceiverProxy;
class RtpMediaTransport;
class RtpTransceiver;
class SessionDescriptionHandler;

// Add-candidate outcomes as the usage histogram counts them.
enum AddCandidateResult : int32_t {
  kCandidateAdded = 0,
  kCandidateHandlerGone = 1,
  kCandidateNoRemoteDescription = 2,
  kCandidateClosed = 3,
  kCandidateNoSection = 4,
  kCandidateRejectedSection = 5,
  kCandidateNotAdded = 6,  // refused by its checks, or not recorded in the description
  kCandidateNullCandidate = 7,
};
inline constexpr std::string_view kAddCandidateResultHistogram = "Rtc.PeerConnection.AddIceCandidateResult";
// What the requester of an add-candidate hears for a result: success (a candidate of a rejected
// section is dropped quietly), type 6 for the shut-down and state failures, type 1 otherwise.
RtcErrorRecord AddCandidateReply(int32_t result);
// Whether a remote ICE candidate may be used: component 1 or 2, UDP or TCP, an address and a port.
RtcErrorRecord VerifyRemoteIceCandidate(const IceCandidateRecord& candidate);

// What became of a remote candidate handed to the connection.
enum class RemoteCandidateUse { kUsed, kNoSection, kRejectedSection, kRefused, kNotRecorded };

// One set-remote-description on its way through the remote-apply steps. Destroyed, it reports
// the result when that has not happened yet, then completes the queued operation.
struct RemoteApplyContext {
  RemoteApplyContext(SessionDescriptionHandler* handler, std::unique_ptr<TypedSessionDescription> description,
                     ApplyDescriptionCallback completion, std::function<void()> queue_completion, bool unified);
  ~RemoteApplyContext();
  RemoteApplyContext(const RemoteApplyContext&) = delete;
  RemoteApplyContext& operator=(const RemoteApplyContext&) = delete;
  // The remote description the incoming one displaced (an answer's), else the current remote one.
  const TypedSessionDescription* old_remote_description() const;
  // Tells the completion once; a failure gets the set-description failure text.
  void Report();

  SessionDescriptionHandler* const handler;
  std::unique_ptr<TypedSessionDescription> incoming;
  std::unique_ptr<TypedSessionDescription> replaced;
  ApplyDescriptionCallback completion;
  std::function<void()> queue_completion;
  RtcErrorRecord error;
  BundleGroupsBySection bundle_groups;
  int32_t type = -1;  // the incoming description's type; -1 without one
  const bool unified;
};
class SenderProxy;
class TransceiverProxy;

// Handed unchanged to channel creation.
struct AudioChannelSettings {
  std::optional<int32_t> jitter_buffer_max_packets;
  std::optional<bool> jitter_buffer_fast_accelerate;
  std::optional<int32_t> jitter_buffer_min_delay_ms;
};
struct VideoChannelSettings {
  std::optional<int32_t> screencast_min_bitrate_kbps;
};

// What the observer of one legacy local stream calls when a track joins or leaves the stream, in
// this order: audio added, audio removed, video added, video removed. Each only names the handler.
struct LegacyStreamObserverCallables {
  using Callable = std::function<void(const std::shared_ptr<MediaTrack>& track, MediaStream* stream)>;
  Callable audio_track_added;
  Callable audio_track_removed;
  Callable video_track_added;
  Callable video_track_removed;
};

enum class SessionErrorKind : int32_t { kNone = 0, kContent = 1, kTransport = 2 };

// "stable", "have-local-offer", ... "closed"; empty for a value outside 0 to 5.
std::string_view SignalingStateName(SignalingState state);

// Lets the factory options' encryption switch take effect: without it a connection asked to run
// unencrypted keeps DTLS and logs a warning. For tests only; scoped.
class ScopedAllowUnencryptedSessionsForTesting {
 public:
  ScopedAllowUnencryptedSessionsForTesting();
  ~ScopedAllowUnencryptedSessionsForTesting();
  ScopedAllowUnencryptedSessionsForTesting(const ScopedAllowUnencryptedSessionsForTesting&) = delete;
  ScopedAllowUnencryptedSessionsForTesting& operator=(const ScopedAllowUnencryptedSessionsForTesting&) = delete;
};
bool UnencryptedSessionsAllowed();

class SessionDescriptionHandler final : public OfferAnswerHandler, public DescriptionStateSource {
 public:
  // What a connection's dependencies name as the maker of its handler: made and initialised.
  static std::unique_ptr<OfferAnswerHandler> Create(PeerConnectionInternal* connection,
                                                    const ConnectionConfiguration& configuration,
                                                    ConnectionDependencies& dependencies, SharedRtcContext* context);

  SessionDescriptionHandler(PeerConnectionInternal* connection, SharedRtcContext* context);
  // Invalidates the weak references first, then releases its members in reverse order; the
  // description factory, released last, fails what still waits for a certificate.
  ~SessionDescriptionHandler() override;
  SessionDescriptionHandler(const SessionDescriptionHandler&) = delete;
  SessionDescriptionHandler& operator=(const SessionDescriptionHandler&) = delete;

  // OfferAnswerHandler.
  void CreateOffer(const CreateDescriptionOptions& options, CreateDescriptionCallback done) override;
  void CreateAnswer(const CreateDescriptionOptions& options, CreateDescriptionCallback done) override;
  void SetLocalDescription(std::unique_ptr<TypedSessionDescription> description, ApplyDescriptionCallback done) override;
  void SetRemoteDescription(std::unique_ptr<TypedSessionDescription> description,
                            ApplyDescriptionCallback done) override;
  void SetLocalDescription(base::RefPtr<SetDescriptionObserver> observer,
                           std::unique_ptr<TypedSessionDescription> description) override;
  void SetRemoteDescription(base::RefPtr<SetDescriptionObserver> observer,
                            std::unique_ptr<TypedSessionDescription> description) override;
  void SetImplicitLocalDescription(ApplyDescriptionCallback done) override;
  void AddIceCandidate(std::unique_ptr<SdpIceCandidate> candidate, ApplyDescriptionCallback done) override;
  bool RemoveIceCandidates(const std::vector<IceCandidateRecord>& candidates) override;
  void RestartIce() override;
  const TypedSessionDescription* local_description() const override;
  const TypedSessionDescription* remote_description() const override;
  const TypedSessionDescription* current_local_description() const override { return current_local_.get(); }
  const TypedSessionDescription* current_remote_description() const override { return current_remote_.get(); }
  const TypedSessionDescription* pending_local_description() const override { return pending_local_.get(); }
  const TypedSessionDescription* pending_remote_description() const override { return pending_remote_.get(); }
  SignalingState signaling_state() const override { return signaling_state_; }
  std::string session_id() const override;
  void UpdateNegotiationNeeded() override;
  std::optional<DtlsRole> GuessDataChannelTlsRole() const override;
  void Close() override;
  void DestroyMediaChannels() override;
  void DestroyDescriptionFactoryState() override;
  void PrepareForShutdown() override;

  // DescriptionStateSource (the local and remote descriptions above serve it too).
  bool NeedsIceRestart(const std::string& mid) const override;
  bool IceRestartPending(const std::string& mid) const override;
  std::optional<int32_t> GetDtlsRole(const std::string& mid) const override;

  // Queueing entry points: each packs its request into an operation of the queue.
  void EnqueueCreateOffer(base::RefPtr<CreateDescriptionObserver> observer, const CreateDescriptionOptions& options);
  void EnqueueCreateAnswer(base::RefPtr<CreateDescriptionObserver> observer, const CreateDescriptionOptions& options);
  void EnqueueSetLocalDescription(std::unique_ptr<TypedSessionDescription> description, ApplyDescriptionCallback done);
  void EnqueueSetRemoteDescription(std::unique_ptr<TypedSessionDescription> description, ApplyDescriptionCallback done);
  // The older observer form of both: the outcome reaches the observer through the connection's
  // message handler; when the handler is gone by then, the observer hears nothing.
  void EnqueueSetLocalDescription(base::RefPtr<SetDescriptionObserver> observer,
                                  std::unique_ptr<TypedSessionDescription> description);
  void EnqueueSetRemoteDescription(base::RefPtr<SetDescriptionObserver> observer,
                                   std::unique_ptr<TypedSessionDescription> description);
  // Implicit set-local: when its turn comes, an offer (stable, have-local-offer, have-remote-pranswer) or
  // an answer (have-local-pranswer, have-remote-offer) is created and set; the queue moves on once
  // the created description was applied or creating it failed.
  void EnqueueImplicitSetLocalDescription(ApplyDescriptionCallback done);
  // The queued add-candidate: the outcome reaches `done` after the operation completed.
  void OfferAnswerAddIceCandidate(std::unique_ptr<SdpIceCandidate> candidate, ApplyDescriptionCallback done);

  // Stores the state and tells the observer; setting the stored value does nothing.
  void SetSignalingState(SignalingState state);
  // Records a session error; a kind already set keeps its first description.
  void SetSessionError(SessionErrorKind kind, std::string description);
  SessionErrorKind session_error() const { return session_error_; }
  // The text that reports the session error.
  std::string DescribeSessionError() const;
  // The section of `description` that carries the transceiver: by its mid in unified mode (none
  // without a mid), the first section of its kind in legacy mode.
  const MediaSectionEntry* LocateSectionForTransceiver(const RtpTransceiver& transceiver,
                                                       const TypedSessionDescription& description) const;
  // The same through `index`, made of `description`'s session, for a pass over every transceiver.
  const MediaSectionEntry* LocateSectionForTransceiver(const RtpTransceiver& transceiver,
                                                       const TypedSessionDescription& description,
                                                       const SectionNameIndex& index) const;
  // The section of the remote description a candidate belongs to, or why none.
  RtcValueOrError<const MediaSectionEntry*> FindSectionForCandidate(const SdpIceCandidate& candidate) const;
  std::optional<int32_t> FallbackDtlsRole() const;

  // The callables the handler hands out: the certificate-ready callable of its description
  // factory (the certificate goes to the transport controller), the section-transport callable
  // of channel creation (a section's RTP transport, looked up on the network thread) and the
  // queue-empty callback (a weak reference; runs the negotiation-needed update).
  SessionDescriptionFactory::CertificateReadyCallback MakeCertificateReadyCallable();
  std::function<RtpMediaTransport*(std::string_view)> MakeSectionTransportCallable();
  std::function<void()> MakeWeakHandlerCallable();
  // The four callables of a legacy local stream's observer: a track that joins the stream gets a
  // sender on the legacy transceiver of its kind (one per track), one that leaves loses it; either
  // way negotiation is looked at again. Nothing on a closed connection or in unified mode.
  LegacyStreamObserverCallables MakeLegacyStreamObserverCallables();

  // Whether a description from `source` may be applied now: the signaling state accepts its type,
  // then its sections pass the consistency checks (mids, DTLS fingerprints and ICE credentials
  // of the sections with transports of their own, header-extension ids and RTCP multiplexing of
  // bundles, source-group sizes, payload types, the order of sections, and in unified mode one
  // stream per section and the stream-id extension of simulcast). Changes nothing; the first
  // failure is logged and returned. Payload types that disagree within a bundle are only counted.
  RtcErrorRecord ValidateDescription(const TypedSessionDescription* description, ContentSource source,
                                     const BundleGroupsBySection& bundle_groups) const;

  // One section per transceiver: the transceiver of an applied audio or video section. A local
  // section's is found by mid, else by position; a remote one's by mid, else (receiving, no
  // simulcast) a free add-track transceiver of its kind, else a new receive-only one. Its sender's
  // layers follow the section's simulcast, and it takes the section's mid and position.
  RtcValueOrError<std::shared_ptr<TransceiverProxy>> AssociateTransceiverWithSection(
      ContentSource source, SdpType type, size_t index, const MediaSectionEntry& entry,
      const MediaSectionEntry* old_local_entry);
  // The first transceiver of `kind` made by add-track that has no mid and has not stopped.
  std::shared_ptr<TransceiverProxy> FindReusableTransceiver(MediaType kind) const;
  // A rejected section clears the transceiver's channel; an accepted one gets a channel when it
  // has none.
  RtcErrorRecord UpdateTransceiverChannel(const std::shared_ptr<TransceiverProxy>& transceiver,
                                          const MediaSectionEntry& entry);
  // A rejected data section tears the data-channel transport down (type 11, detail 1, to the
  // channels); an accepted one sets it up, type 10 when it cannot be.
  RtcErrorRecord UpdateDataChannelTransport(ContentSource source, const MediaSectionEntry& entry);

  // The section options of new offers and answers. One section per transceiver: the offer keeps
  // every position (a rejected one goes to the first new transceiver, under a new mid) and records
  // each transceiver's position; the answer follows the offer's sections. Type 3 when an accepted
  // data section has no data-channel transport.
  SectionOptions BuildTransceiverSectionOptions(const RtpTransceiver& transceiver, const std::string& mid,
                                                bool for_offer) const;
  RtcErrorRecord BuildUnifiedOfferOptions(OfferAnswerOptions& options);
  RtcErrorRecord BuildUnifiedAnswerOptions(OfferAnswerOptions& options) const;
  // The legacy layout: the first audio, video and data sections of the local description, then
  // new ones under fixed names as the senders and the request's receive fields ask; every sender
  // of a kind in its section.
  struct LegacySectionIndexes {
    std::optional<size_t> audio, video, data;
  };
  void BuildLegacyOfferOptions(const CreateDescriptionOptions& request, OfferAnswerOptions& options) const;
  void BuildLegacySectionOptions(const TypedSessionDescription& local, TransceiverDirection audio_direction,
                                 TransceiverDirection video_direction, LegacySectionIndexes& indexes,
                                 OfferAnswerOptions& options) const;
  static void AddLegacySenderOptions(const std::vector<std::shared_ptr<SenderProxy>>& senders, SectionOptions* audio,
                                     SectionOptions* video, int32_t layer_count);
  RtcErrorRecord BuildLegacyAnswerOptions(const CreateDescriptionOptions& request, OfferAnswerOptions& options) const;
  // The transceivers of `kind` whose direction receives, in list order.
  std::vector<std::shared_ptr<TransceiverProxy>> ReceivingTransceiversOfKind(MediaType kind) const;
  // A create-offer's receive field 0 in unified mode: every receiving transceiver of the kind
  // stops receiving. Field 1: one receive-only transceiver is added when none receives.
  void DropReceiveFromTransceivers(MediaType kind);
  void EnsureReceivingTransceiver(MediaType kind);
  RtcErrorRecord HandleLegacyOfferOptions(const CreateDescriptionOptions& options);

  // --- Applying descriptions -------------------------------------------------------------

  // Installs a validated local description (an answer becomes current with the remote offer, any
  // other type pending), pushes it to the transports, brings transceivers (or the legacy channels
  // and senders) in line, moves the session state and pushes media down. The description stays
  // installed when a later step fails.
  RtcErrorRecord CommitLocalDescription(std::unique_ptr<TypedSessionDescription> description,
                                        const BundleGroupsBySection& bundle_groups);
  RtcErrorRecord PushTransportDescription(ContentSource source, SdpType type);
  // The transceiver's receiver leaves its streams; streams left without tracks go.
  void DetachRemoteTrack(const std::shared_ptr<TransceiverProxy>& transceiver,
                         std::vector<std::shared_ptr<TransceiverProxy>>& remove_list,
                         std::vector<std::shared_ptr<MediaStream>>& removed_streams);
  // True when no transport of the description still carries a credential pair to be replaced.
  static bool IceRestartCompleted(const ReplacedIceCredentials& credentials, const TypedSessionDescription* description);
  // One section per transceiver: every section of an applied description, in order, reaches its
  // transceiver, channel or the data-channel transport.
  RtcErrorRecord SyncSectionsToTransceivers(ContentSource source, const TypedSessionDescription& description,
                                            const TypedSessionDescription* old_local,
                                            const BundleGroupsBySection& bundle_groups);
  // What a caller adds to the push-down's call to the worker thread, saving a call of its own:
  // `prepare` on the signaling thread right before the call (after the state change and what its
  // observer did), `run` on the worker thread at the call's end once every section's content went
  // down. Neither runs when the push-down makes no call there or its content failed.
  struct WorkerTail {
    std::function<void()> prepare;
    std::function<void()> run;
  };
  // The session-state update of an applied description: the signaling state moves (an answer
  // ends in stable), then the media descriptions are pushed down.
  RtcErrorRecord UpdateSessionState(DescriptionType type, ContentSource source,
                                    const BundleGroupsBySection& bundle_groups, const WorkerTail* tail = nullptr);
  RtcErrorRecord PushDownMediaDescriptions(DescriptionType type, ContentSource source,
                                           const BundleGroupsBySection& bundle_groups,
                                           const WorkerTail* tail = nullptr);
  // Which channels may route packets by payload type, decided for the description from `source`:
  // each channel with whether it may. The push-down applies them on the worker thread in the call
  // that applies the sections' content, before it.
  using PayloadTypeDemuxingUpdates = std::vector<std::pair<bool, MediaSectionChannel*>>;
  PayloadTypeDemuxingUpdates DecidePayloadTypeDemuxing(ContentSource source, const BundleGroupsBySection& bundle_groups);
  bool audio_demuxing_used() const { return audio_demuxing_used_; }
  bool video_demuxing_used() const { return video_demuxing_used_; }

  // Runs the steps of an installed remote description over its context, then destroys it.
  void CommitRemoteDescription(std::unique_ptr<RemoteApplyContext> context);
  // The W3C receiver steps for the remote description just installed (unified mode).
  void ApplyRemoteTransceiverState(DescriptionType type);
  void AssociateRemoteStreams(const std::shared_ptr<ReceiverProxy>& receiver, const std::vector<std::string>& ids,
                              std::vector<std::shared_ptr<MediaStream>>& added,
                              std::vector<std::shared_ptr<MediaStream>>& removed);
  void PruneStoppedTransceivers();
  void DropEmptyRemoteStreams();
  // Of `previous`, the remote streams left without tracks leave the remote streams and are
  // appended to `removed`.
  void PruneEmptyStreams(const std::vector<std::shared_ptr<MediaStream>>& previous,
                         std::vector<std::shared_ptr<MediaStream>>& removed);
  const std::shared_ptr<MediaStream>& default_remote_stream() const { return default_remote_stream_; }
  const std::set<std::string>& pending_ice_restarts() const { return pending_ice_restarts_; }
  bool remote_peer_supports_msid() const { return remote_peer_supports_msid_; }

  // Legacy mode: the channels of an offer's first sections, dropping those the description no
  // longer has, and the sender records of a section's streams.
  RtcErrorRecord CreateLegacyChannels(const SessionDescription& description);
  void DropUnusedLegacyChannels(const SessionDescription& description);
  void SyncLegacyLocalSenders(const std::vector<MediaSourceDescription>& streams, MediaType kind);
  void SyncLegacyRemoteSenders(const std::vector<MediaSourceDescription>& streams, bool default_sender_needed,
                               MediaType kind, StreamCollection& new_streams);
  // Legacy mode: whole local streams; false for a closed connection, no stream or a known id.
  bool AddLegacyLocalStream(std::shared_ptr<MediaStream> stream);
  void RemoveLegacyLocalStream(const std::shared_ptr<MediaStream>& stream);
  size_t local_stream_observer_count() const { return local_stream_observers_.size(); }

  // Whether the application must negotiate again (the W3C check); changes nothing.
  bool CheckNegotiationNeeded() const;
  uint32_t negotiation_needed_event_id() const { return negotiation_needed_event_id_; }

  // The checks of a set-remote-description, in this order: an explicit rollback ends the request
  // (true), and a remote offer meeting a local one rolls that back first when the configuration
  // allows implicit rollback; sections without an id get one; then the description is validated
  // (false with the context's error set).
  bool HandleRemoteRollback(RemoteApplyContext& context);
  void FillMissingSectionIds(SessionDescription& description);
  bool ValidateRemoteDescription(RemoteApplyContext& context);
  // The set-remote entry: the checks, then the commit; the context is destroyed (and reports)
  // when the steps are done with it.
  void ApplyRemoteDescription(std::unique_ptr<RemoteApplyContext> context);

  // Remote candidates. Ready: the candidate has a section in `description` (the remote one when
  // null); false with `valid` true while there is no description, false with it false when no
  // section matches. Use: verified and handed to the connection. Remove: false on a closed
  // connection, without a remote description or with an empty list, else true.
  bool RemoteCandidateReady(const SdpIceCandidate& candidate, const TypedSessionDescription* description,
                            bool* valid) const;
  RemoteCandidateUse UseRemoteCandidate(const SdpIceCandidate& candidate);

  // Undoes the pending offer (explicit rollback: type 3; a remote offer's implicit one: 0).
  RtcErrorRecord RollbackPendingDescriptions(DescriptionType request_type);
  // Set-local as the queue runs it; the outcome goes to `done` once, before the follow-up work.
  void RunSetLocalDescription(std::unique_ptr<TypedSessionDescription> description, ApplyDescriptionCallback done);
  static std::string DescribeSetDescriptionFailure(ContentSource source, DescriptionType type,
                                                   const RtcErrorRecord& error);

  SessionDescriptionFactory* description_factory() const { return description_factory_.get(); }
  const AudioChannelSettings& audio_settings() const { return audio_settings_; }
  const VideoChannelSettings& video_settings() const { return video_settings_; }
  VideoBitrateAllocatorFactory* video_bitrate_allocator_factory() const { return video_bitrate_allocator_factory_.get(); }
  const std::shared_ptr<StreamCollection>& local_streams() const { return local_streams_; }
  const std::shared_ptr<StreamCollection>& remote_streams() const { return remote_streams_; }
  std::optional<bool> is_caller() const { return is_caller_; }
  std::optional<bool> initial_offerer() const { return initial_offerer_; }
  const MidGenerator& mid_generator() const { return mid_generator_; }
  const ReplacedIceCredentials& replaced_ice_credentials() const { return *replaced_ice_credentials_; }
  bool negotiation_needed() const { return negotiation_needed_; }
  size_t queued_operations() const { return operations_->size(); }
  base::WeakReference<SessionDescriptionHandler> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  friend void InitializeSessionDescriptionHandler(SessionDescriptionHandler& handler,
                                                  const ConnectionConfiguration& configuration,
                                                  ConnectionDependencies& dependencies, SharedRtcContext* context);
  class CreateOfferOperation;  // and the create-answer one
  class SetDescriptionOperation;
  class SetDescriptionObserverOperation;  // the older observer form of both:
  class SetLocalOperation;
  class SetRemoteOperation;
  class SetDescriptionObserverAdapter;
  class AddIceCandidateOperation;
  class ImplicitSetLocalOperation;
  class ImplicitCreateDescriptionObserver;
  // Watches one legacy local stream and calls the callables as its tracks come and go.
  class LocalStreamObserver final : public StreamTrackWatcher {
   public:
    LocalStreamObserver(std::shared_ptr<MediaStream> stream, LegacyStreamObserverCallables callables)
        : stream_(std::move(stream)), callables_(std::move(callables)) {
      stream_->AddWatcher(this);
    }
    ~LocalStreamObserver() override { stream_->RemoveWatcher(this); }
    const std::shared_ptr<MediaStream>& stream() const { return stream_; }
    void OnStreamTrackAdded(MediaStream& stream, const std::shared_ptr<MediaTrack>& track, bool audio) override {
      (audio ? callables_.audio_track_added : callables_.video_track_added)(track, &stream);
    }
    void OnStreamTrackRemoved(MediaStream& stream, const std::shared_ptr<MediaTrack>& track, bool audio) override {
      (audio ? callables_.audio_track_removed : callables_.video_track_removed)(track, &stream);
    }

   private:
    const std::shared_ptr<MediaStream> stream_;
    const LegacyStreamObserverCallables callables_;
  };
  friend struct RemoteApplyContext;

  void RunSetRemoteDescription(std::unique_ptr<TypedSessionDescription> description, ApplyDescriptionCallback done);
  // The add-candidate step of the queue: an AddCandidateResult.
  int32_t AddRemoteCandidateStep(std::unique_ptr<SdpIceCandidate> candidate);
  // The remote-apply steps; each returns true while the context's error is still none.
  bool SwapInRemoteStep(RemoteApplyContext& context);
  bool UpdateChannelsStep(RemoteApplyContext& context);
  bool UpdateSessionStateStep(RemoteApplyContext& context);
  bool AddDescriptionCandidatesStep(RemoteApplyContext& context);
  void UseRemoteDescriptionCandidates();
  RtcErrorRecord SwapInRemoteDescription(std::unique_ptr<TypedSessionDescription> description, DescriptionType type,
                                         std::unique_ptr<TypedSessionDescription>& replaced);
  // Legacy mode after a remote description: the remote sender records of its first audio and
  // video sections, and the streams that appeared.
  void UpdateLegacyRemoteSenders(const MediaSectionEntry* audio, const MediaSectionEntry* video);

  // The runs of the queued requests, with the handler alive.
  void RunCreateOffer(const CreateDescriptionOptions& options, base::RefPtr<CreateDescriptionObserver> observer);
  void RunCreateAnswer(const CreateDescriptionOptions& options, base::RefPtr<CreateDescriptionObserver> observer);
  RtcErrorRecord RunAddIceCandidate(std::unique_ptr<SdpIceCandidate> candidate);
  // A failure to a create observer, delivered from a posted task.
  void PostCreateFailure(base::RefPtr<CreateDescriptionObserver> observer, RtcErrorRecord error);
  // The request's flags and the section options of the mode.
  RtcErrorRecord BuildOfferOptions(const CreateDescriptionOptions& request, OfferAnswerOptions& options);
  RtcErrorRecord BuildAnswerOptions(const CreateDescriptionOptions& request, OfferAnswerOptions& options) const;
  void OnLegacyTrackAdded(MediaType kind, const std::shared_ptr<MediaTrack>& track, MediaStream* stream);
  void OnLegacyTrackRemoved(MediaType kind, const std::shared_ptr<MediaTrack>& track, MediaStream* stream);

  PeerConnectionInternal* const connection_;
  SharedRtcContext* const context_;
  std::unique_ptr<SessionDescriptionFactory> description_factory_;
  std::unique_ptr<TypedSessionDescription> current_local_;
  std::unique_ptr<TypedSessionDescription> pending_local_;
  std::unique_ptr<TypedSessionDescription> current_remote_;
  std::unique_ptr<TypedSessionDescription> pending_remote_;
  SignalingState signaling_state_ = SignalingState::kStable;
  std::optional<bool> is_caller_;
  std::shared_ptr<StreamCollection> local_streams_ = StreamCollection::Create();
  std::shared_ptr<StreamCollection> remote_streams_ = StreamCollection::Create();
  base::RefPtr<OperationQueue> operations_ = OperationQueue::Create();
  MidGenerator mid_generator_;
  std::set<std::string> pending_ice_restarts_;
  std::unique_ptr<ReplacedIceCredentials> replaced_ice_credentials_ = std::make_unique<ReplacedIceCredentials>();
  bool remote_peer_supports_msid_ = false;
  bool negotiation_needed_ = false;
  uint32_t negotiation_needed_event_id_ = 0;
  std::shared_ptr<MediaStream> default_remote_stream_;
  SessionErrorKind session_error_ = SessionErrorKind::kNone;
  std::string session_error_description_;
  AudioChannelSettings audio_settings_;
  VideoChannelSettings video_settings_;
  std::unique_ptr<VideoBitrateAllocatorFactory> video_bitrate_allocator_factory_;
  std::optional<bool> initial_offerer_;
  // The RTP DTLS transport of each section name, as the transports' apply of the description
  // being committed found them on its visit to the network thread; that commit's alone.
  std::optional<SectionTransportController::RtpDtlsByName> applied_rtp_dtls_;
  bool audio_demuxing_used_ = false;
  bool video_demuxing_used_ = false;
  std::vector<std::unique_ptr<LocalStreamObserver>> local_stream_observers_;
  const std::string canonical_name_;
  SsrcGenerator channel_ssrcs_;  // the channels' own sources
  base::WeakReferenceFactory<SessionDescriptionHandler> weak_factory_{this};
};

// Fills the handler's channel settings from the configuration and makes its description factory
// (first certificate of the configuration, else one from the dependencies' generator, else the
// worker thread's); takes the certificate generator and the video bitrate allocator factory out
// of the dependencies.
void InitializeSessionDescriptionHandler(SessionDescriptionHandler& handler,
                                         const ConnectionConfiguration& configuration,
                                         ConnectionDependencies& dependencies, SharedRtcContext* context);

}  // namespace rtc

#endif  // BRONTILE_RTC_SIGNALING_SESSION_DESCRIPTION_HANDLER_H_
