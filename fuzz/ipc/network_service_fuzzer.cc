// Feeds arbitrary payloads to the stubs of the network service's interfaces. With bit 6 of the
// first byte clear, bits 0 to 5 pick the method of the control interface; with it set, bits 0 to
// 5 pick the interface (the network context's or one of the block's small ones) and the second
// byte its method. Bit 7 says whether the message passes the endpoint's validation first or goes
// straight to the stub with validation off, so the readers of the network-context setup, the
// loader-factory parameters, the cookie service's content rules, the site contexts and the
// origin maps see payloads no validator has checked. A setup or factory record that reads is
// written again and must read back equal.
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/logging.h"
#include "fuzz/ipc/stub_feed.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/service_block.h"

using namespace ipc::bindings;

namespace {

template <typename Record, typename Write, typename Read>
void CheckRoundTrip(Record& record, Write write, Read read) {
  Message again(0, 0);
  PayloadFragment f{&again};
  Record copy = std::move(record);
  write(copy, &f);
  PayloadReader reader(&again);
  Record back;
  CHECK(read(reader, kMessageHeaderSize, &back));
  CHECK(back == copy);
}

class ServiceSink : public NetworkServiceControlDefaults {
 public:
  void CreateNetworkContext(InterfaceEndpoint, std::optional<NetworkContextSetup> setup) override {
    if (!setup) return;
    // The fuzzed messages carry no handles: every endpoint and handle is empty.
    CHECK_EQ(setup->q0, IpcHandle{0});
    CheckRoundTrip(*setup, SerializeNetworkContextSetup,
                   static_cast<bool (*)(const PayloadReader&, uint64_t, NetworkContextSetup*)>(ReadNetworkContextSetup));
  }
  void ConfigureStubHostResolver(bool, bool, int32_t mode, std::optional<DohServerList>) override {
    CHECK(mode >= 0 && mode <= 2);
  }
  void SetKind(int32_t kind) override { CHECK(kind >= 0 && kind <= 3); }
  void SetOriginMaps(std::optional<OriginMapsRecord> maps) override {
    if (maps) CheckRoundTrip(*maps, SerializeOriginMapsRecord, ReadOriginMapsRecord);
  }
};

class ContextSink : public NetworkContextControlDefaults {
 public:
  void BindNewLoaderFactory(InterfaceEndpoint, std::optional<LoaderFactoryParams> params) override {
    if (!params) return;
    CHECK(!params->ep.valid());
    CheckRoundTrip(*params, SerializeLoaderFactoryParams,
                   static_cast<bool (*)(const PayloadReader&, uint64_t, LoaderFactoryParams*)>(ReadLoaderFactoryParams));
  }
};

void FeedSmall(uint32_t interface_pick, uint32_t method, bool validated, const uint8_t* data, size_t size) {
  switch (interface_pick % 11) {
    case 0: return fuzzing::FeedStub<NetworkContextControlStub, ContextSink>(NetworkContextControlInfo(), method, validated, data, size);
    case 1: return fuzzing::FeedStub<Int32NotifierStub, Int32NotifierDefaults>(Int32NotifierInfo(), method, validated, data, size);
    case 2: return fuzzing::FeedStub<TwoMethodReplyStub, TwoMethodReplyDefaults>(TwoMethodReplyInfo(), method, validated, data, size);
    case 3: return fuzzing::FeedStub<SingleReplyCallStub, SingleReplyCallDefaults>(SingleReplyCallInfo(), method, validated, data, size);
    case 4: return fuzzing::FeedStub<FiveMethodOriginStub, FiveMethodOriginDefaults>(FiveMethodOriginInfo(), method, validated, data, size);
    case 5: return fuzzing::FeedStub<TwoQueryStub, TwoQueryDefaults>(TwoQueryInfo(), method, validated, data, size);
    case 6: return fuzzing::FeedStub<RemoteRegistrationSinkStub, RemoteRegistrationSinkDefaults>(RemoteRegistrationSinkInfo(), method, validated, data, size);
    case 7: return fuzzing::FeedStub<PendingRemoteSinkStub, PendingRemoteSinkDefaults>(PendingRemoteSinkInfo(), method, validated, data, size);
    case 8: return fuzzing::FeedStub<ReceiverHandoffSinkStub, ReceiverHandoffSinkDefaults>(ReceiverHandoffSinkInfo(), method, validated, data, size);
    case 9: return fuzzing::FeedStub<UrlNoticeSinkStub, UrlNoticeSinkDefaults>(UrlNoticeSinkInfo(), method, validated, data, size);
    default: return fuzzing::FeedStub<TextRecordSinkStub, TextRecordSinkDefaults>(TextRecordSinkInfo(), method, validated, data, size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    SetBadMessageObserver([](const BadMessageReport&) {});
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  if (data[0] & 0x40) {
    if (size < 2) return 0;
    FeedSmall(data[0] & 0x3F, data[1], data[0] & 0x80, data + 2, size - 2);
    return 0;
  }
  fuzzing::FeedStub<NetworkServiceControlStub, ServiceSink>(NetworkServiceControlInfo(), data[0] & 0x3F,
                                                            data[0] & 0x80, data + 1, size - 1);
  return 0;
}
