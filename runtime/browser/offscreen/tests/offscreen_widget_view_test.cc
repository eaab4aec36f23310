// Off-screen widget views on the software path, with the real compositor drawing into shared memory:
// frame rates, deferred resizes, popups composed into their parent's frames (checked against
// ffmpeg's overlay of the same two images), view proxies and the routing of injected input.
#include "runtime/browser/offscreen/offscreen_widget_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "runtime/browser/offscreen/offscreen_compositor.h"
#include "runtime/browser/offscreen/offscreen_suggestion_popup.h"
#include "runtime/browser/offscreen/tests/offscreen_test_support.h"

namespace runtime {
namespace {

// Runs real views against fake hosts and proxy owners that only record what reaches them. Each
// test builds views through the fixture, drives them directly or by injected events, pumps the
// message loop where work is posted, and then reads the shared recorder and the hosts' lists. The
// display scale is fixed at 2, so view sizes and mouse positions are in device-independent units
// while frames and their damage are mostly checked in pixels, twice as large. Ownership differs by
// kind: the fixture destroys the hosts of main views, while a popup's host deletes itself when its
// widget is closed.
class FakeHost : public OffscreenWidgetHost {
 public:
  explicit FakeHost(uint32_t color, OffscreenWidgetKind kind = OffscreenWidgetKind::kFrame, bool* gone = nullptr)
      : color_(color), kind_(kind), gone_(gone) {}
  ~FakeHost() override {
    // The flag lets a test see the deletion without touching the host, so it must outlive the
    // host.
    if (gone_) *gone_ = true;
  }
  int32_t GetProcessId() const override { return 1; }
  int32_t GetRoutingId() const override { return 2; }
  OffscreenWidgetKind GetWidgetKind() const override { return kind_; }
  OffscreenWidgetView* GetView() const override { return view_; }
  void SetView(OffscreenWidgetView* view) override { view_ = view; }
  void ForwardMouseEvent(const engine::MouseInputEvent& event) override {
    mice.push_back({event.pointer.position_x, event.pointer.position_y});
  }
  void ForwardWheelEvent(const engine::WheelInputEvent& event) override {
    wheels.push_back({event.pointer.position_x, event.pointer.position_y});
  }
  void SynchronizeVisualProperties() override { ++visual_properties; }
  // The view is destroyed first, while its host still exists. The host then deletes itself, so it
  // must not also be in the fixture's hosts_, which TearDown deletes.
  void ShutdownAndDestroyWidget() override {
    if (view_) view_->DestroyView();
    delete this;
  }
  uint32_t GetSurfaceColor() const override { return color_; }

  struct Point {
    float x, y;
  };
  std::vector<Point> mice, wheels;
  int visual_properties = 0;

 private:
  uint32_t color_;
  OffscreenWidgetKind kind_;
  bool* gone_;
  OffscreenWidgetView* view_ = nullptr;
};

class RecordingOwner : public ViewProxyOwner {
 public:
  void OnProxyEvent(const views::MouseEvent& event) override { events.push_back(event); }
  base::WeakReference<ViewProxyOwner> GetWeak() { return weak_.GetWeakReference(); }
  std::vector<views::MouseEvent> events;

 private:
  // Declared last and so destroyed first, which invalidates the weak references before the
  // recorded events go away.
  base::WeakReferenceFactory<ViewProxyOwner> weak_{this};
};

// A solid bitmap of `argb` (opaque colours only).
graphics::Bitmap Solid(int32_t width, int32_t height, uint32_t argb) {
  graphics::Bitmap bitmap;
  graphics::AllocNative32BitmapPixels(&bitmap, width, height, true);
  graphics::EraseBitmap(&bitmap, argb);
  return bitmap;
}

// Copies row by row and leaves out any padding at the row ends, since raw video has none. An 80 x
// 60 bitmap gives 19200 bytes whatever its row stride is.
std::string PixelsOf(const graphics::Bitmap& bitmap) {
  std::string bytes;
  for (int32_t y = 0; y < bitmap.height(); ++y)
    bytes.append(static_cast<const char*>(bitmap.pixels()) + y * bitmap.row_bytes(), size_t(bitmap.width()) * 4);
  return bytes;
}

class OffscreenWidgetViewTest : public ::testing::Test {
 protected:
  void SetUp() override { SetOffscreenDisplayScaleForTesting(2.0f); }
  void TearDown() override {
    // Views go before hosts, because each view was built with a pointer to its host. The scale
    // override is lifted last, so that later tests do not inherit it.
    for (OffscreenWidgetView* view : owned_) view->DestroyView();
    for (FakeHost* host : hosts_) delete host;
    SetOffscreenDisplayScaleForTesting(std::nullopt);
  }

  // A main view of `size` (device-independent) whose host draws `color`, delivering to recorder_.
  OffscreenWidgetView* MakeView(engine::SurfaceSize size, uint32_t color = 0xFF336699u, bool keep = true) {
    auto* host = new FakeHost(color);
    hosts_.push_back(host);
    auto* view = new OffscreenWidgetView(false, true, 60, recorder_.Callback(), host, nullptr, size);
    // A test that destroys the view itself passes keep as false, so that TearDown does not call
    // DestroyView on it again. The host stays in hosts_ either way.
    if (keep) owned_.push_back(view);
    return view;
  }
  // Neither the popup nor its host is entered in the fixture's lists, because closing the popup's
  // widget destroys both. The flag passed as gone reports that moment.
  OffscreenWidgetView* MakePopup(OffscreenWidgetView* parent, uint32_t color, bool* gone = nullptr) {
    auto* host = new FakeHost(color, OffscreenWidgetKind::kPopup, gone);
    return new OffscreenWidgetView(false, true, parent->frame_rate(), recorder_.Callback(), host, parent, {0, 0});
  }
  void Run() { base::RunLoop().RunUntilIdle(); }

  // Declared first and so destroyed last: the other members may still be in use by tasks for as
  // long as the loop exists.
  base::MessageLoop loop_;
  testing::FrameRecorder recorder_;
  std::vector<FakeHost*> hosts_;
  std::vector<OffscreenWidgetView*> owned_;
};

TEST_F(OffscreenWidgetViewTest, FrameRatesAreClampedAndGuestsTakeTheirParentsRate) {
  OffscreenWidgetView* view = MakeView({10, 10});
  struct Case {
    int32_t requested, rate;
  };
  // Rates are held to 1 through 240, and the interval is whole microseconds, rounded down: 30
  // gives 33333 and 240 gives 4166.
  for (const Case& c : {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{30, 30}, Case{240, 240}, Case{241, 240}}) {
    view->SetViewFrameRate(c.requested);
    EXPECT_EQ(view->frame_rate(), c.rate) << c.requested;
    EXPECT_EQ(view->frame_interval(), 1000000 / c.rate) << c.requested;
  }
  // The guest starts at 60 and takes over 240, the rate left by the last case above, where 241 was
  // clamped.
  OffscreenWidgetView* guest = MakeView({10, 10});
  guest->AttachAsGuest(view);
  EXPECT_EQ(guest->frame_rate(), 240);
  view->SetViewFrameRate(25);
  EXPECT_EQ(guest->frame_rate(), 25);
  // A guest's own request has no effect while it is attached: 100 is ignored and the parent's 25
  // stays.
  guest->SetViewFrameRate(100);
  EXPECT_EQ(guest->frame_rate(), 25);
}

TEST_F(OffscreenWidgetViewTest, TheCompositorsFramesArriveAtTheDisplayScaleWhileShownAndPainting) {
  OffscreenWidgetView* view = MakeView({30, 20});
  Run();
  EXPECT_TRUE(recorder_.frames.empty());  // not shown: nothing is drawn
  view->ShowView();
  Run();
  ASSERT_EQ(recorder_.frames.size(), 1u);
  EXPECT_EQ(recorder_.frames[0].width, 60);
  EXPECT_EQ(recorder_.frames[0].height, 40);
  EXPECT_EQ(recorder_.frames[0].damage, (engine::ContentsRect{0, 0, 60, 40}));
  EXPECT_EQ(recorder_.frames[0].first_pixel, 0xFF336699u);
  EXPECT_TRUE(view->IsSurfaceAvailableForCopy());

  view->SetViewPainting(false);
  view->Invalidate();
  view->compositor()->DrawNow();
  EXPECT_EQ(recorder_.frames.size(), 1u);
  // No second Invalidate is made here. The one made while painting was off must still lead to a
  // frame once painting is on again.
  view->SetViewPainting(true);
  view->compositor()->DrawNow();
  EXPECT_EQ(recorder_.frames.size(), 2u);
}

TEST_F(OffscreenWidgetViewTest, ASizeChangeDuringAPaintIsAppliedOnceAfterIt) {
  auto* host = new FakeHost(0xFF000000u);
  hosts_.push_back(host);
  OffscreenWidgetView* view = nullptr;
  int during = -1;
  auto paint = base::BindRepeating(
      [](OffscreenWidgetView** view, FakeHost* host, int* during, const engine::ContentsRect&,
         const graphics::Bitmap&) {
        // The value -1 marks that no paint has run yet. Only the first delivery resizes, so the
        // frames that the resize itself causes cannot start another one.
        if (*during >= 0) return;
        (*view)->SetViewSize({50, 50});
        (*view)->SetViewSize({40, 40});
        *during = host->visual_properties;
      },
      &view, host, &during);
  // The callback had to exist before the view, so it is bound to the address of the view variable,
  // which is filled in only here.
  view = new OffscreenWidgetView(false, true, 60, paint, host, nullptr, {10, 10});
  owned_.push_back(view);
  const int before = host->visual_properties;
  // Delivers synchronously, so both resizes happen inside this call. The host's count must not
  // move until the loop runs.
  view->ComposeAndDeliver({0, 0, 20, 20});
  EXPECT_EQ(during, before);
  EXPECT_EQ(host->visual_properties, before);
  // Two sizes were asked for but the host is told once, and the later one wins: 40 units at scale
  // 2 are 80 pixels. The second run below shows that nothing further was queued.
  Run();
  EXPECT_EQ(host->visual_properties, before + 1);
  EXPECT_EQ(view->GetPhysicalBackingSize().width, 80);
  Run();
  EXPECT_EQ(host->visual_properties, before + 1);
}

TEST_F(OffscreenWidgetViewTest, ResizesAndColoursChangeOnlyWhatTheyMust) {
  OffscreenWidgetView* view = MakeView({10, 10});
  const uint64_t surface = view->GetLocalSurfaceId();
  // With an unchanged size the surface id stays the same unless the argument forces a new one.
  view->ApplyViewSize(false);
  EXPECT_EQ(view->GetLocalSurfaceId(), surface);
  view->ApplyViewSize(true);
  EXPECT_NE(view->GetLocalSurfaceId(), surface);

  view->SetViewBackgroundColor(0xFF000000u);
  EXPECT_TRUE(view->root_layer_fills_opaquely());
  // One step below full alpha is enough to make the root layer count as not opaque.
  view->SetViewBackgroundColor(0xFEFFFFFFu);
  EXPECT_FALSE(view->root_layer_fills_opaquely());

  // Damage past the view is clipped to its pixels.
  view->HandleSourceFrame({0, 0, 20, 20}, Solid(20, 20, 0xFF00FF00u));
  // The view is 20 x 20 pixels. Columns -5 to 95 are cut to 0 to 20 and rows 10 to 110 to 10 to
  // 20, which leaves {0, 10, 20, 10}.
  view->ComposeAndDeliver({-5, 10, 100, 100});
  ASSERT_FALSE(recorder_.frames.empty());
  EXPECT_EQ(recorder_.frames.back().damage, (engine::ContentsRect{0, 10, 20, 10}));
}

// ffmpeg's overlay of the popup's image at (x, y) over the parent's, as B G R A bytes.
std::string FfmpegOverlay(const base::FilePath& dir, const graphics::Bitmap& under, const graphics::Bitmap& over,
                          int x, int y) {
  const base::FilePath a = dir.Append("under.raw"), b = dir.Append("over.raw"), out = dir.Append("out.raw");
  EXPECT_TRUE(base::WriteFile(a, PixelsOf(under)));
  EXPECT_TRUE(base::WriteFile(b, PixelsOf(over)));
  char command[2048];
  // The option format=rgb keeps the blending in RGB. The filter's default is a YUV format with
  // reduced chroma, whose rounding would break a comparison byte by byte.
  std::snprintf(command, sizeof(command),
                "ffmpeg -loglevel error -y -f rawvideo -pix_fmt bgra -s %dx%d -i '%s' -f rawvideo -pix_fmt bgra "
                "-s %dx%d -i '%s' -filter_complex overlay=%d:%d:format=rgb -f rawvideo -pix_fmt bgra '%s'",
                under.width(), under.height(), a.value().c_str(), over.width(), over.height(), b.value().c_str(), x, y,
                out.value().c_str());
  // An empty string tells the caller that the command failed; the caller asserts that the result
  // is not empty before comparing.
  if (std::system(command) != 0) return std::string();
  std::string bytes;
  base::ReadFileToString(out, &bytes);
  return bytes;
}

TEST_F(OffscreenWidgetViewTest, APopupsFrameIsDeliveredByItsParentAsFfmpegOverlaysIt) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // Must be set before the page is shown, because the checks below count kept frames from the
  // page's first one.
  recorder_.keep = true;
  OffscreenWidgetView* page = MakeView({40, 30}, 0xFF336699u);
  page->ShowView();
  Run();
  ASSERT_EQ(recorder_.kept.size(), 1u);
  const graphics::Bitmap parent_frame = Solid(80, 60, 0xFF336699u);

  bool first_gone = false;
  OffscreenWidgetView* popup = MakePopup(page, 0xFFCC3300u, &first_gone);
  // The rectangle is in device-independent units relative to the page. At scale 2 it becomes {20,
  // 10, 40, 20}, which gives both the expected damage and the overlay position of 20, 10.
  popup->InitPopupView({10, 5, 20, 10});
  EXPECT_EQ(page->popup(), popup);
  Run();
  // One delivery, by the parent, with the popup's area in pixels as damage.
  ASSERT_EQ(recorder_.kept.size(), 2u);
  EXPECT_EQ(recorder_.frames[1].damage, (engine::ContentsRect{20, 10, 40, 20}));
  const graphics::Bitmap& composite = recorder_.kept[1];
  ASSERT_EQ(composite.width(), 80);
  ASSERT_EQ(composite.height(), 60);
  const std::string expected = FfmpegOverlay(dir.GetPath(), parent_frame, Solid(40, 20, 0xFFCC3300u), 20, 10);
  ASSERT_FALSE(expected.empty());
  const std::string composed = PixelsOf(composite);
  ASSERT_EQ(composed.size(), expected.size());
  // Counting the differing bytes keeps a failure message to one number instead of two strings of
  // 19200 bytes.
  size_t differing = 0;
  for (size_t i = 0; i < composed.size(); ++i) differing += composed[i] != expected[i];
  EXPECT_EQ(differing, 0u);

  // A new popup closes the old one's widget first.
  OffscreenWidgetView* second = MakePopup(page, 0xFF00AA00u);
  // The first popup's host is gone as soon as this returns, without running the loop, so the old
  // popup pointer must not be used from here on.
  second->InitPopupView({0, 0, 5, 5});
  EXPECT_TRUE(first_gone);
  EXPECT_EQ(page->popup(), second);
  Run();
}

TEST_F(OffscreenWidgetViewTest, ProxiesAreDrawnIntoFramesAndLeaveTheirViewCleanly) {
  OffscreenWidgetView* first = MakeView({20, 20});
  OffscreenWidgetView* second = MakeView({20, 20});
  RecordingOwner owner;
  OffscreenViewProxy proxy(owner.GetWeak());
  // No observer yet: ignored even at the right size.
  proxy.SetProxyBitmap(Solid(0, 0, 0));
  first->AddViewProxy(&proxy);
  recorder_.frames.clear();
  proxy.SetProxyBitmap(Solid(4, 4, 0xFFFFFFFFu));  // the rectangle is still 0 x 0
  EXPECT_TRUE(recorder_.frames.empty());
  // An empty bitmap matches the empty rectangle, so this one is accepted and causes a delivery.
  // The 4 x 4 bitmap before it did not match and was dropped.
  proxy.SetProxyBitmap(Solid(0, 0, 0));
  EXPECT_EQ(recorder_.frames.size(), 1u);
  proxy.SetProxyBounds({3, 2, 4, 4});
  first->HandleSourceFrame({0, 0, 40, 40}, Solid(40, 40, 0xFF000000u));
  // Turned on only now, so that the frame caused by the next bitmap is the only one kept.
  recorder_.keep = true;
  proxy.SetProxyBitmap(Solid(4, 4, 0xFFFFFFFFu));
  ASSERT_EQ(recorder_.kept.size(), 1u);
  // The damage is the bounds times 2, columns 6 to 13, but the bitmap is drawn at its own 4
  // pixels, columns 6 to 9. That is why column 10, though inside the damage, is still black below.
  EXPECT_EQ(recorder_.frames.back().damage, (engine::ContentsRect{6, 4, 8, 8}));
  const auto pixel = [](const graphics::Bitmap& bitmap, int x, int y) {
    return *reinterpret_cast<const uint32_t*>(static_cast<const char*>(bitmap.pixels()) + y * bitmap.row_bytes() + x * 4);
  };
  EXPECT_EQ(pixel(recorder_.kept[0], 6, 4), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(recorder_.kept[0], 5, 4), 0xFF000000u);
  EXPECT_EQ(pixel(recorder_.kept[0], 10, 4), 0xFF000000u);
  recorder_.kept.clear();

  // Moving to the second view takes it out of the first, which redraws all of itself.
  recorder_.frames.clear();
  second->AddViewProxy(&proxy);
  EXPECT_TRUE(first->proxies().empty());
  EXPECT_EQ(second->proxies().count(&proxy), 1u);
  // The single frame comes from the first view; adding the proxy to the second delivers nothing by
  // itself.
  ASSERT_EQ(recorder_.frames.size(), 1u);
  EXPECT_EQ(recorder_.frames[0].damage, (engine::ContentsRect{0, 0, 20, 20}));

  proxy.ResetViewProxy();
  EXPECT_TRUE(second->proxies().empty());
  // The list was not cleared after the move, so the second entry is the second view's redraw
  // without the proxy.
  EXPECT_EQ(recorder_.frames.size(), 2u);

  // A view of no size delivers an empty image.
  OffscreenWidgetView* empty = MakeView({0, 0});
  OffscreenViewProxy none(owner.GetWeak());
  empty->AddViewProxy(&none);
  recorder_.frames.clear();
  none.ResetViewProxy();
  ASSERT_EQ(recorder_.frames.size(), 1u);
  EXPECT_EQ(recorder_.frames[0].width, 0);

  // A view that goes leaves its proxies without an observer.
  OffscreenViewProxy late(owner.GetWeak());
  OffscreenWidgetView* third = MakeView({20, 20}, 0xFF336699u, false);
  third->AddViewProxy(&late);
  third->DestroyView();
  EXPECT_EQ(late.observer(), nullptr);
  // These three calls have no expectations. The test passes if a proxy without an observer accepts
  // them and does not reach for the destroyed view.
  late.SetProxyBounds({0, 0, 1, 1});
  late.SetProxyBitmap(Solid(1, 1, 0xFFFFFFFFu));
  late.ResetViewProxy();
}

TEST_F(OffscreenWidgetViewTest, MouseEventsHitProxiesByTruncatedPositionAndEdgesMiss) {
  OffscreenWidgetView* view = MakeView({100, 100});
  FakeHost* host = hosts_.back();
  RecordingOwner owner;
  OffscreenViewProxy proxy(owner.GetWeak());
  view->AddViewProxy(&proxy);
  proxy.SetProxyBounds({10, 5, 20, 20});
  struct Case {
    float x, y;
    bool hits;
  };
  // The bounds cover 10 to 29 across and 5 to 24 down. 10.9 truncates to 10 and hits, 9.9 to 9 and
  // misses, 29.99 to 29 and hits, while 30 and 25 lie on the far edges and miss.
  for (const Case& c : {Case{10.9f, 5.2f, true}, Case{9.9f, 5.2f, false}, Case{29.99f, 24.99f, true},
                        Case{30.0f, 5.0f, false}, Case{10.0f, 25.0f, false}}) {
    owner.events.clear();
    host->mice.clear();
    engine::MouseInputEvent event(engine::kMouseDown, 0, base::TimeTicks::Now());
    event.pointer.position_x = c.x;
    event.pointer.position_y = c.y;
    event.pointer.button = engine::kRightButton;
    event.click_count = 2;
    view->RouteMouseEvent(event);
    EXPECT_EQ(owner.events.size(), c.hits ? 1u : 0u) << c.x << "," << c.y;
    // A hit is consumed by the proxy, so exactly one of the two receivers sees each event.
    EXPECT_EQ(host->mice.size(), c.hits ? 0u : 1u) << c.x << "," << c.y;
    if (c.hits && !owner.events.empty()) {
      const views::MouseEvent& native = owner.events[0];
      EXPECT_EQ(native.type(), views::kEventMousePressed);
      EXPECT_EQ(native.flags(), views::kEventFlagRightMouseButton);
      EXPECT_EQ(native.changed_button_flags(), views::kEventFlagRightMouseButton);
      EXPECT_EQ(native.click_count(), 2);
      // The local position is rounded from the original value, not from the truncated one: 10.9
      // gives 1 and 29.99 gives 20, one past the last column of the proxy.
      EXPECT_EQ(native.location().x, std::round(c.x - 10));
      EXPECT_EQ(native.location().y, std::round(c.y - 5));
    }
  }
}

TEST_F(OffscreenWidgetViewTest, WheelOffsetsOverAProxyAreRoundedDeltas) {
  OffscreenWidgetView* view = MakeView({100, 100});
  RecordingOwner owner;
  OffscreenViewProxy proxy(owner.GetWeak());
  view->AddViewProxy(&proxy);
  proxy.SetProxyBounds({10, 5, 20, 20});
  struct Case {
    float dx, dy, x, y;
  };
  // Deltas round to the nearest whole number, so 2.6 becomes 3 and -2.6 becomes -3. A delta of 0.4
  // becomes 0, yet the event still reaches the owner.
  for (const Case& c : {Case{2.6f, -2.6f, 3, -3}, Case{0.4f, -0.4f, 0, 0}}) {
    owner.events.clear();
    engine::WheelInputEvent wheel(engine::kMouseWheel, 0, base::TimeTicks::Now());
    wheel.pointer.position_x = 12;
    wheel.pointer.position_y = 7;
    wheel.delta_x = c.dx;
    wheel.delta_y = c.dy;
    view->RouteWheelEvent(wheel);
    ASSERT_EQ(owner.events.size(), 1u);
    EXPECT_EQ(owner.events[0].type(), views::kEventMouseWheel);
    EXPECT_EQ(owner.events[0].wheel_offset().x, c.x);
    EXPECT_EQ(owner.events[0].wheel_offset().y, c.y);
  }
  EXPECT_TRUE(hosts_.back()->wheels.empty());
}

TEST_F(OffscreenWidgetViewTest, AWheelOutsideThePopupReachesThePageAndClosesThePopupAMouseEventDoesNot) {
  OffscreenWidgetView* page = MakeView({100, 100});
  FakeHost* page_host = hosts_.back();
  bool popup_gone = false;
  OffscreenWidgetView* popup = MakePopup(page, 0xFFFFFFFFu, &popup_gone);
  popup->InitPopupView({10, 10, 20, 20});
  // The cast holds because MakePopup gives every popup a FakeHost. The pointer is valid only until
  // the popup closes.
  auto* popup_host = static_cast<FakeHost*>(popup->host());

  engine::MouseInputEvent mouse(engine::kMouseDown, 0, base::TimeTicks::Now());
  mouse.pointer.position_x = 15;
  mouse.pointer.position_y = 12;
  page->RouteMouseEvent(mouse);
  ASSERT_EQ(popup_host->mice.size(), 1u);
  // Positions reach the popup relative to its own origin: 15, 12 less 10, 10 is 5, 2.
  EXPECT_EQ(popup_host->mice[0].x, 5);
  EXPECT_EQ(popup_host->mice[0].y, 2);
  // Only x changes: 50 is beyond the popup's right edge at 30, so the page's host gets the event.
  mouse.pointer.position_x = 50;
  page->RouteMouseEvent(mouse);
  // Pumping the loop gives a posted close the chance to run, so the popup's survival below means
  // that none was posted.
  Run();
  EXPECT_EQ(page_host->mice.size(), 1u);
  EXPECT_FALSE(popup_gone);

  engine::WheelInputEvent wheel(engine::kMouseWheel, 0, base::TimeTicks::Now());
  wheel.pointer.position_x = 15;
  wheel.pointer.position_y = 12;
  page->RouteWheelEvent(wheel);  // over the popup: the popup's own widget has it
  ASSERT_EQ(popup_host->wheels.size(), 1u);
  EXPECT_EQ(popup_host->wheels[0].x, 5);
  wheel.pointer.position_x = 50;
  page->RouteWheelEvent(wheel);
  EXPECT_EQ(page_host->wheels.size(), 1u);
  EXPECT_FALSE(popup_gone);  // closed by a task, after the page had the event
  // Runs the posted close, which deletes the popup's host. Neither popup nor popup_host may be
  // read after this.
  Run();
  EXPECT_TRUE(popup_gone);
  EXPECT_EQ(page->popup(), nullptr);
}

TEST_F(OffscreenWidgetViewTest, WheelsGoToTheGuestUnderThemAndAReplacementChildHidesItsParent) {
  OffscreenWidgetView* page = MakeView({100, 100});
  OffscreenWidgetView* guest = MakeView({30, 30});
  FakeHost* guest_host = hosts_.back();
  guest->AttachAsGuest(page);
  engine::WheelInputEvent wheel(engine::kMouseWheel, 0, base::TimeTicks::Now());
  // The guest is 30 x 30, so 20, 20 falls on it and 40, 20 does not. The second wheel leaves the
  // guest's count at 1 and goes to the page, whose host was made first and is hosts_[0].
  wheel.pointer.position_x = 20;
  wheel.pointer.position_y = 20;
  page->RouteWheelEvent(wheel);
  EXPECT_EQ(guest_host->wheels.size(), 1u);
  wheel.pointer.position_x = 40;
  page->RouteWheelEvent(wheel);
  EXPECT_EQ(guest_host->wheels.size(), 1u);
  EXPECT_EQ(hosts_[0]->wheels.size(), 1u);

  // The page must be showing first; otherwise the check that the child hides it would prove
  // nothing.
  page->ShowView();
  bool child_gone = false;
  // This host stays out of hosts_, because closing the child's widget below deletes it.
  auto* child_host = new FakeHost(0xFFFFFFFFu, OffscreenWidgetKind::kFrame, &child_gone);
  auto* child = new OffscreenWidgetView(false, true, 60, recorder_.Callback(), child_host, page, {100, 100});
  child->AttachReplacementChild();
  EXPECT_EQ(page->child(), child);
  EXPECT_FALSE(page->IsViewShowing());
  child->DetachAndCloseWidget();
  EXPECT_TRUE(child_gone);
  EXPECT_EQ(page->child(), nullptr);
  EXPECT_TRUE(page->IsViewShowing());
}

TEST_F(OffscreenWidgetViewTest, ASuggestionPopupIsDrawnIntoThePageAndHighlightsTheRowUnderTheMouse) {
  OffscreenWidgetView* page = MakeView({100, 100});
  // Gives the page a known black image of 200 x 200 pixels, its full size at scale 2, so that
  // pixels outside the popup can be told from the popup's own.
  page->HandleSourceFrame({0, 0, 200, 200}, Solid(200, 200, 0xFF000000u));
  recorder_.keep = true;
  OffscreenSuggestionPopup popup;
  popup.Show(page, {10, 20, 40, 30}, {{"one", "1"}, {"two", "2"}, {"three", "3"}});
  ASSERT_EQ(page->proxies().size(), 1u);
  ASSERT_FALSE(recorder_.kept.empty());
  const auto pixel = [](const graphics::Bitmap& bitmap, int x, int y) {
    return *reinterpret_cast<const uint32_t*>(static_cast<const char*>(bitmap.pixels()) + y * bitmap.row_bytes() + x * 4);
  };
  // At the scaled origin, at its own size: border, then background.
  EXPECT_EQ(pixel(recorder_.kept.back(), 20, 40), kSuggestionBorder);
  EXPECT_EQ(pixel(recorder_.kept.back(), 21, 41), kSuggestionBackground);
  EXPECT_EQ(pixel(recorder_.kept.back(), 19, 40), 0xFF000000u);
  EXPECT_EQ(recorder_.frames.back().damage, (engine::ContentsRect{20, 40, 80, 60}));

  // The mouse over the second row (page y 35: 15 into the popup, rows of 10) highlights it.
  engine::MouseInputEvent move(engine::kMouseMove, 0, base::TimeTicks::Now());
  move.pointer.position_x = 20;
  move.pointer.position_y = 35;
  page->RouteMouseEvent(move);
  EXPECT_EQ(popup.highlighted(), 1);
  // The bitmap is not scaled, so its rows are 10 pixels high in the frame: 12 down lies in the
  // second row and 5 down in the first.
  EXPECT_EQ(pixel(recorder_.kept.back(), 25, 40 + 12), kSuggestionHighlight);
  EXPECT_EQ(pixel(recorder_.kept.back(), 25, 40 + 5), kSuggestionBackground);
  EXPECT_TRUE(hosts_.back()->mice.empty());

  popup.Hide();
  EXPECT_TRUE(page->proxies().empty());
  // Hiding must deliver a new frame in which the page's black shows again where the popup was.
  EXPECT_EQ(pixel(recorder_.kept.back(), 21, 41), 0xFF000000u);
}

}  // namespace
}  // namespace runtime
