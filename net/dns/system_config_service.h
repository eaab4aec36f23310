// The system's resolver configuration service: reads the DNS settings (through the platform's
// adapter list and settings values) and the hosts file on the thread pool, adds the local host's
// own entries to the hosts table, and watches the settings and hosts files (and address changes)
// for changes.
#ifndef BRONTILE_NET_DNS_SYSTEM_CONFIG_SERVICE_H_
#define BRONTILE_NET_DNS_SYSTEM_CONFIG_SERVICE_H_

#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "net/base/descriptor_watcher.h"
#include "net/base/network_change_notifier.h"
#include "net/dns/resolver_config_service.h"
#include "platform/net/net_api.h"

namespace net::dns {

// Adds {"localhost", each family} -> loopback unless present, then the computer's DNS host name ->
// the first up, non-loopback adapter's address of each family still missing. False when the
// host name or the adapter list cannot be had.
bool AddLocalHostEntries(HostsTable& hosts, platform::net::NetApi* api = platform::net::GetNetApi());

// Change watches on files, by inotify on their directories (so that a file replaced by a rename is
// seen). Runs its callbacks on the sequence that started it.
class FileChangeWatcher {
 public:
  FileChangeWatcher();
  FileChangeWatcher(const FileChangeWatcher&) = delete;
  FileChangeWatcher& operator=(const FileChangeWatcher&) = delete;
  ~FileChangeWatcher();

  bool Watch(const std::string& path, base::RepeatingClosure callback);

 private:
  void OnReadable();

  struct Entry {
    int wd;
    std::string name;
    base::RepeatingClosure callback;
  };
  int fd_ = -1;
  std::vector<Entry> entries_;
  std::unique_ptr<DescriptorWatcher::Controller> controller_;
};

class WindowsResolverConfigService : public ResolverConfigService {
 public:
  explicit WindowsResolverConfigService(platform::net::NetApi* api = platform::net::GetNetApi());
  ~WindowsResolverConfigService() override;

  void ReadConfigNow() override;
  void ReadHostsNow() override;
  bool StartWatching() override;

 private:
  class ConfigReadWorker;
  class WindowsHostsReadWorker;
  class SystemConfigWatcher;

  platform::net::NetApi* api_;
  std::unique_ptr<SystemConfigWatcher> watcher_;
  std::unique_ptr<ConfigReadWorker> config_reader_;
  std::unique_ptr<WindowsHostsReadWorker> hosts_reader_;
};

std::unique_ptr<ResolverConfigService> CreateSystemConfigService();

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_SYSTEM_CONFIG_SERVICE_H_
