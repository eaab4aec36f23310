/*
 * Posts changes of a process-wide flag to observers, keeps an atomic counter, and copies one data
 * pipe into up to two others. Setting the flag holds its lock while the observer list takes its
 * own, so the order is flag first, list second. The tee is driven by calls to OnTeeReadable: each
 * opens a read on the source, opens a write on every open producer, copies the same bytes to each
 * and closes them all. It then tells the client, which decides when to call again.
 */
#include "render_common/helpers/process_flag_and_tee.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "ipc/core/data_pipe.h"
#include "tracing/client/trace_event.h"

namespace render_common {
namespace {

std::atomic<int32_t> g_process_wide_counter{0};

constexpr uint32_t kResultOk = 0;
constexpr uint32_t kResultPeerClosed = 9;  // the other side closed
constexpr uint32_t kResultBusy = 16;
constexpr uint32_t kResultShouldWait = 17;

void RecordResult(const std::string& name, uint32_t result) {
  // Results above the boundary are counted in the last bucket, 18.
  base::RecordHistogramEnumeration(name, static_cast<int>(std::min<uint32_t>(result, kTeeResultBoundary)),
                                   kTeeResultBoundary);
}

}  // namespace

void FlagObserverList::Add(ProcessFlagObserver* observer, std::shared_ptr<base::TaskRunner> runner) {
  std::lock_guard<std::mutex> hold(lock_);
  observers_[observer] = Registration{std::move(runner), std::make_shared<std::atomic<bool>>(true)};
}

void FlagObserverList::Remove(ProcessFlagObserver* observer) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = observers_.find(observer);
  if (it == observers_.end()) return;
  // Calls already posted share this flag, so clearing it stops them even though the map entry goes
  // away next.
  it->second.alive->store(false);
  observers_.erase(it);
}

void NotifyFlagObservers(FlagObserverList* list, const base::SourceLocation& from,
                         void (ProcessFlagObserver::*method)(bool), bool value) {
  std::lock_guard<std::mutex> hold(list->lock_);
  for (const auto& [observer, registration] : list->observers_) {
    // Each task holds its own reference to the alive flag and tests it before touching the raw
    // observer pointer. The task itself takes no lock.
    registration.runner->PostTask(
        from, base::BindOnce(
                  [](ProcessFlagObserver* o, void (ProcessFlagObserver::*m)(bool),
                     std::shared_ptr<std::atomic<bool>> alive, bool v) {
                    if (alive->load()) (o->*m)(v);
                  },
                  observer, method, registration.alive, value));
  }
}

std::optional<bool> ObservableProcessFlag::value() const {
  std::lock_guard<std::mutex> hold(lock_);
  return value_;
}

void ObservableProcessFlag::Set(bool value) {
  std::lock_guard<std::mutex> hold(lock_);
  // An unset value equals neither true nor false, so the first call notifies even for false.
  if (value_ == value) return;
  value_ = value;
  // Posting while the lock is still held keeps the notifications in the order in which the values
  // were stored.
  NotifyFlagObservers(observers_.get(), base::SourceLocation::Current(), &ProcessFlagObserver::OnProcessFlagChanged,
                      value);
}

ObservableProcessFlag* GetObservableProcessFlag() {
  // Allocated once and never deleted, so the pointer stays valid until the process ends.
  static ObservableProcessFlag* const flag = new ObservableProcessFlag();
  return flag;
}

int32_t GetProcessWideCounter() { return g_process_wide_counter.load(); }
// The exchange is a single atomic step, so no concurrent store is lost between reading the old
// value and writing the new one.
int32_t SetProcessWideCounter(int32_t value) { return g_process_wide_counter.exchange(value); }

uint32_t CreateDataPipePair(ipc::core::IpcHandle* producer, ipc::core::IpcHandle* consumer, uint32_t capacity) {
  const ipc::core::DataPipeOptions options{16, 0, 1, capacity};
  ipc::core::IpcHandle new_producer = 0;
  ipc::core::IpcHandle new_consumer = 0;
  const uint32_t result = ipc::core::CreateDataPipe(&options, &new_producer, &new_consumer);
  // The caller's handles are closed only after the new pipe exists; on failure they stay open and
  // unchanged.
  if (result != kResultOk) return result;
  if (*producer) ipc::core::Close(*producer);
  if (*consumer) ipc::core::Close(*consumer);
  *producer = new_producer;
  *consumer = new_consumer;
  return result;
}

DataPipeTee::DataPipeTee(DataPipeTeeClient* client, ipc::core::IpcHandle consumer, ipc::core::IpcHandle first,
                         ipc::core::IpcHandle second, bool alternate_duration_name)
    : client_(client), consumer_(consumer), alternate_duration_name_(alternate_duration_name) {
  slots_[0].producer = first;
  slots_[1].producer = second;
}

DataPipeTee::~DataPipeTee() {
  if (consumer_) ipc::core::Close(consumer_);
  for (Slot& slot : slots_) {
    if (slot.producer) ipc::core::Close(slot.producer);
  }
}

// The index must be 0 or 1. Zeroing the handle makes later copies skip the slot and keeps the
// destructor from closing it again.
void DataPipeTee::CloseProducer(int index) {
  Slot& slot = slots_[index];
  if (slot.producer) ipc::core::Close(slot.producer);
  slot.producer = 0;
}

uint32_t DataPipeTee::BeginTeeWrite(Slot* slot, const std::string& metric_prefix) {
  const ipc::core::DataPipeCallOptions options{8, 0};
  // Cleared first so that a failed begin leaves no buffer or size from an earlier round.
  slot->buffer = nullptr;
  slot->free_space = 0;
  const uint32_t result = ipc::core::BeginWriteData(slot->producer, &options, &slot->buffer, &slot->free_space);
  RecordResult(metric_prefix + kTeeWriteResultSuffix, result);
  return result;
}

void DataPipeTee::OnTeeReadable() {
  // Both end states are final: nothing here leaves them, so later calls do nothing.
  if (!client_ || state_ == kStateDone || state_ == kStatePeerClosed) return;
  const ipc::core::DataPipeCallOptions options{8, 0};
  const void* data = nullptr;
  uint32_t available = 0;
  uint32_t result;
  {
    TRACE_EVENT0("render_common", "DataPipeTee::Read");
    result = ipc::core::BeginReadData(consumer_, &options, &data, &available);
  }
  RecordResult(kTeeReadResultMetric, result);
  // Neither result changes the state, so a later call simply tries again.
  if (result == kResultBusy || result == kResultShouldWait) return;
  if (result == kResultPeerClosed) {
    state_ = kStateDone;
    client_->OnTeeFinished();
    return;
  }
  if (result != kResultOk) {
    LOG(ERROR) << "data pipe tee: unexpected read result " << result;
    return;
  }
  const std::string prefix = client_->MetricPrefix();
  bool begun[2] = {false, false};
  // The count shrinks to the smallest room found: with 100 bytes available and room for 60 and 80,
  // 60 are copied to both and 40 stay in the source. With no open producer it stays at 100, and
  // the source is drained without a copy.
  uint32_t n = available;
  for (int i = 0; i < 2; ++i) {
    Slot& slot = slots_[i];
    if (!slot.producer) continue;
    const uint32_t write = BeginTeeWrite(&slot, prefix);
    if (write == kResultOk) {
      begun[i] = true;
      n = std::min(n, slot.free_space);
      continue;
    }
    // Whatever was begun ends with nothing written; the bytes stay in the source.
    ipc::core::EndReadData(consumer_, 0, &options);
    // Slots before this one may have an open write. Ending it with 0 bytes keeps both outputs
    // level, so a retry sends each the same data.
    for (int j = 0; j < i; ++j) {
      if (begun[j]) ipc::core::EndWriteData(slots_[j].producer, 0, &options);
    }
    if (write == kResultShouldWait) {
      client_->OnTeeWaitForSpace(i);
    } else if (write == kResultPeerClosed) {
      // One closed reader stops the whole tee, even if the other producer is still open.
      state_ = kStatePeerClosed;
      client_->OnTeeError();
    } else {
      LOG(ERROR) << "data pipe tee: unexpected write result " << write;
    }
    return;
  }
  for (int i = 0; i < 2; ++i) {
    if (!begun[i]) continue;
    std::memcpy(slots_[i].buffer, data, n);
    ipc::core::EndWriteData(slots_[i].producer, n, &options);
  }
  ipc::core::EndReadData(consumer_, n, &options);
  // The client is told last, once every read and write has ended, so it may call OnTeeReadable
  // again from here.
  client_->OnTeeCopied(n);
}

std::optional<std::string> DataPipeTee::ReportTeeCompletion() {
  // The client is needed for the metric's name, so nothing is recorded after Unbind.
  if (!client_ || !start_ || !end_) return std::nullopt;
  int64_t duration = 0;
  if (__builtin_sub_overflow(end_->ToInternalValue(), start_->ToInternalValue(), &duration)) {
    // A difference can only overflow downward when the end is negative and upward otherwise, so
    // the end's sign picks the limit.
    duration = end_->ToInternalValue() < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  const std::string name =
      client_->MetricPrefix() + ".DataPipeTee" + (alternate_duration_name_ ? ".SecondCopyDuration" : ".Duration");
  base::RecordHistogramSample(name, duration / 1000);
  return name;
}

}  // namespace render_common
