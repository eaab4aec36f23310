// Constants, specialization constants and module-scope variables.
#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_reader/parser.h"

namespace shc {
namespace {

// The name the per-vertex block's position takes in the output.
constexpr std::string_view kPositionVariableName = "gl_Position";

// Whether a constant is all zero bits: a null constant, zero scalars, composites of those.
bool IsZeroConstant(const spv::Constant* constant) {
  // A constant the manager does not know counts as nonzero, so the caller spells out its
  // components instead of using the short zero form.
  if (!constant) return false;
  if (constant->is_null) return true;
  // Booleans are decided by opcode, because OpConstantTrue and OpConstantFalse carry no literal
  // word to compare.
  if (constant->instruction && constant->instruction->opcode() == spv::OpConstantFalse) return true;
  if (constant->instruction && constant->instruction->opcode() == spv::OpConstantTrue) return false;
  if (constant->instruction && constant->instruction->opcode() == spv::OpConstantComposite) {
    // Recurses through nested composites, so one nonzero leaf at any depth makes the whole
    // constant nonzero.
    return std::all_of(constant->components.begin(), constant->components.end(), IsZeroConstant);
  }
  // The emptiness test matters because all_of is true for an empty range. The comparison is on
  // bits, not on values: -0.0f is 0x80000000 and so is not zero here, which keeps its sign in the
  // output.
  return !constant->words.empty() &&
         std::all_of(constant->words.begin(), constant->words.end(), [](uint32_t word) { return word == 0; });
}

}  // namespace

// Turns a scalar constant into a literal whose suffix matches the type. The type decides how the
// word is read: 0xFFFFFFFF becomes -1 for i32 and 4294967295 for u32. Any type without a branch
// here fails and returns null, as does an f32 constant that is not exactly one word long.
const AstExpression* SpirvReaderParser::ScalarConstant(const Source& source, const ReaderType* type,
                                                       const spv::Constant& constant) {
  if (IsExactClass<ReaderBool>(type)) {
    return builder_.Create<AstBoolLiteral>(source, constant.instruction &&
                                                       constant.instruction->opcode() == spv::OpConstantTrue);
  }
  if (IsExactClass<ReaderI32>(type)) return builder_.Create<AstIntLiteral>(source, constant.SignExtended(), IntSuffix::kI);
  if (IsExactClass<ReaderU32>(type)) {
    return builder_.Create<AstIntLiteral>(source, static_cast<int64_t>(constant.ZeroExtended()), IntSuffix::kU);
  }
  if (IsExactClass<ReaderF32>(type) && constant.words.size() == 1) {
    return builder_.Create<AstFloatLiteral>(source, static_cast<double>(std::bit_cast<float>(constant.words[0])),
                                            FloatSuffix::kF);
  }
  Fail() << "a scalar constant of this type has no literal: " << ReaderTypeText(*type);
  return nullptr;
}

// Writes the null value as a call of the type with no arguments, which yields the type's zero
// value. This works only for types that build to an identifier expression; for others, and for a
// null type, it fails and returns null.
const AstExpression* SpirvReaderParser::NullValue(const ReaderType* type) {
  const AstExpression* ast_type = type ? type->Build(builder_) : nullptr;
  const auto* target = CastTo<AstIdentifierExpression>(ast_type);
  if (!target) {
    Fail() << "a null value of this type has no form in the output: "
           << (type ? ReaderTypeText(*type) : std::string("no type"));
    return nullptr;
  }
  return builder_.Create<AstCallExpression>(PackedSource{}, target, ExpressionList{});
}

// Guards MakeConstantOnce, which calls back into this method for components.
// constants_in_construction_ holds the ids on the current path from the outermost constant down,
// so finding an id already there means the constant contains itself.
ExprWithType SpirvReaderParser::MakeConstant(uint32_t id) {
  if (!success_) return {};
  // Composites nest no deeper than their types; words nobody validated may nest one in itself.
  if (!constants_in_construction_.insert(id).second) {
    // The id is not erased on this path, since the entry belongs to the outer call that is still
    // building the same constant.
    Fail() << "the constant contains itself: " << id;
    return {};
  }
  // Ids are erased on the way out, so the size of the set is the current depth. The extra one
  // leaves room for the scalar inside the deepest allowed composite: a matrix, its column and the
  // column's scalar take three entries.
  if (constants_in_construction_.size() > kMaxTypeNesting + 1) {
    constants_in_construction_.erase(id);
    Fail() << "constants nest more than " << kMaxTypeNesting << " deep: " << id;
    return {};
  }
  const ExprWithType result = MakeConstantOnce(id);
  constants_in_construction_.erase(id);
  // An expression built while something failed is dropped, so callers need to test only the
  // result.
  return success_ ? result : ExprWithType{};
}

// Builds the expression for one id. The workgroup size and its components are handled first, then
// the opcode selects a literal, a null value or the name of an override, and only
// OpConstantComposite reaches the code after the switch. An empty result means that no expression
// could be made.
ExprWithType SpirvReaderParser::MakeConstantOnce(uint32_t id) {
  // This test has to precede the switch, because the built-in may be an OpSpecConstantComposite,
  // which the switch rejects. The three components go back through MakeConstant and land in the
  // branch below.
  if (workgroup_size_.id != 0 && id == workgroup_size_.id) {
    const ExprWithType x = MakeConstant(workgroup_size_.x_id);
    const ExprWithType y = MakeConstant(workgroup_size_.y_id);
    const ExprWithType z = MakeConstant(workgroup_size_.z_id);
    if (!x || !y || !z) return {};
    const ReaderType* type = type_manager_.Vector(x.type, 3);
    const auto* target = CastTo<AstIdentifierExpression>(type->Build(builder_));
    if (!target) return {};
    ExpressionList arguments;
    arguments.Push(x.expr);
    arguments.Push(y.expr);
    arguments.Push(z.expr);
    return {type, builder_.Create<AstCallExpression>(PackedSource{}, target, std::move(arguments))};
  }
  // Components become literals of the value recorded by FindWorkgroupSizeBuiltin, even where the
  // id is a specialization constant with an override of its own. If one id serves two axes, as in
  // (%5, %5, %6), the first match is enough because both axes hold the same value.
  if (workgroup_size_.id != 0 && (id == workgroup_size_.x_id || id == workgroup_size_.y_id || id == workgroup_size_.z_id)) {
    const uint32_t value = id == workgroup_size_.x_id   ? workgroup_size_.x_value
                           : id == workgroup_size_.y_id ? workgroup_size_.y_value
                                                        : workgroup_size_.z_value;
    const ReaderType* type = ConvertTypeId(workgroup_size_.component_type_id);
    // Registering the value as an ordinary constant of the component type lets ScalarConstant
    // choose the literal and suffix as it does for other scalars.
    const uint32_t constant_id = constants_->FindOrMakeScalarConstant(workgroup_size_.component_type_id, {value});
    const spv::Constant* constant = constants_->GetConstant(constant_id);
    if (!type || !constant) {
      if (success_) Fail() << "the WorkgroupSize component " << id << " has no constant of its value " << value;
      return {};
    }
    const AstExpression* expr = ScalarConstant(Source{}, type, *constant);
    if (!expr) return {};
    return {type, expr};
  }
  const spv::Instruction* definition = def_use_->GetDef(id);
  if (!definition) {
    Fail() << "ID " << id << " is not a registered instruction";
    return {};
  }
  const Source source = SourceOf(definition);
  const ReaderType* type = ConvertTypeId(definition->type_id());
  if (!type) return {};
  switch (definition->opcode()) {
    case spv::OpConstantTrue:
    case spv::OpConstantFalse:
    case spv::OpConstant: {
      const spv::Constant* constant = constants_->GetConstant(id);
      if (!constant) {
        Fail() << "ID " << id << " is not a constant";
        return {};
      }
      const AstExpression* expr = ScalarConstant(source, type, *constant);
      if (!expr) return {};
      return {type, expr};
    }
    case spv::OpConstantComposite: break;
    // An undefined value may be anything, so zero is a valid choice and gives the same output each
    // time.
    case spv::OpUndef:
    case spv::OpConstantNull: {
      const AstExpression* expr = NullValue(type);
      if (!expr) return {};
      return {type, expr};
    }
    case spv::OpSpecConstantTrue:
    case spv::OpSpecConstantFalse:
    case spv::OpSpecConstant:
      // A scalar spec constant is the override declared for it.
      if (spec_constants_.count(id)) return {type, builder_.Expr(source, namer_.NameOf(id))};
      // Reached when the id is not in spec_constants_, so DeclareSpecConstants has to run before
      // constants that refer to an override are made.
      [[fallthrough]];
    case spv::OpConstantSampler:
    case spv::OpSpecConstantComposite:
    case spv::OpSpecConstantOp:
      Fail() << "this kind of specialization constant cannot be used as a constant value: "
             << spv::Disassemble(*definition);
      return {};
    default:
      Fail() << "unhandled constant instruction " << spv::Disassemble(*definition);
      return {};
  }

  // A composite.
  if (const auto named = named_constants_.find(id); named != named_constants_.end()) {
    return {type, builder_.Expr(source, SymbolName(named->second))};
  }
  // The composite is written as a call of its type, so a type that does not build to an identifier
  // cannot be expressed.
  const auto* target = CastTo<AstIdentifierExpression>(type->Build(builder_));
  if (!target) {
    Fail() << "the composite's type has no form in the output: " << spv::Disassemble(*definition);
    return {};
  }
  const AstExpression* expr = nullptr;
  // A composite of zeros is written with no arguments: a vector of four 0.0 components becomes
  // just the type and empty parentheses, and its components are never visited.
  if (IsZeroConstant(constants_->GetConstant(id))) {
    expr = builder_.Create<AstCallExpression>(source, target, ExpressionList{});
  } else {
    // A vector of one repeated component is a splat: the component is made once.
    bool all_same = definition->NumInOperands() > 0;
    for (size_t i = 1; all_same && i < definition->NumInOperands(); ++i) {
      // This compares ids and not values, so two different constants that both hold 1.0 do not
      // count as repeated.
      all_same = definition->GetSingleWordInOperand(i) == definition->GetSingleWordInOperand(0);
    }
    // Only vectors accept a single argument for all components. A three-component vector of (%7,
    // %7, %7) makes %7 once, whereas an array of the same three ids still needs three arguments.
    const size_t made = all_same && IsExactClass<ReaderVector>(type) ? 1 : definition->NumInOperands();
    ExpressionList components;
    for (size_t i = 0; i < made; ++i) {
      const uint32_t component_id = definition->GetSingleWordInOperand(i);
      const ExprWithType component = MakeConstant(component_id);
      if (!component) {
        Fail() << "invalid constant with ID " << component_id;
        return {};
      }
      components.Push(component.expr);
    }
    expr = builder_.Create<AstCallExpression>(source, target, std::move(components));
  }
  // A composite with exactly one use is written in place. Otherwise it becomes a module-scope
  // constant, and named_constants_ lets later requests return its name instead of declaring it
  // again. Components were made in the loop above, so any that got a declaration of their own were
  // added to the module before this one.
  if (def_use_->NumUses(id) == 1) return {type, expr};
  const std::string name = namer_.NameOf(id);
  const AstConst* declaration =
      builder_.Create<AstConst>(source, builder_.Ident(source, name), nullptr, expr, AttributeList{});
  builder_.Module().AddGlobalVariable(declaration);
  named_constants_[id] = declaration->name()->symbol();
  return {type, builder_.Expr(source, name)};
}

// Declares an override for each scalar specialization constant and records its id in
// spec_constants_, which MakeConstantOnce consults to refer to the override by name. Composite and
// operation forms are passed over here without a failure; they fail only if something later asks
// for their value.
bool SpirvReaderParser::DeclareSpecConstants() {
  if (!success_) return false;
  // The size is read again on each pass and elements are reached by index, so the walk does not
  // depend on iterators staying valid if instructions are appended.
  for (size_t index = 0; index < module_->types_values().size(); ++index) {
    const spv::Instruction& instruction = *module_->types_values()[index];
    const Source source = SourceOf(&instruction);
    const ReaderType* type = nullptr;
    const AstExpression* expr = nullptr;
    switch (instruction.opcode()) {
      case spv::OpSpecConstantTrue:
      case spv::OpSpecConstantFalse:
        type = ConvertTypeId(instruction.type_id());
        expr = builder_.Create<AstBoolLiteral>(source, instruction.opcode() == spv::OpSpecConstantTrue);
        break;
      case spv::OpSpecConstant: {
        type = ConvertTypeId(instruction.type_id());
        // The zero is only a filler for literals that do not take exactly one word, such as 64-bit
        // ones. The branches below check the operand count again, so those end in the failure and
        // the filler is not used.
        const uint32_t word = instruction.NumInOperands() == 1 ? instruction.GetSingleWordInOperand(0) : 0;
        if (instruction.NumInOperands() == 1 && IsExactClass<ReaderI32>(type)) {
          // Going through int32_t keeps the sign: the word 0xFFFFFFFE is declared as -2 here, but
          // as 4294967294 in the u32 branch.
          expr = builder_.Create<AstIntLiteral>(source, int64_t{static_cast<int32_t>(word)}, IntSuffix::kI);
        } else if (instruction.NumInOperands() == 1 && IsExactClass<ReaderU32>(type)) {
          expr = builder_.Create<AstIntLiteral>(source, int64_t{word}, IntSuffix::kU);
        } else if (instruction.NumInOperands() == 1 && IsExactClass<ReaderF32>(type)) {
          expr = builder_.Create<AstFloatLiteral>(source, static_cast<double>(std::bit_cast<float>(word)),
                                                  FloatSuffix::kF);
        } else {
          return Fail() << "unhandled spec constant type; only i32, u32 and f32: " << spv::Disassemble(instruction);
        }
        break;
      }
      default: continue;
    }
    if (!type || !expr) return Fail() << "the spec constant's type could not be converted: " << spv::Disassemble(instruction);
    AttributeList attributes;
    const uint32_t id = instruction.result_id();
    // The first well-formed SpecId is used and the rest are ignored. A constant without one is
    // still declared, but its override gets no id attribute.
    for (const spv::DecorationRecord& decoration : decorations_->DecorationsOf(id)) {
      if (decoration.decoration != spv::DecorationSpecId || decoration.operands.size() != 1) continue;
      const uint32_t spec_id = decoration.operands[0];
      if (spec_id >= 65536) {
        return Fail() << "SpecId too large: an override id must be below 65536; spec constant " << id
                      << " has SpecId " << spec_id;
      }
      attributes.Push(builder_.Create<AstIdAttribute>(
          PackedSource{}, builder_.Create<AstIntLiteral>(PackedSource{}, int64_t{spec_id}, IntSuffix::kNone)));
      break;
    }
    const AstExpression* ast_type = type->Build(builder_);
    const std::string name = namer_.NameOf(id);
    builder_.Module().AddGlobalVariable(builder_.Create<AstOverride>(source, builder_.Ident(source, name), ast_type,
                                                                     expr, std::move(attributes)));
    // Recorded after the override has been added, so an id in this set has a declaration that can
    // be named.
    spec_constants_.insert(id);
  }
  return success_;
}

// Only storage variables have an access mode; the rest get kUndefined, which makes MakeVariable
// leave it out. A structure registered as read-only gives kRead, and any other store type,
// including one that is not a structure, gives kReadWrite.
Access SpirvReaderParser::VariableAccess(const ReaderType* store_type, AddressSpace address_space) const {
  if (address_space != AddressSpace::kStorage) return Access::kUndefined;
  // The alias is removed first, since the cast looks for the structure itself and would miss one
  // reached through an alias.
  const auto* structure = CastTo<ReaderStruct>(store_type ? store_type->UnwrapAlias() : nullptr);
  return structure && IsReadOnlyStruct(structure->name()) ? Access::kRead : Access::kReadWrite;
}

// Builds the declaration without adding it to the module or recording it; both are up to the
// caller. Group and binding attributes are appended to those passed in. Returns null after a
// failure if the store type is missing or has no form in the output.
const AstVar* SpirvReaderParser::MakeVariable(uint32_t id, AddressSpace address_space, Access access,
                                              const ReaderType* store_type, const AstExpression* initializer,
                                              AttributeList attributes) {
  const spv::Instruction* definition = def_use_->GetDef(id);
  const Source source = SourceOf(definition);
  const AstExpression* type = store_type ? store_type->Build(builder_) : nullptr;
  if (!type) {
    Fail() << "the variable's type has no form in the output: "
           << (definition ? spv::Disassemble(*definition) : std::to_string(id));
    return nullptr;
  }
  const AstExpression* space = nullptr;
  switch (address_space) {
    case AddressSpace::kUndefined: break;  // a handle
    // Inputs and outputs are declared as private variables. The address space that
    // DeclareModuleVariables records is still the one passed in, so later steps can tell them
    // apart from variables that were private to begin with.
    case AddressSpace::kIn:
    case AddressSpace::kOut: space = builder_.Expr(PackedSource{}, AddressSpaceName(AddressSpace::kPrivate)); break;
    default: space = builder_.Expr(PackedSource{}, AddressSpaceName(address_space)); break;
  }
  const AstExpression* access_expression =
      address_space == AddressSpace::kStorage && access != Access::kUndefined
          ? builder_.Expr(PackedSource{}, AccessName(access))
          : nullptr;
  // Only handles and uniform or storage buffers are bound as resources, so set and binding
  // decorations on variables in other address spaces are ignored.
  if (address_space == AddressSpace::kUndefined || address_space == AddressSpace::kUniform ||
      address_space == AddressSpace::kStorage) {
    for (const spv::DecorationRecord& decoration : decorations_->DecorationsOf(id)) {
      if (decoration.operands.size() != 1) continue;
      const auto number = builder_.Create<AstIntLiteral>(PackedSource{}, int64_t{decoration.operands[0]},
                                                         IntSuffix::kNone);
      if (decoration.decoration == spv::DecorationDescriptorSet) {
        attributes.Push(builder_.Create<AstGroupAttribute>(PackedSource{}, number));
      } else if (decoration.decoration == spv::DecorationBinding) {
        attributes.Push(builder_.Create<AstBindingAttribute>(PackedSource{}, number));
      }
    }
  }
  const std::string name = namer_.NameOf(id);
  return builder_.Create<AstVar>(source, builder_.Ident(source, name), type, space, access_expression, initializer,
                                 std::move(attributes));
}

// Declares the module-scope variables in module order and records each in module_variables_. The
// per-vertex block variable is only noted during the walk and declared at the end, reduced to its
// position member. InferHandleUsage has to come first, because handle types are worked out here
// from the recorded uses.
bool SpirvReaderParser::DeclareModuleVariables() {
  if (!success_) return false;
  // The address spaces a module-scope variable may have.
  constexpr AddressSpace kAccepted[] = {AddressSpace::kUndefined, AddressSpace::kIn,      AddressSpace::kOut,
                                        AddressSpace::kPrivate,   AddressSpace::kStorage, AddressSpace::kUniform,
                                        AddressSpace::kWorkgroup, AddressSpace::kPushConstant};
  for (size_t index = 0; index < module_->types_values().size(); ++index) {
    const spv::Instruction& variable = *module_->types_values()[index];
    if (variable.opcode() != spv::OpVariable) continue;
    const uint32_t storage_class = variable.GetSingleWordInOperand(0);
    // Matching the pointer type id recognises the block. A pointer_type_id of zero means that none
    // was found, and the test against zero keeps such modules out of this branch.
    if ((storage_class == spv::StorageClassInput || storage_class == spv::StorageClassOutput) &&
        position_builtin_.pointer_type_id != 0 && variable.type_id() == position_builtin_.pointer_type_id) {
      if (position_builtin_.per_vertex_variable_id != 0) {
        return Fail() << "there are two variables of the per-vertex block type; the reader handles only one";
      }
      // A per_vertex_variable_id of zero means that no such variable has been seen, which is what
      // the check above and the declaration after the loop rely on. An initializer id of zero
      // likewise means that there is none.
      position_builtin_.per_vertex_variable_id = variable.result_id();
      position_builtin_.per_vertex_variable_initializer_id =
          variable.NumInOperands() > 1 ? variable.GetSingleWordInOperand(1) : 0;
      continue;
    }
    AddressSpace address_space = enum_converter_.ToAddressSpace(storage_class);
    if (!success_) return false;
    if (std::find(std::begin(kAccepted), std::end(kAccepted), address_space) == std::end(kAccepted)) {
      return Fail() << "unexpected SPIR-V storage class " << storage_class
                    << " for a module-scope variable: " << spv::Disassemble(variable);
    }
    const ReaderType* store_type = nullptr;
    if (storage_class == spv::StorageClassUniformConstant) {
      // The pointer type does not say which texture or sampler type is needed, so the type comes
      // from how the handle is used. The undefined address space makes MakeVariable omit the space
      // and still add group and binding.
      store_type = HandleTypeOf(variable);
      if (!store_type) return false;
      address_space = AddressSpace::kUndefined;
    } else {
      const ReaderType* type = ConvertTypeId(variable.type_id());
      if (!type) {
        return Fail() << "the type of a module-scope variable could not be converted; its type id is "
                      << variable.type_id();
      }
      const auto* pointer = CastTo<ReaderPointer>(type);
      if (!pointer) {
        return Fail() << "variable with ID " << variable.result_id() << " has non-pointer type "
                      << variable.type_id();
      }
      // The converted pointer type has the last word on the address space and replaces the value
      // derived from the storage class, so the access mode and the attributes follow it.
      store_type = pointer->store_type();
      address_space = pointer->address_space();
      if (!store_type) {
        SHC_ICE() << "the pointer type of variable " << variable.result_id() << " has no store type";
        return Fail() << "internal error: a variable's pointer has no store type";
      }
    }
    const AstExpression* initializer = nullptr;
    if (variable.NumInOperands() > 1) {
      const uint32_t initializer_id = variable.GetSingleWordInOperand(1);
      if (address_space == AddressSpace::kWorkgroup) {
        // Workgroup memory starts zeroed and its variables take no initializer, so only the null
        // value can be kept, and it is kept by leaving the initializer out.
        const spv::Instruction* definition = def_use_->GetDef(initializer_id);
        if (!definition || definition->opcode() != spv::OpConstantNull) {
          return Fail() << "a workgroup variable can only be initialized to its null value: "
                        << spv::Disassemble(variable);
        }
      } else {
        // This may add module-scope constants of its own. They go in before the variable, which is
        // added further down.
        const ExprWithType value = MakeConstant(initializer_id);
        if (!value) return false;
        initializer = value.expr;
      }
    }
    const Access access = VariableAccess(store_type, address_space);
    const AstVar* declaration =
        MakeVariable(variable.result_id(), address_space, access, store_type, initializer, AttributeList{});
    if (!declaration) return false;
    builder_.Module().AddGlobalVariable(declaration);
    module_variables_.try_emplace(variable.result_id(), ModuleVariableRecord{declaration, address_space, access});
  }

  if (position_builtin_.per_vertex_variable_id != 0) {
    const uint32_t id = position_builtin_.per_vertex_variable_id;
    // The suggestion has to come before MakeVariable, which asks the namer for this id's name.
    namer_.SuggestName(id, kPositionVariableName);
    const AstExpression* initializer = nullptr;
    if (const uint32_t initializer_id = position_builtin_.per_vertex_variable_initializer_id) {
      const spv::Instruction* definition = def_use_->GetDef(initializer_id);
      if (!definition || (definition->opcode() != spv::OpSpecConstantComposite &&
                          definition->opcode() != spv::OpConstantComposite)) {
        return Fail() << "the initializer of the per-vertex block variable must be a constant composite or a "
                         "specialization constant composite: "
                      << (definition ? spv::Disassemble(*definition) : std::to_string(initializer_id));
      }
      // The index comes from the block's type and the operands from the initializer, so the two
      // are checked against each other before the operand is read.
      if (position_builtin_.position_member_index >= definition->NumInOperands()) {
        return Fail() << "the per-vertex block's initializer has no position member: " << spv::Disassemble(*definition);
      }
      // Only the position member is kept. With an initializer of (%20, %21) and a member index of
      // 0, %20 becomes the variable's initializer and %21 is dropped.
      const ExprWithType value =
          MakeConstant(definition->GetSingleWordInOperand(position_builtin_.position_member_index));
      if (!value) return false;
      initializer = value.expr;
    }
    // The variable takes the type of the position member and not that of the block, although it
    // keeps the id of the block variable.
    const ReaderType* store_type = ConvertTypeId(position_builtin_.position_member_type_id);
    const AddressSpace address_space = enum_converter_.ToAddressSpace(position_builtin_.storage_class);
    if (!store_type || !success_) return false;
    const Access access = VariableAccess(store_type, address_space);
    const AstVar* declaration = MakeVariable(id, address_space, access, store_type, initializer, AttributeList{});
    if (!declaration) return false;
    builder_.Module().AddGlobalVariable(declaration);
    module_variables_.try_emplace(id, ModuleVariableRecord{declaration, address_space, Access::kUndefined});
  }
  return success_;
}

// Has to run after the handle types are made, since HandleTypeOf adds to enabled_extensions_ when
// a storage texture is read and written. With no extension in use, no enable directive is written.
void SpirvReaderParser::DeclareEnabledExtensions() {
  if (!success_ || enabled_extensions_.empty()) return;
  std::vector<uint8_t> codes(enabled_extensions_.begin(), enabled_extensions_.end());
  // Sorting gives the directive a fixed order, whatever order the container yields.
  std::sort(codes.begin(), codes.end());
  ExtensionList extensions;
  for (const uint8_t code : codes) {
    extensions.Push(builder_.Create<AstExtension>(PackedSource{}, static_cast<Extension>(code)));
  }
  builder_.Module().AddEnable(builder_.Create<AstEnable>(PackedSource{}, std::move(extensions)));
}

}  // namespace shc
