// What a box's backgrounds hold and how they are drawn, below the page layout: the values of the
// background properties (each a list of layers, the first on top), the gradients that serve as
// images (linear, radial and conic, repeating or not, with colour hints and stops of two
// positions), and the display items a box's layers make once its boxes are known. No box tree here:
// the layout hands in the border, padding and content boxes with their corners, so each piece
// can be reasoned about, and tested, alone.
#ifndef BRONTILE_ENGINE_RENDERER_PAGE_LAYOUT_BACKGROUND_H_
#define BRONTILE_ENGINE_RENDERER_PAGE_LAYOUT_BACKGROUND_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/page_display_list.h"

namespace engine::layout::internal {

// A length and a percentage of a base added together ("right 10px" is 100% less 10px).
struct LengthPercent {
  float px = 0;
  float percent = 0;
  float Resolve(float base) const { return px + base * percent / 100; }
  friend bool operator==(const LengthPercent&, const LengthPercent&) = default;
};

// A length or a percentage as the layout's values write them, in pixels of a font size of `em`;
// none for anything else (a bare number other than 0 among them).
std::optional<LengthPercent> ParseLengthPercent(std::string_view text, float em);

// A place in an area: 1 to 4 values as background-position and a gradient's `at` take them.
struct BackgroundPosition {
  LengthPercent x{0, 0}, y{0, 0};
  friend bool operator==(const BackgroundPosition&, const BackgroundPosition&) = default;
};
std::optional<BackgroundPosition> ParseBackgroundPosition(const std::vector<std::string>& words, float em);

struct BackgroundSize {
  enum class Kind { kLengths, kCover, kContain };
  Kind kind = Kind::kLengths;
  std::optional<LengthPercent> width, height;  // none: auto
  friend bool operator==(const BackgroundSize&, const BackgroundSize&) = default;
};

enum class BackgroundRepeat { kRepeat, kNoRepeat, kSpace, kRound };
struct BackgroundRepeats {
  BackgroundRepeat x = BackgroundRepeat::kRepeat, y = BackgroundRepeat::kRepeat;
  friend bool operator==(const BackgroundRepeats&, const BackgroundRepeats&) = default;
};

// The box a layer is placed in (origin) or painted within (clip); `text` paints as the border box.
enum class BackgroundBox { kBorder, kPadding, kContent, kText };
enum class BackgroundAttachment { kScroll, kFixed, kLocal };

// A gradient as an image. Stops: a colour with none, one or two places along the line (a length
// or percentage; a conic one's an angle as a percentage of a turn), or a hint (a place alone,
// between two colours) where their mix is half way.
struct GradientStop {
  uint32_t color = 0;  // ARGB
  std::optional<LengthPercent> position, second;
  bool hint = false;
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

struct Gradient {
  enum class Kind { kLinear, kRadial, kConic };
  enum class Extent { kClosestSide, kFarthestSide, kClosestCorner, kFarthestCorner };
  Kind kind = Kind::kLinear;
  bool repeating = false;
  // Linear: a direction (degrees clockwise from up), or towards a corner (its signs).
  float angle = 180;
  int corner_x = 0, corner_y = 0;
  // Radial: a circle or an ellipse, sized by an extent keyword or by explicit radii.
  bool circle = false;
  Extent extent = Extent::kFarthestCorner;
  std::optional<LengthPercent> radius_x, radius_y;
  // Radial and conic: the centre; conic: where it starts (degrees clockwise from up).
  BackgroundPosition at{{0, 50}, {0, 50}};
  float from = 0;
  std::vector<GradientStop> stops;
  friend bool operator==(const Gradient&, const Gradient&) = default;
};

// Any of linear-gradient(), radial-gradient(), conic-gradient() and their repeating-*() forms;
// none for anything else or a gradient that breaks their grammar. `current` is currentcolor.
std::optional<Gradient> ParseGradient(std::string_view text, uint32_t current, float em);

// A layer's image: none, a URL as the style wrote it, or a gradient.
struct BackgroundImage {
  std::string url;
  std::optional<Gradient> gradient;
  bool none() const { return url.empty() && !gradient; }
  friend bool operator==(const BackgroundImage&, const BackgroundImage&) = default;
};

// Each property's list of layers as the style gives it (the images' count is the layers'; the
// other lists repeat to make up as many). An empty list holds the property's initial value alone
// (no image, 0% 0%, auto, repeat, padding-box, border-box, scroll), so that a style of no
// background holds nothing.
struct Backgrounds {
  std::vector<BackgroundImage> images;
  std::vector<BackgroundPosition> positions;
  std::vector<BackgroundSize> sizes;
  std::vector<BackgroundRepeats> repeats;
  std::vector<BackgroundBox> origins;
  std::vector<BackgroundBox> clips;
  std::vector<BackgroundAttachment> attachments;
  bool any_image() const;
  friend bool operator==(const Backgrounds&, const Backgrounds&) = default;
};

// A longhand's comma list into `backgrounds`; false (and nothing changed) when any layer's value is
// not one of the property's. `name` is the property's (background-image, -position, -position-x,
// -position-y, -size, -repeat, -origin, -clip, -attachment).
bool ApplyBackgroundLonghand(Backgrounds* backgrounds, std::string_view name, std::string_view value, uint32_t current,
                             float em);
// The shorthand: every layer's image, position with its size after a slash, repeat, attachment
// and boxes (one names both origin and clip), each back to its initial value where left out, and
// the colour in the last layer alone. False for a value that is not one.
bool ApplyBackgroundShorthand(Backgrounds* backgrounds, uint32_t* color, std::string_view value, uint32_t current,
                              float em);

// A box as its backgrounds see it: its border, padding and content boxes with their corners, and
// the viewport (what a fixed layer is placed in).
struct BackgroundArea {
  float x = 0, y = 0, width = 0, height = 0;
};
struct BackgroundBoxes {
  BackgroundArea border, padding, content, viewport;
  DisplayItem::Radii border_radii{}, padding_radii{}, content_radii{};
};

// What one layer draws: its items inside the rounded clip of its painting area.
struct LayerPaint {
  BackgroundArea clip;
  DisplayItem::Radii clip_radii{};
  std::vector<DisplayItem> items;
};

// A URL's decoded picture: its id in the display list and its size in pixels.
struct BackgroundPicture {
  uint32_t id = 0;
  uint32_t width = 0, height = 0;
};

// The painting area of the bottom layer (where the colour goes) and its corners.
void BackgroundColorArea(const Backgrounds& backgrounds, const BackgroundBoxes& boxes, BackgroundArea* area,
                         DisplayItem::Radii* radii);

// At most this many copies of a layer's image are drawn (images one by one where spaced, gradients
// always one by one); the rest of its area is left to the layers below.
inline constexpr size_t kMaxBackgroundCopies = 4096;

// The layers bottom to top, each placed, sized and repeated in its boxes: an image's copies as
// an image pattern (or images where spaced), a gradient's as gradient items. `image` answers a
// URL's picture (none: not drawn yet); `opacity` fades every colour.
std::vector<LayerPaint> PaintBackgroundLayers(
    const Backgrounds& backgrounds, const BackgroundBoxes& boxes,
    const std::function<std::optional<BackgroundPicture>(const std::string& url)>& image, float opacity);

// A gradient's item filling `area` (its tile), its stops placed along its line, ray or turn.
std::optional<DisplayItem> GradientItem(const Gradient& gradient, const BackgroundArea& area, float opacity);

}  // namespace engine::layout::internal

#endif  // BRONTILE_ENGINE_RENDERER_PAGE_LAYOUT_BACKGROUND_H_
