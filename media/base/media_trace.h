// The media trace category: its enabled flags and the sink that receives media trace events. The
// tracing layer sets both; until it does, media code emits nothing.
#ifndef BRONTILE_MEDIA_BASE_MEDIA_TRACE_H_
#define BRONTILE_MEDIA_BASE_MEDIA_TRACE_H_

#include <cstdint>
#include <string_view>

namespace media {

void SetMediaTraceCategoryFlags(uint8_t flags);
uint8_t GetMediaTraceCategoryFlags();
// True when the category's flags have bit 0 or bit 3 set.
bool IsMediaTraceCategoryOn();

// kBegin and kEnd bracket a duration on one thread; a counter carries its values as the arguments.
enum class MediaTracePhase { kNestableAsyncBegin, kNestableAsyncEnd, kComplete, kBegin, kEnd, kCounter };
struct MediaTraceEvent {
  MediaTracePhase phase;
  std::string_view name;
  uint64_t local_id;
  std::string_view arg_name;
  std::string_view arg_value;
  // Complete events: a second argument and how long the work took.
  std::string_view arg2_name = {};
  std::string_view arg2_value = {};
  int64_t duration_us = 0;
};
using MediaTraceSink = void (*)(const MediaTraceEvent& event);
void SetMediaTraceSink(MediaTraceSink sink);
// Delivers the event to the sink when the category is on and a sink is set.
void EmitMediaTraceEvent(const MediaTraceEvent& event);

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_MEDIA_TRACE_H_
