/*
 * Reads the monotonic clock through a replaceable function and formats local time. Each reading
 * looks up the override first and falls back to the system clock when it is null. The timezone
 * offset comes from formatting "%z" and parsing that text into signed minutes.
 */
#include "tracing/base/time.h"

#include <time.h>

#include <atomic>
#include <cstdio>

#include "tracing/base/fatal.h"

namespace tracing {
namespace {

std::atomic<MonotonicClockFunction> g_clock_override{nullptr};

uint64_t SystemMonotonicTimeNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before multiplying, so the product is computed in 64 bits.
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

uint64_t GetMonotonicTimeNs() {
  if (MonotonicClockFunction clock = g_clock_override.load(std::memory_order_relaxed))
    [[unlikely]] return clock();
  return SystemMonotonicTimeNs();
}

void SetMonotonicClockForTesting(MonotonicClockFunction clock) { g_clock_override.store(clock); }

std::string FormatLocalTime(const char* format) {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char text[80];
  size_t length = strftime(text, sizeof(text), format, &local);
  // strftime reports 0 both for an empty result and for one that does not fit.
  TRACING_CHECK(length > 0 && length < sizeof(text)) << "local time format \"" << format << "\"";
  return std::string(text, length);
}

std::optional<int32_t> ParseTimezoneOffsetText(std::string_view text) {
  if (text.size() != 5 || (text[0] != '+' && text[0] != '-'))
    return std::nullopt;
  // sscanf needs a terminated string, which a string_view does not promise.
  std::string copy(text);
  char sign = 0;
  int hours = 0;
  int minutes = 0;
  if (std::sscanf(copy.c_str(), "%c%2d%2d", &sign, &hours, &minutes) != 3)
    return std::nullopt;
  int32_t offset = hours * 60 + minutes;
  // The sign covers hours and minutes together: "-0330" gives -(3 * 60 + 30) = -210.
  return sign == '-' ? -offset : offset;
}

std::optional<int32_t> GetTimezoneOffsetMinutes() {
  return ParseTimezoneOffsetText(FormatLocalTime("%z"));
}

}  // namespace tracing
