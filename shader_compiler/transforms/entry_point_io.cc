/*
 * Splits an entry point in two: an inner function with the source's body and parameters, and a
 * wrapper that carries the stage, gathers the inputs, calls the inner function and hands out its
 * results. Apply checks the configuration and picks the entry points; LowerEntryPointIo then
 * handles inputs, inner function and outputs, in that order. The interface style decides whether
 * inputs and outputs become module-scope variables, structure members or parameters.
 * EntryPointIoState collects the pieces of one wrapper, and PassState is shared by all. Edits
 * registered on the clone context reach the module when CloneModule runs at the end.
 */
#include "shader_compiler/transforms/entry_point_io.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/sem/node.h"
#include "shader_compiler/sem/semantic_table.h"

namespace shc {

namespace {

using InterfaceAttributes = InlineVector<const AstAttribute*, 8>;

// Base names of what the pass makes.
constexpr std::string_view kInnerResultName = "inner_result";
constexpr std::string_view kWrapperResultName = "wrapper_result";
constexpr std::string_view kSingleOutputName = "value";
constexpr std::string_view kInnerFunctionSuffix = "_inner";
constexpr std::string_view kInputStructParameterName = "inputs";
constexpr std::string_view kNestedStructMessage = "nested IO struct";
// Base names of the helper functions that read the subgroup built-ins in GLSL's style.
constexpr std::string_view kSubgroupSizeHelperName = "subgroup_size_read";
constexpr std::string_view kSubgroupLaneHelperName = "subgroup_lane_read";

// One value the wrapper hands out. Outputs are collected as such records first and turned into
// variables or structure members only when the list is complete, so extra outputs can be added in
// the same way as those of the source.
struct InterfaceOutput {
  std::string name;
  const AstExpression* type;  // of the destination
  InterfaceAttributes attributes;
  // Read in the wrapper after the inner call: the call's result, a member of it or a literal.
  const AstExpression* value;
  std::optional<uint32_t> location;
  std::optional<uint32_t> index;
  // Whether the value is an integer scalar or vector (flat interpolation).
  bool integer = false;
};

// Keeps the location beside the finished member node, so that CompareOutputMembers can sort
// without searching the node's attributes.
struct InterfaceStructMember {
  const AstStructMember* member;
  std::optional<uint32_t> location;
  std::optional<uint32_t> index;
};

// What one run of the pass shares between its entry points.
struct PassState {
  const ShaderProgram* source;
  CloneContext* clone;
  ProgramBuilder* builder;
  // The declaration of each structure type of the source.
  std::unordered_map<const StructType*, const SemanticStruct*> structs;
  // The helper function that gives a builtin's value in GLSL's style, by builtin kind, made on
  // first request and shared by the entry points; an empty Symbol for builtins read as variables.
  HashMap<uint32_t, Symbol, 4> builtin_helper_names;
};

// The state of one entry point's rewrite.
struct EntryPointIoState {
  // Apply fills the fields from here to `semantic` by position, so a field added or moved among
  // them must be changed there too.
  CloneContext* clone;
  ProgramBuilder* builder;
  InterfaceStyle interface_style;
  uint32_t sample_mask_override;
  bool add_point_size;
  const AstFunction* function;
  const SemanticFunction* semantic;
  // Builtins that are parameters of their own come first, in the order they are met; the input
  // structure, if there is one, is added last.
  InlineVector<const AstParameter*, 8> wrapper_parameters;
  // Filled by AddInput. It stays empty in the module-variable styles, and then no input structure
  // is declared.
  InlineVector<InterfaceStructMember, 8> input_members;
  Symbol input_struct_parameter;
  // One argument for each source parameter, in the same order, because the inner function keeps
  // the source's parameter list.
  InlineVector<const AstExpression*, 8> inner_call_arguments;
  InlineVector<InterfaceStructMember, 8> output_members;
  InlineVector<InterfaceOutput, 8> outputs;
  // Statements of the wrapper in the order they run: the inner call, the outputs, then any
  // position adjustment.
  InlineVector<const AstStatement*, 8> wrapper_body;
  // Shared by the input structure's members and the builtin parameters. The output structure has a
  // set of its own, so an input and an output may both be called `color`.
  HashSet<std::string, 8> used_member_names;
  PassState* pass;
  // The output variable of the position builtin (styles 0 and 1).
  Symbol position_variable;

  // Reads the stage without a test: a state is made only for functions that Apply found to have
  // one.
  PipelineStage stage() const { return *function->Stage(); }
  bool module_variables() const {
    return interface_style == InterfaceStyle::kModuleVariables || interface_style == InterfaceStyle::kGlslModuleVariables;
  }
  // The source's list of global declarations. New declarations are placed in it relative to the
  // entry point.
  std::span<const AstNode* const> module_list() const { return CloneContext::GlobalList(pass->source->Module()); }
};

// --- Node makers ---

const AstIdentifier* Ident(EntryPointIoState& s, Symbol symbol) {
  return s.builder->Create<AstIdentifier>(Source{}, symbol);
}
const AstIdentifierExpression* NameOf(EntryPointIoState& s, Symbol symbol) {
  return s.builder->Expr(Ident(s, symbol));
}
const AstExpression* Member(EntryPointIoState& s, const AstExpression* object, std::string_view member) {
  return s.builder->Create<AstMemberAccessorExpression>(Source{}, object, s.builder->Ident(Source{}, member));
}
const AstExpression* ElementZero(EntryPointIoState& s, const AstExpression* object) {
  return s.builder->Create<AstIndexAccessorExpression>(Source{}, object,
                                                       s.builder->Create<AstIntLiteral>(Source{}, 0, IntSuffix::kI));
}
// array<type, 1>
const AstExpression* OneElementArray(EntryPointIoState& s, const AstExpression* type) {
  ExpressionList arguments;
  arguments.Push(type);
  arguments.Push(s.builder->Create<AstIntLiteral>(Source{}, 1, IntSuffix::kNone));
  return s.builder->Expr(s.builder->TemplatedIdent(Source{}, "array", std::move(arguments)));
}
// Flat takes no sampling argument, hence the null.
const AstAttribute* FlatAttribute(EntryPointIoState& s) {
  return s.builder->Create<AstInterpolateAttribute>(Source{}, s.builder->Expr(Source{}, InterpolationTypeName(InterpolationType::kFlat)),
                                                    nullptr);
}
// WGSL lets no program declare variables in the `in` and `out` address spaces itself, so each
// interface variable made here carries this attribute for the validation of the destination.
const AstAttribute* AddressSpaceWaiver(EntryPointIoState& s) {
  return s.builder->Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kAddressSpace);
}
const AstAttribute* BuiltinAttribute(EntryPointIoState& s, BuiltinValue value) {
  return s.builder->Create<AstBuiltinAttribute>(Source{}, s.builder->Expr(Source{}, BuiltinValueName(value)));
}

// --- Attribute queries (on attributes of either program: names are read from their text) ---

std::optional<BuiltinValue> BuiltinOfAttributes(std::span<const AstAttribute* const> attributes) {
  for (const AstAttribute* attribute : attributes) {
    const auto* builtin = CastTo<AstBuiltinAttribute>(attribute);
    if (!builtin) continue;
    const auto* name = CastTo<AstIdentifierExpression>(builtin->expression());
    if (!name) continue;
    // The first builtin attribute with a plain name decides. Attributes made for the destination
    // have no semantic information yet, so the text is the only source that works for both
    // programs.
    return ParseBuiltinValue(name->identifier()->symbol().name);
  }
  return std::nullopt;
}
template <CastableClass T>
bool HasAttribute(std::span<const AstAttribute* const> attributes) {
  return std::any_of(attributes.begin(), attributes.end(), [](const AstAttribute* a) { return IsInstanceOf<T>(a); });
}

// Copies only the attributes that describe the interface. Callers pass false for
// `keep_interpolation` on vertex inputs and fragment outputs, where interpolation has no meaning.
InterfaceAttributes CloneInterfaceAttributes(EntryPointIoState& s, std::span<const AstAttribute* const> attributes,
                                             bool keep_interpolation) {
  InterfaceAttributes out;
  for (const AstAttribute* attribute : attributes) {
    if (!IsShaderIoAttribute(attribute)) continue;
    if (!keep_interpolation && IsExactClass<AstInterpolateAttribute>(attribute)) continue;
    out.Push(s.clone->Clone(attribute));
  }
  return out;
}

// The GLSL built-in variable of `builtin` in `stage`; empty for builtins without one.
std::string_view GlslBuiltinVariableName(BuiltinValue builtin, PipelineStage stage, bool input) {
  switch (builtin) {
    // The same builtin is an output of the vertex stage and an input of the fragment stage, and
    // GLSL has a different variable for each.
    case BuiltinValue::kPosition:
      if (stage == PipelineStage::kVertex) return "gl_Position";
      if (stage == PipelineStage::kFragment) return "gl_FragCoord";
      return "";
    case BuiltinValue::kVertexIndex: return "gl_VertexID";
    case BuiltinValue::kInstanceIndex: return "gl_InstanceID";
    case BuiltinValue::kFrontFacing: return "gl_FrontFacing";
    case BuiltinValue::kFragDepth: return "gl_FragDepth";
    case BuiltinValue::kLocalInvocationId: return "gl_LocalInvocationID";
    case BuiltinValue::kLocalInvocationIndex: return "gl_LocalInvocationIndex";
    case BuiltinValue::kGlobalInvocationId: return "gl_GlobalInvocationID";
    case BuiltinValue::kNumWorkgroups: return "gl_NumWorkGroups";
    case BuiltinValue::kWorkgroupId: return "gl_WorkGroupID";
    case BuiltinValue::kSampleIndex: return "gl_SampleID";
    case BuiltinValue::kSampleMask: return input ? "gl_SampleMaskIn" : "gl_SampleMask";
    case BuiltinValue::kPointSize: return "gl_PointSize";
    default: return "";
  }
}

// A missing return type counts as void as well.
bool ReturnsVoid(const SemanticFunction* function) {
  return function->return_type == nullptr || IsExactClass<VoidType>(function->return_type);
}

bool IsIntegerType(const ShaderType* type) { return IsIntegerScalarOrVector(TypeManager::UnwrapReference(type)); }

// --- Inputs ---

// The wrapper's parameter of the input structure, named on first use.
Symbol InputStructParameter(EntryPointIoState& s) {
  // The name is needed before the parameter exists: accesses such as `inputs.uv` are built while
  // the inputs are collected, and BuildInputStruct declares the parameter afterwards.
  if (!s.input_struct_parameter.IsValid()) {
    s.input_struct_parameter = s.builder->Symbols().NewUniqueSymbol(kInputStructParameterName);
  }
  return s.input_struct_parameter;
}

const AstExpression* InputStructMemberAccess(EntryPointIoState& s, Symbol member) {
  return s.builder->Create<AstMemberAccessorExpression>(Source{}, NameOf(s, InputStructParameter(s)), Ident(s, member));
}

// A name for a member or wrapper parameter: the text itself the first time, else made unique.
Symbol MemberName(EntryPointIoState& s, HashSet<std::string, 8>& used, const std::string& name) {
  // Two structure parameters that both have a member `uv` meet here: the first keeps `uv`, the
  // second gets a new name derived from it.
  if (used.Add(name)) return s.builder->Symbols().RegisterSymbol(name);
  return s.builder->Symbols().NewUniqueSymbol(name);
}

// Declares one input where the style wants it and returns the expression by which the wrapper
// reads it. For `uv` at a location, that is `inputs.uv` in the structure styles and the name of a
// new `in` variable in the module-variable styles.
const AstExpression* AddInput(EntryPointIoState& s, std::string name, const ShaderType* semantic_type,
                              std::optional<uint32_t> location, InterfaceAttributes attributes) {
  ProgramBuilder& b = *s.builder;
  const AstExpression* type = TypeExpressionFor(*s.clone, semantic_type);
  const std::optional<BuiltinValue> builtin = BuiltinOfAttributes(attributes.Span());
  if (!s.module_variables()) {
    const Symbol symbol = MemberName(s, s.used_member_names, name);
    // In this style builtins stay out of the structure and become wrapper parameters, read by
    // their bare name.
    if (s.interface_style == InterfaceStyle::kStructWithBuiltinParameters && builtin) {
      s.wrapper_parameters.Push(b.Create<AstParameter>(Source{}, Ident(s, symbol), type, std::move(attributes)));
      return NameOf(s, symbol);
    }
    s.input_members.Push(
        {b.Create<AstStructMember>(Source{}, Ident(s, symbol), type, std::move(attributes)), location, std::nullopt});
    return InputStructMemberAccess(s, symbol);
  }
  const bool glsl = s.interface_style == InterfaceStyle::kGlslModuleVariables;
  // Integers cannot be interpolated, so an integer fragment input that does not say how is made
  // flat. In GLSL's style only inputs with a location get this, since builtins there stand for
  // variables the language already declares.
  if (s.stage() == PipelineStage::kFragment && IsIntegerType(semantic_type) &&
      !HasAttribute<AstInterpolateAttribute>(attributes.Span())) {
    if (HasAttribute<AstLocationAttribute>(attributes.Span()) || !glsl) attributes.Push(FlatAttribute(s));
  }
  attributes.Push(AddressSpaceWaiver(s));
  // GLSL provides the value under a fixed name, so the name from the source gives way to it.
  if (glsl && builtin) name = std::string(GlslBuiltinVariableName(*builtin, s.stage(), true));
  const Symbol symbol = b.Symbols().NewUniqueSymbol(name);
  const AstExpression* read = NameOf(s, symbol);
  // The sample-mask variables are arrays (as GLSL's are): the value is their element 0. Every other
  // built-in keeps the WGSL type; the writers convert where GLSL's type differs.
  if (builtin == BuiltinValue::kSampleMask) {
    type = OneElementArray(s, type);
    read = ElementZero(s, read);
  }
  const AstVar* var = b.Create<AstVar>(Source{}, Ident(s, symbol), type, b.Expr(Source{}, AddressSpaceName(AddressSpace::kIn)),
                                       nullptr, nullptr, std::move(attributes));
  // Goes ahead of the entry point, so the variable is declared before the wrapper that reads it.
  s.clone->InsertBefore(s.module_list(), s.function, static_cast<const AstNode*>(var));
  return read;
}

// A function of the destination that returns a subgroup built-in of GLSL (its size, or else the
// invocation's index in it): the built-in is a module-scope input of GLSL's name read in its body.
// GLSL has these built-ins in every function, so one helper serves every entry point.
Symbol CreateBuiltinHelper(EntryPointIoState& s, std::string_view base_name, bool subgroup_size) {
  ProgramBuilder& b = *s.builder;
  const BuiltinValue builtin = subgroup_size ? BuiltinValue::kSubgroupSize : BuiltinValue::kSubgroupInvocationId;
  const Symbol variable = b.Symbols().NewUniqueSymbol(subgroup_size ? "gl_SubgroupSize" : "gl_SubgroupInvocationID");
  AttributeList attributes;
  attributes.Push(BuiltinAttribute(s, builtin));
  attributes.Push(AddressSpaceWaiver(s));
  const AstVar* var = b.Create<AstVar>(Source{}, Ident(s, variable), b.Expr(Source{}, "u32"),
                                       b.Expr(Source{}, AddressSpaceName(AddressSpace::kIn)), nullptr, nullptr,
                                       std::move(attributes));
  const Symbol name = b.Symbols().NewUniqueSymbol(base_name);
  StatementList body;
  body.Push(b.Create<AstReturnStatement>(Source{}, NameOf(s, variable)));
  const AstFunction* helper =
      b.Create<AstFunction>(Source{}, Ident(s, name), ParameterList{}, b.Expr(Source{}, "u32"),
                            b.Create<AstBlockStatement>(Source{}, std::move(body), AttributeList{}), AttributeList{},
                            AttributeList{});
  // The variable is registered before the function that reads it, and both before the entry point
  // being lowered. That is the first one to ask for this builtin, as later requests are answered
  // from the cache.
  s.clone->InsertBefore(s.module_list(), s.function, static_cast<const AstNode*>(var));
  s.clone->InsertBefore(s.module_list(), s.function, static_cast<const AstNode*>(helper));
  return name;
}

// The name of the helper function that gives `builtin`'s value, empty when it has none.
Symbol BuiltinHelperName(EntryPointIoState& s, BuiltinValue builtin) {
  HashMap<uint32_t, Symbol, 4>& cache = s.pass->builtin_helper_names;
  const uint32_t kind = static_cast<uint32_t>(builtin);
  // Without this lookup each entry point that reads the builtin would declare the variable and the
  // helper again.
  if (const Symbol* found = cache.Find(kind)) return *found;
  Symbol name;
  if (builtin == BuiltinValue::kSubgroupSize) {
    name = CreateBuiltinHelper(s, kSubgroupSizeHelperName, true);
  } else if (builtin == BuiltinValue::kSubgroupInvocationId) {
    name = CreateBuiltinHelper(s, kSubgroupLaneHelperName, false);
  }
  // The empty symbol is stored too, so a builtin without a helper is also decided only once.
  cache.Add(kind, name);
  return name;
}

// In GLSL's style the builtins with a helper function are read by calling it; every other input
// gets its interface variable.
const AstExpression* ValueFromInputAttributes(EntryPointIoState& s, std::span<const AstAttribute* const> attributes) {
  // Null is no error here: it tells the caller to declare the input through AddInput.
  if (s.interface_style != InterfaceStyle::kGlslModuleVariables) return nullptr;
  const std::optional<BuiltinValue> builtin = BuiltinOfAttributes(attributes);
  if (!builtin) return nullptr;
  const Symbol helper = BuiltinHelperName(s, *builtin);
  if (!helper.IsValid()) return nullptr;
  return s.builder->Create<AstCallExpression>(Source{}, NameOf(s, helper), ExpressionList{});
}

// Moves the interface attributes of a plain parameter to the wrapper's input. They are removed
// from the source's list here, and BuildInnerFunction later clones the parameter without them.
void LowerInputParameter(EntryPointIoState& s, const SemanticParameter* parameter) {
  const auto* declaration = static_cast<const AstParameter*>(parameter->declaration);
  std::span<const AstAttribute* const> list = declaration->attributes();
  if (const AstExpression* value = ValueFromInputAttributes(s, list)) {
    for (const AstAttribute* attribute : list) s.clone->Remove(list, attribute);
    s.inner_call_arguments.Push(value);
    return;
  }
  InterfaceAttributes attributes;
  for (const AstAttribute* attribute : list) {
    if (!IsShaderIoAttribute(attribute)) continue;
    s.clone->Remove(list, attribute);
    // Interpolation means nothing on a vertex input.
    if (s.stage() == PipelineStage::kVertex && IsExactClass<AstInterpolateAttribute>(attribute)) continue;
    attributes.Push(s.clone->Clone(attribute));
  }
  s.inner_call_arguments.Push(AddInput(s, SymbolName(declaration->name()->symbol()), parameter->type,
                                       parameter->location, std::move(attributes)));
}

// Rebuilds a structure argument from single inputs: for a structure In with members uv and pos,
// the inner call gets `In(<uv>, <pos>)`. The constructor takes its values by position, so each way
// through the loop must push exactly one value, in member order.
void LowerStructInputParameter(EntryPointIoState& s, const SemanticParameter* parameter, const StructType* type) {
  ProgramBuilder& b = *s.builder;
  const auto* declaration = static_cast<const AstParameter*>(parameter->declaration);
  const auto found = s.pass->structs.find(type);
  ExpressionList values;
  for (const StructTypeMember* m : type->members()) {
    if (IsInstanceOf<StructType>(m->type())) {
      SHC_ICE() << kNestedStructMessage;
      // A zero value holds the member's place, so the values after it still line up once the
      // internal error is reported.
      values.Push(b.Create<AstCallExpression>(
          Source{}, static_cast<const AstIdentifierExpression*>(TypeExpressionFor(*s.clone, m->type())), ExpressionList{}));
      continue;
    }
    std::span<const AstAttribute* const> member_attributes;
    // The attributes are found through the member's index in the semantic structure. Without an
    // entry for the structure or a declaration for the member the list stays empty.
    if (found != s.pass->structs.end() && m->index() < found->second->members.size() &&
        found->second->members[m->index()]->declaration) {
      member_attributes = found->second->members[m->index()]->declaration->attributes();
    }
    if (const AstExpression* value = ValueFromInputAttributes(s, member_attributes)) {
      values.Push(value);
      continue;
    }
    values.Push(AddInput(s, SymbolName(m->name()), m->type(), m->attributes().location,
                         CloneInterfaceAttributes(s, member_attributes, s.stage() != PipelineStage::kVertex)));
  }
  // A structure type is always written as a name, and that name also serves as the constructor to
  // call.
  const auto* constructor = CastTo<AstIdentifierExpression>(s.clone->Clone(declaration->type()));
  s.inner_call_arguments.Push(b.Create<AstCallExpression>(Source{}, constructor, std::move(values)));
}

void BuildInputStruct(EntryPointIoState& s) {
  ProgramBuilder& b = *s.builder;
  StructMemberList members;
  for (const InterfaceStructMember& m : s.input_members) members.Push(m.member);
  const Symbol name = b.Symbols().NewUniqueSymbol("");
  const AstStruct* structure = b.Create<AstStruct>(Source{}, Ident(s, name), std::move(members), AttributeList{});
  s.clone->InsertBefore(s.module_list(), s.function, static_cast<const AstNode*>(structure));
  // Added only now, when the inputs are complete, and thus behind the builtin parameters.
  s.wrapper_parameters.Push(
      b.Create<AstParameter>(Source{}, Ident(s, InputStructParameter(s)), NameOf(s, name), AttributeList{}));
}

// --- Outputs ---

void AddOutputNode(EntryPointIoState& s, std::string name, const AstExpression* type, bool integer,
                   std::optional<uint32_t> location, std::optional<uint32_t> index, InterfaceAttributes attributes,
                   const AstExpression* value) {
  const std::optional<BuiltinValue> builtin = BuiltinOfAttributes(attributes.Span());
  // The vertex side of the flat rule in AddInput: an integer passed on at a location is marked
  // flat here as well, so that both ends of the connection agree. A builtin has no location and is
  // left alone.
  if (s.interface_style == InterfaceStyle::kModuleVariables && s.stage() == PipelineStage::kVertex && integer &&
      HasAttribute<AstLocationAttribute>(attributes.Span()) && !HasAttribute<AstInterpolateAttribute>(attributes.Span())) {
    attributes.Push(FlatAttribute(s));
  }
  if (s.interface_style == InterfaceStyle::kGlslModuleVariables && builtin) {
    // The sample mask is made an array where the outputs are stored, in both module-variable styles.
    name = std::string(GlslBuiltinVariableName(*builtin, s.stage(), false));
  }
  s.outputs.Push(InterfaceOutput{std::move(name), type, std::move(attributes), value, location, index, integer});
}

void AddOutput(EntryPointIoState& s, std::string name, const ShaderType* type, std::optional<uint32_t> location,
               std::optional<uint32_t> index, InterfaceAttributes attributes, const AstExpression* value) {
  // Whether the type is an integer is asked of the source's type, since the new type expression is
  // not resolved yet.
  AddOutputNode(s, std::move(name), TypeExpressionFor(*s.clone, type), IsIntegerType(type), location, index,
                std::move(attributes), value);
}

// Takes the inner function's result apart. A structure gives one output per member, read as
// `inner_result.color` for a member `color`; another type gives a single output called `value`,
// with the location and attributes of the function's return type.
void LowerReturnValue(EntryPointIoState& s, const ShaderType* type, Symbol result) {
  const bool keep_interpolation = s.stage() != PipelineStage::kFragment;
  if (const auto* structure = CastTo<StructType>(type); structure && s.pass->structs.count(structure)) {
    const SemanticStruct* semantic = s.pass->structs.at(structure);
    for (const SemanticStructMember* m : semantic->members) {
      if (IsInstanceOf<StructType>(m->member->type())) {
        SHC_ICE() << kNestedStructMessage;
        continue;
      }
      std::span<const AstAttribute* const> attributes;
      if (m->declaration) attributes = m->declaration->attributes();
      const std::string name = SymbolName(m->member->name());
      AddOutput(s, name, m->member->type(), m->member->attributes().location, m->member->attributes().index,
                CloneInterfaceAttributes(s, attributes, keep_interpolation), Member(s, NameOf(s, result), name));
    }
    return;
  }
  AddOutput(s, std::string(kSingleOutputName), type, s.semantic->return_location, s.semantic->return_index,
            CloneInterfaceAttributes(s, s.function->return_type_attributes(), keep_interpolation), NameOf(s, result));
}

void AddSampleMaskOverrideOutput(EntryPointIoState& s) {
  InterfaceAttributes attributes;
  attributes.Push(BuiltinAttribute(s, BuiltinValue::kSampleMask));
  AddOutputNode(s, "sample_mask", s.builder->Expr(Source{}, "u32"), true, std::nullopt, std::nullopt,
                std::move(attributes),
                s.builder->Create<AstIntLiteral>(Source{}, static_cast<int64_t>(s.sample_mask_override), IntSuffix::kU));
}

// WGSL source has no builtin for the point size, so when the target wants one the wrapper writes
// the constant 1.0.
void AddPointSizeOutput(EntryPointIoState& s) {
  InterfaceAttributes attributes;
  attributes.Push(BuiltinAttribute(s, BuiltinValue::kPointSize));
  AddOutputNode(s, "point_size", s.builder->Expr(Source{}, "f32"), false, std::nullopt, std::nullopt,
                std::move(attributes), s.builder->Create<AstFloatLiteral>(Source{}, 1.0, FloatSuffix::kF));
}

// Declares an `out` variable for each output and appends the store to it. The inner call must
// already be in the wrapper's body, because the stored values read its result. The records lose
// their attributes to the new variables.
void StoreOutputsToModuleVariables(EntryPointIoState& s) {
  ProgramBuilder& b = *s.builder;
  for (InterfaceOutput& output : s.outputs) {
    InterfaceAttributes attributes = std::move(output.attributes);
    const std::optional<BuiltinValue> builtin = BuiltinOfAttributes(attributes.Span());
    attributes.Push(AddressSpaceWaiver(s));
    const Symbol name = b.Symbols().NewUniqueSymbol(output.name);
    const AstExpression* target = NameOf(s, name);
    const AstExpression* type = output.type;
    // As for the input mask, the variable is an array of one element: the type is wrapped and the
    // store goes to element 0.
    if (builtin == BuiltinValue::kSampleMask) {
      type = OneElementArray(s, type);
      target = ElementZero(s, target);
    }
    // Remembered for the clip space adjustment, which reads the position back after it is stored.
    if (builtin == BuiltinValue::kPosition) s.position_variable = name;
    const AstVar* var = b.Create<AstVar>(Source{}, Ident(s, name), type, b.Expr(Source{}, AddressSpaceName(AddressSpace::kOut)),
                                         nullptr, nullptr, std::move(attributes));
    s.clone->InsertBefore(s.module_list(), s.function, static_cast<const AstNode*>(var));
    s.wrapper_body.Push(b.Create<AstAssignmentStatement>(Source{}, target, output.value));
  }
}

// Location outputs first, by location; the builtins after them. The sort is stable, so outputs
// that compare equal (blend sources of one location, builtins) keep the order they were added in.
bool CompareOutputMembers(const InterfaceStructMember& a, const InterfaceStructMember& b) {
  // Outputs added as location 2, position, location 0 come out as location 0, location 2,
  // position.
  if (a.location.has_value() != b.location.has_value()) return a.location.has_value();
  return a.location && *a.location < *b.location;
}

const AstStruct* ReturnOutputsAsStruct(EntryPointIoState& s) {
  ProgramBuilder& b = *s.builder;
  const Symbol result = b.Symbols().NewUniqueSymbol(kWrapperResultName);
  HashSet<std::string, 8> used;
  // Held back because the variable they assign to must be declared first, and its type, the new
  // structure, can only be made when the members are known.
  StatementList assignments;
  for (InterfaceOutput& output : s.outputs) {
    const Symbol member = MemberName(s, used, output.name);
    s.output_members.Push(
        {b.Create<AstStructMember>(Source{}, Ident(s, member), output.type, std::move(output.attributes)), output.location,
         std::nullopt});
    assignments.Push(b.Create<AstAssignmentStatement>(
        Source{}, b.Create<AstMemberAccessorExpression>(Source{}, NameOf(s, result), Ident(s, member)), output.value));
  }
  // Only the members are reordered. The assignments reach them by name and can keep the order in
  // which the outputs were added.
  std::stable_sort(s.output_members.begin(), s.output_members.end(), CompareOutputMembers);
  StructMemberList members;
  for (const InterfaceStructMember& m : s.output_members) members.Push(m.member);
  const Symbol name = b.Symbols().NewUniqueSymbol("");
  const AstStruct* structure = b.Create<AstStruct>(Source{}, Ident(s, name), std::move(members), AttributeList{});
  s.clone->InsertBefore(s.module_list(), s.function, static_cast<const AstNode*>(structure));
  s.wrapper_body.Push(b.Create<AstVariableDeclStatement>(
      Source{}, b.Create<AstVar>(Source{}, Ident(s, result), NameOf(s, name), nullptr, nullptr, nullptr, AttributeList{})));
  // From here on the body reads: declare the result, fill its members, return it.
  for (const AstStatement* assignment : assignments) s.wrapper_body.Push(assignment);
  s.wrapper_body.Push(b.Create<AstReturnStatement>(Source{}, NameOf(s, result)));
  return structure;
}

const AstExpression* PositionComponent(EntryPointIoState& s, std::string_view component) {
  return Member(s, NameOf(s, s.position_variable), component);
}

// --- The entry point ---

const AstCallExpression* BuildInnerFunction(EntryPointIoState& s) {
  ProgramBuilder& b = *s.builder;
  const Symbol source_name = s.function->name()->symbol();
  // In GLSL's style the wrapper gets a name of its own, so the inner function can keep the
  // source's. In the other styles the wrapper takes over the source's name, and an entry point
  // `fs` gets an inner function named after `fs_inner`.
  const Symbol name = s.interface_style == InterfaceStyle::kGlslModuleVariables
                          ? s.clone->CloneSymbol(source_name)
                          : b.Symbols().NewUniqueSymbol(SymbolName(source_name) + std::string(kInnerFunctionSuffix));
  // The body and the parameters are cloned at this point, not at the end, so the removal of
  // parameter attributes must be registered before this function is called.
  const AstBlockStatement* body = s.clone->Clone(s.function->body());
  const AstExpression* return_type = s.clone->Clone(s.function->return_type());
  ParameterList parameters;
  s.clone->CloneNodeList(parameters, s.function->parameters());
  // With empty attribute lists the inner function has neither a stage nor interface attributes on
  // its result, which makes it an ordinary function the wrapper may call.
  const AstFunction* inner = b.Create<AstFunction>(s.function->source(), Ident(s, name), std::move(parameters),
                                                   return_type, body, AttributeList{}, AttributeList{});
  // The inner function takes the entry point's place in the module. The wrapper is inserted behind
  // it.
  s.clone->ReplaceNode(s.function, inner);
  ExpressionList arguments;
  for (const AstExpression* argument : s.inner_call_arguments) arguments.Push(argument);
  return b.Create<AstCallExpression>(Source{}, NameOf(s, name), std::move(arguments));
}

// Whether the entry point stays as it is.
bool LeftUnchanged(const SemanticFunction* semantic, const EntryPointIoConfig& config) {
  const PipelineStage stage = *semantic->declaration->Stage();
  const bool sample_mask = stage == PipelineStage::kFragment && config.sample_mask_override != kNoSampleMaskOverride;
  const bool point_size = stage == PipelineStage::kVertex && config.add_point_size;
  // Without inputs, outputs or an addition from the configuration a wrapper would only forward the
  // call. GLSL's style needs one even then, because GLSL starts a shader at a function with a
  // fixed name.
  return semantic->parameters.empty() && ReturnsVoid(semantic) && !sample_mask && !point_size &&
         config.interface_style != InterfaceStyle::kGlslModuleVariables;
}

void LowerEntryPointIo(EntryPointIoState& s) {
  ProgramBuilder& b = *s.builder;
  const bool sample_mask = s.stage() == PipelineStage::kFragment && s.sample_mask_override != kNoSampleMaskOverride;
  const bool point_size = s.stage() == PipelineStage::kVertex && s.add_point_size;

  for (const SemanticParameter* parameter : s.semantic->parameters) {
    if (const auto* structure = CastTo<StructType>(parameter->type)) {
      LowerStructInputParameter(s, parameter, structure);
    } else {
      LowerInputParameter(s, parameter);
    }
  }
  // WGSL allows no structure without members, so none is declared if the inputs all went elsewhere
  // or there are none.
  if (!s.input_members.empty()) BuildInputStruct(s);

  // Must follow the lowering of the parameters, which supplies the call's arguments and strips the
  // attributes from the parameters.
  const AstCallExpression* call = BuildInnerFunction(s);
  if (ReturnsVoid(s.semantic)) {
    s.wrapper_body.Push(b.Create<AstCallStatement>(Source{}, call));
  } else {
    // The result is kept in a let, so the inner function runs once however many members are read
    // from it.
    const Symbol result = b.Symbols().NewUniqueSymbol(kInnerResultName);
    s.wrapper_body.Push(
        b.Create<AstVariableDeclStatement>(Source{}, b.Create<AstLet>(Source{}, Ident(s, result), nullptr, call)));
    LowerReturnValue(s, s.semantic->return_type, result);
  }
  if (sample_mask) AddSampleMaskOverrideOutput(s);
  if (point_size) AddPointSizeOutput(s);

  // Stays null when there are no outputs or when they leave through variables; the wrapper then
  // returns nothing.
  const AstExpression* wrapper_return_type = nullptr;
  if (!s.outputs.empty()) {
    if (s.module_variables()) {
      StoreOutputsToModuleVariables(s);
    } else {
      wrapper_return_type = NameOf(s, ReturnOutputsAsStruct(s)->name()->symbol());
    }
  }

  if (s.interface_style == InterfaceStyle::kGlslModuleVariables && s.stage() == PipelineStage::kVertex) {
    // WGSL requires a vertex entry point to return a position, so a missing one points to an error
    // inside the compiler.
    if (!s.position_variable.IsValid()) {
      SHC_ICE() << "a vertex entry point without a position output";
    } else {
      // Clip space: y points the other way and z runs from -w to w.
      s.wrapper_body.Push(b.Create<AstAssignmentStatement>(
          Source{}, PositionComponent(s, "y"),
          b.Create<AstUnaryOpExpression>(Source{}, UnaryOp::kNegation, PositionComponent(s, "y"))));
      // New z is 2 * z - w: with w = 1, z = 0 becomes -1, z = 0.5 becomes 0 and z = 1 stays 1.
      // This works on the stored variable, so it has to come after the outputs are written.
      const AstExpression* twice_z =
          b.Create<AstBinaryExpression>(Source{}, BinaryOp::kMultiply, b.Create<AstFloatLiteral>(Source{}, 2.0, FloatSuffix::kF),
                                        PositionComponent(s, "z"));
      s.wrapper_body.Push(b.Create<AstAssignmentStatement>(
          Source{}, PositionComponent(s, "z"),
          b.Create<AstBinaryExpression>(Source{}, BinaryOp::kSubtract, twice_z, PositionComponent(s, "w"))));
    }
  }

  // Outside GLSL's style the wrapper answers to the source's name, so the entry point can still be
  // found by it.
  const Symbol wrapper_name = s.interface_style == InterfaceStyle::kGlslModuleVariables
                                  ? b.Symbols().NewUniqueSymbol("main")
                                  : s.clone->CloneSymbol(s.function->name()->symbol());
  InlineVector<const AstAttribute*, 2> attributes;
  // The stage, and with it attributes such as a workgroup size, goes to the wrapper, the only one
  // of the two functions that is still an entry point.
  for (const AstAttribute* attribute : s.function->attributes()) attributes.Push(s.clone->Clone(attribute));
  StatementList body;
  for (const AstStatement* statement : s.wrapper_body) body.Push(statement);
  const AstFunction* wrapper = b.Create<AstFunction>(
      s.function->source(), Ident(s, wrapper_name), std::move(s.wrapper_parameters), wrapper_return_type,
      b.Create<AstBlockStatement>(Source{}, std::move(body), AttributeList{}), std::move(attributes), AttributeList{});
  // Placed right behind the inner function, so the callee and the interface declarations come
  // before the wrapper that uses them.
  s.clone->InsertAfter(s.module_list(), s.function, static_cast<const AstNode*>(wrapper));
}

}  // namespace

// Attributes for which this is false are not part of the interface: they are not copied to the new
// inputs and outputs.
bool IsShaderIoAttribute(const AstAttribute* attribute) {
  return IsInstanceOf<AstBuiltinAttribute>(attribute) || IsInstanceOf<AstInterpolateAttribute>(attribute) ||
         IsInstanceOf<AstInvariantAttribute>(attribute) || IsInstanceOf<AstLocationAttribute>(attribute) ||
         IsInstanceOf<AstIndexAttribute>(attribute);
}

TransformResult EntryPointIoLowering::Apply(const ShaderProgram& source, const TransformDataSet& inputs,
                                            TransformDataSet&) const {
  const auto* config = FindTransformInput<EntryPointIoConfig>(inputs);
  if (!config) return MissingTransformConfiguration("EntryPointIoLowering", "EntryPointIoConfig");
  // Catches a number cast to the enum that names no style. The test relies on kStruct being the
  // last enumerator.
  if (static_cast<uint32_t>(config->interface_style) > static_cast<uint32_t>(InterfaceStyle::kStruct)) {
    ProgramBuilder builder;
    builder.Diagnostics().AddError(DiagnosticSystem::kTransform,
                                   "EntryPointIoLowering: unknown interface style " +
                                       std::to_string(static_cast<uint32_t>(config->interface_style)),
                                   Source{});
    // The result comes from a builder that holds nothing but the error; the source is not cloned.
    return ResolveTransformResult(std::move(builder));
  }
  // The entry points that need a change.
  std::vector<const SemanticFunction*> entry_points;
  for (const AstFunction* function : source.Module().functions()) {
    if (!function->Stage()) continue;
    const auto* semantic = source.Semantics().GetAs<SemanticFunction>(function);
    if (!semantic) {
      SHC_ICE() << "entry point " << SymbolName(function->name()->symbol()) << " has no semantic function";
      continue;
    }
    if (!LeftUnchanged(semantic, *config)) entry_points.push_back(semantic);
  }
  if (entry_points.empty()) return TransformResult::Skip();

  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  clone.CloneSymbolsOf(source.Symbols());
  PassState pass{&source, &clone, &destination, {}};
  for (const AstTypeDecl* declaration : source.Module().type_decls()) {
    // Keyed by type, so entry points that use the same structure find the same declaration. Type
    // declarations that are not structures, such as aliases, are passed over.
    if (const auto* s = source.Semantics().GetAs<SemanticStruct>(declaration)) pass.structs[s->type] = s;
  }
  for (const SemanticFunction* semantic : entry_points) {
    // A new state for each entry point, so names, members and statements of one wrapper never
    // reach the next. Only the pass state set below is shared.
    EntryPointIoState state{&clone,         &destination, config->interface_style, config->sample_mask_override,
                            config->add_point_size, semantic->declaration, semantic};
    state.pass = &pass;
    LowerEntryPointIo(state);
  }
  // Applies the registered insertions, removals and replacements, so it must come after the loop.
  // Functions that were not picked are copied along with the rest of the module.
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
