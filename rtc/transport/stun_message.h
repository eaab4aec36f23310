// One STUN message in memory (RFC 5389 framing; the RFC 3489 16-byte transaction id is still
// read): its type, body length, transaction id and attributes, parsed from and written to network
// bytes, with the HMAC-SHA1 message integrity of RFC 5389 and the 4-byte truncated variant of our
// own. Parsing and writing answer false on failure and leave the message partly filled: callers
// drop it. Nothing here throws.
#ifndef BRONTILE_RTC_TRANSPORT_STUN_MESSAGE_H_
#define BRONTILE_RTC_TRANSPORT_STUN_MESSAGE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/sdp/session_description.h"
#include "rtc/transport/network_bytes.h"

namespace rtc {

inline constexpr uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr size_t kStunHeaderSize = 20;
inline constexpr size_t kStunTransactionIdSize = 12;
inline constexpr size_t kStunLegacyTransactionIdSize = 16;

// Message types: method and class bits as RFC 5389 lays them out.
enum StunMessageType : uint16_t {
  kStunBindingRequest = 0x0001,
  kStunAllocateRequest = 0x0003,
  kStunRefreshRequest = 0x0004,
  kStunSendRequest = 0x0006,
  kStunDataRequest = 0x0007,
  kStunCreatePermissionRequest = 0x0008,
  kStunChannelBindRequest = 0x0009,
  kStunBindingIndication = 0x0011,
  kStunSendIndication = 0x0016,
  kStunDataIndication = 0x0017,
  kStunBindingSuccessResponse = 0x0101,
  kStunAllocateSuccessResponse = 0x0103,
  kStunRefreshSuccessResponse = 0x0104,
  kStunCreatePermissionSuccessResponse = 0x0108,
  kStunChannelBindSuccessResponse = 0x0109,
  kStunBindingErrorResponse = 0x0111,
  kStunAllocateErrorResponse = 0x0113,
  kStunRefreshErrorResponse = 0x0114,
  kStunCreatePermissionErrorResponse = 0x0118,
  kStunChannelBindErrorResponse = 0x0119,
  // A method of our own (connection keep-alive checks): its request and two responses.
  kStunPingRequest = 0x0200,
  kStunPingSuccessResponse = 0x0300,
  kStunPingErrorResponse = 0x0310,
};

// The class bits of a type.
inline constexpr uint16_t kStunClassMask = 0x0110;
inline constexpr uint16_t kStunRequestClass = 0x0000;
inline constexpr uint16_t kStunIndicationClass = 0x0010;
inline constexpr uint16_t kStunSuccessResponseClass = 0x0100;
inline constexpr uint16_t kStunErrorResponseClass = 0x0110;

enum StunAttributeType : uint16_t {
  kStunAttrMappedAddress = 0x0001,
  kStunAttrUsername = 0x0006,
  kStunAttrMessageIntegrity = 0x0008,
  kStunAttrErrorCode = 0x0009,
  kStunAttrUnknownAttributes = 0x000A,
  kStunAttrChannelNumber = 0x000C,
  kStunAttrLifetime = 0x000D,
  kStunAttrXorPeerAddress = 0x0012,
  kStunAttrData = 0x0013,
  kStunAttrRealm = 0x0014,
  kStunAttrNonce = 0x0015,
  kStunAttrXorRelayedAddress = 0x0016,
  kStunAttrEvenPort = 0x0018,
  kStunAttrRequestedTransport = 0x0019,
  kStunAttrDontFragment = 0x001A,
  kStunAttrXorMappedAddress = 0x0020,
  kStunAttrReservationToken = 0x0022,
  kStunAttrPriority = 0x0024,
  kStunAttrUseCandidate = 0x0025,
  kStunAttrSoftware = 0x8022,
  kStunAttrAlternateServer = 0x8023,
  kStunAttrFingerprint = 0x8028,
  kStunAttrIceControlled = 0x8029,
  kStunAttrIceControlling = 0x802A,
  // Our own vendor-range types: the 4-byte truncated message integrity.
  kStunAttrShortMessageIntegrity = 0xC060,
};

inline constexpr size_t kStunMessageIntegritySize = 20;
inline constexpr size_t kStunShortMessageIntegritySize = 4;

enum class IntegrityStatus : int32_t { kNotChecked = 0, kNoIntegrity = 1, kValid = 2, kInvalid = 3 };

enum class StunValueKind { kAddress, kXorAddress, kErrorCode, kTypeList, kRawBytes };

class StunMessage;

// One attribute: its type and value length, and the value's own reading and writing (padding
// to a multiple of 4 included).
class StunAttributeBase {
 public:
  StunAttributeBase(uint16_t type, uint16_t length) : type_(type), length_(length) {}
  StunAttributeBase(const StunAttributeBase&) = delete;
  StunAttributeBase& operator=(const StunAttributeBase&) = delete;
  virtual ~StunAttributeBase();

  virtual StunValueKind value_kind() const = 0;
  // Called when a message takes the attribute.
  virtual void SetOwner(StunMessage* owner);
  // Reads the value (of `length()` bytes) and its padding.
  virtual bool Read(NetworkByteReader& reader) = 0;
  virtual bool Write(NetworkByteWriter& writer) const = 0;

  uint16_t type() const { return type_; }
  uint16_t length() const { return length_; }

 protected:
  void SetLength(uint16_t length) { length_ = length; }
  // Reads or writes the padding after a value of `length` bytes. Padding read is written back as
  // it came (senders may pad with any byte), so a parsed message writes back byte for byte; an
  // attribute built here pads with zeros.
  bool ReadPadding(NetworkByteReader& reader, size_t length);
  void WritePadding(NetworkByteWriter& writer, size_t length) const;

 private:
  uint16_t type_;
  uint16_t length_;
  // At most 3 bytes; kept inline, as most attributes have some.
  uint8_t padding_[3] = {};
  uint8_t padding_size_ = 0;
};

// A transport address. In memory its family is 2 for IPv4 and 23 for IPv6 (0: none).
class SocketAddressAttribute : public StunAttributeBase {
 public:
  static constexpr int kFamilyNone = 0;
  static constexpr int kFamilyIPv4 = 2;
  static constexpr int kFamilyIPv6 = 23;

  SocketAddressAttribute(uint16_t type, const EndpointAddress& address);
  // A value of `length` bytes about to be read.
  SocketAddressAttribute(uint16_t type, uint16_t length);

  StunValueKind value_kind() const override { return StunValueKind::kAddress; }
  bool Read(NetworkByteReader& reader) override;
  bool Write(NetworkByteWriter& writer) const override;

  const EndpointAddress& address() const { return address_; }
  void SetAddress(const EndpointAddress& address);
  int family() const;

 protected:
  EndpointAddress address_;
};

// XOR-MAPPED-ADDRESS and its kin: port and address travel XORed with the magic cookie (and, for
// IPv6, the owning message's 12-byte transaction id). Without an owning message, or for an IPv6
// address beside a 16-byte id, the address reads as empty.
class XoredSocketAddressAttribute : public SocketAddressAttribute {
 public:
  XoredSocketAddressAttribute(uint16_t type, const EndpointAddress& address);
  XoredSocketAddressAttribute(uint16_t type, uint16_t length);

  StunValueKind value_kind() const override { return StunValueKind::kXorAddress; }
  void SetOwner(StunMessage* owner) override { owner_ = owner; }
  bool Read(NetworkByteReader& reader) override;
  bool Write(NetworkByteWriter& writer) const override;

 private:
  // `address` XORed (the operation is its own inverse); the empty address when it cannot be.
  net::IPAddress Xor(const net::IPAddress& address) const;

  StunMessage* owner_ = nullptr;
};

class ErrorCodeAttribute : public StunAttributeBase {
 public:
  ErrorCodeAttribute(uint16_t type, uint16_t length);
  // `code` is class × 100 + number (300 to 699).
  ErrorCodeAttribute(int code, std::string reason);

  StunValueKind value_kind() const override { return StunValueKind::kErrorCode; }
  bool Read(NetworkByteReader& reader) override;
  bool Write(NetworkByteWriter& writer) const override;

  int error_class() const { return class_; }
  int number() const { return number_; }
  int code() const { return class_ * 100 + number_; }
  const std::string& reason() const { return reason_; }

 private:
  uint8_t class_ = 0;
  uint8_t number_ = 0;
  std::string reason_;
};

// A list of 16-bit values (UNKNOWN-ATTRIBUTES): the value length is twice the count.
class TypeListAttribute : public StunAttributeBase {
 public:
  TypeListAttribute(uint16_t type, uint16_t length);
  explicit TypeListAttribute(uint16_t type);

  StunValueKind value_kind() const override { return StunValueKind::kTypeList; }
  bool Read(NetworkByteReader& reader) override;
  bool Write(NetworkByteWriter& writer) const override;

  void AddValue(uint16_t value);
  const std::vector<uint16_t>& values() const { return values_; }

 private:
  std::vector<uint16_t> values_;
};

class RawBytesAttribute : public StunAttributeBase {
 public:
  RawBytesAttribute(uint16_t type, uint16_t length);
  RawBytesAttribute(uint16_t type, std::vector<uint8_t> bytes);
  RawBytesAttribute(uint16_t type, std::string_view text);

  StunValueKind value_kind() const override { return StunValueKind::kRawBytes; }
  bool Read(NetworkByteReader& reader) override;
  bool Write(NetworkByteWriter& writer) const override;

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::string text() const { return std::string(bytes_.begin(), bytes_.end()); }
  void SetBytes(std::vector<uint8_t> bytes);

 private:
  std::vector<uint8_t> bytes_;
};

// What the attribute factory makes of a type and value length.
struct StunAttributeMaking {
  std::unique_ptr<StunAttributeBase> attribute;  // null: a type this system does not read
  bool refused = false;                          // a type it reads, with a length it does not take
};

// The attribute for each type this system reads: address kinds for the (XOR-)MAPPED, XOR-PEER,
// XOR-RELAYED and ALTERNATE-SERVER addresses, ERROR-CODE, UNKNOWN-ATTRIBUTES as a type list, the
// others as raw bytes; each with the lengths its RFC allows.
StunAttributeMaking MakeStunAttribute(uint16_t type, uint16_t length);
bool IsKnownStunAttributeType(uint16_t type);

class StunMessage {
 public:
  // With the given id (12 bytes, or 16 for the RFC 3489 form).
  StunMessage(uint16_t type, std::string transaction_id);
  // With a fresh random 12-character id.
  explicit StunMessage(uint16_t type);
  // Type 0 and no id yet: a message about to be parsed.
  StunMessage();
  StunMessage(const StunMessage&) = delete;
  StunMessage& operator=(const StunMessage&) = delete;
  virtual ~StunMessage();

  uint16_t type() const { return type_; }
  uint16_t length() const { return length_; }
  const std::string& transaction_id() const { return transaction_id_; }
  uint32_t reduced_transaction_id() const { return reduced_id_; }
  uint32_t magic_cookie() const { return magic_cookie_; }
  const std::vector<uint8_t>& raw_bytes() const { return raw_bytes_; }
  IntegrityStatus integrity_status() const { return integrity_status_; }
  const std::vector<std::unique_ptr<StunAttributeBase>>& attributes() const { return attributes_; }

  void SetType(uint16_t type) { type_ = type; }
  void SetTransactionId(std::string id);

  // Takes `attribute`: the length grows by 4 + its value length rounded up to a multiple of 4.
  void AddAttribute(std::unique_ptr<StunAttributeBase> attribute);
  // The first attribute of `type`, or null.
  const StunAttributeBase* GetAttribute(uint16_t type) const;
  const SocketAddressAttribute* GetAddress(uint16_t type) const;
  const ErrorCodeAttribute* GetErrorCode() const;
  const RawBytesAttribute* GetRawBytes(uint16_t type) const;

  // The comprehension-required types (below 0x8000) among the attributes that this message does
  // not recognise, in order.
  std::vector<uint16_t> UnknownRequiredAttributeTypes() const;
  // Whether this kind of message recognises `type`.
  virtual bool IsRecognisedAttributeType(uint16_t type) const;

  // Checks MESSAGE-INTEGRITY (else the 4-byte variant) over the raw bytes with `password` as the
  // key, records the outcome and answers it.
  IntegrityStatus CheckIntegrity(std::string_view password);
  // Adds an integrity attribute of `type` and `size` bytes computed with `key`: (0x0008, 20) or
  // (0xC060, 4).
  bool AppendIntegrity(uint16_t type, size_t size, std::string_view key);

  bool SerializeStunMessage(NetworkByteWriter& writer) const;
  bool ParseStunMessage(NetworkByteReader& reader);

  // The attributes whose type `filter` accepts are the same in both messages, byte for byte.
  bool SameAttributes(const StunMessage& other, const std::function<bool(uint16_t)>& filter) const;

 private:
  uint16_t type_ = 0;
  uint16_t length_ = 0;
  std::string transaction_id_;
  uint32_t reduced_id_ = 0;
  uint32_t magic_cookie_ = kStunMagicCookie;
  std::vector<uint8_t> raw_bytes_;
  IntegrityStatus integrity_status_ = IntegrityStatus::kNotChecked;
  // The key last used to check or add integrity; never written to a log.
  std::string integrity_password_;
  std::vector<std::unique_ptr<StunAttributeBase>> attributes_;
};

// A readable name for log lines; "UNKNOWN<n>" for a type without one.
std::string MessageTypeName(uint16_t type);

// The long-term credential key of RFC 5389 section 15.4: MD5 of "username:realm:password".
bool DeriveLongTermKey(std::string_view username, std::string_view realm, std::string_view password,
                       std::string* key);

// The fixed 32-bit function of a transaction id behind StunMessage::reduced_transaction_id.
uint32_t ReduceTransactionId(std::string_view id);

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_STUN_MESSAGE_H_
