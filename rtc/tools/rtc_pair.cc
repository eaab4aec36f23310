// rtc_pair OUTDIR: two connections made by one connection factory negotiate over 127.0.0.1 with
// SDP text only: the offerer's offer and the answerer's answer are written, parsed back and set
// on the other side, and every gathered candidate is handed over through add-candidate as it
// arrives. Once connected, each side sends 20 audio and 20 video frames and one data-channel
// message. Writes offer.sdp and answer.sdp, the RTP packets each side received while the frames
// went, in the packet dump's text form that text2pcap reads (offer.dump and answer.dump: one
// "I TIME OFFSET BYTES... # RTP_DUMP" line per packet), each side's received frames (offer.frames
// and answer.frames, one line per frame: "MID SSRC BYTES HEX") and received data messages
// (offer.messages, answer.messages). Exits 0 when both sides reached stable and everything sent
// arrived, 3 otherwise, 2 on bad arguments.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "rtc/factory/connection_factory.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/sdp/sdp_writer.h"
#include "rtc/transport/data_channel_hub.h"
#include "rtc/transport/media_section_channel.h"
#include "rtc/transport/rtp_media_transport.h"

namespace rtc {
namespace {

// Drives both ends of a call from the main thread and records what each end receives. Every step
// in the run depends on the one before: tracks and data channel, offer, answer, connection, then
// frames and messages. Connection callbacks only store results under each side's lock, and the
// main thread polls those results while passing candidates across. A failed step skips the
// remaining ones, but once the context exists the result files are still written and both sides
// closed.
constexpr int kFrames = 20;

// One end of the pair and the observer of its own connection. Callbacks arrive on the connection's
// threads while the main thread calls the other methods, so the two meet in the members guarded by
// the lock. Methods that block on a result must run on a thread the connection does not need for
// producing it.
class Side final : public PeerConnectionObserver {
 public:
  explicit Side(std::string name) : name_(std::move(name)) {}

  // Candidates are only queued here; TrickleTo later moves them to the other side from the main
  // thread.
  void OnIceCandidate(const std::string& mid, int32_t index, const IceCandidateRecord& candidate) override {
    std::lock_guard guard(lock_);
    gathered_.push_back(std::make_unique<SdpIceCandidate>(mid, index, candidate));
  }
  // This follows the latest state, so it turns false again if the connection leaves the connected
  // state.
  void OnConnectionChange(PeerConnectionState state) override {
    std::lock_guard guard(lock_);
    connected_ = state == PeerConnectionState::kConnected;
  }
  void OnDataChannel(std::shared_ptr<SctpBackedChannel> channel) override {
    std::lock_guard guard(lock_);
    remote_channel_ = std::move(channel);
  }

  // The connection gets a plain pointer to this object as its observer, so the object has to
  // outlive it. The track names derive from the side's name, for example "offer-audio" and
  // "offer-video".
  bool Start(FactoryProxy& factory) {
    ConnectionDependencies dependencies;
    dependencies.observer = this;
    ConnectionConfiguration configuration;
    auto created = factory.CreateConnection(configuration, std::move(dependencies));
    if (!created.ok()) return Fail("creating the connection: " + created.error().message());
    connection_ = created.MoveValue();
    for (const char* kind : {"audio", "video"}) {
      if (!connection_->AddTrack(MediaTrack::Create(kind, name_ + "-" + kind), {name_}).ok()) {
        return Fail(std::string("adding the ") + kind + " track");
      }
    }
    return true;
  }
  // Called on the offerer before its offer is created, because an offer has a data section only
  // once a channel has been asked for. The answerer opens none and learns of this one through
  // OnDataChannel.
  bool OpenDataChannel() {
    return BlockingCall(*connection_->owner_thread(), [&] {
      auto opened = connection_->internal()->data_channel_hub()->OpenDataChannel("text", DataChannelSettings());
      if (opened.ok()) local_channel_ = opened.value().channel;
      return opened.ok();
    });
  }

  // A description written as SDP text and read back, as a peer would get it.
  static std::unique_ptr<TypedSessionDescription> Reparse(const std::string& text, DescriptionType type) {
    SignalingSessionDescription parsed;
    SdpErrorReport error;
    if (!ParseSdpDescription(text, &parsed, &error)) return nullptr;
    // The parsed description is a local that dies on return, so the result takes a clone.
    return std::make_unique<TypedSessionDescription>(type, parsed.description()->Clone(), parsed.session_id(),
                                                     parsed.session_version());
  }
  // Turns the asynchronous call into a blocking one and returns the SDP text, or an empty string
  // on failure. The callback refers to a promise on this stack, which holds because the function
  // does not return before the promise is set.
  std::string Create(bool answer) {
    std::promise<std::string> made;
    auto done = [&made](RtcValueOrError<std::unique_ptr<TypedSessionDescription>> result) {
      made.set_value(result.ok() ? WriteSdpText(result.value()->signaling()) : std::string());
    };
    if (answer) {
      connection_->CreateAnswer({}, done);
    } else {
      connection_->CreateOffer({}, done);
    }
    return made.get_future().get();
  }
  // The text is parsed again even for the local description, so both sides are set from the same
  // written form. Returns false after printing the reason when parsing or setting fails.
  bool Apply(bool local, const std::string& text, DescriptionType type) {
    std::unique_ptr<TypedSessionDescription> description = Reparse(text, type);
    if (!description) return Fail("the SDP text did not parse");
    std::promise<RtcErrorRecord> applied;
    auto done = [&applied](RtcErrorRecord result) { applied.set_value(std::move(result)); };
    if (local) {
      connection_->SetLocalDescription(std::move(description), done);
    } else {
      connection_->SetRemoteDescription(std::move(description), done);
    }
    RtcErrorRecord result = applied.get_future().get();
    if (!result.ok()) return Fail(std::string(local ? "setting the local" : "setting the remote") + ": " + result.message());
    return true;
  }
  // Hands the candidates gathered since the last call to `other`.
  void TrickleTo(Side& other) {
    std::vector<std::unique_ptr<SdpIceCandidate>> ready;
    {
      // Swapping the queue out keeps the lock short: new candidates can still be queued while
      // these are handed over, and no call into the other connection is made with the lock held.
      std::lock_guard guard(lock_);
      ready.swap(gathered_);
    }
    for (std::unique_ptr<SdpIceCandidate>& candidate : ready) {
      // The result callback captures the side that gathered the candidate, so a refusal is logged
      // under that side's name.
      other.connection_->AddIceCandidate(std::move(candidate), [this](RtcErrorRecord result) {
        if (!result.ok()) LOG(ERROR) << name_ << ": a candidate was refused: " << result.message();
      });
    }
  }
  bool connected() {
    std::lock_guard guard(lock_);
    return connected_;
  }
  bool has_remote_channel() {
    std::lock_guard guard(lock_);
    return remote_channel_ != nullptr;
  }

  // The channels of the transceivers, with their sending sources.
  std::vector<std::pair<std::string, MediaSectionChannel*>> Channels() {
    // The transceiver list is read on the owner thread, and transceivers without a channel are
    // left out. The returned channel pointers are not owning, so they must not be used after the
    // connection is closed.
    return BlockingCall(*connection_->owner_thread(), [&] {
      std::vector<std::pair<std::string, MediaSectionChannel*>> channels;
      for (const std::shared_ptr<TransceiverProxy>& proxy : connection_->internal()->transceivers()->transceivers()) {
        if (MediaSectionChannel* channel = proxy->internal()->channel()) channels.emplace_back(channel->mid(), channel);
      }
      return channels;
    });
  }
  // Must run after the data channel exists on this side and before the other side sends, as
  // whatever arrives earlier is not counted. On the offerer the local channel is set, on the
  // answerer the remote one; the null one is skipped.
  void ListenForFrames(RtcTaskQueue& worker) {
    for (auto& [mid, channel] : Channels()) {
      // The structured bindings are captured through new names because C++17 does not let a lambda
      // capture them directly. The sink then keeps its own copy of the mid, since it outlives this
      // loop.
      BlockingCall(worker, [&, mid = mid, channel = channel] {
        channel->receiver().SetFrameSink([this, mid](uint32_t ssrc, std::vector<uint8_t> frame) {
          std::lock_guard guard(lock_);
          frames_.push_back({mid, ssrc, std::move(frame)});
        });
      });
    }
    std::shared_ptr<SctpBackedChannel> remote;
    {
      std::lock_guard guard(lock_);
      remote = remote_channel_;
    }
    BlockingCall(*connection_->secondary_thread(), [&] {
      for (SctpBackedChannel* channel : {remote.get(), local_channel_.get()}) {
        if (!channel) continue;
        channel->SetMessageCallback([this](DataMessageKind, std::vector<uint8_t> bytes) {
          std::lock_guard guard(lock_);
          messages_.emplace_back(bytes.begin(), bytes.end());
        });
      }
    });
  }
  // kFrames frames on each channel (160 bytes of audio, 3000 of video), each frame's bytes derived
  // from the side, the channel and its number. The sources are read on the worker thread; the
  // engine sends through the channel on the network thread, a frame every 2 ms so that the
  // loopback's socket buffers keep up. True when every frame was sent.
  bool SendFrames(RtcTaskQueue& worker) {
    int sent = 0;
    for (auto& [mid, channel] : Channels()) {
      const std::vector<uint32_t> ssrcs = BlockingCall(worker, [&, channel = channel] { return channel->sender().send_ssrcs(); });
      if (ssrcs.empty()) continue;
      const size_t size = channel->media_type() == MediaType::kAudio ? 160 : 3000;
      for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> frame(size);
        // The sum wraps modulo 256. For side "offer" and a mid starting with '0', byte 2 of frame
        // 1 is 111 + 48 + 1 + 2 = 162, and byte 97 of frame 0 is 256, stored as 0. The mid must
        // not be empty.
        for (size_t b = 0; b < size; ++b) frame[b] = static_cast<uint8_t>(name_[0] + mid[0] + i + b);
        // The boolean adds 1 for each frame the sender accepted.
        sent += BlockingCall(*connection_->secondary_thread(),
                             [&, channel = channel] { return channel->sender().SendFrame(ssrcs[0], frame) > 0; });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    // Both an audio and a video channel with a source are expected, 2 * 20 = 40 frames. A channel
    // skipped for having no source leaves the count at 20 and so fails the step.
    return sent == 2 * kFrames;
  }
  // The offerer sends on the channel it opened, and the answerer, which has no local one, on the
  // channel it was given. Returns false if there is no channel or it is not open.
  bool SendMessage(const std::string& text) {
    std::shared_ptr<SctpBackedChannel> channel = local_channel_;
    if (!channel) {
      std::lock_guard guard(lock_);
      channel = remote_channel_;
    }
    if (!channel) return false;
    return BlockingCall(*connection_->secondary_thread(), [&] {
      const std::vector<uint8_t> bytes(text.begin(), text.end());
      return channel->state() == DataChannelState::kOpen && channel->Send(DataMessageKind::kText, bytes);
    });
  }
  // Picks the channel as SendMessage does, so a true result speaks for the channel that will be
  // used.
  bool DataChannelOpen() {
    std::shared_ptr<SctpBackedChannel> channel = local_channel_;
    if (!channel) {
      std::lock_guard guard(lock_);
      channel = remote_channel_;
    }
    if (!channel) return false;
    return BlockingCall(*connection_->secondary_thread(), [&] { return channel->state() == DataChannelState::kOpen; });
  }

  // The sources this side sends from, read on the worker thread.
  std::set<uint32_t> SendSsrcs(RtcTaskQueue& worker) {
    std::set<uint32_t> ssrcs;
    for (auto& [mid, channel] : Channels()) {
      for (uint32_t ssrc : BlockingCall(worker, [&, channel = channel] { return channel->sender().send_ssrcs(); })) {
        ssrcs.insert(ssrc);
      }
    }
    return ssrcs;
  }

  size_t frame_count() {
    std::lock_guard guard(lock_);
    return frames_.size();
  }
  size_t message_count() {
    std::lock_guard guard(lock_);
    return messages_.size();
  }
  std::string Frames() {
    std::lock_guard guard(lock_);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const Frame& frame : frames_) {
      text += frame.mid + " " + std::to_string(frame.ssrc) + " " + std::to_string(frame.bytes.size()) + " ";
      for (uint8_t byte : frame.bytes) {
        // High digit first: byte 0xA2 gives index 10, 'a', then index 2, '2'.
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
      }
      text += "\n";
    }
    return text;
  }
  std::string Messages() {
    std::lock_guard guard(lock_);
    std::string text;
    for (const std::string& message : messages_) text += message + "\n";
    return text;
  }
  SignalingState signaling_state() { return connection_->signaling_state(); }
  // The channel references are dropped on the owner thread before the connection is released.
  // Without a connection, after a failed start or an earlier call, this does nothing.
  void Close() {
    if (!connection_) return;
    BlockingCall(*connection_->owner_thread(), [&] {
      local_channel_.reset();
      std::lock_guard guard(lock_);
      remote_channel_.reset();
    });
    connection_.reset();
  }
  // Always returns false, so a step can be written as "step || Fail(...)" and still count as
  // failed.
  bool Fail(const std::string& what) {
    std::fprintf(stderr, "rtc_pair: the %s side failed %s\n", name_.c_str(), what.c_str());
    return false;
  }
  const std::string& name() const { return name_; }

 private:
  struct Frame {
    std::string mid;
    uint32_t ssrc;
    std::vector<uint8_t> bytes;
  };
  // The first letter also goes into the frame bytes, so the two sides' names should start
  // differently to keep their frames apart.
  const std::string name_;
  // Guards the queued candidates, the connected flag, the remote channel, and the received frames
  // and messages, all of which callbacks write.
  std::mutex lock_;
  std::vector<std::unique_ptr<SdpIceCandidate>> gathered_;
  bool connected_ = false;
  std::shared_ptr<SctpBackedChannel> remote_channel_;
  // Not guarded by the lock: it is assigned and cleared in blocking calls that the main thread
  // waits for, and read in between.
  std::shared_ptr<SctpBackedChannel> local_channel_;
  std::vector<Frame> frames_;
  std::vector<std::string> messages_;
  std::shared_ptr<ConnectionProxy> connection_;
};

// Polls the condition about every 10 ms and passes candidates both ways in each round. Candidates
// are exchanged nowhere else, so the connection depends on this loop running. A condition that
// already holds returns true without any exchange.
bool WaitFor(const std::function<bool()>& done, Side& a, Side& b, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    a.TrickleTo(b);
    b.TrickleTo(a);
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The RTP packet dumps of received packets (SetRtcPacketDumpsEnabled) while it lives, in order of
// arrival; verbose messages reach nothing else meanwhile.
class PacketDumps {
 public:
  // The order matters: the old level is saved first, then the handler is installed, and only then
  // are verbose logging and the dumps turned on, so no dump line gets past the handler.
  PacketDumps() : level_(base::GetMinLogLevel()) {
    base::SetLogMessageHandler([this](base::LogSeverity severity, const char*, int, std::string_view message) {
      // Returning false leaves other severities to normal logging, while true consumes every
      // verbose message, whether or not it is kept.
      if (severity != base::LOG_VERBOSE) return false;
      // A dump may begin with line breaks, which are skipped to reach the direction letter. Only
      // 'I', a received packet, is kept.
      const size_t start = message.find_first_not_of('\n');
      if (start != std::string_view::npos && message[start] == 'I' &&
          message.find("# RTP_DUMP") != std::string_view::npos) {
        std::lock_guard guard(lock_);
        lines_.emplace_back(message.substr(start));
      }
      return true;
    });
    base::SetMinLogLevel(base::LOG_VERBOSE);
    SetRtcPacketDumpsEnabled(true);
  }
  ~PacketDumps() { Stop(); }
  // Runs once, even though Run calls it and the destructor calls it again. The handler captures
  // this object, so it has to be removed before the object goes away.
  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    SetRtcPacketDumpsEnabled(false);
    base::SetMinLogLevel(level_);
    base::SetLogMessageHandler({});
  }
  // The lines of packets sent from one of `ssrcs` (the SSRC is the header's bytes 8 to 11), one
  // a line.
  std::string From(const std::set<uint32_t>& ssrcs) {
    std::lock_guard guard(lock_);
    std::string text;
    for (const std::string& line : lines_) {
      std::optional<uint32_t> ssrc = SsrcOf(line);
      if (ssrc && ssrcs.count(*ssrc)) text += line + "\n";
    }
    return text;
  }

 private:
  static std::optional<uint32_t> SsrcOf(const std::string& line) {
    std::istringstream in(line);
    std::string direction, time, offset, byte;
    in >> direction >> time >> offset;
    uint32_t ssrc = 0;
    // The first 12 bytes must all be there as two-character tokens. A shorter packet runs into the
    // "#" of the trailing mark, whose length is 1, and yields no value.
    for (int i = 0; i < 12; ++i) {
      if (!(in >> byte) || byte.size() != 2) return std::nullopt;
      // Big-endian: bytes 00 01 E2 40 build up as 0, 1, 482 and 123456.
      if (i >= 8) ssrc = ssrc << 8 | static_cast<uint32_t>(std::stoul(byte, nullptr, 16));
    }
    return ssrc;
  }

  const base::LogSeverity level_;
  bool stopped_ = false;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

int Run(const std::string& dir) {
  std::shared_ptr<SharedRtcContext> context = SharedRtcContext::Create({});
  if (!context) return 3;
  ConnectionFactoryDependencies dependencies;
  dependencies.context = context;
  dependencies.call_factory = CreateDefaultMediaCallFactory();
  std::shared_ptr<FactoryProxy> factory = CreateConnectionFactory(std::move(dependencies));
  Side offerer("offer"), answerer("answer");
  // The chain stops at the first failure, and the data channel comes last because it needs the
  // offerer's connection.
  bool ok = offerer.Start(*factory) && answerer.Start(*factory) && offerer.OpenDataChannel();
  const std::string offer = ok ? offerer.Create(false) : std::string();
  // The offerer sets its own offer before the answerer gets it, and the answerer can only create
  // an answer once that offer is set. The answer below takes the same path in the other direction.
  ok = ok && !offer.empty() && WriteFile(dir + "/offer.sdp", offer) &&
       offerer.Apply(true, offer, DescriptionType::kOffer) && answerer.Apply(false, offer, DescriptionType::kOffer);
  const std::string answer = ok ? answerer.Create(true) : std::string();
  ok = ok && !answer.empty() && WriteFile(dir + "/answer.sdp", answer) &&
       answerer.Apply(true, answer, DescriptionType::kAnswer) && offerer.Apply(false, answer, DescriptionType::kAnswer);
  ok = ok && offerer.signaling_state() == SignalingState::kStable && answerer.signaling_state() == SignalingState::kStable;
  // Candidates start to flow here, when both sides have a remote description to add them to.
  ok = ok && (WaitFor([&] { return offerer.connected() && answerer.connected(); }, offerer, answerer, 20) ||
              offerer.Fail("to connect"));
  ok = ok && (WaitFor([&] { return answerer.has_remote_channel() && offerer.DataChannelOpen() && answerer.DataChannelOpen(); },
                      offerer, answerer, 20) ||
              offerer.Fail("to open its data channel"));
  std::set<uint32_t> offer_sources, answer_sources;
  // Stays empty if the pair never got as far as sending; the dump files are then written empty.
  std::optional<PacketDumps> dumps;
  if (ok) {
    // Both connections live in this process and share one packet log, so the sender's SSRC is what
    // tells the two receivers apart. The sources are collected here, while the channels are up.
    offer_sources = offerer.SendSsrcs(*context->worker_thread());
    answer_sources = answerer.SendSsrcs(*context->worker_thread());
    dumps.emplace();
    // Both sides listen before either sends, otherwise early frames would be missing from the
    // totals awaited below.
    offerer.ListenForFrames(*context->worker_thread());
    answerer.ListenForFrames(*context->worker_thread());
    ok = (offerer.SendFrames(*context->worker_thread()) || offerer.Fail("to send its frames")) &&
         (answerer.SendFrames(*context->worker_thread()) || answerer.Fail("to send its frames")) &&
         (offerer.SendMessage("hello from the offerer") || offerer.Fail("to send its message")) &&
         (answerer.SendMessage("hello from the answerer") || answerer.Fail("to send its message"));
  }
  // The totals must match exactly: 2 * 20 = 40 frames and one message on each side. An extra frame
  // or message would keep the condition false until the wait times out.
  ok = ok && (WaitFor([&] {
                return offerer.frame_count() == 2 * kFrames && answerer.frame_count() == 2 * kFrames &&
                       offerer.message_count() == 1 && answerer.message_count() == 1;
              }, offerer, answerer, 20) ||
              offerer.Fail("to hear everything"));
  // Whatever arrived is written, also after a failure. Each side receives what the other sends.
  if (dumps) dumps->Stop();
  WriteFile(dir + "/offer.dump", dumps ? dumps->From(answer_sources) : std::string());
  WriteFile(dir + "/answer.dump", dumps ? dumps->From(offer_sources) : std::string());
  WriteFile(dir + "/offer.frames", offerer.Frames());
  WriteFile(dir + "/answer.frames", answerer.Frames());
  WriteFile(dir + "/offer.messages", offerer.Messages());
  WriteFile(dir + "/answer.messages", answerer.Messages());
  // The connections are closed before the factory that made them is released and before their
  // observers, the two sides, are destroyed.
  offerer.Close();
  answerer.Close();
  factory.reset();
  return ok ? 0 : 3;
}

}  // namespace
}  // namespace rtc

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rtc_pair OUTDIR\n");
    return 2;
  }
  return rtc::Run(argv[1]);
}
