// A code cache file from the cache folder, as another run (or anything else) left it: its header
// is checked against this engine and a script; the bytes are read as the runtime modules' list,
// which, when it reads, packs back to the same bytes; and the bytes wrapped as a file of this
// engine check valid and hand back exactly those bytes. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_RUNTIME_RENDERER_CODE_CACHE_INPUT_H_
#define BRONTILE_FUZZ_RUNTIME_RENDERER_CODE_CACHE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "runtime/renderer/builtin_code_cache.h"

namespace fuzz {

inline void FeedCodeCacheFile(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kId = runtime::kRuntimeModulesCacheId;
  constexpr std::string_view kSource = "a key";

  std::string_view body = "untouched";
  const runtime::CodeCacheCheck check = runtime::CheckCodeCacheFile(bytes, kId, kSource, &body);
  if (check == runtime::CodeCacheCheck::kValid) {
    FUZZ_ASSERT(body.data() >= bytes.data() && body.data() + body.size() == bytes.data() + bytes.size());
    runtime::UnpackCodeCacheEntries(body);
  } else {
    FUZZ_ASSERT(body == "untouched");
  }

  if (auto entries = runtime::UnpackCodeCacheEntries(bytes)) {
    FUZZ_ASSERT(runtime::PackCodeCacheEntries(*entries) == bytes);
  }

  const std::string file = runtime::MakeCodeCacheFile(kId, kSource, bytes);
  FUZZ_ASSERT(runtime::CheckCodeCacheFile(file, kId, kSource, &body) == runtime::CodeCacheCheck::kValid);
  FUZZ_ASSERT(body == bytes);
  FUZZ_ASSERT(runtime::CheckCodeCacheFile(file, kId, "another key", &body) == runtime::CodeCacheCheck::kStale);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_RUNTIME_RENDERER_CODE_CACHE_INPUT_H_
