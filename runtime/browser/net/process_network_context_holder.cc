#include "runtime/browser/net/process_network_context_holder.h"

#include "base/command_line.h"
#include "base/feature_list.h"
#include "base/logging.h"
#include "base/task/task_runner.h"
#include "ipc/core/core.h"
#include "engine/browser/prefs/pref_service.h"
#include "net/base/net_errors.h"
#include "runtime/common/build_switches.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/browser_process_core.h"
#include "runtime/browser/net/network_names.h"
#include "runtime/startup/app_identity.h"

namespace runtime {
namespace {
ProcessNetworkContextHolder* g_holder = nullptr;

// Headers that cross-origin checks leave alone, the same list for every context.
std::shared_ptr<const std::vector<std::string>> SharedCorsExemptHeaders() {
  static auto* headers = new std::shared_ptr<const std::vector<std::string>>(
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"Purpose", "Sec-Purpose"}));
  return *headers;
}

}  // namespace

engine::StubResolverConfig StubResolverConfigFromFeatures() {
  engine::StubResolverConfig config;
  std::string templates;
  if (base::FeatureList::IsEnabled(kDnsOverHttpsFeature)) {
    config.secure_dns_mode = base::GetFieldTrialParamByFeatureAsBool(kDnsOverHttpsFeature, kDohFallbackParam, true)
                                 ? net::dns::kSecureDnsAutomatic
                                 : net::dns::kSecureDnsSecure;
    templates = base::GetFieldTrialParamValueByFeature(kDnsOverHttpsFeature, kDohTemplatesParam);
  }
  // Templates that do not parse leave the list empty; the mode stands.
  if (config.secure_dns_mode != net::dns::kSecureDnsOff && !templates.empty()) {
    if (std::optional<net::dns::DohConfig> parsed = net::dns::DohConfig::FromString(templates))
      config.doh_config.set_servers(parsed->servers());
  }
  config.built_in_resolver = base::FeatureList::IsEnabled(kAsyncDnsFeature);
  config.additional_dns_query_types = true;
  return config;
}

namespace {

engine::HttpAuthPreferences HttpAuthPreferencesFromCommandLine() {
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  engine::HttpAuthPreferences preferences;
  preferences.server_allowlist = command_line.GetSwitchValue(kAuthServerAllowlistSwitch);
  preferences.delegate_allowlist = command_line.GetSwitchValue(kAuthDelegateAllowlistSwitch);
  preferences.negotiate_disable_cname_lookup = command_line.HasSwitch(kDisableNegotiateCnameLookupSwitch);
  preferences.enable_negotiate_port = !command_line.HasSwitch(kDisableNegotiatePortSwitch);
  preferences.allowed_schemes.emplace(std::begin(kAllowedAuthSchemes), std::end(kAllowedAuthSchemes));
  return preferences;
}

}  // namespace

void SetAuthServerAllowList(engine::NetworkService* service, std::string allow_list) {
  if (!service) return;
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  engine::HttpAuthPreferences preferences = service->http_auth_preferences();
  preferences.server_allowlist = std::move(allow_list);
  preferences.negotiate_disable_cname_lookup = command_line.HasSwitch(kDisableNegotiateCnameLookupSwitch);
  preferences.enable_negotiate_port = !command_line.HasSwitch(kDisableNegotiatePortSwitch);
  service->ConfigureHttpAuthPreferences(std::move(preferences));
}

engine::UrlLoadResult SharedProcessLoaderFactory::Load(std::string_view url) {
  if (!holder_) return {net::kErrFailed, {}};
  return holder_->GetProcessUrlLoaderFactory()->Load(url);
}

void SharedProcessLoaderFactory::CreateLoader(engine::PendingUrlLoaderReceiver loader,
                                              const engine::UrlLoadStart& start, engine::ResourceRequest request,
                                              engine::UrlLoaderClientRemote client) {
  // Without the holder the client's end closes here.
  if (holder_)
    holder_->GetProcessUrlLoaderFactory()->CreateLoader(std::move(loader), start, std::move(request),
                                                        std::move(client));
}

ProcessNetworkContextHolder::ProcessNetworkContextHolder(engine::PrefService* local_state)
    : proxy_config_monitor_(local_state), shared_factory_(base::MakeRefCounted<SharedProcessLoaderFactory>(this)) {}

ProcessNetworkContextHolder::~ProcessNetworkContextHolder() {
  if (service_control_) service_control_->Close();
  context_control_proxy_.reset();
  if (context_control_) context_control_->Close();
  shared_factory_->DetachFromHolder();
  url_loader_factory_.reset();
  shared_factory_.reset();
  if (engine::NetworkContext* context = network_context_.get())
    if (engine::NetworkService* service = engine::GetNetworkServiceIfExists()) service->ReleaseNetworkContext(context);
}

void ProcessNetworkContextHolder::ConfigureNetworkService(engine::NetworkService* service) {
  const engine::NetworkServiceParams params{/*environment=*/{}, /*first_party_sets_mode=*/1};
  engine::HttpAuthPreferences preferences = HttpAuthPreferencesFromCommandLine();
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  if (command_line.HasSwitch(kGssapiLibraryNameSwitch) && IsBuildSwitch1On())
    preferences.gssapi_library_name = command_line.GetSwitchValue(kGssapiLibraryNameSwitch);
  const engine::StubResolverConfig resolver = StubResolverConfigFromFeatures();

  // The settings travel through the service's control interface: a proxy over an in-process pipe
  // whose receiving side the service serves before this goes on. Without the IPC core or a
  // sequence to serve the pipe on, they are handed over directly.
  if (service_control_) service_control_->Close();
  service_control_.reset();
  ipc::core::IpcHandle remote = 0, receiver = 0;
  if (!base::HasCurrentTaskRunner() || ipc::core::CreateMessagePipe(nullptr, &remote, &receiver) != ipc::core::kOk) {
    service->SetParams(params);
    service->ConfigureHttpAuthPreferences(std::move(preferences));
    CreateProcessNetworkContext(service);
    service->ConfigureStubHostResolver(resolver);
    return;
  }
  service->BindControlReceiver(receiver);
  service_control_ = ipc::bindings::Endpoint::Create(remote, ipc::bindings::NetworkServiceControlInfo(),
                                                     base::GetCurrentSequencedTaskRunner());
  service_control_->Start(nullptr);
  ipc::bindings::NetworkServiceControlProxy proxy(service_control_);
  std::optional<ipc::bindings::ServiceSettingsRecord> settings = engine::NetworkServiceParamsToWire(params);
  proxy.SendSetParams(settings);
  std::optional<ipc::bindings::ListsAndTextsRecord> auth = engine::HttpAuthPreferencesToWire(preferences);
  proxy.SendConfigureHttpAuthPreferences(auth);
  service->ServePendingControlCalls();
  CreateProcessNetworkContext(service);
  std::optional<ipc::bindings::DohServerList> servers = engine::DohConfigToWire(resolver.doh_config);
  proxy.SendConfigureStubHostResolver(resolver.built_in_resolver, resolver.additional_dns_query_types,
                                      resolver.secure_dns_mode, servers);
  service->ServePendingControlCalls();
}

ipc::bindings::NetworkContextControlProxy* ProcessNetworkContextHolder::EnsureNetworkContextControlProxy() {
  engine::NetworkContext* context = GetProcessNetworkContext();
  if (!context) return nullptr;
  if (context_control_proxy_ && control_context_.get() == context) return context_control_proxy_.get();
  context_control_proxy_.reset();
  if (context_control_) context_control_->Close();
  context_control_.reset();
  ipc::core::IpcHandle remote = 0, receiver = 0;
  if (!base::HasCurrentTaskRunner() || ipc::core::CreateMessagePipe(nullptr, &remote, &receiver) != ipc::core::kOk)
    return nullptr;
  context->BindControlReceiver(receiver, engine::FactoryPipeHolder{0, true});
  context_control_ = ipc::bindings::Endpoint::Create(remote, ipc::bindings::NetworkContextControlInfo(),
                                                     base::GetCurrentSequencedTaskRunner());
  context_control_->Start(nullptr);
  context_control_proxy_ = std::make_unique<ipc::bindings::NetworkContextControlProxy>(context_control_);
  control_context_ = context->GetWeakReference();
  return context_control_proxy_.get();
}

void ProcessNetworkContextHolder::CreateProcessNetworkContext(engine::NetworkService* service) {
  // The old context goes with its service, or here when it lives on.
  if (engine::NetworkContext* old = network_context_.get()) {
    network_context_.reset();
    if (engine::NetworkService* current = engine::GetNetworkServiceIfExists()) current->ReleaseNetworkContext(old);
  }
  network_context_ = service->CreateNetworkContext(BuildProcessNetworkContextParams());
}

engine::NetworkContext* ProcessNetworkContextHolder::GetProcessNetworkContext() {
  if (engine::NetworkContext* context = network_context_.get()) return context;
  // A new service is configured by the browser hooks, which binds the context again; a service
  // that exists already (or one without the hooks) gets a new context here.
  engine::NetworkService* service = engine::GetNetworkService();
  if (!network_context_) CreateProcessNetworkContext(service);
  return network_context_.get();
}

base::RefPtr<engine::UrlLoaderFactory> ProcessNetworkContextHolder::GetProcessUrlLoaderFactory() {
  if (url_loader_factory_ && factory_context_) return url_loader_factory_;
  url_loader_factory_.reset();
  engine::LoaderFactoryParams params;
  params.process_id = 0;
  params.is_trusted = false;
  engine::NetworkContext* context = GetProcessNetworkContext();
  factory_context_ = context->GetWeakReference();
  url_loader_factory_ = context->CreateUrlLoaderFactory(params);
  return url_loader_factory_;
}

void ProcessNetworkContextHolder::ApplyNetworkContextDefaults(engine::NetworkContextParams* params) {
  params->enable_referrers = true;
  params->validate_referrer_policy_on_initial_request = true;
  params->cors_exempt_headers = SharedCorsExemptHeaders();
}

engine::NetworkContextParams ProcessNetworkContextHolder::NewDefaultNetworkContextParams() {
  engine::NetworkContextParams params;
  ApplyNetworkContextDefaults(&params);
  params.cookie_manager_params = std::make_unique<engine::CookieManagerParams>();
  return params;
}

engine::NetworkContextParams ProcessNetworkContextHolder::BuildProcessNetworkContextParams() {
  engine::NetworkContextParams params = NewDefaultNetworkContextParams();
  if (BrowserHooks* hooks = GetBrowserHooks())
    params.user_agent = hooks->GetUserAgent();
  else
    BuildApplicationUserAgent(&params.user_agent);
  params.http_cache_enabled = false;
  params.initial_ssl_config = engine::SslConfigRecord();
  proxy_config_monitor_.AddToNetworkContextParams(&params);
  return params;
}

ProcessNetworkContextHolder* CreateProcessNetworkContextHolder(engine::PrefService* local_state) {
  CHECK(!g_holder) << "the process network context exists already";
  g_holder = new ProcessNetworkContextHolder(local_state);
  return g_holder;
}

ProcessNetworkContextHolder* GetProcessNetworkContextHolder() { return g_holder; }

void DeleteProcessNetworkContextHolder() { delete std::exchange(g_holder, nullptr); }

bool ReadLocalStateFlag() {
  BrowserProcessCore* core = GetBrowserProcessCore();
  engine::PrefService* local_state = core ? core->GetLocalStatePrefs() : nullptr;
  if (local_state && local_state->IsRegistered(kNetworkDataMigrationPref))
    return local_state->GetBoolean(kNetworkDataMigrationPref);
  // The network layer's own default: no move.
  return false;
}

}  // namespace runtime
