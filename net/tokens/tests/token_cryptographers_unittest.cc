/*
 * Tests the client side of token issuance, redemption and report verification. The
 * TokenProtocolTest cases run the messages against a separate issuer under Node: keys are added
 * after Initialize, a begun request goes to the issuer, its answer goes to the confirming call,
 * and a token from there feeds a redemption. They are skipped where that issuer is not available.
 * The remaining tests need no issuer and cover call order, key handling, malformed responses and
 * the encodings.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "base/json_text.h"
#include "fuzz/corpus_files.h"
#include "fuzz/net/issuer_response_input.h"
#include "base/strings/base64.h"
#include "net/tokens/tests/token_test_util.h"
#include "net/tokens/token_cryptographers.h"

namespace net {
namespace {

class TokenProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A skip in SetUp keeps the test body from running, so the bodies use NodeIssuer without
    // asking again.
    if (!NodeIssuer::Available(&why)) GTEST_SKIP() << why;
  }
};

TEST_F(TokenProtocolTest, IssuesTenTokensAndRedeemsOne) {
  IssuanceCryptographer issuance;
  ASSERT_TRUE(issuance.Initialize(TokenProtocolVersion::kT1P384, 10));
  const std::string key = NodeIssuer::Key();
  ASSERT_EQ(key.size(), kTokenKeySize);
  ASSERT_TRUE(issuance.AddKey(key));
  // Initialize fixed the batch limit at 10. Refusing 11 leaves the object usable, as the next call
  // shows.
  EXPECT_FALSE(issuance.BeginIssuance(11));
  std::optional<std::string> request = issuance.BeginIssuance(10);
  ASSERT_TRUE(request);
  std::unique_ptr<UnblindedTokens> tokens = issuance.ConfirmIssuance(NodeIssuer::Issue(*request));
  ASSERT_TRUE(tokens);
  ASSERT_EQ(tokens->tokens.size(), 10u);
  // The batch reports the key that verified it, so its tokens can be filed under that key.
  EXPECT_EQ(tokens->body_of_verifying_key, key);

  RedemptionCryptographer redemption;
  ASSERT_TRUE(redemption.Initialize(TokenProtocolVersion::kT1P384, 10));
  const SuitableTokenOrigin site = *MakeSuitableTokenOrigin("https://site.example");
  // Taken before the redemption begins, to bound the issuer's time from below; the 60 seconds
  // allowed above it leave room for slow child processes.
  const uint64_t before = *TokenUnixSeconds(base::Time::Now());
  std::optional<std::string> redeem = redemption.BeginRedemption(tokens->tokens[3], site);
  ASSERT_TRUE(redeem);
  Json::Value answer;
  ASSERT_TRUE(base::ParseJsonText(Json::CharReaderBuilder(),
                                  NodeIssuer::Run("redeem " + std::to_string(kKeyId) + " " + kSecret + " '" +
                                                  *redeem + "'"),
                                  &answer));
  EXPECT_TRUE(answer["ok"].asBool());
  EXPECT_GE(answer["time"].asUInt64(), before);
  EXPECT_LE(answer["time"].asUInt64(), before + 60);
  EXPECT_EQ(answer["clientData"][kClientDataTimeKey].asUInt64(), answer["time"].asUInt64());
  EXPECT_EQ(answer["clientData"][kClientDataOriginKey].asString(), "https://site.example");
  EXPECT_EQ(answer["clientData"].size(), 2u);

  // A token changed by one bit is not the issuer's.
  std::string forged = tokens->tokens[0];
  forged[10] ^= 1;
  redeem = redemption.BeginRedemption(forged, site);
  // The altered token still has the right form, so the request is made, and it is the issuer that
  // refuses it.
  ASSERT_TRUE(redeem);
  ASSERT_TRUE(base::ParseJsonText(Json::CharReaderBuilder(),
                                  NodeIssuer::Run("redeem " + std::to_string(kKeyId) + " " + kSecret + " '" +
                                                  *redeem + "'"),
                                  &answer));
  EXPECT_FALSE(answer["ok"].asBool());
}

TEST_F(TokenProtocolTest, ResponsesThatDoNotProveTheCommittedKeyGiveNoTokens) {
  struct Case {
    const char* name;
    const char* mode;
    // The id the issuer answers under. kKeyId + 1 was not added to the client, so there is no key
    // to check the proof against.
    uint32_t id;
  } cases[] = {
      {"a wrong proof", "bad-proof", kKeyId},
      {"a key outside the commitment", "", kKeyId + 1},
  };
  for (const Case& c : cases) {
    IssuanceCryptographer issuance;
    ASSERT_TRUE(issuance.Initialize(TokenProtocolVersion::kT1P384, 3));
    ASSERT_TRUE(issuance.AddKey(NodeIssuer::Key()));
    std::optional<std::string> request = issuance.BeginIssuance(3);
    ASSERT_TRUE(request);
    EXPECT_FALSE(issuance.ConfirmIssuance(NodeIssuer::Issue(*request, c.mode, c.id))) << c.name;
  }
  // Another key under the committed id: the proof fails.
  IssuanceCryptographer issuance;
  ASSERT_TRUE(issuance.Initialize(TokenProtocolVersion::kT1P384, 3));
  const std::string other = NodeIssuer::Run("key 7 0abc");
  // The command prints base64, while AddKey takes the raw key bytes.
  ASSERT_TRUE(issuance.AddKey(*base::Base64Decode(other)));
  std::optional<std::string> request = issuance.BeginIssuance(2);
  EXPECT_FALSE(issuance.ConfirmIssuance(NodeIssuer::Issue(*request)));
}

TEST_F(TokenProtocolTest, ReportVerificationIssuesOverAMessageAndRedeems) {
  ReportVerificationCryptographer cryptographer;
  ASSERT_TRUE(cryptographer.Initialize(TokenProtocolVersion::kT1P384));
  ASSERT_TRUE(cryptographer.AddKey(NodeIssuer::Key()));
  std::optional<std::string> request = cryptographer.BeginIssuanceOverMessage("id-1https://a.example");
  ASSERT_TRUE(request);
  // Confirms the issuance and turns the resulting token into a redemption request in one call, so
  // the token itself is not handed out.
  std::optional<std::string> redeem = cryptographer.FinishIssuanceAndRedeem(NodeIssuer::Issue(*request));
  ASSERT_TRUE(redeem);
  Json::Value answer;
  ASSERT_TRUE(base::ParseJsonText(Json::CharReaderBuilder(),
                                  NodeIssuer::Run("redeem " + std::to_string(kKeyId) + " " + kSecret + " '" +
                                                  *redeem + "'"),
                                  &answer));
  EXPECT_TRUE(answer["ok"].asBool());
  // Unlike RedemptionCryptographer, this path sends no client data.
  EXPECT_TRUE(answer["clientData"].isNull());
}

TEST_F(TokenProtocolTest, HashToCurveVectors) {
  // The domain separation tag goes into the hash, so the coordinates below hold for this tag and
  // no other.
  constexpr char kDst[] = "QUUX-V01-CS02-with-P384_XMD:SHA-384_SSWU_RO_";
  // RFC 9380 J.3.1.
  struct Vector {
    const char* message;
    const char* x;
    const char* y;
  } vectors[] = {
      {"",
       "eb9fe1b4f4e14e7140803c1d99d0a93cd823d2b024040f9c067a8eca1f5a2eeac9ad604973527a356f3fa3aeff0e4d83",
       "0c21708cff382b7f4643c07b105c2eaec2cead93a917d825601e63c8f21f6abd9abc22c93c2bed6f235954b25048bb1a"},
      {"abc",
       "e02fc1a5f44a7519419dd314e29863f30df55a514da2d655775a81d413003c4d4e7fd59af0826dfaad4200ac6f60abe1",
       "01f638d04d98677d65bef99aef1a12a70a4cbb9270ec55248c04530d8bc1f8f90f8a6a859a7c1f1ddccedf8f96d675f6"},
  };
  for (const Vector& v : vectors) {
    auto point = HashToCurveP384(v.message, kDst);
    ASSERT_TRUE(point);
    EXPECT_EQ(Hex(point->first), v.x) << v.message;
    EXPECT_EQ(Hex(point->second), v.y) << v.message;
  }
  // The vectors' longer messages, against the independent implementation.
  for (const std::string& message :
       {std::string("abcdef0123456789"), "q128_" + std::string(128, 'q'), "a512_" + std::string(512, 'a')}) {
    auto point = HashToCurveP384(message, kDst);
    ASSERT_TRUE(point);
    // The h2c command answers with both coordinates in hex, x first, parted by one space.
    EXPECT_EQ(Hex(point->first) + " " + Hex(point->second),
              NodeIssuer::Run(std::string("h2c '") + kDst + "' '" + message + "'"))
        << message;
  }
}

// A real client that counts the responses it is given.
class CountingClient : public TokenClient {
 public:
  // The limit of 4 leaves room for the two tokens the test asks for.
  explicit CountingClient(int* finishes) : inner_(CreateTokenClient(TokenProtocolVersion::kT1P384, 4)), finishes_(finishes) {}
  std::optional<uint32_t> AddKey(std::string_view key) override { return inner_->AddKey(key); }
  std::optional<std::string> BeginIssuance(size_t count) override { return inner_->BeginIssuance(count); }
  std::optional<std::string> BeginIssuanceOverMessage(std::string_view m) override {
    return inner_->BeginIssuanceOverMessage(m);
  }
  std::optional<Issued> FinishIssuance(std::string_view response) override {
    ++*finishes_;
    return inner_->FinishIssuance(response);
  }
  std::optional<std::string> BeginRedemption(std::string_view token, std::string_view data, uint64_t time) override {
    return inner_->BeginRedemption(token, data, time);
  }

 private:
  std::unique_ptr<TokenClient> inner_;
  // Owned by the test. The client is moved into the cryptographer and out of the test's reach, so
  // the count has to live outside it and outlast it.
  int* finishes_;
};

// A key of ours: id, then a point (the generator times a small scalar).
std::string TestKey(uint32_t id, int variant) {
  static const char* const kPoints[] = {
      // 1*G and 2*G on P-384, compressed.
      "03aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7",
      "0208d999057ba3d2d969260045c55b97f089025959a6f434d651d207d19fb96e9e4fe0e86ebe0e64f85b96a9c75295df61",
  };
  std::string key;
  // Four bytes, big-endian: id 5 becomes 00 00 00 05.
  for (int shift = 24; shift >= 0; shift -= 8) key.push_back(static_cast<char>((id >> shift) & 0xff));
  const std::string hex = kPoints[variant];
  // Two digits make a byte: 98 digits give 49 bytes, 53 with the id.
  for (size_t i = 0; i < hex.size(); i += 2) key.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return key;
}

// Calls made before Initialize return nothing instead of crashing, and an Initialize that fails,
// here on a batch of 0 or an odd version, leaves the object in that same state.
TEST(TokenCryptographersTest, NothingBeforeInitialization) {
  IssuanceCryptographer issuance;
  EXPECT_FALSE(issuance.AddKey(TestKey(1, 0)));
  EXPECT_FALSE(issuance.BeginIssuance(1));
  EXPECT_FALSE(issuance.ConfirmIssuance("AAAA"));
  RedemptionCryptographer redemption;
  EXPECT_FALSE(redemption.BeginRedemption(std::string(117, 'x'), *MakeSuitableTokenOrigin("https://a.example")));
  EXPECT_FALSE(redemption.ConfirmRedemption("AAAA"));
  ReportVerificationCryptographer report;
  EXPECT_FALSE(report.AddKey(TestKey(1, 0)));
  EXPECT_FALSE(report.BeginIssuanceOverMessage("m"));
  EXPECT_FALSE(report.FinishIssuanceAndRedeem("AAAA"));
  // Initialisations that fail leave them so.
  EXPECT_FALSE(issuance.Initialize(TokenProtocolVersion::kT1P384, 0));
  EXPECT_FALSE(issuance.Initialize(static_cast<TokenProtocolVersion>(9), 1));
  EXPECT_FALSE(issuance.BeginIssuance(1));
}

TEST(TokenCryptographersTest, KeysAndResponses) {
  int finishes = 0;
  IssuanceCryptographer issuance;
  ASSERT_TRUE(issuance.Initialize(std::make_unique<CountingClient>(&finishes)));
  ASSERT_TRUE(issuance.AddKey(TestKey(5, 0)));
  // Same id as the line before: the later key replaces the earlier, which leaves one entry holding
  // variant 1.
  ASSERT_TRUE(issuance.AddKey(TestKey(5, 1)));
  EXPECT_FALSE(issuance.AddKey("short"));
  // 52 bytes of the key plus a changed last one keep the length at 53, so it is the point decoding
  // that must refuse it.
  EXPECT_FALSE(issuance.AddKey(TestKey(6, 0).substr(0, 52) + "\x01"));  // not a point
  ASSERT_EQ(issuance.keys().size(), 1u);
  EXPECT_EQ(issuance.keys().at(5), TestKey(5, 1));

  ASSERT_TRUE(issuance.BeginIssuance(2));
  // Text that is not padded base64 is refused before the client sees it, and the issuance stays
  // open: AAAA decodes, reaches the client and is refused there.
  EXPECT_FALSE(issuance.ConfirmIssuance("not base64!"));
  EXPECT_FALSE(issuance.ConfirmIssuance("AAA"));
  EXPECT_EQ(finishes, 0);
  EXPECT_FALSE(issuance.ConfirmIssuance("AAAA"));
  EXPECT_EQ(finishes, 1);

  RedemptionCryptographer redemption;
  ASSERT_TRUE(redemption.Initialize(TokenProtocolVersion::kT1P384, 1));
  // The answer is handed back as it came; it is not decoded or verified here.
  EXPECT_EQ(redemption.ConfirmRedemption("any text at all, even not base64"), "any text at all, even not base64");
  EXPECT_FALSE(redemption.BeginRedemption("not a token", *MakeSuitableTokenOrigin("https://a.example")));
}

TEST(TokenCryptographersTest, ClientDataAndBase64) {
  const SuitableTokenOrigin origin = *MakeSuitableTokenOrigin("https://a.example");
  // The odd 999999 microseconds are cut off, not rounded up, leaving 1700000000 seconds.
  std::optional<std::string> data = RedemptionClientData(base::Time::FromUnixMicros(1700000000999999), origin);
  ASSERT_TRUE(data);
  // {"redemption-time": 1700000000, "top-level-origin": "https://a.example"}
  EXPECT_EQ(Hex(*data), "a26f726564656d7074696f6e2d74696d651a6553f10070746f702d6c6576656c2d6f726967696e7168747470733a2f2f612e6578616d706c65");
  // A time before 1970 has no unsigned value in seconds, so there is no client data.
  EXPECT_FALSE(RedemptionClientData(base::Time::FromUnixMicros(-1), origin));

  // Lengths 0 to 6 pass through the three padding cases at least twice.
  for (const std::string bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar"})
    EXPECT_EQ(base::Base64Decode(base::Base64Encode(bytes)), bytes);
  EXPECT_EQ(base::Base64Encode("foobar"), "Zm9vYmFy");
  // Decoding is strict: missing or surplus padding, text after the padding, whitespace, and Zh==,
  // whose unused low bits are not zero, are refused.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Z===", "Zg==Zg==", "Zm9v YmFy", "Zm9v\n"}) EXPECT_FALSE(base::Base64Decode(bad)) << bad;
}

TEST(TokenCryptographersTest, IssuerResponseCorpus) {
  const char* directory = std::getenv("BRONTILE_ISSUER_RESPONSE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_ISSUER_RESPONSE_CORPUS is not set";
  // The count must be positive, so a directory without inputs fails the test.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedIssuerResponse), 0u);
}

}  // namespace
}  // namespace net
