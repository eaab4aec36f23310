// The far process of the rendering-engine frame interfaces' test: accepts the invitation on the
// socket named on its command line and calls the parent over three pipes.
// Slot 0, PageSetupInterface:
//   1. SetUpPage with every optional of the page setup record engaged;
//   2. SetUpFrame with every optional of the frame setup record engaged;
//   3. SetUpFrame whose frame token is {0, 0} (refused by the parent's reader);
//   4. BindReceiverWithRecord with the receiving end of a fresh pipe, after writing a message
//      into its other end.
// Slot 1, CommitFrameInterface: SetupChildFrame with every field set (the samples of
//   commit_interface_samples.h, endpoints made here), CommitWithReceiver with a waiting receiver,
//   CommitWithFlags with and without its flags, then SetText as the last call.
// Slot 2, CommitResponseInterface: CommitWithResponse without a policy list, then with an empty
//   one, each answered by the parent (the first reply with a receiver, the second without), then
//   one whose second token is {0, 0} (refused), then, once both replies arrived, a
//   CommitWithResponse request without the expects-response flag (not dispatched).
// Then closes the pipes. Exit code 0 when everything was sent and both replies held what the
// parent answers (the full commit parameters; a receiver with its waiting message, then none).
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/command_line.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/render_frames/bindings.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/tests/commit_interface_samples.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/bindings/tests/render_request_samples.h"
#include "ipc/bindings/tests/response_samples.h"
#include "ipc/core/core.h"
#include "render_common/tests/commit_params_samples.h"
#include "render_common/tests/frame_setup_samples.h"

using namespace ipc;
using namespace ipc::bindings;

namespace {

struct Child {
  base::Thread* thread = nullptr;
  int failures = 0;
  std::vector<std::shared_ptr<Endpoint>> keep;  // this side's ends of associated interfaces
  std::shared_ptr<Endpoint> pages;
  std::shared_ptr<Endpoint> frames;
  std::shared_ptr<Endpoint> responses;
  base::WaitableEvent replies_in;
  int replies = 0;
};

// The receiving end of a fresh pipe whose other end already wrote kWaitingMessageId.
InterfaceEndpoint WaitingReceiver(Child* child) {
  IpcHandle ours = 0, theirs = 0;
  if (core::CreateMessagePipe(nullptr, &ours, &theirs) != core::kOk) ++child->failures;
  Message hello(testing::kWaitingMessageId, 0);
  if (!hello.WriteTo(ours)) ++child->failures;
  core::Close(ours);
  return InterfaceEndpoint(theirs);
}

PendingAssociated NewAssociated(Child* child, Endpoint* on) {
  PendingAssociated far;
  child->keep.push_back(on->NewAssociated(SignalInterfaceInfo(), &far));
  return far;
}

// Endpoints of the setup records: associated interfaces on `on`, ends of fresh pipes.
render_common::testing::SampleEndpoints ChildEndpoints(Child* child, Endpoint* on) {
  return {[child, on] { return NewAssociated(child, on); },
          [child] {
            IpcHandle ours = 0, theirs = 0;
            if (core::CreateMessagePipe(nullptr, &ours, &theirs) != core::kOk) ++child->failures;
            core::Close(ours);
            return InterfaceEndpoint(theirs);
          }};
}

void CallPageSetup(IpcHandle pipe, Child* child) {
  child->pages = Endpoint::Create(pipe, PageSetupInterfaceInfo(), child->thread->task_runner());
  child->pages->Start(nullptr);
  PageSetupProxy proxy(child->pages);
  const auto endpoints = ChildEndpoints(child, child->pages.get());
  proxy.SetUpPage(render_common::KeptPageSetup::FromRecord(render_common::testing::FullPage(endpoints)));
  proxy.SetUpFrame(render_common::testing::FullFrame(endpoints));
  auto zero = render_common::testing::FullFrame(endpoints);
  zero->frame_token = {0, 0};
  proxy.SetUpFrame(std::move(zero));
  proxy.BindReceiverWithRecord(WaitingReceiver(child), render_common::testing::FullFrame(endpoints));
}

void CallFrameCommit(IpcHandle pipe, Child* child) {
  child->frames = Endpoint::Create(pipe, CommitFrameInterfaceInfo(), child->thread->task_runner());
  child->frames->Start(nullptr);
  Endpoint* on = child->frames.get();
  FrameCommitProxy proxy(child->frames);
  OneTextRecord text{testing::kChildFrameOneText};
  auto boxed = std::make_unique<PendingAssociated>(NewAssociated(child, on));
  proxy.SetupChildFrame(testing::kChildFrameNumber, NewAssociated(child, on), WaitingReceiver(child),
                        std::move(boxed), NewAssociated(child, on), testing::kChildFrameKind,
                        testing::kChildFrameText1, testing::kChildFrameText2, true,
                        testing::FullFramePolicy(), text, testing::kChildFrameMode,
                        testing::kChildFrameValue);
  proxy.CommitWithReceiver(
      std::make_unique<render_common::CommitParamsRecord>(render_common::testing::FullCommitParams()),
      std::make_unique<InterfaceEndpoint>(WaitingReceiver(child)));
  std::optional<CommitFlagsRecord> flags = CommitFlagsRecord{2, true, false, true};
  proxy.CommitWithFlags(
      std::make_unique<render_common::CommitParamsRecord>(render_common::testing::FullCommitParams()), flags);
  std::optional<CommitFlagsRecord> none;
  proxy.CommitWithFlags(
      std::make_unique<render_common::CommitParamsRecord>(render_common::testing::FullCommitParams()), none);
  proxy.SetText("last");
}

// The values of a CommitWithResponse request other than its policy list and second token.
struct CommitValues {
  RequestParamsRecord request = testing::FullParams();
  ExtendedRequestRecord extended = testing::FullExtended();
  UrlResponseHead head = testing::FullHead();
  std::optional<RemoteAndReceiverPair> loader_client;
  std::optional<std::vector<TextWithTwoNumbersWire>> entries;
  std::optional<ResponseHeadSummaryWire> summary = ResponseHeadSummaryWire{200, "text/html"};
  std::optional<HandlePairWire> handles;
  std::optional<ValueWithRemote> value_with_remote;
  std::optional<RemotePair> remote_pair;
};

void SendCommit(CommitResponseProxy& proxy, std::optional<std::vector<PolicyDeclarationWire>> declarations,
                Token second_token, CommitResponseInterface::CommitWithResponseCallback callback) {
  CommitValues v;
  proxy.CommitWithResponse(v.request, v.extended, v.head, 0, v.loader_client,
                           std::make_unique<render_common::PolymorphicPart>(2), v.entries, v.summary,
                           v.handles, InterfaceEndpoint(), InterfaceEndpoint(), PendingAssociated(),
                           Token{21, 22}, second_token, declarations,
                           std::make_unique<render_common::OwnedHandleRecord>(), InterfaceEndpoint(),
                           InterfaceEndpoint(), v.value_with_remote, v.remote_pair, std::move(callback));
}

void OnReply(Child* child, bool with_receiver, std::unique_ptr<render_common::CommitParamsRecord> params,
             std::unique_ptr<InterfaceEndpoint> receiver) {
  if (!params || !(*params == render_common::testing::FullCommitParams())) ++child->failures;
  if (with_receiver) {
    if (!receiver || !receiver->valid()) {
      ++child->failures;
    } else {
      Message waiting;
      for (;;) {
        const uint32_t result = Message::ReadFrom(receiver->handle(), &waiting, nullptr);
        if (result == core::kOk) break;
        if (result != core::kShouldWait) {
          ++child->failures;
          break;
        }
      }
      if (waiting.method_id() != testing::kWaitingMessageId) ++child->failures;
    }
  } else if (receiver) {
    ++child->failures;
  }
  if (++child->replies == 2) child->replies_in.Signal();
}

void CallCommitResponse(IpcHandle pipe, Child* child) {
  child->responses = Endpoint::Create(pipe, CommitResponseInterfaceInfo(), child->thread->task_runner());
  child->responses->Start(nullptr);
  CommitResponseProxy proxy(child->responses);
  SendCommit(proxy, std::nullopt, Token{31, 32}, base::BindOnce(OnReply, child, true));
  SendCommit(proxy, std::vector<PolicyDeclarationWire>{}, Token{31, 32}, base::BindOnce(OnReply, child, false));
  SendCommit(proxy, std::nullopt, Token{0, 0},
             base::BindOnce([](Child* child, std::unique_ptr<render_common::CommitParamsRecord>,
                               std::unique_ptr<InterfaceEndpoint>) { ++child->failures; },
                            child));
}

// The same request without the expects-response flag: the parent's stub does not dispatch it.
void SendUnflaggedAndClose(Child* child) {
  CommitValues v;
  std::optional<std::vector<PolicyDeclarationWire>> declarations;
  auto object = std::make_unique<render_common::PolymorphicPart>(2);
  auto owned = std::make_unique<render_common::OwnedHandleRecord>();
  InterfaceEndpoint e1, e2, e3, e4;
  PendingAssociated associated;
  Message message(kCommitResponseInterface_CommitWithResponseId, 0);
  SerializeCommitResponseInterface_CommitWithResponse_Params(
      &message, v.request, v.extended, v.head, 0, v.loader_client, object, v.entries, v.summary,
      v.handles, e1, e2, associated, Token{21, 22}, Token{41, 42}, declarations, owned, e3, e4,
      v.value_with_remote, v.remote_pair);
  child->responses->Send(std::move(message));
  child->responses->Close();
  child->frames->Close();
  child->pages->Close();
  child->keep.clear();
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  if (!core::InitializeIpcCore()) return 2;
  core::IpcSupport support;
  IpcHandle pipes[3] = {0, 0, 0};
  if (const int failed = testing::AcceptInvitationPipes(3, pipes)) return failed;
  base::Thread thread("child caller");
  thread.Start();
  Child child;
  child.thread = &thread;
  auto run = [&](void (*task)(Child*)) {
    base::WaitableEvent done;
    thread.task_runner()->PostTask(base::SourceLocation::Current(),
                                   base::BindOnce(
                                       [](void (*task)(Child*), Child* c, base::WaitableEvent* e) {
                                         task(c);
                                         e->Signal();
                                       },
                                       task, &child, &done));
    done.Wait();
  };
  static IpcHandle* slots = pipes;
  run([](Child* c) { CallPageSetup(slots[0], c); });
  run([](Child* c) { CallFrameCommit(slots[1], c); });
  run([](Child* c) { CallCommitResponse(slots[2], c); });
  child.replies_in.Wait();
  run(SendUnflaggedAndClose);
  thread.Stop();
  return child.failures == 0 ? 0 : 10 + child.failures;
}
