#ifndef SHADER_COMPILER_AST_CLONE_CONTEXT_H_
#define SHADER_COMPILER_AST_CLONE_CONTEXT_H_

#include <functional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/castable.h"
#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/core/inline_vector.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/small_function.h"

namespace shc {

// An internal error carrying `message` when `node` belongs to another program than `expected`; a
// null node, and an expected identity of 0, pass. True when it passes.
bool AssertProgramIdentity(uint32_t expected, const AstNode* node, std::string_view message);

// The state of one copy of a program's syntax tree into another ProgramBuilder, with the edits a
// transform registers: per-object replacements, whole-class rules, a renaming rule for symbols
// and per-list removals and insertions. Edits may also be registered while the copy runs (from
// inside the function objects); lookups are repeated when a map's generation changed.
class CloneContext {
 public:
  // Makes a node of the destination program: the value of a per-node rule and the element of
  // every list edit.
  using NodeBuilder = SmallFunction<const AstNode*()>;
  using NodeMaker = NodeBuilder;
  using ClassRule = SmallFunction<const AstNode*(const AstNode*)>;
  using NodeRuleResult = HashMap<const AstNode*, NodeBuilder, 12>::AddResult;

  struct ClassCloneRule {
    const ClassInfo* class_info;
    ClassRule rule;
  };

  struct ListTransforms {
    HashSet<const AstNode*, 6> remove;
    InlineVector<NodeBuilder, 4> insert_front;
    InlineVector<NodeBuilder, 4> insert_back;
    HashMap<const AstNode*, InlineVector<NodeBuilder, 4>, 6> insert_before;
    HashMap<const AstNode*, InlineVector<NodeBuilder, 4>, 6> insert_after;
  };

  explicit CloneContext(ProgramBuilder* destination) : destination_(destination) {}
  // With the source program's identity, anchored inserts of fixed nodes check that the anchor
  // comes from the source and the node from the destination.
  CloneContext(ProgramBuilder* destination, uint32_t source_program_id)
      : destination_(destination), source_program_id_(source_program_id) {}
  CloneContext(const CloneContext&) = delete;
  CloneContext& operator=(const CloneContext&) = delete;

  ProgramBuilder* destination() const { return destination_; }
  uint32_t source_program_id() const { return source_program_id_; }

  // --- Edits ---
  // `node` is copied as whatever `with` returns; an earlier rule for `node` is overwritten.
  void Replace(const AstNode* node, NodeBuilder with) { replacements_.Replace(node, std::move(with)); }
  // `node` is copied as `replacement`: kAdded, or kOverwritten when `node` had a rule already.
  HashMapAction ReplaceNode(const AstNode* node, const AstNode* replacement) {
    return replacements_.Replace(node, [replacement]() -> const AstNode* { return replacement; }).action;
  }
  // A per-node rule unless `node` has one already: kAdded, or kRetained with the existing rule,
  // in which case `builder` is left with the caller.
  NodeRuleResult AddNodeRule(const AstNode* node, NodeBuilder&& builder) {
    return replacements_.Add(node, std::move(builder));
  }
  // The per-node rules registered so far.
  const HashMap<const AstNode*, NodeBuilder, 12>& node_rules() const { return replacements_; }
  // Every node of class T (or derived) goes through `rule`; a null result lets the node copy itself.
  // Rules are tried in registration order. A rule whose class is, or derives from, or is a base of
  // the class of an earlier rule would shadow it or be shadowed: it is refused with an internal
  // error and not registered (false).
  template <CastableClass T, typename F>
    requires std::is_invocable_r_v<const AstNode*, F&, const T*>
  bool ReplaceAll(F&& rule) {
    for (const ClassCloneRule& existing : class_rules_) {
      if (internal::WalkFinds(&T::kClassInfo, existing.class_info) ||
          internal::WalkFinds(existing.class_info, &T::kClassInfo)) {
        SHC_ICE() << "a replace rule for " << T::kClassInfo.name << " conflicts with the earlier rule for "
                  << existing.class_info->name;
        return false;
      }
    }
    class_rules_.Push(ClassCloneRule{&T::kClassInfo, [rule = std::forward<F>(rule)](const AstNode* node) {
                                       return static_cast<const AstNode*>(rule(static_cast<const T*>(node)));
                                     }});
    return true;
  }
  size_t class_rule_count() const { return class_rules_.size(); }
  void SetSymbolTransform(std::function<Symbol(Symbol)> transform) { symbol_transform_ = std::move(transform); }
  // List edits; `list` is the source list as a node exposes it.
  template <typename T>
  void Remove(std::span<const T* const> list, const AstNode* node) {
    Transforms(list.data()).remove.Add(node);
  }
  template <typename T>
  void InsertFront(std::span<const T* const> list, NodeMaker maker) {
    Transforms(list.data()).insert_front.Push(std::move(maker));
  }
  template <typename T>
  void InsertBack(std::span<const T* const> list, NodeMaker maker) {
    Transforms(list.data()).insert_back.Push(std::move(maker));
  }
  // The builder forms place what `maker` returns before (after) `anchor`, with no checks.
  template <typename T>
  void InsertBefore(std::span<const T* const> list, const AstNode* anchor, NodeBuilder maker) {
    ListTransforms& t = Transforms(list.data());
    t.insert_before.GetOrAdd(anchor).value->Push(std::move(maker));
  }
  template <typename T>
  void InsertAfter(std::span<const T* const> list, const AstNode* anchor, NodeBuilder maker) {
    ListTransforms& t = Transforms(list.data());
    t.insert_after.GetOrAdd(anchor).value->Push(std::move(maker));
  }
  // Places the destination node `node` before (after) `anchor`, which must be an element of the
  // source list `list`; otherwise nothing is registered (false, with an internal error).
  template <typename T>
  bool InsertBefore(std::span<const T* const> list, const AstNode* anchor, const AstNode* node) {
    if (!CheckAnchoredInsert(list, anchor, node, "before")) return false;
    InsertBefore(list, anchor, NodeBuilder([node]() -> const AstNode* { return node; }));
    return true;
  }
  template <typename T>
  bool InsertAfter(std::span<const T* const> list, const AstNode* anchor, const AstNode* node) {
    if (!CheckAnchoredInsert(list, anchor, node, "after")) return false;
    InsertAfter(list, anchor, NodeBuilder([node]() -> const AstNode* { return node; }));
    return true;
  }
  // The module's global declarations, for edits of the module list.
  static std::span<const AstNode* const> GlobalList(const AstModule& module) {
    return {module.global_declarations().data(), module.global_declarations().size()};
  }

  // --- Copying ---
  const AstNode* CloneNode(const AstNode* node) { return CloneNodeWithRules(node, true); }
  // A copy of `node` to which the per-node rule registered for that very node is not applied (the
  // class rules and the rules of its children still are): for a replacement that holds a copy of
  // the node it replaces.
  const AstNode* CloneSkippingOwnRule(const AstNode* node) { return CloneNodeWithRules(node, false); }
  template <CastableClass T>
  const T* CloneSkippingOwnRule(const T* node) {
    return CheckedCast<T>(CloneSkippingOwnRule(static_cast<const AstNode*>(node)));
  }
  template <CastableClass T>
  const T* Clone(const T* node) {
    return CheckedCast<T>(CloneNode(node));
  }
  Symbol CloneSymbol(Symbol source);
  // Registers every name of the source program in the destination under its own text, so that
  // names the copy keeps stay as they are and names a transform makes with NewUniqueSymbol avoid
  // every name of the source, whether or not it was copied yet.
  // `skip` leaves names out (they are copied on first use, made unique then).
  void CloneSymbolsOf(const SymbolTable& source, const std::function<bool(Symbol)>& skip = {});
  template <CastableClass T, size_t N>
  void CloneNodeList(InlineVector<const T*, N>& dst, std::span<const T* const> src);
  // Copies every global declaration of `source` (with the module-list edits) into the destination
  // module.
  void CloneModule(const AstModule& source);

 private:
  template <typename T>
  bool CheckAnchoredInsert(std::span<const T* const> list, const AstNode* anchor, const AstNode* node,
                           const char* where) {
    bool ok = CheckNodeIdentity(anchor, source_program_id_, "anchor", "source");
    ok = CheckNodeIdentity(node, destination_->program_id(), "inserted node", "destination") && ok;
    if (!ok) return false;
    for (const T* element : list) {
      if (static_cast<const AstNode*>(element) == anchor) return true;
    }
    SHC_ICE() << "the anchor to insert " << where << " is not an element of the list";
    return false;
  }
  // An internal error when `node` (if not null) belongs to another program than `program_id`;
  // a program identity of 0 is not checked.
  static bool CheckNodeIdentity(const AstNode* node, uint32_t program_id, const char* what, const char* program);
  ListTransforms& Transforms(const void* list) { return *list_transforms_.GetOrAdd(list).value; }
  const ListTransforms* FindTransforms(const void* list) const { return list_transforms_.Find(list); }
  const AstNode* CloneNodeWithRules(const AstNode* node, bool own_rule);
  const AstNode* CloneFields(const AstNode* node);
  template <CastableClass T>
  const T* CheckedCast(const AstNode* node) {
    if (node == nullptr) return nullptr;
    if (internal::WalkFinds(node->class_info(), &T::kClassInfo)) return static_cast<const T*>(node);
    SHC_ICE() << "a cloned node is a " << node->ClassName() << ", not the expected " << T::kClassInfo.name;
    return nullptr;
  }
  AttributeList CloneAttributes(std::span<const AstAttribute* const> src) {
    AttributeList list;
    CloneNodeList(list, src);
    return list;
  }
  ExpressionList CloneExpressions(std::span<const AstExpression* const> src) {
    ExpressionList list;
    CloneNodeList(list, src);
    return list;
  }
  Source CloneSource(const Source& source) const { return source; }

  ProgramBuilder* destination_;
  uint32_t source_program_id_ = 0;
  HashMap<const AstNode*, NodeBuilder, 12> replacements_;
  HashMap<Symbol, Symbol, 48> symbols_;
  InlineVector<ClassCloneRule, 8> class_rules_;
  HashMap<const void*, ListTransforms, 6> list_transforms_;
  std::function<Symbol(Symbol)> symbol_transform_;
};

// The registrations the passes make, by the names the passes use.
template <CastableClass T, typename F>
CloneContext& AddReplaceRule(CloneContext& context, F&& rule) {
  context.ReplaceAll<T>(std::forward<F>(rule));
  return context;
}
template <typename T>
CloneContext& AddInsertFrontBuilder(CloneContext& context, std::span<const T* const> list, CloneContext::NodeMaker maker) {
  context.InsertFront(list, std::move(maker));
  return context;
}
template <typename T>
CloneContext& AddInsertBackBuilder(CloneContext& context, std::span<const T* const> list, CloneContext::NodeMaker maker) {
  context.InsertBack(list, std::move(maker));
  return context;
}

template <CastableClass T, size_t N>
void CloneContext::CloneNodeList(InlineVector<const T*, N>& dst, std::span<const T* const> src) {
  dst.Reserve(dst.size() + src.size());
  const void* key = src.data();
  auto append_made = [&](const NodeMaker& maker) { dst.Push(CheckedCast<T>(maker())); };
  // The lookups are repeated whenever the map changed, since the function objects and node copies
  // that run in between may register further edits and move the entries.
  uint64_t generation = list_transforms_.Generation();
  const ListTransforms* transforms = FindTransforms(key);
  auto refresh = [&] {
    if (list_transforms_.Generation() != generation) {
      generation = list_transforms_.Generation();
      transforms = FindTransforms(key);
    }
  };
  // Runs the makers registered for `node` in `which` (insert_before or insert_after); the record is
  // fetched again after each maker.
  auto run_positional = [&](auto member, const AstNode* node) {
    for (size_t i = 0;; ++i) {
      refresh();
      if (transforms == nullptr) return;
      const auto* makers = ((*transforms).*member).Find(node);
      if (makers == nullptr || i >= makers->size()) return;
      NodeMaker maker = (*makers)[i];
      append_made(maker);
    }
  };
  auto run_sequence = [&](auto member) {
    for (size_t i = 0;; ++i) {
      refresh();
      if (transforms == nullptr) return;
      const auto& makers = (*transforms).*member;
      if (i >= makers.size()) return;
      NodeMaker maker = makers[i];
      append_made(maker);
    }
  };
  if (transforms != nullptr) {
    run_sequence(&ListTransforms::insert_front);
    for (const T* node : src) {
      run_positional(&ListTransforms::insert_before, node);
      refresh();
      if (transforms == nullptr || !transforms->remove.Contains(static_cast<const AstNode*>(node))) {
        dst.Push(CheckedCast<T>(CloneNode(node)));
      }
      run_positional(&ListTransforms::insert_after, node);
    }
    run_sequence(&ListTransforms::insert_back);
    return;
  }
  // No edits when the copy began: only edits registered meanwhile through insert_after and
  // insert_back take effect.
  for (const T* node : src) {
    dst.Push(CheckedCast<T>(CloneNode(node)));
    run_positional(&ListTransforms::insert_after, node);
  }
  run_sequence(&ListTransforms::insert_back);
}

}  // namespace shc

#endif  // SHADER_COMPILER_AST_CLONE_CONTEXT_H_
