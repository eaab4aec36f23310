// The handler's checks of a description before it is applied: the signaling state, then the
// description's own consistency, in a fixed order; the first failure is returned.
#include <string>

#include "absl/container/flat_hash_set.h"
#include "base/logging.h"
#include "rtc/offer_answer/header_extension_vocabulary.h"
#include "rtc/peer_connection/rtc_histograms.h"
#include "rtc/sdp/sdp_constants.h"
#include "rtc/signaling/description_checks.h"
#include "rtc/signaling/session_description_handler.h"

namespace rtc {

namespace {

constexpr std::string_view kInvalidDescription = "Invalid session description.";
// The same limit as text for the error message; it must change together with the number below,
// which is the one compared.
constexpr std::string_view kMaxMidLength = "16";
constexpr size_t kMaxMidChars = 16;

// An offer may be followed by another from the same side: a local one passes in the stable state
// and in have-local-offer, a remote one in stable and have-remote-offer. An answer needs the other
// side's offer or an earlier provisional answer from its own side; provisional and final answers
// follow the same rule.
bool AcceptedInState(ContentSource source, DescriptionType type, SignalingState state) {
  const bool local = source == ContentSource::kLocal;
  switch (type) {
    case DescriptionType::kOffer:
      return state == SignalingState::kStable ||
             state == (local ? SignalingState::kHaveLocalOffer : SignalingState::kHaveRemoteOffer);
    case DescriptionType::kProvisionalAnswer:
    case DescriptionType::kAnswer:
      return local ? (state == SignalingState::kHaveLocalProvisionalAnswer || state == SignalingState::kHaveRemoteOffer)
                   : (state == SignalingState::kHaveLocalOffer || state == SignalingState::kHaveRemoteProvisionalAnswer);
    case DescriptionType::kRollback:
      return false;  // handled before validation
  }
  return false;
}

// A section listed in a BUNDLE group that is not the group's first: it uses the first one's
// transport and needs none of its own.
bool IsBundleFollower(const MediaSectionEntry& entry, const BundleGroupsBySection& groups) {
  // With the group "a b c", b and c are followers and a is not; a section in no group is no
  // follower either. The test for an empty list must come before front(), which is undefined on an
  // empty vector.
  auto it = groups.find(entry.name);
  return it != groups.end() && !it->second->names.empty() && it->second->names.front() != entry.name;
}

// Says nothing about rejection: the payload-type loop tests that itself, while the track count in
// unified mode takes in rejected sections too. A true result also means that entry.description is
// not null, which callers rely on.
bool HasCodecs(const MediaSectionEntry& entry) {
  return entry.description &&
         (entry.description->type() == MediaType::kAudio || entry.description->type() == MediaType::kVideo);
}

}  // namespace

// Reads the handler's state but changes none of it. Mids are checked for presence and uniqueness
// first because later steps find transports and groups by name. `bundle_groups` must be built from
// this same description: the follower and RTCP checks use it, while the two agreement checks
// collect the groups from the session again.
RtcErrorRecord SessionDescriptionHandler::ValidateDescription(const TypedSessionDescription* description,
                                                              ContentSource source,
                                                              const BundleGroupsBySection& bundle_groups) const {
  // Both the wrapper and the description inside it may be null; everything below dereferences
  // them.
  if (!description || !description->description()) {
    return MakeRtcError(RtcErrorType::kBadArgument, std::string(kInvalidDescription));
  }
  if (!AcceptedInState(source, description->type(), signaling_state_)) {
    return MakeRtcError(RtcErrorType::kWrongState,
                        "Called in wrong state: " + std::string(SignalingStateName(signaling_state_)));
  }
  const SessionDescription& session = *description->description();
  const std::vector<MediaSectionEntry>& sections = session.contents();

  // Section ids: present, short enough, unique.
  absl::flat_hash_set<absl::string_view> mids;
  // The set holds views into the section names, not copies, so the sections must stay unchanged
  // while it is in use. Rejected sections are included and need a unique mid as well.
  mids.reserve(sections.size());
  for (const MediaSectionEntry& entry : sections) {
    if (entry.name.empty()) {
      return MakeRtcError(RtcErrorType::kBadArgument, "A media section has an empty mid; every section needs one.");
    }
    // Counts bytes: a mid of 16 passes, one of 17 fails.
    if (entry.name.size() > kMaxMidChars) {
      return MakeRtcError(RtcErrorType::kBadArgument,
                          "A media section's mid is longer than " + std::string(kMaxMidLength) +
                              " characters; longer mids do not fit the RTP header extension.");
    }
    if (!mids.insert(absl::string_view(entry.name.data(), entry.name.size())).second) {
      return MakeRtcError(RtcErrorType::kBadArgument, "Duplicate mid value '" + entry.name + "'.");
    }
  }

  // DTLS fingerprints of the sections that have transports of their own.
  const bool sdes_required = description_factory_ && description_factory_->sdes_policy() == SdesPolicy::kRequired;
  if (sdes_required || connection_->dtls_enabled()) {
    for (const MediaSectionEntry& entry : sections) {
      if (entry.rejected || IsBundleFollower(entry, bundle_groups)) continue;
      const TransportInfo* transport = FindTransportInfoByName(session, entry.name);
      if (!entry.description || !transport) {
        return MakeRtcError(RtcErrorType::kBadArgument, std::string(kInvalidDescription));
      }
      // Only the presence of a fingerprint is tested here, not its content.
      if (!transport->description.identity_fingerprint) {
        return MakeRtcError(RtcErrorType::kBadArgument, "A media section carries no DTLS fingerprint.");
      }
    }
  }

  // ICE credentials of the same sections. The password is a secret: neither is written out.
  for (const MediaSectionEntry& entry : sections) {
    if (entry.rejected || IsBundleFollower(entry, bundle_groups)) continue;
    const TransportInfo* transport = FindTransportInfoByName(session, entry.name);
    // Both causes return the same message, and the log tells them apart. A transport can still be
    // missing at this point, because the fingerprint step that also looks for it does not always
    // run.
    bool failed = false;
    if (!transport) {
      LOG(ERROR) << kInvalidDescription;
      failed = true;
    } else if (transport->description.ice_ufrag.empty() || transport->description.ice_pwd.empty()) {
      LOG(ERROR) << "A media section lacks its ICE user fragment or ICE password.";
      failed = true;
    }
    if (failed) {
      return MakeRtcError(RtcErrorType::kBadArgument, "The description has invalid ICE credentials.");
    }
  }

  // Payload types within bundles: counted, never refused.
  const bool payload_types_agree = CheckBundledPayloadTypes(session).ok();
  // Two buckets, 0 and 1. Descriptions refused by an earlier step leave no sample. A group that
  // names a missing section counts as 0 here and is then refused by the header-extension check,
  // which walks the same groups.
  AddHistogramSample(GetEnumerationHistogram(kBundledPayloadTypesHistogram, 2), payload_types_agree ? 1 : 0);

  RtcErrorRecord extensions = CheckBundledHeaderExtensionIds(session);
  if (!extensions.ok()) return extensions;

  // Source groups whose size their semantics fix.
  const bool group_sizes_enforced = !IsSettingDisabled(connection_->settings(), kSourceGroupSizeCheckKey);
  for (const MediaSectionEntry& entry : sections) {
    if (entry.protocol_kind != MediaProtocolKind::kRtp || !entry.description) continue;
    for (const MediaSourceDescription& stream : entry.description->streams) {
      for (const SourceGroup& group : stream.ssrc_groups) {
        const bool pair = group.semantics == kSourceGroupSemanticsFid || group.semantics == kSourceGroupSemanticsFecFr;
        const bool simulcast = group.semantics == kSourceGroupSemanticsSim;
        // A pair group needs exactly two ids, so one or three fail; a simulcast group may have up
        // to three. Groups with other semantics have no limit here.
        if ((pair && group.ssrcs.size() != 2) || (simulcast && group.ssrcs.size() > 3)) {
          RtcErrorRecord error = MakeRtcError(
              RtcErrorType::kBadArgument, "The media section " + entry.name +
                                              " has a source group with semantics " + group.semantics +
                                              " and a number of source ids it does not allow.");
          // When the setting turns enforcement off, the loop goes on to the next group and the
          // description is not refused for its group sizes.
          if (group_sizes_enforced) return error;
        }
      }
    }
  }

  if (!CheckBundleSettings(session, bundle_groups)) {
    return MakeRtcError(RtcErrorType::kBadArgument, "The description's BUNDLE settings are not supported.");
  }

  // Payload types RTP may carry; with RTCP multiplexed, not those RTCP packet types use.
  for (const MediaSectionEntry& entry : sections) {
    // HasCodecs comes last and guards the reads of entry.description below.
    if (entry.protocol_kind != MediaProtocolKind::kRtp || entry.rejected || !HasCodecs(entry)) continue;
    const bool mux = entry.description->rtcp_mux;
    for (const SectionCodec& codec : entry.description->codecs) {
      const int32_t pt = codec.payload_type;
      // RTP has seven bits for the payload type, so 128 and above never fit. RTCP packet types 192
      // to 223 look like payload types 64 to 95 with the marker bit set: 72 + 128 = 200, the
      // sender report. So 72 passes without multiplexing and fails with it, while 96 passes in
      // both cases.
      if (pt >= 128 || (mux && pt >= 64 && pt <= 95)) {
        return MakeRtcError(RtcErrorType::kBadArgument,
                            "The media section " + entry.name + " has a codec with an invalid payload type " +
                                std::to_string(pt) + " (codec name " + codec.name + ") with RTCP " +
                                (mux ? "muxing" : "no muxing") + ".");
      }
    }
  }

  // Sections keep their places.
  const TypedSessionDescription* local = local_description();
  const TypedSessionDescription* remote = remote_description();
  if (description->type() == DescriptionType::kOffer) {
    // The local description is the reference when there is one, and the remote one then only adds
    // rejected positions that may be reused. Without a local description the remote one is the
    // reference and there is no second. With neither, as for a first offer, the order is not
    // checked.
    const TypedSessionDescription* reference = local ? local : remote;
    const TypedSessionDescription* second = local ? remote : nullptr;
    if (reference && reference->description() &&
        !CheckSectionOrder(*reference->description(), second ? second->description() : nullptr, session,
                           description->type())) {
      return MakeRtcError(RtcErrorType::kBadArgument,
                          "The order of media sections in the offer does not match the order in the previous "
                          "description.");
    }
  } else {
    const TypedSessionDescription* offer = source == ContentSource::kLocal ? remote : local;
    // An answer is held against the other side's description and must have exactly as many
    // sections. The count is compared here because CheckSectionOrder lets extra sections at the
    // end through: three sections answering an offer of two would pass it.
    if (!offer || !offer->description() || offer->description()->contents().size() != sections.size() ||
        !CheckSectionOrder(*offer->description(), nullptr, session, description->type())) {
      return MakeRtcError(RtcErrorType::kBadArgument,
                          "The order of media sections in the answer does not match the order in the offer.");
    }
  }

  if (connection_->IsUnifiedMode()) {
    for (const MediaSectionEntry& entry : sections) {
      // One section belongs to one transceiver in this mode, so it can describe at most one
      // stream; a section with none passes.
      if (HasCodecs(entry) && entry.description->streams.size() > 1) {
        return MakeRtcError(RtcErrorType::kBadArgument,
                            "Media sections with more than one track are not supported with one media section per "
                            "transceiver; use the legacy semantics for them.");
      }
    }
    for (const MediaSectionEntry& entry : sections) {
      if (entry.protocol_kind != MediaProtocolKind::kRtp || entry.rejected || !entry.description ||
          entry.description->simulcast.empty()) {
        continue;
      }
      // Simulcast layers are told apart by the RTP stream identifier, so without this extension a
      // receiver could not match packets to the layers described.
      if (!FindHeaderExtensionByUri(entry.description->rtp_header_extensions, kRidUri,
                                    EncryptionFilter::kPreferEncrypted)) {
        return MakeRtcError(RtcErrorType::kBadArgument,
                            "The media section " + entry.name +
                                " describes simulcast but does not negotiate the RTP stream identifier extension.");
      }
    }
  }
  return RtcErrorRecord::Ok();
}

}  // namespace rtc
