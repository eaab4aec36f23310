// The factory in front of every URL-loader factory of a session. Each load is decided in a fixed
// order: a request to a priority host is raised first (priority 5, load flag 0x400); then the
// session's intercepting protocol handler of the URL's scheme takes it (unless the load bypasses
// custom handlers); a "file:" load of a service-worker script factory goes to the archive-aware
// loader; a load while the session's request hooks have listeners passes their stages; anything
// else reaches the real factory unchanged. Browser main thread.
//
// When the real factory offers a header client, this factory is it: the network's header clients
// of its loads and of their preflights reach the intercepted requests.
//
// The factory is reference counted: the consumers hold it, and so does every load it handed to a
// handler and every intercepted request in its table, so it lives until its last consumer and its
// last such load are gone.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_INTERCEPTING_LOADER_FACTORY_H_
#define BRONTILE_RUNTIME_BROWSER_NET_INTERCEPTING_LOADER_FACTORY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/network_context.h"
#include "runtime/browser/net/network_hooks.h"
#include "runtime/browser/net/proxying_loader_factory.h"

namespace runtime {

class SessionContext;

class InterceptedRequest;

// Bits of a load's options word.
inline constexpr uint32_t kLoadOptionSynchronous = engine::kUrlLoadOptionSynchronous;
inline constexpr uint32_t kLoadOptionHeaderClient = engine::kUrlLoadOptionHeaderClient;
inline constexpr uint32_t kLoadOptionBypassCustomHandlers = engine::kUrlLoadOptionBypassCustomHandlers;

// The factory type whose "file:" loads are served from the application archive: service-worker
// scripts.
inline constexpr int32_t kFactoryTypeServiceWorkerScript = 5;

// Host names whose requests go first, separated by commas ("example.com, cdn.example.net"); a
// name covers its subdomains.
inline constexpr char kPriorityHostsSwitch[] = "priority-hosts";
inline constexpr int32_t kPriorityHostPriority = 5;
inline constexpr int32_t kPriorityHostLoadFlag = 0x400;

// The factory type of a purpose.
int32_t LoaderFactoryTypeForPurpose(ProxiedLoadPurpose purpose);

// The pieces of a priority-host list: split at commas, white space trimmed, empty pieces dropped.
std::vector<std::string> SplitPriorityHosts(std::string_view list);

class InterceptingLoaderFactory : public engine::UrlLoaderFactory, public engine::UrlLoaderFactoryHeaderClient {
 public:
  // `session` supplies the interceptors (read at each load, so later ones count); `hooks` may be
  // null. The priority hosts are read from this process's command line.
  InterceptingLoaderFactory(base::WeakReference<NetworkHooksInterface> hooks,
                            base::WeakReference<SessionContext> session, int32_t process_id,
                            int32_t frame_routing_id, ProxiedLoadPurpose purpose,
                            base::RefPtr<engine::UrlLoaderFactory> real_factory);

  // Whether `host` is a priority host or a subdomain of one.
  bool IsPriorityHost(std::string_view host) const;
  int32_t factory_type() const { return factory_type_; }
  int32_t process_id() const { return process_id_; }
  ProxiedLoadPurpose purpose() const { return purpose_; }
  engine::UrlLoaderFactory* real_factory() const { return real_factory_.get(); }
  // Whether the real factory's loads tell this factory's header client about their requests.
  bool has_header_client() const { return has_header_client_; }
  NetworkHooksInterface* hooks();
  const std::vector<std::string>& priority_hosts() const { return priority_hosts_; }
  void set_priority_hosts_for_testing(std::vector<std::string> hosts) { priority_hosts_ = std::move(hosts); }
  size_t intercepted_request_count() const { return requests_.size(); }

  // engine::UrlLoaderFactory. A whole-body `Load` goes to the real factory.
  engine::UrlLoadResult Load(std::string_view url) override;
  void CreateLoader(engine::PendingUrlLoaderReceiver loader, const engine::UrlLoadStart& start,
                    engine::ResourceRequest request, engine::UrlLoaderClientRemote client) override;
  using engine::UrlLoaderFactory::CreateLoader;

  // engine::UrlLoaderFactoryHeaderClient. A header client under an unknown request id is dropped.
  void AttachHeaderClient(int32_t request_id, engine::PendingHeaderClientReceiver receiver) override;
  void StartPreflightRequest(engine::ResourceRequest request, engine::PendingHeaderClientReceiver receiver) override;

  // Drops a request from the tables (destroying it); the factory may go with it.
  void RemoveInterceptedRequest(int32_t network_request_id, uint64_t web_request_id);

 private:
  ~InterceptingLoaderFactory() override;

  void AdjustPriority(engine::ResourceRequest& request) const;
  void InsertAndStart(std::unique_ptr<InterceptedRequest> request, int32_t network_request_id,
                      engine::PendingHeaderClientReceiver header_client);

  base::WeakReference<NetworkHooksInterface> hooks_;
  base::WeakReference<SessionContext> session_;
  const int32_t process_id_;
  const int32_t frame_routing_id_;
  const ProxiedLoadPurpose purpose_;
  const int32_t factory_type_;
  base::RefPtr<engine::UrlLoaderFactory> real_factory_;
  bool has_header_client_ = false;
  std::map<uint64_t, std::unique_ptr<InterceptedRequest>> requests_;
  std::map<int32_t, uint64_t> network_ids_;
  std::vector<std::string> priority_hosts_;
  base::WeakReferenceFactory<engine::UrlLoaderFactoryHeaderClient> header_client_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_INTERCEPTING_LOADER_FACTORY_H_
