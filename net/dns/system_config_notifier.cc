#include "net/dns/system_config_notifier.h"

#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "base/task/thread_pool.h"
#include "net/dns/system_config_service.h"

namespace net::dns {

namespace {

// Delivers to one observer on the sequence it was added on.
class WrappedConfigObserver {
 public:
  WrappedConfigObserver(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                        base::WeakReference<SystemConfigNotifier::Observer> observer)
      : task_runner_(std::move(task_runner)), observer_(std::move(observer)) {}

  // Any sequence.
  void PostNotification(const std::optional<ResolverConfig>& config) {
    task_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(&WrappedConfigObserver::Notify, weak_factory_.GetWeakReference(), config));
  }

 private:
  void Notify(std::optional<ResolverConfig> config) {
    if (SystemConfigNotifier::Observer* observer = observer_.get()) observer->OnSystemConfigChanged(std::move(config));
  }

  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  base::WeakReference<SystemConfigNotifier::Observer> observer_;
  base::WeakReferenceFactory<WrappedConfigObserver> weak_factory_{this};
};

}  // namespace

class SystemConfigNotifier::Core {
 public:
  Core(std::shared_ptr<base::SequencedTaskRunner> task_runner, std::unique_ptr<ResolverConfigService> service)
      : task_runner_(std::move(task_runner)) {
    task_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(&Core::Initialize, weak_factory_.GetWeakReference(), std::move(service)));
  }
  ~Core() {
    // On the private sequence: the service goes with the core. Wrappers are destroyed under the lock
    // so that no notification is posted through one that is going.
    service_.reset();
    std::lock_guard lock(lock_);
    wrapped_observers_.clear();
  }

  const std::shared_ptr<base::SequencedTaskRunner>& task_runner() const { return task_runner_; }

  void AddObserver(Observer* observer) {
    std::shared_ptr<base::SequencedTaskRunner> current = base::GetCurrentSequencedTaskRunner();
    CHECK(current) << "a system configuration observer needs a sequence";
    auto wrapper = std::make_unique<WrappedConfigObserver>(std::move(current),
                                                           observer->observer_weak_factory_.GetWeakReference());
    std::lock_guard lock(lock_);
    if (config_) wrapper->PostNotification(config_);
    // A second registration is dropped, and its notification with it.
    wrapped_observers_.emplace(observer, std::move(wrapper));
  }

  void RemoveObserver(Observer* observer) {
    std::unique_ptr<WrappedConfigObserver> wrapper;
    {
      std::lock_guard lock(lock_);
      auto it = wrapped_observers_.find(observer);
      if (it == wrapped_observers_.end()) return;
      wrapper = std::move(it->second);
      wrapped_observers_.erase(it);
    }
  }

 private:
  void Initialize(std::unique_ptr<ResolverConfigService> service) {
    service_ = std::move(service);
    service_->WatchConfig(base::BindRepeating(&Core::OnConfigChanged, weak_factory_.GetWeakReference()));
  }

  void OnConfigChanged(const ResolverConfig& config) {
    std::lock_guard lock(lock_);
    std::optional<ResolverConfig> new_config;
    if (IsValidConfig(config)) new_config = config;
    if (new_config == config_) return;
    config_ = std::move(new_config);
    for (auto& [observer, wrapper] : wrapped_observers_) wrapper->PostNotification(config_);
  }

  std::mutex lock_;
  std::optional<ResolverConfig> config_;
  std::map<Observer*, std::unique_ptr<WrappedConfigObserver>> wrapped_observers_;
  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  std::unique_ptr<ResolverConfigService> service_;
  base::WeakReferenceFactory<Core> weak_factory_{this};
};

bool SystemConfigNotifier::IsValidConfig(const ResolverConfig& config) {
  return !config.nameservers.empty() || !config.doh_servers.empty();
}

SystemConfigNotifier::SystemConfigNotifier()
    : SystemConfigNotifier(base::ThreadPool::GetInstance()->CreateSequencedTaskRunner(), CreateSystemConfigService()) {}

SystemConfigNotifier::SystemConfigNotifier(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                           std::unique_ptr<ResolverConfigService> service) {
  if (service) core_ = std::make_unique<Core>(std::move(task_runner), std::move(service));
}

SystemConfigNotifier::~SystemConfigNotifier() {
  if (!core_) return;
  std::shared_ptr<base::SequencedTaskRunner> runner = core_->task_runner();
  runner->DeleteSoon(base::SourceLocation::Current(), std::move(core_));
}

void SystemConfigNotifier::AddObserver(Observer* observer) {
  if (core_) core_->AddObserver(observer);
}

void SystemConfigNotifier::RemoveObserver(Observer* observer) {
  if (core_) core_->RemoveObserver(observer);
}

}  // namespace net::dns
