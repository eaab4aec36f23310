// The Direct3D 11 back end's logic that needs no Direct3D: the compile flags and register
// flattening of its shader stages, the slots and ranges its bind groups are applied with, the
// values its command replay hands the context (viewports, scissors, clears, render targets,
// subresources), and the read-back of mapped staging memory with the stencil split.
#ifndef BRONTILE_WEBGPU_D3D11_D3D11_BACKEND_H_
#define BRONTILE_WEBGPU_D3D11_D3D11_BACKEND_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "webgpu/core/gpu_error.h"
#include "webgpu/core/sync_scope.h"
#include "webgpu/d3d/hlsl_compile.h"

namespace webgpu {

// ---- Shader stages

struct D3D11ShaderToggles {
  bool toggle23 = false;  // compile with DXC
  bool toggle29 = false;  // emit debug information
  bool toggle36 = false;  // full optimisation
  bool toggle79 = false;  // no IEEE strictness
};
uint32_t ComputeD3D11CompileFlags(const D3D11ShaderToggles& toggles);

inline constexpr uint32_t kD3D11InternalConstantBufferRegister = 13;

// One bind group of the pipeline layout as the register flattening reads it.
struct D3D11GroupRegisters {
  std::map<uint32_t, uint32_t> binding_index;  // binding number -> binding index
  std::vector<uint32_t> registers;            // binding index -> register
  // Per external texture: {plane-1 binding, parameters binding}, binding numbers of this group.
  std::vector<std::pair<uint32_t, uint32_t>> external_textures;
};
// The binding numbers an entry point uses per group, ascending.
using D3D11UsedBindings = std::array<std::vector<uint32_t>, 4>;

// The third remapping table of a stage: every used {g, b} moved to {0, register} unless it stays
// where it is; external-texture points always; the vertex index offsets to register 13.
std::map<ResourceBindingPoint, ResourceBindingPoint> BuildD3D11BindingRemapping(
    const std::array<std::optional<D3D11GroupRegisters>, 4>& groups, const D3D11UsedBindings& used);

// The request a Direct3D 11 stage compiles with (FXC, shader model 5.0).
HlslCompileRequest MakeD3D11CompileRequest(const GpuShaderModule& module, const std::string& entry_point,
                                           uint32_t stage, uint32_t compile_flags,
                                           std::map<ResourceBindingPoint, ResourceBindingPoint> remapping,
                                           const GpuComputeLimits& limits, bool internal_constant_buffer);

// ---- Bind groups

// FirstConstant and NumConstants of a uniform range (16-byte constants, counts rounded up to 16).
struct D3D11ConstantRange {
  uint32_t first_constant;
  uint32_t num_constants;
};
D3D11ConstantRange ComputeD3D11ConstantRange(uint64_t offset, uint64_t size);

enum class D3D11BindingType : uint32_t { kBuffer = 0, kSampler = 1, kTexture = 2, kStorageTexture = 3, kExternalTexture = 4 };
// -1 internal storage, 0 undefined, 1 uniform, 2 storage, 3 read-only storage.
using D3D11BufferBindingType = int32_t;

struct D3D11BindingEntry {
  D3D11BindingType type = D3D11BindingType::kBuffer;
  uint32_t visibility = 0;  // 1 vertex, 2 fragment, 4 compute
  bool has_dynamic_offset = false;
  D3D11BufferBindingType buffer_type = 1;
  uint32_t storage_access = 0;  // 2 read-only
  bool stencil_aspect = false;  // a texture view of the stencil aspect
  uint64_t offset = 0;          // buffer bindings
  uint64_t size = 0;
  uint32_t resource = 0;  // which object this binding holds (for the call list)
};

enum class D3D11CallKind : uint32_t {
  kConstantBuffers,
  kShaderResources,
  kStencilShaderResources,
  kSamplers,
  kComputeUnorderedAccessViews,
};
struct D3D11BindCall {
  D3D11CallKind kind;
  uint32_t stage;  // 1 vertex, 2 fragment, 4 compute
  uint32_t slot;
  uint32_t resource;
  uint64_t offset = 0;  // views of a buffer range: the range
  uint64_t size = 0;
  uint32_t first_constant = 0;
  uint32_t num_constants = 0;
  bool operator==(const D3D11BindCall&) const = default;
};

inline constexpr char kD3D11ExternalTextureUnimplemented[] = "Unimplemented: external texture bindings in D3D11.";
static_assert(sizeof(kD3D11ExternalTextureUnimplemented) - 1 == 15 + 35);
// The per-stage calls of one group, in binding-index order.
GpuErrorPtr PlanD3D11BindGroup(const std::vector<D3D11BindingEntry>& entries, const std::vector<uint32_t>& registers,
                               const std::vector<uint64_t>& dynamic_offsets, uint32_t stage_mask,
                               std::vector<D3D11BindCall>& calls);

// The unordered-access views of a render pass, gathered from all groups: each new view goes first.
struct D3D11RenderPassUavs {
  uint32_t start_slot = 0;
  std::vector<uint32_t> resources;  // in binding order of the call
};
D3D11RenderPassUavs CollectD3D11RenderPassUavs(const std::vector<std::vector<D3D11BindingEntry>>& groups,
                                               uint32_t uav_slot_count);

// ---- Command replay values

struct D3D11Rect {
  int32_t left, top, right, bottom;
  bool operator==(const D3D11Rect&) const = default;
};
D3D11Rect ScissorToD3D11Rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height);

struct D3D11Viewport {
  float x, y, width, height, min_depth, max_depth;
  bool operator==(const D3D11Viewport&) const = default;
};
D3D11Viewport PassViewport(uint32_t width, uint32_t height);
std::array<float, 4> BlendConstantToFloats(const std::array<double, 4>& color);

inline constexpr uint32_t kD3D11ClearDepth = 1;
inline constexpr uint32_t kD3D11ClearStencil = 2;
// The flags of ClearDepthStencilView (0 when neither aspect clears: the call is still made).
uint32_t D3D11DepthStencilClearFlags(bool has_depth, bool has_stencil, bool depth_clear, bool stencil_clear);
// The render-target count and which slots are null, from the attachment mask.
uint32_t D3D11RenderTargetCount(uint8_t color_mask);
uint32_t D3D11Subresource(uint32_t mip_level, uint32_t array_layer, uint32_t mip_level_count);

inline constexpr uint32_t kRenderAttachmentUsage = 0x10;
// A subresource needs initialising before a pass unless its usage is only render attachment.
inline bool D3D11UsageNeedsInitialization(uint32_t usage) { return (usage & ~kRenderAttachmentUsage) != 0; }

// A subresource range a pass must initialise before it runs (aspect bits 1 colour, 2 depth, 4 stencil).
struct D3D11SubresourceRange {
  uint8_t aspect;
  uint32_t base_layer, layer_count, base_level, level_count;
  bool operator==(const D3D11SubresourceRange&) const = default;
};
// The ranges of one texture's pass usage that need initialising, as coarse as the usage store
// keeps them: a whole aspect, a whole layer, or one subresource.
std::vector<D3D11SubresourceRange> D3D11PassInitializationRanges(const PerSubresourceStore<uint32_t>& usages);

inline constexpr char kD3D11UnknownCommandFormat[] = "Unknown command read: %u";
static_assert(sizeof(kD3D11UnknownCommandFormat) - 1 == 24);
inline constexpr char kD3D11CopyDimensionsUnimplemented[] =
    "Unimplemented: copies between textures of different dimensions";
static_assert(sizeof(kD3D11CopyDimensionsUnimplemented) - 1 == 15 + 47);
GpuErrorPtr CheckD3D11TextureCopyDimensions(uint32_t source_dimension, uint32_t destination_dimension);

// ---- Staging read-back

inline constexpr uint32_t kDxgiFormatD24UnormS8Uint = 45;

struct D3D11MappedImage {
  const uint8_t* data;
  uint32_t row_pitch;
  uint32_t depth_pitch;
};
struct D3D11ReadLayout {
  uint32_t width, height;               // copy size in texels
  uint32_t block_width, block_height, block_bytes;
  uint32_t bytes_per_row, rows_per_image;  // destination layout
  bool has_stencil = false;
  bool stencil_aspect = false;
  uint32_t dxgi_format = 0;
};
// (data, destination offset, byte count) -> an error stops the read.
using D3D11ReadCallback = std::function<GpuErrorPtr(const uint8_t*, uint64_t, uint64_t)>;
// Delivers the rows of one mapped image at destination offset `base`.
GpuErrorPtr DeliverD3D11MappedImage(const D3D11MappedImage& image, const D3D11ReadLayout& layout, uint64_t base,
                                    const D3D11ReadCallback& callback);

// The staging texture's mapping, as the device context gives it.
class D3D11StagingMapper {
 public:
  virtual ~D3D11StagingMapper() = default;
  virtual HResult Map(uint32_t subresource, D3D11MappedImage& image) = 0;
  virtual void Unmap(uint32_t subresource) = 0;
};
inline constexpr char kD3D11MapContext[] = "ID3D11DeviceContext::Map";
// Reads a staging copy of the region: per layer (2-D textures, one subresource each) or per depth
// slice (one mapping). Every successful Map is unmapped, also when a delivery fails.
GpuErrorPtr ReadD3D11StagingTexture(D3D11StagingMapper& mapper, const D3D11ReadLayout& layout, bool is_2d,
                                    uint32_t layers_or_depth, const D3D11ReadCallback& callback);

enum D3D11Check : int32_t {
  kCheckD3D11ExternalTexture = 7301,
  kCheckD3D11CopyDimensions = 7302,
  kCheckD3D11ReadCallback = 7303,
  kCheckD3D11Map = 7304,
  kCheckD3D11ReadStaging = 7305,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D11_D3D11_BACKEND_H_
