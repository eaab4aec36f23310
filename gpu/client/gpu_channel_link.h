// The client end of a process's channel to the GPU process: route ids for the command streams on
// it, the GPU information reported at set-up, and the GPU request queue that batches flush
// announcements and GPU image requests until a caller needs them to have arrived.
//
// The channel's connection lives on an I/O thread. Queue operations are safe on any thread; the
// queue lock is the innermost lock of the GPU client and is never held across a synchronous call
// to the GPU process (a waiting flush does not stall the other threads' queueing).
//
// Request ids come from one atomic counter, so their order is the order of the calls. (Blocks of
// ids taken per thread would not do: a send up to another thread's higher id would leave a lower id
// handed out later looking flushed, and a request queued after one of another thread - the image
// registry queues from any thread under its own lock - could reach the GPU process before it.) A
// request queued by QueueGpuRequest goes to its thread's request ring (one per thread and link,
// written by that thread alone, without a lock; when every slot still waits for the I/O thread, or
// the link has no ring left for the thread, the request is kept under the queue lock instead).
// A ring slot is 32 bytes: the id and a small request as plain data (gpu::ipc::CompactQueuedRequest:
// the image flag, destroys and name-value requests, stream requests without tokens, none with
// dependencies), or the place of a larger request in the ring's side slots. A ring costs about
// 194 KiB: 4,096 slots and 256 side slots, a few hundred microseconds of one busy thread's
// requests while the I/O thread waits for a processor.
// A send gathers the rings, those requests and the announcements in id order under the queue lock
// (it waits only for a thread caught between taking an id up to the one it was asked for and
// showing it; one whose id is higher is left for a later send, with everything after it) and puts
// the batch in the outbox; the delivery is posted after the lock is let go. A thread that asks for
// a send while another holds the lock asks that one to send it too before letting go, and watches
// the last flushed id until it has (or, when that takes long, waits on the lock and sends it
// itself): a send returns with its id flushed. On the I/O thread the requests are written into their message straight from
// where they wait, and their slots are free again after that. So the GPU process receives every
// request in id order, and work posted through the link after a send (PostToIoThread,
// CallOnIoThread) runs after that send's batch is delivered.
// A pending flush announcement absorbs a later one of its route only while no other id was
// handed out between them, which is what queueing in call order under one lock would do.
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
  // Every request up to `request_id` has been sent when this returns (the last flushed id is at or
  // above it). When another thread is sending, that thread sends this one's requests too before
  // it lets go of the queue lock, and this thread waits for it (briefly watching, then on the lock).
  void SendQueuedUpTo(int32_t request_id);
  // Every request up to `request_id` has been sent and taken by the GPU process.
  void ConfirmQueuedUpTo(int32_t request_id);
  // The last id handed out.
  int32_t LastRequestId();
  // Every request up to this id has been sent.
  int32_t LastFlushedId() const;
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
  // A request with its id, as it waits to be sent. Its thread builds the request in place in a
  // ring slot; once delivered, what is left of it stays there until the thread builds the next one
  // in the slot (or the link goes).
  struct StagedRequest {
    StagedRequest() = default;
    StagedRequest(int32_t id, QueuedGpuRequestParams params, std::vector<FenceToken> tokens)
        : id(id), request(std::in_place, std::move(params), std::move(tokens)) {}
    int32_t id = 0;
    std::optional<QueuedGpuRequest> request;
  };
  struct RequestRing;
  // The calling thread's ring for this link, made on its first request; null once the link has
  // kMaxRequestRings rings, all held by live threads (the thread then queues under the lock).
  RequestRing* ThreadRing();
  static constexpr size_t kMaxRequestRings = 64;
  // How long a gather watches for a thread taking its id before it yields to it.
  static constexpr int kWriterWaitSpins = 2048;
  // How often a thread whose ring is full yields to the I/O thread before it queues under the lock.
  static constexpr int kFullRingYields = 16;

  // Requests gathered for one send: spans of ring slots, and requests the batch owns (those
  // kept under the lock, closed announcements, the pending one). Their ids lie in [from_id,
  // below); `order` lists their requests in id order once OrderBatch ran.
  struct Batch {
    struct Range {
      RequestRing* ring;
      uint64_t from;
      uint64_t to;
    };
    std::vector<Range> ranges;
    std::vector<StagedRequest> owned;
    int32_t from_id = 0;
    int32_t below = 0;
    std::vector<::gpu::ipc::QueuedRequestRef> order;
  };
  // Under the queue lock: the pending announcement as a queued request; it is pending no more.
  StagedRequest TakePendingAnnouncementLocked();
  // Under the queue lock: gathers the staged requests with ids below a limit into `batch`, with
  // the pending announcement when it lies below the limit and `close_pending` or a request came
  // after it. The limit is the counter's value, or the id of a request still being written whose
  // id is `need` or more (a thread that took an id below `need` is waited for; `need` 0: every id
  // below the counter is). Only the ring positions are read here; the requests are put in order
  // by OrderBatch, on the I/O thread. Returns the limit: every id below it was gathered.
  int32_t CollectLocked(int32_t need, bool close_pending, Batch* batch);
  // Fills the batch's order (`by_id`: a scratch buffer).
  static void OrderBatch(Batch& batch, std::vector<::gpu::ipc::QueuedRequestRef>* by_id);
  // On the I/O thread: writes the batch's requests into one message, straight from their slots,
  // and frees the slots.
  void DeliverBatch(Batch& batch, GpuChannelProxy* channel);
  // Under the queue lock: hands what was gathered before and what is staged up to `request_id`
  // (and past it, up to the first request still being written) to the outbox. Returns whether
  // the caller must post the outbox's delivery once it has let go of the queue lock.
  bool SendLocked(int32_t request_id);
  // Takes the queue lock, or returns false when another thread holds it: that one sends up to
  // `request_id` before it lets go.
  bool LockForSending(int32_t request_id);
  // After a wish for `request_id`: true once the holder has sent it; false with the queue lock
  // taken when the holder takes longer than a short watch.
  bool WaitForHolderToSend(int32_t request_id);
  static constexpr int kHolderSendSpins = 1024;
  // Lets go of the queue lock after sending what other threads asked for meanwhile (a wish made
  // as it lets go is sent after all, here or by the next holder), then posts the delivery when
  // `post` or one of those sends says so.
  void UnlockAfterSending(bool post);
  // Posts the task that delivers the outbox (no lock held).
  void PostDelivery();
  // On the I/O thread: delivers every batch in the outbox, in order.
  void DeliverOutbox(GpuChannelProxy* channel);
  // The ordering token of work posted to the I/O thread now: the number of batches handed to the
  // outbox, once every send asked of another thread is among them. Work that carries a token
  // above the number delivered delivers the outbox before it runs, so that it always comes after
  // the sends that returned before it was posted.
  uint64_t OrderingToken();
  // Runs `call` on the I/O thread, after the batches of `token`.
  void RunAfterBatches(uint64_t token, GpuChannelProxy* channel,
                       const std::function<void(GpuChannelProxy*)>& call);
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

  // On a cache line of its own: every queueing thread takes ids from it, and nothing else there
  // should move with it.
  alignas(64) std::atomic<int32_t> next_request_id_{1};
  // Tells this link's rings apart from those of links made before at the same address.
  alignas(64) const uint64_t serial_;
  std::mutex rings_lock_;  // taken to add a ring or give one to another thread
  std::shared_ptr<RequestRing> rings_[kMaxRequestRings];
  std::atomic<size_t> ring_count_{0};

  std::mutex queue_lock_;
  // Requests queued without a ring, and announcements that stopped being pending, each in id
  // order (under the queue lock).
  std::vector<StagedRequest> unringed_;
  std::vector<StagedRequest> closed_;
  std::optional<PendingFlushAnnouncement> pending_;
  // Where the next gather starts in each ring.
  uint64_t ring_cursors_[kMaxRequestRings] = {};
  // Every id below this was gathered.
  int32_t gathered_below_ = 1;
  std::vector<::gpu::ipc::QueuedRequestRef> by_id_;
  std::vector<::gpu::ipc::QueuedRequestRef> io_by_id_;  // the I/O thread's
  // Gathered for an inspection, sent first by the next send.
  std::vector<Batch> held_;
  // Batches on their way to the I/O thread, in order, and whether a task that delivers them is
  // armed (posted, or about to be posted by the sender that armed it, and not run yet): while one
  // is, a batch needs no post (nor a wake-up) of its own. The post is made outside the queue lock;
  // work posted through the link after a send carries the count of batches handed over then and
  // delivers them first when the delivery has not run yet.
  std::mutex outbox_lock_;
  std::vector<Batch> outbox_;
  bool delivery_armed_ = false;
  std::atomic<uint64_t> handed_batches_{0};     // raised under the outbox lock
  std::atomic<uint64_t> delivered_batches_{0};  // raised on the I/O thread
  // The highest id a thread asked to send while another held the queue lock: the holder sends
  // up to it before letting go, and the asking thread watches the last flushed id meanwhile.
  alignas(64) std::atomic<int32_t> send_wanted_{0};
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
