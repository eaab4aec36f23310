/*
 * Runs script object literals through the dialog converters in a live engine and compares the
 * resulting settings structs field by field; the reverse conversions are checked through their
 * JSON or by object identity. Each test reuses one settings struct over several conversions,
 * because what a conversion leaves untouched matters as much as what it writes. Later expectations
 * therefore rest on values left by earlier calls, and moving or removing a call changes what the
 * following checks prove.
 */
#include "runtime/api/dialog_converters.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/common/image/codecs.h"
#include "runtime/api/window_object.h"
#include "runtime/common/native_image.h"
#include "runtime/common/event_emitter_module.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

class DialogConvertersTest : public test::ScriptTest {
 protected:
  // Passes the value through a global so that the engine's own JSON.stringify serialises it. The
  // result follows property order and omits undefined members, so expected strings pin both. Each
  // call overwrites the same global.
  std::string Json(v8::Local<v8::Value> value) {
    SetGlobal("converted", value);
    return RunAs<std::string>("JSON.stringify(converted)");
  }
  // A live window object, as the window module makes them.
  WindowObject* MakeWindow() {
    v8::Local<v8::Object> exports = v8::Object::New(isolate());
    InitEventEmitterModule(exports, v8::Undefined(isolate()), context(), nullptr);
    SetGlobal("binding", exports);
    EXPECT_FALSE(Run("binding.registerEmitterPrototype(require('events').prototype)").IsEmpty()) << last_error();
    SetGlobal("PlainWindow", WindowObject::GetClassTemplate(isolate())->GetFunction(context()).ToLocalChecked());
    // The global `win` keeps the object reachable for the rest of the test and lets later scripts
    // name it; the trailing `win` is the value that Run returns.
    v8::Local<v8::Value> window = Run("globalThis.win = new PlainWindow({show: false}); win");
    EXPECT_FALSE(window.IsEmpty()) << last_error();
    // The EXPECT above does not stop the test, so a failed construction reaches the caller as
    // null, to be asserted before use.
    return window.IsEmpty() ? nullptr : WindowObject::FromScript(isolate(), window);
  }
};

TEST_F(DialogConvertersTest, FileDialogOptions) {
  FileDialogSettings settings;
  ASSERT_TRUE(ScriptToFileDialogSettings(isolate(), Run("({})"), &settings));
  EXPECT_TRUE(settings.shows_tag_field);
  // The whole string is compared, so an added, renamed or reordered key fails here. With default
  // settings there is no `properties` key.
  EXPECT_EQ(Json(FileDialogSettingsToScript(isolate(), settings)),
            R"({"window":null,"title":"","message":"","buttonLabel":"","nameFieldLabel":"","defaultPath":"",)"
            R"("filters":[],"showsTagField":true,"securityScopedBookmarks":false})");
  // A value that is not an object fails the whole conversion, whereas a field of the wrong type,
  // as below, is skipped and the call still succeeds.
  EXPECT_FALSE(ScriptToFileDialogSettings(isolate(), Run("'options'"), &settings));

  ASSERT_TRUE(ScriptToFileDialogSettings(
      isolate(),
      Run("({title: 'Open', message: 7, buttonLabel: 'Go', defaultPath: '/home/a b', properties: 5, "
          "showsTagField: false, securityScopedBookmarks: true, filters: [{name: 'Images', extensions: ['png']}]})"),
      &settings));
  EXPECT_EQ(settings.title, "Open");
  EXPECT_EQ(settings.message, "");  // a number is no text: kept
  EXPECT_EQ(settings.button_label, "Go");
  EXPECT_EQ(settings.default_path.value(), "/home/a b");
  EXPECT_EQ(settings.properties, 5);
  EXPECT_FALSE(settings.shows_tag_field);
  EXPECT_TRUE(settings.security_scoped_bookmarks);
  ASSERT_EQ(settings.filters, (std::vector<FileFilter>{{"Images", {"png"}}}));

  // The filter list is all or nothing; a properties string and a null path change nothing.
  ASSERT_TRUE(ScriptToFileDialogSettings(
      isolate(),
      Run("({filters: [{name: 'Text', extensions: ['txt']}, {name: 'Broken'}], properties: 'open', defaultPath: null})"),
      &settings));
  // 'Text' is well formed, but 'Broken' has no extensions, so neither is taken and the list from
  // the previous conversion stays.
  EXPECT_EQ(settings.filters, (std::vector<FileFilter>{{"Images", {"png"}}}));
  EXPECT_EQ(settings.properties, 5);
  EXPECT_EQ(settings.default_path.value(), "/home/a b");
  // An empty array is a valid list and replaces the old one.
  ASSERT_TRUE(ScriptToFileDialogSettings(isolate(), Run("({filters: []})"), &settings));
  EXPECT_TRUE(settings.filters.empty());

  // The 'keep' entry is a marker: it must survive every failed call, showing that the output is
  // not partly written.
  std::vector<FileFilter> filters = {{"keep", {}}};
  // In turn: not an array, a missing name, extensions given as a string, and an extension that is
  // not a string.
  for (const char* script : {"'x'", "[{extensions: ['a']}]", "[{name: 'n', extensions: 'a'}]", "[{name: 'n', extensions: [1]}]"})
    EXPECT_FALSE(ScriptToFileFilters(isolate(), Run(script), &filters)) << script;
  EXPECT_EQ(filters, (std::vector<FileFilter>{{"keep", {}}}));
  EXPECT_EQ(Json(FileFiltersToScript(isolate(), {{"All", {"*"}}, {"Docs", {"md", "txt"}}})),
            R"([{"name":"All","extensions":["*"]},{"name":"Docs","extensions":["md","txt"]}])");
}

TEST_F(DialogConvertersTest, ParentWindows) {
  WindowObject* window = MakeWindow();
  ASSERT_TRUE(window);
  FileDialogSettings settings;
  ASSERT_TRUE(ScriptToFileDialogSettings(isolate(), Run("({window: win})"), &settings));
  EXPECT_EQ(settings.parent_window, window->native_window());
  SetGlobal("published", FileDialogSettingsToScript(isolate(), settings));
  // Strict equality demands the same script object back from the native pointer, not a second
  // wrapper for it.
  EXPECT_TRUE(RunAs<bool>("published.window === win"));
  // A number is ignored; null (or no key) gives no parent.
  ASSERT_TRUE(ScriptToFileDialogSettings(isolate(), Run("({window: 42})"), &settings));
  EXPECT_EQ(settings.parent_window, window->native_window());
  ASSERT_TRUE(ScriptToFileDialogSettings(isolate(), Run("({window: null})"), &settings));
  EXPECT_EQ(settings.parent_window, nullptr);
  // The null conversion has just cleared the parent; without setting it again, the next check
  // could not show that a missing key clears it.
  settings.parent_window = window->native_window();
  ASSERT_TRUE(ScriptToFileDialogSettings(isolate(), Run("({})"), &settings));
  EXPECT_EQ(settings.parent_window, nullptr);

  // The message box tests presence: no key keeps the parent.
  MessageBoxSettings box;
  box.parent_window = window->native_window();
  ASSERT_TRUE(ScriptToMessageBoxSettings(isolate(), Run("({})"), &box));
  EXPECT_EQ(box.parent_window, window->native_window());
  // A key that is present but undefined counts as present, so the parent is cleared.
  ASSERT_TRUE(ScriptToMessageBoxSettings(isolate(), Run("({window: undefined})"), &box));
  EXPECT_EQ(box.parent_window, nullptr);
}

TEST_F(DialogConvertersTest, MessageBoxOptions) {
  MessageBoxSettings box;
  // Starts from another kind so that the reset to none is visible.
  box.type = kMessageBoxError;
  ASSERT_TRUE(ScriptToMessageBoxSettings(isolate(), Run("({message: 'Saved'})"), &box));
  EXPECT_EQ(box.type, kMessageBoxNone);  // an absent kind is 0 whatever it was
  EXPECT_FALSE(box.id.has_value());
  EXPECT_EQ(box.message, "Saved");
  // The default of -1 stays distinct from 0, which is passed explicitly below.
  EXPECT_EQ(box.default_id, -1);

  ASSERT_TRUE(ScriptToMessageBoxSettings(
      isolate(),
      Run("({messageBoxType: 3, buttons: ['OK', 'Cancel'], id: 12, defaultId: 0, cancelId: 1, noLink: true, "
          "title: 'T', detail: 'D', checkboxLabel: 'Again', checkboxTicked: true, textWidth: 300, "
          "icon: null})"),
      &box));
  EXPECT_EQ(box.type, 3);
  EXPECT_EQ(box.buttons, (std::vector<std::string>{"OK", "Cancel"}));
  ASSERT_TRUE(box.id.has_value());
  EXPECT_EQ(*box.id, 12);
  EXPECT_EQ(box.default_id, 0);
  EXPECT_EQ(box.cancel_id, 1);
  EXPECT_TRUE(box.no_link);
  EXPECT_EQ(box.title, "T");
  // The second object has no message key, so the text from the first conversion remains.
  EXPECT_EQ(box.message, "Saved");
  EXPECT_EQ(box.detail, "D");
  EXPECT_EQ(box.checkbox_label, "Again");
  EXPECT_TRUE(box.checkbox_checked);
  EXPECT_EQ(box.text_width, 300);
  ASSERT_TRUE(ScriptToMessageBoxSettings(isolate(), Run("({id: 'twelve', buttons: [1]})"), &box));
  // A string id and a list holding a number are both ignored without failing the call, so the
  // earlier values stay.
  EXPECT_EQ(*box.id, 12);
  EXPECT_EQ(box.buttons, (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_FALSE(ScriptToMessageBoxSettings(isolate(), Run("null"), &box));

  // An icon: the native image's representations.
  const uint8_t rgba[2 * 3 * 4] = {255, 0, 0, 255};
  std::vector<uint8_t> png;
  ASSERT_TRUE(engine::image::EncodeRgbaPng(rgba, 2, 3, 8, &png));
  SetGlobal("icon", ImageToScript(isolate(), ImageValue::FromPngBytes(png)));
  ASSERT_TRUE(ScriptToMessageBoxSettings(isolate(), Run("({icon})"), &box));
  // Asserted rather than expected, because the next line indexes the first element.
  ASSERT_EQ(box.icon.representations().size(), 1u);
  EXPECT_EQ(box.icon.representations()[0].bitmap().width(), 2);
  // Something that is no image leaves the icon as it was.
  ASSERT_TRUE(ScriptToMessageBoxSettings(isolate(), Run("({icon: 7})"), &box));
  EXPECT_EQ(box.icon.representations().size(), 1u);
}

}  // namespace
}  // namespace runtime
