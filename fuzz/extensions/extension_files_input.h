// One extension file's bytes through its reader. The first byte picks the reader (even: a
// manifest, odd: a messages file); the rest is the file. A manifest that reads is a dictionary
// that writes out and reads back the same, and makes an extension or an error text; a messages
// file that reads gives lower-case message names. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_EXTENSIONS_EXTENSION_FILES_INPUT_H_
#define BRONTILE_FUZZ_EXTENSIONS_EXTENSION_FILES_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "engine/browser/extensions/message_bundle.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedExtensionFile(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string error;
  if (data[0] % 2 == 0) {
    std::optional<base::VariantValue::Dict> manifest = engine::extensions::ParseManifestText(text, &error);
    if (!manifest) {
      FUZZ_ASSERT(!error.empty());
      return;
    }
    const base::VariantValue value(*manifest);
    std::optional<base::VariantValue> again =
        engine::extensions::ParseJsonToValue(engine::extensions::ValueToJson(value), nullptr);
    FUZZ_ASSERT(again && *again == value);
    std::shared_ptr<const engine::extensions::Extension> extension = engine::extensions::Extension::Create(
        base::FilePath("/nonexistent/extension"), engine::extensions::kUnpackedLocation, std::move(*manifest), 0,
        &error);
    if (!extension) {
      FUZZ_ASSERT(!error.empty());
      return;
    }
    FUZZ_ASSERT(!extension->name().empty() && !extension->version().empty());
    FUZZ_ASSERT(engine::extensions::IsValidExtensionId(extension->id()));
    return;
  }
  std::optional<engine::extensions::MessageSubstitutionMap> messages =
      engine::extensions::ParseMessagesFile(text, &error);
  if (!messages) return;
  for (const auto& [name, message] : *messages) {
    FUZZ_ASSERT(!name.empty() && name.rfind("@@", 0) != 0);
    for (char c : name) FUZZ_ASSERT(c < 'A' || c > 'Z');
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_EXTENSIONS_EXTENSION_FILES_INPUT_H_
