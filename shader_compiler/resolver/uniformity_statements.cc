// The uniformity analysis of statements: each statement takes the control-flow node that holds
// before it and gives the one that holds after it, carrying the values of variables into and out
// of branches, loops and switches.

#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/resolver/uniformity.h"

namespace shc::uniformity {

namespace {

// Used in two ways that must not be confused. As a mask it asks whether a statement may fall
// through to the next one. In a comparison with == it asks whether falling through is all the
// statement can do, in which case control flow after it is the same as before it.
constexpr StatementBehaviors kNext = kBehaviorNext;

// The statement itself or its nearest ancestor that is a loop, for, while (or, with
// `switches`, switch) statement.
const SemanticCompoundStatement* FindEnclosing(const SemanticStatement* statement, bool switches) {
  // The search begins with the statement itself, so a loop passed in is its own answer. For a
  // switch inside a loop, a statement in a case finds the switch with `switches` set and the loop
  // without it, which is the difference between break and continue.
  for (const SemanticStatement* s = statement; s; s = s->parent) {
    const bool wanted = IsInstanceOfAny<SemanticLoopStatement, SemanticForLoopStatement, SemanticWhileStatement>(s) ||
                        (switches && IsExactClass<SemanticSwitchStatement>(s));
    if (wanted) return CastTo<SemanticCompoundStatement>(s);
  }
  return nullptr;
}

// Walks up from the declaring statement of the variable until it meets the construct. Anything
// that is not a SemanticLocalVariable, such as a parameter, counts as declared outside.
bool DeclaredInside(const SemanticVariable* variable, const SemanticStatement* construct) {
  const auto* local = CastTo<SemanticLocalVariable>(variable);
  if (!local) return false;
  for (const SemanticStatement* s = local->statement; s; s = s->parent) {
    if (s == construct) return true;
  }
  return false;
}

}  // namespace

const SemanticCompoundStatement* FindEnclosingLoopOrSwitch(const SemanticStatement* statement) {
  return FindEnclosing(statement, true);
}
const SemanticCompoundStatement* FindEnclosingLoop(const SemanticStatement* statement) {
  return FindEnclosing(statement, false);
}

// --- What loops and switches assign -----------------------------------------------------------

// One walk over the body (statements and expressions, without recursion) that records, for every
// loop and switch, the variables whose value it may change: roots of assignment targets and of
// pointer arguments of calls. Only these get nodes at the head and exits of the construct; every
// other variable keeps its value through it.
void Analysis::CollectAssignedVariables(const AstBlockStatement* body) {
  // One entry per loop or switch the walk is currently inside, innermost last. `seen` keeps
  // duplicates out, while `assigned` keeps the order of discovery, which becomes the order of the
  // carried variables and of their nodes.
  struct Open {
    const AstStatement* statement;
    std::vector<const SemanticVariable*> assigned;
    std::unordered_set<const SemanticVariable*> seen;
  };
  std::vector<Open> open;
  auto record_root = [&](const AstExpression* expression) {
    // With no construct open there is no set to add to, so assignments outside loops and switches
    // are dropped here.
    if (open.empty()) return;
    const SemanticValueExpression* value = ValueOf(expression);
    if (!value) return;
    Open& innermost = open.back();
    auto add = [&](const SemanticVariable* variable) {
      if (variable && innermost.seen.insert(variable).second) innermost.assigned.push_back(variable);
    };
    add(value->root_identifier);
    // For an expression that is a plain variable, the variable itself is added next to its root.
    // With a pointer p made from x, passing p records both x and p; for a plain x both are the
    // same and `seen` keeps one.
    if (const auto* user = CastTo<SemanticVariableUser>(value)) add(user->variable);
  };

  struct Item {
    const AstNode* node;
    // A closing item is pushed before the children of its construct. The stack is last in, first
    // out, so it comes up only once everything inside has been visited.
    bool close;  // the end of a loop or switch
  };
  std::vector<Item> work{{body, false}};
  while (!work.empty()) {
    const Item item = work.back();
    work.pop_back();
    const AstNode* node = item.node;
    if (!node) continue;
    // Outside every loop and switch nothing needs recording.
    if (open.empty() && !item.close && IsInstanceOf<AstExpression>(node)) continue;
    if (item.close) {
      Open done = std::move(open.back());
      open.pop_back();
      // What an inner construct assigns, the outer one assigns as well. For a loop A that sets x
      // and contains a loop B that sets y, B gets {y} and A gets {x, y}. The merge has to come
      // before the vector is moved into assigned_in.
      if (!open.empty()) {
        for (const SemanticVariable* variable : done.assigned) {
          if (open.back().seen.insert(variable).second) open.back().assigned.push_back(variable);
        }
      }
      current_->assigned_in[done.statement] = std::move(done.assigned);
      continue;
    }
    // Children are pushed last first, so that they are visited in source order.
    auto push = [&](std::initializer_list<const AstNode*> children) {
      for (auto it = children.end(); it != children.begin();) {
        --it;
        if (*it) work.push_back({*it, false});
      }
    };
    // Must run before the children are pushed. Otherwise the closing item would lie above them and
    // the construct would be closed before its body was visited.
    auto open_construct = [&](const AstStatement* statement) {
      open.push_back(Open{statement, {}, {}});
      work.push_back({statement, true});
    };
    if (const auto* block = CastTo<AstBlockStatement>(node)) {
      for (size_t i = block->statements().size(); i-- > 0;) work.push_back({block->statements()[i], false});
    } else if (const auto* s = CastTo<AstIfStatement>(node)) {
      push({s->condition(), s->body(), s->else_statement()});
    } else if (const auto* s = CastTo<AstLoopStatement>(node)) {
      open_construct(s);
      push({s->body(), s->continuing()});
    } else if (const auto* s = CastTo<AstForLoopStatement>(node)) {
      // The initializer runs once, before the loop's head.
      open_construct(s);
      // The initializer is pushed last and so visited first, with the loop already open. What it
      // assigns joins the loop's set; a variable that only the initializer changes just passes its
      // value through the head and exit nodes.
      push({s->condition(), s->continuing(), s->body()});
      if (s->initializer()) work.push_back({s->initializer(), false});
    } else if (const auto* s = CastTo<AstWhileStatement>(node)) {
      open_construct(s);
      push({s->condition(), s->body()});
    } else if (const auto* s = CastTo<AstSwitchStatement>(node)) {
      // What the selector assigns counts for the switch too: a carried variable it does not
      // change merely passes its value through.
      open_construct(s);
      for (size_t i = s->cases().size(); i-- > 0;) work.push_back({s->cases()[i]->body(), false});
      work.push_back({s->selector(), false});
    } else if (const auto* s = CastTo<AstAssignmentStatement>(node)) {
      if (!IsExactClass<AstPhonyExpression>(s->lhs())) record_root(s->lhs());
      push({s->lhs(), s->rhs()});
    } else if (const auto* s = CastTo<AstCompoundAssignmentStatement>(node)) {
      record_root(s->lhs());
      push({s->lhs(), s->rhs()});
    } else if (const auto* s = CastTo<AstIncrementDecrementStatement>(node)) {
      record_root(s->lhs());
      push({s->lhs()});
    } else if (const auto* s = CastTo<AstCallStatement>(node)) {
      push({s->call()});
    } else if (const auto* s = CastTo<AstReturnStatement>(node)) {
      push({s->value()});
    } else if (const auto* s = CastTo<AstVariableDeclStatement>(node)) {
      push({s->variable() ? s->variable()->initializer() : nullptr});
    } else if (const auto* s = CastTo<AstBreakIfStatement>(node)) {
      push({s->condition()});
    } else if (const auto* e = CastTo<AstCallExpression>(node)) {
      // A callee can write through a pointer, so every pointer argument counts as an assignment to
      // its root, whatever the callee really does with it. The arguments are then walked
      // themselves, since they may contain further calls.
      for (const AstExpression* argument : e->arguments()) {
        const SemanticValueExpression* value = ValueOf(argument);
        if (value && IsInstanceOf<PointerType>(value->type)) record_root(argument);
      }
      for (size_t i = e->arguments().size(); i-- > 0;) work.push_back({e->arguments()[i], false});
    } else if (const auto* e = CastTo<AstBinaryExpression>(node)) {
      push({e->lhs(), e->rhs()});
    } else if (const auto* e = CastTo<AstUnaryOpExpression>(node)) {
      push({e->operand()});
    } else if (const auto* e = CastTo<AstBitcastExpression>(node)) {
      push({e->operand()});
    } else if (const auto* e = CastTo<AstIndexAccessorExpression>(node)) {
      push({e->object(), e->index()});
    } else if (const auto* e = CastTo<AstMemberAccessorExpression>(node)) {
      push({e->object()});
    }
    // Identifiers, literals, break, continue, discard and constant assertions assign nothing.
  }
}

// --- Loop and switch records -------------------------------------------------------------------

LoopSwitchRecord* Analysis::BeginLoopSwitch(const SemanticStatement* statement, const AstStatement* syntax) {
  auto record = std::make_unique<LoopSwitchRecord>();
  auto assigned = current_->assigned_in.find(syntax);
  if (assigned != current_->assigned_in.end()) {
    for (const SemanticVariable* variable : assigned->second) {
      // Variables declared in the body are not in scope yet and need no carrying, since each
      // iteration declares them anew. The var of a for initializer is in scope by now, because
      // AnalyzeFor analyses the initializer first, so it can be carried.
      if (!current_->locals_in_scope.contains(variable)) continue;
      record->carried.push_back({variable, DeclaredInside(variable, statement)});
    }
  }
  LoopSwitchRecord* made = record.get();
  current_->loop_switch_records[statement] = std::move(record);
  return made;
}

// Finds only constructs for which BeginLoopSwitch has run and whose record is still in the map. A
// failed lookup raises an internal error and returns null, which the callers test for.
LoopSwitchRecord* Analysis::LoopSwitchRecordOf(const SemanticStatement* statement) {
  auto found = current_->loop_switch_records.find(statement);
  if (found == current_->loop_switch_records.end()) {
    SHC_ICE() << "a break or continue outside the loop or switch being analysed";
    return nullptr;
  }
  return found->second.get();
}

// Gives each carried variable a node at the loop's head and makes it the current value, so reads
// in the loop refer to that node. The values from later iterations are not known yet; BackEdges
// adds them to the same node. For x set to a before the loop and to b inside it, the head node
// ends up depending on both a and b.
void Analysis::InputNodeSetup(LoopSwitchRecord& record) {
  for (LoopSwitchRecord::Carried& c : record.carried) {
    Node* in = current_->CreateNode(nullptr);
    in->AddEdge(current_->variables.Get(c.variable));
    c.input = in;
    current_->variables.Set(c.variable, in);
  }
}

void Analysis::BackEdges(LoopSwitchRecord& record) {
  for (LoopSwitchRecord::Carried& c : record.carried) {
    // Only InputNodeSetup creates input nodes, and a switch does not call it, since it never
    // returns to its head.
    if (!c.input) continue;
    Node* now = current_->variables.Get(c.variable);
    // If the variable still has its head node as value, nothing changed on this path and an edge
    // would only lead from the node to itself.
    if (now != c.input) c.input->AddEdge(now);
  }
}

// Called once for each way out, while the values of that way are current. The first call creates
// the exit node, and later ones add edges to it. If one break leaves x as a and another leaves it
// as b, the exit node of x depends on both.
void Analysis::ExitUpdate(LoopSwitchRecord& record, bool skip_declared_inside) {
  for (LoopSwitchRecord::Carried& c : record.carried) {
    if (skip_declared_inside && c.declared_inside) continue;
    if (!c.exit) c.exit = current_->CreateNode(nullptr);
    c.exit->AddEdge(current_->variables.Get(c.variable));
  }
}

// Makes the exit nodes the current values for the code after the construct. A variable without an
// exit node keeps the value it has, as when no break or condition leaves the loop.
void Analysis::ExitPublication(LoopSwitchRecord& record) {
  for (LoopSwitchRecord::Carried& c : record.carried) {
    if (c.exit) current_->variables.Set(c.variable, c.exit);
  }
}

// Links what each pointer parameter's memory holds at this moment to the node callers see as its
// contents after the call. It runs at each return and at the end of the function body, so the
// edges of all these exits add up on one node.
void Analysis::ConnectOutputContents() {
  for (ParameterRecord& parameter : current_->parameters) {
    if (parameter.output_contents) parameter.output_contents->AddEdge(current_->variables.Get(parameter.parameter));
  }
}

// --- Statements --------------------------------------------------------------------------------

Node* Analysis::AnalyzeStatementUniformity(Node* cf, const AstStatement* statement) {
  FunctionRecord& record = *current_;
  if (!statement) {
    SHC_ICE() << "null statement in the uniformity analysis";
    return cf;
  }
  if (const auto* s = CastTo<AstAssignmentStatement>(statement)) {
    if (IsExactClass<AstPhonyExpression>(s->lhs())) return AnalyzeExpression(cf, s->rhs(), false).cf;
    // The target is analysed before the right-hand side, which therefore starts from the control
    // flow the target leaves behind. The variable gets its new value only at the end, so in `x = x
    // + 1` the read on the right still finds the old one.
    const TargetResult target = AnalyzeAssignmentTarget(cf, s->lhs(), false);
    const ExpressionResult value = AnalyzeExpression(target.cf, s->rhs(), false);
    target.value->AddEdge(value.value);
    if (target.root) record.variables.Set(target.root, target.value);
    return value.cf;
  }
  if (const auto* s = CastTo<AstBlockStatement>(statement)) return AnalyzeBlock(cf, s);
  if (IsExactClass<AstBreakStatement>(statement)) {
    const auto* construct = FindEnclosingLoopOrSwitch(CastTo<SemanticStatement>(Semantic(statement)));
    // The values at this point leave the construct here. Variables declared inside it are skipped,
    // since they do not exist after it.
    if (LoopSwitchRecord* loop = construct ? LoopSwitchRecordOf(construct) : nullptr) ExitUpdate(*loop, true);
    return cf;
  }
  if (const auto* s = CastTo<AstBreakIfStatement>(statement)) {
    const ExpressionResult condition = AnalyzeExpression(cf, s->condition(), false);
    // The condition decides whether another iteration runs. Marked as a branch, this node can be
    // named in the report as the place where control flow became non-uniform.
    Node* v = record.CreateNode(s);
    v->affects_control_flow = true;
    v->AddEdge(condition.value);
    const SemanticStatement* loop = CastTo<SemanticStatement>(Semantic(statement));
    while (loop && !IsExactClass<SemanticLoopStatement>(loop)) loop = loop->parent;
    if (LoopSwitchRecord* r = loop ? LoopSwitchRecordOf(loop) : nullptr) ExitUpdate(*r, true);
    if (BehaviorsOf(s) == kNext) return cf;
    // Control flow after the statement depends on the condition. The returned node becomes the end
    // of the body, and EndLoop ties the loop's head to it, so a non-uniform break-if makes the
    // next iteration non-uniform too.
    Node* e = record.CreateNode(nullptr);
    e->AddEdge(v);
    return e;
  }
  if (const auto* s = CastTo<AstCallStatement>(statement)) return AnalyzeCall(cf, s->call()).cf;
  if (const auto* s = CastTo<AstCompoundAssignmentStatement>(statement)) {
    const TargetResult target = AnalyzeAssignmentTarget(cf, s->lhs(), false);
    // The old value is read before the right-hand side is analysed, because that side may change
    // the same variable. In `x += f(&x)` a later read would return the value after the call to f.
    Node* old = target.root ? record.variables.Get(target.root) : nullptr;
    const ExpressionResult value = AnalyzeExpression(target.cf, s->rhs(), false);
    UpdateTarget(target, old, value.value);
    return value.cf;
  }
  if (IsExactClass<AstContinueStatement>(statement)) {
    const auto* loop = FindEnclosingLoop(CastTo<SemanticStatement>(Semantic(statement)));
    // The nearest loop is wanted even from within a switch. The values current here flow into the
    // head nodes for the next iteration.
    if (LoopSwitchRecord* r = loop ? LoopSwitchRecordOf(loop) : nullptr) BackEdges(*r);
    return cf;
  }
  if (IsExactClass<AstDiscardStatement>(statement)) return cf;
  if (const auto* s = CastTo<AstForLoopStatement>(statement)) return AnalyzeFor(cf, s);
  if (const auto* s = CastTo<AstWhileStatement>(statement)) return AnalyzeWhile(cf, s);
  if (const auto* s = CastTo<AstIfStatement>(statement)) return AnalyzeIf(cf, s);
  if (const auto* s = CastTo<AstIncrementDecrementStatement>(statement)) return AnalyzeIncrementDecrement(cf, s);
  if (const auto* s = CastTo<AstLoopStatement>(statement)) return AnalyzeLoop(cf, s);
  if (const auto* s = CastTo<AstReturnStatement>(statement)) return AnalyzeReturn(cf, s);
  if (const auto* s = CastTo<AstSwitchStatement>(statement)) return AnalyzeSwitch(cf, s);
  if (const auto* s = CastTo<AstVariableDeclStatement>(statement)) return AnalyzeVariableDeclaration(cf, s);
  if (IsExactClass<AstConstAssert>(statement)) return cf;
  SHC_ICE() << "unexpected statement " << statement->ClassName() << " in the uniformity analysis";
  return cf;
}

Node* Analysis::AnalyzeBlock(Node* cf, const AstBlockStatement* block) {
  FunctionRecord& record = *current_;
  const auto* semantic = CastTo<SemanticCompoundStatement>(Semantic(block));
  if (!semantic) {
    SHC_ICE() << "block without semantic information";
    return cf;
  }
  // Assignments in the block go into a scope of their own, so that they can be passed on or
  // dropped as a whole when it ends.
  record.variables.Push();
  for (const AstStatement* statement : block->statements()) {
    cf = AnalyzeStatementUniformity(cf, statement);
    if (!Has(statement, kNext)) break;  // what follows is never reached
  }
  if (const auto* loop = CastTo<SemanticLoopStatement>(semantic->parent)) {
    const auto* syntax = static_cast<const AstLoopStatement*>(loop->declaration);
    // The continuing block is analysed here, inside the scope of the body, because it can use
    // variables the body declares. It is skipped if the body can reach neither its end nor a
    // continue. The continuing block must not itself have the loop as its semantic parent, or this
    // call would enter it again without end.
    if (syntax->continuing() && (semantic->behaviors & (kNext | kBehaviorContinue))) {
      cf = AnalyzeStatementUniformity(cf, syntax->continuing());
    }
  }
  // Has to come before Pop, while the values assigned in the body are still current.
  if (record.function && semantic == record.function->body) ConnectOutputContents();
  std::vector<std::pair<const SemanticVariable*, Node*>> assignments;
  record.variables.Pop(&assignments);
  // The outer scope sees the new values only if control can run off the end of the block. After a
  // body that ends in `continue` they are dropped here: the continue has already linked them to
  // the loop's head, and the outer value is still the head node.
  if (semantic->behaviors & kNext) {
    for (const auto& [variable, node] : assignments) record.variables.Set(variable, node);
  }
  // Republished entries may include the block's own variables. Taking them out of locals_in_scope
  // keeps the merge in AnalyzeIf and the carried lists from picking them up later.
  for (const SemanticVariable* local : semantic->locals) record.locals_in_scope.erase(local);
  return cf;
}

Node* Analysis::AnalyzeIf(Node* cf, const AstIfStatement* statement) {
  FunctionRecord& record = *current_;
  const ExpressionResult condition = AnalyzeExpression(cf, statement->condition(), false);
  Node* v = record.CreateNode(statement);
  v->affects_control_flow = true;
  v->AddEdge(condition.value);

  std::vector<std::pair<const SemanticVariable*, Node*>> then_assignments;
  record.variables.Push();
  // Both branches start from v, so whatever depends on control flow in them depends on the
  // condition. Each has its own scope, so the else branch does not see what the first branch
  // assigned.
  Node* t = AnalyzeStatementUniformity(v, statement->body());
  record.variables.Pop(&then_assignments);
  const bool then_next = Has(statement->body(), kNext);

  std::vector<std::pair<const SemanticVariable*, Node*>> else_assignments;
  Node* f = nullptr;
  // A missing else is a branch that changes nothing and falls through, hence true with an empty
  // list.
  bool else_next = true;
  if (statement->else_statement()) {
    record.variables.Push();
    f = AnalyzeStatementUniformity(v, statement->else_statement());
    record.variables.Pop(&else_assignments);
    else_next = Has(statement->else_statement(), kNext);
  }

  // Every carried variable either branch set gets a node merging the branches that fall through.
  auto find = [](const std::vector<std::pair<const SemanticVariable*, Node*>>& list,
                 const SemanticVariable* variable) -> Node* {
    for (const auto& [v, node] : list) {
      if (v == variable) return node;
    }
    return nullptr;
  };
  std::unordered_set<const SemanticVariable*> merged;
  auto merge = [&](const SemanticVariable* u) {
    // Variables a branch declared for itself are gone by now and get no node.
    if (!record.locals_in_scope.contains(u) || !merged.insert(u).second) return;
    Node* o = record.CreateNode(nullptr);
    Node* before = record.variables.Get(u);
    // A branch that cannot fall through adds no edge, as its value never reaches the code below.
    // In `if (c) { x = a; } else { return; }` x depends only on a. Without the else it depends on
    // a and on its value before the if.
    if (then_next) {
      Node* t_value = find(then_assignments, u);
      o->AddEdge(t_value ? t_value : before);
    }
    if (else_next) {
      Node* f_value = find(else_assignments, u);
      o->AddEdge(f_value ? f_value : before);
    }
    record.variables.Set(u, o);
  };
  // `before` must be read before any merge of the same variable writes it: each variable merges once.
  for (const auto& entry : then_assignments) merge(entry.first);
  for (const auto& entry : else_assignments) merge(entry.first);

  // If both branches simply rejoin, control flow afterwards is as uniform as before, even for a
  // non-uniform condition. With `if (c) { return; }` only some invocations may go on, so what
  // follows depends on the ends of the branches and through them on c.
  if (BehaviorsOf(statement) == kNext) return cf;
  Node* e = record.CreateNode(nullptr);
  e->AddEdge(t);
  e->AddEdge(f);
  return e;
}

Node* Analysis::AnalyzeFor(Node* cf, const AstForLoopStatement* statement) {
  FunctionRecord& record = *current_;
  const auto* semantic = CastTo<SemanticStatement>(Semantic(statement));
  // The head node stays without edges until EndLoop, because the end of the body is not known
  // before the body is analysed.
  Node* x = record.CreateNode(nullptr);
  // Comes before BeginLoopSwitch and InputNodeSetup, so that the head nodes depend on the values
  // the initializer sets.
  if (statement->initializer()) AnalyzeStatementUniformity(cf, statement->initializer());
  LoopSwitchRecord& loop = *BeginLoopSwitch(semantic, statement);
  InputNodeSetup(loop);
  // Every iteration starts at the loop's head, also without a condition: an iteration after a
  // non-uniform break or continue runs in non-uniform control flow.
  Node* start = x;
  if (statement->condition()) {
    const ExpressionResult condition = AnalyzeExpression(x, statement->condition(), false);
    Node* c = record.CreateNode(statement);
    c->affects_control_flow = true;
    c->AddEdge(condition.value);
    start = c;
    // A false condition leaves the loop with the values that hold after evaluating it, so this
    // stands after the condition and before the body. Without a condition only a break creates
    // exits.
    ExitUpdate(loop, false);
  }
  Node* b = AnalyzeStatementUniformity(start, statement->body());
  if (statement->continuing()) b = AnalyzeStatementUniformity(b, statement->continuing());
  Node* after = EndLoop(cf, x, b, statement, semantic);
  // The variable of the initializer belongs to the for statement, not to its body block, so
  // AnalyzeBlock does not take it out of scope.
  if (const auto* declaration = CastTo<AstVariableDeclStatement>(statement->initializer())) {
    if (const SemanticNode* variable = Semantic(declaration->variable())) {
      record.locals_in_scope.erase(static_cast<const SemanticVariable*>(variable));
    }
  }
  return after;
}

// The end of every loop: its head depends on where the body ends and on the control flow before
// the loop, the carried values flow back to the head and out of the exits, and control flow after
// the loop is the one before it unless the loop can end otherwise than by leaving it.
Node* Analysis::EndLoop(Node* cf, Node* head, Node* body_end, const AstStatement* statement,
                        const SemanticStatement* semantic) {
  // This edge closes a cycle: the body depends on the head and the head on the end of the body. A
  // change in uniformity late in one iteration thus reaches the start of the next.
  head->AddEdge(body_end);
  head->AddEdge(cf);
  if (LoopSwitchRecord* loop = LoopSwitchRecordOf(semantic)) {
    // The back edges need the values from the end of the body, and ExitPublication overwrites
    // those with the exit nodes. In the opposite order the head would be linked to the exits
    // instead.
    BackEdges(*loop);
    ExitPublication(*loop);
  }
  // Destroys the record, so a reference to it that a caller still holds must not be used after
  // this.
  current_->loop_switch_records.erase(semantic);
  return BehaviorsOf(statement) == kNext ? cf : head;
}

Node* Analysis::AnalyzeWhile(Node* cf, const AstWhileStatement* statement) {
  FunctionRecord& record = *current_;
  const auto* semantic = CastTo<SemanticStatement>(Semantic(statement));
  Node* x = record.CreateNode(nullptr);
  LoopSwitchRecord& loop = *BeginLoopSwitch(semantic, statement);
  InputNodeSetup(loop);
  const ExpressionResult condition = AnalyzeExpression(x, statement->condition(), false);
  Node* c = record.CreateNode(statement);
  c->affects_control_flow = true;
  c->AddEdge(condition.value);
  // The condition is evaluated once more before the loop ends, so the exit values include whatever
  // it changed, for example through a pointer argument.
  ExitUpdate(loop, false);
  // The body is analysed as an argument, before EndLoop starts, so its breaks and continues have
  // already added their edges to the record.
  return EndLoop(cf, x, AnalyzeStatementUniformity(c, statement->body()), statement, semantic);
}

Node* Analysis::AnalyzeLoop(Node* cf, const AstLoopStatement* statement) {
  FunctionRecord& record = *current_;
  const auto* semantic = CastTo<SemanticStatement>(Semantic(statement));
  Node* x = record.CreateNode(nullptr);
  LoopSwitchRecord& loop = *BeginLoopSwitch(semantic, statement);
  InputNodeSetup(loop);
  // The body block analyses the continuing block.
  return EndLoop(cf, x, AnalyzeStatementUniformity(x, statement->body()), statement, semantic);
}

Node* Analysis::AnalyzeSwitch(Node* cf, const AstSwitchStatement* statement) {
  FunctionRecord& record = *current_;
  const auto* semantic = CastTo<SemanticStatement>(Semantic(statement));
  const ExpressionResult selector = AnalyzeExpression(cf, statement->selector(), false);
  Node* v = record.CreateNode(statement);
  v->affects_control_flow = true;
  v->AddEdge(selector.value);
  Node* e = BehaviorsOf(statement) == kNext ? nullptr : record.CreateNode(nullptr);
  LoopSwitchRecord& r = *BeginLoopSwitch(semantic, statement);
  // Each case starts from the values before the switch, because Pop discards what the previous one
  // set. Only the exit nodes collect results: if one case sets x to a and the default leaves it
  // alone, x afterwards depends on a and on its earlier value. WGSL requires a default, so no path
  // around the cases has to be added.
  for (const AstCaseStatement* clause : statement->cases()) {
    record.variables.Push();
    Node* k = AnalyzeStatementUniformity(v, clause->body());
    if (e) e->AddEdge(k);
    // Covers a case that runs to its end; one that ends in break has already recorded its values
    // there. It must come before Pop, which removes them.
    if (Has(clause, kNext)) ExitUpdate(r, true);
    record.variables.Pop(nullptr);
  }
  ExitPublication(r);
  return e ? e : cf;
}

Node* Analysis::AnalyzeReturn(Node* cf, const AstReturnStatement* statement) {
  FunctionRecord& record = *current_;
  Node* after = cf;
  if (statement->value()) {
    const ExpressionResult value = AnalyzeExpression(cf, statement->value(), false);
    if (record.value_return) record.value_return->AddEdge(value.value);
    after = value.cf;
  }
  // Follows the analysis of the returned value, since a call in that expression can still change
  // memory behind a pointer parameter.
  ConnectOutputContents();
  return after;
}

Node* Analysis::AnalyzeVariableDeclaration(Node* cf, const AstVariableDeclStatement* statement) {
  FunctionRecord& record = *current_;
  const AstVariable* declaration = statement->variable();
  const auto* variable = CastTo<SemanticVariable>(Semantic(declaration));
  if (!variable) {
    SHC_ICE() << "local declaration without semantic information";
    return cf;
  }
  // A variable without an initializer starts with the same value in each invocation that gets
  // here, so its value is exactly as uniform as the control flow at the declaration.
  Node* value = cf;
  if (declaration->initializer()) {
    const ExpressionResult initializer = AnalyzeExpression(cf, declaration->initializer(), false);
    cf = initializer.cf;
    value = initializer.value;
  }
  record.variables.Set(variable, value);
  // Only a var can change; lets and consts keep the value they were given.
  if (IsExactClass<AstVar>(declaration)) record.locals_in_scope.insert(variable);
  return cf;
}

Node* Analysis::AnalyzeIncrementDecrement(Node* cf, const AstIncrementDecrementStatement* statement) {
  FunctionRecord& record = *current_;
  const TargetResult target = AnalyzeAssignmentTarget(cf, statement->lhs(), false);
  // As `x += 1`: the new value depends on the old one and on the constant, uniform where it runs.
  UpdateTarget(target, target.root ? record.variables.Get(target.root) : nullptr, target.cf);
  return target.cf;
}

// The target of `x op= operand` receives a value made of its old value and the operand's.
void Analysis::UpdateTarget(const TargetResult& target, Node* old, Node* operand) {
  Node* r = current_->CreateNode(nullptr);
  r->AddEdge(operand);
  r->AddEdge(old);
  target.value->AddEdge(r);
  if (target.root) current_->variables.Set(target.root, target.value);
}

}  // namespace shc::uniformity
