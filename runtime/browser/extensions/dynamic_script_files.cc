#include "runtime/browser/extensions/dynamic_script_files.h"

#include <cstring>
#include <fstream>

#include "runtime/browser/extensions/extension_resources.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

std::optional<std::string> ReadScriptFile(const ext::Extension& extension, const std::string& name,
                                          std::string* text) {
  const std::string quoted = "'" + name + "'";
  std::optional<base::FilePath> file = ResolveExtensionResource(extension, name);
  std::ifstream in;
  if (file) in.open(file->value(), std::ios::binary);
  if (!file || !in) return "Could not load file: " + quoted + ".";
  // One byte past the limit tells a file that is too long.
  text->assign(kMaxInjectedScriptBytes + 1, '\0');
  in.read(text->data(), static_cast<std::streamsize>(text->size()));
  text->resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) return "Could not load file: " + quoted + ".";
  if (text->size() > kMaxInjectedScriptBytes) return "Could not load file: " + quoted + ". It is longer than a script may be.";
  if (!IsUtf8Text(*text)) return "Could not load file: " + quoted + ". It isn't UTF-8 encoded.";
  return std::nullopt;
}

}  // namespace

bool IsUtf8Text(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    // Runs of ASCII eight bytes at a time.
    while (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= size) break;
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;          // no overlong forms
      if (lead == 0xED) high = 0x9F;         // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;         // nothing past U+10FFFF
    } else {
      return false;
    }
    if (i + length > size || bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (size_t k = 2; k < length; ++k)
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

CheckedScripts CheckDynamicScriptFiles(std::shared_ptr<const ext::Extension> extension,
                                       std::vector<ext::DynamicScript> scripts) {
  CheckedScripts checked;
  for (ext::DynamicScript& script : scripts) {
    script.js_code.clear();
    script.css_code.clear();
    for (const auto& [names, texts] : {std::pair{&script.js, &script.js_code}, std::pair{&script.css, &script.css_code}}) {
      for (const std::string& name : *names) {
        std::string text;
        if (std::optional<std::string> error = ReadScriptFile(*extension, name, &text)) {
          checked.error = std::move(error);
          break;
        }
        texts->push_back(std::move(text));
      }
      if (checked.error) break;
    }
    if (checked.error) break;
  }
  if (checked.error)
    for (ext::DynamicScript& script : scripts) {
      script.js_code.clear();
      script.css_code.clear();
    }
  checked.scripts = std::move(scripts);
  return checked;
}

}  // namespace runtime
