/*
 * Checks sessions from creation to teardown: how a key selects a context in the process-wide
 * registry, what reaches the disk, and how a session's settings flow into network contexts,
 * renderers, device grants and TLS handshakes. Most tests get their contexts from the registry, so
 * clearing it destroys them and serves as a restart. One fixture redirects the session folder to a
 * temporary directory and puts the command line back, which keeps tests apart. What crosses a
 * pipe, a socket or a thread may arrive later, so the tests of cookies, connections and TLS loads
 * drive the message loop before they compare.
 */
#include "runtime/browser/session_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "base/process/process.h"
#include "base/task/message_loop.h"
#include "base/threading/thread.h"
#include "engine/browser/browser_io_thread.h"
#include "engine/browser/storage_partition.h"
#include "engine/common/testing/test_support.h"
#include "net/tests/http_test_server.h"
#include "runtime/browser/tests/recording_loader_client.h"
#include "ipc/bindings/service_block.h"
#include "ipc/core/core.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/device_identifier.h"
#include "runtime/browser/net/cookie_change_relay.h"
#include "runtime/browser/permission_manager.h"
#include "runtime/browser/session_names.h"
#include "runtime/browser/spelling_languages_relay.h"
#include "runtime/browser/web_view_manager.h"
#include "engine/browser/spellcheck/spell_check_service.h"
#include "runtime/renderer/text_service.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;

// Members go in reverse order, so loop_ outlives the directory and the command line copy. Contexts
// live in the registry rather than here, which is why TearDown clears it while loop_ and dir_
// still exist.
class SessionContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cookie relay watches over message pipes.
    engine::testing::EnsureIpcCoreForTests();
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    base_ = dir_.GetPath().Append("user-data");
    // Has to precede the first session: the unnamed session uses this folder itself, and named
    // ones get a folder below it.
    ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, base_));
    // A full copy, because tests append switches to the process's command line and one assignment
    // in TearDown undoes them together.
    saved_command_line_ = *base::CommandLine::ForCurrentProcess();
  }
  void TearDown() override {
    // Comes first because a context that goes may still write its preferences below dir_.
    GetSessionContextRegistry().clear();
    *base::CommandLine::ForCurrentProcess() = saved_command_line_;
    base::PathService::RemoveOverride(DIR_SESSION_BASE);
  }
  // The options argument of a session with a single key set; tests that want the defaults pass an
  // empty value instead.
  static base::VariantValue Options(const char* key, bool value) {
    base::VariantValue::Dict options;
    options[key] = base::VariantValue(value);
    return base::VariantValue(std::move(options));
  }

  base::MessageLoop loop_;
  base::ScopedTempDir dir_;
  base::FilePath base_;
  base::CommandLine saved_command_line_{base::CommandLine::NO_PROGRAM};
};

// A session's key has three parts: its kind (partition name or path), its location and its memory
// flag. Six requests with differing keys must give six contexts, and a repeated request must give
// back the first one.
TEST_F(SessionContextTest, KeysAndDataPaths) {
  // Set before the sessions are made, because their accepted language comes from the locale:
  // de_AT.UTF-8 ends up as de-AT in the preferences file.
  ASSERT_EQ(setenv("LC_ALL", "de_AT.UTF-8", 1), 0);
  SessionContext* standard = GetOrCreateSessionContext("", false, {});
  SessionContext* memory = GetOrCreateSessionContext("work", true, {});
  SessionContext* named = GetOrCreateSessionContext("work", false, {});
  const base::FilePath explicit_path = dir_.GetPath().Append("elsewhere");
  SessionContext* by_path = GetOrCreateSessionContextForPath(explicit_path, {});
  // A path whose text equals a partition name is still another context.
  const base::FilePath same_text = dir_.GetPath().Append("same");
  SessionContext* partition_like_path = GetOrCreateSessionContext(same_text.value(), true, {});
  SessionContext* path_named_work = GetOrCreateSessionContextForPath(same_text, {});
  unsetenv("LC_ALL");

  EXPECT_EQ(GetOrCreateSessionContext("", false, {}), standard);
  EXPECT_EQ(GetOrCreateSessionContext("work", true, {}), memory);
  EXPECT_EQ(GetOrCreateSessionContextForPath(explicit_path, {}), by_path);
  // The set folds equal pointers, so a size of six means no two requests shared a context.
  EXPECT_EQ(std::set<SessionContext*>({standard, memory, named, by_path, partition_like_path, path_named_work}).size(),
            6u);
  // Kind first, then location, then the memory flag.
  std::vector<SessionContext*> order;
  // Walking the registry shows the key order. The empty name comes first, the name that starts
  // with a slash sorts before "work", the persistent "work" precedes the one in memory since false
  // sorts before true, and the two paths follow the names.
  for (const auto& [key, context] : GetSessionContextRegistry()) order.push_back(context.get());
  EXPECT_THAT(order, ElementsAre(standard, partition_like_path, named, memory, by_path, path_named_work));

  EXPECT_EQ(standard->GetSessionDataPath(), base_);
  // A session in memory reports the base folder itself, without a Partitions folder for its name.
  EXPECT_EQ(memory->GetSessionDataPath(), base_);
  EXPECT_TRUE(memory->IsSessionInMemory());
  EXPECT_EQ(named->GetSessionDataPath(), base_.Append(kPartitionsDirName).Append("work"));
  EXPECT_EQ(by_path->GetSessionDataPath(), explicit_path);
  EXPECT_FALSE(by_path->IsSessionInMemory());
  EXPECT_EQ(path_named_work->GetSessionDataPath(), same_text);

  // Preferences are written with a delay; without this the listing could run before the files
  // exist.
  for (SessionContext* context : {standard, memory, named, by_path}) context->prefs()->CommitPendingWrite();
  std::string listing;
  int code = -1;
  ASSERT_TRUE(base::GetAppOutput({"/bin/sh", "-c", "cd '" + dir_.GetPath().value() + "' && find . -type f | sort"},
                                 &listing, &code));
  // The session kept in memory wrote nothing.
  EXPECT_EQ(listing, "./elsewhere/config.json\n./user-data/Partitions/work/config.json\n./user-data/config.json\n");
  std::string check;
  // A separate JSON parser reads the file back, so the check covers its syntax as well as the
  // value. Python prints the one-element list with single quotes and a newline.
  ASSERT_TRUE(base::GetAppOutput({"/usr/bin/python3", "-c",
                                  "import json, sys; d = json.load(open(sys.argv[1]));"
                                  " print(d['intl']['accepted_languages'])",
                                  base_.Append(kSessionPrefsFileName).value()},
                                 &check, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(check, "['de-AT']\n");
}

// A change waiting for its delayed write is written when the context goes.
// The objects a context makes on first use are the same for its whole life; at teardown its IO
// side goes on the IO thread (at once while none runs).
TEST_F(SessionContextTest, ObjectsMadeOnFirstUseAndTheIoSidesDeletion) {
  // Tells, when it goes, on which thread that was.
  struct Witness : base::SupportsUserData::Data {
    // The pointers lead to locals of the test, which have to outlive the object this witness is
    // attached to.
    Witness(bool* on_io, std::thread::id* thread) : on_io(on_io), thread(thread) {}
    ~Witness() override {
      *on_io = engine::IsOnBrowserIoThread();
      *thread = std::this_thread::get_id();
    }
    bool* on_io;
    std::thread::id* thread;
  };
  // The address of this static is the key under which the witness is stored; the value is not
  // read.
  static const char kWitnessKey = 0;
  // Runs through both passes. In the second one it is merely no longer registered as the browser's
  // IO thread, and that registration is what the context's teardown goes by.
  base::Thread io("io");
  ASSERT_TRUE(io.Start());
  for (bool with_io_thread : {true, false}) {
    SCOPED_TRACE(with_io_thread ? "IO thread" : "no IO thread");
    if (with_io_thread) engine::SetBrowserIoTaskRunner(io.task_runner());
    // Made directly and not through the registry, so that the test owns the context and reset()
    // below destroys it at a known moment.
    auto context = std::make_unique<SessionContext>(SessionContextKey{SessionContextKey::kPartitionName, "objects", true},
                                                    base::VariantValue());
    // The getters return different types; as const void* they fit one table and can be compared by
    // address. The name only labels a failure.
    struct Accessor {
      const char* name;
      std::function<const void*()> get;
    };
    SessionContext* raw = context.get();
    const Accessor accessors[] = {
        // The engine asked for it when the default storage partition was made.
        {"context resources", [&] { return static_cast<const void*>(raw->GetOrCreateContextResources()); }},
        {"embedded views", [&] { return static_cast<const void*>(raw->GetOrCreateEmbeddedViewRegistry()); }},
        {"embedded views, as the guests find them",
         [&] { return static_cast<const void*>(WebViewManager::GetOrCreateForContext(raw)); }},
        {"policy", [&] { return static_cast<const void*>(raw->GetPolicyObject()); }},
        {"policy, as the engine asks", [&] { return static_cast<const void*>(raw->GetStoragePolicy()); }},
        {"permission manager", [&] { return static_cast<const void*>(raw->GetOrCreatePermissionManager()); }},
    };
    for (const Accessor& accessor : accessors) {
      SCOPED_TRACE(accessor.name);
      const void* first = accessor.get();
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(accessor.get(), first);
    }
    // Two ways to one object in both checks: the engine's view of the policy is the session's own,
    // and the guests' lookup finds the registry that the session made.
    EXPECT_EQ(raw->GetStoragePolicy(), raw->GetPolicyObject());
    EXPECT_EQ(WebViewManager::FromContext(raw), raw->GetOrCreateEmbeddedViewRegistry());
    ASSERT_NE(engine::StoragePartition::ForContext(raw), nullptr);
    // Its spelling languages follow its renderers while they run.
    EXPECT_NE(SpellingLanguagesRelay::FromContext(raw), nullptr);

    // Starting values that expose a witness that did not run: on_io stays false, which fails the
    // first pass, and a default thread id equals no running thread, which fails both.
    bool on_io = false;
    std::thread::id thread;
    // The witness hangs on the context resources, so it goes exactly when that object is deleted
    // and records the deleting thread.
    raw->GetOrCreateContextResources()->SetUserData(&kWitnessKey, std::make_unique<Witness>(&on_io, &thread));
    context.reset();
    if (with_io_thread) {
      // What is already due on the IO thread runs before it stops.
      base::RunLoop run_loop;
      // The deletion was queued on the IO thread by reset(), ahead of this empty task. The reply
      // therefore comes back after the witness is gone, and reading its two variables here does
      // not race with the IO thread.
      io.task_runner()->PostTaskAndReply(base::SourceLocation::Current(), base::BindOnce([] {}),
                                         base::BindOnce([](base::RunLoop* loop) { loop->Quit(); }, &run_loop));
      run_loop.Run();
      EXPECT_TRUE(on_io);
      EXPECT_EQ(thread, io.GetThreadId());
      // Unregisters the runner for the second pass, and so that later tests do not post to a
      // thread that has been stopped.
      engine::SetBrowserIoTaskRunner(nullptr);
    } else {
      // No loop runs in this branch: the resources were already deleted inside reset(), on the
      // calling thread.
      EXPECT_FALSE(on_io);
      EXPECT_EQ(thread, std::this_thread::get_id());
    }
  }
  io.Stop();
}

TEST_F(SessionContextTest, PreferencesAreWrittenWhenTheContextGoes) {
  SessionContext* context = GetOrCreateSessionContext("kept", false, {});
  // Flushes what making the context left waiting, so the write still pending at teardown is the
  // one that SetString causes.
  context->prefs()->CommitPendingWrite();
  ASSERT_TRUE(context->prefs()->SetString(kFileChooserDefaultPathPref, "/home/me"));
  // Taken before the registry is cleared, since the context pointer dangles afterwards.
  const base::FilePath file = context->GetSessionDataPath().Append(kSessionPrefsFileName);
  GetSessionContextRegistry().clear();
  std::optional<std::string> text = base::ReadFileToString(file);
  ASSERT_TRUE(text);
  // The quotes belong to the search text, so the path has to appear as a complete JSON string.
  EXPECT_NE(text->find("\"/home/me\""), std::string::npos) << *text;
}

// A renderer of a session's page learns the session's spelling languages and folder.
TEST_F(SessionContextTest, RenderersGetTheSessionsSpellingLanguagesAndFolder) {
  // Same name, different memory flag: two contexts with separate preferences, so the loop has to
  // fill in both.
  SessionContext* kept = GetOrCreateSessionContext("spelling", false, {});
  SessionContext* memory = GetOrCreateSessionContext("spelling", true, {});
  for (SessionContext* context : {kept, memory}) {
    base::CommandLine none(base::FilePath("renderer"));
    AppendSpellingSwitches(context, &none);
    EXPECT_FALSE(none.HasSwitch(kSpellingLanguagesSwitch));  // no language yet
    Json::Value languages(Json::arrayValue);
    languages.append("en-US");
    // The switch joins the languages with commas, so this entry would reach the renderer as "de"
    // and "DE".
    languages.append("de,DE");  // would split into others: left out
    languages.append("fr-FR");
    context->prefs()->Set(engine::kSpellcheckLanguagesPref, languages);
  }
  base::CommandLine line(base::FilePath("renderer"));
  AppendSpellingSwitches(kept, &line);
  EXPECT_EQ(line.GetSwitchValue(kSpellingLanguagesSwitch), "en-US,fr-FR");
  EXPECT_EQ(line.GetSwitchValue(kSpellingDictionaryDirSwitch), kept->GetSessionDataPath().value());
  base::CommandLine in_memory(base::FilePath("renderer"));
  AppendSpellingSwitches(memory, &in_memory);
  EXPECT_TRUE(in_memory.HasSwitch(kSpellingLanguagesSwitch));
  // The languages are passed on for a session in memory too, but it names no folder for
  // dictionaries.
  EXPECT_FALSE(in_memory.HasSwitch(kSpellingDictionaryDirSwitch));
  // Checking turned off: nothing.
  kept->prefs()->SetBoolean(engine::kSpellcheckEnabledPref, false);
  // A new command line, because the switches appended by the earlier call would still be present
  // on the first one.
  base::CommandLine off(base::FilePath("renderer"));
  AppendSpellingSwitches(kept, &off);
  EXPECT_FALSE(off.HasSwitch(kSpellingLanguagesSwitch));
}

// A partition name becomes one folder name. It must not climb out of the Partitions folder, open a
// subfolder or share a folder with another name.
TEST_F(SessionContextTest, PartitionNamesStayOneComponentEach) {
  // The explicit length keeps the zero byte and the "y" behind it; built from a plain C string,
  // the name would end after "x". "%41" and "A" are both listed because they would collide if
  // percent signs were left unescaped.
  const std::vector<std::string> names = {".", "..", "a/b", "a\\b", std::string("x\0y", 3), "\xC3\xBC", "%41", "A"};
  std::set<std::string> components;
  for (const std::string& name : names) {
    const std::string component = PartitionNameToPathComponent(name);
    SCOPED_TRACE(component);
    EXPECT_FALSE(component.empty());
    EXPECT_NE(component, ".");
    EXPECT_NE(component, "..");
    // The search set needs its length as well, or the zero byte would drop out of it.
    EXPECT_EQ(component.find_first_of(std::string("/\\\0", 3)), std::string::npos);
    components.insert(component);
    SessionContext* context = GetOrCreateSessionContext(name, false, {});
    // The parent of the data path is the Partitions folder itself, so the name added exactly one
    // level.
    EXPECT_EQ(context->GetSessionDataPath().DirName(), base_.Append(kPartitionsDirName));
  }
  // As many components as names: no two of these names map to the same folder.
  EXPECT_EQ(components.size(), names.size());
  // The percent sign is escaped as its own code, hex 25, so "%41" turns into "%2541" and cannot be
  // taken for an escaped "A".
  EXPECT_EQ(PartitionNameToPathComponent("%41"), "%2541");
  EXPECT_EQ(PartitionNameToPathComponent(".."), "%2E%2E");
}

TEST_F(SessionContextTest, CacheOptionWinsOverTheSwitch) {
  // A missing option means that the session was created without the key; then the switch decides.
  // Given, the option wins either way: true keeps the cache although the switch is present, false
  // turns it off without the switch.
  struct Case {
    bool switch_present;
    std::optional<bool> option;
    bool enabled;
  } cases[] = {{false, std::nullopt, true}, {true, std::nullopt, false}, {true, true, true}, {false, false, false}};
  int n = 0;
  for (const Case& c : cases) {
    *base::CommandLine::ForCurrentProcess() = saved_command_line_;
    if (c.switch_present) base::CommandLine::ForCurrentProcess()->AppendSwitch(kDisableHttpCacheSwitch);
    // The counter gives every row its own name, "cache0" to "cache3". With a repeated name the
    // registry would return the earlier context and the new options would have no effect.
    SessionContext* context = GetOrCreateSessionContext("cache" + std::to_string(n++), true,
                                                        c.option ? Options(kCacheOptionKey, *c.option) : base::VariantValue());
    // The counter has already moved on, so a failure prints 1 for the context "cache0".
    EXPECT_EQ(context->cache_enabled(), c.enabled) << n;
    // The setting has to arrive in the network context's parameters too, not just in the session.
    EXPECT_EQ(context->GetNetworkContext()->params().http_cache_enabled, c.enabled) << n;
  }
  // Appended before "sized" is made, so that the new session finds it.
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kDiskCacheSizeSwitch, "4096");
  EXPECT_EQ(GetOrCreateSessionContext("sized", true, {})->max_cache_size(), 4096);
}

TEST_F(SessionContextTest, UserAgentLoaderFactoryAndTlsSettings) {
  SessionContext* context = GetOrCreateSessionContext("ua", true, {});
  EXPECT_FALSE(context->GetSessionUserAgent().empty());
  // An empty user agent counts as a set value and does not bring back the default.
  context->SetSessionUserAgent("");
  EXPECT_EQ(context->GetSessionUserAgent(), "");
  EXPECT_EQ(context->GetOrCreateUrlLoaderFactory(), context->GetOrCreateUrlLoaderFactory());
  EXPECT_EQ(context->GetOrCreateProxyLookupQueue(), context->GetOrCreateProxyLookupQueue());

  // The settings client gets a copy of each replacement (null for none) once it is bound.
  struct Client : ipc::bindings::ConfigUpdateClient {
    void OnSslConfigUpdated(std::optional<ipc::bindings::IpcValue80> config) override {
      // Null arrives as -1, which keeps a withdrawal of the settings apart from a number.
      seen.push_back(config ? static_cast<int>(config->first_number) : -1);
    }
    std::vector<int> seen;
  } client;
  ipc::bindings::IpcValue80 defaults;
  ipc::bindings::InitIpcValue80(&defaults);
  // A new session starts with exactly the values that InitIpcValue80 fills in.
  EXPECT_EQ(*context->CopySslSettings(), defaults);
  EXPECT_EQ(defaults.second_number, 1u);
  EXPECT_TRUE(defaults.flag4);
  // A copy of the defaults with one field changed, so the first number is what tells this message
  // from one carrying the defaults.
  auto lowest13 = std::make_unique<ipc::bindings::IpcValue80>(defaults);
  lowest13->first_number = 1;
  // Unbound, nothing is sent.
  context->ReplaceSslSettings(std::make_unique<ipc::bindings::IpcValue80>(defaults));
  // One pipe, two ends: the receiver below reads from the served end, while the sending end is
  // handed to the session.
  ipc::core::IpcHandle served = 0, sending = 0;
  ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &served, &sending), ipc::core::kOk);
  ipc::bindings::ConfigUpdateClientStub stub(&client);
  auto receiver =
      ipc::bindings::Endpoint::Create(served, ipc::bindings::ConfigUpdateClientInfo(), base::GetCurrentSequencedTaskRunner());
  receiver->Start(&stub);
  // Binding by itself sends nothing: the first message seen below is the first replacement made
  // after this call.
  context->SetSessionTlsConfigClient(sending);
  context->ReplaceSslSettings(std::move(lowest13));
  context->ReplaceSslSettings(nullptr);
  // Both messages wait in the pipe until the loop reads them. Three replacements were made, but
  // the one before binding is not among them.
  ASSERT_TRUE(engine::testing::RunUntil([&] { return client.seen.size() == 2; }));
  EXPECT_THAT(client.seen, ElementsAre(1, -1));
  // The null replacement is kept as null; the session does not fall back to the defaults.
  EXPECT_EQ(context->CopySslSettings(), nullptr);
  receiver->Close();
}

// Arguments that are nullopt or null leave their key out altogether. The matching cases depend on
// this, since a missing key is not the same as an empty value.
base::VariantValue Device(std::optional<int> vendor, std::optional<int> product, const char* serial, const char* port) {
  base::VariantValue::Dict device;
  if (vendor) device[kDeviceVendorIdKey] = base::VariantValue(*vendor);
  if (product) device[kDeviceProductIdKey] = base::VariantValue(*product);
  if (serial) device[kDeviceSerialNumberKey] = base::VariantValue(serial);
  if (port) device[kDevicePortIdKey] = base::VariantValue(port);
  return base::VariantValue(std::move(device));
}

TEST_F(SessionContextTest, TheCookieRelayFollowsRemadeNetworkContexts) {
  SessionContext* context = GetOrCreateSessionContext("relay", true, {});
  CookieChangeRelay* relay = context->cookie_change_relay();
  ASSERT_TRUE(relay);
  EXPECT_FALSE(relay->is_listening()) << "nothing to listen to before the first network context";
  std::vector<std::string> seen;
  // Declared ahead of the first subscription because that one's callback resets it, in the middle
  // of a round of notifications.
  std::unique_ptr<net::CookieChangeSubscription> dropped;
  auto first = RegisterCookieChangeCallback(
      relay, base::BindRepeating(
                 [](std::vector<std::string>* seen, std::unique_ptr<net::CookieChangeSubscription>* other,
                    const net::CookieChangeInfo& change) {
                   // An insertion is noted as "+" and any other cause as "-", so setting and
                   // deleting "two" reads "two+", "two-".
                   seen->push_back(change.cookie.name + (change.cause == net::CookieChangeCause::kInserted ? "+" : "-"));
                   other->reset();
                 },
                 &seen, &dropped));
  int dropped_calls = 0;
  // Registered second, so its turn would come after the first callback, which has dropped it by
  // then. That is why the count stays at zero even for the first change.
  dropped = RegisterCookieChangeCallback(
      relay, base::BindRepeating([](int* calls, const net::CookieChangeInfo&) { ++*calls; }, &dropped_calls));
  // Changes come as the change listener's messages.
  const auto deliver = [&](size_t count) {
    // Waits for a total, not for further changes. At one millisecond a turn it gives up after
    // roughly five seconds, and the comparison below then fails instead of the test hanging.
    for (int turn = 0; turn < 5000 && seen.size() < count; ++turn) {
      base::RunLoop().RunUntilIdle();
      if (seen.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  // Asking for the network context makes the first one, and with it the store that the relay
  // begins to watch.
  context->GetNetworkContext()->GetCookieStore()->SetCookieFromLine("http://a.test/", "one=1", {});
  deliver(1);
  // The network context goes and comes back: the relay listens to the new store by itself.
  context->DropNetworkContext();
  context->GetNetworkContext()->GetCookieStore()->SetCookieFromLine("http://a.test/", "two=2", {});
  // Deletes from the new store, which holds just "two". The cookie "one" went with the old store,
  // so no "one-" is expected.
  context->GetNetworkContext()->GetCookieStore()->DeleteAll();
  deliver(3);
  EXPECT_THAT(seen, ElementsAre("one+", "two+", "two-"));
  EXPECT_EQ(dropped_calls, 0) << "dropped during the first pass, before its turn";
  // A subscription that outlives the relay does nothing.
  GetSessionContextRegistry().clear();
  first.reset();
}

// The type selects what is compared. Types 40 and 39 need equal vendor, product and serial number,
// type 38 looks at the port alone, and type 3 matches nothing even for identical devices. An id
// missing on both sides counts as equal, but missing on one side it is a mismatch.
TEST(DeviceMatchTest, ByType) {
  const base::VariantValue usb = Device(1, 2, "s", nullptr);
  const base::VariantValue no_serial = Device(1, 2, nullptr, nullptr);
  struct Case {
    base::VariantValue stored, given;
    int32_t type;
    bool match;
  } cases[] = {
      {usb, usb, 40, true},
      {usb, usb, 39, true},
      {usb, Device(1, 3, "s", nullptr), 40, false},
      {usb, Device(std::nullopt, 2, "s", nullptr), 39, false},
      {Device(std::nullopt, 2, "s", nullptr), Device(std::nullopt, 2, "s", nullptr), 39, true},
      // Without the serial number nothing matches, not even itself.
      {no_serial, no_serial, 40, false},
      {Device(1, 2, nullptr, "p"), Device(9, 9, nullptr, "p"), 38, true},
      {Device(1, 2, "s", nullptr), Device(1, 2, "s", nullptr), 38, false},
      {usb, usb, 3, false},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceMatches(c.stored, c.given, c.type), c.match) << c.type;
}

TEST_F(SessionContextTest, DeviceGrantsThroughThePermissionManager) {
  SessionContext* context = GetOrCreateSessionContext("devices", true, {});
  PermissionManager* permissions = context->GetOrCreatePermissionManager();
  EXPECT_EQ(context->GetOrCreatePermissionManager(), permissions);
  const base::VariantValue usb = Device(1, 2, "s", nullptr);
  const std::string origin = "https://a.example";
  permissions->GrantDevicePermission(40, origin, usb, context);
  // Granted twice on purpose: if revoking took away just one entry, the check after it would still
  // succeed.
  permissions->GrantDevicePermission(40, origin, usb, context);
  EXPECT_TRUE(permissions->CheckDevicePermission(40, origin, usb, context));
  // A grant holds for its origin and its type; changing either one is enough for a refusal.
  EXPECT_FALSE(permissions->CheckDevicePermission(40, "https://b.example", usb, context));
  EXPECT_FALSE(permissions->CheckDevicePermission(39, origin, usb, context));
  // Revoking removes every equal entry.
  permissions->RevokeDevicePermission(40, origin, usb, context);
  EXPECT_FALSE(permissions->CheckDevicePermission(40, origin, usb, context));

  // With a device handler the handler decides and a grant records nothing.
  std::vector<std::string> asked;
  permissions->InstallDeviceHandler(base::BindRepeating(
      [](std::vector<std::string>* log, const base::VariantValue& details) {
        // The handler sees one dictionary that carries the permission's name and the origin;
        // logging them counts how often it is asked.
        log->push_back(details.Find(kDevicePermissionKey)->GetString() + " " + details.Find(kDeviceOriginKey)->GetString());
        return true;
      },
      &asked));
  permissions->GrantDevicePermission(38, origin, Device(std::nullopt, std::nullopt, nullptr, "p"), context);
  EXPECT_TRUE(permissions->CheckDevicePermission(38, origin, Device(std::nullopt, std::nullopt, nullptr, "p"), context));
  // One entry from a grant and a check: the grant does not consult the handler, the check does.
  EXPECT_EQ(asked.size(), 1u);
  // An empty callback takes the handler away, and checks go back to the recorded grants. The
  // refusal that follows proves that the grant made under the handler left no entry.
  permissions->InstallDeviceHandler({});
  EXPECT_FALSE(permissions->CheckDevicePermission(38, origin, Device(std::nullopt, std::nullopt, nullptr, "p"), context));
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// A session's device identifier is made once, kept on disk across restarts and replaced only on
// request; the hooks answer it for sessions only.
TEST_F(SessionContextTest, DeviceIdentifierIsKeptAcrossRestartsUntilReset) {
  SessionContext* context = GetOrCreateSessionContext("media", false, {});
  const std::string id = context->GetDeviceIdString();
  // The form of a random UUID, version 4: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(context->GetDeviceIdString(), id);
  EXPECT_NE(GetOrCreateSessionContext("other", true, {})->GetDeviceIdString(), id);

  // The restart: the registry goes (writing the preferences), a new context reads them.
  GetSessionContextRegistry().clear();
  // The old pointer died with the registry, so it is replaced before its next use.
  context = GetOrCreateSessionContext("media", false, {});
  EXPECT_EQ(context->GetDeviceIdString(), id);

  // Works on the preferences, not on the context. The same context must answer with the new
  // identifier, so it may not hold on to the old one.
  ResetDeviceIdentifier(context->prefs());
  const std::string fresh = context->GetDeviceIdString();
  EXPECT_NE(fresh, id);
  EXPECT_EQ(fresh.size(), id.size());

  BrowserHooks hooks;
  std::vector<std::pair<bool, std::string>> answers;
  // A named lambda, bound twice by copy; both copies append to the same vector through the
  // captured reference.
  auto record = [&answers](bool ok, std::string answer) { answers.emplace_back(ok, std::move(answer)); };
  hooks.AnswerDeviceIdString(context, base::BindOnce(record));
  engine::BrowserContext not_a_session;
  hooks.AnswerDeviceIdString(&not_a_session, base::BindOnce(record));
  // Both answers are compared without running a loop, so the hooks have to call back before they
  // return. A plain browser context is answered with false and an empty text.
  EXPECT_THAT(answers, ElementsAre(std::pair(true, fresh), std::pair(false, std::string())));
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// A session's network context is configured from the session, and hears of later TLS settings.
// The session's connection service (made once) opens the connections a request asks for to a
// real listening socket, in the session's own network context; requests it refuses open none,
// and a delegate hears of each that went out.
TEST_F(SessionContextTest, TheConnectionServiceWarmsUpTheSessionsConnections) {
  // Non-blocking, so that accept_all ends when no connection is waiting instead of stalling the
  // loop it is polled from.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 32), 0);
  // The address was bound with port 0, which lets the system choose a free port; this call reads
  // back the chosen one.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string server = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  std::vector<int> accepted;
  const auto accept_all = [&] {
    // Accepts until the call fails and returns the total so far, not the number of new
    // connections. The descriptors stay open until the end of the test.
    for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) accepted.push_back(fd);
    return accepted.size();
  };

  SessionContext* context = GetOrCreateSessionContext("warm", true, {});
  engine::ConnectionService* service = context->GetOrCreateConnectionService();
  ASSERT_EQ(service, context->GetOrCreateConnectionService());
  EXPECT_EQ(service->context(), context);
  context->GetDefaultStoragePartition();

  struct Recorder : engine::ConnectionService::Delegate {
    void OnConnectionsWarmedUp(const engine::PageUrl& url, const engine::ConnectionRequest& request) override {
      heard.push_back(url.path() + " " + request.origin.spec() + " x" + std::to_string(request.count) + " " +
                      request.partition_key.ToDebugString());
    }
    std::vector<std::string> heard;
  } recorder;
  // A second service over the same context, made here because it needs a delegate. Its connections
  // land on the same listener and add to the same count.
  engine::ConnectionService observed(&recorder, context);
  // The last column counts requests that went out, not connections: one request for three
  // connections gives 1. A count of zero, one above the maximum, or a URL without a host gives 0.
  const struct {
    const char* name;
    std::string url;
    int32_t count;
    size_t sent;
  } kCases[] = {
      {"three", server + "/three", 3, 1},
      {"none asked", server + "/none", 0, 0},
      {"too many", server + "/many", engine::kMaxWarmUpConnections + 1, 0},
      {"no host", "file:///tmp/x", 1, 0},
      {"the most", server + "/most", engine::kMaxWarmUpConnections, 1},
  };
  size_t expected = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const engine::PageUrl url = *engine::PageUrl::Parse(c.url);
    EXPECT_EQ(service->WarmUpConnections(url, {engine::ConnectionRequestForSite(url, c.count)}), c.sent);
    // Accumulates over the rows, as the accepted connections do: 3 after the first row, still 3
    // after the refused ones, then 3 plus the maximum.
    if (c.sent) expected += static_cast<size_t>(c.count);
    // A refused row meets this condition at once. Should it open a connection late, the exact
    // count in a following row would catch it.
    ASSERT_TRUE(engine::testing::RunUntil([&] { return accept_all() >= expected; }));
    EXPECT_EQ(accepted.size(), expected);
  }
  const engine::PageUrl url = *engine::PageUrl::Parse(server + "/heard");
  // Two requests in one call, one of them for zero connections. They are judged one by one: the
  // valid one goes out and the delegate hears of it alone.
  EXPECT_EQ(observed.WarmUpConnections(url, {engine::ConnectionRequestForSite(url, 2),
                                             engine::ConnectionRequestForSite(url, 0)}),
            1u);
  ASSERT_TRUE(engine::testing::RunUntil([&] { return accept_all() >= expected + 2; }));
  EXPECT_EQ(accepted.size(), expected + 2);
  EXPECT_THAT(recorder.heard, ElementsAre("/heard " + server + "/ x2 " + server + " " + server));
  for (int fd : accepted) ::close(fd);
  ::close(listener);
}

TEST_F(SessionContextTest, NetworkContextsAreConfiguredFromTheirSessions) {
  // Has to come before the sessions, which take the cache size from the switch when they are made.
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kDiskCacheSizeSwitch, "4096");
  SessionContext* persistent = GetOrCreateSessionContext("work", false, Options(kCacheOptionKey, false));
  SessionContext* in_memory = GetOrCreateSessionContext("work", true, {});
  // Set before the session's network context is first asked for, further down.
  persistent->SetSessionUserAgent("Work/1.0");
  auto revocation = std::make_unique<ipc::bindings::IpcValue80>();
  revocation->flag0 = true;
  persistent->ReplaceSslSettings(std::move(revocation));
  engine::BrowserContext not_a_session;

  BrowserHooks hooks;
  // The session in memory and the plain browser context expect the same: no data path, the default
  // user agent, the cache on and a cache size of 0 although the switch says 4096. The limit is
  // passed on for the persistent session alone.
  const struct {
    engine::BrowserContext* context;
    bool in_memory;
    base::FilePath data_path;
    std::string user_agent;
    bool cache;
    int32_t max_cache_size;
    bool revocation;
  } kCases[] = {
      {persistent, false, persistent->GetSessionDataPath(), "Work/1.0", false, 4096, true},
      {in_memory, true, base::FilePath(), hooks.GetUserAgent(), true, 0, false},
      {&not_a_session, true, base::FilePath(), hooks.GetUserAgent(), true, 0, false},
  };
  for (const auto& c : kCases) {
    // New parameter objects for every row, so that values from the previous context cannot make a
    // row pass.
    engine::NetworkContextParams params;
    engine::CertVerifierParams cert_verifier;
    hooks.ConfigureNetworkContextParams(c.context, &params, &cert_verifier);
    EXPECT_EQ(params.in_memory, c.in_memory);
    EXPECT_EQ(params.data_path, c.data_path);
    EXPECT_EQ(params.user_agent, c.user_agent);
    EXPECT_EQ(params.http_cache_enabled, c.cache);
    EXPECT_EQ(params.max_cache_size, c.max_cache_size);
    EXPECT_EQ(params.initial_ssl_config.revocation_checking_enabled, c.revocation);
    // The flag has to reach two places: the TLS configuration and the parameters of the
    // certificate verifier.
    EXPECT_EQ(cert_verifier.revocation_checking_enabled, c.revocation);
  }

  // The live network context must show the same values that the hooks produced for this session
  // above.
  engine::NetworkContext* network = persistent->GetNetworkContext();
  EXPECT_EQ(network->params().data_path, persistent->GetSessionDataPath());
  EXPECT_TRUE(network->ssl_config().revocation_checking_enabled);
  auto tls13 = std::make_unique<ipc::bindings::IpcValue80>();
  tls13->first_number = 1;
  persistent->ReplaceSslSettings(std::move(tls13));
  // The number 1 becomes 0x0304, the protocol code of TLS 1.3.
  EXPECT_EQ(network->ssl_config().version_min, 0x0304);
  // Settings are replaced as a whole, not merged: the new value leaves flag0 unset, so the
  // revocation checking asked for earlier is off again.
  EXPECT_FALSE(network->ssl_config().revocation_checking_enabled);
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// TLS settings changed on a session reach its live network context over the settings client's
// pipe, against an openssl server of TLS 1.3 only: a highest version of TLS 1.2 stops the
// handshake; once the pipe is closed the context keeps the last settings it got.
class SessionTlsSettingsTest : public SessionContextTest {
 protected:
  void SetUp() override {
    // The base comes first because the certificate is written into its temporary directory.
    SessionContextTest::SetUp();
    const auto [cert, key] = net::testing::MakeLocalCertificate(dir_.GetPath().value());
    ASSERT_FALSE(cert.empty());
    // OpenSSL takes its default trusted certificates from this file. The server's own certificate
    // is in it, so verification passes and a failing load can be put down to the protocol version.
    setenv("SSL_CERT_FILE", cert.c_str(), 1);
    port_ = net::testing::FreeLocalPort();
    server_ = std::make_unique<net::testing::TlsOnlyServer>(cert, key, port_);
    // Without this wait the first load could be refused simply because the server is still
    // starting.
    ASSERT_TRUE(net::testing::WaitForLocalPort(port_));
  }
  void TearDown() override {
    // The server stops before the base class takes down the sessions and, later, the directory
    // with its certificate and key.
    server_.reset();
    unsetenv("SSL_CERT_FILE");
    SessionContextTest::TearDown();
  }

  // The load's network error (0 with a 200).
  int32_t Load(engine::NetworkContext* network) {
    // Network errors are negative, and 1 stands for a load without a completion or with a status
    // other than 200. Tests that expect a value below zero therefore do not accept a loader that
    // merely went away.
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse("https://127.0.0.1:" + std::to_string(port_) + "/");
    testing::RecordingLoaderClient client;
    network->CreateUrlLoaderFactory()->CreateLoader(std::move(request), client.Bind());
    client.Wait();
    if (client.error() != 0) return client.error();
    return client.head && client.head->headers && client.head->headers->response_code() == 200 ? 0 : 1;
  }
  // Defaults with another highest version: code 0 gives 0x0303, TLS 1.2, while code 1 is the
  // default and lets the load from the TLS 1.3 server succeed.
  static std::unique_ptr<ipc::bindings::IpcValue80> Highest(uint32_t code) {
    auto settings = std::make_unique<ipc::bindings::IpcValue80>();
    ipc::bindings::InitIpcValue80(settings.get());
    settings->second_number = code;
    return settings;
  }

  int port_ = 0;
  std::unique_ptr<net::testing::TlsOnlyServer> server_;
};

TEST_F(SessionTlsSettingsTest, ChangesReachALiveContextAndAClosedClientKeepsTheLast) {
  SessionContext* session = GetOrCreateSessionContext("tls", true, {});
  engine::NetworkContext* network = session->GetNetworkContext();
  // Proves first that certificate and server work with the default settings, so the later failures
  // come from the changed version.
  EXPECT_EQ(Load(network), 0);
  ASSERT_TRUE(network->ssl_config_client_bound());

  // At most TLS 1.2: the server finds no version.
  session->ReplaceSslSettings(Highest(0));
  EXPECT_LT(Load(network), 0);
  EXPECT_EQ(network->ssl_config().version_max, 0x0303);
  // Raising the limit again must repair the same live context; it is not remade in between.
  session->ReplaceSslSettings(Highest(1));
  EXPECT_EQ(Load(network), 0);
  // Leaves the failing settings as the last ones received. A context that fell back to its
  // defaults after the pipe closes would then load successfully and be noticed.
  session->ReplaceSslSettings(Highest(0));
  EXPECT_LT(Load(network), 0);

  // The session's end of the pipe goes (a new client takes its place, unserved): the context
  // notices, and later settings do not reach it.
  ipc::core::IpcHandle unserved = 0, sending = 0;
  ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &unserved, &sending), ipc::core::kOk);
  // The session lets go of its former sending end here. The sending end of the new pipe now
  // belongs to the session, and the unserved one stays with the test.
  session->SetSessionTlsConfigClient(sending);
  // The close is noticed through the message loop, so the wait comes before the next replacement.
  ASSERT_TRUE(engine::testing::RunUntil([&] { return !network->ssl_config_client_bound(); }));
  session->ReplaceSslSettings(Highest(1));
  // The session now allows TLS 1.3 again, yet the load still fails: the change went into the new
  // pipe, which nobody reads.
  EXPECT_LT(Load(network), 0);
  EXPECT_EQ(network->ssl_config().version_max, 0x0303);
  ipc::core::Close(unserved);
}

}  // namespace
}  // namespace runtime
