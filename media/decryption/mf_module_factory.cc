/*
 * Turns a page's key system and origin data into a working platform decryption module. Library
 * initialisation comes first, since asking for a factory before it is refused. A module request
 * then fetches the origin data, builds callbacks that reach the process's library, and initialises
 * a module through them. The library activates one platform factory and keeps it, while each
 * platform module gets its own access object, configuration and storage directory. Failures travel
 * as negative result codes until the last step, where they become a histogram sample and an error
 * text.
 */
#include "media/decryption/mf_module_factory.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "media/decryption/key_systems.h"
#include "media/decryption/library_loader.h"
#include "media/decryption/platform_clear_key_cdm.h"

namespace media {

namespace {

// Appended straight to a prefix that already ends in a dot, so it forms the last part of the
// histogram name.
constexpr char kInitializeOperation[] = "Initialize";
constexpr char kFirstInitializeSuffix[] = "FirstInitializeResult";
// With the next two texts this builds one log line, for example "LoadModule cannot load the module
// /opt/x.so failed: no such file."
constexpr char kLoadOperation[] = "LoadModule";
constexpr char kCannotLoad[] = " cannot load the module ";
constexpr char kLoadErrorText[] = " failed: ";
constexpr char kActivationSuffix[] = "FactoryActivationOutcome";
constexpr char kNotLoaded[] = "The CDM library is not loaded";
constexpr char kMissingEntryPoint[] = "Missing entry point ";
// The robustness a hardware-secure configuration asks for.
constexpr char16_t kHardwareRobustness[] = u"HW_SECURE_ALL";
// Pins the length of each text at compile time; the 1 taken off is the terminating NUL that sizeof
// counts. Rewording one of these texts means changing its number here too, or the build stops.
static_assert(sizeof(kInitializeOperation) - 1 == 10 && sizeof(kLoadOperation) - 1 == 10 &&
              sizeof(kCannotLoad) - 1 == 24 && sizeof(kLoadErrorText) - 1 == 9 &&
              sizeof(kActivationSuffix) - 1 == 24 && sizeof(kNotLoaded) - 1 == 29 &&
              sizeof(kMissingEntryPoint) - 1 == 20 && sizeof(platform::kCdmActivationEntryPoint) - 1 == 23 &&
              sizeof(kNoOriginData) - 1 == 38 && sizeof(kNoOriginId) - 1 == 32 &&
              sizeof(kModuleInitializeFailed) - 1 == 26 && sizeof(kMfModuleHistogramPrefix) - 1 == 29 &&
              sizeof(kMfLibraryHistogramPrefix) - 1 == 29);

// Pads both halves to 16 digits, so high 1 and low 2 give 0000000000000001 followed by
// 0000000000000002. Without the padding, different tokens could run together into the same
// directory name.
std::string HexOf(const base::RandomToken& token) { return absl::StrFormat("%016X%016X", token.high, token.low); }

// The system's description of a result code.
std::string DescribeResult(int32_t result) {
  // The cast prints the bits of a negative code, so a storage directory failure reads 0x8070000F.
  // It is the number alone, with no text looked up.
  return absl::StrFormat("0x%08X", static_cast<uint32_t>(result));
}

}  // namespace

// Computes the path without touching the disk. The origin's hex name sits above the key system's,
// so one origin's key systems share a parent directory.
std::string PlatformCdmStorageDirectory(const std::string& store_path, const base::RandomToken& origin_id,
                                        const std::string& key_system) {
  std::string name;
  for (char c : key_system) {
    // A slash is not plain, so "a/b" becomes "a_b" and stays a single path component. The test
    // works on bytes: a character that takes two bytes in UTF-8 turns into two underscores.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    name += plain ? c : '_';
  }
  // "." and ".." would name the directory itself or its parent.
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) name = "_" + name;
  return (std::filesystem::path(store_path) / HexOf(origin_id) / name).string();
}

// Runs in a fixed order: key system check, access object, storage directory, then the module
// itself. The store path is examined after access has been granted, so an unsupported key system
// is reported ahead of an empty path.
int32_t CreatePlatformCdm(std::shared_ptr<platform::PlatformCdmFactory> factory, const MfModuleConfig& config,
                          const std::string& store_path, const std::optional<std::vector<uint8_t>>& client_token,
                          const base::RandomToken& origin_id, std::shared_ptr<platform::PlatformCdm>* module) {
  if (!factory) return platform::kPlatformInvalidArgument;
  const std::u16string key_system = base::Utf8ToUtf16(config.key_system);
  if (!factory->IsTypeSupported(key_system, u"")) return kMfKeySystemNotSupported;

  // The one configuration: no init data types named, one video capability, identifier and state
  // both required.
  auto configuration = std::make_shared<platform::PropertyStore>();
  platform::PropertyValue init_data_types;
  init_data_types.type = platform::kPropertyList;
  configuration->SetValue(platform::kCdmInitDataTypes, init_data_types);
  auto capability = std::make_shared<platform::PropertyStore>();
  // Without hardware codecs the capability store stays empty, yet it is still added to the list
  // below, so the platform sees one video capability either way.
  if (config.use_hw_secure_codecs) {
    platform::PropertyValue robustness;
    robustness.type = platform::kPropertyText;
    robustness.text = kHardwareRobustness;
    capability->SetValue(platform::kCdmRobustness, robustness);
  }
  platform::PropertyValue capabilities;
  capabilities.type = platform::kPropertyList;
  platform::PropertyValue element;
  element.type = platform::kPropertyObject;
  element.store = capability;
  capabilities.list.push_back(element);
  configuration->SetValue(platform::kCdmVideoCapabilities, capabilities);
  platform::PropertyValue required;
  required.type = platform::kPropertyUint32;
  required.number = 1;
  configuration->SetValue(platform::kCdmDistinctiveId, required);
  configuration->SetValue(platform::kCdmPersistedState, required);

  std::shared_ptr<platform::PlatformCdmAccess> access;
  int32_t result = factory->CreateContentDecryptionModuleAccess(key_system, {configuration}, &access);
  // Drops this function's reference as soon as the access object has been asked for; nothing below
  // needs the factory.
  factory.reset();
  if (result < 0) return result;
  // A success code with no object is turned into a failure here, because access is dereferenced
  // further down.
  if (!access) return platform::kPlatformFailed;

  if (store_path.empty()) return platform::kPlatformInvalidArgument;
  const std::string directory = PlatformCdmStorageDirectory(store_path, origin_id, config.key_system);
  std::error_code error;
  // The error_code form reports failure without throwing, and a directory left by an earlier run
  // is not an error. The check that follows confirms that the path really is a directory.
  std::filesystem::create_directories(directory, error);
  if (error || !std::filesystem::is_directory(directory)) return kMfStorageDirectoryFailed;

  platform::PropertyStore properties;
  platform::PropertyValue path;
  path.type = platform::kPropertyWideText;
  // The platform gets both the root shared by all origins, here, and the directory of this origin
  // and key system, under kCdmStorageDirectory.
  path.text = base::Utf8ToUtf16(store_path);
  properties.SetValue(platform::kCdmStorePath, path);
  // An absent token leaves the property out altogether, while a token that is present but empty is
  // still set.
  if (client_token) {
    platform::PropertyValue token;
    token.type = platform::kPropertyBytes;
    token.bytes = *client_token;
    properties.SetValue(platform::kCdmClientToken, token);
  }
  platform::PropertyValue storage;
  storage.type = platform::kPropertyWideText;
  storage.text = base::Utf8ToUtf16(directory);
  properties.SetValue(platform::kCdmStorageDirectory, storage);

  std::shared_ptr<platform::PlatformCdm> created;
  result = access->CreateContentDecryptionModule(properties, &created);
  if (result >= 0 && created) *module = std::move(created);
  return result;
}

bool IsTypeSupportedByFactory(std::shared_ptr<platform::PlatformCdmFactory> factory, const std::string& key_system,
                              const std::string& content_type) {
  if (!factory) return false;
  return factory->IsTypeSupported(base::Utf8ToUtf16(key_system), base::Utf8ToUtf16(content_type));
}

bool IsMfPlatformSupported() { return true; }

MfDecryptionLibrary::MfDecryptionLibrary(SystemFactory system_factory) : system_factory_(std::move(system_factory)) {}

MfDecryptionLibrary& MfDecryptionLibrary::ForProcess() {
  // Allocated once and never deleted, so references and pointers to it stay valid through process
  // exit. Initialisation of a function-local static is thread-safe.
  static MfDecryptionLibrary* const library = new MfDecryptionLibrary(&CreateSystemPlatformCdmFactory);
  return *library;
}

// A load failure is logged and recorded but not returned. Callers learn of it from GetFactory,
// which then fails with kMfLibraryNotLoaded.
void MfDecryptionLibrary::Initialize(const std::string& path) {
  CHECK(!initialized_) << "the platform decryption library is initialised once";
  initialized_ = true;
  // Kept even if loading fails: activation looks at this path to choose its branch, so a broken
  // library never falls back to the system's factory.
  path_ = path;
  if (path.empty()) return;
  const std::string prefix = std::string(kMfLibraryHistogramPrefix) + "Library";
  const base::TimeTicks start = base::TimeTicks::Now();
  base::NativeLibraryLoadError error;
  struct stat info;
  const bool exists = stat(path.c_str(), &info) == 0;
  // A library any other user could replace would run their code here: refuse it.
  if (base::IsTrustedLibraryPath(path)) {
    library_ = base::LoadNativeLibrary(path, &error);
  } else {
    // A file that exists but is refused gets EPERM and is counted below as kLoadFailed; one that
    // is not there gets ENOENT and counts as kFileMissing.
    error = {exists ? EPERM : ENOENT, exists ? "not an absolute path to a file only its owner can write" : "no such file"};
  }
  if (library_) {
    RecordLoadDuration(prefix, base::TimeTicks::Now() - start);
    RecordLoadOutcome(prefix, LibraryLoadResult::kSuccess);
    return;
  }
  LOG(ERROR) << kLoadOperation << kCannotLoad << path << kLoadErrorText << error.message << ".";
  RecordLoadOutcome(prefix, exists ? LibraryLoadResult::kLoadFailed : LibraryLoadResult::kFileMissing);
  RecordLoadError(prefix, error);
}

int32_t MfDecryptionLibrary::GetFactory(const std::string& key_system,
                                        std::shared_ptr<platform::PlatformCdmFactory>* factory) {
  if (!initialized_) return platform::kPlatformInvalidState;
  if (key_system.empty()) return platform::kPlatformInvalidArgument;
  // The first non-empty key system claims the library, even if activation then fails. After a call
  // with "a", a call with "b" gets kPlatformInvalidState for the life of this object.
  if (key_system_.empty()) key_system_ = key_system;
  if (key_system != key_system_) return platform::kPlatformInvalidState;  // one key system per process
  // A factory activated earlier is handed out again, so later callers share it and skip
  // activation.
  if (!factory_) {
    const int32_t result = ActivateMfFactory();
    if (result < 0) {
      base::RecordHistogramSample(std::string(kMfLibraryHistogramPrefix) + kActivationSuffix, result);
      return result;
    }
  }
  *factory = factory_;
  return platform::kPlatformOk;
}

int32_t MfDecryptionLibrary::ActivateMfFactory() {
  // Activation gets a single attempt. The first failure returns its real cause; later calls get
  // kPlatformInvalidState from here, and GetFactory records that sample too.
  if (activation_tried_) return platform::kPlatformInvalidState;
  activation_tried_ = true;
  ++activation_attempts_;
  std::shared_ptr<platform::PlatformCdmFactory> factory;
  if (path_.empty()) {
    const int32_t result = system_factory_ ? system_factory_(base::Utf8ToUtf16(key_system_), &factory)
                                           : platform::kPlatformNotSupported;
    if (result < 0) return result;
    factory_ = std::move(factory);
    return platform::kPlatformOk;
  }
  if (!library_) {
    LOG(ERROR) << kNotLoaded;
    return kMfLibraryNotLoaded;
  }
  platform::CdmActivationEntry entry = nullptr;
  if (!base::BindNativeLibraryFunction(library_, platform::kCdmActivationEntryPoint, entry)) {
    LOG(ERROR) << kMissingEntryPoint << platform::kCdmActivationEntryPoint;
    return kMfEntryPointMissing;
  }
  // For key system "com.example.drm" the class is
  // "com.example.drm.ContentDecryptionModuleFactory".
  const std::u16string class_name = base::Utf8ToUtf16(key_system_ + kMfFactoryClassSuffix);
  std::shared_ptr<platform::PlatformActivationFactory> activation;
  // Three steps lead from the entry point to the factory: activation factory, activated object,
  // then the query. Each checks the code and then the pointer, since a success code alone does not
  // prove that an object came back.
  int32_t result = entry(class_name.c_str(), &activation);
  if (result < 0) return result;
  if (!activation) return platform::kPlatformFailed;
  std::shared_ptr<platform::PlatformActivatedObject> object;
  result = activation->ActivateInstance(&object);
  if (result < 0) return result;
  if (!object) return platform::kPlatformFailed;
  result = object->QueryCdmFactory(&factory);
  if (result < 0) return result;
  if (!factory) return platform::kPlatformNoInterface;
  // Stored once every step has succeeded, so a failed activation leaves factory_ null.
  factory_ = std::move(factory);
  return platform::kPlatformOk;
}

void InitializeMfLibrary(const std::string& path) { MfDecryptionLibrary::ForProcess().Initialize(path); }

int32_t GetMfFactory(const std::string& key_system, std::shared_ptr<platform::PlatformCdmFactory>* factory) {
  return MfDecryptionLibrary::ForProcess().GetFactory(key_system, factory);
}

MfDecryptionModuleFactory::MfDecryptionModuleFactory(std::unique_ptr<CdmHostServices> services,
                                                     MfDecryptionLibrary& library)
    : services_(std::move(services)), library_(library) {}

// The object must be owned by a shared_ptr, or weak_from_this yields an empty pointer. If the
// factory is gone when the origin data arrives, the request ends there and created is not called.
void MfDecryptionModuleFactory::Create(const MfModuleConfig& config, MfDecryptionModule::SessionCallbacks sessions,
                                       CreatedCallback created) {
  std::weak_ptr<MfDecryptionModuleFactory> weak = weak_from_this();
  services_->GetMfOriginData([weak, config, sessions, created](std::optional<MfOriginData> origin) {
    if (auto factory = weak.lock()) factory->CreateMfModule(config, sessions, created, std::move(origin));
  });
}

void MfDecryptionModuleFactory::CreateMfModule(const MfModuleConfig& config,
                                               MfDecryptionModule::SessionCallbacks sessions,
                                               CreatedCallback created, std::optional<MfOriginData> origin) {
  // The answer is posted, so the caller never sees it inside its own call.
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  // Takes its arguments by value because the posted task runs after this method has returned.
  auto answer = [runner, created](std::shared_ptr<MfDecryptionModule> module, std::string error) {
    if (runner)
      runner->PostTask(base::SourceLocation::Current(), base::BindOnce([created, module, error] { created(module, error); }));
  };
  if (!origin) return answer(nullptr, kNoOriginData);
  // The origin id names the storage directory, so without one the stored state of different
  // origins could not be kept apart.
  if (origin->origin_id.is_empty()) return answer(nullptr, kNoOriginId);

  const std::string prefix = kMfModuleHistogramPrefix +
                             KeySystemNameForMetrics(config.key_system, config.use_hw_secure_codecs) + ".";
  std::weak_ptr<MfDecryptionModuleFactory> weak = weak_from_this();
  // The callbacks live in the module, which may outlast this factory, so they hold the library by
  // plain pointer and the factory weakly. The library must therefore outlive the modules as well.
  MfDecryptionLibrary* library = &library_;
  MfDecryptionModule::FactoryCallbacks callbacks;
  // Copies the configuration and origin data so the module can call this again to replace its
  // platform module after a hardware context reset. Once the page's factory is gone, it returns
  // kPlatformInvalidState.
  callbacks.create_platform_module = [weak, library, config, origin = *origin](std::shared_ptr<platform::PlatformCdm>* out) {
    if (!weak.lock()) return platform::kPlatformInvalidState;
    std::shared_ptr<platform::PlatformCdmFactory> factory;
    const int32_t result = library->GetFactory(config.key_system, &factory);
    if (result < 0) return result;
    return CreatePlatformCdm(std::move(factory), config, origin.store_path_root, origin.client_token,
                             origin.origin_id, out);
  };
  callbacks.is_type_supported = [weak, library, key_system = config.key_system](const std::string& query,
                                                                               std::function<void(bool)> reply) {
    if (!weak.lock()) return;
    std::shared_ptr<platform::PlatformCdmFactory> factory;
    // The && skips the query when no factory could be had, so that case replies false.
    reply(library->GetFactory(key_system, &factory) >= 0 && IsTypeSupportedByFactory(factory, key_system, query));
  };
  callbacks.store_client_token = [weak](const std::vector<uint8_t>& token) {
    if (auto factory = weak.lock()) factory->stored_client_token_ = token;
  };
  callbacks.report_event = [weak](int32_t event) {
    if (weak.lock()) LOG(WARNING) << "platform decryption module event " << event;
  };

  auto module = std::make_shared<MfDecryptionModule>(prefix, std::move(callbacks), std::move(sessions));
  const int32_t result = module->Initialize();
  static std::atomic<bool> first_recorded{false};
  // The flag is shared by all factories in the process, and exchange lets exactly one caller see
  // false. That one result is recorded whether it is a success or a failure, under the prefix of
  // whichever module came first.
  if (!first_recorded.exchange(true)) base::RecordHistogramSample(prefix + kFirstInitializeSuffix, result);
  if (result < 0) {
    base::RecordHistogramSample(prefix + kInitializeOperation, result);
    // For a storage directory failure the text is "Failed to initialize CDM: 0x8070000F".
    return answer(nullptr, kModuleInitializeFailed + DescribeResult(result));
  }
  answer(module, std::string());
}

}  // namespace media
