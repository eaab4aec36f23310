#ifndef BRONTILE_ENGINE_RENDERER_TESTING_HARNESS_NETWORK_H_
#define BRONTILE_ENGINE_RENDERER_TESTING_HARNESS_NETWORK_H_

#include <memory>

#include "engine/browser/network_context.h"
#include "engine/browser/storage_partition.h"
#include "engine/renderer/testing/page_harness.h"

namespace engine::testing {

// The harness's http: loads through a network context of the test's own, made and ended on the
// browser's thread and set up before the harness loads its first page. Its owner ends the harness's
// page before this goes (declare it after the harness).
class HarnessNetwork {
 public:
  explicit HarnessNetwork(PageHarness& harness) : harness_(harness) {
    harness_.OnBrowser([&] {
      network_ = std::make_unique<NetworkContext>(NetworkContextParams());
      factory_ = network_->CreateUrlLoaderFactory();
      StoragePartition::GetOrCreate(harness_.page()->browser_context(),
                                    base::BindRepeating([](NetworkContext* network) { return network; },
                                                        network_.get()));
    });
    harness_.add_loader_factories = [this](LoaderFactoryMap* factories) {
      InsertLoaderFactoryIfAbsent(factories, "http", factory_);
    };
  }
  ~HarnessNetwork() {
    harness_.OnBrowser([&] {
      factory_ = nullptr;
      network_.reset();
    });
  }
  HarnessNetwork(const HarnessNetwork&) = delete;
  HarnessNetwork& operator=(const HarnessNetwork&) = delete;

  NetworkContext* network() { return network_.get(); }

 private:
  PageHarness& harness_;
  std::unique_ptr<NetworkContext> network_;
  base::RefPtr<UrlLoaderFactory> factory_;
};

}  // namespace engine::testing

#endif  // BRONTILE_ENGINE_RENDERER_TESTING_HARNESS_NETWORK_H_
