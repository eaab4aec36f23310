// The WebGPU C interface as this implementation receives it: enumerations with their published
// numbers, flag bits, extension-chain records and the descriptor and value records the core reads.
// Usable from C; in C++ every enumeration has a fixed 32-bit type, so that flag combinations and
// unnamed values are well defined.
#ifndef BRONTILE_WEBGPU_CORE_WEBGPU_API_H_
#define BRONTILE_WEBGPU_CORE_WEBGPU_API_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
// The fixed type matters for casts. Without it, an enumeration whose largest enumerator is 2, such
// as WGPUMapMode, would cover just 0 to 3 in C++, and casting 4 to it would be undefined
// behaviour. The macro is undefined again at the end of the header so that it does not leak to
// includers.
#define BRONTILE_WGPU_ENUM(name) enum name : uint32_t
extern "C" {
#else
// Here the C compiler chooses the integer type. The records below have the same layout for C and
// C++ callers only where it picks a 4-byte type, as the common ABIs do; an option that shrinks
// enumerations would move the members.
#define BRONTILE_WGPU_ENUM(name) enum name
#endif

// A 32-bit integer and not bool, so its size is the same in both languages. Values other than 0
// and 1 can be stored, so test for non-zero and do not compare with 1.
typedef uint32_t WGPUBool;
typedef uint32_t WGPUFlags;

// The included table supplies the enumerators: the macro turns each row into one, and a row with
// number 5 and name Foo would become WGPUTextureFormat_Foo = 5. The text argument is dropped here.
// Defining the macro just before the include and undefining it right after leaves the table free
// to be expanded elsewhere with another meaning.
typedef BRONTILE_WGPU_ENUM(WGPUTextureFormat){
    // Written by hand so that a zero-filled record reads as having no format. A table row numbered
    // 0 would still compile, since enumerators may share a value, but could not be told from
    // Undefined.
    WGPUTextureFormat_Undefined = 0,
#define BRONTILE_WGPU_TEXTURE_FORMAT(number, name, text) WGPUTextureFormat_##name = number,
#include "webgpu/core/texture_formats.inc"
#undef BRONTILE_WGPU_TEXTURE_FORMAT
} WGPUTextureFormat;

// Standard features 1-11; the implementation's own features from 1002.
typedef BRONTILE_WGPU_ENUM(WGPUFeatureName){
    // The numbers are sparse: 20 features reach up to 1021, so a value cannot serve directly as an
    // index into a compact array or bit set and needs a mapping first.
    WGPUFeatureName_Undefined = 0,
    WGPUFeatureName_DepthClipControl = 1,
    WGPUFeatureName_Depth32FloatStencil8 = 2,
    WGPUFeatureName_TimestampQuery = 3,
    WGPUFeatureName_TextureCompressionBC = 4,
    WGPUFeatureName_TextureCompressionETC2 = 5,
    WGPUFeatureName_TextureCompressionASTC = 6,
    WGPUFeatureName_IndirectFirstInstance = 7,
    WGPUFeatureName_ShaderF16 = 8,
    WGPUFeatureName_RG11B10UfloatRenderable = 9,
    WGPUFeatureName_BGRA8UnormStorage = 10,
    WGPUFeatureName_Float32Filterable = 11,
    WGPUFeatureName_TextureInternalUsages = 1002,
    WGPUFeatureName_MultiPlanarFormats = 1003,
    WGPUFeatureName_MultiPlanarRenderTargets = 1004,
    WGPUFeatureName_Norm16TextureRenderable = 1005,
    WGPUFeatureName_PixelLocalStorageCoherent = 1006,
    WGPUFeatureName_PixelLocalStorageNonCoherent = 1007,
    WGPUFeatureName_ReadWriteStorageTextures = 1008,
    WGPUFeatureName_ImplicitSampleCount = 1009,
    WGPUFeatureName_MultiPlanarFormat10Bit = 1021,
} WGPUFeatureName;

// Null is a backend in its own right, with value 1; the absence of a choice is Undefined, 0.
typedef BRONTILE_WGPU_ENUM(WGPUBackendType){
    WGPUBackendType_Undefined = 0, WGPUBackendType_Null = 1,   WGPUBackendType_WebGPU = 2,
    WGPUBackendType_D3D11 = 3,     WGPUBackendType_D3D12 = 4,  WGPUBackendType_Metal = 5,
    WGPUBackendType_Vulkan = 6,    WGPUBackendType_OpenGL = 7, WGPUBackendType_OpenGLES = 8,
} WGPUBackendType;

// Not interchangeable with WGPUErrorFilter: the shared names are numbered one higher here,
// Validation being 1 against 0 and Internal 3 against 2. Convert by name, as a cast would select
// the neighbouring kind.
typedef BRONTILE_WGPU_ENUM(WGPUErrorType){
    WGPUErrorType_NoError = 0, WGPUErrorType_Validation = 1, WGPUErrorType_OutOfMemory = 2,
    WGPUErrorType_Internal = 3, WGPUErrorType_Unknown = 4,   WGPUErrorType_DeviceLost = 5,
} WGPUErrorType;

// Zero is a real filter, Validation, so a zeroed variable does not mean "no filter". Unknown and
// DeviceLost errors have no counterpart here.
typedef BRONTILE_WGPU_ENUM(WGPUErrorFilter){
    WGPUErrorFilter_Validation = 0, WGPUErrorFilter_OutOfMemory = 1, WGPUErrorFilter_Internal = 2,
} WGPUErrorFilter;

// Destroyed is the one cause with a value of its own; other losses can only be reported as
// Undefined, with the details left to the message of the callback.
typedef BRONTILE_WGPU_ENUM(WGPUDeviceLostReason){
    WGPUDeviceLostReason_Undefined = 0, WGPUDeviceLostReason_Destroyed = 1,
} WGPUDeviceLostReason;

// The modes go from strictest to loosest, so zero-filled memory selects the strictest, in which
// callbacks run only inside a wait.
typedef BRONTILE_WGPU_ENUM(WGPUCallbackMode){
    WGPUCallbackMode_WaitAnyOnly = 0, WGPUCallbackMode_AllowProcessEvents = 1,
    WGPUCallbackMode_AllowSpontaneous = 2,
} WGPUCallbackMode;

// TimedOut means that the wait ran and ended without completion, whereas the three Unsupported
// values mean that the request itself could not be served, so repeating it unchanged does not
// help.
typedef BRONTILE_WGPU_ENUM(WGPUWaitStatus){
    WGPUWaitStatus_Success = 0, WGPUWaitStatus_TimedOut = 1, WGPUWaitStatus_UnsupportedTimeout = 2,
    WGPUWaitStatus_UnsupportedCount = 3, WGPUWaitStatus_UnsupportedMixedSources = 4,
} WGPUWaitStatus;

// Has its own numbering: DeviceLost is 3 here and 5 in WGPUErrorType, so an error type must be
// translated and not cast.
typedef BRONTILE_WGPU_ENUM(WGPUCreatePipelineAsyncStatus){
    WGPUCreatePipelineAsyncStatus_Success = 0, WGPUCreatePipelineAsyncStatus_ValidationError = 1,
    WGPUCreatePipelineAsyncStatus_InternalError = 2, WGPUCreatePipelineAsyncStatus_DeviceLost = 3,
    WGPUCreatePipelineAsyncStatus_DeviceDestroyed = 4, WGPUCreatePipelineAsyncStatus_Unknown = 5,
} WGPUCreatePipelineAsyncStatus;

// These are choices and not bits: Plane0Only is 3, which has nothing to do with StencilOnly |
// DepthOnly. All is 0, so a zero-filled copy record addresses the whole texture.
typedef BRONTILE_WGPU_ENUM(WGPUTextureAspect){
    WGPUTextureAspect_All = 0, WGPUTextureAspect_StencilOnly = 1, WGPUTextureAspect_DepthOnly = 2,
    WGPUTextureAspect_Plane0Only = 3, WGPUTextureAspect_Plane1Only = 4,
} WGPUTextureAspect;

// There is no Undefined value; a zero-filled texture descriptor asks for a 1D texture.
typedef BRONTILE_WGPU_ENUM(WGPUTextureDimension){
    WGPUTextureDimension_1D = 0, WGPUTextureDimension_2D = 1, WGPUTextureDimension_3D = 2,
} WGPUTextureDimension;

// Numbered differently from WGPUTextureDimension, where 2D is 1 and 3D is 2; here they are 2 and
// 6, so a cast between the two gives a wrong dimension.
typedef BRONTILE_WGPU_ENUM(WGPUTextureViewDimension){
    WGPUTextureViewDimension_Undefined = 0, WGPUTextureViewDimension_1D = 1,
    WGPUTextureViewDimension_2D = 2,        WGPUTextureViewDimension_2DArray = 3,
    WGPUTextureViewDimension_Cube = 4,      WGPUTextureViewDimension_CubeArray = 5,
    WGPUTextureViewDimension_3D = 6,
} WGPUTextureViewDimension;

// In a bind group layout entry, Undefined marks the buffer member as not used. The sampler,
// sample-type and storage-access enumerations below reserve 0 in the same way.
typedef BRONTILE_WGPU_ENUM(WGPUBufferBindingType){
    WGPUBufferBindingType_Undefined = 0, WGPUBufferBindingType_Uniform = 1,
    WGPUBufferBindingType_Storage = 2,   WGPUBufferBindingType_ReadOnlyStorage = 3,
} WGPUBufferBindingType;

typedef BRONTILE_WGPU_ENUM(WGPUSamplerBindingType){
    WGPUSamplerBindingType_Undefined = 0, WGPUSamplerBindingType_Filtering = 1,
    WGPUSamplerBindingType_NonFiltering = 2, WGPUSamplerBindingType_Comparison = 3,
} WGPUSamplerBindingType;

typedef BRONTILE_WGPU_ENUM(WGPUTextureSampleType){
    WGPUTextureSampleType_Undefined = 0, WGPUTextureSampleType_Float = 1,
    WGPUTextureSampleType_UnfilterableFloat = 2, WGPUTextureSampleType_Depth = 3,
    WGPUTextureSampleType_Sint = 4, WGPUTextureSampleType_Uint = 5,
} WGPUTextureSampleType;

typedef BRONTILE_WGPU_ENUM(WGPUStorageTextureAccess){
    WGPUStorageTextureAccess_Undefined = 0, WGPUStorageTextureAccess_WriteOnly = 1,
    WGPUStorageTextureAccess_ReadOnly = 2,  WGPUStorageTextureAccess_ReadWrite = 3,
} WGPUStorageTextureAccess;

// Extension-chain record types.
typedef BRONTILE_WGPU_ENUM(WGPUSType){
    // Zero names no record type, so a record whose sType was never filled in can be told from a
    // real one.
    WGPUSType_Invalid = 0,
    WGPUSType_ShaderModuleSPIRVDescriptor = 5,
    WGPUSType_ShaderModuleWGSLDescriptor = 6,
    WGPUSType_PrimitiveDepthClipControl = 7,
    WGPUSType_ExternalTextureBindingEntry = 12,
    WGPUSType_ExternalTextureBindingLayout = 13,
    WGPUSType_RenderPassDescriptorMaxDrawCount = 15,
    WGPUSType_TextureInternalUsageDescriptor = 1000,
    WGPUSType_InstanceRuntimeOptions = 1004,
    WGPUSType_TogglesDescriptor = 1008,
    WGPUSType_DxgiAdapterDiscoveryOptions = 1010,
    WGPUSType_GlAdapterDiscoveryOptions = 1011,
    WGPUSType_ColorTargetImplicitSampleCount = 1012,
    WGPUSType_RenderPassColorAttachmentImplicitSampleCount = 1013,
    WGPUSType_RenderPassPixelLocalStorage = 1014,
    WGPUSType_PipelineLayoutPixelLocalStorage = 1015,
    WGPUSType_ShaderModuleSPIRVOptionsDescriptor = 1030,
} WGPUSType;

// Flag bits.
typedef BRONTILE_WGPU_ENUM(WGPUBufferUsage){
    // Each usage is a bit of its own, so masks are built with OR: CopySrc | CopyDst is 0x00C.
    WGPUBufferUsage_None = 0x000,     WGPUBufferUsage_MapRead = 0x001,  WGPUBufferUsage_MapWrite = 0x002,
    WGPUBufferUsage_CopySrc = 0x004,  WGPUBufferUsage_CopyDst = 0x008,  WGPUBufferUsage_Index = 0x010,
    WGPUBufferUsage_Vertex = 0x020,   WGPUBufferUsage_Uniform = 0x040,  WGPUBufferUsage_Storage = 0x080,
    WGPUBufferUsage_Indirect = 0x100, WGPUBufferUsage_QueryResolve = 0x200,
} WGPUBufferUsage;
// Masks travel as plain integers because in C++ the OR of two enumerators is an integer, which
// does not convert back to the enumeration without a cast.
typedef WGPUFlags WGPUBufferUsageFlags;

// The bits do not line up with the buffer usages: CopySrc is 0x01 here and 0x004 there. Both flag
// types are uint32_t, so the compiler does not notice a mask passed to the wrong side.
typedef BRONTILE_WGPU_ENUM(WGPUTextureUsage){
    WGPUTextureUsage_None = 0x00,           WGPUTextureUsage_CopySrc = 0x01,
    WGPUTextureUsage_CopyDst = 0x02,        WGPUTextureUsage_TextureBinding = 0x04,
    WGPUTextureUsage_StorageBinding = 0x08, WGPUTextureUsage_RenderAttachment = 0x10,
    WGPUTextureUsage_TransientAttachment = 0x20, WGPUTextureUsage_StorageAttachment = 0x40,
} WGPUTextureUsage;
typedef WGPUFlags WGPUTextureUsageFlags;

// All is the OR of the four channels, 0x1 + 0x2 + 0x4 + 0x8 = 0xF, and has no bit of its own; to
// test for it, compare the whole mask, since a non-zero AND with All only shows that some channel
// is set.
typedef BRONTILE_WGPU_ENUM(WGPUColorWriteMask){
    WGPUColorWriteMask_None = 0x0, WGPUColorWriteMask_Red = 0x1,  WGPUColorWriteMask_Green = 0x2,
    WGPUColorWriteMask_Blue = 0x4, WGPUColorWriteMask_Alpha = 0x8, WGPUColorWriteMask_All = 0xF,
} WGPUColorWriteMask;
typedef WGPUFlags WGPUColorWriteMaskFlags;

// Read and Write have the same bit values as the MapRead and MapWrite buffer usages.
typedef BRONTILE_WGPU_ENUM(WGPUMapMode){
    WGPUMapMode_None = 0x0, WGPUMapMode_Read = 0x1, WGPUMapMode_Write = 0x2,
} WGPUMapMode;
typedef WGPUFlags WGPUMapModeFlags;

typedef BRONTILE_WGPU_ENUM(WGPUShaderStage){
    WGPUShaderStage_None = 0x0, WGPUShaderStage_Vertex = 0x1, WGPUShaderStage_Fragment = 0x2,
    WGPUShaderStage_Compute = 0x4,
} WGPUShaderStage;
typedef WGPUFlags WGPUShaderStageFlags;

// Objects are opaque to clients.
typedef struct WGPUTextureImpl* WGPUTexture;
// Each handle points to a distinct struct that this header leaves incomplete, so clients cannot
// look inside and the compiler rejects a sampler passed where a buffer is wanted.
typedef struct WGPUBufferImpl* WGPUBuffer;
typedef struct WGPUComputePipelineImpl* WGPUComputePipeline;
typedef struct WGPURenderPipelineImpl* WGPURenderPipeline;
typedef struct WGPUSamplerImpl* WGPUSampler;
typedef struct WGPUTextureViewImpl* WGPUTextureView;
typedef struct WGPUExternalTextureImpl* WGPUExternalTexture;
typedef struct WGPUBindGroupLayoutImpl* WGPUBindGroupLayout;
typedef struct WGPUPipelineLayoutImpl* WGPUPipelineLayout;
typedef struct WGPUQuerySetImpl* WGPUQuerySet;
typedef struct WGPUImportedFenceImpl* WGPUImportedFence;

// Every descriptor starts with a pointer to its chain of extension records; each extension record
// starts with its own chain pointer and its type.
typedef struct WGPUChainedStruct {
  // Null ends the chain. The records are linked by pointers the caller supplies, so they have to
  // stay valid while the chain is being read.
  const struct WGPUChainedStruct* next;
  // Read this before casting. An extension record has its WGPUChainedStruct as first member, so a
  // pointer to the link is also a pointer to the record, but only sType tells which record it is.
  WGPUSType sType;
} WGPUChainedStruct;

// The same layout with a non-const link, for chains on structures that the implementation writes
// to.
typedef struct WGPUChainedStructOut {
  struct WGPUChainedStructOut* next;
  WGPUSType sType;
} WGPUChainedStructOut;

// Doubles represent every 32-bit integer exactly, so one record can carry clear values for float,
// signed and unsigned formats without loss.
typedef struct WGPUColor {
  double r;
  double g;
  double b;
  double a;
} WGPUColor;

typedef struct WGPUExtent2D {
  uint32_t width;
  uint32_t height;
} WGPUExtent2D;

typedef struct WGPUOrigin2D {
  uint32_t x;
  uint32_t y;
} WGPUOrigin2D;

typedef struct WGPUExtent3D {
  uint32_t width;
  uint32_t height;
  // Depth for a 3D texture and number of layers for a 2D one, so its meaning depends on the
  // texture's dimension.
  uint32_t depthOrArrayLayers;
} WGPUExtent3D;

typedef struct WGPUOrigin3D {
  uint32_t x;
  uint32_t y;
  // Follows depthOrArrayLayers: a depth slice in a 3D texture, an array layer in a 2D one.
  uint32_t z;
} WGPUOrigin3D;

typedef struct WGPUImageCopyTexture {
  const WGPUChainedStruct* nextInChain;
  WGPUTexture texture;
  uint32_t mipLevel;
  WGPUOrigin3D origin;
  WGPUTextureAspect aspect;
} WGPUImageCopyTexture;

// Row r of image i starts at offset + (i * rowsPerImage + r) * bytesPerRow. With offset 256, 512
// bytes per row and 4 rows per image, row 2 of image 1 starts at 256 + 6 * 512 = 3328. For
// compressed formats a row is a row of blocks.
typedef struct WGPUTextureDataLayout {
  const WGPUChainedStruct* nextInChain;
  uint64_t offset;
  // Widen to 64 bits before multiplying by a row count: 65536 * 65536 in uint32_t wraps to 0.
  uint32_t bytesPerRow;
  uint32_t rowsPerImage;
} WGPUTextureDataLayout;

typedef struct WGPUBufferBindingLayout {
  const WGPUChainedStruct* nextInChain;
  WGPUBufferBindingType type;
  WGPUBool hasDynamicOffset;
  // Sizes and offsets in buffers are 64-bit, unlike the row and texel counts, so do not narrow
  // them on the way.
  uint64_t minBindingSize;
} WGPUBufferBindingLayout;

typedef struct WGPUSamplerBindingLayout {
  const WGPUChainedStruct* nextInChain;
  WGPUSamplerBindingType type;
} WGPUSamplerBindingLayout;

typedef struct WGPUTextureBindingLayout {
  const WGPUChainedStruct* nextInChain;
  WGPUTextureSampleType sampleType;
  WGPUTextureViewDimension viewDimension;
  // Separate from viewDimension: a multisampled 2D binding still has the view dimension 2D.
  WGPUBool multisampled;
} WGPUTextureBindingLayout;

// Carries a format, which WGPUTextureBindingLayout does not: a sampled texture is matched by
// sample type, a storage texture by its exact format.
typedef struct WGPUStorageTextureBindingLayout {
  const WGPUChainedStruct* nextInChain;
  WGPUStorageTextureAccess access;
  WGPUTextureFormat format;
  WGPUTextureViewDimension viewDimension;
} WGPUStorageTextureBindingLayout;

// Creation descriptors: the chain pointer, then the label (may be null).
typedef struct WGPUBufferDescriptor {
  const WGPUChainedStruct* nextInChain;
  const char* label;
  WGPUBufferUsageFlags usage;
  uint64_t size;
  WGPUBool mappedAtCreation;
} WGPUBufferDescriptor;

typedef struct WGPUTextureDescriptor {
  const WGPUChainedStruct* nextInChain;
  const char* label;
  WGPUTextureUsageFlags usage;
  WGPUTextureDimension dimension;
  WGPUExtent3D size;
  WGPUTextureFormat format;
  uint32_t mipLevelCount;
  uint32_t sampleCount;
  // Number of elements in viewFormats. The array belongs to the caller; the descriptor only points
  // to it.
  size_t viewFormatCount;
  const WGPUTextureFormat* viewFormats;
} WGPUTextureDescriptor;

// Chained on a texture descriptor (type 1000): usages the implementation adds for its own use.
typedef struct WGPUTextureInternalUsageDescriptor {
  // Must stay the first member: readers reach the record by casting the WGPUChainedStruct pointer
  // found in the chain. The same goes for the chain member of the other extension records.
  WGPUChainedStruct chain;
  // Uses the same bits as WGPUTextureDescriptor::usage but is kept apart from it, so the usages
  // the client asked for can still be told from the added ones.
  WGPUTextureUsageFlags internalUsage;
} WGPUTextureInternalUsageDescriptor;

// Size of a binding that reaches to the end of its buffer.
#define WGPU_WHOLE_SIZE (0xffffffffffffffffULL)

typedef struct WGPUBindGroupEntry {
  const WGPUChainedStruct* nextInChain;
  uint32_t binding;
  WGPUBuffer buffer;
  uint64_t offset;
  // Test for WGPU_WHOLE_SIZE before any arithmetic. At offset 256 in a 1024-byte buffer it stands
  // for 768 bytes, while adding it to the offset would wrap around to 255 and pass a naive end
  // check.
  uint64_t size;
  WGPUSampler sampler;
  WGPUTextureView textureView;
} WGPUBindGroupEntry;

// Chained on a bind group entry (type 12).
typedef struct WGPUExternalTextureBindingEntry {
  WGPUChainedStruct chain;
  // Supplied through the chain because the entry itself has members for buffer, sampler and
  // texture view only.
  WGPUExternalTexture externalTexture;
} WGPUExternalTextureBindingEntry;

// Holds all four kinds of layout with no tag; the one whose type, sampleType or access is not
// Undefined tells the kind. GpuBindingInfo records that choice in its kind member.
typedef struct WGPUBindGroupLayoutEntry {
  const WGPUChainedStruct* nextInChain;
  uint32_t binding;
  // Plain flags, so a message needs WGPUShaderStage(visibility) to print stage names.
  WGPUShaderStageFlags visibility;
  WGPUBufferBindingLayout buffer;
  WGPUSamplerBindingLayout sampler;
  WGPUTextureBindingLayout texture;
  WGPUStorageTextureBindingLayout storageTexture;
} WGPUBindGroupLayoutEntry;

typedef struct WGPUBindGroupLayoutDescriptor {
  const WGPUChainedStruct* nextInChain;
  const char* label;
  size_t entryCount;
  const WGPUBindGroupLayoutEntry* entries;
} WGPUBindGroupLayoutDescriptor;

typedef struct WGPUBindGroupDescriptor {
  const WGPUChainedStruct* nextInChain;
  const char* label;
  WGPUBindGroupLayout layout;
  // Entries are matched to the layout by their binding number, not by their position in the array.
  size_t entryCount;
  const WGPUBindGroupEntry* entries;
} WGPUBindGroupDescriptor;

// A value for a pipeline-overridable constant of a stage.
typedef struct WGPUConstantEntry {
  const WGPUChainedStruct* nextInChain;
  const char* key;
  // One double serves each type of overridable constant, since bool, 32-bit integers and floats
  // all fit in it exactly.
  double value;
} WGPUConstantEntry;

// Has no member for the code: without a source record in nextInChain there is nothing to compile.
typedef struct WGPUShaderModuleDescriptor {
  const WGPUChainedStruct* nextInChain;
  const char* label;
} WGPUShaderModuleDescriptor;

// Shader module sources: exactly one of these is chained on a shader module descriptor.
typedef struct WGPUShaderModuleSPIRVDescriptor {
  WGPUChainedStruct chain;
  // The size in bytes is four times this, so 5 words are 20 bytes; do the multiplication in
  // size_t, as a large count overflows 32 bits.
  uint32_t codeSize;  // in words
  const uint32_t* code;
} WGPUShaderModuleSPIRVDescriptor;

typedef struct WGPUShaderModuleWGSLDescriptor {
  WGPUChainedStruct chain;
  // No length goes with it, so the text must end with a null character.
  const char* code;
} WGPUShaderModuleWGSLDescriptor;

// May accompany a SPIR-V source.
typedef struct WGPUShaderModuleSPIRVOptionsDescriptor {
  WGPUChainedStruct chain;
  WGPUBool allowNonUniformDerivatives;
} WGPUShaderModuleSPIRVOptionsDescriptor;

typedef struct WGPUSamplerDescriptor {
  const WGPUChainedStruct* nextInChain;
  const char* label;
} WGPUSamplerDescriptor;

typedef struct WGPUPipelineLayoutDescriptor {
  const WGPUChainedStruct* nextInChain;
  const char* label;
  size_t bindGroupLayoutCount;
  const WGPUBindGroupLayout* bindGroupLayouts;
} WGPUPipelineLayoutDescriptor;

// Chained on a pipeline layout descriptor (type 1015): the pixel-local storage the layout's
// pipelines see, one attachment per {offset, format}.
typedef struct WGPUPipelineLayoutStorageAttachment {
  // This record is an array element and not a link in a chain: it has no sType, and the next
  // attachment is found by index, not through this pointer.
  const WGPUChainedStruct* nextInChain;
  uint64_t offset;
  WGPUTextureFormat format;
} WGPUPipelineLayoutStorageAttachment;

typedef struct WGPUPipelineLayoutPixelLocalStorage {
  WGPUChainedStruct chain;
  // Covers the whole storage, including bytes without an attachment. With 12 bytes and attachments
  // at offsets 0 and 8, the 4 bytes at offset 4 belong to none, which
  // GpuAttachmentState::storage_slots shows as 0 in entry 1.
  uint64_t totalPixelLocalStorageSize;
  size_t storageAttachmentCount;
  const WGPUPipelineLayoutStorageAttachment* storageAttachments;
} WGPUPipelineLayoutPixelLocalStorage;

typedef BRONTILE_WGPU_ENUM(WGPUQueryType){
    WGPUQueryType_Occlusion = 0, WGPUQueryType_Timestamp = 1,
} WGPUQueryType;

// A timestamp index that is not written.
#define WGPU_QUERY_SET_INDEX_UNDEFINED (0xffffffffUL)
// The depth slice of an attachment that is not a 3D view.
#define WGPU_DEPTH_SLICE_UNDEFINED (0xffffffffUL)

// Render passes.
typedef BRONTILE_WGPU_ENUM(WGPULoadOp){
    // Undefined is 0, so an operation left unset can be told from a chosen Clear or Load.
    WGPULoadOp_Undefined = 0, WGPULoadOp_Clear = 1, WGPULoadOp_Load = 2,
} WGPULoadOp;

typedef BRONTILE_WGPU_ENUM(WGPUStoreOp){
    WGPUStoreOp_Undefined = 0, WGPUStoreOp_Store = 1, WGPUStoreOp_Discard = 2,
} WGPUStoreOp;

typedef struct WGPURenderPassColorAttachment {
  const WGPUChainedStruct* nextInChain;
  WGPUTextureView view;  // null: the slot is empty
  // Zero is a valid slice, so zero-filling is not enough for a view that is not 3D; it needs
  // WGPU_DEPTH_SLICE_UNDEFINED written here.
  uint32_t depthSlice;
  // Null means that the attachment is not resolved.
  WGPUTextureView resolveTarget;
  WGPULoadOp loadOp;
  WGPUStoreOp storeOp;
  // Has an effect when loadOp is Clear.
  WGPUColor clearValue;
} WGPURenderPassColorAttachment;

// Chained on a colour attachment (type 1013): the attachment is rendered at this sample count and
// resolved into its single-sampled view when the pass ends.
typedef struct WGPURenderPassColorAttachmentImplicitSampleCount {
  WGPUChainedStruct chain;
  uint32_t implicitSampleCount;
} WGPURenderPassColorAttachmentImplicitSampleCount;

typedef struct WGPURenderPassDepthStencilAttachment {
  // This record has no chain pointer, so unlike a colour attachment it cannot carry extension
  // records.
  WGPUTextureView view;
  WGPULoadOp depthLoadOp;
  WGPUStoreOp depthStoreOp;
  float depthClearValue;
  WGPUBool depthReadOnly;
  WGPULoadOp stencilLoadOp;
  WGPUStoreOp stencilStoreOp;
  uint32_t stencilClearValue;
  WGPUBool stencilReadOnly;
} WGPURenderPassDepthStencilAttachment;

typedef struct WGPURenderPassTimestampWrites {
  WGPUQuerySet querySet;
  // Index 0 is a real query, so a timestamp that is not wanted needs
  // WGPU_QUERY_SET_INDEX_UNDEFINED; the same goes for the end index.
  uint32_t beginningOfPassWriteIndex;
  uint32_t endOfPassWriteIndex;
} WGPURenderPassTimestampWrites;

typedef struct WGPURenderPassDescriptor {
  const WGPUChainedStruct* nextInChain;
  const char* label;
  // Counts empty slots too: attachments in slots 0 and 2 need a count of 3, with a null view in
  // element 1.
  size_t colorAttachmentCount;
  const WGPURenderPassColorAttachment* colorAttachments;
  // Null when the pass has no depth or stencil attachment; the query set and timestamp pointers
  // below are optional in the same way.
  const WGPURenderPassDepthStencilAttachment* depthStencilAttachment;
  WGPUQuerySet occlusionQuerySet;
  const WGPURenderPassTimestampWrites* timestampWrites;
} WGPURenderPassDescriptor;

// Chained on a render pass descriptor (type 15): the most draws the pass records.
typedef struct WGPURenderPassDescriptorMaxDrawCount {
  WGPUChainedStruct chain;
  uint64_t maxDrawCount;
} WGPURenderPassDescriptorMaxDrawCount;

// Chained on a render pass descriptor (type 1014): its pixel-local storage, of which the storage
// attachments back some bytes.
typedef struct WGPURenderPassStorageAttachment {
  const WGPUChainedStruct* nextInChain;
  uint64_t offset;
  WGPUTextureView storage;
  WGPULoadOp loadOp;
  WGPUStoreOp storeOp;
  WGPUColor clearValue;
} WGPURenderPassStorageAttachment;

typedef struct WGPURenderPassPixelLocalStorage {
  WGPUChainedStruct chain;
  // Has to be compared with the size in the pipeline layout's record of the same purpose:
  // pipelines and passes work together only when their storages agree.
  uint64_t totalPixelLocalStorageSize;
  size_t storageAttachmentCount;
  const WGPURenderPassStorageAttachment* storageAttachments;
} WGPURenderPassPixelLocalStorage;

// Access to imported texture memory. Begin-access: the fences to wait for before the memory is
// touched, and whether its contents are valid.
typedef struct WGPUImportedTextureMemoryBeginAccessDescriptor {
  const WGPUChainedStruct* nextInChain;
  WGPUBool initialized;
  WGPUBool concurrentRead;
  // Length of both arrays below: fences[i] is waited for until it reaches signaledValues[i], so
  // the two must be filled in step.
  size_t fenceCount;
  const WGPUImportedFence* fences;
  const uint64_t* signaledValues;
} WGPUImportedTextureMemoryBeginAccessDescriptor;

// End-access: the fences the producer waits for before it touches the memory again, and whether
// the contents were left valid. The arrays belong to the state until its members are freed.
typedef struct WGPUImportedTextureMemoryEndAccessState {
  WGPUChainedStructOut* nextInChain;
  WGPUBool initialized;
  WGPUBool reserved;
  size_t fenceCount;
  // Not const, unlike the begin-access arrays, because these are handed out to be freed later;
  // copy the values out if they are needed after that.
  WGPUImportedFence* fences;
  uint64_t* signaledValues;
} WGPUImportedTextureMemoryEndAccessState;

typedef struct WGPUCommandEncoderDescriptor {
  const WGPUChainedStruct* nextInChain;
  const char* label;
} WGPUCommandEncoderDescriptor;

// Futures and waiting.
// Adapters and the instance.
typedef BRONTILE_WGPU_ENUM(WGPUAdapterType){
    // Numbering starts at 1, so zero-filled memory holds none of the named types, not even
    // Unknown, which is 4.
    WGPUAdapterType_DiscreteGPU = 1, WGPUAdapterType_IntegratedGPU = 2, WGPUAdapterType_CPU = 3,
    WGPUAdapterType_Unknown = 4,
} WGPUAdapterType;

typedef BRONTILE_WGPU_ENUM(WGPUPowerPreference){
    WGPUPowerPreference_Undefined = 0, WGPUPowerPreference_LowPower = 1, WGPUPowerPreference_HighPerformance = 2,
} WGPUPowerPreference;

typedef BRONTILE_WGPU_ENUM(WGPURequestAdapterStatus){
    WGPURequestAdapterStatus_Success = 0, WGPURequestAdapterStatus_Error = 1,
    WGPURequestAdapterStatus_Unavailable = 2,
} WGPURequestAdapterStatus;

typedef struct WGPUAdapterImpl* WGPUAdapter;

typedef struct WGPURequestAdapterOptions {
  const WGPUChainedStruct* nextInChain;
  WGPUPowerPreference powerPreference;
  // Undefined leaves the choice of backend open.
  WGPUBackendType backendType;
  WGPUBool forceFallbackAdapter;
  WGPUBool compatibilityMode;
} WGPURequestAdapterOptions;

typedef struct WGPUInstanceDescriptor {
  const WGPUChainedStruct* nextInChain;
} WGPUInstanceDescriptor;

// Chained on an instance descriptor (type 1004): driver search paths of the embedder, and its
// platform object (may be null).
typedef struct WGPUInstanceRuntimeOptions {
  WGPUChainedStruct chain;
  uint32_t additionalRuntimeSearchPathsCount;
  // The strings are counted by the member above, so the array needs no null entry at its end; each
  // string does need its terminator.
  const char* const* additionalRuntimeSearchPaths;
  void* platform;
} WGPUInstanceRuntimeOptions;

// Chained on an instance descriptor or adapter request (type 1008): toggles by name.
typedef struct WGPUTogglesDescriptor {
  WGPUChainedStruct chain;
  // Two lists and not one list of flags, so a toggle can be forced on, forced off or, by being in
  // neither, left unmentioned.
  size_t enabledToggleCount;
  const char* const* enabledToggles;
  size_t disabledToggleCount;
  const char* const* disabledToggles;
} WGPUTogglesDescriptor;

// userdata comes back as the untyped pointer the client registered, so the callback must cast it
// to the type it really has.
typedef void (*WGPURequestAdapterCallback)(WGPURequestAdapterStatus status, WGPUAdapter adapter,
                                           const char* message, void* userdata);

// A struct around the number makes a future a type of its own, so a plain integer is not accepted
// in its place.
typedef struct WGPUFuture {
  uint64_t id;
} WGPUFuture;

typedef struct WGPUFutureWaitInfo {
  WGPUFuture future;
  // Written by the wait, one flag per future, so the array of these records has to be writable.
  WGPUBool completed;
} WGPUFutureWaitInfo;

// Client callbacks.
typedef void (*WGPUDeviceLostCallback)(WGPUDeviceLostReason reason, const char* message, void* userdata);
typedef void (*WGPUErrorCallback)(WGPUErrorType type, const char* message, void* userdata);
// The status has to be looked at before the pipeline is used, since it is Success that says a
// pipeline was created.
typedef void (*WGPUCreateComputePipelineAsyncCallback)(WGPUCreatePipelineAsyncStatus status,
                                                       WGPUComputePipeline pipeline, const char* message,
                                                       void* userdata);
typedef void (*WGPUCreateRenderPipelineAsyncCallback)(WGPUCreatePipelineAsyncStatus status,
                                                      WGPURenderPipeline pipeline, const char* message,
                                                      void* userdata);

#ifdef __cplusplus
}  // extern "C"
#endif

#undef BRONTILE_WGPU_ENUM

#endif  // BRONTILE_WEBGPU_CORE_WEBGPU_API_H_
