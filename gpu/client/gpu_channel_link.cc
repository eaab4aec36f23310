// gpu/config first: its headers name ::ipc unqualified inside namespace gpu.
#include "gpu/config/gpu_feature_info.h"
#include "gpu/config/gpu_info.h"
// clang-format off
#include "gpu/client/gpu_channel_link.h"
// clang-format on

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

void GpuChannelLink::EnqueuePendingAnnouncementLocked() {
  if (!pending_) return;
  last_enqueued_id_ = pending_->request_id;
  ::gpu::ipc::WritePositionRequest position{pending_->write_position, pending_->request_id,
                                            pending_->dependencies};
  ::gpu::ipc::CommandStreamRequest request{pending_->route_id,
                                           ::gpu::ipc::CommandStreamRequestKind(std::move(position))};
  QueuedGpuRequest queued;
  queued.params = std::move(request);
  queued.dependencies = std::move(pending_->dependencies);
  queue_.push_back(std::move(queued));
  pending_.reset();
}

int32_t GpuChannelLink::AnnounceFlush(int32_t route_id, int32_t write_position,
                                      std::vector<FenceToken> tokens) {
  std::lock_guard lock(queue_lock_);
  if (pending_ && pending_->route_id != route_id) EnqueuePendingAnnouncementLocked();
  if (!pending_) pending_.emplace();
  const int32_t id = next_request_id_++;
  pending_->route_id = route_id;
  pending_->write_position = write_position;
  pending_->request_id = id;
  for (FenceToken& token : tokens) pending_->dependencies.push_back(token);
  return id;
}

int32_t GpuChannelLink::QueueGpuRequest(QueuedGpuRequestParams params,
                                        std::vector<FenceToken> tokens) {
  std::lock_guard lock(queue_lock_);
  EnqueuePendingAnnouncementLocked();
  const int32_t id = next_request_id_++;
  last_enqueued_id_ = id;
  QueuedGpuRequest queued;
  queued.params = std::move(params);
  queued.dependencies = std::move(tokens);
  queue_.push_back(std::move(queued));
  return id;
}

int32_t GpuChannelLink::LastRequestId() {
  std::lock_guard lock(queue_lock_);
  return next_request_id_ - 1;
}

void GpuChannelLink::SendLocked() {
  EnqueuePendingAnnouncementLocked();
  last_flushed_id_ = last_enqueued_id_;
  if (queue_.empty()) return;
  ::gpu::ipc::QueuedRequestList list;
  list.reserve(queue_.size());
  for (QueuedGpuRequest& request : queue_) list.emplace_back(std::move(request));
  queue_.clear();
  // Posted while the queue lock is held, so batches leave in id order; the post never blocks.
  auto batch = std::make_shared<::gpu::ipc::QueuedRequestList>(std::move(list));
  PostToIoThread([batch](GpuChannelProxy* channel) {
    if (channel) channel->DeliverQueuedRequests(std::move(*batch));  // dropped once cut
  });
}

void GpuChannelLink::SendQueuedUpTo(int32_t request_id) {
  std::lock_guard lock(queue_lock_);
  if (request_id <= last_flushed_id_) return;
  SendLocked();
}

void GpuChannelLink::ConfirmQueuedUpTo(int32_t request_id) {
  int32_t flushed;
  {
    std::lock_guard lock(queue_lock_);
    if (request_id > last_flushed_id_) SendLocked();
    if (last_verified_id_ >= request_id) return;
    flushed = last_flushed_id_;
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
  inspect(queue_, pending_);
}

}  // namespace gpu::client
