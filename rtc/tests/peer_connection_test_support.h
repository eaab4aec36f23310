// What the connection tests share: an observer that keeps what it heard, the log lines written
// meanwhile, a polling wait, and a context with real signaling, network and worker threads on
// which connections are made and used.
#ifndef BRONTILE_RTC_TESTS_PEER_CONNECTION_TEST_SUPPORT_H_
#define BRONTILE_RTC_TESTS_PEER_CONNECTION_TEST_SUPPORT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/peer_connection/stand_in_offer_answer_handler.h"
#include "rtc/testing/loopback_connection.h"
#include "rtc/testing/test_descriptions.h"
#include "rtc/transport/media_engine.h"
#include "rtc/transport/rtc_certificate.h"

namespace rtc {

class RecordingObserver final : public PeerConnectionObserver {
  template <typename F>
  void Note(F f) {
    std::lock_guard guard(lock_);
    f();
  }
  template <typename F>
  auto Read(F f) const {
    std::lock_guard guard(lock_);
    return f();
  }

 public:
  void OnRenegotiationNeeded() override { Note([&] { ++renegotiations_; }); }
  void OnIceConnectionChange(IceConnectionState state) override { Note([&] { ice_states_.push_back(state); }); }
  void OnIceCandidate(const std::string& mid, int32_t, const IceCandidateRecord& candidate) override {
    Note([&] { candidates_.emplace_back(mid, candidate); });
  }
  void OnConnectionChange(PeerConnectionState state) override { Note([&] { connection_states_.push_back(state); }); }
  void OnIceGatheringChange(IceGatheringState state) override { Note([&] { gathering_states_.push_back(state); }); }
  void OnUsagePattern(uint32_t events) override { Note([&] { usage_reports_.push_back(events); }); }

  int renegotiations() const { return Read([&] { return renegotiations_; }); }
  std::vector<IceConnectionState> ice_states() const { return Read([&] { return ice_states_; }); }
  std::vector<uint32_t> usage_reports() const { return Read([&] { return usage_reports_; }); }
  size_t candidate_count() const { return Read([&] { return candidates_.size(); }); }
  std::vector<std::pair<std::string, IceCandidateRecord>> candidates() const { return Read([&] { return candidates_; }); }
  std::vector<PeerConnectionState> connection_states() const { return Read([&] { return connection_states_; }); }
  std::vector<IceGatheringState> gathering_states() const { return Read([&] { return gathering_states_; }); }

 private:
  mutable std::mutex lock_;
  int renegotiations_ = 0;
  std::vector<IceConnectionState> ice_states_;
  std::vector<std::pair<std::string, IceCandidateRecord>> candidates_;
  std::vector<uint32_t> usage_reports_;
  std::vector<PeerConnectionState> connection_states_;
  std::vector<IceGatheringState> gathering_states_;
};

// The log lines of at least `severity` written while it lives.
class LogLines {
 public:
  explicit LogLines(base::LogSeverity severity) {
    base::SetLogMessageHandler([this, severity](base::LogSeverity at, const char*, int, std::string_view message) {
      if (at >= severity) {
        std::lock_guard guard(lock_);
        lines_.emplace_back(message);
        severities_.push_back(at);
      }
      return false;
    });
  }
  ~LogLines() { base::SetLogMessageHandler({}); }
  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  // Lines of any kept severity, or of exactly `severity`, holding `text`.
  size_t CountContaining(std::string_view text, std::optional<base::LogSeverity> severity = std::nullopt) const {
    std::lock_guard guard(lock_);
    size_t n = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
      n += lines_[i].find(text) != std::string::npos && (!severity || severities_[i] == *severity);
    }
    return n;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
  std::vector<base::LogSeverity> severities_;
};

// Polls `done` every 5 ms until it holds (true) or `limit` has passed (false).
inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class ConnectionEnv {
 public:
  RtcTaskQueue& signaling() { return *context_->signaling_thread(); }
  RtcTaskQueue& network() { return *context_->network_thread(); }
  template <typename F>
  auto OnSignaling(F&& f) {
    return BlockingCall(signaling(), std::forward<F>(f));
  }
  template <typename F>
  auto OnNetwork(F&& f) {
    return BlockingCall(network(), std::forward<F>(f));
  }
  explicit ConnectionEnv(bool with_media = true) {
    SharedRtcContext::Options options;
    options.with_media = with_media;
    context_ = SharedRtcContext::Create(options);
    CHECK(context_);
  }
  ~ConnectionEnv() {
    // Connections go on their signaling thread, before the threads do.
    OnSignaling([&] { connections_.clear(); });
  }

  const std::shared_ptr<SharedRtcContext>& context() const { return context_; }

  // Default dependencies: the observer and an allocator on 127.0.0.1.
  ConnectionDependencies Dependencies() {
    // These tests apply descriptions they built themselves.
    return LoopbackDependencies(&observer_, CreateStandInOfferAnswerHandler);
  }

  // Created on the signaling thread; kept (and destroyed there) by the environment.
  RtcValueOrError<std::shared_ptr<RtcPeerConnection>> Create(const ConnectionConfiguration& configuration,
                                                             ConnectionDependencies dependencies) {
    return OnSignaling([&] {
      auto created =
          CreatePeerConnection(context_, FactoryOptions(), nullptr, nullptr, configuration, std::move(dependencies));
      if (created.ok()) connections_.push_back(created.value());
      return created;
    });
  }
  std::shared_ptr<RtcPeerConnection> CreateOrDie(const ConnectionConfiguration& configuration = {}) {
    auto created = Create(configuration, Dependencies());
    CHECK(created.ok()) << created.error().message();
    return created.MoveValue();
  }
  // Destroys `connection` on the signaling thread (the caller's reference must be the last one
  // apart from the environment's).
  void Destroy(std::shared_ptr<RtcPeerConnection>& connection) {
    OnSignaling([&] {
      std::erase(connections_, connection);
      connection.reset();
    });
  }

  RecordingObserver& observer() { return observer_; }

 private:
  RecordingObserver observer_;
  std::shared_ptr<SharedRtcContext> context_;
  std::vector<std::shared_ptr<RtcPeerConnection>> connections_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TESTS_PEER_CONNECTION_TEST_SUPPORT_H_
