// A real page's data-list suggestions end to end: the page's renderer (the harness's, with the
// frame's suggestion agent) offers a field's options, the page object's suggestion popup shows
// them in its window, and the row the keys pick becomes the field's value.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/common/testing/test_support.h"
#include "engine/renderer/suggestion_agent.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/tests/page_test_support.h"
#include "runtime/browser/autofill/autofill_page_tracker.h"
#include "runtime/win/widget_window.h"

namespace runtime {
namespace {

// The renderer's side: every frame gets its suggestion agent.
class SuggestionClient : public engine::RendererClient {
 public:
  void OnFrameCreated(engine::RenderFrame* frame) override { engine::SuggestionAgent::Create(frame); }
};

SuggestionClient* Client() {
  static SuggestionClient client;
  return &client;
}

class PageSuggestionsTest : public testing::PageObjectFixture {
 protected:
  PageSuggestionsTest()
      : PageObjectFixture(engine::testing::PageHarnessOptions{Client()}),
        file_(std::filesystem::temp_directory_path() / ("suggestions-" + std::to_string(::getpid()) + ".html")) {
    // The browser's end of each frame's suggestion popup: the page's tracker.
    harness_.add_browser_binders = [](engine::FrameHost* frame, engine::InterfaceRegistry* registry) {
      registry->AddInterface(kAutofillFrameInterface,
                             base::BindRepeating(
                                 [](engine::FrameHost* frame) -> std::unique_ptr<engine::ChannelReceiver> {
                                   AutofillPageTracker* tracker = AutofillPageTracker::FromPage(frame->page());
                                   return tracker ? tracker->BindFrameReceiver(frame) : nullptr;
                                 },
                                 frame));
    };
    // 600 options: the even ones' labels equal their values.
    std::ofstream html(file_);
    html << "<input id=f list=l><datalist id=l>";
    for (int i = 0; i < 600; ++i)
      html << "<option value=v" << i << " label='" << (i % 2 ? "label " + std::to_string(i) : "v" + std::to_string(i))
           << "'>";
    html << "</datalist>";
  }
  ~PageSuggestionsTest() override {
    OnBrowser([&] {
      if (object_) SetPageOwnerWindow(object_, harness_.page(), nullptr);
      window_.reset();
    });
    std::filesystem::remove(file_);
  }

  void SetUp() override {
    OnBrowser([&] {
      PageObjectHandle page = GetOrCreatePageObject(browser().isolate(), harness_.page());
      ASSERT_TRUE(page.object);
      object_ = page.object;
      browser().SetGlobal("page", page.wrapper);
      window_ = CreateNativeWindow(ScriptDictionary::CreateEmpty(browser().isolate()), nullptr);
      SetPageOwnerWindow(object_, harness_.page(), window_.get());
    });
    const std::string url = "file://" + file_.string();
    harness_.LoadUrl(url);
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url));
    ASSERT_EQ(RunInPage("document.getElementById('f').focus(), document.activeElement.id"), "f");
  }

  std::string RunInPage(const std::string& source) {
    v8::Isolate* isolate = harness_.isolate();
    v8::HandleScope handles(isolate);
    v8::Local<v8::Value> value;
    if (!harness_.main_frame()->RunScriptInMainWorld(source).ToLocal(&value)) return "<threw>";
    v8::Context::Scope scope(harness_.main_frame()->ScriptContextOf(engine::kMainWorldId));
    return *v8::String::Utf8Value(isolate, value);
  }
  void Send(const std::string& event) {
    OnBrowser([&] { EXPECT_EQ(browser().Run("page.sendInputEvent(" + event + ")"), "undefined") << event; });
  }
  // The main frame's popup model on the browser side (null before the frame bound its end).
  AutofillPopupModel* Popup() {
    AutofillPageTracker* tracker = AutofillPageTracker::FromPage(harness_.page());
    AutofillFrameReceiver* receiver = tracker ? tracker->GetOrCreateAutofillFrameReceiver(harness_.page()->main_frame()) : nullptr;
    return receiver ? receiver->popup() : nullptr;
  }
  bool PopupShowing() {
    bool showing = false;
    OnBrowser([&] { showing = Popup() && Popup()->is_showing(); });
    return showing;
  }

  std::filesystem::path file_;
  PageObject* object_ = nullptr;
  std::unique_ptr<NativeWindow> window_;
};

TEST_F(PageSuggestionsTest, TypedTextShowsTheListAndTheKeysPickARow) {
  Send("{type: 'char', keyCode: 'v'}");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return PopupShowing(); }));
  OnBrowser([&] {
    AutofillPopupModel* popup = Popup();
    ASSERT_EQ(popup->GetAutofillItemCount(), 512);
    EXPECT_EQ(popup->GetAutofillItemValue(0), u"v0");
    EXPECT_EQ(popup->GetAutofillItemLabel(0), u"");  // equal to its value
    EXPECT_EQ(popup->GetAutofillItemLabel(1), u"label 1");
    EXPECT_EQ(popup->GetAutofillItemValue(511), u"v511");
  });

  // Down twice selects the second row; Enter writes it into the field and hides the popup.
  Send("{type: 'keyDown', keyCode: 'Down'}");
  Send("{type: 'keyDown', keyCode: 'Down'}");
  OnBrowser([&] { EXPECT_EQ(Popup()->view()->GetAutofillSelection(), 1); });
  Send("{type: 'keyDown', keyCode: 'Enter'}");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return RunInPage("document.getElementById('f').value") == "v1"; }));
  EXPECT_FALSE(PopupShowing());
}

TEST_F(PageSuggestionsTest, AValueLongerThanTheLimitHidesThePopup) {
  // 1023 units set by script (which offers nothing), then typing makes 1024: still shown.
  EXPECT_EQ(RunInPage("document.getElementById('f').value = 'x'.repeat(1023), 'set'"), "set");
  Send("{type: 'char', keyCode: 'x'}");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return PopupShowing(); }));
  // 1025 hides it.
  Send("{type: 'char', keyCode: 'x'}");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return !PopupShowing(); }));
  EXPECT_EQ(RunInPage("document.getElementById('f').value.length"), "1025");
}

TEST(DataListSuggestionsTest, ValuesAndLabelsAreCutToTheLimits) {
  const std::string long_value(1100, 'a');
  std::unique_ptr<engine::DomDocument> document = engine::DomDocument::Parse(
      "<input id=f list=l><input id=g list=p><p id=p></p><datalist id=l><option>  text  only </option>"
      "<option value=" + long_value + " label=short><option value=off disabled></datalist>");
  const engine::DomNode* field = document->GetElementById("f");
  engine::DataListSuggestions suggestions = engine::CollectDataListSuggestions(*document, *field);
  ASSERT_EQ(suggestions.values.size(), 2u);
  EXPECT_EQ(suggestions.values[0], u"text only");
  EXPECT_EQ(suggestions.labels[0], u"");
  EXPECT_EQ(suggestions.values[1].size(), engine::kMaxSuggestionTextLength);
  EXPECT_EQ(suggestions.labels[1], u"short");
  // A list attribute naming something else than a data list offers nothing.
  EXPECT_TRUE(engine::CollectDataListSuggestions(*document, *document->GetElementById("g")).values.empty());
}

}  // namespace
}  // namespace runtime
