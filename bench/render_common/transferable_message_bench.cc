// A transferable script message with 64 KiB of encoded bytes and two ports written as the
// bindings write it, validated as an endpoint validates it and read into a fresh message; against
// one memcpy of the 64 KiB.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipc/bindings/render/validators.h"
#include "ipc/core/core.h"
#include "render_common/messaging/transferable_value_message.h"

namespace render_common {
namespace {

namespace wire = ipc::bindings;
constexpr size_t kEncodedBytes = 64 * 1024;

void InitializeCore() {
  ipc::core::IpcCoreConfiguration configuration;
  configuration.is_broker = true;
  ipc::core::InitializeIpcCore(configuration);
}

void BM_TransferableMessageWriteValidateRead(benchmark::State& state) {
  InitializeCore();
  std::vector<uint8_t> bytes(kEncodedBytes, 0x5A);
  bytes[0] = 0xFF;
  TransferableValueMessage source;
  source.message.encoded_message = {bytes.size(), bytes.data()};
  MessagePortPair pairs[2];
  for (MessagePortPair& pair : pairs) {
    CreateMessagePortPair(&pair);
    source.ports.emplace_back();
    MakeSharedMessagePortEndpoint(&source.ports.back(), &pair.first);
  }
  for (auto _ : state) {
    wire::Message message(0, 0);
    wire::PayloadFragment fragment{&message};
    SerializeTransferableValueMessage(&source, &fragment);
    wire::ValidationContext context(message.data(), message.size(), message.handle_count());
    context.claimed_end = wire::kMessageHeaderSize;
    if (!wire::ValidateTransferableValueMessage(message.payload(), &context)) state.SkipWithError("invalid");
    TransferableValueMessage read;
    if (!ReadTransferableValueMessage(wire::PayloadReader(&message), wire::kMessageHeaderSize, &read))
      state.SkipWithError("unread");
    benchmark::DoNotOptimize(read.message.encoded_message.data);
    // The ports travel on with the next message.
    source.ports = std::move(read.ports);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEncodedBytes));
}
BENCHMARK(BM_TransferableMessageWriteValidateRead);

void BM_MemcpyBaseline(benchmark::State& state) {
  std::vector<uint8_t> from(kEncodedBytes, 0x5A), to(kEncodedBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEncodedBytes));
}
BENCHMARK(BM_MemcpyBaseline);

}  // namespace
}  // namespace render_common
