// One input of the utility harness, shared by the harness and its corpus test.
#ifndef BRONTILE_FUZZ_UTILITY_UTILITY_PARAMS_INPUT_H_
#define BRONTILE_FUZZ_UTILITY_UTILITY_PARAMS_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/common/utility_start_params.h"

namespace fuzz {

inline void FeedUtilityParams(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<ipc::core::IpcHandle> handles;  // none travel here: every handle index is refused
  engine::PayloadReader reader(bytes, &handles);
  engine::UtilityStartParams params;
  if (engine::ReadUtilityStartParams(&reader, &params)) {
    engine::PayloadWriter writer;
    engine::WriteUtilityStartParams(&params, &writer);
    if (writer.bytes() != bytes) __builtin_trap();
  }
  // A child's host lookup as the browser reads it.
  engine::PayloadReader lookup(bytes, &handles);
  std::string host;
  uint32_t query_type = 0;
  bool loopback_only = false;
  (void)(lookup.String(&host) && lookup.U32(&query_type) && lookup.Bool(&loopback_only) && lookup.AtEnd());
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_UTILITY_UTILITY_PARAMS_INPUT_H_
