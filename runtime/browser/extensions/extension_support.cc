#include "runtime/browser/extensions/extension_support.h"

#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/browser_process_core.h"
#include "runtime/browser/extensions/extension_system_service.h"

namespace runtime {

ExtensionSupport::~ExtensionSupport() {
  if (engine::extensions::GetExtensionsClient() == this) engine::extensions::SetExtensionsClient(nullptr);
}

ExtensionBrowserClient::~ExtensionBrowserClient() {
  if (engine::extensions::GetExtensionsBrowserClient() == this) engine::extensions::SetExtensionsBrowserClient(nullptr);
}

engine::ContextServiceFactory* ExtensionBrowserClient::GetExtensionSystemFactory() {
  return ExtensionSystemServiceFactory::GetInstance();
}

std::string ExtensionBrowserClient::GetApplicationLocale() {
  BrowserProcessCore* core = GetBrowserProcessCore();
  return core ? core->GetAppLocale() : std::string();
}

bool ExtensionBrowserClient::IsShuttingDown() {
  AppLifetime* lifetime = GetAppLifetime();
  return lifetime && lifetime->is_shut_down();
}

void DeleteExtensionSupport(std::unique_ptr<ExtensionSupport> support) { support.reset(); }

}  // namespace runtime
