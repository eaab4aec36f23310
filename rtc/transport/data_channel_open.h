// The data channel establishment messages of RFC 8832 (DATA_CHANNEL_OPEN and DATA_CHANNEL_ACK),
// the settings of a data channel, and the SCTP stream ids of a connection's channels (even ids
// for the DTLS client, odd ids for the server).
#ifndef BRONTILE_RTC_TRANSPORT_DATA_CHANNEL_OPEN_H_
#define BRONTILE_RTC_TRANSPORT_DATA_CHANNEL_OPEN_H_

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "rtc/peer_connection/rtc_error.h"
#include "rtc/transport/dtls_transport.h"

namespace rtc {

// The payload protocol identifiers of data channel messages (RFC 8831).
inline constexpr uint32_t kPpidControl = 50;
inline constexpr uint32_t kPpidString = 51;
inline constexpr uint32_t kPpidBinary = 53;
inline constexpr uint32_t kPpidStringEmpty = 56;
inline constexpr uint32_t kPpidBinaryEmpty = 57;

// What a data message carries.
enum class DataMessageKind : int32_t { kText = 0, kBinary = 1, kControl = 2 };

struct DataChannelSettings {
  bool reliable = false;  // not read here
  bool ordered = true;
  std::optional<int32_t> max_packet_lifetime_ms;
  std::optional<int32_t> max_retransmits;
  std::string protocol;
  bool negotiated = false;
  int32_t id = -1;  // outside 0..65535: no id yet
  std::optional<uint16_t> priority;
  int32_t open_handshake_role = 0;  // 0 opener, 1 acker
  bool fail_if_id_taken = true;     // handed to the id reservation
  // The DTLS role the channel's stream id follows while the DTLS transport knows none (from the
  // descriptions' setup attributes, when the connection made the channel).
  std::optional<DtlsRole> fallback_tls_role;
};

// An optional SCTP stream id: present for 0..65535.
class StreamId {
 public:
  StreamId() = default;
  explicit StreamId(int32_t value) {
    if (static_cast<uint32_t>(value) <= 65535u) value_ = static_cast<uint16_t>(value);
  }
  bool has_value() const { return value_.has_value(); }
  uint16_t value() const { return *value_; }
  // -1 when absent, as the data transport takes it.
  int32_t stream_id_int() const { return value_ ? int32_t{*value_} : -1; }
  bool operator==(const StreamId&) const = default;
  bool operator<(const StreamId& other) const { return stream_id_int() < other.stream_id_int(); }

 private:
  std::optional<uint16_t> value_;
};

// Settings the application may not open a channel with: both lifetime and retransmits, a
// negative one, a label or protocol too long for the open message, or an id of 65535 or more.
bool DataChannelSettingsValid(const std::string& label, const DataChannelSettings& settings);

// RFC 8832 channel types.
inline constexpr uint8_t kChannelReliable = 0x00;
inline constexpr uint8_t kChannelPartialReliableRexmit = 0x01;
inline constexpr uint8_t kChannelPartialReliableTimed = 0x02;
inline constexpr uint8_t kChannelUnorderedFlag = 0x80;

struct DataChannelOpenMessage {
  uint8_t channel_type = kChannelReliable;
  uint16_t priority = 0;
  uint32_t reliability = 0;
  std::string label;
  std::string protocol;
};

// Whether the bytes begin as an open message (type 3).
bool IsOpenMessage(std::span<const uint8_t> bytes);
bool IsOpenAckMessage(std::span<const uint8_t> bytes);
// False for bytes that are not exactly one open message: too short, an unknown channel type, a
// label or protocol that runs past the end, or bytes after them.
bool ParseOpenMessage(std::span<const uint8_t> bytes, DataChannelOpenMessage* message);
std::vector<uint8_t> WriteOpenMessage(const DataChannelOpenMessage& message);
std::vector<uint8_t> WriteOpenAckMessage();

// Between the message and the settings of a channel.
DataChannelOpenMessage OpenMessageFor(const std::string& label, const DataChannelSettings& settings);
void ApplyOpenMessage(const DataChannelOpenMessage& message, DataChannelSettings* settings);

// The stream ids in use on one association.
class StreamIdAllocator {
 public:
  // Ids 0 to max_streams - 1 (at most 65535: id 65535 is never used).
  explicit StreamIdAllocator(int max_streams = 1024) : max_streams_(max_streams > 65535 ? 65535 : max_streams) {}
  // The lowest free id of the role's parity; absent when they ran out.
  StreamId AllocateFor(DtlsRole role);
  // False for an absent id, one outside the range, or one in use.
  bool Reserve(StreamId id);
  void Release(StreamId id);
  bool IsInUse(StreamId id) const { return id.has_value() && used_.count(id.value()); }

 private:
  int max_streams_;
  std::set<uint16_t> used_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_DATA_CHANNEL_OPEN_H_
