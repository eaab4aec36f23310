// A box's backgrounds: the values the background properties read (positions of one to four
// words, layer lists, the gradients' grammar and what it refuses), where the stops of each kind
// of gradient fall, and the display items a laid-out box's layers make (bottom to top, in their
// origin and clip boxes, spaced and rounded repeats), with a positioned box clipped by every
// rounded ancestor that clips it.
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/renderer/dom_document.h"
#include "engine/renderer/page_layout.h"
#include "engine/renderer/page_layout_background.h"

namespace engine::layout {
namespace {

using internal::BackgroundPosition;
using internal::Gradient;
using internal::LengthPercent;

struct Page {
  std::unique_ptr<DomDocument> document;
  LayoutResult result;
};

Page LayOut(const std::string& html, LayoutInput input = {}) {
  Page page;
  page.document = DomDocument::Parse(html);
  input.document = page.document.get();
  input.width = 800;
  input.height = 600;
  page.result = LayOutPage(input);
  return page;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find(' ', at);
    words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return words;
}

TEST(PageBackgroundTest, PositionsTakeOneToFourWords) {
  struct Case {
    const char* words;
    LengthPercent x, y;
  } cases[] = {
      {"center", {0, 50}, {0, 50}},
      {"left", {0, 0}, {0, 50}},
      {"bottom", {0, 50}, {0, 100}},
      {"10px", {10, 0}, {0, 50}},
      {"25% 2em", {0, 25}, {32, 0}},
      {"top right", {0, 100}, {0, 0}},
      {"right top", {0, 100}, {0, 0}},
      {"center bottom", {0, 50}, {0, 100}},
      {"right 10px bottom 20%", {-10, 100}, {0, 80}},
      {"bottom 5px left 3px", {3, 0}, {-5, 100}},
      {"right 10px top", {-10, 100}, {0, 0}},
      {"left bottom 20px", {0, 0}, {-20, 100}},
      {"center top 4px", {0, 50}, {4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::optional<BackgroundPosition> position = internal::ParseBackgroundPosition(Words(c.words), 16);
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(position->x, c.x);
    EXPECT_EQ(position->y, c.y);
  }
  for (const char* bad : {"left right", "top bottom", "10px left", "top 10px", "center 10px top", "left 10px 20px",
                          "right 10px bottom 20% 3px", "left 1px right 2px", "middle", "1px 2px 3px", "left top left"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(internal::ParseBackgroundPosition(Words(bad), 16).has_value());
  }
}

TEST(PageBackgroundTest, LayerListsGiveEachLayerItsValues) {
  internal::Backgrounds b;
  uint32_t color = 0;
  ASSERT_TRUE(internal::ApplyBackgroundShorthand(
      &b, &color,
      "url(a.png) right 10px bottom 20% / 5px auto no-repeat content-box, "
      "linear-gradient(red, blue) fixed padding-box text space round, #010203",
      0xFF000000u, 16));
  ASSERT_EQ(b.images.size(), 3u);
  EXPECT_EQ(b.images[0].url, "a.png");
  EXPECT_TRUE(b.images[1].gradient.has_value());
  EXPECT_TRUE(b.images[2].none());
  EXPECT_EQ(color, 0xFF010203u);
  EXPECT_EQ(b.positions[0], (BackgroundPosition{{-10, 100}, {0, 80}}));
  EXPECT_EQ(b.positions[1], BackgroundPosition{});
  EXPECT_EQ(b.sizes[0].width, (LengthPercent{5, 0}));
  EXPECT_FALSE(b.sizes[0].height.has_value());
  using R = internal::BackgroundRepeat;
  EXPECT_EQ(b.repeats[0], (internal::BackgroundRepeats{R::kNoRepeat, R::kNoRepeat}));
  EXPECT_EQ(b.repeats[1], (internal::BackgroundRepeats{R::kSpace, R::kRound}));
  using Box = internal::BackgroundBox;
  // One box names both; two the origin, then the clip.
  EXPECT_EQ(b.origins, (std::vector<Box>{Box::kContent, Box::kPadding, Box::kPadding}));
  EXPECT_EQ(b.clips, (std::vector<Box>{Box::kContent, Box::kText, Box::kBorder}));
  EXPECT_EQ(b.attachments[1], internal::BackgroundAttachment::kFixed);

  // A longhand's list; one that is not wholly the property's changes nothing.
  ASSERT_TRUE(internal::ApplyBackgroundLonghand(&b, "background-clip", "padding-box, content-box", 0, 16));
  EXPECT_EQ(b.clips, (std::vector<Box>{Box::kPadding, Box::kContent}));
  ASSERT_TRUE(internal::ApplyBackgroundLonghand(&b, "background-position-x", "right 4px, 10%", 0, 16));
  EXPECT_EQ(b.positions[0].x, (LengthPercent{-4, 100}));
  EXPECT_EQ(b.positions[0].y, (LengthPercent{0, 80}));
  EXPECT_EQ(b.positions[1].x, (LengthPercent{0, 10}));
  const internal::Backgrounds kept = b;
  for (auto [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"background-clip", "padding-box, middle-box"},
           {"background-origin", "text"},
           {"background-repeat", "repeat,"},
           {"background-size", "-1px"},
           {"background-image", "url(a.png), linear-gradient(red)"},
           {"background-attachment", "sticky"},
           {"background-position", "left right"}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(internal::ApplyBackgroundLonghand(&b, name, value, 0, 16));
    EXPECT_EQ(b, kept);
  }
  for (const char* bad : {"red, url(a.png)", "url(a.png) url(b.png)", "/ cover", "center / ", "left 1px right 2px",
                          "url(a.png),, red", "fixed scroll"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(internal::ApplyBackgroundShorthand(&b, &color, bad, 0, 16));
    EXPECT_EQ(b, kept);
  }
}

TEST(PageBackgroundTest, MathFunctionsReadAsPixelsAndAPercentage) {
  internal::Backgrounds b;
  ASSERT_TRUE(internal::ApplyBackgroundLonghand(&b, "background-position", "calc(50% - 10px) calc(1em + 25%)", 0, 16));
  EXPECT_EQ(b.positions[0], (BackgroundPosition{{-10, 50}, {16, 25}}));
  ASSERT_TRUE(internal::ApplyBackgroundLonghand(&b, "background-position", "right calc(10px + 5%) top min(4px, 1em)",
                                                0, 16));
  EXPECT_EQ(b.positions[0], (BackgroundPosition{{-10, 95}, {4, 0}}));
  ASSERT_TRUE(internal::ApplyBackgroundLonghand(&b, "background-size", "calc(100% - 10px) clamp(1px, 2em, 40px)", 0, 16));
  EXPECT_EQ(b.sizes[0].width, (LengthPercent{-10, 100}));
  EXPECT_EQ(b.sizes[0].height, (LengthPercent{32, 0}));
  const internal::Backgrounds kept = b;
  // Comparing a length with a percentage fits no pixels-and-percentage pair; nor is a product of
  // lengths one.
  for (auto [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"background-position", "max(10px, 50%) top"},
           {"background-size", "calc(2px * 3px)"},
           {"background-size", "calc(10px +)"}}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(internal::ApplyBackgroundLonghand(&b, name, value, 0, 16));
    EXPECT_EQ(b, kept);
  }
  // A size that comes to nothing at the box's size draws nothing; at a larger box it draws.
  auto layers = [](const std::string& width) {
    const Page page = LayOut("<div style='width:" + width + ";height:20px;background:linear-gradient(red, blue) "
                             "no-repeat;background-size:calc(100% - 50px) 100%'></div>");
    size_t count = 0;
    for (const auto& item : page.result.display_list.items)
      if (item.kind == DisplayItem::Kind::kLinearGradient) ++count;
    return count;
  };
  EXPECT_EQ(layers("40px"), 0u);
  EXPECT_EQ(layers("100px"), 1u);
}

TEST(PageBackgroundTest, GradientsReadTheirShapesAndStops) {
  struct Case {
    const char* text;
    Gradient::Kind kind;
    bool repeating, circle;
    Gradient::Extent extent;
    std::optional<LengthPercent> rx, ry;
    BackgroundPosition at;
    float from;
    size_t stops;
  } cases[] = {
      {"radial-gradient(red, blue)", Gradient::Kind::kRadial, false, false, Gradient::Extent::kFarthestCorner, {}, {},
       {{0, 50}, {0, 50}}, 0, 2},
      {"radial-gradient(circle closest-side at 10px 20%, red, blue)", Gradient::Kind::kRadial, false, true,
       Gradient::Extent::kClosestSide, {}, {}, {{10, 0}, {0, 20}}, 0, 2},
      {"radial-gradient(farthest-side ellipse at right bottom, red, blue)", Gradient::Kind::kRadial, false, false,
       Gradient::Extent::kFarthestSide, {}, {}, {{0, 100}, {0, 100}}, 0, 2},
      {"radial-gradient(20px, red, blue)", Gradient::Kind::kRadial, false, true, Gradient::Extent::kFarthestCorner,
       LengthPercent{20, 0}, LengthPercent{20, 0}, {{0, 50}, {0, 50}}, 0, 2},
      {"repeating-radial-gradient(10px 50%, red, blue 10%)", Gradient::Kind::kRadial, true, false,
       Gradient::Extent::kFarthestCorner, LengthPercent{10, 0}, LengthPercent{0, 50}, {{0, 50}, {0, 50}}, 0, 2},
      {"conic-gradient(from 90deg at 25% 75%, red, 30%, blue 0.5turn)", Gradient::Kind::kConic, false, false,
       Gradient::Extent::kFarthestCorner, {}, {}, {{0, 25}, {0, 75}}, 90, 3},
      {"repeating-conic-gradient(red 0 10%, blue 10% 20%)", Gradient::Kind::kConic, true, false,
       Gradient::Extent::kFarthestCorner, {}, {}, {{0, 50}, {0, 50}}, 0, 2},
      {"repeating-linear-gradient(45deg, red 0 5px, blue 5px 10px)", Gradient::Kind::kLinear, true, false,
       Gradient::Extent::kFarthestCorner, {}, {}, {{0, 50}, {0, 50}}, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Gradient> g = internal::ParseGradient(c.text, 0xFF000000u, 16);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->kind, c.kind);
    EXPECT_EQ(g->repeating, c.repeating);
    EXPECT_EQ(g->circle, c.circle);
    EXPECT_EQ(g->extent, c.extent);
    EXPECT_EQ(g->radius_x, c.rx);
    EXPECT_EQ(g->radius_y, c.ry);
    EXPECT_EQ(g->at, c.at);
    EXPECT_EQ(g->from, c.from);
    EXPECT_EQ(g->stops.size(), c.stops);
  }
  // Double positions and hints keep their places; a conic angle is a share of a turn.
  const std::optional<Gradient> conic = internal::ParseGradient("conic-gradient(red 90deg 50%, 75%, blue)", 0, 16);
  ASSERT_TRUE(conic.has_value());
  EXPECT_EQ(conic->stops[0].position, (LengthPercent{0, 25}));
  EXPECT_EQ(conic->stops[0].second, (LengthPercent{0, 50}));
  EXPECT_TRUE(conic->stops[1].hint);
  for (const char* bad : {
           "radial-gradient(red)", "radial-gradient(circle 10%, red, blue)", "radial-gradient(circle 1px 2px, red, blue)",
           "radial-gradient(ellipse 5px, red, blue)", "radial-gradient(closest-side 5px, red, blue)",
           "radial-gradient(square, red, blue)", "radial-gradient(at, red, blue)", "radial-gradient(-5px, red, blue)",
           "conic-gradient(from 10px, red, blue)", "conic-gradient(red 10px, blue)", "conic-gradient(from, red, blue)",
           "linear-gradient(red, 10%, 20%, blue)", "linear-gradient(10%, red, blue)", "linear-gradient(red, blue, 10%)",
           "linear-gradient(red 1px 2px 3px, blue)", "linear-gradient(red, , blue)", "repeating-gradient(red, blue)",
           "elliptic-gradient(red, blue)", "radial-gradient(red, blue"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(internal::ParseGradient(bad, 0, 16).has_value());
  }
}

// Where the stops of each kind fall over a 200x100 tile at (0, 0).
TEST(PageBackgroundTest, StopsFallAlongTheirLineRayOrTurn) {
  using Stop = DisplayItem::Stop;
  const internal::BackgroundArea tile{0, 0, 200, 100};
  auto item = [&](const char* text) {
    std::optional<Gradient> g = internal::ParseGradient(text, 0, 16);
    EXPECT_TRUE(g.has_value()) << text;
    return g ? internal::GradientItem(*g, tile, 1) : std::nullopt;
  };
  struct Case {
    const char* text;
    DisplayItem::Kind kind;
    float cx, cy, rx, ry;
    std::vector<Stop> stops;
    bool repeats = false;
  } cases[] = {
      // The farthest corner's ellipse: the sides' proportions through the corner.
      {"radial-gradient(red, blue)", DisplayItem::Kind::kRadialGradient, 100, 50, 100 * float(M_SQRT2),
       50 * float(M_SQRT2), {{0, 0xFFFF0000u}, {1, 0xFF0000FFu}}},
      {"radial-gradient(closest-side at 50px 50%, red, blue)", DisplayItem::Kind::kRadialGradient, 50, 50, 50, 50,
       {{0, 0xFFFF0000u}, {1, 0xFF0000FFu}}},
      {"radial-gradient(circle farthest-side at 50px 25px, red, blue)", DisplayItem::Kind::kRadialGradient, 50, 25,
       150, 150, {{0, 0xFFFF0000u}, {1, 0xFF0000FFu}}},
      {"radial-gradient(circle closest-corner at 40px 30px, red, blue)", DisplayItem::Kind::kRadialGradient, 40, 30,
       50, 50, {{0, 0xFFFF0000u}, {1, 0xFF0000FFu}}},
      // A stop past the ellipse grows it; lengths lie along the ray to its right.
      {"radial-gradient(circle 10px, red, blue 20px)", DisplayItem::Kind::kRadialGradient, 100, 50, 20, 20,
       {{0, 0xFFFF0000u}, {1, 0xFF0000FFu}}},
      {"radial-gradient(40px 20px, red 10px, blue 50%)", DisplayItem::Kind::kRadialGradient, 100, 50, 40, 20,
       {{0, 0xFFFF0000u}, {0.25f, 0xFFFF0000u}, {0.5f, 0xFF0000FFu}, {1, 0xFF0000FFu}}},
      // A repeating one keeps its stops as they are, for the painter to repeat.
      {"repeating-radial-gradient(circle 10px, red 2px, blue 6px)", DisplayItem::Kind::kRadialGradient, 100, 50, 10,
       10, {{0.2f, 0xFFFF0000u}, {0.6f, 0xFF0000FFu}}, true},
      {"conic-gradient(from 45deg at 20% 40%, red, blue 180deg, lime)", DisplayItem::Kind::kConicGradient, 40, 40, 0,
       0, {{0, 0xFFFF0000u}, {0.5f, 0xFF0000FFu}, {1, 0xFF00FF00u}}},
      // Stops outside the turn are cut at its ends, their colours mixed there.
      {"conic-gradient(red -50%, blue 50%)", DisplayItem::Kind::kConicGradient, 100, 50, 0, 0,
       {{0, 0xFF800080u}, {0.5f, 0xFF0000FFu}, {1, 0xFF0000FFu}}},
      {"conic-gradient(red 0 25%, blue 25% 50%, lime 50%)", DisplayItem::Kind::kConicGradient, 100, 50, 0, 0,
       {{0, 0xFFFF0000u}, {0.25f, 0xFFFF0000u}, {0.25f, 0xFF0000FFu}, {0.5f, 0xFF0000FFu}, {0.5f, 0xFF00FF00u},
        {1, 0xFF00FF00u}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<DisplayItem> g = item(c.text);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->kind, c.kind);
    EXPECT_EQ(g->repeating, c.repeats ? 1u : 0u);
    EXPECT_NEAR(g->start_x, c.cx, 1e-3);
    EXPECT_NEAR(g->start_y, c.cy, 1e-3);
    EXPECT_NEAR(g->radius_x, c.rx, 1e-3);
    EXPECT_NEAR(g->radius_y, c.ry, 1e-3);
    ASSERT_EQ(g->stops.size(), c.stops.size());
    for (size_t i = 0; i < c.stops.size(); ++i) {
      EXPECT_NEAR(g->stops[i].offset, c.stops[i].offset, 1e-5) << i;
      EXPECT_EQ(g->stops[i].color, c.stops[i].color) << i;
    }
  }
  // A hint bends the mix: a hint at 20% is half way by then, the stops between rising steeply.
  const std::optional<DisplayItem> hinted = item("linear-gradient(90deg, #000000, 20%, #ffffff)");
  ASSERT_TRUE(hinted.has_value());
  ASSERT_EQ(hinted->stops.size(), 10u);
  float last = 0;
  for (const Stop& stop : hinted->stops) {
    const float grey = float(stop.color & 0xFF) / 255;
    EXPECT_GE(grey, last);
    last = grey;
    if (std::fabs(stop.offset - 0.2f) < 0.05f) {
      EXPECT_NEAR(grey, 0.5f, 0.12f) << stop.offset;
    }
  }
  // A hint half way is no hint; one at a stop jumps there.
  EXPECT_EQ(item("linear-gradient(red, 50%, blue)")->stops.size(), 2u);
  const std::optional<DisplayItem> jump = item("linear-gradient(red 20%, 20%, blue 60%)");
  ASSERT_TRUE(jump.has_value());
  EXPECT_EQ(jump->stops[1].offset, 0.2f);
  EXPECT_EQ(jump->stops[1].color, 0xFF0000FFu);
}

// A 100x60 box (its content box 80x40 at (10, 10) inside 10px of padding) with two layers over a
// colour.
TEST(PageBackgroundTest, LayersPaintBottomToTopInTheirBoxes) {
  LayoutInput input;
  input.background_image = [](const std::string& url) -> std::optional<LayoutImage> {
    if (url == "a.png") return LayoutImage{7, 20, 10};
    return std::nullopt;
  };
  const Page page = LayOut(
      "<body style='margin:0'><div style='width:80px;height:40px;padding:10px;"
      "background:url(a.png) no-repeat left 5px top 5px content-box, radial-gradient(red, blue) border-box padding-box, "
      "#010203'>",
      input);
  const std::vector<DisplayItem>& items = page.result.display_list.items;
  ASSERT_EQ(items.size(), 3u);
  // The colour under the bottom layer's clip (the padding box), the gradient, then the picture.
  EXPECT_EQ(items[0].kind, DisplayItem::Kind::kRect);
  EXPECT_EQ(std::make_tuple(items[0].x, items[0].y, items[0].width, items[0].height),
            std::make_tuple(0.f, 0.f, 100.f, 60.f));
  EXPECT_EQ(items[1].kind, DisplayItem::Kind::kRadialGradient);
  EXPECT_EQ(std::make_tuple(items[1].x, items[1].y, items[1].width, items[1].height),
            std::make_tuple(0.f, 0.f, 100.f, 60.f));
  EXPECT_EQ(items[2].kind, DisplayItem::Kind::kImagePattern);
  EXPECT_EQ(std::make_tuple(items[2].tile_x, items[2].tile_y, items[2].tile_width, items[2].tile_height),
            std::make_tuple(15.f, 15.f, 20.f, 10.f));
  EXPECT_EQ(std::make_tuple(items[2].x, items[2].y, items[2].width, items[2].height),
            std::make_tuple(15.f, 15.f, 20.f, 10.f));
  EXPECT_EQ(items[2].repeat, 0u);

  // The colour follows the bottom layer's clip: a content-box clip leaves the padding bare.
  const Page content = LayOut("<body style='margin:0'><div style='width:80px;height:40px;padding:10px;"
                              "background:#ff0000 content-box'>");
  ASSERT_EQ(content.result.display_list.items.size(), 1u);
  const DisplayItem& colour = content.result.display_list.items[0];
  EXPECT_EQ(std::make_tuple(colour.x, colour.y, colour.width, colour.height), std::make_tuple(10.f, 10.f, 80.f, 40.f));
}

TEST(PageBackgroundTest, SpacedAndRoundedRepeatsFitWholeCopies) {
  LayoutInput input;
  input.background_image = [](const std::string&) -> std::optional<LayoutImage> { return LayoutImage{3, 30, 10}; };
  // space across a 100px area: three copies 5px apart, the first and last at its edges; round
  // down it: 40 / 10 gives four copies, as across round 100 / 30 gives three 33.3px wide.
  const Page spaced = LayOut(
      "<body style='margin:0'><div style='width:100px;height:10px;background:url(a.png) space no-repeat'></div>"
      "<div style='width:100px;height:40px;background:url(a.png) round'></div>",
      input);
  const std::vector<DisplayItem>& items = spaced.result.display_list.items;
  ASSERT_EQ(items.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].kind, DisplayItem::Kind::kImage);
    EXPECT_NEAR(items[i].x, float(i) * 35, 1e-3) << i;
    EXPECT_EQ(items[i].width, 30.f);
  }
  const DisplayItem& round = items[3];
  EXPECT_EQ(round.kind, DisplayItem::Kind::kImagePattern);
  EXPECT_NEAR(round.tile_width, 100.f / 3, 1e-3);
  EXPECT_NEAR(round.tile_height, 10.f, 1e-3);
  EXPECT_EQ(round.repeat, DisplayItem::kRepeatX | DisplayItem::kRepeatY);
  // Round on one axis keeps the picture's proportions on the other.
  const Page one = LayOut("<body style='margin:0'><div style='width:100px;height:40px;background:url(a.png) round repeat'>",
                          input);
  EXPECT_NEAR(one.result.display_list.items.at(0).tile_height, 10.f / 0.9f, 1e-3);
  // A gradient sized smaller than its area repeats as copies of its tile.
  const Page tiles = LayOut(
      "<body style='margin:0'><div style='width:40px;height:20px;"
      "background:linear-gradient(red, blue) 0 0 / 10px 10px'>");
  const std::vector<DisplayItem>& copies = tiles.result.display_list.items;
  ASSERT_EQ(copies.size(), 8u);
  EXPECT_EQ(std::make_tuple(copies[5].x, copies[5].y, copies[5].start_x, copies[5].end_y),
            std::make_tuple(10.f, 10.f, 15.f, 20.f));
}

// A URL a given sheet names is resolved against that sheet's URL; one of a sheet of no URL (a
// style element's, a style attribute's) reaches the frame as written, for the document's URL.
TEST(PageBackgroundTest, SheetsResolveTheirURLsAgainstTheirOwn) {
  std::vector<std::string> asked;
  LayoutInput input;
  input.sheets_given = true;
  input.sheets = {"#a { background: url(pic.png) } #b { background-image: url('../up.png'), url(\"data:,x\") }",
                  "#c { background: URL(pic.png) }",
                  "#d { background: linear-gradient(red, blue), url(/root.png) }"};
  input.sheet_urls = {"file:///app/css/one.css", "", "file:///app/css/deep/three.css"};
  input.background_image = [&](const std::string& url) -> std::optional<LayoutImage> {
    asked.push_back(url);
    return std::nullopt;
  };
  LayOut("<div id=a style='height:5px'></div><div id=b style='height:5px'></div><div id=c style='height:5px'></div>"
         "<div id=d style='height:5px'></div><div style='height:5px;background:url(own.png)'></div>",
         input);
  EXPECT_EQ(asked, (std::vector<std::string>{"file:///app/css/pic.png", "data:,x", "file:///app/up.png", "pic.png",
                                             "file:///root.png", "own.png"}));
}

// An absolute box inside two rounded boxes that clip: each one's rounded clip around it, the
// outer first; one that does not clip or lies outside its containing block leaves it be.
TEST(PageBackgroundTest, APositionedBoxIsClippedByEveryRoundedAncestor) {
  const Page page = LayOut(
      "<body style='margin:0'><div style='position:relative;width:100px;height:100px;overflow:hidden;"
      "border-radius:20px'><div style='width:80px;height:80px;overflow:hidden;border-radius:10px'>"
      "<div style='position:relative'><div style='position:absolute;width:200px;height:200px;background:#ff0000'>"
      "</div></div></div></div>");
  const std::vector<DisplayItem>& items = page.result.display_list.items;
  std::vector<std::string> kinds;
  for (const DisplayItem& item : items) {
    if (item.kind == DisplayItem::Kind::kRoundClip) kinds.push_back("rclip:" + std::to_string(int(item.radii[0])));
    if (item.kind == DisplayItem::Kind::kEndClip) kinds.push_back("end");
    if (item.kind == DisplayItem::Kind::kRect) kinds.push_back("rect");
  }
  // The boxes' own clips of their flow; the relative box and the absolute one inside both again.
  EXPECT_EQ(kinds, (std::vector<std::string>{"rclip:20", "rclip:10", "end", "end", "rclip:20", "rclip:10", "end", "end",
                                             "rclip:20", "rclip:10", "rect", "end", "end"}));
}

}  // namespace
}  // namespace engine::layout
