// Parcel round trip between two nodes in one process over the in-memory transport, beside a
// plain mutex-and-condition-variable queue handing the same bytes between two threads.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipc/core/routing/connector.h"
#include "ipc/core/routing/memory_driver.h"
#include "ipc/core/routing/node.h"
#include "ipc/core/routing/router.h"

namespace ipc::routing {
namespace {

struct Signal {
  std::mutex lock;
  std::condition_variable cv;
  bool raised = false;

  // Notified after the lock is let go, as the baseline queue does, so the woken thread does not
  // block on it at once.
  static void OnTrap(const TrapEvent* event) {
    auto* self = reinterpret_cast<Signal*>(event->context);
    {
      std::lock_guard guard(self->lock);
      self->raised = true;
    }
    self->cv.notify_one();
  }
};

// Blocks until `portal` has a parcel and takes it.
void Receive(Router* portal, Signal& signal, Parcel* parcel) {
  const TrapConditions readable{sizeof(TrapConditions), kTrapAboveParcels, 0, 0, 0};
  for (;;) {
    if (portal->Get(parcel) == kOk) return;
    if (portal->InstallTrap(readable, &Signal::OnTrap, reinterpret_cast<uintptr_t>(&signal),
                            nullptr, nullptr) != kOk) {
      continue;  // a parcel arrived meanwhile
    }
    std::unique_lock lock(signal.lock);
    signal.cv.wait(lock, [&] { return signal.raised; });
    signal.raised = false;
  }
}

// One direction of the baseline: a locked deque and a condition variable.
class ByteQueue {
 public:
  void Push(std::vector<uint8_t> bytes) {
    {
      std::lock_guard guard(lock_);
      items_.push_back(std::move(bytes));
    }
    cv_.notify_one();
  }
  std::vector<uint8_t> Pop() {
    std::unique_lock lock(lock_);
    cv_.wait(lock, [&] { return !items_.empty(); });
    std::vector<uint8_t> bytes = std::move(items_.front());
    items_.pop_front();
    return bytes;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> items_;
};

// Each iteration is a parcel round trip between the two nodes, then the same bytes through the
// mutex queues between two threads, so both see the same load; the time is the parcels', and
// `ratio` is parcel time over queue time.
void BM_ParcelRoundTrip(benchmark::State& state) {
  const DriverTable* driver = MemoryDriver::Get();
  Ref<Node> broker = Node::Create(NodeType::kBroker, driver);
  Ref<Node> client = Node::Create(NodeType::kNormal, driver);
  auto [broker_end, client_end] = MemoryDriver::CreateTransportPair(true);
  Ref<Router> near = Router::Create();
  Ref<Router> far = Router::Create();
  ConnectAttempt::Create(broker, TransportObject::Create(DriverHandle(driver, broker_end)), 0,
                         {far}, nullptr);
  ConnectAttempt::Create(client, TransportObject::Create(DriverHandle(driver, client_end)),
                         kConnectToBroker, {near}, nullptr);

  const size_t size = static_cast<size_t>(state.range(0));
  std::thread echo([&] {
    Signal signal;
    for (;;) {
      Parcel parcel;
      Receive(far.get(), signal, &parcel);
      if (parcel.data.empty()) return;
      std::vector<Ref<ApiObject>> none;
      far->Put(std::move(parcel.data), none);
    }
  });
  ByteQueue ping;
  ByteQueue pong;
  std::thread queue_echo([&] {
    for (;;) {
      std::vector<uint8_t> bytes = ping.Pop();
      if (bytes.empty()) return;
      pong.Push(std::move(bytes));
    }
  });
  Signal signal;
  const std::vector<uint8_t> payload(size, 0x42);
  using Clock = std::chrono::steady_clock;
  Clock::duration parcel_time{};
  Clock::duration queue_time{};
  for (auto _ : state) {
    const auto start = Clock::now();
    std::vector<Ref<ApiObject>> none;
    near->Put(Parcel::Bytes(payload.data(), payload.data() + payload.size()), none);
    Parcel reply;
    Receive(near.get(), signal, &reply);
    benchmark::DoNotOptimize(reply.data.data());
    const auto middle = Clock::now();
    ping.Push(payload);
    std::vector<uint8_t> back = pong.Pop();
    benchmark::DoNotOptimize(back.data());
    const auto end = Clock::now();
    parcel_time += middle - start;
    queue_time += end - middle;
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  state.counters["ratio"] = std::chrono::duration<double>(parcel_time).count() /
                            std::chrono::duration<double>(queue_time).count();
  std::vector<Ref<ApiObject>> none;
  near->Put({}, none);
  echo.join();
  ping.Push({});
  queue_echo.join();
  near->Close();
  far->Close();
  client->Close();
  broker->Close();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size) * 2);
}
BENCHMARK(BM_ParcelRoundTrip)->Arg(64)->Arg(4096)->UseManualTime();

void BM_MutexQueueRoundTrip(benchmark::State& state) {
  ByteQueue ping;
  ByteQueue pong;
  const size_t size = static_cast<size_t>(state.range(0));
  std::thread echo([&] {
    for (;;) {
      std::vector<uint8_t> bytes = ping.Pop();
      if (bytes.empty()) return;
      pong.Push(std::move(bytes));
    }
  });
  const std::vector<uint8_t> payload(size, 0x42);
  for (auto _ : state) {
    ping.Push(payload);
    std::vector<uint8_t> reply = pong.Pop();
    benchmark::DoNotOptimize(reply.data());
  }
  ping.Push({});
  echo.join();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size) * 2);
}
BENCHMARK(BM_MutexQueueRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();

}  // namespace
}  // namespace ipc::routing
