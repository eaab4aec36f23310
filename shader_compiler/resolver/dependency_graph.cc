/*
 * Binds the identifiers of a shader module to the declarations or builtin names they mean, and
 * sorts the module-scope declarations so that dependencies come first. BuildDependencyGraph makes
 * one DeclarationRecord per declaration, lets DependencyScanner walk them with a stack of scopes,
 * then hands them to DependencySorter. Scanner and sorter share the records and the edge map: the
 * scanner fills them, and the sorter follows the dependencies and quotes the stored source
 * positions when it reports a cycle. The scan has to finish first, because declarations may refer
 * to later ones. An error found by then prevents the sort.
 */
#include "shader_compiler/resolver/dependency_graph.h"

#include <deque>
#include <utility>
#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/resolver/scope_stack.h"

namespace shc {

// The casts are tried in turn. BuildDependencyGraph relies on the invalid symbol at the end to
// keep directives and assertions out of its name table.
Symbol DeclaredName(const AstNode* declaration) {
  if (const AstFunction* function = CastTo<AstFunction>(declaration)) return function->name()->symbol();
  if (const AstVariable* variable = CastTo<AstVariable>(declaration)) return variable->name()->symbol();
  if (const AstTypeDecl* type = CastTo<AstTypeDecl>(declaration)) return type->name()->symbol();
  return Symbol{};
}

// ReportCycle builds its notes from this word, as in "function 'f' references struct 'S' here". A
// variable supplies its own word through Kind().
std::string_view DeclarationKind(const AstNode* declaration) {
  if (IsInstanceOf<AstFunction>(declaration)) return "function";
  if (IsInstanceOf<AstStruct>(declaration)) return "struct";
  if (IsInstanceOf<AstAlias>(declaration)) return "alias";
  if (const AstVariable* variable = CastTo<AstVariable>(declaration)) return variable->Kind();
  if (IsInstanceOf<AstConstAssert>(declaration)) return "const_assert";
  if (IsInstanceOf<AstEnable>(declaration)) return "enable";
  if (IsInstanceOf<AstDiagnosticDirective>(declaration)) return "diagnostic";
  return "declaration";
}

namespace {

// One node of the dependency graph. `dependencies` holds each target once, in the order of first
// reference, and points at other records, so a record must not move once the scan has begun.
struct DeclarationRecord {
  const AstNode* node;
  InlineVector<DeclarationRecord*, 8> dependencies;
  bool on_path = false;  // on the depth-first path of the sort
};

// A directed edge, identified by the addresses of its two records: f -> g and g -> f are different
// keys.
struct EdgeKey {
  const DeclarationRecord* from;
  const DeclarationRecord* to;
  bool operator==(const EdgeKey&) const = default;
};
struct EdgeKeyHasher {
  // The factor makes the direction count. A plain sum would give f -> g and g -> f the same hash,
  // so two declarations that refer to each other would collide.
  uint64_t operator()(const EdgeKey& key) const { return HashPointer(key.from) * 31 + HashPointer(key.to); }
};
using EdgeMap = HashMap<EdgeKey, Source, 64, EdgeKeyHasher>;

enum class BuiltinNameKind : uint8_t {
  kNone,
  kFunction,
  kType,
  kValue,
  kAddressSpace,
  kTexelFormat,
  kAccess,
  kInterpolationType,
  kInterpolationSampling,
};

void AddError(DiagnosticList& diagnostics, std::string_view text, const Source& source) {
  diagnostics.AddError(DiagnosticSystem::kResolver, text, source);
}

void AddNote(DiagnosticList& diagnostics, std::string_view text, const Source& source) {
  diagnostics.AddNote(DiagnosticSystem::kResolver, text, source);
}

std::string Quoted(Symbol symbol) { return "'" + SymbolName(symbol) + "'"; }

// Walks declarations, statements and expressions with the lexical scopes of the language.
class DependencyScanner {
 public:
  DependencyScanner(HashMap<Symbol, DeclarationRecord*, 16>& names, DiagnosticList& diagnostics,
                    DependencyGraph& graph, EdgeMap& edges)
      : names_(names), diagnostics_(diagnostics), graph_(graph), edges_(edges) {
    scopes_.Push();
    // Module-scope names are bound before anything is scanned, which is what lets a function call
    // another one declared further down.
    for (const auto& entry : names_) scopes_.Set(entry.key, entry.value->node);
  }

  void ScanDeclaration(DeclarationRecord* record) {
    // Edges found from here on start at this record, until the next declaration is scanned.
    current_ = record;
    const AstNode* node = record->node;
    if (!node) {
      SHC_ICE() << "null module-scope declaration";
      return;
    }
    if (const AstStruct* structure = CastTo<AstStruct>(node)) {
      // The constructor has already bound this name, so the first `S` finds itself and passes,
      // while a second `S` finds the first one and is reported.
      DeclareName(structure->name()->symbol(), structure);
      for (const AstStructMember* member : structure->members()) {
        ScanAttributes(member->attributes());
        ScanExpression(member->type());
      }
    } else if (const AstAlias* alias = CastTo<AstAlias>(node)) {
      DeclareName(alias->name()->symbol(), alias);
      ScanExpression(alias->type());
    } else if (const AstFunction* function = CastTo<AstFunction>(node)) {
      ScanFunction(function);
    } else if (const AstVariable* variable = CastTo<AstVariable>(node)) {
      // The name first: an initializer naming its own variable refers to itself.
      DeclareName(variable->name()->symbol(), variable);
      ScanVariable(variable);
    } else if (IsExactClass<AstDiagnosticDirective>(node) || IsExactClass<AstEnable>(node)) {
      // Nothing to scan.
    } else if (const AstConstAssert* assertion = CastTo<AstConstAssert>(node)) {
      // An assertion has no name, so no identifier can refer to it, but its own edges still place
      // it after the constants it reads.
      ScanExpression(assertion->condition());
    } else {
      SHC_ICE() << "unexpected module-scope declaration " << node->ClassName();
    }
  }

 private:
  // Parameter types, attributes and the return type are scanned before the function's scope opens.
  // In `fn f(S: S)` the type therefore binds to the module-scope S and not to the parameter. The
  // function's own name is in scope by then, so a call to itself gives an edge f -> f, which the
  // sorter reports as a cycle.
  void ScanFunction(const AstFunction* function) {
    DeclareName(function->name()->symbol(), function);
    ScanAttributes(function->attributes());
    ScanAttributes(function->return_type_attributes());
    for (const AstParameter* parameter : function->parameters()) {
      ScanAttributes(parameter->attributes());
      ScanExpression(parameter->type());
    }
    ScanExpression(function->return_type());
    scopes_.Push();
    for (const AstParameter* parameter : function->parameters()) {
      // This lookup has to come before DeclareName, or it would find the parameter itself as the
      // outer declaration.
      RecordShadow(parameter);
      DeclareName(parameter->name()->symbol(), parameter);
    }
    // The body's block shares the parameters' scope.
    if (function->body()) {
      // The statements are scanned one by one, not as a block statement, which would open another
      // scope. With it, `fn f(a: i32) { let a = 1; }` would count as shadowing and not as a
      // redeclaration.
      for (const AstStatement* statement : function->body()->statements()) ScanStatement(statement);
    }
    scopes_.Pop();
  }

  void RecordShadow(const AstVariable* variable) {
    if (const AstNode* outer = scopes_.Get(variable->name()->symbol())) graph_.shadows.Add(variable, outer);
  }

  // Every expression a variable declaration holds.
  void ScanVariable(const AstVariable* variable) {
    if (const AstVar* var = CastTo<AstVar>(variable)) {
      ScanExpression(var->address_space());
      ScanExpression(var->access());
    }
    // Type and initializer may be absent. ScanExpression returns at once on null, so no test is
    // needed here.
    ScanExpression(variable->type());
    ScanAttributes(variable->attributes());
    ScanExpression(variable->initializer());
  }

  void DeclareName(Symbol name, const AstNode* node) {
    // Set hands back the node the name was bound to before. Finding the same node again is normal
    // at module scope, where the constructor bound it; a different node is a redeclaration. The
    // new binding stays in place after the error and scanning goes on.
    const AstNode* previous = scopes_.Set(name, node);
    if (previous && previous != node) {
      AddError(diagnostics_, "redeclaration of " + Quoted(name), node->source());
      AddNote(diagnostics_, Quoted(name) + " previously declared here", previous->source());
    }
  }

  void ScanAttributes(std::span<const AstAttribute* const> attributes) {
    for (const AstAttribute* attribute : attributes) ScanAttribute(attribute);
  }

  // Each attribute class that holds expressions needs a branch here. Without one its identifiers
  // would get no entry in resolved_identifiers and no edge, and the attribute would end in the
  // internal error below.
  void ScanAttribute(const AstAttribute* attribute) {
    if (!attribute) {
      SHC_ICE() << "null attribute";
      return;
    }
    if (const auto* a = CastTo<AstBindingAttribute>(attribute)) return ScanExpression(a->expression());
    if (const auto* a = CastTo<AstBuiltinAttribute>(attribute)) return ScanExpression(a->expression());
    if (const auto* a = CastTo<AstGroupAttribute>(attribute)) return ScanExpression(a->expression());
    if (const auto* a = CastTo<AstIdAttribute>(attribute)) return ScanExpression(a->expression());
    if (const auto* a = CastTo<AstIndexAttribute>(attribute)) return ScanExpression(a->expression());
    if (const auto* a = CastTo<AstLocationAttribute>(attribute)) return ScanExpression(a->expression());
    if (const auto* a = CastTo<AstMemberAlignAttribute>(attribute)) return ScanExpression(a->expression());
    if (const auto* a = CastTo<AstMemberSizeAttribute>(attribute)) return ScanExpression(a->expression());
    if (const auto* a = CastTo<AstInterpolateAttribute>(attribute)) {
      ScanExpression(a->type());
      ScanExpression(a->sampling());
      return;
    }
    if (const auto* a = CastTo<AstWorkgroupAttribute>(attribute)) {
      ScanExpression(a->x());
      ScanExpression(a->y());
      ScanExpression(a->z());
      return;
    }
    if (const auto* a = CastTo<AstInternalAttribute>(attribute)) {
      // These dependencies are given as bare symbols with no identifier node, so they yield edges
      // but no resolved_identifiers entry. The attribute's own position stands in for the place of
      // the reference.
      for (const Symbol symbol : a->NamedDeclarations()) AddNamedDependency(symbol, a->source());
      return;
    }
    if (IsInstanceOfAny<AstDiagnosticAttribute, AstInvariantAttribute, AstMustUseAttribute,
                        AstStageAttribute, AstStrideAttribute, AstMemberOffsetAttribute>(attribute)) {
      return;  // no expressions that name anything
    }
    SHC_ICE() << "unexpected attribute " << attribute->ClassName();
  }

  void ScanStatement(const AstStatement* statement) {
    // Optional parts, such as the initializer of a for loop, may arrive here as null.
    if (!statement) return;
    if (const auto* s = CastTo<AstAssignmentStatement>(statement)) {
      ScanExpression(s->lhs());
      ScanExpression(s->rhs());
    } else if (const auto* s = CastTo<AstCompoundAssignmentStatement>(statement)) {
      ScanExpression(s->lhs());
      ScanExpression(s->rhs());
    } else if (const auto* s = CastTo<AstBlockStatement>(statement)) {
      scopes_.Push();
      for (const AstStatement* inner : s->statements()) ScanStatement(inner);
      scopes_.Pop();
    } else if (const auto* s = CastTo<AstBreakIfStatement>(statement)) {
      ScanExpression(s->condition());
    } else if (const auto* s = CastTo<AstCallStatement>(statement)) {
      ScanExpression(s->call());
    } else if (const auto* s = CastTo<AstIncrementDecrementStatement>(statement)) {
      ScanExpression(s->lhs());
    } else if (const auto* s = CastTo<AstReturnStatement>(statement)) {
      ScanExpression(s->value());
    } else if (const auto* s = CastTo<AstConstAssert>(statement)) {
      ScanExpression(s->condition());
    } else if (const auto* s = CastTo<AstForLoopStatement>(statement)) {
      // This scope holds the variable of the initializer, so that condition, continuing statement
      // and body see it and the statements after the loop do not.
      scopes_.Push();
      ScanStatement(s->initializer());
      ScanExpression(s->condition());
      ScanStatement(s->continuing());
      ScanStatement(s->body());
      scopes_.Pop();
    } else if (const auto* s = CastTo<AstLoopStatement>(statement)) {
      // The continuing block sees the body's declarations.
      scopes_.Push();
      // Scanning the body as a block would close its scope before the continuing block is read,
      // and a counter declared in the body would no longer be found there.
      for (const AstStatement* inner : s->body()->statements()) ScanStatement(inner);
      ScanStatement(s->continuing());
      scopes_.Pop();
    } else if (IsExactClass<AstIfStatement>(statement)) {
      // An else-if chain is walked in a loop.
      for (const AstStatement* link = statement; link;) {
        const auto* branch = CastTo<AstIfStatement>(link);
        if (!branch) {
          ScanStatement(link);
          break;
        }
        ScanExpression(branch->condition());
        ScanStatement(branch->body());
        link = branch->else_statement();
      }
    } else if (const auto* s = CastTo<AstSwitchStatement>(statement)) {
      ScanExpression(s->selector());
      for (const AstCaseStatement* clause : s->cases()) {
        for (const AstCaseSelector* selector : clause->selectors()) ScanExpression(selector->expression());
        ScanStatement(clause->body());
      }
    } else if (const auto* s = CastTo<AstVariableDeclStatement>(statement)) {
      const AstVariable* variable = s->variable();
      // The order of these three steps matters. For an inner `let a = a + 1;` the shadowed outer
      // `a` is noted first, then the initializer binds to that outer `a`, and only then does the
      // name mean the new variable. At module scope ScanDeclaration does the reverse and declares
      // first.
      RecordShadow(variable);
      // The initializer still sees an outer declaration of the same name.
      ScanVariable(variable);
      DeclareName(variable->name()->symbol(), variable);
    } else if (const auto* s = CastTo<AstWhileStatement>(statement)) {
      scopes_.Push();
      ScanExpression(s->condition());
      ScanStatement(s->body());
      scopes_.Pop();
    } else if (IsInstanceOfAny<AstDiscardStatement, AstBreakStatement, AstContinueStatement>(statement)) {
      // Nothing to scan.
    } else {
      SHC_ICE() << "unexpected statement " << statement->ClassName();
    }
  }

  // Pre-order, left to right, with an explicit stack so that deep expressions cost no call stack.
  void ScanExpression(const AstExpression* root) {
    if (!root) return;
    InlineVector<std::pair<const AstExpression*, uint32_t>, 32> stack;
    stack.Push({root, 0});
    while (!stack.IsEmpty()) {
      // The entry is copied out before Pop, since the pushes below may reuse its slot.
      const auto [expression, depth] = stack.Back();
      stack.Pop();
      auto push = [&](const AstExpression* child) {
        if (child) stack.Push({child, depth + 1});
      };
      if (const auto* e = CastTo<AstIdentifierExpression>(expression)) {
        ResolveIdentifierDependency(e);
        if (const auto* templated = CastTo<AstTemplatedIdentifier>(e->identifier())) {
          const auto arguments = templated->arguments();
          // Children are pushed in reverse so that the leftmost is popped first. For `f(x, y)` the
          // pushes are y, x, f and the visits f, x, y. The visiting order fixes the order of
          // `dependencies` and which reference is stored as the source of an edge.
          for (size_t i = arguments.size(); i-- > 0;) push(arguments[i]);
        }
      } else if (const auto* e = CastTo<AstIndexAccessorExpression>(expression)) {
        push(e->index());
        push(e->object());
      } else if (const auto* e = CastTo<AstBinaryExpression>(expression)) {
        push(e->rhs());
        push(e->lhs());
      } else if (const auto* e = CastTo<AstCallExpression>(expression)) {
        const auto arguments = e->arguments();
        for (size_t i = arguments.size(); i-- > 0;) push(arguments[i]);
        push(e->target());
      } else if (const auto* e = CastTo<AstMemberAccessorExpression>(expression)) {
        // The member name after the dot is not looked up in the scopes and gets no entry; only the
        // object can name a declaration.
        push(e->object());
      } else if (const auto* e = CastTo<AstUnaryOpExpression>(expression)) {
        push(e->operand());
      } else if (const auto* e = CastTo<AstBitcastExpression>(expression)) {
        // The type is scanned by a nested call, which finishes before the operand is popped and so
        // keeps the left-to-right order.
        ScanExpression(e->type());
        push(e->operand());
      } else if (IsInstanceOfAny<AstLiteralExpression, AstPhonyExpression>(expression)) {
        // Leaves.
      } else {
        SHC_ICE() << "unexpected expression " << expression->ClassName();
        // The error makes BuildDependencyGraph return false, so a tree with unread identifiers
        // does not reach the sort.
        AddError(diagnostics_, "the dependency walk cannot read this expression", root->source());
        return;
      }
    }
  }

  // An edge to the module-scope declaration named `symbol`, when there is one.
  void AddNamedDependency(Symbol symbol, const Source& source) {
    DeclarationRecord* const* record = names_.Find(symbol);
    if (!record || !current_) return;
    // Only the first reference between two records is kept: the map holds its position, and the
    // guard keeps `dependencies` free of duplicates.
    if (edges_.Add(EdgeKey{current_, *record}, source).action == HashMapAction::kAdded) {
      current_->dependencies.Push(*record);
    }
  }

  void ResolveIdentifierDependency(const AstIdentifierExpression* expression) {
    const AstIdentifier* identifier = expression->identifier();
    const Symbol symbol = identifier->symbol();
    if (const AstNode* declaration = scopes_.Get(symbol)) {
      DeclarationRecord* const* record = names_.Find(symbol);
      // A local may carry the name of a module-scope declaration. The scope lookup then returns
      // the local, which is not the record's node, so the identifier is bound to the local and no
      // edge is made.
      if (record && (*record)->node == declaration) {
        if (edges_.Add(EdgeKey{current_, *record}, identifier->source()).action == HashMapAction::kAdded) {
          current_->dependencies.Push(*record);
        }
      }
      graph_.resolved_identifiers.Add(identifier, ResolvedIdentifier(declaration));
      return;
    }
    // Builtin names are consulted only after the scopes fail, so a module that declares its own
    // `max` hides the builtin one.
    graph_.resolved_identifiers.Add(identifier, Classify(symbol));
  }

  // The builtin vocabularies, in this order; each distinct name is classified once.
  ResolvedIdentifier Classify(Symbol symbol) {
    if (const ResolvedIdentifier* known = builtin_names_.Find(symbol)) return *known;
    const std::string_view text = symbol.name;
    // Starts as alternative 0, the plain text, and keeps it when no vocabulary knows the name.
    // That is no error at this point; the resolver decides later what an unresolved name means.
    ResolvedIdentifier result = std::string(text);
    if (auto fn = ParseBuiltinFn(text)) {
      result = *fn;
    } else if (auto type = ParseBuiltinType(text)) {
      result = *type;
    } else if (auto value = ParseBuiltinValue(text)) {
      result = *value;
    } else if (auto space = ParseAddressSpace(text)) {
      result = *space;
    } else if (auto format = ParseTexelFormat(text)) {
      result = *format;
    } else if (auto access = ParseAccess(text)) {
      result = *access;
    } else if (auto interpolation = ParseInterpolationType(text)) {
      result = *interpolation;
    } else if (auto sampling = ParseInterpolationSampling(text)) {
      result = *sampling;
    }
    builtin_names_.Add(symbol, result);
    return result;
  }

  HashMap<Symbol, DeclarationRecord*, 16>& names_;
  DiagnosticList& diagnostics_;
  DependencyGraph& graph_;
  EdgeMap& edges_;
  ScopeStack<Symbol, const AstNode*> scopes_;
  DeclarationRecord* current_ = nullptr;
  HashMap<Symbol, ResolvedIdentifier, 16> builtin_names_;
};

// Places every declaration after what it depends on.
class DependencySorter {
 public:
  DependencySorter(DiagnosticList& diagnostics, const EdgeMap& edges) : diagnostics_(diagnostics), edges_(edges) {}

  void Place(const AstNode* node) {
    // The set makes a second call for the same node harmless, which the main loop uses when it
    // calls Place after Traverse.
    if (placed_set_.Add(node)) placed_.Push(node);
  }

  // Depth-first walk with an explicit stack of records, each paired with the index of its next
  // dependency. If f uses g and g uses S, the stack grows to f, g, S and the nodes are placed as
  // S, g, f.
  void Traverse(DeclarationRecord* root) {
    if (!EnterDeclaration(root)) return;
    InlineVector<std::pair<DeclarationRecord*, size_t>, 16> stack;
    stack.Push({root, 0});
    while (true) {
      // These are references into the stack, and Push may move its storage. After a push they are
      // not touched again: the loop continues and reads Back() anew.
      auto& [record, next] = stack.Back();
      if (next < record->dependencies.size()) {
        DeclarationRecord* dependency = record->dependencies[next];
        if (EnterDeclaration(dependency)) {
          stack.Push({dependency, 0});
        } else {
          // The dependency was already placed or closes a cycle that has now been reported. Either
          // way there is nothing to descend into.
          ++next;
        }
        continue;
      }
      Place(record->node);
      LeavePath(record);
      stack.Pop();
      if (stack.IsEmpty()) return;
      // The parent's index moves on only now, after its dependency has been placed.
      ++stack.Back().second;
    }
  }

  bool PathIsEmpty() const { return path_.IsEmpty(); }
  InlineVector<const AstNode*, 64>& placed() { return placed_; }

 private:
  // Returns true when the record's dependencies still have to be visited. The cycle test comes
  // first because a record on the path is not yet placed, and entering it again would never end.
  bool EnterDeclaration(DeclarationRecord* record) {
    if (record->on_path) {
      ReportCycle(record);
      return false;
    }
    record->on_path = true;
    path_.Push(record);
    if (placed_set_.Contains(record->node)) {
      LeavePath(record);
      return false;
    }
    return true;
  }

  void LeavePath(DeclarationRecord* record) {
    if (!path_.IsEmpty() && path_.Back() == record) path_.Pop();
    record->on_path = false;
  }

  // With the path main, f, g and g referring to f, start is 1 and the message reads 'f' -> 'g' ->
  // 'f'. The leading `main` is left out since it is not part of the cycle.
  void ReportCycle(DeclarationRecord* record) {
    size_t start = 0;
    while (start < path_.size() && path_[start] != record) ++start;
    StringStream message;
    message << "cyclic dependency found: ";
    for (size_t i = start; i < path_.size(); ++i) message << Quoted(DeclaredName(path_[i]->node)) << " -> ";
    message << Quoted(DeclaredName(record->node));
    AddError(diagnostics_, message.str(), record->node->source());
    for (size_t i = start; i < path_.size(); ++i) {
      const DeclarationRecord* from = path_[i];
      // The last record wraps round to the first of the cycle, which gives the closing edge g -> f
      // its own note.
      const DeclarationRecord* to = i + 1 < path_.size() ? path_[i + 1] : path_[start];
      const Source* edge = edges_.Find(EdgeKey{from, to});
      if (!edge) SHC_ICE() << "no reference recorded from " << SymbolName(DeclaredName(from->node)) << " to "
                           << SymbolName(DeclaredName(to->node));
      StringStream note;
      note << DeclarationKind(from->node) << ' ' << Quoted(DeclaredName(from->node)) << " references "
           << DeclarationKind(to->node) << ' ' << Quoted(DeclaredName(to->node)) << " here";
      AddNote(diagnostics_, note.str(), edge ? *edge : Source{});
    }
  }

  DiagnosticList& diagnostics_;
  const EdgeMap& edges_;
  InlineVector<const AstNode*, 64> placed_;
  HashSet<const AstNode*, 64> placed_set_;
  InlineVector<DeclarationRecord*, 8> path_;
};

}  // namespace

// Errors already in `diagnostics` before the call also make it return false. On failure
// ordered_declarations is not assigned, but resolved_identifiers and shadows may already hold
// entries from the scan.
bool BuildDependencyGraph(const AstModule& module, DiagnosticList& diagnostics, DependencyGraph& graph) {
  const std::vector<const AstNode*>& declarations = module.global_declarations();
  graph.resolved_identifiers.Reserve(declarations.size());

  // Gather: one record per declaration; the first declaration of a name owns it.
  std::deque<DeclarationRecord> records;
  InlineVector<DeclarationRecord*, 64> order;
  HashMap<Symbol, DeclarationRecord*, 16> names;
  for (const AstNode* declaration : declarations) {
    // Adding at the end of a deque does not move its elements, so the addresses kept in `names`,
    // `order` and later in the edges stay valid until this function returns.
    DeclarationRecord& record = records.emplace_back(DeclarationRecord{declaration, {}});
    const Symbol name = DeclaredName(declaration);
    if (name.IsValid()) names.Add(name, &record);
    order.Push(&record);
  }

  // Scan.
  EdgeMap edges;
  DependencyScanner scanner(names, diagnostics, graph, edges);
  for (DeclarationRecord* record : order) scanner.ScanDeclaration(record);
  if (diagnostics.ContainsErrors()) return false;

  // Sort: directives first, then every declaration after its dependencies.
  DependencySorter sorter(diagnostics, edges);
  for (DeclarationRecord* record : order) {
    // Directives are placed in a pass of their own, so they lead the result even if they stand
    // further down. The second pass passes over them.
    if (IsExactClass<AstDiagnosticDirective>(record->node) || IsExactClass<AstEnable>(record->node)) {
      sorter.Place(record->node);
    }
  }
  for (DeclarationRecord* record : order) {
    if (IsExactClass<AstDiagnosticDirective>(record->node) || IsExactClass<AstEnable>(record->node)) continue;
    // Returns at once when the record was already placed as a dependency of an earlier one.
    sorter.Traverse(record);
    sorter.Place(record->node);
    if (!sorter.PathIsEmpty()) SHC_ICE() << "dependency path left non-empty after a traversal";
  }
  if (diagnostics.ContainsErrors()) return false;
  graph.ordered_declarations = std::move(sorter.placed());
  return true;
}

std::string DescribeResolvedIdentifier(const ResolvedIdentifier& resolved) {
  StringStream out;
  // The case numbers are positions in the ResolvedIdentifier variant. Reordering its alternatives
  // means changing them here and in Resolver::ResolveIdentifierExpression.
  switch (resolved.index()) {
    case 0:
      out << "unresolved identifier '" << std::get<0>(resolved) << "'";
      break;
    case 1: {
      const AstNode* node = std::get<1>(resolved);
      std::string_view kind;
      if (IsInstanceOf<AstTypeDecl>(node)) {
        kind = "type";
      } else if (IsInstanceOfAny<AstVar, AstLet, AstConst, AstOverride, AstParameter, AstFunction>(node)) {
        kind = IsInstanceOf<AstFunction>(node) ? std::string_view("function")
                                               : std::string_view(CastTo<AstVariable>(node)->Kind());
      } else {
        SHC_ICE() << "identifier resolved to a " << (node ? node->ClassName() : "null node");
        return std::string();
      }
      out << kind << " '" << SymbolName(DeclaredName(node)) << "'";
      break;
    }
    case 2:
      out << "builtin function '" << BuiltinFnName(std::get<2>(resolved)) << "'";
      break;
    case 3:
      out << "access '" << AccessName(std::get<3>(resolved)) << "'";
      break;
    case 4:
      out << "address space '" << AddressSpaceName(std::get<4>(resolved)) << "'";
      break;
    case 5:
      out << "builtin type '" << BuiltinTypeName(std::get<5>(resolved)) << "'";
      break;
    case 6:
      out << "builtin value '" << BuiltinValueName(std::get<6>(resolved)) << "'";
      break;
    case 7:
      out << "interpolation sampling '" << InterpolationSamplingName(std::get<7>(resolved)) << "'";
      break;
    case 8:
      out << "interpolation type '" << InterpolationTypeName(std::get<8>(resolved)) << "'";
      break;
    case 9:
      out << "texel format '" << TexelFormatName(std::get<9>(resolved)) << "'";
      break;
    default:
      SHC_ICE() << "resolved identifier of alternative " << resolved.index();
      return "<unknown>";
  }
  return out.str();
}

}  // namespace shc
