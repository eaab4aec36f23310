// Making platform decryption modules: the process's decryption library (the system's own factory,
// or one a separately shipped library activates) serving one key system, the factory that turns a
// page origin's data into a module, and the creation of the platform module with its property
// stores.
#ifndef BRONTILE_MEDIA_DECRYPTION_MF_MODULE_FACTORY_H_
#define BRONTILE_MEDIA_DECRYPTION_MF_MODULE_FACTORY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/native_library.h"
#include "base/random_token.h"
#include "media/decryption/library_cdm_host.h"
#include "media/decryption/mf_decryption_module.h"
#include "platform/media/platform_cdm.h"

namespace media {

inline constexpr char kMfModuleHistogramPrefix[] = "Media.EME.PlatformDecryption.";
inline constexpr char kMfLibraryHistogramPrefix[] = "Media.EME.PlatformCdmLibrary.";
// The class a separately shipped library activates is the key system followed by this.
inline constexpr char kMfFactoryClassSuffix[] = ".ContentDecryptionModuleFactory";
inline constexpr char kNoOriginData[] = "Unable to get the origin data of page.";
inline constexpr char kNoOriginId[] = "Unable to get the origin id here";
inline constexpr char kModuleInitializeFailed[] = "Failed to initialize CDM: ";

inline constexpr int32_t kMfLibraryNotLoaded = static_cast<int32_t>(0x8004FA06);
inline constexpr int32_t kMfEntryPointMissing = static_cast<int32_t>(0x8004FA07);
inline constexpr int32_t kMfKeySystemNotSupported = static_cast<int32_t>(0x80700009);
inline constexpr int32_t kMfStorageDirectoryFailed = static_cast<int32_t>(0x8070000F);

// What a page asks of a module.
struct MfModuleConfig {
  std::string key_system;
  bool allow_distinctive_identifier = false;
  bool allow_persistent_state = false;
  bool use_hw_secure_codecs = false;
};

// Creates the platform module for `config` from `factory` (released before the return):
// a configuration store, an access object, a storage directory under `store_path` derived from
// `origin_id` and the key system, and a properties store. 0 and the module in `module`, or the
// first failure with `module` untouched.
int32_t CreatePlatformCdm(std::shared_ptr<platform::PlatformCdmFactory> factory, const MfModuleConfig& config,
                          const std::string& store_path, const std::optional<std::vector<uint8_t>>& client_token,
                          const base::RandomToken& origin_id, std::shared_ptr<platform::PlatformCdm>* module);
// The directory CreatePlatformCdm makes: <store path>/<origin id in hex>/<key system>, the key
// system's characters other than letters, digits, '.', '-' and '_' written as '_'.
std::string PlatformCdmStorageDirectory(const std::string& store_path, const base::RandomToken& origin_id,
                                        const std::string& key_system);

// Asks `factory` whether it plays `content_type` under `key_system`.
bool IsTypeSupportedByFactory(std::shared_ptr<platform::PlatformCdmFactory> factory, const std::string& key_system,
                              const std::string& content_type);

// The platform decryption is built into every Linux form of the runtime.
bool IsMfPlatformSupported();

class MfDecryptionLibrary {
 public:
  // The system's factory of a key system (the Linux form's CreateSystemPlatformCdmFactory).
  using SystemFactory = std::function<int32_t(const std::u16string&, std::shared_ptr<platform::PlatformCdmFactory>*)>;
  explicit MfDecryptionLibrary(SystemFactory system_factory);
  MfDecryptionLibrary(const MfDecryptionLibrary&) = delete;
  MfDecryptionLibrary& operator=(const MfDecryptionLibrary&) = delete;

  // The process's library, over the system factory of the Linux form.
  static MfDecryptionLibrary& ForProcess();

  // Once (a second call is a programming error). An empty path uses the system's factory; any
  // other is loaded only when it is an absolute path to a file only its owner can write.
  void Initialize(const std::string& path);
  int32_t GetFactory(const std::string& key_system, std::shared_ptr<platform::PlatformCdmFactory>* factory);

  bool initialized() const { return initialized_; }
  bool library_loaded() const { return library_ != nullptr; }
  int activation_attempts() const { return activation_attempts_; }

 private:
  int32_t ActivateMfFactory();

  SystemFactory system_factory_;
  base::NativeLibrary library_ = nullptr;
  bool initialized_ = false;
  std::string path_;
  std::string key_system_;
  std::shared_ptr<platform::PlatformCdmFactory> factory_;
  bool activation_tried_ = false;
  int activation_attempts_ = 0;
};

void InitializeMfLibrary(const std::string& path);
int32_t GetMfFactory(const std::string& key_system, std::shared_ptr<platform::PlatformCdmFactory>* factory);

// Makes modules for one page: origin data from the services, modules that outlive the factory.
class MfDecryptionModuleFactory : public std::enable_shared_from_this<MfDecryptionModuleFactory> {
 public:
  // (module or null, error text), posted to the creating thread.
  using CreatedCallback = std::function<void(std::shared_ptr<MfDecryptionModule>, const std::string& error)>;

  MfDecryptionModuleFactory(std::unique_ptr<CdmHostServices> services, MfDecryptionLibrary& library);

  void Create(const MfModuleConfig& config, MfDecryptionModule::SessionCallbacks sessions, CreatedCallback created);
  // Client tokens the modules asked to store, by the latest one.
  const std::optional<std::vector<uint8_t>>& stored_client_token() const { return stored_client_token_; }

 private:
  void CreateMfModule(const MfModuleConfig& config, MfDecryptionModule::SessionCallbacks sessions,
                      CreatedCallback created, std::optional<MfOriginData> origin);

  std::unique_ptr<CdmHostServices> services_;
  MfDecryptionLibrary& library_;
  std::optional<std::vector<uint8_t>> stored_client_token_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_DECRYPTION_MF_MODULE_FACTORY_H_
