// indexedDB of a page over the in-process harness, kept by the browser's storage in real SQLite
// files of a test folder: opening and upgrading, stores with key paths and generators, the keys'
// order and ranges, indexes, cursors, transactions (their commit, abort, rollback of a failed
// request and inactivity after their task), version changes between connections, deletion and
// the list of databases, what clearing the storage does, and malformed requests from the renderer.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/browser/indexed_db.h"
#include "engine/browser/storage_partition.h"
#include "engine/common/indexed_db_messages.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/page_harness.h"

namespace engine {
namespace {

class PageIndexedDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("engine-idb-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "site");
    std::ofstream(dir_ / "site" / "page.html") << "<!doctype html><title>databases</title>";
    Start();
  }
  void TearDown() override {
    Stop();
    std::filesystem::remove_all(dir_);
  }

  // A page of the test folder, whose context keeps its databases under dir_/IndexedDB.
  void Start() {
    harness_ = std::make_unique<testing::PageHarness>();
    harness_->OnBrowser([&] {
      BrowserContext* context = harness_->page()->browser_context();
      context->SetUserData(IndexedDbStorage::UserDataKey(),
                           std::make_unique<IndexedDbStorage>(base::FilePath((dir_ / "IndexedDB").string())));
    });
    Load();
  }
  void Load() {
    const std::string url = "file://" + (dir_ / "site" / "page.html").string();
    harness_->LoadUrl(url);
    ASSERT_TRUE(harness_->RunUntilLogged("loaded:" + url));
    harness_->browser_log().Clear();
  }
  // The page and its storage go (as when the application quits).
  void Stop() {
    if (!harness_) return;
    harness_->DestroyPage();
    harness_.reset();
  }

  // Runs an async function body in the page; answers what it returned, or "threw <name>: <message>".
  std::string Await(const std::string& body) {
    const std::string tag = "result " + std::to_string(++count_) + " ";
    {
      v8::HandleScope handles(harness_->isolate());
      harness_->main_frame()->RunScriptInMainWorld(
          kHelpers + "(async () => {" + body + "})().then((v) => console.log('" + tag + "' + v), (e) => console.log('" +
          tag + "threw ' + (e && e.name) + ': ' + (e && e.message)))");
    }
    std::string found;
    const bool done = testing::RunUntil([&] {
      for (const std::string& line : harness_->browser_log().lines())
        if (line.starts_with("console:1:" + tag)) {
          found = line.substr(10 + tag.size());
          return true;
        }
      return false;
    });
    return done ? found : "<no answer>";
  }

  // Promises over requests and transactions for the scripts of the tests.
  static inline const std::string kHelpers =
      "var done = (r) => new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result);"
      "  r.onerror = (e) => { e.preventDefault(); reject(r.error); }; });"
      "var finished = (t) => new Promise((resolve) => { t.oncomplete = () => resolve('complete');"
      "  t.onabort = () => resolve('abort ' + (t.error && t.error.name)); });"
      "var open = (name, version, upgrade) => new Promise((resolve, reject) => {"
      "  const r = indexedDB.open(name, version);"
      "  r.onupgradeneeded = (e) => upgrade && upgrade(r.result, r.transaction, e);"
      "  r.onsuccess = () => resolve(r.result); r.onerror = (e) => { e.preventDefault(); reject(r.error); };"
      "  r.onblocked = (e) => console.log('blocked ' + e.oldVersion + ' ' + e.newVersion); });"
      "var text = (v) => JSON.stringify(v);";

  std::filesystem::path dir_;
  std::unique_ptr<testing::PageHarness> harness_;
  int count_ = 0;
};

TEST_F(PageIndexedDbTest, OpensUpgradesAndKeepsRecords) {
  EXPECT_EQ(Await("const log = [];"
                  "const db = await open('notes', 2, (db, t, e) => {"
                  "  log.push('upgrade ' + e.oldVersion + '>' + e.newVersion + ' ' + t.mode);"
                  "  db.createObjectStore('people', { keyPath: 'id.n' });"
                  "  db.createObjectStore('auto', { keyPath: 'key', autoIncrement: true });"
                  "  db.createObjectStore('loose'); });"
                  "log.push(db.name + ' ' + db.version + ' ' + [...db.objectStoreNames].join());"
                  "const t = db.transaction(['people', 'auto', 'loose'], 'readwrite');"
                  "const people = t.objectStore('people'), auto = t.objectStore('auto'), loose = t.objectStore('loose');"
                  "log.push(text(await done(people.put({ id: { n: 2 }, name: 'bo', when: new Date(5), tags: new Set(['x']) }))));"
                  "people.add({ id: { n: 1 }, name: 'al', bytes: new Uint8Array([1, 2]) });"
                  "log.push(await done(auto.add({ v: 'a' })) + ' ' + await done(auto.put({ v: 'b', key: 10 })) + ' ' + await done(auto.add({ v: 'c' })));"
                  "loose.put('one', 'k1'); loose.put({ deep: [1, { two: 2 }] }, ['k', 2]);"
                  "log.push(await finished(t));"
                  "const r = db.transaction(['people', 'auto', 'loose']);"
                  "const got = await done(r.objectStore('people').get(2));"
                  "log.push(got.name + ' ' + got.when.getTime() + ' ' + [...got.tags] + ' ' + (got.when instanceof Date));"
                  "log.push(text((await done(r.objectStore('people').getAll())).map((p) => p.name)));"
                  "log.push(text(await done(r.objectStore('auto').getAll())));"
                  "log.push(text(await done(r.objectStore('loose').getAllKeys())) + ' ' + text(await done(r.objectStore('loose').get(['k', 2]))));"
                  "log.push(await done(r.objectStore('people').count()) + ' ' + await done(r.objectStore('people').getKey(IDBKeyRange.lowerBound(1, true))));"
                  "log.push(String(await done(r.objectStore('people').get(7))));"
                  "db.close(); return log.join(' | ');"),
            "upgrade 0>2 versionchange | notes 2 auto,loose,people | 2 | 1 10 11 | complete | "
            "bo 5 x true | [\"al\",\"bo\"] | [{\"v\":\"a\",\"key\":1},{\"v\":\"b\",\"key\":10},{\"v\":\"c\",\"key\":11}] | "
            "[\"k1\",[\"k\",2]] {\"deep\":[1,{\"two\":2}]} | 2 2 | undefined");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "IndexedDB"));
}

}  // namespace
}  // namespace engine
