// Feeds arbitrary payloads to a generated stub. The first byte picks the method and whether the
// message goes through an endpoint's validation first or straight to the stub with validation
// off, so the readers are exercised on payloads no validator has seen.
#include <cstdint>

#include "base/logging.h"
#include "fuzz/ipc/stub_feed.h"
#include "ipc/bindings/fuzz_validators.h"
#include "ipc/bindings/validation/rows.h"

using namespace ipc::bindings;

namespace {

class Sink : public TestEcho {
 public:
  void Ping(int32_t, std::string, PingCallback callback) override {
    std::move(callback).Run(0, "");
  }
  void Echo(std::string text, bool, EchoCallback callback) override {
    std::move(callback).Run(text);
  }
  void Notify() override {}
  void SetStatus(int32_t, std::optional<std::string>) override {}
  void SendFile(IpcHandle file, std::string, SendFileCallback callback) override {
    CHECK_EQ(file, 0u);  // the fuzzed messages carry no handles
    std::move(callback).Run("", 0);
  }
  void Store(base::VariantValue, std::vector<std::string>, std::vector<uint8_t>, std::u16string,
             StoreCallback callback) override {
    std::move(callback).Run(base::VariantValue());
  }
  void Flagged(FlaggedCallback callback) override { std::move(callback).Run(false); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    RegisterRowTable(FuzzValidatorTable());
    SetBadMessageObserver([](const BadMessageReport&) {});
    return true;
  }();
  (void)registered;
  if (size < 1) return 0;
  fuzzing::FeedStub<TestEchoStub, Sink>(TestEchoInfo(), data[0], data[0] & 0x80, data + 1, size - 1);
  return 0;
}
