// The values a layout's styles work out before a property reads them: calc() and its kin, the
// view's units, custom properties with var(), and the conditions of @media and @supports, as the
// boxes of small documents show them; the media queries and supports conditions also alone.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/renderer/dom_document.h"
#include "engine/renderer/page_layout.h"
#include "engine/renderer/page_layout_values.h"

namespace engine::layout {
namespace {

// Lays out small HTML documents and compares the sizes of the resulting boxes with sizes worked
// out by hand. Most tests are tables of cases that go through one shared checker, which parses and
// lays out the case's document, then looks up the box of the element with id a. The document is
// kept beside the layout result because the boxes are matched to elements by node address, so the
// two must live together. The media query test is the exception: it calls the matcher directly
// with contexts it fills in itself.
struct Laid {
  std::unique_ptr<DomDocument> document;
  LayoutResult result;
  // The returned pointer points into result.boxes, so it holds only while this Laid lives and its
  // boxes are unchanged.
  const LaidOutBox* Box(const char* id) const {
    const DomNode* element = document->GetElementById(id);
    // Compares node addresses, not ids, and takes the first match when an element has more than
    // one box.
    for (const LaidOutBox& box : result.boxes)
      if (box.element == element) return &box;
    // Null means the element got no box, so callers assert on it before they read a size.
    return nullptr;
  }
};

// The default view of 800 by 600 gives a body 784 wide inside its margins, the width that an
// auto-width block shows throughout these tests.
Laid LayOut(const std::string& html, int32_t width = 800, int32_t height = 600) {
  Laid page;
  page.document = DomDocument::Parse(html);
  LayoutInput input;
  // The input borrows the document and page keeps ownership. Returning page hands on the
  // unique_ptr without moving the nodes, so the element addresses stay good for Box().
  input.document = page.document.get();
  input.width = width;
  input.height = height;
  page.result = LayOutPage(input);
  return page;
}

// One row of a table: a document, the view width to lay it out in, and the size expected. The view
// height is not part of a row, as ExpectSizes fixes it.
struct SizeCase {
  const char* name;
  std::string html;
  int32_t view_width;
  float width, height;  // of #a's border box
};

// Must return void, since ASSERT_NE leaves the function with a plain return. A missing box
// therefore ends the rest of that table, while a wrong size is reported and the loop goes on.
void ExpectSizes(const SizeCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const SizeCase& c = cases[i];
    // Puts the case's name into each failure message below, as the line numbers are the same for
    // every row.
    SCOPED_TRACE(c.name);
    // The height of 600 is what the vh cases count on: 10vh is 60, and calc(100vh - 500px) is 100.
    const Laid page = LayOut(c.html, c.view_width, 600);
    const LaidOutBox* box = page.Box("a");
    ASSERT_NE(box, nullptr);
    // The tolerance allows for float rounding in sizes such as 139.2: half of 5% of 784 is 19.6,
    // once on each side of a width of 100.
    EXPECT_NEAR(box->width, c.width, 0.01);
    EXPECT_NEAR(box->height, c.height, 0.01);
  }
}

// Percentages resolve against the body's content box: 50% + 2em at a 10px font is 392 + 20 = 412.
// The clamp cases use 50% of 784 = 392, held to 300, and 50% of 384 = 192, which passes a floor of
// 100 but is raised to one of 250. In the unclosed case the open bracket swallows the height
// declaration too, so the width stays 100 and the empty box is 0 tall.
TEST(PageLayoutValuesTest, MathFunctionsInLengths) {
  // The body's content box is 784 wide in a view of 800 (and 384 in one of 400).
  const SizeCase cases[] = {
      {"a percentage less a length", "<div id=a style='width:calc(100% - 84px);height:1px'></div>", 800, 700, 1},
      {"em and a percentage", "<div id=a style='font-size:10px;width:calc(50% + 2em);height:calc(3em * 2)'></div>", 800,
       412, 60},
      {"brackets and division", "<div id=a style='width:calc((100px + 20px) / 4);height:1px'></div>", 800, 30, 1},
      {"nested calc", "<div id=a style='width:calc(calc(10px * 3) + 5px);height:1px'></div>", 800, 35, 1},
      {"min of a length and a percentage, the length smaller",
       "<div id=a style='width:min(300px, 50%);height:1px'></div>", 800, 300, 1},
      {"min of a length and a percentage, the percentage smaller",
       "<div id=a style='width:min(300px, 50%);height:1px'></div>", 400, 192, 1},
      {"max", "<div id=a style='width:max(100px, 10%);height:1px'></div>", 800, 100, 1},
      {"clamp held at its top", "<div id=a style='width:clamp(100px, 50%, 300px);height:1px'></div>", 800, 300, 1},
      {"clamp in between", "<div id=a style='width:clamp(100px, 50%, 300px);height:1px'></div>", 400, 192, 1},
      {"clamp held at its floor", "<div id=a style='width:clamp(250px, 50%, 300px);height:1px'></div>", 400, 250, 1},
      {"math inside min", "<div id=a style='width:min(calc(100% - 10px), 900px);height:1px'></div>", 800, 774, 1},
      {"the view's units", "<div id=a style='width:50vw;height:10vh'></div>", 800, 400, 60},
      {"the view's units in calc", "<div id=a style='width:calc(100vw - 16px);height:calc(100vh - 500px)'></div>", 800,
       784, 100},
      {"padding of calc", "<div id=a style='width:100px;height:1px;padding:0 calc(5% / 2)'></div>", 800, 139.2f, 1},
      {"upper-case names", "<div id=a style='width:CALC(10PX + 10PX);height:1px'></div>", 800, 20, 1},
      // Values that do not read leave the declaration before them.
      {"a length times a length", "<div id=a style='width:100px;width:calc(10px * 2px);height:1px'></div>", 800, 100, 1},
      {"division by zero", "<div id=a style='width:100px;width:calc(10px / 0);height:1px'></div>", 800, 100, 1},
      {"a plain number", "<div id=a style='width:100px;width:calc(5);height:1px'></div>", 800, 100, 1},
      {"clamp of two", "<div id=a style='width:100px;width:clamp(1px, 2px);height:1px'></div>", 800, 100, 1},
      {"a number added to a length", "<div id=a style='width:100px;width:calc(10px + 2);height:1px'></div>", 800, 100, 1},
      {"unclosed", "<div id=a style='width:100px;width:calc(10px + 2px;height:1px'></div>", 800, 100, 0},
      {"a unit it does not know", "<div id=a style='width:100px;width:calc(10zz);height:1px'></div>", 800, 100, 1},
  };
  // The array decays to a pointer in the call, so its length has to go along with it.
  ExpectSizes(cases, std::size(cases));
}

TEST(PageLayoutValuesTest, MathNumbers) {
  // A line's height and a flex share from calc().
  const SizeCase cases[] = {
      {"line-height", "<div id=a style='font-size:10px;line-height:calc(1.5 * 2)'>x</div>", 800, 784, 30},
      {"flex-grow", "<div style='display:flex;width:300px'><div id=a style='flex-grow:calc(1 + 1);height:1px'></div>"
       "<div style='flex-grow:1;height:1px'></div></div>", 800, 200, 1},
  };
  ExpectSizes(cases, std::size(cases));
}

// Covers where a var() finds its value and what happens when it finds none. The inherited --w
// shows the order: it becomes 5px * 10 = 50px on the parent, and the child's own --unit of 1px
// comes too late to make it 10px.
TEST(PageLayoutValuesTest, CustomProperties) {
  // The margin case expects 744 because 10px 20px takes 20 from each side of 784. In the
  // !important case the style sheet's 10px beats even the inline 20px.
  const SizeCase cases[] = {
      {"from the root", "<style>:root { --w: 120px }</style><div id=a style='width:var(--w);height:1px'></div>", 800, 120,
       1},
      {"the nearest ancestor's",
       "<style>:root { --w: 120px } .in { --w: 60px }</style><div class=in><div id=a style='width:var(--w);height:1px'>"
       "</div></div>",
       800, 60, 1},
      {"the fallback for a name no one has", "<div id=a style='width:var(--none, 70px);height:1px'></div>", 800, 70, 1},
      {"a fallback's own reference", "<div id=a style='--b:33px;width:var(--none, var(--b, 1px));height:1px'></div>",
       800, 33, 1},
      {"one property of another", "<div style='--unit:5px;--w:calc(var(--unit) * 10)'><div id=a "
       "style='width:var(--w);height:1px'></div></div>", 800, 50, 1},
      {"resolved where declared: a child's --unit does not change an inherited --w",
       "<div style='--unit:5px;--w:calc(var(--unit) * 10)'><div id=a style='--unit:1px;width:var(--w);height:1px'>"
       "</div></div>", 800, 50, 1},
      {"in a shorthand", "<div style='--m:10px 20px'><div id=a style='margin:var(--m);height:1px'></div></div>", 800,
       744, 1},
      {"several in one value", "<div id=a style='--x:10px;--y:30px;width:calc(var(--x) + var(--y));height:1px'></div>",
       800, 40, 1},
      {"the later declaration wins",
       "<style>#a { --w: 10px } #a { --w: 20px }</style><div id=a style='width:var(--w);height:1px'></div>", 800, 20, 1},
      {"!important wins", "<style>#a { --w: 10px !important }</style><div id=a style='--w:20px;width:var(--w);height:1px'>"
       "</div>", 800, 10, 1},
      {"names are case-sensitive", "<div id=a style='--W:10px;width:var(--w, 25px);height:1px'></div>", 800, 25, 1},
      {"in a font size other lengths read",
       "<div id=a style='--f:10px;font-size:var(--f);width:10em;height:2em'></div>", 800, 100, 20},
      {"in a media rule's declarations",
       "<style>:root{--h:7px} @media (min-width: 500px) { #a { height: var(--h) } }</style><div id=a></div>", 800, 784,
       7},
      // A reference with nothing to stand for makes the property as if unset (the width auto),
      // whatever came before it.
      {"no such property and no fallback",
       "<style>#a { width: 100px }</style><div id=a style='width:var(--none);height:1px'></div>", 800, 784, 1},
      {"a cycle", "<div id=a style='--a:var(--b);--b:var(--a);width:100px;width:var(--a);height:1px'></div>", 800, 784,
       1},
      {"initial is no value", "<div style='--w:50px'><div id=a style='--w:initial;width:var(--w, 9px);height:1px'></div>"
       "</div>", 800, 9, 1},
      {"inherit takes the parent's", "<div style='--w:50px'><div style='--w:8px'><div id=a "
       "style='--w:inherit;width:var(--w);height:1px'></div></div></div>", 800, 8, 1},
      {"a value that does not read once substituted leaves the width auto",
       "<div id=a style='--w:red;width:var(--w);height:1px'></div>", 800, 784, 1},
      {"an empty value is a value", "<div id=a style='--e:;width:calc(10px var(--e) + 5px);height:1px'></div>", 800, 15,
       1},
      {"var inside a string is no reference",
       "<div id=a style=\"--w:5px;font-family:'var(--w)';width:var(--w);height:1px\"></div>", 800, 5, 1},
  };
  // A failed var() differs from a calc() that does not read. The bad calc() is dropped and an
  // earlier width of 100px stands, but the var() declaration has already replaced it, so the cycle
  // case shows 784 and not 100.
  ExpectSizes(cases, std::size(cases));
}

// Properties that refer to each other in a chain long enough to grow past the limit read as
// none, not as a value of megabytes.
TEST(PageLayoutValuesTest, SubstitutionThatGrowsIsDropped) {
  // The one literal value that the chain is built on; the loop starts at 1 because each later
  // property needs the one before it.
  std::string style = "--v0:1px;";
  // Each property names the previous one twice, so the text doubles at every step. --v1 is "1px
  // 1px", and --v23 would hold 2^23, or 8388608, copies: over 33 million characters from a short
  // style.
  for (int i = 1; i < 24; ++i)
    style += "--v" + std::to_string(i) + ":var(--v" + std::to_string(i - 1) + ") var(--v" + std::to_string(i - 1) + ");";
  const Laid page = LayOut("<div id=a style='" + style + "width:100px;width:var(--v23);height:1px'></div>");
  const LaidOutBox* box = page.Box("a");
  ASSERT_NE(box, nullptr);
  // 784 is the auto width, so the earlier width of 100px must not come back when the substitution
  // is dropped.
  EXPECT_EQ(box->width, 784);
}

// Runs each query against two contexts that differ in colour scheme alone, so a row with two
// different answers can only be about the scheme.
TEST(PageLayoutValuesTest, MediaQueries) {
  internal::MediaContext wide;
  wide.width = 1000;
  wide.height = 600;
  // Copied after the size is set, so that both contexts are 1000 by 600.
  internal::MediaContext dark = wide;
  dark.dark = true;
  // Several rows sit on or near an edge. A width of 1000 passes <= 1000px but fails < 1000px, and
  // 1000/600 is about 1.67, just over 16/10. In "not all and (max-width: 10px)" the not covers the
  // whole query, so the failed width test makes it match.
  const struct {
    const char* query;
    // The answers expected from the light and the dark context, in that order.
    bool wide, dark;
  } cases[] = {
      {"", true, true},
      {"screen", true, true},
      {"print", false, false},
      {"not print", true, true},
      {"screen and (min-width: 900px)", true, true},
      {"(max-width: 900px)", false, false},
      {"(min-width: 50em)", true, true},
      {"(width >= 1000px)", true, true},
      {"(400px < width < 1000px)", false, false},
      {"(400px < width <= 1000px)", true, true},
      {"(orientation: landscape)", true, true},
      {"(prefers-color-scheme: light)", true, false},
      {"(prefers-color-scheme: dark)", false, true},
      {"(prefers-reduced-motion: reduce)", false, false},
      {"(prefers-reduced-motion: no-preference)", true, true},
      {"(hover: hover) and (pointer: fine)", true, true},
      {"(hover: none) or (min-width: 10px)", true, true},
      {"not all and (max-width: 10px)", true, true},
      {"(min-resolution: 2dppx)", false, false},
      {"(min-aspect-ratio: 16/10)", true, true},
      {"print, (min-width: 10px)", true, true},
      {"(not (max-width: 10px))", true, true},
      // Queries that do not read are "not all".
      {"(min-width: 10px) and", false, false},
      {"(min-width: 10px) and (max-width: 2000px) or (color)", false, false},
      {"(min-width: wide)", false, false},
      {"(unknown-feature)", false, false},
      {"screen and", false, false},
  };
  for (const auto& c : cases) {
    // Names the query in a failure, which for the first row is an empty string.
    SCOPED_TRACE(c.query);
    EXPECT_EQ(internal::MediaQueryMatches(c.query, wide), c.wide);
    EXPECT_EQ(internal::MediaQueryMatches(c.query, dark), c.dark);
  }
}

// Each condition guards a height of 5px on an empty div, so 5 means the condition held and 0 means
// the rule was skipped. The width is auto and stays 784 either way.
TEST(PageLayoutValuesTest, SupportsRules) {
  const SizeCase cases[] = {
      {"a property the layout reads", "<style>@supports (display: grid) { #a { height: 5px } }</style><div id=a></div>",
       800, 784, 5},
      {"a display it does not lay out",
       "<style>@supports (display: banana) { #a { height: 5px } }</style><div id=a></div>", 800, 784, 0},
      {"a property it does not read",
       "<style>@supports (backdrop-filter: blur(2px)) { #a { height: 5px } }</style><div id=a></div>", 800, 784, 0},
      {"not", "<style>@supports not (backdrop-filter: blur(2px)) { #a { height: 5px } }</style><div id=a></div>", 800,
       784, 5},
      {"or", "<style>@supports (backdrop-filter: none) or (-webkit-backdrop-filter: none) { #a { height: 5px } }</style>"
       "<div id=a></div>", 800, 784, 0},
      {"and", "<style>@supports (gap: 1px) and (position: sticky) { #a { height: 5px } }</style><div id=a></div>", 800,
       784, 5},
      {"a custom property", "<style>@supports (--x: 1) { #a { height: 5px } }</style><div id=a></div>", 800, 784, 5},
      {"a selector it reads", "<style>@supports selector(:has(p)) { #a { height: 5px } }</style><div id=a></div>", 800,
       784, 5},
      {"a selector it does not", "<style>@supports selector(::banana) { #a { height: 5px } }</style><div id=a></div>",
       800, 784, 0},
      {"a condition that does not read", "<style>@supports display: grid { #a { height: 5px } }</style><div id=a></div>",
       800, 784, 0},
  };
  ExpectSizes(cases, std::size(cases));
}

// LayOut passes a document and a view size but no colour scheme, so this shows the scheme a layout
// takes by itself.
TEST(PageLayoutValuesTest, ColourSchemeRules) {
  // The page sees the light scheme, as its scripts' matchMedia() does.
  const Laid page = LayOut(
      "<style>@media (prefers-color-scheme: dark) { #a { height: 5px } }"
      "@media (prefers-color-scheme: light) { #b { height: 6px } }</style><div id=a></div><div id=b></div>");
  // Both boxes are checked first because the lines below dereference them, and a null there would
  // crash the test instead of failing it.
  ASSERT_NE(page.Box("a"), nullptr);
  ASSERT_NE(page.Box("b"), nullptr);
  // The dark rule must leave a at its empty height. Checking b as well shows that the light rule
  // applied, and not that media rules were ignored altogether.
  EXPECT_EQ(page.Box("a")->height, 0);
  EXPECT_EQ(page.Box("b")->height, 6);
}

}  // namespace
}  // namespace engine::layout
