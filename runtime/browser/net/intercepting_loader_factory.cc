#include "runtime/browser/net/intercepting_loader_factory.h"

#include <cctype>
#include <utility>

#include "base/command_line.h"
#include "engine/browser/url_loader_client.h"
#include "runtime/browser/net/archive_loader.h"
#include "runtime/browser/net/intercepted_request.h"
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
      priority_hosts_(PriorityHostsOfProcess()) {
  // The real factory's header client, when it offers one, is this factory.
  if (real_factory_) {
    if (base::RefPtr<engine::UrlLoaderFactory> with_client =
            real_factory_->CloneWithHeaderClient(header_client_factory_.GetWeakReference())) {
      real_factory_ = std::move(with_client);
      has_header_client_ = true;
    }
  }
}

InterceptingLoaderFactory::~InterceptingLoaderFactory() {
  header_client_factory_.InvalidateWeakReferences();
  network_ids_.clear();
  requests_.clear();
}

NetworkHooksInterface* InterceptingLoaderFactory::hooks() {
  // Hooks a session gets after this factory was made count too.
  if (!hooks_)
    if (SessionContext* session = session_.get()) hooks_ = GetNetworkHooksForContext(session);
  return hooks_.get();
}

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

engine::UrlLoadResult InterceptingLoaderFactory::Load(std::string_view url) { return real_factory_->Load(url); }

void InterceptingLoaderFactory::CreateLoader(engine::PendingUrlLoaderReceiver loader, const engine::UrlLoadStart& start,
                                             engine::ResourceRequest request, engine::UrlLoaderClientRemote client) {
  AdjustPriority(request);
  SessionContext* session = session_.get();
  if (session && !(start.options & kLoadOptionBypassCustomHandlers)) {
    const ProtocolRegistry::EntryMap& interceptors = session->protocol_registry()->interceptors();
    if (auto found = interceptors.find(request.url.scheme()); found != interceptors.end()) {
      // The handler's reply is answered with a clone of this factory, so a held redirect comes
      // back here.
      ProtocolHandler handler = found->second.handler;
      ProtocolReplyCallback reply = base::BindOnce(&StartProtocolResponse, std::move(loader), start, request,
                                                   std::move(client), Clone(), found->second.kind);
      handler.Run(request, std::move(reply));
      return;
    }
  }
  if (factory_type_ == kFactoryTypeServiceWorkerScript && request.url.scheme() == kLocalFileScheme) {
    PostArchiveLoad(std::move(request), std::move(loader), std::move(client),
                    base::MakeRefCounted<engine::HttpResponseHeaders>());
    return;
  }
  NetworkHooksInterface* listeners = hooks();
  if (listeners && listeners->WebRequestHasListeners()) {
    const uint64_t id = NextInterceptedRequestId();
    InsertAndStart(std::make_unique<InterceptedRequest>(this, id, frame_routing_id_, start, std::move(request),
                                                        std::move(loader), std::move(client)),
                   start.request_id, engine::PendingHeaderClientReceiver());
    return;
  }
  real_factory_->CreateLoader(std::move(loader), start, std::move(request), std::move(client));
}

void InterceptingLoaderFactory::InsertAndStart(std::unique_ptr<InterceptedRequest> request, int32_t network_request_id,
                                               engine::PendingHeaderClientReceiver header_client) {
  const uint64_t id = request->web_request_id();
  auto [entry, inserted] = requests_.emplace(id, std::move(request));
  // An entry under the id stays; the new request goes.
  if (!inserted) return;
  if (network_request_id != 0) network_ids_.emplace(network_request_id, id);
  InterceptedRequest* live = entry->second.get();
  if (header_client.is_valid()) live->BindHeaderClient(std::move(header_client));
  live->RebuildRequestInfo();
  live->RunBeforeRequestStage();
}

void InterceptingLoaderFactory::AttachHeaderClient(int32_t request_id, engine::PendingHeaderClientReceiver receiver) {
  auto id = network_ids_.find(request_id);
  if (id == network_ids_.end()) return;
  if (auto request = requests_.find(id->second); request != requests_.end())
    request->second->BindHeaderClient(std::move(receiver));
}

void InterceptingLoaderFactory::StartPreflightRequest(engine::ResourceRequest request,
                                                      engine::PendingHeaderClientReceiver receiver) {
  const uint64_t id = NextInterceptedRequestId();
  InsertAndStart(std::make_unique<InterceptedRequest>(this, id, frame_routing_id_, std::move(request)), 0,
                 std::move(receiver));
}

void InterceptingLoaderFactory::RemoveInterceptedRequest(int32_t network_request_id, uint64_t web_request_id) {
  if (auto id = network_ids_.find(network_request_id); id != network_ids_.end() && id->second == web_request_id)
    network_ids_.erase(id);
  auto found = requests_.find(web_request_id);
  if (found == requests_.end()) return;
  std::unique_ptr<InterceptedRequest> request = std::move(found->second);
  requests_.erase(found);
  // The request's hold on this factory may be the last: nothing here is touched after it goes.
  request.reset();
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
