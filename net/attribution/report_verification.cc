/*
 * Carries a verification exchange through two round trips to the thread pool. Start builds the
 * ids, messages and cryptographers in pending_, sends the cryptographers to the pool to blind, and
 * OnBlinded turns the result into headers. Once the response is in, OnVerificationResponse sends
 * the same cryptographers out again and OnRedeemed pairs the tokens with the ids. The
 * cryptographers are moved into each task and moved back by its reply, so pending_ has to stay in
 * place until that reply has run. Position ties everything together: id, message, cryptographer
 * and answer i belong to one another.
 */
#include "net/attribution/report_verification.h"

#include <utility>

#include <openssl/rand.h>

#include "base/location.h"
#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/task/thread_pool.h"
#include "net/http/structured_fields.h"
#include "net/tokens/suitable_token_origin.h"

namespace net {
namespace {

namespace sh = structured_headers;

// The last argument is one above the highest value recorded: stages run from 0 to 3, outcomes up
// to 5.
void RecordStage(int stage) { base::RecordHistogramEnumeration(kReportVerificationStageHistogram, stage, 4); }
void RecordOutcome(int outcome) { base::RecordHistogramEnumeration(kReportVerificationOutcomeHistogram, outcome, 6); }
void RecordResponse(int outcome) {
  base::RecordHistogramEnumeration(kReportVerificationResponseHistogram, outcome, 6);
}

}  // namespace

std::string NewReportVerificationId() {
  unsigned char bytes[16];
  // RAND_bytes reports success as 1. On failure the process ends, since the buffer is not
  // initialised and its contents would otherwise become an identifier.
  CHECK(RAND_bytes(bytes, sizeof bytes) == 1) << "the random generator failed";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    // High half first, so the byte 0xa7 becomes "a7" and 16 bytes give 32 digits.
    id.push_back(kDigits[b >> 4]);
    id.push_back(kDigits[b & 15]);
  }
  return id;
}

std::unique_ptr<ReportVerificationHandler> ReportVerificationHandler::Create(
    AttributionEligibility eligibility, const ReportVerificationContext* context) {
  // Relies on the numeric order of the enumeration: kTrigger and everything above it pass. The
  // context is checked only after this, so a null one is accepted for requests that get no
  // handler.
  if (static_cast<int32_t>(eligibility) < static_cast<int32_t>(AttributionEligibility::kTrigger) ||
      !base::FeatureList::IsEnabled(kReportVerificationFeature))
    return nullptr;
  CHECK(context);
  return std::make_unique<ReportVerificationHandler>(context);
}

ReportVerificationHandler::ReportVerificationHandler(const ReportVerificationContext* context) : context_(context) {}

ReportVerificationHandler::~ReportVerificationHandler() = default;

// Ends the request side once pending_ exists. The state is dropped before the callback runs, so
// has_pending() is already false inside it and a new Start would be accepted. No member is touched
// after the callback.
void ReportVerificationHandler::FailStart(HeadersCallback done, int outcome) {
  RecordOutcome(outcome);
  pending_.reset();
  std::move(done).Run({});
}

void ReportVerificationHandler::Start(const ReportVerificationRequest& request, HeadersCallback done) {
  CHECK(!pending_) << "a report verification started twice";
  // The two origin failures return before pending_ is made, so they have nothing to reset and
  // leave the outcome histogram alone.
  if (!request.origin) {
    base::RecordHistogramEnumeration(kReportVerificationRequestHistogram, 1, 3);
    return std::move(done).Run({});
  }
  std::optional<SuitableTokenOrigin> origin = MakeSuitableTokenOrigin(*request.origin);
  origin_suitable_ = origin.has_value();
  if (!origin) {
    base::RecordHistogramEnumeration(kReportVerificationRequestHistogram, 2, 3);
    return std::move(done).Run({});
  }
  base::RecordHistogramEnumeration(kReportVerificationRequestHistogram, 0, 3);

  pending_ = std::make_unique<Pending>();
  const std::string serialized = origin->Serialize();
  // Each id is kept apart from its message because OnRedeemed hands it out with the token. As an
  // id has a fixed 32 characters, the origin starts at offset 32 in each message.
  for (std::string& id : pending_->ids) {
    id = NewReportVerificationId();
    pending_->messages.push_back(id + serialized);
  }

  // back() on an empty vector is undefined, so the chain is checked first. The last URL is the one
  // that names the issuer.
  CHECK(!request.url_chain.empty());
  std::optional<SuitableTokenOrigin> issuer = MakeSuitableTokenOrigin(request.url_chain.back());
  // An unsuitable issuer, a context without commitments and an issuer with no entry all end as
  // null here, and so as outcome 2. Stage 0 is counted in these cases too.
  const KeyCommitment* commitment =
      issuer && context_->commitments ? context_->commitments->GetCommitment(*issuer) : nullptr;
  RecordStage(0);
  if (!commitment) return FailStart(std::move(done), 2);

  pending_->version = commitment->protocol_version;
  // One cryptographer per message, each loaded with all the commitment's keys, because the object
  // that blinds message i must later finish answer i. A refusal part way discards those already
  // built along with pending_.
  for (size_t i = 0; i < kReportVerificationMessages; ++i) {
    auto cryptographer = std::make_unique<ReportVerificationCryptographer>();
    if (!cryptographer->Initialize(commitment->protocol_version)) return FailStart(std::move(done), 3);
    for (const VerificationKey& key : commitment->keys)
      if (!cryptographer->AddKey(key.body)) return FailStart(std::move(done), 4);
    pending_->cryptographers.push_back(std::move(cryptographer));
  }
  RecordStage(1);
  CHECK_GE(pending_->cryptographers.size(), pending_->messages.size());

  // The messages are copied while the cryptographers are moved: OnBlinded and
  // OnVerificationResponse still compare against the number of messages. The pool's function
  // captures nothing and works on its bound arguments alone, so it does not touch the handler.
  base::PostTaskAndReplyWithResultToThreadPool(
      base::SourceLocation::Current(),
      base::BoundCallback<BlindResult()>(base::BindOnce(
          [](std::vector<std::unique_ptr<ReportVerificationCryptographer>> cryptographers,
             std::vector<std::string> messages) {
            std::vector<std::string> blinded;
            for (size_t i = 0; i < messages.size(); ++i) {
              std::optional<std::string> one = cryptographers[i]->BeginIssuanceOverMessage(messages[i]);
              // One failed message gives up the whole batch, but the cryptographers still travel
              // back with the empty result.
              if (!one) return BlindResult(std::move(cryptographers), std::nullopt);
              blinded.push_back(std::move(*one));
            }
            return BlindResult(std::move(cryptographers), std::move(blinded));
          },
          std::move(pending_->cryptographers), pending_->messages)),
      base::BoundCallback<void(BlindResult)>(base::BindOnce(&ReportVerificationHandler::OnBlinded,
                                                            weak_factory_.GetWeakReference(), std::move(done))));
}

void ReportVerificationHandler::OnBlinded(HeadersCallback done, BlindResult result) {
  // Put back before anything else, as the response side needs the state they gained while
  // blinding. Stage 2 therefore counts returns from the pool, including those where blinding
  // failed.
  pending_->cryptographers = std::move(result.first);
  RecordStage(2);
  if (!result.second) return FailStart(std::move(done), 5);
  CHECK_EQ(result.second->size(), pending_->messages.size());
  sh::List list;
  for (std::string& blinded : *result.second)
    list.push_back(sh::ParameterizedMember{sh::Item::String(std::move(blinded)), {}});
  std::optional<std::string> value = sh::SerializeList(list);
  if (!value) return FailStart(std::move(done), 5);
  RecordOutcome(0);
  // pending_ is kept on success, waiting for the response.
  std::move(done).Run({{kReportVerificationHeader, std::move(*value)},
                       {kTokenVersionHeader, TokenProtocolVersionText(pending_->version)}});
}

void ReportVerificationHandler::SetVerificationHeaders(RequestHeaderList* headers, const RequestHeaderList& pairs) {
  for (const auto& [name, value] : pairs) SetRequestHeader(headers, name, value);
  // No pairs means that no verification header went out, so no answer can be matched. After a
  // failed Start, pending_ is already null and this changes nothing.
  if (pairs.empty()) pending_.reset();
}

void ReportVerificationHandler::OnVerificationResponse(HttpResponseHead* response, TokensCallback done) {
  // Needs a Start that succeeded and whose pairs were not empty. Nothing from here on resets
  // pending_, so the handler does not become free for another Start by receiving its response.
  CHECK(pending_ && !pending_->messages.empty()) << "a verification response without its request";
  RecordStage(3);
  const std::string* found = response->FindHeader(kReportVerificationHeader);
  if (!found) {
    RecordResponse(1);
    return std::move(done).Run({});
  }
  // Copied because `found` points into the response's headers, which the next line changes.
  // Removal comes before parsing, so an unreadable header is taken out as well.
  const std::string value = *found;
  RemoveResponseHeader(response, kReportVerificationHeader);
  std::optional<sh::ParsedList> list = sh::ParseList(value);
  std::vector<std::string> answers;
  if (list) {
    for (const sh::ListMember& member : *list) {
      if (member.inner_list || member.items.size() != 1 || !member.items[0].item.is_string()) {
        // Clearing the list sends a wrongly shaped member down the same path as a parse failure,
        // outcome 2. The loop walks this very list, so it must be left at once.
        list.reset();
        break;
      }
      answers.emplace_back(member.items[0].item.text());
    }
  }
  if (!list) {
    RecordResponse(2);
    return std::move(done).Run({});
  }
  if (answers.empty()) {
    RecordResponse(4);
    return std::move(done).Run({});
  }
  // Fewer answers than messages are accepted: two answers for three messages use cryptographers 0
  // and 1. More would index past the end of the cryptographers.
  if (answers.size() > pending_->messages.size()) {
    RecordResponse(3);
    return std::move(done).Run({});
  }
  // Holds only once the blinding reply has returned the cryptographers, because moving them to the
  // pool leaves the vector empty.
  CHECK_EQ(pending_->messages.size(), pending_->cryptographers.size());

  base::PostTaskAndReplyWithResultToThreadPool(
      base::SourceLocation::Current(),
      base::BoundCallback<RedeemResult()>(base::BindOnce(
          [](std::vector<std::unique_ptr<ReportVerificationCryptographer>> cryptographers,
             std::vector<std::string> signed_answers) {
            std::vector<std::string> tokens;
            for (size_t i = 0; i < signed_answers.size(); ++i) {
              std::optional<std::string> token = cryptographers[i]->FinishIssuanceAndRedeem(signed_answers[i]);
              // A single answer that cannot be redeemed discards the tokens already made for the
              // others.
              if (!token) return RedeemResult(std::move(cryptographers), std::nullopt);
              tokens.push_back(std::move(*token));
            }
            return RedeemResult(std::move(cryptographers), std::move(tokens));
          },
          std::move(pending_->cryptographers), std::move(answers))),
      base::BoundCallback<void(RedeemResult)>(base::BindOnce(&ReportVerificationHandler::OnRedeemed,
                                                             weak_factory_.GetWeakReference(), std::move(done))));
}

void ReportVerificationHandler::OnRedeemed(TokensCallback done, RedeemResult result) {
  pending_->cryptographers = std::move(result.first);
  if (!result.second) {
    RecordResponse(5);
    return std::move(done).Run({});
  }
  RecordResponse(0);
  std::vector<VerificationToken> tokens;
  // The tokens keep the order of the answers, so ids[i] is the identifier inside the message that
  // token i was issued for.
  for (size_t i = 0; i < result.second->size(); ++i)
    tokens.push_back(VerificationToken{pending_->ids[i], std::move((*result.second)[i])});
  std::move(done).Run(std::move(tokens));
}

}  // namespace net
