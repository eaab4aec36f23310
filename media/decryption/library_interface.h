// The interface between the media stack and a separately loaded decryption library, versions 10
// and 11: the library's four entry points, the instance it creates, the host it calls back, and
// the records passed between them. Records have fixed layouts (little-endian, 64-bit pointers).
#ifndef BRONTILE_MEDIA_DECRYPTION_LIBRARY_INTERFACE_H_
#define BRONTILE_MEDIA_DECRYPTION_LIBRARY_INTERFACE_H_

#include <cstddef>
#include <cstdint>

namespace media::library {

// The loader looks the entry points up by these exact names, so a library must export them
// unmangled, as extern "C" functions.
inline constexpr char kInitializeModuleName[] = "DecryptionModuleStart";
inline constexpr char kDeinitializeModuleName[] = "DecryptionModuleClose";
inline constexpr char kCreateInstanceName[] = "CreateCdmInstance";
inline constexpr char kGetVersionName[] = "GetCdmVersion";
// sizeof counts the terminating null: the 21 characters of DecryptionModuleStart give 22. An
// accidental edit to a name stops the build instead of failing at symbol lookup.
static_assert(sizeof(kInitializeModuleName) == 22 && sizeof(kDeinitializeModuleName) == 22 &&
              sizeof(kCreateInstanceName) == 18 && sizeof(kGetVersionName) == 14);

// The numbers here and in the enums below are shared with separately built libraries, so existing
// ones must not change. Methods pass them as plain uint32_t, so a receiver can meet a value that
// is not listed.
enum Status : uint32_t {
  kSuccess = 0,
  kNeedMoreData = 1,
  kNoKey = 2,
  kInitializationError = 3,
  kDecryptError = 4,
  kDecodeError = 5,
  kDeferredInitialization = 6,
};
enum Exception : uint32_t {
  kExceptionTypeError = 0,
  kExceptionNotSupportedError = 1,
  kExceptionInvalidStateError = 2,
  kExceptionQuotaExceededError = 3,
};
// Travels in LibraryKeyInfo::status and as the key_status of OnResolveKeyStatusPromise.
enum KeyStatus : uint32_t {
  kUsable = 0,
  kInternalError = 1,
  kExpired = 2,
  kOutputRestricted = 3,
  kOutputDownscaled = 4,
  kStatusPending = 5,
  kReleased = 6,
};
enum MessageType : uint32_t {
  kLicenseRequest = 0,
  kLicenseRenewal = 1,
  kLicenseRelease = 2,
  kIndividualizationRequest = 3,
};
enum SessionType : uint32_t { kTemporary = 0, kPersistentLicense = 1 };
enum InitDataType : uint32_t { kCenc = 0, kKeyIds = 1, kWebM = 2 };
enum HdcpVersion : uint32_t { kHdcpNone = 0, kHdcp1_0 = 1, kHdcp2_0 = 2, kHdcp2_2 = 3 };
// These enums are unscoped, so their enumerators share one namespace and kCenc is already taken by
// InitDataType. Mixing the two up compiles: kCenc is 0, which as a scheme reads as kUnencrypted,
// while kCenc_ is 1.
enum EncryptionScheme : uint32_t { kUnencrypted = 0, kCenc_ = 1, kCbcs = 2 };
enum StreamType : uint32_t { kStreamAudio = 0, kStreamVideo = 1 };

// A run of clear bytes followed by a run of encrypted bytes. Entries follow one another through
// the sample: {16, 64} and {8, 32} together describe 120 bytes, 96 of them encrypted.
struct SubsampleEntry {
  uint32_t clear_bytes;
  uint32_t cipher_bytes;
};
// Counted in 16-byte cipher blocks, as in Common Encryption. With 1 and 9, 16 bytes are encrypted,
// the next 144 are left clear, and the pattern repeats.
struct Pattern {
  uint32_t crypt_byte_block;
  uint32_t skip_byte_block;
};

// One sample with what is needed to decrypt it. The record owns nothing: the caller must keep the
// data, key id, iv and subsample arrays alive during the call.
struct LibraryInputBuffer {
  const uint8_t* data;
  uint32_t data_size;
  uint32_t encryption_scheme;
  const uint8_t* key_id;
  uint32_t key_id_size;
  const uint8_t* iv;
  uint32_t iv_size;
  const SubsampleEntry* subsamples;
  uint32_t num_subsamples;
  // Keeps pattern at offset 64. Pattern needs only 4-byte alignment, so without this field it
  // would start at 60, right after num_subsamples.
  uint32_t padding;
  Pattern pattern;
  int64_t timestamp;
};
// These checks pin the layout that both sides compile against. key_id_size, for example, ends at
// 28, and the pointer iv then starts at 32 because it needs 8-byte alignment.
static_assert(offsetof(LibraryInputBuffer, data_size) == 8);
static_assert(offsetof(LibraryInputBuffer, encryption_scheme) == 12);
static_assert(offsetof(LibraryInputBuffer, key_id) == 16);
static_assert(offsetof(LibraryInputBuffer, key_id_size) == 24);
static_assert(offsetof(LibraryInputBuffer, iv) == 32);
static_assert(offsetof(LibraryInputBuffer, iv_size) == 40);
static_assert(offsetof(LibraryInputBuffer, subsamples) == 48);
static_assert(offsetof(LibraryInputBuffer, num_subsamples) == 56);
static_assert(offsetof(LibraryInputBuffer, pattern) == 64);
static_assert(offsetof(LibraryInputBuffer, timestamp) == 72);

// The fields take 20 bytes and pointer alignment rounds the record up to 24, which is the step
// between elements of the keys array in OnSessionKeysChange.
struct LibraryKeyInfo {
  const uint8_t* key_id;
  uint32_t key_id_size;
  uint32_t status;
  uint32_t system_code;
};
static_assert(sizeof(LibraryKeyInfo) == 24 && offsetof(LibraryKeyInfo, status) == 12 &&
              offsetof(LibraryKeyInfo, system_code) == 16);

// Three pairs of pointer and length. Each pair takes 12 bytes and is padded to 16, so they start
// at 0, 16 and 32. Readers should go by the lengths and not look for a terminating null.
struct LibraryChallengeResponse {
  const char* signed_data;
  uint32_t signed_data_length;
  const char* signature;
  uint32_t signature_length;
  const char* platform_key_certificate;
  uint32_t platform_key_certificate_length;
};
static_assert(sizeof(LibraryChallengeResponse) == 48 &&
              offsetof(LibraryChallengeResponse, signature) == 16 &&
              offsetof(LibraryChallengeResponse, platform_key_certificate) == 32);

// A block of decrypted bytes that the library fills; the host owns it.
class DecryptedBlock {
 public:
  virtual void SetData(const uint8_t* data, uint32_t size) = 0;
  virtual void SetTimestamp(int64_t timestamp) = 0;

 protected:
  // Protected, so the library cannot delete the host's block through this interface.
  virtual ~DecryptedBlock() = default;
};
// Decoded audio: interleaved or planar samples as the library describes them.
class AudioFrames {
 public:
  virtual void SetFrameBuffer(const uint8_t* data, uint32_t size) = 0;
  // The media stack's sample format number (interleaved formats), channels and sample rate of
  // the samples in the frame buffer.
  virtual void SetFormat(uint32_t sample_format, uint32_t channels, uint32_t sample_rate) = 0;

 protected:
  virtual ~AudioFrames() = default;
};
class VideoFrameBuffer {
 public:
  // I420 holds a full-size Y plane, then U and V at half the width and height. No strides are
  // passed; a tightly packed 640x360 frame takes 230400 + 57600 + 57600 = 345600 bytes.
  virtual void SetFrame(int32_t width, int32_t height, const uint8_t* i420, uint32_t size,
                        int64_t timestamp) = 0;

 protected:
  virtual ~VideoFrameBuffer() = default;
};

// What the library calls on the host; one object answers both versions.
class Host {
 public:
  // Calls go through the virtual table, whose order follows the declarations. Adding, removing or
  // reordering methods in these classes breaks libraries that are already built.
  virtual void OnInitialized(bool success) = 0;
  // promise_id is the number the host passed in an Instance call; it ties a later answer to its
  // request.
  virtual void OnResolvePromise(uint32_t promise_id) = 0;
  virtual void OnResolveKeyStatusPromise(uint32_t promise_id, uint32_t key_status) = 0;
  virtual void OnResolveNewSessionPromise(uint32_t promise_id, const char* session_id,
                                          uint32_t session_id_size) = 0;
  virtual void OnRejectPromise(uint32_t promise_id, uint32_t exception, uint32_t system_code,
                               const char* message, uint32_t message_size) = 0;
  virtual void OnSessionMessage(const char* session_id, uint32_t session_id_size,
                                uint32_t message_type, const char* message,
                                uint32_t message_size) = 0;
  virtual void OnSessionKeysChange(const char* session_id, uint32_t session_id_size,
                                   bool has_additional_usable_key, const LibraryKeyInfo* keys,
                                   uint32_t keys_count) = 0;
  virtual void OnExpirationChange(const char* session_id, uint32_t session_id_size,
                                  double new_expiry_time) = 0;
  virtual void OnSessionClosed(const char* session_id, uint32_t session_id_size) = 0;
  // The answer goes back through Instance::OnPlatformChallengeResponse.
  virtual void SendPlatformChallenge(const char* service_id, uint32_t service_id_size,
                                     const char* challenge, uint32_t challenge_size) = 0;
  virtual void EnableOutputProtection(uint32_t desired_protection_mask) = 0;
  // The answer goes back through Instance::OnQueryOutputProtectionStatus with the link and
  // protection masks.
  virtual void QueryOutputProtectionStatus() = 0;

 protected:
  virtual ~Host() = default;
};

// The instance a library makes; versions 10 and 11 share these slots and differ in the version
// the library reports for itself.
class Instance {
 public:
  // Has no return value; Host::OnInitialized carries the outcome.
  virtual void Initialize(bool allow_distinctive_identifier, bool allow_persistent_state,
                          bool use_hw_secure_codecs) = 0;
  virtual bool GetStatusForPolicy(uint32_t promise_id, uint32_t min_hdcp_version) = 0;
  virtual void SetServerCertificate(uint32_t promise_id, const uint8_t* data, uint32_t size) = 0;
  virtual void CreateSessionAndGenerateRequest(uint32_t promise_id, uint32_t session_type,
                                               uint32_t init_data_type, const uint8_t* data,
                                               uint32_t size) = 0;
  virtual void LoadSession(uint32_t promise_id, uint32_t session_type, const char* session_id,
                           uint32_t session_id_size) = 0;
  virtual void UpdateSession(uint32_t promise_id, const char* session_id, uint32_t session_id_size,
                             const uint8_t* response, uint32_t response_size) = 0;
  virtual void CloseSession(uint32_t promise_id, const char* session_id,
                            uint32_t session_id_size) = 0;
  virtual void RemoveSession(uint32_t promise_id, const char* session_id,
                             uint32_t session_id_size) = 0;
  // Unlike the session calls, the three decrypting calls take no promise id: their outcome is the
  // returned number, and the output goes into the object passed in.
  virtual uint32_t Decrypt(const LibraryInputBuffer& buffer, DecryptedBlock* block) = 0;
  virtual uint32_t DecryptAndDecodeFrame(const LibraryInputBuffer& buffer,
                                         VideoFrameBuffer* frame) = 0;
  virtual uint32_t DecryptAndDecodeSamples(const LibraryInputBuffer& buffer,
                                           AudioFrames* frames) = 0;
  virtual void OnPlatformChallengeResponse(const LibraryChallengeResponse& response) = 0;
  virtual void OnQueryOutputProtectionStatus(uint32_t result, uint32_t link_mask,
                                             uint32_t protection_mask) = 0;
  // Ends the instance from the library's side, so that the code which allocated it also frees it.
  // The pointer must not be used afterwards.
  virtual void Destroy() = 0;

 protected:
  virtual ~Instance() = default;
};

using GetHostFunction = void* (*)(int host_interface_version, void* user_data);

extern "C" {
using InitializeModuleFunction = void (*)();
using DeinitializeModuleFunction = void (*)();
// An Instance of `interface_version` (10 or 11), or null.
using CreateInstanceFunction = void* (*)(int interface_version, const char* key_system,
                                         uint32_t key_system_size, GetHostFunction get_host,
                                         void* user_data);
using GetVersionFunction = const char* (*)();
}

}  // namespace media::library

#endif  // BRONTILE_MEDIA_DECRYPTION_LIBRARY_INTERFACE_H_
