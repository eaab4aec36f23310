// One end of a message pipe that carries the messages of one interface.
//
// The endpoint watches its pipe with a trap and dispatches on its sequenced task runner. Every
// received message is validated before anything reads it: the header, then the method's request
// or response validator from the interface's table. A failure is reported as a bad message (with
// the validation error) and the message is dropped. Requests go to the stub, responses to the
// responder kept under their request id.
//
// A synchronous call waits on this endpoint's pipe only; messages that arrive meanwhile are
// dispatched afterwards, in order. A peer close ends the wait with false.
#ifndef BRONTILE_IPC_BINDINGS_RUNTIME_ENDPOINT_H_
#define BRONTILE_IPC_BINDINGS_RUNTIME_ENDPOINT_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/task/task_runner.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings {

class Endpoint;

using MessageValidator = PayloadValidator;

// Bits of MethodValidation::checked_on_read: the generated reader of the request (reply) makes
// its validator's checks in its own pass, so an endpoint leaves the validator to the read.
inline constexpr uint8_t kRequestCheckedOnRead = 1;
inline constexpr uint8_t kReplyCheckedOnRead = 2;

// One method of an interface: its id and the validators of its parameters and reply (null for a
// method without reply).
struct MethodValidation {
  uint32_t method_id;
  uint32_t ordinal;
  MessageValidator request;
  MessageValidator response;
  uint8_t checked_on_read = 0;
};

// An interface numbered by fixed ids has one entry per method; one numbered by ordinal has one
// per ordinal from 0 to its highest, and an ordinal in a gap has an entry without validators.
struct InterfaceInfo {
  const char* name;
  uint32_t method_count;
  const MethodValidation* methods;
};

// The entry of `method_id`; null for an id that matches no method or lies in a gap.
const MethodValidation* FindMethod(const InterfaceInfo* info, uint32_t method_id);
// A received request (or reply) against its method's validator: the header, then the payload.
// An id that matches no method, a gap, or a message of the other kind is refused. Failures are
// reported as bad messages.
bool ValidateMessageForInterface(Message* message, const InterfaceInfo* info);
bool ValidateResponseForInterface(Message* message, const InterfaceInfo* info);

// The receiving side of an interface: the stub's two dispatch functions.
class MessageReceiver {
 public:
  virtual ~MessageReceiver() = default;
  virtual bool Accept(Message* message) = 0;
  virtual bool AcceptWithResponder(Message* message, std::shared_ptr<Endpoint> responder) = 0;
};

// What receives the reply of a request.
class MessageResponder {
 public:
  virtual ~MessageResponder() = default;
  virtual bool Accept(Message* message) = 0;
};

// The reply side of one request: what the stub hands the implementation's reply callback.
struct ResponderState {
  ResponderState(uint64_t request_id, uint32_t trace_id, bool sync,
                 std::shared_ptr<Endpoint> endpoint);
  // A synchronous request whose reply is never sent would leave its caller waiting: the endpoint
  // is closed instead, which ends the caller's wait with false.
  ~ResponderState();
  ResponderState(const ResponderState&) = delete;
  ResponderState& operator=(const ResponderState&) = delete;

  // Sends `reply` (flags 2, or 6 for a synchronous request, with the request's ids) once.
  void SendReply(Message reply);

  uint64_t request_id;
  uint32_t trace_id;
  bool sync;
  std::shared_ptr<Endpoint> endpoint;
};

// The stable-hash function of one method: returns the method's own 32-bit constant.
using StableHashFunction = uint32_t (*)();
// Has no effect the program can observe; keeps a local in memory.
void KeepValueAlive(const void* value);
// "response" when the message is a response, else "request".
const char* MessageKindText(const Message& message);

// A message whose read failed: when its validator was left to the read (and refuses it), the
// validator's error is reported and the message marked refused by it; otherwise code 17.
void ReportUnreadMessage(Message* message, const char* interface_name, uint32_t ordinal,
                         bool is_response);
// Runs the validator left to the read of `message`, if any; false (its error reported) when it
// refuses the payload.
bool RunValidatorLeftToRead(Message* message, const char* interface_name, uint32_t ordinal,
                            bool is_response);

// A bad message as the bindings report it.
struct BadMessageReport {
  int32_t code;
  std::string interface_name;
  uint32_t ordinal;  // the method's ordinal; 0xFFFFFFFF when the method is unknown
  bool is_response;
  std::string text;
};
// Tests watch reports here; every report also goes to the core's bad-message handler.
void SetBadMessageObserver(std::function<void(const BadMessageReport&)> observer);

// Reports a payload that passed validation but could not be read (code 17), or any other code.
void ReportDeserializationError(Message* message, int32_t code, const char* interface_name,
                                uint32_t ordinal, bool is_response);
// From an implementation, while its stub runs: reports the request being dispatched as a bad
// message (code 17, the request's method ordinal) with `reason` in the text.
void ReportBadRequest(const char* interface_name, uint32_t ordinal, const std::string& reason);

// The far end of an associated interface, not yet bound: its id on a pipe. It travels in a
// message of that pipe (an `arecv` or `aremote` field) and is bound on the side that reads it.
class PendingAssociated {
 public:
  PendingAssociated() = default;
  PendingAssociated(std::weak_ptr<Endpoint> router, uint32_t id)
      : router_(std::move(router)), id_(id) {}
  PendingAssociated(PendingAssociated&& other) noexcept
      : router_(std::move(other.router_)), id_(std::exchange(other.id_, 0)) {}
  PendingAssociated& operator=(PendingAssociated&& other) noexcept {
    router_ = std::move(other.router_);
    id_ = std::exchange(other.id_, 0);
    return *this;
  }
  bool valid() const { return id_ != 0; }
  uint32_t id() const { return id_; }
  uint32_t take_id() { return std::exchange(id_, 0); }
  // This side's endpoint of the interface: requests go to `receiver` (null on a calling side).
  // Null when the pipe is gone or the end was bound before.
  std::shared_ptr<Endpoint> Bind(const InterfaceInfo* info, MessageReceiver* receiver);
  bool operator==(const PendingAssociated& other) const { return valid() == other.valid(); }

 private:
  std::weak_ptr<Endpoint> router_;
  uint32_t id_ = 0;
};

// Header word 8 of the control messages of a pipe's router.
inline constexpr uint32_t kControlInterfaceId = 0xFFFFFFFFu;
inline constexpr uint32_t kControlAnnounce = 1;  // payload: the ids of the next message's list
inline constexpr uint32_t kControlClose = 2;     // payload: the id of the interface that closed

class Endpoint : public std::enable_shared_from_this<Endpoint> {
 public:
  // Takes over `pipe`. Nothing is read until Start().
  static std::shared_ptr<Endpoint> Create(IpcHandle pipe, const InterfaceInfo* info,
                                          std::shared_ptr<base::SequencedTaskRunner> runner);
  ~Endpoint();

  // Starts watching the pipe; requests go to `receiver` (may be null on a calling side).
  void Start(MessageReceiver* receiver);
  // Turns validation off (fuzzing the readers only).
  void set_validation_enabled(bool enabled) { validate_ = enabled; }
  // Runs once when the peer closed and everything was read, or when the endpoint was closed.
  void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

  bool Send(Message message);
  // Sends a request that expects a reply; `responder` gets it. A synchronous request (flag 4)
  // returns only when its reply was handled (true) or the pipe closed (false).
  bool SendWithResponder(Message message, std::unique_ptr<MessageResponder> responder);

  void Close();
  // The pipe of an endpoint that was never started and carries no associated interfaces, given
  // back (the endpoint is left closed); 0 for any other.
  IpcHandle TakeUnstartedPipe();
  bool closed() const { return router_ ? associated_closed_ || router_->closed() : pipe_ == 0; }

  // Associated interfaces share this endpoint's pipe, which routes them by header word 8. The
  // pipe's maker numbers their ids from 1, the peer from 0x80000000; unless set, the side started
  // without a receiver is the maker.
  void set_pipe_maker(bool maker) { maker_ = maker ? 1 : 0; }
  // A new associated interface: the result is this side's end (start it with a receiver, or
  // send through it with a proxy); `far` goes into a message of this pipe for the peer to bind.
  // On an associated endpoint the new interface goes on the same pipe.
  std::shared_ptr<Endpoint> NewAssociated(const InterfaceInfo* info, PendingAssociated* far);
  // 0 for the pipe's own interface.
  uint32_t interface_id() const { return interface_id_; }
  const InterfaceInfo* info() const { return info_; }

  // The dispatch of one received message, as the pipe watcher runs it; public for harnesses.
  void Dispatch(Message message, core::MessageHandle raw);
  // Reads and dispatches, on the calling sequence (the endpoint's), what the pipe holds now: the
  // receiving end of an in-process pipe whose sender wants its calls served before it goes on.
  void DispatchPending() { Drain(); }

 private:
  Endpoint(IpcHandle pipe, const InterfaceInfo* info,
           std::shared_ptr<base::SequencedTaskRunner> runner);

  struct Watch;
  friend void PostDrain(base::SequencedTaskRunner* runner, std::weak_ptr<Endpoint> endpoint);
  void Drain();
  void Arm();
  void OnPeerClosed();
  bool Validate(Message* message, const MethodValidation** method);
  void ValidateUnread(Message* message, const MethodValidation* method);
  bool WaitForReply(uint64_t request_id);

  // The router side of associated interfaces.
  friend class PendingAssociated;
  struct AssociatedSlot {
    std::weak_ptr<Endpoint> endpoint;
    bool bound = false;
    // Messages that arrived before the end was started.
    std::deque<std::pair<Message, core::MessageHandle>> pending;
  };
  // Writes to the pipe, announcing the message's associated ids first.
  bool SendOnPipe(Message& message);
  // Reads one message, taking in the announcements before it.
  uint32_t ReadFromPipe(Message* message, core::MessageHandle* raw);
  void DispatchTo(Endpoint* target, Message message, core::MessageHandle raw);
  void HandleControl(const Message& message);
  std::shared_ptr<Endpoint> BindAssociated(uint32_t id, const InterfaceInfo* info,
                                           MessageReceiver* receiver);
  void StartAssociated(uint32_t id);
  // The end of `id` is gone: runs its close handler; `tell_peer` sends the close.
  void CloseAssociated(uint32_t id, bool tell_peer);
  void CloseAllAssociated();

  std::shared_ptr<Endpoint> router_;  // on an associated end
  uint32_t interface_id_ = 0;
  bool associated_closed_ = false;
  int maker_ = -1;
  uint32_t next_associated_id_ = 0;
  std::map<uint32_t, AssociatedSlot> associated_;
  std::vector<uint32_t> incoming_ids_;

  IpcHandle pipe_;
  const InterfaceInfo* info_;
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  MessageReceiver* receiver_ = nullptr;
  bool validate_ = true;
  bool started_ = false;
  bool waiting_ = false;
  uint64_t trap_ = 0;
  uint64_t next_request_id_ = 1;
  uint32_t next_trace_id_ = 1;
  std::map<uint64_t, std::unique_ptr<MessageResponder>> responders_;
  // Messages read while a synchronous call waited, with their core messages.
  std::deque<std::pair<Message, core::MessageHandle>> deferred_;
  std::function<void()> close_handler_;
};

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RUNTIME_ENDPOINT_H_
