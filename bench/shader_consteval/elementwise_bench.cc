// Element-wise constant evaluation over vec4<f32> and mat4x4<f32>: the operator entry with its
// mapping helper and type-erased element closure, against a hand-written loop over the same values
// that does the same checks and makes the same constants.

#include <memory>

#include <benchmark/benchmark.h>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/const_eval/evaluator.h"

namespace shc {
namespace {

// A fresh program now and then, so that the composites made do not pile up without bound.
constexpr int kResetEvery = 4096;

struct Fixture {
  Fixture() { Reset(); }
  // Replaces the builder, the evaluator and all operands together. The evaluator is constructed on
  // the builder, so neither may be renewed alone.
  void Reset() {
    builder = std::make_unique<ProgramBuilder>();
    evaluator = std::make_unique<ConstantEvaluator>(*builder);
    TypeManager& t = builder->Types();
    ConstantManager& c = builder->Constants();
    vec4 = t.Vector(t.F32(), 4);
    mat4 = t.Matrix(vec4, 4);
    ConstantList va, vb, ma, mb;
    // Each pass makes one column of both matrices and one element of both vectors. At col 2, row 1
    // the matrix operands are 1.5 + 9 = 10.5 and 0.25 * 2 = 0.5. All values are small and finite,
    // so the additions stay on the success path.
    for (int col = 0; col < 4; ++col) {
      ConstantList ca, cb;
      for (int row = 0; row < 4; ++row) {
        ca.Push(c.CreateF32(t.F32(), 1.5f + static_cast<float>(col * 4 + row)));
        cb.Push(c.CreateF32(t.F32(), 0.25f * static_cast<float>(row + 1)));
      }
      ma.Push(c.CreateComposite(vec4, std::move(ca)));
      mb.Push(c.CreateComposite(vec4, std::move(cb)));
      // The vectors come out as (2, 3, 4, 5) and (0.5, 1, 1.5, 2), which add up to (2.5, 4, 5.5,
      // 7).
      va.Push(c.CreateF32(t.F32(), 2.0f + static_cast<float>(col)));
      vb.Push(c.CreateF32(t.F32(), 0.5f * static_cast<float>(col + 1)));
    }
    a_vec = c.CreateComposite(vec4, std::move(va));
    b_vec = c.CreateComposite(vec4, std::move(vb));
    a_mat = c.CreateComposite(mat4, std::move(ma));
    b_mat = c.CreateComposite(mat4, std::move(mb));
  }

  std::unique_ptr<ProgramBuilder> builder;
  std::unique_ptr<ConstantEvaluator> evaluator;
  // These pointers come from the current builder and change with every Reset, so read them from
  // the fixture at each use instead of keeping copies.
  const VectorType* vec4;
  const MatrixType* mat4;
  const ConstantValue* a_vec;
  const ConstantValue* b_vec;
  const ConstantValue* a_mat;
  const ConstantValue* b_mat;
  Source source;
};

// The hand-written element loop: the f32 addition's checks and result making, inline.
EvalResult HandAddVector(Fixture& f, const VectorType* type, const ConstantValue* a, const ConstantValue* b) {
  ConstantList list;
  for (uint32_t i = 0; i < type->width(); ++i) {
    // The cast is unchecked: both operands must have f32 scalar elements, at least as many as the
    // type's width.
    const float x = static_cast<const ScalarValue*>(a->Index(i))->F32Value();
    const float y = static_cast<const ScalarValue*>(b->Index(i))->F32Value();
    const ScalarResult<float> sum = CheckedAdd<ScalarKind::kF32>(*f.evaluator, f.source, x, y);
    // A failed check leaves before any composite is created.
    if (!sum.ok()) return EvalResult::Failure();
    const EvalResult made = MakeF32Scalar(*f.evaluator, f.source, type->element(), sum.value);
    if (!made.ok()) return made;
    list.Push(made.value);
  }
  return EvalResult::Success(f.builder->Constants().CreateComposite(type, std::move(list)));
}

EvalResult HandAddMatrix(Fixture& f) {
  ConstantList columns;
  for (uint32_t c = 0; c < f.mat4->columns(); ++c) {
    // Adds column by column through the vector loop, so one call makes four column composites and
    // then the matrix; the first failing column ends it.
    const EvalResult column = HandAddVector(f, f.vec4, f.a_mat->Index(c), f.b_mat->Index(c));
    if (!column.ok()) return column;
    columns.Push(column.value);
  }
  return EvalResult::Success(f.builder->Constants().CreateComposite(f.mat4, std::move(columns)));
}

// Runs the closure once per iteration and renews the fixture after every 4096 runs with the timer
// paused. Over 10000 iterations that happens twice, after runs 4096 and 8192.
template <typename Run>
void Loop(benchmark::State& state, Fixture& f, Run run) {
  int since_reset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(run());
    if (++since_reset == kResetEvery) {
      state.PauseTiming();
      f.Reset();
      since_reset = 0;
      state.ResumeTiming();
    }
  }
}

void BM_Vec4_Mapping(benchmark::State& state) {
  Fixture f;
  Loop(state, f, [&] {
    // Built inside the closure, which captures the fixture by reference, so the operands are the
    // current ones after a reset.
    const ConstantValue* args[] = {f.a_vec, f.b_vec};
    return f.evaluator->OpPlus(f.vec4, args, f.source);
  });
}
BENCHMARK(BM_Vec4_Mapping);

void BM_Vec4_HandLoop(benchmark::State& state) {
  Fixture f;
  Loop(state, f, [&] { return HandAddVector(f, f.vec4, f.a_vec, f.b_vec); });
}
BENCHMARK(BM_Vec4_HandLoop);

void BM_Mat4x4_Mapping(benchmark::State& state) {
  Fixture f;
  Loop(state, f, [&] {
    const ConstantValue* args[] = {f.a_mat, f.b_mat};
    return f.evaluator->OpPlus(f.mat4, args, f.source);
  });
}
BENCHMARK(BM_Mat4x4_Mapping);

void BM_Mat4x4_HandLoop(benchmark::State& state) {
  // Starts from its own fixture, so constants made by the other benchmarks are not carried over.
  Fixture f;
  Loop(state, f, [&] { return HandAddMatrix(f); });
}
BENCHMARK(BM_Mat4x4_HandLoop);

}  // namespace
}  // namespace shc
