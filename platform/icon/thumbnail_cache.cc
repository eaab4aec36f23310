/*
 * Works out where a file's cached thumbnail would lie and looks whether it is there; nothing is
 * written. The path becomes a URI, the URI's MD5 becomes the file name, and that name is tried in
 * each size directory.
 */
#include "platform/icon/thumbnail_cache.h"

#include <openssl/evp.h>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/strings/string_util.h"

namespace platform {
namespace {

// The high half of each byte comes first, so 0x0f gives "0f" and the 16 bytes give 32 characters.
// A failed digest gives an empty string, which the caller must test for.
std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

std::optional<base::FilePath> ThumbnailDirectory() {
  std::optional<std::string> cache = base::GetEnv("XDG_CACHE_HOME");
  if (cache && !cache->empty() && (*cache)[0] == '/') return base::FilePath(*cache).Append("thumbnails");
  std::optional<std::string> home = base::GetEnv("HOME");
  if (!home || home->empty() || (*home)[0] != '/') return std::nullopt;
  return base::FilePath(*home).Append(".cache").Append("thumbnails");
}

}  // namespace

std::string FileUriForThumbnail(const base::FilePath& absolute_path) {
  return "file://" + base::PercentEncode(absolute_path.value(), "/");
}

std::optional<base::FilePath> FindCachedThumbnail(const base::FilePath& absolute_path) {
  if (!absolute_path.IsAbsolute()) return std::nullopt;
  std::optional<base::FilePath> directory = ThumbnailDirectory();
  if (!directory) return std::nullopt;
  const std::string name = Md5Hex(FileUriForThumbnail(absolute_path));
  if (name.empty()) return std::nullopt;
  for (const char* size : {"large", "normal"}) {
    base::FilePath candidate = directory->Append(size).Append(name + ".png");
    if (base::PathExists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace platform
