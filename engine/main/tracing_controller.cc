#include "engine/main/tracing_controller.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <cstring>
#include <sstream>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/main/process_types.h"
#include "tracing/client/in_process_backend.h"
#include "tracing/client/socket_producer.h"
#include "tracing/client/startup_session.h"
#include "tracing/client/trace_event.h"
#include "tracing/client/tracing_muxer.h"

namespace engine {
namespace {

constexpr uint32_t kFillRing = 1;
constexpr uint32_t kFillDiscard = 2;
constexpr uint32_t kMaxBufferSizeKb = 512 * 1024;
constexpr int kSettleRounds = 200;

template <typename Done>
bool SettleUntil(tracing::InProcessTracingBackend* backend, Done done) {
  for (int i = 0; i < kSettleRounds; ++i) {
    if (done()) return true;
    backend->RunOnHubThreadAndWait([](tracing::TracingHub*) {});
    tracing::TracingMuxer::Get()->WaitForIdle();
  }
  return done();
}

bool AnyTrackEventInstanceOn() {
  for (const tracing::InstanceSlotState& slot : tracing::TrackEventTypeState()->instances)
    if (slot.tracing_enabled.load()) return true;
  return false;
}

}  // namespace

bool ConnectTrackEventsToHub(tracing::InProcessTracingBackend* backend) {
  if (!tracing::TracingMuxer::Get()) {
    tracing::TracingStartOptions options;
    options.backends = tracing::kBackendInProcess;
    options.in_process_backend_factory = [] { return tracing::GetInProcessTracingBackend(); };
    tracing::InitializeTracingMuxer(options);
  }
  tracing::InitializeTrackEvent();
  return SettleUntil(backend, [backend] {
    bool found = false;
    backend->RunOnHubThreadAndWait([&](tracing::TracingHub* hub) {
      found = hub->registry().count(tracing::kTrackEventSourceName) != 0;
    });
    return found;
  });
}

void WaitForTrackEventsRecording(tracing::InProcessTracingBackend* backend) {
  SettleUntil(backend, &AnyTrackEventInstanceOn);
  // The start's task turns the instance on before its categories: let it finish.
  tracing::TracingMuxer::Get()->WaitForIdle();
}

namespace {

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, ',')) {
    const size_t begin = part.find_first_not_of(' ');
    const size_t end = part.find_last_not_of(' ');
    if (begin != std::string::npos) parts.push_back(part.substr(begin, end - begin + 1));
  }
  return parts;
}

void ApplyRecordMode(const std::string& mode, TraceRecordingConfig* config) {
  if (mode == "record-until-full") config->ring_buffer = false;
  else if (mode == "record-continuously") config->ring_buffer = true;
}

void ApplyBufferSize(int64_t kb, TraceRecordingConfig* config) {
  if (kb > 0) config->buffer_size_kb = static_cast<uint32_t>(std::min<int64_t>(kb, kMaxBufferSizeKb));
}

}  // namespace

TraceRecordingConfig TraceConfigFromTexts(const std::string& category_filter, const std::string& options) {
  TraceRecordingConfig config;
  std::vector<std::string> categories = SplitList(category_filter);
  if (!categories.empty()) config.categories = std::move(categories);
  constexpr std::string_view kSizeOption = "trace-buffer-size-in-kb=";
  for (const std::string& option : SplitList(options)) {
    if (option.rfind(kSizeOption, 0) == 0) {
      char* end = nullptr;
      const std::string digits = option.substr(kSizeOption.size());
      const long long kb = std::strtoll(digits.c_str(), &end, 10);
      if (!digits.empty() && end && *end == '\0') ApplyBufferSize(kb, &config);
    } else {
      ApplyRecordMode(option, &config);
    }
  }
  return config;
}

TraceRecordingConfig TraceConfigFromDictionary(const Json::Value& dictionary) {
  TraceRecordingConfig config;
  if (!dictionary.isObject()) return config;
  const Json::Value& list = dictionary["categoryList"];
  if (list.isArray()) {
    std::vector<std::string> categories;
    for (const Json::Value& name : list)
      if (name.isString() && !name.asString().empty()) categories.push_back(name.asString());
    if (!categories.empty()) config.categories = std::move(categories);
  }
  if (dictionary["recordMode"].isString()) ApplyRecordMode(dictionary["recordMode"].asString(), &config);
  if (dictionary["traceBufferSizeInKb"].isNumeric())
    ApplyBufferSize(static_cast<int64_t>(dictionary["traceBufferSizeInKb"].asDouble()), &config);
  return config;
}

TracingController* TracingController::Get() {
  static TracingController* controller = new TracingController;
  return controller;
}

TracingController::TracingController() = default;
TracingController::~TracingController() = default;

std::set<std::string> TracingController::GetCategories() const {
  std::vector<std::string> names = tracing::GetTraceCategoryNames();
  return std::set<std::string>(names.begin(), names.end());
}

bool TracingController::StartTracing(const TraceRecordingConfig& config) {
  if (session_) return false;
  tracing::InProcessTracingBackend* backend = tracing::GetInProcessTracingBackend();
  if (!ConnectTrackEventsToHub(backend)) {
    LOG(ERROR) << "the trace events did not reach the tracing hub";
    return false;
  }
  tracing::RecordingConfig recording;
  recording.buffers.push_back({config.buffer_size_kb, config.ring_buffer ? kFillRing : kFillDiscard, false, false});
  tracing::SourceSpec source;
  source.config.name = tracing::kTrackEventSourceName;
  source.config.payload = tracing::MakeTrackEventConfigPayload(config.categories);
  recording.sources.push_back(source);
  auto session = std::make_unique<tracing::InProcessTracingSession>(backend);
  tracing::OperationStatus status = session->Start(recording);
  if (!status) {
    LOG(ERROR) << "the tracing hub refused the recording: " << status.message;
    return false;
  }
  WaitForTrackEventsRecording(backend);
  // The children running now start recording as their producers answer: the start is not done
  // before they have, or before kChildStartWaitMs when one does not answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildStartWaitMs);
  while (!session->AllSourcesStarted() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  session_ = std::move(session);
  return true;
}

std::optional<std::vector<uint8_t>> TracingController::StopTracing() {
  if (!session_) return std::nullopt;
  std::unique_ptr<tracing::InProcessTracingSession> session = std::move(session_);
  tracing::FlushTrackEventWritersOnThisThread();
  session->Stop();
  std::vector<uint8_t> trace = session->ReadTrace();
  return trace;
}

TraceBufferUsage TracingController::GetBufferUsage() const {
  TraceBufferUsage usage;
  if (session_) session_->GetBufferUsage(&usage.fullness, &usage.chunks);
  return usage;
}

bool MakeChildTraceSockets(int* hub_end, int* child_end) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
    LOG(ERROR) << "cannot make a child's tracing socket pair: " << std::strerror(errno);
    return false;
  }
  *hub_end = sockets[0];
  *child_end = sockets[1];
  return true;
}

void AppendChildTraceSwitches(base::CommandLine* command_line) {
  command_line->AppendSwitch(kTraceProducerSwitch, std::to_string(kTraceProducerFd));
  std::string configs;
  for (const std::vector<std::string>& categories : tracing::GetRecordingTrackEventCategories()) {
    static constexpr char kHex[] = "0123456789abcdef";
    // An instance of no category records nothing: there is nothing to keep for it.
    if (categories.empty()) continue;
    if (!configs.empty()) configs.push_back(',');
    for (unsigned char byte : tracing::MakeTrackEventConfigPayload(categories)) {
      configs.push_back(kHex[byte >> 4]);
      configs.push_back(kHex[byte & 15]);
    }
  }
  if (!configs.empty()) command_line->AppendSwitch(kTraceStartupConfigsSwitch, configs);
}

std::optional<std::vector<std::string>> ParseTraceStartupConfigs(const std::string& value) {
  std::vector<std::string> configs;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (value.empty()) return configs;
  for (size_t begin = 0; begin <= value.size();) {
    size_t end = value.find(',', begin);
    if (end == std::string::npos) end = value.size();
    const std::string_view hex(value.data() + begin, end - begin);
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
      const int high = digit(hex[i]), low = digit(hex[i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      bytes.push_back(static_cast<char>(high * 16 + low));
    }
    configs.push_back(std::move(bytes));
    begin = end + 1;
  }
  return configs;
}

void ServeChildTraceProducer(int hub_end, int pid) {
  tracing::ServeProducerSocket(tracing::GetInProcessTracingBackend(), hub_end, pid);
}

namespace {

// Whether a child's startup session has ended (adopted by the hub, or aborted).
class ChildStartupTrace {
 public:
  void End() { Set(&ended_); }
  void Idle() { Set(&idle_); }
  void WaitForEnd(std::chrono::milliseconds at_most) { WaitFor(&ended_, at_most); }
  void WaitForIdle(std::chrono::milliseconds at_most) { WaitFor(&idle_, at_most); }

 private:
  void Set(bool* flag) {
    std::lock_guard<std::mutex> hold(lock_);
    *flag = true;
    changed_.notify_all();
  }
  void WaitFor(bool* flag, std::chrono::milliseconds at_most) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, at_most, [flag] { return *flag; });
  }
  std::mutex lock_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool idle_ = false;
};

ChildStartupTrace& GetChildStartupTrace() {
  static ChildStartupTrace* trace = new ChildStartupTrace();
  return *trace;
}

// At exit the exiting thread's writers have committed with its thread-local state; the commits
// of what a startup session recorded go once the hub adopts it, from the muxer's thread. Each
// wait is bounded: a hub that does not answer or read does not keep the child from ending.
void FinishChildTraceAtExit() {
  tracing::TracingMuxer* muxer = tracing::TracingMuxer::Get();
  if (!muxer || muxer->task_runner()->RunsTasksOnCurrentThread()) return;
  ChildStartupTrace& trace = GetChildStartupTrace();
  trace.WaitForEnd(std::chrono::milliseconds(kChildExitTraceWaitMs));
  muxer->task_runner()->PostTask([] { GetChildStartupTrace().Idle(); });
  trace.WaitForIdle(std::chrono::milliseconds(kChildExitTraceWaitMs));
}

}  // namespace

bool StartTraceProducerFromCommandLine(const base::CommandLine& command_line) {
  if (command_line.GetSwitchValue(kTraceProducerSwitch) != std::to_string(kTraceProducerFd)) return false;
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return false;
  ::fcntl(kTraceProducerFd, F_SETFD, FD_CLOEXEC);
  if (!tracing::StartSocketProducer(kTraceProducerFd)) return false;
  if (!command_line.HasSwitch(kTraceStartupConfigsSwitch)) return true;
  std::optional<std::vector<std::string>> payloads =
      ParseTraceStartupConfigs(command_line.GetSwitchValue(kTraceStartupConfigsSwitch));
  if (!payloads) {
    LOG(ERROR) << "--" << kTraceStartupConfigsSwitch << " is not a list of hex configurations: nothing recorded "
               << "before the hub asks";
    return true;
  }
  tracing::RecordingConfig config;
  for (std::string& payload : *payloads) {
    tracing::SourceSpec source;
    source.config.name = tracing::kTrackEventSourceName;
    source.config.payload = std::move(payload);
    config.sources.push_back(std::move(source));
  }
  if (config.sources.empty()) return true;
  tracing::StartupSessionOptions options;
  options.backend_kind = tracing::kBackendSystem;
  options.timeout_ms = kChildStartupTraceTimeoutMs;
  // Nothing set up (the hub's own instances record already): there is nothing to wait for.
  options.on_setup = [](uint32_t instances) {
    if (instances == 0) GetChildStartupTrace().End();
  };
  options.on_adopted = [] { GetChildStartupTrace().End(); };
  options.on_aborted = [] { GetChildStartupTrace().End(); };
  // The session lives as long as the process: the hub adopts its instances or its timeout ends them.
  static std::unique_ptr<tracing::StartupTracingSessionHandle> session =
      tracing::CreateStartupTracingSessionBlocking(config, std::move(options));
  // A child that ends before the hub took what it recorded (one that does its work at once) would
  // lose all of it: its exit waits a moment for the hub, and for what is sent to be sent.
  static const bool at_exit = [] { return std::atexit(FinishChildTraceAtExit) == 0; }();
  (void)at_exit;
  return true;
}

void ConnectTraceProducerToBrowser(const base::CommandLine& command_line) {
  if (command_line.GetSwitchValue(kTraceProducerSwitch) != std::to_string(kTraceProducerFd)) return;
  StartTraceProducerFromCommandLine(command_line);
  if (!tracing::TracingMuxer::Get()) return;
  std::weak_ptr<base::SingleThreadTaskRunner> main_thread = base::GetCurrentTaskRunner();
  tracing::SetTrackEventThreadFlusher([main_thread](tracing::Callable done) {
    auto answer = std::make_shared<tracing::Callable>(std::move(done));
    std::shared_ptr<base::SingleThreadTaskRunner> runner = main_thread.lock();
    const bool posted = runner && base::PostTaskToRunner(runner, base::SourceLocation::Current(),
                                                         base::BindOnce(
                                                             [](std::shared_ptr<tracing::Callable> answer) {
                                                               tracing::FlushTrackEventWritersOnThisThread();
                                                               (*answer)();
                                                             },
                                                             answer));
    if (!posted) (*answer)();
  });
}

std::string TraceProcessNameOf(const std::string& type) {
  if (type.empty()) return "Browser";
  if (type == kRendererProcessType) return "Renderer";
  if (type == kUtilityProcessType) return "Utility";
  if (type == kGpuProcessType) return "GPU";
  if (type == kPluginProcessType) return "Plugin";
  return type;
}

bool CanWriteTraceFile(const base::FilePath& path, std::string* error) {
  int fd = ::open(path.value().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot write the trace into " + path.value() + ": " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

bool WriteTraceFile(const base::FilePath& path, const std::vector<uint8_t>& trace, std::string* error) {
  int fd = ::open(path.value().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot write the trace into " + path.value() + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < trace.size()) {
    ssize_t wrote = ::write(fd, trace.data() + done, trace.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      *error = "cannot write the trace into " + path.value() + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  if (::close(fd) != 0) {
    *error = "cannot write the trace into " + path.value() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace engine
