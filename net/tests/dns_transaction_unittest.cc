/*
 * Runs DNS transactions against servers on the loopback address and checks the reply classifier
 * separately on hand-made bytes. dnsmasq supplies real answers, and its query log shows which
 * names were asked and in what order; the scripted UDP server supplies wrong, broken or absent
 * replies. A runner is built from a resolver configuration that names those servers, and its
 * outcome is compared as one string of answers or "error:<code>". The transaction tests create the
 * message loop before servers and runners, so it is destroyed after them.
 */
#include "net/dns/dns_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "absl/strings/str_join.h"
#include "base/task/message_loop.h"
#include "fuzz/net/dns_reply_input.h"
#include "net/base/net_errors.h"
#include "net/base/net_log.h"
#include "net/dns/dns_attempt.h"
#include "net/dns/dns_protocol.h"
#include "net/dns/lookup_cache_entry.h"
#include "net/dns/lookup_context.h"
#include "net/dns/response_result_extractor.h"
#include "net/tests/dns_test_server.h"
#include "net/tests/test_util.h"
#include "net/tests/transaction_runner.h"

namespace net::dns {
namespace {

using test::DnsmasqServer;
using test::MakeReply;
using test::ScriptedUdpServer;
using test::ConfigFor;
using test::Outcome;
using test::TransactionRunner;

// The local= lines keep names under a, b and y from being forwarded, so an unknown one fails at
// once. A TXT string holds at most 255 bytes, so big.a uses three of 200; together they exceed the
// 512 bytes of a classic UDP reply and force truncation.
const std::vector<std::string> kDnsmasqData = {
    "local=/a/",
    "local=/b/",
    "local=/y/",
    "host-record=x.b,10.0.0.2",
    "host-record=x.y,10.0.1.1",
    "host-record=multi.a,10.0.0.3",
    "host-record=multi.a,10.0.0.4",
    "host-record=v6.a,2001:db8::1",
    "txt-record=t.a,\"hello\",\"world\"",
    "txt-record=big.a,\"" + std::string(200, 'p') + "\",\"" + std::string(200, 'q') + "\",\"" +
        std::string(200, 'r') + "\"",
};

// A name with at least `ndots` dots is asked as it stands first, one with fewer goes through the
// suffixes first. "x.y" has one dot: with ndots 1 it is asked directly and answered, with ndots 2
// x.y.a and x.y.b come before it. A trailing dot rules the suffixes out.
TEST(DnsTransactionTest, SearchOrderAgainstDnsmasq) {
  base::MessageLoop loop;
  DnsmasqServer server;
  ASSERT_TRUE(server.Start(kDnsmasqData));
  struct Case {
    const char* host;
    int ndots;
    std::vector<std::string> expected_queries;
    std::string expected_answers;
  } cases[] = {
      {"x", 1, {"A x.a", "A x.b"}, "10.0.0.2"},
      {"x.y", 1, {"A x.y"}, "10.0.1.1"},
      {"x.y", 2, {"A x.y.a", "A x.y.b", "A x.y"}, "10.0.1.1"},
      {"x.y.", 1, {"A x.y"}, "10.0.1.1"},
      {"nothing", 1, {"A nothing.a", "A nothing.b"}, "error:-105"},
  };
  // The log keeps growing over the cases; `seen` marks where the queries of the current one begin.
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " ndots " + std::to_string(c.ndots));
    TransactionRunner runner(ConfigFor({server.endpoint()}, {"a", "b"}, c.ndots));
    Outcome outcome = runner.Run(c.host, DnsQueryType::kA);
    EXPECT_EQ(outcome.answers, c.expected_answers);
    // The answer can arrive before dnsmasq's log lines can be read, so this waits for the expected
    // number.
    std::vector<std::string> queries = server.Queries(seen + c.expected_queries.size());
    // Fewer entries than before would put begin() + seen past the end below.
    ASSERT_GE(queries.size(), seen);
    EXPECT_EQ(std::vector<std::string>(queries.begin() + static_cast<long>(seen), queries.end()), c.expected_queries);
    seen = queries.size();
  }
}

// The same question must go out twice, first over UDP and then over TCP. The net log shows the
// protocols and dnsmasq's log the two equal queries, while the answer proves that the text of 600
// bytes arrived whole.
TEST(DnsTransactionTest, TruncatedReplyIsAskedAgainOverTcp) {
  base::MessageLoop loop;
  DnsmasqServer server;
  ASSERT_TRUE(server.Start(kDnsmasqData));
  // Has to exist before the run, or the attempts would go unrecorded.
  RecordingNetLogObserver log;
  TransactionRunner runner(ConfigFor({server.endpoint()}));
  Outcome outcome = runner.Run("big.a", DnsQueryType::kTxt);
  EXPECT_EQ(outcome.rv, kOk);
  EXPECT_EQ(outcome.answers, std::string(200, 'p') + "," + std::string(200, 'q') + "," + std::string(200, 'r'));
  std::vector<std::string> protocols;
  for (const NetLogEntry& entry : log.EntriesOfType(kNetLogEventDnsTransactionAttempt))
    protocols.push_back(entry.params["protocol"].asString());
  EXPECT_EQ(protocols, (std::vector<std::string>{"udp", "tcp"}));
  EXPECT_EQ(server.Queries(2), (std::vector<std::string>{"TXT big.a", "TXT big.a"}));
}

// One server serves the whole file; the suffixes and dots threshold of each case go into a
// configuration built for it.
TEST(DnsTransactionTest, CasesAgainstDnsmasq) {
  base::MessageLoop loop;
  DnsmasqServer server;
  ASSERT_TRUE(server.Start(kDnsmasqData));
  test::RunCaseFile(test::DataPath("dns_cases.txt"), [&](const test::DnsCase& c) {
    return ConfigFor({server.endpoint()}, c.suffixes, c.ndots);
  });
}

// BRONTILE_DNS_SERVER=127.0.0.1:5300 BRONTILE_DNS_CASES=<file>: the cases against that server.
TEST(DnsTransactionTest, CasesFromEnvironment) {
  // Unset variables and an unusable address both give nullopt. The latter has already recorded a
  // failure, so the test counts as failed in spite of the skip.
  std::optional<IPEndpoint> server = test::DnsServerFromEnvironment();
  if (!server) GTEST_SKIP() << "BRONTILE_DNS_SERVER and BRONTILE_DNS_CASES are not set";
  base::MessageLoop loop;
  test::RunCaseFile(std::getenv("BRONTILE_DNS_CASES"), [&](const test::DnsCase& c) {
    return ConfigFor({*server}, c.suffixes, c.ndots);
  });
}

// Shows what ends an attempt. A reply with a foreign id or question does not: the wait goes on,
// the good datagram behind it is taken and no failure is counted. SERVFAIL, a malformed reply and
// a timeout do: each counts one failure for the server, then the next server or attempt follows,
// or the error is reported if none is left.
TEST(DnsTransactionTest, RepliesAndFailuresOfScriptedServers) {
  base::MessageLoop loop;
  const IPAddress answer(192, 0, 2, 7);
  // The inner lambda copies its values, because the handler runs later on the server's thread,
  // when the arguments of this call are gone.
  auto reply = [answer](uint8_t rcode, uint16_t id_delta = 0, bool spoil = false) {
    return [=](const std::string& query) { return std::vector<std::string>{MakeReply(query, rcode, {answer}, id_delta, spoil)}; };
  };
  auto silent = [](const std::string&) { return std::vector<std::string>{}; };
  // A silent server costs the test one fallback period per attempt, so keep the period short
  // there; where every server answers, a long one keeps a slow machine from turning a late reply
  // into a timeout.
  constexpr int kShortPeriodMs = 150;
  struct Case {
    const char* name;
    ScriptedUdpServer::Handler first;
    ScriptedUdpServer::Handler second;  // null: a single server
    int attempts;
    std::string expected;
    int first_failures;  // consecutive failures recorded for the first server
    int fallback_period_ms = 5000;
  } cases[] = {
      {"a wrong id is dropped",
       [=](const std::string& q) {
         // For a query with id 0x1234 the first datagram carries 0x1235 and the second 0x1234.
         return std::vector<std::string>{MakeReply(q, 0, {answer}, 1), MakeReply(q, 0, {answer})};
       },
       nullptr, 1, "192.0.2.7", 0},
      {"a wrong question is dropped",
       [=](const std::string& q) {
         // The first reply asks about z.example in place of h.example, under the right id.
         return std::vector<std::string>{MakeReply(q, 0, {answer}, 0, true), MakeReply(q, 0, {answer})};
       },
       nullptr, 1, "192.0.2.7", 0},
      {"SERVFAIL goes to the next server", reply(2), reply(0), 1, "192.0.2.7", 1},
      {"SERVFAIL at the last attempt", reply(2), nullptr, 1, "error:-802", 1},
      {"malformed reply",
       [=](const std::string& q) {
         std::string r = MakeReply(q, 0, {answer});
         // 0x81 becomes 0x01. The id and question still match, so the reply is judged malformed
         // and not dropped as foreign.
         r[2] = static_cast<char>(r[2] & 0x7f);  // not marked as a response
         return std::vector<std::string>{r};
       },
       nullptr, 1, "error:-800", 1},
      {"malformed goes to the next attempt",
       [=](const std::string& q) {
         std::string r = MakeReply(q, 0, {answer});
         r[2] = static_cast<char>(r[2] & 0x7f);  // not marked as a response
         return std::vector<std::string>{r};
       },
       reply(0), 1, "192.0.2.7", 1},
      {"a timeout goes to the next server", silent, reply(0), 1, "192.0.2.7", 1, kShortPeriodMs},
      {"every attempt times out", silent, nullptr, 2, "error:-803", 2, kShortPeriodMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUdpServer first(c.first);
    // A null handler means no second server, and the configuration then lists one address.
    std::unique_ptr<ScriptedUdpServer> second = c.second ? std::make_unique<ScriptedUdpServer>(c.second) : nullptr;
    std::vector<IPEndpoint> servers = {first.endpoint()};
    if (second) servers.push_back(second->endpoint());
    ResolverConfig config = ConfigFor(servers);
    config.attempts = c.attempts;
    config.fallback_period = base::Milliseconds(c.fallback_period_ms);
    TransactionRunner runner(config);
    EXPECT_EQ(runner.Run("h.example", DnsQueryType::kA).answers, c.expected);
    EXPECT_EQ(runner.context().classic_server_health()[0].last_failure_count, c.first_failures);
    // `attempts` counts rounds over the server list: the silent server with 2 attempts is asked
    // twice, while with a second server and 1 attempt the first is asked once.
    EXPECT_EQ(first.queries(), c.attempts);
  }
}

// Result 1 stands for a message that does not belong to this query: a foreign id, another
// question, or a datagram too short to tell. The same 5 bytes over TCP, where allow_truncation is
// false, are a malformed response. The truncation bit likewise matters only over UDP, where it
// asks for TCP.
TEST(DnsReplyCheckTest, ClassifiesReplies) {
  auto query = test::MakeQuery("h.example", 1);
  std::string query_bytes(reinterpret_cast<const char*>(query->bytes().data()), query->bytes().size());
  const IPAddress answer(192, 0, 2, 1);
  auto truncated = MakeReply(query_bytes, 0, {answer});
  // Sets the truncation bit: 0x81 becomes 0x83.
  truncated[2] = static_cast<char>(truncated[2] | 0x02);
  auto upper = MakeReply(query_bytes, 0, {answer});
  // The question starts at offset 12 with the length byte of "h", so the letter is at 13.
  upper[13] = 'H';  // the question must match byte for byte
  const struct {
    const char* name;
    std::string reply;
    bool allow_truncation;
    int expected;
  } cases[] = {
      {"answer", MakeReply(query_bytes, 0, {answer}), true, kOk},
      {"other case", upper, true, 1},
      {"NXDOMAIN", MakeReply(query_bytes, 3, {}), true, kErrNameNotResolved},
      {"REFUSED", MakeReply(query_bytes, 5, {}), true, kErrDnsServerFailed},
      {"other id", MakeReply(query_bytes, 0, {answer}, 1), true, 1},
      {"other question", MakeReply(query_bytes, 0, {answer}, 0, true), true, 1},
      {"short over UDP", query_bytes.substr(0, 5), true, 1},
      {"short over TCP", query_bytes.substr(0, 5), false, kErrDnsMalformedResponse},
      {"truncated over UDP", truncated, true, kErrDnsServerRequiresTcp},
      {"truncated over TCP is read", truncated, false, kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto buffer = SharedBuffer::Create(static_cast<int32_t>(c.reply.size()));
    std::memcpy(buffer->data(), c.reply.data(), c.reply.size());
    CheckedReply checked = CheckDnsReply(*query, buffer, c.reply.size(), c.allow_truncation);
    EXPECT_EQ(checked.result, c.expected);
    // A response object also comes with NXDOMAIN and with a server failure, since those replies
    // were parsed; in the other cases the pointer is null.
    EXPECT_EQ(checked.response != nullptr, c.expected == kOk || c.expected == kErrNameNotResolved ||
                                               c.expected == kErrDnsServerFailed);
  }
  // 0 means that more bytes are needed: here half of the two-byte length is still missing.
  EXPECT_EQ(TcpMessageSize(std::string("\x00", 1)), 0);
  // All 5 announced bytes are there, but a message shorter than the 12-byte header can never
  // become valid, so waiting would be pointless.
  EXPECT_EQ(TcpMessageSize(std::string("\x00\x05" "abcde", 7)), kErrDnsMalformedResponse);
  // 12 bytes are announced and 11 have come, so it waits; with 13 the size is 12 and the extra
  // byte is not counted.
  EXPECT_EQ(TcpMessageSize(std::string("\x00\x0c", 2) + std::string(11, 'x')), 0);
  EXPECT_EQ(TcpMessageSize(std::string("\x00\x0c", 2) + std::string(13, 'x')), 12);
}

// Every file of BRONTILE_DNS_REPLY_CORPUS through the reply checks (the fuzzer's input).
TEST(DnsReplyCheckTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_DNS_REPLY_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_DNS_REPLY_CORPUS is not set";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The files carry no expected result; an input passes if the process survives it.
    fuzz::FeedDnsReply(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++files;
  }
  // An empty directory must not count as a pass.
  EXPECT_GT(files, 0);
}

// Errors found before a query is sent must still reach the callback from the message loop, after
// Start() has returned. "bad..name" has an empty label, and "single" has neither a dot nor a
// suffix to add, so no name is left to ask.
TEST(DnsTransactionTest, ImmediateFailuresArePosted) {
  base::MessageLoop loop;
  const struct {
    const char* host;
    std::vector<std::string> search;
    int expected;
    bool secure = false;
  } cases[] = {
      {"bad..name", {}, kErrInvalidArgument},
      {"single", {}, kErrDnsSearchEmpty},
      {"has.no.servers", {}, kErrNoUsableServer},
      // A secure transaction without DoH servers has nobody to ask.
      {"secure.example", {}, kErrNoUsableServer, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // Only the plain row that expects kErrNoUsableServer gets an empty list. The secure row keeps
    // a classic nameserver, which shows that a secure transaction does not fall back to it.
    ResolverConfig config = ConfigFor(c.expected == kErrNoUsableServer && !c.secure ? std::vector<IPEndpoint>{}
                                                                       : std::vector<IPEndpoint>{IPEndpoint(IPAddress(127, 0, 0, 1), 9)},
                                      c.search);
    TransactionRunner runner(config);
    Outcome outcome = runner.Run(c.host, DnsQueryType::kA, c.secure);
    EXPECT_EQ(outcome.rv, c.expected);
    EXPECT_FALSE(outcome.ran_inside_start);
  }
}

// An empty suffix stands for the name itself, and no name is listed twice: "x.y" with {"", "a"}
// and ndots 2 gives x.y, then x.y.a, and the plain x.y due at the end is left out. A suffix that
// makes an invalid name is passed over.
TEST(DnsTransactionTest, QuestionNamesAndNetLog) {
  base::MessageLoop loop;
  struct Case {
    const char* host;
    std::vector<std::string> search;
    int ndots;
    bool append_to_multi_label;
    std::vector<std::string> expected;
  } cases[] = {
      {"x", {"a", "b"}, 1, true, {"x.a", "x.b"}},
      {"x.y", {"a", "b"}, 1, true, {"x.y", "x.y.a", "x.y.b"}},
      {"x.y", {"a", "b"}, 2, true, {"x.y.a", "x.y.b", "x.y"}},
      {"x.y.", {"a", "b"}, 1, true, {"x.y"}},
      {"x.y", {"a", "b"}, 1, false, {"x.y"}},
      {"x.y", {"", "a"}, 2, true, {"x.y", "x.y.a"}},
      {"x", {"", "bad..suffix", "a"}, 1, true, {"x", "x.a"}},
  };
  // Never answers, so each transaction is still pending when it is destroyed.
  ScriptedUdpServer server([](const std::string&) { return std::vector<std::string>{}; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ResolverConfig config = ConfigFor({server.endpoint()}, c.search, c.ndots);
    config.append_to_multi_label_name = c.append_to_multi_label;
    TransactionRunner runner(config);
    // A new observer for each case, as the count of three entries below would otherwise include
    // earlier cases.
    RecordingNetLogObserver log;
    NetLogWithSource caller = NetLogWithSource::Make(NetLog::Get(), 1);
    std::unique_ptr<QueryTransaction> transaction = runner.factory().CreateTransaction(
        c.host, dns::kTypeA, caller, false, kSecureDnsOff, &runner.context(), false);
    // The loop is not run between Start() and reset(), and destroying the transaction must not
    // call back either.
    transaction->Start(base::BindOnce([](int, const ResponseMessage*) { ADD_FAILURE() << "completed"; }));
    EXPECT_EQ(transaction->QuestionNamesForTesting(), c.expected);
    transaction.reset();  // pending: the abort is logged
    std::vector<NetLogEntry> events = log.EntriesOfType(kNetLogEventDnsTransaction);
    // In order: the link from the caller's source to the transaction, the begin with the host as
    // given, and the end with the abort.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].source.id, caller.source().id);
    EXPECT_EQ(events[0].params["source_dependency"]["type"].asInt(), kNetLogSourceDnsTransaction);
    EXPECT_EQ(events[1].phase, NetLogPhase::kBegin);
    EXPECT_EQ(events[1].params["hostname"].asString(), c.host);
    EXPECT_EQ(events[2].phase, NetLogPhase::kEnd);
    EXPECT_EQ(events[2].params["net_error"].asInt(), kErrAborted);
    std::vector<NetLogEntry> queries = log.EntriesOfType(kNetLogEventDnsTransactionQuery);
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries[0].params["qname"].asString(), c.expected[0]);
  }
}

}  // namespace
}  // namespace net::dns
