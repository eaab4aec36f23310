// File dialogs and message boxes shown by a real dialog agent (tests/dialog_agent.py, a child
// process): what the dialog is asked, how its answer comes back, and boxes closed by their id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/logging.h"
#include "base/task/message_loop.h"
#include "base/threading/waitable_event.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/image_description.h"
#include "platform/dialog/dialog_runner.h"
#include "runtime/startup/app_identity.h"
#include "runtime/win/file_dialogs.h"
#include "runtime/win/message_box.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fixture that talks to the agent through environment variables and two paths in a fresh temporary
// folder: a log of requests and a FIFO the agent writes to when told to hold. A test sets the
// answer, shows a dialog, then checks both the result and the logged request. Boxes shown
// asynchronously answer through loop_, so those tests have to run it with RunUntil.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    setenv("BRONTILE_DIALOG_AGENT", BRONTILE_DIALOG_AGENT_SCRIPT, 1);
    setenv("DIALOG_LOG", log_file().value().c_str(), 1);
    setenv("DIALOG_FIFO", fifo().value().c_str(), 1);
    // The FIFO has to exist before a holding agent or WaitUntilShown opens it. A new folder for
    // each test keeps mkfifo from failing on a leftover of the same name.
    ASSERT_EQ(mkfifo(fifo().value().c_str(), 0600), 0);
    // Makes this loop's runner the browser thread's, so the answer of an asynchronous box arrives
    // only while RunUntil runs the loop.
    base::SetBrowserThreadTaskRunner(loop_.task_runner());
    // Only errors are collected and reported as handled; lower severities pass through. Tests use
    // errors_ to see whether a close by id found a box.
    base::SetLogMessageHandler([this](base::LogSeverity severity, const char*, int, std::string_view message) {
      if (severity == base::LOG_ERROR) errors_.emplace_back(message);
      return severity == base::LOG_ERROR;
    });
  }
  void TearDown() override {
    // The log handler holds this and the launch hook may hold a pointer to an event local to a
    // test body, so both are dropped before another test can trigger them.
    base::SetLogMessageHandler({});
    platform::SetDialogLaunchHookForTesting({});
    base::SetBrowserThreadTaskRunner(nullptr);
    // The environment belongs to the whole process: an answer left here would reach the agents of
    // the next test. Unsetting a name that a test has already removed does no harm.
    for (const char* name : {"BRONTILE_DIALOG_AGENT", "DIALOG_LOG", "DIALOG_FIFO", "DIALOG_ANSWER"}) unsetenv(name);
  }

  base::FilePath log_file() const { return temp_.GetPath().Append("requests"); }
  base::FilePath fifo() const { return temp_.GetPath().Append("shown"); }

  // Sets the answer for agents started from now on, as a child gets its copy of the environment at
  // launch. It stays in force until the next call, so a table of cases can share one answer, and
  // it has to come before the dialog is shown.
  void Answer(const std::string& answer) { setenv("DIALOG_ANSWER", answer.c_str(), 1); }

  // The requests the agent received since the last call, parsed.
  std::vector<Json::Value> TakeRequests() {
    std::string text;
    base::ReadFileToString(log_file(), &text);
    // Removing the log makes the next call see only later requests. If no agent ran there is no
    // log, text stays empty and so does the result.
    base::DeleteFile(log_file());
    std::vector<Json::Value> requests;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    size_t start = 0;
    // Requests are JSON lines, each ended by a newline. With lines of 10 and 20 characters, start
    // goes 0, 11, 32, and 32 is the size of the text.
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      Json::Value value;
      std::string errors;
      EXPECT_TRUE(reader->parse(text.data() + start, text.data() + end, &value, &errors)) << errors;
      requests.push_back(value);
      start = end + 1;
    }
    return requests;
  }
  // For tests that show one dialog per check. A wrong count is a non-fatal failure, since a
  // function returning a value cannot use ASSERT; with no request it returns a null value, whose
  // members read as empty strings and zeros, so the caller's checks fail instead of crashing.
  Json::Value TakeOnlyOptions() {
    std::vector<Json::Value> requests = TakeRequests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? Json::Value() : requests.front()["options"];
  }

  // Blocks until an agent told to hold says it is showing its dialog.
  void WaitUntilShown() {
    std::string text;
    // Opening a FIFO for reading blocks until a writer opens it, and the read ends when the writer
    // closes it. One call therefore uses up the notice of one agent, and a test that shows two
    // holding boxes needs two calls.
    ASSERT_TRUE(base::ReadFileToString(fifo(), &text));
    EXPECT_EQ(text, "shown\n");
  }

  // Runs the loop until `done` is set; a box that never answers fails after 10 seconds rather
  // than waiting out the agent's 30.
  void RunUntil(const bool& done) {
    base::RunLoop run_loop;
    // Stored where Record's completion can reach it, and replaced by each RunUntil, so a
    // completion ends the loop that is running now and not an earlier one.
    quit_ = run_loop.QuitClosure();
    loop_.task_runner()->PostDelayedTask(base::SourceLocation::Current(), run_loop.QuitClosure(), base::Seconds(10));
    // The box may have answered during an earlier run of the loop; running again would then wait
    // for the timeout. done is a reference because the completion changes it while Run is on the
    // stack.
    if (!done) run_loop.Run();
    EXPECT_TRUE(done) << "the box did not answer";
  }

  // A completion that records the answer and ends RunUntil.
  MessageBoxCallback Record(std::optional<MessageBoxResult>* out, bool* done) {
    // The completion keeps raw pointers to the fixture and to the caller's out and done, so these
    // must outlive the box; tests make sure of it by running until done before they return.
    return base::BindOnce(
        [](DialogTest* test, std::optional<MessageBoxResult>* out, bool* done, int32_t index, bool checked) {
          *out = MessageBoxResult{index, checked};
          *done = true;
          // Comes after done is set, as RunUntil checks done as soon as the loop ends. quit_ is
          // null if the box answers before the first RunUntil.
          if (test->quit_) test->quit_.Run();
        },
        this, out, done);
  }

  base::MessageLoop loop_;
  base::ScopedTempDir temp_;
  base::RepeatingClosure quit_;
  std::vector<std::string> errors_;
};

// --- File dialogs ---

TEST_F(DialogTest, OptionWordsOfTheOpenAndSaveDialogs) {
  // The open dialog starts from 0x1040 and the save dialog from 0x842, and known property bits add
  // to that. The same property can count for one dialog only: 0x100 is among those adding flags to
  // the open dialog, while the save dialog ignores it. The fourth row collects the bits that
  // change nothing for the open dialog.
  const struct {
    bool open;
    int32_t properties;
    uint32_t flags;
  } kCases[] = {
      {true, 0, 0x1040},
      {true, 0x2 | 0x4 | 0x100, 0x1040 | 0x20 | 0x200 | 0x2000000},
      {true, 0x10 | 0x20, 0x1040 | 0x10000000 | 0x2000},
      {true, 0x1 | 0x8 | 0x40 | 0x80 | 0x200, 0x1040},
      {false, 0, 0x842},
      {false, 0x2 | 0x10, 0x842 | 0x10000000 | 0x2000000},
      {false, 0x4 | 0x20 | 0x100, 0x842},
  };
  // An object without "accepted" counts as a dialog that was not accepted, hence the EXPECT_FALSE
  // below; only the request matters here.
  Answer("{}");
  for (const auto& c : kCases) {
    FileDialogSettings settings;
    settings.properties = c.properties;
    std::vector<base::FilePath> paths;
    base::FilePath path;
    EXPECT_FALSE(c.open ? ShowOpenDialogSync(settings, &paths) : ShowSaveDialogSync(settings, &path));
    const std::vector<Json::Value> requests = TakeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["kind"].asString(), c.open ? "open" : "save");
    EXPECT_EQ(requests[0]["options"]["flags"].asUInt(), c.flags) << c.open << " " << c.properties;
  }
}

TEST_F(DialogTest, DefaultPathGivesTheFileNameAndTheStartingFolder) {
  // The split depends on what is on disk, so a folder that really exists is needed: dir itself
  // becomes the folder with no file name, while dir plus "/missing.txt" is divided into the name
  // and its parent.
  const std::string dir = temp_.GetPath().value();
  const struct {
    std::string default_path;
    std::string file_name;
    std::string folder;
  } kCases[] = {
      {"", "", ""},
      {dir, "", dir},                                          // an existing folder
      {dir + "/missing.txt", "missing.txt", dir},              // a file that does not exist yet
      {dir + "/no-such-dir/", "", ""},                         // a folder by its form, not there
      {"/no-such-dir/report.pdf", "report.pdf", ""},           // no folder to start in
  };
  Answer("{}");
  for (const auto& c : kCases) {
    FileDialogSettings settings;
    settings.default_path = base::FilePath(c.default_path);
    settings.title = "Pick";
    settings.button_label = "Take";
    std::vector<base::FilePath> paths;
    ShowOpenDialogSync(settings, &paths);
    const Json::Value options = TakeOnlyOptions();
    EXPECT_EQ(options["fileName"].asString(), c.file_name) << c.default_path;
    EXPECT_EQ(options["folder"].asString(), c.folder) << c.default_path;
    EXPECT_EQ(options["title"].asString(), "Pick");
    EXPECT_EQ(options["buttonLabel"].asString(), "Take");
  }
}

TEST_F(DialogTest, FiltersBecomeTheTypeListWithTheFirstRealOneSelected) {
  // The selected type counts from 1, and 0 means that no filter names a real extension. For "All"
  // then "Text", the first is passed over, so selected is 2 and the default extension is that
  // type's pattern, "*.txt". An empty list still sends one type, "All Files", with nothing
  // selected.
  const struct {
    std::vector<FileFilter> filters;
    std::string types;  // "name=pattern" joined by ", "
    int32_t selected;
    std::string extension;
  } kCases[] = {
      {{{"Images", {"png", "jpg"}}, {"All", {"*"}}}, "Images=*.png;*.jpg, All=*.*", 1, "*.png;*.jpg"},
      {{{"All", {"*"}}, {"Text", {"txt"}}}, "All=*.*, Text=*.txt", 2, "*.txt"},
      {{{"Any", {"*"}}, {"Every", {"*"}}}, "Any=*.*, Every=*.*", 0, ""},
      {{}, "All Files=*.*", 0, ""},
  };
  Answer("{}");
  for (const auto& c : kCases) {
    FileDialogSettings settings;
    settings.filters = c.filters;
    base::FilePath path;
    ShowSaveDialogSync(settings, &path);
    const Json::Value options = TakeOnlyOptions();
    std::string types;
    for (const Json::Value& type : options["fileTypes"])
      types += (types.empty() ? "" : ", ") + type["name"].asString() + "=" + type["pattern"].asString();
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(options["selectedType"].asInt(), c.selected) << c.types;
    EXPECT_EQ(options["defaultExtension"].asString(), c.extension) << c.types;
  }
}

// Without an agent the desktop's zenity shows the dialog (here a stand-in on the PATH that notes
// what it is asked and picks a file): a type's extensions match in either case, as the desktop's
// own dialogs match them ("*.jpg" takes "IMG_0001.JPG"), and any file is "*", names without a dot
// among them.
TEST_F(DialogTest, ZenityTypesMatchEitherCaseAndAnyFileIsEveryName) {
  // With the agent's variable gone, the back end is picked from the desktop: a display and a
  // zenity on the PATH.
  unsetenv("BRONTILE_DIALOG_AGENT");
  const base::FilePath bin = temp_.GetPath().Append("bin");
  const base::FilePath asked = temp_.GetPath().Append("asked");
  ASSERT_TRUE(base::CreateDirectory(bin));
  ASSERT_TRUE(base::WriteFile(bin.Append("zenity"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                        asked.value() + "'\necho /pictures/IMG_0001.JPG\n"));
  ASSERT_EQ(chmod(bin.Append("zenity").value().c_str(), 0755), 0);
  base::ScopedEnvironmentVariable display("DISPLAY", ":97");
  base::ScopedEnvironmentVariable path("PATH", bin.value() + ":" + base::GetEnv("PATH").value_or("/usr/bin:/bin"));
  ASSERT_EQ(platform::GetDialogBackEnd(), platform::DialogBackEnd::kZenity);
  FileDialogSettings settings;
  settings.filters = {{"Images", {"png", "jpeg", "tar.gz"}}, {"All", {"*"}}};
  std::vector<base::FilePath> paths;
  EXPECT_TRUE(ShowOpenDialogSync(settings, &paths));
  EXPECT_THAT(paths, ElementsAre(base::FilePath("/pictures/IMG_0001.JPG")));
  std::string text;
  ASSERT_TRUE(base::ReadFileToString(asked, &text));
  // Each letter becomes a pair of both cases while dots stay as they are, so "tar.gz" turns into
  // *.[tT][aA][rR].[gG][zZ]. Matching both arguments in one string also checks that the filters
  // keep their order.
  EXPECT_THAT(text, HasSubstr("\n--file-filter=Images | *.[pP][nN][gG] *.[jJ][pP][eE][gG] *.[tT][aA][rR].[gG][zZ]\n"
                              "--file-filter=All | *\n"));
}

// A file dialog asked to keep its file out of the recent items runs zenity with a configuration
// folder of its own first on XDG_CONFIG_DIRS, whose GTK settings turn the recent items off; the
// folder is gone once the dialog has closed. A dialog not asked so gets the environment as it is.
TEST_F(DialogTest, ZenityAskedToAddNoRecentItemTurnsThemOffForThatDialogOnly) {
  unsetenv("BRONTILE_DIALOG_AGENT");
  const base::FilePath bin = temp_.GetPath().Append("bin");
  const base::FilePath asked = temp_.GetPath().Append("asked");
  ASSERT_TRUE(base::CreateDirectory(bin));
  ASSERT_TRUE(base::WriteFile(bin.Append("zenity"),
                              "#!/bin/sh\n{ echo \"$XDG_CONFIG_DIRS\"; cat \"${XDG_CONFIG_DIRS%%:*}/gtk-3.0/settings.ini\" "
                              "2>/dev/null; } > '" + asked.value() + "'\necho /documents/export.json\n"));
  ASSERT_EQ(chmod(bin.Append("zenity").value().c_str(), 0755), 0);
  base::ScopedEnvironmentVariable display("DISPLAY", ":97");
  // A known value lets the test tell an added entry in front of it from an untouched variable.
  base::ScopedEnvironmentVariable dirs("XDG_CONFIG_DIRS", "/etc/xdg-own");
  base::ScopedEnvironmentVariable path("PATH", bin.value() + ":" + base::GetEnv("PATH").value_or("/usr/bin:/bin"));
  // The property that keeps a file out of the recent items differs by dialog: 0x10 for save, 0x100
  // for open. The last row gives the open dialog the save dialog's bit and expects no effect.
  const struct {
    const char* name;
    bool save;
    int32_t properties;
    bool kept_out;
  } kCases[] = {{"save kept out", true, 0x10, true},
                {"open kept out", false, 0x100, true},
                {"save", true, 0, false},
                {"open with other bits", false, 0x10, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FileDialogSettings settings;
    settings.properties = c.properties;
    if (c.save) {
      base::FilePath chosen;
      EXPECT_TRUE(ShowSaveDialogSync(settings, &chosen));
    } else {
      std::vector<base::FilePath> chosen;
      EXPECT_TRUE(ShowOpenDialogSync(settings, &chosen));
    }
    std::string text;
    ASSERT_TRUE(base::ReadFileToString(asked, &text));
    const std::string first_line = text.substr(0, text.find('\n'));
    // Compares the whole text, so an extra entry or any settings read through the first folder
    // would fail.
    if (!c.kept_out) {
      EXPECT_EQ(text, "/etc/xdg-own\n");
      continue;
    }
    ASSERT_TRUE(first_line.ends_with(":/etc/xdg-own")) << text;
    EXPECT_THAT(text, HasSubstr("\n[Settings]\ngtk-recent-files-enabled=false\n"));
    // The part before the first colon is the dialog's own folder. The call has returned by now, so
    // the folder must already be removed.
    EXPECT_FALSE(base::PathExists(base::FilePath(first_line.substr(0, first_line.find(':')))));
  }
}

// Each box type shows its own icon through zenity, a question box the question icon, with the
// buttons it was given.
TEST_F(DialogTest, ZenityBoxesShowTheIconOfTheirType) {
  unsetenv("BRONTILE_DIALOG_AGENT");
  const base::FilePath bin = temp_.GetPath().Append("bin");
  const base::FilePath asked = temp_.GetPath().Append("asked");
  ASSERT_TRUE(base::CreateDirectory(bin));
  ASSERT_TRUE(base::WriteFile(bin.Append("zenity"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                        asked.value() + "'\necho No\nexit 1\n"));
  ASSERT_EQ(chmod(bin.Append("zenity").value().c_str(), 0755), 0);
  base::ScopedEnvironmentVariable display("DISPLAY", ":97");
  base::ScopedEnvironmentVariable path("PATH", bin.value() + ":" + base::GetEnv("PATH").value_or("/usr/bin:/bin"));
  ASSERT_EQ(platform::GetDialogBackEnd(), platform::DialogBackEnd::kZenity);
  const struct {
    int32_t type;
    const char* icon;  // nullptr: none
  } kCases[] = {{0, nullptr},
                {1, "--icon-name=dialog-information"},
                {2, "--icon-name=dialog-warning"},
                {3, "--icon-name=dialog-error"},
                {4, "--icon-name=dialog-question"}};
  for (const auto& c : kCases) {
    MessageBoxSettings settings;
    settings.type = c.type;
    settings.message = "Save the changes?";
    settings.buttons = {"Yes", "No"};
    EXPECT_EQ(ShowMessageBoxSync(settings).button_index, 1) << c.type;
    std::string text;
    ASSERT_TRUE(base::ReadFileToString(asked, &text));
    std::vector<std::string> icons;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("--icon-name=")) icons.push_back(line);
    // Comparing the full list catches a second icon argument as well as a wrong one; type 0 must
    // pass none at all.
    EXPECT_EQ(icons, c.icon ? std::vector<std::string>{c.icon} : std::vector<std::string>{}) << c.type;
    EXPECT_THAT(text, HasSubstr("\n--extra-button=Yes\n--extra-button=No\n")) << c.type;
  }
}

TEST_F(DialogTest, AnswersOfTheOpenDialog) {
  const std::string long_path = "/" + std::string(300, 'x');
  // The paths keep the order of the answer, unsorted. One bad entry rejects everything: ["/a", 3]
  // yields no path, not just "/a". "accepted" has to be a boolean, so "yes" is refused too.
  const struct {
    std::string answer;
    bool accepted;
    std::vector<std::string> paths;
  } kCases[] = {
      {R"({"accepted": true, "paths": ["/b/two", "/a/one"]})", true, {"/b/two", "/a/one"}},
      // Any length counts.
      {R"({"accepted": true, "paths": [")" + long_path + R"("]})", true, {long_path}},
      {R"({"accepted": false, "paths": ["/a"]})", false, {}},
      // Malformed answers: a failed dialog with nothing in it.
      {R"({"accepted": true, "paths": ["/a", 3]})", false, {}},
      {R"({"accepted": true, "paths": ["/a", ""]})", false, {}},
      {R"({"accepted": true, "paths": []})", false, {}},
      {R"({"accepted": true})", false, {}},
      {R"({"accepted": "yes", "paths": ["/a"]})", false, {}},
      {R"(["/a"])", false, {}},
      {"not json", false, {}},
      {"", false, {}},
  };
  for (const auto& c : kCases) {
    Answer(c.answer);
    std::vector<base::FilePath> paths;
    EXPECT_EQ(ShowOpenDialogSync(FileDialogSettings(), &paths), c.accepted) << c.answer;
    std::vector<std::string> texts;
    for (const base::FilePath& path : paths) texts.push_back(path.value());
    EXPECT_EQ(texts, c.paths) << c.answer;
  }
}

TEST_F(DialogTest, AnswersOfTheSaveDialog) {
  const struct {
    std::string answer;
    bool accepted;
    std::string path;
  } kCases[] = {
      {R"({"accepted": true, "path": "/tmp/out.txt"})", true, "/tmp/out.txt"},
      {R"({"accepted": false, "path": "/tmp/out.txt"})", false, "untouched"},
      {R"({"accepted": true, "path": 7})", false, "untouched"},
      {R"({"accepted": true})", false, "untouched"},
  };
  for (const auto& c : kCases) {
    Answer(c.answer);
    // Starts with a marker so that the check shows the path is written only when the dialog is
    // accepted.
    base::FilePath path("untouched");
    EXPECT_EQ(ShowSaveDialogSync(FileDialogSettings(), &path), c.accepted) << c.answer;
    EXPECT_EQ(path.value(), c.path) << c.answer;
  }
}

TEST_F(DialogTest, WithoutABackEndNoDialogIsShown) {
  unsetenv("BRONTILE_DIALOG_AGENT");
  // The value is copied before unsetenv, since the pointer from getenv may not stay valid once the
  // environment changes.
  const char* display = getenv("DISPLAY");
  const std::string saved_display = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::vector<base::FilePath> paths;
  EXPECT_FALSE(ShowOpenDialogSync(FileDialogSettings(), &paths));
  MessageBoxSettings box;
  box.buttons = {"Yes", "No"};
  // Index 4 names neither of the two buttons, so getting it back can only mean the cancel id. The
  // check box is reported unticked even though it was set to open ticked.
  box.cancel_id = 4;
  box.checkbox_label = "Again";
  box.checkbox_checked = true;
  const MessageBoxResult result = ShowMessageBoxSync(box);
  EXPECT_EQ(result.button_index, 4);
  EXPECT_FALSE(result.checkbox_checked);
  ::testing::internal::CaptureStderr();
  // With nothing to show the box, title and content go to stderr, one line each.
  ShowErrorBox(u"Disk full", u"The file was not saved.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Disk full\nThe file was not saved.\n");
  if (!saved_display.empty()) setenv("DISPLAY", saved_display.c_str(), 1);
}

// --- Message boxes ---

std::vector<int32_t> Ints(const Json::Value& list) {
  std::vector<int32_t> out;
  for (const Json::Value& v : list) out.push_back(v.asInt());
  return out;
}
// Joins custom buttons as "id:text" with spaces, such as "100:Save 101:Discard", so that ids,
// labels and order are compared at once.
std::string Buttons(const Json::Value& list) {
  std::string out;
  for (const Json::Value& v : list) out += (out.empty() ? "" : " ") + std::to_string(v["id"].asInt()) + ":" + v["text"].asString();
  return out;
}

TEST_F(DialogTest, ButtonsOfTheMessageBox) {
  // Some labels, matched in either case, become common buttons with fixed ids; the others become
  // custom buttons with id 100 plus their index among all labels. In "Retry", "Close", "Go" the
  // first two are common buttons 4 and 8 and "Go" is 102, not 100. Pressing 8 then gives index 1,
  // the place of "Close". Command links are used when there is a custom button and no_link is
  // false.
  const struct {
    std::vector<std::string> labels;
    bool no_link;
    int32_t default_id;
    int32_t cancel_id;
    // Sent once per button and in ascending id here: "Cancel", "OK" gives 1, 2 although the labels
    // come the other way round.
    std::vector<int32_t> common;
    std::string custom;
    bool links;
    // A default_id of -1 or 0 is sent as 0. Otherwise it is the id of the button the label became:
    // 2 among "a", "b", "c" gives 102, and 1 in "Cancel", "OK" gives 1.
    int32_t default_button;
    int32_t pressed;
    int32_t index;
  } kCases[] = {
      {{"Yes", "No"}, false, -1, 0, {6, 7}, "", false, 0, 7, 1},
      // Esc on a box with a common Cancel button answers that label.
      {{"Save", "Cancel"}, false, -1, 0, {2}, "100:Save", true, 0, 2, 1},
      {{"Save", "Discard"}, true, -1, 0, {}, "100:Save 101:Discard", false, 0, 101, 1},
      // No labels: the dialog's own button, which answers the cancel id, as does Esc.
      {{}, false, -1, 5, {}, "", false, 0, 1, 5},
      {{}, false, -1, 5, {}, "", false, 0, 2, 5},
      {{"a", "b", "c"}, false, 0, 0, {}, "100:a 101:b 102:c", true, 0, 100, 0},
      {{"a", "b", "c"}, false, 2, 0, {}, "100:a 101:b 102:c", true, 102, 102, 2},
      // A default label shown as a common button makes that button the default.
      {{"Cancel", "OK"}, false, 1, 0, {1, 2}, "", false, 1, 1, 1},
      // The same common button twice: the later label answers.
      {{"ok", "OK"}, false, -1, 0, {1}, "", false, 0, 1, 1},
      {{"Retry", "Close", "Go"}, false, -1, 3, {4, 8}, "102:Go", true, 0, 8, 1},
      // An id that names no button is a cancel.
      {{"Go"}, false, -1, 3, {}, "100:Go", true, 0, 7, 3},
      // So is an id past the labels; 100 + the index of a label shown as a common button names it.
      {{"Go"}, false, -1, 3, {}, "100:Go", true, 0, 105, 3},
      {{"Yes", "No", "Maybe"}, false, -1, 4, {6, 7}, "102:Maybe", true, 0, 103, 4},
      {{"Yes", "No", "Maybe"}, false, -1, 4, {6, 7}, "102:Maybe", true, 0, 101, 1},
  };
  for (const auto& c : kCases) {
    MessageBoxSettings settings;
    settings.buttons = c.labels;
    settings.no_link = c.no_link;
    settings.default_id = c.default_id;
    settings.cancel_id = c.cancel_id;
    Answer(R"({"button": )" + std::to_string(c.pressed) + "}");
    const MessageBoxResult result = ShowMessageBoxSync(settings);
    const Json::Value options = TakeOnlyOptions();
    const std::string label = ::testing::PrintToString(c.labels);
    EXPECT_EQ(Ints(options["commonButtons"]), c.common) << label;
    EXPECT_EQ(Buttons(options["buttons"]), c.custom) << label;
    EXPECT_EQ((options["flags"].asUInt() & platform::kBoxUseCommandLinks) != 0, c.links) << label;
    EXPECT_EQ(options["flags"].asUInt() & (platform::kBoxAllowCancellation | platform::kBoxSizeToContent),
              platform::kBoxAllowCancellation | platform::kBoxSizeToContent);
    EXPECT_EQ(options["defaultButton"].asInt(), c.default_button) << label;
    EXPECT_EQ(result.button_index, c.index) << label;
  }
}

TEST_F(DialogTest, TextsIconAndCheckBoxOfTheMessageBox) {
  std::string app_name;
  GetAppName(&app_name);
  // A message without a detail is sent as the content and leaves the main instruction empty; with
  // a detail, the message moves up to the main instruction. An empty title falls back to the
  // application's name, and the unknown type 5 shows no icon.
  const struct {
    std::string title, message, detail;
    int32_t type;
    std::string want_title, want_main, want_content;
    int32_t icon;
  } kCases[] = {
      {"", "Saved.", "", 0, app_name, "", "Saved.", 0},
      {"T", "Replace it?", "It exists.", 1, "T", "Replace it?", "It exists.", platform::kBoxInformationIcon},
      {"T", "m", "", 2, "T", "", "m", platform::kBoxWarningIcon},
      {"T", "m", "", 3, "T", "", "m", platform::kBoxErrorIcon},
      {"T", "m", "", 4, "T", "", "m", platform::kBoxQuestionIcon},
      {"T", "m", "", 5, "T", "", "m", 0},
  };
  Answer(R"({"button": 2})");
  for (const auto& c : kCases) {
    MessageBoxSettings settings;
    settings.title = c.title;
    settings.message = c.message;
    settings.detail = c.detail;
    settings.type = c.type;
    ShowMessageBoxSync(settings);
    const Json::Value options = TakeOnlyOptions();
    EXPECT_EQ(options["title"].asString(), c.want_title);
    EXPECT_EQ(options["mainInstruction"].asString(), c.want_main);
    EXPECT_EQ(options["content"].asString(), c.want_content);
    EXPECT_EQ(options["icon"].asInt(), c.icon) << c.type;
    EXPECT_EQ(options["verificationText"].asString(), "");
  }

  // The check box opens ticked; the answer carries its final state, and an answer that does not
  // say keeps the first.
  MessageBoxSettings settings;
  settings.checkbox_label = "Do not ask again";
  settings.checkbox_checked = true;
  settings.buttons = {"OK"};
  Answer(R"({"button": 1, "checked": false})");
  MessageBoxResult result = ShowMessageBoxSync(settings);
  Json::Value options = TakeOnlyOptions();
  EXPECT_EQ(options["verificationText"].asString(), "Do not ask again");
  EXPECT_TRUE(options["verificationChecked"].asBool());
  EXPECT_TRUE(options["flags"].asUInt() & platform::kBoxVerificationChecked);
  EXPECT_EQ(result.button_index, 0);
  EXPECT_FALSE(result.checkbox_checked);
  Answer(R"({"button": 1})");
  EXPECT_TRUE(ShowMessageBoxSync(settings).checkbox_checked);
  TakeRequests();
  // A malformed answer is a box that could not be shown.
  for (const char* answer : {R"({"button": "1"})", R"({"button": 1, "checked": 1})", "oops"}) {
    Answer(answer);
    settings.cancel_id = 9;
    result = ShowMessageBoxSync(settings);
    EXPECT_EQ(result.button_index, 9) << answer;
    EXPECT_FALSE(result.checkbox_checked) << answer;
  }
}

TEST_F(DialogTest, CustomIconIsAPngFileWhileTheBoxShows) {
  graphics::Bitmap bitmap;
  ASSERT_TRUE(graphics::TryAllocBitmapPixels(
      &bitmap, graphics::MakeImageDescription(16, 16, graphics::kNative32ColorType, graphics::kPremulAlphaType), 0));
  MessageBoxSettings settings;
  // On its own this type would send the error icon, so the 0 expected below shows that the custom
  // image takes its place.
  settings.type = 3;
  settings.icon = engine::image::ScaledImageSet::FromBitmap(bitmap, 1.0f);
  Answer(R"({"button": 2})");
  ShowMessageBoxSync(settings);
  const std::vector<Json::Value> requests = TakeRequests();
  ASSERT_EQ(requests.size(), 1u);
  const Json::Value& options = requests[0]["options"];
  EXPECT_TRUE(options["flags"].asUInt() & platform::kBoxUseCustomIcon);
  EXPECT_EQ(options["icon"].asInt(), 0);  // the image, not the type's icon
  // The start of the file comes from the agent's request, noted while the box was up; the test
  // cannot read the file itself, since it is removed by the time the call returns.
  EXPECT_EQ(requests[0]["iconStart"].asString(), "89504e470d0a1a0a");
  EXPECT_FALSE(base::PathExists(base::FilePath(options["iconFile"].asString())));
}

TEST_F(DialogTest, ErrorBoxIsAnErrorTypeBoxWithoutButtons) {
  Answer(R"({"button": 1})");
  ShowErrorBox(u"Disk full", u"The file was not saved.");
  const Json::Value options = TakeOnlyOptions();
  EXPECT_EQ(options["mainInstruction"].asString(), "Disk full");
  EXPECT_EQ(options["content"].asString(), "The file was not saved.");
  EXPECT_EQ(options["icon"].asInt(), platform::kBoxErrorIcon);
  EXPECT_TRUE(options["buttons"].empty());
  EXPECT_TRUE(options["commonButtons"].empty());
  // The caller passes no title, so the test only asks that the box gets one.
  EXPECT_FALSE(options["title"].asString().empty());
}

TEST_F(DialogTest, AsynchronousBoxAnswersOnTheUiThread) {
  MessageBoxSettings settings;
  settings.buttons = {"Keep", "Drop"};
  settings.checkbox_label = "Remember";
  // Button 101 is 100 plus index 1, which is "Drop".
  Answer(R"({"button": 101, "checked": true})");
  std::optional<MessageBoxResult> result;
  bool done = false;
  ShowMessageBoxAsync(settings, Record(&result, &done));
  // A box without an id is not reached by closes of any id.
  CloseMessageBox(0);
  CloseMessageBox(101);
  // The answer is delivered through the loop, which has not run yet, so done stays false however
  // fast the agent is.
  EXPECT_FALSE(done);
  RunUntil(done);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->button_index, 1);
  EXPECT_TRUE(result->checkbox_checked);
  // One error for each of the two closes that found no box.
  EXPECT_EQ(errors_.size(), 2u);
}

TEST_F(DialogTest, BoxClosedByIdBeforeItsAgentStarts) {
  // The dialog's thread waits before it starts the agent until the close has been asked for.
  base::WaitableEvent closed;
  // Holds the dialog's thread until Signal, so the close below is sure to come before the agent
  // starts. The hook keeps only a pointer, so the event has to live until the box has answered.
  platform::SetDialogLaunchHookForTesting(base::BindRepeating([](base::WaitableEvent* event) { event->Wait(); }, &closed));
  Answer("hold");
  MessageBoxSettings settings;
  settings.id = 7;
  settings.buttons = {"Go"};
  // The box has one button, so index 3 can only come from the cancel id.
  settings.cancel_id = 3;
  std::optional<MessageBoxResult> result;
  bool done = false;
  ShowMessageBoxAsync(settings, Record(&result, &done));
  CloseMessageBox(7);
  closed.Signal();
  RunUntil(done);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->button_index, 3);
  // The box could be reached by its id from the moment it was requested, though no agent was
  // running yet, so the close logged nothing.
  EXPECT_TRUE(errors_.empty());
  // The id is free again once the box has answered.
  CloseMessageBox(7);
  EXPECT_THAT(errors_, ElementsAre(HasSubstr(kNoOpenBoxMessage)));
}

TEST_F(DialogTest, BoxClosedByIdWhileItShows) {
  Answer("hold");
  const struct {
    std::vector<std::string> labels;
    int32_t index;
  } kCases[] = {{{"Go"}, 3}, {{"OK", "Cancel"}, 1}};  // a common Cancel button answers its label
  for (const auto& c : kCases) {
    MessageBoxSettings settings;
    settings.id = 7;
    settings.buttons = c.labels;
    settings.cancel_id = 3;
    std::optional<MessageBoxResult> result;
    bool done = false;
    ShowMessageBoxAsync(settings, Record(&result, &done));
    // Without this wait the close could overtake the start of the agent, which is the case of the
    // test before.
    WaitUntilShown();
    CloseMessageBox(7);
    RunUntil(done);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->button_index, c.index);
  }
  CloseMessageBox(8);
  EXPECT_THAT(errors_, ElementsAre(HasSubstr(kNoOpenBoxMessage)));
}

TEST_F(DialogTest, ReusedIdClosesTheOpenBoxAndKeepsTheNewOneClosable) {
  Answer("hold");
  MessageBoxSettings settings;
  settings.id = 7;
  // The two boxes get different cancel ids, 4 and 6, so each answer shows which box it came from.
  settings.cancel_id = 4;
  std::optional<MessageBoxResult> first, second;
  bool first_done = false, second_done = false;
  ShowMessageBoxAsync(settings, Record(&first, &first_done));
  // Also uses up the first agent's notice, so that the later wait is met by the second agent.
  WaitUntilShown();
  settings.cancel_id = 6;
  // Nothing calls CloseMessageBox for the first box: showing another under the same id is what
  // closes it, and the first then answers its own cancel id.
  ShowMessageBoxAsync(settings, Record(&second, &second_done));
  RunUntil(first_done);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->button_index, 4);
  EXPECT_FALSE(second_done);
  // The first box's answer left the second one's entry in place.
  WaitUntilShown();
  // If the first answer had removed the entry for id 7, this close would log an error and the
  // second box would hold until RunUntil timed out.
  CloseMessageBox(7);
  RunUntil(second_done);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->button_index, 6);
  EXPECT_TRUE(errors_.empty());
  // The second answer did free the id, so this close finds nothing and logs the only error of the
  // test.
  CloseMessageBox(7);
  EXPECT_EQ(errors_.size(), 1u);
}

// Under a display (xvfb-run), with zenity showing the box.
TEST_F(DialogTest, ZenityBoxClosedById) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
  unsetenv("BRONTILE_DIALOG_AGENT");
  ASSERT_EQ(platform::GetDialogBackEnd(), platform::DialogBackEnd::kZenity);
  MessageBoxSettings settings;
  settings.id = 11;
  // Closed, the box answers its Cancel label; a box that could not be shown would answer 5.
  settings.buttons = {"Save", "Cancel"};
  // Zenity reads its text as Pango markup by default, where tags and a bare ampersand have a
  // meaning, so the message tries a box with such characters in it.
  settings.message = "Save <b>changes</b> & quit?";
  settings.cancel_id = 5;
  std::optional<MessageBoxResult> result;
  bool done = false;
  ShowMessageBoxAsync(settings, Record(&result, &done));
  // There is no notice to wait for here, so the close may come before or after zenity starts;
  // either way the box must answer its Cancel label.
  CloseMessageBox(11);
  RunUntil(done);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->button_index, 1);
}

}  // namespace
}  // namespace runtime
