// The records the token store keeps, each stored as one serialised message in the protocol-buffer
// wire format (field numbers below); every field is optional, a repeated field may be empty.
//
//   Timestamp                 1 seconds since 1970 (int64), 2 nanoseconds (int32)
//   StoredToken               1 body (bytes), 2 signing key (bytes), 3 creation time (Timestamp)
//   IssuerConfig              1 tokens (StoredToken, repeated), 2 last issuance time (Timestamp)
//   TopLevelConfig            1 associated issuers (string, repeated)
//   RedemptionRecord          1 body (bytes), 2 token verification key (bytes), 3 creation time
//                             (Timestamp), 4 lifetime in seconds (uint64)
//   IssuerTopLevelPairConfig  1 last redemption time (Timestamp), 2 redemption record
//                             (RedemptionRecord), 3 penultimate redemption time (Timestamp)
//
// Parse() answers false for bytes that are not such a message (truncated, a known field of the
// wrong wire type, groups); unknown fields are skipped.
#ifndef BRONTILE_NET_TOKENS_TOKEN_RECORDS_H_
#define BRONTILE_NET_TOKENS_TOKEN_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/time.h"

namespace net {

struct StoredToken {
  std::optional<std::string> body;
  std::optional<std::string> signing_key;
  std::optional<base::Time> creation_time;

  std::string Serialize() const;
  bool Parse(std::string_view bytes);
  bool operator==(const StoredToken&) const = default;
};

struct IssuerConfig {
  std::vector<StoredToken> tokens;
  std::optional<base::Time> last_issuance_time;

  std::string Serialize() const;
  bool Parse(std::string_view bytes);
  bool operator==(const IssuerConfig&) const = default;
};

struct TopLevelConfig {
  std::vector<std::string> associated_issuers;

  std::string Serialize() const;
  bool Parse(std::string_view bytes);
  bool operator==(const TopLevelConfig&) const = default;
};

struct RedemptionRecord {
  std::optional<std::string> body;
  std::optional<std::string> token_verification_key;
  std::optional<base::Time> creation_time;
  std::optional<uint64_t> lifetime;

  std::string Serialize() const;
  bool Parse(std::string_view bytes);
  bool operator==(const RedemptionRecord&) const = default;
};

struct IssuerTopLevelPairConfig {
  std::optional<base::Time> last_redemption_time;
  std::optional<RedemptionRecord> redemption_record;
  std::optional<base::Time> penultimate_redemption_time;

  std::string Serialize() const;
  bool Parse(std::string_view bytes);
  bool operator==(const IssuerTopLevelPairConfig&) const = default;
};

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_TOKEN_RECORDS_H_
