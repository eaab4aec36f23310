// The host of a decryption module that lives in a separately loaded library: towards the media
// stack a decryption module whose promises are numbered, towards the library the host it calls.
// Every call and callback runs on the creating thread.
#ifndef BRONTILE_MEDIA_DECRYPTION_LIBRARY_CDM_HOST_H_
#define BRONTILE_MEDIA_DECRYPTION_LIBRARY_CDM_HOST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/random_token.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/base/encoded_buffer.h"
#include "media/base/video_stream_config.h"
#include "media/decryption/cdm_types.h"
#include "media/decryption/clear_key_licence.h"
#include "media/decryption/library_interface.h"
#include "media/decryption/pending_promise_map.h"
#include "media/frames/video_frame.h"

namespace media {

inline constexpr uint32_t kMaxLibrarySessionIdSize = 512;
inline constexpr uint32_t kMaxLibraryKeyCount = 1024;
inline constexpr uint32_t kMaxLibraryMessageSize = 16u << 20;

// What the platform decryption module keeps per page origin.
struct MfOriginData {
  base::RandomToken origin_id;  // empty when unknown
  std::optional<std::vector<uint8_t>> client_token;
  std::string store_path_root;
};

// The embedder's storage, platform verification and output protection services.
class CdmHostServices {
 public:
  virtual ~CdmHostServices() = default;
  virtual std::string GetOrigin() { return {}; }
  // A fresh random origin id, no client token and no store path unless the embedder keeps them.
  virtual void GetMfOriginData(std::function<void(std::optional<MfOriginData>)> done) {
    done(MfOriginData{base::RandomToken::Create(), std::nullopt, {}});
  }
  // `on_read` receives the size in KB of each file read through the storage.
  virtual void SetFileReadCallback(std::function<void(uint32_t size_kb)> on_read) {}
  using ChallengeReply = std::function<void(bool success, std::string signed_data,
                                            std::string signature, std::string certificate)>;
  virtual void ChallengePlatform(const std::string& service_id, const std::string& challenge,
                                 ChallengeReply reply) {
    reply(false, {}, {}, {});
  }
  virtual void EnableOutputProtection(uint32_t desired_mask, std::function<void(bool)> reply) {
    reply(false);
  }
  virtual void QueryOutputProtectionStatus(
      std::function<void(bool success, uint32_t link_mask, uint32_t protection_mask)> reply) {
    reply(false, 0, 0);
  }
};

struct LibraryCdmConfig {
  bool allow_distinctive_identifier = false;
  bool allow_persistent_state = false;
  bool use_hw_secure_codecs = false;
};

using ExpirationChangeCallback =
    std::function<void(const std::string& session_id, base::Time expiration)>;

// The adapter over a library instance of interface version 10 or 11.
class LibraryInstanceWrapper {
 public:
  virtual ~LibraryInstanceWrapper() = default;
  virtual int InterfaceVersion() const = 0;
  // True when the library will report initialisation through the host's callback.
  virtual bool InitInstance(bool allow_distinctive_identifier, bool allow_persistent_state,
                            bool use_hw_secure_codecs) = 0;
  virtual void ProvideCertificate(uint32_t promise_id, const uint8_t* data, uint32_t size) = 0;
  virtual bool PolicyStatus(uint32_t promise_id, uint32_t hdcp_version) = 0;
  virtual void OpenInstanceSession(uint32_t promise_id, uint32_t session_type,
                                   uint32_t init_data_type, const uint8_t* data, uint32_t size) = 0;
  virtual void LoadStoredSession(uint32_t promise_id, uint32_t session_type,
                                 const char* session_id, uint32_t length) = 0;
  virtual void ApplyResponse(uint32_t promise_id, const char* session_id, uint32_t length,
                             const uint8_t* response, uint32_t size) = 0;
  virtual void CloseInstanceSession(uint32_t promise_id, const char* session_id,
                                    uint32_t length) = 0;
  virtual void RemoveStoredSession(uint32_t promise_id, const char* session_id,
                                   uint32_t length) = 0;
  virtual uint32_t DecryptSample(const library::LibraryInputBuffer& buffer,
                                 library::DecryptedBlock* block) = 0;
  virtual uint32_t DecodeVideoSample(const library::LibraryInputBuffer& buffer,
                                     library::VideoFrameBuffer* frame) = 0;
  virtual uint32_t DecodeAudioSamples(const library::LibraryInputBuffer& buffer,
                                      library::AudioFrames* frames) = 0;
  virtual void ChallengeResponse(const library::LibraryChallengeResponse& response) = 0;
  virtual void OutputProtectionStatus(uint32_t result, uint32_t link_mask,
                                      uint32_t protection_mask) = 0;
};

class LibraryCdmHost : public DecryptionModule,
                       public library::Host,
                       public std::enable_shared_from_this<LibraryCdmHost> {
 public:
  struct Callbacks {
    SessionMessageCallback session_message;
    SessionClosedCallback session_closed;
    SessionKeysChangeCallback keys_change;
    ExpirationChangeCallback expiration_change;
  };

  // Makes the host and starts the library's instance; `initialised` settles when it is ready.
  static std::shared_ptr<LibraryCdmHost> Create(std::string key_system, LibraryCdmConfig config,
                                                library::CreateInstanceFunction create_instance,
                                                std::unique_ptr<CdmHostServices> services,
                                                Callbacks callbacks,
                                                std::unique_ptr<SimpleResultPromise> initialised);
  ~LibraryCdmHost() override;

  // DecryptionModule: each operation passes its promise's number to the library.
  void SetCertificate(const std::vector<uint8_t>& certificate,
                      std::unique_ptr<SimpleResultPromise> promise) override;
  void NewSessionWithRequest(ClearKeySessionType, InitDataKind, const std::vector<uint8_t>&,
                             std::unique_ptr<SessionResultPromise>) override;
  void LoadPersistedSession(ClearKeySessionType, const std::string&,
                            std::unique_ptr<SessionResultPromise>) override;
  void UpdateSessionKeys(const std::string&, const std::vector<uint8_t>&,
                         std::unique_ptr<SimpleResultPromise>) override;
  void CloseSessionById(const std::string&, std::unique_ptr<SimpleResultPromise>) override;
  void RemoveSessionKeys(const std::string&, std::unique_ptr<SimpleResultPromise>) override;
  void QueryKeyStatusForPolicy(uint32_t min_hdcp_version,
                               std::unique_ptr<KeyStatusResultPromise> promise);
  // Calls `done` with 0 and the clear buffer, or a non-zero status and null.
  void DecryptEncodedBuffer(library::StreamType stream_type, const EncodedMediaBuffer& buffer,
                            std::function<void(uint32_t status, EncodedBufferRef clear)> done);
  // Decrypts and decodes through the library: 0 and the decoded audio (one buffer per block the
  // library returns, its memory from the host's pool), or a non-zero status and none. A block
  // the media stack cannot take gives error (3).
  void DecodeEncryptedAudio(const EncodedMediaBuffer& buffer,
                            std::function<void(uint32_t status,
                                               std::vector<DecodedAudioBufferRef> audio)> done);
  // Decrypts and decodes one video sample: 0 and an I420 frame of the configured aspect ratio's
  // natural size, marked protected when the configured video is encrypted; otherwise a status.
  void DecodeEncryptedVideo(const EncodedMediaBuffer& buffer,
                            std::function<void(uint32_t status, VideoFrameRef frame)> done);
  // What the video decoder set-up learnt of the configured stream.
  void SetVideoDecoderConfig(AspectRatio aspect_ratio, bool encrypted) {
    video_aspect_ratio_ = aspect_ratio;
    video_encrypted_ = encrypted;
  }
  // Listeners told when a new usable key arrives.
  void AddNewKeyListener(std::function<void()> listener) { key_listeners_.push_back(std::move(listener)); }

  size_t pending_promise_count() const { return promises_.size(); }

  // library::Host
  void OnInitialized(bool success) override;
  void OnResolvePromise(uint32_t promise_id) override;
  void OnResolveKeyStatusPromise(uint32_t promise_id, uint32_t key_status) override;
  void OnResolveNewSessionPromise(uint32_t promise_id, const char* session_id,
                                  uint32_t session_id_size) override;
  void OnRejectPromise(uint32_t promise_id, uint32_t exception, uint32_t system_code,
                       const char* message, uint32_t message_size) override;
  void OnSessionMessage(const char* session_id, uint32_t session_id_size, uint32_t message_type,
                        const char* message, uint32_t message_size) override;
  void OnSessionKeysChange(const char* session_id, uint32_t session_id_size,
                           bool has_additional_usable_key, const library::LibraryKeyInfo* keys,
                           uint32_t keys_count) override;
  void OnExpirationChange(const char* session_id, uint32_t session_id_size,
                          double new_expiry_time) override;
  void OnSessionClosed(const char* session_id, uint32_t session_id_size) override;
  void SendPlatformChallenge(const char* service_id, uint32_t service_id_size,
                             const char* challenge, uint32_t challenge_size) override;
  void EnableOutputProtection(uint32_t desired_protection_mask) override;
  void QueryOutputProtectionStatus() override;

 private:
  LibraryCdmHost(std::string key_system, LibraryCdmConfig config,
                 library::CreateInstanceFunction create_instance,
                 std::unique_ptr<CdmHostServices> services, Callbacks callbacks);
  void StartModule(std::unique_ptr<SimpleResultPromise> promise);
  void OnPlatformChallengeReply(bool success, std::string signed_data, std::string signature,
                                std::string certificate);
  void OnOutputProtectionStatus(bool success, uint32_t link_mask, uint32_t protection_mask);
  template <typename Promise>
  std::unique_ptr<Promise> Take(uint32_t promise_id);

  std::string key_system_;
  LibraryCdmConfig config_;
  library::CreateInstanceFunction create_instance_;
  std::unique_ptr<CdmHostServices> services_;
  Callbacks callbacks_;
  // The page's origin; kept for the services, never put in crash reports.
  std::string origin_;
  std::shared_ptr<base::SingleThreadTaskRunner> task_runner_;
  AudioMemoryPoolRef pool_;
  uint32_t init_promise_id_ = 0;
  AspectRatio video_aspect_ratio_;
  bool video_encrypted_ = false;
  std::shared_ptr<uint32_t> last_read_file_size_kb_ = std::make_shared<uint32_t>(0);
  PendingPromiseMap promises_;
  std::unique_ptr<LibraryInstanceWrapper> instance_;
  std::vector<std::function<void()>> key_listeners_;
};

inline std::shared_ptr<LibraryCdmHost> CreateLibraryCdmHost(
    std::string key_system, LibraryCdmConfig config,
    library::CreateInstanceFunction create_instance, std::unique_ptr<CdmHostServices> services,
    LibraryCdmHost::Callbacks callbacks, std::unique_ptr<SimpleResultPromise> initialised) {
  return LibraryCdmHost::Create(std::move(key_system), config, create_instance,
                                std::move(services), std::move(callbacks), std::move(initialised));
}

// The wrapper over the instance the library's create-instance entry makes for `host`, trying the
// enabled interface versions newest first; null when it makes none.
std::unique_ptr<LibraryInstanceWrapper> CreateLibraryInstance(
    library::CreateInstanceFunction create_instance, const std::string& key_system,
    library::Host* host);

}  // namespace media

#endif  // BRONTILE_MEDIA_DECRYPTION_LIBRARY_CDM_HOST_H_
