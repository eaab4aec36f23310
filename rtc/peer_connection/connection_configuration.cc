/*
 * Compares connection configurations and turns one into the ICE settings the transports run with.
 * DeriveIceSettings copies the tuning fields without judging them, ValidateIceSettings checks the
 * result for ranges and contradictions, and IceTimingOf reduces it to the transports' timing.
 * Values that are absent or -1 mean "not configured" and pass through these steps as such, so that
 * a default can apply later. The functions keep no state and change none of their inputs.
 */
#include "rtc/peer_connection/connection_configuration.h"

#include <algorithm>

namespace rtc {

// Fields are compared as stored, not by meaning: the same URL held in uri by one entry and in urls
// by the other makes them unequal, and so does a different order of URLs.
bool IceServerEntriesEqual(const IceServerEntry& a, const IceServerEntry& b) {
  return a.uri == b.uri && a.urls == b.urls && a.username == b.username && a.password == b.password &&
         a.tls_cert_policy == b.tls_cert_policy && a.hostname == b.hostname &&
         a.tls_alpn_protocols == b.tls_alpn_protocols && a.tls_elliptic_curves == b.tls_elliptic_curves;
}

bool ConfigurationEquals(const ConnectionConfiguration& a, const ConnectionConfiguration& b) {
  // The sizes must match before the loop, which indexes both lists by the first one's length.
  if (a.ice_servers.size() != b.ice_servers.size()) return false;
  for (size_t i = 0; i < a.ice_servers.size(); ++i) {
    if (!IceServerEntriesEqual(a.ice_servers[i], b.ice_servers[i])) return false;
  }
  // An absent optional differs from one that is present, even if the present value is 0.
  // Reordering host addresses or certificates also counts as a change.
  return a.ice_transport_policy == b.ice_transport_policy && a.bundle_policy == b.bundle_policy &&
         a.rtcp_mux_policy == b.rtcp_mux_policy && a.certificates == b.certificates &&
         a.ice_candidate_pool_size == b.ice_candidate_pool_size && a.prune_turn_ports == b.prune_turn_ports &&
         a.turn_port_prune_policy == b.turn_port_prune_policy &&
         a.surface_ice_candidates_on_ice_transport_type_changed ==
             b.surface_ice_candidates_on_ice_transport_type_changed &&
         a.crypto_options == b.crypto_options && a.turn_logging_id == b.turn_logging_id &&
         a.report_usage_pattern_delay_ms == b.report_usage_pattern_delay_ms && a.sdp_semantics == b.sdp_semantics &&
         a.continual_gathering_policy == b.continual_gathering_policy &&
         a.ice_check_interval_strong_connectivity_ms == b.ice_check_interval_strong_connectivity_ms &&
         a.ice_check_interval_weak_connectivity_ms == b.ice_check_interval_weak_connectivity_ms &&
         a.ice_check_min_interval_ms == b.ice_check_min_interval_ms &&
         a.ice_unwritable_timeout_ms == b.ice_unwritable_timeout_ms &&
         a.ice_unwritable_min_checks == b.ice_unwritable_min_checks &&
         a.ice_inactive_timeout_ms == b.ice_inactive_timeout_ms &&
         a.ice_connection_receiving_timeout_ms == b.ice_connection_receiving_timeout_ms &&
         a.stun_candidate_keepalive_interval_ms == b.stun_candidate_keepalive_interval_ms &&
         a.ice_backup_candidate_pair_ping_interval_ms == b.ice_backup_candidate_pair_ping_interval_ms &&
         a.presume_writable_when_fully_relayed == b.presume_writable_when_fully_relayed &&
         a.enable_implicit_rollback == b.enable_implicit_rollback &&
         a.offer_extmap_allow_mixed == b.offer_extmap_allow_mixed &&
         a.disable_link_local_networks == b.disable_link_local_networks &&
         a.screencast_min_bitrate_bps == b.screencast_min_bitrate_bps && a.host_addresses == b.host_addresses;
}

IceSettings DeriveIceSettings(const ConnectionConfiguration& configuration) {
  IceSettings settings;
  // The optional becomes a plain number here, with -1 standing for absent; ValidateIceSettings and
  // IceTimingOf both rely on that marker.
  settings.receiving_timeout_ms = configuration.ice_connection_receiving_timeout_ms.value_or(-1);
  settings.backup_ping_interval_ms = configuration.ice_backup_candidate_pair_ping_interval_ms;
  // Only the value 1 turns continual gathering on; any other number counts as gathering once.
  settings.gather_continually = configuration.continual_gathering_policy == 1;
  settings.presume_writable_when_fully_relayed = configuration.presume_writable_when_fully_relayed;
  settings.surface_ice_candidates_on_ice_transport_type_changed =
      configuration.surface_ice_candidates_on_ice_transport_type_changed;
  settings.strong_ping_interval_ms = configuration.ice_check_interval_strong_connectivity_ms;
  settings.weak_ping_interval_ms = configuration.ice_check_interval_weak_connectivity_ms;
  settings.check_min_interval_ms = configuration.ice_check_min_interval_ms;
  settings.unwritable_timeout_ms = configuration.ice_unwritable_timeout_ms;
  settings.unwritable_min_checks = configuration.ice_unwritable_min_checks;
  settings.inactive_timeout_ms = configuration.ice_inactive_timeout_ms;
  settings.stun_keepalive_interval_ms = configuration.stun_candidate_keepalive_interval_ms;
  return settings;
}

IceTransport::Timing IceTimingOf(const IceSettings& settings) {
  IceTransport::Timing timing;
  // An absent value keeps Timing's own default. A configured 0 passes validation but is raised to
  // 1 here, so the interval is never zero; 50 stays 50.
  if (settings.check_min_interval_ms) timing.check_interval_ms = std::max(1, *settings.check_min_interval_ms);
  if (settings.stun_keepalive_interval_ms) timing.consent_interval_ms = std::max(1, *settings.stun_keepalive_interval_ms);
  // Both -1 (not configured) and 0 keep the default consent timeout.
  if (settings.receiving_timeout_ms > 0) timing.consent_timeout_ms = settings.receiving_timeout_ms;
  return timing;
}

// Reports the first problem found. Single values are checked before pairs, so the comparisons
// further down work on numbers already known to be in range.
RtcErrorRecord ValidateIceSettings(const IceSettings& settings) {
  // An absent value is not negative, so unset options pass.
  auto negative = [](const std::optional<int32_t>& value) { return value && *value < 0; };
  if (negative(settings.strong_ping_interval_ms) || negative(settings.weak_ping_interval_ms) ||
      negative(settings.check_min_interval_ms) || negative(settings.unwritable_timeout_ms) ||
      negative(settings.unwritable_min_checks) || negative(settings.inactive_timeout_ms) ||
      negative(settings.stun_keepalive_interval_ms) || settings.receiving_timeout_ms < -1 ||
      settings.backup_ping_interval_ms < -1) {
    return RtcErrorRecord(RtcErrorType::kValueOutOfRange, "An ICE interval, timeout or count is negative");
  }
  // Compared only when both are set; equal intervals pass. A weak interval of 500 ms with a strong
  // one of 400 ms is refused, the reverse is accepted.
  if (settings.weak_ping_interval_ms && settings.strong_ping_interval_ms &&
      *settings.weak_ping_interval_ms > *settings.strong_ping_interval_ms) {
    return RtcErrorRecord(RtcErrorType::kValueOutOfRange,
                          "The weak-connectivity check interval is longer than the strong-connectivity one");
  }
  // A timeout of -1 is skipped, since the transports then use their own. With a minimum check
  // interval of 200 ms, a timeout of 100 ms is refused, because it would run out before the next
  // check was due; 200 ms passes.
  if (settings.receiving_timeout_ms >= 0 && settings.check_min_interval_ms &&
      settings.receiving_timeout_ms < *settings.check_min_interval_ms) {
    return RtcErrorRecord(RtcErrorType::kValueOutOfRange,
                          "The receiving timeout is shorter than the minimum check interval");
  }
  return RtcErrorRecord::Ok();
}

}  // namespace rtc
