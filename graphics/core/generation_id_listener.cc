/*
 * Keeps referenced listeners in a vector guarded by a lock, and gives their references back when
 * they are dropped, told or cleared. Telling and clearing both move the vector out first, so
 * callbacks and releases run with the lock free.
 */
#include "graphics/core/generation_id_listener.h"

#include <utility>

namespace graphics {

GenerationIdListenerList::~GenerationIdListenerList() { ClearWithoutTelling(); }

void GenerationIdListenerList::Add(GenerationIdListener* listener) {
  if (!listener) return;
  std::vector<GenerationIdListener*> dropped;
  {
    SemaphoreLockHolder hold(lock_);
    for (size_t i = 0; i < listeners_.size();) {
      if (listeners_[i]->ShouldBeRemoved()) {
        dropped.push_back(listeners_[i]);
        // The last entry fills the gap, so order is not kept; `i` stays put because the moved
        // entry still needs its check.
        listeners_[i] = listeners_.back();
        listeners_.pop_back();
      } else {
        ++i;
      }
    }
    listeners_.push_back(listener);
  }
  // Released outside the lock: a listener's destructor may touch other lists.
  for (GenerationIdListener* l : dropped) l->Unref();
}

std::vector<GenerationIdListener*> GenerationIdListenerList::TakeAll() {
  SemaphoreLockHolder hold(lock_);
  return std::exchange(listeners_, {});
}

void GenerationIdListenerList::TellAllAndClear() {
  for (GenerationIdListener* l : TakeAll()) {
    l->OnGenerationIdGone();
    l->Unref();
  }
}

void GenerationIdListenerList::ClearWithoutTelling() {
  for (GenerationIdListener* l : TakeAll()) l->Unref();
}

int GenerationIdListenerList::CountForTesting() {
  SemaphoreLockHolder hold(lock_);
  return static_cast<int>(listeners_.size());
}

}  // namespace graphics
