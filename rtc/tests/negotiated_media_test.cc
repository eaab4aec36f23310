// Two connections, each on threads of its own with the real session-description handler,
// exchange an offer and an answer as SDP text, reach each other over 127.0.0.1 and send audio
// frames both ways through the channels the descriptions set up, a burst of them from both
// sides at once.
//
// With BRONTILE_APPLY_OUT naming a directory the test leaves there offer.sdp, answer.sdp, states
// (one line per signaling-state change: the side and the state's name) and the packets each side
// received (offerer.dump, answerer.dump).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/peer_connection/rtp_transceiver.h"
#include "rtc/peer_connection/transceiver_registry.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/sdp/sdp_writer.h"
#include "rtc/signaling/session_description_handler.h"
#include "rtc/tests/peer_connection_test_support.h"
#include "rtc/transport/media_section_channel.h"
#include "rtc/transport/rtp_media_transport.h"

namespace rtc {
namespace {

// Text that fails to parse records a test failure. The function returns null if no description was
// filled in, otherwise a clone that outlives the local `parsed`.
std::unique_ptr<TypedSessionDescription> Parse(const std::string& text, DescriptionType type) {
  SignalingSessionDescription parsed;
  SdpErrorReport report;
  EXPECT_TRUE(ParseSdpDescription(text, &parsed, &report)) << text;
  if (!parsed.description()) return nullptr;
  return std::make_unique<TypedSessionDescription>(type, parsed.description()->Clone(), parsed.session_id(),
                                                   parsed.session_version());
}

// One end of the call. The constructor builds the connection with the real handler and adds one
// audio track. The test then calls Create, Apply and TakeCandidates in the order a negotiation
// needs, and each hops to this side's signaling thread.
struct Side {
  Side(std::string name, std::vector<std::string>* states) : name(std::move(name)), states(states) {
    ConnectionConfiguration configuration;
    configuration.certificates = {RtcCertificate::Generate()};
    ConnectionDependencies dependencies = env.Dependencies();
    dependencies.offer_answer_handler_factory = &SessionDescriptionHandler::Create;
    auto created = env.Create(configuration, std::move(dependencies));
    EXPECT_TRUE(created.ok());
    connection = created.MoveValue();
    // `this->name` is needed here because the parameter of the same name has already been moved
    // from.
    EXPECT_TRUE(env.OnSignaling([&] {
                     return connection->AddTrack(MediaTrack::Create("audio", this->name + "-mic"), {this->name});
                   }).ok());
  }
  SessionDescriptionHandler& handler() { return *static_cast<SessionDescriptionHandler*>(connection->offer_answer_handler()); }

  // The offer or answer as SDP text.
  std::string Create(bool answer) {
    std::mutex lock;
    // Stays empty until the callback runs. A failed creation stores an empty string instead, so
    // the wait below ends at once rather than running to its 10 seconds.
    std::optional<std::string> text;
    env.OnSignaling([&] {
      auto done = [&](RtcValueOrError<std::unique_ptr<TypedSessionDescription>> made) {
        std::lock_guard guard(lock);
        EXPECT_TRUE(made.ok()) << made.error().message();
        text = made.ok() ? WriteSdpText(made.value()->signaling()) : std::string();
      };
      if (answer) {
        connection->CreateAnswer(CreateDescriptionOptions(), done);
      } else {
        connection->CreateOffer(CreateDescriptionOptions(), done);
      }
    });
    EXPECT_TRUE(WaitFor(
        [&] {
          std::lock_guard guard(lock);
          return text.has_value();
        },
        std::chrono::seconds(10)));
    return text.value_or("");
  }
  void Apply(bool local, const std::string& text, DescriptionType type) {
    // Runs as one signaling-thread task. The result starts as an error, so a callback that has not
    // run by the end of the task shows up as "no outcome".
    const RtcErrorRecord outcome = env.OnSignaling([&] {
      RtcErrorRecord result(RtcErrorType::kInternalFailure, "no outcome");
      auto done = [&](RtcErrorRecord error) { result = std::move(error); };
      const SignalingState before = handler().signaling_state();
      if (local) {
        connection->SetLocalDescription(Parse(text, type), done);
      } else {
        connection->SetRemoteDescription(Parse(text, type), done);
      }
      // Compared within the same task, so a line is added only if applying the description changed
      // the state before the call returned. The offerer applying its own offer adds "offerer
      // have-local-offer".
      if (handler().signaling_state() != before) {
        states->push_back(name + " " + std::string(SignalingStateName(handler().signaling_state())));
      }
      return result;
    });
    EXPECT_TRUE(outcome.ok()) << outcome.message();
  }
  void TakeCandidates(Side& other) {
    // Hands over the candidates the other side has gathered so far; later ones are not passed on.
    // Call it once this side has its remote description, since each candidate names a section by
    // its mid.
    for (const auto& [mid, record] : other.env.observer().candidates()) {
      env.OnSignaling([&] {
        connection->AddIceCandidate(std::make_unique<SdpIceCandidate>(mid, 0, record),
                                    [](RtcErrorRecord result) { EXPECT_TRUE(result.ok()) << result.message(); });
      });
    }
  }
  RtpTransceiver& transceiver() {
    // The first transceiver is the one for the track added in the constructor.
    return *env.OnSignaling([&] { return connection->transceivers()->transceivers()[0]; })->internal();
  }

  const std::string name;
  // Shared by both sides, so the lines keep the order of the changes across them. It needs no lock
  // because the test applies the descriptions one after another, each call waiting for its
  // outcome.
  std::vector<std::string>* const states;
  // Declared before `connection`, so this side's reference to the connection is dropped before the
  // environment is destroyed.
  ConnectionEnv env;
  std::shared_ptr<RtcPeerConnection> connection;
};

// The SSRC of a dumped RTP packet: its header's bytes 8 to 11, after the time and the offset.
std::optional<uint32_t> SsrcOfDump(const std::string& line) {
  std::istringstream in(line);
  std::string direction, time, offset;
  in >> direction >> time >> offset;
  // Elements are 32 bits wide so that a first SSRC byte of 0x80 or more can be shifted by 24
  // without overflowing a signed int. Bytes 12 34 56 78 give 0x12345678.
  std::vector<uint32_t> bytes;
  std::string byte;
  while (bytes.size() < 12 && in >> byte) bytes.push_back(static_cast<uint32_t>(std::stoul(byte, nullptr, 16)));
  if (bytes.size() < 12) return std::nullopt;
  return bytes[8] << 24 | bytes[9] << 16 | bytes[10] << 8 | bytes[11];
}

TEST(NegotiatedMediaTest, AnOfferAndAnswerAsTextCarryFramesBothWays) {
  const char* out = std::getenv("BRONTILE_APPLY_OUT");
  std::vector<std::string> states;
  Side offerer("offerer", &states);
  Side answerer("answerer", &states);

  // The order matters: each description is applied locally by its maker before the peer gets it,
  // and the answerer needs the remote offer before it can create an answer.
  const std::string offer = offerer.Create(false);
  offerer.Apply(true, offer, DescriptionType::kOffer);
  answerer.Apply(false, offer, DescriptionType::kOffer);
  const std::string answer = answerer.Create(true);
  answerer.Apply(true, answer, DescriptionType::kAnswer);
  offerer.Apply(false, answer, DescriptionType::kAnswer);
  EXPECT_EQ(states, (std::vector<std::string>{"offerer have-local-offer", "answerer have-remote-offer",
                                              "answerer stable", "offerer stable"}));

  for (Side* side : {&offerer, &answerer}) {
    ASSERT_TRUE(WaitFor([&] { return side->env.observer().candidate_count() > 0; }, std::chrono::seconds(10)));
  }
  offerer.TakeCandidates(answerer);
  answerer.TakeCandidates(offerer);
  for (Side* side : {&offerer, &answerer}) {
    ASSERT_TRUE(WaitFor(
        [&] {
          const auto seen = side->env.observer().connection_states();
          // Searches the whole history rather than the latest state, so a connected state that
          // came and went between two polls still counts.
          return std::find(seen.begin(), seen.end(), PeerConnectionState::kConnected) != seen.end();
        },
        std::chrono::seconds(15)));
  }

  const base::LogSeverity level = base::GetMinLogLevel();
  base::SetMinLogLevel(base::LOG_VERBOSE);
  SetRtcPacketDumpsEnabled(true);
  LogLines dumps(base::LOG_VERBOSE);
  // The sink appends on a worker thread while the test thread reads, hence the lock.
  struct Received {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> frames;
  };
  Received at_offerer, at_answerer;
  // Index 0 is the offerer and 1 the answerer; `sent_from` is filled in the same order and indexed
  // the same way.
  const std::vector<std::pair<Side*, Received*>> sides = {{&offerer, &at_offerer}, {&answerer, &at_answerer}};
  for (const auto& [side, received] : sides) {
    MediaSectionChannel* channel = side->transceiver().channel();
    ASSERT_TRUE(channel);
    // The sink is set before media is enabled, so the first frame cannot slip past it. `received`
    // is captured by an initializer because C++17 lambdas cannot capture a structured binding by
    // name.
    BlockingCall(*side->connection->worker_thread(), [&, received = received] {
      channel->receiver().SetFrameSink([received](uint32_t, std::vector<uint8_t> frame) {
        std::lock_guard guard(received->lock);
        received->frames.push_back(std::move(frame));
      });
      channel->EnableMediaOnWorker();
    });
  }
  // Each sender sends from the source its local description gave it.
  std::vector<uint32_t> sent_from;
  for (const auto& [side, received] : sides) {
    const uint32_t ssrc = side->env.OnSignaling([&] { return side->transceiver().sender()->internal()->ssrc(); });
    ASSERT_NE(ssrc, 0u);
    sent_from.push_back(ssrc);
    MediaSectionChannel* channel = side->transceiver().channel();
    const std::vector<uint8_t> frame(120, static_cast<uint8_t>(side == &offerer ? 0x0f : 0xa0));
    // The condition itself sends, and is retried until a send succeeds. A failed try must deliver
    // nothing, as the exact frame count is checked at the end.
    ASSERT_TRUE(WaitFor(
        [&] {
          return BlockingCall(*side->connection->worker_thread(),
                              [&] { return channel->sender().SendFrame(ssrc, frame) > 0; });
        },
        std::chrono::seconds(10)));
  }
  auto count = [](Received& received) {
    std::lock_guard guard(received.lock);
    return received.frames.size();
  };
  // Both first frames must be in before the burst starts, which fixes them at index 0 and the
  // burst from index 1.
  ASSERT_TRUE(WaitFor([&] { return count(at_offerer) > 0 && count(at_answerer) > 0; }, std::chrono::seconds(10)));
  {
    std::lock_guard guard(at_answerer.lock);
    EXPECT_EQ(at_answerer.frames.front(), std::vector<uint8_t>(120, 0x0f));
  }
  {
    std::lock_guard guard(at_offerer.lock);
    EXPECT_EQ(at_offerer.frames.front(), std::vector<uint8_t>(120, 0xa0));
  }

  // Switched off before the burst, so the dumps hold only the packets up to here.
  SetRtcPacketDumpsEnabled(false);
  base::SetMinLogLevel(level);

  // Both sides send at once from their worker threads while the network threads receive: the
  // packets each side protects and the ones it takes in do not meet, and every frame arrives as
  // it was sent, in order.
  constexpr int kBurst = 100;
  // Byte 0 tells the frames apart, since i stays below 256. The last byte wraps: i = 40 gives 280,
  // stored as 24.
  const auto burst_frame = [](bool offerer, int i) {
    std::vector<uint8_t> frame(120, static_cast<uint8_t>(offerer ? 0x0f : 0xa0));
    frame[0] = static_cast<uint8_t>(i);
    frame[119] = static_cast<uint8_t>(i * 7);
    return frame;
  };
  std::vector<std::thread> senders;
  for (size_t s = 0; s < sides.size(); ++s) {
    // `s` is copied because the loop goes on changing it while the thread runs. Each send blocks
    // until the worker has done it, which keeps one side's frames in order.
    senders.emplace_back([&, s] {
      Side* side = sides[s].first;
      MediaSectionChannel* channel = side->transceiver().channel();
      for (int i = 0; i < kBurst; ++i) {
        const std::vector<uint8_t> frame = burst_frame(side == &offerer, i);
        const bool sent = BlockingCall(*side->connection->worker_thread(),
                                       [&] { return channel->sender().SendFrame(sent_from[s], frame) > 0; });
        EXPECT_TRUE(sent) << side->name << " frame " << i;
      }
    });
  }
  // Joined before any fatal assertion can return, since destroying a joinable std::thread ends the
  // process.
  for (std::thread& sender : senders) sender.join();
  ASSERT_TRUE(WaitFor([&] { return count(at_offerer) >= 1 + kBurst && count(at_answerer) >= 1 + kBurst; },
                      std::chrono::seconds(10)))
      << "the offerer has " << count(at_offerer) << " frames, the answerer " << count(at_answerer);
  for (const auto& [side, received] : sides) {
    SCOPED_TRACE(side->name);
    std::lock_guard guard(received->lock);
    // The wait accepts more than 101 frames; this exact check catches a duplicate.
    ASSERT_EQ(received->frames.size(), size_t{1 + kBurst});
    // The flag is inverted because a side receives what the other one sent: the offerer's frames
    // carry the answerer's 0xa0 fill.
    for (int i = 0; i < kBurst; ++i) EXPECT_EQ(received->frames[1 + i], burst_frame(side != &offerer, i)) << i;
  }

  // Reached only if no fatal assertion failed, so such a run leaves no files behind.
  if (!out) return;
  const std::string dir(out);
  std::ofstream(dir + "/offer.sdp") << offer;
  std::ofstream(dir + "/answer.sdp") << answer;
  std::ofstream state_file(dir + "/states");
  for (const std::string& line : states) state_file << line << "\n";
  // Inbound packets by their source: the offerer's source arrives at the answerer.
  std::ofstream offerer_dump(dir + "/offerer.dump"), answerer_dump(dir + "/answerer.dump");
  for (const std::string& line : dumps.lines()) {
    const size_t start = line.find_first_not_of('\n');
    // Keeps the inbound lines. The npos test must come first, as a line of newlines alone has no
    // character to index.
    if (start == std::string::npos || line[start] != 'I') continue;
    std::optional<uint32_t> ssrc = SsrcOfDump(line.substr(start));
    // One log holds the packets of both sides, so the source decides the file. An empty optional
    // equals no number, so a line too short for an SSRC goes to neither.
    if (ssrc == sent_from[0]) answerer_dump << line.substr(start) << "\n";
    if (ssrc == sent_from[1]) offerer_dump << line.substr(start) << "\n";
  }
}

}  // namespace
}  // namespace rtc
