// One arbitrary input for the engine and capture interfaces of the media block: the first byte
// picks the target (low four bits, modulo the count) and, for the stubs, whether the message goes through an
// endpoint's validation first (bit 7); for the stubs the next byte picks the interface where a
// target has several and the one after it the method; the rest is the payload. Shared by the
// fuzzer and the corpus test.
//
// Targets: 0 the triple-id event host, 1 the status signal sink, 2 the other capture stubs
// (receiver binding, record remote, text request, text record, handle text), 3 the engine stubs
// (value messages, text query, text service), 4 the single-purpose sinks (flagged list, value
// table, endpoint pair); then a top struct validated (unless bit 7) and read: 5 a tagged value
// pair, 6 a labelled item set, 7 a value table, 8 a versioned tree node.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_ENGINE_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_ENGINE_INPUT_H_

#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/ipc/stub_feed.h"
#include "ipc/bindings/tests/media_input.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/media/validators.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/validation/validation_context.h"
#include "media/ipc/value_lists.h"
#include "render_common/engine_interface_values.h"
#include "render_common/engine_tree_nodes.h"

namespace ipc::bindings::testing {

using render_common::TaggedPair;
using render_common::TaggedValue;

// Turns one byte string into either one message for a stub or one top-level struct for a reader.
// The Null classes are the implementations behind the stubs: they drop their arguments, and the
// methods that take a callback run it before they return, so a request that gets through also
// drives the reply path. FeedEngineInput takes the selecting bytes off the front, then hands the
// rest to FeedStub with a stub type, a Null class and the interface's info, or to ValidateAndRead
// with a validator and a reader. The Null classes have no fields, so no input leaves anything in
// them for the next.
class NullTripleHost : public TripleIdEventHost {
 public:
  void ReportPairWithText(int64_t, int64_t, std::optional<std::string>) override {}
  void ReportHandleWithList(IpcHandle, int64_t, std::vector<int64_t>, uint32_t, int32_t) override {}
  // The callback is run as an rvalue because a once-callback is used up by its run. The replying
  // methods of this class answer inside the call and store nothing for later.
  void QueryPairPlain(int64_t, int64_t, QueryPairPlainCallback callback) override { std::move(callback).Run(false); }
  void QueryPairPlainB(int64_t, int64_t, QueryPairPlainBCallback callback) override { std::move(callback).Run(false); }
  void QueryTripleWithValues(int64_t, int64_t, int64_t, std::unique_ptr<TaggedPair>, bool,
                             QueryTripleWithValuesCallback callback) override {
    std::move(callback).Run(false);
  }
  void OpenTripleChannel(int64_t, int64_t, int64_t, std::unique_ptr<TaggedPair>, bool, int64_t,
                         OpenTripleChannelCallback callback) override {
    // There is no pipe to give away here, so the reply gets a default-built endpoint. The callback
    // still has to run, or the reply with its endpoint field would not be written for this input.
    std::move(callback).Run(InterfaceEndpoint());
  }
  void ReportPairWithNode(int64_t, int64_t, TaggedValue, std::vector<TextNumberRecord>) override {}
  void ReportPairWithList(int64_t, int64_t, std::vector<int64_t>) override {}
  void QueryTripleWithNumbers(int64_t, int64_t, int64_t, std::unique_ptr<TaggedPair>, int32_t, bool, int32_t,
                              QueryTripleWithNumbersCallback callback) override {
    std::move(callback).Run(false);
  }
  void QueryTriple(int64_t, int64_t, int64_t, std::unique_ptr<TaggedPair>, QueryTripleCallback callback) override {
    std::move(callback).Run(false);
  }
  void QueryPair(int64_t, int64_t, std::unique_ptr<TaggedPair>, QueryPairCallback callback) override {
    std::move(callback).Run(false);
  }
  void ReportTriple(int64_t, int64_t, int64_t) override {}
  void ReportValue(int64_t) override {}
  void ReportTripleWithTextAndRecord(int64_t, int64_t, int64_t, std::optional<std::string>, WordAndListsRecord, bool,
                                     bool) override {}
  void NotifyA() override {}
  void ReportTripleWithText(int64_t, int64_t, int64_t, std::optional<std::string>) override {}
  void NotifyB() override {}
  void NotifyC() override {}
};

// Its thirteen methods take no callback, so whatever message reaches the sink, no answer comes
// from it.
class NullSignalSink : public StatusSignalSink {
 public:
  void SignalA() override {}
  void SetNumberWithValue(uint32_t, std::optional<ValidateSignalValueUnionVariant>) override {}
  // The endpoint is a by-value parameter and is not stored, so whatever it owns ends with the
  // call.
  void AttachRemote(InterfaceEndpoint) override {}
  void SetOwnedRecord(std::optional<TextNumberRecord>) override {}
  void SetNumberA(uint32_t) override {}
  void SetKindA(int32_t) override {}
  void SetKindB(int32_t) override {}
  void SetNumberB(uint32_t) override {}
  void SignalB() override {}
  void SetText(std::string) override {}
  void SignalC() override {}
  void SignalD() override {}
  void SignalE() override {}
};

// Implements five interfaces in one class, so that target 2 needs a single implementation type for
// its five stubs; a stub sees it through its own base. The three query methods answer with an
// empty text, the others return without doing anything.
class NullCaptureHosts : public ReceiverBindingHost, public RecordRemoteHost, public TextRequestHost,
                         public CaptureTextRecordSink, public HandleTextHost {
 public:
  void BindReceiverA(InterfaceEndpoint) override {}
  void BindReceiverB(InterfaceEndpoint) override {}
  void SetWordPair(WordPair) override {}
  void OpenRecordChannel() override {}
  void BindTextReceiver(std::string, InterfaceEndpoint) override {}
  void BindRecordWithRemote(TextNumberRecord, InterfaceEndpoint, InterfaceEndpoint) override {}
  void BindRecordReceiver(TextNumberRecord, InterfaceEndpoint) override {}
  void AttachRemoteWithFlag(InterfaceEndpoint, bool) override {}
  void AttachRemote(InterfaceEndpoint) override {}
  void CloseRecordChannel() override {}
  void QueryTextWithList(std::string, std::optional<std::vector<std::string>>,
                         QueryTextWithListCallback callback) override {
    std::move(callback).Run("");
  }
  void QueryWithoutArguments(QueryWithoutArgumentsCallback callback) override { std::move(callback).Run(""); }
  void QueryText(std::string, QueryTextCallback callback) override { std::move(callback).Run(""); }
  void SendTextRecord(int64_t, std::optional<std::string>, WordAndListsRecord, bool) override {}
  void SendValueA(uint64_t) override {}
  void SendValueB(uint64_t) override {}
  void SendElsewhere() override {}
  void OpenHandleChannel() override {}
  void SendThreeHandles(IpcHandle, uint32_t, IpcHandle, uint32_t, std::optional<std::string>, int64_t, IpcHandle,
                        int64_t) override {}
  void SendHandleWithText(IpcHandle, uint32_t, std::optional<std::string>, bool) override {}
};

// Serves the three engine stubs of target 3. A method with a callback answers at once, with false
// where the reply is a flag and an empty text where it is a text. The four Bind and Set methods at
// the end have no reply.
class NullEngineServices : public ValueMessageReplyInterface, public TextQueryInterface, public TextServiceInterface {
 public:
  void SendValueMessageWithRecords(std::string, std::vector<TextNumberRecord>, std::unique_ptr<render_common::ValueMessage>,
                                   bool, std::optional<std::string>, std::string,
                                   SendValueMessageWithRecordsCallback callback) override {
    std::move(callback).Run(false);
  }
  void SendValueMessage(std::string, std::unique_ptr<render_common::ValueMessage>, bool, std::optional<std::string>,
                        std::string, SendValueMessageCallback callback) override {
    std::move(callback).Run(false);
  }
  void OpenUrlWithEndpoints(std::string, std::unique_ptr<InterfaceEndpoint>, InterfaceEndpoint,
                            OpenUrlWithEndpointsCallback callback) override {
    std::move(callback).Run(false);
  }
  void QueryTwoTextsWithFlag(std::string, std::string, bool, QueryTwoTextsWithFlagCallback callback) override {
    std::move(callback).Run("");
  }
  void QueryTwoTexts(std::string, std::string, QueryTwoTextsCallback callback) override { std::move(callback).Run(""); }
  // The callback type is named through its interface because an unqualified name that two of the
  // bases declare would be ambiguous in this class.
  void QueryText(std::string, TextQueryInterface::QueryTextCallback callback) override { std::move(callback).Run(""); }
  void QueryDefault(QueryDefaultCallback callback) override { std::move(callback).Run(""); }
  void RequestTwoTextsWithFlag(std::string, std::string, bool, RequestTwoTextsWithFlagCallback callback) override {
    std::move(callback).Run("");
  }
  void RequestTwoTexts(std::string, std::string, RequestTwoTextsCallback callback) override {
    std::move(callback).Run("");
  }
  void RequestText(std::string, RequestTextCallback callback) override { std::move(callback).Run(""); }
  void RequestStateA(RequestStateACallback callback) override { std::move(callback).Run(""); }
  void RequestTextAlt(std::string, RequestTextAltCallback callback) override { std::move(callback).Run(""); }
  void RequestStateB(RequestStateBCallback callback) override { std::move(callback).Run(""); }
  void RequestStateC(RequestStateCCallback callback) override { std::move(callback).Run(""); }
  void BindRemoteA(InterfaceEndpoint) override {}
  void BindRemoteB(InterfaceEndpoint) override {}
  void SetLabel(std::string) override {}
  void SetIdList(std::vector<int32_t>) override {}
};

// Serves the three stubs of target 4, none of which has a replying method. The list and table
// pointers are dropped without being looked at, so it makes no difference here whether they are
// null.
class NullSinglePurposeSinks : public FlaggedListSink, public U64TableSink, public EndpointPairBinder {
 public:
  void PushFlaggedList(std::unique_ptr<media::FlaggedU64List>) override {}
  void PushValueTable(std::unique_ptr<media::ValueTable>) override {}
  void PushNamedValue(int64_t, std::string) override {}
  void BindEndpointPair(InterfaceEndpoint, InterfaceEndpoint) override {}
};

// Gives the tree node reader the shape of the other readers. ReadTreeNode fills a node that
// already exists, while ValidateAndRead is used below with readers that fill a unique_ptr, so the
// node is allocated first and its address passed on.
inline bool ReadOwnedTreeNode(const PayloadReader& r, uint64_t at, std::unique_ptr<render_common::TreeNode>* out) {
  *out = std::make_unique<render_common::TreeNode>();
  // On false, *out still owns the allocated node with whatever was read into it, so the result
  // tells whether the node counts, not the pointer.
  return render_common::ReadTreeNode(r, at, out->get());
}

// Takes any bytes of any length. The stub targets use up three bytes before the payload, the
// struct targets only the first, so a seed's prefix has to fit its target.
inline void FeedEngineInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no target to pick, and data[0] must not be read.
  if (size == 0) return;
  const uint8_t pick = data[0];
  // Bit 7 clear means validated: 0x05 validates and then reads a tagged pair, 0x85 goes straight
  // to the reader.
  const bool validated = (pick & 0x80) == 0;
  ++data;
  --size;
  // From here data and size no longer count the first byte. An input that ends early gets 0 for
  // the interface and the method, so a lone byte 0x02 still selects the first interface and its
  // method 0 with an empty payload.
  const uint8_t which = size > 0 ? data[0] : 0;
  const uint8_t method = size > 1 ? data[1] : 0;
  // With two bytes or fewer left the pointer is set to the end of the input and the size to 0.
  // Adding 2 regardless could step past the end, and size - 2 would wrap, as size_t is unsigned.
  const uint8_t* payload = size > 2 ? data + 2 : data + size;
  const size_t payload_size = size > 2 ? size - 2 : 0;
  using fuzzing::FeedStub;
  // The low four bits give 0 to 15, and the modulo folds 9 to 15 back onto 0 to 6. For example,
  // 0x0a is 10, and 10 % 9 picks target 1. Every value of the byte therefore reaches some case.
  switch ((pick & 0x0f) % 9) {
    case 0:
      // A target with a single interface ignores the interface byte but still steps over it, so
      // the method stays in the third byte of the input for all the stub targets.
      FeedStub<TripleIdEventHostStub, NullTripleHost>(TripleIdEventHostInfo(), method, validated, payload, payload_size);
      break;
    case 1:
      FeedStub<StatusSignalSinkStub, NullSignalSink>(StatusSignalSinkInfo(), method, validated, payload, payload_size);
      break;
    case 2:
      // The modulo is the number of interfaces in the group and has to grow with the cases: 7 % 5
      // is 2, the text request stub.
      switch (which % 5) {
        case 0:
          FeedStub<ReceiverBindingHostStub, NullCaptureHosts>(ReceiverBindingHostInfo(), method, validated, payload,
                                                              payload_size);
          break;
        case 1:
          FeedStub<RecordRemoteHostStub, NullCaptureHosts>(RecordRemoteHostInfo(), method, validated, payload,
                                                           payload_size);
          break;
        case 2:
          FeedStub<TextRequestHostStub, NullCaptureHosts>(TextRequestHostInfo(), method, validated, payload,
                                                          payload_size);
          break;
        case 3:
          FeedStub<CaptureTextRecordSinkStub, NullCaptureHosts>(CaptureTextRecordSinkInfo(), method, validated, payload,
                                                                payload_size);
          break;
        case 4:
          FeedStub<HandleTextHostStub, NullCaptureHosts>(HandleTextHostInfo(), method, validated, payload,
                                                         payload_size);
          break;
      }
      break;
    case 3:
      // Three interfaces here, so an interface byte of 2 or 5 picks the text service stub.
      switch (which % 3) {
        case 0:
          FeedStub<ValueMessageReplyInterfaceStub, NullEngineServices>(ValueMessageReplyInterfaceInfo(), method,
                                                                       validated, payload, payload_size);
          break;
        case 1:
          FeedStub<TextQueryInterfaceStub, NullEngineServices>(TextQueryInterfaceInfo(), method, validated, payload,
                                                               payload_size);
          break;
        case 2:
          FeedStub<TextServiceInterfaceStub, NullEngineServices>(TextServiceInterfaceInfo(), method, validated,
                                                                 payload, payload_size);
          break;
      }
      break;
    case 4:
      switch (which % 3) {
        case 0:
          FeedStub<FlaggedListSinkStub, NullSinglePurposeSinks>(FlaggedListSinkInfo(), method, validated, payload,
                                                                payload_size);
          break;
        case 1:
          FeedStub<U64TableSinkStub, NullSinglePurposeSinks>(U64TableSinkInfo(), method, validated, payload,
                                                             payload_size);
          break;
        case 2:
          FeedStub<EndpointPairBinderStub, NullSinglePurposeSinks>(EndpointPairBinderInfo(), method, validated,
                                                                   payload, payload_size);
          break;
      }
      break;
    case 5:
      // The struct targets pass data and size, not payload and payload_size: the struct starts
      // directly after the first byte. Bit 7 arrives inverted, as the wish to skip the validator.
      ValidateAndRead<std::unique_ptr<TaggedPair>>(&ValidateTaggedValuePairStruct, &render_common::ReadTaggedPair, data, size,
                                       !validated);
      break;
    case 6:
      ValidateAndRead<std::unique_ptr<render_common::LabelledItemSet>>(&ValidateLabelledItemSetStruct,
                                                           &render_common::ReadLabelledItemSet, data, size, !validated);
      break;
    case 7:
      ValidateAndRead<std::unique_ptr<media::ValueTable>>(&ValidateValueTable, &media::ReadValueTable, data, size, !validated);
      break;
    case 8:
      // Uses the adapter above, since ReadTreeNode itself does not fill a unique_ptr.
      ValidateAndRead<std::unique_ptr<render_common::TreeNode>>(&ValidateTreeNodeStruct, &ReadOwnedTreeNode, data, size, !validated);
      break;
  }
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_ENGINE_INPUT_H_
