// Datagrams from the link to the multicast DNS client: the input is a run of datagrams, each a
// big-endian u16 length and its bytes (a run that does not split so is one datagram), received
// on one socket with watches of the names that matter to the checks. Every record the cache holds
// afterwards is of class IN and live; a cleanup past every expiration empties the cache. Shared
// by the fuzzer and the corpus test; a message loop must exist.
#ifndef BRONTILE_FUZZ_NET_MULTICAST_PACKET_INPUT_H_
#define BRONTILE_FUZZ_NET_MULTICAST_PACKET_INPUT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "fuzz/fuzz_assert.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_protocol.h"
#include "net/dns/multicast_client.h"

namespace fuzz {

class MulticastInputSocket : public net::dns::MulticastDatagramSocket {
 public:
  explicit MulticastInputSocket(std::deque<std::string> datagrams) : datagrams_(std::move(datagrams)) {}
  int GetLocalAddress(net::IPEndpoint* out) const override {
    *out = net::IPEndpoint(net::IPAddress(192, 168, 1, 7), 5353);
    return net::kOk;
  }
  std::vector<Network> InterfaceNetworks() const override { return {{net::IPAddress(192, 168, 1, 7), 24}}; }
  // The first receive waits for Start(); the rest read the datagrams at once.
  int RecvFrom(uint8_t* buffer, size_t size, net::IPEndpoint* from, Callback callback) override {
    if (!started_ || datagrams_.empty()) {
      pending_ = {buffer, size, from};
      callback_ = std::move(callback);
      return net::kErrPending;
    }
    return Next(buffer, size, from);
  }
  void Start() {
    started_ = true;
    if (!callback_ || datagrams_.empty()) return;
    std::move(callback_).Run(Next(pending_.buffer, pending_.size, pending_.from));
  }
  int SendTo(std::shared_ptr<net::SharedBuffer>, size_t size, const net::IPEndpoint&, Callback) override {
    return static_cast<int>(size);
  }

 private:
  int Next(uint8_t* buffer, size_t size, net::IPEndpoint* from) {
    const std::string bytes = std::move(datagrams_.front());
    datagrams_.pop_front();
    const size_t n = std::min(size, bytes.size());
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    *from = net::IPEndpoint(net::IPAddress(192, 168, 1, 20), 5353);
    return static_cast<int>(n);
  }

  std::deque<std::string> datagrams_;
  bool started_ = false;
  struct {
    uint8_t* buffer = nullptr;
    size_t size = 0;
    net::IPEndpoint* from = nullptr;
  } pending_;
  Callback callback_;
};

struct MulticastInputWatcher : net::dns::MulticastWatch::Delegate {
  void OnRecordUpdate(net::dns::MulticastUpdateKind kind, const net::dns::ParsedRecord* record) override {
    FUZZ_ASSERT(kind >= net::dns::kMulticastRecordAdded && kind <= net::dns::kMulticastRecordUnchanged);
    FUZZ_ASSERT(record != nullptr);
  }
  void OnNsecRecord(const std::string&, uint16_t) override {}
};

inline std::deque<std::string> SplitDatagrams(const uint8_t* data, size_t size) {
  std::deque<std::string> datagrams;
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t length = (size_t{data[at]} << 8) | data[at + 1];
    if (at + 2 + length > size) break;
    datagrams.emplace_back(reinterpret_cast<const char*>(data + at + 2), length);
    at += 2 + length;
  }
  if (at != size || datagrams.empty()) return {std::string(reinterpret_cast<const char*>(data), size)};
  return datagrams;
}

inline void FeedMulticastPacket(const uint8_t* data, size_t size) {
  struct FixedClock : net::WallClock {
    base::Time Now() const override { return base::Time::FromUnixMicros(1'700'000'000'000'000); }
  } clock;
  net::dns::MulticastClient client(&clock);
  MulticastInputSocket* socket = nullptr;
  FUZZ_ASSERT(client.BeginListening([&] {
    std::vector<std::unique_ptr<net::dns::MulticastDatagramSocket>> sockets;
    auto made = std::make_unique<MulticastInputSocket>(SplitDatagrams(data, size));
    socket = made.get();
    sockets.push_back(std::move(made));
    return sockets;
  }) == net::kOk);
  // Watches of the names the corpus uses, for the types with typed data.
  MulticastInputWatcher watcher;
  std::vector<std::unique_ptr<net::dns::MulticastWatch>> watches;
  for (const char* name : {"a.local", "printer.local", "_ipp._tcp.local"})
    for (uint16_t type : {1, 12, 16, 28, 33, 47}) {
      watches.push_back(client.MakeWatch(type, name, &watcher));
      FUZZ_ASSERT(watches.back()->Begin());
    }
  socket->Start();
  net::dns::MulticastRecordCache* cache = client.core()->cache_for_testing();
  // Nothing the cache holds is of another class.
  std::vector<const net::dns::ParsedRecord*> held;
  for (const char* name : {"a.local", "printer.local", "_ipp._tcp.local"}) {
    cache->FindRecords(0, name, &held, clock.Now());
    for (const net::dns::ParsedRecord* record : held)
      FUZZ_ASSERT((record->klass() & ~net::dns::kFlagCacheFlush) == 1);
  }
  // Past every expiration the cleanup empties it.
  cache->CleanupRecords(base::Time::FromInternalValue(std::numeric_limits<int64_t>::max()),
                        base::BindRepeating([](const net::dns::ParsedRecord* record) { FUZZ_ASSERT(record); }));
  FUZZ_ASSERT(cache->size() == 0);
  watches.clear();
  base::RunLoop().RunUntilIdle();
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_MULTICAST_PACKET_INPUT_H_
