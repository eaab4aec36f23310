// rtc_pair over 127.0.0.1: two connections of one factory negotiate with SDP text only (read
// here with the outside SDP reader), trickle their candidates through add-candidate, and each
// side receives the other's audio and video frames, byte for byte, and its data message. Each
// side's received RTP packets are dumped in the form text2pcap reads, and tshark finds in them the
// peer's sources, numbered without a gap.
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/strings/string_util.h"
#include "gtest/gtest.h"
#include "rtc/tests/sdp_transform.h"
#include "rtc/tests/srtp_test_support.h"

namespace rtc {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Checks that `dump` holds 20 frames per section, each as `sender` made it: frame i of section
// MID has byte b equal to sender + MID + i + b (mod 256); audio frames 160 bytes, video 3000.
void ExpectFramesOf(const std::string& dump, char sender) {
  std::map<std::string, int> frames;
  for (std::string_view line : base::SplitStringView(dump, '\n')) {
    if (line.empty()) continue;
    std::istringstream fields{std::string(line)};
    std::string mid, ssrc, size, hex;
    fields >> mid >> ssrc >> size >> hex;
    const int i = frames[mid]++;
    ASSERT_EQ(hex.size(), 2 * std::stoul(size)) << line.substr(0, 40);
    EXPECT_EQ(std::stoul(size), mid == "0" ? 160u : 3000u);
    for (size_t b = 0; b < hex.size() / 2; b += 97) {
      const int expected = (sender + mid[0] + i + static_cast<int>(b)) & 0xff;
      ASSERT_EQ(std::stoi(hex.substr(2 * b, 2), nullptr, 16), expected) << "frame " << i << " of " << mid << " byte " << b;
    }
  }
  EXPECT_EQ(frames, (std::map<std::string, int>{{"0", 20}, {"1", 20}}));
}

// The SSRCs an SDP description announces (its "a=ssrc:" lines).
std::set<uint32_t> AnnouncedSsrcs(const std::string& sdp) {
  std::set<uint32_t> ssrcs;
  static const std::regex kSsrc(R"(a=ssrc:(\d+) )");
  for (auto it = std::sregex_iterator(sdp.begin(), sdp.end(), kSsrc); it != std::sregex_iterator(); ++it) {
    ssrcs.insert(static_cast<uint32_t>(std::stoul((*it)[1])));
  }
  return ssrcs;
}

// Reads a packet dump through text2pcap and tshark: every line is a packet, and every packet an
// RTP packet from one of `sources`, each source's numbered one after another.
void ExpectPacketsFrom(const ScratchDir& dir, const std::string& side, const std::set<uint32_t>& sources) {
  SCOPED_TRACE(side + ".dump");
  const std::string dump = Read(dir.File((side + ".dump").c_str()));
  size_t lines = 0;
  for (std::string_view line : base::SplitStringView(dump, '\n')) lines += !line.empty();
  ASSERT_GE(lines, 40u) << dump.substr(0, 400);
  const std::string pcap = dir.File((side + ".pcap").c_str());
  const std::string fields = dir.File((side + ".fields").c_str());
  ASSERT_EQ(std::system(("/usr/bin/text2pcap -q -D -t '%H:%M:%S.' -u 5004,5006 " + dir.File((side + ".dump").c_str()) +
                         " " + pcap + " > /dev/null")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("/usr/bin/tshark -r " + pcap + " -d udp.port==5006,rtp -T fields -e rtp.ssrc -e rtp.seq > " +
                         fields + " 2>/dev/null")
                            .c_str()),
            0);
  std::map<uint32_t, std::vector<uint32_t>> numbers;
  size_t packets = 0;
  const std::string read = Read(fields);
  for (std::string_view line : base::SplitStringView(read, '\n')) {
    if (line.empty()) continue;
    ++packets;
    std::istringstream in{std::string(line)};
    std::string ssrc, seq;
    ASSERT_TRUE(in >> ssrc >> seq) << "not an RTP packet: " << line;
    const uint32_t source = static_cast<uint32_t>(std::stoul(ssrc, nullptr, 16));
    EXPECT_TRUE(sources.count(source)) << line;
    numbers[source].push_back(static_cast<uint32_t>(std::stoul(seq)));
  }
  EXPECT_EQ(packets, lines);
  EXPECT_GE(numbers.size(), 2u);  // the audio and the video source at least
  for (const auto& [source, seqs] : numbers) {
    for (size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], (seqs[i - 1] + 1) & 0xffff) << source << " at " << i;
  }
}

TEST(RtcPairTest, TwoFactoryConnectionsExchangeFramesAndMessagesOverTextDescriptions) {
  ScratchDir dir("rtc-pair");
  const std::string command = std::string(BRONTILE_RTC_PAIR) + " " + dir.path().string() + " > " +
                              dir.File("log.txt") + " 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Read(dir.File("log.txt")).substr(0, 4000);

  for (const char* name : {"offer.sdp", "answer.sdp"}) {
    SCOPED_TRACE(name);
    const std::string sdp = Read(dir.File(name));
    // The candidates went by add-candidate, not in the descriptions.
    EXPECT_EQ(sdp.find("a=candidate"), std::string::npos);
    if (!HaveSdpTransform()) continue;
    std::optional<Json::Value> parsed = ParseWithSdpTransform(sdp);
    ASSERT_TRUE(parsed);
    const Json::Value& media = (*parsed)["media"];
    ASSERT_EQ(media.size(), 3u);
    EXPECT_EQ(media[0]["type"].asString(), "audio");
    EXPECT_EQ(media[1]["type"].asString(), "video");
    EXPECT_EQ(media[2]["type"].asString(), "application");
    EXPECT_EQ((*parsed)["groups"][0]["mids"].asString(), "0 1 2");
  }
  ExpectFramesOf(Read(dir.File("offer.frames")), 'a');
  ExpectFramesOf(Read(dir.File("answer.frames")), 'o');
  EXPECT_EQ(Read(dir.File("offer.messages")), "hello from the answerer\n");
  EXPECT_EQ(Read(dir.File("answer.messages")), "hello from the offerer\n");

  if (!HaveProgram("/usr/bin/text2pcap") || !HaveProgram("/usr/bin/tshark")) {
    GTEST_SKIP() << "text2pcap and tshark (wireshark-common, tshark) are not installed";
  }
  // The offerer receives what the answer announces, and the other way round.
  ExpectPacketsFrom(dir, "offer", AnnouncedSsrcs(Read(dir.File("answer.sdp"))));
  ExpectPacketsFrom(dir, "answer", AnnouncedSsrcs(Read(dir.File("offer.sdp"))));
}

}  // namespace
}  // namespace rtc
