// Watches the system's resolver settings and hosts file and reports the merged ResolverConfig to its
// client whenever it changes. Platform variants say how the settings are read and watched and may
// add host entries of their own; this base keeps the current configuration and hosts table, reads
// the hosts file on the thread pool and merges the two halves.
#ifndef BRONTILE_NET_DNS_RESOLVER_CONFIG_SERVICE_H_
#define BRONTILE_NET_DNS_RESOLVER_CONFIG_SERVICE_H_

#include <memory>
#include <optional>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/timer.h"
#include "base/time/time.h"
#include "net/dns/hosts_file_parser.h"
#include "net/dns/resolver_config.h"
#include "net/dns/serial_read_worker.h"

namespace net::dns {

class ResolverConfigService {
 public:
  using ConfigCallback = base::RepeatingCallback<void(const ResolverConfig&)>;

  // How long a change may go unanswered before the client is told that there is no usable
  // configuration (so that it stops using a stale one).
  static constexpr base::TimeDelta kDefaultConfigChangeDelay = base::Milliseconds(100);

  // Watches the platform's change sources. Holds a guarded pointer to the service.
  class ConfigWatcher {
   public:
    explicit ConfigWatcher(ResolverConfigService* service);
    virtual ~ConfigWatcher();

   protected:
    ResolverConfigService* service() const { return service_.get(); }

   private:
    base::WeakReference<ResolverConfigService> service_;
  };

  // One hosts read: the file's entries, then the platform's additional ones.
  class HostsReadJob : public SerialReadWorker::WorkItem {
   public:
    explicit HostsReadJob(base::FilePath hosts_file_path);
    ~HostsReadJob() override;

    void DoWork() override;
    // On the service's sequence: hands the table to the service; false when no hosts were read.
    bool OnFinished(ResolverConfigService* service);

    const std::optional<HostsTable>& result() const { return result_; }

   protected:
    // On the worker thread, after the file was read; false fails the read.
    virtual bool AddAdditionalHostsTo(HostsTable& hosts);

   private:
    std::optional<HostsTable> result_;
    std::unique_ptr<HostsFileParser> parser_;
  };

  class HostsReadWorker : public SerialReadWorker {
   public:
    HostsReadWorker(ResolverConfigService* service, base::FilePath hosts_file_path);
    ~HostsReadWorker() override;

   protected:
    std::unique_ptr<WorkItem> CreateWorkItem() override;
    bool OnWorkFinished(std::unique_ptr<WorkItem> item) override;
    const base::FilePath& hosts_file_path() const { return hosts_file_path_; }

   private:
    base::WeakReference<ResolverConfigService> service_;
    const base::FilePath hosts_file_path_;
  };

  ResolverConfigService(base::FilePath hosts_file_path, std::optional<base::TimeDelta> config_change_delay);
  ResolverConfigService(const ResolverConfigService&) = delete;
  ResolverConfigService& operator=(const ResolverConfigService&) = delete;
  virtual ~ResolverConfigService();

  // Starts watching, then reads the configuration and the hosts file; `callback` hears every change.
  void WatchConfig(ConfigCallback callback);

  // Asks for a new read of the configuration.
  virtual void ReadConfigNow() = 0;
  // Asks the hosts reader (created on first use) for a new read of the hosts file.
  virtual void ReadHostsNow();
  // Starts watching the platform's change sources; false when watching failed.
  virtual bool StartWatching() = 0;

  // The results of the platform's reads.
  void OnConfigRead(ResolverConfig config);
  void OnHostsRead(HostsTable hosts);

  // A watched source changed: the next report waits for a new read of that half, and the client is
  // told there is no configuration when that read takes longer than the change delay.
  void InvalidateConfig();
  void InvalidateHosts();

  bool watch_failed() const { return watch_failed_; }
  void set_watch_failed(bool failed) { watch_failed_ = failed; }
  const base::FilePath& hosts_file_path() const { return hosts_file_path_; }
  const ResolverConfig& current_config() const { return config_; }

 private:
  void OnConfigComplete();
  void StartTimer();
  void OnTimeout();

  ConfigCallback callback_;
  ResolverConfig config_;
  bool watch_failed_ = false;
  bool have_config_ = false;
  bool have_hosts_ = false;
  bool update_needed_ = false;
  bool last_sent_empty_ = true;
  std::optional<base::TimeDelta> config_change_delay_;
  const base::FilePath hosts_file_path_;
  std::unique_ptr<HostsReadWorker> hosts_reader_;
  base::OneShotTimer timer_;
  base::WeakReferenceFactory<ResolverConfigService> weak_factory_{this};
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_RESOLVER_CONFIG_SERVICE_H_
