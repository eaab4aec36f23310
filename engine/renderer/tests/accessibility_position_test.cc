// Accessibility positions over parsed documents: their texts, line breaks, white space, line-feed
// boundaries, inline-block stops and character iterators.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/renderer/accessibility_position.h"
#include "engine/renderer/dom_document.h"
#include "fuzz/corpus_files.h"
#include "fuzz/engine_dom/accessibility_position_input.h"

namespace engine {
namespace {

// The fixture owns the document, while nodes and positions point into it without owning anything.
class AccessibilityPositionTest : public ::testing::Test {
 protected:
  // Replaces the previous document, so node pointers and positions taken before a second Load must
  // not be used after it.
  void Load(const std::string& body) { document_ = DomDocument::Parse("<!doctype html><body>" + body + "</body>"); }
  // A missing id fails the test but does not end it, and null is returned; TextOf follows the
  // result at once, so its ids must exist.
  const DomNode* Element(const char* id) const {
    const DomNode* node = document_->GetElementById(id);
    EXPECT_NE(node, nullptr) << id;
    return node;
  }
  // The first child of the element (its text, in these documents).
  const DomNode* TextOf(const char* id) const { return Element(id)->first_child(); }

  std::unique_ptr<DomDocument> document_;
};

using Position = AccessibilityPosition;

// A break is recognized both as a line feed inside a text and as a br element, whether reached
// through the paragraph's text or directly.
TEST_F(AccessibilityPositionTest, LineBreaksAreLineFeedsAndBrElements) {
  Load("<p id=t>abc\ndef</p><p id=b>abc<br>def</p>");
  const DomNode* text = TextOf("t");
  // The offsets below count on the line feed surviving parsing as one unit: abc is 0 to 2, the
  // feed 3, def 4 to 6. Nothing after this makes sense otherwise, hence the assertion that ends
  // the test.
  ASSERT_EQ(text->text().size(), 7u);
  const DomNode* paragraph = Element("b");
  const DomNode* br = paragraph->children()[1].get();
  // In the paragraph's text the br takes one unit, so offset 3 is the break and 4 is already "d".
  // A tree position on the br counts as a break, but one on the paragraph with child index 1 does
  // not, although that child is the br. Offsets at or past the end give false.
  struct Case {
    Position position;
    bool in_line_break;
  } cases[] = {
      {Position::Text(text, 3), true},       {Position::Text(text, 2), false},
      {Position::Text(text, 7), false},      {Position::Text(text, 0), false},
      {Position::Text(paragraph, 3), true},  {Position::Text(paragraph, 4), false},
      {Position::Tree(br, 0), true},         {Position::Tree(paragraph, 1), false},
      {Position::Text(paragraph, 99), false}, {Position::Null(), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(PositionIsInLineBreak(cases[i].position), cases[i].in_line_break) << "case " << i;
  }
}

// An offset in a container is turned into a leaf and an offset within that leaf, with hidden
// content taking no space.
TEST_F(AccessibilityPositionTest, LeavesHoldTheirContainersOffsets) {
  Load("<p id=p>ab<b>cd</b><span hidden>zz</span><br>e</p>");
  const DomNode* p = Element("p");
  const DomNode* ab = p->children()[0].get();
  const DomNode* cd = p->children()[1]->first_child();
  const DomNode* br = p->children()[3].get();
  const DomNode* e = p->children()[4].get();
  // The paragraph's text is "abcd", a line feed for the br, then "e": six units. Offset 2 is both
  // the end of "ab" and the start of "cd", and the later leaf wins. Offset 6, the very end, gives
  // "e" at 1, while 7 and -1 give a null position. By child index, 2 is the hidden span and moves
  // on to the br, and 5, past the five children, gives the end of "e".
  struct Case {
    Position in;
    const DomNode* leaf;
    int32_t offset;
  } cases[] = {
      {Position::Text(p, 0), ab, 0}, {Position::Text(p, 1), ab, 1},  {Position::Text(p, 2), cd, 0},
      {Position::Text(p, 4), br, 0}, {Position::Text(p, 5), e, 0},   {Position::Text(p, 6), e, 1},
      {Position::Text(p, 7), nullptr, 0}, {Position::Text(p, -1), nullptr, 0},
      {Position::Tree(p, 1), cd, 0}, {Position::Tree(p, 2), br, 0},  {Position::Tree(p, 5), e, 1},
      {Position::Tree(ab, 0), ab, 0}, {Position::Null(), nullptr, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Position leaf = LeafTextPosition(cases[i].in);
    EXPECT_EQ(leaf.anchor, cases[i].leaf) << "case " << i;
    // For a null result the kind is checked and the offset is left alone.
    if (cases[i].leaf == nullptr) {
      EXPECT_EQ(leaf.kind, kNullPosition) << "case " << i;
      continue;
    }
    EXPECT_EQ(leaf.kind, kTextPosition);
    EXPECT_EQ(leaf.text_offset, cases[i].offset) << "case " << i;
  }
  EXPECT_EQ(NodeText(*p), u"abcd\ne") << "hidden text is left out";
}

// Mode 0 leaves out the image's alternative text, modes 1 and 2 include it, and only mode 1 of
// these three also reads aria-hidden content.
TEST_F(AccessibilityPositionTest, TextsFollowTheMode) {
  Load("<p id=p>see <img alt=cat> here</p><div aria-hidden=true><p id=h>hidden</p></div>");
  const DomNode* p = Element("p");
  const DomNode* hidden = Element("h");
  // Addresses are compared, not contents: a position without a node must return the one shared
  // empty string, whatever the mode.
  for (int32_t mode : {0, 1, 2, 7}) {
    EXPECT_EQ(&PositionText(Position::Null(), mode), &SharedEmptyText()) << mode;
    EXPECT_EQ(&PositionText(Position::Tree(nullptr, 0), mode), &SharedEmptyText()) << mode;
  }
  // Two spaces remain, one from each side of the image, since nothing is put in its place.
  EXPECT_EQ(PositionText(Position::Text(p, 0), 0), u"see  here");
  EXPECT_EQ(PositionText(Position::Text(p, 0), 2), u"see cat here");
  EXPECT_EQ(PositionText(Position::Text(p, 0), 1), u"see cat here");
  EXPECT_EQ(&PositionText(Position::Text(hidden, 0), 0), &SharedEmptyText());
  EXPECT_EQ(&PositionText(Position::Text(hidden, 0), 2), &SharedEmptyText());
  EXPECT_EQ(PositionText(Position::Text(hidden, 0), 1), u"hidden") << "mode 1 ignores the exclusion";

  // The white-space test reads the process's default mode.
  Load("<p id=s> \t</p><p id=n>\u00a0\u3000</p><p id=w> a </p><p id=e><span></span></p><p id=b><br></p>");
  // The whole text is judged, not the unit at the offset: " a " is not white space even at offset
  // 0, where a space stands. No-break and ideographic spaces count as white space, an empty text
  // does not, and a br does.
  EXPECT_TRUE(PositionIsInWhiteSpace(Position::Text(TextOf("s"), 0)));
  EXPECT_TRUE(PositionIsInWhiteSpace(Position::Text(TextOf("n"), 1)));
  EXPECT_FALSE(PositionIsInWhiteSpace(Position::Text(TextOf("w"), 0)));
  EXPECT_FALSE(PositionIsInWhiteSpace(Position::Text(Element("e"), 0))) << "empty text";
  EXPECT_TRUE(PositionIsInWhiteSpace(Position::Tree(TextOf("b"), 0))) << "a line break";
  EXPECT_FALSE(PositionIsInWhiteSpace(Position::Null()));
  Load("<div hidden><p id=s> </p></div>");
  EXPECT_FALSE(PositionIsInWhiteSpace(Position::Text(TextOf("s"), 0)));
  // The default mode belongs to the process, so it is set back to 0 at the end; otherwise later
  // tests in the same process would run in mode 1. The expectation in between does not leave the
  // test early, so the reset is reached even when it fails.
  SetDefaultAccessibilityTextMode(1);
  EXPECT_TRUE(PositionIsInWhiteSpace(Position::Text(TextOf("s"), 0))) << "mode 1 shows excluded text";
  SetDefaultAccessibilityTextMode(0);
}

// Looks back or ahead from a position for a line feed in the neighbouring text. In "ab", feed,
// hidden "xy", "cd", looking back from "cd" skips "xy" and finds the feed.
TEST_F(AccessibilityPositionTest, LineFeedBoundaries) {
  Load("<p id=one>abc\ndef</p>"
       "<p>ab<span id=joined>cd</span></p>"
       "<p>ab\n<span id=after_feed>cd</span></p>"
       "<p>ab<br><span id=after_br>cd</span></p>"
       "<p>ab\n<span aria-hidden=true>xy</span><span id=after_hidden>cd</span></p>"
       "<p><span id=before_feed>cd</span>\nef</p>");
  const DomNode* one = TextOf("one");
  constexpr LineFeedBoundary kBefore = kLineFeedBoundaryBefore;
  constexpr LineFeedBoundary kAfter = kLineFeedBoundaryAfter;
  // Offset 4 of the first text comes right after its line feed, yet is no boundary, because the
  // feed is in the same text. The start of the document counts when looking back. The end of a
  // paragraph alone does not count when looking ahead, as the ends of "one" and "joined" show.
  struct Case {
    const char* what;
    Position position;
    LineFeedBoundary boundary;
    bool at_boundary;
  } cases[] = {
      {"start of the document", Position::Text(one, 0), kBefore, true},
      {"start, looking ahead", Position::Text(one, 0), kAfter, false},
      // A line break itself is not beside a line-feed boundary.
      {"on the line feed", Position::Text(one, 3), kBefore, false},
      {"on the line feed, ahead", Position::Text(one, 3), kAfter, false},
      {"beside it", Position::Text(one, 4), kBefore, false},
      {"end of the text, ahead", Position::Text(one, 7), kAfter, false},
      {"joined to the text before", Position::Text(TextOf("joined"), 0), kBefore, false},
      {"after a line feed", Position::Text(TextOf("after_feed"), 0), kBefore, true},
      {"after a br", Position::Text(TextOf("after_br"), 0), kBefore, true},
      {"after hidden text and a line feed", Position::Text(TextOf("after_hidden"), 0), kBefore, true},
      {"before a line feed", Position::Text(TextOf("before_feed"), 2), kAfter, true},
      {"end of the joined text", Position::Text(TextOf("joined"), 2), kAfter, false},
      {"null", Position::Null(), kBefore, false},
  };
  for (const auto& c : cases) EXPECT_EQ(PositionAtLineFeedBoundary(c.position, c.boundary), c.at_boundary) << c.what;
}

// First checks which display value each element reports, then which moves between elements are
// stopped by it.
TEST_F(AccessibilityPositionTest, InlineBlocksStopMoves) {
  Load("<span id=ib style='color: red; display: inline-block'>a</span><span id=in>b</span>"
       "<span id=x13 style='display:inline-block x'>c</span><button id=btn>d</button>"
       "<span id=imp style='display: INLINE-BLOCK !important'>e</span><div id=blk>f</div>");
  // Expected values show how the style is read: case is folded and "!important" dropped, but
  // "inline-block x" is kept whole and so is not equal to inline-block. Without a style, a button
  // is inline-block, a span inline and a div block.
  struct Display {
    const char* id;
    const char* value;
  } displays[] = {{"ib", "inline-block"}, {"in", "inline"},        {"x13", "inline-block x"},
                  {"btn", "inline-block"}, {"imp", "inline-block"}, {"blk", "block"}};
  for (const auto& d : displays) EXPECT_EQ(AccessibilityStringAttribute(*Element(d.id), kDisplayAttribute), d.value);
  EXPECT_EQ(AccessibilityStringAttribute(*TextOf("ib"), kDisplayAttribute), "") << "text has no display";
  EXPECT_EQ(AccessibilityStringAttribute(*Element("ib"), 11), "");

  const Position ib = Position::Tree(Element("ib"), 0);
  const Position in = Position::Tree(Element("in"), 0);
  const Position x13 = Position::Tree(Element("x13"), 0);
  // Leaving looks at the element the move starts from, entering at the one it goes to: from ib to
  // in, leaving stops and entering does not. The x13 element never stops a move here, as its value
  // is not exactly inline-block. A null position at either end stops the move, and a move from ib
  // to itself with direction 5 goes on.
  struct Case {
    Position from, to;
    int32_t move_type, direction;
    bool aborted;
  } cases[] = {
      {in, ib, kStopLeavingInlineBlock, kMoveBackward, false},
      {in, ib, kStopAtInlineBlock, kMoveBackward, true},
      {in, ib, kStopEnteringInlineBlock, kMoveBackward, true},
      {in, ib, kStopLeavingInlineBlock, kMoveForward, false},
      {ib, in, kStopLeavingInlineBlock, kMoveForward, true},
      {ib, in, kStopEnteringInlineBlock, kMoveForward, false},
      {ib, in, kStopAtInlineBlock, kMoveForward, true},
      {in, x13, kStopAtInlineBlock, kMoveBackward, false},
      {Position::Null(), in, kStopLeavingInlineBlock, kMoveForward, true},
      {in, Position::Null(), kStopLeavingInlineBlock, kMoveForward, true},
      {ib, ib, kStopAtInlineBlock, 5, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(AbortMoveAtInlineBlock(c.from, c.to, c.move_type, c.direction), c.aborted) << "case " << i;
  }
}

TEST_F(AccessibilityPositionTest, CharacterIteratorsStepOverWholeCharacters) {
  // e + combining acute, x, a thumbs-up with a skin-tone modifier: 7 UTF-16 units, 3 characters.
  Load("<p id=t>e\u0301x\U0001F44D\U0001F3FD</p><p hidden id=h>ab</p>");
  // Offset 7 is the end of the text and still accepted; 8, tried further down, is not.
  Position position = Position::Text(TextOf("t"), 7);
  // The position is passed by pointer because the call also fills its text cache.
  std::unique_ptr<PositionBreakIterator> iterator = PositionCharacterIterator(&position);
  ASSERT_NE(iterator, nullptr);
  EXPECT_EQ(position.text_cache.size(), 7u);
  std::vector<int32_t> boundaries{iterator->First()};
  // Next() answers -1 after the last boundary. The accent joins the "e" (0 to 2), "x" is one unit
  // (2 to 3), and the thumb and its skin tone are two units each but one character (3 to 7).
  for (int32_t b = iterator->Next(); b != -1; b = iterator->Next()) boundaries.push_back(b);
  EXPECT_EQ(boundaries, (std::vector<int32_t>{0, 2, 3, 7}));
  EXPECT_FALSE(iterator->IsBoundary(1));
  EXPECT_EQ(iterator->Following(3), 7);
  EXPECT_EQ(iterator->Preceding(2), 0);
  // The iterator keeps its own copy: the position may change or go.
  position.text_cache.clear();
  EXPECT_EQ(iterator->Following(0), 2);

  Position past_end = Position::Text(TextOf("t"), 8);
  Position tree = Position::Tree(Element("t"), 0);
  Position hidden = Position::Text(TextOf("h"), 0);
  Position null;
  // Each is refused for its own reason: an offset past the end, a tree position instead of a text
  // one, hidden text, and a position that was never set.
  for (Position* none : {&past_end, &tree, &hidden, &null}) EXPECT_EQ(PositionCharacterIterator(none), nullptr);
}

// Every file of BRONTILE_ACCESSIBILITY_POSITION_CORPUS (the fuzzer's seeds in CI) through the fuzzer's checks.
TEST(AccessibilityPositionCorpusTest, EveryFileOfTheCorpus) {
  const char* directory = std::getenv("BRONTILE_ACCESSIBILITY_POSITION_CORPUS");
  // Unset and empty are treated alike, so a run without a corpus is reported as skipped, not
  // passed.
  if (directory == nullptr || *directory == '\0') GTEST_SKIP() << "BRONTILE_ACCESSIBILITY_POSITION_CORPUS is not set";
  // Requires at least one file, so an empty directory fails instead of passing without having
  // checked anything.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedAccessibilityPositions), 0u);
}

}  // namespace
}  // namespace engine
