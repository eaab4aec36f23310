// The system resolver's configuration file through its reader (fuzz/net/resolv_conf_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/net/resolv_conf_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedResolvConf(data, size);
  return 0;
}
