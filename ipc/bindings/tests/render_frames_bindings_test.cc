// The page set-up, frame commit and response commit interfaces across a real process boundary
// (the child is render_frames_test_child.cc): the child's page and frame setup records arrive with
// every field intact (written again, they give the sender's bytes), a {0, 0} token is refused with
// its code and ordinal and never reaches the implementation, receivers sent beside records carry
// their pipes' waiting messages, a child frame's thirteen values arrive as sent, replies carry
// the commit parameters and an optional receiver back, a null policy list stays apart from an
// empty one, and a reply-only request without the expects-response flag is not dispatched. Then
// the request validators and readers of the frame commit interface on single corruptions.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/render_frames/bindings.h"
#include "ipc/bindings/render_frames/validators.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/tests/checked_read_table.h"
#include "ipc/bindings/tests/commit_interface_samples.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/render_frames_input.h"
#include "ipc/bindings/tests/render_request_samples.h"
#include "ipc/bindings/tests/response_samples.h"
#include "ipc/bindings/tests/test_support.h"
#include "render_common/tests/commit_params_samples.h"
#include "render_common/tests/frame_setup_samples.h"
#include "render_common/tests/wire_test_util.h"

namespace ipc::bindings {
namespace {

using render_common::FrameSetupRecord;
using render_common::KeptPageSetup;
using render_common::PageSetupRecord;

// Launches the child with three pipes in its invitation (slots 0 to 2).
void LaunchChild(base::Process* child, IpcHandle pipes[3]) {
  // This check does not stop the caller, which therefore looks at child.IsValid() itself. The 3
  // has to agree with the length of `pipes`.
  EXPECT_TRUE(testing::LaunchChildWithPipes(RENDER_FRAMES_TEST_CHILD_PATH, 3, pipes, child));
}

// A record's wire bytes: equal bytes mean every field survived.
template <typename Record, typename Serialize>
std::vector<uint8_t> Bytes(Record& record, Serialize serialize) {
  Message m = render_common::testing::Written([&](PayloadFragment* f) { serialize(record, f); });
  // Copies from the payload to the end of the message and leaves the header out, so the comparison
  // covers the record alone.
  return std::vector<uint8_t>(m.payload(), m.data() + m.size());
}

// Keeps the records as they were handed over, without a lock. In the child test the list is filled
// on the callee's thread and read after the endpoints there are gone; the other tests call the
// stub on their own thread.
class PageSetupImpl : public PageSetupInterface {
 public:
  void BindEndpointPair(PendingAssociated, PendingAssociated) override { ++pairs; }
  void SetUpPage(std::unique_ptr<KeptPageSetup> record) override {
    pages.push_back(std::move(record));
  }
  void SetUpFrame(std::unique_ptr<FrameSetupRecord> record) override {
    frames.push_back(std::move(record));
  }
  void BindReceiverWithRecord(InterfaceEndpoint receiver,
                              std::unique_ptr<FrameSetupRecord> record) override {
    receivers.push_back(std::move(receiver));
    bound_records.push_back(std::move(record));
  }
  int pairs = 0;
  std::vector<std::unique_ptr<KeptPageSetup>> pages;
  std::vector<std::unique_ptr<FrameSetupRecord>> frames;
  std::vector<InterfaceEndpoint> receivers;
  std::vector<std::unique_ptr<FrameSetupRecord>> bound_records;
  std::shared_ptr<Endpoint> callee;
};

// The receiving end of a fresh pipe whose other end already wrote kWaitingMessageId.
std::unique_ptr<InterfaceEndpoint> WaitingReceiver() {
  // The message is written before the near end is closed and stays queued in the pipe. Its known
  // id lets the other side prove that it got this very pipe and not just some valid handle. The
  // test process closes its own end, so the returned endpoint is the one end left.
  IpcHandle ours = 0, theirs = 0;
  EXPECT_EQ(core::CreateMessagePipe(nullptr, &ours, &theirs), core::kOk);
  Message hello(testing::kWaitingMessageId, 0);
  EXPECT_TRUE(hello.WriteTo(ours));
  core::Close(ours);
  return std::make_unique<InterfaceEndpoint>(theirs);
}

// Filled by position in SetupChildFrame, so the members must keep the order of that method's
// parameters. Swapping `text_1` and `text_2`, or `kind` and `mode` together with their values,
// would still compile.
struct ChildFrameCall {
  int32_t number = 0;
  PendingAssociated remote;
  InterfaceEndpoint receiver;
  std::unique_ptr<PendingAssociated> boxed_receiver;
  PendingAssociated associated_receiver;
  int32_t kind = 0;
  std::string text_1, text_2;
  bool flag = false;
  std::unique_ptr<render_common::FramePolicyRecord> policy;
  OneTextRecord text_record;
  int32_t mode = 0;
  uint64_t value = 0;
};

// Records what arrives; the methods the tests do not send are logged by name.
class FrameCommitImpl : public CommitFrameInterface {
 public:
  // Echoes the query, so an answer can be matched with its question.
  void SyncQuery(int32_t query, SyncQueryCallback callback) override { std::move(callback).Run(query); }
  void SetupChildFrame(int32_t number, PendingAssociated remote, InterfaceEndpoint receiver,
                       std::unique_ptr<PendingAssociated> boxed_receiver, PendingAssociated associated_receiver,
                       int32_t kind, std::string text_1, std::string text_2, bool flag,
                       std::unique_ptr<render_common::FramePolicyRecord> policy, OneTextRecord text_record,
                       int32_t mode, uint64_t value) override {
    // The endpoints and records are moved in, which keeps them open and alive after the call
    // returns, so the tests can still read from the pipes.
    child_frames.push_back({number, std::move(remote), std::move(receiver), std::move(boxed_receiver),
                            std::move(associated_receiver), kind, std::move(text_1), std::move(text_2), flag,
                            std::move(policy), std::move(text_record), mode, value});
  }
  void CommitWithReceiver(std::unique_ptr<render_common::CommitParamsRecord> params,
                          std::unique_ptr<InterfaceEndpoint> receiver) override {
    // Both commit methods append to `commits`, but each has its own second list. Index i of
    // `commits` therefore does not match index i of `commit_flags`: in the child's run there are
    // three commits, one receiver and two sets of flags.
    commits.push_back(std::move(params));
    commit_receivers.push_back(std::move(receiver));
  }
  void CommitWithFlags(std::unique_ptr<render_common::CommitParamsRecord> params,
                       std::optional<CommitFlagsRecord> flags) override {
    commits.push_back(std::move(params));
    commit_flags.push_back(flags);
  }
  void SetUrl(std::string) override { log.push_back("SetUrl"); }
  void CommitWithEndpoints(std::optional<RequestParamsRecord>, std::optional<RequestCompanionRecord>,
                           InterfaceEndpoint, PendingAssociated, InterfaceEndpoint, InterfaceEndpoint) override {
    log.push_back("CommitWithEndpoints");
  }
  void SetTextPair(TextPairRecord, int32_t) override { log.push_back("SetTextPair"); }
  void SetRecord(std::unique_ptr<render_common::CommittedFrameState>) override { log.push_back("SetRecord"); }
  void SetTwoTexts(std::string, std::string) override { log.push_back("SetTwoTexts"); }
  void FrameSignalA() override { log.push_back("FrameSignalA"); }
  // The one logged call that keeps its argument, since the child test compares it with the text
  // that was sent.
  void SetText(std::string text) override { log.push_back("SetText " + text); }
  void SetPickledText(PickledText) override { log.push_back("SetPickledText"); }
  void SetEngineObject(std::unique_ptr<render_common::PolymorphicPart>) override { log.push_back("SetEngineObject"); }
  void FrameSignalB() override { log.push_back("FrameSignalB"); }

  std::vector<ChildFrameCall> child_frames;
  std::vector<std::unique_ptr<render_common::CommitParamsRecord>> commits;
  std::vector<std::unique_ptr<InterfaceEndpoint>> commit_receivers;
  std::vector<std::optional<CommitFlagsRecord>> commit_flags;
  std::vector<std::string> log;
};

// A part of one CommitWithResponse call that the tests compare. It is filled by position like
// ChildFrameCall. `object_kind` stays at -1 when the request came without an object.
struct CommitCall {
  RequestParamsRecord request;
  ExtendedRequestRecord extended;
  std::optional<std::vector<PolicyDeclarationWire>> declarations;
  Token first_token, second_token;
  int32_t object_kind = -1;
};

// Answers the first commit with the full parameters and a waiting receiver, later ones without.
class CommitResponseImpl : public CommitResponseInterface {
 public:
  void CommitWithResponse(RequestParamsRecord request, ExtendedRequestRecord extended, UrlResponseHead,
                          IpcHandle body, std::optional<RemoteAndReceiverPair>,
                          std::unique_ptr<render_common::PolymorphicPart> object,
                          std::optional<std::vector<TextWithTwoNumbersWire>>, std::optional<ResponseHeadSummaryWire>,
                          std::optional<HandlePairWire>, InterfaceEndpoint, InterfaceEndpoint, PendingAssociated,
                          const Token& first_token, const Token& second_token,
                          std::optional<std::vector<PolicyDeclarationWire>> declarations,
                          std::unique_ptr<render_common::OwnedHandleRecord>, InterfaceEndpoint, InterfaceEndpoint,
                          std::optional<ValueWithRemote>, std::optional<RemotePair>,
                          CommitWithResponseCallback callback) override {
    // The body arrives as a plain handle with no owner object around it, so it is closed here by
    // hand; 0 stands for no body.
    if (body) core::Close(body);
    // Recorded before the reply is built, because the reply looks at calls.size(): it is 1 during
    // the first call, which gets a receiver, and 2 during the second, which gets null.
    calls.push_back({std::move(request), std::move(extended), std::move(declarations), first_token, second_token,
                     object ? object->kind() : -1});
    std::move(callback).Run(
        std::make_unique<render_common::CommitParamsRecord>(render_common::testing::FullCommitParams()),
        calls.size() == 1 ? WaitingReceiver() : nullptr);
  }
  void CommitWithoutResponseHead(RequestParamsRecord, ExtendedRequestRecord, bool, int32_t, int32_t,
                                 std::optional<KeyedPartWire>, std::optional<std::string>,
                                 std::unique_ptr<render_common::PolymorphicPart>, const Token&,
                                 std::unique_ptr<render_common::OwnedHandleRecord>, std::optional<SharedValueListWire>,
                                 CommitWithoutResponseHeadCallback callback) override {
    // Counted so that the tests can show that a request which must not be dispatched did not get
    // here; they expect 0.
    ++without_head;
    std::move(callback).Run(std::make_unique<render_common::CommitParamsRecord>(), nullptr);
  }
  std::vector<CommitCall> calls;
  int without_head = 0;
};

// The reports of the three interfaces are gathered in one list, and an ordinal has a meaning only
// within its interface, so the tests pick out theirs by name first.
std::vector<BadMessageReport> ReportsOf(const std::vector<BadMessageReport>& all, const char* name) {
  std::vector<BadMessageReport> out;
  for (const auto& r : all)
    if (r.interface_name == name) out.push_back(r);
  return out;
}

// One run of the child, serving its three pipes until it closed them; the tests below check what
// arrived.
class RenderFramesChildTest : public ::testing::Test {
 protected:
  // Runs the child once for the whole suite. Each test then reads the static results and must
  // leave them usable for the others. When an ASSERT fails before the implementations are made,
  // their pointers stay null, which the tests check first.
  static void SetUpTestSuite() {
    testing::EnsureTestSetUp();
    testing::ReportWatch watch;
    base::Process child;
    IpcHandle pipes[3] = {0, 0, 0};
    LaunchChild(&child, pipes);
    ASSERT_TRUE(child.IsValid());
    page_ = new PageSetupImpl;
    frames_ = new FrameCommitImpl;
    responses_ = new CommitResponseImpl;
    // The stubs are locals with pointers to the implementations, and the endpoints point to the
    // stubs. The endpoints must therefore be gone before this function returns, while the
    // implementations live on for the tests.
    PageSetupInterfaceStub page_stub(page_);
    CommitFrameInterfaceStub frame_stub(frames_);
    CommitResponseInterfaceStub response_stub(responses_);
    base::Thread thread("parent frame interfaces callee");
    ASSERT_TRUE(thread.Start());
    // Declared before the endpoints so that the events outlive them, since the close handlers hold
    // references to these events.
    base::WaitableEvent closed[3];
    std::shared_ptr<Endpoint> ends[3];
    const InterfaceInfo* infos[3] = {PageSetupInterfaceInfo(), CommitFrameInterfaceInfo(),
                                     CommitResponseInterfaceInfo()};
    // The same index selects the pipe, the interface and the stub, so the order here must be the
    // order of the child's slots: page set-up, frame commit, commit response.
    MessageReceiver* stubs[3] = {&page_stub, &frame_stub, &response_stub};
    testing::RunOn(thread, [&] {
      for (int i = 0; i < 3; ++i) {
        ends[i] = Endpoint::Create(pipes[i], infos[i], thread.task_runner());
        // Set before Start, so a pipe that closes as soon as it is served is still noticed.
        ends[i]->set_close_handler([&closed, i] { closed[i].Signal(); });
        ends[i]->Start(stubs[i]);
      }
    });
    exit_code_ = -1;
    // The wait is bounded, so a child that hangs fails the suite after 60 seconds instead of
    // blocking it. The endpoints serve the child from `thread` in the meantime, so this thread is
    // free to wait.
    ASSERT_TRUE(child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(60), &exit_code_));
    // The child's exit alone does not show that its last messages were handled on this side; the
    // three close handlers do that, and then the lists are complete.
    for (auto& c : closed) c.Wait();
    testing::RunOn(thread, [&] {
      // Released on the thread they were created on, and before the stubs go out of scope.
      for (auto& e : ends) e.reset();
    });
    // Copied because `watch` ends with this function and the tests need the reports afterwards.
    reports_ = new std::vector<BadMessageReport>(watch.reports());
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also works when the set-up stopped early.
    delete page_;
    delete frames_;
    delete responses_;
    delete reports_;
  }
  static inline int exit_code_ = -1;
  static inline PageSetupImpl* page_ = nullptr;
  static inline FrameCommitImpl* frames_ = nullptr;
  static inline CommitResponseImpl* responses_ = nullptr;
  static inline std::vector<BadMessageReport>* reports_ = nullptr;
};

TEST_F(RenderFramesChildTest, PageAndFrameSetupArriveIntact) {
  ASSERT_NE(page_, nullptr);
  // The child checks its own side and tells the result through its exit code, so a failure there
  // shows up here.
  EXPECT_EQ(exit_code_, 0);
  PageSetupImpl& impl = *page_;
  ASSERT_EQ(impl.pages.size(), 1u);
  auto expected_page = render_common::testing::FullPage();
  // Sent as its block, found laid out as written and kept as its block on this side.
  EXPECT_TRUE(impl.pages[0]->is_block());
  // The two sides use different writers, one for the kept block and one for the record tree, so
  // equal bytes also show that both writers agree.
  EXPECT_EQ(Bytes(*impl.pages[0], render_common::SerializeKeptPageSetup),
            Bytes(*expected_page, render_common::SerializePageSetupRecord));
  EXPECT_EQ(impl.pages[0]->text_1(), "page");
  // The zeroed frame token: refused, one report, ordinal 2, no call.
  ASSERT_EQ(impl.frames.size(), 1u);
  auto expected_frame = render_common::testing::FullFrame();
  EXPECT_EQ(Bytes(*impl.frames[0], render_common::SerializeFrameSetupRecord),
            Bytes(*expected_frame, render_common::SerializeFrameSetupRecord));
  const auto reports = ReportsOf(*reports_, kPageSetupInterfaceName);
  // The page set-up pipe carried one refused frame among its valid messages. That the receiver and
  // its record below still arrived shows that the refusal did not end the traffic.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, 17);
  EXPECT_EQ(reports[0].ordinal, 2u);
  EXPECT_FALSE(reports[0].is_response);
  // The receiver beside its record: the record intact, the pipe's message waiting.
  ASSERT_EQ(impl.receivers.size(), 1u);
  ASSERT_EQ(impl.bound_records.size(), 1u);
  auto again = render_common::testing::FullFrame();
  EXPECT_EQ(Bytes(*impl.bound_records[0], render_common::SerializeFrameSetupRecord),
            Bytes(*again, render_common::SerializeFrameSetupRecord));
  ASSERT_TRUE(impl.receivers[0].valid());
  // A valid handle alone could belong to any pipe; the waiting message's id shows that it is the
  // one the sender filled.
  EXPECT_EQ(testing::ReadWhenThere(impl.receivers[0].handle()).method_id(), testing::kWaitingMessageId);
  EXPECT_EQ(impl.pairs, 0);
}

TEST_F(RenderFramesChildTest, ChildFrameAndCommitsArriveIntact) {
  ASSERT_NE(frames_, nullptr);
  FrameCommitImpl& impl = *frames_;
  // Nothing on this interface was refused, so what is missing from the lists below was not sent or
  // not delivered, rather than rejected.
  EXPECT_TRUE(ReportsOf(*reports_, kCommitFrameInterfaceName).empty());
  ASSERT_EQ(impl.child_frames.size(), 1u);
  ChildFrameCall& c = impl.child_frames[0];
  EXPECT_EQ(c.number, testing::kChildFrameNumber);
  EXPECT_TRUE(c.remote.valid());
  ASSERT_TRUE(c.receiver.valid());
  EXPECT_EQ(testing::ReadWhenThere(c.receiver.handle()).method_id(), testing::kWaitingMessageId);
  // The boxed endpoint has two levels to check: the box itself and the endpoint within it.
  ASSERT_NE(c.boxed_receiver, nullptr);
  EXPECT_TRUE(c.boxed_receiver->valid());
  EXPECT_TRUE(c.associated_receiver.valid());
  EXPECT_EQ(c.kind, testing::kChildFrameKind);
  EXPECT_EQ(c.text_1, testing::kChildFrameText1);
  EXPECT_EQ(c.text_2, testing::kChildFrameText2);
  EXPECT_TRUE(c.flag);
  ASSERT_NE(c.policy, nullptr);
  auto policy = testing::FullFramePolicy();
  EXPECT_EQ(Bytes(*c.policy, render_common::SerializeFramePolicyRecord),
            Bytes(*policy, render_common::SerializeFramePolicyRecord));
  EXPECT_EQ(c.text_record.text, testing::kChildFrameOneText);
  EXPECT_EQ(c.mode, testing::kChildFrameMode);
  EXPECT_EQ(c.value, testing::kChildFrameValue);
  // Three commits with the full parameters; the receiver's message waiting; the flags as sent,
  // then a disengaged optional.
  ASSERT_EQ(impl.commits.size(), 3u);
  for (const auto& params : impl.commits) {
    ASSERT_NE(params, nullptr);
    // Compared by value, so a commit that arrives as some other record than the full sample fails
    // here even when its pointer is set.
    EXPECT_EQ(*params, render_common::testing::FullCommitParams());
  }
  ASSERT_EQ(impl.commit_receivers.size(), 1u);
  ASSERT_NE(impl.commit_receivers[0], nullptr);
  EXPECT_EQ(testing::ReadWhenThere(impl.commit_receivers[0]->handle()).method_id(), testing::kWaitingMessageId);
  ASSERT_EQ(impl.commit_flags.size(), 2u);
  EXPECT_EQ(impl.commit_flags[0], (CommitFlagsRecord{2, true, false, true}));
  EXPECT_FALSE(impl.commit_flags[1].has_value());
  // An exact match of the whole log: it shows that SetText arrived and that none of the other
  // logged methods was called by mistake.
  EXPECT_EQ(impl.log, std::vector<std::string>{"SetText last"});
}

TEST_F(RenderFramesChildTest, CommitsWithResponsesKeepTheirListsAndRefuseAZeroToken) {
  ASSERT_NE(responses_, nullptr);
  CommitResponseImpl& impl = *responses_;
  // The child checked both replies (the full record, then the receiver or none): exit code 0.
  EXPECT_EQ(exit_code_, 0);
  // The zero second token and the unflagged request never reached the implementation.
  ASSERT_EQ(impl.calls.size(), 2u);
  // The first call has no declarations and the second has an empty list. Testing has_value()
  // before empty() keeps the two apart, where a size of 0 alone would look the same for both.
  EXPECT_FALSE(impl.calls[0].declarations.has_value());
  ASSERT_TRUE(impl.calls[1].declarations.has_value());
  EXPECT_TRUE(impl.calls[1].declarations->empty());
  for (const CommitCall& call : impl.calls) {
    EXPECT_EQ(call.request, testing::FullParams());
    EXPECT_EQ(call.extended, testing::FullExtended());
    EXPECT_EQ(call.first_token, (Token{21, 22}));
    EXPECT_EQ(call.second_token, (Token{31, 32}));
    // The implementation stores -1 for a missing object, so 2 shows both that the object arrived
    // and that its kind was kept.
    EXPECT_EQ(call.object_kind, 2);
  }
  const auto reports = ReportsOf(*reports_, kCommitResponseInterfaceName);
  // Two requests were dropped but one was reported. The report at ordinal 0 belongs to the zero
  // token; the request without the expects-response flag is turned away quietly.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, 17);
  EXPECT_EQ(reports[0].ordinal, 0u);
  EXPECT_FALSE(reports[0].is_response);
  EXPECT_EQ(impl.without_head, 0);
}

using render_common::testing::Field;
using render_common::testing::Null;
using render_common::testing::Put;
using render_common::testing::Target;

using Validator = bool (*)(const void*, ValidationContext*);

// {error, field} of `validate` over the message's payload.
std::pair<int32_t, int32_t> ValidationOf(const Message& m, Validator validate) {
  // The context gets the message's handle and endpoint counts, because index fields are checked
  // against them. With counts of 0 a valid request would fail on its first index.
  ValidationContext context(m.data(), m.size(), m.handle_count(), m.associated_count());
  // The header counts as claimed, so the parameter struct right behind it is the first thing that
  // may be claimed.
  context.claimed_end = kMessageHeaderSize;
  validate(m.payload(), &context);
  // The field is given as 0 when there is no error, since there is then no field to name.
  return {context.error(), context.error() ? context.error_field() : 0};
}

// A SetupChildFrame request with every field set (associated ids of no pipe: nothing binds them).
Message ChildFrameRequest() {
  Message m(kCommitFrameInterface_SetupChildFrameId, 0);
  IpcHandle ours = 0, theirs = 0;
  EXPECT_EQ(core::CreateMessagePipe(nullptr, &ours, &theirs), core::kOk);
  core::Close(ours);
  // The three associated ids differ, 1 for the remote, 2 for the boxed receiver and 3 for the last
  // one. The empty weak pointers stand for endpoints that belong to no live pipe.
  PendingAssociated remote({}, 1), associated({}, 3);
  InterfaceEndpoint receiver(theirs);
  auto boxed = std::make_unique<PendingAssociated>(std::weak_ptr<Endpoint>(), 2);
  auto policy = testing::FullFramePolicy();
  OneTextRecord text{"one"};
  // The mode 4 given here is the native value and is accepted, while the wire value 4 is refused
  // by the table further down. The writer translates between the two, so a number from this call
  // must not be used as a wire number.
  SerializeCommitFrameInterface_SetupChildFrame_Params(&m, 7, remote, receiver, boxed, associated, 1, "a", "b", true,
                                                       policy, text, 4, 9);
  return m;
}

// With std::nullopt the flags are written as a null pointer, which the validator accepts; the
// commit parameters are required and always filled in here.
Message CommitWithFlagsRequest(std::optional<CommitFlagsRecord> flags) {
  Message m(kCommitFrameInterface_CommitWithFlagsId, 0);
  auto params = std::make_unique<render_common::CommitParamsRecord>(render_common::testing::FullCommitParams());
  SerializeCommitFrameInterface_CommitWithFlags_Params(&m, params, flags);
  return m;
}

// A CommitWithResponse request with its required fields and a value with a remote set.
Message CommitWithResponseRequest() {
  Message m(kCommitResponseInterface_CommitWithResponseId, kMessageExpectsResponse);
  IpcHandle ours = 0, theirs = 0;
  EXPECT_EQ(core::CreateMessagePipe(nullptr, &ours, &theirs), core::kOk);
  core::Close(ours);
  RequestParamsRecord request = testing::FullParams();
  ExtendedRequestRecord extended = testing::FullExtended();
  UrlResponseHead head = testing::FullHead();
  // The optional values and the endpoints that may be empty stay unset, so the request is valid
  // with little in it, and a case of the table that clears a required field is the single thing
  // wrong with it.
  std::optional<RemoteAndReceiverPair> loader_client;
  auto object = std::make_unique<render_common::PolymorphicPart>(2);
  std::optional<std::vector<TextWithTwoNumbersWire>> entries;
  std::optional<ResponseHeadSummaryWire> summary;
  std::optional<HandlePairWire> handles;
  InterfaceEndpoint e1, e2, e3, e4;
  PendingAssociated associated;
  std::optional<std::vector<PolicyDeclarationWire>> declarations;
  auto owned = std::make_unique<render_common::OwnedHandleRecord>();
  // Takes the fresh pipe's end, so that the remote's handle index is a real one. The case "value
  // without its remote" then replaces that index and has something to break.
  std::optional<ValueWithRemote> value_with_remote = ValueWithRemote{KeyedPartWire{1, "keyed"}, InterfaceEndpoint(theirs)};
  std::optional<RemotePair> remote_pair;
  SerializeCommitResponseInterface_CommitWithResponse_Params(
      &m, request, extended, head, 0, loader_client, object, entries, summary, handles, e1, e2, associated,
      Token{1, 2}, Token{3, 4}, declarations, owned, e3, e4, value_with_remote, remote_pair);
  return m;
}

// Field(n) is the place in the message of payload offset n, and Target follows the pointer stored
// there. For "empty box", Target of Field(24) is the box, and 8 bytes behind its header is the
// index that gets overwritten.
TEST(FrameCommitRequestsTest, EachCorruptionFailsWithItsCodeAndField) {
  testing::EnsureTestSetUp();
  const Validator child_frame = ValidateSetupChildFrameRequest;
  const Validator with_flags = ValidateCommitFrameInterface_CommitWithFlags_Params;
  const Validator reply = ValidateCommitResponseInterface_CommitWithResponse_ResponseParams;
  const Validator commit = ValidateCommitResponseInterface_CommitWithResponse_Params;
  auto flagged = [] { return CommitWithFlagsRequest(CommitFlagsRecord{1, true, true, true}); };
  // A reply is built with kMessageIsResponse and a real receiver, so both its parameters and the
  // holder's handle are there to be removed.
  auto replied = [] {
    Message m(kCommitResponseInterface_CommitWithResponseId, kMessageIsResponse);
    auto params = std::make_unique<render_common::CommitParamsRecord>(render_common::testing::FullCommitParams());
    auto receiver = WaitingReceiver();
    SerializeCommitResponseInterface_CommitWithResponse_ResponseParams(&m, params, receiver);
    return m;
  };
  const uint32_t empty = kInvalidHandleIndex;
  // `field` is the position of the parameter counted from 1: the remote is the second parameter of
  // SetupChildFrame and gives 2. An error inside a nested struct counts within that struct, so the
  // empty box gives 1 and not 4. The enum cases carry -1 and compare the error alone.
  struct Case {
    const char* name;
    std::function<Message()> make;
    Validator validate;
    std::function<void(Message*)> edit;
    int32_t error;
    int32_t field;  // -1: not checked
  } cases[] = {
      {"no associated interface", ChildFrameRequest, child_frame, [=](Message* m) { Put(m, Field(12), empty); }, 8, 2},
      {"no receiver", ChildFrameRequest, child_frame, [=](Message* m) { Put(m, Field(20), empty); }, 8, 3},
      {"no boxed receiver", ChildFrameRequest, child_frame, [](Message* m) { Null(m, Field(24)); }, 8, 4},
      {"empty box", ChildFrameRequest, child_frame,
       [=](Message* m) { Put(m, Target(*m, Field(24)) + 8, empty); }, 8, 1},
      {"no associated receiver", ChildFrameRequest, child_frame, [=](Message* m) { Put(m, Field(32), empty); }, 8, 5},
      {"kind 2", ChildFrameRequest, child_frame, [](Message* m) { Put<uint32_t>(m, Field(36), 2); }, 16, -1},
      {"no second text", ChildFrameRequest, child_frame, [](Message* m) { Null(m, Field(48)); }, 8, 8},
      {"mode 4", ChildFrameRequest, child_frame, [](Message* m) { Put<uint32_t>(m, Field(60), 4); }, 16, -1},
      {"no policies", ChildFrameRequest, child_frame, [](Message* m) { Null(m, Field(64)); }, 8, 10},
      {"no text record", ChildFrameRequest, child_frame, [](Message* m) { Null(m, Field(72)); }, 8, 11},
      {"mode 4 before no policies", ChildFrameRequest, child_frame, [](Message* m) {
         // Two faults at once, to pin down which is found first. The mode is the twelfth parameter
         // and the policies are the tenth, but in the struct the mode is at 60 and the policies
         // are at 64. The expected 16 is the mode's error.
         Put<uint32_t>(m, Field(60), 4);
         Null(m, Field(64));
       }, 16, -1},
      {"no commit parameters", flagged, with_flags, [](Message* m) { Null(m, Field(8)); }, 8, 1},
      {"flag kind 3", flagged, with_flags, [](Message* m) { Put<uint32_t>(m, Target(*m, Field(16)) + 8, 3); }, 16, -1},
      {"commit: no request parameters", CommitWithResponseRequest, commit, [](Message* m) { Null(m, Field(8)); }, 8, 1},
      {"commit: no extended request", CommitWithResponseRequest, commit, [](Message* m) { Null(m, Field(16)); }, 8, 2},
      {"commit: no response head", CommitWithResponseRequest, commit, [](Message* m) { Null(m, Field(24)); }, 8, 3},
      {"commit: no first token", CommitWithResponseRequest, commit, [](Message* m) { Null(m, Field(104)); }, 8, 13},
      {"commit: no second token", CommitWithResponseRequest, commit, [](Message* m) { Null(m, Field(112)); }, 8, 14},
      {"commit: no owned handle record", CommitWithResponseRequest, commit, [](Message* m) { Null(m, Field(128)); },
       8, 16},
      {"commit: value without its remote", CommitWithResponseRequest, commit,
       [=](Message* m) { Put(m, Target(*m, Field(152)) + 16, empty); }, 8, 2},
      {"reply without parameters", replied, reply, [](Message* m) { Null(m, Field(8)); }, 8, 1},
      {"reply holder without handle", replied, reply,
       [=](Message* m) { Put(m, Target(*m, Field(16)) + 8, empty); }, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m = c.make();
    // The message must pass before the edit; otherwise an error already in the sample could be
    // taken for the one the edit causes.
    ASSERT_EQ(ValidationOf(m, c.validate).first, 0);
    c.edit(&m);
    const auto [error, field] = ValidationOf(m, c.validate);
    EXPECT_EQ(error, c.error);
    if (c.field >= 0) {
      EXPECT_EQ(field, c.field);
    }
  }
}

// The entry of `id` in an interface's method table.
const MethodValidation* MethodEntry(const InterfaceInfo* info, uint32_t id) {
  // A plain search through the table. An id that is not in it gives null, so callers check the
  // result before they use it.
  for (uint32_t i = 0; i < info->method_count; ++i)
    if (info->methods[i].method_id == id) return &info->methods[i];
  return nullptr;
}

// The methods that carry the commit parameters leave their validators to their readers: read
// with the validators' claims, every broken copy of a request or reply is refused exactly when
// its validator or its plain read refuses it.
TEST(FrameCommitRequestsTest, CommitParametersReadWithTheirClaimsRefuseWhatTheValidatorOrTheReadRefuses) {
  testing::EnsureTestSetUp();
  // Builds new parameters for each call, as every message gets a record of its own.
  auto commit = [] { return std::make_unique<render_common::CommitParamsRecord>(render_common::testing::FullCommitParams()); };
  // `method` supplies the validator and the mark that says who runs it, and `read` is the
  // generated reader of the same struct. The two must belong to the same method and direction, or
  // the comparison would set one struct's rules against another's.
  struct Case {
    const char* name;
    std::function<Message()> make;
    const MethodValidation* method;
    bool reply;
    std::function<bool(PayloadReader&)> read;
  };
  const InterfaceInfo* frames = CommitFrameInterfaceInfo();
  const InterfaceInfo* responses = CommitResponseInterfaceInfo();
  // The message makers capture `commit` by reference, which works because they run within this
  // test. In the cases with a receiver parameter it is null, so those messages also cover the
  // absent optional holder.
  const Case cases[] = {
      {"flags", [&] { return CommitWithFlagsRequest(CommitFlagsRecord{1, true, false, true}); },
       MethodEntry(frames, kCommitFrameInterface_CommitWithFlagsId), false,
       [](PayloadReader& r) {
         // A new value struct for each copy, so nothing read from one broken copy is left over for
         // the next.
         CommitFrameInterface_CommitWithFlags_Params v;
         return ReadCommitFrameInterface_CommitWithFlags_Params(r, &v);
       }},
      {"no flags", [&] { return CommitWithFlagsRequest(std::nullopt); },
       MethodEntry(frames, kCommitFrameInterface_CommitWithFlagsId), false,
       [](PayloadReader& r) {
         CommitFrameInterface_CommitWithFlags_Params v;
         return ReadCommitFrameInterface_CommitWithFlags_Params(r, &v);
       }},
      {"with receiver",
       [&] {
         Message m(kCommitFrameInterface_CommitWithReceiverId, 0);
         auto params = commit();
         std::unique_ptr<InterfaceEndpoint> receiver;
         SerializeCommitFrameInterface_CommitWithReceiver_Params(&m, params, receiver);
         return m;
       },
       MethodEntry(frames, kCommitFrameInterface_CommitWithReceiverId), false,
       [](PayloadReader& r) {
         CommitFrameInterface_CommitWithReceiver_Params v;
         return ReadCommitFrameInterface_CommitWithReceiver_Params(r, &v);
       }},
      {"commit reply",
       [&] {
         // Marked as a response, and matched below with the method's response validator instead of
         // its request validator.
         Message m(kCommitResponseInterface_CommitWithResponseId, kMessageIsResponse);
         auto params = commit();
         std::unique_ptr<InterfaceEndpoint> receiver;
         SerializeCommitResponseInterface_CommitWithResponse_ResponseParams(&m, params, receiver);
         return m;
       },
       MethodEntry(responses, kCommitResponseInterface_CommitWithResponseId), true,
       [](PayloadReader& r) {
         CommitResponseInterface_CommitWithResponse_ResponseParams v;
         return ReadCommitResponseInterface_CommitWithResponse_ResponseParams(r, &v);
       }},
      {"reply without head",
       [&] {
         Message m(kCommitResponseInterface_CommitWithoutResponseHeadId, kMessageIsResponse);
         auto params = commit();
         std::unique_ptr<InterfaceEndpoint> receiver;
         SerializeCommitResponseInterface_CommitWithoutResponseHead_ResponseParams(&m, params, receiver);
         return m;
       },
       MethodEntry(responses, kCommitResponseInterface_CommitWithoutResponseHeadId), true,
       [](PayloadReader& r) {
         CommitResponseInterface_CommitWithoutResponseHead_ResponseParams v;
         return ReadCommitResponseInterface_CommitWithoutResponseHead_ResponseParams(r, &v);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.method, nullptr);
    // Compared for equality, so a method that left both directions to its readers, or neither,
    // would fail here. Without the mark the endpoint would validate the message itself and the
    // comparison below would test a path that is not used.
    EXPECT_EQ(c.method->checked_on_read, c.reply ? kReplyCheckedOnRead : kRequestCheckedOnRead);
    const testing::CheckedReadTable table =
        testing::RunCheckedReadTable(c.make(), c.reply ? c.method->response : c.method->request, c.read);
    for (const testing::CheckedReadCase& m : table.mismatches) ADD_FAILURE() << testing::Describe(m);
    // A table in which the validator refused no copy would have no mismatches either, and would
    // prove nothing. At least one refusal shows that the copies were really broken.
    EXPECT_GT(table.refused_by_validator, 0);
  }
}

// The page set-up leaves its validator to its reader too. Its copies carry the handles and
// associated endpoints the page was sent with, so that an index repeated, out of range, emptied
// or exchanged with another is refused (or taken) by the read as by the validator.
TEST(PageSetupRequestsTest, PagesReadWithTheirClaimsRefuseWhatTheValidatorOrTheReadRefuses) {
  testing::EnsureTestSetUp();
  // One set of endpoints serves all three page variants, so they differ in the first frame's
  // contents and not in their associated ends.
  const render_common::testing::SampleEndpoints endpoints = render_common::testing::LocalEndpoints();
  // Takes the page over, wraps it as a kept record and writes it with the proxy's writer, so the
  // three cases differ only in the tree they start from.
  auto request = [](std::unique_ptr<PageSetupRecord> page) {
    Message m(kPageSetupInterface_SetUpPageId, 0);
    auto kept = KeptPageSetup::FromRecord(std::move(page));
    SerializePageSetupInterface_SetUpPage_Params(&m, kept);
    return m;
  };
  auto with_owned_handles = [&] {
    auto page = render_common::testing::FullPage(endpoints);
    auto& owned = page->first_frame->variant_0()->owned_handles;
    // Adds one handle to the first variant, which raises the message's count from the sample's 1
    // to 2.
    owned = std::make_unique<render_common::OwnedHandleRecord>();
    owned->handle = testing::FreshPipeEnd();
    owned->size = 3;
    return request(std::move(page));
  };
  auto with_handle_pairs = [&] {
    auto page = render_common::testing::FullPage(endpoints);
    auto v1 = std::make_unique<render_common::FrameSetupVariant1>();
    // A {0, 0} token would be refused by the read, and then even the unbroken message would fail.
    v1->frame_token = {9, 9};
    for (auto* pair : {&v1->pair_a, &v1->pair_b}) {
      *pair = std::make_unique<render_common::HandlePairRecord>();
      (*pair)->first = testing::FreshPipeEnd();
      (*pair)->second = testing::FreshPipeEnd();
    }
    // Replaces the first variant together with the handle it carried. What remains are the two
    // pairs with two handles each, which is the 4 expected in the table.
    page->first_frame->SetFrameSetupVariant1(std::move(v1));
    return request(std::move(page));
  };
  const MethodValidation* method = MethodEntry(PageSetupInterfaceInfo(), kPageSetupInterface_SetUpPageId);
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(method->checked_on_read, kRequestCheckedOnRead);
  const struct {
    const char* name;
    std::function<Message()> make;
    uint32_t handles;
  } cases[] = {{"the sample, found as written", [&] { return request(render_common::testing::FullPage(endpoints)); }, 1},
               {"first variant, owned handle", with_owned_handles, 2},
               {"second variant, handle pairs", with_handle_pairs, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Message valid = c.make();
    // The exact count shows that each page really carries the handles its case is about; without
    // them the copies with repeated or exchanged indexes would have nothing to work on.
    ASSERT_EQ(valid.handle_count(), c.handles);
    // At least one associated endpoint is needed for the same kind of corruption on the associated
    // indexes.
    ASSERT_GE(valid.associated_count(), 1u);
    const testing::CheckedReadTable table = testing::RunCheckedReadTable(
        valid, method->request,
        [](PayloadReader& r) {
          PageSetupInterface_SetUpPage_Params v;
          return ReadPageSetupInterface_SetUpPage_Params(r, &v);
        },
        testing::CopyLists::kAsSent);
    for (const testing::CheckedReadCase& m : table.mismatches) ADD_FAILURE() << testing::Describe(m);
    EXPECT_GT(table.refused_by_validator, 0);
  }
}

// Through the stub, with the validator left to the read as the endpoint leaves it: a page the
// validator refuses is reported with the validator's code and reaches no implementation; one it
// accepts but the read refuses (a {0, 0} token) is code 17.
TEST(PageSetupRequestsTest, TheStubReportsTheValidatorsCodeForAPageItsReadRefuses) {
  testing::EnsureTestSetUp();
  const MethodValidation* method = MethodEntry(PageSetupInterfaceInfo(), kPageSetupInterface_SetUpPageId);
  ASSERT_NE(method, nullptr);
  auto page = [] {
    Message m(kPageSetupInterface_SetUpPageId, 0);
    auto record = KeptPageSetup::FromRecord(render_common::testing::FullPage());
    SerializePageSetupInterface_SetUpPage_Params(&m, record);
    return m;
  };
  const uint64_t record = Field(8) + 8;  // the params struct is 16 bytes, the record follows it
  // The first frame is a 16-byte union at offset 64 of the record, with its tag at 68 and its
  // pointer at 72. Zeroing all 16 bytes makes the union absent, while writing 2 at 68 keeps it
  // present with an unknown tag, so the two cases give different codes. The index at 92 is set
  // once to 0, which is already taken, and once to 7, which is beyond the list.
  const struct {
    const char* name;
    std::function<void(Message*)> edit;
    int32_t code;
  } cases[] = {
      {"none", [](Message*) {}, 0},
      {"null frame state", [=](Message* m) { Null(m, record + 48); }, kErrorUnexpectedNull},
      {"no first frame", [=](Message* m) { std::memset(m->data() + record + 64, 0, 16); }, kErrorUnexpectedNull},
      {"first frame tag 2", [=](Message* m) { Put<uint32_t>(m, record + 64 + 4, 2); }, kErrorUnknownUnionTag},
      {"null view setup", [=](Message* m) { Null(m, Target(*m, record + 64 + 8) + 64); }, kErrorUnexpectedNull},
      {"receiver index repeated", [=](Message* m) { Put<uint32_t>(m, record + 92, 0); }, kErrorIllegalRange},
      {"receiver index out of range", [=](Message* m) { Put<uint32_t>(m, record + 92, 7); }, kErrorIllegalRange},
      {"zero token", [=](Message* m) { std::memset(m->data() + Target(*m, record + 56) + 8, 0, 16); },
       kErrorDeserialization},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message m = page();
    // The edits use fixed offsets from `record`. This check stops the case when the writer places
    // the record elsewhere, since the edits would then hit other bytes.
    ASSERT_EQ(Target(m, Field(8)), record);
    c.edit(&m);
    if (c.code != kErrorDeserialization) {
      // The plain validator must give the same code that the stub reports later. The zero token is
      // left out because the validator accepts it and the read is what refuses it.
      EXPECT_EQ(ValidationOf(m, method->request).first, c.code);
    }
    // Has to come before Accept: it hands the validator to the message, so that the stub's read
    // makes the validator's claims as it goes.
    m.set_validator_left_to_read(method->request);
    testing::ReportWatch watch;
    // A new implementation and a new watch for each case, so the expected one page or one report
    // cannot come from an earlier case.
    PageSetupImpl impl;
    PageSetupInterfaceStub stub(&impl);
    EXPECT_EQ(stub.Accept(&m), c.code == 0);
    EXPECT_EQ(impl.pages.size(), c.code == 0 ? 1u : 0u);
    if (c.code != 0) {
      EXPECT_EQ(testing::OnlyReport(watch).code, c.code);
    } else {
      EXPECT_TRUE(watch.reports().empty());
    }
  }
}

// A page the stub received is kept as its block in the message's buffer, and forwarded through
// the proxy's writer it is the message the tree's writer writes: the next stub reads it as the
// first did.
TEST(PageSetupRequestsTest, AReceivedPageIsForwardedAsItArrived) {
  testing::EnsureTestSetUp();
  const MethodValidation* method = MethodEntry(PageSetupInterfaceInfo(), kPageSetupInterface_SetUpPageId);
  ASSERT_NE(method, nullptr);
  auto sent = KeptPageSetup::FromRecord(render_common::testing::FullPage());
  Message first(kPageSetupInterface_SetUpPageId, 0);
  SerializePageSetupInterface_SetUpPage_Params(&first, sent);
  // The bytes and the counts are taken now because `first` is moved away in the first round. Both
  // rounds are compared with them.
  const std::vector<uint8_t> bytes(first.data(), first.data() + first.size());
  const uint32_t handles = first.handle_count(), associated = first.associated_count();
  PageSetupImpl impl;
  // The first round delivers the message written from the record tree. The second writes a message
  // from the page that the first round received, and must end with the same bytes, handles and
  // endpoints.
  for (int hop = 0; hop < 2; ++hop) {
    SCOPED_TRACE(hop);
    Message sent(kPageSetupInterface_SetUpPageId, 0);
    if (hop == 0) {
      sent = std::move(first);
    } else {
      SerializePageSetupInterface_SetUpPage_Params(&sent, impl.pages.back());
    }
    // As it arrives: its bytes in a buffer of their own size, its handles and ends listed.
    std::vector<IpcHandle> carried;
    // The handles are taken out of the old message before the new one gets them, so each has one
    // owner and is not closed twice.
    for (uint32_t i = 0; i < sent.handle_count(); ++i) carried.push_back(sent.TakeHandle(i));
    Message m(sent.data(), sent.size(), std::move(carried));
    // The associated ends are not part of the byte buffer or the handle list, so they have to be
    // passed on separately.
    m.set_associated(sent.associated());
    EXPECT_EQ(std::vector<uint8_t>(m.data(), m.data() + m.size()), bytes);
    EXPECT_EQ(m.handle_count(), handles);
    EXPECT_EQ(m.associated_count(), associated);
    EXPECT_EQ(ValidationOf(m, method->request).first, 0);
    m.set_validator_left_to_read(method->request);
    PageSetupInterfaceStub stub(&impl);
    // Remembered before Accept, because the page takes the buffer away from the message. The
    // address is then compared with where the page's block lies: the message header, the 16-byte
    // parameter struct, then the block.
    const uint8_t* buffer = m.data();
    ASSERT_TRUE(stub.Accept(&m));
    ASSERT_EQ(impl.pages.size(), static_cast<size_t>(hop + 1));
    EXPECT_TRUE(impl.pages.back()->is_block());
    // The page kept the message's buffer, its block behind the header and the call's struct.
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(impl.pages.back()->block_data(), buffer + Field(8) + 8);
    EXPECT_EQ(impl.pages.back()->text_1(), "page");
  }
}

// Through validation and the stub: an absent first text reads as empty, the mode comes back in
// its native form, the flag bits land in order and a missing flag struct is a disengaged
// optional, and a reply-only request without the expects-response flag is not dispatched.
TEST(FrameCommitRequestsTest, StubReadsWhatTheValidatorLetsThrough) {
  testing::EnsureTestSetUp();
  testing::ReportWatch watch;
  FrameCommitImpl frames;
  CommitFrameInterfaceStub frame_stub(&frames);
  Message child = ChildFrameRequest();
  // Clears the first text. The second text at 48 has the same form but is required, as the "no
  // second text" case shows, so the two must not be treated alike.
  Null(&child, Field(40));
  // Called by hand, as there is no endpoint here to run the validator before the stub.
  ASSERT_TRUE(CommitFrameInterfaceMessageValidator(&child));
  ASSERT_TRUE(frame_stub.Accept(&child));
  ASSERT_EQ(frames.child_frames.size(), 1u);
  EXPECT_EQ(frames.child_frames[0].text_1, "");
  EXPECT_EQ(frames.child_frames[0].text_2, "b");
  EXPECT_EQ(frames.child_frames[0].mode, 4);
  EXPECT_EQ(frames.child_frames[0].value, 9u);

  Message bits = CommitWithFlagsRequest(CommitFlagsRecord{2, false, false, false});
  const uint64_t flags = Target(bits, Field(16));
  EXPECT_EQ(bits.data()[flags + 12], 0);
  // The byte behind the 4-byte kind holds the three flags, one bit each from the lowest up. 0b101
  // sets the first and the third, which reads back as true, false, true. Written straight into the
  // message, so the reader's bit order is tested without help from the writer.
  bits.data()[flags + 12] = 0b101;
  Message none = CommitWithFlagsRequest(std::nullopt);
  // A missing flag struct is a null pointer on the wire, which Target gives as 0.
  EXPECT_EQ(Target(none, Field(16)), 0u);
  for (Message* m : {&bits, &none}) {
    ASSERT_TRUE(CommitFrameInterfaceMessageValidator(m));
    ASSERT_TRUE(frame_stub.Accept(m));
  }
  ASSERT_EQ(frames.commit_flags.size(), 2u);
  EXPECT_EQ(frames.commit_flags[0], (CommitFlagsRecord{2, true, false, true}));
  EXPECT_FALSE(frames.commit_flags[1].has_value());

  CommitResponseImpl responses;
  CommitResponseInterfaceStub response_stub(&responses);
  // Built with flags 0 where a real call has kMessageExpectsResponse. The parameters written below
  // are complete, so the missing flag is the one reason for the refusal.
  Message unflagged(kCommitResponseInterface_CommitWithoutResponseHeadId, 0);
  RequestParamsRecord request = testing::FullParams();
  ExtendedRequestRecord extended = testing::FullExtended();
  std::optional<KeyedPartWire> value;
  std::unique_ptr<render_common::PolymorphicPart> object;
  std::unique_ptr<render_common::OwnedHandleRecord> owned;
  std::optional<SharedValueListWire> extra;
  SerializeCommitResponseInterface_CommitWithoutResponseHead_Params(&unflagged, request, extended, true, 1, 2, value,
                                                                    std::nullopt, object, Token{1, 2}, owned, extra);
  EXPECT_FALSE(response_stub.Accept(&unflagged));
  EXPECT_EQ(responses.without_head, 0);
  // The watch has been open since the start of the test, so this covers the accepted messages as
  // well as the request that was turned away.
  EXPECT_TRUE(watch.reports().empty());
}

// Inputs of the frame interfaces' fuzzer: each is handled or refused with one report at most.
TEST(RenderFramesCorpusTest, EveryInputIsHandledOrRefusedOnce) {
  testing::ExpectEveryCorpusFileRefusedAtMostOnce("BRONTILE_RENDER_FRAMES_BINDINGS_CORPUS",
                                                  testing::FeedRenderFramesInput);
}

}  // namespace
}  // namespace ipc::bindings
