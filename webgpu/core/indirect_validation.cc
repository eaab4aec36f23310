/*
 * Groups indirect draws into batches that each bind one window of a client buffer, plans compute
 * passes over those batches and records them. Draws arrive through AddIndirectDrawToBatches;
 * PlanIndirectDrawValidation then lays out batch data and output ranges on the CPU, and
 * EncodeIndirectDrawValidation turns the plan into buffer writes, bind groups and dispatches. The
 * WGSL text and the C++ share one layout: the 16-byte batch header, the flag bits, the entry sizes
 * and bindings 0 to 2 must change on both sides together. A plan points into the record, so the
 * record must stay unchanged until encoding ends.
 */
#include "webgpu/core/indirect_validation.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "webgpu/core/command_encoder.h"
#include "webgpu/core/internal_objects.h"
#include "webgpu/core/bind_group_validation.h"
#include "webgpu/core/internal_operations.h"

namespace webgpu {
namespace {

// Divides rather than masks, so the alignment need not be a power of two but must not be zero.
// With 256, 0 stays 0, 48 becomes 256 and 256 stays 256.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }
uint64_t AlignDown(uint64_t value, uint64_t alignment) { return value / alignment * alignment; }

uint64_t ArgumentSize(uint32_t kind) { return kind == kIndirectDrawIndexed ? kDrawIndexedIndirectSize : kDrawIndirectSize; }
// Bytes of one validated draw: an indexed draw with duplication takes 20 + 8 = 28, the 7 words the
// shader steps by as entry_words.
uint64_t EntrySize(const IndirectDrawGroupKey& key) {
  return ArgumentSize(key.kind) + (key.duplicate_first_vertex_instance ? kDuplicatedArgumentsSize : 0);
}

// memcpy writes at any alignment and in host byte order; Put64 needs a little-endian host for the
// low half to land in value_low.
void Put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
void Put64(uint8_t* at, uint64_t value) { std::memcpy(at, &value, 8); }

}  // namespace

// Batch data: {u64 value, u32 draw count, u32 flags}, then one u32 word index per draw. With
// duplication each validated entry starts with the first vertex (or base vertex) and first instance,
// then the arguments; a draw that fails its checks is written with zero counts.
const char kIndirectValidationWgsl[] = R"(
struct BatchData {
  value_low : u32,
  value_high : u32,
  draw_count : u32,
  flags : u32,
  word_indices : array<u32>,
};
@group(0) @binding(0) var<storage, read> batch : BatchData;
@group(0) @binding(1) var<storage, read_write> client_words : array<u32>;
@group(0) @binding(2) var<storage, read_write> output_words : array<u32>;

const kDuplicate = 1u;
const kIndexed = 2u;
const kValidateIndexRange = 4u;
const kFirstInstanceAllowed = 8u;

@compute @workgroup_size(64, 1, 1)
fn validate_indirect_draws(@builtin(global_invocation_id) id : vec3<u32>) {
  let draw = id.x;
  if (draw >= batch.draw_count) {
    return;
  }
  let indexed = (batch.flags & kIndexed) != 0u;
  var argument_count = 4u;
  if (indexed) {
    argument_count = 5u;
  }
  var entry_words = argument_count;
  if ((batch.flags & kDuplicate) != 0u) {
    entry_words = entry_words + 2u;
  }
  let source = batch.word_indices[draw];
  let first = draw * entry_words;
  var valid = true;
  let first_instance = client_words[source + argument_count - 1u];
  if ((batch.flags & kFirstInstanceAllowed) == 0u && first_instance != 0u) {
    valid = false;
  }
  if (indexed && (batch.flags & kValidateIndexRange) != 0u) {
    let index_count = client_words[source];
    let first_index = client_words[source + 2u];
    if (first_index > batch.value_low || index_count > batch.value_low - first_index) {
      valid = false;
    }
  }
  var out = first;
  if ((batch.flags & kDuplicate) != 0u) {
    output_words[out] = client_words[source + argument_count - 2u];
    output_words[out + 1u] = first_instance;
    out = out + 2u;
  }
  for (var i = 0u; i < argument_count; i = i + 1u) {
    var word = client_words[source + i];
    if (!valid && (i == 0u || i == 1u)) {
      word = 0u;
    }
    output_words[out + i] = word;
  }
}
)";

uint64_t MaxIndirectBatchRange(const GpuDevice& device) { return device.limits().maxStorageBufferBindingSize; }

// Joins the first batch with room whose range holds the offset or can stretch to it. Failing that,
// a new one-draw batch goes in front of the first batch that starts later.
void AddIndirectDrawToBatches(std::vector<IndirectDrawBatch>& batches, uint32_t max_draws_per_batch,
                              uint64_t max_batch_range, const IndirectDraw& draw) {
  const uint64_t offset = draw.client_offset;
  // Stands when no batch starts after the offset, and for an empty list, where it is 0.
  size_t position = batches.size();
  for (size_t i = 0; i < batches.size(); ++i) {
    IndirectDrawBatch& batch = batches[i];
    // A full batch takes no more draws, even for an offset inside its range. It still marks the
    // insertion point if it starts later; otherwise the search goes on, so the ranges of batches
    // may overlap.
    if (batch.draws.size() >= max_draws_per_batch) {
      if (batch.min_offset > offset) {
        position = i;
        break;
      }
      continue;
    }
    if (offset >= batch.min_offset && offset <= batch.max_offset) {
      batch.draws.push_back(draw);
      return;
    }
    // Comparing first keeps the unsigned subtraction from wrapping. With a maximum range of 1000
    // and a batch covering 100 to 600, offset 1100 joins (1100 - 100 = 1000) while 1101 moves on
    // to the next batch.
    if (offset > batch.max_offset && offset - batch.min_offset <= max_batch_range) {
      batch.max_offset = offset;
      batch.draws.push_back(draw);
      return;
    }
    // Lowering the minimum keeps the list sorted, because an earlier batch is passed over only
    // when its own minimum is not above this offset.
    if (offset < batch.min_offset && batch.max_offset - offset <= max_batch_range) {
      batch.min_offset = offset;
      batch.draws.push_back(draw);
      return;
    }
    // Too far below to join, and later batches start no earlier, so the new batch belongs here.
    if (offset < batch.min_offset) {
      position = i;
      break;
    }
  }
  IndirectDrawBatch fresh;
  fresh.min_offset = fresh.max_offset = offset;
  fresh.draws.push_back(draw);
  batches.insert(batches.begin() + static_cast<std::ptrdiff_t>(position), std::move(fresh));
}

// Works in two steps: the first assigns offsets and groups batches into passes, the second fills
// the CPU data once the final size of each pass is known. After an error, `passes` holds a partial
// plan without data and must not be encoded.
GpuErrorPtr PlanIndirectDrawValidation(const GpuDevice& device, const IndirectDrawRecord& record,
                                       std::vector<IndirectValidationPass>& passes, uint64_t& output_size) {
  const uint64_t alignment = device.limits().minStorageBufferOffsetAlignment;
  const uint64_t max_binding = device.limits().maxStorageBufferBindingSize;
  output_size = 0;
  passes.clear();
  for (const auto& [key, batches] : record) {
    for (const IndirectDrawBatch& batch : batches) {
      IndirectValidationBatch planned;
      planned.batch = &batch;
      planned.group_value = key.value;
      // A storage binding has to start at a multiple of the device's alignment, so the window
      // begins at or below the first draw. With alignment 256 and non-indexed draws at 260 and
      // 300, it starts at 256 and spans 300 + 16 - 256 = 60 bytes.
      planned.client_offset = AlignDown(batch.min_offset, alignment);
      planned.client_size = batch.max_offset + ArgumentSize(key.kind) - planned.client_offset;
      // The header plus one u32 word index per draw, as in the shader's BatchData: 3 draws take 28
      // bytes.
      const uint64_t data_size = 16 + 4 * batch.draws.size();
      planned.output_size = batch.draws.size() * EntrySize(key);
      // The batches of all passes share one output buffer, and each is bound on its own, so each
      // starts aligned. With alignment 256, three 16-byte entries fill bytes 0 to 47 and the next
      // batch starts at 256.
      planned.output_offset = AlignUp(output_size, alignment);
      output_size = planned.output_offset + planned.output_size;
      // Tests the running total over the whole record, not the size of one batch.
      if (output_size > max_binding)
        return GPU_ERROR(GpuErrorKind::Internal, kIndirectOutputTooLargeMessage, kCheckIndirectOutputTooLarge);
      planned.data_size = data_size;
      IndirectValidationPass* last = passes.empty() ? nullptr : &passes.back();
      // Only the most recent pass is a candidate, so the key order of the map affects how many
      // passes result. Each batch's data is bound separately and must start aligned: after 28
      // bytes, the next batch's data begins at 256.
      if (last && last->client_buffer == key.buffer && last->kind == key.kind &&
          AlignUp(last->data_size, alignment) + data_size <= max_binding) {
        planned.data_offset = AlignUp(last->data_size, alignment);
        last->data_size = planned.data_offset + data_size;
        last->batches.push_back(planned);
      } else {
        IndirectValidationPass pass;
        // The index range bit is set for non-indexed draws too; the shader ignores it there
        // because it tests the indexed bit first. An indexed draw without duplication, with the
        // skip toggle off and no first-instance feature, gives 2 + 4 = 6.
        pass.flags = (key.duplicate_first_vertex_instance ? uint32_t{kIndirectFlagDuplicateBaseVertexInstance} : 0u) |
                     (key.kind == kIndirectDrawIndexed ? uint32_t{kIndirectFlagIndexedDraw} : 0u) |
                     (!device.IsToggleEnabled(kToggleSkipValidation) ? uint32_t{kIndirectFlagValidateIndexRange} : 0u) |
                     (device.HasFeature(kDeviceFeatureIndirectFirstInstance) ? uint32_t{kIndirectFlagFirstInstanceAllowed} : 0u);
        pass.client_buffer = key.buffer;
        pass.kind = key.kind;
        pass.data_size = data_size;
        planned.data_offset = 0;
        pass.batches.push_back(planned);
        passes.push_back(std::move(pass));
      }
    }
  }
  for (IndirectValidationPass& pass : passes) {
    // Sized once, after grouping is done, so the `data` pointers taken below stay valid. The gaps
    // between aligned batches remain zero.
    pass.data.assign(pass.data_size, 0);
    for (IndirectValidationBatch& batch : pass.batches) {
      batch.data = pass.data.data() + batch.data_offset;
      Put64(batch.data, batch.group_value);
      Put32(batch.data + 8, static_cast<uint32_t>(batch.batch->draws.size()));
      Put32(batch.data + 12, pass.flags);
      // Word indices count from the start of the bound window, not of the client buffer: offset
      // 260 in a window at 256 gives 1. Offsets must be multiples of 4, since the division drops
      // any remainder.
      for (size_t d = 0; d < batch.batch->draws.size(); ++d)
        Put32(batch.data + 16 + 4 * d,
              static_cast<uint32_t>((batch.batch->draws[d].client_offset - batch.client_offset) / 4));
    }
  }
  return nullptr;
}

GpuErrorPtr EncodeIndirectDrawValidation(GpuDevice* device, GpuCommandEncoder* encoder, IndirectDrawRecord& record) {
  // Tested before the empty record, so a lost device reports an error even when there is nothing
  // to validate.
  if (device->state() != GpuDeviceState::kAlive)
    return GPU_ERROR(GpuErrorKind::DeviceLost, "The device is lost.", kCheckIndirectDevice);
  if (record.empty()) return nullptr;
  std::vector<IndirectValidationPass> passes;
  uint64_t output_size = 0;
  if (GpuErrorPtr error = PlanIndirectDrawValidation(*device, record, passes, output_size)) return error;
  // Each pass reuses the batch data buffer from offset 0, so that buffer needs room for the
  // largest pass only. The output buffer must hold the total, because the draws read it after all
  // the passes have run.
  uint64_t max_data = 0;
  for (const IndirectValidationPass& pass : passes) max_data = std::max(max_data, pass.data_size);
  GpuInternalObjects& objects = GetInternalObjects(*device);
  if (GpuErrorPtr error = EnsureScratchCapacity(device, objects.indirect_batch_data, max_data))
    return GPU_PASS_ERROR(std::move(error), kCheckIndirectScratchData);
  if (GpuErrorPtr error = EnsureScratchCapacity(device, objects.indirect_output, output_size))
    return GPU_PASS_ERROR(std::move(error), kCheckIndirectScratchOutput);
  // Taken after both capacity calls, since growing a scratch buffer may replace it. The draws,
  // writes and bind groups below must all use these two.
  GpuBuffer* batch_buffer = objects.indirect_batch_data.buffer.get();
  GpuBuffer* output_buffer = objects.indirect_output.buffer.get();

  // Rewrite the draws to read the validated copies.
  for (const IndirectValidationPass& pass : passes) {
    for (const IndirectValidationBatch& batch : pass.batches) {
      const uint64_t entry = ArgumentSize(pass.kind) +
                             ((pass.flags & kIndirectFlagDuplicateBaseVertexInstance) ? kDuplicatedArgumentsSize : 0);
      // The shader writes draw d of a batch at d entries past the start of its output, so this
      // walk must keep the order in which the word indices were stored. With 16-byte entries from
      // 256, the third draw reads at 288.
      uint64_t offset = batch.output_offset;
      for (const IndirectDraw& draw : batch.batch->draws) {
        *draw.indirect_buffer = GpuRef<GpuBuffer>(output_buffer);
        *draw.indirect_offset = offset;
        offset += entry;
      }
    }
  }

  // Built on first use and kept with the device's internal objects. The module is kept separately,
  // so a new attempt after a failed layout or pipeline step does not compile the shader again.
  if (!objects.indirect_validation_pipeline) {
    if (!objects.indirect_validation_module) {
      if (GpuErrorPtr error = CreateInternalWgslModule(device, kIndirectValidationWgsl, objects.indirect_validation_module))
        return GPU_PASS_ERROR(std::move(error), kCheckIndirectModule);
    }
    std::vector<WGPUBindGroupLayoutEntry> entries(3);
    for (uint32_t i = 0; i < 3; ++i) {
      entries[i].binding = i;
      entries[i].visibility = WGPUShaderStage_Compute;
    }
    entries[0].buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
    // An internal binding type rather than a public enum value, hence the cast here and the `true`
    // passed for allow_internal below.
    entries[1].buffer.type = static_cast<WGPUBufferBindingType>(kGpuInternalStorageBufferBinding);
    entries[2].buffer.type = WGPUBufferBindingType_Storage;
    GpuRef<GpuBindGroupLayout> layout;
    if (GpuErrorPtr error = MakeInternalBindGroupLayout(device, entries, true, layout))
      return GPU_PASS_ERROR(std::move(error), kCheckIndirectLayout);
    WGPUBindGroupLayout api_layout = ToApi(layout.get());
    WGPUPipelineLayoutDescriptor layout_descriptor{};
    layout_descriptor.bindGroupLayoutCount = 1;
    layout_descriptor.bindGroupLayouts = &api_layout;
    GpuRef<GpuPipelineLayout> pipeline_layout;
    if (GpuErrorPtr error = CreatePipelineLayout(device, layout_descriptor, pipeline_layout))
      return GPU_PASS_ERROR(std::move(error), kCheckIndirectLayout);
    WGPUComputePipelineDescriptor descriptor{};
    descriptor.label = "indirect draw validation";
    descriptor.layout = ToApi(pipeline_layout.get());
    descriptor.compute.module = reinterpret_cast<WGPUShaderModule>(objects.indirect_validation_module.get());
    descriptor.compute.entryPoint = kIndirectValidationEntryPoint;
    if (GpuErrorPtr error = DeviceCreateComputePipeline(device, descriptor, objects.indirect_validation_pipeline))
      return GPU_PASS_ERROR(std::move(error), kCheckIndirectPipeline);
  }
  GpuComputePipeline* pipeline = objects.indirect_validation_pipeline.get();
  // Read back from the pipeline because the local layout above exists only during the call that
  // builds it.
  GpuBindGroupLayout* layout = pipeline->layout()->groups()[0].get();
  for (IndirectValidationPass& pass : passes) {
    // Recorded in the encoder between the passes, so each pass sees its own batch data although
    // all of them write to offset 0.
    encoder->RecordWriteBuffer(batch_buffer, 0, pass.data.data(), pass.data_size);
    GpuRef<GpuComputePassEncoder> compute = BeginComputePass(*encoder, nullptr);
    compute->SetPipeline(pipeline);
    for (const IndirectValidationBatch& batch : pass.batches) {
      GpuRef<GpuBindGroup> group;
      if (GpuErrorPtr error = CreateBindGroupFromEntries(device, group, layout,
                                                         {{0, batch_buffer, batch.data_offset, batch.data_size},
                                                          {1, pass.client_buffer, batch.client_offset, batch.client_size},
                                                          {2, output_buffer, batch.output_offset, batch.output_size}},
                                                         true)) {
        // The pass must be ended on this path too, or the encoder would be left with an open
        // compute pass.
        compute->End();
        return GPU_PASS_ERROR(std::move(error), kCheckIndirectBindGroup);
      }
      compute->SetBindGroup(0, group.get());
      const uint32_t draws = static_cast<uint32_t>(batch.batch->draws.size());
      // Rounds up: 65 draws need 2 workgroups, and the 63 surplus invocations return at once
      // because their id is not below draw_count.
      DispatchWorkgroups(*compute, (draws + kIndirectDrawsPerWorkgroup - 1) / kIndirectDrawsPerWorkgroup, 1, 1);
    }
    compute->End();
  }
  return nullptr;
}

}  // namespace webgpu
