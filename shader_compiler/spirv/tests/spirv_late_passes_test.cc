// The raise passes that run after entry-point wrapping: discard demotion, and the route results of
// the programs they rewrite.

#include <gtest/gtest.h>

#include "shader_compiler/ir/builder.h"
#include "shader_compiler/ir_from_ast/convert_program.h"
#include "shader_compiler/spirv/generate_spirv.h"
#include "shader_compiler/spirv/ir_passes/discard_demotion.h"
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

}  // namespace
}  // namespace shc
