#include "shader_compiler/sem/node.h"

#include <utility>

#include "shader_compiler/core/hash_map.h"

namespace shc {
namespace {

// Walks the calls from `root` depth first, each function once, in the order the body used them:
// `on_callee` sees each function at its first call, `on_global` each use of a module-scope
// variable. A function already walked adds nothing, since all it reaches came right after it.
template <typename OnCallee, typename OnGlobal>
void WalkUses(const SemanticFunction* root, OnCallee&& on_callee, OnGlobal&& on_global) {
  HashSet<const SemanticFunction*, 0> walked;
  walked.Add(root);
  std::vector<std::pair<const SemanticFunction*, size_t>> stack{{root, 0}};
  while (!stack.empty()) {
    auto& [function, next] = stack.back();
    if (next == function->uses.size()) {
      stack.pop_back();
      continue;
    }
    const SemanticFunction::Use use = function->uses[next++];
    if (!use.callee) {
      on_global(use.global);
    } else if (walked.Add(use.callee)) {
      on_callee(use.callee);
      stack.emplace_back(use.callee, 0);
    }
  }
}

// Publishes `made` unless another thread did first; returns the kept list.
template <typename T>
const std::vector<T>& Keep(std::atomic<std::vector<T>*>& cache, std::vector<T>* made) {
  std::vector<T>* expected = nullptr;
  if (cache.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *made;
  }
  delete made;
  return *expected;
}

}  // namespace

template <>
const std::vector<const SemanticFunction*>& ReachedList<const SemanticFunction*>::Compute() const {
  auto* made = new std::vector<const SemanticFunction*>();
  WalkUses(
      owner_, [made](const SemanticFunction* callee) { made->push_back(callee); },
      [](const SemanticGlobalVariable*) {});
  return Keep(cache_, made);
}

template <>
const std::vector<const SemanticGlobalVariable*>& ReachedList<const SemanticGlobalVariable*>::Compute() const {
  auto* made = new std::vector<const SemanticGlobalVariable*>();
  HashSet<const SemanticGlobalVariable*, 0> seen;
  WalkUses(
      owner_, [](const SemanticFunction*) {},
      [made, &seen](const SemanticGlobalVariable* global) {
        if (seen.Add(global)) made->push_back(global);
      });
  return Keep(cache_, made);
}

}  // namespace shc
