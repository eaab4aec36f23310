/*
 * Keeps the machine or its display awake for as long as scripts have live requests. Start and Stop
 * only edit the request map and then call UpdateHold, which brings one shared power hold in line
 * with it, launching the service process on first need. Pipe closures and process exits come back
 * as posted tasks tagged with a generation, so a loss is handled once and a late report about an
 * older service is ignored. After a loss the map is still intact, and UpdateHold rebuilds the hold
 * from it.
 */
#include "runtime/api/system/power_save_blocker_module.h"

#include <functional>
#include <string>
#include <utility>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/browser/browser_process.h"
#include "engine/browser/utility_process_host.h"
#include "ipc/bindings/second_block/bindings.h"
#include "runtime/api/system/module_support.h"
#include "runtime/api/system/power_hold_service.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"

namespace runtime {

const WrapperTypeInfo PowerSaveBlockerObject::kWrapperInfo = {"PowerSaveBlocker"};

namespace {

// One counter for the whole process.
int32_t g_next_request_id = 0;

// Built on first use and shared by the three methods; the type name is the one from the wrapper
// info.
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

// The hold goes with its object (the service process ends with its channel).
PowerSaveBlockerObject::~PowerSaveBlockerObject() {
  // Done before the pipes are dropped, so a loss or shutdown callback still queued finds a dead
  // reference instead of a half-destroyed object.
  weak_factory_.InvalidateWeakReferences();
  DropService();
}

// Returns an id even when no hold could be obtained: the request stays in the map, and a later
// UpdateHold tries again.
int32_t PowerSaveBlockerObject::Start(platform::WakeLockType type) {
  requests_.emplace(g_next_request_id, type);
  // A service that kept ending gets another chance with each new request.
  if (losses_ > kMaxPowerHoldServiceRestarts) losses_ = 0;
  // Runs before the id is advanced, so the map key and the returned id are the same number.
  UpdateHold();
  return g_next_request_id++;
}

// An unknown or already stopped id gives false. UpdateHold runs all the same, which changes
// nothing when the hold matches the map and retries when live requests have no hold.
bool PowerSaveBlockerObject::Stop(int32_t id) {
  const bool found = requests_.erase(id) > 0;
  UpdateHold();
  return found;
}

bool PowerSaveBlockerObject::IsStarted(int32_t id) const { return requests_.count(id) > 0; }

// Takes the generation at the time of the call, so it must be called after StartService has
// counted up; a handler made earlier would carry the old number and its report would be dropped.
std::function<void()> PowerSaveBlockerObject::ServiceLostHandler() {
  // Posted: the loss is heard from inside the pipe's or the process host's own calls.
  return [weak = weak_factory_.GetWeakReference(), generation = generation_] {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation::Current(), base::BindOnce(&PowerSaveBlockerObject::OnServiceLost, weak, generation));
  };
}

bool PowerSaveBlockerObject::StartService() {
  // Counted before anything can fail, so reports and answers from an earlier service no longer
  // match.
  ++generation_;
  engine::UtilityProcessOptions options;
  options.service_name = kPowerHoldServiceName;
  options.display_name = kPowerHoldServiceDisplayName;
  host_ = engine::UtilityProcessHost::Launch(std::move(options));
  if (!host_) {
    LOG(ERROR) << "cannot start the power-hold service: nothing keeps the machine awake";
    return false;
  }
  engine::BrowserProcess* browser_process = engine::GetBrowserProcess();
  engine::ShutdownNotifier* notifier = browser_process ? browser_process->GetShutdownNotifier() : nullptr;
  // Subscribes once per object, however often the service is restarted. After shutdown the
  // requests stay in the map, so isStarted still answers true, but UpdateHold stops before it
  // could launch a process.
  if (notifier && !shutdown_subscribed_) {
    shutdown_subscribed_ = true;
    shutdown_subscription_ = notifier->Subscribe(base::BindOnce(
        [](base::WeakReference<PowerSaveBlockerObject> self) {
          if (!self) return;
          self->shut_down_ = true;
          self->DropService();
        },
        weak_factory_.GetWeakReference()));
  }
  std::function<void()> lost = ServiceLostHandler();
  // The process exit and the provider pipe's closure share one handler, and one crash can trigger
  // both. The first report handled moves the generation on, which makes the second stale.
  host_->SetExitedCallback(base::BindOnce([](std::function<void()> lost) { lost(); }, lost));
  service_ = host_->BindService(kPowerHoldServiceName);
  ipc::core::IpcHandle ours = 0;
  ipc::core::IpcHandle theirs = 0;
  if (ipc::core::CreateMessagePipe(nullptr, &ours, &theirs) != ipc::core::kOk) {
    LOG(ERROR) << "cannot make the power-hold service's pipe";
    DropService();
    return false;
  }
  engine::PayloadWriter payload;
  // Our end stays here for the provider proxy; the other end travels to the service over its
  // control channel.
  payload.Handle(theirs);
  service_.Send(kBindPowerHoldProviderMethod, std::move(payload));
  std::shared_ptr<ipc::bindings::Endpoint> endpoint = ipc::bindings::Endpoint::Create(
      ours, ipc::bindings::PowerHoldProviderInfo(), base::GetCurrentSequencedTaskRunner());
  // Set before Start, so the endpoint never runs without a close handler.
  endpoint->set_close_handler(lost);
  endpoint->Start(nullptr);
  provider_ = std::make_unique<ipc::bindings::PowerHoldProviderProxy>(std::move(endpoint));
  return true;
}

// Works in two stages: a provider without a hold, as after a failed pipe below, is reused and only
// the hold is asked for again.
bool PowerSaveBlockerObject::EnsureHold() {
  if (hold_) return true;
  if (!provider_ && !StartService()) return false;
  ipc::bindings::UnboundRemote remote;
  ipc::bindings::UnboundReceiver receiver;
  if (!ipc::bindings::CreateMessagePipe(&remote, &receiver)) {
    LOG(ERROR) << "cannot make a power hold's pipe";
    return false;
  }
  // Sent without waiting for a reply. The hold is always created with the system-sleep type;
  // UpdateHold switches it afterwards if the display must stay on too.
  provider_->GetHold(static_cast<int32_t>(platform::WakeLockType::kPreventSystemSleep), kPowerHoldReason,
                     kWakeLockDescription, std::move(receiver));
  std::shared_ptr<ipc::bindings::Endpoint> endpoint = ipc::bindings::BindRemoteEndpoint(
      &remote, ipc::bindings::PowerHoldInfo(), base::GetCurrentSequencedTaskRunner());
  endpoint->set_close_handler(ServiceLostHandler());
  endpoint->Start(nullptr);
  hold_ = std::make_unique<ipc::bindings::PowerHoldProxy>(std::move(endpoint));
  // These two mirror the state of a fresh hold, so that UpdateHold sends exactly the calls still
  // needed.
  current_type_ = platform::WakeLockType::kPreventSystemSleep;
  requested_ = false;
  return true;
}

// Compares the map with what was last sent and sends only the difference. With requests {0:
// system, 1: display} the wanted type is display; after Stop(1) it falls back to system by one
// ChangeHoldType, and the hold stays requested. Stop(0) then cancels it.
void PowerSaveBlockerObject::UpdateHold() {
  if (!requests_.empty()) {
    if (shut_down_ || losses_ > kMaxPowerHoldServiceRestarts || !EnsureHold()) return;
    platform::WakeLockType wanted = platform::WakeLockType::kPreventSystemSleep;
    for (const auto& [id, type] : requests_) {
      if (type == platform::WakeLockType::kPreventDisplaySleep) {
        wanted = type;
        // Display is the strongest type, so one such request decides.
        break;
      }
    }
    // Sent ahead of RequestHold, so a new hold is already of the right type when it is requested.
    if (wanted != current_type_) {
      hold_->ChangeHoldType(static_cast<int32_t>(wanted), base::BindOnce([](bool) {}));
      current_type_ = wanted;
    }
    if (!requested_) {
      hold_->RequestHold();
      requested_ = true;
      // An answer on the hold's own pipe comes after the service took the request: it holds.
      hold_->GetHoldType(base::BindOnce(
          [](base::WeakReference<PowerSaveBlockerObject> self, uint64_t generation, int32_t) {
            // The generation check keeps a late answer from an earlier service from clearing
            // losses counted since.
            if (self && generation == self->generation_) self->losses_ = 0;
          },
          weak_factory_.GetWeakReference(), generation_));
    }
  } else if (requested_) {
    // Only the request is withdrawn: the service, the hold's pipe and its type stay for the next
    // start(). A set requested_ implies a hold, since DropService clears both.
    hold_->CancelHold();
    requested_ = false;
  }
}

// Releases the proxies before the process they talk to, then resets the mirrored state. Can be
// called with some or all of the parts absent, as when StartService fails halfway.
void PowerSaveBlockerObject::DropService() {
  hold_.reset();
  provider_.reset();
  service_.Reset();
  host_.reset();
  current_type_ = platform::WakeLockType::kPreventSystemSleep;
  requested_ = false;
}

void PowerSaveBlockerObject::OnServiceLost(uint64_t generation) {
  // A null provider means the service was already dropped, so there is nothing left to lose.
  if (generation != generation_ || !provider_ || shut_down_) return;
  ++generation_;
  DropService();
  if (requests_.empty()) return;
  // With a limit of 3, losses one to three each lead to a restart and the fourth gives up. The
  // count then stays at 4, which blocks UpdateHold until Start sets it back to 0.
  if (++losses_ > kMaxPowerHoldServiceRestarts) {
    LOG(ERROR) << "the power-hold service keeps ending: nothing keeps the machine awake until the next start()";
    return;
  }
  LOG(WARNING) << "the power-hold service ended: its hold is asked for again";
  UpdateHold();
}

WrappableTemplateBuilder PowerSaveBlockerObject::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                          v8::Local<v8::ObjectTemplate> tmpl) {
  using B = PowerSaveBlockerObject;
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl)
      .SetMethod("start", CreateMethodTemplate(isolate, std::function([](B* self, std::string text, ScriptArguments* args) {
                                                 std::optional<platform::WakeLockType> type = ParseBlockerType(text);
                                                 if (!type) {
                                                   ThrowArgumentIndexConversionError(*args, BlockerMethodOptions(), 1);
                                                   // Goes with the thrown error; ids count up from 0,
                                                   // so -1 matches no request.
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
