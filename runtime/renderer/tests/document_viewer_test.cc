// The internal viewer's page drawing and its plugin decisions: pages as pdftoppm draws them,
// documents that do not read, locked or oversized ones, the built-in plugin's description and its
// resource host's messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "engine/browser/file_body.h"
#include "engine/browser/network_context.h"
#include "engine/common/channel_message.h"
#include "engine/common/frame_channel.h"
#include "engine/common/image/codecs.h"
#include "fuzz/corpus_files.h"
#include "graphics/core/bitmap.h"
#include "engine/renderer/plugin_containers.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/page_harness.h"
#include "runtime/renderer/builtin_plugin.h"
#include "runtime/renderer/document_module.h"
#include "runtime/renderer/document_viewer.h"
#include "runtime/renderer/renderer_client_common.h"
#include "runtime/renderer/viewer_frame_delegate.h"
#include "runtime/renderer/viewer_plugin.h"

namespace runtime {
namespace {

// The module's code is linked into the test.
const bool kLinkedDocumentModule = (UseLinkedDocumentModule(BrontileDocumentModule()), true);

// Runs the command through std::system, so a shell handles its redirections and single quotes.
// Answers the command's own exit code, or -1 when it did not end by exiting, for instance when a
// signal killed it. Callers treat 0 as success.
int Shell(const std::string& command) {
  // This is a wait status, not an exit code: on Linux a command that exits with 1 gives 256 here,
  // and WEXITSTATUS takes the 1 back out of it.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the whole file in binary, so no byte of a PDF or PNG is translated. A file that cannot be
// opened gives an empty string and no error, so a caller that needs the content has to check for
// it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The path starts from the source directory the build supplies as a macro, so the tests find their
// documents whatever directory they are run from.
std::string Corpus(const std::string& name) {
  return ReadFile(std::string(BRONTILE_SOURCE_DIR) + "/fuzz/document_viewer/corpus/" + name);
}

// RGB bytes of a PNG.
std::string RgbOf(const std::vector<uint8_t>& png) {
  graphics::Bitmap bitmap;
  // An image that does not decode gives an empty string. Two failed decodes would therefore
  // compare equal, which is why the page comparison first asserts that the expected bytes are not
  // empty.
  if (!engine::image::DecodePng(png.data(), png.size(), &bitmap)) return {};
  std::string rgb;
  for (int32_t y = 0; y < bitmap.height(); ++y)
    for (int32_t x = 0; x < bitmap.width(); ++x) {
      // Each pixel is addressed by its coordinates, so padding at the end of a row stays out of
      // the result. The first three bytes are kept and anything after them, such as alpha, is
      // dropped: a 200 by 150 page gives 200 * 150 * 3 = 90000 bytes. The size itself is not part
      // of the string, so it has to be compared separately.
      const auto* pixel = static_cast<const uint8_t*>(bitmap.view().AddressOf(x, y));
      rgb.append(reinterpret_cast<const char*>(pixel), 3);
    }
  return rgb;
}

TEST(DocumentViewerTest, EveryPageIsDrawnAsPdftoppmDrawsIt) {
  // `command -v` exits with a non-zero code when the tool is not on the path, and the test is then
  // skipped, not failed.
  if (Shell("command -v pdftoppm >/dev/null") != 0) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string bytes = Corpus("two_pages.pdf");
  const RenderedDocument document = RenderDocumentPages(bytes);
  ASSERT_EQ(document.error, "");
  EXPECT_EQ(document.page_count, 2u);
  // Fatal, unlike the count above it, because the lines below index both pages.
  ASSERT_EQ(document.pages.size(), 2u);
  EXPECT_EQ(document.pages[0].width, 200);
  EXPECT_EQ(document.pages[0].height, 150);
  EXPECT_EQ(document.pages[1].width, 160);
  EXPECT_EQ(document.pages[1].height, 220);
  const std::string prefix = dir.GetPath().Append("reference").value();
  // At 72 pixels per inch a PDF point is one pixel. The images are compared byte for byte, so this
  // has to be the scale RenderDocumentPages uses by default; changing one without the other fails
  // every page.
  ASSERT_EQ(Shell("pdftoppm -r 72 -png '" + std::string(BRONTILE_SOURCE_DIR) +
                "/fuzz/document_viewer/corpus/two_pages.pdf' '" + prefix + "'"),
            0);
  for (int page = 0; page < 2; ++page) {
    // pdftoppm numbers its files from 1, so page index 0 is "reference-1.png". It pads the number
    // with zeros for documents of ten pages or more, so a longer corpus document would need
    // another name here.
    const std::string reference = ReadFile(prefix + "-" + std::to_string(page + 1) + ".png");
    const std::string expected = RgbOf(std::vector<uint8_t>(reference.begin(), reference.end()));
    ASSERT_FALSE(expected.empty());
    // Compared inside EXPECT_TRUE so that a mismatch prints the page number and not both images'
    // bytes. Both sides pass through the same decoder, so only a difference in the pixels can
    // show.
    EXPECT_TRUE(RgbOf(document.pages[page].png) == expected) << "page " << page + 1;
  }
  // rfind with position 0 can match only at the very start, so a result of 0 means the URL begins
  // with this text.
  EXPECT_EQ(PageImageDataUrl(document.pages[0]).rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);

  // Fewer pages asked for: the count stays the document's.
  const RenderedDocument first = RenderDocumentPages(bytes, kViewerPixelsPerInch, 1);
  EXPECT_EQ(first.page_count, 2u);
  EXPECT_EQ(first.pages.size(), 1u);
}

// A title outside Latin-1 stays whole.
TEST(DocumentViewerTest, TheTitleIsTheDocumentsInUtf8) {
  const RenderedDocument document = RenderDocumentPages(Corpus("unicode_title.pdf"));
  ASSERT_EQ(document.error, "");
  // In UTF-8 this is 12 bytes: five ASCII characters would be one byte each, but here four are,
  // then two bytes for U+00EB and three for each of the last two characters. Latin-1 could hold
  // U+00EB but not those two, so a narrowing step anywhere on the way would show.
  EXPECT_EQ(document.title, "Zo\u00EB, \u6587\u66F8");
  EXPECT_EQ(document.pages.size(), 1u);
}

TEST(DocumentViewerTest, WhatDoesNotReadAnswersAnErrorAndNoPages) {
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"empty", "", kViewerNotADocument},
      {"text", "hello", kViewerNotADocument},
      {"a header only", Corpus("not_a_document.pdf"), kViewerNotADocument},
      {"cut short", Corpus("truncated.pdf"), kViewerNotADocument},
  };
  // All four inputs, from no bytes at all to a real document cut short, must give the same error,
  // and none may leave behind pages drawn before the failure was noticed. The row's name is
  // printed to tell which input failed.
  for (const auto& c : cases) {
    const RenderedDocument document = RenderDocumentPages(c.bytes);
    EXPECT_EQ(document.error, c.error) << c.name;
    EXPECT_TRUE(document.pages.empty()) << c.name;
  }
}

TEST(DocumentViewerTest, ALockedDocumentIsNotDrawn) {
  if (Shell("command -v qpdf >/dev/null") != 0) GTEST_SKIP() << "qpdf is not installed";
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // The locked copy is made from a document another test draws successfully, so the lock is the
  // one thing that can stop it here.
  const std::string locked = dir.GetPath().Append("locked.pdf").value();
  // The two passwords are the user's and the owner's, followed by the key length in bits. Because
  // a user password is set, the document cannot be opened without it. qpdf exits with 3 when it
  // merely warns, which also stops the test at this point.
  ASSERT_EQ(Shell("qpdf --encrypt secret secret 256 -- '" + std::string(BRONTILE_SOURCE_DIR) +
                "/fuzz/document_viewer/corpus/two_pages.pdf' '" + locked + "'"),
            0);
  const RenderedDocument document = RenderDocumentPages(ReadFile(locked));
  // A locked document has an error of its own, apart from the one for bytes that are no document,
  // so the two can be told apart.
  EXPECT_EQ(document.error, kViewerLocked);
  EXPECT_TRUE(document.pages.empty());
}

// A 14000 x 7000 point page is drawn at most kMaxViewerPageSide a side, keeping its shape.
TEST(DocumentViewerTest, AnOversizedPageIsDrawnSmaller) {
  const RenderedDocument document = RenderDocumentPages(Corpus("large_page.pdf"));
  ASSERT_EQ(document.error, "");
  ASSERT_EQ(document.pages.size(), 1u);
  // The longer side is brought down to the bound exactly. The page is twice as wide as it is high,
  // so the height must be half of that, give or take one pixel of rounding.
  EXPECT_EQ(document.pages[0].width, kMaxViewerPageSide);
  EXPECT_NEAR(document.pages[0].height, kMaxViewerPageSide / 2, 1);
  // A caller's smaller bound holds the same way; one past the viewer's own is the viewer's.
  const struct {
    int32_t bound;
    int32_t width;
  } bounds[] = {{256, 256}, {1, 1}, {0, 1}, {kMaxViewerPageSide * 2, kMaxViewerPageSide}};
  // A bound of 0 acts as 1, so an image keeps at least one pixel a side, and twice the viewer's
  // own limit acts as that limit.
  for (const auto& c : bounds) {
    const RenderedDocument smaller = RenderDocumentPages(Corpus("large_page.pdf"), kViewerPixelsPerInch, 1, c.bound);
    ASSERT_EQ(smaller.error, "") << c.bound;
    ASSERT_EQ(smaller.pages.size(), 1u) << c.bound;
    EXPECT_EQ(smaller.pages[0].width, c.width) << c.bound;
    // For a width of 256 the height may be at most 128. For a width of 1, halving gives 0 in
    // integers, so the limit is raised to the one pixel an image needs.
    EXPECT_LE(smaller.pages[0].height, std::max(c.width / 2, 1)) << c.bound;
  }
}

TEST(DocumentViewerCorpusTest, EveryFileReadsOrFailsCleanly) {
  const char* corpus = std::getenv("BRONTILE_DOCUMENT_VIEWER_CORPUS");
  // The folder comes from the environment; without it there is nothing to read and the test is
  // skipped.
  if (!corpus) GTEST_SKIP() << "BRONTILE_DOCUMENT_VIEWER_CORPUS is not set";
  const size_t files = fuzz::ForEachCorpusFile(corpus, [](const uint8_t* data, size_t size) {
    // A low resolution, three pages at most and a bound of 256 keep the work for each file small:
    // at 18 pixels per inch a 200 by 150 point page is about 50 by 38 pixels. The view borrows the
    // file's bytes for this call.
    const RenderedDocument document =
        RenderDocumentPages(std::string_view(reinterpret_cast<const char*>(data), size), 18.0, 3, 256);
    // An error and pages exclude each other. A document with neither, such as one without pages,
    // is accepted.
    EXPECT_TRUE(document.error.empty() || document.pages.empty());
    for (const RenderedPage& page : document.pages) {
      EXPECT_LE(page.width, 256);
      EXPECT_LE(page.height, 256);
    }
  });
  // With an empty folder the checks above would not run at all and the test would pass, so at
  // least one file is required.
  EXPECT_GT(files, 0u);
}

TEST(ViewerPluginTest, OriginsAreTestedByTheirWholeScheme) {
  // The viewer's origin satisfies both tests. An origin with the same scheme but another id, 32
  // times the letter a below, satisfies the scheme test and not the viewer test.
  const std::string viewer = std::string(kExtensionScheme) + "://" + kBuiltInViewerExtensionId;
  EXPECT_TRUE(IsExtensionSchemeOrigin(viewer));
  EXPECT_TRUE(IsViewerExtensionOrigin(viewer));
  EXPECT_TRUE(IsExtensionSchemeOrigin(std::string(kExtensionScheme) + "://" + std::string(32, 'a')));
  EXPECT_FALSE(IsViewerExtensionOrigin(std::string(kExtensionScheme) + "://" + std::string(32, 'a')));
  // A scheme that merely starts with the extension scheme's text is another.
  EXPECT_FALSE(IsExtensionSchemeOrigin(std::string(kExtensionScheme) + "x://" + kBuiltInViewerExtensionId));
  EXPECT_FALSE(IsViewerExtensionOrigin(std::string(kExtensionScheme) + "x://" + kBuiltInViewerExtensionId));
  EXPECT_FALSE(IsExtensionSchemeOrigin("file://"));
}

// A module file that cannot be used is refused with the reason.
TEST(DocumentModuleTest, AFileThatIsNoModuleIsRefused) {
  // One string serves all three calls, so each check also needs the call before it to have written
  // its own reason there.
  std::string error;
  EXPECT_EQ(LoadDocumentModuleFile(kDocumentModuleFileName, &error), nullptr);
  EXPECT_THAT(error, ::testing::HasSubstr("names no directory"));
  EXPECT_EQ(LoadDocumentModuleFile("/nonexistent/libbrontile_documents.so", &error), nullptr);
  EXPECT_THAT(error, ::testing::HasSubstr("cannot be loaded"));
  // A shared library without the entry (zlib, which the program links).
  const std::string zlib = "/lib/" + std::string(BRONTILE_MULTIARCH) + "/libz.so.1";
  // The library itself loads, and is refused for lacking the entry. If the file were not at this
  // path the reason would be "cannot be loaded" instead, so the path is printed: its middle
  // directory depends on the machine's architecture.
  EXPECT_EQ(LoadDocumentModuleFile(zlib, &error), nullptr);
  EXPECT_THAT(error, ::testing::HasSubstr("is not a document module")) << zlib;
}

TEST(ViewerPluginTest, DescriptionsOfTheTwoPlugins) {
  // A description nobody has filled in, which pins the defaults of the type and the background
  // colour.
  const engine::PluginInfo plain;
  EXPECT_EQ(plain.type, 1);
  EXPECT_EQ(plain.background_color, 0xFF262626u);

  const engine::PluginInfo viewer = MakeInternalViewerPluginInfo();
  EXPECT_EQ(viewer.type, 1);
  ASSERT_EQ(viewer.mime_types.size(), 1u);
  EXPECT_EQ(viewer.mime_types[0].mime_type, kInternalViewerPluginMimeType);
  EXPECT_EQ(viewer.mime_types[0].file_extensions, std::vector<std::string>{"pdf"});

  std::vector<engine::PluginInfo> plugins;
  AppendBuiltinPlugin(&plugins);
  // The second call shows that appending does not look for an entry already in the list. Code that
  // must list the plugin once has to call this once.
  AppendBuiltinPlugin(&plugins);
  ASSERT_EQ(plugins.size(), 2u) << "one entry per call";
  EXPECT_EQ(plugins[0], plugins[1]);
  EXPECT_EQ(plugins[0].type, 2);
  EXPECT_EQ(plugins[0].background_color, 0xFF262626u);
  EXPECT_TRUE(plugins[0].version.empty() && plugins[0].description.empty());
  ASSERT_EQ(plugins[0].mime_types.size(), 1u);
  EXPECT_EQ(plugins[0].mime_types[0].mime_type, kInternalViewerPluginMimeType);

  // A MIME type with an empty extension still has it; assigning two over five leaves the two.
  const engine::PluginMimeType bare("text/x-a", "", u"A");
  // The list holds one empty string, which is not the same as an empty list.
  EXPECT_EQ(bare.file_extensions, std::vector<std::string>{""});
  std::vector<engine::PluginMimeType> five(5, bare);
  const std::vector<engine::PluginMimeType> two = {engine::PluginMimeType("text/x-b", "b", u"B"),
                                                   engine::PluginMimeType("text/x-c", "c", u"C")};
  engine::PluginInfo target;
  target.mime_types = five;
  engine::PluginInfo source;
  source.mime_types = two;
  target = source;
  EXPECT_EQ(target.mime_types, two);
}

// A page of ours with one plugin element of `type`, loaded with plugins enabled or not.
class PluginPageTest : public ::testing::Test {
 protected:
  // Writes the page, loads it and returns once its load is logged. The hooks are set before the
  // load so that they apply to it. The flag is captured by value because the hook stays in the
  // harness after this call has returned.
  void Load(const std::string& html, bool plugins_enabled) {
    harness_.override_preferences = [plugins_enabled](engine::PagePreferencesRecord* preferences) {
      preferences->pluginsEnabled = plugins_enabled;
    };
    harness_.decide_plugin = [](engine::RenderFrame* frame, const engine::PluginParams& params,
                                std::unique_ptr<engine::FramePlugin>* plugin) {
      return DecidePluginCreation(frame, params, plugin);
    };
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the load reads it.
    std::ofstream(path_, std::ios::binary) << html;
    // A query of its own per load, so that the log names this one.
    const std::string load = url() + "?" + std::to_string(++loads_);
    harness_.LoadUrl(load);
    // A failed assertion here returns from Load alone; the test that called it goes on.
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + load));
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string url() const { return "file://" + path_; }

  int loads_ = 0;
  // The process id keeps test processes that run at the same time from overwriting each other's
  // page.
  const std::string path_ = "/tmp/viewer-plugin-" + std::to_string(::getpid()) + ".html";
  engine::testing::PageHarness harness_;
};

TEST_F(PluginPageTest, OrdinaryPluginsAreBlockedUnlessEnabledAndTheViewerAlwaysMade) {
  Load("<p>page</p>", false);
  engine::RenderFrame* frame = harness_.main_frame();
  ASSERT_NE(frame, nullptr);
  const struct {
    const char* type;
    bool enabled;
    // `decided` is the function's return value and `made` is whether it filled in a plugin. True
    // without a plugin means blocked; false means the function leaves the type to others, as it
    // does for the embedder's type whether plugins are enabled or not.
    bool decided;
    bool made;
  } cases[] = {
      {"application/x-ordinary", false, true, false},
      {"application/x-ordinary", true, false, false},
      {kEmbedderPluginMimeType, false, false, false},
      {kEmbedderPluginMimeType, true, false, false},
      {kInternalViewerPluginMimeType, false, true, true},
      {kInternalViewerPluginMimeType, true, true, true},
  };
  for (const auto& c : cases) {
    Load("<p>page</p>", c.enabled);
    // The frame is fetched again after each load, since the pointer from the page before may no
    // longer be the current main frame.
    frame = harness_.main_frame();
    engine::PluginParams params;
    params.mime_type = c.type;
    std::unique_ptr<engine::FramePlugin> plugin;
    EXPECT_EQ(DecidePluginCreation(frame, params, &plugin), c.decided) << c.type << " " << c.enabled;
    EXPECT_EQ(plugin != nullptr, c.made) << c.type << " " << c.enabled;
  }
}

// The viewer plugin in a page that is not the built-in viewer's draws nothing and says why.
TEST_F(PluginPageTest, TheViewerPluginShowsDocumentsOnlyInTheViewersPages) {
  harness_.provide_resource = [](const std::string& url, std::string* body) {
    // Matched by the end of the URL, because the page names the document relative to its own
    // address. Other URLs are not answered here.
    if (!url.ends_with("/two.pdf")) return false;
    *body = Corpus("two_pages.pdf");
    return true;
  };
  Load(std::string("<embed id=plugin type='") + kInternalViewerPluginMimeType + "' src='two.pdf'>", false);
  engine::RenderFrame* frame = harness_.main_frame();
  // The plugin is made even here, with plugins switched off. The refusal is its own, when it comes
  // to show the document.
  EXPECT_EQ(frame->plugin_count(), 1u);
  // Has to be in place before the script runs and to outlast `result`, whose handle lives in it.
  v8::HandleScope handles(harness_.isolate());
  v8::Local<v8::Value> result;
  ASSERT_TRUE(frame
                  ->RunScriptInWorld(0, "document.getElementById('plugin').getAttribute('data-error') + ' ' + "
                                        "document.querySelectorAll('img').length")
                  .ToLocal(&result));
  // The text before the last space is the element's error and the 0 is the number of images in the
  // page. Without the attribute, getAttribute would give null and the string would start with
  // "null".
  EXPECT_EQ(std::string(*v8::String::Utf8Value(harness_.isolate(), result)), "This page may not show documents. 0");
}

std::string Payload(const std::function<void(engine::PayloadWriter&)>& fill) {
  // The caller's function writes the fields in order into a fresh writer, and the finished bytes
  // are returned. Fields can be chained, as in w.I32(1).I32(2).
  engine::PayloadWriter writer;
  fill(writer);
  return writer.bytes();
}

TEST(ViewerPluginTest, TheResourceHostIsMadeOnlyForItsInstancesAndAnswersItsMessages) {
  // Declared before the factory, which is given its address, so that it is destroyed after it.
  RendererPluginHost host;
  const int32_t instance = host.AddInstance();
  PluginHostFactory factory(&host);
  // A host needs both the creation message and an instance the plugin host knows. Each of the
  // first two calls gets one of them wrong.
  EXPECT_EQ(factory.CreateResourceHost(instance, {kPluginOpenDocumentMessage, {}}), nullptr)
      << "only the creation message makes a host";
  EXPECT_EQ(factory.CreateResourceHost(instance + 1, {kCreatePluginHostMessage, {}}), nullptr)
      << "not the host's instance";
  std::unique_ptr<PluginResourceHost> resource = factory.CreateResourceHost(instance, {kCreatePluginHostMessage, {}});
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->instance(), instance);

  // A result of 0 means the message was accepted and -2 that it was refused. The rows run in order
  // against the same resource, so their effects add up.
  const struct {
    const char* name;
    PluginHostMessage message;
    int32_t result;
  } cases[] = {
      {"acknowledged", {kPluginAcknowledgeMessage, {}}, 0},
      {"unknown id", {0x40470, {}}, -2},
      {"creation is no request", {kCreatePluginHostMessage, {}}, -2},
      {"open", {kPluginOpenDocumentMessage, Payload([](auto& w) { w.String("file:///a.pdf"); })}, 0},
      {"open, not a URL", {kPluginOpenDocumentMessage, Payload([](auto& w) { w.String("::"); })}, -2},
      {"open, no parameters", {kPluginOpenDocumentMessage, {}}, -2},
      {"page", {kPluginShowPageMessage, Payload([](auto& w) { w.I32(3); })}, 0},
      {"page, negative", {kPluginShowPageMessage, Payload([](auto& w) { w.I32(-1); })}, -2},
      {"page, trailing bytes", {kPluginShowPageMessage, Payload([](auto& w) { w.I32(1).I32(2); })}, -2},
      {"zoom", {kPluginSetZoomMessage, Payload([](auto& w) { w.F32(2.5f); })}, 0},
      {"zoom, zero", {kPluginSetZoomMessage, Payload([](auto& w) { w.F32(0); })}, -2},
      {"zoom, too large", {kPluginSetZoomMessage, Payload([](auto& w) { w.F32(50); })}, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(DispatchPluginHostMessage(c.message, resource.get()), c.result) << c.name;
  // Every kind of message was accepted once and refused afterwards, so these values also show that
  // a refused message changes nothing: the page is still 3 after -1 and after the payload with
  // trailing bytes, whose first number, 1, would have been valid alone. The zoom is likewise still
  // 2.5 after 0 and 50.
  EXPECT_EQ(resource->document_url(), "file:///a.pdf");
  EXPECT_EQ(resource->page_index(), 3);
  EXPECT_FLOAT_EQ(resource->zoom(), 2.5f);
  // The acknowledgement is answered without looking at the resource, so it may be null for this
  // message.
  EXPECT_EQ(DispatchPluginHostMessage({kPluginAcknowledgeMessage, {}}, nullptr), 0);
}

// Serves extension-scheme pages from one folder, by their URL's path.
class FolderLoaderFactory : public engine::UrlLoaderFactory {
 public:
  // Takes the folder without a trailing slash, since the URL path appended to it starts with one.
  explicit FolderLoaderFactory(std::string folder) : folder_(std::move(folder)) {}
  void CreateLoader(engine::PendingUrlLoaderReceiver, const engine::UrlLoadStart&, engine::ResourceRequest request,
                    engine::UrlLoaderClientRemote client) override {
    // The path alone picks the file, so the URL's host and query play no part: a request for
    // /index.html under any extension id reads index.html in the folder.
    request.url = engine::FilePathToFileUrl(folder_ + request.url.path());
    // A file has no HTTP headers of its own, so the response is given those of status 200.
    engine::StartFileUrlLoad(std::move(request), std::move(client), engine::HttpResponseHeaders::FromStatusCode(200));
  }

 private:
  // Private, so the object cannot live on the stack or be deleted directly. It is held by
  // reference count, as MakeRefCounted does, and goes with its last reference.
  ~FolderLoaderFactory() override = default;
  const std::string folder_;
};

// The viewer's page with the plugin, its frame's plugin host reached through the host interface.
class PluginHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.CreateUniqueTempDir());
    std::ofstream(folder_.GetPath().Append("index.html").value(), std::ios::binary)
        << "<embed id=plugin type='" << kInternalViewerPluginMimeType << "' src='two.pdf'>";
    harness_.on_frame_created = [](engine::RenderFrame* frame) { AttachFrameHelpers(frame); };
    harness_.decide_plugin = [](engine::RenderFrame* frame, const engine::PluginParams& params,
                                std::unique_ptr<engine::FramePlugin>* plugin) {
      return DecidePluginCreation(frame, params, plugin);
    };
    // As the renderer client does: the viewer's own element is the viewer's in its pages.
    harness_.handle_plugin_externally = HandlePluginElementExternally;
    harness_.provide_resource = [](const std::string& url, std::string* body) {
      // The folder holds only index.html, so the document comes from here. The test relies on
      // missing.pdf being in neither place to get a document that does not read.
      if (!url.ends_with("/two.pdf")) return false;
      *body = Corpus("two_pages.pdf");
      return true;
    };
    auto factory = base::MakeRefCounted<FolderLoaderFactory>(folder_.GetPath().value());
    // The hook captures a counted reference, which keeps the factory alive after SetUp returns.
    harness_.add_loader_factories = [factory](engine::LoaderFactoryMap* factories) {
      engine::InsertLoaderFactoryIfAbsent(factories, kExtensionScheme, factory);
    };
    const std::string url = std::string(kExtensionScheme) + "://" + kBuiltInViewerExtensionId + "/index.html";
    harness_.LoadUrl(url);
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url));
    // Bound after the page has loaded, so that the plugin exists when the first call arrives, and
    // on the browser thread, where every later use of the remote also happens.
    harness_.OnBrowser([&] { remote_ = harness_.page()->main_frame()->BindRendererInterface(kPluginHostInterface); });
  }
  void TearDown() override {
    // Disconnected on the browser thread while the harness still runs; by the time the members are
    // destroyed on the test's thread there is nothing left to disconnect.
    harness_.OnBrowser([&] { remote_.Reset(); });
  }

  // The reply's payload.
  std::string Call(uint32_t method, engine::PayloadWriter payload) {
    // Filled by the callback on the browser thread through a pointer to this local, so the
    // function has to stay here until the reply is in. OnBrowser returns after its function has
    // run, which is what allows the captures by reference.
    std::optional<std::string> reply;
    harness_.OnBrowser([&] {
      remote_.Call(method, std::move(payload), base::BindOnce([](std::optional<std::string>* out, std::string bytes) {
                     *out = std::move(bytes);
                   }, &reply));
    });
    // The reply is the browser thread's until it has come.
    EXPECT_TRUE(engine::testing::RunUntil([&] {
      bool came = false;
      harness_.OnBrowser([&] { came = reply.has_value(); });
      return came;
    }));
    // If no reply came, the empty string makes the callers' readers fail as well, so it cannot
    // pass for an answer.
    return reply.value_or("");
  }
  // Sends the instance and then the message id, in the order the other side reads them. The reply
  // has to be exactly one Bool; bytes left over fail the test.
  bool Create(int32_t instance, uint32_t message_id) {
    const std::string reply = Call(kCreatePluginResourceHostMethod, engine::PayloadWriter().I32(instance).U32(message_id));
    engine::PayloadReader reader(reply);
    bool made = false;
    EXPECT_TRUE(reader.Bool(&made) && reader.AtEnd());
    return made;
  }
  int32_t Message(int32_t instance, uint32_t message_id, const std::string& parameters = {}) {
    const std::string reply =
        Call(kPluginResourceHostMessageMethod, engine::PayloadWriter().I32(instance).U32(message_id).String(parameters));
    engine::PayloadReader reader(reply);
    // Starts at 1, which is neither the 0 nor the -2 the tests expect, so a reply that could not
    // be read is not taken for a real result.
    int32_t result = 1;
    EXPECT_TRUE(reader.I32(&result) && reader.AtEnd());
    return result;
  }
  // The element's attribute, and the pages' widths, as "attribute|w,w,".
  std::string Shown(const std::string& attribute) {
    v8::HandleScope handles(harness_.isolate());
    v8::Local<v8::Value> result;
    // An attribute the element lacks becomes the text "null". Two drawn pages of 200 and 160
    // pixels with a page count of 2 give "2|200,160,".
    const std::string script = "document.getElementById('plugin').getAttribute('" + attribute +
                               "') + '|' + [...document.querySelectorAll('img.page')].map((i) => i.width + ',').join('')";
    // If the element is gone, getElementById gives null, calling getAttribute on it throws, and
    // the result is "threw".
    if (!harness_.main_frame()->RunScriptInWorld(0, script).ToLocal(&result)) return "threw";
    return *v8::String::Utf8Value(harness_.isolate(), result);
  }

  base::ScopedTempDir folder_;
  engine::testing::PageHarness harness_;
  engine::ChannelRemote remote_;  // used on the browser thread
};

TEST_F(PluginHostTest, TheResourceHostOfTheViewersInstanceRedrawsAndMovesItsPages) {
  EXPECT_EQ(Shown("data-page-count"), "2|200,160,");
  // The frame's one instance is 1; only the creation message makes its host.
  EXPECT_FALSE(Create(2, kCreatePluginHostMessage));
  EXPECT_FALSE(Create(1, kPluginSetZoomMessage));
  // With no host yet, every message but the acknowledgement is refused, however well formed it is.
  EXPECT_EQ(Message(1, kPluginSetZoomMessage, Payload([](auto& w) { w.F32(2); })), -2) << "no host yet";
  EXPECT_EQ(Message(1, kPluginAcknowledgeMessage), 0);
  ASSERT_TRUE(Create(1, kCreatePluginHostMessage));

  EXPECT_EQ(Message(1, 0x40470), -2);
  EXPECT_EQ(Message(1, kPluginAcknowledgeMessage), 0);
  EXPECT_EQ(Message(1, kPluginSetZoomMessage, Payload([](auto& w) { w.F32(2); })), 0);
  // Twice 200 and twice 160. Two widths, not four, show that the first images were removed.
  EXPECT_EQ(Shown("data-page-count"), "2|400,320,") << "drawn again at twice the size, in place of the first";
  // A refused zoom leaves the pages as they were drawn.
  EXPECT_EQ(Message(1, kPluginSetZoomMessage, Payload([](auto& w) { w.F32(-1); })), -2);
  EXPECT_EQ(Shown("data-page-count"), "2|400,320,");

  // The message counts pages from 0 and the attribute from 1, so index 1 shows as "2". Index 9
  // below is brought back to the last page and shows the same.
  EXPECT_EQ(Message(1, kPluginShowPageMessage, Payload([](auto& w) { w.I32(1); })), 0);
  EXPECT_EQ(Shown("data-current-page"), "2|400,320,");
  EXPECT_EQ(Message(1, kPluginShowPageMessage, Payload([](auto& w) { w.I32(9); })), 0);
  EXPECT_EQ(Shown("data-current-page"), "2|400,320,") << "past the last page: the last";

  // A document that does not read takes the pages and the facts of the one before with it.
  EXPECT_EQ(Message(1, kPluginOpenDocumentMessage, Payload([](auto& w) {
                      w.String(std::string(kExtensionScheme) + "://" + kBuiltInViewerExtensionId + "/missing.pdf");
                    })), 0);
  // The message itself was accepted with 0, because the failure is in the document. It appears on
  // the element, and the empty part after the bar means no page images are left.
  EXPECT_EQ(Shown("data-error"), "The document could not be read.|");
  EXPECT_EQ(Shown("data-page-count"), "null|");
  EXPECT_EQ(Message(1, kPluginOpenDocumentMessage,
                    Payload([](auto& w) {
                      w.String(std::string(kExtensionScheme) + "://" + kBuiltInViewerExtensionId + "/two.pdf");
                    })),
            0);
  EXPECT_EQ(Shown("data-page-count"), "2|400,320,") << "at the zoom the host keeps";
  EXPECT_EQ(Shown("data-error"), "null|400,320,");
  // Opening a document clears the current page, which stays unset until a page is asked for again.
  EXPECT_EQ(Shown("data-current-page"), "null|400,320,");

  // The element leaves the document: the host still answers, nothing is drawn.
  v8::HandleScope handles(harness_.isolate());
  // The result is a V8 handle, although it is tested only for emptiness, so it needs the scope
  // above.
  ASSERT_FALSE(harness_.main_frame()->RunScriptInWorld(0, "document.getElementById('plugin').remove()").IsEmpty());
  EXPECT_EQ(Message(1, kPluginSetZoomMessage, Payload([](auto& w) { w.F32(1); })), 0);
  EXPECT_EQ(Shown("id"), "threw");
}

// Plugin elements through the frame's container registry, as the renderer client sends them: a
// type the browser shows itself, and the internal viewer's outside the viewer's pages, get a
// content frame of their own and a script object whose messages reach it in order; other types
// and elements without a resource are not taken.
class PluginContainerTest : public ::testing::Test, public engine::PluginScriptClient {
 protected:
  // Writes the pages and sets the hooks first, then loads, because the elements are handled and
  // the page's script posts its messages during that load.
  void SetUp() override {
    ASSERT_TRUE(folder_.CreateUniqueTempDir());
    Write("shown.html",
          "<script>addEventListener('message', (e) => console.log('shown got ' + JSON.stringify(e.data) + ' from ' + "
          "e.origin + ' ' + (e.source === null)));</script>");
    Write("two.pdf", Corpus("two_pages.pdf"));
    // Four elements, one per case: a type the browser shows, a type it does not, the shown type
    // without a resource, and the viewer's type outside its own pages. The script posts to the
    // ordinary element last, so nothing that call does can keep the first two messages from being
    // sent.
    Write("page.html", std::string("<embed id=shown type='application/x-shown' src='shown.html'>"
                                   "<object id=other type='application/x-other' data='other.bin'></object>"
                                   "<embed id=bare type='application/x-shown'>"
                                   "<embed id=viewer type='") +
                           kInternalViewerPluginMimeType +
                           "' src='two.pdf'>"
                           "<script>document.addEventListener('DOMContentLoaded', () => {"
                           "  const shown = document.getElementById('shown');"
                           "  shown.postMessage('one'); shown.postMessage({ n: 2 });"
                           "  document.getElementById('other').postMessage('nowhere');"
                           "});</script>");
    harness_.handle_plugin_externally = HandlePluginElementExternally;
    harness_.decide_plugin = [](engine::RenderFrame* frame, const engine::PluginParams& params,
                                std::unique_ptr<engine::FramePlugin>* plugin) {
      return DecidePluginCreation(frame, params, plugin);
    };
    harness_.browser_shows_type = [](const std::string&, const std::string& type) {
      return type == "application/x-shown";
    };
    harness_.renderer_plugins = [](std::vector<engine::PluginInfo>* plugins) { AppendBuiltinPlugin(plugins); };
    // The client is set for the whole process, before the load, because the page's script already
    // uses postMessage on the elements while it loads.
    engine::SetPluginScriptClient(this);
    const std::string url = "file://" + folder_.GetPath().value() + "/page.html";
    harness_.LoadUrl(url);
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url));
  }
  // The registered pointer is this fixture, which is about to be destroyed, so it has to be
  // cleared before the next test.
  void TearDown() override { engine::SetPluginScriptClient(nullptr); }

  v8::Local<v8::Object> GetPluginElementScriptObject(const engine::DomNode* element, v8::Isolate* isolate) override {
    // The leading :: and the namespace are needed: the bare name would find this member function,
    // which takes the same arguments, and call itself without end.
    return ::runtime::GetPluginElementScriptObject(element, isolate);
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_.GetPath().Append(name).value(), std::ios::binary) << text;
  }
  // The caller must hold a HandleScope, since the result's handle is made here without one. A
  // script that throws gives "threw".
  std::string Run(engine::RenderFrame* frame, const std::string& script) {
    v8::Local<v8::Value> result;
    if (!frame->RunScriptInWorld(0, script).ToLocal(&result)) return "threw";
    return *v8::String::Utf8Value(harness_.isolate(), result);
  }
  // Keeps the pages' console output, in the order logged, and leaves out the harness's other lines
  // such as "loaded:".
  std::vector<std::string> Console() {
    std::vector<std::string> lines;
    for (const std::string& line : harness_.browser_log().lines())
      if (line.starts_with("console:")) lines.push_back(line);
    return lines;
  }

  base::ScopedTempDir folder_;
  engine::testing::PageHarness harness_;
};

TEST_F(PluginContainerTest, TakenElementsShowTheirResourceInAFrameOfTheirOwn) {
  engine::RenderFrame* frame = harness_.main_frame();
  ASSERT_NE(frame, nullptr);
  const engine::DomNode* shown = frame->QuerySelector("#shown");
  const engine::DomNode* viewer = frame->QuerySelector("#viewer");
  engine::PluginContainerManager* manager = engine::PluginContainerManager::FromFrame(frame);
  ASSERT_NE(manager, nullptr);
  // The shown type and the viewer's. The other two elements have no container and, as checked
  // below, no frame.
  EXPECT_EQ(manager->container_count(), 2u);
  ASSERT_NE(frame->ChildFrameOwnedBy(shown), nullptr);
  // Only the end of the URL is compared, because the folder's name differs from run to run.
  EXPECT_THAT(frame->ChildFrameOwnedBy(shown)->document_url(), ::testing::EndsWith("/shown.html"));
  ASSERT_NE(frame->ChildFrameOwnedBy(viewer), nullptr);
  EXPECT_THAT(frame->ChildFrameOwnedBy(viewer)->document_url(), ::testing::EndsWith("/two.pdf"));
  for (const char* id : {"#other", "#bare"}) EXPECT_EQ(frame->ChildFrameOwnedBy(frame->QuerySelector(id)), nullptr) << id;
  EXPECT_EQ(frame->children().size(), 2u);
  // The viewer's element is shown by its frame; the ordinary type is blocked (plugins are off).
  EXPECT_EQ(frame->plugin_count(), 0u);
}

TEST_F(PluginContainerTest, TheScriptObjectIsTheContainersAndItsMessagesArriveInOrder) {
  engine::RenderFrame* frame = harness_.main_frame();
  ASSERT_NE(frame, nullptr);
  v8::Isolate* isolate = harness_.isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = frame->ScriptContextOf(engine::kMainWorldId);
  // Reading a property through the V8 API needs an entered context, and this is the page's own,
  // where its scripts see the same object.
  v8::Context::Scope scope(context);
  const engine::DomNode* shown = frame->QuerySelector("#shown");
  v8::Local<v8::Object> object = GetPluginElementScriptObject(shown, isolate);
  ASSERT_FALSE(object.IsEmpty());
  // Comparing the two handles tests that they refer to one object, not that two objects look
  // alike. A page that keeps a reference to the element's object relies on this.
  EXPECT_TRUE(object == GetPluginElementScriptObject(shown, isolate)) << "one object per world";
  v8::Local<v8::Value> post;
  ASSERT_TRUE(object->Get(context, v8::String::NewFromUtf8Literal(isolate, "postMessage")).ToLocal(&post));
  EXPECT_TRUE(post->IsFunction());
  EXPECT_TRUE(GetPluginElementScriptObject(frame->QuerySelector("#other"), isolate).IsEmpty());
  // A frame without a registry has no script objects.
  engine::RenderFrame* child = frame->ChildFrameOwnedBy(shown);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(engine::PluginContainerManager::FromFrame(child), nullptr);
  EXPECT_TRUE(GetPluginElementScriptObject(child->QuerySelector("script"), isolate).IsEmpty());

  // Posted before the frame's document loaded, then after.
  EXPECT_EQ(Run(frame, "document.getElementById('shown').postMessage(['three']); 'posted'"), "posted");
  // The last message is awaited first; messages arrive in order, so the earlier two are in the log
  // by then and the list can be compared whole.
  ASSERT_TRUE(harness_.RunUntilLogged("console:1:shown got [\"three\"] from file:// true"));
  // The exact list also shows that "nowhere", posted to the element that was not taken, reached
  // nobody. Each line ends with the event's origin and whether its source is null.
  EXPECT_THAT(Console(), ::testing::ElementsAre("console:1:shown got \"one\" from file:// true",
                                                "console:1:shown got {\"n\":2} from file:// true",
                                                "console:1:shown got [\"three\"] from file:// true"));
}

TEST_F(PluginContainerTest, TheNavigatorListsTheRenderersPlugins) {
  engine::RenderFrame* frame = harness_.main_frame();
  ASSERT_NE(frame, nullptr);
  v8::HandleScope handles(harness_.isolate());
  // The values are joined with bars, and join writes null and empty strings as nothing. So the
  // plugin's empty description and item(1), which is past the only plugin, each show as "||" in
  // the expected text. The comparisons with === check that the lists hand out the same objects
  // each time, not copies.
  EXPECT_EQ(Run(frame, "const p = navigator.plugins[0], t = navigator.mimeTypes[0];"
                       "[navigator.plugins.length, p.name, p.filename, p.description, p.length, t.type, t.suffixes,"
                       " t.description, t.enabledPlugin === p, p[0] === t, navigator.mimeTypes[t.type] === t,"
                       " navigator.plugins.namedItem(p.name) === p, navigator.plugins.item(1), p instanceof Plugin,"
                       " navigator.plugins === navigator.plugins].join('|')"),
            std::string("1|") + kBuiltinPluginName + "|" + kBuiltinPluginPath + "||1|" + kInternalViewerPluginMimeType +
                "|pdf|" + kInternalViewerPluginDescription + "|true|true|true|true||true|true");
}

}  // namespace
}  // namespace runtime
