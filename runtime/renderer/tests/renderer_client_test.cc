// The renderer's runtime client and the frame world observer on the engine's page harness: real
// frames on the test's thread, their browser ends on the harness's browser thread. The test runs
// as a renderer process (--type=renderer).
#include "runtime/renderer/renderer_client.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "base/strings/utf.h"
#include "runtime/renderer/text_service.h"

#include "base/command_line.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/prefs/pref_service.h"
#include "engine/browser/renderer_host.h"
#include "engine/browser/spellcheck/spell_check_service.h"
#include "engine/common/interface_routing.h"
#include "engine/main/resource_bundle.h"
#include "engine/renderer/worker.h"
#include "engine/renderer/renderer_registries.h"
#include "engine/renderer/testing/page_harness.h"
#include "runtime/browser/spelling_languages_relay.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/common/isolate_data.h"
#include "runtime/renderer/frame_world_observer.h"
#include "runtime/renderer/renderer_message_service.h"
#include "runtime/renderer/sandboxed_renderer_client.h"
#include "runtime/renderer/storage_permission_client.h"
#include "runtime/renderer/worker_runtime.h"

namespace runtime {
namespace {

using engine::testing::EventLog;

// Page files in a temporary directory, removed with it.
class PageFiles {
 public:
  PageFiles() : dir_(std::filesystem::temp_directory_path() / ("frames-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  ~PageFiles() { std::filesystem::remove_all(dir_); }
  std::string Add(const std::string& name, const std::string& html) {
    std::ofstream(dir_ / name) << html;
    return "file://" + (dir_ / name).string();
  }

 private:
  std::filesystem::path dir_;
};

std::string RunIn(engine::RenderFrame* frame, int world_id, const std::string& source) {
  v8::Isolate* isolate = frame->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Value> value;
  if (!frame->RunScriptInWorld(world_id, source).ToLocal(&value)) return "<threw>";
  v8::Context::Scope scope(frame->ScriptContextOf(world_id));
  v8::String::Utf8Value text(isolate, value);
  return *text ? *text : "";
}

struct Preferences {
  bool isolated_world = false;
  bool runtime_in_subframes = false;
  bool storage_kind_zero = false;
  bool text_service = false;
};

// The browser's FrameUtilityInterface of every frame: what it hears, as lines.
class FrameUtilityRecorder : public engine::ChannelReceiver {
 public:
  explicit FrameUtilityRecorder(EventLog* log) : log_(log) {}
  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder) override {
    if (method == kFirstMeaningfulLayoutMethod) {
      log_->Add("layout");
      return payload.AtEnd();
    }
    if (method != kUpdateDraggableRegionsMethod) return false;
    std::vector<DragRegionRecord> regions;
    if (!ReadDragRegionRecords(&payload, &regions)) return false;
    std::string line = "regions:";
    for (const DragRegionRecord& region : regions) {
      line += (region.draggable ? "d" : "n") + std::to_string(region.x) + "," + std::to_string(region.y) + "," +
              std::to_string(region.width) + "x" + std::to_string(region.height) + ";";
    }
    log_->Add(line);
    return true;
  }

 private:
  EventLog* log_;
};

// Fills a harness's hooks: the preferences of each commit, the browser's utility interface, the
// binding layer's per-isolate data.
void PrepareHarness(engine::testing::PageHarness* harness, const Preferences* preferences, EventLog* utility_log) {
  harness->override_preferences = [preferences](engine::PagePreferencesRecord* record) {
    record->useIsolatedWorld = preferences->isolated_world;
    record->runtimeInSubframes = preferences->runtime_in_subframes;
    record->storageKindZeroAllowed = preferences->storage_kind_zero;
    record->textServiceEnabled = preferences->text_service;
  };
  harness->add_browser_binders = [utility_log](engine::FrameHost*, engine::InterfaceRegistry* registry) {
    registry->AddInterface(kFrameUtilityInterface,
                           base::BindRepeating(
                               [](EventLog* log) -> std::unique_ptr<engine::ChannelReceiver> {
                                 return std::make_unique<FrameUtilityRecorder>(log);
                               },
                               utility_log));
  };
  harness->on_isolate_disposing = [](v8::Isolate* isolate) { DisposeIsolateBindingData(isolate); };
}

// A renderer client of type Client on the page harness, with page files and the settings each
// commit gets.
template <typename Client>
class ClientTest : public ::testing::Test {
 protected:
  explicit ClientTest(bool opened_by_script = false)
      : harness_(engine::testing::PageHarnessOptions{&client_, opened_by_script}) {
    PrepareHarness(&harness_, &preferences_, &utility_log_);
  }
  void Load(const std::string& url) {
    harness_.browser_log().Clear();
    harness_.LoadUrl(url);
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url));
  }
  std::vector<std::string> Console() {
    std::vector<std::string> lines;
    for (const std::string& line : harness_.browser_log().lines())
      if (line.rfind("console:", 0) == 0) lines.push_back(line);
    return lines;
  }
  engine::RenderFrame* Child() const { return harness_.main_frame()->children().front().get(); }

  PageFiles files_;
  Preferences preferences_;
  EventLog utility_log_;
  Client client_;
  engine::testing::PageHarness harness_;
};

// Replaces a built-in script while it lives.
class ScopedBuiltinScript {
 public:
  ScopedBuiltinScript(std::string id, const std::string& source) : id_(std::move(id)) {
    if (std::optional<std::string_view> original = FindBuiltinScript(id_)) original_ = *original;
    SetBuiltinScriptForTesting(id_, source);
  }
  ~ScopedBuiltinScript() { SetBuiltinScriptForTesting(id_, original_); }
  const std::string& original() const { return original_; }

 private:
  std::string id_;
  std::string original_;
};

// ---- The world observer, with a client that records what it is told ----

class RecordingClient : public RendererClientCommon {
 public:
  void OnFrameCreated(engine::RenderFrame* frame) override {
    observers[frame] = new FrameWorldObserver(frame, this);
    RendererClientCommon::OnFrameCreated(frame);
  }
  void FrameworkContextCreated(v8::Local<v8::Context> context, engine::RenderFrame* frame) override {
    created.push_back(Describe(context, frame));
  }
  void FrameworkContextReleased(v8::Local<v8::Context> context, engine::RenderFrame* frame) override {
    released.push_back(Describe(context, frame));
  }
  static std::string Describe(v8::Local<v8::Context> context, engine::RenderFrame* frame) {
    return std::string(frame->is_main_frame() ? "main" : "sub") + ":" +
           std::to_string(engine::RenderFrame::WorldIdOf(context)) +
           (frame->IsInitialEmptyDocument() ? ":initial" : "");
  }

  std::map<engine::RenderFrame*, FrameWorldObserver*> observers;
  std::vector<std::string> created;
  std::vector<std::string> released;
};

class FrameWorldObserverTest : public ClientTest<RecordingClient> {
 protected:
  explicit FrameWorldObserverTest(bool opened_by_script = false) : ClientTest(opened_by_script) {}
};

TEST_F(FrameWorldObserverTest, TheFrameworkWorldFollowsTheSettings) {
  const std::string child = files_.Add("child.html", "<p>child</p>");
  const std::string page = files_.Add("page.html", "<iframe src='child.html'></iframe><iframe></iframe>");
  struct Case {
    Preferences preferences;
    std::vector<std::string> created;
  } cases[] = {
      // A blank sub frame's main world is made on its first use: none yet.
      {{false, false}, {"main:0", "sub:0"}},
      // Sub frames keep the main world without the runtime in sub frames (the client declines them).
      {{true, false}, {"main:999", "sub:0"}},
      // A blank sub frame gets nothing, even with the runtime in sub frames.
      {{false, true}, {"main:0", "sub:0"}},
      {{true, true}, {"main:999", "sub:999"}},
  };
  for (const Case& c : cases) {
    preferences_ = c.preferences;
    client_.created.clear();
    Load(page);
    EXPECT_EQ(client_.created, c.created) << c.preferences.isolated_world << c.preferences.runtime_in_subframes;
  }
  // Script run in the blank sub frame makes its main world, and the observer hears of it then.
  {
    preferences_ = {false, false};
    Load(page);
    client_.created.clear();
    ASSERT_EQ(harness_.main_frame()->children().size(), 2u);
    v8::HandleScope handles(harness_.isolate());
    EXPECT_FALSE(harness_.main_frame()->children()[1]->RunScriptInMainWorld("document.title").IsEmpty());
    EXPECT_EQ(client_.created, std::vector<std::string>{"sub:0"});
  }
  preferences_ = {true, true};
  Load(page);
  // World 999 has the document's origin and the framework's name.
  const engine::WorldInfo* info = harness_.main_frame()->GetWorldInfo(kIsolatedWorldId);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->origin, "file://");
  EXPECT_EQ(info->origin, harness_.main_frame()->document_origin());
  EXPECT_EQ(info->name, kIsolatedWorldName);
  // The next commit releases what was set up: the isolated worlds first.
  client_.released.clear();
  Load(page);
  EXPECT_EQ(client_.released, (std::vector<std::string>{"sub:999", "main:999"}));
}

// Typed text goes to the renderer's text service (the system's en_US dictionary) in a page whose
// settings turn it on, and to nothing in one whose settings turn it off; each commit decides anew.
TEST_F(FrameWorldObserverTest, TypedTextReachesTheTextServiceOnlyWhereThePageTurnsItOn) {
  const std::string page = files_.Add("typing.html", "<textarea id=t></textarea><iframe src='child.html'></iframe>");
  files_.Add("child.html", "<input id=c>");
  ASSERT_TRUE(client_.text_service());
  client_.text_service()->UseLanguages({"en-US"}, base::FilePath());
  ASSERT_EQ(client_.text_service()->loaded_languages(), std::vector<std::string>{"en-US"})
      << "no en_US dictionary in " << kSystemDictionaryDir;
  auto marks = [](engine::RenderFrame* frame, const char* id, const std::string& typed) {
    const engine::DomNode* element = frame->document()->GetElementById(id);
    if (!element) return std::string("<no element>");
    frame->FocusElement(element);
    frame->CommitText(typed);
    std::string text;
    for (const engine::TextCheckResult& mark : frame->SpellingMarks(*element)) {
      text += std::to_string(mark.location) + "+" + std::to_string(mark.length);
      if (!mark.suggestions.empty()) text += "(" + base::Utf16ToUtf8(mark.suggestions.front()) + ")";
      text += " ";
    }
    return text;
  };
  for (const bool on : {true, false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    preferences_.text_service = on;
    Load(page);
    engine::RenderFrame* main = harness_.main_frame();
    EXPECT_EQ(main->text_check_client() != nullptr, on);
    EXPECT_EQ(marks(main, "t", "the quikc brown fox"), on ? "4+5(quick) " : "");
    // A sub frame of the page follows the same settings.
    EXPECT_EQ(marks(Child(), "c", "jumpd over"), on ? "0+5(jumps) " : "");
  }
}

// The browser's end of the renderer's text service, asked for on the page's renderer host and
// used on the browser thread; replies and the pipe's closing are logged.
class TextServiceRemote {
 public:
  explicit TextServiceRemote(engine::testing::PageHarness* harness) : harness_(harness) {
    harness_->OnBrowser([&] {
      remote_ = harness_->page()->renderer()->GetExposedInterface(kTextServiceInterface);
      connected_at_start_ = remote_.is_connected();
    });
  }
  ~TextServiceRemote() {
    harness_->OnBrowser([&] { remote_ = engine::PipeRemote(); });
  }
  bool connected_at_start() const { return connected_at_start_; }
  // Calls on the browser thread; the reply is logged as "<tag>:<what it read>" ("<tag>:closed"
  // when none came).
  void Call(uint32_t method, engine::PayloadWriter payload, std::string tag) {
    harness_->OnBrowser([&] {
      remote_.remote().Call(method, std::move(payload),
                            base::BindOnce(
                                [](EventLog* log, uint32_t method, std::string tag, std::string reply) {
                                  log->Add(tag + ":" + Describe(method, reply));
                                },
                                &harness_->browser_log(), method, std::move(tag)));
    });
  }
  bool IsConnected() {
    bool connected = false;
    harness_->OnBrowser([&] { connected = remote_.is_connected(); });
    return connected;
  }

 private:
  static std::string Describe(uint32_t method, const std::string& reply) {
    if (reply.empty()) return "closed";
    engine::PayloadReader reader(reply);
    uint32_t count = 0;
    if (method == kTextServiceUseLanguagesMethod) return reader.U32(&count) ? std::to_string(count) : "bad";
    bool correct = false;
    if (!reader.Bool(&correct) || !reader.U32(&count)) return "bad";
    std::string text = correct ? "correct" : "wrong";
    for (uint32_t i = 0; i < count; ++i) {
      std::string suggestion;
      if (!reader.String(&suggestion)) return "bad";
      if (i == 0) text += "(" + suggestion + ")";
    }
    return reader.AtEnd() ? text : "bad";
  }

  engine::testing::PageHarness* harness_;
  engine::PipeRemote remote_;
  bool connected_at_start_ = false;
};

engine::PayloadWriter UseLanguages(const std::vector<std::string>& languages) {
  engine::PayloadWriter writer;
  writer.U32(static_cast<uint32_t>(languages.size()));
  for (const std::string& language : languages) writer.String(language);
  writer.String("");
  return writer;
}

engine::PayloadWriter CheckWord(const std::string& word) {
  engine::PayloadWriter writer;
  writer.String(word);
  return writer;
}

// The browser asks the renderer process for its text service: its calls reach the renderer
// client's own service object, on the render thread.
TEST_F(FrameWorldObserverTest, TheBrowserBindsTheRenderersTextService) {
  ASSERT_TRUE(client_.text_service());
  TextServiceRemote remote(&harness_);
  ASSERT_TRUE(remote.connected_at_start());
  remote.Call(kTextServiceUseLanguagesMethod, UseLanguages({"en-US", "xx-XX"}), "languages");
  ASSERT_TRUE(harness_.RunUntilLogged("languages:1")) << "no en_US dictionary in " << kSystemDictionaryDir;
  EXPECT_EQ(client_.text_service()->loaded_languages(), std::vector<std::string>{"en-US"});
  remote.Call(kTextServiceCheckWordMethod, CheckWord("quikc"), "quikc");
  remote.Call(kTextServiceCheckWordMethod, CheckWord("quick"), "quick");
  ASSERT_TRUE(harness_.RunUntilLogged("quick:correct"));
  EXPECT_TRUE(harness_.browser_log().Contains("quikc:wrong(quick)"));
  // The same service answers the renderer's own questions with what the browser chose.
  EXPECT_FALSE(client_.text_service()->CheckWord("quikc", nullptr));
  EXPECT_TRUE(remote.IsConnected());
}

// A browser context whose preferences are kept in memory, its folder holding a dictionary.
class SpellingContext : public engine::BrowserContext {
 public:
  explicit SpellingContext(const std::filesystem::path& folder) : engine::BrowserContext(base::FilePath(folder.string()), false) {
    auto registry = base::MakeRefCounted<engine::PrefRegistry>();
    engine::SpellCheckService::RegisterPrefs(registry.get());
    prefs_ = engine::PrefServiceFactory().Create(std::move(registry));
  }
  engine::PrefService* GetPrefs() const override { return prefs_.get(); }

 private:
  std::unique_ptr<engine::PrefService> prefs_;
};

// A session's new spelling languages reach the text service of its renderer while the page is
// live: a word misspelt in the new language is marked, one misspelt only in the old one is not.
TEST_F(FrameWorldObserverTest, ASessionsNewSpellingLanguagesReachItsLiveRenderer) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("spelling-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "xx_TEST.aff") << "SET UTF-8\n";
  std::ofstream(folder / "xx_TEST.dic") << "2\nhund\nquikc\n";
  ASSERT_TRUE(client_.text_service());
  client_.text_service()->UseLanguages({"en-US"}, base::FilePath());  // what the launch's switches gave
  ASSERT_EQ(client_.text_service()->loaded_languages(), std::vector<std::string>{"en-US"})
      << "no en_US dictionary in " << kSystemDictionaryDir;
  preferences_.text_service = true;
  const std::string page = files_.Add("typing.html", "<textarea id=t></textarea>");
  auto marks = [&](const std::string& typed) {
    Load(page);
    engine::RenderFrame* frame = harness_.main_frame();
    const engine::DomNode* element = frame->document()->GetElementById("t");
    frame->FocusElement(element);
    frame->CommitText(typed);
    std::string text;
    for (const engine::TextCheckResult& mark : frame->SpellingMarks(*element))
      text += std::to_string(mark.location) + "+" + std::to_string(mark.length) + " ";
    return text;
  };
  EXPECT_EQ(marks("quick quikc hund"), "6+5 12+4 ");

  std::unique_ptr<SpellingContext> context;
  auto set_languages = [&](std::vector<std::string> languages) {
    harness_.OnBrowser([&] {
      Json::Value list(Json::arrayValue);
      for (const std::string& language : languages) list.append(language);
      context->GetPrefs()->Set(engine::kSpellcheckLanguagesPref, list);
    });
  };
  harness_.OnBrowser([&] {
    context = std::make_unique<SpellingContext>(folder);
    context->GetPrefs()->SetBoolean(engine::kSpellcheckEnabledPref, true);
    harness_.page()->renderer()->set_browser_context(context.get());
    ASSERT_NE(SpellingLanguagesRelay::CreateForContext(context.get()), nullptr);
  });
  set_languages({"xx-TEST"});
  ASSERT_TRUE(engine::testing::RunUntil(
      [&] { return client_.text_service()->loaded_languages() == std::vector<std::string>{"xx-TEST"}; }));
  EXPECT_EQ(marks("quick quikc hund hnud"), "0+5 17+4 ");

  // Checking turned off: the renderer checks nothing.
  harness_.OnBrowser([&] { context->GetPrefs()->SetBoolean(engine::kSpellcheckEnabledPref, false); });
  ASSERT_TRUE(engine::testing::RunUntil([&] { return client_.text_service()->loaded_languages().empty(); }));
  EXPECT_EQ(marks("quikc hnud"), "");
  harness_.OnBrowser([&] {
    harness_.page()->renderer()->set_browser_context(nullptr);
    context.reset();
  });
  std::filesystem::remove_all(folder);
}

// A client that never made its text service, as before its render thread started.
class NoTextServiceClient : public RecordingClient {
 public:
  void OnRenderThreadStarted() override {}
};

class NoTextServiceTest : public ClientTest<NoTextServiceClient> {};

// Without a text service the renderer drops the browser's receiver: the browser's pipe closes
// and a call on it is answered by nobody.
TEST_F(NoTextServiceTest, TheBrowsersReceiverIsDropped) {
  ASSERT_FALSE(client_.text_service());
  TextServiceRemote remote(&harness_);
  remote.Call(kTextServiceCheckWordMethod, CheckWord("quikc"), "quikc");
  ASSERT_TRUE(harness_.RunUntilLogged("quikc:closed"));
  EXPECT_FALSE(remote.IsConnected());
}

TEST_F(FrameWorldObserverTest, LayoutAndDraggableRegionsReachTheBrowser) {
  Load(files_.Add("page.html", "<p>regions</p>"));
  ASSERT_TRUE(engine::testing::RunUntil([&] { return utility_log_.Contains("layout"); }));
  engine::RenderFrame* frame = harness_.main_frame();
  FrameWorldObserver* observer = client_.observers[frame];
  // Other layout kinds send nothing: the regions sent after them come next.
  observer->OnMeaningfulLayout(1);
  observer->OnMeaningfulLayout(2);
  frame->SetDraggableRegions({{true, 0, 0, 800, 30}, {false, 700, 0, 100, 30}, {true, -5, 40, 10, 10}});
  frame->SetDraggableRegions({});
  ASSERT_TRUE(engine::testing::RunUntil([&] { return utility_log_.size() == 3; }));
  EXPECT_EQ(utility_log_.lines(), (std::vector<std::string>{"layout", "regions:d0,0,800x30;n700,0,100x30;d-5,40,10x10;",
                                                            "regions:"}));
}

TEST(StoragePermissionTest, OriginsAndKindsDecide) {
  engine::SchemeRegistrations schemes;
  schemes.standard_schemes = {"app-standard"};
  engine::RendererSchemeRegistry::Get()->Add(schemes);
  using engine::StorageKind;
  struct Case {
    StorageKind kind;
    const char* frame;
    const char* top;
    bool kind_zero_allowed;
    bool allowed;
  } cases[] = {
      {StorageKind::kLocalStorage, "file://", "file://", false, true},
      {StorageKind::kIndexedDb, "https://a.test", "https://b.test", false, true},
      // An opaque frame, or a normal one under an opaque top frame.
      {StorageKind::kLocalStorage, "null", "file://", false, false},
      {StorageKind::kSessionStorage, "https://a.test", "null", false, false},
      // A custom scheme registered as standard is allowed; another is not.
      {StorageKind::kLocalStorage, "app-standard://host", "app-standard://host", false, true},
      {StorageKind::kLocalStorage, "app-plain://host", "app-plain://host", false, false},
      // Kind 0 needs the switch or the page's setting, even for a standard origin.
      {StorageKind::kDatabase, "https://a.test", "https://a.test", false, false},
      {StorageKind::kDatabase, "https://a.test", "https://a.test", true, true},
      {StorageKind::kDatabase, "null", "null", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideStorageAccessFor(c.kind, c.frame, c.top, c.kind_zero_allowed), c.allowed)
        << static_cast<int>(c.kind) << " " << c.frame << " under " << c.top;
  }
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kAllowDatabaseStorageSwitch);
  EXPECT_TRUE(DecideStorageAccessFor(StorageKind::kDatabase, "https://a.test", "https://a.test", false));
  base::CommandLine::ForCurrentProcess()->RemoveSwitch(kAllowDatabaseStorageSwitch);
}

TEST_F(FrameWorldObserverTest, EveryFrameAsksTheStoragePermissionClient) {
  const std::string page = files_.Add("storage.html", "<iframe src='child.html'></iframe>");
  files_.Add("child.html", "<p>child</p>");
  Load(page);
  for (engine::RenderFrame* frame : {harness_.main_frame(), Child()}) {
    ASSERT_NE(frame->storage_access_client(), nullptr);
    EXPECT_TRUE(frame->AllowsStorageAccess(engine::StorageKind::kLocalStorage));
    EXPECT_FALSE(frame->AllowsStorageAccess(engine::StorageKind::kDatabase));
  }
  EXPECT_EQ(RunIn(harness_.main_frame(), engine::kMainWorldId, "sessionStorage.setItem('a', '1'), sessionStorage.a"),
            "1");
  preferences_.storage_kind_zero = true;
  Load(page);
  EXPECT_TRUE(harness_.main_frame()->AllowsStorageAccess(engine::StorageKind::kDatabase));
  // The blank page's opaque origin keeps no storage at all, session storage included.
  Load("about:blank");
  EXPECT_EQ(RunIn(harness_.main_frame(), engine::kMainWorldId,
                  "(() => { try { return sessionStorage.length; } catch (e) { return e.name; } })()"),
            "SecurityError");
}

TEST(FrameResourceTest, OnlyTheFrameworkResourceIsProvided) {
  EXPECT_EQ(ProvideResourceBytes(kFrameworkPageResourceId + 1), nullptr);
  // Without a shared bundle there is nothing to serve.
  if (!engine::ResourceBundle::HasSharedInstance()) {
    EXPECT_EQ(ProvideResourceBytes(kFrameworkPageResourceId), nullptr);
  }
}

class OpenedWindowTest : public FrameWorldObserverTest {
 protected:
  OpenedWindowTest() : FrameWorldObserverTest(/*opened_by_script=*/true) {}
};

TEST_F(OpenedWindowTest, AWindowOpenedOnAPageWaitsForItsRealDocument) {
  Load(files_.Add("opened.html", "<p>opened</p>"));
  // Nothing on the initial empty document: the set-up came with the real one, once.
  EXPECT_EQ(client_.created, (std::vector<std::string>{"main:0"}));
  EXPECT_EQ(client_.released, (std::vector<std::string>{"main:0:initial"}));
  EXPECT_FALSE(client_.observers[harness_.main_frame()]->delayed_set_up());
}

TEST_F(OpenedWindowTest, AWindowOpenedOnTheBlankPageIsSetUpAtOnce) {
  Load(engine::kAboutBlankUrl);
  EXPECT_EQ(client_.created, (std::vector<std::string>{"main:0:initial", "main:0"}));
  EXPECT_EQ(client_.released, (std::vector<std::string>{"main:0:initial"}));
}

// ---- The runtime client ----

// A set-up script for the tests: logs the document events and "exit" on the console (the exit
// listener still uses the runtime), and lets the page's scripts run only when `release()` is
// called (or at once, with `hold` false).
std::string TestSetup(bool hold) {
  return std::string(R"(
    const where = () => location.href.slice(location.href.lastIndexOf('/') + 1);
    process.on('document-opened', () => console.log('opened', where()));
    process.on('document-completed', () => console.log('completed', where()));
    process.on('exit', () => console.log('exit', where(), typeof require('path').join));
    globalThis.release = () => process.markAppCodeLoaded();
    globalThis.runtimeTimer = (ms, f) => require('timers').setTimeout(f, ms);
  )") + (hold ? "" : "release();");
}

// Runs the thread's tasks for a while (about 50 ms).
void RunForAWhile() {
  int rounds = 0;
  engine::testing::RunUntil([&] { return ++rounds > 25; });
}

class RendererClientTest : public ClientTest<RendererClient> {
 protected:
  ScopedBuiltinScript setup_{GetSetupScriptId(RuntimeKind::kRenderer), TestSetup(false)};
};

TEST_F(RendererClientTest, EachQualifyingFrameGetsAnEnvironmentAndTheFirstIsPolled) {
  files_.Add("child.html", "<p>child</p>");
  const std::string page = files_.Add("page.html", "<iframe src='child.html'></iframe>");
  preferences_.runtime_in_subframes = true;
  Load(page);
  engine::RenderFrame* main = harness_.main_frame();
  ASSERT_EQ(client_.environment_count(), 2u);
  RuntimeEnvironment* first = client_.FindFrameEnvironment(main);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(client_.FindFrameEnvironment(Child()), nullptr);
  EXPECT_EQ(client_.bindings()->environment(), first);
  EXPECT_EQ(RunIn(main, 0, "[process.processType, process.mainFrame, typeof process.scriptContextId, "
                           "typeof process.getCPUUsage, typeof process.takeHeapSnapshot]"),
            "renderer,true,string,function,function");
  EXPECT_EQ(RunIn(Child(), 0, "process.mainFrame"), "false");

  // The first frame's context goes: "exit" while its runtime still works, the second stays.
  const v8::MicrotasksPolicy policy = harness_.isolate()->GetMicrotasksPolicy();
  {
    v8::HandleScope handles(harness_.isolate());
    client_.RendererContextReleased(main->ScriptContextOf(engine::kMainWorldId), main);
  }
  EXPECT_EQ(harness_.isolate()->GetMicrotasksPolicy(), policy);
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:exit page.html function"));
  EXPECT_FALSE(harness_.browser_log().Contains("console:1:exit child.html function"));
  EXPECT_EQ(client_.environment_count(), 1u);
  EXPECT_EQ(client_.FindFrameEnvironment(main), nullptr);
  EXPECT_EQ(RunIn(Child(), 0, "typeof process.cwd()"), "string");
  EXPECT_EQ(client_.bindings()->environment(), nullptr);
  // Releasing it again does nothing.
  {
    v8::HandleScope handles(harness_.isolate());
    client_.RendererContextReleased(main->ScriptContextOf(engine::kMainWorldId), main);
  }
  // Until a new environment is made, which becomes the polled one.
  Load(page);
  ASSERT_EQ(client_.environment_count(), 2u);
  EXPECT_EQ(client_.bindings()->environment(), client_.FindFrameEnvironment(harness_.main_frame()));
  // The loop turns again: a runtime timer of the new environment fires.
  RunIn(harness_.main_frame(), 0, "runtimeTimer(1, () => console.log('runtime timer'))");
  EXPECT_TRUE(harness_.RunUntilLogged("console:1:runtime timer"));
}

TEST_F(RendererClientTest, DocumentEventsAndExitOnlyForFramesThatWereSetUp) {
  files_.Add("child.html", "<p>child</p>");
  const std::string page = files_.Add("page.html", "<iframe src='child.html'></iframe>");
  Load(page);
  EXPECT_EQ(client_.environment_count(), 1u);
  EXPECT_EQ(client_.FindFrameEnvironment(Child()), nullptr);
  EXPECT_EQ(RunIn(Child(), 0, "typeof process"), "undefined");
  EXPECT_EQ(Console(), (std::vector<std::string>{"console:1:opened page.html", "console:1:completed page.html"}));
  Load(page);
  EXPECT_EQ(Console(), (std::vector<std::string>{"console:1:exit page.html function", "console:1:opened page.html",
                                                 "console:1:completed page.html"}));
}

TEST_F(RendererClientTest, TheIsolatedWorldGetsTheEnvironmentAndThePageItsScriptsOnlyAfterRelease) {
  ScopedBuiltinScript held(GetSetupScriptId(RuntimeKind::kRenderer), TestSetup(/*hold=*/true));
  preferences_.isolated_world = true;
  const std::string page = files_.Add("held.html", "<script>console.log('inline ran')</script>");
  harness_.LoadUrl(page);
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:opened held.html"));
  engine::RenderFrame* main = harness_.main_frame();
  EXPECT_EQ(RunIn(main, 0, "typeof process"), "undefined");
  EXPECT_EQ(RunIn(main, kIsolatedWorldId, "process.isolatedWorld"), "true");
  RunForAWhile();
  EXPECT_FALSE(harness_.browser_log().Contains("console:1:inline ran"));
  RunIn(main, kIsolatedWorldId, "release()");
  ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + page));
  EXPECT_TRUE(harness_.browser_log().Contains("console:1:inline ran"));
}

TEST_F(RendererClientTest, TheBuiltInSetUpGivesThePageItsMessagingApi) {
  ScopedBuiltinScript built_in(GetSetupScriptId(RuntimeKind::kRenderer), setup_.original());
  const std::string page = files_.Add("api.html", "<script>console.log(Object.keys(pageIpc).join())</script>");
  Load(page);
  EXPECT_TRUE(harness_.browser_log().Contains("console:1:send,sendSync,invoke,sendToHost,postMessage,on,off"));
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// ---- The sandboxed client ----

// A bundle for the tests: keeps its bindings object as `sb` and logs the events it hears.
constexpr char kTestSandboxBundle[] = R"(
  const where = () => location.href.slice(location.href.lastIndexOf('/') + 1);
  sandboxBinding.getBinding('brontile_common_runtime')
    .setHiddenValue(globalThis, 'emitSandboxEvent', (event) => console.log('event', event, where()));
  globalThis.sb = sandboxBinding;
)";

class SandboxedClientTest : public ClientTest<SandboxedRendererClient> {
 protected:
  ScopedBuiltinScript bundle_{kSandboxBundleId, kTestSandboxBundle};
};

TEST_F(SandboxedClientTest, TheBundleHearsItsFramesEventsAndExitOnlyWhereItWasSetUp) {
  files_.Add("child.html", "<p>child</p>");
  const std::string page = files_.Add("page.html", "<iframe src='child.html'></iframe>");
  Load(page);
  EXPECT_EQ(Console(), (std::vector<std::string>{"console:1:event bundle-loaded page.html",
                                                 "console:1:event document-opened page.html",
                                                 "console:1:event document-completed page.html"}));
  EXPECT_FALSE(client_.IsSetUp(Child()));
  EXPECT_EQ(RunIn(Child(), 0, "typeof sb"), "undefined");
  Load(page);
  EXPECT_EQ(Console().front(), "console:1:event exit page.html");
  EXPECT_EQ(Console().size(), 4u);
}

TEST_F(SandboxedClientTest, TheBindingsObject) {
  files_.Add("child.html", "<p>child</p>");
  preferences_.runtime_in_subframes = true;
  Load(files_.Add("page.html", "<iframe src='child.html'></iframe>"));
  engine::RenderFrame* main = harness_.main_frame();
  // One exports object per name and context.
  EXPECT_EQ(RunIn(main, 0, "const a = sb.getBinding('brontile_common_runtime'); a.seen = 1;"
                           "a === sb.getBinding('brontile_common_runtime') && typeof a.readFile"),
            "function");
  EXPECT_EQ(RunIn(Child(), 0, "sb.getBinding('brontile_common_runtime').seen === undefined"), "true");
  // Unknown names: the message stops at 1,023 characters.
  EXPECT_EQ(RunIn(main, 0, "try { sb.getBinding('x'.repeat(2000)) } catch (e) {"
                           "  [e instanceof Error, e.message.length, e.message.slice(0, 17)].join() }"),
            "true,1023,No such module: x");
  EXPECT_EQ(RunIn(main, 0, "try { sb.getBinding('nothing') } catch (e) { e.message }"), "No such module: nothing");
  // compileScript runs its text, and throws its syntax error.
  EXPECT_EQ(RunIn(main, 0, "sb.compileScript('6 * 7')"), "42");
  EXPECT_EQ(RunIn(main, 0, "try { sb.compileScript('1 +') } catch (e) { e.name }"), "SyntaxError");
  // The process object.
  EXPECT_EQ(RunIn(main, 0, "const p = sb.processObject; p.sandboxMode = false; p.processType = 'x';"
                           "[p.sandboxMode, p.processType, p.processId > 0, p.argumentList.includes('--type=renderer'),"
                           " p.uptimeSeconds() >= 0, p.mainFrame, p.scriptContextId, typeof p.getHeapStatistics]"),
            "true,renderer,true,true,true,true,7-1,function");
  EXPECT_EQ(RunIn(Child(), 0, "[sb.processObject.mainFrame, sb.processObject.scriptContextId]"), "false,7-2");
}

TEST_F(SandboxedClientTest, TheBuiltInBundleGivesThePageItsMessagingApi) {
  ScopedBuiltinScript built_in(kSandboxBundleId, bundle_.original());
  Load(files_.Add("api.html", "<script>console.log(Object.keys(pageIpc).join())</script>"));
  EXPECT_TRUE(harness_.browser_log().Contains("console:1:send,sendSync,invoke,sendToHost,postMessage,on,off"));
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// ---- Workers ----

// The runtime client, with what its worker hooks saw on the worker's thread.
class WorkerWatchingClient : public RendererClient {
 public:
  void OnWorkerContextReady(engine::WorkerGlobalScope* scope) override {
    RendererClient::OnWorkerContextReady(scope);
    WorkerRuntime* first = WorkerRuntime::Current();
    // A second notice on the same thread changes nothing.
    RendererClient::OnWorkerContextReady(scope);
    had_runtime = first != nullptr;
    kept_one_runtime = WorkerRuntime::Current() == first && (!first || first->environment_count() == 1);
  }
  void OnWorkerContextDestroyed(engine::WorkerGlobalScope* scope) override {
    const v8::MicrotasksPolicy before = scope->isolate()->GetMicrotasksPolicy();
    RendererClient::OnWorkerContextDestroyed(scope);
    policy_kept = scope->isolate()->GetMicrotasksPolicy() == before;
    runtime_after = WorkerRuntime::Current() != nullptr;
    destroyed = true;
  }

  std::atomic<bool> had_runtime{false}, kept_one_runtime{false}, policy_kept{false}, runtime_after{true},
      destroyed{false};
};

class WorkerTest : public ClientTest<WorkerWatchingClient> {
 protected:
  WorkerTest() {
    files_.Add("worker.js", "console.log('worker ran', typeof process, typeof self)");
    page_ = files_.Add("page.html", "<script>globalThis.worker = new Worker('worker.js')</script>");
  }
  void LoadAndTerminate(const std::string& ran_line) {
    harness_.LoadUrl(page_);
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + page_));
    ASSERT_TRUE(harness_.RunUntilLogged(ran_line));
    RunIn(harness_.main_frame(), 0, "worker.terminate(); worker.terminate()");
    EXPECT_TRUE(client_.destroyed);
    EXPECT_EQ(harness_.main_frame()->worker_count(), 0u);
  }

  ScopedBuiltinScript setup_{GetSetupScriptId(RuntimeKind::kWorker),
                             "process.on('exit', () => console.log('worker exit', typeof process.cwd()));"};
  std::string page_;
};

TEST_F(WorkerTest, WithoutTheSwitchAWorkerHasNoRuntime) {
  LoadAndTerminate("console:1:worker ran undefined object");
  EXPECT_FALSE(client_.had_runtime);
  RunForAWhile();
  EXPECT_FALSE(harness_.browser_log().Contains("console:1:worker exit string"));
}

TEST_F(WorkerTest, WithTheSwitchEachWorkerThreadGetsOneRuntimeUntilItsContextGoes) {
  base::CommandLine::ForCurrentProcess()->AppendSwitch(kRuntimeInWorkersSwitch);
  LoadAndTerminate("console:1:worker ran object object");
  EXPECT_TRUE(client_.had_runtime);
  EXPECT_TRUE(client_.kept_one_runtime);
  // "exit" while the runtime still works; afterwards the thread has none, its policy as before.
  EXPECT_TRUE(harness_.RunUntilLogged("console:1:worker exit string"));
  EXPECT_FALSE(client_.runtime_after);
  EXPECT_TRUE(client_.policy_kept);
  base::CommandLine::ForCurrentProcess()->RemoveSwitch(kRuntimeInWorkersSwitch);
}

// The worker's script, or a listener of its events, that never ends.
TEST_F(WorkerTest, TerminatingStopsAScriptThatNeverEnds) {
  const char* const kScripts[] = {
      "console.log('spinning'); for (;;) {}",
      "addEventListener('unhandledrejection', () => { console.log('spinning'); for (;;) {} }); Promise.reject(1)",
  };
  for (const char* script : kScripts) {
    SCOPED_TRACE(script);
    client_.destroyed = false;
    files_.Add("forever.js", script);
    const std::string page = files_.Add("forever.html", "<script>globalThis.worker = new Worker('forever.js')</script>");
    harness_.LoadUrl(page);
    ASSERT_TRUE(harness_.RunUntilLogged("console:1:spinning"));
    RunIn(harness_.main_frame(), 0, "worker.terminate()");
    EXPECT_TRUE(client_.destroyed);
    EXPECT_EQ(harness_.main_frame()->worker_count(), 0u);
    harness_.browser_log().Clear();
  }
}

// A worker terminated at once, before its thread started the script: the script that never ends
// does not run on unstopped (the page's thread would wait for it for ever).
TEST_F(WorkerTest, TerminatingAtOnceStopsTheScriptBeforeItStarts) {
  files_.Add("forever.js", "console.log('spinning'); for (;;) {}");
  const std::string page = files_.Add(
      "at-once.html", "<script>new Worker('forever.js').terminate(); console.log('terminated')</script>");
  harness_.LoadUrl(page);
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:terminated"));
  EXPECT_TRUE(client_.destroyed);
  EXPECT_EQ(harness_.main_frame()->worker_count(), 0u);
}

// Rejections nothing handles reach `self` as unhandledrejection once the microtasks have run, then
// the console unless a listener prevented it; a handler added later raises rejectionhandled, and
// what a listener throws is written as uncaught.
TEST_F(WorkerTest, RejectionsNothingHandlesReachTheWorkersScope) {
  files_.Add("rejects.js", R"JS(
    const seen = [];
    self.onunhandledrejection = (e) => seen.push('property:' + e.reason.message);
    addEventListener('unhandledrejection', (e) => {
      seen.push([e.type, e instanceof PromiseRejectionEvent, e.cancelable, e.isTrusted, e.target === self].join());
      if (e.reason.message === 'quiet') e.preventDefault();
      if (e.reason.message === 'late') Promise.resolve().then(() => e.promise.catch(() => {}));
      if (e.reason.message === 'loud') throw new Error('from a listener');
    });
    self.addEventListener('rejectionhandled', (e) => {
      seen.push('handled:' + e.reason.message + ':' + e.cancelable);
      console.log(seen.join(' '), self instanceof EventTarget, String(self));
    });
    Promise.reject(new Error('loud'));
    Promise.reject(new Error('quiet'));
    Promise.reject(new Error('caught')).catch(() => {});
    Promise.reject(new Error('late'));
  )JS");
  const std::string page = files_.Add("rejects.html", "<script>globalThis.worker = new Worker('rejects.js')</script>");
  harness_.LoadUrl(page);
  ASSERT_TRUE(harness_.RunUntilLogged(
      "console:1:property:loud unhandledrejection,true,true,true,true property:quiet unhandledrejection,true,true,true,true "
      "property:late unhandledrejection,true,true,true,true handled:late:false true [object DedicatedWorkerGlobalScope]"));
  engine::testing::EventLog& log = harness_.browser_log();
  EXPECT_TRUE(log.Contains("console:4:Uncaught Error: from a listener"));
  EXPECT_TRUE(log.Contains("console:4:Uncaught (in promise) Error: loud"));
  EXPECT_TRUE(log.Contains("console:4:Uncaught (in promise) Error: late"));
  // Neither the prevented one nor the handled one is written as an error.
  for (const std::string& line : log.lines()) {
    if (line.rfind("console:4:", 0) != 0) continue;
    EXPECT_EQ(line.find("quiet"), std::string::npos) << line;
    EXPECT_EQ(line.find("Error: caught"), std::string::npos) << line;
  }
  RunIn(harness_.main_frame(), 0, "worker.terminate()");
}

// A worker scope's events behave as a page's: each row is what a page's window does too.
TEST_F(WorkerTest, TheScopesEventsBehaveAsAPagesDo) {
  struct Case {
    const char* name;
    const char* script;  // An expression of the result.
    const char* result;
  };
  const Case kCases[] = {
      {"false from a handler cancels",
       "(() => { self.onrejectionhandled = () => false; const e = new Event('rejectionhandled', { cancelable: true });"
       " self.dispatchEvent(e); self.onrejectionhandled = null; return e.defaultPrevented; })()",
       "true"},
      {"a handler may be any object",
       "(() => { const o = {}; self.onrejectionhandled = o; const kept = self.onrejectionhandled === o;"
       " self.onrejectionhandled = 5; return [kept, self.onrejectionhandled]; })()",
       "true,"},
      {"a passive listener cannot cancel",
       "(() => { addEventListener('p', (e) => e.preventDefault(), { passive: true }); const e = new Event('p', { cancelable: true });"
       " return [self.dispatchEvent(e), e.defaultPrevented]; })()",
       "true,false"},
      {"capturing listeners run first at the target",
       "(() => { const seen = []; addEventListener('c', () => seen.push('bubble')); addEventListener('c', () => seen.push('capture'), true);"
       " self.dispatchEvent(new Event('c')); return seen; })()",
       "capture,bubble"},
      {"initEvent", "(() => { const e = new Event('a'); e.initEvent('b', true, true); return [e.type, e.bubbles, e.cancelable]; })()",
       "b,true,true"},
      {"the stop flags end with the dispatch",
       "(() => { addEventListener('s', (e) => e.stopPropagation()); const e = new Event('s'); self.dispatchEvent(e);"
       " return [e.cancelBubble, e.composedPath().length]; })()",
       "false,0"},
  };
  std::string script = "const results = [];\n";
  std::string expected = "console:1:";
  for (const Case& c : kCases) {
    script += "try { results.push('" + std::string(c.name) + ": ' + String(" + c.script +
              ")); } catch (e) { results.push('threw ' + e); }\n";
    expected += std::string(expected.size() > 10 ? "|" : "") + c.name + ": " + c.result;
  }
  // A listener object without handleEvent is an error; an unhandled rejection whose handler
  // answered false stays off the console.
  script += R"JS(
    addEventListener('h', {});
    self.dispatchEvent(new Event('h'));
    self.onunhandledrejection = (e) => e.reason.message !== 'silenced';
    Promise.reject(new Error('silenced'));
    Promise.reject(new Error('loud'));
    console.log(results.join('|'));
  )JS";
  files_.Add("scope-events.js", script);
  const std::string page = files_.Add("scope-events.html", "<script>globalThis.worker = new Worker('scope-events.js')</script>");
  harness_.LoadUrl(page);
  engine::testing::EventLog& log = harness_.browser_log();
  ASSERT_TRUE(harness_.RunUntilLogged("console:4:Uncaught (in promise) Error: loud"));
  EXPECT_TRUE(log.Contains(expected)) << expected;
  EXPECT_TRUE(log.Contains("console:4:Uncaught TypeError: 'handleEvent' property of event listener should be a function."));
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("silenced"), std::string::npos) << line;
  RunIn(harness_.main_frame(), 0, "worker.terminate()");
}

TEST_F(WorkerTest, AWorkerWhoseScriptCannotLoadNeverRuns) {
  const std::string page = files_.Add("missing.html", "<script>new Worker('missing.js')</script>");
  harness_.LoadUrl(page);
  ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + page));
  EXPECT_EQ(harness_.main_frame()->worker_count(), 0u);
  bool reported = false;
  for (const std::string& line : harness_.browser_log().lines())
    reported = reported || line.rfind("console:4:Failed to load worker script", 0) == 0;
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// ---- The draggable-region list as the browser reads it ----

std::string RegionBytes(uint32_t count, int records, const std::string& trailing = "") {
  engine::PayloadWriter writer;
  writer.U32(count);
  for (int i = 0; i < records; ++i) writer.Bool(i % 2 == 0).I32(i).I32(-i).I32(100).I32(20);
  return writer.bytes() + trailing;
}

TEST(DragRegionRecordsTest, ReadsWhatWasWrittenAndRefusesWhatDoesNotAddUp) {
  const std::vector<DragRegionRecord> regions = {{true, 0, 0, 800, 30}, {false, -5, 40, 10, 10}};
  engine::PayloadWriter writer;
  WriteDragRegionRecords(regions, &writer);
  engine::PayloadReader reader(writer.bytes());
  std::vector<DragRegionRecord> read;
  ASSERT_TRUE(ReadDragRegionRecords(&reader, &read));
  EXPECT_EQ(read, regions);
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"none", RegionBytes(0, 0), true},
      {"three", RegionBytes(3, 3), true},
      {"no count", "", false},
      {"fewer than counted", RegionBytes(3, 2), false},
      {"a huge count", RegionBytes(0xffffffffu, 1), false},
      {"bytes after the last", RegionBytes(1, 1, "x"), false},
  };
  for (const Case& c : cases) {
    engine::PayloadReader payload(c.bytes);
    EXPECT_EQ(ReadDragRegionRecords(&payload, &read), c.accepted) << c.name;
  }
}

// Every *.bin file of the corpus is a list the reader accepts, every *.bad one it refuses.
TEST(DragRegionRecordsTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_FRAME_UTILITY_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_FRAME_UTILITY_CORPUS is not set";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".bad" && extension != ".bin")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    engine::PayloadReader reader(bytes);
    std::vector<DragRegionRecord> regions;
    EXPECT_EQ(ReadDragRegionRecords(&reader, &regions), extension == ".bin") << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace runtime
