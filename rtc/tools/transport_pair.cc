// transport_pair OUTDIR [--wrong-fingerprint] [--label TEXT]
//
// Two section transport controllers on 127.0.0.1, an offerer and an answerer, negotiate audio,
// video and data in one bundle group: the offer and the answer go through the SDP writer and
// parser, each with its host candidates and its audio and video sources. Once ICE and DTLS are up
// each side sends 50 RTP packets straight on the bundled transport, then its audio and video
// channels send 100 frames of random bytes each, and its data channel (labelled TEXT, "label" by
// default) sends its label once over SCTP.
// Writes offer.sdp, answer.sdp, each side's certificate (offer.pem, answer.pem), the text dumps of
// the plain RTP packets each side received (offer.dump, answer.dump), the frames each side's
// channels received ("MID SSRC FRAMES" lines, offer.frames and answer.frames), the dumps of the
// SCTP packets each side sent and received (offer.sctp.dump, answer.sctp.dump) and the data
// messages each side received, one a line (offer.messages, answer.messages).
// With --wrong-fingerprint the answer carries the fingerprint of another certificate.
// Exits 0 when all packets, frames (each as it was sent) and messages arrived, 3 when the
// transports never connected (the dumps are written empty then), 1 on any other failure.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc/base/rtc_thread.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/sdp/sdp_writer.h"
#include "rtc/sdp/signaling_description.h"
#include "rtc/transport/data_channel_hub.h"
#include "rtc/transport/media_section_channel.h"
#include "rtc/transport/rtc_certificate.h"
#include "rtc/transport/rtp_media_transport.h"
#include "rtc/transport/sctp_transport.h"
#include "rtc/transport/section_transport_controller.h"

namespace {

using namespace rtc;

// Counts per side. Send has to return exactly kPackets for Run to go on, while kFrames applies to
// each channel, so with audio and video Run waits for 2 * kFrames, that is 200 frames, on each
// side.
constexpr int kPackets = 50;
constexpr int kFrames = 100;
constexpr uint8_t kAudioPayloadType = 111;
constexpr uint8_t kVideoPayloadType = 96;
constexpr uint8_t kVideoRtxPayloadType = 97;
// Audio and video use the same id for the MID extension because they share one bundle, where an id
// has to mean the same thing in each section.
constexpr int kMidExtensionId = 1;

// The sources one side sends: an audio SSRC, and a video SSRC with its RTX SSRC.
struct SideSources {
  // Run fills the fields by position, so their order matters: {0x0a0a0a01, 0x0b0b0b01, 0x0c0c0c01}
  // makes the first value audio and the last RTX. SendFrames sends on audio and video; video_rtx
  // just appears in the description.
  uint32_t audio, video, video_rtx;
};

MediaSourceDescription SourceOf(const char* track, std::vector<uint32_t> ssrcs) {
  MediaSourceDescription source;
  source.id = track;
  source.cname = "transport-pair";
  source.stream_ids = {"pair"};
  source.ssrcs = std::move(ssrcs);
  // Two SSRCs mean a primary stream and its retransmission stream, and the FID group lists them in
  // that order. The audio source passes one SSRC and so gets no group.
  if (source.ssrcs.size() == 2) source.ssrc_groups.push_back({"FID", source.ssrcs});
  return source;
}

// Both sides build their description here, so offer and answer have the same mids in the same
// order. Write and ApplyContents rely on that order: section 0 is audio, 1 is video and 2 is data.
std::unique_ptr<SessionDescription> MakeDescription(const IceCredentials& credentials,
                                                    const CertificateFingerprint& fingerprint, ConnectionRole setup,
                                                    const SideSources& sources) {
  auto description = std::make_unique<SessionDescription>();
  description->msid_signaling = kMsidSignalingMediaSection | kMsidSignalingSsrcAttribute;
  auto audio = std::make_unique<AudioSectionDescription>();
  audio->set_protocol("UDP/TLS/RTP/SAVPF");
  audio->rtcp_mux = true;
  SectionCodec opus;
  opus.payload_type = kAudioPayloadType;
  opus.name = "opus";
  opus.clock_rate = 48000;
  opus.channels = 2;
  audio->codecs.push_back(opus);
  audio->rtp_header_extensions.push_back({kMidExtensionUri, kMidExtensionId, false});
  audio->streams.push_back(SourceOf("audio-track", {sources.audio}));
  auto video = std::make_unique<VideoSectionDescription>();
  video->set_protocol("UDP/TLS/RTP/SAVPF");
  video->rtcp_mux = true;
  SectionCodec vp8;
  vp8.payload_type = kVideoPayloadType;
  vp8.name = "VP8";
  vp8.clock_rate = 90000;
  video->codecs.push_back(vp8);
  SectionCodec rtx;
  rtx.payload_type = kVideoRtxPayloadType;
  rtx.name = "rtx";
  rtx.clock_rate = 90000;
  // The apt parameter ties RTX payload type 97 to the VP8 payload type 96 whose packets it
  // repeats.
  rtx.params["apt"] = std::to_string(kVideoPayloadType);
  video->codecs.push_back(rtx);
  video->rtp_header_extensions.push_back({kMidExtensionUri, kMidExtensionId, false});
  video->streams.push_back(SourceOf("video-track", {sources.video, sources.video_rtx}));
  auto data = std::make_unique<DataSectionDescription>();
  data->set_protocol("UDP/DTLS/SCTP");
  data->use_sctpmap = false;
  AddMediaSection(*description, "0", MediaProtocolKind::kRtp, false, std::move(audio));
  AddMediaSection(*description, "1", MediaProtocolKind::kRtp, false, std::move(video));
  AddMediaSection(*description, "2", MediaProtocolKind::kSctp, false, std::move(data));
  // Each section gets the same ICE credentials, role and fingerprint, as they are to end up on one
  // transport. The fingerprint is held by unique_ptr, so each section needs a copy of its own; Run
  // later replaces these copies one by one in the answer.
  for (const char* mid : {"0", "1", "2"}) {
    TransportInfo info;
    info.content_name = mid;
    info.description.ice_ufrag = credentials.ufrag;
    info.description.ice_pwd = credentials.pwd;
    info.description.connection_role = setup;
    info.description.identity_fingerprint = std::make_unique<CertificateFingerprint>(fingerprint);
    description->transport_infos().push_back(std::move(info));
  }
  // The names must be the mids of the sections added above. Mid "0" stands first, and the rest of
  // the program asks for the transport of "0" when it means the bundle's.
  description->groups().push_back({"BUNDLE", {"0", "1", "2"}});
  return description;
}

// One side: its controller (made and destroyed on the network thread), certificate, the
// candidates it gathered, its channels, data channel hub and SCTP transport, and what it received.
class Side : public RtpPacketSink, public DataChannelSink {
 public:
  // The network thread makes the controller, and BlockingCall returns only when that is done, so
  // the later steps can use controller_. credentials_ is already set by its member initializer. A
  // certificate that could not be generated is left null for Run to notice through certificate().
  Side(RtcThread* network, RtcThread* worker, RtcThread* signaling, const char* name, SideSources sources)
      : network_(network), worker_(worker), signaling_(signaling), name_(name), sources_(sources) {
    certificate_ = RtcCertificate::Generate();
    BlockingCall(*network_, [&] {
      TransportControllerConfig config;
      config.bundle_policy = kBundlePolicyMaxBundle;
      // The handler just reports. The exit status comes from Ready staying false until Run's wait
      // ends.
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
    audio_ = std::make_unique<AudioSectionChannel>("0", true, worker_, network_, &ssrcs_);
    video_ = std::make_unique<VideoSectionChannel>("1", true, worker_, network_, &ssrcs_);
    // The casts give both list elements the common base type, which a braced list in a range-based
    // for needs.
    for (MediaSectionChannel* channel : {static_cast<MediaSectionChannel*>(audio_.get()), static_cast<MediaSectionChannel*>(video_.get())}) {
      // The mid is copied into the sink, so a frame is filed under the section that delivered it
      // as well as its SSRC. A frame with the right bytes that came out of the wrong section
      // therefore makes the final comparison fail.
      channel->receiver().SetFrameSink([this, mid = channel->mid()](uint32_t ssrc, std::vector<uint8_t> frame) {
        frames_[{mid, ssrc}].push_back(std::move(frame));
      });
    }
    hub_ = DataChannelHub::Create(signaling_, network_, {});
  }
  ~Side() override {
    // Users go before what they use. The sink and the channels leave the RTP transport while the
    // controller still exists, the hub lets go of the SCTP transport before that is destroyed, and
    // the SCTP transport goes before the controller, from which its DTLS transport came.
    BlockingCall(*network_, [&] {
      if (RtpMediaTransport* rtp = controller_->GetRtpTransport("0")) rtp->UnregisterRtpDemuxerSink(this);
      audio_->AttachRtpTransport(nullptr);
      video_->AttachRtpTransport(nullptr);
      hub_->DetachDataTransport(RtcErrorRecord::Ok());
      sctp_.reset();
    });
    // Tasks the channels posted have run or find them gone.
    BlockingCall(*worker_, [&] {
      audio_.reset();
      video_.reset();
    });
    // The controller goes last, after the channels have been destroyed on the worker thread. Each
    // BlockingCall finishes before the next starts, so the three stages cannot overlap.
    BlockingCall(*network_, [&] {
      hub_.reset();
      controller_.reset();
    });
  }

  SectionTransportController& controller() { return *controller_; }
  const std::shared_ptr<RtcCertificate>& certificate() const { return certificate_; }
  const IceCredentials& credentials() const { return credentials_; }
  const SideSources& sources() const { return sources_; }

  // The description as SDP, with the candidates gathered so far.
  std::string Write(const SessionDescription& description) {
    SignalingSessionDescription signaling;
    // The description is cloned because the caller goes on using its own: Run passes the offer
    // again when the answer is applied, and to ApplyContents after that.
    signaling.Initialize(description.Clone(), "4611731400430051336", "2");
    BlockingCall(*network_, [&] {
      for (const auto& [mid, candidate] : gathered_) {
        // Turns a mid into its section index, with anything but "0" and "1" counted as 2. It has
        // to follow the order in which MakeDescription adds the sections, or candidates land in
        // the wrong section.
        const int index = mid == "0" ? 0 : mid == "1" ? 1 : 2;
        signaling.mutable_candidates(index).Add(std::make_unique<SdpIceCandidate>(mid, index, candidate));
      }
    });
    return WriteSdpText(signaling);
  }

  // The remote candidates of a parsed description, to the controller.
  bool TakeCandidates(const SignalingSessionDescription& remote) {
    // Run calls this for a side once both descriptions have been applied to its controller.
    // Candidates are grouped by section, and the mid comes from the parsed description at the same
    // index.
    for (size_t i = 0; i < remote.number_of_sections(); ++i) {
      std::vector<IceCandidateRecord> records;
      for (const std::unique_ptr<SdpIceCandidate>& candidate : remote.candidates(i).list()) {
        records.push_back(candidate->candidate());
      }
      // A section without candidates is passed over and is no failure.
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

  // The audio and video sections of both descriptions, to the channels on the worker thread.
  bool ApplyContents(const SessionDescription& local, const SessionDescription& remote, SdpType type) {
    // The array index doubles as the section index, so audio must stay first and video second. The
    // data section has no media channel and is left out.
    MediaSectionChannel* channels[] = {audio_.get(), video_.get()};
    for (int i = 0; i < 2; ++i) {
      std::string error;
      const bool ok = BlockingCall(*worker_, [&] {
        // The remote section is applied only if the local one was accepted, so the error text
        // belongs to the step that failed.
        return channels[i]->ApplyLocalContent(*local.contents()[i].description, type, &error) &&
               channels[i]->ApplyRemoteContent(*remote.contents()[i].description, type, &error);
      });
      if (!ok) {
        std::fprintf(stderr, "transport_pair: the %s channel of mid %d: %s\n", name_, i, error.c_str());
        return false;
      }
    }
    return true;
  }

  // The channels on the bundle's transport, enabled; the data channel on SCTP over its DTLS.
  bool AttachChannels(const std::string& label) {
    const bool attached = BlockingCall(*network_, [&] {
      RtpMediaTransport* rtp = controller_->GetRtpTransport("0");
      return rtp && audio_->AttachRtpTransport(rtp) && video_->AttachRtpTransport(rtp);
    });
    audio_->SetChannelEnabled(true);
    video_->SetChannelEnabled(true);
    DataChannelSettings settings;
    // The data channel is opened before any SCTP transport exists; StartData supplies the
    // transport and the stream id later. Each side opens a channel of its own with the same label.
    auto channel = hub_->OpenDataChannel(label, settings);
    if (!attached || !channel.ok()) return false;
    // Set on success only. SendLabel uses data_channel_ without a check, so this method must have
    // returned true before it is called.
    data_channel_ = channel.MoveValue().channel;
    return true;
  }

  // WaitUntil polls this from the main thread, and the state is read on the network thread. A
  // transport set that does not exist yet counts as not ready.
  bool Ready() {
    return BlockingCall(*network_, [&] {
      SectionTransportSet* set = controller_->GetTransportSet("0");
      return set && set->dtls_srtp_transport() && set->dtls_srtp_transport()->IsSrtpActive() &&
             set->rtp_transport()->IsReadyToSend();
    });
  }

  // Once DTLS is up: the association starts and the data channel gets its id for the DTLS role.
  bool StartData() {
    return BlockingCall(*network_, [&] {
      SectionTransportSet* set = controller_->GetTransportSet("2");
      DtlsTransport* dtls = set && set->rtp_dtls() ? set->rtp_dtls()->dtls() : nullptr;
      // Stream ids depend on the DTLS role: in WebRTC the client side uses even ids and the server
      // side odd ones, which keeps channels opened at both ends apart. Without a known role no id
      // can be assigned, so the method gives up.
      if (!dtls || !dtls->role()) return false;
      sctp_ = std::make_unique<SctpDataTransport>(std::string(name_) + "-data", dtls, network_);
      // The observer is installed before Start so that the packets setting up the association are
      // in the dump too. It reads sctp_ and appends to sctp_dump_, so both must exist while
      // packets flow.
      sctp_->SetPacketObserver([this](bool outbound, std::span<const uint8_t> packet) {
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        sctp_dump_ += FormatSctpPacketDump(outbound, sctp_->name(), ms, packet);
      });
      // The hub gets the transport first, so that this side's registration as data sink is the
      // last one made. The three sink methods below pass on what they receive, so the hub still
      // sees it.
      hub_->SetDataTransport(sctp_.get());
      sctp_->SetDataSink(this);  // what arrives is noted here, then goes to the hub
      hub_->AssignStreamIds(*dtls->role());
      return sctp_->Start();
    });
  }

  // The data channel sends its label once, when it is open; true once sent.
  bool SendLabel() {
    // Meant to be polled: label_sent_ stops a second send, and a refused send leaves it false so
    // that the next poll tries again. Run's combined wait calls it repeatedly on a side that has
    // already sent.
    return BlockingCall(*network_, [&] {
      if (!label_sent_ && data_channel_->state() == DataChannelState::kOpen) {
        const std::string& label = data_channel_->label();
        label_sent_ = data_channel_->Send(DataMessageKind::kText,
                                          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(label.data()),
                                                                   label.size()));
      }
      return label_sent_;
    });
  }

  // Plain packets of `peer_ssrc` come to this side rather than to a channel.
  void Listen(uint32_t peer_ssrc) {
    // The sink is bound by SSRC because the packets from Send carry no MID and use the audio
    // payload type, which the audio channel knows as well. The transport of "0" must exist, so Run
    // calls this after the descriptions are applied.
    BlockingCall(*network_, [&] {
      RtpDemuxerCriteria criteria;
      criteria.ssrcs = {peer_ssrc};
      controller_->GetRtpTransport("0")->RegisterRtpDemuxerSink(criteria, this);
    });
  }

  // Returns how many packets the transport accepted, or -1 when the sections do not share one
  // transport. Run compares the result with kPackets, so -1 fails like any short count.
  int Send(uint32_t ssrc) {
    return BlockingCall(*network_, [&] {
      int sent = 0;
      RtpMediaTransport* rtp = controller_->GetRtpTransport("0");
      // Video and data are bundled on the audio section's transport.
      if (rtp != controller_->GetRtpTransport("1") || rtp != controller_->GetRtpTransport("2")) return -1;
      for (int i = 1; i <= kPackets; ++i) {
        // A 12-byte RTP header and 40 bytes of payload. The first byte, 0x80, says version 2 with
        // no padding, extension or CSRC entries. The sequence number is i, from 1 to 50, high byte
        // first.
        std::vector<uint8_t> packet(12 + 40);
        packet[0] = 0x80;
        packet[1] = kAudioPayloadType;
        packet[2] = static_cast<uint8_t>(i >> 8);
        packet[3] = static_cast<uint8_t>(i);
        // 960 ticks are 20 ms at the 48 kHz Opus clock. Packet 3 has timestamp 2880, or
        // 0x00000B40, which the loop writes as 00 00 0B 40, most significant byte first, as it
        // does the SSRC.
        const uint32_t timestamp = static_cast<uint32_t>(i) * 960u;
        for (int b = 0; b < 4; ++b) {
          packet[4 + b] = static_cast<uint8_t>(timestamp >> (24 - 8 * b));
          packet[8 + b] = static_cast<uint8_t>(ssrc >> (24 - 8 * b));
        }
        // The payload depends on the packet number, so packets can be told apart in the dump:
        // packet 1 starts its payload with 13, packet 2 with 14.
        for (size_t b = 12; b < packet.size(); ++b) packet[b] = static_cast<uint8_t>(b + i);
        if (rtp->SendRtpPacket(packet)) ++sent;
      }
      return sent;
    });
  }

  bool MediaReady() {
    // Run waits for this before SendFrames, which does not retry a frame that could not be sent.
    return BlockingCall(*worker_, [&] { return audio_->sender().sending() && video_->sender().sending(); });
  }

  // 100 frames of random bytes on each channel: audio frames fit one packet, video ones take up
  // to three. The engine sends through the channel on the network thread, a frame pair every
  // 2 ms so that the loopback's socket buffers keep up.
  bool SendFrames(uint32_t seed) {
    // A fixed seed gives the same frame sizes and bytes on each run. Run gives the sides different
    // seeds, so their frames differ.
    std::mt19937 random(seed);
    for (int i = 0; i < kFrames; ++i) {
      // Audio frames have 160 to 359 bytes and video frames 600 to 2999.
      std::vector<uint8_t> audio(160 + random() % 200), video(600 + random() % 2400);
      for (uint8_t& byte : audio) byte = static_cast<uint8_t>(random());
      for (uint8_t& byte : video) byte = static_cast<uint8_t>(random());
      const bool sent = BlockingCall(*network_, [&] {
        // An audio frame has to give exactly 1 here, whereas video may give any positive number.
        // If the audio frame fails, the video frame is not tried.
        return audio_->sender().SendFrame(sources_.audio, audio) == 1 &&
               video_->sender().SendFrame(sources_.video, video) > 0;
      });
      if (!sent) return false;
      // A frame is recorded once both sends succeeded. sent_ belongs to the thread that calls
      // SendFrames, so sent() can hand out a reference without a thread hop.
      sent_[{"0", sources_.audio}].push_back(std::move(audio));
      sent_[{"1", sources_.video}].push_back(std::move(video));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  using FrameMap = std::map<std::pair<std::string, uint32_t>, std::vector<std::vector<uint8_t>>>;
  // Returns a copy made on the network thread, so the caller can compare or print it while more
  // frames may still arrive.
  FrameMap frames() {
    return BlockingCall(*network_, [&] { return frames_; });
  }
  const FrameMap& sent() const { return sent_; }
  size_t frame_count() {
    return BlockingCall(*network_, [&] {
      size_t n = 0;
      for (const auto& [key, list] : frames_) n += list.size();
      return n;
    });
  }
  std::vector<std::string> messages() {
    return BlockingCall(*network_, [&] { return messages_; });
  }
  std::string SctpDump() {
    // A dump with no packets stays empty, so its file has no bytes; otherwise a newline ends the
    // last entry.
    return BlockingCall(*network_, [&] { return sctp_dump_.empty() ? sctp_dump_ : sctp_dump_ + "\n"; });
  }

  size_t received() {
    return BlockingCall(*network_, [&] { return received_.size(); });
  }
  std::string Dump() {
    return BlockingCall(*network_, [&] {
      std::string text;
      // The times are made up, not measured: the first packet is at 12:00:00, or 43200000 ms, and
      // each later one 20 ms on, so the third is at 43200040. The dump thus does not vary with
      // arrival times.
      const int64_t start_ms = 12 * 3600 * 1000;
      for (size_t i = 0; i < received_.size(); ++i) {
        text += FormatRtpPacketDump(false, received_[i], start_ms + static_cast<int64_t>(i) * 20);
      }
      if (!text.empty()) text += "\n";
      return text;
    });
  }

  void OnRtpPacket(const RtpPacketReceived& packet) override { received_.push_back(packet.bytes()); }

  void OnDataReceived(int32_t stream_id, DataMessageKind kind, std::span<const uint8_t> bytes) override {
    // Control messages are not noted but still reach the hub. An empty message adds an empty
    // string, so it counts as one that arrived.
    if (kind != DataMessageKind::kControl) messages_.emplace_back(bytes.begin(), bytes.end());
    hub_->OnDataReceived(stream_id, kind, bytes);
  }
  void OnStreamClosed(int32_t stream_id) override { hub_->OnStreamClosed(stream_id); }
  void OnReadyToSend() override { hub_->OnReadyToSend(); }

 private:
  // The threads are not owned. Run creates them before the two sides, so they are still there when
  // the destructors make their blocking calls.
  RtcThread* network_;
  RtcThread* worker_;
  RtcThread* signaling_;
  const char* name_;
  SideSources sources_;
  std::shared_ptr<RtcCertificate> certificate_;
  IceCredentials credentials_ = GenerateIceCredentials();
  std::unique_ptr<SectionTransportController> controller_;
  std::vector<std::pair<std::string, IceCandidateRecord>> gathered_;
  std::vector<std::vector<uint8_t>> received_;
  // Both channels are given this generator's address, so it is declared before them and outlives
  // them.
  SsrcGenerator ssrcs_;
  std::unique_ptr<AudioSectionChannel> audio_;
  std::unique_ptr<VideoSectionChannel> video_;
  std::shared_ptr<DataChannelHub> hub_;
  std::unique_ptr<SctpDataTransport> sctp_;
  std::shared_ptr<SctpBackedChannel> data_channel_;
  bool label_sent_ = false;
  FrameMap frames_;
  FrameMap sent_;
  std::vector<std::string> messages_;
  std::string sctp_dump_;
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

// Calls the condition about every 10 ms on the calling thread, so it must bear being repeated.
// Time spent inside it counts towards the limit, and it is not tried again once the deadline has
// passed.
template <typename F>
bool WaitUntil(F done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// "MID SSRC FRAMES" lines of what one side's channels received.
std::string FramesText(const Side::FrameMap& frames) {
  std::string text;
  // The map is ordered by mid and then SSRC, so the lines come in a fixed order. In offer.frames
  // the audio line is "0 168430082 100", the answerer's SSRC 0x0a0a0a02 in decimal.
  for (const auto& [key, list] : frames) text += key.first + " " + std::to_string(key.second) + " " + std::to_string(list.size()) + "\n";
  return text;
}

int Run(const std::string& dir, bool wrong_fingerprint, const std::string& label) {
  std::shared_ptr<RtcThread> network = RtcThread::Create("transport-pair");
  std::shared_ptr<RtcThread> worker = RtcThread::Create("transport-pair-worker");
  std::shared_ptr<RtcThread> signaling = RtcThread::Create("transport-pair-signaling");
  if (!network || !worker || !signaling) return 1;
  Side offerer(network.get(), worker.get(), signaling.get(), "offer", {0x0a0a0a01, 0x0b0b0b01, 0x0c0c0c01});
  Side answerer(network.get(), worker.get(), signaling.get(), "answer", {0x0a0a0a02, 0x0b0b0b02, 0x0c0c0c02});
  if (!offerer.certificate() || !answerer.certificate()) return 1;

  std::unique_ptr<SessionDescription> offer = MakeDescription(
      offerer.credentials(), *offerer.certificate()->Fingerprint(), ConnectionRole::kActpass, offerer.sources());
  if (!Check(offerer.controller().ApplyLocalDescription(SdpType::kOffer, offer.get(), nullptr), "the local offer")) {
    return 1;
  }
  // Written after the local offer is applied, with the candidates known at this point. Later ones
  // are not passed on by any other way.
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
  // The answerer applies its own true fingerprint whatever the option says. The replacement below
  // comes after that, so a mismatch can be seen by the offerer alone.
  std::unique_ptr<SessionDescription> answer = MakeDescription(
      answerer.credentials(), *answerer.certificate()->Fingerprint(), ConnectionRole::kActive, answerer.sources());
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
  // The channels take the sections: the offerer's as the offer went, the answerer's as the answer.
  if (!answerer.ApplyContents(*answer, *remote_offer.description(), SdpType::kAnswer) ||
      !offerer.ApplyContents(*offer, *remote_answer.description(), SdpType::kAnswer)) {
    return 1;
  }

  // These files are written before the connection is tried, so they are there even when the run
  // ends with status 3.
  if (!WriteFile(dir + "/offer.sdp", offer_text) || !WriteFile(dir + "/answer.sdp", answer_text) ||
      !WriteFile(dir + "/offer.pem", offerer.certificate()->CertificatePem()) ||
      !WriteFile(dir + "/answer.pem", answerer.certificate()->CertificatePem())) {
    std::fprintf(stderr, "transport_pair: cannot write to %s\n", dir.c_str());
    return 1;
  }

  // Each side listens for the SSRC the other sends: the offerer sends 0x1111 and the answerer
  // 0x2222. This comes before the channels attach and before anything is sent, so no early packet
  // is missed.
  offerer.Listen(0x2222);
  answerer.Listen(0x1111);
  if (!offerer.AttachChannels(label) || !answerer.AttachChannels(label)) {
    std::fprintf(stderr, "transport_pair: the channels could not attach\n");
    return 1;
  }
  // With the wrong fingerprint no connection is expected and the wait runs to its end, so it is
  // kept to 3 seconds instead of 15.
  const bool connected = WaitUntil([&] { return offerer.Ready() && answerer.Ready(); }, wrong_fingerprint ? 3 : 15);
  int status = 0;
  if (connected) {
    // The conditions of this chain do the work, each stage starting only when those before it
    // passed. The first failure sets status 1 and skips the rest, but the received data is still
    // written out below.
    if (offerer.Send(0x1111) != kPackets || answerer.Send(0x2222) != kPackets) {
      std::fprintf(stderr, "transport_pair: not every packet could be sent\n");
      status = 1;
    } else if (!WaitUntil([&] { return offerer.received() >= kPackets && answerer.received() >= kPackets; }, 10)) {
      std::fprintf(stderr, "transport_pair: %zu and %zu packets arrived\n", offerer.received(), answerer.received());
      status = 1;
    } else if (!WaitUntil([&] { return offerer.MediaReady() && answerer.MediaReady(); }, 10) ||
               !offerer.SendFrames(1) || !answerer.SendFrames(2)) {
      std::fprintf(stderr, "transport_pair: the channels could not send their frames\n");
      status = 1;
    } else if (!WaitUntil([&] { return offerer.frame_count() >= 2 * kFrames && answerer.frame_count() >= 2 * kFrames; },
                          10)) {
      std::fprintf(stderr, "transport_pair: %zu and %zu frames arrived\n", offerer.frame_count(),
                   answerer.frame_count());
      status = 1;
    } else if (offerer.frames() != answerer.sent() || answerer.frames() != offerer.sent()) {
      std::fprintf(stderr, "transport_pair: frames arrived changed, or on another section\n");
      status = 1;
    } else if (!offerer.StartData() || !answerer.StartData()) {
      std::fprintf(stderr, "transport_pair: the SCTP association could not start\n");
      status = 1;
    } else if (!WaitUntil([&] { return offerer.SendLabel() && answerer.SendLabel(); }, 10) ||
               !WaitUntil([&] { return !offerer.messages().empty() && !answerer.messages().empty(); }, 10)) {
      std::fprintf(stderr, "transport_pair: the data channel messages did not arrive\n");
      status = 1;
    }
  } else {
    std::fprintf(stderr, "transport_pair: the transports did not connect\n");
    status = 3;
  }
  // Anything late (a repeated message) shows in the files.
  if (status == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string offer_messages, answer_messages;
  for (const std::string& message : offerer.messages()) offer_messages += message + "\n";
  for (const std::string& message : answerer.messages()) answer_messages += message + "\n";
  // Reached after failed stages as well. A file that cannot be written makes the result 1, even
  // where the status was 3.
  if (!WriteFile(dir + "/offer.dump", offerer.Dump()) || !WriteFile(dir + "/answer.dump", answerer.Dump()) ||
      !WriteFile(dir + "/offer.frames", FramesText(offerer.frames())) ||
      !WriteFile(dir + "/answer.frames", FramesText(answerer.frames())) ||
      !WriteFile(dir + "/offer.sctp.dump", offerer.SctpDump()) ||
      !WriteFile(dir + "/answer.sctp.dump", answerer.SctpDump()) ||
      !WriteFile(dir + "/offer.messages", offer_messages) || !WriteFile(dir + "/answer.messages", answer_messages)) {
    return 1;
  }
  if (status == 0) std::printf("connected; %d packets, %d frames per channel and one message each way\n", kPackets, kFrames);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, label = "label";
  bool wrong_fingerprint = false;
  bool usage_error = argc < 2;
  // "--label" takes the next argument as it is, even one that starts with "--". As the last
  // argument it has no value and ends in the usage error, as do an unknown option and a second
  // directory.
  for (int i = 1; i < argc && !usage_error; ++i) {
    const std::string arg = argv[i];
    if (arg == "--wrong-fingerprint") {
      wrong_fingerprint = true;
    } else if (arg == "--label" && i + 1 < argc) {
      label = argv[++i];
    } else if (dir.empty() && arg.rfind("--", 0) != 0) {
      dir = arg;
    } else {
      usage_error = true;
    }
  }
  // A newline in the label is refused because the messages files hold one message a line, and a
  // label of two lines would read as two messages.
  if (usage_error || dir.empty() || label.find('\n') != std::string::npos) {
    std::fprintf(stderr, "usage: transport_pair OUTDIR [--wrong-fingerprint] [--label TEXT]\n");
    return 2;
  }
  return Run(dir, wrong_fingerprint, label);
}
