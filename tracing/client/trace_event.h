// Trace events: begin, end, instant and complete (scoped) events in named categories, recorded by
// the started instances of the track-event data source ("track_event") whose config enables the
// category.
//
//   TRACE_EVENT0("brontile.startup", "BrowserMain");                  // begin now, end at scope exit
//   TRACE_EVENT_BEGIN2("ipc", "SyncCall", "interface", name, "method", ordinal);
//   TRACE_EVENT_END0("ipc");
//   TRACE_EVENT_INSTANT1("x", "Ready", "count", n);
//
// A category costs one byte load when no instance records it. Each thread writes through trace
// writers of its own, one packet sequence per writer: an event's name and argument names are
// interned once a sequence, its category is written as a name. Timestamps are of the monotonic
// clock (clock 3).
//
// The track-event config (SourceConfig::payload) is a message whose field 1 repeats the enabled
// categories: a category is recorded when one of them equals its name or is "*".
#ifndef BRONTILE_TRACING_CLIENT_TRACE_EVENT_H_
#define BRONTILE_TRACING_CLIENT_TRACE_EVENT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tracing/client/data_source.h"
#include "tracing/core/trace_event_point.h"

namespace tracing {

// Category flags. A category is on when any of kCategoryEnabledMask is set.
inline constexpr uint8_t kCategoryEnabledForRecording = 0x01;  // a track-event instance records it
inline constexpr uint8_t kCategoryEnabledForMonitoring = 0x02;
inline constexpr uint8_t kCategoryEnabledForFilter = 0x04;
inline constexpr uint8_t kCategoryEnabledForEventCallback = 0x08;
inline constexpr uint8_t kCategoryEnabledForExport = 0x10;
inline constexpr uint8_t kCategoryEnabledMask = 0x19;

// Standard layout with the flags byte first: a pointer to the flags (what the script engine is
// given) is a pointer to the category.
struct TraceCategory {
  std::atomic<uint8_t> flags{0};
  // Bit i: track-event instance slot i records the category.
  std::atomic<uint8_t> instances{0};
  const char* name = nullptr;  // kept for the process's life

  bool enabled() const { return (flags.load(std::memory_order_relaxed) & kCategoryEnabledMask) != 0; }
  const uint8_t* flag_pointer() const { return reinterpret_cast<const uint8_t*>(&flags); }
  static TraceCategory* FromFlagPointer(const uint8_t* flag) {
    return reinterpret_cast<TraceCategory*>(const_cast<uint8_t*>(flag));
  }
};
static_assert(std::is_standard_layout_v<TraceCategory>);

// The category of `name`, made on first use and kept for the process's life.
TraceCategory* GetTraceCategory(std::string_view name);
// The names of every category made so far, in the order they were made.
std::vector<std::string> GetTraceCategoryNames();
// Sets or clears flags other than recording (tests, observers).
void SetTraceCategoryFlags(TraceCategory* category, uint8_t flags, bool on);

// Whether a configured category list enables `name`: an entry equal to it, or "*". A group of
// categories ("a,b") is enabled when one of its members is; "*" leaves out the members named
// "disabled-by-default-...", which only their own names enable.
bool CategoryListEnables(const std::vector<std::string>& enabled, std::string_view name);
// The track-event config payload enabling `categories`.
std::string MakeTrackEventConfigPayload(const std::vector<std::string>& categories);
std::vector<std::string> ParseTrackEventConfigPayload(const std::string& payload);

inline constexpr const char kTrackEventSourceName[] = "track_event";
// Registers the track-event data source with the process's muxer (once; false without a muxer).
// `notify_on_start`: each instance tells the hub once it records, so that the hub knows when a
// session's sources all record (a child's, whose start crosses a socket).
bool InitializeTrackEvent(bool notify_on_start = false);
// The track-event type's static state.
SourceTypeState* TrackEventTypeState();
// Commits what this thread's track-event writers hold.
void FlushTrackEventWritersOnThisThread();
// A thread that records but may write nothing more for a long while (a child process's main
// thread) has its writers committed at each flush and stop through `flusher`: given the closure
// that answers the request, it has the thread run FlushTrackEventWritersOnThisThread and then the
// closure (or, when the thread cannot be reached, the closure at once). Empty: none.
using TrackEventThreadFlusher = std::function<void(Callable done)>;
void SetTrackEventThreadFlusher(TrackEventThreadFlusher flusher);

// The process's name in what it records (a role: "Browser", "Renderer"): with each thread's
// description, a sequence's first packets describe the process under it. Empty (the default):
// the process is not described.
void SetTrackEventProcessName(std::string_view name);
// The category lists of the track-event instances recording in this process now, one a started
// instance in slot order.
std::vector<std::vector<std::string>> GetRecordingTrackEventCategories();

// The process-wide id of an event name (ids from 1; the same name always has the same id).
uint64_t GetTraceEventNameId(std::string_view name);

enum TrackEventType : uint8_t {
  kTrackEventSliceBegin = 1,
  kTrackEventSliceEnd = 2,
  kTrackEventInstant = 3,
};

// One call site's event. `name` and the argument names must outlive the point (literals).
class TrackEventPoint {
 public:
  TrackEventPoint(uint8_t type, const char* category, const char* name,
                  std::initializer_list<const char*> arg_names)
      : TrackEventPoint(type, category, name, std::span<const char* const>(arg_names.begin(), arg_names.size())) {}
  TrackEventPoint(uint8_t type, const char* category, const char* name, std::span<const char* const> arg_names);
  TrackEventPoint(const TrackEventPoint&) = delete;
  TrackEventPoint& operator=(const TrackEventPoint&) = delete;

  // Writes the event into every instance that records `category`.
  void Emit(TraceCategory* category, std::initializer_list<TraceArgValue> values) {
    Emit(category, values.begin(), values.size());
  }
  void Emit(TraceCategory* category, const TraceArgValue* values, size_t count) {
    EmitAt(category, 0, values, count);
  }
  // At `timestamp_ns` of the monotonic clock (0: now).
  void EmitAt(TraceCategory* category, uint64_t timestamp_ns, const TraceArgValue* values, size_t count);

 private:
  const char* name_;
  uint64_t name_id_;
  std::array<const char*, TraceEventPoint::kMaxArgs> arg_names_{};
  size_t arg_count_ = 0;
  // The interning generation of the sequence whose names this point last made sure of.
  uint64_t interned_generation_ = 0;
  TraceEventPoint point_;
};

// A call site's per-thread point, held on the heap. Static thread-local storage is carved out of
// every thread's stack, and some threads get small stacks (the script engine's signal watcher runs
// on 32 KiB): with hundreds of call sites a point in place would eat them.
class ThreadTrackEventPoint {
 public:
  ThreadTrackEventPoint(uint8_t type, const char* category, const char* name,
                        std::initializer_list<const char*> arg_names)
      : point_(std::make_unique<TrackEventPoint>(type, category, name, arg_names)) {}
  ThreadTrackEventPoint(const ThreadTrackEventPoint&) = delete;
  ThreadTrackEventPoint& operator=(const ThreadTrackEventPoint&) = delete;

  TrackEventPoint* operator->() const { return point_.get(); }
  TrackEventPoint* get() const { return point_.get(); }

 private:
  std::unique_ptr<TrackEventPoint> point_;
};

// ---- the trace log: events whose names and arguments are known only when they happen ----

inline constexpr uint8_t kTraceLogMaxArgs = 2;
enum TraceLogValueType : uint8_t {
  kTraceValueBool = 1,
  kTraceValueUint = 2,
  kTraceValueInt = 3,
  kTraceValueDouble = 4,
  kTraceValuePointer = 5,
  kTraceValueString = 6,
  kTraceValueCopyString = 7,
  kTraceValueConvertible = 8,  // the value is a TraceLogConvertible*
};
class TraceLogConvertible {
 public:
  virtual ~TraceLogConvertible() = default;
  virtual void AppendAsTraceFormat(std::string* out) const = 0;
};
struct TraceLogArgs {
  uint8_t count = 0;
  uint8_t types[kTraceLogMaxArgs] = {};
  const char* names[kTraceLogMaxArgs] = {};
  uint64_t values[kTraceLogMaxArgs] = {};
};

// Records an event of `phase` ('B' begin, 'E' end, 'X' complete, 'I'/'i'/'R' instant; other phases,
// asynchronous ones among them, as instants; 'M' metadata is not recorded) in the category whose
// flag pointer is given. A complete event returns a handle that EndTraceLogEvent() closes (0 when
// nothing was recorded). Convertible values are written as their text; the log takes none of them.
uint64_t AddTraceLogEvent(char phase, const uint8_t* category_flag, const char* name, const TraceLogArgs& args,
                          uint64_t timestamp_ns = 0);
void EndTraceLogEvent(const uint8_t* category_flag, const char* name, uint64_t handle);

// Told when the first track-event instance starts and when the last one stops (on the muxer
// thread, in order of addition).
class TraceLogObserver {
 public:
  virtual ~TraceLogObserver() = default;
  virtual void OnTraceLogEnabled() = 0;
  virtual void OnTraceLogDisabled() = 0;
};
void AddTraceLogObserver(TraceLogObserver* observer);
void RemoveTraceLogObserver(TraceLogObserver* observer);
bool IsTraceLogEnabled();

// Argument values.
inline TraceArgValue TraceArg(bool value) { return TraceArgValue::Bool(value); }
template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
TraceArgValue TraceArg(T value) {
  if constexpr (std::is_signed_v<T>)
    return TraceArgValue::Int(static_cast<int64_t>(value));
  else
    return TraceArgValue::Uint(static_cast<uint64_t>(value));
}
inline TraceArgValue TraceArg(const char* value) { return TraceArgValue::String(value); }
inline TraceArgValue TraceArg(std::string_view value) { return TraceArgValue::String(value); }
inline TraceArgValue TraceArg(const std::string& value) { return TraceArgValue::String(std::string_view(value)); }
inline TraceArgValue TraceArg(const void* value) {
  return TraceArgValue::Pointer(reinterpret_cast<uintptr_t>(value));
}

// Ends the slice a scoped event began.
class ScopedTraceEventEnd {
 public:
  ScopedTraceEventEnd(TraceCategory* category, TrackEventPoint* end) : category_(category), end_(end) {}
  ~ScopedTraceEventEnd() {
    if (end_ && category_->enabled())
      end_->Emit(category_, nullptr, 0);
  }
  ScopedTraceEventEnd(const ScopedTraceEventEnd&) = delete;
  ScopedTraceEventEnd& operator=(const ScopedTraceEventEnd&) = delete;

 private:
  TraceCategory* category_;
  TrackEventPoint* end_;
};

}  // namespace tracing

#define BRONTILE_TRACE_CAT2(a, b) a##b
#define BRONTILE_TRACE_CAT(a, b) BRONTILE_TRACE_CAT2(a, b)
#define BRONTILE_TRACE_UNPAREN(...) __VA_ARGS__

#define BRONTILE_TRACE_CATEGORY_VAR(category)                                      \
  static ::tracing::TraceCategory* const brontile_trace_category = ::tracing::GetTraceCategory(category)

#define BRONTILE_TRACE_EMIT(type, category, name, names, ...)                                        \
  do {                                                                                              \
    BRONTILE_TRACE_CATEGORY_VAR(category);                                                          \
    if (brontile_trace_category->enabled()) [[unlikely]] {                                          \
      static thread_local ::tracing::ThreadTrackEventPoint brontile_trace_point(                    \
          type, category, name, {BRONTILE_TRACE_UNPAREN names});                                    \
      brontile_trace_point->Emit(brontile_trace_category, {__VA_ARGS__});                            \
    }                                                                                               \
  } while (0)

#define TRACE_EVENT_BEGIN0(category, name) \
  BRONTILE_TRACE_EMIT(::tracing::kTrackEventSliceBegin, category, name, ())
#define TRACE_EVENT_BEGIN1(category, name, n1, v1) \
  BRONTILE_TRACE_EMIT(::tracing::kTrackEventSliceBegin, category, name, (n1), ::tracing::TraceArg(v1))
#define TRACE_EVENT_BEGIN2(category, name, n1, v1, n2, v2)                                     \
  BRONTILE_TRACE_EMIT(::tracing::kTrackEventSliceBegin, category, name, (n1, n2), ::tracing::TraceArg(v1), \
                      ::tracing::TraceArg(v2))
#define TRACE_EVENT_END0(category) BRONTILE_TRACE_EMIT(::tracing::kTrackEventSliceEnd, category, nullptr, ())
#define TRACE_EVENT_INSTANT0(category, name) \
  BRONTILE_TRACE_EMIT(::tracing::kTrackEventInstant, category, name, ())
#define TRACE_EVENT_INSTANT1(category, name, n1, v1) \
  BRONTILE_TRACE_EMIT(::tracing::kTrackEventInstant, category, name, (n1), ::tracing::TraceArg(v1))
#define TRACE_EVENT_INSTANT2(category, name, n1, v1, n2, v2)                                \
  BRONTILE_TRACE_EMIT(::tracing::kTrackEventInstant, category, name, (n1, n2), ::tracing::TraceArg(v1), \
                      ::tracing::TraceArg(v2))

// A complete event: begins now, ends when the enclosing scope does.
#define BRONTILE_TRACE_SCOPED(category, name, names, ...)                                             \
  static ::tracing::TraceCategory* const BRONTILE_TRACE_CAT(brontile_trace_cat_, __LINE__) =          \
      ::tracing::GetTraceCategory(category);                                                          \
  ::tracing::TrackEventPoint* BRONTILE_TRACE_CAT(brontile_trace_end_, __LINE__) = nullptr;            \
  if (BRONTILE_TRACE_CAT(brontile_trace_cat_, __LINE__)->enabled()) [[unlikely]] {                    \
    static thread_local ::tracing::ThreadTrackEventPoint brontile_trace_begin(                        \
        ::tracing::kTrackEventSliceBegin, category, name, {BRONTILE_TRACE_UNPAREN names});            \
    static thread_local ::tracing::ThreadTrackEventPoint brontile_trace_end(                          \
        ::tracing::kTrackEventSliceEnd, category, name, {});                                          \
    brontile_trace_begin->Emit(BRONTILE_TRACE_CAT(brontile_trace_cat_, __LINE__), {__VA_ARGS__});     \
    BRONTILE_TRACE_CAT(brontile_trace_end_, __LINE__) = brontile_trace_end.get();                     \
  }                                                                                                   \
  ::tracing::ScopedTraceEventEnd BRONTILE_TRACE_CAT(brontile_trace_scope_, __LINE__)(                 \
      BRONTILE_TRACE_CAT(brontile_trace_cat_, __LINE__), BRONTILE_TRACE_CAT(brontile_trace_end_, __LINE__))

#define TRACE_EVENT0(category, name) BRONTILE_TRACE_SCOPED(category, name, ())
#define TRACE_EVENT1(category, name, n1, v1) BRONTILE_TRACE_SCOPED(category, name, (n1), ::tracing::TraceArg(v1))
#define TRACE_EVENT2(category, name, n1, v1, n2, v2) \
  BRONTILE_TRACE_SCOPED(category, name, (n1, n2), ::tracing::TraceArg(v1), ::tracing::TraceArg(v2))

#endif  // BRONTILE_TRACING_CLIENT_TRACE_EVENT_H_
