// transport_pair over 127.0.0.1: two controllers negotiate one bundle through SDP text, ICE and
// DTLS complete and RTP flows both ways; its descriptions are checked with openssl and the
// outside SDP reader, and an answer with another certificate's fingerprint gets no media.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process/process.h"
#include "base/strings/string_util.h"
#include "gtest/gtest.h"
#include "rtc/tests/sdp_transform.h"
#include "rtc/tests/srtp_test_support.h"

namespace rtc {
namespace {

// An absolute path, so PATH plays no part. The checks that need the program ask HaveProgram first
// and are left out on machines without it.
constexpr const char* kOpenSsl = "/usr/bin/openssl";

int RunPair(const ScratchDir& dir, bool wrong_fingerprint) {
  // The order of the redirections matters: standard output goes to the log first, then 2>&1 sends
  // standard error to the same place. Tests print that log when a run fails.
  std::string command = std::string(BRONTILE_TRANSPORT_PAIR) + " " + dir.path().string() +
                        (wrong_fingerprint ? " --wrong-fingerprint" : "") + " > " + dir.File("log.txt") + " 2>&1";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, not the exit code, so the code has to be unpacked. The -1
  // for an abnormal end matches neither the 0 nor the 3 that the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The RTP sequence numbers of a dump's lines ("I HH:MM:SS.mmm 000000 80 6f 00 01 ...").
std::vector<int> Sequences(const std::string& dump) {
  std::vector<int> sequences;
  for (std::string_view line : base::SplitStringView(dump, '\n')) {
    // The newline that ends the last line can leave an empty piece after it. An empty dump gives
    // an empty list.
    if (line.empty()) continue;
    EXPECT_EQ(line.substr(0, 2), "I ") << line;
    EXPECT_NE(line.find("# RTP_DUMP"), std::string_view::npos) << line;
    // The prefix "I HH:MM:SS.mmm 000000 " is 22 characters long, and four bytes with their spaces
    // take 11. For "80 6f 00 01", offsets 6 and 9 pick "00" and "01", which join to "0001" and
    // parse as 1. Bytes 2 and 3 are the sequence number in an RTP header.
    const std::string hex(line.substr(22, 11));  // bytes 0 to 3
    sequences.push_back(std::stoi(hex.substr(6, 2) + hex.substr(9, 2), nullptr, 16));
  }
  return sequences;
}

std::string SdpFingerprint(const std::string& sdp) {
  const std::string marker = "a=fingerprint:sha-256 ";
  const size_t at = sdp.find(marker);
  if (at == std::string::npos) return {};
  // A SHA-256 digest has 32 bytes, written as 64 hex digits with 31 colons between them: 95
  // characters. The first fingerprint line of the description is the one used.
  return sdp.substr(at + marker.size(), 95);
}

std::string OpenSslFingerprint(const std::string& pem_path) {
  std::string output;
  base::GetAppOutput({kOpenSsl, "x509", "-noout", "-fingerprint", "-sha256", "-in", pem_path}, &output);
  const size_t equals = output.find('=');
  // Takes what follows the equals sign, in the same 95-character form as SdpFingerprint, so the
  // two strings compare directly. The length also cuts off the newline at the end of the output.
  return equals == std::string::npos ? std::string() : output.substr(equals + 1, 95);
}

TEST(TransportPairTest, BundleConnectsAndCarriesRtpBothWays) {
  ScratchDir dir("transport-pair");
  ASSERT_EQ(RunPair(dir, false), 0) << ReadText(dir.File("log.txt"));
  std::vector<int> expected;
  for (int i = 1; i <= 50; ++i) expected.push_back(i);
  // Comparing with the whole list 1 to 50 fails on a lost, repeated or reordered packet, not just
  // on a wrong count.
  EXPECT_EQ(Sequences(ReadText(dir.File("offer.dump"))), expected);
  EXPECT_EQ(Sequences(ReadText(dir.File("answer.dump"))), expected);
  // Each side saw the other's source.
  EXPECT_NE(ReadText(dir.File("offer.dump")).find("00 00 22 22"), std::string::npos);
  EXPECT_NE(ReadText(dir.File("answer.dump")).find("00 00 11 11"), std::string::npos);

  const std::string offer = ReadText(dir.File("offer.sdp")), answer = ReadText(dir.File("answer.sdp"));
  if (HaveProgram(kOpenSsl)) {
    EXPECT_EQ(SdpFingerprint(offer), OpenSslFingerprint(dir.File("offer.pem")));
    EXPECT_EQ(SdpFingerprint(answer), OpenSslFingerprint(dir.File("answer.pem")));
    // The two sides use different certificates, so the comparisons above cannot pass by mixing
    // them up.
    EXPECT_NE(SdpFingerprint(offer), SdpFingerprint(answer));
  }
  // With actpass the offerer leaves the DTLS role open. The answerer picks active, which makes it
  // the side that starts the handshake.
  EXPECT_NE(offer.find("a=setup:actpass"), std::string::npos);
  EXPECT_NE(answer.find("a=setup:active"), std::string::npos);
  EXPECT_NE(offer.find(" typ host"), std::string::npos);

  // GTEST_SKIP returns from the test, so this has to stay below the checks that do not need the
  // outside reader.
  if (!HaveSdpTransform()) GTEST_SKIP() << "sdp-transform is not installed";
  std::optional<Json::Value> parsed = ParseManyWithSdpTransform({offer, answer});
  ASSERT_TRUE(parsed);
  for (const Json::Value& description : *parsed) {
    ASSERT_EQ(description["groups"].size(), 1u) << description.toStyledString();
    EXPECT_EQ(description["groups"][0]["type"].asString(), "BUNDLE");
    EXPECT_EQ(description["groups"][0]["mids"].asString(), "0 1 2");
    ASSERT_EQ(description["media"].size(), 3u);
    EXPECT_EQ(description["media"][0]["type"].asString(), "audio");
    EXPECT_EQ(description["media"][1]["type"].asString(), "video");
    EXPECT_EQ(description["media"][2]["type"].asString(), "application");
    // The bundle's one host candidate, gathered by the tagged section's transport.
    EXPECT_EQ(description["media"][0]["candidates"].size(), 1u);
    for (const Json::Value& media : description["media"]) EXPECT_EQ(media["fingerprint"]["type"].asString(), "sha-256");
  }
}

TEST(TransportPairTest, AnswerWithAnotherCertificatesFingerprintGetsNoMedia) {
  ScratchDir dir("transport-pair");
  // Status 3 is the outcome expected for a refused certificate, so a run that ends with any other
  // status fails here. The log check below confirms the reason.
  EXPECT_EQ(RunPair(dir, true), 3) << ReadText(dir.File("log.txt"));
  const std::string log = ReadText(dir.File("log.txt"));
  EXPECT_NE(log.find("the peer certificate does not match the remote fingerprint"), std::string::npos) << log;
  EXPECT_EQ(ReadText(dir.File("offer.dump")), "");
  EXPECT_EQ(ReadText(dir.File("answer.dump")), "");
  if (HaveProgram(kOpenSsl)) {
    // Confirms that the run really was set up with a mismatch: the answer announces a fingerprint
    // that is not the one of its own certificate.
    EXPECT_NE(SdpFingerprint(ReadText(dir.File("answer.sdp"))), OpenSslFingerprint(dir.File("answer.pem")));
  }
}

}  // namespace
}  // namespace rtc
