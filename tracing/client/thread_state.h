// The tracing client's per-thread state: the trace writers a thread holds for each data-source
// instance, and the reentrancy flag the muxer's task runner sets while it posts.
#ifndef BRONTILE_TRACING_CLIENT_THREAD_STATE_H_
#define BRONTILE_TRACING_CLIENT_THREAD_STATE_H_

#include <cstdint>
#include <memory>

#include "tracing/client/data_source.h"
#include "tracing/core/trace_writer.h"

namespace tracing {

// An object a writer record owns through a deleter function of its own.
struct AttachedObject {
  static void NoDelete(void*) {}
  void* object = nullptr;
  void (*deleter)(void*) = NoDelete;

  void Reset() {
    void* old = object;
    object = nullptr;
    if (old)
      deleter(old);
    deleter = NoDelete;
  }
  template <typename T>
  void Set(std::unique_ptr<T> value) {
    Reset();
    object = value.release();
    deleter = [](void* p) { delete static_cast<T*>(p); };
  }
  template <typename T>
  T* get() const { return static_cast<T*>(object); }
};

struct ThreadWriterRecord {
  std::unique_ptr<TraceWriter> trace_writer;
  AttachedObject first;   // the track-event layer's sequence state
  AttachedObject second;
  // Identity of the instance the writer was made for, copied from its slot.
  uint32_t muxer_id = 0;
  uint64_t backend_id = 0;
  uint32_t backend_connection_id = 0;
  uint16_t target_buffer = 0;
  uint64_t instance_id = 0;
  uint8_t flags = 0;
  uint64_t word = 0;
  uint16_t startup_buffer_reservation = 0;
};

void ResetThreadWriterRecord(ThreadWriterRecord* record);

struct ThreadTypeRecord {
  SourceTypeState* static_state = nullptr;
  uint64_t word = 0;
  ThreadWriterRecord writers[kMaxDataSourceInstances];
};

class ThreadTracingState {
 public:
  // 32 records, one per type index, then one more that no type index names.
  static constexpr uint32_t kRecordCount = kMaxDataSourceTypes + 1;

  ThreadTracingState() = default;
  ThreadTracingState(const ThreadTracingState&) = delete;
  ThreadTracingState& operator=(const ThreadTracingState&) = delete;
  virtual ~ThreadTracingState();

  uint32_t generation = 0;
  bool reentrant = false;
  ThreadTypeRecord records[kRecordCount];
};

// The end of a thread's state (when the thread ends): destroys `*slot`'s state, if any, and
// clears the slot.
void ReleaseThreadTracingState(ThreadTracingState** slot);
// How many states ended that way in this process.
uint64_t ThreadTracingStatesReleased();

}  // namespace tracing

#endif  // BRONTILE_TRACING_CLIENT_THREAD_STATE_H_
