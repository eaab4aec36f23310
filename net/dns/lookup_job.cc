#include "net/dns/lookup_job.h"

#include <algorithm>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "net/base/net_errors.h"
#include "net/dns/lookup_request.h"
#include "net/dns/nat64_lookup_task.h"
#include "net/dns/response_result_extractor.h"

namespace net::dns {
namespace {

const WallClock& DefaultWallClock() {
  static const SystemWallClock* clock = new SystemWallClock;
  return *clock;
}

int32_t FamilyOf(QueryTypeSet types) {
  bool a = types.Has(DnsQueryType::kA);
  bool aaaa = types.Has(DnsQueryType::kAaaa);
  if (a && !aaaa) return kAddressFamilyIPv4;
  if (aaaa && !a) return kAddressFamilyIPv6;
  return kAddressFamilyUnspecified;
}

// Adds the results of `part` to `merged`; the shortest known time to live wins.
void MergeInto(LookupCacheEntry& merged, const LookupCacheEntry& part) {
  merged.ip_endpoints.insert(merged.ip_endpoints.end(), part.ip_endpoints.begin(), part.ip_endpoints.end());
  merged.endpoint_metadatas.insert(part.endpoint_metadatas.begin(), part.endpoint_metadatas.end());
  merged.aliases.insert(part.aliases.begin(), part.aliases.end());
  merged.text_records.insert(merged.text_records.end(), part.text_records.begin(), part.text_records.end());
  merged.hostnames.insert(merged.hostnames.end(), part.hostnames.begin(), part.hostnames.end());
  merged.canonical_names.insert(part.canonical_names.begin(), part.canonical_names.end());
  if (!part.https_record_compatibility.empty()) merged.https_record_compatibility = part.https_record_compatibility;
  if (part.has_ttl() && (!merged.has_ttl() || part.ttl < merged.ttl)) merged.ttl = part.ttl;
}

}  // namespace

LookupJob::LookupJob(HostLookupManager* manager, LookupJobKey key, LookupTaskList tasks, LookupCache* cache,
                     int priority, NetLogWithSource net_log)
    : manager_(manager),
      key_(std::move(key)),
      tasks_(std::move(tasks)),
      cache_(cache),
      priority_(priority),
      net_log_(std::move(net_log)) {
  net_log_.BeginEvent(kNetLogEventLookupJob, [this] {
    Json::Value params(Json::objectValue);
    params["host"] = key_.host();
    params["query_types"] = key_.query_types.bits();
    return params;
  });
}

LookupJob::~LookupJob() {
  ReleaseTransactionSlots();
  if (!completing_) {
    if (running_) {
      manager_->dispatcher().OnJobFinished();
    } else if (scheduled_) {
      manager_->dispatcher().Cancel(this);
    }
    net_log_.EndEventWithNetErrorCode(kNetLogEventLookupJob, kErrAborted);
  }
  for (LookupRequest* request : requests_) request->OnJobCancelled();
  KillDnsTask();
}

void LookupJob::AddRequest(LookupRequest* request) {
  requests_.push_back(request);
  request->AttachToJob(this);
  priority_ = std::max(priority_, request->priority());
}

void LookupJob::CancelRequest(LookupRequest* request) {
  std::erase(requests_, request);
  if (requests_.empty() && !completing_) {
    // Nobody waits any more: the job goes (its destructor frees its dispatcher slot).
    std::unique_ptr<LookupJob> self = manager_->RemoveJob(this);
  }
}

void LookupJob::Schedule() {
  scheduled_ = true;
  manager_->dispatcher().Add(this, priority_);
}

void LookupJob::Start() {
  if (!running_) {
    running_ = true;
    RunNextTask();
    return;
  }
  // A slot for the insecure DNS task's next transaction.
  queued_for_transaction_ = false;
  ++transaction_slots_;
  if (!dns_task_ || dns_task_->secure() || dns_task_->num_additional_transactions_needed() == 0) {
    --transaction_slots_;
    manager_->dispatcher().OnJobFinished();
    return;
  }
  dns_task_->StartNextTransaction();
  if (dns_task_->num_additional_transactions_needed() > 0) ScheduleForTransaction();
}

void LookupJob::ScheduleForTransaction() {
  if (queued_for_transaction_) return;
  queued_for_transaction_ = true;
  manager_->dispatcher().AddAtHead(this, priority_);
}

void LookupJob::OnDnsTransactionFinished() {
  if (dns_task_ && !dns_task_->secure() && dns_task_->num_additional_transactions_needed() > 0) {
    // The finished transaction's slot goes to the next one.
    dns_task_->StartNextTransaction();
    if (dns_task_->num_additional_transactions_needed() == 0 && queued_for_transaction_) {
      queued_for_transaction_ = false;
      manager_->dispatcher().Cancel(this);
    }
    return;
  }
  if (transaction_slots_ == 0) return;
  --transaction_slots_;
  manager_->dispatcher().OnJobFinished();
}

void LookupJob::ReleaseTransactionSlots() {
  if (queued_for_transaction_) {
    queued_for_transaction_ = false;
    manager_->dispatcher().Cancel(this);
  }
  while (transaction_slots_ > 0) {
    --transaction_slots_;
    manager_->dispatcher().OnJobFinished();
  }
}

void LookupJob::RunNextTask() {
  ResolverClient* client = manager_->resolver_client();
  while (!tasks_.empty()) {
    LookupTaskKind task = tasks_.front();
    tasks_.pop_front();
    current_task_ = task;
    switch (task) {
      case kTaskSystem:
        // A name the DNS servers said does not exist is not asked again.
        if (dns_task_error_ == kErrNameNotResolved) continue;
        StartSystemTask();
        return;
      case kTaskDns:
        if (!client || !client->transaction_factory() || !client->CanUseInsecureTransactions()) continue;
        StartDnsTask(/*secure=*/false);
        if (dns_task_running_) return;
        continue;
      case kTaskSecureDns:
        if (!client || !client->transaction_factory() || !client->CanUseSecureTransactions()) continue;
        StartDnsTask(/*secure=*/true);
        if (dns_task_running_) return;
        continue;
      case kTaskNat64:
        StartNat64Task();
        return;
      case kTaskMulticastDns:
        StartMulticastTask();
        return;
      default:
        // Local tasks ran before the job.
        continue;
    }
  }
  CompleteRequests(LookupCacheEntry(dns_task_error_ != kOk ? dns_task_error_ : kErrNameNotResolved,
                                    kEntrySourceUnknown),
                   false);
}

void LookupJob::StartSystemTask() {
  system_task_ = std::make_unique<SystemLookupTask>(key_.host(), FamilyOf(key_.query_types),
                                                    key_.flags & (kLookupFlagCanonicalName | kLookupFlagLoopbackOnly),
                                                    manager_->system_params(), net_log_);
  system_task_->Start(base::BindOnce(&LookupJob::OnSystemTaskComplete, weak_factory_.GetWeakReference()));
}

void LookupJob::OnSystemTaskComplete(int result, int os_error, SystemAddressList list) {
  if (result != kOk) {
    CompleteRequests(LookupCacheEntry(result, kEntrySourceUnknown), false);
    return;
  }
  std::set<std::string> aliases;
  if (!list.canonical_name.empty()) aliases.insert(list.canonical_name);
  LookupCacheEntry entry(kOk, std::move(list.endpoints), std::move(aliases), kEntrySourceUnknown);
  // The system resolver has already put the addresses in its order.
  if (cache_) cache_->Set(HostLookupManager::MakeCacheKey(key_, false), entry, manager_->tick_clock()->NowTicks(),
                          kDefaultCacheTtl);
  CompleteRequests(entry, false);
}

void LookupJob::StartNat64Task() {
  nat64_task_ = std::make_unique<Nat64LookupTask>(key_.host(), key_.partition_key, net_log_, key_.context.get(), cache_,
                                                  manager_->GetWeakReference());
  const int rv = nat64_task_->Start(base::BindOnce(&LookupJob::OnNat64TaskComplete, weak_factory_.GetWeakReference()));
  if (rv != kErrPending) OnNat64TaskComplete(rv);
}

void LookupJob::OnNat64TaskComplete(int result) {
  std::unique_ptr<Nat64LookupTask> task = std::move(nat64_task_);
  CompleteRequests(result == kOk ? task->results() : LookupCacheEntry(result, kEntrySourceUnknown), false);
}

void LookupJob::StartMulticastTask() {
  int result = kOk;
  MulticastClient* client = manager_->GetOrCreateMulticastClient(&result);
  multicast_task_.reset();
  if (!client) {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation::Current(),
        base::BindOnce(
            [](base::WeakReference<LookupJob> job, int error) {
              if (LookupJob* alive = job.get()) alive->OnMulticastTaskComplete(LookupCacheEntry(error, kEntrySourceUnknown));
            },
            weak_factory_.GetWeakReference(), result));
    return;
  }
  multicast_task_ = std::make_unique<MulticastLookupTask>(client, key_.host(), key_.query_types);
  multicast_task_->Start(base::BindOnce(&LookupJob::OnMulticastTaskComplete, weak_factory_.GetWeakReference()));
}

void LookupJob::OnMulticastTaskComplete(LookupCacheEntry entry) {
  entry.source = kEntrySourceUnknown;
  CompleteRequests(entry, false);
}

void LookupJob::StartDnsTask(bool secure) {
  ResolverClient* client = manager_->resolver_client();
  dns_task_secure_ = secure;
  dns_task_ = std::make_unique<DnsLookupTask>(client, key_.target, key_.context, secure, key_.secure_dns_mode, this,
                                              net_log_, /*fallback_available=*/!tasks_.empty(), key_.query_types,
                                              DefaultWallClock(), *manager_->tick_clock());
  if (!dns_task_->Start()) {
    dns_task_.reset();
    return;
  }
  dns_task_running_ = true;
  // Secure transactions all start at once; insecure ones wait for slots of the dispatcher.
  if (secure) {
    while (dns_task_->num_additional_transactions_needed() > 0) dns_task_->StartNextTransaction();
  } else if (dns_task_->num_additional_transactions_needed() > 0) {
    ScheduleForTransaction();
  }
}

void LookupJob::OnDnsTaskComplete(std::vector<std::pair<DnsQueryType, LookupCacheEntry>> entries) {
  dns_task_running_ = false;
  ReleaseTransactionSlots();
  std::optional<LookupCacheEntry> merged;
  for (const auto& [type, entry] : entries) {
    if (entry.error != kOk) continue;
    if (!merged) {
      merged = entry;
    } else {
      MergeInto(*merged, entry);
    }
  }
  ResolverClient* client = manager_->resolver_client();
  if (!merged) {
    // Every type failed: NXDOMAIN only when every type said so.
    int error = kErrNameNotResolved;
    std::optional<base::TimeDelta> ttl;
    for (const auto& [type, entry] : entries) {
      if (entry.error != kErrNameNotResolved) {
        error = entry.error;
        break;
      }
      if (entry.has_ttl() && (!ttl || entry.ttl < *ttl)) ttl = entry.ttl;
    }
    dns_task_error_ = error;
    if (error == kErrNameNotResolved && ttl && cache_) {
      cache_->Set(HostLookupManager::MakeCacheKey(key_, dns_task_secure_), LookupCacheEntry(error, kEntrySourceDns, ttl),
                  manager_->tick_clock()->NowTicks(), *ttl);
    } else if (client && error != kErrNameNotResolved && !dns_task_secure_) {
      client->IncrementInsecureFallbackFailures();
    }
    RunNextTask();
    return;
  }
  if (client && !dns_task_secure_) client->ClearInsecureFallbackFailures();
  base::TimeDelta ttl = merged->has_ttl() ? merged->ttl : kDefaultCacheTtl;
  SortAndComplete(std::move(*merged), true, ttl);
}

void LookupJob::SortAndComplete(LookupCacheEntry entry, bool cache_it, base::TimeDelta ttl) {
  ResolverClient* client = manager_->resolver_client();
  auto finish = [](base::WeakReference<LookupJob> job, LookupCacheEntry sorted_entry, bool store, base::TimeDelta life,
                   bool success, std::vector<IPEndpoint> sorted) {
    LookupJob* self = job.get();
    if (!self) return;
    if (success) sorted_entry.ip_endpoints = std::move(sorted);
    if (store && self->cache_)
      self->cache_->Set(HostLookupManager::MakeCacheKey(self->key_, self->dns_task_secure_), sorted_entry,
                        self->manager_->tick_clock()->NowTicks(), life);
    self->CompleteRequests(sorted_entry, self->dns_task_secure_);
  };
  if (client && client->address_sorter() && entry.ip_endpoints.size() > 1) {
    std::vector<IPEndpoint> endpoints = entry.ip_endpoints;
    client->address_sorter()->Sort(
        endpoints, base::BindOnce(finish, weak_factory_.GetWeakReference(), std::move(entry), cache_it, ttl));
    return;
  }
  std::vector<IPEndpoint> endpoints = entry.ip_endpoints;
  finish(weak_factory_.GetWeakReference(), std::move(entry), cache_it, ttl, true, std::move(endpoints));
}

void LookupJob::CompleteRequests(const LookupCacheEntry& entry, bool secure) {
  completing_ = true;
  KillDnsTask();
  system_task_.reset();
  net_log_.EndEventWithNetErrorCode(kNetLogEventLookupJob, entry.error);
  // Out of the map first; this object goes when `self` does, at the end.
  std::unique_ptr<LookupJob> self = manager_->RemoveJob(this);
  if (running_) {
    running_ = false;
    manager_->dispatcher().OnJobFinished();
  } else if (scheduled_) {
    manager_->dispatcher().Cancel(this);
  }
  while (!requests_.empty()) {
    LookupRequest* request = requests_.front();
    requests_.erase(requests_.begin());
    request->OnJobCompleted(entry, secure, current_task_);
  }
}

void LookupJob::KillDnsTask() {
  dns_task_.reset();
  dns_task_running_ = false;
  ReleaseTransactionSlots();
}

base::OnceClosure LookupJob::GetAbortInsecureDnsTaskClosure(int error, bool fallback_only) {
  return base::BindOnce(
      [](base::WeakReference<LookupJob> job, int abort_error, bool only_fallback) {
        LookupJob* self = job.get();
        if (!self) return;
        bool has_system_fallback =
            std::find(self->tasks_.begin(), self->tasks_.end(), kTaskSystem) != self->tasks_.end();
        if (has_system_fallback) std::erase(self->tasks_, kTaskDns);
        if (!self->dns_task_running_ || self->dns_task_secure_) return;
        if (has_system_fallback) {
          self->KillDnsTask();
          self->dns_task_error_ = kOk;
          self->RunNextTask();
        } else if (!only_fallback) {
          self->CompleteRequests(LookupCacheEntry(abort_error, kEntrySourceUnknown), false);
        }
      },
      weak_factory_.GetWeakReference(), error, fallback_only);
}

void LookupJob::Abort(int error) { CompleteRequests(LookupCacheEntry(error, kEntrySourceUnknown), false); }

bool LookupJob::ServeFromHostsTable() {
  std::optional<LookupCacheEntry> entry =
      manager_->AnswerFromHostsTable(key_.host(), key_.query_types, key_.flags & kLookupFlagIpv6Dropped, tasks_);
  if (!entry) return false;
  CompleteRequests(*entry, false);
  return true;
}

}  // namespace net::dns
