/*
 * Routes device errors and scope pops to client callbacks, and formats values for messages. Both
 * operations work on a GpuDeviceErrorState and end by queueing a task, so no client code runs
 * inside them. The formatters append to an absl sink and share nothing with the error state.
 */
#include "webgpu/core/callback_tasks.h"

#include <bitset>

namespace webgpu {
namespace {

void NoErrorCallback(WGPUErrorType, const char*, void*) {}

}  // namespace

void HandleDeviceError(GpuDeviceErrorState& state, GpuErrorPtr& slot, WGPUDeviceLostReason reason) {
  if (!slot) return;
  // Taking the error out first empties the caller's slot on every path below, so the same slot
  // cannot be reported twice.
  GpuErrorPtr error = std::move(slot);
  if (error->kind == GpuErrorKind::DeviceLost) {
    if (state.device) state.device->MarkLost();
    if (state.device_lost_callback) {
      EnqueueCallbackTask(*state.queue, std::make_unique<DeviceLostTask>(state.device_lost_callback, reason,
                                                                         FormatGpuErrorMessage(*error),
                                                                         state.device_lost_userdata));
      state.device_lost_callback = nullptr;
    }
    return;
  }
  // Formatted before the scopes are asked, because both the capturing scope and the
  // uncaptured-error task need the text.
  std::string message = FormatGpuErrorMessage(*error);
  if (CaptureInGpuErrorScopes(state.scopes, error->kind, message)) return;
  if (state.uncaptured_error_callback) {
    EnqueueCallbackTask(*state.queue, std::make_unique<UncapturedErrorTask>(state.uncaptured_error_callback, error->kind,
                                                                            std::move(message),
                                                                            state.uncaptured_error_userdata));
  }
}

void PopDeviceErrorScope(GpuDeviceErrorState& state, WGPUErrorCallback callback, void* userdata) {
  if (!callback) callback = NoErrorCallback;
  // Loss is tested before the stack, so a pop on a lost device gets the device-lost answer even
  // while scopes are still open.
  if (state.device && !state.device->IsAlive()) {
    EnqueueCallbackTask(*state.queue, std::make_unique<ErrorScopeDeviceLostTask>(callback, userdata));
    return;
  }
  if (state.scopes.empty()) {
    EnqueueCallbackTask(*state.queue, std::make_unique<ErrorScopeEmptyStackTask>(callback, userdata));
    return;
  }
  GpuErrorScope scope = PopGpuErrorScope(state.scopes);
  EnqueueCallbackTask(*state.queue,
                      std::make_unique<ErrorScopeResultTask>(callback, static_cast<WGPUErrorType>(scope.captured_type),
                                                             std::move(scope.captured_message), userdata));
}

void FormatGpuFlagSet(uint8_t value, const absl::FormatConversionSpec& spec, absl::FormatSink* sink) {
  if (spec.conversion_char() != absl::FormatConversionChar::s) {
    sink->Append(absl::StrFormat("%u", value));
    return;
  }
  if (value == 0) {
    sink->Append("None");
    return;
  }
  static constexpr const char* kNames[4] = {"CopySource", "CopyTarget", "Sampling", "StorageRead"};
  // Two or more names get parentheses: 5 (binary 0101) prints "(CopySource|Sampling)", while 2
  // prints plain "CopyTarget".
  bool grouped = std::bitset<8>(value & 0xF).count() >= 2;
  if (grouped) sink->Append("(");
  bool first = true;
  for (int bit = 0; bit < 4; ++bit) {
    if (!(value & (1u << bit))) continue;
    if (!first) sink->Append("|");
    sink->Append(kNames[bit]);
    first = false;
  }
  if (grouped) sink->Append(")");
}

void FormatGpuValueInPattern(absl::FormatSink* sink, uint32_t value) {
  sink->Append(absl::StrFormat("(internal value %u)", value));
}

absl::FormatConvertResult<absl::FormatConversionCharSet::kString | absl::FormatConversionCharSet::kIntegral>
AbslFormatConvert(GpuAccessFlagSet value, const absl::FormatConversionSpec& spec, absl::FormatSink* sink) {
  FormatGpuFlagSet(value.bits, spec, sink);
  return {true};
}

}  // namespace webgpu
