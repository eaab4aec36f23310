// Feeds arbitrary payloads to the network-service control interface's stub. The first byte picks
// the method (bits 0 to 5) and whether the message passes the endpoint's validation first (bit 7)
// or goes straight to the stub with validation off, so the readers of the network-context setup,
// the loader-factory parameters' neighbours and the cookie service's content rules see payloads no
// validator has checked. A setup that reads is written again and must read back equal.
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/logging.h"
#include "fuzz/ipc/stub_feed.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/service_block.h"

using namespace ipc::bindings;

namespace {

class ServiceSink : public NetworkServiceControlDefaults {
 public:
  void CreateNetworkContext(InterfaceEndpoint, std::optional<NetworkContextSetup> setup) override {
    if (!setup) return;
    // The fuzzed messages carry no handles: every endpoint and handle is empty.
    CHECK_EQ(setup->q0, IpcHandle{0});
    Message again(0, 0);
    PayloadFragment f{&again};
    NetworkContextSetup copy = std::move(*setup);
    SerializeNetworkContextSetup(copy, &f);
    PayloadReader reader(&again);
    NetworkContextSetup read;
    CHECK(ReadNetworkContextSetup(reader, kMessageHeaderSize, &read));
    CHECK(read == copy);
  }
  void ConfigureStubHostResolver(bool, bool, int32_t mode, std::optional<DohServerList>) override {
    CHECK(mode >= 0 && mode <= 2);
  }
  void SetKind(int32_t kind) override { CHECK(kind >= 0 && kind <= 3); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    SetBadMessageObserver([](const BadMessageReport&) {});
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  fuzzing::FeedStub<NetworkServiceControlStub, ServiceSink>(NetworkServiceControlInfo(), data[0] & 0x3F,
                                                            data[0] & 0x80, data + 1, size - 1);
  return 0;
}
