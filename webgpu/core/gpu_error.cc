/*
 * Builds, formats and logs error records, and keeps the error-scope stack. A record starts in
 * CreateGpuError with one backtrace entry, gains entries and context lines on its way up, and can
 * end in one of the two consuming functions, which empty the caller's slot. Scopes hold no
 * records, just a type number and a copy of the message. The debug hook is one pointer for the
 * whole process.
 */
#include "webgpu/core/gpu_error.h"

#include <string_view>

#include "base/environment.h"

namespace webgpu {
namespace {

// Fixed pieces of the formatted text.
constexpr std::string_view kContextLeadIn = " - While ";
constexpr std::string_view kBacktraceLeadIn = "    at ";
constexpr std::string_view kBacktraceFileOpen = " (";
constexpr std::string_view kBacktraceLineSeparator = ":";
constexpr std::string_view kBacktraceClose = ")\n";
constexpr std::string_view kLabelsHeader = "Debug group labels:\n";
constexpr std::string_view kLabelLeadIn = " > \"";
constexpr std::string_view kLabelClose = "\"\n";
constexpr std::string_view kDetailsHeader = "Back-end messages:\n";
constexpr std::string_view kDetailLeadIn = " * ";
constexpr std::string_view kFailedContextOpen = "(Failed to format context: \"";
constexpr std::string_view kFailedContextClose = "\")";
static_assert(kContextLeadIn.size() == 9 && kBacktraceLeadIn.size() == 7 && kBacktraceFileOpen.size() == 2 &&
              kBacktraceLineSeparator.size() == 1 && kBacktraceClose.size() == 2);
static_assert(kLabelsHeader.size() == 20 && kLabelLeadIn.size() == 4 && kLabelClose.size() == 2);
static_assert(kDetailsHeader.size() == 19 && kDetailLeadIn.size() == 3);
static_assert(kFailedContextOpen.size() + kFailedContextClose.size() == 30);

void (*g_debug_hook)() = nullptr;

// An empty value and exactly "0" count as off; "00" or "false" count as on.
bool ErrorLogSwitchSet() {
  std::optional<std::string> value = base::GetEnv(kGpuErrorLogSwitch);
  return value && !value->empty() && *value != "0";
}

// Pops from the back because a vector's own destructor does not promise an element order. The swap
// then frees the capacity, which pop_back keeps.
void ClearFromLast(std::vector<std::string>& list) {
  while (!list.empty()) list.pop_back();
  std::vector<std::string>().swap(list);
}

}  // namespace

void SetGpuErrorDebugHook(void (*hook)()) { g_debug_hook = hook; }

void DestroyGpuError(GpuErrorRecord& record) {
  ClearFromLast(record.details);
  ClearFromLast(record.labels);
  ClearFromLast(record.contexts);
  std::vector<GpuBacktraceEntry>().swap(record.backtrace);
  std::string().swap(record.message);
}

GpuErrorPtr CreateGpuError(GpuErrorKind kind, std::string message, const char* file, const char* function,
                           int32_t line) {
  GpuErrorPtr record(new GpuErrorRecord);
  record->kind = kind;
  record->message = std::move(message);
  AppendGpuErrorBacktrace(*record, file, function, line);
  // Read at every creation: the switch may change while the process runs.
  if (ErrorLogSwitchSet()) {
    // Logged under the check's file and constant rather than this line, and as the bare message,
    // since the record has no contexts yet.
    base::LogMessage(file, line, kGpuErrorLogLevel).stream() << record->message;
    if (g_debug_hook) g_debug_hook();
  }
  return record;
}

void AppendGpuErrorBacktrace(GpuErrorRecord& record, const char* file, const char* function, int32_t line) {
  record.backtrace.push_back({file, function, line});
}

void AppendGpuErrorContext(GpuErrorRecord& record, std::string&& text) {
  record.contexts.push_back(std::move(text));
  // A moved-from string has an unspecified value; the swap makes sure the caller's string ends up
  // empty.
  std::string().swap(text);
}

void AppendGpuErrorDetail(GpuErrorRecord& record, std::string&& text) {
  record.details.push_back(std::move(text));
  std::string().swap(text);
}

std::string FormatGpuErrorMessage(const GpuErrorRecord& record) {
  std::string out = record.message;
  out += '\n';
  for (const std::string& context : record.contexts) {
    out += kContextLeadIn;
    out += context;
    out += '\n';
  }
  // A validation error with a context prints its message and " - While calling ..." but no
  // backtrace. Without a context, or for another kind, each entry prints like "    at BeginAccess
  // (file.cc:3104)".
  if (record.kind != GpuErrorKind::Validation || record.contexts.empty()) {
    for (const GpuBacktraceEntry& entry : record.backtrace) {
      out += kBacktraceLeadIn;
      out += entry.function;
      out += kBacktraceFileOpen;
      out += entry.file;
      out += kBacktraceLineSeparator;
      out += std::to_string(entry.line);
      out += kBacktraceClose;
    }
  }
  if (!record.labels.empty()) {
    out += kLabelsHeader;
    for (const std::string& label : record.labels) {
      out += kLabelLeadIn;
      out += label;
      out += kLabelClose;
    }
  }
  if (!record.details.empty()) {
    out += kDetailsHeader;
    for (const std::string& detail : record.details) {
      out += kDetailLeadIn;
      out += detail;
      out += '\n';
    }
  }
  return out;
}

void ConsumeAndLogGpuError(GpuErrorPtr& slot) {
  if (!slot) return;
  GpuErrorPtr record = std::move(slot);
  base::LogMessage(__FILE__, __LINE__, kGpuErrorLogLevel).stream() << FormatGpuErrorMessage(*record);
}

bool ConsumeAndLogGpuErrorOnce(GpuLoggedErrorTexts& logged, GpuErrorPtr& slot) {
  if (!slot) return false;
  GpuErrorPtr record = std::move(slot);
  std::string text = FormatGpuErrorMessage(*record);
  record.reset();
  // The whole text is the key, so the same message under another context logs again. A repeat is
  // not logged but still returns true, because the slot did hold an error.
  auto [it, inserted] = logged.insert(std::move(text));
  if (inserted) base::LogMessage(__FILE__, __LINE__, kGpuErrorOnceLogLevel).stream() << *it;
  return true;
}

namespace internal {
std::string FormatFailedContextText(const char* format) {
  std::string text(kFailedContextOpen);
  text += format;
  text += kFailedContextClose;
  return text;
}
}  // namespace internal

void PushGpuErrorScope(GpuErrorScopeStack& stack, uint32_t filter) {
  int32_t match = 2;  // OutOfMemory, also for unknown filters
  if (filter == 0)
    match = 1;
  else if (filter == 2)
    match = 3;
  stack.push_back({match, 0, std::string()});
}

GpuErrorScope PopGpuErrorScope(GpuErrorScopeStack& stack) {
  CHECK(!stack.empty());
  GpuErrorScope top = std::move(stack.back());
  stack.pop_back();
  return top;
}

// Kinds are mask bits while types are plain numbers: Internal goes from 4 to 3, OutOfMemory from 8
// to 2. A value combining several bits matches no case and becomes 4.
int32_t GpuErrorTypeForKind(GpuErrorKind kind) {
  switch (kind) {
    case GpuErrorKind::Validation: return 1;
    case GpuErrorKind::OutOfMemory: return 2;
    case GpuErrorKind::Internal: return 3;
    case GpuErrorKind::DeviceLost: return 5;
  }
  return 4;  // Unknown
}

// The search stops at the first match even if that scope is already full. With two nested
// validation scopes, two validation errors both stop at the inner one, which keeps the first
// message, and the outer one stays empty. Type 5 matches no scope made by PushGpuErrorScope, so a
// lost device gives false there.
bool CaptureInGpuErrorScopes(GpuErrorScopeStack& stack, GpuErrorKind kind, const std::string& message) {
  int32_t type = GpuErrorTypeForKind(kind);
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (it->match_type != type) continue;
    if (it->captured_type == 0) {
      it->captured_type = type;
      it->captured_message = message;
    }
    return true;
  }
  return false;
}

}  // namespace webgpu
