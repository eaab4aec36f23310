/*
 * Runs the DNS queries of one host lookup and collects their answers. Start fixes the list of
 * query types and starts the first transaction; the others wait in planned_ until the owner calls
 * StartNextTransaction for each. A finished transaction fills the slot of its type in results_,
 * and the delegate gets the whole set once no slot is empty. A planned type that is never started
 * therefore keeps the task from completing.
 */
#include "net/dns/dns_lookup_task.h"

#include <algorithm>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "net/base/net_errors.h"
#include "net/dns/endpoint_helpers.h"
#include "net/dns/lookup_context.h"
#include "net/dns/resolver_client.h"

namespace net::dns {
namespace {

constexpr char kHistogramPrefix[] = "Net.DNS.LookupTask.Type.";
constexpr char kHistogramMiddle[] = ".Completion.";

// An IPv6 literal such as "[::1]" becomes "::1". The minimum of three characters leaves "[]" as it
// is, so the result is empty only for an empty host.
std::string HostWithoutBrackets(const std::string& host) {
  if (host.size() >= 3 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

DnsLookupTask::DnsLookupTask(ResolverClient* client, LookupCacheTarget target,
                             base::WeakReference<LookupContext> context, bool secure, SecureDnsMode secure_dns_mode,
                             Delegate* delegate, NetLogWithSource net_log, bool fallback_available,
                             QueryTypeSet query_types, const WallClock& wall_clock, const TickClock& tick_clock)
    : client_(client),
      target_(std::move(target)),
      context_(std::move(context)),
      secure_(secure),
      secure_dns_mode_(secure_dns_mode),
      delegate_(delegate),
      net_log_(std::move(net_log)),
      fallback_available_(fallback_available),
      query_types_(query_types),
      wall_clock_(wall_clock),
      tick_clock_(tick_clock) {}

DnsLookupTask::~DnsLookupTask() = default;

bool DnsLookupTask::Start() {
  if (!context_ || !client_ || !client_->transaction_factory()) return false;
  // The loop starts at 1 to pass over kUnspecified, and types without a record type are dropped. A
  // set of kHttps, kA and kReserved6 gives the slots kA, kHttps: enum order, whatever order the
  // types were put in.
  for (int t = 1; t < kDnsQueryTypeCount; ++t) {
    auto type = static_cast<DnsQueryType>(t);
    if (!query_types_.Has(type) || DnsQueryTypeToRecordType(type) == 0) continue;
    results_.emplace_back(type, std::nullopt);
  }
  if (results_.empty()) return false;
  for (const auto& [type, entry] : results_) planned_.push_back(type);
  StartNextTransaction();
  return true;
}

void DnsLookupTask::StartNextTransaction() {
  // Callers check num_additional_transactions_needed() first; calling with nothing planned is
  // fatal.
  CHECK(!planned_.empty()) << "no transaction left to start";
  TransactionRequest request;
  request.type = planned_.front();
  planned_.pop_front();
  // A transaction may not complete inside its start (completions are posted).
  StartTransaction(std::move(request));
}

void DnsLookupTask::StartTransaction(TransactionRequest request) {
  CHECK(DnsQueryTypeToRecordType(request.type) != 0) << "a transaction needs a record type";
  std::string name;
  uint16_t request_port = 0;
  if (const auto* scheme_host_port = std::get_if<SchemeHostPort>(&target_)) {
    name = HostWithoutBrackets(scheme_host_port->host);
    // Only HTTPS queries may ask for a name that depends on scheme and port. For the other types,
    // and for a target that is a bare host name, request_port stays 0.
    if (request.type == DnsQueryType::kHttps)
      name = HttpsRecordQueryName(scheme_host_port->scheme, name, scheme_host_port->port, &request_port);
  } else {
    name = HostWithoutBrackets(std::get<std::string>(target_));
  }
  request.transaction = client_->transaction_factory()->CreateTransaction(
      name, DnsQueryTypeToRecordType(request.type), net_log_, secure_, secure_dns_mode_, context_.get(),
      /*fast_timeout=*/fallback_available_);
  // The priority has to be set before Start, because a DoH attempt made inside Start already
  // passes it on.
  request.transaction->SetRequestPriority(delegate_ ? delegate_->DnsTaskPriority() : 2);
  QueryTransaction* transaction = request.transaction.get();
  // The list is used for its stable iterators: the one bound into the completion stays valid while
  // other transactions are added or erased. The raw pointer is taken first, since the request is
  // moved into the list.
  auto position = transactions_in_progress_.insert(transactions_in_progress_.end(),
                                                   InProgress{std::move(request), request_port});
  // The task owns the transaction, so the completion cannot outlive it.
  transaction->Start(base::BindOnce(&DnsLookupTask::OnTransactionComplete, weak_factory_.GetWeakReference(),
                                    position, request_port));
}

std::vector<DnsLookupTask::TransactionInfo> DnsLookupTask::TransactionsForTesting() const {
  std::vector<TransactionInfo> out;
  for (const InProgress& entry : transactions_in_progress_)
    out.push_back({entry.request.type, entry.request.transaction->host_name(), entry.request_port});
  return out;
}

// Turns the outcome of one transaction into a cache entry, then either reports progress or hands
// over the full set. The type is copied at once because position becomes invalid when the
// transaction is erased.
void DnsLookupTask::OnTransactionComplete(InProgressList::iterator position, uint16_t request_port, int result,
                                          const ResponseMessage* response) {
  DnsQueryType type = position->request.type;
  // Net errors are negative, so the sign is flipped: a result of -N is recorded as sample N, and
  // success as 0.
  RecordHistogram(DnsQueryTypeName(type), secure_ ? "Secure" : "Insecure", -static_cast<int64_t>(result));
  std::optional<LookupCacheEntry> entry;
  // A name error that comes with a response is extracted like a success, so the entry is built
  // from what the response says. A failure without a response, such as a timeout, becomes an entry
  // holding only the error.
  if ((result == kOk || result == kErrNameNotResolved) && response) {
    ResponseResultExtractor extractor(*response, wall_clock_, tick_clock_);
    ExtractionOutcome outcome = extractor.ExtractResults(type, response->GetDottedName(), request_port);
    if (outcome.ok()) {
      entry.emplace(std::move(outcome.records), wall_clock_.Now(), tick_clock_.NowTicks(), kEntrySourceDns);
    } else {
      net_log_.AddEvent(kNetLogEventDnsTaskExtractionFailure, NetLogPhase::kNone,
                        [&outcome, type] { return ExtractionFailureParams(outcome.error, type); });
      entry.emplace(kErrDnsMalformedResponse, kEntrySourceDns);
    }
  } else {
    entry.emplace(result, kEntrySourceDns);
  }
  // The response belongs to the transaction: it goes only after the entry is made.
  transactions_in_progress_.erase(position);
  for (auto& [result_type, slot] : results_) {
    // Only an empty slot is filled, so an earlier answer for the same type is not overwritten.
    if (result_type == type && !slot) {
      slot = std::move(entry);
      break;
    }
  }
  if (!std::all_of(results_.begin(), results_.end(), [](const auto& r) { return r.second.has_value(); })) {
    if (delegate_) delegate_->OnDnsTransactionFinished();
    return;
  }
  std::vector<std::pair<DnsQueryType, LookupCacheEntry>> entries;
  for (auto& [result_type, slot] : results_) entries.emplace_back(result_type, std::move(*slot));
  // The entries are already in a local vector, so the delegate call below needs nothing more from
  // this object.
  results_.clear();
  // The delegate may destroy this task.
  if (delegate_) delegate_->OnDnsTaskComplete(std::move(entries));
}

Json::Value DnsLookupTask::ExtractionFailureParams(ExtractionError error, DnsQueryType type) {
  CHECK(error != ExtractionError::kOk) << "an extraction failure holds an error";
  Json::Value params(Json::objectValue);
  params["extraction_error"] = static_cast<int32_t>(error);
  params["dns_query_type"] = std::string(DnsQueryTypeName(type));
  return params;
}

void DnsLookupTask::RecordHistogram(std::string_view part_one, std::string_view part_two, int64_t sample) {
  CHECK(!part_one.empty() && !part_two.empty()) << "both histogram name parts are given";
  std::string name = std::string(kHistogramPrefix) + std::string(part_one) + kHistogramMiddle + std::string(part_two);
  base::RecordHistogramSample(name, sample);
}

}  // namespace net::dns
