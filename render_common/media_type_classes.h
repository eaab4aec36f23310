// Which media types the engine handles, by class: image types it decodes, non-image types it can
// show, types kept out of the non-image class although their prefix would let them in, and the
// shared script-type list. One table per process, built on first use and never destroyed.
#ifndef BRONTILE_RENDER_COMMON_MEDIA_TYPE_CLASSES_H_
#define BRONTILE_RENDER_COMMON_MEDIA_TYPE_CLASSES_H_

#include <string>
#include <string_view>
#include <unordered_set>

namespace render_common {

struct MediaTypeClasses {
  std::unordered_set<std::string> image_types;      // 13 entries
  std::unordered_set<std::string> non_image_types;  // its own 9 and the 16 shared ones
  std::unordered_set<std::string> excluded_types;   // 23 entries
  std::unordered_set<std::string> shared_types;     // 16 entries
};

// The table; concurrent first calls build it once.
const MediaTypeClasses& GetMediaTypeClasses();

// The type, lower-cased (ASCII), is a listed image type.
bool IsSupportedImageMediaType(std::string_view type);
// In this order: the lower-cased type is a listed non-image type; the media layer plays it; it
// begins with "text/" (any case) and is not excluded; it begins with "application/" (any case)
// and matches "application/*+json".
bool IsSupportedNonImageMediaType(std::string_view type);
// The lower-cased type is excluded from the non-image class.
bool IsExcludedMediaType(std::string_view type);
// The type as written (not lower-cased) is in the shared list.
bool IsSharedListMediaType(std::string_view type);

// A media type against a pattern in which "*" stands for any run of characters, ASCII case
// ignored.
bool MatchesMediaTypePattern(std::string_view type, std::string_view pattern);

// "application/json", "text/json" or "application/*+json", ASCII case ignored.
bool IsJsonMimeType(std::string_view type);
// An "image/" type (any case) that is a supported image type, else whether it is a supported
// non-image type.
bool IsSupportedMimeType(std::string_view type);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_MEDIA_TYPE_CLASSES_H_
