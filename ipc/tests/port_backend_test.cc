// The port-based back end of invitations: ports by name, its refusals, its name message, and a
// real child that accepts an invitation through it.
#include "ipc/core/port_backend.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "base/process/process.h"
#include "ipc/tests/core_test_util.h"

namespace ipc::core::ports {
namespace {

// A failed query also yields false, so a true result needs both a valid handle and the closed bit.
// The state is read once without waiting: the close must already have taken effect when this is
// called.
bool PeerClosed(IpcHandle pipe) {
  HandleSignalsState state{};
  return QueryHandleSignals(pipe, &state) == kOk && (state.satisfied & kSignalPeerClosed);
}

TEST(PortBackendTest, NamesAreTakenOnceAndExtractedOnce) {
  testing::EnsureCore();
  PortInvitation invitation;
  IpcHandle first = 0, second = 0;
  ASSERT_EQ(invitation.AttachMessagePipe("a name of any length", &first), kOk);
  // After the refusal second must still read 0, so no handle was given out that someone would have
  // to close.
  EXPECT_EQ(invitation.AttachMessagePipe("a name of any length", &second), kAlreadyExists);
  EXPECT_EQ(second, 0u);
  // A port given under a taken name is closed.
  IpcHandle kept = 0, given = 0;
  // Only given is handed over. The test keeps kept, whose peer-closed signal is the proof that the
  // refused port was really closed.
  ASSERT_EQ(CreateMessagePipe(nullptr, &kept, &given), kOk);
  EXPECT_EQ(invitation.AttachPort("a name of any length", given), kAlreadyExists);
  EXPECT_TRUE(PeerClosed(kept));
  ASSERT_EQ(invitation.AttachMessagePipe("b", &second), kOk);
  // Two names are left, the first one and "b"; the two refused attaches under the taken name added
  // nothing.
  EXPECT_EQ(invitation.size(), 2u);
  IpcHandle out = 0;
  ASSERT_EQ(invitation.ExtractMessagePipe("b", &out), kOk);
  // Extracting removes the name, so a second try gets the same answer as a name that was never
  // attached. Neither failed call may overwrite out, because the pipe in it is read from below.
  EXPECT_EQ(invitation.ExtractMessagePipe("b", &out), kNotFound);
  EXPECT_EQ(invitation.ExtractMessagePipe("never attached", &out), kNotFound);
  // The extracted end is the far end of the attached pipe.
  ASSERT_EQ(testing::WriteText(second, "through"), kOk);
  std::string text;
  ASSERT_TRUE(testing::WaitForSignals(out, kSignalReadable));
  ASSERT_EQ(testing::ReadText(out, &text), kOk);
  EXPECT_EQ(text, "through");
  // The handle given is not in this list because the refused AttachPort has already closed it.
  for (IpcHandle h : {kept, first, second, out}) Close(h);
  // At most kMaxInvitationPorts names.
  PortInvitation full;
  std::vector<IpcHandle> ends(kMaxInvitationPorts);
  // The numbers used as names are all distinct, so the refusal after the loop can come only from
  // the count and not from a taken name.
  for (size_t i = 0; i < kMaxInvitationPorts; ++i) {
    ASSERT_EQ(full.AttachMessagePipe(std::to_string(i), &ends[i]), kOk);
  }
  IpcHandle extra = 0;
  EXPECT_EQ(full.AttachMessagePipe("one more", &extra), kResourceExhausted);
  for (IpcHandle h : ends) Close(h);
}

// Each row uses a fresh invitation, but all rows share one descriptor. That works only because a
// refusal leaves the descriptor open; if one row closed it, the fcntl check at the end would fail.
TEST(PortBackendTest, SendingRefusesBadEndpointsAndTransportTypes) {
  testing::EnsureCore();
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  // The record carries the descriptor as a plain 64-bit number. It says nothing about ownership,
  // so the test has to ask the kernel about sockets[0] afterwards to learn who still has it.
  PlatformHandleRecord handle{sizeof(PlatformHandleRecord), kPlatformHandleFd,
                              static_cast<uint64_t>(sockets[0])};
  // An endpoint in the table starts with its record size, then the transport type and the number
  // of handles, and ends with the pointer to them. The flag isolated_without_name adds
  // contradictory options, and attach set to false leaves the invitation empty.
  struct Case {
    const char* name;
    TransportEndpointRecord endpoint;
    bool isolated_without_name;
    bool attach;
    uint32_t result;
  } cases[] = {
      {"transport type 1", {sizeof(TransportEndpointRecord), 1, 1, 0, &handle}, false, true,
       kUnimplemented},
      {"transport type 3", {sizeof(TransportEndpointRecord), 3, 1, 0, &handle}, false, true,
       kUnimplemented},
      {"a short record", {20, 0, 1, 0, &handle}, false, true, kInvalidArgument},
      {"no handles", {sizeof(TransportEndpointRecord), 0, 0, 0, &handle}, false, true,
       kInvalidArgument},
      {"no handle pointer", {sizeof(TransportEndpointRecord), 0, 1, 0, nullptr}, false, true,
       kInvalidArgument},
      {"an isolated name length without a name", {sizeof(TransportEndpointRecord), 0, 1, 0, &handle},
       true, true, kInvalidArgument},
      {"nothing attached", {sizeof(TransportEndpointRecord), 2, 1, 0, &handle}, false, false,
       kFailedPrecondition},
  };
  for (const Case& c : cases) {
    PortInvitation invitation;
    IpcHandle pipe = 0;
    // The other rows attach a pipe so that their refusal cannot be blamed on an empty invitation,
    // which gives kFailedPrecondition as the last row shows.
    if (c.attach) {
      ASSERT_EQ(invitation.AttachMessagePipe("p", &pipe), kOk);
    }
    // The name pointer is null while the name length says 4. The call must refuse this pair of
    // values and not read through the pointer.
    PortSendOptions options{sizeof(PortSendOptions), 1, nullptr, 4};
    EXPECT_EQ(invitation.Send(nullptr, &c.endpoint, nullptr, 0,
                              c.isolated_without_name ? &options : nullptr),
              c.result)
        << c.name;
    // In the row that attaches nothing pipe is still 0, and there is nothing to close.
    if (pipe) Close(pipe);
  }
  // Every refusal left the descriptor with the caller.
  EXPECT_EQ(::fcntl(sockets[0], F_GETFD), FD_CLOEXEC);
  ::close(sockets[0]);
  ::close(sockets[1]);
}

TEST(PortBackendTest, NameMessages) {
  // The second name is empty on purpose. It is a valid entry that must survive the round trip and
  // must not be taken for the end of the list.
  const std::string two = EncodePortNames({"alpha", ""});
  std::vector<std::string> names;
  ASSERT_TRUE(DecodePortNames(two.data(), two.size(), &names));
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", ""}));
  // One name over the limit, each only one byte long, so the count is what the decoder has to
  // object to and not the size of the message.
  std::vector<std::string> too_many(kMaxInvitationPorts + 1, "x");
  const std::string over = EncodePortNames(too_many);
  // The last row passes the length 8 to the string constructor because the literal contains zero
  // bytes; without it the string would stop after the first byte. Its bytes read as a
  // little-endian 1 and then 255, with no name bytes behind them.
  const struct {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"empty", ""},
      {"truncated name", two.substr(0, two.size() - 6)},
      {"trailing bytes", two + "!"},
      {"too many names", over},
      {"a length past the end", std::string("\x01\0\0\0\xff\0\0\0", 8)},
  };
  // The vector names still holds the result of the good message here, so only the return value is
  // checked.
  for (const auto& b : bad) {
    EXPECT_FALSE(DecodePortNames(b.bytes.data(), b.bytes.size(), &names)) << b.name;
  }
}

// Records what a connection reports. The handler is a plain function, so the object's address
// travels as the 64-bit context, and the object has to outlive every call the connection can still
// make. The test and the handler share calls, which is why both take the lock.
struct ConnectionEvents {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::string, uint32_t>> calls;

  static void Handler(uint64_t context, const char* text, size_t length, uint32_t flags) {
    auto* self = reinterpret_cast<ConnectionEvents*>(context);
    // The lock is held until after notify_all. A waiter therefore cannot wake, return and destroy
    // the object while the condition variable is still in use here.
    std::lock_guard hold(self->lock);
    self->calls.emplace_back(std::string(text, length), flags);
    self->changed.notify_all();
  }
};

// The parent keeps sockets[0] and the child gets the other end. Names are attached, the endpoint
// is sent, a text goes down each pipe, and the child answers with the port's name in front. It
// then exits with 0, and its end must reach the handler.
TEST(PortBackendTest, AChildAcceptsPortsByNameAndTheConnectionReportsItsEnd) {
  testing::EnsureCore();
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  base::LaunchOptions options;
  // The child finds its socket as descriptor 3, the number given in the endpoint switch.
  // SOCK_CLOEXEC keeps both original descriptors from staying open in the child under their old
  // numbers.
  options.fds_to_remap.emplace_back(sockets[1], 3);
  base::Process child = base::LaunchProcess(
      {IPC_TEST_CHILD_PATH, std::string("--") + kEndpointSwitch + "=3",
       std::string("--") + kPortBackendSwitch, "--mode=ports"},
      options);
  ::close(sockets[1]);
  // The parent's copy of the child's end is closed before this check, so it does not leak if the
  // launch failed. While that copy stayed open, the child's exit could not show up as a hang-up on
  // sockets[0].
  ASSERT_TRUE(child.IsValid());
  // Declared outside the block below because the connection lives longer than the invitation: the
  // handler is called with this address after the invitation has been destroyed.
  ConnectionEvents events;
  {
    PortInvitation invitation;
    IpcHandle beta = 0, alpha = 0;
    // Each answer carries the name of its port, so ports mixed up by their position in the
    // invitation would show in the text.
    ASSERT_EQ(invitation.AttachMessagePipe("beta", &beta), kOk);
    ASSERT_EQ(invitation.AttachMessagePipe("alpha", &alpha), kOk);
    PlatformHandleRecord handle{sizeof(PlatformHandleRecord), kPlatformHandleFd,
                                static_cast<uint64_t>(sockets[0])};
    TransportEndpointRecord endpoint{sizeof(TransportEndpointRecord), kTransportChannelAsync, 1,
                                     0, &handle};
    ASSERT_EQ(invitation.Send(nullptr, &endpoint, ConnectionEvents::Handler,
                              reinterpret_cast<uint64_t>(&events), nullptr),
              kOk);
    EXPECT_TRUE(invitation.asynchronous());
    // A successful send empties the invitation. Only alpha and beta, the near ends, remain for the
    // test to close.
    EXPECT_EQ(invitation.size(), 0u);
    ASSERT_EQ(testing::WriteText(alpha, "one"), kOk);
    ASSERT_EQ(testing::WriteText(beta, "two"), kOk);
    // The text "one" written to alpha must come back as "alpha: one", which shows both that the
    // pipe works and that the child extracted it under the right name.
    for (auto [pipe, expected] : {std::pair{alpha, "alpha: one"}, std::pair{beta, "beta: two"}}) {
      std::string text;
      if (!testing::WaitForSignals(pipe, kSignalReadable)) {
        // When no answer comes, the child's exit code is the best hint at the reason, so it goes
        // into the failure message.
        int code = -1;
        child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(10), &code);
        FAIL() << "no answer; the child ended with " << code;
      }
      ASSERT_EQ(testing::ReadText(pipe, &text), kOk);
      EXPECT_EQ(text, expected);
    }
    Close(alpha);
    Close(beta);
  }
  int code = -1;
  ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(10), &code));
  EXPECT_EQ(code, 0);
  // The connection ends with the child: its handler hears it once, with flag 1.
  std::unique_lock hold(events.lock);
  // The predicate also covers a report that came in before the wait began; the wait then ends at
  // once. Without any report the test goes on after ten seconds and fails on the size check
  // instead of hanging.
  events.changed.wait_for(hold, std::chrono::seconds(10), [&] { return !events.calls.empty(); });
  ASSERT_EQ(events.calls.size(), 1u);
  EXPECT_EQ(events.calls[0], (std::pair<std::string, uint32_t>{"", kConnectionGone}));
}

TEST(PortBackendTest, AnInvitationThatCannotGoOutIsToldAndKeepsItsPorts) {
  testing::EnsureCore();
  // The invitee's side of the endpoint is gone: the host's channel cannot be passed to it.
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  ::close(sockets[1]);
  PortInvitation invitation;
  IpcHandle pipe = 0;
  ASSERT_EQ(invitation.AttachMessagePipe("p", &pipe), kOk);
  PlatformHandleRecord handle{sizeof(PlatformHandleRecord), kPlatformHandleFd,
                              static_cast<uint64_t>(sockets[0])};
  TransportEndpointRecord endpoint{sizeof(TransportEndpointRecord), kTransportChannel, 1, 0,
                                   &handle};
  ConnectionEvents events;
  // The handler runs before Send returns, since the test reads events.calls right after it without
  // waiting. Code that calls Send must therefore not hold a lock which its handler also needs.
  EXPECT_EQ(invitation.Send(nullptr, &endpoint, ConnectionEvents::Handler,
                            reinterpret_cast<uint64_t>(&events), nullptr),
            routing::kConnectFailed);
  ASSERT_EQ(events.calls.size(), 1u);
  // Flags are 0 for an invitation that was not delivered, while the end of an established
  // connection is reported with kConnectionGone and an empty text.
  EXPECT_EQ(events.calls[0],
            (std::pair<std::string, uint32_t>{kInvitationUndelivered, 0}));
  // Unlike a successful send, which leaves a size of 0, the failed one keeps the port attached and
  // the descriptor open, so the caller still has to dispose of both.
  EXPECT_EQ(invitation.size(), 1u);
  EXPECT_EQ(::fcntl(sockets[0], F_GETFD), FD_CLOEXEC);
  ::close(sockets[0]);
  Close(pipe);

  // An invitee whose inviter ended without passing a channel is refused the connection.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  base::LaunchOptions launch;
  launch.fds_to_remap.emplace_back(sockets[1], 3);
  base::Process child = base::LaunchProcess(
      {IPC_TEST_CHILD_PATH, std::string("--") + kEndpointSwitch + "=3",
       std::string("--") + kPortBackendSwitch, "--mode=core-ports", "--names=p"},
      launch);
  ::close(sockets[1]);
  ASSERT_TRUE(child.IsValid());
  ASSERT_EQ(::write(sockets[0], "x", 1), 1);  // a byte without a channel
  ::close(sockets[0]);
  int code = -1;
  // The child must give up by itself once the socket is closed. If it went on waiting for a
  // channel, this limit of ten seconds would fail the test.
  ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(10), &code));
  EXPECT_EQ(code, 46);
}

TEST(PortBackendTest, IsolatedConnectionsKeepTheirPortsUntilReleasedAndCloseThemAfterShutDown) {
  testing::EnsureCore();
  IsolatedConnections controller;
  const uint64_t first = controller.NewConnection(), second = controller.NewConnection();
  // In each pair the first end is handed to the controller and the second stays here, where it
  // shows whether the controller has closed its partner.
  IpcHandle ends[3][2];
  for (auto& pair : ends) ASSERT_EQ(CreateMessagePipe(nullptr, &pair[0], &pair[1]), kOk);
  EXPECT_TRUE(controller.Hold(first, "n", ends[0][0]));
  EXPECT_TRUE(controller.Hold(second, "m", ends[1][0]));
  // The same name under the same connection is no duplicate here, unlike in a PortInvitation: both
  // ports are kept, and the name counts two.
  EXPECT_TRUE(controller.Hold(first, "n", ends[2][0]));
  EXPECT_EQ(controller.PendingCount("n"), 2u);
  // Release returns the ports in the order they were held and does not close them. From here on
  // they belong to the caller, which is why both appear in the closing loop at the end.
  EXPECT_EQ(controller.Release(first), (std::vector<IpcHandle>{ends[0][0], ends[2][0]}));
  EXPECT_EQ(controller.PendingCount("n"), 0u);
  EXPECT_TRUE(controller.Release(first).empty());
  // Shutting down closes what still waits; a port handed in later is closed at once.
  controller.ShutDown();
  // Of the three ports, only the one held for second was still waiting, because first had already
  // been released.
  EXPECT_TRUE(PeerClosed(ends[1][1]));
  IpcHandle late[2];
  ASSERT_EQ(CreateMessagePipe(nullptr, &late[0], &late[1]), kOk);
  // A false result means the port is already closed, so the caller must not use or close late[0]
  // again.
  EXPECT_FALSE(controller.Hold(second, "m", late[0]));
  EXPECT_TRUE(PeerClosed(late[1]));
  EXPECT_EQ(controller.PendingCount("m"), 0u);
  // The controller has closed ends[1][0] and late[0] itself, so the loop leaves them out.
  for (IpcHandle h : {ends[0][0], ends[0][1], ends[1][1], ends[2][0], ends[2][1], late[1]}) {
    Close(h);
  }
}

// Selects the port-based back end in this process for a test's length.
class PortBackendSwitch {
 public:
  // The command line is shared by the whole process. Removing the switch in the destructor also
  // covers a failed ASSERT, which returns from the test early; otherwise later tests would run
  // with the switch still set.
  PortBackendSwitch() { base::CommandLine::ForCurrentProcess()->AppendSwitch(kPortBackendSwitch); }
  ~PortBackendSwitch() { base::CommandLine::ForCurrentProcess()->RemoveSwitch(kPortBackendSwitch); }
};

// This handler type has no flags argument, and no test waits for a call, so there is no condition
// variable as in ConnectionEvents.
struct CoreReports {
  std::mutex lock;
  std::vector<std::string> texts;
  static void Handler(uint64_t context, const char* text, size_t length) {
    auto* self = reinterpret_cast<CoreReports*>(context);
    std::lock_guard hold(self->lock);
    self->texts.emplace_back(text, length);
  }
};

// Repeats the exchange with a child through the core's handle-based calls, once for each kind of
// connection. The refusals are tried first, on the same invitation that is then sent.
TEST(PortBackendTest, TheCoresInvitationCallsReachAChildOnThePortBackend) {
  testing::EnsureCore();
  PortBackendSwitch port_backend;
  const struct Case {
    const char* name;
    bool isolated;
    uint32_t transport_type;
  } cases[] = {
      {"an ordinary connection", false, kTransportChannel},
      {"an asynchronous connection", false, kTransportChannelAsync},
      {"an isolated connection", true, kTransportChannel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    base::LaunchOptions launch;
    launch.fds_to_remap.emplace_back(sockets[1], 3);
    // An isolated connection is accepted by a broker: a child without the endpoint switch.
    base::Process child = base::LaunchProcess(
        {IPC_TEST_CHILD_PATH,
         c.isolated ? std::string("--isolated-fd=3") : std::string("--") + kEndpointSwitch + "=3",
         std::string("--") + kPortBackendSwitch, "--mode=core-ports",
         "--names=a longer first name,b"},
        launch);
    ::close(sockets[1]);
    ASSERT_TRUE(child.IsValid());

    IpcHandle invitation = 0;
    ASSERT_EQ(CreateInvitation(nullptr, &invitation), kOk);
    const std::string first = "a longer first name", second = "b";
    IpcHandle pipes[2] = {}, extra = 0;
    ASSERT_EQ(AttachMessagePipeToInvitation(invitation, first.data(), first.size(), nullptr,
                                            &pipes[0]),
              kOk);
    ASSERT_EQ(AttachMessagePipeToInvitation(invitation, second.data(), second.size(), nullptr,
                                            &pipes[1]),
              kOk);
    // Refusals through the core's calls: a taken name, a name never attached, a transport type
    // of another kind; none of them spends the invitation or the descriptor.
    EXPECT_EQ(AttachMessagePipeToInvitation(invitation, second.data(), second.size(), nullptr,
                                            &extra),
              kAlreadyExists);
    EXPECT_EQ(ExtractMessagePipeFromInvitation(invitation, "c", 1, nullptr, &extra), kNotFound);
    // A null name with a length of 3 is refused as well, so the pointer and the length have to
    // agree.
    EXPECT_EQ(AttachMessagePipeToInvitation(invitation, nullptr, 3, nullptr, &extra),
              kInvalidArgument);
    PlatformHandleRecord handle{sizeof(PlatformHandleRecord), kPlatformHandleFd,
                                static_cast<uint64_t>(sockets[0])};
    // The same record serves the real send below, where only its type is replaced. That works only
    // if this refusal leaves the descriptor open, which the fcntl call checks.
    TransportEndpointRecord endpoint{sizeof(TransportEndpointRecord), 1, 1, 0, &handle};
    EXPECT_EQ(SendInvitation(invitation, nullptr, &endpoint, nullptr, 0, nullptr),
              kUnimplemented);
    EXPECT_EQ(::fcntl(sockets[0], F_GETFD), FD_CLOEXEC);

    CoreReports reports;
    const std::string isolated_name = "isolated peer";
    // The options hold the name's address as a number, so isolated_name has to live through the
    // send. The name is passed in every case, but flag 1 is set for the isolated connection only.
    const SendInvitationOptions options{sizeof(SendInvitationOptions), c.isolated ? 1u : 0u,
                                        reinterpret_cast<uintptr_t>(isolated_name.data()),
                                        isolated_name.size()};
    endpoint.type = c.transport_type;
    ASSERT_EQ(SendInvitation(invitation, nullptr, &endpoint, CoreReports::Handler,
                             reinterpret_cast<uint64_t>(&reports), &options),
              kOk);

    // Both texts are written before either answer is read, so the two ports carry messages at the
    // same time.
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(testing::WriteText(pipes[i], "hello " + std::to_string(i)), kOk);
    }
    for (int i = 0; i < 2; ++i) {
      std::string text;
      if (!testing::WaitForSignals(pipes[i], kSignalReadable)) {
        int code = -1;
        child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(10), &code);
        FAIL() << "no answer; the child ended with " << code;
      }
      ASSERT_EQ(testing::ReadText(pipes[i], &text), kOk);
      // For i = 0 the answer is "a longer first name: hello 0", and for i = 1 it is "b: hello 1".
      EXPECT_EQ(text, (i == 0 ? first : second) + ": hello " + std::to_string(i));
    }
    for (IpcHandle pipe : pipes) Close(pipe);
    int code = -1;
    ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(10), &code));
    EXPECT_EQ(code, 0);
    // The core's handler hears reports only, not the connection's end.
    std::lock_guard hold(reports.lock);
    EXPECT_TRUE(reports.texts.empty());
  }
}

}  // namespace
}  // namespace ipc::core::ports
