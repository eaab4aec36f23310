/*
 * Computes registers, flag words, ranges and call lists as plain values for a Direct3D 11 context.
 * Shaders and bind groups meet at the register: BuildD3D11BindingRemapping moves used bindings to
 * their layout's registers in space 0, MakeD3D11CompileRequest carries that map to the compiler,
 * and PlanD3D11BindGroup takes its slots from a register list indexed by entry position. Read-back
 * goes from ReadD3D11StagingTexture, which owns mapping and unmapping, to DeliverD3D11MappedImage,
 * which passes bytes to the callback. No state is kept between calls. Checked preconditions stop
 * at a CHECK, while unsupported bindings or copies and failed maps come back as a GpuErrorPtr.
 */
#include "webgpu/d3d11/d3d11_backend.h"

#include <bit>

namespace webgpu {

uint32_t ComputeD3D11CompileFlags(const D3D11ShaderToggles& toggles) {
  uint32_t flags = kD3DCompilePackMatrixRowMajor;
  // Either toggle alone is enough to drop level 0. With all toggles off the result is row-major
  // packing, level 0 and IEEE strictness.
  if (!toggles.toggle23 && !toggles.toggle36) flags |= kD3DCompileOptimizationLevel0;
  if (toggles.toggle29) flags |= kD3DCompileDebug | kD3DCompileSkipOptimization;
  if (!toggles.toggle79) flags |= kD3DCompileIeeeStrictness;
  return flags;
}

// For example, binding 0 of group 1 with index 0 and registers {5} gives {1, 0} -> {0, 5}, while
// binding 2 of group 0 at register 2 gets no entry.
std::map<ResourceBindingPoint, ResourceBindingPoint> BuildD3D11BindingRemapping(
    const std::array<std::optional<D3D11GroupRegisters>, 4>& groups, const D3D11UsedBindings& used) {
  std::map<ResourceBindingPoint, ResourceBindingPoint> remapping;
  for (uint32_t g = 0; g < groups.size(); ++g) {
    if (!groups[g]) continue;
    const D3D11GroupRegisters& layout = *groups[g];
    // Looks up in two steps, binding number to index and index to register. A used binding the
    // layout lacks stops at the CHECK instead of silently taking some register.
    auto register_of = [&](uint32_t binding) {
      auto index = layout.binding_index.find(binding);
      CHECK(index != layout.binding_index.end());
      CHECK_LT(index->second, layout.registers.size());
      return layout.registers[index->second];
    };
    for (uint32_t b : used[g]) {
      const uint32_t r = register_of(b);
      if (g != 0 || r != b) remapping[{g, b}] = {0, r};
    }
    // Runs apart from the `used` loop, so both points are mapped even if the entry point does not
    // list them, and even if they stay in place.
    for (const auto& [plane1, parameters] : layout.external_textures) {
      remapping[{g, plane1}] = {0, register_of(plane1)};
      remapping[{g, parameters}] = {0, register_of(parameters)};
    }
  }
  // The layout's groups are 0 to 3, so group 4 cannot collide with one of their bindings.
  remapping[{4, 0}] = {0, kD3D11InternalConstantBufferRegister};
  return remapping;
}

HlslCompileRequest MakeD3D11CompileRequest(const GpuShaderModule& module, const std::string& entry_point,
                                           uint32_t stage, uint32_t compile_flags,
                                           std::map<ResourceBindingPoint, ResourceBindingPoint> remapping,
                                           const GpuComputeLimits& limits, bool internal_constant_buffer) {
  // The defaults come first and the Direct3D 11 values overwrite them; fields not named below keep
  // the default.
  HlslCompileRequest r = MakeDefaultHlslRequest(module, entry_point, stage, limits);
  r.compile_flags = compile_flags;
  r.tables.binding_points = std::move(remapping);
  // Written after the move, which replaces the whole table, so the internal buffer is mapped even
  // when the caller's map lacks this entry.
  r.tables.binding_points[{4, 0}] = {0, kD3D11InternalConstantBufferRegister};
  r.internal_constant_buffer = internal_constant_buffer;
  r.internal_constant_buffer_register = kD3D11InternalConstantBufferRegister;
  r.internal_constant_buffer_space = 0;
  r.writer_option = false;
  r.use_16bit_types = false;
  return r;
}

D3D11ConstantRange ComputeD3D11ConstantRange(uint64_t offset, uint64_t size) {
  // Bytes are rounded up to 16-byte constants, then constants up to a multiple of 16, the
  // granularity Direct3D 11 takes. A size of 20 gives 2 constants and so 16; a size of 260 gives
  // 17 and so 32.
  const uint64_t constants = ((size + 15) / 16 + 15) / 16 * 16;
  return {static_cast<uint32_t>(offset / 16), static_cast<uint32_t>(constants)};
}

// Appends to `calls` without clearing it. `registers` runs parallel to `entries`, so both are
// indexed by the same position.
GpuErrorPtr PlanD3D11BindGroup(const std::vector<D3D11BindingEntry>& entries, const std::vector<uint32_t>& registers,
                               const std::vector<uint64_t>& dynamic_offsets, uint32_t stage_mask,
                               std::vector<D3D11BindCall>& calls) {
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const D3D11BindingEntry& entry = entries[i];
    CHECK_LT(i, registers.size());
    const uint32_t slot = registers[i];
    const uint32_t visible = entry.visibility & stage_mask;
    // Takes the call by value and fills in the stage on its copy, so the 0 passed by callers is a
    // placeholder. An entry visible to vertex and fragment under mask 7 yields two calls, stage 1
    // then stage 2.
    auto per_stage = [&](D3D11BindCall call) {
      for (uint32_t stage : {1u, 2u, 4u}) {
        if (!(visible & stage)) continue;
        call.stage = stage;
        calls.push_back(call);
      }
    };
    switch (entry.type) {
      case D3D11BindingType::kBuffer: {
        uint64_t offset = entry.offset;
        if (entry.has_dynamic_offset) {
          // The offsets are indexed by entry position, not by a running count of dynamic entries,
          // so the list must reach at least this far.
          CHECK_LT(i, dynamic_offsets.size());
          offset += dynamic_offsets[i];
        }
        switch (entry.buffer_type) {
          case 1: {
            const D3D11ConstantRange range = ComputeD3D11ConstantRange(offset, entry.size);
            per_stage({D3D11CallKind::kConstantBuffers, 0, slot, entry.resource, offset, entry.size,
                       range.first_constant, range.num_constants});
            break;
          }
          case -1:
          case 2:
            // Other stages take these views with the render targets.
            if (visible & 4)
              calls.push_back({D3D11CallKind::kComputeUnorderedAccessViews, 4, slot, entry.resource, offset, entry.size});
            break;
          case 3:
            per_stage({D3D11CallKind::kShaderResources, 0, slot, entry.resource, offset, entry.size});
            break;
          default:
            break;
        }
        break;
      }
      case D3D11BindingType::kSampler:
        per_stage({D3D11CallKind::kSamplers, 0, slot, entry.resource});
        break;
      case D3D11BindingType::kTexture:
        // The stencil aspect gets its own call kind, so whoever replays the list can tell it from
        // an ordinary view.
        per_stage({entry.stencil_aspect ? D3D11CallKind::kStencilShaderResources : D3D11CallKind::kShaderResources, 0,
                   slot, entry.resource});
        break;
      case D3D11BindingType::kStorageTexture:
        // Read-only storage textures are bound as shader resources in each visible stage. Other
        // access kinds need an unordered-access view and are planned here for compute alone.
        if (entry.storage_access == 2) {
          per_stage({D3D11CallKind::kShaderResources, 0, slot, entry.resource});
        } else if (visible & 4) {
          calls.push_back({D3D11CallKind::kComputeUnorderedAccessViews, 4, slot, entry.resource});
        }
        break;
      case D3D11BindingType::kExternalTexture:
        // Returns at once; calls planned for earlier entries are still in the caller's list.
        return GPU_ERROR(GpuErrorKind::Internal, kD3D11ExternalTextureUnimplemented, kCheckD3D11ExternalTexture);
      default:
        break;
    }
  }
  return nullptr;
}

D3D11RenderPassUavs CollectD3D11RenderPassUavs(const std::vector<std::vector<D3D11BindingEntry>>& groups,
                                               uint32_t uav_slot_count) {
  D3D11RenderPassUavs uavs;
  for (const std::vector<D3D11BindingEntry>& group : groups) {
    for (const D3D11BindingEntry& entry : group) {
      const bool storage_buffer =
          entry.type == D3D11BindingType::kBuffer && (entry.buffer_type == 2 || entry.buffer_type == -1);
      const bool storage_texture = entry.type == D3D11BindingType::kStorageTexture && entry.storage_access != 2;
      // Inserting at the front reverses the order. Resources 7, 8, 9 with 8 slots become {9, 8, 7}
      // from slot 5, so the first one found always sits in the last slot.
      if (storage_buffer || storage_texture) uavs.resources.insert(uavs.resources.begin(), entry.resource);
    }
  }
  // Checked before the subtraction, which would wrap around if there were more views than slots.
  CHECK_LE(uavs.resources.size(), uav_slot_count);
  uavs.start_slot = uav_slot_count - static_cast<uint32_t>(uavs.resources.size());
  return uavs;
}

// Turns origin and size into edges: x 10 with width 20 gives left 10 and right 30, where right and
// bottom are exclusive.
D3D11Rect ScissorToD3D11Rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  return {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x + width),
          static_cast<int32_t>(y + height)};
}

D3D11Viewport PassViewport(uint32_t width, uint32_t height) {
  return {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
}

std::array<float, 4> BlendConstantToFloats(const std::array<double, 4>& color) {
  return {static_cast<float>(color[0]), static_cast<float>(color[1]), static_cast<float>(color[2]),
          static_cast<float>(color[3])};
}

uint32_t D3D11DepthStencilClearFlags(bool has_depth, bool has_stencil, bool depth_clear, bool stencil_clear) {
  uint32_t flags = 0;
  // A clear request counts only if the attachment has that aspect, so a stencil clear on a
  // depth-only format sets no flag.
  if (has_depth && depth_clear) flags |= kD3D11ClearDepth;
  if (has_stencil && stencil_clear) flags |= kD3D11ClearStencil;
  return flags;
}

// Gives the highest used slot plus one, gaps included: mask 0b101 has 5 leading zeros, so 3
// targets with slot 1 empty. Mask 0 gives 0. The 8 relies on the argument being 8 bits wide.
uint32_t D3D11RenderTargetCount(uint8_t color_mask) { return 8 - static_cast<uint32_t>(std::countl_zero(color_mask)); }

uint32_t D3D11Subresource(uint32_t mip_level, uint32_t array_layer, uint32_t mip_level_count) {
  // Mip levels vary fastest: level 1 of layer 2 with 3 levels is 1 + 2 * 3 = 7.
  return mip_level + array_layer * mip_level_count;
}

std::vector<D3D11SubresourceRange> D3D11PassInitializationRanges(const PerSubresourceStore<uint32_t>& usages) {
  std::vector<D3D11SubresourceRange> ranges;
  const uint32_t layers = usages.layer_count(), levels = usages.level_count();
  // Index of the aspect within the store, counting only those present, whereas `aspect` is its
  // bit. For depth-stencil, bit 2 has index 0 and bit 4 has index 1.
  uint32_t a = 0;
  for (uint8_t aspect = 1; aspect <= 4; aspect <<= 1) {
    if (!(usages.aspects() & aspect)) continue;
    CHECK_LE(a, 1u);
    if (usages.AspectUniform(a)) {
      if (D3D11UsageNeedsInitialization(usages.AspectValue(a))) ranges.push_back({aspect, 0, layers, 0, levels});
      // Needed before the continue, or the next aspect would read this one's usages.
      ++a;
      continue;
    }
    for (uint32_t layer = 0; layer < layers; ++layer) {
      if (usages.LayerUniform(a, layer)) {
        // The layer is uniform, so level 0 speaks for all its levels and one range covers them.
        if (D3D11UsageNeedsInitialization(usages.Get(a, layer, 0))) ranges.push_back({aspect, layer, 1, 0, levels});
        continue;
      }
      for (uint32_t level = 0; level < levels; ++level)
        if (D3D11UsageNeedsInitialization(usages.Get(a, layer, level))) ranges.push_back({aspect, layer, 1, level, 1});
    }
    ++a;
  }
  return ranges;
}

GpuErrorPtr CheckD3D11TextureCopyDimensions(uint32_t source_dimension, uint32_t destination_dimension) {
  if (source_dimension == destination_dimension) return nullptr;
  return GPU_ERROR(GpuErrorKind::Internal, kD3D11CopyDimensionsUnimplemented, kCheckD3D11CopyDimensions);
}

GpuErrorPtr DeliverD3D11MappedImage(const D3D11MappedImage& image, const D3D11ReadLayout& layout, uint64_t base,
                                    const D3D11ReadCallback& callback) {
  // Bytes of one row of blocks without padding: width 16 with 4-wide blocks of 8 bytes gives 32.
  // Rows are likewise counted in blocks, not texels.
  const uint64_t tight = uint64_t{layout.width} / layout.block_width * layout.block_bytes;
  const uint32_t rows = layout.height / layout.block_height;
  auto deliver = [&](const uint8_t* data, uint64_t offset, uint64_t size) -> GpuErrorPtr {
    if (GpuErrorPtr error = callback(data, offset, size)) return GPU_PASS_ERROR(std::move(error), kCheckD3D11ReadCallback);
    return nullptr;
  };
  // One call suffices only when neither side pads its rows. Otherwise source padding would be
  // delivered or rows would land at wrong offsets.
  if (tight == layout.bytes_per_row && image.row_pitch == tight)
    return deliver(image.data, base, uint64_t{layout.bytes_per_row} * rows);
  if (layout.has_stencil) {
    // Depth-stencil texels are 4 bytes (D24_UNORM_S8_UINT, stencil in the top byte) or 8 (a
    // 32-bit float depth, then the stencil byte); the read keeps the asked aspect's bytes only.
    const bool packed = layout.dxgi_format == kDxgiFormatD24UnormS8Uint;
    const uint32_t stride = packed ? 4 : 8;
    const uint32_t first = layout.stencil_aspect ? (packed ? 3 : 4) : 0;
    const uint32_t count = layout.stencil_aspect ? 1 : (packed ? 3 : 4);
    // One buffer is reused for each row, so the callback must be done with the bytes before it
    // returns.
    std::vector<uint8_t> row(static_cast<size_t>(layout.width) * count);
    for (uint32_t y = 0; y < rows; ++y) {
      const uint8_t* source = image.data + static_cast<size_t>(y) * image.row_pitch;
      for (uint32_t x = 0; x < layout.width; ++x)
        for (uint32_t k = 0; k < count; ++k) row[x * count + k] = source[x * stride + first + k];
      if (GpuErrorPtr error = deliver(row.data(), base + uint64_t{y} * layout.bytes_per_row, row.size())) return error;
    }
    return nullptr;
  }
  for (uint32_t y = 0; y < rows; ++y) {
    // The source advances by the mapped row pitch and the destination by bytes_per_row. Only the
    // tight bytes are delivered, so destination padding is not written.
    if (GpuErrorPtr error = deliver(image.data + static_cast<size_t>(y) * image.row_pitch,
                                    base + uint64_t{y} * layout.bytes_per_row, tight))
      return error;
  }
  return nullptr;
}

GpuErrorPtr ReadD3D11StagingTexture(D3D11StagingMapper& mapper, const D3D11ReadLayout& layout, bool is_2d,
                                    uint32_t layers_or_depth, const D3D11ReadCallback& callback) {
  // Destination distance between images, taken in 64 bits: 256 bytes per row and 64 rows put layer
  // 2 at offset 32768.
  const uint64_t image_bytes = uint64_t{layout.bytes_per_row} * layout.rows_per_image;
  // A failed Map returns before any Unmap, since there is no mapping to release.
  auto map = [&](uint32_t subresource, D3D11MappedImage& image) -> GpuErrorPtr {
    if (GpuErrorPtr error = CheckHResult(mapper.Map(subresource, image), kD3D11MapContext))
      return GPU_PASS_ERROR(std::move(error), kCheckD3D11Map);
    return nullptr;
  };
  if (is_2d) {
    for (uint32_t layer = 0; layer < layers_or_depth; ++layer) {
      D3D11MappedImage image{};
      if (GpuErrorPtr error = map(layer, image)) return error;
      GpuErrorPtr error = DeliverD3D11MappedImage(image, layout, layer * image_bytes, callback);
      // Unmapped before the error is looked at, so success and failure share one release.
      mapper.Unmap(layer);
      if (error) return GPU_PASS_ERROR(std::move(error), kCheckD3D11ReadStaging);
    }
    return nullptr;
  }
  D3D11MappedImage mapped{};
  if (GpuErrorPtr error = map(0, mapped)) return error;
  for (uint32_t z = 0; z < layers_or_depth; ++z) {
    // Slices are found in the source by depth_pitch, which may include padding, and placed in the
    // destination by image_bytes.
    D3D11MappedImage slice{mapped.data + static_cast<size_t>(z) * mapped.depth_pitch, mapped.row_pitch,
                           mapped.depth_pitch};
    if (GpuErrorPtr error = DeliverD3D11MappedImage(slice, layout, z * image_bytes, callback)) {
      // The early return skips the Unmap after the loop, so the mapping is released here.
      mapper.Unmap(0);
      return GPU_PASS_ERROR(std::move(error), kCheckD3D11ReadStaging);
    }
  }
  mapper.Unmap(0);
  return nullptr;
}

}  // namespace webgpu
