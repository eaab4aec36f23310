/*
 * Checks what survives of a key commitment document, and how the resulting commitments judge
 * redemption records. Documents are built as JSON text and sent through the fuzz harness, whose
 * line-by-line description is compared with the expected text. The expiry test fills a
 * KeyCommitmentMap by hand, while the command-line test lets a getter made without arguments read
 * the switch itself. The corpus test runs when an environment variable names a directory and
 * writes descriptions beside the inputs without judging them.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "fuzz/net/key_commitment_input.h"
#include "net/tokens/key_commitments.h"

namespace net {
namespace {

// Microseconds since the Unix epoch, as text because endsAt must be a string. Kept keys print it
// as 15746918400000000, which is 11644473600 seconds more: the span from 1601 to 1970.
constexpr char kFarFuture[] = "4102444800000000";  // 2100-01-01

// The version serves both as member name and as protocolRevision, so the two agree; the case where
// they differ spells its JSON out.
std::string Commitment(const std::string& keys_member, const std::string& version = "t1-p384", int id = 1,
                       int group_size = 10) {
  // Left open so that a keys member can be appended; the return statement closes it together with
  // the outer object.
  std::string inner = "{\"protocolRevision\": \"" + version + "\", \"id\": " + std::to_string(id) +
                      ", \"groupSize\": " + std::to_string(group_size);
  if (!keys_member.empty()) inner += ", \"keys\": " + keys_member;
  return "{\"" + version + "\": " + inner + "}}";
}

// The text tells two outcomes apart: none for a document refused as a whole, empty for one that is
// read but yields no issuer.
std::string Describe(const std::string& document) {
  return fuzz::FeedKeyCommitmentDocument(reinterpret_cast<const uint8_t*>(document.data()), document.size());
}

TEST(KeyCommitmentTest, Documents) {
  const std::string key = std::string("{\"endsAt\": \"") + kFarFuture + "\", \"k\": \"AAEC\"}";
  const std::string a = "https://a.example", b = "https://b.example";
  // A bad commitment costs its own issuer and not the document: key name 4294967296 (2^32) drops a
  // while b stays. An expiry of 2^63 saturates to infinite, but 2^64 does not fit 64 bits and
  // drops the commitment. A key is checked even when its expiry has passed, so bad base64 with
  // endsAt 1 still fails the commitment.
  struct Case {
    const char* name;
    // In the malformed first version case, substr(14) cuts off the quoted version name with its
    // opening brace, colon and space, 14 characters, leaving the inner object and one brace that
    // closes the issuer's member.
    std::string document;
    std::string expected;
  } cases[] = {
      {"not json", "{", "none\n"},
      {"not an object", "[]", "none\n"},
      {"empty", "{}", ""},
      {"no keys member", "{\"" + a + "\": " + Commitment("") + "}", a + " t1-p384 1 10 0\n"},
      {"one key", "{\"" + a + "\": " + Commitment("{\"0\": " + key + "}") + "}",
       a + " t1-p384 1 10 1\nkey AAEC 15746918400000000\n"},
      {"key name 4294967295 is accepted", "{\"" + a + "\": " + Commitment("{\"4294967295\": " + key + "}") + "}",
       a + " t1-p384 1 10 1\nkey AAEC 15746918400000000\n"},
      {"key name 4294967296 fails the commitment",
       "{\"" + a + "\": " + Commitment("{\"4294967296\": " + key + "}") + ", \"" + b + "\": " + Commitment("") + "}",
       b + " t1-p384 1 10 0\n"},
      {"a signed key name fails", "{\"" + a + "\": " + Commitment("{\"-1\": " + key + "}") + "}", ""},
      {"a key that is not an object is skipped", "{\"" + a + "\": " + Commitment("{\"0\": 5, \"1\": " + key + "}") + "}",
       a + " t1-p384 1 10 1\nkey AAEC 15746918400000000\n"},
      {"every key expired", "{\"" + a + "\": " + Commitment("{\"0\": {\"endsAt\": \"5\", \"k\": \"AA==\"}}") + "}",
       a + " t1-p384 1 10 0\n"},
      {"an expiry of 2^63 is infinite",
       "{\"" + a + "\": " + Commitment("{\"0\": {\"endsAt\": \"9223372036854775808\", \"k\": \"AA==\"}}") + "}",
       a + " t1-p384 1 10 1\nkey AA== infinite\n"},
      {"an expiry past 2^64 fails",
       "{\"" + a + "\": " + Commitment("{\"0\": {\"endsAt\": \"18446744073709551616\", \"k\": \"AA==\"}}") + "}", ""},
      {"an expiry that is a number fails",
       "{\"" + a + "\": " + Commitment("{\"0\": {\"endsAt\": 5, \"k\": \"AA==\"}}") + "}", ""},
      {"bad base64 fails", "{\"" + a + "\": " + Commitment("{\"0\": {\"endsAt\": \"1\", \"k\": \"A\"}}") + "}", ""},
      {"keys that are not an object", "{\"" + a + "\": " + Commitment("[]") + "}", ""},
      {"zero id", "{\"" + a + "\": " + Commitment("", "t1-p384", 0) + "}", ""},
      {"an id written as a decimal fraction",
       "{\"" + a + "\": {\"t1-p384\": {\"protocolRevision\": \"t1-p384\", \"id\": 1.0, \"groupSize\": 1}}}", ""},
      {"an id past 32 bits",
       "{\"" + a + "\": {\"t1-p384\": {\"protocolRevision\": \"t1-p384\", \"id\": 4294967296, \"groupSize\": 1}}}", ""},
      {"negative group size", "{\"" + a + "\": " + Commitment("", "t1-p384", 1, -3) + "}", ""},
      {"an unknown protocol version is refused", "{\"" + a + "\": " + Commitment("", "t9-x25519") + "}", ""},
      {"a version whose inner name differs",
       "{\"" + a + "\": {\"t1-p384\": {\"protocolRevision\": \"t9\", \"id\": 1, \"groupSize\": 1}}}", ""},
      {"a malformed first version gives none",
       "{\"" + a + "\": {\"t1-p384\": 3, \"t9-x25519\": " + Commitment("", "t9-x25519").substr(14) + "}", ""},
      {"a duplicate issuer is kept once",
       "{\"" + a + "\": " + Commitment("", "t1-p384", 1) + ", \"" + a + ":443/x\": " + Commitment("", "t1-p384", 2) +
           "}",
       a + " t1-p384 1 10 0\n"},
      {"unsuitable member names are skipped",
       "{\"http://a.example\": " + Commitment("") + ", \"junk\": " + Commitment("") + ", \"http://localhost:1\": " +
           Commitment("") + "}",
       "http://localhost:1 t1-p384 1 10 0\n"},
      {"issuers in origin order",
       "{\"" + b + "\": " + Commitment("", "t1-p384", 2) + ", \"" + a + "\": " + Commitment("", "t1-p384", 1) + "}",
       a + " t1-p384 1 10 0\n" + b + " t1-p384 2 10 0\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(c.document), c.expected) << c.name << "\n" << c.document;
}

// A record counts as expired when its issuer has no commitment, when its verification key is not
// among the committed ones, or when the elapsed time reaches its lifetime. Without a lifetime,
// time alone does not expire it.
TEST(KeyCommitmentTest, RedemptionRecordExpiry) {
  KeyCommitmentMap map;
  auto commitment = std::make_unique<KeyCommitment>();
  commitment->id = 1;
  commitment->batch_size = 1;
  commitment->keys.push_back({"key", kInfiniteTokenTime});
  const SuitableTokenOrigin issuer = *MakeSuitableTokenOrigin("https://issuer.example");
  map.emplace(issuer, std::move(commitment));
  KeyCommitmentGetter getter(std::move(map));
  RedemptionRecord record;
  record.token_verification_key = "key";
  struct Case {
    const char* name;
    std::optional<std::string> key;
    // In seconds, and the bound is inclusive: with 10, an elapsed 10 s is expired and 9.999999 s
    // is not. A negative elapsed time keeps the record even with a lifetime of 0.
    std::optional<uint64_t> lifetime;
    base::TimeDelta elapsed;
    const char* issuer;
    bool expired;
  } cases[] = {
      {"no commitment", "key", std::nullopt, base::Seconds(1), "https://other.example", true},
      {"key not committed", "other", std::nullopt, base::Seconds(1), "https://issuer.example", true},
      {"no lifetime", "key", std::nullopt, base::Seconds(1000000), "https://issuer.example", false},
      {"lifetime reached", "key", 10, base::Seconds(10), "https://issuer.example", true},
      {"a second less", "key", 10, base::Seconds(10) - base::Microseconds(1), "https://issuer.example", false},
      {"negative elapsed", "key", 0, base::Seconds(-5), "https://issuer.example", false},
      {"infinite elapsed", "key", UINT64_MAX, base::TimeDelta::Max(), "https://issuer.example", true},
  };
  for (const Case& c : cases) {
    record.token_verification_key = c.key;
    record.lifetime = c.lifetime;
    EXPECT_EQ(getter.IsRedemptionRecordExpired(record, c.elapsed, *MakeSuitableTokenOrigin(c.issuer)), c.expired)
        << c.name;
  }
}

TEST(KeyCommitmentTest, SeededFromTheCommandLine) {
  const std::string good = "--token-key-commitments={\"https://a.example\": " + Commitment("") + "}";
  const char* argv_good[] = {"test", good.c_str()};
  // The command line is shared by the whole process, so it is reset before each Init and once more
  // at the end, or later tests would see this switch.
  base::CommandLine::Reset();
  base::CommandLine::Init(2, argv_good);
  EXPECT_TRUE(KeyCommitmentGetter().GetCommitment(*MakeSuitableTokenOrigin("https://a.example")));
  const char* argv_bad[] = {"test", "--token-key-commitments=[1"};
  base::CommandLine::Reset();
  base::CommandLine::Init(2, argv_bad);
  // The value stops in the middle of an array; a switch that cannot be read gives an empty map.
  EXPECT_TRUE(KeyCommitmentGetter().commitments().empty());
  base::CommandLine::Reset();
}

// Each file of the corpus is a commitment document; what is kept of it goes to <file>.out.
TEST(KeyCommitmentTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_KEY_COMMITMENT_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_KEY_COMMITMENT_CORPUS is not set";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    // Skips what an earlier run wrote, and what this loop writes into the directory while it is
    // being walked.
    if (!entry.is_regular_file() || entry.path().extension() == ".out") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(entry.path().string() + ".out", std::ios::binary) << Describe(bytes);
    ++files;
  }
  // A directory without inputs fails instead of passing on nothing.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace net
