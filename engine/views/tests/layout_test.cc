/*
 * Checks where the box and fill layouts place children of known preferred sizes, comparing exact
 * bounds. One test runs inside a widget and follows resizing, hiding and preferred-size changes;
 * the others use a bare host view, where setting its bounds is enough to lay the children out.
 * Children and flex values are therefore set up before the host gets its size.
 */
#include "engine/views/layout.h"

#include <gtest/gtest.h>

#include "engine/views/canvas.h"
#include "engine/views/tests/views_test_support.h"
#include "engine/views/view.h"

namespace views {
namespace {

class LayoutTest : public ViewsTest {};

// The middle child takes its preferred width plus all the spare: 800 - (100 + 50 + 150) = 500, so
// 50 + 500 = 550. At 1600 the spare is 1300, giving 1350. With the left child hidden it is 1400,
// giving 1450, and the preferred width drops to 50 + 150 = 200.
TEST_F(LayoutTest, BoxWithFlexibleMiddleFollowsTheWidget) {
  auto widget = MakeWidget(Rect(0, 0, 800, 600));
  View* contents = widget->GetContentsView();
  auto* box = contents->SetLayoutManager(std::make_unique<BoxLayout>(BoxLayout::Orientation::kHorizontal));
  View* left = contents->AddChildView(SizedView(100, 20));
  View* middle = contents->AddChildView(SizedView(50, 20));
  View* right = contents->AddChildView(SizedView(150, 20));
  box->SetFlexForView(middle, 1);
  widget->RunPendingLayout();

  EXPECT_EQ(contents->bounds(), Rect(0, 0, 800, 600));
  EXPECT_EQ(left->bounds(), Rect(0, 0, 100, 600));
  EXPECT_EQ(middle->bounds(), Rect(100, 0, 550, 600));
  EXPECT_EQ(right->bounds(), Rect(650, 0, 150, 600));

  // The window grows: the layout follows without being asked.
  widget->SetBounds(Rect(0, 0, 1600, 600));
  EXPECT_EQ(left->bounds(), Rect(0, 0, 100, 600));
  EXPECT_EQ(middle->bounds(), Rect(100, 0, 1350, 600));
  EXPECT_EQ(right->bounds(), Rect(1450, 0, 150, 600));

  // A hidden child takes no space.
  left->SetVisible(false);
  widget->RunPendingLayout();
  EXPECT_EQ(middle->bounds(), Rect(0, 0, 1450, 600));
  EXPECT_EQ(right->bounds(), Rect(1450, 0, 150, 600));
  EXPECT_EQ(box->GetPreferredSize(contents), (Size{200, 20}));

  // A preferred-size change of a child lays the parent out again.
  right->SetPreferredSize(Size{250, 20});
  widget->RunPendingLayout();
  EXPECT_EQ(middle->bounds(), Rect(0, 0, 1350, 600));
  EXPECT_EQ(right->bounds(), Rect(1350, 0, 250, 600));
}

struct BoxCase {
  const char* name;
  BoxLayout::Orientation orientation;
  Insets insets;
  int32_t spacing;
  BoxLayout::MainAxisAlignment main;
  BoxLayout::CrossAxisAlignment cross;
  // Shares of the spare space along the main axis; 0 keeps the child at its preferred size.
  int32_t flex_first, flex_second;
  Rect first, second;
};

// At the end, 300 - 100 leaves the first child at x 200; centred, it starts at half of that. With
// spacing and insets the second starts at 10 + 40 + 7 = 57. Flex 1:2 splits 200 into 66 and 134,
// the last child taking the rounding remainder, so 106 + 194 fills the 300 exactly.
TEST(BoxLayoutTest, PlacesTwoChildrenInA300By100Host) {
  using O = BoxLayout::Orientation;
  using M = BoxLayout::MainAxisAlignment;
  using C = BoxLayout::CrossAxisAlignment;
  // Children prefer 40x20 and 60x30.
  const BoxCase cases[] = {
      {"start stretch", O::kHorizontal, {}, 0, M::kStart, C::kStretch, 0, 0, Rect(0, 0, 40, 100), Rect(40, 0, 60, 100)},
      {"spacing and insets",
       O::kHorizontal,
       {5, 10, 5, 10},
       7,
       M::kStart,
       C::kStart,
       0,
       0,
       Rect(10, 5, 40, 20),
       Rect(57, 5, 60, 30)},
      {"end", O::kHorizontal, {}, 0, M::kEnd, C::kEnd, 0, 0, Rect(200, 80, 40, 20), Rect(240, 70, 60, 30)},
      {"center", O::kHorizontal, {}, 0, M::kCenter, C::kCenter, 0, 0, Rect(100, 40, 40, 20), Rect(140, 35, 60, 30)},
      {"flex 1:2 shares 200",
       O::kHorizontal,
       {},
       0,
       M::kStart,
       C::kStretch,
       1,
       2,
       Rect(0, 0, 106, 100),
       Rect(106, 0, 194, 100)},
      {"vertical", O::kVertical, {}, 10, M::kStart, C::kStretch, 0, 1, Rect(0, 0, 300, 20), Rect(0, 30, 300, 70)},
      {"vertical start", O::kVertical, {}, 0, M::kStart, C::kStart, 0, 1, Rect(0, 0, 40, 20), Rect(0, 20, 60, 80)},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    View host;
    auto* box = host.SetLayoutManager(std::make_unique<BoxLayout>(c.orientation, c.insets, c.spacing));
    box->set_main_axis_alignment(c.main);
    box->set_cross_axis_alignment(c.cross);
    View* first = host.AddChildView(SizedView(40, 20));
    View* second = host.AddChildView(SizedView(60, 30));
    box->SetFlexForView(first, c.flex_first);
    box->SetFlexForView(second, c.flex_second);
    host.SetBounds(0, 0, 300, 100);
    EXPECT_EQ(first->bounds(), c.first);
    EXPECT_EQ(second->bounds(), c.second);
  }
}

// The children want 130 in a width of 100, so the flexible one gives up the missing 30 and ends at
// 20. At 30 the shortfall is 100, more than its 50, so it stops at zero while the fixed child
// keeps 80 and runs past the host.
TEST(BoxLayoutTest, FlexibleChildShrinksButNotBelowZero) {
  View host;
  auto* box = host.SetLayoutManager(std::make_unique<BoxLayout>());
  View* fixed = host.AddChildView(SizedView(80, 10));
  View* flexible = host.AddChildView(SizedView(50, 10));
  box->SetFlexForView(flexible, 1);
  host.SetBounds(0, 0, 100, 10);
  EXPECT_EQ(fixed->bounds(), Rect(0, 0, 80, 10));
  EXPECT_EQ(flexible->bounds(), Rect(80, 0, 20, 10));
  host.SetBounds(0, 0, 30, 10);
  EXPECT_EQ(flexible->bounds(), Rect(80, 0, 0, 10));
}

// The border's insets run top, left, bottom, right, so the contents start at (2, 1) and measure
// 100 - 6 by 100 - 4. The preferred size takes the largest width and height separately, 30 and 50,
// and adds the insets to make 36x54. The hidden child counts for neither and keeps its empty
// bounds.
TEST(FillLayoutTest, EveryVisibleChildGetsTheContentsBounds) {
  View host;
  host.SetLayoutManager(std::make_unique<FillLayout>());
  host.SetBorder(CreateEmptyBorder({1, 2, 3, 4}));
  View* a = host.AddChildView(SizedView(10, 50));
  View* b = host.AddChildView(SizedView(30, 20));
  View* hidden = host.AddChildView(SizedView(500, 500));
  hidden->SetVisible(false);
  EXPECT_EQ(host.GetPreferredSize(), (Size{36, 54}));
  host.SetBounds(0, 0, 100, 100);
  EXPECT_EQ(a->bounds(), Rect(2, 1, 94, 96));
  EXPECT_EQ(b->bounds(), Rect(2, 1, 94, 96));
  EXPECT_EQ(hidden->bounds(), Rect());
}

}  // namespace
}  // namespace views
