// The promise and session vocabulary shared by the decryption modules.
#ifndef BRONTILE_MEDIA_DECRYPTION_CDM_TYPES_H_
#define BRONTILE_MEDIA_DECRYPTION_CDM_TYPES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace media {

// The numbers are written out and 2 is not among them, so code that turns an integer into this
// type cannot rely on a simple range check from 0 to 3.
enum class PromiseException : uint32_t { kNotSupported = 0, kInvalidState = 1, kTypeError = 3 };

enum class KeyStatusCode : uint32_t {
  kUsable = 0,
  kInternalError = 1,
  kExpired = 2,
  kOutputRestricted = 3,
  kOutputDownscaled = 4,
  kStatusPending = 5,
  kReleased = 6,
};

struct KeyStatusEntry {
  std::vector<uint8_t> key_id;
  // A default-made entry counts as usable, so whoever fills one in for a key in another state must
  // set the status explicitly.
  KeyStatusCode status = KeyStatusCode::kUsable;
  uint32_t system_code = 0;
  // Two entries are equal when key id, status and system code all match, which lets whole
  // KeyStatusList values be compared, order included.
  bool operator==(const KeyStatusEntry&) const = default;
};
using KeyStatusList = std::vector<KeyStatusEntry>;

enum class SessionMessageType : uint32_t {
  kLicenceRequest = 0,
  kLicenceRenewal = 1,
  kLicenceRelease = 2,
  kIndividualizationRequest = 3,
};
enum class SessionClosedReason : uint32_t {
  kInternalError = 0,
  kClosedByRequest = 1,
  kReleaseAcknowledged = 2,
  kHardwareContextReset = 3,
  kResourceEvicted = 4,
};
enum class InitDataKind : uint32_t { kUnknown = 0, kWebM = 1, kCenc = 2, kKeyIds = 3 };
enum class ClearKeySessionType : uint32_t { kTemporary = 0, kPersistentLicence = 1 };

// Each operation of a decryption module owns one promise and settles it once.
class ResultPromise {
 public:
  // Promises are handed around as unique_ptr to an abstract type, so deleting through the base
  // must reach the concrete destructor.
  virtual ~ResultPromise() = default;
  // Rejection looks the same for each kind of promise and lives in the base; Resolve is declared
  // in the derived types because the value it delivers differs.
  virtual void Reject(PromiseException exception, uint32_t system_code,
                      const std::string& message) = 0;
};
class SimpleResultPromise : public ResultPromise {
 public:
  virtual void Resolve() = 0;
};
class SessionResultPromise : public ResultPromise {
 public:
  // The id delivered here is what names the session in later update, close and remove calls.
  virtual void Resolve(const std::string& session_id) = 0;
};
class KeyStatusResultPromise : public ResultPromise {
 public:
  virtual void Resolve(KeyStatusCode status) = 0;
};

// The session operations every decryption module offers the media stack; each settles its
// promise once.
class DecryptionModule {
 public:
  virtual ~DecryptionModule() = default;
  // Taking the promise by unique_ptr moves it into the module, which has to keep it alive until it
  // is settled; the caller can no longer reach it.
  virtual void SetCertificate(const std::vector<uint8_t>& certificate,
                              std::unique_ptr<SimpleResultPromise> promise) = 0;
  // The bytes of `init_data` carry no type of their own, so `init_data_kind` has to match their
  // format.
  virtual void NewSessionWithRequest(ClearKeySessionType session_type, InitDataKind init_data_kind,
                                     const std::vector<uint8_t>& init_data,
                                     std::unique_ptr<SessionResultPromise> promise) = 0;
  // Unlike a new session, the id is an input here, and the promise delivers a session id again on
  // success.
  virtual void LoadPersistedSession(ClearKeySessionType session_type, const std::string& session_id,
                                    std::unique_ptr<SessionResultPromise> promise) = 0;
  virtual void UpdateSessionKeys(const std::string& session_id, const std::vector<uint8_t>& response,
                                 std::unique_ptr<SimpleResultPromise> promise) = 0;
  virtual void CloseSessionById(const std::string& session_id,
                                std::unique_ptr<SimpleResultPromise> promise) = 0;
  virtual void RemoveSessionKeys(const std::string& session_id,
                                 std::unique_ptr<SimpleResultPromise> promise) = 0;
};

using SessionMessageCallback = std::function<void(
    const std::string& session_id, SessionMessageType type, const std::vector<uint8_t>& message)>;
using SessionKeysChangeCallback = std::function<void(
    const std::string& session_id, bool has_additional_usable_key, KeyStatusList keys)>;
using SessionClosedCallback =
    std::function<void(const std::string& session_id, SessionClosedReason reason)>;

}  // namespace media

#endif  // BRONTILE_MEDIA_DECRYPTION_CDM_TYPES_H_
