// A browser-hooks delegate that answers nothing: tests derive from it and override what they watch.
#ifndef BRONTILE_RUNTIME_BROWSER_TESTS_NULL_HOOKS_DELEGATE_H_
#define BRONTILE_RUNTIME_BROWSER_TESTS_NULL_HOOKS_DELEGATE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/browser/browser_hooks.h"

namespace runtime {

// Gives empty bodies to the notifications and certificate questions, so a test's delegate
// overrides just what it needs. A certificate error's callback is dropped without being run, and a
// client certificate's delegate is destroyed on return without an answer. The null function
// returned there means there is nothing to cancel.
class NullHooksDelegate : public BrowserHooksDelegate {
 public:
  void RenderProcessReady(int32_t, int32_t) override {}
  void RenderProcessGone(int32_t) override {}
  void OnCertificateError(engine::PageContents*, int32_t, std::shared_ptr<const Certificate>, const std::string&, bool,
                          base::BoundCallback<void(int32_t)>) override {}
  std::function<void()> OnSelectClientCertificate(engine::PageContents*, const std::string&,
                                                  std::vector<std::unique_ptr<ClientIdentity>>,
                                                  std::unique_ptr<ClientCertificateDelegate>) override {
    return nullptr;
  }
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_TESTS_NULL_HOOKS_DELEGATE_H_
