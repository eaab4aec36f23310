// Applying descriptions: committing local and remote descriptions, the transceivers' remote
// state and the remote streams, legacy channels, senders and local streams, rollback, the
// negotiation-needed check, the push-down of media descriptions and the payload-type routing
// decision. Signaling thread; channel work blocks on the worker thread and transport lookups on
// the network thread, never the reverse.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/cleanup/cleanup.h"
#include "base/logging.h"
#include "rtc/offer_answer/header_extension_negotiation.h"
#include "rtc/peer_connection/peer_connection_observer.h"
#include "rtc/peer_connection/rtp_transceiver.h"
#include "rtc/peer_connection/shared_rtc_context.h"
#include "rtc/peer_connection/transceiver_registry.h"
#include "rtc/peer_connection/usage_event_recorder.h"
#include "rtc/signaling/session_description_handler.h"
#include "rtc/signaling/typed_session_description.h"
#include "rtc/stats/legacy_report_collector.h"
#include "rtc/transport/data_channel_hub.h"
#include "rtc/transport/media_section_channel.h"
#include "rtc/transport/section_transport_controller.h"
#include "rtc/transport/section_transport_set.h"
#include "tracing/client/trace_event.h"

namespace rtc {

namespace {

using TransceiverRef = std::shared_ptr<TransceiverProxy>;
using StreamRef = std::shared_ptr<MediaStream>;

// Names used when the remote side sends media without naming streams or sources. A default
// sender's id is the stream id with a kind letter and a 0 appended, 7 + 2 = 9 characters.
constexpr std::string_view kDefaultStreamId = "default";
constexpr std::string_view kDefaultAudioSenderId = "defaulta0";
constexpr std::string_view kDefaultVideoSenderId = "defaultv0";
static_assert(kDefaultAudioSenderId.size() == 9 && kDefaultVideoSenderId.size() == 9);

std::string_view TypeName(RtcErrorType type) { return RtcErrorTypeName(type); }

// Logs a failure as its message and the name of its type, and returns it.
RtcErrorRecord Logged(RtcErrorRecord error) {
  LOG(ERROR) << error.message() << " (" << TypeName(error.type()) << ")";
  return error;
}

// Logs as it builds, so a caller that returns the result needs no log line of its own.
RtcErrorRecord Failure(RtcErrorType type, std::string message) {
  return Logged(RtcErrorRecord(type, std::move(message)));
}

// The entry must have a description; the callers test that first.
TransceiverDirection DirectionOf(const MediaSectionEntry& entry) {
  return FromMediaDirection(entry.description->direction);
}

// Returns the first section of the kind whether it is rejected or not, so callers test `rejected`
// themselves. An entry returned from here has a description.
const MediaSectionEntry* FirstSectionOfKind(const SessionDescription& description, MediaType kind) {
  for (const MediaSectionEntry& entry : description.contents()) {
    if (entry.description && entry.description->type() == kind) return &entry;
  }
  return nullptr;
}

const std::string& FirstStreamIdOf(const MediaSourceDescription& stream) {
  // The result is a reference, so the empty case needs a string that outlives the call.
  static const std::string empty;
  return stream.stream_ids.empty() ? empty : stream.stream_ids.front();
}
// 0 stands for a stream without sources, the same value a sender is given when it has no source.
uint32_t FirstSsrcOf(const MediaSourceDescription& stream) { return stream.ssrcs.empty() ? 0 : stream.ssrcs.front(); }

bool HasSsrc(const MediaSourceDescription& stream, uint32_t ssrc) {
  return std::find(stream.ssrcs.begin(), stream.ssrcs.end(), ssrc) != stream.ssrcs.end();
}

// Whether `held` is what a transceiver's negotiated header extensions become from a section's
// `extensions`: each the extension's URI, its id as the preferred one and its encryption, both
// directions.
bool NegotiatedAre(const std::vector<HeaderExtensionCapability>& held, const std::vector<HeaderExtensionEntry>& extensions) {
  // This form of std::equal compares the lengths too, so an extra or missing extension counts as a
  // change. Order matters as well: the same extensions in another order are not equal.
  return std::equal(held.begin(), held.end(), extensions.begin(), extensions.end(),
                    [](const HeaderExtensionCapability& capability, const HeaderExtensionEntry& extension) {
                      return capability.uri == extension.uri && capability.preferred_id == extension.id &&
                             capability.preferred_encrypt == static_cast<uint8_t>(extension.encrypt) &&
                             capability.direction == TransceiverDirection::kSendRecv;
                    });
}

// A live sender of a committed local description: its transceiver, section and channel (none
// when the section is rejected), and what the channel's first local source gives the sender,
// read on the worker thread.
struct SenderSection {
  TransceiverRef transceiver;
  std::shared_ptr<SenderProxy> sender;
  // Borrowed pointers: the entry belongs to the committed description and the channel comes from
  // the transceiver, so a record is meant for use within one commit.
  const MediaSectionEntry* entry;
  MediaSectionChannel* channel;
  bool has_source = false;
  std::vector<std::string> stream_ids;
  uint32_t first_ssrc = 0;
};

// Compares identity and order, not content. What was read from the channels is left out, since the
// question is whether that reading still belongs to the present senders.
bool SameSenderSections(const std::vector<SenderSection>& a, const std::vector<SenderSection>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SenderSection& x, const SenderSection& y) {
    return x.transceiver == y.transceiver && x.sender == y.sender && x.entry == y.entry && x.channel == y.channel;
  });
}

// Worker thread: the channels' own state.
void ReadFirstLocalSources(std::vector<SenderSection>& senders) {
  // A record without a channel, or whose channel has no local source, ends with has_source false;
  // the commit then gives its sender the source id 0.
  for (SenderSection& section : senders) {
    section.has_source = false;
    if (!section.channel) continue;
    const std::vector<MediaSourceDescription>& sources = section.channel->local_sources();
    if (sources.empty()) continue;
    section.has_source = true;
    section.stream_ids = sources.front().stream_ids;
    section.first_ssrc = FirstSsrcOf(sources.front());
  }
}

// The connection's transceivers as header-extension enabling sees them.
class RegistryTransceiverList final : public TransceiverList {
 public:
  explicit RegistryTransceiverList(TransceiverRegistry& registry) : registry_(registry) {}
  // Each lookup returns a new adapter that shares ownership of the transceiver, so the result
  // stays usable even if the registry drops the transceiver meanwhile. An unknown mid gives null.
  std::shared_ptr<Transceiver> FindByMid(std::string_view mid) override {
    TransceiverRef found = registry_.FindTransceiverByMid(std::string(mid));
    if (!found) return nullptr;
    return std::make_shared<Entry>(std::move(found));
  }

 private:
  class Entry final : public Transceiver {
   public:
    explicit Entry(TransceiverRef transceiver) : transceiver_(std::move(transceiver)) {}
    std::vector<HeaderExtensionCapability> HeaderExtensionsToNegotiate() const override {
      return transceiver_->internal()->GetHeaderExtensionsToNegotiate();
    }
    // Storing cannot fail here, so the status is Ok every time and exists for the interface's
    // sake.
    RtcErrorRecord SetHeaderExtensionsToNegotiate(std::vector<HeaderExtensionCapability> capabilities) override {
      transceiver_->internal()->set_header_extensions_to_negotiate(std::move(capabilities));
      return RtcErrorRecord::Ok();
    }

   private:
    TransceiverRef transceiver_;
  };
  TransceiverRegistry& registry_;
};

// The RTP DTLS transports of the sections the transceivers' mids name, by mid, in one call to
// the network thread (a call per section would pay a thread hop each).
using DtlsTransportsByMid = SectionTransportController::RtpDtlsByName;
DtlsTransportsByMid LookUpDtlsTransports(PeerConnectionInternal& connection,
                                         const std::vector<TransceiverRef>& transceivers) {
  // The map is filled here with a null for each mid, so the network thread touches no transceiver.
  // Without a controller, a network thread or a single mid, it is returned as it is and no thread
  // is blocked.
  DtlsTransportsByMid transports;
  for (const TransceiverRef& transceiver : transceivers) {
    const RtpTransceiver& inner = *transceiver->internal();
    if (inner.mid()) transports.emplace(*inner.mid(), nullptr);
  }
  SectionTransportController* controller = connection.transport_controller();
  RtcTaskQueue* network = connection.network_thread();
  if (!controller || !network || transports.empty()) return transports;
  // Capturing locals by reference works because the call returns only after the lambda has run.
  BlockingCall(*network, [&] { controller->FillRtpDtls(transports); });
  return transports;
}

// The same, from what the commit's own apply found for the mids the transceivers had then (see
// PushTransportDescription) when every mid is among them: no second visit to the network thread.
DtlsTransportsByMid LookUpDtlsTransports(PeerConnectionInternal& connection,
                                         const std::vector<TransceiverRef>& transceivers,
                                         std::optional<DtlsTransportsByMid>& applied) {
  // Sections may be tied to transceivers after the transports were applied, so a mid can be new by
  // now. One unknown mid is enough to set the stored result aside and look all of them up again.
  if (applied) {
    const bool all_known = std::all_of(transceivers.begin(), transceivers.end(), [&](const TransceiverRef& t) {
      const std::optional<std::string>& mid = t->internal()->mid_ref();
      return !mid || applied->contains(*mid);
    });
    if (all_known) {
      // Moved out and reset, so the stored result serves a single lookup.
      DtlsTransportsByMid found = std::move(*applied);
      applied.reset();
      return found;
    }
  }
  return LookUpDtlsTransports(connection, transceivers);
}

const std::shared_ptr<DtlsTransportHandle>& TransportOfMid(const DtlsTransportsByMid& transports,
                                                          const std::string& mid) {
  // Gives the missing case something to refer to. The other result refers into `transports` and
  // lasts only as long as that map.
  static const std::shared_ptr<DtlsTransportHandle> kNone;
  auto it = transports.find(mid);
  return it == transports.end() ? kNone : it->second;
}

// Sender and receiver of one transceiver share a transport. A null transport detaches both, which
// the rollback uses.
void SetTransports(RtpTransceiver& transceiver, const std::shared_ptr<DtlsTransportHandle>& transport) {
  if (std::shared_ptr<SenderProxy> sender = transceiver.sender()) sender->internal()->set_dtls_transport(transport);
  if (std::shared_ptr<ReceiverProxy> receiver = transceiver.receiver()) {
    receiver->internal()->set_dtls_transport(transport);
  }
}

std::string JoinIds(const std::vector<std::string>& ids) {
  std::string text;
  // The separator goes before each id but the first: a and b give "a, b".
  for (size_t i = 0; i < ids.size(); ++i) text += (i ? ", " : "") + ids[i];
  return text;
}

}  // namespace

// --- The remote-apply context ------------------------------------------------------------------

RemoteApplyContext::~RemoteApplyContext() {
  // The order matters: the requester hears the result before the queue is told that this operation
  // has ended.
  Report();
  if (queue_completion) std::exchange(queue_completion, nullptr)();
}

const TypedSessionDescription* RemoteApplyContext::old_remote_description() const {
  // After an answer the current description is the new one, so only the replaced one can be the
  // old. An offer or provisional answer that replaced no pending description leaves the current
  // one in force, and that serves as the old.
  if (type == static_cast<int32_t>(DescriptionType::kAnswer)) return replaced.get();
  return replaced ? replaced.get() : handler->current_remote_description();
}

void RemoteApplyContext::Report() {
  // The completion is cleared as it is called, so a second Report does nothing. The destructor can
  // therefore call it after a commit that has reported already.
  if (!completion) return;
  // An error with type -1 goes out with its own text, since there is no description type to name
  // in it.
  if (!error.ok() && type != -1) {
    const std::string text = SessionDescriptionHandler::DescribeSetDescriptionFailure(
        ContentSource::kRemote, static_cast<DescriptionType>(type), error);
    LOG(ERROR) << text;
    RtcErrorRecord described(error.type(), text);
    // The new record is built from type and text alone, so the detail has to be carried over by
    // hand.
    described.set_detail(error.detail());
    error = std::move(described);
  }
  std::exchange(completion, nullptr)(error);
}

// --- Failure texts ------------------------------------------------------------------------------

std::string SessionDescriptionHandler::DescribeSetDescriptionFailure(ContentSource source, DescriptionType type,
                                                                     const RtcErrorRecord& error) {
  return "Could not set " + std::string(source == ContentSource::kLocal ? "local" : "remote") + " " +
         std::string(DescriptionTypeName(type)) + " description: " + error.message();
}

// --- Committing a local description -------------------------------------------------------------

RtcErrorRecord SessionDescriptionHandler::PushTransportDescription(ContentSource source, SdpType type) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::PushTransportDescription");
  // Dropped first, so that a skipped or failed apply cannot leave transports of an earlier
  // description for this commit to use.
  applied_rtp_dtls_.reset();
  SectionTransportController* controller = connection_->transport_controller();
  // Having no controller counts as success, as there are no transports to apply anything to.
  if (!controller) return RtcErrorRecord::Ok();
  const TypedSessionDescription* local = local_description();
  const TypedSessionDescription* remote = remote_description();
  const SessionDescription* local_session = local ? local->description() : nullptr;
  const SessionDescription* remote_session = remote ? remote->description() : nullptr;
  // The transports of the transceivers' mids come back from the same visit to the network
  // thread, for the transceivers later in this commit.
  SectionTransportController::RtpDtlsByName& found = applied_rtp_dtls_.emplace();
  if (TransceiverRegistry* registry = connection_->transceivers()) {
    for (const TransceiverRef& transceiver : registry->transceivers()) {
      if (const std::optional<std::string>& mid = transceiver->internal()->mid_ref()) found.emplace(*mid, nullptr);
    }
  }
  // Both sessions go along whichever side changed, and either may be null when that side has no
  // description yet. `found` is filled during this same call.
  RtcErrorRecord applied =
      source == ContentSource::kLocal ? controller->ApplyLocalDescription(type, local_session, remote_session, &found)
                                      : controller->ApplyRemoteDescription(type, local_session, remote_session, &found);
  // After a failure the map may be filled only in part, so it is not kept for later lookups.
  if (!applied.ok()) applied_rtp_dtls_.reset();
  return applied;
}

// One section still using a replaced pair of user name and password is enough to say that the
// restart is unfinished. Comparing the pair as a whole means a new password under an old user name
// counts as replaced.
bool SessionDescriptionHandler::IceRestartCompleted(const ReplacedIceCredentials& credentials,
                                                    const TypedSessionDescription* description) {
  // Nothing to look for (the usual case) copies no credentials into look-up keys.
  if (credentials.empty() || !description || !description->description()) return true;
  for (const TransportInfo& info : description->description()->transport_infos()) {
    if (credentials.count({info.description.ice_ufrag, info.description.ice_pwd})) return false;
  }
  return true;
}

void SessionDescriptionHandler::PruneEmptyStreams(const std::vector<StreamRef>& previous,
                                                  std::vector<StreamRef>& removed) {
  // Expects the streams a receiver has just left. One that still holds a track stays; an empty one
  // leaves the remote streams and is added to `removed`, so that the caller can tell the observer
  // later.
  for (const StreamRef& stream : previous) {
    if (!stream->empty()) continue;
    MediaStream* known = FindStreamById(*remote_streams_, stream->id());
    if (known != stream.get()) continue;  // the default stream, or one not kept here
    RemoveStreamById(*remote_streams_, *stream);
    removed.push_back(stream);
  }
}

void SessionDescriptionHandler::DetachRemoteTrack(const TransceiverRef& transceiver,
                                                  std::vector<TransceiverRef>& remove_list,
                                                  std::vector<StreamRef>& removed_streams) {
  RtpTransceiver& inner = *transceiver->internal();
  LOG(INFO) << "The remote track leaves its streams, transceiver of mid " << inner.mid().value_or("");
  std::shared_ptr<ReceiverProxy> receiver = inner.receiver();
  std::vector<StreamRef> previous;
  if (receiver) {
    // Read before the receiver gives its streams up, because afterwards nothing would say which
    // ones to check for emptiness.
    previous = receiver->internal()->streams();
    receiver->internal()->SetStreams({});
  }
  // Only collected here; the callers tell the observer after they have gone through their
  // transceivers.
  remove_list.push_back(transceiver);
  PruneEmptyStreams(previous, removed_streams);
}

RtcErrorRecord SessionDescriptionHandler::CommitLocalDescription(std::unique_ptr<TypedSessionDescription> description,
                                                                 const BundleGroupsBySection& bundle_groups) {
  // The order is fixed: swap the description in, apply the transports, tie sections to
  // transceivers, push the content down to the channels, then update the senders. Later steps read
  // what earlier ones left behind. A failure returns at once without undoing the steps done, and
  // RunSetLocalDescription then records a session error.
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::CommitLocalDescription");
  // Transports found for this commit must not serve the next one, whichever return is taken.
  absl::Cleanup forget_transports = [this] { applied_rtp_dtls_.reset(); };
  connection_->ClearStatsCache();
  // The description this one replaces lives until the commit returns.
  std::unique_ptr<TypedSessionDescription> replaced;
  // Has to be read before the swap below, after which local_description() gives the new
  // description.
  const TypedSessionDescription* old_local = local_description();
  const DescriptionType type = description->type();
  // A rollback does not get this far, as RunSetLocalDescription handles it first, so the type is
  // an offer or some kind of answer.
  const SdpType sdp_type = *SdpTypeOf(type);
  std::unique_ptr<TypedSessionDescription> old_current_local;
  // An answer completes the exchange: it becomes current, and a pending remote description is
  // promoted with it. If a provisional answer was pending, `replaced` takes that and
  // `old_current_local` the current one; if none was, `replaced` takes the current one and
  // `old_current_local` stays null.
  if (type == DescriptionType::kAnswer) {
    replaced = pending_local_ ? std::move(pending_local_) : std::move(current_local_);
    old_current_local = std::move(current_local_);
    current_local_ = std::move(description);
    if (pending_remote_) current_remote_ = std::move(pending_remote_);
  } else {
    // An offer or provisional answer only becomes pending, so the current description is still
    // there if a rollback drops the pending one.
    replaced = std::move(pending_local_);
    pending_local_ = std::move(description);
  }
  // `old_local` points into `replaced` or `old_current_local`, both alive until the return.
  if (!initial_offerer_) initial_offerer_ = type == DescriptionType::kOffer;
  // A side that commits a local description while there is no remote one is the caller.
  if (!is_caller_) is_caller_ = remote_description() == nullptr;

  // The transports come first because the transceivers below take theirs from what this call
  // found.
  RtcErrorRecord pushed = PushTransportDescription(ContentSource::kLocal, sdp_type);
  if (!pushed.ok()) return pushed;
  // A remote offer's candidates waited for this answer.
  if (type != DescriptionType::kOffer) UseRemoteDescriptionCandidates();

  TransceiverRegistry* registry = connection_->transceivers();
  const bool unified = connection_->IsUnifiedMode();
  const bool media = connection_->IsConfiguredForMedia();
  const TypedSessionDescription& local = *local_description();
  if (unified) {
    RtcErrorRecord synced = SyncSectionsToTransceivers(ContentSource::kLocal, local, old_local, bundle_groups);
    if (!synced.ok()) return Logged(synced);
    std::vector<TransceiverRef> remove_list;
    std::vector<StreamRef> removed_streams;
    if (media && registry) {
      const std::vector<TransceiverRef> transceivers = registry->transceivers();
      const DtlsTransportsByMid transports = LookUpDtlsTransports(*connection_, transceivers, applied_rtp_dtls_);
      const SectionNameIndex sections(*local.description());
      for (const TransceiverRef& transceiver : transceivers) {
        RtpTransceiver& inner = *transceiver->internal();
        // A stopped transceiver takes neither a transport nor a direction from the new
        // description.
        if (inner.stopped()) continue;
        if (inner.mid()) SetTransports(inner, TransportOfMid(transports, *inner.mid()));
        const MediaSectionEntry* entry = LocateSectionForTransceiver(inner, local, sections);
        if (!entry || !entry->description) continue;
        // An offer only proposes a direction; the current one changes with an answer, final or
        // provisional.
        if (type == DescriptionType::kProvisionalAnswer || type == DescriptionType::kAnswer) {
          const TransceiverDirection direction = DirectionOf(*entry);
          // Compares the new direction with the one last recorded as fired, so it has to come
          // before set_fired_direction below. Going from sendrecv to sendonly detaches the remote
          // track; going from sendonly to inactive does not, as nothing was being received.
          if (!HasReceive(direction) && inner.fired_direction() && HasReceive(*inner.fired_direction())) {
            DetachRemoteTrack(transceiver, remove_list, removed_streams);
          }
          inner.set_current_direction(direction);
          inner.set_fired_direction(direction);
        }
      }
    }
    // The observer is called after the loop, when each transceiver has its new direction and
    // streams, since it may look at any of them from inside the call.
    if (PeerConnectionObserver* observer = connection_->observer()) {
      for (const TransceiverRef& transceiver : remove_list) {
        observer->OnRemoveTrack(transceiver->internal()->receiver());
      }
      for (const StreamRef& stream : removed_streams) observer->OnRemoveStream(stream);
    }
  } else {
    // Channels are created when an offer is set, local or remote. A local answer finds them in
    // place and can only drop those whose sections it rejected.
    if (type == DescriptionType::kOffer) {
      RtcErrorRecord created = CreateLegacyChannels(*local.description());
      if (!created.ok()) {
        LOG(ERROR) << created.message() << " (" << DescriptionTypeName(type) << ")";
        return created;
      }
    }
    DropUnusedLegacyChannels(*local.description());
  }

  // Each live sender's section and channel; every channel's first local source comes from the
  // worker thread, read in the push-down's own call there after the content went down (one
  // thread hop fewer a description set).
  const auto collect_senders = [&] {
    // Runs before and again after the push-down, so that the two results can be compared.
    std::vector<SenderSection> found;
    const std::vector<TransceiverRef>& transceivers = registry->transceivers();  // read only
    found.reserve(transceivers.size());
    const SectionNameIndex sections(*local.description());
    for (const TransceiverRef& transceiver : transceivers) {
      RtpTransceiver& inner = *transceiver->internal();
      if (inner.stopped()) continue;
      const MediaSectionEntry* entry = LocateSectionForTransceiver(inner, local, sections);
      if (!entry) continue;
      std::shared_ptr<SenderProxy> sender = inner.sender();
      if (!sender) continue;
      // A rejected section is given no channel, so the worker has nothing to read for it.
      MediaSectionChannel* channel = entry->rejected ? nullptr : inner.channel();
      found.push_back({transceiver, std::move(sender), entry, channel});
    }
    return found;
  };
  std::vector<SenderSection> senders;
  // Set on the worker once the sources are read. It stays false when the push-down had nothing to
  // send there, and the sources are then read further down.
  bool sources_read = false;
  WorkerTail read_sources;
  if (unified && media && registry) {
    // `prepare` runs on this thread just before the blocking call, and `run` on the worker inside
    // it, after the content has been applied. The split keeps the walk over the transceivers off
    // the worker thread and lets the sources reflect the new content.
    read_sources.prepare = [&] { senders = collect_senders(); };
    read_sources.run = [&] {
      ReadFirstLocalSources(senders);
      sources_read = true;
    };
  }
  RtcErrorRecord state =
      UpdateSessionState(type, ContentSource::kLocal, bundle_groups, read_sources.run ? &read_sources : nullptr);
  if (!state.ok()) {
    LOG(ERROR) << state.message() << " (" << DescriptionTypeName(type) << ")";
    return state;
  }
  // Holds the sections on which a remote offer restarted ICE; a local description that got this
  // far ends that wait.
  pending_ice_restarts_.clear();
  // The state update can succeed while a session error stands, so the error is tested on its own.
  if (session_error_ != SessionErrorKind::kNone) {
    return Failure(RtcErrorType::kInternalFailure, DescribeSessionError());
  }

  if (media) {
    // One set covers the whole description, so a source id may appear once across all sections and
    // streams. With 1001 in the audio section and again in the video section, the second insert
    // fails and so does the commit.
    std::set<uint32_t> ssrcs;
    for (const MediaSectionEntry& entry : local.description()->contents()) {
      if (!entry.description) continue;
      for (const MediaSourceDescription& stream : entry.description->streams) {
        for (uint32_t ssrc : stream.ssrcs) {
          if (!ssrcs.insert(ssrc).second) {
            return Failure(RtcErrorType::kBadArgument,
                           "The source id " + std::to_string(ssrc) + " is signaled twice.");
          }
        }
      }
    }
  }

  if (unified && media && registry) {
    // What the push-down read stands for the same senders' sections; when it made no call to the
    // worker thread, or the sections are no longer those, they are read now.
    std::vector<SenderSection> now = collect_senders();
    if (!sources_read || !SameSenderSections(now, senders)) {
      // Without a single channel there is nothing to read, so the hop to the worker is spared.
      if (std::any_of(now.begin(), now.end(), [](const SenderSection& section) { return section.channel; })) {
        BlockingCall(*connection_->worker_thread(), [&] { ReadFirstLocalSources(now); });
      }
      senders = std::move(now);
    }
    for (SenderSection& section : senders) {
      const TransceiverRef& transceiver = section.transceiver;
      const std::shared_ptr<SenderProxy>& sender = section.sender;
      // The sender loses its source id but keeps its stream ids, as these are set only on the path
      // below.
      if (section.entry->rejected || !section.has_source) {
        sender->internal()->set_ssrc(0);
        continue;
      }
      sender->internal()->SetStreamIds(section.stream_ids);
      const std::vector<SendEncoding>& encodings = sender->internal()->init_send_encodings();
      sender->internal()->set_ssrc(section.first_ssrc);
      if (!encodings.empty()) registry->SavedStateOf(transceiver).init_send_encodings = encodings;
    }
  }

  if (!unified && registry) {
    // In legacy mode only the first section of each kind counts. Its streams are the full list of
    // local senders, so a rejected section removes the senders of that kind together.
    for (MediaType kind : {MediaType::kAudio, MediaType::kVideo}) {
      const MediaSectionEntry* entry = FirstSectionOfKind(*local.description(), kind);
      if (!entry) continue;
      if (entry->rejected) {
        registry->RemoveLocalSendersOfKind(kind);
      } else {
        SyncLegacyLocalSenders(entry->description->streams, kind);
      }
    }
  }

  // These are credentials that a restart is to replace. Once no section of the new current
  // description uses them the restart is done, and clearing them stops CheckNegotiationNeeded from
  // asking for another round.
  if (type == DescriptionType::kAnswer && IceRestartCompleted(*replaced_ice_credentials_, current_local_.get())) {
    replaced_ice_credentials_->clear();
  }
  if (unified && registry) {
    RegistryTransceiverList list(*registry);
    EnableLocalHeaderExtensions(*local.description(), list);
  }
  // The offer is answered: what a rollback would have restored is moot.
  if (type == DescriptionType::kAnswer && registry) registry->ClearSavedStates();
  return RtcErrorRecord::Ok();
}

// --- Sections to transceivers -------------------------------------------------------------------

RtcErrorRecord SessionDescriptionHandler::SyncSectionsToTransceivers(ContentSource source,
                                                                     const TypedSessionDescription& description,
                                                                     const TypedSessionDescription* old_local,
                                                                     const BundleGroupsBySection& bundle_groups) {
  // Walks the sections in order and ties each to a transceiver or to the data transport. The walk
  // ends at the first failure and leaves the sections before it updated.
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::SyncSectionsToTransceivers");
  const DescriptionType type = description.type();
  const SdpType sdp_type = *SdpTypeOf(type);
  // Tested for offers alone and before any section is touched, so a refusal here changes no
  // transceiver.
  if (type == DescriptionType::kOffer && connection_->configuration().bundle_policy == 1 &&
      bundle_groups.empty()) {
    return Failure(RtcErrorType::kBadArgument,
                   "An offer needs a BUNDLE group when the bundle policy is max-bundle.");
  }
  const SessionDescription& session = *description.description();
  const SessionDescription* old_session = old_local ? old_local->description() : nullptr;
  for (size_t i = 0; i < session.contents().size(); ++i) {
    const MediaSectionEntry& entry = session.contents()[i];
    // Registered even for a section that is then skipped, so that its name is known to the
    // generator as taken.
    mid_generator_.AddKnownId(entry.name);
    if (!entry.description) continue;
    const MediaType kind = entry.description->type();
    switch (kind) {
      case MediaType::kAudio:
      case MediaType::kVideo: {
        // The old section is matched by position, not by name: a section keeps its place from one
        // description to the next, while its name may change when the place is reused. A position
        // past the end of the old description has no old entry.
        const MediaSectionEntry* old_entry =
            old_session && old_session->contents().size() > i ? &old_session->contents()[i] : nullptr;
        RtcValueOrError<TransceiverRef> associated =
            AssociateTransceiverWithSection(source, sdp_type, i, entry, old_entry);
        // A rejected section can do without a transceiver, so a failure to find one is passed over
        // there and only there.
        if (!associated.ok()) {
          if (entry.rejected) continue;
          return associated.error();
        }
        TransceiverRef transceiver = associated.MoveValue();
        // The outcome is held back until the stop below has run, so a locally rejected section
        // stops its transceiver even when the channel update failed.
        RtcErrorRecord updated = connection_->IsConfiguredForMedia() ? UpdateTransceiverChannel(transceiver, entry)
                                                                     : RtcErrorRecord::Ok();
        // Only a local rejection stops the transceiver here; ApplyRemoteTransceiverState sees to a
        // remote one. In an offer the stop has yet to be negotiated, hence StopStandard, while an
        // answer makes it final at once with StopInternal.
        if (source == ContentSource::kLocal && entry.rejected) {
          RtpTransceiver& inner = *transceiver->internal();
          if (type == DescriptionType::kOffer) {
            if (!inner.stopping()) inner.StopStandard();
          } else if (!inner.stopped()) {
            inner.StopInternal();
          }
        }
        if (!updated.ok()) return updated;
        break;
      }
      case MediaType::kData: {
        // While the connection has no data section id, any data section is accepted; afterwards
        // only the one with that id is, so a repeated description updates the same transport.
        std::optional<std::string> data_mid = connection_->data_channel_section_id();
        if (data_mid && *data_mid != entry.name) {
          LOG(INFO) << "Only the first data section is used; skipping " << entry.name;
          continue;
        }
        RtcErrorRecord updated = UpdateDataChannelTransport(source, entry);
        if (!updated.ok()) return updated;
        break;
      }
      case MediaType::kUnsupported:
        LOG(INFO) << "Skipping a section of an unsupported media kind";
        break;
      default:
        return Failure(RtcErrorType::kInternalFailure, "Cannot apply a section on type.");
    }
  }
  return RtcErrorRecord::Ok();
}

// --- The session-state update, push-down and payload-type routing --------------------------------

RtcErrorRecord SessionDescriptionHandler::UpdateSessionState(DescriptionType type, ContentSource source,
                                                             const BundleGroupsBySection& bundle_groups,
                                                             const WorkerTail* tail) {
  // The signaling state moves before the content is pushed down, so it stays moved if the
  // push-down fails. The local and the remote path both record a session error in that case.
  const bool local = source == ContentSource::kLocal;
  switch (type) {
    case DescriptionType::kOffer:
      SetSignalingState(local ? SignalingState::kHaveLocalOffer : SignalingState::kHaveRemoteOffer);
      break;
    case DescriptionType::kProvisionalAnswer:
      SetSignalingState(local ? SignalingState::kHaveLocalProvisionalAnswer
                              : SignalingState::kHaveRemoteProvisionalAnswer);
      break;
    case DescriptionType::kAnswer:
      SetSignalingState(SignalingState::kStable);
      break;
    // Sets no state: RollbackPendingDescriptions goes back to stable by itself.
    case DescriptionType::kRollback:
      break;
  }
  return PushDownMediaDescriptions(type, source, bundle_groups, tail);
}

RtcErrorRecord SessionDescriptionHandler::PushDownMediaDescriptions(DescriptionType type, ContentSource source,
                                                                    const BundleGroupsBySection& bundle_groups,
                                                                    const WorkerTail* tail) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::PushDownMediaDescriptions");
  // The description is taken from the handler, not from a parameter, so the new one has to be
  // swapped in before this runs.
  const TypedSessionDescription* description =
      source == ContentSource::kLocal ? local_description() : remote_description();
  TransceiverRegistry* registry = connection_->transceivers();
  if (connection_->IsConfiguredForMedia() && description && registry) {
    // Decided on this thread because it reads the transceivers; just the resulting pairs of flag
    // and channel go to the worker.
    const PayloadTypeDemuxingUpdates demuxing = DecidePayloadTypeDemuxing(source, bundle_groups);
    const SdpType sdp_type = *SdpTypeOf(type);
    std::vector<std::pair<MediaSectionChannel*, const MediaSectionDescription*>> work;
    std::vector<RtpTransceiver*> negotiating;  // the transceivers of `work`, in its order
    const std::vector<TransceiverRef>& transceivers = registry->transceivers();  // not copied: the loop adds or removes none
    const SectionNameIndex sections(*description->description());
    for (const TransceiverRef& transceiver : transceivers) {
      RtpTransceiver& inner = *transceiver->internal();
      const MediaSectionEntry* entry = LocateSectionForTransceiver(inner, *description, sections);
      // A section is left out of both lists or goes into both, which keeps `negotiating[i]` and
      // `work[i]` on the same transceiver.
      if (!entry || entry->rejected || !inner.channel() || !entry->description) continue;
      negotiating.push_back(&inner);
      work.emplace_back(inner.channel(), entry->description.get());
    }
    // The payload-type routing of every channel, then every channel's content, in one call to the
    // worker thread (a call each would pay two thread hops more), the content in order up to the
    // first that fails; their updates on the network thread follow in one call from there.
    std::string error;
    bool demuxing_updated = true;
    // With nothing to send, the worker is not called and the tail does not run, so whoever passes
    // a tail must be able to tell that it never ran.
    const bool calls_worker = !work.empty() || !demuxing.empty();
    if (calls_worker && tail) tail->prepare();
    const bool applied = !calls_worker || BlockingCall(*connection_->worker_thread(), [&] {
      for (const auto& [enabled, channel] : demuxing) {
        // The call stands before the && so that each channel gets its update even after an earlier
        // one has failed.
        demuxing_updated = channel->SetPayloadTypeDemuxing(enabled) && demuxing_updated;
      }
      if (!demuxing_updated) return false;
      MediaSectionChannel::NetworkUpdateBatch network_updates;
      for (const auto& [channel, media] : work) {
        const bool ok = source == ContentSource::kLocal ? channel->ApplyLocalContent(*media, sdp_type, &error)
                                                        : channel->ApplyRemoteContent(*media, sdp_type, &error);
        if (!ok) {
          // Channels before the failing one have taken their content already, so their network
          // updates still go out. Null is passed so that the text of the first error is kept.
          network_updates.Flush(nullptr);
          return false;
        }
      }
      if (!network_updates.Flush(&error)) return false;
      // Reached only when all content and network updates went through, so the tail sees the
      // channels in their new state.
      if (tail) tail->run();
      return true;
    });
    // The worker call returns false for a routing failure and for a content failure alike; this
    // flag tells them apart, and `error` holds no text in the first case.
    if (!demuxing_updated) {
      return Failure(RtcErrorType::kInternalFailure, "Payload-type routing of the channels could not be updated.");
    }
    // The transceivers' negotiated header extensions are theirs alone (the worker reads none):
    // they take the sections' now, as they would have before the content went down.
    // A set that repeats them (most do) leaves them as they are, copying nothing.
    for (size_t i = 0; i < work.size(); ++i) {
      const std::vector<HeaderExtensionEntry>& extensions = work[i].second->rtp_header_extensions;
      if (NegotiatedAre(negotiating[i]->negotiated_header_extensions(), extensions)) continue;
      std::vector<HeaderExtensionCapability> negotiated;
      negotiated.reserve(extensions.size());
      for (const HeaderExtensionEntry& extension : extensions) {
        HeaderExtensionCapability capability;
        capability.uri = extension.uri;
        capability.preferred_id = extension.id;
        capability.preferred_encrypt = extension.encrypt;
        negotiated.push_back(std::move(capability));
      }
      negotiating[i]->set_negotiated_header_extensions(std::move(negotiated));
    }
    // Tested after the header extensions are stored, so those follow the description even when its
    // content failed.
    if (!applied) return Failure(RtcErrorType::kBadArgument, error);
    // An answered section has both sides' content: its channel may send and receive now.
    if (type == DescriptionType::kAnswer) {
      for (const auto& [channel, media] : work) channel->SetChannelEnabled(true);
    }
  }

  const TypedSessionDescription* local = local_description();
  const TypedSessionDescription* remote = remote_description();
  // Starting takes the port of each side, so nothing happens until both descriptions exist. Either
  // side's description may be the one that completes the pair.
  if (connection_->data_channel_section_id() && local && remote) {
    const MediaSectionEntry* local_data = FirstSectionOfKind(*local->description(), MediaType::kData);
    const MediaSectionEntry* remote_data = FirstSectionOfKind(*remote->description(), MediaType::kData);
    // An entry from FirstSectionOfKind has a description, so that pointer needs no test of its
    // own.
    const DataSectionDescription* ours = local_data ? local_data->description->as_data() : nullptr;
    const DataSectionDescription* theirs = remote_data ? remote_data->description->as_data() : nullptr;
    if (ours && theirs) {
      // A remote size of 0 means the peer takes messages of any size.
      const int32_t max_message_size = theirs->max_message_size == 0
                                           ? ours->max_message_size
                                           : std::min(ours->max_message_size, theirs->max_message_size);
      // With 262144 here and 65536 there the limit is 65536; with 0 there it is 262144.
      connection_->StartDataChannelTransport(ours->port, theirs->port, max_message_size);
    }
  }
  return RtcErrorRecord::Ok();
}

SessionDescriptionHandler::PayloadTypeDemuxingUpdates SessionDescriptionHandler::DecidePayloadTypeDemuxing(
    ContentSource source, const BundleGroupsBySection& bundle_groups) {
  // Works in two passes. The first goes over the sections and notes, for each bundle group and
  // kind, whether a payload type repeats among those received and whether a section lacks the MID
  // extension. The second goes over the transceivers' channels and turns routing on or off from
  // those notes. Routing by payload type serves packets that carry no MID, and it cannot tell two
  // sections apart when both use the same number.
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::DecidePayloadTypeDemuxing");
  const TypedSessionDescription* description =
      source == ContentSource::kLocal ? local_description() : remote_description();
  TransceiverRegistry* registry = connection_->transceivers();
  if (!description || !description->description() || !registry) return {};

  // The payload types a group's sections of one kind receive; the usual 0-127 in a bit set, any
  // other in a set. A repeat makes routing by payload type impossible, after which none is kept.
  struct SeenPayloadTypes {
    uint64_t bits[2] = {0, 0};
    std::set<int32_t> others;
    bool possible = true;
    void Add(int32_t payload_type) {
      if (payload_type >= 0 && payload_type < 128) {
        // Type 111 lands in word 111 >> 6 = 1 at bit 111 & 63 = 47. A bit that is set already
        // means the type was seen before in this group and kind.
        const uint64_t bit = uint64_t{1} << (payload_type & 63);
        uint64_t& word = bits[payload_type >> 6];
        if (word & bit) possible = false;
        word |= bit;
      } else if (!others.insert(payload_type).second) {
        possible = false;
      }
    }
  };
  // Audio and video are counted apart, so a type used once by each is no repeat.
  struct PayloadTypeSets {
    SeenPayloadTypes audio, video;
  };
  std::map<const SectionGroup*, PayloadTypeSets> sets;
  bool missing_mid_audio = false;
  bool missing_mid_video = false;
  for (const MediaSectionEntry& entry : description->description()->contents()) {
    auto group = bundle_groups.find(entry.name);
    // A section outside the bundle groups takes no part in this pass: it can neither clash with
    // another nor count as lacking the MID extension.
    if (group == bundle_groups.end()) continue;
    PayloadTypeSets& types = sets[group->second];
    if (entry.rejected || !entry.description) continue;
    const MediaDirection direction = entry.description->direction;
    // A direction is written from the describing side: media arrives here when our own section
    // receives or when the remote one sends.
    const bool receives_here = source == ContentSource::kLocal ? HasReceive(FromMediaDirection(direction))
                                                               : HasSend(FromMediaDirection(direction));
    if (!receives_here) continue;
    const MediaType kind = entry.description->type();
    if (kind != MediaType::kAudio && kind != MediaType::kVideo) continue;
    const bool audio = kind == MediaType::kAudio;
    bool& missing_mid = audio ? missing_mid_audio : missing_mid_video;
    // One section without the MID extension settles the question for its kind, so the later ones
    // are not searched.
    if (!missing_mid) {
      const std::vector<HeaderExtensionEntry>& extensions = entry.description->rtp_header_extensions;
      missing_mid = std::none_of(extensions.begin(), extensions.end(),
                                 [](const HeaderExtensionEntry& extension) { return extension.uri == kMidUri; });
    }
    SeenPayloadTypes& seen = audio ? types.audio : types.video;
    for (const SectionCodec& codec : entry.description->codecs) {
      // After a repeat the verdict for this group and kind cannot change any more.
      if (!seen.possible) break;
      seen.Add(codec.payload_type);
    }
  }
  const bool unified = connection_->IsUnifiedMode();
  // Routing is switched off for a kind only if each bundled section that receives it has the MID
  // extension and if routing has not been used for that kind before, since a sender may have come
  // to rely on it. Legacy mode does not switch it off by this rule.
  const bool disable_audio = unified && !missing_mid_audio && !audio_demuxing_used_;
  const bool disable_video = unified && !missing_mid_video && !video_demuxing_used_;

  PayloadTypeDemuxingUpdates updates;
  const std::vector<TransceiverRef>& transceivers = registry->transceivers();  // not copied: the loop adds or removes none
  const SectionNameIndex sections(*description->description());
  for (const TransceiverRef& transceiver : transceivers) {
    RtpTransceiver& inner = *transceiver->internal();
    MediaSectionChannel* channel = inner.channel();
    const MediaSectionEntry* entry = LocateSectionForTransceiver(inner, *description, sections);
    if (!channel || !entry || !entry->description) continue;
    const MediaType kind = channel->media_type();
    if (kind != MediaType::kAudio && kind != MediaType::kVideo) continue;
    TransceiverDirection direction = FromMediaDirection(entry->description->direction);
    // A remote section is described from the peer's side, so it is turned around to see what
    // arrives here.
    if (source == ContentSource::kRemote) direction = ReverseDirection(direction);
    auto group = bundle_groups.find(channel->mid());
    const bool audio = kind == MediaType::kAudio;
    bool enabled = HasReceive(direction);
    // A channel outside a group shares its transport with no other section, so receiving is reason
    // enough to route by payload type.
    if (enabled && group != bundle_groups.end()) {
      const PayloadTypeSets& types = sets[group->second];
      enabled = !(audio ? disable_audio : disable_video) && (audio ? types.audio.possible : types.video.possible);
    }
    // Remembered for later descriptions. The disable flags were worked out before the loop, so a
    // channel enabled here does not sway the others in this pass.
    if (enabled) (audio ? audio_demuxing_used_ : video_demuxing_used_) = true;
    // A disabled channel gets an entry too, so that one enabled by an earlier description is
    // switched off.
    updates.emplace_back(enabled, channel);
  }
  return updates;
}

// --- Remote descriptions ------------------------------------------------------------------------

RtcErrorRecord SessionDescriptionHandler::SwapInRemoteDescription(std::unique_ptr<TypedSessionDescription> description,
                                                                  DescriptionType type,
                                                                  std::unique_ptr<TypedSessionDescription>& replaced) {
  // The mirror image of the local commit: an answer becomes current and promotes a pending local
  // description, and anything else becomes pending. The old description is handed back, because
  // the commit still compares its ICE credentials with the new ones and takes candidates from it.
  if (type == DescriptionType::kAnswer) {
    replaced = pending_remote_ ? std::move(pending_remote_) : std::move(current_remote_);
    current_remote_ = std::move(description);
    if (pending_local_) current_local_ = std::move(pending_local_);
  } else {
    replaced = std::move(pending_remote_);
    pending_remote_ = std::move(description);
  }
  return PushTransportDescription(ContentSource::kRemote, *SdpTypeOf(type));
}

bool SessionDescriptionHandler::SwapInRemoteStep(RemoteApplyContext& context) {
  context.error = SwapInRemoteDescription(std::move(context.incoming), static_cast<DescriptionType>(context.type),
                                          context.replaced);
  // The new description is in place even though its transports failed, so a session error is
  // recorded. RunSetLocalDescription refuses to go on while one stands.
  if (!context.error.ok()) SetSessionError(SessionErrorKind::kContent, context.error.message());
  return context.error.ok();
}

bool SessionDescriptionHandler::UpdateChannelsStep(RemoteApplyContext& context) {
  // Gives the new description only because the swap step has run before this one.
  const TypedSessionDescription& remote = *remote_description();
  if (context.unified) {
    // The local description passed as the old one is the one in force, since setting a remote
    // description does not replace it.
    context.error = SyncSectionsToTransceivers(ContentSource::kRemote, remote, local_description(),
                                               context.bundle_groups);
  } else {
    if (remote.type() == DescriptionType::kOffer) context.error = CreateLegacyChannels(*remote.description());
    // Runs for each type of description: a remote answer creates no channels but may reject
    // sections whose channels exist.
    DropUnusedLegacyChannels(*remote.description());
  }
  return context.error.ok();
}

bool SessionDescriptionHandler::UpdateSessionStateStep(RemoteApplyContext& context) {
  // No tail is passed, since the sources read back from the worker matter to local senders only.
  context.error = UpdateSessionState(static_cast<DescriptionType>(context.type), ContentSource::kRemote,
                                     context.bundle_groups);
  if (!context.error.ok()) SetSessionError(SessionErrorKind::kContent, context.error.message());
  return context.error.ok();
}

// The candidates that came inside the remote description go to the transports of their sections
// once both descriptions exist (a remote offer's wait for the local answer). One the transports
// refuse is logged by section, never by address, and costs the description nothing.
bool SessionDescriptionHandler::AddDescriptionCandidatesStep(RemoteApplyContext& /*context*/) {
  UseRemoteDescriptionCandidates();
  return true;
}

void SessionDescriptionHandler::UseRemoteDescriptionCandidates() {
  SectionTransportController* controller = connection_->transport_controller();
  const TypedSessionDescription* remote = remote_description();
  // A remote offer that comes before any local description ends here, and committing the local
  // answer calls this again.
  if (!controller || !remote || !local_description()) return;
  const SignalingSessionDescription& signaling = remote->signaling();
  for (size_t i = 0; i < signaling.number_of_sections(); ++i) {
    // Handed over section by section, so that a refusal in one section does not hold back the
    // candidates of the others.
    std::vector<IceCandidateRecord> records;
    for (const std::unique_ptr<SdpIceCandidate>& candidate : signaling.candidates(i).list()) {
      records.push_back(candidate->candidate());
    }
    if (records.empty()) continue;
    // Candidate lists and sections share their index, because Initialize makes one list for each
    // section.
    const std::string& name = remote->description()->contents()[i].name;
    LOG(INFO) << "Adding " << records.size() << " remote candidate(s) of section " << name;
    RtcErrorRecord added = controller->AddPeerCandidates(name, records);
    if (!added.ok()) {
      LOG(WARNING) << "The transports of section " << name << " took no remote candidates of the description ("
                   << RtcErrorTypeName(added.type()) << ")";
    }
  }
}

void SessionDescriptionHandler::CommitRemoteDescription(std::unique_ptr<RemoteApplyContext> context) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::CommitRemoteDescription");
  // The transports found while this description was applied are dropped on each return, the early
  // ones included.
  absl::Cleanup forget_transports = [this] { applied_rtp_dtls_.reset(); };
  connection_->ClearStatsCache();
  // The order matters: the channels are updated from the description that the first step put in
  // place, the content goes down once the channels exist, and the candidates follow when the
  // transports have been set up. The || stops the chain at the first step that fails.
  if (!SwapInRemoteStep(*context) || !UpdateChannelsStep(*context) || !UpdateSessionStateStep(*context) ||
      !AddDescriptionCandidatesStep(*context)) {
    return;  // the context reports its error as it goes
  }
  const DescriptionType type = static_cast<DescriptionType>(context->type);
  // After an answer the pending slot is empty and the new description is the current one;
  // otherwise the new one is pending.
  TypedSessionDescription& remote = pending_remote_ ? *pending_remote_ : *current_remote_;
  if (const TypedSessionDescription* old_remote = context->old_remote_description()) {
    const SessionDescription& old_session = *old_remote->description();
    const SessionDescription& new_session = *remote.description();
    const SectionNameIndex old_names(old_session), new_names(new_session);
    for (const MediaSectionEntry& entry : old_session.contents()) {
      const std::string& name = entry.name;
      const MediaSectionEntry* now = new_names.FindSection(name);
      const TransportInfo* old_info = old_names.FindTransport(name);
      const TransportInfo* new_info = new_names.FindTransport(name);
      // A change in either half of the credentials counts as a restart. A section that is gone, is
      // rejected or lacks transport information on either side does not.
      const bool restart = now && !now->rejected && old_info && new_info &&
                           (old_info->description.ice_ufrag != new_info->description.ice_ufrag ||
                            old_info->description.ice_pwd != new_info->description.ice_pwd);
      if (restart) {
        LOG(INFO) << "The remote peer restarts ICE on section " << name << ".";
        // Noted for an offer only, as a local answer has yet to follow; that commit clears the set
        // again.
        if (type == DescriptionType::kOffer) pending_ice_restarts_.insert(name);
      } else {
        // Candidates received earlier for an unchanged section stay with it.
        CopyCandidatesOfMid(*old_remote, &old_names, name, remote, &new_names);
      }
    }
  }
  if (!context->error.ok()) return;

  // With a provisional or final answer both sides are known and checking can begin. Only a
  // connection still in the new state is moved, so a later answer does not set a connected one
  // back.
  if (type != DescriptionType::kOffer && !remote.description()->contents().empty() &&
      connection_->ice_connection_state() == IceConnectionState::kNew) {
    connection_->SetIceConnectionState(IceConnectionState::kChecking);
  }
  // The observer's track and stream callbacks run in here, so they come before the request is
  // reported as done.
  if (context->unified) ApplyRemoteTransceiverState(type);

  const SessionDescription& session = *remote.description();
  const MediaSectionEntry* audio = FirstSectionOfKind(session, MediaType::kAudio);
  const MediaSectionEntry* video = FirstSectionOfKind(session, MediaType::kVideo);
  // A peer that signals streams is taken to support msid even if the session does not say so. The
  // flag is only raised here, so a later description without streams does not bring the default
  // sender back.
  const bool signaled = (audio && !audio->description->streams.empty()) || (video && !video->description->streams.empty());
  if (session.msid_supported || signaled) remote_peer_supports_msid_ = true;
  if (!context->unified) UpdateLegacyRemoteSenders(audio, video);

  // The final answer settles the exchange: stopped transceivers can leave, and the states saved
  // for a rollback have no further use.
  if (type == DescriptionType::kAnswer) {
    if (IceRestartCompleted(*replaced_ice_credentials_, current_local_.get())) replaced_ice_credentials_->clear();
    PruneStoppedTransceivers();
    if (TransceiverRegistry* registry = connection_->transceivers()) registry->ClearSavedStates();
  }
  context->Report();
  // Destroying the context completes the queued operation.
}

void SessionDescriptionHandler::UpdateLegacyRemoteSenders(const MediaSectionEntry* audio,
                                                          const MediaSectionEntry* video) {
  if (!connection_->transceivers()) return;
  // Gathers the streams made for both kinds, so that a stream with audio and video is announced
  // once, after the senders of both are in place.
  std::shared_ptr<StreamCollection> new_streams = StreamCollection::Create();
  // Without msid support, a section that sends but names no stream gets the default sender.
  const bool default_allowed = !remote_peer_supports_msid_;
  for (const MediaSectionEntry* entry : {audio, video}) {
    if (!entry || entry->rejected || !entry->description) continue;
    const MediaType kind = entry->description->type();
    const bool sends = HasSend(FromMediaDirection(entry->description->direction));
    const bool default_needed = default_allowed && sends && entry->description->streams.empty();
    SyncLegacyRemoteSenders(entry->description->streams, default_needed, kind, *new_streams);
  }
  if (PeerConnectionObserver* observer = connection_->observer()) {
    for (const StreamRef& stream : new_streams->streams()) observer->OnAddStream(stream);
  }
  // Comes last, so that a stream which lost its tracks to this description is reported as removed
  // after the new ones have been announced.
  DropEmptyRemoteStreams();
}

void SessionDescriptionHandler::AssociateRemoteStreams(const std::shared_ptr<ReceiverProxy>& receiver,
                                                       const std::vector<std::string>& ids,
                                                       std::vector<StreamRef>& added, std::vector<StreamRef>& removed) {
  std::vector<StreamRef> streams;
  for (const std::string& id : ids) {
    StreamRef stream;
    // Looked up by id, so that sections naming the same stream share one object and it counts as
    // added just once.
    for (const StreamRef& known : remote_streams_->streams()) {
      if (known->id() == id) {
        stream = known;
        break;
      }
    }
    if (!stream) {
      stream = MediaStream::Create(id);
      AddStreamIfAbsent(*remote_streams_, stream);
      added.push_back(stream);
    }
    streams.push_back(std::move(stream));
  }
  const TypedSessionDescription* remote = remote_description();
  const bool per_section_msid =
      remote && remote->description() && (remote->description()->msid_signaling & kMsidSignalingMediaSection);
  // When the sections carry no msid signaling of their own, a receiver with no named stream still
  // gets one, and such receivers share the same default stream. It is not put into
  // `remote_streams_`, so PruneEmptyStreams passes over it.
  if (streams.empty() && !per_section_msid) {
    if (!default_remote_stream_) {
      default_remote_stream_ = MediaStream::Create(NewRandomId());
      added.push_back(default_remote_stream_);
    }
    streams.push_back(default_remote_stream_);
  }
  // The old streams are read first and pruned last. A stream that is named again has the track
  // back by then and is not taken for an empty one.
  const std::vector<StreamRef> previous = receiver->internal()->streams();
  receiver->internal()->SetStreams(std::move(streams));
  PruneEmptyStreams(previous, removed);
}

void SessionDescriptionHandler::ApplyRemoteTransceiverState(DescriptionType type) {
  TransceiverRegistry* registry = connection_->transceivers();
  const TypedSessionDescription* remote = remote_description();
  if (!connection_->IsConfiguredForMedia() || !registry || !remote) return;
  // Collects what the observer has to hear, so that it is not called in the middle of the loop.
  std::vector<TransceiverRef> now_receiving, remove_list;
  std::vector<StreamRef> added, removed;
  const std::vector<TransceiverRef> transceivers = registry->transceivers();
  // An answer gives the transceivers their sections' transports (an offer leaves them as they are).
  const DtlsTransportsByMid transports =
      type == DescriptionType::kOffer ? DtlsTransportsByMid()
                                      : LookUpDtlsTransports(*connection_, transceivers, applied_rtp_dtls_);
  const SectionNameIndex sections(*remote->description());
  for (const TransceiverRef& transceiver : transceivers) {
    RtpTransceiver& inner = *transceiver->internal();
    const MediaSectionEntry* entry = LocateSectionForTransceiver(inner, *remote, sections);
    if (!entry || !entry->description) continue;
    // Turned around to this side's view: a remote sendonly section means that this side receives.
    const TransceiverDirection direction = ReverseDirection(DirectionOf(*entry));
    std::shared_ptr<ReceiverProxy> receiver = inner.receiver();
    if (type == DescriptionType::kOffer && receiver) {
      // Saved once for an exchange: a second offer before the answer must not overwrite the ids of
      // the last stable state with those of the first offer. This has to come before
      // AssociateRemoteStreams, which changes them.
      TransceiverSavedState& saved = registry->SavedStateOf(transceiver);
      if (!saved.remote_stream_ids) saved.remote_stream_ids = receiver->internal()->stream_ids();
    }
    // Read before the fired direction is set below, because the tests for an arriving and for a
    // leaving track both need the old value.
    const bool fired_receiving = inner.fired_direction() && HasReceive(*inner.fired_direction());
    if (HasReceive(direction) && receiver) {
      // Only the first stream of a section is read. A section without streams gives an empty list,
      // which leads to the default stream or to none.
      const std::vector<std::string> ids =
          entry->description->streams.empty() ? std::vector<std::string>() : entry->description->streams.front().stream_ids;
      LOG(INFO) << "Remote streams of section " << entry->name << ": streams=[" << JoinIds(ids) << "].";
      // Also done for a track that was arriving already, since its stream names may have changed.
      AssociateRemoteStreams(receiver, ids, added, removed);
      if (!fired_receiving) {
        LOG(INFO) << "A remote track starts arriving on section " << entry->name << ".";
        now_receiving.push_back(transceiver);
      }
    }
    if (!HasReceive(direction) && fired_receiving) DetachRemoteTrack(transceiver, remove_list, removed);
    if (type == DescriptionType::kOffer) {
      TransceiverSavedState& saved = registry->SavedStateOf(transceiver);
      // The saved direction may itself be empty, so a separate flag has to say whether it has been
      // saved.
      if (!saved.fired_direction_saved) {
        saved.fired_direction = inner.fired_direction();
        saved.fired_direction_saved = true;
      }
      inner.set_fired_direction(direction);
    } else {
      inner.set_fired_direction(direction);
      // An answer also settles the current direction and the transport, but only for a transceiver
      // that has a mid. After an offer both stay as they are.
      if (inner.mid()) {
        inner.set_current_direction(direction);
        SetTransports(inner, TransportOfMid(transports, *inner.mid()));
      }
    }
    // Comes after the direction handling, so a track that stops arriving has left its streams
    // before the transceiver stops. The `continue` keeps a rejected section from setting up its
    // receiver.
    if (entry->rejected) {
      if (!inner.stopped()) {
        LOG(INFO) << "Stopping the transceiver of section " << entry->name << ": the section was rejected.";
        inner.StopInternal();
      }
      continue;
    }
    if (HasReceive(direction) && receiver) {
      const std::vector<MediaSourceDescription>& streams = entry->description->streams;
      // Without a signaled source the receiver is told that there is no id, which is not the same
      // as passing 0.
      if (!streams.empty() && !streams.front().ssrcs.empty()) {
        receiver->internal()->SetUpMediaChannel(streams.front().ssrcs.front());
      } else {
        receiver->internal()->SetUpMediaChannel(std::nullopt);
      }
    }
  }
  // The observer is called from here on. It hears of arriving tracks first, then of new streams,
  // then of tracks that leave and last of streams that were emptied.
  PeerConnectionObserver* observer = connection_->observer();
  for (const TransceiverRef& transceiver : now_receiving) {
    std::shared_ptr<ReceiverProxy> receiver = transceiver->internal()->receiver();
    // The collector notes the track whether or not there is an observer to tell.
    if (LegacyReportCollector* collector = connection_->legacy_collector()) {
      collector->NoteTrack(*receiver->internal()->track());
    }
    if (observer) {
      observer->OnTrack(transceiver);
      observer->OnAddTrack(receiver, receiver->internal()->streams());
    }
  }
  if (!observer) return;
  for (const StreamRef& stream : added) observer->OnAddStream(stream);
  for (const TransceiverRef& transceiver : remove_list) observer->OnRemoveTrack(transceiver->internal()->receiver());
  for (const StreamRef& stream : removed) observer->OnRemoveStream(stream);
}

void SessionDescriptionHandler::PruneStoppedTransceivers() {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::PruneStoppedTransceivers");
  TransceiverRegistry* registry = connection_->transceivers();
  if (!connection_->IsUnifiedMode() || !connection_->IsConfiguredForMedia() || !registry) return;
  // A copy, because RemoveTransceiver below changes the registry's own list.
  const std::vector<TransceiverRef> transceivers = registry->transceivers();
  for (const TransceiverRef& transceiver : transceivers) {
    RtpTransceiver& inner = *transceiver->internal();
    if (!inner.stopped()) continue;
    // Looked up in both descriptions, since a rejection by either side frees the section.
    const MediaSectionEntry* local = local_description() ? LocateSectionForTransceiver(inner, *local_description()) : nullptr;
    const MediaSectionEntry* remote =
        remote_description() ? LocateSectionForTransceiver(inner, *remote_description()) : nullptr;
    if ((local && local->rejected) || (remote && remote->rejected)) {
      LOG(INFO) << "Dissociating the stopped transceiver from its rejected section, which can be recycled";
      // Mid and index go together, so that the place in the description no longer belongs to this
      // transceiver and can be given to another.
      inner.set_mid(std::nullopt);
      inner.set_mline_index(std::nullopt);
    } else if (!local && !remote) {
      LOG(INFO) << "Removing a stopped transceiver that has no section in either description";
    }
    // Reached by each stopped transceiver, also by one whose section is neither rejected nor
    // missing.
    registry->RemoveTransceiver(transceiver);
  }
}

void SessionDescriptionHandler::DropEmptyRemoteStreams() {
  // Collected first, since removing during a walk by index would skip the stream after each
  // removed one.
  std::vector<StreamRef> to_remove;
  for (size_t i = 0; i < remote_streams_->count(); ++i) {
    if (remote_streams_->streams()[i]->empty()) to_remove.push_back(remote_streams_->streams()[i]);
  }
  for (const StreamRef& stream : to_remove) {
    RemoveStreamById(*remote_streams_, *stream);
    if (PeerConnectionObserver* observer = connection_->observer()) observer->OnRemoveStream(stream);
  }
}

// --- Setting a local description ----------------------------------------------------------------

void SessionDescriptionHandler::RunSetLocalDescription(std::unique_ptr<TypedSessionDescription> description,
                                                       ApplyDescriptionCallback done) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::RunSetLocalDescription");
  // Without a completion nobody could hear the outcome, so nothing is attempted.
  if (!done) {
    LOG(ERROR) << "SetLocalDescription called with no completion observer.";
    return;
  }
  // Empties `done` as it is called, so the result is delivered once.
  auto report = [&](RtcErrorRecord error) { std::exchange(done, nullptr)(std::move(error)); };
  // Nothing is changed before the commit, so the failures from here to the validation record no
  // session error and a later attempt can still succeed.
  if (!description) return report(Failure(RtcErrorType::kInternalFailure, "No description was given."));
  if (connection_->IsClosed()) {
    return report(Failure(RtcErrorType::kWrongState, "SetLocalDescription called when closed."));
  }
  if (session_error_ != SessionErrorKind::kNone) {
    LOG(ERROR) << "SetLocalDescription: " << DescribeSessionError();
    return report(RtcErrorRecord(RtcErrorType::kInternalFailure, DescribeSessionError()));
  }
  // A rollback has no content to validate or commit, so it branches off before both.
  if (description->type() == DescriptionType::kRollback) {
    if (connection_->IsUnifiedMode()) return report(RollbackPendingDescriptions(DescriptionType::kRollback));
    return report(Failure(RtcErrorType::kOperationNotSupported, "Rollback needs one section per transceiver."));
  }
  // Maps a section name to its group inside the description. Moving the owning pointer later
  // leaves the groups where they are, so the map holds through the commit.
  const BundleGroupsBySection bundle_groups =
      description->description() ? CollectBundleGroupsBySection(*description->description()) : BundleGroupsBySection();
  RtcErrorRecord valid = ValidateDescription(description.get(), ContentSource::kLocal, bundle_groups);
  if (!valid.ok()) {
    const std::string text = DescribeSetDescriptionFailure(ContentSource::kLocal, description->type(), valid);
    LOG(ERROR) << text;
    // A failed validation keeps its own error type, unlike a failed commit below.
    return report(RtcErrorRecord(valid.type(), text));
  }
  // Read now because the move in the next call leaves `description` null.
  const DescriptionType type = description->type();
  RtcErrorRecord committed = CommitLocalDescription(std::move(description), bundle_groups);
  if (!committed.ok()) {
    // A failed commit may have changed transceivers and channels already. The session error makes
    // later attempts fail instead of building on that, and the caller gets an internal failure
    // whatever the cause was.
    SetSessionError(SessionErrorKind::kContent, committed.message());
    const std::string text = DescribeSetDescriptionFailure(ContentSource::kLocal, type, committed);
    LOG(ERROR) << text;
    return report(RtcErrorRecord(RtcErrorType::kInternalFailure, text));
  }
  // By now the description has been moved away, so the type is read from the committed one.
  if (local_description()->type() == DescriptionType::kAnswer) {
    PruneStoppedTransceivers();
    // The transports of the answer are settled: nothing waits on the network thread here beyond
    // letting it run what the answer queued before the caller hears.
    if (RtcTaskQueue* network = connection_->network_thread()) BlockingCall(*network, [] {});
  }
  // The caller hears of the success before any negotiation event that is raised below.
  report(RtcErrorRecord::Ok());
  connection_->NoteUsageEvent(kUsageSetLocalDescription);
  if (connection_->IsUnifiedMode()) {
    // The event is sent here only when negotiation was needed before and still is. A need that
    // first arises with this call is not announced by this code.
    const bool was_needed = negotiation_needed_;
    UpdateNegotiationNeeded();
    if (signaling_state_ == SignalingState::kStable && was_needed && negotiation_needed_) {
      if (PeerConnectionObserver* observer = connection_->observer()) {
        observer->OnRenegotiationNeeded();
        // The id goes up before it is sent, so each event carries a new number and an older one
        // can be recognised as outdated.
        observer->OnNegotiationNeededEvent(++negotiation_needed_event_id_);
      }
    }
  }
  // The transport controller gathers as soon as a description gives it transports.
}

// --- Rollback -----------------------------------------------------------------------------------

RtcErrorRecord SessionDescriptionHandler::RollbackPendingDescriptions(DescriptionType request_type) {
  // Undoes an offer in order: the transceivers go back to their saved states, the transports roll
  // back, and only then are the pending descriptions dropped and the state set to stable. The
  // observer is called after that, when it can no longer see a mixture of old and new.
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::RollbackPendingDescriptions");
  // Only an offer can be rolled back. In the stable state or after a provisional answer the
  // request fails and nothing is changed.
  if (signaling_state_ != SignalingState::kHaveLocalOffer && signaling_state_ != SignalingState::kHaveRemoteOffer) {
    return Failure(RtcErrorType::kWrongState,
                   "Nothing to roll back in signaling state " + std::string(SignalingStateName(signaling_state_)));
  }
  TransceiverRegistry* registry = connection_->transceivers();
  std::vector<TransceiverRef> now_receiving;
  std::vector<StreamRef> added, removed;
  std::vector<std::shared_ptr<ReceiverProxy>> removed_receivers;
  if (registry) {
    const auto saved_states = registry->saved_states();  // a copy: transceivers may leave the registry
    for (const auto& [transceiver, saved] : saved_states) {
      RtpTransceiver& inner = *transceiver->internal();
      if (saved.fired_direction_saved) {
        // Has to be read before the saved direction is put back. If the offer had turned sendrecv
        // into sendonly, this is false and `will_receive` true, so the track is announced again.
        const bool was_receiving = inner.fired_direction() && HasReceive(*inner.fired_direction());
        const bool will_receive = saved.fired_direction && HasReceive(*saved.fired_direction);
        if (will_receive && !was_receiving) now_receiving.push_back(transceiver);
        inner.set_fired_direction(saved.fired_direction);
      }
      if (saved.remote_stream_ids) {
        std::vector<StreamRef> more_added, more_removed;
        if (std::shared_ptr<ReceiverProxy> receiver = inner.receiver()) {
          // The same path as for a remote description, so streams emptied by the rollback are
          // removed and missing ones are made again.
          AssociateRemoteStreams(receiver, *saved.remote_stream_ids, more_added, more_removed);
        }
        added.insert(added.end(), more_added.begin(), more_added.end());
        removed.insert(removed.end(), more_removed.begin(), more_removed.end());
      }
      if (!saved.has_media_section && !saved.newly_created) {
        // The offer neither gave this transceiver its section nor made it: its channel and
        // transports are what the last answer set up and stay; only its encodings go back.
        if (saved.init_send_encodings && inner.sender()) {
          RtpSendParameters parameters = inner.sender()->internal()->GetParameters();
          parameters.encodings = *saved.init_send_encodings;
          inner.sender()->internal()->SetParameters(parameters);
        }
        continue;
      }
      inner.ClearChannel();
      // A remote offer may have announced this receiver's track, so its removal is reported.
      // Committing a local offer announces no receiver.
      if (signaling_state_ == SignalingState::kHaveRemoteOffer && inner.receiver()) {
        removed_receivers.push_back(inner.receiver());
      }
      if (saved.newly_created) {
        // A transceiver made by the offer stays if a track has been put on it meanwhile, and it is
        // then marked as made by adding a track. Otherwise it stops and leaves the registry, which
        // is why the loop runs over a copy of the states.
        if (inner.created_by_add_track() || (inner.sender() && inner.sender()->internal()->track())) {
          inner.set_created_by_add_track(true);
        } else {
          inner.StopInternal();
          registry->RemoveTransceiver(transceiver);
        }
      }
      if (saved.init_send_encodings) {
        if (std::shared_ptr<SenderProxy> sender = inner.sender()) {
          RtpSendParameters parameters = sender->internal()->GetParameters();
          parameters.encodings = *saved.init_send_encodings;
          sender->internal()->SetParameters(parameters);
        }
      }
      // The transport came with the section that is being given up, so sender and receiver let go
      // of it.
      SetTransports(inner, nullptr);
      // Puts back the mid and index from before the offer. For a transceiver that had no section
      // then, this unties it from the offered one.
      if (saved.has_media_section) {
        inner.set_mid(saved.mid);
        inner.set_mline_index(saved.mline_index);
      }
    }
  }
  // The transports follow the transceivers and can fail, so the descriptions are dropped only
  // after this has succeeded.
  if (SectionTransportController* controller = connection_->transport_controller()) {
    RtcErrorRecord rolled_back = controller->RollbackTransports();
    if (!rolled_back.ok()) {
      // The transceivers are restored already but the descriptions and states are not: nothing
      // may go on from this half-undone state.
      SetSessionError(SessionErrorKind::kContent, rolled_back.message());
      return rolled_back;
    }
  }
  if (registry) registry->ClearSavedStates();
  pending_local_.reset();
  pending_remote_.reset();
  SetSignalingState(SignalingState::kStable);

  if (PeerConnectionObserver* observer = connection_->observer()) {
    for (const TransceiverRef& transceiver : now_receiving) {
      std::shared_ptr<ReceiverProxy> receiver = transceiver->internal()->receiver();
      observer->OnTrack(transceiver);
      observer->OnAddTrack(receiver, receiver->internal()->streams());
    }
    for (const std::shared_ptr<ReceiverProxy>& receiver : removed_receivers) observer->OnRemoveTrack(receiver);
    for (const StreamRef& stream : added) observer->OnAddStream(stream);
    for (const StreamRef& stream : removed) observer->OnRemoveStream(stream);
  }
  // Left out for any other request type, so a caller that passes one gets no negotiation event
  // from here.
  if (request_type == DescriptionType::kRollback) {
    UpdateNegotiationNeeded();
    if (negotiation_needed_) {
      if (PeerConnectionObserver* observer = connection_->observer()) {
        observer->OnRenegotiationNeeded();
        observer->OnNegotiationNeededEvent(++negotiation_needed_event_id_);
      }
    }
  }
  return RtcErrorRecord::Ok();
}

// --- Negotiation needed -------------------------------------------------------------------------

bool SessionDescriptionHandler::CheckNegotiationNeeded() const {
  // Looks for one reason to negotiate and returns true at the first it finds; false means that the
  // current descriptions already say what the connection wants. Credentials still listed here mean
  // that an ICE restart is not finished.
  if (!replaced_ice_credentials_->empty()) return true;
  // The current description is the measure, as a pending one has not been agreed on yet. With none
  // at all, nothing has been negotiated.
  const TypedSessionDescription* local = current_local_.get();
  if (!local) return true;
  const TypedSessionDescription* remote_current = current_remote_.get();
  const DataChannelHub* hub = connection_->data_channel_hub();
  // Once data channels are in use, our description needs a data section, and the peer must not
  // have rejected the section of that name.
  if (hub && hub->channel_usage() != 0) {
    const MediaSectionEntry* data = FirstSectionOfKind(*local->description(), MediaType::kData);
    if (!data) return true;
    if (remote_current) {
      const MediaSectionEntry* theirs = FindMediaSectionByName(*remote_current->description(), data->name);
      if (theirs && theirs->rejected) return true;
    }
  }
  if (!connection_->IsConfiguredForMedia()) return false;
  TransceiverRegistry* registry = connection_->transceivers();
  if (!registry) return false;
  const std::vector<TransceiverRef>& transceivers = registry->transceivers();  // not copied: the loop adds or removes none
  // The section of a description that a transceiver's mid names (none without a mid), through an
  // index of each description made when first needed.
  std::optional<SectionNameIndex> local_names, remote_current_names, remote_names;
  // An index belongs to one description, so each description passed needs its own `names`. Sharing
  // one would return sections of whichever description came first.
  const auto section_of = [](const RtpTransceiver& inner, const TypedSessionDescription* description,
                             std::optional<SectionNameIndex>& names) -> const MediaSectionEntry* {
    const std::optional<std::string>& mid = inner.mid_ref();
    if (!description || !description->description() || !mid) return nullptr;
    if (!names) names.emplace(*description->description());
    return names->FindSection(*mid);
  };
  for (const TransceiverRef& transceiver : transceivers) {
    const RtpTransceiver& inner = *transceiver->internal();
    const MediaSectionEntry* ours = section_of(inner, local, local_names);
    const MediaSectionEntry* theirs = section_of(inner, remote_current, remote_current_names);
    if (inner.stopped()) {
      // A stopped transceiver calls for a round only while its section is live here and not
      // rejected there; a rejection by either side settles it. Without a section of its own there
      // is nothing left to reject.
      if (ours && !ours->rejected && (!theirs || !theirs->rejected)) return true;
      continue;
    }
    // Stopping but not yet stopped: the peer has still to learn of it through an offer.
    if (inner.stopping()) return true;
    // A transceiver added since the last exchange has no section in the current description yet.
    if (!ours || !ours->description) return true;
    const TransceiverDirection ours_direction = DirectionOf(*ours);
    if (HasSend(inner.direction())) {
      if (ours->description->streams.empty()) return true;
      std::vector<std::string> section_ids;
      for (const MediaSourceDescription& stream : ours->description->streams) {
        section_ids.insert(section_ids.end(), stream.stream_ids.begin(), stream.stream_ids.end());
      }
      std::shared_ptr<SenderProxy> sender = inner.sender();
      std::vector<std::string> sender_ids = sender ? sender->internal()->stream_ids() : std::vector<std::string>();
      // Sorted copies are compared after this test, so the order of ids does not matter but
      // repeats do: {a, b} equals {b, a}, while {a, a} differs from {a}. Unequal sizes spare the
      // sorting.
      if (section_ids.size() != sender_ids.size()) return true;
      std::sort(section_ids.begin(), section_ids.end());
      std::sort(sender_ids.begin(), sender_ids.end());
      if (section_ids != sender_ids) return true;
    }
    if (local->type() == DescriptionType::kOffer) {
      if (!theirs || !remote_current || !theirs->description) return true;
      // After our own offer two directions need nothing new: the one we offered and the one the
      // peer's answer left us. If we offered sendrecv and the peer answered sendonly, both
      // sendrecv and recvonly are in order, while inactive needs another round.
      if (inner.direction() != ours_direction && inner.direction() != ReverseDirection(DirectionOf(*theirs))) {
        return true;
      }
    } else if (local->type() == DescriptionType::kAnswer) {
      const TypedSessionDescription* remote = remote_description();
      if (!remote) return true;
      const MediaSectionEntry* offered = section_of(inner, remote, remote_names);
      // After our answer, the direction we answered with has to be the overlap of what we want now
      // and what was offered. Wanting sendrecv against an offered recvonly gives sendonly, so an
      // answer of inactive would need another round. A missing offered section counts as inactive.
      const TransceiverDirection offered_direction =
          offered && offered->description ? DirectionOf(*offered) : TransceiverDirection::kInactive;
      if (ours_direction != IntersectDirections(inner.direction(), ReverseDirection(offered_direction))) return true;
    }
  }
  return false;
}

// --- Legacy mode: channels and senders ----------------------------------------------------------

RtcErrorRecord SessionDescriptionHandler::CreateLegacyChannels(const SessionDescription& description) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::CreateLegacyChannels");
  TransceiverRegistry* registry = connection_->transceivers();
  if (registry && connection_->IsConfiguredForMedia()) {
    // Legacy mode has one transceiver for each kind, so just the first section of a kind gets a
    // channel.
    for (MediaType kind : {MediaType::kAudio, MediaType::kVideo}) {
      const MediaSectionEntry* entry = FirstSectionOfKind(description, kind);
      if (!entry || entry->rejected) continue;
      TransceiverRef transceiver = kind == MediaType::kAudio ? registry->GetAudioTransceiver() : registry->GetVideoTransceiver();
      // A channel that exists is kept, so a repeated offer creates nothing new.
      if (!transceiver || transceiver->internal()->channel()) continue;
      RtcErrorRecord created = UpdateTransceiverChannel(transceiver, *entry);
      if (!created.ok()) return created;
      transceiver->internal()->set_mid(entry->name);
      // Senders may have been added before there was a channel, so they are connected to it now.
      for (const std::shared_ptr<SenderProxy>& sender : transceiver->internal()->senders()) {
        sender->internal()->SetMediaChannel(transceiver->internal()->channel());
      }
    }
  }
  const MediaSectionEntry* data = FirstSectionOfKind(description, MediaType::kData);
  // A rejected data section is no failure here; DropUnusedLegacyChannels takes its transport down.
  if (data && !data->rejected && !connection_->SetUpDataChannelTransport(data->name)) {
    return Failure(RtcErrorType::kInternalFailure, "The data-channel transport could not be set up.");
  }
  return RtcErrorRecord::Ok();
}

void SessionDescriptionHandler::DropUnusedLegacyChannels(const SessionDescription& description) {
  TransceiverRegistry* registry = connection_->transceivers();
  if (registry && connection_->IsConfiguredForMedia()) {
    for (MediaType kind : {MediaType::kVideo, MediaType::kAudio}) {
      const MediaSectionEntry* entry = FirstSectionOfKind(description, kind);
      // A missing section and a rejected one are treated alike: the channel of that kind goes.
      if (entry && !entry->rejected) continue;
      TransceiverRef transceiver = kind == MediaType::kAudio ? registry->GetAudioTransceiver() : registry->GetVideoTransceiver();
      if (!transceiver) continue;
      // The senders let go of the channel before ClearChannel takes it away, so that none is left
      // pointing at it.
      for (const std::shared_ptr<SenderProxy>& sender : transceiver->internal()->senders()) {
        sender->internal()->SetMediaChannel(nullptr);
      }
      transceiver->internal()->ClearChannel();
    }
  }
  const MediaSectionEntry* data = FirstSectionOfKind(description, MediaType::kData);
  if (data && !data->rejected) return;
  // The error carries the reason for the closing, and names the section if there still is one.
  RtcErrorRecord error(RtcErrorType::kOperationErrorWithData,
                       data ? "The data section was rejected, mid " + data->name + "."
                            : "The description has no data section any more.");
  error.set_detail({kDataChannelFailureDetail, 0, false});
  connection_->DestroyDataChannelTransport(std::move(error));
}

void SessionDescriptionHandler::SyncLegacyLocalSenders(const std::vector<MediaSourceDescription>& streams,
                                                       MediaType kind) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::SyncLegacyLocalSenders");
  TransceiverRegistry* registry = connection_->transceivers();
  if (!registry) return;
  std::vector<LegacySenderRecord>& records = registry->local_sender_records(kind);
  // Works in two passes: records that the description no longer bears out are removed, then
  // unknown streams are added. A sender that keeps its source id but changes its stream id goes
  // through both, as one removed and one added.
  for (auto it = records.begin(); it != records.end();) {
    auto stream = std::find_if(streams.begin(), streams.end(),
                               [&](const MediaSourceDescription& s) { return HasSsrc(s, it->first_ssrc); });
    if (stream != streams.end() && stream->id == it->sender_id && FirstStreamIdOf(*stream) == it->stream_id) {
      ++it;
      continue;
    }
    // Copied before the erase, because the registry needs the values afterwards and `it` no longer
    // refers to them.
    const LegacySenderRecord gone = *it;
    it = records.erase(it);
    registry->OnLocalSenderRemoved(gone, kind);
  }
  for (const MediaSourceDescription& stream : streams) {
    const std::string& stream_id = FirstStreamIdOf(stream);
    // Known by stream id and sender id together, so a record that survived the first pass is not
    // added twice.
    if (TransceiverRegistry::FindSenderRecord(records, stream_id, stream.id)) continue;
    records.push_back({stream_id, stream.id, FirstSsrcOf(stream)});
    registry->OnLocalSenderAdded(records.back(), kind);
  }
}

void SessionDescriptionHandler::SyncLegacyRemoteSenders(const std::vector<MediaSourceDescription>& streams,
                                                        bool default_sender_needed, MediaType kind,
                                                        StreamCollection& new_streams) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::SyncLegacyRemoteSenders");
  TransceiverRegistry* registry = connection_->transceivers();
  if (!registry) return;
  // A stream without an id is filed under the default id, both here and in the comparison below,
  // so that the next description finds its record again.
  auto stream_id_of = [](const MediaSourceDescription& stream) {
    const std::string& id = FirstStreamIdOf(stream);
    return id.empty() ? std::string(kDefaultStreamId) : id;
  };
  auto remote_stream = [&](const std::string& id) -> StreamRef {
    for (const StreamRef& stream : remote_streams_->streams()) {
      if (stream->id() == id) return stream;
    }
    return nullptr;
  };
  // A new stream goes into two collections: the connection's remote streams, where later lookups
  // find it, and `new_streams`, from which the caller announces it.
  auto find_or_create = [&](const std::string& id) {
    StreamRef stream = remote_stream(id);
    if (!stream) {
      stream = MediaStream::Create(id);
      AddStreamIfAbsent(*remote_streams_, stream);
      AddStreamIfAbsent(new_streams, stream);
    }
    return stream;
  };
  std::vector<LegacySenderRecord>& records = registry->remote_sender_records(kind);
  for (auto it = records.begin(); it != records.end();) {
    auto stream = std::find_if(streams.begin(), streams.end(),
                               [&](const MediaSourceDescription& s) { return HasSsrc(s, it->first_ssrc); });
    const bool exists = stream != streams.end() && stream->id == it->sender_id && stream_id_of(*stream) == it->stream_id;
    // The default record holds source id 0, so it is not expected to match a signaled source. The
    // second condition keeps it for as long as a default sender is still needed.
    if (exists || (it->stream_id == kDefaultStreamId && default_sender_needed)) {
      ++it;
      continue;
    }
    const LegacySenderRecord gone = *it;
    it = records.erase(it);
    // The record is gone from the list by now, so its stream is looked up by the copied id; null
    // is passed when there is no such stream.
    registry->OnRemoteSenderRemoved(gone, remote_stream(gone.stream_id), kind);
  }
  for (const MediaSourceDescription& stream : streams) {
    if (stream.ssrcs.empty()) {
      // Media without signaled sources goes to the default sender; later streams are not read.
      default_sender_needed = true;
      break;
    }
    const std::string stream_id = stream_id_of(stream);
    // Made before the test for a known sender, so the stream exists even when the sender's record
    // is not new.
    StreamRef target = find_or_create(stream_id);
    if (TransceiverRegistry::FindSenderRecord(records, stream_id, stream.id)) continue;
    records.push_back({stream_id, stream.id, FirstSsrcOf(stream)});
    registry->OnRemoteSenderAdded(records.back(), target, kind);
  }
  if (default_sender_needed) {
    StreamRef target = find_or_create(std::string(kDefaultStreamId));
    const std::string sender_id(kind == MediaType::kAudio ? kDefaultAudioSenderId : kDefaultVideoSenderId);
    // The default ids are fixed, so a repeated description finds the record and adds nothing.
    if (!TransceiverRegistry::FindSenderRecord(records, std::string(kDefaultStreamId), sender_id)) {
      records.push_back({std::string(kDefaultStreamId), sender_id, 0});
      registry->OnRemoteSenderAdded(records.back(), target, kind);
    }
  }
}

// --- Legacy mode: local streams -----------------------------------------------------------------

bool SessionDescriptionHandler::AddLegacyLocalStream(std::shared_ptr<MediaStream> stream) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::AddLegacyLocalStream");
  CHECK(!connection_->IsUnifiedMode()) << "local streams are for connections in legacy mode";
  if (connection_->IsClosed() || !stream) return false;
  // Streams are told apart by id, so a second object with the same id is refused.
  if (FindStreamById(*local_streams_, stream->id())) {
    LOG(ERROR) << "A local stream with id " << stream->id() << " is there already.";
    return false;
  }
  AddStreamIfAbsent(*local_streams_, stream);
  // The observer covers tracks that come or go from now on; those already in the stream are taken
  // up by the loops below.
  local_stream_observers_.push_back(std::make_unique<LocalStreamObserver>(stream, MakeLegacyStreamObserverCallables()));
  for (const std::shared_ptr<MediaTrack>& track : stream->audio_tracks()) {
    OnLegacyTrackAdded(MediaType::kAudio, track, stream.get());
  }
  for (const std::shared_ptr<MediaTrack>& track : stream->video_tracks()) {
    OnLegacyTrackAdded(MediaType::kVideo, track, stream.get());
  }
  if (LegacyReportCollector* collector = connection_->legacy_collector()) {
    for (const std::shared_ptr<MediaTrack>& track : stream->audio_tracks()) collector->NoteTrack(*track);
    for (const std::shared_ptr<MediaTrack>& track : stream->video_tracks()) collector->NoteTrack(*track);
  }
  // Called once, after all tracks are in place, so that the check sees the stream as a whole.
  UpdateNegotiationNeeded();
  return true;
}

void SessionDescriptionHandler::RemoveLegacyLocalStream(const std::shared_ptr<MediaStream>& stream) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::RemoveLegacyLocalStream");
  CHECK(!connection_->IsUnifiedMode()) << "local streams are for connections in legacy mode";
  if (!stream) return;
  const bool closed = connection_->IsClosed();
  // A closed connection skips the track removal and the negotiation check, but it still forgets
  // the stream and its observer.
  if (!closed) {
    for (const std::shared_ptr<MediaTrack>& track : stream->audio_tracks()) {
      OnLegacyTrackRemoved(MediaType::kAudio, track, stream.get());
    }
    for (const std::shared_ptr<MediaTrack>& track : stream->video_tracks()) {
      OnLegacyTrackRemoved(MediaType::kVideo, track, stream.get());
    }
  }
  RemoveStreamById(*local_streams_, *stream);
  // Matched by id, like the stream in the line above. Destroying the observer ends its interest in
  // the stream, so later track changes no longer arrive here.
  std::erase_if(local_stream_observers_, [&](const std::unique_ptr<LocalStreamObserver>& observer) {
    return observer->stream()->id() == stream->id();
  });
  if (!closed) UpdateNegotiationNeeded();
}

}  // namespace rtc
