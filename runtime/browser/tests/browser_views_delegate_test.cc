// The native widget the browser's views delegate gives widgets that come without one, over real
// widgets of a private window model, and its default window icon from real icon files.
#include "runtime/browser/browser_views_delegate.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "engine/common/image/codecs.h"
#include "engine/common/image/tests/ffmpeg_images.h"
#include "platform/icon/icon.h"
#include "platform/window/display_model.h"
#include "runtime/browser/window/default_window_icon.h"
#include "platform/window/window_model.h"

namespace runtime {
namespace {

// Each widget goes through Init without a native widget of its own, so the kind it ends up with is
// the delegate's choice. Two inputs decide it: a plain window or bubble with a parent becomes
// kChild, while menus and tooltips stay kDesktop even when a parent is given.
TEST(BrowserViewsDelegateTest, WidgetsWithAParentLiveInItsWindowExceptMenusAndTooltips) {
  platform::WindowModel windows;
  platform::DisplayModel displays;
  std::unique_ptr<BrowserViewsDelegate> delegate = CreateBrowserViewsDelegate();
  // Creating the delegate also registers it as the current one, which is how Init finds it without
  // being passed it.
  ASSERT_EQ(views::ViewsDelegate::Get(), delegate.get());
  // An empty `own` leaves the native widget unset in the params, which is the condition for the
  // delegate to be asked. The two models are held by pointer, so they are declared ahead of every
  // widget and outlive them.
  auto make = [&](views::Widget::Type type, views::Widget* parent, std::shared_ptr<views::NativeWidget> own = {}) {
    auto widget = std::make_unique<views::Widget>();
    views::Widget::InitParams params;
    params.type = type;
    params.parent = parent;
    params.bounds = views::Rect(0, 0, 100, 100);
    params.window_model = &windows;
    params.display_model = &displays;
    params.native_widget = std::move(own);
    EXPECT_TRUE(widget->Init(std::move(params)));
    return widget;
  };
  // Declared before the widgets parented to it, so it is destroyed after them.
  std::unique_ptr<views::Widget> owner = make(views::Widget::Type::kWindow, nullptr);
  using Kind = views::NativeWidget::Kind;
  const struct {
    const char* label;
    views::Widget::Type type;
    bool with_parent;
    Kind kind;
  } cases[] = {
      {"dialog with a parent", views::Widget::Type::kWindow, true, Kind::kChild},
      {"dialog without a parent", views::Widget::Type::kWindow, false, Kind::kDesktop},
      {"menu with a parent", views::Widget::Type::kMenu, true, Kind::kDesktop},
      {"tooltip with a parent", views::Widget::Type::kTooltip, true, Kind::kDesktop},
      {"bubble with a parent", views::Widget::Type::kBubble, true, Kind::kChild},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<views::Widget> widget = make(c.type, c.with_parent ? owner.get() : nullptr);
    ASSERT_NE(widget->native_widget(), nullptr);
    EXPECT_EQ(widget->native_widget()->kind(), c.kind);
  }
  // One that comes with its own keeps it.
  auto own = std::make_shared<views::NativeWidget>(Kind::kEmbedder);
  // The same type and parent give kChild in the first row above, so keeping this pointer shows
  // that the delegate was not consulted or did not replace it.
  std::unique_ptr<views::Widget> with_own = make(views::Widget::Type::kWindow, owner.get(), own);
  EXPECT_EQ(with_own->native_widget(), own.get());

  // Without a delegate nothing is picked.
  delegate.reset();
  EXPECT_EQ(views::ViewsDelegate::Get(), nullptr);
  // Init still succeeds here, as `make` checks; the widget is just left without a native widget.
  EXPECT_EQ(make(views::Widget::Type::kWindow, nullptr)->native_widget(), nullptr);
}

// The application's icon file when it reads, else the executable's own beside it, else none; at the
// large-icon width whatever the file's size.
TEST(BrowserViewsDelegateTest, DefaultWindowIconIsTheApplicationsElseTheExecutables) {
  namespace image_test = engine::image::test;
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath executable = dir.GetPath().Append("app");
  const base::FilePath own_icon = dir.GetPath().Append("app.ico");
  const base::FilePath app_icon = dir.GetPath().Append("chosen.ico");
  const base::FilePath not_an_icon = dir.GetPath().Append("text.ico");
  // No file is written at this path. Only the path matters, since the icon's path is derived from
  // it: "app" gives "app.ico" in the same directory.
  ASSERT_TRUE(base::PathService::Override(base::FILE_EXE, executable, false));
  // The two icons differ in pattern, size and encoding, 48 pixels as PNG against 16 as BMP, so an
  // answer shows which file it came from and both have to be scaled to the one width.
  ASSERT_TRUE(image_test::MakeImage(image_test::kOpaquePattern, 48, 48, {"-c:v", "png", "-pix_fmt", "rgba"}, own_icon));
  ASSERT_TRUE(image_test::MakeImage(image_test::kAlphaPattern, 16, 16, {"-c:v", "bmp", "-pix_fmt", "bgra"}, app_icon));
  ASSERT_TRUE(base::WriteFile(not_an_icon, "not an icon"));
  EXPECT_EQ(GetExecutableIconPath(), own_icon);

  std::unique_ptr<BrowserViewsDelegate> delegate = CreateBrowserViewsDelegate();
  // The pixels of the icon the delegate answers, or "none".
  auto answer = [&] {
    std::unique_ptr<platform::Icon> icon = views::ViewsDelegate::Get()->GetDefaultWindowIcon();
    if (!icon) return std::string("none");
    EXPECT_EQ(icon->width(), platform::kLargeIconWidth);
    EXPECT_EQ(icon->height(), platform::kLargeIconWidth);
    return image_test::BitmapToPremultipliedRgba(icon->bitmap());
  };
  auto pixels_of = [](const base::FilePath& file) {
    // Loads at the same width as the delegate's answer, so the two pixel strings can be compared
    // byte for byte.
    platform::IconHandle icon = platform::LoadIconFromFile(file, platform::kLargeIconWidth, &engine::image::DecodePng);
    return icon ? image_test::BitmapToPremultipliedRgba(icon->bitmap()) : std::string("unreadable");
  };
  // Read before the loop, because later rows delete this file.
  const std::string own = pixels_of(own_icon);
  const std::string chosen = pixels_of(app_icon);
  // Also stops the test if both files fail to load, as both would then be "unreadable".
  ASSERT_NE(own, chosen);

  const struct {
    const char* label;
    base::FilePath application_icon;
    bool executable_icon;
    std::string expected;
  } cases[] = {
      {"executable's own", {}, true, own},
      {"application's", app_icon, true, chosen},
      {"unreadable application icon", not_an_icon, true, own},
      {"missing application icon", dir.GetPath().Append("missing.ico"), true, own},
      {"application's without the executable's", app_icon, false, chosen},
      {"neither", {}, false, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The file is not put back, so rows without it must come last. In the final row it is already
    // gone and the call has nothing to delete.
    if (!c.executable_icon) base::DeleteFile(own_icon);
    // The delegate was made once, before the loop, so each row passes only if the path is looked
    // up again on every request.
    ApplicationIconPath() = c.application_icon;
    EXPECT_EQ(answer(), c.expected);
  }
  // Both settings are process-wide and would otherwise carry over into later tests.
  ApplicationIconPath() = base::FilePath();
  base::PathService::RemoveOverride(base::FILE_EXE);
}

}  // namespace
}  // namespace runtime
