#include "net/dns/system_config_service.h"

#include <netinet/in.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "base/strings/utf.h"
#include "base/threading/scoped_blocking_call.h"
#include "net/dns/system_dns_settings.h"

namespace net::dns {
namespace pn = platform::net;
namespace {

constexpr char kLocalhostName[] = "localhost";
constexpr uint32_t kInitialAdapterBufferSize = 15000;

}  // namespace

bool AddLocalHostEntries(HostsTable& hosts, pn::NetApi* api) {
  base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::MAY_BLOCK);
  hosts.Insert({kLocalhostName, kAddressFamilyIPv4}, IPAddress(127, 0, 0, 1));
  uint8_t loopback6[16] = {};
  loopback6[15] = 1;
  hosts.Insert({kLocalhostName, kAddressFamilyIPv6}, IPAddress(std::span<const uint8_t>(loopback6, 16)));

  std::u16string computer_name;
  if (!api->GetComputerDnsHostName(&computer_name)) return false;
  std::string name = ParseDomainAscii(computer_name);
  if (name.empty()) return false;
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);

  bool have_ipv4 = hosts.Find({name, kAddressFamilyIPv4}) != nullptr;
  bool have_ipv6 = hosts.Find({name, kAddressFamilyIPv6}) != nullptr;
  if (have_ipv4 && have_ipv6) return true;

  auto adapters = ReadAdapterList(api,
                                  pn::kAdaptersSkipAnycast | pn::kAdaptersSkipMulticast | pn::kAdaptersSkipDnsServer |
                                      pn::kAdaptersSkipFriendlyName,
                                  kInitialAdapterBufferSize);
  if (!adapters) return false;
  for (const pn::AdapterAddresses* adapter = adapters.get(); adapter && !(have_ipv4 && have_ipv6);
       adapter = adapter->next) {
    if (adapter->operational_status != pn::kIfOperStatusUp ||
        adapter->interface_type == pn::kIfTypeSoftwareLoopback) {
      continue;
    }
    for (const pn::AdapterUnicastAddress* unicast = adapter->first_unicast_address; unicast; unicast = unicast->next) {
      const std::optional<IPEndpoint> endpoint = SocketAddressToEndpoint(unicast->address);
      if (!endpoint) return false;
      const IPAddress* address = &endpoint->address();
      if (!have_ipv4 && address->IsIPv4()) {
        hosts.Insert({name, kAddressFamilyIPv4}, *address);
        have_ipv4 = true;
      } else if (!have_ipv6 && address->IsIPv6()) {
        hosts.Insert({name, kAddressFamilyIPv6}, *address);
        have_ipv6 = true;
      }
    }
  }
  return true;
}

FileChangeWatcher::FileChangeWatcher() = default;

FileChangeWatcher::~FileChangeWatcher() {
  controller_.reset();
  if (fd_ >= 0) close(fd_);
}

bool FileChangeWatcher::Watch(const std::string& path, base::RepeatingClosure callback) {
  if (fd_ < 0) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
  }
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int wd = inotify_add_watch(fd_, directory.c_str(),
                                   IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_MODIFY);
  if (wd < 0) return false;
  entries_.push_back({wd, name, std::move(callback)});
  if (!controller_) {
    controller_ = DescriptorWatcher::Watch(fd_, DescriptorWatcher::kReadable,
                                           base::BindRepeating(&FileChangeWatcher::OnReadable, this));
    if (!controller_) return false;
  }
  return true;
}

void FileChangeWatcher::OnReadable() {
  alignas(inotify_event) char buffer[4096];
  std::vector<base::RepeatingClosure> to_run;
  while (true) {
    const ssize_t n = read(fd_, buffer, sizeof(buffer));
    if (n <= 0) break;
    for (ssize_t offset = 0; offset < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      const std::string name = event->len ? std::string(event->name) : std::string();
      for (const Entry& entry : entries_) {
        if (entry.wd == event->wd && (name.empty() || name == entry.name)) to_run.push_back(entry.callback);
      }
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  for (const base::RepeatingClosure& callback : to_run) callback.Run();
}

class WindowsResolverConfigService::ConfigReadWorker : public SerialReadWorker {
 public:
  ConfigReadWorker(WindowsResolverConfigService* service, pn::NetApi* api)
      : SerialReadWorker(3, nullptr), service_(service), api_(api) {}

 private:
  class ConfigReadItem : public WorkItem {
   public:
    explicit ConfigReadItem(pn::NetApi* api) : api_(api) {}
    void DoWork() override {
      config_.reset();
      std::optional<WindowsDnsSettings> settings = ReadWindowsDnsSettings(api_);
      if (settings) config_ = SettingsToResolverConfig(*settings);
    }
    std::optional<ResolverConfig> config_;

   private:
    pn::NetApi* api_;
  };

  std::unique_ptr<WorkItem> CreateWorkItem() override { return std::make_unique<ConfigReadItem>(api_); }
  bool OnWorkFinished(std::unique_ptr<WorkItem> item) override {
    auto* read = static_cast<ConfigReadItem*>(item.get());
    if (!read->config_) {
      LOG(WARNING) << "Failed to read DnsConfig.";
      return false;
    }
    service_->OnConfigRead(*read->config_);
    return true;
  }

  WindowsResolverConfigService* service_;
  pn::NetApi* api_;
};

class WindowsResolverConfigService::WindowsHostsReadWorker : public HostsReadWorker {
 public:
  WindowsHostsReadWorker(WindowsResolverConfigService* service, pn::NetApi* api)
      : HostsReadWorker(service, service->hosts_file_path()), api_(api) {}

 private:
  class WindowsHostsReadJob : public HostsReadJob {
   public:
    WindowsHostsReadJob(base::FilePath path, pn::NetApi* api) : HostsReadJob(std::move(path)), api_(api) {}

   protected:
    bool AddAdditionalHostsTo(HostsTable& hosts) override { return AddLocalHostEntries(hosts, api_); }

   private:
    pn::NetApi* api_;
  };

  std::unique_ptr<WorkItem> CreateWorkItem() override {
    return std::make_unique<WindowsHostsReadJob>(hosts_file_path(), api_);
  }

  pn::NetApi* api_;
};

class WindowsResolverConfigService::SystemConfigWatcher : public ConfigWatcher,
                                                          public NetworkChangeNotifier::IPAddressObserver {
 public:
  SystemConfigWatcher(WindowsResolverConfigService* service, pn::NetApi* api) : ConfigWatcher(service), api_(api) {}
  ~SystemConfigWatcher() override {
    if (observing_addresses_) NetworkChangeNotifier::RemoveIPAddressObserver(this);
  }

  bool Watch() {
    bool ok = true;
    const auto config_changed = base::BindRepeating(&SystemConfigWatcher::OnConfigChanged, this);
    for (const std::string& path : api_->SettingsFilePaths()) {
      if (!files_.Watch(path, config_changed)) {
        LOG(ERROR) << "DNS settings watch failed: " << path << ": " << std::strerror(errno);
        ok = false;
      }
    }
    const std::string hosts = service()->hosts_file_path().value();
    if (!files_.Watch(hosts, base::BindRepeating(&SystemConfigWatcher::OnHostsChanged, this))) {
      LOG(ERROR) << "DNS hosts watch failed: " << hosts << ": " << std::strerror(errno);
      ok = false;
    } else {
      NetworkChangeNotifier::AddIPAddressObserver(this);
      observing_addresses_ = true;
    }
    return ok;
  }

  void OnIPAddressChanged() override { OnHostsChanged(); }

 private:
  void OnConfigChanged() {
    if (ResolverConfigService* s = service()) {
      s->InvalidateConfig();
      s->ReadConfigNow();
    }
  }
  void OnHostsChanged() {
    if (ResolverConfigService* s = service()) {
      s->InvalidateHosts();
      s->ReadHostsNow();
    }
  }

  pn::NetApi* api_;
  FileChangeWatcher files_;
  bool observing_addresses_ = false;
};

WindowsResolverConfigService::WindowsResolverConfigService(pn::NetApi* api)
    : ResolverConfigService(base::FilePath(api->HostsFilePath()), std::nullopt), api_(api) {}

WindowsResolverConfigService::~WindowsResolverConfigService() = default;

void WindowsResolverConfigService::ReadConfigNow() {
  if (!config_reader_) config_reader_ = std::make_unique<ConfigReadWorker>(this, api_);
  config_reader_->WorkNow();
}

void WindowsResolverConfigService::ReadHostsNow() {
  if (!hosts_reader_) hosts_reader_ = std::make_unique<WindowsHostsReadWorker>(this, api_);
  hosts_reader_->WorkNow();
}

bool WindowsResolverConfigService::StartWatching() {
  watcher_ = std::make_unique<SystemConfigWatcher>(this, api_);
  return watcher_->Watch();
}

std::unique_ptr<ResolverConfigService> CreateSystemConfigService() {
  return std::make_unique<WindowsResolverConfigService>();
}

}  // namespace net::dns
