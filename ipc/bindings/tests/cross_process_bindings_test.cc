// A generated interface between two real processes: the child sends a descriptor and a string and
// gets its answer; a corrupted request from it is refused with its code and never reaches the
// implementation.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/render_gpu/bindings.h"
#include "ipc/bindings/test_validators.h"
#include "ipc/bindings/tests/full_request.h"
#include "ipc/bindings/tests/gpu_samples.h"
#include "ipc/bindings/tests/response_samples.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

using testing::ReadWhenThere;

// Answers come from inside each method, before it returns, so the callee thread never holds a
// TestEcho reply for later. The one state it keeps is the count of Ping calls, which the
// corrupt-request test compares with zero after the child has gone.
class ParentImpl : public TestEcho {
 public:
  void Ping(int32_t, std::string, PingCallback callback) override {
    // Counted before the reply is sent, so a call that got this far is on record whatever happens
    // to its answer.
    ++pings;
    std::move(callback).Run(0, "");
  }
  void Echo(std::string text, bool upper, EchoCallback callback) override {
    for (char& ch : text) ch = upper ? static_cast<char>(std::toupper(ch)) : ch;
    std::move(callback).Run(text);
  }
  void Notify() override {}
  void SetStatus(int32_t, std::optional<std::string>) override {}
  // Turns the received handle back into a descriptor, reads it to the end and answers with the
  // byte count twice, in the text and as a number. A text of "x" with a 6-byte file gives "x read
  // 6" and 6. With no handle, or one that doesn't unwrap, `contents` stays empty and the answer
  // says 0.
  void SendFile(IpcHandle file, std::string text, SendFileCallback callback) override {
    // The first member holds the record's own size and is set before the call; `value` is read
    // below only when the unwrap returned kOk.
    core::PlatformHandleRecord record{sizeof(record), 0, 0};
    std::string contents;
    if (file && core::UnwrapPlatformHandle(file, nullptr, &record) == core::kOk) {
      // From here the descriptor is this method's to close, which it does once reading ends.
      const int fd = static_cast<int>(record.value);
      char buffer[256];
      // Signed, because read returns -1 on failure. Both 0 and -1 end the loop, so an error counts
      // as the end of the file and the bytes gathered so far are still reported.
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) contents.append(buffer, n);
      ::close(fd);
    }
    std::move(callback).Run(text + " read " + std::to_string(contents.size()),
                            static_cast<int64_t>(contents.size()));
  }
  // Gives back the value alone, moved through unchanged; the strings, bytes and UTF-16 text are
  // accepted and ignored.
  void Store(base::VariantValue value, std::vector<std::string>, std::vector<uint8_t>,
             std::u16string, StoreCallback callback) override {
    std::move(callback).Run(std::move(value));
  }
  void Flagged(FlaggedCallback callback) override { std::move(callback).Run(true); }

  // Atomic because Ping runs on the callee thread while the test reads the count from its own.
  std::atomic<int> pings{0};
};

// The child, with `extra` on its command line, and the pipe on slot 0 of its invitation.
IpcHandle LaunchChild(const char* extra, base::Process* child) {
  std::vector<std::string> args = {IPC_BINDINGS_TEST_CHILD_PATH};
  // With a null `extra` the child gets just its program path and no mode switch.
  if (extra) args.push_back(extra);
  return testing::LaunchChildWithPipe(std::move(args), child);
}

// The parent is the caller here and awaits no reply to CreateLoader. The evidence is what the
// child writes into the pipes it was given, plus its exit code.
TEST(CrossProcessBindingsTest, FullRequestReachesTheChildsFactoryEqualWithWorkingPipes) {
  testing::EnsureTestSetUp();
  base::Process child;
  const IpcHandle pipe = LaunchChild("--loader-factory", &child);
  ASSERT_TRUE(child.IsValid());
  base::Thread thread("parent caller");
  ASSERT_TRUE(thread.Start());
  // The pipe ends that stay in this process. The test owns them and closes them at the end, while
  // their partners travel inside the request.
  std::vector<IpcHandle> far;
  IpcHandle loader_far = 0, client_far = 0;
  // The task captures locals by reference, and `loader_far` is read right after this call, so the
  // test depends on RunOn returning only when the task has run.
  testing::RunOn(thread, [&] {
    auto endpoint = Endpoint::Create(pipe, LoaderFactoryInfo(), thread.task_runner());
    endpoint->Start(nullptr);
    LoaderFactoryProxy proxy(endpoint);
    UrlRequestRecord request = testing::FullRequest(&far);
    InterfaceEndpoint loader = testing::NewPipeEnd(&far);
    // NewPipeEnd appends the end kept here, so back() has to be read before the next call appends
    // another one.
    loader_far = far.back();
    InterfaceEndpoint client = testing::NewPipeEnd(&far);
    client_far = far.back();
    LoaderRequestTag tag{-5};
    proxy.SendCreateLoader(std::move(loader), 11, 0x40000000u, request, std::move(client), tag);
  });
  // The child wrote into the loader and client pipes it received.
  EXPECT_EQ(ReadWhenThere(loader_far).method_id(), 0x1001u);
  EXPECT_EQ(ReadWhenThere(client_far).method_id(), 0x1001u);
  testing::RunOn(thread, [&] {});  // the endpoint went with the task; the pipe closes
  // Starts at -1 so that a code which was not filled in can't pass for the child's success value
  // of 0.
  int code = -1;
  ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
  EXPECT_EQ(code, 0);
  for (IpcHandle h : far) core::Close(h);
}

// Makes the same blocking query twice over one endpoint, first with the child alive and then after
// its exit, to check both the answered and the failed path.
TEST(CrossProcessBindingsTest, SynchronousQueriesAnswerUntilThePipeCloses) {
  testing::EnsureTestSetUp();
  base::Process child;
  const IpcHandle pipe = LaunchChild("--sync-query", &child);
  ASSERT_TRUE(child.IsValid());
  base::Thread thread("parent caller");
  ASSERT_TRUE(thread.Start());
  // Held outside the tasks because the second one must call over this same endpoint after the
  // child has gone.
  std::shared_ptr<Endpoint> endpoint;
  int32_t value = 0, number = 0;
  Token first, second, third;
  bool got_value = false, got_tokens = false;
  testing::RunOn(thread, [&] {
    endpoint = Endpoint::Create(pipe, SyncQueryInterfaceInfo(), thread.task_runner());
    endpoint->Start(nullptr);
    SyncQueryProxy proxy(endpoint);
    // Blocking form: the thread waits here for the child, and `value` is filled by the time the
    // call returns.
    got_value = proxy.GetValue(&value);
    got_tokens = proxy.GetValueAndTokens(&number, &first, &second, &third);
    // Callback form. Nothing waits for this answer, and the callback captures nothing, so it holds
    // no reference to the test's locals.
    proxy.ThirdQuery(base::BindOnce([](bool) {}));
  });
  EXPECT_TRUE(got_value);
  EXPECT_EQ(value, 42);
  ASSERT_TRUE(got_tokens);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(first, (Token{1, 2}));
  EXPECT_EQ(second, (Token{3, 4}));
  EXPECT_EQ(third, (Token{5, 6}));

  int code = -1;
  // The exit must be seen before the second round. Otherwise the query below could still find a
  // live child and be answered.
  ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
  EXPECT_EQ(code, 0);
  // The child closed the pipe and is gone: the query fails and leaves every output as it was.
  number = -1;
  // Values unlike the first answers (1,2 to 5,6), so that both a write by the failed call and a
  // leftover from the first round would show.
  first = second = third = Token{9, 9};
  testing::RunOn(thread, [&] {
    SyncQueryProxy proxy(endpoint);
    got_tokens = proxy.GetValueAndTokens(&number, &first, &second, &third);
    // Closed and released on the thread the endpoint was created for, before that thread object is
    // destroyed.
    endpoint->Close();
    endpoint.reset();
  });
  EXPECT_FALSE(got_tokens);
  EXPECT_EQ(number, -1);
  EXPECT_EQ(first, (Token{9, 9}));
  EXPECT_EQ(third, (Token{9, 9}));
}

TEST(CrossProcessBindingsTest, ThePingOfASynchronousRequestAndAnAbsentReceiverCrossToTheChild) {
  testing::EnsureTestSetUp();
  base::Process child;
  const IpcHandle pipe = LaunchChild("--generic-binder", &child);
  ASSERT_TRUE(child.IsValid());
  // A synchronous Ping written raw: its reply carries flags 6 and the request's ids.
  Message ping(kGenericBinderInterface_PingId, kMessageExpectsResponse | kMessageIsSync);
  // Writes the parameters into the message first; the two ids are then set on the finished message
  // just before it is sent.
  SerializeGenericBinderInterface_Ping_Params(&ping);
  // Wider than 32 bits on purpose of the check: a reply that kept just the low half would come
  // back as 0x42 and fail the comparison below.
  ping.set_request_id(0x5eed00000042ull);
  ping.set_trace_id(606);
  // The raw exchange has to come before an Endpoint is created on this pipe, since from then on
  // the endpoint takes the incoming messages and ReadWhenThere would compete with it.
  ASSERT_TRUE(ping.WriteTo(pipe));
  Message reply = ReadWhenThere(pipe);
  // The fields read below live in the header, so the test stops here if there is none.
  ASSERT_TRUE(reply.has_header());
  EXPECT_EQ(reply.method_id(), kGenericBinderInterface_PingId);
  EXPECT_EQ(reply.flags(), kMessageIsResponse | kMessageIsSync);
  EXPECT_EQ(reply.request_id(), 0x5eed00000042ull);
  EXPECT_EQ(reply.trace_id(), 606u);
  EXPECT_TRUE(GenericBinderInterfaceReplyValidator(&reply));

  base::Thread thread("parent caller");
  ASSERT_TRUE(thread.Start());
  base::WaitableEvent answered;
  std::shared_ptr<Endpoint> endpoint;
  testing::RunOn(thread, [&] {
    endpoint = Endpoint::Create(pipe, GenericBinderInterfaceInfo(), thread.task_runner());
    endpoint->Start(nullptr);
    GenericBinderProxy proxy(endpoint);
    // An empty optional stands for the absent receiver. The Ping sent after it on the same pipe
    // shows that the child still answers once it has taken that message.
    std::optional<GenericReceiverWire> none;
    proxy.BindGenericReceiver(none);
    // The event is passed by pointer and signalled after this task has ended, so it must live
    // outside the task, as `answered` does.
    proxy.Ping(base::BindOnce([](base::WaitableEvent* e) { e->Signal(); }, &answered));
  });
  // The test's thread does the waiting. If the caller thread blocked here instead, it couldn't run
  // the reply callback that signals the event.
  answered.Wait();
  testing::RunOn(thread, [&] {
    endpoint->Close();
    endpoint.reset();
  });
  int code = -1;
  ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
  EXPECT_EQ(code, 0);
}

// Sends four filled records in one blocking call and compares what returns field by field through
// their equality operators, so a field lost in either direction shows as a difference.
TEST(CrossProcessBindingsTest, ResponseRecordsComeBackEqualFromTheChild) {
  testing::EnsureTestSetUp();
  base::Process child;
  const IpcHandle pipe = LaunchChild("--record-echo", &child);
  ASSERT_TRUE(child.IsValid());
  base::Thread thread("parent caller");
  ASSERT_TRUE(thread.Start());
  LoadTimingRecord timing = testing::FullTiming();
  LoadCompletionStatus status = testing::FullStatus();  // every optional present
  ObservedResponseRecord observed = testing::FullObserved();
  RequestInfoRecord info = testing::FullInfo();
  // Left at their defaults until the reply fills them, which is why the comparisons below come
  // after the check that the call was answered.
  LoadTimingRecord timing_back;
  LoadCompletionStatus status_back;
  ObservedResponseRecord observed_back;
  RequestInfoRecord info_back;
  bool answered = false;
  testing::RunOn(thread, [&] {
    // The endpoint is local to the task, so its reference goes when the task ends and the child
    // can then finish.
    auto endpoint = Endpoint::Create(pipe, TestRecordEchoInfo(), thread.task_runner());
    endpoint->Start(nullptr);
    TestRecordEchoProxy proxy(endpoint);
    answered = proxy.Echo(timing, status, observed, info, &timing_back, &status_back,
                          &observed_back, &info_back);
  });
  ASSERT_TRUE(answered);
  EXPECT_EQ(timing_back, timing);
  EXPECT_EQ(status_back, status);
  EXPECT_EQ(observed_back, observed);
  EXPECT_EQ(info_back, info);
  int code = -1;
  ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
  EXPECT_EQ(code, 0);
}

// Synchronous calls in a row whose answers come small, and large (which the caller's thread hands
// to the I/O thread to deliver), in turns: each answer is its own call's.
TEST(CrossProcessBindingsTest, SynchronousAnswersSmallAndLargeInTurnsAreEachTheirCallsOwn) {
  testing::EnsureTestSetUp();
  base::Process child;
  const IpcHandle pipe = LaunchChild("--record-echo", &child);
  ASSERT_TRUE(child.IsValid());
  base::Thread thread("parent caller");
  ASSERT_TRUE(thread.Start());
  // Failures are counted on the caller thread and checked once on the test's thread after the
  // task.
  int wrong = 0;
  testing::RunOn(thread, [&] {
    auto endpoint = Endpoint::Create(pipe, TestRecordEchoInfo(), thread.task_runner());
    endpoint->Start(nullptr);
    TestRecordEchoProxy proxy(endpoint);
    for (int i = 0; i < 60; ++i) {
      LoadTimingRecord timing = testing::FullTiming();
      LoadCompletionStatus status = testing::FullStatus();
      ObservedResponseRecord observed = testing::FullObserved();
      RequestInfoRecord info = testing::FullInfo();
      // For i = 0, 1, 2, 3 the lengths are 0, 1, 40960, 3. One call in three is large, 20 of the
      // 60, and each large answer has small ones as neighbours.
      const size_t length = i % 3 == 2 ? size_t{40} << 10 : static_cast<size_t>(i);
      // The number at the end makes each text unique even where the letter repeats: calls 2 and 28
      // both use 'c' but end in "2" and "28". An answer delivered to the wrong call therefore
      // fails the comparison.
      observed.text = std::string(length, static_cast<char>('a' + i % 26)) + std::to_string(i);
      LoadTimingRecord timing_back;
      LoadCompletionStatus status_back;
      ObservedResponseRecord observed_back;
      RequestInfoRecord info_back;
      // A call that fails and one that returns another call's text both add one to `wrong`. The
      // text is compared only when the call succeeded.
      if (!proxy.Echo(timing, status, observed, info, &timing_back, &status_back, &observed_back, &info_back) ||
          observed_back.text != observed.text)
        ++wrong;
    }
    endpoint->Close();
  });
  EXPECT_EQ(wrong, 0);
  int code = -1;
  ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
  EXPECT_EQ(code, 40 + 60);  // the child answers with 40 and its count past a single call
}

// Builds the invitation by hand instead of through LaunchChild, then serves TestEcho to the child
// until the pipe closes. The child's exit code vouches for the good answers, and the observer's
// single report for the refused request.
TEST(CrossProcessBindingsTest, DescriptorAndStringAnsweredCorruptRequestRefused) {
  testing::EnsureTestSetUp();
  std::mutex lock;
  std::vector<BadMessageReport> reports;
  // The observer holds references to `lock` and `reports`, so it has to be removed before this
  // test's locals go away. It can run on another thread, hence the mutex.
  SetBadMessageObserver([&](const BadMessageReport& report) {
    std::lock_guard guard(lock);
    reports.push_back(report);
  });

  int sockets[2];
  // Close-on-exec keeps both descriptors from leaking into the child under their own numbers; the
  // child gets its end solely through the remapping below.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  base::LaunchOptions options;
  // The child sees its end as descriptor 3, and the switch on its command line must name the same
  // number. The parent closes its copy of that end after the launch, so the child alone holds it.
  options.fds_to_remap.emplace_back(sockets[1], 3);
  base::Process child = base::LaunchProcess(
      {IPC_BINDINGS_TEST_CHILD_PATH, std::string("--") + core::kEndpointSwitch + "=3"}, options);
  ::close(sockets[1]);
  ASSERT_TRUE(child.IsValid());
  IpcHandle invitation = 0;
  ASSERT_EQ(core::CreateInvitation(nullptr, &invitation), core::kOk);
  // The name of the attached pipe is the four bytes of this integer, so the length passed to the
  // attach call must stay equal to its size. The child has to ask for the same name.
  const uint32_t slot = 0;
  IpcHandle pipe = 0;
  // The pipe is attached before the invitation is sent, as the invitation is what carries it to
  // the child.
  ASSERT_EQ(core::AttachMessagePipeToInvitation(invitation, &slot, 4, nullptr, &pipe), core::kOk);
  core::PlatformHandleRecord handle{sizeof(handle), core::kPlatformHandleFd,
                                    static_cast<uint64_t>(sockets[0])};
  // Points at `handle` rather than holding it, so that record must stay alive until SendInvitation
  // returns.
  core::TransportEndpointRecord endpoint{sizeof(endpoint), 0, 1, 0, &handle};
  ASSERT_EQ(core::SendInvitation(invitation, nullptr, &endpoint, nullptr, 0, nullptr), core::kOk);

  // Declared before the thread, and so destroyed after it: the stub holds a pointer to `impl`, and
  // the callee thread calls through both.
  ParentImpl impl;
  TestEchoStub stub(&impl);
  base::Thread thread("parent callee");
  ASSERT_TRUE(thread.Start());
  base::WaitableEvent closed;
  std::shared_ptr<Endpoint> callee;
  testing::RunOn(thread, [&] {
    callee = Endpoint::Create(pipe, TestEchoInfo(), thread.task_runner());
    // Set before Start, so that a close arriving as soon as the endpoint runs is not missed.
    callee->set_close_handler([&] { closed.Signal(); });
    callee->Start(&stub);
  });
  int code = -1;
  ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
  EXPECT_EQ(code, 0);
  closed.Wait();  // everything the child sent has been dispatched
  testing::RunOn(thread, [&] { callee.reset(); });
  // Removed before `reports` is read below without the lock; no report can be added during the
  // checks.
  SetBadMessageObserver(nullptr);
  // The refusal happened ahead of the implementation: the report exists, yet no call was counted.
  EXPECT_EQ(impl.pings, 0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, kErrorUnexpectedNull);
  EXPECT_EQ(reports[0].interface_name, kTestEchoName);
  EXPECT_EQ(reports[0].ordinal, 0u);
  EXPECT_FALSE(reports[0].is_response);
}

// The frame rules, read on this side from what the child wrote.
class FrameImpl : public TestFrame {
 public:
  // The arguments of one Send call. Send fills it by position, so the members must keep the order
  // of that list. Swapping two neighbours of one type, such as `wide_kind` and `shape`, would
  // still compile and mix up the values.
  struct Sent {
    int8_t tiny;
    uint8_t small;
    int16_t mid;
    uint16_t wide;
    float ratio;
    int32_t wide_kind, shape;
    bool first, second;
    std::optional<int32_t> count;
    std::optional<bool> flag;
    Token token, required;
    std::vector<HostAndPort> hosts;
  };
  void Send(int8_t tiny, uint8_t small, int16_t mid, uint16_t wide, float ratio,
            int32_t wide_kind, int32_t shape, bool first, bool second,
            std::optional<int32_t> count, std::optional<bool> flag, const Token& token,
            const Token& required, std::vector<HostAndPort> hosts) override {
    // The tokens arrive by reference and are copied, so the record stays valid after the call; the
    // host list is moved.
    sent.push_back({tiny, small, mid, wide, ratio, wide_kind, shape, first, second, count, flag,
                    token, required, std::move(hosts)});
  }
  void Sum(int32_t a, int32_t b, SumCallback callback) override { std::move(callback).Run(a + b); }
  void Drop(int32_t value, DropCallback callback) override {
    dropped = value;
    // The callback is moved into a variable in an inner scope so that it dies before the count is
    // read again. Left in the parameter, it would live until this method returns. With a count of
    // 3 before, the check wants 2 after. `callee` must already be set, since an empty pointer
    // counts 0 both times and the check would fail.
    const long before = callee.use_count();
    { DropCallback gone = std::move(callback); }
    // The responder went with the callback: it held one reference to the endpoint.
    responder_freed = callee.use_count() == before - 1;
  }
  void Last(uint8_t) override { ++lasts; }
  // Keeps both unions as a pair, including whether the nullable one was present, for the test to
  // compare later.
  void Choose(TestChoiceVariant choice, std::optional<TestChoiceVariant> maybe) override {
    chosen.emplace_back(std::move(choice), std::move(maybe));
  }

  std::vector<Sent> sent;
  int32_t dropped = 0;
  bool responder_freed = false;
  int lasts = 0;
  std::vector<std::pair<TestChoiceVariant, std::optional<TestChoiceVariant>>> chosen;
  // The endpoint this object is served on, kept here so that Drop can count its references. The
  // test releases it on the callee thread.
  std::shared_ptr<Endpoint> callee;
};

TEST(CrossProcessBindingsTest, FrameRulesOnValuesTheChildWrote) {
  testing::EnsureTestSetUp();
  // In place before the child is launched, so a report on its first message is caught too.
  testing::ReportWatch watch;
  base::Process child;
  const IpcHandle pipe = LaunchChild("--frame", &child);
  ASSERT_TRUE(child.IsValid());
  FrameImpl impl;
  TestFrameStub stub(&impl);
  base::Thread thread("parent frame callee");
  ASSERT_TRUE(thread.Start());
  base::WaitableEvent closed;
  testing::RunOn(thread, [&] {
    // Stored in `impl` before Start, because Drop reads it as soon as messages are dispatched.
    impl.callee = Endpoint::Create(pipe, TestFrameInfo(), thread.task_runner());
    impl.callee->set_close_handler([&] { closed.Signal(); });
    impl.callee->Start(&stub);
  });
  int code = -1;
  ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
  EXPECT_EQ(code, 0);  // Sum answered 42, the dropped reply never came
  closed.Wait();
  // After this task no further call can reach `impl`, so the checks below read its fields without
  // a lock.
  testing::RunOn(thread, [&] { impl.callee.reset(); });

  // The closed enum outside its set: one report, ordinal 0, and no call.
  const auto reports = watch.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, 17);
  EXPECT_EQ(reports[0].interface_name, kTestFrameName);
  EXPECT_EQ(reports[0].ordinal, 0u);
  EXPECT_FALSE(reports[0].is_response);
  ASSERT_EQ(impl.sent.size(), 4u);
  // 210 and -1 read as the declared default; the null tokens as fresh, distinct ones.
  EXPECT_EQ(impl.sent[0].wide_kind, 181);
  // The same default for two different unknown values shows that the result doesn't depend on what
  // was sent.
  EXPECT_EQ(impl.sent[1].wide_kind, 181);
  // A fresh token must be neither zero nor the one the child sends in its last Send, which rules
  // out an unfilled or a shared value.
  for (int i : {0, 1}) {
    EXPECT_FALSE(IsZeroToken(impl.sent[i].token));
    EXPECT_NE(impl.sent[i].token, (Token{11, 12}));
  }
  // Two messages, two tokens: one generated value must not be reused for the next null.
  EXPECT_NE(impl.sent[0].token, impl.sent[1].token);
  // Every optional absent.
  const FrameImpl::Sent& bare = impl.sent[2];
  EXPECT_EQ(bare.wide_kind, 0);
  EXPECT_EQ(bare.shape, 1);
  EXPECT_FALSE(bare.count.has_value());
  EXPECT_FALSE(bare.flag.has_value());
  // One bit set and its neighbour clear shows that the two bools are read from separate bits; the
  // full message, with both set, could not show that.
  EXPECT_TRUE(bare.first);
  EXPECT_FALSE(bare.second);
  EXPECT_TRUE(bare.hosts.empty());
  // Every value present, small scalars and bits where the table puts them.
  const FrameImpl::Sent& full = impl.sent[3];
  EXPECT_EQ(full.tiny, -5);
  // Read as signed, 250 would come out as -6. The 65000 below does the same for 16 bits, where a
  // signed read would give -536.
  EXPECT_EQ(full.small, 250);
  EXPECT_EQ(full.mid, -3000);
  EXPECT_EQ(full.wide, 65000);
  // 1.5 has an exact binary form, so plain equality is enough.
  EXPECT_EQ(full.ratio, 1.5f);
  EXPECT_EQ(full.wide_kind, 3);
  EXPECT_EQ(full.shape, 7);
  EXPECT_TRUE(full.first);
  EXPECT_TRUE(full.second);
  EXPECT_EQ(full.count, std::optional<int32_t>(-7));
  EXPECT_EQ(full.flag, std::optional<bool>(true));
  EXPECT_EQ(full.token, (Token{11, 12}));
  EXPECT_EQ(full.required, (Token{21, 22}));
  EXPECT_EQ(full.hosts, (std::vector<HostAndPort>{{"a.example", 80}, {"b.example", 443}}));
  // The dropped reply callback sent nothing and freed its responder.
  EXPECT_EQ(impl.dropped, 9);
  EXPECT_TRUE(impl.responder_freed);
  EXPECT_EQ(impl.lasts, 1);
  // Inline unions: the alternative of each tag, an absent nullable one.
  ASSERT_EQ(impl.chosen.size(), 2u);
  EXPECT_EQ(impl.chosen[0].first, TestChoiceVariant(std::string("hi")));
  EXPECT_FALSE(impl.chosen[0].second.has_value());
  EXPECT_EQ(impl.chosen[1].first, TestChoiceVariant(HostAndPort{"c.example", 8080}));
  // The type of the value picks the alternative, so the 5 is written as a uint64_t and not as a
  // plain int.
  EXPECT_EQ(impl.chosen[1].second, std::optional<TestChoiceVariant>(uint64_t{5}));
}

// Sends one of each kind of resource out and receives them back, then checks identity rather than
// mere validity: the same memory, the same open file and the same pipes.
TEST(CrossProcessBindingsTest, SharedRegionFileAndEndpointsGoToTheChildAndBack) {
  testing::EnsureTestSetUp();
  testing::ReportWatch watch;
  base::Process child;
  const IpcHandle pipe = LaunchChild("--ordinal", &child);
  ASSERT_TRUE(child.IsValid());
  SharedRegion region = SharedRegion::Create(4096);
  ASSERT_TRUE(region.valid());
  uint8_t* bytes = region.Map();
  ASSERT_NE(bytes, nullptr);
  // Copies 15 characters without a terminator. This mapping stays in use after `region` is moved
  // into the call, and the child's text is later read through it.
  std::memcpy(bytes, "from the parent", 15);
  char path[] = "/tmp/brontile-ordinal-XXXXXX";
  PlatformFile file(::mkstemp(path));
  ASSERT_TRUE(file.valid());
  ::unlink(path);
  // Leaves the shared file position at 6, so the child's six bytes "+child" written from there
  // follow the parent's and make 12 in all.
  ASSERT_EQ(::write(file.get(), "parent", 6), 6);
  const int file_copy = ::dup(file.get());  // the same open file, to read what the child wrote
  // The near ends stay here and the far ends go to the child, to be returned as the endpoint and
  // the pending receiver.
  IpcHandle near = 0, far = 0, receiver_near = 0, receiver_far = 0;
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &near, &far), core::kOk);
  ASSERT_EQ(core::CreateMessagePipe(nullptr, &receiver_near, &receiver_far), core::kOk);

  base::Thread thread("parent ordinal caller");
  ASSERT_TRUE(thread.Start());
  base::WaitableEvent answered;
  SharedRegion region_back;
  PlatformFile file_back;
  InterfaceEndpoint peer_back, pending_back;
  std::shared_ptr<Endpoint> endpoint;
  testing::RunOn(thread, [&] {
    endpoint = Endpoint::Create(pipe, TestOrdinalInfo(), thread.task_runner());
    endpoint->Start(nullptr);
    TestOrdinalProxy proxy(endpoint);
    // The region, file and far ends are given away here. The empty region and file after them
    // exercise the absent case in the same message.
    proxy.Share(std::move(region), std::move(file), InterfaceEndpoint(far),
                InterfaceEndpoint(receiver_far), SharedRegion(), PlatformFile(),
                base::BindOnce(
                    [](SharedRegion* r, PlatformFile* f, InterfaceEndpoint* p,
                       InterfaceEndpoint* q, base::WaitableEvent* e, SharedRegion region,
                       PlatformFile file, InterfaceEndpoint peer, InterfaceEndpoint pending) {
                      *r = std::move(region);
                      *f = std::move(file);
                      *p = std::move(peer);
                      *q = std::move(pending);
                      // Signalled last, after the four moves, because the test's thread reads the
                      // results as soon as it wakes.
                      e->Signal();
                    },
                    &region_back, &file_back, &peer_back, &pending_back, &answered));
  });
  answered.Wait();
  // The endpoint and the pending receiver are the far ends of the pipes kept here (written while
  // their routes through the child are still there).
  for (const auto& [back, kept] : {std::pair{&peer_back, near}, {&pending_back, receiver_near}}) {
    ASSERT_TRUE(back->valid());
    // Written into the returned end and read from the one kept here, so it arrives only if the two
    // are still ends of one pipe.
    Message hello(0x77, 0);
    ASSERT_TRUE(hello.WriteTo(back->handle()));
    EXPECT_EQ(ReadWhenThere(kept).method_id(), 0x77u);
    core::Close(kept);
  }
  // The endpoint goes after the pipe checks, since its closing lets the child exit and the
  // messages above still needed the child.
  testing::RunOn(thread, [&] { endpoint.reset(); });  // the child sees the pipe close
  int code = -1;
  ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(watch.reports().empty());

  // The region came back over the same memory: the child's text is in this mapping.
  ASSERT_TRUE(region_back.valid());
  EXPECT_EQ(region_back.size(), 4096u);
  // Read through the mapping made before the call, not through `region_back`: 14 bytes at offset
  // 100, as the child wrote them. A copied region would leave this place unchanged.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + 100, 14), "from the child");
  SharedRegion::Unmap(bytes);
  // The file is the one sent: the child's writing is in it.
  ASSERT_TRUE(file_back.valid());
  char contents[32] = {};
  // pread at offset 0 ignores the shared file position, which earlier writes have moved. Twelve
  // bytes in a zeroed buffer of 32 leave a terminator for the string comparison.
  EXPECT_EQ(::pread(file_copy, contents, sizeof(contents), 0), 12);
  EXPECT_STREQ(contents, "parent+child");
  ::close(file_copy);
}

// The generated updater's stub against the child's compositor side: both memfd regions the child
// made map here (the short one one byte short of its 4 x 3 pixels), the child's pixels are there,
// and each damaged rect reaches the implementation with its far edge held to the 32-bit range.
class ParentPixelSink : public PixelBufferUpdaterInterface {
 public:
  // Notes the region's size before mapping it, so a short or unmappable one is still counted, then
  // samples the pixel at column 1, row 1.
  void SetPixelBuffer(Size size, SharedRegion buffer) override {
    std::lock_guard guard(lock);
    region_sizes.push_back(buffer.size());
    // Cleared first, so that a region which can't be sampled doesn't keep the colour of the one
    // before it.
    pixel = 0;
    if (uint8_t* bytes = buffer.Map()) {
      // Widened to 64 bits before multiplying, so a large size can't wrap around and pass. At 4 x
      // 3 pixels the need is 48 bytes: the 47-byte region is skipped and the full one is read at
      // (1 * 4 + 1) * 4 = 20.
      if (buffer.size() >= uint64_t(size.width) * size.height * 4)
        std::memcpy(&pixel, bytes + (1 * size.width + 1) * 4, 4);
      SharedRegion::Unmap(bytes);
    }
  }
  // An empty rect's callback is dropped when `drop_empty` is set.
  void DrawDamage(Rect damage, DrawDamageCallback callback) override {
    {
      // The lock covers just the recording and is released before the callback runs, so the reply
      // is not sent while holding it.
      std::lock_guard guard(lock);
      rects.push_back(damage);
    }
    // A width or height of zero or less counts as empty. A callback that is not run is destroyed
    // when this method returns, and no reply goes out.
    if (!drop_empty || (damage.width > 0 && damage.height > 0)) std::move(callback).Run();
  }
  // Read in DrawDamage without the lock, so it must be set before the child is served.
  bool drop_empty = false;
  std::mutex lock;
  std::vector<uint64_t> region_sizes;
  std::vector<Rect> rects;
  uint32_t pixel = 0;
};

// Serves the child's compositor side on `sink` until the child closes the pipe; the child's code.
int ServePixelProducer(const char* mode, ParentPixelSink* sink) {
  base::Process child;
  const IpcHandle pipe = LaunchChild(mode, &child);
  // The fatal ASSERT forms need a void function, so a failure here is recorded and the code goes
  // on.
  EXPECT_TRUE(child.IsValid());
  base::Thread thread("parent pixel consumer");
  EXPECT_TRUE(thread.Start());
  PixelBufferUpdaterInterfaceStub stub(sink);
  base::WaitableEvent closed;
  std::shared_ptr<Endpoint> endpoint;
  testing::RunOn(thread, [&] {
    endpoint = Endpoint::Create(pipe, PixelBufferUpdaterInterfaceInfo(), thread.task_runner());
    endpoint->set_close_handler([&closed] { closed.Signal(); });
    endpoint->Start(&stub);
  });
  // Waits for the pipe to close before asking for the exit code, so that the child's calls have
  // been dispatched to `sink` first.
  closed.Wait();
  int code = -1;
  EXPECT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
  testing::RunOn(thread, [&] { endpoint.reset(); });
  // The thread is stopped before returning: its task code refers to the locals here, and the
  // callers then read `sink` without its lock.
  thread.Stop();
  return code;
}

TEST(CrossProcessBindingsTest, TheChildsRegionsMapHereAndItsDamageArrivesHeldToTheRange) {
  testing::EnsureTestSetUp();
  testing::ReportWatch watch;
  ParentPixelSink sink;
  EXPECT_EQ(ServePixelProducer("--pixel-producer", &sink), 0) << "a damaged rect went unanswered";
  EXPECT_TRUE(watch.reports().empty());
  // The short region comes first, 47 bytes, then the full 48. Both sizes are recorded although
  // just the second could be sampled.
  EXPECT_EQ(sink.region_sizes, (std::vector<uint64_t>{4 * 3 * 4 - 1, 4 * 3 * 4}));
  EXPECT_EQ(sink.pixel, 0xFF000101u);
  // In the last rect 0x7fffff00 + 0xff is 0x7fffffff, the largest signed 32-bit value; one more in
  // the width would overflow the far edge.
  EXPECT_EQ(sink.rects, (std::vector<Rect>{{1, 1, 2, 1}, {1, 1, 2, 1}, {0x7fffff00, 0, 0xff, 1}}));
}

TEST(CrossProcessBindingsTest, ADroppedDrawCallbackSendsTheChildNoReply) {
  testing::EnsureTestSetUp();
  ParentPixelSink sink;
  sink.drop_empty = true;
  EXPECT_EQ(ServePixelProducer("--pixel-dropped-reply", &sink), 0) << "the dropped rect was answered";
  // Both rects reach the implementation, though the first is empty and goes unanswered. The second
  // shows that a dropped callback doesn't stop the calls after it.
  EXPECT_EQ(sink.rects, (std::vector<Rect>{{0, 0, 0, 0}, {0, 0, 1, 1}}));
}

// The child's GPU service on a client thread of this process: `endpoint` is bound to the pipe on
// `thread`; Finish closes it and expects the child to end well, with nothing reported here.
struct GpuServiceChild {
  // Launches, starts the thread and binds in that order. Failures are recorded without stopping,
  // since a constructor can't use the fatal checks.
  GpuServiceChild() {
    const IpcHandle pipe = LaunchChild("--gpu-service", &child);
    EXPECT_TRUE(child.IsValid());
    EXPECT_TRUE(thread.Start());
    testing::RunOn(thread, [&] {
      endpoint = Endpoint::Create(pipe, GpuServiceInterfaceInfo(), thread.task_runner());
      endpoint->Start(nullptr);
    });
  }
  // The endpoint is released first, because the child is expected to end when its pipe closes. A
  // fatal failure in here leaves this method but not the test that called it, so the tests call it
  // last.
  void Finish() {
    testing::RunOn(thread, [&] { endpoint.reset(); });
    int code = -1;
    ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(watch.reports().empty());
  }
  // The first member, so it is built before the child starts and destroyed after the endpoint and
  // thread.
  testing::ReportWatch watch;
  base::Process child;
  base::Thread thread{"parent gpu client"};
  std::shared_ptr<Endpoint> endpoint;
};

// The GPU service in the child answers a channel request with a working pipe end, both graphics
// records and six capability flags.
TEST(CrossProcessBindingsTest, TheChannelReplyCarriesAPipeBothGraphicsRecordsAndSixFlags) {
  // Has to run before the next line, whose constructor already launches the child and uses its
  // pipe.
  testing::EnsureTestSetUp();
  GpuServiceChild service;
  IpcHandle channel = 0;
  gpu::GpuInfoRecord info;
  gpu::GpuFeatureInfoRecord features;
  render::GpuChannelCapabilityFlags flags{};
  bool answered = false;
  testing::RunOn(service.thread, [&] {
    GpuServiceProxy proxy(service.endpoint);
    answered = proxy.EstablishChannel(5, true, 0x1122334455667788ull, &channel, &info, &features, &flags);
  });
  ASSERT_TRUE(answered);
  ASSERT_NE(channel, 0u);
  // A message from the child arrives on the returned handle, so the pipe works and isn't just a
  // number. Its id matches the client: 5 gives 0x2005 here, and 9 gives 0x2009 in the next test.
  EXPECT_EQ(ReadWhenThere(channel).method_id(), 0x2005u);
  core::Close(channel);
  EXPECT_EQ(info.gl_renderer, "client 5");
  EXPECT_EQ(info.primary_device.vendor_id, 0x8086u);
  ASSERT_EQ(info.other_devices.size(), 1u);
  EXPECT_EQ(info.other_devices[0].vendor_text, "other");
  EXPECT_EQ(info.diagnostics.values.at("driver"), "x");
  EXPECT_EQ(features.status, testing::SampleGpuFeatures().status);
  EXPECT_EQ(features.enabled_workaround_ids, (std::vector<int32_t>{3, 77}));
  // A mix of set and clear flags, so neither an untouched record of zeros nor one with every bit
  // set would pass.
  EXPECT_EQ(flags, (render::GpuChannelCapabilityFlags{true, false, true, true, false, true}));
  service.Finish();
}

// Both forms of the two synchronous GPU service calls reach the child: the reply-callback form
// returns at once and its callback runs with the reply, the blocking form waits for it.
TEST(CrossProcessBindingsTest, ChannelAndSizedCallsAreAnsweredInTheirCallbackAndBlockingForms) {
  testing::EnsureTestSetUp();
  GpuServiceChild service;
  // Filled by the callbacks on the client thread and read by the test only after both events.
  // `flags` starts with all six set, so the all-clear reply shows that it was really written.
  struct Replies {
    IpcHandle channel = 0;
    std::string renderer;
    render::GpuChannelCapabilityFlags flags{true, true, true, true, true, true};
    std::vector<bool> accepted;
  } replies;
  // Each starts at the opposite of the expected answer, so a call that leaves its output alone
  // fails the check.
  bool blocking_accepted = false, blocking_refused = true;
  base::WaitableEvent channel_done, sized_done;
  testing::RunOn(service.thread, [&] {
    GpuServiceProxy proxy(service.endpoint);
    // Returns before the reply exists. This task must end so that the thread is free to run the
    // callbacks, which is why the waiting is done outside it.
    proxy.EstablishChannel(
        9, false, 0,
        base::BindOnce([](Replies* out, base::WaitableEvent* done, IpcHandle channel, gpu::GpuInfoRecord info,
                          gpu::GpuFeatureInfoRecord, render::GpuChannelCapabilityFlags flags) {
          out->channel = channel;
          out->renderer = info.gl_renderer;
          out->flags = flags;
          done->Signal();
        }, &replies, &channel_done));
    Size size{3, 4};
    // The fifth argument is the area of the size in all three calls of this test: 3 x 4 gives 12,
    // 5 x 5 gives 25 and 2 x 2 gives 4.
    proxy.ConfigureSized(-1, size, 2, 3, 12, std::nullopt,
                         base::BindOnce([](Replies* out, base::WaitableEvent* done, bool accepted) {
                           out->accepted.push_back(accepted);
                           done->Signal();
                         }, &replies, &sized_done));
  });
  channel_done.Wait();
  // Each call has its own event, so both replies are in before `replies` is read, whichever comes
  // first.
  sized_done.Wait();
  testing::RunOn(service.thread, [&] {
    GpuServiceProxy proxy(service.endpoint);
    Size size{5, 5};
    EXPECT_TRUE(proxy.ConfigureSized(1, size, 16, 10, 25, 7u, &blocking_accepted));
    Size other{2, 2};
    // The return value says that an answer came, while the output holds the answer itself. Here
    // the call succeeds and the child's answer is still false.
    EXPECT_TRUE(proxy.ConfigureSized(2, other, 0, 0, 4, std::nullopt, &blocking_refused));
  });
  ASSERT_NE(replies.channel, 0u);
  EXPECT_EQ(ReadWhenThere(replies.channel).method_id(), 0x2009u);
  core::Close(replies.channel);
  EXPECT_EQ(replies.renderer, "client 9");
  EXPECT_EQ(replies.flags, render::GpuChannelCapabilityFlags{});
  // Compares the whole list, so a callback that ran twice would fail as well as a wrong answer.
  EXPECT_EQ(replies.accepted, std::vector<bool>{true});
  EXPECT_TRUE(blocking_accepted);
  EXPECT_FALSE(blocking_refused);
  service.Finish();
}

}  // namespace
}  // namespace ipc::bindings
