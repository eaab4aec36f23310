// The adapter over a library instance of interface version 10 or 11.
#include "media/decryption/library_cdm_host.h"
#include "media/decryption/library_loader.h"

namespace media {
namespace {

// Each method forwards its arguments unchanged to instance_ under another name. One class serves
// both versions because they share the same virtual slots; version_ is kept only to be reported.
class InstanceWrapper : public LibraryInstanceWrapper {
 public:
  InstanceWrapper(library::Instance* instance, int version)
      : instance_(instance), version_(version) {}
  // Instance has a protected destructor, so Destroy is the way to end it. instance_ must not be
  // null here; CreateLibraryInstance builds a wrapper only around a non-null pointer.
  ~InstanceWrapper() override { instance_->Destroy(); }

  int InterfaceVersion() const override { return version_; }
  // Initialize returns nothing, so true says only that the call was made. The library has
  // Host::OnInitialized to report success or failure.
  bool InitInstance(bool distinctive, bool persistent, bool hw_secure) override {
    instance_->Initialize(distinctive, persistent, hw_secure);
    return true;
  }
  void ProvideCertificate(uint32_t id, const uint8_t* data, uint32_t size) override {
    instance_->SetServerCertificate(id, data, size);
  }
  bool PolicyStatus(uint32_t id, uint32_t hdcp) override {
    return instance_->GetStatusForPolicy(id, hdcp);
  }
  void OpenInstanceSession(uint32_t id, uint32_t type, uint32_t init_type, const uint8_t* data,
                           uint32_t size) override {
    instance_->CreateSessionAndGenerateRequest(id, type, init_type, data, size);
  }
  void LoadStoredSession(uint32_t id, uint32_t type, const char* session, uint32_t length) override {
    instance_->LoadSession(id, type, session, length);
  }
  void ApplyResponse(uint32_t id, const char* session, uint32_t length, const uint8_t* response,
                     uint32_t size) override {
    instance_->UpdateSession(id, session, length, response, size);
  }
  void CloseInstanceSession(uint32_t id, const char* session, uint32_t length) override {
    instance_->CloseSession(id, session, length);
  }
  void RemoveStoredSession(uint32_t id, const char* session, uint32_t length) override {
    instance_->RemoveSession(id, session, length);
  }
  uint32_t DecryptSample(const library::LibraryInputBuffer& buffer,
                         library::DecryptedBlock* block) override {
    return instance_->Decrypt(buffer, block);
  }
  uint32_t DecodeVideoSample(const library::LibraryInputBuffer& buffer,
                             library::VideoFrameBuffer* frame) override {
    return instance_->DecryptAndDecodeFrame(buffer, frame);
  }
  uint32_t DecodeAudioSamples(const library::LibraryInputBuffer& buffer,
                              library::AudioFrames* frames) override {
    return instance_->DecryptAndDecodeSamples(buffer, frames);
  }
  void ChallengeResponse(const library::LibraryChallengeResponse& response) override {
    instance_->OnPlatformChallengeResponse(response);
  }
  void OutputProtectionStatus(uint32_t result, uint32_t link, uint32_t protection) override {
    instance_->OnQueryOutputProtectionStatus(result, link, protection);
  }

 private:
  library::Instance* instance_;
  int version_;
};

// The library calls this back with the host version it wants and gets the pointer that was given
// to create_instance: 10 or 11 yields the host, 9 yields null.
void* GetHost(int host_interface_version, void* user_data) {
  return host_interface_version == 10 || host_interface_version == 11 ? user_data : nullptr;
}

}  // namespace

// Returns null when no enabled version yields an instance. The host must outlive the instance,
// which may call it at any time.
std::unique_ptr<LibraryInstanceWrapper> CreateLibraryInstance(
    library::CreateInstanceFunction create_instance, const std::string& key_system,
    library::Host* host) {
  // The newer version is tried first. With the default table 11 is skipped and 10 is asked for;
  // with the switch set to 11, only 11 is.
  for (int version : {11, 10}) {
    if (!IsInterfaceVersionEnabled(version)) continue;
    // host is already a library::Host* when it turns into void*, so the library must cast it back
    // to exactly that type.
    void* made = create_instance(version, key_system.data(),
                                 static_cast<uint32_t>(key_system.size()), &GetHost, host);
    if (made) return std::make_unique<InstanceWrapper>(static_cast<library::Instance*>(made), version);
  }
  return nullptr;
}

}  // namespace media
