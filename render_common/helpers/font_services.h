// Font services of the browser process for its renderers: the installed families with their
// English and local names, and pre-loading a font a sandboxed client cannot open itself (its file
// is kept mapped while any client holds it).
#ifndef BRONTILE_RENDER_COMMON_HELPERS_FONT_SERVICES_H_
#define BRONTILE_RENDER_COMMON_HELPERS_FONT_SERVICES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/values/variant_value.h"

namespace render_common {

// A list of [name, localised name] lists, one per installed family, sorted. The local names are
// those of the process's language (LC_ALL, LC_MESSAGES or LANG; English when none is set).
base::VariantValue GetSystemFontFamilyList();

// What a client sends for a font: its size and style and a face name of at most 32 UTF-16 units,
// NUL-terminated when shorter.
struct LogicalFontRecord {
  static constexpr size_t kFaceNameUnits = 32;
  int32_t height = 0;
  int32_t weight = 400;
  uint8_t italic = 0;
  char16_t face_name[kFaceNameUnits] = {};
};

// The face name of a record: up to the first NUL, and never past the field's 32 units.
std::u16string LogicalFontFaceName(const LogicalFontRecord& record);

class FontPreloadCache {
 public:
  // Faces recorded per client; a client's later faces are loaded but not recorded.
  static constexpr size_t kMaxFacesPerClient = 256;

  FontPreloadCache();
  FontPreloadCache(const FontPreloadCache&) = delete;
  FontPreloadCache& operator=(const FontPreloadCache&) = delete;
  ~FontPreloadCache();

  static FontPreloadCache* Get();

  // Loads the font of `record` (the file fontconfig picks for its face and style, mapped) and
  // counts the client once per face. Runs `reply` after the cache's lock is released.
  void PreloadFontForClient(int32_t client_id, const LogicalFontRecord& record, base::OnceClosure reply);

  std::vector<std::u16string> FacesOf(int32_t client_id) const;
  // The face's count; nothing when the face was never loaded or its count overflowed.
  std::optional<uint32_t> CountOf(const std::u16string& face) const;
  // The loaded file's path and how many bytes of it are mapped; empty when none.
  std::string LoadedPath(const std::u16string& face) const;
  size_t MappedBytes(const std::u16string& face) const;
  // How many font files have been mapped in all (each load maps one; each replacement unmaps one).
  size_t live_mappings() const;

 private:
  struct MappedFont;
  struct PreloadedFont {
    std::unique_ptr<MappedFont> font;
    uint32_t count = 0;
    bool count_valid = true;
  };

  mutable std::mutex lock_;
  std::map<int32_t, std::vector<std::u16string>> client_faces_;
  std::map<std::u16string, PreloadedFont> loaded_fonts_;
  size_t live_mappings_ = 0;
};

inline void PreloadFontForClient(int32_t client_id, const LogicalFontRecord& record, base::OnceClosure reply) {
  FontPreloadCache::Get()->PreloadFontForClient(client_id, record, std::move(reply));
}

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_HELPERS_FONT_SERVICES_H_
