// The global shortcut module with a real script engine over a listener that records its calls and
// refuses the hotkeys it is told to.
#include "runtime/api/shortcuts/global_shortcut.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Stands in for the desktop: it writes down each call in order and accepts a hotkey unless its key
// code is in `refused`. It keeps no set of claimed hotkeys, so the recorded calls are what the
// tests compare.
class RecordingListener : public platform::HotkeyListener {
 public:
  bool RegisterHotkey(const platform::Hotkey& hotkey, platform::HotkeyObserver* observer) override {
    // Recorded before the answer is decided, so refused attempts show up in `calls` as well.
    calls.push_back("register " + Name(hotkey));
    observer_ = observer;
    // Only the key code counts: with 'A' refused, A is refused under any modifiers.
    return refused.count(hotkey.key_code) == 0;
  }
  void UnregisterHotkey(const platform::Hotkey& hotkey, platform::HotkeyObserver*) override {
    calls.push_back("unregister " + Name(hotkey));
  }
  void UnregisterAllHotkeys(platform::HotkeyObserver*) override { calls.push_back("unregister all"); }

  // Reports the text as pressed to the last observer that registered anything.
  void Press(const std::string& text) {
    KeyboardAccelerator accelerator;
    ASSERT_TRUE(ParseAcceleratorText(text, &accelerator));
    ASSERT_NE(observer_, nullptr);
    // Delivered whether or not the hotkey is still registered, so a test should press only what
    // the registry holds.
    observer_->OnHotkeyPressed(AcceleratorToHotkey(accelerator));
  }

  // Key code, slash, modifier bits: Ctrl+A has key code 65 and modifier value 4, which gives
  // "65/4".
  static std::string Name(const platform::Hotkey& hotkey) {
    return std::to_string(hotkey.key_code) + "/" + std::to_string(hotkey.modifiers);
  }

  std::vector<std::string> calls;
  std::set<int32_t> refused;  // key codes

 private:
  platform::HotkeyObserver* observer_ = nullptr;
};

// Ctrl+A, Ctrl+B, Ctrl+C as the listener names them.
constexpr char kA[] = "65/4";
constexpr char kB[] = "66/4";

// Each test starts with a fresh module on a listener of its own and an application that is not
// ready yet; tests that need it ready call MakeReady.
class GlobalShortcutTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // Installed before the module exists, so no call of the registry can reach a real desktop
    // listener.
    platform::HotkeyListener::SetInstanceForTesting(&listener_);
    stages_ = std::make_unique<BrowserMainStages>();
    v8::Local<v8::Object> exports = v8::Object::New(isolate());
    InitGlobalShortcutModule(exports, v8::Undefined(isolate()), context(), nullptr);
    SetGlobal("exports", exports);
    // `cb(name)` makes a callback that appends its name to `log`, and `check` turns a thrown error
    // into text that a test can compare.
    ASSERT_FALSE(Run(R"JS(
      globalThis.gs = exports.globalShortcut;
      globalThis.log = [];
      globalThis.cb = (name) => () => log.push(name);
      globalThis.check = (fn) => { try { return 'no error: ' + fn(); } catch (e) { return e.name + ': ' + e.message; } };
    )JS").IsEmpty()) << last_error();
  }
  void TearDown() override {
    // Dropping the globals and collecting destroys the registry now. Its destructor asks whether
    // the application is ready and may call the listener, so both have to outlive it.
    Run("delete globalThis.gs; delete globalThis.exports;");
    CollectGarbage();
    stages_.reset();
    ScriptTest::TearDown();
    // Cleared last, since `listener_` is a member of the fixture and goes away with it.
    platform::HotkeyListener::SetInstanceForTesting(nullptr);
  }
  void MakeReady() { stages_->app_lifetime()->NotifyReady(VariantValue(VariantValue::Dict())); }
  std::string Log() { return RunAs<std::string>("JSON.stringify(log)"); }

  RecordingListener listener_;
  std::unique_ptr<BrowserMainStages> stages_;
};

TEST_F(GlobalShortcutTest, BeforeReadyTheChangingMethodsThrowAndHasAnswersFalse) {
  for (const char* call : {"gs.add('Ctrl+A', cb('a'))", "gs.addAll(['Ctrl+A'], cb('a'))", "gs.remove('Ctrl+A')",
                           "gs.removeAll()"}) {
    EXPECT_EQ(RunAs<std::string>(std::string("check(() => ") + call + ")"),
              std::string("Error: ") + kGlobalShortcutNotReadyMessage)
        << call;
  }
  EXPECT_FALSE(RunAs<bool>("gs.has('Ctrl+A')"));
  // The readiness test comes before any call to the listener, so not even a refused attempt is
  // recorded.
  EXPECT_THAT(listener_.calls, IsEmpty());
}

TEST_F(GlobalShortcutTest, AddClaimsRunsTheLatestCallbackAndRemoveGivesBack) {
  MakeReady();
  EXPECT_TRUE(RunAs<bool>("gs.add('Ctrl+A', cb('first')) && gs.add('Ctrl+A', cb('second'))"));
  // Another spelling of the same accelerator finds the entry, because the map is keyed by the
  // parsed form and not by the text.
  EXPECT_TRUE(RunAs<bool>("gs.has('CommandOrControl+a')"));
  listener_.Press("Ctrl+A");
  EXPECT_EQ(Log(), R"(["second"])");
  Run("gs.remove('Ctrl+B'); gs.remove('Ctrl+A')");
  // The second `add` registers again, while removing the unclaimed Ctrl+B leaves no trace.
  EXPECT_THAT(listener_.calls,
              ElementsAre(std::string("register ") + kA, std::string("register ") + kA, std::string("unregister ") + kA));
  EXPECT_FALSE(RunAs<bool>("gs.has('Ctrl+A')"));
}

TEST_F(GlobalShortcutTest, ARefusedAddAnswersFalseAndKeepsNothing) {
  MakeReady();
  // The character 'A' is the key code 65.
  listener_.refused = {'A'};
  EXPECT_FALSE(RunAs<bool>("gs.add('Ctrl+A', cb('a'))"));
  EXPECT_FALSE(RunAs<bool>("gs.has('Ctrl+A')"));
}

TEST_F(GlobalShortcutTest, AddAllRollsBackToTheStateBeforeTheCall) {
  MakeReady();
  listener_.refused = {'B'};
  // Ctrl+A claimed by this call only: given back.
  EXPECT_FALSE(RunAs<bool>("gs.addAll(['Ctrl+A', 'Ctrl+B', 'Ctrl+C'], cb('all'))"));
  // The call stops at the refused Ctrl+B, so Ctrl+C is never tried, and only the accepted Ctrl+A
  // is unregistered.
  EXPECT_THAT(listener_.calls, ElementsAre(std::string("register ") + kA, std::string("register ") + kB,
                                           std::string("unregister ") + kA));
  EXPECT_FALSE(RunAs<bool>("gs.has('Ctrl+A') || gs.has('Ctrl+C')"));

  // Ctrl+A claimed earlier: it stays, with its own callback.
  listener_.calls.clear();
  EXPECT_TRUE(RunAs<bool>("gs.add('Ctrl+A', cb('earlier'))"));
  EXPECT_FALSE(RunAs<bool>("gs.addAll(['Ctrl+A', 'Ctrl+A', 'Ctrl+B', 'Ctrl+C'], cb('all'))"));
  // The first entry comes from the single `add`, the next two from the repeated Ctrl+A in the
  // list, the last from the refused Ctrl+B. No unregister follows, because Ctrl+A was claimed
  // before the call.
  EXPECT_THAT(listener_.calls, ElementsAre(std::string("register ") + kA, std::string("register ") + kA,
                                           std::string("register ") + kA, std::string("register ") + kB));
  EXPECT_TRUE(RunAs<bool>("gs.has('Ctrl+A')"));
  // The list had put its own callback in place twice by the time it failed, so this shows that the
  // earlier one came back.
  listener_.Press("Ctrl+A");
  EXPECT_EQ(Log(), R"(["earlier"])");

  EXPECT_TRUE(RunAs<bool>("gs.addAll([], cb('none'))"));
  listener_.refused.clear();
  EXPECT_TRUE(RunAs<bool>("gs.addAll(['Ctrl+B', 'Ctrl+C'], cb('all'))"));
  EXPECT_TRUE(RunAs<bool>("gs.has('Ctrl+B') && gs.has('Ctrl+C')"));
}

TEST_F(GlobalShortcutTest, RemoveAllTellsTheListenerOnceAndHasAnswersFalse) {
  MakeReady();
  Run("gs.add('Ctrl+A', cb('a')); gs.add('Ctrl+B', cb('b'));");
  listener_.calls.clear();
  Run("gs.removeAll()");
  // A single call for both shortcuts, not one for each.
  EXPECT_THAT(listener_.calls, ElementsAre("unregister all"));
  EXPECT_FALSE(RunAs<bool>("gs.has('Ctrl+A') || gs.has('Ctrl+B')"));
}

TEST_F(GlobalShortcutTest, ACollectedRegistryGivesItsShortcutsBackOnlyOnceReady) {
  // A registry of its own, referred to by no handle of the test once the scope closes.
  auto collect_new_registry = [&](const char* script) {
    {
      // The handles must be gone before the collection, or they would keep the new registry alive.
      v8::HandleScope handles(isolate());
      v8::Local<v8::Object> exports = v8::Object::New(isolate());
      InitGlobalShortcutModule(exports, v8::Undefined(isolate()), context(), nullptr);
      SetGlobal("fresh", exports);
      Run(script);
      Run("delete globalThis.fresh");
    }
    // Drops the calls made by the script, so what is left afterwards comes from the destructor
    // alone. The fixture's own registry is still reachable through `gs` and adds nothing.
    listener_.calls.clear();
    CollectGarbage();
  };
  // Before ready the listener is left alone.
  collect_new_registry("fresh.globalShortcut.has('Ctrl+A')");
  EXPECT_THAT(listener_.calls, IsEmpty());
  MakeReady();
  collect_new_registry("fresh.globalShortcut.add('Ctrl+A', cb('a'))");
  EXPECT_THAT(listener_.calls, ElementsAre("unregister all"));
}

// The entry that holds the callback is erased while the callback runs; the line logged after the
// removal shows that it ran to its end.
TEST_F(GlobalShortcutTest, ACallbackMayRemoveItsOwnShortcut) {
  MakeReady();
  Run("gs.add('Ctrl+A', () => { gs.remove('Ctrl+A'); log.push('ran ' + gs.has('Ctrl+A')); })");
  listener_.Press("Ctrl+A");
  EXPECT_EQ(Log(), R"(["ran false"])");
}

TEST_F(GlobalShortcutTest, ArgumentsThatDoNotConvertRaiseAndClaimNothing) {
  MakeReady();
  // Covers wrong types, incomplete accelerator text, a missing callback, and a list whose second
  // element is bad. In that last case Ctrl+A converts first and still must not be claimed.
  const char* const calls[] = {
      "gs.add(5, cb('a'))",          "gs.add('Ctrl+', cb('a'))",          "gs.add('Ctrl+A', 'no function')",
      "gs.add('Ctrl+A')",            "gs.addAll('Ctrl+A', cb('a'))",      "gs.addAll(['Ctrl+A', 7], cb('a'))",
      "gs.has({})",                  "gs.remove(null)",
  };
  for (const char* call : calls)
    EXPECT_THAT(RunAs<std::string>(std::string("check(() => ") + call + ")"), HasSubstr("TypeError")) << call;
  EXPECT_THAT(listener_.calls, IsEmpty());
}

}  // namespace
}  // namespace runtime
