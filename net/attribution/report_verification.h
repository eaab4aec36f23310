// Report verification on requests that may register attribution triggers: the client makes three
// random identifiers, derives a message from each (the identifier followed by the request's
// origin), has the issuer of the request's URL sign blinded forms of them (the blinded messages go
// out in the verification header, the signed answers come back in a header of the same name) and
// turns the answers into redemption tokens for the attribution code. Blinding and redemption run
// on the thread pool; everything else on the request's sequence. Every failure ends the exchange
// quietly (no headers, or no tokens) and is counted under its outcome.
#ifndef BRONTILE_NET_ATTRIBUTION_REPORT_VERIFICATION_H_
#define BRONTILE_NET_ATTRIBUTION_REPORT_VERIFICATION_H_

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "net/attribution/attribution_headers.h"
#include "net/http/http_response_head.h"
#include "net/http/operation_headers.h"
#include "net/tokens/key_commitments.h"
#include "net/tokens/token_cryptographers.h"

namespace net {

inline constexpr base::Feature kReportVerificationFeature{"AttributionReportVerification",
                                                          base::FEATURE_ENABLED_BY_DEFAULT};

inline constexpr size_t kReportVerificationMessages = 3;

// The histograms: the request's origin (0 suitable, 1 none, 2 not suitable), the stages reached
// (0 commitment looked up, 1 keys added, 2 messages blinded, 3 response seen), the outcome of the
// request side (0 headers set, 2 no commitment, 3 the version refused, 4 a key refused, 5 blinding
// failed) and of the response side (0 tokens, 1 no header, 2 unreadable, 3 more answers than
// messages, 4 no answer, 5 redemption failed).
inline constexpr char kReportVerificationRequestHistogram[] = "Net.Attribution.ReportVerificationRequest";
inline constexpr char kReportVerificationStageHistogram[] = "Net.Attribution.ReportVerificationStage";
inline constexpr char kReportVerificationOutcomeHistogram[] = "Net.Attribution.ReportVerificationOutcome";
inline constexpr char kReportVerificationResponseHistogram[] = "Net.Attribution.ReportVerificationResponse";

// A fresh identifier: 128 bits from OpenSSL's generator as 32 lower-case hex digits.
std::string NewReportVerificationId();

// What the handlers of one network context share: the issuers' key commitments.
struct ReportVerificationContext {
  const KeyCommitmentGetter* commitments = nullptr;
};

// The request as the exchange sees it.
struct ReportVerificationRequest {
  std::optional<std::string> origin;  // the serialised origin that made the request, when one did
  std::vector<std::string> url_chain;  // never empty
};

struct VerificationToken {
  std::string id;
  std::string token;
  bool operator==(const VerificationToken&) const = default;
};

class ReportVerificationHandler {
 public:
  using HeadersCallback = base::BoundCallback<void(RequestHeaderList)>;
  using TokensCallback = base::BoundCallback<void(std::vector<VerificationToken>)>;

  // Only for the trigger-eligible values, with the feature on; `context` must be there and
  // outlive the handler.
  static std::unique_ptr<ReportVerificationHandler> Create(AttributionEligibility eligibility,
                                                           const ReportVerificationContext* context);
  explicit ReportVerificationHandler(const ReportVerificationContext* context);
  ~ReportVerificationHandler();

  // Begins the exchange; `done` gets the headers to set (none on failure). One exchange per
  // handler (a second start while one is pending ends the process).
  void Start(const ReportVerificationRequest& request, HeadersCallback done);
  // Sets the pairs on `headers` in order; without any the pending exchange is dropped.
  void SetVerificationHeaders(RequestHeaderList* headers, const RequestHeaderList& pairs);
  // Removes the verification header from `response`; `done` gets the redemption tokens.
  void OnVerificationResponse(HttpResponseHead* response, TokensCallback done);

  bool has_pending() const { return pending_ != nullptr; }

 private:
  struct Pending {
    std::array<std::string, kReportVerificationMessages> ids;
    std::vector<std::string> messages;
    std::vector<std::unique_ptr<ReportVerificationCryptographer>> cryptographers;
    TokenProtocolVersion version = TokenProtocolVersion::kT1P384;
  };
  using BlindResult =
      std::pair<std::vector<std::unique_ptr<ReportVerificationCryptographer>>, std::optional<std::vector<std::string>>>;
  using RedeemResult =
      std::pair<std::vector<std::unique_ptr<ReportVerificationCryptographer>>, std::optional<std::vector<std::string>>>;

  void OnBlinded(HeadersCallback done, BlindResult result);
  void OnRedeemed(TokensCallback done, RedeemResult result);
  void FailStart(HeadersCallback done, int outcome);

  const ReportVerificationContext* context_;
  std::unique_ptr<Pending> pending_;
  bool origin_suitable_ = false;
  base::WeakReferenceFactory<ReportVerificationHandler> weak_factory_{this};
};

}  // namespace net

#endif  // BRONTILE_NET_ATTRIBUTION_REPORT_VERIFICATION_H_
