// Token operations on network requests: a request may ask for tokens from an issuer (issuance),
// spend one for a redemption record (redemption), or carry the stored records of named issuers
// (signing). The factory builds the handler of the request's operation; the handler's begin step
// runs before the request is sent (it may add request headers), its finalize step when the
// response headers arrive (it removes the operation's response headers and updates the store).
// Each handler is wrapped in a timing record whose histograms tell how long the steps took.
//
// One sequence (the network's): the cryptographic work of issuance goes to the thread pool and
// comes back; continuations bound to a handler are dropped once it is gone.
#ifndef BRONTILE_NET_TOKENS_TOKEN_OPERATION_HANDLER_H_
#define BRONTILE_NET_TOKENS_TOKEN_OPERATION_HANDLER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/time/time.h"
#include "net/base/net_log.h"
#include "net/http/http_response_head.h"
#include "net/http/operation_headers.h"
#include "net/tokens/suitable_token_origin.h"

namespace net {

class KeyCommitmentGetter;
class TokenStore;

enum class TokenOperationKind : uint32_t { kIssuance = 0, kRedemption = 1, kSigning = 2 };

enum class TokenOperationStatus : uint32_t {
  kOk = 0,
  kBadArgument = 1,
  kNoIssuerKeys = 2,
  kKeyRejected = 3,
  kResourceLimited = 4,
  kRecordAlreadyStored = 5,
  kUnused6 = 6,
  kUnused7 = 7,
  kBadResponse = 8,
  kInternalFailure = 9,
  kUnused10 = 10,
  kFulfilledLocally = 11,
};
// 0, 5 and 11 count as success in the metrics.
bool IsSuccessStatus(TokenOperationStatus status);

enum class HandlerCreationOutcome : uint32_t {
  kIssuanceHandlerCreated = 0,
  kRedemptionHandlerCreated = 1,
  kSigningHandlerCreated = 2,
  kSigningWithoutIssuer = 3,
  kSigningWithUnsuitableIssuer = 4,
  // Reported by callers outside the factory through the same routine.
  kNotAllowedHere = 5,
  kStoreUnavailable = 6,
  kFeatureDisabled = 7,
};
inline constexpr int kHandlerCreationOutcomeBoundary = 8;
const char* HandlerCreationOutcomeText(HandlerCreationOutcome outcome);

// The display name of a kind in histogram names: "Issuance", "Redemption", "Signing".
const char* TokenOperationKindName(TokenOperationKind kind);

// The event-log event types of the operations (the begin steps' and finalize steps' events, and
// the factory's outcome).
inline constexpr int32_t kNetLogTokenHandlerCreation = 507;
inline constexpr int32_t kNetLogTokenIssuanceBegin = 508;
inline constexpr int32_t kNetLogTokenIssuanceFinalize = 509;
inline constexpr int32_t kNetLogTokenRedemptionBegin = 510;
inline constexpr int32_t kNetLogTokenRedemptionFinalize = 511;
inline constexpr int32_t kNetLogTokenSigningBegin = 512;
// The parameter keys of those events.
inline constexpr char kNetLogOutcomeKey[] = "outcome";
inline constexpr char kNetLogObtainedTokensKey[] = "# tokens obtained";
// The outcome text of every step that succeeds.
inline constexpr char kTokenOperationSuccessText[] = "Success";

// The token parameters of a request.
struct TokenOperationParams {
  TokenOperationKind kind = TokenOperationKind::kIssuance;
  // A key commitment (one issuer's JSON) to use instead of the getter's, and an issuer URL to use
  // instead of the request URL. Both bypass the store's association and capacity limits, so they
  // are accepted only from a request that the browser's own code marked trusted.
  std::optional<std::string> custom_key_commitment;
  std::optional<std::string> custom_issuer;
  // Set by browser code only, never from what a page supplies.
  bool trusted = false;
  // Redemption: 0 uses a usable stored record instead of redeeming; anything else always redeems.
  uint32_t refresh_policy = 0;
  // Signing: the issuer origins (or URLs) whose records the request carries.
  std::vector<std::string> issuers;
};

using TokenRequestHeaders = RequestHeaderList;

class TokenOperationHandler {
 public:
  // The headers to add (nothing on failure) and the step's status.
  using BeginCallback = base::BoundCallback<void(std::optional<TokenRequestHeaders>, TokenOperationStatus)>;
  using FinalizeCallback = base::BoundCallback<void(TokenOperationStatus)>;

  virtual ~TokenOperationHandler() = default;
  // `request_url`: the URL the request goes to now.
  virtual void Begin(const std::string& request_url, BeginCallback done) = 0;
  // Removes the operation's headers from `response` before it returns (the caller may then pass
  // the head on); `done` may run later.
  virtual void Finalize(HttpResponseHead* response, FinalizeCallback done) = 0;
};

struct OperationTimingRecord {
  TokenOperationKind kind = TokenOperationKind::kIssuance;
  base::TimeTicks created;
  base::TimeTicks begin_done;
  base::TimeTicks finalize_started;
};

// The timing histogram prefixes; names are "<prefix>.<Success|Failure>.<kind name>".
inline constexpr char kTimeToBeginPrefix[] = "Net.Tokens.TimeFromCreationToBegin";
inline constexpr char kTimeBeginToFinalizePrefix[] = "Net.Tokens.TimeAfterBeginToFinalize";
inline constexpr char kTimeTotalPrefix[] = "Net.Tokens.TotalTimeOfTheOperation";
inline constexpr char kTimeInFinalizePrefix[] = "Net.Tokens.TimeFromFinalizeToFinished";
inline constexpr char kOperationValuePrefix[] = "Net.Tokens.NumericValueRecordedForTheOperation";
// The outcome histogram: the prefix joined directly with the kind name.
inline constexpr char kHandlerCreationOutcomePrefix[] = "Net.Tokens.HandlerCreationOutcomeByOperation";
inline constexpr char kSuccessWord[] = "Success";
inline constexpr char kFailureWord[] = "Failure";

std::string TimingHistogramName(std::string_view prefix, TokenOperationStatus status, TokenOperationKind kind);
// `later - earlier` in microseconds, saturated to the signed 64-bit range.
int64_t SaturatedMicroseconds(base::TimeTicks later, base::TimeTicks earlier);

void RecordBeginTiming(OperationTimingRecord* record, TokenOperationStatus status);
void RecordFinalizeTiming(OperationTimingRecord* record, TokenOperationStatus status);
void RecordOperationValue(TokenOperationKind kind, TokenOperationStatus status, uint32_t value);

// The handler the factory hands out: forwards both steps and records their timings.
class TimedOperationHandler : public TokenOperationHandler {
 public:
  TimedOperationHandler(std::unique_ptr<TokenOperationHandler> handler, OperationTimingRecord record);
  ~TimedOperationHandler() override;

  void Begin(const std::string& request_url, BeginCallback done) override;
  void Finalize(HttpResponseHead* response, FinalizeCallback done) override;

  const OperationTimingRecord& timing() const { return record_; }
  TokenOperationHandler* wrapped() const { return handler_.get(); }

 private:
  void OnBeginDone(BeginCallback done, std::optional<TokenRequestHeaders> headers, TokenOperationStatus status);
  void OnFinalizeDone(FinalizeCallback done, TokenOperationStatus status);

  std::unique_ptr<TokenOperationHandler> handler_;
  OperationTimingRecord record_;
  base::WeakReferenceFactory<TimedOperationHandler> weak_factory_{this};
};

struct HandlerCreationResult {
  TokenOperationStatus status = TokenOperationStatus::kOk;
  std::unique_ptr<TimedOperationHandler> handler;  // null when refused
};

// The event parameters that carry a step's outcome text.
Json::Value TokenOutcomeParams(const char* outcome);
// Ends the step's event `event_type` in `log` with `outcome`, then runs `done` with the result.
void FinishTokenBegin(const NetLogWithSource& log, int32_t event_type, TokenOperationHandler::BeginCallback done,
                      const char* outcome, TokenOperationStatus status, std::optional<TokenRequestHeaders> headers);
void FinishTokenFinalize(const NetLogWithSource& log, int32_t event_type, TokenOperationHandler::FinalizeCallback done,
                         const char* outcome, TokenOperationStatus status);

// Records the outcome histogram and, while the log captures, the outcome event of the source.
void LogHandlerCreationOutcome(const NetLogWithSource& log, TokenOperationKind kind, HandlerCreationOutcome outcome);

// Builds the handler of `params`' kind and reports it through `done` before returning; a kind
// outside the three leaves `done` unrun. `store` and `getter` must outlive the handler.
void CreateTokenOperationHandler(const SuitableTokenOrigin& top_level, std::unique_ptr<TokenOperationParams> params,
                                 const NetLogWithSource& log,
                                 base::BoundCallback<void(HandlerCreationResult)> done, TokenStore* store,
                                 const KeyCommitmentGetter* getter);

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_TOKEN_OPERATION_HANDLER_H_
