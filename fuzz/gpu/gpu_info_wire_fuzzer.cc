// Any bytes as the payload of a GPU information record, a feature status record, the capability
// flags and a two-way union: the readers bound every offset themselves, and a record that reads
// writes back to bytes that read again.
#include <cstdint>
#include <cstring>

#include "base/logging.h"
#include "gpu/config/gpu_info_wire.h"

using ipc::bindings::kMessageHeaderSize;
using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;
using ipc::bindings::PayloadReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  Message message(1, 0);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
  if (size != 0) std::memcpy(message.data() + at, data, size);
  const PayloadReader reader(&message);

  gpu::GpuInfoRecord info;
  if (gpu::ReadGpuInfoRecord(reader, kMessageHeaderSize, &info)) {
    Message again(1, 0);
    PayloadFragment fragment{&again};
    gpu::SerializeGpuInfoRecord(info, &fragment);
    gpu::GpuInfoRecord reread;
    CHECK(gpu::ReadGpuInfoRecord(PayloadReader(&again), fragment.offset, &reread));
  }
  gpu::GpuFeatureInfoRecord features;
  gpu::InitGpuFeatureInfoRecord(&features);
  if (gpu::ReadGpuFeatureInfoRecord(reader, kMessageHeaderSize, &features)) {
    Message again(1, 0);
    PayloadFragment fragment{&again};
    gpu::SerializeGpuFeatureInfoRecord(features, &fragment);
    gpu::GpuFeatureInfoRecord reread;
    CHECK(gpu::ReadGpuFeatureInfoRecord(PayloadReader(&again), fragment.offset, &reread));
    CHECK(reread.status == features.status && reread.byte_codes == features.byte_codes);
  }
  std::array<bool, 6> flags{};
  gpu::ReadGpuChannelCapabilityFlags(reader, kMessageHeaderSize, &flags);
  gpu::TwoWayIntValue value;
  gpu::ReadTwoWayIntUnion(reader, kMessageHeaderSize, &value);
  return 0;
}
