// The page's display list as it travels: what the renderer writes reads back the same, and the
// browser's reader refuses whole every list it cannot trust (cut short, past its limits, with an
// unknown kind, a coordinate that is no number, text that is not UTF-8, clips that do not nest,
// rounded shapes of bad radii, rings and patterns that are no shapes, gradients and shadows out of
// their ranges),
// an image message the same way, then the fuzzer's checks
// over every file of BRONTILE_DISPLAY_LIST_CORPUS.
#include "engine/common/page_display_list.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/common/channel_message.h"
#include "fuzz/corpus_files.h"
#include "fuzz/engine_display_list/display_list_input.h"

namespace engine {
namespace {

PageDisplayList Sample() {
  PageDisplayList list;
  list.width = 640;
  list.height = 480;
  list.background = 0xFF102030u;
  DisplayItem rect;
  rect.x = 8;
  rect.y = 8.5f;
  rect.width = 100;
  rect.height = 2;
  rect.color = 0xFFFF0000u;
  list.items.push_back(rect);
  DisplayItem text;
  text.kind = DisplayItem::Kind::kText;
  text.x = 8;
  text.y = 12;
  text.width = 40;
  text.height = 18;
  text.color = 0xFF000000u;
  text.pen_x = 8;
  text.baseline = 26;
  text.size = 16;
  text.weight = 700;
  text.slant = 1;
  text.family = "'DejaVu Serif', serif";
  text.text = "Caf\xC3\xA9";
  list.items.push_back(text);
  return list;
}

DisplayItem Clip(float x, float y, float width, float height) {
  DisplayItem clip;
  clip.kind = DisplayItem::Kind::kClip;
  clip.x = x;
  clip.y = y;
  clip.width = width;
  clip.height = height;
  return clip;
}

DisplayItem EndClip() {
  DisplayItem end;
  end.kind = DisplayItem::Kind::kEndClip;
  return end;
}

TEST(PageDisplayListTest, AListReadsBackAsWritten) {
  PageDisplayList list = Sample();
  // Clips around the text, one within the other.
  list.items.insert(list.items.begin() + 1, {Clip(0, 0, 50, 50), Clip(-10, 4, 20, 0)});
  list.items.insert(list.items.end(), {EndClip(), EndClip()});
  const std::string bytes = WriteDisplayList(list);
  EXPECT_EQ(ReadDisplayList(bytes), list);
  EXPECT_EQ(ReadDisplayList(WriteDisplayList(PageDisplayList())), PageDisplayList());
}

// Writes the sample with one change made to its record first.
std::string Altered(const std::function<void(PageDisplayList*)>& change) {
  PageDisplayList list = Sample();
  change(&list);
  return WriteDisplayList(list);
}

TEST(PageDisplayListTest, WhatCannotBeTrustedIsRefused) {
  const std::string good = WriteDisplayList(Sample());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::string unknown_kind = good;
  // The first item's kind follows the four words of the list's head: one past the last kind.
  unknown_kind[16] = char(uint32_t(DisplayItem::Kind::kShadow) + 1);
  std::string huge_count = good;
  huge_count[12] = char(0xFF);
  huge_count[13] = char(0xFF);
  huge_count[14] = char(0xFF);
  huge_count[15] = char(0x7F);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 1)},
      {"bytes past its end", good + "x"},
      {"an unknown kind", unknown_kind},
      {"more items than bytes", huge_count},
      {"a negative view", Altered([](PageDisplayList* l) { l->width = -1; })},
      {"a view past the largest", Altered([](PageDisplayList* l) { l->height = kMaxDisplayExtent + 1; })},
      {"a coordinate that is no number", Altered([&](PageDisplayList* l) { l->items[0].x = nan; })},
      {"an endless coordinate", Altered([&](PageDisplayList* l) { l->items[0].y = -inf; })},
      {"a coordinate too far", Altered([](PageDisplayList* l) { l->items[0].x = 2 * kMaxDisplayCoordinate; })},
      {"a negative width", Altered([](PageDisplayList* l) { l->items[0].width = -1; })},
      {"a baseline that is no number", Altered([&](PageDisplayList* l) { l->items[1].baseline = nan; })},
      {"a face of no size", Altered([](PageDisplayList* l) { l->items[1].size = 0; })},
      {"a face too large", Altered([](PageDisplayList* l) { l->items[1].size = kMaxDisplayTextSize * 2; })},
      {"a weight past the scale", Altered([](PageDisplayList* l) { l->items[1].weight = 1001; })},
      {"an unknown slant", Altered([](PageDisplayList* l) { l->items[1].slant = 3; })},
      {"text that is not UTF-8", Altered([](PageDisplayList* l) { l->items[1].text = "\xC3\x28"; })},
      {"an encoded surrogate", Altered([](PageDisplayList* l) { l->items[1].text = "\xED\xA0\x80"; })},
      {"an overlong form", Altered([](PageDisplayList* l) { l->items[1].family = "\xC0\xAF"; })},
      {"text too long", Altered([](PageDisplayList* l) { l->items[1].text.assign(kMaxDisplayTextBytes + 1, 'a'); })},
      {"a family too long",
       Altered([](PageDisplayList* l) { l->items[1].family.assign(kMaxDisplayFamilyBytes + 1, 'a'); })},
      {"a clip's end with no clip", Altered([](PageDisplayList* l) { l->items.push_back(EndClip()); })},
      {"a clip left open", Altered([](PageDisplayList* l) { l->items.insert(l->items.begin(), Clip(0, 0, 9, 9)); })},
      {"a clip's end before its clip", Altered([](PageDisplayList* l) {
         l->items.insert(l->items.begin(), EndClip());
         l->items.push_back(Clip(0, 0, 1, 1));
       })},
      {"a clip of negative height", Altered([](PageDisplayList* l) {
         l->items.insert(l->items.begin(), {Clip(0, 0, 5, -1), EndClip()});
       })},
      {"clips nested too deep", Altered([](PageDisplayList* l) {
         l->items.insert(l->items.begin(), kMaxDisplayClipDepth + 1, Clip(0, 0, 5, 5));
         l->items.insert(l->items.end(), kMaxDisplayClipDepth + 1, EndClip());
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(ReadDisplayList(c.bytes, &error), std::nullopt);
    EXPECT_FALSE(error.empty());
  }
  // A list larger than a payload may be is refused before a byte of it is read.
  std::string error;
  EXPECT_EQ(ReadDisplayList(std::string(kMaxDisplayListBytes + 1, '\0'), &error), std::nullopt);
  EXPECT_EQ(error, "the list is too large");
}

DisplayItem Image(uint32_t id, float x, float y, float width, float height) {
  DisplayItem image;
  image.kind = DisplayItem::Kind::kImage;
  image.x = x;
  image.y = y;
  image.width = width;
  image.height = height;
  image.image = id;
  return image;
}

TEST(PageDisplayListTest, ImagesAreNamedByIdAndTravelOnce) {
  PageDisplayList list = Sample();
  list.items.insert(list.items.end(), {Clip(0, 0, 30, 30), Image(7, -5, 0, 40, 30), EndClip(), Image(3, 50, 50, 2, 1),
                                       Image(7, 0, 100, 4, 3)});
  EXPECT_EQ(ReadDisplayList(WriteDisplayList(list)), list);
  // Each image once, in the order first drawn.
  EXPECT_EQ(DisplayListImages(list), (std::vector<uint32_t>{7, 3}));
  EXPECT_TRUE(DisplayListImages(Sample()).empty());

  PageImagePixels image;
  image.id = 7;
  image.width = 2;
  image.height = 3;
  image.pixels = std::string("ÿ", 4) + std::string(20, '');
  EXPECT_EQ(ReadPageImage(WritePageImage(image)), image);

  // An image item of no id.
  std::string error;
  EXPECT_EQ(ReadDisplayList(Altered([](PageDisplayList* l) { l->items.push_back(Image(0, 0, 0, 1, 1)); }), &error),
            std::nullopt);
  EXPECT_EQ(error, "an image item names no image");
  // Cut within the image item's id.
  const std::string with_image = Altered([](PageDisplayList* l) { l->items.push_back(Image(9, 0, 0, 1, 1)); });
  EXPECT_EQ(ReadDisplayList(with_image.substr(0, with_image.size() - 2)), std::nullopt);

  auto altered = [&](const std::function<void(PageImagePixels*)>& change) {
    PageImagePixels copy = image;
    change(&copy);
    return WritePageImage(copy);
  };
  // Claims past the bounds are refused from the head alone: no pixels need follow.
  auto head = [](uint32_t id, int32_t width, int32_t height, uint32_t pixel_bytes) {
    PayloadWriter out;
    out.U32(id).I32(width).I32(height).U32(pixel_bytes);
    return out.TakeBytes();
  };
  const std::string good = WritePageImage(image);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 1)},
      {"bytes past its end", good + "x"},
      {"no id", altered([](PageImagePixels* i) { i->id = 0; })},
      {"no width", altered([](PageImagePixels* i) { i->width = 0; })},
      {"a negative height", altered([](PageImagePixels* i) { i->height = -3; })},
      {"fewer pixels than its size", altered([](PageImagePixels* i) { i->pixels.pop_back(); })},
      {"more pixels than its size", altered([](PageImagePixels* i) { i->pixels += "abcd"; })},
      {"a side past the largest", head(1, kMaxDisplayImageSide + 1, 1, 0)},
      {"more bytes than an image may hold", head(1, kMaxDisplayImageSide, kMaxDisplayImageSide, 0)},
      {"a pixel count that overflows 32 bits", head(1, 65536, 65536, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_EQ(ReadPageImage(c.bytes, &why), std::nullopt);
    EXPECT_FALSE(why.empty());
  }
}

DisplayItem RoundRect(float x, float y, float width, float height, DisplayItem::Radii radii) {
  DisplayItem item;
  item.kind = DisplayItem::Kind::kRoundRect;
  item.x = x;
  item.y = y;
  item.width = width;
  item.height = height;
  item.color = 0xFFFF0000u;
  item.radii = radii;
  return item;
}

DisplayItem RoundClip(float x, float y, float width, float height, DisplayItem::Radii radii) {
  DisplayItem item = RoundRect(x, y, width, height, radii);
  item.kind = DisplayItem::Kind::kRoundClip;
  item.color = 0;
  return item;
}

// A 2-wide ring around a 20 x 10 box at (10, 10), corners of 4.
DisplayItem Ring(uint32_t sides) {
  DisplayItem item = RoundRect(10, 10, 20, 10, {4, 4, 4, 4, 4, 4, 4, 4});
  item.kind = DisplayItem::Kind::kRing;
  item.inner_x = 12;
  item.inner_y = 12;
  item.inner_width = 16;
  item.inner_height = 6;
  item.inner_radii = {2, 2, 2, 2, 2, 2, 2, 2};
  item.sides = sides;
  return item;
}

DisplayItem Pattern(uint32_t id, uint32_t repeat) {
  DisplayItem item;
  item.kind = DisplayItem::Kind::kImagePattern;
  item.x = 0;
  item.y = 0;
  item.width = 100;
  item.height = 50;
  item.image = id;
  item.tile_x = -3.5f;
  item.tile_y = 10;
  item.tile_width = 16;
  item.tile_height = 8;
  item.repeat = repeat;
  return item;
}

DisplayItem Gradient(std::vector<DisplayItem::Stop> stops) {
  DisplayItem item;
  item.kind = DisplayItem::Kind::kLinearGradient;
  item.width = 100;
  item.height = 50;
  item.start_x = 50;
  item.end_x = 50;
  item.end_y = 50;
  item.stops = std::move(stops);
  return item;
}

TEST(PageDisplayListTest, RoundedShapesAndPatternsReadBackAndBadOnesAreRefused) {
  PageDisplayList list = Sample();
  list.items.insert(list.items.end(),
                    {RoundRect(0, 0, 50, 20, {10, 5, 0, 0, 25, 20, 1, 1}),
                     RoundClip(5, 5, 40, 40, {20, 20, 20, 20, 20, 20, 20, 20}), Ring(DisplayItem::kAllSides),
                     Clip(0, 0, 10, 10), Pattern(4, DisplayItem::kRepeatX), EndClip(), EndClip(),
                     Ring(DisplayItem::kTopSide | DisplayItem::kLeftSide), Pattern(9, 0), Image(4, 0, 0, 1, 1),
                     Gradient({{0, 0xFFFF0000u}, {0.5f, 0x8000FF00u}, {0.5f, 0xFF0000FFu}, {1, 0}})});
  EXPECT_EQ(ReadDisplayList(WriteDisplayList(list)), list);
  // A pattern's image is drawn as an image item's is.
  EXPECT_EQ(DisplayListImages(list), (std::vector<uint32_t>{4, 9}));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto with = [](std::vector<DisplayItem> items) {
    return Altered([&](PageDisplayList* l) { l->items.insert(l->items.end(), items.begin(), items.end()); });
  };
  auto ring = [](const std::function<void(DisplayItem*)>& change) {
    DisplayItem item = Ring(DisplayItem::kAllSides);
    change(&item);
    return item;
  };
  auto pattern = [](const std::function<void(DisplayItem*)>& change) {
    DisplayItem item = Pattern(5, 3);
    change(&item);
    return item;
  };
  const std::string cut = with({Ring(DisplayItem::kAllSides)});
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"a negative radius", with({RoundRect(0, 0, 9, 9, {1, 1, -1, 1, 0, 0, 0, 0})}), "an item's radii are out of range"},
      {"a radius that is no number", with({RoundRect(0, 0, 9, 9, {nan, 1, 1, 1, 0, 0, 0, 0})}),
       "an item's radii are out of range"},
      {"an endless radius", with({RoundClip(0, 0, 9, 9, {std::numeric_limits<float>::infinity(), 1, 0, 0, 0, 0, 0, 0}),
                                  EndClip()}),
       "an item's radii are out of range"},
      {"a rounded clip left open", with({RoundClip(0, 0, 9, 9, {1, 1, 1, 1, 1, 1, 1, 1})}), "a clip is never ended"},
      {"a ring cut short", cut.substr(0, cut.size() - 3), "the list is cut short"},
      {"a ring of no sides", with({Ring(0)}), "a ring draws no known sides"},
      {"a ring of an unknown side", with({Ring(16)}), "a ring draws no known sides"},
      {"a ring's inner edge left of its outer one", with({ring([](DisplayItem* r) { r->inner_x = 9; })}),
       "a ring's inner edge leaves its outer one"},
      {"a ring's inner edge past its outer one", with({ring([](DisplayItem* r) { r->inner_height = 9; })}),
       "a ring's inner edge leaves its outer one"},
      {"a ring's inner radius that is negative", with({ring([](DisplayItem* r) { r->inner_radii[5] = -2; })}),
       "a ring's inner edge is out of range"},
      {"a pattern of no image", with({pattern([](DisplayItem* p) { p->image = 0; })}), "an image item names no image"},
      {"a pattern's tile of no width", with({pattern([](DisplayItem* p) { p->tile_width = 0; })}),
       "a pattern's tile is out of range"},
      {"a pattern's tile that is no place", with({pattern([&](DisplayItem* p) { p->tile_y = nan; })}),
       "a pattern's tile is out of range"},
      {"a pattern's unknown repeat", with({pattern([](DisplayItem* p) { p->repeat = 4; })}),
       "a pattern repeats in no known way"},
      {"a gradient of no stops", with({Gradient({})}), "a gradient has no stops or too many"},
      {"a gradient of too many stops",
       with({Gradient(std::vector<DisplayItem::Stop>(kMaxDisplayGradientStops + 1, {0.5f, 0}))}),
       "a gradient has no stops or too many"},
      {"a gradient's stops going back", with({Gradient({{0.5f, 0}, {0.25f, 0}})}), "a gradient's stops are out of order"},
      {"a gradient's stop past its end", with({Gradient({{0, 0}, {1.5f, 0}})}), "a gradient's stops are out of order"},
      {"a gradient's stop before its start", with({Gradient({{-0.1f, 0}})}), "a gradient's stops are out of order"},
      {"a gradient's stop that is no number", with({Gradient({{nan, 0}})}), "a gradient's stops are out of order"},
      {"a gradient's line that is no place", with({[&] {
         DisplayItem g = Gradient({{0, 0}});
         g.end_y = nan;
         return g;
       }()}),
       "a gradient's line is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(ReadDisplayList(c.bytes, &error), std::nullopt);
    EXPECT_EQ(error, c.error);
  }
}

DisplayItem Radial(float rx, float ry, uint32_t repeating, std::vector<DisplayItem::Stop> stops) {
  DisplayItem item = Gradient(std::move(stops));
  item.kind = DisplayItem::Kind::kRadialGradient;
  item.end_x = item.end_y = 0;
  item.radius_x = rx;
  item.radius_y = ry;
  item.repeating = repeating;
  return item;
}

DisplayItem Conic(float angle, uint32_t repeating, std::vector<DisplayItem::Stop> stops) {
  DisplayItem item = Gradient(std::move(stops));
  item.kind = DisplayItem::Kind::kConicGradient;
  item.end_x = item.end_y = 0;
  item.angle = angle;
  item.repeating = repeating;
  return item;
}

DisplayItem Shadow(float blur, uint32_t inset) {
  DisplayItem item;
  item.kind = DisplayItem::Kind::kShadow;
  item.x = 12;
  item.y = -4;
  item.width = 40;
  item.height = 30;
  item.radii = {4, 4, 4, 4, 4, 4, 4, 4};
  item.color = 0x80000000u;
  // The box may lie anywhere around its shadow.
  item.inner_x = 10;
  item.inner_y = 0;
  item.inner_width = 36;
  item.inner_height = 26;
  item.inner_radii = {2, 2, 2, 2, 2, 2, 2, 2};
  item.blur = blur;
  item.inset = inset;
  return item;
}

TEST(PageDisplayListTest, GradientsOfEveryKindAndShadowsReadBackAndBadOnesAreRefused) {
  PageDisplayList list = Sample();
  DisplayItem repeating_line = Gradient({{-0.5f, 0xFFFF0000u}, {2.5f, 0xFF0000FFu}});
  repeating_line.repeating = 1;
  list.items.insert(list.items.end(),
                    {Radial(30, 20, 0, {{0, 0xFFFF0000u}, {1, 0xFF0000FFu}}),
                     Radial(0, 0, 1, {{-3, 0xFFFF0000u}, {0.25f, 0}, {40, 0xFF00FF00u}}),
                     Conic(-90, 0, {{0, 0xFFFF0000u}, {0.5f, 0xFF00FF00u}, {0.5f, 0xFF0000FFu}, {1, 0}}),
                     Conic(720, 1, {{0.1f, 0xFFFF0000u}, {0.2f, 0xFF0000FFu}}), repeating_line, Shadow(0, 0),
                     Shadow(kMaxDisplayShadowBlur, 1)});
  EXPECT_EQ(ReadDisplayList(WriteDisplayList(list)), list);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto with = [](std::vector<DisplayItem> items) {
    return Altered([&](PageDisplayList* l) { l->items.insert(l->items.end(), items.begin(), items.end()); });
  };
  auto changed = [](DisplayItem item, const std::function<void(DisplayItem*)>& change) {
    change(&item);
    return item;
  };
  const DisplayItem radial = Radial(30, 20, 0, {{0, 0}, {1, 0}});
  const DisplayItem conic = Conic(0, 0, {{0, 0}, {1, 0}});
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"a radial gradient of a negative radius", with({changed(radial, [](DisplayItem* g) { g->radius_y = -1; })}),
       "a gradient's line is out of range"},
      {"a radial gradient's radius that is no number", with({changed(radial, [&](DisplayItem* g) { g->radius_x = nan; })}),
       "a gradient's line is out of range"},
      {"a conic gradient's angle that is no number", with({changed(conic, [&](DisplayItem* g) { g->angle = nan; })}),
       "a gradient's line is out of range"},
      {"a conic gradient's centre past the limit",
       with({changed(conic, [](DisplayItem* g) { g->start_y = 2 * kMaxDisplayCoordinate; })}),
       "a gradient's line is out of range"},
      {"a gradient that repeats in no known way", with({changed(radial, [](DisplayItem* g) { g->repeating = 2; })}),
       "a gradient repeats in no known way"},
      {"a plain gradient's stop past its end", with({changed(conic, [](DisplayItem* g) { g->stops[1].offset = 1.5f; })}),
       "a gradient's stops are out of order"},
      {"a repeating gradient's stops going back",
       with({changed(conic, [](DisplayItem* g) { g->repeating = 1, g->stops = {{3, 0}, {2, 0}}; })}),
       "a gradient's stops are out of order"},
      {"a repeating gradient's stop past the limit",
       with({changed(radial, [](DisplayItem* g) { g->repeating = 1, g->stops = {{0, 0}, {2 * kMaxDisplayCoordinate, 0}}; })}),
       "a gradient's stops are out of order"},
      {"a radial gradient of no stops", with({Radial(1, 1, 0, {})}), "a gradient has no stops or too many"},
      {"a shadow's negative blur", with({Shadow(-1, 0)}), "a shadow's blur is out of range"},
      {"a shadow's blur past the limit", with({Shadow(kMaxDisplayShadowBlur * 2, 0)}), "a shadow's blur is out of range"},
      {"a shadow's blur that is no number", with({Shadow(nan, 0)}), "a shadow's blur is out of range"},
      {"a shadow neither inset nor outside", with({Shadow(2, 2)}), "a shadow is neither inset nor outside"},
      {"a shadow's box of no number", with({changed(Shadow(2, 0), [&](DisplayItem* s) { s->inner_x = nan; })}),
       "a shadow's box is out of range"},
      {"a shadow's box of a negative width", with({changed(Shadow(2, 0), [](DisplayItem* s) { s->inner_width = -1; })}),
       "a shadow's box is out of range"},
      {"a ring dashed in no known way", with({[] {
         DisplayItem ring = Ring(DisplayItem::kAllSides);
         ring.dash = 3;
         return ring;
       }()}),
       "a ring is dashed in no known way"},
      {"a shadow's negative radius", with({changed(Shadow(2, 1), [](DisplayItem* s) { s->radii[3] = -1; })}),
       "an item's radii are out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(ReadDisplayList(c.bytes, &error), std::nullopt);
    EXPECT_EQ(error, c.error);
  }
  // Each new kind cut anywhere short is refused, never read past its end.
  const std::string whole = with({radial, conic, Shadow(3, 1)});
  for (size_t cut = whole.size() - 140; cut < whole.size(); ++cut)
    EXPECT_EQ(ReadDisplayList(whole.substr(0, cut)), std::nullopt) << cut;
}

TEST(PageDisplayListTest, TextIsMadeFitToCarry) {
  const struct {
    const char* in;
    size_t max;
    const char* out;
  } cases[] = {
      {"plain", 100, "plain"},
      {"caf\xC3\xA9", 100, "caf\xC3\xA9"},
      {"caf\xC3\xA9", 4, "caf"},  // never half a character
      {"a\xED\xA0\x80", 100, "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a lone surrogate's bytes
      {"\xC0\xAF!", 100, "\xEF\xBF\xBD\xEF\xBF\xBD!"},  // an overlong form
      {"\xE2\x82", 100, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayText(c.in, c.max), c.out) << c.in;
}

TEST(PageDisplayListTest, FamilyListsSplitAtTheirCommas) {
  EXPECT_EQ(SplitFontFamilies("'DejaVu Sans', \"A, B\" ,serif,,"),
            (std::vector<std::string>{"DejaVu Sans", "A, B", "serif"}));
  EXPECT_TRUE(SplitFontFamilies("  ").empty());
}

TEST(PageDisplayListTest, CorpusFilesHoldTheReadersRules) {
  const char* directory = std::getenv("BRONTILE_DISPLAY_LIST_CORPUS");
  if (!directory || !*directory) GTEST_SKIP() << "BRONTILE_DISPLAY_LIST_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedDisplayList), 0u);
}

}  // namespace
}  // namespace engine
