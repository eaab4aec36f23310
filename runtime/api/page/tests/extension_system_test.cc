// A session's extension system over real directories, a real session context and real renderer
// channels: the unpacked loader, reloads and removal, the built-in extension, install updates,
// localised messages and calls through the renderers' process interface, and the script object
// of an extension.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/testing/command_output.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/api_provider.h"
#include "engine/browser/extensions/extension_function.h"
#include "engine/browser/extensions/extension_prefs.h"
#include "engine/browser/extensions/extension_system.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/testing/test_support.h"
#include "engine/main/engine_client.h"
#include "runtime/api/page/extension_dictionary.h"
#include "runtime/api/page/extension_scripts.h"
#include "engine/browser/extensions/dynamic_scripts.h"
#include "runtime/renderer/extension_renderer_hooks.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/extensions/extension_host_receiver.h"
#include "runtime/browser/extensions/extension_resources.h"
#include "runtime/browser/extensions/extension_support.h"
#include "runtime/browser/extensions/extension_system_service.h"
#include "runtime/browser/extensions/extension_type_map.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/session_names.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/renderer/viewer_frame_delegate.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using base::testing::CommandOutput;

// Quotes a path for the shell, so one with spaces stays a single argument. The text itself must
// not hold a single quote, which would end the quoting early.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Log lines of warning severity and above, while alive.
class LogCapture {
 public:
  LogCapture() {
    // The handler captures `this`, and messages may be logged from the file sequence as well as
    // the main thread, hence the lock around the list.
    base::SetLogMessageHandler([this](base::LogSeverity severity, const char*, int, std::string_view message) {
      std::lock_guard<std::mutex> hold(lock_);
      if (severity >= base::LOG_WARNING) lines_.emplace_back(message);
      return true;
    });
  }
  // Removes the handler before the members it writes to are destroyed. It sets none in its place
  // and does not bring back an earlier one, so two captures must not overlap.
  ~LogCapture() { base::SetLogMessageHandler(nullptr); }
  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    // Looks for the text inside single log lines, so a text spread over two messages is not found.
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

struct Loaded {
  // Tells "no answer yet" apart from an answer without an extension, which is what a failed load
  // gives.
  bool done = false;
  std::shared_ptr<const ext::Extension> extension;
  std::string text;
};

// Binds the raw pointer, so the struct has to stay in place until the callback has run or been
// dropped.
UnpackedExtensionLoader::LoadCallback Into(Loaded* loaded) {
  return base::BindOnce(
      [](Loaded* loaded, std::shared_ptr<const ext::Extension> extension, std::string text) {
        loaded->done = true;
        loaded->extension = std::move(extension);
        loaded->text = std::move(text);
      },
      loaded);
}

class RegistryLog : public engine::ExtensionRegistry::Observer {
 public:
  // Keeps the reasons in the order they came; one test compares the whole sequence.
  void OnExtensionUnloaded(const engine::ExtensionInfo& info) override { unload_reasons.push_back(info.unload_reason); }
  std::vector<int> unload_reasons;
};

// Fixture with a default session on disk under a temporary session directory, and a second
// temporary directory for the extensions a test writes. Most tests load through Load(), which
// drives the context's own extension system and waits for its answer.
class ExtensionSystemTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    engine::testing::EnsureIpcCoreForTests();
    engine::RegisterChildProcessPathProvider();
    ASSERT_TRUE(sessions_.CreateUniqueTempDir());
    ASSERT_TRUE(files_.CreateUniqueTempDir());
    // Has to come before the context is made: the default session keeps its files, the preference
    // file among them, directly in this directory.
    ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, sessions_.GetPath()));
    context_ = GetOrCreateSessionContext("", false, base::VariantValue());
    ASSERT_TRUE(context_ && context_->extension_system());
  }
  void TearDown() override {
    // Destroys the contexts while their directory still exists, since the temporary directories
    // are members and go after TearDown. context_ must not be used from here on.
    GetSessionContextRegistry().clear();
    base::PathService::RemoveOverride(DIR_SESSION_BASE);
    ScriptTest::TearDown();
  }

  // Null for an in-memory context, which has no extension system; context_ is on disk, and SetUp
  // has checked that it has one.
  ExtensionSystemService* system() { return context_->extension_system(); }
  engine::ExtensionRegistry* registry() { return engine::ExtensionRegistry::FromContext(context_); }

  // An extension directory under the test's files with these manifest members (after the three
  // required ones) and files ({relative path, text}).
  base::FilePath WriteExtension(const std::string& name, const std::string& members = std::string(),
                                const std::vector<std::pair<std::string, std::string>>& files = {}) {
    const base::FilePath dir = files_.GetPath().Append(name);
    EXPECT_TRUE(base::CreateDirectory(dir));
    // The name serves as both folder and extension name. `members` is joined with a comma put in
    // here, so it must not bring its own: `"colour": "red"` becomes the fourth member of the
    // object.
    EXPECT_TRUE(base::WriteFile(dir.Append("manifest.json"),
                                R"({"manifest_version": 3, "name": ")" + name + R"(", "version": "1.0")" +
                                    (members.empty() ? "" : ", " + members) + "}"));
    for (const auto& [path, text] : files) {
      const base::FilePath file = dir.Append(path);
      // A file may sit in a subfolder, such as _locales/de/messages.json, so its parent folders
      // are made first.
      EXPECT_TRUE(base::CreateDirectory(file.DirName()));
      EXPECT_TRUE(base::WriteFile(file, text));
    }
    return dir;
  }

  // Loads and turns the message loop until the answer is in. By default links may lead anywhere; a
  // test that needs them refused passes 0. The result is returned after the callback has run, so
  // its pointer to the local is no longer in use.
  Loaded Load(const base::FilePath& dir, int flags = ext::kFollowSymlinksAnywhere) {
    Loaded loaded;
    system()->LoadExtension(dir, flags, Into(&loaded));
    EXPECT_TRUE(engine::testing::RunUntil([&] { return loaded.done; }));
    return loaded;
  }

  base::ScopedTempDir sessions_;
  base::ScopedTempDir files_;
  SessionContext* context_ = nullptr;
};

TEST_F(ExtensionSystemTest, LoadsWithWarningsAndFailsWithTexts) {
  LogCapture log;
  const base::FilePath plain = WriteExtension("plain", R"("colour": "red")");
  Loaded loaded = Load(plain);
  ASSERT_TRUE(loaded.extension) << loaded.text;
  // An unknown key does not reach the caller's text. It shows up in the log, together with the
  // extension's path.
  EXPECT_EQ(loaded.text, "") << "an unknown key is only logged";
  EXPECT_TRUE(log.Contains("colour"));
  EXPECT_TRUE(log.Contains(plain.value()));
  EXPECT_TRUE(registry()->IsEnabled(loaded.extension->id()));

  Loaded warned = Load(WriteExtension("warned", R"("permissions": ["tabs", "teleport"])"));
  // A loaded extension can still come with a text, here the warnings. Success is therefore judged
  // by the extension pointer and not by an empty text.
  ASSERT_TRUE(warned.extension);
  EXPECT_THAT(warned.text, StartsWith("Warnings loading extension at " + files_.GetPath().Append("warned").value()));
  EXPECT_THAT(warned.text, HasSubstr("teleport"));

  const base::FilePath missing = files_.GetPath().Append("nowhere");
  Loaded absent = Load(missing);
  EXPECT_FALSE(absent.extension);
  // A folder that does not exist has a message of its own, without the "Failed to load from"
  // opening that a bad manifest gets.
  EXPECT_EQ(absent.text, "Extension directory not found: " + missing.value());

  const base::FilePath broken = files_.GetPath().Append("broken");
  ASSERT_TRUE(base::CreateDirectory(broken));
  // Valid JSON, but without the version, so the load gets as far as checking the required members
  // and fails there.
  ASSERT_TRUE(base::WriteFile(broken.Append("manifest.json"), R"({"manifest_version": 3, "name": "broken"})"));
  Loaded failed = Load(broken);
  EXPECT_FALSE(failed.extension);
  EXPECT_THAT(failed.text, StartsWith("Failed to load from: " + broken.value() + ". The reason: "));
  EXPECT_THAT(failed.text, HasSubstr("'version'"));
  // The two are "plain" and "warned"; neither the absent folder nor the broken manifest left a
  // record.
  EXPECT_EQ(registry()->enabled_extension_records().size(), 2u) << "a failed load adds nothing";
}

TEST_F(ExtensionSystemTest, InstallTimeRemovalAndReload) {
  const base::FilePath dir = WriteExtension("timed");
  Loaded loaded = Load(dir);
  ASSERT_TRUE(loaded.extension);
  const std::string id = loaded.extension->id();
  // The time comes from the system's date command, not from the library under test. It prints
  // nanoseconds since 1970; dividing by 1000 gives microseconds, and the offset moves the start to
  // 1601. One second after 1970, 1000000000 ns, becomes 1000000 plus the offset.
  const int64_t now_ns = std::stoll(CommandOutput("date +%s%N"));
  const int64_t now_since_1601 = now_ns / 1000 + base::Time::kTimeTToMicrosecondsOffset;
  const std::string stored = ext::ExtensionPrefs::Get(context_)->GetInstallTimeText(id);
  ASSERT_FALSE(stored.empty());
  // The values are microseconds, so the tolerance of 1e6 is one second. Numbers of this size lose
  // about a microsecond when turned into doubles, which does not matter here.
  EXPECT_NEAR(static_cast<double>(std::stoll(stored)), static_cast<double>(now_since_1601), 1e6);
  // The preference is kept in the session's preference file.
  context_->prefs()->CommitPendingWrite();
  EXPECT_THAT(base::ReadFileToString(sessions_.GetPath().Append(kSessionPrefsFileName)).value_or(""), HasSubstr(stored));

  // Watches from here on, after the first load, so the reasons compared at the end belong to the
  // reloads and the removal.
  RegistryLog log;
  registry()->AddObserver(&log);
  // A reload takes it out and adds it again from its directory.
  system()->ReloadExtension(id);
  // The unloading half of a reload happens inside the call; the loading half answers through the
  // message loop. In between the extension is not enabled, and code that reloads has to expect
  // that gap.
  EXPECT_FALSE(registry()->IsEnabled(id));
  EXPECT_FALSE(system()->loader()->did_schedule_reload()) << "the reload restores the flag it found";
  ASSERT_TRUE(engine::testing::RunUntil([&] { return registry()->IsEnabled(id); }));
  EXPECT_FALSE(ext::ExtensionPrefs::Get(context_)->IsExtensionDisabled(id));

  // A reload that fails says why in the log.
  {
    LogCapture capture;
    // An opening brace alone does not parse. The old instance is unloaded before the manifest is
    // read again, so a failed reload leaves the extension out of the registry altogether.
    ASSERT_TRUE(base::WriteFile(dir.Append("manifest.json"), "{"));
    system()->ReloadExtension(id);
    ASSERT_TRUE(engine::testing::RunUntil([&] { return capture.Contains("Reloading extension " + id + " failed"); }));
    EXPECT_FALSE(registry()->GetInstalledExtension(id));
  }
  // Another name, version and manifest version in the same folder: the extension comes back under
  // the same id, so none of these goes into the id.
  ASSERT_TRUE(base::WriteFile(dir.Append("manifest.json"), R"({"manifest_version": 2, "name": "t", "version": "2"})"));
  ASSERT_TRUE(Load(dir).extension);
  EXPECT_TRUE(registry()->IsEnabled(id)) << "a reason-4 disable does not outlive the next load";

  system()->RemoveExtension(id);
  EXPECT_FALSE(registry()->GetInstalledExtension(id));
  // Reason 1 comes from each of the two reloads, the failed one included because it unloads first,
  // and 3 from RemoveExtension. The plain load between them adds nothing, as no instance was
  // installed then.
  EXPECT_EQ(log.unload_reasons, (std::vector<int>{1, 1, 3})) << "reload, failed reload's unload, removal";
  // The observer is a local, so it has to leave the registry before the test returns.
  registry()->RemoveObserver(&log);
}

TEST_F(ExtensionSystemTest, MetadataFolderIsClearedButASymlinkOnlyUnlinked) {
  // A real folder with a file in it, which the loader has to delete along with its contents.
  const base::FilePath real = WriteExtension("real", "", {{"_metadata/computed_hashes.json", "{}"}});
  ASSERT_TRUE(Load(real).extension);
  EXPECT_FALSE(base::PathExists(real.Append("_metadata")));

  const base::FilePath target = files_.GetPath().Append("precious");
  ASSERT_TRUE(base::CreateDirectory(target));
  ASSERT_TRUE(base::WriteFile(target.Append("keep.txt"), "kept"));
  const base::FilePath linked = WriteExtension("linked");
  // Here the metadata folder is a link to a folder outside the extension. The loader may remove
  // the link but must not delete through it.
  std::filesystem::create_directory_symlink(target.ToStd(), linked.Append("_metadata").ToStd());
  ASSERT_TRUE(Load(linked).extension);
  std::error_code ec;
  // symlink_status looks at the link itself and does not follow it. The target still exists, so
  // following it would say nothing about the link.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(linked.Append("_metadata").ToStd(), ec)));
  // A recursive delete that followed the link would have taken this file.
  EXPECT_EQ(base::ReadFileToString(target.Append("keep.txt")).value_or(""), "kept");
}

TEST_F(ExtensionSystemTest, AReplyAfterTheLoaderWentRunsNoCompletion) {
  const base::FilePath dir = WriteExtension("late");
  Loaded first, second;
  // A loader of the test's own on the same session, so it can be destroyed while the system's
  // loader keeps working.
  auto loader = std::make_unique<UnpackedExtensionLoader>(context_);
  // The message loop has not run when the loader goes, so its answer is still on the way. The
  // callback holds a pointer to `first` and must be dropped, not run.
  loader->LoadExtension(dir, ext::kFollowSymlinksAnywhere, Into(&first));
  loader.reset();
  // The file sequence answers in order: once the second reply came, the first had its turn.
  system()->LoadExtension(dir, ext::kFollowSymlinksAnywhere, Into(&second));
  ASSERT_TRUE(engine::testing::RunUntil([&] { return second.done; }));
  EXPECT_FALSE(first.done);
  EXPECT_TRUE(second.extension);

  // A service that has shut down answers at once.
  system()->Shutdown();
  Loaded refused;
  // No waiting here: `done` has to be set by the time the call returns, since nothing would answer
  // later. The caller still gets its callback, with no extension.
  system()->LoadExtension(dir, 0, Into(&refused));
  EXPECT_TRUE(refused.done);
  EXPECT_FALSE(refused.extension);
}

TEST_F(ExtensionSystemTest, BuiltInExtensionOnlyForContextsOnDisk) {
  base::ScopedTempDir resources;
  ASSERT_TRUE(resources.CreateUniqueTempDir());
  ASSERT_TRUE(base::PathService::Override(kResourcesDirKey, resources.GetPath()));
  // The manifest is a process-wide setting that a context reads when it is created, so it has to
  // be in place before the two contexts below are made.
  ext::SetComponentExtensionManifest(ext::kBuiltInViewerName,
                                     R"({"manifest_version": 2, "name": "Viewer", "version": "1"})");
  SessionContext* disk = GetOrCreateSessionContext("persist:viewer", false, base::VariantValue());
  SessionContext* memory = GetOrCreateSessionContext("viewer", true, base::VariantValue());
  const std::string id = kBuiltInViewerExtensionId;
  auto* records = engine::ExtensionRegistry::FromContext(disk);
  // The message loop has not been run since the context was made. The built-in extension is thus
  // enabled by the time GetOrCreateSessionContext returns, unlike one loaded from a folder.
  ASSERT_TRUE(records && records->GetEnabledExtension(id));
  EXPECT_EQ(records->GetEnabledExtension(id)->location(), ext::kComponentLocation);
  // An in-memory context has no extension system at all, rather than an empty one.
  EXPECT_EQ(memory->extension_system(), nullptr);
  EXPECT_TRUE(disk->extension_system()->IsReady());

  {
    LogCapture log;
    // Valid JSON but not an object, so it passes the parser and fails the next check. It takes a
    // context with a new name to see this, since "persist:viewer" already exists and would just be
    // returned.
    ext::SetComponentExtensionManifest(ext::kBuiltInViewerName, "[1]");
    SessionContext* other = GetOrCreateSessionContext("persist:other", false, base::VariantValue());
    EXPECT_TRUE(log.Contains("Built-in manifest is not an object."));
    // The bad manifest costs the context its built-in extension and nothing more: the context and
    // its registry are still made.
    EXPECT_TRUE(engine::ExtensionRegistry::FromContext(other)->enabled_extension_records().empty());
  }
  ext::SetComponentExtensionManifest(ext::kBuiltInViewerName, std::string());
  base::PathService::RemoveOverride(kResourcesDirKey);
}

TEST_F(ExtensionSystemTest, InstallUpdateDeletesOnlyUnderTheTemporaryDirectoryAndAnswers) {
  // The temporary directory is made a folder of the test's own for the test, so that its outside
  // folder lies outside it wherever the tree is (a checkout under /tmp included).
  base::ScopedTempDir root;
  ASSERT_TRUE(root.CreateUniqueTempDir());
  const base::FilePath temp = root.GetPath().Append("tmp");
  const base::FilePath outside = root.GetPath().Append("install-update-outside");
  ASSERT_TRUE(base::CreateDirectory(temp));
  ASSERT_TRUE(base::CreateDirectory(outside));
  const char* old_tmpdir = std::getenv("TMPDIR");
  // The value is copied, because the pointer from getenv may no longer hold once setenv changes
  // the variable. The optional also tells a variable that was not set from one that was set to
  // nothing.
  const std::optional<std::string> saved = old_tmpdir ? std::optional<std::string>(old_tmpdir) : std::nullopt;
  ASSERT_EQ(setenv("TMPDIR", temp.value().c_str(), 1), 0);
  // Stops the test before it asks for a deletion if the temporary directory is not the one just
  // set.
  ASSERT_EQ(base::GetTempDir(), temp);
  const base::FilePath inside = temp.Append("update").Append("unpacked");
  ASSERT_TRUE(base::CreateDirectory(inside));
  // The folder two levels down is deleted. The temporary directory itself stays. The third path
  // begins with the temporary directory's text, but its ".." leads to the folder beside it, so
  // comparing text alone would delete it; it has to be resolved first.
  struct Case {
    base::FilePath path;
    bool deleted;
  } cases[] = {
      {inside, true},
      {temp, false},
      {base::FilePath(temp.value() + "/../install-update-outside"), false},
      {outside, false},
  };
  for (const Case& c : cases) {
    std::optional<bool> answer;
    // Each update is answered with false, whether its folder was deleted or not, and before the
    // call returns. The optional would stay empty if no answer came.
    system()->InstallUpdate("id", "key", c.path, true,
                            base::BindOnce([](std::optional<bool>* answer, bool ok) { *answer = ok; }, &answer));
    EXPECT_EQ(answer, std::optional<bool>(false)) << c.path.value();
    // `c.deleted` is compared with the folder being gone. Deleting the first path leaves its
    // parents, so the second case still finds the temporary directory in place.
    EXPECT_EQ(!base::PathExists(c.path), c.deleted) << c.path.value();
  }
  // A variable that was not set is removed again, not set to an empty text, as programs may treat
  // the two differently.
  if (saved)
    setenv("TMPDIR", saved->c_str(), 1);
  else
    unsetenv("TMPDIR");
}

// The substitution map python's json reads from the message files of `directories` for `locale`,
// first directory first.
ext::MessageSubstitutionMap PythonMessages(const std::string& locale, const std::vector<base::FilePath>& directories) {
  // Works out the expected messages with python instead of the code under test. Names are
  // lower-cased and setdefault keeps the first text met, so earlier directories win: "TITLE" in
  // the first hides "Title" in the second. The script sits in single quotes for the shell, so it
  // uses double quotes throughout.
  std::string command =
      "python3 -c 'import json, sys\n"
      "out = {}\n"
      "for d in sys.argv[2:]:\n"
      "    for k, v in json.load(open(d + \"/_locales/\" + sys.argv[1] + \"/messages.json\")).items():\n"
      "        out.setdefault(k.lower(), v[\"message\"])\n"
      "print(json.dumps(out))' " + locale;
  for (const base::FilePath& dir : directories) command += " " + Quoted(dir.value());
  std::optional<base::VariantValue> parsed = ext::ParseJsonToValue(CommandOutput(command), nullptr);
  ext::MessageSubstitutionMap map;
  // If python fails or prints no object the map stays empty, and the caller's check of its size
  // catches that.
  if (parsed && parsed->is_dict())
    for (const auto& [key, value] : parsed->GetDict()) map[key] = value.GetString();
  return map;
}

// A renderer of this process: the browser's host and the renderer's end of its channel.
struct TestRenderer {
  explicit TestRenderer(engine::BrowserContext* context) {
    // Makes the browser's side and fills `end` with the handle of the other side, which the
    // channel below is built on, so this has to come first.
    host = engine::RendererHost::CreateInProcess(&end);
    // Ties the renderer to a session, which is where its calls look for extensions.
    host->set_browser_context(context);
    channel = std::make_unique<engine::FrameChannel>(end, engine::FrameChannel::Side::kRenderer);
    remote = channel->BindRemote(kExtensionHostInterface);
  }
  // The reply's payload; nullopt when the call got none.
  std::optional<std::string> Call(uint32_t method, engine::PayloadWriter payload) {
    std::optional<std::string> reply;
    // Kept apart from `reply`, because a call can finish without an answer: the callback then gets
    // empty bytes, and `reply` stays nullopt.
    bool done = false;
    remote.Call(method, std::move(payload), base::BindOnce(
                                                [](std::optional<std::string>* reply, bool* done, std::string bytes) {
                                                  *done = true;
                                                  if (!bytes.empty()) *reply = std::move(bytes);
                                                },
                                                &reply, &done));
    EXPECT_TRUE(engine::testing::RunUntil([&] { return done; }));
    return reply;
  }
  ext::MessageSubstitutionMap Messages(const std::string& id) {
    ext::MessageSubstitutionMap map;
    std::optional<std::string> reply = Call(kGetMessageBundleMethod, std::move(engine::PayloadWriter().String(id)));
    // A refused request is also answered with a readable bundle, an empty one, so a call without a
    // reply counts as a failure here.
    EXPECT_TRUE(reply && ReadMessageBundle(*reply, &map));
    return map;
  }

  // Members go in reverse order: the remote first, then the channel it was bound on, then the
  // host.
  ipc::core::IpcHandle end = 0;
  std::unique_ptr<engine::RendererHost> host;
  std::unique_ptr<engine::FrameChannel> channel;
  engine::ChannelRemote remote;
};

// Adds the browser's hooks to the extension fixture by installing an engine client that points at
// them, for tests that call through a renderer's channel.
class ProcessInterfaceTest : public ExtensionSystemTest {
 protected:
  void SetUp() override {
    ExtensionSystemTest::SetUp();
    client_.browser = &hooks_;
    previous_ = engine::GetEngineClient();
    engine::SetEngineClient(&client_);
  }
  void TearDown() override {
    // The client is process-wide and a member of this fixture, so the one found in SetUp is put
    // back before anything else goes.
    engine::SetEngineClient(previous_);
    ExtensionSystemTest::TearDown();
  }
  BrowserHooks hooks_;
  engine::EngineClientBase client_;
  engine::EngineClientBase* previous_ = nullptr;
};

TEST_F(ProcessInterfaceTest, MessagesGoOnlyToAHostingRenderer) {
  // Builds a message file with one shared and one own name: ("first title", "first") gives "Title"
  // with the text "first title" and "only_first" with the text "first".
  auto messages = [](const char* a, const char* b) {
    return std::string(R"({"Title": {"message": ")") + a + R"("}, "only_)" + b + R"(": {"message": ")" + b + R"("}})";
  };
  const base::FilePath first = WriteExtension("first", R"("default_locale": "de")",
                                              {{"_locales/de/messages.json", messages("first title", "first")}});
  const base::FilePath second = WriteExtension("second", R"("default_locale": "de")",
                                               {{"_locales/de/messages.json", messages("second title", "second")},
                                                {"_locales/en/messages.json", messages("english", "english")}});
  // The ids follow from the folders' paths, so they are known before loading and can be written
  // into the importing manifest.
  const std::string first_id = ext::GenerateIdForPath(first);
  const std::string second_id = ext::GenerateIdForPath(second);
  // "TITLE" differs from the imports' "Title" in case alone. Names are compared without case, so
  // the extension's own text has to win over both imports.
  const base::FilePath own = WriteExtension(
      "own", R"("default_locale": "de", "import": [{"id": ")" + first_id + R"("}, {"id": ")" + second_id + R"("}])",
      {{"_locales/de/messages.json", R"({"own": {"message": "mine"}, "TITLE": {"message": "own title"}})"}});
  const base::FilePath plain = WriteExtension("plain");
  ASSERT_TRUE(Load(first).extension);
  ASSERT_TRUE(Load(second).extension);
  Loaded loaded = Load(own);
  ASSERT_TRUE(loaded.extension) << loaded.text;
  const std::string id = loaded.extension->id();
  const std::string plain_id = Load(plain).extension->id();

  // Both renderers belong to the same session; they differ in the process map, where the hosting
  // one is entered below and the stranger is not.
  TestRenderer hosting(context_), stranger(context_);
  engine::ExtensionProcessMap::Get(context_)->Insert(id, hosting.host->id());
  engine::ExtensionProcessMap::Get(context_)->Insert(plain_id, hosting.host->id());

  // Imports in reverse order after the extension's own directory.
  ext::MessageSubstitutionMap expected = PythonMessages("de", {own, second, first});
  // The four are "own", "title", "only_second" and "only_first"; the three "title" entries fall
  // together into the extension's "own title". The count also guards against a python run that
  // gave nothing.
  ASSERT_EQ(expected.size(), 4u);
  ext::MessageSubstitutionMap received = hosting.Messages(id);
  for (const auto& [name, text] : expected) EXPECT_EQ(received[name], text) << name;
  EXPECT_EQ(received["@@extension_id"], id);
  EXPECT_EQ(received.count("only_english"), 0u) << "only the default locale is read";
  // Four messages and six predefined ones make ten. A stray message, such as one from the English
  // file, would raise the count.
  EXPECT_EQ(received.size(), expected.size() + 6) << "with the predefined messages";

  // An extension without a default locale still gets its id as a message, and none of the other
  // predefined ones.
  EXPECT_EQ(hosting.Messages(plain_id), ext::MessageSubstitutionMap({{"@@extension_id", plain_id}}));
  // A refusal looks like an extension with no messages: the reply comes and is empty. The channel
  // stays open, in contrast to the malformed request below.
  EXPECT_TRUE(stranger.Messages(id).empty());
  EXPECT_TRUE(hosting.Messages(first_id).empty()) << "an extension the renderer does not host";
  EXPECT_TRUE(hosting.Messages("unknown").empty());

  // An unreadable request closes the channel.
  EXPECT_FALSE(stranger.Call(kGetMessageBundleMethod, std::move(engine::PayloadWriter().U32(1))));
  // The failed call has already ended without a reply; the renderer's side learns of the closing a
  // little later, so the loop has to run.
  EXPECT_TRUE(engine::testing::RunUntil([&] { return stranger.channel->is_closed(); }));
}

// Echoes its arguments; with a first argument that is not a text, fails its check.
class EchoFunction : public ext::ExtensionFunction {
  ResponseAction Run() override {
    // Ends Run when the condition fails. The empty check comes first, so args()[0] is not read
    // from an empty list.
    EXTENSION_FUNCTION_VALIDATE(!args().empty() && args()[0].is_string());
    return RespondNow(WithArguments(args()));
  }
  ~EchoFunction() override = default;
};

// The framework's extension client with the tests' interface "test" (everyone's) and "guarded"
// (behind the tabs permission), installed while it lives.
constexpr std::string_view kNeedsTabs[] = {"permission:tabs"};
// Declares two interfaces for the tests. "test" has no requirement, while "guarded" needs the tabs
// permission, which the calling extension does not ask for.
class TestInterfaces : public ExtensionApiProvider {
 public:
  void AddApiFeatures(ext::FeatureProvider* provider) override {
    provider->AddFeature({"test", {}});
    provider->AddFeature({"guarded", kNeedsTabs});
  }
  void AddManifestFeatures(ext::FeatureProvider* provider) override {}
  void AddPermissionFeatures(ext::FeatureProvider* provider) override {}
  void RegisterManifestHandlers() override {}
};
class ScopedTestSupport {
 public:
  ScopedTestSupport() {
    // The provider is added before the client is made known to the process, so its interfaces are
    // there from the first look-up.
    support_.AddApiProvider(std::make_unique<TestInterfaces>());
    ext::SetExtensionsClient(&support_);
  }
  // Runs before support_ is destroyed, so the process-wide pointer does not outlast the object.
  ~ScopedTestSupport() { ext::SetExtensionsClient(nullptr); }

 private:
  ExtensionSupport support_;
};

TEST_F(ProcessInterfaceTest, CallsAnswerThroughTheChannel) {
  ScopedTestSupport support;
  // The function registry belongs to the process, so both names are taken out again at the end.
  // The same class serves both, which leaves the interface's permission as the difference between
  // the two calls.
  ext::ExtensionFunctionRegistry::GetInstance()->Register<EchoFunction>("test.echo");
  ext::ExtensionFunctionRegistry::GetInstance()->Register<EchoFunction>("guarded.echo");
  Loaded loaded = Load(WriteExtension("caller"));
  ASSERT_TRUE(loaded.extension);
  const std::string id = loaded.extension->id();
  TestRenderer renderer(context_);
  engine::ExtensionProcessMap::Get(context_)->Insert(id, renderer.host->id());
  struct Reply {
    uint64_t request_id = 0;
    // Starts at 9, a value none of the checks expects, so a reply that could not be read does not
    // look like a success.
    uint32_t type = 9;
    std::string results, error;
  };
  auto call = [&](const char* name, uint64_t request_id, const char* args) {
    Reply reply;
    // The request holds the extension id, the function's name, the request id, a flag and the
    // arguments as JSON. Both sides have to keep this order, since the payload carries no field
    // names.
    std::optional<std::string> bytes = renderer.Call(
        kExtensionRequestMethod,
        std::move(engine::PayloadWriter().String(id).String(name).U64(request_id).Bool(true).String(args)));
    EXPECT_TRUE(bytes);
    // The reader works on this text, so it is kept in a variable for as long as the reader is
    // used.
    const std::string payload = bytes.value_or("");
    engine::PayloadReader reader(payload);
    // The reply is the request id, the type, the results and the error. AtEnd makes an extra field
    // fail as much as a lacking one.
    EXPECT_TRUE(reader.U64(&reply.request_id) && reader.U32(&reply.type) && reader.String(&reply.results) &&
                reader.String(&reply.error) && reader.AtEnd());
    return reply;
  };
  Reply echoed = call("test.echo", 5, R"(["a", 2, {"b": true}])");
  // The request id comes back as sent, which is how a caller matches replies to calls.
  EXPECT_EQ(echoed.request_id, 5u);
  EXPECT_EQ(echoed.type, 0u);
  // The results are written anew from the parsed values, so the spaces of the request are gone.
  EXPECT_EQ(echoed.results, R"(["a",2,{"b":true}])");
  // A call of an interface the manifest does not ask for is refused.
  Reply refused = call("guarded.echo", 8, R"(["a"])");
  EXPECT_EQ(refused.type, 1u);
  EXPECT_THAT(refused.error, HasSubstr("the manifest does not ask for the permission 'tabs'"));
  EXPECT_TRUE(refused.results == "[]" || refused.results.empty()) << refused.results;
  // The interfaces the renderer is told of: the framework's everyone gets, and the tests' own.
  {
    std::optional<std::string> bytes =
        renderer.Call(kGetExtensionApisMethod, std::move(engine::PayloadWriter().String(id)));
    ASSERT_TRUE(bytes);
    engine::PayloadReader reader(*bytes);
    uint32_t count = 0;
    // The list is a count, then for each interface its name, the number of its functions and their
    // names.
    ASSERT_TRUE(reader.U32(&count));
    std::vector<std::string> names;
    std::vector<std::string> tabs_functions;
    for (uint32_t i = 0; i < count; ++i) {
      std::string name;
      uint32_t functions = 0;
      ASSERT_TRUE(reader.String(&name) && reader.U32(&functions));
      for (uint32_t j = 0; j < functions; ++j) {
        std::string function;
        ASSERT_TRUE(reader.String(&function));
        if (name == "tabs") tabs_functions.push_back(function);
      }
      names.push_back(name);
    }
    EXPECT_TRUE(reader.AtEnd());
    // "guarded" is left out, as the extension lacks its permission, while "tabs" itself is listed
    // without one. The order is part of the check.
    EXPECT_THAT(names, ::testing::ElementsAre("i18n", "runtime", "tabs", "test"));
    EXPECT_THAT(tabs_functions, ::testing::Contains("query"));
    // Not hosted by the renderer: none.
    std::optional<std::string> stranger =
        renderer.Call(kGetExtensionApisMethod, std::move(engine::PayloadWriter().String(std::string(32, 'a'))));
    ASSERT_TRUE(stranger);
    // The answer is a list with a count of 0 and not a call without a reply, so the renderer reads
    // both cases alike.
    EXPECT_EQ(*stranger, engine::PayloadWriter().U32(0).TakeBytes());
  }
  Reply unknown = call("test.missing", 6, "[]");
  EXPECT_EQ(unknown.type, 1u);
  EXPECT_THAT(unknown.error, HasSubstr("test.missing"));
  // An unknown function is an ordinary error, type 1, and leaves the channel open for further
  // calls. Contrast the failed check below, which costs the renderer its channel.
  EXPECT_TRUE(renderer.remote.is_connected());
  // Arguments that fail the check: the validation failure, then the channel closes.
  Reply invalid = call("test.echo", 7, "[1]");
  // The failure, type 2, still reaches the caller before the channel closes.
  EXPECT_EQ(invalid.type, 2u);
  EXPECT_TRUE(engine::testing::RunUntil([&] { return renderer.channel->is_closed(); }));
  ext::ExtensionFunctionRegistry::GetInstance()->Unregister("test.echo");
  ext::ExtensionFunctionRegistry::GetInstance()->Unregister("guarded.echo");
}

TEST_F(ExtensionSystemTest, ExtensionToDictionaryGivesTheManifestAsWritten) {
  const base::FilePath dir =
      WriteExtension("described", R"("description": "x\u00e9", "icons": {"16": "a.png"}, "permissions": ["tabs"],
                     "content_scripts": [{"matches": ["<all_urls>"], "js": ["c.js"], "all_frames": false}])");
  Loaded loaded = Load(dir);
  ASSERT_TRUE(loaded.extension);
  v8::HandleScope handles(isolate());
  SetGlobal("extension", ExtensionToDictionary(isolate(), *loaded.extension));
  // The order of the keys is checked too; scripts that list an object's members see it.
  EXPECT_EQ(RunAs<std::string>("Object.keys(extension).join()"), "id,name,path,url,version,manifest");
  EXPECT_EQ(RunAs<std::string>("[extension.id, extension.name, extension.path, extension.url, extension.version].join()"),
            loaded.extension->id() + ",described," + dir.value() + ",brontile-add-ons://" + loaded.extension->id() +
                "/,1.0");
  base::VariantValue manifest;
  // The script object is turned back into a value and compared whole. Defaults filled in by the
  // loader, for content scripts say, would show up as a difference from the file.
  ASSERT_TRUE(ScriptToVariantValue(isolate(), Run("extension.manifest"), &manifest));
  // The expected value is the file as python reads and prints it, so it does not come from the
  // extension that is being checked.
  std::optional<base::VariantValue> python = ext::ParseJsonToValue(
      CommandOutput("python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1]))))' " +
                    Quoted(dir.Append("manifest.json").value())),
      nullptr);
  ASSERT_TRUE(python);
  EXPECT_EQ(manifest, *python);
}

TEST_F(ExtensionSystemTest, SessionEventsDescribeTheExtension) {
  v8::HandleScope handles(isolate());
  // The empty partition name is the default session, so this script object stands for the
  // fixture's own context.
  SessionHandle handle = SessionFromPartition(isolate(), "");
  ASSERT_TRUE(handle.session);
  EXPECT_EQ(handle.session->context(), context_);
  SetGlobal("session", handle.wrapper);
  // Gives the session object an emit of its own that notes the event's name and its value. It has
  // to be in place before the load, or the first events would be lost.
  ASSERT_FALSE(Run("globalThis.heard = []; session.emit = (name, event, value) => heard.push([name, value])").IsEmpty());
  Loaded loaded = Load(WriteExtension("evented", R"("description": "told")"));
  ASSERT_TRUE(loaded.extension);
  system()->RemoveExtension(loaded.extension->id());
  // Each event becomes one text, name, extension name, URL and description, joined by "|". Loading
  // gives "extension-loaded" and then "extension-ready"; the unloaded event still carries the full
  // description, although the extension is going.
  EXPECT_EQ(RunAs<std::string>("heard.map(([name, e]) => [name, e.name, e.url, e.manifest.description].join(' '))"
                               ".join('|')"),
            "extension-loaded evented " + loaded.extension->base_url() + " told|extension-ready evented " +
                loaded.extension->base_url() + " told|extension-unloaded evented " + loaded.extension->base_url() +
                " told");
}

TEST_F(ExtensionSystemTest, TheLaterListedExtensionHandlesATypeBothDeclare) {
  Loaded first = Load(WriteExtension("first", R"("mime_types": ["text/x-shared", "text/x-first"])"));
  Loaded second = Load(WriteExtension("second", R"("mime_types": ["text/x-shared", "application/x-second"])"));
  Loaded unlisted = Load(WriteExtension("unlisted", R"("mime_types": ["text/x-unlisted"])"));
  ASSERT_TRUE(first.extension && second.extension && unlisted.extension);
  // Declaring types in the manifest is not enough: with three such extensions loaded the map is
  // still empty.
  EXPECT_TRUE(BuildExtensionTypeMap(context_).empty()) << "only the listed extensions handle types";
  // The list's order decides, so "second" takes the shared type over "first". The id in the middle
  // belongs to no loaded extension and has to be passed over without ending the walk.
  SetTypeHandlerExtensionIdsForTesting({first.extension->id(), "notloadedaaaaaaaaaaaaaaaaaaaaaaa", second.extension->id()});
  const ExtensionTypeMap map = BuildExtensionTypeMap(context_);
  std::vector<std::string> types;
  for (const auto& [type, id] : map.entries()) types.push_back(type);
  EXPECT_EQ(types, (std::vector<std::string>{"application/x-second", "text/x-first", "text/x-shared"}));
  EXPECT_EQ(FindExtensionForType(context_, "text/x-shared"), second.extension->id());
  EXPECT_EQ(FindExtensionForType(context_, "text/x-first"), first.extension->id());
  EXPECT_EQ(FindExtensionForType(context_, "text/x-unlisted"), "");
  // A type has to match in full; the start of a declared one finds nothing.
  EXPECT_EQ(FindExtensionForType(context_, "text/x-share"), "");
  // The browser's list of handled types holds them with its own.
  BrowserHooks hooks;
  EXPECT_EQ(hooks.GetExternallyHandledMimeTypes(context_),
            (std::set<std::string>{"application/pdf", "application/x-second", "text/x-first", "text/x-shared"}));
  // An extension that is no longer there handles nothing.
  system()->RemoveExtension(second.extension->id());
  // The list of ids has not changed, but the map follows the extensions that are loaded now. With
  // the second gone, the first one's claim on the shared type comes through.
  EXPECT_EQ(FindExtensionForType(context_, "text/x-shared"), first.extension->id());
  // The list is process-wide, so it is emptied for the tests that follow.
  SetTypeHandlerExtensionIdsForTesting({});
}

TEST_F(ExtensionSystemTest, ManifestHandlersCheckTheKeysTheyRead) {
  ExtensionSupport support;
  // Puts the handlers into the process-wide registry, where the loads below run them. They are
  // cleared as soon as the three answers are in, ahead of the checks.
  support.RegisterProviderManifestHandlers();
  Loaded bad_type = Load(WriteExtension("bad-type", R"("mime_types": ["nosubtype"])"));
  Loaded no_worker = Load(WriteExtension("no-worker", R"("background": {"service_worker": "sw.js"})"));
  // The same manifest member as above, this time with the file it names, so the file is what
  // decides between the two.
  Loaded worker = Load(WriteExtension("worker", R"("background": {"service_worker": "sw.js"})", {{"sw.js", "1"}}));
  ext::ManifestHandlerRegistry::Get()->ClearForTesting();
  EXPECT_FALSE(bad_type.extension);
  EXPECT_THAT(bad_type.text, HasSubstr("The handled type 'nosubtype' is not a type/subtype."));
  EXPECT_FALSE(no_worker.extension);
  EXPECT_THAT(no_worker.text, HasSubstr("'sw.js' is not a file of the extension"));
  EXPECT_TRUE(worker.extension) << worker.text;
}

TEST_F(ExtensionSystemTest, ResourcesStayInsideTheFolder) {
  const base::FilePath outside = files_.GetPath().Append("outside.txt");
  ASSERT_TRUE(base::WriteFile(outside, "secret"));
  const base::FilePath dir = WriteExtension("served", "", {{"page.html", "<p>page</p>"}, {"sub/a.js", "1"}});
  // A link inside the folder to a file outside it; whether it is served depends on the flags the
  // extension was loaded with.
  std::filesystem::create_symlink(outside.value(), dir.Append("link.txt").value());
  Loaded linked = Load(dir);
  ASSERT_TRUE(linked.extension);
  const std::string id = linked.extension->id();
  // Dots are resolved before the folder is checked: "sub/../page.html" ends inside and is served,
  // "sub/../../outside.txt" ends one level above and is not. The empty path and "/" name the
  // folder itself. The link is served here because the extension was loaded with links allowed
  // anywhere.
  struct Case {
    const char* path;
    bool served;
  } cases[] = {{"page.html", true}, {"/sub/a.js", true},   {"sub/../page.html", true}, {"../outside.txt", false},
               {"sub/../../outside.txt", false}, {"", false}, {"/", false},      {"link.txt", true}};
  for (const Case& c : cases) EXPECT_EQ(ResolveExtensionResource(*linked.extension, c.path).has_value(), c.served) << c.path;
  // Installed without following links anywhere, a link out of the folder is refused.
  system()->RemoveExtension(id);
  // The same folder without the flag. The extension carries the choice with it, so the same call
  // now refuses the link and still serves the page.
  Loaded strict = Load(dir, 0);
  ASSERT_TRUE(strict.extension);
  EXPECT_FALSE(ResolveExtensionResource(*strict.extension, "link.txt"));
  EXPECT_TRUE(ResolveExtensionResource(*strict.extension, "page.html"));

  base::RefPtr<engine::UrlLoaderFactory> factory = CreateExtensionResourceLoaderFactory(context_);
  const std::string base = strict.extension->base_url();
  engine::UrlLoadResult page = factory->Load(base + "page.html");
  EXPECT_EQ(page.error, 0);
  EXPECT_EQ(page.body, "<p>page</p>");
  // An absent file gives -6, like the unknown extension at the end, whereas paths that lead out of
  // the folder give -10, even where the file exists.
  EXPECT_EQ(factory->Load(base + "missing.html").error, -6);
  EXPECT_EQ(factory->Load(base + "link.txt").error, -10);
  // The dots are percent-encoded, so the check has to see the path after decoding.
  EXPECT_EQ(factory->Load(base + "%2e%2e/outside.txt").error, -10);
  EXPECT_EQ(factory->Load("brontile-add-ons://" + std::string(32, 'a') + "/page.html").error, -6)
      << "an extension the session does not have";
}

// Every directory of BRONTILE_EXTENSION_CORPUS: an extension and its expect.json
// {"loads": bool, "warned": bool, "name": text, "version": text}.
TEST(ExtensionCorpusTest, LoaderMatchesEveryExpectation) {
  // Works on LoadUnpackedExtension directly, without a session or a fixture. With no corpus named
  // the test counts as skipped, not as passed.
  const char* corpus = std::getenv("BRONTILE_EXTENSION_CORPUS");
  if (!corpus) GTEST_SKIP() << "BRONTILE_EXTENSION_CORPUS is not set";
  base::ScopedTempDir scratch;
  ASSERT_TRUE(scratch.CreateUniqueTempDir());
  size_t cases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_directory()) continue;
    ++cases;
    // A copy: the loader clears the metadata folder of what it loads.
    const base::FilePath copy = scratch.GetPath().Append(entry.path().filename().string());
    std::filesystem::copy(entry.path(), copy.ToStd(), std::filesystem::copy_options::recursive);
    std::optional<std::string> expect_text = base::ReadFileToString(copy.Append("expect.json"));
    ASSERT_TRUE(expect_text) << entry.path();
    std::optional<base::VariantValue> expect = ext::ParseJsonToValue(*expect_text, nullptr);
    ASSERT_TRUE(expect && expect->is_dict()) << entry.path();
    ExtensionLoadResult result = LoadUnpackedExtension(copy, ext::kFollowSymlinksAnywhere);
    // "loads" is required in each expectation. "warned", "name" and "version" are optional and are
    // looked at only for an extension that loaded.
    const base::VariantValue* loads = expect->Find("loads");
    ASSERT_TRUE(loads && loads->is_bool()) << entry.path();
    EXPECT_EQ(result.extension != nullptr, loads->GetBool()) << entry.path() << ": " << result.text;
    if (!result.extension) {
      // A failure has to say why; which text it gives is not compared.
      EXPECT_FALSE(result.text.empty()) << entry.path();
      continue;
    }
    if (const base::VariantValue* warned = expect->Find("warned")) {
      // For an extension that loaded, a text means warnings, so having one or not has to agree
      // with "warned".
      EXPECT_EQ(!result.text.empty(), warned->GetBool()) << entry.path() << ": " << result.text;
    }
    if (const base::VariantValue* name = expect->Find("name")) {
      EXPECT_EQ(result.extension->name(), name->GetString());
    }
    if (const base::VariantValue* version = expect->Find("version")) {
      EXPECT_EQ(result.extension->version(), version->GetString());
    }
  }
  // A corpus without directories would otherwise pass with nothing checked.
  EXPECT_GT(cases, 0u);
}

// Dynamic content scripts through their calls, over the session's store and preferences.
class ContentScriptsTest : public ProcessInterfaceTest {
 protected:
  void SetUp() override {
    ProcessInterfaceTest::SetUp();
    // The host permission lets the extension's scripts run on file pages. latin1.js holds the
    // single byte E9 inside a text, which is not valid UTF-8; the registration tests need a file
    // that exists and still cannot be used.
    dir_ = WriteExtension("scripted", R"("host_permissions": ["file:///*"])",
                          {{"a.js", "document.title += ' a'"}, {"b.css", "p { color: red }"}, {"latin1.js", "'caf\xe9'"}});
    Loaded loaded = Load(dir_);
    ASSERT_TRUE(loaded.extension) << loaded.text;
    extension_ = loaded.extension;
  }

  // "ok <the values as JSON>" or "error <text>".
  std::string Call(base::RefPtr<ext::ExtensionFunction> call, const std::string& args_json,
                   std::shared_ptr<const ext::Extension> extension = nullptr) {
    std::optional<std::string> answer;
    // The text is the whole argument list of the call, so it has to be a JSON list.
    std::optional<base::VariantValue> args = ext::ParseJsonToValue(args_json, nullptr);
    EXPECT_TRUE(args && args->is_list()) << args_json;
    call->SetArgs(args ? args->GetList() : base::VariantValue::List());
    // Calls are made for the scripted extension unless a test passes another one.
    call->set_extension(extension ? extension : extension_);
    call->set_has_callback(true);
    call->set_dispatcher(ext::ExtensionFunctionDispatcher::ForContext(context_)->GetWeakReference());
    call->set_response_callback(base::BindOnce(
        [](std::optional<std::string>* answer, ext::ResponseType type, base::VariantValue::List values,
           std::string error) {
          *answer = type == ext::ResponseType::kSucceeded ? "ok " + ext::ValueToJson(base::VariantValue(std::move(values)))
                                                          : "error " + error;
        },
        &answer));
    // Some calls answer at once and others after a check on the file sequence, so the loop runs
    // until the answer is there. "none" marks a call that did not answer.
    call->RunWithValidation();
    EXPECT_TRUE(engine::testing::RunUntil([&] { return answer.has_value(); }));
    return answer.value_or("none");
  }
  std::string Register(const std::string& records) {
    // The call takes one argument, a list of scripts, so `records` has to be a JSON list itself:
    // "[{...}]" goes out as "[[{...}]]".
    return Call(base::MakeRefCounted<RegisterContentScriptsCall>(), "[" + records + "]");
  }
  std::string Update(const std::string& records) {
    return Call(base::MakeRefCounted<UpdateContentScriptsCall>(), "[" + records + "]");
  }
  std::string List(const std::string& filter = "") {
    // Without a filter the argument list is empty, which asks for all the scripts.
    return Call(base::MakeRefCounted<GetRegisteredContentScriptsCall>(), "[" + filter + "]");
  }
  std::string Unregister(const std::string& filter) {
    return Call(base::MakeRefCounted<UnregisterContentScriptsCall>(), "[" + filter + "]");
  }
  ext::ExtensionScriptStore* store() { return ext::DynamicScriptStores::Get(context_)->ForExtension(extension_->id()); }
  // The kept scripts as text. They are stored under their internal ids, which put "_dc_" before
  // the id the extension gave.
  std::string Kept() { return ext::ExtensionPrefs::Get(context_)->GetDynamicScripts(extension_->id()).toStyledString(); }

  base::FilePath dir_;
  std::shared_ptr<const ext::Extension> extension_;
};

TEST_F(ContentScriptsTest, RegisterUpdateListAndUnregister) {
  const std::string one = R"({"id": "one", "matches": ["file:///*"], "excludeMatches": ["file:///tmp/*"],
                              "js": ["a.js"], "css": ["b.css"]})";
  // A repeat within the call: nothing is registered, nothing stays pending.
  EXPECT_EQ(Register("[" + one + ", " + one + "]"), "error Duplicate script ID 'one'");
  // Ids are reserved as pending while the files are checked. A call that fails has to give them
  // back, or the id would stay taken without a script behind it.
  EXPECT_TRUE(store()->pending_ids().empty());
  EXPECT_EQ(List(), "ok [[]]");

  const struct {
    std::string records;
    std::string answer;
  } refused[] = {
      {R"([{"id": "two", "js": ["a.js"]}])", "error Script with ID 'two' must specify 'matches'"},
      {R"([{"id": "_two", "matches": ["file:///*"], "js": ["a.js"]}])", "error Script's ID '_two' must not start with '_'"},
      {R"([{"id": "", "matches": ["file:///*"], "js": ["a.js"]}])", "error Script's ID must not be empty"},
      {R"([{"id": "two", "matches": ["file:///*"]}])", "error Script with ID 'two' must specify at least one 'css' or 'js' file"},
      {R"([{"id": "two", "matches": ["nope"], "js": ["a.js"]}])",
       "error Script with ID 'two' has an invalid value for matches[0]: "},
      {R"([{"id": "two", "matches": ["file:///*"], "js": ["../outside.js"]}])",
       "error Script with ID 'two' names a file that cannot be loaded: '../outside.js'"},
      {R"([{"id": "two", "matches": ["file:///a/*"], "js": ["a.js"], "matchOriginAsFallback": true}])",
       "error Script with ID 'two' sets 'matchOriginAsFallback', which needs every 'matches' pattern's path to be '/*'"},
      // The file check on the extension file sequence, after the ids went pending.
      {R"([{"id": "two", "matches": ["file:///*"], "js": ["latin1.js"]}])",
       "error Could not load file: 'latin1.js'. It isn't UTF-8 encoded."},
      {R"([{"id": "two", "matches": ["file:///*"], "js": ["absent.js"]}])", "error Could not load file: 'absent.js'."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.records);
    // Compares the beginning only, since the message about a bad pattern goes on after the colon.
    // The rows reuse the id "two", so one left pending would carry over into the next row.
    EXPECT_THAT(Register(c.records), StartsWith(c.answer));
    EXPECT_TRUE(store()->pending_ids().empty());
  }
  EXPECT_EQ(List(), "ok [[]]");

  ASSERT_EQ(Register("[" + one + "]"), "ok []");
  EXPECT_EQ(Register("[" + one + "]"), "error Duplicate script ID 'one'");
  ASSERT_EQ(store()->scripts().size(), 1u);
  // The store holds the file's text and not just its name; it was read when the script was
  // registered.
  EXPECT_EQ(store()->scripts()[0].js_code, std::vector<std::string>{"document.title += ' a'"});
  // Without persistence given, a script persists.
  EXPECT_THAT(Kept(), HasSubstr("\"_dc_one\""));

  // Only all-frames given: the stored patterns and files stay.
  EXPECT_EQ(Update(R"([{"id": "one", "allFrames": true}])"), "ok []");
  // allFrames is the one value that changed. The rest is what was registered, together with the
  // values for what the script left out, such as "document_idle" and "ISOLATED".
  EXPECT_EQ(List(), R"(ok [[{"allFrames":true,"css":["b.css"],"excludeMatches":["file:///tmp/*"],"id":"one",)"
                    R"("js":["a.js"],"matchOriginAsFallback":false,"matches":["file:///*"],)"
                    R"("persistAcrossSessions":true,"runAt":"document_idle","world":"ISOLATED"}]])");
  EXPECT_EQ(Update(R"([{"id": "missing", "allFrames": true}])"),
            "error Script with ID 'missing' does not exist or is not fully registered");
  // An update checks for repeats within the call as registering does, so the first record must not
  // be applied on its own.
  EXPECT_EQ(Update(R"([{"id": "one", "allFrames": true}, {"id": "one"}])"), "error Duplicate script ID 'one'");
  // Giving false stops persistence; an update that does not give it keeps what is stored.
  EXPECT_EQ(Update(R"([{"id": "one", "persistAcrossSessions": false}])"), "ok []");
  EXPECT_EQ(Update(R"([{"id": "one", "runAt": "document_start"}])"), "ok []");
  // The second update did not mention persistence, and false is still there: a value that is left
  // out means keep, not the default of a new script.
  EXPECT_THAT(List(), HasSubstr(R"("persistAcrossSessions":false,"runAt":"document_start")"));
  // Once a script stops persisting, its stored record goes as well, not just the flag.
  EXPECT_THAT(Kept(), Not(HasSubstr("_dc_one")));

  ASSERT_EQ(Register(R"([{"id": "two", "matches": ["file:///*"], "js": ["a.js"], "world": "MAIN"}])"), "ok []");
  // An empty id list does not limit the answer: both scripts come back, as without a filter.
  EXPECT_THAT(List(R"({"ids": []})"), HasSubstr(R"("id":"two")"));
  EXPECT_THAT(List(R"({"ids": []})"), HasSubstr(R"("id":"one")"));
  const std::string two = List(R"({"ids": ["two"]})");
  EXPECT_THAT(two, Not(HasSubstr(R"("id":"one")")));
  EXPECT_THAT(two, HasSubstr(R"("world":"MAIN")"));

  // One id the store lacks: it is named and nothing goes.
  EXPECT_EQ(Unregister(R"({"ids": ["one", "nope"]})"), "error Nonexistent script ID 'nope'");
  // Unregistering is all or nothing. "one" exists, yet it stays because "nope" does not.
  EXPECT_EQ(store()->scripts().size(), 2u);
  EXPECT_EQ(Unregister(R"({"ids": ["one"]})"), "ok []");
  EXPECT_THAT(List(), Not(HasSubstr(R"("id":"one")")));
  // An empty id list clears them all.
  EXPECT_EQ(Unregister(R"({"ids": []})"), "ok []");
  EXPECT_EQ(List(), "ok [[]]");
  // The outer list is lacking, so the first argument is an object where a list is expected. This
  // fails before the ids are looked at, and its error text is empty.
  EXPECT_EQ(Call(base::MakeRefCounted<RegisterContentScriptsCall>(), R"([{"id": "x"}])"), "error ")
      << "a malformed list is the validation failure";
}

TEST_F(ContentScriptsTest, KeptScriptsComeBackWithTheirFilesOnTheNextLoad) {
  // "kept" does not mention persistence and so persists; "session" turns it off. Only the first is
  // written to the preferences.
  ASSERT_EQ(Register(R"([{"id": "kept", "matches": ["file:///*"], "js": ["a.js"]},
                         {"id": "session", "matches": ["file:///*"], "js": ["a.js"], "persistAcrossSessions": false}])"),
            "ok []");
  // The file exists while the script is registered and is deleted afterwards, so the preferences
  // keep a script whose file can no longer be read.
  ASSERT_TRUE(base::WriteFile(dir_.Append("later.js"), "1"));
  ASSERT_EQ(Register(R"([{"id": "dropped", "matches": ["file:///*"], "js": ["later.js"]}])"), "ok []");
  ASSERT_TRUE(base::DeleteFile(dir_.Append("later.js")));
  // A new session's store: what the preferences kept comes back with the extension's load.
  ext::DynamicScriptStores::Get(context_)->Forget(extension_->id());
  LogCapture log;
  ASSERT_TRUE(Load(dir_).extension);
  // Of the three scripts one is left: "session" was not in the preferences, and the file of
  // "dropped" is gone.
  ASSERT_EQ(store()->scripts().size(), 1u);
  // The store's id carries the "_dc_" prefix, while the log message further down names the script
  // as the extension did.
  EXPECT_EQ(store()->scripts()[0].id, "_dc_kept");
  EXPECT_EQ(store()->scripts()[0].js_code, std::vector<std::string>{"document.title += ' a'"});
  EXPECT_EQ(store()->persistent_ids(), std::set<std::string>{"_dc_kept"});
  EXPECT_TRUE(log.Contains("'dropped' is dropped: Could not load file: 'later.js'."));
  // The script that failed is taken out of the preferences too, so the next load does not try it
  // again.
  EXPECT_THAT(Kept(), Not(HasSubstr("_dc_dropped")));
  // Uninstalling takes them with it.
  system()->RemoveExtension(extension_->id());
  EXPECT_EQ(ext::DynamicScriptStores::Get(context_)->Find(extension_->id()), nullptr);
}

TEST_F(ContentScriptsTest, ADocumentGetsTheScriptsThatMatchItAndThatItsExtensionMayRun) {
  // The three differ in what decides a match: "start" and "blank" run in sub-frames and "idle"
  // does not; "idle" leaves out /skip/; and "blank" alone may match by the origin of the page that
  // made the frame.
  ASSERT_EQ(Register(R"([{"id": "start", "matches": ["file:///*"], "js": ["a.js"], "runAt": "document_start",
                          "allFrames": true},
                         {"id": "idle", "matches": ["file:///*"], "excludeMatches": ["file:///skip/*"], "css": ["b.css"]},
                         {"id": "blank", "matches": ["file:///*"], "js": ["a.js"], "matchOriginAsFallback": true,
                          "allFrames": true, "world": "MAIN"}])"),
            "ok []");
  // Patterns that reach further than the extension's host permissions do not widen them.
  Loaded other = Load(WriteExtension("unpermitted", "", {{"a.js", "1"}}));
  ASSERT_TRUE(other.extension);
  // Registering succeeds even though the extension has no host permissions; they are checked when
  // a document asks. Its script therefore must not appear in any of the replies below.
  ASSERT_EQ(Call(base::MakeRefCounted<RegisterContentScriptsCall>(),
                 R"([[{"id": "web", "matches": ["<all_urls>"], "js": ["a.js"]}]])", other.extension),
            "ok []");
  // This renderer is not entered in the process map: which scripts it gets depends on the
  // document, not on hosting the extension.
  TestRenderer renderer(context_);
  const std::string id = extension_->id();
  // A sub-frame loses "idle", and so does a main page under /skip/. about:blank made by a file
  // page gets just "blank", through its creator; with no creator nothing matches. On the web page
  // the <all_urls> pattern matches, but its extension lacks the permission.
  const struct {
    bool main_frame;
    std::string url, creator;
    std::vector<std::string> keys;  // with their run location
  } cases[] = {
      {true, "file:///page.html", "", {"start:1", "idle:3", "blank:3"}},
      {false, "file:///page.html", "", {"start:1", "blank:3"}},
      {true, "file:///skip/page.html", "", {"start:1", "blank:3"}},
      {false, "about:blank", "file:///page.html", {"blank:3"}},
      {false, "about:blank", "", {}},
      {true, "https://example.test/", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " in " + c.creator);
    std::optional<std::string> reply = renderer.Call(
        kGetContentScriptsMethod, std::move(engine::PayloadWriter().Bool(c.main_frame).String(c.url).String(c.creator)));
    ASSERT_TRUE(reply);
    engine::PayloadReader reader(*reply);
    uint32_t count = 0;
    ASSERT_TRUE(reader.U32(&count));
    std::vector<std::string> keys;
    // Each script is its run location, world and key, then a counted list of code and URL pairs,
    // then a counted list of style texts.
    for (uint32_t i = 0; i < count; ++i) {
      int32_t location = 0, world = 0;
      std::string key, code, url;
      uint32_t js = 0, css = 0;
      ASSERT_TRUE(reader.I32(&location) && reader.I32(&world) && reader.String(&key) && reader.U32(&js));
      for (uint32_t j = 0; j < js; ++j) {
        ASSERT_TRUE(reader.String(&code) && reader.String(&url));
        // The scripts in the replies with a js file all use a.js, so one text and one URL fit
        // them.
        EXPECT_EQ(code, "document.title += ' a'");
        EXPECT_EQ(url, extension_->GetResourceUrl("a.js"));
      }
      ASSERT_TRUE(reader.U32(&css));
      for (uint32_t j = 0; j < css; ++j) ASSERT_TRUE(reader.String(&code));
      ASSERT_TRUE(key.starts_with(id + ":_dc_")) << key;
      // The key is "<id>:_dc_<name>", and ":_dc_" is five characters long, so skipping the id and
      // five more leaves the name.
      const std::string name = key.substr(id.size() + 5);
      // "blank" was registered for the page's main world, which is 0; the others run in the world
      // that belongs to the extension.
      EXPECT_EQ(world, name == "blank" ? 0 : ExtensionWorldId(id)) << name;
      keys.push_back(name + ":" + std::to_string(location));
    }
    EXPECT_TRUE(reader.AtEnd());
    // The order is compared as well, and an extra script, such as one from the other extension,
    // fails the case.
    EXPECT_EQ(keys, c.keys);
  }
}

}  // namespace
}  // namespace runtime
