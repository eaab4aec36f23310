#include "runtime/browser/net/intercepting_loader_factory.h"

#include <cctype>
#include <utility>

#include "base/command_line.h"
#include "engine/browser/url_loader_client.h"
#include "runtime/browser/net/archive_loader.h"
#include "runtime/browser/net/protocol_loader_factory.h"
#include "runtime/browser/net/protocol_registry.h"
#include "runtime/browser/session_context.h"

namespace runtime {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view TrimWhitespace(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::vector<std::string> PriorityHostsOfProcess() {
  return SplitPriorityHosts(base::CommandLine::ForCurrentProcess()->GetSwitchValue(kPriorityHostsSwitch));
}

}  // namespace

int32_t LoaderFactoryTypeForPurpose(ProxiedLoadPurpose purpose) {
  switch (purpose) {
    case ProxiedLoadPurpose::kMainFrameNavigation:
    case ProxiedLoadPurpose::kSubFrameNavigation:
      return 0;
    case ProxiedLoadPurpose::kSubresource:
      return 1;
    case ProxiedLoadPurpose::kWorker:
      return 2;
    case ProxiedLoadPurpose::kServiceWorkerScript:
      return kFactoryTypeServiceWorkerScript;
  }
  return 1;
}

std::vector<std::string> SplitPriorityHosts(std::string_view list) {
  std::vector<std::string> hosts;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view piece = TrimWhitespace(list.substr(0, comma));
    if (!piece.empty()) hosts.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return hosts;
}

InterceptingLoaderFactory::InterceptingLoaderFactory(base::WeakReference<NetworkHooksInterface> hooks,
                                                     base::WeakReference<SessionContext> session, int32_t process_id,
                                                     int32_t frame_routing_id, ProxiedLoadPurpose purpose,
                                                     base::RefPtr<engine::UrlLoaderFactory> real_factory)
    : hooks_(std::move(hooks)),
      session_(std::move(session)),
      process_id_(process_id),
      frame_routing_id_(frame_routing_id),
      purpose_(purpose),
      factory_type_(LoaderFactoryTypeForPurpose(purpose)),
      real_factory_(std::move(real_factory)),
      priority_hosts_(PriorityHostsOfProcess()) {}

InterceptingLoaderFactory::~InterceptingLoaderFactory() = default;

bool InterceptingLoaderFactory::IsPriorityHost(std::string_view host) const {
  for (const std::string& entry : priority_hosts_) {
    if (EqualsIgnoringCase(host, entry)) return true;
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        EqualsIgnoringCase(host.substr(host.size() - entry.size()), entry))
      return true;
  }
  return false;
}

void InterceptingLoaderFactory::AdjustPriority(engine::ResourceRequest& request) const {
  if (request.url.host().empty() || !IsPriorityHost(request.url.host())) return;
  request.priority = kPriorityHostPriority;
  request.load_flags |= kPriorityHostLoadFlag;
}

bool InterceptingLoaderFactory::Divert(engine::PendingUrlLoaderReceiver& loader, engine::ResourceRequest& request,
                                       engine::UrlLoaderClientRemote& client, int32_t options) {
  SessionContext* session = session_.get();
  if (session && !(options & kLoadOptionBypassCustomHandlers)) {
    const ProtocolRegistry::EntryMap& interceptors = session->protocol_registry()->interceptors();
    if (auto found = interceptors.find(request.url.scheme()); found != interceptors.end()) {
      // The handler's reply is answered with this factory, so a held redirect comes back here.
      ProtocolHandler handler = found->second.handler;
      ProtocolReplyCallback reply = base::BindOnce(&StartProtocolResponse, request, std::move(client),
                                                   base::RefPtr<engine::UrlLoaderFactory>(this), found->second.kind);
      handler.Run(request, std::move(reply));
      return true;
    }
  }
  if (factory_type_ == kFactoryTypeServiceWorkerScript && request.url.scheme() == kLocalFileScheme) {
    PostArchiveLoad(std::move(request), std::move(loader), std::move(client),
                    base::MakeRefCounted<engine::HttpResponseHeaders>());
    return true;
  }
  // Hooks a session gets after this factory was made count too.
  if (!hooks_ && session) hooks_ = GetNetworkHooksForContext(session);
  NetworkHooksInterface* hooks = hooks_.get();
  if (hooks && hooks->WebRequestHasListeners()) {
    StartInterceptedLoad(real_factory_, hooks_, purpose_, process_id_, frame_routing_id_, std::move(request),
                         std::move(loader), std::move(client));
    return true;
  }
  return false;
}

engine::UrlLoadResult InterceptingLoaderFactory::Load(std::string_view url) { return real_factory_->Load(url); }

void InterceptingLoaderFactory::CreateLoader(engine::ResourceRequest request, engine::UrlLoaderClientRemote client) {
  CreateLoader(engine::PendingUrlLoaderReceiver(), std::move(request), std::move(client));
}

void InterceptingLoaderFactory::CreateLoader(engine::PendingUrlLoaderReceiver loader, engine::ResourceRequest request,
                                             engine::UrlLoaderClientRemote client) {
  AdjustPriority(request);
  if (Divert(loader, request, client, 0)) return;
  if (loader.is_valid())
    real_factory_->CreateLoader(std::move(loader), std::move(request), std::move(client));
  else
    real_factory_->CreateLoader(std::move(request), std::move(client));
}

base::RefPtr<engine::UrlLoadControl> InterceptingLoaderFactory::StartLoad(engine::ResourceRequest request,
                                                                         engine::UrlLoaderClientRemote client,
                                                                         int32_t options) {
  AdjustPriority(request);
  engine::PendingUrlLoaderReceiver no_loader;
  if (Divert(no_loader, request, client, options)) return base::MakeRefCounted<engine::UrlLoadControl>();
  return real_factory_->StartLoad(std::move(request), std::move(client), options);
}

void WrapFactoriesForRequestHooks(engine::BrowserContext* context, ProxiedLoadPurpose purpose, int32_t process_id,
                                  int32_t frame_routing_id, engine::LoaderFactoryMap* factories) {
  auto* session = dynamic_cast<SessionContext*>(context);
  base::WeakReference<NetworkHooksInterface> hooks = GetNetworkHooksForContext(context);
  if ((!session && !hooks) || !factories) return;
  base::WeakReference<SessionContext> weak_session = session ? session->GetWeakReference() : nullptr;
  for (auto& [scheme, factory] : *factories)
    if (factory)
      factory = base::MakeRefCounted<InterceptingLoaderFactory>(hooks, weak_session, process_id, frame_routing_id,
                                                                purpose, factory);
}

}  // namespace runtime
