#include "shader_compiler/spirv_ast/passes/frag_depth_clamp.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/transforms/pass_makers.h"

namespace shc {

namespace {

constexpr char kWrapperPrefix[] = "clamp_frag_depth_";  // followed by the structure's name
constexpr char kWrapperParameter[] = "s";

// Whether an attribute list holds @builtin(frag_depth): the members a wrapper clamps.
bool IsFragDepth(std::span<const AstAttribute* const> attributes) {
  for (const AstAttribute* attribute : attributes) {
    const auto* builtin = CastTo<AstBuiltinAttribute>(attribute);
    const auto* name = builtin ? CastTo<AstIdentifierExpression>(builtin->expression()) : nullptr;
    if (name && ParseBuiltinValue(name->identifier()->symbol().name) == BuiltinValue::kFragDepth) return true;
  }
  return false;
}

struct PassState {
  const ShaderProgram& source;
  ProgramBuilder& b;
  CloneContext& clone;
};

const AstIdentifierExpression* TypeName(ProgramBuilder& b, CloneContext& clone, const AstStruct* structure) {
  return pass::Name(b, clone.CloneSymbol(structure->name()->symbol()));
}

// A function that returns its structure parameter rebuilt, the members `accept` takes passed
// through `through`: fn <prefix><S>(s: S) -> S { return S(s.a, through(s.depth), ...); }
struct StructWrapperGenerator {
  PassState& state;
  const AstStruct* structure;
  Symbol through;
  bool (*accept)(std::span<const AstAttribute* const>);

  Symbol operator()() const {
    ProgramBuilder& b = state.b;
    const Symbol name =
        b.Symbols().NewUniqueSymbol(std::string(kWrapperPrefix) + SymbolName(structure->name()->symbol()));
    const Symbol parameter = b.Symbols().NewUniqueSymbol(kWrapperParameter);
    ExpressionList members;
    for (const AstStructMember* member : structure->members()) {
      const Symbol member_name = state.clone.CloneSymbol(member->name()->symbol());
      const AstExpression* value = pass::Member(b, pass::Name(b, parameter), member_name);
      if (accept(member->attributes())) value = pass::Call(b, through, ExpressionList{value});
      members.Push(value);
    }
    StatementList body;
    body.Push(pass::Return(b, pass::Call(b, TypeName(b, state.clone, structure), std::move(members))));
    ParameterList parameters;
    parameters.Push(pass::Parameter(b, parameter, TypeName(b, state.clone, structure)));
    pass::DeclareFunction(b, name, std::move(parameters), TypeName(b, state.clone, structure), std::move(body));
    return name;
  }
};

// The structure declaration whose type a function returns; null for any other return type.
const AstStruct* ReturnedStructure(const ShaderProgram& source, const AstFunction* function) {
  const auto* semantic = source.Semantics().GetAs<SemanticFunction>(function);
  const auto* type = semantic ? CastTo<StructType>(semantic->return_type) : nullptr;
  if (!type) return nullptr;
  for (const AstTypeDecl* declaration : source.Module().type_decls()) {
    const auto* structure = CastTo<AstStruct>(declaration);
    const auto* declared = structure ? source.Semantics().GetAs<SemanticStruct>(structure) : nullptr;
    if (declared && declared->type == type) return structure;
  }
  return nullptr;
}

}  // namespace

TransformResult FragDepthClamp::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                      TransformDataSet&) const {
  // The fragment entry points that write a depth, with the structure they return (null for an f32).
  std::vector<std::pair<const AstFunction*, const AstStruct*>> entry_points;
  for (const AstFunction* function : source.Module().functions()) {
    if (function->Stage() != PipelineStage::kFragment || !function->return_type()) continue;
    if (IsFragDepth(function->return_type_attributes())) {
      entry_points.emplace_back(function, nullptr);
      continue;
    }
    const AstStruct* structure = ReturnedStructure(source, function);
    if (!structure) continue;
    for (const AstStructMember* member : structure->members()) {
      if (IsFragDepth(member->attributes())) {
        entry_points.emplace_back(function, structure);
        break;
      }
    }
  }
  if (entry_points.empty()) return TransformResult::Skip();
  const auto* config = FindTransformInput<FragDepthClampConfig>(inputs);
  if (!config) return MissingTransformConfiguration("FragDepthClamp", "FragDepthClampConfig");

  ProgramBuilder destination;
  ProgramBuilder& b = destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  if (config->offset % 4 != 0) {
    b.Diagnostics().AddError(DiagnosticSystem::kTransform,
                             "the depth range's offset in the push constants is not a multiple of 4: " +
                                 std::to_string(config->offset),
                             Source{});
  }
  for (const AstVariable* variable : source.Module().global_variables()) {
    const auto* semantic = source.Semantics().GetAs<SemanticGlobalVariable>(variable);
    if (semantic && semantic->address_space == AddressSpace::kPushConstant) {
      b.Diagnostics().AddError(DiagnosticSystem::kTransform,
                               "the fragment depth cannot be clamped: the program declares push constants of its own",
                               variable->source());
    }
  }

  // struct FragDepthRange { @offset(N) min: f32, max: f32 }
  // var<push_constant> frag_depth_range: FragDepthRange;
  // fn clamp_frag_depth(v: f32) -> f32 { return clamp(v, frag_depth_range.min, frag_depth_range.max); }
  const Symbol range_type = b.Symbols().NewUniqueSymbol("FragDepthRange");
  const Symbol range = b.Symbols().NewUniqueSymbol("frag_depth_range");
  const Symbol clamp_function = b.Symbols().NewUniqueSymbol("clamp_frag_depth");
  {
    StructMemberList members;
    AttributeList offset;
    if (config->offset != 0) offset.Push(b.Create<AstMemberOffsetAttribute>(Source{}, pass::U32(b, config->offset)));
    members.Push(pass::StructMember(b, b.Symbols().RegisterSymbol("min"), pass::Name(b, "f32"), std::move(offset)));
    members.Push(pass::StructMember(b, b.Symbols().RegisterSymbol("max"), pass::Name(b, "f32")));
    pass::DeclareStruct(b, range_type, std::move(members));
    AttributeList attributes;
    // The push-constant address space needs no enable directive for what the compiler adds itself.
    attributes.Push(b.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kAddressSpace));
    b.Module().AddGlobalVariable(b.Create<AstVar>(Source{}, MakeIdentifier(b, range), pass::Name(b, range_type),
                                                  pass::Name(b, "push_constant"), nullptr, nullptr,
                                                  std::move(attributes)));
    const Symbol value = b.Symbols().NewUniqueSymbol("v");
    ExpressionList arguments;
    arguments.Push(pass::Name(b, value));
    arguments.Push(pass::Member(b, pass::Name(b, range), "min"));
    arguments.Push(pass::Member(b, pass::Name(b, range), "max"));
    StatementList body;
    body.Push(pass::Return(b, pass::Call(b, "clamp", std::move(arguments))));
    ParameterList parameters;
    parameters.Push(pass::Parameter(b, value, pass::Name(b, "f32")));
    pass::DeclareFunction(b, clamp_function, std::move(parameters), pass::Name(b, "f32"), std::move(body));
  }

  // What each selected entry point's returns pass through: the clamp itself, or one wrapper per
  // structure.
  PassState state{source, b, clone};
  std::unordered_map<const AstStruct*, Symbol> wrappers;
  std::unordered_map<const AstFunction*, Symbol> through;
  for (const auto& [function, structure] : entry_points) {
    if (!structure) {
      through.emplace(function, clamp_function);
      continue;
    }
    auto found = wrappers.find(structure);
    if (found == wrappers.end()) {
      found = wrappers.emplace(structure, StructWrapperGenerator{state, structure, clamp_function, &IsFragDepth}()).first;
    }
    through.emplace(function, found->second);
  }

  // Functions are copied one after the other, so the function rule tells the return rule which
  // function its return belongs to. (A rule the context refuses has raised its internal error.)
  Symbol current;
  clone.ReplaceAll<AstFunction>([&](const AstFunction* function) -> const AstNode* {
    const auto found = through.find(function);
    current = found == through.end() ? Symbol{} : found->second;
    return nullptr;  // copied as it is, its returns through the rule below
  });
  clone.ReplaceAll<AstReturnStatement>([&](const AstReturnStatement* statement) -> const AstNode* {
    if (!current.IsValid() || !statement->value()) return nullptr;
    return pass::Return(b, pass::Call(b, current, ExpressionList{clone.Clone(statement->value())}));
  });
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
