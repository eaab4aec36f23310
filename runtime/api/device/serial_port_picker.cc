/*
 * Lets an application pick one serial port for a frame's request, and passes port changes on to
 * the engine's observers. The delegate owns one picker per frame and one observation per browser
 * context. A picker takes the list of ports, offers the acceptable ones in a later task and sends
 * its outcome through RunAnswer, which records the grant and runs the callback once. Both kinds of
 * object can be deleted by the delegate from inside their own notifications, so that call comes
 * last there. Requests and grant questions first pass PortOriginForFrame, which ties the frame to
 * the main frame's origin.
 */
#include "runtime/api/device/serial_port_picker.h"

#include <algorithm>

#include "base/location.h"
#include "base/logging.h"
#include "base/task/task_runner.h"
#include "runtime/api/device/device_chooser_context.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/permission_manager.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/tree_conversion.h"

namespace runtime {

namespace {

// A sub-frame's about: document has the origin of the frame that made it.
std::string FrameOrigin(engine::FrameHost* frame) {
  while (frame->parent() && frame->last_committed_url().starts_with("about:")) frame = frame->parent();
  // The climb ends at the first document that is not about: or at the top frame. An about:blank
  // frame inside an about:srcdoc frame of a page thus yields the page's origin, two steps up.
  return DeviceOriginOf(frame->last_committed_url());
}

}  // namespace

// True for the main frame and for sub-frames that share its origin. The outputs are written on the
// way, so a sub-frame of another origin gets false with the page and the main frame's origin
// already filled in. Callers have to test the result before they use either.
bool PortOriginForFrame(engine::FrameHost* frame, engine::PageContents** page, std::string* origin) {
  *page = frame ? engine::PageContents::FromFrameHost(frame) : nullptr;
  engine::FrameHost* main = *page ? (*page)->main_frame() : nullptr;
  if (!main) return false;
  *origin = DeviceOriginOf(main->last_committed_url());
  return frame == main || FrameOrigin(frame) == *origin;
}

// ---- the picker ----

SerialPortPicker::SerialPortPicker(engine::FrameHost* frame, std::vector<engine::PortFilterRecord> filters,
                                   engine::SerialPortPickCallback callback, engine::PageContents* page,
                                   base::WeakReference<SerialAccessDelegate> delegate)
    : filters_(std::move(filters)),
      callback_(std::move(callback)),
      delegate_(std::move(delegate)),
      page_(page),
      frame_key_(frame),
      frame_process_id_(frame->renderer() ? frame->renderer()->id() : 0),
      frame_routing_id_(frame->routing_id()) {
  page_->AddObserver(this);
  if (engine::FrameHost* main = page->main_frame()) origin_ = DeviceOriginOf(main->last_committed_url());
  SerialPortRegistry* registry = SerialPortRegistry::Get(page->browser_context());
  CHECK(registry);
  registry_ = registry->GetWeakReference();
  engine::SerialPortManager* manager = registry->ConnectedPortManager();
  // GetPorts runs now, but the list is handled in a later task, once the constructor has returned
  // and OpenPortPicker has stored the picker. The weak reference drops the list if the picker goes
  // first. A port added in between enters candidates_ through OnPortAdded, ahead of the sorted
  // list.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce([](base::WeakReference<SerialPortPicker> picker,
                        engine::SerialPortRecordList ports) {
        if (SerialPortPicker* alive = picker.get()) alive->OnPortList(std::move(ports));
      }, weak_factory_.GetWeakReference(), manager->GetPorts()));
  registry->AddRegistryObserver(this);
  observing_ = true;
}

SerialPortPicker::~SerialPortPicker() {
  // A picker deleted before its answer still completes the request, with no port; after an answer
  // this does nothing. The steps below skip what was already let go: observing_ is false after the
  // registry's shutdown, page_ null after the page's end.
  RunAnswer(nullptr);
  weak_factory_.InvalidateWeakReferences();
  if (SerialPortRegistry* registry = registry_.get(); registry && observing_) registry->RemoveRegistryObserver(this);
  if (page_) page_->RemoveObserver(this);
}

void SerialPortPicker::OnPortList(engine::SerialPortRecordList ports) {
  std::stable_sort(ports.begin(), ports.end(),
                   [](const auto& a, const auto& b) { return a->PortName() < b->PortName(); });
  for (auto& port : ports)
    if (engine::PortIsAcceptable(filters_, *port)) candidates_.push_back(std::move(port));
  const bool prevented =
      page_ && EmitSessionEventWithValues(
                   page_->browser_context(), kSelectSerialPortEvent,
                   [&](v8::Isolate* isolate) -> std::vector<v8::Local<v8::Value>> {
                     v8::Local<v8::Context> script_context = isolate->GetCurrentContext();
                     v8::Local<v8::Array> list = v8::Array::New(isolate, static_cast<int>(candidates_.size()));
                     for (size_t i = 0; i < candidates_.size(); ++i) {
                       if (!list->Set(script_context, static_cast<uint32_t>(i),
                                      VariantValueViewToScript(isolate, PortToObject(*candidates_[i])))
                                .FromMaybe(false))
                         LOG(ERROR) << "A serial port could not be stored in the list";
                     }
                     PageObjectHandle page = GetOrCreatePageObject(isolate, page_);
                     // The function may be called long after the event, so it holds a weak
                     // reference and does nothing once the picker has gone. A call without a
                     // string, or with one that cannot be converted, leaves id empty, which
                     // PickPort takes as a cancel.
                     v8::Local<v8::Function> pick = OnceCallbackToScriptFunction(
                         isolate, base::BindOnce(
                                      [](base::WeakReference<SerialPortPicker> picker, ScriptArguments* args) {
                                        SerialPortPicker* alive = picker.get();
                                        if (!alive) return;
                                        v8::Local<v8::Value> first = args->At(0);
                                        std::string id;
                                        if (first->IsString()) {
                                          v8::String::Utf8Value text(args->isolate(), first);
                                          if (*text) id.assign(*text, text.length());
                                        }
                                        alive->PickPort(id);
                                      },
                                      weak_factory_.GetWeakReference()));
                     return {list,
                             page.wrapper.IsEmpty() ? v8::Null(isolate).As<v8::Value>() : page.wrapper.As<v8::Value>(),
                             pick};
                   });
  // If a listener picked a port during the event without preventing the default, callback_ is
  // already used up and this changes nothing.
  if (!prevented) RunAnswer(nullptr);
}

void SerialPortPicker::PickPort(const std::string& port_id) {
  if (port_id.empty()) return RunAnswer(nullptr);
  // Only ports still in candidates_ count: an unknown id, or that of a port removed since the
  // event, ends the request with no port, like a cancel.
  auto it = std::find_if(candidates_.begin(), candidates_.end(),
                         [&](const auto& port) { return port->TokenText() == port_id; });
  if (it == candidates_.end()) return RunAnswer(nullptr);
  RunAnswer((*it)->Clone());
}

// The first call wins: running the callback empties callback_, so a later call from the
// destructor, the shutdown or a late pick returns at once.
void SerialPortPicker::RunAnswer(std::unique_ptr<engine::SerialPortRecord> port) {
  if (!callback_) return;
  SerialPortRegistry* registry = registry_.get();
  // Without the registry no grant can be recorded, so the port is withheld.
  if (!registry) port = nullptr;
  // The grant is recorded before the callback runs, so whoever receives the port finds it in
  // place. The frame is looked up by its ids because frame_key_ may outlive the frame; that
  // pointer serves only for comparison and as a map key.
  if (port)
    registry->RecordPortGrant(origin_, *port, engine::FrameHost::FromId(frame_process_id_, frame_routing_id_));
  std::move(callback_).Run(std::move(port));
}

void SerialPortPicker::EmitPortEvent(const char* name, const engine::SerialPortRecord& port) {
  if (!page_) return;
  EmitSessionEventWithValues(page_->browser_context(), name, [&](v8::Isolate* isolate) -> std::vector<v8::Local<v8::Value>> {
    PageObjectHandle page = GetOrCreatePageObject(isolate, page_);
    return {VariantValueViewToScript(isolate, PortToObject(port)),
            page.wrapper.IsEmpty() ? v8::Null(isolate).As<v8::Value>() : page.wrapper.As<v8::Value>()};
  });
}

void SerialPortPicker::OnPortAdded(const engine::SerialPortRecord& port) {
  if (!engine::PortIsAcceptable(filters_, port)) return;
  // Added before the event, so a listener that picks the new port at once finds it. It goes to the
  // end, outside the order by name that OnPortList set up.
  candidates_.push_back(port.Clone());
  EmitPortEvent(kSerialPortAddedEvent, port);
}

void SerialPortPicker::OnPortRemoved(const engine::SerialPortRecord& port) {
  const std::string token = port.TokenText();
  // Matches by token, since candidates_ holds the picker's own records. A port the filters
  // rejected is not found and leaves without an event.
  auto it = std::find_if(candidates_.begin(), candidates_.end(),
                         [&](const auto& candidate) { return candidate->TokenText() == token; });
  if (it == candidates_.end()) return;
  EmitPortEvent(kSerialPortRemovedEvent, port);
  candidates_.erase(it);
}

void SerialPortPicker::OnRegistryShutdown() {
  // Keeps the destructor from detaching from the registry after its shutdown. The answered picker
  // itself stays in pickers_.
  observing_ = false;
  RunAnswer(nullptr);
}

void SerialPortPicker::RenderFrameDeleted(engine::FrameHost* frame) {
  // Other frames of the page do not concern this picker. For its own frame, the deletion below
  // destroys this object, whose destructor answers with no port, so nothing may follow it.
  if (frame != frame_key_) return;
  if (SerialAccessDelegate* delegate = delegate_.get()) delegate->DeletePickerForFrame(frame);
}

void SerialPortPicker::OnPageDestroyed(engine::PageContents* page) {
  // Detaching and clearing page_ come first so that the destructor, reached through the delegate
  // below, does not touch the page again.
  page_->RemoveObserver(this);
  page_ = nullptr;
  RunAnswer(nullptr);
  // Last: this deletes the picker.
  if (SerialAccessDelegate* delegate = delegate_.get()) delegate->DeletePickerForFrame(frame_key_);
}

// ---- the observation ----

SerialContextObservation::SerialContextObservation(SerialAccessDelegate* delegate, engine::BrowserContext* context)
    : delegate_(delegate), context_(context), registry_(SerialPortRegistry::Get(context)) {
  registry_->AddRegistryObserver(this);
}

SerialContextObservation::~SerialContextObservation() {
  if (registry_) registry_->RemoveRegistryObserver(this);
}

void SerialContextObservation::AddObserver(engine::SerialPortObserver* observer) {
  if (!observers_.HasObserver(observer)) observers_.AddObserver(observer);
}

void SerialContextObservation::RemoveObserver(engine::SerialPortObserver* observer) {
  observers_.RemoveObserver(observer);
}

void SerialContextObservation::OnPortAdded(const engine::SerialPortRecord& port) {
  observers_.ForEach([&](engine::SerialPortObserver* observer) { observer->OnPortAdded(port); });
}

void SerialContextObservation::OnPortRemoved(const engine::SerialPortRecord& port) {
  observers_.ForEach([&](engine::SerialPortObserver* observer) { observer->OnPortRemoved(port); });
}

void SerialContextObservation::OnRegistryShutdown() {
  // registry_ is null before DeleteObservation runs the destructor, which therefore does not
  // detach a second time.
  registry_->RemoveRegistryObserver(this);
  registry_ = nullptr;
  observers_.ForEach([](engine::SerialPortObserver* observer) { observer->OnPortManagerConnectionError(); });
  // Last: this deletes the observation.
  delegate_->DeleteObservation(context_);
}

// ---- the delegate ----

SerialAccessDelegate::SerialAccessDelegate() { pickers_.max_load_factor(1.0f); }

SerialAccessDelegate::~SerialAccessDelegate() {
  // Comes first so that a picker destroyed by the clear below finds no delegate to call back into
  // while pickers_ is being emptied. Unanswered requests still complete with no port, from their
  // pickers' destructors.
  weak_factory_.InvalidateWeakReferences();
  pickers_.clear();
  observations_.clear();
}

std::unique_ptr<engine::DeviceChooserHandle> SerialAccessDelegate::OpenPortPicker(
    engine::FrameHost* frame, std::vector<engine::PortFilterRecord> filters, engine::SerialPortPickCallback callback) {
  // The frame's earlier picker goes first, so its callback has its answer before the new request
  // starts, even if that one is then refused.
  DeletePickerForFrame(frame);
  engine::PageContents* page = nullptr;
  std::string origin;
  if (!PortOriginForFrame(frame, &page, &origin)) {
    std::move(callback).Run(nullptr);
    return nullptr;
  }
  auto picker = std::make_unique<SerialPortPicker>(frame, std::move(filters), std::move(callback), page,
                                                   GetWeakReference());
  pickers_[frame] = std::move(picker);
  // Null on success as well: the delegate owns the picker, and the caller gets no handle to it.
  return nullptr;
}

bool SerialAccessDelegate::MayRequestPortAccess(engine::FrameHost* frame) {
  engine::PageContents* page = nullptr;
  std::string origin;
  if (!PortOriginForFrame(frame, &page, &origin)) return false;
  auto* session = dynamic_cast<SessionContext*>(page->browser_context());
  if (!session) return false;
  base::VariantValue::Dict details;
  details["securityOrigin"] = base::VariantValue(origin);
  // Asked for the main frame and its address, which can stand for the requesting frame because
  // PortOriginForFrame has found their origins equal.
  return session->GetOrCreatePermissionManager()->CheckPermissionWithDetails(
      kPermissionSerialDevice, page->main_frame(), page->main_frame()->last_committed_url(),
      base::VariantValue(std::move(details)));
}

bool SerialAccessDelegate::IsPortGrantedToFrame(engine::FrameHost* frame, const engine::SerialPortRecord& port) {
  engine::PageContents* page = nullptr;
  std::string origin;
  if (!PortOriginForFrame(frame, &page, &origin)) return false;
  // Looks under the main frame's origin, the one RunAnswer records grants for.
  return SerialPortRegistry::Get(page->browser_context())->IsPortGranted(origin, port, frame);
}

void SerialAccessDelegate::WithdrawPortGrantForFrame(engine::FrameHost* frame, const std::string& token) {
  engine::PageContents* page = nullptr;
  std::string origin;
  if (PortOriginForFrame(frame, &page, &origin))
    SerialPortRegistry::Get(page->browser_context())->WithdrawPortGrant(origin, token, frame);
}

const engine::SerialPortRecord* SerialAccessDelegate::GetPortRecordForFrame(engine::FrameHost* frame,
                                                                            const std::string& token) {
  engine::PageContents* page = nullptr;
  std::string origin;
  if (!PortOriginForFrame(frame, &page, &origin)) return nullptr;
  return SerialPortRegistry::Get(page->browser_context())->GetPortRecord(token);
}

engine::SerialPortManager* SerialAccessDelegate::PortManagerForFrame(engine::FrameHost* frame) {
  engine::PageContents* page = frame ? engine::PageContents::FromFrameHost(frame) : nullptr;
  return page ? SerialPortRegistry::Get(page->browser_context())->ConnectedPortManager() : nullptr;
}

void SerialAccessDelegate::AddPortObserver(engine::FrameHost* frame, engine::SerialPortObserver* observer) {
  engine::PageContents* page = frame ? engine::PageContents::FromFrameHost(frame) : nullptr;
  if (!page) return;
  engine::BrowserContext* context = page->browser_context();
  auto it = std::find_if(observations_.begin(), observations_.end(), [&](const auto& e) { return e.first == context; });
  if (it == observations_.end()) {
    observations_.emplace_back(context, std::make_unique<SerialContextObservation>(this, context));
    // emplace_back invalidates the iterator, so it is set anew to the entry just added.
    it = observations_.end() - 1;
  }
  it->second->AddObserver(observer);
}

void SerialAccessDelegate::RemovePortObserver(engine::FrameHost* frame, engine::SerialPortObserver* observer) {
  // The frame may be gone: every session's list lets it go; the observations stay.
  for (auto& [context, observation] : observations_) observation->RemoveObserver(observer);
}

void SerialAccessDelegate::DeletePickerForFrame(engine::FrameHost* frame) {
  auto it = pickers_.find(frame);
  if (it == pickers_.end()) return;
  // The picker leaves the map before it is destroyed at the end of the scope. Its destructor can
  // run the request's callback; should that open a new picker for the same frame, the old entry is
  // already gone and the new one is not erased with it.
  std::unique_ptr<SerialPortPicker> picker = std::move(it->second);
  pickers_.erase(it);
}

void SerialAccessDelegate::DeleteObservation(engine::BrowserContext* context) {
  // Called from the observation's own OnRegistryShutdown, so the caller no longer exists on
  // return. The parameter is a copy of its context_, so the comparison does not read from the
  // object being destroyed.
  std::erase_if(observations_, [&](const auto& e) { return e.first == context; });
}

SerialPortPicker* SerialAccessDelegate::GetPickerForTesting(engine::FrameHost* frame) const {
  auto it = pickers_.find(frame);
  return it == pickers_.end() ? nullptr : it->second.get();
}

}  // namespace runtime
