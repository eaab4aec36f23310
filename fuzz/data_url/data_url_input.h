// data: URLs as pages and applications name them: the input is read as the URL. What reads has a
// lower-case type with a slash and a lower-case charset, its type reads back the same from its
// Content-Type, and its text in a single-byte or UTF-16 charset decodes to valid UTF-8. Shared by the
// fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_DATA_URL_DATA_URL_INPUT_H_
#define BRONTILE_FUZZ_DATA_URL_DATA_URL_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/strings/utf.h"
#include "engine/common/data_url.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedDataUrl(const uint8_t* bytes, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::optional<engine::DataUrl> data = engine::ParseDataUrl(text);
  if (!data) return;
  FUZZ_ASSERT(data->mime_type.find('/') != std::string::npos);
  for (char c : data->mime_type + data->charset) FUZZ_ASSERT(!(c >= 'A' && c <= 'Z'));
  std::optional<engine::DataUrl> again = engine::ParseDataUrl("data:" + data->ContentType() + ",");
  FUZZ_ASSERT(again && again->mime_type == data->mime_type);
  // (A UTF-8 byte-order mark keeps the bytes as UTF-8, whatever the label.)
  if (!data->body.starts_with("\xEF\xBB\xBF")) {
    for (std::string_view charset : {"windows-1252", "utf-16le", "utf-16be"})
      FUZZ_ASSERT(base::IsValidUtf8(engine::DecodeText(data->body, charset)));
  }
  (void)engine::DecodeText(data->body, data->charset);
  (void)engine::DataUrlDocument(*data, text);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_DATA_URL_DATA_URL_INPUT_H_
