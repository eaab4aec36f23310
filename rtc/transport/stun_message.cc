/*
 * Reads, builds, signs and checks STUN messages. Parsing keeps a copy of the raw bytes, then makes
 * a typed attribute for each type in a table of known types and lets it read its own value;
 * integrity is later checked against that raw copy, not against the parsed attributes. Writing
 * goes the other way, with each attribute putting out its value and padding after a header the
 * message writes. The message tracks its body length as attributes are added, so an attribute
 * should have its final size by then. XOR-coded addresses depend on the message's transaction id,
 * which is why attributes are given an owner before they are read or written.
 */
#include "rtc/transport/stun_message.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/logging.h"
#include "rtc/base/random_text.h"
#include "rtc/peer_connection/rtc_histograms.h"

namespace rtc {
namespace {

// Rounds up to the next multiple of four, the STUN attribute alignment: 5 gives 8, 8 stays 8 and 0
// stays 0.
size_t Padded(size_t length) { return (length + 3) & ~size_t{3}; }

// Four bytes of zero byte, family and port, then the address: 4 + 16 = 20 for IPv6. Anything else,
// an empty address included, counts as 8.
uint16_t AddressValueLength(const net::IPAddress& ip) { return ip.IsIPv6() ? 20 : 8; }

// SHA-1 fetched from the provider once: naming the digest at every call looks it up again.
const EVP_MD* Sha1() {
  // The static is initialised once, even with several threads calling. The fetched digest is never
  // released because it is used for the rest of the process; if the fetch fails, the built-in
  // SHA-1 takes its place.
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return fetched ? fetched : EVP_sha1();
  }();
  return md;
}

// HMAC-SHA1 of `data` with `key` into `out`: its size (20), or 0 when it cannot be computed.
unsigned int HmacSha1(std::string_view key, std::span<const uint8_t> data, uint8_t out[EVP_MAX_MD_SIZE]) {
  unsigned int size = 0;
  if (!HMAC(Sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &size)) return 0;
  return size;
}

// The histogram of one integrity outcome, by the message's class and, for an error response,
// its error code.
enum IntegritySite {
  // The values index both kIntegritySiteNames and g_integrity_sites, so a new entry must go before
  // kSiteCount and at the same place in the name list.
  kSiteRequest,
  kSiteIndication,
  kSiteSuccess,
  kSiteError300,
  kSiteError400,
  kSiteError401,
  kSiteError420,
  kSiteError438,
  kSiteError500,
  kSiteError600,
  kSiteErrorOther,
  kSiteErrorWithoutCode,
  kSiteCount,
};

constexpr const char* kIntegritySiteNames[kSiteCount] = {
    "Brontile.Rtc.StunIntegrity.Request",          "Brontile.Rtc.StunIntegrity.Indication",
    "Brontile.Rtc.StunIntegrity.SuccessResponse",  "Brontile.Rtc.StunIntegrity.ErrorResponse.300",
    "Brontile.Rtc.StunIntegrity.ErrorResponse.400", "Brontile.Rtc.StunIntegrity.ErrorResponse.401",
    "Brontile.Rtc.StunIntegrity.ErrorResponse.420", "Brontile.Rtc.StunIntegrity.ErrorResponse.438",
    "Brontile.Rtc.StunIntegrity.ErrorResponse.500", "Brontile.Rtc.StunIntegrity.ErrorResponse.600",
    "Brontile.Rtc.StunIntegrity.ErrorResponse.Other", "Brontile.Rtc.StunIntegrity.ErrorResponse.NoCode",
};

std::atomic<RtcHistogram*> g_integrity_sites[kSiteCount];

IntegritySite SiteFor(const StunMessage& message) {
  switch (message.type() & kStunClassMask) {
    case kStunRequestClass: return kSiteRequest;
    case kStunIndicationClass: return kSiteIndication;
    case kStunSuccessResponseClass: return kSiteSuccess;
    // The class has two bits, so what is left after the three cases is an error response, sorted
    // by its code below.
    default: break;
  }
  const ErrorCodeAttribute* error = message.GetErrorCode();
  if (!error) return kSiteErrorWithoutCode;
  switch (error->code()) {
    case 300: return kSiteError300;
    case 400: return kSiteError400;
    case 401: return kSiteError401;
    case 420: return kSiteError420;
    case 438: return kSiteError438;
    case 500: return kSiteError500;
    case 600: return kSiteError600;
    default: return kSiteErrorOther;
  }
}

}  // namespace

// Attributes.

StunAttributeBase::~StunAttributeBase() = default;

void StunAttributeBase::SetOwner(StunMessage*) {}

bool StunAttributeBase::ReadPadding(NetworkByteReader& reader, size_t length) {
  const size_t size = Padded(length) - length;
  // The received padding bytes are kept, not dropped, so that writing the attribute again gives
  // the same bytes. A value of 5 bytes is followed by 3 of padding, which are not part of its
  // length.
  if (!reader.ReadBytes(size, padding_)) return false;
  padding_size_ = static_cast<uint8_t>(size);
  return true;
}

void StunAttributeBase::WritePadding(NetworkByteWriter& writer, size_t length) const {
  const size_t size = Padded(length) - length;
  // Stored padding is reused when its size still fits the value. If the value has changed from 5
  // bytes to 6, 2 bytes are needed instead of 3 and the writer supplies fresh ones.
  if (padding_size_ == size) {
    writer.WriteBytes(std::span<const uint8_t>(padding_, size));
  } else {
    writer.WritePadding(size);
  }
}

SocketAddressAttribute::SocketAddressAttribute(uint16_t type, const EndpointAddress& address)
    : StunAttributeBase(type, AddressValueLength(address.ip)), address_(address) {}

SocketAddressAttribute::SocketAddressAttribute(uint16_t type, uint16_t length) : StunAttributeBase(type, length) {}

void SocketAddressAttribute::SetAddress(const EndpointAddress& address) {
  address_ = address;
  // This changes the attribute's own length. A message that already holds the attribute counted
  // the earlier length in AddAttribute, so a switch between IPv4 and IPv6 belongs before that
  // call.
  SetLength(AddressValueLength(address.ip));
}

int SocketAddressAttribute::family() const {
  if (address_.ip.IsIPv4()) return kFamilyIPv4;
  if (address_.ip.IsIPv6()) return kFamilyIPv6;
  return kFamilyNone;
}

bool SocketAddressAttribute::Read(NetworkByteReader& reader) {
  uint8_t ignored = 0, family = 0;
  uint16_t port = 0;
  if (!reader.ReadU8(&ignored) || !reader.ReadU8(&family) || !reader.ReadU16(&port)) return false;
  uint8_t bytes[16];
  size_t size;
  if (family == 2) {
    // The family byte and the declared length must agree: 4 + 16 = 20 for IPv6 and 4 + 4 = 8 for
    // IPv4. Otherwise the reader would end up out of step with the next attribute.
    if (length() != 20) return false;
    size = 16;
  } else if (family == 1) {
    if (length() != 8) return false;
    size = 4;
  } else {
    return false;
  }
  if (!reader.ReadBytes(size, bytes)) return false;
  address_.hostname.clear();
  address_.ip = net::IPAddress(std::span<const uint8_t>(bytes, size));
  address_.port = port;
  return true;
}

bool SocketAddressAttribute::Write(NetworkByteWriter& writer) const {
  // Without an IP there is no family to write, and the failure makes SerializeStunMessage fail as
  // well.
  if (address_.ip.empty()) return false;
  writer.WriteU8(0);
  writer.WriteU8(address_.ip.IsIPv4() ? 1 : 2);
  writer.WriteU16(address_.port);
  writer.WriteBytes(address_.ip.bytes());
  return true;
}

XoredSocketAddressAttribute::XoredSocketAddressAttribute(uint16_t type, const EndpointAddress& address)
    : SocketAddressAttribute(type, address) {}

XoredSocketAddressAttribute::XoredSocketAddressAttribute(uint16_t type, uint16_t length)
    : SocketAddressAttribute(type, length) {}

net::IPAddress XoredSocketAddressAttribute::Xor(const net::IPAddress& address) const {
  if (!owner_) return {};
  uint8_t bytes[16];
  const uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
  if (address.IsIPv4()) {
    for (int i = 0; i < 4; ++i) bytes[i] = address.bytes()[i] ^ cookie[i];
    return net::IPAddress(std::span<const uint8_t>(bytes, 4));
  }
  if (address.IsIPv6()) {
    const std::string& id = owner_->transaction_id();
    if (id.size() != kStunTransactionIdSize) return {};
    for (int i = 0; i < 4; ++i) bytes[i] = address.bytes()[i] ^ cookie[i];
    for (int i = 0; i < 12; ++i) bytes[4 + i] = address.bytes()[4 + i] ^ static_cast<uint8_t>(id[i]);
    return net::IPAddress(std::span<const uint8_t>(bytes, 16));
  }
  return {};
}

bool XoredSocketAddressAttribute::Read(NetworkByteReader& reader) {
  // The base class reads the masked port and address as if they were plain, and they are unmasked
  // in place afterwards.
  if (!SocketAddressAttribute::Read(reader)) return false;
  // The port is masked with the upper half of the cookie, 0x2112: port 0x1234 travels as 0x3326.
  address_.port ^= static_cast<uint16_t>(kStunMagicCookie >> 16);
  address_.ip = Xor(address_.ip);
  return true;
}

bool XoredSocketAddressAttribute::Write(NetworkByteWriter& writer) const {
  const net::IPAddress xored = Xor(address_.ip);
  // An unconvertible address fails here, before a byte of the value is written.
  if (xored.empty()) return false;
  writer.WriteU8(0);
  writer.WriteU8(xored.IsIPv4() ? 1 : 2);
  writer.WriteU16(address_.port ^ static_cast<uint16_t>(kStunMagicCookie >> 16));
  writer.WriteBytes(xored.bytes());
  return true;
}

ErrorCodeAttribute::ErrorCodeAttribute(uint16_t type, uint16_t length) : StunAttributeBase(type, length) {}

ErrorCodeAttribute::ErrorCodeAttribute(int code, std::string reason)
    : StunAttributeBase(kStunAttrErrorCode, static_cast<uint16_t>(4 + reason.size())),
      class_(static_cast<uint8_t>(code / 100)),
      number_(static_cast<uint8_t>(code % 100)),
      reason_(std::move(reason)) {}

bool ErrorCodeAttribute::Read(NetworkByteReader& reader) {
  // The first four bytes hold the code. This check also keeps length() - 4 below from wrapping
  // around.
  if (length() < 4) return false;
  uint32_t word = 0;
  if (!reader.ReadU32(&word)) return false;
  // The class is in the low three bits of the third byte and the number in the fourth; the
  // reserved bits above are ignored. The word 0x0414 gives class 4, number 20.
  class_ = static_cast<uint8_t>((word >> 8) & 0x7);
  number_ = static_cast<uint8_t>(word & 0xff);
  if (!reader.ReadBytes(length() - 4u, &reason_)) return false;
  return ReadPadding(reader, length());
}

bool ErrorCodeAttribute::Write(NetworkByteWriter& writer) const {
  writer.WriteU32(static_cast<uint32_t>(class_) * 256 + number_);
  writer.WriteBytes(reason_);
  WritePadding(writer, 4 + reason_.size());
  return true;
}

TypeListAttribute::TypeListAttribute(uint16_t type, uint16_t length) : StunAttributeBase(type, length) {}

TypeListAttribute::TypeListAttribute(uint16_t type) : StunAttributeBase(type, 0) {}

bool TypeListAttribute::Read(NetworkByteReader& reader) {
  // Each entry takes two bytes, so an odd length cannot be a list of types.
  if (length() % 2) return false;
  values_.clear();
  for (size_t i = 0; i < length() / 2u; ++i) {
    uint16_t value = 0;
    if (!reader.ReadU16(&value)) return false;
    values_.push_back(value);
  }
  return ReadPadding(reader, length());
}

bool TypeListAttribute::Write(NetworkByteWriter& writer) const {
  for (uint16_t value : values_) writer.WriteU16(value);
  // An odd number of entries leaves the value two bytes short of alignment: three types make 6
  // bytes and need 2 of padding.
  WritePadding(writer, values_.size() * 2);
  return true;
}

void TypeListAttribute::AddValue(uint16_t value) {
  values_.push_back(value);
  // The owner's length is not updated from here, so the list should be filled before it is passed
  // to AddAttribute.
  SetLength(static_cast<uint16_t>(values_.size() * 2));
}

RawBytesAttribute::RawBytesAttribute(uint16_t type, uint16_t length) : StunAttributeBase(type, length) {}

RawBytesAttribute::RawBytesAttribute(uint16_t type, std::vector<uint8_t> bytes)
    : StunAttributeBase(type, static_cast<uint16_t>(bytes.size())), bytes_(std::move(bytes)) {}

RawBytesAttribute::RawBytesAttribute(uint16_t type, std::string_view text)
    : RawBytesAttribute(type, std::vector<uint8_t>(text.begin(), text.end())) {}

void RawBytesAttribute::SetBytes(std::vector<uint8_t> bytes) {
  bytes_ = std::move(bytes);
  // As with the other setters, the owner's length does not follow. AppendIntegrity may call this
  // on an attribute already added because the new value has the size of the placeholder.
  SetLength(static_cast<uint16_t>(bytes_.size()));
}

bool RawBytesAttribute::Read(NetworkByteReader& reader) {
  if (!reader.ReadBytes(length(), &bytes_)) return false;
  return ReadPadding(reader, length());
}

bool RawBytesAttribute::Write(NetworkByteWriter& writer) const {
  writer.WriteBytes(bytes_);
  WritePadding(writer, bytes_.size());
  return true;
}

// The factory.

namespace {

// Selects the class that MakeStunAttribute builds for a type. Several STUN attributes with
// different meanings share kRawBytes, as their values are kept as plain bytes.
enum class Kind { kNone, kAddress, kXorAddress, kErrorCode, kTypeList, kRawBytes };

// The length limits are inclusive and refer to the value without its padding. Equal limits mean a
// fixed size, and 0 to 0 means a flag with no value.
struct KnownType {
  uint16_t type;
  Kind kind;
  uint16_t min_length;
  uint16_t max_length;
};

// The text attributes' limits are RFC 5389's (USERNAME 513 bytes, the others 763).
constexpr KnownType kKnownTypes[] = {
    {kStunAttrMappedAddress, Kind::kAddress, 8, 20},
    {kStunAttrUsername, Kind::kRawBytes, 0, 513},
    {kStunAttrMessageIntegrity, Kind::kRawBytes, 20, 20},
    {kStunAttrErrorCode, Kind::kErrorCode, 4, 4 + 763},
    {kStunAttrUnknownAttributes, Kind::kTypeList, 0, 0xffff},
    {kStunAttrChannelNumber, Kind::kRawBytes, 4, 4},
    {kStunAttrLifetime, Kind::kRawBytes, 4, 4},
    {kStunAttrXorPeerAddress, Kind::kXorAddress, 8, 20},
    {kStunAttrData, Kind::kRawBytes, 0, 0xffff},
    {kStunAttrRealm, Kind::kRawBytes, 0, 763},
    {kStunAttrNonce, Kind::kRawBytes, 0, 763},
    {kStunAttrXorRelayedAddress, Kind::kXorAddress, 8, 20},
    {kStunAttrEvenPort, Kind::kRawBytes, 1, 1},
    {kStunAttrRequestedTransport, Kind::kRawBytes, 4, 4},
    {kStunAttrDontFragment, Kind::kRawBytes, 0, 0},
    {kStunAttrXorMappedAddress, Kind::kXorAddress, 8, 20},
    {kStunAttrReservationToken, Kind::kRawBytes, 8, 8},
    {kStunAttrPriority, Kind::kRawBytes, 4, 4},
    {kStunAttrUseCandidate, Kind::kRawBytes, 0, 0},
    {kStunAttrSoftware, Kind::kRawBytes, 0, 763},
    {kStunAttrAlternateServer, Kind::kAddress, 8, 20},
    {kStunAttrFingerprint, Kind::kRawBytes, 4, 4},
    {kStunAttrIceControlled, Kind::kRawBytes, 8, 8},
    {kStunAttrIceControlling, Kind::kRawBytes, 8, 8},
    {kStunAttrShortMessageIntegrity, Kind::kRawBytes, 4, 4},
};

const KnownType* FindKnownType(uint16_t type) {
  for (const KnownType& known : kKnownTypes) {
    if (known.type == type) return &known;
  }
  return nullptr;
}

}  // namespace

bool IsKnownStunAttributeType(uint16_t type) { return FindKnownType(type) != nullptr; }

// There are three outcomes. An unknown type gives no attribute and no refusal, so the parser can
// skip it; a known type with a bad length is refused, which fails the parse; otherwise an
// attribute of that length is returned, still to be read.
StunAttributeMaking MakeStunAttribute(uint16_t type, uint16_t length) {
  StunAttributeMaking made;
  const KnownType* known = FindKnownType(type);
  if (!known) return made;
  // The table's range of 8 to 20 would let an address of, say, 12 bytes through, so address kinds
  // must also match one of the two exact sizes.
  if (length < known->min_length || length > known->max_length ||
      ((known->kind == Kind::kAddress || known->kind == Kind::kXorAddress) && length != 8 && length != 20)) {
    made.refused = true;
    return made;
  }
  switch (known->kind) {
    case Kind::kAddress: made.attribute = std::make_unique<SocketAddressAttribute>(type, length); break;
    case Kind::kXorAddress: made.attribute = std::make_unique<XoredSocketAddressAttribute>(type, length); break;
    case Kind::kErrorCode: made.attribute = std::make_unique<ErrorCodeAttribute>(type, length); break;
    case Kind::kTypeList: made.attribute = std::make_unique<TypeListAttribute>(type, length); break;
    case Kind::kRawBytes: made.attribute = std::make_unique<RawBytesAttribute>(type, length); break;
    case Kind::kNone: break;
  }
  return made;
}

// The message.

uint32_t ReduceTransactionId(std::string_view id) {
  // FNV-1a over the id's bytes.
  uint32_t hash = 2166136261u;
  // The XOR comes before the multiplication, as FNV-1a requires, and the product wraps at 32 bits.
  // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits of the hash. An
  // empty id gives the starting value.
  for (char c : id) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

StunMessage::StunMessage(uint16_t type, std::string transaction_id) : type_(type) {
  SetTransactionId(std::move(transaction_id));
}

StunMessage::StunMessage(uint16_t type) : StunMessage(type, CreateRandomText(kStunTransactionIdSize)) {}

StunMessage::StunMessage() : StunMessage(0, std::string()) {}

StunMessage::~StunMessage() {
  // The key does not outlive the message in memory.
  OPENSSL_cleanse(integrity_password_.data(), integrity_password_.size());
}

// The reduced id is derived from the full one, so both are replaced together; assigning
// transaction_id_ directly would leave them out of step.
void StunMessage::SetTransactionId(std::string id) {
  transaction_id_ = std::move(id);
  reduced_id_ = ReduceTransactionId(transaction_id_);
}

void StunMessage::AddAttribute(std::unique_ptr<StunAttributeBase> attribute) {
  // The owner is set first so that an attribute whose encoding depends on the transaction id can
  // find it when written.
  attribute->SetOwner(this);
  // Adds the 4-byte attribute header and the padded value: a 5-byte username adds 4 + 8 = 12. The
  // attribute's own length field still says 5.
  length_ = static_cast<uint16_t>(length_ + 4 + Padded(attribute->length()));
  attributes_.push_back(std::move(attribute));
}

// With duplicates the first one in message order wins. The typed getters below are built on this
// and see the same one.
const StunAttributeBase* StunMessage::GetAttribute(uint16_t type) const {
  for (const auto& attribute : attributes_) {
    if (attribute->type() == type) return attribute.get();
  }
  return nullptr;
}

const SocketAddressAttribute* StunMessage::GetAddress(uint16_t type) const {
  const StunAttributeBase* attribute = GetAttribute(type);
  // The kind is checked before the cast because nothing in the type number itself proves the class
  // of the object. The XOR form derives from the plain one, so either kind may be returned.
  if (!attribute || (attribute->value_kind() != StunValueKind::kAddress &&
                     attribute->value_kind() != StunValueKind::kXorAddress))
    return nullptr;
  return static_cast<const SocketAddressAttribute*>(attribute);
}

const ErrorCodeAttribute* StunMessage::GetErrorCode() const {
  const StunAttributeBase* attribute = GetAttribute(kStunAttrErrorCode);
  if (!attribute || attribute->value_kind() != StunValueKind::kErrorCode) return nullptr;
  return static_cast<const ErrorCodeAttribute*>(attribute);
}

const RawBytesAttribute* StunMessage::GetRawBytes(uint16_t type) const {
  const StunAttributeBase* attribute = GetAttribute(type);
  if (!attribute || attribute->value_kind() != StunValueKind::kRawBytes) return nullptr;
  return static_cast<const RawBytesAttribute*>(attribute);
}

bool StunMessage::IsRecognisedAttributeType(uint16_t type) const { return IsKnownStunAttributeType(type); }

std::vector<uint16_t> StunMessage::UnknownRequiredAttributeTypes() const {
  std::vector<uint16_t> unknown;
  for (const auto& attribute : attributes_) {
    // STUN reserves types below 0x8000 for attributes a receiver must understand; those from
    // 0x8000 up may be ignored and are not reported.
    if (attribute->type() < 0x8000 && !IsRecognisedAttributeType(attribute->type()))
      unknown.push_back(attribute->type());
  }
  return unknown;
}

namespace {

// Whether the raw message holds a valid integrity attribute of `type` and `size` bytes:
// HMAC-SHA1 with `key` over everything before it, the header's length set to end with it.
// Answers false for a message without one (the caller tells the two apart first).
bool ValidateIntegrity(const std::vector<uint8_t>& raw, uint16_t type, size_t size, std::string_view key) {
  if (raw.size() < kStunHeaderSize) return false;
  size_t offset = kStunHeaderSize;
  // Walks the raw attributes until one has the wanted type, and the first such one decides. Each
  // step moves at least 4 bytes, so the loop ends even on zero-length attributes.
  while (offset + 4 <= raw.size()) {
    const uint16_t attribute_type = static_cast<uint16_t>(raw[offset] << 8 | raw[offset + 1]);
    const uint16_t attribute_length = static_cast<uint16_t>(raw[offset + 2] << 8 | raw[offset + 3]);
    if (attribute_type == type) {
      // The value must have the exact expected size and lie wholly inside the message, since the
      // comparison below reads it directly from the raw bytes.
      if (attribute_length != size || offset + 4 + size > raw.size()) return false;
      // The signed part with its length field changed: on the stack for messages of one
      // datagram, which is all of them in practice.
      uint8_t inline_copy[1500];
      std::vector<uint8_t> heap_copy;
      uint8_t* signed_part = inline_copy;
      if (offset > sizeof(inline_copy)) {
        heap_copy.resize(offset);
        signed_part = heap_copy.data();
      }
      std::memcpy(signed_part, raw.data(), offset);
      // The sender computed the HMAC with the header length ending at the integrity attribute, so
      // later attributes such as a fingerprint must not count. With a 20-byte header and the
      // attribute at offset 44, a 20-byte HMAC gives 44 - 20 + 4 + 20 = 48.
      const size_t length = offset - kStunHeaderSize + 4 + Padded(size);
      signed_part[2] = static_cast<uint8_t>(length >> 8);
      signed_part[3] = static_cast<uint8_t>(length);
      uint8_t mac[EVP_MAX_MD_SIZE];
      // A failed HMAC reports size 0 and is rejected here. A size of 4 passes, and then just the
      // first 4 of the 20 bytes are compared.
      if (HmacSha1(key, std::span<const uint8_t>(signed_part, offset), mac) < size) return false;
      // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not reveal how
      // much of a guessed HMAC was right.
      return CRYPTO_memcmp(mac, raw.data() + offset + 4, size) == 0;
    }
    offset += 4 + Padded(attribute_length);
  }
  return false;
}

}  // namespace

IntegrityStatus StunMessage::CheckIntegrity(std::string_view password) {
  // The password is remembered whatever the outcome, and the destructor wipes it.
  integrity_password_.assign(password);
  IntegrityStatus status;
  // The full-length attribute takes precedence: if it is present but wrong, the short one is not
  // tried. Validation needs the raw bytes that ParseStunMessage saved.
  if (GetAttribute(kStunAttrMessageIntegrity)) {
    status = ValidateIntegrity(raw_bytes_, kStunAttrMessageIntegrity, kStunMessageIntegritySize, password)
                 ? IntegrityStatus::kValid
                 : IntegrityStatus::kInvalid;
  } else if (GetAttribute(kStunAttrShortMessageIntegrity)) {
    status = ValidateIntegrity(raw_bytes_, kStunAttrShortMessageIntegrity, kStunShortMessageIntegritySize, password)
                 ? IntegrityStatus::kValid
                 : IntegrityStatus::kInvalid;
  } else {
    status = IntegrityStatus::kNoIntegrity;
  }
  integrity_status_ = status;
  // The message's type and error code choose the histogram, so the check must come after parsing.
  const IntegritySite site = SiteFor(*this);
  AddSampleAtSite(g_integrity_sites[site], [site] { return GetEnumerationHistogram(kIntegritySiteNames[site], 4); },
                  static_cast<int32_t>(status));
  return status;
}

bool StunMessage::AppendIntegrity(uint16_t type, size_t size, std::string_view key) {
  // The attribute goes in with dummy bytes of the final size, so that the header length already
  // counts it when the message is written out for signing.
  auto placeholder = std::make_unique<RawBytesAttribute>(type, std::vector<uint8_t>(size, '0'));
  RawBytesAttribute* attribute = placeholder.get();
  AddAttribute(std::move(placeholder));
  NetworkByteWriter writer;
  if (!SerializeStunMessage(writer)) return false;
  // The signed part ends just before the attribute's 4-byte header. This relies on size being a
  // multiple of four, as no padding is subtracted. With a 20-byte header, 24 bytes of attributes
  // and a full HMAC, the writer holds 68 bytes and the first 44 are signed.
  const size_t signed_length = writer.size() - size - 4;
  uint8_t mac[EVP_MAX_MD_SIZE];
  if (HmacSha1(key, std::span<const uint8_t>(writer.bytes().data(), signed_length), mac) !=
      kStunMessageIntegritySize) {
    LOG(ERROR) << "the message integrity of a STUN message could not be computed";
    return false;
  }
  // The HMAC is computed in full and cut to size, which is how the short form gets its 4 bytes.
  // Attributes added after this are not covered by it.
  attribute->SetBytes(std::vector<uint8_t>(mac, mac + size));
  integrity_password_.assign(key);
  integrity_status_ = IntegrityStatus::kValid;
  return true;
}

bool StunMessage::SerializeStunMessage(NetworkByteWriter& writer) const {
  writer.WriteU16(type_);
  writer.WriteU16(length_);
  // An id of the legacy size already includes the four bytes where the cookie would stand, so
  // writing the cookie too would shift everything after it.
  if (transaction_id_.size() != kStunLegacyTransactionIdSize) writer.WriteU32(magic_cookie_);
  writer.WriteBytes(transaction_id_);
  for (const auto& attribute : attributes_) {
    writer.WriteU16(attribute->type());
    writer.WriteU16(attribute->length());
    if (!attribute->Write(writer)) return false;
  }
  return true;
}

bool StunMessage::ParseStunMessage(NetworkByteReader& reader) {
  // The copy is taken before anything is read, because reading moves the reader on. It also keeps
  // the attributes that are skipped below, which the HMAC covers.
  const std::span<const uint8_t> unread = reader.unread();
  raw_bytes_.assign(unread.begin(), unread.end());
  if (!reader.ReadU16(&type_)) return false;
  // STUN types leave the top bits zero. RTP and RTCP version 2 packets have this bit set, so they
  // are turned away here.
  if (type_ & 0x8000) return false;
  if (!reader.ReadU16(&length_)) return false;
  std::string cookie, rest;
  if (!reader.ReadBytes(4, &cookie) || !reader.ReadBytes(12, &rest)) return false;
  const uint32_t cookie_value = static_cast<uint32_t>(static_cast<uint8_t>(cookie[0])) << 24 |
                                static_cast<uint32_t>(static_cast<uint8_t>(cookie[1])) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(cookie[2])) << 8 |
                                static_cast<uint8_t>(cookie[3]);
  // With the magic cookie present the id is the 12 bytes after it. Without it, the message follows
  // the older format and all 16 bytes are the id.
  SetTransactionId(cookie_value == kStunMagicCookie ? rest : cookie + rest);
  // The declared length must match what is left exactly, so both a truncated message and one with
  // trailing bytes are refused.
  if (reader.remaining() != length_) return false;
  attributes_.clear();
  // Every attribute takes 4 bytes at least: one allocation for the list, not one per doubling.
  attributes_.reserve(std::min<size_t>(length_ / 8 + 1, 32));
  while (reader.remaining() > 0) {
    uint16_t attribute_type = 0, attribute_length = 0;
    if (!reader.ReadU16(&attribute_type) || !reader.ReadU16(&attribute_length)) return false;
    StunAttributeMaking made = MakeStunAttribute(attribute_type, attribute_length);
    if (made.refused) return false;
    if (!made.attribute) {
      // The declared length does not include padding, so the skip adds it to land on the next
      // attribute header.
      if (!reader.Skip(Padded(attribute_length))) return false;
      // The message keeps what it holds: written again, its length counts no skipped attribute.
      length_ = static_cast<uint16_t>(length_ - 4 - Padded(attribute_length));
      continue;
    }
    // An XOR address unmasks itself while reading and needs the transaction id for IPv6, so the
    // owner must be known first.
    made.attribute->SetOwner(this);
    if (!made.attribute->Read(reader)) return false;
    attributes_.push_back(std::move(made.attribute));
  }
  return true;
}

// Compares the attributes whose type the filter accepts by their written values, regardless of
// order. The first loop finds values that differ or are absent in the other message; the second
// finds types that only the other has. Repeated types are compared with the first of that type in
// the other message.
bool StunMessage::SameAttributes(const StunMessage& other, const std::function<bool(uint16_t)>& filter) const {
  for (const auto& mine : attributes_) {
    if (!filter(mine->type())) continue;
    const StunAttributeBase* theirs = other.GetAttribute(mine->type());
    if (!theirs) return false;
    NetworkByteWriter a, b;
    if (!mine->Write(a) || !theirs->Write(b)) return false;
    if (a.bytes() != b.bytes()) return false;
  }
  for (const auto& theirs : other.attributes()) {
    if (filter(theirs->type()) && !GetAttribute(theirs->type())) return false;
  }
  return true;
}

std::string MessageTypeName(uint16_t type) {
  switch (type) {
    case kStunBindingRequest: return "BINDING REQUEST";
    case kStunAllocateRequest: return "ALLOCATE REQUEST";
    case kStunRefreshRequest: return "REFRESH REQUEST";
    case kStunSendRequest: return "SEND REQUEST";
    case kStunDataRequest: return "DATA REQUEST";
    case kStunCreatePermissionRequest: return "CREATE PERMISSION REQUEST";
    case kStunChannelBindRequest: return "CHANNEL BIND REQUEST";
    case kStunBindingIndication: return "BINDING INDICATION";
    case kStunSendIndication: return "SEND INDICATION";
    case kStunDataIndication: return "DATA INDICATION";
    case kStunBindingSuccessResponse: return "BINDING SUCCESS RESPONSE";
    case kStunAllocateSuccessResponse: return "ALLOCATE SUCCESS RESPONSE";
    case kStunRefreshSuccessResponse: return "REFRESH SUCCESS RESPONSE";
    case kStunCreatePermissionSuccessResponse: return "CREATE PERMISSION SUCCESS RESPONSE";
    case kStunChannelBindSuccessResponse: return "CHANNEL BIND SUCCESS RESPONSE";
    case kStunBindingErrorResponse: return "BINDING ERROR RESPONSE";
    case kStunAllocateErrorResponse: return "ALLOCATE ERROR RESPONSE";
    case kStunRefreshErrorResponse: return "REFRESH ERROR RESPONSE";
    case kStunCreatePermissionErrorResponse: return "CREATE PERMISSION ERROR RESPONSE";
    case kStunChannelBindErrorResponse: return "CHANNEL BIND ERROR RESPONSE";
    case kStunPingRequest: return "PING REQUEST";
    case kStunPingSuccessResponse: return "PING SUCCESS RESPONSE";
    case kStunPingErrorResponse: return "PING ERROR RESPONSE";
    // The number is printed in decimal, so type 0x0999 shows as UNKNOWN<2457>.
    default: return "UNKNOWN<" + std::to_string(type) + ">";
  }
}

bool DeriveLongTermKey(std::string_view username, std::string_view realm, std::string_view password,
                       std::string* key) {
  std::string joined;
  // Reserving the full size, with 2 for the colons, keeps the string from growing while it is
  // filled. Growth would leave copies of the password in freed memory that the wipe below does not
  // reach.
  joined.reserve(username.size() + realm.size() + password.size() + 2);
  joined.append(username).append(":").append(realm).append(":").append(password);
  unsigned char digest[EVP_MAX_MD_SIZE];  // 64 bytes
  unsigned int size = 0;
  const bool ok = EVP_Digest(joined.data(), joined.size(), digest, &size, EVP_md5(), nullptr) == 1;
  // Wiped before the result is checked, so the joined password is cleared on failure too.
  OPENSSL_cleanse(joined.data(), joined.size());
  if (!ok || size == 0) return false;
  // The key is the raw 16-byte MD5 digest, not hex text, and may contain zero bytes; it must be
  // handled by size, not as a C string. On failure the caller's key is left unchanged.
  key->assign(reinterpret_cast<const char*>(digest), size);
  OPENSSL_cleanse(digest, sizeof(digest));
  return true;
}

}  // namespace rtc
