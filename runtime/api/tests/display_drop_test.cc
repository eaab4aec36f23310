// Drags of another program onto a window of a real application, on an Xvfb of the test's own: the
// source is a program of the test's (xdnd_drag_source) speaking the desktop's drag protocol to the
// window. The page hears the drag events with their dataTransfer and reads the dropped files; a
// page that prevents nothing refuses what it cannot open and goes to a dropped file (the
// application's will-navigate hears it); a source that vanishes mid-drag leaves the page a
// dragleave and the window free for the next drag; a drop over an iframe lands on the element under
// the pointer in its frame, which reads the files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/display_page_script.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using platform::x11::testing::VirtualXDisplay;

// `drag(id, mode, types, data)` runs the drag source against the window and answers its report
// (one line per answer of the window, joined by commas); `settled(id)` answers what the page
// reported meanwhile (the marker key comes after the drag's events on the page's channel).
constexpr char kPrelude[] = R"JS(
const drag = async (id, mode, types, data) => {
  const out = await new Promise((resolve) => execFile(process.env.XDND_DRAG_SOURCE,
      [process.env.DISPLAY, id, mode, types, data], (e, stdout) => resolve(String(stdout || ''))));
  return out.trim().split('\n').join(',');
};
const settled = (id) => mark('true', activate(id) + 'xdotool key F12');
)JS";

// The page reports each drag event at the document (a drag's first dragover alone): its types, its files' count, the
// element it came to (the one under the pointer; a dragleave, the one it left) and (at a drop) its data, its effect and each
// file read with text(). A body with data-take prevents dragover
// and drop (setting the dropEffect of data-effect); without it the page prevents nothing.
constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const take = document.body.dataset.take === 'yes';
  const effect = document.body.dataset.effect;
  const report = (text) => pageIpc.send('seen', text);
  const describe = (e) => `${e.type}[${e.dataTransfer.types.join('+')}]${e.dataTransfer.files.length}` +
                          (e.dataTransfer.getData('text/uri-list') ? ':data' : '');
  let overs = 0;
  let kept = [];
  pageIpc.on('read-kept', async (event, index) => {
    const file = kept[index];
    const viaReader = await new Promise((r) => {
      const reader = new FileReader();
      reader.onload = () => r('read');
      reader.onerror = () => r(reader.error.name);
      reader.readAsText(file);
    });
    pageIpc.send('kept', (await file.text().then(() => 'read', (e) => e.name)) + ' ' + viaReader);
  });
  for (const type of ['dragenter', 'dragover', 'dragleave']) {
    document.addEventListener(type, (e) => {
      if (type === 'dragenter') overs = 0;
      if (type !== 'dragover' || overs++ === 0) report(describe(e) + '@' + e.target.nodeName.toLowerCase());
      if (take && type === 'dragover') {
        e.preventDefault();
        if (effect) e.dataTransfer.dropEffect = effect;
      }
    });
  }
  document.addEventListener('drop', async (e) => {
    if (take) e.preventDefault();
    const dt = e.dataTransfer;
    const files = [...dt.files];
    report(`drop[${dt.types.join('+')}] effect=${dt.dropEffect} url=${dt.getData('URL')} ` +
           `list=${JSON.stringify(dt.getData('text/uri-list'))} ${dt.items.length} items`);
    for (const file of files) {
      const text = await file.text();
      const bytes = new Uint8Array(await file.arrayBuffer()).length;
      const viaReader = await new Promise((r) => {
        const reader = new FileReader();
        reader.onload = () => r(reader.result);
        reader.readAsText(file);
      });
      const head = await file.slice(0, 3).text();
      report(`file ${file.name} ${file.size} ${file.type || '-'} ${file.lastModified > 1e12} ${JSON.stringify(text)} ${bytes}` +
             ` ${file instanceof File && file instanceof Blob} ${viaReader === text} ${JSON.stringify(head)}`);
    }
    // A drop's files are readable again later.
    report('later ' + (await files[0]?.text()));
    kept = files;
  });
  document.addEventListener('keydown', (e) => { if (e.key === 'F12') pageIpc.send('mark'); });
  pageIpc.send('ready');
});
)JS";

// An iframe over the window's top left whose document takes drops on its zone and writes what it
// heard, and the files it read, into the page's body.
constexpr char kFramePage[] = R"HTML(<body style="margin: 0"><iframe id=f frameborder=0
style="display: block; width: 300px; height: 200px" srcdoc="<body style='margin: 0'><div id=zone style='height: 150px'></div>
<script>const add = (s) => { const b = parent.document.body; b.dataset.seen = (b.dataset.seen || '') + ' ' + s; };
let overs = 0;
for (const t of ['dragenter', 'dragover', 'dragleave']) document.addEventListener(t, (e) => {
  if (t === 'dragover') e.preventDefault();
  if (t !== 'dragover' || overs++ === 0) add(t + '@' + e.target.id); });
document.addEventListener('drop', async (e) => { e.preventDefault(); const f = e.dataTransfer.files[0];
  add('drop@' + e.target.id + ' ' + e.dataTransfer.files.length + ' ' + f.name + ' [' + (await f.text()).trim() + ']'); });
</script>"></iframe></body>)HTML";

class DisplayDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("notes one.txt"), "first file\n"));
    ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("data.json"), "{\"n\":2}"));
  }
  testing::AppOutcome Run(const std::string& display, const std::string& script) {
    return testing::RunDisplayPage(
        temp_.GetPath(), display, std::string(kPrelude) + script, kPreload,
        {{"take.html", "<body data-take=yes><p style='height: 300px'>drop here</p></body>"},
         {"link.html", "<body data-take=yes data-effect=link><p style='height: 300px'>links</p></body>"},
         {"leave.html", "<body><p>no drop target</p></body>"},
         {"frame.html", kFramePage}},
        {{"XDND_DRAG_SOURCE", XDND_DRAG_SOURCE}});
  }
  // The URI list of the two files (the first name escaped), as a file manager offers it, with a
  // folder and a file that is not there (neither is a file the page gets).
  std::string FileList() const {
    const std::string dir = "file://" + temp_.GetPath().value();
    return dir + "/notes%20one.txt\\r\\n" + dir + "\\r\\n" + dir + "/data.json\\r\\n" + dir + "/missing.txt\\r\\n";
  }
  base::ScopedTempDir temp_;
};

TEST_F(DisplayDropTest, APageThatTakesTheDropReadsTheDroppedFilesAndChoosesTheEffect) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Take' }, 'take.html');
  const id = await xid('Take');
  w.page.on('will-navigate', (e) => log('navigates', e.url));
  log('files', await drag(id, 'drop', 'text/uri-list', process.env.FILE_LIST));
  log('page', await settled(id));
  // A dropped file that is gone since cannot be read.
  fs.unlinkSync(path.join(__dirname, 'data.json'));
  const kept = new Promise((r) => pageMessages.once('kept', (event, name) => r(name)));
  w.page.send('read-kept', 1);
  log('gone', await kept);
  fs.writeFileSync(path.join(__dirname, 'data.json'), '{"n":2}');
  // A list of web addresses and a comment: no files; the page chose no effect of its own.
  log('links', await drag(id, 'drop', 'text/uri-list', '# a comment\\r\\nhttps://example.com/a\\r\\nhttps://example.com/b'));
  log('page', await settled(id));
  // The page chose links: the status says so.
  await new Promise((r) => { pageMessages.once('ready', r); w.page.loadUrl(pathToFileURL(path.join(__dirname, 'link.html')).href); });
  log('link', await drag(id, 'drop', 'text/uri-list', process.env.FILE_LIST));
  log('page', await settled(id));
  app.quit();
});
)JS" + std::string("process.env.FILE_LIST = ") + "'" + FileList() + "';\n");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // Both positions accepted for a copy, the drop done as one.
  EXPECT_THAT(run.out, HasSubstr("files status 1 XdndActionCopy,status 1 XdndActionCopy,finished 1 XdndActionCopy\n"));
  // During the drag the files show as a type alone; at the drop they are there to read, with their
  // names, sizes, types and times; again after the drop.
  EXPECT_THAT(run.out, HasSubstr("page dragenter[Files]0@p dragover[Files]0@p drop[Files] effect=copy url= "
                                 "list=\"\" 2 items file notes one.txt 11 text/plain true \"first file\\n\" 11 true true \"fir\" "
                                 "file data.json 7 application/json true \"{\\\"n\\\":2}\" 7 true true \"{\\\"n\" later first file\n"));
  EXPECT_THAT(run.out, HasSubstr("gone NotReadableError NotReadableError\n"));
  EXPECT_THAT(run.out, HasSubstr("links status 1 XdndActionCopy,status 1 XdndActionCopy,finished 1 XdndActionCopy\n"));
  EXPECT_THAT(run.out, HasSubstr("page dragenter[text/uri-list+text/plain]0@p dragover[text/uri-list+text/plain]0@p "
                                 "drop[text/uri-list+text/plain] effect=copy url=https://example.com/a "
                                 "list=\"https://example.com/a\\r\\nhttps://example.com/b\" 2 items later undefined\n"));
  EXPECT_THAT(run.out, HasSubstr("link status 1 XdndActionLink,status 1 XdndActionLink,finished 1 XdndActionLink\n"));
  EXPECT_THAT(run.out, HasSubstr("page dragenter[Files]0@p dragover[Files]0@p drop[Files] effect=link"));
  // A page that took its drops goes nowhere.
  EXPECT_THAT(run.out, Not(HasSubstr("navigates")));
}

TEST_F(DisplayDropTest, APageThatPreventsNothingRefusesWhatItCannotOpenAndGoesToADroppedFile) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Leave' }, 'leave.html');
  const id = await xid('Leave');
  // The application keeps its page where it is.
  w.page.on('will-navigate', (e) => { log('navigates', path.basename(decodeURIComponent(e.url)), e.url.startsWith('file:///')); e.preventDefault(); });
  // Text alone: nothing a page that takes no drops can open. A source that drops all the same hears
  // the drop refused; the page hears no drop.
  log('text', await drag(id, 'force', 'text/plain', 'just words'));
  log('page', await settled(id));
  // Files: the window takes them to open the first, as a browser does; the page hears them leave.
  log('files', await drag(id, 'drop', 'text/uri-list', process.env.FILE_LIST));
  log('page', await settled(id), w.page.getUrl().endsWith('leave.html'));
  app.quit();
});
)JS" + std::string("process.env.FILE_LIST = ") + "'" + FileList() + "';\n");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("text status 0 none,status 0 none,finished 0 none\n"));
  EXPECT_THAT(run.out, HasSubstr("page dragenter[]0@html dragover[]0@html dragleave[]0@html\n"));
  EXPECT_THAT(run.out, HasSubstr("files status 1 XdndActionCopy,status 1 XdndActionCopy,finished 1 XdndActionCopy\n"));
  EXPECT_THAT(run.out, HasSubstr("navigates notes one.txt true\n"));
  EXPECT_THAT(run.out, HasSubstr("page dragenter[Files]0@html dragover[Files]0@html dragleave[Files]0@html true\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("drop[")));
}

TEST_F(DisplayDropTest, ASourceThatVanishesMidDragLeavesThePageADragleaveAndTheWindowFree) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Vanish' }, 'take.html');
  const id = await xid('Vanish');
  log('vanish', await drag(id, 'vanish', 'text/uri-list', process.env.FILE_LIST));
  log('page', await settled(id));
  // A source that leaves on its own.
  log('leave', await drag(id, 'leave', 'text/uri-list', process.env.FILE_LIST));
  log('page', await settled(id));
  // The next drag is taken as ever.
  log('again', await drag(id, 'drop', 'text/uri-list', process.env.FILE_LIST));
  log('page', await settled(id));
  app.quit();
});
)JS" + std::string("process.env.FILE_LIST = ") + "'" + FileList() + "';\n");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("vanish status 1 XdndActionCopy\n"));
  EXPECT_THAT(run.out, HasSubstr("page dragenter[Files]0@p dragover[Files]0@p dragleave[Files]0@p\n"));
  EXPECT_THAT(run.out, HasSubstr("leave status 1 XdndActionCopy,status 1 XdndActionCopy,left\n"));
  EXPECT_THAT(run.out, HasSubstr("again status 1 XdndActionCopy,status 1 XdndActionCopy,finished 1 XdndActionCopy\n"));
  EXPECT_THAT(run.out, HasSubstr("file notes one.txt 11 text/plain true"));
}

TEST_F(DisplayDropTest, ADropOverAnIframeLandsInItsFrame) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Framed' }, 'frame.html');
  const id = await xid('Framed');
  const { settle } = pageTools(w, id);
  w.page.on('will-navigate', (e) => log('navigates', e.url));
  log('framed', await drag(id, 'drop', 'text/uri-list', process.env.FILE_LIST));
  log('page', await settled(id));
  log('frame', await settle('document.body.dataset.seen', (v) => (v || '').includes(']')));
  app.quit();
});
)JS" + std::string("process.env.FILE_LIST = ") + "'" + FileList() + "';\n");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // The frame took the drop: the source hears it accepted and done.
  EXPECT_THAT(run.out, HasSubstr("framed status 1 XdndActionCopy,status 1 XdndActionCopy,finished 1 XdndActionCopy\n"));
  // The page's document saw the drag come to the iframe, and nothing more.
  EXPECT_THAT(run.out, HasSubstr("page dragenter[Files]0@iframe\n"));
  EXPECT_THAT(run.out, HasSubstr("frame  dragenter@zone dragover@zone drop@zone 2 notes one.txt [first file]\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("navigates")));
}

}  // namespace
}  // namespace runtime
