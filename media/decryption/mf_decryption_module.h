// The decryption module over the platform's content decryption: one platform session per
// session, numbered while its id is unknown, every platform result recorded, the platform's loss
// of its hardware context turned into closed sessions and a new platform module.
#ifndef BRONTILE_MEDIA_DECRYPTION_MF_DECRYPTION_MODULE_H_
#define BRONTILE_MEDIA_DECRYPTION_MF_DECRYPTION_MODULE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "media/base/encoded_buffer.h"
#include "media/decryption/cdm_types.h"
#include "platform/media/platform_cdm.h"

namespace media {

inline constexpr char kCdmUnavailable[] = "CDM Unavailable";
// The prefix of the id given to a session whose platform context was lost as it was made.
inline constexpr char kSubstituteSessionIdPrefix[] = "Reset-";
// The type query of a policy check, with the HDCP number: 2 for versions 8 and 9, else 1.
inline constexpr char kHdcpPolicyQuery[] = "video/mp4;codecs=\"avc1\";features=\"hdcp=%d\"";
// The init data type name of a kind the platform has no name for.
inline constexpr char kUnknownInitDataType[] = "unknown";

using SessionExpirationCallback = std::function<void(const std::string& session_id, base::Time expiration)>;

class MfDecryptionSession;

class MfDecryptionModule : public DecryptionModule, public std::enable_shared_from_this<MfDecryptionModule> {
 public:
  // What the factory gives: making the platform module, asking whether a type is supported, and
  // two hooks the module reports through.
  struct FactoryCallbacks {
    std::function<int32_t(std::shared_ptr<platform::PlatformCdm>*)> create_platform_module;
    std::function<void(const std::string& query, std::function<void(bool)> reply)> is_type_supported;
    std::function<void(const std::vector<uint8_t>&)> store_client_token;
    std::function<void(int32_t event)> report_event;
  };
  struct SessionCallbacks {
    SessionMessageCallback message;
    SessionClosedCallback closed;
    SessionKeysChangeCallback keys_change;
    SessionExpirationCallback expiration;
  };
  // Module events reported through report_event.
  static constexpr int32_t kHardwareContextResetEvent = 1;

  MfDecryptionModule(std::string histogram_prefix, FactoryCallbacks factory, SessionCallbacks sessions);
  ~MfDecryptionModule() override;

  // Makes the platform module; its result code.
  int32_t Initialize();

  void SetCertificate(const std::vector<uint8_t>& certificate, std::unique_ptr<SimpleResultPromise> promise) override;
  void NewSessionWithRequest(ClearKeySessionType session_type, InitDataKind init_data_kind,
                             const std::vector<uint8_t>& init_data,
                             std::unique_ptr<SessionResultPromise> promise) override;
  void LoadPersistedSession(ClearKeySessionType session_type, const std::string& session_id,
                            std::unique_ptr<SessionResultPromise> promise) override;
  void UpdateSessionKeys(const std::string& session_id, const std::vector<uint8_t>& response,
                         std::unique_ptr<SimpleResultPromise> promise) override;
  void CloseSessionById(const std::string& session_id, std::unique_ptr<SimpleResultPromise> promise) override;
  void RemoveSessionKeys(const std::string& session_id, std::unique_ptr<SimpleResultPromise> promise) override;
  void QueryKeyStatusForPolicy(uint32_t min_hdcp_version, std::unique_ptr<KeyStatusResultPromise> promise);

  // Decrypts a CENC buffer through the platform module; null when it cannot.
  EncodedBufferRef Decrypt(const EncodedMediaBuffer& buffer, int32_t* result = nullptr);

  bool available() const { return platform_module_ != nullptr; }
  size_t pending_session_count() const { return pending_sessions_.size(); }
  size_t session_count() const { return sessions_.size(); }
  const std::string& histogram_prefix() const { return histogram_prefix_; }
  platform::PlatformCdm* platform_module() const { return platform_module_.get(); }

 private:
  // The update and removal path: `failure` is the rejection's message.
  void RunKeysOperation(const std::string& session_id, std::unique_ptr<SimpleResultPromise> promise,
                        const char* failure, const std::function<int32_t(MfDecryptionSession&)>& operation);
  void CloseSessionWithReason(const std::string& session_id, SessionClosedReason reason,
                              std::unique_ptr<SimpleResultPromise> promise);
  bool OnSessionIdKnown(int32_t pending_number, const std::shared_ptr<std::unique_ptr<SessionResultPromise>>& promise,
                        const std::string& session_id);
  // Resolves with a substitute id, reports the session closed by the reset and handles the reset.
  void ResolveWithSubstituteSession(std::unique_ptr<SessionResultPromise> promise);
  // Closes every session with reason 3 and makes a new platform module.
  void OnHardwareContextReset();

  const std::string histogram_prefix_;
  FactoryCallbacks factory_;
  SessionCallbacks session_callbacks_;
  std::shared_ptr<platform::PlatformCdm> platform_module_;
  int32_t next_pending_number_ = 0;
  std::map<int32_t, std::shared_ptr<MfDecryptionSession>> pending_sessions_;
  std::map<std::string, std::shared_ptr<MfDecryptionSession>> sessions_;
};

class MfDecryptionSession : public std::enable_shared_from_this<MfDecryptionSession> {
 public:
  using SessionIdCallback = std::function<bool(const std::string& session_id)>;

  MfDecryptionSession(std::string histogram_prefix, SessionMessageCallback message,
                      SessionKeysChangeCallback keys_change, SessionExpirationCallback expiration);

  // Makes the platform session; the platform's result.
  int32_t Create(platform::PlatformCdm& module, ClearKeySessionType session_type);
  // Each answers 0 for a result that is not a failure, else the result.
  int32_t GenerateRequest(InitDataKind kind, const std::vector<uint8_t>& init_data, SessionIdCallback on_id);
  int32_t Update(const std::vector<uint8_t>& response);
  int32_t Close();
  int32_t Remove();

  // Called from the platform's events: the id, once known; the key statuses.
  bool TakeSessionId();
  void ReportKeyStatuses();
  void OnKeyMessage(uint32_t message_type, const std::vector<uint8_t>& message);

  const std::string& session_id() const { return session_id_; }

 private:
  int32_t Record(const char* operation, int32_t result) const;

  const std::string histogram_prefix_;
  SessionMessageCallback message_;
  SessionKeysChangeCallback keys_change_;
  SessionExpirationCallback expiration_;
  std::shared_ptr<platform::PlatformCdmSession> platform_session_;
  std::shared_ptr<platform::PlatformCdmSessionEvents> events_;
  SessionIdCallback on_session_id_;
  std::string session_id_;
};

// The init data type names of the platform: "webm", "cenc", "keyids", else kUnknownInitDataType.
const char* InitDataTypeName(InitDataKind kind);
KeyStatusCode KeyStatusFromPlatform(platform::PlatformKeyStatus status);

}  // namespace media

#endif  // BRONTILE_MEDIA_DECRYPTION_MF_DECRYPTION_MODULE_H_
