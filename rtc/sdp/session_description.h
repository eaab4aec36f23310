// The in-memory session description: the session, its media sections (each owning one
// polymorphic section description), per-section transport parameters, section groups, and the
// small records hanging off them. Records have value semantics; a section entry copies its
// description through the description's clone slot. Names compare as exact bytes.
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

// {host name, IP address, port}; nil with neither an address nor a name.
struct EndpointAddress {
  std::string hostname;
  net::IPAddress ip;
  uint16_t port = 0;

  bool IsNil() const { return hostname.empty() && ip.empty(); }
  // The literal address, else the host name.
  std::string HostText() const { return ip.empty() ? hostname : ip.ToString(); }
  bool operator==(const EndpointAddress&) const = default;
};

// RFC 8122: the hash-function name in lower case and the digest.
struct CertificateFingerprint {
  std::string algorithm;
  std::vector<uint8_t> digest;

  // The certificate code's constructor from a name and colon-separated hex pairs (either case):
  // absent for an unknown hash or pairs that are not exactly the digest's length.
  static std::optional<CertificateFingerprint> FromRfc8122(std::string_view algorithm,
                                                           std::string_view text);
  // Upper-case pairs joined by colons.
  std::string GetRfc8122Text() const;
  bool operator==(const CertificateFingerprint&) const = default;
};

enum class IceMode : int32_t { kFull = 0, kLite = 1 };
// RFC 4145 setup values, plus none.
enum class ConnectionRole : int32_t { kNone = 0, kActive = 1, kPassive = 2, kActpass = 3, kHoldconn = 4 };

struct TransportDescription {
  TransportDescription() = default;
  TransportDescription(const TransportDescription& other);
  TransportDescription& operator=(const TransportDescription& other);
  TransportDescription(TransportDescription&&) = default;
  TransportDescription& operator=(TransportDescription&&) = default;

  std::vector<std::string> transport_options;
  std::string ice_ufrag;
  std::string ice_pwd;
  IceMode ice_mode = IceMode::kFull;
  ConnectionRole connection_role = ConnectionRole::kNone;
  std::unique_ptr<CertificateFingerprint> identity_fingerprint;
};

struct TransportInfo {
  std::string content_name;
  TransportDescription description;
};

struct SectionGroup {
  std::string semantics;
  std::vector<std::string> names;
};

// RFC 4568 crypto record; the same shape as SourceInfo (a 32-bit number and three texts).
struct SdesCryptoParams {
  uint32_t tag = 0;
  std::string crypto_suite;
  std::string key_params;
  std::string session_params;
  bool operator==(const SdesCryptoParams&) const = default;
};

struct HeaderExtensionEntry {
  std::string uri;
  int32_t id = 0;
  bool encrypt = false;
  bool operator==(const HeaderExtensionEntry&) const = default;
};

struct SourceGroup {
  std::string semantics;
  std::vector<uint32_t> ssrcs;
  bool operator==(const SourceGroup&) const = default;
};

// RFC 8851 restriction identifier.
enum class RidDirection : int32_t { kSend = 0, kReceive = 1 };
struct RidDescription {
  std::string rid;
  RidDirection direction = RidDirection::kSend;
  std::vector<int32_t> payload_types;
  std::map<std::string, std::string> restrictions;
  bool operator==(const RidDescription&) const = default;
};

struct MediaSourceDescription {
  std::string id;  // the track id
  std::vector<uint32_t> ssrcs;
  std::vector<SourceGroup> ssrc_groups;
  std::string cname;
  std::vector<std::string> stream_ids;
  std::vector<RidDescription> rids;
  bool operator==(const MediaSourceDescription&) const = default;
};

// One source gathered from a section's source attributes while it is parsed.
struct SourceInfo {
  uint32_t ssrc_id = 0;
  std::string cname;
  std::string stream_id;
  std::string track_id;
  bool operator==(const SourceInfo&) const = default;
};

struct SimulcastLayer {
  std::string rid;
  bool is_paused = false;
  bool operator==(const SimulcastLayer&) const = default;
};
// Alternatives, each a list of layers.
using SimulcastLayerList = std::vector<std::vector<SimulcastLayer>>;
struct SimulcastDescription {
  SimulcastLayerList send_layers;
  SimulcastLayerList receive_layers;
  bool empty() const { return send_layers.empty() && receive_layers.empty(); }
  bool operator==(const SimulcastDescription&) const = default;
};

void AddSimulcastLayerAlternative(SimulcastLayerList& list, const SimulcastLayer& layer);

struct FeedbackParam {
  std::string id;
  std::string param;
  bool operator==(const FeedbackParam&) const = default;
};

struct SectionCodec {
  int32_t payload_type = -1;
  std::string name;
  int32_t clock_rate = 0;
  uint32_t channels = 0;
  std::optional<std::string> packetization;
  std::map<std::string, std::string> params;
  std::vector<FeedbackParam> feedback_params;
  bool operator==(const SectionCodec&) const = default;
};

enum class MediaType : int32_t { kAudio = 0, kVideo = 1, kData = 2, kUnsupported = 3 };
enum class MediaDirection : int32_t { kSendRecv = 0, kSendOnly = 1, kRecvOnly = 2, kInactive = 3 };
enum class ExtmapMixedMode : int32_t { kNone = 0, kSession = 1, kMedia = 2 };

class DataSectionDescription;
class UnsupportedSectionDescription;

// The common part of every section kind, and its views.
class MediaSectionDescription {
 public:
  virtual ~MediaSectionDescription() = default;
  virtual MediaType type() const = 0;
  virtual const DataSectionDescription* as_data() const { return nullptr; }
  virtual DataSectionDescription* as_data() { return nullptr; }
  virtual const UnsupportedSectionDescription* as_unsupported() const { return nullptr; }
  virtual UnsupportedSectionDescription* as_unsupported() { return nullptr; }
  virtual void set_protocol(std::string_view protocol) { protocol_ = std::string(protocol); }
  // The offer/answer code copies sections through this slot.
  virtual std::unique_ptr<MediaSectionDescription> Clone() const = 0;

  const std::string& protocol() const { return protocol_; }
  bool rtcp_mux = false;
  bool rtcp_reduced_size = false;
  bool remote_estimate = false;
  int32_t bandwidth = -1;  // bits per second; -1 unset
  std::string bandwidth_type;
  std::vector<SdesCryptoParams> cryptos;
  std::vector<HeaderExtensionEntry> rtp_header_extensions;
  // Set and read only by the media engine.
  bool rtp_header_extensions_set = false;
  std::vector<MediaSourceDescription> streams;
  bool conference_mode = false;
  MediaDirection direction = MediaDirection::kSendRecv;
  EndpointAddress connection_address;
  ExtmapMixedMode extmap_allow_mixed_enum = ExtmapMixedMode::kNone;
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

class AudioSectionDescription final : public MediaSectionDescription {
 public:
  MediaType type() const override { return MediaType::kAudio; }
  std::unique_ptr<MediaSectionDescription> Clone() const override {
    return std::make_unique<AudioSectionDescription>(*this);
  }
};

class VideoSectionDescription final : public MediaSectionDescription {
 public:
  MediaType type() const override { return MediaType::kVideo; }
  std::unique_ptr<MediaSectionDescription> Clone() const override {
    return std::make_unique<VideoSectionDescription>(*this);
  }
};

class DataSectionDescription final : public MediaSectionDescription {
 public:
  static constexpr int32_t kDefaultSctpPort = 5000;
  static constexpr int32_t kDefaultMaxMessageSize = 65536;
  // What the offer/answer code offers, and the cap of its answers.
  static constexpr int32_t kOfferedMaxMessageSize = 262144;

  MediaType type() const override { return MediaType::kData; }
  const DataSectionDescription* as_data() const override { return this; }
  DataSectionDescription* as_data() override { return this; }
  std::unique_ptr<MediaSectionDescription> Clone() const override {
    return std::make_unique<DataSectionDescription>(*this);
  }

  bool use_sctpmap = true;
  int32_t port = kDefaultSctpPort;
  int32_t max_message_size = kDefaultMaxMessageSize;
};

// The smaller of the offered maximum message size and ours (ours when the offer carried 0).
int32_t AnswerMaxMessageSize(int32_t offered);

// A section of a media type we do not know: kept with its media word and always rejected.
class UnsupportedSectionDescription final : public MediaSectionDescription {
 public:
  explicit UnsupportedSectionDescription(std::string_view media_type) : media_type_(media_type) {}
  MediaType type() const override { return MediaType::kUnsupported; }
  const UnsupportedSectionDescription* as_unsupported() const override { return this; }
  UnsupportedSectionDescription* as_unsupported() override { return this; }
  std::unique_ptr<MediaSectionDescription> Clone() const override {
    return std::make_unique<UnsupportedSectionDescription>(*this);
  }
  const std::string& media_type() const { return media_type_; }

 private:
  std::string media_type_;
};

// Replaces a section description's protocol text.
void SetSectionProtocol(MediaSectionDescription& description, std::string_view protocol);
// Destroys a failed unsupported section the parser built.
void DeleteUnsupportedSection(std::unique_ptr<UnsupportedSectionDescription> section);

enum class MediaProtocolKind : int32_t { kRtp = 0, kSctp = 1, kOther = 2 };

struct MediaSectionEntry {
  MediaSectionEntry() = default;
  MediaSectionEntry(const MediaSectionEntry& other);
  MediaSectionEntry& operator=(const MediaSectionEntry& other);
  MediaSectionEntry(MediaSectionEntry&&) = default;
  MediaSectionEntry& operator=(MediaSectionEntry&&) = default;

  std::string name;
  MediaProtocolKind protocol_kind = MediaProtocolKind::kRtp;
  bool rejected = false;
  bool bundle_only = false;
  std::unique_ptr<MediaSectionDescription> description;
};

// Stream-id signalling styles the sections use (bits of SessionDescription::msid_signaling).
inline constexpr int32_t kMsidSignalingMediaSection = 1;
inline constexpr int32_t kMsidSignalingSsrcAttribute = 2;
inline constexpr int32_t kMsidSignalingSemantic = 4;

class SessionDescription {
 public:
  std::vector<MediaSectionEntry>& contents() { return contents_; }
  const std::vector<MediaSectionEntry>& contents() const { return contents_; }
  std::vector<TransportInfo>& transport_infos() { return transport_infos_; }
  const std::vector<TransportInfo>& transport_infos() const { return transport_infos_; }
  std::vector<SectionGroup>& groups() { return groups_; }
  const std::vector<SectionGroup>& groups() const { return groups_; }

  bool msid_supported = false;
  int32_t msid_signaling = 0;
  bool extmap_allow_mixed() const { return extmap_allow_mixed_; }
  // Setting it also moves every existing section to session-level mixing.
  void set_extmap_allow_mixed(bool allow);

  std::unique_ptr<SessionDescription> Clone() const { return std::make_unique<SessionDescription>(*this); }

 private:
  std::vector<MediaSectionEntry> contents_;
  std::vector<TransportInfo> transport_infos_;
  std::vector<SectionGroup> groups_;
  bool extmap_allow_mixed_ = false;
};

MediaSectionEntry* FindMediaSectionByName(SessionDescription& description, std::string_view name);
const MediaSectionEntry* FindMediaSectionByName(const SessionDescription& description, std::string_view name);
void AddMediaSection(SessionDescription& description, std::string_view name, MediaProtocolKind kind,
                     bool rejected, std::unique_ptr<MediaSectionDescription> section);
void AddMediaSectionWithBundleOnly(SessionDescription& description, std::string_view name,
                                   MediaProtocolKind kind, bool rejected, bool bundle_only,
                                   std::unique_ptr<MediaSectionDescription> section);
TransportInfo* FindTransportInfoByName(SessionDescription& description, std::string_view name);
const TransportInfo* FindTransportInfoByName(const SessionDescription& description, std::string_view name);
// The transport of section `index`: the one at the same place when it names that section (as the
// parser lays them out), else the first by the section's name.
TransportInfo* FindTransportInfoOfSection(SessionDescription& description, size_t index);
// The first section and the first transport of each name in a description, for a pass that looks
// up many names (one per section or per transceiver) in a description nobody changes meanwhile:
// each look-up then costs a hash instead of a scan, and finds what the functions above find. The
// tables are made on first use and hold views of the description's names.
class SectionNameIndex {
 public:
  explicit SectionNameIndex(const SessionDescription& description) : description_(&description) {}
  SectionNameIndex(const SectionNameIndex&) = delete;
  SectionNameIndex& operator=(const SectionNameIndex&) = delete;

  const SessionDescription& description() const { return *description_; }
  const MediaSectionEntry* FindSection(std::string_view name) const;
  const TransportInfo* FindTransport(std::string_view name) const;
  // The place of the first section named `name`, if any.
  std::optional<size_t> SectionIndex(std::string_view name) const;

 private:
  const SessionDescription* description_;
  mutable bool sections_made_ = false;
  mutable bool transports_made_ = false;
  // Open-addressed tables of places: a slot holds a place plus one (0 is empty), the table is a
  // power of two at least twice the names, and a name's slot follows from a hash of its bytes.
  mutable std::vector<uint32_t> sections_;
  mutable std::vector<uint32_t> transports_;
};
bool HasGroupWithSemantics(const SessionDescription& description, std::string_view semantics);
std::vector<const SectionGroup*> FindGroupsBySemantics(const SessionDescription& description,
                                                       std::string_view semantics);

// Removes the first member equal to `name`; false when none matches.
bool RemoveSectionGroupName(SectionGroup& group, std::string_view name);
// "BUNDLE(a b )": the semantics, then each member followed by a blank, in brackets.
std::string SectionGroupToLogText(const SectionGroup& group);

// The first text of [begin, end) equal to `value`, or end.
template <typename It>
It FindStringInList(It begin, It end, std::string_view value) {
  for (; begin != end; ++begin) {
    if (*begin == value) return begin;
  }
  return end;
}

// The ICE candidate proper; the text form is the candidate line.
struct IceCandidateRecord {
  int32_t component = 0;
  std::string protocol;  // "udp", "tcp", ...
  EndpointAddress address;
  uint32_t priority = 0;
  std::string username;
  std::string password;
  std::string type;  // "host", "srflx", "prflx", "relay"
  EndpointAddress related_address;
  uint32_t generation = 0;
  std::string foundation;
  uint16_t network_id = 0;
  uint16_t network_cost = 0;
  std::string transport_name;
  std::string tcptype;
  bool operator==(const IceCandidateRecord&) const = default;
};

class SdpIceCandidate {
 public:
  SdpIceCandidate(std::string_view sdp_mid, int32_t sdp_mline_index, IceCandidateRecord candidate)
      : sdp_mid_(sdp_mid), sdp_mline_index_(sdp_mline_index), candidate_(std::move(candidate)) {}
  virtual ~SdpIceCandidate() = default;

  const std::string& sdp_mid() const { return sdp_mid_; }
  int32_t sdp_mline_index() const { return sdp_mline_index_; }
  const IceCandidateRecord& candidate() const { return candidate_; }
  IceCandidateRecord& mutable_candidate() { return candidate_; }

 private:
  std::string sdp_mid_;
  int32_t sdp_mline_index_;
  IceCandidateRecord candidate_;
};

using IceCandidateList = std::vector<std::unique_ptr<SdpIceCandidate>>;
// New candidates built from each one's id, index and record: nothing is shared.
IceCandidateList CloneIceCandidateList(const IceCandidateList& source);

// Where a caller receives a parse failure.
struct SdpErrorReport {
  std::string line;
  std::string description;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_SDP_SESSION_DESCRIPTION_H_
