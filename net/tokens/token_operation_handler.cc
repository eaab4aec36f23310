/*
 * Creates the handler for a token operation and measures how long it takes.
 * CreateTokenOperationHandler picks the handler by kind and wraps it in a TimedOperationHandler,
 * which forwards Begin and Finalize and puts its own callbacks in front of the caller's. Those
 * callbacks fill one OperationTimingRecord and write histograms named by status and kind, so Begin
 * has to finish before Finalize for the times to make sense. The FinishToken functions close a
 * step's log event and then run its callback.
 */
#include "net/tokens/token_operation_handler.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/metrics/histogram.h"
#include "net/tokens/key_commitments.h"
#include "net/tokens/token_cryptographers.h"
#include "net/tokens/token_issuance_handler.h"
#include "net/tokens/token_redemption_handler.h"
#include "net/tokens/token_store.h"

namespace net {

// Fixes the lengths of the name parts, without the terminating zero. It checks lengths alone, so a
// change of letters that keeps the length still builds.
static_assert(sizeof kTimeToBeginPrefix - 1 == 34 && sizeof kTimeBeginToFinalizePrefix - 1 == 35 &&
              sizeof kTimeTotalPrefix - 1 == 34 && sizeof kTimeInFinalizePrefix - 1 == 37 &&
              sizeof kOperationValuePrefix - 1 == 46 && sizeof kHandlerCreationOutcomePrefix - 1 == 44 &&
              sizeof kSuccessWord - 1 == 7 && sizeof kFailureWord - 1 == 7 && sizeof kNetLogOutcomeKey - 1 == 7 &&
              sizeof kNetLogObtainedTokensKey - 1 == 17 && sizeof kTokenOperationSuccessText - 1 == 7);

// Decides which word goes into a histogram name. An operation that found its record already stored
// or was fulfilled locally counts as a success, not just kOk.
bool IsSuccessStatus(TokenOperationStatus status) {
  return status == TokenOperationStatus::kOk || status == TokenOperationStatus::kRecordAlreadyStored ||
         status == TokenOperationStatus::kFulfilledLocally;
}

// Returns string literals, so the pointer stays valid for log lambdas that run later. A value
// outside the enumeration gets the empty text.
const char* HandlerCreationOutcomeText(HandlerCreationOutcome outcome) {
  switch (outcome) {
    case HandlerCreationOutcome::kIssuanceHandlerCreated:
      return "Issuance handler created";
    case HandlerCreationOutcome::kRedemptionHandlerCreated:
      return "Redemption handler created";
    case HandlerCreationOutcome::kSigningHandlerCreated:
      return "Signing handler created";
    case HandlerCreationOutcome::kSigningWithoutIssuer:
      return "Signing refused: the request names no issuer";
    case HandlerCreationOutcome::kSigningWithUnsuitableIssuer:
      return "Signing refused: an issuer is not a suitable origin";
    case HandlerCreationOutcome::kNotAllowedHere:
      return "Token operations are not allowed for this request";
    case HandlerCreationOutcome::kStoreUnavailable:
      return "The token store is not available";
    case HandlerCreationOutcome::kFeatureDisabled:
      return "Token operations are switched off";
  }
  return "";
}

// These words become the last part of histogram names, so changing one starts a new histogram
// instead of continuing the old.
const char* TokenOperationKindName(TokenOperationKind kind) {
  switch (kind) {
    case TokenOperationKind::kIssuance:
      return "Issuance";
    case TokenOperationKind::kRedemption:
      return "Redemption";
    case TokenOperationKind::kSigning:
      return "Signing";
  }
  return "";
}

// Joins prefix, result word and kind with dots. A redemption that ends with kRecordAlreadyStored
// gets the prefix, a dot, kSuccessWord and then ".Redemption".
std::string TimingHistogramName(std::string_view prefix, TokenOperationStatus status, TokenOperationKind kind) {
  std::string name(prefix);
  name += '.';
  name += IsSuccessStatus(status) ? kSuccessWord : kFailureWord;
  name += '.';
  name += TokenOperationKindName(kind);
  return name;
}

int64_t SaturatedMicroseconds(base::TimeTicks later, base::TimeTicks earlier) {
  int64_t difference = 0;
  // A plain signed subtraction that overflows is undefined, so the builtin reports it instead.
  // Overflow needs operands of opposite sign, and the comparison then tells the direction: the
  // largest value minus -1 gives the maximum, the smallest minus 1 the minimum.
  if (__builtin_sub_overflow(later.ToInternalValue(), earlier.ToInternalValue(), &difference))
    return later.ToInternalValue() < earlier.ToInternalValue() ? std::numeric_limits<int64_t>::min()
                                                               : std::numeric_limits<int64_t>::max();
  return difference;
}

void RecordBeginTiming(OperationTimingRecord* record, TokenOperationStatus status) {
  // Stored in the record, not just measured, because RecordFinalizeTiming later counts the wait
  // for the response from this moment.
  record->begin_done = base::TimeTicks::Now();
  base::RecordHistogramSample(TimingHistogramName(kTimeToBeginPrefix, status, record->kind),
                              SaturatedMicroseconds(record->begin_done, record->created));
}

// Writes three spans from one reading of the clock, so the last two end at the same instant. With
// creation at 1000, begin done at 1400, finalize started at 9000 and now at 9250, they are 7600
// for the wait, 8250 in total and 250 in finalize. The 400 up to begin done was written by
// RecordBeginTiming.
void RecordFinalizeTiming(OperationTimingRecord* record, TokenOperationStatus status) {
  const base::TimeTicks now = base::TimeTicks::Now();
  base::RecordHistogramSample(TimingHistogramName(kTimeBeginToFinalizePrefix, status, record->kind),
                              SaturatedMicroseconds(record->finalize_started, record->begin_done));
  base::RecordHistogramSample(TimingHistogramName(kTimeTotalPrefix, status, record->kind),
                              SaturatedMicroseconds(now, record->created));
  base::RecordHistogramSample(TimingHistogramName(kTimeInFinalizePrefix, status, record->kind),
                              SaturatedMicroseconds(now, record->finalize_started));
}

// Shares the naming scheme of the timings, though the sample is a plain number and not a duration.
void RecordOperationValue(TokenOperationKind kind, TokenOperationStatus status, uint32_t value) {
  base::RecordHistogramSample(TimingHistogramName(kOperationValuePrefix, status, kind), value);
}

TimedOperationHandler::TimedOperationHandler(std::unique_ptr<TokenOperationHandler> handler,
                                             OperationTimingRecord record)
    : handler_(std::move(handler)), record_(record) {}

TimedOperationHandler::~TimedOperationHandler() = default;

void TimedOperationHandler::Begin(const std::string& request_url, BeginCallback done) {
  // The caller's callback travels inside the wrapper's own, which is how the timing gets in before
  // the caller hears of the result. The weak reference covers a handler destroyed while the inner
  // one is still working.
  handler_->Begin(request_url, base::BindOnce(&TimedOperationHandler::OnBeginDone, weak_factory_.GetWeakReference(),
                                              std::move(done)));
}

void TimedOperationHandler::OnBeginDone(BeginCallback done, std::optional<TokenRequestHeaders> headers,
                                        TokenOperationStatus status) {
  // Timed before the callback runs, because the caller may go straight on to Finalize or drop the
  // handler from inside it.
  RecordBeginTiming(&record_, status);
  std::move(done).Run(std::move(headers), status);
}

void TimedOperationHandler::Finalize(HttpResponseHead* response, FinalizeCallback done) {
  // Set before forwarding, since the inner handler can finish within the call, as issuance does
  // when the response header is missing, and OnFinalizeDone then reads this time at once.
  record_.finalize_started = base::TimeTicks::Now();
  handler_->Finalize(response, base::BindOnce(&TimedOperationHandler::OnFinalizeDone,
                                              weak_factory_.GetWeakReference(), std::move(done)));
}

void TimedOperationHandler::OnFinalizeDone(FinalizeCallback done, TokenOperationStatus status) {
  RecordFinalizeTiming(&record_, status);
  std::move(done).Run(status);
}

Json::Value TokenOutcomeParams(const char* outcome) {
  Json::Value params(Json::objectValue);
  params[kNetLogOutcomeKey] = outcome;
  return params;
}

void FinishTokenBegin(const NetLogWithSource& log, int32_t event_type, TokenOperationHandler::BeginCallback done,
                      const char* outcome, TokenOperationStatus status, std::optional<TokenRequestHeaders> headers) {
  // The event is closed before the callback, so whatever the callback logs comes after the end of
  // this step.
  log.EndEvent(event_type, [outcome] { return TokenOutcomeParams(outcome); });
  std::move(done).Run(std::move(headers), status);
}

// The finalize counterpart of FinishTokenBegin, with the same order of log and callback but no
// headers to hand over.
void FinishTokenFinalize(const NetLogWithSource& log, int32_t event_type, TokenOperationHandler::FinalizeCallback done,
                         const char* outcome, TokenOperationStatus status) {
  log.EndEvent(event_type, [outcome] { return TokenOutcomeParams(outcome); });
  std::move(done).Run(status);
}

void LogHandlerCreationOutcome(const NetLogWithSource& log, TokenOperationKind kind, HandlerCreationOutcome outcome) {
  // The histogram is written whether or not the log is capturing. No dot is added between prefix
  // and kind here, unlike in TimingHistogramName, so a separator has to be part of the prefix.
  base::RecordHistogramEnumeration(std::string(kHandlerCreationOutcomePrefix) + TokenOperationKindName(kind),
                                   static_cast<int>(outcome), kHandlerCreationOutcomeBoundary);
  if (!log.IsCapturing()) return;
  log.EndEvent(kNetLogTokenHandlerCreation, [outcome] {
    Json::Value params(Json::objectValue);
    params[kNetLogOutcomeKey] = HandlerCreationOutcomeText(outcome);
    return params;
  });
}

// Runs done before returning, once for each of the three known kinds. A refusal delivers a result
// with status kBadArgument and no handler set by this function.
void CreateTokenOperationHandler(const SuitableTokenOrigin& top_level, std::unique_ptr<TokenOperationParams> params,
                                 const NetLogWithSource& log, base::BoundCallback<void(HandlerCreationResult)> done,
                                 TokenStore* store, const KeyCommitmentGetter* getter) {
  OperationTimingRecord record;
  record.kind = params->kind;
  // Taken before the handler is built, so the begin and total times include its construction.
  record.created = base::TimeTicks::Now();
  // Both lambdas capture locals by reference and move done away, so they must be called within
  // this function, and just one of them once.
  auto complete = [&](std::unique_ptr<TokenOperationHandler> handler) {
    HandlerCreationResult result;
    result.handler = std::make_unique<TimedOperationHandler>(std::move(handler), record);
    std::move(done).Run(std::move(result));
  };
  auto refuse = [&](HandlerCreationOutcome outcome) {
    LogHandlerCreationOutcome(log, params->kind, outcome);
    HandlerCreationResult result;
    result.status = TokenOperationStatus::kBadArgument;
    std::move(done).Run(std::move(result));
  };

  switch (params->kind) {
    case TokenOperationKind::kIssuance:
      // Logged ahead of complete, which runs the caller's callback; the creation outcome thus
      // comes before anything the caller does with the handler.
      LogHandlerCreationOutcome(log, params->kind, HandlerCreationOutcome::kIssuanceHandlerCreated);
      return complete(std::make_unique<TokenIssuanceHandler>(
          top_level, store, getter, std::move(params->custom_key_commitment), std::move(params->custom_issuer),
          params->trusted, std::make_unique<IssuanceCryptographer>(), log));
    case TokenOperationKind::kRedemption:
      LogHandlerCreationOutcome(log, params->kind, HandlerCreationOutcome::kRedemptionHandlerCreated);
      return complete(std::make_unique<TokenRedemptionHandler>(
          top_level, params->refresh_policy, store, getter, std::move(params->custom_key_commitment),
          std::move(params->custom_issuer), params->trusted, std::make_unique<RedemptionCryptographer>(), log));
    case TokenOperationKind::kSigning: {
      // Signing needs at least one issuer; issuance and redemption do not look at this list.
      if (params->issuers.empty()) return refuse(HandlerCreationOutcome::kSigningWithoutIssuer);
      TokenSigningParams signing{top_level, {}};
      for (const std::string& issuer : params->issuers) {
        std::optional<SuitableTokenOrigin> suitable = MakeSuitableTokenOrigin(issuer);
        // One unsuitable issuer refuses the whole request, and the issuers already collected are
        // discarded. Otherwise they keep the request's order, duplicates included.
        if (!suitable) return refuse(HandlerCreationOutcome::kSigningWithUnsuitableIssuer);
        signing.issuers.push_back(std::move(*suitable));
      }
      LogHandlerCreationOutcome(log, params->kind, HandlerCreationOutcome::kSigningHandlerCreated);
      return complete(std::make_unique<TokenSigningHandler>(store, std::move(signing), log));
    }
  }
  // Any other kind: nothing is made and nothing reported (the request's reader admits only three).
}

}  // namespace net
