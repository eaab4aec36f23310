// The dock side a loaded front end is told for a page shown in a real window: a window that draws
// its caption buttons over its content keeps the side they are on free.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/main/resource_bundle.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/page_services.h"
#include "runtime/api/page/tests/page_test_support.h"
#include "runtime/win/widget_window.h"

namespace runtime {
namespace {

using testing::PageObjectFixture;

// The shared bundle for one locale while it lives; the one before comes back after.
class ScopedBundleLocale {
 public:
  explicit ScopedBundleLocale(const std::string& locale) {
    if (engine::ResourceBundle::HasSharedInstance()) {
      previous_ = engine::ResourceBundle::GetSharedInstance().locale();
      engine::ResourceBundle::CleanupSharedInstance();
    }
    engine::ResourceBundle::InitSharedInstanceWithLocale(locale);
  }
  ~ScopedBundleLocale() {
    engine::ResourceBundle::CleanupSharedInstance();
    if (previous_) engine::ResourceBundle::InitSharedInstanceWithLocale(*previous_);
  }

 private:
  std::optional<std::string> previous_;
};

class InspectableDockSideTest : public PageObjectFixture {
 protected:
  ScriptDictionary Options(const std::string& source) {
    v8::Local<v8::Context> context = browser().context();
    v8::Local<v8::Value> value = v8::Script::Compile(context, browser().Text(source))
                                     .ToLocalChecked()
                                     ->Run(context)
                                     .ToLocalChecked();
    return ScriptDictionary(browser().isolate(), value.As<v8::Object>());
  }
};

TEST_F(InspectableDockSideTest, CaptionButtonsOverTheContentKeepTheirSideUndocked) {
  struct Case {
    const char* options;  // of the page's window; null: the page has no window
    const char* locale;
    const char* dock;     // the dock state before the front end loaded
    const char* told;     // what the front end hears
  } cases[] = {
      // Style 1 with the overlay: the right side is taken, in every locale.
      {"({titleBarStyle: 'hidden', titleBarOverlay: true})", "en-US", "right", "undocked"},
      {"({titleBarStyle: 'hidden', titleBarOverlay: true})", "ar", "right", "undocked"},
      {"({titleBarStyle: 'hidden', titleBarOverlay: {height: 40}})", "en-US", "right", "undocked"},
      // The left side only where the locale runs right to left.
      {"({titleBarStyle: 'hidden', titleBarOverlay: true})", "en-US", "left", "left"},
      {"({titleBarStyle: 'hidden', titleBarOverlay: true})", "he-IL", "left", "undocked"},
      {"({titleBarStyle: 'hidden', titleBarOverlay: true})", "ar", "bottom", "bottom"},
      // Either half alone changes nothing.
      {"({titleBarStyle: 'hidden'})", "ar", "right", "right"},
      {"({titleBarOverlay: true})", "ar", "right", "right"},
      {"({titleBarStyle: 'hiddenInset', titleBarOverlay: true})", "en-US", "right", "right"},
      {"({})", "en-US", "right", "right"},
      {nullptr, "ar", "right", "right"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options ? c.options : "no window") + " " + c.locale + " " + c.dock);
    ScopedBundleLocale locale(c.locale);
    std::vector<std::string> told;
    OnBrowser([&] {
      PageObjectHandle handle = GetOrCreatePageObject(browser().isolate(), harness_.page());
      ASSERT_TRUE(handle.object);
      std::unique_ptr<NativeWindow> window;
      if (c.options) {
        window = CreateNativeWindow(Options(c.options), nullptr);
        SetPageOwnerWindow(handle.object, harness_.page(), window.get());
      }
      {
        InspectableContents host(harness_.page(), false);
        host.SetFrontendCallSinkForTesting([&](const std::string& method, base::VariantValue::List arguments) {
          if (method == kFrontendDockMethod && !arguments.empty() && arguments[0].is_string())
            told.push_back(arguments[0].GetString());
        });
        host.OpenFrontendSessionForTesting();
        host.ChooseDockMode(c.dock);
        host.OnFrontendLoaded();
        EXPECT_EQ(host.dock_state(), c.told);
      }
      if (window) SetPageOwnerWindow(handle.object, harness_.page(), nullptr);
    });
    EXPECT_EQ(told, std::vector<std::string>{c.told});
  }
}

}  // namespace
}  // namespace runtime
