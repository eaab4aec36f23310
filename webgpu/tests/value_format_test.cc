/*
 * Pins down the exact text that WebGPU enumerations, masks, descriptors, binding records and API
 * objects give when formatted through absl, since error messages are built from the same text. The
 * helper S runs a value through "%s" and the tests compare the whole string, so spacing and
 * punctuation count. Further tests cover two things apart from printing: how objects link into and
 * out of their device's live list, and how toggle names map to numbers, including a first lookup
 * made by several threads at once.
 */
#include "webgpu/core/value_format.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "webgpu/core/callback_tasks.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/toggles.h"

namespace webgpu {
namespace {

// Formats by the static type of the argument, which is why the tests cast derived or null pointers
// to the pointer type whose formatting they want.
template <typename T>
std::string S(const T& value) {
  return absl::StrFormat("%s", value);
}

TEST(ValueFormatTest, EnumerationsPrintTypeAndName) {
  EXPECT_EQ(S(WGPUTextureFormat_RGBA8UnormSrgb), "TextureFormat::RGBA8UnormSrgb");
  EXPECT_EQ(S(WGPUTextureFormat_R10X6BG10X6Biplanar420Unorm), "TextureFormat::R10X6BG10X6Biplanar420Unorm");
  EXPECT_EQ(S(WGPUFeatureName_MultiPlanarFormat10Bit), "FeatureName::MultiPlanarFormat10Bit");
  EXPECT_EQ(S(WGPUBackendType_D3D12), "BackendType::D3D12");
  EXPECT_EQ(S(WGPUSType_TogglesDescriptor), "SType::TogglesDescriptor");
  // Outside the named set: the bare prefix, or the number under a numeric conversion.
  EXPECT_EQ(S(static_cast<WGPUTextureFormat>(200)), "TextureFormat::");
  // The numeric conversion skips the name lookup, so a value outside the named set still prints as
  // its number.
  EXPECT_EQ(absl::StrFormat("%d", static_cast<WGPUTextureFormat>(200)), "200");
  EXPECT_EQ(absl::StrFormat("%d", WGPUErrorType_Internal), "3");
}

// A single bit prints bare after the prefix, while several are joined with bars inside
// parentheses. Bits without a name are gathered in hexadecimal behind a second prefix: 0x1001
// gives MapRead and then BufferUsage::1000.
TEST(ValueFormatTest, Masks) {
  // Both strings are made while the table is built, so the loop has nothing left to do but
  // compare.
  struct Case {
    std::string got, expected;
  };
  const Case cases[] = {
      {S(WGPUBufferUsage_Storage), "BufferUsage::Storage"},
      {S(static_cast<WGPUBufferUsage>(0x081)), "BufferUsage::(MapRead|Storage)"},
      {S(static_cast<WGPUBufferUsage>(0x1001)), "BufferUsage::(MapRead|BufferUsage::1000)"},
      {S(static_cast<WGPUBufferUsage>(0x1000)), "BufferUsage::BufferUsage::1000"},
      {S(WGPUBufferUsage_None), "BufferUsage::None"},
      {S(WGPUColorWriteMask_All), "ColorWriteMask::(Red|Green|Blue|Alpha)"},
      {S(static_cast<WGPUShaderStage>(WGPUShaderStage_Vertex | WGPUShaderStage_Compute)),
       "ShaderStage::(Vertex|Compute)"},
      {absl::StrFormat("%d", static_cast<WGPUTextureUsage>(0x11)), "17"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(ValueFormatTest, DescriptorsAndStructures) {
  // Descriptors are formatted through their address. The label is added in quotes when there is
  // one, and a null pointer prints as [null] without being followed.
  WGPUBufferDescriptor labelled{};
  labelled.label = "vertices";
  WGPUTextureDescriptor unlabelled{};
  EXPECT_EQ(S(&labelled), "[BufferDescriptor \"vertices\"]");
  EXPECT_EQ(S(&unlabelled), "[TextureDescriptor]");
  EXPECT_EQ(S(static_cast<const WGPUSamplerDescriptor*>(nullptr)), "[null]");

  WGPUBufferBindingLayout buffer{nullptr, WGPUBufferBindingType_Uniform, 1, 256};
  EXPECT_EQ(S(buffer), "{ type: BufferBindingType::Uniform, hasDynamicOffset: true, minBindingSize: 256 }");
  EXPECT_EQ(S(WGPUSamplerBindingLayout{nullptr, WGPUSamplerBindingType_Comparison}),
            "{ type: SamplerBindingType::Comparison }");
}

TEST(ValueFormatTest, RecordsAndNullPointers) {
  // Colour components print with six decimals, as %f would give them, even when they are whole
  // numbers.
  WGPUColor color{0.5, 1, 0, 0.25};
  EXPECT_EQ(S(&color), "{ r: 0.500000, g: 1.000000, b: 0.000000, a: 0.250000 }");
  WGPUExtent3D extent{4, 5, 6};
  EXPECT_EQ(S(&extent), "[Extent3D width:4, height:5, depthOrArrayLayers:6]");
  WGPUOrigin2D origin{1, 2};
  EXPECT_EQ(S(&origin), "[Origin2D x:1, y:2]");
  WGPUTextureDataLayout layout{nullptr, 256, 512, 4};
  EXPECT_EQ(S(&layout), "[TextureDataLayout offset:256, bytesPerRow:512, rowsPerImage:4]");
  EXPECT_EQ(S(static_cast<const WGPUColor*>(nullptr)), "[null]");
  EXPECT_EQ(S(static_cast<const WGPUExtent2D*>(nullptr)), "[null]");
  EXPECT_EQ(S(static_cast<const WGPUOrigin3D*>(nullptr)), "[null]");
  EXPECT_EQ(S(static_cast<const WGPUImageCopyTexture*>(nullptr)), "[null]");
  EXPECT_EQ(S(static_cast<const GpuDeviceBase*>(nullptr)), "[null]");
  EXPECT_EQ(S(static_cast<const GpuAttachmentState*>(nullptr)), "[null]");

  // The device name is printed like a label, in quotes after the type.
  GpuRef<GpuDeviceBase> device = GpuRef<GpuDeviceBase>::Adopt(new GpuDeviceBase("main"));
  EXPECT_EQ(S(static_cast<const GpuDeviceBase*>(device.get())), "[Device \"main\"]");
}

TEST(ValueFormatTest, BindingAndAttachmentState) {
  GpuBindingInfo binding;
  // The binding kind selects which of the layout members is printed; here that is the sampler, so
  // its type is the one that must be filled in.
  binding.binding = 3;
  binding.visibility = static_cast<WGPUShaderStage>(WGPUShaderStage_Fragment);
  binding.kind = GpuBindingKind::Sampler;
  binding.sampler.type = WGPUSamplerBindingType_Filtering;
  EXPECT_EQ(S(binding),
            "{ binding: 3, visibility: ShaderStage::Fragment, sampler: { type: SamplerBindingType::Filtering } }");
  binding.kind = static_cast<GpuBindingKind>(9);
  EXPECT_EQ(S(binding), "");

  GpuRef<GpuDeviceBase> device = GpuRef<GpuDeviceBase>::Adopt(new GpuDeviceBase);
  GpuAttachmentState state;
  state.device = device.get();
  // Slots 0 and 2 are set and 1 is not. The list runs up to the highest set slot and fills the gap
  // with Undefined, so positions in the text match slot numbers.
  state.color_slots.set(0).set(2);
  state.color_formats[0] = WGPUTextureFormat_RGBA8Unorm;
  state.color_formats[2] = WGPUTextureFormat_R8Unorm;
  state.sample_count = 4;
  EXPECT_EQ(S(&state), "{ colorFormats: [TextureFormat::RGBA8Unorm, TextureFormat::Undefined, TextureFormat::R8Unorm], "
                       "sampleCount: 4 }");

  GpuAttachmentState late;
  late.device = device.get();
  late.color_slots.set(1);
  late.color_formats[1] = WGPUTextureFormat_BGRA8Unorm;
  late.has_depth_stencil = true;
  late.depth_stencil_format = WGPUTextureFormat_Depth24PlusStencil8;
  late.has_pixel_local_storage = true;
  // Two storage slots of 4 bytes each make the total of 8. The first has no format and is left out
  // of the attachments, but it still takes its place, so the second is at offset 4.
  late.storage_slots = {0, WGPUTextureFormat_R32Uint};
  // Set after the first state has been printed on the same device: with this feature on, the text
  // gains isImplicitSampleCountUsed, which the earlier expectation does not contain.
  device->SetInternalFeature(kInternalFeatureImplicitSampleCount, true);
  EXPECT_EQ(S(&late),
            "{ colorFormats: [TextureFormat::Undefined, TextureFormat::BGRA8Unorm], depthStencilFormat: "
            "TextureFormat::Depth24PlusStencil8, sampleCount: 1, isImplicitSampleCountUsed: false, "
            "totalPixelLocalStorageSize: 8, storageAttachments: [ { format: TextureFormat::R32Uint, offset: 4 }] }");
}

// These sets print their names joined by bars, and leftover bits in hexadecimal: 16 | 64 gives
// Uint and then 40, which is 0x40. The access set differs in putting parentheses around several
// names.
TEST(ValueFormatTest, AspectSampleTypeAndAccessSets) {
  EXPECT_EQ(S(GpuAspectSet{2 | 4}), "Depth|Stencil");
  EXPECT_EQ(S(GpuAspectSet{8}), "8");
  EXPECT_EQ(S(GpuAspectSet{0}), "None");
  EXPECT_EQ(S(GpuSampleTypeSet{3}), "Float|UnfilterableFloat");
  EXPECT_EQ(S(GpuSampleTypeSet{16 | 64}), "Uint|40");
  EXPECT_EQ(S(GpuAccessFlagSet{kGpuAccessSampling}), "Sampling");
  EXPECT_EQ(S(GpuAccessFlagSet{kGpuAccessCopySource | kGpuAccessStorageRead}), "(CopySource|StorageRead)");
  EXPECT_EQ(S(GpuAccessFlagSet{0}), "None");
  EXPECT_EQ(absl::StrFormat("%d", GpuAccessFlagSet{9}), "9");
}

// The smallest concrete API object: it hands its label and device to the base and reports whatever
// type the test chose, which becomes the first word of its printed form.
class Labelled : public GpuApiObjectBase {
 public:
  Labelled(GpuDeviceBase* device, std::string label, GpuObjectType type)
      : GpuApiObjectBase(device, std::move(label)), type_(type) {}
  GpuObjectType GetType() const override { return type_; }

 private:
  GpuObjectType type_;
};

TEST(ValueFormatTest, ObjectsAndObjectLists) {
  GpuRef<GpuDeviceBase> device = GpuRef<GpuDeviceBase>::Adopt(new GpuDeviceBase);
  auto buffer = GpuRef<Labelled>::Adopt(new Labelled(device.get(), "vb", GpuObjectType::Buffer));
  auto bare = GpuRef<Labelled>::Adopt(new Labelled(device.get(), "", GpuObjectType::CommandBuffer));
  auto view = GpuRef<Labelled>::Adopt(new Labelled(device.get(), "v", GpuObjectType::TextureView));
  EXPECT_EQ(S(static_cast<const GpuApiObjectBase*>(bare.get())), "CommandBuffer");

  std::string out;
  FormatObjectWithSourceLabel(*bare, "", out);
  EXPECT_EQ(out, "CommandBuffer");
  out.clear();
  FormatObjectWithSourceLabel(*bare, "frame", out);
  EXPECT_EQ(out, "CommandBuffer from CommandEncoder \"frame\"");

  // A list is a pointer and a count, so a shorter count prints a prefix of the array; the context
  // line below passes 2 and so leaves out the view.
  GpuApiObjectBase* objects[] = {buffer.get(), bare.get(), view.get()};
  EXPECT_EQ(S(GpuObjectList{objects, 3}), "[Buffer \"vb\", CommandBuffer, TextureView \"v\"]");
  EXPECT_EQ(S(GpuObjectList{objects, 0}), "[]");

  // Context lines take the same hooks.
  GpuErrorPtr error = GPU_ERROR(GpuErrorKind::Validation, "Usage conflict.", 1);
  WGPUExtent3D size{8, 8, 1};
  // Contexts print in the order they were added, each on a line of its own starting with "While".
  AppendGpuErrorContextFormatted(*error, "using %s with %s", static_cast<const GpuApiObjectBase*>(view.get()),
                                 GpuObjectList{objects, 2});
  AppendGpuErrorContextFormatted(*error, "writing %s to %s", &size, static_cast<const GpuApiObjectBase*>(buffer.get()));
  EXPECT_EQ(FormatGpuErrorMessage(*error),
            "Usage conflict.\n - While using TextureView \"v\" with [Buffer \"vb\", CommandBuffer]\n"
            " - While writing [Extent3D width:8, height:8, depthOrArrayLayers:1] to Buffer \"vb\"\n");
}

// Follows the list size and the device's reference count while objects are tracked, dropped from
// the middle, and dropped without having been tracked.
TEST(ObjectBaseTest, LiveListLinksAndUnlinks) {
  GpuRef<GpuDeviceBase> device = GpuRef<GpuDeviceBase>::Adopt(new GpuDeviceBase);
  {
    auto a = GpuRef<Labelled>::Adopt(new Labelled(device.get(), "a", GpuObjectType::Buffer));
    auto b = GpuRef<Labelled>::Adopt(new Labelled(device.get(), "b", GpuObjectType::Buffer));
    auto c = GpuRef<Labelled>::Adopt(new Labelled(device.get(), "c", GpuObjectType::Buffer));
    auto loose = GpuRef<Labelled>::Adopt(new Labelled(device.get(), "", GpuObjectType::Buffer));
    a->TrackInDevice();
    b->TrackInDevice();
    c->TrackInDevice();
    EXPECT_EQ(device->live_objects().Size(), 3u);
    // The four objects hold one reference each, listed or not, and the test holds the fifth.
    EXPECT_EQ(device->RefCountForTesting(), 5u);
    // This was the last reference, so the object is destroyed and must join its two neighbours
    // together.
    b = nullptr;  // from the middle
    EXPECT_EQ(device->live_objects().Size(), 2u);
    loose = nullptr;  // never listed: the list is untouched
    EXPECT_EQ(device->live_objects().Size(), 2u);
  }
  EXPECT_EQ(device->live_objects().Size(), 0u);
  // With the objects gone, the test's own reference is what remains.
  EXPECT_EQ(device->RefCountForTesting(), 1u);
}

TEST(TogglesTest, NameLookup) {
  ToggleRegistry registry;
  EXPECT_FALSE(registry.built());
  // The first lookup is what builds the registry's index; the checks on built() before and after
  // show it.
  EXPECT_EQ(registry.ToggleNumberForName("dump_shaders"), kToggleDumpShaders);
  EXPECT_TRUE(registry.built());
  EXPECT_EQ(registry.ToggleNumberForName("use_dxc"), kToggleUseDxc);
  // The returned pointer is the address of the entry in the static table and not of a copy.
  EXPECT_EQ(registry.ToggleInfoForName("disallow_spirv"), &kGpuToggleTable[kToggleDisallowSpirv].info);
  // Names must match exactly: different case or a trailing space is a miss, reported as
  // kGpuToggleCount for the number and null for the info.
  for (const char* absent : {"", "Dump_Shaders", "dump_shaders "}) {
    EXPECT_EQ(registry.ToggleNumberForName(absent), kGpuToggleCount) << absent;
    EXPECT_EQ(registry.ToggleInfoForName(absent), nullptr) << absent;
  }
  // A toggle's number must equal its row in the table. Looking each name up again also catches
  // duplicates, because a name shared by two rows can lead back to just one of them.
  for (int32_t i = 0; i < kGpuToggleCount; ++i) {
    EXPECT_EQ(kGpuToggleTable[i].toggle, i);
    EXPECT_EQ(registry.ToggleNumberForName(kGpuToggleTable[i].info.name), i) << "duplicate name at " << i;
  }
}

// A local registry starts out unbuilt, so all eight threads may arrive at the first build
// together, and each must still get the right number.
TEST(TogglesTest, FirstUseMayRace) {
  ToggleRegistry registry;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      if (registry.ToggleNumberForName("allow_unsafe_apis") != kToggleAllowUnsafeApis) wrong.fetch_add(1);
    });
  // Joining comes before the result is read and before the registry the threads use goes out of
  // scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace webgpu
