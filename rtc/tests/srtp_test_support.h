// What the SRTP and DTLS tests share: a network thread to run transports on, log capture, RTP
// packets and keys made up for a test, free loopback ports and a scratch directory.
#ifndef BRONTILE_RTC_TESTS_SRTP_TEST_SUPPORT_H_
#define BRONTILE_RTC_TESTS_SRTP_TEST_SUPPORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "base/process/process.h"
#include "gtest/gtest.h"
#include "rtc/base/rtc_thread.h"
#include "rtc/transport/rtp_demuxer.h"
#include "rtc/transport/rtp_packet.h"

namespace rtc {

inline std::vector<uint8_t> KeyBytes(uint8_t fill, size_t length) {
  std::vector<uint8_t> key(length);
  for (size_t i = 0; i < length; ++i) key[i] = static_cast<uint8_t>(fill + i);
  return key;
}

// An RTP packet: version 2, no extensions, `payload_size` bytes of payload.
inline std::vector<uint8_t> MakeRtpPacket(uint8_t payload_type, uint16_t sequence, uint32_t ssrc,
                                          size_t payload_size) {
  std::vector<uint8_t> packet(12 + payload_size);
  packet[0] = 0x80;
  packet[1] = payload_type;
  packet[2] = static_cast<uint8_t>(sequence >> 8);
  packet[3] = static_cast<uint8_t>(sequence);
  const uint32_t timestamp = sequence * 960u;
  for (int i = 0; i < 4; ++i) {
    packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  }
  for (size_t i = 0; i < payload_size; ++i) packet[12 + i] = static_cast<uint8_t>(i * 7 + sequence);
  return packet;
}

// Everything logged while it lives (from any thread).
class LogCapture {
 public:
  LogCapture() {
    base::SetLogMessageHandler([this](base::LogSeverity, const char*, int, std::string_view message) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_ += message;
      text_ += '\n';
      return true;
    });
  }
  ~LogCapture() { base::SetLogMessageHandler({}); }
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  bool Holds(std::string_view part) const { return Text().find(part) != std::string::npos; }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// The network thread of a test: transports are made, used and destroyed inside Run.
class NetworkThread {
 public:
  NetworkThread() : thread_(RtcThread::Create("test-network")) {}
  ~NetworkThread() { thread_->Stop(); }
  template <typename F>
  void Run(F&& f) {
    BlockingCall(*thread_, std::forward<F>(f));
  }
  // Polls `done` on the thread until it holds or `seconds` pass.
  bool WaitFor(const std::function<bool()>& done, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (BlockingCall(*thread_, [&] { return done(); })) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  RtcThread* thread() const { return thread_.get(); }

 private:
  std::shared_ptr<RtcThread> thread_;
};

class CollectingSink : public RtpPacketSink {
 public:
  void OnRtpPacket(const RtpPacketReceived& packet) override { packets.push_back(packet.bytes()); }
  std::vector<std::vector<uint8_t>> packets;
};

inline bool HaveProgram(const char* path) { return ::access(path, X_OK) == 0; }

// A UDP port on 127.0.0.1 that was free a moment ago (another process may take it before a child
// binds it: LaunchOnFreeUdpPort below tries again on another one).
inline uint16_t FreeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The local ports of the UDP sockets (IPv4 or IPv6) that process `pid` or a child of it holds
// (a program run under timeout(1)): their descriptors' socket inodes, looked up in /proc/net/udp
// and udp6.
inline std::vector<uint16_t> UdpPortsOf(pid_t pid) {
  std::vector<std::string> inodes;
  std::vector<std::string> pids = {std::to_string(pid)};
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pids[0] + "/task", error)) {
    std::ifstream children(task.path() / "children");
    for (std::string child; children >> child;) pids.push_back(child);
  }
  for (const std::string& holder : pids) {
    const std::filesystem::path fds = "/proc/" + holder + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (!error && target.starts_with("socket:[") && target.ends_with("]"))
        inodes.push_back(target.substr(8, target.size() - 9));
    }
  }
  std::vector<uint16_t> ports;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      for (const std::string& held : inodes) {
        if (held == inode) ports.push_back(static_cast<uint16_t>(std::strtoul(local.c_str() + colon + 1, nullptr, 16)));
      }
    }
  }
  return ports;
}

// A child that holds a UDP port: `launch(port)` starts it on the port given, writing its standard
// error to `log`; this waits until it holds the port. A port picked as free may be taken by another
// process before the child binds it: a child that exits saying so is started again on another port.
struct ChildOnPort {
  base::Process process;
  uint16_t port = 0;
};

inline ChildOnPort LaunchOnFreeUdpPort(const std::function<base::Process(uint16_t)>& launch, const std::string& log,
                                       std::string* failure) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    ChildOnPort child;
    child.port = FreeUdpPort();
    child.process = launch(child.port);
    if (!child.process.IsValid()) {
      *failure = "the child could not be started";
      return {};
    }
    // Up to 30 s: a loaded machine may be slow to start it.
    bool exited = false;
    for (int i = 0; i < 3000 && !exited; ++i) {
      const std::vector<uint16_t> ports = UdpPortsOf(child.process.Pid());
      if (std::find(ports.begin(), ports.end(), child.port) != ports.end()) return child;
      int code = 0;
      exited = child.process.WaitForExitWithTimeout(base::TimeDelta::FromMilliseconds(10), &code);
    }
    const std::string text = ReadText(log);
    if (!exited || text.find("Address already in use") == std::string::npos) {
      if (!exited) child.process.Terminate(true, true);
      *failure = "the child never held port " + std::to_string(child.port) + ": " + text;
      return {};
    }
  }
  *failure = "every port tried was taken";
  return {};
}

class ScratchDir {
 public:
  explicit ScratchDir(const char* prefix)
      : path_(std::filesystem::temp_directory_path() /
              (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(next_++))) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  static inline int next_ = 0;
  std::filesystem::path path_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TESTS_SRTP_TEST_SUPPORT_H_
