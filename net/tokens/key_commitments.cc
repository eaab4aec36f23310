/*
 * Turns JSON text from a command-line switch into a map from issuer origin to key commitment, then
 * answers lookups and redemption record expiry from that map. The constructor parses the text
 * once. The document parser hands each member to the commitment parser and leaves out members that
 * fail, so one bad issuer does not lose the others. Expiry checks go through the same lookup and
 * need both a listed key and an age below the record's lifetime.
 */
#include "net/tokens/key_commitments.h"

#include <algorithm>
#include <limits>

#include "base/command_line.h"
#include "base/json_text.h"
#include "base/logging.h"
#include "base/strings/base64.h"

namespace net {

namespace {

// Decimal digits only (no sign, no spaces), within `max`.
std::optional<uint64_t> ParseDecimal(std::string_view text, uint64_t max) {
  // Without this test an empty string would fall through the loop and be read as 0.
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so `value` never wraps. With a max of 4294967295 and `value` at
    // 429496729, a next digit of 5 passes, while 6 lowers the quotient to 429496728 and is
    // refused. `max` must be at least 9, or the subtraction could wrap.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A positive integer member that fits in 32 bits.
std::optional<uint32_t> PositiveInt(const Json::Value& object, const char* name) {
  const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
  // Written as an integer: 1.0 is not one.
  if (!member || (member->type() != Json::intValue && member->type() != Json::uintValue) || !member->isInt())
    return std::nullopt;
  // isInt() has already held the value to the signed range, so the accepted values are 1 to
  // 2147483647; 3000000000 is refused although it would fit the unsigned result.
  const int value = member->asInt();
  if (value <= 0) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// The result points into `object`, so it is usable only while that value lives unchanged; null
// means there is no such member.
const Json::Value* Member(const Json::Value& object, const char* name) {
  return object.find(name, name + std::char_traits<char>::length(name));
}

}  // namespace

const char* TokenProtocolVersionText(TokenProtocolVersion version) {
  for (const TokenProtocolVersionName& entry : kSupportedTokenVersions)
    if (entry.version == version) return entry.text;
  return "";
}

// Null rejects the whole commitment. A missing keys member is no failure: the commitment comes
// back with an empty key list, and every redemption record checked against it then counts as
// expired.
std::unique_ptr<KeyCommitment> ParseKeyCommitment(const Json::Value& value, base::Time now) {
  if (!value.isObject()) return nullptr;
  auto commitment = std::make_unique<KeyCommitment>();
  const Json::Value* inner = nullptr;
  // The order of kSupportedTokenVersions sets the preference, not the order of members in the
  // JSON.
  for (const TokenProtocolVersionName& entry : kSupportedTokenVersions) {
    const Json::Value* candidate = Member(value, entry.text);
    if (!candidate) continue;
    // The first version present decides; a malformed one is not passed over for a later one.
    if (!candidate->isObject()) return nullptr;
    const Json::Value* named = Member(*candidate, kProtocolVersionMember);
    if (!named || !named->isString() || named->asString() != entry.text) return nullptr;
    commitment->protocol_version = entry.version;
    inner = candidate;
    break;
  }
  if (!inner) return nullptr;
  std::optional<uint32_t> id = PositiveInt(*inner, kIdMember);
  std::optional<uint32_t> batch_size = PositiveInt(*inner, kBatchSizeMember);
  if (!id || !batch_size) return nullptr;
  commitment->id = *id;
  commitment->batch_size = *batch_size;
  const Json::Value* keys = Member(*inner, kKeysMember);
  if (!keys) return commitment;
  if (!keys->isObject()) return nullptr;
  for (auto it = keys->begin(); it != keys->end(); ++it) {
    const Json::Value& key = *it;
    // Skipped before its name is looked at, so a non-object member is harmless whatever it is
    // called, whereas an object under a non-decimal name rejects the commitment.
    if (!key.isObject()) continue;
    if (!ParseDecimal(it.name(), std::numeric_limits<uint32_t>::max())) return nullptr;
    const Json::Value* expiry = Member(key, kKeyExpiryMember);
    const Json::Value* body = Member(key, kKeyBodyMember);
    if (!expiry || !expiry->isString() || !body || !body->isString()) return nullptr;
    std::optional<uint64_t> micros = ParseDecimal(expiry->asString(), std::numeric_limits<uint64_t>::max());
    if (!micros) return nullptr;
    base::Time expiry_time = kInfiniteTokenTime;
    // Values from 2^63 up do not fit int64_t and keep the infinite expiry set above. The next test
    // does the same for values that would overflow once the epoch offset is added, by subtracting
    // the offset from the limit instead.
    if (*micros < (uint64_t{1} << 63)) {
      const auto unix_micros = static_cast<int64_t>(*micros);
      expiry_time = unix_micros > INT64_MAX - base::Time::kTimeTToMicrosecondsOffset
                        ? kInfiniteTokenTime
                        : base::Time::FromUnixMicros(unix_micros);
    }
    std::optional<std::string> decoded = base::Base64Decode(body->asString());
    if (!decoded) return nullptr;
    // Comes after all the format checks, so an expired key with a malformed body still rejects the
    // commitment. A key expiring exactly at `now` is dropped.
    if (expiry_time <= now) continue;
    commitment->keys.push_back({std::move(*decoded), expiry_time});
  }
  return commitment;
}

std::optional<KeyCommitmentMap> ParseKeyCommitmentDocument(std::string_view text, base::Time now) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowTrailingCommas"] = true;
  builder["stackLimit"] = 200;
  Json::Value document;
  if (!base::ParseJsonText(builder, text, &document) || !document.isObject()) return std::nullopt;
  struct Entry {
    SuitableTokenOrigin origin;
    std::unique_ptr<KeyCommitment> commitment;
  };
  std::vector<Entry> entries;
  for (auto it = document.begin(); it != document.end(); ++it) {
    std::optional<SuitableTokenOrigin> origin = MakeSuitableTokenOrigin(it.name());
    if (!origin) continue;
    // Only commitments that parsed become entries, so a malformed one cannot displace a valid one
    // given under another spelling of the same origin.
    std::unique_ptr<KeyCommitment> commitment = ParseKeyCommitment(*it, now);
    if (!commitment) continue;
    entries.push_back({std::move(*origin), std::move(commitment)});
  }
  // Member names that differ only in what an origin leaves out ("https://a.test" and
  // "https://a.test:443/") name one issuer: the first kept.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.origin < b.origin; });
  KeyCommitmentMap map;
  for (Entry& entry : entries) map.emplace(std::move(entry.origin), std::move(entry.commitment));
  LOG(VERBOSE) << "Key commitments read for " << map.size() << " issuers";
  return map;
}

KeyCommitmentGetter::KeyCommitmentGetter() {
  const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  if (!command_line->HasSwitch(kTokenKeyCommitmentsSwitch)) return;
  const std::string value = command_line->GetSwitchValue(kTokenKeyCommitmentsSwitch);
  std::optional<KeyCommitmentMap> parsed = ParseKeyCommitmentDocument(value);
  if (!parsed) {
    LOG(ERROR) << kUnreadableCommitmentsMessage << value;
    // The map stays empty, so each later lookup gives null and each record counts as expired.
    return;
  }
  commitments_ = std::move(*parsed);
}

KeyCommitmentGetter::~KeyCommitmentGetter() = default;

// The commitment stays owned by the map; callers must not delete it or keep it beyond this object.
const KeyCommitment* KeyCommitmentGetter::GetCommitment(const SuitableTokenOrigin& issuer) const {
  const auto found = commitments_.find(issuer);
  return found == commitments_.end() ? nullptr : found->second.get();
}

bool KeyCommitmentGetter::IsRedemptionRecordExpired(const RedemptionRecord& record, base::TimeDelta elapsed,
                                                    const SuitableTokenOrigin& issuer) {
  const KeyCommitment* commitment = GetCommitment(issuer);
  if (!commitment) return true;
  const std::string& key = record.token_verification_key.value_or(std::string());
  if (std::none_of(commitment->keys.begin(), commitment->keys.end(),
                   [&](const VerificationKey& candidate) { return candidate.body == key; }))
    return true;
  // A record without a lifetime never expires by age, even for the maximum `elapsed` tested below;
  // it only needs its key to be listed still.
  if (!record.lifetime) return false;
  // A negative age counts as not expired. It has to be caught before the cast below, which would
  // turn -5 seconds into a huge unsigned number.
  if (elapsed < base::TimeDelta()) return false;
  if (elapsed == base::TimeDelta::Max()) return true;
  // Whole seconds, rounded down: with a lifetime of 10, 9999999 microseconds give 9 and the record
  // is still live, while 10000000 give 10 and it has expired.
  const auto seconds = static_cast<uint64_t>(elapsed.InMicroseconds() / 1000000);
  return seconds >= *record.lifetime;
}

}  // namespace net
