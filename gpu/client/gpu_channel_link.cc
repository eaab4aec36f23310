// gpu/config first: its headers name ::ipc unqualified inside namespace gpu.
#include "gpu/config/gpu_feature_info.h"
#include "gpu/config/gpu_info.h"
// clang-format off
#include "gpu/client/gpu_channel_link.h"
// clang-format on

#include <algorithm>
#include <iterator>
#include <thread>
#include <utility>

#include "base/logging.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/validation/initializers.h"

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

// One thread's requests on their way to the queue. Only that thread writes slots and moves
// `started`, `taking` and `tail`; a gather (under the queue lock) reads them and moves `head`. A
// request is written into its slot and begun (`started`) before its id is taken: the counter's
// increments carry those stores to a gather that reads the counter past the id. Right after
// taking the id the thread shows it in `taking` (beside the low half of the position it began):
// a gather that needs the request completes it with that id (the thread's own store of the id,
// the same value, may come later), and one that needs only lower ids leaves it for the next. So a
// gather waits only for a thread caught between its id and `taking`, one instruction.
// A slot holds a small request itself; a larger one waits in the next side slot, which the
// slot names (side slots are taken and freed in the order of the slots).
struct GpuChannelLink::RequestRing {
  static constexpr uint64_t kSlots = 4096;
  static constexpr uint64_t kSideSlots = 256;
  struct Slot {
    std::atomic<int32_t> id{0};  // written by the thread, or by a gather that completes the slot
    uint32_t side = 0;  // the side slot's position (low half), when `compact` is not
    ::gpu::ipc::CompactQueuedRequest compact;
  };
  static_assert(sizeof(Slot) == 32);
  alignas(64) std::atomic<uint64_t> started{0};
  std::atomic<uint64_t> taking{0};
  std::atomic<uint64_t> tail{0};
  uint64_t known_head = 0;  // the thread's last look at `head`
  uint64_t side_tail = 0;
  uint64_t known_side_head = 0;
  alignas(64) std::atomic<uint64_t> head{0};
  std::atomic<uint64_t> side_head{0};
  // Cleared when the thread that wrote the ring ends: another thread may take it over.
  std::atomic<bool> owned{true};
  // Set when the link goes: the thread lets go of the ring at its next look.
  std::atomic<bool> link_gone{false};
  alignas(64) Slot slots[kSlots];
  std::optional<QueuedGpuRequest> side[kSideSlots];

  ::gpu::ipc::QueuedRequestRef Ref(Slot& slot) {
    if (slot.compact.form != ::gpu::ipc::CompactQueuedRequest::kNotCompact) {
      return {nullptr, &slot.compact};
    }
    return {&*side[slot.side % kSideSlots], nullptr};
  }
};

namespace {

std::atomic<uint64_t> g_link_serials{1};

// The rings the current thread writes, by link.
struct ThreadRings {
  struct Held {
    uint64_t serial;
    std::shared_ptr<void> ring;
    std::atomic<bool>* owned;
    std::atomic<bool>* link_gone;
    void* raw;
  };
  std::vector<Held> held;
  ~ThreadRings();
};

// The link and ring of the thread's last request: plain data, so its look-up at every request
// needs neither the thread's list nor the check that the list was made.
struct LastThreadRing {
  uint64_t serial = 0;
  void* ring = nullptr;
};
constinit thread_local LastThreadRing t_last_ring;

ThreadRings::~ThreadRings() {
  t_last_ring = {};
  for (Held& h : held) h.owned->store(false, std::memory_order_release);
}

ThreadRings& CurrentThreadRings() {
  thread_local ThreadRings rings;
  return rings;
}

}  // namespace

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
      image_registry_(this, 0, capabilities),
      serial_(g_link_serials.fetch_add(1, std::memory_order_relaxed)) {
  CopyGpuInfoRecord(gpu_info_.get(), info);
  spare_id_counter_.fetch_add(1);
  route_id_counter_.fetch_add(1);
  route_id_counter_.fetch_add(1);
}

GpuChannelLink::~GpuChannelLink() {
  // What is still staged goes with the link (its regions closed), though threads may keep
  // their rings a while.
  for (const std::shared_ptr<RequestRing>& ring : rings_) {
    if (!ring) continue;
    for (std::optional<QueuedGpuRequest>& request : ring->side) request.reset();
    ring->link_gone.store(true, std::memory_order_release);
  }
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
  const uint64_t token = OrderingToken();
  if (io_runner_->RunsTasksInCurrentSequence()) {
    RunAfterBatches(token, io->proxy.get(), call);
    return;
  }
  // The caller waits, so the link outlives the task.
  base::WaitableEvent done;
  io_runner_->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](GpuChannelLink* link, uint64_t token, std::shared_ptr<IoState> io,
             std::function<void(GpuChannelProxy*)>* call, base::WaitableEvent* done) {
            link->RunAfterBatches(token, io->proxy.get(), *call);
            done->Signal();
          },
          this, token, io, &call, &done));
  done.Wait();
}

void GpuChannelLink::PostToIoThread(std::function<void(GpuChannelProxy*)> call) {
  const uint64_t token = OrderingToken();
  if (token > delivered_batches_.load(std::memory_order_acquire)) {
    // A batch handed over before this post may not be delivered when the post runs: the task
    // delivers it first, and keeps the link until then.
    base::RefPtr<GpuChannelLink> self(this);
    io_runner_->PostTask(base::SourceLocation::Current(),
                         base::BindOnce(
                             [](base::RefPtr<GpuChannelLink> self, uint64_t token,
                                std::shared_ptr<IoState> io,
                                std::function<void(GpuChannelProxy*)> call) {
                               self->RunAfterBatches(token, io->proxy.get(), call);
                             },
                             std::move(self), token, io_, std::move(call)));
    return;
  }
  io_runner_->PostTask(base::SourceLocation::Current(),
                       base::BindOnce(
                           [](std::shared_ptr<IoState> io,
                              std::function<void(GpuChannelProxy*)> call) {
                             call(io->proxy.get());
                           },
                           io_, std::move(call)));
}

void GpuChannelLink::RunAfterBatches(uint64_t token, GpuChannelProxy* channel,
                                     const std::function<void(GpuChannelProxy*)>& call) {
  if (token > delivered_batches_.load(std::memory_order_acquire)) DeliverOutbox(channel);
  call(channel);
}

void GpuChannelLink::PostDelivery() {
  base::RefPtr<GpuChannelLink> self(this);
  io_runner_->PostTask(base::SourceLocation::Current(),
                       base::BindOnce(
                           [](base::RefPtr<GpuChannelLink> self) {
                             {
                               // Disarmed before the outbox is taken: a batch handed over from
                               // now on posts a delivery of its own.
                               std::lock_guard lock(self->outbox_lock_);
                               self->delivery_armed_ = false;
                             }
                             self->DeliverOutbox(self->io_->proxy.get());
                           },
                           std::move(self)));
}

void GpuChannelLink::DeliverOutbox(GpuChannelProxy* channel) {
  std::vector<Batch> batches;
  {
    std::lock_guard lock(outbox_lock_);
    batches.swap(outbox_);
  }
  for (Batch& batch : batches) DeliverBatch(batch, channel);
  delivered_batches_.fetch_add(batches.size(), std::memory_order_release);
}

GpuChannelLink::RequestRing* GpuChannelLink::ThreadRing() {
  if (t_last_ring.serial == serial_) return static_cast<RequestRing*>(t_last_ring.ring);
  ThreadRings& rings = CurrentThreadRings();
  RequestRing* found = nullptr;
  // Rings of links that are gone are let go here; the link's own keep them until then.
  std::erase_if(rings.held, [](const ThreadRings::Held& h) {
    return h.link_gone->load(std::memory_order_acquire);
  });
  for (const ThreadRings::Held& h : rings.held) {
    if (h.serial == serial_) found = static_cast<RequestRing*>(h.raw);
  }
  if (!found) {
    std::shared_ptr<RequestRing> ring;
    {
      std::lock_guard lock(rings_lock_);
      const size_t count = ring_count_.load(std::memory_order_relaxed);
      // A ring whose thread ended is taken over as it stands: what it holds goes out in order.
      for (size_t i = 0; i < count && !ring; ++i) {
        bool expected = false;
        if (rings_[i]->owned.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
          ring = rings_[i];
        }
      }
      if (!ring && count < kMaxRequestRings) {
        ring = std::make_shared<RequestRing>();
        rings_[count] = ring;
        ring_count_.store(count + 1, std::memory_order_release);
      }
    }
    if (!ring) return nullptr;
    found = ring.get();
    rings.held.push_back({serial_, ring, &ring->owned, &ring->link_gone, ring.get()});
  }
  t_last_ring = {serial_, found};
  return found;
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
    // The announcement goes into the queue at its id's place; the new id is above everything.
    if (pending_) closed_.push_back(TakePendingAnnouncementLocked());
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
  RequestRing* ring = t_last_ring.serial == serial_ ? static_cast<RequestRing*>(t_last_ring.ring)
                                                    : ThreadRing();
  ::gpu::ipc::CompactQueuedRequest compact;
  const bool small = ::gpu::ipc::MakeCompactQueuedRequest(params, tokens, &compact);
  uint64_t tail = 0;
  uint64_t side = 0;
  bool full = !ring;
  if (ring) {
    tail = ring->tail.load(std::memory_order_relaxed);
    if (tail - ring->known_head == RequestRing::kSlots) {
      ring->known_head = ring->head.load(std::memory_order_acquire);
      full = tail - ring->known_head == RequestRing::kSlots;
    }
    if (!small) {
      side = ring->side_tail;
      if (side - ring->known_side_head == RequestRing::kSideSlots) {
        ring->known_side_head = ring->side_head.load(std::memory_order_acquire);
        full = full || side - ring->known_side_head == RequestRing::kSideSlots;
      }
    }
  }
  if (full && ring &&
      ring->slots[ring->known_head % RequestRing::kSlots].id.load(std::memory_order_relaxed) <=
          last_flushed_id_.load(std::memory_order_acquire)) {
    // The ring's oldest requests were sent and wait for the I/O thread: this thread gives its
    // processor to the I/O thread a few times before it queues under the lock.
    for (int round = 0; round < kFullRingYields && full; ++round) {
      std::this_thread::yield();
      ring->known_head = ring->head.load(std::memory_order_acquire);
      ring->known_side_head = ring->side_head.load(std::memory_order_acquire);
      full = tail - ring->known_head == RequestRing::kSlots ||
             (!small && side - ring->known_side_head == RequestRing::kSideSlots);
    }
  }
  if (full) {
    // No ring, or its slots still all wait for the I/O thread: the id is taken and the request
    // kept under the queue lock, where a gather finds it.
    std::lock_guard lock(queue_lock_);
    const int32_t id = next_request_id_.fetch_add(1, std::memory_order_acq_rel);
    unringed_.emplace_back(id, std::move(params), std::move(tokens));
    return id;
  }
  // The request is written first, then begun, then given its id.
  RequestRing::Slot& slot = ring->slots[tail % RequestRing::kSlots];
  slot.compact = compact;
  if (!small) {
    slot.side = static_cast<uint32_t>(side);
    ring->side[side % RequestRing::kSideSlots].emplace(std::move(params), std::move(tokens));
    ring->side_tail = side + 1;
  }
  ring->started.store(tail + 1, std::memory_order_release);
  const int32_t id = next_request_id_.fetch_add(1, std::memory_order_acq_rel);
  ring->taking.store((tail + 1) << 32 | static_cast<uint32_t>(id), std::memory_order_release);
  slot.id.store(id, std::memory_order_relaxed);
  ring->tail.store(tail + 1, std::memory_order_release);
  return id;
}

int32_t GpuChannelLink::LastRequestId() { return next_request_id_.load() - 1; }

int32_t GpuChannelLink::LastFlushedId() const {
  return last_flushed_id_.load(std::memory_order_acquire);
}

int32_t GpuChannelLink::CollectLocked(int32_t need, bool close_pending, Batch* batch) {
  // Every id below the counter's value was taken by a request begun before this read (or under
  // the lock). Those below `need` are waited for; one above it that is still being written ends
  // the gather there, and it and what comes after it wait for the next one.
  int32_t limit = std::max(next_request_id_.load(std::memory_order_acquire), gathered_below_);
  if (need <= 0 || need > limit) need = limit;
  const size_t count = ring_count_.load(std::memory_order_acquire);
  uint64_t tails[kMaxRequestRings];
  for (size_t r = 0; r < count; ++r) {
    RequestRing* ring = rings_[r].get();
    const uint64_t started = ring->started.load(std::memory_order_acquire);
    uint64_t tail = ring->tail.load(std::memory_order_acquire);
    // A thread between beginning its request and showing its id.
    for (int spins = 0; tail < started; ++spins) {
      const uint64_t taking = ring->taking.load(std::memory_order_acquire);
      if ((taking >> 32) == (started & 0xffffffffu)) {
        const auto id = static_cast<int32_t>(static_cast<uint32_t>(taking));
        if (id >= need) {
          limit = std::min(limit, id);
          break;
        }
        // Written but for its id: the gather completes it.
        ring->slots[(started - 1) % RequestRing::kSlots].id.store(id, std::memory_order_relaxed);
        tail = started;
        break;
      }
      // The thread waits for its id: an atomic add on a contended line, which takes a while but
      // rarely more than a microsecond, unless it was preempted there.
      if (spins < kWriterWaitSpins) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      } else {
        std::this_thread::yield();
      }
      tail = ring->tail.load(std::memory_order_acquire);
    }
    tails[r] = tail;
  }
  batch->from_id = gathered_below_;
  batch->below = limit;
  int32_t last = 0;  // the highest id gathered
  for (size_t r = 0; r < count; ++r) {
    RequestRing* ring = rings_[r].get();
    const uint64_t tail = tails[r];
    uint64_t& cursor = ring_cursors_[r];
    if (cursor == tail) continue;
    // The ring is in id order: only its last slots can hold ids at or above the limit, and they
    // stay staged.
    uint64_t end = tail;
    while (end > cursor &&
           ring->slots[(end - 1) % RequestRing::kSlots].id.load(std::memory_order_relaxed) >= limit) {
      --end;
    }
    if (end == cursor) continue;
    last = std::max(last,
                    ring->slots[(end - 1) % RequestRing::kSlots].id.load(std::memory_order_relaxed));
    batch->ranges.push_back({ring, cursor, end});
    cursor = end;
  }
  // The requests kept under the lock and the announcements that closed move into the batch.
  // (Both lists are in id order.)
  size_t unringed = 0;
  while (unringed < unringed_.size() && unringed_[unringed].id < limit) ++unringed;
  if (unringed > 0) last = std::max(last, unringed_[unringed - 1].id);
  size_t closed = 0;
  while (closed < closed_.size() && closed_[closed].id < limit) ++closed;
  if (closed > 0) last = std::max(last, closed_[closed - 1].id);
  // The pending announcement goes before the first request that came after it. (Every request
  // gathered before came before it, or it would have gone then.) One at or above the limit
  // stays pending: what lies between is not gathered yet.
  const bool with_pending =
      pending_ && pending_->request_id < limit && (close_pending || last > pending_->request_id);
  const size_t owned = unringed + closed + (with_pending ? 1 : 0);
  if (owned > 0) {
    batch->owned.reserve(owned);
    for (size_t i = 0; i < unringed; ++i) batch->owned.push_back(std::move(unringed_[i]));
    unringed_.erase(unringed_.begin(), unringed_.begin() + static_cast<ptrdiff_t>(unringed));
    for (size_t i = 0; i < closed; ++i) batch->owned.push_back(std::move(closed_[i]));
    closed_.erase(closed_.begin(), closed_.begin() + static_cast<ptrdiff_t>(closed));
    if (with_pending) batch->owned.push_back(TakePendingAnnouncementLocked());
  }
  gathered_below_ = limit;
  return limit;
}

void GpuChannelLink::OrderBatch(Batch& batch, std::vector<::gpu::ipc::QueuedRequestRef>* by_id) {
  if (!batch.order.empty()) return;
  std::vector<::gpu::ipc::QueuedRequestRef>& order = batch.order;
  // Visits each request with its id.
  const auto for_each_staged = [&batch](auto&& visit) {
    for (const Batch::Range& range : batch.ranges) {
      for (uint64_t at = range.from; at < range.to; ++at) {
        RequestRing::Slot& slot = range.ring->slots[at % RequestRing::kSlots];
        visit(slot.id.load(std::memory_order_relaxed), range.ring->Ref(slot));
      }
    }
    for (StagedRequest& request : batch.owned) visit(request.id, {&*request.request, nullptr});
  };
  size_t count = batch.owned.size();
  for (const Batch::Range& range : batch.ranges) count += range.to - range.from;
  order.reserve(count);
  // One ring's run is in id order as it stands.
  if (batch.owned.empty() && batch.ranges.size() == 1) {
    for_each_staged([&order](int32_t, ::gpu::ipc::QueuedRequestRef ref) { order.push_back(ref); });
    return;
  }
  // Ids are nearly dense within a batch (absorbed announcements leave the others out), so each
  // request is put at its place; an announcement that stayed pending across gathers lies below
  // the batch's ids, and then the batch is sorted.
  const int32_t from = batch.from_id;
  const auto span = static_cast<size_t>(std::max(0, batch.below - from));
  if (span <= 4 * count + 64) {
    by_id->assign(span, {});
    bool placed = true;
    for_each_staged([&](int32_t id, ::gpu::ipc::QueuedRequestRef ref) {
      const auto at = static_cast<size_t>(static_cast<uint32_t>(id - from));
      if (at < span) {
        (*by_id)[at] = ref;
      } else {
        placed = false;
      }
    });
    if (placed) {
      for (const ::gpu::ipc::QueuedRequestRef& ref : *by_id) {
        if (!ref.empty()) order.push_back(ref);
      }
      return;
    }
  }
  std::vector<std::pair<int32_t, ::gpu::ipc::QueuedRequestRef>> sorted;
  sorted.reserve(count);
  for_each_staged([&sorted](int32_t id, ::gpu::ipc::QueuedRequestRef ref) {
    sorted.emplace_back(id, ref);
  });
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [id, ref] : sorted) order.push_back(ref);
}

void GpuChannelLink::DeliverBatch(Batch& batch, GpuChannelProxy* channel) {
  namespace b = ::ipc::bindings;
  OrderBatch(batch, &io_by_id_);
  // The message of DeliverQueuedRequests, written from where the requests wait (dropped once the
  // channel is cut).
  std::optional<b::Message> message;
  if (channel && !batch.order.empty()) {
    message.emplace(b::kGpuChannelInterface_DeliverQueuedRequestsId, 0);
    const uint32_t params = message->Allocate(16);
    b::InitStructHeader<16>(message->data() + params);
    b::PayloadFragment list{&*message};
    ::gpu::ipc::SerializeQueuedRequests(batch.order, &list);
    b::LinkPointer(&*message, params + 8, list);
  }
  // The ring slots are their threads' again once their requests are written out. What is left
  // of a larger request in its side slot (its regions moved into the message) goes when its thread
  // builds the next one there: the side slot's lines stay that thread's to write, where freeing
  // them here would take them over to this one's cache for each request. Requests that a cut
  // channel never wrote out go now, with their regions.
  for (const Batch::Range& range : batch.ranges) {
    RequestRing* ring = range.ring;
    bool sided = false;
    uint32_t last_side = 0;
    for (uint64_t at = range.from; at < range.to; ++at) {
      const RequestRing::Slot& slot = ring->slots[at % RequestRing::kSlots];
      if (slot.compact.form != ::gpu::ipc::CompactQueuedRequest::kNotCompact) continue;
      sided = true;
      last_side = slot.side;
      if (!message) ring->side[slot.side % RequestRing::kSideSlots].reset();
    }
    if (sided) {
      // The side position's high half follows from the low half and the last look at it.
      const uint64_t before = ring->side_head.load(std::memory_order_relaxed);
      const uint64_t next = before + static_cast<uint32_t>(last_side + 1 - static_cast<uint32_t>(before));
      ring->side_head.store(next, std::memory_order_release);
    }
    ring->head.store(range.to, std::memory_order_release);
  }
  batch = Batch();
  if (message) channel->endpoint()->Send(std::move(*message));
}

bool GpuChannelLink::SendLocked(int32_t request_id) {
  // What was gathered before goes first, then what is staged up to `request_id` and past it.
  Batch batch;
  const int32_t flushed = CollectLocked(request_id + 1, /*close_pending=*/true, &batch) - 1;
  bool post = false;
  if (!batch.ranges.empty() || !batch.owned.empty() || !held_.empty()) {
    // Handed over while the queue lock is held, so batches leave in id order. The requests are
    // written into their message on the I/O thread; the post is the caller's, after the lock.
    std::lock_guard lock(outbox_lock_);
    for (Batch& held : held_) outbox_.push_back(std::move(held));
    const size_t handed = held_.size() + 1;
    held_.clear();
    if (!batch.ranges.empty() || !batch.owned.empty()) {
      outbox_.push_back(std::move(batch));
    } else {
      outbox_.push_back(Batch());  // counted like the others; delivers nothing
    }
    handed_batches_.fetch_add(handed, std::memory_order_release);
    post = !std::exchange(delivery_armed_, true);
  }
  // Raised once the batch is handed over: a sender that sees it needs neither the lock nor a post,
  // and the work it posts next carries a token that covers the batch.
  last_flushed_id_.store(flushed, std::memory_order_release);
  return post;
}

bool GpuChannelLink::LockForSending(int32_t request_id) {
  if (queue_lock_.try_lock()) return true;
  // Another thread sends: it sends this request too before it lets go of the lock (when its
  // gather did not take it already), and this thread waits for that (WaitForHolderToSend). The
  // fence pairs with the holder's after its unlock: either the lock is seen free here, or the
  // holder sees the wish.
  int32_t wanted = send_wanted_.load(std::memory_order_relaxed);
  while (wanted < request_id &&
         !send_wanted_.compare_exchange_weak(wanted, request_id, std::memory_order_seq_cst)) {
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return queue_lock_.try_lock();
}

void GpuChannelLink::UnlockAfterSending(bool post) {
  for (;;) {
    // What other threads asked for while this one held the lock.
    for (int32_t wanted = send_wanted_.load(std::memory_order_seq_cst);
         wanted > last_flushed_id_.load(std::memory_order_relaxed);
         wanted = send_wanted_.load(std::memory_order_seq_cst)) {
      post |= SendLocked(wanted);
    }
    queue_lock_.unlock();
    // A wish made between the last look and the unlock: its thread found the lock held, so this
    // one sends it, unless another thread holds the lock by now (that one sends it then).
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (send_wanted_.load(std::memory_order_relaxed) <=
        last_flushed_id_.load(std::memory_order_acquire)) {
      break;
    }
    if (!queue_lock_.try_lock()) break;
  }
  if (post) PostDelivery();
}

uint64_t GpuChannelLink::OrderingToken() {
  // A send handed to the thread that holds the queue lock may not be in the outbox yet: the
  // token must cover it, so this waits for it (taking the lock sends what is still asked for).
  const int32_t wanted = send_wanted_.load(std::memory_order_acquire);
  if (wanted > last_flushed_id_.load(std::memory_order_acquire)) {
    queue_lock_.lock();
    UnlockAfterSending(false);
  }
  return handed_batches_.load(std::memory_order_acquire);
}

bool GpuChannelLink::WaitForHolderToSend(int32_t request_id) {
  // The holder raises the last flushed id past the wish before it lets go, usually within a
  // send's time: watch for that, then wait on the lock like any sender.
  for (int i = 0; i < kHolderSendSpins; ++i) {
    if (request_id <= last_flushed_id_.load(std::memory_order_acquire)) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  queue_lock_.lock();
  return false;
}

void GpuChannelLink::SendQueuedUpTo(int32_t request_id) {
  if (request_id <= last_flushed_id_.load(std::memory_order_acquire)) return;
  if (!LockForSending(request_id) && WaitForHolderToSend(request_id)) return;
  bool post = false;
  if (request_id > last_flushed_id_.load(std::memory_order_relaxed)) post = SendLocked(request_id);
  UnlockAfterSending(post);
}

void GpuChannelLink::ConfirmQueuedUpTo(int32_t request_id) {
  queue_lock_.lock();
  bool post = false;
  if (request_id > last_flushed_id_.load(std::memory_order_relaxed)) post = SendLocked(request_id);
  const bool verified = last_verified_id_ >= request_id;
  const int32_t flushed = last_flushed_id_.load(std::memory_order_relaxed);
  UnlockAfterSending(post);
  if (verified) return;
  // The synchronous flush runs without the queue lock: other threads go on queueing meanwhile. It
  // comes after the batches sent so far (its token covers them).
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
  // Gathered as a send would, but held back for the next send.
  Batch batch;
  CollectLocked(/*need=*/0, /*close_pending=*/false, &batch);
  if (!batch.ranges.empty() || !batch.owned.empty()) held_.push_back(std::move(batch));
  // Requests hold regions: they are lent to the inspection and put back. Compact ones are shown
  // as the requests they stand for.
  std::vector<QueuedGpuRequest> queue;
  for (Batch& held : held_) {
    OrderBatch(held, &by_id_);
    for (const ::gpu::ipc::QueuedRequestRef& ref : held.order) {
      queue.push_back(ref.full ? std::move(*ref.full)
                               : ::gpu::ipc::ExpandCompactQueuedRequest(*ref.compact));
    }
  }
  inspect(queue, pending_);
  size_t i = 0;
  for (Batch& held : held_) {
    for (const ::gpu::ipc::QueuedRequestRef& ref : held.order) {
      if (ref.full) *ref.full = std::move(queue[i]);
      ++i;
    }
  }
}

}  // namespace gpu::client
