// Reflection of resolved programs: entry points, overrides, extensions, resource bindings and the
// writers' extension gate.

#include "shader_compiler/reflection/reflector.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/resolver/tests/test_support.h"

namespace shc {
namespace {

// A source resolved into a program, with a reflector over it. `adjust` runs between resolution
// and the program's creation.
struct Reflected {
  // Gtest's ASSERT macros cannot be used in a constructor, so a source that fails to parse or
  // resolve is reported with its messages while construction goes on.
  explicit Reflected(const std::string& text, const std::function<void(ProgramBuilder&)>& adjust = {})
      : parsed(text) {
    EXPECT_TRUE(parsed.diagnostics().empty()) << ::testing::PrintToString(parsed.Texts());
    EXPECT_TRUE(ResolveProgram(*parsed.builder)) << ::testing::PrintToString(parsed.Texts());
    // The builder can still be changed here because the program does not exist yet. A
    // default-constructed std::function tests false, so tests that pass no hook skip the step.
    if (adjust) adjust(*parsed.builder);
    // The builder's content moves into the program, so from here on tests must read through
    // `program` and not through `parsed.builder`.
    program = std::make_unique<ShaderProgram>(std::move(*parsed.builder));
    // The reflector is built over the heap-allocated program, whose address stays the same when
    // the unique_ptr holding it is moved.
    reflector = std::make_unique<ProgramReflector>(*program);
  }
  // Looks the entry point up first and describes it only when found. A failed lookup marks the
  // test as failed and hands back a default record, so the caller's later expectations still run
  // instead of dereferencing null.
  EntryPointInfo Describe(const std::string& name) {
    EntryPointInfo info;
    const AstFunction* function = reflector->FindEntryPoint(name);
    EXPECT_NE(function, nullptr) << name;
    if (function) reflector->DescribeEntryPoint(info, function);
    return info;
  }
  // The messages come in the order they were reported and build up over the reflector's lifetime.
  // A test that makes several failing queries therefore sees the sum of them, not just the last.
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const Diagnostic& d : reflector->diagnostics().diagnostics()) out.push_back(d.message);
    return out;
  }

  // Members are destroyed in reverse order, so the reflector goes before the program it was built
  // over. Keep `reflector` declared after `program`.
  Parsed parsed;
  std::unique_ptr<ShaderProgram> program;
  std::unique_ptr<ProgramReflector> reflector;
};

// Inputs and outputs with a location become variables, while builtins only set flags on the
// record. The source mixes both kinds in the parameters and in the returned struct to show the
// split.
TEST(ReflectorTest, FragmentInterface) {
  Reflected r(
      "struct O { @location(0) a : vec4<f32>, @builtin(frag_depth) b : f32 }\n"
      "@fragment fn fs(@location(0) c : vec4<f32>, @builtin(front_facing) ff : bool,\n"
      "                @location(1) @interpolate(flat) n : vec2<u32>) -> O { return O(); }");
  const EntryPointInfo info = r.Describe("fs");
  EXPECT_EQ(info.name, "fs");
  EXPECT_EQ(info.remapped_name, "fs");
  EXPECT_EQ(info.stage, ReflectedStage::kFragment);
  EXPECT_FALSE(info.workgroup_size);
  // Three parameters give two variables, because `ff` is a builtin. The ASSERT form stops the test
  // here, since the indexing below needs both elements.
  ASSERT_EQ(info.input_variables.size(), 2u);
  const StageVariable& c = info.input_variables[0];
  EXPECT_EQ(c.name, "c");
  EXPECT_TRUE(c.has_location);
  EXPECT_EQ(c.location, 0u);
  EXPECT_EQ(c.component_type, static_cast<uint8_t>(ComponentType::kF32));
  EXPECT_EQ(c.composition, static_cast<uint8_t>(Composition::kVec4));
  // `c` carries no @interpolate attribute, so these are the defaults a floating-point input gets:
  // perspective, sampled at the center.
  EXPECT_EQ(c.interpolation_type, static_cast<uint8_t>(InterpolationType::kPerspective));
  EXPECT_EQ(c.interpolation_sampling, static_cast<uint8_t>(InterpolationSampling::kCenter));
  const StageVariable& n = info.input_variables[1];
  EXPECT_EQ(n.name, "n");
  EXPECT_EQ(n.location, 1u);
  EXPECT_EQ(n.component_type, static_cast<uint8_t>(ComponentType::kU32));
  EXPECT_EQ(n.composition, static_cast<uint8_t>(Composition::kVec2));
  // Integer inputs cannot be interpolated, which is why the source has to spell out `flat` for
  // `n`.
  EXPECT_EQ(n.interpolation_type, static_cast<uint8_t>(InterpolationType::kFlat));
  ASSERT_EQ(info.output_variables.size(), 1u);
  // A member of a returned struct has no variable name of its own, so it is reported as
  // `<retval>.` plus the member name. Member `b` is a builtin and shows up as `frag_depth_used`
  // instead, leaving one output.
  EXPECT_EQ(info.output_variables[0].name, "<retval>.a");
  EXPECT_TRUE(info.frag_depth_used);
  EXPECT_TRUE(info.front_facing_used);
  EXPECT_FALSE(info.input_position_used);
  EXPECT_FALSE(info.output_sample_mask_used);
  EXPECT_TRUE(r.Errors().empty());

  // `info` is const, so the clearing is tried on a copy. It has to empty the strings and vectors
  // of the record it is given.
  EntryPointInfo copy = info;
  DestroyEntryPointInfo(copy);
  EXPECT_TRUE(copy.name.empty() && copy.input_variables.empty() && copy.output_variables.empty());
}

// Three entry points share one module, so each record must hold just what its own entry point
// reaches. Only `c` has a literal size, and only `c` touches the workgroup variables.
TEST(ReflectorTest, ComputeWorkgroupAndOverrides) {
  Reflected r(
      "enable f16;\n"
      "override n : u32 = 8;\n"
      "@id(7) override h : f16;\n"
      "override unused_by_c : f32 = 1.0;\n"
      "override k = 3;\n"
      "var<workgroup> tile : array<f32, 5>;\n"
      "var<workgroup> flag : u32;\n"
      "fn helper() -> f16 { return h; }\n"
      "@compute @workgroup_size(n) fn by_override() { _ = unused_by_c; }\n"
      "@compute @workgroup_size(8, n) fn partly_by_override() {}\n"
      "@compute @workgroup_size(8, 8, 1) fn c() { _ = helper(); _ = k; tile[0] = 1.0; flag = 1u; }");
  // One size that is an override leaves the whole size out.
  EXPECT_FALSE(r.Describe("by_override").workgroup_size);
  // The first dimension is the literal 8, yet it is not reported alone: the size is all or
  // nothing.
  EXPECT_FALSE(r.Describe("partly_by_override").workgroup_size);
  const EntryPointInfo info = r.Describe("c");
  EXPECT_EQ(info.stage, ReflectedStage::kCompute);
  // The optional has to hold a value before it is dereferenced on the next line.
  ASSERT_TRUE(info.workgroup_size);
  EXPECT_EQ(*info.workgroup_size, (WorkgroupSize{8, 8, 1}));
  // 20 bytes of floats and 4 of u32, each rounded up to 16.
  EXPECT_EQ(info.workgroup_storage_size, 48u);
  // `c` reaches `h` through helper() and `k` directly, which makes two. `n` only sizes the other
  // entry points and `unused_by_c` is read only by by_override, so neither belongs here.
  ASSERT_EQ(info.overrides.size(), 2u);
  // The override a callee uses counts; the one only another entry point uses does not.
  const OverrideRecord& h = info.overrides[0];
  EXPECT_EQ(h.name, "h");
  EXPECT_EQ(h.id, 7u);
  EXPECT_EQ(h.type, OverrideType::kF16);
  EXPECT_TRUE(h.is_id_specified);
  // `h` has no default value, so a pipeline has to supply one. The record keeps this apart from
  // whether an id was written: `h` has an id and no default, `k` the reverse.
  EXPECT_FALSE(h.is_initialized);
  const OverrideRecord& k = info.overrides[1];
  EXPECT_EQ(k.name, "k");
  // `override k = 3` names no type, so its abstract integer initializer settles it as i32.
  EXPECT_EQ(k.type, OverrideType::kI32);
  EXPECT_TRUE(k.is_initialized);
  EXPECT_FALSE(k.is_id_specified);
}

// The record's stage codes are the WebGPU side's: vertex 0, fragment 1, compute 2.
TEST(ReflectorTest, StageCodes) {
  // One minimal entry point per stage. The enum is compared as a number below, so reordering its
  // values fails here even though code that uses the names would still compile.
  Reflected r(
      "@vertex fn v() -> @builtin(position) vec4<f32> { return vec4<f32>(); }\n"
      "@fragment fn f() {}\n"
      "@compute @workgroup_size(1) fn c() {}");
  const std::pair<const char*, uint32_t> cases[] = {{"v", 0}, {"f", 1}, {"c", 2}};
  for (const auto& [name, code] : cases) {
    EXPECT_EQ(static_cast<uint32_t>(r.Describe(name).stage), code) << name;
  }
  EXPECT_EQ(ReflectedStageName(ReflectedStage::kVertex), "vertex");
}

TEST(ReflectorTest, PixelLocalMembers) {
  // `f` touches pixel-local storage only through helper(), and helper() writes only member `c`.
  // The record must still list the whole struct.
  Reflected r(
      "enable pixel_local;\nstruct P { a : u32, b : f32, c : i32 }\nvar<pixel_local> p : P;\n"
      "fn helper() { p.c = 2; }\n"
      "@fragment fn f() { helper(); }\n@fragment fn none() {}");
  // One code per member in declaration order: u32 gives 1, f32 gives 0 and i32 gives 2. Writing
  // only `c` does not shorten the list.
  EXPECT_EQ(r.Describe("f").pixel_local_member_types, (std::vector<uint8_t>{1, 0, 2}));
  // The variable exists in the module, but `none` does not reach it, so the list stays empty.
  EXPECT_TRUE(r.Describe("none").pixel_local_member_types.empty());
}

TEST(ReflectorTest, FindEntryPointErrors) {
  // `helper` exists but has no stage attribute, which sets it apart from a name that is missing
  // altogether. The two cases have separate messages.
  Reflected r("fn helper() {}\n@compute @workgroup_size(1) fn c() { helper(); }");
  EXPECT_EQ(r.reflector->FindEntryPoint("nothing"), nullptr);
  EXPECT_EQ(r.reflector->FindEntryPoint("helper"), nullptr);
  EXPECT_EQ(r.Errors(), (std::vector<std::string>{"nothing: the program has no such function",
                                                   "helper: the function is not an entry point"}));
  for (const Diagnostic& d : r.reflector->diagnostics().diagnostics()) {
    EXPECT_EQ(d.severity, DiagnosticSeverity::kError);
    EXPECT_EQ(d.source.range.begin.line, 0u);
  }
  // Every resource query answers an unknown name with nothing, and one more error.
  EXPECT_TRUE(r.reflector->GetUniformBufferBindings("nothing").empty());
  EXPECT_TRUE(r.reflector->GetResourceBindings("helper").empty());
  // Two failed lookups above and two failed resource queries make four.
  EXPECT_EQ(r.Errors().size(), 4u);
  // An entry point without resources also returns an empty list. Only the unchanged error count
  // tells that result apart from an unknown name.
  EXPECT_TRUE(r.reflector->GetResourceBindings("c").empty());
  EXPECT_EQ(r.Errors().size(), 4u);
}

TEST(ReflectorTest, OverrideIdsAndExtensions) {
  Reflected none("@compute @workgroup_size(1) fn c() {}");
  EXPECT_TRUE(none.reflector->GetOverrideIdsByName().empty());
  EXPECT_TRUE(none.reflector->GetUsedExtensionNames().empty());
  DiagnosticList accepted;
  // The allow list is empty, but so is the program's set of extensions, so there is nothing to
  // refuse.
  EXPECT_TRUE(CheckSupportedExtensions("GLSL", *none.program, accepted, {}));
  EXPECT_TRUE(accepted.diagnostics().empty());

  // `f16` is enabled twice, in two directives, to check that repeats are folded. `b` has an
  // explicit id and is declared before `a`, which has none.
  Reflected r(
      "enable f16;\nenable dual_source_blending, f16;\n"
      "@id(5) override b : f32;\noverride a : i32;\n"
      "@compute @workgroup_size(1) fn c() { _ = a; _ = b; }");
  // `a` is given 0, an id not taken by an explicit one, and `b` keeps 5. The map orders its
  // entries by name, not by declaration or id.
  EXPECT_EQ(r.reflector->GetOverrideIdsByName(), (std::map<std::string, uint16_t>{{"a", 0}, {"b", 5}}));
  // Each extension is listed once, in order of first appearance, so the second `f16` adds nothing.
  EXPECT_EQ(r.reflector->GetUsedExtensionNames(), (std::vector<std::string>{"f16", "dual_source_blending"}));

  struct Case {
    std::vector<Extension> allowed;
    std::string error;  // empty: accepted
    uint32_t line, column;
  };
  const Case cases[] = {
      {{}, "SPIR-V backend does not support extension 'f16'", 1, 8},
      {{Extension::kF16}, "SPIR-V backend does not support extension 'dual_source_blending'", 2, 8},
      {{Extension::kF16, Extension::kDualSourceBlending}, "", 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh list for each case keeps the size check below from counting errors of earlier cases.
    DiagnosticList diagnostics;
    EXPECT_EQ(CheckSupportedExtensions("SPIR-V", *r.program, diagnostics, c.allowed), c.error.empty());
    if (c.error.empty()) {
      EXPECT_TRUE(diagnostics.diagnostics().empty());
      continue;
    }
    // The gate stops at the first extension it refuses.
    ASSERT_EQ(diagnostics.diagnostics().size(), 1u);
    const Diagnostic& d = diagnostics.diagnostics()[0];
    EXPECT_EQ(d.message, c.error);
    EXPECT_EQ(d.system, DiagnosticSystem::kTransform);
    EXPECT_EQ(d.source.range.begin.line, c.line);
    EXPECT_EQ(d.source.range.begin.column, c.column);
  }
}

TEST(ReflectorTest, BufferBindings) {
  // `u` is read directly and `p` only through helper(). The variable in group 2 is not referenced
  // by any function, so it must stay out of the results.
  Reflected r(
      "struct U { v : vec3<f32> }\n"
      "struct P { a : f32, v : vec3<f32> }\n"
      "@group(0) @binding(0) var<uniform> u : U;\n"
      "@group(0) @binding(1) var<uniform> p : P;\n"
      "@group(1) @binding(0) var<storage, read> ro : array<u32>;\n"
      "@group(1) @binding(1) var<storage, read_write> rw : array<u32, 4>;\n"
      "@group(2) @binding(0) var<uniform> unused : vec4<f32>;\n"
      "fn helper() -> f32 { return p.a; }\n"
      "@compute @workgroup_size(1) fn c() { rw[0] = ro[0] + u32(u.v.x + helper()); }\n"
      "@compute @workgroup_size(1) fn nothing() {}");
  const std::vector<ResourceBindingInfo> uniforms = r.reflector->GetUniformBufferBindings("c");
  ASSERT_EQ(uniforms.size(), 2u);
  EXPECT_EQ(uniforms[0].kind, ResourceKind::kUniformBuffer);
  // The vec3 holds 12 bytes of data but is aligned to 16, and the struct size is rounded up to
  // that alignment.
  EXPECT_EQ(uniforms[0].size, 16u);
  EXPECT_EQ(uniforms[0].size_no_padding, 12u);
  // Through the callee; a vec3 after an f32 starts at 16.
  EXPECT_EQ(uniforms[1].binding, 1u);
  // `v` covers bytes 16 to 28, which gives 28 without padding. Rounding up to the alignment of 16
  // gives 32.
  EXPECT_EQ(uniforms[1].size, 32u);
  EXPECT_EQ(uniforms[1].size_no_padding, 28u);

  // The flag picks the access mode: true returns only read-only buffers and false only read_write
  // ones, so the two calls split group 1 between them.
  const std::vector<ResourceBindingInfo> read_only = r.reflector->GetStorageBufferBindings("c", true);
  ASSERT_EQ(read_only.size(), 1u);
  EXPECT_EQ(read_only[0].kind, ResourceKind::kReadOnlyStorageBuffer);
  EXPECT_EQ(read_only[0].group, 1u);
  EXPECT_EQ(read_only[0].binding, 0u);
  const std::vector<ResourceBindingInfo> read_write = r.reflector->GetStorageBufferBindings("c", false);
  ASSERT_EQ(read_write.size(), 1u);
  EXPECT_EQ(read_write[0].kind, ResourceKind::kStorageBuffer);
  EXPECT_EQ(read_write[0].binding, 1u);
  // Four u32 elements of 4 bytes each.
  EXPECT_EQ(read_write[0].size, 16u);

  EXPECT_TRUE(r.reflector->GetResourceBindings("nothing").empty());
  // Two uniform buffers plus one storage buffer of each access mode.
  EXPECT_EQ(r.reflector->GetResourceBindings("c").size(), 4u);
}

TEST(ReflectorTest, TextureAndSamplerBindings) {
  // Only write access can be written here; the resolved variables get the other two access modes.
  const auto read_and_read_write = [](ProgramBuilder& builder) {
    // The names must match the variables in the source below. `t7` is left out and keeps its write
    // access, so each of the three modes occurs once.
    const std::pair<const char*, Access> changes[] = {{"t8", Access::kRead}, {"t9", Access::kReadWrite}};
    for (const auto& [name, access] : changes) {
      for (const AstVariable* v : builder.Module().global_variables()) {
        if (SymbolName(v->name()->symbol()) != name) continue;
        // The semantic table hands out const nodes. Changing one is possible here because the hook
        // runs before the builder is moved into the program.
        auto* global = const_cast<SemanticGlobalVariable*>(builder.Semantics().GetAs<SemanticGlobalVariable>(v));
        const auto* old = static_cast<const StorageTextureType*>(global->type);
        // Dimension and texel format are carried over from the old type, so access is the only
        // difference the reflector can see.
        global->type = builder.Types().StorageTexture(old->dimension(), old->texel_format(), access);
      }
    }
  };
  // Every variable has to be used by `f` to be reported. No call samples with `s`, so a phony
  // assignment refers to it.
  Reflected r(
      "@group(0) @binding(0) var t7 : texture_storage_2d<rgba8unorm, write>;\n"
      "@group(0) @binding(1) var t8 : texture_storage_2d<r32uint, write>;\n"
      "@group(0) @binding(2) var t9 : texture_storage_3d<rgba32sint, write>;\n"
      "@group(1) @binding(0) var t : texture_2d_array<u32>;\n"
      "@group(1) @binding(1) var tm : texture_multisampled_2d<i32>;\n"
      "@group(1) @binding(2) var td : texture_depth_2d;\n"
      "@group(1) @binding(3) var s : sampler;\n"
      "@group(1) @binding(4) var sc : sampler_comparison;\n"
      "@fragment fn f() {\n"
      "  textureStore(t7, vec2<i32>(), vec4<f32>());\n"
      "  textureStore(t8, vec2<i32>(), vec4<u32>());\n"
      "  textureStore(t9, vec3<i32>(), vec4<i32>());\n"
      "  _ = textureLoad(t, vec2<i32>(), 0, 0);\n"
      "  _ = textureLoad(tm, vec2<i32>(), 0);\n"
      "  _ = textureSampleCompare(td, sc, vec2<f32>(), 0.5);\n"
      "  _ = s;\n"
      "}",
      read_and_read_write);
  const std::vector<ResourceBindingInfo> storage = r.reflector->GetStorageTextureBindings("f");
  ASSERT_EQ(storage.size(), 3u);
  const ResourceKind kinds[] = {ResourceKind::kWriteOnlyStorageTexture, ResourceKind::kReadOnlyStorageTexture,
                                ResourceKind::kReadWriteStorageTexture};
  const TexelFormat formats[] = {TexelFormat::kRgba8Unorm, TexelFormat::kR32Uint, TexelFormat::kRgba32Sint};
  const SampledKind sampled[] = {SampledKind::kFloat, SampledKind::kUint, SampledKind::kSint};
  // The three arrays above run in parallel with the bindings: `t7`, `t8` and `t9` have binding
  // numbers 0, 1 and 2, and the results must come in that order.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(storage[i].kind, kinds[i]);
    EXPECT_EQ(storage[i].binding, i);
    EXPECT_EQ(storage[i].texel_format, static_cast<uint8_t>(formats[i]));
    // A storage texture names no sampled type, so the kind follows from its texel format: unorm
    // reads as float, uint as unsigned and sint as signed.
    EXPECT_EQ(storage[i].sampled_kind, static_cast<uint8_t>(sampled[i]));
  }
  EXPECT_EQ(storage[2].dimension, static_cast<uint8_t>(TextureDimension::k3d));

  // False asks for textures that are not multisampled. Of `t`, `tm` and `td` only `t` qualifies,
  // since the depth texture has a class of its own.
  const std::vector<ResourceBindingInfo> textures = r.reflector->GetSampledTextureBindings("f", false);
  ASSERT_EQ(textures.size(), 1u);
  EXPECT_EQ(textures[0].kind, ResourceKind::kSampledTexture);
  EXPECT_EQ(textures[0].dimension, static_cast<uint8_t>(TextureDimension::k2dArray));
  EXPECT_EQ(textures[0].sampled_kind, static_cast<uint8_t>(SampledKind::kUint));
  const std::vector<ResourceBindingInfo> multisampled = r.reflector->GetSampledTextureBindings("f", true);
  ASSERT_EQ(multisampled.size(), 1u);
  EXPECT_EQ(multisampled[0].kind, ResourceKind::kMultisampledTexture);
  EXPECT_EQ(multisampled[0].sampled_kind, static_cast<uint8_t>(SampledKind::kSint));
  // The general query behind a texture class: it takes the type class to match and the kind to put
  // on the results.
  const std::vector<ResourceBindingInfo> depth =
      r.reflector->GetTextureBindingsOfClass("f", DepthTextureType::kClassInfo, ResourceKind::kDepthTexture);
  ASSERT_EQ(depth.size(), 1u);
  EXPECT_EQ(depth[0].binding, 2u);
  EXPECT_EQ(depth[0].sampled_kind, static_cast<uint8_t>(SampledKind::kDepth));
  // Plain and comparison samplers are separate queries, so `s` and `sc` each appear in just one of
  // them.
  ASSERT_EQ(r.reflector->GetSamplerBindings("f").size(), 1u);
  EXPECT_EQ(r.reflector->GetSamplerBindings("f")[0].binding, 3u);
  ASSERT_EQ(r.reflector->GetComparisonSamplerBindings("f").size(), 1u);
  EXPECT_EQ(r.reflector->GetComparisonSamplerBindings("f")[0].kind, ResourceKind::kComparisonSampler);
  // Three storage textures, two sampled ones, one depth texture and two samplers.
  EXPECT_EQ(r.reflector->GetResourceBindings("f").size(), 8u);
}

}  // namespace
}  // namespace shc

namespace shc {
namespace {

using Keys = std::vector<MergedBindingKey>;

TEST(TextureSamplerPairsTest, PairsOfEveryEntryPointThatReachesTheCall) {
  // The same sampling call is reached in several ways: with module-scope variables inside a shared
  // helper, with parameters bound at two call sites, and directly. `nobody` has a sampling call
  // but no callers.
  Reflected r(
      "@group(0) @binding(1) var t : texture_2d<f32>;\n"
      "@group(0) @binding(2) var s : sampler;\n"
      "@group(1) @binding(0) var u : texture_2d<f32>;\n"
      "@group(1) @binding(1) var v : sampler;\n"
      "fn shared_sample() -> vec4<f32> { return textureSample(t, s, vec2(0.5)); }\n"
      "fn through(tex : texture_2d<f32>, smp : sampler) -> vec4<f32> { return textureSample(tex, smp, vec2(0.5)); }\n"
      "fn nobody(tex : texture_2d<f32>, smp : sampler) -> vec4<f32> { return textureSample(tex, smp, vec2(0.5)); }\n"
      "@fragment fn a() -> @location(0) vec4<f32> { return shared_sample() + textureLoad(u, vec2(0), 0); }\n"
      "@fragment fn b() -> @location(0) vec4<f32> { return shared_sample() + through(t, s) + through(u, v); }\n"
      "@fragment fn c() -> @location(0) vec4<f32> { return textureSample(u, s, vec2(0.5)); }\n");
  // A key holds the sampler's binding first and the texture's second, the reverse of the argument
  // order in textureSample.
  const MergedBindingKey ts{{0, 2}, {0, 1}};
  const MergedBindingKey uv{{1, 1}, {1, 0}};
  const MergedBindingKey us{{0, 2}, {1, 0}};
  // The textureLoad of `u` takes no sampler, so it adds no pair.
  EXPECT_EQ(r.reflector->GetTextureSamplerPairs("a"), (Keys{ts}));
  // `ts` arrives twice, from shared_sample() and from through(t, s), and is kept once.
  EXPECT_EQ(r.reflector->GetTextureSamplerPairs("b"), (Keys{ts, uv}));
  EXPECT_EQ(r.reflector->GetTextureSamplerPairs("c"), (Keys{us}));
  // The name belongs to a function that is no entry point, so the map has no entry for it.
  EXPECT_EQ(r.reflector->GetTextureSamplerPairs("nobody"), Keys{});
  // The entry point's own uses, a texture without a sampler taking the placeholder.
  EXPECT_EQ(r.reflector->GetSamplerTextureUses("a", {7, 7}), (Keys{ts, {{7, 7}, {1, 0}}}));
  EXPECT_EQ(r.reflector->GetSamplerTextureUses("b", {7, 7}), (Keys{ts, uv}));
  EXPECT_EQ(r.reflector->GetSamplerTextureUses("nothing", {7, 7}), Keys{});
}

// Each function calls the next twice with its own parameters: tracing stays linear in the chain.
TEST(TextureSamplerPairsTest, DoublingChainsAreTracedOncePerFunction) {
  // Without a memo, 39 doublings would mean following 2^39 call paths from chain0 up to `main`.
  constexpr int kDepth = 40;
  std::string text =
      "@group(0) @binding(1) var t : texture_2d<f32>;\n@group(0) @binding(2) var s : sampler;\n"
      "fn chain0(tex : texture_2d<f32>, smp : sampler) -> vec4<f32> { return textureSample(tex, smp, vec2(0.5)); }\n";
  for (int i = 1; i < kDepth; ++i) {
    text += "fn chain" + std::to_string(i) + "(tex : texture_2d<f32>, smp : sampler) -> vec4<f32> { return chain" +
            std::to_string(i - 1) + "(tex, smp) + chain" + std::to_string(i - 1) + "(tex, smp); }\n";
  }
  text += "@fragment fn main() -> @location(0) vec4<f32> { return chain" + std::to_string(kDepth - 1) + "(t, s); }\n";
  Reflected r(text);
  EXPECT_EQ(r.reflector->GetTextureSamplerPairs("main"), (Keys{{{0, 2}, {0, 1}}}));
  // chain0 to chain38 have two call sites each and chain39 has one, so one visit per site makes 79
  // steps, just under the limit of 80.
  EXPECT_LE(r.reflector->texture_sampler_trace_steps(), 2u * kDepth);
  // The lower bound shows that the whole chain was walked, with at least one site for each of the
  // 40 functions.
  EXPECT_GE(r.reflector->texture_sampler_trace_steps(), static_cast<uint64_t>(kDepth));
}

}  // namespace
}  // namespace shc
