// Listeners to the death of a generation id (of pixel storage and other id holders), and the
// lockable list that an id holder keeps of them.
#ifndef BRONTILE_GRAPHICS_CORE_GENERATION_ID_LISTENER_H_
#define BRONTILE_GRAPHICS_CORE_GENERATION_ID_LISTENER_H_

#include <atomic>
#include <vector>

#include "graphics/core/ref_counted.h"
#include "graphics/core/semaphore_lock.h"

namespace graphics {

class GenerationIdListener : public RefCountedObject {
 public:
  // Told once that the id it watches is gone (its holder died or its pixels changed).
  virtual void OnGenerationIdGone() = 0;

  // A listener that no longer cares sets this; the next add to its list drops it.
  void MarkShouldBeRemoved() { remove_me_.store(true, std::memory_order_relaxed); }
  bool ShouldBeRemoved() const { return remove_me_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> remove_me_{false};
};

class GenerationIdListenerList {
 public:
  GenerationIdListenerList() = default;
  GenerationIdListenerList(const GenerationIdListenerList&) = delete;
  GenerationIdListenerList& operator=(const GenerationIdListenerList&) = delete;
  ~GenerationIdListenerList();

  // Takes over one reference; a null listener does nothing. Under the lock, first releases every
  // listener marked for removal, then appends.
  void Add(GenerationIdListener* listener);
  // Tells each listener that its id is gone, releases it, and leaves the list empty.
  void TellAllAndClear();
  // Releases each listener without telling it.
  void ClearWithoutTelling();
  int CountForTesting();

 private:
  std::vector<GenerationIdListener*> TakeAll();

  SemaphoreLock lock_;
  std::vector<GenerationIdListener*> listeners_;
};

inline void AddToGenerationIdListenerList(GenerationIdListenerList* list,
                                          GenerationIdListener* listener) {
  list->Add(listener);
}

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_GENERATION_ID_LISTENER_H_
