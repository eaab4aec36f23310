/*
 * Seals short texts with AES-256-GCM under one of two keys and opens them again. Encrypt prefers a
 * key held by the keyring and falls back to a key file; a three-byte tag at the front of the
 * result records which one was used, and Decrypt goes by that tag alone. Both keys are fetched or
 * made on first use and then kept in memory, with lock_ held by the public methods around all of
 * it. SealWithKey and UnsealWithKey hold no state and work with whatever key they are given.
 */
#include "engine/browser/encryption/text_encryptor.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/environment.h"
#include "base/logging.h"
#include "base/native_library.h"

namespace engine {
namespace {

// libsecret's password calls, loaded on first use.
struct SecretFunctions {
  // The lookup and store calls are variadic: attribute names and values follow in pairs, and a
  // null pointer must end them.
  gchar* (*lookup_sync)(const SecretSchema*, GCancellable*, GError**, ...) = nullptr;
  gboolean (*store_sync)(const SecretSchema*, const gchar*, const gchar*, const gchar*, GCancellable*, GError**,
                         ...) = nullptr;
  void (*password_free)(gchar*) = nullptr;
  void (*error_free)(GError*) = nullptr;
};

const SecretFunctions* LoadSecretFunctions() {
  // A function-local static is set once, even with several threads, so the outcome of the first
  // load stands for the whole process. Callers take null to mean there is no service.
  static const SecretFunctions* const functions = base::LoadNativeLibraryTable<SecretFunctions>(
      "libsecret-1.so.0", "No Secret Service", [](SecretFunctions& f, auto bind) {
        bind(f.lookup_sync, "secret_password_lookup_sync");
        bind(f.store_sync, "secret_password_store_sync");
        bind(f.password_free, "secret_password_free");
        bind(f.error_free, "g_error_free");
      });
  return functions;
}

// The schema's name takes part in matching, so changing it or the attribute would hide keys
// already stored. The entry with a null name ends the attribute list.
const SecretSchema kSealingSchema = {
    "org.brontile.TextSealing",
    SECRET_SCHEMA_NONE,
    {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Whether a session bus may be reached at all: without one the library would try to start a bus
// of its own.
bool HasSessionBus() {
  // When the variable is set it decides alone: an empty value means no bus, and the socket below
  // is not looked for.
  if (std::optional<std::string> address = base::GetEnv("DBUS_SESSION_BUS_ADDRESS"))
    return !address->empty();
  std::optional<std::string> runtime_dir = base::GetEnv("XDG_RUNTIME_DIR");
  if (!runtime_dir || runtime_dir->empty()) return false;
  struct stat info;
  return ::stat((*runtime_dir + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The keyring stores passwords as null-terminated text, while a key may hold any byte, zero
// included; hence the hex form. The byte 0xaf gives "af": the high half is 10, the low half 15.
std::string ToHex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

// Accepts just what ToHex writes: an even number of lower-case digits. "2f" gives 2 * 16 + 15 =
// 47; an odd length or any other character gives nullopt.
std::optional<std::string> FromHex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

class SecretServiceKeyring : public SealingKeyring {
 public:
  std::optional<std::string> Lookup(const std::string& application) override {
    const SecretFunctions* f = HasSessionBus() ? LoadSecretFunctions() : nullptr;
    if (!f) return std::nullopt;
    GError* error = nullptr;
    gchar* found = f->lookup_sync(&kSealingSchema, nullptr, &error, "application", application.c_str(), nullptr);
    // An error must not look like a missing key: the caller would then make a new key and store it
    // over one that may still exist.
    if (error) {
      LOG(WARNING) << "the Secret Service does not answer: " << error->message;
      f->error_free(error);
      return std::nullopt;
    }
    // Null without an error means that the service answered and has no such item.
    if (!found) return std::string();
    std::optional<std::string> key = FromHex(found);
    f->password_free(found);
    // A stored value that is not a key of ours counts as none: a new one replaces it.
    if (!key || key->size() != kSealingKeySize) return std::string();
    return key;
  }

  bool Store(const std::string& application, const std::string& key) override {
    const SecretFunctions* f = HasSessionBus() ? LoadSecretFunctions() : nullptr;
    if (!f) return false;
    GError* error = nullptr;
    const std::string label = application + " sealing key";
    // An item with the same attributes is updated, not doubled, so one key is kept for each
    // application.
    gboolean stored = f->store_sync(&kSealingSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), ToHex(key).c_str(),
                                    nullptr, &error, "application", application.c_str(), nullptr);
    if (error) {
      LOG(WARNING) << "the Secret Service does not keep the sealing key: " << error->message;
      f->error_free(error);
      return false;
    }
    return stored;
  }
};

// Gives all the bytes asked for or none: RAND_bytes returns 1 only on success, and a failed call's
// buffer is not handed on.
std::optional<std::string> RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) return std::nullopt;
  return bytes;
}

// Guards the pointer below, not the encryptor's work, which has a lock of its own.
std::mutex g_encryptor_lock;
std::unique_ptr<TextEncryptor> g_encryptor;

}  // namespace

std::unique_ptr<SealingKeyring> CreateSecretServiceKeyring() { return std::make_unique<SecretServiceKeyring>(); }

// The result is the version tag, the nonce, the encrypted text and the authentication tag, in that
// order. Six bytes of text under "v10" make 3 + 12 + 6 + 16 = 37 bytes. `sealed` is written only
// on success.
bool SealWithKey(std::string_view tag, const std::string& key, std::string_view plain, std::string* sealed) {
  if (key.size() != kSealingKeySize) return false;
  // A fresh nonce for each call is essential: GCM loses both secrecy and authenticity when a nonce
  // is used twice under one key.
  std::optional<std::string> nonce = RandomBytes(kSealingNonceSize);
  if (!nonce) return false;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (!context) return false;
  std::string out(tag);
  out += *nonce;
  const size_t head = out.size();
  // GCM output is as long as its input, so the final size is known beforehand and OpenSSL can
  // write straight into the string.
  out.resize(head + plain.size() + kSealingTagSize);
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  int written = 0, final_written = 0;
  // The calls must run in this order, and the authentication tag can be read only after the final
  // step. The chain stops at the first failure, and the context is freed either way.
  bool ok = EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce->data())) == 1 &&
            EVP_EncryptUpdate(context, bytes + head, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(context, bytes + head + written, &final_written) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, kSealingTagSize,
                                bytes + head + written + final_written) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok) return false;
  *sealed = std::move(out);
  return true;
}

// The first three bytes are skipped, not checked: choosing the key by them is the caller's part.
bool UnsealWithKey(const std::string& key, std::string_view sealed, std::string* plain) {
  constexpr size_t kHead = 3 + kSealingNonceSize;
  // Without the size check the subtraction below could wrap around. The smallest accepted input is
  // a sealed empty text, which gives a length of 0.
  if (key.size() != kSealingKeySize || sealed.size() < kHead + kSealingTagSize) return false;
  const size_t length = sealed.size() - kHead - kSealingTagSize;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (!context) return false;
  std::string out(length, '\0');
  auto* input = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string tag(sealed.substr(kHead + length));
  int written = 0, final_written = 0;
  // Takes the place of the output where there is none: for an empty text, since OpenSSL reads a
  // null output pointer as associated data, and for the final step, which adds no bytes in GCM.
  unsigned char scratch[16];
  // The expected tag must be set before the final step, which compares it. Until that succeeds the
  // decrypted bytes are unverified, so they stay in `out` and `plain` is left untouched.
  bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               input + 3) == 1 &&
            EVP_DecryptUpdate(context, length ? reinterpret_cast<unsigned char*>(out.data()) : scratch, &written,
                              input + kHead, static_cast<int>(length)) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, kSealingTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(context, scratch, &final_written) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok) return false;
  *plain = std::move(out);
  return true;
}

// Touches neither keyring nor disk; the first call that needs a key does. A null keyring leaves
// the key file as the only source.
TextEncryptor::TextEncryptor(base::FilePath key_folder, std::string application,
                             std::unique_ptr<SealingKeyring> keyring)
    : key_folder_(std::move(key_folder)), application_(std::move(application)), keyring_(std::move(keyring)) {}

TextEncryptor::~TextEncryptor() = default;

// Called with lock_ held. The keyring is asked once per encryptor, and a failure is remembered
// too, so an encryptor that began with the key file stays with it.
void TextEncryptor::EnsureKeyringKey() {
  if (keyring_asked_) return;
  keyring_asked_ = true;
  if (!keyring_) return;
  std::optional<std::string> stored = keyring_->Lookup(application_);
  if (!stored) return;
  if (!stored->empty()) {
    keyring_key_ = std::move(stored);
    return;
  }
  std::optional<std::string> key = RandomBytes(kSealingKeySize);
  // The key is used only once it is stored; text sealed under a key that was not kept could not be
  // opened in a later run.
  if (key && keyring_->Store(application_, *key)) keyring_key_ = std::move(key);
}

// Called with lock_ held. `create` is false for decrypting, where a new key could not open
// existing text. A failure is not remembered, so the next call tries again.
void TextEncryptor::EnsureFileKey(bool create) {
  if (file_key_ || key_folder_.empty()) return;
  const std::string path = key_file().value();
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    struct stat info;
    // One byte more than a key, so that a file that is too long shows: it reads as 33 bytes, not
    // 32, and is refused.
    std::string key(kSealingKeySize + 1, '\0');
    ssize_t got = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::read(fd, key.data(), key.size()) : -1;
    ::close(fd);
    if (got == static_cast<ssize_t>(kSealingKeySize)) {
      key.resize(kSealingKeySize);
      file_key_ = std::move(key);
    } else {
      LOG(WARNING) << "the sealing key file " << path << " holds no key";
    }
    // A file that exists but holds no key is left as it is; replacing it could destroy the only
    // key to sealed text.
    return;
  }
  // Only a missing file leads to a new key. Other errors, such as a denied permission, may hide a
  // key that exists.
  if (errno != ENOENT || !create) return;
  std::error_code error;
  // The error is not looked at here: if the folder could not be made, opening the partial file
  // fails below.
  std::filesystem::create_directories(key_folder_.value(), error);
  std::optional<std::string> key = RandomBytes(kSealingKeySize);
  if (!key) return;
  // Made whole under a name of its own, then put in place: a reader never sees half a key.
  const std::string partial = path + ".new-" + std::to_string(::getpid());
  ::unlink(partial.c_str());
  // O_EXCL insists on a new file, so a leftover from an earlier process with the same id had to be
  // unlinked first.
  fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    LOG(WARNING) << "cannot make the sealing key file " << path;
    return;
  }
  // fchmod sets the mode exactly, whatever the umask. The data is synced before the link, so the
  // final name does not appear ahead of its contents.
  bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, key->data(), key->size()) == static_cast<ssize_t>(key->size()) &&
                 ::fsync(fd) == 0;
  ::close(fd);
  // link() keeps a key file another process made meanwhile.
  const bool linked = written && ::link(partial.c_str(), path.c_str()) == 0;
  // Saved at once, because the unlink that follows may change errno.
  const int link_error = errno;
  ::unlink(partial.c_str());
  if (!linked) {
    // Another process put its key in place first, so that one is read and both seal under the same
    // key. Passing false keeps this from recursing further.
    if (written && link_error == EEXIST) EnsureFileKey(/*create=*/false);
    return;
  }
  file_key_ = std::move(key);
}

// Not a mere query: it makes and stores a key if there is none, so that a true answer means
// Encrypt has one to use.
bool TextEncryptor::IsAvailable() {
  std::lock_guard<std::mutex> hold(lock_);
  EnsureKeyringKey();
  if (keyring_key_) return true;
  EnsureFileKey(/*create=*/true);
  return file_key_.has_value();
}

bool TextEncryptor::Encrypt(std::string_view plain, std::string* sealed) {
  std::lock_guard<std::mutex> hold(lock_);
  EnsureKeyringKey();
  // With a keyring key at hand the key file is neither read nor made.
  if (keyring_key_) return SealWithKey(kSealedKeyringTag, *keyring_key_, plain, sealed);
  EnsureFileKey(/*create=*/true);
  return file_key_ && SealWithKey(kSealedFileKeyTag, *file_key_, plain, sealed);
}

bool TextEncryptor::Decrypt(std::string_view sealed, std::string* plain) {
  std::lock_guard<std::mutex> hold(lock_);
  // Each tag has just one key, and the other is not tried. Input shorter than three bytes matches
  // neither tag and is refused.
  if (sealed.substr(0, 3) == kSealedKeyringTag) {
    EnsureKeyringKey();
    return keyring_key_ && UnsealWithKey(*keyring_key_, sealed, plain);
  }
  if (sealed.substr(0, 3) == kSealedFileKeyTag) {
    EnsureFileKey(/*create=*/false);
    return file_key_ && UnsealWithKey(*file_key_, sealed, plain);
  }
  return false;
}

// A second call destroys the encryptor set before, so pointers obtained from GetTextEncryptor must
// not be used after it.
void ConfigureTextEncryptor(base::FilePath key_folder, std::string application,
                            std::unique_ptr<SealingKeyring> keyring) {
  auto made = std::make_unique<TextEncryptor>(std::move(key_folder), std::move(application), std::move(keyring));
  std::lock_guard<std::mutex> hold(g_encryptor_lock);
  g_encryptor = std::move(made);
}

// Null until ConfigureTextEncryptor has run. The lock is released on return, and ownership stays
// with the global.
TextEncryptor* GetTextEncryptor() {
  std::lock_guard<std::mutex> hold(g_encryptor_lock);
  return g_encryptor.get();
}

}  // namespace engine
