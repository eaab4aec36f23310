// Turns a validated DNS response into resolved records for one query type: follows the CNAME chain
// from the question name, refuses answers that do not form one clean chain, and computes each
// result's expiration from the records that produced it.
#ifndef BRONTILE_NET_DNS_RESPONSE_RESULT_EXTRACTOR_H_
#define BRONTILE_NET_DNS_RESPONSE_RESULT_EXTRACTOR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/base/clock.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/record_data.h"
#include "net/dns/resolved_record.h"
#include "net/dns/response_message.h"

namespace net::dns {

enum class ExtractionError : int32_t {
  kOk = 0,
  // An answer record does not parse, or its owner name is not a valid DNS domain name.
  kMalformedRecord = 1,
  // A CNAME on the chain has no usable target.
  kMalformedCname = 2,
  // A result's owner name is not the end of the alias chain.
  kNameMismatch = 3,
  // Two CNAME records for one owner name.
  kMultipleCnames = 6,
  // The CNAME records do not form one chain from the queried name (a loop, or aliases left over).
  kBadAliasChain = 7,
  // The query type is unspecified (a caller error).
  kUnexpected = 8,
};

struct ExtractionOutcome {
  ExtractionError error = ExtractionError::kOk;
  ResolvedRecordSet records;
  bool ok() const { return error == ExtractionError::kOk; }
};

// The host canonicaliser's output for `name`, or `name` unchanged when it is not a valid host.
std::string CanonicalHostOrInput(std::string_view name);

// Answer records of the asked type, or the error that stopped the extraction.
struct ExtractedRecords {
  ExtractionError error = ExtractionError::kOk;
  std::vector<std::unique_ptr<ParsedRecord>> records;
  // The end of the alias chain, canonical.
  std::string final_name;
  bool ok() const { return error == ExtractionError::kOk; }
};

// Reads the answers of `response`, follows the CNAME chain and adds an alias record for every
// CNAME, and a negative (-105) record when there is no answer and the authority section has an SOA.
ExtractedRecords ExtractRecords(const ResponseMessage& response, DnsQueryType query_type, base::Time now,
                                base::TimeTicks now_ticks, ResolvedRecordSet* aliases);

// HTTPS records found in additional sections are counted in one of these histograms (by whether
// the query asked for HTTPS records): 1 for an alias-form record, 2 for a service-form record.
inline constexpr char kAdditionalHttpsForHttpsQueryHistogram[] = "Net.Dns.AdditionalHttpsRecord.HttpsQuery";
inline constexpr char kAdditionalHttpsForOtherQueryHistogram[] = "Net.Dns.AdditionalHttpsRecord.OtherQuery";

class ResponseResultExtractor {
 public:
  // Returns a uniformly drawn integer in [0, total].
  using RandomSource = std::function<uint64_t(uint64_t total)>;

  // Borrows all three; they must outlive the extractor.
  ResponseResultExtractor(const ResponseMessage& response, const WallClock& clock, const TickClock& tick_clock);

  // `asked_domain_name` is the name as the caller asked for it; `request_port` the port of the
  // request, 0 when none.
  ExtractionOutcome ExtractResults(DnsQueryType query_type, std::string_view asked_domain_name,
                                   uint16_t request_port) const;

  // Replaces the random source of the weighted SRV ordering.
  void set_random_source(RandomSource source) { random_ = std::move(source); }

 private:
  const ResponseMessage& response_;
  const WallClock& clock_;
  const TickClock& tick_clock_;
  RandomSource random_;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_RESPONSE_RESULT_EXTRACTOR_H_
