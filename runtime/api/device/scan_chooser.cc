/*
 * Turns the reports of a device scan into page events and answers the engine through one handler;
 * separately, it puts a frame's device request to the permission manager and passes the answer
 * back. In the chooser, SetAdapterPresence cancels or sets rescan_, ShowDiscoveryState derives
 * refreshing_ from it, and AddOrUpdateDevice drops reports while refreshing_ is set. The last two
 * call Emit, which sends the whole of devices_, and may give a default answer when it returns
 * false. The request path shares no state with the choosers.
 */
#include "runtime/api/device/scan_chooser.h"

#include <utility>
#include <vector>

#include "base/strings/utf.h"
#include "engine/browser/page_contents.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/isolate_environment.h"
#include "runtime/browser/permission_manager.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {
namespace {

bool IsWhiteSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}

}  // namespace

const char* RequestKindText(int32_t kind) {
  switch (kind) {
    case 0:
      return kRequestKindTexts[0];
    case 1:
      return kRequestKindTexts[1];
    case 4:
      return kRequestKindTexts[2];
    // The kind is not an index: 4 picks entry 2, while 2, 3 and negative values land here.
    default:
      return kRequestKindTexts[3];
  }
}

// Works on UTF-16 because some white space, such as 0x3000, takes several bytes in UTF-8. Inner
// white space stays: " 12 34 " has 7 units, start stops at 1 and end at 6, which leaves the 5
// units "12 34". White space alone moves start up to end and gives an empty string.
std::string TrimRequestText(const std::string& text) {
  std::u16string wide = base::Utf8ToUtf16(text);
  size_t start = 0, end = wide.size();
  while (start < end && IsWhiteSpace(wide[start])) ++start;
  while (end > start && IsWhiteSpace(wide[end - 1])) --end;
  return base::Utf16ToUtf8(wide.substr(start, end - start));
}

// ---- the scan chooser ----

ScanDeviceChooser::ScanDeviceChooser(WrapperGetter wrapper, engine::ScanChooserEventHandler handler)
    : wrapper_(std::move(wrapper)), handler_(std::move(handler)) {}

ScanDeviceChooser::~ScanDeviceChooser() = default;

void ScanDeviceChooser::SetAdapterPresence(int32_t presence) {
  if (presence == engine::kAdapterReady) {
    rescan_ = true;
  } else if (presence == engine::kAdapterAbsent || presence == engine::kAdapterMissing ||
             presence == engine::kAdapterPoweredOff) {
    handler_.Run(engine::kScanChooserCancelled, std::string());
  }
}

void ScanDeviceChooser::ShowDiscoveryState(int32_t state) {
  if (state == engine::kDiscoveryFailedToStart) {
    refreshing_ = false;
    handler_.Run(engine::kScanChooserCancelled, std::string());
    return;
  }
  // rescan_ is never cleared once set. With it, the first scanning report turns refreshing_ on and
  // a second one, with no finish between them, turns it off; without it, refreshing_ goes off. So
  // after kAdapterReady, devices reported between the first and the second scanning report are
  // dropped and later ones are kept.
  if (state == engine::kDiscoveryScanning) refreshing_ = rescan_ && !refreshing_;
  if (state == engine::kDiscoveryFinished) refreshing_ = false;
  // The event goes out for an unfinished scan and an empty list too, but whether it was prevented
  // counts only once the scan has finished. A prevented event then leaves the request waiting for
  // select.
  const bool prevented = Emit();
  if (state != engine::kDiscoveryFinished || prevented) return;
  if (devices_.empty())
    handler_.Run(engine::kScanChooserCancelled, std::string());
  else
    handler_.Run(engine::kScanChooserSelected, devices_.begin()->first);
}

void ScanDeviceChooser::AddOrUpdateDevice(const std::string& device_id, bool update_name,
                                          const std::u16string& name) {
  if (refreshing_) return;
  // try_emplace leaves a known device's name alone. A repeated report without update_name ends
  // silently; one with it emits again even if the name is the same.
  auto [it, inserted] = devices_.try_emplace(device_id, name);
  if (!inserted) {
    if (!update_name) return;
    it->second = name;
  }
  if (!Emit()) handler_.Run(engine::kScanChooserSelected, device_id);
}

// False also stands for an event that could not be sent (no isolate, page object, event or
// function), so callers then act as if no application were listening.
bool ScanDeviceChooser::Emit() {
  v8::Isolate* isolate = GetScriptIsolate();
  if (!isolate) return false;
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper = wrapper_ ? wrapper_.Run() : v8::Local<v8::Object>();
  if (wrapper.IsEmpty()) return false;
  v8::Local<v8::Context> context = wrapper->GetCreationContextChecked();
  v8::Context::Scope scope(context);
  v8::Local<v8::Array> list = v8::Array::New(isolate, static_cast<int>(devices_.size()));
  uint32_t index = 0;
  for (const auto& [id, name] : devices_) {
    ScriptDictionary device = ScriptDictionary::CreateEmpty(isolate);
    device.SetValue(kScanDeviceNameKey, WideStringToScript(isolate, name));
    device.Set("deviceId", id);
    list->Set(context, index++, device.object()).Check();
  }
  // Once: later calls do nothing; a call whose argument is no string throws and leaves it open.
  auto used = std::make_shared<bool>(false);
  // Binds copies of the handler and the flag, not the chooser, so the function does not depend on
  // the chooser's lifetime. The flag is made anew for each emission and guards just the function
  // sent with it.
  v8::Local<v8::Function> select = WrapNativeCallbackAsFunction(
      isolate,
      base::BindRepeating(
          [](engine::ScanChooserEventHandler handler, std::shared_ptr<bool> used, ScriptArguments* args) {
            if (*used) return;
            std::string id;
            if (!args->GetNext(&id)) {
              args->ThrowArgumentsConversionError();
              return;
            }
            *used = true;
            if (id.empty())
              handler.Run(engine::kScanChooserCancelled, std::string());
            else
              handler.Run(engine::kScanChooserSelected, id);
          },
          handler_, used),
      /*one_time=*/false);
  CreatedEvent event = CreateEmittedEvent(isolate);
  if (event.wrapper.IsEmpty() || select.IsEmpty()) return false;
  CallScriptMethodWithArgs(isolate, wrapper, "emit",
                           {StringToScript(isolate, kScanDeviceSelectionEvent), event.wrapper, list, select});
  return event.event->default_prevented();
}

// ---- the delegate ----

std::unique_ptr<engine::ScanChooser> ScanChooserDelegate::CreateScanDeviceChooser(
    engine::FrameHost* frame, engine::ScanChooserEventHandler handler) {
  if (!engine::PageContents::FromFrameHost(frame)) return nullptr;
  // Runs at each emission: a frame that has gone or a page without an object gives an empty
  // handle, and Emit then returns false.
  auto wrapper = [](base::WeakReference<engine::FrameHost> frame) -> v8::Local<v8::Object> {
    engine::FrameHost* alive = frame.get();
    PageObject* object = alive ? FindPageObjectForContents(alive->page()) : nullptr;
    return object ? object->GetExistingWrapper() : v8::Local<v8::Object>();
  };
  return std::make_unique<ScanDeviceChooser>(base::BindRepeating(wrapper, frame->GetWeakReference()),
                                             std::move(handler));
}

void ScanChooserDelegate::EmitRequest(engine::FrameHost* frame, const std::u16string& subject,
                                      engine::DeviceRequestCallback callback, int32_t kind,
                                      const std::optional<std::string>& text) {
  engine::PageContents* page = engine::PageContents::FromFrameHost(frame);
  auto* session = page ? dynamic_cast<SessionContext*>(page->browser_context()) : nullptr;
  // Never asked: the callback goes unrun.
  if (!session) return;
  base::VariantValue::Dict details;
  details[kRequestSubjectKey] = base::VariantValue(base::Utf16ToUtf8(subject));
  details[kRequestKindKey] = base::VariantValue(RequestKindText(kind));
  base::VariantValue::Dict frame_details;
  frame_details["processId"] = base::VariantValue(frame->renderer() ? frame->renderer()->id() : 0);
  frame_details["routingId"] = base::VariantValue(static_cast<int>(frame->routing_id()));
  frame_details["url"] = base::VariantValue(frame->last_committed_url());
  frame_details["isMainFrame"] = base::VariantValue(frame->is_main_frame());
  details[kRequestFrameKey] = base::VariantValue(std::move(frame_details));
  if (text) details[kRequestTextKey] = base::VariantValue(*text);
  // The weak reference is a plain argument of a static function, so OnRequestAnswered has to check
  // it itself.
  session->GetOrCreatePermissionManager()->ConfirmDeviceRequest(
      base::VariantValue(std::move(details)),
      base::BindOnce(&ScanChooserDelegate::OnRequestAnswered, GetWeakReference(), std::move(callback)));
}

void ScanChooserDelegate::OnRequestAnswered(base::WeakReference<ScanChooserDelegate> delegate,
                                            engine::DeviceRequestCallback callback, base::VariantValue answer) {
  // Starts as a refusal, which stands unless the confirmed value is the boolean true; the number 1
  // does not count. The text is read regardless: {confirmed: false, pin: " 0420 "} gives result 1
  // with "0420".
  int32_t result = 1;
  std::string text;
  if (answer.is_dict()) {
    const base::VariantValue::Dict& dict = answer.GetDict();
    if (auto it = dict.find(kRequestConfirmedKey); it != dict.end() && it->second.is_bool() && it->second.GetBool())
      result = 0;
    if (auto it = dict.find(kRequestTextKey); it != dict.end() && it->second.is_string())
      text = TrimRequestText(it->second.GetString());
  }
  if (!delegate.get()) return;
  std::move(callback).Run(result, std::move(text));
}

}  // namespace runtime
