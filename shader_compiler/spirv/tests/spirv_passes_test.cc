// The raise passes on their own: the arithmetic polyfills' switches and helper sharing, index
// clamping's choices, and the wrapping of entry-point inputs and outputs into variables.

#include <functional>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/ir_from_ast/convert_program.h"
#include "shader_compiler/spirv/generate_spirv.h"
#include "shader_compiler/spirv/ir_passes/builtin_lowering.h"
#include "shader_compiler/spirv/ir_passes/clamp_indices.h"
#include "shader_compiler/spirv/ir_passes/entry_point_io.h"
#include "shader_compiler/spirv/ir_passes/polyfills.h"
#include "shader_compiler/spirv/tests/spirv_test_support.h"

namespace shc {
namespace {

using spirv_test::CountOf;

// The IR of a WGSL program.
struct Converted {
  explicit Converted(const std::string& wgsl) : program(wgsl) {
    StageResult<std::unique_ptr<IrModule>> converted = ConvertProgramToIr(*program.program);
    EXPECT_EQ(converted.tag(), 1) << spirv_test::Messages(converted.diagnostics());
    if (converted.tag() == 1) module = std::move(*converted.value());
  }
  spirv_test::Program program;
  std::unique_ptr<IrModule> module;
};

IrFunction* FunctionNamed(IrModule& module, const std::string& name) {
  for (IrFunction* f : module.functions()) {
    if (SymbolName(module.NameOf(f)) == name) return f;
  }
  return nullptr;
}

// A module that fails validation (a body without its terminator, holding work for every pass) is
// returned as the failure, untouched.
TEST(SpirvPassValidationTest, AnInvalidModuleIsReturnedUntouched) {
  IrModule module;
  IrBuilder b(module);
  TypeManager& t = module.types();
  IrVar* v = b.Var("v", AddressSpace::kPrivate, t.Array(t.I32(), 4));
  IrFunction* f = b.Function("f", t.I32(), IrFunction::Stage::kFragment);
  f->return_location = 0;
  b.SetInsertionPoint(f->body());
  IrValue* element = b.Access(t.Pointer(AddressSpace::kPrivate, t.I32(), Access::kReadWrite), v->Result(),
                              {b.ConstantI32(5)})->Result();
  IrValue* x = b.Load(element)->Result();
  b.Binary(BinaryOp::kDivide, t.I32(), x, x);
  b.Convert(t.I32(), b.ConstantF32(1.5f));
  const std::string before = IrModuleToText(module);
  ASSERT_FALSE(ValidateIrModule(module, "test").ok);
  const std::pair<const char*, std::function<StageResult<bool>()>> passes[] = {
      {"integer polyfills", [&] { return PolyfillBinaryOperators(module, BinaryPolyfillConfig{true, true}); }},
      {"float-to-integer", [&] { return PolyfillFloatToIntConversion(module, ConversionPolyfillConfig{true}); }},
      {"index clamping", [&] { return ClampIndices(module, ClampIndicesConfig::All()); }},
      {"builtin lowering", [&] { return RunBuiltinLowering(module); }},
      {"IO wrapping", [&] { return WrapEntryPointIo(module, CreateSpirvIoBackend(false)); }},
  };
  for (const auto& [name, run] : passes) {
    SCOPED_TRACE(name);
    StageResult<bool> result = run();
    ASSERT_EQ(result.tag(), 2);
    EXPECT_TRUE(result.diagnostics()->ContainsErrors());
    EXPECT_EQ(IrModuleToText(module), before);
  }
}

TEST(SpirvPolyfillTest, SwitchedOffPassesChangeNothing) {
  Converted c(
      "@group(0) @binding(0) var<storage, read_write> b: array<i32, 4>;\n"
      "@compute @workgroup_size(1) fn main() { b[0] = (b[1] / b[2]) << u32(b[3]); b[1] = i32(f32(b[2]) * 0.5); }");
  ASSERT_TRUE(c.module);
  const std::string before = IrModuleToText(*c.module);
  ASSERT_EQ(PolyfillBinaryOperators(*c.module, BinaryPolyfillConfig{}).tag(), 1);
  ASSERT_EQ(PolyfillFloatToIntConversion(*c.module, ConversionPolyfillConfig{}).tag(), 1);
  ASSERT_EQ(ClampIndices(*c.module, ClampIndicesConfig{}).tag(), 1);
  EXPECT_EQ(IrModuleToText(*c.module), before);
  // One switch at a time: shifts only.
  ASSERT_EQ(PolyfillBinaryOperators(*c.module, BinaryPolyfillConfig{true, false}).tag(), 1);
  EXPECT_EQ(c.module->functions().size(), 1u);
  EXPECT_NE(IrModuleToText(*c.module), before);
}

// Two i32 divisions share a helper, a modulo gets its own; the replaced result's name goes to the
// helper call; a vector shift masks with a splat of 31.
TEST(SpirvPolyfillTest, HelpersPerOperationAndTypeAndNamesSurvive) {
  IrModule module;
  IrBuilder b(module);
  TypeManager& t = module.types();
  IrVar* v = b.Var("v", AddressSpace::kPrivate, t.I32());
  IrVar* w = b.Var("w", AddressSpace::kPrivate, t.Vector(t.U32(), 3));
  IrFunction* f = b.Function("f", t.Void());
  b.SetInsertionPoint(f->body());
  IrValue* x = b.Load(v->Result())->Result();
  IrBinary* first = b.Binary(BinaryOp::kDivide, t.I32(), x, x);
  module.SetName(first->Result(), "q");
  IrBinary* second = b.Binary(BinaryOp::kDivide, t.I32(), first->Result(), x);
  IrBinary* modulo = b.Binary(BinaryOp::kModulo, t.I32(), second->Result(), x);
  b.Store(v->Result(), modulo->Result());
  IrValue* y = b.Load(w->Result())->Result();
  IrBinary* shift = b.Binary(BinaryOp::kShiftLeft, t.Vector(t.U32(), 3), y, y);
  b.Store(w->Result(), shift->Result());
  b.Return(f);

  ASSERT_EQ(PolyfillBinaryOperators(module, BinaryPolyfillConfig{true, true}).tag(), 1);
  EXPECT_TRUE(ValidateIrModule(module, "test").ok);
  ASSERT_EQ(module.functions().size(), 3u);
  IrFunction* divide = FunctionNamed(module, "poly_div_i32");
  IrFunction* mod = FunctionNamed(module, "poly_mod_i32");
  ASSERT_TRUE(divide && mod);
  EXPECT_EQ(divide->Uses().Count(), 2u);
  EXPECT_EQ(mod->Uses().Count(), 1u);
  EXPECT_FALSE(first->alive());
  // The call that replaced the named division carries the name.
  const IrStore* store = nullptr;
  for (const IrInstruction* i = f->body()->front(); i && !store; i = i->next()) store = CastTo<IrStore>(i);
  ASSERT_NE(store, nullptr);
  const auto* call = CastTo<IrUserCall>(CastTo<IrInstructionResult>(store->Operand(1))->instruction());
  ASSERT_NE(call, nullptr);
  const auto* inner = CastTo<IrUserCall>(CastTo<IrInstructionResult>(call->Operand(1))->instruction());
  ASSERT_NE(inner, nullptr);
  const auto* named = CastTo<IrInstructionResult>(inner->Operand(1));
  EXPECT_EQ(SymbolName(module.NameOf(named)), "q");
  // The shift stays, its amount masked by a splat of 31.
  EXPECT_TRUE(shift->alive());
  const auto* mask = CastTo<IrBinary>(CastTo<IrInstructionResult>(shift->Operand(1))->instruction());
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->op, BinaryOp::kAnd);
  const auto* splat = CastTo<IrConstant>(mask->Operand(1));
  ASSERT_NE(splat, nullptr);
  EXPECT_EQ(splat->Type(), t.Vector(t.U32(), 3));
  EXPECT_EQ(CastTo<ScalarValue>(splat->value()->Index(2))->U32Value(), 31u);
}

// A structure member index is never clamped; array, vector and matrix indices are, constant ones
// folded; a runtime array's limit cannot wrap for an empty array.
TEST(SpirvClampTest, WhatIsClampedAndHow) {
  Converted c(
      "struct S { m: mat3x3<f32>, a: array<vec4<f32>, 8>, data: array<u32> }\n"
      "@group(0) @binding(0) var<storage, read_write> s: S;\n"
      "@compute @workgroup_size(1) fn main() {\n"
      "  let i = s.data[0];\n"
      "  s.a[i][i] = s.m[i].x + s.a[3].y;\n"
      "}");
  ASSERT_TRUE(c.module);
  ASSERT_EQ(ClampIndices(*c.module, ClampIndicesConfig::All()).tag(), 1);
  EXPECT_TRUE(ValidateIrModule(*c.module, "test").ok);
  const std::string text = IrModuleToText(*c.module);
  // Every structure member index stays the constant it was; dynamic ones go through min with the
  // limit of their level: 7 (array), 3 (vector), 2 (matrix columns).
  EXPECT_EQ(CountOf(text, "wgsl.min"), 4u) << text;
  for (const char* limit : {"wgsl.min %i, 7u\n", "wgsl.min %i, 3u\n", "wgsl.min %i, 2u\n"}) {
    EXPECT_EQ(CountOf(text, limit), 1u) << limit << text;
  }
  // A constant index in range stays as it is.
  EXPECT_EQ(CountOf(text, ", 1u, 3i\n"), 1u) << text;
  // The runtime array: max(arrayLength, 1) - 1.
  EXPECT_EQ(CountOf(text, "wgsl.arrayLength"), 1u) << text;
  EXPECT_EQ(CountOf(text, "wgsl.max"), 1u) << text;
  for (const IrInstruction* i = c.module->functions()[0]->body()->front(); i; i = i->next()) {
    if (!IsExactClass<IrAccess>(i)) continue;
    EXPECT_TRUE(IsInstanceOf<IrConstant>(i->Operand(1))) << "a member index was replaced";
  }

  // The runtime array's limit on the device side: through the route the module validates.
  StageResult<std::vector<uint32_t>> words = GenerateSpirv(*c.program.program);
  ASSERT_EQ(words.tag(), 1) << spirv_test::Messages(words.diagnostics());
  EXPECT_EQ(spirv_test::ValidationErrors(*words.value()), "");
  if (spirv_test::HaveDisassembler()) {
    const std::string dis = spirv_test::Disassemble(*words.value());
    EXPECT_EQ(CountOf(dis, "OpArrayLength %uint %s 2"), 1u) << dis;
    EXPECT_EQ(CountOf(dis, " UMax %"), 1u) << dis;
  }
}

// The switches one at a time: address spaces, values, runtime arrays, and the unsupported
// exclusion list (an internal error after the rewrite).
TEST(SpirvClampTest, ConfigurationChoices) {
  const std::string wgsl =
      "@group(0) @binding(0) var<storage, read_write> data: array<u32>;\n"
      "var<private> fixed: array<u32, 4>;\n"
      "@compute @workgroup_size(1) fn main() {\n"
      "  let i = data[0];\n  let v = vec4<u32>(i);\n  fixed[i] = data[i] + v[i];\n}";
  struct Case {
    const char* name;
    std::function<void(ClampIndicesConfig&)> set;
    size_t mins;
    size_t lengths;
    size_t errors;
  };
  const Case cases[] = {
      {"storage only", [](ClampIndicesConfig& c) { c.SetClampsAddressSpace(AddressSpace::kStorage, true); }, 2, 2, 0},
      {"private only", [](ClampIndicesConfig& c) { c.SetClampsAddressSpace(AddressSpace::kPrivate, true); }, 1, 0, 0},
      {"values only", [](ClampIndicesConfig& c) { c.clamp_value_accesses = true; }, 1, 0, 0},
      {"storage without runtime arrays",
       [](ClampIndicesConfig& c) {
         c.SetClampsAddressSpace(AddressSpace::kStorage, true);
         c.skip_runtime_sized_arrays = true;
       },
       0, 0, 0},
      {"an exclusion list", [](ClampIndicesConfig& c) { c.excluded_bindings.push_back(IrResourceBinding{0, 0}); }, 0,
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Converted converted(wgsl);
    ASSERT_TRUE(converted.module);
    ClampIndicesConfig config;
    c.set(config);
    InternalCompilerErrorCount errors;
    ASSERT_EQ(ClampIndices(*converted.module, config).tag(), 1);
    const std::string text = IrModuleToText(*converted.module);
    EXPECT_EQ(CountOf(text, "wgsl.min"), c.mins) << text;
    EXPECT_EQ(CountOf(text, "wgsl.arrayLength"), c.lengths) << text;
    EXPECT_EQ(errors.count(), c.errors);
  }
}

TEST(SpirvClampTest, TextureArgumentsAreClampedBeforeLowering) {
  const std::string wgsl =
      "@group(0) @binding(0) var t: texture_2d_array<f32>;\n"
      "@group(0) @binding(1) var m: texture_multisampled_2d<f32>;\n"
      "@group(0) @binding(2) var st: texture_storage_2d<rgba8unorm, write>;\n"
      "@group(0) @binding(3) var<storage, read_write> b: array<vec4<f32>, 4>;\n"
      "@compute @workgroup_size(1) fn main() {\n"
      "  let i = vec2<i32>(b[0].xy);\n"
      "  b[1] = textureLoad(t, i, 2, 5) + textureLoad(m, i, 3);\n"
      "  textureStore(st, i, b[2]);\n"
      "  b[3].x = f32(textureDimensions(t, 1).x);\n"
      "}";
  Converted c(wgsl);
  ASSERT_TRUE(c.module);
  ASSERT_EQ(ClampIndices(*c.module, ClampIndicesConfig::All()).tag(), 1);
  const std::string text = IrModuleToText(*c.module);
  // Levels of the sampled texture (its load and its dimensions query), layers once.
  EXPECT_EQ(CountOf(text, "wgsl.textureNumLevels"), 2u) << text;
  EXPECT_EQ(CountOf(text, "wgsl.textureNumLayers"), 1u) << text;
  // The sample index of the multisampled load is left alone: its last argument is still 3.
  EXPECT_TRUE(std::regex_search(text, std::regex("textureLoad %[0-9]+, %[0-9]+, 3i\n"))) << text;
  StageResult<std::vector<uint32_t>> words = GenerateSpirv(*c.program.program);
  ASSERT_EQ(words.tag(), 1) << spirv_test::Messages(words.diagnostics());
  EXPECT_EQ(spirv_test::ValidationErrors(*words.value()), "");
}

// The SPIR-V back ends, kept past the driver's end so the test can read them.
class Forwarding final : public IoBackend {
 public:
  explicit Forwarding(SpirvIoBackend* to) : to_(to) {}
  uint32_t AddInput(Symbol name, const ShaderType* type, const IoAttributes& a) override {
    return to_->AddInput(name, type, a);
  }
  uint32_t AddOutput(Symbol name, const ShaderType* type, const IoAttributes& a) override {
    return to_->AddOutput(name, type, a);
  }
  IrValue* GetInput(IrBuilder& builder, uint32_t index) override { return to_->GetInput(builder, index); }
  void SetOutput(IrBuilder& builder, uint32_t index, IrValue* value) override { to_->SetOutput(builder, index, value); }
  bool NeedsVertexPointSize() const override { return to_->NeedsVertexPointSize(); }

 private:
  SpirvIoBackend* to_;
};

struct Captured {
  std::vector<std::unique_ptr<SpirvIoBackend>> backends;
  IoBackendFactory Factory(bool point_size) {
    return [this, point_size](IrModule& module, IrFunction* entry) -> std::unique_ptr<IoBackend> {
      backends.push_back(std::make_unique<SpirvIoBackend>(module, entry, point_size));
      return std::make_unique<Forwarding>(backends.back().get());
    };
  }
};

TEST(SpirvEntryPointIoTest, FragmentStructureInputAndResult) {
  Converted c(
      "struct In { @location(0) colour: vec4<f32>, @location(1) @interpolate(flat) main: u32 }\n"
      "@fragment fn main(in: In) -> @location(0) vec4<f32> { return in.colour * f32(in.main); }");
  ASSERT_TRUE(c.module);
  IrModule& module = *c.module;
  IrFunction* old = module.functions()[0];
  Captured captured;
  ASSERT_EQ(WrapEntryPointIo(module, captured.Factory(false)).tag(), 1);
  EXPECT_TRUE(ValidateIrModule(module, "test").ok);
  ASSERT_EQ(module.functions().size(), 2u);
  IrFunction* entry = module.functions()[1];
  EXPECT_EQ(SymbolName(module.NameOf(entry)), "main");
  EXPECT_EQ(entry->stage(), IrFunction::Stage::kFragment);
  EXPECT_TRUE(entry->params().empty());
  EXPECT_TRUE(IsExactClass<VoidType>(entry->return_type()));
  EXPECT_EQ(old->stage(), IrFunction::Stage::kNone);
  EXPECT_EQ(SymbolName(module.NameOf(old)), "main_inner");
  // Two inputs, one output, in the module-scope block in entry order.
  std::vector<std::string> vars;
  for (const IrInstruction* i = module.root_block()->front(); i; i = i->next()) {
    vars.push_back(SymbolName(module.NameOf(i->Result())));
  }
  EXPECT_EQ(vars, (std::vector<std::string>{"main_loc0_Input", "main_loc1_Input", "main_loc0_Output"}));
  // The member named like the entry point got a fresh name.
  ASSERT_EQ(captured.backends.size(), 1u);
  EXPECT_EQ(captured.backends[0]->entry_point(), old);
  ASSERT_EQ(captured.backends[0]->inputs().Length(), 2u);
  const std::string member = SymbolName(captured.backends[0]->inputs()[1].name);
  EXPECT_NE(member, "main");
  EXPECT_EQ(member.rfind("main", 0), 0u);
  // The body: two loads, the structure, the call of the old function, the store, the return.
  std::vector<std::string> body;
  for (const IrInstruction* i = entry->body()->front(); i; i = i->next()) body.push_back(i->FriendlyName());
  EXPECT_EQ(body, (std::vector<std::string>{"load", "load", "construct", "user_function_call", "store", "return"}));
  // The structure is plain data afterwards: its members' interface attributes went to the variables.
  const auto* in = CastTo<StructType>(old->params()[0]->Type());
  ASSERT_NE(in, nullptr);
  for (const StructTypeMember* m : in->members()) EXPECT_EQ(m->attributes(), StructMemberAttributes{});

  StageResult<std::vector<uint32_t>> words = GenerateSpirv(*c.program.program);
  ASSERT_EQ(words.tag(), 1) << spirv_test::Messages(words.diagnostics());
  EXPECT_EQ(spirv_test::ValidationErrors(*words.value()), "");
}

TEST(SpirvEntryPointIoTest, BuiltinsNamesAndPointSize) {
  Converted c(
      "var<private> colour: u32;\n"
      "struct Out { @builtin(sample_mask) mask: u32, @location(0) @interpolate(flat) colour: vec4<f32> }\n"
      "@fragment fn frag(@builtin(sample_index) si: u32, @location(0) @interpolate(flat) a: u32,\n"
      "                  @location(1) @interpolate(linear, sample) b: f32) -> Out {\n"
      "  colour = a;\n  return Out(si, vec4<f32>(b));\n}\n"
      "@vertex fn vert(@location(0) @interpolate(flat) k: vec2<i32>) -> @builtin(position) vec4<f32> {\n"
      "  return vec4<f32>(vec2<f32>(k), 0.0, 1.0);\n}\n"
      "@compute @workgroup_size(1) fn comp() {}\n");
  ASSERT_TRUE(c.module);
  IrModule& module = *c.module;
  const size_t functions = module.functions().size();
  Captured captured;
  ASSERT_EQ(WrapEntryPointIo(module, captured.Factory(true)).tag(), 1);
  EXPECT_TRUE(ValidateIrModule(module, "test").ok);
  // The compute entry point without parameters is left as it is; the other two are wrapped.
  EXPECT_EQ(module.functions().size(), functions + 2);
  std::map<std::string, const IrVar*> vars;
  for (const IrInstruction* i = module.root_block()->front(); i; i = i->next()) {
    vars[SymbolName(module.NameOf(i->Result()))] = CastTo<IrVar>(i);
  }
  ASSERT_TRUE(vars.count("frag_sample_index_Input") && vars.count("frag_loc0_Input") &&
              vars.count("frag_sample_mask_Output") && vars.count("vert___point_size_Output"))
      << vars.size();
  // sample_index is flat; a location input keeps what the program gave it.
  EXPECT_EQ(vars["frag_sample_index_Input"]->attributes.interpolation,
            (IrInterpolation{InterpolationType::kFlat, std::nullopt}));
  EXPECT_EQ(vars["frag_loc1_Input"]->attributes.interpolation,
            (IrInterpolation{InterpolationType::kLinear, InterpolationSampling::kSample}));
  // A vertex input and a fragment output may name an interpolation, which means nothing there and
  // which Vulkan forbids to decorate: it is dropped.
  ASSERT_TRUE(vars.count("vert_loc0_Input") && vars.count("frag_loc0_Output"));
  EXPECT_EQ(vars["vert_loc0_Input"]->attributes.interpolation, std::nullopt);
  EXPECT_EQ(vars["frag_loc0_Output"]->attributes.interpolation, std::nullopt);
  // sample_mask is an array of one u32.
  const auto* mask = CastTo<PointerType>(vars["frag_sample_mask_Output"]->Result()->Type());
  EXPECT_EQ(mask->store_type(), module.types().Array(module.types().U32(), 1));
  // The member named like the private variable was made unique.
  ASSERT_EQ(captured.backends.size(), 2u);
  std::vector<std::string> outputs;
  for (const IoEntry& e : captured.backends[0]->outputs()) outputs.push_back(SymbolName(e.name));
  EXPECT_EQ(outputs.size(), 2u);
  EXPECT_NE(outputs[1], "colour");
  EXPECT_EQ(outputs[1].rfind("colour", 0), 0u);

  // Through the route: the point size only when asked for.
  for (bool point_size : {false, true}) {
    SpirvIrOptions options;
    options.emit_vertex_point_size = point_size;
    StageResult<std::vector<uint32_t>> words = GenerateSpirv(*c.program.program, options);
    ASSERT_EQ(words.tag(), 1) << spirv_test::Messages(words.diagnostics());
    EXPECT_EQ(spirv_test::ValidationErrors(*words.value()), "");
    if (!spirv_test::HaveDisassembler()) continue;
    const std::string dis = spirv_test::Disassemble(*words.value());
    EXPECT_EQ(CountOf(dis, "BuiltIn PointSize"), point_size ? 1u : 0u);
    EXPECT_EQ(CountOf(dis, "BuiltIn SampleId"), 1u);
    EXPECT_EQ(CountOf(dis, "BuiltIn SampleMask"), 1u);
  }
}

}  // namespace
}  // namespace shc
