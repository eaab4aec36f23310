// One arbitrary input for the stubs of the page set-up, frame commit, response commit and frame
// state interfaces: the first byte picks the interface (bits 5 and 6), the method (the low five
// bits, modulo the count) and whether the message goes through an endpoint's validation first
// (bit 7) or straight to the stub, so the readers also meet payloads no validator has seen. The
// rest is the payload. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_RENDER_FRAMES_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_RENDER_FRAMES_INPUT_H_

#include <cstdint>
#include <cstring>
#include <memory>

#include "ipc/bindings/render_frames/bindings.h"
#include "ipc/bindings/runtime/endpoint.h"

namespace ipc::bindings::testing {

// Turns a byte string into one call on one of four stubs, with sink classes as the implementations
// behind them. FeedRenderFramesInput reads the first byte, looks up the method through
// RenderFramesInputInterface, wraps the remaining bytes in a Message and hands it to the stub,
// directly or through an endpoint. The sinks discard what arrives, and those methods that receive
// a callback run it before returning, so the reply path is exercised too. Sinks, stubs and
// endpoints are static and carry over from one input to the next.
class PageSetupSink : public PageSetupInterface {
 public:
  void BindEndpointPair(PendingAssociated, PendingAssociated) override {}
  void SetUpPage(std::unique_ptr<render_common::KeptPageSetup>) override {}
  void SetUpFrame(std::unique_ptr<render_common::FrameSetupRecord>) override {}
  void BindReceiverWithRecord(InterfaceEndpoint,
                              std::unique_ptr<render_common::FrameSetupRecord>) override {}
};

// Owning arguments such as the unique_ptr records are taken by value and destroyed when the call
// ends, so nothing from one message is kept for the next.
class FrameCommitSink : public CommitFrameInterface {
 public:
  // Echoes the query back, so the reply carries a number taken from the payload.
  void SyncQuery(int32_t query, SyncQueryCallback callback) override { std::move(callback).Run(query); }
  void SetupChildFrame(int32_t, PendingAssociated, InterfaceEndpoint, std::unique_ptr<PendingAssociated>,
                       PendingAssociated, int32_t, std::string, std::string, bool,
                       std::unique_ptr<render_common::FramePolicyRecord>, OneTextRecord, int32_t,
                       uint64_t) override {}
  void CommitWithReceiver(std::unique_ptr<render_common::CommitParamsRecord>,
                          std::unique_ptr<InterfaceEndpoint>) override {}
  void CommitWithFlags(std::unique_ptr<render_common::CommitParamsRecord>,
                       std::optional<CommitFlagsRecord>) override {}
  void SetUrl(std::string) override {}
  void CommitWithEndpoints(std::optional<RequestParamsRecord>, std::optional<RequestCompanionRecord>,
                           InterfaceEndpoint, PendingAssociated, InterfaceEndpoint, InterfaceEndpoint) override {}
  void SetTextPair(TextPairRecord, int32_t) override {}
  void SetRecord(std::unique_ptr<render_common::CommittedFrameState>) override {}
  void SetTwoTexts(std::string, std::string) override {}
  void FrameSignalA() override {}
  void SetText(std::string) override {}
  void SetPickledText(PickledText) override {}
  void SetEngineObject(std::unique_ptr<render_common::PolymorphicPart>) override {}
  void FrameSignalB() override {}
};

// Answers every commit at once with empty parameters and no receiver.
class CommitResponseSink : public CommitResponseInterface {
 public:
  void CommitWithResponse(RequestParamsRecord, ExtendedRequestRecord, UrlResponseHead, IpcHandle body,
                          std::optional<RemoteAndReceiverPair>, std::unique_ptr<render_common::PolymorphicPart>,
                          std::optional<std::vector<TextWithTwoNumbersWire>>, std::optional<ResponseHeadSummaryWire>,
                          std::optional<HandlePairWire>, InterfaceEndpoint, InterfaceEndpoint, PendingAssociated,
                          const Token&, const Token&, std::optional<std::vector<PolicyDeclarationWire>>,
                          std::unique_ptr<render_common::OwnedHandleRecord>, InterfaceEndpoint, InterfaceEndpoint,
                          std::optional<ValueWithRemote>, std::optional<RemotePair>,
                          CommitWithResponseCallback callback) override {
    // The raw body handle is closed explicitly, since nothing else in this method takes it over
    // and repeated inputs would otherwise pile up open handles. A handle that tests false is
    // skipped.
    if (body) core::Close(body);
    // The record is default-built but not null; only the second argument is null.
    std::move(callback).Run(std::make_unique<render_common::CommitParamsRecord>(), nullptr);
  }
  void CommitWithoutResponseHead(RequestParamsRecord, ExtendedRequestRecord, bool, int32_t, int32_t,
                                 std::optional<KeyedPartWire>, std::optional<std::string>,
                                 std::unique_ptr<render_common::PolymorphicPart>, const Token&,
                                 std::unique_ptr<render_common::OwnedHandleRecord>, std::optional<SharedValueListWire>,
                                 CommitWithoutResponseHeadCallback callback) override {
    // Same reply as CommitWithResponse, but there is no body handle to close first.
    std::move(callback).Run(std::make_unique<render_common::CommitParamsRecord>(), nullptr);
  }
};

class FrameStateSink : public FrameStateInterface {
 public:
  void StateReplyA(StateReplyACallback callback) override { std::move(callback).Run(false); }
  void TakeStateObject(std::optional<ThreeTextRecord>) override {}
  void StateSignal() override {}
  void UpdateStateA(bool, FrameStateWire, const Token&, HandlePairWire, HandlePairWire) override {}
  void SetStateNumber(int32_t) override {}
  void UpdateStateB(bool, FrameStateWire, const Token&, HandlePairWire, HandlePairWire) override {}
  void BindStateReceiver(InterfaceEndpoint) override {}
  // Echoes the number from the message, whereas StateReplyA always answers false.
  void StateReplyB(int32_t number, StateReplyBCallback callback) override { std::move(callback).Run(number); }
  void ApplyStateMap(std::map<std::string, std::string>, std::vector<Entry48Wire>, bool, InterfaceEndpoint) override {}
  void BindStateRemote(InterfaceEndpoint) override {}
};

// The interfaces an input's bits 5 and 6 pick, in that order.
inline const InterfaceInfo* RenderFramesInputInterface(int which) {
  // The order here must match the stubs array in FeedRenderFramesInput, or a message built from
  // one interface's table would reach another interface's stub. The default takes 3, the last
  // value two bits can give.
  switch (which) {
    case 0: return PageSetupInterfaceInfo();
    case 1: return CommitFrameInterfaceInfo();
    case 2: return CommitResponseInterfaceInfo();
    default: return FrameStateInterfaceInfo();
  }
}

inline void FeedRenderFramesInput(const uint8_t* data, size_t size) {
  // Without a first byte there is nothing to select with. A single byte is enough and gives a
  // message with an empty payload.
  if (size < 1) return;
  const bool validated = data[0] & 0x80;
  // The mask drops bit 7, which the shift leaves at bit 2. For 0xA3, validated is true, the shift
  // gives 5, and 5 & 3 picks interface 1, with 3 left as the method number.
  const int which = (data[0] >> 5) & 3;
  const InterfaceInfo* info = RenderFramesInputInterface(which);
  // The modulo keeps the index inside the table: with 10 methods, a low value of 13 picks entry 3.
  // It needs a non-zero method_count, and five bits reach only the first 32 entries.
  const MethodValidation& method = info->methods[(data[0] & 0x1F) % info->method_count];
  ++data;
  --size;
  // The flag comes from the method's own entry rather than from the input, so a method with a
  // response is always sent as a request that expects one.
  Message message(method.method_id, method.response ? kMessageExpectsResponse : 0);
  // Allocate gives an offset, not a pointer, so it is added to data() when copying.
  const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
  if (size) std::memcpy(message.data() + at, data, size);
  // Built on the first call and reused afterwards. Sinks are declared before the stubs that point
  // to them, so they are destroyed after them.
  static PageSetupSink page_sink;
  static FrameCommitSink frame_sink;
  static CommitResponseSink response_sink;
  static FrameStateSink state_sink;
  static PageSetupInterfaceStub page_stub(&page_sink);
  static CommitFrameInterfaceStub frame_stub(&frame_sink);
  static CommitResponseInterfaceStub response_stub(&response_sink);
  static FrameStateInterfaceStub state_stub(&state_sink);
  MessageReceiver* stubs[4] = {&page_stub, &frame_stub, &response_stub, &state_stub};
  // Endpoints without a pipe: replies go nowhere.
  static std::shared_ptr<Endpoint> ends[4] = {};
  // An endpoint is made the first time its interface is picked, and started with its stub before
  // anything is dispatched. This happens for unvalidated input too, because the direct path below
  // uses the endpoint as the responder.
  if (!ends[which]) {
    ends[which] = Endpoint::Create(0, info, nullptr);
    ends[which]->Start(stubs[which]);
  }
  // Dispatch takes the message over, while the direct calls below only borrow the local one.
  if (validated) {
    ends[which]->Dispatch(std::move(message), 0);
  } else if (message.expects_response()) {
    // A request that expects a reply needs somewhere to send it, so the endpoint is passed along;
    // the sink's callback then has a responder behind it.
    stubs[which]->AcceptWithResponder(&message, ends[which]);
  } else {
    stubs[which]->Accept(&message);
  }
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_RENDER_FRAMES_INPUT_H_
