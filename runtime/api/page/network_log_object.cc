/*
 * Runs a network capture to a file on behalf of script. Beginning a capture checks its arguments,
 * marks the log as recording, creates the file on a background sequence and then starts the
 * exporter back on the calling sequence. The exporter pointer doubles as the recording flag, so it
 * is set before the file exists and taken away as soon as the capture ends or the file fails. The
 * begin promise is kept in the object across these steps, while each end promise travels inside
 * its own callback.
 */
#include "runtime/api/page/network_log_object.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/command_line.h"
#include "base/task/thread_pool.h"
#include "net/base/net_errors.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_loop_hold.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// Zero or more settlements may reach one promise, so an empty one is ignored. The success code
// resolves with undefined, and another code rejects with its error text.
void SettleNetworkLogPromise(ScriptPromise& promise, int32_t net_error) {
  if (promise.IsEmpty()) return;
  if (net_error == net::kOk) (void)ResolveScriptPromiseWithUndefined(promise);
  else (void)RejectScriptPromiseWithError(promise, net::ErrorToString(net_error));
}

// Made anew for writing, replacing a file there; the error number when it cannot be.
FILE* CreateNetLogFile(const base::FilePath& path, int* error) {
  // Mode 0600 lets just the owner read and write a newly created log. O_CLOEXEC keeps the
  // descriptor from passing to programs started by exec.
  int fd = ::open(path.value().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  FILE* file = ::fdopen(fd, "w");
  // On failure the stream does not own the descriptor, so it is closed by hand. The error number
  // is saved first because close may overwrite it.
  if (!file) {
    *error = errno;
    ::close(fd);
  }
  return file;
}

// The rest of a 64-bit integer's conversion: numbers without a fractional part in range, and
// BigInts that fit.
bool ScriptToInt64(v8::Local<v8::Value> value, int64_t* out) {
  // BigInts convert exactly or are refused: 2n**63n is one past the largest int64_t, so lossless
  // comes back false.
  if (value->IsBigInt()) {
    bool lossless = false;
    *out = value.As<v8::BigInt>()->Int64Value(&lossless);
    return lossless;
  }
  if (!value->IsNumber()) return false;
  const double number = value.As<v8::Number>()->Value();
  // The limit sits just under 2^63 (about 9.223e18), which keeps the cast below defined. For
  // example 4096 passes, 1.5 fails because its truncation is 1, and 9.21e18 is refused although it
  // would fit; such sizes can be given as a BigInt.
  if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.2e18) return false;
  *out = static_cast<int64_t>(number);
  return true;
}

}  // namespace

// Takes string values alone, without coercing others, so an object whose toString gives "default"
// is refused. On failure the caller's level keeps its earlier value.
bool ScriptToCaptureLevel(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::NetLogCaptureMode* out) {
  if (!value->IsString()) return false;
  std::string text;
  if (!ConvertFromScript(isolate, value, &text)) return false;
  if (text == "default") *out = engine::NetLogCaptureMode::kDefault;
  else if (text == "detailed") *out = engine::NetLogCaptureMode::kIncludeSensitive;
  else if (text == "everything") *out = engine::NetLogCaptureMode::kEverything;
  else return false;
  return true;
}

const WrapperTypeInfo NetworkLog::kWrapperInfo = {kNetworkLogClassName};

// The runner is created once per log, so file creations requested by one log run one after
// another, in the order posted.
NetworkLog::NetworkLog(v8::Isolate* isolate, SessionContext* context)
    : isolate_(isolate),
      context_(context->GetWeakReference()),
      file_runner_(base::ThreadPool::GetInstance()->CreateSequencedTaskRunner()) {}

NetworkLog::~NetworkLog() = default;

WrappableTemplateBuilder NetworkLog::GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) {
  InvokerOptions options;
  // The script receiver is passed as the lambdas' first parameter, which is how self reaches them.
  // The recording property calls its getter on reading, so it follows the exporter's current
  // state.
  options.receiver_is_first_argument = true;
  options.receiver_type_name = GetTypeName();
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl)
      .SetProperty("recording",
                   CreateMethodTemplate(isolate, std::function([](NetworkLog* self) { return self->IsRecording(); }),
                                        options))
      .SetMethod("beginCapture", CreateMethodTemplate(isolate, std::function([](NetworkLog* self, ScriptArguments* args) {
                                                        return self->BeginCapture(args);
                                                      }),
                                                      options))
      .SetMethod("endCapture", CreateMethodTemplate(isolate, std::function([](NetworkLog* self, v8::Isolate* isolate) {
                                                      return self->EndCapture(isolate);
                                                    }),
                                                    options));
}

// Bad arguments throw at once and return undefined, before any member has changed. Once those
// checks pass, failures to create the file or start the exporter arrive through the returned
// promise.
v8::Local<v8::Value> NetworkLog::BeginCapture(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  v8::Local<v8::Value> undefined = v8::Undefined(isolate);
  base::FilePath path;
  v8::Local<v8::Value> given;
  if (!args->GetNext(&given) || !ConvertValueToFilePath(isolate, given, &path)) {
    args->ThrowArgumentsConversionError();
    return undefined;
  }
  if (path.empty()) {
    args->ThrowError(kNetLogEmptyPathMessage);
    return undefined;
  }
  engine::NetLogCaptureMode level = engine::NetLogCaptureMode::kDefault;
  // Both defaults stand when their option is absent or undefined; -1 is then handed to the
  // exporter unchanged.
  int64_t max_bytes = -1;
  v8::Local<v8::Value> options;
  // A second argument that is a primitive, an array or a function is ignored rather than refused,
  // and the defaults apply.
  if (args->GetNext(&options) && options->IsObject() && !options->IsArray() && !options->IsFunction()) {
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Object> object = options.As<v8::Object>();
    v8::Local<v8::Value> value;
    // An empty result means the property's getter threw. That exception is already pending, so the
    // method returns without throwing its own.
    if (!object->Get(context, StringToScript(isolate, "captureLevel")).ToLocal(&value)) return undefined;
    if (!value->IsUndefined() && !ScriptToCaptureLevel(isolate, value, &level)) {
      args->ThrowError(kNetLogBadLevelMessage);
      return undefined;
    }
    if (!object->Get(context, StringToScript(isolate, "maxBytes")).ToLocal(&value)) return undefined;
    if (!value->IsUndefined() && !ScriptToInt64(value, &max_bytes)) {
      args->ThrowError(kNetLogBadMaxBytesMessage);
      return undefined;
    }
  }
  // Tested after the options are read because their getters can run script, including a nested
  // beginCapture. Tested earlier, a capture begun that way would be missed and its exporter
  // replaced below.
  if (IsRecording()) {
    args->ThrowError(kNetLogRecordingMessage);
    return undefined;
  }
  pending_begin_.emplace(isolate);
  v8::Local<v8::Promise> handle = pending_begin_->GetHandle();
  Json::Value constants =
      engine::MakeNetLogConstants(base::CommandLine::ForCurrentProcess()->GetArgv(), engine::kNetLogBuildLabel);
  // From here IsRecording() is true although no file is open yet, so a second beginCapture throws
  // while the first is still waiting.
  exporter_ = std::make_unique<engine::NetLogFileExporter>();
  auto error = std::make_shared<int>(0);
  auto file = std::make_shared<FILE*>(nullptr);
  // Opening a file can block, so it happens on the file runner. The two shared holders carry the
  // stream and error number to the reply, which runs after the task has finished and so needs no
  // lock. The loop hold is bound into the reply and lives as long as it does.
  file_runner_->PostTaskAndReply(
      base::SourceLocation::Current(),
      base::BindOnce([](base::FilePath path, std::shared_ptr<FILE*> file,
                        std::shared_ptr<int> error) { *file = CreateNetLogFile(path, error.get()); },
                     path, file, error),
      base::BindOnce(
          [](base::WeakReference<NetworkLog> self, engine::NetLogCaptureMode level, int64_t max_bytes,
             Json::Value constants, std::shared_ptr<FILE*> file, std::shared_ptr<int> error, ScriptLoopHold) {
            if (NetworkLog* live = self.get()) {
              // The exchange empties the holder, leaving OnFileCreated in charge of the stream.
              live->OnFileCreated(level, max_bytes, std::move(constants), std::exchange(*file, nullptr), *error);
            } else if (*file) {
              // The log object is gone, so nobody else would close the stream.
              std::fclose(*file);
            }
          },
          weak_factory_.GetWeakReference(), level, max_bytes, std::move(constants), file, error,
          ScriptLoopHold(isolate)));
  return handle;
}

// Continues beginCapture once the file attempt is over. It either closes the stream or passes it
// to the exporter, and error has meaning just when file is null.
void NetworkLog::OnFileCreated(engine::NetLogCaptureMode level, int64_t max_bytes, Json::Value constants, FILE* file,
                               int error) {
  if (!exporter_) {
    // The capture ended first: its begin promise learns so (no file, no exporter start).
    if (file) std::fclose(file);
    // Moving the promise out leaves the optional engaged, so having a value is not enough;
    // IsEmpty() is tested as well.
    if (pending_begin_ && !pending_begin_->IsEmpty()) {
      ScriptPromise promise = std::move(*pending_begin_);
      (void)RejectScriptPromiseWithError(promise, kNetLogStoppedEarlyMessage);
    }
    return;
  }
  if (!file) {
    // Clearing the exporter ends the recording state, so script may call beginCapture again. With
    // a path in a missing directory, open fails with ENOENT and the promise is rejected with that
    // error's text.
    exporter_.reset();
    if (pending_begin_ && !pending_begin_->IsEmpty()) {
      ScriptPromise promise = std::move(*pending_begin_);
      (void)RejectScriptPromiseWithError(promise, std::strerror(error));
    }
    return;
  }
  // The begin promise settles when the exporter reports its start, not when the file is created.
  // The weak reference makes a late report harmless after the log object has gone.
  exporter_->Start(file, std::move(constants), level, max_bytes,
                   base::BindOnce(
                       [](base::WeakReference<NetworkLog> self, int32_t net_error) {
                         NetworkLog* live = self.get();
                         if (!live || !live->pending_begin_) return;
                         ScriptPromise promise = std::move(*live->pending_begin_);
                         SettleNetworkLogPromise(promise, net_error);
                       },
                       weak_factory_.GetWeakReference()));
}

// Unlike beginCapture, misuse here is reported by a rejected promise, not a throw. A second call
// right after the first is therefore rejected as idle, since the first has already taken the
// exporter.
v8::Local<v8::Promise> NetworkLog::EndCapture(v8::Isolate* isolate) {
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  if (!IsRecording()) {
    (void)RejectScriptPromiseWithError(promise, kNetLogIdleMessage);
    return handle;
  }
  // Not recording from here on; the exporter goes once its stop has answered.
  std::unique_ptr<engine::NetLogFileExporter> exporter = std::move(exporter_);
  // The promise is moved into the callback, so answering it does not depend on this log object
  // still existing. The handle was taken beforehand because the move gives the promise away.
  exporter->Stop(Json::Value(Json::objectValue),
                 base::BindOnce([](ScriptPromise promise, int32_t net_error) { SettleNetworkLogPromise(promise, net_error); },
                                std::move(promise)));
  return handle;
}

NetworkLogHandle CreateNetworkLog(v8::Isolate* isolate, SessionContext* context) {
  auto* object = new NetworkLog(isolate, context);
  v8::Local<v8::Object> wrapper;
  // Failure to make the wrapper yields a handle with both fields empty, so callers should test it
  // before use.
  if (!object->GetWrapper(isolate).ToLocal(&wrapper)) return {};
  return {wrapper, object};
}

}  // namespace runtime
