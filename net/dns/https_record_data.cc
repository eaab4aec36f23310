/*
 * Decodes the wire form of an HTTPS record into an alias or a service object. Create looks at the
 * leading priority and passes the whole data to the matching Parse, which reads the priority
 * again, then the target name, then the service parameters. Parameters are key, length and value,
 * with strictly increasing keys, and this order lets the service parser handle them in a single
 * pass. Malformed input gives null rather than a partly filled record.
 */
#include "net/dns/https_record_data.h"

#include "net/base/big_endian.h"
#include "net/dns/dns_names.h"
#include "net/dns/dns_protocol.h"

namespace net::dns {
namespace {

// Reads the next service parameter. Keys must strictly increase.
bool ReadServiceParam(BigEndianReader& reader, std::optional<uint16_t> previous_key, uint16_t* key,
                      std::span<const uint8_t>* value) {
  if (!reader.ReadU16(key) || !reader.ReadU16LengthPrefixed(value)) return false;
  // The strict comparison rejects duplicates as well as disorder: keys 1, 3, 3 fail at the second
  // 3. The first parameter has nothing to be compared with.
  return !previous_key || *key > *previous_key;
}

// The value of "mandatory": a non-empty list of strictly increasing keys, never "mandatory" itself.
bool ParseMandatoryKeys(std::span<const uint8_t> value, std::set<uint16_t>* keys) {
  // An even, non-zero length means each two-byte read below succeeds, which is why its result is
  // not checked.
  if (value.empty() || value.size() % 2 != 0) return false;
  BigEndianReader reader(value);
  std::optional<uint16_t> previous;
  while (reader.remaining() > 0) {
    uint16_t key = 0;
    reader.ReadU16(&key);
    if (key == kSvcKeyMandatory || (previous && key <= *previous)) return false;
    keys->insert(key);
    previous = key;
  }
  return true;
}

// The value is a run of length-prefixed ids: the bytes 02 68 32 give "h2". An empty list, an empty
// id or a length running past the end fails. Ids read before a failure stay in the output, so the
// caller must discard it.
bool ParseAlpn(std::span<const uint8_t> value, std::vector<std::string>* ids) {
  if (value.empty()) return false;
  BigEndianReader reader(value);
  while (reader.remaining() > 0) {
    std::span<const uint8_t> id;
    if (!reader.ReadU8LengthPrefixed(&id) || id.empty()) return false;
    ids->emplace_back(AsText(id));
  }
  return true;
}

bool ParseAddresses(std::span<const uint8_t> value, size_t address_size, std::vector<IPAddress>* addresses) {
  // The length must be a whole number of addresses: 8 bytes of IPv4 hints make two, 6 bytes fail.
  if (value.empty() || value.size() % address_size != 0) return false;
  for (size_t i = 0; i < value.size(); i += address_size) addresses->emplace_back(value.subspan(i, address_size));
  return true;
}

}  // namespace

std::unique_ptr<HttpsRecordData> HttpsRecordData::Create(std::span<const uint8_t> data) {
  BigEndianReader reader(data);
  uint16_t priority;
  if (!reader.ReadU16(&priority)) return nullptr;
  // Priority 0 marks alias form; any other value is a service record. This reader is only a peek,
  // as both Parse functions start again from the beginning of the data.
  if (priority == 0) return HttpsAliasRecordData::Parse(data);
  return HttpsServiceRecordData::Parse(data);
}

const HttpsAliasRecordData* HttpsRecordData::AsAlias() const {
  // The cast rests on IsAlias alone, so a subclass must answer it truthfully.
  return IsAlias() ? static_cast<const HttpsAliasRecordData*>(this) : nullptr;
}

const HttpsServiceRecordData* HttpsRecordData::AsService() const {
  return IsAlias() ? nullptr : static_cast<const HttpsServiceRecordData*>(this);
}

std::unique_ptr<HttpsAliasRecordData> HttpsAliasRecordData::Parse(std::span<const uint8_t> data) {
  BigEndianReader reader(data);
  uint16_t priority;
  if (!reader.ReadU16(&priority) || priority != 0) return nullptr;
  auto alias_name = WireNameToDotted(reader, /*require_complete=*/true);
  if (!alias_name) return nullptr;
  std::optional<uint16_t> previous;
  // An alias has no use for parameters, but they are still walked so that truncated or misordered
  // ones reject the record. Their values are dropped.
  while (reader.remaining() > 0) {
    uint16_t key;
    std::span<const uint8_t> value;
    if (!ReadServiceParam(reader, previous, &key, &value)) return nullptr;
    previous = key;
  }
  return std::make_unique<HttpsAliasRecordData>(std::move(*alias_name));
}

bool HttpsAliasRecordData::IsEqual(const RecordData& other) const {
  // The type must match before the downcast, which would otherwise treat an unrelated record as an
  // HTTPS one. AsAlias then returns null for a service record, making the two forms unequal.
  if (other.Type() != Type()) return false;
  const auto* alias = static_cast<const HttpsRecordData&>(other).AsAlias();
  return alias && alias->alias_name_ == alias_name_;
}

// Stores the fields as given; the validation is done in Parse.
HttpsServiceRecordData::HttpsServiceRecordData(uint16_t priority, std::string service_name,
                                               std::set<uint16_t> mandatory_keys, std::vector<std::string> alpn_ids,
                                               bool default_alpn, std::optional<uint16_t> port,
                                               std::vector<IPAddress> ipv4_hint, std::string ech_config,
                                               std::vector<IPAddress> ipv6_hint,
                                               std::map<uint16_t, std::string> unparsed_params)
    : priority_(priority),
      service_name_(std::move(service_name)),
      mandatory_keys_(std::move(mandatory_keys)),
      alpn_ids_(std::move(alpn_ids)),
      default_alpn_(default_alpn),
      port_(port),
      ipv4_hint_(std::move(ipv4_hint)),
      ech_config_(std::move(ech_config)),
      ipv6_hint_(std::move(ipv6_hint)),
      unparsed_params_(std::move(unparsed_params)) {}

std::unique_ptr<HttpsServiceRecordData> HttpsServiceRecordData::Parse(std::span<const uint8_t> data) {
  BigEndianReader reader(data);
  uint16_t priority;
  if (!reader.ReadU16(&priority) || priority == 0) return nullptr;
  auto service_name = WireNameToDotted(reader, /*require_complete=*/true);
  if (!service_name) return nullptr;

  std::set<uint16_t> mandatory_keys;
  std::vector<std::string> alpn_ids;
  // Stays true unless the record carries the parameter that turns the default protocol off.
  bool default_alpn = true;
  std::optional<uint16_t> port;
  std::vector<IPAddress> ipv4_hint;
  std::string ech_config;
  std::vector<IPAddress> ipv6_hint;
  std::map<uint16_t, std::string> unparsed_params;

  if (reader.remaining() > 0) {
    uint16_t key;
    std::span<const uint8_t> value;
    if (!ReadServiceParam(reader, std::nullopt, &key, &value)) return nullptr;
    // Handles the parameter under `expected` when it is the current one, then reads the next.
    bool more = true;
    // Key and value hold one parameter of lookahead, shared by all the calls below. An absent
    // parameter is not an error: its call returns true and leaves the lookahead for a later one.
    // False means a malformed value or a bad next parameter.
    auto handle = [&](uint16_t expected, auto&& interpret) -> bool {
      if (!more || key != expected) return true;
      if (!interpret(value)) return false;
      if (reader.remaining() == 0) {
        more = false;
        return true;
      }
      // The old key is copied into the by-value previous_key before the read overwrites it, so
      // passing key twice is sound.
      return ReadServiceParam(reader, key, &key, &value);
    };
    // The calls must stay in ascending key order, since each looks at the current parameter only
    // once. With keys 1, 3 and 9, the ALPN call takes 1 and loads 3, the port call takes 3 and
    // loads 9, and 9 is left for the code below.
    bool ok =
        handle(kSvcKeyMandatory, [&](auto v) { return ParseMandatoryKeys(v, &mandatory_keys); }) &&
        handle(kSvcKeyAlpn, [&](auto v) { return ParseAlpn(v, &alpn_ids); }) &&
        handle(kSvcKeyNoDefaultAlpn,
               [&](auto v) {
                 // The presence of this key is the whole message, so a value with any bytes in it
                 // is malformed.
                 default_alpn = false;
                 return v.empty();
               }) &&
        handle(kSvcKeyPort,
               [&](auto v) {
                 if (v.size() != 2) return false;
                 // The port is in network byte order: 01 BB is 443.
                 port = ReadU16At(v.data());
                 return true;
               }) &&
        handle(kSvcKeyIPv4Hint, [&](auto v) { return ParseAddresses(v, IPAddress::kIPv4Size, &ipv4_hint); }) &&
        handle(kSvcKeyEch,
               [&](auto v) {
                 // The bytes are kept as they are, without looking inside.
                 ech_config.assign(AsText(v));
                 return true;
               }) &&
        handle(kSvcKeyIPv6Hint, [&](auto v) { return ParseAddresses(v, IPAddress::kIPv6Size, &ipv6_hint); });
    if (!ok) return nullptr;
    // The lookahead may still hold a key beyond the known ones. It has already been read, so it is
    // stored before the loop reads more. Unknown keys do not fail the parse; their raw values are
    // kept by key.
    if (more && key > kSvcKeyIPv6Hint) {
      unparsed_params.emplace(key, std::string(AsText(value)));
      while (reader.remaining() > 0) {
        if (!ReadServiceParam(reader, key, &key, &value)) return nullptr;
        unparsed_params.emplace(key, std::string(AsText(value)));
      }
    }
  }
  return std::make_unique<HttpsServiceRecordData>(priority, std::move(*service_name), std::move(mandatory_keys),
                                                  std::move(alpn_ids), default_alpn, port, std::move(ipv4_hint),
                                                  std::move(ech_config), std::move(ipv6_hint),
                                                  std::move(unparsed_params));
}

bool HttpsServiceRecordData::IsEqual(const RecordData& other) const {
  if (other.Type() != Type()) return false;
  // AsService gives null for an alias record, which then compares unequal.
  const auto* service = static_cast<const HttpsRecordData&>(other).AsService();
  return service && priority_ == service->priority_ && service_name_ == service->service_name_ &&
         mandatory_keys_ == service->mandatory_keys_ && alpn_ids_ == service->alpn_ids_ &&
         default_alpn_ == service->default_alpn_ && port_ == service->port_ && ipv4_hint_ == service->ipv4_hint_ &&
         ech_config_ == service->ech_config_ && ipv6_hint_ == service->ipv6_hint_;
}

bool HttpsServiceRecordData::IsCompatible() const {
  // A record may demand only keys from ALPN to the IPv6 hint. Mandatory keys 1 and 4 are
  // compatible, 1 and 9 are not, and an empty set is compatible.
  for (uint16_t key : mandatory_keys_) {
    if (key < kSvcKeyAlpn || key > kSvcKeyIPv6Hint) return false;
  }
  return true;
}

}  // namespace net::dns
