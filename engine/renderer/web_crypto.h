// The cryptography under the page's crypto.subtle, over OpenSSL: digests, HMAC, AES-GCM, AES-CBC,
// AES-CTR and AES-KW, PBKDF2 and HKDF, ECDSA, ECDH, Ed25519 and X25519, and RSASSA-PKCS1-v1_5,
// RSA-PSS and RSA-OAEP keys with their signatures, ciphers and shared secrets.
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
// AES-CTR: the data under the key stream of `counter` (16 bytes), whose rightmost `length_bits`
// (1 to 128) count the blocks and wrap around while the rest stays; data that would need a
// counter block twice is an OperationError. Encryption and decryption are the same.
Outcome AesCtr(std::string_view key, std::string_view counter, uint32_t length_bits, std::string_view data);
// AES key wrap (RFC 3394): wrapping takes a multiple of 8 bytes, at least 16; unwrapping checks
// the integrity value (an OperationError when it does not match).
Outcome AesKw(bool wrap, std::string_view key, std::string_view data);
Outcome Pbkdf2(Hash hash, std::string_view password, std::string_view salt, uint32_t iterations, uint32_t bits);
Outcome Hkdf(Hash hash, std::string_view key, std::string_view salt, std::string_view info, uint32_t bits);

// ---- Asymmetric keys ----

// kEc: the NIST curves (ECDSA, ECDH); kOkp: the Edwards and Montgomery curves of RFC 8037 (the
// curve "Ed25519" or "X25519").
enum class KeyFamily { kEc, kRsa, kOkp };
enum class KeyType { kPublic, kPrivate };

// An asymmetric key as the page's CryptoKey holds it: the DER of its SubjectPublicKeyInfo (public)
// or PKCS#8 PrivateKeyInfo (private), and its facts.
struct KeyPairPart {
  KeyType type = KeyType::kPublic;
  std::string der;
  std::string curve;             // EC: "P-256", "P-384" or "P-521"; OKP: "Ed25519" or "X25519"
  uint32_t modulus_bits = 0;     // RSA
  std::string public_exponent;   // RSA, big-endian
};

struct Imported {
  std::optional<KeyPairPart> key;
  Error error;
};

// A JSON Web Key's members as the page gave them (strings; base64url where the format says).
using JwkMembers = std::map<std::string, std::string, std::less<>>;

// A key of `family` from "spki", "pkcs8", "raw" (an EC public point, an OKP public key's 32
// bytes) or "jwk" (`jwk` then holds the members). `curve` is the curve the page named (empty for
// RSA): a key of another curve is a DataError.
Imported ImportKey(std::string_view format, KeyFamily family, std::string_view curve, std::string_view data,
                   const JwkMembers* jwk);
// A key in "spki", "pkcs8" or "raw" (EC or OKP public) form, or its JWK members (kty and the key's
// numbers) in `jwk` for "jwk".
Outcome ExportKey(std::string_view format, KeyFamily family, const KeyPairPart& key, JwkMembers* jwk);

struct KeyPair {
  std::optional<KeyPairPart> public_key, private_key;
  Error error;
};
// A pair on a NIST curve, or on "Ed25519" or "X25519".
KeyPair GenerateEcKey(std::string_view curve);
KeyPair GenerateRsaKey(uint32_t modulus_bits, std::string_view public_exponent);

// The signature schemes: ECDSA (its signature r || s, each the curve's size), RSASSA-PKCS1-v1_5,
// RSA-PSS with `salt_bytes`, and Ed25519 (which hashes itself: `hash` is not used).
enum class Scheme { kEcdsa, kRsaPkcs1, kRsaPss, kEd25519 };
Outcome Sign(Scheme scheme, Hash hash, const KeyPairPart& key, std::string_view data, uint32_t salt_bytes);
// False for a signature that does not verify, and for one of the wrong shape.
bool Verify(Scheme scheme, Hash hash, const KeyPairPart& key, std::string_view data, std::string_view signature,
            uint32_t salt_bytes);

// RSA-OAEP with MGF1 of `hash` and the `label`: a public key encrypts, a private key decrypts
// (an OperationError for data too long for the modulus, or that does not decrypt).
Outcome RsaOaep(bool encrypt, Hash hash, const KeyPairPart& key, std::string_view label, std::string_view data);

// ECDH or X25519: the shared secret of a private key and another party's public key of the same
// curve, its first `bits` (all of it when nullopt; more than it has is an OperationError; the bits
// past the last whole byte zero). An X25519 secret of all zeros (a public key of small order) is
// an OperationError.
Outcome DeriveSharedBits(const KeyPairPart& private_key, const KeyPairPart& public_key, std::optional<uint32_t> bits);

// base64url without padding, and back (nullopt for text that is not base64url).
std::string Base64UrlEncode(std::string_view bytes);
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace engine::web_crypto

#endif  // BRONTILE_ENGINE_RENDERER_WEB_CRYPTO_H_
