// The stores of stored web data that a browser context keeps as its user data, one per kind.
#ifndef BRONTILE_ENGINE_BROWSER_CONTEXT_STORAGE_H_
#define BRONTILE_ENGINE_BROWSER_CONTEXT_STORAGE_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "base/files/file_path.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/storage_names.h"

namespace engine {

// The context's store of the kind `kind_bit` (kept under `key`), made at the first call from the
// kind's folder under the context's directory; a context kept in memory, or one without a
// directory, gives its store an empty folder. Null for a null context.
template <typename Store>
Store* ContextStorage(BrowserContext* context, const void* key, uint32_t kind_bit) {
  if (!context) return nullptr;
  if (auto* storage = static_cast<Store*>(context->GetUserData(key))) return storage;
  base::FilePath directory;
  if (!context->IsOffTheRecord() && !context->path().empty())
    for (const StorageKind& kind : kStorageKinds)
      if (kind.bit == kind_bit) directory = context->path().Append(kind.directory);
  auto made = std::make_unique<Store>(std::move(directory));
  Store* storage = made.get();
  context->SetUserData(key, std::move(made));
  return storage;
}

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_CONTEXT_STORAGE_H_
