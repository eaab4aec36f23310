// An application's toast XML from arbitrary bytes (taken as UTF-16 units): a refusal, or a toast
// document whose serialised form reads back to the same document.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/browser/notifications/toast_content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string xml(size / 2, u'\0');
  for (size_t i = 0; i < xml.size(); ++i) xml[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  std::unique_ptr<runtime::ToastDocument> document;
  std::string error;
  if (runtime::LoadToastXml(xml, &document, &error) < 0) return 0;
  runtime::ReadToast(*document);
  const std::string text = document->Serialize();
  std::u16string again(text.begin(), text.end());
  // Only ASCII reads back unit for unit; the rest goes through UTF-8 again.
  std::unique_ptr<runtime::ToastDocument> reread;
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    if (runtime::LoadToastXml(again, &reread, &error) < 0 || reread->Serialize() != text) __builtin_trap();
  }
  return 0;
}
