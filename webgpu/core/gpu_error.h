// Error records of the WebGPU implementation. Every fallible operation returns its result or an
// owned GpuErrorRecord; each level that passes a record up appends its own backtrace entry, and the
// level that knows what it was doing adds a context line.
//
//   if (size > limit)
//     return GPU_ERROR(GpuErrorKind::Validation, "Size too large.", kCheckBufferSize);
//   if (GpuErrorPtr error = Inner())
//     return GPU_PASS_ERROR(std::move(error), kPassBufferInit);
//
// The line of a backtrace entry is a named constant of the check (never __LINE__), so that callers
// and tests tell checks apart by that constant rather than by message text.
#ifndef BRONTILE_WEBGPU_CORE_GPU_ERROR_H_
#define BRONTILE_WEBGPU_CORE_GPU_ERROR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/logging.h"

namespace webgpu {

// Distinct bits, so that a set of kinds is a mask.
enum class GpuErrorKind : int32_t {
  Validation = 1,
  DeviceLost = 2,
  Internal = 4,
  OutOfMemory = 8,
};

struct GpuBacktraceEntry {
  const char* file;      // static text
  const char* function;  // static text
  int32_t line;          // the check's constant
};

struct GpuErrorRecord {
  GpuErrorKind kind = GpuErrorKind::Validation;
  std::string message;
  std::vector<GpuBacktraceEntry> backtrace;  // creator first
  std::vector<std::string> contexts;         // innermost first
  std::vector<std::string> labels;
  std::vector<std::string> details;  // back-end diagnostics
};

// Destroys the record's contents: details, labels, contexts (each from last to first), the
// backtrace, the message. The record's own storage stays for the owner to free.
void DestroyGpuError(GpuErrorRecord& record);

struct GpuErrorDeleter {
  void operator()(GpuErrorRecord* record) const {
    DestroyGpuError(*record);
    delete record;
  }
};
// The one owner of a record; null when there is no error.
using GpuErrorPtr = std::unique_ptr<GpuErrorRecord, GpuErrorDeleter>;

// The process environment switch (set: present, not empty, not "0") that logs every new record's
// message and calls the debugging hook.
inline constexpr char kGpuErrorLogSwitch[] = "BRONTILE_WEBGPU_ERROR_LOG";
static_assert(sizeof(kGpuErrorLogSwitch) - 1 == 25);
// Called after the switch logged a new record. Default: nothing. Not thread-safe against creation.
void SetGpuErrorDebugHook(void (*hook)());

// Log levels: records consumed by ConsumeAndLogGpuError (and the switch) and the log-once form.
inline constexpr base::LogSeverity kGpuErrorLogLevel = base::LOG_ERROR;
inline constexpr base::LogSeverity kGpuErrorOnceLogLevel = base::LOG_WARNING;

GpuErrorPtr CreateGpuError(GpuErrorKind kind, std::string message, const char* file, const char* function,
                           int32_t line);
void AppendGpuErrorBacktrace(GpuErrorRecord& record, const char* file, const char* function, int32_t line);
void AppendGpuErrorContext(GpuErrorRecord& record, std::string&& text);
void AppendGpuErrorDetail(GpuErrorRecord& record, std::string&& text);

// The full text: message, contexts, backtrace (left out for a validation error with contexts),
// labels, details.
std::string FormatGpuErrorMessage(const GpuErrorRecord& record);

// Takes the record out of `slot`, logs its text as one entry and destroys it. Empty slot: nothing.
void ConsumeAndLogGpuError(GpuErrorPtr& slot);
// The texts already logged by ConsumeAndLogGpuErrorOnce, kept by their owner (no lock of its own).
using GpuLoggedErrorTexts = std::unordered_set<std::string>;
// True when the slot held an error; logs its text unless `logged` already had it. The slot is
// empty afterwards.
bool ConsumeAndLogGpuErrorOnce(GpuLoggedErrorTexts& logged, GpuErrorPtr& slot);

namespace internal {
// "(Failed to format context: "<format>")"
std::string FormatFailedContextText(const char* format);
}  // namespace internal

// Formats a context line through abseil's typed formatting (WebGPU values print through their
// AbslFormatConvert hooks) and appends it; when the format does not fit the arguments the line is a
// fixed text quoting the format.
template <typename... Args>
void AppendGpuErrorContextFormatted(GpuErrorRecord& record, const char* format, const Args&... args) {
  CHECK(format != nullptr);
  std::string text;
  absl::UntypedFormatSpec spec(format);
  if (!absl::FormatUntyped(&text, spec, {absl::FormatArg(args)...}))
    text = internal::FormatFailedContextText(format);
  AppendGpuErrorContext(record, std::move(text));
}

// One entry of a device's error-scope stack; types are WGPUErrorType values.
struct GpuErrorScope {
  int32_t match_type = 0;
  int32_t captured_type = 0;  // 0 (NoError) while nothing was captured
  std::string captured_message;
};
using GpuErrorScopeStack = std::vector<GpuErrorScope>;

// Filter 0 matches validation errors (type 1), 2 internal ones (type 3), any other out-of-memory (2).
void PushGpuErrorScope(GpuErrorScopeStack& stack, uint32_t filter);
// The stack must not be empty.
GpuErrorScope PopGpuErrorScope(GpuErrorScopeStack& stack);
// The WGPUErrorType of a kind: 1 validation, 2 out of memory, 3 internal, 5 device lost.
int32_t GpuErrorTypeForKind(GpuErrorKind kind);
// Offers an error to the scopes, innermost first: the first scope matching its type captures it
// (keeping an error it captured earlier). True when a scope matched.
bool CaptureInGpuErrorScopes(GpuErrorScopeStack& stack, GpuErrorKind kind, const std::string& message);

inline GpuErrorPtr PassGpuError(GpuErrorPtr error, const char* file, const char* function, int32_t line) {
  AppendGpuErrorBacktrace(*error, file, function, line);
  return error;
}

}  // namespace webgpu

#define GPU_ERROR(kind, message, check) ::webgpu::CreateGpuError(kind, message, __FILE__, __func__, check)
// Appends this level's entry to an error passed up and evaluates to it.
#define GPU_PASS_ERROR(error, check) ::webgpu::PassGpuError(error, __FILE__, __func__, check)

#endif  // BRONTILE_WEBGPU_CORE_GPU_ERROR_H_
