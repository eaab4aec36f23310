// The producer's owner of its shared-memory region: hands out writer ids, creates trace writers
// for a buffer of the hub or for a reservation bound later (startup writers), gathers the chunks
// the writers finish into one pending commit and sends it over the producer's link.
//
//   auto manager = CreateTraceSharedBufferManager(*region, 4096, kSharedMemoryNormal);
//   manager->BindToLink(&link, &task_runner);
//   std::unique_ptr<TraceWriter> writer = manager->CreateTraceWriter(buffer_id, kChunkPolicyDrop);
#ifndef BRONTILE_TRACING_CORE_TRACE_BUFFER_MANAGER_H_
#define BRONTILE_TRACING_CORE_TRACE_BUFFER_MANAGER_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/memory/weak_reference.h"
#include "tracing/base/callable.h"
#include "tracing/base/task_runner.h"
#include "tracing/core/commit_request.h"
#include "tracing/core/id_pool.h"
#include "tracing/core/shared_memory_layout.h"
#include "tracing/core/shared_memory_region.h"

namespace tracing {

class TraceWriter;

inline constexpr uint32_t kMaxWriterId = 1023;
// The unit in which processors' caches move memory between cores.
inline constexpr size_t kCacheLineSize = 64;

// A 4-byte length a writer owes a chunk it already handed back. `data` is zero until the nested
// message finishes and writes its length there (a redundant varint, never zero).
struct PendingPatch {
  uint32_t chunk_id = 0;
  uint32_t offset = 0;  // in the chunk's payload
  std::array<uint8_t, 4> data = {};
  bool is_complete() const { return data[0] != 0; }
};
// A writer's pending patches, in the order they were made. Entries keep their address while the
// list changes (open messages point at them); entries taken out are kept and handed out again, so
// that a writer leaving chunk after chunk with messages open allocates none.
class PatchList {
 public:
  using iterator = std::list<PendingPatch>::iterator;
  using const_iterator = std::list<PendingPatch>::const_iterator;

  // A new entry at the end, all zero.
  PendingPatch& Add() {
    if (spare_.empty())
      return entries_.emplace_back();
    entries_.splice(entries_.end(), spare_, spare_.begin());
    return entries_.back() = PendingPatch();
  }
  // Takes `it` out; returns the entry after it.
  iterator Remove(iterator it) {
    iterator next = std::next(it);
    spare_.splice(spare_.begin(), entries_, it);
    return next;
  }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  std::list<PendingPatch> entries_;
  std::list<PendingPatch> spare_;
};

class TraceSharedBufferManager {
 public:
  TraceSharedBufferManager(uint64_t start, uint64_t size, SharedMemoryMode mode, uint64_t page_size,
                           ProducerLink* link, TraceTaskRunner* task_runner);
  TraceSharedBufferManager(const TraceSharedBufferManager&) = delete;
  TraceSharedBufferManager& operator=(const TraceSharedBufferManager&) = delete;
  ~TraceSharedBufferManager();

  // A writer for buffer `target_buffer` (0 ends the process). A no-op writer once shut down or when
  // 1023 writers are alive.
  std::unique_ptr<TraceWriter> CreateTraceWriter(uint16_t target_buffer, uint32_t policy);
  // A writer for reservation `reservation_id` (0 ends the process) with policy 1, registered with
  // the hub once BindReservation names the reservation's buffer.
  std::unique_ptr<TraceWriter> CreateStartupTraceWriter(uint16_t reservation_id);

  void BindToLink(ProducerLink* link, TraceTaskRunner* task_runner);
  // On the task runner's thread. Buffer 0 drops the reservation's writers and their chunks.
  void BindReservation(uint16_t reservation_id, uint16_t target_buffer);

  // Sends the pending commit (or, with a callback and nothing pending, an empty one). Before the
  // manager is fully bound the callback is kept until it is. Off the task runner's thread the
  // flush is posted there.
  void FlushPendingCommits(Callable callback = Callable());

  bool TryEnableDirectPatching();
  void MarkDirectPatchingSupported();
  // Writers created from now on are no-op writers; writing through the others goes on.
  void Shutdown();

  // For the trace writers.
  void ReleaseWriterId(uint16_t writer_id);
  void SendPatches(uint16_t writer_id, uint32_t target, PatchList* patches);
  // A free chunk, moved to the writing state; invalid when none is free (policy 1), or none came
  // free within a second (policy 0).
  ChunkView GetNewChunk(uint32_t policy);
  // GetNewChunk with its usual case inline: the first look finds a chunk.
  ChunkView TakeNewChunk(uint32_t policy) {
    if (!shut_down_.load(std::memory_order_relaxed)) {
      ChunkView chunk = TryTakeFreeChunk();
      if (chunk.is_valid())
        return chunk;
    }
    return GetNewChunk(policy);
  }
  // Adds a finished chunk (moved to ready) and the completed patches of `patches` (taken out of
  // it) to the pending commit. While a flush that takes it is on its way, a writer's chunk and a
  // few completed patches go into the writer's own ring of returned chunks without the lock: the
  // writer is its only producer, and the task runner empties the rings under the lock into the
  // request it takes.
  void ReturnChunk(const ChunkView& chunk, uint16_t writer_id, uint32_t target, PatchList* patches) {
    const size_t page = ReleaseChunk(layout_, chunk, kChunkReady);
    if (TryReturnWithoutLock(chunk, page, writer_id, patches))
      return;
    UpdatePendingCommit(chunk, page, writer_id, target, patches);
  }

  // Where the chunk taken after `chunk` (taken last) most likely begins: at the same place in the
  // next page, where the look for a free chunk starts; null in a region of one page.
  uint8_t* ChunkLikelyTakenAfter(const ChunkView& chunk) const {
    if (layout_.page_count < 2)
      return nullptr;
    uint8_t* next = chunk.begin + layout_.page_size;
    if (reinterpret_cast<uintptr_t>(next) >= layout_.start + layout_.size)
      next -= layout_.size;
    return next;
  }
  const SharedMemoryLayout& layout() const { return layout_; }
  uint32_t chunk_layout() const { return chunk_layout_; }
  bool emulation() const { return emulation_; }

  // The delay after which chunks returned without a flush are committed, and the share of the
  // region pending commit (in per cent) at which they are committed at once.
  static constexpr uint32_t kCommitDelayMs = 100;
  static constexpr uint32_t kCommitAtOncePercent = 50;
  // While writers stream fast, the task runner polls for what they returned instead of being woken
  // by them: an immediate flush that comes within kCommitPollsAfterUs of the previous one (writers
  // that would otherwise pay for over 10,000 wake-ups a second) looks again kCommitPollUs later, and
  // so does each poll after it while the writers return at least 1/kCommitPollShare of the region
  // within kCommitPollsAfterUs (below that, a wake-up at the threshold costs less than the polls; a
  // poll that finds less sooner looks again at its pace, as the writers may only have been held
  // up). Meanwhile a writer crossing the threshold posts nothing. A poll within kCommitPollsAfterUs
  // of its window's start that finds more than the whole region returned ends the polling: the
  // writers outran it, and for the next kCommitPollsOutrunUs they are served by flushes posted at
  // the threshold (a later poll was held up itself). A poll whose commit took past the next poll's
  // time, or left less than kCommitPollMinWaitUs to it, is followed by the next at once, as an
  // immediate task: no timer, no wait (setting a timer and sleeping on it costs the task runner
  // about as long; a virtual machine's timer is set through its host). What the writers returned
  // during the commit is not looked at before the next poll. A poll
  // that comes sooner than kCommitPollUs after its window began asks the writers for the same
  // rate, a quarter of the region per kCommitPollUs.
  static constexpr uint32_t kCommitPollUs = 15;
  static constexpr uint32_t kCommitPollsAfterUs = 100;
  static constexpr uint32_t kCommitPollShare = 4;
  static constexpr uint32_t kCommitPollsOutrunUs = 200;
  static constexpr uint32_t kCommitPollMinWaitUs = 5;
  // A threshold flush or a poll that runs on the processor of the writer that returned the last
  // chunk moves the task runner's thread to another processor it may run on (what it may run on
  // is left as it was), at most once every kProcessorMoveIntervalUs. Woken by a writer, a thread
  // is often placed on the writer's processor when no other is idle: there each commit would
  // preempt the writer, which slowed down streams too slowly for the polls and wakes it again.
  static constexpr uint32_t kProcessorMoveIntervalUs = 1000;
  // How often the task runner's thread set out to leave a writer's processor (whether or not the
  // system let it move).
  uint64_t processor_leaves() const { return processor_leaves_.load(std::memory_order_relaxed); }

 private:
  enum class FlushKind {
    kRequested,  // FlushPendingCommits, the delayed flush
    kImmediate,  // the flush UpdatePendingCommit posted at the threshold: another may be posted
    kPoll,       // a poll while writers stream
    kPosted,     // a flush without a callback posted from another thread: another may be posted
  };

  std::unique_ptr<TraceWriter> CreateWriterLocked(std::unique_lock<std::mutex>& lock, uint32_t target,
                                                  uint32_t policy);
  void FlushPendingCommits(Callable callback, FlushKind kind);
  // `page` is the index of the page `chunk` lies in (unused without a chunk).
  void UpdatePendingCommit(const ChunkView& chunk, size_t page, uint16_t writer_id, uint32_t target,
                           PatchList* patches);
  // Lock held: the completed patches of `patches` (taken out of it) into the pending commit.
  [[gnu::noinline]] void AddCompletedPatches(uint16_t writer_id, uint32_t target, PatchList* patches);
  // Lock held: reservation targets of the pending commit become their buffers; entries whose
  // reservation was bound to buffer 0 are dropped (their chunks freed).
  void ResolvePendingCommitTargets();
  // Lock held: flush_on_its_way_ from the flags it copies.
  void UpdateFlushOnItsWay() {
    const bool on_its_way = delayed_flush_posted_ && (commit_poll_armed_ || immediate_flush_posted_);
    if (on_its_way != flush_on_its_way_.load(std::memory_order_relaxed))
      flush_on_its_way_.store(on_its_way, std::memory_order_seq_cst);
  }
  // Lock held: the pending flush callbacks as one callback (empty when there are none).
  Callable TakePendingFlushCallbacks();
  ChunkView TryTakeFreeChunk();
  // The page a writer finding no free chunk waits on: the first from where the look for a free
  // chunk starts with a chunk the hub holds (ready or being read) and none free. False when a
  // chunk is free or writers hold every chunk.
  bool FindPageHubFrees(uint64_t* page, uint32_t* layout_word) const;
  // Lock held, after a writer's chunk and patches went into the pending commit: asks for the lines
  // the next ones go into for writing. The lists are those of requests sent before, which the hub
  // read: their lines are in its core's cache, and the stores into them would hold up the unlock,
  // a chunk at a time, while the lines come over. Asked for a chunk ahead, they are here in time.
  void PrefetchNextEntries();
  // Whether page `page` has a free chunk, or is not divided yet.
  bool PageHasFreeChunk(uint64_t page) const;

  // The chunks a writer returned without the lock, in the order it returned them. The writer
  // alone adds (publishing with `tail`); they are taken out under the manager's lock (`head`).
  struct ReturnedChunks {
    static constexpr uint32_t kCapacity = 64;
    static constexpr uint32_t kMaxPatches = 4;
    // A chunk and the patches the writer completed before it returned the chunk, a line each.
    struct alignas(kCacheLineSize) Entry {
      uint32_t page;
      uint32_t index;
      uint8_t patch_count;
      uint8_t more_patches;  // bit i: patch i's chunk still has patches open
      struct Patch {
        uint32_t chunk_id;
        uint32_t offset;
        std::array<uint8_t, 4> data;
      } patches[kMaxPatches];
    };
    ReturnedChunks(uint16_t writer, uint32_t writer_target) : writer_id(writer), target(writer_target) {}
    alignas(kCacheLineSize) std::atomic<uint32_t> tail{0};
    // The writer's copy of `head`, read again only when the ring looks full: `head` is written by
    // the task runner at every flush, and reading it at every chunk would take its line back.
    uint32_t writer_head = 0;
    // The processor and thread that returned the last of them.
    std::atomic<int> processor{-1};
    std::atomic<std::thread::id> thread{};
    alignas(kCacheLineSize) std::atomic<uint32_t> head{0};
    const uint16_t writer_id;
    const uint32_t target;
    alignas(kCacheLineSize) std::array<Entry, kCapacity> entries;
  };
  // A chunk and the completed patches of `patches` (taken out of it) into the writer's ring when a
  // flush that takes them is on its way (the delayed one, and a poll or an immediate flush), the
  // ring has room and the patches fit; false otherwise (nothing done). A flush that stopped being
  // on its way meanwhile sends the writer the lock's way for the rest.
  bool TryReturnWithoutLock(const ChunkView& chunk, size_t page, uint16_t writer_id, PatchList* patches);
  // Lock held: the chunks of `ring` into the pending commit.
  void TakeReturnedChunks(ReturnedChunks* ring);
  // Lock held: those of every writer's ring.
  void TakeAllReturnedChunks();
  // Lock held: the pending commit, made when there is none.
  void EnsurePendingCommit();

  // The members come in groups of their own cache lines. A writer turning over a chunk reads the
  // first, changes the second, reads the rings and the flag of the next two, and takes the lock for
  // the last, which the task runner changes at every commit and poll: shared with it, what the
  // writer only reads would be taken from the task runner's core again after each of them.
  //
  // Read by the writers at every chunk, written only while the manager is set up or shut down.
  alignas(kCacheLineSize) SharedMemoryLayout layout_;
  const bool emulation_;
  std::atomic<bool> shut_down_{false};  // read without the lock by writers looking for chunks
  // Chunks are taken scanning pages from a rotating start; free pages are divided with one layout.
  uint32_t chunk_layout_ = 1;
  // Written by the writers at every chunk they take.
  alignas(kCacheLineSize) std::atomic<uint64_t> next_page_{0};
  // The rings of the writers returning chunks without the lock, by writer id: set and cleared
  // under the lock while the writer is made and released, read by the writer without it.
  alignas(kCacheLineSize) std::array<ReturnedChunks*, kMaxWriterId + 1> rings_by_writer_ = {};
  // Whether a flush that takes the writers' rings is on its way (the delayed one, and a poll or an
  // immediate flush): the flags below, copied under the lock, read by the writers without it.
  alignas(kCacheLineSize) std::atomic<bool> flush_on_its_way_{false};
  // The task runner's and the writers' shared state, under the lock.
  alignas(kCacheLineSize) std::mutex lock_;
  ProducerLink* link_ = nullptr;
  TraceTaskRunner* task_runner_ = nullptr;
  // The request being gathered, with the patch lists of entries of requests sent before it, emptied
  // with their capacity kept: a chunk's patches go into one of them rather than a new one.
  struct PendingCommit {
    CommitRequest request;
    std::vector<std::vector<CommitRequest::Patch>> spare_patch_lists;
  };
  std::unique_ptr<PendingCommit> pending_commit_;
  // A sent request, emptied, whose vectors keep their capacity for the next pending commit; owned
  // here, handed over without the lock.
  std::atomic<PendingCommit*> spare_commit_{nullptr};
  // The pending commit holds entries for reservations, to be resolved before it is sent.
  bool pending_reservation_targets_ = false;
  uint64_t bytes_pending_commit_ = 0;
  // The processor and thread of the writer that returned the last chunk (-1: none yet).
  int returning_processor_ = -1;
  std::thread::id returning_thread_;
  // When the task runner's thread last moved off a streaming writer's processor (0: never).
  uint64_t last_processor_move_ns_ = 0;
  std::atomic<uint64_t> processor_leaves_{0};
  // Of the chunks returned since the poll window began (at the last poll that found a quarter of the
  // region, or at the immediate flush that armed the first): how fast the writers stream, whoever
  // took the chunks meanwhile.
  uint64_t bytes_since_poll_ = 0;
  // When the chunks of bytes_since_poll_ began to count.
  uint64_t poll_window_start_ns_ = 0;
  IdPool writer_ids_{kMaxWriterId};
  bool fully_bound_;
  bool always_bound_;
  bool all_policy_one_ = true;
  std::map<uint16_t, uint32_t> pending_writers_;
  std::vector<Callable> pending_flush_callbacks_;
  // The rings of rings_by_writer_, owned here.
  std::vector<std::unique_ptr<ReturnedChunks>> rings_;
  bool direct_patching_enabled_ = false;
  bool direct_patching_supported_ = false;
  bool delayed_flush_posted_ = false;
  bool immediate_flush_posted_ = false;
  // A flush without a callback asked for off the task runner is on its way: the next such request
  // posts nothing, that one takes what is pending when it runs.
  bool posted_flush_pending_ = false;
  // A poll is on its way to the task runner: it takes what crosses the threshold.
  bool commit_poll_armed_ = false;
  // Until then, immediate flushes start no polls: the last ones were outrun.
  uint64_t polls_outrun_until_ns_ = 0;
  // When the last immediate flush ran (0: none yet).
  uint64_t last_immediate_flush_ns_ = 0;
  struct Reservation {
    bool bound = false;
    uint16_t buffer_id = 0;
  };
  std::map<uint32_t, Reservation> reservations_;

  base::WeakReferenceFactory<TraceSharedBufferManager> weak_self_{this};
};

// A manager over `region` with no link yet.
std::unique_ptr<TraceSharedBufferManager> CreateTraceSharedBufferManager(
    const SharedMemoryRegion& region, uint64_t page_size, SharedMemoryMode mode);

}  // namespace tracing

#endif  // BRONTILE_TRACING_CORE_TRACE_BUFFER_MANAGER_H_
