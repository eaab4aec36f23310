// The checks a remote description goes through before its commit, and remote ICE candidates:
// whether one can be placed in a section now, its hand-over to the connection, and withdrawal.
#include <string>
#include <utility>

#include "base/logging.h"
#include "rtc/peer_connection/rtc_histograms.h"
#include "rtc/sdp/sdp_writer.h"
#include "rtc/sdp/signaling_description.h"
#include "rtc/signaling/session_description_handler.h"
#include "tracing/client/trace_event.h"

namespace rtc {
namespace {

constexpr std::string_view kMissingDescription = "The description is missing.";
constexpr std::string_view kLegacyRollback = "Rollback needs one section per transceiver.";
// Doubles as the id of an unnamed section of unsupported media in legacy mode, so such a section
// still gets a non-empty name.
constexpr std::string_view kUnsupportedSectionName = "not-supported";
// The two failure replies of add-candidate besides the shut-down one.
constexpr std::string_view kCandidateStateFailure = "Not the state to add candidates";
constexpr std::string_view kCandidateRefused = "The ICE candidate was refused.";

// Takes the result code itself rather than the reply built from it, because AddCandidateReply
// folds several codes into one error and the histogram would lose the difference.
void RecordAddCandidateResult(AddCandidateResult result) {
  AddHistogramSample(GetEnumerationHistogram(kAddCandidateResultHistogram, 8), result);
}

// The returned views refer to string literals, so they outlive the call. A value that matches no
// case leaves the switch and yields an empty view.
std::string_view LegacySectionName(MediaType type) {
  switch (type) {
    case MediaType::kAudio:
      return "audio";
    case MediaType::kVideo:
      return "video";
    case MediaType::kData:
      return "data";
    case MediaType::kUnsupported:
      return kUnsupportedSectionName;
  }
  return {};
}

}  // namespace

// Turns the code of AddRemoteCandidateStep into what the requester sees. A candidate for a
// rejected section counts as success: it was dropped on purpose, and the requester has nothing to
// correct.
RtcErrorRecord AddCandidateReply(int32_t result) {
  switch (result) {
    case kCandidateAdded:
    case kCandidateRejectedSection:
      return RtcErrorRecord::Ok();
    case kCandidateHandlerGone:
      return RtcErrorRecord(RtcErrorType::kWrongState, "AddIceCandidate" + std::string(kSessionShutDownReason));
    // No remote description yet and a closed connection give the same wrong-state reply; only the
    // recorded code and the log tell them apart.
    case kCandidateNoRemoteDescription:
    case kCandidateClosed:
      return RtcErrorRecord(RtcErrorType::kWrongState, std::string(kCandidateStateFailure));
    // Covers a null candidate, one that matches no section, and one that was refused or could not
    // be recorded.
    default:
      return RtcErrorRecord(RtcErrorType::kOperationNotSupported, std::string(kCandidateRefused));
  }
}

// Reports the first check that fails, with a short reason that UseRemoteCandidate puts into its
// log line. The reason does not reach the requester, who gets the general refusal of
// AddCandidateReply.
RtcErrorRecord VerifyRemoteIceCandidate(const IceCandidateRecord& candidate) {
  // ICE numbers the RTP component 1 and the RTCP component 2; 0 or 3 is refused here.
  if (candidate.component != 1 && candidate.component != 2) {
    return RtcErrorRecord(RtcErrorType::kBadArgument, "component " + std::to_string(candidate.component));
  }
  // The comparison is case-sensitive: "udp" passes and "UDP" is refused.
  if (candidate.protocol != "udp" && candidate.protocol != "tcp") {
    return RtcErrorRecord(RtcErrorType::kBadArgument, "protocol \"" + candidate.protocol + "\"");
  }
  if (candidate.address.IsNil()) return RtcErrorRecord(RtcErrorType::kBadArgument, "no address");
  if (candidate.address.port == 0) return RtcErrorRecord(RtcErrorType::kBadArgument, "port 0");
  return RtcErrorRecord::Ok();
}

// The type is read from the member `incoming`, as the parameter has been moved from by then. This
// relies on `incoming` being declared before `type`, since members are initialised in declaration
// order. A null description gives type -1, which stands for having no type.
RemoteApplyContext::RemoteApplyContext(SessionDescriptionHandler* handler,
                                       std::unique_ptr<TypedSessionDescription> description,
                                       ApplyDescriptionCallback completion, std::function<void()> queue_completion,
                                       bool unified)
    : handler(handler),
      incoming(std::move(description)),
      completion(std::move(completion)),
      queue_completion(std::move(queue_completion)),
      type(incoming ? static_cast<int32_t>(incoming->type()) : -1),
      unified(unified) {
  // Setting the error here makes ApplyRemoteDescription return at its first check, before it
  // dereferences `incoming`.
  if (!incoming) error = RtcErrorRecord(RtcErrorType::kBadArgument, std::string(kMissingDescription));
}

// Returns true when the description was itself a rollback and is dealt with, successfully or not;
// the outcome is then in context.error and the caller must stop. False means the description still
// has to be validated and committed.
bool SessionDescriptionHandler::HandleRemoteRollback(RemoteApplyContext& context) {
  if (context.type == static_cast<int32_t>(DescriptionType::kRollback)) {
    context.error = context.unified ? RollbackPendingDescriptions(DescriptionType::kRollback)
                                    : RtcErrorRecord(RtcErrorType::kOperationNotSupported, std::string(kLegacyRollback));
    return true;
  }
  // Only an offer in unified mode, with implicit rollback enabled and our own offer outstanding,
  // gets here. An answer in the same state goes straight on to validation.
  if (context.type == static_cast<int32_t>(DescriptionType::kOffer) && context.unified &&
      connection_->configuration().enable_implicit_rollback && signaling_state_ == SignalingState::kHaveLocalOffer) {
    // A remote offer that meets our own: ours is rolled back first. Should that fail, the state
    // stays and validation refuses the offer.
    RtcErrorRecord rolled_back = RollbackPendingDescriptions(DescriptionType::kOffer);
    if (!rolled_back.ok()) LOG(WARNING) << "The implicit rollback failed: " << rolled_back.message();
  }
  // Also reached after a failed implicit rollback, whose error is logged but not stored in the
  // context.
  return false;
}

// Names each unnamed section from the first source that has one for its index. With two local and
// three earlier remote sections, four unnamed incoming ones take the local names at 0 and 1, the
// remote name at 2 and a generated one at 3. Legacy mode ignores the index and names by media
// kind.
void SessionDescriptionHandler::FillMissingSectionIds(SessionDescription& description) {
  // Gives both references below an object that outlives the call when a description is absent; its
  // size of 0 makes the index checks fail, so the next source is tried.
  static const std::vector<MediaSectionEntry> kNone;
  const TypedSessionDescription* local = local_description();
  const TypedSessionDescription* remote = remote_description();
  const std::vector<MediaSectionEntry>& local_sections =
      local && local->description() ? local->description()->contents() : kNone;
  const std::vector<MediaSectionEntry>& remote_sections =
      remote && remote->description() ? remote->description()->contents() : kNone;
  const bool unified = connection_->IsUnifiedMode();
  std::vector<MediaSectionEntry>& sections = description.contents();
  for (size_t i = 0; i < sections.size(); ++i) {
    MediaSectionEntry& section = sections[i];
    // An id the peer did send is kept, even when it differs from the local section at that index.
    if (!section.name.empty()) continue;
    std::string name;
    std::string_view why;
    if (!unified) {
      name = LegacySectionName(section.description ? section.description->type() : static_cast<MediaType>(-1));
      why = "as sections were named before ids";
    } else if (i < local_sections.size()) {
      name = local_sections[i].name;
      why = "from the local section at that index";
    } else if (i < remote_sections.size()) {
      name = remote_sections[i].name;
      why = "from the earlier remote section at that index";
    } else {
      // Advances the handler's own generator, unlike the offer builder, which draws from a copy.
      name = mid_generator_.GenerateString();
      why = "newly generated";
    }
    section.name = name;
    // The id is held twice, in the section and in the transport info at the same index, and both
    // must be written together. The check stops an index past the end of the second list.
    CHECK_LT(i, description.transport_infos().size()) << "every section has its transport info";
    description.transport_infos()[i].content_name = name;
    LOG(INFO) << "A remote section without an id was given one: section " << i << " is now called " << name
              << ", " << why << ".";
  }
}

// Leaves both the bundle groups and the verdict in the context, so that the commit can use the
// former and the latter is reported; the return value only repeats whether the error is clear.
bool SessionDescriptionHandler::ValidateRemoteDescription(RemoteApplyContext& context) {
  context.bundle_groups = context.incoming && context.incoming->description()
                              ? CollectBundleGroupsBySection(*context.incoming->description())
                              : BundleGroupsBySection();
  context.error = ValidateDescription(context.incoming.get(), ContentSource::kRemote, context.bundle_groups);
  return context.error.ok();
}

// The order of the steps matters: rollback comes before the ids are filled and validation runs,
// since both depend on the descriptions and state it leaves. An early return destroys the context;
// a description that passes hands its ownership to CommitRemoteDescription.
void SessionDescriptionHandler::ApplyRemoteDescription(std::unique_ptr<RemoteApplyContext> context) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::ApplyRemoteDescription");
  // Each failure is recorded in the context, which reports it as it goes.
  if (!context->error.ok()) return;
  if (connection_->IsClosed()) {
    context->error = RtcErrorRecord(RtcErrorType::kWrongState, "SetRemoteDescription called when closed.");
    return;
  }
  if (session_error_ != SessionErrorKind::kNone) {
    context->error = RtcErrorRecord(RtcErrorType::kInternalFailure, DescribeSessionError());
    return;
  }
  // A pure rollback ends here and reaches neither validation nor commit.
  if (HandleRemoteRollback(*context)) return;
  // A typed description may lack its session part; it then skips the naming and is left for
  // validation to judge.
  if (SessionDescription* description = context->incoming->description()) FillMissingSectionIds(*description);
  if (!ValidateRemoteDescription(*context)) return;
  CommitRemoteDescription(std::move(context));
}

void SessionDescriptionHandler::RunSetRemoteDescription(std::unique_ptr<TypedSessionDescription> description,
                                                        ApplyDescriptionCallback done) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::RunSetRemoteDescription");
  // The signaling mode is read once, here, and carried in the context. No queue completion is
  // passed, only the requester's callback.
  ApplyRemoteDescription(std::make_unique<RemoteApplyContext>(this, std::move(description), std::move(done), nullptr,
                                                              connection_->IsUnifiedMode()));
}

// --- Remote candidates --------------------------------------------------------------------------

bool SessionDescriptionHandler::RemoteCandidateReady(const SdpIceCandidate& candidate,
                                                     const TypedSessionDescription* description, bool* valid) const {
  *valid = true;
  // A caller may test against a description of its own; null, as AddRemoteCandidateStep passes,
  // means the remote description now in effect.
  const TypedSessionDescription* remote = description ? description : remote_description();
  if (!remote) return false;  // it may fit once a remote description is set
  // The qualifier is needed: inside the class the plain name finds the one-argument member that
  // UseRemoteCandidate calls and hides this function.
  RtcValueOrError<const MediaSectionEntry*> section = rtc::FindSectionForCandidate(*remote, candidate);
  if (!section.ok()) {
    LOG(ERROR) << "The remote candidate matches no section: " << section.error().message();
    *valid = false;
    // False with `*valid` cleared means the candidate does not fit this description; false with it
    // still true means only that there is nothing to match against yet.
    return false;
  }
  return true;
}

// Checks the candidate, writes it into the remote description and only then gives it to the
// connection, so one that could not be recorded does not reach the transports. It needs a remote
// description, which AddRemoteCandidateStep establishes first.
RemoteCandidateUse SessionDescriptionHandler::UseRemoteCandidate(const SdpIceCandidate& candidate) {
  RtcValueOrError<const MediaSectionEntry*> section = FindSectionForCandidate(candidate);
  if (!section.ok()) return RemoteCandidateUse::kNoSection;
  // Comes before verification, so even a malformed candidate is dropped quietly when its section
  // is rejected.
  if (section.value()->rejected) return RemoteCandidateUse::kRejectedSection;
  RtcErrorRecord verified = VerifyRemoteIceCandidate(candidate.candidate());
  if (!verified.ok()) {
    LOG(WARNING) << "Refused candidate: " << IceCandidateRecordToText(candidate.candidate()) << " ("
                 << verified.message() << ")";
    return RemoteCandidateUse::kRefused;
  }
  // A copy, so that the id does not depend on the section while the description that holds it is
  // being changed.
  const std::string mid = section.value()->name;
  // A pending description takes precedence over the current one; with neither set, the dereference
  // would be invalid.
  TypedSessionDescription& remote = pending_remote_ ? *pending_remote_ : *current_remote_;
  if (!AddIceCandidateToDescription(remote.signaling(), mid, candidate.sdp_mline_index(), candidate.candidate())) {
    return RemoteCandidateUse::kNotRecorded;
  }
  connection_->AddRemoteCandidate(mid, candidate.candidate());
  return RemoteCandidateUse::kUsed;
}

// Returns a code instead of an error record, so that RunAddIceCandidate can both count the outcome
// and build the reply from it.
int32_t SessionDescriptionHandler::AddRemoteCandidateStep(std::unique_ptr<SdpIceCandidate> candidate) {
  if (!candidate) {
    LOG(ERROR) << "AddIceCandidate called without a candidate.";
    return kCandidateNullCandidate;
  }
  if (connection_->IsClosed()) {
    LOG(ERROR) << "AddIceCandidate called when closed.";
    return kCandidateClosed;
  }
  bool valid = true;
  if (!RemoteCandidateReady(*candidate, nullptr, &valid)) {
    if (valid) LOG(ERROR) << "AddIceCandidate: the remote description is not set.";
    // The two causes of "not ready" end differently for the requester: a wrong-state error for the
    // missing description, a refusal for the missing section.
    return valid ? kCandidateNoRemoteDescription : kCandidateNoSection;
  }
  switch (UseRemoteCandidate(*candidate)) {
    case RemoteCandidateUse::kUsed:
      return kCandidateAdded;
    case RemoteCandidateUse::kRejectedSection:
      return kCandidateRejectedSection;  // dropped quietly
    case RemoteCandidateUse::kNoSection:
      return kCandidateNoSection;
    case RemoteCandidateUse::kRefused:
    case RemoteCandidateUse::kNotRecorded:
      break;
  }
  return kCandidateNotAdded;
}

RtcErrorRecord SessionDescriptionHandler::RunAddIceCandidate(std::unique_ptr<SdpIceCandidate> candidate) {
  const int32_t result = AddRemoteCandidateStep(std::move(candidate));
  // The code is cast unchanged, so the values of the kCandidate constants and of
  // AddCandidateResult must stay in step.
  RecordAddCandidateResult(static_cast<AddCandidateResult>(result));
  return AddCandidateReply(result);
}

// False means nothing was attempted. Once removal starts the result is true, and partial or
// transport failures are only logged.
bool SessionDescriptionHandler::RemoveIceCandidates(const std::vector<IceCandidateRecord>& candidates) {
  TRACE_EVENT0("rtc", "SessionDescriptionHandler::RemoveIceCandidates");
  if (connection_->IsClosed()) {
    LOG(ERROR) << "RemoveIceCandidates: the connection is closed.";
    return false;
  }
  TypedSessionDescription* remote = pending_remote_ ? pending_remote_.get() : current_remote_.get();
  if (!remote) {
    LOG(ERROR) << "RemoveIceCandidates: no remote description is set, so there are no remote candidates to remove.";
    return false;
  }
  if (candidates.empty()) {
    LOG(ERROR) << "RemoveIceCandidates: the candidate list is empty.";
    return false;
  }
  // Asking for three candidates of which two are recorded logs the mismatch and carries on.
  const size_t removed = RemoveCandidatesFromDescription(remote->signaling(), candidates);
  if (removed != candidates.size()) {
    LOG(ERROR) << "RemoveIceCandidates: not every candidate was in the remote description: " << candidates.size()
               << " asked for, " << removed << " were removed.";
  }
  // The controller gets the full list, including candidates the description did not hold. Without
  // a controller this step is skipped and the call still succeeds.
  if (SectionTransportController* controller = connection_->transport_controller()) {
    RtcErrorRecord dropped = controller->RemovePeerCandidates(candidates);
    if (!dropped.ok()) LOG(ERROR) << "RemoveIceCandidates: the transports could not remove them: " << dropped.message();
  }
  return true;
}

}  // namespace rtc
