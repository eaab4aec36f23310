#include "runtime/browser/debug_manager_delegate.h"

#include <json/value.h>

#include "base/json_text.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/browser/frontend_page.h"
#include "runtime/browser/session_context.h"

namespace runtime {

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
  if (base::ParseJsonText(builder, command, &parsed) && parsed.isObject() && parsed["method"].isString() &&
      parsed["method"].asString() == kCloseBrowserMethod) {
    // Not answered: `proceed` goes unrun.
    quit_.Run();
    return;
  }
  std::move(proceed).Run(std::string(command));
}

}  // namespace runtime
