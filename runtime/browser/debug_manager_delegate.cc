/*
 * Opens the listening socket for debugging clients and settles the choices the endpoint leaves to
 * the program. Each client command passes through HandleCommand, which either runs the quit
 * closure or hands the text on unchanged through `proceed`.
 */
#include "runtime/browser/debug_manager_delegate.h"

#include <arpa/inet.h>
#include <json/value.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json_text.h"
#include "base/logging.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/browser/frontend_page.h"
#include "runtime/browser/session_context.h"

namespace runtime {

std::unique_ptr<engine::DebuggingServerSocket> DebugSocketFactory::CreateServerSocket() {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port_);
  // inet_pton returns 1 only for a dotted IPv4 address, so a host name such as "localhost" ends
  // here, before any socket exists.
  if (inet_pton(AF_INET, address_.c_str(), &where.sin_addr) != 1) {
    LOG(ERROR) << "cannot listen for debugging clients: " << address_ << " is not an IPv4 address";
    return nullptr;
  }
  // Close-on-exec keeps programs this process starts from inheriting the listening socket.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  auto listening = std::make_unique<engine::DebuggingServerSocket>(fd);
  const int reuse = 1;
  // Has to come before bind to take effect; it lets a restarted program bind while old connections
  // on the port are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0 || listen(fd, 10) != 0) {
    LOG(ERROR) << "cannot listen for debugging clients on " << address_ << ":" << port_ << ": "
               << std::strerror(errno);
    return nullptr;
  }
  return listening;
}

DebugManagerDelegate::DebugManagerDelegate(base::RepeatingClosure quit)
    : quit_(quit ? std::move(quit) : base::BindRepeating(&PostQuitToMainThread)) {}

engine::BrowserContext* DebugManagerDelegate::GetDefaultBrowserContext() {
  return GetOrCreateSessionContext(std::string(), false, base::VariantValue(base::VariantValue::Dict()));
}

std::string DebugManagerDelegate::GetDiscoveryPageHtml() {
  std::optional<std::string_view> page = FindFrontendResource(kDiscoveryPageResource);
  return page ? std::string(*page) : std::string();
}

void DebugManagerDelegate::HandleCommand(std::string_view command, base::BoundCallback<void(std::string)> proceed) {
  Json::Value parsed;
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 100;
  // The type checks come first because indexing by name needs an object and asString needs a
  // string. Text that fails any check, even malformed JSON, still goes to `proceed`.
  if (base::ParseJsonText(builder, command, &parsed) && parsed.isObject() && parsed["method"].isString() &&
      parsed["method"].asString() == kCloseBrowserMethod) {
    // Not answered: `proceed` goes unrun.
    quit_.Run();
    return;
  }
  std::move(proceed).Run(std::string(command));
}

}  // namespace runtime
