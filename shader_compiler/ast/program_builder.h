#ifndef SHADER_COMPILER_AST_PROGRAM_BUILDER_H_
#define SHADER_COMPILER_AST_PROGRAM_BUILDER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shader_compiler/ast/module.h"
#include "shader_compiler/ast/node.h"
#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/block_arena.h"
#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/symbol.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

namespace internal {
template <typename A>
inline constexpr bool kIsInlineVector = false;
template <typename T, size_t N>
inline constexpr bool kIsInlineVector<InlineVector<T, N>> = true;
}  // namespace internal

// Owns a program's nodes. They are laid out one after the other in large blocks, in creation
// order, so walking a tree reads memory mostly in sequence and the program is freed in a few
// calls; each node is destroyed (in reverse order) before its block goes.
class NodeArena {
 public:
  NodeArena() = default;
  NodeArena(NodeArena&& other) noexcept
      : nodes_(std::move(other.nodes_)), node_count_(other.node_count_), node_capacity_(other.node_capacity_),
        memory_(std::move(other.memory_)) {
    other.Forget();
  }
  NodeArena& operator=(NodeArena&& other) noexcept {
    if (this != &other) {
      Clear();
      nodes_ = std::move(other.nodes_);
      node_count_ = other.node_count_;
      node_capacity_ = other.node_capacity_;
      memory_ = std::move(other.memory_);
      other.Forget();
    }
    return *this;
  }
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena() { Clear(); }

  template <typename T, typename... Args>
  T* Make(Args&&... args) {
    static_assert(alignof(T) <= BlockArena::kAlignment);
    T* node = new (memory_.Allocate(sizeof(T))) T(std::forward<Args>(args)...);
    if (node_count_ == node_capacity_) [[unlikely]] GrowNodeList(node_count_ + 1);
    nodes_[node_count_++] = node;
    return node;
  }
  // Copies a list a node is being made with into the arena, just in front of the node. An empty
  // list gets an address of its own too: list edits are keyed by where a list's items start, and
  // empty lists must not share one key.
  template <typename T, size_t N>
  NodeList<T> Adopt(const InlineVector<T, N>& items) {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= BlockArena::kAlignment);
    T* data = static_cast<T*>(memory_.Allocate(std::max<size_t>(items.size(), 1) * sizeof(T)));
    if (items.empty()) return NodeList<T>(data, 0);
    std::uninitialized_copy(items.begin(), items.end(), data);
    return NodeList<T>(data, items.size());
  }
  size_t size() const { return node_count_; }
  AstNode* operator[](size_t i) const { return nodes_[i]; }
  void Reserve(size_t count) {
    if (count > node_capacity_) GrowNodeList(count);
  }

 private:
  // The node list is a plain array: adding a node is a test and a store.
  [[gnu::noinline]] void GrowNodeList(size_t needed) {
    size_t capacity = node_capacity_ < 512 ? 1024 : node_capacity_ * 2;
    if (capacity < needed) capacity = needed;
    auto list = std::make_unique_for_overwrite<AstNode*[]>(capacity);
    std::copy_n(nodes_.get(), node_count_, list.get());
    nodes_ = std::move(list);
    node_capacity_ = capacity;
  }
  void Clear() {
    for (size_t i = node_count_; i-- > 0;) nodes_[i]->~AstNode();
    Forget();
  }
  void Forget() {
    nodes_.reset();
    node_count_ = node_capacity_ = 0;
    memory_.Clear();
  }

  std::unique_ptr<AstNode*[]> nodes_;  // in creation order
  size_t node_count_ = 0;
  size_t node_capacity_ = 0;
  BlockArena memory_;
};

// The mutable program under construction: the node arena with the program id and node-id counter,
// the module, the symbol table, the type manager and the diagnostics. The parser, the constant
// evaluator and every transform make nodes, types and names only through it.
class ProgramBuilder {
 public:
  ProgramBuilder();
  ProgramBuilder(ProgramBuilder&&) = default;
  ProgramBuilder& operator=(ProgramBuilder&&) = default;
  ProgramBuilder(const ProgramBuilder&) = delete;
  ProgramBuilder& operator=(const ProgramBuilder&) = delete;
  ~ProgramBuilder();

  uint32_t program_id() const { return program_id_; }
  uint64_t last_node_id() const { return last_node_id_; }
  size_t NodeCount() const { return nodes_.size(); }
  // Room for `count` nodes before the node list grows; a hint only.
  void ReserveNodes(size_t count) { nodes_.Reserve(count); }

  SymbolTable& Symbols() { return *symbols_; }
  const SymbolTable& Symbols() const { return *symbols_; }
  TypeManager& Types() { return *types_; }
  const TypeManager& Types() const { return *types_; }
  AstModule& Module() { return *module_; }
  const AstModule& Module() const { return *module_; }
  ConstantManager& Constants() { return *constants_; }
  DiagnosticList& Diagnostics() { return diagnostics_; }
  const DiagnosticList& Diagnostics() const { return diagnostics_; }
  bool IsValid() const { return !diagnostics_.ContainsErrors(); }
  // What resolution learnt: a semantic node per resolved syntax node, and the resolved module
  // (null until resolution made one).
  SemanticTable& Semantics() { return *semantics_; }
  const SemanticTable& Semantics() const { return *semantics_; }
  const SemanticModule* Semantic() const { return semantic_module_.get(); }
  void SetSemanticModule(std::unique_ptr<SemanticModule> module) { semantic_module_ = std::move(module); }
  // The nodes in creation order.
  const AstNode* NodeAt(size_t i) const { return i < nodes_.size() ? nodes_[i] : nullptr; }

  // Makes a node of class T: the counter is incremented first and its new value is the node's id.
  // `args` follow the node class's fields (lists are moved in).
  template <typename T, typename... Args>
  const T* Create(const PackedSource& source, Args&&... args) {
    static_assert(std::is_base_of_v<AstNode, T>);
    if (last_node_id_ == UINT32_MAX) [[unlikely]] NodeIdsExhausted();
    return nodes_.Make<T>(NodeIdentity(program_id_, ++last_node_id_), source, AdoptList(std::forward<Args>(args))...);
  }

  // Identifiers register their name text in the program's symbol table.
  const AstIdentifier* Ident(const PackedSource& source, std::string_view name) {
    return Create<AstIdentifier>(source, symbols_->RegisterSymbol(name));
  }
  const AstTemplatedIdentifier* TemplatedIdent(const PackedSource& source, std::string_view name,
                                               ExpressionList arguments) {
    return Create<AstTemplatedIdentifier>(source, symbols_->RegisterSymbol(name), std::move(arguments));
  }
  // An identifier expression, the form of names and of types; it takes the identifier's source.
  const AstIdentifierExpression* Expr(const AstIdentifier* identifier) {
    return Create<AstIdentifierExpression>(identifier->packed_source(), identifier);
  }
  const AstIdentifierExpression* Expr(const PackedSource& source, std::string_view name) {
    return Expr(Ident(source, name));
  }

 private:
  // A list argument of Create goes into the arena; every other argument passes as it is.
  template <typename A>
  decltype(auto) AdoptList(A&& argument) {
    if constexpr (internal::kIsInlineVector<std::remove_cvref_t<A>>) {
      return nodes_.Adopt(argument);
    } else {
      return std::forward<A>(argument);
    }
  }
  [[noreturn]] static void NodeIdsExhausted();

  uint32_t program_id_;
  uint64_t last_node_id_ = 0;
  NodeArena nodes_;
  std::unique_ptr<AstModule> module_;
  std::unique_ptr<SymbolTable> symbols_;
  std::unique_ptr<TypeManager> types_;
  std::unique_ptr<ConstantManager> constants_;
  DiagnosticList diagnostics_;
  std::unique_ptr<SemanticTable> semantics_;
  std::unique_ptr<SemanticModule> semantic_module_;
};

// A finished program: the builder's contents, read-only from here on.
class ShaderProgram {
 public:
  explicit ShaderProgram(ProgramBuilder&& builder) : builder_(std::move(builder)) {}
  ShaderProgram(ShaderProgram&&) = default;
  ShaderProgram& operator=(ShaderProgram&&) = default;

  uint32_t program_id() const { return builder_.program_id(); }
  const AstModule& Module() const { return builder_.Module(); }
  const SymbolTable& Symbols() const { return builder_.Symbols(); }
  const TypeManager& Types() const { return builder_.Types(); }
  const DiagnosticList& Diagnostics() const { return builder_.Diagnostics(); }
  bool IsValid() const { return builder_.IsValid(); }
  const SemanticTable& Semantics() const { return builder_.Semantics(); }
  const SemanticModule* Semantic() const { return builder_.Semantic(); }
  uint64_t last_node_id() const { return builder_.last_node_id(); }
  // The syntax nodes in creation order: children before the nodes that hold them.
  size_t NodeCount() const { return builder_.NodeCount(); }
  const AstNode* NodeAt(size_t i) const { return builder_.NodeAt(i); }

 private:
  ProgramBuilder builder_;
};

// A process-unique program id (never 0).
uint32_t NextProgramId();

}  // namespace shc

#endif  // SHADER_COMPILER_AST_PROGRAM_BUILDER_H_
