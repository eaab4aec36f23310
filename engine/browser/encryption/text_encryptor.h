// Sealing text with a key of the user's. Sealed data is a three-byte version tag, a 12-byte nonce,
// the AES-256-GCM cipher text and its 16-byte tag. "v11" data is sealed under a random key that the
// desktop's Secret Service keeps for the application; "v10" data under a random key in a file of
// the key folder (mode 0600), used when no Secret Service answers. Nothing falls back to a key
// built into the program. Thread-safe; the first use that needs a key may block on the session
// bus and the file system.
#ifndef BRONTILE_ENGINE_BROWSER_ENCRYPTION_TEXT_ENCRYPTOR_H_
#define BRONTILE_ENGINE_BROWSER_ENCRYPTION_TEXT_ENCRYPTOR_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/files/file_path.h"

namespace engine {

inline constexpr std::string_view kSealedFileKeyTag = "v10";
inline constexpr std::string_view kSealedKeyringTag = "v11";
inline constexpr size_t kSealingKeySize = 32;
inline constexpr size_t kSealingNonceSize = 12;
inline constexpr size_t kSealingTagSize = 16;
// The key file's name in the key folder.
inline constexpr char kSealingKeyFileName[] = "Sealing Key";

// Where a key of the desktop's is kept: the Secret Service, or a stand-in of a test's.
class SealingKeyring {
 public:
  virtual ~SealingKeyring() = default;
  // The stored key of `application` (empty when none is stored); nullopt when the keyring does not
  // answer.
  virtual std::optional<std::string> Lookup(const std::string& application) = 0;
  virtual bool Store(const std::string& application, const std::string& key) = 0;
};

// The desktop's Secret Service over libsecret (loaded on first use). Without a session bus to
// reach, it answers nothing.
std::unique_ptr<SealingKeyring> CreateSecretServiceKeyring();

// AES-256-GCM under `key` (32 bytes) with a random nonce, behind `tag`; and back.
bool SealWithKey(std::string_view tag, const std::string& key, std::string_view plain, std::string* sealed);
bool UnsealWithKey(const std::string& key, std::string_view sealed, std::string* plain);

class TextEncryptor {
 public:
  TextEncryptor(base::FilePath key_folder, std::string application, std::unique_ptr<SealingKeyring> keyring);
  ~TextEncryptor();

  // Whether a key can be had: the keyring's, or the key file's (made when missing).
  bool IsAvailable();
  bool Encrypt(std::string_view plain, std::string* sealed);
  // Data tagged "v11" opens with the keyring's key, "v10" with the key file's.
  bool Decrypt(std::string_view sealed, std::string* plain);

  base::FilePath key_file() const { return key_folder_.Append(kSealingKeyFileName); }

 private:
  // Under lock_: asks the keyring once, making and storing a key when it has none.
  void EnsureKeyringKey();
  // Under lock_: reads the key file, or makes it when `create` and it is missing.
  void EnsureFileKey(bool create);

  const base::FilePath key_folder_;
  const std::string application_;
  std::unique_ptr<SealingKeyring> keyring_;
  std::mutex lock_;
  bool keyring_asked_ = false;
  std::optional<std::string> keyring_key_;
  std::optional<std::string> file_key_;
};

// The process's encryptor; null until configured. Configuring again replaces it (tests).
void ConfigureTextEncryptor(base::FilePath key_folder, std::string application,
                            std::unique_ptr<SealingKeyring> keyring);
TextEncryptor* GetTextEncryptor();

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_ENCRYPTION_TEXT_ENCRYPTOR_H_
