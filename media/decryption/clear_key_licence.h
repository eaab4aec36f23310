// The JSON texts of Clear Key: key-ids init data, licence requests, licences (JSON Web Key sets
// of symmetric keys) and licence-release messages. Binary ids and keys travel as base64url
// without padding.
#ifndef BRONTILE_MEDIA_DECRYPTION_CLEAR_KEY_LICENCE_H_
#define BRONTILE_MEDIA_DECRYPTION_CLEAR_KEY_LICENCE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "media/decryption/cdm_types.h"

namespace media {

struct DecryptionKeyPair {
  std::string key_id;
  std::string key;
  bool operator==(const DecryptionKeyPair&) const = default;
};
using KeyIdArray = std::vector<std::vector<uint8_t>>;

std::string Base64UrlEncode(std::string_view bytes);
// Refuses padding and any character outside the base64url alphabet.
std::optional<std::string> Base64UrlDecode(std::string_view text);

bool ParseJsonWebKeySet(std::string_view text, std::vector<DecryptionKeyPair>* pairs,
                        ClearKeySessionType* session_type);
bool ParseKeyIdsInitData(std::string_view text, KeyIdArray* key_ids, std::string* error_message);
void BuildLicenceRequest(const KeyIdArray& key_ids, ClearKeySessionType session_type,
                         std::vector<uint8_t>* out);
Json::Value BuildKeyIdsObject(const KeyIdArray& key_ids);
std::vector<uint8_t> SerializeJsonObject(const Json::Value& object);
std::string BuildJsonWebKeySet(const std::vector<DecryptionKeyPair>& pairs,
                               ClearKeySessionType session_type);
Json::Value BuildJsonWebKey(std::string_view key, std::string_view key_id);
// At most 64 characters of `text`, escaped as the body of a JSON string, cut with "...".
std::string TrimForMessage(std::string_view text);

}  // namespace media

#endif  // BRONTILE_MEDIA_DECRYPTION_CLEAR_KEY_LICENCE_H_
