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
#include "base/files/file_util.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/event_router.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/extension_function.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "engine/browser/navigation_controller.h"
#include "engine/browser/process_security_policy.h"
#include "engine/browser/url_loader_client.h"
#include "engine/common/loader/load_helpers.h"
#include "engine/main/resource_bundle.h"
#include "net/base/net_errors.h"
#include "runtime/api/page/extension_delegates.h"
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

// Fixture that points the session base directory and the resources directory at two fresh
// temporary folders, so contexts made by name land there and component paths resolve under a known
// root. The hooks are built once both overrides stand. A test may destroy or replace hooks_
// itself; the reset in TearDown does nothing on an empty pointer.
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
    // Teardown runs against the order of SetUp: hooks first, then the contexts they refer to, then
    // the directory overrides. The registry outlives a test, so without the clear its contexts
    // would leak into the next one; the broadcast test, for instance, counts on finding exactly
    // the four it makes.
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
  // Asking for the empty name returns the context already in the registry. Equality therefore
  // shows that GetOriginalContext registered the default session instead of making one of its own.
  EXPECT_EQ(original, GetOrCreateSessionContext("", false, base::VariantValue()));
  EXPECT_FALSE(original->IsOffTheRecord());
  EXPECT_EQ(hooks_->GetContextRedirectedToOriginal(memory, true), original);
  EXPECT_EQ(hooks_->GetOriginalContext(disk), disk);
  // The ForOriginalOnly variant does not redirect: an in-memory context gives null where
  // GetContextRedirectedToOriginal gives the default session, so its callers have to expect null.
  EXPECT_EQ(hooks_->GetContextForOriginalOnly(memory, false), nullptr);
  EXPECT_EQ(hooks_->GetContextForOriginalOnly(disk, false), disk);
  EXPECT_EQ(hooks_->GetPrefServiceForContext(disk), disk->GetPrefs());
  // Two calls have to give the same pointer: the delegate is kept between calls, not made anew.
  EXPECT_EQ(hooks_->GetDefaultsDelegate(), hooks_->GetDefaultsDelegate());

  // A context that left the registry is no longer valid.
  const engine::BrowserContext* gone = disk;
  for (auto it = GetSessionContextRegistry().begin(); it != GetSessionContextRegistry().end(); ++it)
    if (it->second.get() == disk) {
      // Erasing invalidates the iterator, so the loop has to end here before its increment. The
      // entry held the context's owning pointer; from now on `disk` and `gone` serve as bare
      // addresses, and IsValidContext has to answer by comparing with the registry, not by reading
      // through the pointer.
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
  // The entries below hold c_str() pointers into these strings, so the array has to outlive
  // AddEntries and stay unchanged until then.
  const std::string paths[] = {prefix + "/x/a.js", prefix + "//x\\b.js", prefix + "_more/c.js", "y/d.js",
                               prefix + "/y/d.js"};
  // With P for the prefix, "P/x/a.js" becomes "x/a.js", and "P//x\b.js" becomes "x/b.js": both
  // slashes go and the backslash turns into a slash. "P_more/c.js" starts with the same characters
  // but has no separator after them, so it keeps its whole path. Entries 4 and 5 both come to
  // "y/d.js", which ends up as 5.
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
  // The folder is taken relative to the resources directory and joined with the file to form the
  // table's key, here "vwr/index.html". The same holds for a key added by hand: folder "x" and
  // "a.js" find id 1.
  EXPECT_TRUE(table.IsComponentResource(viewer, base::FilePath("index.html"), &id));
  EXPECT_EQ(id, kViewerPageResourceId);
  EXPECT_TRUE(table.IsComponentResource(resources_.GetPath().Append("x"), base::FilePath("a.js"), &id));
  EXPECT_EQ(id, 1);
  id = 0;
  EXPECT_FALSE(table.IsComponentResource(viewer, base::FilePath("missing.html"), &id));
  // The last folder's name is right, but the path does not lie under the resources directory.
  // Neither failed look-up may leave an id behind, which is why id was set to 0 before them.
  EXPECT_FALSE(table.IsComponentResource(base::FilePath("/elsewhere/vwr"), base::FilePath("index.html"), &id));
  EXPECT_EQ(id, 0);

  // Strings are kept by extension id and an id without any gives null, so the pointer has to be
  // checked before use; the assertion stops the test ahead of the first at().
  const TemplateReplacements* strings = table.GetTemplateReplacements(kBuiltInViewerExtensionId);
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(strings->at("documentLoading"), "Loading…");
  EXPECT_EQ(strings->at("printingEnabled"), "true");
  EXPECT_EQ(table.GetTemplateReplacements(std::string(32, 'a')), nullptr);
  // A known name is replaced together with its markers. An unknown name and an expression without
  // a closing brace stay in the text as they were written.
  EXPECT_EQ(ReplaceTemplateExpressions("<b>$i18n{documentLoading}</b> $i18n{unknown} $i18n{open", *strings),
            "<b>Loading…</b> $i18n{unknown} $i18n{open");

  // Without a resources directory nothing is one of the program's.
  base::PathService::RemoveOverride(kResourcesDirKey);
  // The table was built while the override stood and answered the same question above. That it now
  // says no shows the directory is looked up at the time of the call and not remembered.
  EXPECT_FALSE(table.IsComponentResource(viewer, base::FilePath("index.html"), &id));
}

TEST_F(ExtensionHooksTest, BundlePathsOnlyForTheProgramsOwnFiles) {
  const base::FilePath viewer = resources_.GetPath().Append(kBuiltInViewerFolder);
  // Starting from -1 lets the later checks for 0 prove that a refused path has its id written, not
  // just left alone.
  int32_t id = -1;
  EXPECT_EQ(hooks_->GetBundleResourcePath("/index.html", viewer, &id), base::FilePath("index.html"));
  EXPECT_EQ(id, kViewerPageResourceId);
  // The two names differ: the table's key begins with "vwr/", the packaged resource's with
  // "viewer/". Comparing the bytes ties the id to the right file.
  EXPECT_EQ(*ComponentResourceBytes(id), *FindPackagedResource("viewer/index.html"));
  // "/../vwr/index.html" would come back to the viewer's own page if its dots were resolved, yet
  // it has to be refused like a file that does not exist. "/" and the empty path name no file.
  for (const char* path : {"/missing.html", "/../vwr/index.html", "/", ""}) {
    id = -1;
    EXPECT_TRUE(hooks_->GetBundleResourcePath(path, viewer, &id).empty()) << path;
    EXPECT_EQ(id, 0) << path;
  }
  id = -1;
  EXPECT_TRUE(hooks_->GetBundleResourcePath("/index.html", base::FilePath("/elsewhere/vwr"), &id).empty());
  EXPECT_EQ(id, 0);
}

// What one load answered: the net error (0: a response), its type and body.
class RecordingClient : public engine::UrlLoaderClient {
 public:
  void OnReceiveRedirect(const engine::RedirectInfo&, const engine::UrlResponseHead&) override {}
  void OnReceiveResponse(const engine::UrlResponseHead& head) override { mime_type = head.mime_type; }
  // A body may come in several chunks, so they are appended and not assigned.
  void OnReceiveBodyChunk(std::string chunk) override { body += chunk; }
  // The tests wait on `done` and then read the other fields, so completion is the one callback
  // that sets it.
  void OnComplete(const engine::UrlLoaderCompletionStatus& status) override {
    error = status.error_code;
    done = true;
  }
  // The remote gets a weak reference, not ownership: the clients live on a test's stack.
  engine::UrlLoaderClientRemote Remote() { return engine::UrlLoaderClientRemote(weak_factory_.GetWeakReference()); }

  bool done = false;
  // Starts at 1, which is neither success (0) nor one of the errors the tests expect, so a load
  // that did not complete cannot pass for a response.
  int32_t error = 1;
  std::string mime_type;
  std::string body;

 private:
  // Declared last, so it is destroyed first and its weak references end before the recorded fields
  // do.
  base::WeakReferenceFactory<engine::UrlLoaderClient> weak_factory_{this};
};

// Reads from the source tree, not from the program's packed resources, which gives the byte
// comparisons a reference of their own. A failed read marks the test as failed and names the file.
std::string SourceFile(const std::string& relative) {
  std::string bytes;
  EXPECT_TRUE(base::ReadFileToString(base::FilePath(std::string(BRONTILE_SOURCE_DIR) + "/" + relative), &bytes))
      << relative;
  return bytes;
}

// `fields` is pasted straight after the three required members, so it has to be empty or start
// with a comma: `, "devtools_page": "tools.html"` gives a complete object.
std::shared_ptr<const ext::Extension> MakeExtension(const base::FilePath& path, const std::string& fields) {
  std::string error;
  std::optional<base::VariantValue::Dict> manifest =
      ext::ParseManifestText(R"({"manifest_version": 3, "name": "x", "version": "1")" + fields + "}", &error);
  EXPECT_TRUE(manifest) << error;
  std::shared_ptr<const ext::Extension> extension =
      ext::Extension::Create(path, ext::kUnpackedLocation, std::move(*manifest), 0, &error);
  EXPECT_TRUE(extension) << error;
  return extension;
}

TEST_F(ExtensionHooksTest, CrossRendererLoadsFollowTheRuleThenTheDeveloperToolsPage) {
  // This folder is not created. The access rule is judged from the manifests and the request
  // alone, so no file has to exist.
  const base::FilePath dir = sessions_.GetPath().Append("ext");
  std::shared_ptr<const ext::Extension> plain = MakeExtension(dir, "");
  std::shared_ptr<const ext::Extension> shared =
      MakeExtension(dir, R"(, "web_accessible_resources": [{"resources": ["pub/*"], "matches": ["https://a.test/*"]}])");
  std::shared_ptr<const ext::Extension> tools = MakeExtension(dir, R"(, "devtools_page": "tools.html")");
  // Three renderers with different standing: kHosting is entered in the process map for the three
  // extensions, kFrontEnd is granted the tools extension's origin but is not in the map, and
  // kStranger has neither. kStranger and kScript below share the value 13 but are unrelated, one a
  // process id and the other a request destination.
  constexpr int32_t kHosting = 11, kFrontEnd = 12, kStranger = 13;
  engine::ExtensionProcessMap processes;
  for (const auto& extension : {plain, shared, tools}) processes.Insert(extension->id(), kHosting);
  engine::ProcessSecurityPolicy::GetInstance()->GrantRequestOrigin(kFrontEnd, tools->origin());
  constexpr uint32_t kLink = engine::kTransitionLink, kTyped = engine::kTransitionTyped;
  constexpr int32_t kScript = 13, kDocument = engine::kDestinationDocument, kIframe = engine::kDestinationIframe;
  struct Case {
    const char* what;
    const ext::Extension* extension;
    const char* path;
    int32_t destination;
    uint32_t transition;
    int32_t process;
    const char* initiator;  // null: none
    bool allowed;
  } cases[] = {
      {"no extension", nullptr, "/a.js", kScript, kLink, kStranger, nullptr, false},
      {"the browser", plain.get(), "/a.js", kScript, kLink, -1, nullptr, true},
      {"a hosting renderer", plain.get(), "/a.js", kScript, kLink, kHosting, nullptr, true},
      {"a top-level page", plain.get(), "/page.html", kDocument, kLink, kStranger, nullptr, true},
      {"another renderer", plain.get(), "/a.js", kScript, kLink, kStranger, "https://a.test", false},
      {"web accessible", shared.get(), "/pub/p.png", kScript, kLink, kStranger, "https://a.test", true},
      {"web accessible elsewhere", shared.get(), "/pub/p.png", kScript, kLink, kStranger, "https://b.test", false},
      {"not listed", shared.get(), "/secret.js", kScript, kLink, kStranger, "https://a.test", false},
      {"the front end", tools.get(), "/tools.html", kIframe, kLink, kFrontEnd, nullptr, true},
      {"the front end, any file", tools.get(), "/a.js", kScript, kLink, kFrontEnd, nullptr, true},
      {"not the front end", tools.get(), "/tools.html", kIframe, kLink, kStranger, nullptr, false},
      {"a typed sub-frame", tools.get(), "/tools.html", kIframe, kTyped, kFrontEnd, nullptr, false},
      {"no tools page", plain.get(), "/a.js", kScript, kLink, kFrontEnd, nullptr, false},
  };
  for (const Case& c : cases) {
    engine::ResourceRequest request;
    const std::string base = c.extension ? c.extension->base_url() : "brontile-add-ons://" + std::string(32, 'z') + "/";
    // The base URL already ends in a slash, so the path's first character is dropped: "/a.js"
    // becomes "<base>a.js". The case without an extension still needs a URL that parses, hence the
    // made-up id of 32 letters.
    request.url = *engine::PageUrl::Parse(base + std::string(c.path).substr(1));
    if (c.initiator) request.request_initiator = c.initiator;
    EXPECT_EQ(hooks_->AllowCrossRendererResourceLoad(request, c.destination, c.transition, c.process, false,
                                                     c.extension, {}, processes, engine::PageUrl()),
              c.allowed)
        << c.what;
  }
  // Without an initiator, the origin of the document that asks.
  engine::ResourceRequest request;
  request.url = *engine::PageUrl::Parse(shared->base_url() + "pub/p.png");
  EXPECT_TRUE(hooks_->AllowCrossRendererResourceLoad(request, kScript, kLink, kStranger, false, shared.get(), {},
                                                     processes, *engine::PageUrl::Parse("https://a.test/page")));
}

TEST_F(ExtensionHooksTest, TheRuleGuardsTheFactoryOfRenderers) {
  // The loader factory gets to the hooks through this process-wide pointer and not through an
  // argument. It is cleared again at the end, before TearDown destroys the hooks it points to.
  ext::SetExtensionsBrowserClient(hooks_.get());
  SessionContext* context = GetOrCreateSessionContext("persist:files", false, base::VariantValue());
  engine::ExtensionRegistry* registry = engine::ExtensionRegistry::FromContext(context);
  // The session may have made its registry already; a second one is created just when there is
  // none.
  if (!registry) registry = engine::ExtensionRegistry::CreateForContext(context);
  const base::FilePath dir = sessions_.GetPath().Append("served");
  ASSERT_TRUE(base::CreateDirectory(dir.Append("pub")));
  ASSERT_TRUE(base::WriteFile(dir.Append("secret.js"), "secret"));
  ASSERT_TRUE(base::WriteFile(dir.Append("pub/open.js"), "open"));
  std::shared_ptr<const ext::Extension> extension =
      MakeExtension(dir, R"(, "web_accessible_resources": [{"resources": ["pub/*"], "matches": ["https://a.test/*"]}])");
  registry->AddEnabledExtension(extension);
  engine::ExtensionProcessMap::Get(context)->Insert(extension->id(), 21);
  // Process 21 was entered as hosting the extension, 22 was not, and -1 is the browser. So 22 is
  // denied secret.js, which no pattern lists, yet gets pub/open.js, because the requester's page
  // on a.test matches the pattern.
  struct Case {
    int32_t process;
    const char* path;
    int32_t error;
  } cases[] = {
      {21, "secret.js", 0}, {22, "secret.js", net::kErrAccessDenied}, {22, "pub/open.js", 0}, {-1, "secret.js", 0}};
  for (const Case& c : cases) {
    ExtensionResourceRequester requester;
    requester.process_id = c.process;
    // The request below carries no initiator, so the rule has to fall back on this page to decide
    // who is asking.
    requester.upstream_url = *engine::PageUrl::Parse("https://a.test/index.html");
    base::RefPtr<engine::UrlLoaderFactory> factory = CreateExtensionResourceLoaderFactory(context, requester);
    RecordingClient client;
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse(extension->base_url() + c.path);
    factory->CreateLoader(engine::PendingUrlLoaderReceiver(), engine::UrlLoadStart(), request, client.Remote());
    // The answer comes through the message loop. The client has to stay alive until then, and a
    // load that does not complete ends the test here.
    ASSERT_TRUE(engine::testing::RunUntil([&] { return client.done; }));
    EXPECT_EQ(client.error, c.error) << c.process << " " << c.path;
    if (c.error == 0) {
      EXPECT_FALSE(client.body.empty());
    }
  }
  ext::SetExtensionsBrowserClient(nullptr);
}

TEST_F(ExtensionHooksTest, BuiltInFilesComeFromTheResourceBundleByteForByte) {
  ext::SetExtensionsBrowserClient(hooks_.get());
  // The resource bundle is shared by the whole process. It is created here only when there is
  // none, and the same flag decides at the end whether to take it down, so a bundle set up
  // elsewhere survives this test.
  const bool had_bundle = engine::ResourceBundle::HasSharedInstance();
  if (!had_bundle) engine::ResourceBundle::InitSharedInstanceWithLocale("en-US");
  AddComponentResourcesToBundle();
  const base::FilePath viewer = resources_.GetPath().Append(kBuiltInViewerFolder);
  // Takes the route of a real load: the hooks turn the URL path into a relative path and an id,
  // then the bundle is read by that id. Returns the type and the body.
  auto load = [&](const std::string& path) {
    int32_t id = 0;
    const base::FilePath relative = hooks_->GetBundleResourcePath("/" + path, viewer, &id);
    EXPECT_FALSE(relative.empty()) << path;
    RecordingClient client;
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse(std::string("brontile-add-ons://") + kBuiltInViewerExtensionId + "/" + path);
    hooks_->LoadResourceFromResourceBundle(request, engine::PendingUrlLoaderReceiver(), relative, id, nullptr,
                                           client.Remote());
    EXPECT_TRUE(engine::testing::RunUntil([&] { return client.done; }));
    EXPECT_EQ(client.error, 0) << path;
    return std::make_pair(client.mime_type, client.body);
  };
  for (const char* file : {"viewer.js", "viewer.css", "manifest.json"}) {
    const auto [type, body] = load(file);
    // A plain comparison inside EXPECT_TRUE, so that a mismatch prints the file's name and not two
    // whole files.
    EXPECT_TRUE(body == SourceFile(std::string("runtime/browser/resources/viewer/") + file)) << file;
    EXPECT_FALSE(type.empty());
  }
  // The page's placeholders are the viewer's strings.
  const auto [type, page] = load("index.html");
  EXPECT_EQ(type, "text/html");
  // Unlike the three files above, the page is not served byte for byte: the expected text is the
  // source file with the viewer's strings put in.
  EXPECT_EQ(page, ReplaceTemplateExpressions(SourceFile("runtime/browser/resources/viewer/index.html"),
                                             *hooks_->GetComponentResourceManager()->GetTemplateReplacements(
                                                 kBuiltInViewerExtensionId)));
  // An id the bundle does not hold is not found.
  RecordingClient missing;
  engine::ResourceRequest request;
  request.url = *engine::PageUrl::Parse(std::string("brontile-add-ons://") + kBuiltInViewerExtensionId + "/x.js");
  // Calls the loader directly with an id of its own, past GetBundleResourcePath, which would have
  // refused the path. The client still has to get a completion, not silence.
  hooks_->LoadResourceFromResourceBundle(request, engine::PendingUrlLoaderReceiver(), base::FilePath("x.js"), 987654,
                                         nullptr, missing.Remote());
  ASSERT_TRUE(engine::testing::RunUntil([&] { return missing.done; }));
  EXPECT_EQ(missing.error, net::kErrFileNotFound);
  if (!had_bundle) engine::ResourceBundle::CleanupSharedInstance();
  ext::SetExtensionsBrowserClient(nullptr);
}

TEST_F(ExtensionHooksTest, TheHooksOwnTheirClientAndDelegates) {
  // Without the page layer: no client and no host delegate.
  EXPECT_EQ(hooks_->api_client(), nullptr);
  EXPECT_EQ(hooks_->CreateExtensionHostDelegate(), nullptr);
  EXPECT_EQ(ext::GetCurrentChannel(), 0);
  ASSERT_NE(hooks_->extension_cache(), nullptr);
  base::FilePath kept;
  EXPECT_FALSE(hooks_->extension_cache()->GetExtension(std::string(32, 'a'), "", &kept));
  // Both accessors have to lead to one manager, so entries added through one are seen through the
  // other.
  EXPECT_EQ(hooks_->GetComponentExtensionResourceManager(), hooks_->GetComponentResourceManager());

  // With it: the hooks' client is the process's, and goes with them.
  const ExtensionPageLayer previous = GetExtensionPageLayer();
  // The layer takes effect on hooks built after it is installed, so the present ones, which have
  // no client, are destroyed and new ones made. The old go first, so the two do not overlap.
  InstallExtensionPageLayer();
  hooks_.reset();
  hooks_ = std::make_unique<ExtensionBrowserHooks>();
  ASSERT_NE(hooks_->api_client(), nullptr);
  EXPECT_EQ(ext::ExtensionsApiClient::Get(), hooks_->api_client());
  // With a client in place this has to return it and not create a second one.
  EXPECT_EQ(EnsureExtensionApiClient(), hooks_->api_client());
  EXPECT_NE(hooks_->CreateExtensionHostDelegate(), nullptr);
  // The framework's calls come through its provider.
  ext::ExtensionFunctionRegistry* calls = ext::ExtensionFunctionRegistry::GetInstance();
  // The function registry is process-wide and may hold this call already. Taking it out first
  // makes sure the check below sees the hooks' own registration.
  calls->Unregister("tabs.query");
  hooks_->RegisterExtensionFunctions(calls);
  EXPECT_TRUE(calls->IsRegistered("tabs.query"));
  EXPECT_TRUE(calls->IsRegistered("scripting.executeScript"));
  hooks_.reset();
  EXPECT_EQ(ext::ExtensionsApiClient::Get(), nullptr);
  // The layer that was there before goes back first; then hooks_ is filled again, since the last
  // check calls through it.
  SetExtensionPageLayer(previous);
  hooks_ = std::make_unique<ExtensionBrowserHooks>();

  // The page observer is the page's extension observer: none for a page without one.
  EXPECT_EQ(hooks_->GetPageObserver(nullptr), nullptr);
}

// Which context's router heard which event, in order.
struct Heard {
  std::vector<std::pair<engine::BrowserContext*, std::string>> events;
  // One entry per event, pushed together with it, so both vectors run in step.
  std::vector<std::thread::id> threads;
};

// Binds both pointers raw, so `heard` has to outlive the last event sent. An event is noted as
// name, histogram value and arguments joined by colons, such as "tabs.onZoomChange:7:x"; the
// arguments have to be texts.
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
  // The expected order is read back from the registry, since it need not be the order in which the
  // contexts were made.
  for (const auto& [key, context] : GetSessionContextRegistry()) order.push_back(context.get());
  ASSERT_EQ(order.size(), 4u);
  Heard heard;
  for (engine::BrowserContext* context : order) {
    Listen(&heard, context, "tabs.onZoomChange");
    // Listens for a name that is not broadcast. If routing ignored names, extra entries would
    // break the comparisons.
    Listen(&heard, context, "other.event");
  }
  // For four contexts this gives four events, or two when limited to in-memory ones, "a" and "d",
  // in the same relative order.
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
  // The join comes before the check, so the call has returned by then. Nothing heard means it
  // posted its work and did not deliver on its own thread, and the main loop has not run yet.
  other.join();
  EXPECT_TRUE(heard.events.empty());
  ASSERT_TRUE(engine::testing::RunUntil([&] { return heard.events.size() == 4; }));
  EXPECT_EQ(heard.events, expected(false));
  for (std::thread::id thread : heard.threads) EXPECT_EQ(thread, std::this_thread::get_id());

  // A post that outlives the hooks does nothing.
  heard.events.clear();
  std::thread late([&] { hooks_->BroadcastEventToRenderers(7, "tabs.onZoomChange", args, false); });
  late.join();
  // The post is already queued when the hooks go, and the loop has not run in between, so it
  // arrives with no hooks to act on.
  hooks_.reset();
  int rounds = 0;
  // An event that must not come cannot be waited for, so the loop is turned a fixed number of
  // times instead: the condition holds at its 51st check.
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
  // Adding a stream first drops those whose frame does not exist. v1's frame -5 is not there, so
  // v1 goes; v2 has no frame either, but it is the newcomer and stays, hence a size of 1.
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
  // A view id is 32 lower-case hexadecimal digits and differs from one call to the next.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(id, NewViewerViewId());
}

}  // namespace
}  // namespace runtime
