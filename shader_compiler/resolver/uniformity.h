#ifndef SHADER_COMPILER_RESOLVER_UNIFORMITY_H_
#define SHADER_COMPILER_RESOLVER_UNIFORMITY_H_

// The uniformity analysis: every function becomes a graph of nodes whose edges say "depends on";
// a function breaks the rules when its MayBeNonUniform node is reachable from one of its
// RequiredToBeUniform nodes. Functions are analysed callees first, and what each requires of its
// callers and promises about its results is kept in tags that later call sites read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/core/inline_vector.h"
#include "shader_compiler/resolver/dependency_graph.h"
#include "shader_compiler/sem/node.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

// Analyses every function of a resolved program; true when no error-severity violation was found
// (warnings and infos are reported and do not fail it). Only the first function with an
// error-severity violation is reported; no later function is analysed.
bool RunUniformityAnalysis(ProgramBuilder& builder, const DependencyGraph& graph);

namespace uniformity {

enum class NodeKind : uint32_t {
  kRegular = 0,
  kArgumentValue = 1,          // the value of a call's argument
  kArgumentContents = 2,       // the pointee of a call's pointer argument
  kPointerArgumentResult = 3,  // the pointee of a pointer argument after the call
  kReturnValue = 4,            // the value a call returns
};

struct Node {
  // Adds "this depends on `to`"; edges keep their insertion order and hold no duplicates.
  void AddEdge(Node* to);

  NodeKind kind = NodeKind::kRegular;
  // Stands for a branch condition: where control flow may become non-uniform.
  bool affects_control_flow = false;
  const AstNode* syntax = nullptr;
  uint32_t argument_index = 0;
  InlineVector<Node*, 2> edges;
  // The node through which the latest traversal first reached this one (valid while `epoch` is the
  // record's current traversal).
  Node* visited_from = nullptr;
  uint32_t epoch = 0;
};

enum class CallSiteTag : uint32_t { kRequiredToBeUniform = 0, kNoRestriction = 1 };
enum class FunctionTag : uint32_t { kReturnValueMayBeNonUniform = 0, kNoRestriction = 1 };
// Parameter tags: what must be uniform (direct tag), or what the return value depends on.
enum class ParameterTag : uint32_t { kValue = 0, kContents = 1, kNoRestriction = 2 };

struct ParameterRecord {
  const SemanticParameter* parameter = nullptr;
  ParameterTag direct = ParameterTag::kNoRestriction;
  RuleSeverity direct_severity = RuleSeverity::kError;
  ParameterTag return_tag = ParameterTag::kNoRestriction;
  // After a call, the pointee may hold a non-uniform value whatever the arguments.
  bool pointer_may_become_non_uniform = false;
  // The parameters whose values or pointee contents flow into this pointer's pointee before return.
  InlineVector<const SemanticParameter*, 8> pointer_value_sources;
  InlineVector<const SemanticParameter*, 8> pointer_contents_sources;
  Node* value = nullptr;
  Node* input_contents = nullptr;   // pointer parameters only: the pointee on entry
  Node* output_contents = nullptr;  // and on return
};

// The variables a loop or switch carries: those in scope at its head that it assigns (the others
// keep their value through it), with their nodes at the head and at the exits.
struct LoopSwitchRecord {
  struct Carried {
    const SemanticVariable* variable;
    bool declared_inside;  // a for loop's initializer declares it
    Node* input = nullptr;
    Node* exit = nullptr;
  };
  std::vector<Carried> carried;
};

// The node of each variable's current value, in nested scopes: a lookup sees the innermost
// setting, a setting writes the innermost scope, and popping a scope hands back what it set.
class VariableScopes {
 public:
  VariableScopes() { Push(); }
  Node* Get(const SemanticVariable* variable) const;
  void Set(const SemanticVariable* variable, Node* node);
  void Push();
  // Drops the innermost scope (never the outermost); its settings, in the order first made, are
  // appended to `assignments` when given.
  void Pop(std::vector<std::pair<const SemanticVariable*, Node*>>* assignments);

 private:
  struct Slot {
    uint32_t depth;
    Node* node;
  };
  HashMap<const SemanticVariable*, uint32_t, 16> index_;
  std::vector<InlineVector<Slot, 2>> stacks_;
  std::vector<std::vector<const SemanticVariable*>> scopes_;
  uint32_t depth_ = 0;  // scopes_[0 .. depth_) are open
};

struct FunctionRecord {
  FunctionRecord();
  ~FunctionRecord();
  FunctionRecord(const FunctionRecord&) = delete;
  FunctionRecord& operator=(const FunctionRecord&) = delete;
  Node* CreateNode(const AstNode* syntax, NodeKind kind = NodeKind::kRegular, uint32_t argument_index = 0);
  Node* RequiredToBeUniform(RuleSeverity severity);
  // Starts a new traversal: every node counts as not reached.
  void ResetVisited() { epoch += 1; }
  bool Reached(const Node* node) const { return node && node->epoch == epoch; }
  // Marks every node reachable from `start` (itself included), recording how each was first reached.
  void Traverse(Node* start);
  // 0 when parameter `index`'s value node was reached, 1 its input contents, 2 neither.
  ParameterTag ClassifyParameter(size_t index) const;

  std::string name;
  const SemanticFunction* function = nullptr;
  CallSiteTag call_site = CallSiteTag::kNoRestriction;
  RuleSeverity call_site_severity = RuleSeverity::kError;
  FunctionTag function_tag = FunctionTag::kNoRestriction;
  InlineVector<ParameterRecord, 8> parameters;

  Node* required_error = nullptr;
  Node* required_warning = nullptr;
  Node* required_info = nullptr;
  Node* may_be_non_uniform = nullptr;
  Node* cf_start = nullptr;
  Node* value_return = nullptr;  // only with a declared return type

  VariableScopes variables;
  // Pointer parameters and the function-scope vars of the open blocks.
  std::unordered_set<const SemanticVariable*> locals_in_scope;
  std::unordered_map<const SemanticStatement*, std::unique_ptr<LoopSwitchRecord>> loop_switch_records;
  // What each loop and switch of the body assigns (filled before the body is analysed).
  std::unordered_map<const AstStatement*, std::vector<const SemanticVariable*>> assigned_in;

  uint32_t epoch = 1;

  // Raw blocks, each twice the last up to about 64 KiB, so that a small function takes little;
  // only the nodes handed out are constructed (and destroyed with the record).
  struct NodeBlock {
    std::unique_ptr<Node[], void (*)(Node*)> storage;
    size_t capacity;
  };

 private:
  std::vector<NodeBlock> blocks_;
  size_t used_in_block_ = 0;
  std::vector<Node*> scratch_;
};

struct ExpressionResult {
  Node* cf;
  Node* value;
};
struct TargetResult {
  Node* cf;
  Node* value;
  const SemanticVariable* root;
};

class Analysis {
 public:
  explicit Analysis(ProgramBuilder& builder);
  bool Run(const DependencyGraph& graph);

  // Statements (uniformity_statements.cc).
  Node* AnalyzeStatementUniformity(Node* cf, const AstStatement* statement);
  // Expressions, assignment targets and calls (uniformity_expressions.cc).
  ExpressionResult AnalyzeExpression(Node* cf, const AstExpression* expression, bool load);
  TargetResult AnalyzeAssignmentTarget(Node* cf, const AstExpression* target, bool partial);
  ExpressionResult AnalyzeCall(Node* cf, const AstCallExpression* call) { return AnalyzeExpression(cf, call, false); }

  // Reports (uniformity_reports.cc).
  void ReportViolation(FunctionRecord& record, Node* source, RuleSeverity severity);
  void NoteNonUniformSource(const Node* node);
  const AstCallExpression* InnermostRequiringCall(const AstCallExpression* call, RuleSeverity severity);

  FunctionRecord* RecordOf(const AstFunction* function) {
    auto found = functions_.find(function);
    return found == functions_.end() ? nullptr : found->second.get();
  }
  const SemanticNode* Semantic(const AstNode* node) const { return builder_->Semantics().Get(node); }
  // The value expression of a syntax expression, materialization and loads unwrapped; `loaded` tells
  // whether a load was among them.
  const SemanticValueExpression* ValueOf(const AstNode* node, bool* loaded = nullptr) const;

 private:
  bool AnalyzeFunction(const AstFunction* declaration);
  // The severity pass: false after reporting a violation of `severity`.
  bool SeverityPass(RuleSeverity severity);
  void CollectAssignedVariables(const AstBlockStatement* body);

  // Statement handlers.
  Node* AnalyzeBlock(Node* cf, const AstBlockStatement* block);
  Node* AnalyzeIf(Node* cf, const AstIfStatement* statement);
  Node* AnalyzeFor(Node* cf, const AstForLoopStatement* statement);
  Node* AnalyzeWhile(Node* cf, const AstWhileStatement* statement);
  Node* AnalyzeLoop(Node* cf, const AstLoopStatement* statement);
  Node* AnalyzeSwitch(Node* cf, const AstSwitchStatement* statement);
  Node* EndLoop(Node* cf, Node* head, Node* body_end, const AstStatement* statement,
                const SemanticStatement* semantic);
  Node* AnalyzeReturn(Node* cf, const AstReturnStatement* statement);
  Node* AnalyzeVariableDeclaration(Node* cf, const AstVariableDeclStatement* statement);
  Node* AnalyzeIncrementDecrement(Node* cf, const AstIncrementDecrementStatement* statement);
  void UpdateTarget(const TargetResult& target, Node* old, Node* operand);
  // The loop or switch record of `statement` with the variables it carries (made at its head).
  LoopSwitchRecord* BeginLoopSwitch(const SemanticStatement* statement, const AstStatement* syntax);
  LoopSwitchRecord* LoopSwitchRecordOf(const SemanticStatement* statement);
  void InputNodeSetup(LoopSwitchRecord& record);
  void BackEdges(LoopSwitchRecord& record);
  void ExitUpdate(LoopSwitchRecord& record, bool skip_declared_inside);
  void ExitPublication(LoopSwitchRecord& record);
  void ConnectOutputContents();

  // Expression pieces.
  Node* IdentifierValue(Node* cf, const AstIdentifierExpression* expression, const SemanticValueExpression* value,
                        bool load);
  bool IsUniformEntryPointParameter(const SemanticParameter* parameter);
  bool IsPartialPointer(const AstUnaryOpExpression* indirection) const;
  // The expression walk's state (one walk at a time: the walk never starts another).
  struct CallState {
    const AstCallExpression* call;
    InlineVector<Node*, 4> arguments;  // the node of each argument's value
    InlineVector<Node*, 4> contents;   // the node of each pointer argument's pointee (null for others)
    Node* cf;
    size_t next = 0;
  };
  struct ExpressionFrame {
    const AstExpression* expression;
    bool load;
    Node* cf;
    uint32_t step;
    Node* saved;
    size_t call;
  };
  ExpressionResult FinishCall(CallState& state);
  std::vector<ExpressionFrame> expression_stack_;
  std::vector<CallState> call_states_;
  Node* ContentsOfRoot(Node* into, const SemanticVariable* root);

  bool Has(const AstStatement* statement, StatementBehaviors behavior) const;
  StatementBehaviors BehaviorsOf(const AstNode* statement) const;
  void AddDiagnostic(DiagnosticSeverity severity, std::string text, const AstNode* at);

  ProgramBuilder* builder_;
  std::unordered_map<const AstFunction*, std::unique_ptr<FunctionRecord>> functions_;
  FunctionRecord* current_ = nullptr;
  // Structures by type, for entry-point parameters of structure type (made on first need).
  std::optional<std::unordered_map<const StructType*, const SemanticStruct*>> structs_;
};

}  // namespace uniformity
}  // namespace shc

#endif  // SHADER_COMPILER_RESOLVER_UNIFORMITY_H_
