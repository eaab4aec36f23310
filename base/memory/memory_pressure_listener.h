// Process-wide memory-pressure notifications: a raised level reaches every live listener, on the
// thread that raises it, in the order they were made. A listener made or destroyed while a
// notification runs is heard, or not, from the next one on.
#ifndef BRONTILE_BASE_MEMORY_MEMORY_PRESSURE_LISTENER_H_
#define BRONTILE_BASE_MEMORY_MEMORY_PRESSURE_LISTENER_H_

#include <functional>

namespace base {

enum class MemoryPressureLevel { kNone = 0, kModerate = 1, kCritical = 2 };

class MemoryPressureListener {
 public:
  using Callback = std::function<void(MemoryPressureLevel level)>;
  explicit MemoryPressureListener(Callback callback);
  MemoryPressureListener(const MemoryPressureListener&) = delete;
  MemoryPressureListener& operator=(const MemoryPressureListener&) = delete;
  ~MemoryPressureListener();

  static void NotifyMemoryPressure(MemoryPressureLevel level);

 private:
  Callback callback_;
};

}  // namespace base

#endif  // BRONTILE_BASE_MEMORY_MEMORY_PRESSURE_LISTENER_H_
