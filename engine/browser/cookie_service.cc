#include "engine/browser/cookie_service.h"

#include <utility>

#include "base/task/task_runner.h"
#include "engine/browser/network_context.h"
#include "ipc/bindings/cookies/cookie_store_records.h"

namespace engine {

using ipc::bindings::CookieWithAccessResult;

CookieServiceReceiver::CookieServiceReceiver(net::CookieStore* store, ipc::core::IpcHandle pipe) : store_(store) {
  Serve(pipe);
}

CookieServiceReceiver::~CookieServiceReceiver() {
  for (const auto& endpoint : endpoints_) endpoint->Close();
}

void CookieServiceReceiver::DispatchPending() {
  for (size_t i = 0; i < endpoints_.size(); ++i) endpoints_[i]->DispatchPending();
}

bool CookieServiceReceiver::idle() const {
  for (const auto& endpoint : endpoints_)
    if (!endpoint->closed()) return false;
  return true;
}

void CookieServiceReceiver::Serve(ipc::core::IpcHandle pipe) {
  auto endpoint = ipc::bindings::Endpoint::Create(pipe, ipc::bindings::CookieServiceInfo(),
                                                  base::GetCurrentSequencedTaskRunner());
  endpoint->Start(&stub_);
  endpoints_.push_back(std::move(endpoint));
}

void CookieServiceReceiver::ListAllCookies(ListAllCookiesReply reply) {
  // The listing travels as the store's own cookies: the reply is written straight from those the
  // store holds, without a copy of the list.
  std::move(reply).Run(store_->AllCookies());
}

void CookieServiceReceiver::ListCookiesForUrl(std::string url, ipc::bindings::CookieOptions options,
                                              ipc::bindings::CookiePartitionKeyCollection,
                                              ListCookiesForUrlCallback callback) {
  std::vector<CookieWithAccessResult> included, excluded;
  const std::optional<net::CookieUrl> parsed = net::ParseCookieUrl(url);
  if (!parsed) return std::move(callback).Run(std::move(included), std::move(excluded));
  const net::CookieOptions store_options = ipc::bindings::CookieOptionsToStore(options);
  const std::vector<net::CanonicalCookie> sent = store_->GetCookiesForUrl(url, store_options);
  for (const net::CanonicalCookie& cookie : sent)
    included.push_back({ipc::bindings::CookieRecordFromCanonical(cookie), {}});
  const int64_t now = net::CookieTimeNow();
  for (const net::CanonicalCookie& cookie : store_->GetAllCookies()) {
    bool was_sent = false;
    for (const net::CanonicalCookie& other : sent) was_sent = was_sent || cookie.IsEquivalent(other);
    if (was_sent) continue;
    net::CookieInclusionStatus status = cookie.IncludeForRequest(*parsed, store_options, now);
    if (status.IsInclude()) continue;
    excluded.push_back(
        {ipc::bindings::CookieRecordFromCanonical(cookie), ipc::bindings::AccessResultFromStatus(status)});
  }
  std::move(callback).Run(std::move(included), std::move(excluded));
}

void CookieServiceReceiver::StoreCookie(ipc::bindings::CookieRecord cookie, std::string source_url,
                                        ipc::bindings::CookieOptions options, StoreCookieCallback callback) {
  net::CookieInclusionStatus status;
  std::unique_ptr<net::CanonicalCookie> made = ipc::bindings::CanonicalCookieFromRecord(cookie, &status);
  if (made) status = store_->SetCanonicalCookie(std::move(made), source_url, ipc::bindings::CookieOptionsToStore(options));
  else if (status.IsInclude()) status.Add(net::CookieExclusionReason::kFailureToStore);
  std::move(callback).Run(ipc::bindings::AccessResultFromStatus(status));
}

void CookieServiceReceiver::RemoveMatchingCookies(std::optional<ipc::bindings::CookieDeletionFilter> filter,
                                                  RemoveMatchingCookiesCallback callback) {
  const uint32_t count = filter ? store_->DeleteMatching(ipc::bindings::DeletionFilterToStore(*filter)) : 0;
  std::move(callback).Run(count);
}

void CookieServiceReceiver::WatchUrlCookies(std::string url, std::optional<std::string> name,
                                            ipc::bindings::InterfaceEndpoint listener) {
  watchers_.Add(std::move(listener), std::move(url), std::move(name));
}

void CookieServiceReceiver::WatchAllCookies(ipc::bindings::InterfaceEndpoint listener) {
  watchers_.Add(std::move(listener), std::nullopt, std::nullopt);
}

void CookieServiceReceiver::BindCookieServiceReceiver(ipc::bindings::InterfaceEndpoint receiver) {
  if (receiver.valid()) Serve(receiver.release());
}

void CookieServiceReceiver::FlushToStorage(FlushToStorageCallback callback) {
  store_->Flush();
  std::move(callback).Run();
}

CookieChangeWatchers::~CookieChangeWatchers() {
  subscription_.reset();
  for (Listener& listener : listeners_) listener.endpoint->Close();
}

void CookieChangeWatchers::Add(ipc::bindings::InterfaceEndpoint listener, std::optional<std::string> url,
                               std::optional<std::string> name) {
  if (!listener.valid()) return;
  auto endpoint = ipc::bindings::Endpoint::Create(listener.release(), ipc::bindings::CookieChangeListenerInfo(),
                                                  base::GetCurrentSequencedTaskRunner());
  endpoint->Start(nullptr);
  listeners_.push_back({std::move(endpoint), std::move(url), std::move(name)});
  if (!subscription_)
    subscription_ = store_->AddChangeCallback(base::BindRepeating(
        [](CookieChangeWatchers* self, const net::CookieChangeInfo& change) { self->OnStoreChange(change); }, this));
}

void CookieChangeWatchers::OnStoreChange(const net::CookieChangeInfo& change) {
  std::erase_if(listeners_, [](const Listener& listener) { return listener.endpoint->closed(); });
  for (const Listener& listener : listeners_) {
    if (listener.name && change.cookie.name != *listener.name) continue;
    if (listener.url) {
      const std::optional<net::CookieUrl> url = net::ParseCookieUrl(*listener.url);
      if (!url || !change.cookie.IsDomainMatch(url->host) || !change.cookie.IsOnPath(url->path)) continue;
    }
    ipc::bindings::CookieChangeRecord record;
    record.cookie = ipc::bindings::CookieRecordFromCanonical(change.cookie);
    record.cause = static_cast<uint32_t>(change.cause);
    ipc::bindings::CookieChangeListenerProxy(listener.endpoint).SendCookieChange(record);
  }
}

CookieServiceReceiver* NetworkContext::BindCookieService(ipc::core::IpcHandle pipe) {
  std::erase_if(cookie_services_, [](const NetworkObjectHolder& service) {
    return static_cast<CookieServiceReceiver*>(service.get())->idle();
  });
  auto service = std::make_unique<CookieServiceReceiver>(GetCookieStore(), pipe);
  CookieServiceReceiver* served = service.get();
  cookie_services_.emplace_back(this, std::move(service));
  return served;
}

}  // namespace engine
