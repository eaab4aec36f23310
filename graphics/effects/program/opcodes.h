// The effect language's bytecode: scalar operations over the lanes of a batch of pixels. Vector
// and matrix work is spelled out component by component when a program compiles.
#ifndef BRONTILE_GRAPHICS_EFFECTS_PROGRAM_OPCODES_H_
#define BRONTILE_GRAPHICS_EFFECTS_PROGRAM_OPCODES_H_

#include <cstdint>

namespace graphics::program {

enum Opcode : uint16_t {
  // dst = f(a)
  kOpMove = 0,
  kOpNeg,
  kOpAbs,
  kOpSign,
  kOpFloor,
  kOpCeil,
  kOpFract,
  kOpTrunc,
  kOpSqrt,
  kOpInverseSqrt,
  kOpExp,
  kOpExp2,
  kOpLog,
  kOpLog2,
  kOpSin,
  kOpCos,
  kOpTan,
  kOpAsin,
  kOpAcos,
  kOpAtan,
  kOpNot,  // 1 where a is 0, else 0
  // dst = f(a, b)
  kOpAdd,
  kOpSub,
  kOpMul,
  kOpDiv,
  kOpMin,
  kOpMax,
  kOpPow,
  kOpMod,  // a - b * floor(a / b)
  kOpAtan2,
  kOpStep,  // b < a ? 0 : 1 (edge a, value b)
  kOpLess,
  kOpLessEqual,
  kOpEqual,
  kOpNotEqual,
  kOpAnd,
  kOpOr,
  // dst = f(a, b, c)
  kOpSelect,  // a != 0 ? b : c
  kOpMad,     // a * b + c
  kOpClamp,   // min(max(a, b), c)
  kOpMix,     // a + (b - a) * c
  kOpSmoothstep,  // edges a, b; value c
  kOpLastPure = kOpSmoothstep,
  // dst = uniform word a, in every lane
  kOpUniform,
  // Control: the condition is uniform, so lane 0 decides for every lane.
  kOpJumpIfZero,  // a: condition slot, b: target instruction
  kOpJump,        // b: target instruction
  kOpReturn,
  // extra: child index; dst: four result slots; a: first input slot; b: input count (2, 4 or 8)
  kOpEvalChild,
  // dst: three result slots; a: three input slots (destination space <-> linear sRGB)
  kOpToLinearSrgb,
  kOpFromLinearSrgb,
  // dst, a: four slots
  kOpUnpremultiply,
  kOpCount,
};

inline bool IsPureOp(uint16_t op) { return op <= kOpLastPure; }
inline int OperandCount(uint16_t op) {
  if (op <= kOpNot) return 1;
  if (op <= kOpOr) return 2;
  if (op <= kOpLastPure) return 3;
  return 0;
}

}  // namespace graphics::program

#endif  // BRONTILE_GRAPHICS_EFFECTS_PROGRAM_OPCODES_H_
