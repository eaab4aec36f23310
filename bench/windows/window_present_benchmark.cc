// Repainting and presenting a 1280x800 window (a menu bar of six buttons over a page area) on Xvfb:
// the views painted through the raster canvas into the window's image and put up with MIT-SHM (or
// PutImage), against cairo's xcb surface filling the same rectangles. Each round ends with a round
// trip, so that the server has done its part. Two damages: the whole window, and the menu bar only.
#include <benchmark/benchmark.h>
#include <cairo-xcb.h>
#include <cairo.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "base/task/message_loop.h"
#include "engine/views/canvas.h"
#include "engine/views/view.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/cpu_features.h"
#include "graphics/core/paint.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_image_presenter.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;
constexpr int32_t kBarHeight = 20;
constexpr int32_t kButtons = 6;
constexpr int32_t kButtonWidth = 56;
constexpr uint32_t kBarColor = 0xFFE9E9E9;
constexpr uint32_t kButtonColor = 0xFFD8D8D8;
constexpr uint32_t kPageColor = 0xFF2080C0;

struct Scene {
  platform::x11::testing::VirtualXDisplay display{{.width = kWidth, .height = kHeight}};
  base::MessageLoop loop;
  std::unique_ptr<platform::x11::XConnection> connection;
  xcb_window_t ours = 0, theirs = 0;
  std::unique_ptr<platform::x11::XImagePresenter> presenter;
  graphics::Bitmap bitmap;
  // The window's raster canvas, kept from paint to paint.
  std::unique_ptr<graphics::DrawingCanvas> raster;
  views::View root;
  cairo_surface_t* surface = nullptr;
  cairo_t* cairo = nullptr;

  Scene() {
    // The routines the executable selects for this processor at startup.
    graphics::InitGraphicsLibraryGlobals();
    if (!display.ok()) return;
    connection = platform::x11::XConnection::Open(display.name());
    if (!connection) return;
    ours = MakeWindow();
    theirs = MakeWindow();
    presenter = std::make_unique<platform::x11::XImagePresenter>(connection.get(), ours);
    uint32_t* pixels = presenter->Allocate(kWidth, kHeight);
    graphics::InstallBitmapPixels(&bitmap,
                                  graphics::MakeImageDescription(kWidth, kHeight, graphics::kNative32ColorType,
                                                                 graphics::kOpaqueAlphaType),
                                  pixels, uint64_t(kWidth) * 4, nullptr, nullptr);
    // The views: a bar of buttons over the page area.
    root.SetBounds(0, 0, kWidth, kHeight);
    auto* bar = root.AddChildView(std::make_unique<views::View>());
    bar->SetBounds(0, 0, kWidth, kBarHeight);
    bar->SetBackground(views::CreateSolidBackground(kBarColor));
    for (int i = 0; i < kButtons; ++i) {
      auto* button = bar->AddChildView(std::make_unique<views::View>());
      button->SetBounds(i * kButtonWidth, 0, kButtonWidth - 2, kBarHeight);
      button->SetBackground(views::CreateSolidBackground(kButtonColor));
    }
    auto* page = root.AddChildView(std::make_unique<views::View>());
    page->SetBounds(0, kBarHeight, kWidth, kHeight - kBarHeight);
    page->SetBackground(views::CreateSolidBackground(kPageColor));
    surface = cairo_xcb_surface_create(connection->connection(), theirs, FindVisual(), kWidth, kHeight);
    cairo = cairo_create(surface);
    connection->Sync();
  }
  ~Scene() {
    raster.reset();
    if (cairo) cairo_destroy(cairo);
    if (surface) cairo_surface_destroy(surface);
    presenter.reset();
    connection.reset();
  }
  bool ok() const { return connection && presenter && presenter->pixels() && cairo; }

  xcb_window_t MakeWindow() {
    const xcb_window_t window = connection->GenerateId();
    const uint32_t values[] = {0};
    connection->xcb().xcb_create_window(connection->connection(), XCB_COPY_FROM_PARENT, window, connection->root(), 0,
                                        0, kWidth, kHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, connection->visual(),
                                        XCB_CW_BACK_PIXEL, values);
    connection->xcb().xcb_map_window(connection->connection(), window);
    return window;
  }
  xcb_visualtype_t* FindVisual() {
    xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(connection->screen());
    for (; depths.rem; xcb_depth_next(&depths)) {
      xcb_visualtype_iterator_t visuals = xcb_depth_visuals_iterator(depths.data);
      for (; visuals.rem; xcb_visualtype_next(&visuals))
        if (visuals.data->visual_id == connection->visual()) return visuals.data;
    }
    return nullptr;
  }

  // Ours: the damaged part cleared and the views painted into it, then sent.
  void PaintOurs(const views::Rect& damage) {
    if (!raster) raster = graphics::MakeBitmapCanvas(bitmap);
    const int32_t saved = graphics::SaveCanvas(raster.get());
    views::Canvas canvas(1.0f, raster.get());
    canvas.ClipRect(damage);
    root.Paint(&canvas);
    graphics::RestoreCanvasToCount(raster.get(), saved);
    presenter->Present({{damage.x(), damage.y(), damage.width(), damage.height()}});
    presenter->ClearRequests();
    connection->Sync();
  }
  // Cairo: the same rectangles on its xcb surface.
  void PaintTheirs(bool whole) {
    auto fill = [&](uint32_t color, double x, double y, double w, double h) {
      cairo_set_source_rgb(cairo, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0);
      cairo_rectangle(cairo, x, y, w, h);
      cairo_fill(cairo);
    };
    fill(kBarColor, 0, 0, kWidth, kBarHeight);
    for (int i = 0; i < kButtons; ++i) fill(kButtonColor, i * kButtonWidth, 0, kButtonWidth - 2, kBarHeight);
    if (whole) fill(kPageColor, 0, kBarHeight, kWidth, kHeight - kBarHeight);
    cairo_surface_flush(surface);
    connection->Sync();
  }
};

// Ended with the program, so that its server goes too.
Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_ViewsRasterWholeWindow(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!scene.ok()) return state.SkipWithError("no Xvfb or no MIT-SHM image");
  state.SetLabel(scene.presenter->shared() ? "MIT-SHM" : "PutImage");
  for (auto _ : state) scene.PaintOurs(views::Rect(0, 0, kWidth, kHeight));
}
BENCHMARK(BM_ViewsRasterWholeWindow);

void BM_CairoXcbWholeWindow(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!scene.ok()) return state.SkipWithError("no Xvfb");
  for (auto _ : state) scene.PaintTheirs(true);
}
BENCHMARK(BM_CairoXcbWholeWindow);

void BM_ViewsRasterMenuBar(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!scene.ok()) return state.SkipWithError("no Xvfb or no MIT-SHM image");
  for (auto _ : state) scene.PaintOurs(views::Rect(0, 0, kWidth, kBarHeight));
}
BENCHMARK(BM_ViewsRasterMenuBar);

void BM_CairoXcbMenuBar(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!scene.ok()) return state.SkipWithError("no Xvfb");
  for (auto _ : state) scene.PaintTheirs(false);
}
BENCHMARK(BM_CairoXcbMenuBar);

}  // namespace

BENCHMARK_MAIN();
