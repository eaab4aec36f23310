/*
 * Reads one received RTP packet into header fields, extension elements and a payload view, and
 * keeps the table that ties extension ids to URIs. Parse copies the bytes, then walks them with
 * one running offset, checking the remaining size before each variable part. The payload is not
 * stored but worked out from the header and padding sizes on request. Elements are kept by id, and
 * the map is consulted only when GetExtension looks one up.
 */
#include "rtc/transport/rtp_packet.h"

#include <sstream>

namespace rtc {
namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would run into
// the sign bit.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

}  // namespace

bool RtpHeaderExtensionMap::Register(int id, std::string uri) {
  // Ids and URIs stay one to one, and 0 can never be an id, so IdOf may return it for "none".
  if (id < 1 || id > 255 || uri.empty() || uris_.count(id) || IdOf(uri) != 0) return false;
  uris_.emplace(id, std::move(uri));
  return true;
}

// The view points into the map's own string and dies with that entry.
std::string_view RtpHeaderExtensionMap::UriOf(int id) const {
  auto found = uris_.find(id);
  return found == uris_.end() ? std::string_view() : std::string_view(found->second);
}

int RtpHeaderExtensionMap::IdOf(std::string_view uri) const {
  for (const auto& [id, name] : uris_) {
    if (name == uri) return id;
  }
  return 0;
}

RtpPacketReceived::RtpPacketReceived(const RtpHeaderExtensionMap* map, int64_t arrival_time_us)
    : map_(map), arrival_time_us_(arrival_time_us) {}

bool RtpPacketReceived::Parse(std::span<const uint8_t> bytes) {
  bytes_.assign(bytes.begin(), bytes.end());
  csrcs_.clear();
  extensions_.clear();
  extension_profile_ = 0;
  // A header size of 0 marks a packet whose header has not been read through; payload() is empty
  // for it.
  header_size_ = padding_size_ = 0;
  const uint8_t* p = bytes_.data();
  const size_t size = bytes_.size();
  if (size < kFixedHeaderSize) return false;
  if ((p[0] >> 6) != 2) return false;
  // A first byte of 0x90, for example, means version 2, no padding, an extension block and no
  // CSRCs.
  const bool has_padding = p[0] & 0x20;
  const bool has_extension = p[0] & 0x10;
  const size_t csrc_count = p[0] & 0x0f;
  marker_ = p[1] & 0x80;
  payload_type_ = p[1] & 0x7f;
  sequence_number_ = U16(p + 2);
  timestamp_ = U32(p + 4);
  ssrc_ = U32(p + 8);
  size_t offset = kFixedHeaderSize;
  if (size < offset + 4 * csrc_count) return false;
  for (size_t i = 0; i < csrc_count; ++i, offset += 4) csrcs_.push_back(U32(p + offset));
  if (has_extension) {
    if (size < offset + 4) return false;
    extension_profile_ = U16(p + offset);
    // The length counts 32-bit words after the 4-byte block header: 2 means 8 bytes.
    const size_t words = U16(p + offset + 2);
    offset += 4;
    if (size < offset + 4 * words) return false;
    if (!ParseExtensions(std::span<const uint8_t>(p + offset, 4 * words))) return false;
    offset += 4 * words;
  }
  header_size_ = offset;
  if (has_padding) {
    if (size == offset) return false;
    // The last byte counts the padding including itself, so 0 is invalid. With 20 bytes, a 12-byte
    // header and a last byte of 4, the payload is 4 bytes.
    padding_size_ = p[size - 1];
    if (padding_size_ == 0 || padding_size_ > size - offset) return false;
  }
  return true;
}

bool RtpPacketReceived::ParseExtensions(std::span<const uint8_t> block) {
  const bool one_byte = extension_profile_ == kOneByteProfile;
  const bool two_byte = (extension_profile_ & kTwoByteProfileMask) == kTwoByteProfile;
  if (!one_byte && !two_byte) return true;  // a profile of another kind: its block is skipped whole
  size_t i = 0;
  while (i < block.size()) {
    if (block[i] == 0) {  // padding between elements
      ++i;
      continue;
    }
    RtpExtensionElement element;
    size_t length;
    if (one_byte) {
      element.id = block[i] >> 4;
      // The low four bits hold the length less one: 0x32 is id 3 with 3 data bytes. The two-byte
      // form stores the length itself, which may be 0.
      length = (block[i] & 0x0f) + 1u;
      if (element.id == 15) break;  // reserved: the rest of the block is not read
      ++i;
    } else {
      if (i + 2 > block.size()) return false;
      element.id = block[i];
      length = block[i + 1];
      i += 2;
    }
    if (i + length > block.size()) return false;
    element.data.assign(block.begin() + static_cast<ptrdiff_t>(i), block.begin() + static_cast<ptrdiff_t>(i + length));
    i += length;
    extensions_.push_back(std::move(element));
  }
  return true;
}

std::span<const uint8_t> RtpPacketReceived::payload() const {
  if (header_size_ == 0 || header_size_ + padding_size_ > bytes_.size()) return {};
  return std::span<const uint8_t>(bytes_).subspan(header_size_, bytes_.size() - header_size_ - padding_size_);
}

std::optional<std::span<const uint8_t>> RtpPacketReceived::GetExtension(std::string_view uri) const {
  const int id = map_ ? map_->IdOf(uri) : 0;
  if (id == 0) return std::nullopt;
  for (const RtpExtensionElement& element : extensions_) {
    // The first element with the id wins. The span points into this packet, so it must not outlive
    // it or a new Parse.
    if (element.id == id) return std::span<const uint8_t>(element.data);
  }
  return std::nullopt;
}

std::string RtpPacketReceived::ToString() const {
  std::ostringstream out;
  out << "{payload_type=" << int{payload_type_} << ", sequence_number=" << sequence_number_
      << ", timestamp=" << timestamp_ << ", ssrc=" << ssrc_ << ", marker=" << marker_
      << ", payload_size=" << payload().size() << ", padding_size=" << padding_size_ << "}";
  return out.str();
}

}  // namespace rtc
