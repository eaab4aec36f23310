/*
 * Sends and accepts invitations whose pipe ends are known by arbitrary names. An inviter connects
 * nodes with one portal more than it has ports: portal 0 carries the encoded names and portal k +
 * 1 is merged with port k. The accepting side asks for the largest number of portals and learns
 * which name belongs to which when a pipe is first extracted. An ordinary invitation connects on
 * the calling thread over a fresh socket pair, one end of which is passed across the endpoint. An
 * isolated one connects on the I/O thread over the endpoint itself, its ports waiting in a
 * process-wide list. Error handlers sit in a global table under a number, which is what the
 * transport is given as context.
 */
#include "ipc/core/port_backend.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <utility>

#include "base/command_line.h"
#include "base/files/descriptor_passing.h"
#include "base/logging.h"
#include "ipc/core/core_internal.h"
#include "ipc/core/transport/io_thread.h"

namespace ipc::core::ports {
namespace {

// Error handlers bound to the connections that use them, by id (the transport's context): a
// report for a connection that is gone finds nothing.
struct Binding {
  // At most one of the two handlers is set: Send fills this one, SendFromCore the other. With
  // neither, SendBound makes no binding.
  ConnectionErrorHandler handler;
  // The core's calls bind a handler without flags, which is not told of the connection's end.
  ProcessErrorHandler process_handler;
  // Handed to the handler unchanged. It is not the context the transport holds, which is the
  // binding's id.
  uint64_t context;
  // Kept as a pointer, so the text must outlive the binding. It is null in the temporary bindings
  // SendBound passes straight to Tell, which supplies its own text; an entry in the table needs a
  // real one, since OnConnectionError takes its length.
  const char* bad_message_text;
};

void Tell(const Binding& binding, const char* text, size_t length, uint32_t flags) {
  if (binding.handler) {
    binding.handler(binding.context, text, length, flags);
  } else if (binding.process_handler && flags == 0) {
    binding.process_handler(binding.context, text, length);
  }
}
// Guards the table and the id counter. The table is allocated and not deleted, so a transport that
// ends late in process exit still finds it.
std::mutex g_bindings_lock;
std::map<uint64_t, Binding>* g_bindings = new std::map<uint64_t, Binding>;
// Ids start at 1, which leaves 0 for a connection that has no binding.
uint64_t g_next_binding = 1;

uint64_t Bind(const Binding& binding) {
  std::lock_guard hold(g_bindings_lock);
  const uint64_t id = g_next_binding++;
  (*g_bindings)[id] = binding;
  return id;
}

// The transport's error handler: a peer's report of one of our messages comes with its text; a
// message from the peer that the connection cannot accept is told by the connection's kind.
void OnConnectionError(uint64_t id, const char* text, size_t length) {
  Binding binding;
  {
    std::lock_guard hold(g_bindings_lock);
    auto it = g_bindings->find(id);
    if (it == g_bindings->end()) return;
    // Copied so that the handler runs with the lock released. A handler that sends another
    // invitation reaches Bind, which takes this same non-recursive mutex.
    binding = it->second;
  }
  const std::string_view report(text, length);
  if (report.substr(0, sizeof(kBadMessagePrefix) - 1) == kBadMessagePrefix) {
    Tell(binding, text, length, 0);
  } else {
    Tell(binding, binding.bad_message_text, std::strlen(binding.bad_message_text), 0);
  }
}

// The binding goes with its connection, with one last call.
void Unbind(uint64_t id) {
  // Erasing and copying under one lock makes the last call happen once: a second Unbind of the
  // same id finds nothing and returns.
  Binding binding;
  {
    std::lock_guard hold(g_bindings_lock);
    auto it = g_bindings->find(id);
    if (it == g_bindings->end()) return;
    binding = it->second;
    g_bindings->erase(it);
  }
  Tell(binding, "", 0, kConnectionGone);
}

// Blocks until `handle` is readable or its peer is closed. False means that the trap or its
// trigger could not be set up, and the caller must not loop on it. True only means that reading is
// worth another try.
bool WaitReadableOrClosed(IpcHandle handle) {
  struct Waiter {
    std::mutex lock;
    std::condition_variable cv;
    bool fired = false;
  } waiter;
  TrapHandle trap = 0;
  if (CreateTrap(
          [](const TrapEvent* event) {
            auto* w = reinterpret_cast<Waiter*>(event->trigger_context);
            std::lock_guard guard(w->lock);
            w->fired = true;
            w->cv.notify_all();
          },
          nullptr, &trap) != kOk) {
    return false;
  }
  bool waited = false;
  if (AddTrigger(trap, handle, kSignalReadable | kSignalPeerClosed,
                 reinterpret_cast<uintptr_t>(&waiter), nullptr) == kOk) {
    TrapEvent event{};
    uint32_t num_events = 1;
    // When arming does not succeed there is no event to wait for, so the wait is skipped and the
    // result is still true; the caller then reads again.
    if (ArmTrap(trap, nullptr, &num_events, &event) == kOk) {
      std::unique_lock guard(waiter.lock);
      // The flag keeps an event that fires between arming and this wait from being lost. The lock
      // is released at the end of this block, before DestroyTrap, and `waiter` outlives the trap
      // whose handler points at it.
      waiter.cv.wait(guard, [&] { return waiter.fired; });
    }
    waited = true;
  }
  DestroyTrap(trap);
  return waited;
}

// The invitee's host: a fresh channel pair. The invitee's end goes to it over the endpoint, in
// a one-byte message; the connection runs on the host's end.
class InviteeHost {
 public:
  bool Open() {
    int ends[2];
    // Close-on-exec keeps both ends out of programs this process starts; the invitee gets its end
    // through the message instead.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    host_end_ = ScopedFd(ends[0]);
    invitee_end_ = ScopedFd(ends[1]);
    return true;
  }
  bool PassInviteeEnd(int endpoint) {
    const char byte = 'h';
    // MSG_DONTWAIT turns a full socket into a failure instead of a stalled caller. Our copy of the
    // invitee's end is closed whatever the outcome: while it stayed open here, the host's end
    // would not see the invitee hang up.
    const ssize_t sent = base::SendWithDescriptor(endpoint, &byte, 1, invitee_end_.get(), MSG_DONTWAIT);
    invitee_end_.reset();
    return sent == 1;
  }
  ScopedFd TakeHostEnd() { return std::move(host_end_); }

 private:
  ScopedFd host_end_;
  ScopedFd invitee_end_;
};

// The host's channel end that the inviter passed over `endpoint`; empty when the inviter ended
// or sent something else.
ScopedFd ReceiveHostChannel(int endpoint) {
  for (;;) {
    char byte = 0;
    const base::ReceivedMessage got = base::ReceiveWithDescriptor(endpoint, &byte, 1);
    if (got.size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // No timeout: accepting an ordinary invitation blocks here until the inviter writes or
      // closes its end.
      pollfd watch{endpoint, POLLIN, 0};
      ::poll(&watch, 1, -1);
      continue;
    }
    // Owned before the message is judged, so a descriptor that came with the wrong byte is closed
    // on the way out.
    ScopedFd received(got.fd);
    if (got.size != 1 || byte != 'h' || got.descriptors_truncated) return ScopedFd();
    return received;
  }
}

// Writes the machine's own byte order. DecodePortNames copies it back the same way, which works
// because both ends share a machine: they are joined by a Unix socket.
void PutU32(std::string& out, uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

}  // namespace

// The names go first, on portal 0; each port joins the portal of its place.
static void JoinPorts(const std::vector<std::string>& names, const std::vector<IpcHandle>& ports,
                      const std::vector<uint64_t>& portals) {
  // `names` and `ports` must match index by index, and `portals` must hold one entry more than
  // `ports`. With names "a" and "b", portal 0 carries both names, the port of "a" joins portals[1]
  // and the port of "b" joins portals[2].
  MessageHandle message = 0;
  const std::string encoded = EncodePortNames(names);
  CHECK_EQ(CreateMessage(nullptr, &message), kOk);
  CHECK_EQ(AppendMessageData(message, encoded.data(), static_cast<uint32_t>(encoded.size()),
                             nullptr, 0),
           kOk);
  // A refused write leaves the message with us, hence the destroy. The ports are merged all the
  // same, so that their handles are used up on either path.
  if (WriteMessage(portals[0], message, nullptr) != kOk) DestroyMessage(message);
  Close(portals[0]);
  for (size_t k = 0; k < ports.size(); ++k) {
    CHECK_EQ(RoutingApi().MergePortals(ports[k], portals[k + 1], 0, nullptr), kOk);
  }
}

IsolatedConnections& IsolatedConnections::Get() {
  static IsolatedConnections* controller = new IsolatedConnections;
  return *controller;
}

// The number separates attempts that share a name, so Release for one connection leaves the ports
// of another in the list.
uint64_t IsolatedConnections::NewConnection() {
  std::lock_guard hold(lock_);
  return next_connection_++;
}

// Takes over `port` in both outcomes: it is listed, or, after ShutDown, closed here with the lock
// released. The caller must not close it after a false result.
bool IsolatedConnections::Hold(uint64_t connection, std::string_view name, IpcHandle port) {
  {
    std::lock_guard hold(lock_);
    if (!shut_down_) {
      pending_.push_back({connection, std::string(name), port});
      return true;
    }
  }
  Close(port);
  return false;
}

// Gives the ports back to the caller, who must close or merge them. JoinPorts pairs by index, so
// they have to come out in the order Hold listed them. After ShutDown the result is empty.
std::vector<IpcHandle> IsolatedConnections::Release(uint64_t connection) {
  std::lock_guard hold(lock_);
  std::vector<IpcHandle> ports;
  std::erase_if(pending_, [&](const Pending& entry) {
    if (entry.connection != connection) return false;
    ports.push_back(entry.port);
    return true;
  });
  return ports;
}

// Counts ports, not connections: one connection named "x" with three ports counts as 3.
size_t IsolatedConnections::PendingCount(std::string_view name) const {
  std::lock_guard hold(lock_);
  return std::count_if(pending_.begin(), pending_.end(),
                       [&](const Pending& entry) { return entry.name == name; });
}

void IsolatedConnections::ShutDown() {
  std::vector<Pending> pending;
  {
    std::lock_guard hold(lock_);
    // Set in the same locked section that empties the list. Otherwise a Hold in between could add
    // a port that nothing closes.
    shut_down_ = true;
    pending.swap(pending_);
  }
  for (const Pending& entry : pending) Close(entry.port);
}

bool PortBackendSelected() {
  return base::CommandLine::ForCurrentProcess()->HasSwitch(kPortBackendSwitch);
}

// The layout is a count, then a length and the bytes for each name. {"ab", "c"} takes 4 + (4 + 2)
// + (4 + 1) = 15 bytes. As lengths mark the ends, a name may be empty or contain zero bytes.
std::string EncodePortNames(const std::vector<std::string>& names) {
  std::string out;
  PutU32(out, static_cast<uint32_t>(names.size()));
  for (const std::string& name : names) {
    PutU32(out, static_cast<uint32_t>(name.size()));
    out += name;
  }
  return out;
}

// Refuses too large a count, a cut-off length or name, and leftover bytes. After a false result
// `names` may hold the entries read so far, so the caller has to discard them.
bool DecodePortNames(const void* bytes, size_t size, std::vector<std::string>* names) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  const uint8_t* end = at + size;
  auto read_u32 = [&](uint32_t* value) {
    if (end - at < 4) return false;
    std::memcpy(value, at, 4);
    at += 4;
    return true;
  };
  uint32_t count;
  if (!read_u32(&count) || count > kMaxInvitationPorts) return false;
  names->clear();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length;
    // The length is compared with the bytes that remain, not added to `at` first: a length such as
    // 0xffffffff would carry the pointer far beyond the buffer.
    if (!read_u32(&length) || static_cast<size_t>(end - at) < length) return false;
    names->emplace_back(reinterpret_cast<const char*>(at), length);
    at += length;
  }
  return at == end;
}

// Closes whatever was neither sent nor extracted. No lock is taken, so no other thread may still
// be using the object.
PortInvitation::~PortInvitation() {
  for (auto& [name, port] : ports_) Close(port);
  for (IpcHandle port : unnamed_) {
    if (port) Close(port);
  }
  if (names_portal_) Close(names_portal_);
}

size_t PortInvitation::size() const {
  std::lock_guard hold(lock_);
  return ports_.size();
}

uint32_t PortInvitation::AttachMessagePipe(std::string_view name, IpcHandle* pipe) {
  if (!pipe) return kInvalidArgument;
  IpcHandle kept = 0, returned = 0;
  if (CreateMessagePipe(nullptr, &kept, &returned) != kOk) return kResourceExhausted;
  // AttachPort disposes of `kept` even when it fails, which leaves just the other end to close
  // here.
  const uint32_t result = AttachPort(name, kept);
  if (result != kOk) {
    Close(returned);
    return result;
  }
  *pipe = returned;
  return kOk;
}

// Owns `port` from the call on and closes it on failure. A name already present is reported before
// a full invitation: adding "a" twice gives kAlreadyExists even at the limit.
uint32_t PortInvitation::AttachPort(std::string_view name, IpcHandle port) {
  std::lock_guard hold(lock_);
  if (ports_.count(std::string(name)) || ports_.size() >= kMaxInvitationPorts) {
    Close(port);
    return ports_.size() >= kMaxInvitationPorts && !ports_.count(std::string(name))
               ? kResourceExhausted
               : kAlreadyExists;
  }
  ports_.emplace(std::string(name), port);
  return kOk;
}

void PortInvitation::WaitForNames() {
  IpcHandle portal;
  {
    std::lock_guard hold(lock_);
    // Swapping in 0 lets one caller do the reading; later calls return at once. The lock is not
    // held during the wait, so size() and attaching do not stall behind a slow inviter.
    portal = std::exchange(names_portal_, 0);
  }
  if (!portal) return;
  std::vector<std::string> names;
  for (;;) {
    MessageHandle message = 0;
    const uint32_t result = ReadMessage(portal, nullptr, &message);
    if (result == kShouldWait) {
      if (!WaitReadableOrClosed(portal)) break;
      continue;
    }
    // Any result but a readable, well-formed message ends with `names` empty. The portals are then
    // all closed below and extraction reports kNotFound.
    if (result == kOk) {
      const void* bytes = nullptr;
      uint32_t num_bytes = 0, num_handles = 0;
      if (GetMessageData(message, &bytes, &num_bytes, nullptr, &num_handles) != kOk ||
          !DecodePortNames(bytes, num_bytes, &names)) {
        names.clear();
      }
      DestroyMessage(message);
    }
    break;
  }
  Close(portal);
  std::lock_guard hold(lock_);
  for (size_t i = 0; i < names.size() && i < unnamed_.size(); ++i) {
    // unnamed_[i] is initial portal i + 1, the place of names[i]. The check comes before emplace
    // because the exchange would run even if the key existed, and the handle would be lost. A
    // repeated name thus leaves its portal in unnamed_, where the next loop closes it along with
    // the surplus.
    if (!ports_.count(names[i])) ports_.emplace(names[i], std::exchange(unnamed_[i], 0));
  }
  for (IpcHandle& port : unnamed_) {
    if (port) Close(std::exchange(port, 0));
  }
  unnamed_.clear();
}

// On an accepted invitation the first call may block until the names arrive or the inviter's end
// closes. The entry is erased, so the pipe becomes the caller's and asking for the same name again
// gives kNotFound.
uint32_t PortInvitation::ExtractMessagePipe(std::string_view name, IpcHandle* pipe) {
  if (!pipe) return kInvalidArgument;
  const std::string key(name);  // the caller's bytes may change while this waits
  WaitForNames();
  std::lock_guard hold(lock_);
  auto it = ports_.find(key);
  if (it == ports_.end()) return kNotFound;
  const IpcHandle port = it->second;
  ports_.erase(it);
  if (!port) return kResourceExhausted;
  *pipe = port;
  return kOk;
}

uint32_t PortInvitation::Send(const ProcessRecord* process,
                              const TransportEndpointRecord* endpoint,
                              ConnectionErrorHandler handler, uint64_t context,
                              const PortSendOptions* options) {
  return SendBound(process, endpoint, handler, nullptr, context, options);
}

uint32_t PortInvitation::SendFromCore(const ProcessRecord* process,
                                      const TransportEndpointRecord* endpoint,
                                      ProcessErrorHandler handler, uint64_t context,
                                      const PortSendOptions* options) {
  return SendBound(process, endpoint, nullptr, handler, context, options);
}

// Every error returned from here leaves the endpoint descriptor open and with the caller. A kOk
// means it has been taken: closed after an ordinary connection, or handed to the transport for an
// isolated one, where a later failure is told through the handler alone.
uint32_t PortInvitation::SendBound(const ProcessRecord* process,
                                   const TransportEndpointRecord* endpoint,
                                   ConnectionErrorHandler handler,
                                   ProcessErrorHandler process_handler, uint64_t context,
                                   const PortSendOptions* options) {
  if (!endpoint || endpoint->struct_size < sizeof(TransportEndpointRecord) ||
      endpoint->num_platform_handles == 0 || !endpoint->platform_handles) {
    return kInvalidArgument;
  }
  if (endpoint->type != kTransportChannel && endpoint->type != kTransportChannelAsync) {
    return kUnimplemented;
  }
  const bool isolated = options && (options->flags & 1);
  if (options && options->struct_size < sizeof(PortSendOptions)) return kInvalidArgument;
  if (isolated && options->isolated_name_length != 0 && !options->isolated_name) {
    return kInvalidArgument;
  }
  ScopedFd remote_process;
  if (!ProcessFromRecord(process, &remote_process)) return kInvalidArgument;
  const int fd = EndpointFd(endpoint);
  if (fd < 0) return kInvalidArgument;
  asynchronous_ = endpoint->type == kTransportChannelAsync;
  if (isolated) isolated_name_.assign(options->isolated_name, options->isolated_name_length);
  const InvitationPlan plan =
      PlanSendInvitation(GetIpcCoreConfiguration(), isolated ? 1u : 0u);
  // An isolated invitation from a node that is not a broker ends here as an ordinary error, where
  // the slot-based SendInvitation stops the process with a CHECK.
  if (plan.result != kOk || plan.broken_invariant) return kInvalidArgument;

  std::vector<std::string> names;
  std::vector<IpcHandle> ports;
  {
    std::lock_guard hold(lock_);
    if (ports_.empty()) return kFailedPrecondition;
    // One pass fills both lists, so they match by index. The ports stay in ports_ for now, which
    // lets an ordinary send that fails leave the invitation filled.
    for (const auto& [name, port] : ports_) {
      names.push_back(name);
      ports.push_back(port);
    }
  }
  // A broker-client invitation runs on a host's fresh channel; an isolated connection on the
  // endpoint itself.
  ScopedFd channel;
  if (!isolated) {
    InviteeHost host;
    if (!host.Open() || !host.PassInviteeEnd(fd)) {
      Tell({handler, process_handler, context, nullptr}, kInvitationUndelivered,
           sizeof(kInvitationUndelivered) - 1, 0);
      return routing::kConnectFailed;
    }
    channel = host.TakeHostEnd();
  }
  auto transport = Ref<DriverTransport>::Adopt(new DriverTransport(
      isolated ? ScopedFd(fd) : std::move(channel), plan.local_type, plan.remote_type,
      plan.transport_flags, std::move(remote_process)));
  uint64_t binding = 0;
  const bool bound = handler || process_handler;
  if (bound) {
    const char* text = asynchronous_ ? kBadAsyncMessage
                       : isolated    ? kBadIsolatedMessage
                                     : kBadClientMessage;
    // The id has to exist before the transport can carry it. The destroy hook ties the table entry
    // to the transport's life.
    binding = Bind({handler, process_handler, context, text});
    transport->SetErrorHandler(OnConnectionError, binding);
    transport->SetDestroyHook([binding] { Unbind(binding); });
  }
  // The handle owns a reference beside the local one. ConnectNode takes it over on success; on
  // failure it stays with this code, which must release it.
  const uint64_t transport_handle = DriverObject::ToHandle(transport);
  const Binding told{handler, process_handler, context, nullptr};
  if (isolated) {
    // Handed to the node controller on the I/O thread: the ports wait in its pending list
    // until the connection is made. The endpoint is the connection's now.
    {
      std::lock_guard hold(lock_);
      // From here the task owns the ports. Were they left in the map, the invitation's destructor
      // could close them while the task is using them.
      ports_.clear();
    }
    IoThread::Get().PostTask([transport_handle, connect_flags = plan.connect_flags,
                              name = isolated_name_, names = std::move(names),
                              ports = std::move(ports), told, bound, binding] {
      IsolatedConnections& controller = IsolatedConnections::Get();
      const uint64_t connection = controller.NewConnection();
      bool held = true;
      // Hold stands first so that it runs for each port even after a refusal, and each port ends
      // up listed or closed. With `held` first, the && would skip the remaining ports and leak
      // them.
      for (IpcHandle port : ports) held = controller.Hold(connection, name, port) && held;
      std::vector<uint64_t> portals(ports.size() + 1);
      const uint32_t result =
          held ? RoutingApi().ConnectNode(NodeHandle(), transport_handle, connect_flags, nullptr,
                                          portals.data(), portals.size())
               : kFailedPrecondition;
      if (result != kOk) {
        for (IpcHandle port : controller.Release(connection)) Close(port);
        auto* t = static_cast<DriverTransport*>(DriverObject::FromHandle(transport_handle));
        // The hook goes first because Release may drop the last reference. The handler would then
        // hear that the connection is gone before hearing that the invitation was not delivered.
        t->SetDestroyHook(nullptr);
        // The returned descriptor is dropped and so closed: the sender already got kOk and no
        // longer owns the endpoint.
        t->TakeEndpoint();
        t->Release();
        if (bound) {
          Tell(told, kInvitationUndelivered, sizeof(kInvitationUndelivered) - 1, 0);
          Unbind(binding);
        }
        return;
      }
      JoinPorts(names, controller.Release(connection), portals);
    });
    return kOk;
  }
  std::vector<uint64_t> portals(ports.size() + 1);
  const uint32_t result = RoutingApi().ConnectNode(NodeHandle(), transport_handle,
                                                   plan.connect_flags, nullptr, portals.data(),
                                                   portals.size());
  if (result != kOk) {
    auto* t = static_cast<DriverTransport*>(DriverObject::FromHandle(transport_handle));
    // Unbind is called by hand below, after the failure is told, so the transport no longer needs
    // to do it. The caller's endpoint is untouched on this path; what gets closed is our end of
    // the socket pair.
    t->SetDestroyHook(nullptr);
    t->TakeEndpoint();  // the host's channel
    t->Release();
    if (bound) {
      Tell(told, kInvitationUndelivered, sizeof(kInvitationUndelivered) - 1, 0);
      Unbind(binding);
    }
    return result;
  }
  ::close(fd);  // the endpoint has done its part
  {
    std::lock_guard hold(lock_);
    // Merging uses up the port handles, so they leave the map under the same lock; the destructor
    // would otherwise close handles that are no longer ours.
    JoinPorts(names, ports, portals);
    ports_.clear();
  }
  return kOk;
}

uint32_t PortInvitation::Accept(const TransportEndpointRecord* endpoint, uint32_t flags,
                                std::unique_ptr<PortInvitation>* invitation) {
  if (!endpoint || !invitation || NodeHandle() == 0) return kInvalidArgument;
  if (endpoint->struct_size < sizeof(TransportEndpointRecord) ||
      endpoint->num_platform_handles == 0 || !endpoint->platform_handles) {
    return kInvalidArgument;
  }
  if (endpoint->type != kTransportChannel && endpoint->type != kTransportChannelAsync) {
    return kUnimplemented;
  }
  const int fd = EndpointFd(endpoint);
  if (fd < 0) return kInvalidArgument;
  const InvitationPlan plan = PlanAcceptInvitation(GetIpcCoreConfiguration(), flags);
  if (plan.broken_invariant) return kInvalidArgument;
  // An ordinary invitation comes over the host's channel, which the inviter passes first.
  const bool isolated = flags & 1;
  ScopedFd channel;
  if (!isolated) {
    // Blocks until the inviter has passed the channel or hung up.
    channel = ReceiveHostChannel(fd);
    if (!channel.is_valid()) return routing::kConnectFailed;
  }
  auto transport = Ref<DriverTransport>::Adopt(
      new DriverTransport(isolated ? ScopedFd(fd) : std::move(channel), plan.local_type,
                          plan.remote_type, plan.transport_flags, ScopedFd()));
  // The number of ports sent is not known yet, so the maximum is requested, plus one for the
  // names. With 2 names, WaitForNames keeps portals 1 and 2 and closes the rest.
  std::vector<uint64_t> portals(kMaxInvitationPorts + 1);
  const uint64_t transport_handle = DriverObject::ToHandle(transport);
  const uint32_t result = RoutingApi().ConnectNode(NodeHandle(), transport_handle,
                                                   plan.connect_flags, nullptr, portals.data(),
                                                   portals.size());
  if (result != kOk) {
    auto* t = static_cast<DriverTransport*>(DriverObject::FromHandle(transport_handle));
    ScopedFd used = t->TakeEndpoint();
    // An isolated connection ran on the caller's own descriptor, which is given back open.
    // Otherwise `used` is the received channel and closes with this scope, the endpoint having
    // stayed with the caller.
    if (isolated) used.release();
    t->Release();
    return result;
  }
  if (!isolated) ::close(fd);
  auto accepted = std::make_unique<PortInvitation>();
  accepted->asynchronous_ = endpoint->type == kTransportChannelAsync;
  // Accept does not wait for the names; they are read from this portal on the first extraction.
  accepted->names_portal_ = portals[0];
  accepted->unnamed_.assign(portals.begin() + 1, portals.end());
  *invitation = std::move(accepted);
  return kOk;
}

}  // namespace ipc::core::ports
