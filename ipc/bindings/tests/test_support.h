// What the binding tests share: the process's node (this process is the broker), the test
// definitions in the registry, and running a task on a thread and waiting for it.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_TEST_SUPPORT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_TEST_SUPPORT_H_

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/functional/callback.h"
#include "base/process/process.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/test_validators.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/core/core.h"

namespace ipc::bindings::testing {

inline void EnsureTestSetUp() {
  static const bool done = [] {
    core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    core::InitializeIpcCore(configuration);
    RegisterRowTable(TestValidatorTable());
    return true;
  }();
  (void)done;
}

// Runs `task` on `thread` and returns when it has run.
inline void RunOn(base::Thread& thread, std::function<void()> task) {
  base::WaitableEvent done;
  thread.task_runner()->PostTask(base::SourceLocation::Current(),
                                 base::BindOnce(
                                     [](std::function<void()>* t, base::WaitableEvent* e) {
                                       (*t)();
                                       e->Signal();
                                     },
                                     &task, &done));
  done.Wait();
}

// Launches `args` (the program first) with the endpoint switch naming descriptor 3, a socket
// whose other end carries an invitation with a message pipe on slot 0; returns this side's pipe.
inline IpcHandle LaunchChildWithPipe(std::vector<std::string> args, base::Process* child) {
  int sockets[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  base::LaunchOptions options;
  options.fds_to_remap.emplace_back(sockets[1], 3);
  args.insert(args.begin() + 1, std::string("--") + core::kEndpointSwitch + "=3");
  *child = base::LaunchProcess(args, options);
  ::close(sockets[1]);
  IpcHandle invitation = 0;
  EXPECT_EQ(core::CreateInvitation(nullptr, &invitation), core::kOk);
  const uint32_t slot = 0;
  IpcHandle pipe = 0;
  EXPECT_EQ(core::AttachMessagePipeToInvitation(invitation, &slot, 4, nullptr, &pipe), core::kOk);
  core::PlatformHandleRecord handle{sizeof(handle), core::kPlatformHandleFd,
                                    static_cast<uint64_t>(sockets[0])};
  core::TransportEndpointRecord endpoint{sizeof(endpoint), 0, 1, 0, &handle};
  EXPECT_EQ(core::SendInvitation(invitation, nullptr, &endpoint, nullptr, 0, nullptr), core::kOk);
  return pipe;
}

// Blocks until `pipe` has a message and reads it; an empty message once the peer closed.
inline Message ReadWhenThere(IpcHandle pipe) {
  for (;;) {
    Message message;
    const uint32_t result = Message::ReadFrom(pipe, &message, nullptr);
    if (result == core::kOk) return message;
    if (result != core::kShouldWait) return Message();
    std::this_thread::yield();
  }
}

// Reports seen while a test runs.
class ReportWatch {
 public:
  ReportWatch() {
    SetBadMessageObserver([this](const BadMessageReport& report) {
      std::lock_guard guard(lock_);
      reports_.push_back(report);
    });
  }
  ~ReportWatch() { SetBadMessageObserver(nullptr); }
  std::vector<BadMessageReport> reports() {
    std::lock_guard guard(lock_);
    return reports_;
  }

 private:
  std::mutex lock_;
  std::vector<BadMessageReport> reports_;
};

// The one report a refused message left, or a report with code 0 when there was none or more.
inline BadMessageReport OnlyReport(ReportWatch& watch) {
  const auto reports = watch.reports();
  if (reports.size() != 1) return {0, "", 0, false, "reports: " + std::to_string(reports.size())};
  return reports[0];
}

// Waits (without a time limit that matters to the result) until a report arrived.
inline std::vector<BadMessageReport> WaitForReports(ReportWatch& watch) {
  for (int i = 0; i < 2000 && watch.reports().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return watch.reports();
}

// Feeds every file of the directory the environment variable `variable` names to `feed`, one
// fuzzer input each: none may crash, and each is refused once at most (by its validator or its
// reader). Skips the test when the variable is not set.
inline void ExpectEveryCorpusFileRefusedAtMostOnce(const char* variable, void (*feed)(const uint8_t*, size_t)) {
  const char* dir = std::getenv(variable);
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << variable << " is not set";
  EnsureTestSetUp();
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    ReportWatch watch;
    feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_LE(watch.reports().size(), 1u);
    ++files;
  }
  EXPECT_GT(files, 0);
}

// A pipe whose far end the test reads raw: replies a stub sends through it.
struct RawReplyPipe {
  RawReplyPipe() { EXPECT_EQ(core::CreateMessagePipe(nullptr, &near_end, &far_end), core::kOk); }
  ~RawReplyPipe() {
    responder.reset();
    if (far_end) core::Close(far_end);
  }
  std::shared_ptr<Endpoint> MakeResponder(const InterfaceInfo* info) {
    responder = Endpoint::Create(std::exchange(near_end, 0), info, nullptr);
    return responder;
  }
  IpcHandle near_end = 0, far_end = 0;
  std::shared_ptr<Endpoint> responder;
};

// A message pipe between two threads: the callee's end and the caller's, each made an endpoint
// by the test on its own thread; the endpoints go on those threads when the test ends.
class PipePairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureTestSetUp();
    ASSERT_TRUE(callee_thread_.Start());
    ASSERT_TRUE(caller_thread_.Start());
    ASSERT_EQ(core::CreateMessagePipe(nullptr, &caller_pipe_, &callee_pipe_), core::kOk);
  }
  void TearDown() override {
    RunOn(callee_thread_, [&] { callee_.reset(); });
    RunOn(caller_thread_, [&] { caller_.reset(); });
    if (caller_pipe_) core::Close(caller_pipe_);
    if (callee_pipe_) core::Close(callee_pipe_);
  }

  // The implementation side on its thread over the callee pipe, and the calling side on its own
  // over the caller pipe.
  void StartCallee(const InterfaceInfo* info, MessageReceiver* stub) {
    RunOn(callee_thread_, [&] {
      callee_ = Endpoint::Create(std::exchange(callee_pipe_, 0), info, callee_thread_.task_runner());
      callee_->Start(stub);
    });
  }
  void StartCaller(const InterfaceInfo* info) {
    RunOn(caller_thread_, [&] {
      caller_ = Endpoint::Create(std::exchange(caller_pipe_, 0), info, caller_thread_.task_runner());
      caller_->Start(nullptr);
    });
  }

  base::Thread callee_thread_{"callee"};
  base::Thread caller_thread_{"caller"};
  IpcHandle caller_pipe_ = 0;
  IpcHandle callee_pipe_ = 0;
  std::shared_ptr<Endpoint> callee_;
  std::shared_ptr<Endpoint> caller_;
};

// The messages a proxy writes, read raw off the far end of its pipe.
class ProxyPipe {
 public:
  explicit ProxyPipe(const InterfaceInfo* info) {
    testing::EnsureTestSetUp();
    EXPECT_EQ(core::CreateMessagePipe(nullptr, &near_, &far_), core::kOk);
    endpoint = Endpoint::Create(near_, info, nullptr);
  }
  ~ProxyPipe() {
    endpoint.reset();
    core::Close(far_);
  }
  Message Next() {
    Message m;
    EXPECT_EQ(Message::ReadFrom(far_, &m, nullptr), core::kOk);
    return m;
  }
  std::shared_ptr<Endpoint> endpoint;

 private:
  IpcHandle near_ = 0, far_ = 0;
};

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_TEST_SUPPORT_H_
