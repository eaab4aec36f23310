/*
 * Turns WebGPU values into text for absl::StrFormat, mainly for messages. Each AbslFormatConvert
 * overload is a hook that absl picks by argument type, and most hand the work to a few shared
 * helpers for enumerations, flag masks, labelled descriptors and plain records. Hooks nest: a
 * binding or copy record formats its fields with StrFormat again, which leads back to the hooks of
 * the field types. The only state kept between calls is a set of parsed format strings, each made
 * on first use and never freed.
 */
#include "webgpu/core/value_format.h"

#include <string>
#include <string_view>

#include "base/logging.h"
#include "webgpu/core/format_table.h"

namespace {

using webgpu::kGpuNullText;

// One row of a name table, used for enumeration values as well as for flag bits. The name must be
// a string literal or otherwise outlive the table, since only the pointer is kept.
struct NamedValue {
  uint32_t value;
  const char* name;
};

// Separates the text form from the numeric one. Hooks that accept both print names for %s and a
// plain number for the other conversions they admit.
bool IsString(const absl::FormatConversionSpec& spec) {
  return spec.conversion_char() == absl::FormatConversionChar::s;
}

void Append(absl::FormatSink* sink, const std::string& text) {
  sink->Append(absl::string_view(text.data(), text.size()));
}

// Prints the prefix and the matching name for %s, so texture dimension 1 gives
// "TextureDimension::2D", and the decimal number otherwise, here "1". The table is searched by
// value, so it may have gaps and any order. A value with no row prints the prefix alone. Width and
// precision from the caller's format are not applied.
template <size_t N>
GpuStringOrNumber FormatEnumValue(uint32_t value, const absl::FormatConversionSpec& spec, absl::FormatSink* sink,
                                  const char* prefix, const NamedValue (&names)[N]) {
  if (!IsString(spec)) {
    Append(sink, absl::StrFormat("%u", value));
    return {true};
  }
  sink->Append(prefix);
  for (const NamedValue& named : names) {
    if (named.value == value) {
      sink->Append(named.name);
      break;
    }
  }
  return {true};
}

// Flags are single bits in declared order; a combination declared after its bits never prints.
template <size_t N>
GpuStringOrNumber FormatMaskValue(uint32_t value, const absl::FormatConversionSpec& spec, absl::FormatSink* sink,
                                  const char* prefix, const NamedValue (&flags)[N]) {
  // The numeric form shows the whole mask in decimal: buffer usage 0x0C prints as 12, whereas
  // unknown bits in the text form are in hexadecimal.
  if (!IsString(spec)) {
    Append(sink, absl::StrFormat("%u", value));
    return {true};
  }
  sink->Append(prefix);
  // Zero has no bits for the loop to find, so without this case the text would stop after the
  // prefix.
  if (value == 0) {
    sink->Append("None");
    return {true};
  }
  // The brackets are decided from the full value, before the loop strips bits, and unknown bits
  // count too. Buffer usage 0x04 gives "BufferUsage::CopySrc", while 0x0C gives
  // "BufferUsage::(CopySrc|CopyDst)".
  bool grouped = std::bitset<32>(value).count() >= 2;
  if (grouped) sink->Append("(");
  uint32_t remaining = value;
  bool first = true;
  for (const NamedValue& flag : flags) {
    // The test is for any shared bit, not for all bits of the flag. A combined flag placed ahead
    // of its single bits would therefore print even when only one of them is set.
    if (flag.value == 0 || (remaining & flag.value) == 0) continue;
    if (!first) sink->Append("|");
    sink->Append(flag.name);
    // Clearing the printed bits stops a later overlapping row from printing them again, and leaves
    // in remaining just the bits no row names.
    remaining &= ~flag.value;
    first = false;
  }
  // Unknown bits are shown together as one hexadecimal number with the prefix repeated. Buffer
  // usage 0x404 gives "BufferUsage::(CopySrc|BufferUsage::400)".
  if (remaining != 0) {
    if (!first) sink->Append("|");
    Append(sink, absl::StrFormat("%s%x", prefix, remaining));
  }
  if (grouped) sink->Append(")");
  return {true};
}

// Prints the descriptor's kind and its label only, not its other fields. The opening text carries
// the left bracket and the kind, and the right bracket is added here. A buffer descriptor labelled
// vb gives [BufferDescriptor "vb"], and one with a null label gives [BufferDescriptor]. An empty
// but non-null label still prints as a pair of quotes.
template <typename Descriptor>
GpuStringOnly FormatDescriptorRef(const Descriptor* descriptor, absl::FormatSink* sink, const char* opening) {
  if (!descriptor) {
    sink->Append(kGpuNullText);
    return {true};
  }
  sink->Append(opening);
  if (descriptor->label) Append(sink, absl::StrFormat(" \"%s\"", descriptor->label));
  sink->Append("]");
  return {true};
}

// A record through a pointer: "[null]" for none.
template <typename T, typename F>
GpuStringOnly FormatRecord(const T* value, absl::FormatSink* sink, F format) {
  if (!value) {
    sink->Append(kGpuNullText);
    return {true};
  }
  // The callable runs only after the null test, so the formatting lambdas can take a reference and
  // read fields without checking again.
  Append(sink, format(*value));
  return {true};
}

// The rows come from the shared format list: each macro use in the included file becomes one row,
// with the format's identifier turned into its printed name. Zero is added by hand ahead of them,
// and as the search stops at the first match, this row decides how 0 prints. The macro is
// undefined afterwards so that the list can be included elsewhere with another definition.
constexpr NamedValue kTextureFormatNames[] = {
    {0, "Undefined"},
#define BRONTILE_WGPU_TEXTURE_FORMAT(number, name, text) {number, #name},
#include "webgpu/core/texture_formats.inc"
#undef BRONTILE_WGPU_TEXTURE_FORMAT
};
// The numbers jump from 11 to 1002 and have further gaps, so this table can't be indexed by value.
// A number inside a gap prints as "FeatureName::" with nothing after it.
constexpr NamedValue kFeatureNames[] = {
    {0, "Undefined"},
    {1, "DepthClipControl"},
    {2, "Depth32FloatStencil8"},
    {3, "TimestampQuery"},
    {4, "TextureCompressionBC"},
    {5, "TextureCompressionETC2"},
    {6, "TextureCompressionASTC"},
    {7, "IndirectFirstInstance"},
    {8, "ShaderF16"},
    {9, "RG11B10UfloatRenderable"},
    {10, "BGRA8UnormStorage"},
    {11, "Float32Filterable"},
    {1002, "TextureInternalUsages"},
    {1003, "MultiPlanarFormats"},
    {1004, "MultiPlanarRenderTargets"},
    {1005, "Norm16TextureRenderable"},
    {1006, "PixelLocalStorageCoherent"},
    {1007, "PixelLocalStorageNonCoherent"},
    {1008, "ReadWriteStorageTextures"},
    {1009, "ImplicitSampleCount"},
    {1021, "MultiPlanarFormat10Bit"},
};
constexpr NamedValue kBackendTypeNames[] = {{0, "Undefined"}, {1, "Null"},   {2, "WebGPU"},
                                            {3, "D3D11"},     {4, "D3D12"},  {5, "Metal"},
                                            {6, "Vulkan"},    {7, "OpenGL"}, {8, "OpenGLES"}};
constexpr NamedValue kErrorTypeNames[] = {{0, "NoError"},  {1, "Validation"}, {2, "OutOfMemory"},
                                          {3, "Internal"}, {4, "Unknown"},    {5, "DeviceLost"}};
// These numbers are one lower than those of the error types with the same names: Validation is 0
// here but 1 in kErrorTypeNames. The two tables can't be shared or swapped.
constexpr NamedValue kErrorFilterNames[] = {{0, "Validation"}, {1, "OutOfMemory"}, {2, "Internal"}};
constexpr NamedValue kDeviceLostReasonNames[] = {{0, "Undefined"}, {1, "Destroyed"}};
constexpr NamedValue kCallbackModeNames[] = {{0, "WaitAnyOnly"}, {1, "AllowProcessEvents"}, {2, "AllowSpontaneous"}};
constexpr NamedValue kWaitStatusNames[] = {{0, "Success"},
                                           {1, "TimedOut"},
                                           {2, "UnsupportedTimeout"},
                                           {3, "UnsupportedCount"},
                                           {4, "UnsupportedMixedSources"}};
constexpr NamedValue kCreatePipelineAsyncStatusNames[] = {{0, "Success"},    {1, "ValidationError"},
                                                          {2, "InternalError"}, {3, "DeviceLost"},
                                                          {4, "DeviceDestroyed"}, {5, "Unknown"}};
// These are consecutive enumeration values, not bits. The aspect sets formatted further down use
// their own table of single bits, in which Depth is 2 and Stencil is 4.
constexpr NamedValue kTextureAspectNames[] = {
    {0, "All"}, {1, "StencilOnly"}, {2, "DepthOnly"}, {3, "Plane0Only"}, {4, "Plane1Only"}};
constexpr NamedValue kTextureDimensionNames[] = {{0, "1D"}, {1, "2D"}, {2, "3D"}};
// View dimensions are numbered apart from texture dimensions, because 0 means undefined here: 2D
// is 2 in this table and 1 in kTextureDimensionNames, and 3D is 6 against 2.
constexpr NamedValue kTextureViewDimensionNames[] = {{0, "Undefined"}, {1, "1D"},   {2, "2D"},       {3, "2DArray"},
                                                     {4, "Cube"},      {5, "CubeArray"}, {6, "3D"}};
constexpr NamedValue kBufferBindingTypeNames[] = {
    {0, "Undefined"}, {1, "Uniform"}, {2, "Storage"}, {3, "ReadOnlyStorage"}};
constexpr NamedValue kSamplerBindingTypeNames[] = {
    {0, "Undefined"}, {1, "Filtering"}, {2, "NonFiltering"}, {3, "Comparison"}};
constexpr NamedValue kTextureSampleTypeNames[] = {{0, "Undefined"}, {1, "Float"}, {2, "UnfilterableFloat"},
                                                  {3, "Depth"},     {4, "Sint"},  {5, "Uint"}};
constexpr NamedValue kStorageTextureAccessNames[] = {
    {0, "Undefined"}, {1, "WriteOnly"}, {2, "ReadOnly"}, {3, "ReadWrite"}};
// Sparse like the feature table: the values identify chained structures and are matched one by
// one, so rows can be added in any place.
constexpr NamedValue kSTypeNames[] = {{0, "Invalid"},
                                      {5, "ShaderModuleSPIRVDescriptor"},
                                      {6, "ShaderModuleWGSLDescriptor"},
                                      {7, "PrimitiveDepthClipControl"},
                                      {12, "ExternalTextureBindingEntry"},
                                      {13, "ExternalTextureBindingLayout"},
                                      {15, "RenderPassDescriptorMaxDrawCount"},
                                      {1000, "TextureInternalUsageDescriptor"},
                                      {1004, "InstanceRuntimeOptions"},
                                      {1008, "TogglesDescriptor"},
                                      {1010, "DxgiAdapterDiscoveryOptions"},
                                      {1011, "GlAdapterDiscoveryOptions"},
                                      {1012, "ColorTargetImplicitSampleCount"},
                                      {1013, "RenderPassColorAttachmentImplicitSampleCount"},
                                      {1014, "RenderPassPixelLocalStorage"},
                                      {1015, "PipelineLayoutPixelLocalStorage"},
                                      {1030, "ShaderModuleSPIRVOptionsDescriptor"}};

// The order of the rows is the order of names in the output, lowest bit first. Each row must keep
// to a single bit for the masks to split cleanly.
constexpr NamedValue kBufferUsageFlags[] = {{0x001, "MapRead"}, {0x002, "MapWrite"}, {0x004, "CopySrc"},
                                            {0x008, "CopyDst"}, {0x010, "Index"},    {0x020, "Vertex"},
                                            {0x040, "Uniform"}, {0x080, "Storage"},  {0x100, "Indirect"},
                                            {0x200, "QueryResolve"}};
constexpr NamedValue kTextureUsageFlags[] = {{0x01, "CopySrc"},          {0x02, "CopyDst"},
                                             {0x04, "TextureBinding"},   {0x08, "StorageBinding"},
                                             {0x10, "RenderAttachment"}, {0x20, "TransientAttachment"},
                                             {0x40, "StorageAttachment"}};
// All repeats the four bits before it, so a full mask of 0xF prints as
// "ColorWriteMask::(Red|Green|Blue|Alpha)". Moving All to the front would make a mask of 0x1 print
// as All, because one shared bit is enough for a match.
constexpr NamedValue kColorWriteMaskFlags[] = {
    {0x1, "Red"}, {0x2, "Green"}, {0x4, "Blue"}, {0x8, "Alpha"}, {0xF, "All"}};
constexpr NamedValue kMapModeFlags[] = {{0x1, "Read"}, {0x2, "Write"}};
constexpr NamedValue kShaderStageFlags[] = {{0x1, "Vertex"}, {0x2, "Fragment"}, {0x4, "Compute"}};

}  // namespace

// Defines one hook per enumeration. The hooks stand at global scope because absl finds them by
// argument-dependent lookup, which searches the namespace of the argument's type, and the C API
// types are global. Type must be a distinct type, since two aliases of one integer type would
// define the same overload twice. The names argument must be an array and not a pointer, because
// the helper deduces its length.
#define BRONTILE_ENUM_HOOK(Type, prefix, names)                                                              \
  GpuStringOrNumber AbslFormatConvert(Type value, const absl::FormatConversionSpec& spec,                     \
                                      absl::FormatSink* sink) {                                               \
    return FormatEnumValue(static_cast<uint32_t>(value), spec, sink, prefix, names);                         \
  }
// The tables all have the same row type, so the compiler accepts any table with any enumeration.
// Check the type, the prefix and the table against each other when adding a line.
BRONTILE_ENUM_HOOK(WGPUTextureFormat, "TextureFormat::", kTextureFormatNames)
BRONTILE_ENUM_HOOK(WGPUFeatureName, "FeatureName::", kFeatureNames)
BRONTILE_ENUM_HOOK(WGPUBackendType, "BackendType::", kBackendTypeNames)
BRONTILE_ENUM_HOOK(WGPUErrorType, "ErrorType::", kErrorTypeNames)
BRONTILE_ENUM_HOOK(WGPUErrorFilter, "ErrorFilter::", kErrorFilterNames)
BRONTILE_ENUM_HOOK(WGPUDeviceLostReason, "DeviceLostReason::", kDeviceLostReasonNames)
BRONTILE_ENUM_HOOK(WGPUCallbackMode, "CallbackMode::", kCallbackModeNames)
BRONTILE_ENUM_HOOK(WGPUWaitStatus, "WaitStatus::", kWaitStatusNames)
BRONTILE_ENUM_HOOK(WGPUCreatePipelineAsyncStatus, "CreatePipelineAsyncStatus::", kCreatePipelineAsyncStatusNames)
BRONTILE_ENUM_HOOK(WGPUTextureAspect, "TextureAspect::", kTextureAspectNames)
BRONTILE_ENUM_HOOK(WGPUTextureDimension, "TextureDimension::", kTextureDimensionNames)
BRONTILE_ENUM_HOOK(WGPUTextureViewDimension, "TextureViewDimension::", kTextureViewDimensionNames)
BRONTILE_ENUM_HOOK(WGPUBufferBindingType, "BufferBindingType::", kBufferBindingTypeNames)
BRONTILE_ENUM_HOOK(WGPUSamplerBindingType, "SamplerBindingType::", kSamplerBindingTypeNames)
BRONTILE_ENUM_HOOK(WGPUTextureSampleType, "TextureSampleType::", kTextureSampleTypeNames)
BRONTILE_ENUM_HOOK(WGPUStorageTextureAccess, "StorageTextureAccess::", kStorageTextureAccessNames)
BRONTILE_ENUM_HOOK(WGPUSType, "SType::", kSTypeNames)
#undef BRONTILE_ENUM_HOOK

#define BRONTILE_MASK_HOOK(Type, prefix, flags)                                                              \
  GpuStringOrNumber AbslFormatConvert(Type value, const absl::FormatConversionSpec& spec,                     \
                                      absl::FormatSink* sink) {                                               \
    return FormatMaskValue(static_cast<uint32_t>(value), spec, sink, prefix, flags);                         \
  }
BRONTILE_MASK_HOOK(WGPUBufferUsage, "BufferUsage::", kBufferUsageFlags)
BRONTILE_MASK_HOOK(WGPUTextureUsage, "TextureUsage::", kTextureUsageFlags)
BRONTILE_MASK_HOOK(WGPUColorWriteMask, "ColorWriteMask::", kColorWriteMaskFlags)
BRONTILE_MASK_HOOK(WGPUMapMode, "MapMode::", kMapModeFlags)
BRONTILE_MASK_HOOK(WGPUShaderStage, "ShaderStage::", kShaderStageFlags)
#undef BRONTILE_MASK_HOOK

#define BRONTILE_DESCRIPTOR_HOOK(Type, opening)                                                             \
  GpuStringOnly AbslFormatConvert(const Type* value, const absl::FormatConversionSpec& spec,                 \
                                  absl::FormatSink* sink) {                                                   \
    return FormatDescriptorRef(value, sink, opening);                                                        \
  }
BRONTILE_DESCRIPTOR_HOOK(WGPUBufferDescriptor, "[BufferDescriptor")
BRONTILE_DESCRIPTOR_HOOK(WGPUTextureDescriptor, "[TextureDescriptor")
BRONTILE_DESCRIPTOR_HOOK(WGPUShaderModuleDescriptor, "[ShaderModuleDescriptor")
BRONTILE_DESCRIPTOR_HOOK(WGPUSamplerDescriptor, "[SamplerDescriptor")
BRONTILE_DESCRIPTOR_HOOK(WGPUPipelineLayoutDescriptor, "[PipelineLayoutDescriptor")
BRONTILE_DESCRIPTOR_HOOK(WGPUCommandEncoderDescriptor, "[CommandEncoderDescriptor")
#undef BRONTILE_DESCRIPTOR_HOOK

// Structure formats are parsed once per process.
GpuStringOnly AbslFormatConvert(const WGPUBufferBindingLayout& value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink) {
  // The conversion characters in the template arguments must match the text in number and order.
  // New returns null when they don't, and the pointer is dereferenced below without a test, so
  // change both together. Releasing the pointer keeps the format alive for good, so it can still
  // be used while the process shuts down.
  static const auto* format =
      absl::ParsedFormat<'s', 's', 'u'>::New("{ type: %s, hasDynamicOffset: %s, minBindingSize: %u }").release();
  // The type field goes through its own enumeration hook. A uniform binding with no dynamic offset
  // and a minimum of 16 gives "{ type: BufferBindingType::Uniform, hasDynamicOffset: false,
  // minBindingSize: 16 }".
  Append(sink, absl::StrFormat(*format, value.type, value.hasDynamicOffset ? "true" : "false", value.minBindingSize));
  return {true};
}

GpuStringOnly AbslFormatConvert(const WGPUSamplerBindingLayout& value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink) {
  static const auto* format = absl::ParsedFormat<'s'>::New("{ type: %s }").release();
  // A filtering sampler gives "{ type: SamplerBindingType::Filtering }", the name again coming
  // from the enumeration hook.
  Append(sink, absl::StrFormat(*format, value.type));
  return {true};
}

GpuStringOnly AbslFormatConvert(const WGPUTextureBindingLayout& value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink) {
  static const auto* format =
      absl::ParsedFormat<'s', 's', 's'>::New("{ sampleType: %s, viewDimension: %s, multisampled: %s }").release();
  // The flag is turned into a word here because %s in the parsed format expects text; the other
  // two fields reach their enumeration hooks.
  Append(sink, absl::StrFormat(*format, value.sampleType, value.viewDimension,
                               value.multisampled ? "true" : "false"));
  return {true};
}

GpuStringOnly AbslFormatConvert(const WGPUStorageTextureBindingLayout& value,
                                const absl::FormatConversionSpec& spec, absl::FormatSink* sink) {
  static const auto* format =
      absl::ParsedFormat<'s', 's', 's'>::New("{ access: %s, format: %s, viewDimension: %s }").release();
  // All three fields are enumerations, so a change to their name tables also changes this text.
  Append(sink, absl::StrFormat(*format, value.access, value.format, value.viewDimension));
  return {true};
}

GpuStringOnly AbslFormatConvert(const WGPUColor* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink) {
  // %f prints six decimals, so a component of 0.5 appears as 0.500000 and very small components
  // appear as zero.
  return FormatRecord(value, sink, [](const WGPUColor& v) { return absl::StrFormat("{ r: %f, g: %f, b: %f, a: %f }", v.r, v.g, v.b, v.a); });
}

GpuStringOnly AbslFormatConvert(const WGPUExtent2D* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink) {
  return FormatRecord(value, sink, [](const WGPUExtent2D& v) { return absl::StrFormat("[Extent2D width:%u, height:%u]", v.width, v.height); });
}

GpuStringOnly AbslFormatConvert(const WGPUOrigin2D* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink) {
  return FormatRecord(value, sink, [](const WGPUOrigin2D& v) { return absl::StrFormat("[Origin2D x:%u, y:%u]", v.x, v.y); });
}

GpuStringOnly AbslFormatConvert(const WGPUExtent3D* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink) {
  // A 4 by 4 extent with one layer gives "[Extent3D width:4, height:4, depthOrArrayLayers:1]". The
  // numbers are printed as given, without a check against any texture.
  return FormatRecord(value, sink, [](const WGPUExtent3D& v) { return absl::StrFormat("[Extent3D width:%u, height:%u, depthOrArrayLayers:%u]", v.width,
                               v.height, v.depthOrArrayLayers); });
}

GpuStringOnly AbslFormatConvert(const WGPUOrigin3D* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink) {
  return FormatRecord(value, sink, [](const WGPUOrigin3D& v) { return absl::StrFormat("[Origin3D x:%u, y:%u, z:%u]", v.x, v.y, v.z); });
}

GpuStringOnly AbslFormatConvert(const WGPUImageCopyTexture* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink) {
  // The texture handle is first converted to the core's object so that the object's own hook
  // prints it. The origin is passed by address because its hook takes a pointer; it is a member of
  // v, so that pointer is never null. An origin of zero and aspect 0 end the text with "origin:
  // [Origin3D x:0, y:0, z:0], aspect: TextureAspect::All]".
  return FormatRecord(value, sink, [](const WGPUImageCopyTexture& v) { return absl::StrFormat("[ImageCopyTexture texture: %s, mipLevel: %u, origin: %s, aspect: %s]",
                               webgpu::ObjectFromHandle(v.texture), v.mipLevel, &v.origin,
                               v.aspect); });
}

GpuStringOnly AbslFormatConvert(const WGPUTextureDataLayout* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink) {
  // The strides are printed raw, with no special word for a marker value: 0xFFFFFFFF appears as
  // 4294967295.
  return FormatRecord(value, sink, [](const WGPUTextureDataLayout& v) { return absl::StrFormat("[TextureDataLayout offset:%u, bytesPerRow:%u, rowsPerImage:%u]", v.offset,
                               v.bytesPerRow, v.rowsPerImage); });
}

namespace webgpu {
namespace {

constexpr NamedValue kAspectNames[] = {{1, "Color"}, {2, "Depth"}, {4, "Stencil"}};
// Each row is the bit for one sample type, 1 shifted left by the enumeration number less one.
// Depth is 3 in kTextureSampleTypeNames and so 4 here, and Uint is 5 there and 16 here.
constexpr NamedValue kSampleTypeNames[] = {
    {1, "Float"}, {2, "UnfilterableFloat"}, {4, "Depth"}, {8, "Sint"}, {16, "Uint"}};

// A plainer form of the mask helper, for the core's own 8-bit sets: no prefix, no brackets and no
// numeric form. Aspect bits 6 give "Depth|Stencil". Bits without a name follow in hexadecimal, so
// 9 gives "Color|8".
template <size_t N>
void FormatBitSet(uint8_t bits, absl::FormatSink* sink, const NamedValue (&names)[N]) {
  if (bits == 0) {
    sink->Append("None");
    return;
  }
  uint32_t remaining = bits;
  bool first = true;
  for (const NamedValue& named : names) {
    if ((remaining & named.value) == 0) continue;
    if (!first) sink->Append("|");
    sink->Append(named.name);
    remaining &= ~named.value;
    first = false;
  }
  if (remaining != 0) {
    if (!first) sink->Append("|");
    Append(sink, absl::StrFormat("%x", static_cast<uint8_t>(remaining)));
  }
}

// The result is both the label printed before the layout and the test for a valid kind. Leaving
// out a default case lets compilers warn when a new kind is added but not handled; a value outside
// the enumeration gives null.
const char* BindingKindName(GpuBindingKind kind) {
  switch (kind) {
    case GpuBindingKind::Buffer: return "buffer";
    case GpuBindingKind::Sampler: return "sampler";
    case GpuBindingKind::Texture: return "texture";
    case GpuBindingKind::StorageTexture: return "storageTexture";
  }
  return nullptr;
}

}  // namespace

// This hook and those below stand in namespace webgpu because their argument types belong to it. A
// device labelled main gives [Device "main"], and one with an empty label gives [Device].
GpuStringOnly AbslFormatConvert(const GpuDeviceBase* device, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink) {
  if (!device) return sink->Append(kGpuNullText), GpuStringOnly{true};
  sink->Append("[Device");
  if (!device->label().empty()) Append(sink, absl::StrFormat(" \"%s\"", device->label()));
  sink->Append("]");
  return {true};
}

GpuStringOnly AbslFormatConvert(const GpuBindingInfo& value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink) {
  const char* kind = BindingKindName(value.kind);
  // An unknown kind prints nothing but still reports success, so the rest of the caller's message
  // is formatted as usual.
  if (!kind) return {true};
  static const auto* format = absl::ParsedFormat<'u', 's', 's', 's'>::New("{ binding: %u, visibility: %s, %s: %s }").release();
  std::string layout;
  // The layouts have different types, so the one in use is first rendered to a string that fits
  // the single %s of the shared format. Only the member that belongs to the kind is read. A new
  // kind needs a case both here and in BindingKindName, or its layout would print as an empty
  // string.
  switch (value.kind) {
    case GpuBindingKind::Buffer: layout = absl::StrFormat("%s", value.buffer); break;
    case GpuBindingKind::Sampler: layout = absl::StrFormat("%s", value.sampler); break;
    case GpuBindingKind::Texture: layout = absl::StrFormat("%s", value.texture); break;
    case GpuBindingKind::StorageTexture: layout = absl::StrFormat("%s", value.storage_texture); break;
  }
  Append(sink, absl::StrFormat(*format, value.binding, value.visibility, kind, layout));
  return {true};
}

// Prints the colour formats by slot, then the depth-stencil format if there is one, the sample
// count, and the optional parts that apply. The text is gathered in one string and handed to the
// sink at the end.
GpuStringOnly AbslFormatConvert(const GpuAttachmentState* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink) {
  if (!value) return sink->Append(kGpuNullText), GpuStringOnly{true};
  std::string out = "{ colorFormats: [";
  int printed = -1;  // the last slot printed
  for (uint32_t slot = 0; slot < kGpuMaxColorAttachments; ++slot) {
    if (!value->color_slots.test(slot)) continue;
    if (printed >= 0) out += ", ";
    // Empty slots before a used one are written as undefined, so that a format's place in the list
    // equals its slot number. With slots 0 and 2 set, slot 2 starts from printed 0 and fills slot
    // 1, giving the first format, TextureFormat::Undefined and the last format. Empty slots after
    // the last used one are not shown.
    for (uint32_t unused = static_cast<uint32_t>(printed + 1); unused < slot; ++unused)
      absl::StrAppendFormat(&out, "%s, ", WGPUTextureFormat_Undefined);
    absl::StrAppendFormat(&out, "%s", value->color_formats[slot]);
    printed = static_cast<int>(slot);
  }
  out += "], ";
  if (value->has_depth_stencil) absl::StrAppendFormat(&out, "depthStencilFormat: %s, ", value->depth_stencil_format);
  absl::StrAppendFormat(&out, "sampleCount: %u", value->sample_count);
  // The device may be null here, so it is tested first. The flag is shown only where the device
  // has the feature, which keeps it out of messages on other devices.
  if (value->device && value->device->HasInternalFeature(kInternalFeatureImplicitSampleCount))
    absl::StrAppendFormat(&out, ", isImplicitSampleCountUsed: %s", value->implicit_sample_count_used ? "true" : "false");
  if (value->has_pixel_local_storage) {
    // Every storage slot takes 4 bytes, and empty ones count as well, so three slots give 12 even
    // if only one is in use.
    absl::StrAppendFormat(&out, ", totalPixelLocalStorageSize: %u", uint64_t{value->storage_slots.size()} * 4);
    out += ", storageAttachments: [ ";
    for (size_t i = 0; i < value->storage_slots.size(); ++i) {
      // Zero marks a slot without an attachment. It is skipped, but the offsets of the others come
      // from their index, so an attachment in slot 2 still shows offset 8.
      if (value->storage_slots[i] == 0) continue;
      absl::StrAppendFormat(&out, "{ format: %s, offset: %u }", static_cast<WGPUTextureFormat>(value->storage_slots[i]),
                            uint64_t{i} * 4);
    }
    out += "]";
  }
  out += " }";
  Append(sink, out);
  return {true};
}

GpuStringOnly AbslFormatConvert(GpuAspectSet value, const absl::FormatConversionSpec& spec, absl::FormatSink* sink) {
  // The set is always printed as names; the conversion in the caller's format is not consulted.
  FormatBitSet(value.bits, sink, kAspectNames);
  return {true};
}

GpuStringOnly AbslFormatConvert(GpuSampleTypeSet value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink) {
  // Bits 3 give "Float|UnfilterableFloat", and an empty set gives "None".
  FormatBitSet(value.bits, sink, kSampleTypeNames);
  return {true};
}

}  // namespace webgpu
