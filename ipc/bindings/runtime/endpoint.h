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

#include "base/task/task_runner.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings {

class Endpoint;

using MessageValidator = bool (*)(const void* payload, ValidationContext* context);

// One method of an interface: its id and the validators of its parameters and reply (null for a
// method without reply).
struct MethodValidation {
  uint32_t method_id;
  uint32_t ordinal;
  MessageValidator request;
  MessageValidator response;
};

struct InterfaceInfo {
  const char* name;
  uint32_t method_count;
  const MethodValidation* methods;
};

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
  bool closed() const { return pipe_ == 0; }
  const InterfaceInfo* info() const { return info_; }

  // The dispatch of one received message, as the pipe watcher runs it; public for harnesses.
  void Dispatch(Message message, core::MessageHandle raw);

 private:
  Endpoint(IpcHandle pipe, const InterfaceInfo* info,
           std::shared_ptr<base::SequencedTaskRunner> runner);

  struct Watch;
  friend void PostDrain(base::SequencedTaskRunner* runner, std::weak_ptr<Endpoint> endpoint);
  void Drain();
  void Arm();
  void OnPeerClosed();
  bool Validate(Message* message, const MethodValidation** method);
  bool WaitForReply(uint64_t request_id);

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
