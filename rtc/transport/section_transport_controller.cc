/*
 * Turns applied session descriptions into per-section transport stacks: ICE, then DTLS, then plain
 * RTP, SDES or DTLS-SRTP, with an optional data transport. Descriptions and peer candidates hop to
 * the network thread with a blocking call. There the bundle groups are updated first, then the
 * sections are given transports, bindings and parameters; an answer commits both, and a failure
 * puts both back. The registry holds the sets and the name bindings that the lookups read. ICE,
 * DTLS and gathering callbacks lead to one recomputation of the aggregate states, which notifies
 * listeners of changes.
 */
#include "rtc/transport/section_transport_controller.h"

#include <openssl/rand.h>

#include <algorithm>
#include <set>
#include <utility>

#include "base/logging.h"
#include "rtc/offer_answer/header_extension_vocabulary.h"
#include "rtc/sdp/candidate_lines.h"
#include "rtc/transport/sctp_transport.h"
#include "rtc/transport/srtp_suites.h"

namespace rtc {
namespace {

// A failed random source ends the process through CHECK, so the initial 0 can't go out as a
// tiebreaker. The constructor draws one value, and EnsureTransport gives that same value to each
// ICE transport.
uint64_t RandomTiebreaker() {
  uint64_t value = 0;
  CHECK_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof(value)), 1) << "no random bytes";
  return value;
}

// Appends port 0 to the bare host text. A text with a colon is taken as IPv6 and bracketed,
// because otherwise its own colons could not be told from the port separator: X becomes X:0 or
// [X]:0.
std::optional<SocketAddress> HostSocketAddress(const std::string& host) {
  const bool v6 = host.find(':') != std::string::npos;
  return SocketAddress::Parse((v6 ? "[" + host + "]" : host) + ":0");
}

// The list keeps a fixed order, with the GCM suites before the AES-CM ones and the 256-bit GCM
// suite first. With every option off it is empty.
std::vector<int32_t> SrtpSuitesOf(const TransportCryptoOptions& options) {
  std::vector<int32_t> suites;
  if (options.enable_gcm_suites) {
    suites.push_back(kSrtpAeadAes256Gcm);
    suites.push_back(kSrtpAeadAes128Gcm);
  }
  if (options.enable_aes128_sha1_80) suites.push_back(kSrtpAes128CmSha1_80);
  if (options.enable_aes128_sha1_32) suites.push_back(kSrtpAes128CmSha1_32);
  return suites;
}

// The first extension with the abs-send-time URI decides. The result is -1 if the section has
// none, so callers must treat -1 as "not negotiated" and not as an id.
int32_t AbsSendTimeId(const MediaSectionEntry& entry) {
  for (const HeaderExtensionEntry& extension : entry.description->rtp_header_extensions) {
    if (extension.uri == kAbsSendTimeUri) return extension.id;
  }
  return -1;
}

}  // namespace

// The config parameter is moved into config_, so bundle_tracker_ has to read config_.bundle_policy
// and not the parameter. That needs config_ to be declared ahead of bundle_tracker_ in the class,
// since members are initialised in declaration order. The registry callbacks capture this and use
// members that are initialised later, so they must not run during construction.
SectionTransportController::SectionTransportController(TransportControllerConfig config, RtcTaskQueue* network)
    : network_(network),
      registry_([this](const std::string& name, SectionTransportSet* set) { return OnBindingChanged(name, set); },
                [this] { OnTransportsChanged(); }),
      config_(std::move(config)),
      ice_tiebreaker_(RandomTiebreaker()),
      bundle_tracker_(config_.bundle_policy),
      safety_(SafetyFlag::Create()) {}

// The safety flag goes down first. The transport sets are then destroyed explicitly while the
// other members still exist, because callbacks made during that teardown reach the notifiers, the
// bundle tracker and the aggregate states through this.
SectionTransportController::~SectionTransportController() {
  safety_->SetNotAlive();
  registry_.DestroyAllSectionTransports();
}

// EnsureTransport reads certificate_ only when it builds a set, so a certificate set later does
// not reach the DTLS transports of existing sets. Capturing by reference works because the call
// blocks until the lambda has run.
void SectionTransportController::SetLocalCertificate(std::shared_ptr<RtcCertificate> certificate) {
  BlockingCall(*network_, [&] { certificate_ = std::move(certificate); }, base::SourceLocation::Current());
}

std::function<void(int32_t)> SectionTransportController::HandshakeErrorForwarder() {
  return [this](int32_t code) {
    CHECK(config_.on_dtls_handshake_error) << "the DTLS handshake-error callback is empty";
    config_.on_dtls_handshake_error(code);
  };
}

// Fills in the values for the names the caller already put in the map and adds none. A name
// without a transport set gets null.
void SectionTransportController::FillRtpDtls(RtpDtlsByName& rtp_dtls) const {
  for (auto& [name, transport] : rtp_dtls) {
    SectionTransportSet* set = GetTransportSet(name);
    transport = set ? set->rtp_dtls() : nullptr;
  }
}

RtcErrorRecord SectionTransportController::ApplyLocalDescription(SdpType type, const SessionDescription* local,
                                                                 const SessionDescription* remote,
                                                                 RtpDtlsByName* rtp_dtls) {
  RtcErrorRecord result;
  result = BlockingCall(
      *network_,
      [&] {
        // The role is settled before the description is applied, so ICE transports created during
        // the apply already start with it: controlling for an offer, controlled otherwise.
        if (!initial_offerer_) {
          initial_offerer_ = type == SdpType::kOffer;
          SetIceRole(type == SdpType::kOffer ? IceRole::kControlling : IceRole::kControlled);
        }
        RtcErrorRecord applied = ApplyDescriptionOnNetwork(true, type, local, remote);
        if (applied.ok() && rtp_dtls) FillRtpDtls(*rtp_dtls);
        return applied;
      },
      base::SourceLocation::Current());
  // On failure the caller gets an empty map, so no handle from an earlier state can be mistaken
  // for a result of this description.
  if (!result.ok() && rtp_dtls) rtp_dtls->clear();
  return result;
}

RtcErrorRecord SectionTransportController::ApplyRemoteDescription(SdpType type, const SessionDescription* local,
                                                                  const SessionDescription* remote,
                                                                  RtpDtlsByName* rtp_dtls) {
  RtcErrorRecord result;
  result = BlockingCall(
      *network_,
      [&] {
        // Unlike the local path, no initial role is chosen here. A remote description changes the
        // role only through DetermineIceRole.
        RtcErrorRecord applied = ApplyDescriptionOnNetwork(false, type, local, remote);
        if (applied.ok() && rtp_dtls) FillRtpDtls(*rtp_dtls);
        return applied;
      },
      base::SourceLocation::Current());
  if (!result.ok() && rtp_dtls) rtp_dtls->clear();
  return result;
}

RtcErrorRecord SectionTransportController::RollbackTransports() {
  return BlockingCall(*network_, [&] {
    // A stored failure is handed out once and restores nothing in that call. Moving out of an
    // optional leaves it engaged, so without the reset the next rollback would report the
    // moved-from error again.
    if (rollback_failure_) {
      RtcErrorRecord failure = std::move(*rollback_failure_);
      rollback_failure_.reset();
      return failure;
    }
    bundle_tracker_.RestoreStableBundleGroups();
    if (!registry_.RestoreStableBindings()) {
      return MakeRtcError(RtcErrorType::kInternalFailure, "Failed to restore the section transports of the last answer.");
    }
    // This has to follow the restored bindings, because only they settle which sets are still in
    // use. Sets made for the abandoned offer can go now.
    registry_.DestroyUnusedSectionTransports();
    return RtcErrorRecord::Ok();
  }, base::SourceLocation::Current());
}

// The groups come first, because ApplySections asks the tracker which sections own a transport and
// which share one. Once the group check has passed, the description of the side named by local is
// dereferenced, so it must not be null.
RtcErrorRecord SectionTransportController::ApplyDescriptionOnNetwork(bool local, SdpType type,
                                                                     const SessionDescription* local_description,
                                                                     const SessionDescription* remote_description) {
  RtcErrorRecord result = CheckAndUpdateBundleGroups(bundle_tracker_, local, type, local_description, remote_description);
  if (result.ok()) result = ApplySections(local, type, *(local ? local_description : remote_description));
  if (!result.ok()) {
    // A failed apply may have changed the groups and bindings part way: both go back to the last
    // commit, so the next description is checked against what was agreed.
    bundle_tracker_.RestoreStableBundleGroups();
    registry_.RestoreStableBindings();
    return result;
  }
  // Offers and provisional answers are not committed. The restore point therefore stays at the
  // last full answer, which is where both a rollback and a failed apply return to.
  if (type == SdpType::kAnswer) {
    registry_.CommitBindings();
    bundle_tracker_.CommitBundleGroups();
  }
  return RtcErrorRecord::Ok();
}

RtcErrorRecord SectionTransportController::ApplySections(bool local, SdpType type,
                                                         const SessionDescription& description) {
  std::map<const SectionGroup*, std::vector<int32_t>> group_ids;
  // Members of a group share the tag section's transport, so that transport needs the encrypted
  // extension ids of all of them, not just those of the tag section.
  if (!bundle_tracker_.groups().empty()) group_ids = CollectGroupEncryptedExtensionIds(description);

  // A separate first pass, because a bundled section may be listed before its tag section. With
  // the group "1 0" and the sections in the order 0, 1, section 0 is bound to the set of 1 at i =
  // 0, which works only if that set already exists.
  for (const MediaSectionEntry& entry : description.contents()) {
    if (entry.rejected || !bundle_tracker_.IsGroupTagOrUngrouped(entry.name)) continue;
    RtcErrorRecord made = EnsureTransport(entry, description);
    if (!made.ok()) return made;
  }

  const std::vector<MediaSectionEntry>& sections = description.contents();
  for (size_t i = 0; i < sections.size(); ++i) {
    const MediaSectionEntry& entry = sections[i];
    if (entry.rejected) {
      DropRejectedSection(entry);
      continue;
    }
    SectionGroup* group = bundle_tracker_.GroupContaining(entry.name);
    // The first name of a group is its tag. Any other member is bound to the tag's set and skips
    // the rest of the loop, so its own RTCP-mux flag, crypto lines and ICE parameters are not
    // applied.
    if (group && !group->names.empty() && group->names.front() != entry.name) {
      SectionTransportSet* tagged = registry_.FindSectionTransport(group->names.front());
      if (!tagged || !registry_.BindSectionTransport(entry.name, tagged)) {
        return MakeRtcError(RtcErrorType::kBadArgument,
                            "Failed to bind the transport of the bundled section '" + entry.name + "'.");
      }
      continue;
    }
    RtcErrorRecord mux = CheckSectionRtcpMux(entry);
    if (!mux.ok()) return mux;
    // Transport parameters are paired with sections by position here, so the index is checked
    // before the read. A description with three sections and two transport infos fails at i = 2 if
    // that section needs its own parameters.
    if (i >= description.transport_infos().size()) {
      return MakeRtcError(RtcErrorType::kBadArgument, "No transport parameters for the section " + entry.name + ".");
    }
    const TransportInfo& info = description.transport_infos()[i];
    std::vector<int32_t> ids = group ? group_ids[group] : SectionEncryptedExtensionIds(entry);
    SectionTransportSet* set = registry_.FindSectionTransport(entry.name);
    if (!set) {
      LOG(ERROR) << "Invalid section transport for " << entry.name << ". (" << RtcErrorTypeName(RtcErrorType::kBadArgument)
                 << ")";
      return RtcErrorRecord(RtcErrorType::kBadArgument, "Invalid section transport for " + entry.name + ".");
    }
    // SetIceRole stores the role and also updates existing transports, so the role decided for one
    // section holds for the controller and not only for this set.
    SetIceRole(DetermineIceRole(info, type, local));
    SectionTransportParams params;
    params.rtcp_mux_enabled = entry.description->rtcp_mux;
    params.cryptos = entry.description->cryptos;
    params.encrypted_header_extension_ids = std::move(ids);
    params.abs_send_time_extension_id = AbsSendTimeId(entry);
    params.description = info.description;
    RtcErrorRecord applied = local ? set->ApplyLocalParams(params, type) : set->ApplyRemoteParams(params, type);
    // The error type of the set is replaced by kBadArgument; only its message is kept, after the
    // mid.
    if (!applied.ok()) {
      return MakeRtcError(RtcErrorType::kBadArgument,
                          "Failed to apply the description for m= section with mid='" + entry.name + "': " +
                              applied.message());
    }
    // Gathering starts only from a local description, and only once its parameters are in the set.
    // A remote description never starts it here.
    if (local) {
      for (const std::shared_ptr<DtlsTransportHandle>& handle : {set->rtp_dtls(), set->rtcp_dtls()}) {
        if (handle && handle->ice()) handle->ice()->MaybeStartGathering();
      }
    }
  }
  return RtcErrorRecord::Ok();
}

// With both limits at 0 the host is used as given, including its port. Otherwise the ports are
// tried upwards: for 50000 to 50002 with 50000 taken, the result is on 50001. Null means that no
// transport could be opened.
std::shared_ptr<IceTransport> SectionTransportController::CreateIceTransportInRange(const std::string& name,
                                                                                  int component,
                                                                                  const SocketAddress& host) {
  if (config_.min_port == 0 && config_.max_port == 0) {
    return IceTransport::Create(name, component, host, network_, config_.ice_timing);
  }
  // The first free port of the range, from its lower end.
  const std::string text = host.ToString();
  // Cuts at the last colon, since an IPv6 address holds colons of its own and only the last one
  // starts the port.
  const std::string address = text.substr(0, text.rfind(':'));
  // The counter is wider than a port on purpose. With an upper limit of 65535, a 16-bit counter
  // would wrap to 0 after the last port and the loop would not end. If the lower limit is above
  // the upper one, no port is tried.
  for (uint32_t port = config_.min_port; port <= config_.max_port; ++port) {
    const std::optional<SocketAddress> local = SocketAddress::Parse(address + ":" + std::to_string(port));
    if (!local) return nullptr;
    if (std::shared_ptr<IceTransport> ice = IceTransport::Create(name, component, *local, network_, config_.ice_timing)) {
      return ice;
    }
  }
  LOG(WARNING) << "No free port between " << config_.min_port << " and " << config_.max_port << " on " << address;
  return nullptr;
}

// Does nothing when the name is already bound, so a later description keeps the existing set along
// with the protection mode chosen when it was built. Otherwise it builds the stack from the bottom
// up, and registers and binds the set last, so an early error return leaves the registry as it
// was.
RtcErrorRecord SectionTransportController::EnsureTransport(const MediaSectionEntry& entry,
                                                           const SessionDescription& description) {
  if (registry_.FindSectionTransport(entry.name)) return RtcErrorRecord::Ok();
  const std::string& name = entry.name;
  const std::optional<SocketAddress> host = HostSocketAddress(config_.host_address);
  if (!host) return MakeRtcError(RtcErrorType::kInternalFailure, "The host address " + config_.host_address + " is not numeric");

  auto make_ice = [&](int component) -> std::shared_ptr<IceTransport> {
    std::shared_ptr<IceTransport> ice = CreateIceTransportInRange(name, component, *host);
    if (!ice) return nullptr;
    ice->SetIceRole(ice_role_);
    ice->SetIceTiebreaker(ice_tiebreaker_);
    ice->SetCandidateCallback([this](IceTransport* transport, const IceCandidateRecord& candidate) {
      OnLocalCandidateGathered(transport, candidate);
    });
    // The callback is stored in the transport it refers to, so it holds a raw pointer; a shared
    // pointer would form a cycle and keep the transport alive forever. The name is copied, because
    // the local name is only a reference into the description.
    ice->SetStateCallback([this, name, raw = ice.get()](IceTransportState state) {
      ice_state_.Notify(name, state);
      if (state == IceTransportState::kConnected) {
        // The transport reports only the address of the selected remote, so the full record is
        // looked up by comparing address and port. If none matches, change.remote stays a default
        // record that carries just the transport name. If several match, the last one is used.
        if (std::optional<SocketAddress> remote = raw->selected_remote()) {
          SelectedPairChange change;
          change.local = raw->host_candidate();
          for (const IceCandidateRecord& candidate : raw->remote_candidates()) {
            const std::string host = candidate.address.HostText();
            const bool v6 = host.find(':') != std::string::npos;
            const std::optional<SocketAddress> address = SocketAddress::Parse(
                (v6 ? "[" + host + "]" : host) + ":" + std::to_string(candidate.address.port));
            if (address && *address == *remote) change.remote = candidate;
          }
          change.remote.transport_name = name;
          change.reason = "the checks selected it";
          selected_pair_changed_.Notify(change);
        }
      }
      // Runs for every state change, not only for kConnected, so that checking and failed
      // transports also reach the aggregate.
      UpdateAggregateStates();
    });
    return ice;
  };
  std::shared_ptr<IceTransport> ice = make_ice(1);
  if (!ice) return MakeRtcError(RtcErrorType::kInternalFailure, "Cannot open the ICE socket of " + name);
  std::shared_ptr<IceTransport> rtcp_ice;
  // The separate RTCP transport depends on the configured policy and the protocol, not on the
  // rtcp_mux flag of the description. It is therefore opened even for a section that offers mux,
  // as long as the policy does not require mux.
  if (config_.rtcp_mux_policy != kRtcpMuxPolicyRequire && entry.protocol_kind == MediaProtocolKind::kRtp) {
    rtcp_ice = make_ice(2);
    if (!rtcp_ice) return MakeRtcError(RtcErrorType::kInternalFailure, "Cannot open the RTCP ICE socket of " + name);
  }

  // What the description asks for: DTLS by its fingerprint, SDES by its crypto lines.
  const TransportInfo* info = nullptr;
  for (const TransportInfo& candidate : description.transport_infos()) {
    if (candidate.content_name == name) {
      info = &candidate;
      break;
    }
  }
  // Without a transport info for this name, info stays null and the section counts as having no
  // fingerprint.
  const bool has_fingerprint = info && info->description.identity_fingerprint;
  const bool has_cryptos = !entry.description->cryptos.empty();
  enum class Mode { kPlain, kSdes, kDtls } mode;
  // The order of the tests is the precedence. A section with both a fingerprint and crypto lines
  // uses DTLS if a certificate is set, and SDES if not. With a certificate and neither of the two,
  // DTLS is still chosen unless unencrypted media is allowed.
  if (has_fingerprint && certificate_) {
    mode = Mode::kDtls;
  } else if (has_cryptos) {
    mode = Mode::kSdes;
  } else if (certificate_ && !config_.allow_unencrypted) {
    mode = Mode::kDtls;
  } else {
    mode = Mode::kPlain;
  }

  std::unique_ptr<DtlsTransport> rtp_dtls, rtcp_dtls;
  const std::vector<int32_t> suites = SrtpSuitesOf(config_.crypto_options);
  // The certificate decides this, not the mode, so an SDES or plain section also gets DTLS
  // transports when a certificate is set. They hold the ICE transports by raw pointer; the set
  // built below takes shared ownership of the ICE objects and owns the DTLS ones.
  if (certificate_) {
    rtp_dtls = std::make_unique<DtlsTransport>(name, ice.get(), certificate_, network_);
    rtp_dtls->SetSrtpSuites(suites);
    if (rtcp_ice) {
      rtcp_dtls = std::make_unique<DtlsTransport>(name, rtcp_ice.get(), certificate_, network_);
      rtcp_dtls->SetSrtpSuites(suites);
    }
  }
  DtlsTransport* rtp_dtls_raw = rtp_dtls.get();
  DtlsTransport* rtcp_dtls_raw = rtcp_dtls.get();
  std::unique_ptr<RtpMediaTransport> plain;
  std::unique_ptr<SdesSrtpTransport> sdes;
  std::unique_ptr<DtlsSrtpMediaTransport> dtls_srtp;
  // Left empty when no handler is configured, so the test in the DTLS state callback skips the
  // call. The forwarder itself would stop the process on an empty handler.
  std::function<void(int32_t)> handshake_error =
      config_.on_dtls_handshake_error ? HandshakeErrorForwarder() : std::function<void(int32_t)>();
  switch (mode) {
    case Mode::kDtls: {
      dtls_srtp = std::make_unique<DtlsSrtpMediaTransport>(name);
      dtls_srtp->AttachDtlsTransports(rtp_dtls_raw, rtcp_dtls_raw);
      DtlsSrtpMediaTransport* raw = dtls_srtp.get();
      dtls_srtp->SetDtlsStateCallback([this, name, raw, handshake_error] {
        // The DTLS transport is fetched from the media transport on each call, not captured, so
        // the callback copes with it having been detached.
        DtlsTransport* dtls = raw->rtp_dtls_transport();
        if (!dtls) return;
        dtls_state_.Notify(name, dtls->state());
        UpdateAggregateStates();
        if (dtls->state() == DtlsTransportState::kFailed && handshake_error) {
          handshake_error(static_cast<int32_t>(dtls->state()));
        }
      });
      break;
    }
    case Mode::kSdes:
      sdes = std::make_unique<SdesSrtpTransport>(name);
      // SDES and plain RTP sit directly on ICE and bypass DTLS. The RTCP pointer is null when no
      // second ICE transport was made.
      sdes->SetRtpPacketTransport(ice.get());
      sdes->SetRtcpPacketTransport(rtcp_ice.get());
      break;
    case Mode::kPlain:
      plain = std::make_unique<RtpMediaTransport>();
      plain->SetRtpPacketTransport(ice.get());
      plain->SetRtcpPacketTransport(rtcp_ice.get());
      break;
  }
  std::unique_ptr<SctpDataTransport> sctp;
  // Data channels run over DTLS, so other modes get no data transport, and the section observer
  // then receives null for it.
  if (mode == Mode::kDtls && rtp_dtls_raw && config_.make_data_transport) {
    sctp = config_.make_data_transport(name + "-data", rtp_dtls_raw);
  }
  // The last argument looks the RTP transport up by name when it is called and does not capture
  // one, so listeners hear of the transport bound to the name at that moment.
  auto set = std::make_unique<SectionTransportSet>(
      name, certificate_, ice, rtcp_ice, std::move(plain), std::move(sdes), std::move(dtls_srtp), std::move(rtp_dtls),
      std::move(rtcp_dtls), std::move(sctp), [this, name] { rtp_transport_changed_.Notify(name, GetRtpTransport(name)); });
  // The packet callbacks are installed before the set is bound, so an observer told of the binding
  // finds the transport ready to deliver.
  if (RtpMediaTransport* rtp = set->rtp_transport()) {
    if (config_.on_rtcp_packet) rtp->SetRtcpPacketCallback(config_.on_rtcp_packet);
    if (config_.on_unhandled_rtp_packet) rtp->SetUnhandledPacketCallback(config_.on_unhandled_rtp_packet);
  }
  SectionTransportSet* raw = registry_.AddSectionTransport(std::move(set));
  registry_.BindSectionTransport(name, raw);
  return RtcErrorRecord::Ok();
}

// A rejected tag section takes the whole group with it, because the others use its transport. In
// the group "0 1 2", rejecting 0 unbinds all three names and erases the group, while rejecting 1
// leaves "0 2" on the same set.
void SectionTransportController::DropRejectedSection(const MediaSectionEntry& entry) {
  SectionGroup* group = bundle_tracker_.GroupContaining(entry.name);
  if (!group) {
    registry_.UnbindSectionTransport(entry.name);
    return;
  }
  if (!group->names.empty() && group->names.front() == entry.name) {
    for (const std::string& name : group->names) registry_.UnbindSectionTransport(name);
    // Works on a copy, because RemoveNameFromBundleGroup changes the very list being walked. After
    // EraseGroup the group pointer must not be used again.
    const std::vector<std::string> members = group->names;
    for (const std::string& name : members) bundle_tracker_.RemoveNameFromBundleGroup(group, name);
    bundle_tracker_.EraseGroup(group);
    return;
  }
  registry_.UnbindSectionTransport(entry.name);
  bundle_tracker_.RemoveNameFromBundleGroup(group, entry.name);
}

// Fails only when the policy requires mux and an RTP section that is not bundle-only lacks it.
// ApplySections calls it after the bundled non-tag members have been passed over, so their flags
// are not checked.
RtcErrorRecord SectionTransportController::CheckSectionRtcpMux(const MediaSectionEntry& entry) const {
  if (config_.rtcp_mux_policy == kRtcpMuxPolicyRequire && entry.protocol_kind == MediaProtocolKind::kRtp &&
      !entry.bundle_only && !entry.description->rtcp_mux) {
    return RtcErrorRecord(RtcErrorType::kBadArgument, std::string(kSectionWithMidText) + entry.name +
                                                          "' is invalid. RTCP-MUX is not enabled when it is required.");
  }
  return RtcErrorRecord::Ok();
}

// Empty when header encryption is off in the config, whatever the section asks for. Otherwise it
// lists the ids marked for encryption once each, in order of first appearance.
std::vector<int32_t> SectionTransportController::SectionEncryptedExtensionIds(const MediaSectionEntry& entry) const {
  std::vector<int32_t> ids;
  if (!config_.crypto_options.encrypt_rtp_header_extensions) return ids;
  for (const HeaderExtensionEntry& extension : entry.description->rtp_header_extensions) {
    if (extension.encrypt && std::find(ids.begin(), ids.end(), extension.id) == ids.end()) ids.push_back(extension.id);
  }
  return ids;
}

// Builds the union per group without duplicates: members with {3, 5} and {5, 7} give {3, 5, 7}.
// Ungrouped sections are left out. A group whose members encrypt nothing still gets an entry, with
// an empty list.
std::map<const SectionGroup*, std::vector<int32_t>> SectionTransportController::CollectGroupEncryptedExtensionIds(
    const SessionDescription& description) const {
  std::map<const SectionGroup*, std::vector<int32_t>> ids;
  for (const MediaSectionEntry& entry : description.contents()) {
    const SectionGroup* group = bundle_tracker_.GroupContaining(entry.name);
    if (!group) continue;
    std::vector<int32_t>& list = ids[group];
    for (int32_t id : SectionEncryptedExtensionIds(entry)) {
      if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    }
  }
  return ids;
}

IceRole SectionTransportController::DetermineIceRole(const TransportInfo& info, SdpType type, bool local) const {
  // RFC 8445 section 6.1.1: a full agent facing a lite one controls; a lite agent never does.
  if (local && info.description.ice_mode == IceMode::kLite) return IceRole::kControlled;
  // Only an offer from a lite peer switches this side to controlling. For a lite peer's answer,
  // the role stored earlier is kept.
  if (!local && type == SdpType::kOffer && info.description.ice_mode == IceMode::kLite) return IceRole::kControlling;
  return ice_role_;
}

// The stored value serves transports that are created later; the loop brings existing ones into
// line, reaching their ICE transport through the DTLS handles.
void SectionTransportController::SetIceRole(IceRole role) {
  ice_role_ = role;
  for (SectionTransportSet* set : registry_.ListSectionTransports()) {
    for (const std::shared_ptr<DtlsTransportHandle>& handle : {set->rtp_dtls(), set->rtcp_dtls()}) {
      if (handle && handle->ice()) handle->ice()->SetIceRole(role);
    }
  }
}

// A null set means that the name lost its transport, and listeners then get null pointers. The
// observer's result goes back to the registry as the verdict on the binding; without an observer
// every change is accepted.
bool SectionTransportController::OnBindingChanged(const std::string& name, SectionTransportSet* set) {
  RtpMediaTransport* rtp = set ? set->rtp_transport() : nullptr;
  rtp_transport_changed_.Notify(name, rtp);
  if (!section_observer_) return true;
  return section_observer_(name, rtp, set ? set->rtp_dtls() : nullptr, set ? set->sctp_transport() : nullptr);
}

void SectionTransportController::OnTransportsChanged() {
  LOG(VERBOSE) << "The transport sets changed: " << registry_.ListSectionTransports().size() << " now";
  UpdateAggregateStates();
}

// Recounts everything from the live sets instead of adjusting counters, so it can be called after
// any event, in any order. Listeners are notified only of values that differ from the previous
// result.
void SectionTransportController::UpdateAggregateStates() {
  int ice_total = 0, ice_new = 0, ice_checking = 0, ice_connected = 0, ice_failed = 0;
  int dtls_total = 0, dtls_connecting = 0, dtls_connected = 0, dtls_failed = 0;
  int gathered = 0;
  std::set<const IceTransport*> live_gathered;  // transports that went are forgotten
  for (SectionTransportSet* set : registry_.ListSectionTransports()) {
    for (const std::shared_ptr<IceTransport>& ice : {set->ice_transport(), set->rtcp_ice_transport()}) {
      if (!ice) continue;
      ++ice_total;
      // A transport counts as gathered once it has reported a single candidate.
      if (gathered_.count(ice.get())) {
        ++gathered;
        live_gathered.insert(ice.get());
      }
      switch (ice->state()) {
        case IceTransportState::kNew:
          ++ice_new;
          break;
        case IceTransportState::kChecking:
          ++ice_checking;
          break;
        case IceTransportState::kConnected:
          ++ice_connected;
          break;
        case IceTransportState::kFailed:
          ++ice_failed;
          break;
      }
    }
    for (const std::shared_ptr<DtlsTransportHandle>& handle : {set->rtp_dtls(), set->rtcp_dtls()}) {
      DtlsTransport* dtls = handle ? handle->dtls() : nullptr;
      if (!dtls) continue;
      ++dtls_total;
      if (dtls->state() == DtlsTransportState::kConnecting) ++dtls_connecting;
      if (dtls->state() == DtlsTransportState::kConnected) ++dtls_connected;
      if (dtls->state() == DtlsTransportState::kFailed) ++dtls_failed;
    }
  }
  // The set holds raw pointers that are only compared, not dereferenced. Dropping those of
  // destroyed transports keeps a later transport at the same memory address from passing as
  // already gathered.
  gathered_ = std::move(live_gathered);
  AggregateTransportStates next;
  // ICE: failed wins, then checking (a transport still new counts as checking once another left
  // new), then connected when every transport is.
  if (ice_failed > 0) {
    next.ice_connection = 4;
  } else if (ice_total > 0 && ice_connected == ice_total) {
    next.ice_connection = 2;
  } else if (ice_checking > 0 || (ice_connected > 0 && ice_new > 0)) {
    // With two transports, one connected and one new, nothing is checking and not all are
    // connected, but the second half of the condition still reports checking. One connected and
    // one checking transport give the same result through the first half.
    next.ice_connection = 1;
  }
  next.standard_ice_connection = next.ice_connection;
  if (ice_failed > 0 || dtls_failed > 0) {
    next.connection = 4;
  } else if (ice_total > 0 && ice_connected == ice_total && dtls_connected == dtls_total) {
    // Being connected takes both layers: with ICE connected and DTLS still connecting, the value
    // is 1. Without any DTLS transport the comparison is 0 == 0, and ICE alone decides.
    next.connection = 2;
  } else if (ice_checking > 0 || ice_connected > 0 || dtls_connecting > 0) {
    next.connection = 1;
  }
  if (ice_total > 0 && gathered == ice_total) {
    next.gathering = 2;
  } else if (gathered > 0) {
    next.gathering = 1;
  }
  // Gathering reports "gathering" before "complete", even when every host candidate came at once.
  if (aggregate_.gathering == 0 && next.gathering == 2) {
    // The intermediate value is stored as well as announced. The copy taken below as previous then
    // holds 1, so the final comparison sees the step from 1 to 2 and announces it.
    aggregate_.gathering = 1;
    ice_gathering_state_.Notify(1);
  }
  const AggregateTransportStates previous = aggregate_;
  // The new result is stored before any listener runs. If a listener causes another update, that
  // one compares against the current values and does not announce the same change twice.
  aggregate_ = next;
  if (next.ice_connection != previous.ice_connection) ice_connection_state_.Notify(next.ice_connection);
  if (next.standard_ice_connection != previous.standard_ice_connection) {
    standard_ice_connection_state_.Notify(next.standard_ice_connection);
  }
  if (next.connection != previous.connection) connection_state_.Notify(next.connection);
  if (next.gathering != previous.gathering) ice_gathering_state_.Notify(next.gathering);
}

// All candidates go to the set bound to transport_name; the names inside the records are not
// consulted here. An unknown name is an error, unlike in RemovePeerCandidates.
RtcErrorRecord SectionTransportController::AddPeerCandidates(const std::string& transport_name,
                                                             const std::vector<IceCandidateRecord>& candidates) {
  RtcErrorRecord result;
  result = BlockingCall(
      *network_,
      [&] {
        SectionTransportSet* set = registry_.FindSectionTransport(transport_name);
        if (!set) {
          return MakeRtcError(RtcErrorType::kBadArgument, "No transport for the candidates of " + transport_name);
        }
        return set->AddPeerCandidatesToSection(candidates);
      },
      base::SourceLocation::Current());
  return result;
}

RtcErrorRecord SectionTransportController::RemovePeerCandidates(const std::vector<IceCandidateRecord>& candidates) {
  RtcErrorRecord result;
  result = BlockingCall(
      *network_,
      [&] {
        // The whole list is checked before anything is removed, so one bad component or missing
        // address rejects the call with no candidate taken out.
        for (const IceCandidateRecord& candidate : candidates) {
          if (candidate.component != 1 && candidate.component != 2) {
            return MakeRtcError(RtcErrorType::kBadArgument,
                                "A candidate to remove has component " + std::to_string(candidate.component));
          }
          if (candidate.address.IsNil()) {
            return MakeRtcError(RtcErrorType::kBadArgument, "A candidate to remove has no address");
          }
        }
        std::map<std::string, std::vector<IceCandidateRecord>> by_name;
        for (const IceCandidateRecord& candidate : candidates) {
          if (candidate.transport_name.empty()) {
            LOG(ERROR) << "Not removing a candidate without a transport name: " << IceCandidateLogText(candidate);
            continue;
          }
          by_name[candidate.transport_name].push_back(candidate);
        }
        // From here on, problems are skipped and not reported to the caller: a candidate without a
        // name or with an unknown section is logged and passed over, and the result is still Ok.
        for (const auto& [name, list] : by_name) {
          SectionTransportSet* set = registry_.FindSectionTransport(name);
          if (!set) {
            LOG(WARNING) << "No transport for the candidates to remove";
            continue;
          }
          for (const IceCandidateRecord& candidate : list) {
            const std::shared_ptr<DtlsTransportHandle>& handle =
                candidate.component == 1 ? set->rtp_dtls() : set->rtcp_dtls();
            // A component 2 candidate for a section without an RTCP transport ends here silently.
            if (!handle || !handle->dtls()) continue;
            if (IceTransport* ice = handle->ice()) ice->RemoveRemoteCandidate(candidate);
          }
        }
        return RtcErrorRecord::Ok();
      },
      base::SourceLocation::Current());
  return result;
}

void SectionTransportController::OnLocalCandidateGathered(IceTransport* transport, const IceCandidateRecord& candidate) {
  // Peer-reflexive candidates are discovered by connectivity checks and not by gathering, so they
  // are neither announced nor counted as gathering progress.
  if (candidate.type == kPrflxPortType) return;
  gathered_.insert(transport);
  candidates_gathered_.Notify(transport->transport_name(), std::vector<IceCandidateRecord>{candidate});
  UpdateAggregateStates();
}

std::vector<DtlsTransport*> SectionTransportController::ListDtlsTransports() const {
  std::vector<DtlsTransport*> list;
  for (SectionTransportSet* set : registry_.ListSectionTransports()) {
    for (const std::shared_ptr<DtlsTransportHandle>& handle : {set->rtp_dtls(), set->rtcp_dtls()}) {
      if (handle && handle->dtls()) list.push_back(handle->dtls());
    }
  }
  return list;
}

// Walks the registry's active sets, where ListDtlsTransports walks its complete list. Within a set
// the RTP transport comes before the RTCP one.
std::vector<DtlsTransport*> SectionTransportController::ListBoundDtlsTransports() const {
  std::vector<DtlsTransport*> list;
  for (SectionTransportSet* set : registry_.ListActiveSectionTransports()) {
    for (const std::shared_ptr<DtlsTransportHandle>& handle : {set->rtp_dtls(), set->rtcp_dtls()}) {
      if (handle && handle->dtls()) list.push_back(handle->dtls());
    }
  }
  return list;
}

RtpMediaTransport* SectionTransportController::GetRtpTransport(std::string_view name) const {
  SectionTransportSet* set = registry_.FindSectionTransport(name);
  return set ? set->rtp_transport() : nullptr;
}

// The name is that of a section, not of a set: a bundled section yields the set it shares with its
// group's tag. An unbound name yields null.
SectionTransportSet* SectionTransportController::GetTransportSet(std::string_view name) const {
  return registry_.FindSectionTransport(name);
}

// A set's own name is tried before the section bindings. In a group "0 1" where only 0 has a set,
// asking for 1 finds it through the binding, and the stats carry the transport name 0.
std::optional<TransportStats> SectionTransportController::GetTransportStats(std::string_view name) const {
  SectionTransportSet* set = nullptr;
  for (SectionTransportSet* candidate : registry_.ListSectionTransports()) {
    if (candidate->transport_name() == name) set = candidate;
  }
  if (!set) set = registry_.FindSectionTransport(name);
  if (!set) return std::nullopt;
  TransportStats stats;
  stats.transport_name = set->transport_name();
  const std::shared_ptr<DtlsTransportHandle>* dtls_handles[] = {&set->rtp_dtls(), &set->rtcp_dtls()};
  const std::shared_ptr<IceTransport>* ice_transports[] = {&set->ice_transport(), &set->rtcp_ice_transport()};
  for (int i = 0; i < 2; ++i) {
    const std::shared_ptr<IceTransport>& ice = *ice_transports[i];
    // A missing RTCP transport adds no channel, so the list can be shorter than two. Readers
    // should go by the component and not by the position.
    if (!ice) continue;
    ChannelStats channel;
    channel.component = ice->component();
    std::optional<int32_t> srtp;
    if (const std::shared_ptr<DtlsTransportHandle>& handle = *dtls_handles[i]; handle && handle->dtls()) {
      srtp = handle->dtls()->GetSrtpSuite();
      if (std::optional<int32_t> tls = handle->dtls()->GetTlsCipherSuite()) {
        channel.tls_suite = *tls;
        channel.tls_cipher = handle->dtls()->GetTlsCipherName();
      }
    }
    // The SDES suite is a fallback for when DTLS has negotiated none. It is the suite of the send
    // direction; the receive suite is not reported.
    if (!srtp && set->sdes_transport()) srtp = set->sdes_transport()->send_suite_id();
    if (srtp) {
      channel.srtp_suite = *srtp;
      channel.srtp_cipher = std::string(SrtpSuiteName(*srtp));
    }
    if (!ice->host_candidate().address.IsNil()) {
      CandidateStats local;
      local.candidate = ice->host_candidate();
      local.adapter_kind = local.candidate.address.ip.IsLoopback() ? kAdapterKindLoopback : kAdapterKindUnknown;
      channel.candidates.push_back(std::move(local));
    }
    channel.connections = ice->GetConnectionInfos();
    stats.channels.push_back(std::move(channel));
  }
  return stats;
}

// Marks only the sets that exist now; a set created afterwards does not get the flag from this
// call.
void SectionTransportController::SetNeedsIceRestart() {
  ++ice_restart_requests_;
  for (SectionTransportSet* set : registry_.ListSectionTransports()) set->set_needs_ice_restart(true);
}

}  // namespace rtc
