// Statements of function bodies. Functions do not resolve by themselves yet, so each test resolves
// the first function's body under a semantic function made here, with its parameters and return
// type, and gives the module-scope variables it uses their semantic nodes.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/resolver/tests/test_support.h"

namespace shc {
namespace {

// Checks how the resolver handles function body statements: the behaviours they produce, the
// semantic nodes they leave behind, and the exact text and position of each diagnostic. A test
// wraps source text with Fn, builds a Body from it, registers any module-scope variables through
// Var, calls Resolve, and then reads nodes through At or compares the diagnostic texts. Var must
// come before Resolve, and At is of use only once the body has been resolved. Most tests are
// tables of snippets, so a column in an expected message counts characters in the snippet beside
// it. The last tests go round Body and run the whole program or the validator directly.
constexpr StatementBehaviors R = kBehaviorReturn;
constexpr StatementBehaviors B = kBehaviorBreak;
constexpr StatementBehaviors N = kBehaviorNext;

// Does by hand what resolving a function would do before its body: it creates the semantic
// function and parameters, binds them to their declarations, and makes the function current. The
// constructor stops short of the body so that a test can add variables or set severities first.
struct Body {
  explicit Body(const std::string& text) : m(text) {
    const AstFunction* declaration = m.parsed.Function(0);
    function = m.table().Create<SemanticFunction>(declaration);
    m.table().Set(declaration, function);
    // Parameters are numbered from 0 in declaration order.
    uint32_t index = 0;
    for (const AstParameter* parameter : declaration->parameters()) {
      auto* semantic = m.table().Create<SemanticParameter>(parameter, index++);
      semantic->type = m.resolver.ResolveTypeExpression(parameter->type());
      m.table().Set(parameter, semantic);
    }
    // A function without a declared return type has no type expression to resolve, so return_type
    // keeps its initial value. ReturnValues expects such a function to be reported as 'void'.
    if (declaration->return_type()) function->return_type = m.resolver.ResolveTypeExpression(declaration->return_type());
    // Has to be in place before the body is resolved, because return statements are checked
    // against this function's return type and discard is recorded on it.
    m.resolver.set_current_function(function);
    body = declaration->body();
    m.Mark();
  }
  // A module-scope var of `type_name`'s type in `space` with `access`.
  void Var(const std::string& name, AddressSpace space, Access access) {
    const AstVariable* variable = m.Variable(name);
    // The declared type is resolved first, since Declare takes a resolved type. The null argument
    // goes with the runtime stage: the variable has no constant value.
    SemanticGlobalVariable* global = m.Declare(name, m.resolver.ResolveTypeExpression(variable->type()),
                                               EvaluationStage::kRuntime, nullptr, space);
    // The Declare call carries an address space but no access mode, so the mode is set separately,
    // before any statement refers to the variable.
    global->access = access;
    m.Mark();
  }
  // Returns null when the body is refused. Warnings alone leave the result non-null, so tests that
  // care about them compare the texts as well.
  const SemanticStatement* Resolve() {
    // The body is marked by hand because ResolveStatement is entered directly here. The check does
    // not abort, so resolution still runs after a failure.
    EXPECT_TRUE(m.resolver.MarkNodeResolved(body));
    return m.resolver.ResolveStatement(body);
  }
  // Semantic node of the i-th top-level statement of the body. Nested statements are not counted;
  // tests reach those through the syntax tree.
  const SemanticStatement* At(size_t i) { return CastTo<SemanticStatement>(m.Semantic(body->statements()[i])); }

  Module m;
  SemanticFunction* function = nullptr;
  const AstBlockStatement* body = nullptr;
};

std::string Fn(const std::string& statements, const std::string& signature = "fn f()") {
  return signature + " {\n" + statements + "\n}";
}

TEST(StatementTest, BehavioursOfControlFlow) {
  struct Case {
    const char* body;
    StatementBehaviors behaviors;  // of the first statement
  };
  // A loop or switch absorbs the break aimed at it and yields Next, while a return passes through.
  // An if without else adds Next for the path not taken, hence R | N, and loses it once both
  // branches return.
  const Case cases[] = {
      {"loop { break; }", N},
      {"loop { return; }", R},
      {"for (; c;) {}", N},
      {"while c {}", N},
      {"if c { return; }", R | N},
      {"if c { return; } else { return; }", R},
      {"switch 1 { case 1: { break; } default: { break; } }", N},
      {"switch 1 { default: { return; } }", R},
      {"loop { if c { break; } continue; }", N},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A let is not a constant expression, so c stands for a condition whose value is unknown while
    // resolving.
    Body f(Fn(std::string("let c = true;\n") + c.body));
    ASSERT_NE(f.Resolve(), nullptr) << ::testing::PrintToString(f.m.texts());
    // Index 1 is the snippet itself; index 0 is the let placed in front of it.
    EXPECT_EQ(f.At(1)->behaviors, c.behaviors);
  }
  // The body of `loop { break; }` itself only breaks.
  Body f(Fn("loop { break; }"));
  ASSERT_NE(f.Resolve(), nullptr);
  const auto* loop = static_cast<const AstLoopStatement*>(f.body->statements()[0]);
  const auto* block = CastTo<SemanticLoopBodyBlock>(f.m.Semantic(loop->body()));
  ASSERT_NE(block, nullptr);
  // The same loop yields Next in the table above, so Break has to stay visible on the body block
  // and be removed only on the loop.
  EXPECT_EQ(block->behaviors, B);
  EXPECT_EQ(block->parent, f.At(0));
}

TEST(StatementTest, LoopsThatNeverExitFailAtTheirFirstCharacter) {
  // A continue is no way out: it leads back into the loop, so the third case fails just as the
  // empty loop does.
  const char* cases[][2] = {
      {"for (;;) {}", "3:1: for-loop does not exit"},
      {"loop {}", "3:1: loop does not exit"},
      {"loop { continue; }", "3:1: loop does not exit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    Body f(Fn(std::string("let x = 1;\n") + c[0]));
    EXPECT_EQ(f.Resolve(), nullptr);
    EXPECT_EQ(f.m.texts(), (Texts{c[1]}));
    const Diagnostic& error = f.m.parsed.diagnostics().back();
    // The expected text shows only where the error starts. This checks that the range is also
    // empty, a point at the statement's start and not a span over the whole loop.
    EXPECT_EQ(error.source.range.begin, error.source.range.end);
  }
}

TEST(StatementTest, ConditionsMustBeBool) {
  // Unsuffixed literals are named by their abstract types, so the check sees the condition before
  // it is turned into a concrete type. Each position is that of the condition, not of the
  // statement.
  const char* cases[][2] = {
      {"if 1 {}", "3:4: if statement condition must be bool, got 'abstract-int'"},
      {"while 1.5 {}", "3:7: while condition must be bool, got 'abstract-float'"},
      {"for (; 1u;) {}", "3:8: for-loop condition must be bool, got 'u32'"},
      {"loop { continuing { break if 1; } }", "3:30: break-if statement condition must be bool, got 'abstract-int'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    Body f(Fn(std::string("let x = 1;\n") + c[0]));
    EXPECT_EQ(f.Resolve(), nullptr);
    EXPECT_EQ(f.m.texts(), (Texts{c[1]}));
  }
}

// Wraps inner in the given number of blocks with no spaces, so Nested(2, "x") gives "{{x}}" and
// inner starts at column blocks + 1.
std::string Nested(int blocks, const std::string& inner) {
  std::string text;
  for (int i = 0; i < blocks; ++i) text += "{";
  text += inner;
  for (int i = 0; i < blocks; ++i) text += "}";
  return text;
}

TEST(StatementTest, NestingStopsAtLevel127) {
  // The function body is level 1, the 125 blocks are levels 2 to 126, and the return is level 127,
  // the last one allowed.
  Body deep(Fn(Nested(125, "return;")));
  EXPECT_NE(deep.Resolve(), nullptr) << ::testing::PrintToString(deep.m.texts());

  Body deeper(Fn(Nested(126, "return;")));
  EXPECT_EQ(deeper.Resolve(), nullptr);
  // One more block puts the return at level 128. Column 127 is simply where it stands after 126
  // braces; that it equals the limit is a coincidence.
  EXPECT_EQ(deeper.m.texts(), (Texts{"2:127: statement nesting depth / chaining depth limit of 127 exceeded"}));
}

TEST(StatementTest, SwitchSelectorsAndTheirRules) {
  {
    // The selector 3 and the case 1 are abstract, and 2u is u32, so the one concrete type among
    // them decides and all three become u32.
    Body f(Fn("switch 3 { case 1, 2u: {} default: {} }"));
    ASSERT_NE(f.Resolve(), nullptr) << ::testing::PrintToString(f.m.texts());
    const auto* statement = static_cast<const AstSwitchStatement*>(f.body->statements()[0]);
    const auto* condition = CastTo<SemanticValueExpression>(f.m.Semantic(statement->selector()));
    ASSERT_NE(condition, nullptr);
    EXPECT_EQ(condition->type, f.m.types().U32());
    const auto* node = CastTo<SemanticSwitchStatement>(f.At(0));
    ASSERT_EQ(node->cases.size(), 2u);
    ASSERT_EQ(node->cases[0]->selectors.size(), 2u);
    EXPECT_EQ(node->cases[0]->selectors[0]->value->Type(), f.m.types().U32());
    // A default is kept as a selector without a value, so code that walks the selectors must
    // expect null here.
    EXPECT_EQ(node->cases[1]->selectors[0]->value, nullptr);
  }
  // Columns are the snippet, the error and an optional note. Duplicates are reported at the second
  // occurrence with a note at the first, and values are printed in the switch's type: -1 for i32,
  // 4294967295 for u32.
  const char* cases[][3] = {
      {"switch 1.5f { default: {} }", "3:8: switch statement selector expression must be of a scalar integer type",
       nullptr},
      {"switch x { case -1, -1: {} default: {} }", "3:21: duplicate switch case '-1'",
       "3:17: note: previous case declared here"},
      {"switch 1u { case 4294967295, 4294967295: {} default: {} }", "3:30: duplicate switch case '4294967295'",
       "3:18: note: previous case declared here"},
      {"switch x { default: {} case 1, default: {} }", "3:32: switch statement must have exactly one default clause",
       "3:12: note: previous default case"},
      {"switch x { case 1: {} }", "3:1: switch statement must have a default clause", nullptr},
      {"switch x { case x: {} default: {} }", "3:17: case selector must be a constant expression", nullptr},
      {"switch x { case true: {} default: {} }", "3:17: case selector must be an expression of type 'i32' or 'u32'",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    // x serves as an i32 selector that is not constant: it is accepted after switch but refused
    // after case.
    Body f(Fn(std::string("let x = 1;\n") + c[0]));
    EXPECT_EQ(f.Resolve(), nullptr);
    Texts expected{c[1]};
    if (c[2]) expected.push_back(c[2]);
    EXPECT_EQ(f.m.texts(), expected);
  }
}

TEST(StatementTest, SwitchClauseLimit) {
  for (int clauses : {16383, 16384}) {
    std::string text = "switch 0 {";
    // Makes clauses - 1 numbered cases, and the default appended below completes the count. For
    // 16383 that is cases 0 to 16381 plus the default, so the default counts towards the limit.
    for (int i = 0; i + 1 < clauses; ++i) text += " case " + std::to_string(i) + ": {}";
    text += " default: {} }";
    Body f(Fn(text));
    const bool resolved = f.Resolve() != nullptr;
    EXPECT_EQ(resolved, clauses == 16383);
    if (!resolved) {
      // The message counts selectors, not clauses. The two agree here because every clause has
      // exactly one selector.
      EXPECT_EQ(f.m.texts(), (Texts{"2:1: switch statement has 16384 case selectors, max is 16383"}));
    }
  }
}

TEST(StatementTest, PlacementOfBreakContinueAndBreakIf) {
  struct Case {
    const char* body;
    Texts errors;  // empty: valid
  };
  // A continue or return directly in a continuing block gives the error alone; one nested deeper
  // also gets a note pointing at the block. A switch takes the break inside it but not a continue,
  // which belongs to the enclosing loop.
  const Case cases[] = {
      {"switch 1 { default: { break; } }", {}},
      {"loop { if true { break; } }", {}},
      {"break;", {"3:1: break statement must be in a loop or switch case"}},
      {"loop { continuing { if true { break; } } }",
       {"3:31: `break` must not be used to exit from a continuing block. Use `break if` instead."}},
      {"loop { continuing { break if true; } }", {}},
      {"loop { continuing { break if true; let y = 1; } }",
       {"3:21: break-if must be the last statement in a continuing block", "3:19: note: see continuing block here"}},
      {"loop { continuing { continue; } }", {"3:21: continuing blocks must not contain a continue statement"}},
      {"loop { continuing { if true { continue; } } }",
       {"3:31: continuing blocks must not contain a continue statement", "3:19: note: see continuing block here"}},
      {"loop { switch 1 { default: { continue; } } continuing { break if true; } }", {}},
      {"continue;", {"3:1: continue statement must be in a loop"}},
      // A break that only leaves a switch inside a continuing block is fine.
      {"loop { continuing { switch 1 { default: { break; } } break if true; } }", {}},
      {"loop { continuing { return; } }", {"3:21: continuing blocks must not contain a return statement"}},
      {"loop { continuing { if true { return; } } }",
       {"3:31: continuing blocks must not contain a return statement", "3:19: note: see continuing block here"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Body f(Fn(std::string("let x = 1;\n") + c.body));
    const bool resolved = f.Resolve() != nullptr;
    // Success is derived from the list, so a valid case must produce no diagnostics at all, not
    // even a warning.
    EXPECT_EQ(resolved, c.errors.empty());
    EXPECT_EQ(f.m.texts(), c.errors);
  }
}

TEST(StatementTest, UnreachableStatementsAreReportedOnce) {
  Body warned(Fn("return;\nlet a = 1;\nlet b = 2;"));
  EXPECT_NE(warned.Resolve(), nullptr);
  // Both lets follow the return, but only the first is reported, otherwise one early return would
  // flood the output. The body still resolves, since this is a warning by default.
  EXPECT_EQ(warned.m.texts(), (Texts{"3:1: code is unreachable"}));
  EXPECT_EQ(warned.m.parsed.diagnostics().back().severity, DiagnosticSeverity::kWarning);
  EXPECT_FALSE(warned.At(1)->is_reachable);
  EXPECT_TRUE(warned.At(0)->is_reachable);

  Body refused("diagnostic(error, pelvanta.unreachable_code);\n" + Fn("return;\nlet a = 1;\nlet b = 2;"));
  // The directive is a module-scope declaration: resolve it as the module would.
  for (const AstNode* declaration : refused.m.resolver.dependencies().ordered_declarations) {
    if (const auto* directive = CastTo<AstDiagnosticDirective>(declaration)) {
      // Has to happen before Resolve, because the severity in force when the unreachable statement
      // is met decides between a warning and a failure.
      refused.m.resolver.validator().SetSeverity(directive->control());
    }
  }
  EXPECT_EQ(refused.Resolve(), nullptr);
  EXPECT_EQ(refused.m.texts(), (Texts{"4:1: code is unreachable"}));
  EXPECT_TRUE(refused.m.parsed.diagnostics().back().IsError());
}

TEST(StatementTest, AssignmentTargets) {
  struct Case {
    const char* body;
    Texts errors;
  };
  // Errors about what a name is (let, const or parameter) point at the name. Errors about the
  // reference or value type point at the operator: in "ro = 1;" column 4 is the equals sign, and
  // in "ro++;" column 3 is the increment.
  const Case cases[] = {
      {"let a = 1; a = 2;",
       {"3:12: cannot assign to let 'a'", "3:12: note: 'let' variables are immutable", "3:5: note: let 'a' declared here"}},
      {"p = 2;", {"3:1: cannot assign to parameter 'p'", "3:1: note: parameters are immutable",
                  "2:6: note: parameter 'p' declared here"}},
      {"const k = 1; k = 2;",
       {"3:14: cannot assign to const 'k'", "3:14: note: 'const' variables are immutable",
        "3:7: note: const 'k' declared here"}},
      {"ro = 1;", {"3:4: cannot store into a read-only type 'ref<storage, i32, read>'"}},
      {"var v = 1u; v += 1u;", {}},
      {"var f = 1.0; f += 1;", {}},
      {"var f = 1.0; f++;", {"3:14: increment statement can only be applied to an integer scalar"}},
      {"p++;", {"3:1: cannot modify function parameter", "2:6: note: 'p' is declared here:"}},
      {"ro++;", {"3:3: cannot modify read-only type 'ref<storage, i32, read>'"}},
      {"var v = 1u; v = 1.5f;", {"3:15: cannot assign 'f32' to 'ref<function, u32, read_write>'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Body f("var<storage> ro: i32;\n" + Fn(c.body, "fn f(p: i32)"));
    f.Var("ro", AddressSpace::kStorage, Access::kRead);
    const bool resolved = f.Resolve() != nullptr;
    EXPECT_EQ(resolved, c.errors.empty());
    EXPECT_EQ(f.m.texts(), c.errors);
  }
}

TEST(StatementTest, CompoundAssignmentTakesTheOperatorsSecondParameterType) {
  Body f(Fn("var v = 1u;\nv += 1;"));
  ASSERT_NE(f.Resolve(), nullptr) << ::testing::PrintToString(f.m.texts());
  const auto* statement = static_cast<const AstCompoundAssignmentStatement*>(f.body->statements()[1]);
  const auto* rhs = CastTo<SemanticValueExpression>(f.m.Semantic(statement->rhs()));
  ASSERT_NE(rhs, nullptr);
  // The literal 1 starts as an abstract integer and must end as u32, the type the addition wants
  // on its right-hand side.
  EXPECT_EQ(rhs->type, f.m.types().U32());
  ASSERT_FALSE(f.m.resolver.stores().empty());
  // A compound assignment reads and writes its target; the recorded store must refer to the
  // left-hand expression itself.
  EXPECT_EQ(f.m.resolver.stores().back()->declaration, statement->lhs());
}

TEST(StatementTest, PhonyAssignments) {
  struct Case {
    const char* body;
    const char* error;  // null: valid
  };
  // Textures, samplers and pointers are accepted although a plain variable could not hold all of
  // them. The runtime-sized array is refused because it is not constructible, and the error points
  // at the value, not at the underscore.
  const Case cases[] = {
      {"_ = 1.5;", nullptr},
      {"_ = t;", nullptr},
      {"_ = s;", nullptr},
      {"var v = 1; _ = &v;", nullptr},
      {"_ = a;", "6:5: cannot assign 'array<f32>' to '_'. '_' can only be assigned a constructible, pointer, "
                 "texture or sampler type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Body f("var t: texture_2d<f32>;\nvar s: sampler;\nvar<storage> a: array<f32>;\n\n" + Fn(c.body));
    f.Var("t", AddressSpace::kHandle, Access::kRead);
    f.Var("s", AddressSpace::kHandle, Access::kRead);
    f.Var("a", AddressSpace::kStorage, Access::kRead);
    const bool resolved = f.Resolve() != nullptr;
    EXPECT_EQ(resolved, c.error == nullptr);
    EXPECT_EQ(f.m.texts(), c.error ? Texts{c.error} : Texts{});
  }
  // The phony keeps the abstract type and stores nothing.
  Body f(Fn("_ = 1.5;"));
  ASSERT_NE(f.Resolve(), nullptr);
  const auto* statement = static_cast<const AstAssignmentStatement*>(f.body->statements()[0]);
  EXPECT_EQ(CastTo<SemanticValueExpression>(f.m.Semantic(statement->rhs()))->type, f.m.types().AbstractFloat());
  EXPECT_TRUE(f.m.resolver.stores().empty());
}

TEST(StatementTest, ReturnValues) {
  struct Case {
    const char* signature;
    const char* body;
    const char* error;
  };
  // Only abstract values convert: 1 fits f32, while 1.5f is already f32 and cannot become i32. In
  // a function without a result the literal is reported as 'i32', so it is made concrete before
  // the message is written.
  const Case cases[] = {
      {"fn f() -> f32", "return 1;", nullptr},
      {"fn f()", "return;", nullptr},
      {"fn f() -> i32", "return 1.5f;",
       "2:1: return statement type must match its function return type, returned 'f32', expected 'i32'"},
      {"fn f() -> i32", "return;",
       "2:1: return statement type must match its function return type, returned 'void', expected 'i32'"},
      {"fn f()", "return 1;",
       "2:1: return statement type must match its function return type, returned 'i32', expected 'void'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Body f(Fn(c.body, c.signature));
    const bool resolved = f.Resolve() != nullptr;
    EXPECT_EQ(resolved, c.error == nullptr);
    EXPECT_EQ(f.m.texts(), c.error ? Texts{c.error} : Texts{});
  }
}

TEST(StatementTest, DeclarationsDiscardsAndContinues) {
  Body f(Fn("loop {\nlet a = 1;\nif a == 1 { continue; }\nvar b = 2;\ncontinue;\ncontinuing { break if true; }\n}\n"
            "discard;\ndiscard;",
            "@fragment fn f()"));
  ASSERT_NE(f.Resolve(), nullptr) << ::testing::PrintToString(f.m.texts());
  const auto* loop = static_cast<const AstLoopStatement*>(f.body->statements()[0]);
  const auto* body = CastTo<SemanticLoopBodyBlock>(f.m.Semantic(loop->body()));
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->locals.size(), 2u);
  // The first continue is the one inside the if, after a and before b. The later, unconditional
  // continue must not replace it.
  EXPECT_EQ(body->first_continue_index, 1u);
  EXPECT_EQ(body->first_continue, static_cast<const AstIfStatement*>(loop->body()->statements()[1])->body()->statements()[0]);
  const auto* continuing = CastTo<SemanticContinuingBlock>(f.m.Semantic(loop->continuing()));
  ASSERT_NE(continuing, nullptr);
  // The continuing block hangs under the loop's body block and not directly under the loop, which
  // matches its view of the names declared in that body.
  EXPECT_EQ(continuing->parent, body);
  // Statement 1 is the first of two discards; the second must leave the recorded one alone.
  EXPECT_EQ(f.function->discard, f.At(1));
}

TEST(StatementTest, CaseClauseOutsideASwitchAndOtherAttributes) {
  Body f(Fn("switch 1 { default: {} }"));
  const auto* clause = static_cast<const AstSwitchStatement*>(f.body->statements()[0])->cases()[0];
  // Passes the clause straight to ResolveStatement, skipping the switch that would normally handle
  // it, because the grammar gives no way to write a stray case.
  EXPECT_EQ(f.m.resolver.ResolveStatement(clause), nullptr);
  EXPECT_EQ(f.m.texts(), (Texts{"2:12: case statement can only be used inside a switch statement"}));

  Body must_use(Fn("@must_use loop { break; }"));
  EXPECT_EQ(must_use.Resolve(), nullptr);
  // Column 2 is the attribute's name, just after the at sign.
  EXPECT_EQ(must_use.m.texts(), (Texts{"2:2: @must_use is not valid for loop statements"}));
}

TEST(StatementTest, DiagnosticControls) {
  const AstNode* block_node = nullptr;
  {
    Body f(Fn("@diagnostic(off, derivative_uniformity) { let a = 1; }\nlet b = 2;"));
    ASSERT_NE(f.Resolve(), nullptr) << ::testing::PrintToString(f.m.texts());
    block_node = f.body->statements()[0];
    const DiagnosticRuleName rule{"", "derivative_uniformity"};
    // Falls back to kInfo when the rule is not listed. None of the checks below expect that value,
    // so a missing entry fails them too.
    auto severity_of = [&](const SemanticStatement* s) {
      for (const DiagnosticControl& c : *s->severities) {
        if (c.rule_name == rule) return c.severity;
      }
      return RuleSeverity::kInfo;
    };
    const auto* inner = CastTo<SemanticStatement>(f.m.Semantic(static_cast<const AstBlockStatement*>(block_node)->statements()[0]));
    EXPECT_EQ(severity_of(f.At(0)), RuleSeverity::kOff);
    EXPECT_EQ(severity_of(inner), RuleSeverity::kOff);
    // The attribute covers its block and what is inside it, so the sibling after the block is back
    // at the rule's default, error.
    EXPECT_EQ(severity_of(f.At(1)), RuleSeverity::kError);
    EXPECT_EQ(*f.m.resolver.validator().SeverityOf(rule), RuleSeverity::kError);
    // The scope opened for the block must be closed again, or its severity would leak into
    // whatever is resolved next.
    EXPECT_EQ(f.m.resolver.validator().ScopeDepth(), 1u);
  }
  struct Case {
    const char* attribute;
    Texts diagnostics;
    // Kept apart from the texts because an unrecognized rule is reported and yet does not fail the
    // body.
    bool resolves;
  };
  // Repeating a rule with the same severity is allowed; a different severity is a conflict. A rule
  // under an unknown category is skipped silently, while a known category has its rule names
  // checked, with a suggestion only when a close name exists.
  const Case cases[] = {
      {"@diagnostic(warning, derivative_uniformity_typo)",
       {"2:22: unrecognized diagnostic rule 'derivative_uniformity_typo'\nDid you mean 'derivative_uniformity'?\n"
        "Possible values: 'derivative_uniformity', 'subgroup_uniformity'"},
       true},
      {"@diagnostic(off, pelvanta.unreachable_cod)",
       {"2:18: unrecognized diagnostic rule 'pelvanta.unreachable_cod'\nDid you mean 'pelvanta.unreachable_code'?\n"
        "Possible values: 'pelvanta.unreachable_code'"},
       true},
      {"@diagnostic(error, other_vendor.some_rule)", {}, true},
      {"@diagnostic(off, derivative_uniformity) @diagnostic(off, derivative_uniformity)", {}, true},
      {"@diagnostic(off, derivative_uniformity) @diagnostic(info, derivative_uniformity)",
       {"2:59: conflicting diagnostic attribute", "2:18: note: severity of 'derivative_uniformity' set to 'off' here"},
       false},
      {"@diagnostic(off, derivative_uniformity) @diagnostic(info, pelvanta.derivative_uniformity)",
       {"2:59: unrecognized diagnostic rule 'pelvanta.derivative_uniformity'\nPossible values: "
        "'pelvanta.unreachable_code'"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    Body f(Fn(std::string(c.attribute) + " {}"));
    EXPECT_EQ(f.Resolve() != nullptr, c.resolves);
    EXPECT_EQ(f.m.texts(), c.diagnostics);
  }
}

TEST(StatementTest, DiagnosticDirectives) {
  {
    Parsed parsed("diagnostic(off, derivative_uniformity);\ndiagnostic(error, derivative_uniformity);");
    // Directives are handled at module scope, so this runs the whole program and not a single
    // body.
    EXPECT_FALSE(ResolveProgram(*parsed.builder));
    EXPECT_EQ(parsed.Texts(), (Texts{"2:19: conflicting diagnostic directive",
                                     "1:17: note: severity of 'derivative_uniformity' set to 'off' here"}));
  }
  // With and without a category are different rules; other categories are ignored.
  Parsed parsed("diagnostic(off, pelvanta.unreachable_code);\ndiagnostic(error, unreachable_code);\n"
                "diagnostic(info, elsewhere.unreachable_code);");
  EXPECT_TRUE(ResolveProgram(*parsed.builder));
  ASSERT_EQ(parsed.Texts().size(), 1u);
  // The first 50 characters end inside the rule name, which leaves the suggestions that follow it
  // unchecked.
  EXPECT_EQ(parsed.Texts()[0].substr(0, 50), "2:19: unrecognized diagnostic rule 'unreachable_co");
  const SemanticModule* module = parsed.builder->Semantic();
  ASSERT_NE(module, nullptr);
  bool off = false;
  for (const DiagnosticControl& c : module->severities) {
    // Category, name and severity must all match, so the entry from the directive without a
    // category cannot satisfy this by accident.
    off = off || (c.rule_name == DiagnosticRuleName{"pelvanta", "unreachable_code"} && c.severity == RuleSeverity::kOff);
  }
  EXPECT_TRUE(off);
}

TEST(StatementTest, DuplicateAttributes) {
  Parsed parsed("@vertex @vertex fn f() -> @builtin(position) vec4f { return vec4f(); }");
  Resolver resolver(*parsed.builder);
  // The parser and the resolver's constructor share this diagnostics list, so only entries added
  // by the call below are compared.
  const size_t before = parsed.diagnostics().size();
  EXPECT_FALSE(resolver.validator().CheckDuplicateAttributes(parsed.Function(0)->attributes()));
  const Texts all = parsed.Texts();
  EXPECT_EQ(Texts(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (Texts{"1:10: duplicate vertex attribute", "1:2: note: first attribute declared here"}));
}

}  // namespace
}  // namespace shc
