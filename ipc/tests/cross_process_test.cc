// Two real processes joined by an invitation over a socket pair.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "base/task/descriptor_watch.h"
#include "base/task/loop_waiter.h"
#include "base/task/message_loop.h"
#include "base/threading/waitable_event.h"
#include "ipc/core/core.h"
#include "ipc/core/transport/completion_ring.h"
#include "ipc/core/transport/io_thread.h"
#include "ipc/core/transport/loop_reads.h"
#include "ipc/core/transport/socket_transport.h"
#include "ipc/tests/core_test_util.h"

namespace ipc::core {
namespace {

using namespace std::chrono_literals;

// Polls until `signals` are satisfied or can no longer be; false on timeout or when unmet.
bool WaitFor(IpcHandle handle, uint32_t signals, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    HandleSignalsState state{};
    if (QueryHandleSignals(handle, &state) != kOk) return false;
    if (state.satisfied & signals) return true;
    if (!(state.satisfiable & signals)) return false;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// What the connection's error handler was told.
struct ErrorReports {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> texts;

  static void Handler(uint64_t context, const char* text, size_t length) {
    auto* reports = reinterpret_cast<ErrorReports*>(context);
    std::lock_guard guard(reports->lock);
    reports->texts.emplace_back(text, length);
    reports->changed.notify_all();
  }
  // The first report, waiting for it; empty when none comes.
  std::string First() {
    std::unique_lock guard(lock);
    changed.wait_for(guard, 10s, [&] { return !texts.empty(); });
    return texts.empty() ? std::string() : texts.front();
  }
};

struct ChildOptions {
  ErrorReports* reports = nullptr;
  // Sends the child's pidfd as the invitation's process record.
  bool process_record = false;
  // Keeps a second descriptor for the child's end of the socket in this process.
  bool keep_child_end = false;
  // The child's kernel refuses it a completion ring.
  bool refuse_ring = false;
  // Variables set in the child's environment.
  std::map<std::string, std::optional<std::string>> environment;
  // A second pipe to the child (the invitation's slot 1), apart from the one a test may merge.
  bool control_pipe = false;
  // More switches for the child.
  std::vector<std::string> switches;
  // The child's standard error goes here when set.
  int stderr_fd = -1;
};

class Child {
 public:
  explicit Child(const std::string& mode, ChildOptions child_options = {}) {
    testing::EnsureCore();
    int sockets[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    base::LaunchOptions options;
    options.fds_to_remap.emplace_back(sockets[1], 3);
    if (child_options.stderr_fd >= 0) {
      // Numbered above the ones remapped, so that neither remap overwrites the other's source.
      stderr_fd_ = ::fcntl(child_options.stderr_fd, F_DUPFD_CLOEXEC, 10);
      options.fds_to_remap.emplace_back(stderr_fd_, 2);
    }
    options.environment = child_options.environment;
    std::vector<std::string> argv = {IPC_TEST_CHILD_PATH,
                                     std::string("--") + kEndpointSwitch + "=3", "--mode=" + mode};
    if (child_options.refuse_ring) argv.push_back("--refuse-ring");
    argv.insert(argv.end(), child_options.switches.begin(), child_options.switches.end());
    process_ = base::LaunchProcess(argv, options);
    if (stderr_fd_ >= 0) ::close(stderr_fd_);
    if (child_options.keep_child_end) {
      kept_child_end_ = sockets[1];
    } else {
      ::close(sockets[1]);
    }
    EXPECT_TRUE(process_.IsValid());
    ProcessRecord record{sizeof(ProcessRecord), 0, 0};
    if (child_options.process_record) {
      pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, process_.Pid(), 0));
      EXPECT_GE(pidfd_, 0);
      record.process = static_cast<uint64_t>(pidfd_);
    }
    IpcHandle invitation = 0;
    EXPECT_EQ(CreateInvitation(nullptr, &invitation), kOk);
    const uint32_t slot = 0;
    EXPECT_EQ(AttachMessagePipeToInvitation(invitation, &slot, 4, nullptr, &pipe_), kOk);
    if (child_options.control_pipe) {
      const uint32_t control_slot = 1;
      EXPECT_EQ(AttachMessagePipeToInvitation(invitation, &control_slot, 4, nullptr, &control_), kOk);
    }
    PlatformHandleRecord handle{sizeof(PlatformHandleRecord), kPlatformHandleFd,
                                static_cast<uint64_t>(sockets[0])};
    TransportEndpointRecord endpoint{sizeof(TransportEndpointRecord), 0, 1, 0, &handle};
    EXPECT_EQ(SendInvitation(invitation, child_options.process_record ? &record : nullptr,
                             &endpoint, child_options.reports ? ErrorReports::Handler : nullptr,
                             reinterpret_cast<uintptr_t>(child_options.reports), nullptr),
              kOk);
  }
  ~Child() {
    if (pipe_) Close(pipe_);
    if (control_) Close(control_);
    if (kept_child_end_ >= 0) ::close(kept_child_end_);
    if (pidfd_ >= 0) ::close(pidfd_);
    if (process_.IsValid()) {
      int code = 0;
      if (!process_.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(10), &code)) {
        process_.Terminate(true, true);
      }
    }
  }
  IpcHandle pipe() const { return pipe_; }
  IpcHandle control() const { return control_; }
  IpcHandle TakeControl() { return std::exchange(control_, 0); }
  // The pipe end leaves the child's keeping (merged, or sent on).
  IpcHandle TakePipe() {
    const IpcHandle pipe = pipe_;
    pipe_ = 0;
    return pipe;
  }
  base::Process& process() { return process_; }
  int WaitForExit() {
    int code = -1;
    EXPECT_TRUE(process_.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(10), &code));
    return code;
  }

 private:
  base::Process process_;
  IpcHandle pipe_ = 0;
  IpcHandle control_ = 0;
  int kept_child_end_ = -1;
  int pidfd_ = -1;
  int stderr_fd_ = -1;
};

size_t OpenDescriptorCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t total = 0;
  size_t resident = 0;
  statm >> total >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(CrossProcessTest, EchoCarriesAWorkingDescriptor) {
  Child child("echo");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  PlatformHandleRecord record{sizeof(PlatformHandleRecord), kPlatformHandleFd,
                              static_cast<uint64_t>(fds[1])};
  IpcHandle wrapped = 0;
  ASSERT_EQ(WrapPlatformHandle(&record, nullptr, &wrapped), kOk);
  ASSERT_EQ(testing::WriteText(child.pipe(), "ping", {wrapped}), kOk);
  ASSERT_TRUE(WaitFor(child.pipe(), kSignalReadable));
  std::string text;
  std::vector<IpcHandle> handles;
  ASSERT_EQ(testing::ReadText(child.pipe(), &text, &handles), kOk);
  EXPECT_EQ(text, "ping");
  ASSERT_EQ(handles.size(), 1u);
  PlatformHandleRecord back{sizeof(PlatformHandleRecord), 0, 0};
  ASSERT_EQ(UnwrapPlatformHandle(handles[0], nullptr, &back), kOk);
  // The descriptor that came back is a new number for the same pipe.
  ASSERT_EQ(::write(static_cast<int>(back.value), "parent too\n", 11), 11);
  ::close(static_cast<int>(back.value));
  std::string got;
  char buffer[64];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0) got.append(buffer, n);
  EXPECT_EQ(got, "child saw it\nparent too\n");
  ::close(fds[0]);
}

TEST(CrossProcessTest, ManyMessagesArriveInOrder) {
  Child child("echo");
  constexpr int kCount = 500;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(testing::WriteText(child.pipe(), std::string(i % 7 * 1000, 'x') + std::to_string(i)),
              kOk);
  }
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(WaitFor(child.pipe(), kSignalReadable)) << i;
    std::string text;
    ASSERT_EQ(testing::ReadText(child.pipe(), &text), kOk);
    ASSERT_EQ(text, std::string(i % 7 * 1000, 'x') + std::to_string(i));
  }
}

// Reads a pipe on a message loop, as a page's channel does: a trap posts the reads to the loop.
// Counts the threads the trap fired on.
class LoopPipeReader {
 public:
  LoopPipeReader(base::MessageLoop& loop, IpcHandle pipe) : runner_(loop.task_runner()), pipe_(pipe) {
    EXPECT_EQ(CreateTrap(&LoopPipeReader::OnTrap, nullptr, &trap_), kOk);
    EXPECT_EQ(AddTrigger(trap_, pipe_, kSignalReadable | kSignalPeerClosed, reinterpret_cast<uintptr_t>(this), nullptr),
              kOk);
    Arm();
  }
  ~LoopPipeReader() {
    DestroyTrap(trap_);
    for (int fd : read_ends_) ::close(fd);
  }

  // Sends `texts` (those ending in "+fd" with a descriptor each) from a task of the loop, then
  // runs the loop until as many messages have come back; what came back so far.
  const std::vector<std::string>& SendAndReceive(const std::vector<std::string>& texts) {
    wanted_ = received_.size() + texts.size();
    base::RunLoop run_loop;
    run_loop_ = &run_loop;
    runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                           [](LoopPipeReader* self, std::vector<std::string> texts) {
                                                             for (const std::string& text : texts) self->Send(text);
                                                           },
                                                           this, texts));
    runner_->PostDelayedTask(base::SourceLocation::Current(), run_loop.QuitClosure(), base::TimeDelta::FromSeconds(10));
    run_loop.Run();
    run_loop_ = nullptr;
    return received_;
  }
  int fired_on_loop() const { return on_loop_.load(); }
  int fired_elsewhere() const { return elsewhere_.load(); }

  // Runs the loop until the pipe's peer is gone (or ten seconds pass); whether it went.
  bool RunUntilPeerClosed() {
    base::RunLoop run_loop;
    run_loop_ = &run_loop;
    wait_for_peer_closed_ = true;
    runner_->PostDelayedTask(base::SourceLocation::Current(), run_loop.QuitClosure(), base::TimeDelta::FromSeconds(10));
    run_loop.Run();
    run_loop_ = nullptr;
    wait_for_peer_closed_ = false;
    return PeerClosed();
  }

 private:
  static void OnTrap(const TrapEvent* event) {
    if (event->result != 0) return;
    auto* self = reinterpret_cast<LoopPipeReader*>(event->trigger_context);
    (self->runner_->RunsTasksInCurrentSequence() ? self->on_loop_ : self->elsewhere_)++;
    self->runner_->PostTask(base::SourceLocation::Current(),
                            base::BindOnce([](LoopPipeReader* reader) { reader->Drain(); }, self));
  }
  void Send(const std::string& text) {
    std::vector<IpcHandle> handles;
    if (text.ends_with("+fd")) {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      PlatformHandleRecord record{sizeof(PlatformHandleRecord), kPlatformHandleFd, static_cast<uint64_t>(fds[1])};
      IpcHandle wrapped = 0;
      ASSERT_EQ(WrapPlatformHandle(&record, nullptr, &wrapped), kOk);
      handles.push_back(wrapped);
      read_ends_.push_back(fds[0]);  // the child writes a line into it
    }
    ASSERT_EQ(testing::WriteText(pipe_, text.substr(0, text.size() - (handles.empty() ? 0 : 3)), handles), kOk);
  }
  void Drain() {
    for (;;) {
      std::string text;
      std::vector<IpcHandle> handles;
      if (testing::ReadText(pipe_, &text, &handles) != kOk) break;
      for (IpcHandle handle : handles) Close(handle);
      received_.push_back(handles.empty() ? text : text + "+fd");
    }
    if (run_loop_ && (wait_for_peer_closed_ ? PeerClosed() : received_.size() >= wanted_)) run_loop_->Quit();
    if (!PeerClosed()) Arm();
  }
  bool PeerClosed() const {
    HandleSignalsState state{};
    return QueryHandleSignals(pipe_, &state) == kOk && (state.satisfied & kSignalPeerClosed);
  }
  void Arm() {
    TrapEvent event{};
    event.struct_size = sizeof(event);
    uint32_t num_events = 1;
    // Already readable: read now.
    if (ArmTrap(trap_, nullptr, &num_events, &event) != kOk)
      runner_->PostTask(base::SourceLocation::Current(),
                        base::BindOnce([](LoopPipeReader* reader) { reader->Drain(); }, this));
  }

  std::shared_ptr<base::SingleThreadTaskRunner> runner_;
  const IpcHandle pipe_;
  TrapHandle trap_ = 0;
  std::vector<std::string> received_;
  std::vector<int> read_ends_;
  size_t wanted_ = 0;
  base::RunLoop* run_loop_ = nullptr;
  bool wait_for_peer_closed_ = false;
  std::atomic<int> on_loop_{0};
  std::atomic<int> elsewhere_{0};
};

// A loop that reads the sockets while it waits takes small frames itself and gives large ones and
// those with descriptors to the I/O thread: the echoes still come back in the order sent, alone
// and in bursts that mix the three.
TEST(CrossProcessTest, LoopReadsKeepTheOrderOfSmallLargeAndDescriptorFrames) {
  base::MessageLoop loop;
  ReadSocketsWhileLoopWaits();
  ASSERT_TRUE(base::CurrentLoopHasWaiter());
  Child child("echo");
  LoopPipeReader reader(loop, child.pipe());
  std::vector<std::string> sent;
  auto large = [](int i) { return std::string(kMaxBorrowedFrameBytes + 1000, 'L') + std::to_string(i); };
  for (int i = 0; i < 40; ++i) {
    sent.push_back("single " + std::to_string(i));
    ASSERT_EQ(reader.SendAndReceive({sent.back()}), sent) << i;
  }
  for (int i = 0; i < 30; ++i) {
    // Led by a large one, whose echo the I/O thread delivers.
    const std::vector<std::string> burst = {large(i), "a" + std::to_string(i), "b" + std::to_string(i) + "+fd",
                                            "c" + std::to_string(i), large(i + 1000), "d" + std::to_string(i)};
    sent.insert(sent.end(), burst.begin(), burst.end());
    ASSERT_EQ(reader.SendAndReceive(burst), sent) << i;
  }
  // With the epoll loop the loop reads the socket while it waits; the ring keeps it on the I/O thread.
  if (IoThread::Get().backend() == IoThread::Backend::kEpoll) { EXPECT_GT(reader.fired_on_loop(), 0); }
  EXPECT_GT(reader.fired_elsewhere(), 0);
  base::SetCurrentLoopWaiter(nullptr);
}

// A peer that dies while the waiting loop holds the socket in its set (the hang-up wakes every
// waiter of the socket, the loop and the I/O thread both): the loop sees the pipe's peer close, and
// so does every later loop's wait.
TEST(CrossProcessTest, APeerDyingWhileTheLoopReadsItsSocketIsSeen) {
  base::MessageLoop loop;
  ReadSocketsWhileLoopWaits();
  ASSERT_TRUE(base::CurrentLoopHasWaiter());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Child child("echo");
    LoopPipeReader reader(loop, child.pipe());
    ASSERT_EQ(reader.SendAndReceive({"before " + std::to_string(round)}).size(), 1u);
    // Killed from another thread while this one waits in the loop with the socket in its set.
    std::thread killer([&] {
      std::this_thread::sleep_for(20ms);
      child.process().Terminate(true, true);
    });
    const bool closed = reader.RunUntilPeerClosed();
    killer.join();
    EXPECT_TRUE(closed);
  }
  base::SetCurrentLoopWaiter(nullptr);
}

// A loop that reads the sockets and also watches a descriptor of its own (as the browser's main
// thread does its termination pipe) gets both: every byte written into the pipe is reported, and
// the echoes come back, some of them read off the socket on the loop's own thread.
TEST(CrossProcessTest, ALoopThatAlsoWatchesADescriptorServesBothInItsWait) {
  base::MessageLoop loop;
  ReadSocketsWhileLoopWaits();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  int seen = 0;
  std::unique_ptr<base::DescriptorWatch> watch = base::DescriptorWatch::Start(fds[0], base::BindRepeating([&] {
    char byte;
    while (::read(fds[0], &byte, 1) == 1) ++seen;
  }));
  ASSERT_TRUE(watch);
  Child child("echo");
  LoopPipeReader reader(loop, child.pipe());
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    sent.push_back("watched " + std::to_string(i));
    ASSERT_EQ(reader.SendAndReceive({sent.back()}), sent) << i;
  }
  // One round more: the last byte's report runs as a task of the loop before it.
  sent.push_back("last");
  ASSERT_EQ(reader.SendAndReceive({"last"}), sent);
  // On a loaded machine the I/O thread may have taken the last answers while this loop ran its
  // tasks, so that it never waited after the last bytes: the loop at rest waits, and its wait
  // serves the pipe.
  for (int rest = 0; seen < 20 && rest < 400; ++rest) {
    base::RunLoop run_loop;
    loop.task_runner()->PostDelayedTask(base::SourceLocation::Current(), run_loop.QuitClosure(),
                                        base::TimeDelta::FromMilliseconds(5));
    run_loop.Run();
  }
  EXPECT_EQ(seen, 20);
  if (IoThread::Get().backend() == IoThread::Backend::kEpoll) {
    // Likewise every answer may have come through the I/O thread: more rounds, until one is read
    // by this loop's own wait.
    for (int round = 0; reader.fired_on_loop() == 0 && round < 1000; ++round) {
      sent.push_back("again " + std::to_string(round));
      ASSERT_EQ(reader.SendAndReceive({sent.back()}), sent);
    }
    EXPECT_GT(reader.fired_on_loop(), 0);
  }
  watch.reset();
  ::close(fds[0]);
  ::close(fds[1]);
  base::SetCurrentLoopWaiter(nullptr);
}

// The write end of the pipe the signal handler below writes to.
int g_signal_pipe = -1;
void WriteOnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe, &byte, 1);
}

// Whether the thread `tid` of this process sleeps in an epoll wait.
bool SleepsInEpollWait(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;
  return number == SYS_epoll_wait || number == SYS_epoll_pwait || number == SYS_epoll_pwait2;
}

// A signal that comes while a reading loop sleeps in its wait has its handler run then, and what
// the handler does wakes the loop: here it writes to a pipe the loop watches, as the script
// runtime's handler does for a child that ended (the loop reaps the child once it reads it).
TEST(CrossProcessTest, ASignalWhileTheLoopSleepsInItsWaitRunsItsHandlerThere) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  g_signal_pipe = fds[1];
  struct sigaction action = {}, previous = {};
  action.sa_handler = &WriteOnSignal;
  action.sa_flags = SA_RESTART;
  sigfillset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
  std::atomic<pid_t> tid{0};
  int read_bytes = 0;
  std::thread loop_thread([&] {
    base::MessageLoop loop;
    ReadSocketsWhileLoopWaits();
    base::RunLoop run_loop;
    std::unique_ptr<base::DescriptorWatch> watch = base::DescriptorWatch::Start(fds[0], base::BindRepeating([&] {
      char byte;
      while (::read(fds[0], &byte, 1) == 1) ++read_bytes;
      run_loop.Quit();
    }));
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    run_loop.Run();
    watch.reset();
    base::SetCurrentLoopWaiter(nullptr);
  });
  // Signalled once it sleeps in the kernel (the loop has nothing else to do).
  bool sleeping = false;
  for (int i = 0; i < 10000 && !sleeping; ++i) {
    if (tid.load() != 0) sleeping = SleepsInEpollWait(tid.load());
    if (!sleeping) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(sleeping);
  ASSERT_EQ(::pthread_kill(loop_thread.native_handle(), SIGUSR2), 0);
  // Hangs here when the handler waits for the loop's next wake.
  loop_thread.join();
  EXPECT_EQ(read_bytes, 1);
  ::sigaction(SIGUSR2, &previous, nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A synchronous call at this layer, as the bindings make one: the thread's reads are taken before
// the request goes, and its wait reads the sockets on this thread until the answer is there.
// Texts ending in "+fd" go with a descriptor (the echo writes into it); an answer with one comes
// back with "+fd". Empty when the pipe closed first. `here`: counts the answers whose arrival
// fired on this thread (read off its socket here, not by the I/O thread).
std::string CallEcho(IpcHandle pipe, const std::string& text, int* here = nullptr) {
  SyncWaitReads reads;
  std::vector<IpcHandle> handles;
  std::string body = text;
  int write_end = -1;
  if (text.ends_with("+fd")) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    PlatformHandleRecord record{sizeof(PlatformHandleRecord), kPlatformHandleFd, static_cast<uint64_t>(fds[1])};
    IpcHandle wrapped = 0;
    if (WrapPlatformHandle(&record, nullptr, &wrapped) != kOk) return {};
    handles.push_back(wrapped);
    write_end = fds[0];
    body.resize(body.size() - 3);
  }
  struct Arrival {
    std::atomic<bool> here{false};
    std::thread::id caller = std::this_thread::get_id();
  } arrival;
  TrapHandle trap = 0;
  if (here) {
    EXPECT_EQ(CreateTrap(
                  [](const TrapEvent* event) {
                    auto* a = reinterpret_cast<Arrival*>(event->trigger_context);
                    if (event->result == 0 && std::this_thread::get_id() == a->caller) a->here.store(true);
                  },
                  nullptr, &trap),
              kOk);
    EXPECT_EQ(AddTrigger(trap, pipe, kSignalReadable, reinterpret_cast<uintptr_t>(&arrival), nullptr), kOk);
    uint32_t num_events = 0;
    EXPECT_EQ(ArmTrap(trap, nullptr, &num_events, nullptr), kOk);
  }
  std::string answer;
  if (testing::WriteText(pipe, body, handles) == kOk) {
    for (;;) {
      std::vector<IpcHandle> got;
      const uint32_t result = testing::ReadText(pipe, &answer, &got);
      if (result == kOk) {
        for (IpcHandle h : got) Close(h);
        if (!got.empty()) answer += "+fd";
        break;
      }
      answer.clear();
      if (result != kShouldWait) break;
      if (!reads.Wait(pipe, kSignalReadable | kSignalPeerClosed) &&
          !testing::WaitForSignals(pipe, kSignalReadable | kSignalPeerClosed))
        break;
    }
  }
  if (trap) DestroyTrap(trap);
  if (here && arrival.here.load()) ++*here;
  if (write_end >= 0) ::close(write_end);
  return answer;
}

// The texts of one caller's calls: small ones, ones too large for a reading thread to deliver,
// and ones with a descriptor, mixed.
std::string CallText(int caller, int i) {
  std::string text = std::to_string(caller) + ":" + std::to_string(i);
  if (i % 5 == 3) text += std::string(kMaxBorrowedFrameBytes + 100 * caller, 'L');
  if (i % 7 == 4) text += "+fd";
  return text;
}

// Synchronous callers on two threads, a loop that reads the sockets on a third and a plain reader
// (served by the I/O thread) on this one, each on a process of its own and all at once: every
// thread keeps every socket in its set, and whichever is woken reads for the others. Each call's
// answer is its own, each loop's echoes come in order, and the callers read some answers
// themselves.
TEST(CrossProcessTest, SynchronousCallsAndLoopReadsOnSeveralThreadsEachGetTheirOwn) {
  Child first("echo"), second("echo"), looped("echo"), plain("echo");
  constexpr int kCalls = 150;
  std::atomic<int> wrong{0};
  int here[2] = {0, 0};
  auto caller = [&](int index, IpcHandle pipe) {
    for (int i = 0; i < kCalls; ++i) {
      const std::string text = CallText(index, i);
      if (CallEcho(pipe, text, &here[index]) != text) ++wrong;
    }
  };
  std::thread one(caller, 0, first.pipe());
  std::thread two(caller, 1, second.pipe());
  std::thread loop_thread([&] {
    base::MessageLoop loop;
    ReadSocketsWhileLoopWaits();
    LoopPipeReader reader(loop, looped.pipe());
    std::vector<std::string> sent;
    for (int round = 0; round < 40; ++round) {
      std::vector<std::string> burst;
      for (int i = 0; i < 4; ++i) burst.push_back(CallText(2, round * 4 + i));
      sent.insert(sent.end(), burst.begin(), burst.end());
      if (reader.SendAndReceive(burst) != sent) {
        ++wrong;
        break;
      }
    }
    base::SetCurrentLoopWaiter(nullptr);
  });
  for (int i = 0; i < kCalls; ++i) {
    const std::string text = std::to_string(i) + std::string(i % 3 * 9000, 'p');
    ASSERT_EQ(testing::WriteText(plain.pipe(), text), kOk);
    ASSERT_TRUE(WaitFor(plain.pipe(), kSignalReadable)) << i;
    std::string back;
    ASSERT_EQ(testing::ReadText(plain.pipe(), &back), kOk);
    EXPECT_EQ(back, text);
  }
  one.join();
  two.join();
  loop_thread.join();
  EXPECT_EQ(wrong.load(), 0);
  if (IoThread::Get().backend() == IoThread::Backend::kEpoll) {
    EXPECT_GT(here[0], 0);
    EXPECT_GT(here[1], 0);
  }
}

// A thread that reads the sockets while it waits keeps them in its set while it runs a long task
// (a loop's task, or whatever a caller does between its calls): a message for another thread on
// one of them still comes, and here it is what ends the task: the task waits for this thread to
// have its answer (the guard's ten seconds only keep a fault from hanging the run).
TEST(CrossProcessTest, ALongTaskOfAReadingThreadHoldsUpNoOtherPipe) {
  Child own("echo"), other("echo");
  for (const bool loop_thread : {true, false}) {
    SCOPED_TRACE(loop_thread ? "a loop's task" : "a caller between its calls");
    base::WaitableEvent in_task, answered;
    bool task_saw_answer = false;
    std::thread reading([&] {
      if (loop_thread) {
        base::MessageLoop loop;
        ReadSocketsWhileLoopWaits();
        LoopPipeReader reader(loop, own.pipe());
        // Its wait has taken up both sockets (and read its echo off its own).
        EXPECT_EQ(reader.SendAndReceive({"before"}).size(), 1u);
        base::RunLoop run_loop;
        loop.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
                                       in_task.Signal();
                                       task_saw_answer = answered.TimedWait(base::TimeDelta::FromSeconds(10));
                                       run_loop.Quit();
                                     }));
        run_loop.Run();
        base::SetCurrentLoopWaiter(nullptr);
      } else {
        EXPECT_EQ(CallEcho(own.pipe(), "before"), "before");
        in_task.Signal();
        task_saw_answer = answered.TimedWait(base::TimeDelta::FromSeconds(10));
        EXPECT_EQ(CallEcho(own.pipe(), "after"), "after");
      }
    });
    in_task.Wait();
    ASSERT_EQ(testing::WriteText(other.pipe(), "meanwhile"), kOk);
    const bool came = WaitFor(other.pipe(), kSignalReadable);
    std::string text;
    if (came) {
      EXPECT_EQ(testing::ReadText(other.pipe(), &text), kOk);
    }
    answered.Signal();
    reading.join();
    EXPECT_TRUE(came);
    EXPECT_EQ(text, "meanwhile");
    EXPECT_TRUE(task_saw_answer);
  }
}

// A peer that dies while a caller waits for its answer: the wait ends with the pipe's peer closed,
// and the caller's later calls to another process are answered (the dead socket left its set).
TEST(CrossProcessTest, APeerDyingWhileACallerWaitsEndsTheWaitAndLeavesOthersWorking) {
  Child survivor("echo");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Child dying("relay");  // with nowhere to relay to, answers nothing
    EXPECT_EQ(CallEcho(survivor.pipe(), "first " + std::to_string(round)), "first " + std::to_string(round));
    std::thread killer([&] {
      std::this_thread::sleep_for(20ms);
      dying.process().Terminate(true, true);
    });
    EXPECT_EQ(CallEcho(dying.pipe(), "never answered"), "");
    killer.join();
    HandleSignalsState state{};
    ASSERT_EQ(QueryHandleSignals(dying.pipe(), &state), kOk);
    EXPECT_TRUE(state.satisfied & kSignalPeerClosed);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(CallEcho(survivor.pipe(), CallText(0, i)), CallText(0, i));
  }
}

// Set in a forked child of the fork test, whose exit the leak checker of a sanitizer build then
// leaves alone (the parent's other threads, and what their stacks held, are not in the child).
bool g_forked_child = false;

// A child forked from a thread whose set holds the sockets, between the calls another thread makes
// (the forks come while it waits for the next): the child's exit, which runs the thread's
// destructors, leaves the parent's set alone (it is the parent's too), and the parent's callers go
// on reading their answers themselves.
TEST(CrossProcessTest, AForkedChildOfAReadingThreadLeavesItsSocketsAlone) {
  Child near("echo"), busy("echo");
  EXPECT_EQ(CallEcho(near.pipe(), "before"), "before");
  std::mutex lock;
  std::condition_variable changed;
  bool forking = false, parked = false, stop = false;
  int wrong = 0;
  std::thread calling([&] {
    for (int i = 0;; ++i) {
      {
        std::unique_lock guard(lock);
        parked = true;
        changed.notify_all();
        changed.wait(guard, [&] { return !forking || stop; });
        parked = false;
        if (stop) return;
      }
      if (CallEcho(busy.pipe(), CallText(1, i % 50)) != CallText(1, i % 50)) ++wrong;
    }
  });
  for (int round = 0; round < 5; ++round) {
    {
      std::unique_lock guard(lock);
      forking = true;
      changed.wait(guard, [&] { return parked; });
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child uses no pipe (its sockets are the parent's connections).
      g_forked_child = true;
      std::exit(0);
    }
    {
      std::lock_guard guard(lock);
      forking = false;
      changed.notify_all();
    }
    base::Process forked(pid);
    int code = -1;
    ASSERT_TRUE(forked.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(10), &code)) << round;
    EXPECT_EQ(code, 0) << round;
    // The other thread's calls go on between the forks.
    EXPECT_EQ(CallEcho(near.pipe(), "between " + std::to_string(round)), "between " + std::to_string(round));
  }
  {
    std::lock_guard guard(lock);
    stop = true;
    changed.notify_all();
  }
  calling.join();
  EXPECT_EQ(wrong, 0);
  int here = 0;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(CallEcho(near.pipe(), CallText(0, i), &here), CallText(0, i));
  if (IoThread::Get().backend() == IoThread::Backend::kEpoll) {
    EXPECT_GT(here, 0);
  }
}

// A pipe end sent to the child, which writes on it and closes it at once, before it takes up the
// direct link that replaces the proxy left here: the message and the closure still arrive, every
// time (the proxy forwards both by the link it is retiring).
TEST(CrossProcessTest, AMessageSentJustBeforeClosingATransferredEndArrives) {
  Child child("send-close");
  for (int i = 0; i < 300; ++i) {
    IpcHandle near = 0, far = 0;
    ASSERT_EQ(CreateMessagePipe(nullptr, &near, &far), kOk);
    ASSERT_EQ(testing::WriteText(child.pipe(), std::to_string(i), {far}), kOk);
    ASSERT_TRUE(testing::WaitForSignals(near, kSignalReadable)) << i;
    std::string text;
    ASSERT_EQ(testing::ReadText(near, &text), kOk) << i;
    EXPECT_EQ(text, "answer " + std::to_string(i));
    Close(near);
  }
}

// A child asked to run on the completion ring does so where this kernel gives one, and falls
// back to its epoll loop when the kernel refuses it the ring: either way messages flow.
TEST(CrossProcessTest, RingBackendFallsBackWhenTheRingIsRefused) {
  const char* why = nullptr;
  const bool kernel_has_ring = CompletionRing::Create(8, &why) != nullptr;
  for (const bool refuse : {false, true}) {
    ChildOptions options;
    options.refuse_ring = refuse;
    options.environment[IoThread::kBackendVariable] = "ring";
    Child child("backend", options);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(testing::WriteText(child.pipe(), "which"), kOk);
      ASSERT_TRUE(WaitFor(child.pipe(), kSignalReadable)) << refuse;
      std::string text;
      ASSERT_EQ(testing::ReadText(child.pipe(), &text), kOk);
      EXPECT_EQ(text, kernel_has_ring && !refuse ? "ring" : "epoll") << refuse;
    }
  }
}

// Large messages cross both ways byte for byte, one after another: sizes on both sides of where
// buffers stop coming from the heap's small pieces, and far past the socket's buffer.
TEST(CrossProcessTest, LargeMessagesArriveIntactBothWays) {
  Child child("echo");
  uint32_t seed = 1;
  for (const size_t size : {(size_t{128} << 10) - 1, size_t{128} << 10, (size_t{128} << 10) + 1, size_t{192} << 10,
                            size_t{256} << 10, (size_t{256} << 10) + 7, size_t{1} << 20, (size_t{16} << 20) + 3}) {
    // Every message differs from the last, and no byte repeats at a short period.
    std::string sent(size, '\0');
    for (char& c : sent) {
      seed = seed * 1664525u + 1013904223u;
      c = static_cast<char>(seed >> 24);
    }
    ASSERT_EQ(testing::WriteText(child.pipe(), sent), kOk) << size;
    std::string text;
    ASSERT_TRUE(WaitFor(child.pipe(), kSignalReadable, 60s)) << size;
    ASSERT_EQ(testing::ReadText(child.pipe(), &text), kOk) << size;
    ASSERT_EQ(text.size(), sent.size());
    EXPECT_TRUE(text == sent) << "the echo of " << size << " bytes differs first at byte "
                              << std::mismatch(text.begin(), text.end(), sent.begin()).first - text.begin();
  }
}

// A message too big for one frame is refused at the sender and left with it; the pipe goes on
// in both directions. The largest message that may go arrives whole.
TEST(CrossProcessTest, AMessageTooBigToCrossIsRefusedAndThePipeGoesOn) {
  Child child("echo");
  auto echoed = [&](const std::string& sent) {
    std::string text;
    // 64 MiB each way: give a loaded machine (or a sanitizer build) time to copy it.
    return WaitFor(child.pipe(), kSignalReadable, 60s) && testing::ReadText(child.pipe(), &text) == kOk &&
           text == sent;
  };
  const std::string largest(kMaxMessageBytes, 'l');
  ASSERT_EQ(testing::WriteText(child.pipe(), largest), kOk);
  EXPECT_TRUE(echoed(largest));
  for (const size_t size : {size_t{kMaxMessageBytes} + 1, size_t{64} << 20, size_t{256} << 20}) {
    MessageHandle message = 0;
    ASSERT_EQ(CreateMessage(nullptr, &message), kOk);
    const std::string big(size, 'b');
    ASSERT_EQ(AppendMessageData(message, big.data(), static_cast<uint32_t>(big.size()), nullptr, 0), kOk);
    const uint32_t written = WriteMessage(child.pipe(), message, nullptr);
    EXPECT_EQ(written, kOutOfRange) << size;
    // Still the caller's.
    if (written != kOk) { EXPECT_EQ(DestroyMessage(message), kOk) << size; }
    const std::string after = "after " + std::to_string(size);
    ASSERT_EQ(testing::WriteText(child.pipe(), after), kOk);
    EXPECT_TRUE(echoed(after)) << size;
  }
}

// Two children talk through this process's two pipe ends, merged into a bridge: both far ends
// are elsewhere, so the bridge asks one of them to connect to the other directly while both send.
TEST(CrossProcessTest, ABridgeBetweenTwoChildrenIsRemovedWhileBothSend) {
  Child first("converse");
  Child second("converse");
  ASSERT_EQ(MergeMessagePipes(first.TakePipe(), second.TakePipe()), kOk);
  EXPECT_EQ(first.WaitForExit(), 0);
  EXPECT_EQ(second.WaitForExit(), 0);
}

// The same bridge, with one child writing a burst and ending its process while the bridge is
// being removed. Everything the burst child sent had left its process (it ends once its I/O
// thread is through); the burst reaches the bridge after the removal began, before the limits
// that let it cross are known, or partly takes the new link to the other child, whose retiring
// link still brings the rest. A retiring link carries every parcel sent over it, also when the
// route is cut behind it: the other child gets the whole burst, then the end of the route. Rounds
// in a row, since each round is a race; before the mend a run of them lost parcels every time.
TEST(CrossProcessTest, APeerThatEndsWhileTheBridgeIsRemovedLosesNothingItSent) {
  constexpr int kRounds = 40;
  int lost = 0;
  std::string first_loss;
  for (int round = 0; round < kRounds; ++round) {
    ChildOptions with_control;
    with_control.control_pipe = true;
    // The first pipe given to the merge is the one whose far end is asked to connect past it.
    Child burst("burst-exit", with_control);
    Child drain("drain");
    // Both children are connected (their first message is waiting, unread) before the merge.
    ASSERT_TRUE(WaitFor(burst.pipe(), kSignalReadable)) << round;
    ASSERT_TRUE(WaitFor(drain.pipe(), kSignalReadable)) << round;
    ASSERT_EQ(MergeMessagePipes(burst.TakePipe(), drain.TakePipe()), kOk) << round;
    ASSERT_EQ(testing::WriteText(burst.control(), "go"), kOk) << round;
    EXPECT_EQ(burst.WaitForExit(), 0) << round;
    const int code = drain.WaitForExit();
    if (code != 0 && !lost++) first_loss = "round " + std::to_string(round) + " exit " + std::to_string(code);
  }
  EXPECT_EQ(lost, 0) << "of " << kRounds << " rounds; the first: " << first_loss;
}

// Two children each send their end of the invitation's pipe back here over a second pipe, which
// leaves in each a proxy that stays (both its neighbours are here) between the end sent back and
// this process's end of the invitation's pipe. The ends sent back close, and the invitation's ends
// are merged into a bridge at once: the first child's proxy is asked to connect past the bridge
// while both closures pass through the proxies. Often both closures cross the bridge after its
// removal began and end every retiring link there, and the route with them, before the second
// child's proxy answers (about one round in three here): the answer is late then, not out of place,
// and the link to the child that sent it stays. Rounds in a row, since each is a race.
TEST(CrossProcessTest, ALateAnswerToTheBridgesRemovalLeavesTheLinkToItsSender) {
  constexpr int kRounds = 60;
  int dropped = 0;
  std::string first_drop;
  for (int round = 0; round < kRounds; ++round) {
    ErrorReports reports[2];
    std::vector<std::unique_ptr<Child>> children;
    IpcHandle sent_back[2] = {};
    for (int i = 0; i < 2; ++i) {
      ChildOptions options;
      options.reports = &reports[i];
      options.control_pipe = true;
      children.push_back(std::make_unique<Child>("hand-back", options));
      std::string text;
      std::vector<IpcHandle> handles;
      ASSERT_TRUE(WaitFor(children[i]->control(), kSignalReadable)) << round;
      ASSERT_EQ(testing::ReadText(children[i]->control(), &text, &handles), kOk) << round;
      ASSERT_EQ(handles.size(), 1u) << round;
      sent_back[i] = handles[0];
    }
    // The children are linked to each other first (by a pipe between them), so that the first
    // child's proxy connects past the bridge at once, ahead of the closure coming its way.
    IpcHandle between[2] = {};
    ASSERT_EQ(CreateMessagePipe(nullptr, &between[0], &between[1]), kOk);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(testing::WriteText(children[i]->control(), "peer", {between[i]}), kOk);
    for (int i = 0; i < 2; ++i) {
      std::string text;
      ASSERT_TRUE(WaitFor(children[i]->control(), kSignalReadable)) << round;
      ASSERT_EQ(testing::ReadText(children[i]->control(), &text), kOk) << round;
      ASSERT_EQ(text, "linked") << round;
    }
    ASSERT_EQ(Close(sent_back[0]), kOk);
    ASSERT_EQ(Close(sent_back[1]), kOk);
    ASSERT_EQ(MergeMessagePipes(children[0]->TakePipe(), children[1]->TakePipe()), kOk) << round;
    // Both children still answer on their second pipes.
    for (int i = 0; i < 2; ++i) {
      const IpcHandle control = children[i]->control();
      std::string text;
      const bool answered = testing::WriteText(control, "ping", {}) == kOk && WaitFor(control, kSignalReadable) &&
                            testing::ReadText(control, &text) == kOk && text == "ping";
      if (!answered && !dropped++) {
        std::lock_guard guard(reports[i].lock);
        first_drop = "round " + std::to_string(round) + ", the link to child " + std::to_string(i) +
                     (reports[i].texts.empty() ? "" : ": " + reports[i].texts.front());
      }
    }
    for (auto& child : children) {
      ASSERT_EQ(Close(child->TakeControl()), kOk);
      EXPECT_EQ(child->WaitForExit(), 0) << round;
    }
  }
  EXPECT_EQ(dropped, 0) << "links dropped in " << kRounds << " rounds; the first: " << first_drop;
}

// One run of a pipe end sent on through this process: its pauses and counts.
struct PortRunCase {
  int early, late, delay_ms;
  // Milliseconds this process holds each end before sending it on.
  int hold_ms;
  // What the reader writes back meanwhile, after its pause.
  int back, back_delay_ms;
  int ports;
  bool together;
  // The reader reads on a message loop that reads the sockets while it waits.
  bool loop = false;
};

// One child makes pipes and sends an end of each here; this process, the broker, sends each end
// on to a second child, which reads what the first writes on the other end and writes back. Each
// end crosses three processes, leaving a proxy in the first child and one here, while both sides
// write (at once, after a pause, or both). Every message must arrive once and in order each way;
// the reader answers with its count, which the writer checks. Each case runs `rounds` times
// (those with long pauses one round in five), since each run is a race between the writes and
// the changes of the route; the number of runs that lost messages.
void RunPortCases(const std::vector<PortRunCase>& cases, int rounds) {
  int runs = 0;
  int lost = 0;
  std::string first_loss;
  for (int round = 0; round < rounds; ++round) {
    for (const PortRunCase& c : cases) {
      if (c.delay_ms >= 100 && round % 5) continue;
      ++runs;
      const std::string name = "round " + std::to_string(round) + " case {" +
                               std::to_string(c.early) + "," + std::to_string(c.late) + "," +
                               std::to_string(c.delay_ms) + "," + std::to_string(c.hold_ms) + "," +
                               std::to_string(c.back) + "," + std::to_string(c.back_delay_ms) + "," +
                               std::to_string(c.ports) + (c.together ? ",together" : "") +
                               (c.loop ? ",loop}" : "}");
      std::vector<std::string> common = {"--ports=" + std::to_string(c.ports)};
      if (c.together) common.push_back("--together");
      if (c.loop) common.push_back("--loop");
      ChildOptions writer_options;
      writer_options.switches = common;
      writer_options.switches.insert(writer_options.switches.end(),
                                     {"--early=" + std::to_string(c.early),
                                      "--late=" + std::to_string(c.late),
                                      "--delay-ms=" + std::to_string(c.delay_ms)});
      ChildOptions reader_options;
      reader_options.switches = common;
      reader_options.switches.insert(reader_options.switches.end(),
                                     {"--late=" + std::to_string(c.back),
                                      "--delay-ms=" + std::to_string(c.back_delay_ms)});
      Child writer("port-writer", writer_options);
      Child reader("port-reader", reader_options);
      for (int port = 0; port < c.ports; ++port) {
        ASSERT_TRUE(WaitFor(writer.pipe(), kSignalReadable)) << name;
        std::string text;
        std::vector<IpcHandle> handles;
        ASSERT_EQ(testing::ReadText(writer.pipe(), &text, &handles), kOk) << name;
        ASSERT_EQ(handles.size(), 1u) << name;
      if (c.hold_ms) std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms));
        ASSERT_EQ(testing::WriteText(reader.pipe(), "port", handles), kOk) << name;
      }
      // Each child ends once it is through with its ports.
      const int writer_code = writer.WaitForExit();
      const int reader_code = reader.WaitForExit();
      if ((writer_code != 0 || reader_code != 0) && !lost++) {
        first_loss = name + ": writer exit " + std::to_string(writer_code) + ", reader exit " +
                     std::to_string(reader_code);
      }
    }
  }
  EXPECT_EQ(lost, 0) << "of " << runs << " runs; the first: " << first_loss;
}

// The first end of a run: the two children are not linked yet.
TEST(CrossProcessTest, APipeEndSentOnThroughTheBrokerLosesNothingWrittenOnEitherEnd) {
  RunPortCases({{0, 20, 0, 0, 0, 0, 1, false},
                {20, 0, 0, 0, 0, 0, 1, false},
                {10, 10, 0, 0, 10, 0, 1, false},
                {10, 10, 10, 0, 10, 5, 1, false},
                {0, 10, 30, 0, 10, 30, 1, false},
                {5, 20, 5, 5, 20, 0, 1, false},
                {50, 50, 1, 1, 50, 1, 1, false},
                {0, 5, 60, 10, 5, 60, 1, false},
                {3, 3, 300, 0, 3, 300, 1, false},
                {10, 10, 0, 0, 10, 0, 1, false, true},
                {0, 10, 30, 0, 10, 30, 1, false, true}},
               25);
}

// Several ends in one run, one after another or all at once, the later ones between children
// that already have a link of their own. A later end's offer of a direct link may reach a router
// whose outward link still retires from the route's previous change: the offer waits for that
// change to finish, and neither the route nor the link between the two children is dropped.
TEST(CrossProcessTest, LaterPipeEndsSentOnThroughTheBrokerLoseNothing) {
  RunPortCases({{10, 10, 0, 0, 10, 0, 3, false},  {10, 10, 2, 0, 0, 0, 3, true},
                {10, 10, 10, 0, 10, 5, 4, false}, {10, 10, 30, 0, 0, 0, 2, true},
                {0, 10, 30, 0, 10, 30, 2, false}, {5, 20, 5, 5, 20, 0, 3, true},
                {50, 50, 1, 1, 50, 1, 2, false},  {3, 3, 300, 0, 3, 300, 2, true},
                {0, 10, 30, 0, 10, 30, 2, false, true}, {10, 10, 0, 0, 10, 0, 3, false, true}},
               100);
}

// One run of pipes made here whose two ends both travel from child to child through this
// process, while one end writes and the other reads.
struct HopCase {
  int children;
  int ports;
  // Times each end is sent on before it stays: a writing end writes `step` numbers before each.
  int writer_hops, reader_hops;
  int total, step;
  // Milliseconds this process holds each end before sending it on.
  int hold_ms;
  // The writing end closes as soon as it wrote its last message.
  bool closing;
};

struct HopTally {
  int runs = 0;
  int failed = 0;
  // Links between two processes dropped for a message that one of them refused.
  int cut_links = 0;
  // The first few runs that went wrong, and how.
  std::vector<std::string> problems;
};

// Lines of `file` (a child's standard error) that tell of a link dropped for a refused message.
int CountDroppedLinks(FILE* file, std::string* first_line, std::string* text) {
  std::fflush(file);
  std::rewind(file);
  int count = 0;
  char line[1024];
  while (std::fgets(line, sizeof(line), file)) {
    if (text->size() < 2000) *text += line;
    if (std::strstr(line, "the link to it is dropped")) {
      if (!count++ && first_line->empty()) *first_line = line;
    }
  }
  return count;
}

void RunHopCase(const HopCase& c, const std::string& name, HopTally* tally) {
  ++tally->runs;
  std::vector<std::unique_ptr<ErrorReports>> reports;
  std::vector<FILE*> logs;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < c.children; ++i) {
    reports.push_back(std::make_unique<ErrorReports>());
    logs.push_back(std::tmpfile());
    ChildOptions options;
    options.reports = reports.back().get();
    options.stderr_fd = ::fileno(logs.back());
    options.switches = {"--total=" + std::to_string(c.total), "--step=" + std::to_string(c.step)};
    children.push_back(std::make_unique<Child>("port-hop", options));
  }
  const int n = c.children;
  for (int port = 0; port < c.ports; ++port) {
    IpcHandle writing = 0;
    IpcHandle reading = 0;
    ASSERT_EQ(CreateMessagePipe(nullptr, &writing, &reading), kOk);
    const std::string role = c.closing ? "c " : "w ";
    ASSERT_EQ(testing::WriteText(children[(2 * port) % n]->pipe(),
                                 role + std::to_string(c.writer_hops) + " 0", {writing}),
              kOk);
    ASSERT_EQ(testing::WriteText(children[(2 * port + 1) % n]->pipe(),
                                 "r " + std::to_string(c.reader_hops) + " 0", {reading}),
              kOk);
  }
  // Each end that comes back goes on to another child, now and then to the one it came from.
  int played = 0;
  int failed = 0;
  int hop = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (played < 2 * c.ports && std::chrono::steady_clock::now() < deadline) {
    bool any = false;
    for (int i = 0; i < n; ++i) {
      std::string text;
      std::vector<IpcHandle> handles;
      if (testing::ReadText(children[i]->pipe(), &text, &handles) != kOk) continue;
      any = true;
      if (text == "done" || text == "failed") {
        ++played;
        failed += text == "failed";
        continue;
      }
      if (c.hold_ms) std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms));
      EXPECT_EQ(testing::WriteText(children[(i + 1 + hop++) % n]->pipe(), text, handles), kOk);
    }
    if (!any) std::this_thread::sleep_for(1ms);
  }
  for (auto& child : children) Close(child->TakePipe());
  std::string problem;
  if (played < 2 * c.ports) {
    problem = std::to_string(2 * c.ports - played) + " ends never finished";
  } else if (failed) {
    problem = std::to_string(failed) + " ends failed";
  }
  int cut = 0;
  std::string first_cut;
  // What the children told on their standard error.
  std::string said;
  for (int i = 0; i < n; ++i) {
    const int code = children[i]->WaitForExit();
    if (code != 0 && problem.empty()) {
      problem = "child " + std::to_string(i) + " exit " + std::to_string(code);
    }
    cut += CountDroppedLinks(logs[i], &first_cut, &said);
    std::lock_guard guard(reports[i]->lock);
    cut += static_cast<int>(reports[i]->texts.size());
    if (!reports[i]->texts.empty() && first_cut.empty()) first_cut = reports[i]->texts.front();
    std::fclose(logs[i]);
  }
  children.clear();
  tally->cut_links += cut;
  if (cut && problem.empty()) problem = "no loss";
  if (!problem.empty() && tally->failed++ < 8) {
    tally->problems.push_back(name + ": " + problem +
                              (cut ? ", links cut: " + std::to_string(cut) + " (" + first_cut + ")"
                                   : "") +
                              (said.empty() ? "" : "; the children said:\n" + said));
  }
}

// Pipes made here whose both ends travel through several children and back, each end passing on
// while it writes or reads, several pipes at once, the ends now and then back in the process
// they came from. Each run is a race between the moves, the writes and the changes of the routes
// they leave behind: none may lose, repeat or reorder a message, none may hang, and no link
// between two processes may be dropped (a refusal of an honest peer's message would cut every
// route over that link).
TEST(CrossProcessTest, PipeEndsThatTravelOnThroughSeveralProcessesLoseNoMessageAndCutNoLink) {
  const HopCase cases[] = {
      {3, 1, 0, 2, 40, 5, 0, false}, {2, 1, 1, 1, 40, 5, 0, false},
      {3, 2, 2, 2, 40, 5, 0, false}, {4, 6, 3, 3, 30, 3, 0, false},
      {3, 4, 2, 1, 20, 5, 0, true},  {5, 5, 4, 4, 20, 2, 0, false},
      {3, 2, 2, 2, 30, 5, 2, false}, {2, 3, 3, 3, 30, 5, 0, false},
      {4, 4, 1, 4, 50, 10, 0, true}, {5, 8, 5, 5, 60, 4, 0, true},
  };
  const int rounds = 30;
  HopTally tally;
  for (int round = 0; round < rounds; ++round) {
    for (const HopCase& c : cases) {
      const std::string name =
          "round " + std::to_string(round) + " case {" + std::to_string(c.children) + "," +
          std::to_string(c.ports) + "," + std::to_string(c.writer_hops) + "," +
          std::to_string(c.reader_hops) + "," + std::to_string(c.total) + "," +
          std::to_string(c.step) + "," + std::to_string(c.hold_ms) +
          (c.closing ? ",closing}" : "}");
      RunHopCase(c, name, &tally);
    }
  }
  std::string problems;
  for (const std::string& problem : tally.problems) problems += "\n  " + problem;
  EXPECT_EQ(tally.failed, 0) << "of " << tally.runs << " runs; the first:" << problems;
  EXPECT_EQ(tally.cut_links, 0);
}

// The child sends one message carrying two pipe ends on its invitation pipe and closes that pipe
// at once, while the parent's broker is still joining the pipe's two halves past the
// invitation's merge: the message and the closure both arrive, and so do the closures of the
// pipes the message carried. The child stays alive meanwhile, so that the loss of its link cannot
// stand in for a closure that never came.
TEST(CrossProcessTest, AMessageWithPipesSentAtOnceBeforeAClosureArrivesWithIt) {
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ChildOptions with_control;
    with_control.control_pipe = true;
    Child child("pipes-close", with_control);
    ASSERT_TRUE(WaitFor(child.pipe(), kSignalReadable | kSignalPeerClosed, 30s));
    std::string text;
    std::vector<IpcHandle> handles;
    ASSERT_EQ(testing::ReadText(child.pipe(), &text, &handles), kOk);
    EXPECT_EQ(text, "pipes");
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_TRUE(WaitFor(child.pipe(), kSignalPeerClosed, 30s));
    for (IpcHandle handle : handles) {
      EXPECT_TRUE(WaitFor(handle, kSignalPeerClosed, 30s));
      Close(handle);
    }
    Close(child.TakeControl());
    EXPECT_EQ(child.WaitForExit(), 0);
  }
}

TEST(CrossProcessTest, KilledChildClosesThePeer) {
  Child child("echo");
  ASSERT_EQ(testing::WriteText(child.pipe(), "are you there"), kOk);
  ASSERT_TRUE(WaitFor(child.pipe(), kSignalReadable));
  ASSERT_TRUE(child.process().Terminate(true, true));
  // Peer closed within a bounded time; the echoed message can still be read.
  ASSERT_TRUE(WaitFor(child.pipe(), kSignalPeerClosed, 10s));
  std::string text;
  ASSERT_EQ(testing::ReadText(child.pipe(), &text), kOk);
  EXPECT_EQ(text, "are you there");
  EXPECT_EQ(testing::ReadText(child.pipe(), &text), kFailedPrecondition);
}

TEST(CrossProcessTest, DataPipesThereAndBack) {
  Child child("pipe-echo");
  IpcHandle there_producer, there_consumer, back_producer, back_consumer;
  DataPipeOptions options{sizeof(DataPipeOptions), 0, 1, 4096};
  ASSERT_EQ(CreateDataPipe(&options, &there_producer, &there_consumer), kOk);
  ASSERT_EQ(CreateDataPipe(&options, &back_producer, &back_consumer), kOk);
  ASSERT_EQ(testing::WriteText(child.pipe(), "pipes", {there_consumer, back_producer}), kOk);
  std::vector<uint8_t> input(1 << 20);
  uint32_t seed = 12345;
  for (uint8_t& b : input) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  std::vector<uint8_t> output;
  size_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (output.size() < input.size() && std::chrono::steady_clock::now() < deadline) {
    bool progress = false;
    if (written < input.size()) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(input.size() - written, 3000));
      const uint32_t r = WriteData(there_producer, input.data() + written, &n, nullptr);
      ASSERT_TRUE(r == kOk || r == kShouldWait) << r;
      if (r == kOk) {
        written += n;
        progress = true;
      }
      if (written == input.size()) {
        Close(there_producer);
        there_producer = 0;
      }
    }
    uint8_t chunk[5000];
    uint32_t n = sizeof(chunk);
    const uint32_t r = ReadData(back_consumer, nullptr, chunk, &n);
    ASSERT_TRUE(r == kOk || r == kShouldWait) << r;
    if (r == kOk) {
      output.insert(output.end(), chunk, chunk + n);
      progress = true;
    }
    if (!progress) std::this_thread::sleep_for(100us);
  }
  ASSERT_EQ(output.size(), input.size());
  EXPECT_TRUE(output == input);
  // The child closes its producer after our producer closed: the rest is peer-closed.
  ASSERT_TRUE(WaitFor(back_consumer, kSignalPeerClosed));
  uint32_t n = 1;
  uint8_t byte;
  EXPECT_EQ(ReadData(back_consumer, nullptr, &byte, &n), kFailedPrecondition);
  Close(back_consumer);
}

// A consumer sent to the child after its producer wrote and closed arrives with every byte, and
// its end of data comes only after them: the byte counts still crossing behind the moved control
// portal are not lost to the closure that travelled ahead of them. Sizes up to the capacity are
// written whole before the consumer leaves; a larger one is finished while the child reads.
TEST(CrossProcessTest, AConsumerSentAfterItsProducerClosedArrivesWithAllItsData) {
  Child child("pipe-drain");
  constexpr uint32_t kCapacity = 4096;
  const uint32_t sizes[] = {1, 47, 205, kCapacity, 3 * kCapacity + 5};
  constexpr int kRounds = 300;
  std::map<uint32_t, int> lost;  // size -> rounds that came back short or without a clean end
  std::map<uint32_t, std::string> first_loss;  // size -> how the first such round ended
  for (int round = 0; round < kRounds; ++round) {
    for (const uint32_t size : sizes) {
      IpcHandle producer = 0, consumer = 0;
      const DataPipeOptions options{sizeof(DataPipeOptions), 0, 1, kCapacity};
      ASSERT_EQ(CreateDataPipe(&options, &producer, &consumer), kOk);
      std::string data(size, '\0');
      for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + round + size);
      uint32_t n = std::min(size, kCapacity);
      ASSERT_EQ(WriteData(producer, data.data(), &n, nullptr), kOk);
      ASSERT_EQ(n, std::min(size, kCapacity));
      if (n == size) Close(producer);
      ASSERT_EQ(testing::WriteText(child.pipe(), "drain", {consumer}), kOk);
      for (uint32_t at = n; at < size;) {
        uint32_t m = size - at;
        const uint32_t r = WriteData(producer, data.data() + at, &m, nullptr);
        if (r == kShouldWait) {
          ASSERT_TRUE(testing::WaitForSignals(producer, kSignalWritable)) << size;
          continue;
        }
        ASSERT_EQ(r, kOk) << size;
        at += m;
      }
      if (n < size) Close(producer);
      ASSERT_TRUE(testing::WaitForSignals(child.pipe(), kSignalReadable)) << round << " " << size;
      std::string answer;
      ASSERT_EQ(testing::ReadText(child.pipe(), &answer), kOk);
      ASSERT_GE(answer.size(), 4u);
      uint32_t ended_by = 0;
      std::memcpy(&ended_by, answer.data(), 4);
      if (ended_by != kFailedPrecondition || answer.compare(4, std::string::npos, data) != 0) {
        if (!lost[size]++) {
          first_loss[size] = "result " + std::to_string(ended_by) + " after " +
                             std::to_string(answer.size() - 4) + " bytes";
        }
      }
    }
  }
  for (const uint32_t size : sizes) {
    EXPECT_EQ(lost[size], 0) << "of " << kRounds << " rounds of " << size << " bytes; the first "
                             << first_loss[size];
  }
}

// A peer writing frames of its own: whatever it announces or attaches, this process's
// descriptors and memory stay bounded, and misbehaviour drops the link with a report that says
// what was wrong.
TEST(CrossProcessTest, MisbehavingPeersAreBoundedAndDropped) {
  struct Case {
    const char* mode;
    const char* report;  // empty: the peer only ends the connection
  };
  const Case cases[] = {
      {"raw-fd-flood", "the peer sent descriptors that no frame declares"},
      {"raw-fd-surplus", "the peer sent descriptors that no frame declares"},
      {"raw-oversize", "the peer announced a frame larger than the limit"},
      {"raw-huge-header", ""},
      {"raw-short-frame", "the peer sent a malformed frame"},
  };
  testing::EnsureCore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const size_t descriptors_before = OpenDescriptorCount();
    const size_t resident_before = ResidentBytes();
    ErrorReports reports;
    {
      Child child(c.mode, {&reports});
      // The link is gone: the pipe's far end counts as closed.
      ASSERT_TRUE(WaitFor(child.pipe(), kSignalPeerClosed));
      if (*c.report) {
        EXPECT_EQ(reports.First(), c.report);
      }
      // 320 descriptors were sent in the flood; beyond the child's socket and process handles
      // only a few may still be in flight (a loaded machine closes them a little later).
      EXPECT_LE(OpenDescriptorCount(), descriptors_before + 8);
      // A frame announced at 64 MiB of which 1 MiB came costs about what came.
      EXPECT_LT(ResidentBytes(), resident_before + (16u << 20));
      EXPECT_EQ(child.WaitForExit(), 0);
    }
    std::lock_guard guard(reports.lock);
    EXPECT_EQ(reports.texts.size(), *c.report ? 1u : 0u);
  }
}

// A message this process finds malformed is refused back to the connection it came over: that
// connection's error handler gets the reader's text after the fixed prefix.
TEST(CrossProcessTest, ReportedBadMessageReachesTheSendersConnection) {
  ErrorReports reports;
  Child child("echo", {&reports});
  ASSERT_EQ(testing::WriteText(child.pipe(), "field 3 is 99"), kOk);
  ASSERT_TRUE(WaitFor(child.pipe(), kSignalReadable));
  MessageHandle message = 0;
  ASSERT_EQ(ReadMessage(child.pipe(), nullptr, &message), kOk);
  ASSERT_EQ(ReportBadMessage(message, "field 3 out of range", 20, nullptr), kOk);
  EXPECT_EQ(reports.First(), "bad message from the peer: field 3 out of range");
  DestroyMessage(message);
}

// With a process record the connection ends with that process, even while another process still
// holds its end of the socket open.
TEST(CrossProcessTest, ProcessRecordEndsTheLinkWithTheProcess) {
  Child child("raw-huge-header", {nullptr, /*process_record=*/true, /*keep_child_end=*/true});
  EXPECT_EQ(child.WaitForExit(), 0);
  ASSERT_TRUE(WaitFor(child.pipe(), kSignalPeerClosed));
}

}  // namespace
}  // namespace ipc::core

// The leak checker's hook (sanitizer builds): off in a forked child of the fork test.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
  return ipc::core::g_forked_child ? 1 : 0;
}
