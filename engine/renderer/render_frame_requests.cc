// A frame's requests of its page's window: window.open and focus, pointer and keyboard locks,
// the navigator's languages from the renderer preferences, and the browser's find and keyboard
// events.
#include <algorithm>
#include <memory>
#include <optional>
#include <cctype>
#include <tuple>
#include <utility>

#include "engine/common/user_activation.h"
#include "engine/browser/page_delegate_records.h"
#include "base/strings/utf.h"
#include "engine/common/input_events.h"
#include "engine/common/serialized_value_message.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/page_transfer.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/page_blob_urls.h"
#include "render_common/input/input_event_wire.h"

namespace engine {
namespace {

// A script value's text; empty for undefined (an argument not given).
std::string ArgumentText(const v8::FunctionCallbackInfo<v8::Value>& info, int index) {
  // A missing argument and an explicit undefined come out alike, so open(undefined) behaves as
  // open().
  if (info.Length() <= index || info[index]->IsUndefined()) return std::string();
  // The conversion runs the value's own toString, which may throw. The text is then null, and the
  // caller gets an empty string. Building the string from the length keeps zero bytes inside the
  // text.
  v8::String::Utf8Value text(info.GetIsolate(), info[index]);
  return *text ? std::string(*text, text.length()) : std::string();
}

// The frame whose script is running, looked up from the current context. It may be null, so each
// binding tests it before use.
RenderFrame* Caller(const v8::FunctionCallbackInfo<v8::Value>& info) {
  return RenderFrame::ForContext(info.GetIsolate()->GetCurrentContext());
}

// ---- windows of other pages ----
// A window the document opened, or its opener, is a small object: postMessage(message,
// targetOrigin), focus() (nothing here: the application owns focus), close() and closed. close()
// of a window the document opened closes it, as browsers allow for windows opened by script (its
// opener's close() does nothing); `closed` turns true once the browser says the window is gone.
// Its token, by which the frame names it to the browser, sits in a private field, and whether it
// is closed in another; a world's proxies stay on its global (a private map), so that a message's
// source is the object open() answered.

uint32_t g_next_window_token = 1;

// ForApi looks the name up in the isolate's own registry, so equal names give the same key on each
// call and in each context. Script can't list or read a property kept under such a key.
v8::Local<v8::Private> PrivateKey(v8::Isolate* isolate, std::string_view name) {
  return v8::Private::ForApi(isolate, PageText(isolate, name));
}

// Answers UINT32_MAX for an object without a token. Script can call a proxy's methods on any
// object, so the callers test for that value before they use the token. Token 0 is a real one: it
// names the opener.
uint32_t WindowTokenOf(v8::Local<v8::Context> context, v8::Local<v8::Object> proxy) {
  v8::Local<v8::Value> token;
  if (!proxy->GetPrivate(context, PrivateKey(context->GetIsolate(), "windowToken")).ToLocal(&token) ||
      !token->IsUint32())
    return UINT32_MAX;
  return token.As<v8::Uint32>()->Value();
}

// The message in the script engine's serialised form; false (an exception thrown) when it has no
// such form.
void ThrowDomException(v8::Local<v8::Context> context, const std::string& name, const std::string& message);

// False with a DataCloneError thrown when `value` cannot be cloned.
bool SerializeWindowMessage(v8::Local<v8::Context> context, v8::Local<v8::Value> value, std::string* out,
                            const std::vector<v8::Global<v8::Object>>* ports = nullptr) {
  v8::Isolate* isolate = context->GetIsolate();
  // Empty means success. Otherwise it holds the reason that goes into the DataCloneError.
  std::string why;
  {
    // The serialiser's own exception is caught here, so that only its text reaches the page,
    // wrapped in a DataCloneError. The block ends before that error is thrown: inside it, this
    // same TryCatch would swallow the new error.
    v8::TryCatch try_catch(isolate);
    if (SerializePageValue(context, value, out, ports)) {
      why.clear();
    } else {
      why = try_catch.HasCaught() ? *v8::String::Utf8Value(isolate, try_catch.Exception()) : "it cannot be cloned";
      // A script being terminated isn't a cloning failure. The termination is passed on, and no
      // DOMException is made from it.
      if (try_catch.HasTerminated()) {
        try_catch.ReThrow();
        return false;
      }
    }
  }
  if (!why.empty()) {
    ThrowDomException(context, "DataCloneError", "Failed to execute 'postMessage' on 'Window': " + why);
    return false;
  }
  return true;
}

// A message that can't be read back comes out as null, and the TryCatch drops the exception that
// went with it. The receiver still gets its event, with null data.
v8::Local<v8::Value> DeserializeWindowMessage(v8::Local<v8::Context> context, const std::string& bytes,
                                              const std::vector<v8::Local<v8::Object>>* ports = nullptr) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::EscapableHandleScope handles(isolate);
  // Keeps a failed read from leaving an exception pending in the receiving context.
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> value;
  if (!DeserializePageValue(context, bytes, ports).ToLocal(&value)) return handles.Escape(v8::Null(isolate));
  return handles.Escape(value);
}

// Throws a DOMException of `name` in `context` (an Error where the page has none).
void ThrowDomException(v8::Local<v8::Context> context, const std::string& name, const std::string& message) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Value> constructor, made;
  // The order is that of the DOMException constructor: the message first, then the name.
  v8::Local<v8::Value> args[] = {PageText(isolate, message), PageText(isolate, name)};
  v8::Local<v8::Object> exception;
  // The constructor is looked up on the global at each call, so it is whatever the page has there
  // now. When it isn't a function, the plain Error below stands in for it.
  if (context->Global()->Get(context, PageText(isolate, "DOMException")).ToLocal(&constructor) &&
      constructor->IsFunction()) {
    // A constructor that throws must not replace the error being reported. Its exception ends here
    // and the plain Error is used.
    v8::TryCatch inner(isolate);
    if (!constructor.As<v8::Function>()->NewInstance(context, 2, args).ToLocal(&exception)) exception.Clear();
  }
  // The fallback carries the name in its text, as in "DataCloneError: Failed to execute ...",
  // because a plain Error has no DOMException name.
  isolate->ThrowException(exception.IsEmpty() ? v8::Exception::Error(PageText(isolate, name + ": " + message))
                                              : v8::Local<v8::Value>(exception));
}

// A serialised message past kMaxWindowMessageSize throws in the sender rather than going nowhere.
bool FitsWindowMessage(v8::Local<v8::Context> context, const std::string& message) {
  // The limit itself is allowed: a message of exactly kMaxWindowMessageSize bytes goes through.
  // PostWindowMessage makes the same comparison, so what passes here isn't dropped there for its
  // size.
  if (message.size() <= kMaxWindowMessageSize) return true;
  ThrowDomException(context, "DataCloneError",
                    "Failed to execute 'postMessage' on 'Window': The message is " + std::to_string(message.size()) +
                        " bytes serialised, more than the " + std::to_string(kMaxWindowMessageSize) +
                        " a window message may carry.");
  return false;
}

// Posts to another window. The order of steps matters: arguments, transfer list, number of ports,
// serialising and size are all dealt with before anything is detached, so a call refused by one of
// those checks leaves the page's ports usable. After that the message and the ports belong to the
// frame's queue.
void WindowProxyPostMessage(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  RenderFrame* frame = Caller(info);
  // Read from `this`, not from the function, since every proxy's postMessage runs this one
  // callback.
  const uint32_t token = info.This()->IsObject() ? WindowTokenOf(context, info.This()) : UINT32_MAX;
  if (!frame || token == UINT32_MAX) return;
  // (message, targetOrigin, transfer) or (message, {targetOrigin, transfer}).
  std::string target = info.Length() > 1 && !info[1]->IsUndefined() ? ArgumentText(info, 1) : std::string("/");
  // The third argument is the transfer list unless the second one is an options object, whose own
  // member is read below.
  v8::Local<v8::Value> transfer_list = info.Length() > 2 ? info[2] : v8::Undefined(isolate).As<v8::Value>();
  if (info.Length() > 1 && info[1]->IsObject()) {
    v8::Local<v8::Value> given;
    // Both reads can run getters of the page. When one throws, the exception is left pending and
    // the call ends without sending.
    if (!TransferOfOptions(context, info[1], &transfer_list) ||
        !info[1].As<v8::Object>()->Get(context, PageText(isolate, "targetOrigin")).ToLocal(&given))
      return;
    if (!given->IsUndefined()) {
      v8::String::Utf8Value text(isolate, given);
      if (!*text) return;
      target.assign(*text, text.length());
    }
  }
  // A true answer ends the call here. The callback, its receiver and the target already worked out
  // are handed over with the list.
  if (PostWithCanvasTransfers(context, WindowProxyPostMessage, info.This(), {info[0], PageText(isolate, target)},
                              transfer_list, "Window"))
    return;
  PageTransfer transfer;
  // On false the call stops before the value is serialised. On true the list has been checked,
  // which the loop over the ports further down relies on.
  if (!ReadPageTransfer(context, transfer_list, "'postMessage' on 'Window'", v8::Local<v8::Value>(), "", &transfer))
    return;
  if (transfer.ports.size() > kMaxMessagePorts) {
    // More than a message between processes carries: refused before anything is detached.
    isolate->ThrowException(v8::Exception::RangeError(PageText(isolate, TooManyPortsText(transfer.ports.size()))));
    return;
  }
  std::string message;
  // The serialiser is given the ports so that the value can refer to them by their place in the
  // list.
  if (!SerializeWindowMessage(context, info.Length() > 0 ? info[0] : v8::Undefined(isolate).As<v8::Value>(), &message,
                              &transfer.ports))
    return;
  if (!FitsWindowMessage(context, message)) return;
  // Past the last check that can refuse the message: from here on the transferred objects are
  // given up.
  DetachPageTransfer(isolate, transfer);
  // The ports leave this document: each travels as its pipe, through the browser, in the list's
  // order (the value names them by that order).
  std::vector<MessagePortEndpoint> ports;
  for (const v8::Global<v8::Object>& port : transfer.ports)
    ports.push_back(DetachMessagePort(isolate, port.Get(isolate)));  // live: the list was checked
  // Without a target origin the message is for the sender's own origin only.
  frame->PostWindowMessage(token, target, std::move(message), std::move(ports));
}

void WindowProxyNothing(const v8::FunctionCallbackInfo<v8::Value>&) {}

// Only asks the browser to close the window. `closed` doesn't change here: it turns true when
// OnWindowClosed is told that the window is gone.
void WindowProxyClose(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  RenderFrame* frame = Caller(info);
  const uint32_t token = info.This()->IsObject() ? WindowTokenOf(context, info.This()) : UINT32_MAX;
  // The opener was not opened by this document: it stays.
  if (!frame || token == UINT32_MAX || token == 0) return;
  frame->CloseOpenedWindow(token);
}

void WindowProxyClosed(v8::Local<v8::Name>, const v8::PropertyCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Value> closed;
  // Answers false when the receiver has no such private field, so reading `closed` through some
  // other object doesn't throw.
  info.GetReturnValue().Set(info.This()->GetPrivate(context, PrivateKey(isolate, "windowClosed")).ToLocal(&closed) &&
                            closed->IsTrue());
}

// Builds the object for one window in one world. The token is 0 for the opener and a number from
// g_next_window_token for a window that open() made. `closed` is given as true when the opener
// went before this world existed.
v8::Local<v8::Object> MakeWindowProxy(v8::Local<v8::Context> context, uint32_t token, bool closed = false) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> proxy = v8::Object::New(isolate);
  proxy->SetPrivate(context, PrivateKey(isolate, "windowToken"), v8::Integer::NewFromUnsigned(isolate, token)).Check();
  proxy->SetPrivate(context, PrivateKey(isolate, "windowClosed"), v8::Boolean::New(isolate, closed)).Check();
  proxy->Set(context, PageText(isolate, "postMessage"), v8::Function::New(context, WindowProxyPostMessage).ToLocalChecked())
      .Check();
  proxy->Set(context, PageText(isolate, "focus"), v8::Function::New(context, WindowProxyNothing).ToLocalChecked()).Check();
  proxy->Set(context, PageText(isolate, "close"), v8::Function::New(context, WindowProxyClose).ToLocalChecked()).Check();
  // An accessor, so that each read sees the current private field. A plain value would stay at
  // what it was when the proxy was made.
  proxy->SetAccessor(context, PageText(isolate, "closed"), WindowProxyClosed).Check();
  v8::Local<v8::Object> global = context->Global();
  v8::Local<v8::Value> map;
  // The map is made with the first proxy of a world. Until then the private field reads as
  // undefined, which isn't a map.
  if (!global->GetPrivate(context, PrivateKey(isolate, "windowProxies")).ToLocal(&map) || !map->IsMap()) {
    map = v8::Map::New(isolate);
    global->SetPrivate(context, PrivateKey(isolate, "windowProxies"), map).Check();
  }
  // Keyed by token, so DispatchWindowMessage and OnWindowClosed reach the very object that script
  // holds. The map also keeps the proxy alive when the page has dropped it, and a second proxy for
  // the same token would take the first one's place.
  std::ignore = map.As<v8::Map>()->Set(context, v8::Integer::NewFromUnsigned(isolate, token), proxy);
  return proxy;
}

// Whether window.open's features ask for a window without an opener.
bool WantsNoOpener(const std::string& features) {
  // For "width=400,noopener" the first part ends at 9 and its name at the '=' at 5, giving
  // "width". The next part starts at 10 and has no '=', so its name runs to the end at 18:
  // "noopener".
  size_t start = 0;
  // The start may equal the size, after a trailing comma or for an empty list. That gives one
  // empty name and then moves past the end, which stops the loop.
  while (start <= features.size()) {
    size_t end = features.find_first_of(", ", start);
    if (end == std::string::npos) end = features.size();
    std::string name = features.substr(start, features.find('=', start) < end ? features.find('=', start) - start : end - start);
    // Feature names are compared without regard to case.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "noopener" || name == "noreferrer") return true;
    start = end + 1;
  }
  return false;
}

void WindowOpen(const v8::FunctionCallbackInfo<v8::Value>& info) {
  // Null is the answer set beforehand, so each early return below needs no answer of its own.
  info.GetReturnValue().SetNull();
  RenderFrame* frame = Caller(info);
  if (!frame) return;
  const std::string features = ArgumentText(info, 2);
  const std::string target = ArgumentText(info, 1);
  // The keywords are matched in lower case, but the target goes to the browser as the page wrote
  // it, because a window's name keeps its case.
  std::string lower = target;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The frame's own window, or its page's, takes no activation; a new one takes the page's, and
  // without one answers null (the browser still hears of it, as blocked).
  const bool here = lower == "_self" || lower == "_top" || (lower == "_parent" && !frame->parent());
  // The order of the test matters: asking for the activation also spends it, so it is asked for
  // only when the target is none of the frame's own windows. A click followed by open() on "_self"
  // can still open one new window.
  if (!here && !frame->ConsumeWindowOpenActivation()) {
    // Token 0 here, since no proxy is made for a window that doesn't open.
    frame->OpenWindow(ArgumentText(info, 0), target, features, 0, /*blocked=*/true);
    return;
  }
  // A window without an opener answers null; another one its window proxy.
  const uint32_t token = WantsNoOpener(features) ? 0 : g_next_window_token++;
  // The call sends a message and waits for no answer. The proxy below is usable at once because
  // the frame chose the token itself.
  frame->OpenWindow(ArgumentText(info, 0), target, features, token);
  // Tokens of opened windows start at 1, so 0 can mean both "no proxy" here and "the opener"
  // elsewhere without a clash.
  if (token) info.GetReturnValue().Set(MakeWindowProxy(info.GetIsolate()->GetCurrentContext(), token));
}

// alert(message), confirm(message) -> bool, prompt(message, default) -> string or null.
void WindowAlert(const v8::FunctionCallbackInfo<v8::Value>& info) {
  std::string input;
  // RunScriptDialog waits for the browser's reply, so the script stands still until the dialog is
  // gone. What it answers means nothing for an alert.
  if (RenderFrame* frame = Caller(info)) frame->RunScriptDialog(0, ArgumentText(info, 0), std::string(), &input);
}

void WindowConfirm(const v8::FunctionCallbackInfo<v8::Value>& info) {
  std::string input;
  RenderFrame* frame = Caller(info);
  // A caller without a frame gets false, the same answer as a dismissed dialog.
  info.GetReturnValue().Set(frame && frame->RunScriptDialog(1, ArgumentText(info, 0), std::string(), &input));
}

void WindowPrompt(const v8::FunctionCallbackInfo<v8::Value>& info) {
  std::string input;
  RenderFrame* frame = Caller(info);
  // Dismissed gives null, while accepting an empty field gives an empty string. The page can tell
  // the two apart, so they must not be merged.
  if (!frame || !frame->RunScriptDialog(2, ArgumentText(info, 0), ArgumentText(info, 1), &input)) {
    info.GetReturnValue().SetNull();
    return;
  }
  v8::Local<v8::String> text;
  // The length is passed because the text may hold zero bytes. Without it the conversion would
  // stop at the first one.
  if (v8::String::NewFromUtf8(info.GetIsolate(), input.data(), v8::NewStringType::kNormal,
                              static_cast<int>(input.size()))
          .ToLocal(&text))
    info.GetReturnValue().Set(text);
}

void WindowFocus(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (RenderFrame* frame = Caller(info)) frame->Activate();
}

void ExitPointerLockMethod(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (RenderFrame* frame = Caller(info)) frame->ExitPointerLock();
}

void PointerLockedGetter(const v8::FunctionCallbackInfo<v8::Value>& info) {
  RenderFrame* frame = Caller(info);
  info.GetReturnValue().Set(frame && frame->pointer_locked());
}

// The accepted languages, first to last.
std::vector<std::string> Languages(const RendererPreferences& preferences) {
  std::vector<std::string> languages;
  const std::string& list = preferences.accept_languages;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string language = list.substr(start, end - start);
    // An entry of nothing but spaces finds no other character, and erasing up to npos empties it.
    // The test for an empty entry then skips it.
    language.erase(0, language.find_first_not_of(' '));
    // Without a ';' the search gives npos, and substr keeps the whole entry.
    language = language.substr(0, language.find(';'));
    while (!language.empty() && language.back() == ' ') language.pop_back();
    if (!language.empty()) languages.push_back(language);
    start = end + 1;
  }
  return languages;
}

void NavigatorLanguage(const v8::FunctionCallbackInfo<v8::Value>& info) {
  RenderFrame* frame = Caller(info);
  std::vector<std::string> languages = frame ? Languages(frame->renderer_preferences()) : std::vector<std::string>();
  // Falls back to "en-US" when the list is empty or there is no frame. NavigatorLanguages has the
  // same fallback, which keeps language equal to languages[0].
  info.GetReturnValue().Set(PageText(info.GetIsolate(), languages.empty() ? std::string("en-US") : languages.front()));
}

void NavigatorLanguages(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  RenderFrame* frame = Caller(info);
  std::vector<std::string> languages = frame ? Languages(frame->renderer_preferences()) : std::vector<std::string>();
  if (languages.empty()) languages.push_back("en-US");
  // A new array at each read, made from the preferences as they stand now.
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(languages.size()));
  for (size_t i = 0; i < languages.size(); ++i)
    array->Set(context, static_cast<uint32_t>(i), PageText(isolate, languages[i])).Check();
  // Frozen, so script that holds the array can't change its entries.
  array->SetIntegrityLevel(context, v8::IntegrityLevel::kFrozen).Check();
  info.GetReturnValue().Set(array);
}

// navigator.keyboard.lock(keys?): Escape among the keys (or no list: every key) locks it too.
void KeyboardLock(const v8::FunctionCallbackInfo<v8::Value>& info) {
  RenderFrame* frame = Caller(info);
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // No list means every key, Escape included. A list that isn't an array is treated the same way.
  bool esc_key_locked = true;
  if (info.Length() > 0 && info[0]->IsArray()) {
    esc_key_locked = false;
    v8::Local<v8::Array> keys = info[0].As<v8::Array>();
    // Escape is the one key that is looked for. lock(["KeyW"]) sends false and lock(["KeyW",
    // "Escape"]) sends true; the other names don't travel.
    for (uint32_t i = 0; i < keys->Length(); ++i) {
      v8::Local<v8::Value> key;
      // An element's getter threw: the exception stays pending and no request is sent.
      if (!keys->Get(context, i).ToLocal(&key)) return;
      v8::String::Utf8Value text(isolate, key);
      if (*text && std::string_view(*text, text.length()) == "Escape") esc_key_locked = true;
    }
  }
  // The frame is tested only after the keys have been read, so a list that throws does so with or
  // without a frame.
  if (!frame) return;
  // The promise settles when kKeyboardLockResultMethod brings the browser's answer.
  info.GetReturnValue().Set(frame->RequestKeyboardLock(context, esc_key_locked));
}

void KeyboardUnlock(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (RenderFrame* frame = Caller(info)) frame->CancelKeyboardLock();
}

// A filter member: absent (undefined) or a whole number in [0, 0xffff]; false (a TypeError
// thrown) for anything else.
bool FilterMember(v8::Local<v8::Context> context, v8::Local<v8::Object> filter, std::string_view name,
                  std::optional<uint16_t>* out) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Value> value;
  // Reading the member may run a getter. On false its exception is already pending, so nothing
  // more is thrown here.
  if (!filter->Get(context, PageText(isolate, name)).ToLocal(&value)) return false;
  // `out` is left as it was, empty in the callers here, which is how they tell "not given" from 0.
  if (value->IsUndefined()) return true;
  // Anything but a number becomes -1, which the range test refuses. The string "5" is not
  // converted.
  const double number = value->IsNumber() ? value.As<v8::Number>()->Value() : -1;
  // Written as a negated "in range" because NaN fails each comparison and so ends up refused. The
  // range is tested before the cast, since casting a double that doesn't fit an integer is
  // undefined. 1.5 is in range but casts to 1, which differs, so it is refused too.
  if (!(number >= 0 && number <= 0xffff && number == static_cast<double>(static_cast<uint32_t>(number)))) {
    isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, std::string(name) + " is not an unsigned short")));
    return false;
  }
  *out = static_cast<uint16_t>(number);
  return true;
}

// options[name]: an array of {vendorId, productId, usagePage, usage}; false (thrown) when malformed.
bool ReadFilterList(v8::Local<v8::Context> context, v8::Local<v8::Object> options, std::string_view name,
                    DeviceFilterList* out) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Value> value;
  if (!options->Get(context, PageText(isolate, name)).ToLocal(&value)) return false;
  // A list that isn't given counts as an empty one.
  if (value->IsUndefined()) return true;
  // The length is limited before an element is read, so an oversized list costs nothing more than
  // the error.
  if (!value->IsArray() || value.As<v8::Array>()->Length() > kMaxDeviceFilters) {
    isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, std::string(name) + " is not a list of filters")));
    return false;
  }
  v8::Local<v8::Array> list = value.As<v8::Array>();
  for (uint32_t i = 0; i < list->Length(); ++i) {
    v8::Local<v8::Value> item;
    if (!list->Get(context, i).ToLocal(&item)) return false;
    if (!item->IsObject()) {
      isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, "A device filter is not an object")));
      return false;
    }
    // Fresh for each filter: FilterMember leaves an absent member untouched, so values kept from
    // the filter before would leak into this one.
    std::optional<uint16_t> vendor, product, usage_page, usage;
    v8::Local<v8::Object> filter = item.As<v8::Object>();
    if (!FilterMember(context, filter, "vendorId", &vendor) || !FilterMember(context, filter, "productId", &product) ||
        !FilterMember(context, filter, "usagePage", &usage_page) || !FilterMember(context, filter, "usage", &usage))
      return false;
    // A product number has meaning only within its vendor, and a usage only within its usage page.
    if ((product && !vendor) || (usage && !usage_page)) {
      isolate->ThrowException(v8::Exception::TypeError(
          PageText(isolate, product && !vendor ? "A filter with productId needs vendorId" : "A filter with usage needs usagePage")));
      return false;
    }
    auto parsed = std::make_unique<DeviceFilter>();
    // The tag says how much of the pair counts: 0 for the vendor alone, 1 for vendor and product.
    // With {vendorId: 5} the tag is 0 and product_id is 0 as a filler, which differs from
    // {vendorId: 5, productId: 0}, where the tag is 1.
    if (vendor) {
      parsed->device_tag = product ? 1 : 0;
      parsed->vendor_id = *vendor;
      parsed->product_id = product.value_or(0);
    }
    // The same scheme for the usage page and usage. Both parts may be set on one filter.
    if (usage_page) {
      parsed->usage_tag = usage ? 1 : 0;
      parsed->usage_page = *usage_page;
      parsed->usage = usage.value_or(0);
    }
    out->push_back(std::move(parsed));
  }
  return true;
}

// navigator.hid.requestDevice({filters, exclusionFilters}): malformed options reject the promise
// with a TypeError.
void RequestDevice(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  DeviceFilterList filters, exclusion_filters;
  // Collects whatever the options throw, so that the page gets a rejected promise and not an
  // exception from the call itself.
  v8::TryCatch try_catch(isolate);
  if (info.Length() < 1 || !info[0]->IsObject()) {
    isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, "requestDevice needs an options object")));
  } else if (ReadFilterList(context, info[0].As<v8::Object>(), "filters", &filters) &&
             ReadFilterList(context, info[0].As<v8::Object>(), "exclusionFilters", &exclusion_filters)) {
    if (RenderFrame* frame = Caller(info)) info.GetReturnValue().Set(frame->RequestDevice(context, filters, exclusion_filters));
    return;
  }
  // CanContinue is false when the script is being terminated. No promise can be made then.
  if (!try_catch.HasCaught() || !try_catch.CanContinue()) return;
  v8::Local<v8::Value> error = try_catch.Exception();
  // The exception must be cleared before more script engine calls are made. It lives on in
  // `error`.
  try_catch.Reset();
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return;
  std::ignore = resolver->Reject(context, error);
  info.GetReturnValue().Set(resolver->GetPromise());
}

// navigator.serial.requestPort({filters}): filters of {usbVendorId, usbProductId}; a product
// without its vendor, or anything malformed, rejects the promise with a TypeError.
void RequestPort(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  std::vector<RenderFrame::SerialFilter> filters;
  v8::TryCatch try_catch(isolate);
  // The lambda lets each early return end the reading of options alone. It returns both when no
  // filters are given and after a throw, and try_catch tells the two apart afterwards.
  [&] {
    // requestPort() without arguments is allowed and sends an empty filter list.
    if (info.Length() < 1 || info[0]->IsUndefined()) return;
    if (!info[0]->IsObject()) {
      isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, "requestPort needs an options object")));
      return;
    }
    v8::Local<v8::Value> value;
    // Either the read threw, and try_catch holds it, or the options have no filters, and the list
    // stays empty.
    if (!info[0].As<v8::Object>()->Get(context, PageText(isolate, "filters")).ToLocal(&value) || value->IsUndefined())
      return;
    if (!value->IsArray() || value.As<v8::Array>()->Length() > kMaxDeviceFilters) {
      isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, "filters is not a list of filters")));
      return;
    }
    v8::Local<v8::Array> list = value.As<v8::Array>();
    for (uint32_t i = 0; i < list->Length(); ++i) {
      v8::Local<v8::Value> item;
      if (!list->Get(context, i).ToLocal(&item)) return;
      if (!item->IsObject()) {
        isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, "A port filter is not an object")));
        return;
      }
      RenderFrame::SerialFilter filter;
      if (!FilterMember(context, item.As<v8::Object>(), "usbVendorId", &filter.vendor_id) ||
          !FilterMember(context, item.As<v8::Object>(), "usbProductId", &filter.product_id))
        return;
      // The same rule as for the device filters: a product number needs its vendor.
      if (filter.product_id && !filter.vendor_id) {
        isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, "A filter with usbProductId needs usbVendorId")));
        return;
      }
      filters.push_back(filter);
    }
  }();
  // Nothing thrown: the request goes out with the filters gathered, which may be none.
  if (!try_catch.HasCaught()) {
    if (RenderFrame* frame = Caller(info)) info.GetReturnValue().Set(frame->RequestSerialPort(context, filters));
    return;
  }
  // From here on as in RequestDevice: the exception is cleared and becomes the reason of a
  // rejected promise.
  if (!try_catch.CanContinue()) return;
  v8::Local<v8::Value> error = try_catch.Exception();
  try_catch.Reset();
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return;
  std::ignore = resolver->Reject(context, error);
  info.GetReturnValue().Set(resolver->GetPromise());
}

v8::Local<v8::Function> Function(v8::Local<v8::Context> context, v8::FunctionCallback callback,
                                 v8::Local<v8::Value> data = v8::Local<v8::Value>()) {
  // `data` comes back to the callback as info.Data(). getInfo of a serial port uses it to carry
  // its object.
  return v8::Function::New(context, callback, data).ToLocalChecked();
}

void Getter(v8::Local<v8::Context> context, v8::Local<v8::Object> object, std::string_view name,
            v8::FunctionCallback getter) {
  // Without a setter, so the property is read-only for script.
  object->SetAccessorProperty(PageText(context->GetIsolate(), name), Function(context, getter));
}

void Value(v8::Local<v8::Context> context, v8::Local<v8::Object> object, std::string_view name,
           v8::Local<v8::Value> value) {
  object->Set(context, PageText(context->GetIsolate(), name), value).Check();
}

// Text no one sees: a script's, a style sheet's, the head's, and what a `hidden` element holds.
bool IsHiddenText(const DomNode* node) {
  for (const DomNode* at = node->parent(); at; at = at->parent()) {
    if (at->is_element() && (at->tag() == "script" || at->tag() == "style" || at->tag() == "head" ||
                             at->GetAttribute("hidden")))
      return true;
  }
  return false;
}

// A text field or text area: find looks at what it holds (never at a password's).
bool IsFindableField(const DomNode& element) {
  if (element.tag() == "textarea") return true;
  if (element.tag() != "input") return false;
  // An input without a type is a text field, as is one whose type is empty. A type outside the
  // list below, such as "password" or "checkbox", isn't searched.
  const std::string* type = element.GetAttribute("type");
  std::string kind = type ? *type : "text";
  for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return kind.empty() || kind == "text" || kind == "search" || kind == "url" || kind == "tel" || kind == "email" ||
         kind == "number";
}

// Lowers one byte at a time, so the length never changes. FindMatches depends on that: offsets
// found in the folded text are used as offsets in the original.
std::string Folded(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The same serialising for code outside this file, without ports. It throws the same
// DataCloneError, whose text names postMessage on Window.
bool SerializeMessageValue(v8::Local<v8::Context> context, v8::Local<v8::Value> value, std::string* out) {
  return SerializeWindowMessage(context, value, out);
}

// Sets up one world's global object. It runs per context, so each world has its own functions and
// its own opener proxy. The navigator and document steps add to objects that are already there.
void InstallWindowRequestBindings(v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> global = context->Global();
  Value(context, global, "open", Function(context, WindowOpen));
  // A window opened by another page's script has that window as its opener.
  RenderFrame* frame = RenderFrame::ForContext(context);
  // Only the main frame has an opener; in a child frame the property is null. The proxy is made
  // with opener_closed() because OnWindowClosed may have run before this world existed, and could
  // not mark a proxy that wasn't there.
  if (frame && !frame->parent() && frame->HasOpener())
    Value(context, global, "opener", MakeWindowProxy(context, 0, frame->opener_closed()));
  else
    Value(context, global, "opener", v8::Null(isolate));
  Value(context, global, "focus", Function(context, WindowFocus));
  Value(context, global, "alert", Function(context, WindowAlert));
  Value(context, global, "confirm", Function(context, WindowConfirm));
  Value(context, global, "prompt", Function(context, WindowPrompt));

  // The platform's navigator gets the languages and the keyboard lock.
  v8::Local<v8::Value> navigator_value;
  v8::Local<v8::Object> navigator;
  // An existing navigator is kept and added to, so that members set on it earlier stay.
  if (global->Get(context, PageText(isolate, "navigator")).ToLocal(&navigator_value) && navigator_value->IsObject()) {
    navigator = navigator_value.As<v8::Object>();
  } else {
    navigator = v8::Object::New(isolate);
    Value(context, global, "navigator", navigator);
  }
  Getter(context, navigator, "language", NavigatorLanguage);
  Getter(context, navigator, "languages", NavigatorLanguages);
  v8::Local<v8::Object> keyboard = v8::Object::New(isolate);
  Value(context, keyboard, "lock", Function(context, KeyboardLock));
  Value(context, keyboard, "unlock", Function(context, KeyboardUnlock));
  Value(context, navigator, "keyboard", keyboard);
  v8::Local<v8::Object> hid = v8::Object::New(isolate);
  Value(context, hid, "requestDevice", Function(context, RequestDevice));
  Value(context, navigator, "hid", hid);
  v8::Local<v8::Object> serial = v8::Object::New(isolate);
  Value(context, serial, "requestPort", Function(context, RequestPort));
  Value(context, navigator, "serial", serial);

  v8::Local<v8::Value> document;
  // Without a document object these two members are left out, so it has to be on the global before
  // this runs.
  if (global->Get(context, PageText(isolate, "document")).ToLocal(&document) && document->IsObject()) {
    Value(context, document.As<v8::Object>(), "exitPointerLock", Function(context, ExitPointerLockMethod));
    Getter(context, document.As<v8::Object>(), "pointerLocked", PointerLockedGetter);
  }
}

// The preferences kept at the top frame hold for the page, so a child frame walks up and never
// reads its own copy.
const RendererPreferences& RenderFrame::renderer_preferences() const {
  const RenderFrame* root = this;
  while (root->parent_) root = root->parent_;
  return root->renderer_preferences_;
}

bool RenderFrame::RunFileChooser(int32_t mode, const std::vector<std::string>& accept_types,
                                 std::vector<ChosenFile>* files, uint64_t* grant, std::string* directory) {
  // The outputs are emptied first, so a failed call can't leave values from an earlier one in
  // them.
  files->clear();
  directory->clear();
  *grant = 0;
  PayloadWriter request;
  request.I32(mode);
  // The count written must be that of the strings that follow, so the cut is made once and used
  // for both.
  const size_t count = std::min<size_t>(accept_types.size(), kMaxAcceptTypes);
  request.U32(static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) request.String(accept_types[i].substr(0, kMaxAcceptTypeLength));
  // Waits for the browser while the user picks. Other things may happen to the frame meanwhile,
  // which is why ChooseFiles checks it afterwards.
  const std::string reply = host_.CallSync(kRunFileChooserMethod, std::move(request));
  PayloadReader reader(reply);
  bool chosen = false;
  uint32_t file_count = 0;
  // A closed channel answers empty: nothing was chosen.
  if (!reader.Bool(&chosen) || !reader.String(directory) || !reader.U32(&file_count)) return false;
  // The loop trusts the reply's bytes and not its count: a count larger than what follows fails at
  // the first missing field.
  for (uint32_t i = 0; i < file_count; ++i) {
    ChosenFile file;
    if (!reader.String(&file.path) || !reader.String(&file.name) || !reader.U64(&file.size) ||
        !reader.U64(&file.last_modified) || !reader.String(&file.type)) {
      // Files are handed over whole or not at all, so a reply that breaks off gives back none of
      // those read before.
      files->clear();
      return false;
    }
    files->push_back(std::move(file));
  }
  // The grant comes after the files, and nothing may follow it. Bytes left over mean that the two
  // sides disagree about the format.
  if (!reader.U64(grant) || !reader.AtEnd()) {
    files->clear();
    return false;
  }
  // A well-formed reply can still say that nothing was chosen.
  return chosen;
}

void RenderFrame::ChooseFiles(const DomNode& input) {
  // The chooser's modes (kRunFileChooserMethod's): one file, several, a folder and the files below it.
  constexpr int32_t kOneFile = 0, kSeveralFiles = 1, kFolder = 2;
  // webkitdirectory wins when both attributes are present. Only their presence counts, not their
  // values.
  const int32_t mode = input.GetAttribute("webkitdirectory") ? kFolder
                       : input.GetAttribute("multiple")      ? kSeveralFiles
                                                             : kOneFile;
  // `accept` is a comma-separated list of extensions and MIME types.
  std::vector<std::string> accept_types;
  if (const std::string* accept = input.GetAttribute("accept")) {
    for (size_t at = 0; at <= accept->size() && accept_types.size() < kMaxAcceptTypes;) {
      size_t end = accept->find(',', at);
      if (end == std::string::npos) end = accept->size();
      size_t first = at, last = end;
      while (first < last && std::isspace(static_cast<unsigned char>((*accept)[first]))) ++first;
      while (last > first && std::isspace(static_cast<unsigned char>((*accept)[last - 1]))) --last;
      // Parts that are empty or only spaces are skipped and don't count towards the limit.
      if (last > first) accept_types.push_back(accept->substr(first, last - first));
      at = end + 1;
    }
  }
  // The chooser call below waits, and in that time the frame may go or show another document. The
  // weak reference shows the first and the commit count the second. In both cases `input` may no
  // longer exist and must not be touched.
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const uint64_t commit = commit_count_;
  std::vector<ChosenFile> files;
  std::string directory;
  uint64_t grant = 0;
  const bool chosen = RunFileChooser(mode, accept_types, &files, &grant, &directory);
  if (!weak || commit_count_ != commit) return;
  if (!chosen) {
    // Nothing chosen leaves the control's earlier choice as it was; the page only hears "cancel".
    DispatchDomEvent("cancel", &input, /*cancelable=*/false);
    return;
  }
  // The files of a chosen folder name their path from the folder's own name on.
  auto choice = std::make_unique<DomFileChoice>();
  // Goes up with each choice, so two choices of the same files on one control still differ.
  choice->serial = input.file_choice ? input.file_choice->serial + 1 : 1;
  choice->grant = grant;
  // The folder's own name. Without a '/' rfind gives npos, npos + 1 is 0, and the whole text is
  // taken.
  const std::string top = directory.substr(directory.rfind('/') + 1);
  for (ChosenFile& file : files) {
    std::string relative;
    // For the folder "/data/Photos" the file "/data/Photos/a/b.jpg" gets "Photos/a/b.jpg". The
    // test for '/' right after the folder's length keeps "/data/Photos2/c.jpg" from matching.
    // Files that weren't picked through a folder get an empty relative path.
    if (!directory.empty() && file.path.size() > directory.size() && file.path[directory.size()] == '/' &&
        file.path.compare(0, directory.size(), directory) == 0)
      relative = top + file.path.substr(directory.size());
    // The full path is not among what is kept: the control holds the name, the size, the time, the
    // relative path and the type.
    choice->files.push_back({std::move(file.name), file.size, file.last_modified, std::move(relative), std::move(file.type)});
  }
  // Set before the events, so that their handlers already see the new files.
  const_cast<DomNode&>(input).file_choice = std::move(choice);
  DispatchDomEvent("input", &input, /*cancelable=*/false);
  // A handler of "input" can remove the frame or navigate it, so both checks are repeated before
  // "change" is sent.
  if (!weak || commit_count_ != commit) return;
  DispatchDomEvent("change", &input, /*cancelable=*/false);
}

bool RenderFrame::RunScriptDialog(int32_t type, const std::string& message, const std::string& default_prompt,
                                  std::string* input) {
  input->clear();
  // The type is 0 for alert, 1 for confirm and 2 for prompt. Both texts are cut to
  // kMaxScriptDialogText bytes.
  PayloadWriter request;
  request.I32(type)
      .String(message.substr(0, kMaxScriptDialogText))
      .String(default_prompt.substr(0, kMaxScriptDialogText));
  // Blocks until the browser answers, which is what lets confirm and prompt return their result
  // straight to the script.
  const std::string reply = host_.CallSync(kRunScriptDialogMethod, std::move(request));
  PayloadReader reader(reply);
  bool accepted = false;
  // A closed channel answers empty: the dialog counts as dismissed.
  if (!reader.Bool(&accepted) || !reader.String(input) || !reader.AtEnd()) {
    // The text may have been read before a later check failed, so it is emptied again.
    input->clear();
    return false;
  }
  return accepted;
}

// Recorded on the main frame, so input in any frame counts for the whole page. The flag pays for
// one new window; the time tells how long the activation lasts.
void RenderFrame::NoteUserActivation() {
  RenderFrame* main = this;
  while (main->parent_) main = main->parent_;
  main->window_open_activation_ = true;
  main->activation_time_ = UserActivationNow();
}

// Only looks at the time and spends nothing, so it can be asked any number of times for one input.
bool RenderFrame::HasTransientUserActivation() const {
  const RenderFrame* main = this;
  while (main->parent_) main = main->parent_;
  return IsUserActivationLive(main->activation_time_);
}

// Writing needs one of the two: a recent input, or the page's focus.
bool RenderFrame::MayWriteClipboard() { return HasTransientUserActivation() || HasPageFocus(); }

// Reading needs both, a stricter rule than for writing, as it shows the page what other
// applications put there.
bool RenderFrame::MayReadClipboard() { return HasTransientUserActivation() && HasPageFocus(); }

// The flag is cleared even when the activation has lapsed, so one input pays for one new window at
// most. A second open() after the same click finds the flag down and is blocked. The time is left
// alone, so the clipboard's tests still pass.
bool RenderFrame::ConsumeWindowOpenActivation() {
  RenderFrame* main = this;
  while (main->parent_) main = main->parent_;
  // An activation lapses a while after the input that gave it.
  return std::exchange(main->window_open_activation_, false) && IsUserActivationLive(main->activation_time_);
}

void RenderFrame::OpenWindow(const std::string& url, const std::string& target, const std::string& features,
                             uint32_t token, bool blocked) {
  std::string resolved;
  // An empty URL is allowed and is sent as empty text.
  if (!url.empty()) {
    std::optional<PageUrl> base = PageUrl::Parse(BaseUrl());
    // A relative URL needs the document's base. When the base itself can't be parsed, only a URL
    // that stands on its own gets through.
    std::optional<PageUrl> parsed = base ? base->Resolve(url) : PageUrl::Parse(url);
    if (!parsed) {
      AddConsoleMessage(ConsoleLevel::kError, "Unable to open a window with invalid URL '" + url + "'.", 0,
                        document_url_);
      return;
    }
    resolved = parsed->spec();
  }
  if (target.size() > kMaxWindowNameLength || features.size() > kMaxWindowNameLength) return;
  PayloadWriter payload;
  // The fields are written in the order in which the browser reads them: URL, target, features,
  // token, the blocked flag, then the blob's part. An empty target means a new window.
  payload.String(resolved).String(target.empty() ? std::string("_blank") : target).String(features).U32(token);
  // A blob URL of this document's is shown from the bytes it names now (a revoked one names none:
  // the new window fails to load it).
  payload.Bool(blocked);
  // A blocked request shows nothing, so it carries no blob data.
  if (!blocked) AppendNavigationBlob(this, resolved, &payload);
  host_.Send(kOpenWindowMethod, std::move(payload));
}

void RenderFrame::PostWindowMessage(uint32_t token, const std::string& target_origin, std::string message,
                                    std::vector<MessagePortEndpoint> ports) {
  // The limits are applied here again because this is the last step before the queue. A message
  // over them is dropped without a word.
  if (message.size() > kMaxWindowMessageSize || ports.size() > kMaxMessagePorts) return;
  if (target_origin.size() > kMaxWindowNameLength) {
    AddConsoleMessage(ConsoleLevel::kError, "A window message's target origin is too long; the message was not sent.",
                      0, document_url_);
    return;
  }
  // Every message goes through the queue, even when it could leave at once. That keeps a small
  // message from overtaking a large one that is still waiting.
  window_messages_waiting_.push_back({token, target_origin, std::move(message), std::move(ports)});
  SendWaitingWindowMessages();
}

// Sends from the front while the bytes on their way stay within kWindowMessageWindowBytes. With a
// window of 100 bytes and 60 on their way, a message of 50 waits, and so does everything behind
// it. Credit from the browser lowers the sum and calls this again.
void RenderFrame::SendWaitingWindowMessages() {
  while (!window_messages_waiting_.empty()) {
    WaitingWindowMessage& next = window_messages_waiting_.front();
    // One message always goes when nothing is on its way.
    if (window_messages_in_flight_ > 0 && window_messages_in_flight_ + next.message.size() > kWindowMessageWindowBytes)
      return;
    window_messages_in_flight_ += next.message.size();
    // `next` refers to the queue's front element, so all of it must be in the payload before
    // pop_front destroys it.
    PayloadWriter payload;
    payload.U32(next.token).String(next.target_origin).String(next.message);
    WriteMessagePorts(&next.ports, &payload);
    window_messages_waiting_.pop_front();
    host_.Send(kPostWindowMessageMethod, std::move(payload));
  }
}

// Posting to the frame's own window. The argument order and checks follow WindowProxyPostMessage,
// but the target origin is compared here and the message never leaves the process: it is delivered
// by a task to this same frame.
void RenderFrame::WindowPostMessageMethod(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  RenderFrame* frame = Caller(info);
  if (!frame) return;
  if (info.Length() < 1) {
    isolate->ThrowException(v8::Exception::TypeError(
        PageText(isolate, "Failed to execute 'postMessage' on 'Window': 1 argument required, but only 0 present.")));
    return;
  }
  std::string target = "/";
  // The transfer list: the third argument, or the options' member.
  v8::Local<v8::Value> transfer_list = info.Length() > 2 ? info[2] : v8::Undefined(isolate).As<v8::Value>();
  if (info.Length() > 1 && info[1]->IsObject()) {
    // Getters of the options may throw, and the exception is then left pending. The same holds for
    // the conversions to text below.
    if (!TransferOfOptions(context, info[1], &transfer_list)) return;
    v8::Local<v8::Value> given;
    if (!info[1].As<v8::Object>()->Get(context, PageText(isolate, "targetOrigin")).ToLocal(&given)) return;
    if (!given->IsUndefined()) {
      v8::String::Utf8Value text(isolate, given);
      if (!*text) return;
      target.assign(*text, text.length());
    }
  } else if (info.Length() > 1 && !info[1]->IsUndefined()) {
    v8::String::Utf8Value text(isolate, info[1]);
    if (!*text) return;
    target.assign(*text, text.length());
  }
  // A document whose URL can't be parsed has the origin "null", which is also what the receiver is
  // told.
  const std::optional<PageUrl> own = PageUrl::Parse(frame->document_url_);
  const std::string origin = own ? own->Origin() : std::string("null");
  bool for_us = true;
  // "*" means any origin and "/" the sender's own. Both fit here, as sender and receiver are the
  // same document.
  if (target != "*" && target != "/") {
    std::optional<PageUrl> parsed = PageUrl::Parse(target);
    // A target must be a URL with a host part. A bare word is a SyntaxError for the caller, unlike
    // a well-formed origin that just doesn't match.
    if (!parsed || !parsed->has_authority()) {
      ThrowDomException(context, "SyntaxError",
                        "Failed to execute 'postMessage' on 'Window': Invalid target origin '" + target +
                            "' in a call to 'postMessage'.");
      return;
    }
    // Only the origins are compared, so a path in the target makes no difference.
    for_us = parsed->Origin() == origin;
  }
  // As in WindowProxyPostMessage, a true answer ends the call here.
  if (PostWithCanvasTransfers(context, RenderFrame::WindowPostMessageMethod, info.This(),
                              {info[0], PageText(isolate, target)}, transfer_list, "Window"))
    return;
  PageTransfer transfer;
  if (!ReadPageTransfer(context, transfer_list, "'postMessage' on 'Window'", v8::Local<v8::Value>(), "", &transfer))
    return;
  // The value is read in the sender's world (a frame's script posting to another frame's window
  // holds objects of its own).
  std::string message;
  if (!SerializeWindowMessage(PageSenderContext(context), info[0], &message, &transfer.ports) ||
      !FitsWindowMessage(context, message))
    return;
  // Done before for_us is looked at: the transferred objects are given up even when the message is
  // then dropped.
  DetachPageTransfer(isolate, transfer);
  std::vector<MessagePortEndpoint> ports;
  for (const v8::Global<v8::Object>& port : transfer.ports) {
    MessagePortEndpoint endpoint = DetachMessagePort(isolate, port.Get(isolate));
    ports.push_back(std::move(endpoint));  // live: the list was checked
  }
  // A message for another origin than the document's is dropped, as the page asked (its ports
  // with it).
  if (!for_us) return;
  // Remembered because the ports must come back to life in the world that sent them, while the
  // message itself goes to each world.
  const int world = RenderFrame::WorldIdOf(context);
  // Delivered from a task and not from inside the call, so the script that posts runs on before a
  // "message" handler starts. The frame may be gone by then, hence the weak reference.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::WeakReference<RenderFrame> weak, std::string document, std::string origin, std::string message,
             int world, std::vector<MessagePortEndpoint> ports) {
            RenderFrame* frame = weak.get();
            // Meant for the document that sent it only.
            if (!frame || frame->document_url_ != document) return;
            frame->DispatchWindowMessage(kOwnWindowToken, origin, message, world, std::move(ports));
          },
          frame->weak_factory_.GetWeakReference(), frame->document_url_, origin, std::move(message), world,
          std::move(ports)));
}

void RenderFrame::DispatchWindowMessage(uint32_t source_token, const std::string& origin, const std::string& message) {
  // World -1 stands for none: with no ports there is no world to give them to.
  DispatchWindowMessage(source_token, origin, message, -1, {});
}

void RenderFrame::DispatchWindowMessage(uint32_t source_token, const std::string& origin, const std::string& message,
                                        int ports_world, std::vector<MessagePortEndpoint> ports) {
  // Each world reads the message anew and gets objects of its own, as script objects aren't shared
  // between worlds.
  InEachWorld([&](int world_id, v8::Local<v8::Context> context) {
    // The sender as this world knows it: its opener, or the window open() gave.
    v8::Local<v8::Value> source = v8::Null(isolate_), map;
    v8::Local<v8::Object> global = context->Global();
    // Three kinds of sender: the window itself, the opener under token 0, and a window that open()
    // made, found in this world's map. A world that has no proxy for the token gets a null source.
    if (source_token == kOwnWindowToken) {
      source = global;
    } else if (source_token == 0) {
      std::ignore = global->Get(context, PageText(isolate_, "opener")).ToLocal(&source);
    } else if (global->GetPrivate(context, PrivateKey(isolate_, "windowProxies")).ToLocal(&map) && map->IsMap()) {
      v8::Local<v8::Value> found;
      if (map.As<v8::Map>()->Get(context, v8::Integer::NewFromUnsigned(isolate_, source_token)).ToLocal(&found) &&
          found->IsObject())
        source = found;
    }
    v8::Local<v8::Object> init = v8::Object::New(isolate_);
    // The ports are the sender's world's, in the data where it holds them and in `ports`.
    std::vector<v8::Local<v8::Object>> received;
    // A port can have one owner, so only one world receives them. The others still get the
    // message, but with no ports to link it to.
    if (world_id == ports_world) {
      for (MessagePortEndpoint& endpoint : ports) received.push_back(MakePort(context, std::move(endpoint)));
      // The endpoints have been moved from, so the emptied list can't be used a second time.
      ports.clear();
    }
    // The ports are made before this line because the value is rebuilt with references to them. A
    // message that can't be read gives null.
    init->Set(context, PageText(isolate_, "data"), DeserializeWindowMessage(context, message, &received)).Check();
    init->Set(context, PageText(isolate_, "origin"), PageText(isolate_, origin)).Check();
    init->Set(context, PageText(isolate_, "source"), source).Check();
    // Without ports the member is left out.
    if (!received.empty()) {
      std::vector<v8::Local<v8::Value>> values(received.begin(), received.end());
      init->Set(context, PageText(isolate_, "ports"), v8::Array::New(isolate_, values.data(), values.size())).Check();
    }
    PagePlatform::Fire(context, v8::Local<v8::Value>(), "message", "MessageEvent", init);
    return true;
  });
}

void RenderFrame::CloseOpenedWindow(uint32_t token) {
  PayloadWriter payload;
  payload.U32(token);
  host_.Send(kCloseWindowMethod, std::move(payload));
}

void RenderFrame::OnWindowClosed(uint32_t token) {
  // Token 0 is news about the window that opened this page. It means something only for a main
  // frame that script opened.
  if (token == 0) {
    if (parent_ || !opened_by_script_) return;
    // Kept on the frame as well as on the proxies, because a world set up later builds its opener
    // proxy from this flag.
    opener_closed_ = true;
  }
  // Each world has its own proxy for the window, so each one has to be marked.
  for (const auto& [id, world] : worlds_) {
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = ScriptContextOf(id);
    // A world without a context has no proxy to mark.
    if (context.IsEmpty()) continue;
    v8::Context::Scope scope(context);
    v8::Local<v8::Object> global = context->Global();
    v8::Local<v8::Value> proxy, map;
    if (token == 0) {
      // The opener is looked up by its property and an opened window by its map entry. Whatever is
      // found still has to carry the right token, which is tested below.
      if (!global->Get(context, PageText(isolate_, "opener")).ToLocal(&proxy)) proxy.Clear();
    } else if (!global->GetPrivate(context, PrivateKey(isolate_, "windowProxies")).ToLocal(&map) || !map->IsMap() ||
               !map.As<v8::Map>()->Get(context, v8::Integer::NewFromUnsigned(isolate_, token)).ToLocal(&proxy)) {
      proxy.Clear();
    }
    // Only the proxy this frame made: script may have put anything in `opener`.
    if (proxy.IsEmpty() || !proxy->IsObject() || WindowTokenOf(context, proxy.As<v8::Object>()) != token) continue;
    // Only the private field changes. The `closed` accessor reads it on its next use.
    proxy.As<v8::Object>()->SetPrivate(context, PrivateKey(isolate_, "windowClosed"), v8::True(isolate_)).Check();
  }
}

void RenderFrame::NavigateTo(const std::string& url, bool replace) {
  std::optional<PageUrl> base = PageUrl::Parse(BaseUrl());
  // As in OpenWindow: resolved against the base when there is one, otherwise the URL must stand on
  // its own.
  std::optional<PageUrl> parsed = base ? base->Resolve(url) : PageUrl::Parse(url);
  if (!parsed) {
    AddConsoleMessage(ConsoleLevel::kError, "Unable to navigate to invalid URL '" + url + "'.", 0, document_url_);
    return;
  }
  // A move to another fragment of this document stays in it: a history entry of its own (or the
  // current one, replaced), then hashchange.
  if (parsed->has_fragment() && parsed->spec() == document_url_.substr(0, document_url_.find('#'))) {
    // A copy, since PushHistoryState is about to give the document its new URL and hashchange
    // needs the old one.
    const std::string old_url = document_url_;
    const std::string url = parsed->SpecWithFragment();
    // Going to the fragment already shown adds no history entry and fires nothing.
    if (url == old_url) return;
    PushHistoryState(std::string(), url, replace);
    // Taken before the event: a hashchange handler may remove the frame, and then there is nothing
    // left to scroll.
    base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
    FireHashChange(old_url);
    if (weak) ScrollToFragment(url);
    return;
  }
  PayloadWriter payload;
  payload.String(parsed->spec()).Bool(replace);
  // The blob part comes last, after the URL and the replace flag, in the same way as in
  // OpenWindow.
  AppendNavigationBlob(this, parsed->spec(), &payload);
  host_.Send(kNavigateMethod, std::move(payload));
}

void RenderFrame::Activate() {
  // In a child frame the call does nothing: only the main frame speaks for the window.
  if (!parent_) host_.Send(kActivateMethod, PayloadWriter());
}

// Only asks. pointer_locked_ and the events follow when kPointerLockResultMethod brings the
// answer.
void RenderFrame::RequestPointerLock() {
  PayloadWriter payload;
  // Script without input has no user gesture here.
  payload.Bool(false).Bool(unlocked_by_page_);
  host_.Send(kRequestPointerLockMethod, std::move(payload));
}

void RenderFrame::ExitPointerLock() {
  // Without a lock there is nothing to give up, and unlocked_by_page_ must not be set for it.
  if (!pointer_locked_) return;
  // Goes to the browser with the next request, telling it that the page itself let go. The next
  // successful lock clears it.
  unlocked_by_page_ = true;
  // pointer_locked_ stays true for now. The browser's kLostPointerLockMethod clears it and fires
  // pointerlockchange, so the page hears of the change once.
  host_.Send(kUnlockPointerMethod, PayloadWriter());
}

v8::Local<v8::Promise> RenderFrame::RequestKeyboardLock(v8::Local<v8::Context> context, bool esc_key_locked) {
  v8::EscapableHandleScope handles(isolate_);
  v8::Local<v8::Promise::Resolver> resolver = v8::Promise::Resolver::New(context).ToLocalChecked();
  // The browser's answers carry no number, so they are matched to requests by order: first asked,
  // first settled. Each request must add exactly one entry here. The world is stored so that the
  // promise is settled in its own context.
  keyboard_lock_resolvers_.emplace_back(WorldIdOf(context), v8::Global<v8::Promise::Resolver>(isolate_, resolver));
  PayloadWriter payload;
  payload.Bool(esc_key_locked);
  host_.Send(kRequestKeyboardLockMethod, std::move(payload));
  return handles.Escape(resolver->GetPromise());
}

v8::Local<v8::Promise> RenderFrame::RequestDevice(v8::Local<v8::Context> context, const DeviceFilterList& filters,
                                                 const DeviceFilterList& exclusion_filters) {
  v8::Local<v8::Promise::Resolver> resolver = v8::Promise::Resolver::New(context).ToLocalChecked();
  // Keeps the resolver alive until the reply, after the local handles are gone. It is shared
  // because this function and the bound callback both hold it.
  auto held = std::make_shared<v8::Global<v8::Promise::Resolver>>(isolate_, resolver);
  PayloadWriter payload;
  // The filters go first and the exclusions second, in the same format, so only their order tells
  // them apart.
  WriteDeviceFilters(filters, &payload);
  WriteDeviceFilters(exclusion_filters, &payload);
  // Runs when the reply arrives, long after the call. It captures nothing and gets what it needs
  // as arguments: the frame weakly, and the world by number, as its context may have been dropped
  // meanwhile. In either case the promise is left unsettled.
  auto settle = [](base::WeakReference<RenderFrame> weak, int world_id,
                   std::shared_ptr<v8::Global<v8::Promise::Resolver>> held, std::string reply) {
    RenderFrame* frame = weak.get();
    if (!frame) return;
    v8::Isolate* isolate = frame->isolate_;
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = frame->ScriptContextOf(world_id);
    if (context.IsEmpty()) return;
    v8::Context::Scope scope(context);
    // An unreadable or missing reply (the browser went) grants nothing.
    DeviceRecordList devices;
    PayloadReader reader(reply);
    // Bytes left over count as unreadable too. The page then gets an empty list and not an error,
    // the same as when the user picks nothing.
    if (!ReadDeviceRecords(&reader, &devices) || !reader.AtEnd()) devices.clear();
    v8::Local<v8::Array> list = v8::Array::New(isolate, static_cast<int>(devices.size()));
    for (size_t i = 0; i < devices.size(); ++i) {
      const DeviceRecord& device = *devices[i];
      v8::Local<v8::Object> object = v8::Object::New(isolate);
      Value(context, object, "productName", PageText(isolate, device.product_name));
      Value(context, object, "vendorId", v8::Integer::NewFromUnsigned(isolate, device.vendor_id));
      Value(context, object, "productId", v8::Integer::NewFromUnsigned(isolate, device.product_id));
      // A device can have several collections, each with its usage page and usage.
      v8::Local<v8::Array> collections = v8::Array::New(isolate, static_cast<int>(device.collections.size()));
      for (size_t c = 0; c < device.collections.size(); ++c) {
        v8::Local<v8::Object> collection = v8::Object::New(isolate);
        Value(context, collection, "usagePage",
              v8::Integer::NewFromUnsigned(isolate, device.collections[c].usage.usage_page));
        Value(context, collection, "usage", v8::Integer::NewFromUnsigned(isolate, device.collections[c].usage.usage));
        collections->Set(context, static_cast<uint32_t>(c), collection).Check();
      }
      Value(context, object, "collections", collections);
      Value(context, object, "opened", v8::False(isolate));
      list->Set(context, static_cast<uint32_t>(i), object).Check();
    }
    std::ignore = held->Get(isolate)->Resolve(context, list);
    // No script is running when a reply comes in, so the promise's continuations are run from
    // here.
    isolate->PerformMicrotaskCheckpoint();
  };
  // False means that the request could not be made and the callback won't settle the promise, so
  // it is answered here with an empty list.
  if (!host_.Call(kRequestDeviceMethod, std::move(payload),
                  base::BindOnce(settle, weak_factory_.GetWeakReference(), WorldIdOf(context), held))) {
    std::ignore = resolver->Resolve(context, v8::Array::New(isolate_));
  }
  return resolver->GetPromise();
}

namespace {

// What a serial request that picked nothing rejects with.
v8::Local<v8::Value> NoPortPickedError(v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> error = v8::Exception::Error(PageText(isolate, RenderFrame::kNoPortPickedMessage)).As<v8::Object>();
  Value(context, error, "name", PageText(isolate, "NotFoundError"));
  return error;
}

}  // namespace

// Follows RequestDevice, except that picking nothing rejects the promise where the device request
// answers an empty list.
v8::Local<v8::Promise> RenderFrame::RequestSerialPort(v8::Local<v8::Context> context,
                                                      const std::vector<SerialFilter>& filters) {
  v8::Local<v8::Promise::Resolver> resolver = v8::Promise::Resolver::New(context).ToLocalChecked();
  auto held = std::make_shared<v8::Global<v8::Promise::Resolver>>(isolate_, resolver);
  PayloadWriter payload;
  payload.U32(static_cast<uint32_t>(filters.size()));
  for (const SerialFilter& filter : filters) {
    // Each number goes with a flag, so a vendor of 0 differs from a vendor not given. Both parts
    // are always written, which gives each filter the same four fields.
    payload.Bool(filter.vendor_id.has_value());
    payload.U32(filter.vendor_id.value_or(0));
    payload.Bool(filter.product_id.has_value());
    payload.U32(filter.product_id.value_or(0));
  }
  auto settle = [](base::WeakReference<RenderFrame> weak, int world_id,
                   std::shared_ptr<v8::Global<v8::Promise::Resolver>> held, std::string reply) {
    RenderFrame* frame = weak.get();
    if (!frame) return;
    v8::Isolate* isolate = frame->isolate_;
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = frame->ScriptContextOf(world_id);
    if (context.IsEmpty()) return;
    v8::Context::Scope scope(context);
    PayloadReader reader(reply);
    bool picked = false;
    std::string id, name;
    bool has_vendor = false, has_product = false;
    uint32_t vendor = 0, product = 0;
    // What follows depends on the first flag: with nothing picked the reply ends there, otherwise
    // the port's fields come next. The && stops at the first field that can't be read.
    const bool read = reader.Bool(&picked) &&
                      (!picked || (reader.String(&id) && reader.String(&name) && reader.Bool(&has_vendor) &&
                                   reader.U32(&vendor) && reader.Bool(&has_product) && reader.U32(&product))) &&
                      reader.AtEnd();
    // An unreadable or missing reply (the browser went) picks nothing.
    if (!read || !picked) {
      std::ignore = held->Get(isolate)->Reject(context, NoPortPickedError(context));
    } else {
      v8::Local<v8::Object> port = v8::Object::New(isolate);
      v8::Local<v8::Object> info = v8::Object::New(isolate);
      // Left out when the port has no such number, so that getInfo() doesn't show a 0 that was
      // never reported.
      if (has_vendor) Value(context, info, "usbVendorId", v8::Integer::NewFromUnsigned(isolate, vendor));
      if (has_product) Value(context, info, "usbProductId", v8::Integer::NewFromUnsigned(isolate, product));
      Value(context, port, "portId", PageText(isolate, id));
      Value(context, port, "portName", PageText(isolate, name));
      // The info object is attached to the function as its data. Each call answers that same
      // object.
      Value(context, port, "getInfo",
            Function(context, [](const v8::FunctionCallbackInfo<v8::Value>& call) { call.GetReturnValue().Set(call.Data()); },
                     info));
      std::ignore = held->Get(isolate)->Resolve(context, port);
    }
    isolate->PerformMicrotaskCheckpoint();
  };
  // When the call can't be made, the callback doesn't settle the promise, so it is rejected right
  // away.
  if (!host_.Call(kRequestSerialPortMethod, std::move(payload),
                  base::BindOnce(settle, weak_factory_.GetWeakReference(), WorldIdOf(context), held))) {
    std::ignore = resolver->Reject(context, NoPortPickedError(context));
  }
  return resolver->GetPromise();
}

// Sends the notice and leaves keyboard_lock_resolvers_ alone: requests still waiting are settled
// by their own answers.
void RenderFrame::CancelKeyboardLock() { host_.Send(kCancelKeyboardLockMethod, PayloadWriter()); }

std::vector<RenderFrame::FindMatch> RenderFrame::FindMatches(const std::string& text, bool match_case) const {
  std::vector<FindMatch> matches;
  // An empty text must stop here: it would be found at each position, and the search below, which
  // moves on by its length, would never get further.
  if (!document() || text.empty()) return matches;
  // The text and what it is looked for in are folded in the same way, each only when case doesn't
  // matter.
  const std::string needle = match_case ? text : Folded(text);
  auto find_in = [&](const DomNode* node, const std::string& raw) {
    const std::string haystack = match_case ? raw : Folded(raw);
    // The search goes on after a match's end, so matches don't overlap: "aa" in "aaaa" gives 0 to
    // 2 and 2 to 4, and in "aaa" only 0 to 2. Offsets are in bytes. Each node is searched alone,
    // so a word split over two text nodes isn't a match.
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
      matches.push_back({node, at, at + needle.size()});
  };
  document()->ForEachNode([&](const DomNode* node) {
    // A field is searched through what it holds now, and its match names the element, not a text
    // node. kStopFindMethod uses that difference to tell which matches can be selected.
    if (node->is_element() && IsFindableField(*node)) {
      if (!node->GetAttribute("hidden") && !IsHiddenText(node)) find_in(node, EditableText(*node));
      return;
    }
    // A text area's own children are its default text: what it holds counts instead.
    if (node->type() != DomNode::Type::kText || IsHiddenText(node)) return;
    if (node->parent() && node->parent()->is_element() && node->parent()->tag() == "textarea") return;
    find_in(node, node->text());
  });
  return matches;
}

std::vector<std::pair<RenderFrame*, RenderFrame::FindMatch>> RenderFrame::FindMatchesBelow(const std::string& text,
                                                                                          bool match_case) {
  std::vector<std::pair<RenderFrame*, FindMatch>> matches;
  // Goes level by level: with A holding B and C, and B holding D, the order is A, B, C, D. Find's
  // match numbers are places in this list, so kStopFindMethod must walk the frames in the same
  // order to reach the same match.
  std::vector<RenderFrame*> pending = {this};
  while (!pending.empty()) {
    RenderFrame* frame = pending.front();
    pending.erase(pending.begin());
    for (const FindMatch& match : frame->FindMatches(text, match_case)) matches.emplace_back(frame, match);
    for (RenderFrame* child = frame->first_child(); child; child = child->next_sibling()) pending.push_back(child);
  }
  return matches;
}

// Handles one message from the browser. A case first reads its fields and checks that none are
// left over, and answers false before acting when they don't fit. True means that the message was
// understood, even when there was nothing to do.
bool RenderFrame::OnRequestMessage(uint32_t method, PayloadReader& payload, ChannelResponder& responder) {
  switch (method) {
    case kDeliverWindowMessageMethod: {
      uint32_t source_token = 0;
      std::string origin, message;
      std::vector<MessagePortEndpoint> ports;
      // A message from outside may not carry kOwnWindowToken: script would see it as sent by its
      // own window.
      if (!payload.U32(&source_token) || !payload.String(&origin) || !payload.String(&message) ||
          !ReadMessagePorts(&payload, &ports) || !payload.AtEnd() || source_token == kOwnWindowToken)
        return false;
      // The handlers run inside the dispatch and may remove this frame. It is looked at again
      // before the receipt is sent.
      base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
      // The ports are the main world's: the page's own scripts hold the other page's window.
      DispatchWindowMessage(source_token, origin, message, /*ports_world=*/0, std::move(ports));
      // Taken: its sender may send more.
      if (weak) host_.Send(kWindowMessageTakenMethod, PayloadWriter());
      return true;
    }
    case kWindowMessageCreditMethod: {
      uint64_t bytes = 0;
      if (!payload.U64(&bytes) || !payload.AtEnd()) return false;
      // Never takes off more than is there, since the counter is unsigned: with 30 on their way, a
      // credit of 50 gives 0 and doesn't wrap round.
      window_messages_in_flight_ -= std::min(bytes, window_messages_in_flight_);
      // The freed room may let waiting messages go.
      SendWaitingWindowMessages();
      return true;
    }
    case kWindowClosedMethod: {
      uint32_t token = 0;
      if (!payload.U32(&token) || !payload.AtEnd()) return false;
      OnWindowClosed(token);
      return true;
    }
    case kCommitSameDocumentMethod: {
      std::string url, state;
      if (!payload.String(&url) || !payload.String(&state) || !payload.AtEnd() || state.size() > kMaxHistoryStateBytes)
        return false;
      CommitSameDocument(std::move(url), std::move(state));
      return true;
    }
    case kSetRendererPreferencesMethod: {
      // Read into a local first, so a broken message leaves the current preferences whole.
      RendererPreferences preferences;
      if (!ReadRendererPreferences(&payload, &preferences) || !payload.AtEnd()) return false;
      renderer_preferences_ = std::move(preferences);
      return true;
    }
    case kPointerLockResultMethod: {
      int32_t result = 0;
      if (!payload.I32(&result) || !payload.AtEnd()) return false;
      // A request while the lock is held changes nothing.
      if (result == static_cast<int32_t>(PointerLockResult::kAlreadyLocked)) return true;
      if (result == static_cast<int32_t>(PointerLockResult::kSuccess)) {
        // The lock is held again, so the page's earlier release no longer counts for the next
        // request.
        unlocked_by_page_ = false;
        // A second success while locked changes nothing that script could see, so no event is
        // fired.
        if (pointer_locked_) return true;
        pointer_locked_ = true;
        DispatchEvent("pointerlockchange", /*at_document=*/true);
      } else {
        // Any other result is a refusal. The page gets the error event and no change event.
        pointer_locked_ = false;
        DispatchEvent("pointerlockerror", /*at_document=*/true);
      }
      return true;
    }
    case kLostPointerLockMethod:
      if (!payload.AtEnd()) return false;
      // Covers both a lock the browser took away and the page's own release. Without a lock held,
      // the event would report a change that didn't happen.
      if (pointer_locked_) {
        pointer_locked_ = false;
        DispatchEvent("pointerlockchange", /*at_document=*/true);
      }
      return true;
    case kKeyboardLockResultMethod: {
      bool allowed = false;
      if (!payload.Bool(&allowed) || !payload.AtEnd()) return false;
      // An answer that no request is waiting for is accepted and ignored.
      if (keyboard_lock_resolvers_.empty()) return true;
      // Taken out of the list before it is settled: its continuations may call lock() again and
      // add to the same list. It is taken out even when its world is gone, so that later answers
      // still meet their own requests.
      auto [world_id, resolver] = std::move(keyboard_lock_resolvers_.front());
      keyboard_lock_resolvers_.erase(keyboard_lock_resolvers_.begin());
      v8::HandleScope handles(isolate_);
      v8::Local<v8::Context> context = ScriptContextOf(world_id);
      if (context.IsEmpty()) return true;
      v8::Context::Scope scope(context);
      v8::Local<v8::Promise::Resolver> local = resolver.Get(isolate_);
      if (allowed) {
        std::ignore = local->Resolve(context, v8::Undefined(isolate_));
      } else {
        std::ignore = local->Reject(context, v8::Exception::Error(PageText(isolate_, "Keyboard lock was not granted")));
      }
      isolate_->PerformMicrotaskCheckpoint();
      return true;
    }
    case kFindMethod: {
      int32_t request_id = 0;
      std::string text;
      bool match_case = false, forward = true, find_next = false;
      if (!payload.I32(&request_id) || !payload.String(&text) || !payload.Bool(&match_case) || !payload.Bool(&forward) ||
          !payload.Bool(&find_next) || !payload.AtEnd())
        return false;
      // The page's text is the text of every frame below this one as well.
      const auto count = static_cast<int32_t>(FindMatchesBelow(text, match_case).size());
      // A next request for the same text goes on from the match the last one stood on, round the
      // ends; any other starts at the first match (the last, going backward).
      const bool goes_on = find_next && text == find_text_ && match_case == find_match_case_ && find_active_ > 0;
      // 0 means no match. Otherwise matches are counted from 1.
      int32_t active = 0;
      // With 3 matches, forward from 3 gives 3 % 3 + 1 = 1, and backward from 1 gives (1 + 3 - 2)
      // % 3 + 1 = 3. The remainder also brings the number into range when the page now has fewer
      // matches: forward from 5 with 3 left gives 3.
      if (count > 0 && goes_on) {
        active = forward ? find_active_ % count + 1 : (find_active_ + count - 2) % count + 1;
      } else if (count > 0) {
        active = forward ? 1 : count;
      }
      // Remembered for the next request. An active match of 0 makes that one start afresh, even
      // for the same text.
      find_text_ = text;
      find_match_case_ = match_case;
      find_active_ = active;
      PayloadWriter reply;
      reply.I32(request_id).I32(count).I32(active).Bool(true);
      host_.Send(kFindReplyMethod, std::move(reply));
      return true;
    }
    case kStopFindMethod: {
      int32_t action = 0;
      // The action is limited to 0 to 2 before it is compared with a named one.
      if (!payload.I32(&action) || !payload.AtEnd() || action < 0 || action > 2) return false;
      // The find state is reset whatever the action is, so a later "next" starts over.
      // find_match_case_ is kept, as the search is repeated with it below.
      const std::string text = std::exchange(find_text_, std::string());
      const int32_t active = std::exchange(find_active_, 0);
      // Nothing to select: either that is what was asked, or no match was active.
      if (action == kStopFindClearSelection || active == 0) return true;
      // The match found last, when it is in a text field or text area, becomes that control's
      // selection and the control takes the focus.
      const auto matches = FindMatchesBelow(text, find_match_case_);
      // The page may have changed since the last find, so the list can be shorter than the number
      // remembered.
      if (static_cast<size_t>(active) > matches.size()) return true;
      auto [frame, match] = matches[static_cast<size_t>(active) - 1];
      // A match in plain text, not in a field, is left without a selection.
      if (!match.node->is_element()) return true;
      // Match offsets count UTF-8 bytes, while a control's selection counts UTF-16 units. In "éa"
      // the match "a" is at bytes 2 to 3: the text before it converts to 1 unit, so the selection
      // is 1 to 2.
      const std::string held = frame->EditableText(*match.node);
      const auto start = static_cast<int32_t>(base::Utf8ToUtf16(held.substr(0, match.start)).size());
      const auto end = start + static_cast<int32_t>(base::Utf8ToUtf16(held.substr(match.start, match.end - match.start)).size());
      // Focusing runs the page's handlers, which can remove the frame or move the focus elsewhere.
      // The selection is set only when the control really ended up with the focus.
      base::WeakReference<RenderFrame> weak = frame->weak_factory_.GetWeakReference();
      frame->FocusElement(match.node);
      if (!weak || frame->focused_ != match.node) return true;
      EditState& state = frame->edit_states_[match.node];
      state.selection = {start, end, false};
      state.goal_column = -1;
      // Tells the frame of the selection that was put straight into the edit state.
      frame->MirrorEditSelection(*match.node, {start, end, false});
      return true;
    }
    case kExecuteScriptMethod: {
      std::string code;
      bool user_gesture = false, wait_for_promise = false;
      int32_t world_id = 0;
      if (!payload.String(&code) || !payload.Bool(&user_gesture) || !payload.Bool(&wait_for_promise) ||
          !payload.I32(&world_id) || !payload.AtEnd())
        return false;
      // A gesture script acts for the user, as the browser counted it.
      if (user_gesture) NoteUserActivation();
      // The responder is handed on, because the answer may have to wait for a promise. Nothing may
      // reply through it here afterwards.
      ExecuteScriptForBrowser(code, wait_for_promise, world_id, std::move(responder));
      return true;
    }
    case kEditCommandMethod: {
      int32_t command = 0, start = 0, end = 0;
      std::string text, html, png;
      // The command's range is checked before the cast to EditCommand below.
      if (!payload.I32(&command) || !payload.String(&text) || !payload.I32(&start) || !payload.I32(&end) ||
          !payload.String(&html) || !payload.String(&png) || !payload.AtEnd() || command < 0 ||
          command > kMaxEditCommand)
        return false;
      // Null when no frame has an editable element in focus. Copy, paste and select all then work
      // on this frame; the other commands do nothing.
      RenderFrame* frame = FindFrameWithFocusedEditable();
      EditOutcome outcome;
      const auto edit = static_cast<EditCommand>(command);
      if (edit == EditCommand::kCopy || edit == EditCommand::kCut) {
        // The application's copy and cut (its menus' items) go the keys' way: the page's event
        // first, at the focused element of the frame that has the focus; the frame writes the
        // clipboard itself.
        (frame ? frame : this)->CopyFromPage(edit == EditCommand::kCut);
      } else if (edit == EditCommand::kPaste || edit == EditCommand::kPasteAndMatchStyle) {
        // The same for a paste, with what the browser read from the clipboard.
        ClipboardItems offered;
        // Kinds the clipboard didn't have arrive empty and are left out, so the page sees only
        // what is there.
        if (!text.empty()) offered.emplace_back("text/plain", std::move(text));
        if (!html.empty()) offered.emplace_back("text/html", std::move(html));
        if (!png.empty()) offered.emplace_back("image/png", std::move(png));
        (frame ? frame : this)->PasteItemsIntoPage(offered);
      } else if (edit == EditCommand::kSelectAll) {
        // As Ctrl+A: a read-only control's text too, and what is selected is the desktop's selection.
        RenderFrame* at = frame ? frame : this;
        if (at->SelectAllInTextControl()) at->OfferSelection(*at->focused_, at->SelectionOf(*at->focused_));
        else at->SelectAllInDocument(/*by_user=*/true);
      } else if (frame) {
        outcome = frame->RunEditCommand(edit, base::Utf8ToUtf16(text), start, end);
      }
      // A reply goes out for each command. For copy, cut, paste and select all the outcome still
      // has its initial values, since those branches don't fill it in.
      PayloadWriter reply;
      reply.Bool(outcome.copied).String(outcome.text);
      responder.Reply(reply.TakeBytes());
      return true;
    }
    case kSetPageFocusMethod: {
      bool focused = true;
      if (!payload.Bool(&focused) || !payload.AtEnd()) return false;
      SetPageFocused(focused);
      return true;
    }
    case kSetViewGeometryMethod:
      return ReadViewGeometry(payload);
    case kSetOnlineMethod: {
      bool online = true;
      if (!payload.Bool(&online) || !payload.AtEnd()) return false;
      SetOnline(online);
      return true;
    }
    case kSetPageVisibilityMethod: {
      bool visible = true;
      if (!payload.Bool(&visible) || !payload.AtEnd()) return false;
      SetPageVisible(visible);
      return true;
    }
    case kSetPageDrawnMethod: {
      bool drawn = true;
      if (!payload.Bool(&drawn) || !payload.AtEnd()) return false;
      SetPageDrawn(drawn);
      return true;
    }
    case kPaintPageNowMethod:
      if (!payload.AtEnd()) return false;
      // The list goes first on the same pipe: the reply finds it at the browser.
      PaintPageNow();
      // The reply is empty: that it arrives is the whole message.
      responder.Reply(std::string());
      return true;
    case kSelectPopupClosedMethod: {
      uint64_t request = 0;
      // -1 is only the starting value; a message without the number is refused.
      int32_t picked = -1;
      if (!payload.U64(&request) || !payload.I32(&picked) || !payload.AtEnd()) return false;
      AnswerSelectPopup(request, picked);
      return true;
    }
    case kLayOutForPrintMethod: {
      int32_t width = 0, page_height = 0;
      if (!payload.I32(&width) || !payload.I32(&page_height) || !payload.AtEnd()) return false;
      PrintLayout layout;
      // An empty reply says that the layout could not be made.
      if (!LayOutForPrint(width, page_height, &layout)) {
        responder.Reply(std::string());
        return true;
      }
      responder.Reply(WritePrintLayoutReply(layout));
      return true;
    }
    case kSetTimerThrottlingMethod: {
      bool throttled = false;
      if (!payload.Bool(&throttled) || !payload.AtEnd()) return false;
      SetTimerThrottling(throttled);
      return true;
    }
    case kImeSetCompositionMethod: {
      std::string text;
      int32_t caret = 0;
      // The text is checked to be valid UTF-8 before it is converted to UTF-16 below.
      if (!payload.String(&text) || !payload.I32(&caret) || !payload.AtEnd() || !base::IsValidUtf8(text)) return false;
      RenderFrame* frame = FindFrameWithFocusedEditable();
      (frame ? frame : this)->ImeSetComposition(base::Utf8ToUtf16(text), caret);
      return true;
    }
    case kImeCommitTextMethod: {
      std::string text;
      if (!payload.String(&text) || !payload.AtEnd() || !base::IsValidUtf8(text)) return false;
      // Committed text needs an editable element in focus and is dropped without one, while a
      // composition falls back to this frame.
      if (RenderFrame* frame = FindFrameWithFocusedEditable()) frame->ImeCommitText(base::Utf8ToUtf16(text));
      return true;
    }
    case kInputEventMethod: {
      std::string bytes;
      std::unique_ptr<render_common::MergedInputEvent> event;
      // The payload holds the event as one string of bytes with a format of its own. A string that
      // can't be decoded makes the whole message malformed.
      if (!payload.String(&bytes) || !payload.AtEnd() || !render_common::InputEventFromWireBytes(bytes, &event))
        return false;
      const bool handled = RouteInputEvent(event->event());
      // Some input events are sent without waiting for an answer. The event is routed either way;
      // only the report of whether it was handled is left out.
      if (responder.expects_reply()) {
        PayloadWriter reply;
        reply.Bool(handled);
        responder.Reply(reply.TakeBytes());
      }
      return true;
    }
  }
  // Relies on the method numbers: everything from kFetchResponseMethod to kWebSocketSentMethod
  // goes to the loading code. A new method numbered inside that range would go there too, unless
  // the switch above handles it first.
  if (method >= kFetchResponseMethod && method <= kWebSocketSentMethod) return OnLoadingMessage(method, payload);
  if (method == kUsbDeviceConnectionMethod) return OnUsbMessage(method, payload);
  if (method == kDragEventMethod) return OnDragMessage(payload, responder);
  if (method == kDeliverBroadcastMessageMethod) return DeliverBroadcastMessage(payload);
  // An unknown method is refused in the same way as a malformed message.
  return false;
}

}  // namespace engine
