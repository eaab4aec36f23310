#include "runtime/api/device/device_chooser_controller.h"

#include <algorithm>
#include <utility>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "runtime/api/device/device_access_delegate.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/isolate_environment.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/renderer/process_warning.h"

namespace runtime {

DeviceChooserController::DeviceChooserController(engine::FrameHost* frame, engine::DeviceFilterList filters,
                                                 engine::DeviceFilterList exclusion_filters,
                                                 engine::DeviceChooserCallback callback, engine::PageContents* page,
                                                 base::WeakReference<DeviceAccessDelegate> delegate)
    : filters_(std::move(filters)),
      exclusion_filters_(std::move(exclusion_filters)),
      callback_(std::move(callback)),
      frame_(frame->GetWeakReference()),
      frame_key_(frame),
      delegate_(std::move(delegate)),
      page_(page) {
  engine::FrameHost* main = frame;
  while (main->parent()) main = main->parent();
  requesting_origin_ = DeviceOriginOf(main->last_committed_url());
  frame_process_id_ = frame->renderer() ? frame->renderer()->id() : 0;
  frame_routing_id_ = frame->routing_id();
  DeviceChooserContext* context = DeviceChooserContext::Get(page->browser_context());
  CHECK(context) << "a device chooser without its chooser context";
  chooser_context_ = context->GetWeakPointer();
  page_->AddObserver(this);
  context->GetDeviceManager()->GetDevices(base::BindOnce(
      [](base::WeakReference<DeviceChooserController> controller, engine::DeviceRecordList records) {
        if (DeviceChooserController* alive = controller.get()) alive->OnChooserDeviceList(std::move(records));
      },
      weak_factory_.GetWeakReference()));
}

DeviceChooserController::~DeviceChooserController() {
  if (callback_) std::move(callback_).Run(engine::DeviceRecordList());
  StopObserving();
  if (page_) page_->RemoveObserver(this);
}

bool DeviceChooserController::FilterMatches(const engine::DeviceFilter& filter, const engine::DeviceRecord& record) {
  if (filter.device_tag == 0 && filter.vendor_id != record.vendor_id) return false;
  if (filter.device_tag == 1 && (filter.vendor_id != record.vendor_id || filter.product_id != record.product_id))
    return false;
  if (filter.usage_tag == 0 || filter.usage_tag == 1) {
    const bool found = std::any_of(record.collections.begin(), record.collections.end(),
                                   [&](const engine::DeviceCollection& collection) {
                                     return collection.usage.usage_page == filter.usage_page &&
                                            (filter.usage_tag == 0 || collection.usage.usage == filter.usage);
                                   });
    if (!found) return false;
  }
  return true;
}

void DeviceChooserController::WriteHiddenMessage(const char* format, const engine::DeviceRecord& record) {
  engine::FrameHost* frame = frame_.get();
  if (!frame) return;
  frame->AddConsoleMessage(engine::ConsoleLevel::kLog,
                           base::ReplaceStringPlaceholders(
                               format, std::vector<std::string>{std::to_string(record.vendor_id),
                                                                std::to_string(record.product_id),
                                                                record.product_name, record.serial_number}));
}

bool DeviceChooserController::IsDeviceShown(const engine::DeviceRecord& record) {
  const bool security_key =
      std::any_of(record.collections.begin(), record.collections.end(),
                  [](const engine::DeviceCollection& c) { return c.usage.usage_page == kFidoUsagePage; });
  if (security_key) {
    DeviceChooserContext* context = chooser_context_.get();
    const bool allowed = base::CommandLine::ForCurrentProcess()->HasSwitch(kDisableHidBlocklistSwitch) ||
                         (context && context->AllowsFidoDevicesForOrigin(requesting_origin_));
    if (!allowed) {
      WriteHiddenMessage(kHiddenFidoDeviceMessage, record);
      return false;
    }
  } else if (record.blocked) {
    WriteHiddenMessage(kHiddenBlockedDeviceMessage, record);
    return false;
  }
  if (!filters_.empty() &&
      std::none_of(filters_.begin(), filters_.end(), [&](const auto& filter) { return FilterMatches(*filter, record); }))
    return false;
  return std::none_of(exclusion_filters_.begin(), exclusion_filters_.end(),
                      [&](const auto& filter) { return FilterMatches(*filter, record); });
}

bool DeviceChooserController::AddDeviceToGroups(const engine::DeviceRecord& record) {
  const std::string group = DeviceGroupId(record);
  auto [it, inserted] = device_groups_.try_emplace(group);
  it->second.push_back(record.Clone());
  if (inserted) group_order_.push_back(group);
  return inserted;
}

bool DeviceChooserController::RemoveDeviceFromGroups(const engine::DeviceRecord& record) {
  auto it = device_groups_.find(DeviceGroupId(record));
  if (it == device_groups_.end()) return false;
  std::erase_if(it->second, [&](const engine::DeviceRecordPtr& held) { return held->id == record.id; });
  if (!it->second.empty()) return false;
  std::erase(group_order_, it->first);
  device_groups_.erase(it);
  return true;
}

void DeviceChooserController::Complete(engine::DeviceRecordList devices) {
  if (callback_) std::move(callback_).Run(std::move(devices));
}

void DeviceChooserController::StopObserving() {
  if (!observed_) return;
  if (DeviceChooserContext* context = chooser_context_.get()) context->RemoveDeviceObserver(this);
  observed_ = nullptr;
}

void DeviceChooserController::OnChooserDeviceList(engine::DeviceRecordList records) {
  engine::DeviceRecordList offered;
  for (const engine::DeviceRecordPtr& record : records) {
    if (IsDeviceShown(*record) && AddDeviceToGroups(*record)) offered.push_back(record->Clone());
  }
  if (DeviceChooserContext* context = chooser_context_.get()) {
    context->AddDeviceObserver(this);
    observed_ = context;
  }
  bool prevented = false;
  Session* session = page_ ? GetSessionForContext(page_->browser_context()) : nullptr;
  v8::Isolate* isolate = GetScriptIsolate();
  if (session && isolate) {
    v8::HandleScope handles(isolate);
    v8::Local<v8::Object> wrapper = session->GetExistingWrapper();
    if (!wrapper.IsEmpty()) {
      v8::Local<v8::Context> script_context = wrapper->GetCreationContextChecked();
      v8::Context::Scope scope(script_context);
      v8::Local<v8::Array> list = v8::Array::New(isolate, static_cast<int>(offered.size()));
      for (size_t i = 0; i < offered.size(); ++i)
        list->Set(script_context, static_cast<uint32_t>(i), DeviceToScript(isolate, *offered[i])).Check();
      ScriptDictionary details = ScriptDictionary::CreateEmpty(isolate);
      details.SetValue(kHidDeviceListKey, list);
      details.SetValue(kHidFrameKey,
                       FrameToScript(isolate, engine::FrameHost::FromId(frame_process_id_, frame_routing_id_)));
      v8::Local<v8::Function> select = OnceCallbackToScriptFunction(
          isolate, base::BindOnce(
                       [](base::WeakReference<DeviceChooserController> controller, ScriptArguments* args) {
                         DeviceChooserController* alive = controller.get();
                         if (!alive) return;
                         std::string group_id;
                         v8::Local<v8::Value> first = args->At(0);
                         if (!first.IsEmpty() && !first->IsUndefined() && !first->IsNull()) {
                           v8::String::Utf8Value text(args->isolate(), first);
                           if (*text) group_id.assign(*text, text.length());
                         }
                         alive->OnChooserSelection(group_id);
                       },
                       weak_factory_.GetWeakReference()));
      prevented = EmitSessionEventWithDictionary(session, kHidDeviceSelectionEvent, details.object(), select);
    }
  }
  if (!prevented) Complete(engine::DeviceRecordList());
}

void DeviceChooserController::OnChooserSelection(const std::string& group_id) {
  if (!callback_) return;
  if (group_id.empty()) return Complete(engine::DeviceRecordList());
  auto it = device_groups_.find(group_id);
  if (it == device_groups_.end()) {
    v8::Isolate* isolate = GetScriptIsolate();
    if (isolate && isolate->InContext())
      EmitProcessWarning(isolate, kUnknownSelectionPrefix + group_id + kUnknownSelectionSuffix,
                         kUnknownSelectionWarning);
    return Complete(engine::DeviceRecordList());
  }
  DeviceChooserContext* context = chooser_context_.get();
  CHECK(context) << "a device selection without its chooser context";
  engine::DeviceRecordList granted;
  for (const engine::DeviceRecordPtr& record : it->second) {
    context->GrantDeviceAccess(requesting_origin_, *record);
    granted.push_back(record->Clone());
  }
  Complete(std::move(granted));
}

void DeviceChooserController::EmitDeviceEvent(const char* name, const engine::DeviceRecord& record) {
  if (!page_) return;
  EmitDeviceSessionEvent(page_->browser_context(), name, record, kHidFrameKey, [this](v8::Isolate* isolate) {
    return FrameToScript(isolate, engine::FrameHost::FromId(frame_process_id_, frame_routing_id_));
  });
}

void DeviceChooserController::OnDeviceAdded(const engine::DeviceRecord& record) {
  if (IsDeviceShown(record) && AddDeviceToGroups(record)) EmitDeviceEvent(kHidDeviceAddedEvent, record);
}

void DeviceChooserController::OnDeviceRemoved(const engine::DeviceRecord& record) {
  if (std::find(group_order_.begin(), group_order_.end(), DeviceGroupId(record)) == group_order_.end()) return;
  EmitDeviceEvent(kHidDeviceRemovedEvent, record);
  RemoveDeviceFromGroups(record);
}

void DeviceChooserController::OnDeviceChanged(const engine::DeviceRecord& record) {
  const bool listed =
      std::find(group_order_.begin(), group_order_.end(), DeviceGroupId(record)) != group_order_.end();
  const bool shown = IsDeviceShown(record);
  if (shown && listed) {
    for (engine::DeviceRecordPtr& held : device_groups_[DeviceGroupId(record)])
      if (held->id == record.id) held = record.Clone();
  } else if (shown) {
    OnDeviceAdded(record);
  } else if (listed) {
    OnDeviceRemoved(record);
  }
}

void DeviceChooserController::OnChooserContextShutdown() { StopObserving(); }

void DeviceChooserController::RenderFrameDeleted(engine::FrameHost* frame) {
  if (DeviceAccessDelegate* delegate = delegate_.get()) delegate->DeleteChooserForFrame(frame);
}

void DeviceChooserController::OnPageDestroyed(engine::PageContents* page) {
  page_->RemoveObserver(this);
  page_ = nullptr;
  Complete(engine::DeviceRecordList());
  // Last: this deletes the controller.
  if (DeviceAccessDelegate* delegate = delegate_.get()) delegate->DeleteChooserForFrame(frame_key_);
}

}  // namespace runtime
