/*
 * Turns a page's display list and its images into bytes and back. WriteDisplayList and
 * ReadDisplayList must agree field by field: both ask the same kind predicates which optional
 * fields follow an item's common part, and in the same order. The writer checks nothing, while the
 * reader checks ranges, clip nesting, text encoding and leftover bytes, and gives a whole list or
 * none. DisplayText prepares text that meets the reader's encoding rule, and DisplayListImages
 * tells which images a list refers to.
 */
#include "engine/common/page_display_list.h"

#include <cmath>
#include <unordered_set>

#include "engine/common/channel_message.h"

namespace engine {
namespace {

// The length of the well-formed UTF-8 sequence at `at` (0 for none).
size_t SequenceAt(std::string_view text, size_t at) {
  // The caller must pass an index inside the text; it is not checked here.
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return 1;
  size_t length = 0;
  char32_t code = 0;
  if ((byte & 0xE0) == 0xC0) {
    length = 2;
    code = byte & 0x1F;
  } else if ((byte & 0xF0) == 0xE0) {
    length = 3;
    code = byte & 0x0F;
  } else if ((byte & 0xF8) == 0xF0) {
    length = 4;
    code = byte & 0x07;
  } else {
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot begin a sequence.
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed, and this keeps the loop below
  // inside the text.
  if (at + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For E2 82 AC the code goes from 0x02 to 0x82 to
    // 0x20AC, with length 3.
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and code points past Unicode's.
  if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
      (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
    return 0;
  return length;
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceAt(text, i);
    if (!length) return false;
    i += length;
  }
  return true;
}

// NaN and the infinities fail here, so arithmetic on values that passed starts from finite,
// bounded numbers.
bool Coordinate(float value) { return std::isfinite(value) && std::fabs(value) <= kMaxDisplayCoordinate; }
bool Extent(float value) { return Coordinate(value) && value >= 0; }

bool ReadRadii(PayloadReader& in, DisplayItem::Radii* radii) {
  for (float& radius : *radii)
    if (!in.F32(&radius)) return false;
  return true;
}

bool RadiiInRange(const DisplayItem::Radii& radii) {
  for (float radius : radii)
    if (!Extent(radius)) return false;
  return true;
}

void WriteRadii(PayloadWriter& out, const DisplayItem::Radii& radii) {
  for (float radius : radii) out.F32(radius);
}

bool IsClip(DisplayItem::Kind kind) { return kind == DisplayItem::Kind::kClip || kind == DisplayItem::Kind::kRoundClip; }

bool IsGradient(DisplayItem::Kind kind) {
  return kind == DisplayItem::Kind::kLinearGradient || kind == DisplayItem::Kind::kRadialGradient ||
         kind == DisplayItem::Kind::kConicGradient;
}

// The predicates from IsGradient to HasInnerEdge decide which fields are on the wire, for writer
// and reader alike. Changing one changes the byte format on both sides.
bool HasRadii(DisplayItem::Kind kind) {
  return kind == DisplayItem::Kind::kRoundRect || kind == DisplayItem::Kind::kRoundClip ||
         kind == DisplayItem::Kind::kRing || kind == DisplayItem::Kind::kShadow;
}

bool HasInnerEdge(DisplayItem::Kind kind) {
  return kind == DisplayItem::Kind::kRing || kind == DisplayItem::Kind::kShadow;
}

}  // namespace

// Makes any bytes into well-formed UTF-8 of at most max_bytes, putting U+FFFD in place of each
// byte that starts no valid sequence.
std::string DisplayText(std::string_view text, size_t max_bytes) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceAt(text, i);
    const std::string_view piece = length ? text.substr(i, length) : std::string_view("\xEF\xBF\xBD");
    // Stops before a piece that does not fit whole, so a character is never split. With max_bytes
    // 4, "ab" followed by a bad byte gives "ab", because the three-byte replacement would make 5.
    if (out.size() + piece.size() > max_bytes) break;
    out.append(piece);
    // After a bad byte the scan moves on by one, so a valid character right behind it is kept.
    i += length ? length : 1;
  }
  return out;
}

// Splits a font list at the commas outside quotes. The list "A, B", serif, with its first name in
// double quotes, gives A, B as one family and serif as the next.
std::vector<std::string> SplitFontFamilies(std::string_view list) {
  std::vector<std::string> families;
  std::string current;
  char quote = 0;
  // Ends the current name: trims it, takes off one matching pair of quotes and drops it if nothing
  // is left. Trimming comes before unquoting, so spaces inside the quotes survive.
  auto finish = [&]() {
    size_t begin = 0, end = current.size();
    while (begin < end && (current[begin] == ' ' || current[begin] == '\t' || current[begin] == '\n')) ++begin;
    while (end > begin && (current[end - 1] == ' ' || current[end - 1] == '\t' || current[end - 1] == '\n')) --end;
    std::string name = current.substr(begin, end - begin);
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
      name = name.substr(1, name.size() - 2);
    if (!name.empty()) families.push_back(std::move(name));
    current.clear();
  };
  for (char c : list) {
    if (quote) {
      // Only the same quote character closes a name, so an apostrophe inside double quotes is
      // plain text. Quotes stay in the name until finish removes them.
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      finish();
      continue;
    }
    current += c;
  }
  // The last name has no comma after it. A quote left open also ends here, with the rest of the
  // list as one name that keeps its opening quote.
  finish();
  return families;
}

// Writes the fields in the order ReadDisplayList takes them. Nothing is validated, so a list out
// of range is written all the same and refused on reading.
std::string WriteDisplayList(const PageDisplayList& list) {
  PayloadWriter out;
  out.I32(list.width).I32(list.height).U32(list.background).U32(static_cast<uint32_t>(list.items.size()));
  for (const DisplayItem& item : list.items) {
    // These six fields are the 24 bytes that the reader counts on as an item's least size.
    out.U32(static_cast<uint32_t>(item.kind)).F32(item.x).F32(item.y).F32(item.width).F32(item.height).U32(item.color);
    if (item.kind == DisplayItem::Kind::kImage) out.U32(item.image);
    if (HasRadii(item.kind)) WriteRadii(out, item.radii);
    if (HasInnerEdge(item.kind)) {
      out.F32(item.inner_x).F32(item.inner_y).F32(item.inner_width).F32(item.inner_height);
      WriteRadii(out, item.inner_radii);
    }
    if (item.kind == DisplayItem::Kind::kRing) out.U32(item.sides).U32(item.dash);
    if (item.kind == DisplayItem::Kind::kShadow) out.F32(item.blur).U32(item.inset);
    // Each gradient kind writes its start point first, then its own geometry, then the repeat flag
    // and the counted stops. The reader reads the start point once for all three kinds and relies
    // on this.
    if (IsGradient(item.kind)) {
      if (item.kind == DisplayItem::Kind::kLinearGradient) out.F32(item.start_x).F32(item.start_y).F32(item.end_x).F32(item.end_y);
      if (item.kind == DisplayItem::Kind::kRadialGradient)
        out.F32(item.start_x).F32(item.start_y).F32(item.radius_x).F32(item.radius_y);
      if (item.kind == DisplayItem::Kind::kConicGradient) out.F32(item.start_x).F32(item.start_y).F32(item.angle);
      out.U32(item.repeating).U32(uint32_t(item.stops.size()));
      for (const DisplayItem::Stop& stop : item.stops) out.F32(stop.offset).U32(stop.color);
    }
    if (item.kind == DisplayItem::Kind::kImagePattern)
      out.U32(item.image).F32(item.tile_x).F32(item.tile_y).F32(item.tile_width).F32(item.tile_height).U32(item.repeat);
    if (item.kind == DisplayItem::Kind::kText)
      out.F32(item.pen_x).F32(item.baseline).F32(item.size).I32(item.weight).I32(item.slant).String(item.family).String(
          item.text);
  }
  return out.TakeBytes();
}

// Gives the list, or nullopt with the reason in *error. A null error is allowed, and *error is
// left alone on success.
std::optional<PageDisplayList> ReadDisplayList(std::string_view bytes, std::string* error) {
  auto fail = [error](const char* why) -> std::optional<PageDisplayList> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (bytes.size() > kMaxDisplayListBytes) return fail("the list is too large");
  PayloadReader in(bytes);
  PageDisplayList list;
  uint32_t count = 0;
  if (!in.I32(&list.width) || !in.I32(&list.height) || !in.U32(&list.background) || !in.U32(&count))
    return fail("the list is cut short");
  if (list.width < 0 || list.height < 0 || list.width > kMaxDisplayExtent || list.height > kMaxDisplayExtent)
    return fail("the view's size is out of range");
  if (count > kMaxDisplayItems) return fail("the list has too many items");
  // Every item takes at least 24 bytes: a count the bytes cannot hold reserves nothing.
  if (count > in.Remaining().size() / 24) return fail("the list is cut short");
  list.items.reserve(count);
  // The number of clips open at this point in the list.
  size_t clips = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // A fresh item each time, so fields that a kind does not carry hold their initial values and
    // not those of the item before.
    DisplayItem item;
    uint32_t kind = 0;
    if (!in.U32(&kind) || !in.F32(&item.x) || !in.F32(&item.y) || !in.F32(&item.width) || !in.F32(&item.height) ||
        !in.U32(&item.color))
      return fail("the list is cut short");
    // Tested as a plain number before the cast. A new kind numbered above kShadow is refused until
    // this bound moves.
    if (kind < uint32_t(DisplayItem::Kind::kRect) || kind > uint32_t(DisplayItem::Kind::kShadow))
      return fail("an item is of no known kind");
    item.kind = static_cast<DisplayItem::Kind>(kind);
    if (!Coordinate(item.x) || !Coordinate(item.y) || !Extent(item.width) || !Extent(item.height))
      return fail("an item's rectangle is out of range");
    // The count goes up only for clip kinds, as the right side is skipped for the others. Exactly
    // kMaxDisplayClipDepth open clips are still accepted.
    if (IsClip(item.kind) && ++clips > kMaxDisplayClipDepth)
      return fail("the list's clips nest too deep");
    if (item.kind == DisplayItem::Kind::kEndClip) {
      // The count is unsigned, so taking one from zero would wrap round to a huge depth.
      if (clips == 0) return fail("a clip ends that was never begun");
      --clips;
    }
    if (item.kind == DisplayItem::Kind::kImage) {
      if (!in.U32(&item.image)) return fail("the list is cut short");
      // Zero is kept for "no image"; ReadPageImage refuses it as an id as well.
      if (item.image == 0) return fail("an image item names no image");
    }
    if (HasRadii(item.kind)) {
      if (!ReadRadii(in, &item.radii)) return fail("the list is cut short");
      if (!RadiiInRange(item.radii)) return fail("an item's radii are out of range");
    }
    // Rings and shadows share these fields. Their ranges are checked in the two branches below,
    // each with its own message.
    if (HasInnerEdge(item.kind)) {
      if (!in.F32(&item.inner_x) || !in.F32(&item.inner_y) || !in.F32(&item.inner_width) ||
          !in.F32(&item.inner_height) || !ReadRadii(in, &item.inner_radii))
        return fail("the list is cut short");
    }
    if (item.kind == DisplayItem::Kind::kRing) {
      if (!in.U32(&item.sides) || !in.U32(&item.dash)) return fail("the list is cut short");
      // Ranges come first, so the containment test below works on finite numbers.
      if (!Coordinate(item.inner_x) || !Coordinate(item.inner_y) || !Extent(item.inner_width) ||
          !Extent(item.inner_height) || !RadiiInRange(item.inner_radii))
        return fail("a ring's inner edge is out of range");
      // Differences in doubles: the floats' own sums may round past the edge they meet.
      if (double(item.inner_x) < double(item.x) || double(item.inner_y) < double(item.y) ||
          double(item.inner_x) + item.inner_width > double(item.x) + item.width ||
          double(item.inner_y) + item.inner_height > double(item.y) + item.height)
        return fail("a ring's inner edge leaves its outer one");
      if (item.sides == 0 || item.sides > DisplayItem::kAllSides) return fail("a ring draws no known sides");
      if (item.dash > DisplayItem::kDottedRing) return fail("a ring is dashed in no known way");
    }
    if (item.kind == DisplayItem::Kind::kShadow) {
      if (!in.F32(&item.blur) || !in.U32(&item.inset)) return fail("the list is cut short");
      // For a shadow the inner fields hold its box, which, unlike a ring's inner edge, need not
      // lie within the item's rectangle.
      if (!Coordinate(item.inner_x) || !Coordinate(item.inner_y) || !Extent(item.inner_width) ||
          !Extent(item.inner_height) || !RadiiInRange(item.inner_radii))
        return fail("a shadow's box is out of range");
      // Stated as a negated range so that NaN fails: it compares false with everything. The checks
      // of stop offsets and text size are built the same way.
      if (!(item.blur >= 0 && item.blur <= kMaxDisplayShadowBlur)) return fail("a shadow's blur is out of range");
      if (item.inset > 1) return fail("a shadow is neither inset nor outside");
    }
    if (item.kind == DisplayItem::Kind::kImagePattern) {
      if (!in.U32(&item.image) || !in.F32(&item.tile_x) || !in.F32(&item.tile_y) || !in.F32(&item.tile_width) ||
          !in.F32(&item.tile_height) || !in.U32(&item.repeat))
        return fail("the list is cut short");
      if (item.image == 0) return fail("an image item names no image");
      // Extent lets zero through, so a tile's sides need their own test above zero.
      if (!Coordinate(item.tile_x) || !Coordinate(item.tile_y) || !Extent(item.tile_width) ||
          !Extent(item.tile_height) || !(item.tile_width > 0) || !(item.tile_height > 0))
        return fail("a pattern's tile is out of range");
      // The two flags combine, so their union is the highest value allowed; zero, with neither
      // set, passes.
      if (item.repeat > (DisplayItem::kRepeatX | DisplayItem::kRepeatY)) return fail("a pattern repeats in no known way");
    }
    if (IsGradient(item.kind)) {
      uint32_t stops = 0;
      bool read = in.F32(&item.start_x) && in.F32(&item.start_y);
      if (item.kind == DisplayItem::Kind::kLinearGradient) read = read && in.F32(&item.end_x) && in.F32(&item.end_y);
      if (item.kind == DisplayItem::Kind::kRadialGradient)
        read = read && in.F32(&item.radius_x) && in.F32(&item.radius_y);
      if (item.kind == DisplayItem::Kind::kConicGradient) read = read && in.F32(&item.angle);
      if (!read || !in.U32(&item.repeating) || !in.U32(&stops)) return fail("the list is cut short");
      // Covers the geometry of all three kinds at once. Values the current kind did not read are
      // still at their initial state and must pass too.
      if (!Coordinate(item.start_x) || !Coordinate(item.start_y) || !Coordinate(item.end_x) || !Coordinate(item.end_y) ||
          !Extent(item.radius_x) || !Extent(item.radius_y) || !Coordinate(item.angle))
        return fail("a gradient's line is out of range");
      if (item.repeating > 1) return fail("a gradient repeats in no known way");
      // Checked before the resize, so the bytes cannot ask for more than kMaxDisplayGradientStops
      // entries.
      if (stops == 0 || stops > kMaxDisplayGradientStops) return fail("a gradient has no stops or too many");
      item.stops.resize(stops);
      // A repeating gradient's span may lie anywhere; a plain one's stops lie from 0 to 1.
      const float lowest = item.repeating ? -kMaxDisplayCoordinate : 0.f;
      const float highest = item.repeating ? kMaxDisplayCoordinate : 1.f;
      // Starting at the lowest offset lets one comparison check the first stop and the order of
      // the rest. Equal neighbours are allowed: 0, 0.5, 0.5, 1 passes, while 0, 0.6, 0.5 fails at
      // the third.
      float last = lowest;
      for (DisplayItem::Stop& stop : item.stops) {
        if (!in.F32(&stop.offset) || !in.U32(&stop.color)) return fail("the list is cut short");
        if (!(stop.offset >= last && stop.offset <= highest)) return fail("a gradient's stops are out of order");
        last = stop.offset;
      }
    }
    if (item.kind == DisplayItem::Kind::kText) {
      // Views into the input bytes; the strings are copied only once length and encoding have
      // passed.
      std::string_view family, text;
      if (!in.F32(&item.pen_x) || !in.F32(&item.baseline) || !in.F32(&item.size) || !in.I32(&item.weight) ||
          !in.I32(&item.slant) || !in.StringView(&family) || !in.StringView(&text))
        return fail("the list is cut short");
      if (!Coordinate(item.pen_x) || !Coordinate(item.baseline)) return fail("a text run's place is out of range");
      if (!(item.size > 0 && item.size <= kMaxDisplayTextSize)) return fail("a text run's size is out of range");
      if (item.weight < 1 || item.weight > 1000 || item.slant < 0 || item.slant > 2)
        return fail("a text run's face is out of range");
      if (family.size() > kMaxDisplayFamilyBytes || text.size() > kMaxDisplayTextBytes)
        return fail("a text run is too long");
      if (!IsUtf8(family) || !IsUtf8(text)) return fail("a text run is not UTF-8");
      item.family = std::string(family);
      item.text = std::string(text);
    }
    list.items.push_back(std::move(item));
  }
  if (!in.AtEnd()) return fail("the list has bytes past its end");
  // A clip followed by two ends fails inside the loop at the second end; a clip with no end is
  // caught here.
  if (clips != 0) return fail("a clip is never ended");
  return list;
}

// Gives each image id once, in order of first use: items drawing 7, 3 and 7 give 7, 3. Patterns
// count as well as plain images.
std::vector<uint32_t> DisplayListImages(const PageDisplayList& list) {
  // A set beside the order: a list from a renderer may draw many images.
  std::vector<uint32_t> ids;
  std::unordered_set<uint32_t> seen;
  for (const DisplayItem& item : list.items)
    if ((item.kind == DisplayItem::Kind::kImage || item.kind == DisplayItem::Kind::kImagePattern) &&
        seen.insert(item.image).second)
      ids.push_back(item.image);
  return ids;
}

// The field order must match ReadPageImage. The pixel length is not compared with the size here.
std::string WritePageImage(const PageImagePixels& image) {
  PayloadWriter out;
  out.U32(image.id).I32(image.width).I32(image.height).String(image.pixels);
  return out.TakeBytes();
}

// Gives the image, or nullopt with the reason in *error if error is not null. The pixels are
// copied last, after every check.
std::optional<PageImagePixels> ReadPageImage(std::string_view bytes, std::string* error) {
  auto fail = [error](const char* why) -> std::optional<PageImagePixels> {
    if (error) *error = why;
    return std::nullopt;
  };
  PayloadReader in(bytes);
  PageImagePixels image;
  std::string_view pixels;
  if (!in.U32(&image.id) || !in.I32(&image.width) || !in.I32(&image.height) || !in.StringView(&pixels))
    return fail("the image is cut short");
  if (!in.AtEnd()) return fail("the image has bytes past its end");
  if (image.id == 0) return fail("the image has no id");
  // Both sides must be positive before the casts below, which would turn a negative number into a
  // huge one.
  if (image.width < 1 || image.height < 1 || image.width > kMaxDisplayImageSide || image.height > kMaxDisplayImageSide)
    return fail("the image's size is out of range");
  // Four bytes a pixel, multiplied in 64 bits so that large sides do not overflow an int: 100 by
  // 50 expects 20000 bytes.
  const uint64_t expected = uint64_t(image.width) * uint64_t(image.height) * 4;
  if (expected > kMaxDisplayImageBytes) return fail("the image is too large");
  // An exact match lets users of the image find any pixel from width and height without running
  // past the string.
  if (pixels.size() != expected) return fail("the image's pixels do not match its size");
  image.pixels = std::string(pixels);
  return image;
}

}  // namespace engine
