#include "engine/browser/network_context.h"

#include "base/task/task_runner.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

class RegistryUrlLoaderFactory : public UrlLoaderFactory {
 public:
  UrlLoadResult Load(std::string_view url) override { return UrlLoaderRegistry::Get()->Load(url); }
};

}  // namespace

ProxyLookupClientRemote& ProxyLookupClientRemote::operator=(ProxyLookupClientRemote&& other) noexcept {
  if (this != &other) {
    reset();
    client_ = std::move(other.client_);
    other.client_.reset();
  }
  return *this;
}

ProxyLookupClientRemote::~ProxyLookupClientRemote() { reset(); }

void ProxyLookupClientRemote::Complete(int32_t net_error, std::optional<net::ProxyList> proxy_info) {
  base::WeakReference<ProxyLookupClient> client = std::move(client_);
  client_.reset();
  if (ProxyLookupClient* target = client.get()) target->OnProxyLookupComplete(net_error, proxy_info);
}

void ProxyLookupClientRemote::reset() {
  if (!client_) return;
  base::WeakReference<ProxyLookupClient> client = std::move(client_);
  client_.reset();
  auto disconnect = base::BindOnce(
      [](base::WeakReference<ProxyLookupClient> target) {
        if (ProxyLookupClient* live = target.get()) live->OnProxyLookupComplete(net::kErrAborted, std::nullopt);
      },
      std::move(client));
  if (std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner())
    runner->PostTask(base::SourceLocation::Current(), std::move(disconnect));
  else
    std::move(disconnect).Run();
}

NetworkContext::NetworkContext(NetworkContextParams params)
    : params_(std::move(params)), ssl_config_(params_.initial_ssl_config) {}

NetworkContext::~NetworkContext() = default;

void NetworkContext::LookUpProxyForUrl(const std::string& url, const net::NetworkPartitionKey& partition_key,
                                       ProxyLookupClientRemote client) {
  net::ProxyConfig config = params_.proxy_config ? params_.proxy_config.Run() : net::ProxyConfig::Direct();
  net::ProxyList answer = net::ResolveProxy(config, url);
  auto reply = base::BindOnce(
      [](ProxyLookupClientRemote remote, net::ProxyList list) { remote.Complete(net::kOk, std::move(list)); },
      std::move(client), std::move(answer));
  if (std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner())
    runner->PostTask(base::SourceLocation::Current(), std::move(reply));
  else
    std::move(reply).Run();
}

base::RefPtr<UrlLoaderFactory> NetworkContext::CreateUrlLoaderFactory(const LoaderFactoryParams& params) {
  return base::MakeRefCounted<RegistryUrlLoaderFactory>();
}

bool InsertLoaderFactoryIfAbsent(LoaderFactoryMap* factories, std::string scheme, base::RefPtr<UrlLoaderFactory> factory) {
  return factories->emplace(std::move(scheme), std::move(factory)).second;
}

}  // namespace engine
