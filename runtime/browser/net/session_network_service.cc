#include "runtime/browser/net/session_network_service.h"

#include "runtime/browser/browser_hooks.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/feature_list.h"
#include "base/logging.h"
#include "ipc/core/core.h"
#include "runtime/common/build_switches.h"
#include "runtime/browser/browser_process_core.h"
#include "runtime/browser/net/network_names.h"
#include "runtime/browser/net/process_network_context_holder.h"
#include "runtime/browser/proxy_switches.h"
#include "runtime/browser/session_context.h"

namespace runtime {
namespace {

// The user data key of the service.
const char kSessionNetworkServiceKey = 0;

}  // namespace

std::string GenerateAcceptLanguageHeader(std::string_view languages) {
  std::vector<std::string> tags;
  auto listed = [&](const std::string& tag) {
    for (const std::string& seen : tags)
      if (seen.size() == tag.size() && std::equal(seen.begin(), seen.end(), tag.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          }))
        return true;
    return false;
  };
  std::vector<std::string> given;
  size_t start = 0;
  while (start <= languages.size()) {
    size_t end = languages.find(',', start);
    if (end == std::string_view::npos) end = languages.size();
    std::string_view entry = languages.substr(start, end - start);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (!entry.empty()) {
      std::string tag(entry);
      for (char& c : tag)
        if (c == '_') c = '-';
      given.push_back(std::move(tag));
    }
    start = end + 1;
  }
  for (size_t i = 0; i < given.size(); ++i) {
    const std::string& tag = given[i];
    if (!listed(tag)) tags.push_back(tag);
    const size_t dash = tag.find('-');
    if (dash == std::string::npos) continue;
    const std::string base = tag.substr(0, dash);
    // The bare language comes right after its first regional tag, unless the list names it.
    bool named_later = false;
    for (size_t j = i + 1; j < given.size(); ++j) named_later = named_later || given[j] == base;
    if (!named_later && !listed(base)) tags.push_back(base);
  }
  std::string header;
  int quality = 10;
  for (const std::string& tag : tags) {
    if (header.empty()) {
      header = tag;
    } else {
      quality = std::max(1, quality - 1);
      header += "," + tag + ";q=0." + std::to_string(quality);
    }
  }
  return header;
}

SessionNetworkService::SessionNetworkService(SessionContext* session)
    : session_(session), proxy_config_monitor_(session->prefs()) {}

SessionNetworkService::~SessionNetworkService() = default;

void SessionNetworkService::FillNetworkContextParams(engine::NetworkContextParams* params,
                                                     engine::CertVerifierParams* cert_verifier) {
  const bool in_memory = session_->IsSessionInMemory();
  const base::FilePath path = session_->GetSessionDataPath();
  ProcessNetworkContextHolder::ApplyNetworkContextDefaults(params);

  // Later TLS settings of the session reach the context through its settings client, a pipe of
  // its own: the context serves one end, the session keeps the other (the newest context's).
  ipc::core::IpcHandle served_end = 0, sending_end = 0;
  if (ipc::core::CreateMessagePipe(nullptr, &served_end, &sending_end) == ipc::core::kOk) {
    params->ssl_config_client = engine::PendingSslConfigClient(served_end);
    session_->SetSessionTlsConfigClient(sending_end);
  } else {
    LOG(ERROR) << "no pipe for the TLS settings of a network context: it keeps the settings it starts with";
  }
  std::unique_ptr<ipc::bindings::IpcValue80> tls = session_->CopySslSettings();
  params->initial_ssl_config = tls ? engine::SslConfigRecordFromSettings(*tls) : engine::SslConfigRecord();

  params->user_agent = session_->GetSessionUserAgent();
  params->cors_origin_access_list = session_->origin_access_list();
  params->accept_language = GenerateAcceptLanguageHeader(BrowserHooks::PickStaticStringByFlag());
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
