// The application's answer to a challenge of a page's load: the page object's "login" event with
// the request's details ({url, isMainFrame, firstAuthAttempt, responseHeaders}), the challenge
// ({isProxy, scheme, host, port, realm}) and a one-time function taking a user name and a
// password. A listener that prevents the default answers through the function (with anything but
// two strings it declines); otherwise, or without a page object, the challenge is declined. The
// event is emitted from a task of its own; a handler dropped before it runs emits nothing. UI
// thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_LOGIN_HANDLER_H_
#define BRONTILE_RUNTIME_API_PAGE_LOGIN_HANDLER_H_

#include <memory>

#include "base/memory/weak_reference.h"
#include "engine/main/engine_client.h"

namespace runtime {

inline constexpr char kPageLoginEvent[] = "login";

class LoginHandler : public engine::LoginDelegate {
 public:
  LoginHandler(const net::HttpAuthChallengeInfo& challenge, engine::PageContents* page, bool is_main_frame,
               const engine::PageUrl& url, base::RefPtr<engine::HttpResponseHeaders> response_headers,
               bool first_auth_attempt, engine::LoginCredentialsCallback callback);
  ~LoginHandler() override;

  // BrowserHooks' factory of handlers.
  static std::unique_ptr<engine::LoginDelegate> Create(const net::HttpAuthChallengeInfo& challenge,
                                                       engine::PageContents* page, bool is_main_frame,
                                                       const engine::PageUrl& url,
                                                       base::RefPtr<engine::HttpResponseHeaders> response_headers,
                                                       bool first_auth_attempt,
                                                       engine::LoginCredentialsCallback callback);

 private:
  void EmitLoginEvent(net::HttpAuthChallengeInfo challenge, bool is_main_frame, engine::PageUrl url,
                      base::RefPtr<engine::HttpResponseHeaders> headers, bool first_auth_attempt);
  // Runs the callback when it has not run yet.
  void Answer(std::optional<net::HttpCredentials> credentials);

  base::WeakReference<engine::PageContents> page_;
  engine::LoginCredentialsCallback callback_;
  base::WeakReferenceFactory<LoginHandler> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_LOGIN_HANDLER_H_
