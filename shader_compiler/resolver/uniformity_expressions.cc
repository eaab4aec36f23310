// The uniformity analysis of expressions, assignment targets and calls. Expressions are walked
// with an explicit stack, so that the depth of a shader's expressions never becomes the depth of
// the compiler's own stack.

#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/overload/builtin_table.h"
#include "shader_compiler/resolver/uniformity.h"
#include "shader_compiler/sem/queries.h"

namespace shc::uniformity {

namespace {

// These two built-ins have the same value for every invocation of a workgroup, so reading them
// cannot by itself make a value non-uniform; any other built-in value is treated as possibly
// non-uniform.
bool IsUniformBuiltinValue(BuiltinValue value) {
  return value == BuiltinValue::kWorkgroupId || value == BuiltinValue::kNumWorkgroups;
}

}  // namespace

// Returns the control-flow node that holds after the expression and the node of its value. Each
// frame is visited first with step 0, when it either sets `last` at once or pushes its first
// child, and again whenever a child has finished and left its result in `last`. Children are
// pushed one at a time, in evaluation order, because the control flow of one operand is the
// starting point of the next. `load` says that the expression is read through, so that the
// variable at its base must contribute its stored value and not just its reference or pointer.
ExpressionResult Analysis::AnalyzeExpression(Node* cf, const AstExpression* expression, bool load) {
  FunctionRecord& record = *current_;
  std::vector<ExpressionFrame>& stack = expression_stack_;
  std::vector<CallState>& calls = call_states_;
  // Both stacks are members shared by all calls of this method, so a walk started inside another
  // would mix its frames with the unfinished ones and take over their results.
  // AnalyzeAssignmentTarget therefore starts its walks one after another.
  if (!stack.empty()) {
    SHC_ICE() << "the expression walk was started twice";
    return {cf, record.may_be_non_uniform};
  }
  stack.push_back({expression, load, cf, 0, nullptr, 0});
  ExpressionResult last{cf, cf};

  while (!stack.empty()) {
    const size_t top = stack.size() - 1;
    const AstExpression* e = stack[top].expression;
    if (stack[top].step == 0) {
      if (!e) {
        SHC_ICE() << "null expression in the uniformity analysis";
        last = {stack[top].cf, record.may_be_non_uniform};
        stack.pop_back();
        continue;
      }
      // A load of a memory view reaches down to the variable at its root.
      const SemanticValueExpression* value = nullptr;
      if (IsInstanceOfAny<AstIdentifierExpression, AstAccessorExpression, AstUnaryOpExpression>(e)) {
        bool loaded = false;
        value = ValueOf(e, &loaded);
        // Set on the frame before it is copied below, so that the copy carries the load on to the
        // object or operand. For `a[i]` read as a value, the base `a` is then analysed with load
        // true, while `i` is pushed with load false and finds its own load when it is visited.
        if (loaded) stack[top].load = true;
      }
      // A copy, not a reference: the pushes below may reallocate the stack while its fields are
      // still needed.
      const ExpressionFrame f = stack[top];
      stack[top].step = 1;
      if (const auto* binary = CastTo<AstBinaryExpression>(e)) {
        stack.push_back({binary->lhs(), false, f.cf, 0, nullptr, 0});
      } else if (const auto* bitcast = CastTo<AstBitcastExpression>(e)) {
        stack.push_back({bitcast->operand(), false, f.cf, 0, nullptr, 0});
      } else if (const auto* call = CastTo<AstCallExpression>(e)) {
        const size_t count = call->arguments().size();
        CallState& state = calls.emplace_back();
        state.call = call;
        state.arguments.Resize(count);
        state.contents.Resize(count);
        state.cf = f.cf;
        state.next = 0;
        // Kept as an index because a call nested in an argument adds its own state to the vector,
        // which can move this one. Nested calls finish and pop first, so the state is the last
        // entry again when this call completes.
        stack[top].call = calls.size() - 1;
        if (count > 0) {
          stack.push_back({call->arguments()[0], false, f.cf, 0, nullptr, 0});
        } else {
          // Without arguments no child will bring control back to this frame, so the call is
          // completed here, with the control flow it started from.
          last = FinishCall(calls.back());
          calls.pop_back();
          stack.pop_back();
        }
      } else if (const auto* identifier = CastTo<AstIdentifierExpression>(e)) {
        last = {f.cf, IdentifierValue(f.cf, identifier, value, f.load)};
        stack.pop_back();
      } else if (const auto* index = CastTo<AstIndexAccessorExpression>(e)) {
        stack.push_back({index->object(), f.load, f.cf, 0, nullptr, 0});
      } else if (IsInstanceOf<AstLiteralExpression>(e)) {
        // A literal adds no dependency of its own: its value is as uniform as the control flow
        // that reaches it, so the control-flow node serves as the value node too.
        last = {f.cf, f.cf};
        stack.pop_back();
      } else if (const auto* member = CastTo<AstMemberAccessorExpression>(e)) {
        stack.push_back({member->object(), f.load, f.cf, 0, nullptr, 0});
      } else if (const auto* unary = CastTo<AstUnaryOpExpression>(e)) {
        stack.push_back({unary->operand(), f.load, f.cf, 0, nullptr, 0});
      } else {
        SHC_ICE() << "unexpected expression " << e->ClassName() << " in the uniformity analysis";
        last = {f.cf, record.may_be_non_uniform};
        stack.pop_back();
      }
      continue;
    }

    // A child has given its result in `last`.
    ExpressionFrame& f = stack[top];
    if (const auto* binary = CastTo<AstBinaryExpression>(e)) {
      const bool short_circuit = binary->op() == BinaryOp::kLogicalAnd || binary->op() == BinaryOp::kLogicalOr;
      if (f.step == 1) {
        f.step = 2;
        Node* right_cf = last.cf;
        if (short_circuit) {
          // The right operand runs only for some values of the left one, so it is analysed under a
          // new control-flow node that depends on the left value. In `a && f()`, a requirement on
          // the control flow of the call to `f` thus reaches the value of `a`.
          Node* s = record.CreateNode(binary);
          s->affects_control_flow = true;
          s->AddEdge(last.value);
          right_cf = s;
        } else {
          f.saved = last.value;
        }
        stack.push_back({binary->rhs(), false, right_cf, 0, nullptr, 0});
        continue;
      }
      if (short_circuit) {
        // Control flow after a short-circuiting expression is the one before it.
        last = {f.cf, last.value};
      } else {
        Node* r = record.CreateNode(binary);
        r->AddEdge(f.saved);
        r->AddEdge(last.value);
        last = {last.cf, r};
      }
      stack.pop_back();
    } else if (const auto* call = CastTo<AstCallExpression>(e)) {
      CallState& state = calls[f.call];
      const size_t i = state.next;
      Node* a = record.CreateNode(call, NodeKind::kArgumentValue, static_cast<uint32_t>(i));
      a->AddEdge(last.value);
      // The value node `a` covers the pointer itself; what it points at gets a second node,
      // because a callee may restrict one and not the other. The contents are looked up now, so
      // they are those current when this argument has been evaluated, before later arguments are
      // analysed. The edge to `a` makes the contents depend on which pointer was passed as well.
      const SemanticValueExpression* argument = ValueOf(call->arguments()[i]);
      if (argument && IsInstanceOf<PointerType>(argument->type)) {
        Node* p = record.CreateNode(call, NodeKind::kArgumentContents, static_cast<uint32_t>(i));
        ContentsOfRoot(p, argument->root_identifier);
        p->AddEdge(a);
        state.contents[i] = p;
      }
      state.arguments[i] = a;
      // The next argument starts from the control flow this one ended with, and after the last
      // argument this is the control flow the call itself runs under.
      state.cf = last.cf;
      state.next = i + 1;
      if (state.next < call->arguments().size()) {
        Node* next_cf = state.cf;
        stack.push_back({call->arguments()[state.next], false, next_cf, 0, nullptr, 0});
        continue;
      }
      last = FinishCall(state);
      calls.pop_back();
      stack.pop_back();
    } else if (const auto* index = CastTo<AstIndexAccessorExpression>(e)) {
      if (f.step == 1) {
        // Step 1 means the object has finished. Its value is put aside because analysing the index
        // overwrites `last`; the result then depends on both, so a uniform array read at a
        // non-uniform index gives a non-uniform value.
        f.step = 2;
        f.saved = last.value;
        stack.push_back({index->index(), false, last.cf, 0, nullptr, 0});
        continue;
      }
      Node* r = record.CreateNode(nullptr);
      r->AddEdge(f.saved);
      r->AddEdge(last.value);
      last = {last.cf, r};
      stack.pop_back();
    } else {
      // Bitcasts, member accessors and unary operators take their operand's result.
      stack.pop_back();
    }
  }
  return last;
}

// The pointee contents of a pointer whose root is `root`: a module-scope variable that can be
// written is non-uniform, a local's current value otherwise.
Node* Analysis::ContentsOfRoot(Node* into, const SemanticVariable* root) {
  if (IsExactClass<SemanticGlobalVariable>(root)) {
    if (root->access != Access::kRead) into->AddEdge(current_->may_be_non_uniform);
  } else if (root) {
    into->AddEdge(current_->variables.Get(root));
  }
  return into;
}

// Makes a fresh node for each use of a variable, so the edges describe the state at this point of
// the function and stay as they are when the variable is assigned later.
Node* Analysis::IdentifierValue(Node* cf, const AstIdentifierExpression* expression,
                                const SemanticValueExpression* value, bool load) {
  FunctionRecord& record = *current_;
  Node* n = record.CreateNode(expression);
  const auto* user = CastTo<SemanticVariableUser>(value);
  if (!user || !user->variable) {
    SHC_ICE() << "identifier without a variable in the uniformity analysis";
    n->AddEdge(record.may_be_non_uniform);
    return n;
  }
  const SemanticVariable* variable = user->variable;
  if (const auto* parameter = CastTo<SemanticParameter>(variable)) {
    // Parameters of an entry point have no call site in the program whose arguments could be
    // checked, so their uniformity is decided from their built-in attributes alone.
    if (parameter->owner && parameter->owner->declaration && parameter->owner->declaration->Stage()) {
      n->AddEdge(IsUniformEntryPointParameter(parameter) ? cf : record.may_be_non_uniform);
      return n;
    }
    n->AddEdge(cf);
    Node* v = record.variables.Get(parameter);
    // For a pointer parameter the variable scopes hold the node of the pointee, which is the right
    // one when the use is loaded. When only the pointer is used, as in passing `p` on to another
    // function, the parameter's value node is taken instead, so that a requirement on the pointer
    // is not confused with one on its contents.
    if (IsInstanceOf<PointerType>(parameter->type) && !load && parameter->index < record.parameters.size()) {
      v = record.parameters[parameter->index].value;
    }
    n->AddEdge(v);
  } else if (const auto* global = CastTo<SemanticGlobalVariable>(variable)) {
    const bool writable = IsExactClass<AstVar>(global->declaration) && global->access != Access::kRead;
    // Only the stored value of a writable module-scope variable may differ between invocations.
    // Naming it without a load, as in `&v`, or using a constant or a read-only variable depends on
    // control flow alone.
    n->AddEdge(writable && load ? record.may_be_non_uniform : cf);
  } else if (IsExactClass<SemanticLocalVariable>(variable)) {
    n->AddEdge(cf);
    Node* v = record.variables.Get(variable);
    // A `let` holding a pointer contributes its own value in either case, which covers indices
    // used to form the pointer; a load through it adds the current contents of the variable at its
    // root.
    if (IsInstanceOf<PointerType>(user->type)) {
      if (load) ContentsOfRoot(n, user->root_identifier);
      n->AddEdge(v);
    } else if (!(IsInstanceOf<ReferenceType>(user->type) && !load)) {
      n->AddEdge(v);
    }
  } else {
    SHC_ICE() << "unexpected variable " << variable->ClassName() << " in the uniformity analysis";
    n->AddEdge(record.may_be_non_uniform);
  }
  return n;
}

// A parameter of structure type counts as uniform only as a whole: one member that is not a
// uniform built-in makes every use of the parameter non-uniform. With the members workgroup_id and
// num_workgroups the result is true; adding a @location member or another built-in makes it false.
bool Analysis::IsUniformEntryPointParameter(const SemanticParameter* parameter) {
  // The value of the first @builtin among `attributes`, when it is one of the uniform inputs.
  auto uniform_builtin = [&](std::span<const AstAttribute* const> attributes) {
    for (const AstAttribute* attribute : attributes) {
      if (!IsExactClass<AstBuiltinAttribute>(attribute)) continue;
      const auto* value = CastTo<SemanticBuiltinValueExpression>(
          Semantic(static_cast<const AstBuiltinAttribute*>(attribute)->expression()));
      return value && IsUniformBuiltinValue(value->Value());
    }
    return false;
  };
  if (const auto* type = CastTo<StructType>(parameter->type)) {
    // The map is built once from the module's type declarations and then serves all functions this
    // object analyses.
    if (!structs_) {
      structs_.emplace();
      for (const AstTypeDecl* declaration : builder_->Module().type_decls()) {
        if (const auto* structure = CastTo<SemanticStruct>(Semantic(declaration))) {
          structs_->emplace(structure->type, structure);
        }
      }
    }
    auto found = structs_->find(type);
    if (found == structs_->end()) return false;
    for (const SemanticStructMember* member : found->second->members) {
      if (!member->declaration || !uniform_builtin(member->declaration->attributes())) return false;
    }
    return true;
  }
  return parameter->declaration && uniform_builtin(parameter->declaration->attributes());
}

// Tells whether a store through the pointer leaves part of the root variable untouched, in which
// case the old value must still count. With `let p = &a[0]; let q = &*p;`, the target `*q` leads
// to the initializer `&*p`, then to `p`, then to `&a[0]`, and gives true; with `let p = &a;` it
// gives false.
bool Analysis::IsPartialPointer(const AstUnaryOpExpression* indirection) const {
  const AstExpression* pointer = indirection->operand();
  // Follows `&x`, `&*p` and lets holding pointers back to the view the pointer was taken of; the
  // chain is as long as the program's lets, each followed once.
  for (size_t step = 0; pointer && step < 1u << 20; ++step) {
    if (const auto* unary = CastTo<AstUnaryOpExpression>(pointer)) {
      if (unary->op() == UnaryOp::kAddressOf) {
        const AstExpression* view = unary->operand();
        if (IsExactClass<AstIdentifierExpression>(view)) return false;
        const auto* inner = CastTo<AstUnaryOpExpression>(view);
        if (inner && inner->op() == UnaryOp::kIndirection) {
          pointer = inner->operand();
          continue;
        }
        return true;  // the address of an element or member
      }
      return false;
    }
    if (IsExactClass<AstIdentifierExpression>(pointer)) {
      const auto* user = CastTo<SemanticVariableUser>(ValueOf(pointer));
      const SemanticVariable* variable = user ? user->variable : nullptr;
      // Only a `let` can be followed, because it keeps the pointer of its initializer for its
      // whole life.
      if (variable && IsExactClass<SemanticLocalVariable>(variable) && IsExactClass<AstLet>(variable->declaration) &&
          variable->declaration->initializer()) {
        pointer = variable->declaration->initializer();
        continue;
      }
      return false;  // pointer parameters point at whole variables
    }
    return false;
  }
  return false;
}

// Returns the node for the value the root variable will have after the store, with the control
// flow after the target's index expressions and the root itself. The new node is not recorded as
// the variable's current value here. `partial` may already be true on entry; any accessor on the
// way down sets it as well.
TargetResult Analysis::AnalyzeAssignmentTarget(Node* cf, const AstExpression* target, bool partial) {
  FunctionRecord& record = *current_;
  // Down the accessors to the base of the target; index expressions are analysed afterwards, the
  // innermost first.
  InlineVector<const AstIndexAccessorExpression*, 8> indices;
  const AstExpression* e = target;
  while (e) {
    if (const auto* index = CastTo<AstIndexAccessorExpression>(e)) {
      indices.Push(index);
      partial = true;
      e = index->object();
    } else if (const auto* member = CastTo<AstMemberAccessorExpression>(e)) {
      partial = true;
      e = member->object();
    } else if (const auto* unary = CastTo<AstUnaryOpExpression>(e); unary && unary->op() != UnaryOp::kIndirection) {
      e = unary->operand();
    } else {
      break;
    }
  }
  // This stands as it is for module-scope variables: their contents are not tracked by assignment,
  // so there is no root to update and the value stays MayBeNonUniform.
  TargetResult result{cf, record.may_be_non_uniform, nullptr};
  if (const auto* identifier = CastTo<AstIdentifierExpression>(e)) {
    const auto* user = CastTo<SemanticVariableUser>(ValueOf(identifier));
    const SemanticVariable* variable = user ? user->variable : nullptr;
    if (IsExactClass<SemanticGlobalVariable>(variable)) {
      // result stays (cf, MayBeNonUniform, none)
    } else if (IsExactClass<SemanticLocalVariable>(variable)) {
      Node* w = record.CreateNode(nullptr);
      Node* old = record.variables.Get(variable);
      // A store to the whole variable drops its history, so `x = 1` can make `x` uniform again. A
      // store to `x.y` or `x[i]` leaves the rest in place, so the new node keeps depending on the
      // old one.
      if (old && partial) w->AddEdge(old);
      result = {cf, w, variable};
    } else {
      SHC_ICE() << "unexpected assignment target " << (variable ? variable->ClassName() : "without a variable");
    }
  } else if (const auto* unary = CastTo<AstUnaryOpExpression>(e)) {
    const SemanticValueExpression* value = ValueOf(unary);
    const SemanticVariable* root = value ? value->root_identifier : nullptr;
    Node* d = record.CreateNode(nullptr);
    Node* old = root ? record.variables.Get(root) : nullptr;
    // Both forms of a partial store count: accessors applied after the indirection, as in
    // `(*p).x`, and a whole `*p` whose pointer was itself taken of an element or member.
    if (old && (partial || IsPartialPointer(unary))) d->AddEdge(old);
    result = {cf, d, root};
  } else {
    SHC_ICE() << "unexpected assignment target " << (e ? e->ClassName() : "null");
  }
  // The walk down met the outermost index first, so for `a[i][j]` the list holds j, i and is read
  // backwards. Each index value becomes a dependency of the new value, because a non-uniform index
  // makes invocations write different elements.
  for (size_t i = indices.size(); i-- > 0;) {
    const ExpressionResult index = AnalyzeExpression(result.cf, indices[i]->index(), false);
    result.value->AddEdge(index.value);
    result.cf = index.cf;
  }
  return result;
}

// Connects a call whose arguments are all analysed. `k` stands for control flow at the call, `x`
// for control flow after it and `r` for the returned value; `r` reaches `k` through `x`, so a call
// under non-uniform control flow returns a non-uniform value. The callee's influence comes from
// its tags, not from its graph, which is why its record must be complete before any caller is
// analysed.
ExpressionResult Analysis::FinishCall(CallState& state) {
  FunctionRecord& record = *current_;
  const AstCallExpression* call = state.call;
  Node* k = record.CreateNode(call);
  k->AddEdge(state.cf);
  Node* r = record.CreateNode(call, NodeKind::kReturnValue);
  Node* x = record.CreateNode(call);

  CallSiteTag call_site = CallSiteTag::kNoRestriction;
  RuleSeverity call_site_severity = RuleSeverity::kError;
  FunctionTag function_tag = FunctionTag::kNoRestriction;
  const FunctionRecord* callee = nullptr;
  bool uniform_load = false;

  const auto* semantic = CastTo<SemanticCall>(ValueOf(call));
  const SemanticNode* target = semantic ? semantic->target : nullptr;
  if (const auto* builtin = CastTo<SemanticBuiltinFn>(target)) {
    const UniformityGroup group = builtin->overload ? builtin->overload->Uniformity() : UniformityGroup::kNone;
    uniform_load = builtin->builtin == static_cast<uint32_t>(BuiltinFn::kWorkgroupUniformLoad);
    if (group == UniformityGroup::kBarrier || uniform_load) {
      call_site = CallSiteTag::kRequiredToBeUniform;
    } else if (group == UniformityGroup::kDerivative || group == UniformityGroup::kSubgroup) {
      const DiagnosticRuleName rule{"", group == UniformityGroup::kDerivative ? "derivative_uniformity"
                                                                               : "subgroup_uniformity"};
      const std::optional<RuleSeverity> severity =
          DiagnosticSeverityAt(builder_->Semantics(), builder_->Semantic(), call, rule);
      // A severity of off, or none at all, drops only the requirement on the call site. The
      // function tag below is set regardless, since the result may differ between invocations
      // whether or not the rule is reported.
      if (severity && *severity != RuleSeverity::kOff) {
        call_site = CallSiteTag::kRequiredToBeUniform;
        call_site_severity = *severity;
      }
      function_tag = FunctionTag::kReturnValueMayBeNonUniform;
    } else if (group == UniformityGroup::kNonUniform) {
      function_tag = FunctionTag::kReturnValueMayBeNonUniform;
    } else if (builtin->builtin == static_cast<uint32_t>(BuiltinFn::kTextureLoad)) {
      // Texels of a read-write storage texture can change while the shader runs, so the loaded
      // value may be non-uniform even with uniform coordinates; for other textures the result
      // depends on the arguments and control flow.
      const auto* texture = builtin->parameters.empty() ? nullptr : CastTo<StorageTextureType>(builtin->parameters[0]);
      if (texture && texture->access() == Access::kReadWrite) function_tag = FunctionTag::kReturnValueMayBeNonUniform;
    }
  } else if (const auto* function = CastTo<SemanticFunction>(target)) {
    callee = RecordOf(function->declaration);
    if (!callee) {
      SHC_ICE() << "a call of a function not analysed yet";
    } else {
      call_site = callee->call_site;
      call_site_severity = callee->call_site_severity;
      function_tag = callee->function_tag;
    }
  } else if (!IsInstanceOfAny<SemanticValueConstructor, SemanticValueConversion>(target)) {
    SHC_ICE() << "unexpected call target " << (target ? target->ClassName() : "none") << " in the uniformity analysis";
  }

  x->AddEdge(k);
  if (function_tag == FunctionTag::kReturnValueMayBeNonUniform) r->AddEdge(record.may_be_non_uniform);
  r->AddEdge(x);

  for (size_t i = 0; i < state.arguments.size(); ++i) {
    Node* a = state.arguments[i];
    Node* p = state.contents[i];
    if (callee) {
      if (i >= callee->parameters.size()) {
        SHC_ICE() << "a call with more arguments than its callee has parameters";
        break;
      }
      const ParameterRecord& q = callee->parameters[i];
      // The callee's requirements become the caller's: the argument, or its pointee, is hung on
      // this function's node of the same severity. If it leads to one of the caller's own
      // parameters, the requirement can be passed up to the next caller in turn.
      if (q.direct == ParameterTag::kValue) record.RequiredToBeUniform(q.direct_severity)->AddEdge(a);
      if (q.direct == ParameterTag::kContents) record.RequiredToBeUniform(q.direct_severity)->AddEdge(p);
      if (q.return_tag == ParameterTag::kValue) r->AddEdge(a);
      if (q.return_tag == ParameterTag::kContents) r->AddEdge(p);
      if (p) {
        // `y` is the pointee after the call. It depends on the old contents only when the callee
        // lists them among its sources, so a callee that overwrites the pointee with a uniform
        // value makes it uniform again.
        Node* y = record.CreateNode(call, NodeKind::kPointerArgumentResult, static_cast<uint32_t>(i));
        if (q.pointer_may_become_non_uniform) {
          y->AddEdge(record.may_be_non_uniform);
        } else {
          y->AddEdge(k);
          // A source's index in the callee is also the position of the matching argument here. If
          // `f(p, v)` stores `v` through `p`, parameter 0 lists `v` with index 1, and `y` gets an
          // edge to the node of argument 1.
          for (const SemanticParameter* source : q.pointer_value_sources) {
            if (source->index < state.arguments.size()) y->AddEdge(state.arguments[source->index]);
          }
          for (const SemanticParameter* source : q.pointer_contents_sources) {
            if (source->index < state.contents.size()) y->AddEdge(state.contents[source->index]);
          }
        }
        const SemanticValueExpression* argument = ValueOf(call->arguments()[i]);
        const SemanticVariable* root = argument ? argument->root_identifier : nullptr;
        if (!root) {
          SHC_ICE() << "a pointer argument without a root identifier";
        } else {
          // From here on, reads of the root variable in the caller see the result of the call.
          // Contents nodes made for the arguments earlier keep the value from before it.
          record.variables.Set(root, y);
        }
      }
    } else if (uniform_load) {
      // The pointer passed must itself be uniform, always as an error. The argument is not linked
      // to `r`, as the loaded value is the same for the whole workgroup.
      record.required_error->AddEdge(a);
    } else {
      r->AddEdge(a);
    }
  }
  // The edge goes to `k`, the control flow before the call, so a violation is found when that flow
  // depends on something non-uniform. The severity comes from the callee's record or the
  // diagnostic rule, and is error otherwise.
  if (call_site == CallSiteTag::kRequiredToBeUniform) record.RequiredToBeUniform(call_site_severity)->AddEdge(k);
  return {x, r};
}

}  // namespace shc::uniformity
