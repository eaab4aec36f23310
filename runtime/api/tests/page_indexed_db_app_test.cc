// Pages' indexed databases in applications run by the executable, pages of two origins of the
// page-loading tests' Python server: two windows of one origin share a database (a record one
// adds the other reads; a version change one asks for closes the other's connection), the records
// outlive a restart in the origin's SQLite file (read with the sqlite3 command line), and the
// session's eraseStorage of 'indexdb' for one origin removes its databases and keeps the other's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "net/tests/http_test_server.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// open(url) answers a page window's page once loaded; run(page, body) what an async script body
// returned, as text. Pages get req(request) (a promise of its result) and openDb(name, version,
// upgrade).
constexpr char kPrelude[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const base = process.env.SERVER, other = process.env.OTHER;
const out = [];
const open = (url) => new Promise((resolve) => {
  const page = new PageWindow({ show: false }).page;
  page.once('load-finished', () => resolve(page));
  page.loadUrl(url);
});
const helpers = `
  window.req = (r) => new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
  window.openDb = (name, version, upgrade) => new Promise((resolve, reject) => {
    const r = indexedDB.open(name, version);
    r.onupgradeneeded = () => upgrade && upgrade(r.result, r.transaction);
    r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });`;
const run = (page, body) => page.executeJavaScript(
  helpers + '(async () => {' + body + '})().then(String, (e) => "threw " + e.name + ": " + e.message)', false);
const done = () => { console.log(out.join('\n')); app.exit(0); };
)JS";

// Handles are kept on window.db because separate run calls share only the page's globals. The
// upgrade to version 2 needs both open connections gone: the second window closes its own, and the
// first closes in onversionchange, which must be set before the upgrade is asked for. Without that
// close the open request would stay blocked, and openDb's promise, which has no blocked handler,
// would not settle. The other origin uses the same database name at version 7, so a mix-up between
// origins would show as a wrong version or store.
constexpr char kFirstRun[] = R"JS(
app.whenReady().then(async () => {
  const session = sessionForPartition('');
  const first = await open(base + '/page.html');
  const second = await open(base + '/page.html');
  const elsewhere = await open(other + '/page.html');
  out.push('made ' + await run(first, `
    window.db = await openDb('notes', 1, (db) => db.createObjectStore('notes', { keyPath: 'id', autoIncrement: true }));
    const s = db.transaction('notes', 'readwrite').objectStore('notes');
    await req(s.add({ text: 'from the first window', when: new Date(1000) }));
    return await req(s.count());`));
  out.push('second sees ' + await run(second, `
    window.db = await openDb('notes', 1);
    const s = db.transaction('notes', 'readwrite').objectStore('notes');
    const [note] = await req(s.getAll());
    await req(s.add({ text: 'from the second window' }));
    return note.id + ' ' + note.text + ' ' + note.when.getTime();`));
  out.push('first sees ' + await run(first, `
    const notes = await req(db.transaction('notes').objectStore('notes').getAll());
    return notes.map((n) => n.id + ':' + n.text).join(', ');`));
  // The second window asks for a new version: the first hears it and lets go.
  await run(first, "db.onversionchange = (e) => { window.heard = e.oldVersion + '>' + e.newVersion; db.close(); }; return '';");
  out.push('upgraded ' + await run(second, `
    db.close();
    window.db = await openDb('notes', 2, (db, t) => t.objectStore('notes').createIndex('by_text', 'text', { unique: true }));
    return db.version + ' ' + [...db.transaction('notes').objectStore('notes').indexNames].join();`));
  out.push('first heard ' + await run(first, 'return window.heard;'));
  out.push('elsewhere ' + await run(elsewhere, `
    const db = await openDb('notes', 7, (db) => db.createObjectStore('kept'));
    await req(db.transaction('kept', 'readwrite').objectStore('kept').put('other origin', 1));
    return JSON.stringify(await indexedDB.databases());`));
  out.push('folder ' + session.storageFolder);
  done();
});
)JS";

// openDb is called without an upgrade function here, since the versions asked for are the ones the
// first run left, 2 and 7. The onclose handler has to be in place before eraseStorage: the close
// event tells of a connection closed from outside, not by the page's own db.close(). The other
// origin is read after the erase, so its record under key 1 shows that the erase stopped at the
// origin it was given.
constexpr char kSecondRun[] = R"JS(
app.whenReady().then(async () => {
  const session = sessionForPartition('');
  const page = await open(base + '/page.html');
  const elsewhere = await open(other + '/page.html');
  out.push('restarted ' + await run(page, `
    window.db = await openDb('notes', 2);
    const s = db.transaction('notes').objectStore('notes');
    const found = await req(s.index('by_text').get('from the second window'));
    return db.version + ' ' + (await req(s.count())) + ' ' + found.id;`));
  await run(page, "db.onclose = () => { window.closed = 'closed by the browser'; }; return '';");
  await session.eraseStorage({ storageTypes: ['indexdb'], originUrl: base + '/page.html' });
  out.push('erased ' + await run(page, "return window.closed + ' ' + JSON.stringify(await indexedDB.databases());"));
  out.push('other kept ' + await run(elsewhere, `
    const db = await openDb('notes', 7);
    return await req(db.transaction('kept').objectStore('kept').get(1));`));
  done();
});
)JS";

// The two servers differ only in port, which is enough to make two origins. They and the temporary
// directory belong to the fixture, not to a run, so both runs of a test see the same ports and the
// same home folder; with a new port the second run would be another origin and find no databases.
class PageIndexedDbAppTest : public ::testing::Test {
 protected:
  PageIndexedDbAppTest() : server_({"python3", PAGE_LOADS_SERVER}), other_({"python3", PAGE_LOADS_SERVER}) {}
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    ASSERT_GT(server_.port(), 0);
    ASSERT_GT(other_.port(), 0);
  }
  fs::path temp() const { return temp_.GetPath().value(); }
  // Overwrites main.js with the prelude and the given script, then starts the application as a new
  // process. Settings and home lie under temp_, so a later call finds what an earlier one stored.
  // The prelude reads SERVER and OTHER and appends '/page.html' to them.
  testing::AppOutcome Run(const std::string& main) {
    // EXPECT, not ASSERT: gtest's fatal assertions return without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(base::WriteFile(base::FilePath((temp() / "main.js").string()), kPrelude + main));
    return testing::RunApplication((temp() / "main.js").string(), temp_.GetPath(),
                                   {{"HOME", (temp() / "home").string()},
                                    {"XDG_CONFIG_HOME", (temp() / "home" / ".config").string()},
                                    {"BRONTILE_WINDOW_STATE", (temp() / "windows.json").string()},
                                    {"SERVER", server_.Url("")},
                                    {"OTHER", other_.Url("")}});
  }
  // What the sqlite3 command line reads from an origin's database file.
  std::string Stored(const std::string& folder, const net::testing::ChildServer& server, const std::string& query) {
    const fs::path file = fs::path(folder) / "IndexedDB" / ("http_127.0.0.1_" + std::to_string(server.port())) /
                          "indexeddb.sqlite";
    // sqlite3 would treat a missing file as an empty database, so absence is reported as a text of
    // its own that a test can compare with.
    if (!fs::exists(file)) return "<no file>";
    // Path and query are wrapped in single quotes, so neither may contain one.
    return testing::CommandOutput("sqlite3 '" + file.string() + "' '" + query + "'");
  }

  base::ScopedTempDir temp_;
  net::testing::ChildServer server_;
  net::testing::ChildServer other_;
};

TEST_F(PageIndexedDbAppTest, WindowsShareDatabasesThatOutliveARestartUntilErased) {
  const testing::AppOutcome first = Run(kFirstRun);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("made 1\n")) << first.err;
  EXPECT_THAT(first.out, HasSubstr("second sees 1 from the first window 1000\n"));
  EXPECT_THAT(first.out, HasSubstr("first sees 1:from the first window, 2:from the second window\n"));
  EXPECT_THAT(first.out, HasSubstr("upgraded 2 by_text\n"));
  EXPECT_THAT(first.out, HasSubstr("first heard 1>2\n"));
  EXPECT_THAT(first.out, HasSubstr("elsewhere [{\"name\":\"notes\",\"version\":7}]\n"));
  const size_t folder_at = first.out.find("folder ");
  ASSERT_NE(folder_at, std::string::npos);
  // Skips the 7 characters of "folder " and stops before the line's end. With the word at 100 and
  // the newline at 113, the path starts at 107 and is 113 - 100 - 7 = 6 characters long.
  const std::string folder = first.out.substr(folder_at + 7, first.out.find('\n', folder_at) - folder_at - 7);
  // The first application has exited by now, so this reads what reached the disk. sqlite3 puts |
  // between columns, and the version prints as 2.0 because it is stored as a floating-point
  // number.
  EXPECT_EQ(Stored(folder, server_, "SELECT name, version FROM databases"), "notes|2.0\n");
  EXPECT_EQ(Stored(folder, server_, "SELECT COUNT(*) FROM records"), "2\n");

  const testing::AppOutcome second = Run(kSecondRun);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // In order: the version, the record count, and the id of the record found through the by_text
  // index.
  EXPECT_THAT(second.out, HasSubstr("restarted 2 2 2\n")) << second.err;
  EXPECT_THAT(second.out, HasSubstr("erased closed by the browser []\n"));
  EXPECT_THAT(second.out, HasSubstr("other kept other origin\n"));
  // Erasing takes the file itself away, not just its rows.
  EXPECT_EQ(Stored(folder, server_, "SELECT COUNT(*) FROM records"), "<no file>");
  EXPECT_EQ(Stored(folder, other_, "SELECT name, version FROM databases"), "notes|7.0\n");
}

}  // namespace
}  // namespace runtime
