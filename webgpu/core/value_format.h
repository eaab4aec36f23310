// Conversions of WebGPU values for messages, as abseil AbslFormatConvert hooks: enumerations and
// flag masks of the C interface, creation descriptors by label, binding-layout structures, and the
// records messages name (colours, extents, origins, copy sides, the device, a layout binding, a
// render attachment state, aspect and sample-type sets).
//
//   absl::StrFormat("%s is not renderable.", format)   "TextureFormat::RG11B10Ufloat is not ..."
//   absl::StrFormat("%s", WGPUBufferUsage(0x81))        "BufferUsage::(MapRead|Storage)"
//
// With the string conversion enumerations print their type and name; with any other conversion
// the number. Null record pointers print "[null]". API object handles (WGPUTexture, ...) are
// pointers to the core's objects.
#ifndef BRONTILE_WEBGPU_CORE_VALUE_FORMAT_H_
#define BRONTILE_WEBGPU_CORE_VALUE_FORMAT_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "absl/strings/str_format.h"
#include "webgpu/core/object_base.h"
#include "webgpu/core/webgpu_api.h"

using GpuStringOrNumber = absl::FormatConvertResult<absl::FormatConversionCharSet::kString |
                                                    absl::FormatConversionCharSet::kIntegral>;
using GpuStringOnly = absl::FormatConvertResult<absl::FormatConversionCharSet::kString>;

// Enumerations.
GpuStringOrNumber AbslFormatConvert(WGPUTextureFormat value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
// A hook must sit in the namespace of the type it prints, because abseil finds AbslFormatConvert
// by argument-dependent lookup; the C types are global, so their hooks are too. The return type
// lists the conversions allowed: %s and the integer ones such as %d and %x are accepted, while %f
// is turned down.
GpuStringOrNumber AbslFormatConvert(WGPUFeatureName value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUBackendType value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUErrorType value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUErrorFilter value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUDeviceLostReason value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUCallbackMode value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUWaitStatus value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUCreatePipelineAsyncStatus value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUTextureAspect value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUTextureDimension value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUTextureViewDimension value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUBufferBindingType value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUSamplerBindingType value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUTextureSampleType value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUStorageTextureAccess value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
// An extension record's type can be printed even when its number has no enumerator: the
// enumeration has a fixed 32-bit type, so a value read from a chain is a valid argument whatever
// it is.
GpuStringOrNumber AbslFormatConvert(WGPUSType value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);

// Flag masks (pass WGPUFlags values as the enumeration type: WGPUBufferUsage(flags)).
GpuStringOrNumber AbslFormatConvert(WGPUBufferUsage value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
// The cast to the enumeration type picks the hook. WGPUTextureUsageFlags is plain uint32_t, so an
// uncast mask formats as an ordinary integer and is refused by %s. The cast also picks the names:
// bit 0x01 is CopySrc in a texture mask but MapRead in a buffer mask.
GpuStringOrNumber AbslFormatConvert(WGPUTextureUsage value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUColorWriteMask value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUMapMode value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);
GpuStringOrNumber AbslFormatConvert(WGPUShaderStage value, const absl::FormatConversionSpec& spec,
                                    absl::FormatSink* sink);

// Creation descriptors, by label: `[BufferDescriptor "label"]`.
GpuStringOnly AbslFormatConvert(const WGPUBufferDescriptor* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);
// The descriptors share no base type, so each one that messages name needs its own hook. The
// argument has to be a typed pointer: a descriptor passed by value matches none of these.
GpuStringOnly AbslFormatConvert(const WGPUTextureDescriptor* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);
GpuStringOnly AbslFormatConvert(const WGPUShaderModuleDescriptor* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);
GpuStringOnly AbslFormatConvert(const WGPUSamplerDescriptor* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);
GpuStringOnly AbslFormatConvert(const WGPUPipelineLayoutDescriptor* value,
                                const absl::FormatConversionSpec& spec, absl::FormatSink* sink);
GpuStringOnly AbslFormatConvert(const WGPUCommandEncoderDescriptor* value,
                                const absl::FormatConversionSpec& spec, absl::FormatSink* sink);

// Structures.
GpuStringOnly AbslFormatConvert(const WGPUBufferBindingLayout& value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);
// Taken by reference, unlike the records below, so there is no null case; a caller holding a
// pointer must check it before dereferencing.
GpuStringOnly AbslFormatConvert(const WGPUSamplerBindingLayout& value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);
GpuStringOnly AbslFormatConvert(const WGPUTextureBindingLayout& value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);
GpuStringOnly AbslFormatConvert(const WGPUStorageTextureBindingLayout& value,
                                const absl::FormatConversionSpec& spec, absl::FormatSink* sink);

// Records (pointers; null prints "[null]").
GpuStringOnly AbslFormatConvert(const WGPUColor* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);
GpuStringOnly AbslFormatConvert(const WGPUExtent2D* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);
// WGPUOrigin2D and WGPUExtent2D have the same two uint32_t members in memory. The static type of
// the pointer alone decides which hook runs, so a cast between them would print the value as the
// wrong kind of record.
GpuStringOnly AbslFormatConvert(const WGPUOrigin2D* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);
GpuStringOnly AbslFormatConvert(const WGPUExtent3D* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);
GpuStringOnly AbslFormatConvert(const WGPUOrigin3D* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);
GpuStringOnly AbslFormatConvert(const WGPUImageCopyTexture* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);
GpuStringOnly AbslFormatConvert(const WGPUTextureDataLayout* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);

namespace webgpu {

// An inline variable, so that every source file including this header shares one definition of the
// text.
inline constexpr char kGpuNullText[] = "[null]";

// The API object behind a handle.
template <typename Handle>
const GpuApiObjectBase* ObjectFromHandle(Handle handle) {
  // The cast changes the type and not the address, so it is right only if the GpuApiObjectBase
  // part lies exactly where the handle points; a class that put another base in front of it would
  // break this. A null handle stays null. The template accepts other pointer types too, so passing
  // a real API handle is up to the caller.
  return reinterpret_cast<const GpuApiObjectBase*>(handle);
}

// The overload for devices takes the core's own class, so a message can be given the device
// pointer directly, without a handle cast.
GpuStringOnly AbslFormatConvert(const GpuDeviceBase* device, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);

// One binding of a bind group layout, as the layout keeps it.
enum class GpuBindingKind : uint32_t { Buffer = 0, Sampler = 1, Texture = 2, StorageTexture = 3 };
// A tagged record: kind tells which of the four layout members describes the binding. They are
// separate members and not a union, so the ones not selected keep their zeroed state. With kind
// Sampler, for example, buffer.type stays 0, which is Undefined.
struct GpuBindingInfo {
  uint32_t binding = 0;
  // Holds a mask, for example 0x3 for vertex and fragment, but is typed as the enumeration so that
  // it reaches the shader-stage hook. C++ does not convert WGPUShaderStageFlags to it implicitly,
  // so filling it from a WGPUBindGroupLayoutEntry takes an explicit cast.
  WGPUShaderStage visibility = WGPUShaderStage_None;
  GpuBindingKind kind = GpuBindingKind::Buffer;
  // Assigning a whole layout from an API entry also copies its nextInChain, a pointer to memory
  // this record does not own. The same holds for the three members below.
  WGPUBufferBindingLayout buffer{};
  WGPUSamplerBindingLayout sampler{};
  WGPUTextureBindingLayout texture{};
  WGPUStorageTextureBindingLayout storage_texture{};
};
GpuStringOnly AbslFormatConvert(const GpuBindingInfo& value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);

// The attachments shared by compatible render passes, pipelines and bundles.
inline constexpr uint32_t kGpuMaxColorAttachments = 8;
inline constexpr int kInternalFeatureImplicitSampleCount = 19;
// color_slots, color_formats and storage_slots are indexed by slot, and the has_ flags say whether
// the optional parts are present. A default-constructed state has no attachments and one sample.
struct GpuAttachmentState {
  // A plain pointer that keeps nothing alive: the device must outlive uses of it through this
  // state.
  const GpuDeviceBase* device = nullptr;
  // Bit i stands for colour slot i, and gaps are allowed. Attachments in slots 0 and 2 give binary
  // 101, where count() is 2 although the highest slot is 2, so loops have to test bits and not
  // stop at the count.
  std::bitset<kGpuMaxColorAttachments> color_slots;
  // Entry i has meaning when bit i of color_slots is set; the braces start the entries at 0, which
  // is Undefined.
  std::array<WGPUTextureFormat, kGpuMaxColorAttachments> color_formats{};
  bool has_depth_stencil = false;
  WGPUTextureFormat depth_stencil_format = WGPUTextureFormat_Undefined;
  uint32_t sample_count = 1;
  bool implicit_sample_count_used = false;  // printed when the device has feature 19
  // Kept apart from storage_slots because a storage of zero bytes is still a storage: the flag is
  // then true while the vector is empty.
  bool has_pixel_local_storage = false;
  // The index is the byte offset divided by 4: a 12-byte storage has three entries, and an
  // attachment at offset 8 fills entry 2. Formats are held as plain uint32_t, so cast one to
  // WGPUTextureFormat to print its name.
  std::vector<uint32_t> storage_slots;  // one format per 4 bytes of storage; 0 unused
};
GpuStringOnly AbslFormatConvert(const GpuAttachmentState* value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);

// Bit sets of the format table.
struct GpuAspectSet {
  // Wrapping the byte in a struct gives this set a type of its own, which is what selects its
  // hook; a bare uint8_t would format as a number and could not be told from a sample-type set.
  uint8_t bits;
};
struct GpuSampleTypeSet {
  // There is no default value, so set it on creation, as in GpuSampleTypeSet{mask}; a local
  // declared without braces holds an indeterminate byte.
  uint8_t bits;
};
GpuStringOnly AbslFormatConvert(GpuAspectSet value, const absl::FormatConversionSpec& spec, absl::FormatSink* sink);
GpuStringOnly AbslFormatConvert(GpuSampleTypeSet value, const absl::FormatConversionSpec& spec,
                                absl::FormatSink* sink);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_VALUE_FORMAT_H_
