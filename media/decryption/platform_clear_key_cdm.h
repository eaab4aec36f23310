// The Linux form of the platform's content decryption: one key system of ours served by a Clear
// Key module, so that sessions, licences and decryption are real. Its events are posted to the
// thread that made the session.
#ifndef BRONTILE_MEDIA_DECRYPTION_PLATFORM_CLEAR_KEY_CDM_H_
#define BRONTILE_MEDIA_DECRYPTION_PLATFORM_CLEAR_KEY_CDM_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media/decryption/clear_key_module.h"
#include "platform/media/platform_cdm.h"

namespace media {

inline constexpr std::string_view kPlatformClearKeyKeySystem = "org.brontile.platformclearkey";
// The answer of a decryption for which no session holds the key.
inline constexpr int32_t kPlatformKeyNotFound = static_cast<int32_t>(0x80070490);

class ClearKeyPlatformSession;

class ClearKeyPlatformCdm : public platform::PlatformCdm, public std::enable_shared_from_this<ClearKeyPlatformCdm> {
 public:
  ClearKeyPlatformCdm(std::string store_path, std::string storage_directory);
  ~ClearKeyPlatformCdm() override;

  int32_t SetServerCertificate(const uint8_t* data, uint32_t size) override;
  int32_t CreateSession(uint32_t session_type, std::shared_ptr<platform::PlatformCdmSessionEvents> events,
                        std::shared_ptr<platform::PlatformCdmSession>* session) override;
  int32_t Decrypt(const platform::PlatformEncryptedSample& sample, std::vector<uint8_t>* clear) override;

  // The hardware decryption context is gone: every later call of the module and its sessions
  // answers kPlatformHardwareContextReset.
  void LoseHardwareContext() { context_lost_ = true; }
  bool context_lost() const { return context_lost_; }
  const std::string& store_path() const { return store_path_; }
  const std::string& storage_directory() const { return storage_directory_; }
  ClearKeyModule& module() { return *module_; }

 private:
  friend class ClearKeyPlatformSession;
  void OnMessage(const std::string& session_id, SessionMessageType type, const std::vector<uint8_t>& message);
  void OnKeysChange(const std::string& session_id, KeyStatusList keys);

  const std::string store_path_;
  const std::string storage_directory_;
  bool context_lost_ = false;
  std::shared_ptr<ClearKeyModule> module_;
  // Sessions by id, and the one whose request is being generated (its id is not known yet).
  std::map<std::string, std::weak_ptr<ClearKeyPlatformSession>> sessions_;
  std::weak_ptr<ClearKeyPlatformSession> generating_;
};

// Serves kPlatformClearKeyKeySystem for software-secure configurations.
class ClearKeyPlatformCdmFactory : public platform::PlatformCdmFactory {
 public:
  // Key system ours and, when given, a content type of MP4 or WebM without an output-protection
  // (hdcp) demand: this machine's outputs are not protected.
  bool IsTypeSupported(const std::u16string& key_system, const std::u16string& content_type) override;
  int32_t CreateContentDecryptionModuleAccess(const std::u16string& key_system,
                                              const std::vector<std::shared_ptr<platform::PropertyStore>>& configurations,
                                              std::shared_ptr<platform::PlatformCdmAccess>* access) override;
};

// The system's factory for a key system: ours, or kPlatformNotSupported.
int32_t CreateSystemPlatformCdmFactory(const std::u16string& key_system,
                                       std::shared_ptr<platform::PlatformCdmFactory>* factory);

}  // namespace media

#endif  // BRONTILE_MEDIA_DECRYPTION_PLATFORM_CLEAR_KEY_CDM_H_
