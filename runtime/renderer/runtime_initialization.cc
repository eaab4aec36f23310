/*
 * Starts the script runtime for a process: it reduces the command line and the runtime's options
 * variable to the options that lookup tables allow, then passes the result to the runtime's
 * per-process initialization. InitializeScriptRuntime drives this; the argument builders and the
 * option filter do their work on strings and share GetOptionName, so an option is judged by its
 * name whatever its value. The process-wide state kept here is one atomic flag, set at the end of
 * a successful start and read by IsScriptRuntimeInitialized. The event constructor is cached per
 * isolate instead, in the isolate's binding data.
 */
#include "runtime/renderer/runtime_initialization.h"

#include <node.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/command_line.h"
#include "base/environment.h"
#include "engine/renderer/engine_tracing_controller.h"
#include "tracing/client/trace_event.h"
#include "base/files/file_path.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "runtime/common/isolate_data.h"
#include "runtime/renderer/crypto_set_up.h"
#include "runtime/renderer/builtin_modules.h"
#include "runtime/renderer/runtime_environment.h"

namespace runtime {
namespace {

std::atomic<bool> g_runtime_initialized{false};
// Only the address matters: it is the key under which the isolate's binding data keeps the event
// template. The value 0 is never read.
const int kEventConstructorKey = 0;

// Binary search, so every table passed here must stay sorted in string_view order; an entry out of
// place can be missed without any error.
template <size_t N>
bool InTable(const std::string_view (&table)[N], std::string_view name) {
  return std::binary_search(std::begin(table), std::end(table), name);
}

// stat follows symbolic links, so a link to a regular file counts; a missing path or a directory
// does not.
bool IsRegularFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

// Packaged means that resources/app.vult is a regular file beside the executable. An unknown
// executable path counts as not packaged, which leaves the narrower packaged option list
// unapplied.
bool IsPackagedApplication() {
  base::FilePath exe;
  if (!base::PathService::Get(base::FILE_EXE, &exe)) return false;
  return IsRegularFile(exe.DirName().Append(kResourcesDirectoryName).Append(kDefaultArchiveName).value());
}

// Without a '=' find gives npos and substr returns the whole argument: "--name=5" and "--name"
// both give "--name". The result views the argument's characters and must not outlive them.
std::string_view GetOptionName(std::string_view argument) { return argument.substr(0, argument.find('=')); }

std::vector<std::string> BuildRuntimeArgumentsFrom(RuntimeKind kind, const std::vector<std::string>& command_line,
                                                   bool debugger_options_allowed) {
  std::vector<std::string> result;
  result.reserve(command_line.size() + 1);
  // Takes the place of the command line's own first entry, which the loop skips. It is added even
  // for an empty command line, so callers may rely on args[0] and insert at begin() + 1.
  result.emplace_back(kRuntimeArgumentName);
  for (size_t i = 1; i < command_line.size(); ++i) {
    const std::string& argument = command_line[i];
    std::string_view name = GetOptionName(argument);
    bool keep;
    // The debugger table is asked first, so a name that is also in the general table still follows
    // debugger_options_allowed.
    if (InTable(kDebuggerOptions, name))
      keep = debugger_options_allowed;
    else
      keep = InTable(kGeneralOptions, name) || name == "--";
    if (keep) result.push_back(argument);
  }
  if (kind == RuntimeKind::kRenderer || kind == RuntimeKind::kWorker) result.emplace_back(kNoExperimentalFetchOption);
  return result;
}

std::vector<std::string> BuildRuntimeArguments(const RuntimeBindings& bindings) {
  std::vector<std::string> command_line;
  if (base::CommandLine::InitializedForCurrentProcess()) command_line = base::CommandLine::ForCurrentProcess()->GetArgv();
  const bool allowed = AreRuntimeDebuggerOptionsAllowed();
  // A build without the debugging options says once that it drops the ones it was given.
  if (!allowed && bindings.kind() == RuntimeKind::kBrowser) {
    for (size_t i = 1; i < command_line.size(); ++i) {
      if (command_line[i] == "--") break;
      const std::string_view name = GetOptionName(command_line[i]);
      if (!InTable(kDebuggerOptions, name)) continue;
      // The name is a view into the argument and need not end in a null, hence the explicit
      // length.
      std::fprintf(stderr, "%s: this build ignores %.*s: its debugging options are turned off\n", kRuntimeArgumentName,
                   static_cast<int>(name.size()), name.data());
      break;
    }
  }
  return BuildRuntimeArgumentsFrom(bindings.kind(), command_line, allowed);
}

// Splits `value` at spaces while erasing from a separate copy, so the views into `value` stay
// valid. With --b refused, "--a --b=1 --c" becomes "--a --c" and `refused` holds "--b", without
// the value.
FilteredRuntimeOptions FilterRuntimeOptions(std::string_view value, bool packaged) {
  FilteredRuntimeOptions result{std::string(value), {}};
  size_t cursor = 0;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(' ', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view raw = value.substr(start, end - start);
    size_t first = raw.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string_view::npos) {
      std::string_view part = raw.substr(first, raw.find_last_not_of(" \t\r\n\f\v") - first + 1);
      std::string_view name = GetOptionName(part);
      bool refuse = false;
      // A packaged application accepts only names in its own table, and one of those is still
      // refused if the denied table has it too.
      if (packaged && !InTable(kPackagedAppOptions, name)) {
        LOG(ERROR) << "Most runtime options are not supported in packaged apps." << " See the documentation.";
        refuse = true;
      } else if (InTable(kDeniedOptions, name)) {
        LOG(ERROR) << "The runtime option " << name << " is not supported.";
        refuse = true;
      }
      // Searching from the cursor, which stands just after the last kept part or at the last
      // erased one, stops an earlier option with the same text from being matched instead.
      size_t at = result.value.find(part, cursor);
      if (refuse && at != std::string::npos) {
        size_t length = part.size();
        // One neighbouring space goes with the part. In "--a --b=1 --c" the part at 4 has length 5
        // and takes the space after it, so 6 characters go; a refused last part takes the space
        // before it instead.
        if (at + length < result.value.size() && result.value[at + length] == ' ') ++length;
        else if (at > 0 && result.value[at - 1] == ' ') --at, ++length;
        result.value.erase(at, length);
        result.refused.emplace_back(name);
        cursor = at;
      } else if (at != std::string::npos) {
        cursor = at + part.size();
      }
    }
    // Ends the loop after the last part; an empty value also leaves here on its first pass.
    if (end == value.size()) break;
    start = end + 1;
  }
  return result;
}

v8::Local<v8::Function> GetEventConstructor(v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  // The template is made once per isolate and the function comes from it for the given context, so
  // contexts of one isolate share the template but not the constructor.
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kEventConstructorKey);
  if (tmpl.IsEmpty()) {
    tmpl = v8::FunctionTemplate::New(isolate);
    tmpl->SetClassName(v8::String::NewFromUtf8Literal(isolate, "Event"));
    tmpl->InstanceTemplate()->SetInternalFieldCount(2);
    data->SetFunctionTemplate(&kEventConstructorKey, tmpl);
  }
  v8::Local<v8::Function> constructor;
  CHECK(tmpl->GetFunction(context).ToLocal(&constructor)) << "cannot make the event constructor";
  return constructor;
}

void InitializeScriptRuntime(RuntimeBindings* bindings, v8::Local<v8::Context> context) {
  TRACE_EVENT0(kRuntimeTraceCategory, "InitializeScriptRuntime");
  RegisterBuiltinModules();

  std::unique_ptr<base::Environment> environment = base::Environment::Create();
  std::string options;
  if (environment->GetVar(kRuntimeOptionsVariable, &options)) {
    if (IsRuntimeOptionsVariableAllowed()) {
      // Written back to the environment because the runtime reads the variable from there itself;
      // this has to come before InitializeOncePerProcess.
      environment->SetVar(kRuntimeOptionsVariable, FilterRuntimeOptions(options, IsPackagedApplication()).value);
    } else {
      LOG(ERROR) << "The " << kRuntimeOptionsVariable << " variable is disabled in this build.";
      environment->SetVar(kRuntimeOptionsVariable, "");
    }
  }

  std::vector<std::string> args = BuildRuntimeArguments(*bindings);
  // Inserted right after the runtime's name, ahead of whatever was kept from the command line.
  if (bindings->kind() == RuntimeKind::kBrowser) args.insert(args.begin() + 1, kBrowserUnhandledRejectionsOption);
  if (bindings->kind() == RuntimeKind::kRenderer)
    args.insert(args.begin() + 1, {kContextAwareAddonsOption, kBrowserUnhandledRejectionsOption});
  uint64_t flags = 0;
  if (bindings->kind() != RuntimeKind::kUtility) flags |= node::ProcessInitializationFlags::kEnableStdioInheritance;
  if (!IsRuntimeOptionsVariableAllowed()) flags |= node::ProcessInitializationFlags::kDisableNodeOptionsEnv;
  // The engine and its platform are up already: they belong to the isolate environment. The
  // engine's fault handler for WebAssembly can only be enabled before the engine starts, so the
  // runtime leaves signal handling to the process.
  flags |= node::ProcessInitializationFlags::kNoInitializeV8 |
           node::ProcessInitializationFlags::kNoInitializeNodeV8Platform |
           node::ProcessInitializationFlags::kNoDefaultSignalHandling;
  // Has to run before the initialization call, since the flags it returns are part of that call.
  flags |= PrepareCryptoSetUp(args);
  std::unique_ptr<node::InitializationResult> result =
      node::InitializeOncePerProcess(args, static_cast<node::ProcessInitializationFlags::Flags>(flags));
  // Errors are printed before the exit code is examined, so they are seen even when the process
  // ends on the next line.
  for (const std::string& error : result->errors()) std::fprintf(stderr, "%s: %s\n", args[0].c_str(), error.c_str());
  if (result->exit_code() != 0) std::exit(result->exit_code());
  // Linux has no fault dialog to keep or suppress (APP_KEEP_ERROR_DIALOG changes nothing here).

  // A context made from a prepared heap comes later; its maker asks for the constructor then.
  if (!context.IsEmpty()) GetEventConstructor(context);
  // Stored last, so a reader that sees true knows that the whole start, including the constructor
  // for a given context, is done.
  g_runtime_initialized.store(true);
}

bool IsScriptRuntimeInitialized() { return g_runtime_initialized.load(); }

void EnsureScriptRuntimeAgent() {
  // The runtime's own events go where the engine's do (the platform made with the same controller
  // has installed it already).
  if (node::GetTracingController() != engine::GetEngineTracingController())
    node::SetTracingController(engine::GetEngineTracingController());
}

}  // namespace runtime
