#include "runtime/startup/crash_client.h"

#include <execinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "base/command_line.h"
#include "base/crash_keys.h"
#include "base/environment.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/strings/utf.h"
#include "base/threading/scoped_blocking_call.h"
#include "engine/main/process_types.h"
#include "runtime/common/child_process_switches.h"
#include "runtime/startup/crash_keys.h"
#include "runtime/startup/crash_report.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

std::atomic<CrashClient*> g_registered{nullptr};
// The connection to the crash handler, and the process type it was made for, as the fatal-signal
// handler reads them.
std::atomic<int> g_connection{-1};
char g_connected_type[64] = {};
// The thread handing its crash over; 0 while none is.
std::atomic<pid_t> g_handing_off{0};

// How long a crashing process waits for its handler to have written the report.
constexpr int kHandoffWaitMilliseconds = 10000;
// The frames a report holds at most.
constexpr int kMaxCrashFrames = 64;

bool SendAll(const char* data, size_t size, void* context) {
  const int fd = *static_cast<const int*>(context);
  while (size) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void WriteAnnotation(const char* name, const char* value, uint32_t size, void* data) {
  static_cast<CrashRecordWriter*>(data)->Named("annotation", name, std::string_view(value, size));
}

void WriteSmallAnnotation(CrashRecordWriter* writer, const SmallCrashAnnotation& annotation) {
  if (annotation.name && annotation.size)
    writer->Named("annotation", annotation.name,
                  std::string_view(annotation.value, std::min<size_t>(annotation.size, kSmallCrashKeyValueSize)));
}

// The address of the instruction a signal stopped, from the handler's context; 0 without one.
uintptr_t InterruptedInstruction(const void* context) {
  if (!context) return 0;
  const auto* state = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(state->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(state->uc_mcontext.pc);
#else
  (void)state;
  return 0;
#endif
}

int ConnectToHandler(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.empty() || name.size() + 1 > sizeof(address.sun_path)) return -1;
  // An abstract name: a leading zero byte, then the name.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void CrashClient::SetUploadUrl(const std::string& url) {
  std::lock_guard<std::mutex> hold(lock_);
  upload_url_ = url;
}
void CrashClient::SetUploadEnabled(bool enabled) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    upload_enabled_ = enabled;
  }
  // The handler uploads by the browser's latest setting.
  int fd = g_connection.load(std::memory_order_acquire);
  if (fd < 0) return;
  CrashRecordWriter writer(&SendAll, &fd);
  writer.Header();
  writer.Number("upload-enabled", enabled ? 1 : 0);
  if (!writer.Finish()) LOG(WARNING) << "the crash handler did not take the upload setting";
}
void CrashClient::SetCompressUploads(bool compress) {
  std::lock_guard<std::mutex> hold(lock_);
  compress_uploads_ = compress;
}
void CrashClient::SetRateLimited(bool limited) {
  std::lock_guard<std::mutex> hold(lock_);
  rate_limited_ = limited;
}
void CrashClient::SetGlobalParameters(std::map<std::string, std::string> parameters) {
  std::lock_guard<std::mutex> hold(lock_);
  global_parameters_ = std::move(parameters);
}
bool CrashClient::GetUploadEnabled() const {
  std::lock_guard<std::mutex> hold(lock_);
  return upload_enabled_;
}
bool CrashClient::GetCompressUploads() const {
  std::lock_guard<std::mutex> hold(lock_);
  return compress_uploads_;
}
bool CrashClient::GetRateLimited() const {
  std::lock_guard<std::mutex> hold(lock_);
  return rate_limited_;
}
std::string CrashClient::GetUploadUrl() const {
  std::lock_guard<std::mutex> hold(lock_);
  return upload_url_;
}

void CrashClient::GetProductNameAndVersion(std::u16string* name, std::u16string* version) const {
  *name = base::Utf8ToUtf16(kProductName);
  *version = base::Utf8ToUtf16(kProductVersion);
}

bool CrashClient::GetCrashDumpLocation(base::FilePath* out) const {
  base::FilePath path;
  if (!base::PathService::Get(DIR_CRASH_DUMPS, &path)) return false;
  *out = path;
  return true;
}

void CrashClient::GetProcessParameters(std::map<std::string, std::string>* out) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [key, value] : global_parameters_) (*out)[key] = value;
  (*out)["prod"] = kProductName;
  (*out)["ver"] = kProductVersion;
}

bool CrashClient::IsEnabledForProcessType(const std::string& type) const {
  return type == engine::kRendererProcessType || type == engine::kUtilityProcessType ||
         type == engine::kGpuProcessType || type == engine::kPluginProcessType ||
         type == engine::kReservedProcessType || type == kScriptRuntimeProcessKind;
}

std::string CrashClient::connected_process_type() const {
  std::lock_guard<std::mutex> hold(lock_);
  return connected_process_type_;
}

void CrashClient::SetCrashHandlerSocket(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  handler_socket_ = name;
}

std::string CrashClient::crash_handler_socket() const {
  std::lock_guard<std::mutex> hold(lock_);
  return handler_socket_;
}

bool CrashClient::StartCrashHandlerConnection(const std::string& process_type) {
  std::string socket_name;
  {
    std::lock_guard<std::mutex> hold(lock_);
    connected_process_type_ = process_type;
    socket_name = handler_socket_;
  }
  // A child of the engine's has the switch its browser gave it; the browser only the name its own
  // start kept.
  if (socket_name.empty() && !process_type.empty() && process_type != kScriptRuntimeProcessKind &&
      base::CommandLine::InitializedForCurrentProcess())
    socket_name = base::CommandLine::ForCurrentProcess()->GetSwitchValue(kCrashHandlerSocketSwitch);
  // The engine's children have the switch; only a script-runtime process looks in its environment.
  if (socket_name.empty() && process_type == kScriptRuntimeProcessKind)
    socket_name = base::GetEnv(kCrashHandlerSocketEnvVar).value_or("");
  if (socket_name.empty() || g_connection.load() >= 0) return false;
  const int fd = ConnectToHandler(socket_name);
  if (fd < 0) {
    LOG(WARNING) << "the crash handler does not answer: crashes of this process are not reported";
    return false;
  }
  const std::string_view type = process_type.empty() ? std::string_view(kBrowserProcessKind) : process_type;
  const size_t size = std::min(type.size(), sizeof(g_connected_type) - 1);
  std::memcpy(g_connected_type, type.data(), size);
  g_connected_type[size] = '\0';
  // glibc loads its unwinder on the first backtrace(), which allocates: done here, not in the
  // signal handler.
  void* warm_up[1];
  (void)backtrace(warm_up, 1);
  g_connection.store(fd, std::memory_order_release);
  base::SetCrashHandoff(&HandOffCrashToHandler);
  return true;
}

int GetCrashHandlerConnection() { return g_connection.load(std::memory_order_acquire); }

void HandOffCrashToHandler(int signal_number, void* signal_info, void* context) {
  int fd = g_connection.load(std::memory_order_acquire);
  if (fd < 0) return;
  const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
  pid_t expected = 0;
  if (!g_handing_off.compare_exchange_strong(expected, thread)) {
    // A fault inside the handing over itself ends the process at once; another thread's crash waits
    // for the first one's report.
    if (expected == thread) return;
    const timespec step{0, 10 * 1000 * 1000};
    for (int waited = 0; waited < kHandoffWaitMilliseconds && g_handing_off.load() != 0; waited += 10)
      nanosleep(&step, nullptr);
    return;
  }
  void* frames[kMaxCrashFrames];
  const int count = backtrace(frames, kMaxCrashFrames);
  // The stack from the instruction the signal stopped, not from this handler: the walk passes the
  // handler's frames and the kernel's signal frame, then meets that instruction's address (the
  // unwinder gives it exactly, a signal frame's not being a return address).
  const uintptr_t stopped = InterruptedInstruction(context);
  bool found = false;
  int first = 0;
  for (; stopped && first < count; ++first)
    if (reinterpret_cast<uintptr_t>(frames[first]) == stopped) {
      found = true;
      break;
    }
  if (!found) first = 0;
  const siginfo_t* info = static_cast<const siginfo_t*>(signal_info);
  // A signal another process sent (si_code 0 or below) has no faulting address: its fields hold the
  // sender's id.
  const uint64_t address = info && info->si_code > 0 ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  CrashRecordWriter writer(&SendAll, &fd);
  writer.Header();
  writer.Text("process-type", g_connected_type);
  writer.Number("process-id", getpid());
  writer.Number("signal", signal_number);
  writer.Hex("address", address);
  writer.Number("thread", thread);
  // A walk that could not leave the signal frame still begins with where the thread stopped.
  if (stopped && !found) writer.Hex("frame", stopped);
  for (int i = first; i < count; ++i) writer.Hex("frame", reinterpret_cast<uintptr_t>(frames[i]));
  WriteSmallAnnotation(&writer, GetProcessTypeCrashAnnotation());
  WriteSmallAnnotation(&writer, GetPlatformCrashAnnotation());
  base::VisitCrashKeysAfterCrash(&WriteAnnotation, &writer);
  if (writer.Finish()) {
    // The handler answers a byte once the report is written (or closes the connection).
    pollfd wait{fd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&wait, 1, kHandoffWaitMilliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0) {
      char answer;
      ssize_t ignored = ::read(fd, &answer, 1);
      (void)ignored;
    }
  }
  g_handing_off.store(0);
}

CrashClient& GetCrashClient() {
  static CrashClient* client = new CrashClient;
  return *client;
}

CrashClient* GetRegisteredCrashClient() { return g_registered.load(std::memory_order_acquire); }

void CreateCrashClient() {
  g_registered.store(&GetCrashClient(), std::memory_order_release);
  std::optional<std::string> dir = base::GetEnv(kCrashDumpDirEnvVar);
  if (!dir || dir->empty()) return;
  base::FilePath path(*dir);
  if (path.empty()) return;
  base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::MAY_BLOCK);
  // Taken as given: the provider does not create it.
  base::PathService::Override(DIR_CRASH_DUMPS, path, /*create=*/false);
}

}  // namespace runtime
