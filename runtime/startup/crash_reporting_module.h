// The crash-reporting module (`require('brontile').crashReporting`): starting crash reporting for
// the browser process (the crash-reporter client's settings, the annotations and the crash handler
// of crash-handler mode, crash_handler.h, which this process and its later children connect to),
// the annotations of later reports, the upload switch, and the reports uploaded so far
// (the crash-dump folder's upload record, "uploads.log": one "<seconds since 1970>,<report id>"
// line per upload, oldest first). Browser main thread.
#ifndef BRONTILE_RUNTIME_STARTUP_CRASH_REPORTING_MODULE_H_
#define BRONTILE_RUNTIME_STARTUP_CRASH_REPORTING_MODULE_H_

#include <v8.h>

#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "runtime/startup/crash_upload.h"

namespace runtime {

inline constexpr char kCrashReportingModuleName[] = "brontile_browser_crash_reporting";
inline constexpr char kUploadRecordFileName[] = "uploads.log";
// The handler's switches beside the client record and the dump folder.
inline constexpr char kCrashUploadUrlSwitch[] = "upload-url";
inline constexpr char kCrashProcessKindSwitch[] = "process-kind";
inline constexpr char kCrashAnnotationsSwitch[] = "annotations";
// The global parameters with "prod" and "ver" (JSON), and the upload settings ("1" or "0").
inline constexpr char kCrashParametersSwitch[] = "parameters";
inline constexpr char kCrashUploadEnabledSwitch[] = "upload-enabled";
inline constexpr char kCrashCompressSwitch[] = "compress-uploads";
inline constexpr char kCrashRateLimitSwitch[] = "rate-limit";
// The upload address as given, credentials and all (the switch has it without them).
inline constexpr char kCrashUploadUrlEnvVar[] = "BRONTILE_CRASH_UPLOAD_URL";
// The listening socket's descriptor the handler is given.
inline constexpr char kCrashListenFdSwitch[] = "listen-fd";
// The browser's switch by which a test makes it fault once crash reporting started:
// "stack-overflow" runs off the main thread's stack, "stack-overflow-thread" off a thread's.
inline constexpr char kCrashTestFaultSwitch[] = "crash-test-fault";
// The module's method that answers the crash handler's socket name for the environment of the
// processes the application starts (empty before start); the browser's set-up takes it off the
// module before the application sees it.
inline constexpr char kHandlerSocketForChildrenMethod[] = "handlerSocketForChildren";

// The upload record's entries (ParseUploadRecord); a missing file has none.
std::vector<UploadedCrashReport> ReadUploadRecord(const base::FilePath& file);

void InitCrashReportingModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                              v8::Local<v8::Context> context, void* priv);
void RegisterCrashReportingModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_CRASH_REPORTING_MODULE_H_
