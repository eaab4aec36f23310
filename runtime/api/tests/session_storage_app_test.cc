// Sessions' stored data, caches and network settings in real applications: storage clearing over
// real folders (listed by find, preference files read by python's json), the HTTP cache measured
// against python's byte count, network profiles against `python3 -m http.server`, user agents and
// languages in a python server's log, and TLS options against `openssl s_server`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "net/tests/http_test_server.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using net::testing::LoggedServer;
namespace fs = std::filesystem;
using base::testing::CommandOutput;

// A server process of the test's on a port of its own, its output in a log file; stopped (by its
// process id) when the test ends.
// loadText(url, session) resolves with "<status> <body>" or with the loader's error text.
constexpr char kPrelude[] = R"JS(
const { app, urlLoading, sessionForPartition } = require('brontile');
const fs = require('fs');
const path = require('path');
const out = [];
function loadText(url, session) {
  return new Promise((resolve) => {
    const loader = urlLoading.createURLLoader({ url, session });
    const chunks = [];
    let status = 0;
    loader.on('headers-received', (event, u, info) => { status = info.statusCode; });
    loader.on('data', (event, chunk, resume) => { chunks.push(Buffer.from(chunk)); resume(); });
    loader.on('finished', () => resolve(status + ' ' + Buffer.concat(chunks).toString()));
    loader.on('error', (event, text) => resolve(text));
  });
}
const done = () => { console.log(out.join('\n')); app.exit(0); };
)JS";

// Each test gets a fresh temporary folder that holds the script, the application's home and the
// profile folders. A test lays out files under `partition()` first, runs one application over them
// with `Run`, and then checks both the printed lines and what is left on disk.
class SessionStorageAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  fs::path temp() const { return temp_.GetPath().value(); }
  // Must stay the same folder that `Run` passes as XDG_CONFIG_HOME. Otherwise the tests would
  // populate and inspect folders the application doesn't use.
  fs::path config() const { return temp() / "home" / ".config"; }
  // The folder of the session 'persist:<name>': the prefix isn't part of the path, so
  // 'persist:cache' is stored under Partitions/cache.
  fs::path partition(const std::string& name) const { return config() / "Brontile" / "Partitions" / name; }

  // Writes the prelude and `main` into one script, so `main` can use `out`, `loadText` and `done`
  // directly. The script has to end with `done()`, which prints the collected lines and exits with
  // 0; before that nothing in `out` is visible to the test.
  testing::AppOutcome Run(const std::string& main, std::map<std::string, std::string> environment = {}) {
    EXPECT_TRUE(base::WriteFile(base::FilePath((temp() / "main.js").string()), kPrelude + main));
    // The map is taken by value, so these entries change only this copy. They replace entries of
    // the same name from the caller, which keeps every run inside the temporary folder.
    environment["HOME"] = (temp() / "home").string();
    environment["XDG_CONFIG_HOME"] = config().string();
    environment["BRONTILE_WINDOW_STATE"] = (temp() / "windows.json").string();
    return testing::RunApplication((temp() / "main.js").string(), temp_.GetPath(), environment);
  }

  // A server declared in a test body is destroyed before this member, so the folder holding its
  // log outlives it.
  base::ScopedTempDir temp_;
};

// Every storage kind's folder with data of two origins, and a preference file whose random token
// is known.
constexpr const char* kKindFolders[] = {"Cookie Store", "File System", "IndexedDB",      "Local Storage",
                                        "Shader Cache", "databases",   "Service Worker", "Cache Storage"};
constexpr const char* kOriginFolders[] = {"http_a.test_0", "https_b.test_8443"};
constexpr char kOldToken[] = "00000000000000000000000000000000";

// Creates 8 kinds times 2 origins, 16 folders with one file each. This has to happen before the
// application starts on the partition.
void PopulateStorage(const fs::path& root) {
  for (const char* kind : kKindFolders)
    for (const char* origin : kOriginFolders) {
      fs::create_directories(root / kind / origin);
      // The stream is a temporary, so the file is flushed and closed at the end of this statement.
      std::ofstream(root / kind / origin / "data") << "stored";
    }
  // Written after the loops because a stream doesn't create missing folders; by now `root` exists.
  std::ofstream(root / "config.json") << R"({"media":{"device_identifiers_salt":")" << kOldToken << R"("}})";
}

// "<kind>/<origin>" of every origin folder, as find lists them.
std::set<std::string> FindOriginFolders(const fs::path& root) {
  std::set<std::string> folders;
  // Depth 2 exactly gives lines such as "./Cookie Store/http_a.test_0", without the kind folders
  // or the data files. If `root` doesn't exist, `cd` fails, find isn't run and the set stays
  // empty.
  std::istringstream lines(CommandOutput("cd '" + root.string() + "' && find . -mindepth 2 -maxdepth 2 -type d"));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("./")) folders.insert(line.substr(2));
  return folders;
}

// The random token of each folder's preference file, read by python's json.
std::map<std::string, std::string> StoredTokens(const std::vector<fs::path>& roots) {
  // The newline inside the python text is needed, since a `for` statement can't follow an import
  // on the same line. An unreadable file ends python with an exception, so that root and the ones
  // after it get no entry in the result.
  std::string command = "python3 -c \"import json,sys\nfor p in sys.argv[1:]: print(p + ' ' + "
                        "json.load(open(p + '/config.json'))['media']['device_identifiers_salt'])\"";
  for (const fs::path& root : roots) command += " '" + root.string() + "'";
  std::map<std::string, std::string> tokens;
  std::istringstream lines(CommandOutput(command));
  // Splits at the last space, not the first, so a path containing spaces stays whole: "/a b/mixed
  // 12ab" gives the key "/a b/mixed" and the value "12ab".
  for (std::string line; std::getline(lines, line);) tokens[line.substr(0, line.rfind(' '))] = line.substr(line.rfind(' ') + 1);
  return tokens;
}

// All cases share one application run, but each has its own partition, so what one case deletes
// can't affect another. The expected folders are computed from the listing taken before the run
// minus the case's selection.
TEST_F(SessionStorageAppTest, EraseStorageAndPurgeUrlDataRemoveTheSelectedKindsAndOrigins) {
  // The table pins some easily confused inputs. An unknown type such as 'cookie' selects nothing,
  // as does an empty `storageTypes`, while an empty `quotaTypes` still removes the three kinds
  // that aren't bound to a quota. A plain number in place of the options selects everything.
  const struct {
    // Serves as the partition name, the folder name and the prefix of the printed lines, so it
    // must be unique in the table.
    const char* name;
    // JavaScript source pasted into the script. A leading "purge:" chooses `purgeUrlData` instead
    // of `eraseStorage` and isn't part of the argument.
    const char* options;
    // The kinds that go (all origins), or with `origin` only that origin's folders of them.
    std::set<std::string> kinds;
    // A folder name as in `kOriginFolders`, not a URL; null stands for both origins.
    const char* origin;
    // Whether the call replaces the random token in the preferences. The cases that select nothing
    // keep it, and so do both `purgeUrlData` cases, even though they delete data.
    bool renewed;
  } kCases[] = {
      {"mixed", "{ storageTypes: ['COOKIES', 'IndexDB'] }", {"Cookie Store", "IndexedDB"}, nullptr, true},
      {"singular", "{ storageTypes: ['cookie'] }", {}, nullptr, false},
      {"empty", "{ storageTypes: [] }", {}, nullptr, false},
      {"quota", "{ quotaTypes: ['temporary', 'syncable'] }",
       {kKindFolders, kKindFolders + std::size(kKindFolders)}, nullptr, true},
      {"noquota", "{ quotaTypes: [] }", {"Cookie Store", "Local Storage", "Shader Cache"}, nullptr, true},
      {"number", "5", {kKindFolders, kKindFolders + std::size(kKindFolders)}, nullptr, true},
      {"origin", "{ originUrl: 'https://b.test:8443/page', storageTypes: ['localstorage', 'WebSQL', 'cookies'] }",
       {"Local Storage", "databases", "Cookie Store"}, "https_b.test_8443", true},
      // A URL of no origin deletes nothing (rather than everything).
      {"noorigin", "{ originUrl: 'not a url', storageTypes: ['cookies'] }", {}, nullptr, false},
      {"blank", "{ originUrl: 'about:blank' }", {}, nullptr, false},
      // By URL: every kind of the listed URLs' origins, or of all origins for an empty list.
      {"urls", "purge:{ urlSet: ['https://b.test:8443/x?y', 'not a url'] }",
       {kKindFolders, kKindFolders + std::size(kKindFolders)}, "https_b.test_8443", false},
      {"nourls", "purge:{ urlSet: [] }", {kKindFolders, kKindFolders + std::size(kKindFolders)}, nullptr, false},
  };
  std::string main = "app.whenReady().then(async () => {\n";
  for (const auto& c : kCases) {
    PopulateStorage(partition(c.name));
    const std::string options = c.options;
    // Cutting 6 characters removes "purge:", so "purge:{ urlSet: [] }" becomes "purgeUrlData({
    // urlSet: [] })".
    const std::string call = options.starts_with("purge:") ? "purgeUrlData(" + options.substr(6) + ")"
                                                           : "eraseStorage(" + options + ")";
    // The braces give each case its own scope; without them the repeated `const s` and `const
    // prefs` would be a syntax error. The cases run one after another because each call is
    // awaited.
    main += std::string("  { const s = sessionForPartition('persist:") + c.name + "');\n" +
            "    out.push('" + c.name + ": ' + (await s." + call + ") + ' ' + s.storageFolder); s.flushStorage();\n" +
            "    const prefs = JSON.parse(fs.readFileSync(path.join(s.storageFolder, 'config.json')));\n" +
            "    out.push('" + c.name + " flushed: ' + prefs.media.device_identifiers_salt); }\n";
  }
  main += "  done();\n});\n";
  std::map<std::string, std::set<std::string>> before;
  // Has to be listed before `Run`, which deletes part of it.
  for (const auto& c : kCases) before[c.name] = FindOriginFolders(partition(c.name));
  const testing::AppOutcome outcome = Run(main);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  std::vector<fs::path> roots;
  for (const auto& c : kCases) roots.push_back(partition(c.name));
  const std::map<std::string, std::string> tokens = StoredTokens(roots);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // "undefined" is the value the promise resolves with. The closing newline makes the whole
    // storage path count, not just its beginning.
    EXPECT_THAT(outcome.out, HasSubstr(std::string(c.name) + ": undefined " + partition(c.name).string() + "\n"));
    // Guards the comparison below: with an empty listing, nothing would be expected and nothing
    // found, and the case would pass without testing anything.
    EXPECT_EQ(before[c.name].size(), std::size(kKindFolders) * std::size(kOriginFolders));
    std::set<std::string> expected;
    for (const std::string& folder : before[c.name]) {
      const std::string kind = folder.substr(0, folder.find('/'));
      const std::string origin = folder.substr(folder.find('/') + 1);
      // Skips what the call should have deleted. For "mixed", 2 kinds times 2 origins go and 12 of
      // 16 folders remain; for "origin", 3 kinds of one origin go and 13 remain; for "urls", all 8
      // kinds of one origin go and 8 remain.
      if (c.kinds.contains(kind) && (!c.origin || origin == c.origin)) continue;
      expected.insert(folder);
    }
    // Only origin folders are compared, so it makes no difference here whether an emptied kind
    // folder is itself kept.
    EXPECT_EQ(FindOriginFolders(partition(c.name)), expected);
    // A token python couldn't read becomes an empty string, which fails the checks below for
    // renewed and kept tokens alike.
    const std::string token = tokens.contains(partition(c.name).string()) ? tokens.at(partition(c.name).string()) : "";
    // flushStorage wrote the preferences at once: the script read the same token before the end.
    EXPECT_THAT(outcome.out, HasSubstr(std::string(c.name) + " flushed: " + token + "\n"));
    if (c.renewed) {
      EXPECT_NE(token, kOldToken);
      EXPECT_EQ(token.size(), 32u) << token;
    } else {
      EXPECT_EQ(token, kOldToken);
    }
  }
}

TEST_F(SessionStorageAppTest, TheCacheIsMeasuredPurgedAndMoved) {
  const fs::path cache = partition("cache") / "Cache";
  // The subfolder makes the measurement count files recursively; this call also creates the cache
  // folder itself.
  fs::create_directories(cache / "index-dir");
  std::ofstream(cache / "index") << std::string(1000, 'i');
  std::ofstream(cache / "index-dir" / "the-real-index") << std::string(37, 'r');
  std::ofstream(cache / "data_1") << std::string(8192, 'd');
  const fs::path moved = temp() / "moved-cache";
  fs::create_directories(moved);
  std::ofstream(moved / "entry") << std::string(321, 'e');
  // Adds up file sizes only, without the folders' own sizes. `end=''` suppresses the newline so
  // the result can be compared and concatenated directly.
  auto python_size = [](const fs::path& dir) {
    return CommandOutput("python3 -c \"import os,sys; print(sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in "
                         "os.walk(sys.argv[1]) for f in fs), end='')\" '" + dir.string() + "'");
  };
  const std::string expected = python_size(cache);
  // 1000 + 37 + 8192 = 9229. Checking python's count against the known sum first keeps a failed
  // command from becoming the expected value.
  ASSERT_EQ(expected, "9229");
  const testing::AppOutcome outcome = Run(R"JS(
app.whenReady().then(async () => {
  const s = sessionForPartition('persist:cache');
  out.push('size: ' + await s.measureCacheSize());
  for (const bad of ['rel', 5, undefined]) {
    try { s.setCacheFolder(bad); out.push('moved'); } catch (e) { out.push('refused: ' + e.message + ' ' + e.message.length); }
  }
  out.push('size again: ' + await s.measureCacheSize());
  out.push('purged: ' + await s.purgeCache());
  out.push('size purged: ' + await s.measureCacheSize());
  s.setCacheFolder(process.env.MOVED_CACHE);
  out.push('size moved: ' + await s.measureCacheSize());
  done();
});
)JS", {{"MOVED_CACHE", moved.string()}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("size: " + expected + "\n"));
  const std::string refusal = "refused: The path must be absolute to be used for the cache. 51\n";
  // One refusal each for the relative path, the number and undefined. They must be adjacent, so a
  // "moved" line from an accepted value would break the match.
  EXPECT_THAT(outcome.out, HasSubstr(refusal + refusal + refusal));
  // The repeated size shows that the refused calls left the cache folder unchanged.
  EXPECT_THAT(outcome.out, HasSubstr("size again: " + expected + "\npurged: undefined\nsize purged: 0\n"));
  EXPECT_THAT(outcome.out, HasSubstr("size moved: " + python_size(moved) + "\n"));
  // Purging empties the folder but keeps it. This needs its own check because find would list no
  // entries for a missing folder either.
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_EQ(CommandOutput("find '" + cache.string() + "' -mindepth 1"), "");
}

TEST_F(SessionStorageAppTest, ADisconnectedProfileFailsOnlyThatSessionsLoads) {
  const fs::path served = temp() / "served";
  fs::create_directories(served);
  std::ofstream(served / "hello.txt") << "hello from the server";
  const int port = net::testing::FreeLocalPort();
  LoggedServer server({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory",
                       served.string()},
                      (temp() / "server.log").string(), port);
  ASSERT_TRUE(server.up());
  // The profile is set to disconnected again before `clearNetworkProfile` and before the empty
  // profile. Each of those loads can therefore succeed only if that call really lifted the
  // disconnection.
  const testing::AppOutcome outcome = Run(R"JS(
app.whenReady().then(async () => {
  const url = process.env.SERVER_URL + '/hello.txt';
  const offline = sessionForPartition('offline');
  const online = sessionForPartition('online');
  offline.setNetworkProfile({ disconnected: true });
  out.push('offline: ' + await loadText(url, offline));
  out.push('online: ' + await loadText(url, online));
  // A late start and a read limit still bring the whole body.
  offline.setNetworkProfile({ delay: 20, downlinkRate: 100000, uplinkRate: 100000 });
  out.push('slow: ' + await loadText(url, offline));
  offline.setNetworkProfile({ disconnected: true });
  offline.clearNetworkProfile();
  out.push('cleared: ' + await loadText(url, offline));
  offline.setNetworkProfile({ disconnected: true });
  offline.setNetworkProfile({});
  out.push('empty: ' + await loadText(url, offline));
  done();
});
)JS", {{"SERVER_URL", "http://127.0.0.1:" + std::to_string(port)}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("offline: net::ERR_INTERNET_DISCONNECTED\n"));
  EXPECT_THAT(outcome.out, HasSubstr("online: 200 hello from the server\n"));
  EXPECT_THAT(outcome.out, HasSubstr("slow: 200 hello from the server\n"));
  EXPECT_THAT(outcome.out, HasSubstr("cleared: 200 hello from the server\n"));
  EXPECT_THAT(outcome.out, HasSubstr("empty: 200 hello from the server\n"));
  // The disconnected load never reached the server: four requests came.
  const std::string log = server.Log();
  size_t requests = 0;
  // Of the five loads one is refused locally, which leaves four. The count also shows that the
  // repeated loads of the same URL were sent to the server each time.
  for (size_t at = log.find("GET /hello.txt"); at != std::string::npos; at = log.find("GET /hello.txt", at + 1)) ++requests;
  EXPECT_EQ(requests, 4u) << log;
}

// Each load asks for a different path, so a log line can be matched to the agent and languages in
// force when it was sent.
TEST_F(SessionStorageAppTest, UserAgentsAndLanguagesReachTheServer) {
  const int port = net::testing::FreeLocalPort();
  LoggedServer server({"python3", HEADER_LOG_SERVER, std::to_string(port)}, (temp() / "server.log").string(), port);
  ASSERT_TRUE(server.up());
  const testing::AppOutcome outcome = Run(R"JS(
app.whenReady().then(async () => {
  const base = process.env.SERVER_URL;
  const s = sessionForPartition('agents');
  out.push('initial: ' + s.currentUserAgent());
  out.push('same as default: ' + (s.currentUserAgent() === sessionForPartition('').currentUserAgent()));
  await loadText(base + '/one', s);
  s.changeUserAgent('Agent/One');
  out.push('after one: ' + s.currentUserAgent());
  await loadText(base + '/two', s);
  s.changeUserAgent('Agent/Two', 'de-CH,fr');
  await loadText(base + '/three', s);
  // Another session keeps the process-wide agent.
  await loadText(base + '/other', sessionForPartition('others'));
  done();
});
)JS", {{"SERVER_URL", "http://127.0.0.1:" + std::to_string(port)}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  const size_t at = outcome.out.find("initial: ");
  ASSERT_NE(at, std::string::npos) << outcome.out;
  // 9 is the length of "initial: "; the value runs from there to the end of that line.
  const std::string initial = outcome.out.substr(at + 9, outcome.out.find('\n', at) - at - 9);
  EXPECT_THAT(initial, HasSubstr("Brontile/"));
  EXPECT_THAT(outcome.out, HasSubstr("same as default: true\nafter one: Agent/One\n"));
  const std::string log = server.Log();
  std::map<std::string, std::pair<std::string, std::string>> seen;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // A line looks like "/two UA=Agent/One AL=...". Searching for the last " AL=" lets the agent
    // contain spaces, and lines without both marks are skipped. In the example `ua` is 4 and `al`
    // is 17, so the agent starts at 8 and has 17 - 4 - 4 = 9 characters.
    const size_t ua = line.find(" UA="), al = line.rfind(" AL=");
    if (ua == std::string::npos || al == std::string::npos) continue;
    seen[line.substr(0, ua)] = {line.substr(ua + 4, al - ua - 4), line.substr(al + 4)};
  }
  // Fatal, because the `seen[...]` lookups below would silently insert empty entries for paths
  // that never arrived.
  ASSERT_EQ(seen.size(), 4u) << log;
  EXPECT_EQ(seen["/one"].first, initial);
  EXPECT_EQ(seen["/two"].first, "Agent/One");
  EXPECT_EQ(seen["/three"].first, "Agent/Two");
  EXPECT_EQ(seen["/other"].first, initial);
  // The languages change with the two-argument call only.
  const std::string languages = "de-CH,de;q=0.9,fr;q=0.8";
  // 'de-CH,fr' is expanded with the plain language "de" after "de-CH", and each entry after the
  // first loses 0.1 of weight. This check makes sure the value isn't already the default, or the
  // one for "/three" would prove nothing.
  EXPECT_NE(seen["/one"].second, languages);
  EXPECT_EQ(seen["/two"].second, seen["/one"].second);
  EXPECT_EQ(seen["/three"].second, languages);
  EXPECT_EQ(seen["/other"].second, seen["/one"].second);
}

// The server accepts a single TLS version and cipher suite, so each session's options alone decide
// whether its load succeeds. The load with default options is the control that the server and its
// certificate work.
TEST_F(SessionStorageAppTest, TlsOptionsDecideWhichServersASessionReaches) {
  const auto [cert, key] = net::testing::MakeLocalCertificate(temp().string());
  ASSERT_FALSE(cert.empty());
  const int port = net::testing::FreeLocalPort();
  // TLS 1.2 only, and one cipher suite of it (0xC02F).
  LoggedServer server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-tls1_2", "-cipher",
                       "ECDHE-RSA-AES128-GCM-SHA256", "-www", "-cert", cert, "-key", key},
                      (temp() / "server.log").string(), port);
  ASSERT_TRUE(server.up());
  // `first` keeps only the first word of the first line: a page "200 <HTML>..." is reduced to
  // "200", and an error text without spaces stays whole. Blocking 0xc030 and 0x1301 after 0xc02f
  // succeeds only because the second call replaces the earlier list instead of adding to it.
  const testing::AppOutcome outcome = Run(R"JS(
app.whenReady().then(async () => {
  const url = process.env.SERVER_URL + '/';
  const first = (text) => text.split('\n')[0].split(' ')[0];
  const newest = sessionForPartition('newest');
  newest.applyTlsOptions({ lowestVersion: 'tls1.3' });
  out.push('tls1.3 only: ' + first(await loadText(url, newest)));
  out.push('default: ' + first(await loadText(url, sessionForPartition(''))));
  const blocking = sessionForPartition('blocking');
  blocking.applyTlsOptions({ blockedCipherSuites: [0xc02f] });
  out.push('suite blocked: ' + first(await loadText(url, blocking)));
  blocking.applyTlsOptions({ blockedCipherSuites: [0xc030, 0x1301] });
  out.push('others blocked: ' + first(await loadText(url, blocking)));
  for (const bad of [{ lowestVersion: 'tls1.4' }, { highestVersion: 'TLS1.2' }]) {
    try { newest.applyTlsOptions(bad); out.push('applied'); } catch (e) { out.push('refused: ' + e.constructor.name); }
  }
  out.push('still tls1.3 only: ' + first(await loadText(url, newest)));
  done();
});
)JS", {{"SERVER_URL", "https://127.0.0.1:" + std::to_string(port)}, {"SSL_CERT_FILE", cert}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // Matched as a prefix, since the test doesn't depend on which SSL error is reported.
  EXPECT_THAT(outcome.out, HasSubstr("tls1.3 only: net::ERR_SSL"));
  EXPECT_THAT(outcome.out, HasSubstr("default: 200\n"));
  EXPECT_THAT(outcome.out, HasSubstr("suite blocked: net::ERR_SSL"));
  EXPECT_THAT(outcome.out, HasSubstr("others blocked: 200\n"));
  // Version names are case-sensitive, so 'TLS1.2' is refused like the unknown 'tls1.4'. The last
  // load shows that a refused call leaves the earlier options in force.
  EXPECT_THAT(outcome.out, HasSubstr("refused: TypeError\nrefused: TypeError\nstill tls1.3 only: net::ERR_SSL"));
}

}  // namespace
}  // namespace runtime
