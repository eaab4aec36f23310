// Recording a trace from start-up on: `--record-trace=<file>` starts the in-process tracing hub
// and a tracing session on it that writes into <file> (opened here, its folder the hub's trace
// directory), recording the
// categories of `--record-trace-categories=<a,b,...>` ("*" by default); the session stops and the
// file is complete when the process shuts down.
#ifndef BRONTILE_ENGINE_MAIN_STARTUP_TRACING_H_
#define BRONTILE_ENGINE_MAIN_STARTUP_TRACING_H_

#include <string>
#include <vector>

#include "base/command_line.h"

namespace engine {

inline constexpr char kRecordTraceSwitch[] = "record-trace";
inline constexpr char kRecordTraceCategoriesSwitch[] = "record-trace-categories";
// The category of the start-up events.
inline constexpr char kStartupTraceCategory[] = "brontile.startup";

// Starts recording when the command line asks for it; false (with an error logged) when the
// switch is present and recording could not start.
bool StartTracingFromCommandLine(const base::CommandLine& command_line);
// Ends the recording, if one runs, and completes its file. Safe to call more than once. At exit,
// after the thread's thread-local state is gone, this thread's writers are not to be flushed.
void StopStartupTracing(bool flush_this_thread = true);
bool IsStartupTracingActive();

// The categories a switch value names: its comma-separated, non-empty parts ("*" when none).
std::vector<std::string> ParseTraceCategories(const std::string& value);

}  // namespace engine

#endif  // BRONTILE_ENGINE_MAIN_STARTUP_TRACING_H_
