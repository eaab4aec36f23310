#include "engine/common/clipboard.h"

namespace engine {

Clipboard* Clipboard::Get() {
  static Clipboard* clipboard = new Clipboard();
  return clipboard;
}

std::vector<std::u16string> Clipboard::ReadAvailableTypes(ClipboardBuffer buffer) {
  std::lock_guard guard(lock_);
  ++available_types_reads_;
  std::vector<std::u16string> types;
  for (const auto& [format, data] : buffers_[static_cast<int>(buffer)]) types.push_back(format);
  return types;
}

uint64_t Clipboard::available_types_reads() const {
  std::lock_guard guard(lock_);
  return available_types_reads_;
}

void Clipboard::Write(ClipboardBuffer buffer, const std::u16string& format, std::string data) {
  std::lock_guard guard(lock_);
  buffers_[static_cast<int>(buffer)][format] = std::move(data);
}

void Clipboard::Clear(ClipboardBuffer buffer) {
  std::lock_guard guard(lock_);
  buffers_[static_cast<int>(buffer)].clear();
}

}  // namespace engine
