/*
 * Reads and writes the JSON of Clear Key: key sets that carry keys, and lists of key ids used as
 * init data and in licence requests. Parsers go from an ASCII check through a strict read to
 * base64url decoding of each element, and collect into locals that are swapped into the caller's
 * arguments on success alone. Builders run the other way, encoding bytes and writing compact text.
 * Text quoted in error messages goes through TrimForMessage, which bounds and escapes it.
 */
#include "media/decryption/clear_key_licence.h"

#include "base/json_text.h"

#include <memory>

#include <json/reader.h>
#include <json/writer.h>
#include <openssl/evp.h>

namespace media {
namespace {

constexpr std::string_view kNotJson = "Not valid JSON: ";
constexpr std::string_view kNotList = "' is missing or not list.";
constexpr std::string_view kIndexOpen = "'[";
constexpr std::string_view kNotString = "]: not a string.";
constexpr std::string_view kNotBase64 = "] is not valid base64url, for the value: ";
// Ties each message fragment to its length, so changing the wording by a character more or less
// stops the build.
static_assert(kNotJson.size() == 16 && kNotList.size() == 25 && kIndexOpen.size() == 2 &&
              kNotString.size() == 16 && kNotBase64.size() == 41);

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Nesting is limited to 200 levels; anything after the value fails the read.
std::optional<Json::Value> ReadJsonObject(std::string_view text) {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 200;
  builder["failIfExtra"] = true;
  // A repeated member name is accepted; the later value replaces the earlier one.
  builder["rejectDupKeys"] = false;
  Json::Value value;
  if (!base::ParseJsonText(builder, text, &value) || !value.isObject()) return std::nullopt;
  return value;
}

std::string WriteJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // An empty indentation makes the writer leave out line breaks and spacing, so the output is one
  // compact line.
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Folds three failures into one: a value that is not a string, bad base64url, and a string that
// decodes to no bytes.
std::optional<std::string> DecodeNonEmpty(const Json::Value& value) {
  if (!value.isString()) return std::nullopt;
  auto decoded = Base64UrlDecode(value.asString());
  if (!decoded || decoded->empty()) return std::nullopt;
  return decoded;
}

const char* SessionTypeName(ClearKeySessionType type) {
  switch (type) {
    case ClearKeySessionType::kTemporary:
      return "temporary";
    case ClearKeySessionType::kPersistentLicence:
      return "persistent-license";
  }
  // Reached when the enum holds a number without a name; the builders then leave out the "type"
  // member.
  return nullptr;
}

Json::Value KeyIdList(const KeyIdArray& key_ids) {
  Json::Value list(Json::arrayValue);
  for (const auto& id : key_ids)
    list.append(Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(id.data()), id.size())));
  return list;
}

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  // Every 3 bytes, or part of them, become 4 characters, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. For 16 bytes that is 4 * 6 + 1 = 25; 24 are kept, and dropping the two
  // '=' leaves 22.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  // One character left over after groups of four carries 6 bits, too few for a byte, so no
  // encoding has such a length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string padded;
  padded.reserve(text.size() + 3);
  // Maps the URL alphabet to the standard one that EVP reads. '+', '/' and '=' in the input are
  // refused, so padded text does not decode.
  for (char c : text) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      return std::nullopt;
    padded.push_back(c);
  }
  // The outer remainder turns 4 into 0 for text that is already a multiple of four. 22 characters
  // get 2 pads.
  const size_t pad = (4 - padded.size() % 4) % 4;
  padded.append(pad, '=');
  std::string out(padded.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(padded.data()),
                                static_cast<int>(padded.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes in its result: 24 characters give 18, and taking
  // off the 2 pads leaves the 16 real ones.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

bool ParseJsonWebKeySet(std::string_view text, std::vector<DecryptionKeyPair>* pairs,
                        ClearKeySessionType* session_type) {
  // Refuses raw non-ASCII bytes before the JSON reader sees them. Escaped characters can still
  // appear in strings, where the comparisons and the base64url check reject them.
  if (!IsAscii(text)) return false;
  auto object = ReadJsonObject(text);
  if (!object) return false;
  const Json::Value* keys = object->find("keys", "keys" + 4);
  if (!keys || !keys->isArray()) return false;
  // One bad key fails the whole set, and the caller's arguments then stay as they were. An empty
  // "keys" list is accepted and gives no pairs. Key lengths are not checked here beyond being
  // non-empty.
  std::vector<DecryptionKeyPair> found;
  for (const Json::Value& key : *keys) {
    if (!key.isObject()) return false;
    const Json::Value* kty = key.find("kty", "kty" + 3);
    if (!kty || !kty->isString() || kty->asString() != "oct") return false;
    const Json::Value* kid = key.find("kid", "kid" + 3);
    const Json::Value* k = key.find("k", "k" + 1);
    if (!kid || !k) return false;
    auto id_bytes = DecodeNonEmpty(*kid);
    auto key_bytes = DecodeNonEmpty(*k);
    if (!id_bytes || !key_bytes) return false;
    found.push_back({std::move(*id_bytes), std::move(*key_bytes)});
  }
  // A set without "type" counts as temporary, but a "type" that is present must be one of the two
  // known names.
  ClearKeySessionType type = ClearKeySessionType::kTemporary;
  if (const Json::Value* name = object->find("type", "type" + 4)) {
    if (!name->isString()) return false;
    if (name->asString() == "temporary") type = ClearKeySessionType::kTemporary;
    else if (name->asString() == "persistent-license") type = ClearKeySessionType::kPersistentLicence;
    else return false;
  }
  pairs->swap(found);
  *session_type = type;
  return true;
}

bool ParseKeyIdsInitData(std::string_view text, KeyIdArray* key_ids, std::string* error_message) {
  if (!IsAscii(text)) {
    *error_message = "Non ASCII: " + TrimForMessage(text);
    return false;
  }
  auto object = ReadJsonObject(text);
  if (!object) {
    *error_message = std::string(kNotJson) + TrimForMessage(text);
    return false;
  }
  const Json::Value* kids = object->find("kids", "kids" + 4);
  if (!kids || !kids->isArray()) {
    *error_message = "Missing 'kids" + std::string(kNotList);
    return false;
  }
  KeyIdArray found;
  for (Json::ArrayIndex i = 0; i < kids->size(); ++i) {
    const Json::Value& element = (*kids)[i];
    // Builds the start of the message, such as 'kids'[2] for the third element; the fragments
    // supply the closing quote and brackets.
    const std::string where = "'kids" + std::string(kIndexOpen) + std::to_string(i);
    if (!element.isString()) {
      *error_message = where + std::string(kNotString);
      return false;
    }
    auto decoded = DecodeNonEmpty(element);
    if (!decoded) {
      *error_message = where + std::string(kNotBase64) + TrimForMessage(element.asString());
      return false;
    }
    found.emplace_back(decoded->begin(), decoded->end());
  }
  // Reached when each element has decoded, so a failure leaves `key_ids` alone and sets just the
  // message. Order and duplicates are kept.
  key_ids->swap(found);
  error_message->clear();
  return true;
}

Json::Value BuildKeyIdsObject(const KeyIdArray& key_ids) {
  Json::Value object(Json::objectValue);
  object["kids"] = KeyIdList(key_ids);
  return object;
}

std::vector<uint8_t> SerializeJsonObject(const Json::Value& object) {
  const std::string text = WriteJson(object);
  return std::vector<uint8_t>(text.begin(), text.end());
}

void BuildLicenceRequest(const KeyIdArray& key_ids, ClearKeySessionType session_type,
                         std::vector<uint8_t>* out) {
  Json::Value object = BuildKeyIdsObject(key_ids);
  // The result has the form {"kids":[...],"type":"temporary"}, with the ids in the order given.
  if (const char* name = SessionTypeName(session_type)) object["type"] = name;
  *out = SerializeJsonObject(object);
}

// Both arguments are raw bytes and are string_views, so swapping them compiles: the key comes
// first here, while DecryptionKeyPair is filled with the id first.
Json::Value BuildJsonWebKey(std::string_view key, std::string_view key_id) {
  Json::Value jwk(Json::objectValue);
  jwk["kty"] = "oct";
  jwk["k"] = Base64UrlEncode(key);
  jwk["kid"] = Base64UrlEncode(key_id);
  return jwk;
}

std::string BuildJsonWebKeySet(const std::vector<DecryptionKeyPair>& pairs,
                               ClearKeySessionType session_type) {
  Json::Value keys(Json::arrayValue);
  for (const DecryptionKeyPair& pair : pairs) keys.append(BuildJsonWebKey(pair.key, pair.key_id));
  Json::Value object(Json::objectValue);
  object["keys"] = keys;
  if (const char* name = SessionTypeName(session_type)) object["type"] = name;
  return WriteJson(object);
}

std::string TrimForMessage(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  // 65 bytes are enough: escaping never shortens text, so a 65th byte already pushes the result
  // over the limit of 64 and shows that something was cut.
  for (unsigned char c : text.substr(0, 65)) {
    switch (c) {
      case '"': escaped += "\\\""; break;
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\t': escaped += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          escaped += "\\u00";
          escaped += kHex[c >> 4];
          escaped += kHex[c & 15];
        } else {
          escaped += static_cast<char>(c);
        }
    }
  }
  if (escaped.size() <= 64) return escaped;
  // 61 characters and three dots make 64. The cut goes by length alone and may split an escape
  // sequence, so the result is meant for reading, not for parsing back.
  return escaped.substr(0, 61) + "...";
}

}  // namespace media
