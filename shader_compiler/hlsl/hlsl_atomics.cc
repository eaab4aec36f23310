// Atomic operations as HLSL's interlocked intrinsics: on workgroup variables at the call, through
// a result temporary; on storage buffers as the functions the buffer-access pass made, each written
// out as one operation on the byte-address buffer.

#include <string>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/hlsl/hlsl_attributes.h"
#include "shader_compiler/hlsl/hlsl_writer.h"
#include "shader_compiler/overload/builtin_table.h"
#include "shader_compiler/sem/queries.h"

namespace shc {

namespace {

const ShaderType* Unref(const ShaderType* type) { return TypeManager::UnwrapReference(type); }

// The variable an atomic's pointer argument reaches: through address-of, indirection, members and
// indices down to an identifier.
const SemanticVariable* RootVariable(HlslTextWriter& writer, const AstExpression* expression) {
  // Each turn peels one layer, so the address of s.counts[i] goes address-of, index, member, and
  // stops at the identifier s. The index expression itself is dropped: only the variable matters
  // here. An expression that ends in something else than a variable, such as a call, gives null.
  for (;;) {
    if (const auto* unary = CastTo<AstUnaryOpExpression>(expression)) {
      expression = unary->operand();
    } else if (const auto* member = CastTo<AstMemberAccessorExpression>(expression)) {
      expression = member->object();
    } else if (const auto* index = CastTo<AstIndexAccessorExpression>(expression)) {
      expression = index->object();
    } else {
      break;
    }
  }
  // The semantic node may be wrapped, so the wrappers come off before the test for a use of a
  // variable.
  const auto* sem = writer.program.Semantics().GetAs<SemanticValueExpression>(expression);
  const auto* user = CastTo<SemanticVariableUser>(StripValueWrappers(sem));
  return user ? user->variable : nullptr;
}

// One statement line: the intrinsic of every argument of the call (the operand negated for a
// subtraction), then the result; the expression reads the result.
bool EmitHlslAtomicIntrinsicCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                                 const std::string& result, std::string_view intrinsic, bool negate = false) {
  // Two outputs are in play: the intrinsic goes to the current buffer as a statement of its own,
  // while the surrounding expression, still being collected in out, receives just the name of the
  // temporary. The caller must have declared that temporary already.
  LineWriter line(writer.current_buffer);
  line << intrinsic;
  {
    ScopedParen paren(line.stream());
    for (size_t i = 0; i < call->arguments.size(); ++i) {
      if (i) line << ", ";
      // Argument 0 is the place and argument 1 the value, so the sign goes on argument 1 only.
      // With value x the subtraction becomes InterlockedAdd(place, -x, result); this holds for u32
      // too, because unsigned negation wraps.
      if (i == 1 && negate) line << '-';
      if (!EmitHlslExpression(writer, line.stream(), call->arguments[i]->declaration)) return false;
    }
    // The interlocked intrinsics hand back the value from before the operation through their last
    // parameter, which is what the shader's atomic builtins return.
    line << ", " << result;
  }
  line << ';';
  out << result;
  return true;
}

}  // namespace

// Writes an atomic call on a workgroup variable: the statements it needs go to the current buffer
// and the value of the call goes to out. False means that an error was reported, and text written
// up to then may be incomplete.
bool EmitHlslWorkgroupAtomicCall(HlslTextWriter& writer, StringStream& out, const SemanticCall* call,
                                 const SemanticBuiltinFn* builtin) {
  const auto fn = static_cast<BuiltinFn>(builtin->builtin);
  if (call->arguments.empty()) {
    SHC_ICE() << "HLSL writer: an atomic without arguments";
    return false;
  }
  // HLSL passes pointers as inout copies: an atomic through one would work on the copy.
  const SemanticVariable* root = RootVariable(writer, call->arguments[0]->declaration);
  const auto* global = CastTo<SemanticGlobalVariable>(root);
  // Storage atomics do not come this way, since the buffer-access pass has turned them into helper
  // functions. What fails here is a fault of the shader as far as HLSL is concerned, so it gets a
  // diagnostic with the call's source position and not an internal error.
  if (!global || global->address_space != AddressSpace::kWorkgroup) {
    writer.AddError("HLSL writer: an atomic operation through a pointer parameter cannot be written in HLSL",
                    call->declaration ? call->declaration->source() : Source{});
    return false;
  }
  // A fresh name for each call keeps two atomics in the same block from declaring the same
  // temporary.
  const std::string result = writer.UniqueIdentifier("atomic_result");
  const ShaderType* type = builtin->return_type ? Unref(builtin->return_type) : nullptr;
  // Declares the result temporary with an initial value as a line in front of the intrinsic. The
  // type is a parameter because a store has no return type to take it from.
  auto declare = [&](const ShaderType* t) {
    LineWriter line(writer.current_buffer);
    if (!EmitHlslTypeAndName(writer, line.stream(), t, AddressSpace::kUndefined, Access::kUndefined, result)) {
      return false;
    }
    line << " = ";
    if (!EmitHlslValue(writer, line.stream(), t, 0)) return false;
    line << ';';
    return true;
  };
  // A void type cannot be declared, and a store declares its temporary in its own case from the
  // type of the stored value. For a compare-exchange the temporary is the whole result structure.
  if (type && !IsInstanceOf<VoidType>(type) && fn != BuiltinFn::kAtomicStore && !declare(type)) return false;
  switch (fn) {
    case BuiltinFn::kAtomicAdd: return EmitHlslAtomicIntrinsicCall(writer, out, call, result, "InterlockedAdd");
    case BuiltinFn::kAtomicSub: return EmitHlslAtomicIntrinsicCall(writer, out, call, result, "InterlockedAdd", true);
    case BuiltinFn::kAtomicMax: return EmitHlslAtomicIntrinsicCall(writer, out, call, result, "InterlockedMax");
    case BuiltinFn::kAtomicMin: return EmitHlslAtomicIntrinsicCall(writer, out, call, result, "InterlockedMin");
    case BuiltinFn::kAtomicAnd: return EmitHlslAtomicIntrinsicCall(writer, out, call, result, "InterlockedAnd");
    case BuiltinFn::kAtomicOr: return EmitHlslAtomicIntrinsicCall(writer, out, call, result, "InterlockedOr");
    case BuiltinFn::kAtomicXor: return EmitHlslAtomicIntrinsicCall(writer, out, call, result, "InterlockedXor");
    case BuiltinFn::kAtomicExchange:
      return EmitHlslAtomicIntrinsicCall(writer, out, call, result, "InterlockedExchange");
    case BuiltinFn::kAtomicStore: {
      // The old value goes to a temporary nobody reads.
      if (call->arguments.size() != 2 || !declare(Unref(call->arguments[1]->type))) {
        if (call->arguments.size() != 2) SHC_ICE() << "HLSL writer: an atomic store without its value";
        return false;
      }
      // A store yields no value, so the exchange itself goes to out as the expression, without a
      // semicolon, and no separate intrinsic line is written.
      out << "InterlockedExchange(";
      if (!EmitHlslExpression(writer, out, call->arguments[0]->declaration)) return false;
      out << ", ";
      if (!EmitHlslExpression(writer, out, call->arguments[1]->declaration)) return false;
      out << ", " << result << ')';
      return true;
    }
    case BuiltinFn::kAtomicLoad: {
      LineWriter line(writer.current_buffer);
      // There is no interlocked load. An OR with 0 leaves the memory as it is and delivers the
      // present value in the result: 6 | 0 stays 6.
      line << "InterlockedOr(";
      if (!EmitHlslExpression(writer, line.stream(), call->arguments[0]->declaration)) return false;
      line << ", 0, " << result << ");";
      out << result;
      return true;
    }
    case BuiltinFn::kAtomicCompareExchangeWeak: {
      const auto* structure = CastTo<StructType>(type);
      // The three arguments are the place, the compare value and the new value, and the code below
      // indexes all of them. The type has to be a structure because old_value and exchanged are
      // written as its members.
      if (!structure || call->arguments.size() != 3) {
        SHC_ICE() << "HLSL writer: a compare-exchange without its result structure or arguments";
        return false;
      }
      // The structure goes to the helper buffer and not to the current one, because the temporary
      // declared above already uses its name inside a function body.
      if (!EmitHlslStructType(writer, writer.helper_buffer, structure)) return false;
      // The compare value is read once, before the operation.
      const std::string compare = writer.UniqueIdentifier("atomic_compare_value");
      {
        LineWriter line(writer.current_buffer);
        if (!EmitHlslTypeAndName(writer, line.stream(), Unref(call->arguments[1]->type), AddressSpace::kUndefined,
                                 Access::kUndefined, compare)) {
          return false;
        }
        line << " = ";
        if (!EmitHlslExpression(writer, line.stream(), call->arguments[1]->declaration)) return false;
        line << ';';
      }
      {
        LineWriter line(writer.current_buffer);
        // HLSL expects the place, the compare value, the new value and then the output. The
        // intrinsic fills just old_value; exchanged is still to be worked out.
        line << "InterlockedCompareExchange(";
        if (!EmitHlslExpression(writer, line.stream(), call->arguments[0]->declaration)) return false;
        line << ", " << compare << ", ";
        if (!EmitHlslExpression(writer, line.stream(), call->arguments[2]->declaration)) return false;
        line << ", " << result << ".old_value);";
      }
      // Success is derived from the old value. With compare value 5 and new value 9, a variable
      // holding 5 gives old_value 5 and exchanged true; one holding 7 keeps its 7 and gives false.
      // The test needs the temporary, because writing the compare expression a second time would
      // evaluate it again, perhaps with another value.
      AppendTextLine(*writer.current_buffer,
                     result + ".exchanged = " + result + ".old_value == " + compare + ";");
      out << result;
      return true;
    }
    default: break;
  }
  // Each handled case returns by itself, so only a builtin without a case arrives here.
  SHC_ICE() << "HLSL writer: unhandled atomic builtin " << BuiltinFnName(fn);
  return false;
}

// Writes the complete function for one helper of the buffer-access pass: signature, one
// interlocked method call and the return. Calls of it are written as ordinary calls, as
// EmitHlslMemoryIntrinsicCall leaves atomics alone.
bool EmitHlslStorageAtomicIntrinsic(HlslTextWriter& writer, const AstFunction* function,
                                    const HlslMemoryIntrinsicAttribute* intrinsic) {
  using Operation = HlslMemoryIntrinsicAttribute::Operation;
  const uint32_t code = static_cast<uint32_t>(intrinsic->operation);
  if (!intrinsic->IsAtomic()) {
    SHC_ICE() << "HLSL writer: " << "a storage atomic function whose operation is not atomic: " << code;
    return false;
  }
  const auto* sem = writer.program.Semantics().GetAs<SemanticFunction>(function);
  if (!sem) {
    SHC_ICE() << "HLSL writer: a storage atomic function without a semantic function";
    return false;
  }
  // Both names go through the writer's renaming, so the definition matches the names used
  // elsewhere in the text. The body names the buffer directly and does not take it as a parameter,
  // which ties each helper to one buffer.
  const std::string name = writer.WrittenName(function->name()->symbol());
  const std::string buffer = writer.WrittenName(intrinsic->buffer);
  const ShaderType* result = sem->return_type;
  TextBuffer& out = *writer.current_buffer;
  // Parameter 0 is the byte offset. A store has its value at 1; a compare-exchange has the compare
  // value at 1 and the new value at 2.
  auto value_type = [&](size_t i) -> const ShaderType* {
    return i < sem->parameters.size() ? Unref(sem->parameters[i]->type) : nullptr;
  };
  // "T name" through the type writer.
  auto typed = [&](StringStream& s, const ShaderType* t, std::string_view n) {
    return EmitHlslTypeAndName(writer, s, t, AddressSpace::kUndefined, Access::kUndefined, n);
  };
  // Stays null for load, store and compare-exchange, which need other signatures or bodies. The
  // rest share one shape and differ only in the method name and, for a subtraction, the sign.
  const char* rmw = nullptr;
  switch (intrinsic->operation) {
    case Operation::kAtomicAdd:
    case Operation::kAtomicSub: rmw = "InterlockedAdd"; break;
    case Operation::kAtomicMax: rmw = "InterlockedMax"; break;
    case Operation::kAtomicMin: rmw = "InterlockedMin"; break;
    case Operation::kAtomicAnd: rmw = "InterlockedAnd"; break;
    case Operation::kAtomicOr: rmw = "InterlockedOr"; break;
    case Operation::kAtomicXor: rmw = "InterlockedXor"; break;
    case Operation::kAtomicExchange: rmw = "InterlockedExchange"; break;
    default: break;
  }
  if (rmw) {
    {
      // The return type also serves for the value parameter and the temporary, since these
      // operations take and give back the type of the atomic's value.
      LineWriter line(&out);
      if (!typed(line.stream(), result, name)) return false;
      line << "(uint offset, ";
      if (!typed(line.stream(), result, "value")) return false;
      line << ") {";
    }
    {
      ScopedIndent indent(&out);
      {
        LineWriter line(&out);
        if (!typed(line.stream(), result, "original_value")) return false;
        line << " = 0;";
      }
      // A subtraction passes -value to InterlockedAdd, so a value of 3 lowers the word by 3;
      // original_value receives the content from before.
      AppendTextLine(out, buffer + "." + rmw + "(offset, " + (intrinsic->operation == Operation::kAtomicSub ? "-" : "") +
                              "value, original_value);");
      AppendTextLine(out, "return original_value;");
    }
  } else if (intrinsic->operation == Operation::kAtomicLoad) {
    {
      LineWriter line(&out);
      if (!typed(line.stream(), result, name)) return false;
      line << "(uint offset) {";
    }
    {
      ScopedIndent indent(&out);
      {
        LineWriter line(&out);
        if (!typed(line.stream(), result, "value")) return false;
        line << " = 0;";
      }
      AppendTextLine(out, buffer + ".InterlockedOr(offset, 0, value);");
      AppendTextLine(out, "return value;");
    }
  } else if (intrinsic->operation == Operation::kAtomicStore) {
    // The function returns void, so the type has to come from the value parameter.
    const ShaderType* value = value_type(1);
    {
      LineWriter line(&out);
      line << "void " << name << "(uint offset, ";
      if (!typed(line.stream(), value, "value")) return false;
      line << ") {";
    }
    {
      ScopedIndent indent(&out);
      {
        LineWriter line(&out);
        // No initial value is needed: the exchange writes this variable and nothing reads it.
        if (!typed(line.stream(), value, "ignored")) return false;
        line << ';';
      }
      AppendTextLine(out, buffer + ".InterlockedExchange(offset, value, ignored);");
    }
  } else {
    // Compare-exchange: the result structure first, in front of every function.
    const auto* structure = CastTo<StructType>(result);
    // The IsAtomic test at the top leaves compare-exchange as the only operation for this branch.
    // The type of parameter 2 is used for the compare parameter as well.
    const ShaderType* value = value_type(2);
    if (!structure || !value) {
      SHC_ICE() << "HLSL writer: a storage compare-exchange without its result structure or value";
      return false;
    }
    if (!EmitHlslStructType(writer, writer.helper_buffer, structure)) return false;
    {
      LineWriter line(&out);
      if (!typed(line.stream(), result, name)) return false;
      line << "(uint offset, ";
      if (!typed(line.stream(), value, "compare")) return false;
      line << ", ";
      if (!typed(line.stream(), value, "value")) return false;
      line << ") {";
    }
    {
      ScopedIndent indent(&out);
      {
        LineWriter line(&out);
        // The result starts out initialized because the intrinsic writes only its old_value
        // member.
        if (!typed(line.stream(), result, "result")) return false;
        line << '=';
        if (!EmitHlslValue(writer, line.stream(), result, 0)) return false;
        line << ';';
      }
      AppendTextLine(out, buffer + ".InterlockedCompareExchange(offset, compare, value, result.old_value);");
      // The compare parameter was evaluated once by the caller, so reading it twice in the body is
      // harmless and no extra temporary is needed.
      AppendTextLine(out, "result.exchanged = result.old_value == compare;");
      AppendTextLine(out, "return result;");
    }
  }
  // Closes the brace that each of the signatures above opened at the end of its line.
  AppendTextLine(out, "}");
  return true;
}

}  // namespace shc
