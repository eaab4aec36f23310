/*
 * Compares application descriptions and their parts by value, and picks the icon that best fits a
 * wanted height. The comparisons build on one another, from single texts up to lists and whole
 * records, so a change to a small one reaches those above it. List comparisons depend on order.
 * The icon choice is one pass over the icons and their sizes that keeps the best candidate so far,
 * and SelectBestIcon only turns the resulting index into a URL. Nothing here changes its arguments
 * or keeps state between calls, apart from one constant default record.
 */
#include "render_common/app_description.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "render_common/media_type_classes.h"

namespace render_common {

namespace {

constexpr std::string_view kImagePrefix = "image/";

// Media types are ASCII; anything else cannot name a supported type.
std::optional<std::string> AsciiOf(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    // Without this check the cast would drop the high byte: U+0169 would become 0x69, an "i", and
    // a non-ASCII text could pass for "image/png".
    if (c > 0x7f) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// An icon that declares no type is usable. The comparison with the prefix is case-sensitive, and a
// text shorter than the prefix simply does not match.
bool IsUsableType(const std::u16string& type) {
  if (type.empty()) return true;
  const std::optional<std::string> text = AsciiOf(type);
  if (!text) return false;
  if (IsSupportedImageMediaType(*text)) return true;
  return text->compare(0, kImagePrefix.size(), kImagePrefix) == 0 && IsSupportedNonImageMediaType(*text);
}

}  // namespace

bool IsDefaultAppDescription(const AppDescriptionRecord& record) {
  // Made on the first call and never destroyed, so it can still be used while the process shuts
  // down.
  static const AppDescriptionRecord* const kDefault = new AppDescriptionRecord();
  const AppDescriptionRecord& d = *kDefault;
  // Passes as soon as one side is absent, unlike OptionalText16Equal, where a value on one side
  // only is a difference.
  auto sub_equal = [](const auto& a, const auto& b, auto equal) { return !a || !b || equal(*a, *b); };
  // The four-iterator std::equal also compares lengths, so lists of different sizes are unequal
  // and neither is read past its end.
  auto texts16 = [](const std::vector<std::u16string>& a, const std::vector<std::u16string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), Text16Equal);
  };
  auto links = [](const std::vector<NamedLinkRecord>& a, const std::vector<NamedLinkRecord>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), NamedLinkRecordsEqual);
  };
  // A name that is present but empty differs from the default's absent one, so such a record is
  // not the default.
  return OptionalText16Equal(record.name, d.name) && OptionalText16Equal(record.short_name, d.short_name) &&
         OptionalText16Equal(record.description, d.description) && record.identity_url == d.identity_url &&
         record.start_url == d.start_url && record.scope_url == d.scope_url && record.display_mode == d.display_mode &&
         record.orientation == d.orientation && record.first_colour == d.first_colour &&
         record.second_colour == d.second_colour && IconListsEqual(record.icons, d.icons) &&
         IconListsEqual(record.pictures, d.pictures) && links(record.links, d.links) &&
         sub_equal(record.target, d.target, TripleWithEntriesEqual) &&
         sub_equal(record.handler, d.handler,
                   [](const OptionalTextUrlRecord& a, const OptionalTextUrlRecord& b) {
                     return OptionalText16Equal(a.first, b.first) && a.url == b.url && OptionalText16Equal(a.last, b.last);
                   }) &&
         sub_equal(record.texts, d.texts,
                   [](const OptionalStringTriple& a, const OptionalStringTriple& b) {
                     return OptionalText16Equal(a.first, b.first) && OptionalText16Equal(a.second, b.second) &&
                            OptionalText16Equal(a.third, b.third);
                   }) &&
         texts16(record.categories, d.categories) && record.prefers_linked == d.prefers_linked;
}

bool Text16Equal(const std::u16string& a, const std::u16string& b) {
  // The size test must come first: this form of std::equal takes no end for b and would read past
  // a shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool OptionalText16Equal(const std::optional<std::u16string>& a, const std::optional<std::u16string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || Text16Equal(*a, *b);
}

bool UrlAndTypeEqual(const IconResourceRecord& a, const IconResourceRecord& b) {
  return a.source == b.source && Text16Equal(a.type, b.type);
}

bool IconRecordsEqual(const IconResourceRecord& a, const IconResourceRecord& b) {
  // The order of sizes counts: 16x16 then 32x32 is not equal to 32x32 then 16x16.
  return UrlAndTypeEqual(a, b) && a.sizes == b.sizes;
}

bool IconListsEqual(const std::vector<IconResourceRecord>& a, const std::vector<IconResourceRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!IconRecordsEqual(a[i], b[i])) return false;
  return true;
}

bool NamedLinkRecordsEqual(const NamedLinkRecord& a, const NamedLinkRecord& b) {
  // Because the icons go through IconListsEqual, two links that differ only in their icons'
  // purposes are equal.
  return Text16Equal(a.name, b.name) && OptionalText16Equal(a.short_name, b.short_name) &&
         OptionalText16Equal(a.description, b.description) && a.url == b.url && IconListsEqual(a.icons, b.icons);
}

bool TripleWithEntriesEqual(const TripleWithEntriesRecord& a, const TripleWithEntriesRecord& b) {
  // The entry counts are compared here so that the loop can index both lists with one counter.
  if (!OptionalText16Equal(a.first, b.first) || !OptionalText16Equal(a.second, b.second) ||
      !OptionalText16Equal(a.third, b.third) || a.entries.size() != b.entries.size())
    return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const NamedValuesEntry& x = a.entries[i];
    const NamedValuesEntry& y = b.entries[i];
    if (!Text16Equal(x.name, y.name) || x.values.size() != y.values.size()) return false;
    for (size_t j = 0; j < x.values.size(); ++j)
      if (!Text16Equal(x.values[j], y.values[j])) return false;
  }
  return true;
}

// best_delta starts far below zero, so "nothing yet" behaves like a very small icon and the first
// fitting size replaces it. With an ideal of 48 and heights 32, 256, 64, the deltas are -16, 208
// and 16, and each is taken in turn: a larger icon beats a smaller one, then the nearest larger
// one wins.
int32_t SelectBestIconIndex(const std::vector<IconResourceRecord>& icons, int32_t ideal_size, int32_t minimum_size,
                            float maximum_ratio, uint32_t purpose) {
  // Deltas in 64 bits: a height far from the ideal does not wrap.
  int64_t best_delta = std::numeric_limits<int64_t>::min();
  int32_t best_index = -1;
  int32_t any_size_index = -1;
  for (size_t i = 0; i < icons.size(); ++i) {
    const IconResourceRecord& icon = icons[i];
    const int32_t index = static_cast<int32_t>(i);
    if (!IsUsableType(icon.type)) continue;
    if (std::find(icon.purposes.begin(), icon.purposes.end(), purpose) == icon.purposes.end()) continue;
    for (const IconSize& size : icon.sizes) {
      // Handled before the height and ratio tests, which therefore do not apply to such a size,
      // and before the division, whose divisor is then not 0.
      if (size.width == 0 || size.height == 0) {
        any_size_index = index;
        continue;
      }
      // This also drops an exact match: with an ideal of 32 and a minimum of 48, a height of 32 is
      // skipped.
      if (size.height < minimum_size) continue;
      const float ratio = static_cast<float>(size.width) / static_cast<float>(size.height);
      if (ratio < kMinimumIconRatio || ratio > maximum_ratio) continue;
      const int64_t delta = int64_t{size.height} - ideal_size;
      // Once best_delta is 0 neither branch below takes anything, so only another exact height can
      // replace this one.
      if (delta == 0) {
        best_delta = 0;
        best_index = index;
        continue;
      }
      bool take = false;
      // The comparisons are strict, so the earlier of two equally good sizes stays.
      if (best_delta > 0) take = delta > 0 && delta < best_delta;
      else if (best_delta < 0) take = delta > best_delta;
      if (take) {
        best_delta = delta;
        best_index = index;
      }
    }
  }
  // An any-size icon is weighed only here, after the whole pass, so its place in the list does not
  // matter against sized ones.
  if (best_delta == 0) return best_index;
  if (any_size_index != -1) return any_size_index;
  return best_index;
}

std::string SelectBestIcon(const std::vector<IconResourceRecord>& icons, int32_t ideal_size, int32_t minimum_size,
                           float maximum_ratio, uint32_t purpose) {
  const int32_t index = SelectBestIconIndex(icons, ideal_size, minimum_size, maximum_ratio, purpose);
  // An icon whose source is empty looks the same as no icon; SelectBestIconIndex tells the two
  // apart.
  return index < 0 ? std::string() : icons[static_cast<size_t>(index)].source;
}

}  // namespace render_common
