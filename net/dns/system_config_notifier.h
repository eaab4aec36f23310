// Watches the system's resolver configuration once per process and tells any number of observers,
// each on its own sequence, when the valid configuration changes. The configuration service runs on
// a private sequence; the last valid configuration is kept under a lock, and every notification is
// posted to the observer's sequence (never delivered under the lock).
#ifndef BRONTILE_NET_DNS_SYSTEM_CONFIG_NOTIFIER_H_
#define BRONTILE_NET_DNS_SYSTEM_CONFIG_NOTIFIER_H_

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "net/dns/resolver_config.h"
#include "net/dns/resolver_config_service.h"

namespace net::dns {

class SystemConfigNotifier {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    // Absent: the system has no valid configuration.
    virtual void OnSystemConfigChanged(std::optional<ResolverConfig> config) = 0;

   private:
    friend class SystemConfigNotifier;
    base::WeakReferenceFactory<Observer> observer_weak_factory_{this};
  };

  // Runs the system's configuration service on a new pool sequence.
  SystemConfigNotifier();
  // Runs `service` on `task_runner`; with no service there is nothing to watch and nobody hears.
  SystemConfigNotifier(std::shared_ptr<base::SequencedTaskRunner> task_runner, std::unique_ptr<ResolverConfigService> service);
  SystemConfigNotifier(const SystemConfigNotifier&) = delete;
  SystemConfigNotifier& operator=(const SystemConfigNotifier&) = delete;
  ~SystemConfigNotifier();

  // From any sequence with a default task runner; the observer hears there. An observer that is
  // added when a configuration is known receives it at once (posted).
  void AddObserver(Observer* observer);
  // On the observer's sequence; notifications still in flight are dropped.
  void RemoveObserver(Observer* observer);

  // A configuration counts when it names a name server or a DNS-over-HTTPS server.
  static bool IsValidConfig(const ResolverConfig& config);

 private:
  class Core;
  std::unique_ptr<Core> core_;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_SYSTEM_CONFIG_NOTIFIER_H_
