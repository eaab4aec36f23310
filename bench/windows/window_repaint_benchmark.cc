// A window of the application repainted whole, on an Xvfb server of the program's own: a platform
// window with 1280x800 of content made from script options (its background set as an application's window has it),
// showing a page's view as a page window does (the page's inspectable view in a host that fills the
// window's content), damaged whole and painted by its window painter (PaintNow) into its image and
// put up through the presenter, then a round trip. The peer is cairo's xcb surface filling a window
// of the same size with one colour, flushed, then a round trip. Ratio WindowRepaint/CairoXcbFill.
//
//   build/ci/bench/windows/window_repaint_benchmark
#include <benchmark/benchmark.h>
#include <cairo-xcb.h>
#include <cairo.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "base/task/message_loop.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "bench/node_bench_main.h"
#include "engine/browser/page_contents.h"
#include "engine/common/testing/test_support.h"
#include "engine/views/layout.h"
#include "graphics/core/cpu_features.h"
#include "platform/window/display_model.h"
#include "platform/window/window_model.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_window_mirror.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/value_converters.h"
#include "runtime/win/widget_inspectable_view.h"
#include "runtime/win/widget_window.h"
#include "runtime/win/window_painter.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;

v8::Isolate* g_isolate = nullptr;

// The holder of the page the window shows.
class PageHost : public runtime::InspectableViewHost {
 public:
  explicit PageHost(engine::PageContents* page) : page_(page) {}
  engine::PageContents* GetInspectedContents() override { return page_; }
  engine::PageContents* GetFrontendContents() override { return nullptr; }
  bool InspectableForcesView() const override { return false; }
  void CloseFrontend() override {}
  runtime::WindowRect GetSavedFrontendBounds() const override { return {}; }
  void SaveFrontendBounds(const runtime::WindowRect&) override {}

 private:
  engine::PageContents* page_;
};

// The page window's host of the page's view: the view fills it.
class HostView : public views::View {
 public:
  HostView() { set_owned_by_holder(); }
  void Layout() override {
    for (views::View* child : children()) child->SetBoundsRect(GetLocalBounds());
    views::View::Layout();
  }
};

struct Scene {
  platform::x11::testing::VirtualXDisplay display{{.width = 1600, .height = 1000}};
  base::MessageLoop loop;
  platform::WindowModel model;
  platform::DisplayModel displays;
  std::unique_ptr<platform::x11::XConnection> connection;
  std::unique_ptr<platform::x11::XWindowMirror> mirror;
  // A page with a renderer channel no renderer serves: the view shows its background colour.
  ipc::core::IpcHandle renderer_end = 0;
  std::unique_ptr<engine::PageContents> page;
  std::unique_ptr<PageHost> host;
  std::unique_ptr<runtime::WidgetInspectableView> page_view;
  HostView content;
  std::unique_ptr<runtime::WidgetWindow> window;
  runtime::WindowPainter* painter = nullptr;
  xcb_window_t theirs = 0;
  cairo_surface_t* surface = nullptr;
  cairo_t* cairo = nullptr;
  // Why the scene could not be made ("" when it was).
  std::string problem;

  Scene() {
    graphics::InitGraphicsLibraryGlobals();
    if (!display.ok()) {
      problem = "no Xvfb: " + display.skip_reason();
      return;
    }
    connection = platform::x11::XConnection::Open(display.name());
    if (!connection) {
      problem = "no connection to Xvfb";
      return;
    }
    mirror = std::make_unique<platform::x11::XWindowMirror>(&model, &displays, connection.get());
    engine::testing::EnsureIpcCoreForTests();
    engine::PageContents::CreateParams params;
    params.in_process_renderer = &renderer_end;
    page = engine::PageContents::Create(params);
    if (!page) {
      problem = "no page";
      return;
    }
    host = std::make_unique<PageHost>(page.get());
    page_view = std::make_unique<runtime::WidgetInspectableView>(host.get());
    content.AddChildViewRaw(page_view.get());

    const std::string options = "({ width: " + std::to_string(kWidth) + ", height: " + std::to_string(kHeight) +
                                ", useContentSize: true })";
    v8::Local<v8::Context> context = g_isolate->GetCurrentContext();
    v8::Local<v8::Value> value =
        v8::Script::Compile(context, v8::String::NewFromUtf8(g_isolate, options.c_str()).ToLocalChecked())
            .ToLocalChecked()
            ->Run(context)
            .ToLocalChecked();
    runtime::ScriptDictionary dictionary = runtime::ScriptDictionary::CreateEmpty(g_isolate);
    runtime::ConvertValueToDictionary(g_isolate, value, &dictionary);
    window = std::make_unique<runtime::WidgetWindow>(dictionary, nullptr, &model);
    window->SetContentView(&content);
    window->InitFromOptions(dictionary);
    window->Show();
    painter = window->painter();
    // Shown, and its first paint up.
    for (int turn = 0; turn < 500 && !(painter->presenter() && painter->paints() > 0); ++turn) RunFor(10);
    connection->Sync();
    RunFor(50);
    if (!painter->presenter() || painter->paints() == 0) {
      problem = "the window was not shown";
      return;
    }
    if (painter->presenter()->width() != kWidth || painter->presenter()->height() != kHeight) {
      problem = "the window's image is " + std::to_string(painter->presenter()->width()) + "x" +
                std::to_string(painter->presenter()->height());
      return;
    }

    theirs = connection->GenerateId();
    const uint32_t values[] = {0};
    connection->xcb().xcb_create_window(connection->connection(), XCB_COPY_FROM_PARENT, theirs, connection->root(), 0,
                                        0, kWidth, kHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, connection->visual(),
                                        XCB_CW_BACK_PIXEL, values);
    connection->xcb().xcb_map_window(connection->connection(), theirs);
    surface = cairo_xcb_surface_create(connection->connection(), theirs, FindVisual(), kWidth, kHeight);
    cairo = cairo_create(surface);
    connection->Sync();
  }
  ~Scene() {
    if (cairo) cairo_destroy(cairo);
    if (surface) cairo_surface_destroy(surface);
    window.reset();
    if (page_view) content.RemoveChildView(page_view.get());
    page_view.reset();
    page.reset();
    mirror.reset();
    connection.reset();
  }
  bool ok() const {
    return painter && painter->presenter() && painter->presenter()->pixels() && cairo &&
           painter->presenter()->width() == kWidth && painter->presenter()->height() == kHeight;
  }

  void RunFor(int milliseconds) {
    base::RunLoop run_loop;
    base::GetCurrentTaskRunner()->PostDelayedTask(base::SourceLocation::Current(), run_loop.QuitClosure(),
                                                  base::TimeDelta::FromMilliseconds(milliseconds));
    run_loop.Run();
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
};

Scene& TheScene() {
  // Ended with the environment's run (below), so that its server goes too.
  static Scene* scene = new Scene();
  return *scene;
}

void BM_WindowRepaint(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!scene.ok()) return state.SkipWithError(scene.problem.empty() ? "no window image" : scene.problem.c_str());
  state.SetLabel(scene.painter->presenter()->shared() ? "MIT-SHM" : "PutImage");
  views::Widget* widget = scene.window->widget();
  for (auto _ : state) {
    widget->SchedulePaint();
    const platform::x11::PresentRect painted = scene.painter->PaintNow();
    scene.connection->Sync();
    if (painted.width != kWidth || painted.height != kHeight) return state.SkipWithError("not painted whole");
  }
}
BENCHMARK(BM_WindowRepaint);

void BM_CairoXcbFill(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!scene.ok()) return state.SkipWithError(scene.problem.empty() ? "no window image" : scene.problem.c_str());
  for (auto _ : state) {
    cairo_set_source_rgb(scene.cairo, 1, 1, 1);
    cairo_rectangle(scene.cairo, 0, 0, kWidth, kHeight);
    cairo_fill(scene.cairo);
    cairo_surface_flush(scene.surface);
    scene.connection->Sync();
  }
}
BENCHMARK(BM_CairoXcbFill);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunInNodeEnvironment(argc, argv, [](v8::Isolate* isolate, v8::Local<v8::Context>) {
    g_isolate = isolate;
    benchmark::RunSpecifiedBenchmarks();
    delete &TheScene();
  });
}
