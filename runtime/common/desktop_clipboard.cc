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

}  // namespace

std::vector<std::pair<std::string, std::string>> SelectionTargetsOf(const std::u16string& format, const std::string& data) {
  if (format != engine::kPlainTextFormat) return {{base::Utf16ToUtf8(format), data}};
  return {{kUtf8Target, data}, {kUtf8MimeTarget, data}, {kTextTarget, data}, {kLatin1Target, Utf8ToLatin1(data)}};
}

std::u16string FormatOfSelectionTarget(std::string_view target) {
  if (target == kUtf8Target || target == kUtf8MimeTarget || target == kTextTarget || target == kLatin1Target ||
      target == "text/plain")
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
  if (format != engine::kPlainTextFormat)
    return selections_->Read(selection, base::Utf16ToUtf8(format)).value_or(std::string());
  // A text refused for its size (the error said so) is not asked for again under another target.
  bool too_large = false;
  for (const char* target : {kUtf8Target, kUtf8MimeTarget, "text/plain"}) {
    if (std::optional<std::string> text = selections_->Read(selection, target, &too_large)) return text;
    if (too_large) return std::string();
  }
  if (std::optional<std::string> latin1 = selections_->Read(selection, kLatin1Target)) return Latin1ToUtf8(*latin1);
  return std::string();
}

}  // namespace runtime
