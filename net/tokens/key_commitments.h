// Key commitments: what a token issuer publishes of itself (its protocol version, a commitment id,
// the number of tokens per issuance and its current keys with their expiry), read from commitment
// documents, one JSON member per issuer:
//
//   { "https://issuer.example": { "t1-p384": { "protocolRevision": "t1-p384", "id": 1,
//       "groupSize": 10, "keys": { "0": { "endsAt": "<µs since 1970>", "k": "<base64>" } } } } }
//
// The `KeyCommitmentGetter` keeps them by issuer (seeded from a command-line switch) and tells the
// token store whether a redemption record is still backed by its issuer's keys.
#ifndef BRONTILE_NET_TOKENS_KEY_COMMITMENTS_H_
#define BRONTILE_NET_TOKENS_KEY_COMMITMENTS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "base/time/time.h"
#include "net/tokens/suitable_token_origin.h"
#include "net/tokens/token_store.h"

namespace net {

enum class TokenProtocolVersion : int32_t {
  kT1P384 = 1,  // our own: P-384 blind issuance with batched equality proofs
};

// The versions a commitment may name, in the order they are looked for, with their text forms.
struct TokenProtocolVersionName {
  TokenProtocolVersion version;
  const char* text;
};
inline constexpr TokenProtocolVersionName kSupportedTokenVersions[] = {
    {TokenProtocolVersion::kT1P384, "t1-p384"},
};
const char* TokenProtocolVersionText(TokenProtocolVersion version);

// The latest time; an expiry of 2^63 µs or more reads as this.
inline constexpr base::Time kInfiniteTokenTime = base::Time::FromInternalValue(INT64_MAX);

struct VerificationKey {
  std::string body;  // the key's bytes
  base::Time expiry;
  bool operator==(const VerificationKey&) const = default;
};

struct KeyCommitment {
  TokenProtocolVersion protocol_version = TokenProtocolVersion::kT1P384;
  uint32_t id = 0;
  uint32_t batch_size = 0;
  std::vector<VerificationKey> keys;  // in key-name order; expired keys left out
};

inline constexpr char kProtocolVersionMember[] = "protocolRevision";
inline constexpr char kIdMember[] = "id";
inline constexpr char kBatchSizeMember[] = "groupSize";
inline constexpr char kKeysMember[] = "keys";
inline constexpr char kKeyExpiryMember[] = "endsAt";
inline constexpr char kKeyBodyMember[] = "k";

// One issuer's commitment; nothing when it is malformed. Keys not later than `now` are left out.
std::unique_ptr<KeyCommitment> ParseKeyCommitment(const Json::Value& value, base::Time now = base::Time::Now());

using KeyCommitmentMap = std::map<SuitableTokenOrigin, std::unique_ptr<KeyCommitment>>;
// Every issuer of a document whose member name is a suitable origin and whose commitment reads;
// one per origin. Nothing when the text is not a JSON object.
std::optional<KeyCommitmentMap> ParseKeyCommitmentDocument(std::string_view text,
                                                           base::Time now = base::Time::Now());

// The switch whose value seeds the getter: a commitment document.
inline constexpr char kTokenKeyCommitmentsSwitch[] = "token-key-commitments";
inline constexpr char kUnreadableCommitmentsMessage[] =
    "Unreadable token key commitments given on the command line, value: ";

class KeyCommitmentGetter : public RedemptionRecordExpiryDelegate {
 public:
  // Seeded from the process's command line, when it has the switch.
  KeyCommitmentGetter();
  explicit KeyCommitmentGetter(KeyCommitmentMap commitments) : commitments_(std::move(commitments)) {}
  ~KeyCommitmentGetter() override;

  // The issuer's commitment, or null.
  const KeyCommitment* GetCommitment(const SuitableTokenOrigin& issuer) const;
  void SetCommitments(KeyCommitmentMap commitments) { commitments_ = std::move(commitments); }
  const KeyCommitmentMap& commitments() const { return commitments_; }

  // Expired when the issuer has no commitment, none of its keys is the record's verification key,
  // or the record's lifetime (whole seconds) has passed.
  bool IsRedemptionRecordExpired(const RedemptionRecord& record, base::TimeDelta elapsed,
                                 const SuitableTokenOrigin& issuer) override;

 private:
  KeyCommitmentMap commitments_;
};

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_KEY_COMMITMENTS_H_
