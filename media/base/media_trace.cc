/*
 * Keeps the trace flags and the sink in two process-wide atomics, so they can be set and read from
 * different threads.
 */
#include "media/base/media_trace.h"

#include <atomic>

namespace media {

namespace {
std::atomic<uint8_t> g_flags{0};
std::atomic<MediaTraceSink> g_sink{nullptr};
}  // namespace

void SetMediaTraceCategoryFlags(uint8_t flags) { g_flags.store(flags, std::memory_order_relaxed); }
uint8_t GetMediaTraceCategoryFlags() { return g_flags.load(std::memory_order_relaxed); }
bool IsMediaTraceCategoryOn() { return (GetMediaTraceCategoryFlags() & 0x09) != 0; }

// The release pairs with the acquire in EmitMediaTraceEvent: what the installing thread wrote
// beforehand is visible when the sink runs.
void SetMediaTraceSink(MediaTraceSink sink) { g_sink.store(sink, std::memory_order_release); }

void EmitMediaTraceEvent(const MediaTraceEvent& event) {
  if (!IsMediaTraceCategoryOn()) return;
  if (MediaTraceSink sink = g_sink.load(std::memory_order_acquire)) sink(event);
}

}  // namespace media
