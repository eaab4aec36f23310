/*
 * Exercises small parts of net/base: descriptor watching, the net log, connection type changes,
 * address classes and partition keys. The two tests that wait for callbacks create a MessageLoop
 * first and then drive it with a RunLoop on the test's own thread; the others are plain
 * synchronous calls. Tests share no fixture, but the notifier is reached through static methods,
 * so its test has to take back its observer and its forced type before it ends.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/task/message_loop.h"
#include "base/threading/thread.h"
#include "net/base/descriptor_watcher.h"
#include "net/base/ip_address.h"
#include "net/base/net_log.h"
#include "net/base/network_change_notifier.h"
#include "net/base/network_partition_key.h"

namespace net {
namespace {

TEST(DescriptorWatcherTest, ReadinessRunsOnTheWatchingSequence) {
  base::MessageLoop loop;
  int fds[2];
  // Datagram sockets keep message boundaries. On a stream socket "one" and "two" could arrive in a
  // single read, `received` would never reach two entries and the loop would not quit.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, fds), 0);
  base::RunLoop run_loop;
  std::vector<std::string> received;
  const std::thread::id here = std::this_thread::get_id();
  // Declared apart from its assignment because the callback captures it by reference and resets
  // it.
  std::unique_ptr<DescriptorWatcher::Controller> watch;
  watch = DescriptorWatcher::Watch(fds[0], DescriptorWatcher::kReadable, base::BindRepeating([&] {
                                     EXPECT_EQ(std::this_thread::get_id(), here);
                                     char buffer[16];
                                     // One read per run leaves the second datagram queued for the
                                     // next run. The socket is non-blocking, so a read with
                                     // nothing waiting returns -1 and is skipped instead of
                                     // stalling the loop.
                                     ssize_t size = recv(fds[0], buffer, sizeof(buffer), 0);
                                     if (size > 0) received.emplace_back(buffer, static_cast<size_t>(size));
                                     if (received.size() == 2) {
                                       watch.reset();  // stopping from inside the callback
                                       run_loop.Quit();
                                     }
                                   }));
  ASSERT_NE(watch, nullptr);
  // Two datagrams, read one per readiness: the watch is armed again after each run.
  ASSERT_EQ(send(fds[1], "one", 3, 0), 3);
  ASSERT_EQ(send(fds[1], "two", 3, 0), 3);
  run_loop.Run();
  EXPECT_EQ(received, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(DescriptorWatcher::Watch(-1, DescriptorWatcher::kReadable, base::BindRepeating([] {})), nullptr);
  // The callback has already dropped the watch by now, so neither descriptor is closed while still
  // being watched.
  close(fds[0]);
  close(fds[1]);
}

TEST(NetLogTest, CapturesOnlyWithAnObserver) {
  NetLog log;
  NetLogWithSource source = NetLogWithSource::Make(&log, 7);
  bool asked = false;
  source.AddEvent(1, NetLogPhase::kNone, [&asked] {
    asked = true;
    return Json::Value();
  });
  EXPECT_FALSE(asked) << "parameters are not built while nobody listens";
  {
    // Capturing lasts as long as this observer, which is why it sits in a scope of its own. It
    // refers to `log` and so has to be destroyed first.
    RecordingNetLogObserver observer(&log);
    EXPECT_TRUE(source.IsCapturing());
    source.BeginEvent(2);
    source.EndEventWithNetErrorCode(2, -3);
    source.EndEventWithNetErrorCode(2, 0);
    std::vector<NetLogEntry> entries = observer.entries();
    // The event added before the observer existed is not among them: the three are the begin and
    // the two ends.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].source.type, 7);
    EXPECT_EQ(entries[1].params["net_error"].asInt(), -3);
    // A result of 0 means success and adds no parameters, unlike the -3 before it.
    EXPECT_TRUE(entries[2].params.isNull());
  }
  EXPECT_FALSE(source.IsCapturing());
  EXPECT_FALSE(NetLogWithSource().IsCapturing());
}

// Keeps the types in the order they were told. The vector has no lock, so the calls must come on
// the sequence that reads it.
struct TypeRecorder : NetworkChangeNotifier::ConnectionTypeObserver {
  void OnConnectionTypeChanged(ConnectionType type) override { types.push_back(type); }
  std::vector<ConnectionType> types;
};

TEST(NetworkChangeNotifierTest, TestTypeAndObserversOnTheirSequence) {
  base::MessageLoop loop;
  TypeRecorder recorder;
  NetworkChangeNotifier::AddConnectionTypeObserver(&recorder);
  ConnectionType system = NetworkChangeNotifier::ReadConnectionTypeFromSystem();
  // The answer depends on the machine running the test, so both outcomes are accepted.
  EXPECT_TRUE(system == kConnectionNone || system == kConnectionUnknown);
  base::Thread other("notifier-test");
  other.Start();
  // Set from another thread; told here.
  other.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([] {
                                  NetworkChangeNotifier::SetConnectionTypeForTesting(kConnectionNone);
                                }));
  // Stopping waits for the posted task and joins the thread, so the new type is in place for the
  // next line. The observer is told through this thread's loop and hears of it once that runs.
  other.Stop();
  EXPECT_EQ(NetworkChangeNotifier::GetConnectionType(), kConnectionNone);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(recorder.types, (std::vector<ConnectionType>{kConnectionNone}));
  NetworkChangeNotifier::RemoveConnectionTypeObserver(&recorder);
  NetworkChangeNotifier::SetConnectionTypeForTesting(kConnectionWifi);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(recorder.types.size(), 1u) << "removed observers hear nothing";
  // Leaves no forced Wi-Fi type behind for tests that run later in the same process.
  NetworkChangeNotifier::SetConnectionTypeForTesting(std::nullopt);
}

TEST(IPAddressTest, Classification) {
  const struct {
    const char* literal;
    bool loopback;
    bool routable;
  } cases[] = {
      {"127.0.0.53", true, false},   {"::1", true, false},           {"10.1.2.3", false, false},
      {"192.0.2.1", false, false},   {"100.64.0.1", false, false},   {"8.8.4.4", false, true},
      {"::ffff:127.0.0.1", true, false}, {"2001:db8::1", false, false}, {"fe80::1", false, false},
      {"2a00:1450::1", false, true}, {"fc00::1", false, false},      {"224.0.0.251", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    // The result is dereferenced unchecked, so a new row must hold a literal that parses.
    IPAddress address = *IPAddress::FromLiteral(c.literal);
    EXPECT_EQ(address.IsLoopback(), c.loopback);
    EXPECT_EQ(address.IsPubliclyRoutable(), c.routable);
  }
  EXPECT_EQ(IPAddress::FromLiteral("::ffff:192.0.2.1")->StripIPv4Mapping().ToString(), "192.0.2.1");
  EXPECT_EQ(IPAddress::FromLiteral("2001:db8::1")->StripIPv4Mapping().ToString(), "2001:db8::1");
}

TEST(NetworkPartitionKeyTest, Forms) {
  NetworkPartitionKey empty;
  EXPECT_EQ(empty.ToDebugString(), "(empty)");
  EXPECT_EQ(empty.ToValue()->size(), 0u);
  NetworkPartitionKey site("https://a.example", "https://b.example");
  EXPECT_EQ(site.ToDebugString(), "https://a.example https://b.example");
  EXPECT_EQ((*site.ToValue())[1].asString(), "https://b.example");
  // The third argument makes the key transient even though both sites are the same, and a
  // transient key has no value form.
  NetworkPartitionKey transient("https://a.example", "https://a.example", "n");
  EXPECT_TRUE(transient.IsTransient());
  EXPECT_FALSE(transient.ToValue());
  EXPECT_LT(empty, site);
}

}  // namespace
}  // namespace net
