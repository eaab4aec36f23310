// A loader factory for one renderer process that loads only what the process security policy
// lets that process request: a refused URL completes with net::kErrAccessDenied (-10) before any
// loader runs; the rest goes to the browser's loaders by scheme.
#ifndef BRONTILE_RUNTIME_BROWSER_GUARDED_LOADER_FACTORY_H_
#define BRONTILE_RUNTIME_BROWSER_GUARDED_LOADER_FACTORY_H_

#include <cstdint>
#include <string_view>

#include "engine/browser/network_context.h"

namespace runtime {

class GuardedLoaderFactory : public engine::UrlLoaderFactory {
 public:
  explicit GuardedLoaderFactory(int32_t process_id) : process_id_(process_id) {}

  engine::UrlLoadResult Load(std::string_view url) override;
  int32_t process_id() const { return process_id_; }

 private:
  ~GuardedLoaderFactory() override = default;
  const int32_t process_id_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_GUARDED_LOADER_FACTORY_H_
