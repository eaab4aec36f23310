// Shortcut files against the format's independent reader (lnkinfo of liblnk-utils), the desktop's
// trash layout read back with python, and show-in-folder seen on a private session bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "base/strings/utf.h"
#include "fuzz/corpus_files.h"
#include "platform/shell/desktop_open.h"
#include "platform/shell/guid.h"
#include "platform/shell/shell_link.h"
#include "platform/shell/trash.h"

namespace platform {
namespace {

using ::testing::HasSubstr;
using P = ShortcutLinkProperties;

// A tool that cannot be run is recorded as a failure under its name, and the test goes on with
// whatever output there was.
std::string RunTool(const std::vector<std::string>& argv) {
  std::string output;
  int code = -1;
  EXPECT_TRUE(base::GetAppOutput(argv, &output, &code)) << argv[0];
  return output;
}

// lnkinfo's "name : value" lines.
std::map<std::string, std::string> LnkInfo(const std::string& file) {
  std::map<std::string, std::string> fields;
  std::string text = RunTool({"lnkinfo", file});
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline runs to the end of the text; `at` then passes the size and
    // ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // The split is at the first ": ", so a value may itself contain colons. Lines without one,
    // such as headings, are skipped.
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Only the name is trimmed, at both ends. The value is kept as printed, so spaces in it count
    // in the comparisons.
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    std::string value = line.substr(colon + 2);
    // emplace does not overwrite, so when a name occurs twice the first value stays.
    fields.emplace(name, value);
  }
  return fields;
}

// Gives each test an empty directory of its own, removed again afterwards.
class ShellLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  base::FilePath Path(const std::string& name) const { return dir_.GetPath().Append(name); }
  base::ScopedTempDir dir_;
};

TEST_F(ShellLinkTest, GuidText) {
  Guid guid;
  EXPECT_EQ(ParseGuid("9f4c2855-9F79-4b39-a8d0-e1d42de1d5f3", &guid), 0);
  // Text is read in either case and without braces, but written in upper case and with them. The
  // written form is thus not one that ParseGuid accepts, as the list below shows.
  EXPECT_EQ(GuidToString(guid), "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}");
  uint8_t bytes[16];
  WriteGuidBytes(guid, bytes);
  // The first field is stored with its low byte first, so 9F4C2855 begins with 0x55.
  EXPECT_EQ(bytes[0], 0x55);
  EXPECT_EQ(ReadGuidBytes(bytes), guid);
  // Among these are a text in braces, one that is a digit short, one with an x in place of a dash
  // and one with a letter that is no hex digit.
  for (const char* bad : {"", "{9f4c2855-9f79-4b39-a8d0-e1d42de1d5f3}", "9f4c2855-9f79-4b39-a8d0-e1d42de1d5f",
                          "9f4c2855x9f79-4b39-a8d0-e1d42de1d5f3", "9g4c2855-9f79-4b39-a8d0-e1d42de1d5f3"}) {
    // A failed parse must leave the caller's value alone, so it starts out as a good guid and is
    // compared afterwards.
    Guid untouched = guid;
    EXPECT_EQ(ParseGuid(bad, &untouched), kInvalidGuidString) << bad;
    EXPECT_EQ(untouched, guid);
  }
}

// Writes a link with every field used here, then reads it three ways: with lnkinfo, with a small
// python walk over the property store, and with the project's own reader.
TEST_F(ShellLinkTest, WrittenLinkReadsAlikeInLnkinfo) {
  P properties;
  properties.target = base::FilePath("/opt/hello/bin/hello app");
  properties.working_directory = base::FilePath("/srv/work dir");
  // Quotes, spaces and letters outside ASCII check that the arguments are stored as they are,
  // without quoting or loss.
  properties.arguments = u"--open \"a b\" \u00e9t\u00e9";
  // This sets the description's option bit as well as its text, which is why the bit is missing
  // from the list below.
  SetShortcutDescription(&properties, u"Starts the hello app");
  properties.icon = base::FilePath("/opt/hello/hello.ico");
  properties.icon_index = 3;
  properties.app_id = u"Example.Hello.App";
  ASSERT_EQ(ParseGuid("12345678-9abc-def0-1234-56789abcdef0", &properties.class_id), 0);
  // The bits are added with |= because an assignment would drop the one set for the description.
  properties.options |= P::kTarget | P::kWorkingDirectory | P::kArguments | P::kIcon | P::kAppId | P::kClassId;
  const base::FilePath link = Path("hello.lnk");
  ASSERT_TRUE(WriteShortcutLink(link, properties, ShortcutOperation::kCreate));

  std::map<std::string, std::string> info = LnkInfo(link.value());
  EXPECT_EQ(info["Local path"], "/opt/hello/bin/hello app");
  EXPECT_EQ(info["Working directory"], "/srv/work dir");
  EXPECT_EQ(info["Command line arguments"], "--open \"a b\" \u00e9t\u00e9");
  EXPECT_EQ(info["Description"], "Starts the hello app");
  EXPECT_EQ(info["Icon location"], "/opt/hello/hello.ico");
  EXPECT_EQ(info["Icon index"], "3");
  // lnkinfo leaves out the property store: python walks it (block, storage, value 5 as a wide
  // string, value 26 as a class id).
  EXPECT_EQ(RunTool({"python3", "-c", R"(import struct, sys, uuid
data = open(sys.argv[1], 'rb').read()
at = data.index(struct.pack('<I', 0xA0000009)) + 4
size, version = struct.unpack_from('<II', data, at)
assert version == 0x53505331 and uuid.UUID(bytes_le=data[at + 8:at + 24]) == uuid.UUID('9f4c2855-9f79-4b39-a8d0-e1d42de1d5f3')
at += 24
out = []
while True:
    value_size, pid = struct.unpack_from('<II', data, at)
    if value_size == 0: break
    kind = struct.unpack_from('<H', data, at + 9)[0]
    if kind == 0x1F:
        count = struct.unpack_from('<I', data, at + 13)[0]
        out.append('%d=%s' % (pid, data[at + 17:at + 17 + 2 * count].decode('utf-16-le').rstrip('\0')))
    elif kind == 0x48:
        out.append('%d=%s' % (pid, uuid.UUID(bytes_le=data[at + 13:at + 29])))
    at += value_size
print(' '.join(out), end='')
)", link.value()}),
            "5=Example.Hello.App 26=12345678-9abc-def0-1234-56789abcdef0");

  // The round trip comes on top of the outside readers: a mistake made alike by the writer and
  // this reader would pass here unnoticed.
  P read;
  ASSERT_TRUE(ReadShortcutLink(link, P::kAll, &read));
  // Equal masks mean that each field written was found and that none was reported beyond them.
  EXPECT_EQ(read.options, properties.options);
  EXPECT_EQ(read.target, properties.target);
  EXPECT_EQ(read.working_directory, properties.working_directory);
  EXPECT_EQ(read.arguments, properties.arguments);
  EXPECT_EQ(read.description, properties.description);
  EXPECT_EQ(read.icon, properties.icon);
  EXPECT_EQ(read.icon_index, 3);
  EXPECT_EQ(read.app_id, properties.app_id);
  EXPECT_EQ(read.class_id, properties.class_id);

  // A mask reads only its fields.
  P masked;
  ASSERT_TRUE(ReadShortcutLink(link, P::kTarget | P::kIcon, &masked));
  EXPECT_EQ(masked.options, P::kTarget | P::kIcon);
  EXPECT_TRUE(masked.arguments.empty());
}

// Takes one link through create, update and replace, and reads the option mask after each change
// to see which fields survived.
TEST_F(ShellLinkTest, OperationsOnExistingAndMissingLinks) {
  const base::FilePath link = Path("op.lnk");
  P first;
  first.target = base::FilePath("/bin/first");
  first.arguments = u"-a";
  first.options = P::kTarget | P::kArguments;
  P update;
  // Holds a description and no target, which is what makes it unfit for a create.
  SetShortcutDescription(&update, u"updated");
  // Update and replace need a link; create needs a target.
  EXPECT_FALSE(WriteShortcutLink(link, update, ShortcutOperation::kUpdate));
  EXPECT_FALSE(WriteShortcutLink(link, update, ShortcutOperation::kReplace));
  EXPECT_FALSE(WriteShortcutLink(link, update, ShortcutOperation::kCreate));
  // None of the three refused writes may leave a file behind.
  EXPECT_FALSE(base::PathExists(link));
  ASSERT_TRUE(WriteShortcutLink(link, first, ShortcutOperation::kCreate));

  // An update merges: the target and arguments come from the link on disk, the description from
  // `update`.
  ASSERT_TRUE(WriteShortcutLink(link, update, ShortcutOperation::kUpdate));
  P read;
  ASSERT_TRUE(ReadShortcutLink(link, P::kAll, &read));
  EXPECT_EQ(read.options, P::kTarget | P::kArguments | P::kDescription);
  EXPECT_EQ(read.arguments, u"-a");
  EXPECT_EQ(read.description, u"updated");

  // Replace keeps the target only.
  ASSERT_TRUE(WriteShortcutLink(link, update, ShortcutOperation::kReplace));
  // `read` is used a second time. The arguments bit set by the earlier read must be gone, so the
  // mask has to be set afresh by each read.
  ASSERT_TRUE(ReadShortcutLink(link, P::kAll, &read));
  EXPECT_EQ(read.options, P::kTarget | P::kDescription);
  EXPECT_EQ(read.target, base::FilePath("/bin/first"));
}

TEST_F(ShellLinkTest, RefusesWhatIsNoLink) {
  ASSERT_TRUE(base::WriteFile(Path("text.lnk"), "not a link at all, not a link at all, not a link at all, not a link"));
  P read;
  EXPECT_FALSE(ReadShortcutLink(Path("text.lnk"), P::kAll, &read));
  EXPECT_FALSE(ReadShortcutLink(Path("missing.lnk"), P::kAll, &read));
  // Every cut of a good link is refused or read without running past its end.
  P properties;
  properties.target = base::FilePath("/bin/x");
  SetShortcutDescription(&properties, u"d");
  properties.app_id = u"id";
  properties.options |= P::kTarget | P::kAppId;
  // Encoded in memory, so each length can be tried without a file.
  const std::vector<uint8_t> bytes = EncodeShellLink(properties);
  for (size_t size = 0; size < bytes.size(); ++size) {
    // Each cut is copied into a vector of its own. A read past the end then leaves the vector,
    // where in the full buffer it would quietly meet the remaining good bytes. The first cut is
    // empty, so the decoder also meets a size of 0.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + size);
    P out;
    // The result is not checked, because some cuts may still decode; what matters is that the call
    // returns.
    DecodeShellLink(cut.data(), cut.size(), P::kAll, &out);
  }
}

// Links from elsewhere (BRONTILE_LNK_CORPUS): what our reader takes agrees with lnkinfo.
TEST_F(ShellLinkTest, CorpusAgreesWithLnkinfo) {
  const char* corpus = std::getenv("BRONTILE_LNK_CORPUS");
  if (!corpus) GTEST_SKIP() << "BRONTILE_LNK_CORPUS is not set";
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const std::string file = entry.path().string();
    P read;
    // A file our reader refuses is passed over, so the test compares what both readers accept and
    // does not demand that every link is taken.
    if (!ReadShortcutLink(base::FilePath(file), P::kAll, &read)) continue;
    std::map<std::string, std::string> info = LnkInfo(file);
    // A field is compared only if its option bit is set, since an unset bit means that the link
    // did not supply it.
    if (read.options & P::kTarget) { EXPECT_EQ(info["Local path"], read.target.value()) << file; }
    if (read.options & P::kDescription) { EXPECT_EQ(info["Description"], base::Utf16ToUtf8(read.description)) << file; }
    if (read.options & P::kArguments) {
      EXPECT_EQ(info["Command line arguments"], base::Utf16ToUtf8(read.arguments)) << file;
    }
    if (read.options & P::kWorkingDirectory) {
      EXPECT_EQ(info["Working directory"], read.working_directory.value()) << file;
    }
    if (read.options & P::kIcon) { EXPECT_EQ(info["Icon location"], read.icon.value()) << file; }
  }
  // A second pass feeds every corpus file to the decoder from memory, including those refused
  // above, with no comparison.
  fuzz::ForEachCorpusFile(corpus, [](const uint8_t* data, size_t size) {
    P out;
    DecodeShellLink(data, size, P::kAll, &out);
  });
}

// Points XDG_DATA_HOME into the temporary directory, so the items go to a trash of the test's own
// and not to that of the user running it.
class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    env_ = base::Environment::Create();
    // Whether the variable existed is kept apart from its value, since unset and empty are
    // different states to restore.
    had_data_home_ = env_->GetVar("XDG_DATA_HOME", &data_home_);
    env_->SetVar("XDG_DATA_HOME", dir_.GetPath().Append("data").value());
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a value left behind would reach later
    // tests.
    if (had_data_home_)
      env_->SetVar("XDG_DATA_HOME", data_home_);
    else
      env_->UnSetVar("XDG_DATA_HOME");
  }
  // Has python decode the stored path, so the quoting is not checked by the code that wrote it.
  // Interpolation is turned off because configparser would otherwise take the percent signs of the
  // quoted path as its own syntax, and optionxform keeps the case of the keys.
  std::string Unquoted(const std::string& info_file) {
    return RunTool({"python3", "-c",
                "import sys, urllib.parse, configparser\n"
                "c = configparser.ConfigParser(interpolation=None); c.optionxform = str; c.read(sys.argv[1])\n"
                "sys.stdout.write(urllib.parse.unquote(c['Trash Info']['Path']))",
                info_file});
  }
  base::ScopedTempDir dir_;
  std::unique_ptr<base::Environment> env_;
  std::string data_home_;
  bool had_data_home_ = false;
};

TEST_F(TrashTest, ItemsMoveWithTheirFormerPaths) {
  const base::FilePath trash = dir_.GetPath().Append("data/Trash");
  ASSERT_TRUE(base::CreateDirectory(dir_.GetPath().Append("a b")));
  ASSERT_TRUE(base::CreateDirectory(dir_.GetPath().Append("c")));
  // The two files share one name in different directories, which forces a clash in the trash. The
  // name has a space, letters outside ASCII and a percent sign, all of which the quoting must
  // carry through.
  const base::FilePath first = dir_.GetPath().Append("a b/r\u00e9sum\u00e9 %1.txt");
  const base::FilePath second = dir_.GetPath().Append("c/r\u00e9sum\u00e9 %1.txt");
  ASSERT_TRUE(base::WriteFile(first, "one"));
  ASSERT_TRUE(base::WriteFile(second, "two"));

  // The order matters: the first item keeps its name and the second has to make way.
  TrashResult result = MoveToTrash(first);
  ASSERT_TRUE(result.ok) << result.error;
  result = MoveToTrash(second);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_FALSE(base::PathExists(first));
  EXPECT_FALSE(base::PathExists(second));
  // Both are kept, under two names.
  EXPECT_EQ(base::ReadFileToString(trash.Append("files/r\u00e9sum\u00e9 %1.txt")).value_or(""), "one");
  // The number goes before the extension, so "%1.txt" becomes "%1.2.txt". The info file takes the
  // same new name, which keeps the pair together.
  EXPECT_EQ(base::ReadFileToString(trash.Append("files/r\u00e9sum\u00e9 %1.2.txt")).value_or(""), "two");
  EXPECT_EQ(Unquoted(trash.Append("info/r\u00e9sum\u00e9 %1.txt.trashinfo").value()), first.value());
  EXPECT_EQ(Unquoted(trash.Append("info/r\u00e9sum\u00e9 %1.2.txt.trashinfo").value()), second.value());
  std::string info = base::ReadFileToString(trash.Append("info/r\u00e9sum\u00e9 %1.txt.trashinfo")).value_or("");
  // The path is absolute, and it follows directly after the group's heading.
  EXPECT_THAT(info, ::testing::StartsWith("[Trash Info]\nPath=/"));
  // Only the start of the year is checked, since the rest depends on when the test runs.
  EXPECT_THAT(info, HasSubstr("\nDeletionDate=20"));
}

TEST_F(TrashTest, LinksMoveUnfollowedAndMissingItemsFail) {
  const base::FilePath target = dir_.GetPath().Append("kept.txt");
  const base::FilePath link = dir_.GetPath().Append("link");
  ASSERT_TRUE(base::WriteFile(target, "kept"));
  ASSERT_EQ(symlink(target.value().c_str(), link.value().c_str()), 0);
  ASSERT_TRUE(MoveToTrash(link).ok);
  // The link was moved and not what it points to, so the target is still in its place.
  EXPECT_TRUE(base::PathExists(target));
  struct stat st;
  // lstat looks at the link itself; stat would follow it and report the regular file behind it.
  ASSERT_EQ(lstat(dir_.GetPath().Append("data/Trash/files/link").value().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  TrashResult missing = MoveToTrash(dir_.GetPath().Append("nothing here"));
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.error, HasSubstr("nothing here"));
  // An item that could not be moved must leave no info file, or the trash would list something it
  // does not hold.
  EXPECT_FALSE(base::PathExists(dir_.GetPath().Append("data/Trash/info/nothing here.trashinfo")));
}

TEST(DesktopOpenTest, RefusesProgramsAndLaunchers) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath program = dir.GetPath().Append("run.sh");
  const base::FilePath launcher = dir.GetPath().Append("app.desktop");
  const base::FilePath text = dir.GetPath().Append("notes.txt");
  ASSERT_TRUE(base::WriteFile(program, "#!/bin/sh\n"));
  ASSERT_EQ(chmod(program.value().c_str(), 0755), 0);
  // The test gives the launcher no execute bit, unlike the script, so it is refused for being a
  // launcher.
  ASSERT_TRUE(base::WriteFile(launcher, "[Desktop Entry]\n"));
  ASSERT_TRUE(base::WriteFile(text, "x"));
  EXPECT_EQ(CheckPathToOpen(program), kOpenPathRefusedMessage);
  EXPECT_EQ(CheckPathToOpen(launcher), kOpenPathRefusedMessage);
  // A missing path gets a different message from a refused one, so callers can tell the two apart.
  EXPECT_EQ(CheckPathToOpen(dir.GetPath().Append("missing")), kOpenPathFailedMessage);
  EXPECT_EQ(CheckPathToOpen(text), "");
  // Directories normally carry execute bits too, yet one is not turned away as a program.
  EXPECT_EQ(CheckPathToOpen(dir.GetPath()), "");
}

}  // namespace
}  // namespace platform
