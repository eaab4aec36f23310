// Servers for the DNS client tests, all on 127.0.0.1: dnsmasq started with a configuration the
// test writes (its queries logged to a file), and a small UDP server whose replies the test makes.
#ifndef BRONTILE_NET_TESTS_DNS_TEST_SERVER_H_
#define BRONTILE_NET_TESTS_DNS_TEST_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "base/threading/thread.h"
#include "net/base/ip_address.h"
#include "net/dns/dns_config_overrides.h"
#include "net/dns/resolver_config.h"

namespace net::test {

// A port on 127.0.0.1 that was free for both UDP and TCP a moment ago.
inline uint16_t FreeLoopbackPort() {
  for (int tries = 0; tries < 20; ++tries) {
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(udp, reinterpret_cast<sockaddr*>(&address), &length);
    int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool tcp_free = bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    uint16_t port = ntohs(address.sin_port);
    close(tcp);
    close(udp);
    if (tcp_free) return port;
  }
  ADD_FAILURE() << "no free port on 127.0.0.1";
  return 0;
}

// Every field of a resolver configuration that names `server` alone (one attempt), so that the
// system's configuration is not used at all.
inline dns::DnsConfigOverrides OverridesEverythingFor(const IPEndpoint& server) {
  dns::ResolverConfig config;
  config.nameservers = {server};
  config.attempts = 1;
  dns::DnsConfigOverrides overrides;
  overrides.nameservers = config.nameservers;
  overrides.dns_over_tls_active = config.dns_over_tls_active;
  overrides.dns_over_tls_hostname = config.dns_over_tls_hostname;
  overrides.search = config.search;
  overrides.append_to_multi_label_name = config.append_to_multi_label_name;
  overrides.ndots = config.ndots;
  overrides.fallback_period = config.fallback_period;
  overrides.attempts = config.attempts;
  overrides.doh_attempts = config.doh_attempts;
  overrides.rotate = config.rotate;
  overrides.use_local_ipv6 = config.use_local_ipv6;
  overrides.doh_servers = config.doh_servers;
  overrides.secure_dns_mode = config.secure_dns_mode;
  overrides.allow_dns_over_https_upgrade = config.allow_dns_over_https_upgrade;
  overrides.clear_hosts = true;
  return overrides;
}

class DnsmasqServer {
 public:
  // `config_lines` are added to a configuration that serves only local data on 127.0.0.1.
  bool Start(const std::vector<std::string>& config_lines) {
    if (!dir_.CreateUniqueTempDir()) return false;
    port_ = FreeLoopbackPort();
    log_path_ = dir_.GetPath().Append("queries.log").value();
    std::ostringstream config;
    config << "port=" << port_ << "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\nno-poll\n"
           << "log-queries\nlog-facility=" << log_path_ << "\npid-file=\ncache-size=0\n";
    // As root dnsmasq would change to an unprivileged user that may not write the log.
    if (geteuid() == 0) config << "user=root\n";
    for (const std::string& line : config_lines) config << line << "\n";
    std::string config_path = dir_.GetPath().Append("dnsmasq.conf").value();
    if (!base::WriteFile(base::FilePath(config_path), config.str())) return false;
    base::LaunchOptions options;
    options.null_stdin = true;
    process_ = base::LaunchProcess({"dnsmasq", "--keep-in-foreground", "--conf-file=" + config_path}, options);
    if (!process_.IsValid()) return false;
    // Ready once it logged its start (bounded: 5 s).
    for (int i = 0; i < 500; ++i) {
      std::string log = ReadLog();
      if (log.find("started") != std::string::npos) return true;
      int code = 0;
      if (process_.WaitForExitWithTimeout(base::Milliseconds(10), &code)) {
        ADD_FAILURE() << "dnsmasq ended with " << code << ": " << log;
        return false;
      }
    }
    ADD_FAILURE() << "dnsmasq did not start";
    return false;
  }

  ~DnsmasqServer() {
    if (process_.IsValid()) process_.Terminate(false, true);
  }

  uint16_t port() const { return port_; }
  IPEndpoint endpoint() const { return IPEndpoint(IPAddress(127, 0, 0, 1), port_); }

  // The names of the queries logged so far ("A x.a"), waiting (at most 3 s) until there are at
  // least `at_least`.
  std::vector<std::string> Queries(size_t at_least = 0) const {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
      names.clear();
      std::istringstream lines(ReadLog());
      std::string line;
      while (std::getline(lines, line)) {
        size_t start = line.find("query[");
        if (start == std::string::npos) continue;
        size_t close = line.find("] ", start);
        size_t from = line.find(" from ", close);
        if (close == std::string::npos || from == std::string::npos) continue;
        names.push_back(line.substr(start + 6, close - start - 6) + " " + line.substr(close + 2, from - close - 2));
      }
      if (names.size() >= at_least) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return names;
  }

 private:
  std::string ReadLog() const { return base::ReadFileToString(base::FilePath(log_path_)).value_or(""); }

  base::ScopedTempDir dir_;
  uint16_t port_ = 0;
  std::string log_path_;
  base::Process process_;
};

// A UDP server on 127.0.0.1 that answers each query with what `handler` returns (possibly
// several datagrams, possibly none). It stops with the object.
class ScriptedUdpServer {
 public:
  using Handler = std::function<std::vector<std::string>(const std::string& query)>;

  explicit ScriptedUdpServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedUdpServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }

  IPEndpoint endpoint() const { return IPEndpoint(IPAddress(127, 0, 0, 1), port_); }
  int queries() const { return queries_; }

 private:
  void Run() {
    while (!stop_) {
      pollfd entry{fd_, POLLIN, 0};
      if (poll(&entry, 1, 20) <= 0) continue;
      char buffer[1500];
      sockaddr_in peer{};
      socklen_t length = sizeof(peer);
      ssize_t size = recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&peer), &length);
      if (size <= 0) continue;
      ++queries_;
      for (const std::string& reply : handler_(std::string(buffer, static_cast<size_t>(size))))
        sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
    }
  }

  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

// One line of a DNS case file: "<suffixes comma-separated | -> <dots threshold> <host>
// <A|AAAA|TXT|-> <expected>", the expected answers sorted and comma-separated or "error:<code>".
struct DnsCase {
  std::string line;
  std::vector<std::string> suffixes;
  int ndots = 1;
  std::string host;
  std::string type;
  std::string expected;
};

// The cases of a file; blank lines and lines starting with "#" are skipped.
inline std::vector<DnsCase> ReadDnsCases(const std::string& path) {
  std::vector<DnsCase> cases;
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    DnsCase c;
    c.line = line;
    std::string suffixes;
    fields >> suffixes >> c.ndots >> c.host >> c.type >> c.expected;
    if (c.type.empty()) {
      ADD_FAILURE() << "malformed case: " << line;
      continue;
    }
    std::istringstream list(suffixes == "-" ? "" : suffixes);
    for (std::string suffix; std::getline(list, suffix, ',');)
      if (!suffix.empty()) c.suffixes.push_back(suffix);
    cases.push_back(std::move(c));
  }
  return cases;
}

// BRONTILE_DNS_SERVER ("address:port", "[v6]:port") when both it and BRONTILE_DNS_CASES are set.
// A server that is not on this machine fails the test: the tests talk to nothing else.
inline std::optional<IPEndpoint> DnsServerFromEnvironment() {
  const char* server = std::getenv("BRONTILE_DNS_SERVER");
  if (!server || !std::getenv("BRONTILE_DNS_CASES")) return std::nullopt;
  std::string text = server;
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    ADD_FAILURE() << "BRONTILE_DNS_SERVER is address:port, not " << text;
    return std::nullopt;
  }
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::optional<IPAddress> address = IPAddress::FromLiteral(host);
  int port = std::atoi(text.c_str() + colon + 1);
  if (!address || !address->IsLoopback() || port <= 0 || port > 65535) {
    ADD_FAILURE() << "BRONTILE_DNS_SERVER must be a server on this machine: " << text;
    return std::nullopt;
  }
  return IPEndpoint(*address, static_cast<uint16_t>(port));
}

// A reply to `query` (a whole query message): its question, the response code, and an A record
// for each address. `id_delta` and `question_suffix` spoil the id or question for tests.
inline std::string MakeReply(const std::string& query, uint8_t rcode, const std::vector<IPAddress>& addresses,
                             uint16_t id_delta = 0, bool spoil_question = false) {
  std::string reply = query.substr(0, 12);
  uint16_t id = static_cast<uint16_t>(((static_cast<uint8_t>(query[0]) << 8) | static_cast<uint8_t>(query[1])) + id_delta);
  reply[0] = static_cast<char>(id >> 8);
  reply[1] = static_cast<char>(id & 0xff);
  reply[2] = static_cast<char>(0x81);
  reply[3] = static_cast<char>(0x80 | rcode);
  reply[4] = 0;
  reply[5] = 1;
  reply[6] = 0;
  reply[7] = static_cast<char>(addresses.size());
  reply[8] = reply[9] = reply[10] = reply[11] = 0;
  size_t end = 12;
  while (end < query.size() && query[end] != 0) end += static_cast<uint8_t>(query[end]) + 1;
  std::string question = query.substr(12, end + 5 - 12);
  if (spoil_question && question.size() > 1) question[1] = question[1] == 'z' ? 'y' : 'z';
  reply += question;
  for (const IPAddress& address : addresses) {
    reply += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04", 12);
    reply.append(reinterpret_cast<const char*>(address.bytes().data()), 4);
  }
  return reply;
}

}  // namespace net::test

#endif  // BRONTILE_NET_TESTS_DNS_TEST_SERVER_H_
