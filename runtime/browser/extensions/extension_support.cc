#include "runtime/browser/extensions/extension_support.h"

#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/browser_process_core.h"
#include "runtime/browser/extensions/extension_system_service.h"
#include "runtime/browser/extensions/host_delegates.h"

namespace runtime {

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

std::unique_ptr<engine::extensions::RuntimeApiDelegate> ExtensionBrowserClient::CreateRuntimeApiDelegate(
    engine::BrowserContext* context) {
  return std::make_unique<RuntimeHostDelegate>(context);
}

}  // namespace runtime
