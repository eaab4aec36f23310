// The system calls of the message-pipe core: flat functions over u64 handles and caller-owned
// option records, each returning a result code (see driver_object.h).
#ifndef BRONTILE_IPC_CORE_CORE_H_
#define BRONTILE_IPC_CORE_CORE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/feature_list.h"
#include "base/task/task_runner.h"
#include "ipc/core/data_pipe.h"
#include "ipc/core/driver_object.h"
#include "ipc/core/shared_buffer.h"
#include "ipc/core/small_records.h"
#include "ipc/core/transport/socket_transport.h"

namespace base {
class CommandLine;
}

namespace ipc::core {

// ---- Start-up ----

struct IpcCoreConfiguration {
  bool is_broker = false;
  bool secondary = false;
  bool non_root = false;
  uint64_t first_limit = 1000000;
  uint64_t second_limit = 0x8000000;
  uint64_t third_limit = 0x40000000;
  bool trailing = false;
};

// Switches read by the command-line form of start-up.
inline constexpr char kProcessTypeSwitch[] = "type";
inline constexpr char kNonBrokerSwitch[] = "ipc-non-broker";
inline constexpr char kEndpointSwitch[] = "ipc-endpoint-fd";

IpcCoreConfiguration ConfigurationFromCommandLine(const base::CommandLine& command_line);
// Creates the process's node once; later calls return false and change nothing.
bool InitializeIpcCore(const IpcCoreConfiguration& configuration);
// From the process's command line.
bool InitializeIpcCore();
const IpcCoreConfiguration& GetIpcCoreConfiguration();

// Runs the channels' work on the "Vesk IPC" thread instead of on the owner's task runner.
inline constexpr base::Feature kIpcDedicatedIoThread{"IpcDedicatedIoThread",
                                                     base::FEATURE_DISABLED_BY_DEFAULT};

// The core's support record: the task runner the core's I/O work is posted to, and how it shuts
// down (1: the channels finish what they were sending).
struct IpcCoreSupport {
  IpcCoreSupport(std::shared_ptr<base::TaskRunner> io_task_runner, int shutdown_mode)
      : io_task_runner(std::move(io_task_runner)), shutdown_mode(shutdown_mode) {}
  std::shared_ptr<base::TaskRunner> io_task_runner;
  int shutdown_mode;
};

// What an IpcSupport hands over when its owner keeps the core going past it.
struct IpcSupportParts {
  std::unique_ptr<TaskRunnerOwner> owner;
  std::unique_ptr<IpcCoreSupport> core_support;
};

// The task runner of the "Vesk IPC" thread. Delayed tasks are refused (the thread has no timers).
std::shared_ptr<base::TaskRunner> IoThreadTaskRunner();

// Owns what the process's channels run on: the owner handed in (the process's I/O thread owner,
// whose task runner the core uses unless kIpcDedicatedIoThread selects the "Vesk IPC" thread),
// and the core's support record. Destroyed in the order support record, thread, owner.
class IpcSupport {
 public:
  // Without an owner: the "Vesk IPC" thread's runner.
  IpcSupport();
  explicit IpcSupport(std::unique_ptr<TaskRunnerOwner> owner);
  ~IpcSupport();
  IpcSupport(const IpcSupport&) = delete;
  IpcSupport& operator=(const IpcSupport&) = delete;

  bool started() const { return started_; }
  TaskRunnerOwner* owner() const { return owner_.get(); }
  IpcCoreSupport* core_support() const { return core_support_.get(); }
  // Moves the owner and the support record out, leaving this object empty.
  std::unique_ptr<IpcSupportParts> ReleaseIpcSupportParts();

 private:
  void CreateCoreSupport();

  std::unique_ptr<TaskRunnerOwner> owner_;
  bool started_ = false;
  std::unique_ptr<IpcCoreSupport> core_support_;
};

// ---- Handles and message pipes ----

struct HandleOptions {  // {struct_size, flags} records
  uint32_t struct_size;
  uint32_t flags;
};

uint32_t CreateMessagePipe(const HandleOptions* options, IpcHandle* handle0, IpcHandle* handle1);
uint32_t Close(IpcHandle handle);
uint32_t QueryHandleSignals(IpcHandle handle, HandleSignalsState* state);
uint32_t MergeMessagePipes(IpcHandle handle0, IpcHandle handle1);

// ---- Messages ----

using MessageHandle = uint64_t;
using MessageSerializer = void (*)(MessageHandle message, uint64_t context);
using MessageDestructor = void (*)(uint64_t context);

uint32_t CreateMessage(const HandleOptions* options, MessageHandle* message);
uint32_t DestroyMessage(MessageHandle message);
// Appends bytes and takes over the handles. FailedPrecondition on a message with a context.
uint32_t AppendMessageData(MessageHandle message, const void* bytes, uint32_t num_bytes,
                           const IpcHandle* handles, uint32_t num_handles);
// Bytes stay owned by the message. Handles pass to the caller; ResourceExhausted (sizes
// reported, nothing taken) when `handles` has no room for them.
uint32_t GetMessageData(MessageHandle message, const void** bytes, uint32_t* num_bytes,
                        IpcHandle* handles, uint32_t* num_handles);
uint32_t SetMessageContext(MessageHandle message, uint64_t context,
                           MessageSerializer serializer, MessageDestructor destructor,
                           const HandleOptions* options);
uint32_t GetMessageContext(MessageHandle message, uint64_t* context);
// Runs the serialiser once for a message that has a context.
uint32_t SerializeMessage(MessageHandle message);
// The most bytes one message may carry: what one message between processes can hold, wherever
// its pipe's other end is.
inline constexpr uint32_t kMaxMessageBytes = (64u << 20) - (64u << 10);
// The most handles one message may carry, likewise; a data pipe end counts twice (it travels
// with its control portal).
inline constexpr uint32_t kMaxMessageHandles = 4096;
// Consumes the message on success. InvalidArgument (bad handles) and OutOfRange (more than
// kMaxMessageBytes or kMaxMessageHandles) leave it with the caller.
uint32_t WriteMessage(IpcHandle pipe, MessageHandle message, const HandleOptions* options);
// ShouldWait when nothing is there, FailedPrecondition once the peer closed and all was read.
uint32_t ReadMessage(IpcHandle pipe, const HandleOptions* options, MessageHandle* message);
size_t LiveMessageCount();
// The allocator dump the core adds to the process's memory dumps, with the live message count
// as its object_count, once the core is initialised.
inline constexpr char kMessagesDumpName[] = "vesk/messages";

// ---- Shared buffers and platform handles ----

struct PlatformHandleRecord {
  uint32_t struct_size;
  uint32_t type;  // 0 invalid, 1 file descriptor
  uint64_t value;
};
inline constexpr uint32_t kPlatformHandleFd = 1;

uint32_t CreateSharedBuffer(uint64_t num_bytes, const HandleOptions* options, IpcHandle* handle);
uint32_t WrapPlatformHandle(const PlatformHandleRecord* record, const HandleOptions* options,
                            IpcHandle* handle);
uint32_t UnwrapPlatformHandle(IpcHandle handle, const HandleOptions* options,
                              PlatformHandleRecord* record);

// ---- Traps ----

struct TrapEvent {
  uint32_t struct_size;
  uint32_t flags;
  uint64_t trigger_context;
  uint32_t result;  // 0 met, 1 cancelled, 9 never
  uint32_t satisfied;
  uint32_t satisfiable;
  uint32_t padding;
};
static_assert(sizeof(TrapEvent) == 32);
using TrapHandler = void (*)(const TrapEvent* event);
using TrapHandle = uint64_t;

uint32_t CreateTrap(TrapHandler handler, const HandleOptions* options, TrapHandle* trap);
uint32_t DestroyTrap(TrapHandle trap);
uint32_t AddTrigger(TrapHandle trap, IpcHandle handle, uint32_t signals, uint64_t context,
                    const HandleOptions* options);
// The trigger receives one last event with result 1.
uint32_t RemoveTrigger(TrapHandle trap, uint64_t context, const HandleOptions* options);
// On FailedPrecondition the events of the triggers that could not be armed are written (up to
// *num_events; *num_events becomes the count written).
uint32_t ArmTrap(TrapHandle trap, const HandleOptions* options, uint32_t* num_events,
                 TrapEvent* events);

// ---- Invitations ----

struct TransportEndpointRecord {
  uint32_t struct_size;
  uint32_t type;
  uint32_t num_platform_handles;
  uint32_t padding;
  const PlatformHandleRecord* platform_handles;
};
static_assert(sizeof(TransportEndpointRecord) == 24);

struct SendInvitationOptions {
  uint32_t struct_size;
  uint32_t flags;
  uint64_t unused0;
  uint64_t unused1;
};
struct ProcessRecord {
  uint32_t struct_size;
  uint32_t flags;
  uint64_t process;
};

// With the ipc-port-backend switch these calls go to the port-based back end (port_backend.h):
// names are any bytes, and an isolated connection's name is unused0 (pointer) and unused1
// (length) of the send options.
uint32_t CreateInvitation(const HandleOptions* options, IpcHandle* invitation);
uint32_t AttachMessagePipeToInvitation(IpcHandle invitation, const void* name,
                                       uint32_t name_length, const HandleOptions* options,
                                       IpcHandle* pipe);
uint32_t ExtractMessagePipeFromInvitation(IpcHandle invitation, const void* name,
                                          uint32_t name_length, const HandleOptions* options,
                                          IpcHandle* pipe);
// The endpoint's descriptor is taken over on success only.
uint32_t SendInvitation(IpcHandle invitation, const ProcessRecord* process,
                        const TransportEndpointRecord* endpoint, ProcessErrorHandler handler,
                        uint64_t error_context, const SendInvitationOptions* options);
// The endpoint's descriptor is taken over on success only; a connection that cannot be made (an
// inviter already gone) answers the routing layer's error.
uint32_t AcceptInvitation(const TransportEndpointRecord* endpoint,
                          const HandleOptions* options, IpcHandle* invitation);
uint32_t SetDefaultProcessErrorHandler(ProcessErrorHandler handler, const HandleOptions* options);
// What a refused message's report to its sender's connection begins with (27 characters).
inline constexpr char kBadMessagePrefix[] = "bad message from the peer: ";
static_assert(sizeof(kBadMessagePrefix) - 1 == 27);
// Reports a message that its reader found malformed. A message that came over a connection is
// refused back to it: the prefix and the text reach that connection's error handler (the one
// given to SendInvitation). Otherwise the text goes to the process-wide handler (or the log).
uint32_t ReportBadMessage(MessageHandle message, const char* text, size_t length,
                          const HandleOptions* options);

}  // namespace ipc::core

#endif  // BRONTILE_IPC_CORE_CORE_H_
