// Module-scope variables with their decorations, functions, entry points and execution modes.

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/spirv_ast/spirv_ast_builder.h"

namespace shc {

namespace {

// Lets error text name an object without a null check at the call; a null pointer prints as
// "(null)".
const char* ClassNameOf(const CastableObject* object) { return object ? object->ClassName() : "(null)"; }

std::string NameOf(const AstVariable* variable) { return SymbolName(variable->name()->symbol()); }

// Looks up the semantic node behind an attribute argument as type T. EmitSpirvGlobalVariable
// treats a null result as an error for a builtin or an interpolation type, but as "no sampling
// given" for the optional sampling.
template <typename T>
const T* EnumerantOf(const SpirvAstBuilder& builder, const AstExpression* expression) {
  return builder.semantics.GetAs<T>(expression);
}

}  // namespace

// The type and the sampling are tested independently, so kLinear with kSample writes two
// annotations and one capability. A type other than flat or linear with no sampling writes nothing
// and leaves SPIR-V's default, perspective-correct interpolation.
void EmitSpirvInterpolationDecorations(SpirvAstBuilder& builder, uint32_t id, InterpolationType type,
                                       std::optional<InterpolationSampling> sampling) {
  if (type == InterpolationType::kFlat) builder.module.PushAnnotation(71, {id, 14u});
  if (type == InterpolationType::kLinear) builder.module.PushAnnotation(71, {id, 13u});
  if (sampling == InterpolationSampling::kCentroid) builder.module.PushAnnotation(71, {id, 16u});
  if (sampling == InterpolationSampling::kSample) {
    // SPIR-V accepts the per-sample decoration only in a module that declares this capability, so
    // it is requested where the decoration is written.
    PushSpirvCapability(builder.module, 35);  // SampleRateShading
    builder.module.PushAnnotation(71, {id, 17u});
  }
}

// Returns the id of a constant, or 0 on failure. A folded value is written directly; a constructor
// or conversion that was not folded goes to EmitSpirvValueConstructor with true, where the call
// path inside functions passes false. No function body is open at module scope, so nothing here
// may depend on instructions run there.
uint32_t EmitSpirvModuleInitializer(SpirvAstBuilder& builder, const AstVariable*, const AstExpression* initializer) {
  const auto* value = builder.semantics.GetAs<SemanticValueExpression>(initializer);
  if (value && value->value) return EmitSpirvConstantValue(builder, value->value);
  if (const auto* call = CastTo<SemanticCall>(value)) {
    if (IsInstanceOf<SemanticValueConstructor>(call->target) || IsInstanceOf<SemanticValueConversion>(call->target)) {
      return EmitSpirvValueConstructor(builder, call, true);
    }
  }
  // A user function or builtin call that was not folded ends here.
  SHC_ICE() << "a module-scope initializer that is not constant";
  return 0;
}

// Writes the initializer, then the pointer type, then the variable, because SPIR-V wants those ids
// declared before the variable uses them. The id is entered in the builder's maps at the very end,
// so a declaration that fails halfway is not found by later lookups.
bool EmitSpirvGlobalVariable(SpirvAstBuilder& builder, const AstNode* node) {
  if (!node) {
    SHC_ICE() << "the SPIR-V writer was given a null module-scope declaration";
    return false;
  }
  // Nothing is written for a const: expressions with a known value are written as constants where
  // they are used.
  if (IsInstanceOf<AstConst>(node)) return true;
  const auto* declaration = CastTo<AstVariable>(node);
  const auto* variable = builder.semantics.GetAs<SemanticGlobalVariable>(node);
  if (!declaration || !variable) return false;
  uint32_t initializer = 0;
  if (declaration->initializer()) {
    initializer = EmitSpirvModuleInitializer(builder, declaration, declaration->initializer());
    // 0 is not a valid SPIR-V id, so these functions use it to report failure.
    if (initializer == 0) return false;
  }
  const uint32_t id = builder.TakeId();
  // Code below has to use this space rather than variable->address_space: a variable whose space
  // is undefined becomes private, and so also gets the private storage class and the zero
  // initializer.
  const AddressSpace space =
      variable->address_space == AddressSpace::kUndefined ? AddressSpace::kPrivate : variable->address_space;
  // A SPIR-V variable is typed as a pointer, so the store type is wrapped in a reference before it
  // is converted.
  const uint32_t type_id =
      EmitSpirvTypeFromAst(builder, builder.types.Reference(space, variable->type, variable->access));
  if (type_id == 0) return false;
  builder.module.PushDebug(5, {id, NameOf(declaration)});
  SpirvOperands operands{type_id, id, ConvertSpirvStorageClass(space)};
  if (initializer != 0) {
    AppendSpirvId(operands, initializer);
  } else {
    // A storage texture carries its access in its type, a structure takes it from the variable.
    // Other types stay undefined and get neither decoration, and so does read-write access.
    Access access = Access::kUndefined;
    if (const auto* storage = CastTo<StorageTextureType>(variable->type)) {
      access = storage->access();
    } else if (IsInstanceOf<StructType>(variable->type)) {
      access = variable->access;
    }
    if (access == Access::kRead) builder.module.PushAnnotation(71, {id, 24u});   // NonWritable
    if (access == Access::kWrite) builder.module.PushAnnotation(71, {id, 25u});  // NonReadable
    // Without an initializer, output and private variables would start with undefined contents, so
    // they get a null constant; workgroup memory gets one only when the option asks for it.
    // Samplers are excluded because SPIR-V has no null constant of a sampler type.
    const bool zeroed = space == AddressSpace::kOut || space == AddressSpace::kPrivate ||
                        (space == AddressSpace::kWorkgroup && builder.options.zero_initialize_workgroup_memory);
    if (!IsInstanceOf<SamplerType>(variable->type) && zeroed) {
      const uint32_t null = EmitSpirvNullConstant(builder, variable->type);
      if (null == 0) return false;
      AppendSpirvId(operands, null);
    }
  }
  builder.module.PushType(59, std::move(operands));
  for (const AstAttribute* attribute : declaration->attributes()) {
    if (!attribute) {
      SHC_ICE() << "a null attribute on a module-scope variable";
      return false;
    }
    if (const auto* builtin = CastTo<AstBuiltinAttribute>(attribute)) {
      const auto* value = EnumerantOf<SemanticBuiltinValueExpression>(builder, builtin->expression());
      if (!value) {
        SHC_ICE() << "a builtin attribute without its resolved value";
        return false;
      }
      // The address space matters: SPIR-V has one builtin for the position a vertex shader writes
      // and another for the coordinate a fragment shader reads.
      const uint32_t spirv_builtin = ConvertSpirvBuiltIn(builder, value->Value(), space);
      // Despite its name, this constant also marks a builtin that has no SPIR-V counterpart.
      if (spirv_builtin == kSpirvNoStorageClass) {
        SHC_ICE() << "SPIR-V has no builtin for " << BuiltinValueName(value->Value());
        return false;
      }
      builder.module.PushAnnotation(71, {id, 11u, spirv_builtin});
    } else if (IsInstanceOf<AstLocationAttribute>(attribute)) {
      // Here and for index, binding and group, the attribute only selects the decoration; the
      // number comes from the semantic variable, with 0 written if it holds none.
      builder.module.PushAnnotation(71, {id, 30u, variable->location.value_or(0)});
    } else if (IsInstanceOf<AstIndexAttribute>(attribute)) {
      builder.module.PushAnnotation(71, {id, 32u, variable->index.value_or(0)});
    } else if (IsInstanceOf<AstBindingAttribute>(attribute)) {
      builder.module.PushAnnotation(71, {id, 33u, variable->binding_point ? variable->binding_point->binding : 0u});
    } else if (IsInstanceOf<AstGroupAttribute>(attribute)) {
      builder.module.PushAnnotation(71, {id, 34u, variable->binding_point ? variable->binding_point->group : 0u});
    } else if (const auto* interpolate = CastTo<AstInterpolateAttribute>(attribute)) {
      const auto* type = EnumerantOf<SemanticInterpolationTypeExpression>(builder, interpolate->type());
      const auto* sampling = interpolate->sampling()
                                 ? EnumerantOf<SemanticInterpolationSamplingExpression>(builder, interpolate->sampling())
                                 : nullptr;
      if (!type) {
        SHC_ICE() << "an interpolate attribute without its resolved type";
        return false;
      }
      EmitSpirvInterpolationDecorations(builder, id, type->Value(),
                                        sampling ? std::optional(sampling->Value()) : std::nullopt);
    } else if (IsInstanceOf<AstInvariantAttribute>(attribute)) {
      builder.module.PushAnnotation(71, {id, 18u});
    } else if (IsInstanceOf<AstIdAttribute>(attribute) || IsInstanceOf<AstInternalAttribute>(attribute)) {
      // Nothing to declare.
    } else {
      SHC_ICE() << "the SPIR-V writer has no decoration for " << ClassNameOf(attribute);
      return false;
    }
  }
  // The first map serves identifier lookups and the entry point's interface list; the second leads
  // from an id back to its variable.
  builder.variable_ids[variable] = id;
  builder.variables_by_id[id] = variable;
  return true;
}

// Lists the input and output variables reached from the function, including those used only by
// functions it calls. Their ids come from EmitSpirvGlobalVariable, which must have run for them
// first.
bool EmitSpirvEntryPoint(SpirvAstBuilder& builder, const AstFunction* function, uint32_t function_id) {
  const std::optional<PipelineStage> stage = function->Stage();
  const auto* semantic = builder.semantics.GetAs<SemanticFunction>(function);
  if (!stage || !semantic) {
    SHC_ICE() << "an entry point without a pipeline stage";
    return false;
  }
  // Any stage that is neither compute nor fragment takes the last value, so a further stage would
  // need its own case.
  const uint32_t model = *stage == PipelineStage::kCompute ? 5 : *stage == PipelineStage::kFragment ? 4 : 0;
  SpirvOperands operands{model, function_id, SymbolName(function->name()->symbol())};
  for (const SemanticGlobalVariable* variable : semantic->transitively_referenced_globals) {
    if (variable->address_space != AddressSpace::kIn && variable->address_space != AddressSpace::kOut) continue;
    auto found = builder.variable_ids.find(variable);
    if (found == builder.variable_ids.end()) {
      SHC_ICE() << "no SPIR-V id for the interface variable " << NameOf(variable->declaration);
      return false;
    }
    AppendSpirvId(operands, found->second);
  }
  builder.module.PushEntryPoint(15, std::move(operands));
  return true;
}

// The first failure return is silent because EmitSpirvFunction calls EmitSpirvEntryPoint first,
// which reports the same condition.
bool EmitSpirvExecutionModes(SpirvAstBuilder& builder, const AstFunction* function, uint32_t function_id) {
  const std::optional<PipelineStage> stage = function->Stage();
  const auto* semantic = builder.semantics.GetAs<SemanticFunction>(function);
  if (!stage || !semantic) return false;
  if (*stage == PipelineStage::kFragment) builder.module.PushExecutionMode(16, {function_id, 7u});  // OriginUpperLeft
  if (*stage == PipelineStage::kCompute) {
    const WorkgroupSizeValues& size = semantic->workgroup_size;
    // The mode's operands are plain numbers, so all three dimensions must be settled by now.
    if (!size[0].known || !size[1].known || !size[2].known) {
      SHC_ICE() << "a compute entry point whose workgroup size is not known when SPIR-V is written: "
                << "overrides must be substituted first";
      return false;
    }
    builder.module.PushExecutionMode(16, {function_id, 17u, size[0].value, size[1].value, size[2].value});
  }
  ReferencedBuiltinList builtins;
  CollectReferencedBuiltinVariables(*semantic, builtins);
  // A shader that writes its own depth must declare it. The loop stops at the first match, so the
  // mode is written once per entry point.
  for (const auto& [variable, attribute] : builtins) {
    const auto* value = builder.semantics.GetAs<SemanticBuiltinValueExpression>(attribute->expression());
    if (value && value->Value() == BuiltinValue::kFragDepth) {
      builder.module.PushExecutionMode(16, {function_id, 12u});  // DepthReplacing
      break;
    }
  }
  if (builder.options.subgroup_uniform_control_flow && *stage == PipelineStage::kCompute) {
    builder.module.PushExecutionMode(16, {function_id, 4421u});
  }
  return true;
}

// The function is registered in function_ids only after its body is complete, so a callee has to
// be written before its callers; EmitUserFunctionCall reports an error otherwise.
bool EmitSpirvFunction(SpirvAstBuilder& builder, const AstFunction* function) {
  const auto* semantic = builder.semantics.GetAs<SemanticFunction>(function);
  if (!semantic) {
    SHC_ICE() << "a function without semantic information";
    return false;
  }
  const uint32_t function_type = EmitSpirvFunctionType(builder, semantic);
  if (function_type == 0) return false;
  const uint32_t function_id = builder.TakeId();
  builder.module.PushDebug(5, {function_id, SymbolName(function->name()->symbol())});
  const ShaderType* return_type = semantic->return_type ? semantic->return_type : builder.types.Void();
  const uint32_t return_type_id = EmitSpirvTypeFromAst(builder, return_type);
  if (return_type_id == 0) return false;
  PushSpirvScope(builder);
  // Taken after the push, so finish() removes this function's scope and any that a failed body
  // left open. With one scope before, the depth is 2; if a failure leaves 4, three are popped and
  // 1 remains.
  const size_t scope_depth = builder.scopes.size();
  auto finish = [&](bool result) {
    builder.current_function = SpirvFunction();
    while (builder.scopes.size() >= scope_depth) PopSpirvScope(builder);
    return result;
  };
  SpirvInstruction declaration(54, {return_type_id, function_id, 0u, function_type});
  SpirvInstructions parameters;
  for (const SemanticParameter* parameter : semantic->parameters) {
    const uint32_t id = builder.TakeId();
    const uint32_t type_id = EmitSpirvTypeFromAst(builder, parameter->type);
    if (type_id == 0) return finish(false);
    builder.module.PushDebug(5, {id, NameOf(parameter->declaration)});
    parameters.emplace_back(55, SpirvOperands{type_id, id});
    builder.variable_ids[parameter] = id;
    builder.variables_by_id[id] = parameter;
  }
  const uint32_t label = builder.TakeId();
  // Must be in place before the body is written. The label opens the first block and is also the
  // current label, which short-circuit expressions read to name their predecessor blocks.
  builder.current_function = SpirvFunction(std::move(declaration), label, std::move(parameters));
  builder.current_label = label;
  if (!EmitSpirvStatementList(builder, function->body()->statements())) return finish(false);
  // A SPIR-V block must end in a terminator. If control can run off the end, a void function gets
  // a plain return and any other returns the null value of its type.
  if (IsSpirvBlockOpen(builder)) {
    if (IsInstanceOf<VoidType>(return_type)) {
      PushSpirvFunctionInstruction(builder, 253, {});
    } else {
      const uint32_t null = EmitSpirvNullConstant(builder, return_type);
      if (null == 0) return finish(false);
      PushSpirvFunctionInstruction(builder, 254, {null});
    }
  }
  if (function->Stage() && (!EmitSpirvEntryPoint(builder, function, function_id) ||
                            !EmitSpirvExecutionModes(builder, function, function_id))) {
    return finish(false);
  }
  builder.function_ids[function->name()->symbol().id] = function_id;
  // Has to come before finish(), which replaces current_function with an empty one.
  builder.module.PushFunction(builder.current_function);
  return finish(true);
}

}  // namespace shc
