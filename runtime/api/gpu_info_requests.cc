/*
 * Answers script requests for GPU information with either a basic record collected on the spot or
 * the complete one held by GpuDataManager. A visitor feeds the record to GpuInfoDictionaryBuilder,
 * and the resulting dictionary becomes the promise's value. Complete requests gather in pending_
 * and wait while essential information is available but the diagnostics tree is still empty. The
 * queue observes the data manager, and each update checks again whether the waiting requests can
 * be resolved together.
 */
#include "runtime/api/gpu_info_requests.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "base/task/task_runner.h"
#include "gpu/config/gpu_info_collector.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/tree_conversion.h"

namespace runtime {
namespace {

// The request flags of a complete collection.
constexpr uint32_t kCompleteInfoFlags = 31;

void ResolveWithDictionary(ScriptPromise& promise, const VariantValue::Dict& dictionary) {
  EngineLockScope lock(promise.isolate());
  internal::SettleScriptPromise(promise, true, [&](v8::Isolate* isolate) {
    v8::Local<v8::Value> value = VariantValueViewToScript(isolate, dictionary);
    // An empty handle means the conversion failed; undefined takes its place so that the promise
    // still settles.
    return value.IsEmpty() ? v8::Undefined(isolate).As<v8::Value>() : value;
  });
}

void PostToCurrent(base::OnceClosure task) {
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  // Without a runner the || stops before std::move, so the task is still set and runs at once on
  // this thread.
  if (!runner || !runner->PostTask(base::SourceLocation::Current(), std::move(task))) {
    // A failed PostTask may already have consumed the task, and an emptied callback must not be
    // run.
    if (task) std::move(task).Run();
  }
}

}  // namespace

void GpuInfoDictionaryBuilder::AddInt(std::string_view name, uint32_t value) {
  current_[std::string(name)] = VariantValue(static_cast<int>(value));
}

void GpuInfoDictionaryBuilder::AddText(std::string_view name, std::string_view value) {
  // Empty text adds no key, so script reads undefined; numbers and booleans are written even when
  // they are 0 or false.
  if (value.empty()) return;
  current_[std::string(name)] = VariantValue(value);
}

void GpuInfoDictionaryBuilder::AddBool(std::string_view name, bool value) {
  current_[std::string(name)] = VariantValue(value);
}

void GpuInfoDictionaryBuilder::AddDuration(std::string_view name, base::TimeDelta value) {
  const int64_t micros = value.InMicroseconds();
  // 2500000 microseconds become 2.5. The two extreme values stand for unbounded durations, and the
  // lines below replace their quotient with an infinity.
  double seconds = static_cast<double>(micros) / 1e6;
  if (micros == std::numeric_limits<int64_t>::max()) seconds = std::numeric_limits<double>::infinity();
  if (micros == std::numeric_limits<int64_t>::min()) seconds = -std::numeric_limits<double>::infinity();
  current_[std::string(name)] = VariantValue(seconds);
}

void GpuInfoDictionaryBuilder::AddBinary(std::string_view name, size_t size, const uint8_t* data) {
  current_[std::string(name)] = VariantValue(VariantValue::Blob(data, data + size));
}

void GpuInfoDictionaryBuilder::Begin() {
  // The dictionary being filled is parked on the stack and an empty one takes its place, so Add
  // calls write to the innermost open group until End.
  stack_.push_back(std::move(current_));
  current_ = VariantValue::Dict();
}

void GpuInfoDictionaryBuilder::End(const char* name, bool as_list) {
  // An End without a matching Begin changes nothing.
  if (stack_.empty()) return;
  // The finished group has to be moved out before its parent is restored, as both use current_.
  VariantValue::Dict finished = std::move(current_);
  current_ = std::move(stack_.back());
  stack_.pop_back();
  if (!as_list) {
    current_[name] = VariantValue(std::move(finished));
    return;
  }
  VariantValue& list = current_[name];
  // The first group under a name creates the list and later ones append: two groups ended as "gpu"
  // with as_list give a list of two dictionaries. A value there that is not a list is replaced.
  if (!list.is_list()) list = VariantValue(VariantValue::List());
  list.GetList().push_back(VariantValue(std::move(finished)));
}

VariantValue::Dict GpuInfoRecordToDictionary(const gpu::GpuInfoRecord& record) {
  GpuInfoDictionaryBuilder builder;
  gpu::VisitGpuInfoRecord(record, &builder);
  return builder.TakeBuiltDictionary();
}

GpuInfoRequestQueue* GpuInfoRequestQueue::Get() {
  // Never deleted, so the raw queue pointers bound into posted tasks stay valid.
  static GpuInfoRequestQueue* queue = new GpuInfoRequestQueue();
  return queue;
}

GpuInfoRequestQueue::GpuInfoRequestQueue() : gpu_data_manager_(engine::GpuDataManager::GetInstance()) {
  gpu_data_manager_->AddObserver(this);
}

GpuInfoRequestQueue::~GpuInfoRequestQueue() { gpu_data_manager_->RemoveObserver(this); }

// Everything happens within the call, so the request never enters pending_ and takes no
// ScriptLoopHold.
void GpuInfoRequestQueue::RequestBasicGpuInfo(ScriptPromise promise) {
  gpu::GpuInfoRecord record;
  gpu::InitGpuInfoRecord(&record);
  gpu::CollectGpuDevices(&record);
  ResolveWithDictionary(promise, GpuInfoRecordToDictionary(record));
}

void GpuInfoRequestQueue::RequestCompleteGpuInfo(ScriptPromise promise) {
  // Taken before posting and moved along with the promise, so the wait for the posted task is
  // covered as well; AddCompleteGpuInfoRequest then takes its own for the time in the queue.
  ScriptLoopHold hold(promise.isolate());
  PostToCurrent(base::BindOnce(
      [](GpuInfoRequestQueue* queue, ScriptPromise promise, ScriptLoopHold) {
        queue->AddCompleteGpuInfoRequest(std::move(promise));
      },
      this, std::move(promise), std::move(hold)));
}

void GpuInfoRequestQueue::AddCompleteGpuInfoRequest(ScriptPromise promise) {
  ScriptLoopHold hold(promise.isolate());
  // Queued before the state is checked, so the request is in place whether it is resolved now or
  // by a later OnGpuInfoUpdate.
  pending_.push_back({std::move(promise), std::move(hold)});
  if (gpu_data_manager_->IsEssentialGpuInfoAvailable() &&
      gpu::IsDiagnosticsTreeEmpty(gpu_data_manager_->GetGpuInfo().diagnostics)) {
    gpu_data_manager_->RequestCompleteGpuInfoIfNeeded(kCompleteInfoFlags, false);
    return;
  }
  ResolveCompleteGpuInfoIfReady();
}

void GpuInfoRequestQueue::ResolveCompleteGpuInfoIfReady() {
  if (gpu_data_manager_->IsEssentialGpuInfoAvailable() &&
      gpu::IsDiagnosticsTreeEmpty(gpu_data_manager_->GetGpuInfo().diagnostics))
    return;
  PostToCurrent(base::BindOnce([](GpuInfoRequestQueue* queue) {
    // Several updates can post this task before the first one runs; the later ones find the queue
    // empty and stop.
    if (queue->pending_.empty()) return;
    const VariantValue::Dict dictionary = GpuInfoRecordToDictionary(queue->gpu_data_manager_->GetGpuInfo());
    // Moved out before resolving, so a request added meanwhile goes into the emptied member and
    // does not disturb the loop.
    std::vector<PendingRequest> pending = std::move(queue->pending_);
    queue->pending_.clear();
    for (PendingRequest& request : pending) ResolveWithDictionary(request.promise, dictionary);
  }, this));
}

void GpuInfoRequestQueue::OnGpuInfoUpdate() { ResolveCompleteGpuInfoIfReady(); }

}  // namespace runtime
