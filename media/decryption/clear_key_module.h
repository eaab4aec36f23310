// The Clear Key decryption module: sessions opened by the page, licence requests made from init
// data, licences taken as updates, keys stored per key id and per session, and the decryption of
// samples with them.
#ifndef BRONTILE_MEDIA_DECRYPTION_CLEAR_KEY_MODULE_H_
#define BRONTILE_MEDIA_DECRYPTION_CLEAR_KEY_MODULE_H_

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "media/base/encoded_buffer.h"
#include "media/decryption/aes_ctr.h"
#include "media/decryption/cdm_types.h"
#include "media/decryption/clear_key_licence.h"

namespace media {

// 16 hexadecimal digits: the Park-Miller state's four bytes, then the counter's, both in memory
// (little-endian) order. Process-wide; used on the modules' owner thread.
std::string MakeClearKeySessionId();
void ResetClearKeySessionIdsForTesting();

// Key ids of the common-system protection headers (pssh, version 1) of CENC init data; empty
// when there are none or a box is malformed.
KeyIdArray KeyIdsFromCencInitData(const std::vector<uint8_t>& init_data);

using StoredKey = std::shared_ptr<const AesKey>;

// The sessions that hold a key for one key id, newest first, at most one entry per session.
class SessionKeyList {
 public:
  void InsertSessionKey(const std::string& session_id, StoredKey key);
  void EraseSessionKey(const std::string& session_id);
  bool HasSession(const std::string& session_id) const;
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const StoredKey& newest() const { return entries_.front().second; }

 private:
  std::list<std::pair<std::string, StoredKey>> entries_;
};

class ClearKeyModule : public DecryptionModule,
                       public std::enable_shared_from_this<ClearKeyModule> {
 public:
  ClearKeyModule(SessionMessageCallback session_message, SessionKeysChangeCallback keys_change);
  ClearKeyModule(const ClearKeyModule&) = delete;
  ClearKeyModule& operator=(const ClearKeyModule&) = delete;

  // DecryptionModule; closing a session forgets it and its keys.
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

  bool SessionHasKey(const std::string& session_id, const std::string& key_id) const;
  KeyStatusList CollectSessionKeys(const std::string& session_id, KeyStatusCode status) const;
  bool IsSessionOpen(const std::string& session_id) const { return sessions_.contains(session_id); }
  size_t open_session_count() const { return sessions_.size(); }
  size_t key_id_count() const;

  // The newest session's key for `key_id`, null when no session holds one. Any thread.
  StoredKey GetKey(const std::string& key_id) const;
  // Decrypts a CENC buffer with the key of its key id; null with no key or on failure. Any thread.
  EncodedBufferRef DecryptCenc(const EncodedMediaBuffer& buffer) const;

 private:
  bool AddKey(const std::string& session_id, const std::string& key_id, const std::string& key);
  void DeleteSessionKeys(const std::string& session_id);

  SessionMessageCallback session_message_;
  SessionKeysChangeCallback keys_change_;
  mutable std::mutex key_lock_;
  std::unordered_map<std::string, std::unique_ptr<SessionKeyList>> keys_;  // guarded by key_lock_
  std::map<std::string, ClearKeySessionType> sessions_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_DECRYPTION_CLEAR_KEY_MODULE_H_
