// What an expression is (a value, a type, a function, an enumerant, an unresolved name) and the
// errors for an expression of the wrong kind.

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/core/suggestion.h"
#include "shader_compiler/resolver/resolver.h"

namespace shc {

namespace {

std::string Quoted(Symbol symbol) { return "'" + SymbolName(symbol) + "'"; }

// "a value", "an address space".
std::string WithArticle(std::string_view word) {
  // The empty check must come first, because front() on an empty view is undefined. The choice
  // goes by the first letter alone and knows only lower-case vowels, so "address space" gives "an
  // address space" and "type" gives "a type".
  const bool vowel = !word.empty() && std::string_view("aeiou").find(word.front()) != std::string_view::npos;
  return std::string(vowel ? "an " : "a ") + std::string(word);
}

// Maps the exact class of a declaration to the word used in messages. A class outside the five
// listed falls back to "variable", so the result is never empty.
std::string_view VariableKindWord(const AstVariable* declaration) {
  if (IsExactClass<AstVar>(declaration)) return "var";
  if (IsExactClass<AstLet>(declaration)) return "let";
  if (IsExactClass<AstConst>(declaration)) return "const";
  if (IsExactClass<AstParameter>(declaration)) return "parameter";
  if (IsExactClass<AstOverride>(declaration)) return "override";
  return "variable";
}

// The expression a load or materialization stands for.
const SemanticNode* Unwrapped(const SemanticNode* node) {
  // Wrappers can be nested, so the loop peels one layer per turn and stops at the first node that
  // is neither a load nor a materialization.
  for (;;) {
    if (const auto* load = CastTo<SemanticLoad>(node)) {
      node = load->reference;
    } else if (const auto* materialized = CastTo<SemanticMaterialize>(node)) {
      node = materialized->expression;
    } else {
      return node;
    }
  }
}

}  // namespace

void SemanticLookup::AddError(std::string_view text, const Source& source) const {
  builder_->Diagnostics().AddError(DiagnosticSystem::kResolver, text, source);
}

void SemanticLookup::AddNote(std::string_view text, const Source& source) const {
  builder_->Diagnostics().AddNote(DiagnosticSystem::kResolver, text, source);
}

// Builds the noun phrase that opens a "cannot be used as" error. The first matching cast decides
// the wording, so the order of the tests matters.
std::string SemanticLookup::DescribeExpression(const SemanticExpression* expression) const {
  if (!expression) {
    SHC_ICE() << "no expression to describe";
    return {};
  }
  // Tested ahead of the general value case, so an expression that satisfies both is described by
  // keyword and name, such as "let 'x'", and not just by its type.
  if (const auto* user = CastTo<SemanticVariableUser>(expression)) {
    // Either pointer may be null here; the bare word "variable" then stands in, since there is no
    // keyword or name to show.
    const AstVariable* declaration = user->variable ? user->variable->declaration : nullptr;
    if (!declaration) return "variable";
    return std::string(VariableKindWord(declaration)) + " " + Quoted(declaration->name()->symbol());
  }
  if (const auto* value = CastTo<SemanticValueExpression>(expression)) {
    return "value of type '" + TypeDisplayName(value->type) + "'";
  }
  if (const auto* type = CastTo<SemanticTypeExpression>(expression)) {
    return "type '" + TypeDisplayName(type->type) + "'";
  }
  if (const auto* function = CastTo<SemanticFunctionExpression>(expression)) {
    return "function " + Quoted(function->function->declaration->name()->symbol());
  }
  auto named = [](std::string_view kind, std::string_view name) {
    return std::string(kind) + " '" + std::string(name) + "'";
  };
  if (const auto* builtin = CastTo<SemanticBuiltinFunctionExpression>(expression)) {
    return named("builtin function", BuiltinFnName(static_cast<BuiltinFn>(builtin->value)));
  }
  if (const auto* access = CastTo<SemanticAccessExpression>(expression)) {
    return named("access", AccessName(access->Value()));
  }
  if (const auto* space = CastTo<SemanticAddressSpaceExpression>(expression)) {
    return named("address space", AddressSpaceName(space->Value()));
  }
  if (const auto* value = CastTo<SemanticBuiltinValueExpression>(expression)) {
    return named("builtin value", BuiltinValueName(value->Value()));
  }
  if (const auto* sampling = CastTo<SemanticInterpolationSamplingExpression>(expression)) {
    return named("interpolation sampling", InterpolationSamplingName(sampling->Value()));
  }
  if (const auto* type = CastTo<SemanticInterpolationTypeExpression>(expression)) {
    return named("interpolation type", InterpolationTypeName(type->Value()));
  }
  if (const auto* format = CastTo<SemanticTexelFormatExpression>(expression)) {
    return named("texel format", TexelFormatName(format->Value()));
  }
  // An unresolved name has no type or value to describe, so the text comes from the identifier in
  // the syntax tree, or does without the name if the declaration is no identifier expression.
  if (IsExactClass<UnresolvedIdentifierExpression>(expression)) {
    const auto* identifier = CastTo<AstIdentifierExpression>(expression->declaration);
    return identifier ? "unresolved identifier " + Quoted(identifier->identifier()->symbol())
                      : std::string("unresolved identifier");
  }
  // A new expression class needs its own branch above; otherwise it lands here as an internal
  // error and the caller gets an empty string.
  SHC_ICE() << "no description for expression class " << expression->ClassName();
  return {};
}

// Unresolved identifiers get an "unresolved ..." error with optional suggestions; everything else
// gets a "cannot be used as" error plus a note on its declaration. The word in wanted goes into
// both messages, so pass it without an article.
void SemanticLookup::ReportUnexpectedExpressionKind(const SemanticExpression* expression, std::string_view wanted,
                                                    const std::vector<std::string_view>& suggestions) const {
  if (!expression) {
    SHC_ICE() << "no expression to report";
    return;
  }
  if (IsExactClass<UnresolvedIdentifierExpression>(expression)) {
    const auto* syntax = CastTo<AstIdentifierExpression>(expression->declaration);
    if (!syntax) {
      SHC_ICE() << "unresolved identifier without an identifier expression";
      return;
    }
    const AstIdentifier* identifier = syntax->identifier();
    const std::string name = SymbolName(identifier->symbol());
    AddError("unresolved " + std::string(wanted) + " '" + name + "'", identifier->source());
    std::vector<std::string_view> offered;
    for (std::string_view suggestion : suggestions) {
      // Names with a leading underscore are never offered to the user. The vector holds views
      // only, so the strings behind suggestions must outlive this call.
      if (!suggestion.starts_with('_')) offered.push_back(suggestion);
    }
    // Without this test an empty list, as ReportValueExpected and RequireTypeExpression pass,
    // would still add a note.
    if (!offered.empty()) {
      StringStream text;
      AppendSuggestion(text, name, offered);
      AddNote(text.str(), identifier->source());
    }
    return;
  }
  // For a function f where a value is wanted this reads "function 'f' cannot be used as a value".
  AddError(DescribeExpression(expression) + " cannot be used as " + WithArticle(wanted),
           expression->declaration->source());
  NoteDeclarationSite(expression->declaration);
}

// Adds a "declared here" note if the node leads to a declaration in the program, and otherwise
// stays silent, so callers need not check first.
void SemanticLookup::NoteDeclarationSite(const AstNode* node) const {
  if (!node) return;
  // Without unwrapping, a loaded variable would look like a load and its declaration would not be
  // found.
  const SemanticNode* semantic = Unwrapped(Get(node));
  // The default covers a node that is itself a declaration. An ordinary expression that matches no
  // branch below keeps this target and is dropped by the final else.
  const AstNode* target = node;
  if (const auto* user = CastTo<SemanticVariableUser>(semantic)) {
    target = user->variable->declaration;
  } else if (const auto* type = CastTo<SemanticTypeExpression>(semantic)) {
    // A structure declared by the program: the name's declaration.
    if (!IsInstanceOf<StructType>(type->type)) return;
    // The semantic expression gives only the type, so the declaration is looked up through the
    // identifier. The note therefore points at whatever the name resolved to, be it a struct or an
    // alias.
    const auto* syntax = CastTo<AstIdentifierExpression>(node);
    const ResolvedIdentifier* resolved = syntax ? graph_->resolved_identifiers.Find(syntax->identifier()) : nullptr;
    // Alternative 1 is the one holding an AST node; std::get on the next line would throw for
    // another alternative.
    if (!resolved || resolved->index() != 1) return;
    target = std::get<const AstNode*>(*resolved);
  } else if (const auto* function = CastTo<SemanticFunctionExpression>(semantic)) {
    target = function->function->declaration;
  }
  if (!target) return;

  std::string_view kind;
  Symbol name;
  // The exact class tests are what justify the static_cast in each branch, so a class added to a
  // condition must derive from the type cast to.
  if (IsExactClass<AstStruct>(target) || IsExactClass<AstAlias>(target)) {
    kind = IsExactClass<AstStruct>(target) ? "struct" : "alias";
    name = static_cast<const AstTypeDecl*>(target)->name()->symbol();
  } else if (IsExactClass<AstVar>(target) || IsExactClass<AstLet>(target) || IsExactClass<AstOverride>(target) ||
             IsExactClass<AstConst>(target) || IsExactClass<AstParameter>(target)) {
    const auto* variable = static_cast<const AstVariable*>(target);
    kind = VariableKindWord(variable);
    name = variable->name()->symbol();
  } else if (IsExactClass<AstFunction>(target)) {
    kind = "function";
    name = static_cast<const AstFunction*>(target)->name()->symbol();
  } else {
    return;
  }
  AddNote(std::string(kind) + " " + Quoted(name) + " declared here", target->source());
}

void SemanticLookup::ReportValueExpected(const SemanticExpression* expression) const {
  ReportUnexpectedExpressionKind(expression, "value", {});
  // The call above has already raised the internal error for null; this return protects the
  // dereference that follows.
  if (!expression) return;
  const auto* syntax = CastTo<AstIdentifierExpression>(expression->declaration);
  // Only a bare name that could be called gets the hint. A function f used as a value thus yields
  // the error, then the "declared here" note if there is one, then this note.
  if (syntax && (IsExactClass<SemanticFunctionExpression>(expression) ||
                 IsExactClass<SemanticTypeExpression>(expression) ||
                 IsExactClass<SemanticBuiltinFunctionExpression>(expression))) {
    AddNote("are you missing '()'?", syntax->identifier()->source());
  }
}

// A null argument gives null with no diagnostic, while a non-value is reported before null is
// returned. Callers can chain this onto a step that may fail and need only test the result.
const SemanticValueExpression* SemanticLookup::AsValueExpression(const SemanticExpression* expression) const {
  if (!expression) return nullptr;
  if (const auto* value = CastTo<SemanticValueExpression>(expression)) return value;
  ReportValueExpected(expression);
  return nullptr;
}

const SemanticTypeExpression* SemanticLookup::RequireTypeExpression(const SemanticExpression* expression) const {
  if (!expression) return nullptr;
  const auto* type = CastTo<SemanticTypeExpression>(expression);
  if (!type) {
    ReportUnexpectedExpressionKind(expression, "type", {});
    return nullptr;
  }
  // Being a type expression is not enough: a template type named without its list is rejected
  // here, so callers never receive an InferredTemplateType.
  if (const auto* inferred = CastTo<InferredTemplateType>(type->type)) {
    AddError("expected '<' for '" + std::string(BuiltinTypeName(inferred->name())) + "': it needs its template list",
             expression->declaration->source());
    return nullptr;
  }
  return type;
}

}  // namespace shc
