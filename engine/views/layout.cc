/*
 * Places the visible children of a host and works out the size the host would like. FillLayout
 * gives all of them the same bounds, while BoxLayout walks along one axis and hands each child the
 * next stretch of it. Sizes are asked from the children on every call; the only thing kept per
 * child is its flex in BoxLayout. BoxLayout adds up in 64 bits and clamps to int32 when it builds
 * the result, so large sizes do not wrap midway.
 */
#include "engine/views/layout.h"

#include <algorithm>
#include <vector>

#include "engine/views/view.h"

namespace views {

void FillLayout::Layout(View* host) {
  Rect contents = host->GetContentsBounds();
  for (View* child : host->children()) {
    if (child->GetVisible()) child->SetBoundsRect(contents);
  }
}

Size FillLayout::GetPreferredSize(const View* host) const {
  Size size;
  for (const View* child : host->children()) {
    if (!child->GetVisible()) continue;
    Size p = child->GetPreferredSize();
    // Width and height are taken separately: children of 10x50 and 40x20 give 40x50.
    size.width = std::max(size.width, p.width);
    size.height = std::max(size.height, p.height);
  }
  Insets insets = host->GetInsets();
  return {ClampAdd(size.width, insets.width()), ClampAdd(size.height, insets.height())};
}

BoxLayout::BoxLayout(Orientation orientation, Insets inside_border_insets, int32_t between_child_spacing)
    : orientation_(orientation),
      inside_border_insets_(inside_border_insets),
      between_child_spacing_(between_child_spacing) {}

// A stored 0 is not the same as no entry: it keeps the child at its preferred size even when the
// default flex is above 0.
void BoxLayout::SetFlexForView(const View* view, int32_t flex) { flex_[view] = std::max(flex, 0); }
// The map is keyed by address, so ViewRemoved must drop the entry; otherwise a later view at the
// same address would inherit the flex.
void BoxLayout::ClearFlexForView(const View* view) { flex_.erase(view); }

int32_t BoxLayout::GetFlexForView(const View* view) const {
  auto it = flex_.find(view);
  return it == flex_.end() ? default_flex_ : it->second;
}

void BoxLayout::Layout(View* host) {
  const bool horizontal = orientation_ == Orientation::kHorizontal;
  Rect area = host->GetContentsBounds().Inset(inside_border_insets_);
  std::vector<View*> children;
  for (View* child : host->children()) {
    if (child->GetVisible()) children.push_back(child);
  }
  if (children.empty()) return;

  const int64_t main_size = horizontal ? area.width() : area.height();
  const int64_t cross_size = horizontal ? area.height() : area.width();
  std::vector<int64_t> sizes;
  // The early return above guarantees at least one child, so the subtraction cannot wrap; a single
  // child gets no spacing.
  int64_t total = int64_t{between_child_spacing_} * static_cast<int64_t>(children.size() - 1);
  int64_t total_flex = 0;
  for (View* child : children) {
    Size p = child->GetPreferredSize();
    sizes.push_back(std::max<int64_t>(horizontal ? p.width : p.height, 0));
    total += sizes.back();
    total_flex += GetFlexForView(child);
  }

  // Share what is left over (or missing) among the flexible children; the rounding remainder goes
  // to them in order so that the sizes add up exactly.
  int64_t free = main_size - total;
  if (free != 0 && total_flex > 0) {
    int64_t flex_so_far = 0, given = 0;
    for (size_t i = 0; i < children.size(); ++i) {
      int64_t flex = GetFlexForView(children[i]);
      if (flex == 0) continue;
      flex_so_far += flex;
      // Each share is the running total so far minus what was already given. With 10 to share
      // among three children of flex 1 the totals are 3, 6 and 10, so the shares are 3, 3 and 4. A
      // negative `free` shrinks the children in the same way.
      int64_t share = free * flex_so_far / total_flex - given;
      given += share;
      sizes[i] = std::max<int64_t>(sizes[i] + share, 0);
    }
    // The flexible children have taken the space, so the main axis alignment below has an effect
    // only when no child is flexible.
    free = 0;
  }

  int64_t position = horizontal ? area.x() : area.y();
  // When space is missing, `free` is negative and the children begin at the start of the area
  // whatever the alignment.
  if (free > 0 && main_axis_alignment_ == MainAxisAlignment::kCenter) position += free / 2;
  if (free > 0 && main_axis_alignment_ == MainAxisAlignment::kEnd) position += free;

  for (size_t i = 0; i < children.size(); ++i) {
    View* child = children[i];
    Size p = child->GetPreferredSize();
    int64_t cross = cross_size;
    int64_t cross_position = horizontal ? area.y() : area.x();
    if (cross_axis_alignment_ != CrossAxisAlignment::kStretch) {
      // A child larger than the area is cut to it, so the offsets below are not negative: 20
      // centered in 30 starts 5 in. Rect keeps its sides at 0 or more, which gives the clamp a
      // valid range.
      cross = std::clamp<int64_t>(horizontal ? p.height : p.width, 0, cross_size);
      if (cross_axis_alignment_ == CrossAxisAlignment::kCenter) cross_position += (cross_size - cross) / 2;
      if (cross_axis_alignment_ == CrossAxisAlignment::kEnd) cross_position += cross_size - cross;
    }
    Rect bounds =
        horizontal
            ? Rect(ClampToInt32(position), ClampToInt32(cross_position), ClampToInt32(sizes[i]), ClampToInt32(cross))
            : Rect(ClampToInt32(cross_position), ClampToInt32(position), ClampToInt32(cross), ClampToInt32(sizes[i]));
    child->SetBoundsRect(bounds);
    position += sizes[i] + between_child_spacing_;
  }
}

Size BoxLayout::GetPreferredSize(const View* host) const {
  const bool horizontal = orientation_ == Orientation::kHorizontal;
  int64_t main = 0, cross = 0;
  int32_t count = 0;
  for (const View* child : host->children()) {
    if (!child->GetVisible()) continue;
    Size p = child->GetPreferredSize();
    // A negative preferred size counts as 0, as in Layout. Flex plays no part in the preferred
    // size.
    main += std::max(horizontal ? p.width : p.height, 0);
    cross = std::max<int64_t>(cross, horizontal ? p.height : p.width);
    ++count;
  }
  // Spacing lies only between children: three of them with a spacing of 8 add 16.
  if (count > 1) main += int64_t{between_child_spacing_} * (count - 1);
  Insets insets = host->GetInsets() + inside_border_insets_;
  int64_t width = (horizontal ? main : cross) + insets.width();
  int64_t height = (horizontal ? cross : main) + insets.height();
  return {ClampToInt32(width), ClampToInt32(height)};
}

}  // namespace views
