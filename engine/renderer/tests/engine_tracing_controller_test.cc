// The script engine's tracing controller and the bindings' trace hooks, recorded by a session of
// the in-process hub.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/binding_tracing.h"
#include "engine/renderer/engine_tracing_controller.h"
#include "ipc/bindings/runtime/sync_call_trace.h"
#include "tracing/client/trace_event.h"
#include "tracing/testing/trace_session.h"

namespace engine {
namespace {

using tracing::testing::RecordedEvent;
using tracing::testing::RecordingTraceSession;

// Keeps the recorded order, which the tests index into. An event matches only if this category is
// its sole one.
std::vector<RecordedEvent> InCategory(const std::vector<RecordedEvent>& events, const std::string& category) {
  std::vector<RecordedEvent> found;
  for (const RecordedEvent& event : events)
    if (event.categories == std::vector<std::string>{category})
      found.push_back(event);
  return found;
}

// Counts its own deletions.
class Convertible : public v8::ConvertableToTraceFormat {
 public:
  explicit Convertible(int* deleted) : deleted_(deleted) {}
  // Counted through a pointer, since the object is gone when the test looks; the counter has to
  // outlive it.
  ~Convertible() override { ++*deleted_; }
  void AppendAsTraceFormat(std::string* out) const override { *out += "{\"k\":1}"; }

 private:
  int* deleted_;
};

TEST(EngineTracingControllerTest, EventsKeepTwoArgumentsAndDeleteTheirConvertibles) {
  EngineTracingController controller;
  // The session starts before the flags are read, and it names one category only: bit 0 is set for
  // engine.test and clear for engine.other.
  RecordingTraceSession session({"engine.test"});
  const uint8_t* flag = controller.GetCategoryGroupEnabled("engine.test");
  EXPECT_EQ(flag, controller.GetCategoryGroupEnabled("engine.test")) << "one flag per category";
  ASSERT_TRUE(*flag & 1);
  EXPECT_FALSE(*controller.GetCategoryGroupEnabled("engine.other") & 1);

  int deleted = 0;
  const char* names[] = {"a", "b", "c"};
  const uint8_t types[] = {6, 8, 2};
  const char* text = "first";
  // The arrays run in parallel by index. Slot 0 carries the address of the text, slot 1 has its
  // content in convertibles, and slot 2 holds a plain 3 that is not kept, as it is the third
  // argument.
  const uint64_t values[] = {reinterpret_cast<uintptr_t>(text), 0, 3};
  std::unique_ptr<v8::ConvertableToTraceFormat> convertibles[3];
  convertibles[1] = std::make_unique<Convertible>(&deleted);
  // The call takes the convertible out of the caller's array and has deleted it by the time it
  // returns: the slot is null and the count is 1, not 0 or 2.
  const uint64_t handle =
      controller.AddTraceEvent('X', flag, "Complete", nullptr, 0, 0, 3, names, types, values, convertibles, 0);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(deleted, 1) << "deleted once, after the call";
  EXPECT_FALSE(convertibles[1]);
  // The handle ties this to the event above. One 'X' event is thus recorded as two, a begin of
  // type 1 and, from this call, an end of type 2.
  controller.UpdateTraceEventDuration(flag, "Complete", handle);
  controller.AddTraceEventWithTimestamp('I', flag, "Instant", nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                        0, EngineTracingController::CurrentTimestampMicroseconds());
  // Leaves no record, so three events remain: begin, end and instant.
  controller.AddTraceEvent('M', flag, "thread_name", nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);

  const std::vector<RecordedEvent> events = InCategory(session.StopAndRead(), "engine.test");
  ASSERT_EQ(events.size(), 3u) << "no metadata event";
  EXPECT_EQ(events[0].type, 1u);
  EXPECT_EQ(events[0].name, "Complete");
  EXPECT_EQ(events[0].arg_names, (std::vector<std::string>{"a", "b"})) << "the log's two at most";
  // The convertible arrives as the text it appended, next to the plain string.
  EXPECT_EQ(events[0].string_args, (std::vector<std::string>{"first", "{\"k\":1}"}));
  EXPECT_EQ(events[1].type, 2u);
  EXPECT_EQ(events[2].type, 3u);
  EXPECT_EQ(events[2].name, "Instant");
}

class Observer : public v8::TracingController::TraceStateObserver {
 public:
  void OnTraceEnabled() override { ++enabled; }
  void OnTraceDisabled() override { ++disabled; }
  // Atomic, so the counts can be read whichever thread a notification arrives on.
  std::atomic<int> enabled{0}, disabled{0};
};

TEST(EngineTracingControllerTest, ObserversHearTheTraceLogsState) {
  EngineTracingController controller;
  Observer never_added;
  controller.RemoveTraceStateObserver(&never_added);  // nothing to remove
  Observer before;
  controller.AddTraceStateObserver(&before);
  // No session is running yet, so adding an observer tells it nothing.
  EXPECT_EQ(before.enabled.load(), 0);
  {
    RecordingTraceSession session({"*"});
    EXPECT_EQ(before.enabled.load(), 1);
    Observer during;
    controller.AddTraceStateObserver(&during);
    EXPECT_EQ(during.enabled.load(), 1) << "told at once";
    controller.RemoveTraceStateObserver(&during);
    // Stopped while the removed observer is still alive, so its count can show that it was not
    // told.
    session.StopAndRead();
    EXPECT_EQ(during.disabled.load(), 0) << "removed before the stop";
  }
  // Exactly one notice: the session's destruction after its explicit stop adds no second.
  EXPECT_EQ(before.disabled.load(), 1);
  // The controller outlives this observer, which is declared later and destroyed first, so it is
  // removed by hand.
  controller.RemoveTraceStateObserver(&before);
}

TEST(BindingTracingTest, ASynchronousCallRecordsOneEvent) {
  InstallBindingTraceHooks();
  { ipc::bindings::ScopedSyncCallTrace unrecorded("brontile.test.Iface.Before"); }
  RecordingTraceSession session({kBindingsTraceCategory});
  { ipc::bindings::ScopedSyncCallTrace call("brontile.test.Iface.Method"); }
  const std::vector<RecordedEvent> events = InCategory(session.StopAndRead(), kBindingsTraceCategory);
  // The scoped call gives a begin when it is entered and an end when it is left. The call made
  // before the session leaves nothing, or there would be four.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, 1u);
  EXPECT_EQ(events[0].name, "brontile.test.Iface.Method");
  EXPECT_EQ(events[1].type, 2u);
}

}  // namespace
}  // namespace engine
