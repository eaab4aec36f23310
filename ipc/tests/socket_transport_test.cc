// The socket transport against a peer that writes whatever it likes on its end.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/sys_info.h"
#include "base/task/loop_waiter.h"
#include "base/task/message_loop.h"
#include "ipc/core/transport/loop_reads.h"
#include "ipc/core/transport/socket_transport.h"

namespace ipc::core {
namespace {

using namespace std::chrono_literals;

struct Listener {
  std::mutex lock;
  std::vector<std::string> frames;
  std::vector<size_t> handle_counts;
  int errors = 0;
  int deactivations = 0;
  int bad_reports = 0;
};

uint32_t OnActivity(uint64_t listener, const void* data, size_t num_bytes,
                    const uint64_t* handles, size_t num_handles, uint32_t flags, const void*) {
  auto* l = reinterpret_cast<Listener*>(listener);
  std::lock_guard guard(l->lock);
  if (flags & routing::kTransportActivityDeactivated) {
    ++l->deactivations;
  } else if (flags & routing::kTransportActivityError) {
    ++l->errors;
  } else {
    l->frames.emplace_back(static_cast<const char*>(data), num_bytes);
    l->handle_counts.push_back(num_handles);
    for (size_t i = 0; i < num_handles; ++i) DriverObject::FromHandle(handles[i])->Release();
  }
  return kOk;
}

void OnBadActivity(uint64_t context, const char*, size_t) {
  auto* l = reinterpret_cast<Listener*>(context);
  std::lock_guard guard(l->lock);
  ++l->bad_reports;
}

template <typename Predicate>
bool Eventually(Listener& l, Predicate done) {
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard guard(l.lock);
      if (done()) return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

std::vector<uint8_t> Frame(uint32_t num_bytes, uint32_t num_handles, const std::string& body) {
  std::vector<uint8_t> frame(8 + body.size());
  std::memcpy(frame.data(), &num_bytes, 4);
  std::memcpy(frame.data() + 4, &num_handles, 4);
  std::memcpy(frame.data() + 8, body.data(), body.size());
  return frame;
}

class SocketTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScopedFd ours;
    ASSERT_TRUE(CreateSocketPair(&ours, &peer_));
    transport_ = Ref<DriverTransport>::Adopt(new DriverTransport(
        std::move(ours), kEndpointBroker, kEndpointNonBroker,
        kTransportMaySendHandles | kTransportMayReceiveHandles));
    transport_->SetErrorHandler(OnBadActivity, reinterpret_cast<uintptr_t>(&listener_));
    ASSERT_EQ(transport_->Activate(reinterpret_cast<uintptr_t>(&listener_), OnActivity), kOk);
  }
  void TearDown() override {
    transport_->Deactivate();
    ASSERT_TRUE(Eventually(listener_, [&] { return listener_.deactivations == 1; }));
  }
  void PeerWrites(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(peer_.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // Sends `frame` with `fd` attached as SCM_RIGHTS.
  void PeerSendsWithDescriptor(const std::vector<uint8_t>& frame, int fd) {
    iovec iov{const_cast<uint8_t*>(frame.data()), frame.size()};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cmsg), &fd, sizeof(int));
    ASSERT_EQ(::sendmsg(peer_.get(), &msg, 0), static_cast<ssize_t>(frame.size()));
  }

  ScopedFd peer_;
  Ref<DriverTransport> transport_;
  Listener listener_;
};

TEST_F(SocketTransportTest, FramesSplitAcrossWritesArriveWhole) {
  std::vector<uint8_t> bytes = Frame(5, 0, "hello");
  const std::vector<uint8_t> second = Frame(3, 0, "abc");
  bytes.insert(bytes.end(), second.begin(), second.end());
  for (uint8_t b : bytes) PeerWrites({b});  // one byte at a time
  ASSERT_TRUE(Eventually(listener_, [&] { return listener_.frames.size() == 2; }));
  EXPECT_EQ(listener_.frames[0], "hello");
  EXPECT_EQ(listener_.frames[1], "abc");
  EXPECT_EQ(listener_.errors, 0);
}

TEST_F(SocketTransportTest, MalformedFramesEndTheConnection) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Each case runs on a fresh connection.
  const std::vector<Case> cases = {
      {"more bytes than a frame may hold", Frame(kMaxFrameBytes + 1, 0, "")},
      {"more descriptors than a frame may carry", Frame(1, kMaxFrameHandles + 1, "x")},
      {"descriptors promised but none sent", Frame(1, 2, "x")},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    if (i > 0) {
      TearDown();
      listener_.errors = listener_.deactivations = listener_.bad_reports = 0;
      SetUp();
    }
    PeerWrites(cases[i].bytes);
    ASSERT_TRUE(Eventually(listener_, [&] { return listener_.errors == 1; })) << cases[i].what;
    EXPECT_EQ(listener_.bad_reports, 1) << cases[i].what;
    EXPECT_TRUE(listener_.frames.empty()) << cases[i].what;
    // The peer sees its connection end.
    char byte;
    EXPECT_EQ(::read(peer_.get(), &byte, 1), 0) << cases[i].what;
  }
}

TEST_F(SocketTransportTest, PeerClosingIsAnError) {
  peer_.reset();
  ASSERT_TRUE(Eventually(listener_, [&] { return listener_.errors == 1; }));
  EXPECT_EQ(listener_.bad_reports, 0);
}

TEST_F(SocketTransportTest, DescriptorsTravelWithTheirFrame) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  PeerSendsWithDescriptor(Frame(2, 1, "fd"), fds[1]);
  ::close(fds[1]);
  ASSERT_TRUE(Eventually(listener_, [&] { return listener_.frames.size() == 1; }));
  EXPECT_EQ(listener_.frames[0], "fd");
  EXPECT_EQ(listener_.handle_counts[0], 1u);
  ::close(fds[0]);
}

// The read buffer grows with what arrives: a frame many times its first size, written in pieces,
// arrives whole, and the frames after it still do.
TEST_F(SocketTransportTest, LargeFrameArrivesWholeAcrossPieces) {
  std::string body(300000, 0);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  std::vector<uint8_t> bytes = Frame(static_cast<uint32_t>(body.size()), 0, body);
  const std::vector<uint8_t> after = Frame(5, 0, "after");
  bytes.insert(bytes.end(), after.begin(), after.end());
  for (size_t at = 0; at < bytes.size(); at += 7001) {
    const size_t n = std::min<size_t>(7001, bytes.size() - at);
    PeerWrites(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n));
  }
  ASSERT_TRUE(Eventually(listener_, [&] { return listener_.frames.size() == 2; }));
  EXPECT_TRUE(listener_.frames[0] == body);
  EXPECT_EQ(listener_.frames[1], "after");
  EXPECT_EQ(listener_.errors, 0);
}

// Frames the socket cannot take at once go out from where the first attempt stopped, in order:
// a frame far larger than the socket's buffer, sent while the peer is not reading, then a small
// one, arrive whole and in that order.
TEST_F(SocketTransportTest, FramesLargerThanTheSocketBufferLeaveInOrder) {
  std::string big(2 << 20, 0);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  ASSERT_EQ(transport_->Transmit(big.data(), big.size(), nullptr, 0), kOk);
  ASSERT_EQ(transport_->Transmit("tail", 4, nullptr, 0), kOk);
  std::string received;
  const size_t expected = 8 + big.size() + 8 + 4;
  char chunk[65536];
  while (received.size() < expected) {
    const ssize_t n = ::read(peer_.get(), chunk, sizeof(chunk));
    ASSERT_GT(n, 0);
    received.append(chunk, static_cast<size_t>(n));
  }
  uint32_t size = 0;
  std::memcpy(&size, received.data(), 4);
  ASSERT_EQ(size, big.size());
  EXPECT_TRUE(received.compare(8, big.size(), big) == 0);
  std::memcpy(&size, received.data() + 8 + big.size(), 4);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(received.substr(16 + big.size()), "tail");
}

// A peer that does not read for a while loses nothing: the frames the socket cannot take wait in
// order, those carrying descriptors with them, and all of them arrive, in the order sent, once
// the peer reads. Thousands of small frames and a large one go well past the socket's buffer.
TEST_F(SocketTransportTest, FramesSentWhileThePeerDoesNotReadAllArriveInOrder) {
  constexpr int kCount = 5000;
  std::vector<std::string> sent;
  for (int i = 0; i < kCount; ++i) {
    std::string body = "frame " + std::to_string(i);
    if (i == kCount / 2) body.append(1 << 20, 'x');
    uint64_t handle = 0;
    if (i % 100 == 0) {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      ::close(fds[0]);
      handle = DriverObject::ToHandle(Ref<DriverObject>::Adopt(new WrappedPlatformHandle(ScopedFd(fds[1]))));
    }
    ASSERT_EQ(transport_->Transmit(body.data(), body.size(), handle ? &handle : nullptr, handle ? 1 : 0), kOk);
    sent.push_back(std::move(body));
  }
  // Most of it waits on this side: the socket holds less than what was sent.
  size_t total = 0;
  for (const std::string& body : sent) total += 8 + body.size();
  int in_socket = 0;
  ASSERT_EQ(::ioctl(peer_.get(), FIONREAD, &in_socket), 0);
  EXPECT_LT(static_cast<size_t>(in_socket), total);
  // The peer starts reading only now, through a transport of its own.
  Listener reader;
  auto receiving = Ref<DriverTransport>::Adopt(new DriverTransport(
      std::move(peer_), kEndpointNonBroker, kEndpointBroker, kTransportMayReceiveHandles));
  ASSERT_EQ(receiving->Activate(reinterpret_cast<uintptr_t>(&reader), OnActivity), kOk);
  for (int i = 0; i < 30 && !Eventually(reader, [&] { return reader.frames.size() == sent.size() || reader.errors; });
       ++i) {
  }
  {
    std::lock_guard guard(reader.lock);
    EXPECT_EQ(reader.errors, 0);
    ASSERT_EQ(reader.frames.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      ASSERT_TRUE(reader.frames[i] == sent[i]) << "frame " << i;
      EXPECT_EQ(reader.handle_counts[i], i % 100 == 0 ? 1u : 0u) << "frame " << i;
    }
  }
  receiving->Deactivate();
  ASSERT_TRUE(Eventually(reader, [&] { return reader.deactivations == 1; }));
}

// Deactivation lets go of the socket at once, though a receive may still be waiting on it: the
// peer sees its connection end.
TEST_F(SocketTransportTest, DeactivationEndsThePeersConnection) {
  PeerWrites(Frame(2, 0, "hi"));
  ASSERT_TRUE(Eventually(listener_, [&] { return listener_.frames.size() == 1; }));
  transport_->Deactivate();
  ASSERT_TRUE(Eventually(listener_, [&] { return listener_.deactivations == 1; }));
  pollfd readable{peer_.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 10000), 1);
  char byte;
  EXPECT_EQ(::read(peer_.get(), &byte, 1), 0);
}

// What still waits to be sent at deactivation is dropped: the peer gets no more of it (even of a
// frame half sent), and descriptors in the dropped frames are closed.
TEST_F(SocketTransportTest, DeactivationDropsWhatWaitsToBeSent) {
  const std::string big(2 << 20, 'b');
  ASSERT_EQ(transport_->Transmit(big.data(), big.size(), nullptr, 0), kOk);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto wrapped = Ref<DriverObject>::Adopt(new WrappedPlatformHandle(ScopedFd(fds[1])));
  const uint64_t handle = DriverObject::ToHandle(std::move(wrapped));
  ASSERT_EQ(transport_->Transmit("fd", 2, &handle, 1), kOk);
  transport_->Deactivate();
  ASSERT_TRUE(Eventually(listener_, [&] { return listener_.deactivations == 1; }));
  size_t received = 0;
  char chunk[65536];
  ssize_t n;
  do {
    pollfd readable{peer_.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "the connection stays open";
    n = ::read(peer_.get(), chunk, sizeof(chunk));
    if (n > 0) received += static_cast<size_t>(n);
  } while (n > 0);
  EXPECT_EQ(n, 0);
  EXPECT_LT(received, 8 + big.size());
  char byte;
  EXPECT_EQ(::read(fds[0], &byte, 1), 0);  // the write end went with its frame
  ::close(fds[0]);
}

// Descriptors that arrive while the channel is shutting down are closed, not kept: a frame with a
// pipe's write end is sent and the transport deactivated at once, so the receive that takes it
// may complete after the channel stopped (the rounds make that likely). The pipe's read end then
// sees every writer gone.
TEST_F(SocketTransportTest, DescriptorsArrivingDuringShutDownAreClosed) {
  for (int round = 0; round < 100; ++round) {
    if (round > 0) {
      TearDown();
      listener_.frames.clear();
      listener_.handle_counts.clear();
      listener_.errors = listener_.deactivations = listener_.bad_reports = 0;
      SetUp();
    }
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ScopedFd read_end(fds[0]);
    PeerSendsWithDescriptor(Frame(2, 1, "fd"), fds[1]);
    transport_->Deactivate();
    ::close(fds[1]);
    ASSERT_TRUE(Eventually(listener_, [&] { return listener_.deactivations == 1; }));
    pollfd hangup{read_end.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&hangup, 1, 5000), 1) << "round " << round << ": the write end was kept";
    EXPECT_TRUE(hangup.revents & POLLHUP) << round;
  }
}

// Activating what cannot start and deactivating what is not active both answer Ok; every
// activation still ends with exactly one last call, so its listener is let go.
TEST(SocketTransportActivationTest, EveryActivationEndsWithOneLastCall) {
  ScopedFd a;
  ScopedFd b;
  ASSERT_TRUE(CreateSocketPair(&a, &b));
  auto transport = Ref<DriverTransport>::Adopt(
      new DriverTransport(std::move(a), kEndpointBroker, kEndpointNonBroker, 0));
  EXPECT_EQ(transport->Deactivate(), kOk);  // never activated
  Listener first;
  Listener second;
  ASSERT_EQ(transport->Activate(reinterpret_cast<uintptr_t>(&first), OnActivity), kOk);
  EXPECT_EQ(transport->Activate(reinterpret_cast<uintptr_t>(&second), OnActivity), kOk);
  ASSERT_TRUE(Eventually(second, [&] { return second.deactivations == 1; }));
  EXPECT_EQ(second.errors, 0);  // the running channel is not disturbed
  EXPECT_EQ(transport->Deactivate(), kOk);
  ASSERT_TRUE(Eventually(first, [&] { return first.deactivations == 1; }));
  EXPECT_EQ(transport->Deactivate(), kOk);  // already deactivated

  // A transport whose endpoint is gone never runs: its listener hears an error, then the end.
  auto empty = Ref<DriverTransport>::Adopt(
      new DriverTransport(ScopedFd(), kEndpointBroker, kEndpointNonBroker, 0));
  Listener third;
  EXPECT_EQ(empty->Activate(reinterpret_cast<uintptr_t>(&third), OnActivity), kOk);
  ASSERT_TRUE(Eventually(third, [&] { return third.deactivations == 1; }));
  EXPECT_EQ(third.errors, 1);
}

// A reading thread's wait looks for the answer before it sleeps only after the thread's own
// writes, less often while nothing comes in time, and at every such wait again once something did.
TEST(AnswerPollTest, PollsAfterWritesAndPollsLessWhileNothingComesInTime) {
  struct Step {
    bool wrote;
    bool polls;
    bool found;  // what the poll found, when it polls
  };
  const Step steps[] = {
      {false, false, false},  // no write: no poll, whatever came before
      {true, true, true},     // found: the next write polls again
      {true, true, false},    // one miss: the next such wait sleeps at once
      {false, false, false},  // waits without writes count for nothing
      {true, false, false},
      {true, true, false},    // two misses: three such waits sleep at once
      {true, false, false},
      {true, false, false},
      {true, false, false},
      {true, true, true},     // found: every such wait polls again
      {true, true, false},
      {true, false, false},
      {true, true, true},
      {true, true, true},
  };
  AnswerPoll poll;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(poll.Begin(steps[i].wrote), steps[i].polls);
    if (steps[i].polls) poll.End(steps[i].found);
  }

  // Misses in a row: the gaps between polls double up to their bound, and stay there.
  AnswerPoll missing;
  std::vector<int> gaps;
  int since = 0;
  for (int wait = 0; gaps.size() < AnswerPoll::kMaxMisses + 3; ++wait) {
    if (!missing.Begin(true)) {
      ++since;
      continue;
    }
    if (wait > 0) gaps.push_back(since);
    since = 0;
    missing.End(false);
  }
  for (size_t n = 0; n < gaps.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(gaps[n], (1 << std::min<int>(static_cast<int>(n) + 1, AnswerPoll::kMaxMisses)) - 1);
  }
}

// The calling thread's sleeps so far (its voluntary context switches).
long SleepsOfThisThread() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// A loop thread that asked for a longer look for its next answer waits for it without sleeping
// while the machine has processors to spare: here the answer is a task another thread posts a
// moment after the asking task ran (the ten seconds asked for only bound a fault). On a busy
// machine, or unasked, that wait sleeps as before (no write of its own came before it).
TEST(AnswerPollTest, ALongerPollForTheNextAnswerKeepsTheLoopAwakeUntilItComes) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) < 2)
    GTEST_SKIP() << "a process held to one processor never polls";
  struct Case {
    const char* name;
    bool ask;
    bool spare;
    bool sleeps;
  };
  const Case cases[] = {
      {"asked, with processors to spare", true, true, false},
      {"asked on a busy machine", true, false, true},
      {"not asked", false, true, true},
  };
  constexpr int kRounds = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::SetProcessorsToSpareForTesting(c.spare);
    std::shared_ptr<base::SingleThreadTaskRunner> runner;
    std::atomic<bool> ready{false}, asked{false}, answered{false};
    std::atomic<long> sleeps{0};
    long before = 0;
    base::RunLoop* running = nullptr;
    std::thread looping([&] {
      base::MessageLoop loop;
      ReadSocketsWhileLoopWaits();
      base::RunLoop run_loop;
      running = &run_loop;
      runner = loop.task_runner();
      ready.store(true);
      run_loop.Run();
      base::SetCurrentLoopWaiter(nullptr);
    });
    while (!ready.load()) std::this_thread::sleep_for(100us);
    for (int round = 0; round < kRounds; ++round) {
      asked.store(false);
      answered.store(false);
      runner->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
                         before = SleepsOfThisThread();
                         if (c.ask) PollLongerForTheNextAnswer(10'000'000'000);
                         asked.store(true);
                       }));
      while (!asked.load()) std::this_thread::sleep_for(100us);
      // Long enough for a loop that sleeps to be asleep by now.
      std::this_thread::sleep_for(5ms);
      runner->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
                         sleeps.fetch_add(SleepsOfThisThread() - before);
                         answered.store(true);
                       }));
      while (!answered.load()) std::this_thread::sleep_for(100us);
    }
    runner->PostTask(base::SourceLocation::Current(), base::BindOnce([&] { running->Quit(); }));
    looping.join();
    if (c.sleeps)
      EXPECT_GE(sleeps.load(), kRounds);
    else
      EXPECT_LE(sleeps.load(), 1);
  }
  base::SetProcessorsToSpareForTesting(std::nullopt);
}

// A thread that reads the socket while its loop waits delivers a frame whose handler then waits
// for the next frame (as the browser waits for the answer to what a renderer's frame asked). Made
// in the handler itself the wait holds the connection's read side, so nobody can deliver that
// frame; put off with RunWhenDeliveryEnds it comes once the read side is free, from whichever
// thread reads it, and the work still runs on the delivering thread.
TEST(DeliveryEndTest, WorkPutOffUntilTheDeliveryEndsLetsOtherReadersDeliver) {
  if (IoThread::Get().backend() == IoThread::Backend::kRing)
    GTEST_SKIP() << "with the completion ring only the I/O thread reads";
  struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> frames;
    std::thread::id first_thread;
    std::thread::id waited_on;
    bool second_in_time = false;
    bool waited = false;
  } seen;
  const auto handler = [](uint64_t listener, const void* data, size_t num_bytes, const uint64_t*, size_t,
                          uint32_t flags, const void*) -> uint32_t {
    auto* s = reinterpret_cast<Seen*>(listener);
    if (flags != 0) return kOk;
    const std::string frame(static_cast<const char*>(data), num_bytes);
    {
      std::lock_guard guard(s->lock);
      s->frames.push_back(frame);
      if (frame == "first") s->first_thread = std::this_thread::get_id();
    }
    s->changed.notify_all();
    if (frame != "first") return kOk;
    RunWhenDeliveryEnds([s] {
      std::unique_lock guard(s->lock);
      s->waited_on = std::this_thread::get_id();
      s->second_in_time = s->changed.wait_for(guard, 10s, [s] { return s->frames.size() == 2; });
      s->waited = true;
      s->changed.notify_all();
    });
    return kOk;
  };
  ScopedFd ours, peer;
  ASSERT_TRUE(CreateSocketPair(&ours, &peer));
  Ref<DriverTransport> transport = Ref<DriverTransport>::Adopt(
      new DriverTransport(std::move(ours), kEndpointBroker, kEndpointNonBroker, 0));
  ASSERT_EQ(transport->Activate(reinterpret_cast<uintptr_t>(&seen), handler), kOk);

  // A loop that reads the process's sockets while it waits, ready once it has run a task.
  std::shared_ptr<base::SingleThreadTaskRunner> runner;
  base::RunLoop* running = nullptr;
  std::atomic<bool> ready{false};
  std::thread looping([&] {
    base::MessageLoop loop;
    ReadSocketsWhileLoopWaits();
    base::RunLoop run_loop;
    running = &run_loop;
    runner = loop.task_runner();
    ready.store(true);
    run_loop.Run();
    base::SetCurrentLoopWaiter(nullptr);
  });
  while (!ready.load()) std::this_thread::sleep_for(100us);
  std::atomic<bool> ran{false};
  runner->PostTask(base::SourceLocation::Current(), base::BindOnce([&] { ran.store(true); }));
  while (!ran.load()) std::this_thread::sleep_for(100us);
  std::this_thread::sleep_for(5ms);  // asleep in its set by now, most likely

  // Outside a delivery the work runs at once.
  bool at_once = false;
  RunWhenDeliveryEnds([&] { at_once = true; });
  EXPECT_TRUE(at_once);

  const auto write = [&](const std::string& body) {
    const std::vector<uint8_t> frame = Frame(static_cast<uint32_t>(body.size()), 0, body);
    ASSERT_EQ(::write(peer.get(), frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  };
  write("first");
  {
    std::unique_lock guard(seen.lock);
    ASSERT_TRUE(seen.changed.wait_for(guard, 10s, [&] { return !seen.frames.empty(); }));
  }
  write("second");
  {
    std::unique_lock guard(seen.lock);
    ASSERT_TRUE(seen.changed.wait_for(guard, 20s, [&] { return seen.waited; }));
    EXPECT_TRUE(seen.second_in_time);
    EXPECT_EQ(seen.waited_on, seen.first_thread);
    EXPECT_EQ(seen.frames, (std::vector<std::string>{"first", "second"}));
  }
  runner->PostTask(base::SourceLocation::Current(), base::BindOnce([&] { running->Quit(); }));
  looping.join();
  transport->Deactivate();
}

// Frames a thread hands to a socket count for that thread alone.
TEST_F(SocketTransportTest, WritesCountForTheWritingThread) {
  const uint64_t before = FramesWrittenOnThisThread();
  const std::string body = "ping";
  ASSERT_EQ(transport_->Transmit(body.data(), body.size(), nullptr, 0), kOk);
  EXPECT_EQ(FramesWrittenOnThisThread(), before + 1);
  uint64_t other_before = 0, other_after = 0;
  std::thread([&] {
    other_before = FramesWrittenOnThisThread();
    ASSERT_EQ(transport_->Transmit(body.data(), body.size(), nullptr, 0), kOk);
    other_after = FramesWrittenOnThisThread();
  }).join();
  EXPECT_EQ(other_after, other_before + 1);
  EXPECT_EQ(FramesWrittenOnThisThread(), before + 1);
}

}  // namespace
}  // namespace ipc::core
