#include "runtime/browser/session_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
#include "engine/common/testing/test_support.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/device_identifier.h"
#include "runtime/browser/net/cookie_change_relay.h"
#include "runtime/browser/permission_manager.h"
#include "runtime/browser/session_names.h"
#include "engine/browser/spellcheck/spell_check_service.h"
#include "runtime/renderer/text_service.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;

class SessionContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cookie relay watches over message pipes.
    engine::testing::EnsureIpcCoreForTests();
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    base_ = dir_.GetPath().Append("user-data");
    ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, base_));
    saved_command_line_ = *base::CommandLine::ForCurrentProcess();
  }
  void TearDown() override {
    GetSessionContextRegistry().clear();
    *base::CommandLine::ForCurrentProcess() = saved_command_line_;
    base::PathService::RemoveOverride(DIR_SESSION_BASE);
  }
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

TEST_F(SessionContextTest, KeysAndDataPaths) {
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
  EXPECT_EQ(std::set<SessionContext*>({standard, memory, named, by_path, partition_like_path, path_named_work}).size(),
            6u);
  // Kind first, then location, then the memory flag.
  std::vector<SessionContext*> order;
  for (const auto& [key, context] : GetSessionContextRegistry()) order.push_back(context.get());
  EXPECT_THAT(order, ElementsAre(standard, partition_like_path, named, memory, by_path, path_named_work));

  EXPECT_EQ(standard->GetSessionDataPath(), base_);
  EXPECT_EQ(memory->GetSessionDataPath(), base_);
  EXPECT_TRUE(memory->IsSessionInMemory());
  EXPECT_EQ(named->GetSessionDataPath(), base_.Append(kPartitionsDirName).Append("work"));
  EXPECT_EQ(by_path->GetSessionDataPath(), explicit_path);
  EXPECT_FALSE(by_path->IsSessionInMemory());
  EXPECT_EQ(path_named_work->GetSessionDataPath(), same_text);

  for (SessionContext* context : {standard, memory, named, by_path}) context->prefs()->CommitPendingWrite();
  std::string listing;
  int code = -1;
  ASSERT_TRUE(base::GetAppOutput({"/bin/sh", "-c", "cd '" + dir_.GetPath().value() + "' && find . -type f | sort"},
                                 &listing, &code));
  // The session kept in memory wrote nothing.
  EXPECT_EQ(listing, "./elsewhere/config.json\n./user-data/Partitions/work/config.json\n./user-data/config.json\n");
  std::string check;
  ASSERT_TRUE(base::GetAppOutput({"/usr/bin/python3", "-c",
                                  "import json, sys; d = json.load(open(sys.argv[1]));"
                                  " print(d['intl']['accepted_languages'])",
                                  base_.Append(kSessionPrefsFileName).value()},
                                 &check, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(check, "['de-AT']\n");
}

// A change waiting for its delayed write is written when the context goes.
TEST_F(SessionContextTest, PreferencesAreWrittenWhenTheContextGoes) {
  SessionContext* context = GetOrCreateSessionContext("kept", false, {});
  context->prefs()->CommitPendingWrite();
  ASSERT_TRUE(context->prefs()->SetString(kFileChooserDefaultPathPref, "/home/me"));
  const base::FilePath file = context->GetSessionDataPath().Append(kSessionPrefsFileName);
  GetSessionContextRegistry().clear();
  std::optional<std::string> text = base::ReadFileToString(file);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"/home/me\""), std::string::npos) << *text;
}

// A renderer of a session's page learns the session's spelling languages and folder.
TEST_F(SessionContextTest, RenderersGetTheSessionsSpellingLanguagesAndFolder) {
  SessionContext* kept = GetOrCreateSessionContext("spelling", false, {});
  SessionContext* memory = GetOrCreateSessionContext("spelling", true, {});
  for (SessionContext* context : {kept, memory}) {
    base::CommandLine none(base::FilePath("renderer"));
    AppendSpellingSwitches(context, &none);
    EXPECT_FALSE(none.HasSwitch(kSpellingLanguagesSwitch));  // no language yet
    Json::Value languages(Json::arrayValue);
    languages.append("en-US");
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
  EXPECT_FALSE(in_memory.HasSwitch(kSpellingDictionaryDirSwitch));
  // Checking turned off: nothing.
  kept->prefs()->SetBoolean(engine::kSpellcheckEnabledPref, false);
  base::CommandLine off(base::FilePath("renderer"));
  AppendSpellingSwitches(kept, &off);
  EXPECT_FALSE(off.HasSwitch(kSpellingLanguagesSwitch));
}

TEST_F(SessionContextTest, PartitionNamesStayOneComponentEach) {
  const std::vector<std::string> names = {".", "..", "a/b", "a\\b", std::string("x\0y", 3), "\xC3\xBC", "%41", "A"};
  std::set<std::string> components;
  for (const std::string& name : names) {
    const std::string component = PartitionNameToPathComponent(name);
    SCOPED_TRACE(component);
    EXPECT_FALSE(component.empty());
    EXPECT_NE(component, ".");
    EXPECT_NE(component, "..");
    EXPECT_EQ(component.find_first_of(std::string("/\\\0", 3)), std::string::npos);
    components.insert(component);
    SessionContext* context = GetOrCreateSessionContext(name, false, {});
    EXPECT_EQ(context->GetSessionDataPath().DirName(), base_.Append(kPartitionsDirName));
  }
  EXPECT_EQ(components.size(), names.size());
  EXPECT_EQ(PartitionNameToPathComponent("%41"), "%2541");
  EXPECT_EQ(PartitionNameToPathComponent(".."), "%2E%2E");
}

TEST_F(SessionContextTest, CacheOptionWinsOverTheSwitch) {
  struct Case {
    bool switch_present;
    std::optional<bool> option;
    bool enabled;
  } cases[] = {{false, std::nullopt, true}, {true, std::nullopt, false}, {true, true, true}, {false, false, false}};
  int n = 0;
  for (const Case& c : cases) {
    *base::CommandLine::ForCurrentProcess() = saved_command_line_;
    if (c.switch_present) base::CommandLine::ForCurrentProcess()->AppendSwitch(kDisableHttpCacheSwitch);
    SessionContext* context = GetOrCreateSessionContext("cache" + std::to_string(n++), true,
                                                        c.option ? Options(kCacheOptionKey, *c.option) : base::VariantValue());
    EXPECT_EQ(context->cache_enabled(), c.enabled) << n;
    EXPECT_EQ(context->GetNetworkContext()->params().http_cache_enabled, c.enabled) << n;
  }
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kDiskCacheSizeSwitch, "4096");
  EXPECT_EQ(GetOrCreateSessionContext("sized", true, {})->max_cache_size(), 4096);
}

TEST_F(SessionContextTest, UserAgentLoaderFactoryAndTlsSettings) {
  SessionContext* context = GetOrCreateSessionContext("ua", true, {});
  EXPECT_FALSE(context->GetSessionUserAgent().empty());
  context->SetSessionUserAgent("");
  EXPECT_EQ(context->GetSessionUserAgent(), "");
  EXPECT_EQ(context->GetOrCreateUrlLoaderFactory(), context->GetOrCreateUrlLoaderFactory());
  EXPECT_EQ(context->GetOrCreateProxyLookupQueue(), context->GetOrCreateProxyLookupQueue());

  struct Client : engine::SslConfigClient {
    void OnSslConfigUpdated(const engine::SslConfigRecord* config) override { seen.push_back(config ? config->version_min : 0); }
    std::vector<uint16_t> seen;
    base::WeakReferenceFactory<engine::SslConfigClient> weak_factory{this};
  } client;
  EXPECT_EQ(*context->CopySslSettings(), engine::SslConfigRecord());
  auto link = std::make_shared<engine::SslConfigLink>();
  link->client = client.weak_factory.GetWeakReference();
  context->SetSessionTlsConfigClient(link);
  auto tls13 = std::make_unique<engine::SslConfigRecord>();
  tls13->version_min = 0x0304;
  context->ReplaceSslSettings(std::move(tls13));
  context->ReplaceSslSettings(nullptr);
  EXPECT_THAT(client.seen, ElementsAre(0x0304, 0));
  EXPECT_EQ(context->CopySslSettings(), nullptr);
}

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
  std::unique_ptr<net::CookieChangeSubscription> dropped;
  auto first = RegisterCookieChangeCallback(
      relay, base::BindRepeating(
                 [](std::vector<std::string>* seen, std::unique_ptr<net::CookieChangeSubscription>* other,
                    const net::CookieChangeInfo& change) {
                   seen->push_back(change.cookie.name + (change.cause == net::CookieChangeCause::kInserted ? "+" : "-"));
                   other->reset();
                 },
                 &seen, &dropped));
  int dropped_calls = 0;
  dropped = RegisterCookieChangeCallback(
      relay, base::BindRepeating([](int* calls, const net::CookieChangeInfo&) { ++*calls; }, &dropped_calls));
  // Changes come as the change listener's messages.
  const auto deliver = [&](size_t count) {
    for (int turn = 0; turn < 5000 && seen.size() < count; ++turn) {
      base::RunLoop().RunUntilIdle();
      if (seen.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  context->GetNetworkContext()->GetCookieStore()->SetCookieFromLine("http://a.test/", "one=1", {});
  deliver(1);
  // The network context goes and comes back: the relay listens to the new store by itself.
  context->DropNetworkContext();
  context->GetNetworkContext()->GetCookieStore()->SetCookieFromLine("http://a.test/", "two=2", {});
  context->GetNetworkContext()->GetCookieStore()->DeleteAll();
  deliver(3);
  EXPECT_THAT(seen, ElementsAre("one+", "two+", "two-"));
  EXPECT_EQ(dropped_calls, 0) << "dropped during the first pass, before its turn";
  // A subscription that outlives the relay does nothing.
  GetSessionContextRegistry().clear();
  first.reset();
}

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
  permissions->GrantDevicePermission(40, origin, usb, context);
  EXPECT_TRUE(permissions->CheckDevicePermission(40, origin, usb, context));
  EXPECT_FALSE(permissions->CheckDevicePermission(40, "https://b.example", usb, context));
  EXPECT_FALSE(permissions->CheckDevicePermission(39, origin, usb, context));
  // Revoking removes every equal entry.
  permissions->RevokeDevicePermission(40, origin, usb, context);
  EXPECT_FALSE(permissions->CheckDevicePermission(40, origin, usb, context));

  // With a device handler the handler decides and a grant records nothing.
  std::vector<std::string> asked;
  permissions->InstallDeviceHandler(base::BindRepeating(
      [](std::vector<std::string>* log, const base::VariantValue& details) {
        log->push_back(details.Find(kDevicePermissionKey)->GetString() + " " + details.Find(kDeviceOriginKey)->GetString());
        return true;
      },
      &asked));
  permissions->GrantDevicePermission(38, origin, Device(std::nullopt, std::nullopt, nullptr, "p"), context);
  EXPECT_TRUE(permissions->CheckDevicePermission(38, origin, Device(std::nullopt, std::nullopt, nullptr, "p"), context));
  EXPECT_EQ(asked.size(), 1u);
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
  EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(context->GetDeviceIdString(), id);
  EXPECT_NE(GetOrCreateSessionContext("other", true, {})->GetDeviceIdString(), id);

  // The restart: the registry goes (writing the preferences), a new context reads them.
  GetSessionContextRegistry().clear();
  context = GetOrCreateSessionContext("media", false, {});
  EXPECT_EQ(context->GetDeviceIdString(), id);

  ResetDeviceIdentifier(context->prefs());
  const std::string fresh = context->GetDeviceIdString();
  EXPECT_NE(fresh, id);
  EXPECT_EQ(fresh.size(), id.size());

  BrowserHooks hooks;
  std::vector<std::pair<bool, std::string>> answers;
  auto record = [&answers](bool ok, std::string answer) { answers.emplace_back(ok, std::move(answer)); };
  hooks.AnswerDeviceIdString(context, base::BindOnce(record));
  engine::BrowserContext not_a_session;
  hooks.AnswerDeviceIdString(&not_a_session, base::BindOnce(record));
  EXPECT_THAT(answers, ElementsAre(std::pair(true, fresh), std::pair(false, std::string())));
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// A session's network context is configured from the session, and hears of later TLS settings.
TEST_F(SessionContextTest, NetworkContextsAreConfiguredFromTheirSessions) {
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kDiskCacheSizeSwitch, "4096");
  SessionContext* persistent = GetOrCreateSessionContext("work", false, Options(kCacheOptionKey, false));
  SessionContext* in_memory = GetOrCreateSessionContext("work", true, {});
  persistent->SetSessionUserAgent("Work/1.0");
  auto revocation = std::make_unique<engine::SslConfigRecord>();
  revocation->revocation_checking_enabled = true;
  persistent->ReplaceSslSettings(std::move(revocation));
  engine::BrowserContext not_a_session;

  BrowserHooks hooks;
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
    engine::NetworkContextParams params;
    engine::CertVerifierParams cert_verifier;
    hooks.ConfigureNetworkContextParams(c.context, &params, &cert_verifier);
    EXPECT_EQ(params.in_memory, c.in_memory);
    EXPECT_EQ(params.data_path, c.data_path);
    EXPECT_EQ(params.user_agent, c.user_agent);
    EXPECT_EQ(params.http_cache_enabled, c.cache);
    EXPECT_EQ(params.max_cache_size, c.max_cache_size);
    EXPECT_EQ(params.initial_ssl_config.revocation_checking_enabled, c.revocation);
    EXPECT_EQ(cert_verifier.revocation_checking_enabled, c.revocation);
  }

  engine::NetworkContext* network = persistent->GetNetworkContext();
  EXPECT_EQ(network->params().data_path, persistent->GetSessionDataPath());
  EXPECT_TRUE(network->ssl_config().revocation_checking_enabled);
  auto tls13 = std::make_unique<engine::SslConfigRecord>();
  tls13->version_min = 0x0304;
  persistent->ReplaceSslSettings(std::move(tls13));
  EXPECT_EQ(network->ssl_config().version_min, 0x0304);
  EXPECT_FALSE(network->ssl_config().revocation_checking_enabled);
}

}  // namespace
}  // namespace runtime
