/*
 * Keeps one process-wide bundle of bytes by resource id, filled from pack files or by the program;
 * initialise it first, as GetSharedInstance fails a CHECK without it.
 */
#include "engine/main/resource_bundle.h"

#include <cstring>
#include <memory>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/logging.h"

namespace engine {
namespace {

std::unique_ptr<ResourceBundle>& SharedSlot() {
  static std::unique_ptr<ResourceBundle> slot;
  return slot;
}

uint32_t ReadU32(const std::string& data, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(data[at + i]);
  return value;
}

std::string LocaleFromEnvironment() {
  std::optional<std::string> lang = base::GetEnv("LANG");
  if (!lang || lang->empty() || *lang == "C" || *lang == "POSIX") return "en-US";
  // Cuts the encoding and modifier: "de_DE.UTF-8" gives "de_DE" here and "de-DE" after the loop.
  std::string locale = lang->substr(0, lang->find_first_of(".@"));
  for (char& c : locale)
    if (c == '_') c = '-';
  return locale;
}

}  // namespace

std::string ResourceBundle::InitSharedInstanceWithLocale(std::string_view locale) {
  std::string chosen = locale.empty() ? LocaleFromEnvironment() : std::string(locale);
  SharedSlot().reset(new ResourceBundle(chosen));
  return chosen;
}

bool ResourceBundle::HasSharedInstance() { return SharedSlot() != nullptr; }

ResourceBundle& ResourceBundle::GetSharedInstance() {
  CHECK(SharedSlot()) << "the resource bundle is not initialised";
  return *SharedSlot();
}

void ResourceBundle::CleanupSharedInstance() { SharedSlot().reset(); }

bool ResourceBundle::AddDataPackFromPath(const base::FilePath& path) {
  std::string data;
  if (!base::ReadFileToString(path, &data)) return false;
  if (data.size() < 8 || std::memcmp(data.data(), "BRPK", 4) != 0) return false;
  const uint32_t count = ReadU32(data, 4);
  // Dividing avoids an overflowing product: a 32-byte file has room for (32 - 8) / 12 = 2 entries,
  // so a count of 3 fails.
  if ((data.size() - 8) / 12 < count) return false;
  std::map<int32_t, std::string> found;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = 8 + static_cast<size_t>(i) * 12;
    const uint32_t offset = ReadU32(data, entry + 4), size = ReadU32(data, entry + 8);
    // Compares size with the bytes left after offset, since a 32-bit offset + size could wrap and
    // pass.
    if (offset > data.size() || size > data.size() - offset) return false;
    found[static_cast<int32_t>(ReadU32(data, entry))] = data.substr(offset, size);
  }
  // Merges only after every entry has passed. Ids already held keep their bytes, while an id
  // repeated within the pack has its last entry.
  for (auto& [id, bytes] : found) resources_.try_emplace(id, std::move(bytes));
  return true;
}

void ResourceBundle::AddDataResource(int32_t id, std::string_view bytes) { resources_.emplace(id, std::string(bytes)); }

// The view points into the bundle's own string, so it ends when the bundle is replaced or cleaned
// up.
std::string_view ResourceBundle::GetRawDataResource(int32_t id) const {
  auto it = resources_.find(id);
  return it == resources_.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace engine
