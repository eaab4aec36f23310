#include "rtc/peer_connection/connection_configuration.h"

namespace rtc {

IceSettings DeriveIceSettings(const ConnectionConfiguration& configuration) {
  IceSettings settings;
  settings.receiving_timeout_ms = configuration.ice_connection_receiving_timeout_ms.value_or(-1);
  settings.backup_ping_interval_ms = configuration.ice_backup_candidate_pair_ping_interval_ms;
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

RtcErrorRecord ValidateIceSettings(const IceSettings& settings) {
  auto negative = [](const std::optional<int32_t>& value) { return value && *value < 0; };
  if (negative(settings.strong_ping_interval_ms) || negative(settings.weak_ping_interval_ms) ||
      negative(settings.check_min_interval_ms) || negative(settings.unwritable_timeout_ms) ||
      negative(settings.unwritable_min_checks) || negative(settings.inactive_timeout_ms) ||
      negative(settings.stun_keepalive_interval_ms) || settings.receiving_timeout_ms < -1 ||
      settings.backup_ping_interval_ms < -1) {
    return RtcErrorRecord(RtcErrorType::kValueOutOfRange, "An ICE interval, timeout or count is negative");
  }
  if (settings.weak_ping_interval_ms && settings.strong_ping_interval_ms &&
      *settings.weak_ping_interval_ms > *settings.strong_ping_interval_ms) {
    return RtcErrorRecord(RtcErrorType::kValueOutOfRange,
                          "The weak-connectivity check interval is longer than the strong-connectivity one");
  }
  if (settings.receiving_timeout_ms >= 0 && settings.check_min_interval_ms &&
      settings.receiving_timeout_ms < *settings.check_min_interval_ms) {
    return RtcErrorRecord(RtcErrorType::kValueOutOfRange,
                          "The receiving timeout is shorter than the minimum check interval");
  }
  return RtcErrorRecord::Ok();
}

}  // namespace rtc
