// Tests' view of trace events: the process's muxer over its in-process hub, a session recording
// some categories, and the events read back with their interned names resolved.
#ifndef BRONTILE_TRACING_TESTING_TRACE_SESSION_H_
#define BRONTILE_TRACING_TESTING_TRACE_SESSION_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tracing/client/in_process_backend.h"

namespace tracing::testing {

// Makes the process's muxer with the in-process backend and registers the track events (once).
void StartInProcessTracing();

struct RecordedEvent {
  uint64_t sequence = 0;  // the trusted packet sequence id
  uint64_t type = 0;      // 1 begin, 2 end, 3 instant
  std::string name;       // resolved through the sequence's interned names ("" when none)
  std::vector<std::string> categories;
  std::vector<std::string> arg_names;
  std::vector<std::string> string_args;  // the string values, in order
};

// A session recording `categories`, started and running once the constructor returns.
class RecordingTraceSession {
 public:
  explicit RecordingTraceSession(const std::vector<std::string>& categories);
  ~RecordingTraceSession();
  // Commits this thread's writers, stops the session and reads it out.
  std::vector<RecordedEvent> StopAndRead();
  std::vector<std::vector<uint8_t>> StopAndReadPackets();

 private:
  std::unique_ptr<InProcessTracingSession> session_;
};

// The events of a read-out, in packet order.
std::vector<RecordedEvent> ParseEvents(const std::vector<std::vector<uint8_t>>& packets);

}  // namespace tracing::testing

#endif  // BRONTILE_TRACING_TESTING_TRACE_SESSION_H_
