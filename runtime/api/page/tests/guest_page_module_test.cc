// The guest-page module over real pages: registration with the embedder's guest-page manager, the
// zoom option, argument errors, and embedders whose context has no manager.
#include "runtime/api/page/guest_page_module.h"

#include <gtest/gtest.h>

#include "runtime/api/page/guest_page_delegate.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/page_services.h"
#include "runtime/api/page/tests/page_test_support.h"
#include "runtime/browser/web_view_manager.h"

namespace runtime {
namespace {

using testing::PageObjectFixture;

class GuestPageModuleTest : public PageObjectFixture {
 protected:
  // `embedder` (the harness's page) and `guest` (a webview of it) in the script, the module as
  // `guests`; the guest's page.
  engine::PageContents* SetUpPages() {
    PageObjectHandle embedder = GetOrCreatePageObject(browser().isolate(), harness_.page());
    browser().SetGlobal("embedder", embedder.wrapper);
    v8::Local<v8::Object> exports = v8::Object::New(browser().isolate());
    InitGuestPageModule(exports, v8::Undefined(browser().isolate()), browser().context(), nullptr);
    browser().SetGlobal("guests", exports);
    v8::Local<v8::Value> options;
    EXPECT_TRUE(v8::Script::Compile(browser().context(), browser().Text("({type: 'webview', embedder})"))
                    .ToLocalChecked()
                    ->Run(browser().context())
                    .ToLocal(&options));
    std::string error;
    PageObjectHandle guest = ConstructPageObjectFromOptions(
        browser().isolate(), ScriptDictionary(browser().isolate(), options.As<v8::Object>()), &error);
    EXPECT_TRUE(guest.object) << error;
    if (!guest.object) return nullptr;
    browser().SetGlobal("guest", guest.wrapper);
    return guest.object->page();
  }
};

TEST_F(GuestPageModuleTest, GuestsRegisterWithTheEmbeddersManagerAndTheZoomOptionSetsTheFactor) {
  OnBrowser([&] {
    engine::PageContents* guest = SetUpPages();
    ASSERT_TRUE(guest);
    PageZoomController* zoom = PageZoomController::FromPage(guest);
    ASSERT_TRUE(zoom);

    // No manager for the embedder's context: nothing registers, the zoom option still applies.
    ASSERT_EQ(GetWebViewManagerOfContents(harness_.page()), nullptr);
    EXPECT_EQ(browser().Run("guests.addGuestPage(7, embedder, guest, {zoomFactor: 1.5})"), "undefined");
    EXPECT_EQ(zoom->default_zoom_factor(), 1.5);
    EXPECT_EQ(browser().Run("guests.removeGuestPage(embedder, 7)"), "undefined");

    WebViewManager* manager = WebViewManager::GetOrCreateForContext(harness_.page()->browser_context());
    ASSERT_EQ(GetWebViewManagerOfContents(harness_.page()), manager);
    EXPECT_EQ(browser().Run("guests.addGuestPage(7, embedder, guest, {})"), "undefined");
    EXPECT_EQ(manager->GetGuestByInstanceId(7), guest);
    EXPECT_EQ(manager->guests().at(7).embedder, harness_.page());
    EXPECT_EQ(zoom->default_zoom_factor(), 1.5);  // no key: the zoom stays

    // Arguments that do not convert register nothing.
    for (const char* call : {"guests.addGuestPage('x', embedder, guest, {})", "guests.addGuestPage(8, {}, guest, {})",
                             "guests.addGuestPage(8, embedder, guest)", "guests.addGuestPage(8, embedder, guest, 3)",
                             "guests.removeGuestPage(embedder)", "guests.removeGuestPage(7, embedder)"}) {
      SCOPED_TRACE(call);
      EXPECT_EQ(browser().Run(call).rfind("threw: TypeError", 0), 0u) << browser().Run(call);
    }
    EXPECT_EQ(manager->guests().size(), 1u);
    EXPECT_EQ(zoom->default_zoom_factor(), 1.5);

    EXPECT_EQ(browser().Run("guests.removeGuestPage(embedder, 7)"), "undefined");
    EXPECT_TRUE(manager->guests().empty());

    // A guest that goes leaves no entry behind.
    browser().Run("guests.addGuestPage(9, embedder, guest, {})");
    ASSERT_EQ(manager->guests().size(), 1u);
    DestroyPageObject(FindPageObjectForContents(guest));
    EXPECT_TRUE(manager->guests().empty());
  });
}

// The guest's delegate: once attached, the guest follows its embedder's zoom.
TEST_F(GuestPageModuleTest, AnAttachedGuestFollowsItsEmbeddersZoom) {
  OnBrowser([&] {
    engine::PageContents* guest = SetUpPages();
    ASSERT_TRUE(guest);
    PageObject* guest_object = FindPageObjectForContents(guest);
    GuestPageDelegate* delegate = guest_object->guest_delegate();
    ASSERT_TRUE(delegate);
    EXPECT_EQ(FindPageObjectForContents(harness_.page())->guest_delegate(), nullptr);
    EXPECT_EQ(delegate->observed_zoom_controller(), nullptr);

    EXPECT_EQ(browser().Run("guest.attachToEmbedderFrame(embedder, 3)"), "undefined");
    PageZoomController* embedder_zoom = PageZoomController::FromPage(harness_.page());
    PageZoomController* guest_zoom = PageZoomController::FromPage(guest);
    ASSERT_TRUE(embedder_zoom && guest_zoom);
    EXPECT_EQ(delegate->observed_zoom_controller(), embedder_zoom);
    EXPECT_EQ(guest_zoom->embedder_zoom_controller(), embedder_zoom);

    // A temporary change of the embedder is a temporary level of the guest, and its factor.
    embedder_zoom->SetTemporaryZoomLevel(2);
    EXPECT_NEAR(guest_zoom->GetZoomLevel(), 2, 1e-9);
    EXPECT_NEAR(guest_zoom->default_zoom_factor(), 1.44, 1e-9);

    // A lasting change equal to the guest's level changes nothing, not even the factor; a report
    // of another page is not the embedder's.
    guest_zoom->SetDefaultZoomFactor(3);
    delegate->ZoomChanged({harness_.page(), 0, 2.0002, false, 0});
    EXPECT_EQ(guest_zoom->default_zoom_factor(), 3);
    delegate->ZoomChanged({guest, 0, 4, true, 0});
    EXPECT_NEAR(guest_zoom->GetZoomLevel(), 2, 1e-9);
    EXPECT_EQ(guest_zoom->default_zoom_factor(), 3);

    // Detached, it follows no longer and leaves the embedder's guests.
    WebViewManager* manager = WebViewManager::GetOrCreateForContext(harness_.page()->browser_context());
    manager->AddGuest(3, harness_.page(), guest);
    EXPECT_EQ(browser().Run("guest.detachFromEmbedder()"), "undefined");
    EXPECT_EQ(delegate->observed_zoom_controller(), nullptr);
    EXPECT_EQ(guest_zoom->embedder_zoom_controller(), nullptr);
    EXPECT_TRUE(manager->guests().empty());
    embedder_zoom->SetTemporaryZoomLevel(1);
    EXPECT_NEAR(guest_zoom->GetZoomLevel(), 2, 1e-9);
    // A page that is not attached has nothing to detach from.
    EXPECT_EQ(browser().Run("embedder.detachFromEmbedder()"), "undefined");
  });
}

TEST_F(GuestPageModuleTest, GuestsOfOneEmbedderAreVisitedInIdOrderUntilOneAnswers) {
  OnBrowser([&] {
    engine::PageContents* guest = SetUpPages();
    ASSERT_TRUE(guest);
    engine::PageContents* embedder = harness_.page();
    WebViewManager* manager = WebViewManager::GetOrCreateForContext(embedder->browser_context());
    manager->AddGuest(5, embedder, guest);
    manager->AddGuest(2, embedder, guest);
    manager->AddGuest(4, guest, embedder);  // another embedder's
    manager->RemoveGuest(99);               // no entry: nothing changes
    EXPECT_EQ(manager->guests().size(), 3u);
    std::vector<engine::PageContents*> visited;
    EXPECT_FALSE(manager->ForEachGuestOfEmbedder(embedder, [&](engine::PageContents* page) {
      visited.push_back(page);
      return false;
    }));
    EXPECT_EQ(visited, (std::vector<engine::PageContents*>{guest, guest}));
    int calls = 0;
    EXPECT_TRUE(manager->ForEachGuestOfEmbedder(embedder, [&](engine::PageContents*) { return ++calls == 1; }));
    EXPECT_EQ(calls, 1);
  });
}

}  // namespace
}  // namespace runtime
