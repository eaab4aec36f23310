// The small records of a page's description of itself as an installable application (image
// resources, named links with their own icons, records of optional texts), their equality rules,
// and the choice of the icon that best fits a wanted size and purpose.
#ifndef BRONTILE_RENDER_COMMON_APP_DESCRIPTION_H_
#define BRONTILE_RENDER_COMMON_APP_DESCRIPTION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace render_common {

struct IconSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const IconSize&) const = default;
};

// One image resource. A width or height of 0 marks a size usable at any size.
struct IconResourceRecord {
  std::string source;  // URL text
  std::u16string type;  // media type
  std::vector<IconSize> sizes;
  std::vector<uint32_t> purposes;
};

struct NamedLinkRecord {
  std::u16string name;
  std::optional<std::u16string> short_name;
  std::optional<std::u16string> description;
  std::string url;
  std::vector<IconResourceRecord> icons;
};

struct NamedValuesEntry {
  std::u16string name;
  std::vector<std::u16string> values;
};

struct TripleWithEntriesRecord {
  std::optional<std::u16string> first;
  std::optional<std::u16string> second;
  std::optional<std::u16string> third;
  std::vector<NamedValuesEntry> entries;
};

struct OptionalTextUrlRecord {
  std::optional<std::u16string> first;
  std::string url;
  std::optional<std::u16string> last;
};

struct OptionalStringTriple {
  std::optional<std::u16string> first;
  std::optional<std::u16string> second;
  std::optional<std::u16string> third;
};

// A page's whole description of itself. The default state: every optional disengaged, URLs
// empty, lists empty, numbers zero.
struct AppDescriptionRecord {
  std::optional<std::u16string> name;
  std::optional<std::u16string> short_name;
  std::optional<std::u16string> description;
  std::string identity_url;
  std::string start_url;
  std::string scope_url;
  int32_t display_mode = 0;
  int32_t orientation = 0;
  int64_t first_colour = 0;
  int64_t second_colour = 0;
  std::vector<IconResourceRecord> icons;
  std::vector<IconResourceRecord> pictures;
  std::vector<NamedLinkRecord> links;
  std::optional<TripleWithEntriesRecord> target;
  std::optional<OptionalTextUrlRecord> handler;
  std::optional<OptionalStringTriple> texts;
  std::vector<std::u16string> categories;
  bool prefers_linked = false;
};

// Compares with the default record field by field, in declaration order: optional texts, URLs,
// numbers, lists element by element; the optional sub-records only when both are engaged (the
// default's never are, so they take no part).
bool IsDefaultAppDescription(const AppDescriptionRecord& record);

// Same length and the same code units.
bool Text16Equal(const std::u16string& a, const std::u16string& b);
// Both absent, or both present with equal texts.
bool OptionalText16Equal(const std::optional<std::u16string>& a, const std::optional<std::u16string>& b);
bool UrlAndTypeEqual(const IconResourceRecord& a, const IconResourceRecord& b);
// Equal sources, types and size lists; the purposes do not take part.
bool IconRecordsEqual(const IconResourceRecord& a, const IconResourceRecord& b);
bool IconListsEqual(const std::vector<IconResourceRecord>& a, const std::vector<IconResourceRecord>& b);
bool NamedLinkRecordsEqual(const NamedLinkRecord& a, const NamedLinkRecord& b);
bool TripleWithEntriesEqual(const TripleWithEntriesRecord& a, const TripleWithEntriesRecord& b);

// Ratios of width to height below this are never chosen.
inline constexpr float kMinimumIconRatio = 1.0f;

// The source of the icon that best fits: of a supported type (an image type, or a non-image type
// that begins with "image/"), carrying `purpose`, with a size at least `minimum_size` high and a
// width-to-height ratio from kMinimumIconRatio to `maximum_ratio`. An exact height wins (the last
// one); else an icon usable at any size (the last one); else the smallest larger one, or when
// none is larger the largest smaller one (the first of equal ones). Empty when none fits.
std::string SelectBestIcon(const std::vector<IconResourceRecord>& icons, int32_t ideal_size, int32_t minimum_size,
                           float maximum_ratio, uint32_t purpose);
// The index of that icon, or -1.
int32_t SelectBestIconIndex(const std::vector<IconResourceRecord>& icons, int32_t ideal_size, int32_t minimum_size,
                            float maximum_ratio, uint32_t purpose);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_APP_DESCRIPTION_H_
