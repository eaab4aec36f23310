/*
 * Serves the platform's content decryption interface from a Clear Key module. The factory checks
 * the key system and configuration and gives an access object, which makes the ClearKeyPlatformCdm
 * that owns the module and creates sessions. Session calls hand the module a promise and read its
 * outcome as soon as the call returns, so the module has to settle it within the call. Messages
 * and key changes come back by session id through sessions_ and are posted to the session's
 * listener. Once the hardware context is lost, session calls, CreateSession and Decrypt answer
 * with the reset code.
 */
#include "media/decryption/platform_clear_key_cdm.h"

#include <functional>

#include "base/strings/utf.h"
#include "base/task/task_runner.h"

namespace media {

namespace {

using platform::PlatformKeyStatus;

// Folds both outcomes into one callback: true with the session id, or false with the error
// message. The exception kind and system code are dropped.
class SessionPromise : public SessionResultPromise {
 public:
  explicit SessionPromise(std::function<void(bool, const std::string&)> done) : done_(std::move(done)) {}
  void Resolve(const std::string& session_id) override { done_(true, session_id); }
  void Reject(PromiseException, uint32_t, const std::string& message) override { done_(false, message); }

 private:
  std::function<void(bool, const std::string&)> done_;
};

// Writes the outcome through a raw pointer to a local of the calling session method, so the
// promise must not be settled after that method has returned.
class SimplePromise : public SimpleResultPromise {
 public:
  explicit SimplePromise(bool* resolved) : resolved_(resolved) {}
  void Resolve() override { *resolved_ = true; }
  void Reject(PromiseException, uint32_t, const std::string&) override { *resolved_ = false; }

 private:
  bool* resolved_;
};

// Has no default case; kInternalError and a value outside the enumerators both fall through to the
// final return.
PlatformKeyStatus ToPlatformStatus(KeyStatusCode status) {
  switch (status) {
    case KeyStatusCode::kUsable:
      return PlatformKeyStatus::kUsable;
    case KeyStatusCode::kExpired:
      return PlatformKeyStatus::kExpired;
    case KeyStatusCode::kOutputRestricted:
      return PlatformKeyStatus::kOutputRestricted;
    case KeyStatusCode::kOutputDownscaled:
      return PlatformKeyStatus::kOutputDownscaled;
    case KeyStatusCode::kStatusPending:
      return PlatformKeyStatus::kStatusPending;
    case KeyStatusCode::kReleased:
      return PlatformKeyStatus::kReleased;
    case KeyStatusCode::kInternalError:
      break;
  }
  return PlatformKeyStatus::kInternalError;
}

// Runs `event` on the current thread's loop after the call that raised it has returned.
void PostEvent(std::function<void()> event) {
  // Without a task runner on the current thread the event is not delivered; it is never run
  // inline, so a listener is not re-entered from within its own call.
  if (std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner())
    runner->PostTask(base::SourceLocation::Current(), base::BindOnce([event] { event(); }));
}

}  // namespace

// A session moves from no id, through a successful GenerateRequest, to closed, and never back. It
// refers to its module object and its listener weakly, so the caller has to keep both alive; the
// shared_from_this base lets GenerateRequest register a weak reference to the session.
class ClearKeyPlatformSession : public platform::PlatformCdmSession,
                                public std::enable_shared_from_this<ClearKeyPlatformSession> {
 public:
  ClearKeyPlatformSession(std::weak_ptr<ClearKeyPlatformCdm> cdm, ClearKeySessionType type,
                          std::shared_ptr<platform::PlatformCdmSessionEvents> events)
      : cdm_(std::move(cdm)), type_(type), events_(std::move(events)) {}

  // Before GenerateRequest has succeeded this answers ok with an empty id.
  int32_t GetSessionId(std::u16string* id) override {
    std::shared_ptr<ClearKeyPlatformCdm> cdm = Usable();
    if (!cdm) return platform::kPlatformHardwareContextReset;
    *id = base::Utf8ToUtf16(id_);
    return platform::kPlatformOk;
  }

  // Reports the list kept from the last OnKeysChange without asking the module; before the first
  // change the result is empty.
  int32_t GetKeyStatuses(std::vector<platform::PlatformKeyStatusEntry>* statuses) override {
    if (!Usable()) return platform::kPlatformHardwareContextReset;
    statuses->clear();
    for (const KeyStatusEntry& key : keys_) statuses->push_back({key.key_id, ToPlatformStatus(key.status)});
    return platform::kPlatformOk;
  }

  int32_t GenerateRequest(const std::u16string& init_data_type, const uint8_t* data, uint32_t size) override {
    std::shared_ptr<ClearKeyPlatformCdm> cdm = Usable();
    if (!cdm) return platform::kPlatformHardwareContextReset;
    // One successful request per session: a refused one leaves id_ empty, so the caller may try
    // again on the same session.
    if (!id_.empty() || closed_) return platform::kPlatformInvalidState;
    InitDataKind kind;
    if (init_data_type == u"cenc") kind = InitDataKind::kCenc;
    else if (init_data_type == u"webm") kind = InitDataKind::kWebM;
    else if (init_data_type == u"keyids") kind = InitDataKind::kKeyIds;
    else return platform::kPlatformInvalidArgument;
    // Null data is accepted with size 0 and gives an empty vector; whether empty data is valid for
    // the kind is left to the module.
    if (size && !data) return platform::kPlatformInvalidArgument;
    bool resolved = false;
    std::weak_ptr<ClearKeyPlatformSession> self = weak_from_this();
    // The module resolves before it sends the licence request, so the session is known by then.
    cdm->module().NewSessionWithRequest(
        type_, kind, std::vector<uint8_t>(data, data + size),
        std::make_unique<SessionPromise>([&, self](bool ok, const std::string& id) {
          resolved = ok;
          if (!ok) return;
          id_ = id;
          // Without this entry ClearKeyPlatformCdm::OnMessage would find no session and drop the
          // licence request that follows. The entry is weak, so the map does not keep a session
          // alive after its owner lets go.
          cdm->sessions_[id] = self;
        }));
    return resolved ? platform::kPlatformOk : platform::kPlatformInvalidArgument;
  }

  // Keys the module takes from the response come back through OnKeysChange, which refreshes keys_.
  // A refusal by the module, whatever its reason, becomes kPlatformInvalidArgument.
  int32_t Update(const uint8_t* response, uint32_t size) override {
    std::shared_ptr<ClearKeyPlatformCdm> cdm = Usable();
    if (!cdm) return platform::kPlatformHardwareContextReset;
    if (id_.empty() || closed_) return platform::kPlatformInvalidState;
    if (size && !response) return platform::kPlatformInvalidArgument;
    bool resolved = false;
    cdm->module().UpdateSessionKeys(id_, std::vector<uint8_t>(response, response + size),
                                    std::make_unique<SimplePromise>(&resolved));
    return resolved ? platform::kPlatformOk : platform::kPlatformInvalidArgument;
  }

  // Closing twice answers ok. A session closed before it had an id has nothing to close in the
  // module, and closed_ then makes a later GenerateRequest fail with kPlatformInvalidState.
  int32_t Close() override {
    std::shared_ptr<ClearKeyPlatformCdm> cdm = Usable();
    if (!cdm) return platform::kPlatformHardwareContextReset;
    if (closed_) return platform::kPlatformOk;
    // Set before the module is called, so the session counts as closed even when the module
    // refuses and this call answers kPlatformFailed.
    closed_ = true;
    if (id_.empty()) return platform::kPlatformOk;
    bool resolved = false;
    cdm->module().CloseSessionById(id_, std::make_unique<SimplePromise>(&resolved));
    // Erased after the module call, so events raised during the close can still be routed to this
    // session; later ones for the id are dropped.
    cdm->sessions_.erase(id_);
    return resolved ? platform::kPlatformOk : platform::kPlatformFailed;
  }

  // The session keeps its id and its place in sessions_, which is how the released statuses and a
  // persistent session's release message still reach it.
  int32_t Remove() override {
    std::shared_ptr<ClearKeyPlatformCdm> cdm = Usable();
    if (!cdm) return platform::kPlatformHardwareContextReset;
    if (id_.empty() || closed_) return platform::kPlatformInvalidState;
    bool resolved = false;
    cdm->module().RemoveSessionKeys(id_, std::make_unique<SimplePromise>(&resolved));
    return resolved ? platform::kPlatformOk : platform::kPlatformFailed;
  }

  // The task gets its own copy of the message, since the reference may not outlive this call, and
  // a weak listener, so an event whose listener is gone by then does nothing.
  void OnMessage(SessionMessageType type, const std::vector<uint8_t>& message) {
    std::weak_ptr<platform::PlatformCdmSessionEvents> events = events_;
    PostEvent([events, type, message] {
      if (auto target = events.lock()) target->OnKeyMessage(static_cast<uint32_t>(type), message);
    });
  }

  // The list is stored at once while the event is posted without it; the listener fetches it with
  // GetKeyStatuses. Two changes before the loop runs give two events that both see the second
  // list.
  void OnKeysChange(KeyStatusList keys) {
    keys_ = std::move(keys);
    std::weak_ptr<platform::PlatformCdmSessionEvents> events = events_;
    PostEvent([events] {
      if (auto target = events.lock()) target->OnKeyStatusChange();
    });
  }

 private:
  // Null when the module object is gone or has lost its context. The returned reference keeps the
  // object alive for the rest of the caller's method.
  std::shared_ptr<ClearKeyPlatformCdm> Usable() const {
    std::shared_ptr<ClearKeyPlatformCdm> cdm = cdm_.lock();
    return cdm && !cdm->context_lost() ? cdm : nullptr;
  }

  std::weak_ptr<ClearKeyPlatformCdm> cdm_;
  const ClearKeySessionType type_;
  std::weak_ptr<platform::PlatformCdmSessionEvents> events_;
  // Empty until the module resolves the request, which makes it the mark of a session that has
  // been opened; Close leaves it set.
  std::string id_;
  bool closed_ = false;
  KeyStatusList keys_;
};

ClearKeyPlatformCdm::ClearKeyPlatformCdm(std::string store_path, std::string storage_directory)
    : store_path_(std::move(store_path)), storage_directory_(std::move(storage_directory)) {
  // The module's callbacks reach this object only while it lives: it owns the module.
  module_ = std::make_shared<ClearKeyModule>(
      [this](const std::string& id, SessionMessageType type, const std::vector<uint8_t>& message) {
        OnMessage(id, type, message);
      },
      [this](const std::string& id, bool, KeyStatusList keys) { OnKeysChange(id, std::move(keys)); });
}

ClearKeyPlatformCdm::~ClearKeyPlatformCdm() = default;

int32_t ClearKeyPlatformCdm::SetServerCertificate(const uint8_t*, uint32_t) {
  // Clear Key takes no server certificates.
  return context_lost_ ? platform::kPlatformHardwareContextReset : platform::kPlatformNotSupported;
}

// The object must be owned by a shared_ptr: otherwise weak_from_this is empty and the new session
// would answer kPlatformHardwareContextReset to its calls.
int32_t ClearKeyPlatformCdm::CreateSession(uint32_t session_type,
                                           std::shared_ptr<platform::PlatformCdmSessionEvents> events,
                                           std::shared_ptr<platform::PlatformCdmSession>* session) {
  if (context_lost_) return platform::kPlatformHardwareContextReset;
  // 0 and 1 are cast straight to ClearKeySessionType below, so 2 and above must stop here.
  if (session_type > 1 || !events || !session) return platform::kPlatformInvalidArgument;
  *session = std::make_shared<ClearKeyPlatformSession>(weak_from_this(), static_cast<ClearKeySessionType>(session_type),
                                                       std::move(events));
  return platform::kPlatformOk;
}

// Answers, in this order, a lost context, a bad argument, a missing key and a failed decryption.
// The output is written on success alone. The initialisation vector must be 16 bytes, so an 8-byte
// one has to be extended by the caller.
int32_t ClearKeyPlatformCdm::Decrypt(const platform::PlatformEncryptedSample& sample, std::vector<uint8_t>* clear) {
  if (context_lost_) return platform::kPlatformHardwareContextReset;
  if (sample.data.empty() || sample.iv.size() != 16) return platform::kPlatformInvalidArgument;
  EncodedBufferRef buffer = EncodedMediaBuffer::CopyToBuffer(sample.data.data(), sample.data.size());
  std::vector<SubsampleEntry> subsamples;
  for (const auto& [clear_bytes, cypher_bytes] : sample.subsamples) subsamples.push_back({clear_bytes, cypher_bytes});
  buffer->set_decrypt_config(CreateCencDecryptRecord(sample.key_id, sample.iv, std::move(subsamples)));
  // Looked up ahead of DecryptCenc, whose null result could not tell a missing key from another
  // failure.
  if (!module_->GetKey(sample.key_id)) return kPlatformKeyNotFound;
  EncodedBufferRef decrypted = module_->DecryptCenc(*buffer);
  if (!decrypted) return platform::kPlatformFailed;
  clear->assign(decrypted->data(), decrypted->data() + decrypted->size());
  return platform::kPlatformOk;
}

// Messages for an id that is not registered, or whose session has been destroyed, are dropped.
void ClearKeyPlatformCdm::OnMessage(const std::string& session_id, SessionMessageType type,
                                    const std::vector<uint8_t>& message) {
  auto found = sessions_.find(session_id);
  if (found == sessions_.end()) return;
  if (std::shared_ptr<ClearKeyPlatformSession> session = found->second.lock()) session->OnMessage(type, message);
}

void ClearKeyPlatformCdm::OnKeysChange(const std::string& session_id, KeyStatusList keys) {
  auto found = sessions_.find(session_id);
  if (found == sessions_.end()) return;
  if (std::shared_ptr<ClearKeyPlatformSession> session = found->second.lock()) session->OnKeysChange(std::move(keys));
}

namespace {

class ClearKeyPlatformCdmAccess : public platform::PlatformCdmAccess {
 public:
  explicit ClearKeyPlatformCdmAccess(platform::PropertyStore configuration) : configuration_(std::move(configuration)) {}

  // Both paths must be present as non-empty wide text; otherwise the call fails before *module is
  // written.
  int32_t CreateContentDecryptionModule(const platform::PropertyStore& properties,
                                        std::shared_ptr<platform::PlatformCdm>* module) override {
    const platform::PropertyValue* store_path = properties.GetValue(platform::kCdmStorePath);
    const platform::PropertyValue* directory = properties.GetValue(platform::kCdmStorageDirectory);
    if (!module || !store_path || store_path->type != platform::kPropertyWideText || store_path->text.empty() ||
        !directory || directory->type != platform::kPropertyWideText || directory->text.empty())
      return platform::kPlatformInvalidArgument;
    *module = std::make_shared<ClearKeyPlatformCdm>(base::Utf16ToUtf8(store_path->text),
                                                    base::Utf16ToUtf8(directory->text));
    return platform::kPlatformOk;
  }
  const platform::PropertyStore& configuration() const override { return configuration_; }

 private:
  platform::PropertyStore configuration_;
};

// The comparison is exact, so another letter case or a longer name below this key system is
// refused.
bool IsOurKeySystem(const std::u16string& key_system) {
  return base::Utf16ToUtf8(key_system) == kPlatformClearKeyKeySystem;
}

}  // namespace

bool ClearKeyPlatformCdmFactory::IsTypeSupported(const std::u16string& key_system, const std::u16string& content_type) {
  if (!IsOurKeySystem(key_system)) return false;
  if (content_type.empty()) return true;
  const std::string type = base::Utf16ToUtf8(content_type);
  bool container = false;
  // rfind from position 0 tests the start of the string alone, so "video/mp4; codecs=..." passes
  // while "x-video/mp4" does not.
  for (std::string_view prefix : {"video/mp4", "audio/mp4", "video/webm", "audio/webm"})
    container = container || type.rfind(prefix, 0) == 0;
  if (!container) return false;
  // No output of this machine is protected: any demand above none is refused.
  const size_t hdcp = type.find("hdcp=");
  // Looks at the single character after the five of "hdcp=": "hdcp=0" passes, "hdcp=1" and
  // "hdcp=2.2" are refused, and so is "hdcp=" with nothing behind it.
  return hdcp == std::string::npos || type.compare(hdcp + 5, 1, "0") == 0;
}

int32_t ClearKeyPlatformCdmFactory::CreateContentDecryptionModuleAccess(
    const std::u16string& key_system, const std::vector<std::shared_ptr<platform::PropertyStore>>& configurations,
    std::shared_ptr<platform::PlatformCdmAccess>* access) {
  if (!IsOurKeySystem(key_system)) return platform::kPlatformNotSupported;
  // The first configuration alone is examined and kept; further ones in the list are ignored.
  if (configurations.empty() || !configurations[0] || !access) return platform::kPlatformInvalidArgument;
  // Software decryption only: a configuration that asks for hardware robustness is refused.
  if (const platform::PropertyValue* capabilities = configurations[0]->GetValue(platform::kCdmVideoCapabilities)) {
    // The mere presence of a robustness value in a video capability refuses the configuration,
    // whatever the value says.
    for (const platform::PropertyValue& capability : capabilities->list)
      if (capability.store && capability.store->GetValue(platform::kCdmRobustness)) return platform::kPlatformNotSupported;
  }
  *access = std::make_shared<ClearKeyPlatformCdmAccess>(*configurations[0]);
  return platform::kPlatformOk;
}

// Leaves *factory untouched when the key system is refused; otherwise the caller must have passed
// a valid pointer.
int32_t CreateSystemPlatformCdmFactory(const std::u16string& key_system,
                                       std::shared_ptr<platform::PlatformCdmFactory>* factory) {
  if (!IsOurKeySystem(key_system)) return platform::kPlatformNotSupported;
  *factory = std::make_shared<ClearKeyPlatformCdmFactory>();
  return platform::kPlatformOk;
}

}  // namespace media
