// Builtin calls of the printer: core builtins written as one GLSL.std.450 extended instruction or
// one SPIR-V instruction, and SPIR-V dialect calls written as the instruction each one names.

#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv/spirv_ir_printer.h"

namespace shc {
namespace {

// Two number spaces share this list: the kOp values are instruction opcodes, the kCap values are
// capabilities the module has to declare before it may use certain instructions.
enum : uint32_t {
  kOpExtInstImport = 11,
  kOpExtInst = 12,
  kCapImageQuery = 50,
  kCapDerivativeControl = 51,
  kCapGroupNonUniformBallot = 64,
  kCapDotProductInput4x8BitPacked = 6018,
  kCapDotProduct = 6019,
};

// GLSL.std.450 instruction numbers.
enum : uint32_t {
  // These count within the imported instruction set and are unrelated to SPIR-V opcodes: 12 is
  // kDegrees here but kOpExtInst above. They go into the operands of an OpExtInst, never into the
  // opcode.
  kRoundEven = 2, kTrunc = 3, kFAbs = 4, kSAbs = 5, kFSign = 6, kSSign = 7, kFloor = 8, kCeil = 9, kFract = 10,
  kRadians = 11, kDegrees = 12, kSin = 13, kCos = 14, kTan = 15, kAsin = 16, kAcos = 17, kAtan = 18, kSinh = 19,
  kCosh = 20, kTanh = 21, kAsinh = 22, kAcosh = 23, kAtanh = 24, kAtan2 = 25, kPow = 26, kExp = 27, kLog = 28,
  kExp2 = 29, kLog2 = 30, kSqrt = 31, kInverseSqrt = 32, kDeterminant = 33, kModfStruct = 36, kFMin = 37,
  kUMin = 38, kSMin = 39, kFMax = 40, kUMax = 41, kSMax = 42, kUClamp = 44, kSClamp = 45, kFMix = 46,
  kStep = 48, kSmoothStep = 49, kFma = 50, kFrexpStruct = 52, kLdexp = 53, kPackSnorm4x8 = 54,
  kPackUnorm4x8 = 55, kPackSnorm2x16 = 56, kPackUnorm2x16 = 57, kPackHalf2x16 = 58, kUnpackSnorm2x16 = 60,
  kUnpackUnorm2x16 = 61, kUnpackHalf2x16 = 62, kUnpackSnorm4x8 = 63, kUnpackUnorm4x8 = 64, kLength = 66,
  kDistance = 67, kCross = 68, kNormalize = 69, kFaceForward = 70, kReflect = 71, kRefract = 72, kNClamp = 81,
};

// Appends a word operand, made in place (a variant temporary of the operand type trips GCC's
// maybe-uninitialized analysis of its string alternative).
void PushWord(SpirvOperands& operands, uint32_t word) { operands.emplace_back(std::in_place_type<uint32_t>, word); }

// The opcode and extra capabilities of each dialect function, in the enumeration's order.
struct DialectRow {
  uint32_t opcode;
  // The instruction needs the ImageQuery capability.
  bool image_query = false;
  // The instruction needs the integer dot product extension and the two capabilities that go with
  // it.
  bool packed_dot = false;
};
// Looked up by the numeric value of the dialect function, so a function added to the enumeration
// needs its row at the same place. A forgotten row is no compile error: the rows after it shift up
// by one and the last one is filled with opcode 0.
constexpr DialectRow kDialectRows[kSpirvDialectFunctionCount] = {
    {68},    // array length
    {227},   // atomic load
    {228},   // atomic store
    {229},   // atomic exchange
    {230},   // atomic compare exchange
    {234},   // atomic iadd
    {235},   // atomic isub
    {236},   // atomic smin
    {237},   // atomic umin
    {238},   // atomic smax
    {239},   // atomic umax
    {240},   // atomic and
    {241},   // atomic or
    {242},   // atomic xor
    {148},   // dot
    {4450, false, true},  // sdot
    {4451, false, true},  // udot
    {86},    // sampled image
    {87},    // sample implicit lod
    {88},    // sample explicit lod
    {89},    // sample dref implicit lod
    {90},    // sample dref explicit lod
    {96},    // gather
    {97},    // dref gather
    {95},    // fetch
    {98},    // read
    {99},    // write
    {104, true},  // query size
    {103, true},  // query size lod
    {169},   // select
    {142},   // vector times scalar
    {143},   // matrix times scalar
    {144},   // vector times matrix
    {145},   // matrix times vector
    {146},   // matrix times matrix
    {kSpirvNoOpcode},  // no instruction
};

}  // namespace

// Has to agree with the switch in EmitCoreBuiltinCall: the builtins listed here have no case
// there. Anything not listed counts as written by the printer, so a new builtin needs either an
// entry here or a case there; with neither it ends in that switch's internal error.
bool SpirvPrinterWritesBuiltin(BuiltinFn fn) {
  switch (fn) {
    case BuiltinFn::kArrayLength:
    case BuiltinFn::kCountLeadingZeros:
    case BuiltinFn::kCountTrailingZeros:
    case BuiltinFn::kDot:
    case BuiltinFn::kDot4I8Packed:
    case BuiltinFn::kDot4U8Packed:
    case BuiltinFn::kFirstLeadingBit:
    case BuiltinFn::kFirstTrailingBit:
    case BuiltinFn::kPack4xI8:
    case BuiltinFn::kPack4xU8:
    case BuiltinFn::kPack4xI8Clamp:
    case BuiltinFn::kPack4xU8Clamp:
    case BuiltinFn::kUnpack4xI8:
    case BuiltinFn::kUnpack4xU8:
    case BuiltinFn::kSaturate:
    case BuiltinFn::kSelect:
    case BuiltinFn::kWorkgroupUniformLoad:
    case BuiltinFn::kTextureDimensions:
    case BuiltinFn::kTextureGather:
    case BuiltinFn::kTextureGatherCompare:
    case BuiltinFn::kTextureNumLayers:
    case BuiltinFn::kTextureSample:
    case BuiltinFn::kTextureSampleBias:
    case BuiltinFn::kTextureSampleCompare:
    case BuiltinFn::kTextureSampleCompareLevel:
    case BuiltinFn::kTextureSampleGrad:
    case BuiltinFn::kTextureSampleLevel:
    case BuiltinFn::kTextureSampleBaseClampToEdge:
    case BuiltinFn::kTextureStore:
    case BuiltinFn::kTextureLoad:
    case BuiltinFn::kAtomicLoad:
    case BuiltinFn::kAtomicStore:
    case BuiltinFn::kAtomicAdd:
    case BuiltinFn::kAtomicSub:
    case BuiltinFn::kAtomicMax:
    case BuiltinFn::kAtomicMin:
    case BuiltinFn::kAtomicAnd:
    case BuiltinFn::kAtomicOr:
    case BuiltinFn::kAtomicXor:
    case BuiltinFn::kAtomicExchange:
    case BuiltinFn::kAtomicCompareExchangeWeak:
      return false;
    default:
      return true;
  }
}

// Turns the instruction being built into an OpExtInst. The caller must already have put the result
// type and result id into `operands`, because the set's id and the instruction number follow them,
// and the arguments come last. For sin(x) the words are type, result, set id, 13, x.
void SpirvIrPrinter::SelectGlslExtInst(uint32_t& opcode, SpirvOperands& operands, uint32_t instruction) {
  opcode = kOpExtInst;
  // The placeholder 0 is stored only when the set is not yet imported; the import is then written
  // once and later calls reuse its id.
  auto [it, added] = ext_imports_.emplace("GLSL.std.450", 0);
  if (added) {
    it->second = spirv_.TakeNextId();
    spirv_.PushExtImport(kOpExtInstImport, {it->second, std::string("GLSL.std.450")});
  }
  PushWord(operands, it->second);
  PushWord(operands, instruction);
}

// Works in three steps: builtins that change nothing are mapped to their argument, the switch
// picks the opcode and any leading operands through the small helpers, and the loop at the end
// appends the arguments. The helpers must run before that loop, since what they push comes ahead
// of the arguments.
void SpirvIrPrinter::EmitCoreBuiltinCall(const IrCoreBuiltinCall* call) {
  const IrInstructionResult* result = call->Result();
  const ShaderType* type = result ? result->Type() : nullptr;
  const IrValue* arg0 = call->Operand(0);
  // Builtins that are their argument to SPIR-V.
  if ((call->fn == BuiltinFn::kAbs && IsUnsignedIntegerScalarOrVector(type)) ||
      ((call->fn == BuiltinFn::kAll || call->fn == BuiltinFn::kAny) && arg0 && IsExactClass<BoolType>(arg0->Type()))) {
    // Later uses of the result name the argument's id, and no instruction is written.
    MapValueToId(result, GetValueId(arg0));
    return;
  }
  uint32_t opcode = kSpirvNoOpcode;
  // The common start of an instruction with a result; the barriers, which have none, clear it
  // again.
  SpirvOperands operands{GetTypeId(type), GetValueId(result)};
  const bool is_float = IsFloatScalarOrVector(type);
  const bool is_signed = IsSignedIntegerScalarOrVector(type);
  const bool is_unsigned = IsUnsignedIntegerScalarOrVector(type);
  auto ext = [&](uint32_t instruction) { SelectGlslExtInst(opcode, operands, instruction); };
  // By the result type's kind: float, signed, unsigned; 0 where the kind has no instruction.
  auto ext_by_kind = [&](uint32_t f, uint32_t s, uint32_t u) {
    // With no instruction for the kind, as for the sign of an unsigned value, the opcode stays
    // unset and the check after the switch reports it.
    const uint32_t instruction = is_float ? f : is_signed ? s : is_unsigned ? u : 0;
    if (instruction != 0) ext(instruction);
  };
  auto core = [&](uint32_t op, uint32_t capability = 0) {
    opcode = op;
    if (capability != 0) PushSpirvCapability(spirv_, capability);
  };
  auto barrier = [&](uint32_t semantics) {
    // The three operands are execution scope, memory scope and memory semantics. SPIR-V takes them
    // as ids of constants, not as literal numbers, hence the GetConstantId calls. Scope 2 is the
    // workgroup.
    opcode = 224;  // OpControlBarrier
    operands.clear();
    PushWord(operands, GetConstantId(module_.constants().CreateU32(module_.types().U32(), 2)));
    PushWord(operands, GetConstantId(module_.constants().CreateU32(module_.types().U32(), 2)));
    PushWord(operands, GetConstantId(module_.constants().CreateU32(module_.types().U32(), semantics)));
  };
  auto subgroup = [&](uint32_t op) {
    opcode = op;
    PushSpirvCapability(spirv_, kCapGroupNonUniformBallot);
    // Scope 3 is the subgroup; it has to precede the value or predicate.
    PushWord(operands, GetConstantId(module_.constants().CreateU32(module_.types().U32(), 3)));
  };
  switch (call->fn) {
    // The unsigned entry is 0 because unsigned abs has already returned above.
    case BuiltinFn::kAbs: ext_by_kind(kFAbs, kSAbs, 0); break;
    case BuiltinFn::kAcos: ext(kAcos); break;
    case BuiltinFn::kAcosh: ext(kAcosh); break;
    case BuiltinFn::kAsin: ext(kAsin); break;
    case BuiltinFn::kAsinh: ext(kAsinh); break;
    case BuiltinFn::kAtan: ext(kAtan); break;
    case BuiltinFn::kAtan2: ext(kAtan2); break;
    case BuiltinFn::kAtanh: ext(kAtanh); break;
    case BuiltinFn::kCeil: ext(kCeil); break;
    case BuiltinFn::kFloor: ext(kFloor); break;
    case BuiltinFn::kFract: ext(kFract); break;
    // Halfway cases go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    case BuiltinFn::kRound: ext(kRoundEven); break;
    case BuiltinFn::kTrunc: ext(kTrunc); break;
    // For floats this is NClamp, whose result is defined for NaN inputs, unlike that of FClamp.
    case BuiltinFn::kClamp: ext_by_kind(kNClamp, kSClamp, kUClamp); break;
    case BuiltinFn::kCos: ext(kCos); break;
    case BuiltinFn::kCosh: ext(kCosh); break;
    case BuiltinFn::kSin: ext(kSin); break;
    case BuiltinFn::kSinh: ext(kSinh); break;
    case BuiltinFn::kTan: ext(kTan); break;
    case BuiltinFn::kTanh: ext(kTanh); break;
    case BuiltinFn::kCross: ext(kCross); break;
    case BuiltinFn::kDistance: ext(kDistance); break;
    case BuiltinFn::kLength: ext(kLength); break;
    case BuiltinFn::kNormalize: ext(kNormalize); break;
    case BuiltinFn::kDegrees: ext(kDegrees); break;
    case BuiltinFn::kRadians: ext(kRadians); break;
    case BuiltinFn::kDeterminant: ext(kDeterminant); break;
    case BuiltinFn::kExp: ext(kExp); break;
    case BuiltinFn::kExp2: ext(kExp2); break;
    case BuiltinFn::kLog: ext(kLog); break;
    case BuiltinFn::kLog2: ext(kLog2); break;
    case BuiltinFn::kPow: ext(kPow); break;
    case BuiltinFn::kFaceForward: ext(kFaceForward); break;
    case BuiltinFn::kReflect: ext(kReflect); break;
    case BuiltinFn::kRefract: ext(kRefract); break;
    case BuiltinFn::kFma: ext(kFma); break;
    case BuiltinFn::kMix: ext(kFMix); break;
    case BuiltinFn::kSmoothstep: ext(kSmoothStep); break;
    case BuiltinFn::kStep: ext(kStep); break;
    // The struct forms of frexp and modf return both parts in one result, where the older forms
    // write one of them through a pointer.
    case BuiltinFn::kFrexp: ext(kFrexpStruct); break;
    case BuiltinFn::kModf: ext(kModfStruct); break;
    case BuiltinFn::kLdexp: ext(kLdexp); break;
    case BuiltinFn::kInverseSqrt: ext(kInverseSqrt); break;
    case BuiltinFn::kSqrt: ext(kSqrt); break;
    case BuiltinFn::kMax: ext_by_kind(kFMax, kSMax, kUMax); break;
    case BuiltinFn::kMin: ext_by_kind(kFMin, kSMin, kUMin); break;
    case BuiltinFn::kSign: ext_by_kind(kFSign, kSSign, 0); break;
    case BuiltinFn::kPack2x16float: ext(kPackHalf2x16); break;
    case BuiltinFn::kPack2x16snorm: ext(kPackSnorm2x16); break;
    case BuiltinFn::kPack2x16unorm: ext(kPackUnorm2x16); break;
    case BuiltinFn::kPack4x8snorm: ext(kPackSnorm4x8); break;
    case BuiltinFn::kPack4x8unorm: ext(kPackUnorm4x8); break;
    case BuiltinFn::kUnpack2x16float: ext(kUnpackHalf2x16); break;
    case BuiltinFn::kUnpack2x16snorm: ext(kUnpackSnorm2x16); break;
    case BuiltinFn::kUnpack2x16unorm: ext(kUnpackUnorm2x16); break;
    case BuiltinFn::kUnpack4x8snorm: ext(kUnpackSnorm4x8); break;
    case BuiltinFn::kUnpack4x8unorm: ext(kUnpackUnorm4x8); break;
    // Only vectors of bool arrive here, as OpAll and OpAny require; the scalar case was mapped to
    // its argument above.
    case BuiltinFn::kAll: core(155); break;
    case BuiltinFn::kAny: core(154); break;
    case BuiltinFn::kCountOneBits: core(205); break;
    case BuiltinFn::kReverseBits: core(204); break;
    // The signed form copies the field's top bit upward: the 4-bit field 1100 gives -4 when signed
    // and 12 when unsigned.
    case BuiltinFn::kExtractBits: core(is_signed ? 202 : 203); break;
    case BuiltinFn::kInsertBits: core(201); break;
    case BuiltinFn::kDpdx: core(207); break;
    case BuiltinFn::kDpdy: core(208); break;
    case BuiltinFn::kFwidth: core(209); break;
    // The fine and coarse derivatives need the DerivativeControl capability, which the plain ones
    // above do without.
    case BuiltinFn::kDpdxFine: core(210, kCapDerivativeControl); break;
    case BuiltinFn::kDpdyFine: core(211, kCapDerivativeControl); break;
    case BuiltinFn::kFwidthFine: core(212, kCapDerivativeControl); break;
    case BuiltinFn::kDpdxCoarse: core(213, kCapDerivativeControl); break;
    case BuiltinFn::kDpdyCoarse: core(214, kCapDerivativeControl); break;
    case BuiltinFn::kFwidthCoarse: core(215, kCapDerivativeControl); break;
    case BuiltinFn::kQuantizeToF16: core(116); break;
    case BuiltinFn::kTranspose: core(84); break;
    case BuiltinFn::kTextureNumLevels: core(106, kCapImageQuery); break;
    case BuiltinFn::kTextureNumSamples: core(107, kCapImageQuery); break;
    // Each value is AcquireRelease (0x8) joined with the memory the barrier orders: workgroup
    // 0x100 here, then uniform and storage buffers 0x40 and images 0x800 below.
    case BuiltinFn::kWorkgroupBarrier: barrier(0x108); break;
    case BuiltinFn::kStorageBarrier: barrier(0x48); break;
    case BuiltinFn::kTextureBarrier: barrier(0x808); break;
    case BuiltinFn::kSubgroupBroadcast: subgroup(337); break;
    case BuiltinFn::kSubgroupBallot:
      // Runs before the predicate is pushed, so that the scope stays ahead of it.
      subgroup(339);
      // The predicate: the argument when given, else true (never both).
      if (call->OperandCount() == 0) {
        PushWord(operands, GetConstantId(module_.constants().CreateBool(module_.types().Bool(), true)));
      }
      break;
    default:
      SHC_ICE() << "SPIR-V has no instruction for the builtin " << BuiltinFnName(call->fn);
      break;
  }
  if (opcode == kSpirvNoOpcode) SHC_ICE() << "no SPIR-V opcode for the builtin call";
  // Extended instructions take operands of the result's shape: a scalar beside vectors (the blend
  // of mix) is splat first; refract's ratio stays the scalar it is.
  const auto* vector = CastTo<VectorType>(type);
  // Limited to extended instructions because core ones want some scalars left alone: the offset
  // and count of insertBits on a vector of u32 have the element type too, yet must stay scalar.
  const bool splat = opcode == kOpExtInst && vector && call->fn != BuiltinFn::kRefract;
  for (const IrValue* argument : call->Operands()) {
    uint32_t id = GetValueId(argument);
    // For mix of two 3-component vectors with blend 0.5, the blend becomes (0.5, 0.5, 0.5). Only
    // the result's own element type matches, so the u32 argument of unpack4x8unorm, whose result
    // holds floats, passes through unchanged.
    if (splat && argument && argument->Type() == vector->element()) {
      const uint32_t splatted = spirv_.TakeNextId();
      SpirvOperands parts{GetTypeId(vector), splatted};
      for (uint32_t c = 0; c < vector->width(); ++c) PushWord(parts, id);
      // Written before the call itself, because an id must be defined before the instruction that
      // uses it.
      Append(80, std::move(parts));  // OpCompositeConstruct
      id = splatted;
    }
    PushWord(operands, id);
  }
  Append(opcode, std::move(operands));
}

// Driven by the table alone: arguments are passed in the order given and nothing is splat or
// swapped. The pass that builds the call therefore has to use SPIR-V's operand order, as
// LowerProduct does by putting the matrix before the scalar.
void SpirvIrPrinter::EmitSpirvBuiltinCall(const IrSpirvBuiltinCall* call) {
  const IrInstructionResult* result = call->Result();
  const ShaderType* type = result ? result->Type() : nullptr;
  const auto index = static_cast<uint32_t>(call->fn);
  uint32_t opcode = kSpirvNoOpcode;
  // Caught ahead of the table lookup, whose last row has no opcode to write.
  if (call->fn == SpirvDialectFunction::kNoInstruction) {
    SHC_ICE() << "the SPIR-V dialect call " << GetSpirvBuiltinCallName(*call) << " names no instruction";
    return;
  }
  if (index < kSpirvDialectFunctionCount) {
    const DialectRow& row = kDialectRows[index];
    opcode = row.opcode;
    if (row.image_query) PushSpirvCapability(spirv_, kCapImageQuery);
    if (row.packed_dot) {
      PushSpirvExtension(spirv_, "SPV_KHR_integer_dot_product");
      PushSpirvCapability(spirv_, kCapDotProduct);
      PushSpirvCapability(spirv_, kCapDotProductInput4x8BitPacked);
    }
  }
  SpirvOperands operands;
  // Atomic stores and image writes return nothing, and their instructions have no words for a
  // result type or id.
  if (type && !IsExactClass<VoidType>(type)) {
    PushWord(operands, GetTypeId(type));
    PushWord(operands, GetValueId(result));
  }
  for (const IrValue* argument : call->Operands()) PushWord(operands, GetValueId(argument));
  Append(opcode, std::move(operands));
}

}  // namespace shc
