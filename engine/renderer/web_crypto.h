// The cryptography under the page's crypto.subtle, over OpenSSL: digests, HMAC, AES-GCM and
// AES-CBC, PBKDF2 and HKDF, and ECDSA, RSASSA-PKCS1-v1_5 and RSA-PSS keys with their signatures.
// No script engine here: the platform script checks the algorithms and usages, this does the
// work. Keys and their formats are outside input: every failure is an Error (the name of the
// DOMException the page sees and its message), never a crash.
#ifndef BRONTILE_ENGINE_RENDERER_WEB_CRYPTO_H_
#define BRONTILE_ENGINE_RENDERER_WEB_CRYPTO_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace engine::web_crypto {

enum class Hash { kSha1, kSha256, kSha384, kSha512 };
// "SHA-1", "SHA-256", "SHA-384", "SHA-512" (ASCII case ignored).
std::optional<Hash> HashNamed(std::string_view name);
size_t HashBytes(Hash hash);
// The block of the hash's HMAC, in bytes (64 or 128).
size_t HashBlockBytes(Hash hash);

struct Error {
  std::string name;  // "OperationError", "DataError", "NotSupportedError", ...
  std::string message;
};

// Bytes, or why there are none.
struct Outcome {
  std::string bytes;
  std::optional<Error> error;
  bool ok() const { return !error; }
};

Outcome Digest(Hash hash, std::string_view data);
Outcome HmacSign(Hash hash, std::string_view key, std::string_view data);
// Whether `signature` is the data's HMAC (compared in constant time).
bool HmacVerify(Hash hash, std::string_view key, std::string_view data, std::string_view signature);
// AES-GCM: the ciphertext with its tag of `tag_bits` after it, or the plaintext once the tag
// matches (an OperationError when it does not).
Outcome AesGcm(bool encrypt, std::string_view key, std::string_view iv, std::string_view additional_data,
               uint32_t tag_bits, std::string_view data);
// AES-CBC with PKCS#7 padding; `iv` must be 16 bytes.
Outcome AesCbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view data);
Outcome Pbkdf2(Hash hash, std::string_view password, std::string_view salt, uint32_t iterations, uint32_t bits);
Outcome Hkdf(Hash hash, std::string_view key, std::string_view salt, std::string_view info, uint32_t bits);

// ---- Asymmetric keys ----

enum class KeyFamily { kEc, kRsa };
enum class KeyType { kPublic, kPrivate };

// An asymmetric key as the page's CryptoKey holds it: the DER of its SubjectPublicKeyInfo (public)
// or PKCS#8 PrivateKeyInfo (private), and its facts.
struct KeyPairPart {
  KeyType type = KeyType::kPublic;
  std::string der;
  std::string curve;             // EC: "P-256", "P-384" or "P-521"
  uint32_t modulus_bits = 0;     // RSA
  std::string public_exponent;   // RSA, big-endian
};

struct Imported {
  std::optional<KeyPairPart> key;
  Error error;
};

// A JSON Web Key's members as the page gave them (strings; base64url where the format says).
using JwkMembers = std::map<std::string, std::string, std::less<>>;

// A key of `family` from "spki", "pkcs8", "raw" (an EC public point) or "jwk" (`jwk` then holds
// the members). `curve` is the EC curve the page named (empty for RSA): a key of another curve is
// a DataError.
Imported ImportKey(std::string_view format, KeyFamily family, std::string_view curve, std::string_view data,
                   const JwkMembers* jwk);
// A key in "spki", "pkcs8" or "raw" (EC public) form, or its JWK members (kty and the key's
// numbers) in `jwk` for "jwk".
Outcome ExportKey(std::string_view format, KeyFamily family, const KeyPairPart& key, JwkMembers* jwk);

struct KeyPair {
  std::optional<KeyPairPart> public_key, private_key;
  Error error;
};
KeyPair GenerateEcKey(std::string_view curve);
KeyPair GenerateRsaKey(uint32_t modulus_bits, std::string_view public_exponent);

// The signature schemes: ECDSA (its signature r || s, each the curve's size), RSASSA-PKCS1-v1_5,
// RSA-PSS with `salt_bytes`.
enum class Scheme { kEcdsa, kRsaPkcs1, kRsaPss };
Outcome Sign(Scheme scheme, Hash hash, const KeyPairPart& key, std::string_view data, uint32_t salt_bytes);
// False for a signature that does not verify, and for one of the wrong shape.
bool Verify(Scheme scheme, Hash hash, const KeyPairPart& key, std::string_view data, std::string_view signature,
            uint32_t salt_bytes);

// base64url without padding, and back (nullopt for text that is not base64url).
std::string Base64UrlEncode(std::string_view bytes);
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace engine::web_crypto

#endif  // BRONTILE_ENGINE_RENDERER_WEB_CRYPTO_H_
