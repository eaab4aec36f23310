// Descriptor ranges of bind group layouts, root signatures of pipeline layouts (serialised and read
// back by vkd3d's utility library), and the binding tables of shader stages.
#include "webgpu/d3d12/d3d12_layouts.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {

// Makes a buffer binding. The binding's own type stays 0 and the type argument goes to
// buffer_type. By the expected ranges below, 1 becomes a CBV range (range type 2), 2 and -1 a UAV
// range (1), and 3 an SRV range (0). The default visibility 7 sets the stage bits 1, 2 and 4
// together.
D3D12BindingInfo Buffer(uint32_t binding, int32_t type, uint32_t visibility = 7, bool needs_length = false) {
  D3D12BindingInfo b;
  b.binding = binding;
  b.type = 0;
  b.buffer_type = type;
  b.visibility = visibility;
  b.needs_length = needs_length;
  return b;
}
// Makes a binding that is not a buffer. In the cases below type 1 gives a sampler range, 2 a
// sampled texture (SRV) and 3 a storage texture, where access 2 gives an SRV and access 1 a UAV.
// The access argument is left at 0 for the other types.
D3D12BindingInfo Of(uint32_t binding, uint32_t type, int32_t access = 0, uint32_t visibility = 7) {
  D3D12BindingInfo b;
  b.binding = binding;
  b.type = type;
  b.storage_access = access;
  b.visibility = visibility;
  return b;
}

using Range = D3D12DescriptorRange1;
// Stands in a range's register space until the layout joins a root signature. A bind group layout
// does not know its group index, so the ranges of every case here carry this value.
constexpr uint32_t kP = kD3D12PlaceholderRegisterSpace;
constexpr uint32_t kA = kD3D12DescriptorRangeOffsetAppend;
// Flags expected on CBV, SRV and UAV ranges of buffers. Texture ranges carry 2 alone, so the extra
// bit 0x10000 keeps a buffer range and a texture range of the same type from being equal.
constexpr uint32_t kBufferFlags = 0x10002;

TEST(D3D12RangesTest, Layouts) {
  struct Case {
    const char* name;
    std::vector<D3D12BindingInfo> bindings;
    // Counted from the front of the bindings: with 1, the first binding is the dynamic one and the
    // rest get ranges.
    uint32_t dynamic_count;
    std::vector<Range> views, samplers;
    // One offset per binding, in binding order. Views and samplers count separately from 0, since
    // they live in different heaps, and a dynamic buffer shows 0 without taking a slot.
    std::vector<uint32_t> heap_offsets;
    uint32_t view_count, sampler_count;
  };
  // A range reads as type, count, first register, space, flags, offset. Joining needs the same
  // type and flags and the next register, and it starts only with the second range of a list:
  // textures 0, 1, 2 give one range for register 0 and one of two descriptors from register 1.
  // Samplers 0, 1, 2, 4 give 0 alone, 1 and 2 together, and 4 alone because register 3 is missing.
  const Case cases[] = {
      {"two textures stay apart; a third joins the second",
       {Of(0, 2), Of(1, 2), Of(2, 2)}, 0,
       {{0, 1, 0, kP, 2, kA}, {0, 2, 1, kP, 2, kA}}, {}, {0, 1, 2}, 3, 0},
      {"a dynamic uniform buffer gets no range and no descriptor",
       {Buffer(0, 1), Of(1, 1), Buffer(2, 1)}, 1,
       {{2, 1, 2, kP, kBufferFlags, kA}}, {{3, 1, 1, kP, 0, kA}}, {0, 0, 0}, 1, 1},
      {"storage textures: read-only is SRV, writable UAV",
       {Of(0, 3, 2), Of(1, 3, 1)}, 0,
       {{0, 1, 0, kP, 2, kA}, {1, 1, 1, kP, 2, kA}}, {}, {0, 1}, 2, 0},
      {"buffer kinds",
       {Buffer(0, 2), Buffer(1, -1), Buffer(2, 3), Buffer(5, 1)}, 0,
       {{1, 1, 0, kP, kBufferFlags, kA}, {1, 1, 1, kP, kBufferFlags, kA}, {0, 1, 2, kP, kBufferFlags, kA},
        {2, 1, 5, kP, kBufferFlags, kA}},
       {}, {0, 1, 2, 3}, 4, 0},
      {"neighbouring storage buffers merge from the third range on",
       {Of(0, 1), Buffer(1, 2), Buffer(2, 2), Buffer(3, 2), Buffer(4, 2)}, 0,
       {{1, 1, 1, kP, kBufferFlags, kA}, {1, 3, 2, kP, kBufferFlags, kA}}, {{3, 1, 0, kP, 0, kA}}, {0, 0, 1, 2, 3}, 4, 1},
      // A read-only storage buffer (SRV, bounds-checked) never joins a texture range (SRV without
      // that flag), however the registers line up.
      {"an SRV buffer after SRV textures starts its own range",
       {Of(0, 2), Of(1, 2), Of(2, 2), Buffer(3, 3), Of(4, 2)}, 0,
       {{0, 1, 0, kP, 2, kA}, {0, 2, 1, kP, 2, kA}, {0, 1, 3, kP, kBufferFlags, kA}, {0, 1, 4, kP, 2, kA}}, {},
       {0, 1, 2, 3, 4}, 5, 0},
      {"samplers merge in their own list",
       {Of(0, 1), Of(1, 1), Of(2, 1), Of(4, 1)}, 0, {},
       {{3, 1, 0, kP, 0, kA}, {3, 2, 1, kP, 0, kA}, {3, 1, 4, kP, 0, kA}}, {0, 1, 2, 3}, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const D3D12BindGroupLayout layout = ConstructD3D12BindGroupLayout(c.bindings, c.dynamic_count);
    EXPECT_EQ(layout.view_ranges, c.views);
    EXPECT_EQ(layout.sampler_ranges, c.samplers);
    EXPECT_EQ(layout.heap_offsets, c.heap_offsets);
    EXPECT_EQ(layout.view_descriptor_count, c.view_count);
    EXPECT_EQ(layout.sampler_descriptor_count, c.sampler_count);
    // Registers start out equal to the binding numbers. The vector is indexed by position in the
    // layout, not by binding number, which matters where bindings are sparse, such as 0, 1, 2, 5.
    for (size_t i = 0; i < c.bindings.size(); ++i) EXPECT_EQ(layout.shader_registers[i], c.bindings[i].binding);
  }
  // A buffer type outside the known values falls through to the sampler range type.
  EXPECT_EQ(D3D12RangeTypeOf(Buffer(0, 9)), kD3D12RangeSampler);
  EXPECT_EQ(D3D12BindGroupObjectsPerBlock(96), 42u);
}

// ---- vkd3d's serialiser and deserialiser

struct Guid {
  uint32_t a;
  uint16_t b, c;
  uint8_t d[8];
};
// Interface id passed to the create function, which uses it to choose the interface it returns. It
// has to belong to the interface whose table is declared below.
constexpr Guid kRootSignatureDeserializerIid = {0x34AB647B, 0x3CC8, 0x46AC, {0x84, 0x1B, 0xC0, 0x96, 0x56, 0x45, 0xC0, 0x46}};

struct Deserializer;
// Mirrors the COM function table of the root signature deserializer. Calls go by slot position, so
// the three IUnknown entries come first and GetRootSignatureDesc is the fourth. Reordering or
// removing a slot, even an uncalled one such as QueryInterface, would make calls land on the wrong
// function.
struct DeserializerVtbl {
  HResult(BRONTILE_D3D_CALL* QueryInterface)(Deserializer*, const Guid*, void**);
  uint32_t(BRONTILE_D3D_CALL* AddRef)(Deserializer*);
  uint32_t(BRONTILE_D3D_CALL* Release)(Deserializer*);
  const D3D12RootSignatureDesc*(BRONTILE_D3D_CALL* GetRootSignatureDesc)(Deserializer*);
};
// A COM object begins with the pointer to its function table, so this one member is enough to call
// an object the library made. Instances come from the library and are given back through Release,
// not delete.
struct Deserializer {
  const DeserializerVtbl* vtbl;
};
using CreateDeserializerFn = HResult(BRONTILE_D3D_CALL*)(const void*, size_t, const Guid*, void**);

// Loads the vkd3d utility library at run time and owns its handle. If VKD3D_UTILS_LIBRARY is not
// defined or the load fails, the pointers keep their null defaults and ok() is false, so the test
// can go on without the library.
struct Vkd3d {
  void* library = nullptr;
  D3D12RootSignatureSerializers serializers;
  CreateDeserializerFn create_deserializer = nullptr;
  Vkd3d() {
#ifdef VKD3D_UTILS_LIBRARY
    // RTLD_NOW makes unresolved symbols fail here instead of at the first call, and RTLD_LOCAL
    // keeps the library's symbols out of later symbol lookups.
    library = dlopen(VKD3D_UTILS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    // dlsym gives null for a symbol the library lacks, so each pointer has to be tested before
    // use; ok() covers the two that the round trip depends on.
    serializers.serialize = reinterpret_cast<D3D12SerializeRootSignatureFn>(dlsym(library, "D3D12SerializeRootSignature"));
    serializers.serialize_versioned = reinterpret_cast<D3D12SerializeVersionedRootSignatureFn>(
        dlsym(library, "D3D12SerializeVersionedRootSignature"));
    create_deserializer = reinterpret_cast<CreateDeserializerFn>(dlsym(library, "D3D12CreateRootSignatureDeserializer"));
#endif
  }
  ~Vkd3d() {
    // After this the function pointers are dangling, so the object must outlive every use of them
    // and of the objects the library created.
    if (library) dlclose(library);
  }
  // The versioned serialiser is left out on purpose of the check: a library without it can still
  // run the 1.0 round trip, and the 1.1 step tests that pointer itself.
  bool ok() const { return serializers.serialize && create_deserializer; }
};

// Compares two 1.0 descriptions field by field, since their pointers lead to different memory. The
// fatal checks on counts and types guard the indexing and union reads after them. A fatal failure
// leaves only this function, so the caller still reaches its Release.
void ExpectSameDescription(const D3D12RootSignatureDesc& got, const D3D12RootSignatureDesc& want) {
  ASSERT_EQ(got.NumParameters, want.NumParameters);
  EXPECT_EQ(got.NumStaticSamplers, 0u);
  EXPECT_EQ(got.Flags, want.Flags);
  for (uint32_t i = 0; i < want.NumParameters; ++i) {
    SCOPED_TRACE(i);
    const D3D12RootParameter& g = got.pParameters[i];
    const D3D12RootParameter& w = want.pParameters[i];
    // The type selects the active union member, so reading on after a mismatch would compare
    // unrelated fields.
    ASSERT_EQ(g.ParameterType, w.ParameterType);
    EXPECT_EQ(g.ShaderVisibility, w.ShaderVisibility);
    switch (w.ParameterType) {
      case kD3D12ParameterDescriptorTable:
        ASSERT_EQ(g.DescriptorTable.NumDescriptorRanges, w.DescriptorTable.NumDescriptorRanges);
        for (uint32_t r = 0; r < w.DescriptorTable.NumDescriptorRanges; ++r) {
          const D3D12DescriptorRange& gr = g.DescriptorTable.pDescriptorRanges[r];
          const D3D12DescriptorRange& wr = w.DescriptorTable.pDescriptorRanges[r];
          EXPECT_EQ(gr.RangeType, wr.RangeType);
          EXPECT_EQ(gr.NumDescriptors, wr.NumDescriptors);
          EXPECT_EQ(gr.BaseShaderRegister, wr.BaseShaderRegister);
          EXPECT_EQ(gr.RegisterSpace, wr.RegisterSpace);
          EXPECT_EQ(gr.OffsetInDescriptorsFromTableStart, wr.OffsetInDescriptorsFromTableStart);
        }
        break;
      case kD3D12Parameter32BitConstants:
        EXPECT_EQ(g.Constants.ShaderRegister, w.Constants.ShaderRegister);
        EXPECT_EQ(g.Constants.RegisterSpace, w.Constants.RegisterSpace);
        EXPECT_EQ(g.Constants.Num32BitValues, w.Constants.Num32BitValues);
        break;
      // The remaining types are the root descriptors (CBV, SRV, UAV), which share the Descriptor
      // member.
      default:
        EXPECT_EQ(g.Descriptor.ShaderRegister, w.Descriptor.ShaderRegister);
        EXPECT_EQ(g.Descriptor.RegisterSpace, w.Descriptor.RegisterSpace);
        break;
    }
  }
}

// A parameter in a short notation: type, visibility, and register/space/count or the table's
// ranges as {type, count, register, space}.
struct Param {
  uint32_t type, visibility;
  uint32_t reg = 0, space = 0, values = 0;
  std::vector<std::array<uint32_t, 4>> ranges;
};

TEST(D3D12RootSignatureTest, LayoutsRoundTripThroughVkd3d) {
  Vkd3d vkd3d;
  struct Case {
    const char* name;
    // Indexed by group. An empty optional is a group the pipeline layout lacks; the second of the
    // pair is the dynamic buffer count.
    std::array<std::optional<std::pair<std::vector<D3D12BindingInfo>, uint32_t>>, 4> groups;
    std::vector<Param> params;
    // For each group, the index of its table among the parameters, or N if it has none.
    std::array<uint32_t, 4> view_tables, sampler_tables;
    uint32_t lengths_parameter;
  };
  constexpr uint32_t N = kD3D12NoParameter;
  // Expected order: tables, then root descriptors for dynamic buffers, then the internal constants
  // in space 5, then storage lengths in space 6 if a dynamic buffer needs one. In the third case
  // that gives tables 0 to 2, descriptors 3 and 4, constants 5 and lengths 6. Visibility narrows
  // only for a single graphics stage: mask 2 gives 5 (pixel) and 1 gives 1 (vertex), while 3 and 4
  // give 0 (all).
  const Case cases[] = {
      {"a uniform buffer and a sampler",
       {std::pair{std::vector{Buffer(0, 1), Of(1, 1)}, 0u}},
       {{0, 0, 0, 0, 0, {{2, 1, 0, 0}}}, {0, 0, 0, 0, 0, {{3, 1, 1, 0}}}, {1, 0, 0, 5, 3}},
       {0, N, N, N}, {1, N, N, N}, N},
      {"dynamic uniform buffers per visibility",
       {std::pair{std::vector{Buffer(0, 1, 2), Buffer(1, 1, 3), Buffer(2, 1, 1), Buffer(3, 3, 4), Buffer(4, 2, 4, true)},
                  5u}},
       {{2, 5, 0, 0}, {2, 0, 1, 0}, {2, 1, 2, 0}, {3, 0, 3, 0}, {4, 0, 4, 0}, {1, 0, 0, 5, 3}, {1, 0, 0, 6, 1}},
       {N, N, N, N}, {N, N, N, N}, 6},
      {"gaps in the group mask keep the group as register space",
       {std::nullopt, std::pair{std::vector{Of(0, 2), Of(3, 1)}, 0u}, std::nullopt,
        std::pair{std::vector{Buffer(0, 1, 7, false), Buffer(1, 2, 4, true), Of(2, 3, 1)}, 2u}},
       {{0, 0, 0, 0, 0, {{0, 1, 0, 1}}}, {0, 0, 0, 0, 0, {{3, 1, 3, 1}}}, {0, 0, 0, 0, 0, {{1, 1, 2, 3}}},
        {2, 0, 0, 3}, {4, 0, 1, 3}, {1, 0, 0, 5, 3}, {1, 0, 0, 6, 1}},
       {N, 0, N, 2}, {N, 1, N, N}, 6},
      {"an empty layout: the internal constants only", {}, {{1, 0, 0, 5, 3}}, {N, N, N, N}, {N, N, N, N}, N},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<D3D12BindGroupLayout, 4> storage;
    // Value-initialised, so a group that the loop skips stays null. The others point into storage,
    // whose elements do not move.
    std::array<const D3D12BindGroupLayout*, 4> groups{};
    for (int g = 0; g < 4; ++g) {
      if (!c.groups[g]) continue;
      storage[g] = ConstructD3D12BindGroupLayout(c.groups[g]->first, c.groups[g]->second);
      groups[g] = &storage[g];
    }
    D3D12RootSignatureLayout layout;
    // Replaces the placeholder space with the group index: the texture of group 1 is expected in
    // space 1 even though group 0 is absent.
    BuildD3D12RootSignatureLayout(groups, layout);
    EXPECT_EQ(layout.view_table_index, c.view_tables);
    EXPECT_EQ(layout.sampler_table_index, c.sampler_tables);
    EXPECT_EQ(layout.storage_lengths_parameter, c.lengths_parameter);
    // Fatal, because the lines below index both lists by the same positions.
    ASSERT_EQ(layout.parameters.size(), c.params.size());
    // The first-index offsets and the workgroup count share one constants parameter, so both
    // indices must be equal.
    const uint32_t constants = layout.first_index_offset_parameter;
    EXPECT_EQ(layout.workgroup_count_parameter, constants);
    EXPECT_EQ(layout.parameters[constants].Constants.RegisterSpace, 5u);
    for (size_t i = 0; i < c.params.size(); ++i) {
      SCOPED_TRACE(i);
      const D3D12RootParameter1& p = layout.parameters[i];
      const Param& want = c.params[i];
      EXPECT_EQ(p.ParameterType, want.type);
      EXPECT_EQ(p.ShaderVisibility, want.visibility);
      if (want.type == kD3D12ParameterDescriptorTable) {
        ASSERT_EQ(p.DescriptorTable.NumDescriptorRanges, want.ranges.size());
        for (size_t r = 0; r < want.ranges.size(); ++r) {
          const D3D12DescriptorRange1& range = p.DescriptorTable.pDescriptorRanges[r];
          EXPECT_EQ((std::array<uint32_t, 4>{range.RangeType, range.NumDescriptors, range.BaseShaderRegister,
                                             range.RegisterSpace}),
                    want.ranges[r]);
        }
      } else if (want.type == kD3D12Parameter32BitConstants) {
        EXPECT_EQ(p.Constants.ShaderRegister, want.reg);
        EXPECT_EQ(p.Constants.RegisterSpace, want.space);
        EXPECT_EQ(p.Constants.Num32BitValues, want.values);
      } else {
        EXPECT_EQ(p.Descriptor.ShaderRegister, want.reg);
        EXPECT_EQ(p.Descriptor.RegisterSpace, want.space);
      }
    }

    // The layout checks above need no library, so they run for every case; only the round trip is
    // left out, and the skip is reported after the loop.
    if (!vkd3d.ok()) continue;
    std::string blob;
    GpuErrorPtr error = SerializeD3D12RootSignature(layout, false, vkd3d.serializers, blob);
    // The message is formatted only if the check fails, so error is not null when it is
    // dereferenced.
    ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
    ASSERT_FALSE(blob.empty());
    Deserializer* deserializer = nullptr;
    ASSERT_EQ(vkd3d.create_deserializer(blob.data(), blob.size(), &kRootSignatureDeserializerIid,
                                        reinterpret_cast<void**>(&deserializer)),
              kSOk);
    // The blob was written in the 1.0 form, which has no range flags, so the 1.1 layout is
    // converted before the two are compared.
    D3D12RootSignature10 converted;
    ConvertD3D12RootSignatureTo10(layout, converted);
    // The returned description belongs to the deserializer, so it has to be read before the
    // Release.
    ExpectSameDescription(*deserializer->vtbl->GetRootSignatureDesc(deserializer), converted.desc);
    deserializer->vtbl->Release(deserializer);

    // The whole job lays out the same parameters, gives the same blob in place of what the blob
    // held, and appends it to the layout's key.
    D3D12RootSignatureLayout whole;
    std::string whole_blob = "stale", key = "layout", expected_key = "layout";
    ASSERT_EQ(BuildD3D12RootSignature(groups, false, vkd3d.serializers, whole, whole_blob, key), nullptr);
    EXPECT_EQ(whole.parameters.size(), layout.parameters.size());
    EXPECT_EQ(whole_blob, blob);
    // Builds the expected key with the append function itself; its exact bytes are checked in
    // SerializerFailures.
    AppendSerializedRootSignature(expected_key, blob);
    EXPECT_EQ(key, expected_key);

    // The 1.1 form serialises too (device toggle 71).
    std::string versioned;
    if (vkd3d.serializers.serialize_versioned) {
      ASSERT_EQ(SerializeD3D12RootSignature(layout, true, vkd3d.serializers, versioned), nullptr);
      EXPECT_FALSE(versioned.empty());
    }
  }
  if (!vkd3d.ok()) GTEST_SKIP() << "libvkd3d-utils1 is not installed";
}

uint32_t BRONTILE_D3D_CALL BlobAddRef(D3DComBlob*) { return 1; }
// The blob is a static object, so the reference count is a fixed answer and nothing is freed. That
// lets the same blob be returned by several refusals in one test.
uint32_t BRONTILE_D3D_CALL BlobRelease(D3DComBlob*) { return 0; }
void* BRONTILE_D3D_CALL BlobPointer(D3DComBlob*) { return const_cast<char*>("bad space"); }
// The length of "bad space" without the terminating zero, so the error text must be taken by size.
size_t BRONTILE_D3D_CALL BlobSize(D3DComBlob*) { return 9; }
// The first slot, QueryInterface, is null: the code under test may use only the other four.
const D3DComBlobVtbl kErrorBlobVtbl = {nullptr, BlobAddRef, BlobRelease, BlobPointer, BlobSize};
D3DComBlob g_error_blob{&kErrorBlobVtbl};
// Fails as a serialiser does on a bad description: it hands out an error blob, leaves the result
// blob untouched and returns E_INVALIDARG.
HResult BRONTILE_D3D_CALL RefusingSerializer(const D3D12RootSignatureDesc*, uint32_t, D3DComBlob**,
                                             D3DComBlob** errors) {
  *errors = &g_error_blob;
  return kEInvalidArg;
}

TEST(D3D12RootSignatureTest, SerializerFailures) {
  D3D12RootSignatureLayout layout;
  // With no groups the layout still holds the internal constants, so there is something to
  // serialise.
  BuildD3D12RootSignatureLayout({}, layout);
  std::string blob;
  // No serializer loaded, and one refusing with an error text.
  GpuErrorPtr error = SerializeD3D12RootSignature(layout, false, {}, blob);
  ASSERT_NE(error, nullptr);
  // Without a function to call there is no HRESULT either, so E_FAIL is reported, and no blob text
  // precedes it.
  EXPECT_EQ(error->message, "D3D12 serialize root signature failed with E_FAIL (0x80004005)");
  D3D12RootSignatureSerializers refusing;
  refusing.serialize = &RefusingSerializer;
  error = SerializeD3D12RootSignature(layout, false, refusing, blob);
  ASSERT_NE(error, nullptr);
  // The blob's text comes first, then a newline and the usual line for the failed call.
  EXPECT_EQ(error->message, "bad space\nD3D12 serialize root signature failed with E_INVALIDARG (0x80070057)");
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  // A refusal in the whole job is returned and leaves the layout's key as it was.
  std::string whole_key = "layout";
  error = BuildD3D12RootSignature({}, false, refusing, layout, blob, whole_key);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "bad space\nD3D12 serialize root signature failed with E_INVALIDARG (0x80070057)");
  EXPECT_EQ(whole_key, "layout");

  std::string key = "layout";
  AppendSerializedRootSignature(key, "abc");
  // Six bytes of "layout", a byte 1, the length 3 as eight little-endian bytes, then "abc": 6 + 1
  // + 8 + 3 = 18. The explicit size is needed because the literal holds zero bytes, at which a
  // plain C string would end.
  EXPECT_EQ(key, std::string("layout\x01\x03\0\0\0\0\0\0\0abc", 18));
}

TEST(D3D12StageTest, TablesAndRequest) {
  std::array<D3D12BindGroupLayout, 4> storage;
  D3D12BindingInfo open_texture = Of(5, 2);
  // Differs from the other textures only in its sample type, and is the one that ends up in
  // writer_list.
  open_texture.sample_type = 0;
  storage[0] = ConstructD3D12BindGroupLayout({Buffer(0, 1), open_texture, Of(6, 3, 2), Of(7, 3, 1)}, 0);
  // The dynamic count 1 covers the first entry, binding 3, which also needs its length. Binding 1
  // sits at position 1, the index changed on the next line.
  storage[2] = ConstructD3D12BindGroupLayout({Buffer(3, 2, 4, true), Of(1, 2)}, 1);
  storage[2].shader_registers[1] = 4;  // a register the layout moved
  const std::array<const D3D12BindGroupLayout*, 4> groups = {&storage[0], nullptr, &storage[2], nullptr};
  D3D12RootSignatureLayout root;
  BuildD3D12RootSignatureLayout(groups, root);
  D3D12StageBindings used;
  // Pairs of binding number and binding type, per group, with the type codes of Buffer and Of.
  used[0] = {{0, 0}, {5, 2}, {6, 3}, {7, 3}};
  used[2] = {{1, 2}, {3, 0}};
  auto device = NewPlainDevice();
  auto module = NewWgslModule(*device, "@fragment fn main() {}");

  D3D12StageOptions options;
  options.adapter.shader_model = 62;
  options.adapter.pixel_profile = u"ps_6_2";
  options.dxc_version = DxcVersion(1, 7);
  options.toggles.toggle23 = true;
  options.shader_f16 = true;
  HlslCompileRequest request = MakeD3D12CompileRequest(*module, "main", 1, 0x8, options, false);
  BuildD3D12StageTables(groups, root, used, request);
  // Only moved bindings are listed: group 2, binding 1 now at register 4. Those still at their own
  // number need no entry.
  EXPECT_EQ(request.tables.binding_points, (std::map<ResourceBindingPoint, ResourceBindingPoint>{{{2, 1}, {2, 4}}}));
  // The read-only storage texture is recorded with its access 2; the writable one at binding 7 is
  // not.
  EXPECT_EQ(request.tables.access, (std::map<ResourceBindingPoint, uint32_t>{{{0, 6}, 2}}));
  EXPECT_EQ(request.writer_list, (std::vector<ResourceBindingPoint>{{0, 5}}));
  // Maps the buffer to its position among the length constants, 0 for the first.
  EXPECT_EQ(request.tables.array_lengths, (std::map<ResourceBindingPoint, uint32_t>{{{2, 3}, 0}}));
  EXPECT_EQ(request.compiler, kHlslCompilerDxc);
  EXPECT_EQ(request.compiler_version, DxcVersion(1, 7));
  EXPECT_TRUE(request.dxc_target_profile == u"ps_6_2");
  EXPECT_EQ(request.shader_model, 62u);
  EXPECT_TRUE(request.use_16bit_types);
  // The same space 5 in which the root signature puts the internal constants; shader and root
  // signature have to agree on it.
  EXPECT_EQ(request.vertex_index_offset_space, 5u);

  // This toggle chooses the compiler. Without it the request goes to FXC with profile cs_5_1,
  // although the adapter options still name shader model 6.2.
  options.toggles.toggle23 = false;
  HlslCompileRequest fxc = MakeD3D12CompileRequest(*module, "main", 2, 0x8, options, true);
  EXPECT_EQ(fxc.compiler, kHlslCompilerFxc);
  EXPECT_EQ(fxc.compiler_version, 47u);
  EXPECT_EQ(fxc.fxc_target_profile, "cs_5_1");
  EXPECT_TRUE(fxc.internal_constant_buffer);
  // Without dynamic storage buffers the array-length table stays empty.
  HlslCompileRequest plain = MakeD3D12CompileRequest(*module, "main", 1, 0, options, false);
  // Group 2 has no layout here while used still lists its bindings, so a null layout must be
  // passed over.
  BuildD3D12StageTables({&storage[0], nullptr, nullptr, nullptr}, root, used, plain);
  EXPECT_TRUE(plain.tables.array_lengths.empty());
}

}  // namespace
}  // namespace webgpu
