/*
 * Builds a script runtime environment for a process or worker of a given kind, starts it, and
 * keeps the table of built-in scripts it runs. Creation makes the isolate data and environment,
 * either in a context the caller supplies or from a prepared heap, then sets the isolate's hooks
 * and adds the framework's members to the process object. Loading comes second: it runs the shared
 * init script, then the set-up script chosen by kind, and finally emits an event on process. The
 * RuntimeEnvironment object owns the isolate data and environment and frees both. The fatal-error
 * and code-generation hooks are plain functions, so they find what they need through the context
 * or an atomic global.
 */
#include "runtime/renderer/runtime_environment.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "base/command_line.h"
#include "base/crash_keys.h"
#include "base/files/file_path.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/threading/scoped_blocking_call.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/saved_command_line.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/js/builtin_scripts.h"
#include "runtime/renderer/builtin_code_cache.h"
#include "runtime/renderer/heap_snapshot.h"
#include "runtime/renderer/prepared_heap.h"
#include "runtime/renderer/runtime_initialization.h"

// The runtime's own answer to code from strings (exported by libnode, declared only in its
// internal headers): source maps of generated code, then the context's own permission.
namespace node {
// The parameter types are part of the linked name but the return type is not, so a wrong return
// type here would still link and then misread the answer.
v8::ModifyCodeGenerationFromStringsResult ModifyCodeGenerationFromStrings(v8::Local<v8::Context> context,
                                                                          v8::Local<v8::Value> source,
                                                                          bool is_code_like);
}  // namespace node

namespace runtime {
namespace {

v8::ModifyCodeGenerationFromStringsResult PageCodeGenerationHook(v8::Local<v8::Context>, v8::Local<v8::Value>, bool) {
  // Asked only where the page's (or the world's) own policy refused code from strings: it stays
  // refused, with the runtime in the page or not.
  return {false, {}};
}

// The scripts by identifier: views of the program's own bytes, and of the texts tests put in
// (kept, never freed).
struct ScriptTable {
  // Guards both containers. Views found under it may be used after it is released, because no text
  // is ever removed or changed.
  std::mutex lock;
  std::map<std::string_view, std::string_view, std::less<>> scripts;
  // A deque, because push_back leaves existing elements where they are. In a vector, growth would
  // move the strings, and views of short ones, whose characters sit inside the string object,
  // would dangle.
  std::deque<std::string> added;
};

ScriptTable& GetScriptTable() {
  // Allocated once and never destroyed, so script views stay valid even while static objects are
  // being torn down at exit. Initialization of the static is thread-safe, so the fill loop needs
  // no lock.
  static ScriptTable* table = [] {
    auto* created = new ScriptTable;
    for (size_t i = 0; i < kBuiltinScriptCount; ++i)
      created->scripts.emplace(kBuiltinScripts[i].id, kBuiltinScripts[i].source);
    return created;
  }();
  return *table;
}

// The length is passed explicitly because a string_view need not end in a null. Failure to make
// the string aborts the process, so callers get a usable handle without checking.
v8::Local<v8::String> InternalizedString(v8::Isolate* isolate, std::string_view text) {
  v8::Local<v8::String> result;
  CHECK(v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kInternalized, static_cast<int>(text.size()))
            .ToLocal(&result))
      << "cannot make the script string " << text;
  return result;
}

// Script cannot assign to the property afterwards, though it stays configurable, since only
// ReadOnly is set. FromMaybe(false) treats a thrown exception and a refused definition alike: both
// end the process.
void DefineReadOnly(v8::Local<v8::Context> context, v8::Local<v8::Object> object, std::string_view key,
                    v8::Local<v8::Value> value) {
  v8::Isolate* isolate = context->GetIsolate();
  CHECK(object->DefineOwnProperty(context, InternalizedString(isolate, key), value, v8::ReadOnly).FromMaybe(false))
      << "cannot define " << key;
}

// V8 asks this when its abort-on-uncaught-exception flag is on. False lets the exception take its
// normal route to the handlers instead of aborting on the spot.
bool DontAbortOnUncaughtException(v8::Isolate*) { return false; }

bool HasRuntimeEnvironment(v8::Local<v8::Context> context) {
  return node::GetCurrentEnvironment(context) != nullptr;
}

// The path service's answer wins; the program name from the command line is the fallback. With
// neither, the path is empty.
base::FilePath ExecutablePath() {
  base::FilePath path;
  if (base::CommandLine::InitializedForCurrentProcess()) path = base::CommandLine::ForCurrentProcess()->GetProgram();
  base::FilePath exe;
  if (base::PathService::Get(base::FILE_EXE, &exe)) path = exe;
  return path;
}

// Script entry point: takes a path string, creates or truncates that file and returns whether the
// snapshot was written. A bad argument throws a TypeError. A failed open does not throw: fd is
// then -1, is still handed to the writer, and only the close is skipped.
void TakeHeapSnapshot(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1 || !info[0]->IsString()) {
    isolate->ThrowException(v8::Exception::TypeError(StringToScript(isolate, "The file path must be a string.")));
    return;
  }
  v8::String::Utf8Value path(isolate, info[0]);
  base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::WILL_BLOCK);
  int fd = open(*path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const bool written = TakeHeapSnapshotToFile(isolate, fd);
  if (fd >= 0) close(fd);
  info.GetReturnValue().Set(written);
}

}  // namespace

// These words do double duty: script reads them as process.processType, and GetSetupScriptId
// builds script identifiers from them. Changing one therefore also changes which built-in script
// is looked up. The final return covers a value outside the enumeration.
const char* GetProcessTypeName(RuntimeKind kind) {
  switch (kind) {
    case RuntimeKind::kBrowser:
      return "browser";
    case RuntimeKind::kRenderer:
      return "renderer";
    case RuntimeKind::kUtility:
      return "utility";
    case RuntimeKind::kWorker:
      return "worker";
  }
  return "browser";
}

// For kWorker the result is the prefix, then "worker", then the suffix. It must match an
// identifier in the script table, or the set-up script is not found and does not run.
std::string GetSetupScriptId(RuntimeKind kind) {
  return std::string(kBuiltinScriptPrefix) + GetProcessTypeName(kind) + kSetupScriptSuffix;
}

// With archive_only the list shrinks from three names to the first one, so neither the plain
// directory nor the default application is offered to the set-up script.
std::vector<std::string> GetAppLocationCandidates(bool archive_only) {
  if (archive_only) return {kDefaultArchiveName};
  return {kDefaultArchiveName, kAppDirectoryName, kDefaultAppArchiveName};
}

// A renderer without debugger options gets the four base flags plus no browser globals, no
// inspector and no debug signal handler. A browser with debugger options allowed gets just the
// base four.
int GetRuntimeEnvironmentFlags(RuntimeKind kind, bool debugger_options_allowed) {
  int flags = kEnvDefault | kEnvNoEsmLoader | kEnvHideConsoleWindows | kEnvNoGlobalSearchPaths;
  if (kind == RuntimeKind::kRenderer || kind == RuntimeKind::kWorker) flags |= kEnvNoBrowserGlobals | kEnvNoInspector;
  if (!debugger_options_allowed) flags |= kEnvNoDebugSignalHandler;
  return flags;
}

// The optional separates an unknown identifier from a script whose text is empty. The view
// outlives the lock, and even a later replacement, because replaced texts are kept.
std::optional<std::string_view> FindBuiltinScript(std::string_view id) {
  ScriptTable& table = GetScriptTable();
  std::lock_guard<std::mutex> hold(table.lock);
  auto it = table.scripts.find(id);
  if (it == table.scripts.end()) return std::nullopt;
  return it->second;
}

// Adds a script or replaces one. A replacement only points the entry at the new text, so a view
// handed out earlier still reads the old one.
void SetBuiltinScriptForTesting(std::string id, std::string source) {
  ScriptTable& table = GetScriptTable();
  std::lock_guard<std::mutex> hold(table.lock);
  auto it = table.scripts.find(id);
  if (it == table.scripts.end()) {
    // The map's key is a view, so it has to refer to the stored copy; the parameter is gone when
    // the function returns. The empty view is a placeholder until the source is stored below.
    table.added.push_back(std::move(id));
    it = table.scripts.emplace(table.added.back(), std::string_view()).first;
  }
  table.added.push_back(std::move(source));
  it->second = table.added.back();
}

RuntimeEnvironment::RuntimeEnvironment(v8::Isolate* isolate, v8::Local<v8::Context> context, node::IsolateData* data,
                                       node::Environment* env)
    : isolate_(isolate), context_(isolate, context), isolate_data_(data), env_(env) {}

// Runs the teardown in dependency order: the environment uses the isolate data, so it is freed
// first. The environment is null when its creation failed, and then only the isolate data remains
// to free.
RuntimeEnvironment::~RuntimeEnvironment() {
  {
    v8::HandleScope handles(isolate_);
    // The context can outlive this object, so its slot is cleared before the isolate data it
    // points to is freed. This needs the context handle and hence comes before Reset.
    context_.Get(isolate_)->SetAlignedPointerInEmbedderData(kRuntimeDataSlot, nullptr);
    context_.Reset();
  }
  if (env_) node::FreeEnvironment(env_);
  node::FreeIsolateData(isolate_data_);
}

// Looks process up on the global each time. The handle is empty when the lookup throws or yields
// something other than an object: creation treats that as fatal, while LoadScriptEnvironment just
// skips its event. The caller needs an open handle scope.
v8::Local<v8::Object> RuntimeEnvironment::process_object() const {
  v8::Local<v8::Context> context = this->context();
  v8::Local<v8::Value> process;
  if (!context->Global()->Get(context, StringToScript(isolate_, kProcessParameterName)).ToLocal(&process) ||
      !process->IsObject())
    return {};
  return process.As<v8::Object>();
}

RuntimeEnvironmentHandle CreateScriptEnvironment(RuntimeBindings* bindings, v8::Local<v8::Context> context,
                                                 node::MultiIsolatePlatform* platform,
                                                 AppCodeLoadedCallback app_code_loaded, const PreparedHeap* heap) {
  // process.argv: the arguments as given, not the engine's command line (which puts the switches
  // first, moves a given "--" and carries switches of its own).
  return CreateRuntimeEnvironment(bindings, context, platform, SavedCommandLineArgumentsUtf8(), {},
                                  std::move(app_code_loaded), heap);
}

namespace {

// The browser's application locations, for its set-up script.
void SetAppLocations(v8::Local<v8::Context> context) {
  // Leaves the candidate names and the archive-only flag on the global under private keys, which
  // ordinary property access and enumeration do not reveal. Private::ForApi returns the same key
  // for the same name throughout the isolate, so other code can read the values by name alone.
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> global = context->Global();
  std::vector<std::string> candidates = GetAppLocationCandidates(IsAppArchiveOnly());
  v8::Local<v8::Array> list = v8::Array::New(isolate, static_cast<int>(candidates.size()));
  for (size_t i = 0; i < candidates.size(); ++i)
    list->Set(context, static_cast<uint32_t>(i), StringToScript(isolate, candidates[i])).Check();
  global->SetPrivate(context, v8::Private::ForApi(isolate, InternalizedString(isolate, kAppLocationCandidatesKey)), list)
      .Check();
  global
      ->SetPrivate(context, v8::Private::ForApi(isolate, InternalizedString(isolate, kAppLocationsArchiveOnlyKey)),
                   v8::Boolean::New(isolate, IsAppArchiveOnly()))
      .Check();
}

}  // namespace

// Returns null when the runtime yields no environment; other failures, such as missing isolate
// data or a missing process object, abort. It runs no set-up script: that waits for
// LoadScriptEnvironment, which gives the caller room to add to the process object first.
RuntimeEnvironmentHandle CreateRuntimeEnvironment(RuntimeBindings* bindings, v8::Local<v8::Context> context,
                                                  node::MultiIsolatePlatform* platform,
                                                  std::vector<std::string> args,
                                                  std::vector<std::string> exec_args,
                                                  AppCodeLoadedCallback app_code_loaded, const PreparedHeap* heap) {
  const RuntimeKind kind = bindings->kind();
  const char* type_name = GetProcessTypeName(kind);
  // On the heap path the context does not exist yet, so the isolate cannot be taken from it and
  // must already be entered by the caller.
  v8::Isolate* isolate = heap ? v8::Isolate::GetCurrent() : context->GetIsolate();
  v8::HandleScope handles(isolate);

  // The set-up identifier goes in at index 1, so there must be an element 0. {"app", "--x"}
  // becomes {"app", identifier, "--x"}, and an empty list becomes {kRuntimeArgumentName,
  // identifier}.
  if (args.empty()) args.emplace_back(kRuntimeArgumentName);
  args.insert(args.begin() + 1, GetSetupScriptId(kind));
  const int flags = GetRuntimeEnvironmentFlags(kind, AreRuntimeDebuggerOptionsAllowed());

  node::IsolateData* isolate_data = nullptr;
  node::Environment* env = nullptr;
  if (heap) {
    // The environment first, then its context from the heap (entered), as the runtime starts its
    // own main environment from a heap.
    isolate_data = heap->CreateIsolateData(isolate, bindings->loop(), platform);
    // Fills in the local context parameter, so the scope below and everything after it use the
    // heap's context. The caller's own handle is unchanged.
    env = heap->CreateEnvironment(isolate_data, isolate, args, exec_args, flags, &context);
  }
  v8::Context::Scope context_scope(context);
  if (kind == RuntimeKind::kBrowser) SetAppLocations(context);

  if (!heap) {
    isolate_data = node::CreateIsolateData(isolate, bindings->loop(), platform);
    CHECK(isolate_data) << "cannot make the runtime's isolate data";
  }
  context->SetAlignedPointerInEmbedderData(kRuntimeDataSlot, isolate_data);

  if (!heap) {
    ProbeDueIntlVersions();
    v8::TryCatch try_catch(isolate);
    env = node::CreateEnvironment(isolate_data, context, args, exec_args,
                                  static_cast<node::EnvironmentFlags::Flags>(flags));
    // A caught exception is only logged here. Whether creation failed is decided by the null check
    // on env further down.
    if (try_catch.HasCaught()) {
      v8::Local<v8::Message> message = try_catch.Message();
      if (!message.IsEmpty()) {
        v8::String::Utf8Value text(isolate, message->Get());
        LOG(ERROR) << "Failed to create the runtime environment of the " << type_name << " process"
                   << (*text ? std::string(": ") + *text : std::string());
      } else {
        LOG(ERROR) << "Failed to create the runtime environment of the " << type_name << " process";
      }
    }
  }
  // Wrapped before the null check on purpose of cleanup: on the early return the wrapper's
  // destructor clears the context slot and frees the isolate data.
  auto environment = std::make_shared<RuntimeEnvironment>(isolate, context, isolate_data, env);
  if (!env) return nullptr;
  InstallLinkedModules(env);

  node::IsolateSettings settings;
  settings.flags = node::MESSAGE_LISTENER_WITH_ERROR_LEVEL | node::DETAILED_SOURCE_POSITIONS_FOR_PROFILING |
                   node::ALLOW_MODIFY_CODE_GENERATION_FROM_STRINGS_CALLBACK;
  // Right for the browser and utility kinds, where microtasks run only at explicit checkpoints.
  // The renderer and worker branch below replaces it with the isolate's present policy, because
  // pages share that isolate.
  settings.policy = v8::MicrotasksPolicy::kExplicit;
  settings.fatal_error_callback = &RuntimeFatalErrorHook;
  settings.allow_wasm_code_generation_callback = &AllowWasmCodeGenerationHook;
  // A renderer's and a worker's environments live in pages' contexts, whose own policy decides.
  settings.modify_code_generation_from_strings_callback =
      kind == RuntimeKind::kRenderer || kind == RuntimeKind::kWorker ? &PageCodeGenerationHook : &ModifyCodeGenerationHook;
  if (kind != RuntimeKind::kUtility) settings.should_abort_on_uncaught_exception_callback = &DontAbortOnUncaughtException;
  if (kind == RuntimeKind::kRenderer || kind == RuntimeKind::kWorker) {
    settings.policy = isolate->GetMicrotasksPolicy();
    // The cast widens the flag before it is inverted, so the mask keeps the upper bits of the
    // 64-bit field. For page isolates the message listener, promise rejection and stack trace
    // hooks are thus left as they were.
    settings.flags &= ~static_cast<uint64_t>(node::MESSAGE_LISTENER_WITH_ERROR_LEVEL);
    settings.flags |= node::SHOULD_NOT_SET_PROMISE_REJECTION_CALLBACK | node::SHOULD_NOT_SET_PREPARE_STACK_TRACE_CALLBACK;
  }
  node::SetIsolateUpForNode(isolate, settings);
  // Dynamic imports and import.meta stay the runtime's: this process has no rendering engine whose
  // loader would take a context, and the runtime installs its own hooks while it boots.

  v8::Local<v8::Object> process = environment->process_object();
  CHECK(!process.IsEmpty()) << "the runtime environment has no process object";
  DefineReadOnly(context, process, "processType", StringToScript(isolate, type_name));
  if (kind == RuntimeKind::kBrowser || kind == RuntimeKind::kRenderer) {
    ScriptDictionary dictionary(isolate, process);
    // A supplied callback replaces the default instead of adding to it. Unless it calls
    // SetAppCodeLoaded itself, app_code_loaded() stays false and PumpLoopUntilAppCodeLoaded does
    // not end on that condition.
    if (app_code_loaded) {
      SetDictionaryFunction<void()>(dictionary, "markAppCodeLoaded", std::move(app_code_loaded));
    } else {
      // The bindings are captured as a plain pointer, so they must live for as long as script can
      // call this function.
      SetDictionaryFunction<void()>(dictionary, "markAppCodeLoaded", [bindings] { bindings->SetAppCodeLoaded(); });
    }
    if (kind == RuntimeKind::kBrowser)
      SetDictionaryFunction<void()>(dictionary, "markStartRefused", [bindings] { bindings->SetStartRefused(); });
  }
  return environment;
}

// Called from inside LoadEnvironment, with the context entered and a handle scope open. The
// members are defined before the init script runs so that it can read them. A failing init script
// is logged and ignored, and the set-up script still follows.
void PreloadRuntimeEnvironment(RuntimeEnvironment* environment, v8::Local<v8::Object> process,
                               v8::Local<v8::Function> require) {
  v8::Isolate* isolate = environment->isolate();
  v8::Local<v8::Context> context = environment->context();

  // An executable at /opt/app/run gives /opt/app/ followed by the resources directory name.
  base::FilePath resources = ExecutablePath().DirName().Append(kResourcesDirectoryName);
  DefineReadOnly(context, process, "resourcesDirectory", StringToScript(isolate, resources.value()));
  // Child processes run this same executable.
  DefineReadOnly(context, process, "helperExecutablePath", StringToScript(isolate, ExecutablePath().value()));

  v8::Local<v8::Value> versions;
  if (process->Get(context, StringToScript(isolate, kVersionTableKey)).ToLocal(&versions) && versions->IsObject()) {
    DefineReadOnly(context, versions.As<v8::Object>(), kFrameworkVersionKey, StringToScript(isolate, kFrameworkVersion));
    DefineReadOnly(context, versions.As<v8::Object>(), kEngineProductKey, StringToScript(isolate, kEngineVersion));
  }

  std::vector<v8::Local<v8::String>> params = {InternalizedString(isolate, kProcessParameterName),
                                               InternalizedString(isolate, kRequireParameterName)};
  (void)CompileAndCallBuiltinScript(context, kRuntimeInitScriptId, params, {process, require});
}

// Compiles the script as a function whose parameters are params and calls it with args, matched by
// position. The result is empty when the identifier is unknown, compilation fails, or the script
// throws or is terminated. Exceptions stop here: they are logged, not rethrown. An unknown
// identifier returns without any log line.
v8::MaybeLocal<v8::Value> CompileAndCallBuiltinScript(v8::Local<v8::Context> context, std::string_view id,
                                                      const std::vector<v8::Local<v8::String>>& params,
                                                      std::vector<v8::Local<v8::Value>> args) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::EscapableHandleScope handles(isolate);
  v8::TryCatch try_catch(isolate);
  const std::optional<std::string_view> source_text = FindBuiltinScript(id);
  if (!source_text) return {};
  v8::ScriptOrigin origin(isolate, StringToScript(isolate, std::string("node:") + std::string(id)));
  BuiltinCompile compile(id, *source_text);
  v8::Local<v8::Function> function;
  v8::Local<v8::Value> result;
  // The && keeps the call from using an empty function when compilation failed. ok is true only
  // when both steps gave a value.
  bool ok = compile.Compile(context, origin, params).ToLocal(&function) &&
            function->Call(context, v8::Null(isolate), static_cast<int>(args.size()), args.data()).ToLocal(&result);
  // The cache is made from a script that ran through: it then holds what its first run compiled.
  if (ok) compile.Finish(function);
  // Tested first because a termination also counts as caught; in the other order a deliberate exit
  // would be logged as an error.
  if (try_catch.HasTerminated() && try_catch.Message().IsEmpty()) {
    // Ended on purpose while it ran: the script called process.exit() (a child script's first
    // turn does), or the environment is being stopped. Nothing went wrong.
    LOG(INFO) << "The built-in script " << id << " ended with its environment";
  } else if (try_catch.HasCaught()) {
    std::string message = "Unknown error";
    if (!try_catch.Message().IsEmpty()) {
      v8::String::Utf8Value text(isolate, try_catch.Message()->Get());
      if (*text) message = *text;
    }
    LOG(ERROR) << "Error running the built-in script " << id << ": " << message;
  }
  if (!ok) return {};
  return handles.Escape(result);
}

// Expects an environment from CreateRuntimeEnvironment and the same bindings, whose kind selects
// the set-up script. The event is emitted after LoadEnvironment returns, so listeners added by the
// set-up script hear it.
void LoadScriptEnvironment(RuntimeBindings* bindings, RuntimeEnvironment* environment) {
  v8::Isolate* isolate = environment->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = environment->context();
  v8::Context::Scope context_scope(context);
  const std::string setup_id = GetSetupScriptId(bindings->kind());
  node::LoadEnvironment(environment->env(), [environment, setup_id](const node::StartExecutionCallbackInfo& info)
                                                 -> v8::MaybeLocal<v8::Value> {
    PreloadRuntimeEnvironment(environment, info.process_object, info.native_require);
    v8::Isolate* isolate = environment->isolate();
    std::vector<v8::Local<v8::String>> params = {InternalizedString(isolate, kProcessParameterName),
                                                 InternalizedString(isolate, kRequireParameterName)};
    v8::MaybeLocal<v8::Value> result = CompileAndCallBuiltinScript(environment->context(), setup_id, params,
                                                                   {info.process_object, info.native_require});
    // The failure has already been logged, so undefined stands in for the missing result and
    // LoadEnvironment still receives a value.
    if (result.IsEmpty()) return v8::Undefined(isolate);
    return result;
  });
  v8::Local<v8::Object> process = environment->process_object();
  if (!process.IsEmpty())
    CallScriptMethodWithArgs(isolate, process, "emit", {StringToScript(isolate, kEnvironmentLoadedEvent)});
}

// Uses the isolate's current context, so the caller must have entered one and opened a handle
// scope. A failure to create or set the function aborts.
void InstallHeapSnapshotMethod(v8::Isolate* isolate, v8::Local<v8::Object> process) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Function> function = v8::Function::New(context, &TakeHeapSnapshot).ToLocalChecked();
  process->Set(context, StringToScript(isolate, "takeHeapSnapshot"), function).Check();
}

namespace {
// Atomic because the writer is set in one place and read by the fatal-error hook, which may run on
// another thread.
std::atomic<CrashKeyWriter> g_crash_key_writer{nullptr};
}  // namespace

void SetRuntimeCrashKeyWriter(CrashKeyWriter writer) { g_crash_key_writer.store(writer); }

// Does not return, as V8 expects of a fatal-error handler. The log line and crash keys are written
// before the signal so that they exist when the crash is recorded. Null strings become empty ones,
// and abort covers the case where the signal call comes back.
void RuntimeFatalErrorHook(const char* location, const char* message) {
  LOG(ERROR) << "Fatal error in the script runtime: " << (location ? location : "") << " "
             << (message ? message : "");
  if (CrashKeyWriter write = g_crash_key_writer.load()) {
    write("runtime-fatal-message", message ? message : "");
    write("runtime-fatal-location", location ? location : "");
  }
  // Recorded by the crash handler as a crash.
  base::CrashWithSignal(SIGSEGV);
  std::abort();
}

// Installed for every kind. The answer depends on whether the context has a runtime environment,
// not on the kind of process.
bool AllowWasmCodeGenerationHook(v8::Local<v8::Context> context, v8::Local<v8::String> source) {
  if (HasRuntimeEnvironment(context)) return node::AllowWasmCodeGenerationCallback(context, source);
  // No rendering engine here to decide for other contexts.
  return false;
}

// Installed for the browser and utility kinds; the others use PageCodeGenerationHook. In the
// refusing answer, false denies the compilation and the empty second member means no replacement
// source.
v8::ModifyCodeGenerationFromStringsResult ModifyCodeGenerationHook(v8::Local<v8::Context> context,
                                                                   v8::Local<v8::Value> source, bool is_code_like) {
  // The runtime's contexts refuse code from strings on their own so that this question is asked:
  // the runtime answers as it would alone (allowed, unless a switch or a `vm` context's own option
  // says otherwise).
  if (HasRuntimeEnvironment(context)) return node::ModifyCodeGenerationFromStrings(context, source, is_code_like);
  // Any other context is one the runtime does not own: it is not asked for.
  return {false, {}};
}

}  // namespace runtime
