// Uniformity violation reports: the path from a RequiredToBeUniform node to the non-uniform source
// becomes one diagnostic at the pass's severity and a chain of notes (the call that needs
// uniformity, where control flow became non-uniform, what the non-uniform value is). A requirement
// on a user function's parameter is first reported inside that function.

#include <string>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/resolver/uniformity.h"

namespace shc::uniformity {

namespace {

// A rule severity other than kError and kWarning comes out as a note, so a violation at that level
// can never stop compilation through this mapping.
DiagnosticSeverity SeverityOf(RuleSeverity severity) {
  switch (severity) {
    case RuleSeverity::kError: return DiagnosticSeverity::kError;
    case RuleSeverity::kWarning: return DiagnosticSeverity::kWarning;
    default: return DiagnosticSeverity::kNote;  // info: reported like the other rules' infos
  }
}

std::string CalleeName(const AstCallExpression* call) {
  return SymbolName(call->target()->identifier()->symbol());
}

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// The kind of storage reading which may give a non-uniform value, for messages.
std::string_view StorageKind(AddressSpace space) {
  // Each string ends in a space because ReadingFrom puts the quoted name right behind it. For an
  // address space not listed here the text is empty and the message reads: reading from 'x' may
  // result in a non-uniform value.
  switch (space) {
    case AddressSpace::kPrivate: return "module-scope private variable ";
    case AddressSpace::kStorage: return "read_write storage buffer ";
    case AddressSpace::kWorkgroup: return "workgroup storage variable ";
    default: return "";
  }
}

std::string ReadingFrom(AddressSpace space, const std::string& name) {
  return "reading from " + std::string(StorageKind(space)) + Quoted(name) + " may result in a non-uniform value";
}

}  // namespace

// Edges run from a node to what it depends on. Traverse starts at the node for this severity and
// leaves in visited_from the node each one was reached from, so the path is read backwards, from
// source to requirement. For an argument of a user function the method first calls itself on the
// callee, with the callee's parameter node as the source. The deepest function is therefore
// reported first and the callers add their notes on the way back.
void Analysis::ReportViolation(FunctionRecord& record, Node* source, RuleSeverity severity) {
  Node* required = record.RequiredToBeUniform(severity);
  // Marks of an earlier traversal would mix two paths, so they are cleared before each new start.
  record.ResetVisited();
  record.Traverse(required);
  // The walk below needs at least one edge between the two nodes: if source were the requirement
  // itself, no node could serve as the cause.
  if (!source || !record.Reached(source) || source == required) {
    SHC_ICE() << "the non-uniform source of a violation was not reached";
    return;
  }
  // The node on the path that is directly required to be uniform.
  Node* cause = source;
  while (cause->visited_from && cause->visited_from != required) cause = cause->visited_from;
  // For a path required, A, B, source the loop above passes B and stops at A, whose visited_from
  // is required. If source hangs directly below required, it is the cause itself. The messages
  // name the called function or point at its argument, so the cause must have a call as its
  // syntax.
  const auto* call = CastTo<AstCallExpression>(cause->syntax);
  if (!call) {
    SHC_ICE() << "a uniformity requirement that does not come from a call";
    return;
  }
  const auto* semantic = CastTo<SemanticCall>(ValueOf(call));
  const SemanticNode* target = semantic ? semantic->target : nullptr;
  // The node that depends directly on source. Its syntax is the place in this function where the
  // non-uniformity enters, which is what the closing note describes.
  Node* const source_from = source->visited_from;

  if (cause->kind == NodeKind::kArgumentValue || cause->kind == NodeKind::kArgumentContents) {
    bool reported_inside = false;
    if (const auto* function = CastTo<SemanticFunction>(target)) {
      FunctionRecord* callee = RecordOf(function->declaration);
      if (callee && cause->argument_index < callee->parameters.size()) {
        // The source handed down matches the kind of argument: the parameter's value node for a
        // plain argument, input_contents for the data behind a pointer. Both belong to the
        // callee's graph, so the inner report walks that graph and not this one.
        const ParameterRecord& parameter = callee->parameters[cause->argument_index];
        ReportViolation(*callee,
                        cause->kind == NodeKind::kArgumentValue ? parameter.value : parameter.input_contents,
                        severity);
        reported_inside = true;
      } else {
        SHC_ICE() << "a requirement on a parameter the callee does not have";
      }
    }
    std::string text = "possibly non-uniform value passed here";
    if (cause->kind == NodeKind::kArgumentContents) text = "possibly non-uniform value passed via pointer here";
    // An index past the argument list selects the whole call, so the diagnostic still has a
    // location and nothing beyond the list is read.
    const AstNode* argument =
        cause->argument_index < call->arguments().size() ? call->arguments()[cause->argument_index] : call;
    // One violation gives one diagnostic at the rule's severity. If f passes v to g, and g passes
    // it to a builtin that needs it uniform, the error appears inside g and the line in f is a
    // note. If f calls the builtin directly, nothing was reported inside and the line in f is the
    // error.
    AddDiagnostic(reported_inside ? DiagnosticSeverity::kNote : SeverityOf(severity), text, argument);
    NoteNonUniformSource(source_from);
    return;
  }

  // The requirement is on the call site.
  const AstCallExpression* innermost = InnermostRequiringCall(call, severity);
  AddDiagnostic(SeverityOf(severity),
                Quoted(CalleeName(innermost)) + " must only be called from uniform control flow", innermost);
  if (innermost != call) {
    // Whether the builtin call lies in a function the callee calls, rather than in the callee.
    bool indirect = true;
    if (const auto* function = CastTo<SemanticFunction>(target)) {
      if (const auto* inner = CastTo<SemanticCall>(ValueOf(innermost))) {
        // Say main calls f. If the body of f holds the builtin call, the functions match and the
        // note says "requires". If f calls g and g holds it, they differ and the note says
        // "indirectly requires". Without a statement to compare, the wording stays indirect.
        indirect = !inner->statement || inner->statement->function != function;
      }
    }
    AddDiagnostic(DiagnosticSeverity::kNote,
                  Quoted(record.name) + " calls " + Quoted(CalleeName(call)) + " here, which " +
                      (indirect ? "indirectly " : "") + "requires uniform control flow",
                  call);
  }
  // Where control flow became non-uniform: the first branch condition on the way from the cause.
  record.ResetVisited();
  // Starting at the cause makes the visited_from chain of source lead back to this call.
  record.Traverse(cause);
  if (!record.Reached(source) || !source->visited_from) {
    SHC_ICE() << "the non-uniform source was not reached from the call";
    return;
  }
  // The walk goes from the source towards the call and stops at the first node marked
  // affects_control_flow. Among nested branches it therefore names the one nearest the source, not
  // the one directly around the call. If the chain holds no such node, this note is left out.
  for (const Node* n = source->visited_from; n; n = n->visited_from) {
    if (n->affects_control_flow) {
      AddDiagnostic(DiagnosticSeverity::kNote, "control flow depends on possibly non-uniform value", n->syntax);
      break;
    }
  }
  NoteNonUniformSource(source->visited_from);
}

// Picks the wording from the class of the node's syntax. The order of the tests matters:
// identifiers and calls are expressions too, so the general expression case has to come after
// them.
void Analysis::NoteNonUniformSource(const Node* node) {
  if (!node) {
    SHC_ICE() << "no node for the non-uniform source";
    return;
  }
  const AstNode* syntax = node->syntax;
  if (!syntax) {
    SHC_ICE() << "a non-uniform source without syntax";
    return;
  }
  if (const auto* identifier = CastTo<AstIdentifierExpression>(syntax)) {
    const std::string name = SymbolName(identifier->identifier()->symbol());
    const auto* user = CastTo<SemanticVariableUser>(ValueOf(identifier));
    const SemanticVariable* variable = user ? user->variable : nullptr;
    if (const auto* parameter = CastTo<SemanticParameter>(variable)) {
      std::string prefix = "parameter ";
      // The first builtin or location attribute in the list decides the prefix, and other
      // attributes are passed over. A location input uv of main gives: user-defined input 'uv' of
      // 'main' may be non-uniform.
      for (const AstAttribute* attribute : parameter->declaration->attributes()) {
        if (IsExactClass<AstBuiltinAttribute>(attribute)) {
          prefix = "builtin value ";
          break;
        }
        if (IsExactClass<AstLocationAttribute>(attribute)) {
          prefix = "user-defined input ";
          break;
        }
      }
      std::string function = parameter->owner && parameter->owner->declaration
                                 ? SymbolName(parameter->owner->declaration->name()->symbol())
                                 : std::string();
      AddDiagnostic(DiagnosticSeverity::kNote,
                    prefix + Quoted(name) + " of " + Quoted(function) + " may be non-uniform", identifier);
    } else {
      // An identifier that did not resolve to a variable is treated as kUndefined and described
      // without a storage kind.
      AddDiagnostic(DiagnosticSeverity::kNote,
                    ReadingFrom(variable ? variable->address_space : AddressSpace::kUndefined, name), identifier);
    }
    return;
  }
  if (const auto* call = CastTo<AstCallExpression>(syntax)) {
    const std::string callee = Quoted(CalleeName(call));
    const AstNode* argument =
        node->argument_index < call->arguments().size() ? call->arguments()[node->argument_index] : call;
    // Several nodes can share one call expression as their syntax. The kind tells which part of
    // the call is meant: a value going in, the memory behind a pointer going in, that memory after
    // the call, or the result.
    switch (node->kind) {
      case NodeKind::kArgumentValue:
        AddDiagnostic(DiagnosticSeverity::kNote,
                      "passing non-uniform value to " + callee + " may produce a non-uniform result",
                      argument);
        return;
      case NodeKind::kArgumentContents: {
        const SemanticValueExpression* value = ValueOf(argument);
        const SemanticVariable* root = value ? value->root_identifier : nullptr;
        // This note is placed on the declaration of the variable the pointer leads back to, not on
        // the argument.
        if (root && root->declaration) {
          AddDiagnostic(DiagnosticSeverity::kNote,
                        ReadingFrom(root->address_space, SymbolName(root->declaration->name()->symbol())),
                        root->declaration);
        } else {
          SHC_ICE() << "pointer argument without a root variable";
        }
        return;
      }
      case NodeKind::kPointerArgumentResult:
        AddDiagnostic(DiagnosticSeverity::kNote,
                      "pointer contents may become non-uniform after calling " + callee, argument);
        return;
      case NodeKind::kReturnValue:
        AddDiagnostic(DiagnosticSeverity::kNote, "return value of " + callee + " may be non-uniform", call);
        return;
      case NodeKind::kRegular: break;
    }
    SHC_ICE() << "a call node of kind " << static_cast<uint32_t>(node->kind) << " as a non-uniform source";
    return;
  }
  if (const auto* declaration = CastTo<AstVariable>(syntax)) {
    const auto* variable = CastTo<SemanticVariable>(Semantic(declaration));
    AddDiagnostic(DiagnosticSeverity::kNote,
                  ReadingFrom(variable ? variable->address_space : AddressSpace::kUndefined,
                              SymbolName(declaration->name()->symbol())),
                  declaration);
    return;
  }
  if (IsInstanceOf<AstExpression>(syntax)) {
    AddDiagnostic(DiagnosticSeverity::kNote, "result of expression may be non-uniform", syntax);
    return;
  }
  SHC_ICE() << "unexpected non-uniform source " << syntax->ClassName();
}

// Looks up the callee's node for this severity and moves on to the first call that node requires
// to be in uniform control flow. If a calls b and b calls a derivative builtin, two steps lead
// from a call of a to the builtin call. The search ends early, with the call reached so far, when
// the callee has no record or requires no call site.
const AstCallExpression* Analysis::InnermostRequiringCall(const AstCallExpression* call, RuleSeverity severity) {
  // Each step goes one call deeper; a callee is analysed before its callers, so the chain ends.
  for (size_t depth = 0; depth < functions_.size() + 1; ++depth) {
    const auto* semantic = CastTo<SemanticCall>(ValueOf(call));
    const auto* function = semantic ? CastTo<SemanticFunction>(semantic->target) : nullptr;
    if (!function) return call;  // a builtin carries the requirement itself
    FunctionRecord* callee = RecordOf(function->declaration);
    if (!callee) return call;
    const AstCallExpression* next = nullptr;
    // Argument nodes also have the call as their syntax, so kRegular separates a requirement on
    // the call site from one on an argument. The exact class test is what makes the static_cast
    // below valid.
    for (const Node* edge : callee->RequiredToBeUniform(severity)->edges) {
      if (edge->kind == NodeKind::kRegular && IsExactClass<AstCallExpression>(edge->syntax)) {
        next = static_cast<const AstCallExpression*>(edge->syntax);
        break;
      }
    }
    if (!next) return call;
    call = next;
  }
  return call;
}

}  // namespace shc::uniformity
