// The SDES SRTP transport against ffmpeg's SRTP on 127.0.0.1, through srtp_relay: Opus RTP that
// the relay protects is decoded by ffmpeg from a description with the key in a=crypto, and
// ffmpeg's own SRTP output under a key of ours is unprotected by the relay and decoded as plain
// RTP. Under the wrong key nothing is decoded.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process/process.h"
#include "base/strings/base64.h"
#include "gtest/gtest.h"
#include "rtc/tests/srtp_test_support.h"

namespace rtc {
namespace {

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kFfprobe = "/usr/bin/ffprobe";
constexpr double kSeconds = 2.0;

std::string Key(uint8_t seed) {
  std::string key(30, '\0');
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(seed + i * 3);
  return base::Base64Encode(key);
}

std::string AudioDescription(uint16_t port, const std::string& crypto_line) {
  return "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=relay\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio " + std::to_string(port) +
         (crypto_line.empty() ? " RTP/AVP 97\n" : " RTP/SAVP 97\n") + "a=rtpmap:97 opus/48000/2\n" + crypto_line;
}

base::Process Launch(const std::vector<std::string>& argv, const std::string& log) {
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  base::LaunchOptions options;
  options.null_stdin = true;
  options.fds_to_remap = {{fd, 1}, {fd, 2}};
  base::Process process = base::LaunchProcess(argv, options);
  ::close(fd);
  return process;
}

// The decoded duration of a file in seconds; 0 when there is none.
double Duration(const std::string& path) {
  std::string output;
  int code = 0;
  if (!base::GetAppOutput({kFfprobe, "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path},
                          &output, &code) ||
      code != 0) {
    return 0;
  }
  return std::atof(output.c_str());
}

// A UDP socket on a port of 127.0.0.1 of the system's choosing, which reads nothing.
class UdpSink {
 public:
  UdpSink() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~UdpSink() {
    if (fd_ >= 0) ::close(fd_);
  }
  UdpSink(const UdpSink&) = delete;
  UdpSink& operator=(const UdpSink&) = delete;
  bool ok() const { return port_ != 0; }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

struct RelayCase {
  const char* suite;
  bool protect;           // the relay protects ffmpeg's RTP (else it unprotects ffmpeg's SRTP)
  uint8_t relay_key;      // the seed of the relay's key
  uint8_t ffmpeg_key;     // the seed of the key ffmpeg decrypts or encrypts with
};

void PrintTo(const RelayCase& c, std::ostream* out) {
  *out << c.suite << (c.protect ? " protect" : " unprotect") << " keys " << int(c.relay_key) << "/" << int(c.ffmpeg_key);
}

class SrtpRelayTest : public ::testing::TestWithParam<RelayCase> {};

TEST_P(SrtpRelayTest, FfmpegDecodesWhatPassesTheRelay) {
  if (!HaveProgram(kFfmpeg) || !HaveProgram(kFfprobe)) GTEST_SKIP() << "ffmpeg is not installed";
  const RelayCase& test = GetParam();
  ScratchDir dir("srtp-relay");
  const std::string suite = test.suite;
  const std::string ffmpeg_key = Key(test.ffmpeg_key);
  // The receiving ffmpeg ends on the sender's RTCP BYE, or three seconds after the last packet (six
  // without one): long enough that a sender slow to start on a loaded machine is still heard.
  const std::string description = dir.File("receive.sdp");
  const std::string decoded = dir.File("decoded.wav");
  std::string failure;
  ChildOnPort receiver = LaunchOnFreeUdpPort(
      [&](uint16_t port) {
        std::ofstream(description) << AudioDescription(
            port, test.protect ? "a=crypto:1 " + suite + " inline:" + ffmpeg_key + "\n" : std::string());
        return Launch({kFfmpeg, "-hide_banner", "-loglevel", "warning", "-protocol_whitelist",
                       "file,udp,rtp,srtp,crypto", "-listen_timeout", "3", "-i", description, "-y", decoded},
                      dir.File("receiver.txt"));
      },
      dir.File("receiver.txt"), &failure);
  ASSERT_TRUE(receiver.process.IsValid()) << failure;
  // The relay binds a port of the system's choosing and says which.
  base::Process relay = Launch({BRONTILE_SRTP_RELAY, "0", "127.0.0.1:" + std::to_string(receiver.port),
                                test.protect ? "protect" : "unprotect", suite, "inline:" + Key(test.relay_key)},
                               dir.File("relay.txt"));
  ASSERT_TRUE(relay.IsValid());
  // Until the relay has bound its port, what ffmpeg sends is lost; a loaded machine may take a while.
  constexpr std::string_view kRelaying = "relaying on ";
  std::string relay_start;
  for (int i = 0; i < 3000 && relay_start.find('\n') == std::string::npos; ++i) {
    relay_start = ReadText(dir.File("relay.txt"));
    if (relay_start.find('\n') == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(relay_start.starts_with(kRelaying)) << relay_start;
  const int relay_port = std::atoi(relay_start.c_str() + kRelaying.size());
  ASSERT_GT(relay_port, 0) << relay_start;
  // RTCP (the BYE that ends the receiver among it) goes to the RTP port, which the relay demultiplexes.
  // Under AES_CM_128_HMAC_SHA1_32 ffmpeg gives SRTCP the 32-bit tag as well, where SRTCP keeps the
  // 80-bit one for us and the peers we meet: there its RTCP goes to a socket of the test's, which
  // reads none of it, and the receiver ends three seconds after the last packet.
  const bool rtcp_through_relay = !suite.ends_with("_32");
  UdpSink rtcp_sink;
  ASSERT_TRUE(rtcp_sink.ok());
  const std::string target = "127.0.0.1:" + std::to_string(relay_port) + "?rtcpport=" +
                             std::to_string(rtcp_through_relay ? relay_port : rtcp_sink.port());
  const std::string output = test.protect ? " -f rtp rtp://" + target
                                          : " -f rtp -srtp_out_suite " + suite + " -srtp_out_params " + ffmpeg_key +
                                                " srtp://" + target;
  // At four times the audio's pace: no burst to overrun a socket's buffer, no waiting out the audio.
  const std::string send = std::string(kFfmpeg) + " -hide_banner -loglevel error -readrate 4 -f lavfi -i sine=frequency=440:duration=" +
                           std::to_string(kSeconds) + " -c:a libopus -rtpflags send_bye" + output +
                           " </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(send.c_str()), 0) << send;
  int code = 0;
  EXPECT_TRUE(receiver.process.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(20), &code));
  EXPECT_TRUE(relay.Terminate(false, true));
  const std::string relay_log = ReadText(dir.File("relay.txt"));
  const double duration = Duration(decoded);
  if (test.relay_key == test.ffmpeg_key) {
    EXPECT_NEAR(duration, kSeconds, kSeconds * 0.02) << ReadText(dir.File("receiver.txt"));
    EXPECT_NE(relay_log.find(" 0 failed, 0 dropped"), std::string::npos) << relay_log;
  } else {
    EXPECT_LT(duration, 0.05) << ReadText(dir.File("receiver.txt"));
    if (!test.protect) {
      EXPECT_NE(relay_log.find(": 0 relayed"), std::string::npos) << relay_log;
    }
  }
  // The key is not in anything the relay wrote.
  EXPECT_EQ(relay_log.find(Key(test.relay_key)), std::string::npos) << relay_log;
}

INSTANTIATE_TEST_SUITE_P(Suites, SrtpRelayTest,
                         ::testing::Values(RelayCase{"AES_CM_128_HMAC_SHA1_80", true, 1, 1},
                                           RelayCase{"AES_CM_128_HMAC_SHA1_80", false, 2, 2},
                                           RelayCase{"AES_CM_128_HMAC_SHA1_32", true, 3, 3},
                                           RelayCase{"AES_CM_128_HMAC_SHA1_32", false, 4, 4},
                                           RelayCase{"AES_CM_128_HMAC_SHA1_80", true, 5, 6},
                                           RelayCase{"AES_CM_128_HMAC_SHA1_32", false, 7, 8}),
                         [](const ::testing::TestParamInfo<RelayCase>& info) {
                           const RelayCase& c = info.param;
                           std::string name = std::string(std::string(c.suite).ends_with("80") ? "Sha80" : "Sha32") +
                                              (c.protect ? "Protect" : "Unprotect");
                           if (c.relay_key != c.ffmpeg_key) name += "WrongKey";
                           return name;
                         });

}  // namespace
}  // namespace rtc
