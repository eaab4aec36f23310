// The conversion of resolved programs into the IR: module scope, statements, expressions and
// accessors, checked through the module's text and the IR validator.

#include "shader_compiler/ir_from_ast/convert_program.h"

#include <memory>
#include <string>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

namespace shc {
namespace {

// Carries one shader text through lexing, parsing, resolving and conversion in the constructor, so
// a test just inspects the outcome. The source file and the program are owned here and declared
// before the result, so they are destroyed after it.
struct Converted {
  explicit Converted(const std::string& text) : file(std::make_unique<SourceFile>("test.wgsl", text)) {
    wgsl::WgslParser parser(wgsl::Lex(*file));
    parser.ParseModule();
    ProgramBuilder builder = parser.TakeBuilder();
    // Resolution is skipped once parsing has reported errors. The program is still built and
    // handed to the converter, so a broken text also ends in a result that can be queried.
    if (!builder.Diagnostics().ContainsErrors()) ResolveProgram(builder);
    program = std::make_unique<ShaderProgram>(std::move(builder));
    result = ConvertProgramToIr(*program);
  }
  // Tag 1 is taken as the state that holds a module. Every reader of the value depends on this
  // test coming first.
  bool ok() const { return result.tag() == 1; }
  // One star undoes what value() returns, the other the unique_ptr inside it. Call this after ok()
  // or an empty Invalid() has shown that a module exists.
  const IrModule& module() const { return **result.value(); }
  // A failed conversion gives a text starting with "(failed)", so a comparison with the expected
  // module fails and shows the diagnostics in the same message.
  std::string Text() const { return ok() ? IrModuleToText(module()) : "(failed) " + Errors(); }
  // Writes one line per diagnostic as line:column: message, whatever its severity, in list order.
  // Tests compare this string exactly, so its format is part of their expectations.
  std::string Errors() const {
    std::string out;
    const DiagnosticList* list = result.diagnostics();
    // A result without a diagnostic list reads as no errors rather than being dereferenced.
    if (!list) return out;
    for (const Diagnostic& d : list->diagnostics()) {
      out += std::to_string(d.source.range.begin.line) + ":" + std::to_string(d.source.range.begin.column) + ": " +
             d.message + "\n";
    }
    return out;
  }
  // The validator's verdict on the module; empty when it passes.
  std::string Invalid() const {
    // A failed conversion also gives a non-empty string, so a single comparison with "" covers
    // both conversion and validation.
    if (!ok()) return "not converted: " + Errors();
    IrValidationResult v = ValidateIrModule(module(), "test");
    std::string out;
    // Messages are collected just for a failed verdict. A diagnostic attached to a module that
    // passes leaves the string empty.
    if (!v.ok) {
      for (const Diagnostic& d : v.diagnostics.diagnostics()) out += d.message + "\n";
    }
    return out;
  }

  std::unique_ptr<SourceFile> file;
  std::unique_ptr<ShaderProgram> program;
  StageResult<std::unique_ptr<IrModule>> result;
};

// Internal errors are test failures unless a test expects them.
class ConvertTest : public ::testing::Test {
 protected:
  // The list is static and outlives a single test, so it is emptied before the reporter is
  // installed. The lambda captures nothing and reaches the list through errors().
  void SetUp() override {
    errors().clear();
    previous_ = SetInternalCompilerErrorReporter([](const InternalCompilerError& e) { errors().push_back(e.Text()); });
  }
  // The earlier reporter is put back before the check, so it is restored even when the expectation
  // fails. Checking here gives each test of the fixture the no-internal-error rule without an
  // assertion of its own.
  void TearDown() override {
    SetInternalCompilerErrorReporter(previous_);
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  }
  // A function-local static is built on first use and shared by all tests of the fixture in the
  // process, which is why SetUp has to clear it.
  static std::vector<std::string>& errors() {
    static std::vector<std::string> list;
    return list;
  }
  InternalCompilerErrorReporter previous_ = nullptr;
};

// A row of a test table. Rows that leave out the last field get false, so their text must equal
// the whole module, which also proves that nothing extra was emitted.
struct TextCase {
  const char* name;
  const char* source;
  const char* text;  // the module's text, or a line of it when `contains` is set
  bool contains = false;
};

// Converts and validates each row before comparing its text. The expectations are non-fatal, so
// one failing row does not hide the rows after it, and the trace names the row that failed.
void CheckTextCases(std::span<const TextCase> cases) {
  for (const TextCase& test : cases) {
    SCOPED_TRACE(test.name);
    Converted c(test.source);
    EXPECT_EQ(c.Invalid(), "");
    // The substring form suits rows whose source needs helper functions or variables that would
    // only clutter the expected text. A fragment of several lines still fixes their order and that
    // nothing stands between them.
    if (test.contains) {
      EXPECT_NE(c.Text().find(test.text), std::string::npos) << c.Text();
    } else {
      EXPECT_EQ(c.Text(), test.text);
    }
  }
}

// Most rows compare the complete module. The first expects an empty text, so the directives, the
// structure, the alias, the constant and the assertion leave no trace, while a workgroup size of 8
// is filled up to 8, 1, 1.
TEST_F(ConvertTest, ModuleScope) {
  const TextCase cases[] = {
      {"declarations without run-time form",
       "enable f16;\ndiagnostic(off, derivative_uniformity);\nstruct S { a : i32 }\nalias A = S;\n"
       "const c = 1;\nconst_assert c == 1;\n",
       ""},
      {"workgroup size of x alone", "@compute @workgroup_size(8) fn main() {}\n",
       "%main = @compute @workgroup_size(8, 1, 1) func():void {\n  return\n}\n"},
      {"position result",
       "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(); }\n",
       "%vs = @vertex func():vec4<f32> @builtin(position) {\n  return vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f)\n}\n"},
      {"frag_depth result", "@fragment fn fs() -> @builtin(frag_depth) f32 { return 0.5; }\n",
       "%fs = @fragment func():f32 @builtin(frag_depth) {\n  return 0.5f\n}\n"},
      {"sample_mask result", "@fragment fn fs() -> @builtin(sample_mask) u32 { return 1u; }\n",
       "@builtin(sample_mask)", true},
      {"return appended when the body falls through", "fn f() { var x = 1; }\n",
       "%f = func():void {\n  %x:ptr<function, i32, read_write> = var 1i\n  return\n}\n"},
      {"unreachable when the body cannot fall through", "fn f(x : bool) -> i32 { loop { if (x) { return 1; } } }\n",
       "%f = func(%x:bool):i32 {\n  loop [\n    body: {\n      if %x [\n        true: {\n          return 1i\n        }\n"
       "        false: {\n          exit_if\n        }\n      ]\n      continue\n    }\n    continuing: {\n"
       "      next_iteration\n    }\n  ]\n  unreachable\n}\n"},
      {"nothing appended after a return", "fn f() -> i32 { return 1; }\n",
       "%f = func():i32 {\n  return 1i\n}\n"},
      {"callee after its caller is converted first",
       "fn caller() -> i32 { return callee(); }\nfn callee() -> i32 { return 2; }\n",
       "%callee = func():i32 {\n  return 2i\n}\n%caller = func():i32 {\n  %1:i32 = user_function_call %callee\n  return %1\n}\n"},
      {"module-scope variables in walk order",
       "var<private> b : i32 = 1;\nvar<workgroup> a : array<u32, 4>;\n"
       "@group(1) @binding(2) var<uniform> u : vec4<f32>;\n",
       "%b:ptr<private, i32, read_write> = var 1i\n%a:ptr<workgroup, array<u32, 4>, read_write> = var\n"
       "%u:ptr<uniform, vec4<f32>, read> = var @binding_point(1, 2)\n"},
  };
  CheckTextCases(cases);
}

// Reads the attributes from the IR objects instead of the text, so each field is checked by
// itself.
TEST_F(ConvertTest, InterfaceAttributes) {
  Converted c(
      "@fragment fn fs(@location(1) @interpolate(linear, centroid) a : f32,\n"
      "                @builtin(position) @invariant p : vec4<f32>) -> @location(0) @interpolate(flat) vec4<i32> {\n"
      "  return vec4<i32>(i32(a)); }\n");
  // Fatal on purpose of order: the lines below dereference the module, which does not exist after
  // a failed conversion.
  ASSERT_EQ(c.Invalid(), "");
  const IrFunction* fs = c.module().functions()[0];
  EXPECT_EQ(fs->stage(), IrFunction::Stage::kFragment);
  // Also fatal, because both parameters are indexed next.
  ASSERT_EQ(fs->params().size(), 2u);
  const IrFunctionParam* a = fs->params()[0];
  EXPECT_EQ(a->location, 1u);
  EXPECT_EQ(a->interpolation, (IrInterpolation{InterpolationType::kLinear, InterpolationSampling::kCentroid}));
  const IrFunctionParam* p = fs->params()[1];
  EXPECT_EQ(p->builtin, BuiltinValue::kPosition);
  EXPECT_TRUE(p->invariant);
  EXPECT_EQ(p->interpolation, std::nullopt);  // no location: the interpolation is not kept
  EXPECT_EQ(fs->return_location, 0u);
  EXPECT_EQ(fs->return_interpolation, InterpolationType::kFlat);
}

// Unnamed results are numbered in the order they appear. In the compound assignment row, x += 2
// takes %1 and %2, x++ takes %3 and %4, and v[1] *= 3u takes %5 and %6. In the last row the while
// loop has used up %1 to %4, with two loads, a comparison and an add, so the break-if starts at
// %5.
TEST_F(ConvertTest, Statements) {
  const TextCase cases[] = {
      {"phony assignment converts the call only", "fn f() -> i32 { return 1; }\nfn g() { _ = f(); }\n",
       "%g = func():void {\n  %1:i32 = user_function_call %f\n  return\n}\n", true},
      {"array element store through an access", "var<private> a : array<f32, 4>;\nfn g(i : i32) { a[i] = 1.0; }\n",
       "  %1:ptr<private, f32, read_write> = access %a, %i\n  store %1, 1.0f\n", true},
      {"let of a constant makes a let", "fn g() { let x = 1; }\n", "  %x:i32 = let 1i\n", true},
      {"let of an instruction names its result", "fn g(a : i32, b : i32) { let y = a + b; }\n",
       "  %y:i32 = binary + %a, %b\n  return\n", true},
      {"const makes nothing", "fn g() { const c = 4; var x = c; }\n",
       "%g = func():void {\n  %x:ptr<function, i32, read_write> = var 4i\n  return\n}\n"},
      {"break in a switch in a loop leaves the switch, break in an if leaves the loop",
       "fn g(x : i32) { loop { switch (x) { default: { break; } } if (x > 1) { break; } } }\n",
       "      switch %x [\n        case default: {\n          exit_switch\n        }\n      ]\n"
       "      %1:bool = binary > %x, 1i\n      if %1 [\n        true: {\n          exit_loop\n", true},
      {"continue in a switch in a loop continues the loop",
       "fn g(x : i32) { loop { switch (x) { case 1: { continue; } default: { } } break; } }\n",
       "        case 1i: {\n          continue\n        }\n        case default: {\n          exit_switch\n        }\n"
       "      ]\n      exit_loop\n", true},
      {"return without value", "fn g() { return; }\n", "%g = func():void {\n  return\n}\n"},
      {"discard goes on with the block",
       "var<private> k : i32;\n@fragment fn fs() { discard; k = 1; }\n",
       "  discard\n  store %k, 1i\n  return\n", true},
      {"compound assignment and increment",
       "fn g() { var x = 1; x += 2; x++; var v : vec2<u32>; v[1] *= 3u; }\n",
       "  %2:i32 = binary + %1, 2i\n  store %x, %2\n  %3:i32 = load %x\n  %4:i32 = binary + %3, 1i\n  store %x, %4\n"
       "  %v:ptr<function, vec2<u32>, read_write> = var\n  %5:u32 = load_vector_element %v, 1i\n"
       "  %6:u32 = binary * %5, 3u\n  store_vector_element %v, 1i, %6\n", true},
      {"while loop and break-if",
       "fn g() { var i = 0; while (i < 4) { i++; } loop { continuing { break if i > 8; } } }\n",
       "    continuing: {\n      %5:i32 = load %i\n      %6:bool = binary > %5, 8i\n      break_if %6\n    }\n", true},
  };
  CheckTextCases(cases);
}

TEST_F(ConvertTest, OverridesAreRefusedNamingTheDeclaration) {
  Converted c("override o : i32 = 1;\nfn f() -> i32 { return o + 1; }\n");
  ASSERT_FALSE(c.ok());
  // One error for the declaration, one for its use; the add is not attempted; the last names
  // both declarations instead of reprinting the program.
  EXPECT_EQ(c.Errors(),
            "1:10: override o: pipeline-overridable constants are not supported by the IR route\n"
            "2:24: the IR route cannot use the name o\n"
            "0:0: IR: the conversion failed in override o, fn f\n");
  // The summary comes last and is filed under the conversion's own system, which sets it apart
  // from errors of earlier stages.
  EXPECT_EQ(c.result.diagnostics()->diagnostics().back().system, DiagnosticSystem::kIrConversion);
}

// The continuing block is a block of its own in the IR, so the loop body's values are refused
// there; the loop's outer scope stays reachable.
TEST_F(ConvertTest, ContinuingBlockCannotUseTheBodysDeclarations) {
  // The let sits in the loop body and its use in the continuing block. Column 50 is the x after
  // "break if", so the error points at the use and not at the declaration.
  Converted refused("fn f() { loop { let x = 1; continuing { break if x > 0; } } }\n");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.Errors().find("1:50: the IR route cannot use the loop body's x in the continuing block"),
            std::string::npos)
      << refused.Errors();
  // Here x is a variable of the function, outside the loop, so the same kind of condition converts
  // and the module validates.
  Converted accepted("fn f() { var x = 1; loop { x++; continuing { break if x > 3; } } }\n");
  EXPECT_EQ(accepted.Invalid(), "");
}

// The name x is unknown, so resolving fails. Equal error counts show that the converter passes the
// program's errors on and adds none of its own.
TEST_F(ConvertTest, InvalidProgramKeepsItsDiagnostics) {
  Converted c("fn f() -> i32 { return x; }\n");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.result.diagnostics()->error_count(), c.program->Diagnostics().error_count());
}

// Loads follow the source from left to right even where an operator runs later. In a + b * c, a is
// loaded first as %1, but the product %4 of %2 and %3 is computed before the sum %5 uses %1.
TEST_F(ConvertTest, ExpressionOrderAndConstants) {
  const TextCase cases[] = {
      {"operands before operators, left to right",
       "fn g() -> i32 { var a = 1; var b = 2; var c = 3; return a + b * c; }\n",
       "  %1:i32 = load %a\n  %2:i32 = load %b\n  %3:i32 = load %c\n  %4:i32 = binary * %2, %3\n"
       "  %5:i32 = binary + %1, %4\n  return %5\n", true},
      {"arguments before calls",
       "fn f(a : i32, b : i32) -> i32 { return a; }\nfn h(a : i32) -> i32 { return a; }\n"
       "fn g(x : i32, y : i32) -> i32 { return f(x, h(y)); }\n",
       "  %1:i32 = user_function_call %h, %y\n  %2:i32 = user_function_call %f, %x, %1\n  return %2\n", true},
      {"a constant expression is one constant", "fn g() -> i32 { return 2 * 3; }\n",
       "%g = func():i32 {\n  return 6i\n}\n"},
      {"a var in a value position is loaded, on the left it is the pointer",
       "fn g() { var x = 1; x = x + 1; }\n", "  %1:i32 = load %x\n  %2:i32 = binary + %1, 1i\n  store %x, %2\n", true},
  };
  CheckTextCases(cases);
}

// The short-circuit operators become an if that yields a value, so the right operand is evaluated
// in just one branch. The other branch exits with a literal: false for &&, true for ||. In the
// nested row the inner if is built inside the outer true block, and the following instructions
// must land back in the enclosing blocks.
TEST_F(ConvertTest, Operators) {
  const TextCase cases[] = {
      {"and", "fn g(a : bool, b : bool) -> bool { return a && b; }\n",
       "  %1:bool = if %a [\n    true: {\n      exit_if %b\n    }\n    false: {\n      exit_if false\n    }\n  ]\n"
       "  return %1\n", true},
      {"or", "fn g(a : bool, b : bool) -> bool { return a || b; }\n",
       "  %1:bool = if %a [\n    true: {\n      exit_if true\n    }\n    false: {\n      exit_if %b\n    }\n  ]\n", true},
      {"nested, the first block restored after both",
       "fn g(a : bool, b : bool, c : bool) -> bool { let r = a && (b || c); return !r; }\n",
       "%g = func(%a:bool, %b:bool, %c:bool):bool {\n  %r:bool = if %a [\n    true: {\n"
       "      %1:bool = if %b [\n        true: {\n          exit_if true\n        }\n        false: {\n"
       "          exit_if %c\n        }\n      ]\n      exit_if %1\n    }\n    false: {\n      exit_if false\n    }\n  ]\n"
       "  %2:bool = unary ! %r\n  return %2\n}\n"},
      {"negation and complement", "fn g(x : i32) -> i32 { return -x + ~x; }\n",
       "  %1:i32 = unary - %x\n  %2:i32 = unary ~ %x\n", true},
      {"address-of and indirection make no instruction",
       "fn g() -> i32 { var v = 1; let p = &v; return *p; }\n",
       "  %v:ptr<function, i32, read_write> = var 1i\n  %p:ptr<function, i32, read_write> = let %v\n"
       "  %1:i32 = load %p\n  return %1\n", true},
      {"runtime constructor", "fn g(x : f32) -> vec3<f32> { return vec3<f32>(1.0, x, 2.0); }\n",
       "  %1:vec3<f32> = construct 1.0f, %x, 2.0f\n", true},
      {"constant constructor", "fn g() -> vec3<f32> { return vec3<f32>(1.0, 2.0, 3.0); }\n",
       "  return vec3<f32>(1.0f, 2.0f, 3.0f)\n", true},
      {"conversion and bitcast", "fn g(i : i32, x : f32) -> f32 { return f32(i) + bitcast<f32>(bitcast<u32>(x)); }\n",
       "  %1:f32 = convert %i\n  %2:u32 = bitcast %x\n  %3:f32 = bitcast %2\n", true},
      {"builtin call", "fn g(a : f32, b : f32) -> f32 { return max(a, b); }\n", "  %1:f32 = wgsl.max %a, %b\n", true},
      {"void call binds nothing and is no error", "fn v() {}\nfn g() { v(); }\n",
       "%g = func():void {\n  %1:void = user_function_call %v\n  return\n}\n", true},
  };
  CheckTextCases(cases);
}

// The bodies place the unusable override on the left, on the right, and inside a nested right
// operand. These reach different points of the operator's conversion, including ones where an if
// may already be under construction.
TEST_F(ConvertTest, FailedOperandsOfShortCircuitsStopQuietly) {
  for (const char* body : {"return o > 0 && b;", "return b && o > 0;", "return b || (o > 0 && b);"}) {
    SCOPED_TRACE(body);
    Converted c(std::string("override o : i32;\nfn g(b : bool) -> bool { ") + body + " }\n");
    // Non-fatal, so the remaining bodies are still tried after one fails.
    EXPECT_FALSE(c.ok());
    // No internal error (checked by the fixture): the failed operand stops the operator silently.
  }
}

// Member steps and index steps merge into one access. For a.b.c[i], b is member 1 of S and c is
// member 0 of T, which gives the indices 1u, 0u, %i. Member numbers print as u32 while an index
// expression keeps its own type, hence 2i for a[1 + 1]. A let ends the chain, because its value
// has a name that later code refers to.
TEST_F(ConvertTest, Accessors) {
  const TextCase cases[] = {
      {"one access for a chain", "struct T { c : array<f32, 4> }\nstruct S { x : i32, b : T }\nvar<private> a : S;\n"
       "fn g(i : i32) -> f32 { return a.b.c[i]; }\n",
       "  %1:ptr<private, f32, read_write> = access %a, 1u, 0u, %i\n  %2:f32 = load %1\n", true},
      {"vector element stores and load", "fn g(i : i32) -> f32 { var v : vec4<f32>; v.x = 1.0; v[i] = 2.0; let e = v[i]; return e; }\n",
       "  store_vector_element %v, 0u, 1.0f\n  store_vector_element %v, %i, 2.0f\n  %e:f32 = load_vector_element %v, %i\n", true},
      {"swizzle of a loaded vector", "fn g() -> vec2<f32> { var v : vec4<f32>; return v.yx; }\n",
       "  %1:vec4<f32> = load %v\n  %2:vec2<f32> = swizzle yx %1\n", true},
      {"element of a vector value", "fn g(v : vec4<f32>) -> f32 { return v.y; }\n", "  %1:f32 = access %v, 1u\n", true},
      {"index loaded before the merged access",
       "fn g() -> f32 { var m : array<array<f32, 4>, 4>; var i = 0; var j = 1; return m[i][j]; }\n",
       "  %1:i32 = load %i\n  %2:i32 = load %j\n  %3:ptr<function, f32, read_write> = access %m, %1, %2\n", true},
      {"a named value is not extended",
       "struct T { c : f32 }\nstruct S { b : T }\nfn g(a : S) -> f32 { let p = a.b; return p.c; }\n",
       "  %p:T = access %a, 0u\n  %1:f32 = access %p, 0u\n", true},
      {"constant index", "var<private> a : array<f32, 4>;\nfn g() -> f32 { return a[1 + 1]; }\n",
       "  %1:ptr<private, f32, read_write> = access %a, 2i\n", true},
  };
  CheckTextCases(cases);
}

// Deep expressions cost work-list entries, not machine stack.
TEST_F(ConvertTest, DeepExpressionOnASmallStack) {
  std::string expression = "x";
  for (int i = 0; i < 512; ++i) expression += " + 1";  // a left-leaning tree 512 operators deep
  const std::string source = "fn g(x : i32) -> i32 { return " + expression + "; }\n";
  // Parsing and resolving happen on the test's normal stack, so the small stack below is spent on
  // the conversion alone.
  auto file = std::make_unique<SourceFile>("deep.wgsl", source);
  wgsl::WgslParser parser(wgsl::Lex(*file));
  parser.ParseModule();
  ProgramBuilder builder = parser.TakeBuilder();
  ResolveProgram(builder);
  ShaderProgram program(std::move(builder));
  ASSERT_TRUE(program.IsValid());

  // A thread's start routine gets a single pointer, so this carries the program in and the outcome
  // back. It lives in the test's frame, which is valid because the thread is joined before the
  // frame ends.
  struct Job {
    const ShaderProgram* program;
    bool ok = false;
    size_t instructions = 0;
  } job{&program};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // 64 KiB spread over 512 nested operators leaves 128 bytes per level, which recursion with a
  // frame or more for each operator would quickly exceed.
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_t thread;
  // Fatal, since joining a thread that was not created would use an unset handle.
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* arg) -> void* {
                  auto* j = static_cast<Job*>(arg);
                  // The result is a local of the thread function, so the module is also destroyed
                  // on the small stack, and its teardown has to fit there too.
                  StageResult<std::unique_ptr<IrModule>> result = ConvertProgramToIr(*j->program);
                  j->ok = result.tag() == 1;
                  // Reads the module just when there is one. After a failure the count stays 0.
                  if (j->ok) j->instructions = (*result.value())->functions()[0]->body()->Length();
                  return nullptr;
                },
                &job),
            0);
  // Joining makes the thread's writes to job visible here, so the fields may be read only after
  // this line.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_TRUE(job.ok);
  EXPECT_EQ(job.instructions, 513u);  // 512 adds and the return
}

}  // namespace
}  // namespace shc
