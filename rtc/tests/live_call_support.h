// Two connections on one context's threads that call each other over 127.0.0.1: an offer and an
// answer of an audio and a video section (one transport each, DTLS-SRTP), each side's candidates
// put into its description once gathering completed, the descriptions applied through the
// stand-in offer/answer handler. An observer per side keeps what it heard.
#ifndef BRONTILE_RTC_TESTS_LIVE_CALL_SUPPORT_H_
#define BRONTILE_RTC_TESTS_LIVE_CALL_SUPPORT_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/peer_connection/stand_in_offer_answer_handler.h"
#include "rtc/sdp/sdp_writer.h"
#include "rtc/sdp/signaling_description.h"
#include "rtc/testing/loopback_connection.h"
#include "rtc/testing/test_descriptions.h"
#include "rtc/transport/media_section_channel.h"
#include "rtc/transport/rtc_certificate.h"

namespace rtc {

class CallObserver final : public PeerConnectionObserver {
  template <typename F>
  void Note(F f) {
    {
      std::lock_guard guard(lock_);
      f();
    }
    changed_.notify_all();
  }
  template <typename F>
  auto Read(F f) const {
    std::lock_guard guard(lock_);
    return f();
  }

 public:
  void OnIceConnectionChange(IceConnectionState state) override { Note([&] { ice_states_.push_back(state); }); }
  void OnConnectionChange(PeerConnectionState state) override { Note([&] { connection_states_.push_back(state); }); }
  void OnIceGatheringChange(IceGatheringState state) override {
    Note([&] { gathering_complete_ |= state == IceGatheringState::kComplete; });
  }
  void OnIceCandidate(const std::string& mid, int32_t index, const IceCandidateRecord& candidate) override {
    Note([&] { candidates_.push_back(std::make_unique<SdpIceCandidate>(mid, index, candidate)); });
  }
  void OnUsagePattern(uint32_t events) override { Note([&] { usage_reports_.push_back(events); }); }
  void OnSignalingChange(int32_t) override { Note([&] { ++events_; }); }

  std::vector<IceConnectionState> ice_states() const { return Read([&] { return ice_states_; }); }
  std::vector<PeerConnectionState> connection_states() const { return Read([&] { return connection_states_; }); }
  std::vector<uint32_t> usage_reports() const { return Read([&] { return usage_reports_; }); }
  // Every call the observer took.
  size_t event_count() const {
    return Read([&] { return ice_states_.size() + connection_states_.size() + usage_reports_.size() + events_; });
  }
  // Waits up to `seconds` for `done` to hold.
  template <typename F>
  bool WaitFor(F done, int seconds = 10) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(seconds), [&] { return done(); });
  }
  bool WaitForGathering() { return WaitFor([&] { return gathering_complete_; }); }
  bool WaitForIceState(IceConnectionState state) {
    return WaitFor([&] { return std::find(ice_states_.begin(), ice_states_.end(), state) != ice_states_.end(); });
  }
  IceCandidateList TakeCandidates() {
    std::lock_guard guard(lock_);
    return std::move(candidates_);
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<IceConnectionState> ice_states_;
  std::vector<PeerConnectionState> connection_states_;
  std::vector<uint32_t> usage_reports_;
  IceCandidateList candidates_;
  bool gathering_complete_ = false;
  size_t events_ = 0;
};

// An offer (or answer) of sections "0" (audio) and "1" (video), one transport each, with a stream
// per section (SSRCs ssrc_base and ssrc_base + 1, tracks "<side>-audio" and "<side>-video").
inline std::unique_ptr<TypedSessionDescription> CallDescription(DescriptionType type, const RtcCertificate& certificate,
                                                                uint32_t ssrc_base, const std::string& side) {
  std::unique_ptr<TypedSessionDescription> description = MakeTwoSectionDescription(
      type, certificate, type == DescriptionType::kOffer ? ConnectionRole::kActpass : ConnectionRole::kActive);
  struct Stream {
    const char* mid;
    uint32_t ssrc;
    std::string track;
  };
  for (const Stream& stream : {Stream{"0", ssrc_base, side + "-audio"}, Stream{"1", ssrc_base + 1, side + "-video"}}) {
    MediaSourceDescription source;
    source.id = stream.track;
    source.ssrcs = {stream.ssrc};
    source.cname = "call";
    source.stream_ids = {"stream"};
    FindMediaSectionByName(*description->description(), stream.mid)->description->streams.push_back(source);
  }
  return description;
}

class LiveCall {
 public:
  template <typename F>
  auto OnSignaling(F&& f) {
    return BlockingCall(*context_->signaling_thread(), std::forward<F>(f));
  }
  template <typename F>
  auto OnNetwork(F&& f) {
    return BlockingCall(*context_->network_thread(), std::forward<F>(f));
  }
  template <typename F>
  auto OnWorker(F&& f) {
    return BlockingCall(*context_->worker_thread(), std::forward<F>(f));
  }
  // The media channel of a side's section (null before its description).
  MediaSectionChannel* Channel(int side, const std::string& mid) {
    return OnSignaling([&]() -> MediaSectionChannel* {
      for (const std::shared_ptr<TransceiverProxy>& transceiver : connections_[side]->transceivers()->transceivers()) {
        if (transceiver->internal()->mid() == mid) return transceiver->internal()->channel();
      }
      return nullptr;
    });
  }
  // With `share_certificate` both sides use one certificate.
  explicit LiveCall(bool share_certificate = false) : context_(SharedRtcContext::Create({})) {
    CHECK(context_);
    for (int i = 0; i < 2; ++i) {
      certificates_[i] = share_certificate && i == 1 ? certificates_[0] : RtcCertificate::Generate();
      CHECK(certificates_[i]);
      connections_[i] = OnSignaling([&] {
        ConnectionConfiguration configuration;
        configuration.certificates = {certificates_[i]};
        // The call applies descriptions the test builds, which is the stand-in handler's job.
        auto created =
            CreateLoopbackConnection(context_, configuration, &observers_[i], CreateStandInOfferAnswerHandler);
        CHECK(created.ok()) << created.error().message();
        std::shared_ptr<RtcPeerConnection> connection = created.MoveValue();
        for (MediaType kind : {MediaType::kAudio, MediaType::kVideo}) {
          CHECK(connection->AddTransceiver(kind, TransceiverInit()).ok());
        }
        return connection;
      });
    }
  }
  ~LiveCall() {
    OnSignaling([&] {
      connections_[0].reset();
      connections_[1].reset();
    });
  }

  // Offer from the first side, answer from the second, candidates inside both; true once both
  // sides' ICE states reached connected. The SDP texts (with their candidates) are kept.
  bool Connect() {
    std::unique_ptr<TypedSessionDescription> offer =
        CallDescription(DescriptionType::kOffer, *certificates_[0], 1000, "caller");
    if (!Apply(0, true, offer->Clone())) return false;
    if (!observers_[0].WaitForGathering()) return false;
    // The callee takes the offer bare and the caller's candidates once it has its own answer
    // (a transport takes remote candidates only with both descriptions).
    std::unique_ptr<TypedSessionDescription> bare_offer = offer->Clone();
    IceCandidateList caller_candidates = observers_[0].TakeCandidates();
    for (const std::unique_ptr<SdpIceCandidate>& candidate : caller_candidates) {
      AddIceCandidateToDescription(offer->signaling(), candidate.get());
    }
    offer_sdp_ = WriteSdpText(offer->signaling());
    if (!Apply(1, false, std::move(bare_offer))) return false;
    std::unique_ptr<TypedSessionDescription> answer =
        CallDescription(DescriptionType::kAnswer, *certificates_[1], 2000, "callee");
    if (!Apply(1, true, answer->Clone())) return false;
    if (!observers_[1].WaitForGathering()) return false;
    for (const std::unique_ptr<SdpIceCandidate>& candidate : observers_[1].TakeCandidates()) {
      AddIceCandidateToDescription(answer->signaling(), candidate.get());
    }
    answer_sdp_ = WriteSdpText(answer->signaling());
    if (!Apply(0, false, std::move(answer))) return false;
    const bool added = OnSignaling([&] {
      bool all = true;
      for (std::unique_ptr<SdpIceCandidate>& candidate : caller_candidates) {
        connections_[1]->AddIceCandidate(std::move(candidate), [&](RtcErrorRecord result) {
          if (!result.ok()) ADD_FAILURE() << result.message();
          all &= result.ok();
        });
      }
      return all;
    });
    return added && observers_[0].WaitForIceState(IceConnectionState::kConnected) &&
           observers_[1].WaitForIceState(IceConnectionState::kConnected);
  }

  const std::shared_ptr<RtcPeerConnection>& connection(int side) const { return connections_[side]; }
  CallObserver& observer(int side) { return observers_[side]; }
  const std::string& offer_sdp() const { return offer_sdp_; }
  const std::string& answer_sdp() const { return answer_sdp_; }
  RtcTaskQueue& signaling() { return *context_->signaling_thread(); }

 private:
  bool Apply(int side, bool local, std::unique_ptr<TypedSessionDescription> description) {
    return OnSignaling([&] {
      bool ok = false;
      auto done = [&](RtcErrorRecord result) {
        ok = result.ok();
        if (!ok) ADD_FAILURE() << result.message();
      };
      if (local) {
        connections_[side]->SetLocalDescription(std::move(description), done);
      } else {
        connections_[side]->SetRemoteDescription(std::move(description), done);
      }
      return ok;
    });
  }

  std::shared_ptr<SharedRtcContext> context_;
  std::shared_ptr<RtcCertificate> certificates_[2];
  CallObserver observers_[2];
  std::shared_ptr<RtcPeerConnection> connections_[2];
  std::string offer_sdp_;
  std::string answer_sdp_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TESTS_LIVE_CALL_SUPPORT_H_
