// Opening a menu to its first drawn frame, against the menu bar repaint of the same window, on an
// Xvfb server of the program's own:
//   - MenuOpenToFirstFrame: a menu runner runs a File menu of eight items (labels, accelerator
//     texts, a separator, a check mark, a submenu arrow) over the window; the presenter makes its
//     override-redirect window, lays the items out, shapes and draws their texts, puts the pixels up
//     and takes the pointer and keyboard; the round ends with a round trip, so that the server has
//     done its part. (The close between rounds is not timed.)
//   - MenuBarRepaint (the baseline): the window's menu bar of six labelled buttons painted through
//     the same canvas into the window's image and put up, with a round trip.
// Both draw text through the same shaper and glyph runs, so the ratio MenuOpen/MenuBarRepaint is
// what a menu's own window costs beyond painting a strip of labels.
//
//   build/ci/bench/windows/menu_open_benchmark
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "base/task/message_loop.h"
#include "engine/views/canvas.h"
#include "engine/views/layout.h"
#include "engine/views/menu_model.h"
#include "engine/views/menu_runner.h"
#include "engine/views/view.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/cpu_features.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_image_presenter.h"
#include "runtime/win/menu_window.h"
#include "runtime/win/window_root_view.h"

namespace {

constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 600;

class NoDelegate : public views::SimpleMenuModel::Delegate {
 public:
  void ExecuteCommand(int32_t command_id, int32_t event_flags) override {}
  bool GetAcceleratorForCommandId(int32_t command_id, views::Accelerator* accelerator) const override {
    if (command_id > 3) return false;
    *accelerator = views::Accelerator('N' + command_id, views::kEventFlagControlDown);
    return true;
  }
  bool IsCommandIdChecked(int32_t command_id) const override { return command_id == 6; }
};

struct Scene {
  platform::x11::testing::VirtualXDisplay display{{.width = kWidth, .height = kHeight}};
  base::MessageLoop loop;
  platform::x11::XConnection* connection = nullptr;
  xcb_window_t window = 0;
  std::unique_ptr<platform::x11::XImagePresenter> presenter;
  graphics::Bitmap bitmap;
  views::View bar;
  NoDelegate delegate;
  views::SimpleMenuModel recent{&delegate};
  views::SimpleMenuModel file{&delegate};

  Scene() {
    if (!display.ok()) return;
    setenv("DISPLAY", display.name().c_str(), 1);
    graphics::InitGraphicsLibraryGlobals();
    connection = platform::x11::XConnection::Get();
    if (!connection) return;
    runtime::MenuWindowPresenter::Install();
    window = connection->GenerateId();
    const uint32_t values[] = {0};
    connection->xcb().xcb_create_window(connection->connection(), XCB_COPY_FROM_PARENT, window, connection->root(), 0,
                                        0, kWidth, kHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, connection->visual(),
                                        XCB_CW_BACK_PIXEL, values);
    connection->xcb().xcb_map_window(connection->connection(), window);
    presenter = std::make_unique<platform::x11::XImagePresenter>(connection, window);
    uint32_t* pixels = presenter->Allocate(kWidth, kHeight);
    graphics::InstallBitmapPixels(&bitmap,
                                  graphics::MakeImageDescription(kWidth, kHeight, graphics::kNative32ColorType,
                                                                 graphics::kOpaqueAlphaType),
                                  pixels, uint64_t(kWidth) * 4, nullptr, nullptr);
    // The window's bar: six buttons with their labels.
    bar.SetBounds(0, 0, kWidth, runtime::kMenuBarHeight);
    bar.SetBackground(views::CreateSolidBackground(runtime::kMenuBarBackgroundColor));
    bar.SetLayoutManager(std::make_unique<views::BoxLayout>(views::BoxLayout::Orientation::kHorizontal));
    for (const char16_t* label : {u"&File", u"&Edit", u"&View", u"&History", u"&Window", u"&Help"}) {
      auto* button = bar.AddChildView(
          std::make_unique<runtime::MenuBarButton>(label, runtime::kMenuBarBackgroundColor, views::Button::PressedCallback()));
      button->SetTextColor(runtime::kMenuTextColor);
    }
    bar.Layout();
    recent.AddItem(20, u"first.txt");
    recent.AddItem(21, u"second.txt");
    file.AddItem(1, u"&New");
    file.AddItem(2, u"&Open...");
    file.AddItem(3, u"&Save");
    file.AddItem(4, u"Save &As...");
    file.AddSeparator();
    file.AddCheckItem(6, u"&Wrap Lines");
    file.AddSubMenu(7, u"Open &Recent", &recent);
    file.AddItem(8, u"&Quit");
    connection->Sync();
  }
  bool ok() const { return connection && presenter && presenter->pixels(); }

  void PaintBar() {
    std::unique_ptr<graphics::DrawingCanvas> raster = graphics::MakeBitmapCanvas(bitmap);
    views::Canvas canvas(1.0f, raster.get());
    bar.Paint(&canvas);
    presenter->Present({{0, 0, kWidth, runtime::kMenuBarHeight}});
    presenter->ClearRequests();
    connection->Sync();
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_MenuOpenToFirstFrame(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!scene.ok()) return state.SkipWithError("no Xvfb or no image");
  views::MenuRunner runner(&scene.file, views::MenuRunner::kHasMnemonics);
  for (auto _ : state) {
    runner.RunMenuAt(nullptr, nullptr, views::Rect(10, 10, 40, 20), views::MenuRunner::kAnchorTopLeft,
                     views::MenuSourceType::kMouse);
    scene.connection->Sync();
    state.PauseTiming();
    const bool shown = runner.presenter() && static_cast<runtime::MenuWindowPresenter*>(runner.presenter())->presented();
    runner.Cancel();
    base::RunLoop().RunUntilIdle();
    scene.connection->Sync();
    state.ResumeTiming();
    if (!shown) return state.SkipWithError("the menu was not drawn");
  }
}
BENCHMARK(BM_MenuOpenToFirstFrame);

void BM_MenuBarRepaint(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!scene.ok()) return state.SkipWithError("no Xvfb or no image");
  for (auto _ : state) scene.PaintBar();
}
BENCHMARK(BM_MenuBarRepaint);

}  // namespace

BENCHMARK_MAIN();
