/*
 * Copies syntax-tree nodes into another ProgramBuilder while applying the edits registered on the
 * context. CloneNodeWithRules tries a per-node rule, then a class rule, and otherwise calls
 * CloneFields, which rebuilds the node and sends its children back through the same path, so edits
 * reach nested nodes too. Names go through CloneSymbol, whose map gives a source symbol the same
 * result wherever it occurs. A caller that wants source names kept runs CloneSymbolsOf before
 * copying anything; CloneModule then copies the global declarations. Failures raise an internal
 * error and mostly yield null, so callers must expect null nodes.
 */
#include "shader_compiler/ast/clone_context.h"

namespace shc {

const AstNode* CloneContext::CloneNodeWithRules(const AstNode* node, bool own_rule) {
  if (node == nullptr) return nullptr;
  // This check precedes the rules, so a tree that is too deep is refused even if a rule would have
  // replaced it. A depth equal to the limit still passes.
  if (const auto* e = CastTo<AstExpression>(node); e && e->depth() > kMaxExpressionDepth) {
    // Copying recurses over operands; a tree this deep is refused before it can exhaust the stack.
    SHC_ICE() << "cannot clone an expression nested " << e->depth() << " levels deep";
    return nullptr;
  }
  // With own_rule false the lookup is skipped. A replacement that wraps a copy of its own node
  // needs that, or its builder would call itself without end.
  if (const NodeBuilder* replacement = own_rule ? replacements_.Find(node) : nullptr) {
    // The builder is copied out before the call, because running it may register more edits and
    // move the map's entries. Its result is final: it is neither cloned again nor shown to the
    // class rules, and a null is returned as null.
    NodeBuilder maker = *replacement;
    return maker();
  }
  for (size_t i = 0; i < class_rules_.size(); ++i) {
    if (!internal::WalkFinds(node->class_info(), class_rules_[i].class_info)) continue;
    // Copied for the same reason: the rule may add class rules while it runs. A rule that clones
    // the very node it was given comes straight back here, so it should return null to get the
    // plain copy.
    ClassRule rule = class_rules_[i].rule;
    if (const AstNode* replaced = rule(node)) return replaced;
    // ReplaceAll refuses rules for related classes, so no later rule can match this node and the
    // search ends.
    break;
  }
  return CloneFields(node);
}

bool AssertProgramIdentity(uint32_t expected, const AstNode* node, std::string_view message) {
  // Only an expected identity of 0 switches the check off. Expecting 3, a node of program 5 fails,
  // and so does a node whose own identity is 0.
  if (node == nullptr || expected == 0 || node->program_id() == expected) return true;
  SHC_ICE() << message << " (a " << node->ClassName() << " of program " << node->program_id() << ", expected program "
            << expected << ")";
  return false;
}

bool CloneContext::CheckNodeIdentity(const AstNode* node, uint32_t program_id, const char* what,
                                     const char* program) {
  // The one-argument constructor leaves the source identity at 0, so anchors go unchecked in such
  // a context.
  if (node == nullptr || program_id == 0 || node->program_id() == program_id) return true;
  SHC_ICE() << "the " << what << " (a " << node->ClassName() << ") belongs to program " << node->program_id()
            << ", not to the " << program << " program " << program_id;
  return false;
}

Symbol CloneContext::CloneSymbol(Symbol source) {
  // One call both looks the symbol up and reserves its entry with an empty symbol. If the
  // transform below asks for the same source symbol again, it gets that empty placeholder instead
  // of recursing.
  auto added = symbols_.Add(source, Symbol{});
  if (added.action == HashMapAction::kKeptExisting) return *added.value;
  if (added.value == nullptr) return Symbol{};
  // Taken after the entry was added, so that a later difference means the map changed while the
  // new symbol was being made.
  const uint64_t generation = symbols_.Generation();
  Symbol made;
  if (symbol_transform_) {
    // The transform runs once per source symbol, on first use. Names already mapped by
    // CloneSymbolsOf return above and never reach it.
    made = symbol_transform_(source);
  } else {
    made = destination_->Symbols().NewUniqueSymbol(SymbolName(source));
  }
  if (symbols_.Generation() == generation) {
    *added.value = made;
  } else {
    // The transform may have cloned other symbols and moved the entries, which would leave
    // added.value dangling, so the result is stored by key.
    symbols_.Replace(source, made);
  }
  return *symbols_.Find(source);
}

void CloneContext::CloneSymbolsOf(const SymbolTable& source, const std::function<bool(Symbol)>& skip) {
  // Identifiers start at 1 and include Count(): a table of 3 names visits 1, 2 and 3.
  for (uint32_t id = 1; id <= source.Count(); ++id) {
    const Symbol symbol = source.Get(id);
    if (skip && skip(symbol)) continue;
    // This overwrites an existing mapping. Run after part of the tree was copied, it could leave
    // earlier nodes on one symbol and later nodes on another.
    symbols_.Replace(symbol, destination_->Symbols().RegisterSymbol(symbol.name));
  }
}

void CloneContext::CloneModule(const AstModule& source) {
  InlineVector<const AstNode*, 64> declarations;
  // Edits are keyed by the address of the list's data, so module edits must be registered on the
  // GlobalList of this same module. The whole list is copied before the first Add call below;
  // anything a rule adds to the destination module directly is therefore added ahead of these
  // declarations.
  CloneNodeList(declarations, GlobalList(source));
  AstModule& module = destination_->Module();
  // The list holds plain AstNode pointers, so each element is sorted by class here. IsInstanceOf
  // admits derived classes, whereas IsExactClass admits the named class alone; either test makes
  // the static_cast after it valid.
  for (const AstNode* d : declarations) {
    if (d == nullptr) {
      // A rule or list maker that returned null ends up here. The error is reported and the
      // remaining declarations are still added.
      SHC_ICE() << "missing node in a module";
    } else if (IsInstanceOf<AstTypeDecl>(d)) {
      module.AddTypeDecl(static_cast<const AstTypeDecl*>(d));
    } else if (IsExactClass<AstFunction>(d)) {
      module.AddFunction(static_cast<const AstFunction*>(d));
    } else if (IsInstanceOf<AstVariable>(d)) {
      module.AddGlobalVariable(static_cast<const AstVariable*>(d));
    } else if (IsExactClass<AstDiagnosticDirective>(d)) {
      module.AddDiagnosticDirective(static_cast<const AstDiagnosticDirective*>(d));
    } else if (IsExactClass<AstEnable>(d)) {
      module.AddEnable(static_cast<const AstEnable*>(d));
    } else if (IsExactClass<AstConstAssert>(d)) {
      module.AddConstAssert(static_cast<const AstConstAssert*>(d));
    } else {
      SHC_ICE() << "a module cannot hold a declaration of class " << d->ClassName();
    }
  }
}

// Each node class copies its fields: children through CloneNode and CloneNodeList, names through
// CloneSymbol, and its Source as it is.
const AstNode* CloneContext::CloneFields(const AstNode* n) {
  ProgramBuilder& b = *destination_;
  const Source src = CloneSource(n->source());
  // Null passes through as null, so optional children need no test in the branches below. Clone
  // also checks the result against the child's declared class: a rule that returns another kind of
  // node causes an internal error and leaves the child null.
  auto expr = [&](const AstExpression* e) { return Clone(e); };
  auto ident = [&](const AstIdentifier* i) { return Clone(i); };
  // A diagnostic control names its rule with identifiers of the program being copied.
  auto control = [&](DiagnosticControl copy) {
    if (copy.rule_name.category_node) copy.rule_name.category_node = ident(copy.rule_name.category_node);
    if (copy.rule_name.name_node) copy.rule_name.name_node = ident(copy.rule_name.name_node);
    return copy;
  };

  // Identifiers.
  if (const auto* t = CastTo<AstTemplatedIdentifier>(n)) {
    return b.Create<AstTemplatedIdentifier>(src, CloneSymbol(t->symbol()), CloneExpressions(t->arguments()));
  }
  if (IsExactClass<AstIdentifier>(n)) {
    return b.Create<AstIdentifier>(src, CloneSymbol(static_cast<const AstIdentifier*>(n)->symbol()));
  }
  // Expressions.
  if (const auto* e = CastTo<AstIdentifierExpression>(n)) return b.Create<AstIdentifierExpression>(src, ident(e->identifier()));
  if (const auto* e = CastTo<AstBinaryExpression>(n)) {
    // C++ leaves the evaluation order of these arguments open, so a rule must not count on seeing
    // the left operand before the right. The same holds for the other Create calls that clone
    // several children.
    return b.Create<AstBinaryExpression>(src, e->op(), expr(e->lhs()), expr(e->rhs()));
  }
  if (const auto* e = CastTo<AstUnaryOpExpression>(n)) return b.Create<AstUnaryOpExpression>(src, e->op(), expr(e->operand()));
  if (const auto* e = CastTo<AstBitcastExpression>(n)) {
    return b.Create<AstBitcastExpression>(src, expr(e->type()), expr(e->operand()));
  }
  if (const auto* e = CastTo<AstCallExpression>(n)) {
    // Edits registered on the argument list take effect inside CloneExpressions, which goes
    // through CloneNodeList.
    return b.Create<AstCallExpression>(src, Clone(e->target()), CloneExpressions(e->arguments()));
  }
  if (const auto* e = CastTo<AstIndexAccessorExpression>(n)) {
    return b.Create<AstIndexAccessorExpression>(src, expr(e->object()), expr(e->index()));
  }
  if (const auto* e = CastTo<AstMemberAccessorExpression>(n)) {
    return b.Create<AstMemberAccessorExpression>(src, expr(e->object()), ident(e->member()));
  }
  if (IsExactClass<AstPhonyExpression>(n)) return b.Create<AstPhonyExpression>(src);
  if (const auto* e = CastTo<AstBoolLiteral>(n)) return b.Create<AstBoolLiteral>(src, e->value());
  // Literals are leaves: value and suffix are carried over together, and no rule runs below this
  // point.
  if (const auto* e = CastTo<AstIntLiteral>(n)) return b.Create<AstIntLiteral>(src, e->value(), e->suffix());
  if (const auto* e = CastTo<AstFloatLiteral>(n)) return b.Create<AstFloatLiteral>(src, e->value(), e->suffix());
  // Attributes.
#define SHC_CLONE_ONE_EXPRESSION_ATTRIBUTE(Class) \
  if (const auto* a = CastTo<Class>(n)) return b.Create<Class>(src, expr(a->expression()))
  // Each use tests for one class and creates that same class, so a new attribute holding a single
  // expression needs only another line here.
  SHC_CLONE_ONE_EXPRESSION_ATTRIBUTE(AstBindingAttribute);
  SHC_CLONE_ONE_EXPRESSION_ATTRIBUTE(AstGroupAttribute);
  SHC_CLONE_ONE_EXPRESSION_ATTRIBUTE(AstLocationAttribute);
  SHC_CLONE_ONE_EXPRESSION_ATTRIBUTE(AstIndexAttribute);
  SHC_CLONE_ONE_EXPRESSION_ATTRIBUTE(AstBuiltinAttribute);
  SHC_CLONE_ONE_EXPRESSION_ATTRIBUTE(AstIdAttribute);
  SHC_CLONE_ONE_EXPRESSION_ATTRIBUTE(AstMemberAlignAttribute);
  SHC_CLONE_ONE_EXPRESSION_ATTRIBUTE(AstMemberSizeAttribute);
  SHC_CLONE_ONE_EXPRESSION_ATTRIBUTE(AstMemberOffsetAttribute);
#undef SHC_CLONE_ONE_EXPRESSION_ATTRIBUTE
  if (const auto* a = CastTo<AstInterpolateAttribute>(n)) {
    return b.Create<AstInterpolateAttribute>(src, expr(a->type()), expr(a->sampling()));
  }
  if (const auto* a = CastTo<AstWorkgroupAttribute>(n)) {
    return b.Create<AstWorkgroupAttribute>(src, expr(a->x()), expr(a->y()), expr(a->z()));
  }
  if (const auto* a = CastTo<AstStageAttribute>(n)) return b.Create<AstStageAttribute>(src, a->stage());
  if (IsExactClass<AstInvariantAttribute>(n)) return b.Create<AstInvariantAttribute>(src);
  if (IsExactClass<AstMustUseAttribute>(n)) return b.Create<AstMustUseAttribute>(src);
  if (const auto* a = CastTo<AstDiagnosticAttribute>(n)) return b.Create<AstDiagnosticAttribute>(src, control(a->control()));
  if (const auto* a = CastTo<AstStrideAttribute>(n)) return b.Create<AstStrideAttribute>(src, a->stride());
  if (IsExactClass<AstBufferBlockAttribute>(n)) return b.Create<AstBufferBlockAttribute>(src);
  if (const auto* a = CastTo<AstValidationWaiverAttribute>(n)) {
    return b.Create<AstValidationWaiverAttribute>(src, a->kind());
  }
  // Statements.
  if (const auto* s = CastTo<AstBlockStatement>(n)) {
    StatementList statements;
    // Removals and insertions registered on a block's statements happen here, so the new block may
    // be longer or shorter than the source one. The list is finished before Create runs, and
    // CloneAttributes handles the attributes as a separate list with its own edits.
    CloneNodeList(statements, s->statements());
    return b.Create<AstBlockStatement>(src, std::move(statements), CloneAttributes(s->attributes()));
  }
  if (const auto* s = CastTo<AstCallStatement>(n)) return b.Create<AstCallStatement>(src, Clone(s->call()));
  if (const auto* s = CastTo<AstVariableDeclStatement>(n)) {
    return b.Create<AstVariableDeclStatement>(src, Clone(s->variable()));
  }
  if (IsExactClass<AstDiscardStatement>(n)) return b.Create<AstDiscardStatement>(src);
  if (IsExactClass<AstBreakStatement>(n)) return b.Create<AstBreakStatement>(src);
  if (IsExactClass<AstContinueStatement>(n)) return b.Create<AstContinueStatement>(src);
  if (const auto* s = CastTo<AstLoopStatement>(n)) {
    return b.Create<AstLoopStatement>(src, Clone(s->body()), Clone(s->continuing()), CloneAttributes(s->attributes()));
  }
  if (const auto* s = CastTo<AstForLoopStatement>(n)) {
    // Null header parts stay null, so a loop without a condition does not gain one.
    return b.Create<AstForLoopStatement>(src, Clone(s->initializer()), expr(s->condition()), Clone(s->continuing()),
                                         Clone(s->body()), CloneAttributes(s->attributes()));
  }
  if (const auto* s = CastTo<AstCaseSelector>(n)) return b.Create<AstCaseSelector>(src, expr(s->expression()));
  if (const auto* s = CastTo<AstCaseStatement>(n)) {
    CaseSelectorList selectors;
    CloneNodeList(selectors, s->selectors());
    return b.Create<AstCaseStatement>(src, std::move(selectors), Clone(s->body()));
  }
  if (const auto* s = CastTo<AstSwitchStatement>(n)) {
    CaseStatementList cases;
    CloneNodeList(cases, s->cases());
    // The attributes of the switch and those of its body are separate lists, each with its own
    // edits; their order in this call must match the constructor.
    return b.Create<AstSwitchStatement>(src, expr(s->selector()), std::move(cases), CloneAttributes(s->attributes()),
                                        CloneAttributes(s->body_attributes()));
  }
  if (const auto* s = CastTo<AstIfStatement>(n)) {
    // An else branch that is itself an if statement comes back through this branch, so a whole
    // else-if chain is copied link by link.
    return b.Create<AstIfStatement>(src, expr(s->condition()), Clone(s->body()), Clone(s->else_statement()),
                                    CloneAttributes(s->attributes()));
  }
  if (const auto* s = CastTo<AstWhileStatement>(n)) {
    return b.Create<AstWhileStatement>(src, expr(s->condition()), Clone(s->body()), CloneAttributes(s->attributes()));
  }
  if (const auto* s = CastTo<AstReturnStatement>(n)) return b.Create<AstReturnStatement>(src, expr(s->value()));
  if (const auto* s = CastTo<AstBreakIfStatement>(n)) return b.Create<AstBreakIfStatement>(src, expr(s->condition()));
  if (const auto* s = CastTo<AstAssignmentStatement>(n)) {
    return b.Create<AstAssignmentStatement>(src, expr(s->lhs()), expr(s->rhs()));
  }
  if (const auto* s = CastTo<AstCompoundAssignmentStatement>(n)) {
    return b.Create<AstCompoundAssignmentStatement>(src, expr(s->lhs()), expr(s->rhs()), s->op());
  }
  if (const auto* s = CastTo<AstIncrementDecrementStatement>(n)) {
    return b.Create<AstIncrementDecrementStatement>(src, expr(s->lhs()), s->increment());
  }
  // Serves assertions inside functions and at module level alike, since CloneModule accepts the
  // same class.
  if (const auto* s = CastTo<AstConstAssert>(n)) return b.Create<AstConstAssert>(src, expr(s->condition()));
  // Declarations.
  if (const auto* v = CastTo<AstVar>(n)) {
    // Address space and access are expression nodes here, so expression rules and symbol renaming
    // reach them as well as the type and initializer.
    return b.Create<AstVar>(src, ident(v->name()), expr(v->type()), expr(v->address_space()), expr(v->access()),
                            expr(v->initializer()), CloneAttributes(v->attributes()));
  }
  if (const auto* v = CastTo<AstConst>(n)) {
    return b.Create<AstConst>(src, ident(v->name()), expr(v->type()), expr(v->initializer()),
                              CloneAttributes(v->attributes()));
  }
  if (const auto* v = CastTo<AstOverride>(n)) {
    return b.Create<AstOverride>(src, ident(v->name()), expr(v->type()), expr(v->initializer()),
                                 CloneAttributes(v->attributes()));
  }
  if (const auto* v = CastTo<AstLet>(n)) {
    return b.Create<AstLet>(src, ident(v->name()), expr(v->type()), expr(v->initializer()));
  }
  if (const auto* v = CastTo<AstParameter>(n)) {
    return b.Create<AstParameter>(src, ident(v->name()), expr(v->type()), CloneAttributes(v->attributes()));
  }
  if (const auto* m = CastTo<AstStructMember>(n)) {
    return b.Create<AstStructMember>(src, ident(m->name()), expr(m->type()), CloneAttributes(m->attributes()));
  }
  if (const auto* f = CastTo<AstFunction>(n)) {
    ParameterList parameters;
    CloneNodeList(parameters, f->parameters());
    // The name resolves through the same symbol map as the identifiers that refer to the function,
    // so declaration and calls agree whichever is copied first.
    return b.Create<AstFunction>(src, ident(f->name()), std::move(parameters), expr(f->return_type()),
                                 Clone(f->body()), CloneAttributes(f->attributes()),
                                 CloneAttributes(f->return_type_attributes()));
  }
  if (const auto* s = CastTo<AstStruct>(n)) {
    StructMemberList members;
    // Member edits are applied here; a struct whose members are all removed is still created, with
    // an empty list.
    CloneNodeList(members, s->members());
    return b.Create<AstStruct>(src, ident(s->name()), std::move(members), CloneAttributes(s->attributes()));
  }
  if (const auto* a = CastTo<AstAlias>(n)) {
    return b.Create<AstAlias>(src, ident(a->name()), expr(a->type()), CloneAttributes(a->attributes()));
  }
  if (const auto* e = CastTo<AstExtension>(n)) return b.Create<AstExtension>(src, e->extension());
  if (const auto* e = CastTo<AstEnable>(n)) {
    ExtensionList extensions;
    CloneNodeList(extensions, e->extensions());
    return b.Create<AstEnable>(src, std::move(extensions));
  }
  if (const auto* d = CastTo<AstDiagnosticDirective>(n)) return b.Create<AstDiagnosticDirective>(src, control(d->control()));
  // A node class added to the tree needs its own branch above. Without one it ends here, and its
  // parent or list receives null in its place.
  SHC_ICE() << "the clone context cannot copy a node of class " << n->ClassName();
  return nullptr;
}

}  // namespace shc
