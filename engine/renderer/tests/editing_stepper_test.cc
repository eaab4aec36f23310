// The editing stepper's two forms over parsed documents, and the ancestor-chain visit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "engine/renderer/dom_document.h"
#include "engine/renderer/editing_stepper.h"

namespace engine {
namespace {

// The offsets hold one slot of -1 per selectable ancestor, plus the offset in the anchor itself
// when a child follows the position. For {b, 1} that is four times -1 and then 1.
TEST(EditingStepperTest, StackFormCountsSelectableAncestors) {
  auto document = DomDocument::Parse("<div><p><b id=t>ab<i>c</i>d</b></p></div>");
  // b has three children: the text "ab", the i and the text "d". Offset 1 therefore has the i
  // after it, while offset 3 is past the last child and comes back as kAfterChildren with offset
  // 0.
  const DomNode* b = document->GetElementById("t");
  ASSERT_TRUE(b);
  // b's selectable parents: p, div, body, html (the document stops the walk).
  struct Case {
    EditingPosition position;
    int32_t depth;
    std::vector<int32_t> offsets;
    const DomNode* node_after;
    EditingPosition computed;
  } cases[] = {
      {{b, 1}, 4, {-1, -1, -1, -1, 1}, b->children()[1].get(), {b, 1}},
      {{b, 3}, 4, {-1, -1, -1, -1}, nullptr, {b, 0, EditingAnchorType::kAfterChildren}},
      {{b->first_child(), 1}, 5, {-1, -1, -1, -1, -1}, nullptr, {b->first_child(), 1}},
  };
  base::ScopedFeatureList features;
  // MakeEditingStepper() picks its form by this feature; the setting lasts as long as the list
  // above is in scope.
  features.InitAndEnableFeature(kEditingStackStepperFeature);
  for (const auto& c : cases) {
    // A new stepper for each row, so the checks that the direct form is untouched see its initial
    // values and not those of an earlier row.
    EditingStepper stepper;
    MakeEditingStepper(&stepper, c.position);
    ASSERT_TRUE(stepper.uses_stack);
    EXPECT_EQ(stepper.stack.depth_to_anchor, c.depth);
    EXPECT_EQ(stepper.stack.offsets_in_anchor, c.offsets);
    EXPECT_EQ(stepper.stack.node_after, c.node_after);
    EXPECT_EQ(StackStepperPosition(stepper.stack), c.computed) << c.position.offset;
    EXPECT_EQ(EditingStepperNode(stepper), c.position.anchor);
    EXPECT_EQ(stepper.direct.container, nullptr) << "the other form stays empty";
    EXPECT_EQ(stepper.direct.offset_in_container, -1);
  }
}

TEST(EditingStepperTest, NullPositionsStayNull) {
  // Both settings are run because a null position has to stay null through either form.
  for (bool stack : {false, true}) {
    base::ScopedFeatureList features;
    if (stack) features.InitAndEnableFeature(kEditingStackStepperFeature);
    else features.InitAndDisableFeature(kEditingStackStepperFeature);
    EditingStepper stepper;
    MakeEditingStepper(&stepper, EditingPosition());
    EXPECT_EQ(EditingStepperNode(stepper), nullptr);
    EXPECT_TRUE(EditingStepperPosition(stepper).IsNull());
    // Each part is read directly as well, so the form that was not chosen must also answer with a
    // null position.
    EXPECT_TRUE(StackStepperPosition(stepper.stack).IsNull());
    EXPECT_TRUE(DirectStepperPosition(stepper.direct).IsNull());
    EXPECT_TRUE(stepper.stack.offsets_in_anchor.empty());
  }
}

TEST(EditingStepperTest, AtomicNodesAreSteppedOver) {
  auto document = DomDocument::Parse("<p id=p>x<textarea id=t>inside</textarea></p>");
  const DomNode* textarea = document->GetElementById("t");
  // The textarea does have a child in the tree, which shows that it is passed over by its kind and
  // not because it is empty.
  ASSERT_TRUE(textarea && textarea->first_child());
  StackStepper part;
  // Building the part directly needs no feature setting.
  MakeStackStepper(&part, {textarea, 0});
  EXPECT_EQ(part.node_after, textarea->first_child());
  // The child is recorded as the node after, yet the computed position does not enter the
  // textarea: offset 0 becomes the place before it.
  EXPECT_EQ(StackStepperPosition(part), (EditingPosition{textarea, 0, EditingAnchorType::kBeforeAnchor}));
}

// p holds the text "ab", the br and the text "cd", so {p, 1} has the br as its child. Both ends of
// the br are atomic: offset 0 comes back as before it, and after it is offset 1.
TEST(EditingStepperTest, DirectFormByContainerKind) {
  auto document = DomDocument::Parse("<p id=p>ab<br id=br>cd</p>");
  const DomNode* p = document->GetElementById("p");
  const DomNode* br = document->GetElementById("br");
  const DomNode* text = p->first_child();
  struct Case {
    EditingPosition position;
    const DomNode* child;
    int32_t offset;
    StepperContainerKind kind;
    EditingPosition computed;
  } cases[] = {
      {{p, 1}, br, 1, StepperContainerKind::kElement, {p, 1}},
      {{p, 0, EditingAnchorType::kBeforeAnchor}, nullptr, 0, StepperContainerKind::kElement, {p, 0}},
      {{p, 0, EditingAnchorType::kAfterChildren}, p->last_child(), -1, StepperContainerKind::kAfterLastChild,
       {p, 0, EditingAnchorType::kAfterChildren}},
      {{br, 0, EditingAnchorType::kAfterAnchor}, nullptr, 1, StepperContainerKind::kAtomic,
       {br, 0, EditingAnchorType::kAfterAnchor}},
      {{br, 0}, nullptr, 0, StepperContainerKind::kAtomic, {br, 0, EditingAnchorType::kBeforeAnchor}},
      {{text, 1}, nullptr, 2, StepperContainerKind::kCharacterData, {text, 2}},
  };
  base::ScopedFeatureList features;
  // MakeDirectStepper() is called by name below, but MakeEditingStepper() takes the direct form
  // only with the feature off.
  features.InitAndDisableFeature(kEditingStackStepperFeature);
  for (const auto& c : cases) {
    DirectStepper part;
    MakeDirectStepper(&part, c.position);
    EXPECT_EQ(part.container, c.position.anchor);
    EXPECT_EQ(part.child, c.child);
    EXPECT_EQ(part.offset_in_container, c.offset);
    EXPECT_EQ(part.container_kind, c.kind);
    EditingStepper stepper;
    MakeEditingStepper(&stepper, c.position);
    EXPECT_EQ(EditingStepperPosition(stepper), c.computed) << c.position.offset;
  }
}

TEST(EditingStepperTest, AncestorsAreVisitedOutermostFirst) {
  // The depths lie on both sides of the switch to the heap: a root with 100 descendants still does
  // without it, 150 need it.
  for (size_t depth : {0u, 3u, 100u, 150u}) {
    // The root owns the whole chain through its children, so the raw pointers collected below are
    // valid as long as it lives.
    DomNode root(DomNode::Type::kElement, "div");
    DomNode* node = &root;
    std::vector<const DomNode*> chain = {node};
    for (size_t i = 0; i < depth; ++i) {
      node = node->AppendChild(std::make_unique<DomNode>(DomNode::Type::kElement, "span"));
      chain.push_back(node);
    }
    // The context's first function supplies the value and the second receives it with each node;
    // trying both answers shows that it is passed through.
    for (bool answer : {true, false}) {
      std::vector<const DomNode*> visited;
      std::vector<bool> values;
      AncestorVisitContext context{[answer] { return answer; },
                                   [&](const DomNode& n, bool v) {
                                     visited.push_back(&n);
                                     values.push_back(v);
                                   }};
      // The walk is given the innermost node, but the visits must come in the order of chain,
      // which was filled from the root down.
      const bool on_heap = VisitAncestorChain(context, *node);
      EXPECT_EQ(visited, chain) << depth;
      EXPECT_EQ(values, std::vector<bool>(chain.size(), answer));
      EXPECT_EQ(on_heap, depth > 100) << depth;
    }
  }
}

}  // namespace
}  // namespace engine
