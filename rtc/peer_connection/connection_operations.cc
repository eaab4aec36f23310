// The connection's configuration update, close, data channels, candidate and TLS-role queries,
// transport statistics and the ICE state that follows the transports' connectivity.
#include <utility>

#include "base/logging.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/peer_connection/port_allocator.h"
#include "rtc/peer_connection/usage_metrics.h"
#include "rtc/stats/legacy_report_collector.h"
#include "rtc/stats/stats_collector.h"
#include "rtc/transport/media_section_channel.h"
#include "rtc/transport/sctp_transport.h"
#include "tracing/client/trace_event.h"

namespace rtc {
namespace {

constexpr char kConfigurationOnClosed[] = "The connection is closed: nothing to update";
constexpr char kPoolSizeFixed[] = "The candidate pool size is fixed once a local description was given";
constexpr char kCryptoOptionsFixed[] = "Crypto options are fixed once a local description has been set";
constexpr char kUnchangeableMember[] = "A member that cannot change after creation changed";
constexpr char kNetworkApplyFailed[] = "The network side refused the new configuration.";
constexpr char kDataChannelOnClosed[] = "No data channel can be made, as the link is closed.";
constexpr char kNoTlsRoleYet[] = "No TLS role: the section has no local or remote description to take one from yet.";
constexpr char kNoTransportStats[] = "Statistics could not be read for the transport of";
constexpr char kNoLegacyObserver[] = "GetLegacyStats got a null observer.";
constexpr char kUnknownLegacyTrack[] = "Legacy statistics are asked for an unknown track:";
constexpr char kConnectivityReached[] = "The transports report ICE connectivity; the ICE state follows it now";
// A field trial whose value starts with this is read as switched off.
constexpr std::string_view kTrialMarker = "Disabled";

constexpr uint32_t kPoolSizeLimit = 65535;

// Logged before the error returns: "message (TYPE)".
RtcErrorRecord Refuse(RtcErrorType type, const char* message) { return MakeRtcError(type, message); }

}  // namespace

// Compares a prefix, not the whole value: "Disabled" and "Disabled-x" both match, while "Dis"
// fails the length test and an empty value does not count as switched off.
bool FieldTrialStartsWithMarker(const RtcSettingsSource& trials, std::string_view name) {
  const std::string value = trials.Lookup(name);
  return value.size() >= kTrialMarker.size() && std::string_view(value).substr(0, kTrialMarker.size()) == kTrialMarker;
}

// Works in three stages: refuse what may not change, check and parse the new values into locals,
// then apply them on the network thread. configuration_ is assigned last, so after an error it
// still holds the old values and the next call compares against those.
RtcErrorRecord RtcPeerConnection::SetConfiguration(const ConnectionConfiguration& configuration) {
  TRACE_EVENT0("rtc", "RtcPeerConnection::SetConfiguration");
  if (IsClosed()) return Refuse(RtcErrorType::kWrongState, kConfigurationOnClosed);
  const bool has_local_description = handler_ && handler_->current_local_description() != nullptr;
  // The cast lets one comparison cover both ends of the range: -1 becomes 4294967295 and is
  // refused just like 65536, while 0 and 65535 pass.
  if (static_cast<uint32_t>(configuration.ice_candidate_pool_size) > kPoolSizeLimit) {
    return RtcErrorRecord(RtcErrorType::kValueOutOfRange, "");
  }
  // Only a different size is refused, so a caller can pass the stored configuration back with
  // other members edited.
  if (has_local_description && configuration.ice_candidate_pool_size != configuration_.ice_candidate_pool_size) {
    return Refuse(RtcErrorType::kForbiddenChange, kPoolSizeFixed);
  }
  if (has_local_description && configuration.crypto_options != configuration_.crypto_options) {
    return Refuse(RtcErrorType::kForbiddenChange, kCryptoOptionsFixed);
  }
  // Starts from the stored configuration and takes over just the members that may change. Whatever
  // still differs from the request in the comparison below is therefore a member fixed at
  // creation. A member that is to become changeable has to be copied here as well, or the
  // comparison will refuse it.
  ConnectionConfiguration candidate = configuration_;
  candidate.ice_servers = configuration.ice_servers;
  candidate.ice_transport_policy = configuration.ice_transport_policy;
  candidate.ice_candidate_pool_size = configuration.ice_candidate_pool_size;
  candidate.prune_turn_ports = configuration.prune_turn_ports;
  candidate.turn_port_prune_policy = configuration.turn_port_prune_policy;
  candidate.surface_ice_candidates_on_ice_transport_type_changed =
      configuration.surface_ice_candidates_on_ice_transport_type_changed;
  candidate.turn_logging_id = configuration.turn_logging_id;
  candidate.continual_gathering_policy = configuration.continual_gathering_policy;
  candidate.ice_check_interval_strong_connectivity_ms = configuration.ice_check_interval_strong_connectivity_ms;
  candidate.ice_check_interval_weak_connectivity_ms = configuration.ice_check_interval_weak_connectivity_ms;
  candidate.ice_check_min_interval_ms = configuration.ice_check_min_interval_ms;
  candidate.ice_unwritable_timeout_ms = configuration.ice_unwritable_timeout_ms;
  candidate.ice_unwritable_min_checks = configuration.ice_unwritable_min_checks;
  candidate.ice_inactive_timeout_ms = configuration.ice_inactive_timeout_ms;
  candidate.ice_connection_receiving_timeout_ms = configuration.ice_connection_receiving_timeout_ms;
  candidate.stun_candidate_keepalive_interval_ms = configuration.stun_candidate_keepalive_interval_ms;
  candidate.ice_backup_candidate_pair_ping_interval_ms = configuration.ice_backup_candidate_pair_ping_interval_ms;
  candidate.presume_writable_when_fully_relayed = configuration.presume_writable_when_fully_relayed;
  if (!ConfigurationEquals(configuration, candidate)) {
    return Refuse(RtcErrorType::kForbiddenChange, kUnchangeableMember);
  }

  // Settings are validated before the network thread is involved, so a bad interval needs no
  // rollback there.
  const RtcErrorRecord invalid = ValidateIceSettings(DeriveIceSettings(candidate));
  if (!invalid.ok()) return invalid;
  // The parser fills locals, so a URL that fails halfway through the list leaves the servers in
  // use untouched.
  StunServerSet stun;
  std::vector<RelayServerConfig> relays;
  const RtcErrorRecord parsed = ParseIceServersAndCapRelays(configuration, &stun, &relays, &usage_);
  if (!parsed.ok()) return parsed;

  // Entries are compared by position, so the same servers in another order count as a change: {A,
  // B} against {B, A} already differs at index 0. The size test comes first and keeps the index
  // inside both lists.
  bool servers_changed = configuration.ice_servers.size() != configuration_.ice_servers.size();
  for (size_t i = 0; !servers_changed && i < configuration.ice_servers.size(); ++i) {
    servers_changed = !IceServerEntriesEqual(configuration.ice_servers[i], configuration_.ice_servers[i]);
  }
  bool policy_needs_restart = false;
  if (configuration.ice_transport_policy != configuration_.ice_transport_policy) {
    // With candidate surfacing, a policy that only widens the filter surfaces the new kinds of
    // candidates without a restart.
    const uint32_t before = CandidateFilterOfPolicy(configuration_.ice_transport_policy);
    const uint32_t after = CandidateFilterOfPolicy(configuration.ice_transport_policy);
    // `before & ~after` leaves the candidate kinds that were allowed and no longer are. Filter
    // bits 7 narrowed to 4 leave 3, so a restart is needed; 4 widened to 7 leaves 0. The surfacing
    // flag is the stored one, so a flag that arrives in this same call counts only from the next
    // policy change.
    policy_needs_restart =
        !configuration_.surface_ice_candidates_on_ice_transport_type_changed || (before & ~after) != 0;
  }
  // The flag overrides the policy number and counts as 1, so moving from the flag to policy 1 is
  // no change and causes no restart. ApplyConfigurationOnNetwork folds the two in the same way for
  // the allocator; the two places must stay in step.
  auto effective_prune = [](const ConnectionConfiguration& c) {
    return c.prune_turn_ports ? 1 : c.turn_port_prune_policy;
  };
  const bool ice_restart =
      servers_changed || policy_needs_restart || effective_prune(configuration) != effective_prune(configuration_);

  const IceSettings settings = DeriveIceSettings(candidate);
  // This thread waits for the result, which is why the lambda may capture locals by reference and
  // why the network side may read configuration_ during the call.
  const bool applied = BlockingCall(*network_thread(), [&] {
    return ApplyConfigurationOnNetwork(ice_restart, settings, stun, relays, candidate, has_local_description);
  });
  if (!applied) return Refuse(RtcErrorType::kInternalFailure, kNetworkApplyFailed);
  configuration_ = std::move(candidate);
  return RtcErrorRecord::Ok();
}

// Runs on the network thread. The filter and the timing go in first; the allocator's call after
// them is the one step whose failure is reported, as false. The caller stores `candidate` only
// when this returns true.
bool RtcPeerConnection::ApplyConfigurationOnNetwork(bool ice_restart, const IceSettings& settings,
                                                    const StunServerSet& stun,
                                                    const std::vector<RelayServerConfig>& relays,
                                                    const ConnectionConfiguration& candidate,
                                                    bool has_local_description) {
  (void)has_local_description;  // the pool size was checked against it already
  auto apply_filter_and_timing = [&](const ConnectionConfiguration& from, const IceSettings& timing) {
    allocator_->set_candidate_filter(CandidateFilterOfPolicy(from.ice_transport_policy));
    if (transport_controller_) transport_controller_->SetIceTiming(IceTimingOf(timing));
  };
  apply_filter_and_timing(candidate, settings);
  if (!allocator_->SetConfiguration(stun, relays, candidate.ice_candidate_pool_size,
                                    candidate.prune_turn_ports ? 1 : candidate.turn_port_prune_policy,
                                    candidate.turn_logging_id)) {
    // The allocator kept its servers; the filter and the timing go back to what is stored, so the
    // network side matches the configuration the connection keeps.
    apply_filter_and_timing(configuration_, DeriveIceSettings(configuration_));
    return false;
  }
  // Marked only after the allocator took the new servers, so a refused configuration never asks
  // for a restart.
  if (ice_restart && transport_controller_) transport_controller_->SetNeedsIceRestart();
  return true;
}

// Takes the connection apart from the top down: final statistics and state changes, then
// transceivers, channels and transports, and the observer at the end. The steps on the network and
// worker threads are blocking calls, so they have finished when this returns.
void RtcPeerConnection::Close() {
  TRACE_EVENT0("rtc", "RtcPeerConnection::Close");
  if (IsClosed()) return;
  // Taken first, while the channels and transports are still there to be read.
  legacy_collector_->UpdateStats(0);
  SetIceConnectionState(IceConnectionState::kClosed);
  // These two states are assigned directly, and of the two only the connection state is reported
  // to the observer from here.
  standard_ice_connection_state_ = IceConnectionState::kClosed;
  connection_state_ = PeerConnectionState::kClosed;
  if (observer_) observer_->OnConnectionChange(PeerConnectionState::kClosed);
  closed_ = true;
  handler_->Close();
  NoteUsageEvent(kUsageCloseCalled);
  if (IsConfiguredForMedia()) {
    // Iterates over a copy of the list, whose shared pointers keep each transceiver alive even if
    // stopping one alters the registry.
    const std::vector<std::shared_ptr<TransceiverProxy>> transceivers = registry_->transceivers();
    for (const std::shared_ptr<TransceiverProxy>& transceiver : transceivers) {
      transceiver->internal()->SetConnectionClosed();
      if (!transceiver->internal()->stopped()) transceiver->internal()->StopInternal();
    }
  }
  // A statistics request still under way may depend on the channels, so it is waited for before
  // they are destroyed.
  if (stats_collector_) stats_collector_->WaitForPendingRequest();
  handler_->DestroyMediaChannels();
  handler_->DestroyDescriptionFactoryState();
  if (IsConfiguredForMedia()) registry_->Close();
  // Comes after the channels are destroyed, because this call destroys the transports they run
  // over.
  BlockingCall(*network_thread(), [&] { TearDownOnNetwork(); });
  signaling_data_section_id_.reset();
  data_channel_transport_name_.clear();
  ClearStatsCache();
  // The flag is cleared on the worker thread itself, so it cannot change in the middle of a task
  // running there.
  BlockingCall(*worker_thread(), [&] { worker_safety_->SetNotAlive(); });
  ReportUsagePattern();
  handler_->PrepareForShutdown();
  // Cleared last, so the steps above still find the observer.
  observer_ = nullptr;
}

void RtcPeerConnection::TearDownOnNetwork() {
  // Tasks posted to the network thread on the connection's behalf stop here; the data-channel
  // transport and the transports go while this thread can still run what they posted.
  network_safety_->SetNotAlive();
  network_data_section_id_.reset();
  // The hub gives up its data transport before the pointer is cleared and the controller
  // destroyed, so it is not left holding one that is gone. The error passed along is the reason
  // for the detachment.
  data_channel_hub_->DetachDataTransport(RtcErrorRecord(RtcErrorType::kWrongState, "The connection closed"));
  sctp_transport_ = nullptr;
  transport_controller_.reset();
}

// A null `init` means default settings. The fallback TLS role is overwritten with the handler's
// guess, whatever `init` holds. If the hub refuses the channel, its error is passed on, and
// neither the negotiation check nor the usage event takes place.
RtcValueOrError<DataChannelHandle> RtcPeerConnection::CreateDataChannel(const std::string& label,
                                                                        const DataChannelSettings* init) {
  TRACE_EVENT0("rtc", "RtcPeerConnection::CreateDataChannel");
  if (IsClosed()) return Refuse(RtcErrorType::kWrongState, kDataChannelOnClosed);
  // Read before the channel is opened, so the new channel cannot affect the answer.
  const bool first_channel = data_channel_hub_->channel_usage() == 0;
  DataChannelSettings settings;
  if (init) settings = *init;
  settings.fallback_tls_role = handler_->GuessDataChannelTlsRole();
  RtcValueOrError<DataChannelHandle> channel = data_channel_hub_->OpenDataChannel(label, settings);
  if (!channel.ok()) return channel;
  // SCTP data channels share one media section, so without per_transceiver_ only the first channel
  // calls for negotiation. With it the handler is told after each channel opened.
  if (per_transceiver_ || first_channel) handler_->UpdateNegotiationNeeded();
  NoteUsageEvent(kUsageDataChannelAdded);
  return channel;
}

// Gives the zero-based position of the first section with this name: with sections "a" and "b",
// asking for "b" gives 1. `*index` is written only on success; a missing local description, a null
// `index` or an unknown name returns false.
bool RtcPeerConnection::GetLocalCandidateSectionIndex(const std::string& name, int32_t* index) const {
  const TypedSessionDescription* local = handler_ ? handler_->local_description() : nullptr;
  if (!local || !index) return false;
  const std::vector<MediaSectionEntry>& sections = local->description()->contents();
  for (size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].name == name) {
      *index = static_cast<int32_t>(i);
      return true;
    }
  }
  return false;
}

// Needs both a local and a remote description; with only one of them it returns false. `*role` is
// written only on success, and `role` itself must not be null.
bool RtcPeerConnection::GetTlsRole(const std::string& name, DtlsRole* role) {
  if (!handler_ || !handler_->local_description() || !handler_->remote_description()) {
    LOG(INFO) << kNoTlsRoleYet;
    return false;
  }
  // The transports are looked up on the network thread, where Close also destroys them, so the
  // lookup cannot overlap the teardown. Only the role value is carried back, not a pointer into
  // the transport.
  const std::optional<DtlsRole> found = BlockingCall(*network_thread(), [&]() -> std::optional<DtlsRole> {
    SectionTransportSet* set = transport_controller_ ? transport_controller_->GetTransportSet(name) : nullptr;
    if (!set || !set->rtp_dtls() || !set->rtp_dtls()->dtls()) return std::nullopt;
    return set->rtp_dtls()->dtls()->role();
  });
  if (!found) return false;
  *role = *found;
  return true;
}

// Must be called on the network thread, since it reads network_safety_ and the controller without
// switching threads. After TearDownOnNetwork the map is empty. A name without statistics is logged
// and left out, so the result can hold fewer entries than `names`.
std::map<std::string, TransportStats> RtcPeerConnection::GetTransportStatsByNames(const std::set<std::string>& names) {
  TRACE_EVENT0("rtc", "RtcPeerConnection::GetTransportStatsByNames");
  std::map<std::string, TransportStats> stats;
  if (!network_safety_->alive() || !transport_controller_) return stats;
  for (const std::string& name : names) {
    std::optional<TransportStats> found = transport_controller_->GetTransportStats(name);
    if (!found) {
      LOG(ERROR) << kNoTransportStats << " " << name;
      continue;
    }
    stats.emplace(name, std::move(*found));
  }
  return stats;
}

// Refreshes the statistics now but delivers them later, through a posted task. A false return
// means no task was posted and the observer will not be called; after true, the observer must stay
// alive until OnComplete has run.
bool RtcPeerConnection::GetLegacyStats(LegacyStatsObserver* observer, const MediaTrack* track, int32_t level) {
  TRACE_EVENT0("rtc", "RtcPeerConnection::GetLegacyStats");
  if (!observer) {
    LOG(ERROR) << kNoLegacyObserver;
    return false;
  }
  // The update comes before the track check, so the track is looked up in the refreshed data.
  legacy_collector_->UpdateStats(level);
  if (track && !legacy_collector_->KnowsTrack(track->id())) {
    LOG(WARNING) << kUnknownLegacyTrack << " " << track->id();
    return false;
  }
  // The task carries the track's id instead of its pointer, so the track may be destroyed before
  // the task runs.
  std::optional<std::string> track_id;
  if (track) track_id = track->id();
  dispatcher_.Post(base::BindOnce(
      [](RtcPeerConnection* self, LegacyStatsObserver* to, std::optional<std::string> id) {
        std::vector<const LegacyReport*> reports;
        if (id) {
          // A temporary track holding just the id serves as the lookup key. The null passed in the
          // other branch asks without naming a track.
          const MediaTrack named("", *id);
          self->legacy_collector_->CollectLegacyReportsForTrack(&named, &reports);
        } else {
          self->legacy_collector_->CollectLegacyReportsForTrack(nullptr, &reports);
        }
        to->OnComplete(reports);
      },
      this, observer, std::move(track_id)));
  return true;
}

// Translates the transports' combined connectivity into the connection's ICE state.
void RtcPeerConnection::OnTransportConnectivityState(TransportConnectivity state) {
  switch (state) {
    case TransportConnectivity::kConnecting:
      // Falling back to connecting is a loss only if there was a connection: kConnected and
      // kCompleted become kDisconnected, while an earlier state such as kNew stays as it is.
      if (ice_connection_state_ == IceConnectionState::kConnected ||
          ice_connection_state_ == IceConnectionState::kCompleted) {
        SetIceConnectionState(IceConnectionState::kDisconnected);
      }
      break;
    case TransportConnectivity::kFailed:
      SetIceConnectionState(IceConnectionState::kFailed);
      break;
    case TransportConnectivity::kConnected: {
      LOG(INFO) << kConnectivityReached;
      // The registry is read here and the list moved into the task, so the network thread never
      // touches the registry. SafeTask drops the task once TearDownOnNetwork has cleared the flag,
      // which protects the raw `this`.
      std::vector<std::shared_ptr<TransceiverProxy>> transceivers;
      if (IsConfiguredForMedia()) transceivers = registry_->transceivers();
      network_thread()->PostTask(base::SourceLocation::Current(),
                                 SafeTask(network_safety_, base::BindOnce(
                                                               [](RtcPeerConnection* self,
                                                                  std::vector<std::shared_ptr<TransceiverProxy>> list) {
                                                                 self->RecordTransportMetrics(list);
                                                               },
                                                               this, std::move(transceivers))));
      SetIceConnectionState(IceConnectionState::kConnected);
      NoteUsageEvent(kUsageIceConnected);
      break;
    }
    case TransportConnectivity::kCompleted:
      LOG(INFO) << kConnectivityReached;
      // Completion can be reported without a preceding kConnected. The missing state is then put
      // in first, so that a connection still checking goes to kConnected and then to kCompleted
      // instead of skipping a step.
      if (ice_connection_state_ != IceConnectionState::kConnected) {
        SetIceConnectionState(IceConnectionState::kConnected);
      }
      SetIceConnectionState(IceConnectionState::kCompleted);
      NoteUsageEvent(kUsageIceConnected);
      break;
  }
}

// Runs on the network thread. Sections are first grouped by transport name, so a transport shared
// by several sections is recorded once: audio and video bundled on transport "0" make a single
// entry.
void RtcPeerConnection::RecordTransportMetrics(const std::vector<std::shared_ptr<TransceiverProxy>>& transceivers) {
  TRACE_EVENT0("rtc", "RtcPeerConnection::RecordTransportMetrics");
  if (!transport_controller_) return;
  std::map<std::string, std::set<MediaType>> kinds_by_transport;
  for (const std::shared_ptr<TransceiverProxy>& transceiver : transceivers) {
    MediaSectionChannel* channel = transceiver->internal()->channel();
    // A transceiver without a channel has no transport to attribute, so it is passed over.
    if (!channel) continue;
    SectionTransportSet* set = transport_controller_->GetTransportSet(channel->mid());
    // When the controller has no transport set for the section, the section's own mid serves as
    // the name.
    kinds_by_transport[set ? set->transport_name() : channel->mid()].insert(transceiver->internal()->media_type());
  }
  // The data section has no transceiver, so it is added separately, using the section id kept for
  // the network thread.
  if (network_data_section_id_) {
    SectionTransportSet* set = transport_controller_->GetTransportSet(*network_data_section_id_);
    if (set && set->rtp_dtls()) kinds_by_transport[set->transport_name()].insert(MediaType::kData);
  }
  for (const auto& [name, kinds] : kinds_by_transport) {
    std::optional<TransportStats> stats = transport_controller_->GetTransportStats(name);
    // A name for which the controller has no statistics is skipped without affecting the others.
    if (!stats) continue;
    RecordBestConnection(*stats);
  }
}

}  // namespace rtc
