#ifndef SHADER_COMPILER_SEM_SEMANTIC_TABLE_H_
#define SHADER_COMPILER_SEM_SEMANTIC_TABLE_H_

#include <memory>
#include <vector>

#include "shader_compiler/ast/enums.h"
#include "shader_compiler/ast/node.h"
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

  // Makes a semantic node owned by the table.
  template <typename T, typename... Args>
  T* Create(Args&&... args) {
    T* made = new T(std::forward<Args>(args)...);
    owned_.emplace_back(made);
    return made;
  }

 private:
  std::vector<const SemanticNode*> nodes_;
  std::vector<std::unique_ptr<SemanticNode>> owned_;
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
