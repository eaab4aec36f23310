#ifndef SHADER_COMPILER_TRANSFORMS_DEFERRED_DISCARD_H_
#define SHADER_COMPILER_TRANSFORMS_DEFERRED_DISCARD_H_

// `discard` no longer ends the invocation where it runs: it sets a private flag, and the invocation
// goes on without visible side effects until its entry point returns, where it is discarded.
// In every entry point that can reach a discard and in the functions it calls, stores to storage
// (and pixel-local) memory, texture stores and atomics other than atomicLoad run only while the
// flag is clear; an atomic whose result is used writes it into a new variable that stays unset
// once the flag is set.

#include "shader_compiler/transforms/transform.h"

namespace shc {

// Takes no configuration; skips a program whose entry points reach no discard.
class DeferredDiscard final : public Castable<DeferredDiscard, Transform> {
  SHC_CLASS_INFO(DeferredDiscard, Transform);

 public:
  TransformResult Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                        TransformDataSet& outputs) const override;
};

}  // namespace shc

#endif  // SHADER_COMPILER_TRANSFORMS_DEFERRED_DISCARD_H_
