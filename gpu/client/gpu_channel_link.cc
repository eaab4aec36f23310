// gpu/config first: its headers name ::ipc unqualified inside namespace gpu.
#include "gpu/config/gpu_feature_info.h"
#include "gpu/config/gpu_info.h"
// clang-format off
#include "gpu/client/gpu_channel_link.h"
// clang-format on

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/logging.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/runtime/endpoint.h"

namespace gpu::client {

// The connection: the channel interface's endpoint and its proxy, touched only on the I/O thread.
struct GpuChannelLink::IoState {
  std::shared_ptr<::ipc::bindings::Endpoint> endpoint;
  std::unique_ptr<::ipc::bindings::GpuChannelInterfaceProxy> proxy;

  void Reset() {
    proxy.reset();
    if (endpoint) endpoint->Close();
    endpoint.reset();
  }
};

GpuChannelLink::GpuChannelLink(int32_t channel_id, const GpuInfoRecord& info,
                               const GpuFeatureInfoRecord& feature_info,
                               GpuImageCapabilities capabilities,
                               std::shared_ptr<base::SequencedTaskRunner> io_runner)
    : io_runner_(io_runner ? std::move(io_runner) : base::GetCurrentTaskRunner()),
      channel_id_(channel_id),
      gpu_info_(std::make_unique<GpuInfoRecord>()),
      gpu_feature_info_(std::make_unique<GpuFeatureInfoRecord>(feature_info)),
      io_(std::make_shared<IoState>()),
      alive_(base::MakeRefCounted<ChannelAliveFlag>()),
      image_registry_(this, 0, capabilities) {
  CopyGpuInfoRecord(gpu_info_.get(), info);
  spare_id_counter_.fetch_add(1);
  route_id_counter_.fetch_add(1);
  route_id_counter_.fetch_add(1);
}

GpuChannelLink::~GpuChannelLink() {
  // The connection goes on the I/O thread; nothing of it is reachable from here any more.
  std::shared_ptr<IoState> io = std::move(io_);
  if (io_runner_->RunsTasksInCurrentSequence()) {
    io->Reset();
  } else {
    io_runner_->PostTask(base::SourceLocation::Current(),
                         base::BindOnce([](std::shared_ptr<IoState> io) { io->Reset(); },
                                        std::move(io)));
  }
}

void GpuChannelLink::Bind(::ipc::core::IpcHandle pipe) {
  CallOnIoThread([this, pipe](GpuChannelProxy*) {
    io_->endpoint = ::ipc::bindings::Endpoint::Create(
        pipe, ::ipc::bindings::GpuChannelInterfaceInfo(), io_runner_);
    base::RefPtr<ChannelAliveFlag> alive = alive_;
    io_->endpoint->set_close_handler([alive] { alive->alive.store(false); });
    io_->endpoint->Start(nullptr);
    io_->proxy = std::make_unique<::ipc::bindings::GpuChannelInterfaceProxy>(io_->endpoint);
  });
}

base::RefPtr<GpuChannelLink> CreateGpuChannelLink(
    int32_t channel_id, const GpuInfoRecord& info, const GpuFeatureInfoRecord& feature_info,
    GpuImageCapabilities capabilities, ::ipc::core::IpcHandle pipe,
    std::shared_ptr<base::SequencedTaskRunner> io_runner) {
  base::RefPtr<GpuChannelLink> link(
      new GpuChannelLink(channel_id, info, feature_info, capabilities, std::move(io_runner)));
  link->Bind(pipe);
  return link;
}

void GpuChannelLink::CallOnIoThread(std::function<void(GpuChannelProxy*)> call) {
  std::shared_ptr<IoState> io = io_;
  if (io_runner_->RunsTasksInCurrentSequence()) {
    call(io->proxy.get());
    return;
  }
  base::WaitableEvent done;
  io_runner_->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::shared_ptr<IoState> io, std::function<void(GpuChannelProxy*)>* call,
             base::WaitableEvent* done) {
            (*call)(io->proxy.get());
            done->Signal();
          },
          io, &call, &done));
  done.Wait();
}

void GpuChannelLink::PostToIoThread(std::function<void(GpuChannelProxy*)> call) {
  io_runner_->PostTask(base::SourceLocation::Current(),
                       base::BindOnce(
                           [](std::shared_ptr<IoState> io,
                              std::function<void(GpuChannelProxy*)> call) {
                             call(io->proxy.get());
                           },
                           io_, std::move(call)));
}

std::unique_lock<std::mutex> GpuChannelLink::LockStaging(StagingQueue** staging) {
  // A thread keeps to the staging queue it last locked and moves on when another thread holds
  // it, so threads spread over the queues by themselves. Any queue will do for any request: each
  // keeps its requests in id order, and sends merge them by id.
  static std::atomic<size_t> next_thread{0};
  thread_local size_t preferred = next_thread.fetch_add(1, std::memory_order_relaxed);
  for (size_t tries = 0; tries < kStagingQueues; ++tries) {
    StagingQueue& candidate = staging_[preferred % kStagingQueues];
    std::unique_lock<std::mutex> lock(candidate.lock, std::try_to_lock);
    if (lock.owns_lock()) {
      *staging = &candidate;
      return lock;
    }
    ++preferred;
  }
  *staging = &staging_[preferred % kStagingQueues];
  return std::unique_lock<std::mutex>((*staging)->lock);
}

GpuChannelLink::StagedRequest GpuChannelLink::TakePendingAnnouncementLocked() {
  ::gpu::ipc::WritePositionRequest position{pending_->write_position, pending_->request_id,
                                            pending_->dependencies};
  ::gpu::ipc::CommandStreamRequest request{pending_->route_id,
                                           ::gpu::ipc::CommandStreamRequestKind(std::move(position))};
  StagedRequest queued(pending_->request_id, std::move(request), std::move(pending_->dependencies));
  pending_.reset();
  return queued;
}

int32_t GpuChannelLink::AnnounceFlush(int32_t route_id, int32_t write_position,
                                      std::vector<FenceToken> tokens) {
  std::lock_guard lock(queue_lock_);
  int32_t id = 0;
  // The pending announcement of the route absorbs this one only when no id was handed out since
  // its own: the next id is claimed only if it is still the one after the announcement's.
  if (pending_ && pending_->route_id == route_id) {
    int32_t expected = pending_->request_id + 1;
    if (next_request_id_.compare_exchange_strong(expected, expected + 1)) id = expected;
  }
  if (id == 0) {
    // Everything queued so far goes first, the announcement with it; the new id is above all.
    if (pending_) GatherIntoQueueLocked(/*close_pending=*/true);
    id = next_request_id_.fetch_add(1);
  }
  if (!pending_) pending_.emplace();
  pending_->route_id = route_id;
  pending_->write_position = write_position;
  pending_->request_id = id;
  for (FenceToken& token : tokens) pending_->dependencies.push_back(token);
  return id;
}

int32_t GpuChannelLink::QueueGpuRequest(QueuedGpuRequestParams params,
                                        std::vector<FenceToken> tokens) {
  StagingQueue* staging = nullptr;
  const std::unique_lock<std::mutex> lock = LockStaging(&staging);
  const int32_t id = next_request_id_.fetch_add(1);
  staging->requests.emplace_back(id, std::move(params), std::move(tokens));
  return id;
}

int32_t GpuChannelLink::LastRequestId() { return next_request_id_.load() - 1; }

template <typename Emit>
int32_t GpuChannelLink::GatherLocked(bool close_pending, Emit&& emit) {
  // Every id below the limit was taken before this read: its request is staged by the time its
  // staging lock is free again.
  const int32_t limit = next_request_id_.load();
  size_t runs = 0;
  for (StagingQueue& staging : staging_) {
    std::vector<StagedRequest>& run = runs_[runs];
    {
      // Only a swap happens under the staging lock, so its thread waits for nothing more.
      std::lock_guard lock(staging.lock);
      if (staging.requests.empty() || staging.requests.front().id >= limit) continue;
      run.swap(staging.requests);
      // The buffer the staging queue gets back keeps room for a batch.
      if (staging.requests.capacity() < kStagingReserve) staging.requests.reserve(kStagingReserve);
      // Ids taken after the limit was read stay staged, in their order.
      auto later = std::find_if(run.begin(), run.end(),
                                [limit](const StagedRequest& r) { return r.id >= limit; });
      if (later != run.end()) {
        staging.requests.assign(std::make_move_iterator(later), std::make_move_iterator(run.end()));
        run.erase(later, run.end());
      }
    }
    ++runs;
  }
  // Each run is in id order: merge them, each request moved once. The pending announcement goes
  // before the first request that came after it. (Every request gathered before came before it,
  // or it would have gone then.)
  size_t heads[kStagingQueues] = {};
  for (;;) {
    size_t best = runs;
    for (size_t r = 0; r < runs; ++r) {
      if (heads[r] < runs_[r].size() &&
          (best == runs || runs_[r][heads[r]].id < runs_[best][heads[best]].id)) {
        best = r;
      }
    }
    if (best == runs) break;
    StagedRequest& next = runs_[best][heads[best]++];
    if (pending_ && next.id > pending_->request_id) emit(TakePendingAnnouncementLocked());
    emit(std::move(next));
  }
  for (size_t r = 0; r < runs; ++r) runs_[r].clear();
  if (close_pending && pending_) emit(TakePendingAnnouncementLocked());
  return limit;
}

void GpuChannelLink::GatherIntoQueueLocked(bool close_pending) {
  GatherLocked(close_pending, [this](StagedRequest&& r) { queue_.push_back(std::move(r)); });
}

void GpuChannelLink::SendLocked() {
  // What was gathered before goes first, then the staged requests straight into the batch.
  ::gpu::ipc::QueuedRequestList list;
  list.reserve(queue_.size() + kStagingReserve);
  for (StagedRequest& staged : queue_) list.emplace_back(std::move(staged.request));
  queue_.clear();
  const int32_t flushed =
      GatherLocked(/*close_pending=*/true,
                   [&list](StagedRequest&& r) { list.emplace_back(std::move(r.request)); }) -
      1;
  if (list.empty()) {
    last_flushed_id_.store(flushed, std::memory_order_release);
    return;
  }
  // Posted while the queue lock is held, so batches leave in id order; the post never blocks.
  auto batch = std::make_shared<::gpu::ipc::QueuedRequestList>(std::move(list));
  PostToIoThread([batch](GpuChannelProxy* channel) {
    if (channel) channel->DeliverQueuedRequests(std::move(*batch));  // dropped once cut
  });
  // Raised once the batch is posted: a sender that sees it needs neither the lock nor a post.
  last_flushed_id_.store(flushed, std::memory_order_release);
}

void GpuChannelLink::SendQueuedUpTo(int32_t request_id) {
  if (request_id <= last_flushed_id_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(queue_lock_);
  if (request_id <= last_flushed_id_.load(std::memory_order_relaxed)) return;
  SendLocked();
}

void GpuChannelLink::ConfirmQueuedUpTo(int32_t request_id) {
  int32_t flushed;
  {
    std::lock_guard lock(queue_lock_);
    if (request_id > last_flushed_id_.load(std::memory_order_relaxed)) SendLocked();
    if (last_verified_id_ >= request_id) return;
    flushed = last_flushed_id_.load(std::memory_order_relaxed);
  }
  // The synchronous flush runs without the queue lock: other threads go on queueing meanwhile.
  CallOnIoThread([](GpuChannelProxy* channel) {
    if (channel) channel->FlushChannel();
  });
  std::lock_guard lock(queue_lock_);
  if (flushed > last_verified_id_) last_verified_id_ = flushed;
}

void GpuChannelLink::CutChannel() {
  alive_->alive.store(false);
  std::shared_ptr<IoState> io = io_;
  auto reset = [io] { io->Reset(); };
  if (io_runner_->RunsTasksInCurrentSequence()) {
    reset();
  } else {
    io_runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(std::move(reset)));
  }
}

std::unique_ptr<GpuImageClient> GpuChannelLink::CreateGpuImageClient() {
  return std::make_unique<GpuImageClient>(&image_registry_);
}

bool GpuChannelLink::SupportsRecordKind(uint32_t kind) const {
  for (const CapabilityRecordC& record : gpu_info_->records_c) {
    if (record.kind == kind) return true;
  }
  return false;
}
bool GpuChannelLink::SupportsRecordKind1() const { return SupportsRecordKind(1); }
bool GpuChannelLink::SupportsRecordKind2() const { return SupportsRecordKind(2); }

void GpuChannelLink::InspectQueueForTesting(
    const std::function<void(const std::vector<QueuedGpuRequest>&,
                             const std::optional<PendingFlushAnnouncement>&)>& inspect) {
  std::lock_guard lock(queue_lock_);
  GatherIntoQueueLocked(/*close_pending=*/false);
  // Requests hold regions: they are lent to the inspection and put back.
  std::vector<QueuedGpuRequest> queue;
  queue.reserve(queue_.size());
  for (StagedRequest& staged : queue_) queue.push_back(std::move(staged.request));
  inspect(queue, pending_);
  for (size_t i = 0; i < queue.size(); ++i) queue_[i].request = std::move(queue[i]);
}

}  // namespace gpu::client
