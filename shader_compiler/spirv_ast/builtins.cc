// Builtin calls: core opcodes, expansions (integer dot, compare-exchange, bit counts, saturate, 4x8
// packing, uniform loads), GLSL.std.450 extended instructions, barriers and atomics. Texture
// builtins are in textures.cc.

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_ast/spirv_ast_builder.h"

namespace shc {

namespace {

// Turns a resolved builtin call into SPIR-V instructions for the function being built.
// EmitSpirvBuiltinCall reserves the result id, emits the return type and picks a route: texture,
// barrier and atomic emitters first, then EmitExpandedBuiltin, then its own special cases, and
// last a lookup giving a core opcode or a GLSL.std.450 number. Operands come through
// EmitSpirvBuiltinArgument, which loads references where a value is wanted. An id of 0 means
// failure, and Push and PushGlsl refuse zero operands, so a failed step stops those that depend on
// it. Types, constants, capabilities and instructions are shared through the builder.
enum : uint32_t {
  kCapImageQuery = 50,
  kCapDerivativeControl = 51,
  kCapGroupNonUniformBallot = 64,
  kCapDotProductInput4x8BitPacked = 6018,
  kCapDotProduct = 6019,
};

const ShaderType* WithoutReference(const ShaderType* type) {
  if (const auto* reference = CastTo<ReferenceType>(type)) return reference->store_type();
  return type;
}

std::string NameOf(uint32_t builtin) { return std::string(BuiltinFnName(static_cast<BuiltinFn>(builtin))); }

// Answers null past the end instead of reading out of range. The atomic emitter relies on this: it
// asks for parameter 1 before it knows which atomic it has, and atomicLoad takes just a pointer.
const ShaderType* Parameter(const SemanticBuiltinFn* builtin, size_t i) {
  return i < builtin->parameters.size() ? builtin->parameters[i] : nullptr;
}

// The fine and coarse derivatives are told apart because SPIR-V puts them behind the
// DerivativeControl capability, which the plain forms do not need. A new variant has to be added
// here as well as in CoreOpcodeOfBuiltin.
bool IsFine(BuiltinFn fn) {
  return fn == BuiltinFn::kDpdxFine || fn == BuiltinFn::kDpdyFine || fn == BuiltinFn::kFwidthFine;
}
bool IsCoarse(BuiltinFn fn) {
  return fn == BuiltinFn::kDpdxCoarse || fn == BuiltinFn::kDpdyCoarse || fn == BuiltinFn::kFwidthCoarse;
}
// Guards EmitSpirvBarrierBuiltin, which raises an internal error for a builtin it has no case for,
// so the two lists have to agree.
bool IsBarrier(BuiltinFn fn) {
  return fn == BuiltinFn::kStorageBarrier || fn == BuiltinFn::kWorkgroupBarrier || fn == BuiltinFn::kTextureBarrier;
}

// The GLSL.std.450 instruction of a builtin for a result of `type`; 0 when there is none.
uint32_t GlslStd450InstructionOfBuiltin(BuiltinFn fn, const ShaderType* type) {
  const bool f = IsFloatScalarOrVector(type) || IsFloatMatrix(type);
  const bool s = IsSignedIntegerScalarOrVector(type);
  const bool u = IsUnsignedIntegerScalarOrVector(type);
  // The arguments go float, signed, unsigned. A 0 in a slot means the set has no form for that
  // kind: abs gives 4 for f32 and 5 for i32, while unsigned abs is answered by
  // EmitSpirvBuiltinCall before this lookup is reached.
  const auto by_kind = [&](uint32_t fi, uint32_t si, uint32_t ui) { return f ? fi : s ? si : u ? ui : 0u; };
  switch (fn) {
    // RoundEven fixes the direction of ties, so 2.5 gives 2 and 3.5 gives 4; the plain Round of
    // GLSL.std.450 leaves ties to the implementation.
    case BuiltinFn::kRound: return 2;  // RoundEven
    case BuiltinFn::kTrunc: return 3;
    case BuiltinFn::kAbs: return by_kind(4, 5, 0);
    case BuiltinFn::kSign: return by_kind(6, 7, 0);
    case BuiltinFn::kFloor: return 8;
    case BuiltinFn::kCeil: return 9;
    case BuiltinFn::kFract: return 10;
    case BuiltinFn::kRadians: return 11;
    case BuiltinFn::kDegrees: return 12;
    case BuiltinFn::kSin: return 13;
    case BuiltinFn::kCos: return 14;
    case BuiltinFn::kTan: return 15;
    case BuiltinFn::kAsin: return 16;
    case BuiltinFn::kAcos: return 17;
    case BuiltinFn::kAtan: return 18;
    case BuiltinFn::kSinh: return 19;
    case BuiltinFn::kCosh: return 20;
    case BuiltinFn::kTanh: return 21;
    case BuiltinFn::kAsinh: return 22;
    case BuiltinFn::kAcosh: return 23;
    case BuiltinFn::kAtanh: return 24;
    case BuiltinFn::kAtan2: return 25;
    case BuiltinFn::kPow: return 26;
    case BuiltinFn::kExp: return 27;
    case BuiltinFn::kLog: return 28;
    case BuiltinFn::kExp2: return 29;
    case BuiltinFn::kLog2: return 30;
    case BuiltinFn::kSqrt: return 31;
    case BuiltinFn::kInverseSqrt: return 32;
    case BuiltinFn::kDeterminant: return 33;
    case BuiltinFn::kModf: return 36;   // ModfStruct
    // The set numbers the unsigned form before the signed one, while by_kind takes signed first,
    // hence 37, 39, 38 and not ascending order.
    case BuiltinFn::kMin: return by_kind(37, 39, 38);
    case BuiltinFn::kMax: return by_kind(40, 42, 41);
    case BuiltinFn::kClamp: return by_kind(81, 45, 44);  // NClamp, SClamp, UClamp
    case BuiltinFn::kMix: return 46;
    case BuiltinFn::kStep: return 48;
    case BuiltinFn::kSmoothstep: return 49;
    case BuiltinFn::kFma: return 50;
    case BuiltinFn::kFrexp: return 52;  // FrexpStruct
    case BuiltinFn::kLdexp: return 53;
    case BuiltinFn::kPack4x8snorm: return 54;
    case BuiltinFn::kPack4x8unorm: return 55;
    case BuiltinFn::kPack2x16snorm: return 56;
    case BuiltinFn::kPack2x16unorm: return 57;
    case BuiltinFn::kPack2x16float: return 58;
    case BuiltinFn::kUnpack2x16snorm: return 60;
    case BuiltinFn::kUnpack2x16unorm: return 61;
    case BuiltinFn::kUnpack2x16float: return 62;
    case BuiltinFn::kUnpack4x8snorm: return 63;
    case BuiltinFn::kUnpack4x8unorm: return 64;
    case BuiltinFn::kLength: return 66;
    case BuiltinFn::kDistance: return 67;
    case BuiltinFn::kCross: return 68;
    case BuiltinFn::kNormalize: return 69;
    case BuiltinFn::kFaceForward: return 70;
    case BuiltinFn::kReflect: return 71;
    case BuiltinFn::kRefract: return 72;
    case BuiltinFn::kFirstTrailingBit: return 73;  // FindILsb
    case BuiltinFn::kFirstLeadingBit: return by_kind(0, 74, 75);  // FindSMsb, FindUMsb
    default: return 0;
  }
}

// The core opcode of a builtin written on the generic path; 0 when it has none.
uint32_t CoreOpcodeOfBuiltin(BuiltinFn fn, const SemanticBuiltinFn* builtin) {
  switch (fn) {
    case BuiltinFn::kDpdx: return 207;
    case BuiltinFn::kDpdy: return 208;
    case BuiltinFn::kFwidth: return 209;
    case BuiltinFn::kDpdxFine: return 210;
    case BuiltinFn::kDpdyFine: return 211;
    case BuiltinFn::kFwidthFine: return 212;
    case BuiltinFn::kDpdxCoarse: return 213;
    case BuiltinFn::kDpdyCoarse: return 214;
    case BuiltinFn::kFwidthCoarse: return 215;
    case BuiltinFn::kCountOneBits: return 205;
    case BuiltinFn::kReverseBits: return 204;
    case BuiltinFn::kInsertBits: return 201;
    // Signedness decides the fill above the extracted field: 202 repeats the field's top bit, 203
    // fills with zeros. A 4-bit field holding 0xF becomes -1 for i32 and 15 for u32.
    case BuiltinFn::kExtractBits: return IsUnsignedIntegerScalarOrVector(Parameter(builtin, 0)) ? 203 : 202;
    case BuiltinFn::kQuantizeToF16: return 116;
    case BuiltinFn::kTranspose: return 84;
    case BuiltinFn::kAny: return 154;
    case BuiltinFn::kAll: return 155;
    default: return 0;
  }
}

// A constant of `type`, a scalar or a vector of the scalar `kind`, whose components are `words`
// (one word for a splat). Composites are declared once, in the module scope's cache.
uint32_t ConstantOf(SpirvAstBuilder& builder, const ShaderType* type, SpirvScalarConstant::Kind kind,
                    std::initializer_list<uint32_t> words) {
  const auto* vector = CastTo<VectorType>(type);
  if (!vector) return EmitSpirvScalarConstant(builder, {*words.begin(), kind});
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, type);
  if (type_id == 0) return 0;
  // The second slot is the place of the result id. It stays zero here, and the composite is handed
  // to the interning call without an id of its own.
  SpirvOperands operands{type_id, 0u};
  for (uint32_t i = 0; i < vector->width(); ++i) {
    // A single word goes to each lane, otherwise lane i takes word i: {0xFF} makes a four-lane
    // mask, {0, 8, 16, 24} a vector of shift counts. If the list is shorter than the vector, the
    // lanes past its end take the first word.
    const uint32_t word = words.size() == 1 ? *words.begin() : words.begin()[i < words.size() ? i : 0];
    const uint32_t element = EmitSpirvScalarConstant(builder, {word, kind});
    if (element == 0) return 0;
    AppendSpirvId(operands, element);
  }
  return InternSpirvConstantComposite(builder, std::move(operands));
}

// Looks through a vector to its element and compares exact classes. Whatever is not listed falls
// through to kU32, so a new scalar type needs a line here or its constants would be declared as
// unsigned.
SpirvScalarConstant::Kind KindOf(const ShaderType* type) {
  const ShaderType* element = type;
  if (const auto* vector = CastTo<VectorType>(type)) element = vector->element();
  if (IsExactClass<I32Type>(element)) return SpirvScalarConstant::kI32;
  if (IsExactClass<F32Type>(element)) return SpirvScalarConstant::kF32;
  if (IsExactClass<F16Type>(element)) return SpirvScalarConstant::kF16;
  if (IsExactClass<BoolType>(element)) return SpirvScalarConstant::kBool;
  return SpirvScalarConstant::kU32;
}

// One instruction `opcode` of `type` over `operands`; its result id, 0 on failure.
uint32_t Push(SpirvAstBuilder& builder, uint32_t opcode, const ShaderType* type,
              std::initializer_list<uint32_t> operands, uint32_t result = 0) {
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, type);
  if (type_id == 0) return 0;
  // A zero operand is the mark of a failed inner call. Testing for it here lets callers nest Push,
  // PushGlsl and ConstantOf without checking each id. The price is that operands must be ids: a
  // literal 0, such as the index of the first component, would be taken for a failure.
  for (uint32_t operand : operands) {
    if (operand == 0) return 0;
  }
  // Callers pass `result` for the instruction that must define the id reserved for the whole call.
  // Intermediate steps leave it out and get a fresh id, taken after the checks so that a refused
  // step uses none up.
  if (result == 0) result = builder.TakeId();
  SpirvOperands list{type_id, result};
  for (uint32_t operand : operands) AppendSpirvId(list, operand);
  return PushSpirvFunctionInstruction(builder, opcode, std::move(list)) ? result : 0;
}

// A GLSL.std.450 instruction of `type`.
uint32_t PushGlsl(SpirvAstBuilder& builder, uint32_t instruction, const ShaderType* type,
                  std::initializer_list<uint32_t> operands, uint32_t result = 0) {
  const uint32_t import = GetGlslStd450ImportId(builder);
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, type);
  if (type_id == 0) return 0;
  for (uint32_t operand : operands) {
    if (operand == 0) return 0;
  }
  if (result == 0) result = builder.TakeId();
  // OpExtInst (12) wants the import id and the instruction number ahead of the operands. The
  // number is a literal and stays outside the zero check above.
  SpirvOperands list{type_id, result, import, instruction};
  for (uint32_t operand : operands) AppendSpirvId(list, operand);
  return PushSpirvFunctionInstruction(builder, 12, std::move(list)) ? result : 0;
}

// Two numbering spaces share this enum, and 81 occurs in both, as kOpCompositeExtract and as
// kGlslNClamp. The function called gives the number its meaning: kOp values belong to Push or
// PushSpirvFunctionInstruction, kGlsl values to PushGlsl. Mixing them compiles and writes a
// different instruction.
enum : uint32_t {
  kOpCompositeConstruct = 80,
  kOpCompositeExtract = 81,
  kOpBitcast = 124,
  kOpISub = 130,
  kOpShiftRightLogical = 194,
  kOpShiftRightArithmetic = 195,
  kOpShiftLeftLogical = 196,
  kOpBitwiseOr = 197,
  kOpBitwiseAnd = 199,
  kGlslUMin = 38,
  kGlslFindILsb = 73,
  kGlslFindUMsb = 75,
  kGlslUClamp = 44,
  kGlslSClamp = 45,
  kGlslNClamp = 81,
};

// Uses the same scopes and semantics as workgroupBarrier: Workgroup (2) for both execution and
// memory, and 0x108, which is acquire-release (0x8) on workgroup memory (0x100).
bool PushWorkgroupBarrier(SpirvAstBuilder& builder) {
  const uint32_t workgroup = EmitSpirvScalarConstant(builder, {2, SpirvScalarConstant::kU32});
  const uint32_t semantics = EmitSpirvScalarConstant(builder, {0x108, SpirvScalarConstant::kU32});
  if (workgroup == 0 || semantics == 0) return false;
  return PushSpirvFunctionInstruction(builder, 224, {workgroup, workgroup, semantics});
}

// The builtins without a single instruction, written as short sequences ending in `result`:
//   saturate(e)            NClamp(e, 0, 1)
//   countLeadingZeros(e)   31 - FindUMsb(e)          (FindUMsb(0) is all ones, giving 32)
//   countTrailingZeros(e)  UMin(FindILsb(e), 32)     (FindILsb(0) is all ones)
//   pack4x[IU]8[Clamp](e)  each lane clamped or masked to 8 bits, shifted to its byte, ORed
//   unpack4xU8(e)          the splatted word shifted right by each byte's position, masked
//   unpack4xI8(e)          the byte shifted to the top, then arithmetically back down
//   workgroupUniformLoad   a workgroup barrier, the load, a workgroup barrier
// Returns 0 on failure, and kNotExpanded for any other builtin.
constexpr uint32_t kNotExpanded = 0xFFFFFFFFu;

// Each handled builtin has to define `result` exactly once, because the caller returns that id as
// the value of the call; the other steps use ids of their own.
uint32_t EmitExpandedBuiltin(SpirvAstBuilder& builder, const SemanticCall* call, const SemanticBuiltinFn* builtin,
                             const ShaderType* return_type, uint32_t result) {
  const BuiltinFn fn = static_cast<BuiltinFn>(builtin->builtin);
  const auto argument = [&](size_t i) { return EmitSpirvBuiltinArgument(builder, call, builtin, i); };
  TypeManager& types = builder.types;
  const ShaderType* u32 = types.U32();
  const ShaderType* uvec4 = types.Vector(u32, 4);
  const ShaderType* ivec4 = types.Vector(types.I32(), 4);
  // The four lanes of a vec4<u32> placed at their bytes and ORed into `result`.
  const auto pack = [&](uint32_t lanes, bool mask) -> uint32_t {
    // Bits above the low eight would spill into neighbouring bytes once the lane is shifted. The
    // mask may be skipped only when the lanes are already within 0 to 255, as they are after the
    // unsigned clamp.
    if (mask)
      lanes =
          Push(builder, kOpBitwiseAnd, uvec4, {lanes, ConstantOf(builder, uvec4, SpirvScalarConstant::kU32, {0xFF})});
    // Lanes (1, 2, 3, 4) become 0x1, 0x200, 0x30000 and 0x4000000, which OR together to
    // 0x04030201; lane 0 ends up in the lowest byte.
    const uint32_t placed = Push(builder, kOpShiftLeftLogical, uvec4,
                                 {lanes, ConstantOf(builder, uvec4, SpirvScalarConstant::kU32, {0, 8, 16, 24})});
    if (placed == 0) return 0;
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t lane = builder.TakeId();
      // The extract is pushed directly because its last operand is a literal index, and Push would
      // reject index 0 as a failed id.
      if (!PushSpirvFunctionInstruction(builder, kOpCompositeExtract,
                                        {EmitSpirvTypeFromAst(builder, u32), lane, placed, i})) {
        return 0;
      }
      // Lane 0 starts the word and each later lane is ORed onto it. The OR for lane 3 is the last
      // one, so it is the one that writes `result`.
      word = i == 0 ? lane : Push(builder, kOpBitwiseOr, u32, {word, lane}, i == 3 ? result : 0);
      if (word == 0) return 0;
    }
    return word;
  };
  switch (fn) {
    case BuiltinFn::kSaturate: {
      const SpirvScalarConstant::Kind kind = KindOf(return_type);
      // Constants are given as bit patterns: 1.0 is 0x3C00 in half precision and 0x3F800000 in
      // single precision, while 0.0 is all zero bits in both.
      const uint32_t one = kind == SpirvScalarConstant::kF16 ? 0x3C00u : 0x3F800000u;
      const uint32_t x = argument(0);
      // NClamp has a defined outcome for NaN, which plain FClamp lacks: a NaN input yields the
      // lower bound, here 0.
      return PushGlsl(builder, kGlslNClamp, return_type,
                      {x, ConstantOf(builder, return_type, kind, {0}), ConstantOf(builder, return_type, kind, {one})},
                      result);
    }
    case BuiltinFn::kCountLeadingZeros: {
      // FindUMsb gives the index of the highest set bit counted from bit 0. For 0x00010000 that is
      // 16, and 31 - 16 = 15 leading zeros.
      const uint32_t msb = PushGlsl(builder, kGlslFindUMsb, return_type, {argument(0)});
      return Push(builder, kOpISub, return_type, {ConstantOf(builder, return_type, KindOf(return_type), {31}), msb},
                  result);
    }
    case BuiltinFn::kCountTrailingZeros: {
      const uint32_t lsb = PushGlsl(builder, kGlslFindILsb, return_type, {argument(0)});
      // For 8 the lowest set bit is 3 and the minimum leaves it alone. For 0 the comparison has to
      // be unsigned: all ones is then the largest value and 32 wins, whereas a signed minimum
      // would keep -1.
      return PushGlsl(builder, kGlslUMin, return_type,
                      {lsb, ConstantOf(builder, return_type, KindOf(return_type), {32})}, result);
    }
    case BuiltinFn::kPack4xU8: return pack(argument(0), true);
    // The bitcast keeps the two's complement bits and only changes the type, since pack works on
    // unsigned lanes. A lane of -2 is 0xFFFFFFFE and is masked to 0xFE.
    case BuiltinFn::kPack4xI8: return pack(Push(builder, kOpBitcast, uvec4, {argument(0)}), true);
    case BuiltinFn::kPack4xU8Clamp: {
      const uint32_t clamped = PushGlsl(builder, kGlslUClamp, uvec4,
                                        {argument(0), ConstantOf(builder, uvec4, SpirvScalarConstant::kU32, {0}),
                                         ConstantOf(builder, uvec4, SpirvScalarConstant::kU32, {255})});
      return pack(clamped, false);
    }
    case BuiltinFn::kPack4xI8Clamp: {
      // The lower bound 0xFFFFFF80 is -128 written as a 32-bit word. Clamping takes 200 to 127 and
      // -300 to -128. Negative lanes still have their upper 24 bits set afterwards, so unlike the
      // unsigned variant this one has to mask.
      const uint32_t clamped =
          PushGlsl(builder, kGlslSClamp, ivec4,
                   {argument(0), ConstantOf(builder, ivec4, SpirvScalarConstant::kI32, {0xFFFFFF80u}),
                    ConstantOf(builder, ivec4, SpirvScalarConstant::kI32, {127})});
      return pack(Push(builder, kOpBitcast, uvec4, {clamped}), true);
    }
    case BuiltinFn::kUnpack4xU8: {
      const uint32_t word = argument(0);
      const uint32_t splat = Push(builder, kOpCompositeConstruct, uvec4, {word, word, word, word});
      // For 0x04030201 the lanes after the shift are 0x04030201, 0x040302, 0x0403 and 0x04. The
      // mask then leaves (1, 2, 3, 4), the inverse of pack.
      const uint32_t shifted = Push(builder, kOpShiftRightLogical, uvec4,
                                    {splat, ConstantOf(builder, uvec4, SpirvScalarConstant::kU32, {0, 8, 16, 24})});
      return Push(builder, kOpBitwiseAnd, uvec4,
                  {shifted, ConstantOf(builder, uvec4, SpirvScalarConstant::kU32, {0xFF})}, result);
    }
    case BuiltinFn::kUnpack4xI8: {
      const uint32_t word = Push(builder, kOpBitcast, types.I32(), {argument(0)});
      const uint32_t splat = Push(builder, kOpCompositeConstruct, ivec4, {word, word, word, word});
      // The shift counts run opposite to those of the unsigned case because each byte has to reach
      // the top, where its sign bit becomes the sign of the lane. For 0x80FF, lane 0 is 0xFF000000
      // and comes back as -1, lane 1 is 0x80FF0000 and comes back as -128.
      const uint32_t top = Push(builder, kOpShiftLeftLogical, ivec4,
                                {splat, ConstantOf(builder, uvec4, SpirvScalarConstant::kU32, {24, 16, 8, 0})});
      return Push(builder, kOpShiftRightArithmetic, ivec4,
                  {top, ConstantOf(builder, uvec4, SpirvScalarConstant::kU32, {24})}, result);
    }
    case BuiltinFn::kWorkgroupUniformLoad: {
      const uint32_t pointer = argument(0);
      // The pointer is emitted before the first barrier and the load sits between the two. Moving
      // the load outside them would lose the ordering against workgroup writes on one side.
      if (pointer == 0 || !PushWorkgroupBarrier(builder)) return 0;
      if (Push(builder, 61, return_type, {pointer}, result) == 0) return 0;  // OpLoad
      return PushWorkgroupBarrier(builder) ? result : 0;
    }
    default: return kNotExpanded;
  }
}

}  // namespace

uint32_t EmitSpirvBuiltinArgument(SpirvAstBuilder& builder, const SemanticCall* call, const SemanticBuiltinFn* builtin,
                                  size_t i) {
  if (i >= call->arguments.size()) {
    SHC_ICE() << "builtin " << NameOf(builtin->builtin) << " has no argument " << i;
    return 0;
  }
  const SemanticValueExpression* argument = call->arguments[i];
  const uint32_t id = EmitSpirvSemanticExpression(builder, argument);
  if (id == 0) return 0;
  // Parameter type and argument type decide together. A parameter that is a pointer receives the
  // address as it is; for the others an argument of reference type is loaded first, because the
  // instruction needs the value and not the variable's pointer.
  if (!IsInstanceOf<PointerType>(Parameter(builtin, i)) && IsInstanceOf<ReferenceType>(argument->type)) {
    return EmitSpirvLoad(builder, argument->type, id);
  }
  return id;
}

bool EmitSpirvBarrierBuiltin(SpirvAstBuilder& builder, const SemanticBuiltinFn* builtin) {
  // Each mask is acquire-release (0x8) plus one class of memory: 0x40 for buffers, 0x100 for
  // workgroup variables, 0x800 for images.
  uint32_t semantics = 0;
  switch (static_cast<BuiltinFn>(builtin->builtin)) {
    case BuiltinFn::kStorageBarrier: semantics = 0x48; break;
    case BuiltinFn::kWorkgroupBarrier: semantics = 0x108; break;
    case BuiltinFn::kTextureBarrier: semantics = 0x808; break;
    default:
      SHC_ICE() << "the barrier emitter has no case for " << NameOf(builtin->builtin);
      return false;
  }
  // Both scopes are Workgroup (2), for the storage and texture barriers too; the three builtins
  // differ only in the semantics mask.
  const uint32_t execution = EmitSpirvScalarConstant(builder, {2, SpirvScalarConstant::kU32});
  const uint32_t memory = EmitSpirvScalarConstant(builder, {2, SpirvScalarConstant::kU32});
  const uint32_t semantics_id = EmitSpirvScalarConstant(builder, {semantics, SpirvScalarConstant::kU32});
  if (execution == 0 || memory == 0 || semantics_id == 0) return false;
  return PushSpirvFunctionInstruction(builder, 224, {execution, memory, semantics_id});
}

bool EmitSpirvAtomicBuiltin(SpirvAstBuilder& builder, const SemanticCall* call, const SemanticBuiltinFn* builtin,
                            uint32_t result_type, uint32_t result) {
  // The memory scope follows from the pointer's address space: storage buffers are shared across
  // workgroups and need Device, workgroup variables need no more than Workgroup. Any other space,
  // or a first parameter that is no pointer, is an internal error.
  const auto* pointer_type = CastTo<PointerType>(Parameter(builtin, 0));
  uint32_t scope = 0;
  if (pointer_type && pointer_type->address_space() == AddressSpace::kStorage) {
    scope = 1;  // Device
  } else if (pointer_type && pointer_type->address_space() == AddressSpace::kWorkgroup) {
    scope = 2;  // Workgroup
  } else {
    SHC_ICE() << "an atomic builtin on memory of an address space that has no atomic scope: "
              << (pointer_type ? static_cast<int>(pointer_type->address_space()) : -1);
    return false;
  }
  const uint32_t scope_id = EmitSpirvScalarConstant(builder, {scope, SpirvScalarConstant::kU32});
  // Semantics 0 is relaxed: the operation is atomic but orders no other memory access.
  const uint32_t semantics = EmitSpirvScalarConstant(builder, {0, SpirvScalarConstant::kU32});
  if (scope_id == 0 || semantics == 0) return false;
  const uint32_t pointer = EmitSpirvSemanticExpression(builder, call->arguments.empty() ? nullptr : call->arguments[0]);
  if (pointer == 0) return false;
  uint32_t value = 0;
  if (call->arguments.size() >= 2) {
    // The value to write is the last argument: index 1 for the plain read-modify-write forms and
    // the store, index 2 for compare-exchange, where index 1 is the comparator. A load has one
    // argument and leaves `value` at 0.
    value = EmitSpirvBuiltinArgument(builder, call, builtin, call->arguments.size() - 1);
    if (value == 0) return false;
  }
  // Only min and max depend on this. Compared as unsigned, -1 would be the largest value, so
  // SPIR-V has separate signed and unsigned opcodes; add, and, or and the rest share one.
  const bool signed_value = IsExactClass<I32Type>(Parameter(builtin, 1));
  uint32_t opcode = 0;
  switch (static_cast<BuiltinFn>(builtin->builtin)) {
    case BuiltinFn::kAtomicLoad:
      return PushSpirvFunctionInstruction(builder, 227, {result_type, result, pointer, scope_id, semantics});
    // A store has no result, so neither result_type nor result is written.
    case BuiltinFn::kAtomicStore: return PushSpirvFunctionInstruction(builder, 228, {pointer, scope_id, semantics, value});
    case BuiltinFn::kAtomicAdd: opcode = 234; break;
    case BuiltinFn::kAtomicSub: opcode = 235; break;
    case BuiltinFn::kAtomicMin: opcode = signed_value ? 236 : 237; break;
    case BuiltinFn::kAtomicMax: opcode = signed_value ? 238 : 239; break;
    case BuiltinFn::kAtomicAnd: opcode = 240; break;
    case BuiltinFn::kAtomicOr: opcode = 241; break;
    case BuiltinFn::kAtomicXor: opcode = 242; break;
    case BuiltinFn::kAtomicExchange: opcode = 229; break;
    case BuiltinFn::kAtomicCompareExchangeWeak: {
      const uint32_t comparator = EmitSpirvBuiltinArgument(builder, call, builtin, 1);
      const uint32_t value_type = EmitSpirvTypeFromAst(builder, WithoutReference(Parameter(builtin, 2)));
      const uint32_t bool_type = EmitSpirvTypeFromAst(builder, builder.types.Bool());
      if (comparator == 0 || value_type == 0 || bool_type == 0) return false;
      const uint32_t old_value = builder.TakeId();
      // The instruction takes the new value before the comparator, the reverse of the call's
      // order. Semantics appear twice, once for the equal and once for the unequal outcome.
      if (!PushSpirvFunctionInstruction(builder, 230,
                                        {value_type, old_value, pointer, scope_id, semantics, semantics, value,
                                         comparator})) {
        return false;
      }
      // SPIR-V returns just the old value, so the flag is derived by comparing it with the
      // comparator. With comparator 5, memory holding 5 gives {5, true} and memory holding 7 gives
      // {7, false}. The two are then built into the result structure, old value first.
      const uint32_t exchanged = builder.TakeId();
      if (!PushSpirvFunctionInstruction(builder, 170, {bool_type, exchanged, old_value, comparator})) return false;
      return PushSpirvFunctionInstruction(builder, 80, {result_type, result, old_value, exchanged});
    }
    default:
      SHC_ICE() << "the atomic emitter has no case for " << NameOf(builtin->builtin);
      return false;
  }
  return PushSpirvFunctionInstruction(builder, opcode, {result_type, result, pointer, scope_id, semantics, value});
}

uint32_t EmitSpirvBuiltinCall(SpirvAstBuilder& builder, const SemanticCall* call, const SemanticBuiltinFn* builtin) {
  const BuiltinFn fn = static_cast<BuiltinFn>(builtin->builtin);
  // The id is reserved before any operand is emitted. Barriers and atomicStore define no value,
  // yet they still return it, as a nonzero sign of success that must not be used as an operand.
  const uint32_t result = builder.TakeId();
  const ShaderType* return_type = builtin->return_type ? builtin->return_type : builder.types.Void();
  const uint32_t type_id = EmitSpirvTypeFromAst(builder, return_type);
  if (type_id == 0) return 0;
  if (IsFine(fn) || IsCoarse(fn)) PushSpirvCapability(builder.module, kCapDerivativeControl);
  if (IsSpirvImageQueryBuiltin(fn)) PushSpirvCapability(builder.module, kCapImageQuery);
  if (IsSpirvTextureBuiltin(fn)) return EmitSpirvTextureBuiltin(builder, call, builtin, type_id, result) ? result : 0;
  if (IsBarrier(fn)) return EmitSpirvBarrierBuiltin(builder, builtin) ? result : 0;
  // This range test depends on the order of the BuiltinFn enumerators: the atomics have to stay
  // contiguous, with atomicLoad first and compare-exchange last. An atomic placed outside it would
  // fall through to the lookups below.
  if (fn >= BuiltinFn::kAtomicLoad && fn <= BuiltinFn::kAtomicCompareExchangeWeak) {
    return EmitSpirvAtomicBuiltin(builder, call, builtin, type_id, result) ? result : 0;
  }
  // Both a failure (0) and a finished sequence are returned as they are; only kNotExpanded lets
  // the call go on.
  if (const uint32_t expanded = EmitExpandedBuiltin(builder, call, builtin, return_type, result);
      expanded != kNotExpanded) {
    return expanded;
  }
  const auto argument = [&](size_t i) { return EmitSpirvBuiltinArgument(builder, call, builtin, i); };
  SpirvOperands operands{type_id, result};
  uint32_t opcode = 0;
  switch (fn) {
    case BuiltinFn::kAny:
    case BuiltinFn::kAll:
      // OpAny and OpAll accept vectors only. For a single bool the answer is the argument itself,
      // so its id is returned and the reserved one stays unused.
      if (IsExactClass<BoolType>(WithoutReference(Parameter(builtin, 0)))) return argument(0);
      opcode = CoreOpcodeOfBuiltin(fn, builtin);
      break;
    case BuiltinFn::kAbs:
      // An unsigned value is its own absolute value. Other types leave `opcode` at 0, which leads
      // to the GLSL.std.450 lookup.
      if (IsUnsignedIntegerScalarOrVector(return_type)) return argument(0);
      break;
    case BuiltinFn::kDot: {
      const auto* vector = CastTo<VectorType>(WithoutReference(Parameter(builtin, 0)));
      // OpDot is defined for floating-point vectors only. Integer vectors are multiplied and
      // summed component by component below.
      if (!vector || !IsInstanceOfAny<I32Type, U32Type>(vector->element())) {
        opcode = 148;  // OpDot
        break;
      }
      const uint32_t element = EmitSpirvTypeFromAst(builder, vector->element());
      const uint32_t a = argument(0);
      if (element == 0 || a == 0) return 0;
      const uint32_t b = argument(1);
      if (b == 0) return 0;
      uint32_t sum = 0;
      for (uint32_t i = 0; i < vector->width(); ++i) {
        const uint32_t a_i = builder.TakeId();
        const uint32_t b_i = builder.TakeId();
        const uint32_t p_i = builder.TakeId();
        if (!PushSpirvFunctionInstruction(builder, 81, {element, a_i, a, i}) ||
            !PushSpirvFunctionInstruction(builder, 81, {element, b_i, b, i}) ||
            !PushSpirvFunctionInstruction(builder, 132, {element, p_i, a_i, b_i})) {
          return 0;
        }
        if (i == 0) {
          sum = p_i;
          continue;
        }
        // The last addition writes the reserved id. For three components: sum = p0, then s1 = p0 +
        // p1, then result = s1 + p2.
        const uint32_t s = i + 1 == vector->width() ? result : builder.TakeId();
        if (!PushSpirvFunctionInstruction(builder, 128, {element, s, sum, p_i})) return 0;
        sum = s;
      }
      return sum;
    }
    case BuiltinFn::kDot4U8Packed:
    case BuiltinFn::kDot4I8Packed: {
      // Packed integer dot products need their extension and both capabilities in SPIR-V 1.3.
      PushSpirvExtension(builder.module, "SPV_KHR_integer_dot_product");
      PushSpirvCapability(builder.module, kCapDotProduct);
      PushSpirvCapability(builder.module, kCapDotProductInput4x8BitPacked);
      const uint32_t a = argument(0);
      if (a == 0) return 0;
      const uint32_t b = argument(1);
      if (b == 0) return 0;
      const uint32_t op = fn == BuiltinFn::kDot4U8Packed ? 4451 : 4450;
      // The trailing literal 0 selects the packed 4x8-bit vector format, needed because the
      // operands are plain 32-bit words.
      return PushSpirvFunctionInstruction(builder, op, {type_id, result, a, b, 0u}) ? result : 0;
    }
    case BuiltinFn::kArrayLength: {
      // OpArrayLength wants a structure pointer and a member index, not a pointer to the array. So
      // the argument is taken apart in the syntax tree: it must have the shape &object.member, and
      // only `object` is emitted. A pointer that comes from anywhere else, such as a named alias,
      // ends in the internal error.
      const SemanticValueExpression* pointer = call->arguments.empty() ? nullptr : call->arguments[0];
      const auto* address_of = pointer ? CastTo<AstUnaryOpExpression>(pointer->declaration) : nullptr;
      if (!address_of || address_of->op() != UnaryOp::kAddressOf) {
        SHC_ICE() << "arrayLength takes the address of a structure member, not "
                  << (pointer && pointer->declaration ? pointer->declaration->ClassName() : "(null)");
        return 0;
      }
      const auto* member = CastTo<AstMemberAccessorExpression>(address_of->operand());
      if (!member) {
        SHC_ICE() << "arrayLength takes the address of a structure member access, not "
                  << address_of->operand()->ClassName();
        return 0;
      }
      const auto* object = builder.semantics.GetAs<SemanticValueExpression>(member->object());
      const auto* structure = object ? CastTo<StructType>(WithoutReference(object->type)) : nullptr;
      if (!structure) {
        SHC_ICE() << "arrayLength of a member of something that is no structure";
        return 0;
      }
      const uint32_t structure_pointer = EmitSpirvSemanticExpression(builder, object);
      if (structure_pointer == 0) return 0;
      // A runtime-sized array can only be the last member of its structure, which gives the index:
      // 2 for a structure of three members.
      const auto last = static_cast<uint32_t>(structure->members().size() - 1);
      return PushSpirvFunctionInstruction(builder, 68, {type_id, result, structure_pointer, last}) ? result : 0;
    }
    case BuiltinFn::kMix: {
      AppendSpirvId(operands, GetGlslStd450ImportId(builder));
      AppendSpirvId(operands, 46u);
      const uint32_t x = argument(0);
      if (x == 0) return 0;
      const uint32_t y = argument(1);
      if (y == 0) return 0;
      uint32_t a = argument(2);
      if (a == 0) return 0;
      // FMix needs all three operands of the same type. A scalar factor with vector operands is
      // therefore repeated to the type of the first parameter.
      if (IsInstanceOf<VectorType>(return_type) && IsInstanceOf<ScalarType>(WithoutReference(Parameter(builtin, 2)))) {
        a = EmitSpirvSplat(builder, a, WithoutReference(Parameter(builtin, 0)));
        if (a == 0) return 0;
      }
      for (uint32_t id : {x, y, a}) AppendSpirvId(operands, id);
      return PushSpirvFunctionInstruction(builder, 12, std::move(operands)) ? result : 0;
    }
    case BuiltinFn::kSelect: {
      // The call is select(false value, true value, condition), while OpSelect takes the
      // condition, then the true value, then the false value; hence indices 2, 1, 0.
      const uint32_t condition_raw = argument(2);
      if (condition_raw == 0) return 0;
      const uint32_t t = argument(1);
      if (t == 0) return 0;
      const uint32_t f = argument(0);
      if (f == 0) return 0;
      uint32_t condition = condition_raw;
      const auto* vector = CastTo<VectorType>(return_type);
      // Before SPIR-V 1.4, selecting between vectors needs a bool vector of the same width, so a
      // scalar condition is repeated for each component.
      if (vector && IsInstanceOf<ScalarType>(WithoutReference(Parameter(builtin, 2)))) {
        condition = EmitSpirvSplat(builder, condition, builder.types.Vector(builder.types.Bool(), vector->width()));
        if (condition == 0) return 0;
      }
      return PushSpirvFunctionInstruction(builder, 169, {type_id, result, condition, t, f}) ? result : 0;
    }
    case BuiltinFn::kSubgroupBallot:
    case BuiltinFn::kSubgroupBroadcast: {
      PushSpirvCapability(builder.module, kCapGroupNonUniformBallot);
      // Scope 3 is Subgroup. It has to precede the call's own arguments, so it is appended before
      // the shared loop adds them.
      const uint32_t scope = EmitSpirvScalarConstant(builder, {3, SpirvScalarConstant::kU32});
      if (scope == 0) return 0;
      AppendSpirvId(operands, scope);
      if (fn == BuiltinFn::kSubgroupBallot) {
        // Without an argument the ballot is taken with a constant true, which sets the bit of each
        // active invocation.
        const uint32_t predicate = call->arguments.empty() ? EmitSpirvScalarConstant(builder, {1, SpirvScalarConstant::kBool})
                                                           : argument(0);
        if (predicate == 0) return 0;
        AppendSpirvId(operands, predicate);
        return PushSpirvFunctionInstruction(builder, 339, std::move(operands)) ? result : 0;
      }
      opcode = 337;
      break;
    }
    default:
      opcode = CoreOpcodeOfBuiltin(fn, builtin);
      break;
  }
  // Opcode 0 means that neither the cases above nor the core table had an instruction. The lookup
  // uses the return type, so the builtins it separates by kind must return the kind they operate
  // on.
  if (opcode == 0) {
    const uint32_t instruction = GlslStd450InstructionOfBuiltin(fn, return_type);
    if (instruction == 0) {
      SHC_ICE() << "SPIR-V from the syntax tree: the builtin " << NameOf(builtin->builtin) << " has no SPIR-V form";
      return 0;
    }
    AppendSpirvId(operands, GetGlslStd450ImportId(builder));
    AppendSpirvId(operands, instruction);
    opcode = 12;  // OpExtInst
  }
  for (size_t i = 0; i < call->arguments.size(); ++i) {
    const uint32_t id = argument(i);
    if (id == 0) return 0;
    AppendSpirvId(operands, id);
  }
  return PushSpirvFunctionInstruction(builder, opcode, std::move(operands)) ? result : 0;
}

}  // namespace shc
