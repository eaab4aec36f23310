// The cryptography under crypto.subtle without a page: key import from the fuzzer's seeds (each
// outcome named), the key-import fuzzer's checks over BRONTILE_CRYPTO_KEYS_CORPUS, and base64url.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "engine/renderer/web_crypto.h"
#include "fuzz/corpus_files.h"
#include "fuzz/engine_crypto_keys/crypto_keys_input.h"

namespace engine::web_crypto {
namespace {

// A file that cannot be opened reads as an empty string, not as an error. ImportSeed turns that
// into "no seed"; the tests that drop the two leading bytes themselves with substr(2) would throw
// std::out_of_range instead.
std::string Seed(const std::string& name) {
  std::ifstream in(std::filesystem::path(CRYPTO_KEYS_SEEDS) / name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Imports a seed as the fuzzer reads it: the error's name, or the key's type and facts.
std::string ImportSeed(const std::string& name) {
  const std::string bytes = Seed(name);
  if (bytes.size() < 2) return "no seed";
  static constexpr const char* kFormats[] = {"raw", "spki", "pkcs8", "jwk"};
  static constexpr const char* kCurves[] = {"P-256", "P-384", "P-521", "", "Ed25519", "X25519"};
  // The first byte picks the format and the second the curve, each by remainder: bytes 3 and 4
  // give "jwk" and "Ed25519". The order of both tables is therefore part of the seeds' meaning.
  const std::string format = kFormats[bytes[0] % 4];
  const std::string curve = kCurves[bytes[1] % 6];
  // The family follows from the curve's name alone: no name means RSA, a "P-" prefix means EC, and
  // the two names left are OKP.
  const KeyFamily family = curve.empty() ? KeyFamily::kRsa : curve.starts_with("P-") ? KeyFamily::kEc : KeyFamily::kOkp;
  JwkMembers members;
  std::string data = bytes.substr(2);
  if (format == "jwk") {
    // A JWK seed is lines of name=value. For "kty=EC\ncrv=P-256" the first line ends at 6 and the
    // next begins at 7. The split is at the first '=', so a value may hold more of them. A line
    // without one becomes both name and value, because npos + 1 wraps to 0.
    size_t at = 0;
    while (at < data.size()) {
      size_t end = data.find('\n', at);
      if (end == std::string::npos) end = data.size();
      const std::string line = data.substr(at, end - at);
      members[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
      at = end + 1;
    }
  }
  Imported imported = ImportKey(format, family, curve, data,
                                format == "jwk" ? &members : nullptr);
  // The error's name shares the return type with a key's description, so one table of strings can
  // state both outcomes.
  if (!imported.key) return imported.error.name;
  const KeyPairPart& key = *imported.key;
  return std::string(key.type == KeyType::kPrivate ? "private " : "public ") +
         (key.curve.empty() ? std::to_string(key.modulus_bits) : key.curve);
}

TEST(WebCryptoTest, KeyImportsOfTheSeeds) {
  // "x25519-raw-small-order" is expected to import: such a point is refused when bits are derived
  // from it, as CurveVectors checks, and not here.
  const std::pair<const char*, const char*> cases[] = {
      {"ec256-pkcs8", "private P-256"},        {"ec256-spki", "public P-256"},
      {"ec256-compressed-spki", "public P-256"}, {"ec256-raw", "public P-256"},
      {"ec384-pkcs8", "private P-384"},        {"rsa-pkcs8", "private 1024"},
      {"rsa-spki", "public 1024"},             {"ec256-jwk-private", "private P-256"},
      {"ec256-jwk-public", "public P-256"},    {"rsa-jwk-private", "private 1024"},
      {"rsa-jwk-public", "public 1024"},       {"ec256-spki-truncated", "DataError"},
      {"ec256-spki-as-p384", "DataError"},     {"rsa-spki-trailing-byte", "DataError"},
      {"rsa-pkcs1-as-pkcs8", "DataError"},     {"ec256-jwk-bad-base64", "DataError"},
      {"rsa-jwk-missing-prime", "DataError"},  {"ec256-pkcs8-public-not-its-own", "DataError"},
      {"ed25519-pkcs8", "private Ed25519"},    {"ed25519-spki", "public Ed25519"},
      {"ed25519-raw", "public Ed25519"},       {"ed25519-jwk-private", "private Ed25519"},
      {"x25519-pkcs8", "private X25519"},      {"x25519-spki", "public X25519"},
      {"x25519-jwk-private", "private X25519"}, {"x25519-raw-small-order", "public X25519"},
      {"ed25519-jwk-x-not-its-own", "DataError"}, {"x25519-spki-as-ed25519", "DataError"},
  };
  for (const auto& [seed, expected] : cases) EXPECT_EQ(ImportSeed(seed), expected) << seed;
  // A compressed point is kept uncompressed, as the web exports it.
  const std::string compressed = Seed("ec256-compressed-spki").substr(2);
  // The seed's two selector bytes are already cut off, so format, family and curve have to be
  // named here.
  Imported key = ImportKey("spki", KeyFamily::kEc, "P-256", compressed, nullptr);
  ASSERT_TRUE(key.key);
  const Outcome raw = ExportKey("raw", KeyFamily::kEc, *key.key, nullptr);
  ASSERT_TRUE(raw.ok());
  // 65 bytes are the marker 0x04, for an uncompressed point, and two 32-byte coordinates. The
  // compressed form would have 33.
  EXPECT_EQ(raw.bytes.size(), 65u);
  EXPECT_EQ(raw.bytes[0], '\x04');
  // A public key signs nothing; a private key has no raw form.
  EXPECT_EQ(Sign(Scheme::kEcdsa, Hash::kSha256, *key.key, "m", 0).error->name, "InvalidAccessError");
  Imported secret = ImportKey("pkcs8", KeyFamily::kEc, "P-256", Seed("ec256-pkcs8").substr(2), nullptr);
  ASSERT_TRUE(secret.key);
  EXPECT_EQ(ExportKey("raw", KeyFamily::kEc, *secret.key, nullptr).error->name, "InvalidAccessError");
  // The bytes are a valid P-256 key, so the error comes from the curve's name: an unknown curve is
  // told apart from bad data, which is a DataError.
  EXPECT_EQ(ImportKey("spki", KeyFamily::kEc, "P-192", compressed, nullptr).error.name, "NotSupportedError");
}

std::string Hex(std::string_view text) {
  std::string out;
  // The unsigned type matters: as a signed char, 0xfb would shift to a negative index. Here it
  // gives 15 and 11, "fb".
  for (const unsigned char c : text) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
  return out;
}
std::string Unhex(std::string_view hex) {
  std::string out;
  // Each pair of digits becomes one byte. A last odd digit is dropped silently, and a pair that
  // does not begin with a hex digit makes std::stoi throw, so the vectors must be well formed.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// RFC 3394's wraps, each unwrapped again; a changed byte and data of the wrong size are refused.
TEST(WebCryptoTest, AesKeyWrap) {
  const std::string kek = Unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const struct {
    size_t kek_bytes;
    const char* data;
    const char* wrapped;
  } cases[] = {
      {16, "00112233445566778899aabbccddeeff", "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
      {24, "00112233445566778899aabbccddeeff", "96778b25ae6ca435f92b5b97c050aed2468ab8a17ad84e5d"},
      {32, "00112233445566778899aabbccddeeff0001020304050607",
       "a8f9bc1612c68b3ff6e6f4fbe30e71e4769c8b80a32cb8958cd5d17d6b254da1"},
      {32, "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f",
       "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
  };
  for (const auto& c : cases) {
    // The cases share one 32-byte key and take its first 16, 24 or 32 bytes, one for each AES key
    // size.
    const std::string key = kek.substr(0, c.kek_bytes);
    // The first argument chooses wrapping (true) or unwrapping (false). Wrapping adds an 8-byte
    // integrity block, so 16 bytes of data come out as 24.
    const Outcome wrapped = AesKw(true, key, Unhex(c.data));
    ASSERT_TRUE(wrapped.ok()) << c.wrapped;
    EXPECT_EQ(Hex(wrapped.bytes), c.wrapped);
    const Outcome unwrapped = AesKw(false, key, wrapped.bytes);
    ASSERT_TRUE(unwrapped.ok());
    EXPECT_EQ(Hex(unwrapped.bytes), c.data);
    std::string tampered = wrapped.bytes;
    tampered[3] ^= 1;
    EXPECT_EQ(AesKw(false, key, tampered).error->name, "OperationError");
  }
  // RFC 3394 works on 8-byte blocks and needs at least two: 0 and 8 bytes are too few, 15 and 17
  // are no multiple of 8.
  for (const size_t size : {0, 8, 15, 17}) EXPECT_EQ(AesKw(true, kek.substr(0, 16), std::string(size, 'x')).error->name, "OperationError") << size;
  // 16 wrapped bytes would hold only one block of data beside the integrity block; the smallest
  // valid input is 24.
  EXPECT_EQ(AesKw(false, kek.substr(0, 16), std::string(16, 'x')).error->name, "OperationError");
  EXPECT_EQ(AesKw(true, kek.substr(0, 15), std::string(16, 'x')).error->name, "OperationError");
}

// SP 800-38A F.5.1 and F.5.5; a counter of fewer bits wraps around within them and refuses to
// repeat a block.
TEST(WebCryptoTest, AesCounterMode) {
  const std::string counter = Unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  // Two blocks, so that the 21-byte prefix used below ends five bytes into the second one.
  const std::string plain = Unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  const std::pair<const char*, const char*> cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"},
  };
  for (const auto& [key, cipher] : cases) {
    const Outcome out = AesCtr(Unhex(key), counter, 128, plain);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(Hex(out.bytes), cipher);
    // Counter mode XORs the data with a key stream, so the same call on the cipher text gives the
    // plain text back.
    EXPECT_EQ(AesCtr(Unhex(key), counter, 128, out.bytes).bytes, plain);
    // A part of a block is a part of the stream.
    EXPECT_EQ(Hex(AesCtr(Unhex(key), counter, 64, plain.substr(0, 21)).bytes), std::string(cipher).substr(0, 42));
  }
  // With 8 counting bits the block after ...feff is ...fe00, not ...ff00.
  const std::string key = Unhex("2b7e151628aed2a6abf7158809cf4f3c");
  // This is the counter the second block should use when only the last byte counts: 0xff wraps to
  // 0 and the 0xfe before it gets no carry.
  std::string wrapped = counter;
  wrapped[15] = 0;
  // Encrypting zeros yields the key stream itself, so blocks made from different counters can be
  // compared directly.
  const std::string zeros(32, '\0');
  EXPECT_EQ(AesCtr(key, counter, 8, zeros).bytes.substr(16), AesCtr(key, wrapped, 128, zeros.substr(16)).bytes);
  EXPECT_NE(AesCtr(key, counter, 8, zeros).bytes, AesCtr(key, counter, 128, zeros).bytes);
  // One counting bit counts two blocks.
  EXPECT_TRUE(AesCtr(key, counter, 1, zeros).ok());
  // The 33rd byte needs a third block, whose one-bit counter would be the first block's again.
  EXPECT_EQ(AesCtr(key, counter, 1, zeros + "x").error->name, "OperationError");
  // The counting bits must be from 1 to 128, the size of the whole counter block.
  for (const uint32_t bad : {0u, 129u}) EXPECT_EQ(AesCtr(key, counter, bad, zeros).error->name, "OperationError") << bad;
  EXPECT_EQ(AesCtr(key, counter.substr(0, 15), 64, zeros).error->name, "OperationError");
}

// RFC 7748 6.1 and RFC 8032 7.1 (test 1 and 2), keys imported from their JWKs and raw forms.
TEST(WebCryptoTest, CurveVectors) {
  // Builds a key through the JWK import; a null `d` makes it a public key. A failed import is
  // recorded and a default key returned, since ASSERT_TRUE cannot be used in a lambda that returns
  // a value.
  const auto okp = [](const char* curve, const std::string& x, const std::string* d) {
    JwkMembers jwk{{"kty", "OKP"}, {"crv", curve}, {"x", Base64UrlEncode(x)}};
    if (d) jwk["d"] = Base64UrlEncode(*d);
    Imported key = ImportKey("jwk", KeyFamily::kOkp, curve, "", &jwk);
    EXPECT_TRUE(key.key) << key.error.message;
    return key.key.value_or(KeyPairPart{});
  };
  const std::string alice = Unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const std::string alice_public = Unhex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const std::string bob = Unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const std::string bob_public = Unhex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  const Imported bob_raw = ImportKey("raw", KeyFamily::kOkp, "X25519", bob_public, nullptr);
  ASSERT_TRUE(bob_raw.key);
  // Without a length the whole 32-byte secret is returned. Bob's key comes from raw bytes here and
  // from a JWK below, so both import paths must lead to the same secret.
  EXPECT_EQ(Hex(DeriveSharedBits(okp("X25519", alice_public, &alice), *bob_raw.key, std::nullopt).bytes), kShared);
  // 128 bits are 16 bytes, the first 32 hex digits of the shared secret.
  EXPECT_EQ(Hex(DeriveSharedBits(okp("X25519", bob_public, &bob), okp("X25519", alice_public, nullptr), 128).bytes),
            std::string(kShared).substr(0, 32));
  // The secret has 256 bits, so asking for one more is an error and not a padded result.
  EXPECT_EQ(DeriveSharedBits(okp("X25519", alice_public, &alice), *bob_raw.key, 257).error->name, "OperationError");
  // A public key of small order gives the zero secret, which is refused.
  const Imported zero = ImportKey("raw", KeyFamily::kOkp, "X25519", std::string(32, '\0'), nullptr);
  ASSERT_TRUE(zero.key);
  EXPECT_EQ(DeriveSharedBits(okp("X25519", alice_public, &alice), *zero.key, std::nullopt).error->name, "OperationError");
  // A private value whose public value is another's.
  JwkMembers mixed{{"kty", "OKP"}, {"crv", "X25519"}, {"x", Base64UrlEncode(bob_public)}, {"d", Base64UrlEncode(alice)}};
  EXPECT_EQ(ImportKey("jwk", KeyFamily::kOkp, "X25519", "", &mixed).error.name, "DataError");

  const struct {
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
  } signatures[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const auto& c : signatures) {
    const std::string secret = Unhex(c.secret);
    const KeyPairPart key = okp("Ed25519", Unhex(c.public_key), &secret);
    // Ed25519 signatures are deterministic, so they can be compared byte for byte. The scheme
    // fixes SHA-512 internally; the hash passed here does not show in the expected bytes.
    const Outcome signature = Sign(Scheme::kEd25519, Hash::kSha256, key, Unhex(c.message), 0);
    ASSERT_TRUE(signature.ok());
    EXPECT_EQ(Hex(signature.bytes), c.signature);
    const KeyPairPart public_key = okp("Ed25519", Unhex(c.public_key), nullptr);
    EXPECT_TRUE(Verify(Scheme::kEd25519, Hash::kSha256, public_key, Unhex(c.message), signature.bytes, 0));
    EXPECT_FALSE(Verify(Scheme::kEd25519, Hash::kSha256, public_key, "other", signature.bytes, 0));
    // A signature of 63 bytes simply fails to verify.
    EXPECT_FALSE(Verify(Scheme::kEd25519, Hash::kSha256, public_key, Unhex(c.message), signature.bytes.substr(1), 0));
  }
}

// ECDH on each curve: two parties agree, a key of another curve or a public key in the private
// key's place is refused; RSA-OAEP with its label and hashes.
TEST(WebCryptoTest, AgreementAndOaep) {
  for (const char* curve : {"P-256", "P-384", "P-521", "X25519"}) {
    const KeyPair a = GenerateEcKey(curve), b = GenerateEcKey(curve);
    ASSERT_TRUE(a.private_key && b.private_key) << curve;
    const Outcome ab = DeriveSharedBits(*a.private_key, *b.public_key, std::nullopt);
    const Outcome ba = DeriveSharedBits(*b.private_key, *a.public_key, std::nullopt);
    ASSERT_TRUE(ab.ok()) << curve;
    EXPECT_EQ(ab.bytes, ba.bytes) << curve;
    // The secret is one coordinate, rounded up to whole bytes: 521 bits take 66, 384 take 48, and
    // P-256 and X25519 give 32.
    EXPECT_EQ(ab.bytes.size(), std::string_view(curve) == "P-521" ? 66u : std::string_view(curve) == "P-384" ? 48u : 32u);
    EXPECT_EQ(DeriveSharedBits(*a.public_key, *b.public_key, std::nullopt).error->name, "InvalidAccessError");
    // The second curve is chosen so that it never equals the one under test.
    const KeyPair other = GenerateEcKey(std::string_view(curve) == "P-256" ? "P-384" : "P-256");
    EXPECT_EQ(DeriveSharedBits(*a.private_key, *other.public_key, std::nullopt).error->name, "InvalidAccessError");
  }
  // The exponent is 65537 in big-endian bytes. The explicit length is needed because the literal
  // holds a zero byte, where a plain C string would end.
  const KeyPair rsa = GenerateRsaKey(1024, std::string("\x01\x00\x01", 3));
  ASSERT_TRUE(rsa.private_key);
  // SHA-512 is left out because it cannot seal anything with this modulus. OAEP leaves the modulus
  // size less two hashes and 2 bytes: SHA-384 has 128 - 96 - 2 = 30, enough for "secret".
  for (const Hash hash : {Hash::kSha1, Hash::kSha256, Hash::kSha384}) {
    const Outcome sealed = RsaOaep(true, hash, *rsa.public_key, "label", "secret");
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed.bytes.size(), 128u);
    EXPECT_EQ(RsaOaep(false, hash, *rsa.private_key, "label", sealed.bytes).bytes, "secret");
    // Label and hash are both bound into the padding, so opening with either one changed fails.
    EXPECT_EQ(RsaOaep(false, hash, *rsa.private_key, "", sealed.bytes).error->name, "OperationError");
    EXPECT_EQ(RsaOaep(false, Hash::kSha512, *rsa.private_key, "label", sealed.bytes).error->name, "OperationError");
  }
  // SHA-512's padding leaves no room in a 1024-bit modulus; SHA-1's 86 bytes.
  EXPECT_EQ(RsaOaep(true, Hash::kSha512, *rsa.public_key, "", "x").error->name, "OperationError");
  // 128 - 2 * 20 - 2 = 86 bytes is the longest message; the next line goes one past it.
  EXPECT_TRUE(RsaOaep(true, Hash::kSha1, *rsa.public_key, "", std::string(86, 'x')).ok());
  EXPECT_EQ(RsaOaep(true, Hash::kSha1, *rsa.public_key, "", std::string(87, 'x')).error->name, "OperationError");
  EXPECT_EQ(RsaOaep(true, Hash::kSha1, *rsa.private_key, "", "x").error->name, "InvalidAccessError");
}

TEST(WebCryptoTest, Base64Url) {
  // "\xfb\xff" splits into the six-bit values 62, 63 and 60, which covers both characters that
  // differ from plain base64: '-' and '_'.
  const std::pair<const char*, const char*> round_trips[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xff\xff\xff", "____"}};
  for (const auto& [bytes, text] : round_trips) {
    EXPECT_EQ(Base64UrlEncode(bytes), text);
    EXPECT_EQ(Base64UrlDecode(text), std::string(bytes));
  }
  // Padding is accepted on decoding, though the encoder writes none.
  EXPECT_EQ(Base64UrlDecode("Zg=="), "f");
  // A lone character carries only six bits, less than a byte. The others hold characters outside
  // the URL alphabet or padding before the text.
  for (const char* bad : {"Z", "Zm9v+", "Zm/v", "Zm 9v", "=Zg"}) EXPECT_FALSE(Base64UrlDecode(bad)) << bad;
}

// Every file of BRONTILE_CRYPTO_KEYS_CORPUS (the fuzzer's seeds in CI) through the fuzzer's checks.
TEST(WebCryptoTest, FuzzerCorpus) {
  const char* directory = std::getenv("BRONTILE_CRYPTO_KEYS_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_CRYPTO_KEYS_CORPUS is not set";
  // A result of 0 fails, so a wrong or empty directory does not pass as a successful run.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedCryptoKeys), 0u);
}

}  // namespace
}  // namespace engine::web_crypto
