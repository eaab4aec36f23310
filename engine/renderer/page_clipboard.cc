// The page's own clipboard calls: navigator.clipboard's writeText and readText, the natives its
// write and read of ClipboardItems stand on (_page_clipboard.js), and the document's clipboard
// commands (execCommand with copy, cut, paste and selectAll, queryCommandSupported,
// queryCommandEnabled; copy, cut and paste fire their events as the keys do). They go through the
// browser's clipboard as the keys do; what the page may do is the frame's to decide
// (RenderFrame::MayWriteClipboard and MayReadClipboard): a page denied a write or a read gets a
// NotAllowedError, or false from execCommand.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/strings/ascii.h"
#include "engine/common/frame_clipboard_messages.h"
#include "engine/common/image/codecs.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

constexpr char kReadDenied[] = "Read permission denied.";
constexpr char kWriteDenied[] = "Write permission denied.";

RenderFrame* Caller(const v8::FunctionCallbackInfo<v8::Value>& info) {
  return RenderFrame::ForContext(info.GetIsolate()->GetCurrentContext());
}

// A DOMException of `name` (an Error where the world has no DOMException).
v8::Local<v8::Value> DomError(v8::Local<v8::Context> context, std::string_view name, std::string_view message) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Value> constructor;
  v8::Local<v8::Object> made;
  v8::Local<v8::Value> args[] = {PageText(isolate, message), PageText(isolate, name)};
  if (context->Global()->Get(context, PageText(isolate, "DOMException")).ToLocal(&constructor) &&
      constructor->IsFunction()) {
    v8::TryCatch inner(isolate);
    if (constructor.As<v8::Function>()->NewInstance(context, 2, args).ToLocal(&made)) return made;
  }
  return v8::Exception::Error(PageText(isolate, std::string(name) + ": " + std::string(message)));
}

// Answers a promise settled with `value`, or rejected with `error` when that is not empty.
void Settle(const v8::FunctionCallbackInfo<v8::Value>& info, v8::Local<v8::Value> value,
            v8::Local<v8::Value> error = v8::Local<v8::Value>()) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return;
  if (error.IsEmpty()) {
    std::ignore = resolver->Resolve(context, value);
  } else {
    std::ignore = resolver->Reject(context, error);
  }
  info.GetReturnValue().Set(resolver->GetPromise());
}

// navigator.clipboard.writeText(text): the text (String(text)) onto the clipboard.
void ClipboardWriteText(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (info.Length() < 1) {
    isolate->ThrowException(v8::Exception::TypeError(
        PageText(isolate, "Failed to execute 'writeText' on 'Clipboard': 1 argument required, but only 0 present.")));
    return;
  }
  v8::Local<v8::String> text_value;
  if (!info[0]->ToString(context).ToLocal(&text_value)) return;
  RenderFrame* frame = Caller(info);
  if (!frame || !frame->MayWriteClipboard()) {
    Settle(info, v8::Undefined(isolate), DomError(context, "NotAllowedError", kWriteDenied));
    return;
  }
  v8::String::Utf8Value text(isolate, text_value);
  if (!frame->WriteClipboardText(std::string(*text, text.length()))) {
    Settle(info, v8::Undefined(isolate),
           DomError(context, "DataError", "The text is more than the clipboard takes."));
    return;
  }
  Settle(info, v8::Undefined(isolate));
}

// navigator.clipboard.readText(): the clipboard's text ('' when it holds none).
void ClipboardReadText(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  RenderFrame* frame = Caller(info);
  if (!frame || !frame->MayReadClipboard()) {
    Settle(info, v8::Undefined(isolate), DomError(context, "NotAllowedError", kReadDenied));
    return;
  }
  std::string text;
  frame->ReadClipboardText(&text);
  Settle(info, PageText(isolate, text));
}

enum class Command { kNone, kCopy, kCut, kPaste, kSelectAll };

// The command a script names, whatever its case.
Command CommandOf(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (info.Length() < 1) return Command::kNone;
  v8::String::Utf8Value name(info.GetIsolate(), info[0]);
  if (!*name) return Command::kNone;
  const std::string lower = absl::AsciiStrToLower(std::string(*name, name.length()));
  if (lower == "copy") return Command::kCopy;
  if (lower == "cut") return Command::kCut;
  if (lower == "paste") return Command::kPaste;
  if (lower == "selectall") return Command::kSelectAll;
  return Command::kNone;
}

bool NeedsName(const v8::FunctionCallbackInfo<v8::Value>& info, const char* method) {
  if (info.Length() >= 1) return false;
  v8::Isolate* isolate = info.GetIsolate();
  isolate->ThrowException(v8::Exception::TypeError(PageText(
      isolate, std::string("Failed to execute '") + method + "' on 'Document': 1 argument required, but only 0 present.")));
  return true;
}

// document.execCommand(command): true when the command ran. A copy or cut the page may not make
// answers false; one it may answers true though nothing was selected, the clipboard keeping what it
// had. A paste answers whether the focused control took the clipboard's text, or a paste listener
// took the paste over.
void ExecCommand(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (NeedsName(info, "execCommand")) return;
  RenderFrame* frame = Caller(info);
  const Command command = CommandOf(info);
  bool done = false;
  if (frame) {
    switch (command) {
      case Command::kCopy:
      case Command::kCut:
        done = frame->MayWriteClipboard() && !frame->in_clipboard_event();
        if (done) frame->CopyFromPage(command == Command::kCut);
        break;
      case Command::kPaste:
        done = frame->MayReadClipboard() && frame->PasteIntoPage();
        break;
      case Command::kSelectAll:
        // Outside a text control the document's selection is all of the body.
        if (!frame->SelectAllInTextControl()) frame->SelectAllInDocument(/*by_user=*/false);
        done = true;
        break;
      case Command::kNone:
        break;
    }
  }
  info.GetReturnValue().Set(done);
}

void QueryCommandSupported(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (NeedsName(info, "queryCommandSupported")) return;
  info.GetReturnValue().Set(CommandOf(info) != Command::kNone);
}

// Whether execCommand would do something: a copy needs a selection the page may put on the
// clipboard, a cut one in an editable control, a paste an editable control the page may paste into.
void QueryCommandEnabled(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (NeedsName(info, "queryCommandEnabled")) return;
  RenderFrame* frame = Caller(info);
  bool enabled = false;
  if (frame) {
    const DomNode* control = frame->focused_element();
    switch (CommandOf(info)) {
      case Command::kCopy:
      case Command::kCut: {
        if (!frame->MayWriteClipboard()) break;
        // Outside a text control a copy takes the document's selection.
        if (!control || !RenderFrame::IsTextControl(*control)) {
          enabled = CommandOf(info) == Command::kCopy && frame->HasDocumentSelection();
          break;
        }
        if (CommandOf(info) == Command::kCut && !RenderFrame::IsEditable(*control)) break;
        const RenderFrame::TextSelection selection = frame->SelectionOf(*control);
        const std::string* type = control->GetAttribute("type");
        const bool password =
            control->tag() == "input" && type && absl::AsciiStrToLower(*type) == "password";
        enabled = selection.start != selection.end && !password;
        break;
      }
      case Command::kPaste:
        enabled = frame->MayReadClipboard() && control && RenderFrame::IsEditable(*control);
        break;
      case Command::kSelectAll:
        enabled = true;
        break;
      case Command::kNone:
        break;
    }
  }
  info.GetReturnValue().Set(enabled);
}

// clipboardMay(write) -> whether the page may write (true) or read (false) the clipboard now.
void ClipboardMay(const v8::FunctionCallbackInfo<v8::Value>& info) {
  RenderFrame* frame = Caller(info);
  const bool write = info.Length() >= 1 && info[0]->IsTrue();
  info.GetReturnValue().Set(frame && (write ? frame->MayWriteClipboard() : frame->MayReadClipboard()));
}

// A PNG as the clipboard takes it from a page: decoded (within the decoder's bound) and written
// again, so that only its pixels go on; empty for what does not decode.
std::string CleanPng(const uint8_t* data, size_t size) {
  graphics::Bitmap bitmap;
  std::vector<uint8_t> encoded;
  if (!image::DecodePng(data, size, image::kMaxDecodedPixels, &bitmap) ||
      !image::EncodePng(bitmap, /*discard_transparency=*/false, &encoded))
    return {};
  return std::string(encoded.begin(), encoded.end());
}

// clipboardWrite(formats, values) -> '' once the items are on their way to the clipboard, else
// the name of the DOMException the write rejects with, its message after a colon. A text format's
// value is a string, image/png's an ArrayBuffer. The formats are those of kClipboardItemFormats.
void ClipboardWrite(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  RenderFrame* frame = Caller(info);
  if (!frame || info.Length() < 2 || !info[0]->IsArray() || !info[1]->IsArray()) return;
  v8::Local<v8::Array> formats = info[0].As<v8::Array>(), values = info[1].As<v8::Array>();
  RenderFrame::ClipboardItems items;
  for (uint32_t i = 0; i < formats->Length() && i < values->Length(); ++i) {
    v8::Local<v8::Value> format, value;
    if (!formats->Get(context, i).ToLocal(&format) || !values->Get(context, i).ToLocal(&value)) return;
    v8::String::Utf8Value name(isolate, format);
    std::string data;
    if (value->IsArrayBuffer()) {
      std::shared_ptr<v8::BackingStore> store = value.As<v8::ArrayBuffer>()->GetBackingStore();
      data = CleanPng(static_cast<const uint8_t*>(store->Data()), store->ByteLength());
      if (data.empty()) {
        info.GetReturnValue().Set(PageText(isolate, "DataError:Failed to decode the image/png data."));
        return;
      }
    } else {
      v8::String::Utf8Value text(isolate, value);
      if (*text) data.assign(*text, text.length());
    }
    items.emplace_back(std::string(*name, name.length()), std::move(data));
  }
  if (!frame->WriteClipboardItems(items)) {
    info.GetReturnValue().Set(PageText(isolate, "DataError:The data is more than the clipboard takes."));
    return;
  }
  info.GetReturnValue().Set(PageText(isolate, ""));
}

// clipboardRead() -> [format, value, ...] of what the clipboard holds (text as strings, image/png
// as an ArrayBuffer).
void ClipboardRead(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  RenderFrame* frame = Caller(info);
  RenderFrame::ClipboardItems items;
  if (frame) frame->ReadClipboardItems(&items);
  v8::Local<v8::Array> answer = v8::Array::New(isolate);
  uint32_t at = 0;
  for (const auto& [format, data] : items) {
    v8::Local<v8::Value> value;
    if (format == "image/png") {
      v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, data.size());
      if (!data.empty()) std::memcpy(buffer->GetBackingStore()->Data(), data.data(), data.size());
      value = buffer;
    } else {
      value = PageText(isolate, data);
    }
    answer->Set(context, at++, PageText(isolate, format)).Check();
    answer->Set(context, at++, value).Check();
  }
  info.GetReturnValue().Set(answer);
}

void Method(v8::Local<v8::Context> context, v8::Local<v8::Object> object, std::string_view name,
            v8::FunctionCallback callback) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Function> function = v8::Function::New(context, callback).ToLocalChecked();
  function->SetName(PageText(isolate, name));
  object->Set(context, PageText(isolate, name), function).Check();
}

}  // namespace

void AddPageClipboardNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  Method(context, natives, "clipboardMay", ClipboardMay);
  Method(context, natives, "clipboardWrite", ClipboardWrite);
  Method(context, natives, "clipboardRead", ClipboardRead);
}

void InstallPageClipboardBindings(v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> global = context->Global();
  v8::Local<v8::Value> navigator;
  if (global->Get(context, PageText(isolate, "navigator")).ToLocal(&navigator) && navigator->IsObject()) {
    // The page platform's Clipboard (its write and read), else an object of its own.
    v8::Local<v8::Value> existing;
    v8::Local<v8::Object> clipboard =
        navigator.As<v8::Object>()->Get(context, PageText(isolate, "clipboard")).ToLocal(&existing) && existing->IsObject()
            ? existing.As<v8::Object>()
            : v8::Object::New(isolate);
    Method(context, clipboard, "writeText", ClipboardWriteText);
    Method(context, clipboard, "readText", ClipboardReadText);
    navigator.As<v8::Object>()->Set(context, PageText(isolate, "clipboard"), clipboard).Check();
  }
  v8::Local<v8::Value> document;
  if (global->Get(context, PageText(isolate, "document")).ToLocal(&document) && document->IsObject()) {
    Method(context, document.As<v8::Object>(), "execCommand", ExecCommand);
    Method(context, document.As<v8::Object>(), "queryCommandSupported", QueryCommandSupported);
    Method(context, document.As<v8::Object>(), "queryCommandEnabled", QueryCommandEnabled);
  }
}

}  // namespace engine
