// The cryptographic steps of token issuance and redemption over a `TokenClient`: requests and
// responses cross the network as standard base64. Every operation fails (false or nothing) before
// Initialize has succeeded.
#ifndef BRONTILE_NET_TOKENS_TOKEN_CRYPTOGRAPHERS_H_
#define BRONTILE_NET_TOKENS_TOKEN_CRYPTOGRAPHERS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/time.h"
#include "net/tokens/suitable_token_origin.h"
#include "net/tokens/token_client.h"

namespace net {

struct UnblindedTokens {
  std::vector<std::string> tokens;  // bodies, in the client's order
  std::string body_of_verifying_key;
};

// The redemption client data: a CBOR map of the redemption time (seconds since 1970) and the
// serialised top-level origin. Nothing for a time before 1970.
inline constexpr char kClientDataTimeKey[] = "redemption-time";
inline constexpr char kClientDataOriginKey[] = "top-level-origin";
std::optional<std::string> RedemptionClientData(base::Time now, const SuitableTokenOrigin& top_level);

// Seconds since 1970 of `time` (saturating; nothing before 1970).
std::optional<uint64_t> TokenUnixSeconds(base::Time time);

class IssuanceCryptographer {
 public:
  IssuanceCryptographer();
  ~IssuanceCryptographer();

  bool Initialize(TokenProtocolVersion version, int batch_size);
  // With a client of the caller's.
  bool Initialize(std::unique_ptr<TokenClient> client);

  bool AddKey(std::string_view key);
  std::optional<std::string> BeginIssuance(size_t count);
  std::unique_ptr<UnblindedTokens> ConfirmIssuance(std::string_view response_base64);

  // The keys by the index the client gave them.
  const std::map<uint32_t, std::string>& keys() const { return keys_; }

 private:
  std::unique_ptr<TokenClient> client_;
  std::map<uint32_t, std::string> keys_;
};

class RedemptionCryptographer {
 public:
  RedemptionCryptographer();
  ~RedemptionCryptographer();

  bool Initialize(TokenProtocolVersion version, int batch_size);
  bool Initialize(std::unique_ptr<TokenClient> client);

  std::optional<std::string> BeginRedemption(const std::string& token, const SuitableTokenOrigin& top_level);
  // The response itself: it becomes the redemption record's body.
  std::optional<std::string> ConfirmRedemption(std::string_view response_base64);

 private:
  std::unique_ptr<TokenClient> client_;
};

// Report verification: one token issued over a message, redeemed at once.
class ReportVerificationCryptographer {
 public:
  ReportVerificationCryptographer();
  ~ReportVerificationCryptographer();

  bool Initialize(TokenProtocolVersion version);
  bool Initialize(std::unique_ptr<TokenClient> client);
  bool AddKey(std::string_view key);

  std::optional<std::string> BeginIssuanceOverMessage(std::string_view message);
  std::optional<std::string> FinishIssuanceAndRedeem(std::string_view response_base64);

 private:
  std::unique_ptr<TokenClient> client_;
};

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_TOKEN_CRYPTOGRAPHERS_H_
