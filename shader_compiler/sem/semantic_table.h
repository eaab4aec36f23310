#ifndef SHADER_COMPILER_SEM_SEMANTIC_TABLE_H_
#define SHADER_COMPILER_SEM_SEMANTIC_TABLE_H_

#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "shader_compiler/ast/enums.h"
#include "shader_compiler/ast/node.h"
#include "shader_compiler/core/block_arena.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/sem/node.h"

namespace shc {

// The semantic node of each syntax node, by node id, and the nodes themselves (owned here).
class SemanticTable {
 public:
  // Grows to hold ids below `count`; never shrinks.
  void Reserve(size_t count) {
    if (nodes_.size() < count) nodes_.resize(count, nullptr);
  }
  size_t size() const { return nodes_.size(); }

  // Null for a node without semantic information and for ids beyond the table.
  const SemanticNode* Get(const AstNode* node) const {
    return node && node->node_id() < nodes_.size() ? nodes_[node->node_id()] : nullptr;
  }
  template <typename T>
  const T* GetAs(const AstNode* node) const {
    return CastTo<T>(Get(node));
  }
  void Set(const AstNode* node, const SemanticNode* semantic) {
    if (!node) {
      SHC_ICE() << "semantic node recorded for no syntax node";
      return;
    }
    Reserve(node->node_id() + 1);
    nodes_[node->node_id()] = semantic;
  }

  SemanticTable() = default;
  SemanticTable(const SemanticTable&) = delete;
  SemanticTable& operator=(const SemanticTable&) = delete;
  ~SemanticTable() {
    for (SemanticNode* node : owned_) node->~SemanticNode();
  }

  // Makes a semantic node owned by the table. The nodes live in the table's blocks and go with it.
  template <typename T, typename... Args>
  T* Create(Args&&... args) {
    static_assert(std::is_base_of_v<SemanticNode, T> && alignof(T) <= BlockArena::kAlignment);
    T* made = new (memory_.Allocate(sizeof(T))) T(std::forward<Args>(args)...);
    owned_.push_back(made);
    return made;
  }

 private:
  std::vector<const SemanticNode*> nodes_;
  std::vector<SemanticNode*> owned_;  // in creation order, each destroyed before the blocks go
  BlockArena memory_;
};

// The resolved module: the module-scope declarations in dependency order (directives first), the
// extensions the program enables in enabling order, and the rule severities set at module scope.
struct SemanticModule {
  std::vector<const AstNode*> declarations;
  std::vector<Extension> extensions;
  std::vector<DiagnosticControl> severities;
};

}  // namespace shc

#endif  // SHADER_COMPILER_SEM_SEMANTIC_TABLE_H_
