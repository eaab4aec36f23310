// Platform windows drawn on an X server of the test's own (Xvfb): a screenshot taken from outside
// (xwd) equals the bitmap the same root view paints off screen, a change repaints and sends only
// its damaged rectangle, and without a display the window paints for its captures.
#include "runtime/win/window_painter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "engine/views/menu_model.h"
#include "platform/icon/icon.h"
#include "platform/window/window_styles.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_window_mirror.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/common/value_converters.h"
#include "runtime/win/caption_buttons.h"
#include "runtime/win/tests/display_window_test.h"
#include "runtime/win/widget_window.h"
#include "runtime/win/window_root_view.h"

namespace runtime {
namespace {

using platform::x11::PresentRect;
using platform::x11::testing::VirtualXDisplay;

class NoCommands : public views::SimpleMenuModel::Delegate {
 public:
  void ExecuteCommand(int32_t command_id, int32_t event_flags) override {}
};

uint32_t PixelAt(const graphics::Bitmap& bitmap, int32_t x, int32_t y) {
  return static_cast<const uint32_t*>(bitmap.pixels())[size_t(y) * (bitmap.row_bytes() / 4) + size_t(x)] | 0xFF000000u;
}

class WindowPainterTest : public DisplayWindowTest {
 protected:
  void SetUp() override {
    DisplayWindowTest::SetUp();
    file_.AddItem(11, u"Open");
    menu_.AddSubMenu(1, u"&File", &file_);
    menu_.AddSubMenu(2, u"&Edit", &file_);
  }
  // xwd's dump of the window against the off-screen paint of the same root view.
  std::string CompareWithScreenshot(const VirtualXDisplay& display, WindowPainter* painter) {
    connection_->Sync();
    const graphics::Bitmap expected = painter->PaintOffscreen();
    std::string rows;
    for (int32_t y = 0; y < expected.height(); ++y)
      rows.append(static_cast<const char*>(expected.pixels()) + size_t(y) * expected.row_bytes(),
                  size_t(expected.width()) * 4);
    const base::FilePath file = temp_.GetPath().Append("expected.bgra");
    EXPECT_TRUE(base::WriteFile(file, rows));
    return platform::x11::testing::CompareXwdWithBgra(display, Hex(painter->x_window()), file.value(),
                                                      expected.width(), expected.height());
  }

  NoCommands commands_;
  views::SimpleMenuModel file_{&commands_};
  views::SimpleMenuModel menu_{&commands_};
};

TEST_F(WindowPainterTest, TheScreenshotEqualsTheOffscreenPaintOfTheRootView) {
  VirtualXDisplay display({.width = 800, .height = 600});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  ASSERT_TRUE(Connect(display));

  // A framed window with a menu bar over a background of its own, and a frameless one whose
  // title-bar overlay draws the caption buttons in the script's colours.
  std::unique_ptr<WidgetWindow> framed = Make("({ width: 360, height: 240, backgroundColor: '#3060a0' })");
  framed->SetBounds({20, 20, 360, 240}, false);
  framed->SetBackgroundColor(0xFF3060A0);
  framed->SetMenu(&menu_);
  framed->Show();
  std::unique_ptr<WidgetWindow> overlay = Make(
      "({ width: 300, height: 200, frame: false, titleBarStyle: 'hidden',"
      "   titleBarOverlay: { color: '#204060', symbolColor: '#ffcc00', height: 32 } })");
  overlay->SetBounds({420, 20, 300, 200}, false);
  overlay->Show();
  ASSERT_TRUE(Shown(display, *framed));
  ASSERT_TRUE(Shown(display, *overlay));

  EXPECT_EQ(CompareWithScreenshot(display, framed->painter()), "equal");
  EXPECT_EQ(CompareWithScreenshot(display, overlay->painter()), "equal");

  // What the screenshots hold: the menu bar over the window's colour; the overlay's buttons in
  // its colour with the close glyph in the symbol colour, the rest the default background.
  const graphics::Bitmap bar = framed->painter()->PaintOffscreen();
  EXPECT_EQ(PixelAt(bar, bar.width() - 2, 2), kMenuBarBackgroundColor);
  EXPECT_EQ(PixelAt(bar, bar.width() / 2, kMenuBarHeight + 10), 0xFF3060A0u);
  const graphics::Bitmap buttons = overlay->painter()->PaintOffscreen();
  EXPECT_EQ(PixelAt(buttons, buttons.width() - kCaptionButtonWidth * 3 + 2, 2), 0xFF204060u);
  int symbol_pixels = 0;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = buttons.width() - kCaptionButtonWidth; x < buttons.width(); ++x)
      symbol_pixels += PixelAt(buttons, x, y) == 0xFFFFCC00u;
  EXPECT_GT(symbol_pixels, 10);
  EXPECT_EQ(PixelAt(buttons, 10, 100), kDefaultWindowBackground);

  // After a change, the window's image is still the root view's.
  overlay->SetBackgroundColor(0xFF106010);
  ASSERT_TRUE(Shown(display, *overlay));
  EXPECT_EQ(CompareWithScreenshot(display, overlay->painter()), "equal");
  EXPECT_EQ(PixelAt(overlay->painter()->PaintOffscreen(), 10, 100), 0xFF106010u);
}

TEST_F(WindowPainterTest, AMenuChangeRepaintsAndSendsOnlyTheMenuBar) {
  VirtualXDisplay display({.width = 800, .height = 600});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  ASSERT_TRUE(Connect(display));
  std::unique_ptr<WidgetWindow> window = Make("({ width: 500, height: 300 })");
  window->SetBounds({10, 10, 500, 300}, false);
  window->SetMenu(&menu_);
  window->Show();
  ASSERT_TRUE(Shown(display, *window));
  WindowPainter* painter = window->painter();
  // The exposure of the first map has been answered before the count starts.
  connection_->Sync();
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(Shown(display, *window));
  painter->presenter()->ClearRequests();

  // One label changes: the bar is made again, the page area below stays as it is.
  views::SimpleMenuModel renamed{&commands_};
  renamed.AddSubMenu(1, u"&Fichier", &file_);
  renamed.AddSubMenu(2, u"&Edit", &file_);
  window->SetMenu(&renamed);
  const views::Rect bar = window->root_view()->menu_bar()->bounds();
  ASSERT_TRUE(Shown(display, *window));
  const auto& requests = painter->presenter()->requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    if (!request.fill) {
      EXPECT_EQ(request.shared, connection_->has_shm());
    }
    EXPECT_GE(request.rect.x, bar.x());
    EXPECT_GE(request.rect.y, bar.y());
    EXPECT_LE(request.rect.x + request.rect.width, bar.right());
    EXPECT_LE(request.rect.y + request.rect.height, bar.bottom());
  }
  EXPECT_EQ(CompareWithScreenshot(display, painter), "equal");
  window->SetMenu(nullptr);
}

TEST_F(WindowPainterTest, ThePresenterKeepsOnlyTheLastRequests) {
  VirtualXDisplay display({.width = 400, .height = 300});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  ASSERT_TRUE(Connect(display));
  std::unique_ptr<WidgetWindow> window = Make("({ width: 200, height: 100 })");
  window->SetBounds({10, 10, 200, 100}, false);
  window->Show();
  ASSERT_TRUE(Shown(display, *window));
  platform::x11::XImagePresenter* presenter = window->painter()->presenter();
  const uint64_t before = presenter->request_count();
  // Hours of frames come to the same record: the count grows, what is kept does not.
  const int paints = int(platform::x11::XImagePresenter::kKeptRequests) * 3;
  for (int i = 0; i < paints; ++i) {
    window->widget()->SchedulePaintInRect(views::Rect(0, i % 50, 200, 1));
    window->painter()->PaintNow();
  }
  EXPECT_GE(presenter->request_count(), before + paints);
  ASSERT_EQ(presenter->requests().size(), platform::x11::XImagePresenter::kKeptRequests);
  // The newest last.
  EXPECT_EQ(presenter->requests().back().rect.y, (paints - 1) % 50);
  EXPECT_EQ(CompareWithScreenshot(display, window->painter()), "equal");
}

// A repaint that is one colour over all its damage goes as a fill the server draws; the window's
// pixels hold it when they are read or painted over, and the display matches them throughout.
TEST_F(WindowPainterTest, ARepaintOfOneColourIsAFillOnTheServer) {
  VirtualXDisplay display({.width = 400, .height = 300});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  ASSERT_TRUE(Connect(display));
  views::View content;
  content.set_owned_by_holder();
  content.SetBackground(views::CreateSolidBackground(0xFF204080));
  std::unique_ptr<WidgetWindow> window = Make("({ width: 200, height: 100, frame: false })");
  window->SetContentView(&content);
  window->SetBounds({10, 10, 200, 100}, false);
  window->Show();
  ASSERT_TRUE(Shown(display, *window));
  WindowPainter* painter = window->painter();
  platform::x11::XImagePresenter* presenter = painter->presenter();

  content.SchedulePaint();
  ASSERT_TRUE(Shown(display, *window));
  ASSERT_FALSE(presenter->requests().empty());
  EXPECT_TRUE(presenter->requests().back().fill);
  EXPECT_EQ(presenter->requests().back().rect, (PresentRect{0, 0, 200, 100}));
  EXPECT_EQ(CompareWithScreenshot(display, painter), "equal");

  // A second colour over part of it: painted into the pixels, over the fill they now hold.
  auto* part = content.AddChildView(std::make_unique<views::View>());
  part->SetBounds(0, 0, 50, 100);
  part->SetBackground(views::CreateSolidBackground(0xFFC02020));
  content.SchedulePaintInRect(views::Rect(0, 0, 120, 100));
  ASSERT_TRUE(Shown(display, *window));
  EXPECT_FALSE(presenter->requests().back().fill);
  EXPECT_EQ(CompareWithScreenshot(display, painter), "equal");
  const graphics::Bitmap pixels = painter->Capture();
  EXPECT_EQ(PixelAt(pixels, 25, 50), 0xFFC02020u);
  EXPECT_EQ(PixelAt(pixels, 100, 50), 0xFF204080u);
  EXPECT_EQ(PixelAt(pixels, 180, 50), 0xFF204080u);
  window.reset();
}

// Where a view stops covering the window, what shows there is painted again: the window's
// background over the colour it is cleared to, opaque or not.
TEST_F(WindowPainterTest, AHiddenViewLeavesTheBackgroundBehind) {
  for (const uint32_t background : {0xFF884422u, 0x80884422u}) {
    SCOPED_TRACE(testing::Message() << std::hex << background);
    views::View content;
    content.set_owned_by_holder();
    auto* cover = content.AddChildView(std::make_unique<views::View>());
    cover->SetBounds(0, 0, 100, 120);
    cover->SetBackground(views::CreateSolidBackground(0xFF00C000));
    std::unique_ptr<WidgetWindow> window = Make("({ width: 200, height: 120, frame: false })");
    window->SetContentView(&content);
    window->SetBackgroundColor(background);
    window->Show();
    const graphics::Bitmap first = window->painter()->Capture();
    ASSERT_EQ(first.width(), 200);
    EXPECT_EQ(PixelAt(first, 50, 60), 0xFF00C000u);
    const uint32_t shown = PixelAt(first, 150, 60);
    cover->SetVisible(false);
    const graphics::Bitmap second = window->painter()->Capture();
    EXPECT_EQ(PixelAt(second, 50, 60), shown);
    EXPECT_EQ(PixelAt(second, 150, 60), shown);
    window.reset();
  }
}

TEST_F(WindowPainterTest, WithoutADisplayTheWindowPaintsForItsCapture) {
  std::unique_ptr<WidgetWindow> window = Make("({ width: 200, height: 120, frame: false })");
  window->SetBackgroundColor(0xFF884422);
  window->Show();
  ASSERT_NE(window->painter(), nullptr);
  EXPECT_EQ(window->painter()->presenter(), nullptr);
  EXPECT_EQ(window->painter()->paints(), 0);
  const graphics::Bitmap capture = window->painter()->Capture();
  ASSERT_EQ(capture.width(), 200);
  ASSERT_EQ(capture.height(), 120);
  EXPECT_EQ(PixelAt(capture, 0, 0), 0xFF884422u);
  EXPECT_EQ(PixelAt(capture, 199, 119), 0xFF884422u);
  graphics::Bitmap part;
  EXPECT_TRUE(window->painter()->CopyRect(views::Rect(150, 100, 100, 100), &part));
  EXPECT_EQ(part.width(), 50);
  EXPECT_EQ(part.height(), 20);
  EXPECT_FALSE(window->painter()->CopyRect(views::Rect(300, 300, 10, 10), &part));
}

// The icon goes to the model as the desktop's property holds it: width, height, unpremultiplied
// ARGB rows, small size first.
TEST_F(WindowPainterTest, IconsReachTheModelUnpremultiplied) {
  std::unique_ptr<WidgetWindow> window = Make("({ width: 100, height: 80 })");
  graphics::Bitmap small, large;
  ASSERT_TRUE(graphics::TryAllocNative32BitmapPixels(&small, 2, 1, false));
  ASSERT_TRUE(graphics::TryAllocNative32BitmapPixels(&large, 1, 1, true));
  // Premultiplied: half-transparent red, then opaque green; opaque blue.
  static_cast<uint32_t*>(small.pixels())[0] = 0x80800000u;
  static_cast<uint32_t*>(small.pixels())[1] = 0xFF00FF00u;
  static_cast<uint32_t*>(large.pixels())[0] = 0xFF0000FFu;
  platform::IconHandle small_icon = platform::CreateIconFromBitmap(small);
  platform::IconHandle large_icon = platform::CreateIconFromBitmap(large);
  window->SetIcon(small_icon.get(), large_icon.get());
  EXPECT_THAT(model_.GetIconImages(window->handle()),
              ::testing::ElementsAre(2u, 1u, 0x80FF0000u, 0xFF00FF00u, 1u, 1u, 0xFF0000FFu));
  window->SetIcon(nullptr, nullptr);
  EXPECT_TRUE(model_.GetIconImages(window->handle()).empty());
}

}  // namespace
}  // namespace runtime
