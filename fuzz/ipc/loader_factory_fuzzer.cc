// Feeds arbitrary payloads to the URL-loader factory's stub. The first byte picks the method and
// whether the message passes the endpoint's validation first or goes straight to the stub with
// validation off, so the record readers see payloads no validator has checked. Accepted request
// records are written again and read back, which must succeed.
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/logging.h"
#include "ipc/bindings/records.h"
#include "fuzz/ipc/stub_feed.h"
#include "ipc/bindings/runtime/endpoint.h"

using namespace ipc::bindings;

namespace {

class Sink : public LoaderFactory {
 public:
  void CreateLoader(InterfaceEndpoint loader, int32_t, uint32_t, UrlRequestRecord request,
                    InterfaceEndpoint client, LoaderRequestTag) override {
    CHECK(!loader.valid() && !client.valid());  // the fuzzed messages carry no handles
    Message again(kLoaderFactory_CreateLoaderId, 0);
    PayloadFragment f{&again};
    SerializeUrlRequestRecord(request, &f);
    PayloadReader reader(&again);
    UrlRequestRecord read;
    CHECK(ReadUrlRequestRecord(reader, kMessageHeaderSize, &read));
    CHECK(read == request);
  }
  void Clone(InterfaceEndpoint factory) override { CHECK(!factory.valid()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    SetBadMessageObserver([](const BadMessageReport&) {});
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  fuzzing::FeedStub<LoaderFactoryStub, Sink>(LoaderFactoryInfo(), data[0], data[0] & 0x80, data + 1, size - 1);
  return 0;
}
