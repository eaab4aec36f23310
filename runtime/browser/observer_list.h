// An observer list that may change while it is being walked: an observer added during a walk is
// visited in that walk once the walk reaches it; one removed during a walk is skipped; removed
// entries are compacted when the outermost walk ends. Single-threaded.
//
// Observers that derive from CheckedObserver are held with a liveness link: one destroyed while
// still registered is found out (a fatal error) instead of being called.
#ifndef BRONTILE_RUNTIME_BROWSER_OBSERVER_LIST_H_
#define BRONTILE_RUNTIME_BROWSER_OBSERVER_LIST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace runtime {

// The base of observers whose destruction the lists they are in can detect.
class CheckedObserver {
 public:
  CheckedObserver() = default;
  // A copy is a different observer with a liveness of its own.
  CheckedObserver(const CheckedObserver&) {}
  CheckedObserver& operator=(const CheckedObserver&) { return *this; }

  // A weak link that expires when the observer is destroyed.
  std::weak_ptr<const void> GetLivenessLink() const { return alive_; }

 protected:
  ~CheckedObserver() = default;

 private:
  std::shared_ptr<const void> alive_ = std::make_shared<char>(0);
};

template <typename Observer>
class ObserverList {
 public:
  ObserverList() = default;
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  // Adding an observer twice is a programming error (reported, not fatal) and adds nothing; a
  // null observer is not added.
  void AddObserver(Observer* observer) {
    if (!observer) return;
    for (const Entry& entry : entries_) {
      if (IsValid(entry) && entry.observer == observer) {
        base::ReportNotReached();
        return;
      }
    }
    ++observer_count_;
    entries_.push_back(Entry{MakeLink(observer), observer});
  }

  void RemoveObserver(Observer* observer) {
    auto it = entries_.begin();
    for (; it != entries_.end(); ++it) {
      if (it->observer && it->observer == observer) break;
    }
    if (it == entries_.end()) return;
    CHECK(IsValid(*it)) << "an observer was destroyed while it was still in a list";
    --observer_count_;
    if (walks_ == 0) {
      entries_.erase(it);
    } else {
      it->link.reset();
      it->observer = nullptr;
    }
  }

  bool HasObserver(const Observer* observer) const {
    if (!observer) return false;
    for (const Entry& entry : entries_)
      if (IsValid(entry) && entry.observer == observer) return true;
    return false;
  }
  // The observers in the list (removed entries that wait for compaction are not counted).
  size_t size() const { return static_cast<size_t>(observer_count_); }
  // Slots, removed ones included: what a walk in progress leaves in place.
  size_t slot_count_for_testing() const { return entries_.size(); }

  // Calls `visit` with every observer, as described above.
  template <typename Visit>
  void ForEach(Visit&& visit) {
    ++walks_;
    for (size_t i = 0; i < entries_.size(); ++i) {
      Observer* observer = entries_[i].observer;
      if (!observer) continue;
      CHECK(IsValid(entries_[i])) << "an observer was destroyed while it was still in a list";
      visit(observer);
    }
    if (--walks_ == 0) Compact();
  }

 private:
  static constexpr bool kChecked = std::is_base_of_v<CheckedObserver, Observer>;

  struct Entry {
    std::weak_ptr<const void> link;
    Observer* observer;
  };

  static std::weak_ptr<const void> MakeLink(Observer* observer) {
    if constexpr (kChecked) {
      if (observer) return static_cast<const CheckedObserver*>(observer)->GetLivenessLink();
    }
    return {};
  }
  // Whether the entry's observer still exists (unchecked observers: whether it holds one).
  static bool IsValid(const Entry& entry) {
    if constexpr (kChecked) return !entry.link.expired();
    return entry.observer != nullptr;
  }

  void Compact() {
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].observer == nullptr) continue;
      if (kept != i) entries_[kept] = std::move(entries_[i]);
      ++kept;
    }
    entries_.resize(kept);
  }

  std::vector<Entry> entries_;
  int walks_ = 0;
  int64_t observer_count_ = 0;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_OBSERVER_LIST_H_
