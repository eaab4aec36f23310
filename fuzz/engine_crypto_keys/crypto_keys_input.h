// The page's key import (crypto.subtle.importKey of spki, pkcs8, raw and JWK keys) over any bytes.
// The first byte picks the format (raw, spki, pkcs8, jwk), the second the family (a NIST curve
// P-256, P-384 or P-521, RSA, or Ed25519 or X25519); the rest is the key's data, for a JWK its
// members as "name=value" lines. A key that imports exports again in every form it has, each of
// which imports to the same key; a private key's signature verifies with its public half, a
// curve's private key agrees on a secret with its own public half both ways round, and an RSA
// private key decrypts what its public half encrypted with OAEP. Shared by the fuzzer and the
// corpus test.
#ifndef BRONTILE_FUZZ_ENGINE_CRYPTO_KEYS_CRYPTO_KEYS_INPUT_H_
#define BRONTILE_FUZZ_ENGINE_CRYPTO_KEYS_CRYPTO_KEYS_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/renderer/web_crypto.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedCryptoKeys(const uint8_t* data, size_t size) {
  namespace wc = engine::web_crypto;
  if (size < 2) return;
  static constexpr const char* kFormats[] = {"raw", "spki", "pkcs8", "jwk"};
  static constexpr const char* kCurves[] = {"P-256", "P-384", "P-521", "", "Ed25519", "X25519"};
  const std::string_view format = kFormats[data[0] % 4];
  const std::string_view curve = kCurves[data[1] % 6];
  const wc::KeyFamily family = curve.empty()                ? wc::KeyFamily::kRsa
                               : curve.starts_with("P-") ? wc::KeyFamily::kEc
                                                          : wc::KeyFamily::kOkp;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  wc::JwkMembers members;
  if (format == "jwk") {
    for (size_t at = 0; at < bytes.size();) {
      size_t end = bytes.find('\n', at);
      if (end == std::string_view::npos) end = bytes.size();
      const std::string_view line = bytes.substr(at, end - at);
      if (const size_t equals = line.find('='); equals != std::string_view::npos)
        members[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
      at = end + 1;
    }
  }
  wc::Imported imported = wc::ImportKey(format, family, curve, bytes, format == "jwk" ? &members : nullptr);
  if (!imported.key) {
    FUZZ_ASSERT(!imported.error.name.empty());
    return;
  }
  const wc::KeyPairPart& key = *imported.key;
  FUZZ_ASSERT(!key.der.empty());
  // Huge RSA keys are checked at import; their further work would only slow the run down.
  if (key.modulus_bits > 4096) return;
  wc::JwkMembers jwk;
  const wc::Outcome as_jwk = wc::ExportKey("jwk", family, key, &jwk);
  FUZZ_ASSERT(as_jwk.ok());
  // The same numbers, whatever form they came in.
  const auto numbers = [&](const wc::KeyPairPart& part) {
    wc::JwkMembers members;
    FUZZ_ASSERT(wc::ExportKey("jwk", family, part, &members).ok());
    return members;
  };
  const wc::Imported from_jwk = wc::ImportKey("jwk", family, curve, "", &jwk);
  FUZZ_ASSERT(from_jwk.key && numbers(*from_jwk.key) == jwk);
  const bool is_private = key.type == wc::KeyType::kPrivate;
  const wc::Outcome as_der = wc::ExportKey(is_private ? "pkcs8" : "spki", family, key, nullptr);
  FUZZ_ASSERT(as_der.ok() && as_der.bytes == key.der);
  if (family != wc::KeyFamily::kRsa && !is_private) {
    const wc::Outcome raw = wc::ExportKey("raw", family, key, nullptr);
    FUZZ_ASSERT(raw.ok());
    const wc::Imported from_raw = wc::ImportKey("raw", family, curve, raw.bytes, nullptr);
    FUZZ_ASSERT(from_raw.key && numbers(*from_raw.key) == jwk);
  }
  if (!is_private) return;
  // The private key signs; its public half (from the JWK without "d" and the primes) verifies.
  for (const char* member : {"d", "p", "q", "dp", "dq", "qi"}) jwk.erase(member);
  const wc::Imported public_key = wc::ImportKey("jwk", family, curve, "", &jwk);
  FUZZ_ASSERT(public_key.key);
  if (family != wc::KeyFamily::kRsa && curve != "Ed25519") {
    // The key agrees with itself; a secret of ours with a public key is never the public key.
    const wc::Outcome secret = wc::DeriveSharedBits(key, *public_key.key, std::nullopt);
    FUZZ_ASSERT(secret.ok() && !secret.bytes.empty());
    const wc::Outcome shorter = wc::DeriveSharedBits(key, *public_key.key, 13);
    FUZZ_ASSERT(shorter.ok() && shorter.bytes.size() == 2 && shorter.bytes[0] == secret.bytes[0] &&
                (shorter.bytes[1] & 0x07) == 0);
    FUZZ_ASSERT(wc::DeriveSharedBits(*public_key.key, key, std::nullopt).error->name == "InvalidAccessError");
    if (curve == "X25519") return;
  }
  if (family == wc::KeyFamily::kRsa) {
    const wc::Outcome sealed = wc::RsaOaep(true, wc::Hash::kSha1, *public_key.key, "label", "message");
    if (sealed.ok()) {
      const wc::Outcome opened = wc::RsaOaep(false, wc::Hash::kSha1, key, "label", sealed.bytes);
      FUZZ_ASSERT(opened.ok() && opened.bytes == "message");
      FUZZ_ASSERT(!wc::RsaOaep(false, wc::Hash::kSha1, key, "other", sealed.bytes).ok());
    }
  }
  const wc::Scheme scheme = family == wc::KeyFamily::kEc    ? wc::Scheme::kEcdsa
                            : family == wc::KeyFamily::kOkp ? wc::Scheme::kEd25519
                                                            : wc::Scheme::kRsaPss;
  const wc::Outcome signature = wc::Sign(scheme, wc::Hash::kSha256, key, "message", 0);
  if (!signature.ok()) {
    // Only an RSA modulus too small for the padding may fail.
    FUZZ_ASSERT(family == wc::KeyFamily::kRsa);
    return;
  }
  FUZZ_ASSERT(wc::Verify(scheme, wc::Hash::kSha256, *public_key.key, "message", signature.bytes, 0));
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENGINE_CRYPTO_KEYS_CRYPTO_KEYS_INPUT_H_
