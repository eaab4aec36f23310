// The system calls inside one process: signals, merging, messages, traps, shared buffers and
// invitation arguments.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/corpus_files.h"
#include "fuzz/ipc/core_driver_input.h"
#include "ipc/core/core.h"
#include "ipc/core/core_internal.h"
#include "ipc/core/message_bytes.h"
#include "ipc/core/routing/connector.h"
#include "ipc/tests/core_test_util.h"
#include "tracing/memory/dump_providers.h"

namespace ipc::core {
namespace {

using testing::EnsureCore;
using testing::ReadText;
using testing::WriteText;

// Brings the core up before each test. The tests share one process, so those that check for leaks
// compare LiveMessageCount() with a value taken at their own start instead of with zero, and each
// has to give back the messages and handles it makes.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureCore(); }
};

// Uses EXPECT because an ASSERT cannot return from a function that yields a value. When the query
// fails, the test is marked as failed and goes on with whatever the zeroed state then holds.
HandleSignalsState Signals(IpcHandle handle) {
  HandleSignalsState state{};
  EXPECT_EQ(QueryHandleSignals(handle, &state), kOk);
  return state;
}

// Takes a fresh dump of the process on each call and reads the number of live messages out of it.
// A missing dump, or one without exactly one entry, gives the largest 64-bit value, which no real
// count reaches, so the caller's comparison fails instead of passing by chance on zero.
uint64_t LiveMessagesInADump() {
  tracing::memory::ProcessDumpRecord dump =
      tracing::memory::GetMemoryDumpProviders().CreateProcessDump();
  const tracing::memory::AllocatorDumpRecord* messages = dump.FindAllocatorDump(kMessagesDumpName);
  if (!messages || messages->entries.size() != 1) return ~uint64_t{0};
  const tracing::memory::DumpEntryRecord& entry = messages->entries[0];
  EXPECT_EQ(entry.name, tracing::memory::kEntryObjectCount);
  EXPECT_EQ(entry.units, tracing::memory::kUnitsObjects);
  return entry.number;
}

// Ties the dump to the core's own counter first, then checks differences only: three new messages
// must raise the dumped number by three, and destroying them must bring it back. Messages left
// alive by something else in the process do not disturb this.
TEST_F(CoreTest, MemoryDumpsCountTheLiveMessages) {
  const uint64_t before = LiveMessagesInADump();
  ASSERT_EQ(before, LiveMessageCount());
  MessageHandle messages[3];
  for (MessageHandle& message : messages) ASSERT_EQ(CreateMessage(nullptr, &message), kOk);
  EXPECT_EQ(LiveMessagesInADump(), before + 3);
  for (MessageHandle message : messages) DestroyMessage(message);
  EXPECT_EQ(LiveMessagesInADump(), before);
}

// An owner whose runner and destruction the support object's order can be seen through.
class RecordingOwner : public TaskRunnerOwner {
 public:
  // The log is borrowed and is written to in the destructor, so it has to outlive the owner and
  // whatever object the owner has been handed to. The test keeps it outside the inner scopes for
  // that reason.
  RecordingOwner(std::vector<std::string>* log, std::shared_ptr<base::TaskRunner> runner)
      : log_(log), runner_(std::move(runner)) {}
  ~RecordingOwner() override { log_->push_back("owner"); }
  std::shared_ptr<base::TaskRunner> GetTaskRunner() override { return runner_; }

 private:
  std::vector<std::string>* log_;
  std::shared_ptr<base::TaskRunner> runner_;
};

// Covers both ways of building the support object, and then who destroys the owner: whoever holds
// the released parts, or the support object itself when nothing was released.
TEST_F(CoreTest, SupportUsesTheOwnersRunnerAndHandsItsPartsOver) {
  std::vector<std::string> log;
  std::shared_ptr<base::TaskRunner> owner_runner = IoThreadTaskRunner();
  {
    // Without an owner: the I/O thread's runner, which runs a posted task on that thread.
    IpcSupport plain;
    ASSERT_NE(plain.core_support(), nullptr);
    EXPECT_EQ(plain.core_support()->shutdown_mode, 1);
    std::mutex lock;
    std::condition_variable ran;
    bool on_io_thread = false, done = false;
    // The task may finish before this thread starts to wait; the done flag covers that, since
    // wait() checks it before sleeping. The task notifies while it holds the lock, so this thread
    // cannot wake, leave the scope and destroy the condition variable during the notify.
    ASSERT_TRUE(plain.core_support()->io_task_runner->PostTask(
        base::SourceLocation::Current(), base::BindOnce([&] {
          std::lock_guard hold(lock);
          on_io_thread = IoThread::Get().IsCurrent();
          done = true;
          ran.notify_one();
        })));
    std::unique_lock wait(lock);
    ran.wait(wait, [&] { return done; });
    EXPECT_TRUE(on_io_thread);
    // The I/O thread's runner takes immediate tasks but reports false for a delayed one, so a
    // caller that needs a delay must look at the result.
    EXPECT_FALSE(plain.core_support()->io_task_runner->PostDelayedTask(
        base::SourceLocation::Current(), base::BindOnce([] {}), base::TimeDelta::FromSeconds(1)));
  }
  {
    IpcSupport support(std::make_unique<RecordingOwner>(&log, owner_runner));
    EXPECT_EQ(support.core_support()->io_task_runner, owner_runner);
    // Releasing empties the support object: both of its accessors give null from here on, and the
    // owner and the core support live as long as the returned parts do.
    std::unique_ptr<IpcSupportParts> parts = support.ReleaseIpcSupportParts();
    EXPECT_EQ(support.owner(), nullptr);
    EXPECT_EQ(support.core_support(), nullptr);
    ASSERT_TRUE(parts->owner && parts->core_support);
    EXPECT_EQ(parts->core_support->io_task_runner, owner_runner);
    EXPECT_TRUE(log.empty());  // the support object goes; its parts stay
  }
  // One entry, not two: the support object gave its owner away, so its own destruction does not
  // touch the owner a second time.
  EXPECT_EQ(log, std::vector<std::string>{"owner"});
  log.clear();
  { IpcSupport support(std::make_unique<RecordingOwner>(&log, owner_runner)); }
  // With no release in between, the support object destroys its owner itself, again once.
  EXPECT_EQ(log, std::vector<std::string>{"owner"});
}

// Follows one end through the life of its peer. The messages written before the peer closed can
// still be read, and the signals change in two steps: once at the closing and once when the last
// message has been taken.
TEST_F(CoreTest, SignalsFollowThePeerAndTheQueue) {
  IpcHandle a = 0;
  IpcHandle b = 0;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a, &b), kOk);
  EXPECT_EQ(Signals(a).satisfied, 2u);
  // 55 is 32 + 16 + 4 + 2 + 1. After the peer closes it becomes 37 (32 + 4 + 1), so 16 and 2 can
  // no longer be met; 1 stays possible because a message is still queued. Reading that message
  // leaves 36 (32 + 4).
  EXPECT_EQ(Signals(a).satisfiable, 55u);
  ASSERT_EQ(WriteText(b, "last words"), kOk);
  ASSERT_EQ(Close(b), kOk);
  // 5 is 4 + 1: the peer is gone and a message is waiting, both at once. A reader that stops at
  // the first sign of closure would lose the queued message.
  EXPECT_EQ(Signals(a).satisfied, 5u);
  EXPECT_EQ(Signals(a).satisfiable, 37u);
  std::string text;
  ASSERT_EQ(ReadText(a, &text), kOk);
  EXPECT_EQ(text, "last words");
  EXPECT_EQ(Signals(a).satisfied, 4u);
  EXPECT_EQ(Signals(a).satisfiable, 36u);
  // An empty pipe whose peer is gone answers kFailedPrecondition, while an empty pipe with a live
  // peer answers kShouldWait. A reader can therefore tell the end of the stream from a pause.
  EXPECT_EQ(ReadText(a, &text), kFailedPrecondition);
  Close(a);
}

// Each refused call is followed by a look at what it might have touched: the output handle, the
// message and its attached handle, and at the end the signals of both pipe ends.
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
  // The handle now belongs to the message. Were the message destroyed in this state, the end would
  // be closed with it.
  ASSERT_EQ(AppendMessageData(message, "self", 4, &a, 1), kOk);
  EXPECT_EQ(WriteMessage(a, message, nullptr), kInvalidArgument);
  const void* bytes = nullptr;
  uint32_t num_bytes = 0;
  IpcHandle back = 0;
  // Goes in as the room for handles, here one. Reading the data moves the handle back to the
  // caller, which is why this must come before DestroyMessage.
  uint32_t num_handles = 1;
  ASSERT_EQ(GetMessageData(message, &bytes, &num_bytes, &back, &num_handles), kOk);
  EXPECT_EQ(back, a);
  DestroyMessage(message);
  // 2 is the value of a fresh pipe. Had the refused message closed end a, b would now show its
  // peer as closed.
  EXPECT_EQ(Signals(a).satisfied, 2u);
  EXPECT_EQ(Signals(b).satisfied, 2u);
  Close(a);
  Close(b);
}

TEST_F(CoreTest, MergingJoinsTheFarEnds) {
  IpcHandle a0, a1, b0, b1;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a0, &a1), kOk);
  ASSERT_EQ(CreateMessagePipe(nullptr, &b0, &b1), kOk);
  // Uses up a1 and b0, so the two ends left, a0 and b1, form a single pipe and are the handles
  // closed below.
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
  // The handles are given up even though the merge fails, so there is no Close for c0 or c1 here.
  EXPECT_EQ(MergeMessagePipes(c0, c1), kFailedPrecondition);
}

// Two subjects in one test: a pipe end that moves inside a message and still works afterwards, and
// a message that holds a context number instead of bytes until it is written.
TEST_F(CoreTest, MessagesCarryHandlesAndContexts) {
  IpcHandle a, b, c, d;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a, &b), kOk);
  ASSERT_EQ(CreateMessagePipe(nullptr, &c, &d), kOk);
  const size_t live = LiveMessageCount();
  // End d is given up to the message. From here on it is reached through the handle the reader
  // receives, and that one is closed at the end of the test.
  ASSERT_EQ(WriteText(a, "carrying", {d}), kOk);
  std::string text;
  std::vector<IpcHandle> handles;
  ASSERT_EQ(ReadText(b, &text, &handles), kOk);
  ASSERT_EQ(handles.size(), 1u);
  ASSERT_EQ(WriteText(c, "through the moved end"), kOk);
  ASSERT_EQ(ReadText(handles[0], &text), kOk);
  EXPECT_EQ(text, "through the moved end");
  // Both messages have been written and read by now, so the count must be back at its starting
  // value; a higher number would mean that a read message was not freed.
  EXPECT_EQ(LiveMessageCount(), live);

  // Context rules: a second context, or a context on a message with bytes, is refused.
  static int destroyed = 0;
  static int serialized = 0;
  MessageHandle m = 0;
  ASSERT_EQ(CreateMessage(nullptr, &m), kOk);
  // Turns the context into bytes when the message is written: context 7 becomes "ctx7". Appending
  // works from inside this callback, although the same call from outside is refused while the
  // message has a context.
  auto serialize = [](MessageHandle message, uint64_t context) {
    ++serialized;
    const std::string text = "ctx" + std::to_string(context);
    AppendMessageData(message, text.data(), static_cast<uint32_t>(text.size()), nullptr, 0);
  };
  auto destroy = [](uint64_t) { ++destroyed; };
  ASSERT_EQ(SetMessageContext(m, 7, serialize, destroy, nullptr), kOk);
  // The refused context 8 must not be destroyed by the core, since it was not taken over. The
  // count of one at the check after the write proves this.
  EXPECT_EQ(SetMessageContext(m, 8, serialize, destroy, nullptr), kAlreadyExists);
  EXPECT_EQ(AppendMessageData(m, "x", 1, nullptr, 0), kFailedPrecondition);
  // Writing runs the serializer and then has no more use for the context, so the destructor
  // callback also runs before the call returns. The reader gets plain bytes.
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
  // One call for context 7 when it was written and one for context 10 when its message was
  // destroyed. Context 9 was refused and adds nothing. The serializer did not run for the unsent
  // message.
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(serialized, 1);
  Close(a);
  Close(b);
  Close(c);
  Close(handles[0]);
}

// Bytes of every size arrive whole and in order, those that fit the reader's own room and those
// read straight into a message of their own, one after the other on one pipe, with and without
// more handles than the room holds.
TEST_F(CoreTest, MessagesOfEverySizeArriveWhole) {
  IpcHandle a, b;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a, &b), kOk);
  const size_t live = LiveMessageCount();
  struct Case {
    size_t bytes;
    size_t handles;
  };
  // The sizes sit on both sides of 128 and of 256, where an off-by-one in a buffer's room would
  // show, and then go far beyond. The rows with handles pair a small and a larger payload with
  // nine handles, and one payload with a single handle.
  const Case cases[] = {{0, 0}, {1, 0}, {128, 0}, {129, 0}, {255, 0}, {256, 0}, {257, 0},
                        {4096, 0}, {300000, 0}, {40, 9}, {1000, 9}, {300, 1}};
  for (const Case& c : cases) {
    std::string text(c.bytes, '\0');
    // The letters step by 7, which shares no factor with 26, so 26 neighbouring bytes are all
    // different and a shift shows up. The size moves the start: 128 bytes begin with 'y' (128 % 26
    // = 24) and 129 with 'z', so bytes left from a neighbouring case do not match.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + c.bytes) % 26);
    std::vector<IpcHandle> sent, ends;
    // One end of each pipe travels and the other stays here. After the write the ends in sent
    // belong to the message, so the clean-up closes the received handles and the ends kept back.
    for (size_t i = 0; i < c.handles; ++i) {
      IpcHandle x, y;
      ASSERT_EQ(CreateMessagePipe(nullptr, &x, &y), kOk);
      sent.push_back(x);
      ends.push_back(y);
    }
    ASSERT_EQ(WriteText(a, text, sent), kOk) << c.bytes;
    // The next message is already queued behind this one when it is read.
    ASSERT_EQ(WriteText(a, "next"), kOk);
    std::string read;
    std::vector<IpcHandle> handles;
    ASSERT_EQ(ReadText(b, &read, &handles), kOk) << c.bytes;
    EXPECT_EQ(read, text) << c.bytes;
    ASSERT_EQ(handles.size(), c.handles) << c.bytes;
    // If the read before had taken too much or too little, this second message would come out
    // wrong or not at all.
    ASSERT_EQ(ReadText(b, &read), kOk);
    EXPECT_EQ(read, "next");
    for (IpcHandle h : handles) Close(h);
    for (IpcHandle h : ends) Close(h);
  }
  std::string nothing;
  // kShouldWait shows that the queue is empty and the peer still open: every case took exactly the
  // two messages it wrote.
  EXPECT_EQ(ReadText(b, &nothing), kShouldWait);
  EXPECT_EQ(LiveMessageCount(), live);
  Close(a);
  Close(b);
}

// A message with more handles than one message between processes may carry is refused at the
// sender and stays the caller's, handles and all; the pipe goes on, and the most that may go
// arrives whole.
TEST_F(CoreTest, AMessageWithTooManyHandlesIsRefusedAndThePipeGoesOn) {
  IpcHandle a, b;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a, &b), kOk);
  // The count that is too high comes first, so the full-sized message afterwards also proves that
  // the refusal left the pipe in working order.
  for (const uint32_t count : {kMaxMessageHandles + 1, kMaxMessageHandles}) {
    std::vector<IpcHandle> ends, peers;
    for (uint32_t i = 0; i < count; ++i) {
      IpcHandle end, peer;
      ASSERT_EQ(CreateMessagePipe(nullptr, &end, &peer), kOk);
      ends.push_back(end);
      peers.push_back(peer);
    }
    MessageHandle m = 0;
    ASSERT_EQ(CreateMessage(nullptr, &m), kOk);
    // Appending takes more handles than a message may carry; the limit is applied when the message
    // is written. The ends belong to the message from here on, so the test closes just their peers
    // and what the reader receives.
    ASSERT_EQ(AppendMessageData(m, "ports", 5, ends.data(), count), kOk);
    const uint32_t written = WriteMessage(a, m, nullptr);
    std::string text;
    std::vector<IpcHandle> handles;
    if (count > kMaxMessageHandles) {
      // A refused write does not consume the message. The caller still has to destroy it, or it
      // stays alive with all of its ends.
      EXPECT_EQ(written, kOutOfRange);
      // The refused message still holds its ends: destroying it closes them for their peers.
      EXPECT_EQ(DestroyMessage(m), kOk);
      EXPECT_TRUE(testing::WaitForSignals(peers.front(), kSignalPeerClosed));
      ASSERT_EQ(WriteText(a, "after"), kOk);
      ASSERT_EQ(ReadText(b, &text), kOk);
      EXPECT_EQ(text, "after");
    } else {
      ASSERT_EQ(written, kOk);
      ASSERT_EQ(ReadText(b, &text, &handles), kOk);
      EXPECT_EQ(text, "ports");
      EXPECT_EQ(handles.size(), count);
    }
    // In the refused round nothing was received, so this list is empty and the loop does nothing.
    for (IpcHandle handle : handles) Close(handle);
    for (IpcHandle peer : peers) Close(peer);
  }
  Close(a);
  Close(b);
}

// An end sent in a message that is never read is closed with it, so its peer learns it is gone:
// the message dropped with its pipe, or refused because the reader had gone already.
TEST_F(CoreTest, AnEndInAMessageNobodyReadsClosesForItsPeer) {
  // A single look without waiting, needed to show that closure has not been reported yet.
  // WaitForSignals covers the other direction, where the closure may take a moment to arrive.
  auto peer_closed = [](IpcHandle handle) {
    HandleSignalsState state{};
    return QueryHandleSignals(handle, &state) == kOk && (state.satisfied & kSignalPeerClosed) != 0;
  };
  for (const bool reader_gone_first : {false, true}) {
    SCOPED_TRACE(reader_gone_first ? "reader gone before the write" : "dropped unread");
    IpcHandle a, b, c, d;
    ASSERT_EQ(CreateMessagePipe(nullptr, &a, &b), kOk);
    ASSERT_EQ(CreateMessagePipe(nullptr, &c, &d), kOk);
    if (reader_gone_first) Close(b);
    // The result is not checked, because the two rounds differ in it. What counts is that d, once
    // handed over, is closed in both.
    WriteText(a, "carrying", {d});
    if (!reader_gone_first) {
      // While the message sits in the queue its end is still alive, so c must not be told of a
      // closure. That changes once the reader's end goes and takes the unread message with it.
      EXPECT_FALSE(peer_closed(c));
      Close(b);
    }
    Close(a);
    EXPECT_TRUE(testing::WaitForSignals(c, kSignalPeerClosed));
    EXPECT_TRUE(peer_closed(c));
    Close(c);
  }
}

// A message's own bytes (as GetMessageData shows them) may be appended to it again, also when the
// payload has to grow for them.
TEST_F(CoreTest, AMessagesOwnBytesCanBeAppendedToIt) {
  // 3 bytes double to 6 and fit where they are. 100 double to 200 and so pass the 128 bytes that a
  // message keeps inline, which forces a move to the heap. 200 and 1000 begin on the heap and may
  // have to grow there.
  for (const size_t first : {3, 100, 200, 1000}) {
    SCOPED_TRACE(first);
    MessageHandle m = 0;
    ASSERT_EQ(CreateMessage(nullptr, &m), kOk);
    std::string bytes(first, '\0');
    for (size_t i = 0; i < first; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(AppendMessageData(m, bytes.data(), static_cast<uint32_t>(first), nullptr, 0), kOk);
    const void* own = nullptr;
    uint32_t num_bytes = 0;
    ASSERT_EQ(GetMessageData(m, &own, &num_bytes, nullptr, nullptr), kOk);
    ASSERT_EQ(AppendMessageData(m, own, num_bytes, nullptr, 0), kOk);
    // Asks for the address again, because the append may have moved the payload and left the
    // earlier pointer dangling.
    ASSERT_EQ(GetMessageData(m, &own, &num_bytes, nullptr, nullptr), kOk);
    EXPECT_EQ(std::string(static_cast<const char*>(own), num_bytes), bytes + bytes);
    DestroyMessage(m);
  }
}

// A read message's bytes move out with their buffer when the message keeps them on the heap; a
// small message keeps its inline bytes, and one with a context has none to give.
TEST_F(CoreTest, AReadMessagesHeapBytesMoveOutWholeAndInlineOnesStay) {
  IpcHandle a = 0, b = 0;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a, &b), kOk);
  // 128 is the largest size kept inline and 136 lies just above it, so the border is tested from
  // both sides.
  for (const size_t size : {8, 128, 136, 300000}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    MessageHandle sent = 0;
    ASSERT_EQ(CreateMessage(nullptr, &sent), kOk);
    ASSERT_EQ(AppendMessageData(sent, bytes.data(), static_cast<uint32_t>(size), nullptr, 0), kOk);
    ASSERT_EQ(WriteMessage(a, sent, nullptr), kOk);
    MessageHandle read = 0;
    ASSERT_EQ(ReadMessage(b, nullptr, &read), kOk);
    std::unique_ptr<uint8_t[]> taken;
    uint32_t num_bytes = 0, capacity = 0;
    const uint32_t result = TakeMessageBytes(read, &taken, &num_bytes, &capacity);
    const void* left = nullptr;
    uint32_t left_bytes = 0;
    // Asked after the attempt to take the bytes: a refusal must leave them all in the message, and
    // a success must leave the message valid but with zero bytes.
    ASSERT_EQ(GetMessageData(read, &left, &left_bytes, nullptr, nullptr), kOk);
    if (size <= 128) {
      EXPECT_EQ(result, kFailedPrecondition);
      EXPECT_EQ(taken, nullptr);
      EXPECT_EQ(std::string(static_cast<const char*>(left), left_bytes), bytes);
    } else {
      ASSERT_EQ(result, kOk);
      ASSERT_NE(taken, nullptr);
      // The buffer may be larger than its contents, so a new owner must use num_bytes for the data
      // and capacity for the room alone.
      EXPECT_GE(capacity, num_bytes);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(taken.get()), num_bytes), bytes);
      EXPECT_EQ(left_bytes, 0u);
      // Taken once: nothing is left to take.
      EXPECT_EQ(TakeMessageBytes(read, &taken, &num_bytes, &capacity), kFailedPrecondition);
    }
    DestroyMessage(read);
  }
  MessageHandle lazy = 0;
  ASSERT_EQ(CreateMessage(nullptr, &lazy), kOk);
  ASSERT_EQ(SetMessageContext(lazy, 1, [](MessageHandle, uint64_t) {}, [](uint64_t) {}, nullptr), kOk);
  std::unique_ptr<uint8_t[]> none;
  uint32_t num_bytes = 0, capacity = 0;
  EXPECT_EQ(TakeMessageBytes(lazy, &none, &num_bytes, &capacity), kFailedPrecondition);
  // This message has a context and would be refused with kFailedPrecondition as in the call
  // before, so the different result shows that the missing output is judged first.
  EXPECT_EQ(TakeMessageBytes(lazy, nullptr, &num_bytes, &capacity), kInvalidArgument);
  DestroyMessage(lazy);
  Close(a);
  Close(b);
}

// The round trip without copying: a buffer filled by the writer is adopted by the message,
// written, read and taken out again, and it must be the same allocation. Small payloads are the
// exception and end up inside the message.
TEST_F(CoreTest, AWrittenMessageTakesItsWritersBufferAndItsReaderGetsTheSameOne) {
  IpcHandle a = 0, b = 0;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a, &b), kOk);
  for (const uint32_t size : {8u, 128u, 136u, 300000u}) {
    SCOPED_TRACE(size);
    // The room is deliberately larger than the contents, so the capacity can be seen to travel as
    // well: 136 bytes go in with room for 200 and must come out with 200.
    const uint32_t capacity = size + 64;
    auto buffer = std::make_unique<uint8_t[]>(capacity);
    for (uint32_t i = 0; i < size; ++i) buffer[i] = static_cast<uint8_t>('a' + i % 26);
    const std::string bytes(reinterpret_cast<const char*>(buffer.get()), size);
    // Adoption empties the unique_ptr, so the address is noted beforehand for the comparison after
    // the read. The string above keeps a copy of the contents for the same reason.
    const uint8_t* const built_in = buffer.get();
    MessageHandle sent = 0;
    ASSERT_EQ(CreateMessage(nullptr, &sent), kOk);
    ASSERT_EQ(AdoptMessageBytes(sent, &buffer, size, capacity), kOk);
    // The buffer is taken for small sizes too, even though those bytes end up inline; the caller
    // has nothing to free in either case.
    EXPECT_EQ(buffer, nullptr);
    ASSERT_EQ(WriteMessage(a, sent, nullptr), kOk);
    MessageHandle read = 0;
    ASSERT_EQ(ReadMessage(b, nullptr, &read), kOk);
    std::unique_ptr<uint8_t[]> taken;
    uint32_t num_bytes = 0, room = 0;
    const uint32_t result = TakeMessageBytes(read, &taken, &num_bytes, &room);
    // The size decides, not the capacity: 128 bytes in a buffer with room for 192 still count as
    // small.
    if (size <= kInlineMessageBytes) {
      // Kept in the message itself, as appended bytes are.
      EXPECT_EQ(result, kFailedPrecondition);
      const void* left = nullptr;
      uint32_t left_bytes = 0;
      ASSERT_EQ(GetMessageData(read, &left, &left_bytes, nullptr, nullptr), kOk);
      EXPECT_EQ(std::string(static_cast<const char*>(left), left_bytes), bytes);
    } else {
      ASSERT_EQ(result, kOk);
      EXPECT_EQ(taken.get(), built_in);
      EXPECT_EQ(room, capacity);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(taken.get()), num_bytes), bytes);
    }
    DestroyMessage(read);
  }

  // Refusals leave the buffer with the caller and the message as it was.
  auto buffer = std::make_unique<uint8_t[]>(256);
  MessageHandle message = 0;
  ASSERT_EQ(CreateMessage(nullptr, &message), kOk);
  std::unique_ptr<uint8_t[]> none;
  // Three arguments that cannot describe a buffer: an empty pointer, 257 bytes in room for 256,
  // and no pointer at all. The message is still empty and usable afterwards, as the append below
  // shows.
  EXPECT_EQ(AdoptMessageBytes(message, &none, 0, 0), kInvalidArgument);
  EXPECT_EQ(AdoptMessageBytes(message, &buffer, 257, 256), kInvalidArgument);
  EXPECT_EQ(AdoptMessageBytes(message, nullptr, 0, 0), kInvalidArgument);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(AppendMessageData(message, "x", 1, nullptr, 0), kOk);
  // Adoption would have to replace the byte already in the message, so it is refused. The same
  // buffer is passed to the next refusals, which works because none of them takes it.
  EXPECT_EQ(AdoptMessageBytes(message, &buffer, 200, 256), kFailedPrecondition);
  ASSERT_NE(buffer, nullptr);
  const void* left = nullptr;
  uint32_t left_bytes = 0;
  ASSERT_EQ(GetMessageData(message, &left, &left_bytes, nullptr, nullptr), kOk);
  EXPECT_EQ(std::string(static_cast<const char*>(left), left_bytes), "x");
  DestroyMessage(message);
  MessageHandle lazy = 0;
  ASSERT_EQ(CreateMessage(nullptr, &lazy), kOk);
  ASSERT_EQ(SetMessageContext(lazy, 1, [](MessageHandle, uint64_t) {}, [](uint64_t) {}, nullptr), kOk);
  // A message holds either a context or bytes, so one with a context refuses an adopted buffer
  // just as it refuses appended bytes.
  EXPECT_EQ(AdoptMessageBytes(lazy, &buffer, 200, 256), kFailedPrecondition);
  EXPECT_NE(buffer, nullptr);
  DestroyMessage(lazy);
  Close(a);
  Close(b);
}

TEST_F(CoreTest, BadMessagesReachTheDefaultHandler) {
  static std::string reported;
  // The handler applies to the whole process. It is removed before the test ends, so that reports
  // from later tests do not land in this string.
  SetDefaultProcessErrorHandler(
      [](uint64_t, const char* text, size_t length) { reported.assign(text, length); }, nullptr);
  MessageHandle message = 0;
  ASSERT_EQ(CreateMessage(nullptr, &message), kOk);
  EXPECT_EQ(ReportBadMessage(0, "x", 1, nullptr), kInvalidArgument);
  ASSERT_EQ(ReportBadMessage(message, "field 3 out of range", 20, nullptr), kOk);
  // Searches for the text instead of comparing all of it, so the report may carry more than the
  // caller's 20 characters.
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
// Shared between the handler, which is a plain function, and the trap tests, and reset by
// TrapTest::SetUp. There is no lock: the tests expect the handler to have run by the time the call
// that caused the event returns.
std::vector<Recorded> g_events;
int g_depth = 0;
// When this is not zero, the next handler call writes one message into that pipe and so causes a
// further event from inside the handler.
IpcHandle g_write_to = 0;

void RecordingHandler(const TrapEvent* event) {
  // Raised before the event is recorded, so an outermost call notes 1 and a nested one would note
  // 2.
  ++g_depth;
  g_events.push_back({event->trigger_context, event->result, event->satisfied, g_depth});
  if (g_write_to) {
    // Clears the target before writing. The event caused by this write calls the handler again,
    // and that call must find nothing left to write.
    const IpcHandle target = std::exchange(g_write_to, 0);
    WriteText(target, "from inside the handler");
  }
  --g_depth;
}

class TrapTest : public CoreTest {
 protected:
  void SetUp() override {
    // The core has to exist before a trap can be created, and the globals are cleared first so
    // that the new trap's handler starts with an empty record.
    CoreTest::SetUp();
    g_events.clear();
    g_depth = 0;
    g_write_to = 0;
    ASSERT_EQ(CreateTrap(RecordingHandler, nullptr, &trap_), kOk);
  }
  void TearDown() override { DestroyTrap(trap_); }
  TrapHandle trap_ = 0;
};

// Two pipes are watched by one trap. The write to a0 calls the handler for context 1, which writes
// to b0 and makes b1 readable. The event for context 2 must wait until the first call has
// returned, then follow at depth 1.
TEST_F(TrapTest, HandlerIsNotReenteredByItsOwnWrite) {
  IpcHandle a0, a1, b0, b1;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a0, &a1), kOk);
  ASSERT_EQ(CreateMessagePipe(nullptr, &b0, &b1), kOk);
  ASSERT_EQ(AddTrigger(trap_, a1, kSignalReadable, 1, nullptr), kOk);
  ASSERT_EQ(AddTrigger(trap_, b1, kSignalReadable, 2, nullptr), kOk);
  ASSERT_EQ(ArmTrap(trap_, nullptr, nullptr, nullptr), kOk);
  g_write_to = b0;  // the first handler call makes the second trigger fire
  ASSERT_EQ(WriteText(a0, "wake"), kOk);
  // Both events are there as soon as the outer write returns, from a single arming: the held-back
  // event is delivered without the trap being armed again.
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].context, 1u);
  EXPECT_EQ(g_events[1].context, 2u);
  EXPECT_EQ(g_events[0].depth, 1);
  EXPECT_EQ(g_events[1].depth, 1);
  EXPECT_EQ(g_events[1].result, 0u);
  for (IpcHandle h : {a0, a1, b0, b1}) Close(h);
}

// A trap cannot be armed while one of its triggers is already met or can no longer be met. Instead
// of firing, ArmTrap reports those triggers in the caller's array, and the result field tells the
// two cases apart.
TEST_F(TrapTest, ArmingRefusals) {
  IpcHandle a, b;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a, &b), kOk);
  // No signals can never be met.
  ASSERT_EQ(AddTrigger(trap_, a, 0, 5, nullptr), kOk);
  TrapEvent events[2];
  // Goes in as the room in the array and comes out as the number of events filled in, so it has to
  // be set again before the second call.
  uint32_t num_events = 2;
  EXPECT_EQ(ArmTrap(trap_, nullptr, &num_events, events), kFailedPrecondition);
  ASSERT_EQ(num_events, 1u);
  // 9 marks a condition that cannot be met any more; a condition that is met already is reported
  // with 0 further down.
  EXPECT_EQ(events[0].result, 9u);
  EXPECT_EQ(events[0].satisfied, 0u);
  // The trigger has to go before the next step, or it would go on blocking the trap besides the
  // one under test.
  ASSERT_EQ(RemoveTrigger(trap_, 5, nullptr), kOk);
  // Readable on a pipe that already holds a message.
  ASSERT_EQ(WriteText(b, "waiting"), kOk);
  ASSERT_EQ(AddTrigger(trap_, a, kSignalReadable, 6, nullptr), kOk);
  num_events = 2;
  EXPECT_EQ(ArmTrap(trap_, nullptr, &num_events, events), kFailedPrecondition);
  ASSERT_EQ(num_events, 1u);
  // 3 is 1 + 2: the 1 comes with the waiting message, and the 2 is what a fresh pipe shows as
  // well.
  EXPECT_EQ(events[0].satisfied, 3u);
  EXPECT_EQ(events[0].result, 0u);
  EXPECT_EQ(events[0].trigger_context, 6u);
  Close(a);
  Close(b);
}

// After the removal both watched conditions come true, a message and then the closing of the peer,
// and neither may reach the handler. The single recorded event is the cancellation, with result 1.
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
  // The context is free again after the first removal, so a second one finds nothing and adds no
  // further event.
  EXPECT_EQ(RemoveTrigger(trap_, 3, nullptr), kNotFound);
  Close(a);
}

TEST_F(TrapTest, PeerClosureIsReported) {
  IpcHandle a, b;
  ASSERT_EQ(CreateMessagePipe(nullptr, &a, &b), kOk);
  // Watches for readability alone and does not ask for closure. The trigger still fires when the
  // peer goes, because its condition has become impossible; without that the watcher would wait
  // for ever.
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
  // 8000 + 1000 is 9000, past the end of the 8192 bytes. The start alone would be valid, so the
  // check has to cover offset and length together.
  EXPECT_EQ(MapBuffer(buffer, 8000, 1000, nullptr, &second), kResourceExhausted);
  EXPECT_EQ(UnmapBuffer(first), kOk);
  // The core knows which addresses it has mapped. A second unmapping, or the address of a local
  // variable, is refused and does not reach memory that the core did not map.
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

// Sends a descriptor through a wrapped handle and back. Wrapping takes over fds[1] and unwrapping
// gives the descriptor to the caller, so the test closes out.value and fds[0] but not fds[1].
TEST_F(CoreTest, PlatformHandlesWrapAndUnwrap) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  PlatformHandleRecord record{sizeof(PlatformHandleRecord), kPlatformHandleFd,
                              static_cast<uint64_t>(fds[1])};
  IpcHandle wrapped = 0;
  PlatformHandleRecord short_record = record;
  short_record.struct_size = 15;
  // The refusal leaves the descriptor with the caller, which is why the correct record can wrap
  // the same one right after it.
  EXPECT_EQ(WrapPlatformHandle(&short_record, nullptr, &wrapped), kInvalidArgument);
  ASSERT_EQ(WrapPlatformHandle(&record, nullptr, &wrapped), kOk);
  PlatformHandleRecord out{sizeof(PlatformHandleRecord), 0, 0};
  ASSERT_EQ(UnwrapPlatformHandle(wrapped, nullptr, &out), kOk);
  EXPECT_EQ(out.type, kPlatformHandleFd);
  // Bytes written to the unwrapped descriptor come out at the other end of the original pipe, so
  // both name the same pipe even if the number were to differ.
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
  // Closing our end of the attached pipe does not free the slot; it stays taken until the pipe is
  // extracted.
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
  // Finds the pipe that was attached as "abc" by the number 0, since both names stand for the same
  // slot. Extraction empties the slot, so the same call finds nothing the second time.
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
  // The endpoint still holds the number of the socket just closed. This has to come before the
  // pipe2 call below, which could be given that same number and make it valid again.
  EXPECT_EQ(AcceptInvitation(&endpoint, nullptr, &accepted), kInvalidArgument);
  PlatformHandleRecord not_a_socket = handle;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // An open descriptor of the wrong kind: the number is valid, but the read end of a pipe is not a
  // socket.
  not_a_socket.value = static_cast<uint64_t>(fds[0]);
  endpoint.platform_handles = &not_a_socket;
  EXPECT_EQ(AcceptInvitation(&endpoint, nullptr, &accepted), kInvalidArgument);
  EXPECT_EQ(accepted, 0u);
  ::close(fds[0]);
  ::close(fds[1]);
}

// An invitation with one pipe attached at slot 0, and a socket pair to send it over.
struct OneSlotInvitation {
  OneSlotInvitation() {
    EXPECT_EQ(CreateInvitation(nullptr, &invitation), kOk);
    EXPECT_EQ(AttachMessagePipeToInvitation(invitation, "a", 1, nullptr, &pipe), kOk);
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    // Filled in here because the socket does not exist yet when the member initialisers run.
    handle.value = static_cast<uint64_t>(sockets[0]);
  }
  // Closes neither the invitation nor sockets[0]. Each test that uses this struct ends its sending
  // with a call that returns kOk, which hands both over.
  ~OneSlotInvitation() {
    Close(pipe);
    ::close(sockets[1]);
  }
  IpcHandle invitation = 0;
  IpcHandle pipe = 0;
  int sockets[2] = {-1, -1};
  PlatformHandleRecord handle{sizeof(PlatformHandleRecord), kPlatformHandleFd, 0};
  TransportEndpointRecord endpoint{sizeof(TransportEndpointRecord), 0, 1, 0, &handle};
};

// Extracting a pipe leaves its slot empty: sending then is refused, and the invitation can be
// mended and sent after all.
TEST_F(CoreTest, InvitationWithAnExtractedSlotIsRefused) {
  OneSlotInvitation sent;
  const uint32_t one = 1;
  IpcHandle second = 0;
  ASSERT_EQ(AttachMessagePipeToInvitation(sent.invitation, &one, 4, nullptr, &second), kOk);
  IpcHandle extracted = 0;
  // The name "a" stands for slot 0, so slot 1 is now the only one filled and the invitation has a
  // gap at its start.
  ASSERT_EQ(ExtractMessagePipeFromInvitation(sent.invitation, "a", 1, nullptr, &extracted), kOk);
  EXPECT_EQ(SendInvitation(sent.invitation, nullptr, &sent.endpoint, nullptr, 0, nullptr),
            kFailedPrecondition);
  // Filling the slot again makes it whole.
  IpcHandle refilled = 0;
  ASSERT_EQ(AttachMessagePipeToInvitation(sent.invitation, "a", 1, nullptr, &refilled), kOk);
  // The earlier refusal consumed neither the invitation nor the socket, so the same endpoint can
  // be used again.
  EXPECT_EQ(SendInvitation(sent.invitation, nullptr, &sent.endpoint, nullptr, 0, nullptr), kOk);
  for (IpcHandle h : {second, extracted, refilled}) Close(h);
}

// What each option bit and the node's role choose for the connection.
TEST(InvitationPlanTest, OptionsChooseTheConnection) {
  using namespace routing;
  constexpr uint8_t kHandles = kTransportMaySendHandles | kTransportMayReceiveHandles;
  // One row holds the role of the node, the option bits, and every field of the plan expected for
  // them. A broken invariant is kept apart from the result: such a row can still carry kOk.
  struct Case {
    const char* name;
    bool broker;
    bool secondary;
    uint32_t options;
    uint32_t result;
    bool broken_invariant;
    uint32_t connect_flags;
    uint32_t local_type;
    uint32_t remote_type;
    uint8_t transport_flags;
  };
  // The bits combine: 9 is share broker (8) with isolated (1). Trust (2) and peer process (4)
  // leave the connect flags alone and add one transport flag each. A secondary node differs from
  // an ordinary one by lacking kConnectInheritBroker.
  const Case send_cases[] = {
      {"broker, no options", true, false, 0, kOk, false, 0, 0, 1, kHandles},
      {"broker, isolated", true, false, 1, kOk, false, 1, 0, 0, kHandles},
      {"broker, trusted peer", true, false, 2, kOk, false, 0, 0, 1,
       kHandles | kTransportTrustsPeer},
      {"broker, peer process", true, false, 4, kOk, false, 0, 0, 1,
       kHandles | kTransportMayDuplicateFromPeer},
      {"broker, share broker", true, false, 8, kInvalidArgument, false, 12, 0, 1, kHandles},
      {"node", false, false, 0, kOk, false, kConnectToBroker | kConnectInheritBroker, 1, 1,
       kHandles},
      {"node, secondary", false, true, 0, kOk, false, kConnectToBroker, 1, 1, kHandles},
      {"node, isolated", false, false, 1, kOk, true, 9, 1, 1, kHandles},
      {"node, share broker", false, false, 8, kOk, false,
       kConnectShareBroker | kConnectInheritBroker, 1, 1, kHandles},
      {"node, secondary, share broker", false, true, 8, kOk, false, kConnectShareBroker, 1, 1,
       kHandles},
      {"node, share broker and isolated", false, false, 9, kInvalidArgument, false, 12, 1, 1,
       kHandles},
  };
  // Takes the planning function as a pointer, so one check serves sending and accepting.
  auto check = [](const Case& c, InvitationPlan (*plan_of)(const IpcCoreConfiguration&, uint32_t)) {
    SCOPED_TRACE(c.name);
    IpcCoreConfiguration config;
    config.is_broker = c.broker;
    config.secondary = c.secondary;
    const InvitationPlan plan = plan_of(config, c.options);
    EXPECT_EQ(plan.result, c.result);
    // The remaining fields are compared for refused plans too, so a row with kInvalidArgument
    // still has to list the flags and types that the plan carries.
    EXPECT_EQ(plan.broken_invariant, c.broken_invariant);
    EXPECT_EQ(plan.connect_flags, c.connect_flags);
    EXPECT_EQ(plan.local_type, c.local_type);
    EXPECT_EQ(plan.remote_type, c.remote_type);
    EXPECT_EQ(plan.transport_flags, c.transport_flags);
  };
  for (const Case& c : send_cases) check(c, PlanSendInvitation);
  // When accepting, the local type follows the isolated bit and not the role: 0 with the bit, 1
  // without it. The invariant breaks where the two disagree, as for a broker without the bit or a
  // node with it. Options 6 are 2 + 4 and add both transport flags.
  const Case accept_cases[] = {
      {"node", false, false, 0, kOk, false, kConnectToBroker | kConnectInheritBroker, 1, 0,
       kHandles},
      {"node, secondary", false, true, 0, kOk, false, kConnectToBroker, 1, 0, kHandles},
      {"node, from a node sharing its broker", false, false, 8, kOk, false,
       kConnectViaReferral | kConnectInheritBroker, 1, 0, kHandles},
      {"node, trusted, parent process", false, false, 6, kOk, false,
       kConnectToBroker | kConnectInheritBroker, 1, 0,
       kHandles | kTransportTrustsPeer | kTransportMayDuplicateFromPeer},
      {"broker, isolated", true, false, 1, kOk, false, kConnectToBroker | kConnectInheritBroker,
       0, 0, kHandles},
      {"broker, ordinary", true, false, 0, kOk, true, kConnectToBroker | kConnectInheritBroker,
       1, 0, kHandles},
      {"node, isolated", false, false, 1, kOk, true, kConnectToBroker | kConnectInheritBroker, 0,
       0, kHandles},
  };
  // Accepting refuses nothing by result: its wrong combinations are invariants.
  for (const Case& c : accept_cases) check(c, PlanAcceptInvitation);
}

// The refusals come before the one call that succeeds, because that call uses up the invitation.
// Each refusal must leave the invitation and the socket usable for the next attempt.
TEST_F(CoreTest, ProcessRecordMustNameAProcess) {
  OneSlotInvitation sent;
  const IpcHandle invitation = sent.invitation;
  const TransportEndpointRecord endpoint = sent.endpoint;
  const int* sockets = sent.sockets;
  // A short record, a closed descriptor and a descriptor that is not a process are refused.
  ProcessRecord short_record{15, 0, 0};
  EXPECT_EQ(SendInvitation(invitation, &short_record, &endpoint, nullptr, 0, nullptr),
            kInvalidArgument);
  // Relies on descriptor 1000000 not being open in the test process.
  ProcessRecord closed{sizeof(ProcessRecord), 0, 1000000};
  EXPECT_EQ(SendInvitation(invitation, &closed, &endpoint, nullptr, 0, nullptr),
            kInvalidArgument);
  // The descriptor is open but names a socket, so checking that it is valid would not be enough.
  ProcessRecord not_a_process{sizeof(ProcessRecord), 0, static_cast<uint64_t>(sockets[1])};
  EXPECT_EQ(SendInvitation(invitation, &not_a_process, &endpoint, nullptr, 0, nullptr),
            kInvalidArgument);
  // This process's own pidfd is a process; the caller keeps its descriptor.
  const int self = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  ASSERT_GE(self, 0);
  ProcessRecord record{sizeof(ProcessRecord), 0, static_cast<uint64_t>(self)};
  EXPECT_EQ(SendInvitation(invitation, &record, &endpoint, nullptr, 0, nullptr), kOk);
  EXPECT_GE(::fcntl(self, F_GETFD), 0);
  ::close(self);
}

// The driver's refusals of serialised objects.
TEST_F(CoreTest, DeserializeRefusals) {
  const routing::DriverTable* driver = CoreDriver();
  // Makes a transport without a socket: the driver is given it just for its flags and its process.
  // The returned value holds one reference, which is released at the end of the test.
  auto transport = [](uint8_t flags, ScopedFd process = ScopedFd()) {
    return DriverObject::ToHandle(Ref<DriverObject>::Adopt(
        new DriverTransport(ScopedFd(), kEndpointBroker, kEndpointNonBroker, flags,
                            std::move(process))));
  };
  const uint64_t untrusted = transport(kTransportMaySendHandles | kTransportMayReceiveHandles);
  const uint64_t trusted = transport(kTransportTrustsPeer);
  // Names this very process as the peer, so a descriptor number written into a record can be
  // looked up and copied without starting a second process.
  const uint64_t duplicating = transport(
      kTransportMayDuplicateFromPeer,
      ScopedFd(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0))));
  int named[2];
  ASSERT_EQ(::pipe2(named, O_CLOEXEC), 0);

  // One record and its surroundings. The header fields are given separately from the body, so a
  // row can claim a size or a count that its data does not bear out.
  struct Case {
    const char* name;
    uint32_t header_size;
    uint32_t kind;
    uint32_t count;  // handle values in the header
    uint8_t mode;
    std::vector<uint8_t> body;
    size_t bytes;    // 0: the whole record
    int arrived;     // descriptors that came with the frame
    uint64_t via;
    uint32_t result;
  };
  // The two transport bodies below differ in a single byte, and with it in the verdict: through
  // the untrusted transport the first is refused and the second is accepted.
  const std::vector<uint8_t> handle_body = {8, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> trusted_transport = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                                                  0, 0, 0, 0};
  const std::vector<uint8_t> plain_transport = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0};
  // A record with one handle value and the 8-byte body has 16 + 8 + 8 = 32 bytes, so a header size
  // of 64 points past its end. Four values would need 32 bytes after the header, but that row has
  // none.
  const Case cases[] = {
      {"shorter than a header", 16, 4, 0, 1, {}, 15, 0, untrusted, kInvalidArgument},
      {"header size below 16", 8, 4, 1, 1, handle_body, 0, 1, untrusted, kInvalidArgument},
      {"header past the data", 64, 4, 1, 1, handle_body, 0, 1, untrusted, kInvalidArgument},
      {"no room for the handle values", 16, 4, 4, 1, {}, 0, 1, untrusted, kInvalidArgument},
      {"fewer descriptors than values", 16, 4, 1, 1, handle_body, 0, 0, untrusted,
       kInvalidArgument},
      {"a mapping cannot travel", 16, 2, 0, 1, {}, 0, 0, untrusted, kInvalidArgument},
      {"kind 3", 16, 3, 0, 1, {}, 0, 0, untrusted, kInvalidArgument},
      {"kind 6", 16, 6, 0, 1, {}, 0, 0, untrusted, kUnimplemented},
      {"kind 99", 16, 99, 0, 1, {}, 0, 0, untrusted, kUnimplemented},
      {"a wrapped descriptor", 16, 4, 1, 1, handle_body, 0, 1, untrusted, kOk},
      {"a trusted transport from an untrusted peer", 16, 0, 1, 1, trusted_transport, 0, 1,
       untrusted, kInvalidArgument},
      {"a trusted transport from a trusted peer", 16, 0, 1, 1, trusted_transport, 0, 1, trusted,
       kOk},
      {"a plain transport from an untrusted peer", 16, 0, 1, 1, plain_transport, 0, 1, untrusted,
       kOk},
      {"values of the sender's process, untrusted", 16, 4, 1, 0, handle_body, 0, 1, untrusted,
       kInvalidArgument},
      {"values of the sender's process, trusted", 16, 4, 1, 0, handle_body, 0, 1, trusted, kOk},
      {"values copied out of the sender's process", 16, 4, 1, 0, handle_body, 0, 0, duplicating,
       kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The header is 16 bytes: size, kind and count as 4-byte numbers at offsets 0, 4 and 8, then
    // the mode in byte 12. The rest stays zero.
    std::vector<uint8_t> data(16, 0);
    std::memcpy(data.data(), &c.header_size, 4);
    std::memcpy(data.data() + 4, &c.kind, 4);
    std::memcpy(data.data() + 8, &c.count, 4);
    data[12] = c.mode;
    // A row with an empty body gets no handle values whatever its count says; this is how a count
    // without room for it is made.
    for (uint32_t i = 0; i < c.count && !c.body.empty(); ++i) {
      const uint64_t value = static_cast<uint64_t>(named[1]);
      data.insert(data.end(), reinterpret_cast<const uint8_t*>(&value),
                  reinterpret_cast<const uint8_t*>(&value) + 8);
    }
    data.insert(data.end(), c.body.begin(), c.body.end());
    std::vector<uint64_t> handles;
    for (int i = 0; i < c.arrived; ++i) {
      // Each arriving descriptor is one end of a new socket pair, wrapped as a driver object. The
      // other end is closed at once, since nothing is sent over it.
      int fds[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      ::close(fds[1]);
      handles.push_back(DriverObject::ToHandle(
          Ref<DriverObject>::Adopt(new WrappedPlatformHandle(ScopedFd(fds[0])))));
    }
    uint64_t out = 0;
    EXPECT_EQ(driver->deserialize(data.data(), c.bytes ? c.bytes : data.size(), handles.data(),
                                  handles.size(), c.via, &out, 0, nullptr),
              c.result);
    if (c.result != kOk) {
      // A refusal must not leave a handle in the output, because the caller would take it for an
      // object.
      EXPECT_EQ(out, 0u);
      continue;
    }
    ASSERT_NE(out, 0u);
    DriverObject* object = DriverObject::FromHandle(out);
    // The single row that uses this transport carries a wrapped descriptor, so the cast below
    // fits. The copy has a number of its own; equal inode numbers show that it is the same pipe.
    if (c.via == duplicating) {
      // The copy names the same pipe as the descriptor the value gave.
      auto* wrapped = static_cast<WrappedPlatformHandle*>(object);
      struct stat copy{};
      struct stat original{};
      ASSERT_EQ(::fstat(wrapped->fd().get(), &copy), 0);
      ASSERT_EQ(::fstat(named[1], &original), 0);
      EXPECT_EQ(copy.st_ino, original.st_ino);
    }
    object->Release();
  }
  for (uint64_t t : {untrusted, trusted, duplicating}) DriverObject::FromHandle(t)->Release();
  ::close(named[0]);
  ::close(named[1]);
}

// A broker joining the peers of two of its transports: each new end is typed after its own peer
// and the other peer, and takes the other peer's process and descriptor rights.
TEST_F(CoreTest, CreatedTransportsFollowTheirPeers) {
  const routing::DriverTable* driver = CoreDriver();
  const int self = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  ASSERT_GE(self, 0);
  // The process descriptor belongs to this transport from here on, so the test does not close it.
  // The transport itself is freed by the Release calls on the handles.
  auto* to_a = new DriverTransport(ScopedFd(), kEndpointBroker, kEndpointNonBroker,
                                   kTransportMaySendHandles | kTransportTrustsPeer,
                                   ScopedFd(self));
  auto* to_b = new DriverTransport(ScopedFd(), kEndpointBroker, kEndpointBroker,
                                   kTransportMayReceiveHandles | kTransportMayDuplicateFromPeer);
  const uint64_t a = DriverObject::ToHandle(Ref<DriverObject>::Adopt(to_a));
  const uint64_t b = DriverObject::ToHandle(Ref<DriverObject>::Adopt(to_b));
  uint64_t new_a = 0;
  uint64_t new_b = 0;
  ASSERT_EQ(driver->create_transports(a, b, &new_a, &new_b, 0, nullptr), kOk);
  auto* for_a = static_cast<DriverTransport*>(DriverObject::FromHandle(new_a));
  auto* for_b = static_cast<DriverTransport*>(DriverObject::FromHandle(new_b));
  EXPECT_EQ(for_a->local_type(), kEndpointNonBroker);
  EXPECT_EQ(for_a->remote_type(), kEndpointBroker);
  // These are b's flags, unchanged. b has no process set, so this end has none either, even though
  // a does.
  EXPECT_EQ(for_a->flags(), kTransportMayReceiveHandles | kTransportMayDuplicateFromPeer);
  EXPECT_FALSE(for_a->remote_process().is_valid());
  EXPECT_EQ(for_b->local_type(), kEndpointBroker);
  EXPECT_EQ(for_b->remote_type(), kEndpointNonBroker);
  // Trust is never handed on.
  EXPECT_EQ(for_b->flags(), kTransportMaySendHandles);
  EXPECT_TRUE(for_b->remote_process().is_valid());
  for (uint64_t h : {a, b, new_a, new_b}) DriverObject::FromHandle(h)->Release();

  // Without transports both ends are ordinary nodes that may pass descriptors.
  ASSERT_EQ(driver->create_transports(0, 0, &new_a, &new_b, 0, nullptr), kOk);
  for (uint64_t h : {new_a, new_b}) {
    auto* t = static_cast<DriverTransport*>(DriverObject::FromHandle(h));
    EXPECT_EQ(t->local_type(), kEndpointNonBroker);
    EXPECT_EQ(t->remote_type(), kEndpointNonBroker);
    EXPECT_EQ(t->flags(), kTransportMaySendHandles | kTransportMayReceiveHandles);
    t->Release();
  }
}

// A frame the routing layer refuses reaches the connection's error handler with the routing
// layer's own reason.
TEST_F(CoreTest, RoutingLayerReasonReachesTheErrorHandler) {
  // Static so that the handler can use them without captures. The mutex is needed because the
  // report may arrive on a thread other than the one that waits below.
  static std::mutex lock;
  static std::condition_variable changed;
  static std::string reported;
  OneSlotInvitation sent;
  const IpcHandle invitation = sent.invitation;
  const TransportEndpointRecord endpoint = sent.endpoint;
  const int* sockets = sent.sockets;
  const IpcHandle pipe = sent.pipe;
  auto handler = [](uint64_t, const char* text, size_t length) {
    std::lock_guard guard(lock);
    reported.assign(text, length);
    changed.notify_all();
  };
  ASSERT_EQ(SendInvitation(invitation, nullptr, &endpoint, handler, 0, nullptr), kOk);
  // A whole frame of four bytes: the channel takes it, the routing layer cannot.
  const uint8_t frame[12] = {4, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  ASSERT_EQ(::write(sockets[1], frame, sizeof(frame)), 12);
  {
    std::unique_lock guard(lock);
    // Waits at most ten seconds. If no report comes, the string is still empty and the next check
    // fails, so the test does not hang.
    changed.wait_for(guard, std::chrono::seconds(10), [] { return !reported.empty(); });
    EXPECT_EQ(reported, "the peer sent a malformed frame");
  }
  // The bad frame ends the whole connection, so the pipe attached to the invitation learns that
  // its peer is gone as well.
  EXPECT_TRUE(testing::WaitForSignals(pipe, kSignalPeerClosed));
}

// Every file of $BRONTILE_CORE_DRIVER_CORPUS (a byte picking the descriptors that come along, then a
// transferred object's bytes) through the fuzzer's deserialisation (fuzz/ipc/core_corpus holds seeds).
TEST(CoreDriverCorpusTest, EveryFileIsDeserialisedOrRefused) {
  const char* directory = std::getenv("BRONTILE_CORE_DRIVER_CORPUS");
  // Without the variable the test counts as skipped, so a plain run needs no corpus.
  if (!directory) GTEST_SKIP() << "BRONTILE_CORE_DRIVER_CORPUS is not set";
  // Looks at the number of files alone, not at what became of each one. A wrong or empty directory
  // gives zero and fails, where it would otherwise pass without having tested anything.
  EXPECT_GT(::fuzz::ForEachCorpusFile(directory, ::fuzz::FeedCoreDriverObject), 0u);
}

}  // namespace
}  // namespace ipc::core
