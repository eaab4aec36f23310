// The multicast DNS client on real sockets in a private network namespace (unshare -rn; the
// loopback interface up, multicast on, with the group route): python3-zeroconf announces a
// service, the client's link query gets its PTR and SRV records, the goodbye removes them a second
// later, and a datagram from an address off the interface's network changes nothing. The test runs
// itself again inside the namespace; it is skipped where namespaces are refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "base/task/message_loop.h"
#include "net/base/big_endian.h"
#include "net/dns/dns_names.h"
#include "net/dns/multicast_client.h"
#include "net/dns/multicast_socket_source.h"
#include "net/tests/test_util.h"

namespace net::dns {
namespace {

using namespace std::string_literals;

constexpr char kInside[] = "BRONTILE_MDNS_NAMESPACE_INSIDE";
constexpr char kService[] = "_brontile._tcp.local";
constexpr char kInstance[] = "Test Printer._brontile._tcp.local";

// Runs the loop until `done` holds, at most `seconds`.
bool RunUntil(const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (done()) return true;
    base::RunLoop loop;
    base::GetCurrentSequencedTaskRunner()->PostDelayedTask(base::SourceLocation::Current(), loop.QuitClosure(),
                                                           base::Milliseconds(20));
    loop.Run();
  }
  return done();
}

// One multicast DNS response from a socket bound to `source`.
bool SendResponseFrom(const char* source, const std::string& name) {
  std::string bytes;
  for (uint16_t field : {0, 0x8400, 0, 1, 0, 0}) AppendU16(&bytes, field);
  bytes += *DottedNameToWire(name);
  AppendU16(&bytes, 1);
  AppendU16(&bytes, 1);
  AppendU32(&bytes, 120);
  AppendU16(&bytes, 4);
  bytes += "\1\2\3\4"s;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(5353);
  inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
  in_addr via{};
  inet_pton(AF_INET, "127.0.0.1", &via);
  const bool sent = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0 &&
                    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof(via)) == 0 &&
                    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
                        static_cast<ssize_t>(bytes.size());
  if (fd >= 0) close(fd);
  return sent;
}

struct Heard : MulticastWatch::Delegate {
  void OnRecordUpdate(MulticastUpdateKind kind, const ParsedRecord* record) override { kinds.push_back(kind); }
  void OnNsecRecord(const std::string&, uint16_t) override {}
  std::vector<int> kinds;
};

void RunInsideTheNamespace() {
  if (std::system("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") != 0)
    GTEST_SKIP() << "the namespace's loopback interface takes no multicast route";
  base::ScopedTempDir folder;
  ASSERT_TRUE(folder.CreateUniqueTempDir());
  const std::filesystem::path dir = folder.GetPath().ToStd();
  base::Process announcer =
      base::LaunchProcess({test::Python(), test::DataPath("mdns_announce.py"), dir.string()}, base::LaunchOptions());
  ASSERT_TRUE(announcer.IsValid());
  bool announcer_exited = false;
  struct Reaper {
    base::Process& process;
    bool& exited;
    ~Reaper() {
      if (!exited) process.Terminate(/*force=*/true, /*wait=*/true);
    }
  } reaper{announcer, announcer_exited};
  base::MessageLoop loop;
  ASSERT_TRUE(RunUntil([&] { return std::filesystem::exists(dir / "ready"); }, 20)) << "zeroconf did not announce";

  MulticastClient client;
  ASSERT_EQ(client.BeginListening(CreateMulticastSockets), 0);
  // A query of the link gets the service's PTR record, and the instance's SRV.
  std::vector<std::string> answers;
  auto keep = [&](int result, const ParsedRecord* record) {
    if (result == MulticastQuery::kRecord && record) {
      if (const PtrRecordData* ptr = record->rdata<PtrRecordData>()) answers.push_back("PTR " + ptr->ptrdomain());
      if (const SrvRecordData* srv = record->rdata<SrvRecordData>())
        answers.push_back("SRV " + srv->target() + ":" + std::to_string(srv->port()));
    }
  };
  auto ptr = client.MakeQuery(12, kService, MulticastQuery::kQueryNetwork | MulticastQuery::kSingleResult,
                              base::BindRepeating(keep));
  ASSERT_TRUE(ptr->Begin());
  ASSERT_TRUE(RunUntil([&] { return !answers.empty(); }, 10));
  auto srv = client.MakeQuery(33, kInstance, MulticastQuery::kQueryCache | MulticastQuery::kQueryNetwork |
                                                 MulticastQuery::kSingleResult,
                              base::BindRepeating(keep));
  ASSERT_TRUE(srv->Begin());
  ASSERT_TRUE(RunUntil([&] { return answers.size() == 2; }, 10));
  EXPECT_EQ(answers, (std::vector<std::string>{"PTR " + std::string(kInstance), "SRV printer-host.local:8631"}));

  // The goodbye: unchanged on arrival, removed a second later.
  Heard heard;
  auto watch = client.MakeWatch(33, kInstance, &heard);
  ASSERT_TRUE(watch->Begin());
  std::ofstream(dir / "bye").close();
  ASSERT_TRUE(RunUntil([&] { return std::find(heard.kinds.begin(), heard.kinds.end(), 2) != heard.kinds.end(); }, 10))
      << "the goodbye did not remove the record";
  EXPECT_EQ(heard.kinds.front(), kMulticastRecordUnchanged);
  EXPECT_TRUE(client.core()->CachedRecords(33, kInstance).empty());

  // An address given to the interface after the client listened is off its networks.
  ASSERT_EQ(std::system("ip addr add 198.51.100.7/32 dev lo"), 0);
  ASSERT_TRUE(SendResponseFrom("198.51.100.7", "ghost.local"));
  ASSERT_TRUE(SendResponseFrom("127.0.0.1", "marker.local"));
  ASSERT_TRUE(RunUntil([&] { return !client.core()->CachedRecords(1, "marker.local").empty(); }, 10));
  EXPECT_TRUE(client.core()->CachedRecords(1, "ghost.local").empty());
  EXPECT_GE(client.core()->link().refused_datagrams(), 1u);

  int code = 0;
  announcer_exited = announcer.WaitForExitWithTimeout(base::Seconds(20), &code);
  EXPECT_TRUE(announcer_exited);
  EXPECT_EQ(code, 0);
}

TEST(MulticastNamespaceTest, ZeroconfServiceOnLoopback) {
  if (std::getenv(kInside)) return RunInsideTheNamespace();
  std::string probe;
  int probe_code = 0;
  if (!base::GetAppOutput({"unshare", "-rn", "true"}, &probe, &probe_code) || probe_code != 0)
    GTEST_SKIP() << "unshare -rn is refused here: " << probe;
  std::string python;
  int python_code = 0;
  if (!base::GetAppOutput({test::Python(), "-c", "import zeroconf"}, &python, &python_code) || python_code != 0)
    GTEST_SKIP() << "python3-zeroconf is not installed";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string output;
  int code = 0;
  ASSERT_TRUE(base::GetAppOutput({"unshare", "-rn", "env", std::string(kInside) + "=1", self,
                                  "--gtest_filter=MulticastNamespaceTest.ZeroconfServiceOnLoopback"},
                                 &output, &code));
  if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
  EXPECT_EQ(code, 0) << output;
}

}  // namespace
}  // namespace net::dns
