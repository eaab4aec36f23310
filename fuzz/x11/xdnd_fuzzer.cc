// What a drag's source sends a drop target is another client's: its messages' words (the first
// byte picks the message, the next twenty are its words) and its URI list (the rest). Every URI
// taken is one line's text, no comment and never empty; a file's path is absolute and holds no NUL.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "platform/x11/x_drop_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::x11;
  if (size < 21) return 0;
  uint32_t words[5];
  memcpy(words, data + 1, sizeof(words));
  const XdndMessage message = DecodeXdndMessage(static_cast<XdndMessageKind>(data[0] % 4), words);
  FUZZ_ASSERT(message.source == words[0]);
  FUZZ_ASSERT(message.version <= 255);
  const std::string_view list(reinterpret_cast<const char*>(data + 21), size - 21);
  const std::vector<std::string> uris = ParseUriList(list);
  FUZZ_ASSERT(uris.size() <= kMaxDragUris);
  for (const std::string& uri : uris) {
    FUZZ_ASSERT(!uri.empty() && uri.front() != '#');
    FUZZ_ASSERT(uri.find('\n') == std::string::npos);
    if (std::optional<std::string> path = FilePathOfUri(uri)) {
      FUZZ_ASSERT(path->size() >= 2 && path->front() == '/');
      FUZZ_ASSERT(path->find('\0') == std::string::npos);
    }
  }
  return 0;
}
