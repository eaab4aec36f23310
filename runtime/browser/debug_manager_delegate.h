// What the program decides for the remote-debugging endpoint: its socket (DebugSocketFactory: TCP
// on the loopback address, at the port of the switch), the default session as the endpoint's
// context, the front end's packaged discovery page, and a client's "Browser.close", which asks the
// application to quit (its script may prevent it) instead of reaching a page and is left
// unanswered.
#ifndef BRONTILE_RUNTIME_BROWSER_DEBUG_MANAGER_DELEGATE_H_
#define BRONTILE_RUNTIME_BROWSER_DEBUG_MANAGER_DELEGATE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "engine/browser/developer_tools/debugging_server.h"

namespace runtime {

// The protocol's request to close the browser.
inline constexpr char kCloseBrowserMethod[] = "Browser.close";

// The endpoint's listening sockets: TCP on `address`:`port` (0: the system picks), backlog 10.
class DebugSocketFactory : public engine::DebuggingSocketFactory {
 public:
  DebugSocketFactory(std::string address, uint16_t port) : address_(std::move(address)), port_(port) {}
  // Null (the failure logged) when the socket cannot listen there.
  std::unique_ptr<engine::DebuggingServerSocket> CreateServerSocket() override;

 private:
  std::string address_;
  uint16_t port_;
};

class DebugManagerDelegate : public engine::DebuggingManagerDelegate {
 public:
  // `quit` asks the application to quit; by default the quit posted to the main thread.
  explicit DebugManagerDelegate(base::RepeatingClosure quit = {});

  engine::BrowserContext* GetDefaultBrowserContext() override;
  std::string GetDiscoveryPageHtml() override;
  void HandleCommand(std::string_view command, base::BoundCallback<void(std::string)> proceed) override;

 private:
  base::RepeatingClosure quit_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_DEBUG_MANAGER_DELEGATE_H_
