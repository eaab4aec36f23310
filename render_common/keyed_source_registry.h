// A process-wide registry from small integer ids to source objects, id 1 the default, with entries
// made on demand per (source, integer). Lookups fall back to the default when the id is unknown or
// when id selection is off.
#ifndef BRONTILE_RENDER_COMMON_KEYED_SOURCE_REGISTRY_H_
#define BRONTILE_RENDER_COMMON_KEYED_SOURCE_REGISTRY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/feature_list.h"

namespace render_common {

// Ids other than 1 are honoured only while this is on, or while the registry's override is set.
inline constexpr base::Feature kKeyedSourceSelectionFeature{"KeyedSourceSelection",
                                                            base::FEATURE_DISABLED_BY_DEFAULT};

// The sources are the embedder's objects; the registry only compares their addresses.
using KeyedSource = const void;

class KeyedEntry {
 public:
  KeyedEntry(KeyedSource* source, int32_t value) : source_(source), value_(value) {}
  virtual ~KeyedEntry() = default;
  KeyedSource* source() const { return source_; }
  int32_t value() const { return value_; }

 private:
  KeyedSource* source_;
  int32_t value_;
};

class KeyedSourceRegistry {
 public:
  KeyedSourceRegistry() = default;
  KeyedSourceRegistry(const KeyedSourceRegistry&) = delete;
  KeyedSourceRegistry& operator=(const KeyedSourceRegistry&) = delete;
  virtual ~KeyedSourceRegistry() = default;

  // Maps `id` to `source`, replacing what it mapped to.
  void SetSource(int32_t id, KeyedSource* source);
  void set_selection_override(bool on);

  // The source under `id`, or under id 1 when the id is unknown or selection is off; null when
  // neither exists.
  KeyedSource* Find(int32_t id) const;
  // The first entry made for (source, value), made now when there is none. The registry owns it.
  KeyedEntry* GetOrCreateEntry(KeyedSource* source, int32_t value);
  // Drops every id of the source `Find(id)` answers (never the last id), maps id 1 to the source of
  // the smallest id left when id 1 went, and destroys that source's entries.
  void Remove(int32_t id);

  std::map<int32_t, KeyedSource*> ids() const;
  size_t entry_count() const;

 private:
  KeyedSource* FindLocked(int32_t id) const;

  // Guards the ids as well as the entries: lookups may come from any thread.
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<KeyedEntry>> entries_;
  std::map<int32_t, KeyedSource*> ids_;
  bool selection_override_ = false;
};

// The process's registry, made on first use.
KeyedSourceRegistry* GetKeyedSourceRegistry();
inline KeyedSource* FindKeyedSource(KeyedSourceRegistry* registry, int32_t id) { return registry->Find(id); }
inline KeyedEntry* GetOrCreateKeyedEntry(KeyedSourceRegistry* registry, KeyedSource* source, int32_t value) {
  return registry->GetOrCreateEntry(source, value);
}
inline void RemoveKeyedSource(KeyedSourceRegistry* registry, int32_t id) { registry->Remove(id); }

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_KEYED_SOURCE_REGISTRY_H_
