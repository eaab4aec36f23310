// The uniformity analysis: the graph, the function records and the driver that walks the module,
// callees first, with the severity passes and the tags every later call site reads.

#include "shader_compiler/resolver/uniformity.h"

#include <algorithm>
#include <new>

#include "shader_compiler/core/internal_error.h"

namespace shc {

// The function records belong to the `Analysis` object, so the graphs of all analysed functions
// stay available during the run and are freed on return. False means that a function broke a rule
// at error severity; warnings and infos alone still give true.
bool RunUniformityAnalysis(ProgramBuilder& builder, const DependencyGraph& graph) {
  uniformity::Analysis analysis(builder);
  return analysis.Run(graph);
}

namespace uniformity {

namespace {


// Beyond this many edges a node stops looking for duplicates (wide nodes such as RequiredToBeUniform
// gain an edge per call; a repeated edge changes no reachability).
constexpr size_t kDuplicateScanLimit = 16;

}  // namespace

// A null target is ignored, so callers can pass a node that may not exist. Nodes with up to 16
// edges are searched for a duplicate; from 17 edges on only the last one is compared, so repeats
// can get in, at the cost of memory but not of correctness.
void Node::AddEdge(Node* to) {
  if (!to) return;
  if (edges.size() <= kDuplicateScanLimit) {
    for (const Node* existing : edges) {
      if (existing == to) return;
    }
  } else if (edges.Back() == to) {
    return;
  }
  edges.Push(to);
}

// --- Variable scopes ---------------------------------------------------------------------------

Node* VariableScopes::Get(const SemanticVariable* variable) const {
  // Returns the node from the innermost scope that set the variable. Null covers both a variable
  // never set and one whose scopes have all been popped, since its index survives with an empty
  // stack.
  const uint32_t* index = index_.Find(variable);
  if (!index) return nullptr;
  const auto& stack = stacks_[*index];
  return stack.empty() ? nullptr : stack.Back().node;
}

void VariableScopes::Set(const SemanticVariable* variable, Node* node) {
  if (!variable) return;
  uint32_t index;
  if (const uint32_t* found = index_.Find(variable)) {
    index = *found;
  } else {
    index = static_cast<uint32_t>(stacks_.size());
    stacks_.emplace_back();
    index_.Add(variable, index);
  }
  auto& stack = stacks_[index];
  const uint32_t depth = depth_ - 1;
  // A variable has at most one slot per scope. Setting it again in the same scope overwrites the
  // slot, while a deeper scope pushes a new one that hides the outer value until Pop. Because the
  // scope list below grows only together with a new slot, each variable is listed once per scope,
  // and Pop relies on that to remove exactly one slot.
  if (!stack.empty() && stack.Back().depth == depth) {
    stack.Back().node = node;
    return;
  }
  stack.Push(Slot{depth, node});
  scopes_[depth].push_back(variable);
}

void VariableScopes::Push() {
  // Popped scopes stay in `scopes_` with their lists cleared, so a new entry is needed only when
  // nesting goes deeper than before.
  if (scopes_.size() == depth_) scopes_.emplace_back();
  depth_ += 1;
}

// Closes the innermost scope and restores the values it hid. If v was set to A outside and B
// inside, the pair (v, B) is added to `assignments` and Get then returns A again. Passing null for
// `assignments` discards the inner values. The outermost scope cannot be popped.
void VariableScopes::Pop(std::vector<std::pair<const SemanticVariable*, Node*>>* assignments) {
  if (depth_ <= 1) {
    SHC_ICE() << "the outermost variable scope was popped";
    return;
  }
  auto& scope = scopes_[depth_ - 1];
  for (const SemanticVariable* variable : scope) {
    auto& stack = stacks_[*index_.Find(variable)];
    if (assignments) assignments->emplace_back(variable, stack.Back().node);
    stack.Pop();
  }
  scope.clear();
  depth_ -= 1;
}

// --- Function records --------------------------------------------------------------------------

FunctionRecord::FunctionRecord() {
  required_error = CreateNode(nullptr);
  required_warning = CreateNode(nullptr);
  required_info = CreateNode(nullptr);
  may_be_non_uniform = CreateNode(nullptr);
  cf_start = CreateNode(nullptr);
}

// Nodes are allocated in blocks from about 2 KiB to about 64 KiB and freed with their record.
constexpr size_t kMaxNodesPerBlock = (65536 - 64) / sizeof(Node);
constexpr size_t kFirstNodesPerBlock = 32;

// The block deleter frees raw memory and runs no destructors, so each node is destroyed by hand
// here before the blocks go. All blocks but the last are full; in the last one only
// `used_in_block_` nodes were constructed.
FunctionRecord::~FunctionRecord() {
  for (size_t b = 0; b < blocks_.size(); ++b) {
    const size_t used = b + 1 == blocks_.size() ? used_in_block_ : blocks_[b].capacity;
    for (size_t i = 0; i < used; ++i) blocks_[b].storage[i].~Node();
  }
}

// Nodes never move: a full block is followed by a new one, of double the capacity up to the limit
// (32, 64, 128, ...), and is not reallocated. The raw pointers held in edges, scopes and parameter
// records therefore stay valid as long as the record lives.
Node* FunctionRecord::CreateNode(const AstNode* syntax, NodeKind kind, uint32_t argument_index) {
  if (blocks_.empty() || used_in_block_ == blocks_.back().capacity) {
    const size_t capacity =
        blocks_.empty() ? kFirstNodesPerBlock : std::min(2 * blocks_.back().capacity, kMaxNodesPerBlock);
    constexpr std::align_val_t kAlignment{alignof(Node)};
    void* raw = ::operator new(capacity * sizeof(Node), kAlignment);
    blocks_.push_back({{static_cast<Node*>(raw), [](Node* nodes) { ::operator delete(nodes, kAlignment); }}, capacity});
    used_in_block_ = 0;
  }
  Node* node = new (blocks_.back().storage.get() + used_in_block_++) Node();
  node->kind = kind;
  node->syntax = syntax;
  node->argument_index = argument_index;
  return node;
}

// There is no node for kOff, so callers must filter out disabled rules first. After the internal
// error a real node is still returned, which keeps callers from handling null.
Node* FunctionRecord::RequiredToBeUniform(RuleSeverity severity) {
  switch (severity) {
    case RuleSeverity::kError: return required_error;
    case RuleSeverity::kWarning: return required_warning;
    case RuleSeverity::kInfo: return required_info;
    case RuleSeverity::kOff: break;
  }
  SHC_ICE() << "no RequiredToBeUniform node for severity " << static_cast<int>(severity);
  return required_error;
}

// Marks everything reachable from `start` by stamping it with the current epoch. Marks of earlier
// calls remain until ResetVisited, so a traversal for a new question must be preceded by one.
// `visited_from` links each node to the one it was reached from, which gives a path back to
// `start`.
void FunctionRecord::Traverse(Node* start) {
  if (!start || Reached(start)) return;
  start->epoch = epoch;
  start->visited_from = nullptr;
  scratch_.clear();
  scratch_.push_back(start);
  // Depth first; each node is entered once.
  while (!scratch_.empty()) {
    Node* node = scratch_.back();
    scratch_.pop_back();
    for (Node* to : node->edges) {
      if (to->epoch == epoch) continue;
      to->epoch = epoch;
      to->visited_from = node;
      scratch_.push_back(to);
    }
  }
}

// Reads the marks of the latest traversal, so it answers for whichever node that started from. If
// both the value and the contents were reached, the value wins.
ParameterTag FunctionRecord::ClassifyParameter(size_t index) const {
  const ParameterRecord& parameter = parameters[index];
  if (Reached(parameter.value)) return ParameterTag::kValue;
  if (Reached(parameter.input_contents)) return ParameterTag::kContents;
  return ParameterTag::kNoRestriction;
}

// --- Driver ------------------------------------------------------------------------------------

Analysis::Analysis(ProgramBuilder& builder) : builder_(&builder) {}

// Depends on the declarations being ordered callees first, so that the tags of a called function
// are final when its caller is analysed. Stops at the first function with an error.
bool Analysis::Run(const DependencyGraph& graph) {
  for (const AstNode* declaration : graph.ordered_declarations) {
    if (!IsExactClass<AstFunction>(declaration)) continue;
    if (!AnalyzeFunction(static_cast<const AstFunction*>(declaration))) return false;
  }
  return true;
}

bool Analysis::AnalyzeFunction(const AstFunction* declaration) {
  const auto* function = CastTo<SemanticFunction>(Semantic(declaration));
  if (!function) {
    SHC_ICE() << "function without semantic information";
    return true;
  }
  auto owned = std::make_unique<FunctionRecord>();
  FunctionRecord& record = *owned;
  record.name = SymbolName(declaration->name()->symbol());
  record.function = function;
  if (function->return_type && !IsInstanceOf<VoidType>(function->return_type)) {
    record.value_return = record.CreateNode(nullptr);
  }
  for (const SemanticParameter* parameter : function->parameters) {
    ParameterRecord& p = record.parameters.Emplace();
    p.parameter = parameter;
    p.value = record.CreateNode(parameter->declaration);
    if (IsInstanceOf<PointerType>(parameter->type)) {
      p.input_contents = record.CreateNode(parameter->declaration);
      p.output_contents = record.CreateNode(parameter->declaration);
      // For a pointer parameter the scope tracks what it points to, starting with the contents on
      // entry, while `p.value` stands for the pointer itself. Other parameters have only a value.
      record.variables.Set(parameter, p.input_contents);
      record.locals_in_scope.insert(parameter);
    } else {
      record.variables.Set(parameter, p.value);
    }
  }
  // Ownership moves to the map, but the record stays at the same heap address, so `record` remains
  // valid. SeverityPass reads it through `current_`, which must be set before the passes below.
  functions_[declaration] = std::move(owned);
  current_ = &record;

  if (declaration->body()) {
    CollectAssignedVariables(declaration->body());
    AnalyzeStatementUniformity(record.cf_start, declaration->body());
  }

  // Passes run from strongest to weakest. An error fails the function before its tags are
  // computed; a warning violation only skips the info pass, and analysis goes on.
  if (!SeverityPass(RuleSeverity::kError)) return false;
  if (SeverityPass(RuleSeverity::kWarning)) SeverityPass(RuleSeverity::kInfo);

  // What the return value depends on.
  if (record.value_return) {
    // The severity passes have left marks in the graph, so they are cleared before asking what the
    // return value reaches. The same is done for each pointer parameter below.
    record.ResetVisited();
    record.Traverse(record.value_return);
    if (record.Reached(record.may_be_non_uniform)) record.function_tag = FunctionTag::kReturnValueMayBeNonUniform;
    for (size_t i = 0; i < record.parameters.size(); ++i) {
      record.parameters[i].return_tag = record.ClassifyParameter(i);
    }
  }
  // What each pointer parameter's pointee depends on at return.
  for (ParameterRecord& k : record.parameters) {
    if (!k.output_contents) continue;
    record.ResetVisited();
    record.Traverse(k.output_contents);
    if (record.Reached(record.may_be_non_uniform)) k.pointer_may_become_non_uniform = true;
    // The inner loop includes k itself, since the pointee at return may still depend on its own
    // contents on entry.
    for (size_t l = 0; l < record.parameters.size(); ++l) {
      switch (record.ClassifyParameter(l)) {
        case ParameterTag::kValue: k.pointer_value_sources.Push(record.parameters[l].parameter); break;
        case ParameterTag::kContents: k.pointer_contents_sources.Push(record.parameters[l].parameter); break;
        case ParameterTag::kNoRestriction: break;
      }
    }
  }
  // Loop and switch records are not needed once the body is analysed; the graph stays for reports
  // about callers.
  record.loop_switch_records.clear();
  record.assigned_in.clear();
  record.locals_in_scope.clear();
  return true;
}

// Asks what the requirement node of one severity depends on. Reaching the non-uniform node is a
// violation and returns false before any tag is written. Otherwise the reached start of control
// flow and the reached parameters become requirements on callers, with this severity.
bool Analysis::SeverityPass(RuleSeverity severity) {
  FunctionRecord& record = *current_;
  Node* required = record.RequiredToBeUniform(severity);
  record.ResetVisited();
  record.Traverse(required);
  if (record.Reached(record.may_be_non_uniform)) {
    ReportViolation(record, record.may_be_non_uniform, severity);
    return false;
  }
  // A requirement found by an earlier, stronger pass stands.
  if (record.Reached(record.cf_start) && record.call_site != CallSiteTag::kRequiredToBeUniform) {
    record.call_site = CallSiteTag::kRequiredToBeUniform;
    record.call_site_severity = severity;
  }
  for (ParameterRecord& parameter : record.parameters) {
    // As with the call site, the first pass to find a requirement sets it. A parameter required at
    // error keeps that severity even if the warning pass reaches it too.
    if (parameter.direct != ParameterTag::kNoRestriction) continue;
    if (record.Reached(parameter.value)) {
      parameter.direct = ParameterTag::kValue;
      parameter.direct_severity = severity;
    } else if (record.Reached(parameter.input_contents)) {
      parameter.direct = ParameterTag::kContents;
      parameter.direct_severity = severity;
    }
  }
  return true;
}

// Looks through materializations and loads, nested in any order, to the expression beneath.
// `loaded`, if given, reports whether a load was passed, which tells a use of the stored value
// from a use of the reference. Null if what remains is not a value expression.
const SemanticValueExpression* Analysis::ValueOf(const AstNode* node, bool* loaded) const {
  const SemanticNode* semantic = Semantic(node);
  if (loaded) *loaded = false;
  while (true) {
    if (const auto* materialized = CastTo<SemanticMaterialize>(semantic)) {
      semantic = materialized->expression;
    } else if (const auto* load = CastTo<SemanticLoad>(semantic)) {
      if (loaded) *loaded = true;
      semantic = load->reference;
    } else {
      break;
    }
  }
  return CastTo<SemanticValueExpression>(semantic);
}

// A statement without semantic information is an internal error; it is then treated as one that
// simply continues to the next.
StatementBehaviors Analysis::BehaviorsOf(const AstNode* statement) const {
  const auto* semantic = CastTo<SemanticStatement>(Semantic(statement));
  if (!semantic) {
    SHC_ICE() << "statement without semantic information";
    return kBehaviorNext;
  }
  return semantic->behaviors;
}

bool Analysis::Has(const AstStatement* statement, StatementBehaviors behavior) const {
  return (BehaviorsOf(statement) & behavior) != 0;
}

void Analysis::AddDiagnostic(DiagnosticSeverity severity, std::string text, const AstNode* at) {
  Diagnostic diagnostic;
  diagnostic.severity = severity;
  diagnostic.system = DiagnosticSystem::kResolver;
  diagnostic.source = at ? at->source() : Source{};
  diagnostic.message = std::move(text);
  builder_->Diagnostics().Add(std::move(diagnostic));
}

}  // namespace uniformity
}  // namespace shc
