/*
 * Runs TextEncryptor against key files in a temporary folder, with a keyring in memory that either
 * answers or stays silent. The cases follow the choice of key: the file when no keyring answers,
 * the keyring when one does, and neither when the folder or the file is unusable. The sealed
 * layout is also checked from outside, by a Python script that opens the same bytes. A last test
 * feeds corpus files through the fuzzer's checks and runs only when its environment variable is
 * set.
 */
#include "engine/browser/encryption/text_encryptor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "fuzz/corpus_files.h"
#include "fuzz/encryption/sealed_text_input.h"

namespace engine {
namespace {

// A keyring held in memory, standing in for a Secret Service that answers (the real one is run
// by the text sealing module's tests).
class MemoryKeyring : public SealingKeyring {
 public:
  // With `answers` false, Lookup gives nullopt (no service), which differs from the empty string
  // an answering keyring gives when it holds no key yet.
  explicit MemoryKeyring(bool answers) : answers_(answers) {}
  std::optional<std::string> Lookup(const std::string& application) override {
    if (!answers_) return std::nullopt;
    return keys_.count(application) ? keys_[application] : std::string();
  }
  bool Store(const std::string& application, const std::string& key) override {
    if (!answers_) return false;
    keys_[application] = key;
    return true;
  }

 private:
  bool answers_;
  std::map<std::string, std::string> keys_;
};

// Turns raw bytes into text that can stand inside the Python source below. The buffer holds two
// digits and the terminator snprintf writes.
std::string Hex(const std::string& bytes) {
  std::string text;
  char digits[3];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof(digits), "%02x", c);
    text += digits;
  }
  return text;
}

class TextEncryptorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  base::ScopedTempDir temp_;
};

TEST_F(TextEncryptorTest, WithoutKeyringSealsUnderAPrivateKeyFile) {
  // The "data" folder does not exist yet; making the key file creates it.
  TextEncryptor encryptor(temp_.GetPath().Append("data"), "app", std::make_unique<MemoryKeyring>(false));
  ASSERT_TRUE(encryptor.IsAvailable());
  std::string sealed, plain;
  ASSERT_TRUE(encryptor.Encrypt("h\xc3\xa9llo", &sealed));
  EXPECT_EQ(sealed.substr(0, 3), "v10");
  // The text is six bytes long, not five: the accented letter takes two in UTF-8.
  EXPECT_EQ(sealed.size(), 3 + kSealingNonceSize + 6 + kSealingTagSize);
  ASSERT_TRUE(encryptor.Decrypt(sealed, &plain));
  EXPECT_EQ(plain, "h\xc3\xa9llo");

  struct stat info;
  // The permission bits must be exactly read and write for the owner, whatever the umask of the
  // test run.
  ASSERT_EQ(::stat(encryptor.key_file().value().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::optional<std::string> key = base::ReadFileToString(encryptor.key_file());
  ASSERT_TRUE(key && key->size() == kSealingKeySize);

  // Another encryptor (a later run) reads the same key; the nonce differs each time.
  TextEncryptor later(temp_.GetPath().Append("data"), "app", nullptr);
  std::string again, opened;
  ASSERT_TRUE(later.Decrypt(sealed, &opened));
  EXPECT_EQ(opened, "h\xc3\xa9llo");
  ASSERT_TRUE(later.Encrypt("h\xc3\xa9llo", &again));
  EXPECT_NE(again, sealed);

  // The layout as a standard AES-GCM reader sees it.
  const std::string script = "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                             "d = bytes.fromhex('" + Hex(sealed) + "')\n"
                             "print(AESGCM(bytes.fromhex('" + Hex(*key) + "')).decrypt(d[3:15], d[15:], None).decode())\n";
  // The script takes the 12 bytes after the three-byte version tag as the nonce and the rest as
  // ciphertext with the authentication tag at its end, with no associated data. A change of that
  // order in the sealed form breaks this step.
  const base::FilePath program = temp_.GetPath().Append("open.py");
  ASSERT_TRUE(base::WriteFile(program, script));
  // Standard error joins the output, so a Python failure shows its first line in the message
  // below. The step needs python3 with its cryptography package.
  FILE* pipe = popen(("python3 '" + program.value() + "' 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  std::string output = fgets(line, sizeof(line), pipe) ? line : "";
  EXPECT_EQ(pclose(pipe), 0) << output;
  EXPECT_EQ(output, "h\xc3\xa9llo\n");
}

TEST_F(TextEncryptorTest, ChangedOrForeignDataDoesNotOpen) {
  TextEncryptor encryptor(temp_.GetPath(), "app", nullptr);
  std::string sealed, plain;
  ASSERT_TRUE(encryptor.Encrypt("secret", &sealed));
  // Each entry breaks one thing. Version tag and nonce fill bytes 0 to 14, so byte 16 is the
  // second byte of the encrypted text. The short entry is one byte below the size of a sealed
  // empty text. The "v11" entry asks for a keyring key, which this encryptor does not have.
  const struct {
    const char* what;
    std::string data;
  } cases[] = {
      {"a changed byte of the text", [&] { std::string d = sealed; d[16] ^= 1; return d; }()},
      {"a changed tag byte", [&] { std::string d = sealed; d.back() ^= 1; return d; }()},
      {"cut short", sealed.substr(0, 3 + kSealingNonceSize + kSealingTagSize - 1)},
      {"the other version tag", "v11" + sealed.substr(3)},
      {"no version tag", "x" + sealed},
  };
  for (const auto& c : cases) EXPECT_FALSE(encryptor.Decrypt(c.data, &plain)) << c.what;
  // Someone else's key file.
  TextEncryptor other(temp_.GetPath().Append("other"), "app", nullptr);
  // Decrypt makes no key file, so this refusal comes from having no key. IsAvailable then makes
  // one, and the next refusal comes from the key being a different one.
  EXPECT_FALSE(other.Decrypt(sealed, &plain)) << "no key file there yet";
  ASSERT_TRUE(other.IsAvailable());
  EXPECT_FALSE(other.Decrypt(sealed, &plain));
}

TEST_F(TextEncryptorTest, AnsweringKeyringSealsUnderItsKeyAndStillOpensKeyFileData) {
  const base::FilePath folder = temp_.GetPath();
  std::string file_sealed;
  // A temporary encryptor without a keyring leaves its key file in the folder, as a run before the
  // keyring was there would.
  ASSERT_TRUE(TextEncryptor(folder, "app", nullptr).Encrypt("old", &file_sealed));
  TextEncryptor encryptor(folder, "app", std::make_unique<MemoryKeyring>(true));
  std::string sealed, plain;
  // The keyring starts empty, so this call makes a key and stores it there before sealing.
  ASSERT_TRUE(encryptor.Encrypt("new", &sealed));
  EXPECT_EQ(sealed.substr(0, 3), "v11");
  ASSERT_TRUE(encryptor.Decrypt(sealed, &plain));
  EXPECT_EQ(plain, "new");
  // The version tag of the data picks the key, so the file's key still opens old text while new
  // text is sealed under the keyring's.
  ASSERT_TRUE(encryptor.Decrypt(file_sealed, &plain));
  EXPECT_EQ(plain, "old");
}

TEST_F(TextEncryptorTest, UnusableKeyFolderLeavesNoKey) {
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("file"), "x"));
  // The key folder's path names a regular file, so no key file can be opened or made beneath it.
  TextEncryptor encryptor(temp_.GetPath().Append("file"), "app", std::make_unique<MemoryKeyring>(false));
  EXPECT_FALSE(encryptor.IsAvailable());
  std::string sealed;
  EXPECT_FALSE(encryptor.Encrypt("x", &sealed));
  // A key file of the wrong size is no key, and is not overwritten.
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append(kSealingKeyFileName), "short"));
  // No keyring is given, so the short file is the only possible source of a key.
  TextEncryptor short_key(temp_.GetPath(), "app", nullptr);
  EXPECT_FALSE(short_key.IsAvailable());
  EXPECT_EQ(base::ReadFileToString(temp_.GetPath().Append(kSealingKeyFileName)).value_or(""), "short");
}

// Every file of BRONTILE_SEALED_TEXT_CORPUS through the fuzzer's checks; the seeds made under the
// fuzzer's key open to their texts.
TEST(SealedTextCorpusTest, CorpusFilesOpenOrAreRefused) {
  const char* directory = std::getenv("BRONTILE_SEALED_TEXT_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_SEALED_TEXT_CORPUS is not set";
  // A count of zero fails the test, so a wrong or empty directory does not pass unnoticed.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedSealedText), 0u);
  const base::FilePath seed = base::FilePath(directory).Append("v10-hello");
  // A corpus without this seed skips the check.
  if (std::optional<std::string> sealed = base::ReadFileToString(seed)) {
    std::string plain;
    EXPECT_TRUE(UnsealWithKey(fuzz::SealedTextFuzzKey(), *sealed, &plain));
    EXPECT_EQ(plain, "h\xc3\xa9llo");
  }
}

}  // namespace
}  // namespace engine
