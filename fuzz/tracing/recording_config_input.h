// A recording config as a consumer sends it to the hub: whatever reads must write bytes that read
// back into a config that writes the same bytes. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_TRACING_RECORDING_CONFIG_INPUT_H_
#define BRONTILE_FUZZ_TRACING_RECORDING_CONFIG_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_assert.h"
#include "tracing/hub/recording_config.h"

namespace fuzz {

inline void FeedRecordingConfig(const uint8_t* data, size_t size) {
  std::optional<tracing::RecordingConfig> config = tracing::ParseRecordingConfig(data, size);
  if (!config) return;
  const std::string written = tracing::SerializeRecordingConfig(*config);
  std::optional<tracing::RecordingConfig> again =
      tracing::ParseRecordingConfig(reinterpret_cast<const uint8_t*>(written.data()), written.size());
  FUZZ_ASSERT(again);
  FUZZ_ASSERT(tracing::SerializeRecordingConfig(*again) == written);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_TRACING_RECORDING_CONFIG_INPUT_H_
