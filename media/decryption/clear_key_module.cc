/*
 * Keeps two tables in step: sessions_ records the open sessions and their types, and keys_ maps a
 * key id to the sessions that hold a key for it. NewSessionWithRequest fills the first and sends
 * the licence request; UpdateSessionKeys fills the second from the licence, and DecryptCenc reads
 * it through GetKey. Closing or removing a session takes its keys out again. keys_ is guarded by
 * key_lock_ because samples may be decrypted on other threads, while sessions_ has no lock and
 * belongs to the thread that makes the session calls. The callbacks run without key_lock_ held.
 */
#include "media/decryption/clear_key_module.h"

#include <cstring>

#include <openssl/rand.h>

#include "base/logging.h"

namespace media {
namespace {

constexpr std::string_view kNoCertificates = "A server certificate cannot be set here.";
constexpr std::string_view kNoLoading = "Loading sessions is unsupported";
constexpr std::string_view kNoPssh = "No supported PSSH box found.";
constexpr std::string_view kWrongIdLength = "Wrong id length.";
constexpr std::string_view kUnknownInitData = "Init data type not supported.";
constexpr std::string_view kNoSession = "Session does not exist.";
constexpr std::string_view kBadLicence = "Invalid JSON Web Key set.";
constexpr std::string_view kNoKeys = "The response does not hold any keys at all.";
constexpr std::string_view kBadKeyLength = "Invalid key length.";
constexpr std::string_view kCannotAdd = "Could not add key.";
constexpr std::string_view kClosed = "The session is already closed.";
// Pins the length of each text, so a change of wording fails to compile until the count here is
// changed with it.
static_assert(kNoCertificates.size() == 40 && kNoLoading.size() == 31 && kNoPssh.size() == 28 &&
              kWrongIdLength.size() == 16 && kUnknownInitData.size() == 29 &&
              kNoSession.size() == 23 && kBadLicence.size() == 25 && kNoKeys.size() == 43 &&
              kBadKeyLength.size() == 19 && kCannotAdd.size() == 18 && kClosed.size() == 30);

constexpr size_t kMaxWebMKeyIdSize = 512;
// The common protection system's id.
constexpr uint8_t kCommonSystemId[16] = {0x10, 0x77, 0xef, 0xec, 0xc0, 0xb2, 0x4d, 0x02,
                                         0xac, 0xe3, 0x3c, 0x1e, 0x52, 0xe2, 0xfb, 0x4b};

// Zero means not yet seeded; after that MakeClearKeySessionId keeps the state between 1 and
// 2147483646.
uint32_t g_session_id_state = 0;
uint32_t g_session_id_counter = 0;

// Big-endian, whatever the host's byte order: 00 00 00 44 gives 68. The caller must have checked
// that four bytes are there.
uint32_t ReadU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void Reject(std::unique_ptr<ResultPromise> promise, PromiseException exception,
            std::string_view message) {
  promise->Reject(exception, 0, std::string(message));
}

}  // namespace

// The counter keeps ids distinct within the process even if a state comes back. On a little-endian
// machine, state 1 and counter 0 lead to state 16807 (0x41A7) and counter 1, and so to the id
// A741000001000000.
std::string MakeClearKeySessionId() {
  // Zero is a fixed point of the multiplication below, so a seed that reduces to 0 is drawn again.
  // The CHECK ends the process when no random bytes can be had.
  while (g_session_id_state == 0) {
    uint32_t seed = 0;
    CHECK_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof(seed)), 1);
    g_session_id_state = seed % 2147483647u;
  }
  // The product needs 64 bits: 16807 times a state near 2147483647 is about 3.6e13. The modulus is
  // prime, so a non-zero state cannot turn into 0.
  g_session_id_state = static_cast<uint32_t>(uint64_t{g_session_id_state} * 16807u % 2147483647u);
  ++g_session_id_counter;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string id;
  for (uint32_t word : {g_session_id_state, g_session_id_counter}) {
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    for (uint8_t b : bytes) {
      id += kHex[b >> 4];
      id += kHex[b & 15];
    }
  }
  return id;
}

void ResetClearKeySessionIdsForTesting() {
  g_session_id_state = 0;
  g_session_id_counter = 0;
}

// Walks boxes laid back to back. Version 0 boxes and those of other systems are passed over, but
// one malformed box discards the ids found so far, so a result is never partial.
KeyIdArray KeyIdsFromCencInitData(const std::vector<uint8_t>& init_data) {
  KeyIdArray key_ids;
  const uint8_t* data = init_data.data();
  size_t pos = 0;
  while (pos < init_data.size()) {
    if (init_data.size() - pos < 8) return {};
    const uint64_t size = ReadU32(data + pos);
    // A size of 0 would stall the walk and one past the end would read beyond the data. The
    // special sizes 0 (to the end) and 1 (64-bit size follows) of the ISO format are refused with
    // the rest.
    if (size < 8 || size > init_data.size() - pos) return {};
    const uint8_t* box = data + pos;
    pos += size;
    if (std::memcmp(box + 4, "pssh", 4) != 0) return {};
    // version and flags, system id, then for version 1 the key ids.
    if (size < 32 || box[8] == 0 || std::memcmp(box + 12, kCommonSystemId, 16) != 0) continue;
    // The smallest version 1 box has 36 bytes: 8 of size and type, 4 of version and flags, 16 of
    // system id, 4 of id count and 4 of data size.
    if (box[8] != 1 || size < 36) return {};
    const uint64_t count = ReadU32(box + 28);
    // A box of 68 bytes has room for (68 - 36) / 16 = 2 ids, at offsets 32 and 48; a count of 3 is
    // refused before anything is read.
    if (count > (size - 36) / 16) return {};
    for (uint64_t i = 0; i < count; ++i)
      key_ids.emplace_back(box + 32 + 16 * i, box + 48 + 16 * i);
  }
  return key_ids;
}

// Erasing first keeps one entry per session and moves a renewed key to the front, so newest()
// gives the key set last, not the key of the session opened last.
void SessionKeyList::InsertSessionKey(const std::string& session_id, StoredKey key) {
  EraseSessionKey(session_id);
  entries_.emplace_front(session_id, std::move(key));
}

void SessionKeyList::EraseSessionKey(const std::string& session_id) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == session_id) {
      entries_.erase(it);
      return;
    }
  }
}

bool SessionKeyList::HasSession(const std::string& session_id) const {
  for (const auto& entry : entries_)
    if (entry.first == session_id) return true;
  return false;
}

ClearKeyModule::ClearKeyModule(SessionMessageCallback session_message,
                               SessionKeysChangeCallback keys_change)
    : session_message_(std::move(session_message)), keys_change_(std::move(keys_change)) {}

void ClearKeyModule::SetCertificate(const std::vector<uint8_t>&,
                                    std::unique_ptr<SimpleResultPromise> promise) {
  Reject(std::move(promise), PromiseException::kNotSupported, kNoCertificates);
}

void ClearKeyModule::NewSessionWithRequest(ClearKeySessionType session_type,
                                           InitDataKind init_data_kind,
                                           const std::vector<uint8_t>& init_data,
                                           std::unique_ptr<SessionResultPromise> promise) {
  const std::string session_id = MakeClearKeySessionId();
  sessions_[session_id] = session_type;
  // A refused request leaves no session behind, so that refused requests cannot grow the map.
  auto refuse = [&](PromiseException exception, std::string_view message) {
    sessions_.erase(session_id);
    Reject(std::move(promise), exception, message);
  };
  KeyIdArray key_ids;
  switch (init_data_kind) {
    case InitDataKind::kKeyIds: {
      std::string error;
      if (!ParseKeyIdsInitData(
              std::string_view(reinterpret_cast<const char*>(init_data.data()), init_data.size()),
              &key_ids, &error))
        return refuse(PromiseException::kTypeError, error);
      break;
    }
    case InitDataKind::kCenc:
      key_ids = KeyIdsFromCencInitData(init_data);
      // An empty list stands for malformed data as well as for data without a fitting box, so both
      // get the same answer.
      if (key_ids.empty()) return refuse(PromiseException::kNotSupported, kNoPssh);
      break;
    case InitDataKind::kWebM:
      // WebM init data is the key id itself, so it is taken whole, without parsing.
      if (init_data.empty() || init_data.size() > kMaxWebMKeyIdSize)
        return refuse(PromiseException::kTypeError, kWrongIdLength);
      key_ids.push_back(init_data);
      break;
    default:
      LOG(ERROR) << "unexpected init data kind " << static_cast<uint32_t>(init_data_kind);
      return refuse(PromiseException::kNotSupported, kUnknownInitData);
  }
  std::vector<uint8_t> request;
  BuildLicenceRequest(key_ids, session_type, &request);
  // Resolved before the message goes out, so that the caller has the session id by the time a
  // message names it.
  promise->Resolve(session_id);
  session_message_(session_id, SessionMessageType::kLicenceRequest, request);
}

void ClearKeyModule::LoadPersistedSession(ClearKeySessionType, const std::string&,
                                          std::unique_ptr<SessionResultPromise> promise) {
  LOG(ERROR) << "loading a Clear Key session is not reached";
  Reject(std::move(promise), PromiseException::kNotSupported, kNoLoading);
}

bool ClearKeyModule::AddKey(const std::string& session_id, const std::string& key_id,
                            const std::string& key) {
  // The key is made before the lock is taken and before keys_ is touched, so a refused key leaves
  // no empty list behind.
  std::shared_ptr<const AesKey> aes(AesKey::Create(key));
  if (!aes) return false;
  std::lock_guard<std::mutex> lock(key_lock_);
  auto& list = keys_[key_id];
  if (!list) list = std::make_unique<SessionKeyList>();
  list->InsertSessionKey(session_id, std::move(aes));
  return true;
}

void ClearKeyModule::UpdateSessionKeys(const std::string& session_id,
                                       const std::vector<uint8_t>& response,
                                       std::unique_ptr<SimpleResultPromise> promise) {
  if (!sessions_.contains(session_id))
    return Reject(std::move(promise), PromiseException::kInvalidState, kNoSession);
  std::vector<DecryptionKeyPair> pairs;
  ClearKeySessionType named_type;  // the session keeps the type it was made with
  if (!ParseJsonWebKeySet(
          std::string_view(reinterpret_cast<const char*>(response.data()), response.size()),
          &pairs, &named_type))
    return Reject(std::move(promise), PromiseException::kTypeError, kBadLicence);
  if (pairs.empty()) return Reject(std::move(promise), PromiseException::kTypeError, kNoKeys);
  bool key_added = false;
  for (const DecryptionKeyPair& pair : pairs) {
    if (pair.key.size() != 16)
      return Reject(std::move(promise), PromiseException::kTypeError, kBadKeyLength);
    // Asked before AddKey, which would make the answer true. A licence that only renews keys the
    // session holds leaves key_added false, although the new keys replace the old ones.
    if (!SessionHasKey(session_id, pair.key_id)) key_added = true;
    if (!AddKey(session_id, pair.key_id, pair.key))
      return Reject(std::move(promise), PromiseException::kInvalidState, kCannotAdd);
  }
  promise->Resolve();
  // Lists all the keys the session now holds, not just those of this licence.
  keys_change_(session_id, key_added, CollectSessionKeys(session_id, KeyStatusCode::kUsable));
}

void ClearKeyModule::DeleteSessionKeys(const std::string& session_id) {
  std::lock_guard<std::mutex> lock(key_lock_);
  for (auto it = keys_.begin(); it != keys_.end();) {
    it->second->EraseSessionKey(session_id);
    // A list left empty goes together with its key id: GetKey calls newest(), which must not meet
    // an empty list, and key_id_count() should count only ids that have a key.
    it = it->second->empty() ? keys_.erase(it) : std::next(it);
  }
}

void ClearKeyModule::CloseSessionById(const std::string& session_id,
                                      std::unique_ptr<SimpleResultPromise> promise) {
  if (!sessions_.contains(session_id))
    return Reject(std::move(promise), PromiseException::kInvalidState, kClosed);
  DeleteSessionKeys(session_id);
  sessions_.erase(session_id);
  promise->Resolve();
}

// Drops the keys but leaves the session in sessions_, so that it can still be updated or closed.
void ClearKeyModule::RemoveSessionKeys(const std::string& session_id,
                                       std::unique_ptr<SimpleResultPromise> promise) {
  auto session = sessions_.find(session_id);
  if (session == sessions_.end())
    return Reject(std::move(promise), PromiseException::kInvalidState, kClosed);
  // Collected before the deletion; afterwards there would be nothing left to report as released.
  KeyStatusList released = CollectSessionKeys(session_id, KeyStatusCode::kReleased);
  DeleteSessionKeys(session_id);
  std::vector<uint8_t> message;
  // The message is built before any callback runs, so `session` is not used after code that could
  // close the session and invalidate the iterator.
  if (session->second == ClearKeySessionType::kPersistentLicence) {
    KeyIdArray ids;
    for (const KeyStatusEntry& entry : released) ids.push_back(entry.key_id);
    message = SerializeJsonObject(BuildKeyIdsObject(ids));
  }
  keys_change_(session_id, false, std::move(released));
  if (!message.empty()) session_message_(session_id, SessionMessageType::kLicenceRelease, message);
  promise->Resolve();
}

bool ClearKeyModule::SessionHasKey(const std::string& session_id, const std::string& key_id) const {
  std::lock_guard<std::mutex> lock(key_lock_);
  auto it = keys_.find(key_id);
  return it != keys_.end() && it->second->HasSession(session_id);
}

KeyStatusList ClearKeyModule::CollectSessionKeys(const std::string& session_id,
                                                 KeyStatusCode status) const {
  std::lock_guard<std::mutex> lock(key_lock_);
  KeyStatusList entries;
  for (const auto& [key_id, list] : keys_) {
    if (list->HasSession(session_id))
      entries.push_back({std::vector<uint8_t>(key_id.begin(), key_id.end()), status, 0});
  }
  return entries;
}

size_t ClearKeyModule::key_id_count() const {
  std::lock_guard<std::mutex> lock(key_lock_);
  return keys_.size();
}

// The shared pointer is copied under the lock, so a decryption in progress keeps its key alive
// while another thread replaces or deletes it.
StoredKey ClearKeyModule::GetKey(const std::string& key_id) const {
  std::lock_guard<std::mutex> lock(key_lock_);
  auto it = keys_.find(key_id);
  return it == keys_.end() ? nullptr : it->second->newest();
}

EncodedBufferRef ClearKeyModule::DecryptCenc(const EncodedMediaBuffer& buffer) const {
  const SampleDecryptConfig* config = buffer.decrypt_config();
  // A buffer without a decrypt config also gives null; clear samples are not passed through.
  if (!config || config->scheme != EncryptionScheme::kCenc) return nullptr;
  StoredKey key = GetKey(config->key_id);
  if (!key) return nullptr;
  return DecryptSampleCtr(buffer, *key);
}

}  // namespace media
