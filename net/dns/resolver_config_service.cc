#include "net/dns/resolver_config_service.h"

#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "base/threading/scoped_blocking_call.h"

namespace net::dns {
namespace {

// Same size and every entry present with an equal address.
bool HostsTablesEqual(const HostsTable& a, const HostsTable& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, address] : a.entries()) {
    const IPAddress* other = b.Find(key);
    if (!other || !(*other == address)) return false;
  }
  return true;
}

// A failed hosts read (an unreadable file, or no local host entries) is tried again with back-off.
constexpr int kHostsReadRetries = 3;

}  // namespace

ResolverConfigService::ConfigWatcher::ConfigWatcher(ResolverConfigService* service)
    : service_(service->weak_factory_.GetWeakReference()) {}

ResolverConfigService::ConfigWatcher::~ConfigWatcher() = default;

ResolverConfigService::HostsReadJob::HostsReadJob(base::FilePath hosts_file_path)
    : parser_(std::make_unique<HostsFileParser>(std::move(hosts_file_path))) {}

ResolverConfigService::HostsReadJob::~HostsReadJob() = default;

void ResolverConfigService::HostsReadJob::DoWork() {
  {
    base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::MAY_BLOCK);
    HostsTable hosts;
    if (parser_->ParseHostsFile(&hosts)) {
      result_ = std::move(hosts);
    } else {
      result_.reset();
    }
  }
  if (result_ && !AddAdditionalHostsTo(*result_)) result_.reset();
}

bool ResolverConfigService::HostsReadJob::AddAdditionalHostsTo(HostsTable&) { return true; }

bool ResolverConfigService::HostsReadJob::OnFinished(ResolverConfigService* service) {
  if (!result_) {
    LOG(WARNING) << "Failed to read DnsHosts.";
    return false;
  }
  service->OnHostsRead(std::move(*result_));
  result_.reset();
  return true;
}

ResolverConfigService::HostsReadWorker::HostsReadWorker(ResolverConfigService* service, base::FilePath hosts_file_path)
    : SerialReadWorker(kHostsReadRetries, nullptr),
      service_(service->weak_factory_.GetWeakReference()),
      hosts_file_path_(std::move(hosts_file_path)) {}

ResolverConfigService::HostsReadWorker::~HostsReadWorker() = default;

std::unique_ptr<SerialReadWorker::WorkItem> ResolverConfigService::HostsReadWorker::CreateWorkItem() {
  return std::make_unique<HostsReadJob>(hosts_file_path_);
}

bool ResolverConfigService::HostsReadWorker::OnWorkFinished(std::unique_ptr<WorkItem> item) {
  ResolverConfigService* service = service_.get();
  if (!service) return true;
  return static_cast<HostsReadJob*>(item.get())->OnFinished(service);
}

ResolverConfigService::ResolverConfigService(base::FilePath hosts_file_path,
                                             std::optional<base::TimeDelta> config_change_delay)
    : config_change_delay_(config_change_delay), hosts_file_path_(std::move(hosts_file_path)) {}

ResolverConfigService::~ResolverConfigService() = default;

void ResolverConfigService::WatchConfig(ConfigCallback callback) {
  callback_ = std::move(callback);
  watch_failed_ = !StartWatching();
  ReadConfigNow();
  ReadHostsNow();
}

void ResolverConfigService::ReadHostsNow() {
  if (!hosts_reader_) hosts_reader_ = std::make_unique<HostsReadWorker>(this, hosts_file_path_);
  hosts_reader_->WorkNow();
}

void ResolverConfigService::OnConfigRead(ResolverConfig config) {
  if (!config.EqualsIgnoringHosts(config_)) {
    config_.CopyIgnoringHosts(config);
    update_needed_ = true;
  }
  have_config_ = true;
  if (have_hosts_ || watch_failed_) OnConfigComplete();
}

void ResolverConfigService::OnHostsRead(HostsTable hosts) {
  if (!HostsTablesEqual(hosts, config_.hosts)) {
    config_.hosts = std::move(hosts);
    update_needed_ = true;
  }
  have_hosts_ = true;
  if (have_config_ || watch_failed_) OnConfigComplete();
}

void ResolverConfigService::InvalidateConfig() {
  have_config_ = false;
  StartTimer();
}

void ResolverConfigService::InvalidateHosts() {
  have_hosts_ = false;
  StartTimer();
}

void ResolverConfigService::StartTimer() {
  if (last_sent_empty_) return;
  timer_.Start(base::SourceLocation::Current(), config_change_delay_.value_or(kDefaultConfigChangeDelay),
               base::BindOnce(&ResolverConfigService::OnTimeout, weak_factory_.GetWeakReference()));
}

void ResolverConfigService::OnTimeout() {
  // The reads after a change are late: stop the client from using what may be stale, and send the
  // configuration again once both halves are back.
  last_sent_empty_ = true;
  update_needed_ = true;
  if (callback_) {
    ConfigCallback callback = callback_;
    callback.Run(ResolverConfig());
  }
}

void ResolverConfigService::OnConfigComplete() {
  timer_.Stop();
  if (!update_needed_) return;
  update_needed_ = false;
  last_sent_empty_ = false;
  if (!callback_) return;
  // Held for the call: the client may replace the callback while it runs.
  ConfigCallback callback = callback_;
  if (watch_failed_) {
    callback.Run(ResolverConfig());
  } else {
    callback.Run(config_);
  }
}

}  // namespace net::dns
