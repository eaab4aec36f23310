#include "runtime/browser/net/session_network_service.h"

#include "base/feature_list.h"
#include "runtime/browser/browser_process_core.h"
#include "runtime/browser/net/network_names.h"
#include "runtime/browser/net/process_network_context_holder.h"
#include "runtime/browser/proxy_switches.h"
#include "runtime/browser/session_context.h"

namespace runtime {
namespace {

// The user data key of the service.
const char kSessionNetworkServiceKey = 0;

// "de-CH" asks for "de-CH,de;q=0.9"; a bare language asks for itself.
std::string AcceptLanguageFromLocale(const std::string& locale) {
  if (locale.empty()) return std::string();
  size_t dash = locale.find_first_of("-_");
  if (dash == std::string::npos) return locale;
  std::string tag = locale;
  tag[dash] = '-';
  return tag + "," + locale.substr(0, dash) + ";q=0.9";
}

}  // namespace

SessionNetworkService::SessionNetworkService(SessionContext* session)
    : session_(session), proxy_config_monitor_(session->prefs()) {}

SessionNetworkService::~SessionNetworkService() = default;

void SessionNetworkService::FillNetworkContextParams(engine::NetworkContextParams* params,
                                                     engine::CertVerifierParams* cert_verifier) {
  const bool in_memory = session_->IsSessionInMemory();
  const base::FilePath path = session_->GetSessionDataPath();
  ProcessNetworkContextHolder::ApplyNetworkContextDefaults(params);

  // Later TLS settings of the session reach the context over a connection of their own; the
  // session keeps the newest.
  auto tls_link = std::make_shared<engine::SslConfigLink>();
  session_->SetSessionTlsConfigClient(tls_link);
  params->ssl_config_client = std::move(tls_link);
  std::unique_ptr<engine::SslConfigRecord> tls = session_->CopySslSettings();
  params->initial_ssl_config = tls ? *tls : engine::SslConfigRecord();

  params->user_agent = session_->GetSessionUserAgent();
  params->cors_origin_access_list = session_->origin_access_list();
  BrowserProcessCore* core = GetBrowserProcessCore();
  params->accept_language = AcceptLanguageFromLocale(core ? core->GetAppLocale() : std::string());
  params->http_cache_enabled = session_->cache_enabled();
  params->cert_verifier_creation_params = std::make_unique<engine::NetworkContextParams::CertVerifierCreationParams>();

  params->in_memory = in_memory;
  if (!in_memory) {
    params->max_cache_size = session_->max_cache_size();
    params->data_path = path;
    auto paths = std::make_unique<engine::NetworkContextParams::FilePaths>();
    paths->data_directory = path.Append(kNetworkDataDirectoryName);
    paths->unsandboxed_data_path = path;
    paths->trigger_migration = ReadLocalStateFlag() || base::FeatureList::IsEnabled(kNetworkDataMigrationFeature);
    paths->http_cache_directory = path.Append(kHttpCacheDirectoryName);
    paths->cookie_database_name = base::FilePath(kCookieDatabaseName);
    paths->trust_token_database_name = base::FilePath(kTrustTokenDatabaseName);
    paths->reporting_and_nel_store_database_name = base::FilePath(kReportingDatabaseName);
    paths->transport_security_persister_file_name = base::FilePath(kTransportSecurityFileName);
    params->file_paths = std::move(paths);
    params->restore_old_session_cookies = false;
    params->persist_session_cookies = false;
    params->enable_encrypted_cookies = IsBuildSwitch1On();
  } else {
    params->data_path = base::FilePath();
    params->max_cache_size = 0;
    params->file_paths.reset();
  }
  cert_verifier->revocation_checking_enabled = params->initial_ssl_config.revocation_checking_enabled;

  proxy_config_monitor_.AddToNetworkContextParams(params);
  // The switches' proxy configuration applies to every session unless its own setting replaces
  // it; the monitor hears the write and passes it on.
  ApplyProxySwitches(session_->in_memory_prefs());
}

SessionNetworkService* GetSessionNetworkService(SessionContext* session) {
  auto* service = static_cast<SessionNetworkService*>(session->GetUserData(&kSessionNetworkServiceKey));
  if (service) return service;
  auto made = std::make_unique<SessionNetworkService>(session);
  service = made.get();
  session->SetUserData(&kSessionNetworkServiceKey, std::move(made));
  return service;
}

}  // namespace runtime
