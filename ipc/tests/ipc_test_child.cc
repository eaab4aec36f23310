// The far process of the cross-process tests: accepts the invitation on the socket named on its
// command line and answers on slot 0 until the pipe closes.
//   echo: every message comes back; a wrapped descriptor in it is written to first.
//   relay: the first message carries a pipe end; everything after it is forwarded there.
//   pipe-drain: every message carries a data pipe consumer; the child reads it to its end and
//   answers with the result that ended it (4 bytes) and every byte it read.
//   backend: every message is answered with the name of the I/O thread's backend.
//   burst-exit: "ready", then on a word over the control pipe (slot 1) a burst, and the process
//   ends at once; drain: reads such a burst to its end.
//   pipes-close: at once sends "pipes" carrying one end of each of two new pipes (the other ends
//   closed) and closes the pipe; stays until the control pipe (slot 1) closes.
//   port-hop: pipe ends that travel from child to child through the parent (RunPortHops).
// --refuse-ring: the kernel's completion ring is refused to this process before the core
// starts, as a sandbox's system-call filter would.
// The raw-* modes never start the core: they write frames of their own on the socket.
//   raw-fd-flood: frames that declare no descriptors, each carrying 32.
//   raw-fd-surplus: the start of a frame that declares one descriptor, carrying 32.
//   raw-huge-header: a header announcing the largest frame, then 1 MiB of it, then the end.
//   raw-oversize: a header announcing a frame past the limit.
//   raw-short-frame: a whole frame too short for the routing layer.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>

#include <cstring>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/command_line.h"
#include "base/task/message_loop.h"
#include "ipc/core/core.h"
#include "ipc/core/port_backend.h"
#include "ipc/core/transport/io_thread.h"
#include "ipc/core/transport/loop_reads.h"
#include "ipc/tests/core_test_util.h"

using namespace ipc::core;

namespace {

bool WaitReadable(IpcHandle pipe) {
  for (;;) {
    if (ipc::core::testing::WaitForSignals(pipe, kSignalReadable,
                                           std::chrono::hours(1))) {
      return true;
    }
    HandleSignalsState state{};
    if (QueryHandleSignals(pipe, &state) != kOk) return false;
    if (!(state.satisfiable & kSignalReadable)) return false;
  }
}

// Returns once the I/O thread is through with what it was doing: parcels it took from a pipe to
// send on (over a link it has just installed, say) have left the process before it ends. What
// is still in the process when it ends is lost; what left it is the peers' to take.
void WaitForTheIoThread() {
  std::promise<void> through;
  IoThread::Get().PostTask([&through] { through.set_value(); });
  through.get_future().wait();
}

// Reads "0", "1", ... up to "end" from `port`, each once and in order; the count, or -1 (told on
// stderr) when the route ends first or a message is out of place.
int ReadNumbers(IpcHandle port, const char* who, int index) {
  for (int next = 0;;) {
    if (!WaitReadable(port)) {
      fprintf(stderr, "%s: port %d ended after %d messages\n", who, index, next);
      return -1;
    }
    std::string message;
    const uint32_t result = ipc::core::testing::ReadText(port, &message);
    if (result == kShouldWait) continue;
    if (result != kOk) return -1;
    if (message == "end") return next;
    if (message != std::to_string(next)) {
      fprintf(stderr, "%s: port %d wanted %d, read '%s'\n", who, index, next, message.c_str());
      return -1;
    }
    ++next;
  }
}

// The same read on the thread's message loop, which reads the sockets while it waits: a task
// reads what has come and looks again a millisecond later, until "end".
int LoopReadNumbers(base::MessageLoop* loop, IpcHandle port, const char* who, int index) {
  int next = 0;
  bool failed = false;
  base::RunLoop run_loop;
  std::function<void()> look;
  look = [&] {
    for (;;) {
      std::string message;
      const uint32_t result = ipc::core::testing::ReadText(port, &message);
      if (result == kShouldWait) break;
      if (result != kOk || (message != "end" && message != std::to_string(next))) {
        fprintf(stderr, "%s: port %d wanted %d, read result %u '%s'\n", who, index, next, result,
                message.c_str());
        failed = true;
        return run_loop.Quit();
      }
      if (message == "end") return run_loop.Quit();
      ++next;
    }
    HandleSignalsState state{};
    if (QueryHandleSignals(port, &state) != kOk || !(state.satisfiable & kSignalReadable)) {
      fprintf(stderr, "%s: port %d ended after %d messages\n", who, index, next);
      failed = true;
      return run_loop.Quit();
    }
    loop->task_runner()->PostDelayedTask(base::SourceLocation::Current(),
                                         base::BindOnce([](std::function<void()>* again) { (*again)(); }, &look),
                                         base::TimeDelta::FromMilliseconds(1));
  };
  loop->task_runner()->PostTask(base::SourceLocation::Current(),
                                base::BindOnce([](std::function<void()>* again) { (*again)(); }, &look));
  run_loop.Run();
  return failed ? -1 : next;
}

// Makes --ports pipes and sends one end of each on `pipe` (all first with --together, else one
// after another, each through before the next); on its own end of each it writes --early numbers
// at once, after --delay-ms milliseconds --late more, then "end". It then reads the reader's own
// numbers back on that end and last the reader's count of what it read, which must match.
int RunPortWriter(IpcHandle pipe, int ports, bool together, int early, int late, int delay_ms) {
  std::vector<IpcHandle> kept(static_cast<size_t>(ports));
  auto send = [&](int index) {
    IpcHandle sent = 0;
    if (CreateMessagePipe(nullptr, &kept[index], &sent) != kOk) return false;
    return ipc::core::testing::WriteText(pipe, "port", {sent}) == kOk;
  };
  auto write = [&](int index) -> int {
    int number = 0;
    for (; number < early; ++number) {
      if (ipc::core::testing::WriteText(kept[index], std::to_string(number), {}) != kOk) return 62;
    }
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    for (int i = 0; i < late; ++i, ++number) {
      if (ipc::core::testing::WriteText(kept[index], std::to_string(number), {}) != kOk) return 63;
    }
    if (ipc::core::testing::WriteText(kept[index], "end", {}) != kOk) return 64;
    if (ReadNumbers(kept[index], "port-writer", index) < 0) return 65;
    std::string count;
    if (!WaitReadable(kept[index]) || ipc::core::testing::ReadText(kept[index], &count) != kOk) {
      fprintf(stderr, "port-writer: port %d brought no count\n", index);
      return 66;
    }
    if (count != std::to_string(number)) {
      fprintf(stderr, "port-writer: port %d: the reader counted %s of %d\n", index,
              count.c_str(), number);
      return 67;
    }
    Close(kept[index]);
    return 0;
  };
  if (together) {
    for (int i = 0; i < ports; ++i) {
      if (!send(i)) return 60;
    }
  }
  for (int i = 0; i < ports; ++i) {
    if (!together && !send(i)) return 60;
    if (const int code = write(i)) return code;
  }
  return 0;
}

// Reads --ports messages each carrying a pipe end from `pipe` (all first with --together), and on
// each end the writer's numbers (on `loop` when given); it writes its own --late numbers and "end" on the end from a
// thread of its own meanwhile, after --delay-ms milliseconds, then its count. It keeps the end
// until the writer closes it.
int RunPortReader(IpcHandle pipe, int ports, bool together, int late, int delay_ms,
                  base::MessageLoop* loop) {
  std::vector<IpcHandle> received(static_cast<size_t>(ports));
  auto take = [&](int index) {
    std::string text;
    std::vector<IpcHandle> handles;
    if (!WaitReadable(pipe) || ipc::core::testing::ReadText(pipe, &text, &handles) != kOk ||
        handles.size() != 1) {
      return false;
    }
    received[index] = handles[0];
    return true;
  };
  auto read = [&](int index) -> int {
    const IpcHandle port = received[index];
    std::thread sender([port, late, delay_ms] {
      if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      for (int i = 0; i < late; ++i) ipc::core::testing::WriteText(port, std::to_string(i), {});
      ipc::core::testing::WriteText(port, "end", {});
    });
    const int count = loop ? LoopReadNumbers(loop, port, "port-reader", index)
                           : ReadNumbers(port, "port-reader", index);
    sender.join();
    if (count < 0) return 72;
    if (ipc::core::testing::WriteText(port, std::to_string(count), {}) != kOk) return 75;
    if (WaitReadable(port)) return 76;
    Close(port);
    return 0;
  };
  if (together) {
    for (int i = 0; i < ports; ++i) {
      if (!take(i)) return 71;
    }
  }
  for (int i = 0; i < ports; ++i) {
    if (!together && !take(i)) return 71;
    if (const int code = read(i)) return code;
  }
  return 0;
}

// One end of a pipe whose two ends travel: "<role> <hops> <number>" came with it, role 'w' (the
// writing end), 'c' (a writing end that closes as soon as it wrote its last message) or 'r' (the
// reading end), `number` the next number to write or to read.
struct HopEnd {
  IpcHandle end = 0;
  char role = 'r';
  int hops = 0;
  int number = 0;
};

// An end with hops left goes back to the parent as "<role> <hops - 1> <number>", which sends it
// on to the next child: the writer first writes --step numbers on it, the reader first reads
// what has come so far (never the last message). An end that arrived for good is played out: the
// writer writes up to --total numbers and "end" and, unless it closes at once, reads the reader's
// count back; the reader reads every number once and in order, then "end", writes its count and
// keeps its end until the writer closes. Each end played out tells the parent "done" or
// "failed"; the failures are the exit code once the parent closes the pipe.
int RunPortHops(IpcHandle pipe, int total, int step) {
  // An end that waits this long for what must come is taken as hung, and told.
  constexpr auto kHung = std::chrono::seconds(8);
  auto wait_readable = [kHung](IpcHandle end, std::string* why) {
    if (ipc::core::testing::WaitForSignals(end, kSignalReadable, kHung)) return true;
    HandleSignalsState state{};
    const bool ended =
        QueryHandleSignals(end, &state) != kOk || !(state.satisfiable & kSignalReadable);
    *why = ended ? "ended" : "hung";
    return false;
  };
  std::atomic<int> failures{0};
  std::vector<std::thread> players;
  auto report = [&](bool ok, const std::string& why) {
    if (!ok) {
      fprintf(stderr, "port-hop: %s\n", why.c_str());
      ++failures;
    }
    ipc::core::testing::WriteText(pipe, ok ? "done" : "failed", {});
  };
  auto read_next = [total, &wait_readable](HopEnd& e, bool wait, std::string* why) -> int {
    // 1 a number in order, 0 nothing yet (or "end"), -1 out of place, hung or the route ended.
    for (;;) {
      if (wait && !wait_readable(e.end, why)) {
        *why = "reading end " + *why + " after " + std::to_string(e.number) + " messages";
        return -1;
      }
      std::string message;
      const uint32_t result = ipc::core::testing::ReadText(e.end, &message);
      if (result == kShouldWait) {
        if (wait) continue;
        return 0;
      }
      if (result != kOk) {
        *why = "read result " + std::to_string(result) + " after " + std::to_string(e.number);
        return -1;
      }
      if (message == "end" && e.number == total) return 0;
      if (message != std::to_string(e.number)) {
        *why = "wanted " + std::to_string(e.number) + ", read '" + message + "'";
        return -1;
      }
      ++e.number;
      return 1;
    }
  };
  auto play = [&](HopEnd e) {
    std::string why;
    if (e.role == 'r') {
      while (e.number < total) {
        if (read_next(e, true, &why) < 0) return report(false, why);
      }
      // The last message is "end".
      if (read_next(e, true, &why) != 0) return report(false, why.empty() ? "no end" : why);
      ipc::core::testing::WriteText(e.end, std::to_string(e.number), {});
      while (wait_readable(e.end, &why)) {
        std::string extra;
        if (ipc::core::testing::ReadText(e.end, &extra) == kOk) {
          Close(e.end);
          return report(false, "a message after the end: '" + extra + "'");
        }
      }
      Close(e.end);
      if (why != "ended") return report(false, "the writer's closure never came");
      return report(true, "");
    }
    for (; e.number < total; ++e.number) {
      if (ipc::core::testing::WriteText(e.end, std::to_string(e.number), {}) != kOk) {
        Close(e.end);
        return report(false, "writing " + std::to_string(e.number) + " failed");
      }
    }
    if (ipc::core::testing::WriteText(e.end, "end", {}) != kOk) {
      Close(e.end);
      return report(false, "writing the end failed");
    }
    if (e.role == 'c') {
      Close(e.end);
      return report(true, "");
    }
    std::string count;
    if (!wait_readable(e.end, &why) || ipc::core::testing::ReadText(e.end, &count) != kOk) {
      Close(e.end);
      return report(false, "no count came back (" + why + ")");
    }
    Close(e.end);
    if (count != std::to_string(total)) return report(false, "the reader counted " + count);
    report(true, "");
  };
  while (WaitReadable(pipe)) {
    std::string text;
    std::vector<IpcHandle> handles;
    if (ipc::core::testing::ReadText(pipe, &text, &handles) != kOk) break;
    HopEnd e;
    if (handles.size() != 1 ||
        std::sscanf(text.c_str(), "%c %d %d", &e.role, &e.hops, &e.number) != 3) {
      fprintf(stderr, "port-hop: unexpected message '%s'\n", text.c_str());
      ++failures;
      continue;
    }
    e.end = handles[0];
    if (e.hops == 0) {
      players.emplace_back(play, e);
      continue;
    }
    std::string why;
    if (e.role == 'r') {
      while (e.number < total) {
        const int got = read_next(e, false, &why);
        if (got < 0) {
          report(false, why);
          break;
        }
        if (got == 0) break;
      }
      if (!why.empty()) {
        Close(e.end);
        continue;
      }
    } else {
      for (int i = 0; i < step && e.number < total; ++i, ++e.number) {
        if (ipc::core::testing::WriteText(e.end, std::to_string(e.number), {}) != kOk) {
          why = "writing " + std::to_string(e.number) + " before a hop failed";
          break;
        }
      }
      if (!why.empty()) {
        report(false, why);
        Close(e.end);
        continue;
      }
    }
    const std::string onward = std::string(1, e.role) + " " + std::to_string(e.hops - 1) + " " +
                               std::to_string(e.number);
    if (ipc::core::testing::WriteText(pipe, onward, {e.end}) != kOk) {
      fprintf(stderr, "port-hop: sending an end on failed\n");
      ++failures;
    }
  }
  for (std::thread& player : players) player.join();
  return std::min(failures.load(), 100);
}

void SendFrame(int fd, uint32_t num_bytes, uint32_t num_handles, size_t body, int fd_count) {
  std::vector<uint8_t> bytes(8 + body, 0);
  std::memcpy(bytes.data(), &num_bytes, 4);
  std::memcpy(bytes.data() + 4, &num_handles, 4);
  iovec iov{bytes.data(), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  std::vector<uint8_t> control(CMSG_SPACE(sizeof(int) * (fd_count > 0 ? fd_count : 1)));
  std::vector<int> fds;
  if (fd_count > 0) {
    msg.msg_control = control.data();
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fd_count);
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fd_count);
    for (int i = 0; i < fd_count; ++i) fds.push_back(::dup(STDERR_FILENO));
    std::memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * fds.size());
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
    iov.iov_base = bytes.data() + sent;
    iov.iov_len = bytes.size() - sent;
    msg.msg_control = nullptr;
    msg.msg_controllen = 0;
  }
  for (int f : fds) ::close(f);
}

// io_uring_setup fails with EPERM from here on; every other call is let through.
bool RefuseRing() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

int RunRawPeer(int fd, const std::string& mode) {
  // Misbehave only once the inviter's first frame has arrived: before that, its connect could
  // meet the broken link and fail instead of reporting it.
  char first;
  if (::read(fd, &first, 1) <= 0) return 8;
  if (mode == "raw-fd-flood") {
    for (int i = 0; i < 10; ++i) SendFrame(fd, 0, 0, 0, 32);
  } else if (mode == "raw-fd-surplus") {
    SendFrame(fd, 100, 1, 10, 32);
  } else if (mode == "raw-huge-header") {
    SendFrame(fd, kMaxFrameBytes, 0, 1 << 20, 0);
    return 0;  // the end of the stream follows the partial frame
  } else if (mode == "raw-oversize") {
    SendFrame(fd, kMaxFrameBytes + 1, 0, 0, 0);
  } else if (mode == "raw-short-frame") {
    SendFrame(fd, 4, 0, 4, 0);
  } else {
    return 9;
  }
  // Stays until the other side ends the connection.
  char byte;
  while (::read(fd, &byte, 1) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  const int fd = std::atoi(command_line.GetSwitchValue(kEndpointSwitch).c_str());
  const std::string mode = command_line.GetSwitchValue("mode");
  if (mode.rfind("raw-", 0) == 0) return RunRawPeer(fd, mode);
  if (command_line.HasSwitch("refuse-ring") && !RefuseRing()) return 10;
  if (!InitializeIpcCore()) return 2;
  IpcSupport support;
  PlatformHandleRecord handle{sizeof(PlatformHandleRecord), kPlatformHandleFd,
                              static_cast<uint64_t>(fd)};
  TransportEndpointRecord endpoint{sizeof(TransportEndpointRecord), 0, 1, 0, &handle};
  if (mode == "core-ports") {
    // The core's own invitation calls on the port-based back end: the names of --names, each
    // answering "<name>: <text>"; an isolated connection (--isolated-fd, a broker) accepts with
    // option bit 0.
    const bool isolated = command_line.HasSwitch("isolated-fd");
    if (isolated) handle.value = std::atoi(command_line.GetSwitchValue("isolated-fd").c_str());
    const HandleOptions accept_options{sizeof(HandleOptions), isolated ? 1u : 0u};
    IpcHandle invitation = 0;
    const uint32_t accepted = AcceptInvitation(&endpoint, &accept_options, &invitation);
    if (accepted == 2) return 46;  // the connection could not be made
    if (accepted != kOk || !invitation) return 40;
    std::vector<std::string> names;
    std::string list = command_line.GetSwitchValue("names");
    for (size_t at = 0; at <= list.size();) {
      const size_t comma = std::min(list.find(',', at), list.size());
      names.push_back(list.substr(at, comma - at));
      at = comma + 1;
    }
    std::vector<IpcHandle> pipes(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      if (ExtractMessagePipeFromInvitation(invitation, names[i].data(),
                                           static_cast<uint32_t>(names[i].size()), nullptr,
                                           &pipes[i]) != kOk) {
        return 41;
      }
    }
    IpcHandle again = 0;
    if (ExtractMessagePipeFromInvitation(invitation, names[0].data(),
                                         static_cast<uint32_t>(names[0].size()), nullptr,
                                         &again) != kNotFound) {
      return 42;
    }
    Close(invitation);
    for (size_t i = 0; i < names.size(); ++i) {
      if (!WaitReadable(pipes[i])) return 43;
      std::string text;
      if (ipc::core::testing::ReadText(pipes[i], &text) != kOk) return 44;
      if (ipc::core::testing::WriteText(pipes[i], names[i] + ": " + text, {}) != kOk) return 45;
    }
    for (IpcHandle pipe : pipes) {
      while (WaitReadable(pipe)) {
        std::string text;
        if (ipc::core::testing::ReadText(pipe, &text) != kOk) break;
      }
      Close(pipe);
    }
    return 0;
  }
  if (ipc::core::ports::PortBackendSelected()) {
    // The port-based back end: ports by name; each named pipe answers "<name>: <text>".
    std::unique_ptr<ipc::core::ports::PortInvitation> invitation;
    if (ipc::core::ports::PortInvitation::Accept(&endpoint, 0, &invitation) != kOk) return 30;
    IpcHandle pipes[2] = {};
    const char* names[2] = {"alpha", "beta"};
    for (int i = 0; i < 2; ++i) {
      if (invitation->ExtractMessagePipe(names[i], &pipes[i]) != kOk) return 31;
    }
    if (invitation->ExtractMessagePipe("alpha", &pipes[0]) != kNotFound) return 32;
    for (int i = 0; i < 2; ++i) {
      if (!WaitReadable(pipes[i])) return 33;
      std::string text;
      if (ipc::core::testing::ReadText(pipes[i], &text) != kOk) return 34;
      if (ipc::core::testing::WriteText(pipes[i], std::string(names[i]) + ": " + text, {}) != kOk) {
        return 35;
      }
    }
    for (IpcHandle pipe : pipes) {
      // Stays until the parent closes its end.
      while (WaitReadable(pipe)) {
        std::string text;
        if (ipc::core::testing::ReadText(pipe, &text) != kOk) break;
      }
      Close(pipe);
    }
    return 0;
  }
  IpcHandle invitation = 0;
  if (AcceptInvitation(&endpoint, nullptr, &invitation) != kOk) return 3;
  IpcHandle pipe = 0;
  const uint32_t slot = 0;
  if (ExtractMessagePipeFromInvitation(invitation, &slot, 4, nullptr, &pipe) != kOk) return 4;
  IpcHandle control = 0;
  if (mode == "burst-exit" || mode == "pipes-close" || mode == "hand-back") {
    const uint32_t control_slot = 1;
    if (ExtractMessagePipeFromInvitation(invitation, &control_slot, 4, nullptr, &control) != kOk) {
      return 4;
    }
  }
  Close(invitation);
  if (mode == "burst-exit") {
    // Says "ready" on the pipe, waits for a word on the control pipe, writes "0" to "99" and
    // "end" on the pipe, closes it and ends the process at once.
    if (ipc::core::testing::WriteText(pipe, "ready", {}) != kOk) return 26;
    if (!WaitReadable(control)) return 27;
    for (int i = 0; i < 100; ++i) {
      if (ipc::core::testing::WriteText(pipe, std::to_string(i), {}) != kOk) return 28;
    }
    if (ipc::core::testing::WriteText(pipe, "end", {}) != kOk) return 28;
    Close(pipe);
    WaitForTheIoThread();
    return 0;
  }
  if (mode == "hand-back") {
    // Sends its end of the pipe back on the control pipe, which leaves a proxy of it here between
    // two routers of the parent, then echoes what comes on the control pipe until it closes. A
    // pipe end that comes on it is kept: "hi" goes each way over it twenty times (the other end is
    // another child's), and "linked" is the answer.
    if (ipc::core::testing::WriteText(control, "end", {pipe}) != kOk) return 60;
    IpcHandle kept = 0;
    while (WaitReadable(control)) {
      std::string text;
      std::vector<IpcHandle> handles;
      if (ipc::core::testing::ReadText(control, &text, &handles) != kOk) break;
      if (handles.size() == 1 && !kept) {
        kept = handles[0];
        for (int i = 0; i < 20; ++i) {
          std::string hi;
          if (ipc::core::testing::WriteText(kept, "hi", {}) != kOk || !WaitReadable(kept) ||
              ipc::core::testing::ReadText(kept, &hi) != kOk || hi != "hi") {
            return 62;
          }
        }
        text = "linked";
      }
      if (ipc::core::testing::WriteText(control, text, {}) != kOk) return 61;
    }
    if (kept) Close(kept);
    Close(control);
    WaitForTheIoThread();
    return 0;
  }
  if (mode == "pipes-close") {
    // The process stays: a message lost on the way is not made up for by the loss of the link.
    std::vector<IpcHandle> sent(2);
    for (IpcHandle& end : sent) {
      IpcHandle kept = 0;
      if (CreateMessagePipe(nullptr, &kept, &end) != kOk) return 50;
      Close(kept);
    }
    if (ipc::core::testing::WriteText(pipe, "pipes", sent) != kOk) return 51;
    Close(pipe);
    while (WaitReadable(control)) {
      std::string text;
      if (ipc::core::testing::ReadText(control, &text) != kOk) break;
    }
    Close(control);
    return 0;
  }
  if (mode == "drain") {
    // Says "ready", then reads until the peer is gone: "ready", "0" to "99" and "end" must come,
    // in order and each once.
    if (ipc::core::testing::WriteText(pipe, "ready", {}) != kOk) return 26;
    std::vector<std::string> wanted = {"ready"};
    for (int i = 0; i < 100; ++i) wanted.push_back(std::to_string(i));
    wanted.push_back("end");
    size_t next = 0;
    while (WaitReadable(pipe)) {
      std::string text;
      if (ipc::core::testing::ReadText(pipe, &text) != kOk) break;
      if (next == wanted.size() || text != wanted[next]) {
        fprintf(stderr, "drain: wanted '%s', read '%s'\n",
                next < wanted.size() ? wanted[next].c_str() : "nothing", text.c_str());
        return 24;
      }
      ++next;
    }
    Close(pipe);
    if (next != wanted.size()) {
      fprintf(stderr, "drain: %zu of %zu messages arrived\n", next, wanted.size());
      return 23;
    }
    return 0;
  }
  if (mode == "port-writer" || mode == "port-reader") {
    const int ports = std::max(1, std::atoi(command_line.GetSwitchValue("ports").c_str()));
    const bool together = command_line.HasSwitch("together");
    const int late = std::atoi(command_line.GetSwitchValue("late").c_str());
    const int delay_ms = std::atoi(command_line.GetSwitchValue("delay-ms").c_str());
    int code = 0;
    if (mode == "port-writer") {
      const int early = std::atoi(command_line.GetSwitchValue("early").c_str());
      code = RunPortWriter(pipe, ports, together, early, late, delay_ms);
    } else {
      // With --loop it reads on a message loop that reads the sockets while it waits.
      std::unique_ptr<base::MessageLoop> loop;
      if (command_line.HasSwitch("loop")) {
        loop = std::make_unique<base::MessageLoop>();
        ReadSocketsWhileLoopWaits();
      }
      code = RunPortReader(pipe, ports, together, late, delay_ms, loop.get());
    }
    Close(pipe);
    WaitForTheIoThread();
    return code;
  }
  if (mode == "port-hop") {
    const int code =
        RunPortHops(pipe, std::atoi(command_line.GetSwitchValue("total").c_str()),
                    std::max(1, std::atoi(command_line.GetSwitchValue("step").c_str())));
    Close(pipe);
    WaitForTheIoThread();
    return code;
  }
  if (mode == "converse") {
    // Sends "0" to "1999" from a thread of its own while it reads what the other end sends, which
    // must be the same numbers, each once and in order.
    constexpr int kCount = 2000;
    std::thread sender([pipe] {
      for (int i = 0; i < kCount; ++i) {
        if (ipc::core::testing::WriteText(pipe, std::to_string(i), {}) != kOk) return;
      }
    });
    int next = 0;
    while (next < kCount && WaitReadable(pipe)) {
      std::string text;
      std::vector<IpcHandle> handles;
      const uint32_t result = ipc::core::testing::ReadText(pipe, &text, &handles);
      if (result == kShouldWait) continue;
      if (result != kOk || text != std::to_string(next)) {
        fprintf(stderr, "converse: wanted %d, read result %u text '%s'\n", next, result,
                text.c_str());
        break;
      }
      ++next;
    }
    sender.join();
    if (next != kCount) {
      fprintf(stderr, "converse: %d of %d arrived\n", next, kCount);
      return 20;
    }
    // Both ends stay until each has read everything: "done" follows the numbers each way. (A
    // process that ends while the bridge is being removed cuts what still crosses it.)
    if (ipc::core::testing::WriteText(pipe, "done", {}) != kOk) return 21;
    std::string last;
    while (last != "done" && WaitReadable(pipe)) {
      if (ipc::core::testing::ReadText(pipe, &last) != kOk) last.clear();
    }
    Close(pipe);
    return last == "done" ? 0 : 22;
  }
  IpcHandle forward_to = 0;
  while (WaitReadable(pipe)) {
    std::string text;
    std::vector<IpcHandle> handles;
    if (ipc::core::testing::ReadText(pipe, &text, &handles) != kOk) break;
    if (mode == "pipe-echo" && handles.size() == 2) {
      // Copies everything from the consumer it was sent to the producer it was sent.
      const IpcHandle in = handles[0];
      const IpcHandle out = handles[1];
      std::vector<uint8_t> chunk(65536);
      for (;;) {
        uint32_t n = static_cast<uint32_t>(chunk.size());
        const uint32_t r = ReadData(in, nullptr, chunk.data(), &n);
        if (r == kShouldWait) {
          if (!ipc::core::testing::WaitForSignals(in, kSignalReadable)) break;
          continue;
        }
        if (r != kOk) break;
        uint32_t at = 0;
        while (at < n) {
          uint32_t m = n - at;
          const uint32_t w = WriteData(out, chunk.data() + at, &m, nullptr);
          if (w == kShouldWait) {
            if (!ipc::core::testing::WaitForSignals(out, kSignalWritable)) return 7;
            continue;
          }
          if (w != kOk) return 8;
          at += m;
        }
      }
      Close(in);
      Close(out);
      continue;
    }
    if (mode == "pipe-drain" && handles.size() == 1) {
      const IpcHandle in = handles[0];
      std::string answer(4, '\0');
      uint32_t r;
      for (;;) {
        char chunk[1000];
        uint32_t n = sizeof(chunk);
        r = ReadData(in, nullptr, chunk, &n);
        if (r == kOk) {
          answer.append(chunk, n);
          continue;
        }
        if (r != kShouldWait) break;
        // Waiting ends with the pipe readable, or unable ever to be: the next read tells which.
        ipc::core::testing::WaitForSignals(in, kSignalReadable, std::chrono::seconds(10));
        HandleSignalsState state{};
        if (QueryHandleSignals(in, &state) != kOk) break;
        if (!(state.satisfied & kSignalReadable) && (state.satisfiable & kSignalReadable)) {
          break;  // still waiting after the trap gave up: r stays kShouldWait
        }
      }
      std::memcpy(answer.data(), &r, 4);
      Close(in);
      if (ipc::core::testing::WriteText(pipe, answer, {}) != kOk) return 11;
      continue;
    }
    if (mode == "send-close" && handles.size() == 1) {
      // Answers on the pipe end it was sent, then closes that end at once.
      if (ipc::core::testing::WriteText(handles[0], "answer " + text, {}) != kOk) return 9;
      Close(handles[0]);
      continue;
    }
    if (mode == "backend") {
      const IoThread& io = IoThread::Get();
      if (ipc::core::testing::WriteText(pipe, IoThread::BackendName(io.backend()), {}) != kOk) {
        break;
      }
      continue;
    }
    if (mode == "relay") {
      if (!forward_to && handles.size() == 1) {
        forward_to = handles[0];
        continue;
      }
      ipc::core::testing::WriteText(forward_to, text, handles);
      continue;
    }
    for (IpcHandle& h : handles) {
      PlatformHandleRecord record{sizeof(PlatformHandleRecord), 0, 0};
      if (UnwrapPlatformHandle(h, nullptr, &record) != kOk) continue;
      const std::string note = "child saw it\n";
      if (::write(static_cast<int>(record.value), note.data(), note.size()) < 0) return 5;
      if (WrapPlatformHandle(&record, nullptr, &h) != kOk) return 6;
    }
    if (ipc::core::testing::WriteText(pipe, text, handles) != kOk) break;
  }
  if (forward_to) Close(forward_to);
  Close(pipe);
  return 0;
}
