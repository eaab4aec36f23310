/*
 * Keeps promises under 32-bit numbers while their answers are outstanding. SavePendingPromise
 * draws a number from a counter shared by the process and returns it; whoever gets the answer
 * trades the number for the promise through TakePromise and settles it. ClearPendingPromises
 * rejects whatever is left. With the media trace category on, saving begins an async trace event,
 * and taking or clearing ends it under the same number.
 */
#include "media/decryption/pending_promise_map.h"

#include <atomic>
#include <string>

#include "media/base/media_trace.h"

namespace media {
namespace {

constexpr std::string_view kAborted = "Operation aborted.";
constexpr std::string_view kPolicyUnsupported = "Querying key statuses is not supported";
static_assert(kAborted.size() == 18 && kPolicyUnsupported.size() == 38);
constexpr std::string_view kTraceName = "PendingPromise";

// Shared by every map of the process; counted atomically so that maps on different threads never
// draw the same number.
std::atomic<uint32_t> g_last_number{0};

uint32_t NextNumber() {
  uint32_t number;
  do {
    // fetch_add returns the value before the addition, so the 1 is added again to get the number
    // drawn. After 4294967295 the sum wraps to 0, the loop discards it, and the next draw gives 1.
    // Relaxed order is enough because the counter guards no other data.
    number = g_last_number.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (number == 0);
  return number;
}

}  // namespace

PendingPromiseMap::~PendingPromiseMap() = default;

// Stores one less because NextNumber adds before it returns: 5 stores 4 and the next draw is 5,
// while 0 stores 4294967295 and the next draw is 1.
void PendingPromiseMap::SetNextNumberForTesting(uint32_t next) { g_last_number = next - 1; }

uint32_t PendingPromiseMap::SavePendingPromise(std::unique_ptr<ResultPromise> promise,
                                               std::string_view operation) {
  // After a wrap, skip numbers whose promises are still pending so none is dropped unsettled.
  uint32_t number = NextNumber();
  while (promises_.contains(number)) number = NextNumber();
  promises_[number] = std::move(promise);
  if (IsMediaTraceCategoryOn()) {
    EmitMediaTraceEvent({MediaTracePhase::kNestableAsyncBegin, kTraceName, number, "operation",
                         operation});
  }
  return number;
}

std::unique_ptr<ResultPromise> PendingPromiseMap::TakePromise(uint32_t number) {
  auto it = promises_.find(number);
  if (it == promises_.end()) return nullptr;
  std::unique_ptr<ResultPromise> promise = std::move(it->second);
  promises_.erase(it);
  if (IsMediaTraceCategoryOn())
    EmitMediaTraceEvent({MediaTracePhase::kNestableAsyncEnd, kTraceName, number, "result",
                         "settled"});
  return promise;
}

void PendingPromiseMap::ClearPendingPromises(ClearPromisesReason reason) {
  const uint32_t code = reason == ClearPromisesReason::kDestruction ? kPromiseSystemCodeDestroyed
                                                                     : kPromiseSystemCodeAborted;
  // Rejecting may reach code that saves new promises; settle a detached set.
  auto pending = std::move(promises_);
  // A moved-from map is valid but its contents are unspecified, so it is emptied explicitly before
  // a rejection can save into it.
  promises_.clear();
  for (auto& [number, promise] : pending) {
    if (IsMediaTraceCategoryOn())
      EmitMediaTraceEvent({MediaTracePhase::kNestableAsyncEnd, kTraceName, number, "result",
                           "aborted"});
    promise->Reject(PromiseException::kInvalidState, code, std::string(kAborted));
  }
}

void RejectKeyStatusForPolicy(std::unique_ptr<KeyStatusResultPromise> promise) {
  promise->Reject(PromiseException::kNotSupported, 0, std::string(kPolicyUnsupported));
}

}  // namespace media
