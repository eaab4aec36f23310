// The frame view of the platform windows with a title-bar overlay: the caption buttons' sizes,
// states, painting (read back from the recording canvas) and hit tests, the overlay strip's
// layout in normal and maximized windows, and the answers of framed windows.
#include "runtime/win/windows_non_client_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/views/canvas.h"
#include "engine/views/touch_interface.h"
#include "platform/window/system_metrics.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/common/value_converters.h"
#include "runtime/win/caption_buttons.h"
#include "runtime/win/widget_window.h"
#include "runtime/win/windows_native_widget.h"
#include "platform/window/window_styles.h"

namespace runtime {
namespace {

// Script text that Make() evaluates. The parentheses make the braces an object literal; without
// them script would read a block. The 600x400 size leaves points such as {300, 200} and {300, 2}
// clear of the caption buttons, which take up about 137 units at the right.
constexpr char kOverlayOptions[] = "({titleBarStyle: 'hidden', titleBarOverlay: true, width: 600, height: 400})";

// Fixture for windows that register with a window model of its own. Tests keep the windows in
// locals of the test body, so they are gone before model_ is destroyed with the fixture. Geometry
// is read only after LayOut(), while button states can be read straight from a shown window.
class WindowsFrameTest : public test::ScriptTest {
 protected:
  // The touch state and the right-to-left flag are shared by the whole process, so they are put
  // back here and not at the end of a test: a failed ASSERT leaves the test body early, but
  // TearDown still runs.
  void TearDown() override {
    views::TouchInterfaceController::Get().SetState(views::TouchInterfaceController::State::kAuto);
    views::SetRightToLeftUi(false);
    test::ScriptTest::TearDown();
  }

  // Evaluates the options as script, turns the result into a dictionary and builds a parentless
  // window from it. The window is shown before it is returned, so tests start from a visible
  // window in its normal state.
  std::unique_ptr<WidgetWindow> Make(const std::string& options) {
    ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate());
    ConvertValueToDictionary(isolate(), Run(options), &dictionary);
    auto window = std::make_unique<WidgetWindow>(dictionary, nullptr, &model_);
    window->Show();
    return window;
  }
  static WindowsNonClientFrame* Frame(WidgetWindow& window) { return window.non_client_frame(); }
  // Null for a window without the title-bar overlay. The pointer is borrowed from the frame, so it
  // must not be used after the window is gone.
  static CaptionButtonContainer* Buttons(WidgetWindow& window) { return Frame(window)->caption_buttons(); }
  // Lays the frame out for the window's current size.
  static void LayOut(WidgetWindow& window) {
    WindowsNonClientFrame* frame = Frame(window);
    const WindowRect bounds = window.GetBounds();
    // The frame's coordinates start at the window's own corner, so only the size is taken from the
    // bounds and the position on screen is dropped.
    frame->SetBounds(0, 0, bounds.width, bounds.height);
    // The order matters: the frame first gives the button container its bounds, then the container
    // places its buttons inside them. A change of window size, as by Maximize(), needs another
    // LayOut() before positions are read.
    frame->LayOutFrame();
    if (frame->caption_buttons()) frame->caption_buttons()->Layout();
  }
  // The fill calls a button's background paints.
  static std::vector<views::CanvasCall> BackgroundFills(CaptionButton* button) {
    // A new canvas for each call, so the result holds this paint's calls alone and fills[0] is its
    // first one.
    views::Canvas canvas;
    button->PaintButtonBackground(&canvas);
    return canvas.calls();
  }

  platform::WindowModel model_;
};

TEST_F(WindowsFrameTest, ButtonWidthsFollowTheirPlaceOnScreen) {
  auto window = Make(kOverlayOptions);
  CaptionButtonContainer* buttons = Buttons(*window);
  ASSERT_NE(buttons, nullptr);
  // Left to right, minimize comes first and is one unit narrower than the others.
  EXPECT_EQ(buttons->minimize_button()->PreferredButtonSize().width, 45);
  EXPECT_EQ(buttons->maximize_button()->PreferredButtonSize().width, 46);
  EXPECT_EQ(buttons->restore_button()->PreferredButtonSize().width, 46);
  EXPECT_EQ(buttons->close_button()->PreferredButtonSize().width, 46);
  // Three widths and not four: maximize and restore share one place, and only one of them is
  // visible at a time. In a normal window that makes 45 + 46 + 46 = 137.
  EXPECT_EQ(buttons->GetPreferredSize().width, 45 + 46 + 46);

  // Mirrored, close takes the first place and with it the width of 45, and minimize gets 46. The
  // buttons work this out when asked, so no new layout is needed.
  views::SetRightToLeftUi(true);
  EXPECT_EQ(buttons->close_button()->PreferredButtonSize().width, 45);
  EXPECT_EQ(buttons->minimize_button()->PreferredButtonSize().width, 46);

  // A size below 1 keeps the old one.
  buttons->close_button()->SetButtonSize({0, 17});
  buttons->close_button()->SetButtonSize({0, 0});
  // Width and height are judged apart: {0, 17} kept the width and set the height to 17, and {0, 0}
  // then changed neither. The 45 is still the right-to-left width of the close button.
  EXPECT_EQ(buttons->close_button()->PreferredButtonSize(), views::Size(45, 17));
}

TEST_F(WindowsFrameTest, ButtonsFollowTheWindowState) {
  auto window = Make(kOverlayOptions);
  CaptionButtonContainer* buttons = Buttons(*window);
  EXPECT_TRUE(buttons->maximize_button()->GetVisible());
  EXPECT_FALSE(buttons->restore_button()->GetVisible());

  // The two buttons swap on the state change itself, without a call to LayOut().
  window->Maximize();
  EXPECT_FALSE(buttons->maximize_button()->GetVisible());
  EXPECT_TRUE(buttons->restore_button()->GetVisible());
  EXPECT_TRUE(buttons->restore_button()->GetEnabled());

  // In the touch interface a maximized window still shows its restore button but does not let it
  // be used. Going back to kAuto enables it again, with no call on the window in between.
  views::TouchInterfaceController::Get().SetState(views::TouchInterfaceController::State::kEnabled);
  EXPECT_TRUE(buttons->restore_button()->GetVisible());
  EXPECT_FALSE(buttons->restore_button()->GetEnabled());
  views::TouchInterfaceController::Get().SetState(views::TouchInterfaceController::State::kAuto);
  EXPECT_TRUE(buttons->restore_button()->GetEnabled());

  // The window is still maximized here, so this checks that restore goes away together with
  // maximize, and not just the one that was visible.
  window->SetMaximizeAllowed(false);
  EXPECT_FALSE(buttons->maximize_button()->GetVisible());
  EXPECT_FALSE(buttons->restore_button()->GetVisible());
  window->SetMinimizeAllowed(false);
  EXPECT_FALSE(buttons->minimize_button()->GetVisible());
  // Unlike the other buttons, a close button that is not allowed is checked for being disabled,
  // not for being hidden.
  window->SetCloseAllowed(false);
  EXPECT_FALSE(buttons->close_button()->GetEnabled());
}

TEST_F(WindowsFrameTest, ButtonsActOnTheWidget) {
  auto window = Make(kOverlayOptions);
  CaptionButtonContainer* buttons = Buttons(*window);
  // Activate() runs the button's action without a mouse event. The steps build on each other:
  // restore has something to undo only because maximize ran first.
  buttons->maximize_button()->Activate();
  EXPECT_TRUE(window->IsMaximized());
  buttons->restore_button()->Activate();
  EXPECT_FALSE(window->IsMaximized());
  buttons->minimize_button()->Activate();
  EXPECT_TRUE(window->IsMinimized());
}

TEST_F(WindowsFrameTest, BackgroundsOfPressedAndHoveredButtons) {
  // A transparent overlay colour: the contrast colour of black is white.
  auto window = Make("({titleBarStyle: 'hidden', titleBarOverlay: {color: '#00000000', symbolColor: '#ff000000'}})");
  CaptionButtonContainer* buttons = Buttons(*window);
  LayOut(*window);

  buttons->close_button()->SetState(views::Button::kStatePressed);
  std::vector<views::CanvasCall> fills = BackgroundFills(buttons->close_button());
  ASSERT_EQ(fills.size(), 1u);  // nothing under a transparent colour
  // The close button has a red of its own, whatever the overlay's colour; pressed, it is painted
  // at alpha 152 of 255.
  EXPECT_EQ(fills[0].flags.color, views::ColorWithAlpha(0xE81123, 152));
  // Not at the first place: inset by 1 on the left.
  EXPECT_EQ(fills[0].rect.x, 1);

  // White highlights over the transparent colour: alpha 26 is about a tenth of 255 and 51 is a
  // fifth. The normal state still records one fill, at alpha 0, so the count stays 1 in each case.
  struct Case {
    views::Button::ButtonState state;
    uint8_t alpha;
  } cases[] = {{views::Button::kStateHovered, 26}, {views::Button::kStatePressed, 51}, {views::Button::kStateNormal, 0}};
  for (const Case& c : cases) {
    buttons->minimize_button()->SetState(c.state);
    fills = BackgroundFills(buttons->minimize_button());
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].flags.color, views::ColorWithAlpha(0xFFFFFF, c.alpha)) << c.state;
    // Minimize is at the first place, so it has no inset on the left.
    EXPECT_EQ(fills[0].rect.x, 0);
  }

  // Over an opaque light colour the highlight is black at the opaque alphas, over the base fill.
  window->SetTitleBarOverlay(0xFFF0F0F0, 0xFF000000, 0);
  window->UpdateFrame();
  buttons->minimize_button()->SetState(views::Button::kStateHovered);
  fills = BackgroundFills(buttons->minimize_button());
  // An opaque overlay colour adds a base fill, which has to come first or it would cover the
  // highlight.
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0].flags.color, 0xFFF0F0F0u);
  EXPECT_EQ(fills[1].flags.color, views::ColorWithAlpha(0x000000, 34));
  EXPECT_TRUE(buttons->fills_bounds_opaquely());
  EXPECT_TRUE(buttons->paints_to_layer());

  // Minimize was left hovered and close pressed above, so both checks see a real change back to
  // normal.
  buttons->ResetCaptionButtons();
  EXPECT_EQ(buttons->minimize_button()->GetState(), views::Button::kStateNormal);
  EXPECT_EQ(buttons->close_button()->GetState(), views::Button::kStateNormal);
}

TEST_F(WindowsFrameTest, GlyphsDrawInTheSymbolColour) {
  auto window = Make("({titleBarStyle: 'hidden', titleBarOverlay: {color: '#ff202020', symbolColor: '#ff336699'}})");
  CaptionButtonContainer* buttons = Buttons(*window);
  LayOut(*window);
  // At a scale of 2 a stroke one unit wide is recorded as 2 device pixels, which shows that the
  // glyph is drawn in device pixels and not scaled afterwards.
  views::Canvas canvas(2.0f);
  buttons->minimize_button()->PaintCaptionGlyph(&canvas);
  ASSERT_EQ(canvas.calls().size(), 1u);
  const views::CanvasCall& line = canvas.calls()[0];
  EXPECT_EQ(line.kind, views::CanvasCall::Kind::kDrawLine);
  // The colour strings put alpha first: '#ff336699' is read as 0xFF336699.
  EXPECT_EQ(line.flags.color, 0xFF336699u);
  EXPECT_EQ(line.flags.stroke_width, 2.0f);
  EXPECT_EQ(line.rect.width, 20);  // the glyph square in device pixels

  // The newest release draws a rounded maximize glyph; the hovered close glyph is white.
  canvas.ClearCalls();
  buttons->maximize_button()->PaintCaptionGlyph(&canvas);
  ASSERT_EQ(canvas.calls().size(), 1u);
  EXPECT_EQ(canvas.calls()[0].kind, views::CanvasCall::Kind::kDrawRoundRect);
  canvas.ClearCalls();
  // The state is set before painting because it picks the colour: hovered, the close glyph is
  // white and not the symbol colour 0xFF336699.
  buttons->close_button()->SetState(views::Button::kStateHovered);
  buttons->close_button()->PaintCaptionGlyph(&canvas);
  ASSERT_EQ(canvas.calls().size(), 1u);
  EXPECT_EQ(canvas.calls()[0].kind, views::CanvasCall::Kind::kDrawPath);
  EXPECT_EQ(canvas.calls()[0].flags.color, 0xFFFFFFFFu);
}

TEST_F(WindowsFrameTest, OlderReleasesDrawSquareGlyphs) {
  // The release is overridden only while the window is made. The square glyphs painted later, with
  // the override already back at 0, show that the style is chosen at creation. Resetting it before
  // the first ASSERT also keeps it from leaking into other tests.
  platform::SetDesktopReleaseOrdinalForTesting(21);
  auto window = Make(kOverlayOptions);
  platform::SetDesktopReleaseOrdinalForTesting(0);
  CaptionButtonContainer* buttons = Buttons(*window);
  LayOut(*window);
  views::Canvas canvas;
  // The window is not maximized, so this button is hidden; its glyph is painted by a direct call,
  // which does not depend on that.
  buttons->restore_button()->PaintCaptionGlyph(&canvas);
  // The front outline, the clip-out, then the back outline.
  ASSERT_EQ(canvas.calls().size(), 3u);
  EXPECT_EQ(canvas.calls()[0].kind, views::CanvasCall::Kind::kDrawRect);
  // The clip has to fall between the outlines: it keeps the back square from being drawn through
  // the front one.
  EXPECT_EQ(canvas.calls()[1].kind, views::CanvasCall::Kind::kClipOutRect);
  EXPECT_EQ(canvas.calls()[2].kind, views::CanvasCall::Kind::kDrawRect);
}

TEST_F(WindowsFrameTest, HitTestsOnTheButtonsAndTheStrip) {
  auto window = Make(kOverlayOptions);
  WindowsNonClientFrame* frame = Frame(*window);
  LayOut(*window);
  CaptionButtonContainer* buttons = Buttons(*window);
  // The middle of a button in the frame's coordinates, which is what the frame's hit tests take.
  // The button's own coordinates start at its corner, so they have to be converted.
  auto centre = [&](views::View* button) {
    views::Point point(button->width() / 2, button->height() / 2);
    views::View::ConvertPointToTarget(button, frame, &point);
    return point;
  };
  EXPECT_EQ(frame->HitTestFrame(centre(buttons->minimize_button())), views::kHitMinButton);
  EXPECT_EQ(frame->HitTestFrame(centre(buttons->maximize_button())), views::kHitMaxButton);
  EXPECT_EQ(frame->HitTestFrame(centre(buttons->close_button())), views::kHitClose);
  EXPECT_EQ(frame->NonClientHitTest(centre(buttons->close_button())), views::kHitClose);
  // The buttons get their own events; the content below the strip is client area.
  EXPECT_EQ(frame->PickEventTarget(frame, centre(buttons->close_button())), buttons->close_button());
  EXPECT_EQ(frame->HitTestFrame({300, 200}), views::kHitClient);

  // A point of the container on no visible button is caption.
  buttons->SetBounds(buttons->x() - 20, buttons->y(), buttons->width() + 20, buttons->height());
  // The container grew by 20 units to the left. Laid out again, the buttons leave its left end
  // empty, so (5, 5) lies in the container but on no button.
  buttons->Layout();
  views::Point gap(5, 5);
  views::View::ConvertPointToTarget(buttons, frame, &gap);
  EXPECT_EQ(frame->HitTestFrame(gap), views::kHitCaption);
  // The same spot asked of the container itself, in the container's coordinates, so without the
  // conversion.
  EXPECT_EQ(buttons->CaptionButtonHitTest({5, 5}), views::kHitCaption);

  // The top edge resizes; maximized it does not.
  EXPECT_EQ(frame->HitTestFrame({300, 2}), views::kHitTop);
  window->Maximize();
  // Laid out again first, so the point is tested against the maximized size and not the old one.
  LayOut(*window);
  EXPECT_NE(frame->HitTestFrame({300, 2}), views::kHitTop);
}

// Answers 2 (caption) everywhere.
class CaptionEverywhere : public WindowHitTestProvider {
 public:
  // The point is ignored, so any other answer at a point must have come from something asked
  // before the provider.
  int32_t HitTestWindowPoint(const WindowPoint&) override { return views::kHitCaption; }
};

TEST_F(WindowsFrameTest, AFramelessWindowsOwnHitTestAsksItsCaptionButtonsFirstAndAClosedWidgetNothing) {
  auto window = Make("({frame: false, titleBarStyle: 'hidden', titleBarOverlay: true, width: 600, height: 400})");
  ASSERT_TRUE(window->DrawsOwnCaptionButtons());
  LayOut(*window);
  CaptionButtonContainer* buttons = Buttons(*window);
  ASSERT_TRUE(buttons);
  views::Point close(buttons->close_button()->width() / 2, buttons->close_button()->height() / 2);
  // The window's own hit test takes window points, so the button's middle is converted to the root
  // view and not to the frame.
  views::View::ConvertPointToTarget(buttons->close_button(), window->widget()->GetRootView(), &close);
  CaptionEverywhere provider;
  window->AddHitTestProvider(&provider);
  // The provider would say caption here too, so kHitClose shows that the buttons are asked before
  // it.
  EXPECT_EQ(window->NonClientHitTest({close.x, close.y}), views::kHitClose);
  EXPECT_EQ(window->NonClientHitTest({300, 200}), views::kHitCaption);  // the provider's
  // Without the overlay there are no buttons: the providers answer.
  auto plain = Make("({frame: false, width: 600, height: 400})");
  EXPECT_FALSE(plain->DrawsOwnCaptionButtons());
  plain->AddHitTestProvider(&provider);
  // The same point as the close button's in the other window; with no buttons there the provider's
  // answer stands.
  EXPECT_EQ(plain->NonClientHitTest({close.x, close.y}), views::kHitCaption);
  plain->RemoveHitTestProvider(&provider);

  // The widget is closed while the WidgetWindow object lives on with its provider still added;
  // even so the provider's caption is no longer the answer.
  window->widget()->CloseNow();
  EXPECT_EQ(window->NonClientHitTest({300, 200}), views::kHitNowhere);
  // The provider was declared after the window and is destroyed before it, so it is taken out here
  // while both still exist.
  window->RemoveHitTestProvider(&provider);
}

TEST_F(WindowsFrameTest, OverlayStripLayout) {
  // Read from the system metrics, so the expected heights below follow the desktop's caption
  // height and are not fixed numbers.
  const int32_t caption = platform::GetSystemMetric(platform::kMetricCaptionHeight);
  {
    auto window = Make(kOverlayOptions);
    LayOut(*window);
    CaptionButtonContainer* buttons = Buttons(*window);
    WindowsNonClientFrame* frame = Frame(*window);
    // Not maximized: one unit below the top, one narrower than preferred, caption + frame - 1 high.
    EXPECT_EQ(frame->CaptionTopOffset(), 1);
    EXPECT_EQ(buttons->y(), 1);
    EXPECT_EQ(buttons->width(), buttons->GetPreferredSize().width - 1);
    EXPECT_EQ(buttons->height(), caption + frame->TopFrameThickness() - 1);
    EXPECT_EQ(buttons->minimize_button()->height(), buttons->height());
    ASSERT_TRUE(window->GetOverlayRect());
    const WindowRect strip = *window->GetOverlayRect();
    // The strip starts at the window's top while the buttons start one unit lower, hence the 1
    // added back.
    EXPECT_EQ(strip.height, buttons->height() + 1);
    // The strip takes what the buttons leave. In a frame 600 wide, with buttons of 137 - 1 = 136,
    // that is 464.
    EXPECT_EQ(strip.width, frame->width() - buttons->width());
    EXPECT_EQ(strip.x, 0);

    window->Maximize();
    LayOut(*window);
    // With no top frame and no top offset, caption + frame - 1 shrinks to the caption height
    // alone.
    EXPECT_EQ(frame->TopFrameThickness(), 0);
    EXPECT_EQ(buttons->y(), 0);
    EXPECT_EQ(buttons->width(), buttons->GetPreferredSize().width);
    EXPECT_EQ(buttons->x(), frame->width() - buttons->width());
    EXPECT_EQ(buttons->height(), caption);
    EXPECT_EQ(window->GetOverlayRect()->height, caption);
  }
  {
    // A taller overlay: its height less the top offset.
    auto window = Make("({titleBarStyle: 'hidden', titleBarOverlay: {height: 60}})");
    LayOut(*window);
    // 60 less the offset of 1 gives 59 for the buttons, while the strip keeps the full 60.
    EXPECT_EQ(Buttons(*window)->height(), 59);
    EXPECT_EQ(window->GetOverlayRect()->height, 60);
  }
}

TEST_F(WindowsFrameTest, FramesWithoutTheOverlay) {
  // A frameless window without the overlay has no buttons and answers as the frameless frame.
  auto frameless = Make("({frame: false, width: 300, height: 200})");
  WindowsNonClientFrame* frame = Frame(*frameless);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->caption_buttons(), nullptr);
  LayOut(*frameless);
  EXPECT_EQ(frame->HitTestFrame({150, 100}), views::kHitClient);
  // With no frame drawn, the corner still answers as a resize handle.
  EXPECT_EQ(frame->HitTestFrame({1, 1}), views::kHitTopLeft);

  // A framed window answers what the standard frame answers, overlay or not.
  auto framed = Make("({width: 300, height: 200})");
  // A second frame view, attached by hand to the framed window. It gets the same bounds as the
  // standard frame below, so any difference in the answers comes from the views themselves.
  WindowsNonClientFrame own;
  own.AttachWindowsNonClientFrame(framed.get(), framed->widget());
  own.SetBounds(0, 0, 300, 200);
  views::StandardFrameView standard(framed->widget());
  standard.SetBounds(0, 0, 300, 200);
  // A corner, the middle, the last point inside (x runs from 0 to 299), then one point just past
  // the right edge and one just left of the window, to compare the answers outside as well.
  for (const views::Point& point : {views::Point(1, 1), views::Point(150, 100), views::Point(299, 199),
                                     views::Point(300, 10), views::Point(-1, 5)})
    EXPECT_EQ(own.HitTestFrame(point), standard.NonClientHitTest(point)) << point.x << "," << point.y;
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

TEST_F(WindowsFrameTest, TreeHostInsetsTransparencyAndDarkTitleBar) {
  auto frameless = Make("({frame: false})");
  WindowsWindowTreeHost* host = frameless->native_widget()->tree_host();
  views::Insets insets{7, 7, 7, 7};
  EXPECT_FALSE(host->ComputeClientInsets(&insets));
  EXPECT_FALSE(host->ComputeGlassFrameInsets(&insets));
  frameless->Maximize();
  ASSERT_TRUE(host->ComputeClientInsets(&insets));
  // Maximized without a frame, the client area is inset on each side by the sizing frame and its
  // padding together.
  const int32_t t = platform::GetSystemMetric(platform::kMetricSizingFrameWidth) +
                    platform::GetSystemMetric(platform::kMetricPaddedBorderWidth);
  EXPECT_EQ(insets, views::Insets::All(t));
  ASSERT_TRUE(host->ComputeGlassFrameInsets(&insets));
  // The insets still held t from the call before, so zeros here were written by this call.
  EXPECT_EQ(insets, views::Insets());
  EXPECT_FALSE(host->IsOverlayActive());

  // A maximized framed window keeps the defaults.
  auto framed = Make("({})");
  framed->Maximize();
  EXPECT_FALSE(framed->native_widget()->tree_host()->ComputeClientInsets(&insets));
  EXPECT_FALSE(framed->native_widget()->tree_host()->WantsTransparentContents());
  framed->SetOpacity(0.5);
  EXPECT_TRUE(framed->native_widget()->tree_host()->WantsTransparentContents());
  // The temporary window lives to the end of this statement, so its host is used here and not
  // kept.
  EXPECT_TRUE(Make(kOverlayOptions)->native_widget()->tree_host()->IsOverlayActive());

  // The dark-mode attribute is set at creation on capable desktops only, and the theme followed.
  EXPECT_TRUE(model_.GetCompositorAttribute(framed->handle(), platform::kAttributeDarkMode));
  EXPECT_TRUE(framed->native_widget()->tree_host()->observing_theme());
  // Overridden only while the window is made, as the attribute is set at creation; the checks
  // below still find it unset after the reset to 0.
  platform::SetDesktopReleaseOrdinalForTesting(15);
  auto old = Make("({})");
  platform::SetDesktopReleaseOrdinalForTesting(0);
  EXPECT_FALSE(model_.GetCompositorAttribute(old->handle(), platform::kAttributeDarkMode));
  EXPECT_FALSE(old->native_widget()->tree_host()->observing_theme());
}

}  // namespace
}  // namespace runtime
