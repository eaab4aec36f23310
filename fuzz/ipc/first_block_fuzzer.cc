// Feeds arbitrary payloads to the stubs of the first block's small interfaces: the storage-backed
// service's two, the single-method pair, the four receiving interfaces, the proxy-lookup client,
// the value and endpoint interfaces, the nine-method interface and the interfaces dispatched by
// this block. Bits 0 to 6 of the first byte pick the interface, the second byte its method; bit 7
// says whether the message passes the endpoint's validation first or goes straight to the stub
// with validation off, so the readers see payloads no validator has checked. A record that reads
// is written again and must read back equal.
#include <cstdint>
#include <cstring>

#include "base/logging.h"
#include "fuzz/ipc/stub_feed.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/endpoint.h"

using namespace ipc::bindings;

namespace {

template <typename Record, typename Write, typename Read>
void CheckRoundTrip(Record& record, Write write, Read read) {
  Message again(0, 0);
  PayloadFragment f{&again};
  write(record, &f);
  PayloadReader reader(&again);
  Record back;
  CHECK(read(reader, kMessageHeaderSize, &back));
  CHECK(back == record);
}

class ServiceSink : public ThreeMethodServiceInterfaceDefaults {
 public:
  void OnRecordPairWithRemote(EngineRecordR1 r1, TextPairRecord r2, InterfaceEndpoint) override {
    CheckRoundTrip(r1, SerializeEngineRecordR1, ReadEngineRecordR1);
    CheckRoundTrip(r2, SerializeTextPairRecord, ReadTextPairRecord);
  }
  void OnFlagsAndLists(FlagsAndListsRecord record) override {
    CheckRoundTrip(record, SerializeFlagsAndListsRecord, ReadFlagsAndListsRecord);
  }
};

class ProxyListSink : public ProxyLookupClientDefaults {
 public:
  void OnProxyLookupComplete(int32_t, std::optional<ProxyListRecord> proxies) override {
    if (proxies) CheckRoundTrip(*proxies, SerializeProxyListRecord, ReadProxyListRecord);
  }
};

class ReceivingDSink : public ReceivingInterfaceDDefaults {
 public:
  void Attach(int32_t kind, NetEndpointRecord, EngineValue4, TextEndpointRecord named, int32_t, InterfaceEndpoint,
              InterfaceEndpoint) override {
    CHECK(kind >= 0 && kind <= 5);
    CheckRoundTrip(named, SerializeTextEndpointRecord, ReadTextEndpointRecord);
  }
};

template <typename Stub, typename Sink>
void Feed(const InterfaceInfo* info, uint32_t method, bool validated, const uint8_t* data, size_t size) {
  fuzzing::FeedStub<Stub, Sink>(info, method, validated, data, size);
}

#define FEED(Interface) Feed<Interface##Stub, Interface##Defaults>(Interface##Info(), method, validated, data, size)

void FeedOne(uint32_t pick, uint32_t method, bool validated, const uint8_t* data, size_t size) {
  switch (pick % 25) {
    case 0: return Feed<ThreeMethodServiceInterfaceStub, ServiceSink>(ThreeMethodServiceInterfaceInfo(), method, validated, data, size);
    case 1: return FEED(RecordAndFlagReceiver);
    case 2: return FEED(EnumWithTimesInterface);
    case 3: return FEED(RemoteHandoverInterface);
    case 4: return FEED(ReceivingInterfaceA);
    case 5: return FEED(ReceivingInterfaceB);
    case 6: return FEED(ReceivingInterfaceC);
    case 7: return Feed<ReceivingInterfaceDStub, ReceivingDSink>(ReceivingInterfaceDInfo(), method, validated, data, size);
    case 8: return Feed<ProxyLookupClientStub, ProxyListSink>(ProxyLookupClientInfo(), method, validated, data, size);
    case 9: return FEED(Int32PairSignalInterface);
    case 10: return FEED(RemoteHandoffInterface);
    case 11: return FEED(RecordWithReceiverInterface);
    case 12: return FEED(UnionWithReceiverInterface);
    case 13: return FEED(EmptySignalInterface);
    case 14: return FEED(NineMethodInterface);
    case 15: return FEED(ThreeMethodRecordInterface);
    case 16: return FEED(DirectDispatchInterface);
    case 17: return FEED(HeadersAndRemotesInterface);
    case 18: return FEED(Int32StringInterface);
    case 19: return FEED(FourMethodStringInterface);
    case 20: return FEED(SiblingFourMethodInterface);
    case 21: return FEED(StringAndRemotesInterface);
    case 22: return FEED(ThreeMethodResourceInterface);
    case 23: return FEED(FlagValueInterface);
    default: return FEED(SiblingFlagValueInterface);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    SetBadMessageObserver([](const BadMessageReport&) {});
    return true;
  }();
  (void)quiet;
  if (size < 2) return 0;
  FeedOne(data[0] & 0x7f, data[1], (data[0] & 0x80) != 0, data + 2, size - 2);
  return 0;
}
