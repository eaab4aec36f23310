// The IO-thread side of a browser context: what the context's loads keep per context on browser
// thread 1 (its user data). The context makes it on the engine's first request and, when it goes,
// hands it to the IO thread to be deleted there, after every task already posted to that thread.
#ifndef BRONTILE_ENGINE_BROWSER_RESOURCE_CONTEXT_H_
#define BRONTILE_ENGINE_BROWSER_RESOURCE_CONTEXT_H_

#include <memory>

#include "base/supports_user_data.h"

namespace engine {

class ResourceContext : public base::SupportsUserData {
 public:
  ResourceContext() = default;
  ResourceContext(const ResourceContext&) = delete;
  ResourceContext& operator=(const ResourceContext&) = delete;
  ~ResourceContext() override = default;
};

// Deletes `context` on the IO thread (GetBrowserIoTaskRunner), or at once while no IO thread runs
// or when the post fails.
void DeleteResourceContextOnIoThread(std::unique_ptr<ResourceContext> context);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_RESOURCE_CONTEXT_H_
