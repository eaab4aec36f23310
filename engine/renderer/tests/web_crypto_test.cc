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

std::string Seed(const std::string& name) {
  std::ifstream in(std::filesystem::path(CRYPTO_KEYS_SEEDS) / name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Imports a seed as the fuzzer reads it: the error's name, or the key's type and facts.
std::string ImportSeed(const std::string& name) {
  const std::string bytes = Seed(name);
  if (bytes.size() < 2) return "no seed";
  static constexpr const char* kFormats[] = {"raw", "spki", "pkcs8", "jwk"};
  static constexpr const char* kCurves[] = {"P-256", "P-384", "P-521", ""};
  const std::string format = kFormats[bytes[0] % 4];
  const std::string curve = kCurves[bytes[1] % 4];
  JwkMembers members;
  std::string data = bytes.substr(2);
  if (format == "jwk") {
    size_t at = 0;
    while (at < data.size()) {
      size_t end = data.find('\n', at);
      if (end == std::string::npos) end = data.size();
      const std::string line = data.substr(at, end - at);
      members[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
      at = end + 1;
    }
  }
  Imported imported = ImportKey(format, curve.empty() ? KeyFamily::kRsa : KeyFamily::kEc, curve, data,
                                format == "jwk" ? &members : nullptr);
  if (!imported.key) return imported.error.name;
  const KeyPairPart& key = *imported.key;
  return std::string(key.type == KeyType::kPrivate ? "private " : "public ") +
         (key.curve.empty() ? std::to_string(key.modulus_bits) : key.curve);
}

TEST(WebCryptoTest, KeyImportsOfTheSeeds) {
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
  };
  for (const auto& [seed, expected] : cases) EXPECT_EQ(ImportSeed(seed), expected) << seed;
  // A compressed point is kept uncompressed, as the web exports it.
  const std::string compressed = Seed("ec256-compressed-spki").substr(2);
  Imported key = ImportKey("spki", KeyFamily::kEc, "P-256", compressed, nullptr);
  ASSERT_TRUE(key.key);
  const Outcome raw = ExportKey("raw", KeyFamily::kEc, *key.key, nullptr);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw.bytes.size(), 65u);
  EXPECT_EQ(raw.bytes[0], '\x04');
  // A public key signs nothing; a private key has no raw form.
  EXPECT_EQ(Sign(Scheme::kEcdsa, Hash::kSha256, *key.key, "m", 0).error->name, "InvalidAccessError");
  Imported secret = ImportKey("pkcs8", KeyFamily::kEc, "P-256", Seed("ec256-pkcs8").substr(2), nullptr);
  ASSERT_TRUE(secret.key);
  EXPECT_EQ(ExportKey("raw", KeyFamily::kEc, *secret.key, nullptr).error->name, "InvalidAccessError");
  EXPECT_EQ(ImportKey("spki", KeyFamily::kEc, "P-192", compressed, nullptr).error.name, "NotSupportedError");
}

TEST(WebCryptoTest, Base64Url) {
  const std::pair<const char*, const char*> round_trips[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xff\xff\xff", "____"}};
  for (const auto& [bytes, text] : round_trips) {
    EXPECT_EQ(Base64UrlEncode(bytes), text);
    EXPECT_EQ(Base64UrlDecode(text), std::string(bytes));
  }
  EXPECT_EQ(Base64UrlDecode("Zg=="), "f");
  for (const char* bad : {"Z", "Zm9v+", "Zm/v", "Zm 9v", "=Zg"}) EXPECT_FALSE(Base64UrlDecode(bad)) << bad;
}

// Every file of BRONTILE_CRYPTO_KEYS_CORPUS (the fuzzer's seeds in CI) through the fuzzer's checks.
TEST(WebCryptoTest, FuzzerCorpus) {
  const char* directory = std::getenv("BRONTILE_CRYPTO_KEYS_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_CRYPTO_KEYS_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedCryptoKeys), 0u);
}

}  // namespace
}  // namespace engine::web_crypto
