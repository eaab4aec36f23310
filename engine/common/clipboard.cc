/*
 * Keeps each buffer's bytes by format under one mutex and mirrors them to an optional backend.
 * Reads on the backend's thread ask it first and fall back to the local map when it gives no
 * answer; writes change the map, then notify it. The mutex is not recursive, so it is released
 * before each backend call and before any method that locks again. ScopedClipboardWriter gathers
 * items without locking and swaps them in when destroyed.
 */
#include "engine/common/clipboard.h"

#include <algorithm>

#include "base/strings/utf.h"

namespace engine {
namespace {
int Index(ClipboardBuffer buffer) { return buffer == ClipboardBuffer::kSelection ? 1 : 0; }
}  // namespace

Clipboard* Clipboard::Get() {
  // Never deleted, so the object stays usable while other statics are being destroyed at exit.
  static Clipboard* clipboard = new Clipboard();
  return clipboard;
}

void Clipboard::SetBackend(ClipboardBackend* backend) {
  std::lock_guard guard(lock_);
  backend_ = backend;
  // The calling thread becomes the backend's thread; BackendHere compares against it.
  backend_thread_ = std::this_thread::get_id();
}

ClipboardBackend* Clipboard::BackendHere() const {
  std::lock_guard guard(lock_);
  // On any other thread this is null, so reads there use local data and writes there do not reach
  // the backend.
  return backend_ && backend_thread_ == std::this_thread::get_id() ? backend_ : nullptr;
}

void Clipboard::NotifyBackend(ClipboardBuffer buffer) {
  ClipboardBackend* backend = BackendHere();
  if (!backend) return;
  // A copy lets the callback run without the lock, so a backend that reads the clipboard from it
  // does not deadlock. It holds the contents at the time of copying, which may include another
  // thread's later write.
  std::map<std::u16string, std::string> contents;
  {
    std::lock_guard guard(lock_);
    contents = buffers_[Index(buffer)];
  }
  backend->OnBufferChanged(buffer, contents);
}

void Clipboard::ForgetBuffer(ClipboardBuffer buffer) {
  std::lock_guard guard(lock_);
  buffers_[Index(buffer)].clear();
  html_[Index(buffer)].reset();
}

std::vector<std::u16string> Clipboard::ReadAvailableTypes(ClipboardBuffer buffer) {
  if (ClipboardBackend* backend = BackendHere()) {
    std::optional<std::vector<std::u16string>> formats = backend->ReadFormats(buffer);
    if (formats) {
      std::lock_guard guard(lock_);
      // Counted once on either path, whether the backend or the local map answers.
      ++available_types_reads_;
      return *formats;
    }
  }
  std::lock_guard guard(lock_);
  ++available_types_reads_;
  std::vector<std::u16string> types;
  for (const auto& [format, data] : buffers_[Index(buffer)]) types.push_back(format);
  return types;
}

uint64_t Clipboard::available_types_reads() const {
  std::lock_guard guard(lock_);
  return available_types_reads_;
}

bool Clipboard::IsFormatAvailable(ClipboardBuffer buffer, const std::u16string& format) const {
  if (ClipboardBackend* backend = BackendHere()) {
    if (std::optional<std::vector<std::u16string>> formats = backend->ReadFormats(buffer))
      return std::find(formats->begin(), formats->end(), format) != formats->end();
  }
  std::lock_guard guard(lock_);
  return buffers_[Index(buffer)].count(format) > 0;
}

std::string Clipboard::ReadData(ClipboardBuffer buffer, const std::u16string& format) const {
  if (ClipboardBackend* backend = BackendHere()) {
    // An empty string is still an answer and ends the read; only nullopt falls through to the
    // local data.
    if (std::optional<std::string> data = backend->ReadFormat(buffer, format)) return std::move(*data);
  }
  std::lock_guard guard(lock_);
  auto found = buffers_[Index(buffer)].find(format);
  return found == buffers_[Index(buffer)].end() ? std::string() : found->second;
}

std::u16string Clipboard::ReadText(ClipboardBuffer buffer) const {
  return base::Utf8ToUtf16(ReadData(buffer, kPlainTextFormat));
}

std::string Clipboard::ReadAnsiText(ClipboardBuffer buffer) const { return ReadData(buffer, kAnsiTextFormat); }

ClipboardHtml Clipboard::ReadHtml(ClipboardBuffer buffer) const {
  ClipboardHtml html;
  if (ClipboardBackend* backend = BackendHere()) {
    if (std::optional<std::string> markup = backend->ReadFormat(buffer, kHtmlFormat)) {
      html.markup = base::Utf8ToUtf16(*markup);
      // The backend supplies markup alone, so the fragment spans all of it and the source URL
      // stays empty.
      html.fragment_end = static_cast<uint32_t>(html.markup.size());
      return html;
    }
  }
  std::lock_guard guard(lock_);
  auto found = buffers_[Index(buffer)].find(kHtmlFormat);
  if (found == buffers_[Index(buffer)].end()) return html;
  // The saved record keeps the caller's URL and offsets. Without one, as after a raw Write of
  // HTML, the result is rebuilt from the bytes with the whole markup as fragment.
  if (html_[Index(buffer)]) return *html_[Index(buffer)];
  html.markup = base::Utf8ToUtf16(found->second);
  html.fragment_end = static_cast<uint32_t>(html.markup.size());
  return html;
}

std::string Clipboard::ReadRtf(ClipboardBuffer buffer) const { return ReadData(buffer, kRtfFormat); }
std::string Clipboard::ReadPng(ClipboardBuffer buffer) const { return ReadData(buffer, kPngFormat); }

void Clipboard::ReadBookmark(std::u16string* title, std::string* url) const {
  *title = base::Utf8ToUtf16(ReadData(ClipboardBuffer::kCopyPaste, kBookmarkTitleFormat));
  *url = ReadData(ClipboardBuffer::kCopyPaste, kBookmarkUrlFormat);
}

std::map<std::u16string, std::u16string> Clipboard::ReadCustomFormatNames(ClipboardBuffer) const { return {}; }

void Clipboard::Write(ClipboardBuffer buffer, const std::u16string& format, std::string data) {
  {
    std::lock_guard guard(lock_);
    // New raw markup would not match the old source URL and offsets, so that record is dropped.
    if (format == kHtmlFormat) html_[Index(buffer)].reset();
    buffers_[Index(buffer)][format] = std::move(data);
  }
  NotifyBackend(buffer);
}

void Clipboard::WriteHtml(ClipboardBuffer buffer, const ClipboardHtml& html) {
  {
    std::lock_guard guard(lock_);
    buffers_[Index(buffer)][kHtmlFormat] = base::Utf16ToUtf8(html.markup);
    html_[Index(buffer)] = html;
  }
  NotifyBackend(buffer);
}

void Clipboard::Clear(ClipboardBuffer buffer) {
  ForgetBuffer(buffer);
  NotifyBackend(buffer);
}

ScopedClipboardWriter::~ScopedClipboardWriter() {
  // Only a writer with no items leaves the buffer alone; writing an empty text still counts as an
  // item and replaces the contents.
  if (items_.empty()) return;
  Clipboard* clipboard = Clipboard::Get();
  {
    std::lock_guard guard(clipboard->lock_);
    // The whole map is replaced, so a buffer holding a PNG ends with text only after a text-only
    // write. Assigning html_ even when it is unset also drops the previous record.
    clipboard->buffers_[Index(buffer_)] = std::move(items_);
    clipboard->html_[Index(buffer_)] = std::move(html_);
  }
  clipboard->NotifyBackend(buffer_);
}

void ScopedClipboardWriter::WriteText(const std::u16string& text) { items_[kPlainTextFormat] = base::Utf16ToUtf8(text); }

void ScopedClipboardWriter::WriteHtml(const std::u16string& markup, const std::string& source_url) {
  items_[kHtmlFormat] = base::Utf16ToUtf8(markup);
  // The end offset counts UTF-16 units of the markup, not the UTF-8 bytes stored above.
  html_ = ClipboardHtml{markup, source_url, 0, static_cast<uint32_t>(markup.size())};
}

void ScopedClipboardWriter::WriteRtf(std::string rtf) { items_[kRtfFormat] = std::move(rtf); }

void ScopedClipboardWriter::WriteBookmark(const std::u16string& title, const std::string& url) {
  items_[kBookmarkTitleFormat] = base::Utf16ToUtf8(title);
  items_[kBookmarkUrlFormat] = url;
}

void ScopedClipboardWriter::WritePng(std::string png) { items_[kPngFormat] = std::move(png); }

void ScopedClipboardWriter::WriteRawData(const std::u16string& format, std::string data) {
  // Raw HTML overrides an earlier WriteHtml on this writer, so its record must not outlive it.
  if (format == kHtmlFormat) html_.reset();
  items_[format] = std::move(data);
}

}  // namespace engine
