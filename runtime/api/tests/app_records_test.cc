// The jump-list, user-task and login-item records read from and written to script values.
#include "runtime/api/app_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

using platform::JumpListCategory;
using platform::JumpListItem;
using ::testing::ElementsAre;

// Feeds script literals to the converters that fill platform records, then reads filled records
// back as JSON or text. The fixture supplies the isolate and runs the script, so each test works
// on real script values. Most checks concern what happens to the output when input is refused or
// incomplete, which is why several records are filled before the call. The last test leaves
// records aside and follows a promise moved into a completion that is run, then one dropped
// without running.
class AppRecordsTest : public test::ScriptTest {
 protected:
  // Passes through a global named value, which the next call overwrites. JSON.stringify keeps the
  // order in which properties were added, so the expected texts below pin the writing order as
  // well as the contents.
  std::string Json(v8::Local<v8::Value> value) {
    SetGlobal("value", value);
    return RunAs<std::string>("JSON.stringify(value)");
  }
};

// The type decides which fields are read: a separator passes with a numeric program, while a task
// needs a program and a string title. An iconPath calls for an iconIndex too. A file's path may be
// null, giving an empty path, but may not be absent, and 'Task' is refused because the match is
// case-sensitive.
TEST_F(AppRecordsTest, JumpListItems) {
  const struct {
    const char* script;
    bool accepted;
    int32_t type;
    const char* path;
    int32_t icon_index;
  } kCases[] = {
      {"({type: 'task', program: '/bin/app', title: 'Go'})", true, JumpListItem::kTask, "/bin/app", 0},
      {"({type: 'task', program: '/bin/app', title: 'Go', iconPath: '/i.ico', iconIndex: 2})", true,
       JumpListItem::kTask, "/bin/app", 2},
      {"({type: 'task', program: '/bin/app'})", false},
      {"({type: 'task', program: '/bin/app', title: 7})", false},
      {"({type: 'task', program: '/bin/app', title: 'Go', iconPath: '/i.ico'})", false},
      {"({type: 'separator', program: 5, title: {}})", true, JumpListItem::kSeparator, "", 0},
      {"({type: 'file', path: null})", true, JumpListItem::kFile, "", 0},
      {"({type: 'file', path: '/doc.txt'})", true, JumpListItem::kFile, "/doc.txt", 0},
      {"({type: 'file'})", false},
      {"({type: 'Task', program: '/bin/app', title: 'Go'})", false},
      {"({program: '/bin/app', title: 'Go'})", false},
      {"'task'", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    // A new item for each row, so an icon_index of 0 is the default and not what an earlier row
    // left.
    JumpListItem item;
    ASSERT_EQ(ConvertValueToJumpListItem(isolate(), Run(c.script), &item), c.accepted);
    // Refused rows leave out the last three columns, so their path is a null pointer that must not
    // reach the comparison below.
    if (!c.accepted) continue;
    EXPECT_EQ(item.type, c.type);
    EXPECT_EQ(item.path.value(), c.path);
    EXPECT_EQ(item.icon_index, c.icon_index);
  }
}

// An unknown type such as 'recnet' counts as no type: with a name the category is custom, without
// one it is the tasks category. An empty name is refused, not treated as absent. Items must be
// present except for 'frequent', where even a string in their place is ignored, and one bad item
// refuses the whole category.
TEST_F(AppRecordsTest, JumpListCategories) {
  const struct {
    const char* script;
    bool accepted;
    int32_t type;
    size_t items;
  } kCases[] = {
      {"({name: 'Docs', items: [{type: 'file', path: '/a'}]})", true, JumpListCategory::kCustom, 1},
      {"({items: [{type: 'separator'}]})", true, JumpListCategory::kTasks, 1},
      {"({type: 'frequent', items: 'not read'})", true, JumpListCategory::kFrequent, 0},
      {"({type: 'recnet', name: 'Docs', items: []})", true, JumpListCategory::kCustom, 0},
      {"({type: 'recnet', items: []})", true, JumpListCategory::kTasks, 0},
      {"({name: '', items: []})", false},
      {"({name: 'Docs'})", false},
      {"({name: 'Docs', items: [{type: 'file', path: '/a'}, {type: 'task'}]})", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    JumpListCategory category;
    ASSERT_EQ(ConvertValueToJumpListCategory(isolate(), Run(c.script), &category), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(category.type, c.type);
    EXPECT_EQ(category.items.size(), c.items);
  }

  // Lists are all or nothing; an empty one is accepted.
  std::vector<JumpListCategory> categories(2);
  // The first entry would convert alone and the second has an empty name. Starting from two
  // categories shows whether a failed call touched the output: appending would give three,
  // clearing first would give none or one.
  EXPECT_FALSE(ConvertArrayToJumpListCategories(isolate(), Run("[{items: []}, {name: ''}]"), &categories));
  EXPECT_EQ(categories.size(), 2u);
  EXPECT_FALSE(ConvertArrayToJumpListCategories(isolate(), Run("({})"), &categories));
  // Success replaces the list, so the two categories from before are gone.
  EXPECT_TRUE(ConvertArrayToJumpListCategories(isolate(), Run("[]"), &categories));
  EXPECT_TRUE(categories.empty());
}

// The command line is read from the key arguments. The second task gives args, the key jump-list
// items are written with, and ends up with empty arguments.
TEST_F(AppRecordsTest, UserTasks) {
  std::vector<platform::UserTaskEntry> tasks;
  ASSERT_TRUE(ConvertArrayToUserTasks(
      isolate(),
      Run("[{program: '/bin/a', title: 'A', arguments: '--x', description: 'd', workingDirectory: '/w'},"
          " {program: '/bin/b', title: 'B', iconPath: '/b.ico', iconIndex: 3, args: 'ignored'}]"),
      &tasks));
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].arguments, u"--x");
  EXPECT_EQ(tasks[0].working_directory.value(), "/w");
  EXPECT_EQ(tasks[0].icon_index, 0);
  EXPECT_EQ(tasks[1].arguments, u"");
  EXPECT_EQ(tasks[1].icon_index, 3);
  // In turn: no program, no title, and an iconPath without its iconIndex. The output still holds
  // the two tasks converted above, which the size check after the loop relies on.
  for (const char* refused : {"[{title: 'A'}]", "[{program: '/bin/a'}]", "[{program: '/a', title: 'A', iconPath: '/i'}]"})
    EXPECT_FALSE(ConvertArrayToUserTasks(isolate(), Run(refused), &tasks)) << refused;
  EXPECT_EQ(tasks.size(), 2u);
}

TEST_F(AppRecordsTest, ItemsAndResultsBackToScript) {
  JumpListItem file;
  file.type = JumpListItem::kFile;
  file.path = base::FilePath("/doc.txt");
  file.title = u"not written";
  // The type is left at its default, which the expected JSON shows to be a task. Unlike the file,
  // whose title is dropped, a task writes its unset fields too, as empty strings.
  JumpListItem task;
  task.path = base::FilePath("/bin/app");
  task.arguments = u"--go";
  task.title = u"Go";
  task.icon_index = 4;
  JumpListItem separator;
  separator.type = JumpListItem::kSeparator;
  EXPECT_EQ(Json(JumpListItemsToArray(isolate(), {file, task, separator})),
            R"([{"type":"file","path":"/doc.txt"},)"
            R"({"type":"task","program":"/bin/app","args":"--go","title":"Go","iconPath":"","iconIndex":4,)"
            R"("description":"","workingDirectory":""},{"type":"separator"}])");
  // A code with no text of its own gives an empty string, not a failure.
  v8::String::Utf8Value unknown(isolate(), JumpListItemTypeToText(isolate(), 9));
  EXPECT_STREQ(*unknown, "");

  std::vector<std::string> texts;
  // The position in the expected list is the code, so 3 must give customCategoryWithoutItemsError.
  for (int32_t code = 0; code <= 5; ++code) {
    v8::String::Utf8Value text(isolate(), JumpListResultToText(isolate(), code));
    texts.push_back(*text);
  }
  EXPECT_THAT(texts, ElementsAre("ok", "argumentError", "error", "customCategoryWithoutItemsError",
                                 "invalidSeparatorError", "fileItemPathNotFoundError"));
}

TEST_F(AppRecordsTest, LoginItemOptionsAndSettings) {
  // Filled beforehand so that a field left alone can be told from one that was cleared.
  platform::LoginItemSettings settings;
  settings.name = u"Kept";
  settings.arguments = {u"--old"};
  settings.path = u"/old";
  // A name given as a number and an argument list with a non-string leave those fields alone.
  ASSERT_TRUE(ConvertValueToLoginItemSettings(
      isolate(), Run("({openAtLogin: true, name: 42, args: ['--new', 3], path: '/new', enabled: false})"), &settings));
  EXPECT_TRUE(settings.open_at_login);
  EXPECT_EQ(settings.name, u"Kept");
  // One non-string rejects the whole list: '--new' is not kept on its own, and the call still
  // succeeds.
  EXPECT_THAT(settings.arguments, ElementsAre(u"--old"));
  EXPECT_EQ(settings.path, u"/new");
  EXPECT_FALSE(settings.enabled);
  EXPECT_FALSE(ConvertValueToLoginItemSettings(isolate(), Run("'options'"), &settings));

  platform::LoginItemSettings empty_options;
  ASSERT_TRUE(ConvertValueToLoginItemSettings(isolate(), Run("({})"), &empty_options));
  EXPECT_FALSE(empty_options.open_at_login);
  // With no option given, enabled is true, so the false above came from the script.
  EXPECT_TRUE(empty_options.enabled);

  settings.launch_items = {{u"one", u"/bin/one", u"user", {u"-a"}, true}, {u"two", u"/bin/two", u"user", {}, false}};
  // openAtLogin is true from the conversion above. The name, arguments, path and enabled flag of
  // the settings themselves are not written; those of each launch item are.
  EXPECT_EQ(Json(LoginItemSettingsToScript(isolate(), settings)),
            R"({"openAtLogin":true,"openAsHidden":false,"restoreState":false,"wasOpenedAtLogin":false,)"
            R"("wasOpenedAsHidden":false,"launchItems":[{"name":"one","path":"/bin/one","args":["-a"],)"
            R"("scope":"user","enabled":true},{"name":"two","path":"/bin/two","args":[],"scope":"user",)"
            R"("enabled":false}],"executableWillLaunchAtLogin":false})");
}

// The completions of the object's promise methods own their promise until they run.
TEST_F(AppRecordsTest, CompletionsSettleWithTheirTextOrLeaveThePromisePending) {
  ScriptPromise empty_text(isolate());
  // The handle is taken before the promise is moved into the completion, since afterwards
  // empty_text no longer owns it.
  SetGlobal("resolved", empty_text.GetHandle());
  auto complete = base::BindOnce(
      [](ScriptPromise promise, std::string text) {
        bool success = false;
        ResolveScriptPromiseWithString(promise, &success, text);
        EXPECT_TRUE(success);
      },
      std::move(empty_text), std::string());
  std::move(complete).Run();
  EXPECT_TRUE(RunAs<bool>("resolved instanceof Promise"));
  // The reaction runs as a microtask, so state stays 'pending' until the checkpoint. Stringifying
  // tells an empty string, which gives two quote characters, from undefined.
  Run("globalThis.state = 'pending'; resolved.then((v) => { state = JSON.stringify(v); })");
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(RunAs<std::string>("state"), "\"\"");

  // Dropped unrun, the completion takes the promise with it; the script's promise stays pending.
  v8::Local<v8::Promise> pending;
  {
    ScriptPromise promise(isolate());
    // Declared outside the block, this handle outlives the completion, which is destroyed with the
    // promise it owns at the closing brace.
    pending = promise.GetHandle();
    auto unrun = base::BindOnce([](ScriptPromise) {}, std::move(promise));
  }
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(pending->State(), v8::Promise::kPending);
}

}  // namespace
}  // namespace runtime
