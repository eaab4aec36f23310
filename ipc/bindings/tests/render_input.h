// One arbitrary input for the rendering-engine stubs: the first byte picks the interface (bit 6),
// the method (the low six bits, modulo the count) and whether the message goes through an
// endpoint's validation first (bit 7) or straight to the stub, so the readers also meet payloads
// no validator has seen. The rest is the payload. Shared by the fuzzer and the corpus test.
//
// With bit 6 clear and bit 5 set, the low five bits pick instead: 0-2 a synchronous-query request
// (method 0-2), 3-5 a synchronous-query reply (method 0-2, through the reply validator when bit 7
// is set, then its reader), 6 the geometry and array readers over the payload.
//
// With bits 6 and 5 set, the low five bits pick one of the small interfaces (binders and texts,
// handle box, replies, pickled lists, process control, lookups, text exchange and hand-offs, the
// two dispatch styles, the interface requests, the pixel buffer updater, the region query, the id
// registry, the receiver-and-value, id entry and rect-and-remote interfaces, the GPU host and
// service, state update and endpoint setup interfaces), the next byte its method (low seven bits,
// modulo the count) and whether the
// payload is a request or a reply (bit 7); replies go through the reply validator when bit 7 of
// the first byte is set, then the method's reply reader.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_RENDER_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_RENDER_INPUT_H_

#include <cstdint>
#include <cstring>
#include <memory>

#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/render_gpu/bindings.h"
#include "ipc/bindings/render/array_readers.h"
#include "ipc/bindings/render/geometry_readers.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/core/core.h"

namespace ipc::bindings::testing {

// Answers every keyed call at once with an empty value.
class KeyedSink : public KeyedReplyInterface {
 public:
  // Running the callback through std::move uses it up inside the call, so no reply is still
  // pending when the next input arrives. The sink keeps no state of its own, which lets one static
  // instance serve every input.
  void ListKeys(ListKeysCallback c) override { std::move(c).Run({}); }
  void StoreRecord(KeyedRecordA, StoreRecordCallback c) override { std::move(c).Run(false); }
  void Clear(ClearCallback c) override { std::move(c).Run(0); }
  void Query(std::optional<KeyedValueB>, QueryCallback c) override { std::move(c).Run(false); }
  // The associated endpoint comes in by value and has no name, so it is gone once the call ends.
  // The caller is told false and nothing is kept to notify later. Attach, Watch and WatchMatching
  // treat theirs the same way.
  void QueryAndWatch(std::optional<KeyedValueB>, PendingAssociated,
                     QueryAndWatchCallback c) override {
    std::move(c).Run(false);
  }
  // The one method of this sink without a callback. There is no reply to send, so a message for it
  // needs no responder.
  void Forget(std::string) override {}
  void QueryEntry(std::optional<KeyedValueB>, uint32_t, std::optional<KeyedRecordC>,
                  QueryEntryCallback c) override {
    std::move(c).Run(false);
  }
  void GetEntry(std::string, uint32_t, std::optional<KeyedRecordC>, GetEntryCallback c) override {
    std::move(c).Run(false);
  }
  void Get(std::string, GetCallback c) override { std::move(c).Run({}); }
  void Put(std::string, std::vector<uint8_t>, uint32_t, PutCallback c) override {
    std::move(c).Run(false);
  }
  void Watch(std::string, PendingAssociated, WatchCallback c) override { std::move(c).Run(false); }
  void Has(std::string, HasCallback c) override { std::move(c).Run(false); }
  void GetRange(std::string, uint32_t, std::optional<KeyedRecordC>, GetRangeCallback c) override {
    std::move(c).Run({});
  }
  void Remove(std::string, RemoveCallback c) override { std::move(c).Run(false); }
  void Append(std::string, std::vector<uint8_t>, AppendCallback c) override { std::move(c).Run(0); }
  void Attach(PendingAssociated, KeyedRecordD, AttachCallback c) override {
    std::move(c).Run(false);
  }
  void WatchMatching(std::optional<KeyedValueB>, PendingAssociated,
                     WatchMatchingCallback c) override {
    std::move(c).Run(false);
  }
};

class TokenSinkForInput : public TokenReceiverInterface {
 public:
  void ReceiveToken(const Token&) override {}
};

// All three methods take a callback and run it before returning, which is why FeedSyncQueryInput
// can mark each of its requests as expecting a response without looking at the method's table
// entry.
class SyncQuerySink : public SyncQueryInterface {
 public:
  void GetValue(GetValueCallback c) override { std::move(c).Run(0); }
  void GetValueAndTokens(GetValueAndTokensCallback c) override {
    std::move(c).Run(0, Token{1, 1}, Token{1, 1}, Token{1, 1});
  }
  void ThirdQuery(ThirdQueryCallback c) override { std::move(c).Run(false); }
};

// Every pointer field of the payload's first 64 bytes through each reader.
inline void FeedGeometryReaders(const PayloadReader& r, uint32_t at) {
  // Seven offsets, at + 8 to at + 56, each handed to all of the readers whatever the bytes there
  // mean. The payload's size is not consulted, so with a 16-byte payload the offsets from at + 16
  // on lie beyond the payload and reach the readers too. Results are ignored; the point is to run
  // the reading code.
  for (uint64_t field = at + 8; field < at + 64; field += 8) {
    // The outputs are declared inside the loop so that each offset starts from fresh values and
    // nothing read at one offset carries over to the next.
    RectValue rect;
    render::FloatRect float_rect;
    render::IntSize int_size;
    uint64_t id = 0;
    std::vector<int32_t> kinds;
    std::vector<float> floats;
    std::vector<render::OptionalShort> shorts;
    render::IntKeyedMap map;
    render::ReadIntRect(r, field, &rect);
    render::ReadFloatRect(r, field, &float_rect);
    render::ReadIntSize(r, field, &int_size);
    render::ReadIdStruct(r, field, true, &id);
    render::ReadKindArray(r, field, 36, &kinds);
    render::ReadFloatArray(r, field, &floats);
    render::ReadOptionalShortArray(r, field, &shorts);
    render::ReadIntKeyedMap(r, field, nullptr, &map);
    std::vector<uint64_t> values;
    render::ReadNullableValueArray(r, field, &values);
  }
  // The records at every 8-aligned offset of the first 64 bytes.
  for (uint64_t record = at; record < at + 64; record += 8) {
    // These readers are given the offset of a record itself, not of a field that points to one, so
    // this loop starts at the payload's first byte and makes eight turns where the one above makes
    // seven.
    render::TwoTimeRecord two;
    render::FourTimeRecord four;
    render::RectWithIdRecord rect_with_id;
    render::RectListRecord rect_list;
    render::ThreeTimeRecord three;
    render::LayerGeometryRecord layer;
    render::SequencedIdRecord sequenced;
    render::SurfaceStateRecord surface;
    render::ReadTwoTimeRecord(r, record, &two);
    render::ReadFourTimeRecord(r, record, &four);
    render::ReadRectWithIdRecord(r, record, &rect_with_id);
    render::ReadRectListRecord(r, record, &rect_list);
    render::ReadThreeTimeRecord(r, record, &three);
    render::ReadLayerGeometryRecord(r, record, &layer);
    render::ReadSequencedIdRecord(r, record, &sequenced);
    render::ReadSurfaceStateRecord(r, record, &surface);
  }
}

// Takes the low five bits of the input's first byte as pick, and the bytes after it as payload.
// Example: first byte 0xA4 has bit 7 set and pick 4, so it is a reply, for method 4 % 3 = 1, and
// goes through the reply validator before its reader. First byte 0x21 is a request for the same
// method, given straight to the stub.
inline void FeedSyncQueryInput(uint8_t pick, bool validated, const uint8_t* data, size_t size) {
  const InterfaceInfo* info = SyncQueryInterfaceInfo();
  const bool reply = pick >= 3 && pick < 6;
  // Every pick from 6 to 31 ends here, not just 6, so no value of the five bits is wasted. The
  // validated flag has no effect on this path.
  if (pick >= 6) {
    // The readers are called directly on the payload and no method is dispatched, so the id and
    // flags are left at zero. The message serves only as the buffer that PayloadReader reads from.
    Message message(0, 0);
    const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
    // The copy goes to the offset that Allocate returned, so it has to follow the allocation. An
    // input of a single byte leaves size at 0, with data pointing just past the input, and then
    // nothing is copied.
    if (size) std::memcpy(message.data() + at, data, size);
    FeedGeometryReaders(PayloadReader(&message), at);
    return;
  }
  // The modulo folds requests 0-2 and replies 3-5 onto the same three table entries, so picks 1
  // and 4 name the same method. The table must hold at least three methods.
  const MethodValidation& method = info->methods[pick % 3];
  Message message(method.method_id, reply ? kMessageIsResponse : kMessageExpectsResponse);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
  if (size) std::memcpy(message.data() + at, data, size);
  if (reply) {
    // A reply that fails validation is dropped before any reader sees it. With validated false the
    // check is skipped and the reader has to cope with the raw bytes by itself.
    if (validated && !SyncQueryInterfaceReplyValidator(&message)) return;
    PayloadReader r(&message);
    // The reader must fit the method chosen above, since each reply has its own parameter type.
    // The last branch needs no test because only three table entries can be picked.
    if (method.method_id == kSyncQueryInterface_GetValueId) {
      SyncQueryInterface_GetValue_ResponseParams out;
      ReadSyncQueryInterface_GetValue_ResponseParams(r, &out);
    } else if (method.method_id == kSyncQueryInterface_GetValueAndTokensId) {
      SyncQueryInterface_GetValueAndTokens_ResponseParams out;
      ReadSyncQueryInterface_GetValueAndTokens_ResponseParams(r, &out);
    } else {
      SyncQueryInterface_ThirdQuery_ResponseParams out;
      ReadSyncQueryInterface_ThirdQuery_ResponseParams(r, &out);
    }
    return;
  }
  // Built on the first request and reused for all later ones, in dependency order: the stub points
  // at the sink, and the endpoint is started on the stub. Statics are destroyed in reverse order,
  // so the endpoint goes before the stub it refers to. Anything the endpoint remembers carries
  // over from one input to the next.
  static SyncQuerySink sink;
  static SyncQueryInterfaceStub stub(&sink);
  static std::shared_ptr<Endpoint> end = [] {
    auto e = Endpoint::Create(0, SyncQueryInterfaceInfo(), nullptr);
    e->Start(&stub);
    return e;
  }();
  if (validated) {
    // Dispatch takes the message over, so it must not be touched afterwards. The direct path below
    // only lends the stub a pointer, and passes the endpoint as the responder that the sink's
    // answer goes back through.
    end->Dispatch(std::move(message), 0);
  } else {
    stub.AcceptWithResponder(&message, end);
  }
}

// Every one-way call is dropped and every reply sent empty.
class SmallInterfacesSink : public EndpointNumberInterface, public GenericBinderInterface,
                            public NamedBinderInterface, public TextSinkInterface, public TextNoticeInterface,
                            public HandleBoxInterface, public TwoReplyInterface, public FiveMethodInterface,
                            public PickledRecordsInterface, public ProcessControlInterface,
                            public LookupInterface, public TextExchangeInterface,
                            public RecordAndTextsInterface, public ReceiverBinderInterface,
                            public RenderRemoteHandoffInterface, public TextWithItemsInterface,
                            public TextPairInterface, public PluginQueryInterface, public NamedListReceiver,
                            public SequentialIdInterface, public InterfaceRequestsInterface,
                            public InterfaceBrokerInterface, public PixelBufferUpdaterInterface,
                            public RegionQueryInterface, public IdRegistryInterface,
                            public ReceiverAndValueInterface, public IdEntryInterface,
                            public RectAndRemoteInterface {
 public:
  // Endpoint arguments arrive by value and end with the call. A bare IpcHandle does not close
  // itself that way, so the methods below that receive one close it by hand; a new method taking
  // such a handle has to do the same.
  void AttachReceiver(InterfaceEndpoint) override {}
  void SetBoxedValue(int64_t) override {}
  void SetEntries(PairId, std::vector<IdRectEntry>) override {}
  void SetValueAndTime(PairId, int32_t, int64_t) override {}
  void SetWord(uint32_t) override {}
  void PulseFirst() override {}
  void PulseSecond() override {}
  void SubmitText(std::string) override {}
  void RegisterId(PairId, bool) override {}
  void DropId(PairId) override {}
  void SetIdLabel(PairId, std::string) override {}
  // The three handles are plain values inside the record, so dropping the record would leave them
  // open, and a long fuzzing run would pile them up. A zero handle means none was passed and is
  // skipped.
  void CreateWithParams(IdRegistryParams params) override {
    for (IpcHandle h : {params.first_pipe, params.second_pipe, params.plain_handle})
      if (h) core::Close(h);
  }
  void CreateEndpoints(PairId, InterfaceEndpoint, InterfaceEndpoint) override {}
  void CreateEndpointsWithParent(PairId, std::optional<PairId>, InterfaceEndpoint, InterfaceEndpoint) override {}
  void LinkIds(PairId, PairId) override {}
  void UnlinkIds(PairId, PairId) override {}
  void AdoptRegistryRemote(InterfaceEndpoint) override {}
  void AdoptRegistryReceiver(InterfaceEndpoint) override {}
  void SetTime(int64_t) override {}
  void Flush() override {}
  void SetValueForId(uint32_t, PairId) override {}
  void SetFlags(FiveFlagsRecord) override {}
  void SetTimePair(int64_t, int64_t) override {}
  void QueryIdKnown(PairId, QueryIdKnownCallback c) override { std::move(c).Run(false); }
  void SetRecordList(std::vector<RegistryListEntry>) override {}
  void SetValueListAndTime(std::vector<uint64_t>, int64_t) override {}
  void SubmitSequencedId(RegistrySequencedId, std::optional<SubmittedObject>, bool) override {}
  void ResolveIdLabel(PairId, ResolveIdLabelCallback c) override { std::move(c).Run(std::nullopt); }
  void CountIds(CountIdsCallback c) override { std::move(c).Run(0); }
  void SetFactorRecord(FactorRecord) override {}
  void SubmitRectAndRemote(std::optional<ValidateSubmittedContentUnionVariant>, std::optional<SubmittedObject>,
                           SubmittedRect, InterfaceEndpoint) override {}
  void SetPixelBuffer(Size, SharedRegion) override {}
  void DrawDamage(Rect, DrawDamageCallback c) override { std::move(c).Run(); }
  void RequestRegion(int32_t, int32_t, RequestRegionCallback c) override { std::move(c).Run(SharedRegion()); }
  void BindNumberedEndpoint(int32_t, PendingAssociated) override {}
  void Ping(PingCallback c) override { std::move(c).Run(); }
  void BindGenericReceiver(std::optional<GenericReceiverWire>) override {}
  void SignalA() override {}
  void BindReceiver(InterfaceEndpoint) override {}
  void SignalB() override {}
  void BindNamedPipe(std::string, InterfaceEndpoint) override {}
  void BindGenericReceiverA(std::optional<GenericReceiverWire>) override {}
  void BindGenericReceiverB(std::optional<GenericReceiverWire>) override {}
  void SetNumber(int32_t) override {}
  void SendText(std::string) override {}
  void SendNotice(std::string) override {}
  // Two separate things can be missing: the box itself, and the handle inside a box that is
  // present. Both are tested before closing, in that order, because the handle can only be looked
  // at once the box is known to exist.
  void SendHandleBox(std::optional<HandleBoxRecord> box, InterfaceEndpoint) override {
    if (box && box->handle) core::Close(box->handle);
  }
  void QueryReply(QueryReplyCallback c) override { std::move(c).Run(false); }
  void SetNumberWithReply(int32_t, SetNumberWithReplyCallback c) override { std::move(c).Run(); }
  void FirstSignal() override {}
  void SecondSignal() override {}
  void ThirdSignal() override {}
  void FourthSignal() override {}
  void FifthSignal() override {}
  void SendPickledList(std::vector<render::StreamRecord>) override {}
  void BindReceiverAndRemote(InterfaceEndpoint, InterfaceEndpoint) override {}
  // The handle belongs to the sink once the call is made, so it is closed here; zero stands for no
  // handle. The endpoint beside it needs no such step.
  void SetHandleAndRemote(IpcHandle handle, InterfaceEndpoint) override {
    if (handle) core::Close(handle);
  }
  void SetKindAndNumber(int32_t, double) override {}
  void SetKindAndTimes(int32_t, ProcessTimeValue, std::optional<ProcessTimeValue>, uint64_t) override {}
  void SetFlagA(bool) override {}
  void SetExternalRecord(ProcessExternalRecord) override {}
  void SetCount(uint32_t) override {}
  void SetCodecMaps(std::unique_ptr<render::CodecMapsRecord>) override {}
  void SetFlagB(bool) override {}
  void QueryState(QueryStateCallback c) override { std::move(c).Run(0, false); }
  void SetTwoInts(int32_t, int32_t) override {}
  void Notify() override {}
  void SetFlagC(bool) override {}
  void SetFlagD(bool) override {}
  void SetFlagE(bool) override {}
  void SetUserAgent(std::string, std::optional<UserAgentMetadataWire>, std::vector<std::string>,
                    std::optional<StringListHolder>) override {}
  void LookupFirst(std::string, LookupFirstCallback c) override { std::move(c).Run(std::nullopt); }
  void LookupRecord(std::string, LookupRecordCallback c) override { std::move(c).Run(std::nullopt); }
  void QuerySecond(QuerySecondCallback c) override { std::move(c).Run(0); }
  void QueryThird(QueryThirdCallback c) override { std::move(c).Run(0); }
  void QueryFourth(QueryFourthCallback c) override { std::move(c).Run(0); }
  void QueryFifth(QueryFifthCallback c) override { std::move(c).Run(0); }
  void LookupText(std::string, LookupTextCallback c) override { std::move(c).Run(std::nullopt); }
  void LookupRecordAndText(std::string, LookupRecordAndTextCallback c) override {
    std::move(c).Run(std::nullopt, std::nullopt);
  }
  // Sends the received text back instead of an empty value, so here the reply is built from bytes
  // of the input and its length varies with them.
  void ExchangeText(std::string text, ExchangeTextCallback c) override { std::move(c).Run(text); }
  void SetEnabled(bool) override {}
  void PostText(std::string) override {}
  void SetOptionalRecord(std::optional<HeldRecordHolder>) override {}
  void SetTexts(std::string, std::string) override {}
  void BindReceiverA(InterfaceEndpoint) override {}
  void BindReceiverB(InterfaceEndpoint) override {}
  void BindReceiverC(InterfaceEndpoint) override {}
  void BindReceiverD(InterfaceEndpoint) override {}
  void BindReceiverE(InterfaceEndpoint) override {}
  void BindReceiverF(InterfaceEndpoint) override {}
  void HandOffRemote(InterfaceEndpoint) override {}
  void SendTextWithList(std::string, std::optional<StringListHolder>) override {}
  void SendTextPair(std::string, std::string) override {}
  void GetPluginInfo(std::string, std::string, GetPluginInfoCallback c) override {
    std::move(c).Run(false, PluginInfoWire{}, "");
  }
  void QueryWithUrls(int32_t, int32_t, bool, int32_t, std::string, std::string, bool,
                     QueryWithUrlsCallback c) override {
    std::move(c).Run(false);
  }
  void QueryWithValues(PluginValue, PluginValuePair, std::optional<PluginValue>,
                       QueryWithValuesCallback c) override {
    std::move(c).Run(0);
  }
  void SendRecord(NamedListRecord) override {}
  void SendList(std::string, std::vector<NamedListEntry>) override {}
  void Count(CountCallback c) override { std::move(c).Run(0); }
  void BindNamed(std::string, InterfaceEndpoint) override {}
  void Store(std::string, uint64_t, StoreCallback c) override { std::move(c).Run(false); }
  void Find(std::string, FindCallback c) override { std::move(c).Run(std::nullopt); }
  void AttachRemote(PendingAssociated) override {}
  void BindInterface(std::string, PendingAssociated) override {}
  void GetInterface(InterfaceNameWire) override {}
};

// The GPU host and service, state update and endpoint setup interfaces: one-way calls dropped,
// replies sent empty (their defaults).
class GpuHostSideSink : public GpuHostSideInterfaceDefaults {};
class GpuServiceSink : public GpuServiceInterfaceDefaults {};
class StateUpdateSink : public StateUpdateInterfaceDefaults {};
class EndpointSetupSink : public EndpointSetupInterfaceDefaults {
 public:
  // Overridden because the record carries a bare handle that has to be closed after use. The other
  // methods of this interface keep their inherited defaults.
  void SubmitSetupRecord(EndpointSetupRecord record) override {
    if (record.receiver) core::Close(record.receiver);
  }
};

// The reply reader of each method with a reply.
#define BRONTILE_READ_REPLY(Iface, Method)                        \
  if (id == k##Iface##_##Method##Id) {                            \
    Iface##_##Method##_ResponseParams out;                        \
    Read##Iface##_##Method##_ResponseParams(r, &out);             \
    return;                                                       \
  }
// Each macro line expands to an if that fills a local result and returns, so at most one reader
// runs. Matching is by method id alone, without the interface. A method with no reply has no line
// here, so its id falls through the whole list and nothing is read; the caller then still runs the
// array readers. A new method with a reply needs its own line.
inline void ReadSmallInterfaceReply(uint32_t id, PayloadReader& r) {
  BRONTILE_READ_REPLY(GenericBinderInterface, Ping)
  BRONTILE_READ_REPLY(TwoReplyInterface, QueryReply)
  BRONTILE_READ_REPLY(TwoReplyInterface, SetNumberWithReply)
  BRONTILE_READ_REPLY(ProcessControlInterface, QueryState)
  BRONTILE_READ_REPLY(LookupInterface, LookupFirst)
  BRONTILE_READ_REPLY(LookupInterface, LookupRecord)
  BRONTILE_READ_REPLY(LookupInterface, QuerySecond)
  BRONTILE_READ_REPLY(LookupInterface, QueryThird)
  BRONTILE_READ_REPLY(LookupInterface, QueryFourth)
  BRONTILE_READ_REPLY(LookupInterface, QueryFifth)
  BRONTILE_READ_REPLY(LookupInterface, LookupText)
  BRONTILE_READ_REPLY(LookupInterface, LookupRecordAndText)
  BRONTILE_READ_REPLY(TextExchangeInterface, ExchangeText)
  BRONTILE_READ_REPLY(PluginQueryInterface, GetPluginInfo)
  BRONTILE_READ_REPLY(PluginQueryInterface, QueryWithUrls)
  BRONTILE_READ_REPLY(PluginQueryInterface, QueryWithValues)
  BRONTILE_READ_REPLY(PixelBufferUpdaterInterface, DrawDamage)
  BRONTILE_READ_REPLY(RegionQueryInterface, RequestRegion)
  BRONTILE_READ_REPLY(IdRegistryInterface, QueryIdKnown)
  BRONTILE_READ_REPLY(IdRegistryInterface, ResolveIdLabel)
  BRONTILE_READ_REPLY(IdRegistryInterface, CountIds)
  BRONTILE_READ_REPLY(GpuHostSideInterface, QueryText)
  BRONTILE_READ_REPLY(GpuServiceInterface, EstablishChannel)
  BRONTILE_READ_REPLY(GpuServiceInterface, AttachHandle)
  BRONTILE_READ_REPLY(GpuServiceInterface, ConfigureSized)
  BRONTILE_READ_REPLY(GpuServiceInterface, SubmitHandleRecord)
  BRONTILE_READ_REPLY(GpuServiceInterface, QueryServiceState)
  BRONTILE_READ_REPLY(GpuServiceInterface, QueryModeValues)
  BRONTILE_READ_REPLY(GpuServiceInterface, QueryNamedRects)
  BRONTILE_READ_REPLY(GpuServiceInterface, SetFlagWithReply)
  BRONTILE_READ_REPLY(StateUpdateInterface, QueryStateSync)
}
#undef BRONTILE_READ_REPLY

// Ties together the two ways into one interface: stub is called directly, while end is an endpoint
// already started on that same stub, so both end in the same sink. The entry does not own info or
// stub; both must outlive it.
struct SmallInterfaceEntry {
  const InterfaceInfo* info;
  MessageReceiver* stub;
  std::shared_ptr<Endpoint> end;
};

// The position in this list is what an input's low five bits select, so the order is part of the
// input format: inserting or moving an entry changes what existing corpus inputs mean. There are
// 32 entries, exactly as many as five bits can name, so a 33rd could not be reached without
// changing the format.
inline std::vector<SmallInterfaceEntry>& SmallInterfaceEntries() {
  static SmallInterfacesSink sink;
  // The list is built once, on first use. The static is only a pointer and the list is never
  // freed, so the references and raw stub pointers handed out stay valid until the process ends.
  static std::vector<SmallInterfaceEntry>* entries = [] {
    auto* list = new std::vector<SmallInterfaceEntry>;
    // The endpoint is started before it is moved into the list, so no entry is ever visible with
    // an endpoint that has no receiver.
    auto add = [list](const InterfaceInfo* info, MessageReceiver* stub) {
      auto end = Endpoint::Create(0, info, nullptr);
      end->Start(stub);
      list->push_back({info, stub, std::move(end)});
    };
    // Index 0, picked by first byte 0x60 or, with validation, 0xE0. The 28 entries from here to
    // RectAndRemoteInterface share the one sink, which implements all of their interfaces.
    add(EndpointNumberInterfaceInfo(), new EndpointNumberInterfaceStub(&sink));
    add(GenericBinderInterfaceInfo(), new GenericBinderInterfaceStub(&sink));
    add(NamedBinderInterfaceInfo(), new NamedBinderInterfaceStub(&sink));
    add(TextSinkInterfaceInfo(), new TextSinkInterfaceStub(&sink));
    add(TextNoticeInterfaceInfo(), new TextNoticeInterfaceStub(&sink));
    add(HandleBoxInterfaceInfo(), new HandleBoxInterfaceStub(&sink));
    add(TwoReplyInterfaceInfo(), new TwoReplyInterfaceStub(&sink));
    add(FiveMethodInterfaceInfo(), new FiveMethodInterfaceStub(&sink));
    add(PickledRecordsInterfaceInfo(), new PickledRecordsInterfaceStub(&sink));
    add(ProcessControlInterfaceInfo(), new ProcessControlInterfaceStub(&sink));
    add(LookupInterfaceInfo(), new LookupInterfaceStub(&sink));
    add(TextExchangeInterfaceInfo(), new TextExchangeInterfaceStub(&sink));
    add(RecordAndTextsInterfaceInfo(), new RecordAndTextsInterfaceStub(&sink));
    add(ReceiverBinderInterfaceInfo(), new ReceiverBinderInterfaceStub(&sink));
    add(RenderRemoteHandoffInterfaceInfo(), new RenderRemoteHandoffInterfaceStub(&sink));
    add(TextWithItemsInterfaceInfo(), new TextWithItemsInterfaceStub(&sink));
    add(TextPairInterfaceInfo(), new TextPairInterfaceStub(&sink));
    add(PluginQueryInterfaceInfo(), new PluginQueryInterfaceStub(&sink));
    add(NamedListReceiverInfo(), new NamedListReceiverStub(&sink));
    add(SequentialIdInterfaceInfo(), new SequentialIdInterfaceStub(&sink));
    add(InterfaceRequestsInterfaceInfo(), new InterfaceRequestsInterfaceStub(&sink));
    add(InterfaceBrokerInterfaceInfo(), new InterfaceBrokerInterfaceStub(&sink));
    add(PixelBufferUpdaterInterfaceInfo(), new PixelBufferUpdaterInterfaceStub(&sink));
    add(RegionQueryInterfaceInfo(), new RegionQueryInterfaceStub(&sink));
    add(IdRegistryInterfaceInfo(), new IdRegistryInterfaceStub(&sink));
    add(ReceiverAndValueInterfaceInfo(), new ReceiverAndValueInterfaceStub(&sink));
    add(IdEntryInterfaceInfo(), new IdEntryInterfaceStub(&sink));
    add(RectAndRemoteInterfaceInfo(), new RectAndRemoteInterfaceStub(&sink));
    // Indexes 28 to 31 each get a sink object of their own, as these interfaces are not part of
    // the shared sink. First byte 0x7C has low five bits 28 and so lands on this entry.
    add(GpuHostSideInterfaceInfo(), new GpuHostSideInterfaceStub(new GpuHostSideSink));
    add(GpuServiceInterfaceInfo(), new GpuServiceInterfaceStub(new GpuServiceSink));
    add(StateUpdateInterfaceInfo(), new StateUpdateInterfaceStub(new StateUpdateSink));
    add(EndpointSetupInterfaceInfo(), new EndpointSetupInterfaceStub(new EndpointSetupSink));
    return list;
  }();
  return *entries;
}

// The array readers over every 8-aligned offset of the payload's first 64 bytes.
inline void FeedArrayReaders(const PayloadReader& r, uint32_t at) {
  // Eight offsets, at to at + 56, tried with every reader regardless of what the payload was meant
  // to be. As in FeedGeometryReaders, the payload's length does not shorten the loop.
  for (uint64_t array = at; array < at + 64; array += 8) {
    std::vector<int32_t> kinds;
    std::vector<std::vector<int32_t>> nested;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    render::IntToStringMap map;
    std::vector<render::StreamRecord> streams;
    render::ReadKindArray23(r, array, &kinds);
    render::ReadNestedIntArrays(r, array, &nested);
    render::ReadNumberPairArray(r, array, &pairs);
    render::ReadIntToStringMap(r, array, &map);
    render::ReadPickledList(r, array, &streams);
    render::ModeValueMap modes;
    std::vector<render::ValueFlagEntry> flags;
    // Owned by this turn of the loop, so a record that was read is destroyed before the next
    // offset is tried.
    std::unique_ptr<render::RecordWithOwnedHandle> owned;
    render::TwoWayIntUnion choice;
    render::ReadModeValueMap(r, array, &modes);
    render::ReadValueFlagArray(r, array, &flags);
    render::ReadRecordWithOwnedHandle(r, array, &owned);
    render::ReadTwoWayIntUnion(r, array, &choice);
  }
}

// Here data starts at the second byte of the input, the one that names the method and direction.
// An input that ends after its first byte has no method to pick and does nothing.
inline void FeedSmallInterfaceInput(uint8_t pick, bool validated, const uint8_t* data, size_t size) {
  if (size < 1) return;
  std::vector<SmallInterfaceEntry>& entries = SmallInterfaceEntries();
  // With 32 entries the modulo changes nothing for a five-bit pick; it keeps the index in range if
  // the list gets shorter. The entry is bound by reference, so the endpoint's shared pointer is
  // not copied.
  const SmallInterfaceEntry& entry = entries[pick % entries.size()];
  const bool reply = data[0] & 0x80;
  // Example: second byte 0x85 means a reply, with method number 5; for an interface with two
  // methods that becomes 5 % 2 = 1. Both values must be taken from data[0] before the pointer
  // moves on to the payload.
  const MethodValidation& method = entry.info->methods[(data[0] & 0x7F) % entry.info->method_count];
  ++data;
  --size;
  // For a request, the flag follows the same method.response test that later chooses between
  // AcceptWithResponder and Accept. Keep the two in step, so that a message marked as expecting a
  // response also gets a responder.
  const uint32_t flags = reply ? kMessageIsResponse : (method.response ? kMessageExpectsResponse : 0);
  // Only payload bytes are filled in from here on. No handles are attached to the message, so any
  // reference to one in the payload comes purely from the input.
  Message message(method.method_id, flags);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
  if (size) std::memcpy(message.data() + at, data, size);
  if (reply) {
    // A rejected reply skips both the method's reader and the array readers. Without validation
    // both always run, on whatever bytes came in.
    if (validated && !ValidateResponseForInterface(&message, entry.info)) return;
    PayloadReader r(&message);
    ReadSmallInterfaceReply(method.method_id, r);
    FeedArrayReaders(r, at);
    return;
  }
  if (validated) {
    entry.end->Dispatch(std::move(message), 0);
  } else if (method.response) {
    entry.stub->AcceptWithResponder(&message, entry.end);
  } else {
    entry.stub->Accept(&message);
  }
}

// The entry point for a whole input. Bits 6 and 5 of the first byte choose the route: 01 the
// synchronous queries, 11 the small interfaces, 10 the keyed interface and 00 the token receiver,
// the last two being handled below. An empty input is ignored, as there is no byte to route by.
inline void FeedRenderInput(const uint8_t* data, size_t size) {
  if (size < 1) return;
  // Tests both bits together, since bit 5 alone would also catch the small interfaces. The masked
  // bit 7 turns into a bool at the call, so 0x80 arrives as true.
  if ((data[0] & 0x60) == 0x20) return FeedSyncQueryInput(data[0] & 0x1F, data[0] & 0x80, data + 1, size - 1);
  if ((data[0] & 0x60) == 0x60) {
    return FeedSmallInterfaceInput(data[0] & 0x1F, data[0] & 0x80, data + 1, size - 1);
  }
  const bool keyed = data[0] & 0x40;
  const bool validated = data[0] & 0x80;
  const InterfaceInfo* info = keyed ? KeyedReplyInterfaceInfo() : TokenReceiverInterfaceInfo();
  // Both patterns with bit 5 set have already returned, so the masked number is at most 31.
  // Example: first byte 0x42 takes the keyed interface without validation and the method at index
  // 2 modulo the count.
  const MethodValidation& method = info->methods[(data[0] & 0x3F) % info->method_count];
  ++data;
  --size;
  Message message(method.method_id, method.response ? kMessageExpectsResponse : 0);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
  if (size) std::memcpy(message.data() + at, data, size);

  // Sinks, stubs and endpoints for both interfaces are set up on the first input that gets this
  // far, whichever of the two it picks. The endpoints below are started on these stubs, so the
  // stubs must be declared first.
  static KeyedSink keyed_sink;
  static TokenSinkForInput token_sink;
  static KeyedReplyInterfaceStub keyed_stub(&keyed_sink);
  static TokenReceiverInterfaceStub token_stub(&token_sink);
  // The two stubs have unrelated pointer types, which the conditional operator cannot combine.
  // Casting one to the shared base lets the other convert to it.
  MessageReceiver* stub = keyed ? static_cast<MessageReceiver*>(&keyed_stub) : &token_stub;
  // Endpoints without a pipe: replies go nowhere.
  static std::shared_ptr<Endpoint> keyed_end = [] {
    auto end = Endpoint::Create(0, KeyedReplyInterfaceInfo(), nullptr);
    end->Start(&keyed_stub);
    return end;
  }();
  static std::shared_ptr<Endpoint> token_end = [] {
    auto end = Endpoint::Create(0, TokenReceiverInterfaceInfo(), nullptr);
    end->Start(&token_stub);
    return end;
  }();
  const std::shared_ptr<Endpoint>& end = keyed ? keyed_end : token_end;
  // The validated route hands the message to the endpoint, which ends its use here. The other two
  // give the stub a pointer to it, choosing the call by whether the method has a reply; the
  // endpoint is then needed only as the responder.
  if (validated) {
    end->Dispatch(std::move(message), 0);
  } else if (method.response) {
    stub->AcceptWithResponder(&message, end);
  } else {
    stub->Accept(&message);
  }
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_RENDER_INPUT_H_
