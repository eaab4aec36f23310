// The shared resource bundle: the locale's strings and the data packs added to it. A data pack is
// a file of resources by id ("BRPK", a u32 count, then per entry a u32 id, a u32 offset and a u32
// size, all little-endian; offsets from the start of the file).
#ifndef BRONTILE_ENGINE_MAIN_RESOURCE_BUNDLE_H_
#define BRONTILE_ENGINE_MAIN_RESOURCE_BUNDLE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/files/file_path.h"

namespace engine {

class ResourceBundle {
 public:
  // Creates the shared bundle for the locale (an empty locale: $LANG's language, else "en-US")
  // and answers the locale it loaded.
  static std::string InitSharedInstanceWithLocale(std::string_view locale);
  static bool HasSharedInstance();
  static ResourceBundle& GetSharedInstance();
  static void CleanupSharedInstance();

  const std::string& locale() const { return locale_; }
  // Adds the pack's resources; false when the file is missing or malformed (nothing is added).
  bool AddDataPackFromPath(const base::FilePath& path);
  // Adds one resource the program holds itself (an earlier one of the id stays).
  void AddDataResource(int32_t id, std::string_view bytes);
  // The resource's bytes; empty when no pack has it.
  std::string_view GetRawDataResource(int32_t id) const;

 private:
  explicit ResourceBundle(std::string locale) : locale_(std::move(locale)) {}
  std::string locale_;
  std::map<int32_t, std::string> resources_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_MAIN_RESOURCE_BUNDLE_H_
