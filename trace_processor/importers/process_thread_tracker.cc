/*
 * Maps the tids and pids of a trace, which can be reused, to rows of the thread and process
 * tables. A lookup by number yields the newest holder, while the StartNew methods add a new one
 * and leave earlier rows in place. Facts that arrive before a thread's process is known wait in
 * two pending lists, and AssociateThreadToProcess settles them once it is. The process of a thread
 * is kept both in the table and in processes_of_threads_, so changes go through SetThreadProcess.
 */
#include "trace_processor/importers/process_thread_tracker.h"

#include <algorithm>

#include "trace_processor/tables/tables.h"

namespace trace_processor {

// Row 0 of each table stands for tid 0 and pid 0. The thread names process row 0 before that row
// is inserted just below.
ProcessThreadTracker::ProcessThreadTracker(TableStore* storage) : storage_(storage) {
  ThreadTable::Row thread;
  thread.tid = 0;
  thread.process = 0;
  thread.main_thread = 1;
  const UniqueTid first = storage_->thread_table.Insert(thread).row;
  ProcessTable::Row process;
  process.pid = 0;
  storage_->process_table.Insert(process);
  thread_name_priorities_.push_back(0);
  // The vector is indexed by thread row. If the table already had rows it stays empty, and
  // ProcessOfThread reads the table instead.
  if (first == 0)  // the rows are this tracker's from the first on
    processes_of_threads_.push_back(0);
}

UniqueTid ProcessThreadTracker::StartNewThread(std::optional<int64_t> start_timestamp, uint32_t tid) {
  ThreadTable::Row row;
  row.tid = tid;
  row.start_timestamp = start_timestamp;
  const UniqueTid utid = storage_->thread_table.Insert(row).row;
  ++version_;
  // A reused tid gets a further entry, so the back of the list is the newest thread.
  threads_by_tid_.Insert(uint64_t{tid}, std::vector<UniqueTid>()).first->push_back(utid);
  thread_name_priorities_.push_back(0);
  if (utid == processes_of_threads_.size())
    processes_of_threads_.push_back(kNoProcess);
  return utid;
}

UniquePid ProcessThreadTracker::StartNewProcess(std::optional<int64_t> timestamp,
                                                std::optional<uint32_t> parent_pid, uint32_t pid,
                                                StringId name, uint32_t name_priority) {
  // Forgetting the pid makes GetOrCreateProcess below create a new row. Starting the thread before
  // that call matters too: being the pid's newest thread and without a process, it is taken as the
  // main thread instead of a second one being made.
  processes_by_pid_.Erase(uint64_t{pid});
  ++version_;
  const UniqueTid main_thread = StartNewThread(timestamp, pid);
  UpdateThreadName(main_thread, name, name_priority);
  const UniquePid upid = GetOrCreateProcess(pid);
  ProcessTable& processes = storage_->process_table;
  if (timestamp)
    processes.mutable_start_timestamp_store().Set(upid, *timestamp);
  processes.mutable_name_store().Set(upid, name);
  if (parent_pid) {
    // The parent pid is looked up as a tid, that of the parent's main thread. If 40 is unknown, a
    // thread without a process is created for it, and the link waits until that thread gets one.
    const UniqueTid parent_thread = GetOrCreateThread(*parent_pid);
    if (std::optional<UniquePid> parent = ProcessOfThread(parent_thread))
      SetParentProcess(upid, *parent);
    else
      pending_parent_links_.emplace_back(parent_thread, upid);
  }
  return upid;
}

UniquePid ProcessThreadTracker::GetOrCreateProcess(uint32_t pid) {
  if (const UniquePid* upid = processes_by_pid_.Find(uint64_t{pid}))
    return *upid;
  ProcessTable::Row row;
  row.pid = pid;
  const UniquePid upid = storage_->process_table.Insert(row).row;
  processes_by_pid_.Insert(uint64_t{pid}, upid);
  ++version_;
  // The main thread: the pid's newest thread when it has no process yet, else a new one.
  std::optional<UniqueTid> main_thread;
  if (const std::vector<UniqueTid>* threads = ThreadsOfTid(pid)) {
    if (!ProcessOfThread(threads->back()))
      main_thread = threads->back();
  }
  if (!main_thread)
    main_thread = StartNewThread(std::nullopt, pid);
  storage_->thread_table.mutable_main_thread_store().Set(*main_thread, 1);
  AssociateThreadToProcess(*main_thread, upid);
  return upid;
}

UniqueTid ProcessThreadTracker::GetOrCreateThread(uint32_t tid) {
  if (const std::vector<UniqueTid>* threads = ThreadsOfTid(tid))
    return threads->back();
  return StartNewThread(std::nullopt, tid);
}

void ProcessThreadTracker::UpdateThreadName(UniqueTid utid, StringId name, uint32_t priority) {
  // Equal priority replaces the name: after one of priority 2, another 2 wins and a 1 is ignored.
  // `utid` must have an entry here, so this cannot be called after ResetAtEndOfTrace.
  if (name == kNullStringId || priority < thread_name_priorities_[utid])
    return;
  storage_->thread_table.mutable_name_store().Set(utid, name);
  thread_name_priorities_[utid] = priority;
}

std::optional<UniquePid> ProcessThreadTracker::ProcessOfThread(UniqueTid utid) const {
  if (utid < processes_of_threads_.size()) {
    const UniquePid upid = processes_of_threads_[utid];
    return upid == kNoProcess ? std::nullopt : std::optional<UniquePid>(upid);
  }
  return storage_->thread_table.process_store().Get(utid);
}

// Leaves pending links untouched; AssociateThreadToProcess is the one that also settles them.
void ProcessThreadTracker::SetThreadProcess(UniqueTid utid, UniquePid upid) {
  storage_->thread_table.mutable_process_store().Set(utid, upid);
  ++version_;
  if (utid < processes_of_threads_.size())
    processes_of_threads_[utid] = upid;
}

void ProcessThreadTracker::SetParentProcess(UniquePid child, UniquePid parent) {
  storage_->process_table.mutable_parent_process_store().Set(child, parent);
}

void ProcessThreadTracker::AssociateThreadToProcess(UniqueTid utid, UniquePid upid) {
  SetThreadProcess(utid, upid);
  ResolvePendingAssociations(utid, upid);
}

// Records that two threads share a process. If both already have one, nothing changes, even when
// they differ.
void ProcessThreadTracker::AssociateThreads(UniqueTid first, UniqueTid second) {
  if (std::optional<UniquePid> upid = ProcessOfThread(first)) {
    if (!ProcessOfThread(second))
      AssociateThreadToProcess(second, *upid);
    return;
  }
  if (std::optional<UniquePid> upid = ProcessOfThread(second)) {
    AssociateThreadToProcess(first, *upid);
    return;
  }
  pending_thread_associations_.emplace_back(first, second);
}

void ProcessThreadTracker::ResolvePendingAssociations(UniqueTid utid, UniquePid upid) {
  // Settling one thread can settle others. With (1, 2) and (2, 3) pending, giving thread 1 a
  // process passes it to 2, then from 2 to 3.
  std::vector<UniqueTid> worklist{utid};
  while (!worklist.empty()) {
    const UniqueTid current = worklist.back();
    worklist.pop_back();
    for (size_t i = 0; i < pending_parent_links_.size();) {
      if (pending_parent_links_[i].first != current) {
        ++i;
        continue;
      }
      SetParentProcess(pending_parent_links_[i].second, upid);
      // The last element fills the gap, so `i` stays put to examine it next.
      pending_parent_links_[i] = pending_parent_links_.back();
      pending_parent_links_.pop_back();
    }
    for (size_t i = 0; i < pending_thread_associations_.size();) {
      const auto [a, b] = pending_thread_associations_[i];
      if (a != current && b != current) {
        ++i;
        continue;
      }
      const UniqueTid other = a == current ? b : a;
      SetThreadProcess(other, upid);
      worklist.push_back(other);
      pending_thread_associations_[i] = pending_thread_associations_.back();
      pending_thread_associations_.pop_back();
    }
  }
}

// The table rows remain, and ProcessOfThread answers from them from here on. Links still pending
// are dropped, leaving those threads and parents unset.
void ProcessThreadTracker::ResetAtEndOfTrace() {
  threads_by_tid_.Clear();
  processes_by_pid_.Clear();
  pending_thread_associations_.clear();
  pending_parent_links_.clear();
  thread_name_priorities_.clear();
  processes_of_threads_.clear();
  ++version_;
}

}  // namespace trace_processor
