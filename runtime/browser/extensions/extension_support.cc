#include "runtime/browser/extensions/extension_support.h"

#include "runtime/browser/browser_hooks.h"

#include "base/logging.h"
#include "base/path_service.h"
#include "engine/browser/extensions/event_router.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "engine/browser/process_security_policy.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/browser_process_core.h"
#include "runtime/browser/extensions/extension_system_service.h"
#include "runtime/browser/extensions/host_delegates.h"
#include "runtime/browser/session_context.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

// A URL path as a path relative to the extension's folder: its leading separators go.
base::FilePath ExtensionUrlToRelativePath(const std::string& url_path) {
  std::string relative = url_path;
  while (!relative.empty() && relative.front() == '/') relative.erase(relative.begin());
  return NormalizeResourcePath(relative);
}

ExtensionPageLayer& PageLayer() {
  static ExtensionPageLayer layer;
  return layer;
}

}  // namespace

void SetExtensionPageLayer(const ExtensionPageLayer& layer) { PageLayer() = layer; }
const ExtensionPageLayer& GetExtensionPageLayer() { return PageLayer(); }

void ExtensionBrowserApiProvider::RegisterExtensionFunctions(ext::ExtensionFunctionRegistry* registry) {
  if (PageLayer().register_extension_calls) PageLayer().register_extension_calls(registry);
}

ExtensionBrowserHooks::ExtensionBrowserHooks()
    : api_client_(PageLayer().create_api_client ? PageLayer().create_api_client() : nullptr),
      process_manager_delegate_(std::make_unique<ExtensionProcessManagerDelegate>()),
      extension_cache_(std::make_unique<ext::EmptyExtensionCache>()),
      main_runner_(base::GetCurrentTaskRunner()) {
  ext::SetCurrentChannel(0);
  resource_table_ = std::make_unique<ComponentResourceTable>();
  AddBrowserApiProvider(ext::CreateCoreExtensionsBrowserApiProvider());
  AddBrowserApiProvider(std::make_unique<ExtensionBrowserApiProvider>());
}

ExtensionBrowserHooks::~ExtensionBrowserHooks() {
  weak_factory_.InvalidateWeakReferences();
  resource_table_.reset();
  defaults_delegate_.reset();
  extension_cache_.reset();
  process_manager_delegate_.reset();
  api_client_.reset();
  if (ext::GetExtensionsBrowserClient() == this) ext::SetExtensionsBrowserClient(nullptr);
}

std::unique_ptr<ext::ExtensionHostDelegate> ExtensionBrowserHooks::CreateExtensionHostDelegate() {
  return PageLayer().create_host_delegate ? PageLayer().create_host_delegate() : nullptr;
}

ext::ExtensionPageObserver* ExtensionBrowserHooks::GetPageObserver(engine::PageContents* page) const {
  return page ? ext::ExtensionPageObserver::FromPage(page) : nullptr;
}

bool ExtensionBrowserHooks::AllowCrossRendererResourceLoad(const engine::ResourceRequest& request, int32_t destination,
                                                           uint32_t page_transition, int32_t child_process_id,
                                                           bool is_in_memory, const ext::Extension* extension,
                                                           const ext::ExtensionSet& extensions,
                                                           const engine::ExtensionProcessMap& process_map,
                                                           const engine::PageUrl& upstream_url) const {
  bool allowed = false;
  if (ext::AllowCrossRendererResourceLoad(request, destination, page_transition, child_process_id, is_in_memory,
                                          extension, extensions, process_map, upstream_url, &allowed))
    return allowed;
  if (!extension) return false;
  auto page = extension->manifest().find(ext::manifest_keys::kDevToolsPage);
  if (page == extension->manifest().end() || !page->second.is_string() || page->second.GetString().empty())
    return false;
  // Only where the developer tools' front end was given the extension: no other page reads the
  // files of an extension just because it has a developer-tools page.
  return engine::ProcessSecurityPolicy::GetInstance()->HasGrantedOrigin(child_process_id, extension->origin());
}

void ExtensionBrowserHooks::LoadResourceFromResourceBundle(const engine::ResourceRequest& request,
                                                           engine::PendingUrlLoaderReceiver loader,
                                                           const base::FilePath& resource_relative_path,
                                                           int32_t resource_id,
                                                           base::RefPtr<engine::HttpResponseHeaders> headers,
                                                           engine::UrlLoaderClientRemote client) const {
  ext::LoadResourceFromResourceBundle(request, std::move(loader), resource_relative_path, resource_id,
                                      std::move(headers), std::move(client));
}

engine::ContextServiceFactory* ExtensionBrowserHooks::GetExtensionSystemFactory() {
  return ExtensionSystemServiceFactory::GetInstance();
}

std::string ExtensionBrowserHooks::GetApplicationLocale() { return BrowserHooks::PickStaticStringByFlag(); }

bool ExtensionBrowserHooks::IsShuttingDown() {
  AppLifetime* lifetime = GetAppLifetime();
  return lifetime && lifetime->is_shut_down();
}

std::unique_ptr<ext::RuntimeApiDelegate> ExtensionBrowserHooks::CreateRuntimeApiDelegate(
    engine::BrowserContext* context) {
  return std::make_unique<RuntimeHostDelegate>(context);
}

bool ExtensionBrowserHooks::IsValidContext(const engine::BrowserContext* context) const {
  if (!context) return false;
  for (const auto& [key, entry] : GetSessionContextRegistry())
    if (entry && entry.get() == context) return true;
  return false;
}

engine::BrowserContext* ExtensionBrowserHooks::GetOriginalContext(engine::BrowserContext* context) const {
  if (context && context->IsOffTheRecord()) return GetOrCreateSessionContext("", false, base::VariantValue());
  return context;
}

engine::BrowserContext* ExtensionBrowserHooks::GetContextForOriginalOnly(engine::BrowserContext* context,
                                                                         bool force_guest) const {
  return context && context->IsOffTheRecord() ? nullptr : context;
}

engine::PrefService* ExtensionBrowserHooks::GetPrefServiceForContext(engine::BrowserContext* context) const {
  return context ? context->GetPrefs() : nullptr;
}

base::FilePath ExtensionBrowserHooks::GetBundleResourcePath(const std::string& url_path,
                                                            const base::FilePath& extension_resources_dir,
                                                            int32_t* resource_id) const {
  *resource_id = 0;
  base::FilePath resources;
  if (!base::PathService::Get(kResourcesDirKey, &resources) ||
      !resources.StripTrailingSeparators().IsParent(extension_resources_dir.StripTrailingSeparators()))
    return base::FilePath();
  const base::FilePath relative = ExtensionUrlToRelativePath(url_path);
  if (relative.empty() || relative.ReferencesParent()) return base::FilePath();
  if (!resource_table_->IsComponentResource(extension_resources_dir, relative, resource_id)) {
    *resource_id = 0;
    return base::FilePath();
  }
  return relative;
}

void ExtensionBrowserHooks::BroadcastEventToRenderers(int32_t histogram_value, const std::string& event_name,
                                                      base::VariantValue::List args, bool to_in_memory_contexts) {
  if (main_runner_ && !main_runner_->RunsTasksInCurrentSequence()) {
    main_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(
                               [](base::WeakReference<ExtensionBrowserHooks> hooks, int32_t histogram_value,
                                  std::string event_name, base::VariantValue::List args, bool to_in_memory) {
                                 if (hooks)
                                   hooks->BroadcastEventToRenderers(histogram_value, event_name, std::move(args),
                                                                    to_in_memory);
                               },
                               weak_factory_.GetWeakReference(), histogram_value, event_name, std::move(args),
                               to_in_memory_contexts));
    return;
  }
  ext::ExtensionEvent event(histogram_value, event_name, std::move(args));
  for (const auto& [key, context] : GetSessionContextRegistry()) {
    if (!context || !engine::ContextServiceManager::GetInstance()->IsContextLive(context.get())) continue;
    // An event meant for in-memory contexts stays out of those kept on disk.
    if (to_in_memory_contexts && !context->IsOffTheRecord()) continue;
    if (ext::EventRouter* router = ext::EventRouter::Get(context.get())) router->BroadcastEvent(event.Clone());
  }
}

ExtensionDefaultsDelegate* ExtensionBrowserHooks::GetDefaultsDelegate() {
  if (!defaults_delegate_) defaults_delegate_ = std::make_unique<ExtensionDefaultsDelegate>();
  return defaults_delegate_.get();
}

ExtensionBrowserHooks* GetExtensionBrowserHooks() {
  return dynamic_cast<ExtensionBrowserHooks*>(ext::GetExtensionsBrowserClient());
}

void BroadcastExtensionEvent(ExtensionBrowserHooks* hooks, int32_t histogram_value, const std::string& event_name,
                             base::VariantValue::List args, bool to_in_memory_contexts) {
  if (hooks) hooks->BroadcastEventToRenderers(histogram_value, event_name, std::move(args), to_in_memory_contexts);
}

}  // namespace runtime
