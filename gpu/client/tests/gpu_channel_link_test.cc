// The GPU channel link and the GPU image registry against a GPU end in a child process
// (gpu/client/testing/gpu_channel_child.cc), whose connection runs on an I/O thread of the test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "gpu/config/gpu_feature_info.h"
#include "gpu/config/gpu_info.h"
// clang-format off
#include "base/metrics/histogram.h"
#include "base/process/process.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "gpu/client/command_stream_client.h"
#include "gpu/client/command_stream_helper.h"
#include "gpu/client/either_pool.h"
#include "gpu/client/gpu_channel_link.h"
#include "gpu/ipc/buffer_formats.h"
#include "ipc/core/core.h"
// clang-format on

namespace gpu::client {
namespace {

namespace core = ::ipc::core;
namespace gi = ::gpu::ipc;
using ::ipc::bindings::MakeFenceToken;

// A token the GPU process accepts as a dependency: it carries its verified bit.
FenceToken Verified(int8_t name_space, uint64_t stream, uint64_t release) {
  FenceToken token = MakeFenceToken(name_space, stream, release);
  token.verified = true;
  return token;
}

// What the GPU end answers to QueryWithThreeValues(what).
enum Count : int32_t {
  kDelivered = 0,
  kDependencies = 1,
  kWritePositions = 2,
  kLastWritePosition = 3,
  kRegions = 4,
  kDestroys = 5,
  kMarkers = 6,
  kLastMarkerDependencies = 7,
  kFlushes = 9,
  kWaits = 10,
  kTransferBuffers = 11,
  kStreamsDestroyed = 12,
  kPositionIdsOutOfOrder = 13,
  kPositionOrderHash = 14,
};

void EnsureIpcCore() {
  static const bool done = [] {
    core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    return core::InitializeIpcCore(configuration);
  }();
  ASSERT_TRUE(done);
}

// The GPU end with the pipe on slot 0 of its invitation; `control`, when not -1, is handed to it.
core::IpcHandle LaunchGpuEnd(int control, base::Process* child) {
  int sockets[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  base::LaunchOptions options;
  options.fds_to_remap.emplace_back(sockets[1], 3);
  std::vector<std::string> args = {GPU_CHANNEL_TEST_END_PATH,
                                   std::string("--") + core::kEndpointSwitch + "=3"};
  if (control >= 0) {
    options.fds_to_remap.emplace_back(control, 4);
    args.push_back("--control=4");
  }
  *child = base::LaunchProcess(args, options);
  ::close(sockets[1]);
  core::IpcHandle invitation = 0;
  EXPECT_EQ(core::CreateInvitation(nullptr, &invitation), core::kOk);
  const uint32_t slot = 0;
  core::IpcHandle pipe = 0;
  EXPECT_EQ(core::AttachMessagePipeToInvitation(invitation, &slot, 4, nullptr, &pipe), core::kOk);
  core::PlatformHandleRecord handle{sizeof(handle), core::kPlatformHandleFd,
                                    static_cast<uint64_t>(sockets[0])};
  core::TransportEndpointRecord endpoint{sizeof(endpoint), 0, 1, 0, &handle};
  EXPECT_EQ(core::SendInvitation(invitation, nullptr, &endpoint, nullptr, 0, nullptr), core::kOk);
  return pipe;
}

class GpuChannelLinkTest : public ::testing::Test {
 protected:
  void Launch(bool hold_flushes = false) {
    EnsureIpcCore();
    int control = -1;
    if (hold_flushes) {
      int pair[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      control_ = pair[0];
      control = pair[1];
    }
    const core::IpcHandle pipe = LaunchGpuEnd(control, &child_);
    if (control >= 0) ::close(control);
    ASSERT_TRUE(child_.IsValid());
    ASSERT_TRUE(io_.Start());
    GpuInfoRecord info;
    info.records_c.push_back({});
    info.records_c.back().kind = 2;
    link_ = CreateGpuChannelLink(3, info, GpuFeatureInfoRecord(), {}, pipe, io_.task_runner());
  }
  // Ends the link and returns the GPU end's exit code: the number of requests it was delivered.
  int Finish() {
    link_.reset();
    Drain();
    int code = -1;
    EXPECT_TRUE(child_.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
    return code;
  }
  void TearDown() override {
    if (link_) Finish();
    if (control_ >= 0) ::close(control_);
    io_.Stop();
  }
  // Runs an empty task on the I/O thread: what was posted before has run.
  void Drain() {
    base::WaitableEvent done;
    io_.task_runner()->PostTask(base::SourceLocation::Current(),
                                base::BindOnce([](base::WaitableEvent* e) { e->Signal(); }, &done));
    done.Wait();
  }
  // Sends everything queued, then asks the GPU end for one of its counts.
  int32_t Ask(Count what) {
    link_->SendQueuedUpTo(link_->LastRequestId());
    std::atomic<int32_t> answer{-100};
    base::WaitableEvent answered;
    link_->PostToIoThread([&](GpuChannelProxy* channel) {
      ASSERT_NE(channel, nullptr);
      channel->QueryWithThreeValues(
          what, 0, 0,
          base::BindOnce(
              [](std::atomic<int32_t>* answer, base::WaitableEvent* answered, int32_t value) {
                answer->store(value);
                answered->Signal();
              },
              &answer, &answered));
    });
    answered.Wait();
    return answer.load();
  }
  size_t QueueSize() {
    size_t size = 0;
    link_->InspectQueueForTesting(
        [&](const std::vector<QueuedGpuRequest>& queue, const auto&) { size = queue.size(); });
    return size;
  }

  base::Process child_;
  base::Thread io_{"gpu channel io"};
  base::RefPtr<GpuChannelLink> link_;
  int control_ = -1;
};

TEST_F(GpuChannelLinkTest, AnnouncementsOfOneRouteMergeAndRequestsFollowThem) {
  Launch();
  EXPECT_EQ(link_->NextRouteId(), 2);
  EXPECT_EQ(link_->NextRouteId(), 3);
  EXPECT_FALSE(link_->SupportsRecordKind1());
  EXPECT_TRUE(link_->SupportsRecordKind2());

  EXPECT_EQ(link_->AnnounceFlush(5, 10, {Verified(1, 50, 1)}), 1);
  EXPECT_EQ(link_->AnnounceFlush(5, 20, {Verified(1, 50, 2)}), 2);
  EXPECT_EQ(link_->AnnounceFlush(5, 30, {Verified(1, 51, 1)}), 3);
  EXPECT_EQ(link_->AnnounceFlush(6, 7, {}), 4);
  link_->InspectQueueForTesting([](const std::vector<QueuedGpuRequest>& queue,
                                   const std::optional<PendingFlushAnnouncement>& pending) {
    ASSERT_EQ(queue.size(), 1u);
    const auto& stream = std::get<gi::CommandStreamRequest>(queue[0].params);
    EXPECT_EQ(stream.route_id, 5);
    const auto& position = std::get<0>(*stream.kind);
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(position->write_position, 30);
    EXPECT_EQ(position->request_id, 3);
    EXPECT_EQ(position->tokens.size(), 3u);
    EXPECT_EQ(queue[0].dependencies.size(), 3u);
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->route_id, 6);
    EXPECT_EQ(pending->request_id, 4);
  });

  // The announcement of route 6 goes in first, one id below the request's.
  EXPECT_EQ(link_->QueueGpuRequest(gi::GpuImageRequestKind(std::in_place_index<0>, true), {}), 5);
  link_->InspectQueueForTesting([](const std::vector<QueuedGpuRequest>& queue,
                                   const std::optional<PendingFlushAnnouncement>& pending) {
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(std::get<gi::CommandStreamRequest>(queue[1].params).route_id, 6);
    EXPECT_EQ(std::get<0>(*std::get<gi::CommandStreamRequest>(queue[1].params).kind)->request_id,
              4);
    EXPECT_FALSE(pending.has_value());
  });

  link_->SendQueuedUpTo(5);
  EXPECT_EQ(QueueSize(), 0u);
  EXPECT_EQ(Ask(kDelivered), 3);
  EXPECT_EQ(Ask(kWritePositions), 2);
  EXPECT_EQ(Ask(kLastWritePosition), 7);
  EXPECT_EQ(Ask(kDependencies), 3);
  EXPECT_EQ(Finish(), 3);
}

TEST_F(GpuChannelLinkTest, ConfirmFlushesOnlyAboveTheLastVerifiedId) {
  Launch();
  const int32_t first = link_->AnnounceFlush(2, 4, {});
  link_->ConfirmQueuedUpTo(first);
  EXPECT_EQ(Ask(kFlushes), 1);
  link_->ConfirmQueuedUpTo(first);
  link_->ConfirmQueuedUpTo(0);
  EXPECT_EQ(Ask(kFlushes), 1);
  const int32_t second = link_->QueueGpuRequest(gi::GpuImageRequestKind(std::in_place_index<0>, true), {});
  link_->ConfirmQueuedUpTo(second);
  EXPECT_EQ(Ask(kFlushes), 2);
  EXPECT_EQ(Ask(kDelivered), 2);
}

// A synchronous flush waits without the queue lock: other threads go on queueing.
TEST_F(GpuChannelLinkTest, QueueingGoesOnWhileAFlushWaits) {
  Launch(/*hold_flushes=*/true);
  const int32_t id = link_->AnnounceFlush(2, 8, {});
  std::atomic<bool> confirmed{false};
  std::thread waiter([&] {
    link_->ConfirmQueuedUpTo(id);
    confirmed.store(true);
  });
  char byte = 0;
  ASSERT_EQ(::read(control_, &byte, 1), 1);  // the GPU end holds the flush now
  EXPECT_FALSE(confirmed.load());
  EXPECT_EQ(link_->QueueGpuRequest(gi::GpuImageRequestKind(std::in_place_index<0>, true), {}),
            id + 1);
  EXPECT_EQ(link_->AnnounceFlush(3, 9, {}), id + 2);
  EXPECT_EQ(QueueSize(), 1u);
  ASSERT_EQ(::write(control_, &byte, 1), 1);
  waiter.join();
  EXPECT_TRUE(confirmed.load());
}

TEST_F(GpuChannelLinkTest, SendsAfterACutAreDropped) {
  Launch();
  link_->QueueGpuRequest(gi::GpuImageRequestKind(std::in_place_index<0>, true), {});
  link_->QueueGpuRequest(gi::GpuImageRequestKind(std::in_place_index<0>, false), {});
  link_->ConfirmQueuedUpTo(2);
  EXPECT_EQ(Ask(kDelivered), 2);
  EXPECT_TRUE(link_->alive());
  link_->CutChannel();
  EXPECT_FALSE(link_->alive());
  EXPECT_EQ(link_->QueueGpuRequest(gi::GpuImageRequestKind(std::in_place_index<0>, true), {}), 3);
  link_->SendQueuedUpTo(3);
  link_->ConfirmQueuedUpTo(3);  // returns: the flush goes nowhere
  EXPECT_EQ(QueueSize(), 0u);
  EXPECT_FALSE(link_->alive());
  EXPECT_EQ(Finish(), 2);
}

// Four threads queue requests and announce flushes of their own routes at once: the queue holds
// them in the order of their ids (each request once, an announcement at the id it kept), and
// what the GPU end receives over sends from every thread keeps that order.
TEST_F(GpuChannelLinkTest, RequestsOfManyThreadsLeaveInIdOrder) {
  Launch();
  constexpr int kThreads = 4;
  constexpr int kRounds = 400;
  // Per thread: the id each of its queued requests got (by its sequence number), and the ids its
  // announcements got.
  std::vector<std::vector<int32_t>> queued(kThreads), announced(kThreads);
  const auto run = [&](bool send) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          if (i % 3 == 0) {
            announced[t].push_back(link_->AnnounceFlush(10 + t, i, {}));
          } else {
            gi::CommandStreamRequest request{100 + t, gi::CommandStreamRequestKind(
                                                          gi::WritePositionRequest{i, 0, {}})};
            queued[t].push_back(link_->QueueGpuRequest(std::move(request), {}));
          }
          if (send && i % 50 == 49) link_->SendQueuedUpTo(link_->LastRequestId());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  };

  run(/*send=*/false);
  std::vector<int32_t> order;
  size_t requests = 0;
  link_->InspectQueueForTesting([&](const std::vector<QueuedGpuRequest>& queue,
                                    const std::optional<PendingFlushAnnouncement>& pending) {
    for (const QueuedGpuRequest& entry : queue) {
      const auto& stream = std::get<gi::CommandStreamRequest>(entry.params);
      const auto& position = std::get<0>(*stream.kind);
      ASSERT_TRUE(position.has_value());
      if (stream.route_id >= 100) {
        const int t = stream.route_id - 100;
        const int i = position->write_position;
        order.push_back(queued[t][i - i / 3 - 1]);  // the (i - i/3 - 1)-th queued of thread t
        ++requests;
      } else {
        const std::vector<int32_t>& ids = announced[stream.route_id - 10];
        EXPECT_NE(std::find(ids.begin(), ids.end(), position->request_id), ids.end());
        order.push_back(position->request_id);
      }
    }
    if (pending) order.push_back(pending->request_id);
  });
  EXPECT_EQ(requests, size_t{kThreads} * (kRounds - (kRounds + 2) / 3));
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());  // each id once
  EXPECT_EQ(order.back(), link_->LastRequestId());

  // Again with every thread sending as it goes: the announcements reach the GPU end in id order.
  for (auto& ids : queued) ids.clear();
  for (auto& ids : announced) ids.clear();
  run(/*send=*/true);
  EXPECT_EQ(Ask(kPositionIdsOutOfOrder), 0);
  EXPECT_EQ(QueueSize(), 0u);
}

// More threads at once than a link has rings, and one thread queueing past the slots of its
// ring (none is freed before the I/O thread has delivered it): the requests kept under the lock
// take their places among the others. Then as many new threads again, which take over the
// rings of those that ended. Every request arrives once, in id order.
TEST_F(GpuChannelLinkTest, RequestsPastTheRingsKeepTheirPlaces) {
  Launch();
  constexpr int kThreads = 70;
  constexpr int kRounds = 24;
  constexpr int kLongRounds = 5000;  // past the 4,096 slots of a ring
  int32_t delivered_before = 0;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // Per thread: the id of each round (queued or announced), and whether it was announced.
    std::vector<std::vector<int32_t>> ids(kThreads + 1);
    std::vector<std::vector<bool>> announced(kThreads + 1);
    std::latch start(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t <= kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        const int rounds = t == kThreads ? kLongRounds : kRounds;
        for (int i = 0; i < rounds; ++i) {
          const bool announce = t < kThreads && i % 4 == 3;
          if (announce) {
            ids[t].push_back(link_->AnnounceFlush(1000 + t, i, {}));
          } else {
            gi::CommandStreamRequest request{100 + t, gi::CommandStreamRequestKind(gi::WritePositionRequest{i, 0, {}})};
            ids[t].push_back(link_->QueueGpuRequest(std::move(request), {}));
          }
          announced[t].push_back(announce);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // An announcement whose id follows the thread's previous one took its place (no other id came
    // between them): it is one request.
    size_t expected = 0;
    for (int t = 0; t <= kThreads; ++t) {
      int32_t last_announced = -1;
      for (size_t i = 0; i < ids[t].size(); ++i) {
        if (!announced[t][i]) {
          ++expected;
          continue;
        }
        if (ids[t][i] != last_announced + 1) ++expected;
        last_announced = ids[t][i];
      }
    }
    std::vector<int32_t> order;
    link_->InspectQueueForTesting([&](const std::vector<QueuedGpuRequest>& queue,
                                      const std::optional<PendingFlushAnnouncement>& pending) {
      for (const QueuedGpuRequest& entry : queue) {
        const auto& stream = std::get<gi::CommandStreamRequest>(entry.params);
        const auto& position = std::get<0>(*stream.kind);
        ASSERT_TRUE(position.has_value());
        if (stream.route_id < 1000) {
          order.push_back(ids[stream.route_id - 100][static_cast<size_t>(position->write_position)]);
        } else {
          order.push_back(position->request_id);
        }
      }
      if (pending) order.push_back(pending->request_id);
    });
    EXPECT_EQ(order.size(), expected);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
    // The last pending announcement goes with the send.
    EXPECT_EQ(Ask(kPositionIdsOutOfOrder), 0);
    const int32_t delivered = Ask(kDelivered);
    EXPECT_EQ(static_cast<size_t>(delivered - delivered_before), expected);
    delivered_before = delivered;
  }
}

// Four threads queue requests and send at paces of their own (one never sends), first while the
// I/O thread is held, so that every ring fills (its slots, and its side slots with the markers
// that wait for tokens) and the rest is kept under the lock, then on through several turns of
// every ring. The GPU end receives every request once, in id order.
TEST_F(GpuChannelLinkTest, RequestsSentFromManyThreadsArriveOnceInIdOrder) {
  Launch();
  constexpr int kThreads = 4;
  constexpr int kHeldRounds = 5000;  // past the 4,096 slots of a ring (and its 256 side slots)
  constexpr int kRounds = 14000;
  constexpr int kSendEvery[kThreads] = {1, 37, 256, 0};
  // Per thread: the id of each write position (its round) and how many markers it queued.
  std::vector<std::vector<int32_t>> ids(kThreads);
  std::vector<int> markers(kThreads);
  const auto run = [&](int from, int to) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = from; i < to; ++i) {
          gi::CommandStreamRequest request{
              100 + t, gi::CommandStreamRequestKind(gi::WritePositionRequest{i, 0, {}})};
          ids[t].push_back(link_->QueueGpuRequest(std::move(request), {}));
          if (i % 7 == 3) {  // a marker waiting for a token, between write positions
            link_->QueueGpuRequest(
                gi::GpuImageRequestKind(std::in_place_index<gi::kGpuImageFlag>, true),
                {Verified(1, 40 + t, static_cast<uint64_t>(i))});
            ++markers[t];
          }
          if (kSendEvery[t] != 0 && i % kSendEvery[t] == 0) {
            link_->SendQueuedUpTo(link_->LastRequestId());
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  };
  base::WaitableEvent release;
  io_.task_runner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce([](base::WaitableEvent* release) { release->Wait(); }, &release));
  run(0, kHeldRounds);
  release.Signal();
  run(kHeldRounds, kRounds);

  std::vector<std::pair<int32_t, uint32_t>> by_id;  // id, the hash's term
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      by_id.emplace_back(ids[t][i],
                         static_cast<uint32_t>(100 + t) * 65599 + static_cast<uint32_t>(i));
    }
  }
  std::sort(by_id.begin(), by_id.end());
  uint32_t hash = 0;
  for (const auto& [id, term] : by_id) hash = hash * 31 + term;
  int32_t all_markers = 0;
  for (int count : markers) all_markers += count;
  EXPECT_EQ(Ask(kWritePositions), kThreads * kRounds);
  EXPECT_EQ(Ask(kPositionOrderHash), static_cast<int32_t>(hash));
  EXPECT_EQ(Ask(kMarkers), all_markers);
  EXPECT_EQ(Ask(kDependencies), all_markers);
  EXPECT_EQ(Ask(kDelivered), kThreads * kRounds + all_markers);
  EXPECT_EQ(QueueSize(), 0u);
}

// Four threads queue requests and announce flushes of routes of their own while a fifth sends
// up to the last id over and over, so that sends often meet a request still being written. The GPU
// end receives every request once, in id order, each announcement in its id's place (one that took
// the place of the thread's previous announcement, no id having come between, stands for both).
TEST_F(GpuChannelLinkTest, OneSenderBesideFourQueueingThreads) {
  Launch();
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  struct Entry {
    int32_t id;
    int32_t route;
    int32_t position;
    bool announced;
  };
  std::vector<std::vector<Entry>> entries(kThreads);
  std::atomic<int> running{kThreads};
  std::thread sender([&] {
    while (running.load() > 0) link_->SendQueuedUpTo(link_->LastRequestId());
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (i % 5 == 4) {
          entries[t].push_back({link_->AnnounceFlush(10 + t, i, {}), 10 + t, i, true});
        } else {
          gi::CommandStreamRequest request{100 + t, gi::CommandStreamRequestKind(gi::WritePositionRequest{i, 0, {}})};
          entries[t].push_back({link_->QueueGpuRequest(std::move(request), {}), 100 + t, i, false});
        }
      }
      running.fetch_sub(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  sender.join();

  std::vector<Entry> expected;
  for (const std::vector<Entry>& mine : entries) {
    int32_t last_announced = -1;
    for (const Entry& entry : mine) {
      if (entry.announced) {
        if (entry.id == last_announced + 1) expected.pop_back();  // taken over by this one
        last_announced = entry.id;
      }
      expected.push_back(entry);
    }
  }
  std::sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  ASSERT_EQ(std::adjacent_find(expected.begin(), expected.end(),
                               [](const Entry& a, const Entry& b) { return a.id == b.id; }),
            expected.end());
  uint32_t hash = 0;
  for (const Entry& entry : expected) {
    hash = hash * 31 + static_cast<uint32_t>(entry.route) * 65599 + static_cast<uint32_t>(entry.position);
  }
  EXPECT_EQ(Ask(kWritePositions), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(Ask(kPositionOrderHash), static_cast<int32_t>(hash));
  EXPECT_EQ(Ask(kPositionIdsOutOfOrder), 0);
  EXPECT_EQ(QueueSize(), 0u);
}

// Four threads queue requests and send up to their own last id while two others send up to the
// last id handed out over and over, so that a send mostly finds the queue lock held: when each
// send returns, the last flushed id has reached the id it asked for.
TEST_F(GpuChannelLinkTest, ASendReturnsWithItsIdFlushedWhileOthersSend) {
  Launch();
  constexpr int kThreads = 4;
  constexpr int kSenders = 2;
  constexpr int kRounds = 20000;
  std::atomic<int> running{kThreads}, short_of_id{0};
  std::atomic<int32_t> worst{0};  // how far the last flushed id fell short at most
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&] {
      while (running.load() > 0) link_->SendQueuedUpTo(link_->LastRequestId());
    });
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        gi::CommandStreamRequest request{
            100 + t, gi::CommandStreamRequestKind(gi::WritePositionRequest{i, 0, {}})};
        const int32_t id = link_->QueueGpuRequest(std::move(request), {});
        if (i % 64 == 63) {
          link_->ConfirmQueuedUpTo(id);
        } else {
          link_->SendQueuedUpTo(id);
        }
        const int32_t flushed = link_->LastFlushedId();
        if (flushed < id) {
          short_of_id.fetch_add(1);
          int32_t seen = worst.load();
          while (seen < id - flushed && !worst.compare_exchange_weak(seen, id - flushed)) {
          }
        }
      }
      running.fetch_sub(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(short_of_id.load(), 0) << "by up to " << worst.load() << " ids";
  EXPECT_EQ(Ask(kWritePositions), kThreads * kRounds);
  EXPECT_EQ(Ask(kPositionIdsOutOfOrder), 0);
}

// Four threads queue requests, send up to their last one and post a query through the link, over
// and over: a send often finds another thread sending and leaves its requests to that one, yet
// the query comes after them. The GPU end answers each query with the count of requests it
// has, at least every id up to the send's (no announcements here: each id is one request).
TEST_F(GpuChannelLinkTest, WorkPostedAfterASendComesAfterItsRequests) {
  Launch();
  constexpr int kThreads = 4;
  constexpr int kRounds = 400;
  const int32_t before = link_->LastRequestId();
  std::atomic<int> answered{0}, early{0};
  base::WaitableEvent all_answered;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        int32_t id = 0;
        for (int k = 0; k <= i % 5; ++k) {
          gi::CommandStreamRequest request{
              100 + t, gi::CommandStreamRequestKind(gi::WritePositionRequest{i, 0, {}})};
          id = link_->QueueGpuRequest(std::move(request), {});
        }
        link_->SendQueuedUpTo(id);
        link_->PostToIoThread([&, id](GpuChannelProxy* channel) {
          channel->QueryWithThreeValues(
              kDelivered, 0, 0, base::BindOnce([&, id](int32_t delivered) {
                if (delivered < id - before) early.fetch_add(1);
                if (answered.fetch_add(1) + 1 == kThreads * kRounds) all_answered.Signal();
              }));
        });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  all_answered.Wait();
  EXPECT_EQ(early.load(), 0);
  EXPECT_EQ(Ask(kPositionIdsOutOfOrder), 0);
}

// ---- GPU image registry ------------------------------------------------------------------

GpuImageDescription Rgba(int32_t width, int32_t height) {
  GpuImageDescription d;
  d.format = static_cast<uint32_t>(gi::PixelBufferFormat::kRGBA8888);
  d.size = {width, height};
  d.tag = 0x44;
  d.label = "test image";
  return d;
}

const gi::GpuImageCreateWithData* LastUpload(const std::vector<QueuedGpuRequest>& queue) {
  if (queue.empty()) return nullptr;
  const auto* image = std::get_if<gi::GpuImageRequestKind>(&queue.back().params);
  return image ? std::get_if<gi::kGpuImageCreateWithData>(image) : nullptr;
}

TEST_F(GpuChannelLinkTest, UploadsFillOneMebibyteRegions) {
  Launch();
  GpuImageRegistry& registry = link_->image_registry();
  std::vector<uint8_t> pixels(600000, 0x5a);
  const GpuImageDescription image = Rgba(500, 300);  // 600,000 bytes
  const GpuImageToken first = registry.CreateGpuImageWithData(image, pixels.data(), pixels.size());
  ASSERT_FALSE(IsEmptyToken(first));
  uint64_t size = 0, offset = 0;
  registry.UploadStateForTesting(&size, &offset);
  EXPECT_EQ(size, kUploadRegionBytes);
  EXPECT_EQ(offset, 600000u);
  link_->InspectQueueForTesting([](const std::vector<QueuedGpuRequest>& queue, const auto&) {
    const auto* upload = LastUpload(queue);
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->data_word_a, 0);
    EXPECT_EQ(upload->data_word_b, 600000);
    EXPECT_FALSE(upload->data_flag);
    EXPECT_EQ(upload->sequence, 1);
  });
  // 448,576 bytes left: the second upload takes a new region.
  const GpuImageToken second = registry.CreateGpuImageWithData(image, pixels.data(), pixels.size());
  ASSERT_FALSE(IsEmptyToken(second));
  EXPECT_NE(first, second);
  link_->InspectQueueForTesting([](const std::vector<QueuedGpuRequest>& queue, const auto&) {
    const auto* upload = LastUpload(queue);
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->data_word_a, 0);
    EXPECT_FALSE(upload->data_flag);
  });
  EXPECT_EQ(Ask(kRegions), 2);

  // Exactly the space left: the request is done and the region dropped.
  std::vector<uint8_t> rest(kUploadRegionBytes - 600000, 1);
  const GpuImageToken third = registry.CreateGpuImageWithData(Rgba(8, 8), rest.data(), rest.size());
  link_->InspectQueueForTesting([](const std::vector<QueuedGpuRequest>& queue, const auto&) {
    const auto* upload = LastUpload(queue);
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->data_word_a, 600000);
    EXPECT_EQ(upload->data_word_b, 448576);
    EXPECT_TRUE(upload->data_flag);
  });
  registry.UploadStateForTesting(&size, &offset);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Ask(kRegions), 2);
  EXPECT_EQ(registry.EntryCountForTesting(third, nullptr), 1);
  EXPECT_DEATH(registry.CreateGpuImageWithData(image, pixels.data(), 1000), "GPU image pixels");
}

TEST_F(GpuChannelLinkTest, FencedReleasesAreHeldFiveAtATime) {
  Launch();
  GpuImageRegistry& registry = link_->image_registry();
  const GpuImageToken token = registry.CreateGpuImage(Rgba(4, 4));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(registry.AddReference(token));
  size_t held = 0;
  for (int i = 1; i <= 5; ++i) {
    registry.DestroyGpuImage(MakeFenceToken(1, 90, i), token);
    EXPECT_EQ(registry.EntryCountForTesting(token, &held), 7 - i);
    EXPECT_EQ(held, static_cast<size_t>(i));
  }
  EXPECT_EQ(Ask(kMarkers), 0);
  registry.DestroyGpuImage(MakeFenceToken(1, 90, 6), token);
  EXPECT_EQ(registry.EntryCountForTesting(token, &held), 1);
  EXPECT_EQ(held, 1u);
  EXPECT_EQ(Ask(kMarkers), 1);
  EXPECT_EQ(Ask(kLastMarkerDependencies), 5);
  // An unfenced release holds nothing; the last one sends the held fence with the destroy.
  registry.DestroyGpuImage(FenceToken{}, token);
  EXPECT_EQ(registry.EntryCountForTesting(token, nullptr), -1);
  EXPECT_EQ(Ask(kDestroys), 1);
  EXPECT_EQ(Ask(kDependencies), 6);
  EXPECT_DEATH(registry.DestroyGpuImage(FenceToken{}, token), "not held");
}

TEST_F(GpuChannelLinkTest, ReleaseFenceAndClientTeardownInTokenOrder) {
  Launch();
  auto client = link_->CreateGpuImageClient();
  std::vector<GpuImageToken> tokens;
  for (int i = 0; i < 3; ++i) tokens.push_back(client->CreateGpuImage(Rgba(2, 2)));
  const FenceToken release = client->ReleaseFenceToken();
  EXPECT_EQ(release.name_space, 0);
  EXPECT_EQ(release.command_stream_id, uint64_t{3} << 32);
  EXPECT_EQ(release.release_count, 3u);
  EXPECT_EQ(client->token_count(), 3u);
  link_->SendQueuedUpTo(link_->LastRequestId());
  client.reset();
  std::sort(tokens.begin(), tokens.end());
  link_->InspectQueueForTesting([&](const std::vector<QueuedGpuRequest>& queue, const auto&) {
    ASSERT_EQ(queue.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      const auto& image = std::get<gi::GpuImageRequestKind>(queue[i].params);
      ASSERT_EQ(image.index(), gi::kGpuImageDestroy);
      EXPECT_EQ(std::get<gi::kGpuImageDestroy>(image), tokens[i]);
      EXPECT_TRUE(queue[i].dependencies.empty());
    }
  });
  for (const GpuImageToken& token : tokens) {
    EXPECT_EQ(link_->image_registry().EntryCountForTesting(token, nullptr), -1);
  }
}

TEST_F(GpuChannelLinkTest, BufferImagesAskTheGpuEndOutsideTheLock) {
  Launch();
  auto client = link_->CreateGpuImageClient();
  auto handle = client->CreateGpuImageWithBuffer(Rgba(16, 8), gi::kUsageGpuReadCpuReadWrite);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(handle->token[15] & 1);
  EXPECT_EQ(QueueSize(), 0u);  // sent with the creation
  EXPECT_EQ(Ask(kDelivered), 1);
  // A usage shared memory cannot serve: the GPU end answers an empty handle.
  EXPECT_EQ(client->CreateGpuImageWithBuffer(Rgba(16, 8), gi::kUsageScanout), nullptr);
  EXPECT_EQ(client->token_count(), 1u);
}

// ---- command-stream client ---------------------------------------------------------------

TEST(CommandStreamGenerationTest, NewerAsASignedDifference) {
  struct Row {
    uint32_t candidate, last;
    bool current;
  };
  const Row rows[] = {{5, 5, true},          {6, 5, true},         {4, 5, false},
                      {0x80000000u, 0x7fffffffu, true}, {0, 0xffffffffu, true},
                      {0xffffffffu, 0, false}};
  for (const Row& row : rows) {
    EXPECT_EQ(IsGenerationCurrent(row.candidate, row.last), row.current)
        << row.candidate << " after " << row.last;
  }
  const std::vector<int64_t>& bounds = FlushTimingBucketBounds();
  ASSERT_EQ(bounds.size(), 180u);
  EXPECT_TRUE(std::is_sorted(bounds.begin(), bounds.end()));
  EXPECT_EQ(bounds[60], 3030);
  EXPECT_EQ(bounds[61], 4200);
  EXPECT_EQ(FlushTimingBucketOf(0), 0);
  EXPECT_EQ(FlushTimingBucketOf(101), 101);
  EXPECT_EQ(FlushTimingBucketOf(4199), 3030);
  EXPECT_EQ(FlushTimingBucketOf(10'000'000), 499800);
  EXPECT_TRUE(ReadPositionInRange(5, 100, 10));
  EXPECT_TRUE(ReadPositionInRange(120, 100, 10));
  EXPECT_FALSE(ReadPositionInRange(50, 100, 10));
  EXPECT_TRUE(ReadPositionInRange(10, 10, 20));
  EXPECT_FALSE(ReadPositionInRange(21, 10, 20));
}

class LossRecorder : public CommandStreamControlClient {
 public:
  void OnStreamDestroyed() override { destroyed.store(true); }
  void OnStreamLost(int32_t error, int32_t reason) override {
    error_code.store(error);
    lost_reason.store(reason);
    lost.Signal();
  }
  base::WaitableEvent lost;
  std::atomic<bool> destroyed{false};
  std::atomic<int32_t> error_code{0};
  std::atomic<int32_t> lost_reason{0};
};

class CommandStreamClientTest : public GpuChannelLinkTest {
 protected:
  void Start() {
    Launch();
    ASSERT_TRUE(callbacks_.Start());
    client_ = std::make_unique<CommandStreamClient>(link_, 7, callbacks_.task_runner());
    client_->set_control_client(&losses_);
    ASSERT_EQ(client_->StartStream(0, nullptr, 0, {}, "https://example.test/"), 0);
  }
  void TearDown() override {
    client_.reset();
    GpuChannelLinkTest::TearDown();
    callbacks_.Stop();
  }
  // Everything sent and taken by the GPU end (and its answers before the flush's received); its
  // published state can be read then.
  void Settle() {
    client_->ConfirmAllSent();
    link_->CallOnIoThread([](GpuChannelProxy* channel) { ASSERT_TRUE(channel->FlushChannel()); });
  }

  base::Thread callbacks_{"stream callbacks"};
  LossRecorder losses_;
  // Outlives the client: a reply handler on the I/O thread may still be releasing it when a test's
  // body ends.
  std::mutex external_;
  std::unique_ptr<CommandStreamClient> client_;
};

TEST_F(CommandStreamClientTest, EqualWritePositionsAnnounceOnce) {
  Start();
  EXPECT_EQ(client_->route_id(), 2);
  EXPECT_EQ(client_->command_stream_id(), (uint64_t{3} << 32) | 2);
  client_->SubmitWritePosition(40);
  const int32_t id = link_->LastRequestId();
  client_->SubmitWritePosition(40);
  EXPECT_EQ(link_->LastRequestId(), id);
  client_->SubmitWritePosition(48);
  EXPECT_EQ(link_->LastRequestId(), id + 1);
  EXPECT_EQ(Ask(kWritePositions), 2);
  EXPECT_EQ(Ask(kLastWritePosition), 48);
  base::HistogramTester histograms;
  client_->ConfirmAllSent();
  EXPECT_EQ(histograms.GetTotalCount(kFlushTimingHistogram), 1);
  EXPECT_EQ(histograms.GetTotalCount(kConfirmTimeHistogram), 1);
  EXPECT_EQ(client_->NextReleaseValue(), 1u);
  EXPECT_EQ(client_->NextReleaseValue(), 2u);
  client_->ReleaseTransferBuffer(9);
  EXPECT_EQ(link_->LastRequestId(), id + 2);
  client_.reset();
  EXPECT_TRUE(losses_.destroyed.load());
  EXPECT_EQ(Ask(kStreamsDestroyed), 1);
}

TEST_F(CommandStreamClientTest, WaitsCallTheGpuEndOnlyWhenTheBlockFallsShort) {
  Start();
  client_->SetRingBuffer(5);  // the GPU end publishes ring 1 at read position 5
  Settle();
  CommandStreamState state = client_->WaitForReadPosition(1, 100, 10);
  EXPECT_EQ(state.read_position, 5);
  EXPECT_EQ(Ask(kWaits), 0);
  client_->SetRingBuffer(50);
  Settle();
  state = client_->WaitForReadPosition(2, 100, 10);
  EXPECT_EQ(Ask(kWaits), 1);
  EXPECT_EQ(state.read_position, 10);
  EXPECT_EQ(state.error_code, 0);
  // A wait that ends outside its range loses the stream.
  state = client_->WaitForReadPosition(9, 0, 1);
  EXPECT_EQ(state.error_code, kErrorLost);
  EXPECT_EQ(state.lost_reason, kLostReasonWaitOutOfRange);
}

TEST_F(CommandStreamClientTest, SignalsRunAfterTheLocksAndLossesDropThem) {
  Start();
  client_->set_external_lock(&external_);
  std::mutex& external = external_;
  int32_t id = -1;
  TransferBufferRef buffer = client_->AllocateTransferBuffer(4096, &id, false);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer.size(), 4096u);
  EXPECT_GT(id, 0);
  base::WaitableEvent signalled;
  std::atomic<bool> reentered{false};
  CommandStreamClient* client = client_.get();
  client_->RequestTokenSignal(Verified(0, 5, 42), base::BindOnce(
      [](std::mutex* external, CommandStreamClient* client, std::atomic<bool>* reentered,
         base::WaitableEvent* signalled) {
        // Neither lock is held here: taking them again does not deadlock.
        std::lock_guard lock(*external);
        reentered->store(client->IsReleaseReached(42) && !client->IsReleaseReached(43));
        signalled->Signal();
      },
      &external, client, &reentered, &signalled));
  signalled.Wait();
  EXPECT_TRUE(reentered.load());
  EXPECT_EQ(client_->LastState().release_count, 42u);
  EXPECT_EQ(Ask(kTransferBuffers), 1);

  // A reply for a signal never asked for loses the stream.
  client_->RequestTokenSignal(Verified(0, 5, 666), base::OnceClosure());
  losses_.lost.Wait();  // the reply arrives on the I/O thread, the report on the callback thread
  EXPECT_EQ(losses_.lost_reason.load(), kLostReasonUnknownSignal);
  EXPECT_EQ(client_->LastState().error_code, kErrorLost);
  EXPECT_EQ(client_->LastState().lost_reason, kLostReasonUnknownSignal);
  // After the loss a request's callback is destroyed unrun.
  auto witness = std::make_shared<int>(0);
  std::weak_ptr<int> watch = witness;
  std::atomic<bool> ran{false};
  const size_t pending = client_->pending_signal_count();
  client_->RequestTokenSignal(
      Verified(0, 5, 50),
      base::BindOnce([](std::shared_ptr<int>, std::atomic<bool>* ran) { ran->store(true); },
                     std::move(witness), &ran));
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(client_->pending_signal_count(), pending);
}

// The command ring of part one over a real command stream.
TEST_F(CommandStreamClientTest, TheRingRunsOverTheStream) {
  Start();
  CommandStreamHelper helper(client_.get());
  ASSERT_EQ(helper.Initialize(1024), 0);
  EXPECT_GT(helper.ring_buffer_id(), 0);
  Settle();
  EXPECT_EQ(Ask(kTransferBuffers), 1);
  EXPECT_EQ(client_->LastState().ring_change_count, 1);  // the GPU end took the ring
  CommandEntry* entries = helper.GetSpace(4);
  ASSERT_NE(entries, nullptr);
  std::memset(entries, 0, 4 * sizeof(CommandEntry));
  helper.Flush();
  EXPECT_EQ(Ask(kLastWritePosition), helper.put());
  client_->LoseContext(3);
  EXPECT_EQ(client_->GetLastState().error_code, kErrorLost);
  EXPECT_EQ(client_->GetLastState().lost_reason, 3);
}

// Upload ranges over the stream: the staging buffer for what fits it, the mapped pool otherwise.
TEST_F(CommandStreamClientTest, RangesComeFromEitherPool) {
  Start();
  CommandStreamHelper helper(client_.get());
  ASSERT_EQ(helper.Initialize(1024), 0);
  SharedMemoryChunkManager pool(&helper, 0);
  StagingBuffer staging(&helper);
  ASSERT_TRUE(staging.Initialize(4096, 16, 1024, 8192, 16));
  EitherPoolRange range;
  MapFromEitherPool(&range, 100, &pool, &staging, &helper);
  ASSERT_NE(range.address(), nullptr);
  EXPECT_TRUE(range.from_staging());
  EXPECT_EQ(range.shm_id(), staging.GetShmId());
  std::memset(range.address(), 0x7e, 100);
  MapFromEitherPool(&range, 64 * 1024, &pool, &staging, &helper);  // above the staging maximum
  ASSERT_NE(range.address(), nullptr);
  EXPECT_TRUE(range.from_pool());
  EXPECT_GT(range.shm_id(), 0);
  range.Release();
  EXPECT_EQ(range.address(), nullptr);
  MapFromEitherPool(&range, 64, nullptr, nullptr, &helper);  // neither pool
  EXPECT_EQ(range.address(), nullptr);
}

}  // namespace
}  // namespace gpu::client
