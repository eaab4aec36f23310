// The resolver configuration service and the system configuration notifier over a scripted service.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "base/task/thread_pool.h"
#include "base/threading/waitable_event.h"
#include "net/dns/resolver_config_service.h"
#include "net/dns/system_config_notifier.h"

namespace net::dns {
namespace {

// Different values of last_byte give configurations that differ in one address, which is enough to
// count as a change. The hosts table stays empty, as tests supply that half separately.
ResolverConfig ConfigWithServer(uint8_t last_byte) {
  ResolverConfig config;
  config.nameservers.emplace_back(IPAddress(192, 0, 2, last_byte), 53);
  return config;
}

// Reads hand back `next_config`; watching succeeds unless told otherwise.
class ScriptedService : public ResolverConfigService {
 public:
  // With read_hosts_file false no hosts table arrives by itself, so a test has to call
  // OnHostsRead. With watch_ok false WatchConfig sees a failed watch.
  ScriptedService(base::FilePath hosts, bool watch_ok, bool read_hosts_file)
      : ResolverConfigService(std::move(hosts), std::nullopt), watch_ok_(watch_ok), read_hosts_file_(read_hosts_file) {}

  void ReadConfigNow() override {
    // Answers before returning, so a test can check its reports right after the call. Without
    // next_config the read goes unanswered, which NotifierFixture relies on.
    if (next_config) OnConfigRead(*next_config);
  }
  void ReadHostsNow() override {
    if (read_hosts_file_) ResolverConfigService::ReadHostsNow();
  }
  bool StartWatching() override { return watch_ok_; }

  std::optional<ResolverConfig> next_config;

 private:
  bool watch_ok_;
  bool read_hosts_file_;
};

// `loop` is the first data member, so it is built before the others and destroyed after them. The
// hosts path lies in a new directory and names nothing until a test creates it.
struct ServiceFixture {
  ServiceFixture() { EXPECT_TRUE(dir.CreateUniqueTempDir()); }
  base::FilePath hosts() const { return dir.GetPath().Append("hosts"); }

  base::MessageLoop loop;
  base::ScopedTempDir dir;
  std::vector<ResolverConfig> reports;
};

TEST(ResolverConfigServiceTest, ReportsOnlyChangesOfTheMergedConfiguration) {
  ServiceFixture f;
  ASSERT_TRUE(base::WriteFile(f.hosts(), "192.0.2.10 a.example\n"));
  ScriptedService service(f.hosts(), true, true);
  service.next_config = ConfigWithServer(1);
  // The callback is given the address of this pointer, not of the loop, so one callback can end
  // whichever loop a later step puts here.
  std::unique_ptr<base::RunLoop> run = std::make_unique<base::RunLoop>();
  service.WatchConfig(base::BindRepeating(
      [](ServiceFixture* fixture, std::unique_ptr<base::RunLoop>* wait, const ResolverConfig& config) {
        fixture->reports.push_back(config);
        (*wait)->Quit();
      },
      &f, &run));
  run->Run();
  // Settings arrive at once and hosts later from the file, yet there is one report: nothing is
  // sent until both halves are known.
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_EQ(f.reports[0].nameservers, ConfigWithServer(1).nameservers);
  ASSERT_NE(f.reports[0].hosts.Find({"a.example", kAddressFamilyIPv4}), nullptr);

  // The same settings again: nothing.
  service.ReadConfigNow();
  EXPECT_EQ(f.reports.size(), 1u);

  // One changed address in the hosts file: one report with the new table.
  ASSERT_TRUE(base::WriteFile(f.hosts(), "192.0.2.11 a.example\n"));
  // Replaced before the read starts, so the report ends this loop and not the one already
  // finished.
  run = std::make_unique<base::RunLoop>();
  service.ReadHostsNow();
  run->Run();
  ASSERT_EQ(f.reports.size(), 2u);
  EXPECT_EQ(*f.reports[1].hosts.Find({"a.example", kAddressFamilyIPv4}), IPAddress(192, 0, 2, 11));

  // A changed server: one report.
  service.next_config = ConfigWithServer(2);
  service.ReadConfigNow();
  ASSERT_EQ(f.reports.size(), 3u);
  EXPECT_EQ(f.reports[2].nameservers, ConfigWithServer(2).nameservers);
}

// The scripted read offers a server, but the report is an empty configuration. It also comes
// without a hosts table, which this service is not given, unlike the first report of a working
// watch.
TEST(ResolverConfigServiceTest, FailedWatchReportsTheFirstReadAsEmpty) {
  ServiceFixture f;
  ScriptedService service(f.hosts(), false, false);
  service.next_config = ConfigWithServer(1);
  service.WatchConfig(base::BindRepeating(
      [](ServiceFixture* fixture, const ResolverConfig& config) { fixture->reports.push_back(config); }, &f));
  EXPECT_TRUE(service.watch_failed());
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_EQ(f.reports[0], ResolverConfig());
}

TEST(ResolverConfigServiceTest, ChangeUnansweredWithinTheDelayReportsEmptyThenTheConfiguration) {
  ServiceFixture f;
  ScriptedService service(f.hosts(), true, false);
  service.next_config = ConfigWithServer(1);
  service.WatchConfig(base::BindRepeating(
      [](ServiceFixture* fixture, const ResolverConfig& config) { fixture->reports.push_back(config); }, &f));
  // An empty table still counts as a hosts read and completes the pair, which releases the first
  // report.
  service.OnHostsRead(HostsTable());
  ASSERT_EQ(f.reports.size(), 1u);

  base::RunLoop run;
  service.InvalidateConfig();
  // Swaps in a callback that also ends `run`, and reads the settings again in the same call.
  service.WatchConfig(base::BindRepeating(
      [](ServiceFixture* fixture, base::RunLoop* wait, const ResolverConfig& config) {
        fixture->reports.push_back(config);
        wait->Quit();
      },
      &f, &run));
  // WatchConfig read the same settings again, so the invalidation is answered: no empty report.
  EXPECT_EQ(f.reports.size(), 1u);
  // Nothing reads the settings this time, so the delay runs out inside Run and the empty report
  // ends the loop.
  service.InvalidateConfig();
  run.Run();
  ASSERT_EQ(f.reports.size(), 2u);
  EXPECT_EQ(f.reports[1], ResolverConfig());
  // These settings equal the first report but not the last one, which was empty, so they are sent
  // again.
  service.ReadConfigNow();
  ASSERT_EQ(f.reports.size(), 3u);
  EXPECT_EQ(f.reports[2].nameservers, ConfigWithServer(1).nameservers);
}

TEST(ResolverConfigServiceTest, UnreadableHostsFileKeepsTheTableAndSendsNothing) {
  ServiceFixture f;
  ScriptedService service(f.hosts(), true, false);
  service.next_config = ConfigWithServer(1);
  service.WatchConfig(base::BindRepeating(
      [](ServiceFixture* fixture, const ResolverConfig& config) { fixture->reports.push_back(config); }, &f));
  HostsTable hosts;
  hosts.Insert({"kept.example", kAddressFamilyIPv4}, IPAddress(192, 0, 2, 30));
  service.OnHostsRead(hosts);
  ASSERT_EQ(f.reports.size(), 1u);

  // A directory where the file should be cannot be read.
  ASSERT_TRUE(base::CreateDirectory(f.hosts()));
  // The job is driven by hand, DoWork and then OnFinished, so no pool or loop is involved and the
  // results can be checked at once.
  ResolverConfigService::HostsReadJob job(f.hosts());
  job.DoWork();
  EXPECT_FALSE(job.result());
  EXPECT_FALSE(job.OnFinished(&service));
  EXPECT_EQ(f.reports.size(), 1u);
  // Taking the failure for an empty table would lose kept.example here and would also have sent a
  // second report.
  EXPECT_EQ(service.current_config().hosts, hosts);
}

// Records what it hears, on the thread it lives on.
class RecordingObserver : public SystemConfigNotifier::Observer {
 public:
  void OnSystemConfigChanged(std::optional<ResolverConfig> config) override {
    EXPECT_TRUE(loop_runner->RunsTasksInCurrentSequence());
    heard.push_back(std::move(config));
  }
  // Captured when the observer is built, so it must be built on the thread that will register it;
  // OnSystemConfigChanged compares against this runner.
  std::shared_ptr<base::SingleThreadTaskRunner> loop_runner = base::GetCurrentTaskRunner();
  std::vector<std::optional<ResolverConfig>> heard;
};

struct NotifierFixture {
  NotifierFixture() {
    auto owned = std::make_unique<ScriptedService>(base::FilePath("/nonexistent"), true, false);
    // The notifier takes ownership in the next step, so this pointer is good only while the
    // notifier lives.
    service = owned.get();
    notifier = std::make_unique<SystemConfigNotifier>(runner, std::move(owned));
  }
  // Reads `config` and a hosts table on the private sequence, then runs this thread's tasks until
  // every notification posted meanwhile has been delivered.
  void Deliver(std::optional<ResolverConfig> config) {
    base::RunLoop run;
    auto here = base::GetCurrentTaskRunner();
    // With nullopt just the empty hosts table is handed over, which turns the call into a way to
    // flush pending tasks.
    runner->PostTask(base::SourceLocation::Current(),
                     base::BindOnce(
                         [](ScriptedService* s, std::optional<ResolverConfig> c) {
                           if (c) s->OnConfigRead(std::move(*c));
                           s->OnHostsRead(HostsTable());
                         },
                         service, std::move(config)));
    // Runs after the previous task on the same sequence, and its quit is queued on this thread
    // behind the notifications that task posted, so Run cannot return before they are delivered.
    runner->PostTask(base::SourceLocation::Current(),
                     base::BindOnce([](std::shared_ptr<base::SingleThreadTaskRunner> r,
                                       base::RepeatingClosure quit) { r->PostTask(base::SourceLocation::Current(), quit); },
                                    here, run.QuitClosure()));
    run.Run();
  }

  base::MessageLoop loop;
  std::shared_ptr<base::SequencedTaskRunner> runner = base::ThreadPool::GetInstance()->CreateSequencedTaskRunner();
  ScriptedService* service = nullptr;
  std::unique_ptr<SystemConfigNotifier> notifier;
};

TEST(SystemConfigNotifierTest, NotifiesChangesOfTheValidConfiguration) {
  NotifierFixture f;
  RecordingObserver first, second;
  f.notifier->AddObserver(&first);
  f.notifier->AddObserver(&second);
  f.Deliver(ConfigWithServer(1));
  EXPECT_EQ(first.heard.size(), 1u);
  f.Deliver(ConfigWithServer(1));  // equal
  EXPECT_EQ(first.heard.size(), 1u);
  f.Deliver(ConfigWithServer(2));  // one address changed
  ASSERT_EQ(first.heard.size(), 2u);
  EXPECT_EQ(first.heard[1]->nameservers, ConfigWithServer(2).nameservers);
  f.Deliver(ResolverConfig());  // invalid after valid: absent, once
  ASSERT_EQ(first.heard.size(), 3u);
  EXPECT_FALSE(first.heard[2].has_value());
  f.Deliver(ResolverConfig());
  EXPECT_EQ(first.heard.size(), 3u);
  EXPECT_EQ(second.heard, first.heard);
  f.notifier->RemoveObserver(&first);
  f.notifier->RemoveObserver(&second);
}

TEST(SystemConfigNotifierTest, LateObserverHearsTheCurrentConfigurationOnceOnItsSequence) {
  NotifierFixture f;
  // No observer is registered yet, so the notifier has to remember this configuration for those
  // added later.
  f.Deliver(ConfigWithServer(3));
  RecordingObserver late;
  f.notifier->AddObserver(&late);
  f.notifier->AddObserver(&late);  // twice: one registration, one notification
  f.Deliver(std::nullopt);
  ASSERT_EQ(late.heard.size(), 1u);
  EXPECT_EQ(late.heard[0]->nameservers, ConfigWithServer(3).nameservers);

  // An observer on another thread hears there.
  base::WaitableEvent heard;
  std::optional<ResolverConfig> other_heard;
  auto thread_runner = base::CreateSingleThreadTaskRunner(base::kDedicatedThreadMode);
  struct OtherObserver : SystemConfigNotifier::Observer {
    void OnSystemConfigChanged(std::optional<ResolverConfig> config) override {
      *out = std::move(config);
      // Comes after the write to `*out`, so the test thread may read the result without a lock
      // once its Wait returns.
      done->Signal();
    }
    std::optional<ResolverConfig>* out;
    base::WaitableEvent* done;
  } other;
  other.out = &other_heard;
  other.done = &heard;
  thread_runner->PostTask(base::SourceLocation::Current(),
                          base::BindOnce([](SystemConfigNotifier* n, OtherObserver* o) { n->AddObserver(o); },
                                         f.notifier.get(), &other));
  // This thread runs no tasks while it waits, so the wait ends only if the notification is
  // delivered on the other thread.
  heard.Wait();
  ASSERT_TRUE(other_heard);
  EXPECT_EQ(other_heard->nameservers, ConfigWithServer(3).nameservers);
  base::WaitableEvent removed;
  // Removal runs on the thread that registered the observer, and the wait below keeps `other`
  // alive until it is done.
  thread_runner->PostTask(base::SourceLocation::Current(),
                          base::BindOnce(
                              [](SystemConfigNotifier* n, OtherObserver* o, base::WaitableEvent* e) {
                                n->RemoveObserver(o);
                                e->Signal();
                              },
                              f.notifier.get(), &other, &removed));
  removed.Wait();
  f.notifier->RemoveObserver(&late);
}

}  // namespace
}  // namespace net::dns
