// ICE between two transports of ours on 127.0.0.1: checks, nomination, role conflicts, refused
// credentials and lost consent; the RFC 8839 credential rules and the STUN fingerprint.
#include "rtc/transport/ice_transport.h"

#include <memory>
#include <string>
#include <vector>

#include "base/environment.h"
#include "fuzz/corpus_files.h"
#include "gtest/gtest.h"
#include "rtc/tests/srtp_test_support.h"
#include "rtc/transport/network_bytes.h"
#include "rtc/transport/stun_message.h"

namespace rtc {
namespace {

// The two sides have different passwords, so a check keyed with the wrong side's one cannot pass.
// The connection test also searches the log for both.
const IceCredentials kLeft{"left", "left-password-0123456789"};
const IceCredentials kRight{"rght", "right+password/987654321"};

// Two ICE transports that know each other's credentials and host candidate.
struct IcePair {
  std::unique_ptr<IceTransport> left, right;
  // The packet callbacks write here through the pair's address, so the pair must not move while
  // open. Members are destroyed in reverse order, these vectors before the transports, which is
  // why the tests call Close() first.
  std::vector<std::vector<uint8_t>> at_left, at_right;

  // Runs on the network thread. It returns void because the ASSERT macros need that. The last
  // argument replaces only what the left side believes about the right one, which itself keeps
  // kRight.
  void Open(RtcTaskQueue* queue, IceRole left_role, IceRole right_role, IceTransport::Timing timing = {},
            IceCredentials right_as_left_knows = kRight) {
    // Port 0 lets the system pick a free port, so the real address is known only from
    // host_candidate() after creation.
    left = IceTransport::Create("0", 1, *SocketAddress::Parse("127.0.0.1:0"), queue, timing);
    right = IceTransport::Create("0", 1, *SocketAddress::Parse("127.0.0.1:0"), queue, timing);
    ASSERT_TRUE(left && right);
    left->SetIceRole(left_role);
    right->SetIceRole(right_role);
    // The values must differ for a role conflict to have a winner; here the right side, with 2000,
    // wins.
    left->SetIceTiebreaker(1000);
    right->SetIceTiebreaker(2000);
    left->SetIceParameters(kLeft);
    right->SetIceParameters(kRight);
    left->SetRemoteIceParameters(right_as_left_knows);
    right->SetRemoteIceParameters(kLeft);
    // The span does not own its bytes, so the packet is copied to be compared later.
    left->SetPacketCallback([this](std::span<const uint8_t> b, int64_t) { at_left.emplace_back(b.begin(), b.end()); });
    right->SetPacketCallback([this](std::span<const uint8_t> b, int64_t) { at_right.emplace_back(b.begin(), b.end()); });
    // Only the left side is told of the other's candidate: the right one learns it as peer-reflexive.
    left->AddRemoteCandidate(right->host_candidate());
  }
  bool Connected() const { return left->writable() && right->writable(); }
  // Called within network.Run, so that the transports are destroyed on the thread they work on.
  void Close() {
    left.reset();
    right.reset();
  }
};

TEST(IceTransportTest, ConnectsAndCarriesPacketsBothWays) {
  NetworkThread network;
  LogCapture log;
  IcePair pair;
  std::vector<IceTransportState> left_states;
  network.Run([&] {
    pair.Open(network.thread(), IceRole::kControlling, IceRole::kControlled);
    // Set in the same network task as Open(), before the queue can run another one, so that the
    // list below can start with kChecking.
    pair.left->SetStateCallback([&](IceTransportState state) { left_states.push_back(state); });
    EXPECT_FALSE(pair.left->writable());
    // Refused, not queued: this packet differs from the one sent later, and at_right[0] must be
    // that later one.
    EXPECT_EQ(pair.left->SendPacket(MakeRtpPacket(111, 1, 1, 10)), -1);
  });
  ASSERT_TRUE(network.WaitFor([&] { return pair.Connected(); }));
  const std::vector<uint8_t> up = MakeRtpPacket(111, 1, 7, 20), down = MakeRtpPacket(111, 2, 9, 30);
  network.Run([&] {
    EXPECT_EQ(pair.left->state(), IceTransportState::kConnected);
    ASSERT_TRUE(pair.left->selected_remote());
    EXPECT_EQ(pair.left->selected_remote()->port(), pair.right->host_candidate().address.port);
    // The right side learnt the left one from its checks.
    ASSERT_EQ(pair.right->remote_candidates().size(), 1u);
    EXPECT_EQ(pair.right->remote_candidates()[0].type, "prflx");
    EXPECT_EQ(pair.right->remote_candidates()[0].username, kLeft.ufrag);
    // The roles were opposite from the start, so neither side should have met a conflict.
    EXPECT_EQ(pair.left->role_conflicts() + pair.right->role_conflicts(), 0u);
    EXPECT_GT(pair.left->SendPacket(up), 0);
    EXPECT_GT(pair.right->SendPacket(down), 0);
  });
  ASSERT_TRUE(network.WaitFor([&] { return !pair.at_left.empty() && !pair.at_right.empty(); }));
  network.Run([&] {
    EXPECT_EQ(pair.at_right[0], up);
    EXPECT_EQ(pair.at_left[0], down);
    EXPECT_EQ(left_states, (std::vector<IceTransportState>{IceTransportState::kChecking, IceTransportState::kConnected}));
    pair.Close();
  });
  for (const IceCredentials& credentials : {kLeft, kRight}) {
    EXPECT_FALSE(log.Holds(credentials.pwd)) << "a password was logged";
  }
  // Proves that the capture saw the transport's own lines; with an empty log the password checks
  // above would pass without testing anything.
  EXPECT_TRUE(log.Holds("selects")) << log.Text();
}

// Both sides claiming one role: the tie-breakers settle it (the larger one controls) through 487
// answers or a switch on the spot, and the pair still connects.
TEST(IceTransportTest, RoleConflictsResolveByTiebreaker) {
  for (IceRole both : {IceRole::kControlling, IceRole::kControlled}) {
    SCOPED_TRACE(both == IceRole::kControlling ? "both controlling" : "both controlled");
    NetworkThread network;
    IcePair pair;
    network.Run([&] {
      pair.Open(network.thread(), both, both);
      // Both check, so that each side meets the other's claim.
      pair.right->AddRemoteCandidate(pair.left->host_candidate());
    });
    ASSERT_TRUE(network.WaitFor([&] { return pair.Connected(); }));
    network.Run([&] {
      // Which side notices the conflict first depends on timing, so only the sum is checked. The
      // final roles do not depend on it: with both controlling the left side gives way, with both
      // controlled the right one takes over.
      EXPECT_GT(pair.left->role_conflicts() + pair.right->role_conflicts(), 0u);
      EXPECT_EQ(pair.right->role(), IceRole::kControlling);  // tie-breaker 2000 against 1000
      EXPECT_EQ(pair.left->role(), IceRole::kControlled);
      pair.Close();
    });
  }
}

TEST(IceTransportTest, WrongPasswordNeverConnects) {
  NetworkThread network;
  LogCapture log;
  IcePair pair;
  IceTransport::Timing fast;
  // Short intervals and a low attempt limit make the left side run out of checks soon, so that
  // kFailed arrives while the test waits.
  fast.check_interval_ms = 10;
  fast.max_check_attempts = 15;
  // The ufrag is the right one, so the check names the expected user and fails on its password
  // alone.
  const IceCredentials wrong{kRight.ufrag, "not-the-right-password1"};
  network.Run([&] { pair.Open(network.thread(), IceRole::kControlling, IceRole::kControlled, fast, wrong); });
  ASSERT_TRUE(network.WaitFor([&] { return pair.left->state() == IceTransportState::kFailed; }));
  network.Run([&] {
    EXPECT_FALSE(pair.left->writable());
    EXPECT_FALSE(pair.right->writable());
    // An unauthenticated check teaches nothing: no peer-reflexive candidate.
    EXPECT_TRUE(pair.right->remote_candidates().empty());
    pair.Close();
  });
  EXPECT_FALSE(log.Holds(wrong.pwd));
}

TEST(IceTransportTest, ConsentLostWhenThePeerGoes) {
  NetworkThread network;
  IcePair pair;
  IceTransport::Timing timing;
  // Consent is asked for every 50 ms and lost after 300 ms without an answer, so about six
  // requests go unanswered before the transport fails.
  timing.consent_interval_ms = 50;
  timing.consent_timeout_ms = 300;
  bool unwritable = false;
  network.Run([&] { pair.Open(network.thread(), IceRole::kControlling, IceRole::kControlled, timing); });
  ASSERT_TRUE(network.WaitFor([&] { return pair.Connected(); }));
  network.Run([&] {
    // Installed only once the pair is connected, so the change it is there to record is the loss
    // of consent.
    pair.left->SetWritableCallback([&](bool writable) { unwritable = !writable; });
    // Nobody is left to answer the consent checks. From here on Connected() must not be called,
    // because it reads the right side.
    pair.right.reset();
  });
  ASSERT_TRUE(network.WaitFor([&] { return pair.left->state() == IceTransportState::kFailed; }, 5));
  network.Run([&] {
    EXPECT_TRUE(unwritable);
    EXPECT_FALSE(pair.left->writable());
    pair.Close();
  });
}

TEST(IceTransportTest, RemoteCandidatesOfOtherComponentsOrProtocolsAreIgnored) {
  NetworkThread network;
  network.Run([&] {
    auto ice = IceTransport::Create("0", 1, *SocketAddress::Parse("127.0.0.1:0"), network.thread());
    ASSERT_TRUE(ice);
    IceCandidateRecord candidate;
    candidate.component = 2;
    candidate.protocol = "udp";
    candidate.address.ip = *net::IPAddress::FromLiteral("127.0.0.1");
    candidate.address.port = 9;
    ice->AddRemoteCandidate(candidate);
    // One field is put right at a time, so each refusal has a single cause: component 2 with udp,
    // then component 1 with tcp. The transport was created for component 1.
    candidate.component = 1;
    candidate.protocol = "tcp";
    ice->AddRemoteCandidate(candidate);
    EXPECT_TRUE(ice->remote_candidates().empty());
    // The protocol name is matched without regard to letter case, so this candidate is taken.
    candidate.protocol = "UDP";
    ice->AddRemoteCandidate(candidate);
    ASSERT_EQ(ice->remote_candidates().size(), 1u);
    EXPECT_TRUE(ice->RemoveRemoteCandidate(candidate));
    // The result tells whether a candidate was removed, so repeating the call gives false.
    EXPECT_FALSE(ice->RemoveRemoteCandidate(candidate));
  });
}

// Datagrams from one source, as the ICE packet fuzzer feeds them: whatever they hold, the
// transport learns at most that source and selects nothing it did not check itself.
TEST(IceTransportCorpusTest, DatagramsFromOneSource) {
  std::optional<std::string> dir = base::GetEnv("BRONTILE_ICE_PACKET_CORPUS");
  // The corpus is optional: with the variable unset or empty the test is skipped, not failed.
  if (!dir || dir->empty()) GTEST_SKIP() << "BRONTILE_ICE_PACKET_CORPUS is not set";
  NetworkThread network;
  network.Run([&] {
    auto ice = IceTransport::Create("0", 1, *SocketAddress::Parse("127.0.0.1:0"), network.thread());
    ASSERT_TRUE(ice);
    ice->SetIceRole(IceRole::kControlled);
    ice->SetIceTiebreaker(5);
    ice->SetIceParameters({"fuzz", "fuzz+password+0123456789"});
    ice->SetRemoteIceParameters({"peer", "peer+password+0123456789"});
    const SocketAddress peer = *SocketAddress::Parse("127.0.0.1:9");
    const size_t files = fuzz::ForEachCorpusFile(*dir, [&](const uint8_t* data, size_t size) {
      // One transport takes all files in turn and keeps its state between them, so the limit of
      // one learned candidate holds for the whole corpus, not per file.
      ice->HandlePacket(std::span<const uint8_t>(data, size), peer, 0);
      EXPECT_LE(ice->remote_candidates().size(), 1u);
      EXPECT_FALSE(ice->writable());
    });
    // A directory without files must fail here, since the checks above would then never have run.
    EXPECT_GT(files, 0u);
  });
}

TEST(IceCredentialsTest, Rfc8839Rules) {
  // Exactly the shortest password allowed, so the ufrag cases cannot fail because of it.
  const std::string pwd22(22, 'p');
  struct Case {
    IceCredentials credentials;
    // The cases sit on both sides of each limit: 4 and 256 pass for the ufrag where 3 and 257
    // fail, and 22 and 256 pass for the password where 21 and 257 fail. The password with spaces
    // is 23 long, so only its characters are wrong. With both fields empty the ufrag error is the
    // one reported.
    const char* error;  // empty: accepted
  } cases[] = {
      {{"abcd", pwd22}, ""},
      {{"ab+/", pwd22 + "+/"}, ""},
      {{std::string(256, 'u'), std::string(256, 'p')}, ""},
      {{"abc", pwd22}, "ICE ufrag length 3 is outside 4 to 256"},
      {{std::string(257, 'u'), pwd22}, "ICE ufrag length 257 is outside 4 to 256"},
      {{"ab-d", pwd22}, "ICE ufrag has a character outside the ice-char set"},
      {{"abcd", std::string(21, 'p')}, "ICE pwd length 21 is outside 22 to 256"},
      {{"abcd", std::string(257, 'p')}, "ICE pwd length 257 is outside 22 to 256"},
      {{"abcd", "secret secret secret 22"}, "ICE pwd has a character outside the ice-char set"},
      {{"", ""}, "ICE ufrag length 0 is outside 4 to 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.credentials.ufrag.substr(0, 8) + " / " + c.credentials.pwd.substr(0, 8));
    RtcErrorRecord result = CheckIceCredentials(c.credentials);
    EXPECT_EQ(result.message(), c.error);
    EXPECT_EQ(result.ok(), std::string(c.error).empty());
    // An error message must not repeat the password. Empty ones are left out because find() with
    // an empty string returns 0, which would look like a leak.
    if (!c.credentials.pwd.empty()) {
      EXPECT_EQ(result.message().find(c.credentials.pwd), std::string::npos);
    }
  }
  const IceCredentials fresh = GenerateIceCredentials();
  EXPECT_TRUE(CheckIceCredentials(fresh).ok());
  // A new password under the same ufrag already counts as a change.
  EXPECT_TRUE(IceCredentialsChanged(fresh, {fresh.ufrag, "x" + fresh.pwd}));
  EXPECT_FALSE(IceCredentialsChanged(fresh, fresh));
}

TEST(StunFingerprintTest, CrcAndCheck) {
  const std::string check = "123456789";
  // The expected number is the well-known CRC-32 check value for these nine digits, so this
  // function gives the plain CRC, without the XOR that STUN applies for its fingerprint.
  EXPECT_EQ(StunCrc32(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(check.data()), check.size())),
            0xCBF43926u);
  StunMessage message(kStunBindingRequest, "0123456789ab");
  message.AddAttribute(std::make_unique<RawBytesAttribute>(kStunAttrUsername, std::string_view("a:b")));
  std::vector<uint8_t> bytes = SerializeWithFingerprint(message);
  // The header takes 20 bytes. The username takes 4 for its attribute header and 3 for "a:b",
  // padded to 4, and the fingerprint takes 4 + 4, which makes 36.
  ASSERT_EQ(bytes.size(), 20u + 8u + 8u);
  EXPECT_TRUE(HasValidStunFingerprint(bytes));
  // Read back by the parser, with the length covering the fingerprint.
  StunMessage parsed;
  NetworkByteReader reader(bytes);
  ASSERT_TRUE(parsed.ParseStunMessage(reader));
  EXPECT_NE(parsed.GetRawBytes(kStunAttrFingerprint), nullptr);
  // One bit is flipped in the message type, in the username value (bytes 24 to 26) and in the last
  // byte of the fingerprint itself; each must be noticed.
  for (size_t at : {size_t{0}, size_t{25}, bytes.size() - 1}) {
    std::vector<uint8_t> damaged = bytes;
    damaged[at] ^= 0x01;
    EXPECT_FALSE(HasValidStunFingerprint(damaged)) << at;
  }
  // Without the last 8 bytes the fingerprint attribute is gone, and a missing one counts as
  // invalid.
  EXPECT_FALSE(HasValidStunFingerprint(std::vector<uint8_t>(bytes.begin(), bytes.end() - 8)));
}

}  // namespace
}  // namespace rtc
