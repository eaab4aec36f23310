// The capability record from CheckFeatureSupport answers, the adapter-toggle defaults, debug
// names and the compile flags of the device toggles. vkd3d answers one way only (its device tests
// read its real record); the runtimes here answer as other drivers do.
#include "webgpu/d3d12/d3d12_adapter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace webgpu {
namespace {

// A runtime: the records it knows (features it does not know fail), and the shader models it
// knows and supports (a request above what it knows fails; otherwise it answers the lower of the
// request and what it supports).
struct Runtime : D3D12FeatureSource {
  // Keyed by feature number; each record is held as the 32-bit words the caller's structure will
  // receive.
  std::map<uint32_t, std::vector<uint32_t>> records;
  // Models carry the major version in the high hex digit and the minor in the low one, so 0x67 is
  // 6.7.
  uint32_t known_model = 0x67;
  uint32_t supported_model = 0x60;
  HResult CheckFeatureSupport(uint32_t feature, void* data, uint32_t size) override {
    // The shader-model query uses its data both ways: the caller's highest model goes in and the
    // answer overwrites it. With known 0x67 and supported 0x60, a request for 0x67 succeeds and
    // returns 0x60; with known 0x62 the same request fails.
    if (feature == kD3D12FeatureShaderModel) {
      uint32_t requested = 0;
      std::memcpy(&requested, data, 4);
      if (requested > known_model) return kEInvalidArg;
      const uint32_t answer = std::min(requested, supported_model);
      std::memcpy(data, &answer, 4);
      return 0;
    }
    auto found = records.find(feature);
    if (found == records.end()) return kEInvalidArg;
    // The size must match exactly, so a query that passes a structure of the wrong length fails
    // here instead of reading a truncated record. The 15 words of the options record, for example,
    // demand 60 bytes.
    if (found->second.size() * 4 != size) return kEInvalidArg;
    std::memcpy(data, found->second.data(), size);
    return 0;
  }
};

// Holds just the two records the query cannot do without, architecture and options. Tests add
// optional features on top, so whatever they leave out is answered with a failure.
Runtime Baseline() {
  Runtime r;
  r.records[kD3D12FeatureArchitecture] = {0, 0, 0, 0};
  r.records[kD3D12FeatureOptions] = std::vector<uint32_t>(15, 0);
  r.records[kD3D12FeatureOptions][14] = 2;  // resource heap tier
  return r;
}

// Each record's words are chosen so that the capability read from them differs from its default,
// and the model 0x62 must come out as decimal 62 and in all three profile names.
TEST(D3D12AdapterCapsTest, ShaderModel62WithNative16BitOperations) {
  Runtime r = Baseline();
  r.supported_model = 0x62;
  r.records[kD3D12FeatureOptions4] = {1, 1, 1};      // 64 KB MSAA alignment, shared tier 1, native 16-bit
  // Wave operations are supported, with 32 lanes at least and 64 at most.
  r.records[kD3D12FeatureOptions1] = {1, 32, 64, 0, 0, 0};
  r.records[kD3D12FeatureOptions2] = {0, 2};
  r.records[kD3D12FeatureOptions3] = {0, 1, 0, 0, 0};
  r.records[kD3D12FeatureRootSignature] = {2};
  // All zeros on purpose: options7_known must be set because the runtime answered, whatever the
  // record contains.
  r.records[kD3D12FeatureOptions7] = {0, 0};
  D3D12AdapterCaps caps;
  ASSERT_EQ(QueryD3D12AdapterCaps(r, 0x10DE, caps), nullptr);
  EXPECT_EQ(caps.shader_model, 62u);
  EXPECT_EQ(caps.vertex_profile, u"vs_6_2");
  EXPECT_EQ(caps.pixel_profile, u"ps_6_2");
  EXPECT_EQ(caps.compute_profile, u"cs_6_2");
  EXPECT_TRUE(caps.shader_f16);
  // Model 6.2 is below the 6.4 that the dot product needs.
  EXPECT_FALSE(caps.packed_integer_dot_product);
  EXPECT_TRUE(caps.shared_resource_tier1);
  EXPECT_TRUE(caps.msaa_64kb_alignment);
  EXPECT_TRUE(caps.wave_operations);
  EXPECT_EQ(caps.wave_lane_minimum, 32u);
  EXPECT_EQ(caps.wave_lane_maximum, 64u);
  EXPECT_EQ(caps.sample_position_tier, 2u);
  EXPECT_TRUE(caps.fully_typed_format_casting);
  EXPECT_TRUE(caps.root_signature_1_1);
  EXPECT_TRUE(caps.options7_known);
  EXPECT_EQ(caps.resource_heap_tier, 2u);
  // Unknown to this runtime: left off, no failure.
  EXPECT_FALSE(caps.copies_between_dimensions);
  EXPECT_FALSE(caps.native_render_passes);
}

TEST(D3D12AdapterCapsTest, OptionalQueriesAndTheirConditions) {
  struct Case {
    const char* name;
    uint32_t model;
    uint32_t vendor;
    std::map<uint32_t, std::vector<uint32_t>> extra;
    // Expected results, in the order of the five booleans that end each row below.
    bool f16, dot, render_passes, between_dimensions, waves;
  };
  const Case cases[] = {
      // 16-bit arithmetic needs 6.2 as well as the option.
      {"f16_needs_6_2", 0x61, 0, {{kD3D12FeatureOptions4, {0, 0, 1}}}, false, false, false, false, false},
      {"dot_from_6_4", 0x64, 0, {}, false, true, false, false, false},
      // The render-pass tier of the distrusted vendor counts only when it is 0.
      {"passes_tier1", 0x60, 0x1002, {{kD3D12FeatureOptions5, {0, 1, 0}}}, false, false, true, false, false},
      {"passes_distrusted", 0x60, kD3D12RenderPassDistrustedVendor, {{kD3D12FeatureOptions5, {0, 1, 0}}}, false,
       false, false, false, false},
      {"passes_distrusted_tier0", 0x60, kD3D12RenderPassDistrustedVendor, {{kD3D12FeatureOptions5, {0, 0, 0}}},
       false, false, true, false, false},
      {"copies_between_dimensions", 0x60, 0, {{kD3D12FeatureOptions13, {0, 0, 0, 0, 1, 0}}}, false, false, false,
       true, false},
      // Wave operations are asked from 6.0 on only.
      {"waves_need_6_0", 0x51, 0, {{kD3D12FeatureOptions1, {1, 4, 4, 0, 0, 0}}}, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime r = Baseline();
    // known_model stays at 0x67, so a high request is answered with the case's model rather than
    // refused. The 0x51 row also shows that 5.1 is still accepted, since the query must succeed
    // for every row.
    r.supported_model = c.model;
    for (const auto& [feature, record] : c.extra) r.records[feature] = record;
    D3D12AdapterCaps caps;
    ASSERT_EQ(QueryD3D12AdapterCaps(r, c.vendor, caps), nullptr);
    EXPECT_EQ(caps.shader_f16, c.f16);
    EXPECT_EQ(caps.packed_integer_dot_product, c.dot);
    EXPECT_EQ(caps.native_render_passes, c.render_passes);
    EXPECT_EQ(caps.copies_between_dimensions, c.between_dimensions);
    EXPECT_EQ(caps.wave_operations, c.waves);
    // Holds for the 5.1 row too, although its record offers 4 lanes: the lane counts stay at zero
    // when wave operations are not asked for.
    EXPECT_EQ(caps.wave_lane_minimum, 0u);
  }
}

// A refused request must lead to a lower one, not to an error. The first request this runtime
// accepts is 6.2 or below, and it answers 0x62 when asked for exactly that.
TEST(D3D12AdapterCapsTest, ARuntimeThatKnowsOnlyOlderModelsIsAskedDownTheTable) {
  Runtime r = Baseline();
  r.known_model = 0x62;  // fails 6.7 to 6.4
  r.supported_model = 0x62;
  D3D12AdapterCaps caps;
  ASSERT_EQ(QueryD3D12AdapterCaps(r, 0, caps), nullptr);
  EXPECT_EQ(caps.shader_model, 62u);
}

TEST(D3D12AdapterCapsTest, RequiredQueriesAndShaderModelFail) {
  struct Case {
    const char* name;
    // True means the record is present; the first two rows each remove one, the last two keep both
    // and lower the shader model.
    bool architecture, options;
    uint32_t known, supported;
    const char* message;
    int32_t line;
  };
  const Case cases[] = {
      {"architecture", false, true, 0x67, 0x60, kCheckFeatureArchitecture, kCheckCapsArchitecture},
      {"options", true, false, 0x67, 0x60, kCheckFeatureOptions, kCheckCapsOptions},
      {"model_5_0", true, true, 0x67, 0x50, kD3D12ShaderModelTooLow, kCheckCapsShaderModel},
      {"no_model_known", true, true, 0x50, 0x50, kD3D12ShaderModelTooLow, kCheckCapsShaderModel},
  };
  // The last two rows reach the same error by different ways: in model_5_0 the runtime answers
  // with 0x50, while in no_model_known it refuses every request above 0x50.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime r = Baseline();
    if (!c.architecture) r.records.erase(kD3D12FeatureArchitecture);
    if (!c.options) r.records.erase(kD3D12FeatureOptions);
    r.known_model = c.known;
    r.supported_model = c.supported;
    D3D12AdapterCaps caps;
    // A value no query here would produce, so that a partial write before the failure shows up.
    caps.shader_model = 99;
    GpuErrorPtr error = QueryD3D12AdapterCaps(r, 0, caps);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, GpuErrorKind::Internal);
    // rfind from position 0 tests for a prefix, which leaves room for details after the fixed
    // text.
    EXPECT_EQ(error->message.rfind(c.message, 0), 0u) << error->message;
    // The line in the last backtrace entry tells apart the checks that share an error kind.
    EXPECT_EQ(error->backtrace.back().line, c.line);
    EXPECT_EQ(caps.shader_model, 99u) << "a failed query leaves the record as it was";
  }
}

// Only type 0 is changed, to 1, and only with unified memory; types 2 and 3 pass through even when
// memory is unified.
TEST(D3D12AdapterCapsTest, DiscreteWithUnifiedMemoryIsIntegrated) {
  D3D12AdapterCaps caps;
  caps.unified_memory = true;
  EXPECT_EQ(RefineD3D12AdapterType(0, caps), 1u);
  EXPECT_EQ(RefineD3D12AdapterType(2, caps), 2u);
  EXPECT_EQ(RefineD3D12AdapterType(3, caps), 3u);
  caps.unified_memory = false;
  EXPECT_EQ(RefineD3D12AdapterType(0, caps), 0u);
}

TEST(D3D12AdapterTest, DxcToggleDefaults) {
  // Copied for each call below, so both start from the same forced choice.
  D3D12AdapterToggleState asked;
  asked.ForceSet(23, true);
  D3D12AdapterToggleState unusable = asked;
  SetupD3D12AdapterToggles(false, unusable);
  EXPECT_FALSE(unusable.enabled[23]) << "no DXC overrides the user's choice";
  D3D12AdapterToggleState usable = asked;
  SetupD3D12AdapterToggles(true, usable);
  EXPECT_TRUE(usable.enabled[23]) << "a usable DXC keeps it";
  D3D12AdapterToggleState unset;
  SetupD3D12AdapterToggles(true, unset);
  EXPECT_FALSE(unset.enabled[23]);
}

// Keeps the names in call order, so a test can check both their text and how many calls got
// through.
struct NamedObject : D3D12NamedObject {
  std::vector<std::string> names;
  HResult SetDebugObjectName(const std::string& name) override {
    names.push_back(name);
    return 0;
  }
};

// Four calls give three names: the null object is skipped. An empty label yields plain "Buffer",
// with no trailing underscore.
TEST(D3D12AdapterTest, DebugNamesTakeTheLabelOnlyWithUserLabels) {
  NamedObject object;
  SetD3D12DebugName(true, &object, "Buffer", "vertices");
  SetD3D12DebugName(false, &object, "Buffer", "vertices");
  SetD3D12DebugName(true, &object, "Buffer", "");
  SetD3D12DebugName(true, nullptr, "Buffer", "vertices");
  EXPECT_EQ(object.names, (std::vector<std::string>{"Buffer_vertices", "Buffer", "Buffer"}));
}

// From the base 0x6008, the first or the third argument takes away 0x4000 and the fourth takes
// away 0x2000. The last line combines both, leaving 0x0008, and the second argument brings in
// 0x0005, which gives 0x000D.
TEST(D3D12AdapterTest, CompileFlagsOfTheToggles) {
  EXPECT_EQ(D3D12ShaderCompileFlags(false, false, false, false), 0x6008u);
  EXPECT_EQ(D3D12ShaderCompileFlags(true, false, false, false), 0x2008u);
  EXPECT_EQ(D3D12ShaderCompileFlags(false, false, true, false), 0x2008u);
  EXPECT_EQ(D3D12ShaderCompileFlags(false, false, false, true), 0x4008u);
  EXPECT_EQ(D3D12ShaderCompileFlags(true, true, false, true), 0x000Du);
}

}  // namespace
}  // namespace webgpu
