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
#include "runtime/api/page/tests/session_test_support.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/session_path_list.h"
#include "runtime/common/exit_cleanup.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/startup/path_provider.h"
#include "runtime/browser/session_names.h"
#include "engine/browser/network_context.h"

namespace runtime {
namespace {

class SessionObjectTest : public testing::SessionContextTest {
 protected:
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
};

TEST_F(SessionObjectTest, TheContextLinkFindsTheSessionWhileBothLive) {
  SessionContext* context = GetOrCreateSessionContext("linked", true, base::VariantValue());
  EXPECT_EQ(GetSessionForContext(context), nullptr);
  EXPECT_EQ(GetSessionForContext(context), nullptr) << "a lookup makes none";
  Session* session = Open("linked");
  EXPECT_EQ(GetSessionForContext(context), session);
  EXPECT_EQ(GetOrCreateSession(isolate(), context).session, session);
  EXPECT_EQ(session->token().size(), 32u);
  ASSERT_TRUE(GetSessionPathList(context));
  EXPECT_TRUE(GetSessionPathList(context)->paths.empty());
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

// The network profile a session's options give, read back from its network context by the
// session's token; other sessions' loads keep none.
TEST_F(SessionObjectTest, NetworkProfilesFromOptions) {
  Session* session = Open("profiles");
  engine::NetworkContext* network = session->context()->GetNetworkContext();
  EXPECT_EQ(network->profile_token(), session->token());
  const struct {
    const char* options;
    bool offline;
    int64_t latency_us;
    double down;
    double up;
  } kCases[] = {
      {"{ delay: 250, downlinkRate: 1000, uplinkRate: 10 }", false, 250000, 1000, 10},
      // A delay of 0 keeps the default; NaN counts as given and becomes 0.
      {"{ delay: 0, downlinkRate: 5 }", false, 0, 5, 0},
      {"{ delay: NaN, uplinkRate: 7 }", false, 0, 0, 7},
      {"{ delay: 1e300 }", false, INT64_MAX, 0, 0},
      {"{ delay: -1e300 }", false, INT64_MIN, 0, 0},
      {"{ disconnected: true }", true, 0, 0, 0},
      // The empty options are the default record, as clearNetworkProfile sends.
      {"{}", false, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    ASSERT_FALSE(Run(std::string("session.setNetworkProfile(") + c.options + ")").IsEmpty()) << last_error();
    const engine::NetworkConditions* conditions = network->GetNetworkConditions(session->token());
    engine::NetworkConditions expected;
    expected.offline = c.offline;
    expected.latency = base::TimeDelta::FromMicroseconds(c.latency_us);
    expected.download_throughput = c.down;
    expected.upload_throughput = c.up;
    EXPECT_EQ(conditions ? *conditions : engine::NetworkConditions(), expected);
  }
  ASSERT_FALSE(Run("session.setNetworkProfile({ disconnected: true })").IsEmpty());
  ASSERT_TRUE(network->GetNetworkConditions(session->token()));
  ASSERT_FALSE(Run("session.clearNetworkProfile()").IsEmpty());
  EXPECT_FALSE(network->GetNetworkConditions(session->token()));
  // Not an object: the argument error, nothing set.
  EXPECT_EQ(RunAs<std::string>("(() => { try { session.setNetworkProfile(5); return 'set'; } catch (e) { return e.constructor.name; } })()"),
            "TypeError");
  EXPECT_FALSE(network->GetNetworkConditions(session->token()));
}

// The TLS options object as the session's TLS settings, in the context and in its network context;
// a refused object leaves both as they were.
TEST_F(SessionObjectTest, TlsOptionsConvertOrFail) {
  Session* session = Open("tls");
  SessionContext* context = session->context();
  engine::NetworkContext* network = context->GetNetworkContext();
  const struct {
    const char* options;
    bool accepted;
    uint16_t min;
    uint16_t max;
    std::vector<uint16_t> blocked;
  } kCases[] = {
      {"{ lowestVersion: 'tls1.3' }", true, 0x0304, 0x0304, {}},
      {"{ highestVersion: 'tls1.2' }", true, 0x0303, 0x0303, {}},
      // No check relates the two.
      {"{ lowestVersion: 'tls1.3', highestVersion: 'tls1.2' }", true, 0x0304, 0x0303, {}},
      {"{ blockedCipherSuites: [0xc02f, 5, 0x1c02f, '10'] }", false, 0x0304, 0x0303, {}},
      {"{ blockedCipherSuites: [0xc02f, 5, 0x1c02f] }", true, 0x0303, 0x0304, {5, 0xc02f, 0xc02f}},
      {"{}", true, 0x0303, 0x0304, {}},
      {"{ lowestVersion: 'TLS1.3' }", false, 0x0303, 0x0304, {}},
      {"{ highestVersion: 'tls1.1' }", false, 0x0303, 0x0304, {}},
      {"{ lowestVersion: 13 }", false, 0x0303, 0x0304, {}},
      {"{ blockedCipherSuites: 'x' }", false, 0x0303, 0x0304, {}},
      {"'tls1.3'", false, 0x0303, 0x0304, {}},
      {"", false, 0x0303, 0x0304, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(RunAs<std::string>(std::string("(() => { try { session.applyTlsOptions(") + c.options +
                                 "); return 'ok'; } catch (e) { return e.constructor.name; } })()"),
              c.accepted ? "ok" : "TypeError");
    std::unique_ptr<ipc::bindings::IpcValue80> settings = context->CopySslSettings();
    ASSERT_TRUE(settings);
    const engine::SslConfigRecord config = engine::SslConfigRecordFromSettings(*settings);
    EXPECT_EQ(config.version_min, c.min);
    EXPECT_EQ(config.version_max, c.max);
    EXPECT_EQ(config.disabled_cipher_suites, c.blocked);
    EXPECT_EQ(network->ssl_config(), config);
  }
}

// The small settings: preload scripts, the download folder, the user agent and its languages, and
// the receiver check every method shares.
TEST_F(SessionObjectTest, SettingsMethods) {
  Session* session = Open("settings");
  SessionContext* context = session->context();
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(session.preloadPaths())"), "[]");
  ASSERT_FALSE(Run("session.setPreloadPaths(['/a/one.js', '/b/two.js'])").IsEmpty()) << last_error();
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(session.preloadPaths())"), R"(["/a/one.js","/b/two.js"])");
  EXPECT_EQ(GetSessionPathList(context)->paths.size(), 2u);
  for (const char* bad : {"['/a.js', 5]", "'/a.js'", ""}) {
    EXPECT_EQ(RunAs<std::string>(std::string("(() => { try { session.setPreloadPaths(") + bad +
                                 "); return 'set'; } catch (e) { return e.constructor.name; } })()"),
              "TypeError")
        << bad;
  }
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(session.preloadPaths())"), R"(["/a/one.js","/b/two.js"])");
  ASSERT_FALSE(Run("session.setPreloadPaths([])").IsEmpty());
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(session.preloadPaths())"), "[]");

  ASSERT_FALSE(Run("session.setDownloadFolder('/data/downloads')").IsEmpty()) << last_error();
  EXPECT_EQ(context->prefs()->GetString(kDownloadDefaultDirectoryPref), "/data/downloads");

  engine::NetworkContext* network = context->GetNetworkContext();
  const std::string accept_language = network->params().accept_language;
  EXPECT_EQ(RunAs<std::string>("session.currentUserAgent()"), context->GetSessionUserAgent());
  ASSERT_FALSE(Run("session.changeUserAgent('Agent/1')").IsEmpty()) << last_error();
  EXPECT_EQ(RunAs<std::string>("session.currentUserAgent()"), "Agent/1");
  EXPECT_EQ(network->params().user_agent, "Agent/1");
  EXPECT_EQ(network->params().accept_language, accept_language) << "one argument changes the agent only";
  ASSERT_FALSE(Run("session.changeUserAgent('Agent/2', 'de-CH,fr')").IsEmpty()) << last_error();
  EXPECT_EQ(network->params().user_agent, "Agent/2");
  EXPECT_EQ(network->params().accept_language, "de-CH,de;q=0.9,fr;q=0.8");

  // A context kept in memory has no cache to move: nothing is read, nothing thrown.
  EXPECT_EQ(RunAs<std::string>("(() => { try { session.setCacheFolder('rel'); return 'quiet'; } catch (e) { return e.message; } })()"),
            "quiet");
  EXPECT_EQ(RunAs<std::string>("(() => { try { Object.getPrototypeOf(session).eraseStorage.call({}); return 'ran'; }"
                               " catch (e) { return e.message; } })()"),
            "Receiver is not a Session object");
}

}  // namespace
}  // namespace runtime
