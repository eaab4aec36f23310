// The engine's extension layer: the manifest reader, extension ids, per-context services, the
// registrar with the extension preferences, the messages reader, and calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/message_loop.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/api_client.h"
#include "engine/browser/extensions/api_delegates.h"
#include "engine/browser/extensions/api_provider.h"
#include "engine/browser/extensions/context_services.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/extension_function.h"
#include "engine/browser/extensions/extension_prefs.h"
#include "engine/browser/extensions/extension_registrar.h"
#include "engine/browser/extensions/extension_system.h"
#include "engine/browser/extensions/features.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "engine/browser/extensions/message_bundle.h"
#include "engine/browser/prefs/in_memory_pref_store.h"
#include "engine/browser/prefs/pref_registry.h"
#include "engine/browser/prefs/pref_service.h"
#include "fuzz/corpus_files.h"
#include "fuzz/extensions/extension_files_input.h"
#include "fuzz/extensions/extension_messaging_input.h"

namespace engine::extensions {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

// A context with preferences held in memory, live for per-context services.
class PrefsContext : public BrowserContext {
 public:
  // The preferences are registered before the registry is handed to the factory, and the context
  // is marked live last, so a service made for it finds GetPrefs() ready.
  explicit PrefsContext(base::FilePath path = base::FilePath("/tmp")) : BrowserContext(std::move(path), false) {
    auto registry = base::MakeRefCounted<PrefRegistry>();
    ExtensionPrefs::RegisterPrefs(registry.get());
    PrefServiceFactory factory;
    factory.set_user_prefs(base::MakeRefCounted<InMemoryPrefStore>());
    prefs_ = factory.Create(std::move(registry));
    ContextServiceManager::GetInstance()->MarkContextLive(this);
  }
  // The destructor's body runs before the members go, so the services are shut down and deleted
  // while `prefs_` still exists.
  ~PrefsContext() override { ContextServiceManager::GetInstance()->DestroyServicesForContext(this); }
  PrefService* GetPrefs() const override { return prefs_.get(); }

 private:
  std::unique_ptr<PrefService> prefs_;
};

// Text that does not parse fails the test without stopping it: the caller goes on with an empty
// manifest.
base::VariantValue::Dict Manifest(const std::string& json) {
  std::string error;
  std::optional<base::VariantValue::Dict> manifest = ParseManifestText(json, &error);
  EXPECT_TRUE(manifest) << error;
  return manifest.value_or(base::VariantValue::Dict());
}

// The table holds manifests that must load or fail with a given error; the part after it checks
// what a manifest with unknown members still yields.
TEST(ExtensionManifestTest, RequiredKeysAndWarnings) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // `error` is only a part of the expected message, mostly the name of the key at fault, so the
  // rest of the wording can change without touching the table.
  struct Case {
    const char* manifest;
    const char* error;  // null: loads
  } cases[] = {
      {R"({"manifest_version": 3, "name": "A", "version": "1.2.3.4"})", nullptr},
      {R"({"name": "A", "version": "1"})", "manifest_version"},
      {R"({"manifest_version": 1, "name": "A", "version": "1"})", "manifest_version"},
      {R"({"manifest_version": 2, "version": "1"})", "'name'"},
      {R"({"manifest_version": 2, "name": "", "version": "1"})", "'name'"},
      {R"({"manifest_version": 2, "name": "A"})", "'version'"},
      {R"({"manifest_version": 2, "name": "A", "version": "1.2.3.4.5"})", "'version'"},
      {R"({"manifest_version": 2, "name": "A", "version": "1.070000"})", "'version'"},
      {R"({"manifest_version": 2, "name": "A", "version": "1", "default_locale": "de"})", "default locale"},
      {R"({"manifest_version": 2, "name": "A", "version": "1", "import": [{"id": "nope"}]})", "'import'"},
      {R"({"manifest_version": 2, "name": "A", "version": "1", "permissions": [3]})", "'permissions'"},
  };
  // The error text is made anew for each row, so a message left by one manifest cannot satisfy the
  // next one's check.
  for (const Case& c : cases) {
    std::string error;
    std::shared_ptr<const Extension> extension =
        Extension::Create(dir.GetPath(), kUnpackedLocation, Manifest(c.manifest), 0, &error);
    if (!c.error) {
      EXPECT_TRUE(extension) << c.manifest << ": " << error;
    } else {
      EXPECT_FALSE(extension) << c.manifest;
      EXPECT_THAT(error, HasSubstr(c.error)) << c.manifest;
    }
  }

  // An unknown key ("colour") and an unknown permission ("teleport") do not stop the load; each
  // leaves one install warning instead.
  std::string error;
  std::shared_ptr<const Extension> extension = Extension::Create(
      dir.GetPath(), kUnpackedLocation,
      Manifest(R"({"manifest_version": 3, "name": "N", "version": "2.0", "colour": "red",
                   "permissions": ["tabs", "teleport"], "import": [{"id": "abcdefghijklmnopabcdefghijklmnop"}]})"),
      kFollowSymlinksAnywhere, &error);
  ASSERT_TRUE(extension) << error;
  EXPECT_EQ(extension->name(), "N");
  EXPECT_EQ(extension->version(), "2.0");
  EXPECT_EQ(extension->creation_flags(), kFollowSymlinksAnywhere);
  // The unknown permission stays in the list and HasPermission finds it, so having a permission
  // here only means that the manifest asks for it.
  EXPECT_THAT(extension->permissions(), ElementsAre("tabs", "teleport"));
  EXPECT_TRUE(extension->HasPermission("teleport"));
  EXPECT_THAT(extension->imports(), ElementsAre("abcdefghijklmnopabcdefghijklmnop"));
  EXPECT_EQ(extension->base_url(), "brontile-add-ons://" + extension->id() + "/");
  // The order of the warnings is part of the check: the one about the permission comes before the
  // one about the unrecognized key.
  ASSERT_EQ(extension->install_warnings().size(), 2u);
  EXPECT_EQ(extension->install_warnings()[0].key, "permissions");
  EXPECT_THAT(extension->install_warnings()[0].message, HasSubstr("teleport"));
  EXPECT_EQ(extension->install_warnings()[1], (InstallWarning{UnrecognizedKeyMessage("colour"), "colour"}));

  // Three texts the reader must refuse: valid JSON whose top level is no object, a text that
  // breaks off, and arrays nested 200 deep.
  EXPECT_FALSE(ParseManifestText("[1, 2]", &error));
  EXPECT_FALSE(ParseManifestText("{\"a\": ", &error));
  EXPECT_FALSE(ParseManifestText(std::string(200, '[') + std::string(200, ']'), &error));
}

// An unpacked extension has its id from its directory, so the preferences and the registry find it
// again as long as it stays in place.
TEST(ExtensionManifestTest, IdsAreStablePerDirectory) {
  base::ScopedTempDir one, two;
  ASSERT_TRUE(one.CreateUniqueTempDir());
  ASSERT_TRUE(two.CreateUniqueTempDir());
  const std::string id = GenerateIdForPath(one.GetPath());
  EXPECT_TRUE(IsValidExtensionId(id)) << id;
  EXPECT_EQ(GenerateIdForPath(one.GetPath()), id);
  // "sub" was not created, so the ".." has to be resolved from the path's text for both spellings
  // to give one id.
  EXPECT_EQ(GenerateIdForPath(one.GetPath().Append("sub").Append("..")), id);
  EXPECT_NE(GenerateIdForPath(two.GetPath()), id);
  EXPECT_FALSE(IsValidExtensionId("abc"));
  // The length of 32 is right, but "q" lies outside the letters a to p that an id is written in.
  EXPECT_FALSE(IsValidExtensionId(std::string(32, 'q')));
}

// Records the order services are made, shut down and deleted in.
std::vector<std::string>* g_events = nullptr;

// Writes through `g_events` without a null check, also in its destructor, so the test must keep
// the pointer set for as long as one of these services lives.
class RecordingService : public ContextService {
 public:
  explicit RecordingService(std::string name) : name_(std::move(name)) { g_events->push_back("make " + name_); }
  ~RecordingService() override { g_events->push_back("delete " + name_); }
  void Shutdown() override { g_events->push_back("shutdown " + name_); }

 private:
  std::string name_;
};

// A factory that joins the shared service manager when it is made and names the factories its
// service needs. Those must exist first, as the constructor takes pointers to them.
class RecordingFactory : public ContextServiceFactory {
 public:
  RecordingFactory(std::string name, std::vector<RecordingFactory*> dependencies, bool with_context = false)
      : ContextServiceFactory(std::move(name), ContextServiceManager::GetInstance()), with_context_(with_context) {
    for (RecordingFactory* dependency : dependencies) DependsOn(dependency);
  }
  ~RecordingFactory() override = default;

 private:
  // The service takes the factory's name, so the recorded events and the manager's list of service
  // names can be compared directly.
  std::unique_ptr<ContextService> BuildServiceInstanceFor(BrowserContext* context) const override {
    return std::make_unique<RecordingService>(name());
  }
  // True makes CreateServicesForContext build the service; with false it waits until someone asks
  // for it.
  bool ServiceIsCreatedWithContext() const override { return with_context_; }
  bool with_context_;
};

// The factories form a small graph, Top on Middle and Base, Middle on Base, with Eager apart from
// them. The events are declared before the factories and so outlive them.
TEST(ContextServicesTest, DependenciesFirstAndShutdownInReverse) {
  std::vector<std::string> events;
  g_events = &events;
  RecordingFactory base_factory("test.Base", {});
  RecordingFactory middle("test.Middle", {&base_factory});
  RecordingFactory top("test.Top", {&middle, &base_factory});
  RecordingFactory eager("test.Eager", {}, true);
  {
    BrowserContext context;
    EXPECT_FALSE(top.GetServiceForContext(&context, true)) << "a context not live has no services";
    ContextServiceManager::GetInstance()->MarkContextLive(&context);
    // With false as its second argument the call only looks up an existing service, and none has
    // been made yet.
    EXPECT_FALSE(top.GetServiceForContext(&context, false));
    // Makes only test.Eager, the one factory that asks to be created with the context.
    ContextServiceManager::GetInstance()->CreateServicesForContext(&context);
    ContextService* service = top.GetServiceForContext(&context, true);
    ASSERT_TRUE(service);
    // A second request returns the same object: there is one service per factory and context.
    EXPECT_EQ(top.GetServiceForContext(&context, true), service);
    // The names stand in order of creation. Eager came first, and the request for Top then pulled
    // in Base and Middle before Top itself was built.
    EXPECT_THAT(ContextServiceManager::GetInstance()->ServiceNamesForTesting(&context),
                ElementsAre("test.Eager", "test.Base", "test.Middle", "test.Top"));
    // Drops the "make" entries, so that the next check sees the teardown alone.
    events.clear();
    ContextServiceManager::GetInstance()->DestroyServicesForContext(&context);
    // Teardown has two passes, each in reverse order of creation: all services are shut down
    // before the first is deleted. During Shutdown a service can therefore still reach the ones it
    // depends on.
    EXPECT_THAT(events, ElementsAre("shutdown test.Top", "shutdown test.Middle", "shutdown test.Base",
                                    "shutdown test.Eager", "delete test.Top", "delete test.Middle",
                                    "delete test.Base", "delete test.Eager"));
    EXPECT_FALSE(base_factory.GetServiceForContext(&context, true)) << "a context whose services went makes none";
  }
  // `events` is local to this test, so the global must not keep pointing at it.
  g_events = nullptr;
}

// Tells what the registry's observers hear.
class RegistryLog : public ExtensionRegistry::Observer {
 public:
  // Each event becomes one line of text, so a test can compare the whole sequence, order included,
  // in a single check.
  void OnExtensionLoaded(const ExtensionInfo& info) override { events.push_back("loaded " + info.name); }
  void OnExtensionReady(const ExtensionInfo& info) override { events.push_back("ready " + info.name); }
  void OnExtensionUnloaded(const ExtensionInfo& info) override {
    // The reason is written as its number. The registrar test below sees 1 for a reload, 2 for a
    // replacement by the same id and 3 for an uninstall.
    events.push_back("unloaded " + info.name + " " + std::to_string(info.unload_reason));
  }
  std::vector<std::string> events;
};

// Stands in for the embedder and only takes notes. Its LoadExtensionForReload loads nothing, so
// after a reload the extension stays away until the test adds it again.
class RecordingDelegate : public ExtensionRegistrar::Delegate {
 public:
  void PreAddExtension(const Extension& extension, const Extension* old_extension) override {
    pre_adds.push_back(extension.name() + (old_extension ? " replacing" : ""));
  }
  void LoadExtensionForReload(const std::string& id, const base::FilePath& path, LoadErrorBehavior behavior) override {
    reloads.push_back(path.value());
  }
  std::vector<std::string> pre_adds;
  std::vector<std::string> reloads;
};

// Follows one extension id through add, replace, reload, disable, enable and uninstall. Each step
// starts from the state the one before it left, so the order of the blocks matters.
TEST(ExtensionRegistrarTest, AddRemoveReloadAndPreferences) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  PrefsContext context;
  RecordingDelegate delegate;
  ExtensionRegistrar registrar(&context, &delegate);
  RegistryLog log;
  registrar.registry()->AddObserver(&log);
  std::string error;
  // Each manifest made here belongs to the same directory, so they all share one id and differ
  // only in name; that is why first->id() serves for the later ones too.
  auto make = [&](const char* name) {
    return Extension::Create(dir.GetPath(), kUnpackedLocation,
                             Manifest(std::string(R"({"manifest_version": 2, "version": "1", "name": ")") + name + "\"}"),
                             0, &error);
  };
  std::shared_ptr<const Extension> first = make("first");
  ASSERT_TRUE(first);
  registrar.AddExtension(first);
  EXPECT_TRUE(registrar.registry()->IsEnabled(first->id()));
  EXPECT_EQ(registrar.registry()->GetEnabledExtension(first->id()), first);
  // The same directory again replaces it.
  registrar.AddExtension(make("second"));
  // The delegate is told before the change and gets the old extension as well, which is how the
  // second add is known as a replacement.
  EXPECT_THAT(delegate.pre_adds, ElementsAre("first", "second replacing"));
  // The old extension is unloaded before the new one is announced, so an observer does not see two
  // loaded extensions of one id.
  EXPECT_THAT(log.events, ElementsAre("loaded first", "ready first", "unloaded first 2", "loaded second", "ready second"));

  log.events.clear();
  // Succeeds although the delegate loads nothing: the result covers the unload and the request to
  // load again, not the arrival of a new extension.
  EXPECT_TRUE(registrar.ReloadExtension(first->id(), kLoadErrorQuiet));
  EXPECT_THAT(delegate.reloads, ElementsAre(dir.GetPath().value()));
  EXPECT_THAT(log.events, ElementsAre("unloaded second 1"));
  ExtensionPrefs* prefs = ExtensionPrefs::Get(&context);
  ASSERT_TRUE(prefs);
  // The reload leaves its mark in the preferences, not in the registry, so it is still there when
  // the extension is next added.
  EXPECT_TRUE(prefs->IsExtensionDisabled(first->id()));
  EXPECT_THAT(prefs->GetDisableReasons(first->id()), ElementsAre(kDisableReload));
  // The extension is no longer installed after the first reload, so there is no path to load it
  // from.
  EXPECT_FALSE(registrar.ReloadExtension(first->id(), kLoadErrorQuiet)) << "nothing left to reload";

  // A disabled extension goes to the disabled set; taking its last reason away enables it.
  registrar.AddExtension(make("third"));
  // "third" was added while the reload reason was still stored, so it is installed but not
  // enabled.
  EXPECT_FALSE(registrar.registry()->IsEnabled(first->id()));
  EXPECT_TRUE(registrar.registry()->GetInstalledExtension(first->id()));
  // The reason is taken away and the id is marked enabled before "fourth" is added, and that add
  // then places it in the enabled set.
  prefs->RemoveDisableReason(first->id(), kDisableReload);
  prefs->SetExtensionEnabled(first->id());
  registrar.AddExtension(make("fourth"));
  EXPECT_TRUE(registrar.registry()->IsEnabled(first->id()));

  // The value is odd and lies above 2^53 (9007199254740992), so a double could not hold it
  // exactly. Getting the same digits back shows that the time is not stored as a floating-point
  // number.
  prefs->SetInstallTime(first->id(), base::Time::FromInternalValue(13345678901234567));
  EXPECT_EQ(prefs->GetInstallTimeText(first->id()), "13345678901234567");
  log.events.clear();
  EXPECT_TRUE(registrar.RemoveExtension(first->id(), kUnloadUninstall));
  EXPECT_THAT(log.events, ElementsAre("unloaded fourth 3"));
  EXPECT_FALSE(registrar.registry()->GetInstalledExtension(first->id()));
  EXPECT_EQ(prefs->GetInstallTimeText(first->id()), "") << "an uninstall forgets the preferences";
  // A second removal finds nothing and says so with false.
  EXPECT_FALSE(registrar.RemoveExtension(first->id(), kUnloadUninstall));
  // `log` is destroyed before the registrar and the context, so it has to leave the observer list
  // first.
  registrar.registry()->RemoveObserver(&log);
}

// The first half reads single message files, the second merges several folders and locales into
// one map.
TEST(MessageBundleTest, PlaceholdersCaseAndOrder) {
  std::string error;
  std::optional<MessageSubstitutionMap> map = ParseMessagesFile(
      R"({"Greeting": {"message": "Hello $Who$, $$5 $missing$", "placeholders": {"who": {"content": "you"}}},
          "plain": {"message": "x"}})",
      &error);
  ASSERT_TRUE(map) << error;
  // Names are folded to lower case, so "Greeting" is found as "greeting" and $Who$ uses the
  // placeholder "who". "$$5" becomes "$5", and $missing$ has no placeholder and stays as written.
  EXPECT_THAT(*map, ElementsAre(Pair("greeting", "Hello you, $5 $missing$"), Pair("plain", "x")));
  // The faults in turn: no object at the top, an entry that is no object, a message that is no
  // string, a name that starts with "@@", and a placeholder without content.
  for (const char* bad : {"[]", R"({"a": 1})", R"({"a": {"message": 2}})", R"({"@@x": {"message": "y"}})",
                          R"({"a": {"message": "y", "placeholders": {"p": {}}}})"})
    EXPECT_FALSE(ParseMessagesFile(bad, &error)) << bad;

  base::ScopedTempDir own, module;
  ASSERT_TRUE(own.CreateUniqueTempDir());
  ASSERT_TRUE(module.CreateUniqueTempDir());
  // An ASSERT inside a lambda leaves only the lambda, so after a failed write the test itself goes
  // on.
  auto write = [](const base::FilePath& dir, const char* locale, const char* json) {
    const base::FilePath folder = dir.Append(kLocalesDirName).Append(locale);
    ASSERT_TRUE(base::CreateDirectory(folder));
    ASSERT_TRUE(base::WriteFile(folder.Append(kMessagesFileName), json));
  };
  write(own.GetPath(), "en", R"({"a": {"message": "own en"}, "b": {"message": "own en b"}})");
  write(own.GetPath(), "de", R"({"a": {"message": "own de"}})");
  write(module.GetPath(), "en", R"({"b": {"message": "module b"}, "c": {"message": "module c"}})");
  write(module.GetPath(), "fr", "not json");
  // The extension's own folder comes first and the module's second, with "en" as the default
  // locale and "de" as the current one; the module has no "de" folder, which is no error.
  MessageSubstitutionMap messages =
      LoadMessageSubstitutionMap({own.GetPath(), module.GetPath()}, "id", "en", "de", false);
  // For "a" the current locale beats the default one within the same folder.
  EXPECT_EQ(messages["a"], "own de");
  // The own folder wins even with its default locale: "b" has no German text there, yet the
  // module's "b" does not replace the English one.
  EXPECT_EQ(messages["b"], "own en b");
  EXPECT_EQ(messages["c"], "module c");
  // The names that start with "@@" are added by the loader from its arguments, which is why a
  // messages file may not define them.
  EXPECT_EQ(messages["@@extension_id"], "id");
  EXPECT_EQ(messages["@@ui_locale"], "de");
  // The "fr" file is not JSON and adds nothing. The module's "en" file, which does hold "b", is
  // not read in its place, as "en" is neither locale asked for here.
  EXPECT_EQ(LoadMessageSubstitutionMap({module.GetPath()}, "id", "fr", "", false).count("b"), 0u);
}

// Answers its one integer argument doubled, now or later, or fails its argument check.
class DoubleFunction : public ExtensionFunction {
 public:
  // Holds a reference to the call that promised a later answer, which keeps it alive after Run
  // returns. A test must move it out, or the object stays until the next such call or the end of
  // the program.
  static inline base::RefPtr<DoubleFunction> last;
  ResponseAction Run() override {
    // A failed check ends Run at this point and answers with kBadMessage, so the lines below may
    // rely on exactly one integer.
    EXTENSION_FUNCTION_VALIDATE(args().size() == 1 && args()[0].is_int());
    // A negative number selects the late answer: 21 gives 42 at once, while -1 gives nothing until
    // someone calls Respond.
    if (args()[0].GetInt() < 0) {
      last = base::RefPtr<DoubleFunction>(this);
      return RespondLater();
    }
    return RespondNow(OneArgument(base::VariantValue(args()[0].GetInt() * 2)));
  }

 private:
  // Private, so that only the reference count can delete the object.
  ~DoubleFunction() override = default;
};

// `type` starts out as kSucceeded, so it means nothing while `count` is 0. `count` also shows a
// call that was answered twice.
struct Answer {
  int count = 0;
  ResponseType type = ResponseType::kSucceeded;
  base::VariantValue::List values;
  std::string error;
};

// The callback holds a plain pointer, so the Answer must live until the callback has run or has
// been dropped.
ExtensionFunction::ResponseCallback Record(Answer* answer) {
  return base::BindOnce(
      [](Answer* answer, ResponseType type, base::VariantValue::List values, std::string error) {
        ++answer->count;
        answer->type = type;
        answer->values = std::move(values);
        answer->error = std::move(error);
      },
      answer);
}

// The tests' own interfaces beside the engine's core ones: "test" for everyone, "guarded" behind a
// permission, "acted" behind a manifest key, "builtin" for built-in extensions, "modern" from
// manifest version 3, and two rows that can never be met.
constexpr std::string_view kNeedsGuard[] = {"permission:guard"};
// Each requirement is written as a kind, a colon and a name: a manifest key here, a permission or
// another interface in the rows beside it.
constexpr std::string_view kNeedsAction[] = {"manifest:action"};
constexpr std::string_view kNeedsSecret[] = {"permission:secret"};
// The interface "loop" requires itself, so the check has to notice the circle instead of following
// it without end.
constexpr std::string_view kNeedsItself[] = {"api:loop"};
// "elsewhere" is none of the kinds used by the other rows, so this requirement cannot be met by
// any manifest.
constexpr std::string_view kNeedsNothingKnown[] = {"elsewhere:x"};
// Supplies only feature rows; the schema, permission and handler parts of the interface are left
// empty.
class TestApiProvider : public ExtensionsApiProvider {
 public:
  bool IsApiSchemaGenerated(std::string_view name) override { return false; }
  std::string_view GetApiSchema(std::string_view name) override { return {}; }
  void RegisterPermissions(PermissionsRegistry* registry) override {}
  void RegisterManifestHandlers() override {}
  // A row gives the interface's name, its requirements, whether it is for built-in extensions only
  // and the lowest manifest version. Whatever is left out places no limit.
  void AddApiFeatures(FeatureProvider* provider) override {
    for (const FeatureDefinition& row : std::initializer_list<FeatureDefinition>{
             {"test", {}},
             {"guarded", kNeedsGuard},
             {"acted", kNeedsAction},
             {"builtin", {}, true},
             {"modern", {}, false, 3},
             {"secretive", kNeedsSecret},
             {"loop", kNeedsItself},
             {"odd", kNeedsNothingKnown},
             // A later row of a name replaces the core one.
             {"i18n", kNeedsGuard},
         })
      provider->AddFeature(row);
  }
  void AddManifestFeatures(FeatureProvider* provider) override { provider->AddFeature({"action", {}}); }
  // "secret" is itself kept for built-in extensions. Another extension may write it in its
  // manifest, but that does not meet a requirement for it.
  void AddPermissionFeatures(FeatureProvider* provider) override {
    provider->AddFeature({"guard", {}});
    provider->AddFeature({"secret", {}, true});
  }
};

// Installed while it lives: the core provider, then the tests'.
class ScopedTestClient {
 public:
  // The order of the providers counts: the tests' "i18n" row must come after the core one to
  // replace it. The client is installed only once both are in.
  ScopedTestClient() {
    client_.AddApiProvider(CreateCoreExtensionsApiProvider());
    client_.AddApiProvider(std::make_unique<TestApiProvider>());
    SetExtensionsClient(&client_);
  }
  // The installed pointer is cleared in the destructor's body, before `client_` itself goes away.
  ~ScopedTestClient() { SetExtensionsClient(nullptr); }
  ExtensionsClient& client() { return client_; }

 private:
  ExtensionsClient client_;
};

// Checks the tables first without a client, then row by row for ordinary extensions, then for a
// built-in one, and last after a provider is added.
TEST(FeatureTest, TheTablesDecideWhatAnExtensionMayUse) {
  // `fields` is pasted into the manifest after name and version, so each caller supplies
  // manifest_version itself. The location decides whether the extension counts as built in.
  auto make = [](const std::string& fields, int location = kUnpackedLocation) {
    std::string error;
    std::shared_ptr<const Extension> extension =
        Extension::Create(base::FilePath("/ext/features"), location,
                          Manifest(R"({"name": "f", "version": "1", )" + fields + "}"), 0, &error);
    EXPECT_TRUE(extension) << error;
    return extension;
  };
  {
    // Without a client there is no table: nothing is available.
    std::shared_ptr<const Extension> plain = make(R"("manifest_version": 3)");
    // Has to run before the client is installed below: even "runtime", which is open to everyone
    // afterwards, is refused here.
    EXPECT_FALSE(IsApiAvailable("runtime", *plain).available);
    EXPECT_TRUE(GetAvailableApis(*plain).empty());
  }
  // Declared outside the block above, so the client stays installed for the whole rest of the
  // test.
  ScopedTestClient installed;
  // `api` may name a member: "guarded.call" has no row of its own and is judged by the one for
  // "guarded". "teleport.go" stays refused although the manifest asks for a permission of that
  // name, as no interface is called so.
  struct Case {
    const char* fields;
    const char* api;
    bool available;
    const char* why;  // a part of the reason when unavailable
  } cases[] = {
      {R"("manifest_version": 3)", "runtime", true, ""},
      {R"("manifest_version": 3)", "test.double", true, ""},
      {R"("manifest_version": 3)", "guarded", false, "does not ask for the permission 'guard'"},
      {R"("manifest_version": 3, "permissions": ["guard"])", "guarded.call", true, ""},
      {R"("manifest_version": 3, "permissions": ["guard"])", "i18n", true, ""},
      {R"("manifest_version": 3)", "i18n", false, "'guard'"},
      {R"("manifest_version": 3)", "acted", false, "no manifest key 'action'"},
      {R"("manifest_version": 3, "action": {})", "acted", true, ""},
      {R"("manifest_version": 3)", "builtin", false, "built into the program"},
      {R"("manifest_version": 2)", "modern", false, "manifest version 3"},
      {R"("manifest_version": 3)", "modern", true, ""},
      {R"("manifest_version": 3, "permissions": ["secret"])", "secretive", false, "built into the program"},
      {R"("manifest_version": 3)", "loop", false, "depends on itself"},
      {R"("manifest_version": 3)", "odd", false, "names no feature"},
      {R"("manifest_version": 3)", "teleport", false, "not one this program offers"},
      {R"("manifest_version": 3, "permissions": ["teleport"])", "teleport.go", false, "not one this program offers"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<const Extension> extension = make(c.fields);
    FeatureAvailability availability = IsApiAvailable(c.api, *extension);
    EXPECT_EQ(availability.available, c.available) << c.fields << " " << c.api << ": " << availability.message;
    // An available feature must carry no message, so a caller can take a non-empty one for a
    // refusal.
    if (c.available)
      EXPECT_TRUE(availability.message.empty());
    else
      EXPECT_THAT(availability.message, HasSubstr(c.why)) << c.api;
  }
  // Built-in extensions get the rows meant for them.
  std::shared_ptr<const Extension> builtin = make(R"("manifest_version": 3, "permissions": ["secret"])", kComponentLocation);
  EXPECT_TRUE(IsApiAvailable("builtin", *builtin).available);
  EXPECT_TRUE(IsApiAvailable("secretive", *builtin).available);
  // The list comes in alphabetical order and holds top-level names only. The manifest's "action"
  // key admits "acted" and version 3 admits "modern"; "guarded" and "i18n" miss the permission,
  // "builtin" and "secretive" want a built-in extension, and "loop" and "odd" cannot be met.
  EXPECT_THAT(GetAvailableApis(*make(R"("manifest_version": 3, "action": {})")),
              ElementsAre("acted", "modern", "runtime", "test"));
  EXPECT_TRUE(IsFeatureAvailable(FeatureKind::kManifest, "action", *make(R"("manifest_version": 3, "action": {})")).available);
  // This manifest does not ask for "storage", so the permission is not available to it.
  EXPECT_FALSE(IsFeatureAvailable(FeatureKind::kPermission, "storage", *make(R"("manifest_version": 3)")).available);

  // A provider added later fills the tables again.
  const size_t rows = installed.client().GetFeatureProvider(FeatureKind::kApi)->size();
  // Inherits the manifest and permission rows of its base and replaces the interface rows by a
  // single new one, so the interface table must grow by exactly one.
  class LateProvider : public TestApiProvider {
   public:
    void AddApiFeatures(FeatureProvider* provider) override { provider->AddFeature({"late", {}}); }
  };
  installed.client().AddApiProvider(std::make_unique<LateProvider>());
  // The provider is fetched anew and not kept from above, so the check does not depend on the old
  // table object surviving the addition.
  EXPECT_EQ(installed.client().GetFeatureProvider(FeatureKind::kApi)->size(), rows + 1);
}

// Sends calls through the dispatcher one after another: answered, refused, unknown, from the wrong
// process, badly formed and answered late. The function registry is shared by the whole program,
// so what is registered here is also taken out again.
TEST(ExtensionFunctionTest, DispatchAnswers) {
  ScopedTestClient installed;
  base::MessageLoop loop;
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  ExtensionFunctionRegistry::GetInstance()->Register<DoubleFunction>("test.double");
  // Held by pointer, so that the test can destroy the context while a call is still waiting for
  // its answer.
  auto context = std::make_unique<PrefsContext>();
  std::string error;
  std::shared_ptr<const Extension> extension =
      Extension::Create(dir.GetPath(), kUnpackedLocation,
                        Manifest(R"({"manifest_version": 2, "name": "calls", "version": "1"})"), 0, &error);
  ASSERT_TRUE(extension);
  // A call needs both entries: the extension enabled in the registry and its process in the
  // process map.
  ExtensionRegistry::CreateForContext(context.get())->AddEnabledExtension(extension);
  constexpr int kProcess = 7;
  ExtensionProcessMap::Get(context.get())->Insert(extension->id(), kProcess);
  ExtensionFunctionDispatcher* dispatcher = ExtensionFunctionDispatcher::ForContext(context.get());

  // The extension id and the other fixed fields are the same for each call; a test varies only the
  // name and the arguments.
  auto request = [&](const char* name, base::VariantValue::List args) {
    return ExtensionFunctionRequest{extension->id(), name, 1, true, std::move(args)};
  };
  auto ints = [](int value) {
    base::VariantValue::List list;
    list.push_back(base::VariantValue(value));
    return list;
  };
  int bad_messages = 0;
  // Makes a new callback on each use, because a once-callback is spent when it is passed on. All
  // of them add to the same counter.
  auto count_bad = [&] { return base::BindOnce([](int* count) { ++*count; }, &bad_messages); };

  Answer doubled;
  dispatcher->Dispatch(request("test.double", ints(21)), kProcess, Record(&doubled), count_bad());
  // The count is read straight after Dispatch without running the loop: a call that responds now
  // has answered before Dispatch returns.
  EXPECT_EQ(doubled.count, 1);
  EXPECT_EQ(doubled.type, ResponseType::kSucceeded);
  EXPECT_THAT(doubled.values, ElementsAre(base::VariantValue(42)));

  // A registered call of an interface the extension may not use is refused before it runs.
  ExtensionFunctionRegistry::GetInstance()->Register<DoubleFunction>("guarded.double");
  Answer refused;
  // The argument is negative on purpose. Had the function run, it would have stored itself in
  // `last`, so the null `last` below proves that it was turned away earlier.
  dispatcher->Dispatch(request("guarded.double", ints(-3)), kProcess, Record(&refused), count_bad());
  EXPECT_EQ(refused.count, 1);
  EXPECT_EQ(refused.type, ResponseType::kFailed);
  EXPECT_THAT(refused.error, HasSubstr("guarded.double cannot be called"));
  EXPECT_THAT(refused.error, HasSubstr("'guard'"));
  EXPECT_FALSE(DoubleFunction::last);
  ExtensionFunctionRegistry::GetInstance()->Unregister("guarded.double");

  Answer unknown;
  // The interface "test" is open to this extension, but no function of this name is registered;
  // the error names the call.
  dispatcher->Dispatch(request("test.nothing", {}), kProcess, Record(&unknown), count_bad());
  EXPECT_EQ(unknown.count, 1);
  EXPECT_EQ(unknown.type, ResponseType::kFailed);
  EXPECT_THAT(unknown.error, HasSubstr("test.nothing"));

  Answer stranger;
  // Process 8 is not in the map, only 7 is. The same call from process 7 would have been answered
  // with 2.
  dispatcher->Dispatch(request("test.double", ints(1)), kProcess + 1, Record(&stranger), count_bad());
  EXPECT_EQ(stranger.type, ResponseType::kFailed) << "a process that does not host the extension";
  EXPECT_TRUE(stranger.values.empty());

  Answer invalid;
  base::VariantValue::List text;
  text.push_back(base::VariantValue("21"));
  // The string "21" is no integer, so the function's own argument check fails.
  dispatcher->Dispatch(request("test.double", std::move(text)), kProcess, Record(&invalid), count_bad());
  EXPECT_EQ(invalid.count, 1);
  EXPECT_EQ(invalid.type, ResponseType::kBadMessage);
  // The counter has run since the first call, so 1 also shows that the refused, the unknown and
  // the foreign call were not reported as bad messages.
  EXPECT_EQ(bad_messages, 1);

  // A promised answer comes later, once; after the context went, it goes nowhere.
  Answer later;
  dispatcher->Dispatch(request("test.double", ints(-1)), kProcess, Record(&later), count_bad());
  // Nothing may have been answered yet: Run only promised to respond.
  EXPECT_EQ(later.count, 0);
  // Moving the reference out empties `last`, so the next late call can store itself there without
  // releasing this one.
  base::RefPtr<DoubleFunction> pending = std::move(DoubleFunction::last);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->browser_context(), context.get());
  EXPECT_TRUE(pending->has_callback());
  EXPECT_EQ(pending->extension_id(), extension->id());
  Answer gone;
  // A second late call, left unanswered until the context is gone. It has to be sent now, while
  // the dispatcher can still be used.
  dispatcher->Dispatch(request("test.double", ints(-2)), kProcess, Record(&gone), count_bad());
  base::RefPtr<DoubleFunction> orphan = std::move(DoubleFunction::last);
  // The answer is passed on as given: 5 arrives as 5, because the doubling belongs to the
  // immediate path only.
  pending->Respond({ResponseType::kSucceeded, ints(5), std::string()});
  EXPECT_EQ(later.count, 1);
  EXPECT_THAT(later.values, ElementsAre(base::VariantValue(5)));
  // Destroys the context with one call still open. `dispatcher` came from this context and is not
  // used after this line.
  context.reset();
  // The test's reference keeps the function object alive past its context, so it must have dropped
  // its pointer to the context instead of leaving it dangling.
  EXPECT_EQ(orphan->browser_context(), nullptr);
  orphan->Respond({ResponseType::kSucceeded, ints(6), std::string()});
  // The late response still counts as given, so the object ends in its normal state although its
  // caller hears nothing.
  EXPECT_TRUE(orphan->did_respond());
  EXPECT_EQ(gone.count, 0);
  ExtensionFunctionRegistry::GetInstance()->Unregister("test.double");
}

// The kind follows from which top-level key the manifest has, and for "app" from what that key
// contains: a local page makes a packaged app, a web address a hosted one, and neither leaves the
// kind unknown while the manifest still loads.
TEST(ExtensionManifestTest, KindsHandledTypesAndLaunchPages) {
  const struct {
    const char* members;
    int kind;
    const char* launch_url;  // after the base URL when it starts with '/'
  } cases[] = {
      {"", kKindExtension, ""},
      {R"("theme": {})", kKindTheme, ""},
      {R"("export": {})", kKindSharedModule, ""},
      {R"("app": {"launch": {"local_path": "main.html"}})", kKindPackagedApp, "/main.html"},
      {R"("app": {"launch": {"web_url": "https://a.test/app"}})", kKindHostedApp, "https://a.test/app"},
      {R"("app": {"background": {}})", kKindUnknown, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    std::string error;
    // The comma is added only when there are members to follow it, since JSON allows none before
    // the closing brace.
    const std::string json = std::string(R"({"manifest_version": 3, "name": "n", "version": "1")") +
                             (*c.members ? std::string(", ") + c.members : "") + "}";
    std::shared_ptr<const Extension> extension =
        Extension::Create(base::FilePath("/ext/kinds"), kUnpackedLocation, Manifest(json), 0, &error);
    ASSERT_TRUE(extension) << error;
    EXPECT_EQ(extension->kind(), c.kind);
    // The base URL already ends in a slash, so the one that starts "/main.html" is skipped before
    // the two are joined.
    const std::string launch = c.launch_url[0] == '/' ? extension->base_url() + (c.launch_url + 1) : c.launch_url;
    EXPECT_EQ(GetAppLaunchUrl(*extension), launch);
    // None of these keys is unknown.
    EXPECT_THAT(extension->install_warnings(), IsEmpty());
  }
  std::string error;
  std::shared_ptr<const Extension> viewer = Extension::Create(
      base::FilePath("/ext/viewer"), kUnpackedLocation,
      Manifest(R"({"manifest_version": 3, "name": "v", "version": "1", "mime_types": ["text/x-a", "text/x-b"],
                  "background": {"service_worker": "sw.js"}})"),
      0, &error);
  ASSERT_TRUE(viewer) << error;
  EXPECT_THAT(viewer->handled_types(), ElementsAre("text/x-a", "text/x-b"));
  EXPECT_EQ(viewer->background_service_worker(), "sw.js");
  // A leading slash in the path does not lead to a double slash in the URL.
  EXPECT_EQ(viewer->GetResourceUrl("/sw.js"), viewer->base_url() + "sw.js");
  // A known key with a value of the wrong shape stops the load, unlike an unknown key, which only
  // earns a warning. The shapes are a string for a list, a number in the list, an empty type and a
  // number for the worker's path.
  for (const char* bad : {R"("mime_types": "text/x-a")", R"("mime_types": [1])", R"("mime_types": [""])",
                          R"("background": {"service_worker": 5})"}) {
    EXPECT_FALSE(Extension::Create(base::FilePath("/ext/bad"), kUnpackedLocation,
                                   Manifest(std::string(R"({"manifest_version": 3, "name": "n", "version": "1", )") +
                                            bad + "}"),
                                   0, &error))
        << bad;
  }
}

// What a web page may load of an extension: the paths its manifest lists as web-accessible, for
// the origins their entries match (every origin for a plain list of paths).
TEST(ExtensionManifestTest, WebAccessibleResourcesByPathAndOrigin) {
  std::string error;
  // The last two entries are malformed, one with a string for "matches" and one that is a bare
  // number. They are passed over and the extension still loads, but "bad.html" does not become
  // accessible through them.
  std::shared_ptr<const Extension> listed = Extension::Create(
      base::FilePath("/ext/listed"), kUnpackedLocation,
      Manifest(R"({"manifest_version": 3, "name": "n", "version": "1", "web_accessible_resources": [
                    {"resources": ["open.html", "/img/*.png"], "matches": ["http://127.0.0.1/*", "https://*.a.test/*"]},
                    {"resources": ["*"], "matches": ["https://all.test/*"]},
                    {"resources": ["bad.html"], "matches": "http://127.0.0.1/*"}, 5]})"),
      0, &error);
  ASSERT_TRUE(listed) << error;
  // The list of plain paths is the form used with manifest version 2; it names no origins.
  std::shared_ptr<const Extension> plain = Extension::Create(
      base::FilePath("/ext/plain"), kUnpackedLocation,
      Manifest(R"({"manifest_version": 2, "name": "n", "version": "1", "web_accessible_resources": ["pub/*"]})"), 0,
      &error);
  ASSERT_TRUE(plain) << error;
  std::shared_ptr<const Extension> none = Extension::Create(
      base::FilePath("/ext/none"), kUnpackedLocation, Manifest(R"({"manifest_version": 3, "name": "n", "version": "1"})"),
      0, &error);
  ASSERT_TRUE(none) << error;
  // Origins are given with and without a port, and paths with and without the leading slash, as
  // both spellings have to give the same answer.
  const struct {
    const Extension* extension;
    const char* path;
    const char* origin;
    bool accessible;
  } cases[] = {
      {listed.get(), "/open.html", "http://127.0.0.1:8000", true},
      {listed.get(), "open.html", "http://127.0.0.1", true},
      {listed.get(), "/open.html", "http://localhost:8000", false},
      {listed.get(), "/open.html", "https://127.0.0.1", false},
      {listed.get(), "/open.htm", "http://127.0.0.1", false},
      {listed.get(), "/open.html.x", "http://127.0.0.1", false},
      {listed.get(), "/img/a/b.png", "https://x.a.test", true},
      {listed.get(), "/img/b.jpg", "https://x.a.test", false},
      {listed.get(), "/closed.html", "https://all.test", true},
      {listed.get(), "/closed.html", "http://127.0.0.1", false},
      {listed.get(), "/bad.html", "http://127.0.0.1", false},
      {plain.get(), "/pub/page.html", "https://anyone.test", true},
      {plain.get(), "/private.html", "https://anyone.test", false},
      {none.get(), "/open.html", "http://127.0.0.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsWebAccessibleResource(*c.extension, c.path, c.origin), c.accessible) << c.path << " " << c.origin;
}

// Reading must be strict, because a document id arrives as text and has to name exactly one token.
TEST(DocumentIdTest, TextsParseOnlyAsThirtyTwoHexDigits) {
  const base::RandomToken token{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  const std::string text = DocumentIdRegistry::ToText(token);
  // Each half is written as 16 digits with its leading zero kept, the high half first.
  EXPECT_EQ(text, "0123456789abcdeffedcba9876543210");
  EXPECT_EQ(DocumentIdRegistry::Parse(text), token);
  // Capital letters are read as well, although ToText writes small ones.
  EXPECT_EQ(DocumentIdRegistry::Parse("0123456789ABCDEFFEDCBA9876543210"), token);
  // In turn: empty, 31 digits, 33 digits, a letter past f, thirty-two zeros, and a space in place
  // of the first digit. The last has the right length, and a lenient number reader would skip the
  // space.
  for (const char* bad : {"", "0123456789abcdeffedcba987654321", "0123456789abcdeffedcba98765432100",
                          "0123456789abcdeffedcba987654321g", "00000000000000000000000000000000",
                          " 123456789abcdeffedcba9876543210"})
    EXPECT_EQ(DocumentIdRegistry::Parse(bad), std::nullopt) << bad;
  // A well-formed id that was not given to any document finds no frame, which is null and no
  // error.
  EXPECT_EQ(DocumentIdRegistry::Get()->FindFrame(token), nullptr);
}

// The first part covers the permission table with its replacements and aliases, the second what
// the core provider offers.
TEST(ApiProviderTest, PermissionsAndManifestHandlers) {
  PermissionsRegistry permissions;
  const ApiPermissionInfo first[] = {{"tabs", "tabs"}, {"storage", "storage"}};
  const ApiPermissionInfo second[] = {{"tabs", "tabs2"}};
  const PermissionAlias aliases[] = {{"tabs", "tabList"}};
  permissions.RegisterPermissions(first, {});
  permissions.RegisterPermissions(second, aliases);
  ASSERT_TRUE(permissions.Find("tabs"));
  EXPECT_EQ(permissions.Find("tabs")->api, "tabs2") << "a later registration replaces the first";
  // The pointers are compared, so an alias must lead to the very entry of the real name and not to
  // a copy of it.
  EXPECT_EQ(permissions.Find("tabList"), permissions.Find("tabs"));
  EXPECT_EQ(permissions.Find("unknown"), nullptr);
  // "tabs" and "storage" make two: neither the replacement nor the alias counts as an entry of its
  // own.
  EXPECT_EQ(permissions.size(), 2u);

  std::unique_ptr<ExtensionsApiProvider> core = CreateCoreExtensionsApiProvider();
  EXPECT_TRUE(core->IsApiSchemaGenerated("runtime"));
  EXPECT_THAT(std::string(core->GetApiSchema("runtime")), HasSubstr("getPlatformInfo"));
  // "tabs" is known as a permission name above, but the core provider has no schema for it and
  // answers with an empty text.
  EXPECT_FALSE(core->IsApiSchemaGenerated("tabs"));
  EXPECT_TRUE(core->GetApiSchema("tabs").empty());
}

// Checks the yes-or-no question for single stream types first, then the answer to a whole request.
TEST(MediaAccessTest, ExtensionsGetWhatTheirPermissionsAllow) {
  auto make = [](const char* permissions) {
    std::string error;
    return Extension::Create(base::FilePath("/ext/media"), kUnpackedLocation,
                             Manifest(std::string(R"({"manifest_version": 3, "name": "m", "version": "1", )") +
                                      R"("permissions": )" + permissions + "}"),
                             0, &error);
  };
  std::shared_ptr<const Extension> audio = make(R"(["audioCapture"])");
  std::shared_ptr<const Extension> none = make("[]");
  EXPECT_TRUE(VerifyMediaAccessPermission(kDeviceAudioCapture, audio.get()));
  EXPECT_FALSE(VerifyMediaAccessPermission(kDeviceVideoCapture, audio.get()));
  EXPECT_FALSE(VerifyMediaAccessPermission(kDeviceAudioCapture, none.get()));
  // Capturing the display is not covered by the permission for audio.
  EXPECT_FALSE(VerifyMediaAccessPermission(kDisplayVideoCapture, audio.get()));
  // A null extension has no permissions and is refused, so callers need not test for it first.
  EXPECT_FALSE(VerifyMediaAccessPermission(kDeviceAudioCapture, nullptr));
  // Hides the Answer used by the call tests above. The result starts at -1 so that a callback that
  // did not run does not pass for a granted request.
  struct Answer {
    std::vector<MediaStreamDevice> devices;
    int32_t result = -1;
  };
  // The callback writes to a local variable, so it has to run before GrantMediaAccessForExtension
  // returns.
  auto grant = [](const Extension* extension, int32_t audio_type, int32_t video_type) {
    Answer answer;
    MediaStreamRequest request;
    request.audio_type = audio_type;
    request.video_type = video_type;
    request.requested_audio_device_id = "mic";
    GrantMediaAccessForExtension(request,
                                 base::BindOnce(
                                     [](Answer* answer, std::vector<MediaStreamDevice> devices, int32_t result) {
                                       answer->devices = std::move(devices);
                                       answer->result = result;
                                     },
                                     &answer),
                                 extension);
    return answer;
  };
  // Asking for more than is allowed does not sink the request: it still succeeds, with the video
  // device left out.
  Answer both = grant(audio.get(), kDeviceAudioCapture, kDeviceVideoCapture);
  EXPECT_EQ(both.result, kMediaRequestOk);
  ASSERT_EQ(both.devices.size(), 1u) << "only the audio it may capture";
  EXPECT_EQ(both.devices[0].type, kDeviceAudioCapture);
  // The device carries the id that was requested.
  EXPECT_EQ(both.devices[0].id, "mic");
  // When nothing of the request remains, the result is a denial with an empty list.
  Answer refused = grant(none.get(), kDeviceAudioCapture, kNoMediaService);
  EXPECT_EQ(refused.result, kMediaPermissionDenied);
  EXPECT_THAT(refused.devices, IsEmpty());
}

// Every file of BRONTILE_EXTENSION_FILES_CORPUS through the fuzzer's checks.
TEST(ExtensionFilesCorpusTest, Corpus) {
  // Without the variable the test is skipped and not failed, so the suite also runs where there is
  // no corpus.
  const char* directory = std::getenv("BRONTILE_EXTENSION_FILES_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_EXTENSION_FILES_CORPUS is not set";
  // At least one file must have been read, so a wrong or empty directory fails instead of passing
  // unnoticed.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, [](const uint8_t* data, size_t size) { fuzz::FeedExtensionFile(data, size); }),
            0u);
}

// Every file of BRONTILE_EXTENSION_MESSAGING_CORPUS through the messaging fuzzer's checks, and the
// readers' answers to the seeds.
TEST(ExtensionMessagingCorpusTest, Corpus) {
  // These checks stand before the variable is read, so they run even when the corpus part is
  // skipped.
  TabMessageRequest request{"id", 7, 3, -1, "", R"({"n":1})"};
  TabMessageRequest read;
  EXPECT_TRUE(ReadTabMessageRequest(WriteTabMessageRequest(request), &read));
  EXPECT_EQ(read, request);
  // One byte past the end makes the text invalid: the reader must use up its whole input and not
  // ignore a remainder.
  EXPECT_FALSE(ReadTabMessageRequest(WriteTabMessageRequest(request) + "x", &read));
  const char* corpus = std::getenv("BRONTILE_EXTENSION_MESSAGING_CORPUS");
  if (!corpus) GTEST_SKIP() << "BRONTILE_EXTENSION_MESSAGING_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(corpus, fuzz::FeedExtensionMessagingInput), 0u);
}

}  // namespace
}  // namespace engine::extensions
