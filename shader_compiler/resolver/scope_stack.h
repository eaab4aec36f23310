#ifndef SHADER_COMPILER_RESOLVER_SCOPE_STACK_H_
#define SHADER_COMPILER_RESOLVER_SCOPE_STACK_H_

#include <vector>

#include "shader_compiler/core/hash_map.h"

namespace shc {

// Nested scopes of names: lookups search from the innermost scope outwards.
template <typename K, typename V>
class ScopeStack {
 public:
  void Push() { scopes_.emplace_back(); }
  void Pop() {
    if (!scopes_.empty()) scopes_.pop_back();
  }
  // Sets the name in the innermost scope; returns what that scope held for it before (or V{}).
  V Set(const K& key, V value) {
    if (scopes_.empty()) Push();
    Map& scope = scopes_.back();
    if (V* existing = scope.Find(key)) {
      V previous = *existing;
      *existing = value;
      return previous;
    }
    scope.Add(key, value);
    return V{};
  }
  V Get(const K& key) const {
    for (size_t i = scopes_.size(); i-- > 0;) {
      if (const V* found = scopes_[i].Find(key)) return *found;
    }
    return V{};
  }
  size_t Depth() const { return scopes_.size(); }

 private:
  using Map = HashMap<K, V, 4>;
  std::vector<Map> scopes_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_RESOLVER_SCOPE_STACK_H_
