#include "render_common/helpers/font_services.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/strings/utf.h"
#include "platform/fonts/system_fonts.h"
#include "tracing/client/trace_event.h"

namespace render_common {
namespace {

// "de_DE.UTF-8" as "de-de"; "C" and "POSIX" as English.
std::string ProcessLanguage() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = std::getenv(name);
    if (value && *value) break;
  }
  std::string tag = value && *value ? value : "en-us";
  tag = tag.substr(0, tag.find_first_of(".@"));
  if (tag == "C" || tag == "POSIX") return "en-us";
  for (char& c : tag) c = c == '_' ? '-' : static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return tag;
}

}  // namespace

struct FontPreloadCache::MappedFont {
  std::string path;
  void* data = nullptr;
  size_t size = 0;
  ~MappedFont() {
    if (data) munmap(data, size);
  }
};

base::VariantValue GetSystemFontFamilyList() {
  TRACE_EVENT0("render_common", "GetSystemFontFamilyList");
  base::VariantValue::List list;
  for (const auto& family : platform::ListFontFamilies(ProcessLanguage())) {
    base::VariantValue::List pair;
    pair.emplace_back(family.name);
    pair.emplace_back(family.localized);
    list.emplace_back(std::move(pair));
  }
  return base::VariantValue(std::move(list));
}

std::u16string LogicalFontFaceName(const LogicalFontRecord& record) {
  const char16_t* begin = record.face_name;
  const char16_t* end = std::find(begin, begin + LogicalFontRecord::kFaceNameUnits, u'\0');
  return std::u16string(begin, end);
}

FontPreloadCache::FontPreloadCache() = default;
FontPreloadCache::~FontPreloadCache() = default;

FontPreloadCache* FontPreloadCache::Get() {
  static FontPreloadCache* const cache = new FontPreloadCache();
  return cache;
}

void FontPreloadCache::PreloadFontForClient(int32_t client_id, const LogicalFontRecord& record,
                                            base::OnceClosure reply) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    const std::u16string face = LogicalFontFaceName(record);
    // Load: the file the configuration picks for the face, mapped so its pages stay in memory.
    auto font = std::make_unique<MappedFont>();
    const platform::FontFileMatch match =
        platform::MatchFontFile(base::Utf16ToUtf8(face), record.weight, record.italic ? 1 : 0);
    font->path = match.path;
    if (!match.path.empty()) {
      const int fd = open(match.path.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat info {};
      if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size > 0) {
        void* data = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (data != MAP_FAILED) {
          font->data = data;
          font->size = static_cast<size_t>(info.st_size);
        }
      }
      if (fd >= 0) close(fd);
    }
    ++live_mappings_;

    auto& faces = client_faces_[client_id];
    bool new_for_client = false;
    if (std::find(faces.begin(), faces.end(), face) == faces.end() && faces.size() < kMaxFacesPerClient) {
      faces.push_back(face);
      new_for_client = true;
    }
    PreloadedFont& entry = loaded_fonts_[face];
    if (entry.count_valid && entry.count != 0) {
      // The font loaded before gives way to the new one.
      if (entry.font) --live_mappings_;
      entry.font.reset();
    } else {
      entry.count = 1;
      entry.count_valid = true;
    }
    entry.font = std::move(font);
    if (new_for_client && entry.count_valid) {
      if (entry.count == UINT32_MAX) {
        entry.count = 0;
        entry.count_valid = false;
      } else {
        ++entry.count;
      }
    }
  }
  if (reply) std::move(reply).Run();
}

std::vector<std::u16string> FontPreloadCache::FacesOf(int32_t client_id) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = client_faces_.find(client_id);
  return it == client_faces_.end() ? std::vector<std::u16string>() : it->second;
}

std::optional<uint32_t> FontPreloadCache::CountOf(const std::u16string& face) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = loaded_fonts_.find(face);
  if (it == loaded_fonts_.end() || !it->second.count_valid) return std::nullopt;
  return it->second.count;
}

std::string FontPreloadCache::LoadedPath(const std::u16string& face) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = loaded_fonts_.find(face);
  return it == loaded_fonts_.end() || !it->second.font ? std::string() : it->second.font->path;
}

size_t FontPreloadCache::MappedBytes(const std::u16string& face) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = loaded_fonts_.find(face);
  return it == loaded_fonts_.end() || !it->second.font ? 0 : it->second.font->size;
}

size_t FontPreloadCache::live_mappings() const {
  std::lock_guard<std::mutex> hold(lock_);
  return live_mappings_;
}

}  // namespace render_common
