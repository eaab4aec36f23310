/*
 * Turns an editing position (anchor, offset, anchor type) into the state of a stepper and back
 * again. The state has two forms: one keeps a list of offsets indexed by depth, the other a
 * container with the child the position stands before. MakeEditingStepper picks the form once by a
 * feature flag, and the later reads follow that stored choice. Both hold plain node pointers, so
 * the nodes must outlive the stepper. A separate walk at the end flags a node's ancestors and then
 * the node itself.
 */
#include "engine/renderer/editing_stepper.h"

#include <string_view>

#include "base/logging.h"

namespace engine {
namespace {

// Some of these, such as select, object and canvas, can have children in the tree; editing still
// takes each as one unit, with a place before it and one after it.
constexpr std::string_view kContentIgnoringTags[] = {
    "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr",
    "select", "textarea", "iframe", "object", "video", "audio", "canvas", "meter", "progress"};

// Parents editing walks through: elements; the document and fragments are where it stops.
bool IsSelectableBoundary(const DomNode& node) { return !node.is_element(); }

StepperContainerKind KindOf(const DomNode& node) {
  switch (node.type()) {
    case DomNode::Type::kDocument: return StepperContainerKind::kDocument;
    case DomNode::Type::kFragment: return StepperContainerKind::kFragment;
    case DomNode::Type::kText:
    case DomNode::Type::kComment: return StepperContainerKind::kCharacterData;
    case DomNode::Type::kElement:
      // An element that ignores its content must be told apart here, since its positions are kept
      // as a side (before or after) and not as a child offset.
      return EditingIgnoresContent(node) ? StepperContainerKind::kAtomic : StepperContainerKind::kElement;
  }
  LOG(ERROR) << "editing stepper: a node of no known kind";
  return StepperContainerKind::kElement;
}

}  // namespace

// Null means no child follows the position: with 3 children, offsets 0 to 2 give a child and
// offset 3 gives null. A text anchor has no children, so it gives null at every offset.
const DomNode* EditingPosition::NodeAfter() const {
  if (!anchor || type != EditingAnchorType::kOffsetInAnchor || offset < 0) return nullptr;
  const auto& children = anchor->children();
  return static_cast<size_t>(offset) < children.size() ? children[static_cast<size_t>(offset)].get() : nullptr;
}

bool EditingIgnoresContent(const DomNode& node) {
  if (!node.is_element()) return false;
  // The comparison is exact and the list is lower case, so an XML element whose name kept
  // upper-case letters does not match.
  for (std::string_view tag : kContentIgnoringTags) {
    if (node.tag() == tag) return true;
  }
  return false;
}

// Keeps one -1 for each element above the anchor, then the anchor's own offset if a child follows
// it. For a p in body in html at offset 1, with a second child there, the list gains -1, -1, 1 and
// the depth rises by 2, the place of the 1.
void MakeStackStepper(StackStepper* part, const EditingPosition& position) {
  *part = StackStepper();
  const DomNode* anchor = position.anchor;
  if (!anchor) return;
  const DomNode* after = position.NodeAfter();
  const int32_t offset = after ? static_cast<int32_t>(after->index()) : position.offset;
  part->anchor = anchor;
  part->node_after = after;
  part->offset_in_anchor = after ? 0 : offset;
  // Ends at the document or at a fragment. A shadow root has no parent, so its host and what is
  // above it add no entries.
  for (const DomNode* parent = anchor->parent(); parent && !IsSelectableBoundary(*parent); parent = parent->parent()) {
    part->offsets_in_anchor.push_back(-1);
    ++part->depth_to_anchor;
  }
  // With no child after the position the list stays one entry short of the depth. Reading back is
  // still sound, because the list is consulted only when node_after is set.
  if (after) part->offsets_in_anchor.push_back(offset);
}

EditingPosition StackStepperPosition(const StackStepper& part) {
  if (part.node_after) {
    const DomNode* parent = part.node_after->parent();
    // A place among the children of a content-ignoring element is no editing position, so offset 1
    // in a select with two options comes back as before the select.
    if (parent && EditingIgnoresContent(*parent)) {
      return EditingPosition{part.anchor, 0, EditingAnchorType::kBeforeAnchor};
    }
    // The sign is tested first because a negative depth cast to size_t would become a huge index.
    CHECK(part.depth_to_anchor >= 0 && static_cast<size_t>(part.depth_to_anchor) < part.offsets_in_anchor.size())
        << "editing stepper depth " << part.depth_to_anchor << " outside its offsets";
    return EditingPosition{part.anchor, part.offsets_in_anchor[static_cast<size_t>(part.depth_to_anchor)],
                           EditingAnchorType::kOffsetInAnchor};
  }
  if (part.anchor) {
    // Children but none after the position means it stood past the last one: offset 2 of 2
    // children comes back as kAfterChildren with offset 0. Without children the stored offset is
    // returned, which keeps a place inside text.
    if (part.anchor->first_child()) {
      return EditingPosition{part.anchor, 0, EditingIgnoresContent(*part.anchor) ? EditingAnchorType::kAfterAnchor
                                                                                  : EditingAnchorType::kAfterChildren};
    }
    return EditingPosition{part.anchor, part.offset_in_anchor, EditingAnchorType::kOffsetInAnchor};
  }
  return EditingPosition();
}

void MakeDirectStepper(DirectStepper* part, const EditingPosition& position) {
  *part = DirectStepper();
  const DomNode* container = position.anchor;
  if (!container) return;
  part->container = container;
  part->container_kind = KindOf(*container);
  switch (part->container_kind) {
    case StepperContainerKind::kElement:
    case StepperContainerKind::kDocument:
    case StepperContainerKind::kFragment:
      switch (position.type) {
        case EditingAnchorType::kOffsetInAnchor:
          // At the end of the children this is null and the offset alone holds the place.
          part->child = position.NodeAfter();
          part->offset_in_container = position.offset;
          break;
        case EditingAnchorType::kBeforeAnchor:
          part->child = nullptr;
          part->offset_in_container = 0;
          break;
        case EditingAnchorType::kAfterChildren:
        case EditingAnchorType::kAfterAnchor:
          part->child = container->last_child();
          part->offset_in_container = part->child ? -1 : 0;
          // Replaces the kind set above, so that reading back gives kAfterChildren whatever the
          // stored offset, including the -1.
          part->container_kind = StepperContainerKind::kAfterLastChild;
          break;
      }
      break;
    case StepperContainerKind::kAtomic:
      // 1 stands for after the element and 0 for before it; an offset inside it counts as before.
      part->offset_in_container =
          (position.type == EditingAnchorType::kAfterChildren || position.type == EditingAnchorType::kAfterAnchor) &&
                  EditingIgnoresContent(*container)
              ? 1
              : 0;
      break;
    case StepperContainerKind::kCharacterData:
      part->offset_in_container = static_cast<int32_t>(container->text().size());
      break;
    case StepperContainerKind::kAfterLastChild:
      break;
  }
}

void MakeEditingStepper(EditingStepper* stepper, const EditingPosition& position) {
  stepper->uses_stack = base::FeatureList::IsEnabled(kEditingStackStepperFeature);
  // The form not in use is built from an empty position, which clears what an earlier use of the
  // same stepper left there.
  MakeDirectStepper(&stepper->direct, stepper->uses_stack ? EditingPosition() : position);
  MakeStackStepper(&stepper->stack, stepper->uses_stack ? position : EditingPosition());
}

EditingPosition DirectStepperPosition(const DirectStepper& part) {
  if (!part.container) return EditingPosition();
  switch (part.container_kind) {
    case StepperContainerKind::kElement:
    case StepperContainerKind::kDocument:
    case StepperContainerKind::kFragment:
      // The index is asked of the tree now, not taken from the stored offset, so children put in
      // before this one since then are counted.
      if (part.child) return EditingPosition{part.container, static_cast<int32_t>(part.child->index())};
      return EditingPosition{part.container, part.offset_in_container};
    case StepperContainerKind::kAfterLastChild:
      return EditingPosition{part.container, 0, EditingAnchorType::kAfterChildren};
    case StepperContainerKind::kAtomic:
      return EditingPosition{part.container, 0,
                             part.offset_in_container > 0 ? EditingAnchorType::kAfterAnchor
                                                          : EditingAnchorType::kBeforeAnchor};
    case StepperContainerKind::kCharacterData:
      return EditingPosition{part.container, part.offset_in_container};
  }
  return EditingPosition();
}

EditingPosition EditingStepperPosition(const EditingStepper& stepper) {
  return stepper.uses_stack ? StackStepperPosition(stepper.stack) : DirectStepperPosition(stepper.direct);
}

const DomNode* EditingStepperNode(const EditingStepper& stepper) {
  return stepper.uses_stack ? stepper.stack.anchor : stepper.direct.container;
}

// Collects the parents upwards, then visits them from the topmost down, so an ancestor's flag is
// set before those of the nodes below it. The answer is whether the chain outgrew the inline
// array, not whether a flag was set.
bool VisitAncestorChain(const AncestorVisitContext& context, const DomNode& object) {
  constexpr size_t kInline = 100;
  std::array<const DomNode*, kInline> inline_chain{};
  std::vector<const DomNode*> heap_chain;
  size_t count = 0;
  for (const DomNode* parent = object.parent(); parent; parent = parent->parent()) {
    if (count < kInline) {
      inline_chain[count] = parent;
    } else {
      // Runs once, at the 101st ancestor: the 100 inline entries are copied first, so that the
      // heap list alone holds the whole chain in order.
      if (heap_chain.empty()) heap_chain.assign(inline_chain.begin(), inline_chain.end());
      heap_chain.push_back(parent);
    }
    ++count;
  }
  const bool on_heap = !heap_chain.empty();
  auto at = [&](size_t i) -> const DomNode* {
    CHECK(i < count) << "ancestor index " << i << " outside a chain of " << count;
    return on_heap ? heap_chain[i] : inline_chain[i];
  };
  // Without layout objects every item is decided by the context's query.
  auto visit = [&](const DomNode& node) { context.set_flag(node, context.query && context.query()); };
  // Counting from count down to 1 keeps the unsigned index from wrapping below zero; a node
  // without a parent skips the loop.
  for (size_t i = count; i > 0; --i) visit(*at(i - 1));
  visit(object);
  return on_heap;
}

}  // namespace engine
