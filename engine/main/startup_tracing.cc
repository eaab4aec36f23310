#include "engine/main/startup_tracing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "base/logging.h"
#include "engine/main/tracing_controller.h"
#include "tracing/client/consumer_connection.h"
#include "tracing/client/in_process_backend.h"
#include "tracing/client/trace_event.h"
#include "tracing/client/tracing_muxer.h"

namespace engine {
namespace {

// The fixed part of the start-up session: one buffer that keeps the oldest data when it fills
// (start-up comes first), written into the file as it goes and at the stop.
constexpr uint32_t kStartupBufferKb = 16 * 1024;
constexpr uint32_t kFillDiscard = 2;
// How long the stop's flush waits for the producers.
constexpr uint32_t kStopFlushTimeoutMs = 2000;
// How long the start waits for the hub's answer before the recording check takes over.
constexpr auto kStartAnswerWait = std::chrono::seconds(10);

std::mutex g_lock;
std::unique_ptr<tracing::TracingSessionHandle> g_session;

}  // namespace

std::vector<std::string> ParseTraceCategories(const std::string& value) {
  std::vector<std::string> categories;
  size_t begin = 0;
  while (begin <= value.size()) {
    size_t end = value.find(',', begin);
    if (end == std::string::npos)
      end = value.size();
    if (end > begin)
      categories.push_back(value.substr(begin, end - begin));
    begin = end + 1;
  }
  if (categories.empty())
    categories.push_back("*");
  return categories;
}

bool StartTracingFromCommandLine(const base::CommandLine& command_line) {
  if (!command_line.HasSwitch(kRecordTraceSwitch))
    return true;
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_session)
    return true;
  const std::string value = command_line.GetSwitchValue(kRecordTraceSwitch);
  if (value.empty()) {
    LOG(ERROR) << "--" << kRecordTraceSwitch << " needs a file: --" << kRecordTraceSwitch << "=<file>";
    return false;
  }
  std::error_code error;
  const std::filesystem::path file = std::filesystem::absolute(value, error);
  if (error || file.filename().empty()) {
    LOG(ERROR) << "cannot record a trace into \"" << value << "\"";
    return false;
  }

  tracing::TracingHubOptions hub_options;
  hub_options.trace_directory = file.parent_path().string();
  tracing::InProcessTracingBackend* backend = tracing::GetInProcessTracingBackend(hub_options);
  if (backend->hub()->trace_directory().empty()) {
    LOG(ERROR) << "cannot record a trace into \"" << value << "\": its folder does not exist";
    return false;
  }
  if (!ConnectTrackEventsToHub(backend)) {
    LOG(ERROR) << "the trace events did not reach the tracing hub";
    return false;
  }

  tracing::RecordingConfig config;
  config.buffers.push_back({kStartupBufferKb, kFillDiscard, false, false});
  tracing::SourceSpec source;
  source.config.name = tracing::kTrackEventSourceName;
  source.config.payload = tracing::MakeTrackEventConfigPayload(
      ParseTraceCategories(command_line.GetSwitchValue(kRecordTraceCategoriesSwitch)));
  config.sources.push_back(source);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    LOG(ERROR) << "cannot record a trace into \"" << value << "\": " << std::strerror(errno);
    return false;
  }
  std::unique_ptr<tracing::TracingSessionHandle> session = tracing::CreateTracingSession(tracing::kBackendInProcess);
  // The start is answered by the sources' start or by the session's end with an error.
  auto answered = std::make_shared<std::promise<std::optional<std::string>>>();
  auto once = std::make_shared<std::once_flag>();
  auto answer = [answered, once](std::optional<std::string> error) {
    std::call_once(*once, [&] { answered->set_value(std::move(error)); });
  };
  session->SetOnError([answer](const tracing::SessionError& error) { answer(error.message); });
  session->SetOnStart([answer] { answer(std::nullopt); });
  session->SetUp(config, fd);  // the session writes into a duplicate
  ::close(fd);
  session->Start();
  std::future<std::optional<std::string>> start = answered->get_future();
  if (start.wait_for(kStartAnswerWait) == std::future_status::ready) {
    if (std::optional<std::string> error = start.get()) {
      LOG(ERROR) << "cannot record a trace into \"" << value << "\": " << *error;
      return false;
    }
  }
  WaitForTrackEventsRecording(backend);
  g_session = std::move(session);
  // An exit that skips the orderly shutdown still completes the file.
  // By then this thread's writers went with its thread-local state, committing what they held.
  static const bool at_exit = [] { return std::atexit([] { StopStartupTracing(/*flush_this_thread=*/false); }) == 0; }();
  (void)at_exit;
  return true;
}

void StopStartupTracing(bool flush_this_thread) {
  std::unique_ptr<tracing::TracingSessionHandle> session;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    session = std::move(g_session);
  }
  if (!session)
    return;
  if (flush_this_thread)
    tracing::FlushTrackEventWritersOnThisThread();
  session->FlushBlocking(kStopFlushTimeoutMs);
  session->StopBlocking();
  session.reset();
}

bool IsStartupTracingActive() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_session != nullptr;
}

}  // namespace engine
