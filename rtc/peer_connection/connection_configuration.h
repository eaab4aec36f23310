// What an application configures a connection with, the options of the factory that made it,
// and the ICE settings derived from the configuration.
#ifndef BRONTILE_RTC_PEER_CONNECTION_CONNECTION_CONFIGURATION_H_
#define BRONTILE_RTC_PEER_CONNECTION_CONNECTION_CONFIGURATION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/peer_connection/rtc_error.h"
#include "rtc/transport/section_transport_controller.h"

namespace rtc {

class RtcCertificate;

// One configured ICE server: its URLs (stun:, stuns:, turn:, turns:) and, for relays, the
// credentials.
struct IceServerEntry {
  std::string uri;  // the older single-URL form, read when `urls` is empty
  std::vector<std::string> urls;
  std::string username;
  std::string password;
  int32_t tls_cert_policy = 0;  // 0 secure, 1 insecure: no certificate check
  std::string hostname;         // the relay's name when a URL carries its address
  std::vector<std::string> tls_alpn_protocols;
  std::vector<std::string> tls_elliptic_curves;
};

// The semantics selector: legacy (one audio and one video transceiver) or one per section.
enum class SdpSemantics : int32_t { kLegacy = 0, kPerTransceiver = 1 };

struct ConnectionConfiguration {
  std::vector<IceServerEntry> ice_servers;
  int32_t ice_transport_policy = 3;  // 0 none, 1 relay, 2 no host, 3 all
  int32_t bundle_policy = 0;         // 0 balanced, 1 max-bundle, 2 max-compat
  int32_t rtcp_mux_policy = kRtcpMuxPolicyRequire;  // 0 negotiate, 1 require
  std::vector<std::shared_ptr<RtcCertificate>> certificates;
  int32_t ice_candidate_pool_size = 0;
  bool prune_turn_ports = false;
  int32_t turn_port_prune_policy = 0;  // 0 none, 1 prune based on priority, 2 keep first ready
  bool surface_ice_candidates_on_ice_transport_type_changed = false;
  std::optional<TransportCryptoOptions> crypto_options;
  std::string turn_logging_id;
  std::optional<int32_t> report_usage_pattern_delay_ms;
  SdpSemantics sdp_semantics = SdpSemantics::kPerTransceiver;
  // Connectivity tuning; each may change on a running connection.
  int32_t continual_gathering_policy = 0;  // 0 gather once, 1 gather continually
  std::optional<int32_t> ice_check_interval_strong_connectivity_ms;
  std::optional<int32_t> ice_check_interval_weak_connectivity_ms;
  std::optional<int32_t> ice_check_min_interval_ms;
  std::optional<int32_t> ice_unwritable_timeout_ms;
  std::optional<int32_t> ice_unwritable_min_checks;
  std::optional<int32_t> ice_inactive_timeout_ms;
  std::optional<int32_t> ice_connection_receiving_timeout_ms;
  std::optional<int32_t> stun_candidate_keepalive_interval_ms;
  int32_t ice_backup_candidate_pair_ping_interval_ms = -1;
  bool presume_writable_when_fully_relayed = false;
  // Fixed once the connection exists.
  bool enable_implicit_rollback = false;
  bool offer_extmap_allow_mixed = true;
  bool disable_link_local_networks = false;
  // Handed unchanged to the channels the offer/answer code makes: the video part (absent: its
  // default) and the audio jitter buffer's packets, fast-accelerate flag and minimum delay.
  std::optional<int32_t> screencast_min_bitrate_bps;
  int32_t audio_jitter_buffer_max_packets = 200;
  bool audio_jitter_buffer_fast_accelerate = false;
  int32_t audio_jitter_buffer_min_delay_ms = 0;
  std::vector<std::string> host_addresses;  // empty: the allocator's own
  // What the connection factory gives the port allocator it makes: the port range (used only when
  // the minimum is not above the maximum) and the flags. The excluded networks go to every
  // allocator, a caller's own too.
  int32_t min_port = 0;
  int32_t max_port = 0;
  uint32_t port_allocator_flags = 0;
  std::vector<std::string> excluded_networks;
  // How often the media call reports its state, when set (handed to the call unchanged).
  std::optional<int64_t> media_report_interval_ms;
};

// What the factory that made the connection decided for all its connections.
struct FactoryOptions {
  bool disable_encryption = false;
  int32_t ssl_max_version = 1;  // 0 DTLS 1.0, 1 DTLS 1.2
  TransportCryptoOptions crypto_options;
  // Kinds of network every port allocator of the factory leaves out (a bit set).
  int32_t network_ignore_mask = 0;
};

// The ICE settings of a configuration: what the transport controller and its ICE transports use.
struct IceSettings {
  int32_t receiving_timeout_ms = -1;  // -1: the transports' own
  int32_t backup_ping_interval_ms = -1;
  bool gather_continually = false;
  bool presume_writable_when_fully_relayed = false;
  bool surface_ice_candidates_on_ice_transport_type_changed = false;
  std::optional<int32_t> strong_ping_interval_ms;
  std::optional<int32_t> weak_ping_interval_ms;
  std::optional<int32_t> check_min_interval_ms;
  std::optional<int32_t> unwritable_timeout_ms;
  std::optional<int32_t> unwritable_min_checks;
  std::optional<int32_t> inactive_timeout_ms;
  std::optional<int32_t> stun_keepalive_interval_ms;
  bool operator==(const IceSettings&) const = default;
};

// Every field equal, texts as exact bytes and lists element by element in order.
bool IceServerEntriesEqual(const IceServerEntry& a, const IceServerEntry& b);
// Member by member: lists element-wise in order, optional members both absent or both equal,
// certificates as the same objects.
bool ConfigurationEquals(const ConnectionConfiguration& a, const ConnectionConfiguration& b);

IceSettings DeriveIceSettings(const ConnectionConfiguration& configuration);
// The check and consent timing of the ICE transports made under `settings`.
IceTransport::Timing IceTimingOf(const IceSettings& settings);
// Type 4 (value out of range) for a negative interval or count, a receiving timeout shorter than
// the check interval it must cover, or a weak-connectivity interval longer than the strong one's
// (the weak one is the faster); success otherwise.
RtcErrorRecord ValidateIceSettings(const IceSettings& settings);

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_CONNECTION_CONFIGURATION_H_
