// A decryption library for the host's tests, over the Clear Key module: it settles promises by
// number, decrypts with AES-CTR, and answers LoadSession with the system code the session id
// spells. RemoveSession of "pending" never answers. Built without GetCdmVersion when
// BRONTILE_DROP_VERSION_ENTRY is set.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/decryption/clear_key_module.h"
#include "media/decryption/library_interface.h"

namespace {

using media::library::Host;

// Folds the exceptions that have no case of their own into the invalid-state code.
uint32_t ToLibraryException(media::PromiseException exception) {
  switch (exception) {
    case media::PromiseException::kTypeError:
      return media::library::kExceptionTypeError;
    case media::PromiseException::kNotSupported:
      return media::library::kExceptionNotSupportedError;
    default:
      return media::library::kExceptionInvalidStateError;
  }
}

// Carries a promise's outcome back across the library boundary as the host's promise number. The
// host pointer is borrowed, so the host has to outlive each promise still waiting inside the
// module. Strings cross as pointer and length into the caller's string, and are good for the
// length of the call.
template <typename Base>
class Forward : public Base {
 public:
  Forward(Host* host, uint32_t id) : host_(host), id_(id) {}
  void Reject(media::PromiseException exception, uint32_t code, const std::string& message) override {
    host_->OnRejectPromise(id_, ToLibraryException(exception), code, message.data(),
                           static_cast<uint32_t>(message.size()));
  }

 protected:
  Host* host_;
  uint32_t id_;
};
class SimpleForward : public Forward<media::SimpleResultPromise> {
 public:
  using Forward::Forward;
  void Resolve() override { host_->OnResolvePromise(id_); }
};
class SessionForward : public Forward<media::SessionResultPromise> {
 public:
  using Forward::Forward;
  void Resolve(const std::string& id) override {
    host_->OnResolveNewSessionPromise(id_, id.data(), static_cast<uint32_t>(id.size()));
  }
};


class TestInstance : public media::library::Instance {
 public:
  // Both callbacks capture the host pointer by value instead of this, so they don't depend on the
  // instance's members, which are still being built when the module receives them.
  explicit TestInstance(Host* host)
      : host_(host),
        module_(
            [host](const std::string& id, media::SessionMessageType type,
                   const std::vector<uint8_t>& message) {
              host->OnSessionMessage(id.data(), static_cast<uint32_t>(id.size()),
                                     static_cast<uint32_t>(type),
                                     reinterpret_cast<const char*>(message.data()),
                                     static_cast<uint32_t>(message.size()));
            },
            [host](const std::string& id, bool added, media::KeyStatusList keys) {
              // The entries point into the key ids held by keys, which lives until the lambda
              // returns; the host can't keep these pointers past the call.
              std::vector<media::library::LibraryKeyInfo> infos;
              for (const auto& key : keys)
                infos.push_back({key.key_id.data(), static_cast<uint32_t>(key.key_id.size()),
                                 static_cast<uint32_t>(key.status), key.system_code});
              host->OnSessionKeysChange(id.data(), static_cast<uint32_t>(id.size()), added,
                                        infos.data(), static_cast<uint32_t>(infos.size()));
            }) {}

  void Initialize(bool, bool, bool) override { host_->OnInitialized(true); }
  // For a policy that asks for output protection, false is returned and the promise is left
  // unsettled, so the return value is the host's sole answer.
  bool GetStatusForPolicy(uint32_t id, uint32_t hdcp) override {
    if (hdcp != media::library::kHdcpNone) return false;
    host_->OnResolveKeyStatusPromise(id, media::library::kUsable);
    return true;
  }
  void SetServerCertificate(uint32_t id, const uint8_t*, uint32_t) override {
    host_->OnResolvePromise(id);
  }
  void CreateSessionAndGenerateRequest(uint32_t id, uint32_t type, uint32_t init_type,
                                       const uint8_t* data, uint32_t size) override {
    // An init type that is neither key ids nor WebM is treated as CENC, unknown numbers included.
    const media::InitDataKind kind = init_type == media::library::kKeyIds ? media::InitDataKind::kKeyIds
                                     : init_type == media::library::kWebM ? media::InitDataKind::kWebM
                                                                          : media::InitDataKind::kCenc;
    // The session type is cast by number, without a check, so ClearKeySessionType and the
    // library's session types have to keep matching values.
    module_.NewSessionWithRequest(static_cast<media::ClearKeySessionType>(type), kind,
                                  std::vector<uint8_t>(data, data + size),
                                  std::make_unique<SessionForward>(host_, id));
  }
  void LoadSession(uint32_t id, uint32_t, const char* session, uint32_t length) override {
    // Copied into a string because atoi needs a terminator and the id comes with a length instead.
    // Session "42" is rejected with system code 42; an id that doesn't start with a number gives
    // 0.
    const uint32_t code = static_cast<uint32_t>(std::atoi(std::string(session, length).c_str()));
    host_->OnRejectPromise(id, media::library::kExceptionNotSupportedError, code, "no storage", 10);
  }
  void UpdateSession(uint32_t id, const char* session, uint32_t length, const uint8_t* response,
                     uint32_t size) override {
    module_.UpdateSessionKeys(std::string(session, length),
                              std::vector<uint8_t>(response, response + size),
                              std::make_unique<SimpleForward>(host_, id));
  }
  void CloseSession(uint32_t id, const char* session, uint32_t length) override {
    // The name is needed twice, for the module and then for the closed notice, which is sent after
    // the module has handled the promise.
    const std::string name(session, length);
    module_.CloseSessionById(name, std::make_unique<SimpleForward>(host_, id));
    host_->OnSessionClosed(name.data(), length);
  }
  void RemoveSession(uint32_t id, const char* session, uint32_t length) override {
    // Leaves without making a promise object, so promise id stays open on the host's side and a
    // test can look at a removal that is under way.
    if (std::string(session, length) == "pending") return;
    module_.RemoveSessionKeys(std::string(session, length), std::make_unique<SimpleForward>(host_, id));
  }
  uint32_t Decrypt(const media::library::LibraryInputBuffer& input,
                   media::library::DecryptedBlock* block) override {
    // A buffer without data is refused here, before CopyToBuffer would read from it.
    if (!input.data) return media::library::kDecryptError;
    auto buffer = media::EncodedMediaBuffer::CopyToBuffer(input.data, input.data_size);
    std::vector<media::SubsampleEntry> subsamples;
    for (uint32_t i = 0; i < input.num_subsamples; ++i)
      subsamples.push_back({input.subsamples[i].clear_bytes, input.subsamples[i].cipher_bytes});
    // Key id and IV travel as byte strings built with explicit sizes, so zero bytes inside them
    // are kept.
    buffer->set_decrypt_config(media::CreateCencDecryptRecord(
        std::string(reinterpret_cast<const char*>(input.key_id), input.key_id_size),
        std::string(reinterpret_cast<const char*>(input.iv), input.iv_size), subsamples));
    // Looked up ahead of decryption so that a missing key is reported as kNoKey; afterwards it
    // would look like any other failure and come out as kDecryptError.
    if (!module_.GetKey(buffer->decrypt_config()->key_id)) return media::library::kNoKey;
    auto clear = module_.DecryptCenc(*buffer);
    if (!clear) return media::library::kDecryptError;
    block->SetData(clear->data(), static_cast<uint32_t>(clear->size()));
    block->SetTimestamp(input.timestamp);
    return media::library::kSuccess;
  }
  uint32_t DecryptAndDecodeFrame(const media::library::LibraryInputBuffer& input,
                                 media::library::VideoFrameBuffer* frame) override {
    // A 16x8 frame: luma 0x80, chroma 0x40 and 0xC0; one byte short when the timestamp is 1.
    static const std::vector<uint8_t> kFrame = [] {
      // 16 * 8 gives 128 luma bytes, and each chroma plane adds 8 * 4 = 32, for 192 in all.
      std::vector<uint8_t> bytes(16 * 8, 0x80);
      bytes.insert(bytes.end(), 8 * 4, 0x40);
      bytes.insert(bytes.end(), 8 * 4, 0xC0);
      return bytes;
    }();
    // The comparison counts as 1 or 0 in the subtraction: timestamp 1 announces 191 bytes, other
    // timestamps the full 192. The static vector keeps the pointer valid after the call.
    frame->SetFrame(16, 8, kFrame.data(), static_cast<uint32_t>(kFrame.size() - (input.timestamp == 1)),
                    input.timestamp);
    return media::library::kSuccess;
  }
  uint32_t DecryptAndDecodeSamples(const media::library::LibraryInputBuffer&,
                                   media::library::AudioFrames* frames) override {
    // Static, so the pointer given to the host stays valid once this method has returned.
    static const uint8_t kSilence[64] = {};
    frames->SetFormat(2, 1, 8000);
    frames->SetFrameBuffer(kSilence, sizeof(kSilence));
    return media::library::kSuccess;
  }
  void OnPlatformChallengeResponse(const media::library::LibraryChallengeResponse& response) override {
    // Reported back as a session message of the signed data's size, for the tests to see.
    const std::string text = "challenge:" + std::to_string(response.signed_data_length) + ":" +
                             (response.signed_data ? "data" : "null");
    // 9 is the length of "challenge". A response with 256 bytes of signed data arrives as
    // "challenge:256:data".
    host_->OnSessionMessage("challenge", 9, media::library::kIndividualizationRequest, text.data(),
                            static_cast<uint32_t>(text.size()));
  }
  void OnQueryOutputProtectionStatus(uint32_t result, uint32_t, uint32_t) override {
    // Just the result is echoed, as in "protection:1"; the other two arguments are ignored. The 10
    // below is the length of "protection".
    const std::string text = "protection:" + std::to_string(result);
    host_->OnSessionMessage("protection", 10, media::library::kIndividualizationRequest,
                            text.data(), static_cast<uint32_t>(text.size()));
  }
  // Pairs with the new in CreateCdmInstance: the instance frees itself, along with its module, and
  // its pointer is dead once this returns.
  void Destroy() override { delete this; }

 private:
  Host* host_;
  media::ClearKeyModule module_;
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) void DecryptionModuleStart() {}
__attribute__((visibility("default"))) void DecryptionModuleClose() {}
__attribute__((visibility("default"))) void* CreateCdmInstance(int version, const char*, uint32_t,
                                                               media::library::GetHostFunction get_host,
                                                               void* user_data) {
  // Interface versions other than 10 and 11 get null before the host is asked for anything.
  if (version != 10 && version != 11) return nullptr;
  auto* host = static_cast<Host*>(get_host(version, user_data));
  if (!host) return nullptr;
  // Cast to Instance before it becomes void*, since a void* keeps no type: the caller has to turn
  // it back into exactly the type it was made from. Ownership passes to the caller, who ends it
  // through Destroy.
  return static_cast<media::library::Instance*>(new TestInstance(host));
}
#ifndef BRONTILE_DROP_VERSION_ENTRY
__attribute__((visibility("default"))) const char* GetCdmVersion() { return "test-1.0"; }
#endif
}
