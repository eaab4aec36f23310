/*
 * Carries a token from its text to a final status, and collects the valid tokens of response
 * headers or of an earlier token map. ValidateToken fetches the process-wide policy, parses with
 * the policy's keys, matches origins and lets the policy decide last. ValidateTokenAndTrial adds
 * the rules of the registered trial. The header and map functions reach ValidateToken through a
 * TrialTokenValidator, whose virtual methods can be replaced. The policy getter is the state
 * shared here; it is swapped under a lock but called outside it.
 */
#include "render_common/policy/trial_validation.h"

#include <algorithm>
#include <mutex>

#include "absl/strings/match.h"

namespace render_common {
namespace {

// Holds the getter behind a shared pointer, so a reader can take a reference under the lock and
// keep the getter alive while calling it, even if another thread installs a new one meanwhile.
struct GetterHolder {
  TrialPolicyGetter getter;
};

std::mutex& GetterLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
// Read or assign the slot only with GetterLock held. It starts with a getter that answers null.
std::shared_ptr<const GetterHolder>& GetterSlot() {
  static auto* slot = new std::shared_ptr<const GetterHolder>(
      std::make_shared<GetterHolder>(GetterHolder{[]() -> const TrialPolicy* { return nullptr; }}));
  return *slot;
}

// Inserting at the lower bound keeps the map sorted with one entry per feature, which the next
// binary search relies on. Texts keep their order of arrival, and repeated ones are kept.
void AppendToken(TrialTokenMap* map, const std::string& feature, const std::string& text) {
  auto it = std::lower_bound(map->begin(), map->end(), feature,
                             [](const auto& entry, const std::string& name) { return entry.first < name; });
  if (it == map->end() || it->first != feature) it = map->insert(it, {feature, {}});
  it->second.push_back(text);
}

// Header names are compared without regard to case, and each matching header's value is passed on
// whole, as one token. `f` returns false to end the scan.
template <typename F>
void ForEachTokenHeader(const ResponseHeaders& headers, F f) {
  for (const auto& [name, value] : headers)
    if (absl::EqualsIgnoreCase(name, std::string(kTrialTokenHeader)))
      if (!f(value)) return;
}

}  // namespace

// A disabled feature or token outranks the validity passed in, so an expired token of a disabled
// feature reports the disabled feature.
int32_t TrialPolicy::CheckToken(const TrialToken& token, int32_t validity, int64_t now) const {
  if (IsFeatureDisabled(token.feature_name)) return kTrialTokenFeatureDisabled;
  if (IsTokenDisabled(token.signature)) return kTrialTokenDisabled;
  return validity;
}

void SetTrialPolicyGetter(TrialPolicyGetter getter) {
  auto holder = std::make_shared<const GetterHolder>(GetterHolder{std::move(getter)});
  std::lock_guard<std::mutex> hold(GetterLock());
  GetterSlot() = std::move(holder);
}

// The getter runs after the lock is released, so it may itself call SetTrialPolicyGetter without
// deadlock.
const TrialPolicy* GetTrialPolicy() {
  std::shared_ptr<const GetterHolder> holder;
  {
    std::lock_guard<std::mutex> hold(GetterLock());
    holder = GetterSlot();
  }
  // Calling an empty std::function would throw, so an empty getter counts as no policy.
  return holder->getter ? holder->getter() : nullptr;
}

// The origin is judged first, so an expired token for another origin reports the wrong origin. The
// expiry instant itself already counts as expired.
int32_t TokenIsValid(const TrialToken& token, const net::Origin& origin, int64_t now) {
  if (!TrialTokenMatchesOrigin(token, origin)) return kTrialTokenWrongOrigin;
  if (now >= token.expiry_time) return kTrialTokenExpired;
  return kTrialTokenSuccess;
}

// A failure after parsing still returns the token beside its status, so callers must test the
// status and not the pointer.
TrialTokenResult ValidateToken(std::string_view text, const net::Origin& origin,
                               const std::vector<net::Origin>& foreign_origins, int64_t now) {
  TrialTokenResult result;
  const TrialPolicy* policy = GetTrialPolicy();
  // The result's initial status is "not supported", which is what these early returns report.
  if (!policy || !policy->IsSupported()) return result;
  const auto keys = policy->GetPublicKeys();
  if (keys.empty()) return result;

  // Any failure moves on to the next key, and if none succeeds the last key's status remains. With
  // two keys and a token signed by the second, the first pass gives 5 and the second 0.
  for (const auto& key : keys) {
    result.token = ParseTrialToken(text, TrialPublicKey(key), &result.status);
    if (result.status == kTrialTokenSuccess) break;
  }
  if (result.status != kTrialTokenSuccess) return result;

  const TrialToken& token = *result.token;
  // A foreign-origin token is checked against the foreign origins alone; `origin` plays no part in
  // matching it. One match is enough.
  if (token.is_foreign_origin) {
    if (foreign_origins.empty()) {
      result.status = kTrialTokenWrongOrigin;
      return result;
    }
    for (const net::Origin& foreign : foreign_origins) {
      result.status = TokenIsValid(token, foreign, now);
      if (result.status == kTrialTokenSuccess) break;
    }
  } else {
    result.status = TokenIsValid(token, origin, now);
  }
  // An expired token goes on to the policy, which may decide expiry for itself. Other failures are
  // final and never reach CheckToken.
  if (result.status != kTrialTokenSuccess && result.status != kTrialTokenExpired) return result;
  result.status = policy->CheckToken(token, result.status, now);
  return result;
}

// Trial rules are applied only to a token that ValidateToken accepted. The first rule broken sets
// the status: unknown trial, then foreign use not allowed, then insecure.
TrialTokenResult ValidateTokenAndTrial(std::string_view text, const OriginWithSecurity& origin,
                                       const std::vector<OriginWithSecurity>& foreign_origins, int64_t now) {
  std::vector<net::Origin> plain;
  plain.reserve(foreign_origins.size());
  for (const OriginWithSecurity& foreign : foreign_origins) plain.push_back(foreign.origin);
  TrialTokenResult result = ValidateToken(text, origin.origin, plain, now);
  if (result.status != kTrialTokenSuccess) return result;

  const TrialToken& token = *result.token;
  if (!IsKnownTrial(token.feature_name)) {
    result.status = kTrialTokenUnknownTrial;
  } else if (token.is_foreign_origin && !TrialAllowsForeignOrigin(token.feature_name)) {
    result.status = kTrialTokenForeignOriginNotAllowed;
  } else if (!TrialAllowsInsecure(token.feature_name)) {
    // The document's own origin must be secure even for a foreign-origin token; the foreign
    // origins can only take the secure state away, not supply it.
    bool secure = origin.is_secure;
    if (secure && token.is_foreign_origin) {
      if (foreign_origins.size() == 1) {
        secure = foreign_origins[0].is_secure;
      } else {
        // Several foreign origins: an insecure one matters only when the token matches it.
        for (const OriginWithSecurity& foreign : foreign_origins)
          if (!foreign.is_secure && TokenIsValid(token, foreign.origin, now) == kTrialTokenSuccess) secure = false;
      }
    }
    if (!secure) result.status = kTrialTokenInsecure;
  }
  return result;
}

bool PolicyAcceptsUrl(const net::Url& url) {
  const TrialPolicy* policy = GetTrialPolicy();
  return policy && policy->IsSupported() && policy->IsUrlSecure(url);
}

// Passes no foreign origins, so a foreign-origin token ends as wrong origin here; the same holds
// for the URL form below.
TrialTokenResult TrialTokenValidator::ValidateTokenForOrigin(std::string_view text, const net::Origin& origin,
                                                             int64_t now) const {
  return ValidateToken(text, origin, {}, now);
}

TrialTokenResult TrialTokenValidator::ValidateTokenForUrl(std::string_view text, const net::Url& url,
                                                          int64_t now) const {
  return ValidateToken(text, net::Origin::Create(url), {}, now);
}

// Does not test the URL's security; callers apply the policy checks they need first. Tokens that
// are invalid or belong to another feature are passed over, and the scan ends at the first one
// that enables `feature`.
bool HeadersEnableTrial(const TrialTokenValidator& validator, const net::Url& url, const ResponseHeaders& headers,
                        std::string_view feature, int64_t now) {
  const net::Origin origin = net::Origin::Create(url);
  bool enabled = false;
  ForEachTokenHeader(headers, [&](const std::string& value) {
    TrialTokenResult result = validator.ValidateTokenForOrigin(value, origin, now);
    // The token pointer is tested too, because a replaced validator could report success without
    // one.
    enabled = result.status == kTrialTokenSuccess && result.token && result.token->feature_name == feature;
    return !enabled;
  });
  return enabled;
}

bool ResponseEnablesTrial(const TrialTokenValidator& validator, const net::Url& url, const ResponseHeaders& headers,
                          std::string_view feature, int64_t now) {
  if (!PolicyAcceptsUrl(url)) return false;
  return HeadersEnableTrial(validator, url, headers, feature, now);
}

// Leaves out only the policy's URL security test; trials must still be supported, and each token
// is validated as usual.
bool ResponseEnablesTrialUnchecked(const TrialTokenValidator& validator, const net::Url& url,
                                   const ResponseHeaders& headers, std::string_view feature, int64_t now) {
  const TrialPolicy* policy = GetTrialPolicy();
  if (!policy || !policy->IsSupported()) return false;
  return HeadersEnableTrial(validator, url, headers, feature, now);
}

// The result is never null: a refused URL or headers without a valid token give an empty map.
std::unique_ptr<TrialTokenMap> GetValidTokensFromHeaders(const TrialTokenValidator& validator, const net::Url& url,
                                                         const ResponseHeaders& headers, int64_t now) {
  auto map = std::make_unique<TrialTokenMap>();
  if (!PolicyAcceptsUrl(url)) return map;
  ForEachTokenHeader(headers, [&](const std::string& value) {
    TrialTokenResult result = validator.ValidateTokenForUrl(value, url, now);
    if (result.status == kTrialTokenSuccess && result.token) AppendToken(map.get(), result.token->feature_name, value);
    // Returning true keeps the scan going, since every valid token is wanted and not just the
    // first.
    return true;
  });
  return map;
}

// Validates the texts again for this URL and time, so tokens that have expired since `source` was
// built drop out. A feature left with no valid text gets no entry.
std::unique_ptr<TrialTokenMap> GetValidTokens(const TrialTokenValidator& validator, const net::Url& url,
                                              const TrialTokenMap& source, int64_t now) {
  auto map = std::make_unique<TrialTokenMap>();
  if (!PolicyAcceptsUrl(url)) return map;
  for (const auto& [feature, texts] : source)
    for (const std::string& text : texts)
      if (validator.ValidateTokenForUrl(text, url, now).status == kTrialTokenSuccess)
        AppendToken(map.get(), feature, text);
  return map;
}

}  // namespace render_common
