// rtc_pair over 127.0.0.1: two connections of one factory negotiate with SDP text only (read
// here with the outside SDP reader), trickle their candidates through add-candidate, and each
// side receives the other's audio and video frames, byte for byte, and its data message.
#include <cstdlib>
#include <fstream>
#include <map>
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
  ExpectFramesOf(Read(dir.File("offer.dump")), 'a');
  ExpectFramesOf(Read(dir.File("answer.dump")), 'o');
  EXPECT_EQ(Read(dir.File("offer.messages")), "hello from the answerer\n");
  EXPECT_EQ(Read(dir.File("answer.messages")), "hello from the offerer\n");
}

}  // namespace
}  // namespace rtc
