// One input of extension messaging through its reader. The first byte picks it (even: a document
// id's text, odd: a renderer's tab-message request); the rest is the text or the payload. A
// document id that reads writes back as the same digits in lower case; a request that reads
// writes back as the same bytes. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_EXTENSIONS_EXTENSION_MESSAGING_INPUT_H_
#define BRONTILE_FUZZ_EXTENSIONS_EXTENSION_MESSAGING_INPUT_H_

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/browser/extensions/api_client.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedExtensionMessagingInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  namespace ext = engine::extensions;
  if (data[0] % 2 == 0) {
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
