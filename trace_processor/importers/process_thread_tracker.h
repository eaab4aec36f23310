// Gives every thread and process instance of a trace its own row, although the system reuses tids
// and pids, and links threads to processes and processes to their parents whatever the order in
// which the trace tells it. Row numbers of ThreadTable and ProcessTable are the ids handed out
// (utid, upid); thread 0 and process 0 exist in every trace.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_PROCESS_THREAD_TRACKER_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_PROCESS_THREAD_TRACKER_H_

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "trace_processor/util/open_hash_map.h"
#include "trace_processor/util/string_interner.h"

namespace trace_processor {

class TableStore;

using UniqueTid = uint32_t;
using UniquePid = uint32_t;

// The thread one (tid, pid) pair resolved to, worth reusing while the tracker's version is the one
// it was found at.
struct ThreadLookupMemo {
  uint64_t version = ~uint64_t{0};
  uint32_t tid = 0;
  uint32_t pid = 0;
  UniqueTid utid = 0;
};

class ProcessThreadTracker {
 public:
  explicit ProcessThreadTracker(TableStore* storage);
  ProcessThreadTracker(const ProcessThreadTracker&) = delete;
  ProcessThreadTracker& operator=(const ProcessThreadTracker&) = delete;

  // A new thread instance for `tid`; later lookups of the tid find it.
  UniqueTid StartNewThread(std::optional<int64_t> start_timestamp, uint32_t tid);
  // A new process instance for `pid` with a new main thread; the old process of the pid, if any, is
  // no longer current.
  UniquePid StartNewProcess(std::optional<int64_t> timestamp, std::optional<uint32_t> parent_pid,
                            uint32_t pid, StringId name, uint32_t name_priority);

  // The current process of `pid`, or a new one whose main thread is the pid's newest thread without
  // a process (or a new thread).
  UniquePid GetOrCreateProcess(uint32_t pid);
  // The newest thread instance of `tid`, or a new one.
  UniqueTid GetOrCreateThread(uint32_t tid);
  // Names the thread unless it already holds a name of a higher priority.
  void UpdateThreadName(UniqueTid utid, StringId name, uint32_t priority);
  // Links the thread to the process, and every thread and child process waiting on it.
  void AssociateThreadToProcess(UniqueTid utid, UniquePid upid);
  // The two threads belong to one process: when one has a process the other joins it, otherwise
  // they wait until one of them gets one.
  void AssociateThreads(UniqueTid first, UniqueTid second);
  void ResolvePendingAssociations(UniqueTid utid, UniquePid upid);

  std::optional<UniquePid> ProcessOfThread(UniqueTid utid) const;
  // Every thread instance that had `tid`, oldest first.
  const std::vector<UniqueTid>* ThreadsOfTid(uint32_t tid) const { return threads_by_tid_.Find(uint64_t{tid}); }

  // Empties every container (the rows stay).
  void ResetAtEndOfTrace();

  // Moves on whenever a thread or process starts, a pid's process changes or a thread's process
  // is set: answers found at one version hold until it moves.
  uint64_t version() const { return version_; }
  // The thread's process is kept by this tracker (not read back from the thread table).
  bool KeepsProcessOf(UniqueTid utid) const { return utid < processes_of_threads_.size(); }

 private:
  void SetThreadProcess(UniqueTid utid, UniquePid upid);
  void SetParentProcess(UniquePid child, UniquePid parent);

  TableStore* storage_;
  OpenHashMap<uint64_t, std::vector<UniqueTid>> threads_by_tid_{75};
  OpenHashMap<uint64_t, UniquePid> processes_by_pid_{75};
  std::vector<std::pair<UniqueTid, UniqueTid>> pending_thread_associations_;
  std::vector<std::pair<UniqueTid, UniquePid>> pending_parent_links_;  // parent's thread, child
  // Per thread row: the priority of the name it holds (0: none yet).
  std::vector<uint32_t> thread_name_priorities_;
  // Per thread row made by this tracker: its process (kNoProcess: none), the thread table's process
  // column as this tracker set it, read without the column's null ranks. Emptied at the end of the
  // trace, when the column answers again.
  static constexpr UniquePid kNoProcess = ~UniquePid{0};
  std::vector<UniquePid> processes_of_threads_;
  uint64_t version_ = 0;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_PROCESS_THREAD_TRACKER_H_
