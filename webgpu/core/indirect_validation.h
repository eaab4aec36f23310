// Validation of indirect draws: before a render pass whose draws read their arguments from a
// client buffer runs, compute passes recorded into the same command encoder check every argument
// block and write a validated copy into a device-owned buffer, from which the rewritten draws read.
#ifndef BRONTILE_WEBGPU_CORE_INDIRECT_VALIDATION_H_
#define BRONTILE_WEBGPU_CORE_INDIRECT_VALIDATION_H_

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "webgpu/core/binding_resources.h"
#include "webgpu/core/gpu_error.h"

namespace webgpu {

class GpuCommandEncoder;

// A recorded indirect draw: its argument offset in the client buffer and the command fields the
// validation rewrites.
struct IndirectDraw {
  uint64_t client_offset = 0;
  GpuRef<GpuBuffer>* indirect_buffer = nullptr;
  uint64_t* indirect_offset = nullptr;
};

struct IndirectDrawBatch {
  uint64_t min_offset = 0;
  uint64_t max_offset = 0;
  std::vector<IndirectDraw> draws;
};

inline constexpr uint32_t kIndirectDrawIndexed = 1;
inline constexpr uint32_t kIndirectDrawNonIndexed = 0;

struct IndirectDrawGroupKey {
  GpuBuffer* buffer = nullptr;  // kept alive by the draws' commands
  uint64_t value = 0;           // passed to the validation shader: the indices an indexed draw may read
  bool duplicate_first_vertex_instance = false;
  uint32_t kind = kIndirectDrawNonIndexed;
  bool operator<(const IndirectDrawGroupKey& other) const {
    return std::tie(buffer, value, duplicate_first_vertex_instance, kind) <
           std::tie(other.buffer, other.value, other.duplicate_first_vertex_instance, other.kind);
  }
};

using IndirectDrawRecord = std::map<IndirectDrawGroupKey, std::vector<IndirectDrawBatch>>;

// Files a draw into the group's batches (kept sorted by minimum offset).
void AddIndirectDrawToBatches(std::vector<IndirectDrawBatch>& batches, uint32_t max_draws_per_batch,
                              uint64_t max_batch_range, const IndirectDraw& draw);
// The maxima the render encoders pass.
inline constexpr uint32_t kMaxIndirectDrawsPerBatch = 16384;
uint64_t MaxIndirectBatchRange(const GpuDevice& device);

enum IndirectValidationFlag : uint32_t {
  kIndirectFlagDuplicateBaseVertexInstance = 1,
  kIndirectFlagIndexedDraw = 2,
  kIndirectFlagValidateIndexRange = 4,
  kIndirectFlagFirstInstanceAllowed = 8,
};

struct IndirectValidationBatch {
  const IndirectDrawBatch* batch = nullptr;
  uint64_t group_value = 0;
  uint64_t data_offset = 0;
  uint64_t data_size = 0;
  uint64_t client_offset = 0;
  uint64_t client_size = 0;
  uint64_t output_offset = 0;
  uint64_t output_size = 0;
  uint8_t* data = nullptr;  // into the pass's CPU copy
};

struct IndirectValidationPass {
  uint32_t flags = 0;
  GpuBuffer* client_buffer = nullptr;
  uint32_t kind = kIndirectDrawNonIndexed;
  uint64_t data_size = 0;
  std::vector<uint8_t> data;
  std::vector<IndirectValidationBatch> batches;
};

// Argument block sizes, and the validated entry with first vertex and instance duplicated first.
inline constexpr uint64_t kDrawIndirectSize = 16;
inline constexpr uint64_t kDrawIndexedIndirectSize = 20;
inline constexpr uint64_t kDuplicatedArgumentsSize = 8;
// Draws one validation workgroup checks.
inline constexpr uint32_t kIndirectDrawsPerWorkgroup = 64;

enum GpuIndirectCheck : int32_t {
  kCheckIndirectDevice = 3901,
  kCheckIndirectOutputTooLarge = 3902,
  kCheckIndirectScratchData = 3903,
  kCheckIndirectScratchOutput = 3904,
  kCheckIndirectPipeline = 3905,
  kCheckIndirectBindGroup = 3906,
  kCheckIndirectModule = 3907,
  kCheckIndirectLayout = 3908,
};
inline constexpr char kIndirectOutputTooLargeMessage[] = "Too many indirect draws to validate in one pass.";

// Plans the validation passes of `record`: batch data filled on the CPU, output offsets assigned.
// `output_size` receives the bytes of validated arguments.
GpuErrorPtr PlanIndirectDrawValidation(const GpuDevice& device, const IndirectDrawRecord& record,
                                       std::vector<IndirectValidationPass>& passes, uint64_t& output_size);
// Plans, grows the scratch buffers, rewrites the draws and records the compute passes into
// `encoder`. A record without draws records nothing.
GpuErrorPtr EncodeIndirectDrawValidation(GpuDevice* device, GpuCommandEncoder* encoder, IndirectDrawRecord& record);

// The validation shader's text (checked by the tests through our compiler).
extern const char kIndirectValidationWgsl[];
inline constexpr char kIndirectValidationEntryPoint[] = "validate_indirect_draws";

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_INDIRECT_VALIDATION_H_
