/*
 * Turns a resolved program into flat records for a pipeline layer: entry point descriptions on one
 * side, resource binding lists on the other. Binding queries take an entry point name, resolve it
 * through FindSemanticEntryPoint, walk the globals that function reaches and emit one record per
 * match; an unknown name yields an empty list plus an entry in the shared diagnostics.
 * Descriptions start from a syntax tree function instead, and combine its semantic node with the
 * attributes on its parameters, return type and structure members. The structure lookup is built
 * on first use and then kept in the reflector, so those methods change its state. No call order is
 * required.
 */
#include "shader_compiler/reflection/reflector.h"

#include <unordered_set>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/sem/types.h"

namespace shc {

// The switch has no default, so a number cast to the enum from outside its range falls through to
// the final return and still gives a printable text.
std::string_view ReflectedStageName(ReflectedStage stage) {
  switch (stage) {
    case ReflectedStage::kVertex: return "vertex";
    case ReflectedStage::kFragment: return "fragment";
    case ReflectedStage::kCompute: return "compute";
  }
  return "<unknown stage>";
}

namespace {

std::string NameOf(const AstIdentifier* name) { return SymbolName(name->symbol()); }

// A missing return type and an explicit void type both count as no value. The null test comes
// first, so the class test sees a real type.
bool ReturnsValue(const SemanticFunction& function) {
  return function.return_type && !IsExactClass<VoidType>(function.return_type);
}

// Splits a type into shape and element. The vector case replaces type with its element before the
// component tests, so vec3 of u32 gives composition 2 and component kU32. A type that matches none
// of the tests is reported as f32.
void ComponentsOf(const ShaderType* type, StageVariable& variable) {
  Composition composition = Composition::kScalar;
  if (const auto* vector = CastTo<VectorType>(type)) {
    // Relies on the Composition values being the width less one: width 2 gives kVec2 (1) and width
    // 4 gives kVec4 (3). Renumbering the enum breaks this cast.
    composition = static_cast<Composition>(vector->width() - 1);
    type = vector->element();
  }
  ComponentType component = ComponentType::kF32;
  if (IsExactClass<I32Type>(type)) {
    component = ComponentType::kI32;
  } else if (IsExactClass<U32Type>(type)) {
    component = ComponentType::kU32;
  } else if (IsExactClass<F16Type>(type)) {
    component = ComponentType::kF16;
  }
  variable.component_type = static_cast<uint8_t>(component);
  variable.composition = static_cast<uint8_t>(composition);
}

// Whatever is neither i32 nor u32 becomes kFloat; kUnfilterableFloat is not produced here or in
// TexelKind, so a caller that needs the distinction has to make it itself.
SampledKind SampledKindOf(const ShaderType* element) {
  if (IsExactClass<I32Type>(element)) return SampledKind::kSint;
  if (IsExactClass<U32Type>(element)) return SampledKind::kUint;
  return SampledKind::kFloat;
}

// A storage texture's kind is read from its texel format. Integer formats must be listed here by
// name: a newly added one would silently be reported as float through the default.
SampledKind TexelKind(TexelFormat format) {
  switch (format) {
    case TexelFormat::kR32Sint:
    case TexelFormat::kRg32Sint:
    case TexelFormat::kRgba16Sint:
    case TexelFormat::kRgba32Sint:
    case TexelFormat::kRgba8Sint:
      return SampledKind::kSint;
    case TexelFormat::kR32Uint:
    case TexelFormat::kRg32Uint:
    case TexelFormat::kRgba16Uint:
    case TexelFormat::kRgba32Uint:
    case TexelFormat::kRgba8Uint:
      return SampledKind::kUint;
    default:
      return SampledKind::kFloat;
  }
}

// Fills the fields that all resource kinds share. Size, dimension, sampled kind and texel format
// stay 0 until the caller sets them; for samplers they stay that way.
ResourceBindingInfo Record(ResourceKind kind, const ResourceBinding& point) {
  ResourceBindingInfo info;
  info.kind = kind;
  info.group = point.group;
  info.binding = point.binding;
  return info;
}

// Appends one buffer with two sizes: the full size of the store type, and the size up to the end
// of its last member. They differ only for structures with trailing padding.
void AddBuffer(std::vector<ResourceBindingInfo>& out, ResourceKind kind, const SemanticGlobalVariable* variable,
               const ResourceBinding& point) {
  ResourceBindingInfo info = Record(kind, point);
  const ShaderType* store = TypeManager::UnwrapReference(variable->type);
  info.size = store->Size();
  info.size_no_padding = info.size;
  // With a last member at offset 16 of size 4 in a structure of size 32, size is 32 and
  // size_no_padding is 20. Other store types, and a structure without members, keep both sizes
  // equal; the emptiness test also guards the call to back().
  if (const auto* structure = CastTo<StructType>(store); structure && !structure->members().empty()) {
    const StructTypeMember* last = structure->members().back();
    // Widening the offset first makes the addition 64-bit, so the sum cannot wrap at 32 bits.
    info.size_no_padding = uint64_t{last->offset()} + last->size();
  }
  out.push_back(info);
}

}  // namespace

// Clearing empties the containers but leaves the stage, workgroup size, storage size and flags as
// they were, so the record is not back to its defaults. DescribeEntryPoint does a full reset by
// assigning a fresh record.
void DestroyEntryPointInfo(EntryPointInfo& info) {
  info.pixel_local_member_types.clear();
  info.overrides.clear();
  info.output_variables.clear();
  info.input_variables.clear();
  info.remapped_name.clear();
  info.name.clear();
}

// Sums over the globals reached directly or through calls, so a variable in a helper function
// counts for each entry point that reaches the helper.
uint32_t WorkgroupStorageSize(const SemanticFunction& function) {
  uint32_t total = 0;
  for (const SemanticGlobalVariable* global : function.transitively_referenced_globals) {
    if (global->address_space != AddressSpace::kWorkgroup) continue;
    const ShaderType* store = TypeManager::UnwrapReference(global->type);
    // The lower bound of 1 keeps the division below from dividing by zero when a type reports no
    // alignment.
    const uint32_t align = std::max<uint32_t>(store->Align(), 1);
    // Rounds up twice, first to the type's own alignment and then to 16. Size 20 with alignment 8
    // becomes 24, then 32. Because each variable is rounded separately, two 4-byte variables cost
    // 32 bytes, not 16.
    uint32_t size = (store->Size() + align - 1) / align * align;
    size = (size + 15) / 16 * 16;
    total += size;
  }
  return total;
}

// The result can be null, and callers test it before use.
const SemanticFunction* ProgramReflector::SemanticOf(const AstFunction* function) const {
  return program_->Semantics().GetAs<SemanticFunction>(function);
}

// Looks the name up as a symbol first, so functions are compared by symbol and not by text. An
// unknown name and a function without a stage give different errors, both with an empty source
// position. Each failing call adds another error, so repeated queries with a bad name repeat the
// message.
const AstFunction* ProgramReflector::FindEntryPoint(std::string_view name) {
  const Symbol symbol = program_->Symbols().Find(name);
  const AstFunction* found = nullptr;
  if (symbol.IsValid()) {
    for (const AstFunction* function : program_->Module().functions()) {
      if (function->name()->symbol() == symbol) {
        found = function;
        break;
      }
    }
  }
  if (!found) {
    diagnostics_.AddError(DiagnosticSystem::kResolver, std::string(name) + ": the program has no such function",
                          Source{});
    return nullptr;
  }
  if (!found->Stage()) {
    diagnostics_.AddError(DiagnosticSystem::kResolver, std::string(name) + ": the function is not an entry point",
                          Source{});
    return nullptr;
  }
  return found;
}

// Folds the two failures into one null result: a bad name is an ordinary diagnostic, while a known
// entry point without semantic information is an internal error. Callers therefore need one null
// check.
const SemanticFunction* ProgramReflector::FindSemanticEntryPoint(std::string_view name) {
  const AstFunction* function = FindEntryPoint(name);
  if (!function) return nullptr;
  const SemanticFunction* semantic = SemanticOf(function);
  if (!semantic) SHC_ICE() << "entry point '" << name << "' has no semantic information";
  return semantic;
}

// Maps a structure type back to the semantic node that holds its member declarations, which is
// where the attributes are found. Gives null for a type that is not a structure and for a
// structure that no type declaration in the module produced.
const SemanticStruct* ProgramReflector::SemanticStructOf(const ShaderType* type) {
  const auto* structure = CastTo<StructType>(type);
  if (!structure) return nullptr;
  // A separate flag marks the table as filled, because an empty map is also the valid result for a
  // module without structures and would otherwise be rebuilt on each call. The key is the type's
  // pointer, so lookups depend on identity, not on equal layout.
  if (!structs_filled_) {
    structs_filled_ = true;
    for (const AstTypeDecl* declaration : program_->Module().type_decls()) {
      if (const auto* semantic = program_->Semantics().GetAs<SemanticStruct>(declaration)) {
        structs_.emplace(semantic->type, semantic);
      }
    }
  }
  auto it = structs_.find(structure);
  return it == structs_.end() ? nullptr : it->second;
}

// Returns the first builtin whose expression resolves to a semantic value. An unresolved one is
// passed over and the search goes on.
std::optional<BuiltinValue> ProgramReflector::BuiltinOf(std::span<const AstAttribute* const> attributes) const {
  for (const AstAttribute* attribute : attributes) {
    const auto* builtin = CastTo<AstBuiltinAttribute>(attribute);
    if (!builtin) continue;
    if (const auto* value = program_->Semantics().GetAs<SemanticBuiltinValueExpression>(builtin->expression())) {
      return value->Value();
    }
  }
  return std::nullopt;
}

// Looks at the declaration's own attributes and then one level of structure members; it does not
// descend into nested structures. An empty optional never equals a builtin, so a declaration
// without the attribute simply fails the comparison.
bool ProgramReflector::ContainsBuiltin(BuiltinValue builtin, const ShaderType* type,
                                       std::span<const AstAttribute* const> attributes) {
  if (BuiltinOf(attributes) == builtin) return true;
  if (const SemanticStruct* structure = SemanticStructOf(TypeManager::UnwrapReference(type))) {
    for (const SemanticStructMember* member : structure->members) {
      if (BuiltinOf(member->declaration->attributes()) == builtin) return true;
    }
  }
  return false;
}

void ProgramReflector::InterpolationOf(const ShaderType* type, std::span<const AstAttribute* const> attributes,
                                       StageVariable& variable) const {
  // Without an attribute integers are flat and the rest perspective; the sampling defaults to
  // first for flat and to center otherwise.
  InterpolationType interpolation =
      IsIntegerScalarOrVector(type) ? InterpolationType::kFlat : InterpolationType::kPerspective;
  std::optional<InterpolationSampling> sampling;
  for (const AstAttribute* attribute : attributes) {
    const auto* interpolate = CastTo<AstInterpolateAttribute>(attribute);
    if (!interpolate) continue;
    if (const auto* value = program_->Semantics().GetAs<SemanticInterpolationTypeExpression>(interpolate->type())) {
      interpolation = value->Value();
    }
    if (interpolate->sampling()) {
      if (const auto* value =
              program_->Semantics().GetAs<SemanticInterpolationSamplingExpression>(interpolate->sampling())) {
        sampling = value->Value();
      }
    }
  }
  // Chosen after the loop because the default depends on the final type. An f32 marked flat
  // without a sampling gets kFirst, the same as an unmarked i32; an unmarked f32 gets kCenter.
  if (!sampling) sampling = interpolation == InterpolationType::kFlat ? InterpolationSampling::kFirst : InterpolationSampling::kCenter;
  variable.interpolation_type = static_cast<uint8_t>(interpolation);
  variable.interpolation_sampling = static_cast<uint8_t>(*sampling);
}

// Flattens a declaration into leaf variables by recursion. For a structure, the location and
// attributes passed in are dropped and each member supplies its own, so parameter "in" with member
// "uv" yields "in.uv".
void ProgramReflector::AddStageVariables(const std::string& name, const ShaderType* type,
                                         std::span<const AstAttribute* const> attributes,
                                         std::optional<uint32_t> location, std::vector<StageVariable>& out) {
  for (const AstAttribute* attribute : attributes) {
    // Builtins have no location and are not stage variables. Returning here keeps them out of the
    // list and away from the location check below; DescribeEntryPoint reports a chosen set of them
    // as flags.
    if (IsInstanceOf<AstBuiltinAttribute>(attribute)) return;
  }
  type = TypeManager::UnwrapReference(type);
  if (const SemanticStruct* structure = SemanticStructOf(type)) {
    for (const SemanticStructMember* member : structure->members) {
      AddStageVariables(name + "." + SymbolName(member->member->name()), member->member->type(),
                        member->declaration->attributes(), member->member->attributes().location, out);
    }
    return;
  }
  StageVariable variable;
  variable.name = name;
  ComponentsOf(type, variable);
  if (location) {
    variable.has_location = true;
    variable.location = *location;
  } else {
    SHC_ICE() << "stage variable '" << name << "' has no location";
  }
  InterpolationOf(type, attributes, variable);
  out.push_back(std::move(variable));
}

// Gives one code per member, in member order, so the index in the result is the member index. The
// list is empty when the function reaches no pixel-local variable.
std::vector<uint8_t> ProgramReflector::GetPixelLocalMemberTypes(const AstFunction* function) {
  std::vector<uint8_t> types;
  const SemanticFunction* semantic = SemanticOf(function);
  if (!semantic) return types;
  for (const SemanticGlobalVariable* global : semantic->transitively_referenced_globals) {
    if (global->address_space != AddressSpace::kPixelLocal) continue;
    const auto* structure = CastTo<StructType>(TypeManager::UnwrapReference(global->type));
    if (!structure) return types;
    for (const StructTypeMember* member : structure->members()) {
      const ShaderType* member_type = member->type();
      // These codes are their own numbering: u32 is 1 and i32 is 2, the reverse of ComponentType.
      // Do not replace them with a cast of that enum.
      if (IsExactClass<F32Type>(member_type)) {
        types.push_back(0);
      } else if (IsExactClass<U32Type>(member_type)) {
        types.push_back(1);
      } else if (IsExactClass<I32Type>(member_type)) {
        types.push_back(2);
      } else {
        SHC_ICE() << "pixel-local member of type " << member_type->TypeDisplayName();
        types.push_back(0);
      }
    }
    // The first pixel-local structure found supplies the whole list; later globals are not looked
    // at.
    break;
  }
  return types;
}

void ProgramReflector::DescribeEntryPoint(EntryPointInfo& out, const AstFunction* function) {
  // Resets the record before any check, so a reused one carries nothing over and a rejected
  // function leaves only default values.
  out = EntryPointInfo{};
  if (!function || !function->Stage()) {
    SHC_ICE() << "DescribeEntryPoint needs an entry point";
    return;
  }
  const SemanticFunction* semantic = SemanticOf(function);
  if (!semantic) {
    SHC_ICE() << "entry point '" << NameOf(function->name()) << "' has no semantic information";
    return;
  }
  out.name = NameOf(function->name());
  // Starts out equal to the name, and nothing in this method changes it afterwards.
  out.remapped_name = out.name;
  switch (*function->Stage()) {
    case PipelineStage::kVertex:
      out.stage = ReflectedStage::kVertex;
      break;
    case PipelineStage::kFragment:
      out.stage = ReflectedStage::kFragment;
      out.pixel_local_member_types = GetPixelLocalMemberTypes(function);
      break;
    case PipelineStage::kCompute: {
      out.stage = ReflectedStage::kCompute;
      out.workgroup_storage_size = WorkgroupStorageSize(*semantic);
      const WorkgroupSizeValues& size = semantic->workgroup_size;
      // One unknown dimension is enough to leave the size absent; the known ones are not reported
      // on their own, so a reader never sees a partly valid size.
      if (size[0].known && size[1].known && size[2].known) {
        out.workgroup_size = WorkgroupSize{size[0].value, size[1].value, size[2].value};
      }
      break;
    }
    default:
      SHC_ICE() << "entry point '" << out.name << "' has an unknown stage";
      return;
  }

  for (const SemanticParameter* parameter : semantic->parameters) {
    const auto attributes = parameter->declaration->attributes();
    AddStageVariables(NameOf(parameter->declaration->name()), parameter->type, attributes, parameter->location,
                      out.input_variables);
    const ShaderType* type = parameter->type;
    // The flags accumulate over the parameters: a position in the first parameter must survive a
    // second one that lacks it. The return value below is a single declaration, so plain
    // assignment is enough there.
    out.input_position_used |= ContainsBuiltin(BuiltinValue::kPosition, type, attributes);
    out.front_facing_used |= ContainsBuiltin(BuiltinValue::kFrontFacing, type, attributes);
    out.sample_index_used |= ContainsBuiltin(BuiltinValue::kSampleIndex, type, attributes);
    out.input_sample_mask_used |= ContainsBuiltin(BuiltinValue::kSampleMask, type, attributes);
    out.num_workgroups_used |= ContainsBuiltin(BuiltinValue::kNumWorkgroups, type, attributes);
    out.vertex_index_used |= ContainsBuiltin(BuiltinValue::kVertexIndex, type, attributes);
    out.instance_index_used |= ContainsBuiltin(BuiltinValue::kInstanceIndex, type, attributes);
  }

  if (ReturnsValue(*semantic)) {
    const auto attributes = function->return_type_attributes();
    // The return value has no name in the source, so this text stands in for it. A returned
    // structure with member "color" gives "<retval>.color".
    AddStageVariables("<retval>", semantic->return_type, attributes, semantic->return_location, out.output_variables);
    out.output_sample_mask_used = ContainsBuiltin(BuiltinValue::kSampleMask, semantic->return_type, attributes);
    out.frag_depth_used = ContainsBuiltin(BuiltinValue::kFragDepth, semantic->return_type, attributes);
  }

  // Lists just the overrides this entry point reaches, whereas GetOverrideIdsByName covers the
  // whole module.
  for (const SemanticGlobalVariable* global : semantic->transitively_referenced_globals) {
    if (!IsExactClass<AstOverride>(global->declaration)) continue;
    OverrideRecord record;
    record.name = NameOf(global->declaration->name());
    // An override without an id is reported as 0, the same number an explicit id of 0 gives. The
    // is_id_specified flag tells them apart, since it is set only by an id attribute on the
    // declaration.
    record.id = global->override_id.value_or(0);
    record.is_initialized = global->declaration->initializer() != nullptr;
    for (const AstAttribute* attribute : global->declaration->attributes()) {
      record.is_id_specified = record.is_id_specified || IsExactClass<AstIdAttribute>(attribute);
    }
    const ShaderType* type = TypeManager::UnwrapReference(global->type);
    if (IsExactClass<BoolType>(type)) {
      record.type = OverrideType::kBool;
    } else if (IsExactClass<F32Type>(type)) {
      record.type = OverrideType::kF32;
    } else if (IsExactClass<F16Type>(type)) {
      record.type = OverrideType::kF16;
    } else if (IsExactClass<I32Type>(type) || IsExactClass<AbstractIntType>(type)) {
      record.type = OverrideType::kI32;
    } else if (IsExactClass<U32Type>(type)) {
      record.type = OverrideType::kU32;
    } else {
      SHC_ICE() << "override '" << record.name << "' of type " << (type ? type->TypeDisplayName() : "<none>");
    }
    out.overrides.push_back(std::move(record));
  }
}

std::vector<EntryPointInfo> ProgramReflector::EntryPoints() {
  std::vector<EntryPointInfo> out;
  for (const AstFunction* function : program_->Module().functions()) {
    if (!function->Stage()) continue;
    // The reference to the new element is used up before the next emplace_back, which may move the
    // vector's storage. Keeping it past this statement would not be valid.
    DescribeEntryPoint(out.emplace_back(), function);
  }
  return out;
}

// Walks all global declarations, so overrides that no entry point uses are included. Ones without
// an id are left out, unlike in DescribeEntryPoint, and the map orders the result by name.
std::map<std::string, uint16_t> ProgramReflector::GetOverrideIdsByName() const {
  std::map<std::string, uint16_t> ids;
  for (const AstNode* declaration : program_->Module().global_declarations()) {
    const auto* global = program_->Semantics().GetAs<SemanticGlobalVariable>(declaration);
    if (!global || !IsExactClass<AstOverride>(global->declaration) || !global->override_id) continue;
    ids[NameOf(global->declaration->name())] = *global->override_id;
  }
  return ids;
}

std::vector<std::string> ProgramReflector::GetUsedExtensionNames() const {
  std::vector<std::string> names;
  const SemanticModule* module = program_->Semantic();
  // Without a semantic module there is nothing to list, so the result is empty and no error is
  // raised.
  if (!module) return names;
  names.reserve(module->extensions.size());
  for (const Extension extension : module->extensions) names.emplace_back(ExtensionName(extension));
  return names;
}

std::vector<ResourceBindingInfo> ProgramReflector::GetUniformBufferBindings(std::string_view entry_point) {
  std::vector<ResourceBindingInfo> out;
  const SemanticFunction* function = FindSemanticEntryPoint(entry_point);
  if (!function) return out;
  for (const auto& [variable, point] : ReferencedUniformBuffers(*function)) {
    AddBuffer(out, ResourceKind::kUniformBuffer, variable, point);
  }
  return out;
}

std::vector<ResourceBindingInfo> ProgramReflector::GetStorageBufferBindings(std::string_view entry_point,
                                                                            bool read_only) {
  std::vector<ResourceBindingInfo> out;
  const SemanticFunction* function = FindSemanticEntryPoint(entry_point);
  if (!function) return out;
  for (const auto& [variable, point] : ReferencedStorageBuffers(*function)) {
    // Exactly kRead counts as read-only and every other access as writable. The two calls with
    // false and true thus split the storage buffers without overlap, and together cover them all.
    if ((variable->access == Access::kRead) != read_only) continue;
    AddBuffer(out, read_only ? ResourceKind::kReadOnlyStorageBuffer : ResourceKind::kStorageBuffer, variable, point);
  }
  return out;
}

// The sampler kind both selects the variables and decides the reported resource kind, so the two
// public sampler queries cannot disagree.
std::vector<ResourceBindingInfo> ProgramReflector::SamplerBindings(std::string_view entry_point, SamplerKind kind) {
  std::vector<ResourceBindingInfo> out;
  const SemanticFunction* function = FindSemanticEntryPoint(entry_point);
  if (!function) return out;
  const ResourceKind resource =
      kind == SamplerKind::kSampler ? ResourceKind::kSampler : ResourceKind::kComparisonSampler;
  for (const auto& [variable, point] : ReferencedSamplers(*function, kind)) out.push_back(Record(resource, point));
  return out;
}

std::vector<ResourceBindingInfo> ProgramReflector::GetSamplerBindings(std::string_view entry_point) {
  return SamplerBindings(entry_point, SamplerKind::kSampler);
}

std::vector<ResourceBindingInfo> ProgramReflector::GetComparisonSamplerBindings(std::string_view entry_point) {
  return SamplerBindings(entry_point, SamplerKind::kComparisonSampler);
}

std::vector<ResourceBindingInfo> ProgramReflector::GetSampledTextureBindings(std::string_view entry_point,
                                                                             bool multisampled) {
  std::vector<ResourceBindingInfo> out;
  const SemanticFunction* function = FindSemanticEntryPoint(entry_point);
  if (!function) return out;
  for (const auto& [variable, point] : ReferencedSampledTextures(*function, multisampled)) {
    ResourceBindingInfo info =
        Record(multisampled ? ResourceKind::kMultisampledTexture : ResourceKind::kSampledTexture, point);
    const ShaderType* store = TypeManager::UnwrapReference(variable->type);
    const auto* texture = CastTo<TextureType>(store);
    // The dimension comes from the shared texture base class, while the element type has to be
    // fetched from the concrete class below, one attempt for each of the two sampled texture
    // classes.
    if (texture) info.dimension = static_cast<uint8_t>(texture->dimension());
    const ShaderType* element = nullptr;
    if (const auto* sampled = CastTo<SampledTextureType>(store)) element = sampled->sampled_type();
    if (const auto* ms = CastTo<MultisampledTextureType>(store)) element = ms->sampled_type();
    info.sampled_kind = static_cast<uint8_t>(SampledKindOf(element));
    out.push_back(info);
  }
  return out;
}

std::vector<ResourceBindingInfo> ProgramReflector::GetStorageTextureBindings(std::string_view entry_point) {
  std::vector<ResourceBindingInfo> out;
  const SemanticFunction* function = FindSemanticEntryPoint(entry_point);
  if (!function) return out;
  for (const auto& [variable, point] : ReferencedVariablesOfType<StorageTextureType>(*function)) {
    // The unchecked cast rests on the loop's source, which was asked for variables of
    // StorageTextureType. Widening that query would require a checked cast here.
    const auto* texture = static_cast<const StorageTextureType*>(TypeManager::UnwrapReference(variable->type));
    ResourceKind kind;
    switch (texture->access()) {
      case Access::kWrite:
        kind = ResourceKind::kWriteOnlyStorageTexture;
        break;
      case Access::kRead:
        kind = ResourceKind::kReadOnlyStorageTexture;
        break;
      case Access::kReadWrite:
        kind = ResourceKind::kReadWriteStorageTexture;
        break;
      default:
        SHC_ICE() << "storage texture of undefined access";
        // Inside the switch, continue moves on to the next variable, so kind is never read without
        // a value and a texture of undefined access gets no record.
        continue;
    }
    ResourceBindingInfo info = Record(kind, point);
    info.dimension = static_cast<uint8_t>(texture->dimension());
    info.sampled_kind = static_cast<uint8_t>(TexelKind(texture->texel_format()));
    info.texel_format = static_cast<uint8_t>(texture->texel_format());
    out.push_back(info);
  }
  return out;
}

// The class selects the variables and kind is merely stamped on the records; nothing checks that
// they belong together, so the caller must pass a matching pair.
std::vector<ResourceBindingInfo> ProgramReflector::GetTextureBindingsOfClass(std::string_view entry_point,
                                                                             const ClassInfo& texture_class,
                                                                             ResourceKind kind) {
  std::vector<ResourceBindingInfo> out;
  const SemanticFunction* function = FindSemanticEntryPoint(entry_point);
  if (!function) return out;
  for (const auto& [variable, point] : ReferencedVariablesOfType(*function, texture_class)) {
    ResourceBindingInfo info = Record(kind, point);
    if (const auto* texture = CastTo<TextureType>(TypeManager::UnwrapReference(variable->type))) {
      info.dimension = static_cast<uint8_t>(texture->dimension());
    }
    // Depth textures are marked explicitly. For other classes sampled_kind keeps its 0, which
    // reads as kFloat.
    if (IsInstanceOfAny<DepthTextureType, DepthMultisampledTextureType>(TypeManager::UnwrapReference(variable->type))) {
      info.sampled_kind = static_cast<uint8_t>(SampledKind::kDepth);
    }
    out.push_back(info);
  }
  return out;
}

std::vector<ResourceBindingInfo> ProgramReflector::GetResourceBindings(std::string_view entry_point) {
  std::vector<ResourceBindingInfo> out;
  // Checking the name once up front means a bad name adds one error; otherwise each of the eleven
  // queries below would add its own.
  if (!FindEntryPoint(entry_point)) return out;
  auto append = [&out](std::vector<ResourceBindingInfo> more) { out.insert(out.end(), more.begin(), more.end()); };
  append(GetUniformBufferBindings(entry_point));
  append(GetStorageBufferBindings(entry_point, false));
  append(GetStorageBufferBindings(entry_point, true));
  append(GetSamplerBindings(entry_point));
  append(GetComparisonSamplerBindings(entry_point));
  append(GetSampledTextureBindings(entry_point, false));
  append(GetSampledTextureBindings(entry_point, true));
  append(GetStorageTextureBindings(entry_point));
  append(GetTextureBindingsOfClass(entry_point, DepthTextureType::kClassInfo, ResourceKind::kDepthTexture));
  append(GetTextureBindingsOfClass(entry_point, DepthMultisampledTextureType::kClassInfo,
                                   ResourceKind::kDepthMultisampledTexture));
  append(GetTextureBindingsOfClass(entry_point, ExternalTextureType::kClassInfo, ResourceKind::kExternalTexture));
  return out;
}

bool CheckSupportedExtensions(std::string_view writer, const ShaderProgram& program, DiagnosticList& diagnostics,
                              std::span<const Extension> allowed) {
  // Copied into a set for quick lookup, so duplicates in the span do no harm. With an empty span,
  // the first extension the program enables is rejected.
  const std::unordered_set<Extension> set(allowed.begin(), allowed.end());
  for (const AstEnable* enable : program.Module().enables()) {
    for (const AstExtension* extension : enable->extensions()) {
      if (set.count(extension->extension())) continue;
      diagnostics.AddError(DiagnosticSystem::kTransform,
                           std::string(writer) + " backend does not support extension '" +
                               std::string(ExtensionName(extension->extension())) + "'",
                           extension->source());
      // Stops at the first unsupported extension, so one call adds at most one error even when
      // several are unsupported.
      return false;
    }
  }
  return true;
}

}  // namespace shc
