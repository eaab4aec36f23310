// The hand-written values of the GPU service connector's channel reply (`hval?` parameters of
// defs/second_block/gpu_service_connector.toml): gpu/config/'s records and the six capability
// flags, read from and written at their pointer fields with gpu/config/gpu_info_wire.h's readers and
// writers. A null field leaves the value as it was (a fresh one is the default record).
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_GPU_CONNECTOR_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_GPU_CONNECTOR_VALUES_H_

#include <array>
#include <cstdint>

#include "gpu/config/gpu_feature_info.h"
#include "gpu/config/gpu_info.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings {

using ConnectorGpuInfo = gpu::GpuInfoRecord;
using ConnectorFeatureInfo = gpu::GpuFeatureInfoRecord;
using ConnectorCapabilityFlags = std::array<bool, 6>;

bool ReadConnectorGpuInfo(const PayloadReader& r, uint64_t field, ConnectorGpuInfo* out);
void WriteConnectorGpuInfo(ConnectorGpuInfo& info, Message* m, uint64_t field);
bool ReadConnectorFeatureInfo(const PayloadReader& r, uint64_t field, ConnectorFeatureInfo* out);
void WriteConnectorFeatureInfo(ConnectorFeatureInfo& info, Message* m, uint64_t field);
bool ReadConnectorCapabilityFlags(const PayloadReader& r, uint64_t field, ConnectorCapabilityFlags* out);
void WriteConnectorCapabilityFlags(ConnectorCapabilityFlags& flags, Message* m, uint64_t field);

// The copy assignment of the record that travels beside the feature record: member-wise, and a
// record assigned onto itself is left untouched.
gpu::GpuInfoRecord& CopyAssignGpuInfoRecord(gpu::GpuInfoRecord* target, const gpu::GpuInfoRecord& source);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_GPU_CONNECTOR_VALUES_H_
