// The browser hooks: where the browser's requests that the application decides on (certificate
// errors, client-certificate selection) and renderer process changes are handed to the application
// object, and the user-agent fallback it keeps. Main thread of the browser process.
#ifndef BRONTILE_RUNTIME_API_BROWSER_HOOKS_H_
#define BRONTILE_RUNTIME_API_BROWSER_HOOKS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "runtime/api/certificate.h"

namespace runtime {

// The page that made a request; pages are not modelled here yet, so it is opaque.
class PageContents;

// The certificate-error decisions.
enum CertificateRequestResult : int32_t {
  kCertificateRequestContinue = 0,
  kCertificateRequestCancel = 1,
  kCertificateRequestDeny = 2,
};

class BrowserHooksDelegate {
 public:
  virtual ~BrowserHooksDelegate() = default;
  virtual void RenderProcessReady(int32_t host_id, int32_t pid) = 0;
  virtual void RenderProcessGone(int32_t host_id) = 0;
  // `callback` is run once with the decision.
  virtual void OnCertificateError(PageContents* page, int32_t error_code, CertificateRef certificate,
                                  const std::string& request_url, bool is_main_frame,
                                  base::BoundCallback<void(int32_t)> callback) = 0;
  // Answers a closure that cancels the request (it may do nothing).
  virtual std::function<void()> OnSelectClientCertificate(
      PageContents* page, const std::string& host_and_port, ClientIdentityList identities,
      std::unique_ptr<ClientCertificateDelegate> delegate) = 0;
};

class BrowserHooks {
 public:
  BrowserHooksDelegate* delegate() const { return delegate_; }
  void set_delegate(BrowserHooksDelegate* delegate) { delegate_ = delegate; }
  const std::string& user_agent_fallback() const { return user_agent_fallback_; }
  void set_user_agent_fallback(std::string text) { user_agent_fallback_ = std::move(text); }

 private:
  BrowserHooksDelegate* delegate_ = nullptr;
  std::string user_agent_fallback_;
};

BrowserHooks& GetBrowserHooks();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_BROWSER_HOOKS_H_
