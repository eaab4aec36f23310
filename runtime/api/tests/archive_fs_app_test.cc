// Applications packed by scripts/pack-app and run by the executable: the archive runs, and the
// main script's fs reads inside it as a read-only folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// Packs small applications into an archive in a temporary folder, starts the executable on them
// and compares exit code and captured output with literal text. The scripts print one labelled
// line for each operation, including the error code when it fails, so the C++ side only has to
// match lines. Pack writes the sources and calls the packer; Run starts either the archive or the
// plain folder. A test that packs more than once has to clear the app folder itself, because files
// from an earlier Pack stay there and would be packed again.
class ArchiveFsAppTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. GoogleTest builds a new fixture for
  // each test, so tests do not share a folder.
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  std::filesystem::path temp() const { return temp_.GetPath().value(); }

  // Writes the files to <temp>/app and packs them into <temp>/app.vult with the packer.
  void Pack(const std::map<std::string, std::string>& files, const std::string& flags = std::string()) {
    // Names may contain folders, such as lib/data.json, so the parent is created before each file.
    // The ASSERT macros need a function returning void, and on failure they return from Pack
    // alone.
    for (const auto& [name, text] : files) {
      std::filesystem::create_directories((temp() / "app" / name).parent_path());
      ASSERT_TRUE(base::WriteFile(base::FilePath((temp() / "app" / name).string()), text));
    }
    // The flags go into the shell command as they are, so the caller quotes their values, as in
    // --unpack 'm.js'. The paths are quoted here.
    const std::string command = "'" BRONTILE_SOURCE_DIR "/scripts/pack-app' " + flags + " '" +
                                (temp() / "app").string() + "' '" + (temp() / "app.vult").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // Inside namespace runtime, testing:: means runtime::testing, which is why GoogleTest's names
  // are written with a leading ::. Each run captures into the same two files in the temporary
  // folder, so earlier output survives only in the returned outcome.
  testing::AppOutcome Run(const std::filesystem::path& app) {
    return testing::RunApplication(app.string(), temp_.GetPath(),
                                   {{"BRONTILE_WINDOW_STATE", (temp() / "windows.json").string()}});
  }

  base::ScopedTempDir temp_;
};

// The page, with bytes of every value, and a main script that reads it every way fs offers; each
// result is compared in the script with the bytes the test packed, and writes into the archive
// fail with EROFS while the folder beside it stays writable.
TEST_F(ArchiveFsAppTest, TheMainScriptReadsInsideItsArchive) {
  // The title line is 22 bytes and the loop adds 256, so the page is 278 bytes and statSync must
  // print 278,true,false. The bytes from 128 up do not form valid UTF-8, so a read that passed
  // through text would not compare equal.
  std::string page = "<title>packed</title>\n";
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) page += static_cast<char>(byte);
  // In the script, check prints a label with either the result or the error's code and message, so
  // one failure does not stop the rest. Order matters in places: the exclusive copy expects EEXIST
  // because the copy before it created the same file. Since __dirname is the archive's own path,
  // '..' leads to the temporary folder, where writing works. The asynchronous calls are awaited
  // one after another, and the application exits after the last.
  Pack({{"package.json", R"({"main": "main.js"})"},
        {"index.html", page},
        {"lib/data.json", R"({"n": 7})"},
        {"main.js", R"JS(
const fs = require('fs');
const path = require('path');
const { app } = require('brontile');
const log = (...parts) => console.log(parts.join(' '));
const page = path.join(__dirname, 'index.html');
const expected = fs.readFileSync(process.env.PACKED_PAGE);
const check = (label, fn) => { try { log(label, fn()); } catch (e) { log(label, e.code, e.message); } };
check('readFileSync', () => fs.readFileSync(page).equals(expected));
check('readFileSync utf8', () => fs.readFileSync(path.join(__dirname, 'lib/data.json'), 'utf8'));
check('statSync', () => { const s = fs.statSync(page); return [s.size, s.isFile(), s.isDirectory()].join(); });
check('statSync dir', () => { const s = fs.statSync(path.join(__dirname, 'lib')); return [s.size, s.isFile(), s.isDirectory()].join(); });
check('existsSync', () => [fs.existsSync(page), fs.existsSync(path.join(__dirname, 'nothing')), fs.existsSync(__dirname)].join());
check('readdirSync', () => fs.readdirSync(__dirname).sort().join());
check('readdirSync types', () => fs.readdirSync(__dirname, { withFileTypes: true }).map((d) => d.name + ':' + d.isDirectory()).sort().join());
check('realpathSync', () => fs.realpathSync(path.join(__dirname, 'lib', '..', 'index.html')) === page);
check('missing', () => fs.readFileSync(path.join(__dirname, 'nothing')));
check('directory read', () => fs.readFileSync(path.join(__dirname, 'lib')));
check('writeFileSync', () => fs.writeFileSync(path.join(__dirname, 'new.txt'), 'x'));
check('mkdirSync', () => fs.mkdirSync(path.join(__dirname, 'folder')));
check('write beside', () => { fs.writeFileSync(path.join(__dirname, '..', 'beside.txt'), 'x'); return 'written'; });
const out = (name) => path.join(__dirname, '..', name);
check('copyFileSync out', () => { fs.copyFileSync(page, out('copied')); return fs.readFileSync(out('copied')).equals(expected); });
check('copyFileSync exclusive', () => fs.copyFileSync(page, out('copied'), fs.constants.COPYFILE_EXCL));
check('copyFileSync in', () => fs.copyFileSync(page, path.join(__dirname, 'copy.html')));
check('openSync w', () => fs.openSync(page, 'w'));
check('openSync read-write', () => fs.openSync(page, fs.constants.O_RDWR));
(async () => {
  log('promises.readFile', (await fs.promises.readFile(page)).equals(expected));
  log('readFile', await new Promise((resolve) => fs.readFile(page, (e, bytes) => resolve(e ? e.code : bytes.equals(expected)))));
  log('stat', await new Promise((resolve) => fs.stat(page, (e, s) => resolve(e ? e.code : s.size))));
  log('readdir', await new Promise((resolve) => fs.readdir(path.join(__dirname, 'lib'), (e, names) => resolve(e ? e.code : names.join()))));
  log('readFile missing', await new Promise((resolve) => fs.readFile(page + '.gone', (e) => resolve(e && e.code))));
  const chunks = [];
  for await (const chunk of fs.createReadStream(page)) chunks.push(chunk);
  log('createReadStream', Buffer.concat(chunks).equals(expected));
  log('writeFile', await new Promise((resolve) => fs.writeFile(path.join(__dirname, 'x'), 'x', (e) => resolve(e && e.code))));
  log('createWriteStream', await new Promise((resolve) => fs.createWriteStream(path.join(__dirname, 'y')).on('error', (e) => resolve(e.code)).on('open', () => resolve('opened'))));
  log('promises.open', await fs.promises.open(page, 'a').then(() => 'opened', (e) => e.code));
  log('copyFile', await new Promise((resolve) => fs.copyFile(page, out('copied-too'), (e) => resolve(e ? e.code : fs.readFileSync(out('copied-too')).equals(expected)))));
  log('promises.copyFile', await fs.promises.copyFile(path.join(__dirname, 'lib/data.json'), out('data.json')).then(() => fs.readFileSync(out('data.json'), 'utf8'), (e) => e.code));
  app.whenReady().then(() => app.exit(0));
})();
)JS"}});
  // The reference copy lies outside the archive, so the script compares what it reads from the
  // archive with bytes from an ordinary file. It must exist before the run, as the script loads it
  // at the start.
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("page-bytes"), page));
  // Called directly and not through Run, because the script also needs PACKED_PAGE in its
  // environment.
  testing::AppOutcome run = testing::RunApplication(
      (temp() / "app.vult").string(), temp_.GetPath(),
      {{"BRONTILE_WINDOW_STATE", (temp() / "windows.json").string()}, {"PACKED_PAGE", (temp() / "page-bytes").string()}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Error messages give paths as if the archive were a folder, for example
  // <temp>/app.vult/nothing.
  const std::string inside = (temp() / "app.vult").string();
  // The items of a braced list must share one type for the loop to deduce it, hence std::string
  // around the plain literals. The closing newline keeps a longer value from matching, so a size
  // of 2780 would not pass for 278.
  for (const std::string& line : {
           std::string("readFileSync true\n"),
           std::string("readFileSync utf8 {\"n\": 7}\n"),
           "statSync " + std::to_string(page.size()) + ",true,false\n",
           std::string("statSync dir 0,false,true\n"),
           std::string("existsSync true,false,true\n"),
           std::string("readdirSync index.html,lib,main.js,package.json\n"),
           std::string("readdirSync types index.html:false,lib:true,main.js:false,package.json:false\n"),
           std::string("realpathSync true\n"),
           "missing ENOENT ENOENT: no such file or directory, open '" + inside + "/nothing'\n",
           "directory read EISDIR EISDIR: illegal operation on a directory, open '" + inside + "/lib'\n",
           "writeFileSync EROFS EROFS: read-only file system, open '" + inside + "/new.txt'\n",
           "mkdirSync EROFS EROFS: read-only file system, mkdir '" + inside + "/folder'\n",
           std::string("write beside written\n"),
           std::string("promises.readFile true\n"),
           std::string("readFile true\n"),
           "stat " + std::to_string(page.size()) + "\n",
           std::string("readdir data.json\n"),
           std::string("readFile missing ENOENT\n"),
           std::string("createReadStream true\n"),
           std::string("writeFile EROFS\n"),
           std::string("copyFileSync out true\n"),
           "copyFileSync exclusive EEXIST EEXIST: file already exists, open '" + (temp() / "copied").string() + "'\n",
           "copyFileSync in EROFS EROFS: read-only file system, copyFile '" + inside + "/copy.html'\n",
           "openSync w EROFS EROFS: read-only file system, open '" + inside + "/index.html'\n",
           "openSync read-write EROFS EROFS: read-only file system, open '" + inside + "/index.html'\n",
           std::string("createWriteStream EROFS\n"),
           std::string("promises.open EROFS\n"),
           std::string("copyFile true\n"),
           std::string("promises.copyFile {\"n\": 7}\n"),
       }) {
    // A non-fatal check, so one run reports every line that is absent.
    EXPECT_THAT(run.out, HasSubstr(line));
  }
}

// An application whose main is an ES module ("type": "module") runs from its archive as from its
// folder, and prints the same: static imports of .mjs, .js and .cjs files, a package of its own
// node_modules (its "exports"), the framework, import() and import.meta; a CommonJS main imports an
// archive's .mjs with import(). Imports that cannot be met fail with Node.js's codes.
TEST_F(ArchiveFsAppTest, EsModulesRunFromTheArchiveAsFromTheFolder) {
  // The dep package tests the choice of exports. Its require condition names a file that does not
  // exist, so taking that branch for an import would fail. hidden.js does exist but is not
  // exported, so its refusal comes from the exports map and not from a lookup that found nothing.
  // Likewise ./lib is a real folder, which gives a different code from the absent none.mjs.
  // late.mjs awaits at its top level, so import() has to wait for it before 'late 1' can be
  // printed.
  const std::map<std::string, std::string> files = {
      {"package.json", R"({"type": "module", "main": "main.js"})"},
      {"main.js", R"JS(
import { app } from 'brontile';
import { twice } from './lib/math.mjs';
import { name } from './lib/name.js';
import legacy from './lib/legacy.cjs';
import dep, { version } from 'dep';
import deep from 'dep/extra';
const log = (...parts) => console.log(parts.join(' '));
log('static', twice(21), name, legacy.kind, dep, version, deep);
log('meta', import.meta.url.startsWith('file://') && import.meta.url.endsWith('/main.js'),
    import.meta.resolve('./lib/math.mjs').endsWith('/lib/math.mjs'));
const late = await import('./lib/late.mjs');
log('dynamic', late.default);
for (const specifier of ['./lib/none.mjs', './lib', 'dep/hidden']) {
  try {
    await import(specifier);
    log('imported', specifier);
  } catch (error) {
    log('refused', specifier, error.code);
  }
}
app.whenReady().then(() => app.exit(0));
)JS"},
      {"lib/math.mjs", "export const twice = (n) => n * 2;\n"},
      {"lib/name.js", "export const name = 'module-js';\n"},
      {"lib/legacy.cjs", "module.exports = { kind: 'commonjs' };\n"},
      {"lib/late.mjs", "export default 'late ' + (await Promise.resolve(1));\n"},
      {"node_modules/dep/package.json",
       R"({"name": "dep", "type": "module", "exports": {".": {"import": "./index.js", "require": "./nothing.cjs"},
           "./extra": "./sub/extra.js"}})"},
      {"node_modules/dep/index.js", "export default 'dep';\nexport const version = '1.0';\n"},
      {"node_modules/dep/sub/extra.js", "export default 'extra';\n"},
      {"node_modules/dep/hidden.js", "export default 'hidden';\n"},
  };
  Pack(files);
  // Pack has left the sources in the app folder, so the same files can be run unpacked first.
  testing::AppOutcome folder = Run(temp() / "app");
  testing::AppOutcome packed = Run(temp() / "app.vult");
  // One text serves both runs. It can, because the script prints only whether import.meta.url has
  // the right start and end, not the location, which differs between folder and archive.
  const std::string expected =
      "static 42 module-js commonjs dep 1.0 extra\n"
      "meta true true\n"
      "dynamic late 1\n"
      "refused ./lib/none.mjs ERR_MODULE_NOT_FOUND\n"
      "refused ./lib ERR_UNSUPPORTED_DIR_IMPORT\n"
      "refused dep/hidden ERR_PACKAGE_PATH_NOT_EXPORTED\n";
  EXPECT_EQ(folder.exit_code, 0) << folder.err;
  EXPECT_EQ(folder.out, expected) << folder.err;
  EXPECT_EQ(packed.exit_code, 0) << packed.err;
  EXPECT_EQ(packed.out, expected) << packed.err;

  // A CommonJS main reaches the archive's ES modules with import().
  std::filesystem::remove_all(temp() / "app");
  // Without "type": "module" both main.js and esm/plain.js are CommonJS, while the .mjs files are
  // ES modules by extension. The old app folder is removed first so that none of the previous
  // application's files are packed. The finally lets the application quit even when an import is
  // rejected.
  Pack({{"package.json", R"({"main": "main.js"})"},
        {"main.js", R"JS(
const { app } = require('brontile');
import('./esm/value.mjs').then((m) => {
  console.log('imported ' + m.value + ' ' + require('./esm/plain.js').plain);
  return import('./esm/entry.mjs');
}).then((m) => console.log('entry ' + m.entry)).finally(() => app.whenReady().then(() => app.exit(0)));
)JS"},
        {"esm/value.mjs", "export const value = 'from the archive';\n"},
        {"esm/plain.js", "exports.plain = 'plain';\n"},
        {"esm/entry.mjs", "import { value } from './value.mjs';\nexport const entry = value.length;\n"}});
  testing::AppOutcome commonjs = Run(temp() / "app.vult");
  EXPECT_EQ(commonjs.exit_code, 0) << commonjs.err;
  // 'from the archive' has 16 characters, which is the length entry.mjs exports after its own
  // static import of value.mjs.
  EXPECT_EQ(commonjs.out, "imported from the archive plain\nentry 16\n") << commonjs.err;
}

// A bare import or require that the archive does not hold: resolved beside the archive as Node.js
// would (the planted module runs), unless the archive's package.json keeps its modules inside
// itself; its own node_modules and Node's modules resolve either way.
TEST_F(ArchiveFsAppTest, BareImportsLeaveTheArchiveOnlyWhenItLetsThem) {
  // The planted package sits next to app.vult, where Node.js's walk up through parent folders
  // looks after the archive's own node_modules. It is outside the app folder, so clearing that
  // between cases leaves it in place.
  std::filesystem::create_directories(temp() / "node_modules" / "planted");
  ASSERT_TRUE(base::WriteFile(base::FilePath((temp() / "node_modules" / "planted" / "index.js").string()),
                              "module.exports = 'planted ran';\n"));
  // Both ways of loading are tried, as they fail with different codes: MODULE_NOT_FOUND for
  // require and ERR_MODULE_NOT_FOUND for import. The require line also prints whether the message
  // mentions archiveModulesOnly, so a plain not-found error would print false. Each rejection is
  // handled where it occurs, so the later import of own still runs.
  const std::string main = R"JS(
const { app } = require('brontile');
const log = (...parts) => console.log(parts.join(' '));
log('own', require('own'), require('path').sep);
try { log('require', require('planted')); } catch (error) { log('require', error.code, /archiveModulesOnly/.test(error.message)); }
import('planted').then((m) => log('import', m.default), (error) => log('import', error.code))
  .then(() => import('own')).then((m) => log('own import', m.default), (error) => log('own import', error.message))
  .finally(() => app.whenReady().then(() => app.exit(0)));
)JS";
  struct Case {
    const char* manifest;
    const char* expected;
  } cases[] = {
      {R"({"main": "main.js"})", "own own /\nrequire planted ran\nimport planted ran\nown import own\n"},
      {R"({"main": "main.js", "archiveModulesOnly": true})",
       "own own /\nrequire MODULE_NOT_FOUND true\nimport ERR_MODULE_NOT_FOUND\nown import own\n"},
  };
  // Only the manifest changes between the cases, so any difference in output comes from
  // archiveModulesOnly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    std::filesystem::remove_all(temp() / "app");
    Pack({{"package.json", c.manifest}, {"main.js", main}, {"node_modules/own/index.js", "module.exports = 'own';\n"}});
    testing::AppOutcome packed = Run(temp() / "app.vult");
    EXPECT_EQ(packed.exit_code, 0) << packed.err;
    EXPECT_EQ(packed.out, c.expected) << packed.err;
  }
}

// The packer's archive of the sample application runs as the folder does.
TEST_F(ArchiveFsAppTest, ThePackedSampleRunsAsItsFolderDoes) {
  // Pack handles only the app folder, so the packer is called directly here. The archive is
  // written to the temporary folder and not beside the sample in the source tree.
  const std::filesystem::path out = temp() / "hello.vult";
  const std::string command = "'" BRONTILE_SOURCE_DIR "/scripts/pack-app' '" BRONTILE_SOURCE_DIR "/examples/hello' '" +
                              out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  testing::AppOutcome run = Run(out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The text is written out and not taken from a run of the folder, so a change to what the sample
  // prints must be made here as well.
  EXPECT_EQ(run.out, "the page says: hello from the page\nthe page asks for 2 + 40\nthe page got the answer: 42\n");
}

// A packed file kept beside the archive (--unpack) is still the archive's: the folder beside it
// must be a real directory, and the file must match its integrity record, both for the main
// script's require and its fs reads. What is refused is a clear error with exit code 1, and the
// other file's code never runs.
TEST_F(ArchiveFsAppTest, UnpackedFilesAreCheckedLikePackedOnes) {
  const std::filesystem::path elsewhere = temp() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // The marker appears if this file is executed and also if its text is printed, so a single check
  // covers both require and readFileSync.
  ASSERT_TRUE(base::WriteFile(base::FilePath((elsewhere / "m.js").string()), "console.log('MARKER elsewhere ran');"));
  struct Case {
    const char* name;
    const char* main;
    const char* change;  // "", "edit", "link"
    const char* out;
    // Part of the expected error output, which also selects the exit code: empty means 0, anything
    // else means 1. An empty text is found in any output, so the first case makes no demand on
    // stderr.
    const char* err;
  };
  // Requiring the unchanged file prints 'unpacked ran' while it loads and then its export, m.
  // Reading it would print its source instead.
  const char* kRequire = "console.log(require('./m.js'));";
  const char* kRead = "console.log(require('fs').readFileSync(require('path').join(__dirname, 'm.js'), 'utf8'));";
  const Case cases[] = {
      {"as packed", kRequire, "", "unpacked ran\nm\n", ""},
      {"edited", kRequire, "edit", "", "Integrity check failed for an archive entry"},
      {"edited, read", kRead, "edit", "", "does not match its integrity record"},
      {"linked folder", kRequire, "link", "", "is a link, not a directory"},
      {"linked folder, read", kRead, "link", "", "EIO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(temp() / "app");
    // After a linked case this path is a symbolic link. remove_all deletes the link without
    // following it, so the elsewhere folder keeps its file for the next case.
    std::filesystem::remove_all(temp() / "app.vult.unpacked");
    Pack({{"package.json", R"({"main": "main.js"})"},
          {"main.js", c.main},
          {"m.js", "console.log('unpacked ran'); module.exports = 'm';"}},
         "--unpack 'm.js'");
    const std::filesystem::path unpacked = temp() / "app.vult.unpacked";
    // Makes sure the packer really left the file beside the archive; otherwise the edit and link
    // cases would not test an unpacked file.
    ASSERT_TRUE(std::filesystem::is_regular_file(unpacked / "m.js"));
    if (std::string(c.change) == "edit") {
      ASSERT_TRUE(base::WriteFile(base::FilePath((unpacked / "m.js").string()), "console.log('MARKER edited ran');"));
    } else if (std::string(c.change) == "link") {
      // The real directory has to go first, because a symbolic link cannot be created at a path
      // that already exists. Through the link, m.js is then the file in elsewhere.
      std::filesystem::remove_all(unpacked);
      std::filesystem::create_directory_symlink(elsewhere, unpacked);
    }
    testing::AppOutcome run = Run(temp() / "app.vult");
    EXPECT_EQ(run.exit_code, *c.err ? 1 : 0) << run.err;
    // Compared in full, so a refused case must print nothing at all to stdout.
    EXPECT_EQ(run.out, c.out);
    EXPECT_THAT(run.err, HasSubstr(c.err));
    EXPECT_THAT(run.out + run.err, ::testing::Not(HasSubstr("MARKER")));
  }
  // Packing again over a linked folder puts a real directory in its place and leaves the other
  // folder as it was.
  Pack({{"m.js", "module.exports = 'again';"}}, "--unpack 'm.js'");
  // The last case in the table leaves the link in place, and this check depends on that: with an
  // unlinked case at the end, Pack would have no link to replace. is_directory follows links and
  // would be true for one as well, so the link is ruled out separately.
  EXPECT_FALSE(std::filesystem::is_symlink(temp() / "app.vult.unpacked"));
  EXPECT_TRUE(std::filesystem::is_directory(temp() / "app.vult.unpacked"));
  // A packer that cleared the old folder through the link would have deleted this file.
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "m.js"));
}

}  // namespace
}  // namespace runtime
