// The process's clipboard: per buffer, the data last written under each format; any thread may use
// it. With a backend (the desktop's clipboard, set by the program on its main thread), each change
// of a buffer is offered to the desktop, and while another client holds a buffer its data answers
// that buffer's reads on the backend's thread (other threads read this process's data).
//
// Formats are MIME-like names: plain text is UTF-8 under kPlainTextFormat, 8-bit text under
// kAnsiTextFormat, HTML markup under kHtmlFormat (with its source URL and fragment offsets beside
// it), RTF under kRtfFormat, images as PNG under kPngFormat, a bookmark as its URL under
// kBookmarkUrlFormat with its title under kBookmarkTitleFormat; any other name holds raw bytes.
// ScopedClipboardWriter collects a whole write and replaces the buffer's contents at once.
#ifndef BRONTILE_ENGINE_COMMON_CLIPBOARD_H_
#define BRONTILE_ENGINE_COMMON_CLIPBOARD_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace engine {

enum class ClipboardBuffer : int32_t { kCopyPaste = 0, kSelection = 1 };

inline constexpr char16_t kPlainTextFormat[] = u"text/plain";
inline constexpr char16_t kAnsiTextFormat[] = u"text/plain;charset=ansi";
inline constexpr char16_t kHtmlFormat[] = u"text/html";
inline constexpr char16_t kRtfFormat[] = u"text/rtf";
inline constexpr char16_t kPngFormat[] = u"image/png";
inline constexpr char16_t kBookmarkUrlFormat[] = u"text/uri-list";
inline constexpr char16_t kBookmarkTitleFormat[] = u"text/x-bookmark-title";

struct ClipboardHtml {
  std::u16string markup;
  std::string source_url;
  // The fragment's offsets in the markup (UTF-16 units).
  uint32_t fragment_start = 0;
  uint32_t fragment_end = 0;
};

// The desktop's clipboard behind the process's. Called on the thread that set it only.
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // A buffer's whole contents after a change here (empty: cleared): the desktop is offered them.
  virtual void OnBufferChanged(ClipboardBuffer buffer, const std::map<std::u16string, std::string>& contents) = 0;
  // The formats another client offers for the buffer, in its order; none while this process holds
  // the buffer (its own data then answers).
  virtual std::optional<std::vector<std::u16string>> ReadFormats(ClipboardBuffer buffer) = 0;
  // One format's bytes of another client's (empty when it has none); none while this process holds
  // the buffer.
  virtual std::optional<std::string> ReadFormat(ClipboardBuffer buffer, const std::u16string& format) = 0;
};

class Clipboard {
 public:
  static Clipboard* Get();

  // The backend (null: none), used on the calling thread only; it must be unset before it goes.
  void SetBackend(ClipboardBackend* backend);
  // Another client took the buffer: this process's data of it is gone (the backend is not told).
  void ForgetBuffer(ClipboardBuffer buffer);

  // The formats with data on the buffer, in format order.
  std::vector<std::u16string> ReadAvailableTypes(ClipboardBuffer buffer);
  // How many times ReadAvailableTypes has been asked.
  uint64_t available_types_reads() const;
  bool IsFormatAvailable(ClipboardBuffer buffer, const std::u16string& format) const;

  // The bytes under the format (empty when there are none).
  std::string ReadData(ClipboardBuffer buffer, const std::u16string& format) const;
  std::u16string ReadText(ClipboardBuffer buffer) const;
  std::string ReadAnsiText(ClipboardBuffer buffer) const;
  ClipboardHtml ReadHtml(ClipboardBuffer buffer) const;
  std::string ReadRtf(ClipboardBuffer buffer) const;
  std::string ReadPng(ClipboardBuffer buffer) const;
  // Title and URL of the bookmark on the standard buffer.
  void ReadBookmark(std::u16string* title, std::string* url) const;
  // Script format names of custom formats and the names they are kept under: each is kept
  // under its own name here, so the map is empty.
  std::map<std::u16string, std::u16string> ReadCustomFormatNames(ClipboardBuffer buffer) const;

  // One format's bytes; other formats stay.
  void Write(ClipboardBuffer buffer, const std::u16string& format, std::string data);
  // HTML with a fragment of the caller's (other formats stay).
  void WriteHtml(ClipboardBuffer buffer, const ClipboardHtml& html);
  void Clear(ClipboardBuffer buffer);

 private:
  friend class ScopedClipboardWriter;
  Clipboard() = default;
  // The backend when the caller is on its thread.
  ClipboardBackend* BackendHere() const;
  // Offers the buffer's contents now to the backend (on its thread).
  void NotifyBackend(ClipboardBuffer buffer);

  mutable std::mutex lock_;
  ClipboardBackend* backend_ = nullptr;
  std::thread::id backend_thread_;
  std::map<std::u16string, std::string> buffers_[2];
  // The HTML's source URL and fragment, while kHtmlFormat holds what they were written with.
  std::optional<ClipboardHtml> html_[2];
  mutable uint64_t available_types_reads_ = 0;
};

// Collects the items of one write; its destruction replaces the buffer's contents with them
// (nothing changes when nothing was written).
class ScopedClipboardWriter {
 public:
  explicit ScopedClipboardWriter(ClipboardBuffer buffer) : buffer_(buffer) {}
  ScopedClipboardWriter(const ScopedClipboardWriter&) = delete;
  ScopedClipboardWriter& operator=(const ScopedClipboardWriter&) = delete;
  ~ScopedClipboardWriter();

  void WriteText(const std::u16string& text);
  void WriteHtml(const std::u16string& markup, const std::string& source_url);
  void WriteRtf(std::string rtf);
  void WriteBookmark(const std::u16string& title, const std::string& url);
  void WritePng(std::string png);
  void WriteRawData(const std::u16string& format, std::string data);

 private:
  ClipboardBuffer buffer_;
  std::map<std::u16string, std::string> items_;
  std::optional<ClipboardHtml> html_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_CLIPBOARD_H_
