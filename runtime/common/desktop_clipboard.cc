#include "runtime/common/desktop_clipboard.h"

#include <algorithm>
#include <cctype>

#include "base/strings/utf.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_selection.h"
#include "runtime/common/process_kind.h"

namespace runtime {
namespace {

using engine::ClipboardBuffer;

constexpr char kUtf8Target[] = "UTF8_STRING";
constexpr char kUtf8MimeTarget[] = "text/plain;charset=utf-8";
constexpr char kTextTarget[] = "TEXT";
constexpr char kLatin1Target[] = "STRING";
constexpr char kBareTextTarget[] = "text/plain";
// What the HTML offered to other programs starts with, unless it says its encoding itself: readers
// that take the bytes of text/html as a document guess its encoding without it.
constexpr std::string_view kHtmlCharsetPrefix = "<meta charset=\"utf-8\">";

const char* SelectionOf(ClipboardBuffer buffer) {
  return buffer == ClipboardBuffer::kSelection ? "PRIMARY" : "CLIPBOARD";
}

std::string Utf8ToLatin1(const std::string& utf8) {
  std::string latin1;
  for (char16_t unit : base::Utf8ToUtf16(utf8)) latin1.push_back(unit <= 0xFF ? static_cast<char>(unit) : '?');
  return latin1;
}

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string utf8;
  for (char byte : latin1) base::AppendUtf8(static_cast<char32_t>(static_cast<unsigned char>(byte)), &utf8);
  return utf8;
}

DesktopClipboard* g_process_clipboard = nullptr;

bool StartsWithNoCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// Whether the markup begins with a meta tag that names its encoding.
bool DeclaresCharset(std::string_view markup) {
  while (!markup.empty() && std::isspace(static_cast<unsigned char>(markup.front()))) markup.remove_prefix(1);
  if (!StartsWithNoCase(markup, "<meta")) return false;
  std::string tag(markup.substr(0, markup.find('>')));
  std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return tag.find("charset") != std::string::npos;
}

// UTF-16 bytes in the given order, as UTF-8.
std::string Utf16BytesToUtf8(std::string_view bytes, bool little_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto low = static_cast<unsigned char>(bytes[little_endian ? i : i + 1]);
    const auto high = static_cast<unsigned char>(bytes[little_endian ? i + 1 : i]);
    units.push_back(static_cast<char16_t>(high << 8 | low));
  }
  return base::Utf16ToUtf8(units);
}

}  // namespace

std::string HtmlForSelection(const std::string& markup) {
  if (DeclaresCharset(markup)) return markup;
  return std::string(kHtmlCharsetPrefix) + markup;
}

std::string HtmlFromSelection(std::string_view bytes) {
  std::string markup;
  if (bytes.starts_with("\xFF\xFE")) {
    markup = Utf16BytesToUtf8(bytes.substr(2), true);
  } else if (bytes.starts_with("\xFE\xFF")) {
    markup = Utf16BytesToUtf8(bytes.substr(2), false);
  } else if (bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes[0] == '<' && bytes[1] == '\0') {
    // UTF-16 without a mark, in the order of the machines that write it so.
    markup = Utf16BytesToUtf8(bytes, true);
  } else {
    markup = std::string(bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes);
  }
  // The prefix this program's own copies carry is no part of the markup that was copied.
  if (markup.starts_with(kHtmlCharsetPrefix)) markup.erase(0, kHtmlCharsetPrefix.size());
  return markup;
}

std::vector<std::pair<std::string, std::string>> SelectionTargetsOf(const std::u16string& format, const std::string& data) {
  if (format == engine::kHtmlFormat) return {{base::Utf16ToUtf8(format), HtmlForSelection(data)}};
  if (format != engine::kPlainTextFormat) return {{base::Utf16ToUtf8(format), data}};
  return {{kUtf8Target, data},
          {kUtf8MimeTarget, data},
          {kBareTextTarget, data},
          {kTextTarget, data},
          {kLatin1Target, Utf8ToLatin1(data)}};
}

std::u16string FormatOfSelectionTarget(std::string_view target) {
  if (target == kUtf8Target || target == kUtf8MimeTarget || target == kTextTarget || target == kLatin1Target ||
      target == kBareTextTarget)
    return engine::kPlainTextFormat;
  // The protocol's own targets are upper-case names (TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS,
  // COMPOUND_TEXT, ...).
  const bool protocol = std::none_of(target.begin(), target.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)) || c == '/'; });
  if (target.empty() || protocol) return {};
  return base::Utf8ToUtf16(target);
}

void DesktopClipboard::EnsureForProcess() {
  static bool tried = false;
  if (tried || !IsBrowserProcess()) return;
  platform::x11::XConnection* connection = platform::x11::XConnection::Get();
  if (!connection) return;
  tried = true;
  g_process_clipboard = new DesktopClipboard(connection);
  engine::Clipboard::Get()->SetBackend(g_process_clipboard);
}

void DesktopClipboard::HandOffForProcess() {
  if (!g_process_clipboard || g_process_clipboard->connection_->lost()) return;
  g_process_clipboard->selections_->HandToClipboardManager();
}

DesktopClipboard::DesktopClipboard(platform::x11::XConnection* connection)
    : connection_(connection), selections_(std::make_unique<platform::x11::XSelections>(connection)) {
  selections_->set_lost_callback([](const std::string& selection) {
    engine::Clipboard::Get()->ForgetBuffer(selection == "PRIMARY" ? ClipboardBuffer::kSelection
                                                                  : ClipboardBuffer::kCopyPaste);
  });
  // Without the display the process's own data answers again.
  loss_observer_ = connection_->AddLossObserver([this] {
    loss_observer_ = 0;
    engine::Clipboard::Get()->SetBackend(nullptr);
  });
}

DesktopClipboard::~DesktopClipboard() {
  if (loss_observer_ && !connection_->lost()) connection_->RemoveLossObserver(loss_observer_);
}

void DesktopClipboard::OnBufferChanged(ClipboardBuffer buffer, const std::map<std::u16string, std::string>& contents) {
  if (contents.empty()) {
    selections_->Disown(SelectionOf(buffer));
    return;
  }
  platform::x11::XSelections::Contents targets;
  // Text first: the format most readers ask for.
  if (auto text = contents.find(engine::kPlainTextFormat); text != contents.end())
    for (auto& target : SelectionTargetsOf(text->first, text->second)) targets.push_back(std::move(target));
  for (const auto& [format, data] : contents)
    if (format != engine::kPlainTextFormat)
      for (auto& target : SelectionTargetsOf(format, data)) targets.push_back(std::move(target));
  selections_->Own(SelectionOf(buffer), std::move(targets));
}

std::optional<std::vector<std::u16string>> DesktopClipboard::ReadFormats(ClipboardBuffer buffer) {
  if (selections_->StillOwns(SelectionOf(buffer))) return std::nullopt;
  std::vector<std::u16string> formats;
  for (const std::string& target : selections_->ReadTargets(SelectionOf(buffer)).value_or(std::vector<std::string>())) {
    std::u16string format = FormatOfSelectionTarget(target);
    if (!format.empty() && std::find(formats.begin(), formats.end(), format) == formats.end())
      formats.push_back(std::move(format));
  }
  return formats;
}

std::optional<std::string> DesktopClipboard::ReadFormat(ClipboardBuffer buffer, const std::u16string& format) {
  const char* selection = SelectionOf(buffer);
  if (selections_->StillOwns(selection)) return std::nullopt;
  if (format == engine::kHtmlFormat) {
    std::optional<std::string> markup = selections_->Read(selection, base::Utf16ToUtf8(format));
    return markup ? HtmlFromSelection(*markup) : std::string();
  }
  if (format != engine::kPlainTextFormat)
    return selections_->Read(selection, base::Utf16ToUtf8(format)).value_or(std::string());
  // A text refused for its size (the error said so) is not asked for again under another target.
  bool too_large = false;
  for (const char* target : {kUtf8Target, kUtf8MimeTarget, kBareTextTarget}) {
    if (std::optional<std::string> text = selections_->Read(selection, target, &too_large)) return text;
    if (too_large) return std::string();
  }
  if (std::optional<std::string> latin1 = selections_->Read(selection, kLatin1Target)) return Latin1ToUtf8(*latin1);
  return std::string();
}

}  // namespace runtime
