// Lists of observers held by plain pointers, with a generation count that changes whenever the
// list does (a walk compares it to notice an observer added meanwhile).
#ifndef BRONTILE_PLATFORM_WINDOW_OBSERVER_POINTERS_H_
#define BRONTILE_PLATFORM_WINDOW_OBSERVER_POINTERS_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/logging.h"

namespace platform {

template <typename T>
struct ObserverPointerList {
  std::vector<T*> observers;
  uint64_t generation = 0;
};

// Appends `observer` unless it is already listed: a second add is a caller's mistake, reported
// without stopping and without changing the list.
template <typename T>
void AddUniqueObserverPointer(ObserverPointerList<T>& list, T* observer) {
  if (std::find(list.observers.begin(), list.observers.end(), observer) != list.observers.end()) {
    base::ReportNotReached();
    return;
  }
  ++list.generation;
  list.observers.push_back(observer);
}

// True when `observer` was listed (and now is not).
template <typename T>
bool RemoveObserverPointer(ObserverPointerList<T>& list, T* observer) {
  auto it = std::find(list.observers.begin(), list.observers.end(), observer);
  if (it == list.observers.end()) return false;
  ++list.generation;
  list.observers.erase(it);
  return true;
}

}  // namespace platform

#endif  // BRONTILE_PLATFORM_WINDOW_OBSERVER_POINTERS_H_
