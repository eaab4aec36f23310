// transport_pair OUTDIR [--wrong-fingerprint]
//
// Two section transport controllers on 127.0.0.1, an offerer and an answerer, negotiate audio,
// video and data in one bundle group: the offer and the answer go through the SDP writer and
// parser, each with its host candidates. Once ICE and DTLS are up each side sends 50 RTP packets
// on the bundled transport. Writes offer.sdp, answer.sdp, each side's certificate (offer.pem,
// answer.pem) and the text dumps of the RTP packets each side received (offer.dump, answer.dump).
// With --wrong-fingerprint the answer carries the fingerprint of another certificate.
// Exits 0 when all 100 packets arrived, 3 when the transports never connected (the dumps are
// written empty then), 1 on any other failure.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc/base/rtc_thread.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/sdp/sdp_writer.h"
#include "rtc/sdp/signaling_description.h"
#include "rtc/transport/rtc_certificate.h"
#include "rtc/transport/rtp_media_transport.h"
#include "rtc/transport/section_transport_controller.h"

namespace {

using namespace rtc;

constexpr int kPackets = 50;
constexpr uint8_t kAudioPayloadType = 111;
constexpr uint8_t kVideoPayloadType = 96;

std::unique_ptr<SessionDescription> MakeDescription(const IceCredentials& credentials,
                                                    const CertificateFingerprint& fingerprint, ConnectionRole setup) {
  auto description = std::make_unique<SessionDescription>();
  auto audio = std::make_unique<AudioSectionDescription>();
  audio->set_protocol("UDP/TLS/RTP/SAVPF");
  audio->rtcp_mux = true;
  SectionCodec opus;
  opus.payload_type = kAudioPayloadType;
  opus.name = "opus";
  opus.clock_rate = 48000;
  opus.channels = 2;
  audio->codecs.push_back(opus);
  auto video = std::make_unique<VideoSectionDescription>();
  video->set_protocol("UDP/TLS/RTP/SAVPF");
  video->rtcp_mux = true;
  SectionCodec vp8;
  vp8.payload_type = kVideoPayloadType;
  vp8.name = "VP8";
  vp8.clock_rate = 90000;
  video->codecs.push_back(vp8);
  auto data = std::make_unique<DataSectionDescription>();
  data->set_protocol("UDP/DTLS/SCTP");
  data->use_sctpmap = false;
  AddMediaSection(*description, "0", MediaProtocolKind::kRtp, false, std::move(audio));
  AddMediaSection(*description, "1", MediaProtocolKind::kRtp, false, std::move(video));
  AddMediaSection(*description, "2", MediaProtocolKind::kSctp, false, std::move(data));
  for (const char* mid : {"0", "1", "2"}) {
    TransportInfo info;
    info.content_name = mid;
    info.description.ice_ufrag = credentials.ufrag;
    info.description.ice_pwd = credentials.pwd;
    info.description.connection_role = setup;
    info.description.identity_fingerprint = std::make_unique<CertificateFingerprint>(fingerprint);
    description->transport_infos().push_back(std::move(info));
  }
  description->groups().push_back({"BUNDLE", {"0", "1", "2"}});
  return description;
}

// One side: its controller (made and destroyed on the network thread), certificate, the
// candidates it gathered and what it received.
class Side : public RtpPacketSink {
 public:
  Side(RtcThread* network, const char* name) : network_(network), name_(name) {
    certificate_ = RtcCertificate::Generate();
    BlockingCall(*network_, [&] {
      TransportControllerConfig config;
      config.bundle_policy = kBundlePolicyMaxBundle;
      config.on_dtls_handshake_error = [this](int32_t code) {
        std::fprintf(stderr, "transport_pair: the DTLS handshake of the %s side failed (%d)\n", name_, code);
      };
      controller_ = std::make_unique<SectionTransportController>(std::move(config), network_);
      controller_->SubscribeCandidatesGathered(
          [this](const std::string& mid, const std::vector<IceCandidateRecord>& candidates) {
            for (const IceCandidateRecord& candidate : candidates) gathered_.emplace_back(mid, candidate);
          });
    });
    controller_->SetLocalCertificate(certificate_);
  }
  ~Side() override {
    BlockingCall(*network_, [&] {
      if (RtpMediaTransport* rtp = controller_->GetRtpTransport("0")) rtp->UnregisterRtpDemuxerSink(this);
      controller_.reset();
    });
  }

  SectionTransportController& controller() { return *controller_; }
  const std::shared_ptr<RtcCertificate>& certificate() const { return certificate_; }
  const IceCredentials& credentials() const { return credentials_; }

  // The description as SDP, with the candidates gathered so far.
  std::string Write(const SessionDescription& description) {
    SignalingSessionDescription signaling;
    signaling.Initialize(description.Clone(), "4611731400430051336", "2");
    BlockingCall(*network_, [&] {
      for (const auto& [mid, candidate] : gathered_) {
        const int index = mid == "0" ? 0 : mid == "1" ? 1 : 2;
        signaling.mutable_candidates(index).Add(std::make_unique<SdpIceCandidate>(mid, index, candidate));
      }
    });
    return WriteSdpText(signaling);
  }

  // The remote candidates of a parsed description, to the controller.
  bool TakeCandidates(const SignalingSessionDescription& remote) {
    for (size_t i = 0; i < remote.number_of_sections(); ++i) {
      std::vector<IceCandidateRecord> records;
      for (const std::unique_ptr<SdpIceCandidate>& candidate : remote.candidates(i).list()) {
        records.push_back(candidate->candidate());
      }
      if (records.empty()) continue;
      const std::string& mid = remote.description()->contents()[i].name;
      RtcErrorRecord added = controller_->AddPeerCandidates(mid, records);
      if (!added.ok()) {
        std::fprintf(stderr, "transport_pair: %s\n", added.message().c_str());
        return false;
      }
    }
    return true;
  }

  bool Ready() {
    return BlockingCall(*network_, [&] {
      SectionTransportSet* set = controller_->GetTransportSet("0");
      return set && set->dtls_srtp_transport() && set->dtls_srtp_transport()->IsSrtpActive() &&
             set->rtp_transport()->IsReadyToSend();
    });
  }

  void Listen() {
    BlockingCall(*network_, [&] {
      RtpDemuxerCriteria criteria;
      criteria.payload_types = {kAudioPayloadType};
      controller_->GetRtpTransport("0")->RegisterRtpDemuxerSink(criteria, this);
    });
  }

  int Send(uint32_t ssrc) {
    return BlockingCall(*network_, [&] {
      int sent = 0;
      RtpMediaTransport* rtp = controller_->GetRtpTransport("0");
      // Video and data are bundled on the audio section's transport.
      if (rtp != controller_->GetRtpTransport("1") || rtp != controller_->GetRtpTransport("2")) return -1;
      for (int i = 1; i <= kPackets; ++i) {
        std::vector<uint8_t> packet(12 + 40);
        packet[0] = 0x80;
        packet[1] = kAudioPayloadType;
        packet[2] = static_cast<uint8_t>(i >> 8);
        packet[3] = static_cast<uint8_t>(i);
        const uint32_t timestamp = static_cast<uint32_t>(i) * 960u;
        for (int b = 0; b < 4; ++b) {
          packet[4 + b] = static_cast<uint8_t>(timestamp >> (24 - 8 * b));
          packet[8 + b] = static_cast<uint8_t>(ssrc >> (24 - 8 * b));
        }
        for (size_t b = 12; b < packet.size(); ++b) packet[b] = static_cast<uint8_t>(b + i);
        if (rtp->SendRtpPacket(packet)) ++sent;
      }
      return sent;
    });
  }

  size_t received() {
    return BlockingCall(*network_, [&] { return received_.size(); });
  }
  std::string Dump() {
    return BlockingCall(*network_, [&] {
      std::string text;
      const int64_t start_ms = 12 * 3600 * 1000;
      for (size_t i = 0; i < received_.size(); ++i) {
        text += FormatRtpPacketDump(false, received_[i], start_ms + static_cast<int64_t>(i) * 20);
      }
      if (!text.empty()) text += "\n";
      return text;
    });
  }

  void OnRtpPacket(const RtpPacketReceived& packet) override { received_.push_back(packet.bytes()); }

 private:
  RtcThread* network_;
  const char* name_;
  std::shared_ptr<RtcCertificate> certificate_;
  IceCredentials credentials_ = GenerateIceCredentials();
  std::unique_ptr<SectionTransportController> controller_;
  std::vector<std::pair<std::string, IceCandidateRecord>> gathered_;
  std::vector<std::vector<uint8_t>> received_;
};

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

bool Parse(const std::string& text, SignalingSessionDescription* description) {
  SdpErrorReport error;
  if (ParseSdpDescription(text, description, &error)) return true;
  std::fprintf(stderr, "transport_pair: SDP does not parse: %s (%s)\n", error.description.c_str(), error.line.c_str());
  return false;
}

bool Check(const RtcErrorRecord& result, const char* step) {
  if (result.ok()) return true;
  std::fprintf(stderr, "transport_pair: %s failed: %s\n", step, result.message().c_str());
  return false;
}

template <typename F>
bool WaitUntil(F done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int Run(const std::string& dir, bool wrong_fingerprint) {
  std::shared_ptr<RtcThread> network = RtcThread::Create("transport-pair");
  if (!network) return 1;
  Side offerer(network.get(), "offer"), answerer(network.get(), "answer");
  if (!offerer.certificate() || !answerer.certificate()) return 1;

  std::unique_ptr<SessionDescription> offer =
      MakeDescription(offerer.credentials(), *offerer.certificate()->Fingerprint(), ConnectionRole::kActpass);
  if (!Check(offerer.controller().ApplyLocalDescription(SdpType::kOffer, offer.get(), nullptr), "the local offer")) {
    return 1;
  }
  const std::string offer_text = offerer.Write(*offer);

  SignalingSessionDescription remote_offer;
  if (!Parse(offer_text, &remote_offer)) return 1;
  if (!Check(answerer.controller().ApplyRemoteDescription(SdpType::kOffer, nullptr, remote_offer.description()),
             "the remote offer")) {
    return 1;
  }
  std::shared_ptr<RtcCertificate> other = RtcCertificate::Generate();
  const CertificateFingerprint answer_fingerprint =
      *(wrong_fingerprint ? other : answerer.certificate())->Fingerprint();
  std::unique_ptr<SessionDescription> answer =
      MakeDescription(answerer.credentials(), *answerer.certificate()->Fingerprint(), ConnectionRole::kActive);
  if (!Check(answerer.controller().ApplyLocalDescription(SdpType::kAnswer, answer.get(), remote_offer.description()),
             "the local answer")) {
    return 1;
  }
  // What goes to the offerer may carry another certificate's fingerprint.
  for (TransportInfo& info : answer->transport_infos()) {
    info.description.identity_fingerprint = std::make_unique<CertificateFingerprint>(answer_fingerprint);
  }
  const std::string answer_text = answerer.Write(*answer);
  if (!answerer.TakeCandidates(remote_offer)) return 1;

  SignalingSessionDescription remote_answer;
  if (!Parse(answer_text, &remote_answer)) return 1;
  if (!Check(offerer.controller().ApplyRemoteDescription(SdpType::kAnswer, offer.get(), remote_answer.description()),
             "the remote answer")) {
    return 1;
  }
  if (!offerer.TakeCandidates(remote_answer)) return 1;

  if (!WriteFile(dir + "/offer.sdp", offer_text) || !WriteFile(dir + "/answer.sdp", answer_text) ||
      !WriteFile(dir + "/offer.pem", offerer.certificate()->CertificatePem()) ||
      !WriteFile(dir + "/answer.pem", answerer.certificate()->CertificatePem())) {
    std::fprintf(stderr, "transport_pair: cannot write to %s\n", dir.c_str());
    return 1;
  }

  offerer.Listen();
  answerer.Listen();
  const bool connected = WaitUntil([&] { return offerer.Ready() && answerer.Ready(); }, wrong_fingerprint ? 3 : 15);
  int status = 0;
  if (connected) {
    if (offerer.Send(0x1111) != kPackets || answerer.Send(0x2222) != kPackets) {
      std::fprintf(stderr, "transport_pair: not every packet could be sent\n");
      status = 1;
    } else if (!WaitUntil([&] { return offerer.received() >= kPackets && answerer.received() >= kPackets; }, 10)) {
      std::fprintf(stderr, "transport_pair: %zu and %zu packets arrived\n", offerer.received(), answerer.received());
      status = 1;
    }
  } else {
    std::fprintf(stderr, "transport_pair: the transports did not connect\n");
    status = 3;
  }
  if (!WriteFile(dir + "/offer.dump", offerer.Dump()) || !WriteFile(dir + "/answer.dump", answerer.Dump())) return 1;
  if (status == 0) std::printf("connected; %d packets each way\n", kPackets);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--wrong-fingerprint")) {
    std::fprintf(stderr, "usage: transport_pair OUTDIR [--wrong-fingerprint]\n");
    return 2;
  }
  return Run(argv[1], argc == 3);
}
