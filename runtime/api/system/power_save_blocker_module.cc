#include "runtime/api/system/power_save_blocker_module.h"

#include <functional>
#include <string>

#include "base/logging.h"
#include "runtime/api/system/module_support.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"

namespace runtime {

const WrapperTypeInfo PowerSaveBlockerObject::kWrapperInfo = {"PowerSaveBlocker"};

namespace {

// One counter for the whole process.
int32_t g_next_request_id = 0;

const InvokerOptions& BlockerMethodOptions() {
  static const InvokerOptions options{true, PowerSaveBlockerObject::kWrapperInfo.type_name};
  return options;
}

}  // namespace

std::optional<platform::WakeLockType> ParseBlockerType(std::string_view text) {
  if (text == "keep-system-awake") return platform::WakeLockType::kPreventSystemSleep;
  if (text == "keep-display-awake") return platform::WakeLockType::kPreventDisplaySleep;
  return std::nullopt;
}

PowerSaveBlockerObject::PowerSaveBlockerObject() = default;
// The lock goes with its object (a held one is let go).
PowerSaveBlockerObject::~PowerSaveBlockerObject() = default;

int32_t PowerSaveBlockerObject::Start(platform::WakeLockType type) {
  requests_.emplace(g_next_request_id, type);
  UpdateWakeLock();
  return g_next_request_id++;
}

bool PowerSaveBlockerObject::Stop(int32_t id) {
  const bool found = requests_.erase(id) > 0;
  UpdateWakeLock();
  return found;
}

bool PowerSaveBlockerObject::IsStarted(int32_t id) const { return requests_.count(id) > 0; }

platform::WakeLock* PowerSaveBlockerObject::GetWakeLock() {
  if (!wake_lock_)
    wake_lock_ = std::make_unique<platform::WakeLock>(platform::WakeLockType::kPreventSystemSleep, kWakeLockDescription);
  return wake_lock_.get();
}

void PowerSaveBlockerObject::UpdateWakeLock() {
  if (!requests_.empty()) {
    platform::WakeLockType wanted = platform::WakeLockType::kPreventSystemSleep;
    for (const auto& [id, type] : requests_) {
      if (type == platform::WakeLockType::kPreventDisplaySleep) {
        wanted = type;
        break;
      }
    }
    if (wanted != current_type_) {
      GetWakeLock()->ChangeType(wanted);
      current_type_ = wanted;
    }
    if (!active_) {
      GetWakeLock()->RequestWakeLock();
      active_ = true;
    }
  } else if (active_) {
    GetWakeLock()->CancelWakeLock();
    active_ = false;
  }
}

WrappableTemplateBuilder PowerSaveBlockerObject::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                          v8::Local<v8::ObjectTemplate> tmpl) {
  using B = PowerSaveBlockerObject;
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl)
      .SetMethod("start", CreateMethodTemplate(isolate, std::function([](B* self, std::string text, ScriptArguments* args) {
                                                 std::optional<platform::WakeLockType> type = ParseBlockerType(text);
                                                 if (!type) {
                                                   ThrowArgumentIndexConversionError(*args, BlockerMethodOptions(), 1);
                                                   return int32_t{-1};
                                                 }
                                                 return self->Start(*type);
                                               }),
                                               BlockerMethodOptions()))
      .SetMethod("stop", CreateMethodTemplate(isolate, std::function([](B* self, int32_t id) { return self->Stop(id); }),
                                              BlockerMethodOptions()))
      .SetMethod("isStarted",
                 CreateMethodTemplate(isolate, std::function([](B* self, int32_t id) { return self->IsStarted(id); }),
                                      BlockerMethodOptions()));
}

const char* PowerSaveBlockerObject::GetTypeName() { return kWrapperInfo.type_name; }

void InitPowerSaveBlockerModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                                void*) {
  v8::Isolate* isolate = context->GetIsolate();
  auto* blocker = new PowerSaveBlockerObject();
  ExportObjectWrapper(context, exports, "powerSaveBlocker", blocker->GetWrapper(isolate));
}

BRONTILE_LINKED_MODULE(RegisterPowerSaveBlockerModule, kPowerSaveBlockerModuleName, InitPowerSaveBlockerModule)

}  // namespace runtime
