// The remote-debugging endpoint: an HTTP server on a loopback address for external debugging
// clients. "/" is a discovery page listing the pages, "/pages" the same list as JSON ({id, title,
// url, socket}), and each page's "socket" URL a WebSocket whose text messages are protocol
// messages for the page's agent host. The socket URLs carry a random token of the server's, and a
// request naming a Host that is not a loopback name or address is refused (a page of another site
// reaching the port through a DNS name of its own). A request or upgrade that a web page made (one
// carrying an Origin, or a Sec-Fetch-Site other than "none") is refused unless its origin is one
// the application allowed: debugging clients of their own send neither. Browser main thread only.
#ifndef BRONTILE_ENGINE_BROWSER_DEVELOPER_TOOLS_DEBUGGING_SERVER_H_
#define BRONTILE_ENGINE_BROWSER_DEVELOPER_TOOLS_DEBUGGING_SERVER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "net/base/descriptor_watcher.h"

namespace engine {

class AgentHost;
class BrowserContext;

// What the embedder decides for the endpoint.
class DebuggingManagerDelegate {
 public:
  virtual ~DebuggingManagerDelegate() = default;
  // The browser context pages made for debugging clients belong to.
  virtual BrowserContext* GetDefaultBrowserContext() = 0;
  // The discovery page: kDiscoveryPagesMarker in it stands for the list of pages. A page without
  // the marker (an empty one among them) gives the server's own.
  virtual std::string GetDiscoveryPageHtml() = 0;
  // A client's protocol command before it reaches the page's agent: running `proceed` with the
  // text hands it on; a command whose `proceed` is dropped goes unanswered.
  virtual void HandleCommand(std::string_view command, base::BoundCallback<void(std::string)> proceed) = 0;
};

// Where a delegate's discovery page gets the list of pages.
inline constexpr char kDiscoveryPagesMarker[] = "<!-- pages -->";

// The switch that opens the endpoint, and the address it listens on.
inline constexpr char kDebuggingPortSwitch[] = "debugging-port";
inline constexpr char kDebuggingAddress[] = "127.0.0.1";
// The origins (comma-separated, "*" for any) whose pages may use the endpoint; none by default.
inline constexpr char kDebuggingAllowOriginsSwitch[] = "debugging-allow-origins";

// The port a switch value names: a decimal number in [0, 65535]; anything else gives 0 (a port
// the system picks).
uint16_t ParseDebuggingPort(std::string_view value);
// Whether a Host header's value (a name or address with an optional port) is "localhost", a name
// below ".localhost" or a loopback address literal.
bool IsLoopbackHostHeader(std::string_view host);

// A request's head as the server reads it: the request line and the headers (names in lower
// case, the values of repeated ones joined with ", ", empty ones left out).
struct DebuggingRequest {
  std::string method, target;
  std::map<std::string, std::string> headers;
};
// False for a head that is not "<method> <target> HTTP/1.x" and "name: value" lines, or that names
// Host twice. `head` ends before the blank line.
bool ParseDebuggingRequestHead(std::string_view head, DebuggingRequest* request);
// The origins of a switch value: its comma-separated items, trimmed, empty ones left out.
std::vector<std::string> ParseDebuggingAllowedOrigins(std::string_view value);
// Whether a request with this head may be served given the allowed origins: one without an Origin
// and with no Sec-Fetch-Site but "none" always; one of a page only when its origin is allowed.
bool IsDebuggingClientAllowed(const DebuggingRequest& request, const std::vector<std::string>& allowed_origins);

// A listening TCP socket (non-blocking, close-on-exec): its descriptor, closed when it goes unless
// taken.
class DebuggingServerSocket {
 public:
  explicit DebuggingServerSocket(int fd) : fd_(fd) {}
  DebuggingServerSocket(const DebuggingServerSocket&) = delete;
  DebuggingServerSocket& operator=(const DebuggingServerSocket&) = delete;
  ~DebuggingServerSocket();
  int fd() const { return fd_; }
  // The descriptor, no longer closed here.
  int Take();

 private:
  int fd_;
};

// Where the server's listening socket comes from: the embedder chooses the address and port.
class DebuggingSocketFactory {
 public:
  virtual ~DebuggingSocketFactory() = default;
  // A socket listening already, or null.
  virtual std::unique_ptr<DebuggingServerSocket> CreateServerSocket() = 0;
};

class DebuggingServer {
 public:
  // Serves on the socket the factory makes; null when it makes none. Without a delegate every
  // command goes to the page's agent and the discovery page is the server's own.
  static std::unique_ptr<DebuggingServer> Start(DebuggingSocketFactory& factory,
                                                std::unique_ptr<DebuggingManagerDelegate> delegate = nullptr);
  DebuggingServer(const DebuggingServer&) = delete;
  DebuggingServer& operator=(const DebuggingServer&) = delete;
  ~DebuggingServer();

  // The port listened on (the system's choice for 0).
  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // The origins whose pages may use the endpoint (see kDebuggingAllowOriginsSwitch).
  void set_allowed_origins(std::vector<std::string> origins) { allowed_origins_ = std::move(origins); }
  DebuggingManagerDelegate* delegate() const { return delegate_.get(); }

  class Connection;

 private:
  friend class Connection;
  DebuggingServer(int fd, std::string address, uint16_t port, std::unique_ptr<DebuggingManagerDelegate> delegate);

  void OnAcceptable();
  void Discard(Connection* connection);

  // The pages' listing, with a host each kept while its page lives so that its id stays.
  struct ListedPage {
    std::string id, title, url, socket;
  };
  std::vector<ListedPage> ListPages();
  std::string PagesJson();
  std::string DiscoveryPage();

  const int fd_;
  const std::string address_;
  uint16_t port_ = 0;
  const std::string token_;
  std::vector<std::string> allowed_origins_;
  std::unique_ptr<DebuggingManagerDelegate> delegate_;
  std::unique_ptr<net::DescriptorWatcher::Controller> accept_watch_;
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
  std::vector<base::RefPtr<AgentHost>> hosts_;
  base::WeakReferenceFactory<DebuggingServer> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DEVELOPER_TOOLS_DEBUGGING_SERVER_H_
