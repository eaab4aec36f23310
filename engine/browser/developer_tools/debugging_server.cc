#include "engine/browser/developer_tools/debugging_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <json/value.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/logging.h"
#include "base/strings/string_util.h"
#include "base/task/task_runner.h"
#include "engine/browser/agent_host.h"
#include "engine/browser/page_contents.h"
#include "net/base/ip_address.h"
#include "net/websocket/websocket_frames.h"

namespace engine {
namespace {

// A request's head larger than this is refused.
constexpr size_t kMaxRequestHeadBytes = 16 * 1024;
// The largest protocol message a client may send.
constexpr size_t kMaxClientMessageBytes = 16 * 1024 * 1024;
constexpr int32_t kWebSocketCloseUnsupported = 1003;
constexpr size_t kMaxReadPerPass = 1024 * 1024;
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

bool HeaderHasToken(const DebuggingRequest& request, const std::string& name, std::string_view token) {
  auto it = request.headers.find(name);
  if (it == request.headers.end()) return false;
  std::string_view value = it->second;
  while (!value.empty()) {
    const size_t comma = value.find(',');
    if (Lower(Trim(value.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

std::string Response(std::string_view status, std::string_view type, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: ";
  out += type;
  out += "\r\nContent-Length: " + std::to_string(body.size());
  out += "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string PlainResponse(std::string_view status) { return Response(status, "text/plain; charset=utf-8", status); }

}  // namespace

bool ParseDebuggingRequestHead(std::string_view head, DebuggingRequest* request) {
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  const size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return false;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || !line.substr(second + 1).starts_with("HTTP/1.")) return false;
  request->method = std::string(line.substr(0, first));
  request->target = std::string(line.substr(first + 1, second - first - 1));
  while (line_end != std::string_view::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view header = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    if (header.empty()) continue;
    const size_t colon = header.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string name = Lower(header.substr(0, colon));
    const std::string_view value = Trim(header.substr(colon + 1));
    auto [it, added] = request->headers.try_emplace(name, value);
    if (added) continue;
    // Two Host headers name no one host; other repeated headers join their values.
    if (name == "host") return false;
    if (it->second.empty()) it->second = value;
    else if (!value.empty()) it->second += ", " + std::string(value);
  }
  return true;
}

uint16_t ParseDebuggingPort(std::string_view value) {
  int64_t port = -1;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) return 0;
  return static_cast<uint16_t>(port);
}

bool IsLoopbackHostHeader(std::string_view host) {
  // Names, address literals and a port only (the literal reader stops at a NUL, say).
  if (!std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
      }))
    return false;
  std::string_view name = host;
  if (name.starts_with('[')) {
    const size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    name = name.substr(1, close - 1);
    std::optional<net::IPAddress> address = net::IPAddress::FromLiteral(name);
    return address && address->IsIPv6() && address->IsLoopback();
  }
  const size_t colon = name.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view port = name.substr(colon + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    name = name.substr(0, colon);
  }
  if (name.empty()) return false;
  if (name.back() == '.') name.remove_suffix(1);
  const std::string lower = Lower(name);
  if (lower == "localhost" || (lower.ends_with(".localhost") && lower.size() > 10)) return true;
  std::optional<net::IPAddress> address = net::IPAddress::FromLiteral(lower);
  return address && address->IsIPv4() && address->IsLoopback();
}

// One client's socket: an HTTP request answered and closed, or, once upgraded, a WebSocket to a
// page's agent host.
std::vector<std::string> ParseDebuggingAllowedOrigins(std::string_view value) {
  std::vector<std::string> origins;
  while (!value.empty()) {
    const size_t comma = value.find(',');
    std::string item(Trim(value.substr(0, comma)));
    if (!item.empty()) origins.push_back(std::move(item));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return origins;
}

bool IsDebuggingClientAllowed(const DebuggingRequest& request, const std::vector<std::string>& allowed_origins) {
  auto origin = request.headers.find("origin");
  auto site = request.headers.find("sec-fetch-site");
  const bool from_page =
      origin != request.headers.end() || (site != request.headers.end() && Lower(Trim(site->second)) != "none");
  if (!from_page) return true;
  // A page's request that names no origin (a plain load of a page's element) cannot be allowed.
  if (origin == request.headers.end()) return false;
  for (const std::string& allowed : allowed_origins)
    if (allowed == "*" || allowed == origin->second) return true;
  return false;
}

class DebuggingServer::Connection : public AgentHostClient {
 public:
  Connection(DebuggingServer* server, int fd) : server_(server), fd_(fd) {}
  ~Connection() override {
    if (host_) host_->DetachClient(this);
    read_watch_.reset();
    write_watch_.reset();
    close(fd_);
  }

  bool Watch() {
    read_watch_ = net::DescriptorWatcher::Watch(
        fd_, net::DescriptorWatcher::kReadable,
        base::BindRepeating([](base::WeakReference<Connection> self) {
          if (self) self->OnReadable();
        }, weak_factory_.GetWeakReference()));
    return read_watch_ != nullptr;
  }

  // AgentHostClient:
  void OnProtocolMessage(AgentHost* host, std::string_view message) override {
    if (closing_) return;
    std::string frame;
    net::AppendWebSocketFrame(&frame, net::kWebSocketText, message, nullptr);
    Send(frame);
  }
  void OnAgentHostClosed(AgentHost* host) override {
    host_ = nullptr;
    CloseWebSocket(net::kWebSocketCloseNormal, "Page closed");
  }

 private:
  void OnReadable() {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
      if (got > 0) {
        input_.append(buffer, static_cast<size_t>(got));
        // What is here is handled first; the rest stays for the next readiness.
        if (input_.size() >= kMaxReadPerPass) break;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The peer closed or the socket failed.
      Finish();
      return;
    }
    if (closing_) {
      input_.clear();
      return;
    }
    if (upgraded_) ReadFrames();
    else ReadRequest();
  }

  void ReadRequest() {
    const size_t end = input_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (input_.size() > kMaxRequestHeadBytes) Reply(PlainResponse("431 Request Header Fields Too Large"));
      return;
    }
    if (end > kMaxRequestHeadBytes) return Reply(PlainResponse("431 Request Header Fields Too Large"));
    DebuggingRequest request;
    const bool parsed = ParseDebuggingRequestHead(std::string_view(input_).substr(0, end), &request);
    input_.erase(0, end + 4);
    if (!parsed) return Reply(PlainResponse("400 Bad Request"));
    auto host = request.headers.find("host");
    if (host != request.headers.end() && !IsLoopbackHostHeader(host->second))
      return Reply(PlainResponse("403 Forbidden"));
    if (!IsDebuggingClientAllowed(request, server_->allowed_origins_)) {
      auto origin = request.headers.find("origin");
      LOG(WARNING) << "debugging endpoint: refused a request of a web page"
                   << (origin != request.headers.end() ? " of " + origin->second : std::string())
                   << " (allow its origin with --" << kDebuggingAllowOriginsSwitch << "=)";
      return Reply(PlainResponse("403 Forbidden"));
    }
    if (request.method != "GET") return Reply(PlainResponse("405 Method Not Allowed"));
    std::string_view target = request.target;
    std::string_view query;
    if (const size_t mark = target.find('?'); mark != std::string_view::npos) {
      query = target.substr(mark + 1);
      target = target.substr(0, mark);
    }
    if (target == "/") return Reply(Response("200 OK", "text/html; charset=utf-8", server_->DiscoveryPage()));
    if (target == "/pages" || target == "/pages/")
      return Reply(Response("200 OK", "application/json; charset=utf-8", server_->PagesJson()));
    if (target.starts_with("/pages/")) return Upgrade(request, target.substr(7), query);
    Reply(PlainResponse("404 Not Found"));
  }

  void Upgrade(const DebuggingRequest& request, std::string_view id, std::string_view query) {
    std::string_view token;
    while (!query.empty()) {
      const size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      if (pair.starts_with("token=")) token = pair.substr(6);
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
    const std::string& expected = server_->token_;
    if (token.size() != expected.size() || CRYPTO_memcmp(token.data(), expected.data(), expected.size()) != 0)
      return Reply(PlainResponse("403 Forbidden"));
    base::RefPtr<AgentHost> host = AgentHost::GetForId(id);
    if (!host || !host->page()) return Reply(PlainResponse("404 Not Found"));
    auto key = request.headers.find("sec-websocket-key");
    if (!HeaderHasToken(request, "upgrade", "websocket") || !HeaderHasToken(request, "connection", "upgrade") ||
        key == request.headers.end() || key->second.empty())
      return Reply(PlainResponse("400 Bad Request"));
    if (request.headers.contains("sec-websocket-version") && request.headers.at("sec-websocket-version") != "13")
      return Reply(PlainResponse("426 Upgrade Required"));
    Send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         net::WebSocketAcceptKey(key->second) + "\r\n\r\n");
    upgraded_ = true;
    host_ = std::move(host);
    host_->AttachClient(this);
    if (!input_.empty()) ReadFrames();
  }

  void ReadFrames() {
    size_t at = 0;
    while (!closing_) {
      net::WebSocketFrame frame;
      size_t consumed = 0;
      const net::WebSocketFrameResult result = net::ReadWebSocketFrame(
          std::string_view(input_).substr(at), &frame, &consumed, kMaxClientMessageBytes, /*from_client=*/true);
      if (result == net::WebSocketFrameResult::kNeedMore) break;
      if (result == net::WebSocketFrameResult::kInvalid) return CloseWebSocket(net::kWebSocketCloseProtocolError, "");
      if (result == net::WebSocketFrameResult::kTooBig) return CloseWebSocket(net::kWebSocketCloseTooBig, "");
      at += consumed;
      OnFrame(std::move(frame));
    }
    input_.erase(0, at);
  }

  void OnFrame(net::WebSocketFrame frame) {
    switch (frame.opcode) {
      case net::kWebSocketPing: {
        std::string pong;
        net::AppendWebSocketFrame(&pong, net::kWebSocketPong, frame.payload, nullptr);
        return Send(pong);
      }
      case net::kWebSocketPong:
        return;
      case net::kWebSocketClose:
        return CloseWebSocket(net::kWebSocketCloseNormal, "");
      case net::kWebSocketBinary:
        return CloseWebSocket(kWebSocketCloseUnsupported, "Text messages only");
      case net::kWebSocketText:
        if (in_message_) return CloseWebSocket(net::kWebSocketCloseProtocolError, "");
        message_ = std::move(frame.payload);
        in_message_ = true;
        break;
      case net::kWebSocketContinuation:
        if (!in_message_) return CloseWebSocket(net::kWebSocketCloseProtocolError, "");
        if (message_.size() + frame.payload.size() > kMaxClientMessageBytes)
          return CloseWebSocket(net::kWebSocketCloseTooBig, "");
        message_ += frame.payload;
        break;
    }
    if (!frame.fin) return;
    in_message_ = false;
    std::string message = std::move(message_);
    message_.clear();
    if (!net::IsValidUtf8(message)) return CloseWebSocket(net::kWebSocketCloseInvalidData, "");
    if (DebuggingManagerDelegate* delegate = server_->delegate()) {
      return delegate->HandleCommand(message, base::BindOnce(
                                                  [](base::WeakReference<Connection> self, std::string command) {
                                                    if (self) self->Dispatch(command);
                                                  },
                                                  weak_factory_.GetWeakReference()));
    }
    Dispatch(message);
  }

  void Dispatch(const std::string& message) {
    // The host may answer (and this connection may close) within the call.
    if (host_ && !closing_) base::RefPtr<AgentHost>(host_)->DispatchProtocolMessage(this, message);
  }

  void CloseWebSocket(int32_t code, std::string_view reason) {
    if (closing_) return;
    if (host_) {
      base::RefPtr<AgentHost> host = std::move(host_);
      host->DetachClient(this);
    }
    std::string payload;
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xFF));
    payload += reason.substr(0, 123);
    std::string frame;
    net::AppendWebSocketFrame(&frame, net::kWebSocketClose, payload, nullptr);
    Reply(frame);
  }

  // Sends `bytes` and closes once they are out.
  void Reply(const std::string& bytes) {
    Send(bytes);
    closing_ = true;
    if (output_.empty()) Finish();
  }

  void Send(std::string_view bytes) {
    output_ += bytes;
    Flush();
  }

  void Flush() {
    while (!output_.empty()) {
      const ssize_t sent = send(fd_, output_.data(), output_.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        output_.erase(0, static_cast<size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!write_watch_)
          write_watch_ = net::DescriptorWatcher::Watch(
              fd_, net::DescriptorWatcher::kWritable,
              base::BindRepeating([](base::WeakReference<Connection> self) {
                if (self) self->OnWritable();
              }, weak_factory_.GetWeakReference()));
        return;
      }
      output_.clear();
      return Finish();
    }
    write_watch_.reset();
    if (closing_) Finish();
  }

  void OnWritable() { Flush(); }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    closing_ = true;
    if (host_) {
      base::RefPtr<AgentHost> host = std::move(host_);
      host->DetachClient(this);
    }
    server_->Discard(this);
  }

  DebuggingServer* const server_;
  const int fd_;
  std::string input_, output_, message_;
  bool upgraded_ = false, in_message_ = false, closing_ = false, finished_ = false;
  base::RefPtr<AgentHost> host_;
  std::unique_ptr<net::DescriptorWatcher::Controller> read_watch_, write_watch_;
  base::WeakReferenceFactory<Connection> weak_factory_{this};
};

DebuggingServerSocket::~DebuggingServerSocket() {
  if (fd_ >= 0) close(fd_);
}

int DebuggingServerSocket::Take() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::unique_ptr<DebuggingServer> DebuggingServer::Start(DebuggingSocketFactory& factory,
                                                       std::unique_ptr<DebuggingManagerDelegate> delegate) {
  std::unique_ptr<DebuggingServerSocket> socket = factory.CreateServerSocket();
  if (!socket) return nullptr;
  sockaddr_in where{};
  socklen_t length = sizeof(where);
  char text[INET_ADDRSTRLEN] = {};
  if (getsockname(socket->fd(), reinterpret_cast<sockaddr*>(&where), &length) != 0 || where.sin_family != AF_INET ||
      !inet_ntop(AF_INET, &where.sin_addr, text, sizeof(text))) {
    LOG(ERROR) << "the debugging socket is not an IPv4 socket: " << std::strerror(errno);
    return nullptr;
  }
  const std::string address = text;
  const int fd = socket->Take();
  std::unique_ptr<DebuggingServer> server(new DebuggingServer(fd, address, ntohs(where.sin_port), std::move(delegate)));
  server->accept_watch_ = net::DescriptorWatcher::Watch(
      fd, net::DescriptorWatcher::kReadable,
      base::BindRepeating([](base::WeakReference<DebuggingServer> self) {
        if (self) self->OnAcceptable();
      }, server->weak_factory_.GetWeakReference()));
  if (!server->accept_watch_) return nullptr;
  return server;
}

DebuggingServer::DebuggingServer(int fd, std::string address, uint16_t port,
                                 std::unique_ptr<DebuggingManagerDelegate> delegate)
    : fd_(fd),
      address_(std::move(address)),
      port_(port),
      token_(base::RandomHexId(16)),
      delegate_(std::move(delegate)) {}

DebuggingServer::~DebuggingServer() {
  weak_factory_.InvalidateWeakReferences();
  connections_.clear();
  accept_watch_.reset();
  close(fd_);
}

void DebuggingServer::OnAcceptable() {
  for (;;) {
    const int client = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;  // none waiting (or out of descriptors: the next readiness tries again)
    }
    auto connection = std::make_unique<Connection>(this, client);
    if (!connection->Watch()) continue;
    Connection* key = connection.get();
    connections_[key] = std::move(connection);
  }
}

void DebuggingServer::Discard(Connection* connection) {
  // Deleted from a task of its own: the connection may be inside one of its calls.
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  std::unique_ptr<Connection> owned = std::move(it->second);
  connections_.erase(it);
  if (runner) runner->DeleteSoon(base::SourceLocation::Current(), std::move(owned));
}

std::vector<DebuggingServer::ListedPage> DebuggingServer::ListPages() {
  std::erase_if(hosts_, [](const base::RefPtr<AgentHost>& host) { return !host->page(); });
  std::vector<ListedPage> pages;
  FrameHost::ForEachLiveFrame([&](FrameHost* frame) {
    if (!frame->is_main_frame()) return;
    PageContents* page = PageContents::FromFrameHost(frame);
    if (!page || page->main_frame() != frame) return;
    base::RefPtr<AgentHost> host = AgentHost::GetOrCreateForPage(page);
    if (!host) return;
    if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) hosts_.push_back(host);
    pages.push_back({host->id(), page->GetTitle(), page->GetLastCommittedUrl(),
                     "ws://" + address_ + ":" + std::to_string(port_) + "/pages/" + host->id() + "?token=" + token_});
  });
  std::sort(pages.begin(), pages.end(), [](const ListedPage& a, const ListedPage& b) { return a.id < b.id; });
  return pages;
}

std::string DebuggingServer::PagesJson() {
  Json::Value list(Json::arrayValue);
  for (const ListedPage& page : ListPages()) {
    Json::Value entry(Json::objectValue);
    entry["id"] = page.id;
    entry["title"] = page.title;
    entry["url"] = page.url;
    entry["socket"] = page.socket;
    list.append(entry);
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  return Json::writeString(builder, list) + "\n";
}

std::string DebuggingServer::DiscoveryPage() {
  const std::vector<ListedPage> pages = ListPages();
  std::string list;
  if (pages.empty()) list += "<p>No pages.</p>\n";
  else list += "<ul>\n";
  for (const ListedPage& page : pages) {
    list += "<li><b>" + EscapeHtml(page.title.empty() ? page.url : page.title) + "</b> " + EscapeHtml(page.url) +
            "<br><code>" + EscapeHtml(page.socket) + "</code></li>\n";
  }
  if (!pages.empty()) list += "</ul>\n";
  std::string html = delegate_ ? delegate_->GetDiscoveryPageHtml() : std::string();
  const size_t marker = html.find(kDiscoveryPagesMarker);
  if (html.empty() || marker == std::string::npos) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Inspectable pages</title></head><body>\n"
           "<h1>Inspectable pages</h1>\n" +
           list + "<p>The list as JSON: <a href=\"/pages\">/pages</a></p>\n</body></html>\n";
  }
  return html.replace(marker, sizeof(kDiscoveryPagesMarker) - 1, list);
}

}  // namespace engine
