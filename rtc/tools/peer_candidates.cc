// peer_candidates SECONDS
//
// A connection on three threads of its own, with an audio and a video transceiver, applies a
// local offer of two sections (no bundle) through the stand-in offer/answer handler. Its port
// allocator gathers on 127.0.0.1. Every candidate the observer hears of (on the signaling thread)
// is printed as an a=candidate line; once gathering is complete "a=end-of-candidates" follows,
// and the program holds its sockets open for SECONDS more before it exits.
// Exits 0 after the wait, 1 when the connection cannot be made or the offer is refused, 3 when
// gathering does not complete within ten seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rtc/peer_connection/peer_connection.h"
#include "rtc/peer_connection/stand_in_offer_answer_handler.h"
#include "rtc/sdp/candidate_lines.h"
#include "rtc/testing/loopback_connection.h"
#include "rtc/testing/test_descriptions.h"
#include "rtc/transport/rtc_certificate.h"

namespace {

using namespace rtc;

class PrintingObserver final : public PeerConnectionObserver {
 public:
  void OnIceCandidate(const std::string& mid, int32_t mline_index, const IceCandidateRecord& candidate) override {
    SdpIceCandidate line_candidate(mid, mline_index, candidate);
    std::string line;
    if (IceCandidateToSdpLine(line_candidate, &line)) {
      std::printf("a=%s\n", line.c_str());
      std::fflush(stdout);
    }
  }
  void OnIceGatheringChange(IceGatheringState state) override {
    if (state == IceGatheringState::kComplete && !done_) {
      done_ = true;
      std::printf("a=end-of-candidates\n");
      std::fflush(stdout);
      complete_.set_value();
    }
  }
  std::future<void> complete() { return complete_.get_future(); }

 private:
  bool done_ = false;
  std::promise<void> complete_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: peer_candidates SECONDS\n");
    return 1;
  }
  const int seconds = std::atoi(argv[1]);
  std::shared_ptr<SharedRtcContext> context = SharedRtcContext::Create({});
  if (!context) return 1;
  std::shared_ptr<RtcCertificate> certificate = RtcCertificate::Generate();
  if (!certificate || !certificate->Fingerprint()) return 1;

  PrintingObserver observer;
  std::future<void> complete = observer.complete();
  std::shared_ptr<RtcPeerConnection> connection;
  const bool applied = BlockingCall(*context->signaling_thread(), [&] {
    ConnectionConfiguration configuration;
    configuration.certificates = {certificate};
    auto created = CreateLoopbackConnection(context, configuration, &observer, CreateStandInOfferAnswerHandler);
    if (!created.ok()) {
      std::fprintf(stderr, "peer_candidates: %s\n", created.error().message().c_str());
      return false;
    }
    connection = created.MoveValue();
    for (MediaType kind : {MediaType::kAudio, MediaType::kVideo}) {
      if (!connection->AddTransceiver(kind, TransceiverInit()).ok()) return false;
    }
    bool ok = false;
    auto offer = MakeTwoSectionDescription(DescriptionType::kOffer, *certificate, ConnectionRole::kActpass);
    connection->SetLocalDescription(std::move(offer), [&](RtcErrorRecord result) {
      ok = result.ok();
      if (!ok) std::fprintf(stderr, "peer_candidates: %s\n", result.message().c_str());
    });
    return ok;
  });
  int status = 0;
  if (!applied) {
    status = 1;
  } else if (complete.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    status = 3;
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  }
  BlockingCall(*context->signaling_thread(), [&] { connection.reset(); });
  return status;
}
