// One input of extension messaging through its reader. The first byte picks it (0 mod 4: a
// document id's text, 1: a renderer's tab-message request, 2: an injection target as JSON, 3: a
// kept dynamic content script's record as JSON); the rest is the text or the payload. A document
// id that reads writes back as the same digits in lower case; a request that reads writes back as
// the same bytes; a target that reads has one kind of frame list at most where all-frames is set;
// a kept record that reads has a prefixed id, patterns and a file, and reads back the same once
// written. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_EXTENSIONS_EXTENSION_MESSAGING_INPUT_H_
#define BRONTILE_FUZZ_EXTENSIONS_EXTENSION_MESSAGING_INPUT_H_

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/browser/extensions/api_client.h"
#include "engine/browser/extensions/dynamic_scripts.h"
#include "engine/browser/extensions/extension.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedExtensionMessagingInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  namespace ext = engine::extensions;
  if (data[0] % 4 == 3) {
    std::optional<base::VariantValue> value = ext::ParseJsonToValue(rest, nullptr);
    std::optional<ext::DynamicScript> script = value ? ext::DynamicScriptFromValue(*value, "x") : std::nullopt;
    if (!script) return;
    FUZZ_ASSERT(script->id.starts_with(ext::kDynamicScriptIdPrefix) && !script->matches.empty());
    FUZZ_ASSERT(!script->js.empty() || !script->css.empty());
    const base::VariantValue written(ext::DynamicScriptToValue(*script));
    std::optional<ext::DynamicScript> again = ext::DynamicScriptFromValue(written, "x");
    FUZZ_ASSERT(again && base::VariantValue(ext::DynamicScriptToValue(*again)) == written);
    return;
  }
  if (data[0] % 4 == 2) {
    std::optional<base::VariantValue> value = ext::ParseJsonToValue(rest, nullptr);
    ext::InjectionTarget target;
    if (!value || !ext::ReadInjectionTarget(*value, &target)) return;
    FUZZ_ASSERT(value->is_dict() && value->Find("tabId"));
    FUZZ_ASSERT(!target.frame_ids || value->Find("frameIds")->is_list());
    return;
  }
  if (data[0] % 4 == 0) {
    std::optional<base::RandomToken> id = ext::DocumentIdRegistry::Parse(rest);
    if (!id) return;
    FUZZ_ASSERT(!id->is_empty());
    std::string lower(rest);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FUZZ_ASSERT(ext::DocumentIdRegistry::ToText(*id) == lower);
    return;
  }
  ext::TabMessageRequest request;
  if (!ext::ReadTabMessageRequest(rest, &request)) return;
  FUZZ_ASSERT(ext::WriteTabMessageRequest(request) == rest);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_EXTENSIONS_EXTENSION_MESSAGING_INPUT_H_
