// The session object over real session contexts on a plain isolate: the context's link finds it
// and never outlives it, the engine's extension and download notifications become its events, and
// a listener that prevents a download's default removes the download.
#include <gtest/gtest.h>

#include <string>

#include <json/writer.h>

#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "engine/browser/download/download_manager.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/prefs/proxy_prefs.h"
#include "runtime/api/page/download_item_object.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/session_preferences.h"
#include "runtime/common/exit_cleanup.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

class SessionObjectTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, dir_.GetPath()));
  }
  void TearDown() override {
    ScriptTest::TearDown();
    GetSessionContextRegistry().clear();
    base::PathService::RemoveOverride(DIR_SESSION_BASE);
  }
  // The session of a partition as the global `session`, whose emitted events land in `heard`
  // (the plain isolate has no event emitter: the test gives the object an emit of its own).
  Session* Open(const std::string& partition) {
    SessionHandle handle = SessionFromPartition(isolate(), partition);
    EXPECT_TRUE(handle.session);
    SetGlobal("session", handle.wrapper);
    EXPECT_FALSE(Run("globalThis.heard = []; session.emit = (name, event, ...values) => {"
                     " heard.push([name, ...values]); if (globalThis.prevent) event.preventDefault(); }")
                     .IsEmpty())
        << last_error();
    return handle.session;
  }

  base::ScopedTempDir dir_;
};

TEST_F(SessionObjectTest, TheContextLinkFindsTheSessionWhileBothLive) {
  SessionContext* context = GetOrCreateSessionContext("linked", true, base::VariantValue());
  EXPECT_EQ(GetSessionForContext(context), nullptr);
  EXPECT_EQ(GetSessionForContext(context), nullptr) << "a lookup makes none";
  Session* session = Open("linked");
  EXPECT_EQ(GetSessionForContext(context), session);
  EXPECT_EQ(GetOrCreateSession(isolate(), context).session, session);
  EXPECT_EQ(session->token().size(), 32u);
  ASSERT_TRUE(GetSessionPreferences(context));
  EXPECT_TRUE(GetSessionPreferences(context)->preload_paths.empty());
  EXPECT_EQ(RunAs<std::string>("[session.persistsToDisk(), session.getStorageFolder(), session.storageFolder,"
                               " session.protocolHandlers === session.protocolHandlers].join()"),
            "false,,,true");
  // The session goes at exit cleanup: the link goes with it, and the wrapper unwraps as nothing.
  DestroyExitCleanupMembers();
  EXPECT_EQ(GetSessionForContext(context), nullptr);
  EXPECT_FALSE(RunAs<bool>("(() => { try { session.persistsToDisk(); return true; } catch (e) { return false; } })()"));

  // A context that goes first leaves its session without one.
  SessionContext* other = GetOrCreateSessionContext("other", true, base::VariantValue());
  Session* detached = Open("other");
  GetSessionContextRegistry().clear();
  EXPECT_EQ(detached->context(), nullptr);
  EXPECT_FALSE(RunAs<bool>("session.persistsToDisk()"));
  (void)other;
}

TEST_F(SessionObjectTest, EngineNotificationsBecomeEvents) {
  SessionContext* context = GetOrCreateSessionContext("events", true, base::VariantValue());
  engine::ExtensionRegistry* registry = engine::ExtensionRegistry::CreateForContext(context);
  Open("events");
  registry->NotifyLoaded({"id1", "One", "/ext/one", "1.0"});
  registry->NotifyUnloaded({"id1", "One", "/ext/one", "1.0"});
  registry->NotifyReady({"id2", "Two", "/ext/two", "2.0"});
  EXPECT_EQ(RunAs<std::string>("heard.map(([name, e]) => name + ' ' + e.id + ' ' + e.name + ' ' + e.path + ' ' +"
                               " e.version + ' ' + typeof e.manifest).join('|')"),
            "extension-loaded id1 One /ext/one 1.0 object|extension-unloaded id1 One /ext/one 1.0 object|"
            "extension-ready id2 Two /ext/two 2.0 object");

  // An interrupted item's object starts with the item's file as its save path; the page is null.
  engine::DownloadManager* manager = engine::DownloadManager::ForContext(context);
  engine::DownloadRecord record;
  record.path = dir_.GetPath().Append("kept.bin");
  record.url_chain = {"https://host/kept.bin"};
  engine::DownloadItem* item = manager->CreateDownloadItem(record);
  ASSERT_TRUE(item);
  EXPECT_EQ(RunAs<std::string>("const [name, object, page] = heard[3]; [name, object.constructor.name, page].join()"),
            "download-item,DownloadItem,");
  ScriptDownloadItem* object = ScriptDownloadItemFromItem(item);
  ASSERT_TRUE(object);
  EXPECT_EQ(GetDownloadSavePath(object), record.path);
  EXPECT_TRUE(object->is_pinned());

  // A prevented default cancels the item and removes it.
  Run("globalThis.prevent = true");
  const int32_t id = manager->GetNextId();
  manager->CreateDownloadItem(record);
  EXPECT_EQ(manager->GetDownload(id), nullptr);
  EXPECT_EQ(manager->items().size(), 1u);
  EXPECT_EQ(RunAs<double>("heard.length"), 5);
}

// What applyProxySettings stores: the kind from `kind` when given (a refused one stores nothing),
// else a script configuration for a script URL and fixed servers otherwise.
TEST_F(SessionObjectTest, ProxySettingsKinds) {
  SessionContext* context = GetOrCreateSessionContext("proxies", true, base::VariantValue());
  Open("proxies");
  const struct {
    const char* options;
    const char* settled;
    const char* stored;
  } kCases[] = {
      {"{ scriptUrl: 'http://pac.test/p.pac' }", "ok",
       R"({"mode":"pac_script","pac_mandatory":true,"pac_url":"http://pac.test/p.pac"})"},
      {"", "ok", R"({"bypass_list":"","mode":"fixed_servers","server":""})"},
      {"{ serverRules: 'http=h:1', bypassRules: '*.lan' }", "ok",
       R"({"bypass_list":"*.lan","mode":"fixed_servers","server":"http=h:1"})"},
      {"{ kind: 'auto_detect', scriptUrl: 'http://pac.test/p.pac' }", "ok", R"({"mode":"auto_detect"})"},
      {"{ kind: 'fixed_servers', scriptUrl: 'http://pac.test/p.pac', serverRules: 'h:2' }", "ok",
       R"({"bypass_list":"","mode":"fixed_servers","server":"h:2"})"},
      // Refused: nothing is written, the case before stands.
      {"{ kind: 'pac', scriptUrl: 'http://pac.test/p.pac' }",
       "The proxy mode must be one of: direct, auto_detect, pac_script, fixed_servers, system",
       R"({"bypass_list":"","mode":"fixed_servers","server":"h:2"})"},
      {"{ kind: 'direct' }", "ok", R"({"mode":"direct"})"},
      {"'not an object'", "ok", R"({"bypass_list":"","mode":"fixed_servers","server":""})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    ASSERT_FALSE(Run(std::string("globalThis.settled = 'pending'; session.applyProxySettings(") + c.options +
                     ").then(() => { settled = 'ok'; }, (e) => { settled = e.message; })")
                     .IsEmpty())
        << last_error();
    RunMainThreadTasks();
    isolate()->PerformMicrotaskCheckpoint();
    EXPECT_EQ(RunAs<std::string>("settled"), c.settled);
    const Json::Value* stored = context->in_memory_prefs()->GetValue(engine::kProxyPrefName);
    ASSERT_NE(stored, nullptr);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    EXPECT_EQ(Json::writeString(writer, *stored), c.stored);
  }
}

}  // namespace
}  // namespace runtime
