// The raise passes that run after entry-point wrapping: discard demotion, and the route results of
// the programs they rewrite.

#include <gtest/gtest.h>

#include "shader_compiler/ir/builder.h"
#include "shader_compiler/ir_from_ast/convert_program.h"
#include "shader_compiler/spirv/generate_spirv.h"
#include "shader_compiler/spirv/ir_passes/discard_demotion.h"
#include "shader_compiler/spirv/ir_passes/early_returns.h"
#include "shader_compiler/spirv/ir_passes/external_textures.h"
#include "shader_compiler/spirv/ir_passes/pointer_parameters.h"
#include "shader_compiler/spirv/ir_passes/std140_matrices.h"
#include "shader_compiler/spirv/ir_passes/use_rewriters.h"
#include "shader_compiler/spirv/ir_passes/workgroup_zeroing.h"
#include "shader_compiler/spirv/tests/spirv_test_support.h"

namespace shc {
namespace {

using spirv_test::CountOf;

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

// The friendly names of a block's instructions, nested blocks in brackets.
std::string Shape(const IrBlock* block) {
  std::string out;
  for (const IrInstruction* i = block ? block->front() : nullptr; i; i = i->next()) {
    if (!out.empty()) out += " ";
    out += i->FriendlyName();
    if (const auto* control = CastTo<IrIf>(i)) {
      out += "[" + Shape(control->true_block) + " | " + Shape(control->false_block) + "]";
    } else if (const auto* loop = CastTo<IrLoop>(i)) {
      out += "[" + Shape(loop->body) + (loop->continuing ? " | " + Shape(loop->continuing) : "") + "]";
    }
  }
  return out;
}

std::vector<uint32_t> RouteWords(const std::string& wgsl) {
  spirv_test::Program program(wgsl);
  StageResult<std::vector<uint32_t>> result = GenerateSpirv(*program.program);
  EXPECT_EQ(result.tag(), 1) << spirv_test::Messages(result.diagnostics());
  if (result.tag() != 1) return {};
  EXPECT_EQ(spirv_test::ValidationErrors(*result.value()), "");
  return *result.value();
}

constexpr const char* kDiscardInHelper = R"(
@group(0) @binding(0) var<storage, read_write> counts: array<atomic<u32>, 2>;
@group(0) @binding(1) var<storage, read_write> last: f32;
var<private> seen: f32;
fn maybe_discard(x: f32) {
  if (x < 0.5) {
    loop {
      if (x < 0.25) { discard; }
      break;
    }
  }
}
@fragment fn main(@location(0) x: f32) -> @location(0) vec4<f32> {
  maybe_discard(x);
  seen = x;
  last = x;
  let before = atomicAdd(&counts[0], 1u);
  if (x > 0.75) { return vec4<f32>(0.0); }
  return vec4<f32>(f32(before));
}
)";

TEST(SpirvDiscardDemotionTest, DiscardInAHelperClearsTheFlagAndGuardsLaterEffects) {
  Converted c(kDiscardInHelper);
  ASSERT_TRUE(c.module);
  IrModule& module = *c.module;
  ASSERT_EQ(DemoteDiscards(module).tag(), 1);
  ASSERT_TRUE(ValidateIrModule(module, "test").ok) << IrModuleToText(module);
  const std::string text = IrModuleToText(module);
  EXPECT_EQ(CountOf(text, " discard\n"), 0u) << text;

  // The flag: a private bool that starts true.
  const IrInstruction* flag = module.root_block()->back();
  ASSERT_TRUE(IsExactClass<IrVar>(flag));
  EXPECT_EQ(SymbolName(module.NameOf(flag->Result())), kContinueExecutionName);
  EXPECT_EQ(CastTo<PointerType>(flag->Result()->Type())->address_space(), AddressSpace::kPrivate);
  ASSERT_TRUE(flag->Operand(0));
  EXPECT_EQ(static_cast<const ScalarValue*>(CastTo<IrConstant>(flag->Operand(0))->value())->BoolValue(), true);

  // The discard, inside a loop inside an if, became a store of false into the flag.
  IrFunction* helper = FunctionNamed(module, "maybe_discard");
  ASSERT_TRUE(helper);
  EXPECT_EQ(Shape(helper->body()), "binary < if[loop[binary < if[store exit_if | exit_if] exit_loop | next_iteration] exit_if | exit_if] return");

  // The private store stays; the storage store and the atomic are guarded (the atomic's value comes out through a
  // variable); each return ends a discarded invocation first.
  IrFunction* entry = FunctionNamed(module, "main");
  ASSERT_TRUE(entry);
  EXPECT_EQ(Shape(entry->body()),
            "var user_function_call store load if[store exit_if | exit_if] access load "
            "if[wgsl.atomicAdd store exit_if | exit_if] load binary > "
            "if[load binary == if[terminate_invocation | exit_if] return | exit_if] "
            "convert construct load binary == if[terminate_invocation | exit_if] return")
      << text;
}

// Through the whole route (the atomic is a dialect call by then): valid. The fragment entry point is the
// wrapper around the old body by then, so its one return gets the one kill.
TEST(SpirvDiscardDemotionTest, RouteWritesValidModules) {
  const std::vector<uint32_t> words = RouteWords(kDiscardInHelper);
  ASSERT_FALSE(words.empty());
  if (!spirv_test::HaveDisassembler()) return;
  const std::string text = spirv_test::Disassemble(words);
  EXPECT_EQ(CountOf(text, "OpKill"), 1u) << text;
  EXPECT_EQ(CountOf(text, "OpAtomicIAdd"), 1u);
  // A module without a discard gets no flag.
  const std::vector<uint32_t> plain = RouteWords("@fragment fn main() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }");
  EXPECT_EQ(CountOf(spirv_test::Disassemble(plain), kContinueExecutionName), 0u);
}

// The user calls of a function, in creation order.
std::vector<const IrUserCall*> CallsIn(const IrModule& module, const IrFunction* caller) {
  std::vector<const IrUserCall*> calls;
  for (const auto& i : module.instruction_arena()) {
    if (!i->alive() || !IsExactClass<IrUserCall>(i.get())) continue;
    const IrBlock* block = i->block();
    while (block && block->parent()) block = block->parent()->block();
    if (block == caller->body()) calls.push_back(static_cast<const IrUserCall*>(i.get()));
  }
  return calls;
}

// WGSL passes only whole variables; the calls with pointers into them are added to the IR here, before
// main's return: read(&a.m[i]), read(&a.m[j]) with a signed j, read(&a.n[1]) whose access is also loaded,
// and read_local(&local.n[2]).
struct PointerCalls : Converted {
  PointerCalls()
      : Converted(R"(
struct S { m: array<vec4<f32>, 4>, n: array<vec4<f32>, 4> }
var<private> a: S;
fn read(p: ptr<private, vec4<f32>>) -> vec4<f32> { return *p; }
fn read_local(p: ptr<function, vec4<f32>>) -> vec4<f32> { return *p; }
fn whole(p: ptr<private, S>) -> f32 { return (*p).m[0].x; }
@fragment fn main(@location(0) @interpolate(flat) i: u32, @location(1) @interpolate(flat) j: i32) -> @location(0) vec4<f32> {
  var local: S;
  return vec4<f32>(whole(&a));
}
)") {
    if (!module) return;
    IrModule& m = *module;
    IrFunction* main = FunctionNamed(m, "main");
    IrFunction* read = FunctionNamed(m, "read");
    IrFunction* read_local = FunctionNamed(m, "read_local");
    IrValue* a = m.root_block()->front()->Result();
    IrValue* local = main->body()->front()->Result();
    IrBuilder b(m);
    b.SetInsertionBefore(main->body()->back());
    const ShaderType* vec4 = m.types().Vector(m.types().F32(), 4);
    const ShaderType* private_ptr = m.types().Pointer(AddressSpace::kPrivate, vec4, Access::kReadWrite);
    const ShaderType* function_ptr = m.types().Pointer(AddressSpace::kFunction, vec4, Access::kReadWrite);
    b.UserCall(read, {b.Access(private_ptr, a, {b.ConstantU32(0), main->params()[0]})->Result()});
    b.UserCall(read, {b.Access(private_ptr, a, {b.ConstantU32(0), main->params()[1]})->Result()});
    IrValue* kept = b.Access(private_ptr, a, {b.ConstantU32(1), b.ConstantU32(1)})->Result();
    b.UserCall(read, {kept});
    b.Load(kept);
    b.UserCall(read_local, {b.Access(function_ptr, local, {b.ConstantU32(1), b.ConstantU32(2)})->Result()});
  }
};

TEST(SpirvPointerParameterTest, VariantsPerShapeWithIndexArrays) {
  PointerCalls c;
  ASSERT_TRUE(c.module);
  IrModule& module = *c.module;
  ASSERT_EQ(SpecializePointerParameters(module, PointerParameterConfig::All()).tag(), 1);
  const std::string text = IrModuleToText(module);
  ASSERT_TRUE(ValidateIrModule(module, "test").ok) << text;

  // The originals are gone; one variant per shape: a.m[X] (both calls), a.n[X], local.n[X], a.
  std::vector<std::string> names;
  for (IrFunction* f : module.functions()) names.push_back(SymbolName(module.NameOf(f)));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"main", "read_a_m_X", "read_a_n_X", "read_local_local_n_X", "whole_a"}))
      << text;

  IrFunction* read_m = FunctionNamed(module, "read_a_m_X");
  ASSERT_TRUE(read_m);
  ASSERT_EQ(read_m->params().size(), 1u);  // the module-scope root is not passed
  EXPECT_EQ(SymbolName(module.NameOf(read_m->params()[0])), std::string("p") + kIndicesParamSuffix);
  EXPECT_EQ(read_m->params()[0]->Type()->TypeDisplayName(), "array<u32, 1>");
  IrFunction* read_local = FunctionNamed(module, "read_local_local_n_X");
  ASSERT_TRUE(read_local);
  ASSERT_EQ(read_local->params().size(), 2u);  // the function variable, then its indices
  EXPECT_EQ(SymbolName(module.NameOf(read_local->params()[0])), std::string("p") + kRootParamSuffix);
  EXPECT_EQ(FunctionNamed(module, "whole_a")->params().size(), 0u);

  // Every call passes an array of its own u32 index; the signed one is converted first.
  IrFunction* main = FunctionNamed(module, "main");
  std::vector<const IrUserCall*> calls = CallsIn(module, main);
  ASSERT_EQ(calls.size(), 5u) << text;  // whole(&a) first
  EXPECT_EQ(calls[1]->Operand(0), read_m);
  EXPECT_EQ(calls[2]->Operand(0), read_m);
  for (int k = 1; k <= 2; ++k) {
    ASSERT_EQ(calls[k]->OperandCount(), 2u);
    const auto* packed = CastTo<IrInstructionResult>(calls[k]->Operand(1));
    ASSERT_TRUE(packed && IsExactClass<IrConstruct>(packed->instruction()));
    const IrValue* index = packed->instruction()->Operand(0);
    EXPECT_TRUE(IsExactClass<U32Type>(index->Type()));
    const auto* converted = CastTo<IrInstructionResult>(index);
    EXPECT_EQ(converted && IsExactClass<IrConvert>(converted->instruction()), k == 2);
  }
  // The chains that only fed a call are deleted; the one also loaded stays.
  size_t accesses = 0;
  for (const IrInstruction* i = main->body()->front(); i; i = i->next()) accesses += IsExactClass<IrAccess>(i);
  EXPECT_EQ(accesses, 1u) << text;

  // The same module through the rest of the route is valid SPIR-V.
  PointerCalls routed;
  ASSERT_TRUE(routed.module);
  StageResult<std::vector<uint32_t>> words = GenerateSpirvFromModule(*routed.module);
  ASSERT_EQ(words.tag(), 1) << spirv_test::Messages(words.diagnostics());
  EXPECT_EQ(spirv_test::ValidationErrors(*words.value()), "");
}

constexpr const char* kExternalProgram = R"(
@group(0) @binding(0) var first: texture_external;
@group(1) @binding(3) var second: texture_external;
@group(0) @binding(1) var s: sampler;
fn pick(a: f32, t: texture_external, b: vec2<f32>) -> vec4<f32> {
  return textureSampleBaseClampToEdge(t, s, b) * a;
}
@fragment fn main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
  let size = textureDimensions(first);
  return pick(1.0, first, uv) + pick(2.0, second, uv) + textureSampleBaseClampToEdge(second, s, uv) +
         textureLoad(first, vec2<i32>(1, 1)) + vec4<f32>(f32(size.x));
}
)";

ExternalTextureBindings ExternalBindings() {
  ExternalTextureBindings bindings;
  bindings.bindings[ResourceBinding{0, 0}] = {ResourceBinding{0, 2}, ResourceBinding{0, 3}};
  bindings.bindings[ResourceBinding{1, 3}] = {ResourceBinding{1, 4}, ResourceBinding{1, 5}};
  return bindings;
}

TEST(SpirvExternalTextureTest, PlanesParametersAndSharedHelpers) {
  Converted c(kExternalProgram);
  ASSERT_TRUE(c.module);
  IrModule& module = *c.module;
  ASSERT_EQ(ExpandExternalTextures(module, ExternalBindings()).tag(), 1);
  const std::string text = IrModuleToText(module);
  ASSERT_TRUE(ValidateIrModule(module, "test").ok) << text;
  EXPECT_EQ(CountOf(text, "texture_external"), 0u) << text;

  // Three variables per texture, with the given bindings.
  std::vector<std::string> vars;
  for (const IrInstruction* i = module.root_block()->front(); i; i = i->next()) {
    const auto* var = static_cast<const IrVar*>(i);
    vars.push_back(SymbolName(module.NameOf(i->Result())) + "@" + std::to_string(var->attributes.binding->group) + "," +
                   std::to_string(var->attributes.binding->binding));
  }
  EXPECT_EQ(vars, (std::vector<std::string>{"first_plane0@0,0", "first_plane1@0,2", "first_params@0,3", "second_plane0@1,3",
                                            "second_plane1@1,4", "second_params@1,5", "s@0,1"}));

  // pick(a, t, b) takes (a, plane 0, plane 1, params, b), and both calls pass the three values there.
  IrFunction* pick = FunctionNamed(module, "pick");
  ASSERT_TRUE(pick);
  std::vector<std::string> params;
  for (const IrFunctionParam* p : pick->params()) params.push_back(SymbolName(module.NameOf(p)));
  EXPECT_EQ(params, (std::vector<std::string>{"a", "t_plane0", "t_plane1", "t_params", "b"}));
  IrFunction* main = FunctionNamed(module, "main");
  IrFunction* sample = FunctionNamed(module, kExternalSampleHelper);
  IrFunction* load = FunctionNamed(module, kExternalLoadHelper);
  ASSERT_TRUE(main && sample && load);
  size_t pick_calls = 0;
  for (const IrUserCall* call : CallsIn(module, main)) {
    if (call->Operand(0) != pick) continue;
    ++pick_calls;
    ASSERT_EQ(call->OperandCount(), 6u);
    const std::string texture = pick_calls == 1 ? "first" : "second";
    const char* suffixes[] = {kPlane0Suffix, kPlane1Suffix, kParamsSuffix};
    for (int k = 0; k < 3; ++k) {
      const auto* loaded = CastTo<IrInstructionResult>(call->Operand(2 + k));
      ASSERT_TRUE(loaded && IsExactClass<IrLoad>(loaded->instruction()));
      EXPECT_EQ(SymbolName(module.NameOf(loaded->instruction()->Operand(0))),
                texture + suffixes[k]);
    }
  }
  EXPECT_EQ(pick_calls, 2u);
  // Two sampling calls (in pick and in main) share the one sample helper; the load's signed coordinates
  // are converted to u32; textureDimensions reads plane 0.
  EXPECT_EQ(CountOf(text, "user_function_call %" + std::string(kExternalSampleHelper)), 2u);
  EXPECT_EQ(module.functions().size(), 4u);  // pick, main and the two helpers
  const IrUserCall* load_call = nullptr;
  for (const IrUserCall* call : CallsIn(module, main)) load_call = call->Operand(0) == load ? call : load_call;
  ASSERT_TRUE(load_call);
  EXPECT_EQ(load_call->Operand(4)->Type()->TypeDisplayName(), "vec2<u32>");
  bool dimensions_of_plane_0 = false;
  for (const IrInstruction* i = main->body()->front(); i; i = i->next()) {
    const auto* call = CastTo<IrCoreBuiltinCall>(i);
    if (!call || call->fn != BuiltinFn::kTextureDimensions) continue;
    const auto* loaded = CastTo<IrInstructionResult>(call->Operand(0));
    dimensions_of_plane_0 = loaded && SymbolName(module.NameOf(loaded->instruction()->Operand(0))) == "first_plane0";
  }
  EXPECT_TRUE(dimensions_of_plane_0) << text;

  // A module without external textures gets neither the parameters structure nor a helper.
  Converted plain("@fragment fn main() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }");
  ASSERT_EQ(ExpandExternalTextures(*plain.module, {}).tag(), 1);
  EXPECT_EQ(plain.module->functions().size(), 1u);
  EXPECT_EQ(plain.module->types().FindStruct(plain.module->symbols().Find("ExternalTextureParams")), nullptr);
}

TEST(SpirvExternalTextureTest, RouteWritesValidFragmentShaders) {
  spirv_test::Program program(kExternalProgram);
  SpirvIrOptions options;
  options.external_texture_bindings = ExternalBindings();
  StageResult<std::vector<uint32_t>> result = GenerateSpirv(*program.program, options);
  ASSERT_EQ(result.tag(), 1) << spirv_test::Messages(result.diagnostics());
  EXPECT_EQ(spirv_test::ValidationErrors(*result.value()), "");
  if (!spirv_test::HaveDisassembler()) return;
  const std::string text = spirv_test::Disassemble(*result.value());
  EXPECT_EQ(CountOf(text, "OpVectorTimesMatrix"), 2u) << text;  // one per helper
  EXPECT_EQ(CountOf(text, "OpDecorate %first_params Binding 3"), 1u);
}

TEST(SpirvWorkgroupZeroingTest, SinglesUnderAnIfArraysInAStridedLoopThenOneBarrier) {
  Converted c(R"(
var<workgroup> single: u32;
var<workgroup> list: array<u32, 64>;
var<workgroup> helper_only: array<atomic<u32>, 4>;
var<workgroup> unused: array<f32, 3>;
fn helper() { atomicStore(&helper_only[1], 2u); }
@compute @workgroup_size(8, 1, 1) fn main() {
  single = list[3];
  helper();
}
struct In { @builtin(local_invocation_index) index: u32 }
@compute @workgroup_size(2, 2, 2) fn with_index(@builtin(local_invocation_index) li: u32) { single = li; }
@compute @workgroup_size(4) fn with_member(in: In) { list[in.index] = 1u; }
@compute @workgroup_size(1) fn none() {}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }
)");
  ASSERT_TRUE(c.module);
  IrModule& module = *c.module;
  ASSERT_EQ(ZeroInitWorkgroupMemory(module).tag(), 1);
  const std::string text = IrModuleToText(module);
  ASSERT_TRUE(ValidateIrModule(module, "test").ok) << text;

  // main: its own two variables and the helper's (an atomic array of 4, zeroed by atomicStore), not the unused one;
  // one if for the single, one loop per element count (64, then 4), one barrier, then the old body.
  IrFunction* main = FunctionNamed(module, "main");
  ASSERT_EQ(main->params().size(), 1u);
  EXPECT_EQ(SymbolName(module.NameOf(main->params()[0])), kLocalIndexParamName);
  EXPECT_EQ(main->params()[0]->builtin, BuiltinValue::kLocalInvocationIndex);
  EXPECT_EQ(Shape(main->body()),
            "binary == if[store exit_if | exit_if] "
            "loop[binary >= if[exit_loop | exit_if] access store continue | binary + next_iteration] "
            "loop[binary >= if[exit_loop | exit_if] access wgsl.atomicStore continue | binary + next_iteration] "
            "wgsl.workgroupBarrier access load store user_function_call return")
      << text;
  // The loops step by the workgroup's invocation count and stop at the element count.
  EXPECT_EQ(CountOf(text, ">= %idx, 64u"), 2u) << text;  // main and with_member
  EXPECT_EQ(CountOf(text, ">= %idx, 4u"), 1u) << text;
  EXPECT_EQ(CountOf(text, "+ %idx, 8u"), 2u) << text;
  EXPECT_EQ(CountOf(text, "+ %idx, 4u"), 1u) << text;  // with_member: only list, stride 4

  // An existing local invocation index, as a parameter or a structure member, is reused.
  IrFunction* with_index = FunctionNamed(module, "with_index");
  ASSERT_EQ(with_index->params().size(), 1u);
  EXPECT_EQ(CountOf(text, "== %li, 0u"), 1u) << text;
  EXPECT_EQ(FunctionNamed(module, "with_member")->params().size(), 1u);
  // Entry points reaching nothing, and other stages, are left alone.
  EXPECT_EQ(Shape(FunctionNamed(module, "none")->body()), "return");
  EXPECT_EQ(FunctionNamed(module, "none")->params().size(), 0u);
  EXPECT_EQ(CountOf(text, "wgsl.workgroupBarrier"), 3u);  // one per entry point that reaches workgroup memory
}

TEST(SpirvEarlyReturnTest, ReturnsInsideConstructsBecomeAFlagAStoredValueAndExits) {
  Converted c(R"(
@group(0) @binding(0) var<storage, read_write> data: array<i32, 8>;
fn in_if(x: i32) -> i32 {
  if (x > 3) { return 7; }
  data[1] = x;
  return x;
}
fn in_loop(x: i32) -> i32 {
  var n = x;
  loop {
    n = n + 1;
    if (n > 5) { break; }
    return n * 2;
  }
  return 0;
}
fn plain() { data[0] = 1; }
fn void_tail(x: i32) {
  if (x > 0) { return; }
}
@compute @workgroup_size(1) fn main() {
  data[2] = in_if(data[0]) + in_loop(data[3]);
  plain();
  void_tail(data[4]);
}
)");
  ASSERT_TRUE(c.module);
  IrModule& module = *c.module;
  const std::string plain_before = Shape(FunctionNamed(module, "plain")->body());
  ASSERT_EQ(IrEarlyReturnRewrite(module).tag(), 1);
  const std::string text = IrModuleToText(module);
  ASSERT_TRUE(ValidateIrModule(module, "test").ok) << text;
  // A return in an if: the flag cleared, the value stored, an exit-if; what follows runs under an if on the flag, and
  // the last return returns the stored value.
  EXPECT_EQ(Shape(FunctionNamed(module, "in_if")->body()),
            "var var binary > if[store store exit_if | exit_if] load "
            "if[access store store exit_if | exit_if] load return")
      << text;
  // A return straight in a loop body leaves the loop.
  EXPECT_EQ(Shape(FunctionNamed(module, "in_loop")->body()),
            "var var var loop[load binary + store load binary > if[exit_loop | exit_if] load binary * "
            "store store exit_loop | next_iteration] load if[store exit_if | exit_if] load return")
      << text;
  // Nothing to do without an early return; a construct followed by a void function's last return gets no guard.
  EXPECT_EQ(Shape(FunctionNamed(module, "plain")->body()), plain_before);
  EXPECT_EQ(Shape(FunctionNamed(module, "void_tail")->body()), "var binary > if[store exit_if | exit_if] return") << text;
  EXPECT_EQ(CountOf(text, "return\n") + CountOf(text, "return %"), 5u) << text;  // one per function

  std::vector<uint32_t> words = RouteWords(R"(
@group(0) @binding(0) var<storage, read_write> data: array<i32, 8>;
fn find(k: i32) -> i32 {
  for (var i = 0; i < 8; i = i + 1) {
    if (data[i] == k) { return i; }
  }
  return -1;
}
@compute @workgroup_size(1) fn main() { data[0] = find(3); }
)");
  EXPECT_FALSE(words.empty());
}

TEST(SpirvUseRewriterTest, SwizzledStorageTexturesAndSpilledArguments) {
  Converted c(R"(
@group(0) @binding(1) var dst: texture_storage_2d_array<rgba8unorm, write>;
var<private> texel: vec4<f32>;
fn twice(v: vec4<f32>) -> f32 { return v.x; }
@compute @workgroup_size(1) fn main() {
  textureStore(dst, vec2<u32>(0u, 0u), 1u, texel);
  let a = twice(texel) + twice(texel);
}
)");
  ASSERT_TRUE(c.module);
  IrModule& module = *c.module;
  IrBuilder b(module);
  // A read-only texture (which WGSL cannot declare here) loaded into `texel` first.
  TypeManager& t = module.types();
  IrInstruction* dst = module.root_block()->front();
  IrValue* texel = dst->next()->Result();
  b.SetInsertionBefore(dst);
  IrVar* src = b.Var("src", AddressSpace::kHandle, t.StorageTexture(TextureDimension::k2d, TexelFormat::kRgba8Unorm,
                                                                     Access::kRead));
  src->attributes.binding = IrResourceBinding{0, 0};
  IrFunction* main = FunctionNamed(module, "main");
  b.SetInsertionBefore(main->body()->front());
  IrValue* loaded_texture = b.Load(src->Result())->Result();
  IrValue* coords = b.Splat(b.ConstantU32(0), 2);
  b.Store(texel, b.Call(BuiltinFn::kTextureLoad, t.Vector(t.F32(), 4), {loaded_texture, coords})->Result());
  // Both textures move to new variables of their types.
  for (IrInstruction* old : {static_cast<IrInstruction*>(src), dst}) {
    b.SetInsertionBefore(old);
    IrVar* replacement =
        b.Var("swizzled", AddressSpace::kHandle, CastTo<PointerType>(old->Result()->Type())->store_type());
    ForEachUse(old->Result(), StorageTextureSwizzleRewriter(b, replacement->Result(), old->Result()));
    EXPECT_FALSE(old->Result()->IsUsed());
  }
  std::vector<const IrCoreBuiltinCall*> calls;
  for (const IrInstruction* i = main->body()->front(); i; i = i->next()) {
    if (const auto* call = CastTo<IrCoreBuiltinCall>(i)) calls.push_back(call);
  }
  ASSERT_EQ(calls.size(), 2u);
  // The texel loaded is read through a (2, 1, 0, 3) swizzle, which its earlier user (the store) now reads.
  const auto* swizzle = CastTo<IrSwizzle>(calls[0]->next());
  ASSERT_TRUE(swizzle);
  EXPECT_EQ(swizzle->indices, (std::vector<uint32_t>{2, 1, 0, 3}));
  EXPECT_EQ(swizzle->Operand(0), calls[0]->Result());
  EXPECT_EQ(calls[0]->Result()->Uses().Count(), 1u);
  EXPECT_EQ(swizzle->next()->Operand(1), swizzle->Result());
  // The arrayed store swizzles its texel (operand 3), not its array index (operand 2).
  EXPECT_TRUE(IsExactClass<IrConstant>(calls[1]->Operand(2)));
  const auto* stored = CastTo<IrInstructionResult>(calls[1]->Operand(3));
  ASSERT_TRUE(stored && IsExactClass<IrSwizzle>(stored->instruction()));
  EXPECT_EQ(static_cast<const IrSwizzle*>(stored->instruction())->indices, (std::vector<uint32_t>{2, 1, 0, 3}));
  EXPECT_TRUE(ValidateIrModule(module, "test").ok) << IrModuleToText(module);

  // Each call of `twice` gets its own variable holding the argument, passed by pointer.
  IrFunction* twice = FunctionNamed(module, "twice");
  ForEachUse(twice, SpillCallArgumentToVariable(b, 0));
  size_t spilled = 0;
  for (const IrUserCall* call : CallsIn(module, main)) {
    const auto* var = CastTo<IrInstructionResult>(call->Operand(1));
    ASSERT_TRUE(var && IsExactClass<IrVar>(var->instruction()));
    EXPECT_EQ(var->instruction()->next(), call);
    ++spilled;
  }
  EXPECT_EQ(spilled, 2u);
}

namespace std140 {

const StructType* UniformStoreStruct(IrModule& module, const std::string& name) {
  for (IrInstruction* i = module.root_block()->front(); i; i = i->next()) {
    if (!IsExactClass<IrVar>(i) || SymbolName(module.NameOf(i->Result())) != name) continue;
    const ShaderType* store = CastTo<PointerType>(i->Result()->Type())->store_type();
    while (const auto* array = CastTo<ArrayType>(store)) store = array->element();
    return CastTo<StructType>(store);
  }
  return nullptr;
}

// "name@offset" per member.
std::string Layout(const StructType* structure) {
  std::string out;
  for (const StructTypeMember* m : structure->members()) {
    if (!out.empty()) out += " ";
    out += SymbolName(m->name()) + "@" + std::to_string(m->offset());
  }
  return out;
}

}  // namespace std140

TEST(SpirvStd140Test, SplitsNarrowColumnMatricesIntoColumnMembers) {
  Converted c(R"(
struct S { a: vec4<f32>, m: mat2x2<f32>, b: f32 }
struct Wide { m: mat4x4<f32>, n: mat2x4<f32> }
struct Outer { s: array<S, 4> }
@group(0) @binding(0) var<uniform> u: S;
@group(0) @binding(1) var<uniform> v: S;
@group(0) @binding(2) var<uniform> wide: Wide;
@group(0) @binding(3) var<uniform> outer: Outer;
@group(0) @binding(4) var<storage, read_write> out: array<vec2<f32>, 8>;
@compute @workgroup_size(1) fn main() {
  let whole = u;
  let m = v.m;
  out[0] = whole.m[1] + m[0] + v.m[1] + wide.m[0].xy + wide.n[1].zw;
  let all = outer.s;
  out[1] = all[3].m[1] + outer.s[2].m[0];
}
)");
  ASSERT_TRUE(c.module);
  IrModule& module = *c.module;
  ASSERT_EQ(RewriteStd140Types(module).tag(), 1);
  const std::string text = IrModuleToText(module);
  ASSERT_TRUE(ValidateIrModule(module, "test").ok) << text;

  // The matrix at 16 becomes two vector members at 16 and 24; the other members keep their places.
  const StructType* u = std140::UniformStoreStruct(module, "u");
  ASSERT_TRUE(u);
  EXPECT_EQ(SymbolName(u->name()), "S_std140");
  EXPECT_EQ(std140::Layout(u), "a@0 m_col0@16 m_col1@24 b@32");
  EXPECT_EQ(u->Size(), 48u);
  // Two variables of one structure share its rewritten type and its conversion function.
  EXPECT_EQ(std140::UniformStoreStruct(module, "v"), u);
  EXPECT_TRUE(FunctionNamed(module, "convert_S"));
  EXPECT_FALSE(FunctionNamed(module, "convert_S_1"));
  // Matrices with 16-byte columns stay as they are.
  EXPECT_EQ(SymbolName(std140::UniformStoreStruct(module, "wide")->name()), "Wide");
  EXPECT_FALSE(FunctionNamed(module, "convert_Wide"));
  // An array of 4 rewritten structures converts back in a loop of 4, through the shared function.
  const StructType* outer = std140::UniformStoreStruct(module, "outer");
  ASSERT_TRUE(outer);
  EXPECT_EQ(SymbolName(outer->name()), "Outer_std140");
  EXPECT_EQ(CastTo<ArrayType>(outer->members()[0]->type())->element(), u);
  EXPECT_EQ(CountOf(text, ">= %std140_i, 4u"), 1u) << text;
}

// Three f16 rows take 6 bytes but the columns lie 8 apart: the members follow the columns.
TEST(SpirvStd140Test, ColumnMembersFollowTheColumnAlignment) {
  Converted c(R"(
enable f16;
struct H { m: mat3x3<f16>, x: f32 }
@group(0) @binding(0) var<uniform> h: H;
@group(0) @binding(1) var<storage, read_write> out: vec3<f16>;
@compute @workgroup_size(1) fn main() { out = h.m[2]; }
)");
  ASSERT_TRUE(c.module);
  ASSERT_EQ(RewriteStd140Types(*c.module).tag(), 1);
  EXPECT_EQ(std140::Layout(std140::UniformStoreStruct(*c.module, "h")), "m_col0@0 m_col1@8 m_col2@16 x@24");
}

TEST(SpirvStd140Test, RouteWritesValidModules) {
  RouteWords(R"(
struct S { a: vec4<f32>, m: mat2x2<f32>, n: mat3x2<f32> }
struct Outer { s: array<S, 4>, k: u32 }
@group(0) @binding(0) var<uniform> u: S;
@group(0) @binding(1) var<uniform> outer: Outer;
@group(0) @binding(2) var<uniform> bare: mat2x2<f32>;
@group(0) @binding(3) var<storage, read_write> out: array<vec2<f32>, 8>;
@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) li: u32) {
  out[0] = u.m[li] + u.n[2] + bare[1];
  let all = outer;
  out[1] = all.s[3].m[0] + outer.s[outer.k].m[1];
}
)");
}

}  // namespace
}  // namespace shc
