#include "runtime/api/screen_module.h"

#include <cmath>
#include <functional>
#include <utility>

#include "base/task/task_runner.h"
#include "engine/views/screen.h"
#include "runtime/api/window_object.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/geometry_converters.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_error_thrower.h"

namespace runtime {
namespace {

using platform::ScreenDisplay;
using platform::ScreenRect;

constexpr int kScreenWrapperFieldCount = 2;

const InvokerOptions& ScreenOptions() {
  static const InvokerOptions options{true, ScreenObject::kWrapperInfo.type_name};
  return options;
}

using ScreenBody = std::function<void(ScreenObject*, ScriptArguments*)>;

v8::Local<v8::FunctionTemplate> Method(v8::Isolate* isolate, ScreenBody body) {
  return CreateMethodTemplate(isolate, std::move(body), ScreenOptions());
}

v8::Local<v8::Value> DisplayValue(v8::Isolate* isolate, const ScreenDisplay& display) {
  DisplayRecord record;
  record.id = display.id;
  record.bounds = {display.bounds.x, display.bounds.y, display.bounds.width, display.bounds.height};
  record.native_origin = {display.bounds.x, display.bounds.y};
  record.work_area = {display.work_area.x, display.work_area.y, display.work_area.width, display.work_area.height};
  record.scale_factor = display.scale_factor;
  record.rotation = display.rotation;
  record.internal = false;
  return DisplayToScript(isolate, record);
}

ScreenRect ToScreenRect(const Rect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

int32_t Saturate(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::clamp(std::round(value), -2147483648.0, 2147483647.0));
}

// The next argument as a rect, or the conversion error.
bool NextRect(ScriptArguments* args, int32_t index, Rect* out) {
  v8::Local<v8::Value> value;
  if (args->GetNext(&value) && ScriptToRect(args->isolate(), value, out)) return true;
  ThrowArgumentIndexConversionError(*args, ScreenOptions(), index);
  return false;
}

// The first argument of the rect conversions: a window (its bounds pick the display), or null or
// undefined for none.
bool NextWindowBounds(ScriptArguments* args, std::optional<ScreenRect>* out) {
  v8::Local<v8::Value> value;
  if (!args->GetNext(&value) || value->IsNullOrUndefined()) return true;
  WindowObject* window = WindowObject::FromScript(args->isolate(), value);
  if (!window) {
    ThrowArgumentIndexConversionError(*args, ScreenOptions(), 1);
    return false;
  }
  if (NativeWindow* native = window->native_window()) *out = native->GetBounds();
  return true;
}

void CursorPosition(ScreenObject*, ScriptArguments* args) {
  const views::Point cursor = views::Screen::Get().GetCursorScreenPoint();
  args->Return(v8::Local<v8::Value>(PointToScript(args->isolate(), Point{cursor.x, cursor.y})));
}

void PrimaryDisplay(ScreenObject* self, ScriptArguments* args) {
  args->Return(DisplayValue(args->isolate(), self->screen()->primary()));
}

void ListDisplays(ScreenObject* self, ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  const std::vector<ScreenDisplay>& displays = self->screen()->displays();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(displays.size()));
  for (size_t i = 0; i < displays.size(); ++i)
    array->Set(isolate->GetCurrentContext(), static_cast<uint32_t>(i), DisplayValue(isolate, displays[i])).Check();
  args->Return(v8::Local<v8::Value>(array));
}

void DisplayNearestPoint(ScreenObject* self, ScriptArguments* args) {
  Point point;
  v8::Local<v8::Value> value;
  if (!args->GetNext(&value) || !ScriptToPoint(args->isolate(), value, &point))
    return ThrowArgumentIndexConversionError(*args, ScreenOptions(), 1);
  args->Return(DisplayValue(args->isolate(), self->screen()->NearestToPoint(point.x, point.y)));
}

void PhysicalToLogicalPoint(ScreenObject* self, ScriptArguments* args) {
  PointF point;
  v8::Local<v8::Value> value;
  if (!args->GetNext(&value) || !ScriptToPointF(args->isolate(), value, &point) || point.x != std::trunc(point.x) ||
      point.y != std::trunc(point.y) || std::abs(point.x) > 2147483647.0 || std::abs(point.y) > 2147483647.0)
    return ThrowArgumentIndexConversionError(*args, ScreenOptions(), 1);
  const ScreenDisplay& display = self->screen()->NearestToPhysicalPoint(static_cast<int32_t>(point.x),
                                                                        static_cast<int32_t>(point.y));
  const double scale = display.scale_factor;
  PointF logical{static_cast<float>(display.bounds.x + (point.x - display.bounds.x) / scale),
                 static_cast<float>(display.bounds.y + (point.y - display.bounds.y) / scale)};
  args->Return(v8::Local<v8::Value>(PointFToScript(args->isolate(), logical)));
}

void LogicalToPhysicalPoint(ScreenObject* self, ScriptArguments* args) {
  Point point;
  v8::Local<v8::Value> value;
  if (!args->GetNext(&value) || !ScriptToPoint(args->isolate(), value, &point))
    return ThrowArgumentIndexConversionError(*args, ScreenOptions(), 1);
  const ScreenDisplay& display = self->screen()->NearestToPoint(point.x, point.y);
  const double scale = display.scale_factor;
  Point physical{Saturate(display.bounds.x + (static_cast<double>(point.x) - display.bounds.x) * scale),
                 Saturate(display.bounds.y + (static_cast<double>(point.y) - display.bounds.y) * scale)};
  args->Return(v8::Local<v8::Value>(PointToScript(args->isolate(), physical)));
}

// Converts a rect between pixels and logical units on the display of the window (or of the rect).
void ConvertRect(ScreenObject* self, ScriptArguments* args, bool to_logical) {
  std::optional<ScreenRect> window_bounds;
  Rect rect;
  if (!NextWindowBounds(args, &window_bounds) || !NextRect(args, 2, &rect)) return;
  platform::PlatformScreen* screen = self->screen();
  const ScreenDisplay* display;
  if (window_bounds) {
    display = &screen->NearestToRect(*window_bounds);
  } else if (to_logical) {
    display = &screen->NearestToPhysicalPoint(Saturate(rect.x + rect.width / 2.0), Saturate(rect.y + rect.height / 2.0));
  } else {
    display = &screen->NearestToRect(ToScreenRect(rect));
  }
  const double factor = to_logical ? 1.0 / display->scale_factor : display->scale_factor;
  const double ox = display->bounds.x, oy = display->bounds.y;
  Rect result{Saturate(ox + (rect.x - ox) * factor), Saturate(oy + (rect.y - oy) * factor),
              Saturate(rect.width * factor), Saturate(rect.height * factor)};
  args->Return(v8::Local<v8::Value>(RectToScript(args->isolate(), result)));
}

void DisplayMatchingRect(ScreenObject* self, ScriptArguments* args) {
  Rect rect;
  if (!NextRect(args, 1, &rect)) return;
  args->Return(DisplayValue(args->isolate(), self->screen()->NearestToRect(ToScreenRect(rect))));
}

v8::Local<v8::FunctionTemplate> GetScreenFunctionTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&ScreenObject::kWrapperInfo);
  if (!tmpl.IsEmpty()) return tmpl;
  // No call handler: screens are made by makeScreen only.
  tmpl = v8::FunctionTemplate::New(isolate);
  tmpl->SetClassName(StringToScriptSymbol(isolate, ScreenObject::kWrapperInfo.type_name));
  tmpl->Inherit(GetEventEmitterFunctionTemplate(isolate));
  tmpl->InstanceTemplate()->SetInternalFieldCount(kScreenWrapperFieldCount);
  v8::Local<v8::ObjectTemplate> prototype = tmpl->PrototypeTemplate();
  auto set = [&](const char* name, ScreenBody body) {
    prototype->Set(StringToScriptSymbol(isolate, name), Method(isolate, std::move(body)));
  };
  set("cursorPosition", &CursorPosition);
  set("primaryDisplay", &PrimaryDisplay);
  set("listDisplays", &ListDisplays);
  set("displayNearestPoint", &DisplayNearestPoint);
  set("physicalToLogicalPoint", &PhysicalToLogicalPoint);
  set("logicalToPhysicalPoint", &LogicalToPhysicalPoint);
  set("physicalToLogicalRect", [](ScreenObject* self, ScriptArguments* args) { ConvertRect(self, args, true); });
  set("logicalToPhysicalRect", [](ScreenObject* self, ScriptArguments* args) { ConvertRect(self, args, false); });
  set("displayMatchingRect", &DisplayMatchingRect);
  data->SetFunctionTemplate(&ScreenObject::kWrapperInfo, tmpl);
  data->SetObjectTemplate(&ScreenObject::kWrapperInfo, tmpl->InstanceTemplate());
  return tmpl;
}

void MakeScreen(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  info.GetReturnValue().SetNull();
  if (!IsAppReady()) return ThrowScriptError(ScriptErrorThrower(isolate), kScreenNotReadyMessage);
  platform::PlatformScreen* screen = platform::PlatformScreen::Get();
  if (!screen) return ThrowScriptError(ScriptErrorThrower(isolate), kNoScreenServiceMessage);
  GetScreenFunctionTemplate(isolate);
  auto* object = new ScreenObject(isolate, screen);
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapper(isolate).ToLocal(&wrapper)) return;  // the object went with it
  info.GetReturnValue().Set(wrapper);
}

}  // namespace

const WrapperTypeInfo ScreenObject::kWrapperInfo = {"ScreenObject"};

std::vector<std::string> ChangedMetricNames(uint32_t flags) {
  static constexpr const char* kNames[] = {"displayRect", "workArea", "scaleFactor", "rotation"};
  std::vector<std::string> names;
  for (int bit = 0; bit < 4; ++bit) {
    if (flags & (1u << bit)) names.emplace_back(kNames[bit]);
  }
  return names;
}

ScreenObject::ScreenObject(v8::Isolate* isolate, platform::PlatformScreen* screen) : isolate_(isolate), screen_(screen) {
  screen_->AddObserver(this);
}

ScreenObject::~ScreenObject() {
  weak_factory_.InvalidateWeakReferences();
  if (platform::PlatformScreen* screen = std::exchange(screen_, nullptr)) screen->RemoveObserver(this);
}

const char* ScreenObject::GetTypeName() { return kWrapperInfo.type_name; }

void ScreenObject::OnDisplayAdded(const ScreenDisplay& display) { PostEmit("display-connected", display, {}, false); }

void ScreenObject::OnDisplayRemoved(const ScreenDisplay& display) {
  PostEmit("display-disconnected", display, {}, false);
}

void ScreenObject::OnDisplayMetricsChanged(const ScreenDisplay& display, uint32_t changed_metrics) {
  PostEmit("display-changed", display, ChangedMetricNames(changed_metrics), true);
}

void ScreenObject::PostEmit(std::string name, ScreenDisplay display, std::vector<std::string> metrics,
                            bool with_metrics) {
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::WeakReference<ScreenObject> self, std::string name, ScreenDisplay display,
             std::vector<std::string> metrics, bool with_metrics) {
            if (self) self->Emit(name, display, metrics, with_metrics);
          },
          weak_factory_.GetWeakReference(), std::move(name), std::move(display), std::move(metrics), with_metrics));
}

void ScreenObject::Emit(const std::string& name, const ScreenDisplay& display, const std::vector<std::string>& metrics,
                        bool with_metrics) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return;
  v8::Local<v8::Context> context;
  if (!wrapper->GetCreationContext().ToLocal(&context)) return;
  v8::Context::Scope scope(context);
  CreatedEvent event = CreateEmittedEvent(isolate_);
  if (event.wrapper.IsEmpty()) return;
  std::vector<v8::Local<v8::Value>> args{StringToScript(isolate_, name), event.wrapper, DisplayValue(isolate_, display)};
  if (with_metrics) {
    v8::Local<v8::Array> names = v8::Array::New(isolate_, static_cast<int>(metrics.size()));
    for (size_t i = 0; i < metrics.size(); ++i)
      names->Set(context, static_cast<uint32_t>(i), StringToScript(isolate_, metrics[i])).Check();
    args.push_back(names);
  }
  CallScriptMethodWithArgs(isolate_, wrapper, "emit", args);
}

void InitScreenModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Function> make = v8::Function::New(context, &MakeScreen).ToLocalChecked();
  CHECK(exports->Set(context, StringToScript(isolate, "makeScreen"), make).FromMaybe(false))
      << "cannot export makeScreen";
}

BRONTILE_LINKED_MODULE(RegisterScreenModule, kScreenModuleName, InitScreenModule)

}  // namespace runtime
