/*
 * Replaces calls of selected builtins, and conversions from f32 to integers, with calls of helper
 * functions generated into the new program. Apply walks the source nodes once; HandleCall picks
 * the rewrite from the configuration, a Build function writes the helper on first need, and
 * RedirectCall registers the replacement. For bgra8unorm storage textures it changes the declared
 * type and swizzles loaded and stored texels instead. All steps share one PolyfillState, and the
 * replacements run only when CloneModule copies the module at the end. If none was registered, the
 * transform is skipped.
 */
#include "shader_compiler/transforms/builtin_polyfill.h"

#include <map>
#include <string>
#include <utility>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/transforms/pass_makers.h"

namespace shc {

namespace {

using pass::Binary;
using pass::Name;

// Shared by one run of Apply. The replacement callbacks hold a reference to it and run during
// CloneModule, so it has to outlive that call. Both maps compare types by pointer. The polyfill
// level is not part of a key because the configuration stays the same for the whole run.
struct PolyfillState {
  const ShaderProgram& source;
  const BuiltinPolyfillConfig& config;
  ProgramBuilder& b;
  CloneContext& clone;
  // Helpers by (builtin, value type); conversions by (parameter type, result type).
  std::map<std::pair<BuiltinFn, const ShaderType*>, Symbol> names;
  std::map<std::pair<const ShaderType*, const ShaderType*>, Symbol> conversions;
  // Set whenever a replacement is registered. While it is false, Apply drops the new program and
  // reports a skip.
  bool changed = false;
};

// The scalar of a scalar or vector type.
const ShaderType* ElementOf(const ShaderType* type) {
  if (const auto* vector = CastTo<VectorType>(type)) return vector->element();
  return type;
}

uint32_t WidthOf(const ShaderType* type) {
  const auto* vector = CastTo<VectorType>(type);
  return vector ? vector->width() : 1;
}

// The expressions the generators are written in; `n` is the width of the value type.
struct HelperWriter {
  PolyfillState& s;
  const ShaderType* type;  // T
  uint32_t n;

  ProgramBuilder& b() { return s.b; }
  // Makes a new expression on every call, so that no type node is used in two places of the tree.
  const AstIdentifierExpression* T() { return CastTo<AstIdentifierExpression>(TypeExpressionFor(s.clone, type)); }
  const AstExpression* TZero() { return pass::Call(s.b, T(), {}); }
  const AstExpression* TOf(const AstExpression* e) { return pass::Call(s.b, T(), ExpressionList{e}); }
  const AstExpression* U(const AstExpression* e) { return pass::Call(s.b, pass::VectorOf(s.b, "u32", n), ExpressionList{e}); }
  // Converts each component: zero gives false, any other value true. select needs such a bool
  // vector to choose per component.
  const AstExpression* B(const AstExpression* e) { return pass::Call(s.b, pass::VectorOf(s.b, "bool", n), ExpressionList{e}); }
  // The same constant in every component: k = 16 gives 16u for a scalar and vec3<u32>(16u) for n =
  // 3. Comparisons and shifts on vectors need both operands to have the same width.
  const AstExpression* UintSplat(uint64_t k) {
    if (n == 1) return pass::U32(s.b, k);
    return pass::Call(s.b, pass::VectorOf(s.b, "u32", n), ExpressionList{pass::U32(s.b, k)});
  }
  const AstExpression* IntSplat(int64_t k) {
    if (n == 1) return pass::I32(s.b, k);
    return pass::Call(s.b, pass::VectorOf(s.b, "i32", n), ExpressionList{pass::I32(s.b, k)});
  }
  const AstExpression* FloatConstant(double value) {
    const AstExpression* literal = pass::Float(s.b, value);
    return n == 1 ? literal : TOf(literal);
  }
  const AstExpression* Id(Symbol name) { return Name(s.b, name); }
  // Keeps the argument order of the builtin: the value for false comes first, then the one for
  // true, then the condition.
  const AstExpression* Select(const AstExpression* f, const AstExpression* t, const AstExpression* c) {
    return pass::Call(s.b, "select", ExpressionList{f, t, c});
  }
  const AstExpression* Builtin(std::string_view name, ExpressionList arguments) {
    return pass::Call(s.b, name, std::move(arguments));
  }
  Symbol Local(std::string_view name) { return s.b.Symbols().NewUniqueSymbol(name); }
  const AstStatement* Let(Symbol name, const AstExpression* value) { return pass::LetStatement(s.b, name, value); }

  // Declares the helper: `parameters` are (name, type expression) in order; returns its name.
  Symbol Declare(std::string_view base, std::initializer_list<std::pair<Symbol, const AstExpression*>> parameters,
                 StatementList body) {
    // The name returned can differ from `base`, for instance when acosh is needed for both f32 and
    // vec2<f32>, so callers must use the returned symbol. The result type is fixed to T.
    const Symbol name = s.b.Symbols().NewUniqueSymbol(base);
    ParameterList list;
    for (const auto& [parameter, parameter_type] : parameters) list.Push(pass::Parameter(s.b, parameter, parameter_type));
    pass::DeclareFunction(s.b, name, std::move(list), T(), std::move(body));
    return name;
  }
};

// Reached when a level has no case in the builder, such as kClampArguments for acosh. The invalid
// symbol it returns makes RedirectCall leave the call as it is.
Symbol UnhandledLevel(const char* builtin, PolyfillLevel level) {
  SHC_ICE() << "no " << builtin << " helper is written for polyfill level " << static_cast<uint32_t>(level);
  return Symbol{};
}

Symbol BuildAcoshPolyfill(PolyfillState& s, const ShaderType* type) {
  HelperWriter w{s, type, WidthOf(type)};
  const Symbol x = w.Local("x");
  StatementList body;
  switch (s.config.acosh_level) {
    case PolyfillLevel::kRangeGuard:
      // Gives 0 for x < 1 and the builtin's result otherwise. The builtin call made here belongs
      // to the new program, while replacements are keyed by source nodes, so it is not redirected
      // to the helper itself. The constants are widened to T because a comparison needs equal
      // types on both sides.
      body.Push(pass::Return(s.b, w.Select(w.Builtin("acosh", {w.Id(x)}), w.FloatConstant(0.0),
                                           Binary(s.b, BinaryOp::kLessThan, w.Id(x), w.FloatConstant(1.0)))));
      break;
    case PolyfillLevel::kComplete: {
      // Uses acosh(x) = log(x + sqrt(x * x - 1)); for x = 2 that is log(2 + 1.732), about 1.317.
      // The scalar 1 also serves vectors, since arithmetic operators accept a vector with a
      // scalar.
      const AstExpression* root = w.Builtin(
          "sqrt", {Binary(s.b, BinaryOp::kSubtract, Binary(s.b, BinaryOp::kMultiply, w.Id(x), w.Id(x)), pass::Int(s.b, 1))});
      body.Push(pass::Return(s.b, w.Builtin("log", {Binary(s.b, BinaryOp::kAdd, w.Id(x), root)})));
      break;
    }
    default: return UnhandledLevel("acosh", s.config.acosh_level);
  }
  return w.Declare("acosh_helper", {{x, w.T()}}, std::move(body));
}

Symbol BuildAtanhPolyfill(PolyfillState& s, const ShaderType* type) {
  HelperWriter w{s, type, WidthOf(type)};
  const Symbol x = w.Local("x");
  StatementList body;
  switch (s.config.atanh_level) {
    case PolyfillLevel::kRangeGuard:
      body.Push(pass::Return(s.b, w.Select(w.Builtin("atanh", {w.Id(x)}), w.FloatConstant(0.0),
                                           Binary(s.b, BinaryOp::kGreaterThanEqual, w.Id(x), w.FloatConstant(1.0)))));
      break;
    case PolyfillLevel::kComplete: {
      // Uses atanh(x) = 0.5 * log((1 + x) / (1 - x)); for x = 0.5 the ratio is 1.5 / 0.5 = 3 and
      // the result about 0.549.
      const AstExpression* ratio = Binary(s.b, BinaryOp::kDivide, Binary(s.b, BinaryOp::kAdd, pass::Int(s.b, 1), w.Id(x)),
                                          Binary(s.b, BinaryOp::kSubtract, pass::Int(s.b, 1), w.Id(x)));
      body.Push(pass::Return(s.b, Binary(s.b, BinaryOp::kMultiply, w.Builtin("log", {ratio}), w.FloatConstant(0.5))));
      break;
    }
    default: return UnhandledLevel("atanh", s.config.atanh_level);
  }
  return w.Declare("atanh_helper", {{x, w.T()}}, std::move(body));
}

// The five-step binary search the four bit scans share.
struct BitScan {
  const char* base;
  bool leading_shift;      // x << bk (else x >> bk)
  bool test_is_less_equal; // x <= m (else bool(x & m))
  bool k_when_true;        // select(0, k, test) (else select(k, 0, test))
  uint32_t masks[5];
  uint32_t zero_value;     // what is_zero adds or ors in
  bool add_zero;           // (b16 | ... | b1) + is_zero (else | is_zero)
};

// For an input of 1 every test x <= mask holds as x moves left, giving 16 + 8 + 4 + 2 + 1 = 31.
// Zero also gives 31, and the added 1 makes it 32.
constexpr BitScan kCountLeadingZeros{"count_leading_zeros", true, true, true,
                                     {0x0000ffff, 0x00ffffff, 0x0fffffff, 0x3fffffff, 0x7fffffff}, 1, true};
// For an input of 8 the first three masks hit and add 0. 8 & 3 is 0, so 2 is counted and x becomes
// 2; 2 & 1 is 0, so 1 more is counted, giving 3.
constexpr BitScan kCountTrailingZeros{"count_trailing_zeros", false, false, false,
                                      {0x0000ffff, 0x000000ff, 0x0000000f, 0x00000003, 0x00000001}, 1, true};
// For an input of 0x50 only the mask 0xf0 and then 0x0c hit, so the result is 4 + 2 = 6. Zero hits
// none, and or-ing in 0xffffffff gives all ones, which is -1 for a signed type.
constexpr BitScan kFirstLeadingBit{"first_leading_bit", false, false, true,
                                   {0xffff0000, 0x0000ff00, 0x000000f0, 0x0000000c, 0x00000002}, 0xffffffff, false};
// Searches like the trailing zero count but must or the zero value in: a zero input yields 31, and
// adding 0xffffffff to that would wrap to 30 instead of giving all ones.
constexpr BitScan kFirstTrailingBit{"first_trailing_bit", false, false, false,
                                    {0x0000ffff, 0x000000ff, 0x0000000f, 0x00000003, 0x00000001}, 0xffffffff, false};

Symbol BuildBitScanPolyfill(PolyfillState& s, const ShaderType* type, const BitScan& scan) {
  HelperWriter w{s, type, WidthOf(type)};
  ProgramBuilder& b = s.b;
  const Symbol v = w.Local("v");
  const Symbol x = w.Local("x");
  StatementList body;
  const bool is_signed = IsInstanceOf<I32Type>(ElementOf(type));
  // Every node made must end up in the program: the resolver checks that each is resolved.
  const AstExpression* initial = nullptr;
  // Compares addresses, so the table must be passed as the constant itself; a copy of
  // kFirstLeadingBit would miss the signed handling below.
  if (&scan != &kFirstLeadingBit) {
    initial = w.U(w.Id(v));
  } else if (is_signed) {
    // For a negative value the wanted bit is the highest one that differs from the sign, so the
    // value is complemented first: -5 becomes 4 and gives bit 2, while -1 becomes 0 and ends as
    // -1.
    initial = w.Select(w.U(w.Id(v)), w.U(pass::Unary(b, UnaryOp::kComplement, w.Id(v))),
                       Binary(b, BinaryOp::kLessThan, w.Id(v), w.IntSplat(0)));
  } else {
    initial = w.Id(v);
  }
  body.Push(pass::VarStatement(b, x, nullptr, initial));
  const uint32_t steps[] = {16, 8, 4, 2, 1};
  Symbol bits[5];
  for (size_t i = 0; i < 5; ++i) {
    bits[i] = w.Local("b" + std::to_string(steps[i]));
    const AstExpression* test = scan.test_is_less_equal
                                    ? Binary(b, BinaryOp::kLessThanEqual, w.Id(x), w.UintSplat(scan.masks[i]))
                                    : w.B(Binary(b, BinaryOp::kAnd, w.Id(x), w.UintSplat(scan.masks[i])));
    const AstExpression* on_false = scan.k_when_true ? w.UintSplat(0) : w.UintSplat(steps[i]);
    const AstExpression* on_true = scan.k_when_true ? w.UintSplat(steps[i]) : w.UintSplat(0);
    body.Push(w.Let(bits[i], w.Select(on_false, on_true, test)));
    // The last step needs no shift, as no mask follows it. Earlier shifts never push out the bit
    // being searched for, so x is 0 afterwards only if the search started from 0, which is_zero
    // relies on.
    if (i + 1 < 5) {
      body.Push(pass::Assign(b, w.Id(x), Binary(b, scan.leading_shift ? BinaryOp::kShiftLeft : BinaryOp::kShiftRight,
                                                   w.Id(x), w.Id(bits[i]))));
    }
  }
  const Symbol is_zero = w.Local("is_zero");
  body.Push(w.Let(is_zero, w.Select(w.UintSplat(0), w.UintSplat(scan.zero_value),
                                    Binary(b, BinaryOp::kEqual, w.Id(x), w.UintSplat(0)))));
  const AstExpression* combined = w.Id(bits[0]);
  for (size_t i = 1; i < 5; ++i) combined = Binary(b, BinaryOp::kOr, combined, w.Id(bits[i]));
  combined = Binary(b, scan.add_zero ? BinaryOp::kAdd : BinaryOp::kOr, combined, w.Id(is_zero));
  body.Push(pass::Return(b, w.TOf(combined)));
  return w.Declare(scan.base, {{v, w.T()}}, std::move(body));
}

// `let s = min(offset, 32u); let e = s + min(count, 32u - s);`: the count is clamped to the bits
// left above the offset before the two are added, so that a count near 2^32 cannot wrap around.
void ClampedBitRange(HelperWriter& w, Symbol offset, Symbol count, Symbol s, Symbol e, StatementList& body) {
  ProgramBuilder& b = w.b();
  // With offset 28 and count 10, s is 28 and e is 28 + min(10, 4) = 32. An offset of 40 gives s =
  // e = 32, an empty range.
  body.Push(w.Let(s, w.Builtin("min", {w.Id(offset), pass::U32(b, 32)})));
  body.Push(w.Let(e, Binary(b, BinaryOp::kAdd, w.Id(s),
                            w.Builtin("min", {w.Id(count), Binary(b, BinaryOp::kSubtract, pass::U32(b, 32), w.Id(s))}))));
}

Symbol BuildExtractBitsPolyfill(PolyfillState& s, const ShaderType* type) {
  HelperWriter w{s, type, WidthOf(type)};
  ProgramBuilder& b = s.b;
  const Symbol v = w.Local("v");
  const Symbol offset = w.Local("offset");
  const Symbol count = w.Local("count");
  const Symbol first = w.Local("s");
  const Symbol end = w.Local("e");
  StatementList body;
  ClampedBitRange(w, offset, count, first, end, body);
  switch (s.config.extract_bits_level) {
    case PolyfillLevel::kClampArguments:
      body.Push(pass::Return(
          b, w.Builtin("extractBits", {w.Id(v), w.Id(first), Binary(b, BinaryOp::kSubtract, w.Id(end), w.Id(first))})));
      break;
    case PolyfillLevel::kComplete: {
      const Symbol shl = w.Local("shl");
      const Symbol shr = w.Local("shr");
      const Symbol shl_result = w.Local("shl_result");
      // Moves the field to the top of the word and then down to bit 0. For offset 4 and count 8, s
      // = 4 and e = 12, so shl = 20 and shr = 24. The right shift copies the sign bit for i32,
      // which extends the field's sign as extractBits requires.
      body.Push(w.Let(shl, Binary(b, BinaryOp::kSubtract, pass::U32(b, 32), w.Id(end))));
      body.Push(w.Let(shr, Binary(b, BinaryOp::kAdd, w.Id(shl), w.Id(first))));
      // Offset and count are scalars even when v is a vector, and a vector shift needs an amount
      // for each component.
      auto spread = [&](Symbol amount) { return w.n == 1 ? w.Id(amount) : w.U(w.Id(amount)); };
      // shl is 32 when e is 0, that is for an empty field at offset 0. A shift by the full width
      // does not clear the value, so select supplies the zero.
      body.Push(w.Let(shl_result, w.Select(w.TZero(), Binary(b, BinaryOp::kShiftLeft, w.Id(v), spread(shl)),
                                           Binary(b, BinaryOp::kLessThan, w.Id(shl), pass::U32(b, 32)))));
      // shr reaches 32 only for an empty field, whose value is 0 for signed and unsigned types.
      body.Push(pass::Return(b, w.Select(w.TZero(), Binary(b, BinaryOp::kShiftRight, w.Id(shl_result), spread(shr)),
                                         Binary(b, BinaryOp::kLessThan, w.Id(shr), pass::U32(b, 32)))));
      break;
    }
    default: return UnhandledLevel("extractBits", s.config.extract_bits_level);
  }
  const AstExpression* u32 = Name(b, "u32");
  return w.Declare("extract_bits", {{v, w.T()}, {offset, u32}, {count, Name(b, "u32")}}, std::move(body));
}

Symbol BuildInsertBitsPolyfill(PolyfillState& s, const ShaderType* type) {
  const ShaderType* element = ElementOf(type);
  if (!IsInstanceOfAny<I32Type, U32Type>(element)) {
    SHC_ICE() << "insertBits has no helper for the type " << (type ? type->TypeDisplayName() : "(none)");
    return Symbol{};
  }
  HelperWriter w{s, type, WidthOf(type)};
  ProgramBuilder& b = s.b;
  const Symbol v = w.Local("v");
  const Symbol n = w.Local("n");
  const Symbol offset = w.Local("offset");
  const Symbol count = w.Local("count");
  const Symbol first = w.Local("s");
  const Symbol end = w.Local("e");
  StatementList body;
  ClampedBitRange(w, offset, count, first, end, body);
  switch (s.config.insert_bits_level) {
    case PolyfillLevel::kClampArguments:
      body.Push(pass::Return(b, w.Builtin("insertBits", {w.Id(v), w.Id(n), w.Id(first),
                                                         Binary(b, BinaryOp::kSubtract, w.Id(end), w.Id(first))})));
      break;
    case PolyfillLevel::kComplete: {
      const Symbol mask = w.Local("mask");
      auto low_bits = [&](Symbol bit) {  // select(0u, 1u << bit, bit < 32u) - 1u
        return Binary(b, BinaryOp::kSubtract,
                      w.Select(pass::U32(b, 0), Binary(b, BinaryOp::kShiftLeft, pass::U32(b, 1), w.Id(bit)),
                               Binary(b, BinaryOp::kLessThan, w.Id(bit), pass::U32(b, 32))),
                      pass::U32(b, 1));
      };
      // The xor of two runs of low bits leaves the bits from s up to e. For s = 4 and e = 12 it is
      // 0xf ^ 0xfff = 0xff0. At bit 32 the select gives 0 and the subtraction wraps to 0xffffffff,
      // so a field may reach the top bit. An empty range gives mask 0, and the result is v
      // unchanged.
      body.Push(w.Let(mask, Binary(b, BinaryOp::kXor, low_bits(first), low_bits(end))));
      // The mask is computed once as a scalar u32. For signed types i32() keeps its bits, and for
      // vectors T() repeats it in each component.
      auto convert = [&](const AstExpression* e) {
        if (!IsInstanceOf<U32Type>(element)) e = pass::Call(b, "i32", ExpressionList{e});
        return w.n == 1 ? e : w.TOf(e);
      };
      const AstExpression* shift = w.n == 1 ? w.Id(first) : w.U(w.Id(first));
      const AstExpression* inserted =
          Binary(b, BinaryOp::kAnd,
                 w.Select(w.TZero(), Binary(b, BinaryOp::kShiftLeft, w.Id(n), shift),
                          Binary(b, BinaryOp::kLessThan, w.Id(first), pass::U32(b, 32))),
                 convert(w.Id(mask)));
      const AstExpression* kept =
          Binary(b, BinaryOp::kAnd, w.Id(v), convert(pass::Unary(b, UnaryOp::kComplement, w.Id(mask))));
      body.Push(pass::Return(b, Binary(b, BinaryOp::kOr, inserted, kept)));
      break;
    }
    default: return UnhandledLevel("insertBits", s.config.insert_bits_level);
  }
  return w.Declare("insert_bits", {{v, w.T()}, {n, w.T()}, {offset, Name(b, "u32")}, {count, Name(b, "u32")}},
                   std::move(body));
}

// f32 to i32 or u32 conversion that saturates: values beyond the integer's range give its limit.
Symbol BuildConversionPolyfill(PolyfillState& s, const ShaderType* from, const ShaderType* to) {
  HelperWriter w{s, from, WidthOf(from)};
  ProgramBuilder& b = s.b;
  const bool to_signed = IsInstanceOf<I32Type>(ElementOf(to));
  const auto* result = CastTo<AstIdentifierExpression>(TypeExpressionFor(s.clone, to));
  auto R = [&](const AstExpression* e) {
    return pass::Call(b, CastTo<AstIdentifierExpression>(TypeExpressionFor(s.clone, to)), ExpressionList{e});
  };
  const Symbol value = w.Local("value");
  // The greatest f32 below 2^31 (2^32) is the last one that converts as it is.
  const double low = to_signed ? -2147483648.0 : 0.0;
  const double high = to_signed ? 2147483520.0 : 4294967040.0;
  // The i32 minimum is written as -2147483647 - 1 because 2147483648, the magnitude of the
  // minimum, does not fit in an i32 literal.
  const AstExpression* low_value = to_signed ? R(Binary(b, BinaryOp::kSubtract, pass::I32(b, -INT32_MAX), pass::I32(b, 1))) : R(pass::U32(b, 0));
  const AstExpression* high_value = to_signed ? R(pass::I32(b, INT32_MAX)) : R(pass::U32(b, UINT32_MAX));
  const AstExpression* clamped =
      w.Select(w.Select(R(w.Id(value)), low_value, Binary(b, BinaryOp::kLessThan, w.Id(value), w.FloatConstant(low))),
               high_value, Binary(b, BinaryOp::kGreaterThan, w.Id(value), w.FloatConstant(high)));
  StatementList body;
  body.Push(pass::Return(b, clamped));
  // Declared here and not through HelperWriter::Declare, which would give the function the
  // parameter's type T as its result type.
  const Symbol name = s.b.Symbols().NewUniqueSymbol(to_signed ? "f32_to_i32" : "f32_to_u32");
  ParameterList parameters;
  parameters.Push(pass::Parameter(b, value, w.T()));
  pass::DeclareFunction(b, name, std::move(parameters), result, std::move(body));
  return name;
}

// The helper for a conversion call target, or none when the conversion needs none.
Symbol ConversionPolyfillName(PolyfillState& s, const SemanticCallTarget* target) {
  // An invalid symbol means that the conversion stays. Only an exact f32 element converted to i32
  // or u32 gets a helper.
  if (!s.config.float_to_int_conversion || target->parameters.empty()) return Symbol{};
  const ShaderType* from = TypeManager::UnwrapReference(target->parameters[0]);
  if (!IsExactClass<F32Type>(ElementOf(from))) return Symbol{};
  const ShaderType* to = target->return_type;
  if (!IsInstanceOfAny<I32Type, U32Type>(ElementOf(to))) return Symbol{};
  auto [entry, added] = s.conversions.try_emplace({from, to}, Symbol{});
  if (added) entry->second = BuildConversionPolyfill(s, from, to);
  return entry->second;
}

// Builds at most once per builtin and value type. An invalid symbol from `build` is kept as well,
// so later calls with the same key are also left alone without another attempt.
Symbol HelperFor(PolyfillState& s, BuiltinFn fn, const ShaderType* type, Symbol (*build)(PolyfillState&, const ShaderType*)) {
  auto [entry, added] = s.names.try_emplace({fn, type}, Symbol{});
  if (added) entry->second = build(s, type);
  return entry->second;
}

Symbol BitScanHelperFor(PolyfillState& s, BuiltinFn fn, const ShaderType* type, const BitScan& scan) {
  auto [entry, added] = s.names.try_emplace({fn, type}, Symbol{});
  if (added) entry->second = BuildBitScanPolyfill(s, type, scan);
  return entry->second;
}

// The storage texture type a bgra8unorm texture is declared with instead.
const AstExpression* RgbaStorageTextureType(PolyfillState& s, const StorageTextureType* texture) {
  const char* name = "texture_storage_2d";
  switch (texture->dimension()) {
    case TextureDimension::k1d: name = "texture_storage_1d"; break;
    case TextureDimension::k2dArray: name = "texture_storage_2d_array"; break;
    case TextureDimension::k3d: name = "texture_storage_3d"; break;
    default: break;
  }
  ExpressionList arguments;
  arguments.Push(Name(s.b, TexelFormatName(TexelFormat::kRgba8Unorm)));
  arguments.Push(Name(s.b, AccessName(texture->access())));
  return s.b.Expr(s.b.TemplatedIdent(Source{}, name, std::move(arguments)));
}

bool IsBgraStorageTexture(const ShaderType* type) {
  const auto* texture = CastTo<StorageTextureType>(type);
  return texture && texture->texel_format() == TexelFormat::kBgra8Unorm;
}

// A call of `helper` with the call's arguments, each copied through the rules.
void RedirectCall(PolyfillState& s, const AstCallExpression* call, Symbol helper) {
  if (!helper.IsValid()) return;
  s.changed = true;
  // The arguments are cloned when the callback runs, not now, so a nested call such as
  // acosh(atanh(x)) has its inner call replaced too.
  s.clone.Replace(call, [&s, helper, call]() -> const AstNode* {
    ExpressionList arguments;
    for (const AstExpression* argument : call->arguments()) arguments.Push(s.clone.Clone(argument));
    return pass::Call(s.b, helper, std::move(arguments));
  });
}

void HandleCall(PolyfillState& s, const AstCallExpression* call) {
  const SemanticCall* semantic = SemanticCallOf(s.source.Semantics(), call);
  if (!semantic || semantic->value) return;  // constant: the evaluator's value stands
  if (const auto* conversion = CastTo<SemanticValueConversion>(semantic->target)) {
    RedirectCall(s, call, ConversionPolyfillName(s, conversion));
    return;
  }
  const SemanticBuiltinFn* builtin = BuiltinTargetOf(semantic);
  if (!builtin || semantic->arguments.empty()) return;
  const auto fn = static_cast<BuiltinFn>(builtin->builtin);
  // The first argument's type selects the helper: the value for the numeric builtins, the texture
  // for the texture ones. References are stripped so that a variable and a plain value of one type
  // share a helper.
  const ShaderType* type = TypeManager::UnwrapReference(semantic->arguments[0]->type);
  const BuiltinPolyfillConfig& c = s.config;
  switch (fn) {
    case BuiltinFn::kAcosh:
      if (c.acosh_level != PolyfillLevel::kNone) RedirectCall(s, call, HelperFor(s, fn, type, &BuildAcoshPolyfill));
      return;
    case BuiltinFn::kAtanh:
      if (c.atanh_level != PolyfillLevel::kNone) RedirectCall(s, call, HelperFor(s, fn, type, &BuildAtanhPolyfill));
      return;
    case BuiltinFn::kCountLeadingZeros:
      if (c.count_leading_zeros) RedirectCall(s, call, BitScanHelperFor(s, fn, type, kCountLeadingZeros));
      return;
    case BuiltinFn::kCountTrailingZeros:
      if (c.count_trailing_zeros) RedirectCall(s, call, BitScanHelperFor(s, fn, type, kCountTrailingZeros));
      return;
    case BuiltinFn::kFirstLeadingBit:
      if (c.first_leading_bit) RedirectCall(s, call, BitScanHelperFor(s, fn, type, kFirstLeadingBit));
      return;
    case BuiltinFn::kFirstTrailingBit:
      if (c.first_trailing_bit) RedirectCall(s, call, BitScanHelperFor(s, fn, type, kFirstTrailingBit));
      return;
    case BuiltinFn::kExtractBits:
      if (c.extract_bits_level != PolyfillLevel::kNone) {
        RedirectCall(s, call, HelperFor(s, fn, type, &BuildExtractBitsPolyfill));
      }
      return;
    case BuiltinFn::kInsertBits:
      if (c.insert_bits_level != PolyfillLevel::kNone) {
        RedirectCall(s, call, HelperFor(s, fn, type, &BuildInsertBitsPolyfill));
      }
      return;
    case BuiltinFn::kTextureLoad:
      if (c.bgra8unorm && IsBgraStorageTexture(type)) {
        s.changed = true;
        // The texel read as rgba comes back with red and blue exchanged.
        s.clone.Replace(call, [&s, call]() -> const AstNode* {
          // The replacement contains the original call, so that call has to be cloned without its
          // own rule; otherwise the rule would apply to itself without end.
          return pass::Member(s.b, s.clone.CloneSkippingOwnRule(call), "bgra");
        });
      }
      return;
    case BuiltinFn::kTextureStore:
      if (c.bgra8unorm && IsBgraStorageTexture(type)) {
        // Looked up by usage because the position varies: an array texture takes an array index
        // before the value, which moves it from argument 2 to argument 3.
        const int value = BuiltinParameterIndex(builtin, ParameterUsage::kValue);
        if (value < 0) {
          SHC_ICE() << "textureStore without a value parameter";
          return;
        }
        s.changed = true;
        s.clone.Replace(call, [&s, call, value]() -> const AstNode* {
          ExpressionList arguments;
          const auto source_arguments = call->arguments();
          for (size_t i = 0; i < source_arguments.size(); ++i) {
            const AstExpression* argument = s.clone.Clone(source_arguments[i]);
            // The swizzle exchanges red and blue and is its own inverse, so a texel stored here
            // and loaded through the textureLoad rule gets its original order back.
            if (static_cast<int>(i) == value) argument = pass::Member(s.b, argument, "bgra");
            arguments.Push(argument);
          }
          return pass::Call(s.b, s.b.Expr(Source{}, BuiltinFnName(BuiltinFn::kTextureStore)), std::move(arguments));
        });
      }
      return;
    default: return;
  }
}

}  // namespace

TransformResult BuiltinPolyfill::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                       TransformDataSet&) const {
  const auto* config = FindTransformInput<BuiltinPolyfillConfig>(inputs);
  if (!config) return MissingTransformConfiguration("BuiltinPolyfill", "BuiltinPolyfillConfig");
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  // Has to precede the loop: helpers get their names while the nodes are visited, and those names
  // must be unique among the source's symbols too.
  clone.CloneSymbolsOf(source.Symbols());
  PolyfillState s{source, *config, destination, clone, {}, {}, false};
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    const AstNode* node = source.NodeAt(i);
    if (const auto* call = CastTo<AstCallExpression>(node)) {
      HandleCall(s, call);
      continue;
    }
    if (!config->bgra8unorm || !IsInstanceOf<AstExpression>(node)) continue;
    // Matches on the resolved type and not on the spelling, and builds the new declaration from
    // that type's dimension and access.
    const auto* type_expression = source.Semantics().GetAs<SemanticTypeExpression>(node);
    const auto* texture = type_expression ? CastTo<StorageTextureType>(type_expression->type) : nullptr;
    if (texture && texture->texel_format() == TexelFormat::kBgra8Unorm) {
      s.changed = true;
      clone.Replace(node, [&s, texture]() -> const AstNode* { return RgbaStorageTextureType(s, texture); });
    }
  }
  // Nothing was registered, so a copy would equal the source.
  if (!s.changed) return TransformResult::Skip();
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
