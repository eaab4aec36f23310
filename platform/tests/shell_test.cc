// The desktop shell of the application object: autostart entries checked by the desktop's own
// validator and read back, the recently-used list shared with other programs, jump-list checks,
// the state file, the user's folders and locale.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include <json/writer.h>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "base/strings/utf.h"
#include "platform/icon/icon_theme.h"
#include "platform/locale_info.h"
#include "platform/shell/app_shell.h"
#include "platform/shell/desktop_entry.h"
#include "platform/shell_folders.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Gives a test its own temporary directory and points the shell's files into it. SetUp fills in
// paths but makes no directories besides the root, so a test that writes a file below a
// subdirectory creates that first. The executable's path has spaces on purpose: it has to be
// quoted wherever it lands in a command line. Tests that need other paths change paths_ before
// they build their AppShell.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    paths_.state_file = Path("user-data/shell.json");
    paths_.recent_documents_file = Path("data/recently-used.xbel");
    paths_.autostart_directory = Path("config/autostart");
    paths_.executable = base::FilePath("/opt/My Apps/hello app");
    paths_.application_name = "Hello";
  }
  // Joins the name to the temporary root and creates nothing, so it serves equally for files that
  // are meant to be missing.
  base::FilePath Path(const std::string& name) const { return dir_.GetPath().Append(name); }
  // The result of the read is ignored: a failed read shows up in the caller's expectations about
  // the text, not here.
  std::string Read(const base::FilePath& path) {
    std::string text;
    base::ReadFileToString(path, &text);
    return text;
  }

  base::ScopedTempDir dir_;
  AppShellPaths paths_;
};

TEST(DesktopEntryTest, CommandsSurviveQuotingAndEscaping) {
  // The third command holds the characters that need care inside Exec: quote, backslash, dollar
  // and backtick. A bare percent sign would start a field code, and the trailing empty argument
  // would vanish if it were not written as a pair of quotes.
  const std::vector<std::vector<std::string>> kCommands = {
      {"/usr/bin/plain", "--flag"},
      {"/opt/My Apps/hello app", "--name=two words"},
      {"/bin/x", "quote\"d", "back\\slash", "dollar$HOME", "`tick`", "100%", ""},
      {"/bin/x", "tab\tand\nnewline", " leading"},
  };
  for (const std::vector<std::string>& command : kCommands) {
    // Names the failing command by its first argument, so a command added to the table needs at
    // least two elements.
    SCOPED_TRACE(command[1]);
    std::vector<std::string> back;
    ASSERT_TRUE(ParseExecValue(BuildExecValue(command), &back));
    EXPECT_EQ(back, command);
  }
  // Field codes standing alone are dropped; doubled percent signs are one.
  std::vector<std::string> parsed;
  // %U stands alone as a word and leaves no argument behind, not even an empty one; 50%% inside a
  // word becomes 50%.
  ASSERT_TRUE(ParseExecValue("app %U --x=50%%", &parsed));
  EXPECT_THAT(parsed, ElementsAre("app", "--x=50%"));
  // Refused are a quote that is not closed, a backslash before a character that has no escape (q),
  // and a value without any program.
  for (const char* broken : {"\"unterminated", "\"bad \\q escape\"", ""})
    EXPECT_FALSE(ParseExecValue(broken, &parsed)) << broken;
}

TEST(DesktopEntryTest, ReaderTakesTheMainGroupOnly) {
  // Hidden=true reads as enabled being false. The Exec of the action group comes later in the
  // text, yet must not replace the main group's command.
  std::optional<DesktopEntry> entry = ReadDesktopEntry(
      "# comment\n[Desktop Entry]\nName=Tool\nExec=tool --a\nHidden=true\n[Desktop Action x]\nExec=other\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Tool");
  EXPECT_THAT(entry->command, ElementsAre("tool", "--a"));
  EXPECT_FALSE(entry->enabled);
  // Without the main group, or without an Exec line in it, there is no entry at all rather than
  // one with an empty command.
  EXPECT_FALSE(ReadDesktopEntry("[Other]\nExec=x\n"));
  EXPECT_FALSE(ReadDesktopEntry("[Desktop Entry]\nName=no command\n"));
  EXPECT_FALSE(ReadDesktopEntry(std::string(kMaxDesktopEntrySize + 1, '#')));
}

// A handler entry (one with types) takes its URL as %u, is listed in no menu, and reads back with
// its command and types; the validator accepts it. A type item that no type can be is left out.
TEST(DesktopEntryTest, AHandlerEntryTakesItsUrlAndNamesItsTypes) {
  DesktopEntry entry;
  entry.name = "Main Road";
  entry.command = {"/opt/My Apps/main road", "--open"};
  entry.mime_types = {"x-scheme-handler/mainroad", "x-scheme-handler/second"};
  const std::string text = WriteDesktopEntry(entry);
  // The command has no %u of its own; the writer appends it after the last argument because the
  // entry has types. The reader drops it again as a field code, which is why the command read back
  // equals the one written.
  EXPECT_THAT(text, ::testing::HasSubstr("\nExec=\"/opt/My Apps/main road\" --open %u\nNoDisplay=true\n"
                                         "MimeType=x-scheme-handler/mainroad;x-scheme-handler/second;\n"));
  std::optional<DesktopEntry> read = ReadDesktopEntry(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->command, entry.command);
  EXPECT_EQ(read->mime_types, entry.mime_types);

  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // The validator insists on the .desktop extension, so the file cannot have just any temporary
  // name.
  const base::FilePath file = dir.GetPath().Append("main-road.desktop");
  ASSERT_TRUE(base::WriteFile(file, text));
  std::string output;
  // Starts at a value that is not success, so a call that leaves it untouched cannot pass the
  // check below.
  int exit_code = -1;
  ASSERT_TRUE(base::GetAppOutput({"desktop-file-validate", file.value()}, &output, &exit_code));
  EXPECT_EQ(exit_code, 0) << output;

  // One bad type costs that item alone: the entry is still read and the valid type before it is
  // kept.
  read = ReadDesktopEntry("[Desktop Entry]\nExec=x %u\nMimeType=x-scheme-handler/ok;bad type;\n");
  ASSERT_TRUE(read);
  EXPECT_THAT(read->mime_types, ElementsAre("x-scheme-handler/ok"));
}

// Every file of $BRONTILE_DESKTOP_ENTRY_CORPUS is refused, or read and written back to the same
// command and types.
TEST(DesktopEntryTest, Corpus) {
  std::optional<std::string> directory = base::GetEnv("BRONTILE_DESKTOP_ENTRY_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_DESKTOP_ENTRY_CORPUS is not set";
  for (const base::FilePath& file : base::ListDirectory(base::FilePath(*directory))) {
    SCOPED_TRACE(file.value());
    std::string text;
    // What cannot be read as a file is passed over, not counted as a failure.
    if (!base::ReadFileToString(file, &text)) continue;
    std::optional<DesktopEntry> entry = ReadDesktopEntry(text);
    // Refusing a file is a good outcome; what such a file tests is that the reader gets through
    // it.
    if (!entry) continue;
    // Compares two parses, not two texts: the written form may differ from the corpus file in
    // layout, order and whatever the entry does not carry.
    std::optional<DesktopEntry> again = ReadDesktopEntry(WriteDesktopEntry(*entry));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->command, entry->command);
    EXPECT_EQ(again->mime_types, entry->mime_types);
  }
}

TEST_F(ShellTest, ALoginItemIsAnAutostartEntryTheValidatorAccepts) {
  AppShell shell(paths_);
  LoginItemSettings settings;
  settings.open_at_login = true;
  settings.open_as_hidden = true;
  // The second argument has quotes, a dollar sign and spaces, so both the validator and the read
  // below depend on its escaping.
  settings.arguments = {u"--from-login", u"a \"quoted\" $word"};
  ASSERT_TRUE(shell.SetLoginItemSettings(settings));
  // The entry's file name comes from the application name, with .desktop added.
  const base::FilePath file = paths_.autostart_directory.Append("Hello.desktop");
  ASSERT_TRUE(base::PathExists(file));

  std::string output;
  int exit_code = -1;
  ASSERT_TRUE(base::GetAppOutput({"desktop-file-validate", file.value()}, &output, &exit_code));
  EXPECT_EQ(exit_code, 0) << output;
  // The validator can print warnings and hints and still exit with 0, so the output has to be
  // empty as well.
  EXPECT_EQ(output, "");

  // The desktop starts it telling it that it starts at login, hidden.
  std::string text;
  ASSERT_TRUE(base::ReadFileToString(file, &text));
  // The marker travels as an environment variable set through env, not as an argument, so the
  // application's argument list stays as the caller gave it. Its value is hidden here because of
  // open_as_hidden; an entry that is not hidden gets 1.
  EXPECT_THAT(text, ::testing::HasSubstr("\nExec=env BRONTILE_OPENED_AT_LOGIN=hidden \"/opt/My Apps/hello app\" "));

  // A query carries just the arguments. They select the entry, and the other flags are answers.
  LoginItemSettings options;
  options.arguments = settings.arguments;
  LoginItemSettings read = shell.GetLoginItemSettings(options);
  EXPECT_TRUE(read.open_at_login);
  EXPECT_TRUE(read.open_as_hidden);
  EXPECT_TRUE(read.executable_will_launch_at_login);
  ASSERT_EQ(read.launch_items.size(), 1u);
  // The item shows the application's own command: the env prefix and the marker are taken off
  // again, leaving the executable as path and the caller's arguments.
  EXPECT_EQ(read.launch_items[0], (LaunchItemEntry{u"Hello", u"/opt/My Apps/hello app", u"user", settings.arguments, true}));

  // Other arguments are another entry's; disabling keeps the entry, switching off removes it.
  EXPECT_FALSE(shell.GetLoginItemSettings(LoginItemSettings()).open_at_login);
  // open_at_login is still true in the settings here; enabled alone makes the read below answer
  // false. The entry stays listed, so a disabled item can be told from one that is not there.
  settings.enabled = false;
  ASSERT_TRUE(shell.SetLoginItemSettings(settings));
  read = shell.GetLoginItemSettings(options);
  EXPECT_FALSE(read.open_at_login);
  EXPECT_FALSE(read.executable_will_launch_at_login);
  ASSERT_EQ(read.launch_items.size(), 1u);
  settings.open_at_login = false;
  ASSERT_TRUE(shell.SetLoginItemSettings(settings));
  EXPECT_FALSE(base::PathExists(file));
  EXPECT_TRUE(shell.GetLoginItemSettings(options).launch_items.empty());
}

// Entries older versions wrote read as they were set: the executable alone with the arguments (before
// the entry started the application's folder) and the application's command without the login
// marker. Read, such an entry is written again the way this version writes it, keeping its flags;
// another command's entry stays as it is.
TEST_F(ShellTest, LoginEntriesOlderVersionsWroteReadAsSetAndAreWrittenAnew) {
  // The argument the executable needs to start this application. It has to be set before the
  // shells below are built, and it is what distinguishes this application's entry from another one
  // run by the same executable.
  paths_.launch_arguments = {"/srv/hello app"};
  const base::FilePath file = paths_.autostart_directory.Append("Hello.desktop");
  const std::string header = "[Desktop Entry]\nType=Application\nName=Hello\n";
  // exec is the command as it stands in the file, enabled and hidden are the flags written beside
  // it, and read_as_set says whether the entry counts as this application's.
  const struct {
    const char* name;
    std::string exec;
    bool enabled, hidden;
    bool read_as_set;
  } kCases[] = {
      {"the executable alone", "\"/opt/My Apps/hello app\" --from-login", true, true, true},
      {"without the marker", "\"/opt/My Apps/hello app\" \"/srv/hello app\" --from-login", false, false, true},
      {"another application's", "\"/opt/My Apps/hello app\" /srv/other --from-login", true, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::CreateDirectory(file.DirName()));
    const std::string text = header + "Exec=" + c.exec +
                             "\nX-GNOME-Autostart-enabled=" + (c.enabled ? "true" : "false") +
                             "\nX-Brontile-Open-As-Hidden=" + (c.hidden ? "true" : "false") + "\n";
    ASSERT_TRUE(base::WriteFile(file, text));
    AppShell shell(paths_);
    LoginItemSettings options;
    options.arguments = {u"--from-login"};
    // This read also writes: an entry recognised in an old form is replaced on disk during the
    // call, so the checks of the file below see its new text.
    const LoginItemSettings read = shell.GetLoginItemSettings(options);
    // The second case expects false because its entry is disabled, not because it is unrecognised;
    // it still goes on to the checks of the rewritten file.
    EXPECT_EQ(read.open_at_login, c.read_as_set && c.enabled);
    EXPECT_EQ(read.open_as_hidden, c.read_as_set && c.hidden);
    if (!c.read_as_set) {
      // The third case shares the executable but names /srv/other, so the file has to stay the
      // same byte for byte.
      EXPECT_EQ(Read(file), text);
      continue;
    }
    // The marker is derived from the old entry's hidden flag: the first case becomes hidden, the
    // second 1.
    const std::string marker = c.hidden ? "hidden" : "1";
    // Both old forms end as the same command apart from the marker. The first gains the folder
    // /srv/hello app before --from-login; the second already had it and must not get it twice.
    EXPECT_THAT(Read(file), HasSubstr("\nExec=env BRONTILE_OPENED_AT_LOGIN=" + marker +
                                      " \"/opt/My Apps/hello app\" \"/srv/hello app\" --from-login\n"));
    // Read again, the entry is this version's.
    const std::string rewritten = Read(file);
    EXPECT_EQ(shell.GetLoginItemSettings(options).open_at_login, c.enabled);
    // The rewriting settles after one pass; otherwise each query would touch the user's autostart
    // file again.
    EXPECT_EQ(Read(file), rewritten);
    ASSERT_EQ(read.launch_items.size(), 1u);
    // The item lists the full argument list, with the launch argument ahead of the one the query
    // matched on.
    EXPECT_EQ(read.launch_items[0].arguments, (std::vector<std::u16string>{u"/srv/hello app", u"--from-login"}));
  }
}

TEST_F(ShellTest, RecentDocumentsKeepOtherProgramsEntries) {
  ASSERT_TRUE(base::CreateDirectory(paths_.recent_documents_file.DirName()));
  const std::string other =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\">\n"
      "  <bookmark href=\"file:///other.txt\" added=\"x\">\n    <info><metadata owner=\"http://freedesktop.org\">"
      "<bookmark:applications><bookmark:application name=\"Editor\" exec=\"edit\"/></bookmark:applications>"
      "</metadata></info>\n  </bookmark>\n</xbel>\n";
  ASSERT_TRUE(base::WriteFile(paths_.recent_documents_file, other));
  // The space and the ampersand must be percent-encoded in the URI, giving my%20doc%26.txt. That
  // also keeps a raw ampersand out of the XML.
  ASSERT_TRUE(base::WriteFile(Path("my doc&.txt"), "x"));
  // The type of each document is the shared MIME database's, as other programs list theirs.
  ASSERT_TRUE(base::CreateDirectory(Path("types/mime")));
  // Each line is weight, type and pattern, separated by colons.
  ASSERT_TRUE(base::WriteFile(Path("types/mime/globs2"), "50:text/plain:*.txt\n50:image/png:*.png\n"));
  // Both variables are replaced, the home one with a directory that does not exist, so the types
  // come from the small table above and not from the machine running the test.
  base::ScopedEnvironmentVariable home("XDG_DATA_HOME", Path("no-home").value());
  base::ScopedEnvironmentVariable dirs("XDG_DATA_DIRS", Path("types").value());
  AppShell shell(paths_);
  // The first document is added twice to show that it is listed once. The picture is not created
  // on disk and has its extension in capitals: its type follows from the name, whatever the case.
  shell.AddRecentDocument(Path("my doc&.txt"));
  shell.AddRecentDocument(Path("my doc&.txt"));
  shell.AddRecentDocument(Path("picture.PNG"));
  std::string text = Read(paths_.recent_documents_file);
  const std::string href = "href=\"file://" + dir_.GetPath().value() + "/my%20doc%26.txt\"";
  EXPECT_THAT(text, HasSubstr(href));
  // The first and the last occurrence are at the same place exactly when there is one entry for
  // the document.
  EXPECT_EQ(text.find(href), text.rfind(href)) << "listed twice";
  EXPECT_THAT(text.substr(text.find(href)), HasSubstr("<mime:mime-type type=\"text/plain\"/>"));
  EXPECT_THAT(text.substr(text.find("picture.PNG")), HasSubstr("<mime:mime-type type=\"image/png\"/>"));
  EXPECT_THAT(text, HasSubstr("file:///other.txt"));
  EXPECT_THAT(text, HasSubstr("<bookmark:application name=\"Hello\""));

  shell.ClearRecentDocuments();
  text = Read(paths_.recent_documents_file);
  // Clearing takes out this application's documents but leaves the file in place, with the other
  // program's entry and a closing tag.
  EXPECT_THAT(text, Not(HasSubstr(href)));
  EXPECT_THAT(text, HasSubstr("file:///other.txt"));
  EXPECT_THAT(text, HasSubstr("</xbel>"));
}

// A document another program listed keeps that program's record (its command, count, time,
// groups and whatever else it wrote) when this application adds it, again and again, and when
// this application clears its own.
TEST_F(ShellTest, RecentDocumentsAddedAgainKeepTheOtherProgramsRecordsOfThem) {
  ASSERT_TRUE(base::WriteFile(Path("shared.txt"), "x"));
  ASSERT_TRUE(base::WriteFile(Path("mine.txt"), "x"));
  const std::string uri = "file://" + Path("shared.txt").value();
  // The escaped apostrophes must come back exactly as written, since the comparison below is on
  // text and not on parsed XML.
  const std::string editor =
      "<bookmark:application name=\"Editor\" exec=\"&apos;edit %u&apos;\" modified=\"2020-01-01T00:00:00Z\" "
      "count=\"7\"/>";
  const std::string groups = "<bookmark:groups><bookmark:group>Drafts</bookmark:group></bookmark:groups>";
  // A second metadata block under a different owner, with a single-quoted attribute: it is foreign
  // content that has to be carried along verbatim.
  const std::string other_metadata = "<metadata owner=\"http://example.org/notes\"><note tag='a'/></metadata>";
  ASSERT_TRUE(base::CreateDirectory(paths_.recent_documents_file.DirName()));
  // The entry mixes quoting styles. Its modified attribute uses single quotes while the others use
  // double ones, and since that value has to be replaced, both styles must be understood.
  ASSERT_TRUE(base::WriteFile(
      paths_.recent_documents_file,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\"\n"
      "      xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n"
      "  <bookmark href=\"" + uri + "\" added=\"2020-01-01T00:00:00Z\" modified='2020-01-02T00:00:00Z' owner=\"x\">\n"
      "    <title>Shared</title>\n"
      "    <info>\n      <metadata owner=\"http://freedesktop.org\">\n"
      "        <mime:mime-type type=\"text/x-notes\"/>\n        " + groups + "\n"
      "        <bookmark:applications>\n          " + editor + "\n        </bookmark:applications>\n"
      "        <bookmark:private/>\n      </metadata>\n      " + other_metadata + "\n    </info>\n"
      "  </bookmark>\n</xbel>\n"));
  AppShell shell(paths_);
  // Cuts out the shared document's entry, from its opening tag up to its closing one, or gives an
  // empty string when it is not listed. It reads the file anew on each call, so it shows the state
  // after the latest change.
  auto entry = [&] {
    const std::string text = Read(paths_.recent_documents_file);
    const size_t at = text.find("<bookmark href=\"" + uri);
    return at == std::string::npos ? std::string() : text.substr(at, text.find("</bookmark>", at) - at);
  };
  // The numbers are the use counts expected after the first, second and third addition.
  for (const int count : {1, 2, 3}) {
    SCOPED_TRACE(count);
    shell.AddRecentDocument(Path("shared.txt"));
    const std::string text = Read(paths_.recent_documents_file);
    EXPECT_EQ(text.find(uri), text.rfind(uri)) << "listed twice";
    const std::string listed = entry();
    for (const std::string& kept : {editor, groups, other_metadata, std::string("<title>Shared</title>"),
                                    std::string("added=\"2020-01-01T00:00:00Z\""), std::string("owner=\"x\""),
                                    std::string("<mime:mime-type type=\"text/x-notes\"/>"),
                                    std::string("<bookmark:private/>")})
      EXPECT_THAT(listed, HasSubstr(kept));
    // added keeps its old date while modified is replaced and visited appears, so an addition
    // counts as a fresh use of an existing entry.
    EXPECT_THAT(listed, Not(HasSubstr("2020-01-02"))) << "the entry's modified time is renewed";
    EXPECT_THAT(listed, HasSubstr(" visited=\""));
    const size_t ours = listed.find("<bookmark:application name=\"Hello\"");
    ASSERT_NE(ours, std::string::npos);
    EXPECT_EQ(listed.find("<bookmark:application name=\"Hello\""), listed.rfind("<bookmark:application name=\"Hello\""));
    // Looks at this application's element alone, up to its closing mark, because the editor's
    // record in the same entry has a count too, 7.
    EXPECT_THAT(listed.substr(ours, listed.find("/>", ours) - ours),
                HasSubstr("count=\"" + std::to_string(count) + "\""));
  }
  // Now the list holds one entry this application shares and one it made alone. Clearing strips
  // its record from the first and removes the second whole.
  shell.AddRecentDocument(Path("mine.txt"));
  shell.ClearRecentDocuments();
  const std::string text = Read(paths_.recent_documents_file);
  EXPECT_THAT(text, Not(HasSubstr("mine.txt"))) << "an entry only we listed";
  EXPECT_THAT(text, Not(HasSubstr("name=\"Hello\"")));
  for (const std::string& kept : {editor, groups, other_metadata}) EXPECT_THAT(entry(), HasSubstr(kept));
  EXPECT_THAT(text, HasSubstr("</xbel>"));
}

// The list's command for a document, read as the desktop reads it (the attribute unquoted as a
// shell word, %u given the document's URI, the line split by the shell), starts the
// executable on the application it runs, then the document: reserved characters of either path
// and a bare executable alike.
TEST_F(ShellTest, RecentDocumentsReopenInTheApplicationThatListedThem) {
  ASSERT_TRUE(base::WriteFile(Path("doc.txt"), "x"));
  const std::string uri = "file://" + Path("doc.txt").value();
  // A string passed as an argument; no such folder is created. It combines both kinds of quote, a
  // dollar sign, spaces and a percent sign, which each layer of quoting treats differently.
  const std::string folder = Path("Ann's \"app\" $HOME 100%").value();
  const std::vector<std::vector<std::string>> kLaunches = {{folder}, {}};
  for (const std::vector<std::string>& launch : kLaunches) {
    // The second round adds the same document to the same file with no launch arguments, so the
    // recorded command must be replaced: a leftover from the first round would still name the
    // folder.
    paths_.launch_arguments = launch;
    AppShell(paths_).AddRecentDocument(Path("doc.txt"));
    std::string argv;
    // The exec attribute must unquote to exactly one shell word, or the unpacking into [line]
    // fails. The shell then prints one argument per line. The four backslashes become two in the
    // Python source and one in its string, so printf receives \n. The last line break is stripped
    // to match the joined text below.
    ASSERT_TRUE(base::GetAppOutput(
        {"python3", "-c",
         "import re, shlex, sys, xml.etree.ElementTree as et\n"
         "ns = {'bookmark': 'http://www.freedesktop.org/standards/desktop-bookmarks'}\n"
         "mark = [b for b in et.parse(sys.argv[1]).getroot() if b.get('href') == sys.argv[2]][0]\n"
         "[line] = shlex.split(mark.find('.//bookmark:application', ns).get('exec'))\n"
         "codes = {'%': '%', 'u': shlex.quote(sys.argv[2])}\n"
         "line = re.sub('%(.)', lambda m: codes.get(m.group(1), ''), line)\n"
         "import subprocess\n"
         "sys.stdout.write(subprocess.run(['sh', '-c', 'printf \"%s\\\\n\" ' + line], capture_output=True,"
         " text=True).stdout.rstrip('\\n'))",
         paths_.recent_documents_file.value(), uri},
        &argv));
    // The expected order is executable, launch arguments, document. Joining by line breaks is
    // unambiguous because none of these strings contains one; for the bare executable it gives two
    // lines.
    std::vector<std::string> expected{paths_.executable.value()};
    expected.insert(expected.end(), launch.begin(), launch.end());
    expected.push_back(uri);
    std::string joined;
    for (const std::string& argument : expected) joined += (joined.empty() ? "" : "\n") + argument;
    EXPECT_EQ(argv, joined);
  }
}

// A protocol client's entry and a login item given no program start this application, the
// executable on the folder it runs, as the desktop runs an entry (`gio launch`, %u given the URL):
// reserved characters, quotes and percent signs in either path and in the arguments come through.
TEST_F(ShellTest, ProtocolAndLoginEntriesStartThisApplication) {
  // The fixture leaves these two unset. This test needs them because it launches the protocol
  // entry from the applications directory.
  paths_.applications_directory = Path("data/applications");
  paths_.mime_apps_file = Path("config/mimeapps.list");
  // (No percent sign in the program itself: GLib looks the program up before it expands %%.)
  paths_.executable = Path("bin dir/hello \"app\" $x");
  paths_.launch_arguments = {Path("Ann's \"app\" $HOME 100%").value()};
  const base::FilePath ran = Path("ran");
  ASSERT_TRUE(base::CreateDirectory(paths_.executable.DirName()));
  ASSERT_TRUE(base::WriteFile(paths_.executable, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                                     ran.value() + ".part\" && mv \"" + ran.value() + ".part\" \"" +
                                                     ran.value() + "\"\n"));
  // The desktop starts the script directly, which needs the execute bit.
  ASSERT_EQ(::chmod(paths_.executable.value().c_str(), 0755), 0);
  // Point the launcher's data and configuration at the temporary tree, so that the user's and the
  // system's entries play no part.
  base::ScopedEnvironmentVariable data_home("XDG_DATA_HOME", Path("data").value());
  base::ScopedEnvironmentVariable config_home("XDG_CONFIG_HOME", Path("config").value());
  base::ScopedEnvironmentVariable data_dirs("XDG_DATA_DIRS", Path("no-system-data").value());
  // What the executable (the one program that writes `ran`) was given, one argument a line.
  auto launch = [&](const base::FilePath& entry, const std::string& url) {
    // The file of an earlier launch would end the wait at once and be taken for this launch's
    // result.
    base::DeleteFile(ran);
    std::string output;
    int exit_code = -1;
    const std::string wait = "while [ ! -e \"$2\" ]; do sleep 0.05; done";
    EXPECT_TRUE(base::GetAppOutput({"timeout", "60", "sh", "-c", "gio launch \"$1\" ${3:+\"$3\"} && " + wait, "sh",
                                    entry.value(), ran.value(), url},
                                   &output, &exit_code));
    EXPECT_EQ(exit_code, 0) << output;
    return Read(ran);
  };
  // Both launches must begin with this line: the launch argument comes before the arguments of the
  // entry.
  const std::string app = paths_.launch_arguments[0] + "\n";

  AppShell shell(paths_);
  // An empty program stands for this application, that is the executable together with its launch
  // arguments.
  ProtocolClient client{base::FilePath(), {u"--open", u"50% \"off\""}};
  ASSERT_TRUE(shell.SetAsDefaultProtocolClient("hello", client));
  EXPECT_TRUE(shell.IsDefaultProtocolClient("hello", client));
  // Naming the executable outright is a different client, although the path is the same: it does
  // not stand for the executable run with its launch arguments.
  EXPECT_FALSE(shell.IsDefaultProtocolClient("hello", ProtocolClient{paths_.executable, client.arguments}));
  // The URL arrives last and as one argument, despite its space.
  EXPECT_EQ(launch(paths_.applications_directory.Append("Hello.desktop"), "hello://x?y=1 2"),
            app + "--open\n50% \"off\"\nhello://x?y=1 2\n");

  LoginItemSettings settings;
  settings.open_at_login = true;
  settings.arguments = {u"--hidden", u"a 'b' $c"};
  ASSERT_TRUE(shell.SetLoginItemSettings(settings));
  // This entry has the same file name as the protocol one but lies in the autostart directory.
  // With no URL given, the output ends with the entry's own arguments.
  EXPECT_EQ(launch(paths_.autostart_directory.Append("Hello.desktop"), ""), app + "--hidden\na 'b' $c\n");
  LoginItemSettings options;
  options.arguments = settings.arguments;
  const LoginItemSettings read = shell.GetLoginItemSettings(options);
  EXPECT_TRUE(read.open_at_login);
  ASSERT_EQ(read.launch_items.size(), 1u);
  EXPECT_EQ(read.launch_items[0].arguments,
            (std::vector<std::u16string>{base::Utf8ToUtf16(paths_.launch_arguments[0]), u"--hidden", u"a 'b' $c"}));
}

TEST_F(ShellTest, JumpListsAreCheckedThenKeptPerModelId) {
  ASSERT_TRUE(base::WriteFile(Path("exists.txt"), "x"));
  JumpListItem task;
  task.path = base::FilePath("/bin/true");
  task.title = u"Run";
  JumpListItem separator;
  separator.type = JumpListItem::kSeparator;
  JumpListItem file;
  file.type = JumpListItem::kFile;
  file.path = Path("exists.txt");
  // Copied from the existing file's item, so it differs in the path alone and the path must be
  // what gets it refused.
  JumpListItem missing = file;
  missing.path = Path("missing.txt");
  // Separators are accepted among tasks but not in a custom category. An empty list is fine for
  // recent and frequent, while a custom category must have items.
  const struct {
    const char* label;
    std::vector<JumpListCategory> categories;
    int32_t result;
  } kCases[] = {
      {"tasks with a separator", {{JumpListCategory::kTasks, u"", {task, separator, task}}}, kJumpListOk},
      {"a named category with a file", {{JumpListCategory::kCustom, u"Files", {file}}}, kJumpListOk},
      {"recent and frequent carry nothing", {{JumpListCategory::kRecent, u"", {}}, {JumpListCategory::kFrequent, u"", {}}}, kJumpListOk},
      {"an empty custom category", {{JumpListCategory::kCustom, u"Empty", {}}}, kJumpListCustomCategoryWithoutItems},
      {"a separator in a custom category", {{JumpListCategory::kCustom, u"Files", {file, separator}}}, kJumpListInvalidSeparator},
      {"a missing file", {{JumpListCategory::kCustom, u"Files", {missing}}}, kJumpListFileItemPathNotFound},
  };
  AppShell shell(paths_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<JumpList> list = shell.OpenJumpList(u"app.one");
    ASSERT_TRUE(list->BeginTransaction());
    EXPECT_EQ(list->AppendCategories(c.categories), c.result);
    // The cases share one shell and one id, so each transaction is dropped before the next case
    // begins its own.
    list->AbortTransaction();
  }
  std::unique_ptr<JumpList> list = shell.OpenJumpList(u"app.one");
  // Even an empty list of categories is an error outside a transaction.
  EXPECT_EQ(list->AppendCategories({}), kJumpListError) << "no transaction";
  int32_t slots = 0;
  // Filled beforehand to show that beginning a transaction replaces the contents instead of adding
  // to them.
  std::vector<JumpListItem> removed{task};
  ASSERT_TRUE(list->BeginTransaction(&slots, &removed));
  EXPECT_EQ(slots, 10);
  EXPECT_TRUE(removed.empty());
  ASSERT_EQ(list->AppendCategories(kCases[0].categories), kJumpListOk);
  ASSERT_TRUE(list->CommitTransaction());

  // A fresh shell reads the state file: the list is kept under its id, and items the user removed
  // (as the desktop would record them) come back from the next transaction.
  AppShell reread(paths_);
  // The three items are task, separator, task: the separator is stored as an item of its own.
  EXPECT_EQ(reread.state()["jumpLists"]["app.one"]["categories"][0]["items"].size(), 3u);
  std::string state = Read(paths_.state_file);
  // Replacing zero characters inserts the text. The file holds a single jump list, so the first
  // "categories" belongs to app.one and the new key becomes its neighbour.
  state.replace(state.find("\"categories\""), 0, "\"removed\" : [" + Json::writeString(Json::StreamWriterBuilder(), JumpListItemToJson(file)) + "],");
  ASSERT_TRUE(base::WriteFile(paths_.state_file, state));
  // A new shell is built after the edit, so what it reports comes from the changed file and not
  // from a state loaded earlier.
  AppShell with_removed(paths_);
  // The caller may pass null for the slot count when it wants just the removed items.
  ASSERT_TRUE(with_removed.OpenJumpList(u"app.one")->BeginTransaction(nullptr, &removed));
  EXPECT_THAT(removed, ElementsAre(file));
  ASSERT_TRUE(with_removed.OpenJumpList(u"app.one")->Delete());
  EXPECT_FALSE(AppShell(paths_).state()["jumpLists"].isMember("app.one"));
}

TEST_F(ShellTest, ProtocolClientsBadgeAndModelIdAreKeptInTheStateFile) {
  AppShell shell(paths_);
  // Until one is set, the id is made from the prefix brontile. and the application name.
  EXPECT_EQ(shell.GetAppUserModelId(), u"brontile.Hello");
  shell.SetAppUserModelId(u"com.example.hello");
  ProtocolClient client{paths_.executable, {u"--open"}};
  EXPECT_FALSE(shell.IsDefaultProtocolClient("hello", client));
  EXPECT_TRUE(shell.SetAsDefaultProtocolClient("hello", client));
  // An empty protocol name and a negative badge count are refused, whereas a badge without a
  // number is accepted and its count reads back as null.
  EXPECT_FALSE(shell.SetAsDefaultProtocolClient("", client));
  EXPECT_FALSE(shell.SetBadgeCount(-1));
  EXPECT_TRUE(shell.SetBadgeCount(std::nullopt));

  AppShell reread(paths_);
  EXPECT_EQ(reread.GetAppUserModelId(), u"com.example.hello");
  EXPECT_TRUE(reread.IsDefaultProtocolClient("hello", client));
  // The arguments are part of a client's identity: the same program without --open is not the
  // registered one.
  EXPECT_FALSE(reread.IsDefaultProtocolClient("hello", ProtocolClient{paths_.executable, {}}));
  // The protocol is taken from the URL and compared without regard to case; one that has no client
  // gives an empty name.
  EXPECT_EQ(reread.GetApplicationNameForProtocol("HELLO://x"), u"Hello");
  EXPECT_EQ(reread.GetApplicationNameForProtocol("other://x"), u"");
  EXPECT_TRUE(reread.state()["badge"]["count"].isNull());
  EXPECT_TRUE(reread.RemoveAsDefaultProtocolClient("hello", client));
  // Asked of a new shell, so the removal must have reached the state file.
  EXPECT_FALSE(AppShell(paths_).GetProtocolClient("hello:x"));

  // A damaged state file starts afresh, and so does one nested past the reader's limit.
  ASSERT_TRUE(base::WriteFile(paths_.state_file, "{broken"));
  EXPECT_TRUE(AppShell(paths_).state().empty());
  // The brackets balance, 1500 opening and 1500 closing, so the depth is what is being tried here
  // and not a syntax error.
  ASSERT_TRUE(base::WriteFile(paths_.state_file, std::string(1500, '[') + std::string(1500, ']')));
  EXPECT_TRUE(AppShell(paths_).state().empty());
}

TEST(LocaleInfoTest, CountryCodes) {
  // The codeset after the dot and the modifier after the at sign are cut off, and the country is
  // put in capitals: pt_br@latin gives BR. A country is exactly two letters, so USA and 1C give
  // nothing.
  const struct {
    const char* locale;
    const char* country;
  } kCases[] = {{"de_AT.UTF-8", "AT"}, {"pt_br@latin", "BR"}, {"en", ""}, {"C", ""}, {"x_USA", ""}, {"ab_1C", ""}};
  for (const auto& c : kCases) EXPECT_EQ(CountryCodeFromLocaleName(c.locale), c.country) << c.locale;
  // LC_ALL outranks the other locale variables, so the settings of the machine running the test do
  // not matter.
  base::ScopedEnvironmentVariable all("LC_ALL", "fr_CA.UTF-8");
  EXPECT_EQ(GetLocaleCountryCode(), "CA");
  // The list is split at colons in order of preference. The second fr_CA is dropped, and
  // underscores turn into the hyphens of language tags.
  base::ScopedEnvironmentVariable language("LANGUAGE", "fr_CA:en_GB:fr_CA");
  EXPECT_THAT(GetPreferredLanguages(), ElementsAre("fr-CA", "en-GB"));
}

TEST_F(ShellTest, UserFoldersFollowTheUserDirsFile) {
  // HOME has to be replaced too: it is expanded inside the file and is the base of the folders the
  // file does not list.
  base::ScopedEnvironmentVariable home("HOME", dir_.GetPath().value());
  base::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", Path("config").value());
  ASSERT_TRUE(base::CreateDirectory(Path("config")));
  ASSERT_TRUE(base::WriteFile(Path("config/user-dirs.dirs"),
                              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_MUSIC_DIR=\"/srv/music\"\n"));
  base::FilePath path;
  // Three ways to an answer: $HOME/Schreibtisch is expanded, /srv/music is taken as it is, and the
  // videos folder, absent from the file, falls back to Videos under HOME. The end marker of the
  // enumeration is no folder and is refused.
  ASSERT_TRUE(GetUserFolderPath(DIR_USER_DESKTOP, &path));
  EXPECT_EQ(path, Path("Schreibtisch"));
  ASSERT_TRUE(GetUserFolderPath(DIR_USER_MUSIC, &path));
  EXPECT_EQ(path, base::FilePath("/srv/music"));
  ASSERT_TRUE(GetUserFolderPath(DIR_USER_VIDEOS, &path));
  EXPECT_EQ(path, Path("Videos"));
  EXPECT_FALSE(GetUserFolderPath(USER_FOLDER_END, &path));
}

TEST_F(ShellTest, FileIconsComeFromTheIconThemeOfTheFilesType) {
  // Types and icons are both looked up below these directories, so the themes installed on the
  // machine cannot supply a match.
  base::ScopedEnvironmentVariable data("XDG_DATA_HOME", Path("share").value());
  base::ScopedEnvironmentVariable dirs("XDG_DATA_DIRS", Path("none").value());
  ASSERT_TRUE(base::CreateDirectory(Path("share/mime")));
  // A name like b.my.log matches both log patterns; the one with weight 60 has to win over the one
  // with 50.
  ASSERT_TRUE(base::WriteFile(Path("share/mime/globs2"), "50:text/plain:*.txt\n50:text/x-log:*.log\n60:text/x-mylog:*.my.log\n"));
  for (const char* icon : {"16x16/mimetypes/text-plain.png", "48x48/mimetypes/text-plain.png",
                           "32x32/mimetypes/text-x-generic.png", "32x32/mimetypes/unknown.png"}) {
    base::FilePath file = Path(std::string("share/icons/hicolor/") + icon);
    ASSERT_TRUE(base::CreateDirectory(file.DirName()));
    // The content is no real image. These lookups return paths, so the file's name and place are
    // what count.
    ASSERT_TRUE(base::WriteFile(file, "png"));
  }
  // The /x files need not exist, since their type follows from the name in any case of letters. An
  // unknown extension gives the general binary type, while a directory is recognised on disk.
  EXPECT_EQ(GetMimeTypeForFile(base::FilePath("/x/a.TXT")), "text/plain");
  EXPECT_EQ(GetMimeTypeForFile(base::FilePath("/x/b.my.log")), "text/x-mylog");
  EXPECT_EQ(GetMimeTypeForFile(base::FilePath("/x/c.bin")), "application/octet-stream");
  EXPECT_EQ(GetMimeTypeForFile(dir_.GetPath()), "inode/directory");
  // Size 16 has an exact match. For 40 the choice is between 16 and 48, and 48 is nearer, 8 away
  // against 24.
  EXPECT_EQ(FindFileIconPath(base::FilePath("/x/a.txt"), 16), Path("share/icons/hicolor/16x16/mimetypes/text-plain.png"));
  EXPECT_EQ(FindFileIconPath(base::FilePath("/x/a.txt"), 40), Path("share/icons/hicolor/48x48/mimetypes/text-plain.png"));
  // No icon is named for text/x-log, so the generic one for text is used, at 32 because it has no
  // other size. A type with no generic icon here ends at unknown.
  EXPECT_EQ(FindFileIconPath(base::FilePath("/x/a.log"), 16), Path("share/icons/hicolor/32x32/mimetypes/text-x-generic.png"));
  EXPECT_EQ(FindFileIconPath(base::FilePath("/x/a.bin"), 16), Path("share/icons/hicolor/32x32/mimetypes/unknown.png"));
}

}  // namespace
}  // namespace platform
