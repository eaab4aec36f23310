// What a browser context's stored data may do beyond the defaults, per origin: kept when the
// user clears data (protected), without a quota (unlimited), or only for the session (cleared
// when it ends). The engine asks the context's policy; the embedder subclasses it. This base answers
// no for every origin. Thread-safe counted: the stores of any thread may hold one.
#ifndef BRONTILE_ENGINE_BROWSER_STORAGE_POLICY_H_
#define BRONTILE_ENGINE_BROWSER_STORAGE_POLICY_H_

#include <string_view>

#include "base/memory/ref_counted.h"

namespace engine {

class StoragePolicy : public base::RefCountedThreadSafe<StoragePolicy> {
 public:
  StoragePolicy() = default;
  StoragePolicy(const StoragePolicy&) = delete;
  StoragePolicy& operator=(const StoragePolicy&) = delete;

  virtual bool IsStorageProtected(std::string_view origin) const { return false; }
  virtual bool IsStorageUnlimited(std::string_view origin) const { return false; }
  virtual bool IsStorageSessionOnly(std::string_view origin) const { return false; }
  virtual bool HasSessionOnlyOrigins() const { return false; }

 protected:
  friend class base::RefCountedThreadSafe<StoragePolicy>;
  virtual ~StoragePolicy() = default;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_STORAGE_POLICY_H_
