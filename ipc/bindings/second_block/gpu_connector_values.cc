#include "ipc/bindings/second_block/gpu_connector_values.h"

#include "gpu/config/gpu_info_wire.h"

namespace ipc::bindings {
namespace {

template <typename T, typename Reader>
bool ReadAt(const PayloadReader& r, uint64_t field, T* out, Reader read) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  return at == 0 || read(r, at, out);
}

template <typename T, typename Writer>
void WriteAt(const T& value, Message* m, uint64_t field, Writer write) {
  PayloadFragment fragment{m};
  write(value, &fragment);
  LinkPointer(m, static_cast<uint32_t>(field), fragment);
}

}  // namespace

bool ReadConnectorGpuInfo(const PayloadReader& r, uint64_t field, ConnectorGpuInfo* out) {
  return ReadAt(r, field, out, gpu::ReadGpuInfoRecord);
}
void WriteConnectorGpuInfo(ConnectorGpuInfo& info, Message* m, uint64_t field) {
  WriteAt(info, m, field, gpu::SerializeGpuInfoRecord);
}
bool ReadConnectorFeatureInfo(const PayloadReader& r, uint64_t field, ConnectorFeatureInfo* out) {
  return ReadAt(r, field, out, gpu::ReadGpuFeatureInfoRecord);
}
void WriteConnectorFeatureInfo(ConnectorFeatureInfo& info, Message* m, uint64_t field) {
  WriteAt(info, m, field, gpu::SerializeGpuFeatureInfoRecord);
}
bool ReadConnectorCapabilityFlags(const PayloadReader& r, uint64_t field, ConnectorCapabilityFlags* out) {
  return ReadAt(r, field, out, gpu::ReadGpuChannelCapabilityFlags);
}
void WriteConnectorCapabilityFlags(ConnectorCapabilityFlags& flags, Message* m, uint64_t field) {
  WriteAt(flags, m, field, gpu::SerializeGpuChannelCapabilityFlags);
}

gpu::GpuInfoRecord& CopyAssignGpuInfoRecord(gpu::GpuInfoRecord* target, const gpu::GpuInfoRecord& source) {
  return *target = source;
}

}  // namespace ipc::bindings
