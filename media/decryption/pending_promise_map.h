// Promises of a decryption module kept by number until the module answers with that number.
#ifndef BRONTILE_MEDIA_DECRYPTION_PENDING_PROMISE_MAP_H_
#define BRONTILE_MEDIA_DECRYPTION_PENDING_PROMISE_MAP_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "media/decryption/cdm_types.h"

namespace media {

inline constexpr uint32_t kPromiseSystemCodeDestroyed = 1000002;
inline constexpr uint32_t kPromiseSystemCodeAborted = 1000003;

enum class ClearPromisesReason : uint32_t { kDestruction = 0, kConnectionLost = 1 };

class PendingPromiseMap {
 public:
  PendingPromiseMap() = default;
  PendingPromiseMap(const PendingPromiseMap&) = delete;
  PendingPromiseMap& operator=(const PendingPromiseMap&) = delete;
  ~PendingPromiseMap();

  // Stores the promise under a new number (never 0, never one still pending here) and returns it.
  uint32_t SavePendingPromise(std::unique_ptr<ResultPromise> promise, std::string_view operation);
  // The promise saved under `number`, taken out of the map; null when there is none.
  std::unique_ptr<ResultPromise> TakePromise(uint32_t number);
  // Rejects every pending promise with invalid state and empties the map.
  void ClearPendingPromises(ClearPromisesReason reason);

  size_t size() const { return promises_.size(); }
  bool contains(uint32_t number) const { return promises_.contains(number); }

  // Tests move the process-wide counter to see its wrap.
  static void SetNextNumberForTesting(uint32_t next);

 private:
  std::unordered_map<uint32_t, std::unique_ptr<ResultPromise>> promises_;
};

// The base module's answer to a key-status-for-policy query: not supported.
void RejectKeyStatusForPolicy(std::unique_ptr<KeyStatusResultPromise> promise);

}  // namespace media

#endif  // BRONTILE_MEDIA_DECRYPTION_PENDING_PROMISE_MAP_H_
