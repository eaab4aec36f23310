// Deciding whether a trial token is valid for a document: the embedder's trial policy names the
// trusted keys, the token is parsed with each in turn and checked against the document's origin
// (or the foreign origins of a foreign-origin token), then against the policy. Response headers
// are scanned for tokens of the "Trial-Tokens" header.
#ifndef BRONTILE_RENDER_COMMON_POLICY_TRIAL_VALIDATION_H_
#define BRONTILE_RENDER_COMMON_POLICY_TRIAL_VALIDATION_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/base/origin.h"
#include "net/base/url.h"
#include "render_common/policy/trial_token.h"

namespace render_common {

inline constexpr std::string_view kTrialTokenHeader = "Trial-Tokens";

// The embedder's trial policy.
class TrialPolicy {
 public:
  virtual ~TrialPolicy() = default;
  virtual bool IsSupported() const = 0;
  virtual const std::vector<std::array<uint8_t, kTrialTokenPublicKeySize>>& GetPublicKeys() const = 0;
  virtual bool IsFeatureDisabled(std::string_view feature) const { return false; }
  virtual bool IsTokenDisabled(std::string_view signature) const { return false; }
  virtual bool IsUrlSecure(const net::Url& url) const = 0;
  // The policy check of a token that matched its origin: `validity` is 0, or 3 for an expired
  // token. The answer is the token's final status. By default a disabled feature or token is
  // refused and `validity` is kept, so an expired token stays expired unless a policy decides
  // expiry for itself.
  virtual int32_t CheckToken(const TrialToken& token, int32_t validity, int64_t now) const;
};

// The process-wide policy getter. Until start-up installs one, the default getter answers null
// (trials are not supported).
using TrialPolicyGetter = std::function<const TrialPolicy*()>;
void SetTrialPolicyGetter(TrialPolicyGetter getter);
const TrialPolicy* GetTrialPolicy();

struct TrialTokenResult {
  int32_t status = kTrialTokenNotSupported;
  std::unique_ptr<TrialToken> token;
};

struct OriginWithSecurity {
  net::Origin origin;
  bool is_secure = false;
};

// 4 when the token does not match the origin, 3 when it has expired at `now` (microseconds since
// 1601), else 0.
int32_t TokenIsValid(const TrialToken& token, const net::Origin& origin, int64_t now);

TrialTokenResult ValidateToken(std::string_view text, const net::Origin& origin,
                               const std::vector<net::Origin>& foreign_origins, int64_t now);
TrialTokenResult ValidateTokenAndTrial(std::string_view text, const OriginWithSecurity& origin,
                                       const std::vector<OriginWithSecurity>& foreign_origins, int64_t now);
bool PolicyAcceptsUrl(const net::Url& url);

// Feature name to the token texts that enable it, sorted by name.
using TrialTokenMap = std::vector<std::pair<std::string, std::vector<std::string>>>;
using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;

// The validator's per-token operations; tests and embedders may replace them.
class TrialTokenValidator {
 public:
  virtual ~TrialTokenValidator() = default;
  virtual TrialTokenResult ValidateTokenForOrigin(std::string_view text, const net::Origin& origin, int64_t now) const;
  virtual TrialTokenResult ValidateTokenForUrl(std::string_view text, const net::Url& url, int64_t now) const;
};

bool HeadersEnableTrial(const TrialTokenValidator& validator, const net::Url& url, const ResponseHeaders& headers,
                        std::string_view feature, int64_t now);
bool ResponseEnablesTrial(const TrialTokenValidator& validator, const net::Url& url, const ResponseHeaders& headers,
                          std::string_view feature, int64_t now);
bool ResponseEnablesTrialUnchecked(const TrialTokenValidator& validator, const net::Url& url,
                                   const ResponseHeaders& headers, std::string_view feature, int64_t now);
std::unique_ptr<TrialTokenMap> GetValidTokensFromHeaders(const TrialTokenValidator& validator, const net::Url& url,
                                                         const ResponseHeaders& headers, int64_t now);
std::unique_ptr<TrialTokenMap> GetValidTokens(const TrialTokenValidator& validator, const net::Url& url,
                                              const TrialTokenMap& source, int64_t now);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_POLICY_TRIAL_VALIDATION_H_
