// Feeds arbitrary payloads to the URL-loader client's and the URL loader's stubs. The first byte
// picks the interface (bit 6), the method and whether the message passes the endpoint's
// validation first (bit 7) or goes straight to the stub with validation off, so the readers of
// the response head and its detail record see payloads no validator has checked. A head that
// reads is written again and must read back equal.
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/logging.h"
#include "ipc/bindings/records.h"
#include "fuzz/ipc/stub_feed.h"
#include "ipc/bindings/runtime/endpoint.h"

using namespace ipc::bindings;

namespace {

void CheckHeadAgain(UrlResponseHead& head) {
  const UrlResponseHead expected = head;
  Message again(0, 0);
  PayloadFragment f{&again};
  SerializeUrlResponseHead(head, &f);
  PayloadReader reader(&again);
  UrlResponseHead read;
  CHECK(ReadUrlResponseHead(reader, kMessageHeaderSize, &read));
  CHECK(read == expected);
}

class ClientSink : public LoaderClient {
 public:
  void EarlyResponse(EarlyResponseData) override {}
  void ResponseHeadAndBody(UrlResponseHead head, IpcHandle body, std::optional<ValidateStringUnionVariant>) override {
    CHECK_EQ(body, IpcHandle{0});  // the fuzzed messages carry no handles
    CheckHeadAgain(head);
  }
  void RedirectWithHead(RedirectRecord, UrlResponseHead head) override { CheckHeadAgain(head); }
  void UploadProgress(int64_t, int64_t, UploadProgressCallback) override {}
  void TransferSizeUpdated(int32_t) override {}
  void LoadComplete(LoadCompletionStatus) override {}
};

class LoaderSink : public Loader {
 public:
  void ContinueAfterRedirect(std::vector<std::string>, std::vector<HeaderPair>, std::vector<HeaderPair>,
                             std::optional<std::string>) override {}
  void SetPriority(int32_t priority, int32_t) override { CHECK(priority >= 0 && priority <= 5); }
  void PauseReadingBody() override {}
  void ResumeReadingBody() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    SetBadMessageObserver([](const BadMessageReport&) {});
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  if (data[0] & 0x40) {
    fuzzing::FeedStub<LoaderStub, LoaderSink>(LoaderInfo(), data[0] & 0x3F, data[0] & 0x80, data + 1, size - 1);
  } else {
    fuzzing::FeedStub<LoaderClientStub, ClientSink>(LoaderClientInfo(), data[0] & 0x3F, data[0] & 0x80, data + 1,
                                                    size - 1);
  }
  return 0;
}
