#include "runtime/browser/extensions/dynamic_script_files.h"

#include <fstream>

#include "base/strings/utf.h"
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
  text->assign(kMaxContentScriptBytes + 1, '\0');
  in.read(text->data(), static_cast<std::streamsize>(text->size()));
  text->resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) return "Could not load file: " + quoted + ".";
  if (text->size() > kMaxContentScriptBytes) return "Could not load file: " + quoted + ". It is longer than a script may be.";
  if (!base::IsValidUtf8(*text)) return "Could not load file: " + quoted + ". It isn't UTF-8 encoded.";
  return std::nullopt;
}

}  // namespace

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
