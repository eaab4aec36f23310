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
#include "net/base/sql_database.h"

namespace engine {
namespace {

// Each test gets a fresh folder and a page loaded from a file URL inside it. Start builds the
// harness, gives its browser context a storage over that folder and loads the page; Await runs a
// script there and reads its answer back through the console log. Stop drops the page and storage
// but leaves the folder, so a test can stop, change or inspect the database files, and start again
// as a second run of the application would. Most checks join many observations into one string, so
// a failure shows the whole sequence.
class PageIndexedDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep test processes that run at the same time
    // out of each other's databases.
    dir_ = std::filesystem::temp_directory_path() / ("engine-idb-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by a run that never reached TearDown could hold old
    // databases. It has to go before Start, or the storage would open them.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "site");
    std::ofstream(dir_ / "site" / "page.html") << "<!doctype html><title>databases</title>";
    Start();
  }
  void TearDown() override {
    // The page and storage are dropped before the folder is removed, so nothing still holds the
    // database files open. A test that has already called Stop does no harm here, as a second Stop
    // returns at once.
    Stop();
    std::filesystem::remove_all(dir_);
  }

  // A page of the test folder, whose context keeps its databases under dir_/IndexedDB (in memory
  // without `files`: the harness's context has no folder).
  void Start(bool files = true, uint64_t quota_bytes = kIndexedDbQuotaBytes) {
    // A test that wants other settings calls Stop first, because SetUp has already started a
    // harness. Assigning over a live one would build the new harness before the old one is
    // destroyed, and would skip DestroyPage.
    harness_ = std::make_unique<testing::PageHarness>();
    // The quota reaches only the storage made in this branch; with files false the argument has no
    // effect.
    if (files)
      harness_->OnBrowser([&] {
        BrowserContext* context = harness_->page()->browser_context();
        // The storage is put under its user data key before Load, so that the page's first request
        // already finds this one, with its folder and quota.
        context->SetUserData(IndexedDbStorage::UserDataKey(), std::make_unique<IndexedDbStorage>(
                                                                  base::FilePath((dir_ / "IndexedDB").string()), quota_bytes));
      });
    Load();
  }
  void Load() {
    const std::string url = "file://" + (dir_ / "site" / "page.html").string();
    harness_->LoadUrl(url);
    // A failed ASSERT leaves only this helper, not the test that called it, so the test body still
    // runs and its Await calls then fail as well.
    ASSERT_TRUE(harness_->RunUntilLogged("loaded:" + url));
    // The load's own lines are dropped, so later searches of the log meet only what the test's
    // scripts caused.
    harness_->browser_log().Clear();
  }
  // The page and its storage go (as when the application quits).
  void Stop() {
    // The early return lets TearDown follow a test that stopped by itself. Files under dir_ are
    // left alone here, which the tests that restart depend on.
    if (!harness_) return;
    harness_->DestroyPage();
    harness_.reset();
  }

  // Runs an async function body in the page; answers what it returned, or "threw <name>: <message>".
  std::string Await(const std::string& body) {
    // The number makes each call's answer distinct in a log that keeps the earlier ones. The space
    // at the end matters: without it "result 1" would also match the line of "result 10".
    const std::string tag = "result " + std::to_string(++count_) + " ";
    {
      // The handle scope ends before the wait below, so handles made by running the script are not
      // held while the page's events are processed.
      v8::HandleScope handles(harness_->isolate());
      // The helpers are sent again with each call. They are declared with var because the scripts
      // share one global scope, where a second const of the same name would be a syntax error. The
      // body sits in an async arrow function, so its own const and let names are local to the call
      // and can repeat. The answer is joined to a string, so undefined arrives as "undefined" and
      // a thrown error as "threw" with its name and message.
      harness_->main_frame()->RunScriptInMainWorld(
          kHelpers + "(async () => {" + body + "})().then((v) => console.log('" + tag + "' + v), (e) => console.log('" +
          tag + "threw ' + (e && e.name) + ': ' + (e && e.message)))");
    }
    std::string found;
    // The script answers asynchronously, so the log is searched again from its start on each poll
    // until the tagged line appears.
    const bool done = testing::RunUntil([&] {
      for (const std::string& line : harness_->browser_log().lines())
        if (line.starts_with("console:1:" + tag)) {
          // "console:1:" is 10 characters long, and the tag follows it. For the first call the tag
          // "result 1 " has 9, so the answer starts at offset 19.
          found = line.substr(10 + tag.size());
          return true;
        }
      return false;
    });
    // A script that never settles, or does not even parse, logs no tagged line. The placeholder
    // then shows up in the caller's comparison instead of an empty answer that might look real.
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

  // Holds site, with the page, and IndexedDB, with the databases when the storage keeps files. It
  // lives from SetUp to TearDown, across any Stop and Start between them.
  std::filesystem::path dir_;
  // Null between Stop and the next Start, so a test must not call Await in that gap.
  std::unique_ptr<testing::PageHarness> harness_;
  // Goes on counting over a Stop and Start, so no tag is used twice within a test.
  int count_ = 0;
};

// A database that does not exist counts as version 0, hence "0>2". The generator gives 1 to the
// first add; the explicit key 10 moves it on, so the next add gets 11. Store names come back
// sorted, not in the order of creation, and the string key 'k1' comes before the array key ['k',
// 2]. A lower bound of 1 that is open skips key 1 and finds 2, and a key without a record gives
// undefined rather than an error.
TEST_F(PageIndexedDbTest, OpensUpgradesAndKeepsRecords) {
  // Awaiting a request inside a transaction works because the code after the await runs as a
  // microtask of the success event, while the transaction still takes requests. An await on
  // something else, such as a timer, would let it commit in between. The Date and the Set are read
  // back through their own methods, as JSON text would not show whether they kept their types.
  EXPECT_EQ(Await("const log = [];"
                  "const db = await open('notes', 2, (db, t, e) => {"
                  "  log.push('upgrade ' + e.oldVersion + '>' + e.newVersion + ' ' + t.mode);"
                  "  db.createObjectStore('people', { keyPath: 'id.n' });"
                  "  db.createObjectStore('auto', { keyPath: 'key', autoIncrement: true }).createIndex('by_key', 'key');"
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
                  "log.push(text(await done(r.objectStore('auto').getAll())) + ' ' + text(await done(r.objectStore('auto').index('by_key').getAllKeys(IDBKeyRange.bound(1, 11)))));"
                  "log.push(text(await done(r.objectStore('loose').getAllKeys())) + ' ' + text(await done(r.objectStore('loose').get(['k', 2]))));"
                  "log.push(await done(r.objectStore('people').count()) + ' ' + await done(r.objectStore('people').getKey(IDBKeyRange.lowerBound(1, true))));"
                  "log.push(String(await done(r.objectStore('people').get(7))));"
                  "db.close(); return log.join(' | ');"),
            "upgrade 0>2 versionchange | notes 2 auto,loose,people | 2 | 1 10 11 | complete | "
            "bo 5 x true | [\"al\",\"bo\"] | [{\"v\":\"a\",\"key\":1},{\"v\":\"b\",\"key\":10},{\"v\":\"c\",\"key\":11}] [1,10,11] | "
            "[\"k1\",[\"k\",2]] {\"deep\":[1,{\"two\":2}]} | 2 2 | undefined");
  // The answers above could also come from a storage in memory; the folder shows that the one
  // installed by Start was used.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "IndexedDB"));
}


// The list holds 23 keys in their expected order, and cmp is checked for each pair both ways, 529
// in all, including each key against itself. Numbers come before dates, then strings, binary keys
// and arrays. Values that are no keys must throw DataError, among them an array that contains
// itself, which a plain recursive conversion would never finish.
TEST_F(PageIndexedDbTest, KeysSortAsTheWebOrdersThemAndRangesSelectThem) {
  EXPECT_EQ(Await("const ordered = [-Infinity, -1.5, 0, 1, 2 ** 60, Infinity, new Date(-1), new Date(0), '', 'a', 'a\\0', 'ab', 'b', '\\uffff',"
                  "  new ArrayBuffer(0), new Uint8Array([0]), new Uint8Array([0, 0]), new Uint8Array([1]), [], [-1], [0, 'a'], ['a'], [[]]];"
                  "const wrong = [];"
                  "for (let i = 0; i < ordered.length; ++i) for (let j = 0; j < ordered.length; ++j) {"
                  "  const want = Math.sign(i - j), got = indexedDB.cmp(ordered[i], ordered[j]);"
                  "  if (got !== want) wrong.push(i + ':' + j + '=' + got); }"
                  "const invalid = [NaN, {}, new Date(NaN), [1, {}], null, undefined, true].map((k) => {"
                  "  try { indexedDB.cmp(k, 1); return 'taken'; } catch (e) { return e.name; } });"
                  "const cyclic = []; cyclic.push(cyclic);"
                  "try { indexedDB.cmp(cyclic, 1); } catch (e) { invalid.push(e.name); }"
                  "const db = await open('keys', 1, (db) => db.createObjectStore('s'));"
                  "const t = db.transaction('s', 'readwrite'); const s = t.objectStore('s');"
                  "for (let i = ordered.length - 1; i >= 0; --i) s.put(i, ordered[i]);"
                  "s.put('zero', -0);"
                  "await finished(t);"
                  "const r = db.transaction('s').objectStore('s');"
                  "const values = await done(r.getAll());"
                  "const keys = await done(r.getAllKeys());"
                  "const range = (q) => done(r.getAll(q)).then((v) => v.join(','));"
                  "const out = [wrong.join() || 'ordered', invalid.join(), values.join(','),"
                  "  keys[7] instanceof Date, keys[14] instanceof ArrayBuffer, text(keys[20]),"
                  "  await range(IDBKeyRange.bound('a', 'b', false, true)), await range(IDBKeyRange.lowerBound([], true)),"
                  "  await range(IDBKeyRange.upperBound(0, true)), await range(IDBKeyRange.only(new Uint8Array([0]))),"
                  "  await range(new Date(0)), await done(r.count(IDBKeyRange.bound(1, 'a'))),"
                  "  IDBKeyRange.bound(1, 5).includes(5), IDBKeyRange.bound(1, 5, false, true).includes(5)];"
                  "try { IDBKeyRange.bound(2, 1); } catch (e) { out.push(e.name); }"
                  "const w = db.transaction('s', 'readwrite').objectStore('s');"
                  "w.delete(IDBKeyRange.bound('', '\\uffff'));"
                  "out.push(await done(w.count()));"
                  "db.close(); return out.join(' | ');"),
            "ordered | DataError,DataError,DataError,DataError,DataError,DataError,DataError,DataError | "
            "0,1,zero,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22 | true | true | [0,\"a\"] | "
            "9,10,11 | 19,20,21,22 | 0,1 | 15 | 7 | 7 | true | false | DataError | 17");
}

// The tag index has one entry per distinct tag: 'red' twice in item 1 counts once, the plain
// string of item 3 is a single key, and the empty array of item 4 adds none. Sorted, the entries
// are big/1, red/1, red/2 and small/3, hence four keys [1,1,2,3]. Items without a place are absent
// from by_place. The range from ['x'] to ['x', []] takes each street of city x, because an array
// sorts after any string.
TEST_F(PageIndexedDbTest, IndexesKeepUniqueAndMultiEntryKeys) {
  // The clash does not undo the other puts, because the done helper calls preventDefault on the
  // error. Later, items 1 and 2 both have city x, so the unique index cannot be built and the
  // upgrade to 3 aborts. The version stays at 2, which is why 3 can be tried again with a throwing
  // callback and why the last open reports 2 without city_once. Each connection is closed before
  // the next upgrade; one left open would block it and Await would get no answer.
  EXPECT_EQ(Await("const db = await open('shop', 1, (db) => {"
                  "  const s = db.createObjectStore('items', { keyPath: 'id' });"
                  "  s.createIndex('by_sku', 'sku', { unique: true });"
                  "  s.createIndex('by_tag', 'tags', { multiEntry: true });"
                  "  s.createIndex('by_place', ['place.city', 'place.street']); });"
                  "const t = db.transaction('items', 'readwrite'); const s = t.objectStore('items');"
                  "s.put({ id: 1, sku: 'a', tags: ['red', 'big', 'red'], place: { city: 'x', street: 'b' } });"
                  "s.put({ id: 2, sku: 'b', tags: ['red'], place: { city: 'x', street: 'a' } });"
                  "s.put({ id: 3, sku: 'c', tags: 'small' });"
                  "s.put({ id: 4, tags: [] });"
                  "const clash = s.add({ id: 5, sku: 'a' });"
                  "const clashed = await done(clash).catch((e) => e.name);"
                  "await finished(t);"
                  "const r = db.transaction('items').objectStore('items');"
                  "const ids = (rows) => rows.map((v) => v.id).join(',');"
                  "const out = [clashed, [...r.indexNames].join(), r.index('by_sku').unique, r.index('by_tag').multiEntry,"
                  "  text(r.index('by_place').keyPath),"
                  "  (await done(r.index('by_sku').get('b'))).id, await done(r.index('by_sku').getKey('c')),"
                  "  ids(await done(r.index('by_tag').getAll('red'))), text(await done(r.index('by_tag').getAllKeys())),"
                  "  await done(r.index('by_tag').count()), ids(await done(r.index('by_place').getAll(IDBKeyRange.bound(['x'], ['x', []])))),"
                  "  ids(await done(r.getAll())), String(await done(r.index('by_sku').get('zz')))];"
                  "try { r.index('none'); } catch (e) { out.push(e.name); }"
                  "db.close();"
                  // An index made over kept records gets their keys; one whose records break its uniqueness aborts the upgrade.
                  "const again = await open('shop', 2, (db, t) => t.objectStore('items').createIndex('by_city', 'place.city'));"
                  "out.push(ids(await done(again.transaction('items').objectStore('items').index('by_city').getAll('x'))));"
                  "again.close();"
                  "out.push(await open('shop', 3, (db, t) => t.objectStore('items').createIndex('city_once', 'place.city', { unique: true }))"
                  "  .then(() => 'opened', (e) => e.name));"
                  "out.push(await open('shop', 3, () => { throw new Error('upgrade broke'); }).then(() => 'opened', (e) => e.name));"
                  "const after = await open('shop');"
                  "out.push(after.version + ' ' + [...after.transaction('items').objectStore('items').indexNames].join());"
                  "after.close(); return out.join(' | ');"),
            "ConstraintError | by_place,by_sku,by_tag | true | true | [\"place.city\",\"place.street\"] | 2 | 3 | 1,2 | "
            "[1,1,2,3] | 4 | 2,1 | 1,2,3,4 | undefined | NotFoundError | 1,2 | AbortError | AbortError | "
            "2 by_city,by_place,by_sku,by_tag");
}

// The index holds 1/b, 1/e, 2/a, 2/c and 3/d. Going back reverses both the keys and the primary
// keys, but prevunique still stops at the lowest primary key of each value: 3/d, 2/a, 1/b. From
// 1/b, continuePrimaryKey(2, 'c') passes over 1/e and 2/a. On the store, advance(2) visits a, c
// and e, and continue('d') jumps from a to d.
TEST_F(PageIndexedDbTest, CursorsWalkInEveryDirectionAndChangeRecords) {
  // On key 'a', continuing to 'a' is a DataError because the target must lie beyond the current
  // key. A second continue before the next success event is an InvalidStateError. The update then
  // gives ReadOnlyError although the cursor is also moving, so the mode is checked first. The
  // writing walk multiplies each v by 10 and deletes b; the index must follow, so looking up 20
  // finds a and c.
  EXPECT_EQ(Await("const db = await open('walk', 1, (db) => {"
                  "  const s = db.createObjectStore('s'); s.createIndex('by_v', 'v'); });"
                  "const t = db.transaction('s', 'readwrite'); const s = t.objectStore('s');"
                  "[['a', 2], ['b', 1], ['c', 2], ['d', 3], ['e', 1]].forEach(([k, v]) => s.put({ v, k }, k));"
                  "await finished(t);"
                  "const walk = (source, dir, step, keyOnly, query) => new Promise((resolve, reject) => {"
                  "  const seen = []; const r = keyOnly ? source.openKeyCursor(query, dir) : source.openCursor(query, dir);"
                  "  r.onerror = () => reject(r.error);"
                  "  r.onsuccess = () => { const c = r.result; if (!c) return resolve(seen.join(' '));"
                  "    seen.push(text(c.key) + '/' + text(c.primaryKey) + (keyOnly ? '' : '=' + c.value.k)); step(c, seen); }; });"
                  "const tx = db.transaction('s'); const store = tx.objectStore('s'), index = store.index('by_v');"
                  "const next = (c) => c.continue();"
                  "const out = [await walk(store, 'next', next), await walk(store, 'prev', next, true),"
                  "  await walk(index, 'next', next), await walk(index, 'prev', next), await walk(index, 'nextunique', next),"
                  "  await walk(index, 'prevunique', next), await walk(store, 'next', (c) => c.advance(2)),"
                  "  await walk(store, 'next', (c, seen) => seen.length === 1 ? c.continue('d') : c.continue()),"
                  "  await walk(index, 'next', (c, seen) => seen.length === 1 ? c.continuePrimaryKey(2, 'c') : c.continue()),"
                  "  await walk(index, 'next', next, false, IDBKeyRange.only(2))];"
                  "const misuse = await new Promise((resolve) => { const r = store.openCursor(); r.onsuccess = () => {"
                  "  const c = r.result; const names = [];"
                  "  try { c.continue('a'); } catch (e) { names.push(e.name); }"
                  "  c.continue(); try { c.continue(); } catch (e) { names.push(e.name); }"
                  "  try { c.update({}); } catch (e) { names.push(e.name); }"
                  "  resolve(names.join()); }; });"
                  "out.push(misuse); await finished(tx);"
                  "const w = db.transaction('s', 'readwrite'); const ws = w.objectStore('s');"
                  "await new Promise((resolve) => { const r = ws.openCursor(); r.onsuccess = () => { const c = r.result; if (!c) return resolve();"
                  "  if (c.key === 'b') c.delete(); else c.update({ v: c.value.v * 10, k: c.value.k + '!' }); c.continue(); }; });"
                  "await finished(w);"
                  "const rs = db.transaction('s').objectStore('s');"
                  "out.push((await done(rs.getAll())).map((v) => v.k + v.v).join(), text(await done(rs.index('by_v').getAllKeys(20))));"
                  "db.close(); return out.join(' | ');"),
            "\"a\"/\"a\"=a \"b\"/\"b\"=b \"c\"/\"c\"=c \"d\"/\"d\"=d \"e\"/\"e\"=e | \"e\"/\"e\" \"d\"/\"d\" \"c\"/\"c\" \"b\"/\"b\" \"a\"/\"a\" | "
            "1/\"b\"=b 1/\"e\"=e 2/\"a\"=a 2/\"c\"=c 3/\"d\"=d | 3/\"d\"=d 2/\"c\"=c 2/\"a\"=a 1/\"e\"=e 1/\"b\"=b | "
            "1/\"b\"=b 2/\"a\"=a 3/\"d\"=d | 3/\"d\"=d 2/\"a\"=a 1/\"b\"=b | \"a\"/\"a\"=a \"c\"/\"c\"=c \"e\"/\"e\"=e | "
            "\"a\"/\"a\"=a \"d\"/\"d\"=d \"e\"/\"e\"=e | 1/\"b\"=b 2/\"c\"=c 3/\"d\"=d | 2/\"a\"=a 2/\"c\"=c | "
            "DataError,InvalidStateError,ReadOnlyError | a!20,c!20,d!30,e!10 | [\"a\",\"c\"]");
}

// An error event bubbles from the request to its transaction, so both handlers report it, and only
// preventDefault keeps the transaction going. In the first case the failed add aborts everything:
// the request queued after it fails with AbortError, while the transaction keeps the
// ConstraintError as its own error, and the count is 0. A transaction ended by abort() has a null
// error, which the helper prints as "abort null".
TEST_F(PageIndexedDbTest, TransactionsCommitAbortAndRollBack) {
  // The handlers set by finished are in time even after t.abort(), since the abort event comes in
  // a later task. The chained case starts with keys 1 and 3 and adds 6 in the success handler, 7
  // in its microtask and 8 in the handler of 6, giving five records. The throwing listener's write
  // is undone, so the count stays 5. The last put holds a function, which cannot be cloned, yet
  // gives ReadOnlyError, as the mode is checked before the value.
  EXPECT_EQ(Await("const db = await open('tx', 1, (db) => db.createObjectStore('s'));"
                  "const out = [];"
                  // A duplicate add fails the request; not prevented, it aborts the transaction and undoes the put before it.
                  "let t = db.transaction('s', 'readwrite'); let s = t.objectStore('s');"
                  "s.put('first', 1); s.put('kept?', 2);"
                  "const dup = s.add('again', 1); const after = s.put('after', 3);"
                  "dup.onerror = (e) => out.push('dup ' + dup.error.name);"
                  "after.onerror = (e) => { e.preventDefault(); out.push('after ' + after.error.name); };"
                  "t.onerror = (e) => out.push('tx heard ' + e.target.error.name);"
                  "out.push(await finished(t));"
                  "out.push(await done(db.transaction('s').objectStore('s').count()));"
                  // Prevented, the transaction goes on and commits the rest.
                  "t = db.transaction('s', 'readwrite'); s = t.objectStore('s');"
                  "s.put('first', 1); const again = s.add('again', 1); s.put('third', 3);"
                  "again.onerror = (e) => e.preventDefault();"
                  "out.push(await finished(t));"
                  "out.push(text(await done(db.transaction('s').objectStore('s').getAll())));"
                  // abort() undoes everything and fails what is in flight.
                  "t = db.transaction('s', 'readwrite'); s = t.objectStore('s');"
                  "const lost = s.put('lost', 9); lost.onerror = (e) => out.push('lost ' + lost.error.name);"
                  "t.abort();"
                  "out.push(await finished(t));"
                  "try { t.abort(); } catch (e) { out.push(e.name); }"
                  "out.push(await done(db.transaction('s').objectStore('s').count()));"
                  // After the task that made it (and with nothing in flight), a transaction is inactive.
                  "t = db.transaction('s', 'readwrite');"
                  "await new Promise((resolve) => setTimeout(resolve, 0));"
                  "try { t.objectStore('s').put('late', 5); } catch (e) { out.push(e.name); }"
                  // Requests made in a request's success handler keep it alive, and so do the microtasks it queued.
                  "t = db.transaction('s', 'readwrite'); s = t.objectStore('s');"
                  "s.get(1).onsuccess = () => { Promise.resolve().then(() => s.put('from a microtask', 7)); s.put('chained', 6).onsuccess = () => s.put('deeper', 8); };"
                  "out.push(await finished(t));"
                  "out.push(text(await done(db.transaction('s').objectStore('s').getAllKeys())));"
                  // A listener that throws aborts its transaction.
                  "t = db.transaction('s', 'readwrite'); s = t.objectStore('s');"
                  "s.put('thrown away', 9).onsuccess = () => { throw new Error('listener broke'); };"
                  "out.push(await finished(t), await done(db.transaction('s').objectStore('s').count()));"
                  "const ro = db.transaction('s'); try { ro.objectStore('s').put('x', 1); } catch (e) { out.push(e.name); }"
                  "try { db.transaction('none'); } catch (e) { out.push(e.name); }"
                  "try { db.transaction([]); } catch (e) { out.push(e.name); }"
                  "try { db.createObjectStore('x'); } catch (e) { out.push(e.name); }"
                  "try { ro.objectStore('s').put(() => 1, 1); } catch (e) { out.push(e.name); }"
                  "db.close(); return out.join(' | ');"),
            "dup ConstraintError | tx heard ConstraintError | after AbortError | tx heard AbortError | abort ConstraintError | 0 | complete | "
            "[\"first\",\"third\"] | lost AbortError | abort null | InvalidStateError | 2 | TransactionInactiveError | complete | "
            "[1,3,6,7,8] | abort AbortError | 5 | ReadOnlyError | NotFoundError | InvalidAccessError | InvalidStateError | ReadOnlyError");
}

// The first connection closes when it hears of the change, while the second only notes it, so the
// upgrade is reported as blocked. The second is closed only once the unrelated database has
// opened. If that open had to queue behind the blocked upgrade, neither could go on and the test
// would end without an answer. Opening version 1 after the upgrade to 2 is a VersionError.
TEST_F(PageIndexedDbTest, VersionChangesWaitForOtherConnections) {
  // The handler on db is set after deleteDatabase is called and is still in time, because the
  // event arrives in a later task. A deletion has no new version, so both its versionchange and
  // its success event carry null. After it, opening without a version creates version 1, while an
  // explicit version 0 is refused with a TypeError.
  EXPECT_EQ(Await("const out = [];"
                  "const first = await open('shared', 1, (db) => db.createObjectStore('s'));"
                  "const second = await open('shared', 1);"
                  "first.onversionchange = (e) => { out.push('first heard ' + e.oldVersion + '>' + e.newVersion); first.close(); };"
                  "second.onversionchange = (e) => out.push('second heard ' + e.oldVersion + '>' + e.newVersion);"
                  "const upgrade = indexedDB.open('shared', 2);"
                  "upgrade.onblocked = (e) => { out.push('blocked ' + e.oldVersion + '>' + e.newVersion);"
                  // Another database of the origin does not wait for the blocked one.
                  "  const elsewhere = indexedDB.open('unrelated', 1);"
                  "  elsewhere.onsuccess = () => { out.push('unrelated opened'); elsewhere.result.close(); second.close(); }; };"
                  "upgrade.onupgradeneeded = (e) => out.push('upgrade ' + e.oldVersion);"
                  "const db = await done(upgrade);"
                  "out.push('opened ' + db.version);"
                  "try { second.transaction('s'); } catch (e) { out.push(e.name); }"
                  "out.push(await open('shared', 1).then(() => 'older opened', (e) => e.name));"
                  "out.push(text(await indexedDB.databases()));"
                  "await done(indexedDB.deleteDatabase('unrelated'));"
                  "const deletion = indexedDB.deleteDatabase('shared');"
                  "db.onversionchange = (e) => { out.push('deletion heard ' + e.oldVersion + '>' + e.newVersion); db.close(); };"
                  "const ended = await new Promise((resolve) => { deletion.onsuccess = (e) => resolve(e.oldVersion + ' ' + e.newVersion); });"
                  "out.push('deleted ' + ended, text(await indexedDB.databases()));"
                  "const fresh = await open('shared', undefined, (db, t, e) => out.push('fresh ' + e.oldVersion + '>' + e.newVersion));"
                  "out.push(fresh.version + ' ' + fresh.objectStoreNames.length); fresh.close();"
                  "try { indexedDB.open('x', 0); } catch (e) { out.push(e.name); }"
                  "return out.join(' | ');"),
            "first heard 1>2 | second heard 1>2 | blocked 1>2 | unrelated opened | upgrade 1 | opened 2 | InvalidStateError | "
            "VersionError | [{\"name\":\"shared\",\"version\":2},{\"name\":\"unrelated\",\"version\":1}] | deletion heard 2>null | deleted 2 null | [] | fresh 0>1 | 1 0 | TypeError");
}

// The first run stores a record with a Blob and a plain string under generated keys 1 and 2. The
// second run must read the Blob's bytes and type from the files, and its next generated key must
// be 3, which shows that the generator's state is kept along with the records.
TEST_F(PageIndexedDbTest, DatabasesOutliveTheApplicationAndGoWhenCleared) {
  EXPECT_EQ(Await("const db = await open('kept', 3, (db) => db.createObjectStore('s', { autoIncrement: true }));"
                  "const t = db.transaction('s', 'readwrite'); t.objectStore('s').add({ blob: new Blob(['bytes'], { type: 'text/plain' }) });"
                  "t.objectStore('s').add('two');"
                  "const state = await finished(t); db.close(); return state;"),
            "complete");
  // The restart makes a new harness and a new storage object over the same folder, so whatever the
  // next script finds can only have come from disk.
  Stop();
  Start();
  EXPECT_EQ(Await("const db = await open('kept', 3, () => console.log('upgraded again'));"
                  "const s = db.transaction('s', 'readwrite').objectStore('s');"
                  "const [first, second] = await done(s.getAll());"
                  "const key = await done(s.add('three'));"
                  "const words = [db.version, await first.blob.text(), first.blob.type, second, key];"
                  "db.close(); return words.join(' ');"),
            "3 bytes text/plain two 3");
  // The origin of the page has this folder for its database file. Two tests below put a file of
  // their own at the same path and rely on the storage looking there.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "IndexedDB" / "file__0" / kIndexedDbFileName));
}

// A file written as earlier runs wrote it (its tables made here by the test's own SQL, around a
// value a page serialised) opens as it stands: its database, store, generator, index and records.
TEST_F(PageIndexedDbTest, FilesOfEarlierRunsOpenAsTheyStand) {
  // This run exists for its one record: the serialised form of 7 is taken from the file it writes,
  // so the test need not know the value format.
  EXPECT_EQ(Await("const db = await open('probe', 1, (db) => db.createObjectStore('s'));"
                  "const t = db.transaction('s', 'readwrite'); t.objectStore('s').put(7, 1); const state = await finished(t);"
                  "db.close(); return state;"),
            "complete");
  // The application must have let go of the file before the test opens, removes and rebuilds it.
  Stop();
  const std::filesystem::path file = dir_ / "IndexedDB" / "file__0" / kIndexedDbFileName;
  std::string seven;
  {
    // The block closes this connection before the file is removed. The statement is declared after
    // the database and so is destroyed before it.
    net::SqlDatabase db;
    ASSERT_TRUE(db.Open(base::FilePath(file.string())));
    // No condition is needed, as the probe database put exactly one record into the table.
    net::SqlStatement value = db.Prepare("SELECT value FROM records");
    ASSERT_TRUE(value.Step());
    seven = value.ColumnBlob(0);
  }
  // The database file goes together with its -wal and -shm companions; a log left beside a new
  // file of the same name could be taken for its own. Removing one that does not exist is no
  // error.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  {
    net::SqlDatabase db;
    ASSERT_TRUE(db.Open(base::FilePath(file.string())));
    // This text stands for files already on users' disks, so it should stay fixed when the
    // storage's own schema changes; a change that breaks this test breaks those files. The ids tie
    // the rows together: database 4 holds store 2, whose index is 1. The store has a generator
    // whose next key is 5.
    ASSERT_TRUE(db.Execute(
        "CREATE TABLE databases (id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL, version REAL NOT NULL);"
        "CREATE TABLE stores (db INTEGER NOT NULL, id INTEGER NOT NULL, name TEXT NOT NULL, key_path TEXT NOT NULL,"
        " auto_increment INTEGER NOT NULL, next_key REAL NOT NULL, PRIMARY KEY (db, id));"
        "CREATE TABLE indexes (db INTEGER NOT NULL, store INTEGER NOT NULL, id INTEGER NOT NULL, name TEXT NOT NULL,"
        " key_path TEXT NOT NULL, is_unique INTEGER NOT NULL, multi_entry INTEGER NOT NULL, PRIMARY KEY (db, store, id));"
        "CREATE TABLE records (db INTEGER NOT NULL, store INTEGER NOT NULL, key BLOB NOT NULL, value BLOB NOT NULL,"
        " PRIMARY KEY (db, store, key)) WITHOUT ROWID;"
        "CREATE TABLE index_keys (db INTEGER NOT NULL, store INTEGER NOT NULL, idx INTEGER NOT NULL, key BLOB NOT NULL,"
        " primary_key BLOB NOT NULL, PRIMARY KEY (db, store, idx, key, primary_key)) WITHOUT ROWID;"
        "CREATE INDEX index_keys_by_record ON index_keys (db, store, primary_key);"
        "INSERT INTO databases VALUES (4, 'legacy', 3);"
        "INSERT INTO stores VALUES (4, 2, 'numbers', 'null', 1, 5);"
        "INSERT INTO indexes VALUES (4, 2, 1, 'by_value', '\"\"', 0, 0);"));
    net::SqlStatement record = db.Prepare("INSERT INTO records VALUES (4, 2, ?, ?)");
    net::SqlStatement entry = db.Prepare("INSERT INTO index_keys VALUES (4, 2, 1, ?, ?)");
    // Both records hold the value 7, under keys 1 and 4, so the index gets two entries with the
    // same key 7 that differ in their primary key.
    for (double key : {1.0, 4.0}) {
      // A statement that has run must be reset before it can take new values and run again.
      record.Reset(true);
      record.BindBlob(0, EncodeIdbNumberKey(key));
      record.BindBlob(1, seven);
      ASSERT_TRUE(record.Run()) << db.error();
      entry.Reset(true);
      // Index keys and primary keys use the storage's own encoding, since the later lookups by
      // number have to match these bytes.
      entry.BindBlob(0, EncodeIdbNumberKey(7));
      entry.BindBlob(1, EncodeIdbNumberKey(key));
      ASSERT_TRUE(entry.Run()) << db.error();
    }
  }
  // Only now does the application see the rebuilt file; a storage started earlier might have made
  // its own in that place.
  Start();
  // Opening at the stored version 3 runs no upgrade. Both records are listed, the index counts two
  // for 7, and the new record gets key 5 from the stored generator rather than one derived from
  // the highest key 4. The existing index takes it in as well: the range from 8 upwards finds just
  // primary key 5.
  EXPECT_EQ(Await("const names = text(await indexedDB.databases());"
                  "const db = await open('legacy', 3, () => console.log('upgraded'));"
                  "const t = db.transaction('numbers', 'readwrite'); const s = t.objectStore('numbers');"
                  "const all = text(await done(s.getAll())) + ' ' + text(await done(s.getAllKeys()));"
                  "const indexed = await done(s.index('by_value').count(7));"
                  "const key = await done(s.add(8));"
                  "const after = text(await done(s.index('by_value').getAllKeys(IDBKeyRange.lowerBound(8))));"
                  "db.close(); return [names, db.version, [...db.objectStoreNames], all, indexed, key, after].join(' | ');"),
            "[{\"name\":\"legacy\",\"version\":3}] | 3 | numbers | [7,7] [1,4] | 2 | 5 | [5]");
}

// Clearing the partition's databases closes the page's connections and empties them (here those
// of a context kept in memory; the files of a session on disk go with its folder).
TEST_F(PageIndexedDbTest, ClearingTheStorageClosesConnections) {
  // SetUp has started a storage with files, so the harness is replaced by one that keeps its
  // databases in memory.
  Stop();
  Start(/*files=*/false);
  // The connection is kept on window, because a const inside the body would be out of reach of the
  // later scripts. It is left open on purpose, as only an open connection can hear that it was
  // closed.
  EXPECT_EQ(Await("window.kept = await open('kept', 1, (db) => db.createObjectStore('s'));"
                  "const t = kept.transaction('s', 'readwrite'); t.objectStore('s').put(1, 1); return await finished(t);"),
            "complete");
  {
    v8::HandleScope handles(harness_->isolate());
    // This runs directly and not through Await, since there is no result to wait for: the handler
    // only has to be in place before the clearing starts.
    harness_->main_frame()->RunScriptInMainWorld("kept.onclose = () => console.log('connection closed');");
  }
  harness_->OnBrowser([&] {
    BrowserContext* context = harness_->page()->browser_context();
    StoragePartition* partition = StoragePartition::GetOrCreate(context, StoragePartition::NetworkContextGetter());
    // The time range runs from the null time to the largest one, so no data is left out for its
    // age.
    partition->ClearData(/*kStorageIndexedDb=*/0x8, /*kQuotaTemporary=*/0x1, StorageKey(), base::Time(), base::Time::FromInternalValue(INT64_MAX),
                         base::OnceClosure());
  });
  // The page hears of the clearing through an event, so the test waits for the log line before it
  // asks for the list of databases.
  EXPECT_TRUE(harness_->RunUntilLogged("console:1:connection closed"));
  EXPECT_EQ(Await("return text(await indexedDB.databases());"), "[]");
}

// The browser's end takes renderer bytes as outside input: a malformed request fails alone, and
// the page's channel and databases go on.
TEST_F(PageIndexedDbTest, MalformedRequestsFailAlone) {
  // Each call takes a new remote, so every malformed payload arrives on a connection of its own. A
  // failure is told by its reply of exactly three items, the second being the error's name; any
  // other reply counts as "no failure".
  auto call = [&](PayloadWriter payload) {
    ChannelRemote host = harness_->main_frame()->interface_provider()->GetInterface(kIndexedDbHostInterface);
    const std::string bytes = host.CallSync(kIndexedDbRequestMethod, std::move(payload));
    PayloadReader reader(bytes);
    std::vector<IdbItem> reply;
    if (!ReadIdbItems(reader, &reply) || reply.size() != 3) return std::string("no failure");
    return reply[1].bytes;
  };
  PayloadWriter truncated;
  // The payload announces five items but ends after the kind of the first, so the reader must stop
  // at the end of the bytes and not trust the count.
  truncated.U32(5).U32(IdbItem::kNumber);
  EXPECT_EQ(call(std::move(truncated)), "UnknownError");
  PayloadWriter unknown_kind;
  unknown_kind.U32(1).U32(9);
  EXPECT_EQ(call(std::move(unknown_kind)), "UnknownError");
  // These are well encoded and get past the parsing, so they have to be refused for what they say:
  // no operation at all, an operation number that is not known, an open and a put with arguments
  // missing, and a begin with a negative number and no list of stores.
  const std::vector<std::vector<IdbItem>> requests = {
      {},
      {IdbItem::Number(99)},
      {IdbItem::Number(static_cast<double>(IdbOperation::kOpen)), IdbItem::Number(1)},
      {IdbItem::Number(static_cast<double>(IdbOperation::kPut)), IdbItem::Number(1), IdbItem::Number(1)},
      {IdbItem::Number(static_cast<double>(IdbOperation::kBegin)), IdbItem::Number(1), IdbItem::Number(-3), IdbItem::Number(0)},
  };
  for (const std::vector<IdbItem>& request : requests) {
    PayloadWriter payload;
    WriteIdbItems(request, &payload);
    // Only the failure is checked here, not its name, so these requests may be refused at
    // different points.
    EXPECT_NE(call(std::move(payload)), "no failure");
  }
  // A transaction reaches only the stores its begin named (others may be in use beside it).
  ChannelRemote one = harness_->main_frame()->interface_provider()->GetInterface(kIndexedDbHostInterface);
  // Unlike call, this sends everything over one remote, because the later requests refer to the
  // connection and the transactions that earlier ones opened. The first item of a reply is its
  // status, and the second is read as the error's name only when that status is not ok.
  auto run = [&](std::vector<IdbItem> request) {
    PayloadWriter payload;
    WriteIdbItems(request, &payload);
    const std::string bytes = one.CallSync(kIndexedDbRequestMethod, std::move(payload));
    PayloadReader reader(bytes);
    std::vector<IdbItem> reply;
    if (!ReadIdbItems(reader, &reply) || reply.empty()) return std::string("no reply");
    return reply[0].number == kIdbOk ? std::string("no failure") : reply[1].bytes;
  };
  auto n = [](double value) { return IdbItem::Number(value); };
  const double kGet = static_cast<double>(IdbOperation::kGet);
  // The open leaves connection 1 with its upgrade running as transaction 2, the numbers the
  // requests below use. ASSERT is used for these steps because the checks after them mean nothing
  // if the setup failed.
  ASSERT_EQ(run({n(static_cast<double>(IdbOperation::kOpen)), IdbItem::Text("raw"), n(1), n(1), n(1), n(2)}), "no failure");
  for (double store : {1, 2})
    ASSERT_EQ(run({n(static_cast<double>(IdbOperation::kCreateStore)), n(2), n(store), IdbItem::Text(store == 1 ? "a" : "b"),
                   IdbItem::Text("null"), n(0)}),
              "no failure");
  // The upgrade has to be committed before an ordinary transaction can begin on the connection.
  ASSERT_EQ(run({n(static_cast<double>(IdbOperation::kCommit)), n(2)}), "no failure");
  // Transaction 10 names store 1 only, although store 2 exists too.
  ASSERT_EQ(run({n(static_cast<double>(IdbOperation::kBegin)), n(1), n(10), n(0), IdbItem::List({n(1)})}), "no failure");
  // The store is there but outside the transaction's scope, and the answer is the same
  // NotFoundError as for a missing one. Serving it could read a store that another transaction is
  // writing, as transactions over different stores run side by side.
  EXPECT_EQ(run({n(kGet), n(10), n(2), n(0), IdbItem::Null(), n(0), n(0)}), "NotFoundError");
  // The same read on the named store succeeds with 3 as its last number, and the next line is
  // refused with 4, so the two hold the upper limit of that field from both sides.
  EXPECT_EQ(run({n(kGet), n(10), n(1), n(0), IdbItem::Null(), n(0), n(0), n(3)}), "no failure");
  EXPECT_NE(run({n(kGet), n(10), n(1), n(0), IdbItem::Null(), n(0), n(0), n(4)}), "no failure");
  EXPECT_NE(run({n(static_cast<double>(IdbOperation::kBegin)), n(1), n(11), n(0), IdbItem::List({n(-1)})}), "no failure");
  // The refused requests in between have not ended transaction 10, so it can still commit.
  EXPECT_EQ(run({n(static_cast<double>(IdbOperation::kCommit)), n(10)}), "no failure");
  // A key that is no key, inside an otherwise fine transaction.
  EXPECT_EQ(Await("const db = await open('fine', 1, (db) => db.createObjectStore('s'));"
                  "const s = db.transaction('s', 'readwrite').objectStore('s'); await done(s.put(1, 1));"
                  "db.close(); return 'still working';"),
            "still working");
  // The second key is built with its length, as its last byte is zero and a plain C string would
  // lose it.
  for (const std::string& key : {std::string("\x10\x01"), std::string("\x30\x01\x00", 3), std::string("\x77"),
                                 std::string(200, '\x50')}) {
    EXPECT_FALSE(IsValidIdbKey(key));
  }
  EXPECT_TRUE(IsValidIdbKey(EncodeIdbNumberKey(-2.5)));
  // A negative fraction must come back exactly, so neither the sign nor the fraction may be lost
  // in an encoding made for sorting.
  EXPECT_EQ(DecodeIdbNumberKey(EncodeIdbNumberKey(-2.5)), -2.5);
}

// getAll and getAllKeys with their options, and getAllRecords, of a store and of an index, in each
// direction (the unique ones taking each index key once, with its lowest primary key).
TEST_F(PageIndexedDbTest, GetAllReadsWithOptionsInEveryDirection) {
  // Both forms of the arguments are used, the options object and the older query with a count. The
  // records helper prints key, primary key and value, and would add a question mark to an entry
  // that is not an IDBRecord. An unknown direction and a direct construction of IDBRecord both
  // throw TypeError.
  EXPECT_EQ(Await("const db = await open('all', 1, (db) => db.createObjectStore('s').createIndex('by_tag', 'tag'));"
                  "let t = db.transaction('s', 'readwrite'); const w = t.objectStore('s');"
                  "['a', 'a', 'b', 'b', 'c'].forEach((tag, i) => w.put({ n: i + 1, tag }, i + 1));"
                  "await finished(t);"
                  "const s = db.transaction('s').objectStore('s'); const x = s.index('by_tag');"
                  "const ns = (values) => values.map((v) => v.n).join();"
                  "const records = (list) => list.map((r) => text(r.key) + '/' + text(r.primaryKey) + '/' + r.value.n + (r instanceof IDBRecord ? '' : '?')).join();"
                  "const out = [];"
                  "out.push(ns(await done(s.getAll({ query: IDBKeyRange.bound(2, 4), direction: 'prev' }))));"
                  "out.push(text(await done(s.getAllKeys({ count: 2, direction: 'prev' }))));"
                  "out.push(ns(await done(s.getAll(IDBKeyRange.lowerBound(4), 1))));"
                  "out.push(ns(await done(x.getAll({ direction: 'prevunique' }))));"
                  "out.push(text(await done(x.getAllKeys({ direction: 'nextunique', count: 2 }))));"
                  "out.push(text(await done(x.getAllKeys({ direction: 'prev' }))));"
                  "out.push(records(await done(x.getAllRecords({ query: 'b' }))));"
                  "out.push(records(await done(s.getAllRecords({ direction: 'prev', count: 1 }))));"
                  "out.push((await done(s.getAllRecords())).length);"
                  "try { s.getAllRecords({ direction: 'sideways' }); } catch (e) { out.push(e.name); }"
                  "try { new IDBRecord(); } catch (e) { out.push(e.name); }"
                  "db.close(); return out.join(' | ');"),
            "4,3,2 | [5,4] | 4 | 5,3,1 | [1,3] | [5,4,3,2,1] | \"b\"/3/3,\"b\"/4/4 | 5/5/5 | 5 | TypeError | TypeError");
}

// Transactions that only read run beside each other and beside a writer over other stores; one
// that writes waits for those before it over its stores, and what came after it waits for it.
TEST_F(PageIndexedDbTest, ReadersRunTogetherAndWritersWaitForTheirStores) {
  // The order of creation is part of the test. The writer of a comes after both readers of a, so
  // its line must follow the reader's completion. The last reader is created after that writer and
  // must wait for it, so it sees a2 and not a1.
  EXPECT_EQ(Await("const db = await open('scopes', 1, (db) => { db.createObjectStore('a'); db.createObjectStore('b'); });"
                  "let t = db.transaction(['a', 'b'], 'readwrite'); t.objectStore('a').put('a1', 1); t.objectStore('b').put('b1', 1);"
                  "await finished(t);"
                  "const out = [];"
                  // `reader` keeps reading until the others were heard (or for 200 reads at most).
                  "const heard = new Set(); const reader = db.transaction('a'); const a = reader.objectStore('a');"
                  "let reads = 0;"
                  "const more = () => { a.get(1).onsuccess = () => {"
                  "  if ((!heard.has('second reader') || !heard.has('writer of b')) && ++reads < 200) more();"
                  "  else out.push('reader done with ' + [...heard].sort().join(', ')); }; };"
                  "more();"
                  "const readerDone = finished(reader).then((state) => out.push('reader ' + state));"
                  "const second = db.transaction(['a', 'b']);"
                  "second.objectStore('a').get(1).onsuccess = () => heard.add('second reader');"
                  "const other = db.transaction('b', 'readwrite');"
                  "other.objectStore('b').put('b2', 1).onsuccess = () => heard.add('writer of b');"
                  "const writer = db.transaction('a', 'readwrite');"
                  "writer.objectStore('a').put('a2', 1).onsuccess = () => out.push('writer of a wrote');"
                  "const later = db.transaction('a');"
                  "const seen = done(later.objectStore('a').get(1));"
                  "await Promise.all([readerDone, finished(second), finished(other), finished(writer)]);"
                  "out.push('later read ' + await seen);"
                  "db.close(); return out.join(' | ');"),
            "reader done with second reader, writer of b | reader complete | writer of a wrote | later read a2");
}

// Past the origin's quota the request fails with QuotaExceededError and its transaction ends,
// cancelled or not, undoing its writes; what was kept stays and room made by a deletion is used.
TEST_F(PageIndexedDbTest, TheQuotaFailsTheRequestThatPassesItAndAbortsItsTransaction) {
  // The quota is handed to the storage when it is made, so the one SetUp started has to be
  // replaced. The new limit is 256 * 1024 = 262144 bytes, the number the estimate must report.
  Stop();
  Start(/*files=*/true, /*quota_bytes=*/256 * 1024);
  // The first put of 64 * 1024 characters fits, and the one of 300 * 1024 passes the limit. Its
  // error handler calls preventDefault, which would save the transaction after an ordinary error,
  // but here it aborts all the same: the small put before it is undone and the one after it fails
  // with AbortError. Only 'kept' remains. The last transaction deletes it and writes 150 * 1024
  // characters, showing that the refusal does not stop later writes.
  EXPECT_EQ(Await("const db = await open('full', 1, (db) => db.createObjectStore('s'));"
                  "const out = [];"
                  "let t = db.transaction('s', 'readwrite'); t.objectStore('s').put('x'.repeat(64 * 1024), 'kept');"
                  "out.push(await finished(t));"
                  // The estimate is the measure the quota holds.
                  "let e = await navigator.storage.estimate();"
                  "out.push(e.quota + ' ' + (e.usage > 64 * 1024 && e.usage < e.quota) + ' ' + (e.usageDetails.indexedDB === e.usage));"
                  "t = db.transaction('s', 'readwrite'); const s = t.objectStore('s');"
                  "s.put('small', 'undone');"
                  "const big = s.put('y'.repeat(300 * 1024), 'big');"
                  "big.onerror = (e) => { e.preventDefault(); out.push('big ' + big.error.name); };"
                  "const after = s.put('after', 'after');"
                  "after.onerror = (e) => { e.preventDefault(); out.push('after ' + after.error.name); };"
                  "out.push(await finished(t));"
                  "out.push(text(await done(db.transaction('s').objectStore('s').getAllKeys())));"
                  "t = db.transaction('s', 'readwrite'); t.objectStore('s').delete('kept');"
                  "t.objectStore('s').put('z'.repeat(150 * 1024), 'room');"
                  "out.push(await finished(t));"
                  "out.push(text(await done(db.transaction('s').objectStore('s').getAllKeys())));"
                  "db.close(); return out.join(' | ');"),
            "complete | 262144 true true | big QuotaExceededError | after AbortError | abort QuotaExceededError | [\"kept\"] | complete | "
            "[\"room\"]");
}

// A database file that is no SQLite fails the origin's requests with UnknownError, stays as it
// was, and leaves the storage of other origins working.
TEST_F(PageIndexedDbTest, AFileThatIsNoDatabaseFailsTheOpen) {
  // The storage is stopped while the file is planted, so that the new one meets it at its first
  // request.
  Stop();
  const std::filesystem::path file = dir_ / "IndexedDB" / "file__0" / kIndexedDbFileName;
  std::filesystem::create_directories(file.parent_path());
  const std::string garbage(10000, '\x5a');
  std::ofstream(file, std::ios::binary) << garbage;
  Start();
  // The second attempt shows that the first failure changed nothing: an open that had replaced the
  // bad file would succeed this time.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Await("return await open('any', 1, (db) => db.createObjectStore('s')).then(() => 'opened', (e) => e.name);"),
              "UnknownError");
  // The error's name goes through JSON, so the expected answer has quotes of its own.
  EXPECT_EQ(Await("return text(await indexedDB.databases().catch((e) => e.name));"), "\"UnknownError\"");
  std::ifstream in(file, std::ios::binary);
  // The whole content is compared, as the file may be a user's damaged data and must not be
  // truncated, replaced or given a new header.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
  // Another origin's file is made and kept beside it.
  struct Document : IndexedDbStorage::Client {
    // The closure is run at once when there is one, so that whatever waits for the client's answer
    // to the event can go on.
    void OnIndexedDbEvent(std::vector<IdbItem>, base::OnceClosure answered) override {
      if (answered) std::move(answered).Run();
    }
  } document;
  std::filesystem::path other;
  harness_->OnBrowser([&] {
    // The harness's page has the file origin only, so another origin is reached by talking to the
    // storage directly, with this local client in the place of a page.
    IndexedDbStorage* storage = IndexedDbStorage::ForContext(harness_->page()->browser_context());
    storage->Request(&document, "https://other.test",
                     {IdbItem::Number(static_cast<double>(IdbOperation::kOpen)), IdbItem::Text("any"), IdbItem::Number(1),
                      IdbItem::Number(1), IdbItem::Number(1), IdbItem::Number(1)},
                     ChannelResponder());
    other = storage->FileFor("https://other.test").value();
    // The storage was given the address of a local object, so it is told that the client has gone
    // before the object leaves scope.
    storage->ClientGone(&document);
  });
  EXPECT_TRUE(std::filesystem::exists(other));
  // Each of the two origins has a folder of its own, so a bad file in one is not in the other's
  // way.
  EXPECT_NE(other.parent_path(), file.parent_path());
  // Once the file is gone, the origin's databases are made afresh.
  std::filesystem::remove(file);
  // There is no restart before this open. The storage has to look at the path again, rather than
  // remember that the origin failed before.
  EXPECT_EQ(Await("const db = await open('any', 1, (db) => db.createObjectStore('s'));"
                  "const t = db.transaction('s', 'readwrite'); t.objectStore('s').put(1, 1); const state = await finished(t);"
                  "db.close(); return state;"),
            "complete");
}

}  // namespace
}  // namespace engine
