/*
 * Converts between channel settings and the open message of the RFC 8832 handshake, and hands out
 * stream ids. The opening side runs OpenMessageFor and then WriteOpenMessage; the receiving side
 * runs ParseOpenMessage and then ApplyOpenMessage. Reserved and allocated ids share one set, where
 * they stay until released.
 */
#include "rtc/transport/data_channel_open.h"

namespace rtc {
namespace {

constexpr uint8_t kOpenType = 0x03;
constexpr uint8_t kAckType = 0x02;
constexpr size_t kOpenHeaderSize = 12;

// Big-endian: bytes 0x01 0x00 give 256. The caller must make sure that at + 1 lies inside the
// span.
uint16_t Be16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

void PutBe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

bool DataChannelSettingsValid(const std::string& label, const DataChannelSettings& settings) {
  // The channel type on the wire names one limit, lifetime or retransmissions, so both together
  // cannot be expressed.
  if (settings.max_packet_lifetime_ms && settings.max_retransmits) return false;
  if ((settings.max_packet_lifetime_ms && *settings.max_packet_lifetime_ms < 0) ||
      (settings.max_retransmits && *settings.max_retransmits < 0)) {
    return false;
  }
  // Each length travels in a 16-bit field; a longer text would have its length cut off in
  // WriteOpenMessage.
  if (label.size() > 65535 || settings.protocol.size() > 65535) return false;
  // SCTP counts streams in 16 bits, at most 65535 of them, so the highest usable id is 65534.
  return settings.id < 65535;
}

bool IsOpenMessage(std::span<const uint8_t> bytes) { return !bytes.empty() && bytes[0] == kOpenType; }
bool IsOpenAckMessage(std::span<const uint8_t> bytes) { return bytes.size() == 1 && bytes[0] == kAckType; }

bool ParseOpenMessage(std::span<const uint8_t> bytes, DataChannelOpenMessage* message) {
  // This size check comes first: it covers the fixed reads up to byte 11 and keeps the subtraction
  // below from wrapping.
  if (bytes.size() < kOpenHeaderSize || bytes[0] != kOpenType) return false;
  const uint8_t type = bytes[1];
  // Masking out the unordered flag lets one comparison cover the ordered and unordered form of
  // each type.
  if ((type & ~kChannelUnorderedFlag) > kChannelPartialReliableTimed) return false;
  const size_t label_size = Be16(bytes, 8), protocol_size = Be16(bytes, 10);
  // Both texts must lie inside the message, and fill it.
  if (label_size + protocol_size != bytes.size() - kOpenHeaderSize) return false;
  message->channel_type = type;
  message->priority = Be16(bytes, 2);
  message->reliability = static_cast<uint32_t>(bytes[4]) << 24 | static_cast<uint32_t>(bytes[5]) << 16 |
                         static_cast<uint32_t>(bytes[6]) << 8 | bytes[7];
  const char* text = reinterpret_cast<const char*>(bytes.data() + kOpenHeaderSize);
  message->label.assign(text, label_size);
  message->protocol.assign(text + label_size, protocol_size);
  return true;
}

std::vector<uint8_t> WriteOpenMessage(const DataChannelOpenMessage& message) {
  std::vector<uint8_t> out;
  out.reserve(kOpenHeaderSize + message.label.size() + message.protocol.size());
  out.push_back(kOpenType);
  out.push_back(message.channel_type);
  PutBe16(out, message.priority);
  // High half first: 100000 (0x000186A0) goes out as 0x0001, then 0x86A0.
  PutBe16(out, static_cast<uint16_t>(message.reliability >> 16));
  PutBe16(out, static_cast<uint16_t>(message.reliability));
  PutBe16(out, static_cast<uint16_t>(message.label.size()));
  PutBe16(out, static_cast<uint16_t>(message.protocol.size()));
  out.insert(out.end(), message.label.begin(), message.label.end());
  out.insert(out.end(), message.protocol.begin(), message.protocol.end());
  return out;
}

std::vector<uint8_t> WriteOpenAckMessage() { return {kAckType}; }

DataChannelOpenMessage OpenMessageFor(const std::string& label, const DataChannelSettings& settings) {
  DataChannelOpenMessage message;
  message.label = label;
  message.protocol = settings.protocol;
  message.priority = settings.priority.value_or(256);
  if (settings.max_retransmits) {
    message.channel_type = kChannelPartialReliableRexmit;
    message.reliability = static_cast<uint32_t>(*settings.max_retransmits);
  } else if (settings.max_packet_lifetime_ms) {
    message.channel_type = kChannelPartialReliableTimed;
    message.reliability = static_cast<uint32_t>(*settings.max_packet_lifetime_ms);
  }
  // Added last, since the assignments above replace the whole type and would wipe the flag.
  if (!settings.ordered) message.channel_type |= kChannelUnorderedFlag;
  return message;
}

void ApplyOpenMessage(const DataChannelOpenMessage& message, DataChannelSettings* settings) {
  settings->protocol = message.protocol;
  settings->ordered = (message.channel_type & kChannelUnorderedFlag) == 0;
  settings->priority = message.priority;
  // A reliability parameter past the 32-bit signed range is held at its largest value.
  const int32_t reliability = message.reliability > 0x7fffffffu ? 0x7fffffff : static_cast<int32_t>(message.reliability);
  // For other types the reliability value is ignored and neither limit is set.
  switch (message.channel_type & ~kChannelUnorderedFlag) {
    case kChannelPartialReliableRexmit:
      settings->max_retransmits = reliability;
      break;
    case kChannelPartialReliableTimed:
      settings->max_packet_lifetime_ms = reliability;
      break;
    default:
      break;
  }
}

// Clients take even ids and servers odd ones, so the two ends cannot pick the same id. The scan
// starts at the bottom and returns the lowest free one: with 0 and 2 used, a client gets 4. An
// empty id means that half is exhausted.
StreamId StreamIdAllocator::AllocateFor(DtlsRole role) {
  for (int id = role == DtlsRole::kClient ? 0 : 1; id < max_streams_; id += 2) {
    if (used_.insert(static_cast<uint16_t>(id)).second) return StreamId(id);
  }
  return StreamId();
}

bool StreamIdAllocator::Reserve(StreamId id) {
  if (!id.has_value() || id.value() >= max_streams_) return false;
  // False when the id is already held, whether it was reserved or allocated.
  return used_.insert(id.value()).second;
}

void StreamIdAllocator::Release(StreamId id) {
  // Releasing an empty id, or one that is not held, does nothing, so repeated releases are
  // harmless.
  if (id.has_value()) used_.erase(id.value());
}

}  // namespace rtc
