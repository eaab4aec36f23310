// The conversion's entry, its state, and the module-scope declarations: functions with their
// shader-interface attributes and module-scope variables.

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir_from_ast/conversion_state.h"
#include "shader_compiler/ir_from_ast/convert_program.h"

namespace shc {

// Turns a valid program into an IR module by walking its module-scope declarations in order. Each
// variable is converted into the module's root block and each function into an IR function with
// its own body block. Names are bound as declarations are reached, so a use finds its value only
// if the declaration came earlier in the list. The scope stack, the constant cache, the control
// stack and the current block and function all live in one state object shared with the statement
// conversion. Errors collect in that state, and the module is handed out only when none were
// recorded.
IrConversionState::IrConversionState(const ShaderProgram& p)
    : program(&p), module(std::make_unique<IrModule>()), builder(*module) {
  scopes.emplace_back();  // the module scope
}

// A reference becomes a pointer that keeps its address space and access mode, with only the store
// type imported. Other types are imported as they are, and null stays null.
const ShaderType* IrConversionState::CarryType(const ShaderType* type) {
  if (!type) return nullptr;
  if (const auto* reference = CastTo<ReferenceType>(type)) {
    return module->types().Pointer(reference->address_space(), module->ImportType(reference->store_type()),
                                   reference->access());
  }
  return module->ImportType(type);
}

namespace {

// Rebuilds a constant in the IR module's own constant manager, recursing through splats and
// composites. One part that cannot be carried makes the whole value null, so callers never get a
// partly filled composite.
const ConstantValue* CarryConstantValue(IrModule& module, const ConstantValue* value) {
  if (!value) return nullptr;
  const ShaderType* type = module.ImportType(value->Type());
  if (!type) return nullptr;
  if (const auto* scalar = CastTo<ScalarValue>(value)) {
    ConstantManager& c = module.constants();
    switch (scalar->kind()) {
      case ScalarKind::kI32: return c.CreateI32(type, scalar->I32Value());
      case ScalarKind::kU32: return c.CreateU32(type, scalar->U32Value());
      case ScalarKind::kF32: return c.CreateF32(type, scalar->F32Value());
      case ScalarKind::kF16: return c.CreateF16(type, scalar->F16Value());
      case ScalarKind::kBool: return c.CreateBool(type, scalar->BoolValue());
      default: return nullptr;  // abstract values have no runtime form
    }
  }
  if (const auto* splat = CastTo<SplatValue>(value)) {
    // A splat carries its element once and keeps the count: a three-element vector of 1.0 becomes
    // one f32 constant and the count 3.
    const ConstantValue* element = CarryConstantValue(module, splat->element());
    return element ? module.constants().CreateSplat(type, element, splat->count()) : nullptr;
  }
  if (const auto* composite = CastTo<CompositeValue>(value)) {
    ConstantList elements;
    for (const ConstantValue* e : composite->elements()) {
      const ConstantValue* carried = CarryConstantValue(module, e);
      if (!carried) return nullptr;
      elements.Push(carried);
    }
    return module.constants().CreateComposite(type, std::move(elements));
  }
  return nullptr;
}

}  // namespace

// The cache is keyed by the address of the source value, not by its contents, so two equal values
// at different addresses are each carried. A failure is not cached and returns null, which the
// caller has to report.
IrConstant* IrConversionState::CarryConstant(const ConstantValue* value) {
  if (!value) return nullptr;
  if (IrConstant* const* known = constants.Find(value)) return *known;
  const ConstantValue* carried = CarryConstantValue(*module, value);
  if (!carried) return nullptr;
  IrConstant* constant = builder.Constant(carried);
  constants.Add(value, constant);
  return constant;
}

IrConstant* IrConversionState::ConstantU32(uint32_t value) {
  return builder.Constant(module->constants().CreateU32(module->types().U32(), value));
}
IrConstant* IrConversionState::ConstantBool(bool value) {
  return builder.Constant(module->constants().CreateBool(module->types().Bool(), value));
}

// Gives the index of the innermost scope that holds the name: 0 is the module scope, larger
// numbers lie deeper, and -1 means it is not bound. The index can be compared with
// loop_body_scope, which is counted the same way.
int IrConversionState::ScopeOf(Symbol name) const {
  // The test reads i before lowering it, so the unsigned index never wraps: with three scopes the
  // body sees 2, 1, 0 and then stops.
  for (size_t i = scopes.size(); i-- > 0;) {
    if (scopes[i].Find(name.id)) return static_cast<int>(i);
  }
  return -1;
}

// Searches from the innermost scope outwards, so a shadowing declaration wins over the one it
// hides. Null means that no open scope has the name.
IrValue* IrConversionState::Lookup(Symbol name) const {
  for (size_t i = scopes.size(); i-- > 0;) {
    if (IrValue* const* found = scopes[i].Find(name.id)) return *found;
  }
  return nullptr;
}

// Records the error and remembers which declaration it belongs to, for the summary that ends a
// failed conversion. Outside a declaration only the diagnostic itself is kept.
void IrConversionState::AddConversionError(const Source& source, const std::string& message) {
  diagnostics.AddError(DiagnosticSystem::kIrConversion, message, source);
  if (!current_declaration) return;
  std::string name;
  if (const auto* function = CastTo<AstFunction>(current_declaration)) {
    name = "fn " + SymbolName(function->name()->symbol());
  } else if (const auto* variable = CastTo<AstVariable>(current_declaration)) {
    name = std::string(variable->Kind()) + " " + SymbolName(variable->name()->symbol());
  }
  // Comparing with the last name is enough, because declarations are converted one after another:
  // three errors in the same function still list it once.
  if (failed_declarations.empty() || failed_declarations.back() != name) failed_declarations.push_back(name);
}

// Removes a single load and nothing else, unlike ValueNode, which keeps going through loads and
// materializations in whatever order they are nested.
const SemanticNode* ThroughLoad(const SemanticNode* node) {
  if (const auto* load = CastTo<SemanticLoad>(node)) return load->reference;
  return node;
}

// Peels until it meets a node that is neither a load nor a materialization. A materialization
// around a load around a variable therefore ends at the variable. The result is null when the node
// left over is not a value expression.
const SemanticValueExpression* ValueNode(const SemanticNode* node) {
  while (node) {
    if (const auto* load = CastTo<SemanticLoad>(node)) {
      node = load->reference;
    } else if (const auto* materialize = CastTo<SemanticMaterialize>(node)) {
      node = materialize->expression;
    } else {
      break;
    }
  }
  return CastTo<SemanticValueExpression>(node);
}

namespace {

// A part that does not resolve keeps the default of IrInterpolation. The optional returned here
// always holds a value; an empty one at the callers means that there was no attribute at all.
std::optional<IrInterpolation> ReadInterpolationAttribute(IrConversionState& state,
                                                          const AstInterpolateAttribute* attribute) {
  IrInterpolation interpolation;
  if (const auto* type = CastTo<SemanticInterpolationTypeExpression>(state.Semantic(attribute->type()))) {
    interpolation.type = type->Value();
  }
  if (attribute->sampling()) {
    if (const auto* sampling =
            CastTo<SemanticInterpolationSamplingExpression>(state.Semantic(attribute->sampling()))) {
      interpolation.sampling = sampling->Value();
    }
  }
  return interpolation;
}

// The builtin value of a @builtin attribute, or none after an internal error.
std::optional<BuiltinValue> ReadBuiltin(IrConversionState& state, const AstBuiltinAttribute* attribute) {
  const auto* value = CastTo<SemanticBuiltinValueExpression>(state.Semantic(attribute->expression()));
  if (!value) {
    SHC_ICE() << "a builtin attribute has no resolved builtin value";
    return std::nullopt;
  }
  return value->Value();
}

// Lists the builtins a parameter may carry. The position is in this list and also among the
// function results, since a vertex stage writes it and a fragment stage reads it.
bool IsInputBuiltin(BuiltinValue value) {
  switch (value) {
    case BuiltinValue::kFrontFacing:
    case BuiltinValue::kGlobalInvocationId:
    case BuiltinValue::kInstanceIndex:
    case BuiltinValue::kLocalInvocationId:
    case BuiltinValue::kLocalInvocationIndex:
    case BuiltinValue::kNumWorkgroups:
    case BuiltinValue::kPosition:
    case BuiltinValue::kSampleIndex:
    case BuiltinValue::kSampleMask:
    case BuiltinValue::kSubgroupInvocationId:
    case BuiltinValue::kSubgroupSize:
    case BuiltinValue::kVertexIndex:
    case BuiltinValue::kWorkgroupId:
      return true;
    default:
      return false;
  }
}

// A module-scope variable of the in or out address space (as passes make them for an entry
// point's inputs and outputs) takes its interface attributes along.
void CarryInterfaceAttributes(IrConversionState& state, const AstVariable* declaration) {
  const auto* global = state.program->Semantics().GetAs<SemanticGlobalVariable>(declaration);
  if (!global || (global->address_space != AddressSpace::kIn && global->address_space != AddressSpace::kOut)) return;
  // The variable is found again through its bound name, so this has to run after
  // ConvertVariableDeclaration. If that made no var, there is nothing to attach the attributes to.
  const auto* result = CastTo<IrInstructionResult>(state.Lookup(declaration->name()->symbol()));
  auto* var = result ? CastTo<IrVar>(result->instruction()) : nullptr;
  if (!var) return;
  var->attributes.location = global->location;
  for (const AstAttribute* attribute : declaration->attributes()) {
    if (const auto* interpolate = CastTo<AstInterpolateAttribute>(attribute)) {
      // Interpolation is kept only beside a location, the same rule that ConvertFunction applies
      // to parameters and results.
      if (global->location) var->attributes.interpolation = ReadInterpolationAttribute(state, interpolate);
    } else if (IsExactClass<AstInvariantAttribute>(attribute)) {
      var->attributes.invariant = true;
    } else if (const auto* builtin = CastTo<AstBuiltinAttribute>(attribute)) {
      var->attributes.builtin = ReadBuiltin(state, builtin);
    }
  }
}

void ConvertFunction(IrConversionState& state, const AstFunction* declaration) {
  // Every ControlScope pops what it pushed, so an entry left over here would let a break or
  // continue in this function pick a construct of another one.
  if (!state.control_stack.IsEmpty()) SHC_ICE() << "the control stack is not empty at the start of a function";
  const auto* semantic = state.program->Semantics().GetAs<SemanticFunction>(declaration);
  if (!semantic) {
    SHC_ICE() << "function " << SymbolName(declaration->name()->symbol()) << " has no semantic node";
    return;
  }
  // A function without a return type has a null type here, which becomes void.
  const ShaderType* return_type =
      semantic->return_type ? state.CarryType(semantic->return_type) : state.module->types().Void();
  // Stays kNone for an ordinary function, one that is not an entry point.
  IrFunction::Stage stage = IrFunction::Stage::kNone;
  const std::optional<PipelineStage> pipeline_stage = declaration->Stage();
  if (pipeline_stage) {
    switch (*pipeline_stage) {
      case PipelineStage::kCompute: stage = IrFunction::Stage::kCompute; break;
      case PipelineStage::kFragment: stage = IrFunction::Stage::kFragment; break;
      case PipelineStage::kVertex: stage = IrFunction::Stage::kVertex; break;
      default:
        SHC_ICE() << "unknown pipeline stage " << static_cast<uint32_t>(*pipeline_stage);
        return;
    }
  }
  const std::string name = SymbolName(declaration->name()->symbol());
  IrFunction* function = state.builder.Function(name, return_type, stage);
  state.current_function = function;
  // The parameter scope is not open yet, so the name lands in the module scope and later functions
  // can look it up for their calls.
  state.Bind(declaration->name()->symbol(), function);
  if (stage == IrFunction::Stage::kCompute) {
    const WorkgroupSizeValues& size = semantic->workgroup_size;
    // The y and z sizes fall back to 1 when they are not known: sizes of 8 and 4 with no third one
    // give {8, 4, 1}.
    function->workgroup_size = std::array<uint32_t, 3>{size[0].value, size[1].known ? size[1].value : 1,
                                                       size[2].known ? size[2].value : 1};
  }

  // Held back until all attributes are read, because the interpolation is applied only if the
  // result has a location, and that comes from the semantic node.
  std::optional<IrInterpolation> return_interpolation;
  for (const AstAttribute* attribute : declaration->return_type_attributes()) {
    if (const auto* interpolate = CastTo<AstInterpolateAttribute>(attribute)) {
      return_interpolation = ReadInterpolationAttribute(state, interpolate);
    } else if (IsExactClass<AstInvariantAttribute>(attribute)) {
      function->return_invariant = true;
    } else if (const auto* builtin = CastTo<AstBuiltinAttribute>(attribute)) {
      const std::optional<BuiltinValue> value = ReadBuiltin(state, builtin);
      if (!value) continue;
      if (*value == BuiltinValue::kPosition || *value == BuiltinValue::kFragDepth ||
          *value == BuiltinValue::kSampleMask) {
        function->return_builtin = *value;
      } else {
        SHC_ICE() << "builtin " << BuiltinValueName(*value) << " is not a function result";
      }
    }
  }
  if (semantic->return_location) {
    function->return_location = *semantic->return_location;
    if (return_interpolation) {
      function->return_interpolation = return_interpolation->type;
      function->return_sampling = return_interpolation->sampling;
    }
  }

  // Parameters get a scope between the module's and the body's. In the body of a function the
  // stack is therefore module 0, parameters 1, body 2.
  state.PushScope();  // parameters
  std::vector<IrFunctionParam*> params;
  for (const AstParameter* parameter : declaration->parameters()) {
    const auto* sem_param = state.program->Semantics().GetAs<SemanticParameter>(parameter);
    if (!sem_param) {
      SHC_ICE() << "parameter " << SymbolName(parameter->name()->symbol()) << " has no semantic node";
      continue;
    }
    IrFunctionParam* param =
        state.builder.FunctionParam(SymbolName(parameter->name()->symbol()), state.CarryType(sem_param->type));
    // Declared inside the loop so that one parameter's interpolation cannot leak into the next.
    std::optional<IrInterpolation> interpolation;
    for (const AstAttribute* attribute : parameter->attributes()) {
      if (const auto* interpolate = CastTo<AstInterpolateAttribute>(attribute)) {
        interpolation = ReadInterpolationAttribute(state, interpolate);
      } else if (IsExactClass<AstInvariantAttribute>(attribute)) {
        param->invariant = true;
      } else if (const auto* builtin = CastTo<AstBuiltinAttribute>(attribute)) {
        const std::optional<BuiltinValue> value = ReadBuiltin(state, builtin);
        if (!value) continue;
        if (IsInputBuiltin(*value)) {
          param->builtin = *value;
        } else {
          SHC_ICE() << "builtin " << BuiltinValueName(*value) << " is not a shader input";
        }
      }
    }
    if (sem_param->location) {
      param->location = *sem_param->location;
      param->interpolation = interpolation;
    }
    if (sem_param->binding_point) {
      param->binding = IrResourceBinding{sem_param->binding_point->group, sem_param->binding_point->binding};
    }
    // Binding must come before the body is converted, since the statements there find the
    // parameter by this name.
    state.Bind(parameter->name()->symbol(), param);
    params.push_back(param);
  }
  function->SetParams(std::move(params));

  IrBlock* previous = state.current_block;
  state.current_block = function->body();
  state.PushScope();  // body
  if (declaration->body()) ConvertStatementList(state, declaration->body()->statements());
  state.PopScope();
  // A body whose last instruction is not a terminator still needs one, as when control falls off
  // the end of a void function or when every branch of a final if returns.
  if (state.current_block && !(state.current_block->back() && state.current_block->back()->IsTerminator())) {
    const auto* body = state.program->Semantics().GetAs<SemanticStatement>(declaration->body());
    // A missing semantic node for the body counts as falling through, which yields a plain return.
    const StatementBehaviors behaviors = body ? body->behaviors : kBehaviorNext;
    IrBuilder b(*state.module);
    b.SetInsertionPoint(nullptr);
    // If control can reach the end, the function returns. Otherwise, as after an if whose two
    // branches both return, the end is marked unreachable, because a return without a value would
    // not fit a function that has a result.
    IrInstruction* end = (behaviors & kBehaviorNext) ? static_cast<IrInstruction*>(b.Return(function))
                                                     : static_cast<IrInstruction*>(b.Unreachable());
    SetBlockTerminator(state, end);
  }
  if (!state.control_stack.IsEmpty()) SHC_ICE() << "the control stack is not empty at the end of a function";
  state.current_function = nullptr;
  state.current_block = previous;
  state.PopScope();
}

}  // namespace

StageResult<std::unique_ptr<IrModule>> ConvertProgramToIr(const ShaderProgram& program) {
  using Result = StageResult<std::unique_ptr<IrModule>>;
  // An invalid program is not converted at all; its own diagnostics are the answer.
  if (!program.IsValid()) return Result::Failure(program.Diagnostics());
  IrConversionState state(program);
  const SemanticModule* semantic = program.Semantic();
  if (!semantic) {
    SHC_ICE() << "a valid program has no semantic module";
    return Result::Failure(program.Diagnostics());
  }
  for (const AstNode* declaration : semantic->declarations) {
    state.current_declaration = declaration;
    if (!declaration) {
      SHC_ICE() << "a null module-scope declaration";
    } else if (IsInstanceOf<AstTypeDecl>(declaration)) {
      // Types come over with the values and variables that use them.
    } else if (const auto* variable = CastTo<AstVariable>(declaration)) {
      IrBlock* previous = state.current_block;
      // Module-scope variables, and the instructions that compute their initializers, belong in
      // the root block.
      state.current_block = state.module->root_block();
      ConvertVariableDeclaration(state, variable);
      CarryInterfaceAttributes(state, variable);
      state.current_block = previous;
    } else if (const auto* function = CastTo<AstFunction>(declaration)) {
      ConvertFunction(state, function);
    } else if (IsInstanceOf<AstDiagnosticDirective>(declaration) || IsInstanceOf<AstEnable>(declaration) ||
               IsInstanceOf<AstConstAssert>(declaration)) {
      // Nothing at run time.
    } else {
      SHC_ICE() << "unexpected module-scope declaration " << declaration->ClassName();
    }
  }
  state.current_declaration = nullptr;
  // One recorded error is enough to withhold the module. Converters may thus give up on a
  // statement after reporting it and let the rest go on, which gathers further errors in the same
  // run.
  if (state.diagnostics.error_count() == 0) return Result::Success(std::move(state.module));
  // Say which declarations failed rather than reprinting the program.
  std::string names;
  // Joins the names with commas, for example "fn main, override size". The list is empty when the
  // errors arose outside a declaration, and the message then speaks of the program.
  for (const std::string& name : state.failed_declarations) names += (names.empty() ? "" : ", ") + name;
  DiagnosticList list = state.diagnostics;
  list.AddError(DiagnosticSystem::kIrConversion,
                "IR: the conversion failed in " + (names.empty() ? std::string("the program") : names), Source{});
  return Result::Failure(std::move(list));
}

}  // namespace shc
