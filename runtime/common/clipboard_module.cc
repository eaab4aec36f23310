#include "runtime/common/clipboard_module.h"

#include <node_buffer.h>
#include <tuple>

#include "base/strings/utf.h"
#include "engine/common/clipboard.h"
#include "engine/common/image/codecs.h"
#include "runtime/common/desktop_clipboard.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/native_image.h"
#include "runtime/common/process_kind.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

using engine::Clipboard;
using engine::ClipboardBuffer;
using engine::ScopedClipboardWriter;

// The optional type argument: taken only when it is a string; "selection" selects the selection
// buffer.
ClipboardBuffer GetClipboardBufferArgument(ScriptArguments* args) {
  // With a display the clipboard is the desktop's.
  DesktopClipboard::EnsureForProcess();
  if (args->is_property_call() || args->next() >= args->Length()) return ClipboardBuffer::kCopyPaste;
  v8::Local<v8::Value> value = args->At(args->next());
  std::string type;
  if (!value->IsString() || !ConvertFromScript(args->isolate(), value, &type)) return ClipboardBuffer::kCopyPaste;
  args->Skip();
  return type == "selection" ? ClipboardBuffer::kSelection : ClipboardBuffer::kCopyPaste;
}

v8::Local<v8::Value> ClipboardAvailableFormats(ScriptArguments* args) {
  const ClipboardBuffer buffer = GetClipboardBufferArgument(args);
  std::vector<std::u16string> formats = Clipboard::Get()->ReadAvailableTypes(buffer);
  v8::Isolate* isolate = args->isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> result = v8::Array::New(isolate, static_cast<int>(formats.size()));
  for (size_t i = 0; i < formats.size(); ++i)
    std::ignore = result->Set(context, static_cast<uint32_t>(i), WideStringToScript(isolate, formats[i]));
  return result;
}

bool ClipboardHas(std::u16string format, ScriptArguments* args) {
  return Clipboard::Get()->IsFormatAvailable(GetClipboardBufferArgument(args), format);
}

// Always the standard clipboard; a custom name is read under the platform name it maps to.
std::string ReadFormat(const std::u16string& name) {
  DesktopClipboard::EnsureForProcess();
  Clipboard* clipboard = Clipboard::Get();
  if (clipboard->IsFormatAvailable(ClipboardBuffer::kCopyPaste, name))
    return clipboard->ReadData(ClipboardBuffer::kCopyPaste, name);
  std::map<std::u16string, std::u16string> custom = clipboard->ReadCustomFormatNames(ClipboardBuffer::kCopyPaste);
  auto found = custom.find(name);
  return clipboard->ReadData(ClipboardBuffer::kCopyPaste, found == custom.end() ? name : found->second);
}

std::string ClipboardRead(std::u16string name) { return ReadFormat(name); }

v8::Local<v8::Value> ClipboardReadBuffer(v8::Isolate* isolate, std::u16string name) {
  const std::string bytes = ReadFormat(name);
  v8::Local<v8::Object> buffer;
  if (!node::Buffer::Copy(isolate, bytes.data(), bytes.size()).ToLocal(&buffer)) return v8::Undefined(isolate);
  return buffer;
}

void ClipboardWriteBuffer(std::string name, v8::Local<v8::Value> value, ScriptArguments* args) {
  if (!node::Buffer::HasInstance(value)) {
    args->ThrowError(kClipboardNotABufferMessage);
    return;
  }
  ScopedClipboardWriter writer(GetClipboardBufferArgument(args));
  writer.WriteRawData(base::Utf8ToUtf16(name), std::string(node::Buffer::Data(value), node::Buffer::Length(value)));
}

void WriteImage(ScopedClipboardWriter& writer, const ImageValue& image) {
  const graphics::Bitmap bitmap = image.GetBitmap();
  std::vector<uint8_t> png;
  if (bitmap.pixels() == nullptr || !engine::image::EncodePng(bitmap, false, &png)) return;
  writer.WritePng(std::string(png.begin(), png.end()));
}

void ClipboardWrite(v8::Local<v8::Object> object, ScriptArguments* args) {
  ScriptDictionary data(args->isolate(), object);
  ScopedClipboardWriter writer(GetClipboardBufferArgument(args));
  std::u16string text;
  if (ScriptDictionaryGet(data, "text", &text)) {
    writer.WriteText(text);
    std::u16string title;
    if (ScriptDictionaryGet(data, "bookmark", &title)) writer.WriteBookmark(title, base::Utf16ToUtf8(text));
  }
  std::u16string rtf;
  if (ScriptDictionaryGet(data, "rtf", &rtf)) writer.WriteRtf(base::Utf16ToUtf8(rtf));
  std::u16string html;
  if (ScriptDictionaryGet(data, "html", &html)) writer.WriteHtml(html, std::string());
  v8::Local<v8::Value> image_value;
  ImageValue image;
  if (ScriptDictionaryGet(data, "image", &image_value) && ScriptToImage(args->isolate(), image_value, &image))
    WriteImage(writer, image);
}

std::u16string ClipboardReadText(ScriptArguments* args) {
  const ClipboardBuffer buffer = GetClipboardBufferArgument(args);
  Clipboard* clipboard = Clipboard::Get();
  if (clipboard->IsFormatAvailable(buffer, engine::kPlainTextFormat)) return clipboard->ReadText(buffer);
  if (clipboard->IsFormatAvailable(buffer, engine::kAnsiTextFormat))
    return base::Utf8ToUtf16(clipboard->ReadAnsiText(buffer));
  return std::u16string();
}

void ClipboardWriteText(std::u16string text, ScriptArguments* args) {
  ScopedClipboardWriter(GetClipboardBufferArgument(args)).WriteText(text);
}

std::u16string ClipboardReadRtf(ScriptArguments* args) {
  return base::Utf8ToUtf16(Clipboard::Get()->ReadRtf(GetClipboardBufferArgument(args)));
}

void ClipboardWriteRtf(std::u16string rtf, ScriptArguments* args) {
  ScopedClipboardWriter(GetClipboardBufferArgument(args)).WriteRtf(base::Utf16ToUtf8(rtf));
}

std::u16string ClipboardReadHtml(ScriptArguments* args) {
  const engine::ClipboardHtml html = Clipboard::Get()->ReadHtml(GetClipboardBufferArgument(args));
  if (html.fragment_start >= html.markup.size()) return std::u16string();
  // The length as the unsigned difference: an end before the start reads to the markup's end.
  const uint32_t length = html.fragment_end - html.fragment_start;
  return html.markup.substr(html.fragment_start, length);
}

void ClipboardWriteHtml(std::u16string markup, ScriptArguments* args) {
  ScopedClipboardWriter(GetClipboardBufferArgument(args)).WriteHtml(markup, std::string());
}

v8::Local<v8::Value> ClipboardReadBookmark(v8::Isolate* isolate) {
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  std::u16string title;
  std::string url;
  DesktopClipboard::EnsureForProcess();
  Clipboard::Get()->ReadBookmark(&title, &url);
  result.Set("title", title);
  result.Set("url", url);
  return result.object();
}

void ClipboardWriteBookmark(std::u16string title, std::string url, ScriptArguments* args) {
  ScopedClipboardWriter(GetClipboardBufferArgument(args)).WriteBookmark(title, url);
}

void ClipboardReadImage(ScriptArguments* args) {
  if (IsBrowserProcess() && !IsApplicationReady()) {
    args->ThrowError(kClipboardImageNotReadyMessage);
    return;
  }
  const std::string png = Clipboard::Get()->ReadPng(GetClipboardBufferArgument(args));
  ImageValue image;
  graphics::Bitmap bitmap;
  if (!png.empty() && engine::image::DecodePng(reinterpret_cast<const uint8_t*>(png.data()), png.size(), &bitmap))
    image = ImageValue::FromImageSet(engine::image::ScaledImageSet::FromBitmap(std::move(bitmap), 1.0f));
  args->Return(ImageToScript(args->isolate(), image));
}

void ClipboardWriteImage(v8::Local<v8::Value> value, ScriptArguments* args) {
  ImageValue image;
  if (!ScriptToImage(args->isolate(), value, &image)) {
    args->ThrowArgumentsConversionError();
    return;
  }
  ScopedClipboardWriter writer(GetClipboardBufferArgument(args));
  WriteImage(writer, image);
}

std::u16string ClipboardReadFindText() { return std::u16string(); }
void ClipboardWriteFindText(std::u16string) {}

void ClipboardClear(ScriptArguments* args) { Clipboard::Get()->Clear(GetClipboardBufferArgument(args)); }

void InitClipboardModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                         void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  SetDictionaryMethod<&ClipboardAvailableFormats>(dictionary, "availableFormats");
  SetDictionaryMethod<&ClipboardHas>(dictionary, "has");
  SetDictionaryMethod<&ClipboardRead>(dictionary, "read");
  SetDictionaryMethod<&ClipboardWrite>(dictionary, "write");
  SetDictionaryMethod<&ClipboardReadText>(dictionary, "readText");
  SetDictionaryMethod<&ClipboardWriteText>(dictionary, "writeText");
  SetDictionaryMethod<&ClipboardReadRtf>(dictionary, "readRTF");
  SetDictionaryMethod<&ClipboardWriteRtf>(dictionary, "writeRTF");
  SetDictionaryMethod<&ClipboardReadHtml>(dictionary, "readHTML");
  SetDictionaryMethod<&ClipboardWriteHtml>(dictionary, "writeHTML");
  SetDictionaryMethod<&ClipboardReadBookmark>(dictionary, "readBookmark");
  SetDictionaryMethod<&ClipboardWriteBookmark>(dictionary, "writeBookmark");
  SetDictionaryMethod<&ClipboardReadImage>(dictionary, "readImage");
  SetDictionaryMethod<&ClipboardWriteImage>(dictionary, "writeImage");
  SetDictionaryMethod<&ClipboardReadFindText>(dictionary, "readFindText");
  SetDictionaryMethod<&ClipboardWriteFindText>(dictionary, "writeFindText");
  SetDictionaryMethod<&ClipboardReadBuffer>(dictionary, "readBuffer");
  SetDictionaryMethod<&ClipboardWriteBuffer>(dictionary, "writeBuffer");
  SetDictionaryMethod<&ClipboardClear>(dictionary, "clear");
}

}  // namespace

BRONTILE_LINKED_MODULE(RegisterClipboardModule, kClipboardModuleName, InitClipboardModule)

}  // namespace runtime
