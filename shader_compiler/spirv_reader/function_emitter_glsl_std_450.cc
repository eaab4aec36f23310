// GLSL.std.450 extended instructions: most are one builtin call; ldexp wants a signed exponent;
// the scalar forms of determinant, normalize, face-forward, reflect and refract are written out;
// the matrix inverse is expanded into its adjugate.
#include <string_view>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_reader/function_emitter.h"

namespace shc {
namespace {

// Turns one GLSL.std.450 instruction into an expression of the output language. The translation
// first tries the cases that need special handling (ldexp, some scalar results, the matrix
// inverse); otherwise it looks the number up in a constant table, re-signs the operands as the row
// asks and corrects the signedness of the result. The inverse also adds two let statements to the
// current body, so the expression it returns must be placed after them. An empty result tells the
// caller that an operand could not be read or that a failure was recorded.
enum class OperandSign : uint8_t { kAsIs, kSigned, kUnsigned };

// One row maps an instruction number to a builtin. Rows may share a name: 37, 38 and 39 are all
// min, told apart by how their operands are read.
struct Glsl450Entry {
  uint32_t number;
  std::string_view builtin;
  OperandSign sign = OperandSign::kAsIs;  // what an integer operand is read as
};

constexpr uint32_t kDeterminant = 33;
constexpr uint32_t kMatrixInverse = 34;
constexpr uint32_t kLdexp = 53;
constexpr uint32_t kNormalize = 69;
constexpr uint32_t kFaceForward = 70;
constexpr uint32_t kReflect = 71;
constexpr uint32_t kRefract = 72;

// A number with neither a row here nor a branch of its own, such as 47, is reported as a failure.
// Rows for integer forms name a sign where the answer depends on it; 73 needs none, because the
// lowest set bit is the same either way.
constexpr Glsl450Entry kGlsl450Builtins[] = {
    {1, "round"},
    {2, "round"},
    {3, "trunc"},
    {4, "abs"},
    {5, "abs", OperandSign::kSigned},
    {6, "sign"},
    {7, "sign", OperandSign::kSigned},
    {8, "floor"},
    {9, "ceil"},
    {10, "fract"},
    {11, "radians"},
    {12, "degrees"},
    {13, "sin"},
    {14, "cos"},
    {15, "tan"},
    {16, "asin"},
    {17, "acos"},
    {18, "atan"},
    {19, "sinh"},
    {20, "cosh"},
    {21, "tanh"},
    {22, "asinh"},
    {23, "acosh"},
    {24, "atanh"},
    {25, "atan2"},
    {26, "pow"},
    {27, "exp"},
    {28, "log"},
    {29, "exp2"},
    {30, "log2"},
    {31, "sqrt"},
    {32, "inverseSqrt"},
    {33, "determinant"},
    {37, "min"},
    {38, "min", OperandSign::kUnsigned},
    {39, "min", OperandSign::kSigned},
    {40, "max"},
    {41, "max", OperandSign::kUnsigned},
    {42, "max", OperandSign::kSigned},
    {43, "clamp"},
    {44, "clamp", OperandSign::kUnsigned},
    {45, "clamp", OperandSign::kSigned},
    {46, "mix"},
    {48, "step"},
    {49, "smoothstep"},
    {50, "fma"},
    {53, "ldexp"},
    {54, "pack4x8snorm"},
    {55, "pack4x8unorm"},
    {56, "pack2x16snorm"},
    {57, "pack2x16unorm"},
    {58, "pack2x16float"},
    {60, "unpack2x16snorm"},
    {61, "unpack2x16unorm"},
    {62, "unpack2x16float"},
    {63, "unpack4x8snorm"},
    {64, "unpack4x8unorm"},
    {66, "length"},
    {67, "distance"},
    {68, "cross"},
    {69, "normalize"},
    {70, "faceForward"},
    {71, "reflect"},
    {72, "refract"},
    {73, "firstTrailingBit"},
    {74, "firstLeadingBit", OperandSign::kSigned},
    {75, "firstLeadingBit", OperandSign::kUnsigned},
    {79, "min"},
    {80, "max"},
    {81, "clamp"},
};

// Null means that the number has no row.
const Glsl450Entry* Glsl450EntryOf(uint32_t number) {
  for (const Glsl450Entry& entry : kGlsl450Builtins) {
    if (entry.number == number) return &entry;
  }
  return nullptr;
}

}  // namespace

// In-operand 0 is the instruction set and 1 the instruction's number, so the arguments start at 2.
// The scalar forms must be tested before the table lookup, because their numbers have rows too and
// would otherwise be emitted as the plain builtin.
ExprWithType SpirvFunctionEmitter::TranslateGlslStd450Instruction(const spv::Instruction& instruction) {
  const uint32_t number = instruction.GetSingleWordInOperand(1);
  ProgramBuilder& builder = parser_.builder();
  ReaderTypeManager& types = parser_.type_manager();
  const PackedSource none{};
  const auto call = [&](std::string_view name, ExpressionList arguments) -> const AstExpression* {
    return builder.Create<AstCallExpression>(none, builder.Expr(none, name), std::move(arguments));
  };
  const auto f32 = [&](double value) { return builder.Create<AstFloatLiteral>(none, value, FloatSuffix::kF); };
  const auto operand = [&](size_t i) { return ValueOperand(instruction, i); };
  // Guards the scalar expansions, which combine operands with f-suffixed literals: another float
  // width would give ill-typed output. An empty value passes, so callers test for that first.
  const auto check_f32 = [&](const ExprWithType& value, std::string_view what) {
    if (value && !IsInstanceOf<ReaderF32>(value.type->UnwrapAlias())) SHC_ICE() << what << " is not a 32-bit float";
  };

  // Kept apart from the table because the two operands need different treatment: the exponent is
  // re-signed and x is not, whereas a row applies one sign to all operands.
  if (number == kLdexp) {
    const ExprWithType x = operand(2);
    const ExprWithType e = AsSigned(operand(3));
    if (!x || !e) return {};
    return {x.type, call("ldexp", ExpressionList{x.expr, e.expr})};
  }
  // Null when the instruction has no result type, which skips the scalar cases. A vector result,
  // such as normalize of a vec3f, skips them too and is served by its table row.
  const ReaderType* result_type = instruction.type_id() ? parser_.ConvertTypeId(instruction.type_id()) : nullptr;
  if (result_type && IsReaderScalar(result_type->UnwrapAlias())) {
    switch (number) {
      case kDeterminant: {
        const ExprWithType m = operand(2);
        if (!m) return {};
        if (!IsInstanceOf<ReaderMatrix>(m.type->UnwrapAlias())) SHC_ICE() << "the determinant's operand is not a matrix";
        return {types.F32(), call("determinant", ExpressionList{m.expr})};
      }
      case kNormalize: {
        const ExprWithType x = operand(2);
        if (!x) return {};
        // Dividing a scalar by its own length leaves its sign: -4 / |-4| = -1. For 0, sign gives 0
        // and no division takes place.
        return {types.F32(), call("sign", ExpressionList{x.expr})};
      }
      case kFaceForward: {
        const ExprWithType n = operand(2);
        const ExprWithType i = operand(3);
        const ExprWithType nref = operand(4);
        if (!n || !i || !nref) return {};
        check_f32(n, "the face-forward normal");
        check_f32(i, "the face-forward incident");
        check_f32(nref, "the face-forward reference");
        // The dot product of two scalars is their product, and select yields its second argument
        // when the condition holds. With n = 2, i = -1 and nref = 3 the product is -3, so the
        // result is 2; with i = 1 it is -2. A product of 0 also gives the negated normal.
        const AstExpression* negated = builder.Create<AstUnaryOpExpression>(none, UnaryOp::kNegation, n.expr);
        const AstExpression* product = builder.Create<AstBinaryExpression>(none, BinaryOp::kMultiply, i.expr, nref.expr);
        const AstExpression* facing = builder.Create<AstBinaryExpression>(none, BinaryOp::kLessThan, product, f32(0.0));
        return {types.F32(), call("select", ExpressionList{negated, n.expr, facing})};
      }
      case kReflect: {
        const ExprWithType i = operand(2);
        const ExprWithType n = operand(3);
        if (!i || !n) return {};
        check_f32(i, "the reflected incident");
        check_f32(n, "the reflection's normal");
        // The operands are named values or constants: reading one twice is reading one value.
        const ExprWithType n_again = operand(3);
        const ExprWithType i_again = operand(2);
        // Builds i - 2 * (n * (n * i)), where n * i stands for the dot product. For i = 0.5 and n
        // = -1 the steps are -0.5, 0.5 and 1, and the result is -0.5.
        const AstExpression* ni = builder.Create<AstBinaryExpression>(none, BinaryOp::kMultiply, n_again.expr, i_again.expr);
        const AstExpression* nni = builder.Create<AstBinaryExpression>(none, BinaryOp::kMultiply, n.expr, ni);
        const AstExpression* twice = builder.Create<AstBinaryExpression>(none, BinaryOp::kMultiply, f32(2.0), nni);
        return {types.F32(), builder.Create<AstBinaryExpression>(none, BinaryOp::kSubtract, i.expr, twice)};
      }
      case kRefract: {
        const ExprWithType i = operand(2);
        const ExprWithType n = operand(3);
        const ExprWithType eta = operand(4);
        if (!success() || !i || !n || !eta) return {};
        check_f32(i, "the refracted incident");
        check_f32(n, "the refraction's normal");
        check_f32(eta, "the refraction's ratio");
        // Puts the scalar in x and 0 in y. The zeros add nothing to the dot product inside
        // refract, which is then i * n, so x of the result is the scalar answer and y stays 0.
        const auto widened = [&](const AstExpression* value) {
          return builder.Create<AstCallExpression>(none, builder.Expr(none, "vec2f"), ExpressionList{value, f32(0.0)});
        };
        const AstExpression* refracted = call("refract", ExpressionList{widened(i.expr), widened(n.expr), eta.expr});
        return {eta.type, builder.Create<AstMemberAccessorExpression>(none, refracted, builder.Ident(none, "x"))};
      }
      default:
        break;
    }
  } else if (number == kMatrixInverse) {
    return ExpandMatrixInverse(instruction);
  }
  const Glsl450Entry* entry = Glsl450EntryOf(number);
  if (!entry) {
    Fail() << "GLSL.std.450 instruction with no translation: " << number;
    return {};
  }
  ExpressionList arguments;
  const ReaderType* first_type = nullptr;
  // Reads the arguments in order and gives them the sign the row names. It changes the answer: for
  // number 42 the words 0xFFFFFFFF and 1 are -1 and 1, so max gives 1, while a u32 max would give
  // 4294967295.
  for (size_t i = 2; i < instruction.NumInOperands(); ++i) {
    ExprWithType argument = operand(i);
    if (!argument) {
      if (success()) Fail() << "an operand of a GLSL.std.450 instruction could not be read: " << spv::Disassemble(instruction);
      return {};
    }
    // Taken before any re-signing, because the correction at the end is given the type the operand
    // came with.
    if (i == 2) first_type = argument.type;
    if (entry->sign == OperandSign::kSigned) argument = AsSigned(argument);
    if (entry->sign == OperandSign::kUnsigned) argument = AsUnsigned(argument);
    arguments.Push(argument.expr);
  }
  // An integer call gives the type of its (possibly re-signed) operands; the signedness
  // correction brings it back to what the instruction names.
  const ReaderType* call_type = result_type;
  if (entry->sign == OperandSign::kSigned || entry->sign == OperandSign::kUnsigned) {
    // Called for the type alone, hence the null expression. A u32 operand read as signed makes the
    // call an i32 one, even where the instruction names u32 as its result.
    const ExprWithType first = entry->sign == OperandSign::kSigned ? AsSigned({first_type, nullptr})
                                                                    : AsUnsigned({first_type, nullptr});
    if (first.type) call_type = first.type;
  }
  return CorrectResultSignedness(instruction, first_type, {call_type, call(entry->builtin, std::move(arguments))});
}

// Writes the inverse as adjugate times 1 / determinant. The returned constructor call reads the
// two names declared here and has the operand's own type.
ExprWithType SpirvFunctionEmitter::ExpandMatrixInverse(const spv::Instruction& instruction) {
  const ExprWithType m = ValueOperand(instruction, 2);
  if (!m) return {};
  const auto* matrix = m.type ? CastTo<ReaderMatrix>(m.type->UnwrapAlias()) : nullptr;
  if (!matrix) {
    SHC_ICE() << "the inverse of a non-matrix";
    return {};
  }
  const uint32_t size = matrix->columns();
  if (matrix->rows() != size) SHC_ICE() << "the inverse of a matrix that is not square";
  // Element numbers are split by this one size, so a matrix that is not square must stop here. The
  // expansions below exist for sizes 2, 3 and 4.
  if (size < 2 || size > 4 || matrix->rows() != size) {
    Fail() << "unsupported matrix size for inverse: " << size << "x" << matrix->rows();
    return {};
  }
  ProgramBuilder& builder = parser_.builder();
  SpirvReaderNamer& namer = parser_.namer();
  const PackedSource none{};
  // The matrix is named once, so each element below reads the name, never the whole operand:
  // nested inverses then stay the size of one.
  const std::string matrix_name = namer.MakeDerivedName("m");
  AddStatement(builder.Create<AstVariableDeclStatement>(
      none, builder.Create<AstLet>(none, builder.Ident(none, matrix_name), nullptr, m.expr)));
  const auto determinant = builder.Create<AstCallExpression>(none, builder.Expr(none, "determinant"),
                                                             ExpressionList{builder.Expr(none, matrix_name)});
  // Declared after the matrix because its initialiser reads that name. Dividing once here lets the
  // elements be multiplied by s instead of each being divided.
  const std::string scale_name = namer.MakeDerivedName("s");
  AddStatement(builder.Create<AstVariableDeclStatement>(
      none, builder.Create<AstLet>(none, builder.Ident(none, scale_name), nullptr,
                                   builder.Create<AstBinaryExpression>(
                                       none, BinaryOp::kDivide,
                                       builder.Create<AstFloatLiteral>(none, 1.0, FloatSuffix::kF), determinant))));
  const auto s = [&]() -> const AstExpression* { return builder.Expr(none, scale_name); };
  const auto neg = [&](const AstExpression* x) -> const AstExpression* {
    return builder.Create<AstUnaryOpExpression>(none, UnaryOp::kNegation, x);
  };
  // Element k, counting down columns: column k / size, row k % size.
  const auto e = [&](uint32_t k) -> const AstExpression* {
    // For size 3, k = 5 is column 1, row 2, the element called f below. The letters used stay
    // below size * size, so both indices are in range.
    const AstExpression* column = builder.Create<AstIndexAccessorExpression>(
        none, builder.Expr(none, matrix_name), builder.Create<AstIntLiteral>(none, int64_t{k / size}, IntSuffix::kU));
    return builder.Create<AstIndexAccessorExpression>(
        none, column, builder.Create<AstIntLiteral>(none, int64_t{k % size}, IntSuffix::kU));
  };
  const auto mul = [&](const AstExpression* x, const AstExpression* y) -> const AstExpression* {
    return builder.Create<AstBinaryExpression>(none, BinaryOp::kMultiply, x, y);
  };
  const auto sub = [&](const AstExpression* x, const AstExpression* y) -> const AstExpression* {
    return builder.Create<AstBinaryExpression>(none, BinaryOp::kSubtract, x, y);
  };
  const auto add = [&](const AstExpression* x, const AstExpression* y) -> const AstExpression* {
    return builder.Create<AstBinaryExpression>(none, BinaryOp::kAdd, x, y);
  };
  const auto construct = [&](std::string_view type, ExpressionList parts) -> const AstExpression* {
    return builder.Create<AstCallExpression>(none, builder.Expr(none, type), std::move(parts));
  };
  // A column of the adjugate over the determinant: each column is scaled, which is the whole
  // matrix scaled, without asking the back ends for matrix arithmetic.
  const auto column = [&](std::string_view type, ExpressionList parts) -> const AstExpression* {
    return mul(s(), construct(type, std::move(parts)));
  };
  // Letters a.. name the elements in column order, as in the adjugate formulas.
  const auto x = [&](char letter) { return e(static_cast<uint32_t>(letter - 'a')); };
  // With columns (1, 2) and (3, 4) the determinant is 1 * 4 - 3 * 2 = -2 and s = -0.5, so the
  // result has columns (-2, 1) and (1.5, -0.5). Negating s instead of the element gives the same
  // product.
  if (size == 2) {
    return {m.type, construct("mat2x2f", ExpressionList{
                                             construct("vec2f", ExpressionList{mul(s(), x('d')), mul(neg(s()), x('b'))}),
                                             construct("vec2f", ExpressionList{mul(neg(s()), x('c')), mul(s(), x('a'))}),
                                         })};
  }
  // Gives p * q - r * t, so the letters e, i, f, h mean e * i - f * h.
  const auto minor = [&](char p, char q, char r, char t) { return sub(mul(x(p), x(q)), mul(x(r), x(t))); };
  if (size == 3) {
    // The sign of each cofactor is folded into the order of its letters: the second entry of the
    // first column is c * h - b * i, which is -(b * i - c * h), so nothing has to be negated.
    const AstExpression* adjugate = construct(
        "mat3x3f",
        ExpressionList{
            column("vec3f", ExpressionList{minor('e', 'i', 'f', 'h'), minor('c', 'h', 'b', 'i'), minor('b', 'f', 'c', 'e')}),
            column("vec3f", ExpressionList{minor('f', 'g', 'd', 'i'), minor('a', 'i', 'c', 'g'), minor('c', 'd', 'a', 'f')}),
            column("vec3f", ExpressionList{minor('d', 'h', 'e', 'g'), minor('b', 'g', 'a', 'h'), minor('a', 'e', 'b', 'd')}),
        });
    return {m.type, adjugate};
  }
  // The eighteen 2x2 minors of the 4x4 adjugate, each built afresh where it is used.
  const auto k = [&](int n) -> const AstExpression* {
    // Each string spells one minor by its four letters. k(n) counts from 1, so k(1) is k * p - l *
    // o and k(10) is i * p - l * m.
    static constexpr const char kMinors[18][5] = {"kplo", "jpln", "jokn", "gpho", "fphn", "fogn",
                                                  "glhk", "flhj", "fkgj", "iplm", "iokm", "ephm",
                                                  "eogm", "elhi", "ekgi", "injm", "enfm", "ejfi"};
    const char* f = kMinors[n - 1];
    return minor(f[0], f[1], f[2], f[3]);
  };
  const auto nx = [&](char letter) { return neg(x(letter)); };
  // Each entry is a 3x3 determinant expanded into three minors. The first is f * (k * p - l * o) -
  // g * (j * p - l * n) + h * (j * o - k * n), the cofactor of a. Signs alternate down a column
  // and from one column to the next; a swapped letter or sign would still type-check and give a
  // wrong inverse.
  const AstExpression* adjugate = construct(
      "mat4x4f",
      ExpressionList{
          column("vec4f", ExpressionList{add(sub(mul(x('f'), k(1)), mul(x('g'), k(2))), mul(x('h'), k(3))),
                                            sub(add(mul(nx('b'), k(1)), mul(x('c'), k(2))), mul(x('d'), k(3))),
                                            add(sub(mul(x('b'), k(4)), mul(x('c'), k(5))), mul(x('d'), k(6))),
                                            sub(add(mul(nx('b'), k(7)), mul(x('c'), k(8))), mul(x('d'), k(9)))}),
          column("vec4f", ExpressionList{sub(add(mul(nx('e'), k(1)), mul(x('g'), k(10))), mul(x('h'), k(11))),
                                            add(sub(mul(x('a'), k(1)), mul(x('c'), k(10))), mul(x('d'), k(11))),
                                            sub(add(mul(nx('a'), k(4)), mul(x('c'), k(12))), mul(x('d'), k(13))),
                                            add(sub(mul(x('a'), k(7)), mul(x('c'), k(14))), mul(x('d'), k(15)))}),
          column("vec4f", ExpressionList{add(sub(mul(x('e'), k(2)), mul(x('f'), k(10))), mul(x('h'), k(16))),
                                            sub(add(mul(nx('a'), k(2)), mul(x('b'), k(10))), mul(x('d'), k(16))),
                                            add(sub(mul(x('a'), k(5)), mul(x('b'), k(12))), mul(x('d'), k(17))),
                                            sub(add(mul(nx('a'), k(8)), mul(x('b'), k(14))), mul(x('d'), k(18)))}),
          column("vec4f", ExpressionList{sub(add(mul(nx('e'), k(3)), mul(x('f'), k(11))), mul(x('g'), k(16))),
                                            add(sub(mul(x('a'), k(3)), mul(x('b'), k(11))), mul(x('c'), k(16))),
                                            sub(add(mul(nx('a'), k(6)), mul(x('b'), k(13))), mul(x('c'), k(17))),
                                            add(sub(mul(x('a'), k(9)), mul(x('b'), k(15))), mul(x('c'), k(18)))}),
      });
  return {m.type, adjugate};
}

}  // namespace shc
