#include "ipc/bindings/runtime/endpoint.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "base/functional/callback.h"
#include "base/logging.h"
#include "ipc/core/data_pipe.h"
#include "ipc/core/transport/loop_reads.h"

namespace ipc::bindings {

namespace {

std::mutex& ObserverLock() {
  static std::mutex lock;
  return lock;
}
std::function<void(const BadMessageReport&)>& Observer() {
  static auto* observer = new std::function<void(const BadMessageReport&)>();
  return *observer;
}

// The core message of the message being dispatched on this thread, for the core's report.
thread_local core::MessageHandle current_raw = 0;
thread_local const Message* current_message = nullptr;

struct CurrentMessage {
  CurrentMessage(const Message* message, core::MessageHandle raw)
      : saved_message(current_message), saved_raw(current_raw) {
    current_message = message;
    current_raw = raw;
  }
  ~CurrentMessage() {
    current_message = saved_message;
    current_raw = saved_raw;
  }
  const Message* saved_message;
  core::MessageHandle saved_raw;
};

void Report(const Message* message, BadMessageReport report) {
  if (current_message == message && current_raw != 0) {
    core::ReportBadMessage(current_raw, report.text.data(), report.text.size(), nullptr);
  } else {
    LOG(ERROR) << report.text;
  }
  std::function<void(const BadMessageReport&)> observer;
  {
    std::lock_guard guard(ObserverLock());
    observer = Observer();
  }
  if (observer) observer(report);
}

constexpr uint32_t kUnknownOrdinal = 0xFFFFFFFF;

}  // namespace

// Reads the pipe on the endpoint's sequence, if the endpoint is still there.
void PostDrain(base::SequencedTaskRunner* runner, std::weak_ptr<Endpoint> endpoint) {
  runner->PostTask(base::SourceLocation::Current(),
                   base::BindOnce(
                       [](std::weak_ptr<Endpoint> weak) {
                         if (auto strong = weak.lock()) strong->Drain();
                       },
                       std::move(endpoint)));
}

namespace {

// The socket reads of the synchronous call this thread is making, if any.
thread_local core::SyncWaitReads* t_call_reads = nullptr;

// Blocks until `pipe` is readable or can no longer be.
void WaitReadableOrClosed(IpcHandle pipe) {
  struct Waiter {
    std::mutex lock;
    std::condition_variable cv;
    bool fired = false;
  } waiter;
  core::TrapHandle trap = 0;
  if (core::CreateTrap(
          [](const core::TrapEvent* event) {
            auto* w = reinterpret_cast<Waiter*>(event->trigger_context);
            std::lock_guard guard(w->lock);
            w->fired = true;
            w->cv.notify_all();
          },
          nullptr, &trap) != core::kOk) {
    return;
  }
  if (core::AddTrigger(trap, pipe, core::kSignalReadable | core::kSignalPeerClosed,
                       reinterpret_cast<uintptr_t>(&waiter), nullptr) == core::kOk) {
    uint32_t num_events = 0;
    if (core::ArmTrap(trap, nullptr, &num_events, nullptr) == core::kOk) {
      std::unique_lock guard(waiter.lock);
      waiter.cv.wait(guard, [&] { return waiter.fired; });
    }
  }
  // Cancels the trigger (one last event, which only sets the flag) before the waiter goes.
  core::DestroyTrap(trap);
}

}  // namespace

void KeepValueAlive(const void* value) { asm volatile("" : : "r"(value) : "memory"); }

const char* MessageKindText(const Message& message) {
  return message.is_response() ? "response" : "request";
}

void SetBadMessageObserver(std::function<void(const BadMessageReport&)> observer) {
  std::lock_guard guard(ObserverLock());
  Observer() = std::move(observer);
}

void ReportDeserializationError(Message* message, int32_t code, const char* interface_name,
                                uint32_t ordinal, bool is_response) {
  BadMessageReport report{code, interface_name, ordinal, is_response, {}};
  report.text = std::string(interface_name) + (is_response ? " response" : " request") +
                " of method " + std::to_string(ordinal) + " refused: " +
                ValidationErrorName(code) + " (" + std::to_string(code) + ")";
  Report(message, std::move(report));
}

bool RunValidatorLeftToRead(Message* message, const char* interface_name, uint32_t ordinal,
                            bool is_response) {
  const PayloadValidator validator = message->validator_left_to_read();
  if (validator == nullptr) return true;
  ValidationContext context(message->data(), message->size(), message->handle_count(),
                            message->associated_count());
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  if (validator(message->payload(), &context)) return true;
  message->set_refused_by_validator();
  ReportDeserializationError(message, context.error(), interface_name, ordinal, is_response);
  return false;
}

void ReportUnreadMessage(Message* message, const char* interface_name, uint32_t ordinal,
                         bool is_response) {
  if (!RunValidatorLeftToRead(message, interface_name, ordinal, is_response)) return;
  ReportDeserializationError(message, kErrorDeserialization, interface_name, ordinal, is_response);
}

void ReportBadRequest(const char* interface_name, uint32_t ordinal, const std::string& reason) {
  BadMessageReport report{17, interface_name, ordinal, false, {}};
  report.text = std::string(interface_name) + " request of method " + std::to_string(ordinal) +
                " refused: " + reason;
  Report(current_message, std::move(report));
}

// --- responder state ------------------------------------------------------------------------------

ResponderState::ResponderState(uint64_t request_id, uint32_t trace_id, bool sync,
                               std::shared_ptr<Endpoint> endpoint)
    : request_id(request_id), trace_id(trace_id), sync(sync), endpoint(std::move(endpoint)) {}

ResponderState::~ResponderState() {
  if (sync && endpoint) endpoint->Close();
}

void ResponderState::SendReply(Message reply) {
  std::shared_ptr<Endpoint> target = std::move(endpoint);
  if (!target) return;
  reply.set_flags(kMessageIsResponse | (sync ? kMessageIsSync : 0));
  reply.set_request_id(request_id);
  reply.set_trace_id(trace_id);
  target->Send(std::move(reply));
}

// --- the endpoint ---------------------------------------------------------------------------------

// The trap's context: posts a drain to the endpoint's runner; freed by the trigger's last event.
struct Endpoint::Watch {
  std::weak_ptr<Endpoint> endpoint;
  std::shared_ptr<base::SequencedTaskRunner> runner;

  static void OnEvent(const core::TrapEvent* event) {
    auto* watch = reinterpret_cast<Watch*>(event->trigger_context);
    if (event->result == 1) {  // cancelled: the last event of the trigger
      delete watch;
      return;
    }
    PostDrain(watch->runner.get(), watch->endpoint);
  }
};

std::shared_ptr<Endpoint> Endpoint::Create(IpcHandle pipe, const InterfaceInfo* info,
                                           std::shared_ptr<base::SequencedTaskRunner> runner) {
  return std::shared_ptr<Endpoint>(new Endpoint(pipe, info, std::move(runner)));
}

Endpoint::Endpoint(IpcHandle pipe, const InterfaceInfo* info,
                   std::shared_ptr<base::SequencedTaskRunner> runner)
    : pipe_(pipe), info_(info), runner_(std::move(runner)) {}

Endpoint::~Endpoint() {
  close_handler_ = nullptr;
  Close();
}

void Endpoint::Start(MessageReceiver* receiver) {
  receiver_ = receiver;
  if (router_) {
    if (!started_ && !closed()) {
      started_ = true;
      router_->StartAssociated(interface_id_);
    }
    return;
  }
  if (maker_ < 0) maker_ = receiver == nullptr ? 1 : 0;
  if (started_ || closed()) return;
  started_ = true;
  // A serving sequence started on its own thread reads the sockets while its loop waits, so a
  // request is delivered, and its task posted, on the thread that serves it.
  if (receiver && runner_ && runner_->RunsTasksInCurrentSequence()) core::ReadSocketsWhileLoopWaits();
  if (core::CreateTrap(&Watch::OnEvent, nullptr, &trap_) != core::kOk) {
    trap_ = 0;
    return;
  }
  auto* watch = new Watch{weak_from_this(), runner_};
  if (core::AddTrigger(trap_, pipe_, core::kSignalReadable | core::kSignalPeerClosed,
                       reinterpret_cast<uintptr_t>(watch), nullptr) != core::kOk) {
    delete watch;
    core::DestroyTrap(trap_);
    trap_ = 0;
    return;
  }
  PostDrain(runner_.get(), weak_from_this());
}

bool Endpoint::Send(Message message) {
  if (closed()) return false;
  if (router_) {
    message.set_interface_id(interface_id_);
    return router_->SendOnPipe(message);
  }
  return SendOnPipe(message);
}

bool Endpoint::SendWithResponder(Message message, std::unique_ptr<MessageResponder> responder) {
  if (closed()) return false;
  if (router_) {
    // The router keeps the responder and, for a synchronous call, waits on the pipe.
    message.set_interface_id(interface_id_);
    return router_->SendWithResponder(std::move(message), std::move(responder));
  }
  const uint64_t id = next_request_id_++;
  message.set_request_id(id);
  message.set_trace_id(next_trace_id_++);
  const bool sync = message.is_sync();
  responders_[id] = std::move(responder);
  // A synchronous call's reads are made ready before its request goes (the thread's set takes up
  // sockets made since its last call), so that its answer is read on this thread.
  std::optional<core::SyncWaitReads> reads;
  if (sync) reads.emplace();
  if (!SendOnPipe(message)) {
    responders_.erase(id);
    return false;
  }
  if (!sync) return true;
  // The wait finds the call's reads here (nothing is dispatched meanwhile, so no other call of
  // this thread comes between).
  core::SyncWaitReads* const outer = t_call_reads;
  t_call_reads = &*reads;
  const bool answered = WaitForReply(id);
  t_call_reads = outer;
  return answered;
}

bool Endpoint::WaitForReply(uint64_t request_id) {
  core::SyncWaitReads* const reads = t_call_reads;
  std::shared_ptr<Endpoint> self = shared_from_this();
  waiting_ = true;
  bool answered = false;
  while (!closed() && responders_.count(request_id)) {
    Message message;
    core::MessageHandle raw = 0;
    const uint32_t result = ReadFromPipe(&message, &raw);
    if (result == core::kShouldWait) {
      // This thread reads the sockets itself while it waits, so the reply is delivered here.
      if (!reads || !reads->Wait(pipe_, core::kSignalReadable | core::kSignalPeerClosed))
        WaitReadableOrClosed(pipe_);
      continue;
    }
    if (result != core::kOk) break;  // the peer closed
    if (message.is_response() && message.request_id() == request_id) {
      // Validated and handed to the responder, or refused: either way the wait is over.
      Dispatch(std::move(message), raw);
      answered = true;
      break;
    }
    deferred_.emplace_back(std::move(message), raw);
  }
  waiting_ = false;
  responders_.erase(request_id);
  if (!deferred_.empty() || closed()) {
    PostDrain(runner_.get(), weak_from_this());
  }
  return answered;
}

void Endpoint::Drain() {
  std::shared_ptr<Endpoint> self = shared_from_this();
  if (waiting_) return;  // the synchronous call reads; it posts a drain when it is done
  while (!deferred_.empty() && !closed()) {
    auto [message, raw] = std::move(deferred_.front());
    deferred_.pop_front();
    Dispatch(std::move(message), raw);
  }
  while (!closed() && !waiting_) {
    Message message;
    core::MessageHandle raw = 0;
    const uint32_t result = ReadFromPipe(&message, &raw);
    if (result == core::kOk) {
      Dispatch(std::move(message), raw);
      continue;
    }
    if (result == core::kShouldWait) {
      Arm();
      return;
    }
    OnPeerClosed();
    return;
  }
}

void Endpoint::Arm() {
  if (!trap_) return;
  uint32_t num_events = 1;
  core::TrapEvent event{};
  if (core::ArmTrap(trap_, nullptr, &num_events, &event) == core::kOk) return;
  // Something is already there (or the peer is gone): read again on the sequence.
  PostDrain(runner_.get(), weak_from_this());
}

void Endpoint::OnPeerClosed() {
  std::function<void()> handler = std::move(close_handler_);
  close_handler_ = nullptr;
  Close();
  if (handler) handler();
}

void Endpoint::Close() {
  if (router_) {
    if (!associated_closed_) {
      associated_closed_ = true;
      router_->CloseAssociated(interface_id_, true);
    }
    return;
  }
  CloseAllAssociated();
  // The pipe first: closing it takes back the trap the core keeps armed on it, which would
  // otherwise keep the trap alive after it is destroyed.
  if (pipe_) {
    core::Close(pipe_);
    pipe_ = 0;
  }
  if (trap_) {
    core::DestroyTrap(trap_);
    trap_ = 0;
  }
  for (auto& [message, raw] : deferred_) {
    if (raw) core::DestroyMessage(raw);
  }
  deferred_.clear();
  // Responders of calls that can no longer be answered go; their callbacks are never run.
  responders_.clear();
}

IpcHandle Endpoint::TakeUnstartedPipe() {
  if (router_ || started_ || trap_ || !associated_.empty() || !responders_.empty()) return 0;
  return std::exchange(pipe_, 0);
}

const MethodValidation* FindMethod(const InterfaceInfo* info, uint32_t method_id) {
  for (uint32_t i = 0; i < info->method_count; ++i) {
    // An entry without a request validator is a gap of an ordinal-numbered interface.
    if (info->methods[i].request != nullptr && info->methods[i].method_id == method_id) {
      return &info->methods[i];
    }
  }
  return nullptr;
}

namespace {

// The header checks, the method's lookup and its validator. An unknown id (a gap included)
// passes when `known_only` is false (the stub refuses it) and is refused otherwise. With
// `leave_to_read`, a method whose reader makes the validator's checks keeps its validator in the
// message for the read instead.
bool ValidateForInterface(Message* message, const InterfaceInfo* info, bool run_validator,
                          bool known_only, const MethodValidation** method,
                          bool leave_to_read = false) {
  *method = nullptr;
  const bool response = message->is_response();
  if (!message->has_header() || message->header_size() != kMessageHeaderSize ||
      message->version() != 0 ||
      (response && (message->flags() & kMessageExpectsResponse)) ||
      (message->is_sync() && !response && !message->expects_response())) {
    ReportDeserializationError(message, kErrorIllegalRange, info->name, kUnknownOrdinal,
                               response);
    return false;
  }
  *method = FindMethod(info, message->method_id());
  if (*method == nullptr) {
    if (!known_only) return true;  // unknown ids: the stub refuses them
    ReportDeserializationError(message, kErrorIllegalRange, info->name, kUnknownOrdinal,
                               response);
    return false;
  }
  if (!run_validator) return true;
  MessageValidator validator = response ? (*method)->response : (*method)->request;
  if (validator == nullptr) {
    // A response to a method without reply, or a request of a reply-only id.
    ReportDeserializationError(message, kErrorIllegalRange, info->name, (*method)->ordinal,
                               response);
    return false;
  }
  if (leave_to_read &&
      ((*method)->checked_on_read & (response ? kReplyCheckedOnRead : kRequestCheckedOnRead))) {
    message->set_validator_left_to_read(validator);
    return true;
  }
  ValidationContext context(message->data(), message->size(), message->handle_count(),
                            message->associated_count());
  context.claimed_end = context.data_begin() + kMessageHeaderSize;
  if (!validator(message->payload(), &context)) {
    ReportDeserializationError(message, context.error(), info->name, (*method)->ordinal,
                               response);
    return false;
  }
  return true;
}

bool ValidateKind(Message* message, const InterfaceInfo* info, bool response) {
  if (message->has_header() && message->is_response() != response) {
    ReportDeserializationError(message, kErrorIllegalRange, info->name, kUnknownOrdinal,
                               message->is_response());
    return false;
  }
  const MethodValidation* method = nullptr;
  return ValidateForInterface(message, info, true, true, &method);
}

}  // namespace

bool ValidateMessageForInterface(Message* message, const InterfaceInfo* info) {
  return ValidateKind(message, info, false);
}

bool ValidateResponseForInterface(Message* message, const InterfaceInfo* info) {
  return ValidateKind(message, info, true);
}

bool Endpoint::Validate(Message* message, const MethodValidation** method) {
  return ValidateForInterface(message, info_, validate_, false, method, true);
}

// A message whose validator was left to its reader, with nothing to read it (a reply nobody waits
// for, a request without an implementation), is still checked: a malformed one is reported as
// it is when the validator runs first.
void Endpoint::ValidateUnread(Message* message, const MethodValidation* method) {
  if (message->validator_left_to_read() == nullptr || method == nullptr) return;
  RunValidatorLeftToRead(message, info_->name, method->ordinal, message->is_response());
}

void Endpoint::Dispatch(Message message, core::MessageHandle raw) {
  std::shared_ptr<Endpoint> self = weak_from_this().lock();
  const uint32_t id = message.has_header() ? message.interface_id() : 0;
  if (id == 0) {
    DispatchTo(this, std::move(message), raw);
    return;
  }
  if (id == kControlInterfaceId) {
    HandleControl(message);
    if (raw) core::DestroyMessage(raw);
    return;
  }
  auto slot = associated_.find(id);
  if (slot == associated_.end()) {
    CurrentMessage current(&message, raw);
    ReportDeserializationError(&message, kErrorIllegalRange, info_->name, kUnknownOrdinal,
                               message.is_response());
    if (raw) core::DestroyMessage(raw);
    return;
  }
  std::shared_ptr<Endpoint> target = slot->second.endpoint.lock();
  if (!slot->second.bound || (target && !target->started_)) {
    slot->second.pending.emplace_back(std::move(message), raw);
    return;
  }
  if (!target || target->closed()) {  // closed on this side: its messages go
    if (raw) core::DestroyMessage(raw);
    return;
  }
  DispatchTo(target.get(), std::move(message), raw);
}

void Endpoint::DispatchTo(Endpoint* target, Message message, core::MessageHandle raw) {
  std::shared_ptr<Endpoint> keep = target->weak_from_this().lock();
  message.set_router(weak_from_this());
  {
    CurrentMessage current(&message, raw);
    const MethodValidation* method = nullptr;
    if (target->Validate(&message, &method)) {
      if (message.is_response()) {
        auto it = responders_.find(message.request_id());
        if (it != responders_.end()) {
          std::unique_ptr<MessageResponder> responder = std::move(it->second);
          responders_.erase(it);
          // A reply its validator refused (found by the read) was never delivered: the call
          // still waits for its reply, as it does when the validator runs first.
          if (!responder->Accept(&message) && message.refused_by_validator() && !closed()) {
            responders_.emplace(message.request_id(), std::move(responder));
          }
        } else {
          target->ValidateUnread(&message, method);
        }
      } else if (target->receiver_ != nullptr) {
        if (message.expects_response()) {
          target->receiver_->AcceptWithResponder(&message, keep);
        } else {
          target->receiver_->Accept(&message);
        }
      } else {
        target->ValidateUnread(&message, method);
      }
    }
  }
  if (raw) core::DestroyMessage(raw);
}

}  // namespace ipc::bindings
