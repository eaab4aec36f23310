// Feeds arbitrary payloads to the URL-loader factory's stub. The first byte picks the method and
// whether the message passes the endpoint's validation first or goes straight to the stub with
// validation off, so the record readers see payloads no validator has checked. Accepted request
// records are written again and read back, which must succeed.
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/logging.h"
#include "ipc/bindings/records.h"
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
  const InterfaceInfo* info = LoaderFactoryInfo();
  const MethodValidation& method = info->methods[data[0] % info->method_count];
  const bool validated = data[0] & 0x80;
  ++data;
  --size;
  Message message(method.method_id, 0);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
  if (size) std::memcpy(message.data() + at, data, size);

  static Sink sink;
  static LoaderFactoryStub stub(&sink);
  static std::shared_ptr<Endpoint> endpoint = Endpoint::Create(0, info, nullptr);
  if (validated) {
    static bool started = [] {
      endpoint->Start(&stub);
      return true;
    }();
    (void)started;
    endpoint->Dispatch(std::move(message), 0);
  } else {
    stub.Accept(&message);
  }
  return 0;
}
