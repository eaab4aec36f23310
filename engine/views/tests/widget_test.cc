/*
 * Exercises widgets and views end to end: coordinates, hit tests, events, window states, frames,
 * painting, ownership and deletion. Most tests build a widget through the fixture's MakeWidget,
 * drive it with synthetic events or by changing the fixture's window and display models, then read
 * back the result. The models belong to the fixture, so a change made directly on them stands for
 * something the desktop did, and the widget is expected to follow it. The painting tests inspect
 * recorded canvas calls or raster pixels, while the small recorder classes turn callbacks into
 * logs and counts whose order or total can be compared. Tests of plain views, text markers and
 * touch mode need no widget.
 */
#include "engine/views/widget.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "engine/views/canvas.h"
#include "engine/views/controls.h"
#include "engine/views/focus_manager.h"
#include "engine/views/screen.h"
#include "engine/views/tests/views_test_support.h"
#include "engine/views/touch_interface.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/bitmap.h"
#include "platform/window/window_styles.h"

namespace views {
namespace {

// The bounds are in the coordinates of whichever parent the view is later added to. The id
// defaults to 0, the same id the hit tests read from an untouched contents view.
std::unique_ptr<View> At(int32_t x, int32_t y, int32_t w, int32_t h, int32_t id = 0) {
  auto view = std::make_unique<View>();
  view->SetBounds(x, y, w, h);
  view->SetID(id);
  return view;
}

// Each ordered pair of the seven views, including a view with itself, is converted there and back,
// so an offset applied with the wrong sign or a scale applied twice shows up as drift. The points
// include negative ones and ones outside the views, because conversion must not clamp. Their
// fractions are multiples of 1/8, which binary doubles hold exactly, even after scaling by 1.5.
TEST_F(ViewsTest, CoordinatesRoundTripBetweenAnyTwoViewsAtScaleOneAndAHalf) {
  ASSERT_TRUE(displays_.SetDisplays({{7, {0, 0, 2560, 1440}, {0, 0, 2560, 1400}, 1.5f}}));
  auto widget = MakeWidget(Rect(100, 50, 800, 600));
  ASSERT_EQ(widget->GetDeviceScaleFactor(), 1.5f);
  View* contents = widget->GetContentsView();
  View* a = contents->AddChildView(At(10, 20, 300, 300));
  View* b = a->AddChildView(At(5, 7, 100, 100));
  // A negative x places c partly outside b, so the sum of origins has to handle a step to the
  // left.
  View* c = b->AddChildView(At(-3, 11, 50, 50));
  View* d = contents->AddChildView(At(400, 30, 200, 200));
  View* e = d->AddChildView(At(13, 17, 20, 20));
  // Layout runs first so that the origins read below are settled ones, not those of a tree still
  // waiting for layout.
  widget->RunPendingLayout();
  std::vector<View*> views{widget->GetRootView(), contents, a, b, c, d, e};
  const PointF points[] = {{0, 0}, {1, 1}, {2.5, 3.25}, {-7.75, 40}, {123.125, -0.5}};
  for (View* from : views) {
    for (View* to : views) {
      for (const PointF& p : points) {
        PointF q = p;
        View::ConvertPointToTarget(from, to, &q);
        View::ConvertPointToTarget(to, from, &q);
        EXPECT_DOUBLE_EQ(q.x, p.x);
        EXPECT_DOUBLE_EQ(q.y, p.y);
      }
    }
    for (const PointF& p : points) {
      PointF px = p, screen = p;
      View::ConvertPointToPixels(from, &px);
      View::ConvertPointFromPixels(from, &px);
      EXPECT_DOUBLE_EQ(px.x, p.x);
      EXPECT_DOUBLE_EQ(px.y, p.y);
      View::ConvertPointToScreen(from, &screen);
      View::ConvertPointFromScreen(from, &screen);
      EXPECT_DOUBLE_EQ(screen.x, p.x);
      EXPECT_DOUBLE_EQ(screen.y, p.y);
    }
  }
  // c's origin: 10+5-3 = 12, 20+7+11 = 38 in the root view; 1.5 times that in pixels.
  PointF origin;
  // Pixels are counted from the root view's corner, not the screen's: 12 * 1.5 = 18 and 38 * 1.5 =
  // 57. The widget's own position of (100, 50) plays no part here.
  View::ConvertPointToPixels(c, &origin);
  EXPECT_DOUBLE_EQ(origin.x, 18);
  EXPECT_DOUBLE_EQ(origin.y, 57);
  Point screen_origin;
  // Screen coordinates stay unscaled: 100 + 12 = 112 and 50 + 38 = 88.
  View::ConvertPointToScreen(c, &screen_origin);
  EXPECT_EQ(screen_origin, (Point{112, 88}));
  Point in_e{1, 2};
  // e starts at (400 + 13, 30 + 17) = (413, 47) in the root view, so (1, 2) in c becomes (-400,
  // -7) in e. The common ancestor is the contents view, and the path goes up one branch and down
  // the other.
  View::ConvertPointToTarget(c, e, &in_e);
  EXPECT_EQ(in_e, (Point{12 + 1 - 413, 38 + 2 - 47}));

  // Between two widgets the conversion goes through the screen.
  auto other = MakeWidget(Rect(1000, 500, 100, 100));
  PointF across{4.5, 6};
  // c's x origin on the screen is 112, so 4.5 in c is 116.5 there and -883.5 in the other widget,
  // whose left edge is at 1000.
  View::ConvertPointToTarget(c, other->GetContentsView(), &across);
  EXPECT_DOUBLE_EQ(across.x, 112 + 4.5 - 1000);
  View::ConvertPointToTarget(other->GetContentsView(), c, &across);
  EXPECT_DOUBLE_EQ(across.x, 4.5);
  // The edges are scaled and then rounded outwards: 1 to 4 becomes 1.5 to 6, and the enclosing
  // whole numbers are 1 and 6, a width of 5. Scaling the width alone would give 4.5 and lose the
  // shift of the origin.
  EXPECT_EQ(ScaleToEnclosingRect(Rect(1, 1, 3, 3), 1.5), Rect(1, 1, 5, 5));
}

// Later children lie above earlier ones, and the search goes down into the topmost child that
// holds the point. At (55, 55) the point is (5, 5) inside the second view, short of the inner one
// at 10, so the second view itself answers. At (65, 65) it is (15, 15) and the inner view answers.
TEST_F(ViewsTest, TheTopmostVisibleChildGetsThePoint) {
  auto widget = MakeWidget(Rect(0, 0, 400, 300));
  View* contents = widget->GetContentsView();
  View* below = contents->AddChildView(At(0, 0, 100, 100, 1));
  View* above = contents->AddChildView(At(50, 50, 100, 100, 2));
  View* inner = above->AddChildView(At(10, 10, 20, 20, 3));
  widget->RunPendingLayout();
  auto target = [&](int32_t x, int32_t y) { return widget->GetRootView()->GetEventHandlerForPoint({x, y})->GetID(); };
  EXPECT_EQ(target(10, 10), 1);
  EXPECT_EQ(target(55, 55), 2);
  EXPECT_EQ(target(65, 65), 3);
  EXPECT_EQ(target(300, 200), 0);  // the contents view
  // Index 1 is the last place among two children, so the first view now covers the other in the
  // shared corner, and the inner view under it is no longer reached.
  contents->ReorderChildView(below, 1);
  EXPECT_EQ(target(65, 65), 1);
  below->SetVisible(false);
  EXPECT_EQ(target(65, 65), 3);
  // A subtree that takes no events is passed over.
  above->SetEventsEnabledInSubtree(false);
  // The first view is still hidden and the second one's subtree is shut off, so nothing but the
  // contents view is left to answer.
  EXPECT_EQ(target(65, 65), 0);
  // Turning off events leaves geometry alone: 50 + 10 = 60 on both axes.
  EXPECT_EQ(inner->GetBoundsInScreen(), Rect(60, 60, 20, 20));
}

// The button covers x 10 to 90 and y 10 to 40 in the contents view. Presses are counted through
// the bound callback, so the test checks when a click counts as one: press and release of the left
// button, both inside, on an enabled button.
TEST_F(ViewsTest, AClickPressesAButtonAndHoverFollowsThePointer) {
  auto widget = MakeWidget(Rect(20, 30, 400, 300));
  int presses = 0;
  auto* button = widget->GetContentsView()->AddChildView(
      std::make_unique<LabelButton>(base::BindRepeating([](int* n, const Event&) { ++*n; }, &presses), u"OK"));
  button->SetBounds(10, 10, 80, 30);
  widget->Show();
  // The same point is passed as both locations, since the events enter at the widget and no view
  // offset has been applied yet.
  auto mouse = [&](EventType type, double x, double y, int32_t flags = 0, int32_t changed = 0) {
    widget->OnMouseEvent(MouseEvent(type, {x, y}, {x, y}, flags, changed));
  };
  mouse(kEventMouseMoved, 20, 20);
  EXPECT_EQ(button->GetState(), Button::kStateHovered);
  // The hover value is at its end right after the move, with no time passing in the test.
  EXPECT_EQ(button->GetHoverAnimationValue(), 1.0);
  // The widget adds its screen origin to the event's position: 20 + 20 = 40 and 20 + 30 = 50.
  // Screen then gives that as the cursor point.
  EXPECT_EQ(Screen::Get().GetCursorScreenPoint(), (Point{40, 50}));
  mouse(kEventMousePressed, 20, 20, kEventFlagLeftMouseButton, kEventFlagLeftMouseButton);
  EXPECT_EQ(button->GetState(), Button::kStatePressed);
  // The release is a pixel away from the press but still inside the button, which is enough for a
  // click.
  mouse(kEventMouseReleased, 21, 21, kEventFlagLeftMouseButton, kEventFlagLeftMouseButton);
  EXPECT_EQ(presses, 1);
  // Released outside: no press.
  mouse(kEventMousePressed, 20, 20, kEventFlagLeftMouseButton, kEventFlagLeftMouseButton);
  mouse(kEventMouseReleased, 200, 200, kEventFlagLeftMouseButton, kEventFlagLeftMouseButton);
  EXPECT_EQ(presses, 1);
  // The right button does not press it; a disabled button eats the press.
  mouse(kEventMousePressed, 20, 20, kEventFlagRightMouseButton, kEventFlagRightMouseButton);
  mouse(kEventMouseReleased, 20, 20, kEventFlagRightMouseButton, kEventFlagRightMouseButton);
  EXPECT_EQ(presses, 1);
  // Leaving has to bring the button back to normal before it is disabled, so the disabled state
  // below is seen to come from SetEnabled alone.
  mouse(kEventMouseMoved, 300, 200);
  EXPECT_EQ(button->GetState(), Button::kStateNormal);
  button->SetEnabled(false);
  EXPECT_EQ(button->GetState(), Button::kStateDisabled);
  mouse(kEventMousePressed, 20, 20, kEventFlagLeftMouseButton, kEventFlagLeftMouseButton);
  mouse(kEventMouseReleased, 20, 20, kEventFlagLeftMouseButton, kEventFlagLeftMouseButton);
  // Activate bypasses the mouse path, and a disabled button must still refuse it, so the count
  // stays at 1.
  button->Activate();
  EXPECT_EQ(presses, 1);
  button->SetEnabled(true);
  // Key events go to the focused view, so the button needs the focus before the space key can
  // reach it. The press alone triggers it, with no key release sent, and takes the count from 1 to
  // 2.
  button->RequestFocus();
  EXPECT_TRUE(widget->OnKeyEvent(KeyEvent(kEventKeyPressed, ' ', 0)));
  EXPECT_EQ(presses, 2);
}

// Acts as observer and delegate at once and writes both kinds of callback into one log, so their
// order relative to each other can be checked. The log is the contract: a change in the order of
// the closing steps fails the comparison even when the end state is right.
class Recorder : public WidgetObserver, public WidgetDelegate {
 public:
  void OnWidgetClosing(Widget*) override { log.push_back("closing"); }
  void OnWidgetDestroying(Widget*) override { log.push_back("destroying"); }
  void OnWidgetDestroyed(Widget*) override { log.push_back("destroyed"); }
  void OnWidgetVisibilityChanged(Widget*, bool visible) override { log.push_back(visible ? "shown" : "hidden"); }
  void OnWidgetActivationChanged(Widget*, bool active) override { log.push_back(active ? "active" : "inactive"); }
  // Only the width is logged, so a resize that keeps the width would look like one without a
  // change.
  void OnWidgetBoundsChanged(Widget*, const Rect& r) override { log.push_back("bounds " + std::to_string(r.width())); }
  void OnWidgetShowStateChanged(Widget* w) override { log.push_back("state"); }
  // The answer decides whether closing goes on. It starts as a refusal, which lets a test see the
  // widget survive a request before it sets may_close.
  bool OnCloseRequested(int32_t reason) override {
    log.push_back("asked " + std::to_string(reason));
    return may_close;
  }
  void WindowClosing() override { log.push_back("window closing"); }
  std::u16string GetWindowTitle() const override { return u"Título"; }
  std::vector<std::string> log;
  bool may_close = false;
};

// The observer is added after Init, so the log starts with Show and holds nothing from the
// widget's creation. The recorder is already the delegate by then, which is why the window has its
// title.
TEST_F(ViewsTest, TheWidgetFollowsItsWindowAndClosesWhenTheDelegateAgrees) {
  Recorder recorder;
  auto widget = MakeWidget(Rect(10, 10, 300, 200), &recorder);
  widget->AddObserver(&recorder);
  // The window model keeps the title as a narrow string and the widget gives it as UTF-16. The
  // accented letter shows that the conversion between them keeps characters outside ASCII.
  EXPECT_EQ(windows_.GetTitle(widget->window()), "Título");
  EXPECT_EQ(widget->GetWindowTitle(), u"Título");
  widget->Show();
  widget->SetBounds(Rect(10, 10, 500, 200));
  EXPECT_EQ(widget->GetRootView()->bounds(), Rect(0, 0, 500, 200));
  EXPECT_EQ(widget->GetClientAreaBoundsInScreen(), Rect(10, 10, 500, 200));

  // A close request from the desktop asks the delegate.
  windows_.RequestClose(widget->window());
  // Refused, this leaves the widget open and adds only its question to the log. The reason reaches
  // the delegate as its number: the desktop's request above is logged as 0 and this one as 2.
  widget->Close(Widget::kClosedCloseButtonClicked);
  EXPECT_FALSE(widget->IsClosed());
  recorder.may_close = true;
  widget->Close(Widget::kClosedCloseButtonClicked);
  EXPECT_TRUE(widget->IsClosed());
  EXPECT_EQ(widget->closed_reason(), Widget::kClosedCloseButtonClicked);
  // The window is gone by the time Close returns, and so the rest of the log can be read at once
  // without running a message loop.
  EXPECT_TRUE(windows_.windows().empty());
  // The second "asked 2" is the accepted request. Observers hear of the closing before the
  // delegate does, the loss of activation comes in between, and the two destruction notices come
  // last. The refused requests leave no closing entries.
  EXPECT_EQ(recorder.log,
            (std::vector<std::string>{"shown", "active", "bounds 500", "asked 0", "asked 2", "asked 2", "closing",
                                      "window closing", "inactive", "destroying", "destroyed"}));
  // A closed widget ignores what it is asked.
  widget->Show();
  widget->Close();
  EXPECT_FALSE(widget->IsVisible());
}

// The widget starts on the second display, so the expected rectangles begin at x 1920. Maximizing
// uses the work area, 1400 high, and full screen uses the whole display, 1440 high. The normal
// bounds must survive both states, in any nesting tried here.
TEST_F(ViewsTest, MaximizeFillsTheWorkAreaAndRestoreGivesTheBoundsBack) {
  ASSERT_TRUE(displays_.SetDisplays(
      {{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0f}, {2, {1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 2.0f}}));
  auto widget = MakeWidget(Rect(2000, 100, 640, 480));
  widget->Show();
  EXPECT_EQ(widget->GetDeviceScaleFactor(), 2.0f);
  widget->Maximize();
  EXPECT_TRUE(widget->IsMaximized());
  EXPECT_EQ(widget->GetWindowBoundsInScreen(), Rect(1920, 0, 2560, 1400));
  // The restored bounds are kept apart from the current ones, which are now those of the work
  // area.
  EXPECT_EQ(widget->GetRestoredBounds(), Rect(2000, 100, 640, 480));
  EXPECT_EQ(widget->GetContentsView()->size(), (Size{2560, 1400}));
  widget->SetFullscreen(true);
  EXPECT_EQ(widget->GetWindowBoundsInScreen(), Rect(1920, 0, 2560, 1440));
  // Full screen gives the window back as it was: maximized, its normal bounds kept for the restore.
  widget->SetFullscreen(false);
  EXPECT_EQ(widget->GetShowState(), platform::WindowShowState::kMaximized);
  EXPECT_EQ(widget->GetWindowBoundsInScreen(), Rect(1920, 0, 2560, 1400));
  widget->Restore();
  EXPECT_EQ(widget->GetShowState(), platform::WindowShowState::kNormal);
  EXPECT_EQ(widget->GetWindowBoundsInScreen(), Rect(2000, 100, 640, 480));
  // Entering and leaving full screen from the normal state must not leave the maximized state
  // behind from the earlier round.
  widget->SetFullscreen(true);
  widget->SetFullscreen(false);
  EXPECT_EQ(widget->GetShowState(), platform::WindowShowState::kNormal);
  EXPECT_EQ(widget->GetWindowBoundsInScreen(), Rect(2000, 100, 640, 480));
  // So does a full screen the desktop chose for the maximized window.
  widget->Maximize();
  // The state is set on the window model, not through SetFullscreen, so the widget has to learn
  // the earlier state by following its window. Leaving full screen must still lead back to
  // maximized.
  windows_.SetShowState(widget->window(), platform::WindowShowState::kFullScreen);
  widget->SetFullscreen(false);
  EXPECT_EQ(widget->GetShowState(), platform::WindowShowState::kMaximized);
  widget->Restore();
  EXPECT_EQ(widget->GetWindowBoundsInScreen(), Rect(2000, 100, 640, 480));
  // A minimized window also gives up the activation.
  widget->Minimize();
  EXPECT_TRUE(widget->IsMinimized());
  EXPECT_FALSE(widget->IsActive());
}

// Keeps the scales in order of arrival, so a repeated notice for an unchanged scale would appear
// as an extra entry.
class ScaleRecorder : public WidgetObserver {
 public:
  void OnWidgetScaleFactorChanged(Widget*, float scale) override { scales.push_back(scale); }
  std::vector<float> scales;
};

// The displays meet at x 1920. At 1800 the window has 120 columns on the first and 280 on the
// second, so it takes the scale 1.5. At 1900 it has 20 and 380, which changes nothing. The last
// step leaves the window where it is and changes the display's scale to 2.0 instead.
TEST_F(ViewsTest, MovingToAnotherDisplayOrChangingTheDisplaysChangesTheScale) {
  ASSERT_TRUE(displays_.SetDisplays(
      {{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0f}, {2, {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 1.5f}}));
  auto widget = MakeWidget(Rect(100, 100, 400, 300));
  auto child = MakeWidget(Rect(0, 0, 10, 10), nullptr, Widget::Type::kControl, widget.get());
  ScaleRecorder parent_scales, child_scales;
  widget->AddObserver(&parent_scales);
  child->AddObserver(&child_scales);
  widget->SetBounds(Rect(1800, 100, 400, 300));  // most of it on the second display
  widget->SetBounds(Rect(1900, 100, 400, 300));  // no change
  ASSERT_TRUE(displays_.SetDisplays(
      {{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0f}, {2, {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 2.0f}}));
  EXPECT_EQ(parent_scales.scales, (std::vector<float>{1.5f, 2.0f}));
  // The child's bounds never change, yet it hears the same two scales, because a control takes the
  // scale of the window it lives in.
  EXPECT_EQ(child_scales.scales, (std::vector<float>{1.5f, 2.0f}));
  EXPECT_EQ(child->GetDeviceScaleFactor(), 2.0f);
}

// A control widget shares its parent's top level and focus manager, and its bounds are relative to
// the parent: 100 + 10 = 110 and 100 + 20 = 120 on the screen.
TEST_F(ViewsTest, AChildWidgetLivesInItsParent) {
  auto parent = MakeWidget(Rect(100, 100, 400, 300));
  auto child = MakeWidget(Rect(10, 20, 50, 40), nullptr, Widget::Type::kControl, parent.get());
  EXPECT_EQ(child->GetTopLevelWidget(), parent.get());
  EXPECT_EQ(child->GetFocusManager(), parent->GetFocusManager());
  EXPECT_EQ(child->GetWindowBoundsInScreen(), Rect(110, 120, 50, 40));
  // Show on the child is remembered while the parent is hidden. It takes effect when the parent is
  // shown, with no second call on the child.
  child->Show();
  EXPECT_FALSE(child->IsVisible());  // the parent is hidden
  parent->Show();
  EXPECT_TRUE(child->IsVisible());
  // Closing the parent closes the child's window, but the child object still belongs to the test.
  // Once the parent object is deleted, the child's parent pointer has to be null instead of
  // dangling.
  parent->Close();
  EXPECT_TRUE(child->IsClosed());
  parent.reset();
  EXPECT_EQ(child->parent(), nullptr);

  Widget orphan;
  Widget::InitParams params;
  params.type = Widget::Type::kControl;
  params.window_model = &windows_;
  // A control has to have a parent, and without one Init reports failure to its caller.
  EXPECT_FALSE(orphan.Init(std::move(params)));
}

// The window of a widget that may not activate says so to the desktop, which then never gives it
// the activation or the keyboard (a popup shown under a field while the user types into it).
TEST_F(ViewsTest, AWidgetThatMayNotActivateHasAWindowThatDoesNot) {
  struct Case {
    Widget::Type type;
    bool activatable;
    bool no_activate;
  };
  // Windows and popups follow the activatable parameter. Tooltips and drag widgets do not activate
  // even when the parameter says they may, so their last two values are both true.
  for (const Case& c : {Case{Widget::Type::kWindow, true, false}, Case{Widget::Type::kWindow, false, true},
                        Case{Widget::Type::kPopup, true, false}, Case{Widget::Type::kPopup, false, true},
                        Case{Widget::Type::kTooltip, true, true}, Case{Widget::Type::kDrag, true, true}}) {
    // The trace packs the case into one number: the type times ten, plus 1 when activatable was
    // asked for.
    SCOPED_TRACE(static_cast<int>(c.type) * 10 + c.activatable);
    Widget widget;
    Widget::InitParams params;
    params.type = c.type;
    params.activatable = c.activatable;
    params.bounds = Rect(10, 10, 100, 50);
    params.window_model = &windows_;
    params.display_model = &displays_;
    ASSERT_TRUE(widget.Init(std::move(params)));
    EXPECT_EQ((windows_.GetExStyle(widget.window()) & platform::kExStyleNoActivate) != 0, c.no_activate);
    // The style on the window and the widget's own answer must be exact opposites, or the desktop
    // and the toolkit would disagree about who can take the keyboard.
    EXPECT_EQ(widget.CanActivate(), !c.no_activate);
    // Closes the window before the next case makes its own in the same window model.
    widget.CloseNow();
  }
}

// Views are laid out in unscaled units and the record holds them times 1.5. Six calls are
// expected: the background, the four edges of the border, and the text. The green view adds none,
// since it lies at (100, 100) in a box of only 40 by 30.
TEST_F(ViewsTest, PaintingIsRecordedInDevicePixels) {
  ASSERT_TRUE(displays_.SetDisplays({{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.5f}}));
  auto widget = MakeWidget(Rect(0, 0, 200, 100));
  View* contents = widget->GetContentsView();
  contents->SetBackground(CreateSolidBackground(0xFF112233));
  View* box = contents->AddChildView(At(10, 20, 40, 30));
  box->SetBorder(CreateSolidBorder(2, 0xFFFF0000));
  View* outside = box->AddChildView(At(100, 100, 10, 10));  // clipped away by its parent
  outside->SetBackground(CreateSolidBackground(0xFF00FF00));
  auto* label = contents->AddChildView(std::make_unique<Label>(u"Hi"));
  label->SetBounds(60, 0, 40, 20);
  widget->Show();
  EXPECT_FALSE(widget->damaged_rect().IsEmpty());

  std::unique_ptr<Canvas> canvas = widget->PaintToRecord();
  const auto& calls = canvas->calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].kind, CanvasCall::Kind::kFillRect);
  // The contents view fills the widget: 200 * 1.5 = 300 and 100 * 1.5 = 150.
  EXPECT_EQ(calls[0].rect, (RectF{0, 0, 300, 150}));
  EXPECT_EQ(calls[0].flags.color, 0xFF112233u);
  // The box at (10, 20) starts at pixel (15, 30), its 40 units of width become 60, and the 2 units
  // of thickness become 3.
  EXPECT_EQ(calls[1].rect, (RectF{15, 30, 60, 3}));  // the border's top edge
  EXPECT_EQ(calls[5].kind, CanvasCall::Kind::kDrawText);
  EXPECT_EQ(calls[5].text, u"Hi");
  EXPECT_EQ(calls[5].rect, (RectF{90, 0, 60, 30}));
  // Painting consumes the damage, so a later paint request starts from an empty rectangle.
  EXPECT_TRUE(widget->damaged_rect().IsEmpty());

  box->SchedulePaint();
  // Damage is kept in view units, not pixels, otherwise the box would read (15, 30, 60, 45). Only
  // the box is damaged, not the whole widget.
  EXPECT_EQ(widget->damaged_rect(), Rect(10, 20, 40, 30));
}

// A parent's background is filled only where no opaque child covers it; the pixels are what
// filling it whole first would give.
TEST(ViewPaintTest, ABackgroundIsFilledOnlyWhereItShows) {
  // The parent and child colours are opaque and the third is half transparent, so only the first
  // two may hide what is below them.
  constexpr Color kParent = 0xFF102030, kChild = 0xFFC08040, kTranslucent = 0x80FFFFFF;
  struct Child {
    Rect bounds;
    Color color;  // 0: no background
    bool visible = true;
    // A child of the child, in its coordinates (empty: none), opaque in kChild.
    Rect grandchild;
  };
  const struct {
    const char* name;
    std::vector<Child> children;
    // How many recorded calls use the parent's colour. The uncovered area is split into
    // rectangles, so a band across rows 40 to 60 leaves two fills, above and below, and full cover
    // leaves none.
    int parent_fills;
    // The colours at (25, 50) and (75, 50) (0: a blend, not looked at).
    Color left, right;
  } cases[] = {
      {"covered whole", {{Rect(0, 0, 100, 100), kChild}}, 0, kChild, kChild},
      {"covered past its edges", {{Rect(-10, -10, 120, 120), kChild}}, 0, kChild, kChild},
      {"two halves", {{Rect(0, 0, 50, 100), kChild}, {Rect(50, 0, 50, 100), kChild}}, 0, kChild, kChild},
      {"the left half", {{Rect(0, 0, 50, 100), kChild}}, 1, kChild, kParent},
      {"a middle band", {{Rect(0, 40, 100, 20), kChild}}, 2, kChild, kChild},
      {"a translucent child", {{Rect(0, 0, 100, 100), kTranslucent}}, 1, 0, 0},
      {"a hidden child", {{Rect(0, 0, 100, 100), kChild, false}}, 1, kParent, kParent},
      {"an opaque grandchild", {{Rect(0, 0, 100, 100), 0, true, Rect(0, 0, 100, 100)}}, 0, kChild, kChild},
      {"a grandchild clipped by its parent", {{Rect(0, 0, 50, 100), 0, true, Rect(0, 0, 200, 100)}}, 1, kChild,
       kParent},
  };
  // The table separates real cover from apparent cover. A translucent or hidden child hides
  // nothing, so the parent is filled whole. An opaque grandchild counts even though its own parent
  // has no background, but only within that parent: a 200 wide grandchild in a 50 wide child
  // covers just the left half.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    View parent;
    parent.SetBounds(0, 0, 100, 100);
    parent.SetBackground(CreateSolidBackground(kParent));
    for (const Child& spec : c.children) {
      View* child = parent.AddChildView(std::make_unique<View>());
      child->SetBoundsRect(spec.bounds);
      // A colour of 0 means no background object at all, which differs from a transparent one
      // being painted.
      if (spec.color) child->SetBackground(CreateSolidBackground(spec.color));
      child->SetVisible(spec.visible);
      if (!spec.grandchild.IsEmpty()) {
        View* grandchild = child->AddChildView(std::make_unique<View>());
        grandchild->SetBoundsRect(spec.grandchild);
        grandchild->SetBackground(CreateSolidBackground(kChild));
      }
    }
    graphics::Bitmap bitmap;
    ASSERT_TRUE(graphics::TryAllocNative32BitmapPixels(&bitmap, 100, 100, true));
    std::unique_ptr<graphics::DrawingCanvas> raster = graphics::MakeBitmapCanvas(bitmap);
    // This canvas draws into the bitmap and also records its calls. The fills can then be counted
    // and the pixels compared from a single paint.
    Canvas canvas(1.0f, raster.get(), true);
    parent.Paint(&canvas);
    int parent_fills = 0;
    // The comparison yields 0 or 1, so the sum is the number of matching calls.
    for (const CanvasCall& call : canvas.calls()) parent_fills += call.flags.color == kParent;
    EXPECT_EQ(parent_fills, c.parent_fills);
    // Rows are taken to be 100 pixels apart, so (25, 50) is element 5025. The colours compared are
    // opaque, which lets a pixel be compared with a Color directly.
    auto at = [&](int32_t x, int32_t y) { return static_cast<const uint32_t*>(bitmap.pixels())[y * 100 + x]; };
    if (c.left) {
      EXPECT_EQ(at(25, 50), c.left);
    }
    if (c.right) {
      EXPECT_EQ(at(75, 50), c.right);
    }
    // The parent's colour wherever nothing covers it.
    if (std::string(c.name) == "a middle band") {
      // Both sampled points above lie inside the band, so these two check the strips over and
      // under it.
      EXPECT_EQ(at(50, 10), kParent);
      EXPECT_EQ(at(50, 90), kParent);
    }
  }
}

// Translating by 10 at scale 1.5 puts the origin at pixel 15. Undoing the scale keeps that origin
// but makes later coordinates count pixels, so (0, 5) lands at (15, 20) and (10, 5) at (25, 20).
// Restore brings the scale back, and a 10 by 10 rectangle is 15 by 15 again with its radius of 1
// turned into 1.5.
TEST(CanvasTest, UndoingTheScaleDrawsInDevicePixels) {
  Canvas canvas(1.5f);
  canvas.Translate(10, 10);
  // The undo is undone by the matching Restore, so it has to come after this Save.
  canvas.Save();
  EXPECT_EQ(canvas.UndoDeviceScaleFactor(), 1.5f);
  PaintFlags stroke{0xFFFFFFFF, PaintFlags::Style::kStroke, 2, true};
  canvas.DrawLine({0, 5}, {10, 5}, stroke);
  canvas.Restore();
  canvas.DrawRoundRect({0, 0, 10, 10}, 1, stroke);
  ASSERT_EQ(canvas.calls().size(), 2u);
  EXPECT_EQ(canvas.calls()[0].kind, CanvasCall::Kind::kDrawLine);
  EXPECT_EQ(canvas.calls()[0].points, (std::vector<PointF>{{15, 20}, {25, 20}}));
  EXPECT_EQ(canvas.calls()[1].rect, (RectF{15, 15, 15, 15}));
  EXPECT_EQ(canvas.calls()[1].radius, 1.5);
}

// A frame 8 units thick on each side, whose outer 4 units resize. The two bounds methods are
// inverses: one takes 8 off every side of the view, the other moves the origin out by 8 and adds
// 16 to each size. A change to one needs the same change to the other.
class BorderFrame : public NonClientFrameView {
 public:
  Rect GetBoundsForClientView() const override { return GetLocalBounds().Inset(Insets::All(8)); }
  Rect GetWindowBoundsForClientBounds(const Rect& r) const override {
    return Rect(r.x() - 8, r.y() - 8, r.width() + 16, r.height() + 16);
  }
  // The order decides overlaps: the caption child wins over the edges, the edges over the rest.
  // What is left is client or caption, so a point outside the window, such as (300, 50), also
  // comes out as caption.
  int32_t NonClientHitTest(const Point& p) override {
    if (caption && caption->bounds().Contains(p)) return kHitMinButton;
    int32_t code = FrameEdgeHitTest(p, Insets::All(4), 12, 12, can_resize);
    if (code != kHitNowhere) return code;
    return GetBoundsForClientView().Contains(p) ? kHitClient : kHitCaption;
  }
  View* caption = nullptr;
  bool can_resize = true;
};

// Hands the frame view to the widget and keeps a plain pointer to it, so tests can change its
// settings. The pointer is good only as long as the widget keeps that frame.
class FramedDelegate : public WidgetDelegate {
 public:
  std::unique_ptr<NonClientFrameView> CreateNonClientFrameView(Widget*) override {
    auto frame = std::make_unique<BorderFrame>();
    // The local variable hides the member of the same name, hence the explicit this.
    this->frame = frame.get();
    frame->caption = frame->AddChildView(At(150, 0, 30, 8, 42));
    return frame;
  }
  BorderFrame* frame = nullptr;
};

TEST_F(ViewsTest, TheFrameViewPlacesTheClientAndAnswersHitTests) {
  FramedDelegate delegate;
  auto widget = MakeWidget(Rect(0, 0, 200, 100), &delegate);
  widget->RunPendingLayout();
  EXPECT_EQ(widget->client_view()->bounds(), Rect(8, 8, 184, 84));
  EXPECT_EQ(widget->GetContentsView()->size(), (Size{184, 84}));
  EXPECT_EQ(widget->GetClientAreaBoundsInScreen(), Rect(8, 8, 184, 84));
  // With nothing asked for by the contents, the preferred size is the frame alone, 8 + 8 on each
  // axis.
  EXPECT_EQ(widget->non_client_view()->GetPreferredSize(), (Size{16, 16}));
  const std::pair<Point, int32_t> cases[] = {
      {{1, 1}, kHitTopLeft},    {{100, 1}, kHitTop},       {{198, 1}, kHitTopRight},  {{1, 50}, kHitLeft},
      {{198, 50}, kHitRight},   {{1, 98}, kHitBottomLeft}, {{100, 98}, kHitBottom},   {{198, 98}, kHitBottomRight},
      {{100, 6}, kHitCaption},  {{100, 50}, kHitClient},   {{160, 5}, kHitMinButton}, {{300, 50}, kHitCaption},
      {{197, 7}, kHitTopRight}, {{5, 60}, kHitCaption}};
  // Some points sit on the limits. (197, 7) is in the right 4 units and within 12 of the top, so
  // it is a corner. (5, 60) is past the resize edge but short of the client at 8, so it is
  // caption.
  for (const auto& [point, code] : cases) EXPECT_EQ(widget->NonClientHitTest(point), code) << point;
  delegate.frame->can_resize = false;
  // An edge of a window that cannot be resized is still an edge, but a plain border one.
  EXPECT_EQ(widget->NonClientHitTest({1, 50}), kHitBorder);
  // Events go to the frame view where it claims the point, to the client view elsewhere.
  EXPECT_EQ(widget->GetRootView()->GetEventHandlerForPoint({160, 5})->GetID(), 42);
  EXPECT_EQ(widget->GetRootView()->GetEventHandlerForPoint({100, 50}), widget->GetContentsView());

  // The standard frame: all client.
  auto plain = MakeWidget(Rect(0, 0, 50, 50));
  EXPECT_EQ(plain->NonClientHitTest({0, 0}), kHitClient);
  // The right and bottom sides are exclusive, so (50, 50) is already outside a 50 by 50 widget.
  EXPECT_EQ(plain->NonClientHitTest({50, 50}), kHitNowhere);
}

// Counts the mouse events it sees first.
class PressCounter : public WidgetEventHandler {
 public:
  void OnMouseEvent(const MouseEvent& event) override { presses += event.type() == kEventMousePressed; }
  int presses = 0;
};

// The root view covers the client area, not the window. The desktop's frame takes 8 units at the
// left, right and bottom and 31 at the top, so 400 by 300 becomes 384 by 261.
TEST_F(ViewsTest, TheDesktopsFrameShrinksTheClientAreaAndComesAndGoesWithTheFrameType) {
  auto widget = MakeWidget(Rect(0, 0, 400, 300));
  widget->RunPendingLayout();
  EXPECT_EQ(widget->GetRootView()->size(), (Size{400, 300}));
  widget->set_frame_type(Widget::FrameType::kForceNative);
  widget->FrameTypeChanged();
  EXPECT_STREQ(widget->frame_view()->GetClassName(), "NativeFrameView");
  EXPECT_EQ(widget->GetRootView()->size(), (Size{384, 261}));
  // The reverse calculation: 100 + 16 = 116 and 50 + 39 = 89, with the origin moved out by 8 and
  // 31.
  EXPECT_EQ(widget->non_client_view()->GetWindowBoundsForClientBounds(Rect(0, 0, 100, 50)), Rect(-8, -31, 116, 89));
  // Points are counted from the root view's corner, so (0, 0) is already inside the desktop's
  // frame and belongs to the client.
  EXPECT_EQ(widget->NonClientHitTest({0, 0}), kHitClient);
  // A style change moves the client area with it.
  windows_.SetStyle(widget->window(), platform::kStyleCaption);
  EXPECT_EQ(widget->GetRootView()->size(), (Size{394, 271}));
  widget->set_frame_type(Widget::FrameType::kDefault);
  widget->FrameTypeChanged();
  EXPECT_EQ(widget->GetRootView()->size(), (Size{400, 300}));
  EXPECT_STREQ(widget->frame_view()->GetClassName(), "StandardFrameView");

  // Centring uses the work area of the widget's display.
  displays_.SetDisplays({{7, {0, 0, 1000, 800}, {0, 100, 1000, 700}, 1.0f}});
  // x is (1000 - 200) / 2 = 400, and y is 100 + (700 - 100) / 2 = 400. Using the whole display
  // instead would give a y of 350.
  widget->CenterWindow({200, 100});
  EXPECT_EQ(widget->GetWindowBoundsInScreen(), Rect(400, 400, 200, 100));
  widget->SetAlwaysOnTop(true);
  EXPECT_TRUE(widget->IsAlwaysOnTop());
  EXPECT_EQ(windows_.stacking_order().front(), widget->window());

  // Pre-target handlers see mouse events first, each once.
  PressCounter counter;
  widget->AddPreTargetHandler(&counter);
  // Adding the same handler twice has no further effect: the press below reaches it once, and a
  // single removal takes it out.
  widget->AddPreTargetHandler(&counter);
  widget->OnMouseEvent(MouseEvent(kEventMousePressed, PointF(5, 5), PointF(5, 5), 0, 0));
  widget->RemovePreTargetHandler(&counter);
  widget->OnMouseEvent(MouseEvent(kEventMousePressed, PointF(5, 5), PointF(5, 5), 0, 0));
  EXPECT_EQ(counter.presses, 1);
}

// A point must lie within the insets to count at all, and the corner size then decides between a
// corner and a side. At y 0, x 15 is still top left and x 16 is plain top, and the same holds down
// the left side.
TEST_F(ViewsTest, TheResizeHitTestUsesInsetsAndCorners) {
  FramedDelegate delegate;
  auto widget = MakeWidget(Rect(0, 0, 200, 100), &delegate);
  widget->RunPendingLayout();
  const NonClientFrameView& frame = *widget->frame_view();
  const std::pair<Point, int32_t> cases[] = {
      {{0, 50}, kHitLeft},      {{199, 50}, kHitRight},       {{100, 0}, kHitTop},    {{100, 99}, kHitBottom},
      {{15, 0}, kHitTopLeft},   {{16, 0}, kHitTop},           {{0, 15}, kHitTopLeft}, {{0, 16}, kHitLeft},
      {{199, 99}, kHitBottomRight}, {{100, 50}, kHitNowhere}, {{-1, 50}, kHitNowhere}};
  for (const auto& [point, code] : cases)
    EXPECT_EQ(FrameResizeHitTest(frame, point, Insets::All(5), 16, true), code) << point;
  EXPECT_EQ(FrameResizeHitTest(frame, {0, 50}, Insets::All(5), 16, false), kHitBorder);
  // Empty insets leave no resize edge, and the corner size of 16 does not create one.
  EXPECT_EQ(FrameResizeHitTest(frame, {0, 50}, Insets(), 16, true), kHitNowhere);
}

// A doubled marker stands for a literal ampersand and a lone one at the end is dropped. The
// position counts in the text as shown, after removal: in "Fish & Chips" the C is at 7. The span
// is in UTF-16 units, so a character stored as a surrogate pair has 2.
TEST(MnemonicTest, MarkersAreRemovedAndTheFirstMarkedCharacterIsFound) {
  struct Case {
    std::u16string text, shown;
    int32_t position, span;
  };
  const Case cases[] = {
      {u"&File", u"File", 0, 1},
      {u"Save &As", u"Save As", 5, 1},
      {u"Fish && &Chips", u"Fish & Chips", 7, 1},
      {u"None", u"None", -1, 0},
      {u"End&", u"End", -1, 0},
      {u"&a&b", u"ab", 0, 1},
      {u"&\U0001F600x", u"\U0001F600x", 0, 2},
  };
  for (const Case& c : cases) {
    // Both start at 0, so the expected -1 for unmarked text proves that the function writes its
    // results even when it finds nothing.
    int32_t position = 0, span = 0;
    EXPECT_EQ(RemoveMnemonicMarkers(c.text, &position, &span), c.shown);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(span, c.span);
  }
}

}  // namespace
}  // namespace views

namespace views {
namespace {

// A new controller follows the tablet mode until a state is set. Subscribers are told when the
// resulting touch mode changes, not when the setting does. That makes two notices here: tablet
// mode turning it on, and the disabled state turning it off.
TEST(TouchInterfaceTest, AutoFollowsTabletModeAndSubscribersHearChanges) {
  TouchInterfaceController controller;
  int changes = 0;
  int32_t id = controller.Subscribe(base::BindRepeating([](int* n) { ++*n; }, &changes));
  EXPECT_FALSE(controller.touch_mode());
  controller.SetTabletMode(true);
  EXPECT_TRUE(controller.touch_mode());
  controller.SetState(TouchInterfaceController::State::kEnabled);  // still on: no change
  controller.SetState(TouchInterfaceController::State::kDisabled);
  EXPECT_FALSE(controller.touch_mode());
  EXPECT_EQ(changes, 2);
  controller.Unsubscribe(id);
  // This does turn touch mode on again, but the subscription is gone and the count stays at 2.
  controller.SetState(TouchInterfaceController::State::kEnabled);
  EXPECT_EQ(changes, 2);
}

// Delegate and contents view in one object. It is marked as owned by its holder, so the view tree
// does not delete it and the test's unique_ptr can. It refuses to be maximized, which makes its
// influence on the widget visible.
class SelfDelegate : public WidgetDelegateView {
 public:
  SelfDelegate() { set_owned_by_holder(); }
  bool CanMaximize() const override { return false; }
};

TEST_F(ViewsTest, ADelegateViewItsClientDeletesLeavesAWorkingWidget) {
  auto delegate = std::make_unique<SelfDelegate>();
  auto widget = MakeWidget(Rect(0, 0, 300, 200), delegate.get());
  EXPECT_EQ(widget->GetContentsView(), delegate.get());
  widget->Maximize();
  EXPECT_FALSE(widget->IsMaximized());  // the delegate says no
  // Deleting the view must clear both of the widget's links to it, as contents and as delegate.
  // Otherwise the calls that follow would reach a deleted object.
  delegate.reset();
  EXPECT_EQ(widget->GetContentsView(), nullptr);
  widget->SetBounds(Rect(0, 0, 400, 200));
  widget->Maximize();
  // The delegate's refusal went away with it, so the widget falls back to allowing this.
  EXPECT_TRUE(widget->IsMaximized());
  widget->Close();
  EXPECT_TRUE(widget->IsClosed());
}

}  // namespace
}  // namespace views

namespace views {
namespace {

// The left edge becomes the view's width less the right edge: 200 - (10 + 30) = 160. The vertical
// position and the size stay as they were.
TEST(MirroringTest, RightToLeftMirrorsRectanglesAcrossTheView) {
  View view;
  view.SetBounds(0, 0, 200, 50);
  EXPECT_EQ(view.GetMirroredRect(Rect(10, 5, 30, 20)), Rect(10, 5, 30, 20));
  SetRightToLeftUi(true);
  EXPECT_EQ(view.GetMirroredRect(Rect(10, 5, 30, 20)), Rect(160, 5, 30, 20));
  // The direction is a setting for the whole process, so it is put back for the tests that run
  // after this one.
  SetRightToLeftUi(false);
}

// A view whose handlers close and delete the widget that dispatches to it.
class DeletesWidget : public View {
 public:
  // Takes the address of the test's unique_ptr, not the widget itself, so a handler can reset the
  // owner and the test can see that it is empty.
  explicit DeletesWidget(std::unique_ptr<Widget>* widget) : widget_(widget) {}
  bool OnMousePressed(const MouseEvent&) override {
    // The view is deleted along with its widget, so after the reset the handler may only return a
    // constant and must not touch a member.
    widget_->reset();
    return true;
  }
  void OnMouseEntered(const MouseEvent&) override { widget_->reset(); }
  bool OnKeyPressed(const KeyEvent&) override {
    widget_->reset();
    // The key is reported as not handled, which tempts the dispatcher to go on with a widget that
    // no longer exists.
    return false;
  }
  std::unique_ptr<Widget>* widget_;
};

TEST_F(ViewsTest, AHandlerMayDeleteTheWidgetThatDispatchesToIt) {
  // Three routes lead to a deletion in the middle of dispatch: a press, a move that makes the
  // pointer enter the view, and a key sent to the focused view. After the handler returns, the
  // dispatching code must stop without using the widget, its view tree or its focus manager.
  for (EventType type : {kEventMousePressed, kEventMouseMoved, kEventKeyPressed}) {
    std::unique_ptr<Widget> widget = MakeWidget(Rect(0, 0, 100, 100));
    View* view = widget->GetContentsView()->AddChildView(std::make_unique<DeletesWidget>(&widget));
    view->SetBounds(0, 0, 100, 100);
    view->SetFocusBehavior(View::FocusBehavior::kAlways);
    widget->Show();
    view->RequestFocus();
    // Taken before dispatch because the handler empties the unique_ptr. It dangles after the call
    // and is not used again.
    Widget* raw = widget.get();
    if (type == kEventKeyPressed) {
      // The expected result is true although the handler returned false: a widget deleted during
      // the key press counts as having handled it.
      EXPECT_TRUE(raw->OnKeyEvent(KeyEvent(type, 'A', 0)));
    } else {
      raw->OnMouseEvent(MouseEvent(type, {5, 5}, {5, 5}, kEventFlagLeftMouseButton, kEventFlagLeftMouseButton));
    }
    EXPECT_EQ(widget, nullptr);
    EXPECT_TRUE(windows_.windows().empty());
  }
}

}  // namespace
}  // namespace views

namespace views {
namespace {

// Adds one to the test's counter when destroyed, so a view deleted twice or not at all gives a
// wrong total.
class CountsDeletion : public View {
 public:
  explicit CountsDeletion(int* deleted) : deleted_(deleted) {}
  ~CountsDeletion() override { ++*deleted_; }
  int* deleted_;
};

// Follows two views through the same tree, one owned by its parent and one by the test. The inner
// block ends the parents' lives first, which shows which view went with them.
TEST(ViewTreeTest, ParentsOwnTheirChildrenUnlessTheClientDoes) {
  int deleted = 0;
  auto kept = std::make_unique<CountsDeletion>(&deleted);
  kept->set_owned_by_holder();
  {
    View parent, other;
    View* owned = parent.AddChildView(std::make_unique<CountsDeletion>(&deleted));
    parent.AddChildViewRaw(kept.get());
    EXPECT_EQ(parent.GetIndexOf(kept.get()), 1u);
    EXPECT_TRUE(parent.Contains(kept.get()));
    // Adding to another parent moves it; a view that is not a child is not handed over.
    other.AddChildViewRaw(owned);
    EXPECT_EQ(owned->parent(), &other);
    EXPECT_FALSE(parent.GetIndexOf(owned).has_value());
    // Null is the answer for a view that is someone else's child, so a caller cannot end up as a
    // second owner.
    EXPECT_EQ(parent.TakeChildView(owned), nullptr);
    // Takes the view back from the other parent and puts it before the kept one.
    parent.AddChildViewAtRaw(owned, 0);
    EXPECT_EQ(parent.children(), (std::vector<View*>{owned, kept.get()}));
    // An index past the end means the last place, so 5 is accepted with only two children.
    parent.ReorderChildView(owned, 5);
    EXPECT_EQ(parent.children().back(), owned);
  }
  EXPECT_EQ(deleted, 1);  // the owned child went with its parent
  // The parent's destructor unlinks the view it does not own, so the later reset does not reach
  // back into a destroyed parent.
  EXPECT_EQ(kept->parent(), nullptr);
  kept.reset();
  EXPECT_EQ(deleted, 2);
}

}  // namespace
}  // namespace views
