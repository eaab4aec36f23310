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
#include <vector>

#include "rtc/base/random_text.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/peer_connection/stand_in_offer_answer_handler.h"
#include "rtc/sdp/candidate_lines.h"
#include "rtc/transport/media_engine.h"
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

std::unique_ptr<MediaSectionDescription> Section(MediaType kind) {
  std::unique_ptr<MediaSectionDescription> section;
  if (kind == MediaType::kAudio) {
    auto audio = std::make_unique<AudioSectionDescription>();
    SectionCodec opus;
    opus.payload_type = 111;
    opus.name = "opus";
    opus.clock_rate = 48000;
    opus.channels = 2;
    audio->codecs.push_back(opus);
    section = std::move(audio);
  } else {
    auto video = std::make_unique<VideoSectionDescription>();
    SectionCodec vp8;
    vp8.payload_type = 96;
    vp8.name = "VP8";
    vp8.clock_rate = 90000;
    video->codecs.push_back(vp8);
    section = std::move(video);
  }
  section->set_protocol("UDP/TLS/RTP/SAVPF");
  section->rtcp_mux = true;
  section->rtp_header_extensions.push_back({kMidExtensionUri, 1, false});
  return section;
}

std::unique_ptr<TypedSessionDescription> MakeOffer(const RtcCertificate& certificate) {
  auto description = std::make_unique<SessionDescription>();
  description->msid_signaling = kMsidSignalingMediaSection;
  AddMediaSection(*description, "0", MediaProtocolKind::kRtp, false, Section(MediaType::kAudio));
  AddMediaSection(*description, "1", MediaProtocolKind::kRtp, false, Section(MediaType::kVideo));
  const std::optional<CertificateFingerprint> fingerprint = certificate.Fingerprint();
  for (const char* mid : {"0", "1"}) {
    TransportInfo info;
    info.content_name = mid;
    info.description.ice_ufrag = CreateRandomText(8);
    info.description.ice_pwd = CreateRandomText(24);
    info.description.connection_role = ConnectionRole::kActpass;
    info.description.identity_fingerprint = std::make_unique<CertificateFingerprint>(*fingerprint);
    description->transport_infos().push_back(std::move(info));
  }
  return std::make_unique<TypedSessionDescription>(DescriptionType::kOffer, std::move(description));
}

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
    ConnectionDependencies dependencies;
    dependencies.observer = &observer;
    dependencies.allocator = std::make_unique<PortAllocator>(std::vector<std::string>{"127.0.0.1"});
    dependencies.offer_answer_handler_factory = CreateStandInOfferAnswerHandler;
    auto created = CreatePeerConnection(context, FactoryOptions(), nullptr, nullptr, configuration,
                                        std::move(dependencies));
    if (!created.ok()) {
      std::fprintf(stderr, "peer_candidates: %s\n", created.error().message().c_str());
      return false;
    }
    connection = created.MoveValue();
    for (MediaType kind : {MediaType::kAudio, MediaType::kVideo}) {
      if (!connection->AddTransceiver(kind, TransceiverInit()).ok()) return false;
    }
    bool ok = false;
    connection->SetLocalDescription(MakeOffer(*certificate), [&](RtcErrorRecord result) {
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
