// What a page's renderer drew, for its window to paint: the size of the view it was laid out for,
// the colour of the page's canvas (its root's or body's background), and the items in paint order:
// filled rectangles (backgrounds, borders, rules, the caret), runs of text on a baseline in a
// face of a family, size, weight and slant, and clips: a clip item's rectangle bounds what is
// drawn up to its matching end item (clips nest, each within the ones around it), and images: an
// image item names an image by its id and the rectangle its whole picture is scaled into. Rounded
// shapes carry their corners' radii: a rounded rectangle filled, a rounded clip (ended by the same
// end item as a clip), a ring between an outer and an inner rounded rectangle (a rounded border,
// whole or the parts of some of its sides), and an image pattern fills its rectangle with copies
// of an image's picture laid out from one tile, repeated along either axis or not; a linear
// gradient fills its rectangle with colours along a line between two points, its stops in order
// along it (the first and last colours held past the ends); a radial one with colours from its
// centre out to an ellipse around it and beyond; a conic one with colours turning clockwise round
// its centre from an angle; a repeating gradient of any kind repeats its stops' span from the first
// to the last along its line, ray or turn. A shadow is a rounded rectangle blurred (a Gaussian of
// half its blur length as deviation) shown only outside the box it belongs to, or, inset, the
// blurred outside of its rounded rectangle shown only inside the box. The
// browser shapes each run against the same desktop fonts the renderer measured it with, so no font
// file or glyph number crosses the processes. An image's pixels travel once, in a message of their
// own (kPageImageMethod) ahead of the first list that draws it; the browser keeps a page's images
// by id and lets go of those the newest list no longer draws.
// The list travels as one payload (kPageDisplayListMethod); its bytes are outside input to the
// browser, and the reader takes nothing it has not checked.
#ifndef BRONTILE_ENGINE_COMMON_PAGE_DISPLAY_LIST_H_
#define BRONTILE_ENGINE_COMMON_PAGE_DISPLAY_LIST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct DisplayItem {
  enum class Kind : uint32_t {
    kRect = 1,
    kText = 2,
    kClip = 3,
    kEndClip = 4,
    kImage = 5,
    kRoundRect = 6,
    kRoundClip = 7,
    kRing = 8,
    kImagePattern = 9,
    kLinearGradient = 10,
    kRadialGradient = 11,
    kConicGradient = 12,
    kShadow = 13,
  };
  // A gradient's stop: where along its line (0 at the start, 1 at the end) and its colour (ARGB).
  struct Stop {
    float offset = 0;
    uint32_t color = 0;
    friend bool operator==(const Stop&, const Stop&) = default;
  };
  // A ring's sides (bits of `sides`): each side's part runs from the outer corners to the inner ones.
  static constexpr uint32_t kTopSide = 1, kRightSide = 2, kBottomSide = 4, kLeftSide = 8, kAllSides = 15;
  // How a ring is drawn (`dash`): whole, or as dashes or dots following its edges round the
  // corners, as many as fit evenly along it.
  static constexpr uint32_t kSolidRing = 0, kDashedRing = 1, kDottedRing = 2;
  // An image pattern's repeats (bits of `repeat`).
  static constexpr uint32_t kRepeatX = 1, kRepeatY = 2;
  using Radii = std::array<float, 8>;
  Kind kind = Kind::kRect;
  // A rectangle's area; of a text run, the box its line gives it (what it is clipped to); of a
  // clip, what it lets through (an end item's is empty); of an image, where its whole picture is
  // drawn (what the item shows of it may be clipped by a clip around it); of a rounded rectangle,
  // a rounded clip and a ring, the outer rectangle; of an image pattern, the area it fills.
  float x = 0, y = 0, width = 0, height = 0;
  uint32_t color = 0;  // ARGB
  uint32_t image = 0;  // an image or image pattern item's image id (never 0)
  // The corners' radii of a rounded rectangle, a rounded clip and a ring's outer edge: horizontal
  // then vertical, of the top-left, top-right, bottom-right and bottom-left corners. The painter
  // scales them down as CSS does where a side's two do not fit it.
  Radii radii{};
  // A ring's inner edge: its rectangle (within the outer one) and radii, and the sides drawn. Of
  // a shadow, the box it belongs to (its border box, or an inset one's padding box) with its radii.
  float inner_x = 0, inner_y = 0, inner_width = 0, inner_height = 0;
  Radii inner_radii{};
  uint32_t sides = 0;
  uint32_t dash = 0;
  // A shadow's blur length (0: a sharp edge; never past kMaxDisplayShadowBlur) and whether it is
  // inset (1) or outside the box (0).
  float blur = 0;
  uint32_t inset = 0;
  // An image pattern's tile: where one copy of the picture lies (its whole picture scaled into
  // it), and the axes it repeats along; a copy of no repeat shows once.
  float tile_x = 0, tile_y = 0, tile_width = 0, tile_height = 0;
  uint32_t repeat = 0;
  // A linear gradient's line, from (start_x, start_y) to (end_x, end_y), and its stops (offsets
  // from 0 to 1, never going back; a repeating gradient's may lie anywhere within
  // kMaxDisplayCoordinate of 0). A radial or conic gradient's centre is (start_x, start_y); a
  // radial one's ellipse has the radii (radius_x, radius_y), an offset of 1 lying on it; a conic
  // one starts at `angle` degrees clockwise from straight up, an offset of 1 a whole turn on.
  float start_x = 0, start_y = 0, end_x = 0, end_y = 0;
  float radius_x = 0, radius_y = 0;
  float angle = 0;
  uint32_t repeating = 0;  // 1 for a repeating gradient
  std::vector<Stop> stops;
  // A text run: its pen's start on the baseline, and its face.
  float pen_x = 0, baseline = 0;
  float size = 0;
  int32_t weight = 400;
  int32_t slant = 0;  // 0 upright, 1 italic, 2 oblique
  std::string family;  // a family list as CSS writes it ("Arial, sans-serif")
  std::string text;    // UTF-8
  friend bool operator==(const DisplayItem&, const DisplayItem&) = default;
};

struct PageDisplayList {
  int32_t width = 0, height = 0;
  uint32_t background = 0;  // ARGB; 0 leaves the view's own background
  std::vector<DisplayItem> items;
  friend bool operator==(const PageDisplayList&, const PageDisplayList&) = default;
};

// An image's pixels as the browser keeps them: premultiplied 32-bit pixels in the platform's native
// order, rows `width` * 4 bytes apart, top row first.
struct PageImagePixels {
  uint32_t id = 0;
  int32_t width = 0, height = 0;
  std::string pixels;
  friend bool operator==(const PageImagePixels&, const PageImagePixels&) = default;
};

// An image message past these is refused.
inline constexpr int32_t kMaxDisplayImageSide = 16384;
// (Within what one frame message may carry: a larger image is not drawn.)
inline constexpr size_t kMaxDisplayImageBytes = size_t{48} << 20;

// What a list may hold: past these it is refused whole.
inline constexpr size_t kMaxDisplayItems = size_t{1} << 18;
inline constexpr size_t kMaxDisplayListBytes = size_t{32} << 20;
inline constexpr size_t kMaxDisplayTextBytes = size_t{64} << 10;
inline constexpr size_t kMaxDisplayFamilyBytes = 512;
inline constexpr float kMaxDisplayCoordinate = 1.0e7f;
inline constexpr float kMaxDisplayTextSize = 4096;
inline constexpr int32_t kMaxDisplayExtent = 1 << 16;
inline constexpr size_t kMaxDisplayClipDepth = 1024;
inline constexpr size_t kMaxDisplayGradientStops = 256;
inline constexpr float kMaxDisplayShadowBlur = 2048;

// `text` as a list may carry it: each byte that begins no well-formed UTF-8 sequence (a lone
// surrogate's among them) as U+FFFD, cut at a character's end to at most `max_bytes`.
std::string DisplayText(std::string_view text, size_t max_bytes);

// The families of a CSS family list in order, their quotes taken off.
std::vector<std::string> SplitFontFamilies(std::string_view list);

std::string WriteDisplayList(const PageDisplayList& list);
// Empty, with what was wrong in `error`, for bytes that are not a whole list within the limits
// above: a short or long payload, an unknown kind, a coordinate that is not finite or lies beyond
// kMaxDisplayCoordinate, a negative size or radius, a text run of no face size or of too many
// bytes, text that is not UTF-8, a ring of no sides, of an unknown dash or whose inner edge leaves the outer one, a
// pattern tile of no area or of unknown repeats, a gradient of no stops or more than
// kMaxDisplayGradientStops or whose stops' offsets leave 0 to 1 (a repeating one's, its range) or
// go back, a radial gradient's radius or a conic one's angle that is no length or no number, a
// repeat flag other than 0 or 1, a shadow whose box or blur is out of range or whose inset flag is
// neither 0 nor 1, a clip's end with no clip open (a rounded clip is a clip), clips nested past
// kMaxDisplayClipDepth or left open at the list's end.
std::optional<PageDisplayList> ReadDisplayList(std::string_view bytes, std::string* error = nullptr);

// The ids of the images `list` draws, each once, in the order first drawn.
std::vector<uint32_t> DisplayListImages(const PageDisplayList& list);

// An image message's payload: u32 id, i32 width, i32 height, string the pixels.
std::string WritePageImage(const PageImagePixels& image);
// Empty, with what was wrong in `error`, for an id of 0, a side of no pixels or past
// kMaxDisplayImageSide, pixels past kMaxDisplayImageBytes or not width * height * 4 bytes, or bytes
// cut short or left over.
std::optional<PageImagePixels> ReadPageImage(std::string_view bytes, std::string* error = nullptr);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_PAGE_DISPLAY_LIST_H_
