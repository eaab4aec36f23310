// Layout managers: a view hands the placing of its children to one. Hidden children take no space.
#ifndef BRONTILE_ENGINE_VIEWS_LAYOUT_H_
#define BRONTILE_ENGINE_VIEWS_LAYOUT_H_

#include <cstdint>
#include <map>

#include "engine/views/geometry.h"

namespace views {

class View;

class LayoutManager {
 public:
  virtual ~LayoutManager() = default;
  // Called when the manager is installed on `host`.
  virtual void Installed(View* host) {}
  virtual void Layout(View* host) = 0;
  virtual Size GetPreferredSize(const View* host) const = 0;
  virtual void ViewAdded(View* host, View* view) {}
  virtual void ViewRemoved(View* host, View* view) {}
};

// Every visible child gets the host's contents bounds.
class FillLayout : public LayoutManager {
 public:
  void Layout(View* host) override;
  // The largest preferred size of the visible children, plus the host's insets.
  Size GetPreferredSize(const View* host) const override;
};

// Children in a row or a column, in child order, each at its preferred size along the main axis;
// what is left over (or missing) goes to the flexible children in proportion to their flex.
class BoxLayout : public LayoutManager {
 public:
  enum class Orientation : int32_t { kHorizontal = 0, kVertical = 1 };
  enum class MainAxisAlignment : int32_t { kStart = 0, kCenter = 1, kEnd = 2 };
  enum class CrossAxisAlignment : int32_t { kStretch = 0, kStart = 1, kCenter = 2, kEnd = 3 };

  explicit BoxLayout(Orientation orientation = Orientation::kHorizontal, Insets inside_border_insets = {},
                     int32_t between_child_spacing = 0);

  void set_main_axis_alignment(MainAxisAlignment a) { main_axis_alignment_ = a; }
  void set_cross_axis_alignment(CrossAxisAlignment a) { cross_axis_alignment_ = a; }
  void set_inside_border_insets(const Insets& insets) { inside_border_insets_ = insets; }
  void set_between_child_spacing(int32_t spacing) { between_child_spacing_ = spacing; }
  // Flex of a child (0: fixed at its preferred size); the default applies to children without one.
  void SetFlexForView(const View* view, int32_t flex);
  void ClearFlexForView(const View* view);
  void SetDefaultFlex(int32_t flex) { default_flex_ = flex; }
  int32_t GetFlexForView(const View* view) const;

  void Layout(View* host) override;
  Size GetPreferredSize(const View* host) const override;
  void ViewRemoved(View* host, View* view) override { ClearFlexForView(view); }

 private:
  Orientation orientation_;
  Insets inside_border_insets_;
  int32_t between_child_spacing_;
  MainAxisAlignment main_axis_alignment_ = MainAxisAlignment::kStart;
  CrossAxisAlignment cross_axis_alignment_ = CrossAxisAlignment::kStretch;
  int32_t default_flex_ = 0;
  std::map<const View*, int32_t> flex_;
};

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_LAYOUT_H_
