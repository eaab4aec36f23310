/*
 * Exercises AddLocalHostEntries and WindowsResolverConfigService with the computer name, adapters
 * and file paths scripted in FakeNetApi, while the hosts file that gets read is a real one on
 * disk. The first test fills a HostsTable directly. The service tests wait in a run loop for
 * reports: one goes through SystemConfigNotifier and follows a replaced hosts file, the other
 * calls WatchConfig itself on a path that cannot be watched.
 */
#include "net/dns/system_config_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "base/task/thread_pool.h"
#include "net/dns/system_config_notifier.h"

namespace net::dns {
namespace {
namespace pn = platform::net;

pn::AdapterInfo Adapter(std::vector<const char*> unicast, uint32_t type = pn::kIfTypeEthernet,
                        uint32_t status = pn::kIfOperStatusUp) {
  pn::AdapterInfo info;
  info.interface_type = type;
  info.operational_status = status;
  for (const char* address : unicast) info.unicast_addresses.push_back(pn::MakeSocketAddress(address, 0));
  info.dns_servers.push_back(pn::MakeSocketAddress("192.0.2.53", 53));
  return info;
}

TEST(AddLocalHostEntriesTest, LocalhostAndTheComputerName) {
  pn::FakeNetApi api;
  api.computer_name = u"Box";
  api.adapters = {Adapter({"10.9.9.9", "::1"}, pn::kIfTypeSoftwareLoopback), Adapter({"192.0.2.7"}, pn::kIfTypeEthernet, pn::kIfOperStatusDown),
                  Adapter({"192.0.2.8", "2001:db8::8"}), Adapter({"192.0.2.9", "2001:db8::9"})};
  HostsTable hosts;
  hosts.Insert({"localhost", kAddressFamilyIPv4}, IPAddress(127, 0, 0, 2));
  ASSERT_TRUE(AddLocalHostEntries(hosts, &api));
  EXPECT_EQ(*hosts.Find({"localhost", kAddressFamilyIPv4}), IPAddress(127, 0, 0, 2));
  EXPECT_EQ(hosts.Find({"localhost", kAddressFamilyIPv6})->ToString(), "::1");
  EXPECT_EQ(*hosts.Find({"box", kAddressFamilyIPv4}), IPAddress(192, 0, 2, 8));
  EXPECT_EQ(hosts.Find({"box", kAddressFamilyIPv6})->ToString(), "2001:db8::8");

  // Both families known from the hosts file: no adapter query.
  api.adapter_call_sizes.clear();
  ASSERT_TRUE(AddLocalHostEntries(hosts, &api));
  EXPECT_TRUE(api.adapter_call_sizes.empty());

  // An empty table is needed here, since the filled one succeeds without asking for adapters and
  // would not meet the overflows.
  HostsTable fresh;
  api.forced_overflow_sizes = {20000, 30000, 40000};
  EXPECT_FALSE(AddLocalHostEntries(fresh, &api));
  api.computer_name.reset();
  EXPECT_FALSE(AddLocalHostEntries(fresh, &api));
}

class RecordingObserver : public SystemConfigNotifier::Observer {
 public:
  void OnSystemConfigChanged(std::optional<ResolverConfig> config) override {
    heard.push_back(std::move(config));
    // `until` picks the report worth waiting for; earlier ones are just recorded. `run` must point
    // to a live loop whenever `until` can return true.
    if (until && until(heard.back())) run->Quit();
  }
  std::vector<std::optional<ResolverConfig>> heard;
  std::function<bool(const std::optional<ResolverConfig>&)> until;
  base::RunLoop* run = nullptr;
};

TEST(SystemConfigServiceTest, ReadsSettingsAndHostsAndFollowsARenamedHostsFile) {
  base::MessageLoop loop;
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath hosts = dir.GetPath().Append("hosts");
  ASSERT_TRUE(base::WriteFile(hosts, "192.0.2.20 first.example\n"));
  // Kept for the process: a read started by a late change may still run on the pool after the test.
  static pn::FakeNetApi& api = *new pn::FakeNetApi;
  api.computer_name = u"box";
  api.adapters = {Adapter({"192.0.2.8"})};
  api.hosts_path = hosts.value();
  api.settings_paths = {dir.GetPath().Append("resolv.conf").value()};

  RecordingObserver observer;
  {
    SystemConfigNotifier notifier(base::ThreadPool::GetInstance()->CreateSequencedTaskRunner(),
                                  std::make_unique<WindowsResolverConfigService>(&api));
    base::RunLoop first;
    observer.run = &first;
    observer.until = [](const std::optional<ResolverConfig>& c) { return c.has_value(); };
    notifier.AddObserver(&observer);
    first.Run();
    // Refers into `heard`, whose storage may move when the next report is added, so it must not be
    // used once the second run starts.
    const ResolverConfig& config = *observer.heard.back();
    ASSERT_EQ(config.nameservers.size(), 1u);
    EXPECT_EQ(config.nameservers[0].ToString(), "192.0.2.53:53");
    EXPECT_NE(config.hosts.Find({"first.example", kAddressFamilyIPv4}), nullptr);
    EXPECT_NE(config.hosts.Find({"box", kAddressFamilyIPv4}), nullptr);

    base::RunLoop renamed;
    observer.run = &renamed;
    observer.until = [](const std::optional<ResolverConfig>& c) {
      return c && c->hosts.Find({"second.example", kAddressFamilyIPv4}) != nullptr;
    };
    // Renaming puts a different file under the same path, so the service has to follow the name
    // and not just writes to the first file.
    const base::FilePath temporary = dir.GetPath().Append("hosts.new");
    ASSERT_TRUE(base::WriteFile(temporary, "192.0.2.21 second.example\n"));
    ASSERT_TRUE(base::Move(temporary, hosts));
    renamed.Run();
    EXPECT_EQ(observer.heard.back()->hosts.Find({"first.example", kAddressFamilyIPv4}), nullptr);
    // Must come before the block ends: observer.run points to `renamed`, which is destroyed before
    // the notifier.
    notifier.RemoveObserver(&observer);
  }
}

TEST(SystemConfigServiceTest, FailedWatchReportsNoConfiguration) {
  base::MessageLoop loop;
  static pn::FakeNetApi& api = *new pn::FakeNetApi;
  api.computer_name = u"box";
  api.adapters = {Adapter({"192.0.2.8"})};
  api.hosts_path = "/nonexistent-dir/hosts";
  base::RunLoop run;
  std::vector<ResolverConfig> reports;
  auto service = std::make_unique<WindowsResolverConfigService>(&api);
  // The callback holds raw pointers to `reports` and `run`; both are declared before `service` and
  // so outlive it.
  service->WatchConfig(base::BindRepeating(
      [](std::vector<ResolverConfig>* out, base::RunLoop* r, const ResolverConfig& c) {
        out->push_back(c);
        r->Quit();
      },
      &reports, &run));
  EXPECT_TRUE(service->watch_failed());
  run.Run();
  ASSERT_FALSE(reports.empty());
  // The fake has a usable adapter, yet the first report is empty, because settings that cannot be
  // watched are not handed out.
  EXPECT_EQ(reports[0], ResolverConfig());
}

}  // namespace
}  // namespace net::dns
