// What later page features build on: ports and blobs in page script, moving ports and wrappers
// between worlds, functions run in a context, the renderer's own resources, draggable regions and
// the registries.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/renderer/renderer_registries.h"
#include "engine/renderer/testing/page_harness.h"
#include "net/tests/http_test_server.h"

namespace engine {
namespace {

// Copies the text out before the temporary conversion dies at the end of the statement. The value
// must be one that converts to a string, since the converter yields a null pointer when the
// conversion throws.
std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) { return *v8::String::Utf8Value(isolate, value); }

// A page on disk for as long as the object lives. The name depends on the process id alone, so two
// objects alive in one test share a path and a url: the later one overwrites the earlier one's
// text, and whichever is destroyed first removes the file for both.
class PageFile {
 public:
  explicit PageFile(const std::string& html)
      : path_(std::filesystem::temp_directory_path() / ("engine-facilities-" + std::to_string(::getpid()) + ".html")) {
    // The unnamed stream is flushed and closed at the end of this statement, so the whole text is
    // on disk before a test loads the url.
    std::ofstream(path_, std::ios::binary) << html;
  }
  ~PageFile() { std::filesystem::remove(path_); }
  std::string url() const { return "file://" + path_.string(); }

 private:
  std::filesystem::path path_;
};

// Gives the script's last value as a handle in the caller's HandleScope, which must be open. A
// script that fails marks the test failed but does not stop it, and the handle returned is then
// empty.
v8::Local<v8::Value> RunIn(RenderFrame* frame, int world, const std::string& source) {
  v8::Local<v8::Value> result;
  EXPECT_TRUE(frame->RunScriptInWorld(world, source).ToLocal(&result)) << source;
  return result;
}

TEST(PageFacilitiesTest, PortsAndBlobsInPageScript) {
  testing::PageHarness harness;
  PageFile page(
      "<script>"
      "const channel = new MessageChannel();"
      "channel.port2.onmessage = (e) => console.log('port2 got', e.data);"
      "channel.port1.postMessage('hello');"
      "const blob = new Blob(['ab', 'c', new Blob(['de'])], {type: 'Text/Plain'});"
      "console.log(blob.size, blob.type, new Blob([], {type: 'bad\\u0001'}).type === '');"
      "try { Blob() } catch (e) { console.log(e.name) }"
      "</script>");
  harness.LoadUrl(page.url());
  // A port delivers its messages after the posting script has finished, so this waits. The lines
  // the script logged directly are in the log by then and need no wait of their own.
  ASSERT_TRUE(harness.RunUntilLogged("console:1:port2 got hello"));
  // The parts add up to 2 + 1 + 2 = 5 bytes, the nested blob counted by its content. The type is
  // lowercased, and one with a control character in it becomes empty.
  EXPECT_TRUE(harness.browser_log().Contains("console:1:5 text/plain true"));
  EXPECT_TRUE(harness.browser_log().Contains("console:1:TypeError"));
}

TEST(PageFacilitiesTest, PortsAndWrappersMoveBetweenWorlds) {
  testing::PageHarness harness;
  PageFile page("<div id=box data-x=1></div>");
  harness.LoadUrl(page.url());
  ASSERT_TRUE(harness.RunUntilLogged("loaded:" + page.url()));
  RenderFrame* frame = harness.main_frame();
  v8::Isolate* isolate = harness.isolate();
  // Declared after the harness, so the handles below are released before the harness and its
  // isolate are torn down.
  v8::HandleScope handles(isolate);
  v8::Local<v8::Value> port =
      RunIn(frame, 0, "window.ch = new MessageChannel(); ch.port2.onmessage = (e) => console.log('main got', e.data); ch.port1");
  ASSERT_TRUE(IsMessagePort(port));
  // Detaching moves the endpoint out of the script object. The object itself survives, but it no
  // longer counts as a port, and detaching it again gives an invalid endpoint.
  MessagePortEndpoint endpoint = DetachMessagePort(isolate, port);
  ASSERT_TRUE(endpoint.is_valid());
  EXPECT_FALSE(IsMessagePort(port));
  EXPECT_FALSE(DetachMessagePort(isolate, port).is_valid());
  RunIn(frame, 0, "ch.port1.postMessage('from a detached port')");  // goes nowhere

  frame->SetWorldInfo(999, {"", "isolated"});
  RunIn(frame, 999, "0");
  v8::Local<v8::Context> isolated = frame->ScriptContextOf(999);
  v8::Local<v8::Object> attached;
  // The endpoint is moved into a new port object of world 999. Its other end is still ch.port2 in
  // the main world, so a message posted here crosses from one world to the other.
  ASSERT_TRUE(AttachMessagePort(isolated, std::move(endpoint)).ToLocal(&attached));
  v8::Local<v8::Value> post = RunIn(frame, 999, "(p) => p.postMessage('from 999')");
  // The arrow function returns undefined, which is still a value; an empty result would mean that
  // it threw.
  ASSERT_FALSE(RunFunctionInContext(isolated, post.As<v8::Function>(), {attached}).IsEmpty());
  ASSERT_TRUE(harness.RunUntilLogged("console:1:main got from 999"));
  // Checked after the later message has arrived, so the one posted earlier on the detached port
  // has had its chance to show up.
  EXPECT_FALSE(harness.browser_log().Contains("console:1:main got from a detached port"));

  // An element and a blob of the main world, re-wrapped for world 999.
  v8::Local<v8::Value> element = RunIn(frame, 0, "document.getElementById('box')");
  v8::Local<v8::Value> blob = RunIn(frame, 0, "new Blob(['xyz'], {type: 'a/b'})");
  EXPECT_TRUE(IsElementWrapper(element));
  EXPECT_TRUE(IsBlobWrapper(blob));
  EXPECT_FALSE(IsElementWrapper(blob));
  EXPECT_FALSE(IsBlobWrapper(RunIn(frame, 0, "({})")));
  v8::Local<v8::Object> element_there, blob_there;
  ASSERT_TRUE(RewrapForContext(element, isolated).ToLocal(&element_there));
  ASSERT_TRUE(RewrapForContext(blob, isolated).ToLocal(&blob_there));
  EXPECT_FALSE(element_there->StrictEquals(element));
  // An element has one wrapper in each world: the rewrapped object differs from the main world's,
  // yet is the very object that world 999's own lookup returns.
  EXPECT_TRUE(element_there->StrictEquals(RunIn(frame, 999, "document.getElementById('box')")));
  v8::Local<v8::Value> describe = RunIn(frame, 999, "(e, b) => e.getAttribute('data-x') + ':' + b.size + ':' + b.type");
  v8::Local<v8::Value> described;
  ASSERT_TRUE(RunFunctionInContext(isolated, describe.As<v8::Function>(), {element_there, blob_there}).ToLocal(&described));
  EXPECT_EQ(Utf8(isolate, described), "1:3:a/b");
  // A function that throws answers empty and reports to the console.
  v8::Local<v8::Value> thrower = RunIn(frame, 999, "() => { throw new Error('boom') }");
  EXPECT_TRUE(RunFunctionInContext(isolated, thrower.As<v8::Function>()).IsEmpty());
  ASSERT_TRUE(harness.RunUntilLogged("console:4:Uncaught Error: boom"));
}

class RegionObserver : public RenderFrameObserver {
 public:
  void OnDragRegionsChanged(const std::vector<DraggableRegion>& regions) override { ++changes; }
  int changes = 0;
};

TEST(PageFacilitiesTest, InitialDocumentProvidedResourcesAndRegions) {
  // Declared before the harness so that it outlives the frame it is registered with, which is
  // given its address.
  RegionObserver regions;
  testing::PageHarness harness;
  std::vector<bool> initial;
  harness.on_frame_created = [&](RenderFrame* frame) {
    initial.push_back(frame->IsInitialEmptyDocument());
    frame->AddObserver(&regions);
  };
  // Returning true supplies the body; false declines the url, as happens for the page itself. The
  // script's relative src resolves against the page's directory, so the url is matched by its
  // ending.
  harness.provide_resource = [](const std::string& url, std::string* body) {
    if (!url.ends_with("/builtin.js")) return false;
    *body = "console.log('provided', document.readyState)";
    return true;
  };
  PageFile page("<script src='builtin.js'></script>");
  harness.LoadUrl(page.url());
  ASSERT_TRUE(harness.RunUntilLogged("loaded:" + page.url()));
  // Being the first line and reading "loading" shows that the provided script ran while the
  // document was still being parsed.
  EXPECT_EQ(harness.browser_log().lines()[0], "console:1:provided loading");
  EXPECT_EQ(initial, std::vector<bool>{true});
  RenderFrame* frame = harness.main_frame();
  EXPECT_FALSE(frame->IsInitialEmptyDocument());
  EXPECT_FALSE(frame->WasOpenedByScript());
  EXPECT_TRUE(frame->draggable_regions().empty());
  frame->SetDraggableRegions({{true, 0, 0, 100, 20}});
  frame->SetDraggableRegions({{true, 0, 0, 100, 20}});
  // The second call passes equal regions, so it is no change and the observer is not told again.
  EXPECT_EQ(regions.changes, 1);
  frame->RemoveObserver(&regions);
}

// Shows what it read after its element, as a <p>.
class ReadingPlugin : public FramePlugin {
 public:
  explicit ReadingPlugin(std::string url) : url_(std::move(url)) {}
  // Fetches and inserts within the call, so the result is in the tree when it returns. A fetch
  // error is shown as "error" and its number instead of the body, which lets a test see the
  // failure in data-body.
  void Initialize(RenderFrame* frame, DomNode* element) override {
    std::string body;
    const int32_t error = frame->FetchResource(url_, &body);
    DomDocument* document = frame->mutable_document();
    DomNode* shown = document->CreateNode(DomNode::Type::kElement, "p");
    shown->SetAttribute("id", "shown");
    shown->SetAttribute("data-body", error == 0 ? body : "error " + std::to_string(error));
    document->Insert(element->parent(), shown, element->next_sibling());
  }

 private:
  std::string url_;
};

TEST(PageFacilitiesTest, PluginElementsAreOfferedToTheClientAfterTheScriptsAndBeforeContentLoaded) {
  testing::PageHarness harness;
  std::vector<std::string> offered;
  harness.provide_resource = [](const std::string& url, std::string* body) {
    if (!url.ends_with("/document.bin")) return false;
    *body = "the document";
    return true;
  };
  // Records each offer as url, type, then the attributes in order, and gives one of three answers:
  // true with a plugin, true without one, or false.
  harness.decide_plugin = [&](RenderFrame* frame, const PluginParams& params, std::unique_ptr<FramePlugin>* plugin) {
    std::string text = params.url + " " + params.mime_type;
    for (size_t i = 0; i < params.attribute_names.size(); ++i)
      text += " " + params.attribute_names[i] + "=" + params.attribute_values[i];
    offered.push_back(text);
    if (params.mime_type == "text/x-reads") *plugin = std::make_unique<ReadingPlugin>(params.url);
    // The others: decided, none (blocked), and the engine's (none either).
    return params.mime_type != "text/x-engine";
  };
  PageFile page(
      "<script>"
      "document.addEventListener('DOMContentLoaded', () => {"
      "const p = document.getElementById('shown'); console.log('shown', p && p.dataset.body); });</script>"
      "<embed type='Text/X-Reads' src='document.bin' data-a='1'>"
      "<object data='other.bin' type='text/x-blocked'></object><embed type='text/x-engine'>"
      "<template><embed type='text/x-reads'></template>");
  harness.LoadUrl(page.url());
  ASSERT_TRUE(harness.RunUntilLogged("loaded:" + page.url()));
  const std::string directory = page.url().substr(0, page.url().rfind('/') + 1);
  // The type offered is lowercased while the attribute keeps its spelling. An embed without a src
  // has an empty url, hence the leading space, and the one inside the template is not offered at
  // all.
  EXPECT_EQ(offered, (std::vector<std::string>{
                         directory + "document.bin text/x-reads type=Text/X-Reads src=document.bin data-a=1",
                         directory + "other.bin text/x-blocked data=other.bin type=text/x-blocked",
                         " text/x-engine type=text/x-engine",
                     }));
  // The listener found the plugin's paragraph, so the plugin had been initialized before
  // DOMContentLoaded fired.
  EXPECT_TRUE(harness.browser_log().Contains("console:1:shown the document"));
  RenderFrame* frame = harness.main_frame();
  // Three elements were offered, but just the first was given a plugin.
  EXPECT_EQ(frame->plugin_count(), 1u);
  // The next document starts without plugins.
  PageFile plain("<p>plain</p>");
  // Both files have the same path, so the query is what tells this load's log line from the first
  // one's.
  harness.LoadUrl(plain.url() + "?next");
  ASSERT_TRUE(harness.RunUntilLogged("loaded:" + plain.url() + "?next"));
  EXPECT_EQ(harness.main_frame()->plugin_count(), 0u);
}

// What is added here is not taken out again, and the exact comparisons need registries that held
// no other secure scheme or element name before.
TEST(PageFacilitiesTest, RegistriesKeepWhatTheyAreGiven) {
  SchemeRegistrations schemes;
  schemes.secure_schemes = {"app", "app"};
  schemes.csp_bypassing_schemes = {"res"};
  RendererSchemeRegistry::Get()->Add(schemes);
  // Repeats are dropped both within one batch and between batches: "app" is given four times in
  // all and kept once.
  RendererSchemeRegistry::Get()->Add(schemes);
  EXPECT_EQ(RendererSchemeRegistry::Get()->schemes().secure_schemes, std::vector<std::string>{"app"});
  // The member pointer picks the list to search, so a scheme in one list is not found through
  // another.
  EXPECT_TRUE(RendererSchemeRegistry::Get()->Contains(&SchemeRegistrations::csp_bypassing_schemes, "res"));
  EXPECT_FALSE(RendererSchemeRegistry::Get()->Contains(&SchemeRegistrations::secure_schemes, "res"));

  ElementNameList::Get()->Add("app-view");
  ElementNameList::Get()->Add("app-view");
  EXPECT_EQ(ElementNameList::Get()->names(), std::vector<std::string>{"app-view"});
  // Current() is null outside any scope. Scopes nest: the inner name hides the outer one until its
  // scope ends, and then the outer one is current again.
  EXPECT_EQ(ElementNameScope::Current(), nullptr);
  {
    ElementNameScope outer("app-view");
    {
      ElementNameScope inner("app-frame");
      EXPECT_EQ(*ElementNameScope::Current(), "app-frame");
    }
    EXPECT_EQ(*ElementNameScope::Current(), "app-view");
  }
  EXPECT_EQ(ElementNameScope::Current(), nullptr);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// A page and its script from the Python HTTP server, through a network context's factory.
TEST(PageFacilitiesTest, LoadsAnHttpPageAndItsScriptThroughTheNetwork) {
  net::testing::ChildServer server(net::testing::HttpTestServerCommand(NET_TEST_SERVER));
  ASSERT_GT(server.port(), 0);
  testing::PageHarness harness;
  std::unique_ptr<NetworkContext> network;
  base::RefPtr<UrlLoaderFactory> factory;
  // The network context and its factory are made through OnBrowser, and are let go the same way at
  // the end rather than by the test's own locals.
  harness.OnBrowser([&] {
    network = std::make_unique<NetworkContext>(NetworkContextParams());
    factory = network->CreateUrlLoaderFactory();
  });
  harness.add_loader_factories = [&](LoaderFactoryMap* factories) {
    InsertLoaderFactoryIfAbsent(factories, "http", factory);
  };
  harness.LoadUrl(server.Url("/page"));
  ASSERT_TRUE(harness.RunUntilLogged("loaded:" + server.Url("/page")));
  EXPECT_TRUE(harness.RunUntilLogged("console:1:script ran"));
  // The teardown runs from user to owner: first the page that loads through the factory, then the
  // factory reference, then the network context that created it.
  harness.DestroyPage();
  harness.OnBrowser([&] {
    factory = nullptr;
    network.reset();
  });
}

}  // namespace
}  // namespace engine
