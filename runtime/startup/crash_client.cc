#include "runtime/startup/crash_client.h"

#include <atomic>

#include "base/environment.h"
#include "base/path_service.h"
#include "base/strings/utf.h"
#include "base/threading/scoped_blocking_call.h"
#include "engine/main/process_types.h"
#include "runtime/startup/crash_keys.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {
std::atomic<CrashClient*> g_registered{nullptr};
}

void CrashClient::SetUploadUrl(const std::string& url) {
  std::lock_guard<std::mutex> hold(lock_);
  upload_url_ = url;
}
void CrashClient::SetUploadEnabled(bool enabled) {
  std::lock_guard<std::mutex> hold(lock_);
  upload_enabled_ = enabled;
}
void CrashClient::SetCompressUploads(bool compress) {
  std::lock_guard<std::mutex> hold(lock_);
  compress_uploads_ = compress;
}
void CrashClient::SetRateLimited(bool limited) {
  std::lock_guard<std::mutex> hold(lock_);
  rate_limited_ = limited;
}
void CrashClient::SetGlobalParameters(std::map<std::string, std::string> parameters) {
  std::lock_guard<std::mutex> hold(lock_);
  global_parameters_ = std::move(parameters);
}
bool CrashClient::GetUploadEnabled() const {
  std::lock_guard<std::mutex> hold(lock_);
  return upload_enabled_;
}
bool CrashClient::GetCompressUploads() const {
  std::lock_guard<std::mutex> hold(lock_);
  return compress_uploads_;
}
bool CrashClient::GetRateLimited() const {
  std::lock_guard<std::mutex> hold(lock_);
  return rate_limited_;
}
std::string CrashClient::GetUploadUrl() const {
  std::lock_guard<std::mutex> hold(lock_);
  return upload_url_;
}

void CrashClient::GetProductNameAndVersion(std::u16string* name, std::u16string* version) const {
  *name = base::Utf8ToUtf16(kProductName);
  *version = base::Utf8ToUtf16(kProductVersion);
}

bool CrashClient::GetCrashDumpLocation(base::FilePath* out) const {
  base::FilePath path;
  if (!base::PathService::Get(DIR_CRASH_DUMPS, &path)) return false;
  *out = path;
  return true;
}

void CrashClient::GetProcessParameters(std::map<std::string, std::string>* out) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [key, value] : global_parameters_) (*out)[key] = value;
  (*out)["prod"] = kProductName;
  (*out)["ver"] = kProductVersion;
}

bool CrashClient::IsEnabledForProcessType(const std::string& type) const {
  return type == engine::kRendererProcessType || type == engine::kUtilityProcessType ||
         type == engine::kGpuProcessType || type == engine::kPluginProcessType ||
         type == engine::kReservedProcessType || type == kScriptRuntimeProcessKind;
}

std::string CrashClient::connected_process_type() const {
  std::lock_guard<std::mutex> hold(lock_);
  return connected_process_type_;
}

void CrashClient::StartCrashHandlerConnection(const std::string& process_type) {
  // This machine has no crash handler to connect to: the type is kept for the handler's queries.
  std::lock_guard<std::mutex> hold(lock_);
  connected_process_type_ = process_type;
}

CrashClient& GetCrashClient() {
  static CrashClient* client = new CrashClient;
  return *client;
}

CrashClient* GetRegisteredCrashClient() { return g_registered.load(std::memory_order_acquire); }

void CreateCrashClient() {
  g_registered.store(&GetCrashClient(), std::memory_order_release);
  std::optional<std::string> dir = base::GetEnv(kCrashDumpDirEnvVar);
  if (!dir || dir->empty()) return;
  base::FilePath path(*dir);
  if (path.empty()) return;
  base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::MAY_BLOCK);
  // Taken as given: the provider does not create it.
  base::PathService::Override(DIR_CRASH_DUMPS, path, /*create=*/false);
}

}  // namespace runtime
