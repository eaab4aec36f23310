// SDES key negotiation and the SDES SRTP transport: the offer/answer states, what the key
// parameters may be, the keys each direction ends with, and packets protected by one transport
// and unprotected by another over UDP for each suite.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/strings/base64.h"
#include "fuzz/corpus_files.h"
#include "gtest/gtest.h"
#include "rtc/base/rtc_thread.h"
#include "rtc/tests/srtp_test_support.h"
#include "rtc/transport/sdes_negotiator.h"
#include "rtc/transport/srtp_suites.h"
#include "rtc/transport/srtp_transport.h"
#include "rtc/transport/udp_packet_transport.h"

namespace rtc {
namespace {

// Suite names as they stand in a crypto record, where `SrtpSuiteFromName` turns them into ids. The
// key lengths used below follow from them: key and salt together take 30 bytes for the two
// HMAC-SHA1 suites, 28 for AES-128-GCM and 44 for AES-256-GCM.
constexpr const char* kSha80 = "AES_CM_128_HMAC_SHA1_80";
constexpr const char* kSha32 = "AES_CM_128_HMAC_SHA1_32";
constexpr const char* kGcm128 = "AEAD_AES_128_GCM";
constexpr const char* kGcm256 = "AEAD_AES_256_GCM";

// Builds a record whose raw key a test can get again by calling `KeyBytes` with the same fill and
// length, which is how installed keys are compared with expected ones. An explicit `length` makes
// a key that does not suit the suite, as with 29 bytes for `kSha80`.
SdesCryptoRecord Record(uint32_t tag, const char* suite, uint8_t fill, size_t length = 0) {
  SdesCryptoRecord record;
  record.tag = tag;
  record.crypto_suite = suite;
  const int32_t id = SrtpSuiteFromName(suite);
  // Zero stands for the suite's own length, such as 44 for `kGcm256`. A suite without known
  // lengths gets 30 bytes, so a record can still be built for a name the code under test must
  // refuse.
  if (!length) length = SrtpSuiteKeyLengths(id) ? SrtpSuiteKeyLengths(id)->total() : 30;
  record.key_params = EncodeInlineKey(KeyBytes(fill, length));
  return record;
}

// Takes the record by value, so the caller's copy stays intact. Tag and suite are kept, which
// leaves the key parameters as the one possible cause when an otherwise matching answer is
// refused.
SdesCryptoRecord WithKeyParams(SdesCryptoRecord record, std::string key_params) {
  record.key_params = std::move(key_params);
  return record;
}

// One step of a negotiation: an offer, a provisional answer or an answer from one side.
struct Step {
  // The type and the source together choose the transition: the same answer is accepted after a
  // local offer if it is remote, and refused after a remote offer.
  SdpType type;
  ContentSource source;
  // Empty means a description without crypto, which is a valid input with transitions of its own.
  std::vector<SdesCryptoRecord> records;
};

struct NegotiationCase {
  const char* name;
  std::vector<Step> steps;
  // The result of the last step alone. Results of earlier steps are overwritten, so a wrong early
  // step shows itself through the final result or state.
  bool last_result;
  SdesState state;
  const char* logged;  // a text the log holds, or null
};

// Both offers carry the same two records, so one answer record can serve either direction. An
// answer has to match tag and suite together: tag 1 with `kSha80` or tag 2 with `kGcm128`.
const Step LocalOffer{SdpType::kOffer, ContentSource::kLocal, {Record(1, kSha80, 0x11), Record(2, kGcm128, 0x22)}};
const Step RemoteOffer{SdpType::kOffer, ContentSource::kRemote, {Record(1, kSha80, 0x11), Record(2, kGcm128, 0x22)}};

TEST(SdesNegotiatorTest, OfferAnswerStates) {
  // Matches tag 1 of both offers but has a fill of its own, so the answerer's key differs from the
  // offered one.
  const SdesCryptoRecord answer80 = Record(1, kSha80, 0x33);
  // A refused step leaves the state where it was, so the rejected answers to a local offer end in
  // `kSentOffer`. For the accepted chain "then the final answer", the offer gives `kSentOffer`,
  // the provisional answer gives `kReceivedProvisional` and installs the keys, and the final
  // answer with the same record gives `kActive` and logs "unchanged", because there is no new key
  // to install.
  const NegotiationCase cases[] = {
      {"remote answer while a remote offer is pending",
       {RemoteOffer, {SdpType::kAnswer, ContentSource::kRemote, {answer80}}}, false, SdesState::kReceivedOffer,
       "Invalid state for an SRTP answer"},
      {"local provisional answer without crypto",
       {RemoteOffer, {SdpType::kProvisionalAnswer, ContentSource::kLocal, {}}}, true,
       SdesState::kSentProvisionalNoCrypto, nullptr},
      {"then a local answer without crypto resets",
       {RemoteOffer, {SdpType::kProvisionalAnswer, ContentSource::kLocal, {}},
        {SdpType::kAnswer, ContentSource::kLocal, {}}},
       true, SdesState::kIdle, nullptr},
      {"an answer with two records", {LocalOffer, {SdpType::kAnswer, ContentSource::kRemote, {answer80, answer80}}},
       false, SdesState::kSentOffer, "No offered SRTP crypto matches"},
      {"the offered tag with another suite",
       {LocalOffer, {SdpType::kAnswer, ContentSource::kRemote, {Record(1, kSha32, 0x33)}}}, false,
       SdesState::kSentOffer, "No offered SRTP crypto matches"},
      {"an answer tag that was not offered",
       {LocalOffer, {SdpType::kAnswer, ContentSource::kRemote, {Record(3, kSha80, 0x33)}}}, false,
       SdesState::kSentOffer, "No offered SRTP crypto matches"},
      {"key parameters of the prefix alone",
       {LocalOffer, {SdpType::kAnswer, ContentSource::kRemote, {WithKeyParams(answer80, "inline:")}}}, false,
       SdesState::kSentOffer, "Failed to read the SRTP receive key parameters"},
      {"key parameters with a lifetime",
       {LocalOffer, {SdpType::kAnswer, ContentSource::kRemote, {WithKeyParams(answer80, answer80.key_params + "|2^31")}}},
       false, SdesState::kSentOffer, "Failed to read the SRTP receive key parameters"},
      {"local offer, remote answer", {LocalOffer, {SdpType::kAnswer, ContentSource::kRemote, {answer80}}}, true,
       SdesState::kActive, nullptr},
      {"remote provisional answer with crypto", {LocalOffer, {SdpType::kProvisionalAnswer, ContentSource::kRemote, {answer80}}},
       true, SdesState::kReceivedProvisional, nullptr},
      {"then the final answer",
       {LocalOffer, {SdpType::kProvisionalAnswer, ContentSource::kRemote, {answer80}},
        {SdpType::kAnswer, ContentSource::kRemote, {answer80}}},
       true, SdesState::kActive, "unchanged"},
      {"remote provisional answer without crypto, then a final one with",
       {LocalOffer, {SdpType::kProvisionalAnswer, ContentSource::kRemote, {}},
        {SdpType::kAnswer, ContentSource::kRemote, {answer80}}},
       true, SdesState::kActive, nullptr},
      {"an updated local offer once active",
       {LocalOffer, {SdpType::kAnswer, ContentSource::kRemote, {answer80}}, LocalOffer}, true,
       SdesState::kSentUpdatedOffer, nullptr},
      {"an updated remote offer and its local answer",
       {LocalOffer, {SdpType::kAnswer, ContentSource::kRemote, {answer80}}, RemoteOffer,
        {SdpType::kAnswer, ContentSource::kLocal, {Record(2, kGcm128, 0x44)}}},
       true, SdesState::kActive, nullptr},
      {"a remote offer while a local one is pending", {LocalOffer, RemoteOffer}, false, SdesState::kSentOffer,
       "Invalid state for an SRTP offer"},
      {"an answer with nothing offered", {{SdpType::kAnswer, ContentSource::kRemote, {answer80}}}, false,
       SdesState::kIdle, "Invalid state for an SRTP answer"},
  };
  for (const NegotiationCase& test : cases) {
    SCOPED_TRACE(test.name);
    // A new negotiator for each case, since a state left from the case before would change which
    // steps are valid.
    SdesNegotiator sdes;
    LogCapture log;
    bool result = false;
    for (const Step& step : test.steps) result = sdes.ProcessSdesDescription(step.type, step.records, step.source);
    EXPECT_EQ(result, test.last_result);
    EXPECT_EQ(sdes.state(), test.state);
    if (test.logged) {
      EXPECT_TRUE(log.Holds(test.logged)) << log.Text();
    }
    // Key parameters never reach the log.
    for (const Step& step : test.steps) {
      for (const SdesCryptoRecord& record : step.records) {
        // Seven is the length of "inline:". The case with the prefix alone has nothing secret
        // after it to look for, so it is left out; for the others the search is for the base64
        // text without the prefix, which catches a key logged on its own too.
        if (record.key_params.size() > 7) {
          EXPECT_FALSE(log.Holds(record.key_params.substr(7))) << log.Text();
        }
      }
    }
  }
}

TEST(SdesNegotiatorTest, KeysOfEachDirection) {
  // Local offer, remote answer: the offered record sends, the answer's receives; the other way
  // round for a remote offer.
  for (ContentSource offerer : {ContentSource::kLocal, ContentSource::kRemote}) {
    SCOPED_TRACE(offerer == ContentSource::kLocal ? "local offer" : "remote offer");
    const ContentSource answerer = offerer == ContentSource::kLocal ? ContentSource::kRemote : ContentSource::kLocal;
    SdesNegotiator sdes;
    // Two records with different suites are offered and the answer takes the second. Code that
    // simply used the first offered record would end with a 30-byte key and the wrong suite id.
    ASSERT_TRUE(sdes.ProcessSdesOffer({Record(1, kSha80, 0x11), Record(2, kGcm256, 0x22)}, offerer));
    ASSERT_TRUE(sdes.AcceptSdesAnswer({Record(2, kGcm256, 0x55)}, answerer, true));
    // 44 bytes are the 32-byte key and 12-byte salt of AES-256-GCM.
    const std::vector<uint8_t> offered = KeyBytes(0x22, 44), answered = KeyBytes(0x55, 44);
    // With a local offer the send key is the 0x22 fill and the receive key the 0x55 fill; with a
    // remote offer they change places.
    const std::vector<uint8_t>& send = offerer == ContentSource::kLocal ? offered : answered;
    const std::vector<uint8_t>& receive = offerer == ContentSource::kLocal ? answered : offered;
    EXPECT_EQ(std::vector<uint8_t>(sdes.send_key().bytes().begin(), sdes.send_key().bytes().end()), send);
    EXPECT_EQ(std::vector<uint8_t>(sdes.receive_key().bytes().begin(), sdes.receive_key().bytes().end()), receive);
    EXPECT_EQ(sdes.send_suite_id(), kSrtpAeadAes256Gcm);
    EXPECT_EQ(sdes.receive_suite_id(), kSrtpAeadAes256Gcm);
    // A final answer uses up the offer, so a later answer has to be matched against a new one.
    EXPECT_TRUE(sdes.offered_records().empty());
    EXPECT_EQ(sdes.applied_send_record().tag, 2u);

    // An answer without crypto to the next offer ends SDES: everything is cleared.
    ASSERT_TRUE(sdes.ProcessSdesOffer({Record(1, kSha80, 0x11)}, offerer));
    ASSERT_TRUE(sdes.AcceptSdesAnswer({}, answerer, true));
    EXPECT_EQ(sdes.state(), SdesState::kIdle);
    EXPECT_FALSE(sdes.send_suite_id());
    EXPECT_EQ(sdes.send_key().size(), 0u);
    EXPECT_EQ(sdes.applied_receive_record(), SdesCryptoRecord());
  }
}

TEST(SdesNegotiatorTest, SameParametersAgainLeaveTheKeyAlone) {
  SdesNegotiator sdes;
  const SdesCryptoRecord record = Record(1, kSha80, 0x11);
  ASSERT_TRUE(sdes.ProcessSdesOffer({record}, ContentSource::kLocal));
  ASSERT_TRUE(sdes.AcceptSdesAnswer({Record(1, kSha80, 0x33)}, ContentSource::kRemote, true));
  // The address is kept because equal bytes alone would not show whether the key had been written
  // again into a new buffer.
  const uint8_t* storage = sdes.send_key().data();
  // Created after the negotiation, so that the text looked for below comes from the repeated call.
  LogCapture log;
  EXPECT_TRUE(sdes.ApplySendCrypto(record));
  EXPECT_EQ(sdes.send_key().data(), storage);
  EXPECT_EQ(std::vector<uint8_t>(sdes.send_key().bytes().begin(), sdes.send_key().bytes().end()), KeyBytes(0x11, 30));
  EXPECT_TRUE(log.Holds("unchanged")) << log.Text();
}

TEST(SdesNegotiatorTest, UnknownSuiteLeavesItsIdAsZero) {
  SdesNegotiator sdes;
  // The length is given because `Record` would fall back to 30 for a name without known lengths.
  // 46 bytes suit a 32-byte key with a 14-byte salt, so it is the suite name that has to cause the
  // refusal.
  EXPECT_FALSE(sdes.ApplyReceiveCrypto(Record(1, "AES_CM_256_HMAC_SHA1_80", 0x11, 46)));
  EXPECT_EQ(sdes.receive_suite_id(), 0);
  EXPECT_EQ(sdes.receive_key().size(), 0u);
}

// An answer whose receive key is bad installs nothing: the send key it carried would otherwise
// replace the old one while records and state still describe the old negotiation.
TEST(SdesNegotiatorTest, BadReceiveKeyLeavesTheSessionAsItWas) {
  SdesNegotiator sdes;
  ASSERT_TRUE(sdes.ProcessSdesOffer({Record(1, kSha80, 0x11)}, ContentSource::kLocal));
  ASSERT_TRUE(sdes.AcceptSdesAnswer({Record(1, kSha80, 0x33)}, ContentSource::kRemote, true));
  // These four are copies, so they keep the old values whatever the negotiator does to its own
  // members afterwards.
  const SdesCryptoRecord send_before = sdes.applied_send_record();
  const SdesCryptoRecord receive_before = sdes.applied_receive_record();
  const std::vector<uint8_t> send_key(sdes.send_key().bytes().begin(), sdes.send_key().bytes().end());
  const std::vector<uint8_t> receive_key(sdes.receive_key().bytes().begin(), sdes.receive_key().bytes().end());

  // A re-offer with a new key, answered with a key of the wrong length.
  ASSERT_TRUE(sdes.ProcessSdesOffer({Record(1, kSha80, 0x77)}, ContentSource::kLocal));
  // The suite needs 30 bytes and the answer brings 29. The offered send key with fill 0x77 is
  // good, so this fails on the receive side alone, and both keys must be checked before either is
  // installed.
  EXPECT_FALSE(sdes.AcceptSdesAnswer({Record(1, kSha80, 0x44, 29)}, ContentSource::kRemote, true));
  // The state still waits for an answer and the offered record is still held. Both are needed for
  // the retry at the end of the test, which could not be matched otherwise.
  EXPECT_EQ(sdes.state(), SdesState::kSentUpdatedOffer);
  EXPECT_EQ(sdes.applied_send_record(), send_before);
  EXPECT_EQ(sdes.applied_receive_record(), receive_before);
  EXPECT_EQ(std::vector<uint8_t>(sdes.send_key().bytes().begin(), sdes.send_key().bytes().end()), send_key);
  EXPECT_EQ(std::vector<uint8_t>(sdes.receive_key().bytes().begin(), sdes.receive_key().bytes().end()), receive_key);
  EXPECT_EQ(sdes.send_suite_id(), kSrtpAes128CmSha1_80);
  EXPECT_EQ(sdes.offered_records().size(), 1u);
  // The same answer with a good key then goes through.
  EXPECT_TRUE(sdes.AcceptSdesAnswer({Record(1, kSha80, 0x44)}, ContentSource::kRemote, true));
  // The send key changes from fill 0x11 to 0x77 here, once both directions of the new negotiation
  // are good.
  EXPECT_EQ(std::vector<uint8_t>(sdes.send_key().bytes().begin(), sdes.send_key().bytes().end()), KeyBytes(0x77, 30));
}

TEST(DecodeInlineKeyTest, KeyParameterForms) {
  // 30 bytes are ten groups of three and encode to 40 characters without padding.
  const std::string key30 = base::Base64Encode(std::string(30, '\x5a'));
  struct Case {
    std::string text;
    // The exact number of bytes the text must decode to; one more or one less is a failure.
    size_t length;
    bool ok;
  };
  // The first entry is the plain good form, and most refused ones change one thing in it: a
  // lifetime or MKI after a bar, the case of the prefix, a space, or the expected length. The last
  // two entries cover padding: 28 bytes end in "==" and 44 bytes in "=", and both must be accepted
  // because the GCM suites have these lengths.
  const Case cases[] = {
      {"inline:" + key30, 30, true},
      {"inline:", 30, false},
      {"inline:", 0, true},
      {"inline", 0, false},
      {"inline:" + key30 + "|2^20", 30, false},
      {"inline:" + key30 + "|1:4", 30, false},
      {"INLINE:" + key30, 30, false},
      {"inline: " + key30, 30, false},
      {"inline:" + key30, 29, false},
      {"inline:" + key30, 31, false},
      {"inline:" + key30.substr(0, 39), 30, false},            // not a whole base64 text
      {"inline:" + key30.substr(0, 38) + "a=", 28, false},      // padding bits that are not zero
      {"inline:" + base::Base64Encode(std::string(28, '\x01')), 28, true},
      {"inline:" + base::Base64Encode(std::string(44, '\x02')), 44, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text + " / " + std::to_string(test.length));
    // One byte longer than the decoder is told. The last byte is a guard that shows a write past
    // the end, and it gives the zero-length case a real pointer to pass.
    std::vector<uint8_t> destination(test.length + 1, 0xee);
    EXPECT_EQ(DecodeInlineKey(test.text, destination.data(), test.length), test.ok);
    if (!test.ok) {
      // The whole buffer is compared, so the decoder may not write part of a key and then report
      // failure. A caller can rely on its old bytes still being there.
      EXPECT_EQ(destination, std::vector<uint8_t>(test.length + 1, 0xee)) << "touched on failure";
    }
    EXPECT_EQ(destination.back(), 0xee);
  }
}

// Lines "SUITE KEY-PARAMS": each decodes to its suite's length and encodes back to the same text,
// or fails.
TEST(DecodeInlineKeyTest, Corpus) {
  const char* dir = std::getenv("BRONTILE_SDES_KEY_CORPUS");
  // An empty value counts as not set, so the test is skipped instead of reading from an empty
  // path.
  if (!dir || !*dir) GTEST_SKIP() << "BRONTILE_SDES_KEY_CORPUS is not set";
  size_t decoded = 0, lines = 0;
  const size_t files = fuzz::ForEachCorpusFile(dir, [&](const uint8_t* data, size_t size) {
    // The bytes are copied with their size, so a file needs no terminating zero and may hold zero
    // bytes.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string line;
    while (std::getline(in, line)) {
      ++lines;
      const size_t space = line.find(' ');
      // Lines without a space, with an unknown suite or with parameters that do not decode are
      // passed over: for arbitrary input a refusal is a valid outcome.
      if (space == std::string::npos) continue;
      const std::optional<SrtpKeyLengths> lengths = SrtpSuiteKeyLengths(SrtpSuiteFromName(line.substr(0, space)));
      if (!lengths) continue;
      // Everything after the first space, further spaces included, goes to the decoder unchanged.
      const std::string params = line.substr(space + 1);
      std::vector<uint8_t> key(lengths->total());
      if (!DecodeInlineKey(params, key.data(), key.size())) continue;
      ++decoded;
      // Encoding back to the same text means that one key has one accepted spelling. A decoder
      // that ignored nonzero padding bits or stray characters would accept a text that comes back
      // different.
      EXPECT_EQ(EncodeInlineKey(key), params) << line;
    }
  });
  EXPECT_GT(files, 0u);
  EXPECT_GT(lines, 0u);
  EXPECT_GT(decoded + lines, 0u);
}

TEST(SdesSrtpTransportTest, KeyRules) {
  {
    SCOPED_TRACE("receive keys of another suite than the send keys");
    SdesSrtpTransport transport("audio");
    ASSERT_TRUE(transport.SetSdesSendKeys(Record(1, kSha80, 0x11)).ok());
    LogCapture log;
    // The send keys have fixed the suite, so a receive record with another one is refused as an
    // unsupported operation rather than a bad argument. The checks after it make sure that the
    // send side is untouched and that nothing was stored for the receive side.
    const RtcErrorRecord error = transport.SetSdesReceiveKeys(Record(1, kGcm128, 0x22));
    EXPECT_EQ(error.type(), RtcErrorType::kOperationNotSupported);
    EXPECT_TRUE(log.Holds("UNSUPPORTED_OPERATION")) << log.Text();
    EXPECT_EQ(transport.send_record(), Record(1, kSha80, 0x11));
    EXPECT_EQ(transport.send_suite_id(), kSrtpAes128CmSha1_80);
    EXPECT_FALSE(transport.receive_record());
    EXPECT_FALSE(transport.receive_suite_id());
    EXPECT_FALSE(transport.IsSrtpActive());
  }
  {
    SCOPED_TRACE("send keys twice");
    SdesSrtpTransport transport;
    ASSERT_TRUE(transport.SetSdesSendKeys(Record(1, kSha80, 0x11)).ok());
    // Same suite and another key, so the refusal comes from the repetition and not from a suite
    // mismatch. The first record stays in force.
    EXPECT_EQ(transport.SetSdesSendKeys(Record(1, kSha80, 0x12)).type(), RtcErrorType::kOperationNotSupported);
    EXPECT_EQ(transport.send_record(), Record(1, kSha80, 0x11));
  }
  {
    SCOPED_TRACE("an unknown suite");
    SdesSrtpTransport transport;
    LogCapture log;
    const RtcErrorRecord error = transport.SetSdesSendKeys(Record(1, "F8_128_HMAC_SHA1_80", 0x11, 30));
    EXPECT_EQ(error.type(), RtcErrorType::kBadArgument);
    EXPECT_TRUE(log.Text().empty()) << log.Text();
    // The failed call leaves the id at zero but stores no record, so the record is what tells
    // whether keys were set.
    EXPECT_EQ(transport.send_suite_id(), 0);
    EXPECT_FALSE(transport.send_record());
  }
  {
    SCOPED_TRACE("bad key parameters");
    SdesSrtpTransport transport;
    LogCapture log;
    // Forty 'A' characters are valid base64 for 30 zero bytes, the right length for this suite.
    // The lifetime after the bar is therefore the sole reason for the refusal.
    const SdesCryptoRecord bad = WithKeyParams(Record(1, kSha32, 0x11), "inline:" + std::string(40, 'A') + "|2^31");
    EXPECT_EQ(transport.SetSdesReceiveKeys(bad).type(), RtcErrorType::kBadArgument);
    EXPECT_FALSE(log.Holds(std::string(40, 'A'))) << log.Text();
    EXPECT_FALSE(transport.receive_record());
    // A good record may follow.
    EXPECT_TRUE(transport.SetSdesReceiveKeys(Record(1, kSha32, 0x11)).ok());
  }
}

// A receiver report of `ssrc` with no report blocks.
std::vector<uint8_t> MakeRtcpReceiverReport(uint32_t ssrc) {
  // 0x80 is RTP version 2 with a report count of zero, and 201 is the receiver report type. The
  // length field counts 32-bit words less one, so 8 bytes give 1.
  std::vector<uint8_t> packet = {0x80, 201, 0, 1, 0, 0, 0, 0};
  // Network byte order: the shifts are 24, 16, 8 and 0, so 0x1234 becomes 0, 0, 0x12, 0x34.
  for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return packet;
}

// The plain send path: RTP and RTCP on one multiplexed UDP socket, or RTCP on its own; readiness
// follows the sockets' writability.
TEST(RtpMediaTransportTest, SendPathOverUdp) {
  NetworkThread network;
  // Lives outside the lambdas because the objects are created in one `Run` and used in later ones,
  // while the callback and the sink registration refer to it in between.
  struct Ends {
    std::unique_ptr<UdpPacketTransport> rtp_a, rtcp_a, rtp_b, rtcp_b;
    std::unique_ptr<RtpMediaTransport> a, b;
    CollectingSink sink;
    std::vector<std::vector<uint8_t>> rtcp;
    // The media transports go first because they were given plain pointers to the sockets. It is
    // called inside `network.Run`, so everything is taken down on the thread that used it.
    void Clear() {
      a.reset();
      b.reset();
      rtp_a.reset();
      rtcp_a.reset();
      rtp_b.reset();
      rtcp_b.reset();
    }
  } ends;
  const std::vector<uint8_t> rtp = MakeRtpPacket(96, 5, 77, 40), rtcp = MakeRtcpReceiverReport(77);
  network.Run([&] {
    for (auto* udp : {&ends.rtp_a, &ends.rtcp_a, &ends.rtp_b, &ends.rtcp_b}) {
      *udp = UdpPacketTransport::Create("udp", *SocketAddress::Parse("127.0.0.1:0"));
      ASSERT_TRUE(*udp);
    }
    ends.a = std::make_unique<RtpMediaTransport>();
    ends.b = std::make_unique<RtpMediaTransport>();
    ends.a->SetRtpPacketTransport(ends.rtp_a.get());
    // Not ready: the socket has nowhere to send yet.
    EXPECT_FALSE(ends.a->IsReadyToSend());
    ends.rtp_a->SetRemoteAddress(ends.rtp_b->local_address());
    EXPECT_FALSE(ends.a->IsReadyToSend());  // RTCP has no way out yet
    ends.a->SetRtcpMuxEnabled(true);
    EXPECT_TRUE(ends.a->IsReadyToSend());
    ends.b->SetRtpPacketTransport(ends.rtp_b.get());
    ends.b->SetRtcpPacketTransport(ends.rtcp_b.get());
    RtpDemuxerCriteria criteria;
    criteria.payload_types.insert(96);
    ASSERT_TRUE(ends.b->RegisterRtpDemuxerSink(criteria, &ends.sink));
    ends.b->SetRtcpPacketCallback(
        [&](std::span<const uint8_t> bytes, int64_t) { ends.rtcp.emplace_back(bytes.begin(), bytes.end()); });
    EXPECT_TRUE(ends.a->SendRtpPacket(rtp));
    EXPECT_TRUE(ends.a->SendRtcpPacket(rtcp));  // multiplexed: on the RTP socket
  });
  ASSERT_TRUE(network.WaitFor([&] { return !ends.sink.packets.empty() && !ends.rtcp.empty(); }));
  network.Run([&] {
    EXPECT_EQ(ends.sink.packets[0], rtp);
    EXPECT_EQ(ends.rtcp[0], rtcp);
    // Without multiplexing RTCP takes its own socket, to the other end's RTCP socket.
    ends.a->SetRtcpMuxEnabled(false);
    ends.a->SetRtcpPacketTransport(ends.rtcp_a.get());
    EXPECT_FALSE(ends.a->IsReadyToSend());
    ends.rtcp_a->SetRemoteAddress(ends.rtcp_b->local_address());
    EXPECT_TRUE(ends.a->IsReadyToSend());
    ends.rtcp.clear();
    EXPECT_TRUE(ends.a->SendRtcpPacket(rtcp));
  });
  ASSERT_TRUE(network.WaitFor([&] { return !ends.rtcp.empty(); }));
  network.Run([&] {
    EXPECT_EQ(ends.rtcp_b->packets_received(), 1u);
    ends.a->SetRtpPacketTransport(nullptr);
    EXPECT_FALSE(ends.a->SendRtpPacket(rtp));
    EXPECT_FALSE(ends.a->IsReadyToSend());
    ends.Clear();
  });
}

TEST(SocketAddressTest, Forms) {
  struct Case {
    const char* text;
    const char* shown;  // null: refused
  };
  const Case cases[] = {
      {"127.0.0.1:5004", "127.0.0.1:5004"}, {"[::1]:9", "[::1]:9"},  {"0.0.0.0:0", "0.0.0.0:0"},
      {"127.0.0.1", nullptr},               {"127.0.0.1:", nullptr}, {"127.0.0.1:65536", nullptr},
      {"localhost:80", nullptr},            {"::1:9", nullptr},      {"[::1]9", nullptr},
      {"1.2.3.4:5x", nullptr},              {"1.2.3.4:-1", nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    const std::optional<SocketAddress> address = SocketAddress::Parse(test.text);
    ASSERT_EQ(address.has_value(), test.shown != nullptr);
    if (address) {
      EXPECT_EQ(address->ToString(), test.shown);
    }
  }
}

// Plain RTP in, SRTP on the wire, the same plain RTP out of the other transport; a packet with one
// flipped bit, and one under another key, are dropped.
TEST(SdesSrtpTransportTest, ProtectsAndUnprotectsOverUdp) {
  NetworkThread network;
  for (const char* suite : {kSha80, kSha32, kGcm128, kGcm256}) {
    SCOPED_TRACE(suite);
    struct Ends {
      std::unique_ptr<UdpPacketTransport> udp_a, udp_b, udp_c;
      std::unique_ptr<SdesSrtpTransport> a, b, stranger;
      CollectingSink sink;
      std::vector<std::vector<uint8_t>> rtcp;
      // Transports before the sockets under them.
      void Clear() {
        a.reset();
        b.reset();
        stranger.reset();
        udp_a.reset();
        udp_b.reset();
        udp_c.reset();
      }
    } ends;
    const std::vector<uint8_t> plain = MakeRtpPacket(96, 1000, 0x1234, 200);
    network.Run([&] {
      ends.udp_a = UdpPacketTransport::Create("a", *SocketAddress::Parse("127.0.0.1:0"));
      ends.udp_b = UdpPacketTransport::Create("b", *SocketAddress::Parse("127.0.0.1:0"));
      ends.udp_c = UdpPacketTransport::Create("c", *SocketAddress::Parse("127.0.0.1:0"));
      ends.udp_a->SetRemoteAddress(ends.udp_b->local_address());
      ends.udp_c->SetRemoteAddress(ends.udp_b->local_address());
      ends.a = std::make_unique<SdesSrtpTransport>("a");
      ends.b = std::make_unique<SdesSrtpTransport>("b");
      ends.stranger = std::make_unique<SdesSrtpTransport>("c");
      const SdesCryptoRecord a_to_b = Record(1, suite, 0x21), b_to_a = Record(1, suite, 0x12);
      ASSERT_TRUE(ends.a->SetSdesSendKeys(a_to_b).ok());
      ASSERT_TRUE(ends.a->SetSdesReceiveKeys(b_to_a).ok());
      ASSERT_TRUE(ends.b->SetSdesSendKeys(b_to_a).ok());
      ASSERT_TRUE(ends.b->SetSdesReceiveKeys(a_to_b).ok());
      ASSERT_TRUE(ends.stranger->SetSdesSendKeys(Record(1, suite, 0x99)).ok());
      ASSERT_TRUE(ends.stranger->SetSdesReceiveKeys(Record(1, suite, 0x98)).ok());
      ends.a->SetRtpPacketTransport(ends.udp_a.get());
      ends.b->SetRtpPacketTransport(ends.udp_b.get());
      ends.stranger->SetRtpPacketTransport(ends.udp_c.get());
      RtpDemuxerCriteria criteria;
      criteria.payload_types.insert(96);
      ASSERT_TRUE(ends.b->RegisterRtpDemuxerSink(criteria, &ends.sink));
      ends.b->SetRtcpPacketCallback(
          [&](std::span<const uint8_t> bytes, int64_t) { ends.rtcp.emplace_back(bytes.begin(), bytes.end()); });
      EXPECT_TRUE(ends.a->SendRtpPacket(plain));
      EXPECT_TRUE(ends.a->SendRtcpPacket(MakeRtcpReceiverReport(0x1234)));
      EXPECT_TRUE(ends.stranger->SendRtpPacket(plain));
    });
    ASSERT_TRUE(network.WaitFor(
        [&] { return ends.sink.packets.size() + ends.b->unprotect_failures() >= 2 && !ends.rtcp.empty(); }));
    network.Run([&] {
      ASSERT_EQ(ends.sink.packets.size(), 1u);
      EXPECT_EQ(ends.rtcp[0], MakeRtcpReceiverReport(0x1234));
      EXPECT_EQ(ends.sink.packets[0], plain);
      EXPECT_EQ(ends.b->unprotect_failures(), 1u);  // the stranger's
      // A flipped bit of the protected packet fails its tag.
      std::vector<uint8_t> wire = plain;
      wire[3] ^= 1;  // another sequence number: not a replay
      SrtpSession session;
      ASSERT_TRUE(session.SetSend(SrtpSuiteFromName(suite), KeyBytes(0x21, SrtpSuiteKeyLengths(SrtpSuiteFromName(suite))->total()), {}));
      wire.resize(wire.size() + SrtpSession::kMaxTrailerBytes);
      int length = static_cast<int>(plain.size());
      ASSERT_TRUE(session.ProtectRtp(wire.data(), &length, wire.size()));
      EXPECT_EQ(static_cast<size_t>(length), plain.size() + SrtpSession::RtpAuthTagBytes(SrtpSuiteFromName(suite)));
      wire.resize(static_cast<size_t>(length));
      std::vector<uint8_t> tampered = wire;
      tampered[40] ^= 0x08;
      ends.udp_c->SendPacket(tampered);
      ends.udp_c->SendPacket(wire);  // the same packet untouched goes through
    });
    ASSERT_TRUE(network.WaitFor([&] { return ends.sink.packets.size() + ends.b->unprotect_failures() >= 4; }));
    network.Run([&] {
      EXPECT_EQ(ends.sink.packets.size(), 2u);
      EXPECT_EQ(ends.b->unprotect_failures(), 2u);
      ends.Clear();
    });
  }
}

}  // namespace
}  // namespace rtc
