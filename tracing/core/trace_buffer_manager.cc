#include "tracing/core/trace_buffer_manager.h"

#include <chrono>
#include <thread>

#include "base/logging.h"
#include "tracing/base/fatal.h"
#include "tracing/base/platform.h"
#include "tracing/base/time.h"
#include "tracing/core/prefetch.h"
#include "tracing/core/trace_writer.h"

namespace tracing {
namespace {

// Chunks of about 4 KiB: the layout with the fewest chunks whose chunks hold at most 4680 bytes
// (one chunk of 4088 bytes on a 4 KiB page, fourteen of 4680 on a 64 KiB page).
uint32_t ChooseChunkLayout(const SharedMemoryLayout& layout) {
  for (uint32_t page_layout = 1; page_layout <= 5; ++page_layout) {
    if (layout.chunk_sizes[page_layout] <= 4680)
      return page_layout;
  }
  return 5;
}

// How long a policy-0 writer waits for a free chunk before it drops. While the hub holds chunks
// (committed, being read) it waits to be woken as the hub frees one, at most kChunkWakeWaitNs at a
// time; while writers hold them all, it yields for kChunkYieldNs, then sleeps for 50 µs at a time,
// then for 1 ms.
constexpr uint64_t kChunkWaitNs = 1'000'000'000;
constexpr uint64_t kChunkWakeWaitNs = 1'000'000;
constexpr uint64_t kChunkYieldNs = 500'000;
constexpr uint64_t kChunkShortSleepsNs = 15'000'000;

// The writers returning chunks and the task runner taking the pending commit hold the lock for
// well under a microsecond. Parking on it would make the other side pay for a wake-up (a syscall,
// and an interrupt to the parked thread's core) when it lets go: try a while before waiting.
std::unique_lock<std::mutex> LockSoon(std::mutex& mutex) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (mutex.try_lock())
      return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return std::unique_lock<std::mutex>(mutex);
}

// See PrefetchNextEntries().
const bool prefetch_entries = HasPrefetchForWriting();

}  // namespace

TraceSharedBufferManager::TraceSharedBufferManager(uint64_t start, uint64_t size,
                                                   SharedMemoryMode mode, uint64_t page_size,
                                                   ProducerLink* link, TraceTaskRunner* task_runner)
    : emulation_(mode == kSharedMemoryEmulation),
      link_(link),
      task_runner_(task_runner),
      fully_bound_(link && task_runner),
      // Cleared only by startup writers waiting for their reservation: a manager made before its
      // link exists still takes policy-0 writers once bound, unless such writers wrote meanwhile.
      always_bound_(true) {
  InitSharedMemoryLayout(&layout_, start, size, page_size, mode);
  chunk_layout_ = ChooseChunkLayout(layout_);
}

TraceSharedBufferManager::~TraceSharedBufferManager() {
  weak_self_.InvalidateWeakReferences();
  delete spare_commit_.load(std::memory_order_acquire);
}

std::unique_ptr<TraceSharedBufferManager> CreateTraceSharedBufferManager(
    const SharedMemoryRegion& region, uint64_t page_size, SharedMemoryMode mode) {
  return std::make_unique<TraceSharedBufferManager>(GetSharedMemoryStart(region),
                                                    GetSharedMemorySize(region), mode, page_size,
                                                    nullptr, nullptr);
}

std::unique_ptr<TraceWriter> TraceSharedBufferManager::CreateTraceWriter(uint16_t target_buffer,
                                                                         uint32_t policy) {
  TRACING_CHECK(target_buffer != 0) << "a trace writer for buffer 0";
  std::unique_lock<std::mutex> lock(lock_);
  return CreateWriterLocked(lock, target_buffer, policy);
}

std::unique_ptr<TraceWriter> TraceSharedBufferManager::CreateStartupTraceWriter(
    uint16_t reservation_id) {
  TRACING_CHECK(reservation_id != 0) << "a startup trace writer for reservation 0";
  std::unique_lock<std::mutex> lock(lock_);
  return CreateWriterLocked(lock, MakeReservationTarget(reservation_id), kChunkPolicyDrop);
}

std::unique_ptr<TraceWriter> TraceSharedBufferManager::CreateWriterLocked(
    std::unique_lock<std::mutex>& lock, uint32_t target, uint32_t policy) {
  uint32_t writer_id = shut_down_ ? 0 : writer_ids_.Allocate();
  if (writer_id == 0) {
    lock.unlock();
    return std::make_unique<NoOpTraceWriter>();
  }
  if (IsReservationTarget(target)) {
    Reservation& reservation = reservations_[target];
    if (reservation.bound) {
      target = reservation.buffer_id;
    } else {
      pending_writers_[static_cast<uint16_t>(writer_id)] = target;
      fully_bound_ = false;
      always_bound_ = false;
    }
  }
  const bool register_writer = target != 0 && !IsReservationTarget(target);
  if (register_writer) {
    TRACING_CHECK(link_ && task_runner_)
        << "a trace writer for buffer " << target << " before the manager is bound to the hub";
  }
  all_policy_one_ &= policy == kChunkPolicyDrop;
  TRACING_CHECK(all_policy_one_ || fully_bound_)
      << "a trace writer with policy " << policy << " while reservations are unbound";
  TRACING_CHECK(policy == kChunkPolicyDrop || always_bound_)
      << "a trace writer with policy " << policy << " after startup writers wrote unbound";
  TraceTaskRunner* task_runner = task_runner_;
  base::WeakReference<TraceSharedBufferManager> weak;
  if (register_writer) {
    weak = weak_self_.GetWeakReference();
    rings_.push_back(std::make_unique<ReturnedChunks>(static_cast<uint16_t>(writer_id), target));
    rings_by_writer_[writer_id] = rings_.back().get();
  }
  lock.unlock();

  if (register_writer) {
    task_runner->PostTask([weak, writer_id, target] {
      if (TraceSharedBufferManager* self = weak.get())
        self->link_->RegisterWriter(static_cast<uint16_t>(writer_id), target);
    });
  }
  return std::make_unique<ChunkTraceWriter>(this, static_cast<uint16_t>(writer_id), target, policy);
}

void TraceSharedBufferManager::BindToLink(ProducerLink* link, TraceTaskRunner* task_runner) {
  std::unique_lock<std::mutex> lock(lock_);
  TRACING_CHECK(!fully_bound_) << "the trace buffer manager is bound twice";
  TRACING_CHECK(!link_ && !task_runner_) << "the trace buffer manager already has a link";
  link_ = link;
  task_runner_ = task_runner;
  weak_self_.InvalidateWeakReferences();
  for (const auto& [writer_id, target] : pending_writers_) {
    TRACING_CHECK(IsReservationTarget(target))
        << "writer " << writer_id << " waits for registration with buffer " << target;
  }
  for (const auto& [target, reservation] : reservations_) {
    if (!reservation.bound) {
      fully_bound_ = false;
      always_bound_ = false;
      return;
    }
  }
  fully_bound_ = true;
  Callable callback = TakePendingFlushCallbacks();
  lock.unlock();
  FlushPendingCommits(std::move(callback));
}

void TraceSharedBufferManager::BindReservation(uint16_t reservation_id, uint16_t target_buffer) {
  std::unique_lock<std::mutex> lock(lock_);
  TRACING_CHECK(link_ && task_runner_) << "a reservation is bound before the manager has a link";
  TRACING_CHECK(task_runner_->RunsTasksOnCurrentThread())
      << "a reservation is bound off the producer's task runner";
  TRACING_CHECK(reservation_id != 0) << "binding reservation 0";
  const uint32_t reservation_target = MakeReservationTarget(reservation_id);
  Reservation& reservation = reservations_[reservation_target];
  TRACING_CHECK(!reservation.bound) << "reservation " << reservation_id << " is bound twice";
  reservation.bound = true;
  reservation.buffer_id = target_buffer;

  std::vector<std::pair<uint16_t, uint16_t>> to_register;
  for (auto it = pending_writers_.begin(); it != pending_writers_.end();) {
    if (it->second != reservation_target) {
      ++it;
      continue;
    }
    if (target_buffer != 0)
      to_register.emplace_back(it->first, target_buffer);
    it = pending_writers_.erase(it);
  }
  bool all_bound = true;
  for (const auto& [target, entry] : reservations_)
    all_bound &= entry.bound;
  Callable callback;
  if (all_bound) {
    fully_bound_ = true;
    callback = TakePendingFlushCallbacks();
  } else {
    fully_bound_ = false;
    always_bound_ = false;
  }
  ProducerLink* link = link_;
  lock.unlock();

  for (const auto& [writer_id, buffer_id] : to_register)
    link->RegisterWriter(writer_id, buffer_id);
  if (all_bound)
    FlushPendingCommits(std::move(callback));
}

Callable TraceSharedBufferManager::TakePendingFlushCallbacks() {
  if (pending_flush_callbacks_.empty())
    return Callable();
  std::vector<Callable> callbacks;
  callbacks.swap(pending_flush_callbacks_);
  return [callbacks = std::move(callbacks)] {
    for (const Callable& callback : callbacks) {
      TRACING_CHECK(callback) << "an empty pending flush callback";
      callback();
    }
  };
}

void TraceSharedBufferManager::FlushPendingCommits(Callable callback) {
  FlushPendingCommits(std::move(callback), FlushKind::kRequested);
}

void TraceSharedBufferManager::FlushPendingCommits(Callable callback, FlushKind kind) {
  std::unique_lock<std::mutex> lock = LockSoon(lock_);
  if (kind == FlushKind::kImmediate) {
    immediate_flush_posted_ = false;
    UpdateFlushOnItsWay();
  }
  if (kind == FlushKind::kPosted)
    posted_flush_pending_ = false;
  if (!fully_bound_) {
    if (kind == FlushKind::kPoll) {
      commit_poll_armed_ = false;
      UpdateFlushOnItsWay();
    }
    if (callback)
      pending_flush_callbacks_.push_back(std::move(callback));
    return;
  }
  if (!task_runner_->RunsTasksOnCurrentThread()) {
    // Requests without a callback (writers waiting for chunks ask again and again) are one task
    // while it is on its way, or while an immediate flush is: either takes all that is pending.
    const bool coalesce = !callback;
    if (coalesce && (posted_flush_pending_ || immediate_flush_posted_))
      return;
    if (coalesce)
      posted_flush_pending_ = true;
    TraceTaskRunner* task_runner = task_runner_;
    auto weak = weak_self_.GetWeakReference();
    lock.unlock();
    task_runner->PostTask([weak, coalesce, callback = std::move(callback)] {
      if (TraceSharedBufferManager* self = weak.get())
        self->FlushPendingCommits(callback, coalesce ? FlushKind::kPosted : FlushKind::kRequested);
    });
    return;
  }
  TakeAllReturnedChunks();
  // Polls go on while the writers keep streaming (a flush in between, such as a waiting writer's,
  // does not end them): each poll that finds a quarter of the region returned since the window
  // began starts the next window. One that finds less leaves the window open, and the polls go on
  // at their pace until it is kCommitPollsAfterUs long (a writer held up for a while, by a
  // preemption or a wait of its own, goes on returning chunks without the lock); the poll then
  // ends them and leaves what it found to the delayed flush, which is on its way whenever anything
  // is pending, and the next crossing of the threshold posts an immediate flush again. So does a
  // poll on time that finds more than the whole region returned since the window began: the
  // writers outrun the polls and had to wait for chunks, and the flushes posted at the threshold
  // serve them sooner; immediate flushes start no polls for a while.
  const uint64_t streamed = kind == FlushKind::kPoll ? bytes_since_poll_ : bytes_pending_commit_;
  const uint64_t now_ns = GetMonotonicTimeNs();
  bool streaming = streamed * kCommitPollShare >= layout_.size;
  bool new_window = true;
  if (kind == FlushKind::kPoll && !streaming) {
    const uint64_t window_ns = now_ns - poll_window_start_ns_;
    const uint64_t poll_ns = uint64_t{kCommitPollUs} * 1000;
    // A poll that came sooner than kCommitPollUs after the window began (the previous one's
    // commit took nearly that long) asks for the same rate: a quarter of the region per
    // kCommitPollUs.
    if (streamed != 0 && window_ns < poll_ns)
      streaming = streamed * kCommitPollShare * poll_ns >= layout_.size * window_ns;
    if (!streaming && window_ns < uint64_t{kCommitPollsAfterUs} * 1000) {
      streaming = true;
      new_window = false;
    }
  }
  // (A poll that came more than kCommitPollsAfterUs after its window began was held up itself, its
  // thread kept from running: the writers did not outrun the polls, and they go on.)
  const bool outrun = streamed > layout_.size &&
                      now_ns - poll_window_start_ns_ <= uint64_t{kCommitPollsAfterUs} * 1000;
  if (kind == FlushKind::kPoll && (!streaming || outrun)) {
    if (outrun)
      polls_outrun_until_ns_ = GetMonotonicTimeNs() + uint64_t{kCommitPollsOutrunUs} * 1000;
    commit_poll_armed_ = false;
    UpdateFlushOnItsWay();
    return;
  }
  // An immediate flush starts polling only when it follows the previous one closely: writers that
  // cross the threshold that often would pay for a wake-up more often than the polls cost the task
  // runner. Slower writers are woken for as before, with no poll after.
  bool start_polls = false;
  if (kind == FlushKind::kImmediate) {
    const uint64_t now = GetMonotonicTimeNs();
    start_polls = !commit_poll_armed_ && now >= polls_outrun_until_ns_ &&
                  last_immediate_flush_ns_ != 0 &&
                  now - last_immediate_flush_ns_ <= uint64_t{kCommitPollsAfterUs} * 1000;
    last_immediate_flush_ns_ = now;
  }
  // (A flush with a callback is a requested one and starts nothing: the callback may end the manager.)
  const bool poll_next = streaming && (kind == FlushKind::kPoll || start_polls) && !callback;
  if (poll_next) {
    commit_poll_armed_ = true;
    UpdateFlushOnItsWay();
    if (new_window) {
      bytes_since_poll_ = 0;
      poll_window_start_ns_ = now_ns;
    }
  }
  // The lock is held only to take the pending commit: the writers return chunks into the next one
  // meanwhile. The chunks taken are this commit's alone.
  std::unique_ptr<PendingCommit> commit;
  if (pending_commit_) {
    if (pending_reservation_targets_)
      ResolvePendingCommitTargets();
    pending_reservation_targets_ = false;
    commit = std::move(pending_commit_);
    bytes_pending_commit_ = 0;
  }
  // A writer's processor the task runner's thread leaves; -1 when it stays.
  int leave_processor = -1;
  if ((kind == FlushKind::kImmediate || kind == FlushKind::kPoll) && returning_processor_ >= 0 &&
      returning_processor_ == GetCurrentProcessor() &&
      returning_thread_ != std::this_thread::get_id()) {
    const uint64_t now = GetMonotonicTimeNs();
    if (last_processor_move_ns_ == 0 ||
        now - last_processor_move_ns_ >= uint64_t{kProcessorMoveIntervalUs} * 1000) {
      leave_processor = returning_processor_;
      last_processor_move_ns_ = now;
      processor_leaves_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  ProducerLink* link = link_;
  TraceTaskRunner* task_runner = task_runner_;
  base::WeakReference<TraceSharedBufferManager> weak;
  if (poll_next)
    weak = weak_self_.GetWeakReference();
  lock.unlock();
  // Before the commit's work, which is what would take the writer's processor.
  if (leave_processor >= 0)
    MoveCurrentThreadOffProcessor(leave_processor);
  const uint64_t poll_due_ns = poll_next ? GetMonotonicTimeNs() + uint64_t{kCommitPollUs} * 1000 : 0;
  // Every chunk of a commit was moved to ready by the writer that returned it, before it was added:
  // the pages' layout words are read again only to copy the chunks out where the hub cannot map the
  // region. (Each word's line was last written by the writer: reading it here would cost the task
  // runner a miss a chunk, with the hub's own miss to follow.)
  if (commit && emulation_) {
    for (CommitRequest::ChunkToMove& entry : commit->request.chunks_to_move) {
      std::atomic<uint32_t>* word = layout_.layout_word(entry.page);
      const uint32_t layout_word = word->load(std::memory_order_acquire);
      ChunkView chunk = GetChunkUnchecked(layout_, entry.page, layout_word, entry.chunk);
      TRACING_CHECK(chunk.is_valid()) << "committed chunk " << entry.chunk << " of page "
                                      << entry.page << " is not in the region";
      entry.data.emplace(chunk.begin, chunk.begin + chunk.size);
      ReleaseChunk(layout_, chunk, kChunkFree);
    }
  }
  if (commit && callback) {
    // The callback may end this manager (its waiter may tear the producer down) before the link
    // returns: nothing here is touched afterwards, so this request is not kept for the next one.
    link->CommitChunks(commit->request, std::move(callback));
  } else if (commit) {
    link->CommitChunks(commit->request, Callable());
    // The link copies what it keeps: the request's storage serves the next commit, the patch lists
    // of its entries those of the next one's.
    CommitRequest& request = commit->request;
    for (CommitRequest::ChunkToPatch& entry : request.chunks_to_patch) {
      entry.patches.clear();
      commit->spare_patch_lists.push_back(std::move(entry.patches));
    }
    request.chunks_to_move.clear();
    request.chunks_to_patch.clear();
    request.flush_request_id = 0;
    PendingCommit* none = nullptr;
    if (spare_commit_.compare_exchange_strong(none, commit.get(), std::memory_order_acq_rel))
      commit.release();
  } else if (callback) {
    link->CommitChunks(CommitRequest(), std::move(callback));
  }
  if (poll_next) {
    // Posted once the commit is sent, timed from before it; at once when the commit took until
    // (nearly) the poll's time. What the writers returned meanwhile is not looked at here: their
    // rings' lines are the writers' while they stream, and a look would take them over for nothing
    // (the poll takes what they returned).
    const uint64_t now = GetMonotonicTimeNs();
    Callable poll = [weak] {
      if (TraceSharedBufferManager* self = weak.get())
        self->FlushPendingCommits(Callable(), FlushKind::kPoll);
    };
    if (now + uint64_t{kCommitPollMinWaitUs} * 1000 >= poll_due_ns)
      task_runner->PostTask(std::move(poll));
    else
      task_runner->PostDelayedTaskUs(std::move(poll), static_cast<uint32_t>((poll_due_ns - now + 999) / 1000));
  }
}

void TraceSharedBufferManager::ResolvePendingCommitTargets() {
  auto resolve = [this](uint32_t target) -> uint32_t {
    if (!IsReservationTarget(target))
      return target;
    auto it = reservations_.find(target);
    return it != reservations_.end() && it->second.bound ? it->second.buffer_id : 0;
  };
  std::erase_if(pending_commit_->request.chunks_to_move, [&](CommitRequest::ChunkToMove& entry) {
    entry.target_buffer = resolve(entry.target_buffer);
    if (entry.target_buffer != 0)
      return false;
    // Nobody reads a chunk for no buffer: hand it back to the writers.
    std::atomic<uint32_t>* word = layout_.layout_word(entry.page);
    ChunkView chunk = GetChunkUnchecked(layout_, entry.page, word->load(std::memory_order_acquire),
                                        entry.chunk);
    if (chunk.is_valid())
      ReleaseChunk(layout_, chunk, kChunkFree);
    return true;
  });
  std::erase_if(pending_commit_->request.chunks_to_patch, [&](CommitRequest::ChunkToPatch& entry) {
    entry.target_buffer = resolve(entry.target_buffer);
    return entry.target_buffer == 0;
  });
}

void TraceSharedBufferManager::ReleaseWriterId(uint16_t writer_id) {
  std::unique_lock<std::mutex> lock(lock_);
  if (ReturnedChunks* ring = rings_by_writer_[writer_id]) {
    TakeReturnedChunks(ring);  // sent by the delayed flush, posted when they were returned
    rings_by_writer_[writer_id] = nullptr;
    std::erase_if(rings_, [ring](const std::unique_ptr<ReturnedChunks>& entry) { return entry.get() == ring; });
  }
  writer_ids_.Free(writer_id);
  if (pending_writers_.erase(writer_id) != 0)
    return;
  TraceTaskRunner* task_runner = task_runner_;
  if (!task_runner)
    return;
  auto weak = weak_self_.GetWeakReference();
  lock.unlock();
  task_runner->PostTask([weak, writer_id] {
    if (TraceSharedBufferManager* self = weak.get())
      self->link_->UnregisterWriter(writer_id);
  });
}

void TraceSharedBufferManager::SendPatches(uint16_t writer_id, uint32_t target, PatchList* patches) {
  UpdatePendingCommit(ChunkView(), 0, writer_id, target, patches);
}

void TraceSharedBufferManager::AddCompletedPatches(uint16_t writer_id, uint32_t target,
                                                   PatchList* patches) {
  // Completed patches go out grouped by chunk, in the order they were made; a chunk that still
  // has open ones is marked as awaiting more. A writer owes patches only for the few messages it
  // had open when it left a chunk, so the entries made here are found by a linear search.
  std::vector<CommitRequest::ChunkToPatch>& to_patch = pending_commit_->request.chunks_to_patch;
  std::vector<std::vector<CommitRequest::Patch>>& spare_lists = pending_commit_->spare_patch_lists;
  const size_t first_entry = to_patch.size();
  auto entry_for_chunk = [&](uint32_t chunk_id) -> CommitRequest::ChunkToPatch* {
    for (size_t i = first_entry; i < to_patch.size(); ++i) {
      if (to_patch[i].chunk_id == chunk_id)
        return &to_patch[i];
    }
    return nullptr;
  };
  for (auto it = patches->begin(); it != patches->end();) {
    if (!it->is_complete()) {
      ++it;
      continue;
    }
    CommitRequest::ChunkToPatch* entry = entry_for_chunk(it->chunk_id);
    if (!entry) {
      entry = &to_patch.emplace_back(
          CommitRequest::ChunkToPatch{target, writer_id, it->chunk_id, {}, false});
      if (!spare_lists.empty()) {
        entry->patches = std::move(spare_lists.back());
        spare_lists.pop_back();
      } else {
        entry->patches.reserve(4);  // a writer leaves a chunk with a few messages open
      }
    }
    entry->patches.push_back(
        {it->offset, std::string(reinterpret_cast<const char*>(it->data.data()), 4)});
    it = patches->Remove(it);
  }
  if (to_patch.size() > first_entry) {
    for (const PendingPatch& open : *patches) {
      if (CommitRequest::ChunkToPatch* entry = entry_for_chunk(open.chunk_id))
        entry->has_more_patches = true;
    }
  }
}

void TraceSharedBufferManager::UpdatePendingCommit(const ChunkView& chunk, size_t page,
                                                   uint16_t writer_id, uint32_t target,
                                                   PatchList* patches) {
  std::unique_lock<std::mutex> lock = LockSoon(lock_);
  EnsurePendingCommit();
  // What the writer returned without the lock goes first: its chunks keep their order, and the
  // patches below follow the chunks they patch.
  if (ReturnedChunks* ring = rings_by_writer_[writer_id])
    TakeReturnedChunks(ring);
  if (IsReservationTarget(target))
    pending_reservation_targets_ = true;
  if (chunk.is_valid()) {
    pending_commit_->request.chunks_to_move.push_back(
        {static_cast<uint32_t>(page), chunk.index, target, std::nullopt});
    bytes_pending_commit_ += chunk.size;
    bytes_since_poll_ += chunk.size;
    returning_processor_ = GetCurrentProcessor();
    returning_thread_ = std::this_thread::get_id();
  }
  if (!patches->empty())
    AddCompletedPatches(writer_id, target, patches);
  PrefetchNextEntries();

  if (!fully_bound_ || !task_runner_)
    return;
  TraceTaskRunner* task_runner = task_runner_;
  const bool commit_now = !immediate_flush_posted_ && !commit_poll_armed_ &&
                          bytes_pending_commit_ * 100 >= layout_.size * kCommitAtOncePercent;
  const bool commit_later = !commit_now && !delayed_flush_posted_;
  if (commit_now)
    immediate_flush_posted_ = true;
  if (commit_later)
    delayed_flush_posted_ = true;
  UpdateFlushOnItsWay();
  if (!commit_now && !commit_later)
    return;  // a flush is on its way
  auto weak = weak_self_.GetWeakReference();
  lock.unlock();
  if (commit_now) {
    task_runner->PostTask([weak] {
      if (TraceSharedBufferManager* self = weak.get())
        self->FlushPendingCommits(Callable(), FlushKind::kImmediate);
    });
  } else if (commit_later) {
    task_runner->PostDelayedTask(
        [weak] {
          if (TraceSharedBufferManager* self = weak.get()) {
            {
              std::lock_guard<std::mutex> guard(self->lock_);
              self->delayed_flush_posted_ = false;
              self->UpdateFlushOnItsWay();
            }
            self->FlushPendingCommits();
          }
        },
        kCommitDelayMs);
  }
}

void TraceSharedBufferManager::EnsurePendingCommit() {
  if (!pending_commit_) {
    PendingCommit* spare = spare_commit_.exchange(nullptr, std::memory_order_acq_rel);
    pending_commit_.reset(spare ? spare : new PendingCommit());
  }
}

bool TraceSharedBufferManager::TryReturnWithoutLock(const ChunkView& chunk, size_t page, uint16_t writer_id,
                                                    PatchList* patches) {
  ReturnedChunks* ring = rings_by_writer_[writer_id];
  if (!ring || !flush_on_its_way_.load(std::memory_order_relaxed))
    return false;
  const uint32_t tail = ring->tail.load(std::memory_order_relaxed);
  if (tail - ring->writer_head == ReturnedChunks::kCapacity) {
    ring->writer_head = ring->head.load(std::memory_order_acquire);
    if (tail - ring->writer_head == ReturnedChunks::kCapacity)
      return false;  // the task runner is behind: the lock's way
  }
  uint32_t completed = 0;
  for (const PendingPatch& patch : *patches) {
    if (patch.is_complete() && ++completed > ReturnedChunks::kMaxPatches)
      return false;
  }
  const uint32_t slot = tail % ReturnedChunks::kCapacity;
  ReturnedChunks::Entry& entry = ring->entries[slot];
  entry.page = static_cast<uint32_t>(page);
  entry.index = chunk.index;
  entry.patch_count = static_cast<uint8_t>(completed);
  entry.more_patches = 0;
  if (completed != 0) {
    // In the order they were made, as AddCompletedPatches() takes them; a chunk with patches still
    // open is marked as awaiting more.
    uint32_t n = 0;
    for (auto it = patches->begin(); it != patches->end();) {
      if (!it->is_complete()) {
        ++it;
        continue;
      }
      entry.patches[n++] = {it->chunk_id, it->offset, it->data};
      it = patches->Remove(it);
    }
    for (const PendingPatch& open : *patches) {
      for (uint32_t i = 0; i < completed; ++i) {
        if (entry.patches[i].chunk_id == open.chunk_id)
          entry.more_patches |= static_cast<uint8_t>(1u << i);
      }
    }
  }
  ring->processor.store(GetCurrentProcessor(), std::memory_order_relaxed);
  ring->thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  // Published, and then the flag looked at again, in one total order with the task runner's
  // clearing of it and its look at the rings: either the flag is still set, and the flush it
  // stands for (the delayed one at the latest) clears it before it takes this chunk, or it is
  // clear and the lock's way below finds the chunk. (The exchange is the one locked operation
  // here, on a line of the writer's own.)
  ring->tail.exchange(tail + 1, std::memory_order_seq_cst);
  // The next line of entries, last read by the task runner's core, is asked for before the stores
  // into it (see PrefetchNextEntries()).
  static_assert(sizeof(ReturnedChunks::Entry) == kCacheLineSize);
  if (prefetch_entries)
    PrefetchLineForWriting(reinterpret_cast<uintptr_t>(&ring->entries[(slot + 1) % ReturnedChunks::kCapacity]));
  if (!flush_on_its_way_.load(std::memory_order_seq_cst)) {
    PatchList none;
    UpdatePendingCommit(ChunkView(), 0, writer_id, ring->target, &none);
  }
  return true;
}

void TraceSharedBufferManager::TakeReturnedChunks(ReturnedChunks* ring) {
  const uint32_t tail = ring->tail.load(std::memory_order_seq_cst);
  uint32_t head = ring->head.load(std::memory_order_relaxed);
  if (head == tail)
    return;
  EnsurePendingCommit();
  const uint32_t chunk_size = layout_.chunk_sizes[chunk_layout_];
  std::vector<CommitRequest::ChunkToPatch>& to_patch = pending_commit_->request.chunks_to_patch;
  std::vector<std::vector<CommitRequest::Patch>>& spare_lists = pending_commit_->spare_patch_lists;
  for (; head != tail; ++head) {
    const ReturnedChunks::Entry& entry = ring->entries[head % ReturnedChunks::kCapacity];
    pending_commit_->request.chunks_to_move.push_back({entry.page, entry.index, ring->target, std::nullopt});
    bytes_pending_commit_ += chunk_size;
    bytes_since_poll_ += chunk_size;
    // Grouped by chunk, as AddCompletedPatches() groups a return's patches.
    const size_t first_entry = to_patch.size();
    for (uint32_t i = 0; i < entry.patch_count; ++i) {
      const ReturnedChunks::Entry::Patch& patch = entry.patches[i];
      CommitRequest::ChunkToPatch* group = nullptr;
      for (size_t j = first_entry; j < to_patch.size() && !group; ++j) {
        if (to_patch[j].chunk_id == patch.chunk_id)
          group = &to_patch[j];
      }
      if (!group) {
        group = &to_patch.emplace_back(
            CommitRequest::ChunkToPatch{ring->target, ring->writer_id, patch.chunk_id, {}, false});
        if (!spare_lists.empty()) {
          group->patches = std::move(spare_lists.back());
          spare_lists.pop_back();
        } else {
          group->patches.reserve(4);
        }
      }
      group->patches.push_back({patch.offset, std::string(reinterpret_cast<const char*>(patch.data.data()), 4)});
      group->has_more_patches |= (entry.more_patches >> i) & 1;
    }
  }
  ring->head.store(tail, std::memory_order_release);
  returning_processor_ = ring->processor.load(std::memory_order_relaxed);
  returning_thread_ = ring->thread.load(std::memory_order_relaxed);
}

void TraceSharedBufferManager::TakeAllReturnedChunks() {
  for (const std::unique_ptr<ReturnedChunks>& ring : rings_)
    TakeReturnedChunks(ring.get());
}

void TraceSharedBufferManager::PrefetchNextEntries() {
  if (!prefetch_entries)
    return;
  // The next entry of each list, where it fits without the list growing (a list that grows moves
  // to new memory), and the list of patches the next chunk to patch takes.
  auto next_entry = [](auto& entries) {
    if (entries.size() < entries.capacity()) {
      const auto* next = entries.data() + entries.size();
      PrefetchLineForWriting(reinterpret_cast<uintptr_t>(next));
      PrefetchLineForWriting(reinterpret_cast<uintptr_t>(next + 1) - 1);
    }
  };
  CommitRequest& request = pending_commit_->request;
  next_entry(request.chunks_to_move);
  next_entry(request.chunks_to_patch);
  if (!pending_commit_->spare_patch_lists.empty())
    next_entry(pending_commit_->spare_patch_lists.back());
}

ChunkView TraceSharedBufferManager::TryTakeFreeChunk() {
  const uint64_t page_count = layout_.page_count;
  uint64_t page = next_page_.load(std::memory_order_relaxed);
  auto take = [&](std::atomic<uint32_t>* word, uint32_t& layout_word, uint32_t index) {
    const uint32_t taken = layout_word | (static_cast<uint32_t>(kChunkWriting) << (2 * index));
    if (!word->compare_exchange_strong(layout_word, taken, std::memory_order_acq_rel))
      return false;  // `layout_word` is the page's word now
    next_page_.store(page + 1 == page_count ? 0 : page + 1, std::memory_order_relaxed);
    return true;
  };
  auto chunk_at = [&](uint32_t layout_word, uint32_t index) {
    const uint32_t size = layout_.chunk_sizes[GetPageLayout(layout_word)];
    return ChunkView{layout_.page_begin(page) + kPagePreambleSize + index * size, size, index};
  };
  for (uint64_t i = 0; i < page_count; ++i, page = page + 1 == page_count ? 0 : page + 1) {
    std::atomic<uint32_t>* word = layout_.layout_word(page);
    uint32_t layout_word;
    if (i == 0 && kChunksPerLayout[chunk_layout_] == 1) {
      // A page of one chunk after the last one taken is usually free again (the hub frees chunks
      // in the order they were committed): expecting that, the operation taking the chunk reads the
      // word, and reads it as a load would have when the guess is wrong. (A page of several chunks
      // is seldom whole when it is looked at: a wrong guess would cost another atomic operation on
      // a word the hub is changing too.)
      layout_word = chunk_layout_ << kPageLayoutShift;
      if (take(word, layout_word, 0))
        return chunk_at(layout_word, 0);
    } else {
      layout_word = word->load(std::memory_order_acquire);
    }
    if (GetPageLayout(layout_word) == 0) {
      TryPartitionPage(layout_, page, chunk_layout_);
      layout_word = word->load(std::memory_order_acquire);
    }
    for (uint32_t index = 0; index < GetChunksForLayoutWord(layout_word);) {
      if (GetChunkState(layout_word, index) != kChunkFree)
        ++index;
      else if (take(word, layout_word, index))
        return chunk_at(layout_word, index);
      // else look at the same chunk again in the word as it is now
    }
  }
  return ChunkView();
}

bool TraceSharedBufferManager::PageHasFreeChunk(uint64_t page) const {
  if (page >= layout_.page_count)
    return false;
  const uint32_t layout_word = layout_.layout_word(page)->load(std::memory_order_relaxed);
  const uint32_t chunk_count = GetChunksForLayoutWord(layout_word);
  if (chunk_count == 0)
    return true;  // not divided yet
  for (uint32_t index = 0; index < chunk_count; ++index) {
    if (GetChunkState(layout_word, index) == kChunkFree)
      return true;
  }
  return false;
}

bool TraceSharedBufferManager::FindPageHubFrees(uint64_t* page, uint32_t* layout_word) const {
  // From the page after the last one taken, in the order the hub frees chunks (its commits'), the
  // first with a chunk it holds and none free.
  const uint64_t page_count = layout_.page_count;
  uint64_t at = next_page_.load(std::memory_order_relaxed);
  for (uint64_t i = 0; i < page_count; ++i, at = at + 1 == page_count ? 0 : at + 1) {
    const uint32_t word = layout_.layout_word(at)->load(std::memory_order_acquire);
    const uint32_t chunk_count = GetChunksForLayoutWord(word);
    if (chunk_count == 0)
      return false;  // not divided: free
    bool held_by_hub = false;
    for (uint32_t index = 0; index < chunk_count; ++index) {
      const uint32_t state = GetChunkState(word, index);
      if (state == kChunkFree)
        return false;
      held_by_hub |= state == kChunkReady || state == kChunkReading;
    }
    if (held_by_hub) {
      *page = at;
      *layout_word = word;
      return true;
    }
  }
  return false;
}

ChunkView TraceSharedBufferManager::GetNewChunk(uint32_t policy) {
  uint64_t deadline = 0;
  uint64_t last_flush_ns = 0;
  bool yielding = true;
  bool waited_for_hub = false;
  for (uint32_t attempt = 0;; ++attempt) {
    if (shut_down_.load(std::memory_order_relaxed))
      return ChunkView();
    // While yielding, look at the whole region only every 16th time, and else at the page after
    // the last one taken: the oldest chunk, which the hub frees first (it frees in commit order).
    // A scan reads every page's word while the hub is changing them one after another. After a
    // wait for the hub, look everywhere: the chunk it freed may be on another page.
    if (waited_for_hub || attempt % 16 == 0 || !yielding ||
        PageHasFreeChunk(next_page_.load(std::memory_order_relaxed))) {
      ChunkView chunk = TryTakeFreeChunk();
      if (chunk.is_valid() || policy != kChunkPolicyWait)
        return chunk;
    }
    const uint64_t now = GetMonotonicTimeNs();
    if (attempt == 0) {
      deadline = now + kChunkWaitNs;
    } else if (now >= deadline) {
      LOG(ERROR) << "no free trace chunk within a second: dropping packets";
      return ChunkView();
    }
    // Chunks come free once the hub has read what is committed: commit what is pending now, and
    // again every 64 attempts or after a millisecond. (A flush already on its way is not asked for
    // again.)
    if (attempt % 64 == 0 || now - last_flush_ns >= kChunkWakeWaitNs) {
      FlushPendingCommits();
      last_flush_ns = now;
    }
    // The hub frees what it holds in the order it was committed: wait on the oldest such page,
    // woken as a chunk of it comes free (at most a millisecond at a time).
    uint64_t page;
    uint32_t layout_word;
    waited_for_hub = FindPageHubFrees(&page, &layout_word);
    if (waited_for_hub) {
      WaitForChunkFreedOnPage(layout_, page, layout_word, std::min(kChunkWakeWaitNs, deadline - now));
      continue;
    }
    // Writers hold every chunk. A hub that is on its way frees chunks within microseconds, a sleep
    // takes tens of them at least: yield for a while before sleeping.
    const uint64_t waited = now - (deadline - kChunkWaitNs);
    yielding = waited < kChunkYieldNs;
    if (yielding)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(waited < kChunkShortSleepsNs ? 50 : 1000));
  }
}

bool TraceSharedBufferManager::TryEnableDirectPatching() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!direct_patching_supported_)
    return false;
  direct_patching_enabled_ = true;
  return true;
}

void TraceSharedBufferManager::MarkDirectPatchingSupported() {
  std::lock_guard<std::mutex> guard(lock_);
  direct_patching_supported_ = true;
}

void TraceSharedBufferManager::Shutdown() {
  shut_down_.store(true, std::memory_order_relaxed);
}

}  // namespace tracing
