// An RTP packet as received: the RFC 3550 fixed header, its CSRCs, padding and header
// extensions (RFC 8285 one- and two-byte forms), read by a header-extension map that names
// each extension id.
#ifndef BRONTILE_RTC_TRANSPORT_RTP_PACKET_H_
#define BRONTILE_RTC_TRANSPORT_RTP_PACKET_H_

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rtc {

// Extension ids (1 to 255; the one-byte form takes 1 to 14) and the URIs they stand for.
class RtpHeaderExtensionMap {
 public:
  // False for an id out of range, or one or a URI taken already.
  bool Register(int id, std::string uri);
  void Clear() { uris_.clear(); }
  // Empty for an id not registered.
  std::string_view UriOf(int id) const;
  // 0 for a URI not registered.
  int IdOf(std::string_view uri) const;
  bool empty() const { return uris_.empty(); }

 private:
  std::map<int, std::string> uris_;
};

struct RtpExtensionElement {
  uint8_t id = 0;
  std::vector<uint8_t> data;
};

class RtpPacketReceived {
 public:
  static constexpr size_t kFixedHeaderSize = 12;
  static constexpr uint16_t kOneByteProfile = 0xBEDE;
  // The two-byte form's profile: 0x100 in the top 12 bits, any "appbits" below.
  static constexpr uint16_t kTwoByteProfileMask = 0xFFF0;
  static constexpr uint16_t kTwoByteProfile = 0x1000;

  // `map` names the extensions (may be null: ids are kept, names are not known); it must outlive
  // the packet. An arrival time of kMinusInfiniteTimeMicros means none.
  RtpPacketReceived(const RtpHeaderExtensionMap* map, int64_t arrival_time_us);

  // False, and the packet left unusable, for bytes that are not one RTP packet.
  bool Parse(std::span<const uint8_t> bytes);

  bool marker() const { return marker_; }
  uint8_t payload_type() const { return payload_type_; }
  uint16_t sequence_number() const { return sequence_number_; }
  uint32_t timestamp() const { return timestamp_; }
  uint32_t ssrc() const { return ssrc_; }
  const std::vector<uint32_t>& csrcs() const { return csrcs_; }
  // 0 without an extension block.
  uint16_t extension_profile() const { return extension_profile_; }
  const std::vector<RtpExtensionElement>& extensions() const { return extensions_; }
  size_t padding_size() const { return padding_size_; }
  size_t header_size() const { return header_size_; }
  std::span<const uint8_t> payload() const;
  int64_t arrival_time_us() const { return arrival_time_us_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  // The data of the extension the map names `uri`, if the packet carries it.
  std::optional<std::span<const uint8_t>> GetExtension(std::string_view uri) const;
  // One line for logs: the header's fields.
  std::string ToString() const;

 private:
  bool ParseExtensions(std::span<const uint8_t> block);

  const RtpHeaderExtensionMap* map_;
  int64_t arrival_time_us_;
  std::vector<uint8_t> bytes_;
  bool marker_ = false;
  uint8_t payload_type_ = 0;
  uint16_t sequence_number_ = 0;
  uint32_t timestamp_ = 0;
  uint32_t ssrc_ = 0;
  std::vector<uint32_t> csrcs_;
  uint16_t extension_profile_ = 0;
  std::vector<RtpExtensionElement> extensions_;
  size_t header_size_ = 0;
  size_t padding_size_ = 0;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_RTP_PACKET_H_
