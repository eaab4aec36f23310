/*
 * Resolves one host over multicast DNS by running a query per wanted type side by side and folding
 * the answers into one cache entry. The constructor fixes the list of transactions, Start()
 * launches them, OnResult() files an outcome under its index, and MaybeComplete() merges once no
 * outcome is outstanding. The query callbacks and the posted completion hold weak references, so
 * they do nothing once the task is gone. The completion callback is consumed by its first run,
 * which ends the task's work.
 */
#include "net/dns/multicast_lookup_task.h"

#include <utility>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "net/base/net_errors.h"
#include "net/dns/record_data.h"
#include "net/dns/resolved_record.h"

namespace net::dns {

MulticastLookupTask::MulticastLookupTask(MulticastClient* client, std::string host, QueryTypeSet types)
    : client_(client), host_(std::move(host)) {
  types.Remove(DnsQueryType::kHttps);
  // Walking the type numbers upwards fixes the order of transactions_, and with it the order of
  // merged answers and which failure counts as the first. Type number 0 is never queried.
  for (int i = 1; i < kDnsQueryTypeCount; ++i)
    if (types.Has(static_cast<DnsQueryType>(i))) transactions_.push_back({static_cast<DnsQueryType>(i), {}, nullptr});
}

// The queries go first: none of them reports into a task being taken apart.
MulticastLookupTask::~MulticastLookupTask() {
  for (auto it = transactions_.rbegin(); it != transactions_.rend(); ++it) it->query.reset();
}

std::vector<DnsQueryType> MulticastLookupTask::query_types() const {
  std::vector<DnsQueryType> types;
  for (const Transaction& transaction : transactions_) types.push_back(transaction.type);
  return types;
}

void MulticastLookupTask::Start(CompletionCallback callback) {
  callback_ = std::move(callback);
  base::WeakReference<MulticastLookupTask> weak = weak_factory_.GetWeakReference();
  starting_ = true;
  for (size_t i = 0; i < transactions_.size(); ++i) {
    // The reference and the bound index stay valid because transactions_ is filled in the
    // constructor and not resized afterwards.
    Transaction& transaction = transactions_[i];
    transaction.query = client_->MakeQuery(
        DnsQueryTypeToRecordType(transaction.type), host_,
        MulticastQuery::kSingleResult | MulticastQuery::kQueryCache | MulticastQuery::kQueryNetwork,
        base::BindRepeating(
            [](base::WeakReference<MulticastLookupTask> task, size_t index, int result, const ParsedRecord* record) {
              if (MulticastLookupTask* alive = task.get()) alive->OnResult(index, result, record);
            },
            weak, i));
    // A query that could not begin gets a failure of its own; left without a result it would keep
    // MaybeComplete() waiting forever. A result already delivered during Begin() is kept.
    if (!transaction.query->Begin() && !transaction.results) transaction.results = LookupCacheEntry(kErrFailed, 0);
  }
  // From here on OnResult() may complete the task itself. The task posted below covers the cases
  // where no later result will do so: all outcomes arrived during the loop, or there were no
  // transactions at all, which ends in kErrNameNotResolved.
  starting_ = false;
  // Answers from the cache came inside Start(): the completion comes later all the same.
  base::GetCurrentSequencedTaskRunner()->PostTask(base::SourceLocation::Current(),
                                                  base::BindOnce(
                                                      [](base::WeakReference<MulticastLookupTask> task) {
                                                        if (MulticastLookupTask* alive = task.get())
                                                          alive->MaybeComplete();
                                                      },
                                                      weak));
}

void MulticastLookupTask::OnResult(size_t index, int result, const ParsedRecord* record) {
  Transaction& transaction = transactions_[index];
  // The first outcome of a transaction stands, so a further report for the same index cannot
  // change or complete anything.
  if (transaction.results) return;
  const int error = result == MulticastQuery::kRecord ? kOk : kErrNameNotResolved;
  transaction.results = ParseMulticastAnswer(error, transaction.type, record);
  if (!starting_) MaybeComplete();
}

void MulticastLookupTask::MaybeComplete() {
  // Both the posted task and a late result can get here after completion; the spent callback turns
  // the second call away.
  if (!callback_) return;
  for (const Transaction& transaction : transactions_)
    if (!transaction.results) return;
  std::optional<LookupCacheEntry> merged;
  int first_error = kErrNameNotResolved;
  bool failed = false;
  for (const Transaction& transaction : transactions_) {
    const LookupCacheEntry& entry = *transaction.results;
    if (entry.error != kOk) {
      if (!failed) first_error = entry.error;
      failed = true;
      continue;
    }
    if (!merged) {
      // The first successful entry is the base, and later ones add just their three lists to it.
      // With A and AAAA answered and TXT failed, the result is a success with two endpoints, and
      // the TXT error is dropped.
      merged = entry;
      continue;
    }
    merged->ip_endpoints.insert(merged->ip_endpoints.end(), entry.ip_endpoints.begin(), entry.ip_endpoints.end());
    merged->text_records.insert(merged->text_records.end(), entry.text_records.begin(), entry.text_records.end());
    merged->hostnames.insert(merged->hostnames.end(), entry.hostnames.begin(), entry.hostnames.end());
  }
  // The callback and the merged entry are locals by the time it runs, and no member is touched
  // afterwards, so the callee may delete this task.
  CompletionCallback callback = std::move(callback_);
  std::move(callback).Run(merged ? std::move(*merged) : LookupCacheEntry(first_error, 0));
}

// A failed result is passed through without looking at `record`, which may then be null. A success
// with a null record, record data of another type or an unhandled query type falls out of the
// switch and becomes kErrFailed.
LookupCacheEntry MulticastLookupTask::ParseMulticastAnswer(int result, DnsQueryType type, const ParsedRecord* record) {
  if (result != kOk) return LookupCacheEntry(result, 0);
  switch (type) {
    case DnsQueryType::kA:
      if (const ARecordData* a = record ? record->rdata<ARecordData>() : nullptr)
        return LookupCacheEntry(kOk, {IPEndpoint(a->address(), 0)}, {}, 0);
      break;
    case DnsQueryType::kAaaa:
      if (const AaaaRecordData* aaaa = record ? record->rdata<AaaaRecordData>() : nullptr)
        return LookupCacheEntry(kOk, {IPEndpoint(aaaa->address(), 0)}, {}, 0);
      break;
    case DnsQueryType::kTxt:
      if (const TxtRecordData* txt = record ? record->rdata<TxtRecordData>() : nullptr) {
        LookupCacheEntry entry(kOk, 0);
        entry.text_records = txt->texts();
        return entry;
      }
      break;
    case DnsQueryType::kPtr:
      if (const PtrRecordData* ptr = record ? record->rdata<PtrRecordData>() : nullptr)
        return HostnameAnswer(ptr->ptrdomain(), 0);
      break;
    case DnsQueryType::kSrv:
      if (const SrvRecordData* srv = record ? record->rdata<SrvRecordData>() : nullptr)
        return HostnameAnswer(srv->target(), srv->port());
      break;
    default:
      break;
  }
  base::ReportNotReached();
  return LookupCacheEntry(kErrFailed, 0);
}

LookupCacheEntry MulticastLookupTask::HostnameAnswer(const std::string& host, uint16_t port) {
  if (host.empty() || host == ".") return LookupCacheEntry(kErrNameNotResolved, 0);
  LookupCacheEntry entry(kOk, 0);
  entry.hostnames.push_back(HostPortPair{host, port});
  return entry;
}

}  // namespace net::dns
