/*
 * Checks, simplifies and runs bytecode whose operands are numbered slots, each slot holding one
 * float per lane for a batch of eight pixels. VerifyProgram comes first, because OptimizeProgram
 * and RunProgram index by the program's slots and jump targets without checking them again.
 * OptimizeProgram rewrites the program in place and may add constant slots, so a ProgramFrame has
 * to be built from the program as it stands afterwards. RunProgram then steps through the code
 * against that frame, calling the ProgramHost for children and colour conversions. EvaluateOp
 * gives the scalar meaning of the pure operations to both the constant folder and the run loop.
 */
#include "graphics/effects/program/interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "graphics/effects/program/opcodes.h"

namespace graphics::program {

// Computes one lane of a pure operation; operands the operation does not use are ignored.
// RunProgram spells out the common operations again as its own loops, so a change to a formula
// here has to be made there too, or a folded constant would differ from the value computed at run
// time.
float EvaluateOp(uint16_t op, float a, float b, float c) {
  switch (op) {
    case kOpMove: return a;
    case kOpNeg: return -a;
    case kOpAbs: return std::fabs(a);
    case kOpSign: return a > 0 ? 1.0f : a < 0 ? -1.0f : 0.0f;
    case kOpFloor: return std::floor(a);
    case kOpCeil: return std::ceil(a);
    // Measured from the floor, so the result is not negative for negative input: -0.25 gives -0.25
    // - (-1) = 0.75.
    case kOpFract: return a - std::floor(a);
    case kOpTrunc: return std::trunc(a);
    case kOpSqrt: return std::sqrt(a);
    case kOpInverseSqrt: return 1.0f / std::sqrt(a);
    case kOpExp: return std::exp(a);
    case kOpExp2: return std::exp2(a);
    case kOpLog: return std::log(a);
    case kOpLog2: return std::log2(a);
    case kOpSin: return std::sin(a);
    case kOpCos: return std::cos(a);
    case kOpTan: return std::tan(a);
    case kOpAsin: return std::asin(a);
    case kOpAcos: return std::acos(a);
    case kOpAtan: return std::atan(a);
    // Truth values are floats: zero, of either sign, is false and everything else is true, NaN
    // included.
    case kOpNot: return a == 0 ? 1.0f : 0.0f;
    case kOpAdd: return a + b;
    case kOpSub: return a - b;
    case kOpMul: return a * b;
    case kOpDiv: return a / b;
    case kOpMin: return std::min(a, b);
    case kOpMax: return std::max(a, b);
    case kOpPow: return std::pow(a, b);
    // Floored modulo, which takes the sign of b, unlike std::fmod: a = -1, b = 3 gives -1 - 3 *
    // (-1) = 2.
    case kOpMod: return a - b * std::floor(a / b);
    case kOpAtan2: return std::atan2(a, b);
    // The edge is a and the tested value is b; a value equal to the edge gives 1.
    case kOpStep: return b < a ? 0.0f : 1.0f;
    case kOpLess: return a < b ? 1.0f : 0.0f;
    case kOpLessEqual: return a <= b ? 1.0f : 0.0f;
    case kOpEqual: return a == b ? 1.0f : 0.0f;
    case kOpNotEqual: return a != b ? 1.0f : 0.0f;
    case kOpAnd: return a != 0 && b != 0 ? 1.0f : 0.0f;
    case kOpOr: return a != 0 || b != 0 ? 1.0f : 0.0f;
    case kOpSelect: return a != 0 ? b : c;
    case kOpMad: return a * b + c;
    // The upper bound is applied last, so it wins when b is greater than c.
    case kOpClamp: return std::min(std::max(a, b), c);
    case kOpMix: return a + (b - a) * c;
    // The edges are a and b, and c is the position between them. With a = 0, b = 2, c = 0.5, t is
    // 0.25 and the result is 0.0625 * 2.5 = 0.15625.
    case kOpSmoothstep: {
      const float t = std::min(std::max((c - a) / (b - a), 0.0f), 1.0f);
      return t * t * (3 - 2 * t);
    }
    default: return 0;
  }
}

// Stops at the first problem and returns false, describing it in `error` unless that is null.
// Problems of the program as a whole are reported against instruction 0. `uniform_words` counts
// four-byte words, whereas the program's own uniform size is in bytes.
bool VerifyProgram(const CompiledProgram& program, uint32_t uniform_words, int32_t child_count, std::string* error) {
  auto fail = [&](size_t at, const std::string& what) {
    if (error) *error = "instruction " + std::to_string(at) + ": " + what;
    return false;
  };
  const int32_t slots = program.slot_count;
  if (slots <= 0 || slots > kMaxProgramSlots) return fail(0, "bad slot count");
  if (program.code.size() > static_cast<size_t>(kMaxProgramInstructions)) return fail(0, "too many instructions");
  // The result takes four consecutive slots, so the last valid start is slots - 4.
  if (program.result_slot < 0 || program.result_slot + 4 > slots) return fail(0, "bad result slot");
  // Widened to 64 bits because the product can wrap in 32: 0x40000000 words times 4 would become
  // 0.
  if (uint64_t{program.uniform_bytes} > uint64_t{uniform_words} * 4) return fail(0, "uniform data too short");
  for (const CompiledProgram::Constant& k : program.constants)
    if (k.slot < 0 || k.slot >= slots) return fail(0, "bad constant slot");
  // Tests a run of n slots starting at s. The sum is 64-bit so that an s near the int32_t maximum
  // cannot wrap to a negative number and pass. With 10 slots, a run of 4 may start at 6 but not at
  // 7.
  auto in = [&](int32_t s, int32_t n = 1) { return s >= 0 && n >= 0 && int64_t{s} + n <= slots; };
  const size_t size = program.code.size();
  for (size_t i = 0; i < size; ++i) {
    const Instruction& ins = program.code[i];
    if (ins.op >= kOpCount) return fail(i, "unknown operation");
    if (IsPureOp(ins.op)) {
      const int n = OperandCount(ins.op);
      // Only the operands the operation uses are checked, so b and c of a one-operand instruction
      // may hold anything and must not be used as an index later.
      if (!in(ins.dst) || !in(ins.a) || (n > 1 && !in(ins.b)) || (n > 2 && !in(ins.c))) return fail(i, "slot out of range");
      continue;
    }
    switch (ins.op) {
      case kOpUniform:
        if (!in(ins.dst)) return fail(i, "slot out of range");
        if (ins.a < 0 || static_cast<uint32_t>(ins.a) >= uniform_words) return fail(i, "uniform out of range");
        break;
      case kOpJumpIfZero:
        // A conditional jump needs its condition slot checked, then shares the target check below.
        if (!in(ins.a)) return fail(i, "slot out of range");
        [[fallthrough]];
      case kOpJump:
        // Jumps only go forward, so every program ends.
        if (ins.b <= static_cast<int32_t>(i) || static_cast<size_t>(ins.b) > size) return fail(i, "bad jump");
        break;
      case kOpReturn: break;
      case kOpEvalChild:
        if (ins.extra >= child_count) return fail(i, "child out of range");
        if (ins.b != 2 && ins.b != 4 && ins.b != 8) return fail(i, "bad child input count");
        // A child reads as many slots as ins.b says but writes four in every case, so the two runs
        // are checked with different lengths.
        if (!in(ins.dst, 4) || !in(ins.a, ins.b)) return fail(i, "slot out of range");
        break;
      case kOpToLinearSrgb:
      case kOpFromLinearSrgb:
        if (!in(ins.dst, 3) || !in(ins.a, 3)) return fail(i, "slot out of range");
        break;
      case kOpUnpremultiply:
        if (!in(ins.dst, 4) || !in(ins.a, 4)) return fail(i, "slot out of range");
        break;
      default: return fail(i, "unknown operation");
    }
  }
  return true;
}

// ---- Optimisation -------------------------------------------------------------------------------

namespace {

// Reports the run of consecutive slots an instruction writes. Jumps and returns write none: they
// give false and leave the outputs unset. The counts have to match what RunProgram and the host
// store, since copy propagation relies on knowing how often a slot is written.
bool WritesSlot(const Instruction& ins, int32_t* first, int32_t* count) {
  if (IsPureOp(ins.op) || ins.op == kOpUniform) {
    *first = ins.dst;
    *count = 1;
    return true;
  }
  if (ins.op == kOpEvalChild || ins.op == kOpUnpremultiply) {
    *first = ins.dst;
    *count = 4;
    return true;
  }
  if (ins.op == kOpToLinearSrgb || ins.op == kOpFromLinearSrgb) {
    *first = ins.dst;
    *count = 3;
    return true;
  }
  return false;
}

// Calls f with the slot of each operand read, once per use, so an add of a slot to itself reports
// that slot twice. Runs of inputs are reported slot by slot, which keeps the instructions that
// fill them from being taken for dead code.
template <typename F>
void ForEachRead(const Instruction& ins, F&& f) {
  if (IsPureOp(ins.op)) {
    const int n = OperandCount(ins.op);
    f(ins.a);
    if (n > 1) f(ins.b);
    if (n > 2) f(ins.c);
  } else if (ins.op == kOpJumpIfZero) {
    f(ins.a);
  } else if (ins.op == kOpEvalChild) {
    for (int32_t k = 0; k < ins.b; ++k) f(ins.a + k);
  } else if (ins.op == kOpToLinearSrgb || ins.op == kOpFromLinearSrgb) {
    for (int32_t k = 0; k < 3; ++k) f(ins.a + k);
  } else if (ins.op == kOpUnpremultiply) {
    for (int32_t k = 0; k < 4; ++k) f(ins.a + k);
  }
}

// Offers for rewriting only operands that stand alone. Child calls, colour conversions and
// unpremultiply name just the first slot of a run, and redirecting that one index would move the
// whole run.
template <typename F>
void ForEachReadRef(Instruction& ins, F&& f) {
  if (IsPureOp(ins.op)) {
    const int n = OperandCount(ins.op);
    f(ins.a);
    if (n > 1) f(ins.b);
    if (n > 2) f(ins.c);
  } else if (ins.op == kOpJumpIfZero) {
    f(ins.a);
  }
}

}  // namespace

// Repeats folding, copy propagation and dead code removal until a pass changes nothing or
// `max_passes` is reached. Each step feeds the next: folding leaves moves of constants,
// propagation takes away the readers of those moves, and removal drops them. Slots and jump
// targets index the tables directly, so they must be in range on entry.
void OptimizeProgram(CompiledProgram* program, int32_t max_passes) {
  std::vector<Instruction>& code = program->code;
  for (int32_t pass = 0; pass < max_passes; ++pass) {
    bool changed = false;
    const int32_t slots = program->slot_count;
    // `writer` keeps the last instruction that writes a slot, so it identifies the only writer
    // just when `writes` is 1.
    std::vector<int32_t> writes(slots, 0), reads(slots, 0), writer(slots, -1);
    std::vector<int8_t> is_constant(slots, 0);
    std::vector<float> constant_value(slots, 0);
    for (const CompiledProgram::Constant& k : program->constants) {
      is_constant[k.slot] = 1;
      constant_value[k.slot] = k.value;
    }
    std::vector<bool> jump_target(code.size() + 1, false);
    for (size_t i = 0; i < code.size(); ++i) {
      const Instruction& ins = code[i];
      if (ins.op == kOpJump || ins.op == kOpJumpIfZero) jump_target[ins.b] = true;
      int32_t first, count;
      if (WritesSlot(ins, &first, &count))
        for (int32_t k = 0; k < count; ++k) {
          ++writes[first + k];
          writer[first + k] = static_cast<int32_t>(i);
        }
      ForEachRead(ins, [&](int32_t s) { ++reads[s]; });
    }
    // Slots the program's caller reads: the result, a fragment colour.
    for (int c = 0; c < 4; ++c) reads[program->result_slot + c] += 1;
    if (program->color_slot >= 0)
      for (int c = 0; c < 4; ++c) reads[program->color_slot + c] += 1;

    // Keyed by bit pattern rather than by value: 0.0 and -0.0 compare equal yet divide
    // differently, and a NaN would not equal itself. Where several slots hold the same bits, the
    // first is used.
    std::map<uint32_t, int32_t> constant_slots;
    for (const CompiledProgram::Constant& k : program->constants) {
      uint32_t bits;
      std::memcpy(&bits, &k.value, 4);
      constant_slots.emplace(bits, k.slot);
    }
    // Finds or creates a slot holding `value`. Gives -1 when a new slot would exceed
    // kMaxProgramSlots, and the caller then leaves the instruction unfolded.
    auto constant_slot = [&](float value) -> int32_t {
      uint32_t bits;
      std::memcpy(&bits, &value, 4);
      auto it = constant_slots.find(bits);
      if (it != constant_slots.end()) return it->second;
      if (program->slot_count >= kMaxProgramSlots) return -1;
      const int32_t slot = program->slot_count++;
      program->constants.push_back({slot, value});
      constant_slots[bits] = slot;
      return slot;
    };

    // Folding: a pure operation over constants becomes a move of a constant; a move of a
    // constant into a slot written once makes that slot a constant.
    for (Instruction& ins : code) {
      if (!IsPureOp(ins.op)) continue;
      const int n = OperandCount(ins.op);
      // The operand count is tested before b and c are looked up, since unused operands need not
      // be valid slots.
      bool all = is_constant[ins.a] && (n < 2 || is_constant[ins.b]) && (n < 3 || is_constant[ins.c]);
      if (ins.op == kOpSelect && is_constant[ins.a] && !all) {
        // A constant condition picks one side.
        ins = {kOpMove, 0, ins.dst, constant_value[ins.a] != 0 ? ins.b : ins.c, 0, 0};
        changed = true;
        continue;
      }
      // A move of a constant is already in final form. Folding it again would set `changed` on
      // every pass and keep the loop going up to `max_passes`.
      if (!all || ins.op == kOpMove) continue;
      const float value = EvaluateOp(ins.op, constant_value[ins.a], n > 1 ? constant_value[ins.b] : 0,
                                     n > 2 ? constant_value[ins.c] : 0);
      const int32_t slot = constant_slot(value);
      if (slot < 0) continue;
      ins = {kOpMove, 0, ins.dst, slot, 0, 0};
      changed = true;
    }
    // The tables were sized for the old slot count. With 5 slots at the start, a folded move may
    // now read slot 5, one past their end.
    if (program->slot_count != slots) continue;  // tables are stale; start the next pass

    // Copy propagation: a slot written once by a move of a slot that is itself written at most
    // once, before it, reads the same everywhere after; its readers read the source instead.
    std::vector<int32_t> replace(slots, -1);
    for (size_t i = 0; i < code.size(); ++i) {
      const Instruction& ins = code[i];
      // With a second write, readers could see either value, so the slot cannot stand for a single
      // source.
      if (ins.op != kOpMove || writes[ins.dst] != 1) continue;
      if (ins.dst == ins.a) continue;
      if (ins.dst >= program->result_slot && ins.dst < program->result_slot + 4) continue;
      if (program->color_slot >= 0 && ins.dst >= program->color_slot && ins.dst < program->color_slot + 4) continue;
      const int32_t source = ins.a;
      // The source must not change after the copy is taken. For a move at instruction 5, a source
      // written once at 2 qualifies, while one written at 9 does not.
      const bool source_fixed =
          is_constant[source] || writes[source] == 0 || (writes[source] == 1 && writer[source] < static_cast<int32_t>(i));
      if (!source_fixed) continue;
      replace[ins.dst] = source;
    }
    // If slot 7 copies 6 and slot 8 copies 7, readers of 8 go straight to 6. The guard bounds the
    // walk.
    for (int32_t s = 0; s < slots; ++s) {
      // Follow chains.
      int32_t r = replace[s], guard = 0;
      while (r >= 0 && replace[r] >= 0 && guard++ < 64) r = replace[r];
      replace[s] = r;
    }
    for (Instruction& ins : code) {
      ForEachReadRef(ins, [&](int32_t& s) {
        if (replace[s] >= 0) {
          s = replace[s];
          changed = true;
        }
      });
    }
    // Operations whose blocks of inputs must stay consecutive keep their own moves.
    (void)jump_target;

    // Dead code: pure operations and uniform loads whose result nobody reads.
    std::vector<int32_t> reads_after(slots, 0);
    // Counted afresh because propagation has just moved readers from the copies to their sources.
    for (const Instruction& ins : code) ForEachRead(ins, [&](int32_t s) { ++reads_after[s]; });
    for (int c = 0; c < 4; ++c) ++reads_after[program->result_slot + c];
    if (program->color_slot >= 0)
      for (int c = 0; c < 4; ++c) ++reads_after[program->color_slot + c];
    std::vector<bool> keep(code.size(), true);
    bool removed = false;
    for (size_t i = 0; i < code.size(); ++i) {
      const Instruction& ins = code[i];
      // The counts predate any removal in this pass, so a chain of dead operations goes one link
      // per pass, starting from its unread end. Host calls and unpremultiply stay even when their
      // outputs are unread.
      if ((IsPureOp(ins.op) || ins.op == kOpUniform) && reads_after[ins.dst] == 0) {
        keep[i] = false;
        removed = true;
      }
    }
    if (removed) {
      // Renumber jump targets.
      std::vector<int32_t> new_index(code.size() + 1, 0);
      int32_t next = 0;
      for (size_t i = 0; i < code.size(); ++i) {
        new_index[i] = next;
        if (keep[i]) ++next;
      }
      new_index[code.size()] = next;
      std::vector<Instruction> kept;
      kept.reserve(next);
      for (size_t i = 0; i < code.size(); ++i) {
        if (!keep[i]) continue;
        Instruction ins = code[i];
        if (ins.op == kOpJump || ins.op == kOpJumpIfZero) ins.b = new_index[ins.b];
        kept.push_back(ins);
      }
      // A jump that now lands on the next instruction does nothing.
      code.swap(kept);
      changed = true;
    }
    if (!changed) break;
  }
  // Set however the loop ended, including when it ran out of passes.
  program->optimized = true;
}

// ---- Running --------------------------------------------------------------------------------------

ProgramFrame::ProgramFrame(const CompiledProgram& program) {
  // The trailing parentheses zero all lanes. Constants are then copied into every lane here and
  // nowhere else: RunProgram does not reload them or clear the other slots, so a reused frame
  // still holds values from the run before.
  slots_ = new Lanes[std::max(program.slot_count, 1)]();
  for (const CompiledProgram::Constant& k : program.constants)
    for (size_t l = 0; l < kProgramLanes; ++l) slots_[k.slot][l] = k.value;
}

ProgramFrame::~ProgramFrame() { delete[] slots_; }

namespace {

// Each lane is read before it is written, so the destination may be the same slot as an operand;
// the two helpers below work the same way.
template <typename F>
inline void Lanes1(Lanes& d, const Lanes& a, F f) {
  for (size_t l = 0; l < kProgramLanes; ++l) d[l] = f(a[l]);
}
template <typename F>
inline void Lanes2(Lanes& d, const Lanes& a, const Lanes& b, F f) {
  for (size_t l = 0; l < kProgramLanes; ++l) d[l] = f(a[l], b[l]);
}
template <typename F>
inline void Lanes3(Lanes& d, const Lanes& a, const Lanes& b, const Lanes& c, F f) {
  for (size_t l = 0; l < kProgramLanes; ++l) d[l] = f(a[l], b[l], c[l]);
}

}  // namespace

// Runs until a return or the end of the code. The caller fills the input slots of the frame
// beforehand and reads the result from it afterwards.
void RunProgram(const CompiledProgram& program, const float* uniforms, ProgramHost* host, ProgramFrame* frame) {
  Lanes* s = frame->slots();
  const Instruction* code = program.code.data();
  const size_t size = program.code.size();
  for (size_t pc = 0; pc < size;) {
    // The counter advances before the instruction executes, so a jump simply overwrites it.
    const Instruction& ins = code[pc++];
    Lanes& d = s[ins.dst];
    switch (ins.op) {
      case kOpMove: std::memcpy(d, s[ins.a], sizeof(Lanes)); break;
      case kOpNeg: Lanes1(d, s[ins.a], [](float a) { return -a; }); break;
      case kOpAbs: Lanes1(d, s[ins.a], [](float a) { return std::fabs(a); }); break;
      case kOpSign: Lanes1(d, s[ins.a], [](float a) { return a > 0 ? 1.0f : a < 0 ? -1.0f : 0.0f; }); break;
      case kOpFloor: Lanes1(d, s[ins.a], [](float a) { return std::floor(a); }); break;
      case kOpCeil: Lanes1(d, s[ins.a], [](float a) { return std::ceil(a); }); break;
      case kOpFract: Lanes1(d, s[ins.a], [](float a) { return a - std::floor(a); }); break;
      case kOpTrunc: Lanes1(d, s[ins.a], [](float a) { return std::trunc(a); }); break;
      case kOpSqrt: Lanes1(d, s[ins.a], [](float a) { return std::sqrt(a); }); break;
      case kOpAdd: Lanes2(d, s[ins.a], s[ins.b], [](float a, float b) { return a + b; }); break;
      case kOpSub: Lanes2(d, s[ins.a], s[ins.b], [](float a, float b) { return a - b; }); break;
      case kOpMul: Lanes2(d, s[ins.a], s[ins.b], [](float a, float b) { return a * b; }); break;
      case kOpDiv: Lanes2(d, s[ins.a], s[ins.b], [](float a, float b) { return a / b; }); break;
      case kOpMin: Lanes2(d, s[ins.a], s[ins.b], [](float a, float b) { return std::min(a, b); }); break;
      case kOpMax: Lanes2(d, s[ins.a], s[ins.b], [](float a, float b) { return std::max(a, b); }); break;
      case kOpLess: Lanes2(d, s[ins.a], s[ins.b], [](float a, float b) { return a < b ? 1.0f : 0.0f; }); break;
      case kOpLessEqual: Lanes2(d, s[ins.a], s[ins.b], [](float a, float b) { return a <= b ? 1.0f : 0.0f; }); break;
      case kOpEqual: Lanes2(d, s[ins.a], s[ins.b], [](float a, float b) { return a == b ? 1.0f : 0.0f; }); break;
      case kOpNotEqual: Lanes2(d, s[ins.a], s[ins.b], [](float a, float b) { return a != b ? 1.0f : 0.0f; }); break;
      case kOpSelect:
        Lanes3(d, s[ins.a], s[ins.b], s[ins.c], [](float a, float b, float c) { return a != 0 ? b : c; });
        break;
      case kOpMad: Lanes3(d, s[ins.a], s[ins.b], s[ins.c], [](float a, float b, float c) { return a * b + c; }); break;
      case kOpClamp:
        Lanes3(d, s[ins.a], s[ins.b], s[ins.c], [](float a, float b, float c) { return std::min(std::max(a, b), c); });
        break;
      case kOpMix:
        Lanes3(d, s[ins.a], s[ins.b], s[ins.c], [](float a, float b, float c) { return a + (b - a) * c; });
        break;
      case kOpUniform: {
        const float value = uniforms[ins.a];
        for (size_t l = 0; l < kProgramLanes; ++l) d[l] = value;
        break;
      }
      case kOpJumpIfZero:
        // Lane 0 decides for the whole batch, as all lanes share one program counter; the
        // condition therefore has to agree across lanes.
        if (s[ins.a][0] == 0) pc = static_cast<size_t>(ins.b);
        break;
      case kOpJump: pc = static_cast<size_t>(ins.b); break;
      case kOpReturn: return;
      case kOpEvalChild: host->EvalChild(ins.extra, &s[ins.a], ins.b, &s[ins.dst]); break;
      case kOpToLinearSrgb: host->ToLinearSrgb(&s[ins.a], &s[ins.dst]); break;
      case kOpFromLinearSrgb: host->FromLinearSrgb(&s[ins.a], &s[ins.dst]); break;
      case kOpUnpremultiply: {
        Lanes* in = &s[ins.a];
        Lanes* out = &s[ins.dst];
        for (size_t l = 0; l < kProgramLanes; ++l) {
          // Alpha is read before anything is stored, so input and output may be the same four
          // slots. Zero alpha gives zero colour instead of a division by zero. For example, (0.2,
          // 0.1, 0, 0.5) has scale 2 and becomes (0.4, 0.2, 0, 0.5).
          const float a = in[3][l];
          const float scale = a == 0 ? 0.0f : 1.0f / a;
          out[0][l] = in[0][l] * scale;
          out[1][l] = in[1][l] * scale;
          out[2][l] = in[2][l] * scale;
          out[3][l] = a;
        }
        break;
      }
      default: {
        // The rarer pure operations share the folder's arithmetic.
        const int n = OperandCount(ins.op);
        const Lanes& a = s[ins.a];
        // An unused operand may hold an invalid index, so slot a takes its place; EvaluateOp
        // ignores the value.
        const Lanes& b = s[n > 1 ? ins.b : ins.a];
        const Lanes& c = s[n > 2 ? ins.c : ins.a];
        for (size_t l = 0; l < kProgramLanes; ++l) d[l] = EvaluateOp(ins.op, a[l], b[l], c[l]);
        break;
      }
    }
  }
}

}  // namespace graphics::program
