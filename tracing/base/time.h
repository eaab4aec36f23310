// Clock and local-time text of the tracing base layer.
#ifndef BRONTILE_TRACING_BASE_TIME_H_
#define BRONTILE_TRACING_BASE_TIME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tracing {

// Nanoseconds of the system's monotonic clock. The tracing library takes its timestamps and delays
// from it; millisecond values are this divided by 1000000.
uint64_t GetMonotonicTimeNs();
inline int64_t GetMonotonicTimeMs() { return static_cast<int64_t>(GetMonotonicTimeNs() / 1000000); }

// Replaces the clock for tests (null restores the system clock).
using MonotonicClockFunction = uint64_t (*)();
void SetMonotonicClockForTesting(MonotonicClockFunction clock);

// The current local time formatted with strftime directives. A result that is empty or longer than
// 79 characters ends the process.
std::string FormatLocalTime(const char* format);

// The local time zone's offset from UTC in minutes, from the "%z" text; empty when it cannot be read.
std::optional<int32_t> GetTimezoneOffsetMinutes();
// The reading of a "%z" text: "+0530" gives 330, "-0800" gives -480; any text that is not five
// characters starting with '+' or '-' followed by two-digit hours and minutes gives nothing.
std::optional<int32_t> ParseTimezoneOffsetText(std::string_view text);

}  // namespace tracing

#endif  // BRONTILE_TRACING_BASE_TIME_H_
