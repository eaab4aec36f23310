#include "runtime/startup/process_entry.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <memory>
#include <thread>

#include "base/command_line.h"
#include "base/environment.h"
#include "base/logging.h"
#include "base/native_library.h"
#include "base/strings/utf.h"
#include "engine/main/engine_main.h"
#include "engine/main/sandbox_services.h"
#include "engine/main/process_types.h"
#include "platform/process_arguments.h"
#include "platform/process_watcher.h"
#include "runtime/renderer/crash_key_module.h"
#include "runtime/renderer/prepared_heap.h"
#include "runtime/renderer/runtime_initialization.h"
#include "runtime/renderer/runtime_environment.h"
#include "runtime/common/saved_command_line.h"
#include "runtime/startup/app_identity.h"
#include "runtime/startup/crash_handler.h"
#include "runtime/startup/crash_keys.h"
#include "runtime/startup/prepared_start.h"
#include "runtime/startup/script_runtime_main.h"
#include "runtime/startup/startup_delegate.h"

namespace runtime {
namespace {

// Descriptors 0 to 2 that the parent left closed are opened on /dev/null, before anything else
// opens a descriptor: otherwise the first descriptor the process opens (the event loop's, say) is
// taken for a standard stream, and the runtime's own check of the streams ends the process.
void OpenMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat status {};
    if (fstat(fd, &status) == 0 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    // The lowest free descriptor is the one just found closed; anything else is left as it is.
    if (opened >= 0 && opened != fd) close(opened);
  }
}

bool IsUrlLike(const std::u16string& argument) {
  if (argument.empty() || !std::iswalpha(static_cast<wint_t>(argument[0]))) return false;
  for (size_t i = 1; i < argument.size(); ++i) {
    const char16_t c = argument[i];
    if (c == 0 || std::iswspace(static_cast<wint_t>(c))) return false;
    if (c == u':') return i != 1;
  }
  return false;
}

int RunCrashHandlerMode() {
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  std::unique_ptr<platform::ProcessWatcher> watcher;
  CrashClientRecord record;
  if (ParseCrashClientRecord(command_line.GetSwitchValue(kCrashClientSwitch), &record)) {
    watcher = std::make_unique<platform::ProcessWatcher>();
    if (platform::WatchProcessHandle(watcher.get(), base::Process(record.client_process)))
      platform::StartProcessWatcher(watcher.get());
  }
  base::FilePath dump_dir = command_line.GetSwitchValuePath(kCrashDumpDirSwitch);
  int exit_code = RunCrashHandlerMain(command_line, dump_dir, engine::kProcessTypeSwitch, kCrashDumpDirSwitch);
  if (watcher && exit_code != 0) platform::StopProcessWatcher(watcher.get());
  watcher.reset();
  return exit_code;
}

}  // namespace

bool CheckCommandLineArguments(int count, const std::vector<std::u16string>& arguments, int* refused_url) {
  if (count <= 0) return true;
  bool previous_url_like = false;
  for (int i = 0; i < count && i < static_cast<int>(arguments.size()); ++i) {
    const std::u16string& argument = arguments[i];
    if (argument == u"--") return true;
    if (previous_url_like) {
      if (refused_url) *refused_url = i - 1;
      return false;
    }
    previous_url_like = IsUrlLike(argument);
  }
  return true;
}

namespace {

// The loader is done with the tables it read at start (libnode's alone are about 8.6 MiB): they
// are given back on a thread of their own, off the start's way, which takes no signal.
void ReleaseLoaderOnlyPagesAside() {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread([] { base::ReleaseLoaderOnlyPages(); }).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

int RunProcessEntry(uintptr_t instance) {
  OpenMissingStandardDescriptors();
  ReleaseLoaderOnlyPagesAside();
  std::vector<std::u16string> wide;
  if (!platform::GetProcessWideArguments(&wide)) return kRefusedCommandLineExitCode;
  const int count = static_cast<int>(wide.size());
  // A fatal error of the embedded script runtime leaves its message and location in the crash keys.
  SetRuntimeCrashKeyWriter(&SetCrashKey);
  // The renderer's crash-key module writes the same store.
  SetCrashKeyModuleHooks(&SetCrashKey, &ClearCrashKey);

  // Standard streams: a Linux process inherits them from its parent; there is no console to
  // attach to, in any mode.
  const bool script_mode = IsScriptRuntimeModeRequested();

  // One block, as the event loop's process title needs; every mode's users copy what they keep.
  platform::ProcessArgumentBlock utf8(wide);

  int exit_code;
  if (script_mode) return RunScriptRuntimeMain(count, utf8.argv());

  base::CommandLine::Init(count, utf8.argv());
  // The event loop's process title (process.title) writes over the argument block; script mode's
  // runtime does this itself.
  uv_setup_args(count, utf8.argv());
  const std::string process_type =
      base::CommandLine::ForCurrentProcess()->GetSwitchValue(engine::kProcessTypeSwitch);
  if (process_type == kCrashHandlerProcessType) {
    exit_code = RunCrashHandlerMode();
  } else if (int url = 0; !CheckCommandLineArguments(count, wide, &url)) {
    std::fprintf(stderr, "brontile: the URL \"%s\" must be the last argument, or be followed by \"--\"\n",
                 utf8.argv()[url]);
    exit_code = kRefusedCommandLineExitCode;
  } else {
    // The browser process's main script starts from the application's prepared heap when the
    // runtime options it is given leave the heap usable.
    if (process_type.empty() &&
        ArgumentsAllowPreparedStart(BuildRuntimeArgumentsFrom(RuntimeKind::kBrowser,
                                                              base::CommandLine::ForCurrentProcess()->GetArgv(),
                                                              AreRuntimeDebuggerOptionsAllowed()))) {
      if (std::optional<std::string> heap = FindAppPreparedStart()) SetAppPreparedHeapPath(*heap);
    }
    if (process_type.empty()) {
      if (const std::string library = GetRuntimeLibraryBuildId(); !library.empty())
        SetRuntimeLibraryKey("libnode " + library);
    }
    engine::SandboxInfo sandbox_info;
    engine::InitSandboxInterfaceRecord(&sandbox_info, 0);
    StartupDelegate delegate;
    engine::EngineMainParams params(&delegate);
    params.instance = instance;
    params.sandbox_info = &sandbox_info;
    SaveCommandLineArguments(wide);
    exit_code = engine::RunEngineMain(std::move(params));
    // The engine client belongs to the delegate, which ends here.
    engine::SetEngineClient(nullptr);
  }
  return exit_code;
}

}  // namespace runtime
