// transport_pair with its channels over 127.0.0.1: each side's audio and video frames reach the
// other's channel of the same section by their SSRCs on one bundle, and the data channel's label
// arrives once each way over SCTP, whose dumps text2pcap and tshark read back as open messages.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/strings/string_util.h"
#include "gtest/gtest.h"
#include "rtc/tests/srtp_test_support.h"

namespace rtc {
namespace {

int RunPair(const ScratchDir& dir, const std::string& label) {
  const std::string command = std::string(BRONTILE_TRANSPORT_PAIR) + " " + dir.path().string() + " --label '" +
                              label + "' > " + dir.File("log.txt") + " 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "TYPE\tLABEL" of each data channel control message tshark finds in an SCTP dump.
std::vector<std::string> ControlMessages(const ScratchDir& dir, const std::string& side) {
  const auto file = [&](const char* suffix) { return dir.File((side + suffix).c_str()); };
  const std::string pcap = file(".pcap");
  const std::string convert = "/usr/bin/text2pcap -q -D -t '%H:%M:%S.' -i 132 " + file(".sctp.dump") +
                              " " + pcap + " > /dev/null 2>&1";
  EXPECT_EQ(std::system(convert.c_str()), 0);
  const std::string fields = file(".fields");
  const std::string read = "/usr/bin/tshark -r " + pcap + " -Y rtcdc -T fields -e rtcdc.message_type -e rtcdc.label > " +
                           fields + " 2>/dev/null";
  EXPECT_EQ(std::system(read.c_str()), 0);
  std::vector<std::string> lines;
  const std::string text = ReadText(fields);
  for (std::string_view line : base::SplitStringView(text, '\n')) {
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

TEST(ChannelPairTest, FramesAndTheDataMessageCrossOneBundle) {
  ScratchDir dir("channel-pair");
  const std::string label = "pair label";
  ASSERT_EQ(RunPair(dir, label), 0) << ReadText(dir.File("log.txt"));
  // "MID SSRC FRAMES": the peer's audio SSRC under the audio section, its video one under video
  // (the tool itself checks that each frame arrived as it was sent).
  EXPECT_EQ(ReadText(dir.File("offer.frames")), "0 168430082 100\n1 185273090 100\n");
  EXPECT_EQ(ReadText(dir.File("answer.frames")), "0 168430081 100\n1 185273089 100\n");
  EXPECT_EQ(ReadText(dir.File("offer.messages")), label + "\n");
  EXPECT_EQ(ReadText(dir.File("answer.messages")), label + "\n");

  if (!HaveProgram("/usr/bin/text2pcap") || !HaveProgram("/usr/bin/tshark")) {
    GTEST_SKIP() << "text2pcap and tshark (wireshark-common, tshark) are not installed";
  }
  for (const char* side : {"offer", "answer"}) {
    SCOPED_TRACE(side);
    const std::vector<std::string> messages = ControlMessages(dir, side);
    std::string seen;
    for (const std::string& message : messages) seen += message + "; ";
    // Each side sent one open message and saw the peer's, and an acknowledgement each way.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "3\t" + label), 2) << seen;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "2\t"), 2) << seen;
  }
}

}  // namespace
}  // namespace rtc
