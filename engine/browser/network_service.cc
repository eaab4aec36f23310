/*
 * Holds the process's network service and serves its control pipe. Control calls and direct calls
 * store settings; the first use of the resolver turns them into live objects, and ApplyStubConfig
 * pushes later changes to a resolver that exists. A host lookup goes from ResolveHost into
 * lookups_, and its Finish has FinishLookup take it out before the client is answered. The wire
 * converters come in pairs that have to agree field by field.
 */
#include "engine/browser/network_service.h"

#include <string_view>

#include "base/logging.h"
#include "base/strings/string_util.h"
#include "ipc/bindings/setup_handles.h"
#include "base/task/task_runner.h"
#include "engine/main/engine_client.h"
#include "net/base/net_errors.h"
#include "net/base/net_log.h"
#include "net/dns/lookup_cache.h"
#include "net/dns/lookup_context.h"
#include "net/dns/lookup_request.h"
#include "net/dns/system_config_notifier.h"

namespace engine {
namespace {

// The slot is allocated once and not freed, so no static destructor tears the service down at
// exit. The reference lets callers fill or empty it.
std::unique_ptr<NetworkService>& Instance() {
  static auto* service = new std::unique_ptr<NetworkService>();
  return *service;
}

}  // namespace

// The control interface's receiving side: the ordinals the service serves; the others answer as
// the defaults do.
class NetworkService::ControlReceiver : public ipc::bindings::NetworkServiceControlDefaults {
 public:
  ControlReceiver(NetworkService* service, ipc::core::IpcHandle pipe) : service_(service) {
    endpoint_ = ipc::bindings::Endpoint::Create(pipe, ipc::bindings::NetworkServiceControlInfo(),
                                                base::GetCurrentSequencedTaskRunner());
    endpoint_->Start(&stub_);
  }
  // The endpoint is shared and was started with a pointer to stub_, so it is closed explicitly
  // while stub_ still exists.
  ~ControlReceiver() override { endpoint_->Close(); }

  void DispatchPending() { endpoint_->DispatchPending(); }

  void SetParams(std::optional<ipc::bindings::ServiceSettingsRecord> settings) override {
    service_->SetParams(settings ? NetworkServiceParamsFromWire(*settings) : NetworkServiceParams{});
  }
  void CreateNetworkContext(ipc::bindings::InterfaceEndpoint context,
                            std::optional<ipc::bindings::NetworkContextSetup> setup) override {
    // The setup's members name nothing the engine's contexts take: a context with the defaults,
    // served on its receiver (held by the browser, which drives the service); the handles the
    // setup carried close.
    if (setup) ipc::bindings::CloseSetupHandles(&*setup);
    base::WeakReference<NetworkContext> made = service_->CreateNetworkContext(NetworkContextParams{});
    // The service owns the context either way: without a valid receiver it stays in contexts_ and
    // only gets no control pipe.
    if (NetworkContext* created = made.get(); created && context.valid())
      created->BindControlReceiver(context.release(), FactoryPipeHolder{0, true});
  }
  void ConfigureStubHostResolver(bool built_in_resolver, bool additional_types, int32_t mode,
                                 std::optional<ipc::bindings::DohServerList> servers) override {
    StubResolverConfig config;
    config.built_in_resolver = built_in_resolver;
    config.additional_dns_query_types = additional_types;
    // The stub's reader refused any other mode.
    config.secure_dns_mode = static_cast<net::dns::SecureDnsMode>(mode);
    if (servers) config.doh_config = DohConfigFromWire(*servers);
    service_->ConfigureStubHostResolver(std::move(config));
  }
  void ConfigureHttpAuthPreferences(std::optional<ipc::bindings::ListsAndTextsRecord> preferences) override {
    service_->ConfigureHttpAuthPreferences(preferences ? HttpAuthPreferencesFromWire(*preferences)
                                                       : HttpAuthPreferences{});
  }

 private:
  NetworkService* service_;
  ipc::bindings::NetworkServiceControlStub stub_{this};
  std::shared_ptr<ipc::bindings::Endpoint> endpoint_;
};

// One lookup in flight: the resolver's request and the client it answers.
class NetworkService::HostLookup {
 public:
  HostLookup(NetworkService* service, std::unique_ptr<net::dns::LookupRequest> request, ResolveHostClientRemote client)
      : service_(service), request_(std::move(request)), client_(std::move(client)) {}

  // Whether the resolver calls back later or the result is known at once, the lookup ends in
  // Finish. The callbacks hold it weakly, so one that runs after the service has dropped its
  // lookups does nothing.
  void Start() {
    int rv = request_->Start(base::BindOnce(
        [](base::WeakReference<HostLookup> self, int result) {
          if (HostLookup* lookup = self.get()) lookup->Finish(result);
        },
        weak_factory_.GetWeakReference()));
    if (rv == net::kErrPending) return;
    // Answers found at once still reach the client in a task of their own.
    auto finish = base::BindOnce(
        [](base::WeakReference<HostLookup> self, int result) {
          if (HostLookup* lookup = self.get()) lookup->Finish(result);
        },
        weak_factory_.GetWeakReference(), rv);
    internal::PostOrRun(std::move(finish));
  }

 private:
  void Finish(int result) {
    net::dns::ResolveErrorInfo error_info = request_->GetResolveErrorInfo();
    // The result and the error info are made to agree. A failed result replaces an error that
    // still reads kOk, an error already there is kept, and a kOk result clears whatever error was
    // left.
    if (result != net::kOk && error_info.error == net::kOk) error_info.error = result;
    if (result == net::kOk) error_info.error = net::kOk;
    // What the answer needs goes into locals first, so Complete reads no member after the service
    // has let go of this lookup.
    ResolveHostClientRemote client = std::move(client_);
    std::optional<net::dns::AddressList> addresses = request_->GetAddressResults();
    std::optional<std::vector<net::dns::EndpointResult>> endpoints = request_->GetEndpointResults();
    // The lookup is gone before the client hears, so a client that starts another one finds the
    // service in order.
    service_->FinishLookup(this);
    client.Complete(result, error_info, addresses, endpoints);
  }

  NetworkService* service_;
  std::unique_ptr<net::dns::LookupRequest> request_;
  ResolveHostClientRemote client_;
  // Declared last and so destroyed first: the weak references are cut before request_ and client_
  // go.
  base::WeakReferenceFactory<HostLookup> weak_factory_{this};
};

NetworkService::NetworkService() = default;

NetworkService::~NetworkService() {
  control_.reset();
  contexts_.clear();
  // Each pending client's connection closes unanswered.
  lookups_.clear();
  // context_resolver_ was built on a raw pointer to resolver_, and resolver_ on one to the
  // notifier, so these three go in that order.
  context_resolver_.reset();
  resolver_.reset();
  system_config_notifier_.reset();
}

base::WeakReference<NetworkContext> NetworkService::CreateNetworkContext(NetworkContextParams params) {
  contexts_.push_back(std::make_unique<NetworkContext>(std::move(params), GetWeakReference()));
  return contexts_.back()->GetWeakReference();
}

void NetworkService::BindControlReceiver(ipc::core::IpcHandle pipe) {
  // Closes the old pipe before the new receiver exists; the assignment alone would build and start
  // the new one first.
  control_.reset();
  control_ = std::make_unique<ControlReceiver>(this, pipe);
}

void NetworkService::ServePendingControlCalls() {
  if (control_) control_->DispatchPending();
}

bool NetworkService::has_control_receiver() const { return control_ != nullptr; }

void NetworkService::ReleaseNetworkContext(NetworkContext* context) {
  std::erase_if(contexts_, [context](const std::unique_ptr<NetworkContext>& held) { return held.get() == context; });
}

void NetworkService::ConfigureStubHostResolver(StubResolverConfig config) {
  bool built_in_changed = config.built_in_resolver != stub_config_.built_in_resolver;
  stub_config_ = std::move(config);
  // The built-in client follows the system's DNS configuration, which a resolver made without it
  // never hears: it is made again (with it) on its next use.
  if (resolver_ && built_in_changed && stub_config_.built_in_resolver && !system_config_notifier_ &&
      lookups_.empty()) {
    // Reached when the built-in client is switched on with a resolver already made and no lookup
    // running. host_cache_size() then reads 0 until host_resolver() builds both objects again.
    // With a lookup pending, the resolver it runs on is kept and reconfigured below.
    context_resolver_.reset();
    resolver_.reset();
    return;
  }
  if (resolver_) ApplyStubConfig();
}

// Needs resolver_ to exist. It starts from a copy of dns_overrides_, so repeated calls do not pile
// up, and lays the stub settings over it: the secure mode always replaces the override's, the DoH
// servers only when some are configured. With one server in the overrides and none in the stub
// settings, that one stays; with two in the stub settings, those two replace it.
void NetworkService::ApplyStubConfig() {
  resolver_->SetInsecureDnsEnabled(stub_config_.built_in_resolver, stub_config_.additional_dns_query_types);
  net::dns::DnsConfigOverrides overrides = dns_overrides_;
  overrides.secure_dns_mode = stub_config_.secure_dns_mode;
  if (!stub_config_.doh_config.servers().empty()) overrides.doh_servers = stub_config_.doh_config.servers();
  resolver_->ApplyConfigOverrides(std::move(overrides));
}

void NetworkService::SetDnsConfigOverrides(net::dns::DnsConfigOverrides overrides) {
  dns_overrides_ = std::move(overrides);
  if (resolver_) ApplyStubConfig();
}

net::dns::HostLookupManager* NetworkService::host_resolver() {
  if (resolver_) return resolver_.get();
  // Without a task runner on this thread no notifier is made, and the resolver below gets a null
  // one.
  if (stub_config_.built_in_resolver && !system_config_notifier_ && base::GetCurrentSequencedTaskRunner())
    system_config_notifier_ = std::make_unique<net::dns::SystemConfigNotifier>();
  net::dns::HostLookupOptions options;
  options.insecure_dns_client_enabled = stub_config_.built_in_resolver;
  options.additional_types_via_insecure_dns_enabled = stub_config_.additional_dns_query_types;
  resolver_ = std::make_unique<net::dns::HostLookupManager>(options, net::NetLog::Get(), -1,
                                                            system_config_notifier_.get());
  context_resolver_ = std::make_unique<net::dns::ContextResolver>(resolver_.get(), /*enable_caching=*/true);
  // The options carry only the two switches for the insecure client; the secure mode, the DoH
  // servers and the overrides reach the new resolver through this call.
  ApplyStubConfig();
  return resolver_.get();
}

void NetworkService::ClearHostCache() {
  // Looks at context_resolver_ directly: going through host_resolver() would make a resolver just
  // to clear its cache.
  if (context_resolver_ && context_resolver_->lookup_context()->host_cache())
    context_resolver_->lookup_context()->host_cache()->clear();
}

size_t NetworkService::host_cache_size() const {
  return context_resolver_ && context_resolver_->lookup_context()->host_cache()
             ? context_resolver_->lookup_context()->host_cache()->size()
             : 0;
}

void NetworkService::ResolveHost(net::dns::LookupTarget host, net::NetworkPartitionKey partition_key,
                                 std::optional<net::dns::LookupParameters> parameters, ResolveHostClientRemote client) {
  // Called for its effect: it makes sure context_resolver_ exists, which the next line
  // dereferences.
  host_resolver();
  std::unique_ptr<net::dns::LookupRequest> request = context_resolver_->CreateLookupRequest(
      std::move(host), std::move(partition_key), net::NetLogWithSource(), std::move(parameters));
  auto lookup = std::make_unique<HostLookup>(this, std::move(request), std::move(client));
  HostLookup* raw = lookup.get();
  // Entered before Start, because FinishLookup only takes over a lookup it finds in lookups_. The
  // key is a raw pointer read before the move empties lookup.
  lookups_.emplace(raw, std::move(lookup));
  raw->Start();
}

// Called from the lookup's own Finish, so destroying it here would free the object whose method is
// still running. That is why its owner is moved out of the map before the erase. A lookup not in
// the map is ignored.
void NetworkService::FinishLookup(HostLookup* lookup) {
  auto it = lookups_.find(lookup);
  if (it == lookups_.end()) return;
  // Freed after the caller is done with it.
  std::unique_ptr<HostLookup> owned = std::move(it->second);
  lookups_.erase(it);
  if (std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner())
    runner->DeleteSoon(base::SourceLocation::Current(), std::move(owned));
  else
    finished_.push_back(std::move(owned));
}

NetworkService* GetNetworkService() {
  std::unique_ptr<NetworkService>& instance = Instance();
  if (instance) return instance.get();
  instance = std::make_unique<NetworkService>();
  NetworkService* service = instance.get();
  EngineClientBase* client = GetEngineClient();
  // The slot is filled before the announcement, so an embedder that calls GetNetworkService from
  // OnNetworkServiceCreated gets this service instead of making another. With no client the
  // service goes unannounced, and later calls return early.
  if (client && client->browser) client->browser->OnNetworkServiceCreated(service);
  return service;
}

NetworkService* GetNetworkServiceIfExists() { return Instance().get(); }

// unique_ptr::reset empties the slot before it deletes, so code that runs during the teardown
// already gets null from GetNetworkServiceIfExists.
void ResetNetworkService() { Instance().reset(); }

ipc::bindings::ServiceSettingsRecord NetworkServiceParamsToWire(const NetworkServiceParams& params) {
  ipc::bindings::ServiceSettingsRecord record;
  record.first_value = static_cast<uint32_t>(params.first_party_sets_mode);
  for (const std::string& variable : params.environment) {
    // Only the first equals sign splits: A=b=c gives the name A and the value b=c. A text without
    // one becomes a name with an empty value and reads back with the sign added, as A=.
    const size_t equals = variable.find('=');
    ipc::bindings::StringPairEntry entry;
    entry.first = variable.substr(0, equals);
    if (equals != std::string::npos) entry.second = variable.substr(equals + 1);
    entry.validity = 1;
    record.entries.push_back(std::move(entry));
  }
  return record;
}

NetworkServiceParams NetworkServiceParamsFromWire(const ipc::bindings::ServiceSettingsRecord& record) {
  NetworkServiceParams params;
  // Undoes the writer's cast to unsigned: a mode of -1 travels as 4294967295 and comes back as -1.
  params.first_party_sets_mode = static_cast<int32_t>(record.first_value);
  // An empty entry (a null element) names no variable.
  for (const ipc::bindings::StringPairEntry& entry : record.entries) {
    if (entry.validity != 0 && !entry.first.empty()) params.environment.push_back(entry.first + "=" + entry.second);
  }
  return params;
}

// The record's field names say nothing of their use; the meaning lies in this pairing and its
// mirror in HttpAuthPreferencesFromWire. Change both together, since two swapped flags would still
// compile.
ipc::bindings::ListsAndTextsRecord HttpAuthPreferencesToWire(const HttpAuthPreferences& preferences) {
  ipc::bindings::ListsAndTextsRecord record;
  record.optional_list = preferences.allowed_schemes;
  record.list = preferences.patterns_allowed_to_use_port;
  record.text_a = preferences.server_allowlist;
  record.text_b = preferences.delegate_allowlist;
  record.g0 = preferences.delegate_by_kdc_policy;
  record.g1 = preferences.ntlm_v2_enabled;
  record.g2 = preferences.negotiate_disable_cname_lookup;
  record.g3 = preferences.enable_negotiate_port;
  record.text_c = preferences.gssapi_library_name;
  record.g4 = preferences.basic_over_http_enabled;
  record.g5 = preferences.allow_default_credentials;
  return record;
}

HttpAuthPreferences HttpAuthPreferencesFromWire(const ipc::bindings::ListsAndTextsRecord& record) {
  HttpAuthPreferences preferences;
  preferences.allowed_schemes = record.optional_list;
  preferences.patterns_allowed_to_use_port = record.list;
  preferences.server_allowlist = record.text_a;
  preferences.delegate_allowlist = record.text_b;
  preferences.delegate_by_kdc_policy = record.g0;
  preferences.ntlm_v2_enabled = record.g1;
  preferences.negotiate_disable_cname_lookup = record.g2;
  preferences.enable_negotiate_port = record.g3;
  preferences.gssapi_library_name = record.text_c;
  preferences.basic_over_http_enabled = record.g4;
  preferences.allow_default_credentials = record.g5;
  return preferences;
}

ipc::bindings::DohServerList DohConfigToWire(const net::dns::DohConfig& config) {
  ipc::bindings::DohServerList list;
  for (const net::dns::DohServerConfig& server : config.servers()) {
    ipc::bindings::DohServerConfig wire;
    wire.server_template = server.server_template();
    wire.options = server.use_post() ? 1 : 0;
    // Groups keep their order and number: {a, b} and {c} travel as the texts a,b and c, and an
    // empty group sends an empty text to hold its place.
    for (const std::vector<net::IPAddress>& group : server.endpoints()) {
      std::string text;
      for (const net::IPAddress& address : group) {
        if (!text.empty()) text += ',';
        text += address.ToString();
      }
      wire.endpoints.push_back(std::move(text));
    }
    list.servers.push_back(std::move(wire));
  }
  return list;
}

net::dns::DohConfig DohConfigFromWire(const ipc::bindings::DohServerList& list) {
  net::dns::DohServerList servers;
  for (const ipc::bindings::DohServerConfig& wire : list.servers) {
    net::dns::DohServerConfig::EndpointGroups groups;
    for (const std::string& text : wire.endpoints) {
      std::vector<net::IPAddress> group;
      for (std::string_view part : base::SplitStringView(text, ',')) {
        if (std::optional<net::IPAddress> address = net::IPAddress::FromLiteral(part)) group.push_back(*address);
      }
      // Pushed even when no address parsed, so later groups keep their position: a,?,b gives {a,
      // b}, and ? alone gives an empty group.
      groups.push_back(std::move(group));
    }
    // The method follows from the template, as for any configured server.
    if (std::optional<net::dns::DohServerConfig> server = net::dns::DohServerConfig::Parse(wire.server_template, std::move(groups))) {
      // A template that fails to parse drops its server with its groups; the others are kept. If
      // none is left, ApplyStubConfig leaves the servers of the overrides in force.
      servers.push_back(std::move(*server));
    }
  }
  return net::dns::DohConfig(std::move(servers));
}

void ConfigureStubHostResolver(StubResolverConfig config) {
  // If this call makes the service, whatever the embedder configures in OnNetworkServiceCreated
  // comes first, and config then replaces it.
  GetNetworkService()->ConfigureStubHostResolver(std::move(config));
}

// The reference points into the current service, so it must not be kept across
// ResetNetworkService.
const StubResolverConfig& GetStubResolverConfig() { return GetNetworkService()->stub_resolver_config(); }

}  // namespace engine
