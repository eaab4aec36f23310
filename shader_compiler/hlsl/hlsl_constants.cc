// HLSL constants, filled values, structure names and half literals.

#include <climits>
#include <cmath>

#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/glsl_prepare/float_literal.h"
#include "shader_compiler/hlsl/hlsl_writer.h"
#include "shader_compiler/wgsl/float_to_text.h"

namespace shc {

namespace {

// Turns evaluated constants and small integer fill values into HLSL expression text, and settles
// the name a structure has in that text. The constant writer recurses from arrays and structures
// down to scalars, appending to the stream it is given. What an expression needs declared first
// goes elsewhere: structure types to the helper buffer, hoisted constants to the current buffer. A
// caller therefore keeps its own line open while it writes an expression. A false result means
// that an error was reported or passed up, and the stream may then hold partial text.
constexpr std::string_view kMissingNode = "HLSL writer: a node is missing";
constexpr std::string_view kUnhandledClass = "HLSL writer: unhandled node class ";

void WriteI32(StringStream& out, int32_t value) {
  // The most negative value has no literal of its own.
  if (value == INT32_MIN) {
    // Written plainly, -2147483648 is a minus applied to 2147483648, which does not fit a signed
    // 32-bit integer. The parentheses keep the subtraction whole inside a larger expression.
    out << "(-2147483647 - 1)";
  } else {
    out << value;
  }
}

// The elements 0 to count-1 of a structure or array constant as a brace list.
bool EmitBraceList(HlslTextWriter& writer, StringStream& out, const ConstantValue* value, size_t count,
                   bool members_initializer) {
  out << '{';
  for (size_t i = 0; i < count; ++i) {
    if (i) out << ", ";
    // The flag passes down unchanged: true nests inner lists in place, false makes each inner
    // structure or array that is not zero a hoisted constant of its own.
    if (!EmitHlslConstant(writer, out, value->Index(i), members_initializer)) return false;
  }
  out << '}';
  return true;
}

// A structure or array value used inside an expression, where HLSL takes no brace list: a fresh
// constant declared on the line before (a static constant at module scope, where a plain `const`
// would be a uniform), then its name.
bool EmitHoistedConstant(HlslTextWriter& writer, StringStream& out, const ConstantValue* value, size_t count) {
  const std::string name = writer.UniqueIdentifier("c");
  {
    // This scope closes the declaration's line before the name goes to `out`. The caller's own
    // line is still open, so the declaration lands above the use.
    LineWriter line(writer.current_buffer);
    line << (writer.in_function ? "const " : "static const ");
    if (!EmitHlslTypeAndName(writer, line.stream(), value->Type(), AddressSpace::kUndefined, Access::kUndefined, name)) {
      return false;
    }
    line << " = ";
    // With false, a nested aggregate is hoisted while this line is still open. The inner constant
    // is thus declared before the outer one that names it.
    if (!EmitBraceList(writer, line.stream(), value, count, false)) return false;
    line << ';';
  }
  out << name;
  return true;
}

}  // namespace

// Tests the stored bits, not numeric equality: -0.0 equals 0.0 but has its sign bit set, so it
// fails. A composite without elements passes, and a null value or an unknown value class fails.
bool HlslConstantIsAllBitsZero(const ConstantValue* value) {
  if (!value) return false;
  if (const auto* scalar = CastTo<ScalarValue>(value)) return scalar->bits() == 0;
  if (const auto* splat = CastTo<SplatValue>(value)) return HlslConstantIsAllBitsZero(splat->element());
  if (const auto* composite = CastTo<CompositeValue>(value)) {
    for (const ConstantValue* element : composite->elements()) {
      if (!HlslConstantIsAllBitsZero(element)) return false;
    }
    return true;
  }
  return false;
}

// Picks the written form by the value's type. The flag says that the text directly initializes a
// variable, the one place where a brace list is allowed; elsewhere a nonzero structure or array is
// hoisted and only its name is written.
bool EmitHlslConstant(HlslTextWriter& writer, StringStream& out, const ConstantValue* value,
                      bool is_variable_initializer) {
  const ShaderType* type = value ? value->Type() : nullptr;
  if (!type) {
    SHC_ICE() << kMissingNode;
    return false;
  }
  // Null when the value is not a scalar. Each scalar case below checks it, so a scalar type with
  // another class of value falls through to the internal error at the end.
  const auto* scalar = CastTo<ScalarValue>(value);
  if (IsExactClass<BoolType>(type) && scalar) {
    out << (scalar->BoolValue() ? "true" : "false");
    return true;
  }
  if (IsExactClass<F32Type>(type) && scalar) {
    WriteF32Literal(out, scalar->F32Value());
    return true;
  }
  if (IsExactClass<F16Type>(type) && scalar) {
    out << "float16_t(";
    WriteF16Literal(out, scalar->F16Value());
    out << ')';
    return true;
  }
  if (IsExactClass<I32Type>(type) && scalar) {
    WriteI32(out, scalar->I32Value());
    return true;
  }
  if (IsExactClass<U32Type>(type) && scalar) {
    out << scalar->U32Value() << 'u';
    return true;
  }
  if (const auto* vector = CastTo<VectorType>(type)) {
    if (const auto* splat = CastTo<SplatValue>(value)) {
      // The scalar repeated by a swizzle.
      {
        ScopedParen paren(out);
        if (!EmitHlslConstant(writer, out, splat->element(), is_variable_initializer)) return false;
      }
      out << '.';
      // One x per component: the value 7 repeated over three components gives (7).xxx. The
      // parentheses keep the dot from being read as part of the number.
      out.Repeat('x', vector->width());
      return true;
    }
    if (!EmitHlslType(writer, out, vector, AddressSpace::kUndefined, Access::kUndefined, "")) return false;
    ScopedParen paren(out);
    for (uint32_t i = 0; i < vector->width(); ++i) {
      if (i) out << ", ";
      // Three signed components 1, 2 and 3 come out as int3(1, 2, 3).
      if (!EmitHlslConstant(writer, out, value->Index(i), is_variable_initializer)) return false;
    }
    return true;
  }
  if (const auto* matrix = CastTo<MatrixType>(type); matrix && IsExactClass<MatrixType>(type)) {
    if (!EmitHlslType(writer, out, matrix, AddressSpace::kUndefined, Access::kUndefined, "")) return false;
    ScopedParen paren(out);
    // Index i yields a whole column, so the constructor gets one vector argument per column, not
    // single scalars.
    for (uint32_t i = 0; i < matrix->columns(); ++i) {
      if (i) out << ", ";
      if (!EmitHlslConstant(writer, out, value->Index(i), is_variable_initializer)) return false;
    }
    return true;
  }
  if (const auto* array = CastTo<ArrayType>(type)) {
    // The zero forms only when every bit is zero: -0.0 keeps its sign.
    if (HlslConstantIsAllBitsZero(value)) {
      out << '(';
      if (!EmitHlslType(writer, out, array, AddressSpace::kUndefined, Access::kUndefined, "")) return false;
      out << ")0";
      return true;
    }
    // Reached only by arrays that are not zero, so an all-zero array is written even when its
    // count is not a constant.
    const auto* count = CastTo<ConstantArrayCount>(array->count());
    if (!count) {
      writer.AddError("HLSL writer: the array type " + array->TypeDisplayName() + " has no constant count");
      return false;
    }
    if (!is_variable_initializer) return EmitHoistedConstant(writer, out, value, count->value());
    return EmitBraceList(writer, out, value, count->value(), true);
  }
  if (const auto* structure = CastTo<StructType>(type)) {
    // The declaration must exist before either the cast or a brace list uses the type. A repeated
    // call for the same structure writes nothing.
    if (!EmitHlslStructType(writer, writer.helper_buffer, structure)) return false;
    if (HlslConstantIsAllBitsZero(value)) {
      out << '(' << HlslStructName(writer, structure) << ")0";
      return true;
    }
    if (!is_variable_initializer) return EmitHoistedConstant(writer, out, value, structure->members().size());
    return EmitBraceList(writer, out, value, structure->members().size(), true);
  }
  SHC_ICE() << kUnhandledClass << type->ClassName();
  return false;
}

// Writes `value` converted to the type, spread over every component of a vector or matrix. Private
// variables without an initializer get their zero here.
bool EmitHlslValue(HlslTextWriter& writer, StringStream& out, const ShaderType* type, int value) {
  if (!type) {
    SHC_ICE() << kMissingNode;
    return false;
  }
  // An atomic is filled as the type it stores; no atomic type reaches the branches below from this
  // level.
  if (const auto* atomic = CastTo<AtomicType>(type)) type = atomic->stored_type();
  if (IsExactClass<BoolType>(type)) {
    out << (value == 0 ? "false" : "true");
  } else if (IsExactClass<F32Type>(type)) {
    out << value << ".0f";
  } else if (IsExactClass<F16Type>(type)) {
    out << "float16_t(" << value << ".0h)";
  } else if (IsExactClass<I32Type>(type)) {
    out << value;
  } else if (IsExactClass<U32Type>(type)) {
    out << value << 'u';
  } else if (const auto* vector = CastTo<VectorType>(type)) {
    if (!EmitHlslType(writer, out, vector, AddressSpace::kUndefined, Access::kReadWrite, "")) return false;
    ScopedParen paren(out);
    for (uint32_t i = 0; i < vector->width(); ++i) {
      if (i) out << ", ";
      if (!EmitHlslValue(writer, out, vector->element(), value)) return false;
    }
  } else if (const auto* matrix = CastTo<MatrixType>(type); matrix && IsExactClass<MatrixType>(type)) {
    if (!EmitHlslType(writer, out, matrix, AddressSpace::kUndefined, Access::kReadWrite, "")) return false;
    ScopedParen paren(out);
    // Unlike the constant writer, this lists single scalars: a matrix of 2 columns and 3 rows gets
    // 6 arguments.
    for (uint32_t i = 0; i < matrix->rows() * matrix->columns(); ++i) {
      if (i) out << ", ";
      if (!EmitHlslValue(writer, out, matrix->element(), value)) return false;
    }
  } else if (IsInstanceOfAny<StructType, ArrayType>(type)) {
    // A cast from a scalar fills each member or element, so no recursion is needed: the fill 0
    // gives the type in parentheses followed by 0.
    out << '(';
    if (!EmitHlslType(writer, out, type, AddressSpace::kUndefined, Access::kUndefined, "")) return false;
    out << ')' << value;
  } else {
    SHC_ICE() << kUnhandledClass << type->ClassName();
    return false;
  }
  return true;
}

std::string HlslStructName(HlslTextWriter& writer, const StructType* structure) {
  const std::string name = SymbolName(structure->name());
  // Names starting with two underscores lose that prefix: __abc asks for a unique name based on
  // abc. The answer is kept per structure, because asking again could give a different name than
  // the one already declared.
  if (name.size() >= 2 && name.starts_with("__")) {
    const auto found = writer.struct_names.find(structure);
    if (found != writer.struct_names.end()) return found->second;
    return writer.struct_names.emplace(structure, writer.UniqueIdentifier(name.substr(2))).first->second;
  }
  // Also a structure whose name HLSL reserves gets a fresh one.
  return writer.WrittenName(structure->name());
}

void WriteF16Literal(StringStream& out, float value) {
  // Infinity and nan are handled before the decimal conversion. Both write 0.0h as the number; for
  // an infinity the sign picks the text that follows.
  if (std::isinf(value)) {
    out << "0.0h " << (value >= 0 ? kPositiveInfinityText : kNegativeInfinityText);
    return;
  }
  if (std::isnan(value)) {
    out << "0.0h /* nan */";
    return;
  }
  FloatTextBuffer buffer;
  out << DecimalFloatText(value, buffer) << 'h';
}

}  // namespace shc
