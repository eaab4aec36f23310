// Running effect-language bytecode over a batch of pixels, one lane per pixel.
#ifndef BRONTILE_GRAPHICS_EFFECTS_PROGRAM_INTERPRETER_H_
#define BRONTILE_GRAPHICS_EFFECTS_PROGRAM_INTERPRETER_H_

#include <cstddef>
#include <cstdint>

#include "graphics/effects/program/program.h"

namespace graphics::program {

inline constexpr size_t kProgramLanes = 8;
using Lanes = float[kProgramLanes];

// What a program reaches outside itself: its children and the colour conversions.
class ProgramHost {
 public:
  virtual ~ProgramHost() = default;
  // `inputs` holds 2 (shader), 4 (colour filter) or 8 (blender) slots; `out` gets r, g, b, a.
  virtual void EvalChild(int32_t index, const Lanes* inputs, int32_t input_count, Lanes* out) = 0;
  // Three slots between the destination colour space and linear sRGB.
  virtual void ToLinearSrgb(const Lanes* in, Lanes* out) = 0;
  virtual void FromLinearSrgb(const Lanes* in, Lanes* out) = 0;
};

// Slots the program runs in: constants set, the rest zero. Made once per pipeline.
class ProgramFrame {
 public:
  explicit ProgramFrame(const CompiledProgram& program);
  ProgramFrame(const ProgramFrame&) = delete;
  ProgramFrame& operator=(const ProgramFrame&) = delete;
  ~ProgramFrame();
  Lanes* slots() { return slots_; }

 private:
  Lanes* slots_;
};

// Runs a program that VerifyProgram accepted for `uniforms` and the host's children. The inputs
// are in the frame's first slots; the result is at the program's result slot.
void RunProgram(const CompiledProgram& program, const float* uniforms, ProgramHost* host, ProgramFrame* frame);

}  // namespace graphics::program

#endif  // BRONTILE_GRAPHICS_EFFECTS_PROGRAM_INTERPRETER_H_
