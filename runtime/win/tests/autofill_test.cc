// Suggestion popups of real pages (a renderer child each) in platform windows of a window model of
// the test's: the tracker's receivers per frame, the popup's place and items in the model's state,
// and the bounds a renderer may not send.
#include "runtime/browser/autofill/autofill_page_tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "engine/browser/browser_context.h"
#include "fuzz/corpus_files.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/testing/test_support.h"
#include "engine/main/engine_client.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/common/value_converters.h"
#include "runtime/win/autofill_popup_view.h"
#include "runtime/win/widget_browser_view.h"
#include "runtime/win/widget_window.h"
#include "runtime/win/window_painter.h"

namespace runtime {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// The page's script side as the tracker sees it.
class TestHost : public AutofillPageHost {
 public:
  NativeWindow* GetOwnerWindow(engine::PageContents*) override { return window; }
  bool IsOffscreen(engine::PageContents*) override { return offscreen; }
  WindowPoint GetViewOrigin(engine::PageContents*) override { return origin; }
  std::optional<WindowPoint> GetEmbedderViewOrigin(engine::PageContents*) override { return embedder_origin; }
  NativeWindow* window = nullptr;
  bool offscreen = false;
  WindowPoint origin;
  std::optional<WindowPoint> embedder_origin;
};

engine::PayloadWriter ShowPayload(float x, float y, float width, float height, std::vector<std::string> values,
                                  std::vector<std::string> labels) {
  return WriteAutofillShowRequest({{x, y, width, height}, std::move(values), std::move(labels)});
}

// What the fuzzer checks of one payload: a request that reads writes back to the same bytes, and
// moved bounds are finite.
void CheckPayload(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  engine::PayloadReader reader(bytes);
  AutofillShowRequest request;
  if (!ReadAutofillShowRequest(reader, &request)) return;
  EXPECT_EQ(WriteAutofillShowRequest(request).TakeBytes(), bytes);
  if (std::optional<AutofillBounds> moved = MoveAutofillBounds(request.bounds, kMax, -int64_t{kMax})) {
    EXPECT_TRUE(std::isfinite(moved->x) && std::isfinite(moved->y));
  }
}

TEST(AutofillPayloadTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_AUTOFILL_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_AUTOFILL_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, CheckPayload), 0u);
}

bool Deliver(engine::ChannelReceiver* receiver, uint32_t method, engine::PayloadWriter payload) {
  std::string bytes = payload.TakeBytes();
  engine::PayloadReader reader(bytes);
  return receiver->OnChannelMessage(method, reader, engine::ChannelResponder());
}

class AutofillTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    test::ScriptTest::SetUp();
    engine::testing::EnsureIpcCoreForTests();
    engine::RegisterChildProcessPathProvider();
  }
  void TearDown() override {
    pages_.clear();
    test::ScriptTest::TearDown();
  }
  engine::PageContents* LoadedPage() {
    std::unique_ptr<engine::PageContents> page = engine::PageContents::Create({&context_});
    if (!page) return nullptr;
    page->LoadUrl("about:blank");
    if (!engine::testing::RunUntil([&] { return page->main_frame() != nullptr; })) return nullptr;
    pages_.push_back(std::move(page));
    return pages_.back().get();
  }
  std::unique_ptr<WidgetWindow> MakeWindow(const std::string& options) {
    ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate());
    ConvertValueToDictionary(isolate(), Run(options), &dictionary);
    auto window = std::make_unique<WidgetWindow>(dictionary, nullptr, &model_);
    window->SetBounds({100, 50, 400, 300}, false);
    return window;
  }
  // The model's popup window entry; null when none shows.
  Json::Value Popup() {
    Json::Value state;
    Json::Reader().parse(model_.StateAsJson(), state);
    for (const Json::Value& window : state["windows"])
      if (window.isMember("items") || window["title"].asString() == "autofill-popup") return window;
    return Json::Value();
  }

  platform::WindowModel model_;
  engine::BrowserContext context_;
  std::vector<std::unique_ptr<engine::PageContents>> pages_;
  TestHost host_;
};

TEST_F(AutofillTest, OneReceiverPerLiveFrameAndTheNewestChannelAnswers) {
  engine::PageContents* page = LoadedPage();
  ASSERT_TRUE(page);
  AutofillPageTracker::Attach(page, &host_);
  AutofillPageTracker* tracker = AutofillPageTracker::FromPage(page);
  ASSERT_TRUE(tracker);
  // A second attach keeps the first tracker.
  AutofillPageTracker::Attach(page, nullptr);
  EXPECT_EQ(AutofillPageTracker::FromPage(page), tracker);

  engine::FrameHost* frame = page->main_frame();
  std::unique_ptr<engine::ChannelReceiver> first = tracker->BindFrameReceiver(frame);
  AutofillFrameReceiver* receiver = tracker->GetOrCreateAutofillFrameReceiver(frame);
  std::unique_ptr<engine::ChannelReceiver> second = tracker->BindFrameReceiver(frame);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(tracker->GetOrCreateAutofillFrameReceiver(frame), receiver);
  EXPECT_EQ(tracker->receiver_count(), 1u);
  EXPECT_FALSE(Deliver(first.get(), kAutofillHidePopupMethod, engine::PayloadWriter()));
  EXPECT_TRUE(Deliver(second.get(), kAutofillHidePopupMethod, engine::PayloadWriter()));
  // Unknown methods, trailing bytes and list counts past the payload are malformed.
  EXPECT_FALSE(Deliver(second.get(), 9, engine::PayloadWriter()));
  EXPECT_FALSE(Deliver(second.get(), kAutofillHidePopupMethod, std::move(engine::PayloadWriter().U32(1))));
  EXPECT_FALSE(Deliver(second.get(), kAutofillShowPopupMethod,
                       std::move(engine::PayloadWriter().F32(0).F32(0).F32(1).F32(1).U32(0x7FFFFFFF))));

  // A frame gone from the tracker: its old channel end is refused.
  tracker->ForgetAutofillFrame(frame);
  EXPECT_EQ(tracker->receiver_count(), 0u);
  EXPECT_FALSE(Deliver(second.get(), kAutofillHidePopupMethod, engine::PayloadWriter()));
}

TEST_F(AutofillTest, AFrameWhoseRendererIsGoneGetsNoEntry) {
  engine::PageContents* page = LoadedPage();
  ASSERT_TRUE(page && page->renderer() && page->renderer()->pid() > 0);
  AutofillPageTracker::Attach(page, &host_);
  AutofillPageTracker* tracker = AutofillPageTracker::FromPage(page);
  ASSERT_EQ(::kill(page->renderer()->pid(), SIGKILL), 0);
  ASSERT_TRUE(engine::testing::RunUntil([&] { return !page->renderer()->is_alive(); }));
  engine::FrameHost* frame = page->main_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(tracker->BindFrameReceiver(frame), nullptr);
  EXPECT_EQ(tracker->receiver_count(), 0u);
}

TEST_F(AutofillTest, ThePopupShowsAtTheContentOriginWithItsItemsUntilHiddenOrANewDocument) {
  engine::PageContents* page = LoadedPage();
  ASSERT_TRUE(page);
  std::unique_ptr<WidgetWindow> window = MakeWindow("({frame: false})");
  host_.window = window.get();
  AutofillPageTracker::Attach(page, &host_);
  AutofillPageTracker* tracker = AutofillPageTracker::FromPage(page);
  std::unique_ptr<engine::ChannelReceiver> end = tracker->BindFrameReceiver(page->main_frame());
  ASSERT_TRUE(end);

  ASSERT_TRUE(Deliver(end.get(), kAutofillShowPopupMethod,
                      ShowPayload(10, 20, 250.5f, 40, {"ann@example.com", "bob"}, {"work", "home"})));
  Json::Value popup = Popup();
  ASSERT_FALSE(popup.isNull());
  // Frameless: the content origin is the window's; the popup goes under the field, as wide as it
  // (wider than its texts), a row for each suggestion.
  EXPECT_EQ(popup["x"].asInt(), 110);
  EXPECT_EQ(popup["y"].asInt(), 70 + 40);
  EXPECT_EQ(popup["width"].asInt(), 251);
  EXPECT_EQ(popup["height"].asInt(), 2 * kAutofillRowHeight + 2);
  EXPECT_EQ(Json::FastWriter().write(popup["items"]), "[[\"ann@example.com\",\"work\"],[\"bob\",\"home\"]]\n");

  ASSERT_TRUE(Deliver(end.get(), kAutofillHidePopupMethod, engine::PayloadWriter()));
  EXPECT_TRUE(Popup().isNull());

  // A same-document navigation and a child frame's leave it; a new main-frame document hides it.
  ASSERT_TRUE(Deliver(end.get(), kAutofillShowPopupMethod, ShowPayload(0, 0, 10, 10, {"a"}, {""})));
  engine::NavigationInfo navigation;
  navigation.has_committed = true;
  navigation.same_document = true;
  tracker->OnAutofillNavigationFinished(navigation);
  navigation.same_document = false;
  navigation.is_main_frame = false;
  tracker->OnAutofillNavigationFinished(navigation);
  EXPECT_FALSE(Popup().isNull());
  page->LoadUrl("about:blank#2");
  page->LoadUrl("data:text/html,<p>next</p>");
  EXPECT_TRUE(engine::testing::RunUntil([&] { return Popup().isNull(); }));
  host_.window = nullptr;
}

// A holder of a page for a pane of the window.
class PanePageSource : public InspectableViewSource {
 public:
  explicit PanePageSource(engine::PageContents* page) : page_(page) { view_.set_owned_by_holder(); }
  ~PanePageSource() override { InvalidateInspectableViewSource(); }
  views::View* GetInspectableView() override { return &view_; }
  engine::PageContents* GetSourcePage() override { return page_; }

 private:
  engine::PageContents* page_;
  views::View view_;
};

TEST_F(AutofillTest, APageInAPaneShowsItsPopupAtThePanesPlace) {
  engine::PageContents* page = LoadedPage();
  engine::PageContents* other = LoadedPage();
  ASSERT_TRUE(page && other);
  std::unique_ptr<WidgetWindow> window = MakeWindow("({frame: false})");
  host_.window = window.get();
  AutofillPageTracker::Attach(page, &host_);
  std::unique_ptr<engine::ChannelReceiver> end = AutofillPageTracker::FromPage(page)->BindFrameReceiver(page->main_frame());
  ASSERT_TRUE(end);
  // Two panes: the first shows another page, the second this one.
  PanePageSource other_source(other), own_source(page);
  WidgetBrowserView other_pane(&other_source), own_pane(&own_source);
  other_pane.SetBounds({5, 5, 50, 50});
  own_pane.SetBounds({200, 30, 100, 100});
  window->AddBrowserView(&other_pane);
  window->AddBrowserView(&own_pane);

  ASSERT_TRUE(Deliver(end.get(), kAutofillShowPopupMethod, ShowPayload(10, 20, 50, 40, {"a"}, {""})));
  Json::Value popup = Popup();
  ASSERT_FALSE(popup.isNull());
  EXPECT_EQ(popup["x"].asInt(), 100 + 200 + 10);
  EXPECT_EQ(popup["y"].asInt(), 50 + 30 + 20 + 40);
  window->RemoveBrowserView(&own_pane);
  window->RemoveBrowserView(&other_pane);
  ASSERT_TRUE(Deliver(end.get(), kAutofillShowPopupMethod, ShowPayload(10, 20, 50, 40, {"a"}, {""})));
  EXPECT_EQ(Popup()["x"].asInt(), 110);
  host_.window = nullptr;
}

TEST_F(AutofillTest, EmbeddedPagesMoveByTheOriginDifferenceAndBadBoundsShowNothing) {
  engine::PageContents* page = LoadedPage();
  ASSERT_TRUE(page);
  std::unique_ptr<WidgetWindow> window = MakeWindow("({frame: false})");
  host_.window = window.get();
  AutofillPageTracker::Attach(page, &host_);
  std::unique_ptr<engine::ChannelReceiver> end =
      AutofillPageTracker::FromPage(page)->BindFrameReceiver(page->main_frame());
  ASSERT_TRUE(end);

  host_.origin = {300, 200};
  host_.embedder_origin = WindowPoint{250, 150};
  ASSERT_TRUE(Deliver(end.get(), kAutofillShowPopupMethod, ShowPayload(1, 2, 10, 10, {"x"}, {"y"})));
  EXPECT_EQ(Popup()["x"].asInt(), 100 + 1 + 50);
  EXPECT_EQ(Popup()["y"].asInt(), 50 + 2 + 50 + 10);

  // Extreme origins saturate instead of wrapping.
  host_.origin = {kMax, std::numeric_limits<int32_t>::min()};
  host_.embedder_origin = WindowPoint{-10, 10};
  EXPECT_EQ(MoveAutofillBounds({5, 5, 1, 1}, int64_t{kMax} + 10, -10 - int64_t{kMax})->x, static_cast<float>(kMax));
  ASSERT_TRUE(Deliver(end.get(), kAutofillShowPopupMethod, ShowPayload(5, 5, 10, 10, {"x"}, {"y"})));
  // The popup is kept on the screen across; above it, it stays under its field, far up.
  EXPECT_GE(Popup()["x"].asInt(), 0);
  EXPECT_LT(Popup()["y"].asInt(), 0);

  // Not-a-number, infinite or past int32: nothing more shows.
  ASSERT_TRUE(Deliver(end.get(), kAutofillHidePopupMethod, engine::PayloadWriter()));
  host_.embedder_origin.reset();
  const float kBad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3e9f};
  for (float bad : kBad) {
    ASSERT_TRUE(Deliver(end.get(), kAutofillShowPopupMethod, ShowPayload(bad, 0, 10, 10, {"x"}, {"y"})));
    ASSERT_TRUE(Deliver(end.get(), kAutofillShowPopupMethod, ShowPayload(0, 0, bad, 10, {"x"}, {"y"})));
    EXPECT_TRUE(Popup().isNull()) << bad;
  }
  // Without an owner window nothing shows either.
  host_.window = nullptr;
  ASSERT_TRUE(Deliver(end.get(), kAutofillShowPopupMethod, ShowPayload(0, 0, 10, 10, {"x"}, {"y"})));
  EXPECT_TRUE(Popup().isNull());
}

// ---- The popup's model and view ----

TEST(AutofillPopupLayoutTest, RowsAndPlacement) {
  AutofillPopupModel model;
  model.SetAvailableAreaForTesting(views::Rect(0, 0, 1000, 800));
  model.ShowAutofillPopup(nullptr, nullptr, false, views::Point(100, 50), {10, 20, 150, 30});
  EXPECT_EQ(model.field_bounds(), views::Rect(10, 20, 150, 30));
  // No rows: only the border, and no row at any height.
  model.UpdateAutofillItems({}, {});
  EXPECT_EQ(model.popup_bounds().height(), 2);
  EXPECT_EQ(model.AutofillItemIndexAtY(0), -1);
  model.UpdateAutofillItems({u"a", u"b", u"c"}, {u"", u"label"});
  EXPECT_EQ(model.GetAutofillItemLabel(2), u"");
  // Below the field, as wide as it.
  EXPECT_EQ(model.popup_bounds(), views::Rect(110, 100, 150, 74));
  EXPECT_EQ(model.GetAutofillRowBounds(1), views::Rect(1, 25, 148, 24));
  struct IndexCase {
    int32_t y, index;
  } indices[] = {{0, 0}, {25, 0}, {26, 1}, {49, 1}, {50, 2}, {500, 2}};
  for (const IndexCase& c : indices) EXPECT_EQ(model.AutofillItemIndexAtY(c.y), c.index) << c.y;
  EXPECT_EQ(model.GetAutofillRowColor(0), kAutofillBackgroundColorId);

  // Placement: below unless the room below is short and the room above is larger; a field near
  // the right edge grows left only when the right's room is too small and smaller than the left's.
  const views::Rect area(0, 0, 1000, 800);
  struct PlacementCase {
    const char* name;
    views::Rect field;
    int32_t width, rows;
    bool rtl;
    views::Rect popup;
  } cases[] = {
      {"below", {100, 100, 200, 20}, 200, 3, false, {100, 120, 200, 74}},
      {"short below, larger above: above and cut", {100, 780, 200, 10}, 200, 40, false, {100, 0, 200, 780}},
      {"short below, smaller above: below and cut", {100, 10, 200, 10}, 200, 40, false, {100, 20, 200, 780}},
      {"short below but room enough above", {100, 760, 200, 10}, 200, 3, false, {100, 686, 200, 74}},
      {"right edge, left room larger", {900, 100, 90, 20}, 300, 1, false, {690, 120, 300, 26}},
      {"right edge, room right enough", {600, 100, 90, 20}, 300, 1, false, {600, 120, 300, 26}},
      {"right to left grows left when it fits", {600, 100, 90, 20}, 300, 1, true, {390, 120, 300, 26}},
      {"right to left near the left edge", {10, 100, 90, 20}, 300, 1, true, {10, 120, 300, 26}},
      {"wider than the screen", {0, 100, 10, 20}, 5000, 1, false, {0, 120, 1000, 26}},
  };
  for (const PlacementCase& c : cases)
    EXPECT_EQ(LayoutAutofillPopup(c.field, c.width, c.rows, area, c.rtl), c.popup) << c.name;
  // Far edges saturate.
  const views::Rect far = LayoutAutofillPopup({kMax - 5, kMax - 5, 100, 100}, 50, 2, {0, 0, kMax, kMax}, false);
  EXPECT_EQ(far.right(), kMax);
}

TEST(AutofillPopupLayoutTest, WidthComesFromTheWidestRow) {
  AutofillPopupModel model;
  model.ShowAutofillPopup(nullptr, nullptr, false, views::Point(0, 0), {0, 0, 20, 10});
  model.UpdateAutofillItems({u"abcdefghij"}, {u""});
  const int32_t value = views::GetStringWidth(u"abcdefghij", model.GetAutofillValueFont());
  EXPECT_EQ(model.GetDesiredPopupWidth(), value + kAutofillRowPadding);
  model.UpdateAutofillItems({u"abcdefghij"}, {u"xy"});
  EXPECT_EQ(model.GetDesiredPopupWidth(), value + views::GetStringWidth(u"xy", model.GetAutofillLabelFont()) +
                                              kAutofillRowPadding + kAutofillLabelPadding);
  EXPECT_LT(model.GetAutofillLabelFont().size, model.GetAutofillValueFont().size);
  // A field rect the renderer cannot have sent shows nothing and keeps no field.
  model.ShowAutofillPopup(nullptr, nullptr, false, views::Point(0, 0), {std::nanf(""), 0, 1, 1});
  EXPECT_FALSE(model.is_showing());
}

class AutofillPopupViewTest : public AutofillTest {
 protected:
  void SetUp() override {
    AutofillTest::SetUp();
    page_ = LoadedPage();
    ASSERT_TRUE(page_);
    window_ = MakeWindow("({frame: false})");
    model_.SetAvailableAreaForTesting(views::Rect(0, 0, 1600, 1200));
    model_.ShowAutofillPopup(page_->main_frame(), window_.get(), true, views::Point(100, 50), {10, 20, 100, 20});
    model_.UpdateAutofillItems({u"one", u"two", u"three"}, {u"", u"", u""});
    ASSERT_TRUE(model_.is_showing());
    view_ = static_cast<AutofillPopupView*>(model_.view());
  }
  void TearDown() override {
    model_.HideAutofillPopup();
    window_.reset();
    AutofillTest::TearDown();
  }
  // A key-down of the page's widget: whether the page's document would hear it.
  bool KeyReachesPage(int32_t key_code) {
    engine::KeyboardInputEvent event;
    event.type = engine::kRawKeyDown;
    event.key_value_a = key_code;
    reached_ = false;
    const int32_t id = page_->AddKeyPressCallback([this](const engine::KeyboardInputEvent&) {
      reached_ = true;  // the last callback: the key got past the popup's
      return false;
    });
    page_->ForwardWidgetInputEvent(event);
    page_->RemoveKeyPressCallback(id);
    return reached_;
  }

  engine::PageContents* page_ = nullptr;
  std::unique_ptr<WidgetWindow> window_;
  AutofillPopupModel model_;
  AutofillPopupView* view_ = nullptr;
  bool reached_ = false;
};

TEST_F(AutofillPopupViewTest, RowsBoundsAndTheWindowModelFollowTheModel) {
  EXPECT_EQ(view_->rows(), (std::vector<std::u16string>{u"one", u"two", u"three"}));
  EXPECT_EQ(view_->list()->children().size(), 3u);
  EXPECT_EQ(view_->bounds(), model_.popup_bounds());
  EXPECT_EQ(model_.popup_bounds(), views::Rect(110, 90, 100, 74));
  Json::Value popup = Popup();
  ASSERT_FALSE(popup.isNull());
  EXPECT_EQ(popup["y"].asInt(), 90);
  EXPECT_EQ(Json::FastWriter().write(popup["items"]), "[[\"one\",\"\"],[\"two\",\"\"],[\"three\",\"\"]]\n");
  EXPECT_EQ(view_->accessibility_events().front(), 33);
  // No rows left: the popup hides.
  model_.UpdateAutofillItems({}, {});
  EXPECT_FALSE(model_.is_showing());
  EXPECT_TRUE(Popup().isNull());
}

// The list's pixels: the border, each row's background (the selected one lit), the value's ink at
// the row's start and the label's at its end: the left and the right, or the right and the left
// when the text runs right to left.
TEST_F(AutofillPopupViewTest, TheListPaintsValuesLabelsAndTheSelection) {
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    model_.set_right_to_left(rtl);
    model_.UpdateAutofillItems({u"one", u"two"}, {u"", u"home"});
    view_->SetSelection(1);
    WindowPainter* painter = WindowPainter::ForWidget(view_->widget());
    ASSERT_TRUE(painter);
    const graphics::Bitmap bitmap = painter->Capture();
    ASSERT_EQ(bitmap.width(), model_.popup_bounds().width());
    auto at = [&](int32_t x, int32_t y) {
      return static_cast<const uint32_t*>(bitmap.pixels())[size_t(y) * (bitmap.row_bytes() / 4) + size_t(x)];
    };
    // Ink: pixels of a part of a row that are neither of the row backgrounds.
    auto ink = [&](int32_t row, int32_t from_x, int32_t to_x) {
      const views::Rect r = model_.GetAutofillRowBounds(row);
      int32_t count = 0;
      for (int32_t y = r.y(); y < r.bottom(); ++y)
        for (int32_t x = from_x; x < to_x; ++x)
          count += at(x, y) != AutofillThemeColor(kAutofillBackgroundColorId) &&
                   at(x, y) != AutofillThemeColor(kAutofillSelectedRowColorId);
      return count;
    };
    const int32_t width = bitmap.width(), half = width / 2;
    // The halves where a row's value and its label are drawn.
    const auto value_half = [&](int32_t row) { return rtl ? ink(row, half, width - 1) : ink(row, 1, half); };
    const auto label_half = [&](int32_t row) { return rtl ? ink(row, 1, half) : ink(row, half, width - 1); };
    EXPECT_EQ(at(0, 0), AutofillThemeColor(kAutofillBorderColorId));
    EXPECT_EQ(at(half, model_.GetAutofillRowBounds(0).y() + 1), AutofillThemeColor(kAutofillBackgroundColorId));
    EXPECT_EQ(at(half, model_.GetAutofillRowBounds(1).y() + 1), AutofillThemeColor(kAutofillSelectedRowColorId));
    EXPECT_GT(value_half(0), 10);   // "one"
    EXPECT_EQ(label_half(0), 0);    // no label
    EXPECT_GT(value_half(1), 10);   // "two"
    EXPECT_GT(label_half(1), 10);   // "home"
  }
}

TEST_F(AutofillPopupViewTest, KeysMoveTheSelectionAndAcceptOrReachThePage) {
  EXPECT_EQ(view_->GetAutofillSelection(), std::nullopt);
  // Enter without a selection is the page's; arrows are the popup's.
  EXPECT_TRUE(KeyReachesPage(13));
  EXPECT_FALSE(KeyReachesPage(40));
  EXPECT_EQ(view_->GetAutofillSelection(), 0);
  EXPECT_EQ(model_.GetAutofillRowColor(0), kAutofillSelectedRowColorId);
  EXPECT_FALSE(KeyReachesPage(38));  // up from the first row: the last
  EXPECT_EQ(view_->GetAutofillSelection(), 2);
  EXPECT_FALSE(KeyReachesPage(40));  // down from the last row: the first
  EXPECT_EQ(view_->GetAutofillSelection(), 0);
  EXPECT_FALSE(KeyReachesPage(35));
  EXPECT_EQ(view_->GetAutofillSelection(), 2);
  EXPECT_FALSE(KeyReachesPage(36));
  EXPECT_EQ(view_->GetAutofillSelection(), 0);
  // Left and right, and other keys, are the page's.
  EXPECT_TRUE(KeyReachesPage(37));
  EXPECT_TRUE(KeyReachesPage(65));
  // Tab accepts the selected row and still reaches the page.
  EXPECT_FALSE(KeyReachesPage(40));
  EXPECT_TRUE(KeyReachesPage(9));
  EXPECT_FALSE(model_.is_showing());
  // Once hidden the popup takes no key.
  EXPECT_TRUE(KeyReachesPage(40));
}

TEST_F(AutofillPopupViewTest, EnterAcceptsAndEscapeHides) {
  EXPECT_FALSE(KeyReachesPage(34));
  EXPECT_EQ(view_->GetAutofillSelection(), 2);
  EXPECT_FALSE(KeyReachesPage(13));
  EXPECT_FALSE(model_.is_showing());
  model_.ShowAutofillPopup(page_->main_frame(), window_.get(), true, views::Point(100, 50), {10, 20, 100, 20});
  model_.UpdateAutofillItems({u"one"}, {u""});
  EXPECT_FALSE(KeyReachesPage(27));
  EXPECT_FALSE(model_.is_showing());
}

TEST_F(AutofillPopupViewTest, ThePointerSelectsAfterItsDelayAndOnlyTheLeftButtonAccepts) {
  // Just shown: a pointer already over the popup selects nothing.
  view_->OnListMouseMoved({5, 30});
  EXPECT_EQ(view_->GetAutofillSelection(), std::nullopt);
  view_->set_shown_at_for_testing(base::TimeTicks::Now() - base::TimeDelta::FromMilliseconds(60));
  view_->OnListMouseMoved({5, 30});
  EXPECT_EQ(view_->GetAutofillSelection(), 1);
  view_->OnListMouseMoved({5, 500});  // outside the list
  EXPECT_EQ(view_->GetAutofillSelection(), std::nullopt);
  // A right-button release does nothing; a left one accepts the row under it.
  const views::MouseEvent right(views::kEventMouseReleased, {5, 55}, {5, 55}, views::kEventFlagRightMouseButton, 0);
  view_->OnListMouseReleased(right);
  EXPECT_TRUE(model_.is_showing());
  EXPECT_EQ(view_->GetAutofillSelection(), std::nullopt);
  const views::MouseEvent left(views::kEventMouseReleased, {5, 55}, {5, 55}, views::kEventFlagLeftMouseButton, 0);
  EXPECT_TRUE(view_->OnListMousePressed(left));
  view_->OnListMouseReleased(left);
  EXPECT_FALSE(model_.is_showing());
}

TEST_F(AutofillPopupViewTest, GesturesSelectAcceptAndClear) {
  EXPECT_TRUE(view_->OnListGesture(kGestureTapDown, {5, 30}));
  EXPECT_EQ(view_->GetAutofillSelection(), 1);
  EXPECT_TRUE(view_->OnListGesture(kGestureTapCancel, {5, 30}));
  EXPECT_EQ(view_->GetAutofillSelection(), std::nullopt);
  EXPECT_FALSE(view_->OnListGesture(99, {5, 30}));
  EXPECT_TRUE(view_->OnListGesture(kGestureTap, {5, 5}));
  EXPECT_FALSE(model_.is_showing());
}

}  // namespace
}  // namespace runtime
