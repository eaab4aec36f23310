// peer_candidates over 127.0.0.1: the candidates a connection's observer hears of are UDP host
// candidates an outside SDP reader accepts, and each port answers a STUN Binding request that
// carries no credentials (no USERNAME, no MESSAGE-INTEGRITY) with a 400 error response of the
// same transaction (RFC 8489).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/testing/command_output.h"
#include "gtest/gtest.h"
#include "rtc/tests/sdp_transform.h"

namespace rtc {
namespace {

// The request carries FINGERPRINT (ICE tells STUN from media by it, RFC 8445) and nothing else.
constexpr char kStunProbe[] = R"(import binascii, os, socket, struct, sys
for port in sys.argv[1:]:
    transaction = os.urandom(12)
    header = struct.pack('!HHI', 0x0001, 8, 0x2112A442) + transaction
    crc = (binascii.crc32(header) ^ 0x5354554E) & 0xFFFFFFFF
    request = header + struct.pack('!HHI', 0x8028, 4, crc)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(3)
    s.sendto(request, ('127.0.0.1', int(port)))
    data, _ = s.recvfrom(2048)
    kind, length, cookie = struct.unpack('!HHI', data[:8])
    if kind != 0x0111 or cookie != 0x2112A442 or data[8:20] != transaction:
        sys.exit('port %s: message type %04x, transaction %s' % (port, kind, data[8:20].hex()))
    at, code = 20, None
    while at + 4 <= 20 + length:
        attribute, size = struct.unpack('!HH', data[at:at + 4])
        if attribute == 0x0009:
            code = data[at + 6] * 100 + data[at + 7]
        at += 4 + (size + 3) // 4 * 4
    if code != 400:
        sys.exit('port %s: error code %s' % (port, code))
    print('port %s: 400' % port)
)";

TEST(PeerCandidatesTest, HostCandidatesParseAndAnswerUnauthenticatedBindingRequests) {
  std::unique_ptr<FILE, int (*)(FILE*)> tool(popen(BRONTILE_PEER_CANDIDATES " 4", "r"), pclose);
  ASSERT_TRUE(tool);
  std::vector<std::string> lines;
  char buffer[1024];
  bool ended = false;
  while (!ended && fgets(buffer, sizeof(buffer), tool.get())) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    ended = line == "a=end-of-candidates";
    if (!ended) lines.push_back(line);
  }
  ASSERT_TRUE(ended) << "peer_candidates ended before gathering completed";
  ASSERT_EQ(lines.size(), 2u);  // one per section: audio and video are not bundled

  std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
                    "c=IN IP4 0.0.0.0\r\n";
  for (const std::string& line : lines) sdp += line + "\r\n";
  std::vector<std::string> ports;
  if (HaveSdpTransform()) {
    std::optional<Json::Value> parsed = ParseWithSdpTransform(sdp);
    ASSERT_TRUE(parsed);
    const Json::Value& candidates = (*parsed)["media"][0]["candidates"];
    ASSERT_EQ(candidates.size(), lines.size());
    for (const Json::Value& candidate : candidates) {
      EXPECT_EQ(candidate["type"].asString(), "host");
      EXPECT_EQ(candidate["ip"].asString(), "127.0.0.1");
      std::string transport = candidate["transport"].asString();
      for (char& c : transport) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(transport, "udp");
      EXPECT_EQ(candidate["component"].asInt(), 1);
      ports.push_back(std::to_string(candidate["port"].asInt()));
    }
  } else {
    // Without the outside reader, the port is the sixth field of each line.
    for (const std::string& line : lines) {
      std::vector<std::string> fields;
      size_t at = 0;
      while (at != std::string::npos) {
        const size_t space = line.find(' ', at);
        fields.push_back(line.substr(at, space == std::string::npos ? space : space - at));
        at = space == std::string::npos ? space : space + 1;
      }
      ASSERT_GE(fields.size(), 8u);
      ports.push_back(fields[5]);
    }
  }

  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string script = (dir.GetPath() / "probe.py").value();
  ASSERT_TRUE(base::WriteFile(base::FilePath(script), kStunProbe));
  std::string command = "python3 " + script;
  for (const std::string& port : ports) command += " " + port;
  int status = 0;
  const std::string probed = base::testing::CommandOutput(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << probed;
  for (const std::string& port : ports) EXPECT_NE(probed.find("port " + port + ": 400"), std::string::npos) << probed;

  while (fgets(buffer, sizeof(buffer), tool.get())) {
  }
  EXPECT_EQ(pclose(tool.release()), 0);
}

}  // namespace
}  // namespace rtc
