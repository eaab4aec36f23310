// Pending loader-factory bundles as a peer may write them: the input is the payload, the bundle
// struct at its start, with no handles beside it. A bundle that reads holds only serialised origins
// as origin keys and, without handles, no set factory. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_ENGINE_LOADER_BUNDLE_WIRE_INPUT_H_
#define BRONTILE_FUZZ_ENGINE_LOADER_BUNDLE_WIRE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/common/loader/loader_factory_bundle.h"
#include "engine/common/page_url.h"
#include "fuzz/fuzz_assert.h"
#include "ipc/bindings/runtime/message.h"

namespace fuzz {

inline void FeedBundleWire(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return;
  constexpr uint32_t kHeader = ipc::bindings::kMessageHeaderSize;
  std::vector<uint8_t> bytes(kHeader + (size + 7) / 8 * 8, 0);
  const uint32_t header_size = kHeader;
  std::memcpy(bytes.data(), &header_size, 4);
  if (size) std::memcpy(bytes.data() + kHeader, data, size);
  ipc::bindings::Message message(bytes.data(), static_cast<uint32_t>(bytes.size()), {});
  std::unique_ptr<engine::PendingLoaderFactoryBundle> bundle;
  const bool ok = engine::ReadPendingLoaderFactoryBundle(ipc::bindings::PayloadReader(&message), kHeader, &bundle);
  FUZZ_ASSERT(bundle != nullptr);
  if (!ok) return;
  FUZZ_ASSERT(!bundle->default_factory().valid());
  for (const auto& [scheme, remote] : bundle->scheme_factories()) FUZZ_ASSERT(!remote.valid());
  for (const auto& [origin, remote] : bundle->origin_factories()) {
    FUZZ_ASSERT(!remote.valid());
    std::optional<engine::PageUrl> url = engine::PageUrl::Parse(origin);
    FUZZ_ASSERT(url && url->Origin() == origin);
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENGINE_LOADER_BUNDLE_WIRE_INPUT_H_
