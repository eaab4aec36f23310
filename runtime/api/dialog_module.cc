/*
 * Exposes message boxes, the error box, the file dialogs and the certificate trust dialog as
 * functions on the module's exports object. The functions that take options read them into an
 * initialised record, start the dialog and then destroy the record. Blocking forms return the
 * answer itself; the others return a promise and pass it on to whatever settles it when the dialog
 * ends. Bad arguments raise a script exception before a dialog is shown or a promise is made.
 */
#include "runtime/api/dialog_module.h"

#include <string>
#include <utility>
#include <vector>

#include "runtime/api/certificate_converters.h"
#include "runtime/api/certificate_trust.h"
#include "runtime/api/dialog_converters.h"
#include "runtime/api/window_object.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_loop_hold.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/value_converters.h"
#include "runtime/win/dialog_task.h"
#include "runtime/win/file_dialogs.h"
#include "runtime/win/message_box.h"

namespace runtime {
namespace {

// The first argument as dialog options, read by `read` into a record made by `init`; raises the
// argument error when it is not an options object. A window in its place (the owner first, then the
// options) is refused with a TypeError naming the one shape taken: read as options, it would drop
// every option without a word.
template <typename Settings>
bool GetSettings(ScriptArguments* args, Settings* settings, void (*init)(Settings*),
                 bool (*read)(v8::Isolate*, v8::Local<v8::Value>, Settings*), std::string_view function) {
  // Must run before the reader, which writes only the keys it can read and leaves the rest at
  // these initial values.
  init(settings);
  v8::Local<v8::Value> value;
  // The length check guards At(0). The window test has to precede the read because a window
  // wrapper is itself an object and the options reader would accept it.
  if (args->Length() > 0 && WindowObject::FromScript(args->isolate(), args->At(0))) {
    // For runOpenDialog the message starts "dialog.runOpenDialog(options) takes one options
    // object".
    args->ThrowTypeError("dialog." + std::string(function) +
                         "(options) takes one options object; the owner window goes in it: {window, ...}");
    return false;
  }
  // A call without arguments fails in GetNext and raises the same error as a value that is not an
  // object; the || keeps the reader from running on an unset handle.
  if (!args->GetNext(&value) || !read(args->isolate(), value, settings)) {
    args->ThrowArgumentsConversionError();
    return false;
  }
  return true;
}
// Pairs the initialiser and the reader of one record type. Settings is deduced from all three
// arguments, so a mismatched pair does not compile.
bool GetMessageBoxSettings(ScriptArguments* args, MessageBoxSettings* settings, std::string_view function) {
  return GetSettings(args, settings, &InitMessageBoxSettings, &ScriptToMessageBoxSettings, function);
}
bool GetFileDialogSettings(ScriptArguments* args, FileDialogSettings* settings, std::string_view function) {
  return GetSettings(args, settings, &InitFileDialogSettings, &ScriptToFileDialogSettings, function);
}

// Completion callback of the asynchronous box. The unnamed ScriptLoopHold is not used in the body;
// as a bound argument it lives as long as the callback, so the hold lasts until the promise has
// been dealt with.
void ResolveMessageBoxPromise(ScriptPromise promise, ScriptLoopHold, int32_t button_index, bool checkbox_checked) {
  v8::Isolate* isolate = promise.isolate();
  // The callback may be run from native code with no script on the stack, so a handle scope and
  // the promise's context are entered before the result object is made.
  v8::HandleScope handles(isolate);
  v8::Context::Scope context_scope(promise.GetContext());
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  // Pressing the button at index 1 with the box unticked gives {clickedButton: 1, checkboxTicked:
  // false}.
  ScriptDictionarySet(result, "clickedButton", button_index);
  ScriptDictionarySet(result, kCheckboxTickedKey, checkbox_checked);
  bool resolved = false;
  ResolveScriptPromiseWithDictionary(promise, &resolved, result);
}

void RunMessageBoxSync(ScriptArguments* args) {
  MessageBoxSettings settings;
  if (!GetMessageBoxSettings(args, &settings, "runMessageBoxSync")) return;
  const MessageBoxResult result = ShowMessageBoxSync(settings);
  DestroyMessageBoxSettings(&settings);
  // Only the button index is returned; script gets the check box's final state from the
  // asynchronous form.
  args->Return(result.button_index);
}

void RunMessageBox(ScriptArguments* args) {
  MessageBoxSettings settings;
  if (!GetMessageBoxSettings(args, &settings, "runMessageBox")) return;
  // Made after the options are read, so an argument error is thrown at the call and does not
  // appear as a rejected promise.
  ScriptPromise promise(args->isolate());
  // The handle has to be taken here, before the promise is moved into the callback.
  args->Return(v8::Local<v8::Value>(promise.GetHandle()));
  ScriptLoopHold hold(args->isolate());
  ShowMessageBoxAsync(settings, base::BindOnce(&ResolveMessageBoxPromise, std::move(promise), std::move(hold)));
  // This runs as soon as the box has been started, possibly while it is still open, so
  // ShowMessageBoxAsync must not hold on to a reference to the record.
  DestroyMessageBoxSettings(&settings);
}

// Takes a plain number and no ScriptArguments, so argument conversion is left to the
// SetDictionaryMethod binding; RunErrorBox works the same way.
void DismissMessageBox(int32_t id) { CloseMessageBox(id); }

void RunErrorBox(const std::u16string& title, const std::u16string& content) { ShowErrorBox(title, content); }

void RunOpenDialogSync(ScriptArguments* args) {
  FileDialogSettings settings;
  if (!GetFileDialogSettings(args, &settings, "runOpenDialogSync")) return;
  std::vector<base::FilePath> paths;
  const bool accepted = ShowOpenDialogSync(settings, &paths);
  DestroyFileDialogSettings(&settings);
  // If the dialog was not accepted no return value is set, and script sees undefined, not an empty
  // array.
  if (accepted) ReturnStringVector(args, std::move(paths));
}

void RunOpenDialog(ScriptArguments* args) {
  FileDialogSettings settings;
  if (!GetFileDialogSettings(args, &settings, "runOpenDialog")) return;
  ScriptPromise promise(args->isolate());
  args->Return(v8::Local<v8::Value>(promise.GetHandle()));
  // The promise is given away here, so nothing after this line may use it; as in RunMessageBox,
  // the record is destroyed once the call returns.
  ShowOpenDialogAsync(settings, std::move(promise));
  DestroyFileDialogSettings(&settings);
}

void RunSaveDialogSync(ScriptArguments* args) {
  FileDialogSettings settings;
  if (!GetFileDialogSettings(args, &settings, "runSaveDialogSync")) return;
  base::FilePath path;
  const bool accepted = ShowSaveDialogSync(settings, &path);
  DestroyFileDialogSettings(&settings);
  // A single path value, or undefined when the dialog was not accepted.
  if (accepted) args->Return(ConvertFilePathToValue(args->isolate(), path));
}

void RunSaveDialog(ScriptArguments* args) {
  FileDialogSettings settings;
  if (!GetFileDialogSettings(args, &settings, "runSaveDialog")) return;
  ScriptPromise promise(args->isolate());
  args->Return(v8::Local<v8::Value>(promise.GetHandle()));
  ShowSaveDialogAsync(settings, std::move(promise));
  DestroyFileDialogSettings(&settings);
}

// (window or null, certificate, message): a promise resolved with undefined once it is over,
// whether or not the certificate was trusted.
void RunCertificateTrustDialog(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  v8::Local<v8::Value> window;
  // Only null stands for no parent here. In the window option of the other dialogs undefined does
  // as well.
  if (!args->GetNext(&window) || (!window->IsNull() && !WindowObject::FromScript(isolate, window))) {
    args->ThrowArgumentsConversionError();
    return;
  }
  // The check above has established that a value other than null is a window object, so
  // FromScript's result is used without another test.
  NativeWindow* parent = window->IsNull() ? nullptr : WindowObject::FromScript(isolate, window)->native_window();
  v8::Local<v8::Value> value;
  CertificateRef certificate;
  // GetNext hands out the arguments in sequence, so the window, certificate and message reads
  // cannot be reordered.
  if (!args->GetNext(&value) || !ScriptToCertificate(isolate, value, &certificate)) {
    args->ThrowArgumentsConversionError();
    return;
  }
  std::string message;
  if (!args->GetNext(&message)) {
    args->ThrowArgumentsConversionError();
    return;
  }
  ScriptPromise promise(isolate);
  args->Return(v8::Local<v8::Value>(promise.GetHandle()));
  TrustCertificateForUser(parent, std::move(certificate), message,
                          base::BindOnce(
                              [](ScriptPromise promise, ScriptLoopHold) {
                                v8::HandleScope handles(promise.isolate());
                                v8::Context::Scope context_scope(promise.GetContext());
                                ResolveScriptPromiseWithUndefined(promise);
                              },
                              std::move(promise), ScriptLoopHold(isolate)));
}

void InitDialogModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                      void* priv) {
  v8::Isolate* isolate = context->GetIsolate();
  ScriptDictionary dictionary(isolate, exports);
  // These names are what script calls. The options functions repeat theirs as a string for the
  // TypeError text, so renaming one means changing both places.
  SetDictionaryMethod<&RunMessageBoxSync>(dictionary, "runMessageBoxSync");
  SetDictionaryMethod<&RunMessageBox>(dictionary, "runMessageBox");
  SetDictionaryMethod<&DismissMessageBox>(dictionary, "dismissMessageBox");
  SetDictionaryMethod<&RunErrorBox>(dictionary, "runErrorBox");
  SetDictionaryMethod<&RunOpenDialogSync>(dictionary, "runOpenDialogSync");
  SetDictionaryMethod<&RunOpenDialog>(dictionary, "runOpenDialog");
  SetDictionaryMethod<&RunSaveDialogSync>(dictionary, "runSaveDialogSync");
  SetDictionaryMethod<&RunSaveDialog>(dictionary, "runSaveDialog");
  SetDictionaryMethod<&RunCertificateTrustDialog>(dictionary, "runCertificateTrustDialog");
}

}  // namespace

// Placed outside the unnamed namespace because the header declares RegisterDialogModule for other
// code to call.
BRONTILE_LINKED_MODULE(RegisterDialogModule, kDialogModuleName, InitDialogModule)

}  // namespace runtime
