// An observer list that may change while it is being walked: an observer added during a walk is
// visited in that walk once the walk reaches it; one removed during a walk is skipped; removed
// entries are compacted when the outermost walk ends. Single-threaded.
#ifndef BRONTILE_RUNTIME_BROWSER_OBSERVER_LIST_H_
#define BRONTILE_RUNTIME_BROWSER_OBSERVER_LIST_H_

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/logging.h"

namespace runtime {

template <typename Observer>
class ObserverList {
 public:
  ObserverList() = default;
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  // Adding an observer twice is a programming error and adds nothing.
  void AddObserver(Observer* observer) {
    if (HasObserver(observer)) {
      DCHECK(false) << "observer added twice";
      return;
    }
    entries_.push_back(observer);
  }
  void RemoveObserver(Observer* observer) {
    auto it = std::find(entries_.begin(), entries_.end(), observer);
    if (it == entries_.end()) return;
    if (walks_ > 0)
      *it = nullptr;
    else
      entries_.erase(it);
  }
  bool HasObserver(const Observer* observer) const {
    return observer && std::find(entries_.begin(), entries_.end(), observer) != entries_.end();
  }
  size_t size() const {
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](Observer* o) { return o; }));
  }

  // Calls `visit` with every observer, as described above.
  template <typename Visit>
  void ForEach(Visit&& visit) {
    ++walks_;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (Observer* observer = entries_[i]) visit(observer);
    }
    if (--walks_ == 0)
      entries_.erase(std::remove(entries_.begin(), entries_.end(), nullptr), entries_.end());
  }

 private:
  std::vector<Observer*> entries_;
  int walks_ = 0;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_OBSERVER_LIST_H_
