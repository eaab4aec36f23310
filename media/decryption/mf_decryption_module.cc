/*
 * Runs decryption sessions on top of the platform's own module, turning its result codes and
 * events into settled promises and callbacks. A new session waits in pending_sessions_ under a
 * number until its first key message, when its id is read; it then moves to sessions_ under that
 * id and its promise resolves. Updating, removing and closing find the session by id. When a
 * session call reports a lost hardware context, all sessions are dropped and the platform module
 * is created anew. Modules and sessions must be owned by shared_ptr, since their callbacks hold
 * weak references.
 */
#include "media/decryption/mf_decryption_module.h"

#include <openssl/rand.h>

#include "absl/strings/str_format.h"
#include "base/metrics/histogram.h"
#include "base/strings/utf.h"

namespace media {

namespace {

constexpr char kSetCertificateOperation[] = "SetServerCertificate";
constexpr char kGenerateRequestOperation[] = "GenerateRequest";
constexpr char kUpdateOperation[] = "SessionUpdate";
constexpr char kCloseOperation[] = "SessionClose";
constexpr char kRemoveOperation[] = "SessionRemove";
// sizeof includes the terminating null, hence the minus 1: SessionUpdate has 13 characters. These
// texts end histogram names, so a changed one would start a different histogram.
static_assert(sizeof(kSetCertificateOperation) - 1 == 20 && sizeof(kUpdateOperation) - 1 == 13 &&
              sizeof(kCloseOperation) - 1 == 12 && sizeof(kRemoveOperation) - 1 == 13);

constexpr char kCertificateFailed[] = "Failed to set cert";
constexpr char kLoadNotSupported[] = "Load not supported";
constexpr char kCreateSessionFailed[] = "Failed to create session";
constexpr char kGenerateRequestFailed[] = "GenerateRequest failed.";
constexpr char kBadSessionId[] = "Empty or duplicate session id";
constexpr char kSessionNotFound[] = "Session not found";
static_assert(sizeof(kCertificateFailed) - 1 == 18 && sizeof(kLoadNotSupported) - 1 == 18 &&
              sizeof(kCreateSessionFailed) - 1 == 24 && sizeof(kGenerateRequestFailed) - 1 == 23 &&
              sizeof(kBadSessionId) - 1 == 29 && sizeof(kSessionNotFound) - 1 == 17 &&
              sizeof(kSubstituteSessionIdPrefix) - 1 == 6 && sizeof(kUnknownInitDataType) - 1 == 7);

// The platform's events of one session, held by the platform; they reach the session while it lives.
class SessionEvents : public platform::PlatformCdmSessionEvents {
 public:
  explicit SessionEvents(std::weak_ptr<MfDecryptionSession> session) : session_(std::move(session)) {}
  void OnKeyMessage(uint32_t message_type, const std::vector<uint8_t>& message) override {
    // Held for the call: handing out the id may drop the session from its module.
    if (std::shared_ptr<MfDecryptionSession> session = session_.lock()) session->OnKeyMessage(message_type, message);
  }
  void OnKeyStatusChange() override {
    if (std::shared_ptr<MfDecryptionSession> session = session_.lock()) session->ReportKeyStatuses();
  }

 private:
  // Weak because the session keeps this object in events_; a strong pointer would close a cycle
  // and neither would ever be freed.
  std::weak_ptr<MfDecryptionSession> session_;
};

}  // namespace

const char* InitDataTypeName(InitDataKind kind) {
  switch (kind) {
    case InitDataKind::kWebM:
      return "webm";
    case InitDataKind::kCenc:
      return "cenc";
    case InitDataKind::kKeyIds:
      return "keyids";
    case InitDataKind::kUnknown:
      break;
  }
  return kUnknownInitDataType;
}

// Two platform statuses, kOutputNotAllowed and kOutputRestricted, fold into one. kInternalError
// and any value outside the enum end up at the last return.
KeyStatusCode KeyStatusFromPlatform(platform::PlatformKeyStatus status) {
  switch (status) {
    case platform::PlatformKeyStatus::kUsable:
      return KeyStatusCode::kUsable;
    case platform::PlatformKeyStatus::kExpired:
      return KeyStatusCode::kExpired;
    case platform::PlatformKeyStatus::kOutputDownscaled:
      return KeyStatusCode::kOutputDownscaled;
    case platform::PlatformKeyStatus::kOutputNotAllowed:
    case platform::PlatformKeyStatus::kOutputRestricted:
      return KeyStatusCode::kOutputRestricted;
    case platform::PlatformKeyStatus::kStatusPending:
      return KeyStatusCode::kStatusPending;
    case platform::PlatformKeyStatus::kReleased:
      return KeyStatusCode::kReleased;
    case platform::PlatformKeyStatus::kInternalError:
      break;
  }
  return KeyStatusCode::kInternalError;
}

MfDecryptionSession::MfDecryptionSession(std::string histogram_prefix, SessionMessageCallback message,
                                         SessionKeysChangeCallback keys_change, SessionExpirationCallback expiration)
    : histogram_prefix_(std::move(histogram_prefix)),
      message_(std::move(message)),
      keys_change_(std::move(keys_change)),
      expiration_(std::move(expiration)) {}

// Records the raw result but returns 0 for every non-negative one: 1 is recorded as 1 and returned
// as 0. Negative codes pass unchanged, so callers can tell one failure from another. The name is
// joined without a separator, so the prefix must bring its own.
int32_t MfDecryptionSession::Record(const char* operation, int32_t result) const {
  base::RecordHistogramSample(histogram_prefix_ + operation, result);
  return result < 0 ? result : 0;
}

// Must succeed before any other session method runs, since those use platform_session_ unchecked.
// weak_from_this works only once a shared_ptr owns the session, which is why the events object is
// made here and not in the constructor.
int32_t MfDecryptionSession::Create(platform::PlatformCdm& module, ClearKeySessionType session_type) {
  events_ = std::make_shared<SessionEvents>(weak_from_this());
  return module.CreateSession(static_cast<uint32_t>(session_type), events_, &platform_session_);
}

int32_t MfDecryptionSession::GenerateRequest(InitDataKind kind, const std::vector<uint8_t>& init_data,
                                             SessionIdCallback on_id) {
  // Stored before the platform call so that it is in place when a key message arrives.
  // TakeSessionId uses it once.
  on_session_id_ = std::move(on_id);
  const std::u16string type = base::Utf8ToUtf16(InitDataTypeName(kind));
  return Record(kGenerateRequestOperation,
                platform_session_->GenerateRequest(type, init_data.data(), static_cast<uint32_t>(init_data.size())));
}

int32_t MfDecryptionSession::Update(const std::vector<uint8_t>& response) {
  // The platform raises the key-status change itself; nothing follows here.
  return Record(kUpdateOperation, platform_session_->Update(response.data(), static_cast<uint32_t>(response.size())));
}

int32_t MfDecryptionSession::Close() { return Record(kCloseOperation, platform_session_->Close()); }

int32_t MfDecryptionSession::Remove() { return Record(kRemoveOperation, platform_session_->Remove()); }

// Reads the id the platform chose and offers it to the module through the stored callback. True
// means the module accepted the id and the session may report under it.
bool MfDecryptionSession::TakeSessionId() {
  SessionIdCallback on_id = std::move(on_session_id_);
  // A moved-from callback has an unspecified state, so it is cleared explicitly. A later attempt
  // then finds no callback and returns false.
  on_session_id_ = nullptr;
  std::u16string id;
  const int32_t result = platform_session_->GetSessionId(&id);
  const std::string text = result < 0 ? std::string() : base::Utf16ToUtf8(id);
  if (text.empty()) {
    // The empty id lets the module reject the waiting promise; without this call the promise would
    // stay open.
    if (on_id) on_id(std::string());
    return false;
  }
  if (!on_id || !on_id(text)) return false;
  // Set only after the callback accepted the id. By then the promise is resolved, so the page
  // knows the session before any message or key status names it.
  session_id_ = text;
  return true;
}

// Sends the full current list, not just what changed. Changes that come before the session has an
// id are dropped, as there is nothing to report them under.
void MfDecryptionSession::ReportKeyStatuses() {
  if (session_id_.empty()) return;
  std::vector<platform::PlatformKeyStatusEntry> statuses;
  if (platform_session_->GetKeyStatuses(&statuses) < 0) return;
  KeyStatusList keys;
  for (const platform::PlatformKeyStatusEntry& status : statuses) {
    // Entries whose key id is not 16 bytes long are left out; the rest are still reported.
    if (status.key_id.size() != 16) continue;
    keys.push_back({status.key_id, KeyStatusFromPlatform(status.status), 0});
  }
  if (keys_change_) keys_change_(session_id_, true, std::move(keys));
}

void MfDecryptionSession::OnKeyMessage(uint32_t message_type, const std::vector<uint8_t>& message) {
  // The first message is what triggers reading the id. This comes before the type check, so even a
  // message of a dropped type settles the session's promise.
  if (session_id_.empty() && !TakeSessionId()) return;
  // Only 0 to 3 may reach the cast to SessionMessageType below.
  if (message_type > 3) return;
  if (message_) message_(session_id_, static_cast<SessionMessageType>(message_type), message);
}

MfDecryptionModule::MfDecryptionModule(std::string histogram_prefix, FactoryCallbacks factory,
                                       SessionCallbacks sessions)
    : histogram_prefix_(std::move(histogram_prefix)),
      factory_(std::move(factory)),
      session_callbacks_(std::move(sessions)) {}

MfDecryptionModule::~MfDecryptionModule() = default;

// A failure leaves platform_module_ as it was. While it is null, requests that need it are
// rejected with kCdmUnavailable.
int32_t MfDecryptionModule::Initialize() {
  if (!factory_.create_platform_module) return platform::kPlatformInvalidState;
  std::shared_ptr<platform::PlatformCdm> module;
  const int32_t result = factory_.create_platform_module(&module);
  if (result >= 0) platform_module_ = std::move(module);
  return result;
}

void MfDecryptionModule::SetCertificate(const std::vector<uint8_t>& certificate,
                                        std::unique_ptr<SimpleResultPromise> promise) {
  if (!platform_module_) return promise->Reject(PromiseException::kInvalidState, 0, kCdmUnavailable);
  const int32_t result =
      platform_module_->SetServerCertificate(certificate.data(), static_cast<uint32_t>(certificate.size()));
  // Recorded ahead of the check so that failures are counted too.
  base::RecordHistogramSample(histogram_prefix_ + kSetCertificateOperation, result);
  if (result < 0) return promise->Reject(PromiseException::kNotSupported, 0, kCertificateFailed);
  promise->Resolve();
}

// Answers whether output at the wanted protection level is possible by asking the factory about a
// type string. A level of 0 asks for nothing and is usable at once, even without a platform
// module.
void MfDecryptionModule::QueryKeyStatusForPolicy(uint32_t min_hdcp_version,
                                                 std::unique_ptr<KeyStatusResultPromise> promise) {
  if (min_hdcp_version == 0) return promise->Resolve(KeyStatusCode::kUsable);
  if (!factory_.is_type_supported) return promise->Reject(PromiseException::kInvalidState, 0, kCdmUnavailable);
  // Levels 8 and 9 query with 2 and all other non-zero levels with 1, so 5 gives 1.
  const int hdcp = min_hdcp_version == 8 || min_hdcp_version == 9 ? 2 : 1;
  // The box makes the lambda copyable, which a bare unique_ptr would not. Moving the promise out
  // leaves null behind, so a second answer does nothing.
  auto held = std::make_shared<std::unique_ptr<KeyStatusResultPromise>>(std::move(promise));
  std::weak_ptr<MfDecryptionModule> weak = weak_from_this();
  factory_.is_type_supported(absl::StrFormat(kHdcpPolicyQuery, hdcp), [weak, held](bool supported) {
    if (!weak.lock() || !*held) return;
    std::unique_ptr<KeyStatusResultPromise> promise = std::move(*held);
    promise->Resolve(supported ? KeyStatusCode::kUsable : KeyStatusCode::kOutputRestricted);
  });
}

// Used when the hardware context is lost while a session is being made. The page gets a working
// promise and then a closed session, the same course of events as for a session that lost its
// context later.
void MfDecryptionModule::ResolveWithSubstituteSession(std::unique_ptr<SessionResultPromise> promise) {
  uint8_t random[8];
  RAND_bytes(random, sizeof(random));
  std::string id = kSubstituteSessionIdPrefix;
  // Two hex digits per byte: the 6-character prefix and 8 bytes give an id of 22 characters.
  for (uint8_t byte : random) id += absl::StrFormat("%02X", byte);
  promise->Resolve(id);
  // The id never enters sessions_, so OnHardwareContextReset would not report it. The promise
  // resolves first, so the page knows the id that is being closed.
  if (session_callbacks_.closed) session_callbacks_.closed(id, SessionClosedReason::kHardwareContextReset);
  OnHardwareContextReset();
}

// Creates the platform session and starts its request, but does not settle the promise on success;
// that waits for OnSessionIdKnown.
void MfDecryptionModule::NewSessionWithRequest(ClearKeySessionType session_type, InitDataKind init_data_kind,
                                               const std::vector<uint8_t>& init_data,
                                               std::unique_ptr<SessionResultPromise> promise) {
  if (!platform_module_) return promise->Reject(PromiseException::kInvalidState, 0, kCdmUnavailable);
  auto session = std::make_shared<MfDecryptionSession>(histogram_prefix_, session_callbacks_.message,
                                                       session_callbacks_.keys_change, session_callbacks_.expiration);
  int32_t result = session->Create(*platform_module_, session_type);
  // The lost context is tested before the general failure check, since it resolves the promise
  // instead of rejecting it.
  if (result == platform::kPlatformHardwareContextReset) return ResolveWithSubstituteSession(std::move(promise));
  if (result < 0) return promise->Reject(PromiseException::kInvalidState, 0, kCreateSessionFailed);

  const int32_t number = next_pending_number_++;
  // The callback and the failure branches below both need the promise, so they share one box;
  // whoever settles it takes it out.
  auto held = std::make_shared<std::unique_ptr<SessionResultPromise>>(std::move(promise));
  // A strong pointer would form a cycle: the module owns the session, and the session owns this
  // callback.
  std::weak_ptr<MfDecryptionModule> weak = weak_from_this();
  result = session->GenerateRequest(init_data_kind, init_data, [weak, number, held](const std::string& id) {
    std::shared_ptr<MfDecryptionModule> module = weak.lock();
    return module && module->OnSessionIdKnown(number, held, id);
  });
  if (result == platform::kPlatformHardwareContextReset) return ResolveWithSubstituteSession(std::move(*held));
  if (result < 0) return (*held)->Reject(PromiseException::kInvalidState, 0, kGenerateRequestFailed);
  // Reached only when the request started, so a failed one leaves no entry behind. The number is
  // never taken back, which keeps a late callback from matching another session.
  pending_sessions_[number] = std::move(session);
}

// Moves a session from pending to known, or drops it. The returned bool tells the session whether
// it may use the id.
bool MfDecryptionModule::OnSessionIdKnown(int32_t pending_number,
                                          const std::shared_ptr<std::unique_ptr<SessionResultPromise>>& promise,
                                          const std::string& session_id) {
  std::shared_ptr<MfDecryptionSession> session;
  if (auto found = pending_sessions_.find(pending_number); found != pending_sessions_.end()) {
    // Taken out of the map before anything else, so a rejected session leaves no entry. It is
    // released when this method returns, while SessionEvents still holds it for the rest of the
    // event.
    session = std::move(found->second);
    pending_sessions_.erase(found);
  }
  if (!*promise) return false;
  std::unique_ptr<SessionResultPromise> settled = std::move(*promise);
  if (session && !session_id.empty() && !sessions_.contains(session_id)) {
    // Stored before the promise resolves, so that code run by the resolution can already find the
    // session by its id. An empty or already used id takes the rejection below and leaves the
    // existing session untouched.
    sessions_[session_id] = std::move(session);
    settled->Resolve(session_id);
    return true;
  }
  settled->Reject(PromiseException::kInvalidState, 0, kBadSessionId);
  return false;
}

// Stored sessions are not supported: the promise is always rejected, with the missing module
// reported ahead of the missing support.
void MfDecryptionModule::LoadPersistedSession(ClearKeySessionType, const std::string&,
                                              std::unique_ptr<SessionResultPromise> promise) {
  if (!platform_module_) return promise->Reject(PromiseException::kInvalidState, 0, kCdmUnavailable);
  promise->Reject(PromiseException::kNotSupported, 0, kLoadNotSupported);
}

void MfDecryptionModule::UpdateSessionKeys(const std::string& session_id, const std::vector<uint8_t>& response,
                                           std::unique_ptr<SimpleResultPromise> promise) {
  RunKeysOperation(session_id, std::move(promise), "Update failed",
                   [&response](MfDecryptionSession& session) { return session.Update(response); });
}

void MfDecryptionModule::RemoveSessionKeys(const std::string& session_id,
                                           std::unique_ptr<SimpleResultPromise> promise) {
  RunKeysOperation(session_id, std::move(promise), "Remove failed",
                   [](MfDecryptionSession& session) { return session.Remove(); });
}

// The shared path of update and remove: find the session, run the operation, settle the promise
// exactly once. The failure text is used only for ordinary negative results.
void MfDecryptionModule::RunKeysOperation(const std::string& session_id, std::unique_ptr<SimpleResultPromise> promise,
                                          const char* failure,
                                          const std::function<int32_t(MfDecryptionSession&)>& operation) {
  if (!platform_module_) return promise->Reject(PromiseException::kInvalidState, 0, kCdmUnavailable);
  auto found = sessions_.find(session_id);
  if (found == sessions_.end() || !found->second)
    return promise->Reject(PromiseException::kInvalidState, 0, kSessionNotFound);
  const int32_t result = operation(*found->second);
  // The lost context is not the page's failure: the promise resolves and the sessions close.
  if (result == platform::kPlatformHardwareContextReset) {
    // Settled before the reset, so the page sees its own call finish before the closed callbacks
    // arrive.
    promise->Resolve();
    return OnHardwareContextReset();
  }
  if (result < 0) return promise->Reject(PromiseException::kInvalidState, 0, failure);
  promise->Resolve();
}

void MfDecryptionModule::CloseSessionById(const std::string& session_id,
                                          std::unique_ptr<SimpleResultPromise> promise) {
  CloseSessionWithReason(session_id, SessionClosedReason::kClosedByRequest, std::move(promise));
}

// The promise may be null, for callers that want no answer, so each use is guarded. Closing an
// unknown or already closed id succeeds, which makes a repeated close harmless.
void MfDecryptionModule::CloseSessionWithReason(const std::string& session_id, SessionClosedReason reason,
                                                std::unique_ptr<SimpleResultPromise> promise) {
  if (!platform_module_) {
    if (promise) promise->Reject(PromiseException::kInvalidState, 0, kCdmUnavailable);
    return;
  }
  auto found = sessions_.find(session_id);
  if (found == sessions_.end() || !found->second) {
    if (promise) promise->Resolve();
    return;
  }
  // The local pointer keeps the session alive through Close while its id is already gone from the
  // map, so a nested call with the same id finds nothing. The id stays gone even if Close fails.
  std::shared_ptr<MfDecryptionSession> session = std::move(found->second);
  sessions_.erase(found);
  if (session->Close() < 0) {
    if (promise) promise->Reject(PromiseException::kInvalidState, 0, "Close failed");
    return;
  }
  // Reported only after a successful Close, and before the promise resolves.
  if (session_callbacks_.closed) session_callbacks_.closed(session_id, reason);
  if (promise) promise->Resolve();
}

// Drops everything tied to the lost context and starts again with a fresh platform module.
void MfDecryptionModule::OnHardwareContextReset() {
  // Every session goes: pending ones never got an id, known ones are reported closed.
  pending_sessions_.clear();
  std::map<std::string, std::shared_ptr<MfDecryptionSession>> sessions;
  // The sessions are swapped into a local map first, so a callback that closes or looks up a
  // session cannot disturb the loop; it sees an empty sessions_.
  sessions.swap(sessions_);
  for (auto& [id, session] : sessions)
    if (session_callbacks_.closed) session_callbacks_.closed(id, SessionClosedReason::kHardwareContextReset);
  platform_module_.reset();
  if (factory_.report_event) factory_.report_event(kHardwareContextResetEvent);
  // The new module starts without sessions. If creating it fails, platform_module_ stays null and
  // later requests are rejected as unavailable.
  Initialize();
}

// Returns a clear copy of the sample, or null with the reason in result, which may itself be null.
// Without a platform module, without a decrypt config, with a scheme other than kCenc or at end of
// stream, the platform is not called and the code is kPlatformInvalidState.
EncodedBufferRef MfDecryptionModule::Decrypt(const EncodedMediaBuffer& buffer, int32_t* result) {
  int32_t code = platform::kPlatformInvalidState;
  EncodedBufferRef clear;
  const SampleDecryptConfig* config = buffer.decrypt_config();
  if (platform_module_ && config && config->scheme == EncryptionScheme::kCenc && !buffer.end_of_stream()) {
    platform::PlatformEncryptedSample sample;
    sample.data.assign(buffer.data(), buffer.data() + buffer.size());
    sample.key_id = config->key_id;
    sample.iv = config->iv;
    // Each entry becomes a pair with the clear count first: 16 clear and 64 encrypted bytes become
    // (16, 64).
    for (const SubsampleEntry& entry : config->subsamples) sample.subsamples.emplace_back(entry.clear_bytes, entry.cypher_bytes);
    std::vector<uint8_t> bytes;
    code = platform_module_->Decrypt(sample, &bytes);
    if (code >= 0) {
      clear = EncodedMediaBuffer::CopyToBuffer(bytes.data(), bytes.size());
      // The platform returns bare bytes, so timing, key-frame flag, padding and side data are
      // copied over by hand. A new property of the buffer that must survive decryption has to be
      // added here.
      clear->set_timestamp(buffer.timestamp());
      clear->set_duration(buffer.duration());
      clear->set_is_key_frame(buffer.is_key_frame());
      clear->set_discard_padding(buffer.discard_padding());
      clear->set_side_data(buffer.side_data());
    }
  }
  if (result) *result = code;
  return clear;
}

}  // namespace media
