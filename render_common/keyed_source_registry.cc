/*
 * Resolves integer ids to source pointers and owns the entries made per (source, value), all under
 * one mutex. Lookup and removal share the same fallback to id 1, so removing an unknown id acts on
 * the default source. Entries hang on the source's address, not its id, so ids that share a source
 * share its entries.
 */
#include "render_common/keyed_source_registry.h"

#include <algorithm>

namespace render_common {

void KeyedSourceRegistry::SetSource(int32_t id, KeyedSource* source) {
  std::lock_guard<std::mutex> hold(lock_);
  ids_[id] = source;
}

void KeyedSourceRegistry::set_selection_override(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  selection_override_ = on;
}

// The caller holds lock_, which is not recursive.
KeyedSource* KeyedSourceRegistry::FindLocked(int32_t id) const {
  auto fallback = [&]() -> KeyedSource* {
    auto it = ids_.find(1);
    return it == ids_.end() ? nullptr : it->second;
  };
  if (!selection_override_ && !base::FeatureList::IsEnabled(kKeyedSourceSelectionFeature)) return fallback();
  if (id == 1) return fallback();
  auto it = ids_.find(id);
  return it == ids_.end() ? fallback() : it->second;
}

KeyedSource* KeyedSourceRegistry::Find(int32_t id) const {
  std::lock_guard<std::mutex> hold(lock_);
  return FindLocked(id);
}

// The pointer survives growth of entries_, which moves only the unique_ptrs, and ends when Remove
// drops its source.
KeyedEntry* KeyedSourceRegistry::GetOrCreateEntry(KeyedSource* source, int32_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& entry : entries_) {
    if (entry->source() == source && entry->value() == value) return entry.get();
  }
  entries_.push_back(std::make_unique<KeyedEntry>(source, value));
  return entries_.back().get();
}

void KeyedSourceRegistry::Remove(int32_t id) {
  // Outlives the locked scope below, so an entry's destructor may call back into the registry
  // without deadlock.
  std::vector<std::unique_ptr<KeyedEntry>> dropped;
  {
    std::lock_guard<std::mutex> hold(lock_);
    KeyedSource* target = FindLocked(id);
    for (auto it = ids_.begin(); it != ids_.end();) {
      if (it->second == target && ids_.size() >= 2) it = ids_.erase(it);
      else ++it;
    }
    // With {1:A, 2:B, 3:A}, Remove(3) leaves {2:B} and then sets 1 to B. The right side is
    // evaluated first, so begin() is not yet the new slot.
    if (!ids_.empty() && !ids_.contains(1)) ids_[1] = ids_.begin()->second;
    auto keep = std::stable_partition(entries_.begin(), entries_.end(),
                                      [&](const std::unique_ptr<KeyedEntry>& e) { return e->source() != target; });
    std::move(keep, entries_.end(), std::back_inserter(dropped));
    entries_.erase(keep, entries_.end());
  }
  // The entries go outside the lock: their destructors are the embedder's.
}

std::map<int32_t, KeyedSource*> KeyedSourceRegistry::ids() const {
  std::lock_guard<std::mutex> hold(lock_);
  return ids_;
}

size_t KeyedSourceRegistry::entry_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

KeyedSourceRegistry* GetKeyedSourceRegistry() {
  // Never deleted, so threads still running at exit can use it.
  static KeyedSourceRegistry* const registry = new KeyedSourceRegistry();
  return registry;
}

}  // namespace render_common
