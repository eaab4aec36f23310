/*
 * Checks the archive reader against archives built on the spot: a test fills an ArchiveWriter or
 * writes header JSON by hand, saves the result in its own temporary directory, then looks up,
 * lists, extracts or reads entries. Open() and a local AppArchive give an object private to the
 * test, while GetOrOpenArchive and ReadFileWithArchiveSupport go through the cache keyed by path,
 * which outlives the test. An archive rewritten after a successful cached open would still be
 * answered by the old object, so archive files get their final bytes before the cached calls reach
 * them.
 */
#include "runtime/common/archive/app_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fuzz/corpus_files.h"
#include "fuzz/runtime_archive/archive_header_input.h"
#include "runtime/common/archive/tests/archive_writer.h"

namespace runtime {
namespace {

using testing::ArchiveWriter;
namespace fs = std::filesystem;

// Answers an empty string both for an empty file and for one that cannot be opened, so a caller
// that needs the file to exist has to check for that itself.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class AppArchiveTest : public ::testing::Test {
 protected:
  // The directory name is new for each test, which matters because the archive cache and the
  // remembered directory checks are keyed by path and last for the whole process. mkdtemp fills in
  // the X characters in place, hence the writable array. A fatal failure here keeps the test body
  // from running.
  void SetUp() override {
    char pattern[] = "/tmp/brontile-archive-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Archives opened through the cache may still hold descriptors to files in this directory; on
  // POSIX systems the names can be removed all the same.
  void TearDown() override { fs::remove_all(dir_); }

  // A fresh archive object with its header read (not through the process-wide cache).
  std::unique_ptr<AppArchive> Open(const fs::path& path) {
    // A header that fails to read marks the test as failed but the object is still returned, never
    // null. ASSERT_TRUE cannot be used here, since it returns from the function without a value.
    auto archive = std::make_unique<AppArchive>(path);
    EXPECT_TRUE(ReadArchiveHeader(*archive)) << path;
    return archive;
  }

  // The order of the calls fixes the data offsets: main.js takes bytes 0 to 18, lib/util.js 19 to
  // 39, and empty.txt sits at 40 with no bytes. The unpacked addon and the links add nothing to
  // the data. One link names a directory and the other a file, so both kinds of target are
  // covered.
  ArchiveWriter Sample() {
    ArchiveWriter writer;
    writer.AddFile("main.js", "console.log('hi');\n", {.executable = true});
    writer.AddFile("lib/util.js", "module.exports = 42;\n");
    writer.AddFile("empty.txt", "");
    writer.AddFile("native/addon.node", "BINARY", {.unpacked = true});
    writer.AddLink("current", "lib");
    writer.AddLink("entry.js", "main.js");
    return writer;
  }

  fs::path dir_;
};

// Compares each answer with the raw bytes of the file, so an offset that is wrong by the size of
// any header part shows up as different content.
TEST_F(AppArchiveTest, OffsetsAreAbsoluteAndPointAtTheEntryBytes) {
  fs::path path = dir_ / "app.vult";
  uint32_t header_size = Sample().Write(path);
  auto archive = Open(path);
  // Write() answers the size of the header block alone; the 8 more bytes are the size pickle in
  // front of it, two 32-bit numbers.
  EXPECT_EQ(archive->data_offset(), header_size + 8);

  const std::string file = ReadAll(path);
  struct Case {
    const char* inner;
    uint64_t relative;
    std::string bytes;
    bool executable;
  } cases[] = {
      {"main.js", 0, "console.log('hi');\n", true},
      {"lib/util.js", 19, "module.exports = 42;\n", false},
      {"empty.txt", 40, "", false},
  };
  // The expected offset is the start of the data plus the bytes of the entries added earlier, for
  // example 19 for lib/util.js after the 19 bytes of main.js.
  for (const Case& c : cases) {
    ArchiveFileInfo info;
    ASSERT_TRUE(GetArchiveFileInfo(*archive, c.inner, &info)) << c.inner;
    EXPECT_FALSE(info.unpacked);
    EXPECT_EQ(info.executable, c.executable) << c.inner;
    EXPECT_EQ(info.offset, header_size + 8 + c.relative) << c.inner;
    EXPECT_EQ(info.size, c.bytes.size()) << c.inner;
    // For empty.txt the offset equals the length of the file, since 40 is also the size of all the
    // data. substr accepts a start equal to the length and answers an empty string; one byte
    // further would throw.
    EXPECT_EQ(file.substr(info.offset, info.size), c.bytes) << c.inner;
    EXPECT_FALSE(info.integrity.has_value());
  }
}

// Covers how a path is cut into components and when a link is followed: a link in the last place
// is reported as a link, while one in the middle leads on into its target.
TEST_F(AppArchiveTest, PathLookupsFollowTheSeparatorRules) {
  fs::path path = dir_ / "app.vult";
  Sample().Write(path);
  auto archive = Open(path);

  struct Case {
    const char* inner;
    bool found;
    ArchiveEntryType type;
  } cases[] = {
      {"", true, ArchiveEntryType::kDirectory},             // the root
      {"lib", true, ArchiveEntryType::kDirectory},
      {"lib/util.js", true, ArchiveEntryType::kFile},
      {"lib\\util.js", true, ArchiveEntryType::kFile},      // either separator
      {"lib//main.js", true, ArchiveEntryType::kFile},      // an empty component leads to the root
      {"lib/", true, ArchiveEntryType::kDirectory},         // a trailing separator answers the root
      {"current", true, ArchiveEntryType::kLink},
      {"current/util.js", true, ArchiveEntryType::kFile},   // through a directory link
      {"missing", false, ArchiveEntryType::kFile},
      {"main.js/x", false, ArchiveEntryType::kFile},        // a file has no children
  };
  for (const Case& c : cases) {
    ArchiveEntryStats stats;
    EXPECT_EQ(StatArchiveEntry(*archive, c.inner, &stats), c.found) << c.inner;
    // For a missing entry the type in the table is only a filler, so it is not compared.
    if (c.found) {
      EXPECT_EQ(stats.type, c.type) << c.inner;
    }
  }

  // "lib/" answers the root: listing it lists the root's children.
  std::vector<fs::path> names;
  ASSERT_TRUE(ListArchiveDirectory(*archive, "lib/", &names));
  // The order is part of the expectation: the names come back sorted, not in the order in which
  // Sample() added them.
  EXPECT_EQ(names, (std::vector<fs::path>{"current", "empty.txt", "entry.js", "lib", "main.js", "native"}));
  names.clear();
  // Unlike the stat above, which answers kLink for this same path, listing follows the link and
  // gives the children of lib.
  ASSERT_TRUE(ListArchiveDirectory(*archive, "current", &names));
  EXPECT_EQ(names, std::vector<fs::path>{"util.js"});
  // A file is not an empty directory: listing it fails.
  EXPECT_FALSE(ListArchiveDirectory(*archive, "main.js", &names));
}

// A link has no offset or size of its own, so a file lookup through it must give the numbers of
// the target entry.
TEST_F(AppArchiveTest, LinksAnswerTheirTarget) {
  fs::path path = dir_ / "app.vult";
  Sample().Write(path);
  auto archive = Open(path);

  ArchiveFileInfo link_info, target_info;
  ASSERT_TRUE(GetArchiveFileInfo(*archive, "entry.js", &link_info));
  ASSERT_TRUE(GetArchiveFileInfo(*archive, "main.js", &target_info));
  EXPECT_EQ(link_info.offset, target_info.offset);
  EXPECT_EQ(link_info.size, target_info.size);

  fs::path target;
  ASSERT_TRUE(ResolveArchiveLink(*archive, "entry.js", &target));
  EXPECT_EQ(target, "main.js");
  // A path that is no link resolves to itself, so callers need not find out first what kind of
  // entry they have. Only a path with no entry fails.
  ASSERT_TRUE(ResolveArchiveLink(*archive, "lib/util.js", &target));
  EXPECT_EQ(target, "lib/util.js");
  EXPECT_FALSE(ResolveArchiveLink(*archive, "nowhere", &target));
}

// Three shapes of endless link: two that name each other, one that names itself, and one whose
// target lies below itself, so that each step turns loop into loop/x and the path grows instead of
// repeating. The last shape would get past a check that looks only for a path seen before.
TEST_F(AppArchiveTest, LinkCyclesFailInsteadOfRecursing) {
  ArchiveWriter writer;
  writer.AddLink("a", "b");
  writer.AddLink("b", "a");
  writer.AddLink("self", "self");
  writer.AddLink("loop", "loop/x");
  fs::path path = dir_ / "cycle.vult";
  writer.Write(path);
  auto archive = Open(path);

  ArchiveFileInfo info;
  EXPECT_FALSE(GetArchiveFileInfo(*archive, "a", &info));
  EXPECT_FALSE(GetArchiveFileInfo(*archive, "self", &info));
  EXPECT_FALSE(GetArchiveFileInfo(*archive, "loop", &info));
  std::vector<fs::path> names;
  EXPECT_FALSE(ListArchiveDirectory(*archive, "a", &names));
  ArchiveEntryStats stats;
  // Here the cycle is met in the middle of the path, where even a stat has to follow the link.
  EXPECT_FALSE(StatArchiveEntry(*archive, "a/file", &stats));
  // The link itself still stats as a link.
  EXPECT_TRUE(StatArchiveEntry(*archive, "self", &stats));
  EXPECT_EQ(stats.type, ArchiveEntryType::kLink);
}

// A bad node spoils only its own lookup: the header as a whole must still read, and the failure
// comes from GetArchiveFileInfo. The accepted rows have size 4, like the data written behind the
// header.
TEST_F(AppArchiveTest, FileNodeFieldsAreChecked) {
  struct Case {
    const char* node;
    bool readable;
  } cases[] = {
      {R"({"size": 4, "offset": "0"})", true},
      {R"({"size": 4, "unpacked": true})", true},          // unpacked needs no offset
      {R"({"size": 4, "unpacked": false})", false},        // packed needs one
      {R"({"size": 4, "offset": 0})", false},              // the offset is a string
      {R"({"size": 4, "offset": "12a"})", false},
      {R"({"size": 4, "offset": "-1"})", false},
      {R"({"size": 4, "offset": ""})", false},
      {R"({"size": 4, "offset": "18446744073709551615"})", false},  // overflows with the data offset
      {R"({"size": 4, "offset": "18446744073709551616"})", false},  // above 2^64 - 1
      {R"({"size": -1, "offset": "0"})", false},           // negative size
      {R"({"size": 2147483648, "offset": "0"})", false},   // outside the signed 32-bit range
      {R"({"size": 1.5, "offset": "0"})", false},
      {R"({"offset": "0"})", false},
      {R"("just a string")", false},
      {R"({"size": 4, "offset": "0", "integrity": {"algorithm": "SHA256", "hash": "zz"}})", false},
      {R"({"size": 4, "offset": "0", "integrity": []})", false},
  };
  for (const Case& c : cases) {
    // The node text is pasted in raw, so a row can hold any JSON value, including one that is not
    // an object.
    std::string json = std::string(R"({"files": {"f": )") + c.node + "}}";
    fs::path path = dir_ / "fields.vult";
    ArchiveWriter::WriteWithHeader(path, json, "DATA");
    // Every round writes the same path again, so the archive is opened directly. The process-wide
    // cache would keep answering the first one that opened.
    AppArchive archive(path);
    ASSERT_TRUE(ReadArchiveHeader(archive)) << c.node;
    ArchiveFileInfo info;
    EXPECT_EQ(GetArchiveFileInfo(archive, "f", &info), c.readable) << c.node;
  }
}

// The first table breaks the binary framing and the second the JSON inside a correct frame.
// ArchiveWriter::U32 builds the frames: a payload size of 4, the header size, then the header's
// own payload size and string length. In the last row the string claims 100 bytes while its pickle
// ends right after the length.
TEST_F(AppArchiveTest, BadHeadersFailAndAreNotCached) {
  std::string valid_json = R"({"files": {}})";
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"short size pickle", ArchiveWriter::U32(4) + "ab"},
      {"header larger than the file", ArchiveWriter::U32(4) + ArchiveWriter::U32(1000) + "xxxx"},
      {"header size near 2^32", ArchiveWriter::U32(4) + ArchiveWriter::U32(0xFFFFFFF8u)},
      {"size pickle payload too large", ArchiveWriter::U32(8) + ArchiveWriter::U32(4)},
      {"negative string length", ArchiveWriter::U32(4) + ArchiveWriter::U32(8) +
                                     ArchiveWriter::U32(4) + ArchiveWriter::U32(0x80000000u)},
      {"string longer than its pickle", ArchiveWriter::U32(4) + ArchiveWriter::U32(8) +
                                            ArchiveWriter::U32(4) + ArchiveWriter::U32(100)},
  };
  for (const Case& c : cases) {
    // The row's index, taken from the distance between its address and the start of the table,
    // gives every case a file of its own.
    fs::path path = dir_ / (std::string("bad-") + std::to_string(&c - cases) + ".vult");
    ArchiveWriter::WriteBytes(path, c.bytes);
    EXPECT_EQ(GetOrOpenArchive(path), nullptr) << c.what;
  }
  // Two texts are valid JSON with a root that is no object, one is cut off, one has text after the
  // value, and one starts with a comment, which strict JSON does not allow.
  for (const char* json : {"[1, 2]", "\"text\"", "{\"files\": ", "{} trailing", "// comment\n{}"}) {
    fs::path path = dir_ / "json.vult";
    ArchiveWriter::WriteWithHeader(path, json, "");
    AppArchive archive(path);
    EXPECT_FALSE(ReadArchiveHeader(archive)) << json;
    ArchiveFileInfo info;
    // An object whose header failed to read still has to answer lookups, with a failure, even for
    // the empty path that otherwise names the root.
    EXPECT_FALSE(GetArchiveFileInfo(archive, "", &info));
  }

  // A failure is not cached: once the file is mended the same path opens.
  fs::path path = dir_ / "later.vult";
  ArchiveWriter::WriteWithHeader(path, "[]", "");
  EXPECT_EQ(GetOrOpenArchive(path), nullptr);
  ArchiveWriter::WriteWithHeader(path, valid_json, "");
  std::shared_ptr<AppArchive> opened = GetOrOpenArchive(path);
  ASSERT_NE(opened, nullptr);
  // Compares the pointers: the second call must hand back the very same object, not another one
  // opened from the same file.
  EXPECT_EQ(GetOrOpenArchive(path), opened);
  EXPECT_GE(GetArchiveFileDescriptor(*opened), 0);

  // A missing file is no archive either.
  EXPECT_EQ(GetOrOpenArchive(dir_ / "missing.vult"), nullptr);
}

// Each of the 300 rounds opens two objects, the node and its files table, so the innermost braces
// lie 601 deep. The braces balance and the text is valid JSON, which leaves the depth as the
// reason for the refusal.
TEST_F(AppArchiveTest, DeepHeaderNestingIsRefused) {
  std::string json;
  for (int i = 0; i < 300; ++i) json += R"({"files": {"d": )";
  json += "{}";
  for (int i = 0; i < 300; ++i) json += "}}";
  fs::path path = dir_ / "deep.vult";
  ArchiveWriter::WriteWithHeader(path, json, "");
  AppArchive archive(path);
  EXPECT_FALSE(ReadArchiveHeader(archive));
}

// The inner scope ends the archive's life before the last checks, because the copies belong to the
// archive and go away with it.
TEST_F(AppArchiveTest, CopyOutWritesAByteIdenticalFileOnce) {
  fs::path path = dir_ / "app.vult";
  Sample().Write(path);
  fs::path copy, again, empty_copy;
  {
    auto archive = Open(path);
    ASSERT_TRUE(CopyArchiveFileOut(*archive, "lib/util.js", &copy));
    // The copy keeps the entry's extension, so code that picks a handler by file name still works
    // on it.
    EXPECT_EQ(copy.extension(), ".js");
    std::string expected_path = (dir_ / "expected.js").string();
    std::ofstream(expected_path, std::ios::binary) << "module.exports = 42;\n";
    // cmp exits with 0 only if both files have the same bytes, which compares the copy without
    // going through ReadAll.
    std::string command = "cmp -s '" + copy.string() + "' '" + expected_path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;

    // The second call answers the same file and does not write it again.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << "changed";
    ASSERT_TRUE(CopyArchiveFileOut(*archive, "lib/util.js", &again));
    EXPECT_EQ(again, copy);
    EXPECT_EQ(ReadAll(again), "changed");

    // An entry without bytes must still produce a file; a copy loop that creates its output on the
    // first write would leave none.
    ASSERT_TRUE(CopyArchiveFileOut(*archive, "empty.txt", &empty_copy));
    EXPECT_TRUE(fs::exists(empty_copy));
    EXPECT_EQ(fs::file_size(empty_copy), 0u);

    // An unpacked entry answers its real file; nothing is copied.
    fs::path unpacked;
    ASSERT_TRUE(CopyArchiveFileOut(*archive, "native/addon.node", &unpacked));
    EXPECT_EQ(unpacked, dir_ / "app.vult.unpacked" / "native/addon.node");
    EXPECT_EQ(ReadAll(unpacked), "BINARY");

    EXPECT_FALSE(CopyArchiveFileOut(*archive, "missing", &unpacked));
  }
  // Destroying the archive deletes its temporary copies.
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(empty_copy));
}

// The cache is never destroyed, so no destructor removes these copies. The exit handler that
// GetArchiveCache registers has to do it.
TEST_F(AppArchiveTest, CachedArchivesDeleteTheirCopiesWhenTheProcessExits) {
  fs::path path = dir_ / "cached.vult";
  Sample().Write(path);
  fs::path record = dir_ / "copy-path.txt";
  // The statement runs in a child process, because the handler runs only at exit. std::exit does
  // not destroy the local shared_ptr, so the copy can go only through the handler. The child
  // leaves the copy's path in a file, as its variables are lost to the parent, and a failure to
  // open or copy shows as exit code 2.
  EXPECT_EXIT(
      {
        std::shared_ptr<AppArchive> archive = GetOrOpenArchive(path);
        fs::path copy;
        if (!archive || !CopyArchiveFileOut(*archive, "main.js", &copy))
          std::exit(2);
        std::ofstream(record) << copy.string();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string copy = ReadAll(record);
  // Without this check an unwritten record would give an empty path, which does not exist either,
  // and the next expectation would pass for nothing.
  ASSERT_FALSE(copy.empty());
  EXPECT_FALSE(fs::exists(copy)) << copy;
}

// The data is only 4 bytes long. The entry big claims far more, while tail starts inside the data
// at 2 but would end at 10, so checking the start alone is not enough. Both sizes fit a signed
// 32-bit number, so the nodes themselves are well formed.
TEST_F(AppArchiveTest, EntryThatPointsPastTheFileIsNotRead) {
  std::string json = R"({"files": {"big": {"size": 2000000000, "offset": "0"},
                                     "tail": {"size": 8, "offset": "2"}}})";
  fs::path path = dir_ / "past.vult";
  ArchiveWriter::WriteWithHeader(path, json, "0123");
  auto archive = Open(path);
  fs::path out;
  EXPECT_FALSE(CopyArchiveFileOut(*archive, "big", &out));
  EXPECT_FALSE(CopyArchiveFileOut(*archive, "tail", &out));
  std::string contents;
  // This path checks the range before it sizes the output string, so the claimed 2000000000 bytes
  // are not allocated.
  EXPECT_FALSE(ReadFileWithArchiveSupport(path / "big", &contents));
  EXPECT_FALSE(ReadFileWithArchiveSupport(path / "tail", &contents));
}

// The names exist in the header, so a lookup by name alone could succeed; joined to the unpacked
// directory, though, ../secret would name a file beside the archive. The backslash spelling is
// tried too because lookups take either separator.
TEST_F(AppArchiveTest, UnpackedPathsCannotLeaveTheUnpackedDirectory) {
  // A crafted header with entries named ".." and "." that are looked up by such paths.
  std::string json = R"({"files": {
      "..": {"files": {"secret": {"size": 1, "unpacked": true}}},
      ".": {"files": {"x": {"size": 1, "unpacked": true}}},
      "ok": {"size": 1, "unpacked": true}}})";
  fs::path path = dir_ / "escape.vult";
  ArchiveWriter::WriteWithHeader(path, json, "");
  auto archive = Open(path);
  fs::path out;
  EXPECT_FALSE(CopyArchiveFileOut(*archive, "../secret", &out));
  EXPECT_FALSE(CopyArchiveFileOut(*archive, "..\\secret", &out));
  EXPECT_FALSE(CopyArchiveFileOut(*archive, "./x", &out));
  // An ordinary name passes, which shows that the refusals above are due to the dots. No unpacked
  // file was written here: the call answers the path without needing a file there.
  ASSERT_TRUE(CopyArchiveFileOut(*archive, "ok", &out));
  EXPECT_EQ(out, dir_ / "escape.vult.unpacked" / "ok");
}

// The unpacked directory is the archive's only as a real directory beside it, and its files are
// read only while they match their integrity records.
TEST_F(AppArchiveTest, UnpackedFilesNeedARealDirectoryAndMatchTheirRecords) {
  const fs::path path = dir_ / "checked.vult";
  const fs::path unpacked = dir_ / "checked.vult.unpacked";
  ArchiveWriter writer;
  writer.AddFile("m.js", "original", {.unpacked = true, .integrity = true});
  writer.Write(path);
  auto archive = Open(path);
  ArchiveFileInfo info;
  ASSERT_TRUE(GetArchiveFileInfo(*archive, "m.js", &info));
  EXPECT_TRUE(info.unpacked);
  EXPECT_TRUE(info.integrity.has_value());
  std::string contents;
  EXPECT_TRUE(ReadFileWithArchiveSupport(path / "m.js", &contents));
  EXPECT_EQ(contents, "original");

  // The new text has 8 bytes like the old one, so the size still agrees and only the hash can tell
  // them apart.
  std::ofstream(unpacked / "m.js", std::ios::trunc) << "replaced";
  EXPECT_FALSE(ReadFileWithArchiveSupport(path / "m.js", &contents));
  // The bytes were already read into the string when the hash was checked; a failed check has to
  // empty it, so that a caller who ignores the result gets no unverified data.
  EXPECT_EQ(contents, "");

  // The same bytes in another folder, linked in or put there as a file: refused.
  fs::create_directories(dir_ / "other");
  std::ofstream(dir_ / "other" / "m.js") << "original";
  // The file behind the link has the recorded bytes and would match its hash, so the refusal can
  // only come from the directory being a symbolic link.
  fs::remove_all(unpacked);
  fs::create_directory_symlink(dir_ / "other", unpacked);
  fs::path out;
  EXPECT_FALSE(CopyArchiveFileOut(*archive, "m.js", &out));
  EXPECT_FALSE(ReadFileWithArchiveSupport(path / "m.js", &contents));
  // Removes the link itself and not the folder it points to, which frees the name for a plain file
  // in the next step.
  fs::remove(unpacked);
  std::ofstream(unpacked) << "original";
  EXPECT_FALSE(CopyArchiveFileOut(*archive, "m.js", &out));
}

// The split works on the text of the path and asks the file system only whether a candidate is a
// directory. That is why a.vult, which does not exist as a file on disk, still counts as the
// deepest archive in app.vult/a.vult/b.js, with b.js as the inner path.
TEST_F(AppArchiveTest, SplitArchivePathFindsTheDeepestArchive) {
  fs::path archive_path = dir_ / "app.vult";
  Sample().Write(archive_path);
  // Has to exist before the first split, because the answer to whether a path is a directory is
  // remembered for the life of the process.
  fs::create_directories(dir_ / "folder.vult" / "inner");
  fs::path upper = dir_ / "UPPER.VULT";
  Sample().Write(upper);

  struct Case {
    fs::path path;
    bool allow;
    bool found;
    fs::path archive;
    fs::path inner;
  } cases[] = {
      {archive_path / "lib/util.js", false, true, archive_path, "lib/util.js"},
      {archive_path, false, false, {}, {}},
      {archive_path, true, true, archive_path, ""},
      {upper / "main.js", false, true, upper, "main.js"},
      // A directory whose name ends in the extension is no archive: the walk goes past it.
      {dir_ / "folder.vult" / "inner" / "x.js", false, false, {}, {}},
      {archive_path / "a.vult" / "b.js", false, true, archive_path / "a.vult", "b.js"},
      {dir_ / "plain.txt", false, false, {}, {}},
  };
  for (const Case& c : cases) {
    fs::path archive, inner;
    EXPECT_EQ(SplitArchivePath(c.path, &archive, &inner, c.allow), c.found) << c.path;
    if (c.found) {
      EXPECT_EQ(archive, c.archive) << c.path;
      EXPECT_EQ(inner, c.inner) << c.path;
    }
  }
}

// One call serves every source: a packed entry, a link to one, an unpacked file, an entry without
// bytes and a plain file outside any archive. A missing name fails in the archive as well as on
// disk.
TEST_F(AppArchiveTest, ReadFileWithArchiveSupportReadsEveryKind) {
  fs::path archive_path = dir_ / "app.vult";
  Sample().Write(archive_path);
  std::ofstream(dir_ / "plain.txt") << "plain bytes";

  std::string contents;
  ASSERT_TRUE(ReadFileWithArchiveSupport(archive_path / "main.js", &contents));
  EXPECT_EQ(contents, "console.log('hi');\n");
  ASSERT_TRUE(ReadFileWithArchiveSupport(archive_path / "entry.js", &contents));
  EXPECT_EQ(contents, "console.log('hi');\n");
  ASSERT_TRUE(ReadFileWithArchiveSupport(archive_path / "native/addon.node", &contents));
  EXPECT_EQ(contents, "BINARY");
  ASSERT_TRUE(ReadFileWithArchiveSupport(archive_path / "empty.txt", &contents));
  EXPECT_EQ(contents, "");
  ASSERT_TRUE(ReadFileWithArchiveSupport(dir_ / "plain.txt", &contents));
  EXPECT_EQ(contents, "plain bytes");
  EXPECT_FALSE(ReadFileWithArchiveSupport(archive_path / "missing.js", &contents));
  EXPECT_FALSE(ReadFileWithArchiveSupport(dir_ / "missing.txt", &contents));
}

// Covers a record with one hash, a record with block hashes as well, and an entry without a
// record, which is read with no check.
TEST_F(AppArchiveTest, IntegrityIsReadAndVerified) {
  ArchiveWriter writer;
  writer.AddFile("whole.js", "verified bytes", {.integrity = true});
  writer.AddFile("blocks.bin", std::string(10000, 'b'), {.integrity = true, .block_size = 4096});
  writer.AddFile("none.js", "unchecked");
  fs::path path = dir_ / "signed.vult";
  writer.Write(path);
  auto archive = Open(path);

  ArchiveFileInfo info;
  ASSERT_TRUE(GetArchiveFileInfo(*archive, "blocks.bin", &info));
  ASSERT_TRUE(info.integrity.has_value());
  EXPECT_EQ(info.integrity->algorithm, ArchiveHashAlgorithm::kSha256);
  EXPECT_EQ(info.integrity->block_size, 4096);
  // 10000 bytes in blocks of 4096 make two full blocks and a last one of 1808 bytes, so three
  // hashes.
  EXPECT_EQ(info.integrity->block_hashes.size(), 3u);

  std::string contents;
  EXPECT_TRUE(ReadFileWithArchiveSupport(path / "whole.js", &contents));
  EXPECT_TRUE(ReadFileWithArchiveSupport(path / "blocks.bin", &contents));
  EXPECT_TRUE(ReadFileWithArchiveSupport(path / "none.js", &contents));
  fs::path out;
  EXPECT_TRUE(CopyArchiveFileOut(*archive, "whole.js", &out));
}

using AppArchiveDeathTest = AppArchiveTest;

// A changed entry or a record that cannot be checked is an error for the read, not for the process.
TEST_F(AppArchiveTest, IntegrityMismatchFailsTheRead) {
  // Only the hash is set. The first expectation passes with the default algorithm, so the later
  // failures come from the one field each case changes.
  ArchiveIntegrity integrity;
  integrity.hash = Sha256Hex("good", 4);
  EXPECT_TRUE(ValidateArchiveIntegrity("good", 4, integrity));
  EXPECT_FALSE(ValidateArchiveIntegrity("evil", 4, integrity));

  ArchiveIntegrity unsupported = integrity;
  unsupported.algorithm = ArchiveHashAlgorithm::kUnsupported;
  EXPECT_FALSE(ValidateArchiveIntegrity("good", 4, unsupported));

  // The hash of the whole is still right and so is the first block; the second block, od, is
  // compared with the hash of XX. One wrong block must fail the check even when the whole matches.
  ArchiveIntegrity blocks = integrity;
  blocks.block_size = 2;
  blocks.block_hashes = {Sha256Hex("go", 2), Sha256Hex("XX", 2)};
  EXPECT_FALSE(ValidateArchiveIntegrity("good", 4, blocks));

  // A tampered packed entry: the header's hash no longer matches the bytes; an entry whose record
  // names another algorithm cannot be found at all. Extraction fails the same way.
  ArchiveWriter writer;
  writer.AddFile("tampered.js", "original", {.integrity = true});
  writer.AddFile("md5.js", "original", {.integrity = true});
  // Has to follow AddFile, which replaces the whole node. Only the algorithm's name changes, while
  // the hash stays a correct SHA-256 of the bytes.
  writer.Node("md5.js")[kArchiveIntegrityKey]["algorithm"] = "MD5";
  fs::path path = dir_ / "tampered.vult";
  writer.Write(path);
  std::string bytes = ReadAll(path);
  // Both entries hold 8 bytes and tampered.js was added first, so its data starts 16 bytes before
  // the end of the file. The replacement has the same length and leaves the header and the other
  // entry as they were.
  bytes.replace(bytes.size() - 16, 8, "modified");
  ArchiveWriter::WriteBytes(path, bytes);
  std::string contents;
  EXPECT_FALSE(ReadFileWithArchiveSupport(path / "tampered.js", &contents));
  EXPECT_EQ(contents, "");
  EXPECT_FALSE(ReadFileWithArchiveSupport(path / "md5.js", &contents));
  auto archive = Open(path);
  ASSERT_TRUE(archive);
  ArchiveFileInfo info;
  EXPECT_FALSE(GetArchiveFileInfo(*archive, "md5.js", &info));
  fs::path out;
  EXPECT_FALSE(CopyArchiveFileOut(*archive, "tampered.js", &out));
}

// The second call runs in a child process, and its error output must contain the given text. A
// header may be read once per object; reading it again ends the process instead of returning
// false.
TEST_F(AppArchiveDeathTest, ReadingTheHeaderTwiceIsAnInvariantFailure) {
  fs::path path = dir_ / "app.vult";
  Sample().Write(path);
  AppArchive archive(path);
  ASSERT_TRUE(ReadArchiveHeader(archive));
  EXPECT_DEATH(ReadArchiveHeader(archive), "read twice");
}

// Answers are kept per inner path once found: entries whose names share prefixes, links, doubled
// separators and misses answer the same the second time as the first, and a miss never hides the
// entry another spelling names.
TEST_F(AppArchiveTest, RepeatedLookupsAnswerAsTheFirst) {
  fs::path path = dir_ / "app.vult";
  ArchiveWriter writer;
  writer.AddFile("a/b.js", "1");
  writer.AddFile("a/bc.js", "22");
  writer.AddFile("ab/c.js", "333");
  writer.AddFile("abc.js", "4444");
  writer.AddLink("link", "a");
  writer.Write(path);
  auto archive = Open(path);
  const struct {
    const char* inner;
    int size;  // -1: no such file
  } cases[] = {
      {"a/b.js", 1},  {"a/bc.js", 2},  {"ab/c.js", 3}, {"abc.js", 4},  {"a\\bc.js", 2},
      {"link/b.js", 1}, {"a/b", -1},   {"ab/c", -1},   {"a", -1},      {"a//abc.js", 4},
  };
  // The second round asks the same archive object again, so it meets whatever the first round left
  // behind, misses included. The files have the sizes 1 to 4, so an answer taken from the wrong
  // entry shows in the size.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      ArchiveFileInfo info;
      // A marker that no entry has as its size: after a miss it must still be there, which shows
      // that a failed lookup leaves the caller's size alone.
      info.size = 77;
      const bool found = GetArchiveFileInfo(*archive, c.inner, &info);
      EXPECT_EQ(found, c.size >= 0) << c.inner << " round " << round;
      EXPECT_EQ(info.size, found ? static_cast<uint32_t>(c.size) : 77u) << c.inner;
    }
  }
}

// Every file of $BRONTILE_ARCHIVE_CORPUS, a whole archive, through the fuzzer's walk
// (fuzz/runtime_archive/corpus holds seeds).
TEST(AppArchiveCorpusTest, EveryFileIsWalked) {
  const char* directory = std::getenv("BRONTILE_ARCHIVE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_ARCHIVE_CORPUS is not set";
  // An empty or mistyped directory counts as a failure, since otherwise the test would pass
  // without having walked a single file.
  EXPECT_GT(::fuzz::ForEachCorpusFile(directory, ::fuzz::FeedArchiveFile), 0u);
}

}  // namespace
}  // namespace runtime
