// The reader's lowering passes on programs written in the output language, for the shapes the
// reader's own output does not reach: a function named `stub_<builtin>` in the text becomes a
// body-less stub of that builtin, as the reader declares them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/spirv/tests/spirv_test_support.h"
#include "shader_compiler/spirv_reader/reader_attributes.h"
#include "shader_compiler/spirv_reader/reader_lowering.h"
#include "shader_compiler/wgsl/parser.h"
#include "shader_compiler/wgsl/printer.h"

namespace shc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The program of `text`, resolved, with each `stub_<builtin>` function made a stub of the builtin.
ShaderProgram ProgramWithStubs(const std::string& text) {
  // Holding the files by unique_ptr keeps each SourceFile at a fixed address while the vector
  // grows, and static storage lets a returned program outlive this call.
  static std::vector<std::unique_ptr<SourceFile>> files;  // the programs point into their files
  files.push_back(std::make_unique<SourceFile>("test.wgsl", text));
  const ShaderProgram parsed = wgsl::ParseWgsl(*files.back());
  EXPECT_TRUE(parsed.IsValid()) << spirv_test::Messages(&parsed.Diagnostics());
  ProgramBuilder builder;
  CloneContext clone(&builder, parsed.program_id());
  for (const AstFunction* function : parsed.Module().functions()) {
    const std::string name = SymbolName(function->name()->symbol());
    // The prefix is looked for at position 0 only. Dropping its five characters turns
    // "stub_atomicAdd" into "atomicAdd"; if the rest names no builtin, the function is cloned as
    // written, body included.
    if (name.rfind("stub_", 0) != 0) continue;
    const std::optional<BuiltinFn> builtin = ParseBuiltinFn(name.substr(5));
    if (!builtin) continue;
    // The function and the builtin are captured by value because both are locals of the loop, so
    // the callback may still run after this iteration, while the module is cloned.
    clone.Replace(function, [&builder, &clone, function, builtin]() -> const AstNode* {
      ParameterList parameters;
      for (const AstParameter* parameter : function->parameters()) {
        // Both waivers go on each parameter, whether it is a pointer or a plain value such as p1.
        AttributeList waivers;
        waivers.Push(builder.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kParameter));
        waivers.Push(builder.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kPointerArgumentRoot));
        parameters.Push(builder.Create<AstParameter>(Source{}, clone.Clone(parameter->name()),
                                                     clone.Clone(parameter->type()), std::move(waivers)));
      }
      AttributeList attributes;
      attributes.Push(builder.Create<AtomicStubAttribute>(Source{}, *builtin));
      attributes.Push(builder.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kFunctionWithoutBody));
      // The null body makes this a stub, which is why the waiver for a missing body is pushed
      // above. The text has to give a body such as `return 0u;` to be a valid program, and that
      // body is dropped here. A function without a return type keeps a null one.
      return builder.Create<AstFunction>(Source{}, clone.Clone(function->name()), std::move(parameters),
                                         function->return_type() ? clone.Clone(function->return_type()) : nullptr,
                                         nullptr, std::move(attributes), AttributeList{});
    });
  }
  clone.CloneSymbolsOf(parsed.Symbols());
  clone.CloneModule(parsed.Module());
  ResolveProgram(builder);
  ShaderProgram program(std::move(builder));
  EXPECT_TRUE(program.IsValid()) << spirv_test::Messages(&program.Diagnostics());
  return program;
}

// The printed program after `pass`; empty when the pass skipped.
template <typename Pass>
std::string Lowered(const ShaderProgram& program) {
  // The counter is set up before the pass runs, so that an internal error raised inside the pass
  // fails the test.
  InternalCompilerErrorCount internal_errors;
  TransformDataSet outputs;
  TransformResult result = Pass().Apply(program, TransformDataSet{}, outputs);
  EXPECT_EQ(internal_errors.count(), 0u);
  if (result.skipped()) return "";
  EXPECT_TRUE(result.program().IsValid()) << spirv_test::Messages(&result.program().Diagnostics());
  return wgsl::GenerateWgsl(result.program()).wgsl;
}

// The stub calls reach their targets through the lets p and q, so the pass has to follow each let
// back to s.a and w[1]. Member b is no atomic target and stays a plain u32. An array has one
// element type, so the call on w[1] makes all four elements of w atomic.
TEST(ReaderAtomicsLoweringTest, PointerLetsAndUntouchedMembers) {
  const std::string lowered = Lowered<ReaderAtomicsLowering>(ProgramWithStubs(R"(
struct S { a : u32, b : u32 }
@group(0) @binding(0) var<storage, read_write> s : S;
var<workgroup> w : array<i32, 4>;
fn stub_atomicAdd(p0 : ptr<storage, u32, read_write>, p1 : u32) -> u32 { return 0u; }
fn stub_atomicMax(p0 : ptr<workgroup, i32>, p1 : i32) -> i32 { return 0i; }
@compute @workgroup_size(1)
fn main() {
  let p = &s.a;
  let old = stub_atomicAdd(p, 2u);
  s.b = s.a + old;
  let q = &w[1];
  let m = stub_atomicMax(q, 3i);
  w[2] = m;
}
)"));
  EXPECT_THAT(lowered, HasSubstr("struct S_atomic {\n  a : atomic<u32>,\n  b : u32,\n}"));
  EXPECT_THAT(lowered, HasSubstr("var<storage, read_write> s : S_atomic;"));
  EXPECT_THAT(lowered, HasSubstr("var<workgroup> w : array<atomic<i32>, 4>;"));
  EXPECT_THAT(lowered, HasSubstr("let old = atomicAdd(p, 2u);"));
  // Once a is atomic, its plain read needs an atomicLoad, while the store to b stays an ordinary
  // assignment. No stub touches w[2], yet its store becomes an atomicStore because it shares the
  // element type of w[1].
  EXPECT_THAT(lowered, HasSubstr("s.b = (atomicLoad(&s.a) + old);"));
  EXPECT_THAT(lowered, HasSubstr("let m = atomicMax(q, 3i);"));
  EXPECT_THAT(lowered, HasSubstr("atomicStore(&w[2], m);"));
  EXPECT_THAT(lowered, Not(HasSubstr("stub_")));
}

TEST(ReaderAtomicsLoweringTest, NoStubsNoCopy) {
  EXPECT_EQ(Lowered<ReaderAtomicsLowering>(ProgramWithStubs("var<private> x : u32;\nfn f() { x = 1u; }\n")), "");
}

}  // namespace
}  // namespace shc
