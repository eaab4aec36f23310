// The natives of navigator.usb (engine/renderer/_page_usb.js): the chooser request, the origin's
// devices and giving one up go to the browser and settle a promise with its answer; the
// browser's notices of devices attached and detached reach every world's platform.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/frame_messages.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

void Set(v8::Local<v8::Context> context, v8::Local<v8::Object> object, const char* name, v8::Local<v8::Value> value) {
  object->Set(context, PageText(context->GetIsolate(), name), value).Check();
}

// Reads one device record of the wire into a plain object of the platform's raw form; empty for
// a malformed one.
v8::MaybeLocal<v8::Object> ReadRecord(v8::Local<v8::Context> context, PayloadReader& reader) {
  // Reads the fields strictly in wire order, so moving a read shifts every later value. It does
  // not check for trailing bytes, because the device list holds several records back to back;
  // callers test AtEnd() once they have read all they expect. After a failure the reader is left
  // partway through the record, and callers drop the whole message.
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> device = v8::Object::New(isolate);
  std::string id;
  if (!reader.String(&id)) return {};
  Set(context, device, "id", PageText(isolate, id));
  // The order of the names is the order of the numbers on the wire, one U32 each, so a new name
  // has to go where the sender writes its value.
  static constexpr const char* kNumbers[] = {
      "usbVersionMajor",      "usbVersionMinor", "usbVersionSubminor", "deviceClass",        "deviceSubclass",
      "deviceProtocol",       "vendorId",        "productId",          "deviceVersionMajor", "deviceVersionMinor",
      "deviceVersionSubminor"};
  for (const char* name : kNumbers) {
    uint32_t value = 0;
    if (!reader.U32(&value)) return {};
    Set(context, device, name, v8::Integer::NewFromUnsigned(isolate, value));
  }
  for (const char* name : {"manufacturerName", "productName", "serialNumber"}) {
    bool has = false;
    std::string text;
    // The text is read even when the flag says it is absent, since the wire carries both either
    // way. The flag is what tells a missing string (null) from an empty one.
    if (!reader.Bool(&has) || !reader.String(&text)) return {};
    Set(context, device, name,
        has ? v8::Local<v8::Value>(PageText(isolate, text)) : v8::Local<v8::Value>(v8::Null(isolate)));
  }
  uint32_t active = 0, configurations = 0;
  // Each count is checked before its loop starts, here and at the levels below: 255 passes, 256
  // makes the whole record malformed. This bounds the nested loops by more than the length of the
  // message.
  if (!reader.U32(&active) || !reader.U32(&configurations) || configurations > 255) return {};
  Set(context, device, "activeConfiguration", v8::Integer::NewFromUnsigned(isolate, active));
  v8::Local<v8::Array> configuration_list = v8::Array::New(isolate);
  for (uint32_t c = 0; c < configurations; ++c) {
    uint32_t value = 0, interfaces = 0;
    if (!reader.U32(&value) || !reader.U32(&interfaces) || interfaces > 255) return {};
    v8::Local<v8::Object> configuration = v8::Object::New(isolate);
    Set(context, configuration, "configurationValue", v8::Integer::NewFromUnsigned(isolate, value));
    v8::Local<v8::Array> interface_list = v8::Array::New(isolate);
    for (uint32_t i = 0; i < interfaces; ++i) {
      uint32_t number = 0, alternates = 0;
      if (!reader.U32(&number) || !reader.U32(&alternates) || alternates > 255) return {};
      v8::Local<v8::Object> interface = v8::Object::New(isolate);
      Set(context, interface, "interfaceNumber", v8::Integer::NewFromUnsigned(isolate, number));
      v8::Local<v8::Array> alternate_list = v8::Array::New(isolate);
      for (uint32_t a = 0; a < alternates; ++a) {
        // Four numbers come in the order the properties are set below (setting, class, subclass,
        // protocol), followed by the endpoint count.
        uint32_t codes[4] = {}, endpoints = 0;
        for (uint32_t& code : codes)
          if (!reader.U32(&code)) return {};
        if (!reader.U32(&endpoints) || endpoints > 32) return {};
        v8::Local<v8::Object> setting = v8::Object::New(isolate);
        Set(context, setting, "alternateSetting", v8::Integer::NewFromUnsigned(isolate, codes[0]));
        Set(context, setting, "interfaceClass", v8::Integer::NewFromUnsigned(isolate, codes[1]));
        Set(context, setting, "interfaceSubclass", v8::Integer::NewFromUnsigned(isolate, codes[2]));
        Set(context, setting, "interfaceProtocol", v8::Integer::NewFromUnsigned(isolate, codes[3]));
        v8::Local<v8::Array> endpoint_list = v8::Array::New(isolate);
        for (uint32_t e = 0; e < endpoints; ++e) {
          // An endpoint stays a bare array of three numbers in wire order, so whoever reads it
          // goes by index and not by property name.
          v8::Local<v8::Array> endpoint = v8::Array::New(isolate, 3);
          for (uint32_t field = 0; field < 3; ++field) {
            uint32_t number_value = 0;
            if (!reader.U32(&number_value)) return {};
            endpoint->Set(context, field, v8::Integer::NewFromUnsigned(isolate, number_value)).Check();
          }
          endpoint_list->Set(context, e, endpoint).Check();
        }
        Set(context, setting, "endpoints", endpoint_list);
        alternate_list->Set(context, a, setting).Check();
      }
      Set(context, interface, "alternates", alternate_list);
      interface_list->Set(context, i, interface).Check();
    }
    Set(context, configuration, "interfaces", interface_list);
    configuration_list->Set(context, c, configuration).Check();
  }
  Set(context, device, "configurations", configuration_list);
  // Only a complete tree gets here. A failure at any depth returned empty earlier, and the
  // half-built objects were left to the garbage collector.
  return device;
}

// [vendor, product, class, subclass, protocol (-1: absent), serial number or null], as the
// platform checked them.
bool WriteFilters(v8::Local<v8::Context> context, v8::Local<v8::Value> value, PayloadWriter* payload) {
  // Appends the filter count, then each filter in a fixed layout. An empty array is valid and
  // writes just 0. On false the payload may already hold part of the list, so the caller must
  // throw it away and not send it.
  v8::Isolate* isolate = context->GetIsolate();
  if (!value->IsArray()) return false;
  v8::Local<v8::Array> list = value.As<v8::Array>();
  if (list->Length() > kMaxDeviceFilters) return false;
  payload->U32(list->Length());
  for (uint32_t i = 0; i < list->Length(); ++i) {
    v8::Local<v8::Value> item;
    if (!list->Get(context, i).ToLocal(&item) || !item->IsArray() || item.As<v8::Array>()->Length() != 6) return false;
    v8::Local<v8::Array> filter = item.As<v8::Array>();
    for (uint32_t field = 0; field < 5; ++field) {
      v8::Local<v8::Value> member;
      // Strings, fractions and numbers beyond the int32 range are refused here, not converted.
      if (!filter->Get(context, field).ToLocal(&member) || !member->IsInt32()) return false;
      const int32_t number = member.As<v8::Int32>()->Value();
      // A flag and a number are written in both cases, which keeps every filter the same shape:
      // 4660 becomes true, 4660 and -1 becomes false, 0. The flag keeps a real 0 apart from an
      // absent field.
      payload->Bool(number >= 0).U32(number >= 0 ? static_cast<uint32_t>(number) : 0);
    }
    v8::Local<v8::Value> serial;
    if (!filter->Get(context, 5).ToLocal(&serial)) return false;
    // Whatever is not a string counts as no serial number, while an empty string is sent as
    // present but empty. The explicit length keeps text with embedded NUL characters whole.
    if (serial->IsString()) {
      v8::String::Utf8Value text(isolate, serial);
      payload->Bool(true).String(*text ? std::string_view(*text, text.length()) : std::string_view());
    } else {
      payload->Bool(false).String(std::string_view());
    }
  }
  return true;
}

}  // namespace

struct PageUsbNatives {
  // Sends `method` and answers a promise with what `settle` makes of the reply (in the context
  // that asked; nothing when the document went meanwhile). A reply never comes: `settle` gets an
  // empty one.
  using Settle = v8::MaybeLocal<v8::Value> (*)(v8::Local<v8::Context> context, PayloadReader& reader);
  static void Ask(const Info& info, uint32_t method, PayloadWriter payload, Settle settle) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    RenderFrame* frame = RenderFrame::ForContext(context);
    v8::Local<v8::Promise::Resolver> resolver;
    if (!frame || !v8::Promise::Resolver::New(context).ToLocal(&resolver)) return;
    // The promise is handed back before the call goes out, so the page gets it whether or not the
    // sending succeeds.
    info.GetReturnValue().Set(resolver->GetPromise());
    // The local handle dies when this native returns, but the reply comes later, so a Global keeps
    // the resolver alive. It is shared because a Global cannot be copied.
    auto held = std::make_shared<v8::Global<v8::Promise::Resolver>>(isolate, resolver);
    auto answer = [](base::WeakReference<RenderFrame> weak, int world_id,
                     std::shared_ptr<v8::Global<v8::Promise::Resolver>> held, Settle settle, std::string reply) {
      RenderFrame* frame = weak.get();
      if (!frame) return;
      v8::Isolate* isolate = frame->isolate_;
      v8::HandleScope handles(isolate);
      v8::Local<v8::Context> context = frame->ScriptContextOf(world_id);
      v8::Local<v8::Promise::Resolver> local = held->Get(isolate);
      v8::Local<v8::Context> made;
      // The world may have a new context by now. A resolver made in another context belongs to a
      // document that is gone, and its promise stays unsettled.
      if (context.IsEmpty() || !local->GetCreationContext().ToLocal(&made) || made != context) return;
      v8::Context::Scope scope(context);
      PayloadReader reader(reply);
      v8::Local<v8::Value> value;
      if (settle(context, reader).ToLocal(&value)) std::ignore = local->Resolve(context, value);
      // Runs the page's reactions to the promise now. They may run any script, even script that
      // ends the frame, so this stays the last step and uses the local isolate.
      isolate->PerformMicrotaskCheckpoint();
    };
    // When the call cannot be made, the promise is settled at once from an empty reply: null for a
    // request, an empty array for the device list, undefined for forgetting.
    if (!frame->host_.Call(method, std::move(payload),
                           base::BindOnce(answer, frame->weak_factory_.GetWeakReference(),
                                          RenderFrame::WorldIdOf(context), held, settle))) {
      PayloadReader empty{std::string_view()};
      v8::Local<v8::Value> value;
      if (settle(context, empty).ToLocal(&value)) std::ignore = resolver->Resolve(context, value);
    }
  }

  // usbRequest(filters, exclusionFilters) -> a promise of the chosen device's raw record or null.
  static void Request(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    PayloadWriter payload;
    // Both lists go into the same payload, filters first and exclusions second. Bad arguments
    // throw at the call itself and nothing is sent.
    if (info.Length() < 2 || !WriteFilters(context, info[0], &payload) || !WriteFilters(context, info[1], &payload)) {
      isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, "usbRequest: malformed filters")));
      return;
    }
    Ask(info, kRequestUsbDeviceMethod, std::move(payload),
        [](v8::Local<v8::Context> context, PayloadReader& reader) -> v8::MaybeLocal<v8::Value> {
          v8::Local<v8::Value> none = v8::Null(context->GetIsolate());
          bool chosen = false;
          v8::Local<v8::Object> device;
          // No choice, a malformed record and leftover bytes all end as null, so the page cannot
          // tell them apart.
          if (!reader.Bool(&chosen) || !chosen || !ReadRecord(context, reader).ToLocal(&device) || !reader.AtEnd())
            return none;
          return device;
        });
  }

  // usbDevices() -> a promise of the raw records of the devices the origin may use.
  static void Devices(const Info& info) {
    Ask(info, kGetUsbDevicesMethod, PayloadWriter(),
        [](v8::Local<v8::Context> context, PayloadReader& reader) -> v8::MaybeLocal<v8::Value> {
          v8::Isolate* isolate = context->GetIsolate();
          v8::Local<v8::Array> list = v8::Array::New(isolate);
          uint32_t count = 0;
          if (!reader.U32(&count)) return list;
          // Records are gathered here first so that the answer is all or nothing: if the third of
          // three is malformed, the page gets an empty array and not the first two.
          std::vector<v8::Local<v8::Object>> devices;
          for (uint32_t i = 0; i < count; ++i) {
            v8::Local<v8::Object> device;
            if (!ReadRecord(context, reader).ToLocal(&device)) return v8::Array::New(isolate);
            devices.push_back(device);
          }
          if (!reader.AtEnd()) return list;
          for (uint32_t i = 0; i < devices.size(); ++i) list->Set(context, i, devices[i]).Check();
          return list;
        });
  }

  // usbForget(id) -> a promise settled once the grant is gone.
  static void Forget(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::String::Utf8Value id(isolate, info.Length() > 0 ? info[0] : v8::Undefined(isolate).As<v8::Value>());
    PayloadWriter payload;
    payload.String(*id ? std::string_view(*id, id.length()) : std::string_view());
    // The content of the reply is not read; its arrival alone resolves the promise, with
    // undefined.
    Ask(info, kForgetUsbDeviceMethod, std::move(payload),
        [](v8::Local<v8::Context> context, PayloadReader&) -> v8::MaybeLocal<v8::Value> {
          return v8::Undefined(context->GetIsolate());
        });
  }

  // usbWatch(): the browser tells of devices from now on.
  static void Watch(const Info& info) {
    // Returns nothing to the page and does nothing when the context has no frame.
    if (RenderFrame* frame = RenderFrame::ForContext(info.GetIsolate()->GetCurrentContext()))
      frame->host_.Send(kWatchUsbDevicesMethod, PayloadWriter());
  }
};

void AddPageUsbNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"usbRequest", PageUsbNatives::Request},
      {"usbDevices", PageUsbNatives::Devices},
      {"usbForget", PageUsbNatives::Forget},
      {"usbWatch", PageUsbNatives::Watch},
  };
  AddPageNatives(context, natives, kNatives);
}

// False means another method or a malformed message; true means the notice was handled, even if
// the frame went away partway through.
bool RenderFrame::OnUsbMessage(uint32_t method, PayloadReader& payload) {
  bool connected = false;
  if (method != kUsbDeviceConnectionMethod || !payload.Bool(&connected)) return false;
  // Kept as raw bytes because each world needs its own device object, made in its own context; the
  // record is parsed afresh for each.
  const std::string_view record = payload.Remaining();
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  // The ids are copied first, since a hook runs script that may change platform_hooks_ during the
  // loop.
  std::vector<int> world_ids;
  for (const auto& [id, hooks] : platform_hooks_) world_ids.push_back(id);
  for (int world_id : world_ids) {
    // The hook or the microtasks of an earlier world may have destroyed this frame, so no member
    // may be touched before this test.
    if (!weak) return true;
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = ScriptContextOf(world_id);
    if (context.IsEmpty()) continue;
    v8::Local<v8::Object> device;
    {
      v8::Context::Scope scope(context);
      PayloadReader reader(record);
      // Every world parses the same bytes, so a malformed record is caught at the first world with
      // a context, before any hook has run.
      if (!ReadRecord(context, reader).ToLocal(&device) || !reader.AtEnd()) return false;
    }
    CallLoadingHook(world_id, "usbConnection", [&] {
      return std::vector<v8::Local<v8::Value>>{v8::Boolean::New(isolate_, connected), device};
    });
    // isolate_ is a member, so the frame has to be known alive after the hook before it is read.
    if (weak) isolate_->PerformMicrotaskCheckpoint();
  }
  return true;
}

}  // namespace engine
