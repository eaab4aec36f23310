// The extension layer's delegates about pages over a real page with a child frame: the receiving
// end of a tab message by frame id and document id, tabs found only in their own session, and the
// tab record of a page object.
#include "runtime/api/page/extension_delegates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/browser/browser_context.h"
#include "engine/browser/extensions/api_client.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "runtime/api/page/tests/page_test_support.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;
using testing::PageObjectFixture;

class ExtensionDelegatesTest : public PageObjectFixture {
 protected:
  void SetUp() override {
    file_ = std::filesystem::temp_directory_path() / ("extension-delegates-" + std::to_string(::getpid()) + ".html");
    std::ofstream(file_) << "<title>tab</title><iframe src=\"about:blank\"></iframe>";
    url_ = "file://" + file_.string();
    harness_.LoadUrl(url_);
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url_));
  }
  void TearDown() override { std::filesystem::remove(file_); }

  std::filesystem::path file_;
  std::string url_;
  ExtensionMessagingDelegate delegate_;
};

TEST_F(ExtensionDelegatesTest, TheReceiverIsTheFrameBothIdsName) {
  OnBrowser([&] {
    engine::PageContents* page = harness_.page();
    engine::FrameHost* main = page->main_frame();
    ASSERT_EQ(main->children().size(), 1u);
    engine::FrameHost* child = main->children()[0].get();
    const int32_t child_id = ext::FrameIdOf(child);
    ext::DocumentIdRegistry* documents = ext::DocumentIdRegistry::Get();
    const std::string main_document = documents->GetDocumentId(main);
    const std::string child_document = documents->GetDocumentId(child);
    EXPECT_EQ(documents->GetDocumentId(child), child_document) << "one id per document";
    EXPECT_NE(main_document, child_document);
    std::string unknown = child_document;
    unknown[0] = unknown[0] == 'a' ? 'b' : 'a';
    const struct {
      int32_t frame_id;
      std::string document_id;
      engine::FrameHost* frame;
      bool with_children;
    } cases[] = {
        {-1, "", main, true},
        {0, "", main, false},
        {child_id, "", child, false},
        {-1, child_document, child, false},
        {child_id, child_document, child, false},
        {0, main_document, main, false},
        // The two ids name different frames.
        {0, child_document, nullptr, false},
        {child_id, main_document, nullptr, false},
        // Not a document id, or one of no document.
        {-1, "not-a-document-id", nullptr, false},
        {-1, std::string(32, 'z'), nullptr, false},
        {-1, unknown, nullptr, false},
        {987654, "", nullptr, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.frame_id) + " " + c.document_id);
      std::unique_ptr<ext::ExtensionMessagePort> port = delegate_.CreateReceiverForTab(
          base::WeakReference<ext::MessageChannelDelegate>(), "extension", 1, page, c.frame_id, c.document_id);
      ASSERT_EQ(port != nullptr, c.frame != nullptr);
      if (!port) continue;
      EXPECT_EQ(port->frame(), c.frame);
      EXPECT_EQ(port->include_child_frames(), c.with_children);
      EXPECT_EQ(port->extension_id(), "extension");
    }
    EXPECT_FALSE(delegate_.CreateReceiverForTab(base::WeakReference<ext::MessageChannelDelegate>(), "extension", 1,
                                                nullptr, -1, ""));
    EXPECT_FALSE(delegate_.CreateReceiverForApp(base::WeakReference<ext::MessageChannelDelegate>(), "app", 1, "x"));
  });
}

TEST_F(ExtensionDelegatesTest, TabsAreThePageObjectsOfTheAskingSession) {
  OnBrowser([&] {
    engine::PageContents* page = harness_.page();
    PageObjectHandle object = GetOrCreatePageObject(browser().isolate(), page);
    ASSERT_TRUE(object.object);
    EXPECT_EQ(delegate_.GetPageForTabId(page->browser_context(), object.object->id()), page);
    engine::BrowserContext other(base::FilePath("/tmp/other-session"), true);
    EXPECT_EQ(delegate_.GetPageForTabId(&other, object.object->id()), nullptr) << "a page of another session";
    EXPECT_EQ(delegate_.GetPageForTabId(page->browser_context(), object.object->id() + 1000), nullptr);
    EXPECT_EQ(delegate_.GetPageForTabId(nullptr, object.object->id()), nullptr);

    std::optional<base::VariantValue::Dict> tab = delegate_.MaybeGetTabInfo(page);
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->find("id")->second.GetInt(), object.object->id());
    EXPECT_EQ(tab->find("url")->second.GetString(), url_);
    EXPECT_EQ(tab->find("title")->second.GetString(), page->GetTitle());
    EXPECT_FALSE(tab->find("audible")->second.GetBool());
    EXPECT_FALSE(delegate_.MaybeGetTabInfo(nullptr));

    bool answered = false, connectable = true;
    delegate_.QueryIncognitoConnectability(page->browser_context(), nullptr, page, url_,
                                           base::BindOnce(
                                               [](bool* answered, bool* out, bool value) {
                                                 *answered = true;
                                                 *out = value;
                                               },
                                               &answered, &connectable));
    EXPECT_TRUE(answered);
    EXPECT_FALSE(connectable);
  });
}

TEST_F(ExtensionDelegatesTest, MediaChecksAnswerWhatTheVerificationFound) {
  std::string error;
  std::optional<base::VariantValue::Dict> manifest = ext::ParseManifestText(
      R"({"manifest_version": 3, "name": "m", "version": "1", "permissions": ["videoCapture"]})", &error);
  ASSERT_TRUE(manifest) << error;
  std::shared_ptr<const ext::Extension> extension = ext::Extension::Create(
      base::FilePath("/ext/camera"), ext::kUnpackedLocation, std::move(*manifest), 0, &error);
  ASSERT_TRUE(extension) << error;
  OnBrowser([&] {
    ExtensionHostDelegate host;
    engine::FrameHost* frame = harness_.page()->main_frame();
    EXPECT_TRUE(host.CheckMediaAccessPermission(frame, "https://a.test", engine::kDeviceVideoCapture, extension.get()));
    EXPECT_FALSE(host.CheckMediaAccessPermission(frame, "https://a.test", engine::kDeviceAudioCapture, extension.get()));
    EXPECT_FALSE(host.CheckMediaAccessPermission(frame, "https://a.test", engine::kDeviceVideoCapture, nullptr));
    int32_t result = -1;
    engine::MediaStreamRequest request;
    request.audio_type = engine::kDeviceAudioCapture;
    host.ProcessMediaAccessRequest(harness_.page(), request,
                                   base::BindOnce([](int32_t* out, std::vector<engine::MediaStreamDevice>,
                                                     int32_t answer) { *out = answer; },
                                                  &result),
                                   extension.get());
    EXPECT_EQ(result, engine::kMediaPermissionDenied);
  });
}

}  // namespace
}  // namespace runtime
