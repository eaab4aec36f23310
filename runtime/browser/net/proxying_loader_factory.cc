#include "runtime/browser/net/proxying_loader_factory.h"

#include <atomic>
#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/browser/browser_context.h"
#include "engine/browser/url_loader_client.h"
#include "engine/browser/url_loader_pipe.h"
#include "net/base/net_errors.h"

namespace runtime {
namespace {

const char kNetworkHooksKey = 0;
std::atomic<uint64_t> g_last_request_id{0};

std::string LowerExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string();
  std::string extension(path.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace

const void* NetworkHooksUserDataKey() { return &kNetworkHooksKey; }

base::WeakReference<NetworkHooksInterface> GetNetworkHooksForContext(engine::BrowserContext* context) {
  auto* link = context ? static_cast<NetworkHooksLink*>(context->GetUserData(&kNetworkHooksKey)) : nullptr;
  return link ? link->hooks : nullptr;
}

uint64_t NextInterceptedRequestId() { return g_last_request_id.fetch_add(1) + 1; }

uint8_t ResourceTypeForLoad(ProxiedLoadPurpose purpose, const engine::PageUrl& url) {
  switch (purpose) {
    case ProxiedLoadPurpose::kMainFrameNavigation:
      return kResourcePage;
    case ProxiedLoadPurpose::kSubFrameNavigation:
      return kResourceSubframe;
    case ProxiedLoadPurpose::kWorker:
    case ProxiedLoadPurpose::kServiceWorkerScript:
      return kResourceWorker;
    case ProxiedLoadPurpose::kSubresource:
      break;
  }
  const std::string extension = LowerExtension(url.path());
  static constexpr std::pair<const char*, uint8_t> kByExtension[] = {
      {"js", kResourceScript},    {"mjs", kResourceScript},  {"css", kResourceStylesheet}, {"png", kResourceImage},
      {"jpg", kResourceImage},    {"jpeg", kResourceImage},  {"gif", kResourceImage},      {"webp", kResourceImage},
      {"svg", kResourceImage},    {"ico", kResourceImage},   {"bmp", kResourceImage},      {"woff", kResourceFont},
      {"woff2", kResourceFont},   {"ttf", kResourceFont},    {"otf", kResourceFont},       {"mp4", kResourceMedia},
      {"webm", kResourceMedia},   {"ogg", kResourceMedia},   {"mp3", kResourceMedia},      {"wav", kResourceMedia},
      {"json", kResourceFetch},   {"txt", kResourceFetch},
  };
  for (const auto& [name, type] : kByExtension)
    if (extension == name) return type;
  return kResourceTypeUnknown;
}

}  // namespace runtime
