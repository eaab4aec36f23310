// The client end of a process's channel to the GPU process: route ids for the command streams on
// it, the GPU information reported at set-up, and the GPU request queue that batches flush
// announcements and GPU image requests until a caller needs them to have arrived.
//
// The channel's connection lives on an I/O thread. Queue operations are safe on any thread; the
// queue lock is the innermost lock of the GPU client and is never held across a synchronous call
// to the GPU process (a waiting flush does not stall the other threads' queueing).
//
// Request ids come from one atomic counter, so their order is the order of the calls. A request
// queued by QueueGpuRequest goes to its thread's staging queue (one of a fixed set, each with a
// lock of its own; a thread that finds its queue held by another moves on to the next); a send
// merges the staging queues and the announcements in id order, so the GPU process receives every
// request in id order. A pending flush announcement absorbs a later one of its route only while
// no other id was handed out between them, which is what queueing in call order under one lock
// would do.
#ifndef BRONTILE_GPU_CLIENT_GPU_CHANNEL_LINK_H_
#define BRONTILE_GPU_CLIENT_GPU_CHANNEL_LINK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/task/task_runner.h"
#include "gpu/client/gpu_image_registry.h"
#include "gpu/ipc/gpu_requests.h"
#include "ipc/bindings/media/bindings.h"

namespace gpu {
// gpu/config's headers name ::ipc unqualified, so the link holds its records by pointer and
// leaves their headers to its source.
struct GpuInfoRecord;
struct GpuFeatureInfoRecord;
}  // namespace gpu

namespace gpu::client {

using ::ipc::bindings::FenceToken;
using GpuChannelProxy = ::ipc::bindings::GpuChannelInterfaceProxy;
using QueuedGpuRequest = ::gpu::ipc::QueuedRequest;
using QueuedGpuRequestParams = decltype(QueuedGpuRequest::params);

// A flush that was announced but is not in the queue yet.
struct PendingFlushAnnouncement {
  int32_t route_id = 0;
  int32_t write_position = 0;
  int32_t request_id = 0;
  std::vector<FenceToken> dependencies;
};

// Cleared when the channel disconnects or is cut; never set again.
struct ChannelAliveFlag : base::RefCountedThreadSafe<ChannelAliveFlag> {
  std::atomic<bool> alive{true};
};

class GpuChannelLink : public base::RefCountedThreadSafe<GpuChannelLink> {
 public:
  // The first route id handed out; 0 is the GPU image registry's, 1 the auxiliary route's.
  static constexpr int32_t kFirstRouteId = 2;

  GpuChannelLink(const GpuChannelLink&) = delete;
  GpuChannelLink& operator=(const GpuChannelLink&) = delete;

  int32_t channel_id() const { return channel_id_; }
  const GpuInfoRecord& gpu_info() const { return *gpu_info_; }
  const GpuFeatureInfoRecord& gpu_feature_info() const { return *gpu_feature_info_; }
  const std::shared_ptr<base::SequencedTaskRunner>& io_task_runner() const { return io_runner_; }
  bool alive() const { return alive_->alive.load(); }

  int32_t NextRouteId() { return route_id_counter_.fetch_add(1); }

  // Announces that `route_id`'s stream may be read up to `write_position`: a pending announcement
  // of the same route is updated in place; one of another route is queued first.
  int32_t AnnounceFlush(int32_t route_id, int32_t write_position, std::vector<FenceToken> tokens);
  int32_t QueueGpuRequest(QueuedGpuRequestParams params, std::vector<FenceToken> tokens);
  // Every request up to `request_id` has been sent.
  void SendQueuedUpTo(int32_t request_id);
  // Every request up to `request_id` has been sent and taken by the GPU process.
  void ConfirmQueuedUpTo(int32_t request_id);
  // The last id handed out.
  int32_t LastRequestId();
  // Cuts the connection; later sends and calls go nowhere.
  void CutChannel();

  // Runs `call` with the channel interface on the I/O thread and returns once it has run (it may
  // make synchronous calls there). The interface is null once the channel is cut. The caller must
  // hold none of the GPU client's locks.
  void CallOnIoThread(std::function<void(GpuChannelProxy* channel)> call);
  // Runs `call` on the I/O thread after everything posted before it; does not wait.
  void PostToIoThread(std::function<void(GpuChannelProxy* channel)> call);

  GpuImageRegistry& image_registry() { return image_registry_; }
  std::unique_ptr<GpuImageClient> CreateGpuImageClient();

  // Whether the GPU information holds a capability record of kind 1, and of kind 2.
  bool SupportsRecordKind1() const;
  bool SupportsRecordKind2() const;

  // Runs `inspect` under the queue lock with the queue and the pending announcement.
  void InspectQueueForTesting(
      const std::function<void(const std::vector<QueuedGpuRequest>&,
                               const std::optional<PendingFlushAnnouncement>&)>& inspect);

 private:
  friend class base::RefCountedThreadSafe<GpuChannelLink>;
  friend base::RefPtr<GpuChannelLink> CreateGpuChannelLink(
      int32_t, const GpuInfoRecord&, const GpuFeatureInfoRecord&, GpuImageCapabilities,
      ::ipc::core::IpcHandle, std::shared_ptr<base::SequencedTaskRunner>);
  struct IoState;

  GpuChannelLink(int32_t channel_id, const GpuInfoRecord& info,
                 const GpuFeatureInfoRecord& feature_info, GpuImageCapabilities capabilities,
                 std::shared_ptr<base::SequencedTaskRunner> io_runner);
  ~GpuChannelLink();
  void Bind(::ipc::core::IpcHandle pipe);
  // A request with its id, as it waits to be sent.
  struct StagedRequest {
    StagedRequest() = default;
    StagedRequest(int32_t id, QueuedGpuRequestParams params, std::vector<FenceToken> tokens)
        : id(id), request{std::move(params), std::move(tokens)} {}
    int32_t id = 0;
    QueuedGpuRequest request;
  };
  // Requests in id order: a thread takes its id and appends the request under the staging lock,
  // so a send that read the counter first finds every id below it once it has taken each staging
  // lock in turn.
  struct alignas(64) StagingQueue {
    std::mutex lock;
    std::vector<StagedRequest> requests;
  };
  static constexpr size_t kStagingQueues = 16;
  static constexpr size_t kStagingReserve = 64;
  // Locks a staging queue for the calling thread: its own unless another thread holds it.
  std::unique_lock<std::mutex> LockStaging(StagingQueue** staging);

  // Under the queue lock: the pending announcement as a queued request; it is pending no more.
  StagedRequest TakePendingAnnouncementLocked();
  // Under the queue lock: hands `emit` every staged request with an id below the counter, in id
  // order, with the pending announcement at its place when `close_pending` or when a request came
  // after it. Returns the counter's value it gathered below.
  template <typename Emit>
  int32_t GatherLocked(bool close_pending, Emit&& emit);
  // The same into the queue, which stays in id order.
  void GatherIntoQueueLocked(bool close_pending);
  // Under the queue lock: posts the queue and everything staged to the I/O thread.
  void SendLocked();
  bool SupportsRecordKind(uint32_t kind) const;

  std::shared_ptr<base::SequencedTaskRunner> io_runner_;
  const int32_t channel_id_;
  std::unique_ptr<GpuInfoRecord> gpu_info_;
  std::unique_ptr<GpuFeatureInfoRecord> gpu_feature_info_;
  // Created, used and destroyed on the I/O thread.
  std::shared_ptr<IoState> io_;
  base::RefPtr<ChannelAliveFlag> alive_;
  GpuImageRegistry image_registry_;
  std::atomic<int32_t> spare_id_counter_{0};
  std::atomic<int32_t> route_id_counter_{0};

  std::atomic<int32_t> next_request_id_{1};
  StagingQueue staging_[kStagingQueues];

  std::mutex queue_lock_;
  std::vector<StagedRequest> queue_;
  // The staging queues' requests as a gather takes them; the buffers keep their capacity.
  std::vector<StagedRequest> runs_[kStagingQueues];
  std::optional<PendingFlushAnnouncement> pending_;
  // Written under the queue lock; read without it by senders whose requests went already.
  std::atomic<int32_t> last_flushed_id_{0};
  int32_t last_verified_id_ = 0;
};

// A link over `pipe` (the channel interface's end) whose connection runs on `io_runner`, or on
// the current thread's default runner when null.
base::RefPtr<GpuChannelLink> CreateGpuChannelLink(
    int32_t channel_id, const GpuInfoRecord& info, const GpuFeatureInfoRecord& feature_info,
    GpuImageCapabilities capabilities, ::ipc::core::IpcHandle pipe,
    std::shared_ptr<base::SequencedTaskRunner> io_runner);

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_GPU_CHANNEL_LINK_H_
