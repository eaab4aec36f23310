// The browser side's extension hooks over real session contexts: which contexts are valid and
// which is the original, the built-in extensions' files in the program's resources, the event
// broadcast to every context's router, and the streams kept for the viewer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "engine/browser/extensions/event_router.h"
#include "engine/common/testing/test_support.h"
#include "runtime/api/page/extension_viewer.h"
#include "runtime/browser/extensions/component_resources.h"
#include "runtime/browser/extensions/extension_resources.h"
#include "runtime/browser/extensions/extension_support.h"
#include "runtime/browser/extensions/extension_system_service.h"
#include "runtime/browser/extensions/viewer_streams.h"
#include "runtime/browser/packaged_resources.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/session_names.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/renderer/viewer_frame_delegate.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

class ExtensionHooksTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    ASSERT_TRUE(sessions_.CreateUniqueTempDir());
    ASSERT_TRUE(resources_.CreateUniqueTempDir());
    ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, sessions_.GetPath()));
    ASSERT_TRUE(base::PathService::Override(kResourcesDirKey, resources_.GetPath()));
    hooks_ = std::make_unique<ExtensionBrowserHooks>();
  }
  void TearDown() override {
    hooks_.reset();
    GetSessionContextRegistry().clear();
    base::PathService::RemoveOverride(kResourcesDirKey);
    base::PathService::RemoveOverride(DIR_SESSION_BASE);
    ScriptTest::TearDown();
  }

  base::ScopedTempDir sessions_;
  base::ScopedTempDir resources_;
  std::unique_ptr<ExtensionBrowserHooks> hooks_;
};

TEST_F(ExtensionHooksTest, ValidAndOriginalContexts) {
  SessionContext* disk = GetOrCreateSessionContext("persist:a", false, base::VariantValue());
  SessionContext* memory = GetOrCreateSessionContext("m", true, base::VariantValue());
  EXPECT_TRUE(hooks_->IsValidContext(disk));
  EXPECT_TRUE(hooks_->IsValidContext(memory));
  EXPECT_FALSE(hooks_->IsValidContext(nullptr));
  EXPECT_TRUE(hooks_->IsSameContext(disk, disk));
  EXPECT_FALSE(hooks_->IsSameContext(disk, memory));

  // An in-memory context's original is the default session, made when missing.
  engine::BrowserContext* original = hooks_->GetOriginalContext(memory);
  EXPECT_EQ(original, GetOrCreateSessionContext("", false, base::VariantValue()));
  EXPECT_FALSE(original->IsOffTheRecord());
  EXPECT_EQ(hooks_->GetContextRedirectedToOriginal(memory, true), original);
  EXPECT_EQ(hooks_->GetOriginalContext(disk), disk);
  EXPECT_EQ(hooks_->GetContextForOriginalOnly(memory, false), nullptr);
  EXPECT_EQ(hooks_->GetContextForOriginalOnly(disk, false), disk);
  EXPECT_EQ(hooks_->GetPrefServiceForContext(disk), disk->GetPrefs());
  EXPECT_EQ(hooks_->GetDefaultsDelegate(), hooks_->GetDefaultsDelegate());

  // A context that left the registry is no longer valid.
  const engine::BrowserContext* gone = disk;
  for (auto it = GetSessionContextRegistry().begin(); it != GetSessionContextRegistry().end(); ++it)
    if (it->second.get() == disk) {
      GetSessionContextRegistry().erase(it);
      break;
    }
  EXPECT_FALSE(hooks_->IsValidContext(gone));
}

TEST_F(ExtensionHooksTest, TableKeysLoseTheGeneratedPrefixAndTheSeparatorAfterIt) {
  ComponentResourceTable table;
  // The viewer's files, as its pages ask for them.
  EXPECT_EQ(table.entries().at(u"vwr/index.html"), kViewerPageResourceId);
  EXPECT_EQ(table.entries().at(u"vwr/viewer.js"), kViewerScriptResourceId);
  const std::string prefix = kGeneratedResourcesPrefix;
  const std::string paths[] = {prefix + "/x/a.js", prefix + "//x\\b.js", prefix + "_more/c.js", "y/d.js",
                               prefix + "/y/d.js"};
  const ComponentResourceEntry entries[] = {
      {paths[0].c_str(), 1},
      {paths[1].c_str(), 2},
      // Not under the prefix: the path itself.
      {paths[2].c_str(), 3},
      {paths[3].c_str(), 4},
      // The same key again: the later wins.
      {paths[4].c_str(), 5},
  };
  table.AddEntries(entries, std::size(entries));
  EXPECT_EQ(table.entries().at(u"x/a.js"), 1);
  EXPECT_EQ(table.entries().at(u"x/b.js"), 2);
  EXPECT_EQ(table.entries().at(base::FilePath(prefix + "_more/c.js").AsUtf16()), 3);
  EXPECT_EQ(table.entries().at(u"y/d.js"), 5);

  const base::FilePath viewer = resources_.GetPath().Append(kBuiltInViewerFolder);
  int32_t id = 0;
  EXPECT_TRUE(table.IsComponentResource(viewer, base::FilePath("index.html"), &id));
  EXPECT_EQ(id, kViewerPageResourceId);
  EXPECT_TRUE(table.IsComponentResource(resources_.GetPath().Append("x"), base::FilePath("a.js"), &id));
  EXPECT_EQ(id, 1);
  id = 0;
  EXPECT_FALSE(table.IsComponentResource(viewer, base::FilePath("missing.html"), &id));
  EXPECT_FALSE(table.IsComponentResource(base::FilePath("/elsewhere/vwr"), base::FilePath("index.html"), &id));
  EXPECT_EQ(id, 0);

  const TemplateReplacements* strings = table.GetTemplateReplacements(kBuiltInViewerExtensionId);
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(strings->at("documentLoading"), "Loading…");
  EXPECT_EQ(strings->at("printingEnabled"), "true");
  EXPECT_EQ(table.GetTemplateReplacements(std::string(32, 'a')), nullptr);
  EXPECT_EQ(ReplaceTemplateExpressions("<b>$i18n{documentLoading}</b> $i18n{unknown} $i18n{open", *strings),
            "<b>Loading…</b> $i18n{unknown} $i18n{open");

  // Without a resources directory nothing is one of the program's.
  base::PathService::RemoveOverride(kResourcesDirKey);
  EXPECT_FALSE(table.IsComponentResource(viewer, base::FilePath("index.html"), &id));
}

TEST_F(ExtensionHooksTest, BundlePathsOnlyForTheProgramsOwnFiles) {
  const base::FilePath viewer = resources_.GetPath().Append(kBuiltInViewerFolder);
  int32_t id = -1;
  EXPECT_EQ(hooks_->GetBundleResourcePath("/index.html", viewer, &id), base::FilePath("index.html"));
  EXPECT_EQ(id, kViewerPageResourceId);
  EXPECT_EQ(*ComponentResourceBytes(id), *FindPackagedResource("viewer/index.html"));
  for (const char* path : {"/missing.html", "/../vwr/index.html", "/", ""}) {
    id = -1;
    EXPECT_TRUE(hooks_->GetBundleResourcePath(path, viewer, &id).empty()) << path;
    EXPECT_EQ(id, 0) << path;
  }
  id = -1;
  EXPECT_TRUE(hooks_->GetBundleResourcePath("/index.html", base::FilePath("/elsewhere/vwr"), &id).empty());
  EXPECT_EQ(id, 0);
}

// Which context's router heard which event, in order.
struct Heard {
  std::vector<std::pair<engine::BrowserContext*, std::string>> events;
  std::vector<std::thread::id> threads;
};

void Listen(Heard* heard, engine::BrowserContext* context, const std::string& name) {
  ext::EventRouter::Get(context)->AddListener(
      name, base::BindRepeating(
                [](Heard* heard, engine::BrowserContext* context, std::unique_ptr<ext::ExtensionEvent> event) {
                  std::string text = event->event_name + ":" + std::to_string(event->histogram_value);
                  for (const base::VariantValue& arg : event->event_args) text += ":" + arg.GetString();
                  heard->events.emplace_back(context, text);
                  heard->threads.push_back(std::this_thread::get_id());
                },
                heard, context));
}

TEST_F(ExtensionHooksTest, TheBroadcastReachesEveryLiveContextInRegistryOrder) {
  std::vector<engine::BrowserContext*> order;
  for (const auto& [partition, in_memory] :
       std::vector<std::pair<std::string, bool>>{{"persist:b", false}, {"a", true}, {"persist:c", false}, {"d", true}})
    GetOrCreateSessionContext(partition, in_memory, base::VariantValue());
  for (const auto& [key, context] : GetSessionContextRegistry()) order.push_back(context.get());
  ASSERT_EQ(order.size(), 4u);
  Heard heard;
  for (engine::BrowserContext* context : order) {
    Listen(&heard, context, "tabs.onZoomChange");
    Listen(&heard, context, "other.event");
  }
  auto expected = [&](bool in_memory_only) {
    std::vector<std::pair<engine::BrowserContext*, std::string>> events;
    for (engine::BrowserContext* context : order)
      if (!in_memory_only || context->IsOffTheRecord()) events.emplace_back(context, "tabs.onZoomChange:7:x");
    return events;
  };

  base::VariantValue::List args;
  args.emplace_back("x");
  hooks_->BroadcastEventToRenderers(7, "tabs.onZoomChange", args, false);
  EXPECT_EQ(heard.events, expected(false));

  // Raised for in-memory contexts: only they hear it.
  heard.events.clear();
  BroadcastExtensionEvent(hooks_.get(), 7, "tabs.onZoomChange", args, true);
  EXPECT_EQ(heard.events, expected(true));

  // From another thread: nothing there; the same on the main thread, later.
  heard.events.clear();
  heard.threads.clear();
  std::thread other([&] { hooks_->BroadcastEventToRenderers(7, "tabs.onZoomChange", args, false); });
  other.join();
  EXPECT_TRUE(heard.events.empty());
  ASSERT_TRUE(engine::testing::RunUntil([&] { return heard.events.size() == 4; }));
  EXPECT_EQ(heard.events, expected(false));
  for (std::thread::id thread : heard.threads) EXPECT_EQ(thread, std::this_thread::get_id());

  // A post that outlives the hooks does nothing.
  heard.events.clear();
  std::thread late([&] { hooks_->BroadcastEventToRenderers(7, "tabs.onZoomChange", args, false); });
  late.join();
  hooks_.reset();
  int rounds = 0;
  engine::testing::RunUntil([&] { return ++rounds > 50; });
  EXPECT_TRUE(heard.events.empty());
}

TEST_F(ExtensionHooksTest, StreamsAreKeptByViewIdForLiveFramesOnly) {
  SessionContext* context = GetOrCreateSessionContext("persist:s", false, base::VariantValue());
  ViewerStreamManager* streams = ViewerStreamManager::Get(context);
  ASSERT_NE(streams, nullptr);
  auto stream = [](const std::string& body) {
    auto container = std::make_unique<ViewerStreamContainer>();
    container->extension_id = kBuiltInViewerExtensionId;
    container->loader = std::make_unique<TransferableLoader>(TransferableLoader{"application/pdf", body});
    return container;
  };
  // No frame has these ids: each stream is kept until the next one comes.
  streams->AddStream("v1", -5, stream("one"));
  ASSERT_NE(streams->GetStream("v1"), nullptr);
  EXPECT_EQ(streams->GetStream("v1")->loader->body, "one");
  streams->AddStream("v2", -6, stream("two"));
  EXPECT_EQ(streams->GetStream("v1"), nullptr) << "its frame is gone";
  EXPECT_EQ(streams->size(), 1u);
  EXPECT_EQ(streams->GetStream("unknown"), nullptr);
  streams->RemoveStream("v2");
  EXPECT_EQ(streams->size(), 0u);

  // Sent for a frame that does not exist, nothing is kept.
  SendViewerStream(kBuiltInViewerExtensionId, NewViewerViewId(), false, -7,
                   std::make_unique<TransferableLoader>(), "file:///a.pdf");
  EXPECT_EQ(streams->size(), 0u);
  const std::string id = NewViewerViewId();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(id, NewViewerViewId());
}

}  // namespace
}  // namespace runtime
