// A type's definition file of the shared MIME database, read for its untranslated comment: an
// answer is never empty, and reading never runs past the text. Shared by the fuzzer and the
// corpus test.
#ifndef BRONTILE_FUZZ_FILE_TYPES_MIME_COMMENT_INPUT_H_
#define BRONTILE_FUZZ_FILE_TYPES_MIME_COMMENT_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "platform/file_types.h"

namespace fuzz {

inline void FeedMimeComment(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  std::string comment;
  if (platform::ReadMimeTypeComment(xml, &comment)) {
    FUZZ_ASSERT(!comment.empty());
    FUZZ_ASSERT(comment.size() <= size);
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_FILE_TYPES_MIME_COMMENT_INPUT_H_
