/*
 * Builds a table holding one capability record per texture format for a given device, and answers
 * lookups by format number. BuildGpuFormatTable clears the table, then describes each format
 * through a Builder helper for its family. The helpers reach their slot through Record, so a later
 * call can refine what an earlier one wrote. Device features either switch single capabilities on
 * or, for whole optional formats, leave a reason in unsupportedReason while the rest of the record
 * is still filled in.
 */
#include "webgpu/core/format_table.h"

#include "base/logging.h"

namespace webgpu {
namespace {

// Both bits are set because a filterable float format can also be bound where no filtering is
// asked for.
constexpr uint8_t kFilterable = kGpuSampleFloat | kGpuSampleUnfilterableFloat;

// The leading entry takes index 0, so a format number indexes the array directly. Only the text of
// each macro line is used, so the included list must run in ascending number order from 1 without
// gaps.
constexpr std::string_view kFormatNames[kGpuFormatCount + 1] = {
    "",
#define BRONTILE_WGPU_TEXTURE_FORMAT(number, name, text) text,
#include "webgpu/core/texture_formats.inc"
#undef BRONTILE_WGPU_TEXTURE_FORMAT
};

// Holds references to the table and the device inputs, so it must not outlive either. Helpers that
// return a record let the caller adjust fields the parameters don't cover, such as baseFormat.
class Builder {
 public:
  Builder(GpuFormatTable& table, const GpuFormatTableInputs& device) : table_(table), device_(device) {}

  // A colour format: blockBytes per 1x1 block unless width/height say otherwise.
  GpuFormatRecord& Color(uint32_t format, bool renderable, bool storage, bool multisample, bool resolve,
                         uint8_t components, uint8_t cost, uint8_t alignment, GpuComponentType type,
                         uint8_t sample_types, uint32_t block_bytes, uint32_t block_width = 1,
                         uint32_t block_height = 1) {
    GpuFormatRecord& r = Record(format);
    r.isRenderable = renderable;
    r.supportsStorageUsage = storage;
    r.supportsMultisample = multisample;
    r.supportsResolveTarget = resolve;
    r.aspects = kGpuAspectColor;
    r.componentCount = components;
    r.renderTargetPixelByteCost = cost;
    r.renderTargetComponentAlignment = alignment;
    // A colour format has a single aspect, whose format is the format itself.
    r.aspectInfo[0] = {block_bytes, block_width, block_height, type, sample_types, format};
    return r;
  }

  GpuFormatRecord& Float(uint32_t format, bool renderable, bool storage, bool multisample, bool resolve,
                         uint8_t components, uint8_t cost, uint8_t alignment, uint32_t block_bytes) {
    return Color(format, renderable, storage, multisample, resolve, components, cost, alignment,
                 GpuComponentType::Float, kFilterable, block_bytes);
  }

  // Uint and Sint twins at `format` and `format + 1`.
  void Integer(uint32_t format, bool renderable, bool storage, bool multisample, uint8_t components,
               uint8_t cost, uint8_t alignment, uint32_t block_bytes) {
    // Resolve is fixed to false for both twins, and the second call relies on the Sint enumerator
    // directly following the Uint one.
    Color(format, renderable, storage, multisample, false, components, cost, alignment, GpuComponentType::Uint,
          kGpuSampleUint, block_bytes);
    Color(format + 1, renderable, storage, multisample, false, components, cost, alignment,
          GpuComponentType::Sint, kGpuSampleSint, block_bytes);
  }

  // A 32-bit float format: filterable only with float32-filterable.
  GpuFormatRecord& Float32(uint32_t format, uint8_t components, uint8_t cost, uint32_t block_bytes) {
    uint8_t samples = kGpuSampleUnfilterableFloat;
    if (device_.HasFeature(WGPUFeatureName_Float32Filterable)) samples |= kGpuSampleFloat;
    // Of the formats built here only R32Float gets multisampling. The component alignment is 4
    // bytes for all of them, while the cost grows with the components: 4, 8 and 16 for one, two
    // and four.
    return Color(format, true, true, format == WGPUTextureFormat_R32Float, false, components, cost, 4,
                 GpuComponentType::Float, samples, block_bytes);
  }

  void ReadWriteStorage(uint32_t format) {
    // Touches just these two flags, so it can be combined with Color or Integer on the same
    // format. Either pixel local storage feature is enough for attachment use.
    GpuFormatRecord& r = Record(format);
    r.supportsReadWriteStorageUsage = device_.HasFeature(WGPUFeatureName_ReadWriteStorageTextures);
    r.supportsStorageAttachment = device_.HasFeature(WGPUFeatureName_PixelLocalStorageCoherent) ||
                                  device_.HasFeature(WGPUFeatureName_PixelLocalStorageNonCoherent);
  }

  GpuFormatRecord& Depth(uint32_t format, uint32_t block_bytes) {
    GpuFormatRecord& r = Record(format);
    r.isRenderable = true;
    r.supportsMultisample = true;
    r.aspects = kGpuAspectDepth;
    r.componentCount = 1;
    r.aspectInfo[0] = DepthAspect(format, block_bytes);
    return r;
  }

  // The format argument names the depth-only format, which for a combined format differs from the
  // record's own.
  static GpuAspectInfo DepthAspect(uint32_t format, uint32_t block_bytes) {
    return {block_bytes, 1, 1, GpuComponentType::Float,
            static_cast<uint8_t>(kGpuSampleDepth | kGpuSampleUnfilterableFloat), format};
  }
  static GpuAspectInfo StencilAspect() {
    return {1, 1, 1, GpuComponentType::Uint, kGpuSampleUint, WGPUTextureFormat_Stencil8};
  }

  void DepthStencil(uint32_t format, uint32_t depth_format) {
    GpuFormatRecord& r = Record(format);
    r.isRenderable = true;
    r.supportsMultisample = true;
    r.aspects = kGpuAspectDepth | kGpuAspectStencil;
    r.componentCount = 2;
    // Each aspect carries its own single-aspect format: Depth24PlusStencil8 gets Depth24Plus with
    // 4 bytes in slot 0 and Stencil8 with 1 byte in slot 1.
    r.aspectInfo[0] = DepthAspect(depth_format, 4);
    r.aspectInfo[1] = StencilAspect();
  }

  // A compressed format and, at `format + 1` when `srgb_twin`, its sRGB twin.
  void Compressed(uint32_t format, bool srgb_twin, uint8_t components, uint32_t block_bytes, uint32_t width,
                  uint32_t height, uint32_t feature) {
    // Runs once, or twice with a twin: BC1RGBAUnorm also fills the format numbered one higher.
    // Cost and alignment are 0 because these formats are never render targets.
    for (uint32_t f = format; f <= format + (srgb_twin ? 1 : 0); ++f) {
      GpuFormatRecord& r = Color(f, false, false, false, false, components, 0, 0, GpuComponentType::Float,
                                 kFilterable, block_bytes, width, height);
      r.isCompressed = true;
      // Replaces the value Record gave the twin, so both share the linear format as their base.
      r.baseFormat = format;
      NeedsFeature(r, feature);
    }
  }

  // 16-bit normalised formats: renderable only with their feature.
  void Norm16(uint32_t format, uint8_t components) {
    bool renderable = device_.HasFeature(WGPUFeatureName_Norm16TextureRenderable);
    // Two bytes per component: RGBA16Unorm has cost 8 and an 8-byte block. Without the feature,
    // cost and alignment drop to 0 but the block size stays, as the format can still be sampled.
    uint8_t cost = static_cast<uint8_t>(2 * components);
    Float(format, renderable, false, renderable, renderable, components, renderable ? cost : 0,
          renderable ? 2 : 0, 2u * components);
  }

  void TwoPlane(uint32_t format, uint32_t plane0, uint32_t bytes0, uint32_t plane1, uint32_t bytes1,
                uint32_t feature) {
    GpuFormatRecord& r = Record(format);
    // Rendering depends on a separate feature from the one that makes the format itself available.
    r.isRenderable = device_.HasFeature(WGPUFeatureName_MultiPlanarRenderTargets);
    r.aspects = kGpuAspectPlane0 | kGpuAspectPlane1;
    r.componentCount = 3;
    // Each plane is described as an ordinary colour format of its own, with the block size of that
    // plane alone.
    r.aspectInfo[0] = {bytes0, 1, 1, GpuComponentType::Float, kFilterable, plane0};
    r.aspectInfo[1] = {bytes1, 1, 1, GpuComponentType::Float, kFilterable, plane1};
    NeedsFeature(r, feature);
  }

  void NeedsFeature(GpuFormatRecord& r, uint32_t feature) {
    // Writes only when the feature is missing, so a supported format keeps the default reason from
    // the table reset.
    if (!device_.HasFeature(feature)) r.unsupportedReason = {feature, kGpuFormatNeedsFeature};
  }

  GpuFormatRecord& Record(uint32_t format) {
    // Format numbers start at 1 and slots at 0, so format 1 lands in records[0]. Callers must pass
    // a number from 1 to kGpuFormatCount.
    GpuFormatRecord& r = table_.records[format - 1];
    r.format = format;
    // Filled only while still 0, so fetching a record again does not undo a base format set
    // earlier.
    if (r.baseFormat == 0) r.baseFormat = format;
    return r;
  }

 private:
  GpuFormatTable& table_;
  const GpuFormatTableInputs& device_;
};

}  // namespace

const GpuAspectInfo& GpuFormatRecord::GetAspectInfo(uint8_t aspect) const {
  // Pass a single aspect bit; asking for an aspect the format lacks stops the program.
  CHECK(aspect & aspects);
  // Stencil and plane 1 live in slot 1; colour, depth and plane 0 live in slot 0.
  bool second = aspect == kGpuAspectStencil || aspect == kGpuAspectPlane1;
  return aspectInfo[second ? 1 : 0];
}

const GpuFormatRecord& GpuFormatTable::Get(uint32_t format) const {
  CHECK(format >= 1 && format <= kGpuFormatCount);
  return records[format - 1];
}

std::string_view GpuFormatName(uint32_t format) {
  // Unlike Get, an out-of-range number is tolerated here and gives an empty view.
  if (format < 1 || format > kGpuFormatCount) return {};
  return kFormatNames[format];
}

void BuildGpuFormatTable(GpuFormatTable& table, const GpuFormatTableInputs& device) {
  // Clearing first keeps a rebuild for other device inputs from inheriting old flags, reasons or
  // base formats.
  table.records.fill(GpuFormatRecord{});
  Builder b(table, device);
  using F = WGPUTextureFormat;
  // In the Float rows below, the four flags are renderable, storage, multisample and resolve,
  // followed by component count, render cost, component alignment and block bytes.
  constexpr bool Y = true, N = false;

  b.Float(F::WGPUTextureFormat_R8Unorm, Y, N, Y, Y, 1, 1, 1, 1);
  b.Float(F::WGPUTextureFormat_R8Snorm, N, N, N, N, 1, 0, 0, 1);
  b.Integer(WGPUTextureFormat_R8Uint, Y, N, Y, 1, 1, 1, 1);
  b.Integer(WGPUTextureFormat_R16Uint, Y, N, Y, 1, 2, 2, 2);
  b.Float(WGPUTextureFormat_R16Float, Y, N, Y, Y, 1, 2, 2, 2);
  b.Float(WGPUTextureFormat_RG8Unorm, Y, N, Y, Y, 2, 2, 1, 2);
  b.Float(WGPUTextureFormat_RG8Snorm, N, N, N, N, 2, 0, 0, 2);
  b.Integer(WGPUTextureFormat_RG8Uint, Y, N, Y, 2, 2, 1, 2);
  b.Float32(WGPUTextureFormat_R32Float, 1, 4, 4);
  b.ReadWriteStorage(WGPUTextureFormat_R32Float);
  b.Integer(WGPUTextureFormat_R32Uint, Y, Y, N, 1, 4, 4, 4);
  // Integer filled both twins, but ReadWriteStorage handles one format at a time, so each needs
  // its own call.
  b.ReadWriteStorage(WGPUTextureFormat_R32Uint);
  b.ReadWriteStorage(WGPUTextureFormat_R32Sint);
  b.Integer(WGPUTextureFormat_RG16Uint, Y, N, Y, 2, 4, 2, 4);
  b.Float(WGPUTextureFormat_RG16Float, Y, N, Y, Y, 2, 4, 2, 4);
  // Render cost is not the block size: this format takes 4 bytes per texel but counts 8 towards
  // the render target budget, while RGBA8Uint counts 4.
  b.Float(WGPUTextureFormat_RGBA8Unorm, Y, Y, Y, Y, 4, 8, 1, 4);
  // The base format is assigned after Float returns, since Record has by then set it to the sRGB
  // format itself.
  b.Float(WGPUTextureFormat_RGBA8UnormSrgb, Y, N, Y, Y, 4, 8, 1, 4).baseFormat = WGPUTextureFormat_RGBA8Unorm;
  b.Float(WGPUTextureFormat_RGBA8Snorm, N, Y, N, N, 4, 0, 0, 4);
  b.Integer(WGPUTextureFormat_RGBA8Uint, Y, Y, Y, 4, 4, 1, 4);
  b.Float(WGPUTextureFormat_BGRA8Unorm, Y, device.HasFeature(WGPUFeatureName_BGRA8UnormStorage), Y, Y, 4, 8, 1,
          4);
  {
    GpuFormatRecord& srgb = b.Float(WGPUTextureFormat_BGRA8UnormSrgb, Y, N, Y, Y, 4, 8, 1, 4);
    srgb.baseFormat = WGPUTextureFormat_BGRA8Unorm;
    // No feature can enable this format in compatibility mode, so the feature part of the reason
    // is 0.
    if (device.compatibility_mode) srgb.unsupportedReason = {0, kGpuFormatNotInCompatibilityMode};
  }
  // Uses Color directly because Integer would also write a Sint twin into the next format number.
  b.Color(WGPUTextureFormat_RGB10A2Uint, Y, N, Y, N, 4, 8, 4, GpuComponentType::Uint, kGpuSampleUint, 4);
  b.Float(WGPUTextureFormat_RGB10A2Unorm, Y, N, Y, Y, 4, 8, 4, 4);
  {
    // One feature governs rendering, multisampling and resolving together; without it the cost and
    // alignment are 0 too.
    bool renderable = device.HasFeature(WGPUFeatureName_RG11B10UfloatRenderable);
    b.Float(WGPUTextureFormat_RG11B10Ufloat, renderable, N, renderable, renderable, 3, renderable ? 8 : 0,
            renderable ? 4 : 0, 4);
  }
  b.Float(WGPUTextureFormat_RGB9E5Ufloat, N, N, N, N, 3, 0, 0, 4);
  b.Float32(WGPUTextureFormat_RG32Float, 2, 8, 8);
  b.Integer(WGPUTextureFormat_RG32Uint, Y, Y, N, 2, 8, 4, 8);
  b.Integer(WGPUTextureFormat_RGBA16Uint, Y, Y, Y, 4, 8, 2, 8);
  b.Float(WGPUTextureFormat_RGBA16Float, Y, Y, Y, Y, 4, 8, 2, 8);
  b.Float32(WGPUTextureFormat_RGBA32Float, 4, 16, 16);
  b.Integer(WGPUTextureFormat_RGBA32Uint, Y, Y, N, 4, 16, 4, 16);

  {
    GpuFormatRecord& r = b.Record(WGPUTextureFormat_Stencil8);
    r.isRenderable = true;
    r.supportsMultisample = true;
    r.aspects = kGpuAspectStencil;
    r.componentCount = 1;
    r.aspectInfo[0] = Builder::StencilAspect();
    // GetAspectInfo looks for stencil in slot 1 even when there is no depth, so that slot must be
    // filled; slot 0 holds the same data.
    r.aspectInfo[1] = Builder::StencilAspect();
  }
  b.Depth(WGPUTextureFormat_Depth16Unorm, 2);
  // No copy footprint in WebGPU; 4 bytes, as the depth part of the stencil twin.
  b.Depth(WGPUTextureFormat_Depth24Plus, 4);
  b.DepthStencil(WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureFormat_Depth24Plus);
  b.Depth(WGPUTextureFormat_Depth32Float, 4);
  b.DepthStencil(WGPUTextureFormat_Depth32FloatStencil8, WGPUTextureFormat_Depth32Float);
  // Record returns the entry DepthStencil just filled, so this adds the feature requirement
  // without losing anything.
  b.NeedsFeature(b.Record(WGPUTextureFormat_Depth32FloatStencil8), WGPUFeatureName_Depth32FloatStencil8);

  constexpr uint32_t kBc = WGPUFeatureName_TextureCompressionBC;
  // After the twin flag come components, bytes per block, then block width and height. BC1 packs
  // 4x4 texels into 8 bytes, half of what BC2 and BC3 take.
  b.Compressed(WGPUTextureFormat_BC1RGBAUnorm, Y, 4, 8, 4, 4, kBc);
  b.Compressed(WGPUTextureFormat_BC2RGBAUnorm, Y, 4, 16, 4, 4, kBc);
  b.Compressed(WGPUTextureFormat_BC3RGBAUnorm, Y, 4, 16, 4, 4, kBc);
  b.Compressed(WGPUTextureFormat_BC4RUnorm, N, 1, 8, 4, 4, kBc);
  b.Compressed(WGPUTextureFormat_BC4RSnorm, N, 1, 8, 4, 4, kBc);
  b.Compressed(WGPUTextureFormat_BC5RGUnorm, N, 2, 16, 4, 4, kBc);
  b.Compressed(WGPUTextureFormat_BC5RGSnorm, N, 2, 16, 4, 4, kBc);
  b.Compressed(WGPUTextureFormat_BC6HRGBUfloat, N, 3, 16, 4, 4, kBc);
  b.Compressed(WGPUTextureFormat_BC6HRGBFloat, N, 3, 16, 4, 4, kBc);
  b.Compressed(WGPUTextureFormat_BC7RGBAUnorm, Y, 4, 16, 4, 4, kBc);

  constexpr uint32_t kEtc = WGPUFeatureName_TextureCompressionETC2;
  b.Compressed(WGPUTextureFormat_ETC2RGB8Unorm, Y, 3, 8, 4, 4, kEtc);
  b.Compressed(WGPUTextureFormat_ETC2RGB8A1Unorm, Y, 4, 8, 4, 4, kEtc);
  b.Compressed(WGPUTextureFormat_ETC2RGBA8Unorm, Y, 4, 16, 4, 4, kEtc);
  b.Compressed(WGPUTextureFormat_EACR11Unorm, N, 1, 8, 4, 4, kEtc);
  b.Compressed(WGPUTextureFormat_EACR11Snorm, N, 1, 8, 4, 4, kEtc);
  b.Compressed(WGPUTextureFormat_EACRG11Unorm, N, 2, 16, 4, 4, kEtc);
  b.Compressed(WGPUTextureFormat_EACRG11Snorm, N, 2, 16, 4, 4, kEtc);

  constexpr uint32_t kAstc = WGPUFeatureName_TextureCompressionASTC;
  // The order must match the ASTC enumerators, because the loop works out each format from its
  // position here.
  constexpr uint32_t kAstcBlocks[14][2] = {{4, 4},  {5, 4},  {5, 5},  {6, 5},   {6, 6},   {8, 5},   {8, 6},
                                           {8, 8},  {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
  // Steps by two since every size has an sRGB twin: i = 3 gives ASTC4x4Unorm + 6, the 6x5 pair. A
  // block is 16 bytes at every size.
  for (uint32_t i = 0; i < 14; ++i)
    b.Compressed(WGPUTextureFormat_ASTC4x4Unorm + 2 * i, Y, 4, 16, kAstcBlocks[i][0], kAstcBlocks[i][1], kAstc);

  b.Norm16(WGPUTextureFormat_R16Unorm, 1);
  b.Norm16(WGPUTextureFormat_RG16Unorm, 2);
  b.Norm16(WGPUTextureFormat_RGBA16Unorm, 4);
  b.Norm16(WGPUTextureFormat_R16Snorm, 1);
  b.Norm16(WGPUTextureFormat_RG16Snorm, 2);
  b.Norm16(WGPUTextureFormat_RGBA16Snorm, 4);

  // The first plane has one 8-bit component, 1 byte per texel, and the second has two, 2 bytes.
  // The 10-bit format below stores components in 16 bits, which doubles these to 2 and 4.
  b.TwoPlane(WGPUTextureFormat_R8BG8Biplanar420Unorm, WGPUTextureFormat_R8Unorm, 1, WGPUTextureFormat_RG8Unorm,
             2, WGPUFeatureName_MultiPlanarFormats);
  b.TwoPlane(WGPUTextureFormat_R10X6BG10X6Biplanar420Unorm, WGPUTextureFormat_R16Unorm, 2,
             WGPUTextureFormat_RG16Unorm, 4, WGPUFeatureName_MultiPlanarFormat10Bit);
}

}  // namespace webgpu
