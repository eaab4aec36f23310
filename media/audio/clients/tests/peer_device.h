// The device side of a stream, played by a forked child process: it shares the memfd mapping and
// holds the other end of the socketpair.
#ifndef BRONTILE_MEDIA_AUDIO_CLIENTS_TESTS_PEER_DEVICE_H_
#define BRONTILE_MEDIA_AUDIO_CLIENTS_TESTS_PEER_DEVICE_H_

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ipc/core/driver_object.h"

namespace media::testing {

// Runs `device` in a child process with its socket end; the child exits with what it returns.
class PeerDevice {
 public:
  // Socket for the client side.
  ipc::core::ScopedFd TakeClientSocket() { return std::move(client_); }

  PeerDevice() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      client_.reset(fds[0]);
      device_.reset(fds[1]);
    }
  }

  void Start(std::function<int(int socket)> device) {
    pid_ = ::fork();
    if (pid_ == 0) {
      client_.reset();
      ::_exit(device(device_.get()));
    }
    device_.reset();
  }

  // The child's exit status, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~PeerDevice() { Wait(); }

  // One exchange: send `word`, read the client's counter. False when the socket closed.
  static bool Exchange(int socket, uint32_t word, uint32_t* counter) {
    if (::send(socket, &word, sizeof word, MSG_NOSIGNAL) != sizeof word) return false;
    size_t got = 0;
    auto* bytes = reinterpret_cast<uint8_t*>(counter);
    while (got < sizeof *counter) {
      const ssize_t n = ::recv(socket, bytes + got, sizeof *counter - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  ipc::core::ScopedFd client_;
  ipc::core::ScopedFd device_;
  pid_t pid_ = -1;
};

// `frames` mono float samples of a 1 kHz sine at 48 kHz, made by ffmpeg.
inline std::vector<float> FfmpegSine(int frames) {
  const std::string command =
      "ffmpeg -v error -f lavfi -i sine=frequency=1000:sample_rate=48000 -ac 1 -frames:a " +
      std::to_string(frames) + " -f f32le - 2>/dev/null";
  std::vector<float> samples;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return samples;
  float buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, sizeof(float), 4096, pipe)) > 0)
    samples.insert(samples.end(), buffer, buffer + n);
  ::pclose(pipe);
  if (samples.size() > static_cast<size_t>(frames)) samples.resize(static_cast<size_t>(frames));
  return samples;
}

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_AUDIO_CLIENTS_TESTS_PEER_DEVICE_H_
