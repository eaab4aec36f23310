// PDF documents in pages of an application run by the executable: a page that loads one shows the
// built-in viewer, whose plugin draws every page as an image, pixel for pixel what poppler's own
// pdftoppm draws at 72 pixels per inch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace {

using ::testing::HasSubstr;

// std::system returns a wait status, not an exit code: a command that exits with 1 comes back as
// 256 on Linux, and WEXITSTATUS turns that into 1. If the shell could not be started or was ended
// by a signal, the result is -1, which no exit code equals, so comparing with 0 is enough for
// callers.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes a whole shell command, not just a program's name, so a caller can test a Python import as
// well as `command -v`. A program that is not found exits with 127 and counts as absent.
bool Have(const std::string& command) { return Shell(command + " >/dev/null 2>&1") == 0; }

// Replaces whatever the file held. The stream closes on return, so the text has been handed over
// before the next command or application opens the file.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so a caller
// that compares two results must check a size first.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two pages of different sizes: shapes, a stroke and text.
constexpr char kDrawDocument[] = R"(import cairo, sys
surface = cairo.PDFSurface(sys.argv[1], 200, 150)
c = cairo.Context(surface)
c.set_source_rgb(0.9, 0.2, 0.1); c.rectangle(20, 20, 100, 60); c.fill()
c.set_source_rgb(0, 0, 0); c.select_font_face("sans"); c.set_font_size(18)
c.move_to(30, 120); c.show_text("Page one")
c.set_line_width(3); c.arc(150, 80, 30, 0, 6.283); c.stroke()
surface.show_page()
surface.set_size(160, 220)
c.set_source_rgb(0.1, 0.4, 0.8); c.rectangle(30, 40, 80, 80); c.fill()
c.set_source_rgb(0, 0, 0); c.move_to(20, 200); c.show_text("Page two")
surface.show_page()
surface.finish()
)";

// Loads the document VIEWER_DOCUMENT names, then prints what the page shows and writes the first
// page's image next to the document.
constexpr char kMainScript[] = R"(const { app, PageWindow } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const document = process.env.VIEWER_DOCUMENT;
setTimeout(() => { console.log('timed out'); app.exit(3); }, 30000);
app.whenReady().then(() => {
  const window = new PageWindow({ title: 'Viewer' });
  const page = window.page;
  page.on('load-finished', async () => {
    const shown = await page.executeJavaScript(`(() => {
      const images = [...document.querySelectorAll('.document-pages img.page')];
      return { url: location.href, count: images.length,
               sizes: images.map((image) => image.getAttribute('width') + 'x' + image.getAttribute('height')),
               first: images.length ? images[0].getAttribute('src') : '',
               pageCount: document.getElementById('status').dataset.pageCount || '',
               title: document.title };
    })()`);
    if (!shown.url.startsWith('brontile-add-ons://')) return;
    console.log('viewer: ' + shown.url.split('?')[0]);
    console.log('images: ' + shown.count + ' ' + shown.sizes.join(' '));
    console.log('page count: ' + shown.pageCount);
    console.log('title: ' + shown.title);
    const prefix = 'data:image/png;base64,';
    if (shown.first.startsWith(prefix))
      fs.writeFileSync(path.join(path.dirname(document), 'first.png'), Buffer.from(shown.first.slice(prefix.length), 'base64'));
    app.quit();
  });
  page.loadUrl(pathToFileURL(document).href);
});
)";

// Each test gets a fresh fixture and with it a directory of its own, which holds the script, the
// document, the images and the application's home. A skip in SetUp keeps the test body from
// running, so the tests need not look for the tools again.
class DocumentViewerAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs the import itself, because an interpreter without the cairo module is no use here. The
    // absolute path is the one the tests draw with; another python3 earlier on PATH could have
    // different modules.
    if (!Have("/usr/bin/python3 -c 'import cairo'")) GTEST_SKIP() << "python3-cairo is not installed";
    // The checks hold for the whole fixture, so the broken document's test is skipped too when a
    // tool is absent, though it draws and compares nothing.
    if (!Have("command -v pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    if (!Have("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    home_ = dir_.GetPath().value();
  }
  // The application of kMainScript (or `script`) on `document`, with a home of its own (where its
  // sessions are kept on disk).
  runtime::testing::AppOutcome View(const std::string& document, const char* script = kMainScript) {
    // The script learns the document only from VIEWER_DOCUMENT and puts first.png, or looks for
    // embedding.html, in that document's directory. A document therefore has to lie directly in
    // home_ for the tests to find those files. Both scripts end with code 3 after 30 seconds if
    // the viewer never shows.
    WriteFile(home_ + "/main.js", script);
    return runtime::testing::RunApplication(home_ + "/main.js", dir_.GetPath(),
                                            {{"HOME", home_},
                                             {"XDG_CONFIG_HOME", home_ + "/config"},
                                             {"TMPDIR", home_},
                                             {"BRONTILE_WINDOW_STATE", home_ + "/windows.json"},
                                             {"VIEWER_DOCUMENT", document}});
  }
  // The image's pixels as RGB bytes.
  std::string Pixels(const std::string& png) {
    // Both images are decoded to raw RGB before they are compared, since two PNG files with equal
    // pixels can still differ in compression, metadata or an alpha channel. If ffmpeg fails and
    // writes nothing, the result is empty.
    const std::string raw = png + ".rgb";
    Shell("ffmpeg -loglevel error -y -i '" + png + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'");
    return ReadFile(raw);
  }
  base::ScopedTempDir dir_;
  std::string home_;
};

// Follows one document along two paths: through the viewer, whose first image the script saves as
// first.png, and through pdftoppm. The script ignores finished loads whose address is not an
// add-on's, so what it prints comes from the viewer.
TEST_F(DocumentViewerAppTest, APdfOpensInTheViewerWithEveryPageDrawnAsPdftoppmDrawsIt) {
  const std::string document = home_ + "/two.pdf";
  WriteFile(home_ + "/draw.py", kDrawDocument);
  // The paths stand in single quotes so that a space in the temporary directory does not split
  // them; a path with a single quote in it would break the command.
  ASSERT_EQ(Shell("/usr/bin/python3 '" + home_ + "/draw.py' '" + document + "'"), 0);
  const runtime::testing::AppOutcome run = View(document);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("viewer: brontile-add-ons://gdpcjnkboimalfehgdpcjnkboimalfeh/index.html\n"));
  // The sizes are those of kDrawDocument in points, and at 72 pixels per inch a point is a pixel.
  // The second differs because the drawing calls set_size between the pages, so a viewer that gave
  // every page the first one's size would fail.
  EXPECT_THAT(run.out, HasSubstr("images: 2 200x150 160x220\n"));
  EXPECT_THAT(run.out, HasSubstr("page count: 2\n"));
  EXPECT_THAT(run.out, HasSubstr("title: Document, 2 pages\n"));

  // With -singlefile pdftoppm adds no page number to the name, so the result is reference.png, the
  // file read next.
  ASSERT_EQ(Shell("pdftoppm -r 72 -png -f 1 -l 1 -singlefile '" + document + "' '" + home_ + "/reference'"), 0);
  const std::string expected = Pixels(home_ + "/reference.png");
  const std::string shown = Pixels(home_ + "/first.png");
  // 200 x 150 pixels of 3 bytes make 90000 bytes. This must stay fatal and come before the
  // comparison: if both decodings failed, two empty strings would compare as equal.
  ASSERT_EQ(expected.size(), 200u * 150u * 3u);
  EXPECT_EQ(shown.size(), expected.size());
  // Compared with == inside EXPECT_TRUE so that a mismatch prints this sentence, not 90000 bytes
  // of binary data.
  EXPECT_TRUE(shown == expected) << "the first page's image differs from pdftoppm's";
}

// A document that does not read shows the viewer's failure text, and no images.
TEST_F(DocumentViewerAppTest, ABrokenPdfShowsTheFailureText) {
  const std::string document = home_ + "/broken.pdf";
  // The text opens as a PDF does but has no objects, page tree or trailer after the header.
  WriteFile(document, "%PDF-1.4\nthis is not a document\n");
  const runtime::testing::AppOutcome run = View(document);
  // The run still ends with 0: the viewer's page loads even when its document does not read, and
  // the script quits from that load as usual.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The space before the line break belongs there: the script prints the count, a space and then
  // the joined sizes, and here there are none to join.
  EXPECT_THAT(run.out, HasSubstr("images: 0 \n"));
  EXPECT_THAT(run.out, HasSubstr("title: The document could not be read.\n"));
}

// Shows a page embedding the document VIEWER_DOCUMENT names: prints what the embed's frame shows
// once the viewer in it has loaded, and the page's plugin list.
constexpr char kEmbeddingScript[] = R"(const { app, PageWindow, findFrameFromId } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
setTimeout(() => { console.log('timed out'); app.exit(3); }, 30000);
app.whenReady().then(() => {
  const page = new PageWindow({ title: 'Embedding' }).page;
  page.on('frame-load-finished', async (event, isMainFrame, processId, routingId) => {
    const frame = findFrameFromId(processId, routingId);
    if (isMainFrame || !frame || !frame.url.startsWith('brontile-add-ons://')) return;
    const shown = await frame.executeJavaScript(`(() => {
      const images = [...document.querySelectorAll('.document-pages img.page')];
      const error = document.getElementById('plugin').getAttribute('data-error');
      return images.length + ' ' + images.map((image) => image.getAttribute('width') + 'x' + image.getAttribute('height')).join(' ') +
             (error ? ' (' + error + ')' : '');
    })()`);
    console.log('embedded viewer: ' + frame.url.split('?')[0] + ' in ' + (frame.parent === page.mainFrame ? 'the page' : 'another frame'));
    console.log('embedded images: ' + shown);
    const plugins = await page.executeJavaScript(`(() => {
      const lines = [...navigator.plugins].map((plugin) => [plugin.name, plugin.filename, JSON.stringify(plugin.description),
        plugin.length, plugin[0].type, plugin[0].suffixes, plugin[0].description, plugin[0].enabledPlugin === plugin,
        navigator.plugins[plugin.name] === plugin].join('|'));
      const types = [...navigator.mimeTypes].map((type) => type.type + '=' + (navigator.mimeTypes[type.type] === type));
      return 'plugins ' + navigator.plugins.length + ': ' + lines.join(', ') + '; types ' + types.join(' ');
    })()`);
    console.log(plugins);
    app.quit();
  });
  page.loadUrl(pathToFileURL(path.join(path.dirname(process.env.VIEWER_DOCUMENT), 'embedding.html')).href);
});
)";

// A page's <embed> of a PDF goes through the renderer's container registry to a frame of its own,
// which the browser shows in the built-in viewer, every page drawn.
TEST_F(DocumentViewerAppTest, AnEmbeddedPdfShowsTheViewerInTheElementsFrame) {
  const std::string document = home_ + "/two.pdf";
  WriteFile(home_ + "/draw.py", kDrawDocument);
  ASSERT_EQ(Shell("/usr/bin/python3 '" + home_ + "/draw.py' '" + document + "'"), 0);
  // The script loads this page, not the PDF, and finds it by the name embedding.html beside the
  // document. The relative src resolves against the same directory, so all three names have to
  // agree.
  WriteFile(home_ + "/embedding.html", "<p>before</p><embed id=doc type='application/pdf' src='two.pdf'><p>after</p>");
  const runtime::testing::AppOutcome run = View(document, kEmbeddingScript);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("embedded viewer: brontile-add-ons://gdpcjnkboimalfehgdpcjnkboimalfeh/index.html in "
                                 "the page\n"));
  // If the plugin element carried a data-error attribute, its text would follow the sizes in
  // brackets. The line break right after 160x220 therefore also shows that no error was reported.
  EXPECT_THAT(run.out, HasSubstr("embedded images: 2 200x150 160x220\n"));
  // The fields are the plugin's name, file name, description and number of types, then its first
  // type's name, suffixes and description. The two trues say that the type's enabledPlugin is this
  // same plugin object and that looking the plugin up by name gives it too.
  EXPECT_THAT(run.out, HasSubstr("plugins 1: Brontile Document Plugin|builtin-document-plugin|\"\"|1|"
                                 "application/x-brontile-document-viewer|pdf|Portable Document Format|true|true; "
                                 "types application/x-brontile-document-viewer=true\n"));
}

}  // namespace
