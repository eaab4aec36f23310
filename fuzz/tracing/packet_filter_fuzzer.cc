// Runs the packet field filter with an arbitrary program on an arbitrary packet. Input: a 2-byte
// little-endian program length, the program, then the packet. The output must never be longer than
// the packet, and cutting the packet into two fragments must not change the result.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tracing/hub/packet_filter.h"
#include "fuzz/fuzz_assert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  size_t program_size = static_cast<size_t>(data[0] | data[1] << 8);
  if (program_size > size - 2)
    program_size = size - 2;
  tracing::PacketFilter filter;
  filter.set_suppress_load_log(true);
  filter.LoadFieldFilterBytecode(data + 2, program_size);
  const uint8_t* packet = data + 2 + program_size;
  const size_t packet_size = size - 2 - program_size;

  tracing::PacketFragment whole{packet, packet_size};
  tracing::FilteredBytes one = filter.FilterFragments(&whole, 1);
  FUZZ_ASSERT(one.size <= packet_size);

  const size_t cut = packet_size ? packet[0] % (packet_size + 1) : 0;
  tracing::PacketFragment halves[2] = {{packet, cut}, {packet + cut, packet_size - cut}};
  tracing::FilteredBytes two = filter.FilterFragments(halves, 2);
  FUZZ_ASSERT(two.error == one.error);
  if (!one.error) {
    FUZZ_ASSERT(two.size == one.size);
    FUZZ_ASSERT(std::memcmp(two.bytes.get(), one.bytes.get(), one.size) == 0);
  }
  return 0;
}
