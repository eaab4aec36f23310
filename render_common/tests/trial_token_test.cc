/*
 * Exercises trial tokens end to end: decoding the signed text, parsing the JSON payload, matching
 * origins, validating against a policy and collecting tokens from response headers. SigningKey
 * drives the openssl command to make keys and sign payloads, so the code under test is checked
 * against signatures it did not produce. The fixture makes two keys once per suite, while the
 * policy and the registered trial are global state that is set before each test and cleared after
 * it. The corpus test uses neither fixture nor policy and runs when an environment variable names
 * a directory.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gtest/gtest.h"
#include "render_common/epoch_time.h"
#include "render_common/policy/trial_token.h"
#include "render_common/policy/trial_validation.h"

namespace render_common {
namespace {

namespace fs = std::filesystem;
using Key = std::array<uint8_t, kTrialTokenPublicKeySize>;

// Without the variable the bare name is used, which the shell started by std::system looks up on
// PATH.
std::string OpenSsl() {
  const char* path = std::getenv("RENDER_COMMON_OPENSSL");
  return path ? path : "openssl";
}

// Binary mode keeps keys and signatures byte for byte. A file that cannot be opened reads as an
// empty string, not as an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ASSERT_EQ can stand only in a function returning void. Its failure returns from Run alone: the
// caller carries on, with the test already marked as failed.
void Run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// An Ed25519 key made by openssl; tokens are signed by openssl too.
class SigningKey {
 public:
  // Generates the private key as PEM, then has openssl export the public half as DER and keeps the
  // raw key bytes from it.
  explicit SigningKey(const fs::path& dir, const std::string& name) : pem_(dir / (name + ".pem")), dir_(dir) {
    Run(OpenSsl() + " genpkey -algorithm ed25519 -out " + pem_.string() + " 2>/dev/null");
    const fs::path der = dir / (name + ".der");
    Run(OpenSsl() + " pkey -in " + pem_.string() + " -pubout -outform DER -out " + der.string() + " 2>/dev/null");
    const std::string bytes = ReadFile(der);
    // The DER form of an Ed25519 public key is a fixed algorithm prefix followed by the 32 raw key
    // bytes, so the tail is the key.
    std::copy(bytes.end() - 32, bytes.end(), public_key_.begin());
  }
  const Key& public_key() const { return public_key_; }

  // The token text of `payload`; `flip` changes a signature byte, `length_delta` the length field.
  std::string Token(uint8_t version, const std::string& payload, bool flip = false, int length_delta = 0) const {
    std::string length(4, '\0');
    // Writes the length big-endian, as a payload of 300 bytes (0x12C) gives 0, 0, 1, 0x2C. It is
    // called twice: with the true size for signing and with the possibly altered one for the
    // token.
    auto put_length = [&](uint32_t n) {
      for (int i = 0; i < 4; ++i) length[i] = static_cast<char>(n >> (24 - 8 * i));
    };
    put_length(static_cast<uint32_t>(payload.size()));
    // The signed message is version, length and payload. The token itself puts the signature
    // between version and length, so the two layouts must not be mixed up.
    const std::string message = std::string(1, static_cast<char>(version)) + length + payload;
    // The names are fixed, so each call overwrites the files of the one before, also for other
    // keys in the same directory. The token text is therefore read back before returning.
    const fs::path in = dir_ / "message.bin", sig = dir_ / "signature.bin", token = dir_ / "token.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl reads it.
    std::ofstream(in, std::ios::binary) << message;
    // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin.
    Run(OpenSsl() + " pkeyutl -sign -rawin -inkey " + pem_.string() + " -in " + in.string() + " -out " + sig.string());
    std::string signature = ReadFile(sig);
    EXPECT_EQ(signature.size(), 64u);
    // XOR with a nonzero mask is sure to change the byte, whatever value the signature has there.
    if (flip) signature[10] = static_cast<char>(signature[10] ^ 0x40);
    // Done after signing, so a nonzero length_delta makes the field disagree with both the payload
    // and the signed message.
    put_length(static_cast<uint32_t>(payload.size() + length_delta));
    std::ofstream(token, std::ios::binary) << std::string(1, static_cast<char>(version)) << signature << length << payload;
    const fs::path text = dir_ / "token.txt";
    // With -A the base64 comes on a single line, so the file can be used as the token text without
    // trimming.
    Run(OpenSsl() + " base64 -A -in " + token.string() + " -out " + text.string());
    return ReadFile(text);
  }

 private:
  fs::path pem_;
  fs::path dir_;
  Key public_key_{};
};

// 1700000000 seconds after 1970, in microseconds since 1601. It lies between the expiry of
// 1600000000 used for an expired token and the default expiry of 2000000000. The int64_t operand
// keeps the product from being computed in 32 bits.
constexpr int64_t kNow = kMicrosecondsFrom1601To1970 + int64_t{1700000000} * 1000000;

// `extra` is pasted in just before the closing brace, so it must bring its own leading comma.
// `expiry` is in seconds since 1970.
std::string Payload(const std::string& extra = "", const std::string& origin = "https://example.test",
                    int64_t expiry = 2000000000) {
  return "{\"source\":\"" + origin + "\",\"trialId\":\"Frobulate\",\"endsAt\":" + std::to_string(expiry) + extra + "}";
}

// A policy whose answers are public fields. GetPublicKeys returns a reference to `keys`, so a test
// can change keys or flags between two validations.
class TestPolicy : public TrialPolicy {
 public:
  bool IsSupported() const override { return supported; }
  const std::vector<Key>& GetPublicKeys() const override { return keys; }
  bool IsUrlSecure(const net::Url& url) const override { return url.SchemeIs("https"); }
  // Receives the validity already worked out for the token and may overrule it. Just the expired
  // status is turned into success, and only with accept_expired set; the base class decides the
  // rest.
  int32_t CheckToken(const TrialToken& token, int32_t validity, int64_t now) const override {
    if (accept_expired && validity == kTrialTokenExpired) return kTrialTokenSuccess;
    return TrialPolicy::CheckToken(token, validity, now);
  }
  bool supported = true;
  bool accept_expired = false;
  std::vector<Key> keys;
};

class TrialTokenTest : public ::testing::Test {
 protected:
  // Runs once for the suite, because each key costs two openssl processes. The process id in the
  // directory name keeps test processes running side by side apart.
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("trial_tokens_" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    first_ = new SigningKey(*dir_, "first");
    second_ = new SigningKey(*dir_, "second");
  }
  static void TearDownTestSuite() {
    // Must come before dir_ is deleted, since the path is read through it.
    fs::remove_all(*dir_);
    delete first_;
    delete second_;
    delete dir_;
  }
  void SetUp() override {
    policy_.keys = {first_->public_key(), second_->public_key()};
    // The getter captures this fixture object, and gtest makes a new one for each test. TearDown
    // therefore has to unset it, or it would point to a destroyed policy.
    SetTrialPolicyGetter([this]() -> const TrialPolicy* { return &policy_; });
    // Registrations outlive a test, so leftovers are dropped before the one trial is registered.
    ClearRegisteredTrials();
    RegisterTrial({"Frobulate", /*allows_foreign_origin=*/true, /*allows_insecure=*/false});
  }
  void TearDown() override {
    SetTrialPolicyGetter(nullptr);
    ClearRegisteredTrials();
  }

  static fs::path* dir_;
  static SigningKey* first_;
  static SigningKey* second_;
  TestPolicy policy_;
  const net::Origin origin_ = net::Origin::Create("https://example.test");
};
fs::path* TrialTokenTest::dir_;
SigningKey* TrialTokenTest::first_;
SigningKey* TrialTokenTest::second_;

TEST_F(TrialTokenTest, DecodingStatuses) {
  const std::string good = second_->Token(3, Payload());
  struct Case {
    const char* what;
    std::string text;
    int32_t status;
  };
  // The cases also fix the order of checks. A changed length breaks the signature as well, yet 6
  // is expected and not 5, so the length is looked at first. Versions 1 and 4 are properly signed
  // and still give 7. In the last case 92 base64 characters with one pad make 23 * 3 - 1 = 68
  // bytes, one short of the 1 + 64 + 4 that come before a payload.
  const Case cases[] = {
      {"good", good, 0},
      {"flipped signature byte", second_->Token(3, Payload(), /*flip=*/true), 5},
      {"length one more", second_->Token(3, Payload(), false, 1), 6},
      {"length one less", second_->Token(3, Payload(), false, -1), 6},
      {"version 1", second_->Token(1, Payload()), 7},
      {"version 4", second_->Token(4, Payload()), 7},
      {"6145 characters", std::string(6145, 'A'), 6},
      {"empty", "", 6},
      {"not base64", "@@@@", 6},
      {"68 bytes", "AwAA" + std::string(84, 'A') + "AAA=", 6},
  };
  for (const Case& c : cases) {
    std::string payload, signature;
    uint8_t version = 0;
    EXPECT_EQ(DecodeTrialToken(c.text, second_->public_key(), &payload, &signature, &version), c.status) << c.what;
  }
  std::string payload, signature;
  uint8_t version = 0;
  ASSERT_EQ(DecodeTrialToken(good, second_->public_key(), &payload, &signature, &version), 0);
  EXPECT_EQ(payload, Payload());
  EXPECT_EQ(version, 3);
  EXPECT_EQ(signature.size(), 64u);
  // 6144 characters are decoded (and found wanting for other reasons).
  EXPECT_EQ(DecodeTrialToken(std::string(6144, 'A'), second_->public_key(), &payload, &signature, &version), 7);
}

TEST_F(TrialTokenTest, PayloadRules) {
  struct Case {
    std::string payload;
    uint8_t version;
    bool parses;
  };
  // These payloads go straight to the parser, so no signature is involved. An expiry must be a
  // positive number written as an integer: 0, -5 and 5.0 all fail. A data: URL fails because its
  // origin is opaque, and allSubhosts must be a boolean, so 1 is refused.
  const Case cases[] = {
      {Payload(), 2, true},
      {"[1]", 3, false},
      {Payload("", "https://example.test", 0), 3, false},
      {Payload("", "https://example.test", -5), 3, false},
      {"{\"source\":\"https://example.test\",\"trialId\":\"\",\"endsAt\":5}", 3, false},
      {"{\"source\":\"https://example.test\",\"trialId\":\"X\",\"endsAt\":5.0}", 3, false},
      {Payload("", "data:text/plain,x"), 3, false},
      {Payload(",\"allSubhosts\":1"), 3, false},
      // Version 2 does not read the foreign-origin and usage keys.
      {Payload(",\"crossContext\":\"yes\",\"scope\":7"), 2, true},
      {Payload(",\"crossContext\":\"yes\""), 3, false},
      {Payload(",\"scope\":\"narrow\""), 3, true},
      {Payload(",\"scope\":\"wide\""), 3, false},
      {Payload(",\"scope\":\"\""), 3, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseTrialTokenPayload(c.payload, c.version) != nullptr, c.parses) << c.payload;
  auto token = ParseTrialTokenPayload(Payload(",\"crossContext\":true,\"scope\":\"narrow\""), 3);
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->is_foreign_origin);
  EXPECT_EQ(token->usage_restriction, 1);
  // The payload's seconds since 1970 come out in the unit and epoch of kNow, so the two can be
  // compared directly.
  EXPECT_EQ(token->expiry_time, kMicrosecondsFrom1601To1970 + int64_t{2000000000} * 1000000);
  int32_t status = 0;
  // The signature is valid here, so decoding succeeds and the 6 comes from the payload being a
  // list and not an object.
  EXPECT_FALSE(ParseTrialToken(second_->Token(3, "[]"), second_->public_key(), &status));
  EXPECT_EQ(status, 6);
}

TEST_F(TrialTokenTest, SubdomainTokensMatchSubdomainsOnTheSameSchemeAndPort) {
  auto token = ParseTrialTokenPayload(Payload(",\"allSubhosts\":true"), 3);
  ASSERT_TRUE(token);
  EXPECT_TRUE(TrialTokenMatchesOrigin(*token, net::Origin::Create("https://a.b.example.test")));
  EXPECT_TRUE(TrialTokenMatchesOrigin(*token, origin_));
  // Port 8443 differs from the default 443 of the token's origin; the host alone is not enough.
  EXPECT_FALSE(TrialTokenMatchesOrigin(*token, net::Origin::Create("https://example.test:8443")));
  EXPECT_FALSE(TrialTokenMatchesOrigin(*token, net::Origin::Create("http://a.example.test")));
  // The host ends in the text "example.test" but has no dot before it, so a plain suffix
  // comparison would wrongly accept it.
  EXPECT_FALSE(TrialTokenMatchesOrigin(*token, net::Origin::Create("https://badexample.test")));
  token->match_subdomains = false;
  EXPECT_FALSE(TrialTokenMatchesOrigin(*token, net::Origin::Create("https://a.example.test")));
}

TEST_F(TrialTokenTest, TheSecondOfTwoKeysValidates) {
  // SetUp lists the first key before the second, so validation has to go on after the first key
  // fails to verify the signature.
  TrialTokenResult result = ValidateToken(second_->Token(3, Payload()), origin_, {}, kNow);
  EXPECT_EQ(result.status, 0);
  ASSERT_TRUE(result.token);
  EXPECT_EQ(result.token->feature_name, "Frobulate");
  EXPECT_EQ(result.token->signature.size(), 64u);
  // Signed with neither: the second key's answer.
  SigningKey other(*dir_, "other");
  EXPECT_EQ(ValidateToken(other.Token(3, Payload()), origin_, {}, kNow).status, 5);
  policy_.keys.clear();
  EXPECT_EQ(ValidateToken(second_->Token(3, Payload()), origin_, {}, kNow).status, 1);
  // A fitting key is put back so that the unsupported policy alone accounts for the status 1.
  policy_.keys = {second_->public_key()};
  policy_.supported = false;
  EXPECT_EQ(ValidateToken(second_->Token(3, Payload()), origin_, {}, kNow).status, 1);
}

TEST_F(TrialTokenTest, ExpiredTokensStayExpiredUnlessThePolicyDecidesExpiry) {
  const std::string expired = first_->Token(3, Payload("", "https://example.test", 1600000000));
  EXPECT_EQ(ValidateToken(expired, origin_, {}, kNow).status, 3);
  // The same token now passes, because CheckToken is handed the expired status and answers with
  // success.
  policy_.accept_expired = true;
  EXPECT_EQ(ValidateToken(expired, origin_, {}, kNow).status, 0);
  // accept_expired is still on, but a wrong origin is not forgiven.
  EXPECT_EQ(ValidateToken(first_->Token(3, Payload()), net::Origin::Create("https://other.test"), {}, kNow).status, 4);
}

TEST_F(TrialTokenTest, ForeignOriginTokensAndTrialChecks) {
  const std::string foreign = first_->Token(3, Payload(",\"crossContext\":true"));
  // A foreign-origin token is matched against the list of foreign origins, not the page's own. The
  // list is empty here, so even the origin named in the token gives 4.
  EXPECT_EQ(ValidateToken(foreign, origin_, {}, kNow).status, 4);
  const net::Origin page = net::Origin::Create("https://page.test");
  EXPECT_EQ(ValidateToken(foreign, page, {page, origin_}, kNow).status, 0);
  EXPECT_EQ(ValidateTokenAndTrial(foreign, {page, true}, {{origin_, true}}, kNow).status, 0);
  // The flag beside each origin says whether it is secure. The trial was registered without
  // allows_insecure, so an insecure matching origin gives 2 although the page is secure.
  EXPECT_EQ(ValidateTokenAndTrial(foreign, {page, true}, {{origin_, false}}, kNow).status, 2);
  // With several, an insecure foreign origin the token does not match does not matter.
  EXPECT_EQ(ValidateTokenAndTrial(foreign, {page, true}, {{origin_, true}, {page, false}}, kNow).status, 0);
  // The reverse of the case before: the secure entry does not match the token, and the one that
  // does is insecure.
  EXPECT_EQ(ValidateTokenAndTrial(foreign, {page, true}, {{page, true}, {origin_, false}}, kNow).status, 2);
  // Registering the same name again takes the place of the entry from SetUp, so the foreign-origin
  // token is now refused with 8.
  RegisterTrial({"Frobulate", /*allows_foreign_origin=*/false, false});
  EXPECT_EQ(ValidateTokenAndTrial(foreign, {page, true}, {{origin_, true}}, kNow).status, 8);
  ClearRegisteredTrials();
  EXPECT_EQ(ValidateTokenAndTrial(foreign, {page, true}, {{origin_, true}}, kNow).status, 11);
}

TEST_F(TrialTokenTest, HeadersGiveTokensByFeatureInHeaderOrder) {
  const std::string a = first_->Token(3, Payload());
  const std::string b = second_->Token(3, Payload(",\"scope\":\"\""));
  const std::string other = first_->Token(3, "{\"source\":\"https://example.test\",\"trialId\":\"Other\",\"endsAt\":2000000000}");
  // Header names are given in three spellings to show that case does not matter. The unrelated
  // header and the garbage token must drop out without disturbing the order of the others.
  const ResponseHeaders headers = {{"trial-tokens", a}, {"Content-Type", "text/html"}, {"Trial-Tokens", other},
                                   {"Trial-Tokens", "garbage"}, {"TRIAL-TOKENS", b}};
  const net::Url url = net::Url::Parse("https://example.test/page");
  TrialTokenValidator validator;
  auto map = GetValidTokensFromHeaders(validator, url, headers, kNow);
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ((*map)[0], (std::pair<std::string, std::vector<std::string>>{"Frobulate", {a, b}}));
  EXPECT_EQ((*map)[1].first, "Other");
  // "Other" was never registered as a trial; a valid token for it is enough here.
  EXPECT_TRUE(ResponseEnablesTrial(validator, url, headers, "Other", kNow));
  EXPECT_FALSE(ResponseEnablesTrial(validator, url, headers, "Missing", kNow));
  // The http page fails twice over: TestPolicy calls it insecure, and its scheme differs from that
  // of the origin in the tokens.
  const net::Url insecure = net::Url::Parse("http://example.test/page");
  EXPECT_FALSE(ResponseEnablesTrial(validator, insecure, headers, "Other", kNow));
  EXPECT_TRUE(GetValidTokensFromHeaders(validator, insecure, headers, kNow)->empty());
  // Kept under the source entry's name, whatever the token names.
  auto kept = GetValidTokens(validator, url, {{"Renamed", {other, "garbage"}}}, kNow);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0], (std::pair<std::string, std::vector<std::string>>{"Renamed", {other}}));
}

// Each `*.token` of the corpus holds a token text, `key.hex` the public key in hex; `<file>.out`
// gets the decode status and, on success, the payload.
TEST(TrialTokenCorpusTest, EveryFileOfTheCorpus) {
  const char* dir = std::getenv("BRONTILE_TRIAL_TOKEN_CORPUS");
  if (!dir) GTEST_SKIP() << "BRONTILE_TRIAL_TOKEN_CORPUS is not set";
  std::string hex = ReadFile(fs::path(dir) / "key.hex");
  while (!hex.empty() && std::isspace(static_cast<unsigned char>(hex.back()))) hex.pop_back();
  // Checked before the loop, which reads two digits for each of the 32 key bytes; byte 1, for
  // example, comes from digits 2 and 3.
  ASSERT_EQ(hex.size(), 64u);
  Key key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // Results end in ".token.out", whose extension is ".out", so they are not taken for input
    // although they land in the directory being walked.
    if (entry.path().extension() != ".token") continue;
    std::string text = ReadFile(entry.path());
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::string payload, signature;
    uint8_t version = 0;
    const int32_t status = DecodeTrialToken(text, key, &payload, &signature, &version);
    std::ofstream out(entry.path().string() + ".out", std::ios::binary);
    out << status << "\n";
    if (status == 0) out << payload << "\n";
    ++files;
  }
  // Keeps a directory without token files from passing as a success.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace render_common
