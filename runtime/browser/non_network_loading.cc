// BrowserHooks: the factories of the URLs the network does not load (the application's schemes
// and the archive-aware "file:" loader) and, for pages, the session's factory of the network's own, the answers about the extension scheme and the internal
// pages, and the guarded loader factory. The extension answers come from the context's extension
// process map and registry; the enabled extensions' files load under the extension scheme.
#include <optional>

#include "engine/browser/extension_registry.h"
#include "engine/browser/internal_pages.h"
#include "engine/browser/navigation_controller.h"
#include "engine/browser/process_security_policy.h"
#include "engine/browser/renderer_host.h"
#include "engine/browser/url_loader.h"
#include "engine/common/loader/load_helpers.h"
#include "engine/common/page_url.h"
#include "net/base/net_errors.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/extensions/extension_resources.h"
#include "runtime/browser/guarded_loader_factory.h"
#include "runtime/browser/extensions/web_request_event_router.h"
#include "runtime/browser/net/intercepted_websocket.h"
#include "runtime/browser/net/proxying_loader_factory.h"
#include "runtime/browser/net/protocol_registry.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/renderer/renderer_client_common.h"

namespace runtime {
namespace {

// The privilege of a URL or a process: 3 for the extension scheme's URLs and for processes that
// host an extension, 0 for everything else.
constexpr int kExtensionPrivilege = 3;

// The parsed URL when it is a valid URL of the extension scheme.
std::optional<engine::PageUrl> ParseExtensionUrl(const std::string& url) {
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
  if (!parsed || parsed->scheme() != kExtensionScheme) return std::nullopt;
  return parsed;
}


ProtocolRegistry* RegistryOf(engine::BrowserContext* context) {
  auto* session = dynamic_cast<SessionContext*>(context);
  return session ? GetContextProtocolRegistry(session) : nullptr;
}

// Pages load the network's own schemes through their session's factory (its HTTP client), unless
// the application serves or intercepts them.
void AddNetworkLoaderFactories(engine::BrowserContext* context, engine::LoaderFactoryMap* factories) {
  auto* session = dynamic_cast<SessionContext*>(context);
  if (!session) return;
  base::RefPtr<engine::UrlLoaderFactory> network = session->GetOrCreateUrlLoaderFactory();
  for (const char* scheme : {"http", "https"}) engine::InsertLoaderFactoryIfAbsent(factories, scheme, network);
}

}  // namespace

void BrowserHooks::RegisterNavigationLoaderFactories(engine::FrameHost* frame, int64_t /*source_id*/,
                                                     engine::LoaderFactoryMap* factories) {
  engine::PageContents* page = frame ? frame->page() : nullptr;
  ProtocolRegistry* registry = page ? RegistryOf(page->browser_context()) : nullptr;
  if (!registry) return;
  // The internal pages are the engine's to serve.
  engine::InsertLoaderFactoryIfAbsent(factories, kInternalPagesScheme, engine::CreateInternalPageLoaderFactory(page));
  // Extension pages load as main frames; in a sub-frame as the extension hooks' rule allows (inside
  // a page of their own extension, a page the extension opens to the web, the developer tools).
  {
    ExtensionResourceRequester requester;
    requester.process_id = frame->renderer() ? frame->renderer()->id() : 0;
    requester.destination = frame->is_main_frame() ? engine::kDestinationDocument : engine::kDestinationIframe;
    requester.page_transition = engine::kTransitionLink;
    if (!frame->is_main_frame() && frame->parent())
      requester.upstream_url = engine::PageUrl::Parse(frame->parent()->last_committed_url()).value_or(engine::PageUrl());
    engine::InsertLoaderFactoryIfAbsent(factories, kExtensionScheme,
                                        CreateExtensionResourceLoaderFactory(page->browser_context(), requester));
  }
  RegisterProtocolLoaderFactories(*registry, factories, /*add_file_factory=*/true);
  AddNetworkLoaderFactories(page->browser_context(), factories);
  WrapFactoriesForRequestHooks(page->browser_context(),
                               frame->is_main_frame() ? ProxiedLoadPurpose::kMainFrameNavigation
                                                      : ProxiedLoadPurpose::kSubFrameNavigation,
                               frame->renderer() ? frame->renderer()->id() : 0, static_cast<int32_t>(frame->routing_id()),
                               factories);
}

void BrowserHooks::RegisterWorkerMainLoaderFactories(engine::BrowserContext* context,
                                                     engine::LoaderFactoryMap* factories) {
  if (ProtocolRegistry* registry = RegistryOf(context))
    RegisterProtocolLoaderFactories(*registry, factories, /*add_file_factory=*/false);
  WrapFactoriesForRequestHooks(context, ProxiedLoadPurpose::kWorker, -1, -1, factories);
}

void BrowserHooks::RegisterServiceWorkerLoaderFactories(engine::BrowserContext* context,
                                                        engine::LoaderFactoryMap* factories) {
  if (ProtocolRegistry* registry = RegistryOf(context))
    RegisterProtocolLoaderFactories(*registry, factories, /*add_file_factory=*/false);
  // Then the extension support's service-worker factory, under the extension scheme.
  WrapFactoriesForRequestHooks(context, ProxiedLoadPurpose::kServiceWorkerScript, -1, -1, factories);
}

namespace {

bool IsInternalPageUrl(const std::string& url) {
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
  return parsed && parsed->scheme() == kInternalPagesScheme;
}

}  // namespace

void BrowserHooks::RegisterSubresourceLoaderFactories(int32_t process_id, uint32_t frame_id,
                                                      engine::LoaderFactoryMap* factories) {
  engine::RendererHost* host = engine::RendererHost::FromId(process_id);
  ProtocolRegistry* registry = host ? RegistryOf(host->browser_context()) : nullptr;
  if (!registry) return;
  engine::FrameHost* frame = engine::FrameHost::FromId(process_id, frame_id);
  engine::PageContents* page = frame ? frame->page() : nullptr;
  // A page that turned web security off may load local files even where the map has no "file:".
  const WebPreferences* preferences = WebPreferences::FromPage(page);
  const bool add_file_factory = preferences && !preferences->engineFlagE;
  RegisterProtocolLoaderFactories(*registry, factories, add_file_factory);
  AddNetworkLoaderFactories(host->browser_context(), factories);
  // A page showing an internal page loads that page's own files.
  if (engine::InternalPageUi::FromPage(page) && IsInternalPageUrl(page->GetLastCommittedUrl()))
    engine::InsertLoaderFactoryIfAbsent(factories, kInternalPagesScheme, engine::CreateInternalPageLoaderFactory(page));
  WrapFactoriesForRequestHooks(host->browser_context(), ProxiedLoadPurpose::kSubresource, process_id,
                               static_cast<int32_t>(frame_id), factories);
  // Extension files, as the extension hooks' rule allows each load: every file to a process that
  // hosts the extension, its web-accessible ones to other pages.
  ExtensionResourceRequester requester;
  requester.process_id = process_id;
  if (frame) requester.upstream_url = engine::PageUrl::Parse(frame->last_committed_url()).value_or(engine::PageUrl());
  engine::InsertLoaderFactoryIfAbsent(factories, kExtensionScheme,
                                      CreateExtensionResourceLoaderFactory(host->browser_context(), requester));
}

bool BrowserHooks::WillInterceptWebSocket(engine::FrameHost* frame) {
  if (!frame || !frame->page()) return false;
  engine::BrowserContext* context = frame->page()->browser_context();
  base::WeakReference<NetworkHooksInterface> hooks = GetNetworkHooksForContext(context);
  if (!hooks) return false;
  if (hooks->WebRequestHasListeners()) return true;
  WebRequestEventRouter* router = WebRequestEventRouter::Get(context);
  return router && router->HasListeners();
}

std::unique_ptr<engine::WebSocketHandshakeWatcher> BrowserHooks::WillStartWebSocketHandshake(
    engine::FrameHost* frame, engine::ResourceRequest request, engine::WebSocketHandshakeReady ready) {
  if (!WillInterceptWebSocket(frame)) return nullptr;
  engine::BrowserContext* context = frame->page()->browser_context();
  base::WeakReference<NetworkHooksInterface> hooks = GetNetworkHooksForContext(context);
  // The session's listeners come first; without them, the extensions' (their own proxy over the
  // same handshake stages).
  WebRequestEventRouter* router = WebRequestEventRouter::Get(context);
  if (!hooks->WebRequestHasListeners() && router && router->HasListeners()) hooks = router->GetHooksReference();
  return OpenInterceptedWebSocket(std::move(hooks), frame->renderer() ? frame->renderer()->id() : 0,
                                  static_cast<int32_t>(frame->routing_id()), std::move(request), std::move(ready),
                                  /*header_client=*/true);
}

std::unique_ptr<engine::LoginDelegate> BrowserHooks::CreateLoginHandler(
    const net::HttpAuthChallengeInfo& challenge, engine::PageContents* page, bool is_request_for_main_frame,
    const engine::PageUrl& url, base::RefPtr<engine::HttpResponseHeaders> response_headers, bool first_auth_attempt,
    engine::LoginCredentialsCallback callback) {
  if (!login_handler_factory_) return nullptr;
  return login_handler_factory_.Run(challenge, page, is_request_for_main_frame, url, std::move(response_headers),
                                    first_auth_attempt, std::move(callback));
}

bool BrowserHooks::IsFirstPartySchemeAtTopLevel(std::string_view scheme, bool embedded_origin_is_secure) {
  if (embedded_origin_is_secure && scheme == kInternalPagesScheme) return true;
  return scheme == kExtensionScheme;
}

bool BrowserHooks::IsSuitableProcessForUrl(engine::RendererHost* host, const std::string& url) {
  const int url_privilege = ParseExtensionUrl(url) ? kExtensionPrivilege : 0;
  engine::ExtensionProcessMap* processes = host ? engine::ExtensionProcessMap::Get(host->browser_context()) : nullptr;
  const int process_privilege = processes && processes->Contains(host->id()) ? kExtensionPrivilege : 0;
  return url_privilege == process_privilege;
}

bool BrowserHooks::UsesProcessPerSite(engine::BrowserContext* context, const std::string& url) {
  // Only an enabled extension's pages share one process per site.
  std::optional<engine::PageUrl> parsed = ParseExtensionUrl(url);
  if (!parsed) return false;
  const engine::ExtensionRegistry* registry = engine::ExtensionRegistry::FromContext(context);
  return registry && registry->IsEnabled(parsed->host());
}

engine::UrlLoadResult GuardedLoaderFactory::Load(std::string_view url) {
  if (!engine::ProcessSecurityPolicy::GetInstance()->CanRequestUrl(process_id_, url))
    return engine::UrlLoadResult{net::kErrAccessDenied, {}};
  return engine::UrlLoaderRegistry::Get()->Load(url);
}

}  // namespace runtime
