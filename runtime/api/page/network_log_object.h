// The network log recorder of one session (`session.networkLog`): beginCapture(path, options)
// opens the file (anew, on a sequenced runner of the pool) and starts the engine's file exporter
// with the capture level and size limit; endCapture() stops it. Both answer with promises; misuse
// that shows at once raises instead. Browser main thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_NETWORK_LOG_OBJECT_H_
#define BRONTILE_RUNTIME_API_PAGE_NETWORK_LOG_OBJECT_H_

#include <v8.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "engine/browser/net_log_exporter.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_promise.h"

namespace runtime {

class SessionContext;

inline constexpr char kNetworkLogClassName[] = "NetworkLog";

inline constexpr std::string_view kNetLogEmptyPathMessage = "beginCapture needs the path of the log file";
inline constexpr std::string_view kNetLogBadLevelMessage =
    "captureLevel must be \"default\", \"detailed\" or \"everything\"";
inline constexpr std::string_view kNetLogBadMaxBytesMessage = "maxBytes must be an integer";
inline constexpr std::string_view kNetLogRecordingMessage = "The network log is being captured already";
inline constexpr std::string_view kNetLogIdleMessage = "No network log is being captured";
inline constexpr std::string_view kNetLogStoppedEarlyMessage = "The capture was ended before its file was made";

// "default" 0, "detailed" 1, "everything" 2: the whole string, case-sensitive.
bool ScriptToCaptureLevel(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::NetLogCaptureMode* out);

class NetworkLog : public EngineWrappable<NetworkLog> {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  NetworkLog(v8::Isolate* isolate, SessionContext* context);
  ~NetworkLog() override;

  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override { return kNetworkLogClassName; }

  bool IsRecording() const { return exporter_ != nullptr; }
  v8::Local<v8::Value> BeginCapture(ScriptArguments* args);
  v8::Local<v8::Promise> EndCapture(v8::Isolate* isolate);

 private:
  void OnFileCreated(engine::NetLogCaptureMode level, int64_t max_bytes, Json::Value constants, FILE* file, int error);

  v8::Isolate* isolate_;
  base::WeakReference<SessionContext> context_;
  // Present while recording.
  std::unique_ptr<engine::NetLogFileExporter> exporter_;
  std::optional<ScriptPromise> pending_begin_;
  std::shared_ptr<base::SequencedTaskRunner> file_runner_;
  base::WeakReferenceFactory<NetworkLog> weak_factory_{this};
};

struct NetworkLogHandle {
  v8::Local<v8::Object> wrapper;
  NetworkLog* object = nullptr;
};
// The session's network log; both empty when no wrapper could be made.
NetworkLogHandle CreateNetworkLog(v8::Isolate* isolate, SessionContext* context);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_NETWORK_LOG_OBJECT_H_
