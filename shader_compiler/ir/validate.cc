// The IR checker and the IR text form.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader_compiler/const_eval/evaluator.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/ir/ir.h"

namespace shc {
namespace {

// ---------------------------------------------------------------------------------------------
// Text

class TextWriter {
 public:
  // The module is held by reference, so it must outlive the writer.
  explicit TextWriter(const IrModule& module) : module_(module) {}

  // Prints the module-scope block at depth 0 and then the functions in the module's order. Unnamed
  // values are numbered as they are first printed, so the order of this walk decides the numbers:
  // module-scope variables come first, and an unnamed function that is called before its own text
  // gets its number at the call.
  std::string Run() {
    Block(module_.root_block(), 0);
    for (const IrFunction* function : module_.functions()) Function(function);
    return out_.Take();
  }

 private:
  // The same value must get the same text at its definition and at each use. A value with a name
  // uses it and takes no number from the count.
  std::string Id(const IrValue* value) {
    const Symbol name = module_.NameOf(value);
    if (name.id != kIrNoNameId) return "%" + SymbolName(name);
    // emplace leaves an existing entry alone, and the size is read before the insertion. The first
    // unnamed value becomes %1, the next one %2, and a later mention of the first finds its entry
    // and prints %1 again.
    auto [it, added] = ids_.emplace(value, ids_.size() + 1);
    return "%" + std::to_string(it->second);
  }

  // A null type gets a placeholder, so that a malformed module can still be printed while it is
  // being debugged.
  static std::string TypeText(const ShaderType* type) { return type ? type->TypeDisplayName() : "<no type>"; }

  // Writes to the stream it is given and not to out_, because the switch cases build their labels
  // in a stream of their own.
  static void ConstantText(StringStream& out, const ConstantValue* value) {
    // The suffix keeps the scalar kinds apart in the text: the value one prints as 1i when it is
    // an I32 and as 1u when it is a U32. Abstract numbers carry no suffix.
    if (const ScalarValue* scalar = CastTo<ScalarValue>(value)) {
      switch (scalar->kind()) {
        case ScalarKind::kBool: out << (scalar->BoolValue() ? "true" : "false"); return;
        case ScalarKind::kI32: out << static_cast<int64_t>(scalar->I32Value()) << "i"; return;
        case ScalarKind::kU32: out << static_cast<uint64_t>(scalar->U32Value()) << "u"; return;
        // Floats are written in a round-trip form, so that two different values do not print as
        // the same text.
        case ScalarKind::kF32: WriteFloatRoundTrip(out, scalar->F32Value()) << "f"; return;
        case ScalarKind::kF16: WriteFloatRoundTrip(out, scalar->F16Value()) << "h"; return;
        case ScalarKind::kAbstractInt: out << scalar->AbstractIntValue(); return;
        case ScalarKind::kAbstractFloat: WriteDoubleRoundTrip(out, scalar->AbstractFloatValue()); return;
        default: out << "?"; return;
      }
    }
    // Anything but a scalar prints as its type and its elements in parentheses. The loop asks for
    // elements by index until it gets null, so no count is needed, and nested composites recurse.
    // Two F32 elements print as the type followed by (1f, 2f), with each element in its round-trip
    // form.
    out << TypeText(value->Type()) << "(";
    for (size_t i = 0; const ConstantValue* element = value->Index(i); ++i) {
      if (i) out << ", ";
      ConstantText(out, element);
    }
    out << ")";
  }

  // Constants are written in place by value and never reach Id, so they use up no numbers.
  void Operand(const IrValue* value) {
    if (!value) {
      out_ << "undef";
    } else if (const IrConstant* constant = CastTo<IrConstant>(value)) {
      ConstantText(out_, constant->value());
    } else {
      out_ << Id(value);
    }
  }

  void Indent(int depth) {
    for (int i = 0; i < depth; ++i) out_ << "  ";
  }

  // Prints the whole signature before the body, so that unnamed parameters are numbered ahead of
  // the values the body computes.
  void Function(const IrFunction* function) {
    out_ << Id(function) << " = ";
    switch (function->stage()) {
      case IrFunction::Stage::kCompute: out_ << "@compute "; break;
      case IrFunction::Stage::kFragment: out_ << "@fragment "; break;
      case IrFunction::Stage::kVertex: out_ << "@vertex "; break;
      case IrFunction::Stage::kNone: break;
    }
    // The workgroup size is optional and is printed independently of the stage.
    if (function->workgroup_size) {
      const auto& size = *function->workgroup_size;
      out_ << "@workgroup_size(" << size[0] << ", " << size[1] << ", " << size[2] << ") ";
    }
    out_ << "func(";
    for (size_t i = 0; i < function->params().size(); ++i) {
      const IrFunctionParam* param = function->params()[i];
      if (i) out_ << ", ";
      out_ << Id(param) << ":" << TypeText(param->Type());
      if (param->builtin) out_ << " @builtin(" << BuiltinValueName(*param->builtin) << ")";
      if (param->location) out_ << " @location(" << *param->location << ")";
    }
    out_ << "):" << TypeText(function->return_type());
    if (function->return_builtin) out_ << " @builtin(" << BuiltinValueName(*function->return_builtin) << ")";
    if (function->return_location) out_ << " @location(" << *function->return_location << ")";
    out_ << " {\n";
    // A null body prints nothing here, which leaves an empty pair of braces. The validator is what
    // reports a function without a body.
    Block(function->body(), 1);
    out_ << "}\n";
  }

  // Follows the linked list of instructions. Control instructions call back into this through
  // SubBlock, so the recursion is as deep as the nesting of the blocks.
  void Block(const IrBlock* block, int depth) {
    if (!block) return;
    for (const IrInstruction* i = block->front(); i; i = i->next()) Instruction(i, depth);
  }

  // Prints one labelled block of a control instruction. The contents go one level deeper than the
  // label, and the closing brace returns to the label's level.
  void SubBlock(const char* label, const IrBlock* block, int depth) {
    Indent(depth);
    out_ << label;
    // Block parameters are defined by the block itself, so they are listed with their types beside
    // the label, before any instruction that uses them. A block without parameters prints only its
    // label.
    if (const IrMultiInBlock* multi = CastTo<IrMultiInBlock>(block); multi && !multi->params.empty()) {
      out_ << " (";
      for (size_t i = 0; i < multi->params.size(); ++i) {
        if (i) out_ << ", ";
        out_ << Id(multi->params[i]) << ":" << TypeText(multi->params[i]->Type());
      }
      out_ << ")";
    }
    out_ << ": {\n";
    Block(block, depth + 1);
    Indent(depth);
    out_ << "}\n";
  }

  // One instruction reads as results with their types, an equals sign, the instruction's name,
  // then the operands. Without results the equals sign is left out. Attributes and nested blocks
  // follow the operands.
  void Instruction(const IrInstruction* instruction, int depth) {
    Indent(depth);
    for (size_t r = 0; r < instruction->ResultCount(); ++r) {
      if (r) out_ << ", ";
      const IrInstructionResult* result = instruction->Result(r);
      out_ << Id(result) << ":" << TypeText(result->Type());
    }
    if (instruction->ResultCount()) out_ << " = ";
    out_ << instruction->FriendlyName();
    if (const IrSwizzle* swizzle = CastTo<IrSwizzle>(instruction)) {
      out_ << " ";
      // The mask keeps the lookup inside the four letters; the indices 2, 0 print as zx.
      for (uint32_t index : swizzle->indices) out_ << "xyzw"[index & 3];
    }
    for (size_t i = 0; i < instruction->OperandCount(); ++i) {
      const IrValue* operand = instruction->Operand(i);
      // A var's empty operand means that it has no initializer, so nothing is printed for it. In
      // other instructions an empty operand is printed as undef, so that the gap is visible.
      if (!operand && IsExactClass<IrVar>(instruction)) continue;
      out_ << (i ? ", " : " ");
      Operand(operand);
    }
    if (const IrVar* var = CastTo<IrVar>(instruction)) {
      const IrInterfaceAttributes& a = var->attributes;
      if (a.binding) out_ << " @binding_point(" << a.binding->group << ", " << a.binding->binding << ")";
      if (a.builtin) out_ << " @builtin(" << BuiltinValueName(*a.builtin) << ")";
      if (a.location) out_ << " @location(" << *a.location << ")";
    }
    if (const IrIf* control = CastTo<IrIf>(instruction)) {
      out_ << " [\n";
      SubBlock("true", control->true_block, depth + 1);
      SubBlock("false", control->false_block, depth + 1);
      Indent(depth);
      out_ << "]";
    } else if (const IrLoop* loop = CastTo<IrLoop>(instruction)) {
      out_ << " [\n";
      // The initializer and the continuing block are optional in a loop, and leaving them out of
      // the text shows that the loop has none.
      if (loop->initializer) SubBlock("initializer", loop->initializer, depth + 1);
      SubBlock("body", loop->body, depth + 1);
      if (loop->continuing) SubBlock("continuing", loop->continuing, depth + 1);
      Indent(depth);
      out_ << "]";
    } else if (const IrSwitch* sw = CastTo<IrSwitch>(instruction)) {
      out_ << " [\n";
      for (const IrSwitch::Case& c : sw->cases) {
        // The label needs its own stream: SubBlock writes the indentation before the label, so the
        // selectors cannot go straight to out_. The selectors 1 and 2 of kind I32 give the label
        // case 1i 2i, and a case without selectors is the default.
        StringStream label;
        label << "case";
        if (c.selectors.empty()) label << " default";
        for (const ConstantValue* selector : c.selectors) {
          label << " ";
          ConstantText(label, selector);
        }
        SubBlock(label.str().c_str(), c.block, depth + 1);
      }
      Indent(depth);
      out_ << "]";
    }
    out_ << "\n";
  }

  const IrModule& module_;
  // Shared by the whole module and not reset for each function, so a number names one value
  // throughout the text.
  std::unordered_map<const IrValue*, size_t> ids_;
  StringStream out_;
};

// ---------------------------------------------------------------------------------------------
// Checks

class Validator {
 public:
  // The label is a view, so the characters behind it must last until Run has copied them into the
  // note.
  Validator(const IrModule& module, std::string_view label) : module_(module), label_(label) {}

  // Collects the problems instead of stopping at the first, so one run can report several.
  // Diagnostics are filled in only if there are errors: first a note with the label, then the
  // errors in the order they were found.
  IrValidationResult Run() {
    // Module-scope values are visible everywhere; functions can be called from any function.
    for (const IrFunction* function : module_.functions()) defined_.insert(function);
    // The root block goes before the functions because its variables must already be in defined_
    // when the function bodies that use them are checked.
    BlockChecks(module_.root_block(), nullptr, /*root=*/true);
    for (const IrFunction* function : module_.functions()) {
      // The return checks compare against this function. It is still null while the root block is
      // checked.
      function_ = function;
      std::vector<const IrValue*> scope;
      for (const IrFunctionParam* param : function->params()) Define(param, scope);
      if (!function->body()) {
        Error(Name(function) + ": the function has no body");
      } else {
        BlockChecks(function->body(), nullptr, false);
      }
      // Parameters go out of scope here, so a use of one function's parameter inside the next
      // function is reported.
      Undefine(scope);
    }
    IrValidationResult result;
    if (!errors_.empty()) {
      result.ok = false;
      result.diagnostics.AddNote(DiagnosticSystem::kTransform, std::string(label_), Source{});
      for (const std::string& e : errors_) result.diagnostics.AddError(DiagnosticSystem::kTransform, e, Source{});
    }
    return result;
  }

 private:
  void Error(std::string message) { errors_.push_back(std::move(message)); }

  // Values without a name all get the same generic wording, so the message must say elsewhere what
  // is wrong.
  std::string Name(const IrValue* value) const {
    const Symbol name = module_.NameOf(value);
    return name.id != kIrNoNameId ? "'" + SymbolName(name) + "'" : std::string("a value");
  }

  // Makes a value visible and notes it in the scope that must later hide it. Only a value that was
  // newly inserted is noted; otherwise an inner scope would erase a value that an outer scope
  // still owns.
  void Define(const IrValue* value, std::vector<const IrValue*>& scope) {
    if (value && defined_.insert(value).second) scope.push_back(value);
    if (value) UseSetChecks(value);
  }
  void Undefine(const std::vector<const IrValue*>& scope) {
    for (const IrValue* v : scope) defined_.erase(v);
  }

  // Every recorded use names an instruction that holds the value at that operand.
  void UseSetChecks(const IrValue* value) {
    for (const auto& entry : value->Uses().map()) {
      const IrUsage& use = entry.key;
      if (!use.instruction->alive() || use.instruction->Operand(use.index) != value) {
        Error("the use set of " + Name(value) + " lists a use that its instruction does not make");
        return;
      }
    }
  }

  // Climbs from the block to its control instruction, then to the block holding that instruction,
  // until it reaches a block without a parent. For an exit from a loop that sits in an if inside
  // the loop body, the first step meets the if and the second meets the loop, so the exit is
  // accepted.
  bool InsideControl(const IrInstruction* target, const IrBlock* block) const {
    for (const IrBlock* b = block; b && b->parent(); b = b->parent()->block()) {
      if (b->parent() == target) return true;
    }
    return false;
  }

  // `keep`, when given, takes the block's values instead of their going out of scope at its end.
  void BlockChecks(const IrBlock* block, const IrControlInstruction* owner, bool root,
                   std::vector<const IrValue*>* keep = nullptr) {
    if (!block) return;
    // An empty root block is fine, since a module may have no variables. Other blocks need at
    // least a terminator, and returning here avoids checks that have nothing to look at.
    if (!root && block->IsEmpty()) {
      Error("a block has no instructions and no terminator");
      return;
    }
    std::vector<const IrValue*> scope;
    if (const IrMultiInBlock* multi = CastTo<IrMultiInBlock>(block)) {
      for (const IrBlockParam* param : multi->params) Define(param, scope);
    }
    // The order within each step carries the scoping rule: operands are checked first, then the
    // nested blocks, and only then are the results defined. An instruction therefore cannot use
    // its own result, nor can the blocks inside a control instruction.
    for (const IrInstruction* i = block->front(); i; i = i->next()) {
      if (i->block() != block) Error(i->FriendlyName() + ": the instruction's block is not the block holding it");
      if (root && !IsExactClass<IrVar>(i)) Error(i->FriendlyName() + ": the root block holds only var instructions");
      if (i->IsTerminator() && i->next()) Error(i->FriendlyName() + ": an instruction follows the terminator");
      if (!root && !i->next() && !i->IsTerminator()) {
        Error(i->FriendlyName() + ": the block does not end in a terminator");
      }
      InstructionChecks(i, block);
      if (const IrControlInstruction* control = CastTo<IrControlInstruction>(i)) {
        // The continuing block sees the values of the loop body.
        const IrLoop* loop = CastTo<IrLoop>(control);
        // The loop body hands its values over through this vector, and they stay in defined_ until
        // all blocks of the loop have been visited. This works only if ForEachBlock visits the
        // body before the continuing block.
        std::vector<const IrValue*> body_scope;
        const_cast<IrControlInstruction*>(control)->ForEachBlock([&](IrBlock* sub) {
          if (sub->parent() != control) Error(i->FriendlyName() + ": a block's parent is not its control instruction");
          BlockChecks(sub, control, false, loop && sub == loop->body ? &body_scope : nullptr);
        });
        Undefine(body_scope);
      }
      for (size_t r = 0; r < i->ResultCount(); ++r) {
        if (i->Result(r)->instruction() != i) Error(i->FriendlyName() + ": a result names another instruction");
        Define(i->Result(r), scope);
      }
    }
    (void)owner;
    // The three ways a block can end: the caller takes over the values, the values go out of
    // scope, or, for the root block, they remain for the rest of the run.
    if (keep) {
      keep->insert(keep->end(), scope.begin(), scope.end());
    } else if (!root) {
      Undefine(scope);  // module-scope vars stay visible in every function
    }
  }

  // A missing operand gives a null type, so the callers can compare without testing the operand
  // first. Types are compared by address throughout, which means that equal types must be the same
  // object.
  const ShaderType* TypeOf(const IrInstruction* i, size_t operand) const {
    const IrValue* v = i->Operand(operand);
    return v ? v->Type() : nullptr;
  }

  // Checks one instruction in its surroundings: first the operands, then the target of an exit,
  // then the values carried along, and last the rules of its own class. A failed check does not
  // stop the later ones.
  void InstructionChecks(const IrInstruction* i, const IrBlock* block) {
    const std::string name = i->FriendlyName();
    for (size_t k = 0; k < i->OperandCount(); ++k) {
      const IrValue* operand = i->Operand(k);
      if (!operand) {
        if (!IsExactClass<IrVar>(i)) Error(name + ": operand " + std::to_string(k) + " is missing");
        continue;
      }
      // A use is identified by instruction and operand index together. An addition of x to itself
      // must therefore appear twice in the use set of x, with the indices 0 and 1.
      if (!operand->Uses().Contains(IrUsage{const_cast<IrInstruction*>(i), static_cast<uint32_t>(k)})) {
        Error(name + ": operand " + std::to_string(k) + " is missing from its value's use set");
      }
      // Constants belong to no block and are never put in defined_, so they are exempt. A callee
      // passes because Run defines all functions up front.
      if (!IsInstanceOf<IrConstant>(operand) && !defined_.count(operand)) {
        Error(name + ": operand " + std::to_string(k) + " is used where it is not defined");
      }
    }
    // Exits only inside their own kind of control instruction.
    auto exit_check = [&](const IrInstruction* target, const char* kind) {
      if (!target || !InsideControl(target, block)) Error(name + ": not inside the " + kind + " it leaves");
    };
    if (const auto* e = CastTo<IrExitIf>(i)) exit_check(e->target, "if");
    if (const auto* e = CastTo<IrExitLoop>(i)) exit_check(e->target, "loop");
    if (const auto* e = CastTo<IrExitSwitch>(i)) exit_check(e->target, "switch");
    if (const auto* e = CastTo<IrContinue>(i)) exit_check(e->target, "loop");
    if (const auto* e = CastTo<IrNextIteration>(i)) exit_check(e->target, "loop");
    if (const auto* e = CastTo<IrBreakIf>(i)) exit_check(e->target, "loop");

    // Values carried out of a construct match its results.
    const IrControlInstruction* carried_to = nullptr;
    if (const auto* e = CastTo<IrExitIf>(i)) carried_to = e->target;
    if (const auto* e = CastTo<IrExitLoop>(i)) carried_to = e->target;
    if (const auto* e = CastTo<IrExitSwitch>(i)) carried_to = e->target;
    if (carried_to) {
      bool match = carried_to->ResultCount() == i->OperandCount();
      // The loop tests match first, so results are only read when the counts agree, and it stops
      // at the first type that differs.
      for (size_t k = 0; match && k < i->OperandCount(); ++k) {
        match = TypeOf(i, k) == carried_to->Result(k)->Type();
      }
      if (!match) Error(name + ": the values carried out do not match the results of the " +
                        carried_to->FriendlyName());
    }

    const IrMultiInBlock* entered = nullptr;
    // A next iteration goes back to the loop body and a continue goes on to the continuing block,
    // so each is compared with the parameters of a different block.
    if (const auto* e = CastTo<IrNextIteration>(i); e && e->target) entered = CastTo<IrMultiInBlock>(e->target->body);
    if (const auto* e = CastTo<IrContinue>(i); e && e->target) entered = CastTo<IrMultiInBlock>(e->target->continuing);
    if (entered) {
      bool match = entered->params.size() == i->OperandCount();
      for (size_t k = 0; match && k < i->OperandCount(); ++k) match = TypeOf(i, k) == entered->params[k]->Type();
      if (!match) Error(name + ": the values carried do not match the parameters of the block it enters");
    }

    if (IsExactClass<IrLoadVectorElement>(i) || IsExactClass<IrStoreVectorElement>(i)) {
      const PointerType* pointer = CastTo<PointerType>(TypeOf(i, 0));
      const VectorType* vector = pointer ? CastTo<VectorType>(pointer->store_type()) : nullptr;
      const bool load = IsExactClass<IrLoadVectorElement>(i);
      // A load has the pointer and the index; a store also has the value. The count is tested
      // before the branch below reads operand 2.
      if (!vector || i->OperandCount() != (load ? 2u : 3u)) {
        Error(name + ": the operand is not a pointer to a vector");
      } else if (load ? (!i->Result() || i->Result()->Type() != vector->element())
                      : TypeOf(i, 2) != vector->element()) {
        Error(name + ": the element type is not the vector's");
      }
    } else if (IsExactClass<IrLoad>(i)) {
      const PointerType* pointer = CastTo<PointerType>(TypeOf(i, 0));
      if (i->OperandCount() != 1 || !pointer) {
        Error(name + ": the loaded value is not a pointer");
      } else if (!i->Result() || i->Result()->Type() != pointer->store_type()) {
        Error(name + ": the result type is not the pointer's store type");
      }
    } else if (IsExactClass<IrStore>(i)) {
      const PointerType* pointer = CastTo<PointerType>(TypeOf(i, 0));
      if (i->OperandCount() != 2 || !pointer) {
        Error(name + ": the stored-to value is not a pointer");
      } else if (TypeOf(i, 1) != pointer->store_type()) {
        Error(name + ": the stored value's type is not the pointer's store type");
      }
    } else if (IsExactClass<IrVar>(i)) {
      const PointerType* pointer = i->Result() ? CastTo<PointerType>(i->Result()->Type()) : nullptr;
      if (!pointer) {
        Error(name + ": the result is not a pointer");
      } else if (i->Operand(0) && TypeOf(i, 0) != pointer->store_type()) {
        Error(name + ": the initializer's type is not the store type");
      }
    } else if (IsExactClass<IrAccess>(i)) {
      // Two is the minimum and not the exact count: one access can hold a chain of indices, as the
      // expression conversion builds when it merges accessors.
      if (i->OperandCount() < 2 || !i->Result()) Error(name + ": an access needs an object, an index and a result");
    } else if (IsExactClass<IrUserCall>(i)) {
      const IrFunction* callee = CastTo<IrFunction>(i->Operand(0));
      if (!callee) {
        Error(name + ": the callee is not a function");
      } else {
        // Operand 0 is the callee, so the arguments start at operand 1: a call with three operands
        // passes two arguments.
        if (i->OperandCount() - 1 != callee->params().size()) {
          Error(name + ": the call passes " + std::to_string(i->OperandCount() - 1) + " arguments to a function of " +
                std::to_string(callee->params().size()));
        } else {
          for (size_t k = 0; k < callee->params().size(); ++k) {
            if (TypeOf(i, k + 1) != callee->params()[k]->Type()) {
              Error(name + ": argument " + std::to_string(k) + " does not have the parameter's type");
            }
          }
        }
        // A call needs a result even when the function returns nothing; its type must then be the
        // function's own return type object.
        if (!i->Result() || i->Result()->Type() != callee->return_type()) {
          Error(name + ": the result type is not the callee's return type");
        }
      }
    } else if (const IrReturn* ret = CastTo<IrReturn>(i)) {
      if (ret->target != function_) Error(name + ": returns from another function");
      const ShaderType* want = function_ ? function_->return_type() : nullptr;
      // A function without a return type is treated like one whose type is void, and neither may
      // return a value.
      const bool is_void = !want || IsInstanceOf<VoidType>(want);
      if (is_void && i->OperandCount() != 0) Error(name + ": a void function returns a value");
      if (!is_void && (i->OperandCount() != 1 || TypeOf(i, 0) != want)) {
        Error(name + ": the returned value's type is not the function's return type");
      }
    }
  }

  const IrModule& module_;
  std::string_view label_;
  const IrFunction* function_ = nullptr;
  std::unordered_set<const IrValue*> defined_;
  std::vector<std::string> errors_;
};

}  // namespace

IrValidationResult ValidateIrModule(const IrModule& module, std::string_view label) {
  return Validator(module, label).Run();
}

std::string IrModuleToText(const IrModule& module) { return TextWriter(module).Run(); }

}  // namespace shc
