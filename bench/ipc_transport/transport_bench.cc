// Message round trips and 1 MiB data-pipe transfers between two real processes, beside a raw
// Unix-socket ping-pong and a raw pipe(2) copy of the same bytes. The program re-executes itself
// with --child=<kind> to play the far process.
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/process/process.h"
#include "ipc/core/core.h"

namespace {

using namespace ipc::core;

constexpr size_t kMessageSize = 64;
constexpr size_t kTransferSize = 1 << 20;
constexpr uint32_t kRingSize = 256 * 1024;
// The data-pipe transfer also runs with both rings (data pipe and pipe(2)) at this size.
constexpr uint32_t kLargeRingSize = 1 << 20;

// One trap kept for the life of a wait loop: Wait() returns once `signals` is satisfied, or false
// when it never will be.
class SignalWaiter {
 public:
  SignalWaiter(IpcHandle handle, uint32_t signals) : handle_(handle), signals_(signals) {
    CHECK_EQ(CreateTrap(&SignalWaiter::OnEvent, nullptr, &trap_), kOk);
    CHECK_EQ(AddTrigger(trap_, handle, signals, reinterpret_cast<uintptr_t>(this), nullptr), kOk);
  }
  ~SignalWaiter() { DestroyTrap(trap_); }

  bool Wait() {
    {
      std::lock_guard guard(lock_);
      fired_ = false;
    }
    TrapEvent event{};
    uint32_t num_events = 1;
    const uint32_t result = ArmTrap(trap_, nullptr, &num_events, &event);
    if (result != kOk) return num_events == 1 && (event.satisfied & signals_);
    std::unique_lock guard(lock_);
    cv_.wait(guard, [&] { return fired_; });
    return result_ == 0;
  }

 private:
  // Notified once the lock is let go, so the woken thread does not block on it at once.
  static void OnEvent(const TrapEvent* event) {
    auto* self = reinterpret_cast<SignalWaiter*>(event->trigger_context);
    {
      std::lock_guard guard(self->lock_);
      self->fired_ = true;
      self->result_ = event->result;
    }
    self->cv_.notify_one();
  }

  IpcHandle handle_;
  uint32_t signals_;
  TrapHandle trap_ = 0;
  std::mutex lock_;
  std::condition_variable cv_;
  bool fired_ = false;
  uint32_t result_ = 0;
};

uint32_t Write(IpcHandle pipe, const void* bytes, size_t size, std::vector<IpcHandle> handles = {}) {
  MessageHandle message = 0;
  CreateMessage(nullptr, &message);
  AppendMessageData(message, bytes, static_cast<uint32_t>(size), handles.data(),
                    static_cast<uint32_t>(handles.size()));
  const uint32_t result = WriteMessage(pipe, message, nullptr);
  if (result != kOk) DestroyMessage(message);
  return result;
}

// Reads one message into `bytes`; its handles go to `handles`.
uint32_t Read(IpcHandle pipe, std::string* bytes, std::vector<IpcHandle>* handles = nullptr) {
  MessageHandle message = 0;
  const uint32_t result = ReadMessage(pipe, nullptr, &message);
  if (result != kOk) return result;
  const void* data = nullptr;
  uint32_t size = 0;
  IpcHandle out[4];
  uint32_t count = 4;
  GetMessageData(message, &data, &size, out, &count);
  bytes->assign(static_cast<const char*>(data), size);
  for (uint32_t i = 0; i < count; ++i) {
    if (handles) {
      handles->push_back(out[i]);
    } else {
      Close(out[i]);
    }
  }
  DestroyMessage(message);
  return kOk;
}

// ---- Placement ----

// Where both processes run: as the scheduler likes, both on the same two cores, both on one core.
enum Placement { kAnywhere = 0, kTwoCores = 1, kOneCore = 2 };

// The cores a placement uses, from those this process may run on; empty for kAnywhere.
std::vector<int> PlacementCores(int placement) {
  if (placement == kAnywhere) return {};
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  CHECK_EQ(::sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::vector<int> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE && cores.size() < (placement == kOneCore ? 1u : 2u); ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cores.push_back(cpu);
  }
  return cores;
}

std::string CoresText(const std::vector<int>& cores) {
  std::string text;
  for (int cpu : cores) text += (text.empty() ? "" : ",") + std::to_string(cpu);
  return text;
}

// Pins every thread of this process (those to come inherit it) to `cores`; all cores when empty.
void PinProcess(const std::vector<int>& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cores.empty()) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
  } else {
    for (int cpu : cores) CPU_SET(cpu, &set);
  }
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    ::sched_setaffinity(tid, sizeof(set), &set);
  }
}

// Pins this process for the life of one benchmark.
class ScopedPlacement {
 public:
  explicit ScopedPlacement(int placement) : cores_(PlacementCores(placement)) {
    if (!cores_.empty()) PinProcess(cores_);
  }
  ~ScopedPlacement() {
    if (!cores_.empty()) PinProcess({});
  }
  const std::vector<int>& cores() const { return cores_; }

 private:
  std::vector<int> cores_;
};

// ---- The far process ----

// Small messages are answered from the trap handler itself, on the thread that delivered them;
// a message carrying a consumer ends the echo and the main loop takes over.
struct Echo {
  IpcHandle pipe = 0;
  TrapHandle trap = 0;
  std::mutex lock;
  std::condition_variable cv;
  bool handed_over = false;
  MessageHandle pending = 0;
};
Echo g_echo;

void EchoPending() {
  for (;;) {
    MessageHandle message = 0;
    const uint32_t r = ReadMessage(g_echo.pipe, nullptr, &message);
    if (r == kShouldWait) {
      TrapEvent event{};
      uint32_t num_events = 1;
      if (ArmTrap(g_echo.trap, nullptr, &num_events, &event) == kOk) return;
      if (num_events == 1 && (event.satisfied & kSignalReadable)) continue;
      break;  // the peer is gone
    }
    if (r != kOk) break;
    const void* data = nullptr;
    uint32_t size = 0;
    uint32_t count = 0;
    if (GetMessageData(message, &data, &size, nullptr, &count) != kOk) {
      // It carries handles: put it back for the main loop by answering through it there.
      g_echo.pending = message;
      break;
    }
    Write(g_echo.pipe, data, size);
    DestroyMessage(message);
  }
  std::lock_guard guard(g_echo.lock);
  g_echo.handed_over = true;
  g_echo.cv.notify_all();
}

bool EchoFromHandler(IpcHandle pipe) {
  g_echo.pipe = pipe;
  if (CreateTrap([](const TrapEvent*) { EchoPending(); }, nullptr, &g_echo.trap) != kOk) {
    return false;
  }
  if (AddTrigger(g_echo.trap, pipe, kSignalReadable, 1, nullptr) != kOk) return false;
  EchoPending();
  std::unique_lock guard(g_echo.lock);
  g_echo.cv.wait(guard, [] { return g_echo.handed_over; });
  return true;
}

int RunIpcChild(int fd) {
  if (!InitializeIpcCore()) return 2;
  IpcSupport support;
  PlatformHandleRecord handle{sizeof(PlatformHandleRecord), kPlatformHandleFd,
                              static_cast<uint64_t>(fd)};
  TransportEndpointRecord endpoint{sizeof(TransportEndpointRecord), 0, 1, 0, &handle};
  IpcHandle invitation = 0;
  if (AcceptInvitation(&endpoint, nullptr, &invitation) != kOk) return 3;
  IpcHandle pipe = 0;
  const uint32_t slot = 0;
  if (ExtractMessagePipeFromInvitation(invitation, &slot, 4, nullptr, &pipe) != kOk) return 4;
  Close(invitation);
  std::vector<uint8_t> chunk(kLargeRingSize);
  if (!EchoFromHandler(pipe)) return 5;
  SignalWaiter readable(pipe, kSignalReadable);
  for (;;) {
    std::string text;
    std::vector<IpcHandle> handles;
    uint32_t r;
    if (g_echo.pending) {
      const void* data = nullptr;
      uint32_t size = 0;
      IpcHandle out[4];
      uint32_t count = 4;
      GetMessageData(g_echo.pending, &data, &size, out, &count);
      handles.assign(out, out + count);
      DestroyMessage(std::exchange(g_echo.pending, 0));
      r = kOk;
    } else {
      r = Read(pipe, &text, &handles);
    }
    if (r == kShouldWait) {
      if (!readable.Wait()) break;
      continue;
    }
    if (r != kOk) break;
    if (handles.size() == 1) {
      // A consumer: drain it, acknowledging every kTransferSize bytes.
      const IpcHandle consumer = handles[0];
      SignalWaiter data(consumer, kSignalReadable);
      size_t received = 0;
      for (;;) {
        uint32_t n = static_cast<uint32_t>(chunk.size());
        const uint32_t rr = ReadData(consumer, nullptr, chunk.data(), &n);
        if (rr == kShouldWait) {
          if (!data.Wait()) break;
          continue;
        }
        if (rr != kOk) break;
        received += n;
        if (received >= kTransferSize) {
          received -= kTransferSize;
          Write(pipe, "done", 4);
        }
      }
      Close(consumer);
      continue;
    }
    Write(pipe, text.data(), text.size());
  }
  Close(pipe);
  return 0;
}

int RunRawSocketChild(int fd) {
  char buffer[kMessageSize];
  for (;;) {
    size_t got = 0;
    while (got < kMessageSize) {
      const ssize_t n = ::read(fd, buffer + got, kMessageSize - got);
      if (n <= 0) return 0;
      got += static_cast<size_t>(n);
    }
    if (::write(fd, buffer, kMessageSize) != static_cast<ssize_t>(kMessageSize)) return 1;
  }
}

int RunRawPipeChild(int in, int out) {
  std::vector<uint8_t> buffer(kLargeRingSize);
  size_t received = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n <= 0) return 0;
    received += static_cast<size_t>(n);
    if (received >= kTransferSize) {
      received -= kTransferSize;
      if (::write(out, "d", 1) != 1) return 1;
    }
  }
}

// ---- The near process ----

base::Process Spawn(const std::string& kind, std::vector<std::pair<int, int>> fds,
                    const std::vector<int>& cores = {}, bool poll = false) {
  base::LaunchOptions options;
  options.fds_to_remap = std::move(fds);
  // The resolved path (not /proc/self/exe) keeps tools that run this program in charge of the
  // far process too.
  static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> argv = {self, "--child=" + kind,
                                   std::string("--") + kEndpointSwitch + "=3"};
  if (!cores.empty()) argv.push_back("--cores=" + CoresText(cores));
  if (poll) argv.push_back("--poll");
  return base::LaunchProcess(argv, options);
}

void EnsureCore() {
  static bool once = [] {
    IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    CHECK(InitializeIpcCore(configuration));
    return true;
  }();
  (void)once;
}

struct IpcChild {
  explicit IpcChild(const std::vector<int>& cores = {}, bool poll = false) {
    EnsureCore();
    int sockets[2];
    CHECK_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    process = Spawn("ipc", {{sockets[1], 3}}, cores, poll);
    ::close(sockets[1]);
    IpcHandle invitation = 0;
    CHECK_EQ(CreateInvitation(nullptr, &invitation), kOk);
    const uint32_t slot = 0;
    CHECK_EQ(AttachMessagePipeToInvitation(invitation, &slot, 4, nullptr, &pipe), kOk);
    PlatformHandleRecord handle{sizeof(PlatformHandleRecord), kPlatformHandleFd,
                                static_cast<uint64_t>(sockets[0])};
    TransportEndpointRecord endpoint{sizeof(TransportEndpointRecord), 0, 1, 0, &handle};
    CHECK_EQ(SendInvitation(invitation, nullptr, &endpoint, nullptr, 0, nullptr), kOk);
  }
  ~IpcChild() {
    Close(pipe);
    int code = 0;
    process.WaitForExit(&code);
  }
  base::Process process;
  IpcHandle pipe = 0;
};

// Each iteration is kBatch round trips. Replies are taken in the trap handler on the thread that
// delivers them, which sends the next message at once, as the far side does.
constexpr int kBatch = 100;

struct PingPong {
  IpcHandle pipe = 0;
  TrapHandle trap = 0;
  std::string payload = std::string(kMessageSize, 'm');
  std::mutex lock;
  std::condition_variable cv;
  int remaining = 0;
};
PingPong g_ping;

void OnReply(const TrapEvent*) {
  for (;;) {
    MessageHandle message = 0;
    const uint32_t r = ReadMessage(g_ping.pipe, nullptr, &message);
    if (r == kShouldWait) {
      TrapEvent event{};
      uint32_t num_events = 1;
      if (ArmTrap(g_ping.trap, nullptr, &num_events, &event) == kOk) return;
      continue;
    }
    CHECK_EQ(r, kOk);
    DestroyMessage(message);
    std::lock_guard guard(g_ping.lock);
    if (--g_ping.remaining > 0) {
      CHECK_EQ(Write(g_ping.pipe, g_ping.payload.data(), g_ping.payload.size()), kOk);
    } else {
      g_ping.cv.notify_all();
    }
  }
}

// Times our side and the baseline back to back in every iteration, so that both see the same
// load; the benchmark's time is ours.
struct SideBySide {
  using Clock = std::chrono::steady_clock;
  template <typename Ours, typename Baseline>
  void Iteration(benchmark::State& state, Ours ours, Baseline baseline) {
    const auto start = Clock::now();
    ours();
    const auto middle = Clock::now();
    baseline();
    const auto end = Clock::now();
    ours_time += middle - start;
    baseline_time += end - middle;
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  // Our time over the baseline's.
  double TimeRatio() const {
    return std::chrono::duration<double>(ours_time).count() /
           std::chrono::duration<double>(baseline_time).count();
  }
  Clock::duration ours_time{};
  Clock::duration baseline_time{};
};

// The raw baseline: a socket to a child that echoes every 64 bytes.
class RawSocketChild {
 public:
  explicit RawSocketChild(const std::vector<int>& cores) {
    int sockets[2];
    CHECK_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    process_ = Spawn("raw-socket", {{sockets[1], 3}}, cores);
    ::close(sockets[1]);
    fd_ = sockets[0];
  }
  ~RawSocketChild() {
    ::close(fd_);
    int code = 0;
    process_.WaitForExit(&code);
  }
  void RoundTrips(int count) {
    char buffer[kMessageSize] = {};
    for (int i = 0; i < count; ++i) {
      CHECK_EQ(::write(fd_, buffer, kMessageSize), static_cast<ssize_t>(kMessageSize));
      size_t got = 0;
      while (got < kMessageSize) {
        const ssize_t n = ::read(fd_, buffer + got, kMessageSize - got);
        CHECK_GT(n, 0);
        got += static_cast<size_t>(n);
      }
    }
  }

 private:
  base::Process process_;
  int fd_ = -1;
};

void IpcRoundTrips(IpcHandle pipe, int count) {
  std::unique_lock guard(g_ping.lock);
  g_ping.remaining = count;
  CHECK_EQ(Write(pipe, g_ping.payload.data(), g_ping.payload.size()), kOk);
  g_ping.cv.wait(guard, [] { return g_ping.remaining == 0; });
}

// Arg: the placement. Each iteration is kBatch IPC round trips then kBatch raw ones between the
// same placement, so that both see the same load; the time is the IPC side's, and `ratio` is IPC
// time over raw time. The polling variant lets both I/O threads poll for 30 us after traffic,
// which only pays on cores nothing else wants.
void MessageRoundTrip(benchmark::State& state, bool poll) {
  ScopedPlacement placement(static_cast<int>(state.range(0)));
  if (poll) IoThread::SetPollAfterActivity(std::chrono::microseconds(30));
  IpcChild child(placement.cores(), poll);
  RawSocketChild raw(placement.cores());
  g_ping.pipe = child.pipe;
  CHECK_EQ(CreateTrap(OnReply, nullptr, &g_ping.trap), kOk);
  CHECK_EQ(AddTrigger(g_ping.trap, child.pipe, kSignalReadable, 1, nullptr), kOk);
  CHECK_EQ(ArmTrap(g_ping.trap, nullptr, nullptr, nullptr), kOk);
  SideBySide timing;
  for (auto _ : state) {
    timing.Iteration(state, [&] { IpcRoundTrips(child.pipe, kBatch); },
                     [&] { raw.RoundTrips(kBatch); });
  }
  DestroyTrap(g_ping.trap);
  IoThread::SetPollAfterActivity(std::chrono::microseconds(0));
  state.SetItemsProcessed(state.iterations() * kBatch);
  const double round_trips = static_cast<double>(state.iterations()) * kBatch;
  state.counters["raw_us"] =
      std::chrono::duration<double, std::micro>(timing.baseline_time).count() / round_trips;
  state.counters["ratio"] = timing.TimeRatio();
}

void BM_MessageRoundTrip(benchmark::State& state) { MessageRoundTrip(state, false); }
BENCHMARK(BM_MessageRoundTrip)
    ->ArgName("placement")
    ->Arg(kAnywhere)
    ->Arg(kTwoCores)
    ->Arg(kOneCore)
    ->UseManualTime();

void BM_MessageRoundTrip_Polling(benchmark::State& state) { MessageRoundTrip(state, true); }
BENCHMARK(BM_MessageRoundTrip_Polling)->ArgName("placement")->Arg(kAnywhere)->UseManualTime();

// The raw baseline: a pipe(2) to a child that acknowledges every kTransferSize bytes.
class RawPipeChild {
 public:
  explicit RawPipeChild(uint32_t ring_size) : ring_size_(ring_size) {
    int there[2];
    int back[2];
    CHECK_EQ(::pipe2(there, O_CLOEXEC), 0);
    CHECK_EQ(::pipe2(back, O_CLOEXEC), 0);
    ring_ok_ = ::fcntl(there[1], F_SETPIPE_SZ, ring_size_) >= static_cast<int>(ring_size_);
    process_ = Spawn("raw-pipe", {{there[0], 3}, {back[1], 4}});
    ::close(there[0]);
    ::close(back[1]);
    out_ = there[1];
    in_ = back[0];
  }
  ~RawPipeChild() {
    ::close(out_);
    ::close(in_);
    int code = 0;
    process_.WaitForExit(&code);
  }
  // False when the system refuses a pipe that large (fs.pipe-max-size).
  bool ring_ok() const { return ring_ok_; }
  void Transfer(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n =
          ::write(out_, bytes.data() + at, std::min<size_t>(bytes.size() - at, ring_size_ / 4));
      CHECK_GT(n, 0);
      at += static_cast<size_t>(n);
    }
    char ack;
    CHECK_EQ(::read(in_, &ack, 1), 1);
  }

 private:
  const uint32_t ring_size_;
  bool ring_ok_ = false;
  base::Process process_;
  int out_ = -1;
  int in_ = -1;
};

// Each iteration moves 1 MiB through a data pipe to the far process, then 1 MiB through a raw
// pipe, so both see the same load; the time is the data pipe's, and `ratio` is the data pipe's
// throughput over the raw pipe's. Both rings have the argument's size (KiB) and both writers
// hand over a quarter of it per call.
void BM_DataPipe1MiB(benchmark::State& state) {
  const uint32_t ring_size = static_cast<uint32_t>(state.range(0)) * 1024;
  IpcChild child;
  RawPipeChild raw(ring_size);
  if (!raw.ring_ok()) {
    state.SkipWithError("the system refuses a pipe of this size");
    return;
  }
  IpcHandle producer = 0;
  IpcHandle consumer = 0;
  DataPipeOptions options{sizeof(DataPipeOptions), 0, 1, ring_size};
  CHECK_EQ(CreateDataPipe(&options, &producer, &consumer), kOk);
  CHECK_EQ(Write(child.pipe, "", 0, {consumer}), kOk);
  std::vector<uint8_t> bytes(kTransferSize, 0x5a);
  SignalWaiter writable(producer, kSignalWritable);
  SignalWaiter readable(child.pipe, kSignalReadable);
  std::string ack;
  SideBySide timing;
  for (auto _ : state) {
    timing.Iteration(
        state,
        [&] {
          size_t at = 0;
          while (at < bytes.size()) {
            uint32_t n =
                static_cast<uint32_t>(std::min<size_t>(bytes.size() - at, ring_size / 4));
            const uint32_t r = WriteData(producer, bytes.data() + at, &n, nullptr);
            if (r == kShouldWait) {
              CHECK(writable.Wait());
              continue;
            }
            CHECK_EQ(r, kOk);
            at += n;
          }
          while (Read(child.pipe, &ack) == kShouldWait) CHECK(readable.Wait());
        },
        [&] { raw.Transfer(bytes); });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransferSize));
  state.counters["ratio"] = 1.0 / timing.TimeRatio();
  Close(producer);
}
BENCHMARK(BM_DataPipe1MiB)
    ->ArgName("ring_kib")
    ->Arg(kRingSize / 1024)
    ->Arg(kLargeRingSize / 1024)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--child=", 0) != 0) continue;
    base::CommandLine::Init(argc, argv);
    const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
    if (command_line.HasSwitch("cores")) {
      std::vector<int> cores;
      std::string list = command_line.GetSwitchValue("cores");
      for (size_t at = 0; at < list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        cores.push_back(std::stoi(list.substr(at, comma - at)));
        at = comma + 1;
      }
      PinProcess(cores);
    }
    if (command_line.HasSwitch("poll")) {
      IoThread::SetPollAfterActivity(std::chrono::microseconds(30));
    }
    const std::string kind = arg.substr(8);
    if (kind == "ipc") return RunIpcChild(3);
    if (kind == "raw-socket") return RunRawSocketChild(3);
    if (kind == "raw-pipe") return RunRawPipeChild(3, 4);
    return 9;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
