// A transceiver operation through its thread-bound proxy (the call goes to the signaling thread
// and its result comes back), against the floor of any such hop: a bare two-thread ping-pong over
// one std::mutex and std::condition_variable.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "rtc/base/rtc_thread.h"
#include "rtc/peer_connection/rtp_transceiver.h"

namespace {

void BM_ProxiedTransceiverCall(benchmark::State& state) {
  std::shared_ptr<rtc::RtcThread> signaling = rtc::RtcThread::Create("rtc-signaling");
  std::shared_ptr<rtc::RtcThread> worker = rtc::RtcThread::Create("rtc-worker");
  auto transceiver = std::make_shared<rtc::TransceiverProxy>(
      signaling.get(), std::make_shared<rtc::RtpTransceiver>(rtc::MediaType::kVideo, signaling.get(), worker.get()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(transceiver->direction());
  }
  rtc::BlockingCall(*signaling, [&] { transceiver.reset(); });
}
BENCHMARK(BM_ProxiedTransceiverCall)->UseRealTime();

void BM_ConditionVariablePingPong(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable changed;
  int request = 0, reply = 0;
  bool stop = false;
  int value = 0;
  std::thread other([&] {
    std::unique_lock guard(lock);
    for (;;) {
      changed.wait(guard, [&] { return stop || request != reply; });
      if (stop) return;
      value = request;  // the "operation"
      reply = request;
      changed.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock guard(lock);
    ++request;
    changed.notify_all();
    changed.wait(guard, [&] { return reply == request; });
    benchmark::DoNotOptimize(value);
  }
  {
    std::lock_guard guard(lock);
    stop = true;
  }
  changed.notify_all();
  other.join();
}
BENCHMARK(BM_ConditionVariablePingPong)->UseRealTime();

}  // namespace
