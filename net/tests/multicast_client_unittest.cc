// The multicast DNS client over scripted sockets: which sockets it keeps, what each datagram does
// to the cache and the watches, and the queries served from the cache.
#include "net/dns/multicast_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "base/metrics/histogram.h"
#include "base/task/message_loop.h"
#include "base/task/task_runner.h"
#include "fuzz/corpus_files.h"
#include "fuzz/net/multicast_packet_input.h"
#include "net/base/big_endian.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_names.h"
#include "net/dns/host_lookup_manager.h"
#include "net/dns/lookup_request.h"
#include "net/dns/multicast_lookup_task.h"

namespace net::dns {
namespace {

using namespace std::string_literals;

// A socket whose datagrams the test hands it: those queued are read at once, later ones complete
// the pending receive.
class ScriptedSocket : public MulticastDatagramSocket {
 public:
  // State the test and its sockets share. The client owns the sockets and may destroy them, so
  // what was sent is recorded here, where the test can still read it. It must outlive each socket
  // pointing at it.
  struct Shared {
    std::vector<std::string> sent;
    // While set, SendTo answers kErrPending and parks its callback in `held`; the test finishes
    // such a send by running the callback with the byte count.
    bool hold_sends = false;
    std::vector<Callback> held;
  };
  // `local` must be a valid address literal, because the parse result is dereferenced unchecked. A
  // `local_error` other than kOk makes GetLocalAddress fail, which is how a test scripts a socket
  // that cannot be used.
  ScriptedSocket(Shared* shared, const char* local = "192.168.1.7", int local_error = kOk)
      : shared_(shared), local_(*IPAddress::FromLiteral(local)), local_error_(local_error) {}

  // The endpoint is filled in even when an error is returned.
  int GetLocalAddress(IPEndpoint* out) const override {
    *out = IPEndpoint(local_, 5353);
    return local_error_;
  }
  std::vector<Network> InterfaceNetworks() const override { return {{local_, local_.IsIPv4() ? 24 : 64}}; }
  int RecvFrom(uint8_t* buffer, size_t size, IPEndpoint* from, Callback callback) override {
    // A queued datagram is returned synchronously and `callback` is dropped unrun; the return
    // value is then the whole result.
    if (!queued_.empty()) {
      auto [source, bytes] = std::move(queued_.front());
      queued_.pop_front();
      return Copy(source, bytes, buffer, size, from);
    }
    // Only one receive can be outstanding: these raw pointers belong to the caller and must stay
    // valid until Deliver writes through them.
    pending_ = {buffer, size, from};
    callback_ = std::move(callback);
    return kErrPending;
  }
  int SendTo(std::shared_ptr<SharedBuffer> buffer, size_t size, const IPEndpoint& to, Callback callback) override {
    EXPECT_EQ(to.port(), 5353);
    // Recorded before the send completes, so a held send already counts in `sent`.
    shared_->sent.emplace_back(reinterpret_cast<const char*>(buffer->data()), size);
    if (!shared_->hold_sends) return static_cast<int>(size);
    shared_->held.push_back(std::move(callback));
    return kErrPending;
  }

  // Does not wake a receive that is already pending; the bytes wait for the next RecvFrom. Queue
  // before listening starts, as Listen does with `early_`, and use Deliver afterwards.
  void Queue(const std::string& bytes, const char* source = "192.168.1.20") {
    queued_.emplace_back(*IPAddress::FromLiteral(source), bytes);
  }
  // Completes the pending receive (after what was queued, which Queue then reads at once).
  void Deliver(const std::string& bytes, const char* source = "192.168.1.20") {
    // Fails if the client has not asked for another datagram, so each Deliver also checks that the
    // socket is still being read after the previous one.
    ASSERT_TRUE(callback_);
    auto [buffer, size, from] = pending_;
    // The bytes are in the caller's buffer before the callback runs. The callback may call
    // RecvFrom again, which sets `pending_` and `callback_` anew for the next Deliver.
    std::move(callback_).Run(Copy(*IPAddress::FromLiteral(source), bytes, buffer, size, from));
  }

 private:
  static int Copy(const IPAddress& source, const std::string& bytes, uint8_t* buffer, size_t size, IPEndpoint* from) {
    // A datagram longer than the buffer is cut to fit, and an empty one gives 0, which is a valid
    // result and not an error.
    const size_t n = std::min(size, bytes.size());
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    *from = IPEndpoint(source, 5353);
    return static_cast<int>(n);
  }

  Shared* shared_;
  IPAddress local_;
  int local_error_;
  std::deque<std::pair<IPAddress, std::string>> queued_;
  struct {
    uint8_t* buffer;
    size_t size;
    IPEndpoint* from;
  } pending_{};
  Callback callback_;
};

// `dotted` must have a wire form. A name with an empty label, such as "bad..name", has none and
// must not be passed here.
std::string Name(const std::string& dotted) { return *DottedNameToWire(dotted); }

// A resource record in wire order: name, type, class, TTL, data length, data. For "printer.local"
// with four bytes of data that is 15 + 10 + 4 = 29 bytes. The top bit of `klass` is the
// cache-flush bit, so 0x8001 is class 1 with a flush; a `ttl` of 0 makes the record a goodbye.
std::string Rr(const std::string& name, uint16_t type, const std::string& data, uint16_t klass = 1,
               uint32_t ttl = 120) {
  std::string bytes = Name(name);
  AppendU16(&bytes, type);
  AppendU16(&bytes, klass);
  AppendU32(&bytes, ttl);
  AppendU16(&bytes, static_cast<uint16_t>(data.size()));
  return bytes + data;
}
// A 12-byte header with only an answer section. The default flags 0x8400 are the response bit and
// the authoritative bit. A nonzero `declared` replaces the true answer count, so the header can
// disagree with what follows.
std::string Response(const std::vector<std::string>& answers, uint16_t flags = 0x8400, size_t declared = 0) {
  std::string bytes;
  AppendU16(&bytes, 0);
  AppendU16(&bytes, flags);
  AppendU16(&bytes, 0);
  AppendU16(&bytes, static_cast<uint16_t>(declared ? declared : answers.size()));
  AppendU16(&bytes, 0);
  AppendU16(&bytes, 0);
  for (const std::string& answer : answers) bytes += answer;
  return bytes;
}
// An NSEC record of `name` whose bitmap holds `types` (below 32).
std::string Nsec(const std::string& name, std::initializer_list<int> types) {
  // Four bytes cover types 0 to 31, eight to a byte.
  std::string bitmap(4, '\0');
  // Bits run from the most significant down: type 16 sets 0x80 in byte 2, and type 1 would set
  // 0x40 in byte 0.
  for (int type : types) bitmap[type / 8] = static_cast<char>(bitmap[type / 8] | (0x80 >> (type % 8)));
  // The data is the next name (here the owner itself), window 0, bitmap length 4, then the bitmap.
  // The `s` suffix matters: as a plain C string, a literal starting with \0 would append nothing.
  return Rr(name, 47, Name(name) + "\0\4"s + bitmap, 0x8001);
}

// Writes down what a watch is told, in order, as "<kind> <name>/<type>" or "nsec <name>/<type>".
// As the tests below use the kinds, 0 is a new record, 1 changed data, 2 a removal and 3 an
// unchanged record.
struct Heard : MulticastWatch::Delegate {
  void OnRecordUpdate(MulticastUpdateKind kind, const ParsedRecord* record) override {
    told.push_back(std::to_string(kind) + " " + record->name() + "/" + std::to_string(record->type()));
  }
  void OnNsecRecord(const std::string& name, uint16_t type) override {
    told.push_back("nsec " + name + "/" + std::to_string(type));
  }
  std::vector<std::string> told;
};

class MulticastClientTest : public ::testing::Test {
 protected:
  // Listens on one scripted socket (kept in `socket_`).
  void Listen() {
    // The client calls this factory for its sockets and takes ownership of them, so `socket_` is a
    // borrowed pointer, good only while the client keeps listening.
    ASSERT_EQ(client_.BeginListening([this] {
      std::vector<std::unique_ptr<MulticastDatagramSocket>> sockets;
      auto socket = std::make_unique<ScriptedSocket>(&shared_);
      socket_ = socket.get();
      // Queued before the client's first receive, so these datagrams are read while listening
      // starts. A test must fill `early_` before it calls Listen.
      for (const std::string& bytes : early_) socket->Queue(bytes);
      sockets.push_back(std::move(socket));
      return sockets;
    }),
              kOk);
  }
  // Type 0 stands for every type cached under `name`.
  std::vector<std::string> Cached(uint16_t type, const std::string& name) {
    std::vector<std::string> out;
    for (const ParsedRecord* record : client_.core()->CachedRecords(type, name))
      out.push_back(record->name() + "/" + std::to_string(record->type()));
    return out;
  }

  // Declaration order matters, as members are destroyed in reverse: `client_` goes first with its
  // sockets, while `shared_` and the message loop still exist.
  base::MessageLoop loop_;
  ScriptedSocket::Shared shared_;
  ScriptedSocket* socket_ = nullptr;
  std::vector<std::string> early_;
  MulticastClient client_;
};

TEST_F(MulticastClientTest, SocketsThatStart) {
  // Makes a factory that yields one socket per listed error, kOk meaning a usable one.
  auto sockets = [this](std::vector<int> errors) {
    return [this, errors] {
      std::vector<std::unique_ptr<MulticastDatagramSocket>> list;
      for (int error : errors) list.push_back(std::make_unique<ScriptedSocket>(&shared_, "192.168.1.7", error));
      return list;
    };
  };
  // One bad socket does not stop the others: two of the three are kept.
  EXPECT_EQ(client_.BeginListening(sockets({kOk, kErrAccessDenied, kOk})), kOk);
  EXPECT_EQ(client_.core()->link().socket_count(), 2u);
  client_.EndListening();
  // With no usable socket the start fails, and of the two errors it is the later one that is
  // returned.
  EXPECT_EQ(client_.BeginListening(sockets({kErrAccessDenied, kErrInsufficientResources})), kErrInsufficientResources);
  EXPECT_FALSE(client_.IsActive());
  // An empty list has no socket error to pass on, hence the general kErrFailed. The client was
  // left inactive by the failed start, so no EndListening is needed in between.
  EXPECT_EQ(client_.BeginListening(sockets({})), kErrFailed);
  EXPECT_FALSE(client_.IsActive());
}

TEST_F(MulticastClientTest, WhatDatagramsDo) {
  Listen();
  Heard heard;
  std::unique_ptr<MulticastWatch> a = client_.MakeWatch(1, "printer.local", &heard);
  std::unique_ptr<MulticastWatch> txt = client_.MakeWatch(16, "printer.local", &heard);
  ASSERT_TRUE(a->Begin());
  ASSERT_TRUE(txt->Begin());

  // Not a response: nothing.
  socket_->Deliver(Response({Rr("printer.local", 1, "\300\250\1\5"s)}, 0x0000));
  EXPECT_TRUE(Cached(0, "printer.local").empty());

  // A third record unreadable where it stands: the first two are cached, nobody is told.
  socket_->Deliver(Response({Rr("printer.local", 1, "\300\250\1\5"s), Rr("printer.local", 16, "\2hi"s), "\xff\xff"s}));
  // The bytes ff ff read as a compression pointer to offset 0x3fff, far past the end of the
  // message, so the third record has no readable name.
  EXPECT_EQ(Cached(0, "printer.local"), (std::vector<std::string>{"printer.local/1", "printer.local/16"}));
  // Both watches cover a record just cached, yet neither hears of it. The cached address also
  // matters to the next step, which is told as a change (1) and not as new (0).
  EXPECT_TRUE(heard.told.empty());

  // The cache-flush bit is kept, another class dropped; one key twice is told once, as the first.
  socket_->Deliver(Response({Rr("printer.local", 1, "\300\250\1\6"s, 0x8001), Rr("printer.local", 1, "\300\250\1\7"s),
                             Rr("other.local", 1, "\300\250\1\10"s, 3)}));
  EXPECT_EQ(heard.told, (std::vector<std::string>{"1 printer.local/1"}));
  EXPECT_TRUE(Cached(0, "other.local").empty());

  // An NSEC record without type 1: the address goes (told as removed) and its watch hears so.
  heard.told.clear();
  socket_->Deliver(Response({Nsec("printer.local", {16})}));
  // The bitmap lists only type 16, so type 1 is denied and type 16 is not; the watch on type 16
  // hears nothing.
  EXPECT_EQ(heard.told, (std::vector<std::string>{"2 printer.local/1", "nsec printer.local/1"}));
  // The NSEC record is itself cached, as type 47.
  EXPECT_EQ(Cached(0, "printer.local"), (std::vector<std::string>{"printer.local/16", "printer.local/47"}));

  // A source off the interface's network is refused; a link-local one is taken.
  socket_->Deliver(Response({Rr("far.local", 1, "\1\2\3\4"s)}), "10.9.9.9");
  // The check is on the datagram's source address; the address inside the record plays no part.
  EXPECT_TRUE(Cached(1, "far.local").empty());
  EXPECT_EQ(client_.core()->link().refused_datagrams(), 1u);
  socket_->Deliver(Response({Rr("near.local", 1, "\1\2\3\4"s)}), "169.254.3.3");
  EXPECT_EQ(Cached(1, "near.local").size(), 1u);
}

TEST_F(MulticastClientTest, AnEmptyDatagramLeavesTheSocketListening) {
  // The first receive returns 0 bytes. Were that taken for the end of the socket, the second
  // datagram would stay in the queue.
  early_ = {"", Response({Rr("first.local", 1, "\1\2\3\4"s)})};
  Listen();
  EXPECT_EQ(Cached(1, "first.local").size(), 1u) << "read after the empty one";
  // Completes the pending receive with 0; the Deliver after it works only if the client asked to
  // receive again.
  socket_->Deliver("");
  socket_->Deliver(Response({Rr("second.local", 1, "\1\2\3\4"s)}));
  EXPECT_EQ(Cached(1, "second.local").size(), 1u);
}

TEST_F(MulticastClientTest, AnOverfilledCacheIsEmptiedAtTheNextCleanup) {
  Listen();
  MulticastRecordCache* cache = client_.core()->cache_for_testing();
  cache->set_entry_limit_for_testing(3);
  Heard heard;
  std::unique_ptr<MulticastWatch> watch = client_.MakeWatch(1, "h0.local", &heard);
  watch->Begin();
  std::vector<std::string> records;
  // An hour's TTL, so that expiry cannot be what empties the cache.
  for (int i = 0; i < 4; ++i) records.push_back(Rr("h" + std::to_string(i) + ".local", 1, "\1\2\3\4"s, 1, 3600));
  socket_->Deliver(Response(records));
  // Going over the limit of 3 does not drop anything at once; the cleanup is a task that runs with
  // the loop.
  EXPECT_EQ(cache->size(), 4u);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(cache->size(), 0u);
  // The cleanup removes all four records, not just the one in excess, and the watch hears of its
  // own as a removal.
  EXPECT_EQ(heard.told, (std::vector<std::string>{"0 h0.local/1", "2 h0.local/1"}));
}

TEST_F(MulticastClientTest, WatchEntriesOutliveAQuickReturn) {
  Listen();
  Heard heard;
  auto first = client_.MakeWatch(1, "a.local", &heard);
  first->Begin();
  // The entry for this key loses its last watch here, but is only cleared away once the loop runs.
  // The second watch takes it up before that, under a name differing only in case.
  first.reset();
  auto second = client_.MakeWatch(1, "A.local", &heard);
  second->Begin();
  base::RunLoop().RunUntilIdle();
  // The pending cleanup must look again at whether the entry is in use; removing it blindly would
  // leave the second watch deaf.
  EXPECT_EQ(client_.core()->watch_key_count(), 1u);
  socket_->Deliver(Response({Rr("a.local", 1, "\1\2\3\4"s)}));
  EXPECT_EQ(heard.told, (std::vector<std::string>{"0 a.local/1"}));
  second.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(client_.core()->watch_key_count(), 0u);
}

TEST_F(MulticastClientTest, QueriesAndSends) {
  Listen();
  // Fills the cache for the table below: two PTR records under one name, and an NSEC record
  // denying type 1 for bare.local.
  socket_->Deliver(Response({Rr("_ipp._tcp.local", 12, Name("one._ipp._tcp.local")),
                             Rr("_ipp._tcp.local", 12, Name("two._ipp._tcp.local")), Nsec("bare.local", {16})}));
  std::vector<int> results;
  auto record = [&](int result, const ParsedRecord*) { results.push_back(result); };
  const struct {
    uint32_t flags;
    const char* name;
    uint16_t type;
    // Callback results in order: 0 for a record, 1 for done, 3 for a type denied by NSEC. Two
    // cached records therefore give 0, 0, 1, while a single-result query stops after its first 0
    // with no closing 1.
    std::vector<int> expected;
  } kCases[] = {
      {MulticastQuery::kQueryCache, "_ipp._tcp.local", 12, {0, 0, 1}},
      {MulticastQuery::kQueryCache | MulticastQuery::kSingleResult, "_ipp._tcp.local", 12, {0}},
      {MulticastQuery::kQueryCache, "bare.local", 1, {3}},
      {MulticastQuery::kQueryCache, "none.local", 1, {1}},
  };
  for (const auto& c : kCases) {
    results.clear();
    auto query = client_.MakeQuery(c.type, c.name, c.flags, base::BindRepeating(record));
    EXPECT_TRUE(query->Begin());
    // The loop has not run, so a cache-only query delivers all its results inside Begin.
    EXPECT_EQ(results, c.expected) << c.name << " " << c.flags;
  }

  // A query of the link asks every socket; a record arriving answers it.
  shared_.hold_sends = true;
  results.clear();
  auto asked = client_.MakeQuery(1, "new.local", MulticastQuery::kQueryNetwork | MulticastQuery::kSingleResult,
                                 base::BindRepeating(record));
  ASSERT_TRUE(asked->Begin());
  ASSERT_TRUE(client_.core()->SendQuestion(28, "new.local"));
  ASSERT_EQ(shared_.sent.size(), 1u) << "the second waits for the first";
  // Past the 12-byte header comes the question: name, type 1, class 1.
  EXPECT_EQ(shared_.sent[0].substr(12), Name("new.local") + "\0\1\0\1"s);
  // Reporting the first send as complete is what releases the waiting question.
  std::move(shared_.held[0]).Run(static_cast<int>(shared_.sent[0].size()));
  ASSERT_EQ(shared_.sent.size(), 2u);
  // \34 is octal for 28, the type asked for second.
  EXPECT_EQ(shared_.sent[1].substr(12), Name("new.local") + "\0\34\0\1"s);
  EXPECT_TRUE(results.empty());
  socket_->Deliver(Response({Rr("new.local", 1, "\1\2\3\4"s)}));
  EXPECT_EQ(results, (std::vector<int>{0}));
  EXPECT_FALSE(client_.core()->SendQuestion(1, "bad..name")) << "no wire form";

  // Nothing comes: the time-out ends the query, as done or, for a single result, as none.
  for (uint32_t single : {0u, uint32_t{MulticastQuery::kSingleResult}}) {
    results.clear();
    auto silent = client_.MakeQuery(1, "silent.local", MulticastQuery::kQueryNetwork | single,
                                    base::BindRepeating(record));
    // Set before Begin, so that the query starts with the short time-out.
    silent->set_timeout_for_testing(base::Milliseconds(1));
    ASSERT_TRUE(silent->Begin());
    // The time-out must come from the loop, never from inside Begin. Sends are still held here, so
    // the end of the query cannot depend on its question having gone out.
    EXPECT_TRUE(results.empty());
    while (results.empty()) {
      base::RunLoop loop;
      base::GetCurrentSequencedTaskRunner()->PostDelayedTask(base::SourceLocation::Current(), loop.QuitClosure(),
                                                             base::Milliseconds(5));
      loop.Run();
    }
    EXPECT_EQ(results, (std::vector<int>{single ? MulticastQuery::kNoResults : MulticastQuery::kDone}));
  }
}

TEST(MulticastQueryUsageTest, HistogramByName) {
  const struct {
    const char* name;
    const char* histogram;
  } kCases[] = {
      {"tv._mediacast._tcp.local", "Brontile.Mdns.QueryUsage.MediaCast"},
      {"tv._MEDIACAST._tcp.local", "Brontile.Mdns.QueryUsage.Other"},  // case-sensitive
      {"office._ipps._tcp.local", "Brontile.Mdns.QueryUsage.Printing"},
      {"flatbed._uscan._tcp.local", "Brontile.Mdns.QueryUsage.Printing"},
      {"_ptp._tcp.local", "Brontile.Mdns.QueryUsage.Other"},  // no dot before the service
      {"printer.local", "Brontile.Mdns.QueryUsage.Other"},
  };
  // The service label has to match exactly and follow a dot. Several services may share one
  // histogram, and names matching none fall to Other.
  for (const auto& c : kCases) EXPECT_STREQ(MulticastQueryUsageHistogram(c.name), c.histogram) << c.name;
}

// Runs the loop until `done` holds (at most five seconds).
bool RunUntil(const std::function<bool()>& done) {
  // 250 rounds of 20 ms make the five seconds. The condition is tested before each round and once
  // more after the last.
  for (int i = 0; i < 250 && !done(); ++i) {
    base::RunLoop loop;
    // A delayed quit keeps the loop running for the full 20 ms, so timers that fall due in that
    // time can fire; running until idle would return without waiting for them.
    base::GetCurrentSequencedTaskRunner()->PostDelayedTask(base::SourceLocation::Current(), loop.QuitClosure(),
                                                           base::Milliseconds(20));
    loop.Run();
  }
  return done();
}

TEST_F(MulticastClientTest, ActiveRefreshAndQueryUsage) {
  Listen();
  base::HistogramTester histograms;
  const char* kOther = "Brontile.Mdns.QueryUsage.Other";
  auto query = client_.MakeQuery(1, "r.local", MulticastQuery::kQueryNetwork, base::BindRepeating([](int, const ParsedRecord*) {}));
  ASSERT_TRUE(query->Begin());
  EXPECT_EQ(histograms.GetBucketCount(kOther, kMulticastInitialQuery), 1);
  query.reset();
  // Drops the initial query's question, so that the count of 4 below is of refresh questions
  // alone.
  shared_.sent.clear();

  Heard heard;
  auto watch = client_.MakeWatch(1, "r.local", &heard);
  ASSERT_TRUE(watch->Begin());
  socket_->Deliver(Response({Rr("r.local", 1, "\1\2\3\4"s)}));
  EXPECT_FALSE(watch->refresh_scheduled()) << "passive until asked";
  watch->SetActiveRefresh(true);
  // Turning refresh on takes up the record that had already arrived; no new announcement is
  // needed.
  EXPECT_TRUE(watch->refresh_scheduled());
  watch->SetActiveRefresh(false);
  EXPECT_FALSE(watch->refresh_scheduled());

  // A one-second record: asked again at 800, 850, 900 and 950 ms, then no more.
  watch->SetActiveRefresh(true);
  // The four times are 80, 85, 90 and 95 percent of the TTL.
  socket_->Deliver(Response({Rr("r.local", 1, "\1\2\3\4"s, 1, 1)}));
  ASSERT_TRUE(RunUntil([&] { return shared_.sent.size() == 4; })) << shared_.sent.size();
  for (const std::string& sent : shared_.sent) EXPECT_EQ(sent.substr(12), Name("r.local") + "\0\1\0\1"s);
  EXPECT_FALSE(watch->refresh_scheduled());
  EXPECT_EQ(histograms.GetBucketCount(kOther, kMulticastRefreshQuery), 4);

  // A new announcement starts the series over; the record's removal ends it.
  socket_->Deliver(Response({Rr("r.local", 1, "\1\2\3\4"s, 1, 120)}));
  EXPECT_TRUE(watch->refresh_scheduled());
  // The bitmap lacks type 1, so the address record is removed and its refresh goes with it.
  socket_->Deliver(Response({Nsec("r.local", {16})}));
  EXPECT_FALSE(watch->refresh_scheduled());
  // A goodbye leaves nothing to refresh either.
  socket_->Deliver(Response({Rr("r.local", 1, "\1\2\3\5"s, 1, 120)}));
  EXPECT_TRUE(watch->refresh_scheduled());
  socket_->Deliver(Response({Rr("r.local", 1, "\1\2\3\5"s, 1, 0)}));
  EXPECT_FALSE(watch->refresh_scheduled());
  // The loop has not run since the goodbye, so the last thing told is "unchanged" and not yet a
  // removal, though refreshing has already stopped.
  EXPECT_EQ(heard.told.back(), "3 r.local/1");
}

TEST(MulticastLookupTaskTest, AnswersAsEntries) {
  MulticastClient client;
  QueryTypeSet types;
  for (DnsQueryType type : {DnsQueryType::kHttps, DnsQueryType::kAaaa, DnsQueryType::kA}) types.Put(type);
  MulticastLookupTask task(&client, "printer.local", types);
  // HTTPS is left out and the rest come as A, then AAAA, whatever the order they were put in.
  EXPECT_EQ(task.query_types(), (std::vector<DnsQueryType>{DnsQueryType::kA, DnsQueryType::kAaaa}));

  auto parse = [](DnsQueryType type, const std::string& rr) {
    const std::string message = Response({rr});
    // Reading starts at offset 12, just past the header, with one record to read.
    RecordReader reader(reinterpret_cast<const uint8_t*>(message.data()), message.size(), 12, 1);
    std::unique_ptr<ParsedRecord> record = ParsedRecord::Create(&reader, base::Time());
    EXPECT_TRUE(record);
    return MulticastLookupTask::ParseMulticastAnswer(kOk, type, record.get());
  };
  EXPECT_EQ(parse(DnsQueryType::kPtr, Rr("_ipp._tcp.local", 12, "\0"s)).error, kErrNameNotResolved) << "the root";
  // Priority 0, weight 0, then the port: \2\167 is 2 * 256 + 119 = 631.
  LookupCacheEntry srv = parse(DnsQueryType::kSrv, Rr("one._ipp._tcp.local", 33, "\0\0\0\0\2\167"s + Name("printer")));
  ASSERT_EQ(srv.error, kOk);
  EXPECT_EQ(srv.hostnames, (std::vector<HostPortPair>{{"printer", 631}}));
  LookupCacheEntry a = parse(DnsQueryType::kA, Rr("printer.local", 1, "\300\250\1\5"s));
  ASSERT_EQ(a.ip_endpoints.size(), 1u);
  EXPECT_EQ(a.ip_endpoints[0].address().ToString(), "192.168.1.5");
  // An error is passed through as the entry's error, and in that case the record may be null.
  EXPECT_EQ(MulticastLookupTask::ParseMulticastAnswer(kErrNameNotResolved, DnsQueryType::kA, nullptr).error,
            kErrNameNotResolved);
}

TEST(MulticastLookupTaskTest, ThroughTheLookupManager) {
  base::MessageLoop loop;
  ScriptedSocket::Shared shared;
  ScriptedSocket* socket = nullptr;
  bool no_sockets = true;
  HostLookupManager manager({}, NetLog::Get());
  // Captures by reference, so the locals it uses are declared before the manager and outlive it.
  // The factory reads `no_sockets` each time it runs, which lets the test switch from failure to
  // success.
  manager.set_multicast_socket_factory_for_testing([&] {
    std::vector<std::unique_ptr<MulticastDatagramSocket>> sockets;
    if (no_sockets) return sockets;
    auto made = std::make_unique<ScriptedSocket>(&shared);
    socket = made.get();
    sockets.push_back(std::move(made));
    return sockets;
  });
  LookupContext context(nullptr, true);
  manager.RegisterLookupContext(&context);
  LookupParameters parameters;
  parameters.source = kSourceMulticastDns;
  parameters.query_type = DnsQueryType::kA;
  auto resolve = [&](const std::string& host, int* result) {
    std::unique_ptr<LookupRequest> request =
        manager.CreateLookupRequest(LookupTarget(host, 631), {}, NetLogWithSource(), parameters, &context, nullptr);
    // The result goes through a pointer, so the caller's int must outlive the request. Start has
    // to return kErrPending even when no socket can be opened; the failure arrives through the
    // loop.
    EXPECT_EQ(request->Start(base::BindOnce([](int* out, int r) { *out = r; }, result)), kErrPending)
        << "never answered inside the start";
    return request;
  };

  // No socket: the lookup fails later.
  int failed = 1;
  std::unique_ptr<LookupRequest> first = resolve("printer.local", &failed);
  base::RunLoop().RunUntilIdle();
  // 1 is the starting value, so these two checks together say that the callback ran and reported
  // an error, without fixing which.
  EXPECT_NE(failed, 1);
  EXPECT_NE(failed, kOk);

  // Listening: the question goes out, the link's answer completes the lookup.
  no_sockets = false;
  int result = 1;
  std::unique_ptr<LookupRequest> request = resolve("printer.local", &result);
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(socket);
  ASSERT_EQ(shared.sent.size(), 1u);
  EXPECT_EQ(shared.sent[0].substr(12), Name("printer.local") + "\0\1\0\1"s);
  // Sending the question alone must not complete the lookup.
  EXPECT_EQ(result, 1);
  socket->Deliver(Response({Rr("printer.local", 1, "\300\250\1\5"s, 0x8001)}));
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(result, kOk);
  ASSERT_TRUE(request->GetAddressResults());
  // The record carries only the address; port 631 comes from the lookup target.
  EXPECT_EQ(request->GetAddressResults()->endpoints[0].ToString(), "192.168.1.5:631");
  // The context is declared after the manager and so is destroyed first; it has to be deregistered
  // before that.
  manager.DeregisterLookupContext(&context);
}

// Every file of BRONTILE_MULTICAST_PACKET_CORPUS through the fuzzer's checks.
TEST(MulticastPacketCorpusTest, EveryFile) {
  const char* directory = std::getenv("BRONTILE_MULTICAST_PACKET_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_MULTICAST_PACKET_CORPUS is not set";
  base::MessageLoop loop;
  // Requires at least one file, so a wrong or empty directory fails instead of passing with
  // nothing checked.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedMulticastPacket), 0u);
}

}  // namespace
}  // namespace net::dns
