// The in-memory form of a session description: the session, its media sections with their
// descriptions, per-section transport parameters, section groups, sources, simulcast and
// restriction ids, and the ICE candidates that travel with a description. Records have value
// semantics except the section descriptions, which are owned by their entry (and cloned, not
// copied). Names compare as exact bytes.
#ifndef BRONTILE_RTC_SDP_SESSION_DESCRIPTION_H_
#define BRONTILE_RTC_SDP_SESSION_DESCRIPTION_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/base/ip_address.h"

namespace rtc {

// A host name or a literal address, with a port. Nil with neither.
struct EndpointAddress {
  std::string host_name;
  net::IPAddress ip;
  uint16_t port = 0;
  bool IsNil() const { return host_name.empty() && ip.empty(); }
  friend bool operator==(const EndpointAddress&, const EndpointAddress&) = default;
};

// RFC 8122: the hash function's name in lower case and the digest.
struct CertificateFingerprint {
  std::string algorithm;
  std::vector<uint8_t> digest;
  friend bool operator==(const CertificateFingerprint&, const CertificateFingerprint&) = default;
};

struct IceCandidateRecord {
  int32_t component = 0;
  std::string protocol;
  EndpointAddress address;
  uint32_t priority = 0;
  std::string username;
  std::string password;
  std::string type;
  EndpointAddress related_address;
  uint32_t generation = 0;
  std::string foundation;
  uint16_t network_id = 0;
  uint16_t network_cost = 0;
  std::string transport_name;
  std::string tcp_type;
  friend bool operator==(const IceCandidateRecord&, const IceCandidateRecord&) = default;
};

enum class IceMode : int32_t { kFull = 0, kLite = 1 };
enum class DtlsConnectionRole : int32_t { kNone = 0, kActive = 1, kPassive = 2, kActpass = 3, kHoldconn = 4 };

struct TransportDescription {
  std::vector<std::string> transport_options;
  std::string ice_ufrag;
  std::string ice_pwd;
  IceMode ice_mode = IceMode::kFull;
  DtlsConnectionRole connection_role = DtlsConnectionRole::kNone;
  std::unique_ptr<CertificateFingerprint> fingerprint;

  TransportDescription() = default;
  TransportDescription(const TransportDescription& other);
  TransportDescription& operator=(const TransportDescription& other);
  TransportDescription(TransportDescription&&) noexcept = default;
  TransportDescription& operator=(TransportDescription&&) noexcept = default;
};

struct TransportInfo {
  std::string section_name;
  TransportDescription description;
};

struct SectionGroup {
  std::string semantics;
  std::vector<std::string> names;
};

// Removes the first member equal to `name`; false, nothing changed, when none is.
bool RemoveSectionGroupName(SectionGroup* group, std::string_view name);
// "<semantics>(<name> <name> )" for log lines.
std::string SectionGroupToLogText(const SectionGroup& group);

// RFC 5576 source attributes gathered while a section is parsed.
struct SourceInfo {
  uint32_t source_id = 0;
  std::string cname;
  std::string stream_id;
  std::string track_id;
};

// RFC 4568 crypto attribute. The key parameters are wiped when the record goes.
struct CryptoParams {
  int32_t tag = 0;
  std::string crypto_suite;
  std::string key_params;
  std::string session_params;

  CryptoParams() = default;
  CryptoParams(const CryptoParams&) = default;
  CryptoParams& operator=(const CryptoParams&);
  CryptoParams(CryptoParams&& other) noexcept;
  CryptoParams& operator=(CryptoParams&& other) noexcept;
  ~CryptoParams();
};

// Overwrites the text's bytes with zeros, then empties it.
void WipeText(std::string* text);

struct HeaderExtensionEntry {
  std::string uri;
  int32_t id = 0;
  bool encrypt = false;
  friend bool operator==(const HeaderExtensionEntry&, const HeaderExtensionEntry&) = default;
};

struct SimulcastLayer {
  std::string rid;
  bool is_paused = false;
  friend bool operator==(const SimulcastLayer&, const SimulcastLayer&) = default;
};

// Alternatives, each a non-empty list of layers.
struct SimulcastLayerList {
  std::vector<std::vector<SimulcastLayer>> alternatives;
  bool empty() const { return alternatives.empty(); }
  friend bool operator==(const SimulcastLayerList&, const SimulcastLayerList&) = default;
};

// Appends an alternative holding a copy of `layer` alone.
void AddSimulcastLayerAlternative(SimulcastLayerList* list, const SimulcastLayer& layer);

struct SimulcastDescription {
  SimulcastLayerList send_layers;
  SimulcastLayerList receive_layers;
  bool empty() const { return send_layers.empty() && receive_layers.empty(); }
  friend bool operator==(const SimulcastDescription&, const SimulcastDescription&) = default;
};

enum class RidDirection : int32_t { kSend = 0, kReceive = 1 };

struct RidDescription {
  std::string rid;
  RidDirection direction = RidDirection::kSend;
  std::vector<int32_t> payload_types;
  std::map<std::string, std::string> restrictions;
  friend bool operator==(const RidDescription&, const RidDescription&) = default;
};

struct SourceGroup {
  std::string semantics;
  std::vector<uint32_t> source_ids;
};

struct MediaSourceDescription {
  std::string id;
  std::vector<uint32_t> source_ids;
  std::vector<SourceGroup> source_groups;
  std::string cname;
  std::vector<std::string> stream_ids;
  std::vector<RidDescription> rids;
};

struct FeedbackParam {
  std::string id;
  std::string param;
  friend bool operator==(const FeedbackParam&, const FeedbackParam&) = default;
};

struct SectionCodec {
  int32_t payload_type = -1;
  std::string name;
  int32_t clock_rate = 0;
  uint32_t channels = 0;
  std::optional<std::string> packetization;
  std::map<std::string, std::string> parameters;
  std::vector<FeedbackParam> feedback_params;
};

enum class MediaType : int32_t { kAudio = 0, kVideo = 1, kData = 2, kUnsupported = 3 };
enum class SectionDirection : int32_t { kSendRecv = 0, kSendOnly = 1, kRecvOnly = 2, kInactive = 3 };
enum class ExtmapMixedMode : int32_t { kNone = 0, kSession = 1, kMedia = 2 };

class DataSectionDescription;
class UnsupportedSectionDescription;

// One section's description; the kinds below derive from it.
class MediaSectionDescription {
 public:
  virtual ~MediaSectionDescription();
  virtual MediaType type() const = 0;
  virtual const DataSectionDescription* AsData() const { return nullptr; }
  virtual DataSectionDescription* AsData() { return nullptr; }
  virtual const UnsupportedSectionDescription* AsUnsupported() const { return nullptr; }
  virtual UnsupportedSectionDescription* AsUnsupported() { return nullptr; }
  virtual void SetProtocol(std::string_view protocol) { protocol_ = std::string(protocol); }
  // A deep copy of the same kind.
  virtual std::unique_ptr<MediaSectionDescription> Clone() const = 0;

  const std::string& protocol() const { return protocol_; }

  bool rtcp_mux = false;
  bool rtcp_reduced_size = false;
  bool remote_estimate = false;
  int32_t bandwidth = -1;
  std::string bandwidth_type;
  std::vector<CryptoParams> cryptos;
  std::vector<HeaderExtensionEntry> header_extensions;
  // Kept for the negotiating code; the SDP code neither sets nor reads it.
  bool header_extensions_negotiated = false;
  std::vector<MediaSourceDescription> sources;
  bool conference_mode = false;
  SectionDirection direction = SectionDirection::kSendRecv;
  EndpointAddress connection_address;
  ExtmapMixedMode extmap_mixed = ExtmapMixedMode::kNone;
  SimulcastDescription simulcast;
  std::vector<RidDescription> receive_rids;
  std::vector<SectionCodec> codecs;

 protected:
  MediaSectionDescription() = default;
  MediaSectionDescription(const MediaSectionDescription&) = default;
  MediaSectionDescription& operator=(const MediaSectionDescription&) = default;

 private:
  std::string protocol_;
};

// Replaces the section description's transport protocol.
void SetSectionProtocol(MediaSectionDescription* section, std::string_view protocol);

class AudioSectionDescription final : public MediaSectionDescription {
 public:
  AudioSectionDescription() = default;
  MediaType type() const override { return MediaType::kAudio; }
  std::unique_ptr<MediaSectionDescription> Clone() const override;
};

class VideoSectionDescription final : public MediaSectionDescription {
 public:
  VideoSectionDescription() = default;
  MediaType type() const override { return MediaType::kVideo; }
  std::unique_ptr<MediaSectionDescription> Clone() const override;
};

inline constexpr int32_t kDefaultSctpPort = 5000;
inline constexpr int32_t kDefaultMaxMessageSize = 65536;

class DataSectionDescription final : public MediaSectionDescription {
 public:
  DataSectionDescription() = default;
  MediaType type() const override { return MediaType::kData; }
  const DataSectionDescription* AsData() const override { return this; }
  DataSectionDescription* AsData() override { return this; }
  std::unique_ptr<MediaSectionDescription> Clone() const override;

  bool use_sctpmap = true;
  int32_t sctp_port = kDefaultSctpPort;
  int32_t max_message_size = kDefaultMaxMessageSize;
};

// A section whose media type is not audio, video or application; always rejected.
class UnsupportedSectionDescription final : public MediaSectionDescription {
 public:
  explicit UnsupportedSectionDescription(std::string media_type) : media_type_(std::move(media_type)) {}
  MediaType type() const override { return MediaType::kUnsupported; }
  const UnsupportedSectionDescription* AsUnsupported() const override { return this; }
  UnsupportedSectionDescription* AsUnsupported() override { return this; }
  std::unique_ptr<MediaSectionDescription> Clone() const override;
  const std::string& media_type() const { return media_type_; }

 private:
  std::string media_type_;
};

// Destroys an unsupported section the parser gave up on (null does nothing).
void DeleteUnsupportedSection(std::unique_ptr<UnsupportedSectionDescription> section);

enum class SectionProtocolKind : int32_t { kRtp = 0, kSctp = 1 };

struct MediaSectionEntry {
  std::string name;
  SectionProtocolKind protocol_kind = SectionProtocolKind::kRtp;
  bool rejected = false;
  bool bundle_only = false;
  std::unique_ptr<MediaSectionDescription> description;
};

// The stream-id signalling styles a description's sections use.
inline constexpr uint32_t kMsidSignalingMediaSection = 1 << 0;
inline constexpr uint32_t kMsidSignalingSsrcAttribute = 1 << 1;

class SessionDescription {
 public:
  SessionDescription() = default;
  SessionDescription(SessionDescription&&) noexcept = default;
  SessionDescription& operator=(SessionDescription&&) noexcept = default;
  // A deep copy (section descriptions cloned).
  std::unique_ptr<SessionDescription> Clone() const;

  const std::vector<MediaSectionEntry>& contents() const { return contents_; }
  std::vector<MediaSectionEntry>& contents() { return contents_; }
  const std::vector<TransportInfo>& transport_infos() const { return transport_infos_; }
  const std::vector<SectionGroup>& groups() const { return groups_; }

  const MediaSectionEntry* FindMediaSectionByName(std::string_view name) const;
  MediaSectionEntry* FindMediaSectionByName(std::string_view name);
  // Appends a section that is not bundle-only.
  void AddMediaSection(std::string_view name, SectionProtocolKind kind, bool rejected,
                       std::unique_ptr<MediaSectionDescription> description);
  void AddMediaSectionWithBundleOnly(std::string_view name, SectionProtocolKind kind, bool rejected,
                                     bool bundle_only, std::unique_ptr<MediaSectionDescription> description);

  const TransportInfo* FindTransportInfoByName(std::string_view name) const;
  void AddTransportInfo(TransportInfo info) { transport_infos_.push_back(std::move(info)); }

  bool HasGroupWithSemantics(std::string_view semantics) const;
  std::vector<const SectionGroup*> FindGroupsBySemantics(std::string_view semantics) const;
  void AddGroup(SectionGroup group) { groups_.push_back(std::move(group)); }

  bool msid_supported = false;
  uint32_t msid_signaling = 0;
  bool extmap_allow_mixed() const { return extmap_allow_mixed_; }
  // Setting it also moves every section to the session-level mixed mode.
  void set_extmap_allow_mixed(bool allow);

 private:
  std::vector<MediaSectionEntry> contents_;
  std::vector<TransportInfo> transport_infos_;
  std::vector<SectionGroup> groups_;
  bool extmap_allow_mixed_ = false;
};

// One ICE candidate carried with a description.
class SdpIceCandidate {
 public:
  SdpIceCandidate(std::string section_id, int32_t section_index, IceCandidateRecord candidate)
      : section_id_(std::move(section_id)), section_index_(section_index), candidate_(std::move(candidate)) {}
  virtual ~SdpIceCandidate() = default;

  const std::string& section_id() const { return section_id_; }
  int32_t section_index() const { return section_index_; }
  const IceCandidateRecord& candidate() const { return candidate_; }

 private:
  std::string section_id_;
  int32_t section_index_;
  IceCandidateRecord candidate_;
};

using IceCandidateList = std::vector<std::unique_ptr<SdpIceCandidate>>;
// New candidates built from each candidate's section id, index and record, in order.
IceCandidateList CloneIceCandidateList(const IceCandidateList& source);

// What a caller passes to receive a parse failure.
struct SdpErrorReport {
  std::string line;
  std::string description;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_SDP_SESSION_DESCRIPTION_H_
