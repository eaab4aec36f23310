// The process's tracing controller: one recording at a time on the in-process tracing hub (the
// machinery of --record-trace), started with a configuration and stopped into a trace file that
// the trace processor reads. Calls come from one thread at a time (the browser's main thread);
// starting and stopping wait for the hub.
#ifndef BRONTILE_ENGINE_MAIN_TRACING_CONTROLLER_H_
#define BRONTILE_ENGINE_MAIN_TRACING_CONTROLLER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "base/command_line.h"
#include "base/files/file_path.h"

namespace tracing {
class InProcessTracingBackend;
class InProcessTracingSession;
}

namespace engine {

struct TraceRecordingConfig {
  // Category names; "*" records every one.
  std::vector<std::string> categories{"*"};
  // Keep the oldest data when the buffer fills (record-until-full), or the newest (continuously).
  bool ring_buffer = false;
  uint32_t buffer_size_kb = 16 * 1024;
};

// The two-text form: a comma-separated category list (empty or "*": all), and options, a
// comma-separated list of "record-until-full", "record-continuously" and
// "trace-buffer-size-in-kb=<n>". Unknown options are left out.
TraceRecordingConfig TraceConfigFromTexts(const std::string& category_filter, const std::string& options);
// The dictionary form: {"categoryList": [names], "recordMode": "record-until-full" |
// "record-continuously", "traceBufferSizeInKb": n}; missing or mistyped keys keep their defaults.
TraceRecordingConfig TraceConfigFromDictionary(const Json::Value& dictionary);

struct TraceBufferUsage {
  float fullness = 0;     // 0 to 1: the fullest buffer's share in use
  uint64_t chunks = 0;    // the chunks the buffers took
};

class TracingController {
 public:
  static TracingController* Get();

  // The names of the categories the process has registered, in byte order.
  std::set<std::string> GetCategories() const;
  // False when a recording runs already or the hub refuses.
  bool StartTracing(const TraceRecordingConfig& config);
  bool IsTracing() const { return session_ != nullptr; }
  // Stops the recording and takes its trace (the packets of every producer, this thread's
  // writers flushed first); empty when none ran.
  std::optional<std::vector<uint8_t>> StopTracing();
  TraceBufferUsage GetBufferUsage() const;

 private:
  TracingController();
  ~TracingController();
  std::unique_ptr<tracing::InProcessTracingSession> session_;
};

// The process's trace events as a producer of the in-process hub (the muxer made when none is),
// waited for until the hub knows them; false when they never arrive.
bool ConnectTrackEventsToHub(tracing::InProcessTracingBackend* backend);
// Waits, through the hub's and the muxer's tasks, until a started session's trace events record.
void WaitForTrackEventsRecording(tracing::InProcessTracingBackend* backend);

// Child processes record into the browser's hub: each is started with one end of a socket pair
// as descriptor `kTraceProducerFd`, named by the switch, and its trace events go over it (the
// chunks through shared memory the child hands over); the browser serves the other end.
inline constexpr char kTraceProducerSwitch[] = "trace-producer-fd";
inline constexpr int kTraceProducerFd = 4;
// A child started while the browser records gets the recordings' track-event configurations
// (each the hex of its payload, comma-separated): it records them from its start on, into
// memory of its own, until the hub's own instances take over what it wrote.
inline constexpr char kTraceStartupConfigsSwitch[] = "trace-startup-configs";
// How long a child keeps what it records that way when the hub takes none of it, and how long
// its exit waits for the hub to take it.
inline constexpr uint32_t kChildStartupTraceTimeoutMs = 10000;
inline constexpr uint32_t kChildExitTraceWaitMs = 1000;
// How long a recording's start waits for the children running then to record.
inline constexpr uint32_t kChildStartWaitMs = 2000;
// The pair for a child about to start: false (logged) when it cannot be made.
bool MakeChildTraceSockets(int* hub_end, int* child_end);
// The switches of a child whose tracing socket is `kTraceProducerFd`: that one, and the
// recordings running in this process now.
void AppendChildTraceSwitches(base::CommandLine* command_line);
// The configurations kTraceStartupConfigsSwitch's value names; nothing when one is not hex.
std::optional<std::vector<std::string>> ParseTraceStartupConfigs(const std::string& value);
// Serves a started child's end on the process's hub (taken over); `pid` is the child's.
void ServeChildTraceProducer(int hub_end, int pid);
// In a child, as early as it can: when the command line names the socket, the tracing client
// starts over it, recording at once what the startup configurations name; false when the
// command line names none (or it had been started). Any thread.
bool StartTraceProducerFromCommandLine(const base::CommandLine& command_line);
// In a child, on its main thread once the thread's loop runs tasks: the producer is started if
// it was not, and the main thread's events are committed at each flush and stop through a task
// of its loop.
void ConnectTraceProducerToBrowser(const base::CommandLine& command_line);
// The name a process of `type` has in a trace ("Browser" for the browser's empty type).
std::string TraceProcessNameOf(const std::string& type);

// Whether a trace file can be written at `path`: the file is made (an existing one is left as it
// is) and closed; false with `error` (the text WriteTraceFile gives) when it cannot be.
bool CanWriteTraceFile(const base::FilePath& path, std::string* error);
// Writes a stopped recording's trace into `path` (made anew); false with `error` when it cannot.
bool WriteTraceFile(const base::FilePath& path, const std::vector<uint8_t>& trace, std::string* error);

}  // namespace engine

#endif  // BRONTILE_ENGINE_MAIN_TRACING_CONTROLLER_H_
