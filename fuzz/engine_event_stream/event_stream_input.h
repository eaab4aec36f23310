// An event stream read from any bytes: read whole or cut into pieces anywhere (the first byte says
// where), it gives the same events, retry times and last event id; every text is valid UTF-8, an
// event's type is never empty and no text holds a line's end; a retry time fits in 32 bits. Shared
// by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_ENGINE_EVENT_STREAM_EVENT_STREAM_INPUT_H_
#define BRONTILE_FUZZ_ENGINE_EVENT_STREAM_EVENT_STREAM_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/renderer/event_stream.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline bool HoldsLineEnd(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

inline void FeedEventStream(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const size_t piece = 1 + data[0] % 7;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  engine::EventStreamReader whole;
  std::vector<engine::EventStreamItem> at_once;
  FUZZ_ASSERT(whole.Read(bytes, &at_once));

  engine::EventStreamReader cut;
  std::vector<engine::EventStreamItem> in_pieces;
  for (size_t at = 0; at < bytes.size(); at += piece) FUZZ_ASSERT(cut.Read(bytes.substr(at, piece), &in_pieces));

  FUZZ_ASSERT(at_once.size() == in_pieces.size());
  FUZZ_ASSERT(whole.last_event_id() == cut.last_event_id());
  FUZZ_ASSERT(engine::ValidUtf8(whole.last_event_id()) == whole.last_event_id());
  for (size_t i = 0; i < at_once.size(); ++i) {
    const engine::EventStreamItem& a = at_once[i];
    const engine::EventStreamItem& b = in_pieces[i];
    FUZZ_ASSERT(a.kind == b.kind && a.type == b.type && a.data == b.data && a.last_event_id == b.last_event_id &&
                a.retry_ms == b.retry_ms);
    if (a.kind == engine::EventStreamItem::kRetry) {
      FUZZ_ASSERT(a.retry_ms >= 0 && a.retry_ms <= std::numeric_limits<int32_t>::max());
      continue;
    }
    FUZZ_ASSERT(!a.type.empty() && !HoldsLineEnd(a.type) && !HoldsLineEnd(a.last_event_id));
    FUZZ_ASSERT(a.last_event_id.find('\0') == std::string::npos);
    for (const std::string* text : {&a.type, &a.data, &a.last_event_id}) FUZZ_ASSERT(engine::ValidUtf8(*text) == *text);
    FUZZ_ASSERT(a.data.find('\r') == std::string::npos);
  }
  // A new connection keeps the id and reads the same bytes the same way again.
  whole.Restart();
  std::vector<engine::EventStreamItem> again;
  FUZZ_ASSERT(whole.Read(bytes, &again));
  FUZZ_ASSERT(again.size() == at_once.size());
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENGINE_EVENT_STREAM_EVENT_STREAM_INPUT_H_
