#include "runtime/startup/crash_reporting_module.h"

#include <json/writer.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/command_line.h"
#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/process/process.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/threading/thread.h"
#include "engine/main/process_types.h"
#include "engine/main/tracing_controller.h"
#include "runtime/common/child_process_switches.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/process_kind.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/renderer/crash_key_module.h"
#include "runtime/startup/crash_client.h"
#include "runtime/startup/crash_keys.h"
#include "runtime/startup/crash_upload.h"
#include "runtime/startup/path_provider.h"
#include "runtime/startup/process_entry.h"
#include "runtime/startup/startup_delegate.h"

namespace runtime {
namespace {

bool g_started = false;

// No depth is ever this: the recursion below has an end as far as the compiler can tell.
volatile int g_never = -1;

// Recurses until the thread's stack ends. Not instrumented by the address sanitizer: with its
// checks of stack use after return, each frame's array comes from the sanitizer's own frame
// allocator, and the stack would end inside that call, not in this function.
[[gnu::noinline, gnu::no_sanitize_address]] int RunOffTheStack(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == g_never) return 0;
  return RunOffTheStack(depth + 1) + frame[0];
}

// The fault kCrashTestFaultSwitch names, if any; the process does not come back from one.
void FaultForTest(const std::string& fault) {
  if (fault == "stack-overflow") {
    RunOffTheStack(0);
  } else if (fault == "stack-overflow-thread") {
    auto* thread = new base::Thread("crash-test");
    thread->Start();
    thread->task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([] { RunOffTheStack(0); }));
    for (;;) pause();
  }
}

// An object whose own enumerable properties are all strings, as a map; false (with the standard
// argument error raised) otherwise.
bool StringMapArgument(ScriptArguments* args, std::map<std::string, std::string>* out) {
  v8::Isolate* isolate = args->isolate();
  v8::Local<v8::Object> object;
  if (!args->GetNext(&object)) {
    args->ThrowArgumentsConversionError();
    return false;
  }
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> names;
  if (!object->GetOwnPropertyNames(context).ToLocal(&names)) return false;
  for (uint32_t i = 0; i < names->Length(); ++i) {
    v8::Local<v8::Value> name, value;
    std::string key, text;
    if (!names->Get(context, i).ToLocal(&name) || !name->IsString() || !object->Get(context, name).ToLocal(&value) ||
        !value->IsString() || !ConvertFromScript(isolate, name, &key) || !ConvertFromScript(isolate, value, &text)) {
      args->ThrowArgumentsConversionError();
      return false;
    }
    (*out)[key] = text;
  }
  return true;
}

std::string JsonText(const std::map<std::string, std::string>& values) {
  Json::Value object(Json::objectValue);
  for (const auto& [key, value] : values) object[key] = value;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, object);
}

// A listening socket under a fresh abstract name (`name`); -1 when none could be made.
int ListenOnFreshName(std::string* name) {
  uint64_t random = 0;
  if (getrandom(&random, sizeof(random), 0) != sizeof(random)) return -1;
  char suffix[17];
  std::snprintf(suffix, sizeof(suffix), "%016llx", static_cast<unsigned long long>(random));
  *name = "brontile-crash-" + std::to_string(base::GetCurrentProcessId()) + "-" + suffix;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name->data(), name->size());
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name->size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Starts the crash handler for this process with the report parameters, on a listening socket made
// here and handed over (so that this process and the children it starts can connect at once, before
// the handler takes its first connection); the socket's name is kept for the children.
void StartCrashHandler(const std::string& process_kind, const base::FilePath& dump_dir, CrashClient& client) {
  base::FilePath executable;
  if (!base::PathService::Get(base::FILE_EXE, &executable) || dump_dir.empty()) return;
  std::map<std::string, std::string> parameters;
  client.GetProcessParameters(&parameters);
  std::map<std::string, std::string> annotations = parameters;
  std::map<std::string, std::string> keys;
  GetCrashKeyValues(&keys);
  for (const auto& [key, value] : keys) annotations[key] = value;
  std::string socket_name;
  const int listening = ListenOnFreshName(&socket_name);
  base::CommandLine command_line(executable);
  command_line.AppendSwitch(engine::kProcessTypeSwitch, kCrashHandlerProcessType);
  command_line.AppendSwitch(kCrashClientSwitch, std::to_string(base::GetCurrentProcessId()));
  command_line.AppendSwitch(kCrashDumpDirSwitch, dump_dir.value());
  // Credentials in the address stay off the command line, which every user can read: the whole
  // address goes in the handler's environment.
  const std::string upload_url = client.GetUploadUrl();
  command_line.AppendSwitch(kCrashUploadUrlSwitch, RedactUploadAddress(upload_url));
  command_line.AppendSwitch(kCrashProcessKindSwitch, process_kind);
  command_line.AppendSwitch(kCrashAnnotationsSwitch, JsonText(annotations));
  command_line.AppendSwitch(kCrashParametersSwitch, JsonText(parameters));
  command_line.AppendSwitch(kCrashUploadEnabledSwitch, client.GetUploadEnabled() ? "1" : "0");
  command_line.AppendSwitch(kCrashCompressSwitch, client.GetCompressUploads() ? "1" : "0");
  command_line.AppendSwitch(kCrashRateLimitSwitch, client.GetRateLimited() ? "1" : "0");
  base::LaunchOptions options;
  options.environment[kCrashUploadUrlEnvVar] = upload_url;
  if (listening >= 0) {
    command_line.AppendSwitch(kCrashListenFdSwitch, "3");
    options.fds_to_remap.emplace_back(listening, 3);
  }
  // The handler records into this process's traces as the engine's children do.
  int trace_hub_end = -1, trace_child_end = -1;
  if (engine::MakeChildTraceSockets(&trace_hub_end, &trace_child_end)) {
    engine::AppendChildTraceSwitches(&command_line);
    options.fds_to_remap.emplace_back(trace_child_end, engine::kTraceProducerFd);
  }
  base::Process handler = base::LaunchProcess(command_line, options);
  if (listening >= 0) ::close(listening);
  if (trace_child_end >= 0) ::close(trace_child_end);
  if (!handler.IsValid()) {
    LOG(WARNING) << "the crash handler did not start";
    if (trace_hub_end >= 0) ::close(trace_hub_end);
    return;
  }
  if (trace_hub_end >= 0) engine::ServeChildTraceProducer(trace_hub_end, handler.Pid());
  if (listening < 0) return;
  // The children started from now on connect too: the engine's by the switch the browser gives
  // each (from here), others (a script-runtime process the application starts) by their
  // environment, which gets the name as each starts (HandlerSocketForChildren). This process's own
  // command line and environment stay as they are: its threads read them, and the application
  // reads and changes its command line.
  client.SetCrashHandlerSocket(socket_name);
  SetChildCrashHandlerSocket(socket_name);
}

// The socket name the processes the application starts get in their environment; empty before
// start (or when the handler did not start).
std::string HandlerSocketForChildren() { return GetCrashClient().crash_handler_socket(); }

void StartCrashReporting(ScriptArguments* args) {
  std::string upload_url;
  bool upload_enabled = false, ignored = false, compress = false, rate_limited = false, script_runtime = false;
  std::map<std::string, std::string> global_parameters, annotations;
  if (!args->GetNext(&upload_url) || !args->GetNext(&upload_enabled) || !args->GetNext(&ignored) ||
      !args->GetNext(&compress) || !args->GetNext(&rate_limited)) {
    args->ThrowArgumentsConversionError();
    return;
  }
  if (!StringMapArgument(args, &global_parameters) || !StringMapArgument(args, &annotations)) return;
  if (!args->GetNext(&script_runtime)) {
    args->ThrowArgumentsConversionError();
    return;
  }
  if (g_started) return;
  g_started = true;
  CreateCrashClient();
  CrashClient& client = GetCrashClient();
  client.SetUploadUrl(upload_url);
  client.SetUploadEnabled(upload_enabled);
  client.SetCompressUploads(compress);
  client.SetRateLimited(rate_limited);
  client.SetGlobalParameters(global_parameters);
  const std::string process_kind = script_runtime ? std::string(kScriptRuntimeProcessKind) : GetProcessType();
  for (const auto& [key, value] : annotations) SetCrashKey(key, value);
  base::FilePath dump_dir;
  {
    base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::MAY_BLOCK);
    if (base::PathService::Get(DIR_CRASH_DUMPS, &dump_dir) && !base::CreateDirectory(dump_dir)) dump_dir.clear();
    StartCrashHandler(process_kind, dump_dir, client);
  }
  if (client.StartCrashHandlerConnection(process_kind)) EnableCrashHandlerHandoff();
  if (base::CommandLine::InitializedForCurrentProcess())
    FaultForTest(base::CommandLine::ForCurrentProcess()->GetSwitchValue(kCrashTestFaultSwitch));
}

void SetAnnotation(const std::string& key, const std::string& value) { SetCrashKey(key, value); }
void RemoveAnnotation(const std::string& key) { ClearCrashKey(key); }
v8::Local<v8::Value> GetAnnotations(v8::Isolate* isolate) { return CrashKeysToScript(isolate); }

v8::Local<v8::Value> ListUploadedReports(v8::Isolate* isolate) {
  std::vector<UploadedCrashReport> reports;
  base::FilePath dump_dir;
  if (GetCrashClient().GetCrashDumpLocation(&dump_dir)) {
    base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::MAY_BLOCK);
    reports = ReadUploadRecord(dump_dir.Append(kUploadRecordFileName));
  }
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> list = v8::Array::New(isolate, static_cast<int>(reports.size()));
  for (uint32_t i = 0; i < reports.size(); ++i) {
    v8::Local<v8::Object> entry = v8::Object::New(isolate);
    std::ignore = entry->Set(context, StringToScript(isolate, "date"), TimeToScriptDate(isolate, reports[i].upload_time));
    std::ignore = entry->Set(context, StringToScript(isolate, "id"), StringToScript(isolate, reports[i].id));
    std::ignore = list->Set(context, i, entry);
  }
  return list;
}

void SetUploadEnabled(bool enabled) { GetCrashClient().SetUploadEnabled(enabled); }
bool GetUploadEnabled() { return GetCrashClient().GetUploadEnabled(); }

}  // namespace

std::vector<UploadedCrashReport> ReadUploadRecord(const base::FilePath& file) {
  const std::optional<std::string> text = base::ReadFileToString(file);
  return text ? ParseUploadRecord(*text) : std::vector<UploadedCrashReport>();
}

void InitCrashReportingModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                              void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  CHECK(SetDictionaryMethod<&StartCrashReporting>(dictionary, "start"));
  CHECK(SetDictionaryMethod<&SetAnnotation>(dictionary, "setAnnotation"));
  CHECK(SetDictionaryMethod<&RemoveAnnotation>(dictionary, "removeAnnotation"));
  CHECK(SetDictionaryMethod<&GetAnnotations>(dictionary, "getAnnotations"));
  CHECK(SetDictionaryMethod<&ListUploadedReports>(dictionary, "listUploadedReports"));
  CHECK(SetDictionaryMethod<&SetUploadEnabled>(dictionary, "setUploadEnabled"));
  CHECK(SetDictionaryMethod<&GetUploadEnabled>(dictionary, "getUploadEnabled"));
  // Taken off the module by the browser's set-up, which adds the name to its children's environment.
  CHECK(SetDictionaryMethod<&HandlerSocketForChildren>(dictionary, kHandlerSocketForChildrenMethod));
}

BRONTILE_LINKED_MODULE(RegisterCrashReportingModule, kCrashReportingModuleName, InitCrashReportingModule)

}  // namespace runtime
