/*
 * Carries out the page's cryptography with OpenSSL: digests, HMAC, AES, key derivation,
 * signatures, RSA-OAEP, shared secrets, and the import, export and generation of keys. No state is
 * kept between calls. An asymmetric key travels as a KeyPairPart, which holds its DER encoding and
 * a few facts, and an operation that needs the OpenSSL key parses that DER again. Imported and
 * generated keys both go through Describe, which checks them and writes the DER. Failures come
 * back as a named error in the result, or as false from the verifying functions.
 */
#include "engine/renderer/web_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <vector>

namespace engine::web_crypto {
namespace {

// The free function is a template argument, so the deleter has no state and each smart pointer
// stays the size of a plain one.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// An empty string_view may hold a null pointer, which several OpenSSL calls read as "argument not
// given" rather than as empty input. The static byte gives them a real address, passed along with
// a size of 0.
const unsigned char* Bytes(std::string_view data) {
  static const unsigned char kNothing = 0;
  return data.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(data.data());
}

// OpenSSL queues errors per thread, so they are cleared here to keep a later, unrelated call from
// finding them.
Outcome Fail(std::string name, std::string message) {
  ERR_clear_error();
  return Outcome{{}, Error{std::move(name), std::move(message)}};
}
Outcome Done(std::string bytes) { return Outcome{std::move(bytes), std::nullopt}; }

const EVP_MD* Md(Hash hash) {
  switch (hash) {
    case Hash::kSha1: return EVP_sha1();
    case Hash::kSha256: return EVP_sha256();
    case Hash::kSha384: return EVP_sha384();
    case Hash::kSha512: return EVP_sha512();
  }
  return EVP_sha256();
}

// Anything other than "gcm" selects CBC. Null means a key length AES does not have, which the
// callers report as an error.
const EVP_CIPHER* Aes(std::string_view kind, size_t key_bytes) {
  const bool gcm = kind == "gcm";
  switch (key_bytes) {
    case 16: return gcm ? EVP_aes_128_gcm() : EVP_aes_128_cbc();
    case 24: return gcm ? EVP_aes_192_gcm() : EVP_aes_192_cbc();
    case 32: return gcm ? EVP_aes_256_gcm() : EVP_aes_256_cbc();
  }
  return nullptr;
}

// ---- Asymmetric keys ----

struct Curve {
  const char* name;     // the page's
  const char* group;    // OpenSSL's
  // Bytes in one coordinate or private value, rounded up: 521 bits need 66 bytes, as 65 hold just
  // 520.
  size_t field_bytes;
};
constexpr Curve kCurves[] = {{"P-256", "prime256v1", 32}, {"P-384", "secp384r1", 48}, {"P-521", "secp521r1", 66}};

const Curve* CurveNamed(std::string_view name) {
  for (const Curve& curve : kCurves)
    if (name == curve.name) return &curve;
  return nullptr;
}

// Goes by OpenSSL's group name held in the key, so it tells the key's real curve whatever the page
// called it. Null for a group outside the table.
const Curve* CurveOf(EVP_PKEY* key) {
  char group[64] = {};
  size_t length = 0;
  if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length)) return nullptr;
  for (const Curve& curve : kCurves)
    if (std::string_view(group, length) == curve.group) return &curve;
  return nullptr;
}

// The curves of RFC 8037 by the page's name, as OpenSSL names their keys.
const char* OkpKind(std::string_view curve) {
  // The match is case-sensitive, and the result doubles as the algorithm name given to OpenSSL and
  // as the test for an unknown curve.
  if (curve == "Ed25519") return "ED25519";
  if (curve == "X25519") return "X25519";
  return nullptr;
}
// Ed25519 and X25519 both have public and private values of this size.
constexpr size_t kOkpBytes = 32;

// The length goes in as the room available and comes back as the bytes written. A failure gives an
// empty string, which Describe catches by its size.
std::string RawPublic(EVP_PKEY* key) {
  std::string out(kOkpBytes, '\0');
  size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &length) != 1) return std::string();
  out.resize(length);
  return out;
}
// Works as RawPublic does; a key parsed without its private half also gives an empty string.
std::string RawPrivate(EVP_PKEY* key) {
  std::string out(kOkpBytes, '\0');
  size_t length = out.size();
  if (EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char*>(out.data()), &length) != 1) return std::string();
  out.resize(length);
  return out;
}

// Writes the number big-endian with zeros on the left up to the pad: the value 1 with a pad of 32
// becomes 31 zero bytes and then 01. A number wider than the pad keeps its full width, and without
// a pad the result has no leading zeros.
std::string BignumBytes(const BIGNUM* number, size_t pad = 0) {
  const size_t size = std::max<size_t>(pad, BN_num_bytes(number));
  std::string out(size, '\0');
  BN_bn2binpad(number, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(size));
  return out;
}

// OpenSSL allocates the number because it is passed in as null, so it must be freed here. An
// absent parameter gives an empty string.
std::string BnParam(EVP_PKEY* key, const char* name, size_t pad = 0) {
  BIGNUM* number = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &number)) return std::string();
  Bignum owned(number);
  return BignumBytes(number, pad);
}

// Public keys are written as SubjectPublicKeyInfo and private ones as PKCS#8, the same pair that
// KeyOfDer reads. OpenSSL allocates the output since the pointer starts null, hence the
// OPENSSL_free after copying.
std::optional<std::string> DerOf(EVP_PKEY* key, KeyType type) {
  unsigned char* out = nullptr;
  int length = 0;
  if (type == KeyType::kPublic) {
    length = i2d_PUBKEY(key, &out);
  } else {
    Pkcs8 info(EVP_PKEY2PKCS8(key));
    if (info) length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out);
  }
  if (length <= 0 || !out) return std::nullopt;
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(length));
  OPENSSL_free(out);
  return der;
}

// Reads back what DerOf wrote, with the part's type choosing the structure. Null when the bytes do
// not parse, so callers must test the key before use.
PKey KeyOfDer(const KeyPairPart& part) {
  const unsigned char* at = Bytes(part.der);
  if (part.type == KeyType::kPublic)
    return PKey(d2i_PUBKEY(nullptr, &at, static_cast<long>(part.der.size())));
  Pkcs8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, static_cast<long>(part.der.size())));
  return PKey(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
}

// A key of the family as the page holds it, with its facts; a DataError for a key of another
// kind, of another curve, or that fails its checks.
Imported Describe(PKey key, KeyFamily family, KeyType type, std::string_view curve) {
  Imported result;
  // Clears OpenSSL's queue as Fail does, but for the Imported result.
  auto fail = [&](std::string message) {
    ERR_clear_error();
    result.error = Error{"DataError", std::move(message)};
    return result;
  };
  // Callers hand over a null key when parsing or building failed, so those cases get their error
  // here.
  if (!key) return fail("The key data could not be read.");
  KeyPairPart part;
  part.type = type;
  // May come back null, so each check below that uses it tests it first.
  PKeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (family == KeyFamily::kEc) {
    if (!EVP_PKEY_is_a(key.get(), "EC")) return fail("The key is not an elliptic-curve key.");
    const Curve* found = CurveOf(key.get());
    if (!found) return fail("The key's curve is not supported.");
    // Keeps a P-384 key, say, from being imported under the name P-256, where later code would
    // take the wrong field size from the name.
    if (curve != found->name) return fail("The key's curve is not the one named.");
    part.curve = found->name;
    // Stored as the web writes them: the curve by name, its points uncompressed.
    EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
    // Both settings must be in place before DerOf runs below, because they shape the bytes it
    // writes.
    EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_ENCODING, "named_curve");
    // Confirms that the point lies on the curve and is usable as a public key.
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return fail("The key's public point is not valid.");
    // A private key's public point (a PKCS#8 key may carry one) must be its own.
    if (type == KeyType::kPrivate && EVP_PKEY_pairwise_check(check.get()) != 1)
      return fail("The key's private value does not match its public point.");
  } else if (family == KeyFamily::kOkp) {
    const char* kind = OkpKind(curve);
    if (!kind || !EVP_PKEY_is_a(key.get(), kind)) return fail("The key is not of the curve named.");
    part.curve = std::string(curve);
    // RawPublic returns an empty string on failure, so the size test covers both a failed read and
    // a wrong length.
    if (RawPublic(key.get()).size() != kOkpBytes) return fail("The key's public value is not valid.");
    if (type == KeyType::kPrivate && RawPrivate(key.get()).size() != kOkpBytes)
      return fail("The key's private value is not valid.");
  } else {
    if (!EVP_PKEY_is_a(key.get(), "RSA")) return fail("The key is not an RSA key.");
    part.modulus_bits = static_cast<uint32_t>(EVP_PKEY_get_bits(key.get()));
    // Kept as big-endian bytes without leading zeros, so 65537 is stored as 01 00 01.
    part.public_exponent = BnParam(key.get(), OSSL_PKEY_PARAM_RSA_E);
    // Both ends are allowed. The lower limit is below the 1024 bits that GenerateRsaKey asks for,
    // so import takes shorter keys than generation makes.
    if (part.modulus_bits < 256 || part.modulus_bits > 16384) return fail("The key's modulus length is not supported.");
    if (part.public_exponent.empty()) return fail("The key has no public exponent.");
    if (type == KeyType::kPrivate && (!check || EVP_PKEY_pairwise_check(check.get()) != 1))
      return fail("The key's private values do not belong together.");
  }
  // The DER is written from the parsed key rather than copied from the input, so a key has the
  // same stored form whether it came as spki, raw or JWK.
  std::optional<std::string> der = DerOf(key.get(), type);
  if (!der) return fail("The key could not be encoded.");
  part.der = std::move(*der);
  result.key = std::move(part);
  return result;
}

// A key made from its numbers (JWK or raw point).
PKey KeyFromParams(const char* kind, ParamBuild& build, bool with_private) {
  // The builder holds pointers to the numbers pushed into it and copies them out in this call. The
  // callers' Bignum objects must therefore still be alive here.
  Params params(OSSL_PARAM_BLD_to_param(build.get()));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, kind, nullptr));
  EVP_PKEY* key = nullptr;
  // The selection says which parts to expect: a key pair with the private value, or just the
  // public half.
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, with_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return nullptr;
  return PKey(key);
}

// Gives nothing both for an absent member and for one that is not valid base64url. Callers that
// must tell these apart look the name up in the map themselves.
std::optional<std::string> Member(const JwkMembers& jwk, std::string_view name) {
  auto found = jwk.find(name);
  if (found == jwk.end()) return std::nullopt;
  return Base64UrlDecode(found->second);
}

// The point is the byte 04 followed by x and y. A null d makes a public key, otherwise d is the
// big-endian private value.
Imported EcFromPoint(const Curve& curve, std::string_view point, const std::string* d) {
  ParamBuild build(OSSL_PARAM_BLD_new());
  // Must outlive KeyFromParams below, since the builder keeps just a pointer to it.
  Bignum secret(d ? BN_bin2bn(Bytes(*d), static_cast<int>(d->size()), nullptr) : nullptr);
  if (!build || !OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.group, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, Bytes(point), point.size()) ||
      (d && (!secret || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret.get()))))
    return Describe(nullptr, KeyFamily::kEc, KeyType::kPublic, curve.name);
  // Whether the point is on the curve, and whether d belongs to it, is decided by the checks in
  // Describe.
  PKey key = KeyFromParams("EC", build, d != nullptr);
  return Describe(std::move(key), KeyFamily::kEc, d ? KeyType::kPrivate : KeyType::kPublic, curve.name);
}

Imported EcFromJwk(const JwkMembers& jwk, std::string_view named) {
  const Curve* curve = CurveNamed(named);
  auto fail = [](std::string message) { return Imported{std::nullopt, Error{"DataError", std::move(message)}}; };
  if (!curve) return fail("The curve is not supported.");
  auto crv = jwk.find("crv");
  if (crv == jwk.end() || crv->second != curve->name) return fail("The JWK's \"crv\" is not the curve named.");
  std::optional<std::string> x = Member(jwk, "x"), y = Member(jwk, "y");
  // The width is exact, leading zeros included: for P-256 each value is 43 base64url characters
  // that decode to 32 bytes.
  if (!x || !y || x->size() != curve->field_bytes || y->size() != curve->field_bytes)
    return fail("The JWK's \"x\" and \"y\" must be base64url numbers of the curve's size.");
  std::optional<std::string> d;
  // The presence of "d" makes the key private. A malformed one is an error and does not fall back
  // to importing the public half.
  if (jwk.count("d")) {
    d = Member(jwk, "d");
    if (!d || d->size() != curve->field_bytes) return fail("The JWK's \"d\" must be a base64url number of the curve's size.");
  }
  // For P-256 this makes 1 + 32 + 32 = 65 bytes.
  return EcFromPoint(*curve, "\x04" + *x + *y, d ? &*d : nullptr);
}

Imported RsaFromJwk(const JwkMembers& jwk) {
  auto fail = [](std::string message) { return Imported{std::nullopt, Error{"DataError", std::move(message)}}; };
  std::optional<std::string> n = Member(jwk, "n"), e = Member(jwk, "e");
  if (!n || !e || n->empty() || e->empty()) return fail("The JWK's \"n\" and \"e\" must be base64url numbers.");
  const bool with_private = jwk.count("d") != 0;
  ParamBuild build(OSSL_PARAM_BLD_new());
  // Keeps the numbers alive until KeyFromParams has copied them. The vector may grow and move its
  // smart pointers, but the BIGNUM objects they point to stay in place.
  std::vector<Bignum> numbers;
  auto push = [&](const char* name, const std::string& bytes) {
    numbers.emplace_back(BN_bin2bn(Bytes(bytes), static_cast<int>(bytes.size()), nullptr));
    return numbers.back() && OSSL_PARAM_BLD_push_BN(build.get(), name, numbers.back().get());
  };
  if (!build || !push(OSSL_PKEY_PARAM_RSA_N, *n) || !push(OSSL_PKEY_PARAM_RSA_E, *e))
    return fail("The JWK's numbers could not be read.");
  // A private key needs all six values: the exponent, both primes and the three values derived
  // from them. A JWK with "d" alone is refused.
  if (with_private) {
    static constexpr std::pair<const char*, const char*> kPrivate[] = {
        {"d", OSSL_PKEY_PARAM_RSA_D},         {"p", OSSL_PKEY_PARAM_RSA_FACTOR1},
        {"q", OSSL_PKEY_PARAM_RSA_FACTOR2},   {"dp", OSSL_PKEY_PARAM_RSA_EXPONENT1},
        {"dq", OSSL_PKEY_PARAM_RSA_EXPONENT2}, {"qi", OSSL_PKEY_PARAM_RSA_COEFFICIENT1}};
    // "oth" lists further primes, which the six parameters above have no room for.
    if (jwk.count("oth")) return Imported{std::nullopt, Error{"NotSupportedError", "Keys of more than two primes are not supported."}};
    for (const auto& [member, param] : kPrivate) {
      std::optional<std::string> value = Member(jwk, member);
      if (!value || value->empty())
        return fail(std::string("The JWK's \"") + member + "\" must be a base64url number.");
      if (!push(param, *value)) return fail("The JWK's numbers could not be read.");
    }
  }
  // Describe also turns a null key from KeyFromParams into a DataError.
  return Describe(KeyFromParams("RSA", build, with_private), KeyFamily::kRsa,
                  with_private ? KeyType::kPrivate : KeyType::kPublic, "");
}

Imported OkpFromJwk(const JwkMembers& jwk, std::string_view curve) {
  auto fail = [](std::string message) { return Imported{std::nullopt, Error{"DataError", std::move(message)}}; };
  auto crv = jwk.find("crv");
  if (crv == jwk.end() || crv->second != curve) return fail("The JWK's \"crv\" is not the curve named.");
  std::optional<std::string> x = Member(jwk, "x");
  if (!x || x->size() != kOkpBytes) return fail("The JWK's \"x\" must be 32 bytes in base64url.");
  // Not null here, because ImportKey has already refused curves that OkpKind does not know.
  const char* kind = OkpKind(curve);
  if (!jwk.count("d"))
    return Describe(PKey(EVP_PKEY_new_raw_public_key_ex(nullptr, kind, nullptr, Bytes(*x), x->size())),
                    KeyFamily::kOkp, KeyType::kPublic, curve);
  std::optional<std::string> d = Member(jwk, "d");
  if (!d || d->size() != kOkpBytes) return fail("The JWK's \"d\" must be 32 bytes in base64url.");
  // OpenSSL works out the public value from the private one, which lets the next test compare it
  // with "x".
  PKey key(EVP_PKEY_new_raw_private_key_ex(nullptr, kind, nullptr, Bytes(*d), d->size()));
  // The public value is the private one's: a JWK whose "x" is another's is refused.
  if (key && RawPublic(key.get()) != *x) return fail("The JWK's \"d\" does not belong to its \"x\".");
  return Describe(std::move(key), KeyFamily::kOkp, KeyType::kPrivate, curve);
}

}  // namespace

// Names match in any letter case, so "sha-256" is found. The cast to unsigned char is needed
// because toupper is undefined for negative values.
std::optional<Hash> HashNamed(std::string_view given) {
  std::string name(given);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "SHA-1") return Hash::kSha1;
  if (name == "SHA-256") return Hash::kSha256;
  if (name == "SHA-384") return Hash::kSha384;
  if (name == "SHA-512") return Hash::kSha512;
  return std::nullopt;
}

size_t HashBytes(Hash hash) { return static_cast<size_t>(EVP_MD_get_size(Md(hash))); }
// The block size of the hash's compression function, which is a separate thing from its output
// size: SHA-384 has 128-byte blocks and 48 bytes of output.
size_t HashBlockBytes(Hash hash) { return hash == Hash::kSha384 || hash == Hash::kSha512 ? 128 : 64; }

// The buffer is made for the longest digest and cut to the real length afterwards, such as 20
// bytes for SHA-1.
Outcome Digest(Hash hash, std::string_view data) {
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  if (EVP_Digest(Bytes(data), data.size(), reinterpret_cast<unsigned char*>(out.data()), &length, Md(hash), nullptr) != 1)
    return Fail("OperationError", "The digest failed.");
  out.resize(length);
  return Done(std::move(out));
}

Outcome HmacSign(Hash hash, std::string_view key, std::string_view data) {
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  // Bytes gives an empty key a real address, as HMAC does not take a null key to mean an empty one
  // in every form of its interface.
  if (!HMAC(Md(hash), Bytes(key), static_cast<int>(key.size()), Bytes(data), data.size(),
            reinterpret_cast<unsigned char*>(out.data()), &length))
    return Fail("OperationError", "The signature failed.");
  out.resize(length);
  return Done(std::move(out));
}

// Recomputes the code and compares in constant time, so the time taken does not show how many
// leading bytes matched. The sizes are compared first, which also refuses a shortened code.
bool HmacVerify(Hash hash, std::string_view key, std::string_view data, std::string_view signature) {
  Outcome mac = HmacSign(hash, key, data);
  return mac.ok() && mac.bytes.size() == signature.size() &&
         CRYPTO_memcmp(mac.bytes.data(), Bytes(signature), signature.size()) == 0;
}

// The tag travels at the end of the data: encryption returns ciphertext then tag, and decryption
// expects the same layout. With a 128-bit tag, 20 bytes to decrypt are 4 of ciphertext and 16 of
// tag.
Outcome AesGcm(bool encrypt, std::string_view key, std::string_view iv, std::string_view additional_data,
               uint32_t tag_bits, std::string_view data) {
  const EVP_CIPHER* cipher = Aes("gcm", key.size());
  if (!cipher) return Fail("OperationError", "The AES key length is not 128, 192 or 256 bits.");
  static constexpr uint32_t kTagBits[] = {32, 64, 96, 104, 112, 120, 128};
  if (std::find(std::begin(kTagBits), std::end(kTagBits), tag_bits) == std::end(kTagBits))
    return Fail("OperationError", "The tag length " + std::to_string(tag_bits) + " is not supported.");
  if (iv.empty()) return Fail("OperationError", "The AES-GCM iv must not be empty.");
  const size_t tag_bytes = tag_bits / 8;
  // Must come before the subtraction below, which would wrap for shorter data. Data exactly as
  // long as the tag is valid and stands for an empty message.
  if (!encrypt && data.size() < tag_bytes) return Fail("OperationError", "The data is shorter than its tag.");
  std::string_view body = encrypt ? data : data.substr(0, data.size() - tag_bytes);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  std::string out(body.size() + (encrypt ? tag_bytes : 0), '\0');
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  // The order matters: choose the cipher, set the iv length, then give key and iv, since the iv is
  // read with the length set by then. Additional data goes in before the body, with a null output
  // because it is authenticated but not encrypted. Empty inputs skip their update.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, encrypt) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(iv), encrypt) != 1 ||
      (!additional_data.empty() &&
       EVP_CipherUpdate(ctx.get(), nullptr, &length, Bytes(additional_data), static_cast<int>(additional_data.size())) != 1) ||
      (!body.empty() && EVP_CipherUpdate(ctx.get(), to, &length, Bytes(body), static_cast<int>(body.size())) != 1))
    return Fail("OperationError", "The AES-GCM operation failed.");
  // On decryption the expected tag must be set before the final call, which does the comparison.
  if (!encrypt) {
    // A copy, because the control call takes a pointer to non-const bytes.
    std::string tag(data.substr(body.size()));
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_bytes), tag.data()) != 1)
      return Fail("OperationError", "The AES-GCM operation failed.");
  }
  int last = 0;
  // GCM pads nothing, so the update has already written the whole body and this call adds no
  // bytes. When decrypting it checks the tag, and on a mismatch the decrypted text in the local
  // buffer is dropped, not returned.
  if (EVP_CipherFinal_ex(ctx.get(), to + body.size(), &last) != 1)
    return Fail("OperationError", encrypt ? "The AES-GCM operation failed." : "The data or its tag is not authentic.");
  // The tag exists just after the final call, and goes into the space kept for it behind the
  // ciphertext.
  if (encrypt &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_bytes), to + body.size()) != 1)
    return Fail("OperationError", "The AES-GCM operation failed.");
  return Done(std::move(out));
}

// Uses OpenSSL's default PKCS#7 padding, which decryption checks and removes.
Outcome AesCbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view data) {
  const EVP_CIPHER* cipher = Aes("cbc", key.size());
  if (!cipher) return Fail("OperationError", "The AES key length is not 128, 192 or 256 bits.");
  if (iv.size() != 16) return Fail("OperationError", "The AES-CBC iv must be 16 bytes.");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Padding adds 1 to 16 bytes: 5 bytes become 16, and 16 become 32. One extra block is thus
  // enough in both directions.
  std::string out(data.size() + 16, '\0');
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  int length = 0, last = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, Bytes(key), Bytes(iv), encrypt) != 1 ||
      (!data.empty() && EVP_CipherUpdate(ctx.get(), to, &length, Bytes(data), static_cast<int>(data.size())) != 1) ||
      EVP_CipherFinal_ex(ctx.get(), to + length, &last) != 1)
    return Fail("OperationError", encrypt ? "The AES-CBC operation failed." : "The data could not be decrypted.");
  // Padding makes the final size known just now: the bytes from the update plus those from the
  // final call.
  out.resize(static_cast<size_t>(length + last));
  return Done(std::move(out));
}

namespace {

// Adds one to the rightmost `length_bits` of the counter block, leaving the bits before them.
void CountBlock(unsigned char* block, uint32_t length_bits) {
  // Walks from the last byte towards the first, 8 counter bits at a time. The carry goes on just
  // while a byte wraps to 0, and a counter of all ones returns to zero without touching the bits
  // before it.
  for (int i = 15, left = static_cast<int>(length_bits); i >= 0 && left > 0; --i, left -= 8) {
    // The topmost counter byte may be shared with the fixed bits. With 12 counter bits, byte 15
    // has the mask ff and byte 14 the mask 0f: a block ending 3f ff becomes 30 00, the high 3
    // being kept.
    const unsigned mask = left >= 8 ? 0xffu : (1u << left) - 1;
    const unsigned next = ((block[i] & mask) + 1) & mask;
    block[i] = static_cast<unsigned char>((block[i] & ~mask) | next);
    if (next != 0) return;  // no carry into the next byte
  }
}

// Builds a name such as "AES-128-ECB" and looks it up in OpenSSL. The size is tested first, so the
// name can just hold 128, 192 or 256.
const EVP_CIPHER* AesOfKind(const char* mode, size_t key_bytes) {
  if (key_bytes != 16 && key_bytes != 24 && key_bytes != 32) return nullptr;
  const std::string name = "AES-" + std::to_string(key_bytes * 8) + "-" + mode;
  return EVP_get_cipherbyname(name.c_str());
}

}  // namespace

// Encryption and decryption are the same operation, so there is no direction flag. The mode is
// built from single-block AES because OpenSSL's own CTR counts over all 128 bits, while here just
// the rightmost length_bits may change.
Outcome AesCtr(std::string_view key, std::string_view counter, uint32_t length_bits, std::string_view data) {
  const EVP_CIPHER* ecb = AesOfKind("ECB", key.size());
  if (!ecb) return Fail("OperationError", "The AES key length is not 128, 192 or 256 bits.");
  if (counter.size() != 16) return Fail("OperationError", "The AES-CTR counter must be 16 bytes.");
  if (length_bits == 0 || length_bits > 128) return Fail("OperationError", "The AES-CTR length must be from 1 to 128.");
  // Rounds up, so 17 bytes take 2 blocks and no data takes none.
  const size_t blocks = (data.size() + 15) / 16;
  // More blocks than counter values would repeat key stream. With 4 bits, 16 blocks or 256 bytes
  // pass and 257 bytes fail. From 64 bits up the count cannot be exceeded, and the shift by 64
  // would be undefined, hence the first test.
  if (length_bits < 64 && blocks > (uint64_t{1} << length_bits))
    return Fail("OperationError", "The data is longer than the counter can count.");
  // The key stream: AES of each counter block in turn.
  std::string stream(blocks * 16, '\0');
  auto* at = reinterpret_cast<unsigned char*>(stream.data());
  unsigned char block[16];
  std::copy(counter.begin(), counter.end(), block);
  // The block is stored before it is advanced, so the first 16 bytes use the counter just as
  // given.
  for (size_t i = 0; i < blocks; ++i) {
    std::copy(block, block + 16, at + i * 16);
    CountBlock(block, length_bits);
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // Encrypts the counter blocks in place, turning them into key stream. Padding is off because the
  // input is whole blocks already, and no final call is needed.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), ecb, nullptr, Bytes(key), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      (blocks && EVP_EncryptUpdate(ctx.get(), at, &length, at, static_cast<int>(stream.size())) != 1))
    return Fail("OperationError", "The AES-CTR operation failed.");
  std::string out(data);
  // A last partial block uses just the start of its key stream: for 17 bytes, 1 byte of the second
  // block.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ stream[i]);
  return Done(std::move(out));
}

// Wrapping adds 8 bytes that serve as an integrity check, and unwrapping verifies and removes
// them. A 16-byte key therefore wraps to 24 bytes, which gives the two lower limits below.
Outcome AesKw(bool wrap, std::string_view key, std::string_view data) {
  const EVP_CIPHER* cipher = AesOfKind("WRAP", key.size());
  if (!cipher) return Fail("OperationError", "The AES key length is not 128, 192 or 256 bits.");
  if (data.size() % 8 != 0 || data.size() < (wrap ? 16u : 24u))
    return Fail("OperationError", wrap ? "The data to wrap must be a multiple of 8 bytes, at least 16."
                                       : "The wrapped data must be a multiple of 8 bytes, at least 24.");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail("OperationError", "The AES-KW operation failed.");
  // OpenSSL asks for this flag before a wrap-mode cipher is set up on the context.
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  // Sized for wrapping; unwrapping gives fewer bytes than it was fed and is cut below.
  std::string out(data.size() + 8, '\0');
  int length = 0;
  // The null iv selects the standard's default initial value. The whole input must go into one
  // update, which does all the work, and when unwrapping a failed integrity check shows up here.
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, Bytes(key), nullptr, wrap) != 1 ||
      EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, Bytes(data),
                       static_cast<int>(data.size())) != 1 ||
      length <= 0)
    return Fail("OperationError", wrap ? "The AES-KW operation failed." : "The wrapped data is not authentic.");
  out.resize(static_cast<size_t>(length));
  return Done(std::move(out));
}

// The result is whole bytes, so 256 bits give 32 and a length such as 12 is refused.
Outcome Pbkdf2(Hash hash, std::string_view password, std::string_view salt, uint32_t iterations, uint32_t bits) {
  if (bits == 0 || bits % 8 != 0) return Fail("OperationError", "The length must be a non-zero multiple of 8.");
  if (iterations == 0) return Fail("OperationError", "The iterations must not be 0.");
  std::string out(bits / 8, '\0');
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(Bytes(password)), static_cast<int>(password.size()), Bytes(salt),
                        static_cast<int>(salt.size()), static_cast<int>(std::min<uint32_t>(iterations, INT32_MAX)),
                        Md(hash), static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data())) != 1)
    return Fail("OperationError", "The derivation failed.");
  return Done(std::move(out));
}

// Unlike Pbkdf2, a length of 0 is accepted and gives an empty result.
Outcome Hkdf(Hash hash, std::string_view key, std::string_view salt, std::string_view info, uint32_t bits) {
  const size_t hash_bytes = HashBytes(hash);
  if (bits % 8 != 0) return Fail("OperationError", "The length must be a multiple of 8.");
  // The round counter is a single byte that starts at 1, so there are at most 255 rounds: 8160
  // bytes for SHA-256.
  if (bits / 8 > 255 * hash_bytes) return Fail("OperationError", "The length is more than the hash can give.");
  // Extract, then expand (RFC 5869); an absent salt is the hash's length of zeros.
  const std::string zeros(hash_bytes, '\0');
  // In the extract step the salt is the HMAC key and the input key is the message, which is why
  // the arguments look swapped.
  Outcome prk = HmacSign(hash, salt.empty() ? std::string_view(zeros) : salt, key);
  if (!prk.ok()) return prk;
  std::string out, block;
  // Each round adds one hash length. For 384 bits with SHA-256, two rounds make 64 bytes, and the
  // resize after the loop keeps 48.
  for (uint8_t counter = 1; out.size() < bits / 8; ++counter) {
    // The message is the previous round's block, then info, then the counter byte. The block is
    // empty in the first round.
    Outcome next = HmacSign(hash, prk.bytes, block + std::string(info) + static_cast<char>(counter));
    if (!next.ok()) return next;
    block = std::move(next.bytes);
    out += block;
  }
  out.resize(bits / 8);
  return Done(std::move(out));
}

Imported ImportKey(std::string_view format, KeyFamily family, std::string_view curve, std::string_view data,
                   const JwkMembers* jwk) {
  // Used by the two DER formats. A raw key is taken as public, and a JWK is private when it has a
  // "d".
  const KeyType type = format == "pkcs8" ? KeyType::kPrivate : KeyType::kPublic;
  // Runs before any format is looked at, so the code below can use the results of CurveNamed and
  // OkpKind without testing for null.
  if ((family == KeyFamily::kEc && !CurveNamed(curve)) || (family == KeyFamily::kOkp && !OkpKind(curve)))
    return Imported{std::nullopt, Error{"NotSupportedError", "The curve is not supported."}};
  if (format == "spki" || format == "pkcs8") {
    // Nothing may follow the key's structure.
    const unsigned char* at = Bytes(data);
    // The DER parsers move the start pointer past what they read, so comparing it with this end
    // shows whether bytes were left over.
    const unsigned char* end = at + data.size();
    const long length = static_cast<long>(data.size());
    PKey key;
    if (type == KeyType::kPublic) {
      key.reset(d2i_PUBKEY(nullptr, &at, length));
    } else if (Pkcs8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, length)); info && at == end) {
      key.reset(EVP_PKCS82PKEY(info.get()));
    }
    // Dropping the key makes Describe report it as unreadable, the same answer as for data that
    // did not parse.
    if (at != end) key.reset();
    return Describe(std::move(key), family, type, curve);
  }
  if (format == "raw") {
    if (family == KeyFamily::kRsa) return Imported{std::nullopt, Error{"NotSupportedError", "RSA keys have no raw form."}};
    if (family == KeyFamily::kOkp) {
      if (data.size() != kOkpBytes) return Imported{std::nullopt, Error{"DataError", "The raw key must be 32 bytes."}};
      return Describe(PKey(EVP_PKEY_new_raw_public_key_ex(nullptr, OkpKind(curve), nullptr, Bytes(data), data.size())),
                      family, KeyType::kPublic, curve);
    }
    const Curve* found = CurveNamed(curve);
    // The size is tested first, so reading the first byte is valid. For P-256 the point is 65
    // bytes; compressed points, which start with 02 or 03, are refused.
    if (data.size() != 1 + 2 * found->field_bytes || data[0] != 0x04)
      return Imported{std::nullopt, Error{"DataError", "The raw key must be the curve's uncompressed point."}};
    return EcFromPoint(*found, data, nullptr);
  }
  // Without a members map the "jwk" format falls through to the unsupported error at the end.
  if (format == "jwk" && jwk) {
    auto kty = jwk->find("kty");
    const char* wanted = family == KeyFamily::kEc ? "EC" : family == KeyFamily::kOkp ? "OKP" : "RSA";
    // The key type must agree with the family asked for before any of its numbers are read.
    if (kty == jwk->end() || kty->second != wanted)
      return Imported{std::nullopt, Error{"DataError", std::string("The JWK's \"kty\" must be \"") + wanted + "\"."}};
    if (family == KeyFamily::kOkp) return OkpFromJwk(*jwk, curve);
    return family == KeyFamily::kEc ? EcFromJwk(*jwk, curve) : RsaFromJwk(*jwk);
  }
  return Imported{std::nullopt, Error{"NotSupportedError", "The key format is not supported."}};
}

// A JWK is returned through the map, and the other formats in the result's bytes.
Outcome ExportKey(std::string_view format, KeyFamily family, const KeyPairPart& part, JwkMembers* jwk) {
  if (format == "spki" || format == "pkcs8") {
    // Spki goes with public keys and pkcs8 with private ones. The stored DER already has that
    // form, so it is returned without parsing.
    if ((format == "spki") != (part.type == KeyType::kPublic))
      return Fail("InvalidAccessError", "The key is not of the type the format holds.");
    return Done(part.der);
  }
  PKey key = KeyOfDer(part);
  if (!key) return Fail("OperationError", "The key could not be read.");
  if (format == "raw") {
    if (family == KeyFamily::kRsa || part.type != KeyType::kPublic)
      return Fail("InvalidAccessError", "Only an elliptic-curve public key has a raw form.");
    if (family == KeyFamily::kOkp) return Done(RawPublic(key.get()));
    const Curve* curve = CurveNamed(part.curve);
    if (!curve) return Fail("OperationError", "The key's curve is not supported.");
    // Both coordinates are padded to the field size, as a coordinate with leading zeros would
    // otherwise shorten the point and shift y.
    return Done("\x04" + BnParam(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, curve->field_bytes) +
                BnParam(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, curve->field_bytes));
  }
  if (format != "jwk" || !jwk) return Fail("NotSupportedError", "The key format is not supported.");
  // Members from an earlier use of the map are removed, so a leftover "d" cannot end up beside a
  // public key.
  jwk->clear();
  if (family == KeyFamily::kOkp) {
    (*jwk)["kty"] = "OKP";
    (*jwk)["crv"] = part.curve;
    (*jwk)["x"] = Base64UrlEncode(RawPublic(key.get()));
    if (part.type == KeyType::kPrivate) (*jwk)["d"] = Base64UrlEncode(RawPrivate(key.get()));
  } else if (family == KeyFamily::kEc) {
    const Curve* curve = CurveNamed(part.curve);
    if (!curve) return Fail("OperationError", "The key's curve is not supported.");
    (*jwk)["kty"] = "EC";
    (*jwk)["crv"] = curve->name;
    (*jwk)["x"] = Base64UrlEncode(BnParam(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, curve->field_bytes));
    (*jwk)["y"] = Base64UrlEncode(BnParam(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, curve->field_bytes));
    // Padded like the coordinates, because EcFromJwk accepts just the full width.
    if (part.type == KeyType::kPrivate)
      (*jwk)["d"] = Base64UrlEncode(BnParam(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, curve->field_bytes));
  } else {
    (*jwk)["kty"] = "RSA";
    (*jwk)["n"] = Base64UrlEncode(BnParam(key.get(), OSSL_PKEY_PARAM_RSA_N));
    (*jwk)["e"] = Base64UrlEncode(BnParam(key.get(), OSSL_PKEY_PARAM_RSA_E));
    // RSA numbers are written without padding. These six are the ones RsaFromJwk requires, so an
    // exported private key can be imported again.
    if (part.type == KeyType::kPrivate) {
      (*jwk)["d"] = Base64UrlEncode(BnParam(key.get(), OSSL_PKEY_PARAM_RSA_D));
      (*jwk)["p"] = Base64UrlEncode(BnParam(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1));
      (*jwk)["q"] = Base64UrlEncode(BnParam(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2));
      (*jwk)["dp"] = Base64UrlEncode(BnParam(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1));
      (*jwk)["dq"] = Base64UrlEncode(BnParam(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2));
      (*jwk)["qi"] = Base64UrlEncode(BnParam(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1));
    }
  }
  // Empty bytes mean success here, since the answer is in the map.
  return Done(std::string());
}

namespace {

// A null key, from a generation that failed, ends in the error below, so callers need not test for
// it themselves.
KeyPair PairOf(PKey key, KeyFamily family, std::string_view curve) {
  KeyPair pair;
  // Both encodings are taken before the key is moved into Describe, which uses it up.
  std::optional<std::string> public_der = key ? DerOf(key.get(), KeyType::kPublic) : std::nullopt;
  std::optional<std::string> private_der = key ? DerOf(key.get(), KeyType::kPrivate) : std::nullopt;
  if (!public_der || !private_der) {
    ERR_clear_error();
    pair.error = Error{"OperationError", "The key pair could not be made."};
    return pair;
  }
  Imported made = Describe(std::move(key), family, KeyType::kPrivate, curve);
  if (!made.key) {
    // Describe reports DataError, the name for bad imported data. Here no data came from the page,
    // so just the message is kept.
    pair.error = Error{"OperationError", made.error.message};
    return pair;
  }
  pair.private_key = *made.key;
  // The public part starts as a copy of the private one to share the curve, modulus size and
  // exponent. Its type and DER must then both be replaced, or it would carry the private key.
  pair.public_key = *made.key;
  pair.public_key->type = KeyType::kPublic;
  pair.public_key->der = std::move(*public_der);
  return pair;
}

}  // namespace

// Covers Ed25519 and X25519, where the name alone fixes the algorithm, as well as the P curves,
// where the group must be set between the init and the generate call.
KeyPair GenerateEcKey(std::string_view curve) {
  if (const char* kind = OkpKind(curve)) {
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, kind, nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_generate(ctx.get(), &key) != 1) key = nullptr;
    return PairOf(PKey(key), KeyFamily::kOkp, curve);
  }
  const Curve* found = CurveNamed(curve);
  if (!found) return KeyPair{std::nullopt, std::nullopt, Error{"NotSupportedError", "The curve is not supported."}};
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_group_name(ctx.get(), found->group) != 1 ||
      EVP_PKEY_generate(ctx.get(), &key) != 1)
    key = nullptr;
  return PairOf(PKey(key), KeyFamily::kEc, curve);
}

KeyPair GenerateRsaKey(uint32_t modulus_bits, std::string_view public_exponent) {
  // Read as a big-endian number, so 01 00 01 and 00 01 00 01 both mean 65537.
  Bignum exponent(BN_bin2bn(Bytes(public_exponent), static_cast<int>(public_exponent.size()), nullptr));
  // The exponents keys are made with: 3 and 65537.
  if (!exponent || (!BN_is_word(exponent.get(), 3) && !BN_is_word(exponent.get(), 65537)))
    return KeyPair{std::nullopt, std::nullopt, Error{"OperationError", "The public exponent must be 3 or 65537."}};
  // Checked before the cast to int below, and before the slow work of finding primes starts.
  if (modulus_bits < 1024 || modulus_bits > 16384 || modulus_bits % 8 != 0)
    return KeyPair{std::nullopt, std::nullopt,
                   Error{"OperationError", "The modulus length must be a multiple of 8 from 1024 to 16384."}};
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  // The set1 call copies the exponent, so it stays owned and freed here.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(modulus_bits)) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) != 1 || EVP_PKEY_generate(ctx.get(), &key) != 1)
    key = nullptr;
  return PairOf(PKey(key), KeyFamily::kRsa, "");
}

namespace {

// Must run after the sign or verify init, which creates the context it works on. ECDSA and Ed25519
// have nothing to set. PSS uses the same hash for its mask, and signer and verifier must agree on
// the salt length in bytes. The cap keeps a huge length from turning into a negative int, which
// OpenSSL reads as a special setting.
bool SetUp(EVP_PKEY_CTX* ctx, Scheme scheme, Hash hash, uint32_t salt_bytes) {
  if (scheme == Scheme::kEcdsa || scheme == Scheme::kEd25519) return true;
  if (scheme == Scheme::kRsaPkcs1) return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, Md(hash)) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, static_cast<int>(std::min<uint32_t>(salt_bytes, INT32_MAX))) == 1;
}

}  // namespace

Outcome Sign(Scheme scheme, Hash hash, const KeyPairPart& part, std::string_view data, uint32_t salt_bytes) {
  if (part.type != KeyType::kPrivate) return Fail("InvalidAccessError", "Only a private key signs.");
  PKey key = KeyOfDer(part);
  MdCtx md(EVP_MD_CTX_new());
  // Belongs to the digest context and is freed with it, so it has no smart pointer.
  EVP_PKEY_CTX* ctx = nullptr;
  size_t length = 0;
  // Ed25519 does its own hashing, and OpenSSL requires a null digest for it.
  const EVP_MD* digest = scheme == Scheme::kEd25519 ? nullptr : Md(hash);
  if (scheme == Scheme::kEd25519 && (!key || !EVP_PKEY_is_a(key.get(), "ED25519")))
    return Fail("InvalidAccessError", "The key is not an Ed25519 key.");
  // The last call here has no output buffer and just asks for the largest size the signature can
  // have.
  if (!key || !md || EVP_DigestSignInit(md.get(), &ctx, digest, nullptr, key.get()) != 1 ||
      !SetUp(ctx, scheme, hash, salt_bytes) || EVP_DigestSign(md.get(), nullptr, &length, Bytes(data), data.size()) != 1)
    return Fail("OperationError", "The signature failed.");
  std::string signature(length, '\0');
  auto* to = reinterpret_cast<unsigned char*>(signature.data());
  if (EVP_DigestSign(md.get(), to, &length, Bytes(data), data.size()) != 1)
    return Fail("OperationError", "The signature failed.");
  // An ECDSA signature in DER varies in length, so the real one may be shorter than the size first
  // reported.
  signature.resize(length);
  if (scheme != Scheme::kEcdsa) return Done(std::move(signature));
  // The page's ECDSA signatures are r and s side by side, each the curve's size.
  const Curve* curve = CurveNamed(part.curve);
  // OpenSSL returns ECDSA signatures as a DER pair of numbers. They are read out and padded to the
  // field size, so a P-256 signature is 64 bytes even when r or s starts with zeros.
  const unsigned char* at = Bytes(signature);
  EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(signature.size())));
  if (!sig || !curve) return Fail("OperationError", "The signature failed.");
  return Done(BignumBytes(ECDSA_SIG_get0_r(sig.get()), curve->field_bytes) +
              BignumBytes(ECDSA_SIG_get0_s(sig.get()), curve->field_bytes));
}

// Takes signatures in the form that Sign returns. A wrong key type, a malformed signature and a
// mismatch all give false, with no reason told.
bool Verify(Scheme scheme, Hash hash, const KeyPairPart& part, std::string_view data, std::string_view signature,
            uint32_t salt_bytes) {
  if (part.type != KeyType::kPublic) return false;
  // Declared at this level because the signature view is pointed at it below and is read again at
  // the end.
  std::string der;
  if (scheme == Scheme::kEcdsa) {
    const Curve* curve = CurveNamed(part.curve);
    // Exactly r and s at full width, 64 bytes for P-256, so the two reads below stay inside the
    // view.
    if (!curve || signature.size() != 2 * curve->field_bytes) return false;
    EcdsaSig sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(Bytes(signature), static_cast<int>(curve->field_bytes), nullptr);
    BIGNUM* s = BN_bin2bn(Bytes(signature) + curve->field_bytes, static_cast<int>(curve->field_bytes), nullptr);
    // On success the signature object takes over r and s. If the call fails they still belong to
    // this function and must be freed; BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
      BN_free(r);
      BN_free(s);
      return false;
    }
    unsigned char* out = nullptr;
    const int length = i2d_ECDSA_SIG(sig.get(), &out);
    if (length <= 0 || !out) return false;
    der.assign(reinterpret_cast<char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
    // From here on the ECDSA case goes the same way as the others, with the DER form OpenSSL
    // expects.
    signature = der;
  }
  PKey key = KeyOfDer(part);
  if (scheme == Scheme::kEd25519 && (!key || !EVP_PKEY_is_a(key.get(), "ED25519") || signature.size() != 64)) {
    ERR_clear_error();
    return false;
  }
  MdCtx md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* ctx = nullptr;
  const EVP_MD* digest = scheme == Scheme::kEd25519 ? nullptr : Md(hash);
  // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, so just an
  // exact 1 counts as verified.
  const bool verified = key && md && EVP_DigestVerifyInit(md.get(), &ctx, digest, nullptr, key.get()) == 1 &&
                        SetUp(ctx, scheme, hash, salt_bytes) &&
                        EVP_DigestVerify(md.get(), Bytes(signature), signature.size(), Bytes(data), data.size()) == 1;
  // An ordinary mismatch can also leave entries in the error queue, so it is cleared whatever the
  // result.
  ERR_clear_error();
  return verified;
}

// How much fits depends on key and hash: a 2048-bit key with SHA-256 takes up to 256 - 2 x 32 - 2
// = 190 bytes.
Outcome RsaOaep(bool encrypt, Hash hash, const KeyPairPart& part, std::string_view label, std::string_view data) {
  if (part.type != (encrypt ? KeyType::kPublic : KeyType::kPrivate))
    return Fail("InvalidAccessError", encrypt ? "Only a public key encrypts." : "Only a private key decrypts.");
  PKey key = KeyOfDer(part);
  if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) return Fail("InvalidAccessError", "The key is not an RSA key.");
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  const char* failed = encrypt ? "The data could not be encrypted (it may be too long for the key)."
                               : "The data could not be decrypted.";
  // The padding must be set before the two hashes, as OpenSSL refuses the OAEP hash while another
  // padding is in force. One hash serves both for the label and for the mask.
  if (!ctx || (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), Md(hash)) != 1 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), Md(hash)) != 1)
    return Fail("OperationError", failed);
  if (!label.empty()) {
    // The context takes the label's copy over.
    void* copy = OPENSSL_memdup(label.data(), label.size());
    // Ownership passes to the context just when the call succeeds, so the failing path frees the
    // copy.
    if (!copy || EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), copy, static_cast<int>(label.size())) != 1) {
      OPENSSL_free(copy);
      return Fail("OperationError", failed);
    }
  }
  size_t length = 0;
  // Runs twice. With a null output it sets the length to the room needed, and the second run
  // writes the bytes and the true length, which for decryption is usually smaller.
  auto run = [&](unsigned char* out) {
    return encrypt ? EVP_PKEY_encrypt(ctx.get(), out, &length, Bytes(data), data.size())
                   : EVP_PKEY_decrypt(ctx.get(), out, &length, Bytes(data), data.size());
  };
  if (run(nullptr) != 1) return Fail("OperationError", failed);
  std::string out(length, '\0');
  if (run(reinterpret_cast<unsigned char*>(out.data())) != 1) return Fail("OperationError", failed);
  out.resize(length);
  return Done(std::move(out));
}

// Both keys must be on the same curve. Each side combines its private key with the other's public
// key and arrives at the same secret.
Outcome DeriveSharedBits(const KeyPairPart& private_part, const KeyPairPart& public_part, std::optional<uint32_t> bits) {
  if (private_part.type != KeyType::kPrivate || public_part.type != KeyType::kPublic)
    return Fail("InvalidAccessError", "A private key and another party's public key derive the secret.");
  if (private_part.curve != public_part.curve)
    return Fail("InvalidAccessError", "The public key is not of the private key's curve.");
  PKey mine = KeyOfDer(private_part), theirs = KeyOfDer(public_part);
  PKeyCtx ctx(mine ? EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr) : nullptr);
  size_t length = 0;
  if (!theirs || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1)
    return Fail("OperationError", "The shared secret could not be derived.");
  std::string secret(length, '\0');
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) != 1)
    return Fail("OperationError", "The shared secret could not be derived.");
  secret.resize(length);
  // With X25519 certain public values give zero whatever the private key is, so such a secret
  // would be known to all.
  if (std::all_of(secret.begin(), secret.end(), [](char c) { return c == 0; }))
    return Fail("OperationError", "The shared secret is zero: the public key is not a valid one.");
  // Without a length the whole secret is returned, 32 bytes for P-256 and X25519 and 66 for P-521.
  if (!bits) return Done(std::move(secret));
  if (*bits > secret.size() * 8) return Fail("OperationError", "The length is more than the shared secret has.");
  secret.resize((*bits + 7) / 8);
  // Clears the unused low bits of the last byte: for 5 bits one byte is kept and masked with f8. A
  // length of 0 leaves an empty string but skips this line, so back() is not called on it.
  if (*bits % 8) secret.back() = static_cast<char>(secret.back() & (0xff << (8 - *bits % 8)));
  return Done(std::move(secret));
}

// Uses "-" and "_" in place of "+" and "/", and writes no "=" padding.
std::string Base64UrlEncode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Three bytes become four characters of 6 bits each: "Man" gives "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  // One byte left gives two characters, the second filled up with zero bits: "M" gives "TQ". Two
  // bytes left give three: "Ma" gives "TWE".
  if (i + 1 == bytes.size()) {
    const uint32_t n = uint8_t(bytes[i]) << 16;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63]};
  } else if (i + 2 == bytes.size()) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63]};
  }
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  // Padding is tolerated at the end only.
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single character left over carries 6 bits, too few for a byte, so no input encodes to that
  // length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  // Bits gathered so far, of which just the lowest count are still unused. Older ones shift out at
  // the top, which does no harm as they are already written.
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '-') value = 62;
    else if (c == '_') value = 63;
    else return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    // At most 6 bits wait from before, so 6 more complete at most one byte per character.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  // The 2 or 4 filler bits of a last short group are dropped: "TQ" carries 12 bits, giving the
  // byte "M" and 4 bits that are ignored.
  return out;
}

}  // namespace engine::web_crypto
