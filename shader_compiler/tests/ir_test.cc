/*
 * Builds small IR modules through an IrBuilder and checks cloning, use tracking, block traversal,
 * removal, validation and text output. The fixture holds one module and one builder bound to it.
 * The builder writes at a current insertion point, so a test must move that point into a block
 * before adding instructions there, and a block needs a terminator before the module can validate.
 * Validation is reduced to one string, empty for a valid module, so a test edits the module and
 * compares that string before and after. The table of broken modules uses a new module for each
 * case instead of the fixture's.
 */
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/ir/ir.h"

namespace shc {
namespace {

// The first error's message, or "" for a valid module.
std::string FirstErrorOf(const IrModule& module) {
  // The text passed here comes back as the first diagnostic, ahead of the actual errors, so it
  // works as a heading.
  IrValidationResult result = ValidateIrModule(module, "checking test module");
  if (result.ok) return "";
  const auto& list = result.diagnostics.diagnostics();
  // A failed validation must carry at least the heading at index 0 and one error at index 1.
  EXPECT_GE(list.size(), 2u);
  EXPECT_EQ(list[0].message, "checking test module");
  // EXPECT_GE records a failure without leaving the function, so the size is tested again before
  // index 1 is read. Later errors are ignored, which is why a test with two faults sees just the
  // first.
  return list.size() > 1 ? list[1].message : "";
}

// The accessors return types from the module's own type manager. Types are unique per manager, so
// pointer comparison is enough to tell whether two values have the same type.
class IrTest : public ::testing::Test {
 protected:
  IrTest() : b(module) {}

  const ShaderType* f32() { return module.types().F32(); }
  const ShaderType* i32() { return module.types().I32(); }
  const ShaderType* u32() { return module.types().U32(); }
  const ShaderType* Void() { return module.types().Void(); }

  std::string FirstError() { return FirstErrorOf(module); }

  // Must stay declared before b: members are initialised in declaration order, and b is
  // constructed from this module.
  IrModule module;
  IrBuilder b;
};

// Cloning an instruction also makes a new result value. The name is carried over to that result
// when there is one, and the operands stay as they are when they are constants.
TEST_F(IrTest, CloneCopiesNamesOnlyWhenPresent) {
  IrFunction* f = b.Function("f", Void());
  b.SetInsertionPoint(f->body());
  IrLet* named = b.Let("x", b.ConstantI32(1));
  // An empty name is recorded as no name at all, so NameOf gives kIrNoNameId instead of a symbol
  // with empty text.
  IrLet* unnamed = b.Let("", b.ConstantI32(2));
  b.Return(f);

  IrCloneContext context(module);
  // Taken before the clones, so the difference of 2 shows that each clone adds exactly one
  // instruction to the module.
  const uint64_t before = module.instruction_count();
  IrInstruction* named_copy = CloneIrObject(named, context);
  IrInstruction* unnamed_copy = CloneIrObject(unnamed, context);
  EXPECT_EQ(module.instruction_count(), before + 2);
  EXPECT_EQ(SymbolName(module.NameOf(named_copy->Result())), "x");
  EXPECT_EQ(module.NameOf(unnamed_copy->Result()).id, kIrNoNameId);
  EXPECT_NE(named_copy->Result(), named->Result());
  // The copy's operand is the same constant, and the constant now has a use from the copy too.
  EXPECT_EQ(named_copy->Operand(0), named->Operand(0));
  // The two uses are operand 0 of the original let and operand 0 of its copy. A clone that stored
  // the operand without registering the use would leave the count at 1.
  EXPECT_EQ(named->Operand(0)->Uses().Count(), 2u);

  IrFunctionParam* param = b.FunctionParam("", f32());
  // Parameters go through the context instead of CloneIrObject, and the same rule for missing
  // names holds there.
  EXPECT_EQ(module.NameOf(context.Clone(param)).id, kIrNoNameId);
}

// Everything that a function's body refers to inside the function must point into the copy
// afterwards: parameters, the results of nested instructions, and the targets of exits and
// returns. A reference left on the original would tie the two functions together.
TEST_F(IrTest, CloneFunctionRemapsItsBodyAndControlTargets) {
  IrFunction* f = b.Function("f", i32());
  IrFunctionParam* p = b.FunctionParam("p", i32());
  f->SetParams({p});
  f->return_location = 2;
  b.SetInsertionPoint(f->body());
  IrIf* control = b.If(b.ConstantBool(true));
  // With this result in place, both branches must leave the if with one i32 value each. The true
  // block passes the parameter and the false block the constant 0.
  IrInstructionResult* merged = b.AddResult(control, i32());
  // The insertion point is still in the function body, so the return lands after the if. The two
  // inner blocks are filled afterwards by moving the point into them.
  b.Return(f, merged);
  b.SetInsertionPoint(control->true_block);
  b.ExitIf(control, {p});
  b.SetInsertionPoint(control->false_block);
  b.ExitIf(control, {b.ConstantI32(0)});
  // Checked before cloning, so that an error found at the end can be put down to the copy.
  ASSERT_EQ(FirstError(), "");

  IrCloneContext context(module);
  IrFunction* copy = static_cast<IrFunction*>(CloneIrObject(f, context));
  // The copy is added to the module's function list here, so the last validation covers it along
  // with the original. Both functions bear the name f, and validation accepts that.
  module.functions().push_back(copy);
  EXPECT_EQ(SymbolName(module.NameOf(copy)), "f");
  EXPECT_EQ(copy->return_location, 2u);
  ASSERT_EQ(copy->params().size(), 1u);
  EXPECT_NE(copy->params()[0], p);
  // The constants are operands, not instructions, so the if is the first instruction of the body,
  // as it is in the original.
  IrIf* copied_if = CastTo<IrIf>(copy->body()->front());
  ASSERT_NE(copied_if, nullptr);
  // The exit names the instruction it leaves. In the copy that must be the copied if, because an
  // exit is refused when it is not inside its target.
  EXPECT_EQ(CastTo<IrExitIf>(copied_if->true_block->front())->target, copied_if);
  EXPECT_EQ(copied_if->true_block->front()->Operand(0), copy->params()[0]);
  EXPECT_EQ(CastTo<IrReturn>(copy->body()->back())->target, copy);
  EXPECT_EQ(copy->body()->back()->Operand(0), copied_if->Result());
  EXPECT_EQ(FirstError(), "");
}

// The callback rewrites operands while the uses are being visited, so the set of uses shrinks
// during the visit. Each use that existed at the start must still be seen once, with none skipped
// or repeated.
TEST_F(IrTest, ForEachUseVisitsEveryOriginalUseOnceWhileOperandsChange) {
  IrFunction* f = b.Function("f", Void());
  b.SetInsertionPoint(f->body());
  IrConstant* one = b.ConstantI32(1);
  IrConstant* two = b.ConstantI32(2);
  IrBinary* add = b.Binary(BinaryOp::kAdd, i32(), one, one);
  IrLet* let = b.Let("l", one);
  b.Return(f);
  std::vector<IrUsage> seen;
  ForEachUse(one, [&](IrUsage use) {
    seen.push_back(use);
    // SetOperand keeps the use sets in step: it takes this use away from one and adds it to two.
    use.instruction->SetOperand(use.index, two);
  });
  // A use is a pair of instruction and operand index. The add reads the constant at indices 0 and
  // 1, which makes two uses, and the let makes the third.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(one->IsUsed());
  EXPECT_EQ(two->Uses().Count(), 3u);
  EXPECT_EQ(add->Operand(0), two);
  EXPECT_EQ(add->Operand(1), two);
  EXPECT_EQ(let->Operand(0), two);
  EXPECT_EQ(FirstError(), "");
}

// The callback is asked once for each use and returns the value to put there, so it could choose a
// different replacement for each one.
TEST_F(IrTest, ReplaceAllUsesMovesEveryUseAndSkipsUnusedValues) {
  IrFunction* f = b.Function("f", Void());
  b.SetInsertionPoint(f->body());
  IrConstant* one = b.ConstantI32(1);
  IrConstant* two = b.ConstantI32(2);
  IrConstant* unused = b.ConstantI32(3);
  IrBinary* mul = b.Binary(BinaryOp::kMultiply, i32(), one, one);
  b.Return(f);
  int calls = 0;
  ReplaceAllUses(unused, [&](IrUsage) {
    ++calls;
    return two;
  });
  // A value without uses gives the callback nothing to decide, so it is not called.
  EXPECT_EQ(calls, 0);
  ReplaceAllUses(one, [&](IrUsage use) {
    ++calls;
    EXPECT_EQ(use.instruction, mul);
    return two;
  });
  // The counter still stood at 0 after the unused value, so the 2 comes from operands 0 and 1 of
  // the multiplication.
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(one->IsUsed());
  EXPECT_EQ(mul->Operand(0), two);
  EXPECT_EQ(mul->Operand(1), two);
}

// The blocks built here have no terminators. That is fine because this test walks them and does
// not validate the module.
TEST_F(IrTest, ForEachBlockVisitsBlocksInFieldOrderSkippingEmptySlots) {
  IrFunction* f = b.Function("f", Void());
  b.SetInsertionPoint(f->body());
  // Without an initializer the first slot of the loop is empty. The walk must pass over it without
  // handing the callback a null block.
  IrLoop* loop = b.Loop(/*with_initializer=*/false);
  std::vector<IrBlock*> visited;
  ForEachBlock(loop, [&](IrBlock* block) { visited.push_back(block); });
  EXPECT_EQ(visited, (std::vector<IrBlock*>{loop->body, loop->continuing}));

  IrLoop* full = b.Loop(/*with_initializer=*/true);
  visited.clear();
  ForEachBlock(full, [&](IrBlock* block) { visited.push_back(block); });
  EXPECT_EQ(visited, (std::vector<IrBlock*>{full->initializer, full->body, full->continuing}));

  IrIf* control = b.If(b.ConstantBool(false));
  // Clearing the slot by hand gives an if with a single block, so the visit is expected to yield
  // just the true block.
  control->false_block = nullptr;
  visited.clear();
  ForEachBlock(control, [&](IrBlock* block) { visited.push_back(block); });
  EXPECT_EQ(visited, (std::vector<IrBlock*>{control->true_block}));

  IrSwitch* sw = b.Switch(b.ConstantI32(0));
  IrBlock* first = b.AddCase(sw, {module.constants().CreateI32(i32(), 1)});
  // A case with no selectors is still a block of the switch and is visited in the order in which
  // it was added.
  IrBlock* fallback = b.AddCase(sw, {});
  visited.clear();
  ForEachBlock(sw, [&](IrBlock* block) { visited.push_back(block); });
  EXPECT_EQ(visited, (std::vector<IrBlock*>{first, fallback}));
}

// Destroying a control instruction must reach through nested blocks, including the loop inside the
// true block. Otherwise the parameter, which outlives the if, would keep uses from instructions
// that are gone.
TEST_F(IrTest, DestroyingAnIfRemovesTheUsesOfItsBlocks) {
  IrFunction* f = b.Function("f", Void());
  IrFunctionParam* p = b.FunctionParam("p", i32());
  f->SetParams({p});
  b.SetInsertionPoint(f->body());
  IrConstant* condition = b.ConstantBool(true);
  IrIf* control = b.If(condition);
  // Placed while the insertion point is still in the function body, so it follows the if and is
  // the one instruction left after the destruction.
  b.Return(f);
  b.SetInsertionPoint(control->true_block);
  b.Let("a", p);
  IrLoop* inner = b.Loop();
  b.ExitIf(control);
  b.SetInsertionPoint(inner->body);
  b.Let("b", p);
  b.ExitLoop(inner);
  b.SetInsertionPoint(inner->continuing);
  b.NextIteration(inner);
  b.SetInsertionPoint(control->false_block);
  b.Binary(BinaryOp::kAdd, i32(), p, p);
  b.ExitIf(control);
  // The uses are one from let a, one from let b inside the nested loop, and two from the add,
  // which reads p as both operands: 1 + 1 + 2 = 4.
  EXPECT_EQ(p->Uses().Count(), 4u);
  ASSERT_EQ(FirstError(), "");

  DestroyControlInstruction(control);
  EXPECT_FALSE(p->IsUsed());
  EXPECT_FALSE(condition->IsUsed());
  // The object can still be queried after it is destroyed; alive() reports its state, and its
  // blocks are emptied rather than left with stale contents.
  EXPECT_FALSE(control->alive());
  EXPECT_TRUE(control->true_block->IsEmpty());
  EXPECT_TRUE(control->false_block->IsEmpty());
  // The if has been unlinked from the function body too, which leaves the return. The function is
  // still valid because its body ends in that terminator.
  EXPECT_EQ(f->body()->Length(), 1u);
  EXPECT_EQ(FirstError(), "");
}

// Covers values passed along branches: the initializer enters the loop body with a starting value
// for n. Cloning must rebuild both the parameter and the list of branches that enter each block.
TEST_F(IrTest, LoopWithBlockParametersValidatesAndClonesItsBranches) {
  IrFunction* f = b.Function("f", Void());
  b.SetInsertionPoint(f->body());
  IrLoop* loop = b.Loop(/*with_initializer=*/true);
  b.Return(f);
  // The body is held as a plain IrBlock pointer, while parameters and incoming branches belong to
  // IrMultiInBlock, hence the cast here and below.
  IrBlockParam* counter = b.BlockParam(static_cast<IrMultiInBlock*>(loop->body), "n", i32());
  b.SetInsertionPoint(loop->initializer);
  // Enters the body with 0 as the value of n. The number and types of the values carried must
  // match the body's parameters.
  b.NextIteration(loop, {b.ConstantI32(0)});
  b.SetInsertionPoint(loop->body);
  IrBinary* next = b.Binary(BinaryOp::kAdd, i32(), counter, b.ConstantI32(1));
  b.Continue(loop);
  b.SetInsertionPoint(loop->continuing);
  // next is defined in the body but read in the continuing block. The validator accepts this, so
  // values of the body are visible there.
  IrBinary* done = b.Binary(BinaryOp::kGreaterThan, module.types().Bool(), next->Result(), b.ConstantI32(4));
  b.BreakIf(loop, done->Result());
  ASSERT_EQ(FirstError(), "");
  // The one branch recorded is the next_iteration in the initializer. The break_if at the end of
  // the continuing block is not counted.
  EXPECT_EQ(static_cast<IrMultiInBlock*>(loop->body)->incoming_branches.size(), 1u);

  IrCloneContext context(module);
  IrLoop* copy = static_cast<IrLoop*>(CloneIrObject(loop, context));
  // Moves the builder into the function body, so that b.block() on the next line gives that block.
  // The copied loop is not in any block until it is inserted, and it has to go before the return,
  // which must stay last.
  b.SetInsertionBefore(f->body()->back());
  b.block()->InsertBefore(f->body()->back(), copy);
  auto* copied_body = static_cast<IrMultiInBlock*>(copy->body);
  ASSERT_EQ(copied_body->params.size(), 1u);
  EXPECT_NE(copied_body->params[0], counter);
  EXPECT_EQ(SymbolName(module.NameOf(copied_body->params[0])), "n");
  ASSERT_EQ(copied_body->incoming_branches.size(), 1u);
  // The constant 0 is not an instruction, so the first instruction of the copied initializer is
  // its next_iteration. The copied body must list that one and not the original's.
  EXPECT_EQ(copied_body->incoming_branches[0], copy->initializer->front());
  EXPECT_EQ(static_cast<IrMultiInBlock*>(copy->continuing)->incoming_branches.size(), 1u);
  EXPECT_EQ(copy->body->front()->Operand(0), copied_body->params[0]);
  EXPECT_EQ(FirstError(), "");

  // A branch whose values do not fit the block's parameters is refused.
  copy->initializer->front()->SetOperand(0, b.ConstantU32(0));
  // The branch still carries one value, but it is now a u32 while n is an i32, so the check
  // compares types as well as counts.
  EXPECT_EQ(FirstError(), "next_iteration: the values carried do not match the parameters of the block it enters");
}

// Types are compared by address, so one made by another manager never equals the module's own
// version. Importing rebuilds it in the module's manager.
TEST_F(IrTest, TypesFromAnotherProgramComeInThroughTheTypeCloneContext) {
  TypeManager other;
  const ShaderType* outside = other.Vector(other.F32(), 3);
  const ShaderType* inside = module.ImportType(outside);
  EXPECT_EQ(inside, module.types().Vector(f32(), 3));
  // A type that already belongs to the module comes back as the same pointer, and null stays null,
  // so a caller need not test for either case first.
  EXPECT_EQ(module.ImportType(inside), inside);
  EXPECT_EQ(module.ImportType(nullptr), nullptr);
}

TEST_F(IrTest, InsertBeforeAndRemoveKeepTheList) {
  IrFunction* f = b.Function("f", Void());
  b.SetInsertionPoint(f->body());
  IrReturn* ret = b.Return(f);
  // The insertion point stays in front of the return, so successive instructions appear in the
  // order in which they were created: a, b, return.
  b.SetInsertionBefore(ret);
  IrLet* first = b.Let("a", b.ConstantI32(1));
  IrLet* second = b.Let("b", b.ConstantI32(2));
  EXPECT_EQ(f->body()->front(), first);
  EXPECT_EQ(first->next(), second);
  EXPECT_EQ(second->next(), ret);
  // Removal joins the neighbours in both directions and clears the instruction's own block
  // pointer. The object itself can still be read afterwards.
  second->Remove();
  EXPECT_EQ(first->next(), ret);
  EXPECT_EQ(ret->prev(), first);
  EXPECT_EQ(second->block(), nullptr);
  EXPECT_EQ(FirstError(), "");
}

TEST_F(IrTest, BuiltinCallsNameThemselves) {
  IrFunction* f = b.Function("f", Void());
  b.SetInsertionPoint(f->body());
  IrValue* v = b.Splat(b.ConstantF32(1.0f), 3);
  IrCoreBuiltinCall* dot = b.Call(BuiltinFn::kDot, f32(), {v, v});
  // The name is put together from a prefix for the builtin set and the function's own name, and
  // FriendlyName gives the same text for error messages.
  EXPECT_EQ(BuiltinCallName(*dot), "wgsl.dot");
  EXPECT_EQ(dot->FriendlyName(), "wgsl.dot");
  // The three fixed names of 18, 19 and 20 characters.
  EXPECT_EQ(IrUserCall().FriendlyName(), "user_function_call");
  EXPECT_EQ(IrLoadVectorElement().FriendlyName(), "load_vector_element");
  EXPECT_EQ(IrStoreVectorElement().FriendlyName(), "store_vector_element");
}

// Builds: var<private> g: f32; @compute @workgroup_size(8, 1, 1) fn main(@builtin(local_invocation_index) i: u32)
// and a fragment function returning a vec4.
TEST_F(IrTest, ComputeAndFragmentFunctionsValidateAndPrint) {
  // No insertion point has been set yet, and the expected text shows this variable at module
  // level, ahead of both functions.
  IrVar* g = b.Var("g", AddressSpace::kPrivate, f32());
  IrFunction* main = b.Function("main", Void(), IrFunction::Stage::kCompute);
  main->workgroup_size = std::array<uint32_t, 3>{8, 1, 1};
  IrFunctionParam* index = b.FunctionParam("i", u32());
  index->builtin = BuiltinValue::kLocalInvocationIndex;
  main->SetParams({index});
  b.SetInsertionPoint(main->body());
  IrLoad* load = b.Load(g->Result());
  IrConvert* converted = b.Convert(f32(), index);
  IrBinary* sum = b.Binary(BinaryOp::kAdd, f32(), load->Result(), converted->Result());
  IrIf* control = b.If(b.ConstantBool(true));
  b.Return(main);
  b.SetInsertionPoint(control->true_block);
  b.Store(g->Result(), sum->Result());
  b.ExitIf(control);
  b.SetInsertionPoint(control->false_block);
  b.ExitIf(control);

  const VectorType* vec4 = module.types().Vector(f32(), 4);
  IrFunction* frag = b.Function("frag", vec4, IrFunction::Stage::kFragment);
  // Location 0 counts as set: the printed header has @location(0), whereas main sets no location
  // and prints none.
  frag->return_location = 0;
  b.SetInsertionPoint(frag->body());
  IrConstruct* color = b.Construct(vec4, {b.ConstantF32(1.0f), b.ConstantF32(0.5f), b.ConstantF32(0.0f),
                                          b.ConstantF32(1.0f)});
  b.Return(frag, color->Result());

  EXPECT_EQ(FirstError(), "");
  // Values with names print under them, and the rest get numbers in order of appearance. The
  // numbering runs on across functions, so the first value in frag is %4 after %1 to %3 in main.
  // Constants are written in place and take no number.
  EXPECT_EQ(IrModuleToText(module),
            "%g:ptr<private, f32, read_write> = var\n"
            "%main = @compute @workgroup_size(8, 1, 1) func(%i:u32 @builtin(local_invocation_index)):void {\n"
            "  %1:f32 = load %g\n"
            "  %2:f32 = convert %i\n"
            "  %3:f32 = binary + %1, %2\n"
            "  if true [\n"
            "    true: {\n"
            "      store %g, %3\n"
            "      exit_if\n"
            "    }\n"
            "    false: {\n"
            "      exit_if\n"
            "    }\n"
            "  ]\n"
            "  return\n"
            "}\n"
            "%frag = @fragment func():vec4<f32> @location(0) {\n"
            "  %4:vec4<f32> = construct 1.0f, 0.5f, 0.0f, 1.0f\n"
            "  return %4\n"
            "}\n");
}

// Each broken module is refused with its own message.
TEST(IrValidateTest, BrokenModulesAreRefused) {
  // build receives a builder already placed in the body of a new void function, and breaks one
  // rule. message is the complete text expected as the first error.
  struct Case {
    const char* name;
    std::function<void(IrBuilder&, IrFunction*)> build;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no terminator",
       [](IrBuilder& b, IrFunction*) { b.Let("a", b.ConstantI32(1)); },
       "let: the block does not end in a terminator"},
      {"instruction after terminator",
       [](IrBuilder& b, IrFunction* f) {
         b.Return(f);
         b.Return(f);
       },
       "return: an instruction follows the terminator"},
      {"exit-if outside an if",
       [](IrBuilder& b, IrFunction* f) {
         IrIf* other = b.If(b.ConstantBool(true));
         IrBlock* body = b.block();
         b.SetInsertionPoint(other->true_block);
         b.ExitIf(other);
         b.SetInsertionPoint(other->false_block);
         b.ExitIf(other);
         b.SetInsertionPoint(body);
         // The if itself is complete, and this exit even ends the function body with a terminator.
         // What is wrong is its position: it stands after the if instead of within it.
         b.ExitIf(other);
         (void)f;
       },
       "exit_if: not inside the if it leaves"},
      {"load of a non-pointer",
       [](IrBuilder& b, IrFunction* f) {
         b.Load(b.ConstantI32(1));
         b.Return(f);
       },
       "load: the loaded value is not a pointer"},
      {"store of the wrong type",
       [](IrBuilder& b, IrFunction* f) {
         IrVar* v = b.Var("v", AddressSpace::kFunction, b.types().F32());
         b.Store(v->Result(), b.ConstantI32(1));
         b.Return(f);
       },
       "store: the stored value's type is not the pointer's store type"},
      {"value used outside its block",
       [](IrBuilder& b, IrFunction* f) {
         IrIf* control = b.If(b.ConstantBool(true));
         IrBlock* outer = b.block();
         b.SetInsertionPoint(control->true_block);
         IrLet* inner = b.Let("inner", b.ConstantI32(1));
         b.ExitIf(control);
         b.SetInsertionPoint(control->false_block);
         b.ExitIf(control);
         b.SetInsertionPoint(outer);
         // inner is defined in the true block, which may not run, so its result is not available
         // in the enclosing block.
         b.Let("outer", inner->Result());
         b.Return(f);
       },
       "let: operand 0 is used where it is not defined"},
      {"stale use set",
       [](IrBuilder& b, IrFunction* f) {
         IrLet* a = b.Let("a", b.ConstantI32(1));
         b.Return(f);
         // Adds a use behind the instruction's back: it claims operand 0 of the return, but this
         // return has no operands. The validator compares use sets with operands in order to find
         // such mismatches.
         a->Result()->AddUse(IrUsage{f->body()->back(), 0});
       },
       "the use set of 'a' lists a use that its instruction does not make"},
      {"exit value of the wrong type",
       [](IrBuilder& b, IrFunction* f) {
         IrIf* control = b.If(b.ConstantBool(true));
         // From here each exit has to carry one i32. The true block carries an f32, and the false
         // block is correct, so one exit is at fault.
         b.AddResult(control, b.types().I32());
         IrBlock* body = b.block();
         b.SetInsertionPoint(control->true_block);
         b.ExitIf(control, {b.ConstantF32(1.0f)});
         b.SetInsertionPoint(control->false_block);
         b.ExitIf(control, {b.ConstantI32(1)});
         b.SetInsertionPoint(body);
         b.Return(f);
       },
       "exit_if: the values carried out do not match the results of the if"},
      {"vector element of a scalar",
       [](IrBuilder& b, IrFunction* f) {
         IrVar* v = b.Var("v", AddressSpace::kFunction, b.types().F32());
         // v points to a single f32, so there is no element 0 to store into, although index and
         // value have fitting types.
         b.StoreVectorElement(v->Result(), b.ConstantU32(0), b.ConstantF32(1.0f));
         b.Return(f);
       },
       "store_vector_element: the operand is not a pointer to a vector"},
      {"wrong return type",
       [](IrBuilder& b, IrFunction* f) { b.Return(f, b.ConstantF32(1.0f)); },
       "return: a void function returns a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new module for each case keeps one case's broken instructions from showing up as the first
    // error of the next.
    IrModule module;
    IrBuilder b(module);
    IrFunction* f = b.Function("f", module.types().Void());
    b.SetInsertionPoint(f->body());
    c.build(b, f);
    EXPECT_EQ(FirstErrorOf(module), c.message);
  }
}

TEST_F(IrTest, WrongReturnAndCallTypesAreRefused) {
  IrFunction* callee = b.Function("callee", i32());
  IrFunctionParam* p = b.FunctionParam("p", i32());
  callee->SetParams({p});
  b.SetInsertionPoint(callee->body());
  b.Return(callee, b.ConstantU32(1));
  EXPECT_EQ(FirstError(), "return: the returned value's type is not the function's return type");

  // Repairs the callee by returning its i32 parameter. This must come before the caller is built,
  // since just the first error is reported and the old one would hide the bad call.
  callee->body()->back()->SetOperand(0, p);
  EXPECT_EQ(FirstError(), "");
  IrFunction* caller = b.Function("caller", Void());
  b.SetInsertionPoint(caller->body());
  // The argument count is right, one for one, so the message concerns the type: an f32 constant
  // for an i32 parameter.
  b.UserCall(callee, {b.ConstantF32(1.0f)});
  b.Return(caller);
  EXPECT_EQ(FirstError(), "user_function_call: argument 0 does not have the parameter's type");
}

}  // namespace
}  // namespace shc
