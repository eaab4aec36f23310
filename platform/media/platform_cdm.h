// The platform's content decryption: a factory per key system, the access object of one
// configuration, the module and its sessions, described by property stores. Results are 32-bit
// codes, negative for failure. The Linux form serving a key system of ours lives with the media
// stack's decryption (media/decryption/platform_clear_key_cdm.h).
#ifndef BRONTILE_PLATFORM_MEDIA_PLATFORM_CDM_H_
#define BRONTILE_PLATFORM_MEDIA_PLATFORM_CDM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/guid.h"

namespace platform {

inline constexpr int32_t kPlatformOk = 0;
inline constexpr int32_t kPlatformFailed = static_cast<int32_t>(0x80004005);
inline constexpr int32_t kPlatformNoInterface = static_cast<int32_t>(0x80004002);
inline constexpr int32_t kPlatformInvalidArgument = static_cast<int32_t>(0x80070057);
inline constexpr int32_t kPlatformOutOfMemory = static_cast<int32_t>(0x8007000E);
inline constexpr int32_t kPlatformInvalidState = static_cast<int32_t>(0x8007139F);
inline constexpr int32_t kPlatformNotSupported = static_cast<int32_t>(0x80070032);
// The module's hardware decryption context was lost (a GPU reset, say).
inline constexpr int32_t kPlatformHardwareContextReset = static_cast<int32_t>(0x8004CD12);

// Value types of property stores, by their platform numbers.
enum PropertyType : uint16_t {
  kPropertyEmpty = 0,
  kPropertyText = 8,        // a counted text
  kPropertyObject = 13,     // an object (here: a property store)
  kPropertyUint32 = 19,
  kPropertyWideText = 31,   // a NUL-terminated 16-bit text
  kPropertyBytes = 0x1011,  // a vector of bytes
  kPropertyList = 0x100C,   // a vector of values
};

class PropertyStore;

struct PropertyValue {
  uint16_t type = kPropertyEmpty;
  uint32_t number = 0;
  std::u16string text;
  std::vector<uint8_t> bytes;
  std::vector<PropertyValue> list;
  std::shared_ptr<PropertyStore> store;
};

struct PropertyKey {
  Guid format;
  uint32_t id = 0;
  friend bool operator==(const PropertyKey&, const PropertyKey&) = default;
};

// A plain record of keyed values, in the order they were first set.
class PropertyStore {
 public:
  int32_t SetValue(const PropertyKey& key, PropertyValue value);
  // Null when the key has no value.
  const PropertyValue* GetValue(const PropertyKey& key) const;
  size_t size() const { return values_.size(); }
  const std::pair<PropertyKey, PropertyValue>& at(size_t i) const { return values_[i]; }

 private:
  std::vector<std::pair<PropertyKey, PropertyValue>> values_;
};

// The platform's key statuses.
enum class PlatformKeyStatus : uint32_t {
  kUsable = 0,
  kExpired = 1,
  kOutputDownscaled = 2,
  kOutputNotAllowed = 3,
  kStatusPending = 4,
  kInternalError = 5,
  kReleased = 6,
  kOutputRestricted = 7,
};
struct PlatformKeyStatusEntry {
  std::vector<uint8_t> key_id;
  PlatformKeyStatus status = PlatformKeyStatus::kUsable;
};

// The events a session raises, on the thread that made it.
class PlatformCdmSessionEvents {
 public:
  virtual ~PlatformCdmSessionEvents() = default;
  // message type: 0 licence request, 1 renewal, 2 release, 3 individualisation request.
  virtual void OnKeyMessage(uint32_t message_type, const std::vector<uint8_t>& message) = 0;
  virtual void OnKeyStatusChange() = 0;
};

// One encrypted sample as the platform decrypts it: AES-CTR subsamples over the data.
struct PlatformEncryptedSample {
  std::vector<uint8_t> data;
  std::string key_id;
  std::string iv;
  std::vector<std::pair<uint32_t, uint32_t>> subsamples;  // {clear bytes, encrypted bytes}
};

class PlatformCdmSession {
 public:
  virtual ~PlatformCdmSession() = default;
  virtual int32_t GetSessionId(std::u16string* id) = 0;
  virtual int32_t GetKeyStatuses(std::vector<PlatformKeyStatusEntry>* statuses) = 0;
  virtual int32_t GenerateRequest(const std::u16string& init_data_type, const uint8_t* data, uint32_t size) = 0;
  virtual int32_t Update(const uint8_t* response, uint32_t size) = 0;
  virtual int32_t Close() = 0;
  virtual int32_t Remove() = 0;
};

class PlatformCdm {
 public:
  virtual ~PlatformCdm() = default;
  virtual int32_t SetServerCertificate(const uint8_t* data, uint32_t size) = 0;
  // session type: 0 temporary, 1 persistent licence.
  virtual int32_t CreateSession(uint32_t session_type, std::shared_ptr<PlatformCdmSessionEvents> events,
                                std::shared_ptr<PlatformCdmSession>* session) = 0;
  // The clear bytes of `sample` with a key of one of the module's sessions.
  virtual int32_t Decrypt(const PlatformEncryptedSample& sample, std::vector<uint8_t>* clear) = 0;
};

class PlatformCdmAccess {
 public:
  virtual ~PlatformCdmAccess() = default;
  virtual int32_t CreateContentDecryptionModule(const PropertyStore& properties,
                                                std::shared_ptr<PlatformCdm>* module) = 0;
  virtual const PropertyStore& configuration() const = 0;
};

class PlatformCdmFactory {
 public:
  virtual ~PlatformCdmFactory() = default;
  virtual bool IsTypeSupported(const std::u16string& key_system, const std::u16string& content_type) = 0;
  virtual int32_t CreateContentDecryptionModuleAccess(
      const std::u16string& key_system, const std::vector<std::shared_ptr<PropertyStore>>& configurations,
      std::shared_ptr<PlatformCdmAccess>* access) = 0;
};

// What a separately shipped decryption library activates: an object asked for its factory.
class PlatformActivatedObject {
 public:
  virtual ~PlatformActivatedObject() = default;
  // kPlatformNoInterface when the object is not a decryption factory.
  virtual int32_t QueryCdmFactory(std::shared_ptr<PlatformCdmFactory>* factory) = 0;
};
class PlatformActivationFactory {
 public:
  virtual ~PlatformActivationFactory() = default;
  virtual int32_t ActivateInstance(std::shared_ptr<PlatformActivatedObject>* object) = 0;
};
// The library's entry point: the activation factory of a class name.
inline constexpr char kCdmActivationEntryPoint[] = "BrontileCdmFactoryEntry";
using CdmActivationEntry = int32_t (*)(const char16_t* class_name, std::shared_ptr<PlatformActivationFactory>* out);

// Property keys of the decryption configuration and the module's properties.
inline constexpr Guid kCdmPropertyFormat = {0x2E8B9C5A, 0x4F1D, 0x4B7C, {0x9E, 0x31, 0x6A, 0x02, 0xD4, 0x58, 0xB3, 0x17}};
inline constexpr PropertyKey kCdmInitDataTypes{kCdmPropertyFormat, 1};        // list
inline constexpr PropertyKey kCdmVideoCapabilities{kCdmPropertyFormat, 2};    // list of stores
inline constexpr PropertyKey kCdmDistinctiveId{kCdmPropertyFormat, 3};        // number
inline constexpr PropertyKey kCdmPersistedState{kCdmPropertyFormat, 4};       // number
inline constexpr PropertyKey kCdmRobustness{kCdmPropertyFormat, 5};           // text
inline constexpr PropertyKey kCdmStorePath{kCdmPropertyFormat, 6};            // wide text
inline constexpr PropertyKey kCdmClientToken{kCdmPropertyFormat, 7};          // bytes
inline constexpr PropertyKey kCdmStorageDirectory{kCdmPropertyFormat, 8};     // wide text

}  // namespace platform

#endif  // BRONTILE_PLATFORM_MEDIA_PLATFORM_CDM_H_
