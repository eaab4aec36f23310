// The RTP transport base over real sockets: packets that ffmpeg and a small Python sender put on
// the wire, parsed, demultiplexed and dumped in the text form that text2pcap and tshark read
// back; ready-to-send and the settings check.
#include "rtc/transport/rtp_media_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "gtest/gtest.h"
#include "rtc/base/simulated_task_queue.h"

namespace rtc {
namespace {

namespace fs = std::filesystem;

// X_OK asks for execute permission, so a file that exists but cannot be run counts as absent and
// the test that needs it is skipped.
bool Have(const char* path) { return ::access(path, X_OK) == 0; }

// A UDP socket on 127.0.0.1 that keeps what arrives until it is drained.
class UdpReceiver {
 public:
  // The zeroed address leaves the port at 0, which makes the kernel pick a free one. getsockname
  // then reads the chosen port back, so tests running side by side do not fight over a fixed
  // number.
  UdpReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Asks for 4 MiB (4 << 20), because the senders finish before anything is read and their
    // packets have to wait in the kernel until then. The kernel may grant less, and datagrams
    // beyond the buffer are dropped.
    const int size = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  ~UdpReceiver() { ::close(fd_); }
  uint16_t port() const { return port_; }

  // Every datagram waiting now (the senders have finished by the time this is called).
  std::vector<std::vector<uint8_t>> Drain() {
    std::vector<std::vector<uint8_t>> packets;
    pollfd entry{fd_, POLLIN, 0};
    // Waits up to 100 ms for the next datagram and stops at the first such gap. Polling first
    // keeps recv from blocking once the queue is empty.
    while (::poll(&entry, 1, 100) > 0) {
      // Larger than the biggest UDP payload, so no datagram is cut short.
      uint8_t buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      // An error ends the drain, and so does an empty datagram, since recv returns 0 for it.
      if (n <= 0) break;
      packets.emplace_back(buffer, buffer + n);
    }
    return packets;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A scratch directory that lives as long as the object and is removed with its contents. The
// process id separates concurrent runs and the counter separates several directories within one
// run.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("rtp-" + std::to_string(::getpid()) + "-" + std::to_string(next_++))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  static inline int next_ = 0;
  fs::path path_;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Stream {
  const char* name;
  const char* input;  // ffmpeg's lavfi source and encoder
  // Counted in RTP clock ticks: 20 ms of Opus at 48000 Hz is 960, and one video frame at 10 per
  // second on a 90000 Hz clock is 9000.
  uint32_t clock_step;  // timestamp step of one frame
};

// Collects what the demultiplexer hands on.
class CollectingSink : public RtpPacketSink {
 public:
  // Stores a copy, because the argument is a reference that need not outlive the call.
  void OnRtpPacket(const RtpPacketReceived& packet) override { packets.push_back(packet); }
  std::vector<RtpPacketReceived> packets;
};

// Sends two real streams through the transport, checks the parsed fields, then writes the packets
// as dump text and has tshark decode that text. The last step compares two independent readings of
// the same bytes.
TEST(RtpTransportTest, FfmpegStreamsParseDemultiplexAndDumpAsTsharkReadsThem) {
  if (!Have("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const Stream streams[] = {
      {"opus", "-f lavfi -i sine=frequency=440:duration=0.4 -c:a libopus", 960},
      {"vp8", "-f lavfi -i testsrc=size=160x120:rate=10:duration=0.5 -c:v libvpx", 9000},
  };
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.name);
    TempDir dir;
    UdpReceiver receiver;
    const fs::path sdp = dir.path() / "stream.sdp";
    // Standard input comes from /dev/null so that ffmpeg cannot wait on or consume the terminal's
    // input.
    const std::string command = std::string("/usr/bin/ffmpeg -hide_banner -loglevel error ") + stream.input +
                                " -f rtp -sdp_file " + sdp.string() + " rtp://127.0.0.1:" +
                                std::to_string(receiver.port()) + " </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The payload type ffmpeg's description gives the stream.
    const std::string description = ReadFile(sdp);
    const size_t rtpmap = description.find("a=rtpmap:");
    ASSERT_NE(rtpmap, std::string::npos) << description;
    // "a=rtpmap:" is nine characters long, and stoi stops at the space after the number.
    const int payload_type = std::stoi(description.substr(rtpmap + 9));

    RtpMediaTransport transport;
    CollectingSink sink;
    RtpDemuxerCriteria criteria;
    // The sink is chosen by payload type because ffmpeg picks the SSRC itself, and it is not known
    // before the first packet.
    criteria.payload_types.insert(static_cast<uint8_t>(payload_type));
    ASSERT_TRUE(transport.RegisterRtpDemuxerSink(criteria, &sink));
    int unhandled = 0;
    transport.SetUnhandledPacketCallback([&](const RtpPacketReceived&) { ++unhandled; });
    // std::system has waited for ffmpeg to exit, so the whole stream is already queued on the
    // socket.
    const std::vector<std::vector<uint8_t>> packets = receiver.Drain();
    ASSERT_GE(packets.size(), 4u);
    for (const auto& bytes : packets) {
      // An arrival time of -1 stands for unknown and must come out as kMinusInfiniteTimeMicros
      // below.
      transport.DemuxIncomingRtp(std::make_shared<std::vector<uint8_t>>(bytes), -1);
    }
    // Nothing may be lost or delivered twice; the loops below pair sent and parsed packets by
    // position.
    ASSERT_EQ(sink.packets.size(), packets.size());
    EXPECT_EQ(unhandled, 0);
    std::ostringstream dump;
    for (size_t i = 0; i < sink.packets.size(); ++i) {
      const RtpPacketReceived& packet = sink.packets[i];
      EXPECT_EQ(packet.payload_type(), payload_type);
      EXPECT_EQ(packet.arrival_time_us(), kMinusInfiniteTimeMicros);
      EXPECT_FALSE(packet.payload().empty());
      if (i) {
        const RtpPacketReceived& before = sink.packets[i - 1];
        // The sum is cut back to 16 bits, so 65535 is followed by 0. Without the cast, integer
        // promotion would give 65536 and fail at the wrap.
        EXPECT_EQ(static_cast<uint16_t>(before.sequence_number() + 1), packet.sequence_number()) << i;
        // Unsigned subtraction gives the right step even when the timestamp wraps. A step of 0 is
        // allowed because one video frame can span several packets that share a timestamp.
        const uint32_t step = packet.timestamp() - before.timestamp();
        EXPECT_TRUE(step == 0 || step == stream.clock_step) << "step " << step << " at " << i;
        EXPECT_EQ(packet.ssrc(), before.ssrc());
      }
      // Starts the dump at 01:00:00.000 and spaces the packets 20 ms apart; false marks them as
      // incoming.
      dump << FormatRtpPacketDump(false, packet.bytes(), 3600000 + static_cast<int64_t>(i) * 20);
    }

    if (!Have("/usr/bin/text2pcap") || !Have("/usr/bin/tshark")) {
      GTEST_SKIP() << "text2pcap and tshark (wireshark-common, tshark) are not installed";
    }
    const fs::path text = dir.path() / "dump.txt";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // text2pcap opens it. The dump lines begin with a newline rather than end with one, hence the
    // extra one at the end.
    std::ofstream(text) << dump.str() << "\n";
    const fs::path pcap = dir.path() / "dump.pcap";
    const fs::path fields = dir.path() / "fields.txt";
    const std::string convert = "/usr/bin/text2pcap -q -D -t '%H:%M:%S.' -u 5004,5006 " + text.string() + " " +
                                pcap.string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(convert.c_str()), 0);
    // tshark does not recognise RTP by port, so -d forces that decoding for 5006. The -e fields
    // come out separated by tabs.
    const std::string read = "/usr/bin/tshark -r " + pcap.string() +
                             " -d udp.port==5006,rtp -T fields -e rtp.ssrc -e rtp.seq -e rtp.timestamp > " +
                             fields.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(read.c_str()), 0);
    std::istringstream lines(ReadFile(fields));
    std::string line;
    size_t n = 0;
    for (; std::getline(lines, line); ++n) {
      ASSERT_LT(n, sink.packets.size());
      const RtpPacketReceived& packet = sink.packets[n];
      char expected[64];
      // Matches tshark's own output: the SSRC as eight hex digits, the other two in decimal.
      std::snprintf(expected, sizeof(expected), "0x%08x\t%u\t%u", packet.ssrc(), packet.sequence_number(),
                    packet.timestamp());
      EXPECT_EQ(line, expected) << n;
    }
    // The loop catches surplus lines; this catches missing ones.
    EXPECT_EQ(n, sink.packets.size());
  }
}

TEST(RtpTransportTest, Rfc8285ExtensionsFromAPythonSenderParse) {
  if (!Have("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  UdpReceiver receiver;
  // One packet in each extension form, the second with two CSRCs and padding.
  const std::string script =
      "import socket, struct\n"
      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
      "def rtp(first, pt, seq, ts, ssrc, rest): return bytes([first, pt]) + struct.pack('!HII', seq, ts, ssrc) + rest\n"
      "one = struct.pack('!HH', 0xBEDE, 2) + bytes([0x10, 0x55, 0x00, 0x22, 0xa1, 0xa2, 0xa3, 0x00])\n"
      "s.sendto(rtp(0x90, 111, 7, 1000, 0xdeadbeef, one + b'opus'), ('127.0.0.1', PORT))\n"
      "two = struct.pack('!HH', 0x1000, 2) + bytes([3, 0, 16, 2, 0xb1, 0xb2, 0, 0])\n"
      "csrcs = struct.pack('!II', 1, 2)\n"
      "s.sendto(rtp(0xb2, 0x80 | 111, 8, 1960, 0xdeadbeef, csrcs + two + b'vp8!' + bytes([0, 0, 3])), ('127.0.0.1', PORT))\n";
  std::string with_port = script;
  // Replaces both places where PORT stands in the script. The loop ends because the digits put in
  // cannot contain the word again.
  for (size_t at; (at = with_port.find("PORT")) != std::string::npos;)
    with_port.replace(at, 4, std::to_string(receiver.port()));
  TempDir dir;
  const fs::path file = dir.path() / "send.py";
  std::ofstream(file) << with_port;
  ASSERT_EQ(std::system(("/usr/bin/python3 " + file.string()).c_str()), 0);
  const auto packets = receiver.Drain();
  ASSERT_EQ(packets.size(), 2u);

  RtpHeaderExtensionMap map;
  ASSERT_TRUE(map.Register(1, "urn:ietf:params:rtp-hdrext:ssrc-audio-level"));
  ASSERT_TRUE(map.Register(2, "urn:ietf:params:rtp-hdrext:toffset"));
  ASSERT_TRUE(map.Register(16, "urn:example:two-byte"));
  // Id 2 already stands for toffset, so another URI is refused and the first mapping still serves
  // the look-up below.
  EXPECT_FALSE(map.Register(2, "urn:other"));

  RtpPacketReceived one(&map, 5);
  ASSERT_TRUE(one.Parse(packets[0]));
  EXPECT_EQ(one.extension_profile(), RtpPacketReceived::kOneByteProfile);
  EXPECT_EQ(one.payload_type(), 111);
  EXPECT_FALSE(one.marker());
  // In the one-byte form 0x10 means id 1 with length 0 + 1, so the data is the single byte 0x55.
  // The 0x00 after it is padding between elements.
  EXPECT_EQ(std::vector<uint8_t>(one.GetExtension("urn:ietf:params:rtp-hdrext:ssrc-audio-level")->begin(),
                                 one.GetExtension("urn:ietf:params:rtp-hdrext:ssrc-audio-level")->end()),
            (std::vector<uint8_t>{0x55}));
  // 0x22 means id 2 with length 2 + 1, which covers a1 a2 a3.
  EXPECT_EQ(one.GetExtension("urn:ietf:params:rtp-hdrext:toffset")->size(), 3u);
  EXPECT_EQ(std::string(one.payload().begin(), one.payload().end()), "opus");

  RtpPacketReceived two(&map, 5);
  ASSERT_TRUE(two.Parse(packets[1]));
  // The second byte is 0x80 | 111: the top bit is the marker and the low seven bits are the
  // payload type.
  EXPECT_TRUE(two.marker());
  // The first byte 0xb2 reads as version 2, padding set, extension set and a CSRC count of 2. The
  // CSRCs come before the extension block.
  EXPECT_EQ(two.csrcs(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(two.extension_profile(), 0x1000);
  ASSERT_EQ(two.extensions().size(), 2u);
  // Id 3 has length 0 and was not registered, yet it is still listed. The two-byte form allows
  // empty elements, and the parser keeps ids that have no URI in the map.
  EXPECT_EQ(two.extensions()[0].id, 3);
  EXPECT_TRUE(two.extensions()[0].data.empty());
  EXPECT_EQ(two.GetExtension("urn:example:two-byte")->size(), 2u);
  // The last byte of the packet gives the padding length and counts itself, so 0, 0, 3 are cut off
  // and the payload ends at "vp8!".
  EXPECT_EQ(two.padding_size(), 3u);
  EXPECT_EQ(std::string(two.payload().begin(), two.payload().end()), "vp8!");
}

TEST(RtpTransportTest, BadPacketsAreDroppedAndStrangersGoToTheUnhandledCallback) {
  RtpMediaTransport transport;
  CollectingSink sink;
  RtpDemuxerCriteria criteria;
  criteria.ssrcs.insert(0x01020304);
  ASSERT_TRUE(transport.RegisterRtpDemuxerSink(criteria, &sink));
  CollectingSink other;
  EXPECT_FALSE(transport.RegisterRtpDemuxerSink(criteria, &other));  // the SSRC is taken
  std::vector<const RtpPacketReceived*> unhandled;
  int unhandled_count = 0;
  transport.SetUnhandledPacketCallback([&](const RtpPacketReceived&) { ++unhandled_count; });
  // Builds the 12-byte fixed header with payload type 96, sequence number 1, timestamp 1 and the
  // SSRC in network byte order. The first byte is left to the caller, since it holds the version,
  // padding, extension and CSRC count bits that the cases vary.
  auto packet = [](uint8_t first, uint32_t ssrc, std::vector<uint8_t> rest = {}) {
    std::vector<uint8_t> bytes = {first, 96, 0, 1, 0, 0, 0, 1, static_cast<uint8_t>(ssrc >> 24),
                                  static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8),
                                  static_cast<uint8_t>(ssrc)};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return std::make_shared<std::vector<uint8_t>>(bytes);
  };
  // Not version 2; a CSRC count past the end; padding longer than the packet; an extension
  // block past the end: none reaches a sink or the unhandled callback.
  for (auto bad : {packet(0x40, 0x01020304), packet(0x83, 0x01020304), packet(0xa0, 0x01020304, {1, 2, 9}),
                   packet(0x90, 0x01020304, {0xbe, 0xde, 0, 5})}) {
    // 0x40 is version 1; 0x83 claims three CSRCs, 12 bytes that are not there; 0xa0 ends in a
    // padding length of 9 with three bytes after the header; 0x90 announces an extension of five
    // words, 20 bytes, and carries none.
    transport.DemuxIncomingRtp(bad, 10);
  }
  // Two bytes are shorter than the fixed header, so parsing must stop before it reads any later
  // field.
  transport.DemuxIncomingRtp(std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{0x80, 96}), 10);
  EXPECT_TRUE(sink.packets.empty());
  EXPECT_EQ(unhandled_count, 0);
  transport.DemuxIncomingRtp(packet(0x80, 0x01020304, {7}), 10);
  // Well formed, but no sink asked for this SSRC, so it goes to the callback.
  transport.DemuxIncomingRtp(packet(0x80, 0x0a0b0c0d, {7}), 10);
  ASSERT_EQ(sink.packets.size(), 1u);
  EXPECT_EQ(sink.packets[0].arrival_time_us(), 10);
  EXPECT_EQ(unhandled_count, 1);
  EXPECT_TRUE(transport.UnregisterRtpDemuxerSink(&sink));
  transport.DemuxIncomingRtp(packet(0x80, 0x01020304, {7}), 10);
  // With its sink gone, the SSRC that was delivered before is now a stranger too, and the count
  // goes from 1 to 2.
  EXPECT_EQ(unhandled_count, 2);
}

TEST(RtpTransportTest, ReadyToSendIsRecomputedInALaterTaskNotNested) {
  SimulatedTaskQueue queue(0);
  auto transport = std::make_unique<RtpMediaTransport>();
  std::vector<bool> told;
  int depth = 0, deepest = 0;
  transport->SubscribeReadyToSend([&](bool ready) {
    // depth would reach 2 if a notice were sent while another is still running, so deepest keeps
    // proof of any nesting.
    deepest = std::max(deepest, ++depth);
    told.push_back(ready);
    // The first notice turns multiplexing off again: that change must wait for a later task.
    if (told.size() == 1) transport->SetRtcpMuxEnabled(false);
    --depth;
  });
  queue.PostTask(base::SourceLocation::Current(), base::BindOnce([](RtpMediaTransport* t) {
    t->SetRtcpMuxEnabled(true);
    t->SetRtpReadyToSend(true);  // RTP ready, RTCP not, multiplexed: ready
  }, transport.get()));
  // Runs the posted task and also the recompute it leaves behind: true from the first, false from
  // the second.
  queue.AdvanceBy(1);
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  EXPECT_EQ(deepest, 1);
  EXPECT_FALSE(transport->IsReadyToSend());
  // This change comes from outside a notice, so it takes effect at once: the third notice is there
  // without advancing the queue.
  transport->SetRtcpReadyToSend(true);
  EXPECT_TRUE(transport->IsReadyToSend());
  EXPECT_EQ(told.size(), 3u);

  // A recompute posted for a transport that is gone by the time it runs does nothing.
  told.clear();
  auto doomed = std::make_unique<RtpMediaTransport>();
  doomed->SubscribeReadyToSend([&](bool ready) {
    told.push_back(ready);
    if (told.size() == 1) doomed->SetRtpReadyToSend(false);
  });
  // The task gets a pointer to the unique_ptr so that it can destroy the transport itself while
  // the recompute is still queued.
  queue.PostTask(base::SourceLocation::Current(), base::BindOnce([](std::unique_ptr<RtpMediaTransport>* t) {
    (*t)->SetRtcpMuxEnabled(true);
    (*t)->SetRtpReadyToSend(true);
    t->reset();  // gone before the recompute it caused runs
  }, &doomed));
  queue.AdvanceBy(1);
  EXPECT_EQ(told, (std::vector<bool>{true}));
}

TEST(RtpTransportTest, DumpTextAndSettings) {
  const uint8_t bytes[] = {0x80, 0x60, 0xab};
  // The day is dropped from the time: 86400000 ms is one full day, and the remaining 61001 ms read
  // as 00:01:01.001.
  EXPECT_EQ(FormatRtpPacketDump(false, bytes, 86400000 + 61001), "\nI 00:01:01.001 000000 80 60 ab # RTP_DUMP");
  EXPECT_EQ(FormatRtpPacketDump(true, bytes, 23 * 3600000 + 59 * 60000 + 59999),
            "\nO 23:59:59.999 000000 80 60 ab # RTP_DUMP");
  // The SCTP form differs from the RTP one: six decimals in the time, a four-digit offset, and the
  // transport name at the end.
  EXPECT_EQ(FormatSctpPacketDump(true, "data", 86400000 + 61001, bytes),
            "\nO 00:01:01.001000 0000 80 60 ab # SCTP_PACKET data");
  // Off unless the switch or a call turns them on: nothing is logged while off.
  SetRtcPacketDumpsEnabled(false);
  EXPECT_FALSE(RtcPacketDumpsEnabled());

  class Settings : public RtcSettingsSource {
   public:
    std::string Lookup(std::string_view key) const override {
      if (key == "on") return "Enabled";
      if (key == "more") return "Enabled-100";
      if (key == "short") return "Enable";
      return "";
    }
  } settings;
  EXPECT_TRUE(IsSettingEnabled(settings, "on"));
  // The value is matched by its beginning: "Enabled-100" counts as on, while "Enable" is too
  // short, and a missing key reads as empty and counts as off.
  EXPECT_TRUE(IsSettingEnabled(settings, "more"));
  EXPECT_FALSE(IsSettingEnabled(settings, "short"));
  EXPECT_FALSE(IsSettingEnabled(settings, "missing"));
}

TEST(RtpTransportTest, OutsideCorpus) {
  const char* dir = std::getenv("BRONTILE_RTP_CORPUS");
  if (!dir || !*dir) GTEST_SKIP() << "BRONTILE_RTP_CORPUS is not set";
  RtpHeaderExtensionMap map;
  map.Register(1, "urn:a");
  const size_t files = fuzz::ForEachCorpusFile(dir, [&](const uint8_t* data, size_t size) {
    RtpPacketReceived packet(&map, 0);
    // Nothing is expected of the result, since corpus files may be malformed. On accepted input
    // the accessors run too, so that they are exercised on whatever the parser lets through.
    if (packet.Parse(std::span<const uint8_t>(data, size))) (void)packet.ToString(), (void)packet.payload();
  });
  // An empty directory would otherwise pass without testing anything.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace rtc
