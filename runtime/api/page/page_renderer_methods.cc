// The page class's methods of its renderer and media state: identity, crash state, background
// throttling, audio, and the renderer preferences for real-time communication. A change of the
// preferences reaches the renderer only when a value really changed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <optional>
#include <cstring>
#include <memory>
#include <string>

#include "engine/browser/renderer_host.h"
#include "base/process/process.h"
#include "base/task/task_runner.h"
#include "base/threading/scoped_blocking_call.h"
#include "ipc/core/core.h"
#include "runtime/common/framework_interfaces.h"
#include "platform/process_metrics.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/page_save.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/common/script_promise.h"
#include "runtime/renderer/process_bindings.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/wrapped_object.h"
#include "runtime/common/script_error_thrower.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// The three port range messages match the order of the checks in SetRtcUdpPortRange: shape, then
// bounds, then order.
constexpr char kPortRangeShapeMessage[] = "The port range needs integer min and max values";
constexpr char kPortRangeBoundsMessage[] =
    "The port range's max must lie in 1 to 65535, and min may be 0 only when max is 0 too";
constexpr char kPortRangeOrderMessage[] = "The port range's max must not be below its min";
constexpr char kRelativeSavePathMessage[] = "Path must be absolute";
constexpr char kNoMainFrameMessage[] = "The page has no main frame";
constexpr char kMemoryDumpFailedMessage[] = "Failed to read the memory figures of the renderer process";

// Completed with the system's text for the failed open.
constexpr char kHeapSnapshotFileMessage[] = "Failed to take heap snapshot with file error: ";
constexpr char kHeapSnapshotNoFrameMessage[] = "Failed to take heap snapshot: the page has no main frame";
constexpr char kHeapSnapshotFrameGoneMessage[] = "Failed to take heap snapshot: the main frame is not live";
constexpr char kHeapSnapshotFailedMessage[] = "Failed to take heap snapshot";

// The exit code of a renderer ended by terminateRenderer.
constexpr int32_t kTerminatedRendererExitCode = 2;

// An integer value of a dictionary key: a script number without a fractional part.
bool ReadIntegerKey(const ScriptDictionary& dictionary, const char* key, double* out) {
  v8::Local<v8::Value> value;
  // Strings are not converted: "5000" is refused although it looks like a number. `out` is written
  // only on success.
  if (!ScriptDictionaryGet(dictionary, DictionaryKey::FromString(key), &value) || !value->IsNumber()) return false;
  const double number = value.As<v8::Number>()->Value();
  // The finiteness test is needed beside the other one, since infinity is equal to its own
  // truncation. 5000 and 5000.0 pass, while 5000.5, NaN and infinity do not.
  if (!std::isfinite(number) || std::trunc(number) != number) return false;
  *out = number;
  return true;
}

}  // namespace

// A destroyed wrapper is ruled out before it is unwrapped. Identity is decided by id and not by
// address, and a value that is no page object at all gives false without an error.
bool PageObject::IsSamePage(v8::Local<v8::Value> other) {
  if (other.IsEmpty() || !other->IsObject() || IsScriptWrapperDestroyed(other.As<v8::Object>())) return false;
  PageObject* object = UnwrapScriptObjectAs<PageObject>(isolate_, other);
  return object && object->id_ == id_;
}

bool PageObject::IsCrashed() { return page_ && page_->IsCrashed(); }

void PageObject::TerminateRenderer() {
  engine::RendererHost* renderer = page_ ? page_->renderer() : nullptr;
  // A renderer that has already ended is left alone, as is a page without one.
  if (renderer && renderer->is_alive()) renderer->Shutdown(kTerminatedRendererExitCode);
}

// The memory is read during the call itself; only the settling of the promise is put off to a
// later task. The figures therefore describe the moment of the call.
v8::Local<v8::Promise> PageObject::GetRendererMemoryInfo() {
  ScriptPromise promise(isolate_);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  engine::FrameHost* frame = page_ ? page_->main_frame() : nullptr;
  if (!frame || !frame->renderer()) {
    RejectScriptPromiseWithError(promise, kNoMainFrameMessage);
    return handle;
  }
  // A renderer without a process of its own runs in this one.
  const base::ProcessId pid = frame->renderer()->pid() ? frame->renderer()->pid() : base::GetCurrentProcessId();
  // Constructed in place so the platform call has a struct to fill, then emptied on failure. The
  // emptiness is how the posted task learns that the reading failed.
  std::optional<platform::ProcessMemoryFootprint> footprint(std::in_place);
  if (!platform::GetProcessMemoryFootprint(pid, &*footprint)) footprint.reset();
  // The figures are handed over later, as a dump service's would be.
  base::GetCurrentTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](ScriptPromise promise, std::optional<platform::ProcessMemoryFootprint> footprint) {
            // The failure is reported from the task too, so script sees the rejection at the same
            // point as it would see a result.
            if (!footprint) {
              RejectScriptPromiseWithError(promise, kMemoryDumpFailedMessage);
              return;
            }
            internal::SettleScriptPromise(promise, true, [&](v8::Isolate* isolate) -> v8::Local<v8::Value> {
              return MemoryFootprintToScript(isolate, *footprint);
            });
          },
          std::move(promise), footprint));
  return handle;
}

// The file is opened here and its descriptor is sent to the renderer, which writes the snapshot
// and answers with a flag. The steps are open, check the frame, wrap the descriptor, call; each
// failure on the way rejects the promise and must deal with the descriptor in its current form.
v8::Local<v8::Promise> PageObject::WriteHeapSnapshot(base::FilePath path) {
  ScriptPromise promise(isolate_);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  int fd = -1;
  {
    // The scope covers the open alone, the one step that may wait on the disk.
    base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::WILL_BLOCK);
    // O_CLOEXEC keeps the descriptor out of programs started by this process. O_TRUNC empties an
    // existing file right away, even if a later step fails.
    fd = ::open(path.value().c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    RejectScriptPromiseWithError(promise, kHeapSnapshotFileMessage + std::string(std::strerror(errno)));
    return handle;
  }
  engine::FrameHost* frame = page_ ? page_->main_frame() : nullptr;
  // From here until the wrapping succeeds, this function owns the raw descriptor, so each early
  // return has to close it.
  if (!frame || !frame->renderer() || !frame->renderer()->is_alive()) {
    ::close(fd);
    // A frame that exists but has no live renderer is told apart from a page with no frame.
    RejectScriptPromiseWithError(promise, frame ? kHeapSnapshotFrameGoneMessage : kHeapSnapshotNoFrameMessage);
    return handle;
  }
  ipc::core::PlatformHandleRecord record{sizeof(ipc::core::PlatformHandleRecord), ipc::core::kPlatformHandleFd,
                                         static_cast<uint64_t>(fd)};
  ipc::core::IpcHandle wrapped = 0;
  // On failure the descriptor is still ours to close. After success it is reached only through
  // `wrapped`, and closing the raw number as well could hit an unrelated file that has since
  // received it.
  if (ipc::core::WrapPlatformHandle(&record, nullptr, &wrapped) != ipc::core::kOk) {
    ::close(fd);
    RejectScriptPromiseWithError(promise, kHeapSnapshotFailedMessage);
    return handle;
  }
  // The endpoint lives until the renderer has answered.
  auto remote = std::make_shared<engine::ChannelRemote>(frame->BindRendererInterface(kFrameworkRendererInterface));
  engine::PayloadWriter payload;
  payload.Handle(wrapped);
  // Shared because two places may settle it: the reply callback, and the check below for a call
  // that could not be sent.
  auto shared_promise = std::make_shared<ScriptPromise>(std::move(promise));
  const bool sent = remote->Call(kWriteHeapSnapshotMethod, std::move(payload),
                                 base::BindOnce(
                                     [](std::shared_ptr<engine::ChannelRemote> keep,
                                        std::shared_ptr<ScriptPromise> promise, std::string reply) {
                                       engine::PayloadReader reader(reply);
                                       bool written = false;
                                       // Success needs a readable flag, nothing after it in the
                                       // reply, and the flag set. A short, overlong or negative
                                       // answer rejects the promise.
                                       if (reader.Bool(&written) && reader.AtEnd() && written)
                                         ResolveScriptPromiseWithUndefined(*promise);
                                       else
                                         RejectScriptPromiseWithError(*promise, kHeapSnapshotFailedMessage);
                                     },
                                     remote, shared_promise));
  // A promise that is already empty is skipped, so a failed send does not touch one that is no
  // longer there to reject.
  if (!sent && !shared_promise->IsEmpty()) RejectScriptPromiseWithError(*shared_promise, kHeapSnapshotFailedMessage);
  return handle;
}

v8::Local<v8::Value> PageObject::SavePage(base::FilePath path, std::string type_name, ScriptArguments* args) {
  SavePageType type;
  // An unknown type is a mistake in the call and throws, before any promise exists; that is why
  // the method can return `undefined`. A relative path, by contrast, rejects the promise.
  if (!SavePageTypeFromName(type_name, &type)) {
    args->ThrowTypeError("The save type must be one of HTMLOnly, HTMLComplete and MHTML");
    return v8::Undefined(isolate_);
  }
  ScriptPromise promise(isolate_);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  if (!path.IsAbsolute()) {
    RejectScriptPromiseWithError(promise, kRelativeSavePathMessage);
    return handle;
  }
  SavePageRequest(page_, std::move(promise)).Start(path, type);
  return handle;
}

void PageObject::Focus() {
  if (!page_) return;
  // In a window of several pages the keyboard goes where the focused view is: this page's view
  // takes it from the others, as a click on it would.
  if (NativeWindow* window = owner_window()) window->FocusPageView(page_);
  // Done after the window has moved its focus to this view, and also for a page that has no owner
  // window.
  page_->SetFocused(true);
}

bool PageObject::IsFocused() {
  // A page without a document has no view to focus.
  if (!page_ || !page_->main_frame()) return false;
  // Background pages skip the window test. For other pages a hidden window means not focused,
  // whatever the page itself says; without a window the page's own state decides.
  if (type_ != PageType::kBackgroundPage) {
    if (NativeWindow* window = owner_window(); window && !window->IsVisible()) return false;
  }
  return page_->IsFocused();
}

v8::Local<v8::Value> PageObject::GetStoredWebPreferences() {
  const WebPreferences* preferences = page_ ? WebPreferences::FromPage(page_) : nullptr;
  // Covers both a page object without a page and a page that has no preferences attached.
  if (!preferences) return v8::Undefined(isolate_);
  return VariantValueViewToScript(isolate_, preferences->last_preferences());
}

v8::Local<v8::Value> PageObject::GetHostPage() {
  v8::Local<v8::Object> wrapper;
  // Null stands for a page without an embedder and also for an embedder whose script wrapper can
  // no longer be had.
  if (!embedder_ || !embedder_->GetWrapperHandle().ToLocal(&wrapper)) return v8::Null(isolate_);
  return wrapper;
}

// Pages draw no pixels of their own yet: there is no image under any point to copy.
void PageObject::CopyImageAt(int32_t x, int32_t y) {}

// Answered from this object's own flag, so it works without a page.
bool PageObject::IsBackgroundThrottlingEnabled() { return throttle_when_hidden_; }

void PageObject::SetBackgroundThrottled(bool throttled) {
  // The flag is stored before anything else and is kept even when the early return below skips the
  // page's own switches.
  throttle_when_hidden_ = throttled;
  if (NativeWindow* window = owner_window()) window->UpdateAttachedPageState();
  if (!page_ || !page_->main_frame()) return;
  // The main frame's host is exempt from hidden-page throttling unless throttling is allowed,
  // and the page's own switch follows the flag; a hidden page's renderer hears the outcome now.
  page_->SetExemptFromHiddenThrottling(!throttled);
  page_->SetBackgroundThrottling(throttled);
  if (page_->is_hidden()) page_->WasHidden();
}

void PageObject::SetMuted(bool muted) {
  if (page_) page_->SetAudioMuted(muted);
}

bool PageObject::IsMuted() { return page_ && page_->IsAudioMuted(); }

bool PageObject::IsPlayingAudio() { return page_ && page_->IsCurrentlyAudible(); }

// Reads the override alone and does not fall back to a default user agent.
std::string PageObject::GetUserAgent() { return page_ ? page_->user_agent_override() : std::string(); }

std::string PageObject::GetRtcAddressPolicy() {
  return page_ ? page_->renderer_preferences().address_policy : std::string();
}

void PageObject::SetRtcAddressPolicy(std::string policy) {
  // An equal value returns before the preferences are touched, so setting the same policy twice
  // sends nothing the second time.
  if (!page_ || page_->renderer_preferences().address_policy == policy) return;
  page_->GetMutableRendererPreferences()->address_policy = std::move(policy);
  // The sync has to follow the assignment, or the renderer would be sent the old policy.
  page_->SyncRendererPreferences();
}

v8::Local<v8::Value> PageObject::GetRtcUdpPortRange() {
  v8::Local<v8::Object> range = v8::Object::New(isolate_);
  // Without a page the range reads 0 to 0. The object is new on each call, so changing it in
  // script has no effect until it is passed to the setter.
  const uint16_t min = page_ ? page_->renderer_preferences().udp_port_min : 0;
  const uint16_t max = page_ ? page_->renderer_preferences().udp_port_max : 0;
  ScriptDictionary dictionary(isolate_, range);
  dictionary.SetValue("min", v8::Integer::New(isolate_, min));
  dictionary.SetValue("max", v8::Integer::New(isolate_, max));
  return range;
}

void PageObject::SetRtcUdpPortRange(v8::Local<v8::Value> value) {
  ScriptErrorThrower thrower(isolate_);
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate_);
  // The values stay doubles until all checks have passed. Narrowed to 16 bits too early, 65536
  // could no longer be recognised as too large.
  double min = 0, max = 0;
  if (!ConvertValueToDictionary(isolate_, value, &dictionary) || !ReadIntegerKey(dictionary, "min", &min) ||
      !ReadIntegerKey(dictionary, "max", &max)) {
    thrower.ThrowError(kPortRangeShapeMessage);
    return;
  }
  // 0 to 0 passes, while 0 to 5000, -1 to 10 and 5000 to 70000 are refused. 5000 to 0 gets through
  // here and is caught by the order check below.
  if ((min == 0 && max != 0) || max > 65535 || min < 0) {
    thrower.ThrowError(kPortRangeBoundsMessage);
    return;
  }
  if (max < min) {
    thrower.ThrowError(kPortRangeOrderMessage);
    return;
  }
  // Comes after the checks, so a bad range throws even when there is no page to apply it to.
  if (!page_) return;
  engine::RendererPreferences* preferences = page_->GetMutableRendererPreferences();
  const auto new_min = static_cast<uint16_t>(min), new_max = static_cast<uint16_t>(max);
  // Both ends must match for the call to be a no-op; if just one differs, both are written and
  // synced together.
  if (preferences->udp_port_min == new_min && preferences->udp_port_max == new_max) return;
  preferences->udp_port_min = new_min;
  preferences->udp_port_max = new_max;
  page_->SyncRendererPreferences();
}

}  // namespace runtime
