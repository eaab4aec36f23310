// The system calls inside one process: signals, merging, messages, traps, shared buffers and
// invitation arguments.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/core/core.h"
#include "ipc/tests/core_test_util.h"

namespace ipc::core {
namespace {

using testing::EnsureCore;
using testing::ReadText;
using testing::WriteText;

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureCore(); }
};

HandleSignalsState Signals(IpcHandle handle) {
  HandleSignalsState state{};
  EXPECT_EQ(QueryHandleSignals(handle, &state), kOk);
  return state;
}

TEST_F(CoreTest, SignalsFollowThePeerAndTheQueue) {
  IpcHandle a = 0;
  IpcHandle b = 0;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a, &b), kOk);
  EXPECT_EQ(Signals(a).satisfied, 2u);
  EXPECT_EQ(Signals(a).satisfiable, 55u);
  ASSERT_EQ(WriteText(b, "last words"), kOk);
  ASSERT_EQ(Close(b), kOk);
  EXPECT_EQ(Signals(a).satisfied, 5u);
  EXPECT_EQ(Signals(a).satisfiable, 37u);
  std::string text;
  ASSERT_EQ(ReadText(a, &text), kOk);
  EXPECT_EQ(text, "last words");
  EXPECT_EQ(Signals(a).satisfied, 4u);
  EXPECT_EQ(Signals(a).satisfiable, 36u);
  EXPECT_EQ(ReadText(a, &text), kFailedPrecondition);
  Close(a);
}

TEST_F(CoreTest, RefusedArgumentsChangeNothing) {
  IpcHandle a = 0;
  IpcHandle b = 0;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a, &b), kOk);
  HandleSignalsState state{};
  EXPECT_EQ(QueryHandleSignals(0, &state), kInvalidArgument);
  EXPECT_EQ(QueryHandleSignals(a, nullptr), kInvalidArgument);
  const HandleOptions short_options{7, 0};
  MessageHandle message = 0;
  EXPECT_EQ(CreateMessage(&short_options, &message), kInvalidArgument);
  IpcHandle c = 0;
  IpcHandle d = 0;
  EXPECT_EQ(CreateMessagePipe(&short_options, &c, &d), kInvalidArgument);
  EXPECT_EQ(c, 0u);
  // A handle cannot travel through its own pipe; the refused message keeps it for the caller.
  ASSERT_EQ(CreateMessage(nullptr, &message), kOk);
  ASSERT_EQ(AppendMessageData(message, "self", 4, &a, 1), kOk);
  EXPECT_EQ(WriteMessage(a, message, nullptr), kInvalidArgument);
  const void* bytes = nullptr;
  uint32_t num_bytes = 0;
  IpcHandle back = 0;
  uint32_t num_handles = 1;
  ASSERT_EQ(GetMessageData(message, &bytes, &num_bytes, &back, &num_handles), kOk);
  EXPECT_EQ(back, a);
  DestroyMessage(message);
  EXPECT_EQ(Signals(a).satisfied, 2u);
  EXPECT_EQ(Signals(b).satisfied, 2u);
  Close(a);
  Close(b);
}

TEST_F(CoreTest, MergingJoinsTheFarEnds) {
  IpcHandle a0, a1, b0, b1;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a0, &a1), kOk);
  ASSERT_EQ(CreateMessagePipe(nullptr, &b0, &b1), kOk);
  ASSERT_EQ(MergeMessagePipes(a1, b0), kOk);
  ASSERT_EQ(WriteText(a0, "across"), kOk);
  std::string text;
  ASSERT_EQ(ReadText(b1, &text), kOk);
  EXPECT_EQ(text, "across");
  Close(a0);
  Close(b1);
  // Two ends of one pipe cannot be merged; both handles are gone afterwards.
  IpcHandle c0, c1;
  ASSERT_EQ(CreateMessagePipe(nullptr, &c0, &c1), kOk);
  EXPECT_EQ(MergeMessagePipes(c0, c1), kFailedPrecondition);
}

TEST_F(CoreTest, MessagesCarryHandlesAndContexts) {
  IpcHandle a, b, c, d;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a, &b), kOk);
  ASSERT_EQ(CreateMessagePipe(nullptr, &c, &d), kOk);
  const size_t live = LiveMessageCount();
  ASSERT_EQ(WriteText(a, "carrying", {d}), kOk);
  std::string text;
  std::vector<IpcHandle> handles;
  ASSERT_EQ(ReadText(b, &text, &handles), kOk);
  ASSERT_EQ(handles.size(), 1u);
  ASSERT_EQ(WriteText(c, "through the moved end"), kOk);
  ASSERT_EQ(ReadText(handles[0], &text), kOk);
  EXPECT_EQ(text, "through the moved end");
  EXPECT_EQ(LiveMessageCount(), live);

  // Context rules: a second context, or a context on a message with bytes, is refused.
  static int destroyed = 0;
  static int serialized = 0;
  MessageHandle m = 0;
  ASSERT_EQ(CreateMessage(nullptr, &m), kOk);
  auto serialize = [](MessageHandle message, uint64_t context) {
    ++serialized;
    const std::string text = "ctx" + std::to_string(context);
    AppendMessageData(message, text.data(), static_cast<uint32_t>(text.size()), nullptr, 0);
  };
  auto destroy = [](uint64_t) { ++destroyed; };
  ASSERT_EQ(SetMessageContext(m, 7, serialize, destroy, nullptr), kOk);
  EXPECT_EQ(SetMessageContext(m, 8, serialize, destroy, nullptr), kAlreadyExists);
  EXPECT_EQ(AppendMessageData(m, "x", 1, nullptr, 0), kFailedPrecondition);
  ASSERT_EQ(WriteMessage(a, m, nullptr), kOk);
  EXPECT_EQ(serialized, 1);
  EXPECT_EQ(destroyed, 1);
  ASSERT_EQ(ReadText(b, &text), kOk);
  EXPECT_EQ(text, "ctx7");
  MessageHandle with_bytes = 0;
  ASSERT_EQ(CreateMessage(nullptr, &with_bytes), kOk);
  ASSERT_EQ(AppendMessageData(with_bytes, "x", 1, nullptr, 0), kOk);
  EXPECT_EQ(SetMessageContext(with_bytes, 9, serialize, destroy, nullptr), kFailedPrecondition);
  DestroyMessage(with_bytes);
  // An unsent message with a context frees it once.
  ASSERT_EQ(CreateMessage(nullptr, &m), kOk);
  ASSERT_EQ(SetMessageContext(m, 10, serialize, destroy, nullptr), kOk);
  DestroyMessage(m);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(serialized, 1);
  Close(a);
  Close(b);
  Close(c);
  Close(handles[0]);
}

TEST_F(CoreTest, BadMessagesReachTheDefaultHandler) {
  static std::string reported;
  SetDefaultProcessErrorHandler(
      [](uint64_t, const char* text, size_t length) { reported.assign(text, length); }, nullptr);
  MessageHandle message = 0;
  ASSERT_EQ(CreateMessage(nullptr, &message), kOk);
  EXPECT_EQ(ReportBadMessage(0, "x", 1, nullptr), kInvalidArgument);
  ASSERT_EQ(ReportBadMessage(message, "field 3 out of range", 20, nullptr), kOk);
  EXPECT_NE(reported.find("field 3 out of range"), std::string::npos);
  SetDefaultProcessErrorHandler(nullptr, nullptr);
  DestroyMessage(message);
}

// ---- Traps ----

struct Recorded {
  uint64_t context;
  uint32_t result;
  uint32_t satisfied;
  int depth;
};
std::vector<Recorded> g_events;
int g_depth = 0;
IpcHandle g_write_to = 0;

void RecordingHandler(const TrapEvent* event) {
  ++g_depth;
  g_events.push_back({event->trigger_context, event->result, event->satisfied, g_depth});
  if (g_write_to) {
    const IpcHandle target = std::exchange(g_write_to, 0);
    WriteText(target, "from inside the handler");
  }
  --g_depth;
}

class TrapTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    g_events.clear();
    g_depth = 0;
    g_write_to = 0;
    ASSERT_EQ(CreateTrap(RecordingHandler, nullptr, &trap_), kOk);
  }
  void TearDown() override { DestroyTrap(trap_); }
  TrapHandle trap_ = 0;
};

TEST_F(TrapTest, HandlerIsNotReenteredByItsOwnWrite) {
  IpcHandle a0, a1, b0, b1;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a0, &a1), kOk);
  ASSERT_EQ(CreateMessagePipe(nullptr, &b0, &b1), kOk);
  ASSERT_EQ(AddTrigger(trap_, a1, kSignalReadable, 1, nullptr), kOk);
  ASSERT_EQ(AddTrigger(trap_, b1, kSignalReadable, 2, nullptr), kOk);
  ASSERT_EQ(ArmTrap(trap_, nullptr, nullptr, nullptr), kOk);
  g_write_to = b0;  // the first handler call makes the second trigger fire
  ASSERT_EQ(WriteText(a0, "wake"), kOk);
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].context, 1u);
  EXPECT_EQ(g_events[1].context, 2u);
  EXPECT_EQ(g_events[0].depth, 1);
  EXPECT_EQ(g_events[1].depth, 1);
  EXPECT_EQ(g_events[1].result, 0u);
  for (IpcHandle h : {a0, a1, b0, b1}) Close(h);
}

TEST_F(TrapTest, ArmingRefusals) {
  IpcHandle a, b;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a, &b), kOk);
  // No signals can never be met.
  ASSERT_EQ(AddTrigger(trap_, a, 0, 5, nullptr), kOk);
  TrapEvent events[2];
  uint32_t num_events = 2;
  EXPECT_EQ(ArmTrap(trap_, nullptr, &num_events, events), kFailedPrecondition);
  ASSERT_EQ(num_events, 1u);
  EXPECT_EQ(events[0].result, 9u);
  EXPECT_EQ(events[0].satisfied, 0u);
  ASSERT_EQ(RemoveTrigger(trap_, 5, nullptr), kOk);
  // Readable on a pipe that already holds a message.
  ASSERT_EQ(WriteText(b, "waiting"), kOk);
  ASSERT_EQ(AddTrigger(trap_, a, kSignalReadable, 6, nullptr), kOk);
  num_events = 2;
  EXPECT_EQ(ArmTrap(trap_, nullptr, &num_events, events), kFailedPrecondition);
  ASSERT_EQ(num_events, 1u);
  EXPECT_EQ(events[0].satisfied, 3u);
  EXPECT_EQ(events[0].result, 0u);
  EXPECT_EQ(events[0].trigger_context, 6u);
  Close(a);
  Close(b);
}

TEST_F(TrapTest, RemovedTriggerGetsOnlyItsCancellation) {
  IpcHandle a, b;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a, &b), kOk);
  ASSERT_EQ(AddTrigger(trap_, a, kSignalReadable | kSignalPeerClosed, 3, nullptr), kOk);
  ASSERT_EQ(ArmTrap(trap_, nullptr, nullptr, nullptr), kOk);
  ASSERT_EQ(RemoveTrigger(trap_, 3, nullptr), kOk);
  ASSERT_EQ(WriteText(b, "too late"), kOk);
  Close(b);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].result, 1u);
  EXPECT_EQ(RemoveTrigger(trap_, 3, nullptr), kNotFound);
  Close(a);
}

TEST_F(TrapTest, PeerClosureIsReported) {
  IpcHandle a, b;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a, &b), kOk);
  ASSERT_EQ(AddTrigger(trap_, a, kSignalReadable, 4, nullptr), kOk);
  ASSERT_EQ(ArmTrap(trap_, nullptr, nullptr, nullptr), kOk);
  Close(b);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].result, 9u);  // nothing will ever be readable
  Close(a);
}

// ---- Shared buffers and platform handles ----

TEST_F(CoreTest, SharedBufferMappingsShareBytes) {
  IpcHandle buffer = 0;
  ASSERT_EQ(CreateSharedBuffer(8192, nullptr, &buffer), kOk);
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(MapBuffer(buffer, 0, 8192, nullptr, &first), kOk);
  ASSERT_EQ(MapBuffer(buffer, 4096, 100, nullptr, &second), kOk);
  std::memcpy(static_cast<char*>(first) + 4096, "shared", 6);
  EXPECT_EQ(std::memcmp(second, "shared", 6), 0);
  EXPECT_EQ(MapBuffer(buffer, 8000, 1000, nullptr, &second), kResourceExhausted);
  EXPECT_EQ(UnmapBuffer(first), kOk);
  EXPECT_EQ(UnmapBuffer(first), kInvalidArgument);
  int local = 0;
  EXPECT_EQ(UnmapBuffer(&local), kInvalidArgument);
  // A shared buffer is not a data pipe, a platform handle or a pipe end.
  uint32_t n = 1;
  EXPECT_EQ(WriteData(buffer, "x", &n, nullptr), kInvalidArgument);
  PlatformHandleRecord record{sizeof(PlatformHandleRecord), 0, 0};
  EXPECT_EQ(UnwrapPlatformHandle(buffer, nullptr, &record), kInvalidArgument);
  HandleSignalsState state{};
  EXPECT_EQ(QueryHandleSignals(buffer, &state), kInvalidArgument);
  Close(buffer);
}

TEST_F(CoreTest, PlatformHandlesWrapAndUnwrap) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  PlatformHandleRecord record{sizeof(PlatformHandleRecord), kPlatformHandleFd,
                              static_cast<uint64_t>(fds[1])};
  IpcHandle wrapped = 0;
  PlatformHandleRecord short_record = record;
  short_record.struct_size = 15;
  EXPECT_EQ(WrapPlatformHandle(&short_record, nullptr, &wrapped), kInvalidArgument);
  ASSERT_EQ(WrapPlatformHandle(&record, nullptr, &wrapped), kOk);
  PlatformHandleRecord out{sizeof(PlatformHandleRecord), 0, 0};
  ASSERT_EQ(UnwrapPlatformHandle(wrapped, nullptr, &out), kOk);
  EXPECT_EQ(out.type, kPlatformHandleFd);
  ASSERT_EQ(::write(static_cast<int>(out.value), "ok", 2), 2);
  char got[2];
  ASSERT_EQ(::read(fds[0], got, 2), 2);
  ::close(static_cast<int>(out.value));
  ::close(fds[0]);
}

// ---- Invitations ----

TEST_F(CoreTest, InvitationSlotsAndRefusals) {
  IpcHandle invitation = 0;
  ASSERT_EQ(CreateInvitation(nullptr, &invitation), kOk);
  IpcHandle pipe = 0;
  // Names of three bytes, and a 4-byte name whose value is 9, all use slot 0.
  ASSERT_EQ(AttachMessagePipeToInvitation(invitation, "abc", 3, nullptr, &pipe), kOk);
  Close(pipe);
  EXPECT_EQ(AttachMessagePipeToInvitation(invitation, "xyz", 3, nullptr, &pipe), kAlreadyExists);
  const uint32_t nine = 9;
  EXPECT_EQ(AttachMessagePipeToInvitation(invitation, &nine, 4, nullptr, &pipe), kAlreadyExists);
  const uint32_t two = 2;
  ASSERT_EQ(AttachMessagePipeToInvitation(invitation, &two, 4, nullptr, &pipe), kOk);
  Close(pipe);
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  PlatformHandleRecord handle{sizeof(PlatformHandleRecord), kPlatformHandleFd,
                              static_cast<uint64_t>(sockets[0])};
  TransportEndpointRecord endpoint{sizeof(TransportEndpointRecord), 0, 1, 0, &handle};
  // Slots 0 and 2 leave a gap.
  EXPECT_EQ(SendInvitation(invitation, nullptr, &endpoint, nullptr, 0, nullptr),
            kFailedPrecondition);
  // The refused call left the descriptor open and with us.
  EXPECT_EQ(::fcntl(sockets[0], F_GETFD), FD_CLOEXEC);
  IpcHandle extracted = 0;
  const uint32_t zero = 0;
  ASSERT_EQ(ExtractMessagePipeFromInvitation(invitation, &zero, 4, nullptr, &extracted), kOk);
  Close(extracted);
  EXPECT_EQ(ExtractMessagePipeFromInvitation(invitation, &zero, 4, nullptr, &extracted),
            kNotFound);
  Close(invitation);

  IpcHandle empty = 0;
  ASSERT_EQ(CreateInvitation(nullptr, &empty), kOk);
  EXPECT_EQ(SendInvitation(empty, nullptr, &endpoint, nullptr, 0, nullptr), kFailedPrecondition);
  TransportEndpointRecord short_endpoint = endpoint;
  short_endpoint.struct_size = 20;
  EXPECT_EQ(SendInvitation(empty, nullptr, &short_endpoint, nullptr, 0, nullptr),
            kInvalidArgument);
  Close(empty);

  // Accepting needs a usable socket: a short record, no handle, or a descriptor that is not an
  // open socket is refused and yields no invitation.
  IpcHandle accepted = 1;
  EXPECT_EQ(AcceptInvitation(&short_endpoint, nullptr, &accepted), kInvalidArgument);
  EXPECT_EQ(accepted, 0u);
  TransportEndpointRecord no_handles = endpoint;
  no_handles.num_platform_handles = 0;
  EXPECT_EQ(AcceptInvitation(&no_handles, nullptr, &accepted), kInvalidArgument);
  ::close(sockets[0]);
  ::close(sockets[1]);
  EXPECT_EQ(AcceptInvitation(&endpoint, nullptr, &accepted), kInvalidArgument);
  PlatformHandleRecord not_a_socket = handle;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  not_a_socket.value = static_cast<uint64_t>(fds[0]);
  endpoint.platform_handles = &not_a_socket;
  EXPECT_EQ(AcceptInvitation(&endpoint, nullptr, &accepted), kInvalidArgument);
  EXPECT_EQ(accepted, 0u);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace ipc::core
