// Walking a document position by position for editing: a stepper in one of two forms (chosen for
// the whole process by the "EditingStackStepper" feature: the stack form when it is on), and a
// visit of an object's ancestor chain from the outermost ancestor inwards. There are no layout
// objects here: a node's layout object is always "none".
#ifndef BRONTILE_ENGINE_RENDERER_EDITING_STEPPER_H_
#define BRONTILE_ENGINE_RENDERER_EDITING_STEPPER_H_

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/feature_list.h"
#include "engine/renderer/dom_document.h"

namespace engine {

inline constexpr base::Feature kEditingStackStepperFeature{"EditingStackStepper", base::FEATURE_DISABLED_BY_DEFAULT};

enum class EditingAnchorType : int32_t {
  kOffsetInAnchor = 0,
  kBeforeAnchor = 1,
  kAfterChildren = 2,
  kAfterAnchor = 3,
};

// A position in the DOM: null when it has no anchor.
struct EditingPosition {
  const DomNode* anchor = nullptr;
  int32_t offset = 0;
  EditingAnchorType type = EditingAnchorType::kOffsetInAnchor;

  bool IsNull() const { return anchor == nullptr; }
  // The child of the anchor right after an offset-in-anchor position; null otherwise.
  const DomNode* NodeAfter() const;
  bool operator==(const EditingPosition&) const = default;
};

// Nodes whose content editing does not enter: void elements and form controls.
bool EditingIgnoresContent(const DomNode& node);

// Container kinds of the direct form.
enum class StepperContainerKind : int32_t {
  kElement = 0,
  kDocument = 1,
  kFragment = 2,
  kAfterLastChild = 3,
  kAtomic = 4,
  kCharacterData = 5,
};

struct DirectStepper {
  const DomNode* container = nullptr;
  const DomNode* child = nullptr;
  uint64_t tree_version = 0;
  int32_t offset_in_container = -1;
  std::vector<int32_t> offsets;
  StepperContainerKind container_kind = StepperContainerKind::kElement;
};

struct StackStepper {
  const DomNode* anchor = nullptr;
  const DomNode* node_after = nullptr;
  int32_t offset_in_anchor = 0;
  int32_t depth_to_anchor = 0;
  std::vector<int32_t> offsets_in_anchor;  // one a depth; -1 not computed yet
  uint64_t tree_version = 0;
};

struct EditingStepper {
  DirectStepper direct;
  StackStepper stack;
  bool uses_stack = false;
};

// Fills the form the feature chooses from `position`; the other stays empty.
void MakeEditingStepper(EditingStepper* stepper, const EditingPosition& position);
void MakeStackStepper(StackStepper* part, const EditingPosition& position);
void MakeDirectStepper(DirectStepper* part, const EditingPosition& position);
// The stack form's position.
EditingPosition StackStepperPosition(const StackStepper& part);
// The direct form's position: before its child, at its offset, after the children of an
// after-last-child container, before or after an atomic one; null without a container.
EditingPosition DirectStepperPosition(const DirectStepper& part);
// The position of the form the stepper uses.
EditingPosition EditingStepperPosition(const EditingStepper& stepper);
// The direct part's container, or the stack part's anchor.
const DomNode* EditingStepperNode(const EditingStepper& stepper);

// Visits the ancestors of `object` from the outermost inwards, then `object`: each gets
// `set_flag(value)`, where value is the context's `query()` (no node here has a layout object).
// Up to 100 ancestors are held without allocating; the answer says whether the chain went beyond.
struct AncestorVisitContext {
  std::function<bool()> query;
  std::function<void(const DomNode& node, bool value)> set_flag;
};
bool VisitAncestorChain(const AncestorVisitContext& context, const DomNode& object);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_EDITING_STEPPER_H_
