// Two real processes joined by an invitation over a socket pair.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "ipc/core/core.h"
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

class Child {
 public:
  explicit Child(const std::string& mode) {
    testing::EnsureCore();
    int sockets[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    base::LaunchOptions options;
    options.fds_to_remap.emplace_back(sockets[1], 3);
    process_ = base::LaunchProcess(
        {IPC_TEST_CHILD_PATH, std::string("--") + kEndpointSwitch + "=3", "--mode=" + mode},
        options);
    ::close(sockets[1]);
    EXPECT_TRUE(process_.IsValid());
    IpcHandle invitation = 0;
    EXPECT_EQ(CreateInvitation(nullptr, &invitation), kOk);
    const uint32_t slot = 0;
    EXPECT_EQ(AttachMessagePipeToInvitation(invitation, &slot, 4, nullptr, &pipe_), kOk);
    PlatformHandleRecord handle{sizeof(PlatformHandleRecord), kPlatformHandleFd,
                                static_cast<uint64_t>(sockets[0])};
    TransportEndpointRecord endpoint{sizeof(TransportEndpointRecord), 0, 1, 0, &handle};
    EXPECT_EQ(SendInvitation(invitation, nullptr, &endpoint, nullptr, 0, nullptr), kOk);
  }
  ~Child() {
    if (pipe_) Close(pipe_);
    if (process_.IsValid()) {
      int code = 0;
      if (!process_.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(10), &code)) {
        process_.Terminate(true, true);
      }
    }
  }
  IpcHandle pipe() const { return pipe_; }
  base::Process& process() { return process_; }

 private:
  base::Process process_;
  IpcHandle pipe_ = 0;
};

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
  const auto deadline = std::chrono::steady_clock::now() + 30s;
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

}  // namespace
}  // namespace ipc::core
