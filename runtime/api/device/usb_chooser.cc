/*
 * Lets pages reach USB devices through the choice of the application's script and the grants of a
 * session. The delegate takes a frame's request and makes a chooser, which fetches the device
 * list, filters it, emits the session event and waits for the script's callback. A choice is
 * granted to the frame's origin first and then handed to the engine. Beside this, one observation
 * for each browser context passes device changes on to the engine's observers. Choosers and
 * observations belong to the delegate, and several of their notifications end in their own
 * deletion, so the order of steps in those methods matters.
 */
#include "runtime/api/device/usb_chooser.h"

#include <algorithm>

#include "base/feature_list.h"
#include "base/logging.h"
#include "engine/common/engine_features.h"
#include "runtime/api/device/device_chooser_context.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/isolate_environment.h"
#include "runtime/browser/permission_manager.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/renderer/process_warning.h"

namespace runtime {
namespace {

// Fills in host as soon as the origin can be split, even if the scheme then turns out wrong, so
// callers may use it only after true.
bool IsAddOnOrigin(const std::string& origin, std::string* host) {
  std::string scheme;
  return SplitOrigin(origin, &scheme, host) && scheme == kDeviceAccessScheme;
}

// Looks through every alternate of each configuration, not just the active one, so one matching
// setting anywhere is enough.
bool HasSmartCardInterface(const engine::UsbDeviceRecord& record) {
  for (const auto& configuration : record.configurations)
    for (const auto& interface : configuration.interfaces)
      for (const auto& setting : interface.alternates)
        if (setting.class_code == engine::kUsbSmartCardClass) return true;
  return false;
}

// Binary search by context pointer, which needs the entries sorted by it. The result is the entry
// or the place where it would be inserted, so callers must compare the key before they use it.
template <typename Observations>
auto FindObservation(Observations& observations, engine::BrowserContext* context) {
  return std::lower_bound(observations.begin(), observations.end(), context,
                          [](const auto& entry, engine::BrowserContext* key) { return entry.first < key; });
}

}  // namespace

// ---- the chooser ----

UsbDeviceChooser::UsbDeviceChooser(engine::FrameHost* frame, engine::UsbRequestOptions options,
                                   engine::UsbChooserCallback callback, engine::PageContents* page,
                                   base::WeakReference<UsbAccessDelegate> delegate)
    : options_(std::move(options)),
      callback_(std::move(callback)),
      origin_(DeviceOriginOf(frame->last_committed_url())),
      delegate_(std::move(delegate)),
      page_(page),
      frame_key_(frame),
      frame_process_id_(frame->renderer() ? frame->renderer()->id() : 0),
      frame_routing_id_(frame->routing_id()) {
  // Held weakly from here on, because the context can end while the application is still making up
  // its mind. Later steps then find null and answer with no device.
  UsbPermissionContext* context = UsbPermissionContext::Get(page->browser_context());
  context_ = context->GetWeakReference();
  page_->AddObserver(this);
  // The list arrives later, and the chooser may have been replaced or deleted by then. The weak
  // reference turns such a late answer into nothing.
  context->GetUsbDevices(base::BindOnce(
      [](base::WeakReference<UsbDeviceChooser> chooser, engine::UsbDeviceRecordList devices) {
        if (UsbDeviceChooser* alive = chooser.get()) alive->OnDeviceList(std::move(devices));
      },
      weak_factory_.GetWeakReference()));
}

// A request still open is answered with no device, so replacing or deleting a chooser never leaves
// the engine waiting. After an earlier answer this does nothing.
UsbDeviceChooser::~UsbDeviceChooser() {
  RunAnswer(nullptr);
  // observing_ is set only once the list has arrived and is cleared at the context's shutdown, so
  // a chooser that is not registered does not try to leave.
  if (UsbPermissionContext* context = context_.get(); context && observing_) context->RemoveUsbObserver(this);
  if (page_) page_->RemoveObserver(this);
}

// No filters means that every device is included, and an exclusion beats a filter. With filters
// empty and exclusions for 0x1209 and 0x046d, neither the blank device nor the keyboard of the
// tests is admitted.
bool UsbDeviceChooser::Admits(const engine::UsbDeviceRecord& record) const {
  const bool included =
      options_.filters.empty() || std::any_of(options_.filters.begin(), options_.filters.end(), [&](const auto& f) {
        return engine::UsbDeviceFilterMatches(f, record);
      });
  return included && std::none_of(options_.exclusion_filters.begin(), options_.exclusion_filters.end(),
                                  [&](const auto& f) { return engine::UsbDeviceFilterMatches(f, record); });
}

void UsbDeviceChooser::OnDeviceList(engine::UsbDeviceRecordList devices) {
  if (UsbPermissionContext* context = context_.get()) {
    // Registered only now, so that attach and detach events start with the list that the
    // application is about to be shown.
    context->AddUsbObserver(this);
    observing_ = true;
  }
  // Filtering may leave nothing. The event is still emitted then, with an empty array, and the
  // application can only decline.
  std::erase_if(devices, [&](const auto& record) { return !Admits(*record); });
  const bool prevented =
      page_ && EmitSessionEventWithValues(
                   page_->browser_context(), kChooseUsbDeviceEvent,
                   [&](v8::Isolate* isolate) -> std::vector<v8::Local<v8::Value>> {
                     v8::Local<v8::Context> script_context = isolate->GetCurrentContext();
                     v8::Local<v8::Array> list = v8::Array::New(isolate, static_cast<int>(devices.size()));
                     for (size_t i = 0; i < devices.size(); ++i)
                       list->Set(script_context, static_cast<uint32_t>(i),
                                 VariantValueViewToScript(isolate, UsbDeviceToObject(*devices[i])))
                           .Check();
                     ScriptDictionary details = ScriptDictionary::CreateEmpty(isolate);
                     details.SetValue("devices", list);
                     // Looked up again by its ids, as the frame may have gone while the list was
                     // fetched. The frame pointer kept at construction serves only as the key for
                     // deleting the chooser.
                     details.SetValue("frame", FrameToScript(isolate, engine::FrameHost::FromId(frame_process_id_,
                                                                                                 frame_routing_id_)));
                     // Script can hold on to this function longer than the chooser lives, so it
                     // carries a weak reference and a late call is ignored.
                     v8::Local<v8::Function> callback = OnceCallbackToScriptFunction(
                         isolate, base::BindOnce(
                                      [](base::WeakReference<UsbDeviceChooser> chooser, ScriptArguments* args) {
                                        UsbDeviceChooser* alive = chooser.get();
                                        if (!alive) return;
                                        v8::Local<v8::Value> first = args->At(0);
                                        std::string id;
                                        // Anything but a string, including a call without
                                        // arguments, leaves the id empty, and that counts as
                                        // choosing no device.
                                        if (first->IsString()) {
                                          v8::String::Utf8Value text(args->isolate(), first);
                                          if (*text) id.assign(*text, text.length());
                                        }
                                        alive->OnDeviceChosen(id);
                                      },
                                      weak_factory_.GetWeakReference()));
                     return {details.object(), callback};
                   });
  // Without a listener that prevents the default there is nobody to wait for. If the listener has
  // already called back during the event, the callback is spent and this has no effect.
  if (!prevented) RunAnswer(nullptr);
}

void UsbDeviceChooser::OnDeviceChosen(const std::string& device_id) {
  if (device_id.empty()) return RunAnswer(nullptr);
  UsbPermissionContext* context = context_.get();
  // Looked up at the moment of the answer, so a device unplugged since the event was emitted is
  // not found and ends in the warning below.
  const engine::UsbDeviceRecord* record = context ? context->GetUsbDeviceRecord(device_id) : nullptr;
  if (!record) {
    v8::Isolate* isolate = GetScriptIsolate();
    // The warning needs an entered script context. Without one it is skipped, but the request is
    // still answered.
    if (isolate && isolate->InContext())
      EmitProcessWarning(isolate, kUnknownUsbSelectionPrefix + device_id + kUnknownUsbSelectionSuffix,
                         kUnknownUsbSelectionWarning);
    return RunAnswer(nullptr);
  }
  // The record belongs to the context's cache, while the callback takes ownership of what it is
  // given, hence the copy.
  RunAnswer(record->Clone());
}

// Every path that ends a request comes through here. Whichever is first uses up the callback, and
// later calls return at once, so the engine hears exactly one answer.
void UsbDeviceChooser::RunAnswer(std::unique_ptr<engine::UsbDeviceRecord> device) {
  if (!callback_) return;
  UsbPermissionContext* context = context_.get();
  // Granted before the callback runs, so the permission is already in place when the engine acts
  // on the device.
  if (context && device) context->GrantUsbPermission(origin_, *device);
  // With the context gone no grant could be made, so the device is withheld as well and the answer
  // is none.
  std::move(callback_).Run(context ? std::move(device) : nullptr);
}

// The page argument is null for listeners when no script object can be had for the page, and
// nothing is emitted once the page is destroyed.
void UsbDeviceChooser::EmitDeviceEvent(const char* name, const engine::UsbDeviceRecord& record) {
  if (!page_) return;
  EmitSessionEventWithValues(page_->browser_context(), name, [&](v8::Isolate* isolate) -> std::vector<v8::Local<v8::Value>> {
    PageObjectHandle page = GetOrCreatePageObject(isolate, page_);
    return {VariantValueViewToScript(isolate, UsbDeviceToObject(record)),
            page.wrapper.IsEmpty() ? v8::Null(isolate).As<v8::Value>() : page.wrapper.As<v8::Value>()};
  });
}

// Only devices that could have been offered are announced: a chooser limited to class 3 stays
// silent when a stick is plugged in.
void UsbDeviceChooser::OnDeviceAdded(const engine::UsbDeviceRecord& record) {
  if (Admits(record)) EmitDeviceEvent(kUsbDeviceAttachedEvent, record);
}

// Not passed through the filters, unlike an added device, so listeners may hear of the removal of
// a device that was not offered to them.
void UsbDeviceChooser::OnDeviceRemoved(const engine::UsbDeviceRecord& record) {
  EmitDeviceEvent(kUsbDeviceDetachedEvent, record);
}

// The context is ending and needs no unregistering, so the destructor is told to leave that out.
void UsbDeviceChooser::OnContextShutdown() { observing_ = false; }

// May delete this very chooser when the frame is its own, so nothing can follow the call. For a
// frame without a chooser the delegate does nothing.
void UsbDeviceChooser::RenderFrameDeleted(engine::FrameHost* frame) {
  if (UsbAccessDelegate* delegate = delegate_.get()) delegate->DeleteChooserForFrame(frame);
}

void UsbDeviceChooser::OnPageDestroyed(engine::PageContents* page) {
  // Unregistered and cleared here, so that the destructor, which runs at the end of this method,
  // does not touch the destroyed page.
  page_->RemoveObserver(this);
  page_ = nullptr;
  RunAnswer(nullptr);
  // Last: this deletes the chooser.
  if (UsbAccessDelegate* delegate = delegate_.get()) delegate->DeleteChooserForFrame(frame_key_);
}

// ---- the observation ----

UsbContextObservation::UsbContextObservation(UsbAccessDelegate* delegate, engine::BrowserContext* context)
    : delegate_(delegate), context_(context), usb_context_(UsbPermissionContext::Get(context)) {
  // One registration with the session's context stands for all engine observers added to this
  // object.
  usb_context_->AddUsbObserver(this);
}

UsbContextObservation::~UsbContextObservation() {
  if (usb_context_) usb_context_->RemoveUsbObserver(this);
}

// Adding the same observer twice has no further effect, so it gets each change once and a single
// removal is enough.
void UsbContextObservation::AddObserver(engine::UsbDeviceObserver* observer) {
  if (!observers_.HasObserver(observer)) observers_.AddObserver(observer);
}

void UsbContextObservation::RemoveObserver(engine::UsbDeviceObserver* observer) { observers_.RemoveObserver(observer); }

void UsbContextObservation::OnDeviceAdded(const engine::UsbDeviceRecord& record) {
  observers_.ForEach([&](engine::UsbDeviceObserver* observer) { observer->OnDeviceAdded(record); });
}

void UsbContextObservation::OnDeviceRemoved(const engine::UsbDeviceRecord& record) {
  observers_.ForEach([&](engine::UsbDeviceObserver* observer) { observer->OnDeviceRemoved(record); });
}

void UsbContextObservation::OnDeviceManagerConnectionError() {
  observers_.ForEach([](engine::UsbDeviceObserver* observer) { observer->OnDeviceManagerConnectionError(); });
}

void UsbContextObservation::OnContextShutdown() {
  // Cleared before the deletion, because the delegate destroys this object in the next call and
  // the destructor would otherwise go back to the context that is shutting down. No member may be
  // used after that call.
  usb_context_ = nullptr;
  delegate_->DeleteObservation(context_);
}

// ---- the delegate ----

UsbAccessDelegate::UsbAccessDelegate() { choosers_.max_load_factor(1.0f); }

UsbAccessDelegate::~UsbAccessDelegate() {
  // Comes first so that choosers destroyed below can no longer reach the delegate and change the
  // map while it is being cleared. Their open requests are still answered with no device.
  weak_factory_.InvalidateWeakReferences();
  choosers_.clear();
  observations_.clear();
}

// Creates the observation on first use. The new entry goes in at the position the search returned,
// which keeps the order that later searches depend on.
UsbContextObservation* UsbAccessDelegate::GetContextObservation(engine::BrowserContext* context) {
  auto it = FindObservation(observations_, context);
  if (it != observations_.end() && it->first == context) return it->second.get();
  auto created = std::make_unique<UsbContextObservation>(this, context);
  UsbContextObservation* raw = created.get();
  observations_.insert(it, {context, std::move(created)});
  return raw;
}

// Does nothing for a context without an observation. When called from OnContextShutdown it
// destroys the caller.
void UsbAccessDelegate::DeleteObservation(engine::BrowserContext* context) {
  auto it = FindObservation(observations_, context);
  if (it != observations_.end() && it->first == context) observations_.erase(it);
}

// The permission manager gets the classes and returns those that stay protected. The origin and
// frame play no part, and a context that is not a session leaves the list as it was.
void UsbAccessDelegate::AdjustProtectedInterfaceClasses(engine::BrowserContext* context, const std::string& origin,
                                                        engine::FrameHost* frame, std::vector<uint8_t>* classes) {
  if (auto* session = dynamic_cast<SessionContext*>(context))
    *classes = session->GetOrCreatePermissionManager()->FilterProtectedDeviceClasses(*classes);
}

// The returned handle is null in both cases, because the chooser is kept in choosers_ under its
// frame and not by the caller. A frame without a page is answered with no device before this
// returns.
std::unique_ptr<engine::DeviceChooserHandle> UsbAccessDelegate::RunChooser(engine::FrameHost* frame,
                                                                           engine::UsbRequestOptions options,
                                                                           engine::UsbChooserCallback callback) {
  engine::PageContents* page = engine::PageContents::FromFrameHost(frame);
  if (!page) {
    std::move(callback).Run(nullptr);
    return nullptr;
  }
  // One chooser per frame: the older request gets its empty answer here, before the new chooser
  // starts to fetch its list.
  DeleteChooserForFrame(frame);
  choosers_[frame] =
      std::make_unique<UsbDeviceChooser>(frame, std::move(options), std::move(callback), page, GetWeakReference());
  return nullptr;
}

void UsbAccessDelegate::DeleteChooserForFrame(engine::FrameHost* frame) {
  auto it = choosers_.find(frame);
  if (it == choosers_.end()) return;
  // Taken out of the map before it is destroyed. Its destructor may run the engine's callback, and
  // if that leads back to the delegate, the map no longer has the entry.
  std::unique_ptr<UsbDeviceChooser> chooser = std::move(it->second);
  choosers_.erase(it);
}

UsbDeviceChooser* UsbAccessDelegate::GetChooserForTesting(engine::FrameHost* frame) const {
  auto it = choosers_.find(frame);
  return it == choosers_.end() ? nullptr : it->second.get();
}

bool UsbAccessDelegate::CanRequestDevicePermission(engine::BrowserContext* context, const std::string& origin) {
  auto* session = dynamic_cast<SessionContext*>(context);
  if (!session) return false;
  base::VariantValue::Dict details;
  // The origin travels twice, as an argument and inside the details. The frame is passed as null
  // because this question is asked for an origin and not for a certain frame.
  details["requestOrigin"] = base::VariantValue(origin);
  return session->GetOrCreatePermissionManager()->CheckPermissionWithDetails(kPermissionUsbDevice, nullptr, origin,
                                                                            base::VariantValue(std::move(details)));
}

void UsbAccessDelegate::RevokeDevicePermissionFromPage(engine::BrowserContext* context, const std::string& origin,
                                                       const engine::UsbDeviceRecord& record) {
  if (UsbPermissionContext* usb = UsbPermissionContext::Get(context)) usb->RevokeUsbPermission(origin, record);
}

// The pointer leads into the context's own records and is null for an unknown id. A caller that
// needs the record for longer has to copy it, as the chooser does.
const engine::UsbDeviceRecord* UsbAccessDelegate::GetDeviceRecord(engine::BrowserContext* context,
                                                                  const std::string& device_id) {
  UsbPermissionContext* usb = UsbPermissionContext::Get(context);
  return usb ? usb->GetUsbDeviceRecord(device_id) : nullptr;
}

// Listed add-ons get smart-card readers without any grant; host, scheme and interface class must
// all fit. Everything else falls through to the grants, so the listed add-on smart-card-bridge
// still needs one for a device that has only class 3.
bool UsbAccessDelegate::HasDevicePermission(engine::BrowserContext* context, engine::FrameHost* frame,
                                            const std::string& origin, const engine::UsbDeviceRecord& record) {
  std::string host;
  if (IsAddOnOrigin(origin, &host) &&
      std::any_of(std::begin(kSmartCardAddOnHosts), std::end(kSmartCardAddOnHosts),
                  [&](const char* allowed) { return host == allowed; }) &&
      HasSmartCardInterface(record))
    return true;
  UsbPermissionContext* usb = UsbPermissionContext::Get(context);
  return usb && usb->HasUsbPermission(origin, record);
}

// The callback runs in either case: with an empty list at once if there is no USB context,
// otherwise when the context has its devices.
void UsbAccessDelegate::GetDevices(engine::BrowserContext* context, engine::UsbDevicesCallback callback) {
  if (UsbPermissionContext* usb = UsbPermissionContext::Get(context))
    usb->GetUsbDevices(std::move(callback));
  else
    std::move(callback).Run(engine::UsbDeviceRecordList());
}

// A null context is ignored. Otherwise this can create the observation, whereas RemoveObserver
// only looks for one that exists.
void UsbAccessDelegate::AddObserver(engine::BrowserContext* context, engine::UsbDeviceObserver* observer) {
  if (context) GetContextObservation(context)->AddObserver(observer);
}

void UsbAccessDelegate::RemoveObserver(engine::BrowserContext* context, engine::UsbDeviceObserver* observer) {
  auto it = FindObservation(observations_, context);
  if (it != observations_.end() && it->first == context) it->second->RemoveObserver(observer);
}

// Goes by the scheme alone: with the feature on, any add-on host passes, not just the smart-card
// ones. The host is split off only because the helper needs somewhere to put it.
bool UsbAccessDelegate::IsServiceWorkerAllowedForOrigin(const std::string& origin) {
  std::string host;
  return base::FeatureList::IsEnabled(engine::features::kAddOnDeviceAccess) && IsAddOnOrigin(origin, &host);
}

// Refuses a missing page, a guest page and a page whose main frame is on the brontile scheme. A
// page without a main frame, or with an origin that cannot be split, is let through.
bool UsbAccessDelegate::PageMayUseUsb(engine::PageContents* page) {
  if (!page || page->page_kind() == engine::PageKind::kGuest) return false;
  engine::FrameHost* main = page->main_frame();
  std::string scheme, host;
  return !(main && SplitOrigin(DeviceOriginOf(main->last_committed_url()), &scheme, &host) && scheme == "brontile");
}

}  // namespace runtime
