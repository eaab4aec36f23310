// The entry-point wrapper: pipeline inputs become parameters copied into their module variables,
// the translated function is called, and the outputs are read back into a returned structure.
// Composite inputs and outputs are flattened to their scalar and vector leaves, one location each.
#include <string>
#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv_reader/function_emitter.h"

namespace shc {

namespace {

// Appended to a variable's name for the wrapper parameter that carries it.
constexpr std::string_view kParameterSuffix = "_param";
// Appended to the wrapper's name for the structure it returns.
constexpr std::string_view kReturnStructSuffix = "_out";

// One row of the table that ConvertPipelineDecorations searches. Position and FragCoord share the
// spelling "position", so a spelling does not lead back to one built-in; code that must tell them
// apart has to look at the number.
struct BuiltinSpelling {
  uint32_t builtin;
  std::string_view name;
};
// The SPIR-V built-ins that are pipeline values of the output language.
constexpr BuiltinSpelling kBuiltinSpellings[] = {
    {spv::BuiltInPosition, "position"},
    {spv::BuiltInFragCoord, "position"},
    {spv::BuiltInVertexIndex, "vertex_index"},
    {spv::BuiltInInstanceIndex, "instance_index"},
    {spv::BuiltInFrontFacing, "front_facing"},
    {spv::BuiltInFragDepth, "frag_depth"},
    {spv::BuiltInLocalInvocationId, "local_invocation_id"},
    {spv::BuiltInLocalInvocationIndex, "local_invocation_index"},
    {spv::BuiltInGlobalInvocationId, "global_invocation_id"},
    {spv::BuiltInWorkgroupId, "workgroup_id"},
    {spv::BuiltInNumWorkgroups, "num_workgroups"},
    {spv::BuiltInSampleId, "sample_index"},
    {spv::BuiltInSampleMask, "sample_mask"},
};

}  // namespace

// The answer decides two things for a leaf: whether it is declared with the forced type instead of
// its own, and whether its location is left out.
bool PipelineAttributes::HasBuiltin() const {
  for (const AstAttribute* attribute : attributes) {
    if (IsInstanceOf<AstBuiltinAttribute>(attribute)) return true;
  }
  return false;
}

// Reads the decorations of `id` itself when `member_index` is negative, and those of that member
// of structure `id` otherwise. It adds to `attributes` without clearing it, so what the caller put
// there is kept unless a Location replaces it. `forced_type` changes just for a built-in, so the
// caller must set it to the value's own type beforehand. `interpolated_io_` must already be set
// for the variable being walked.
bool SpirvFunctionEmitter::ConvertPipelineDecorations(uint32_t id, int64_t member_index,
                                                      const ReaderType*& forced_type, PipelineAttributes& attributes) {
  if (!success()) return false;
  spv::DecorationAnalysis* decorations = parser_.decorations();
  const std::vector<spv::DecorationRecord>& list =
      member_index < 0 ? decorations->DecorationsOf(id)
                       : decorations->MemberDecorationsOf(id, static_cast<uint32_t>(member_index));
  ProgramBuilder& builder = parser_.builder();
  ReaderTypeManager& types = parser_.type_manager();
  // Type and sampling come from separate decorations in no fixed order, so they are collected here
  // and joined after the loop. NoPerspective and Centroid together give one attribute, "linear"
  // with "centroid".
  const char* interpolation_type = nullptr;
  const char* sampling = nullptr;
  for (const spv::DecorationRecord& decoration : list) {
    switch (decoration.decoration) {
      case spv::DecorationLocation:
        if (decoration.operands.size() != 1) return Fail() << "a Location decoration needs one operand";
        // Replaces a location handed down from the enclosing value or left by the previous member.
        attributes.location = decoration.operands[0];
        break;
      case spv::DecorationBuiltIn: {
        if (decoration.operands.size() != 1) return Fail() << "a BuiltIn decoration needs one operand";
        const uint32_t builtin = decoration.operands[0];
        std::string_view name;
        for (const BuiltinSpelling& spelling : kBuiltinSpellings) {
          if (spelling.builtin == builtin) name = spelling.name;
        }
        // A built-in with no row in the table stops the translation instead of being dropped. An
        // output variable that is itself decorated as the point size does not reach this check,
        // since BuildEntryPointWrapper passes over it first.
        if (name.empty()) {
          return Fail() << "the built-in " << builtin << " of id " << id << " has no pipeline value in the output";
        }
        // Picks the type the output language requires for the built-in, whatever type the SPIR-V
        // variable has. A vertex index held as i32 is still declared u32, and the copy functions
        // bitcast between the two.
        switch (builtin) {
          case spv::BuiltInPosition:
          case spv::BuiltInFragCoord: forced_type = types.Vector(types.F32(), 4); break;
          case spv::BuiltInFrontFacing: forced_type = types.Bool(); break;
          case spv::BuiltInFragDepth: forced_type = types.F32(); break;
          case spv::BuiltInLocalInvocationId:
          case spv::BuiltInGlobalInvocationId:
          case spv::BuiltInWorkgroupId:
          case spv::BuiltInNumWorkgroups: forced_type = types.Vector(types.U32(), 3); break;
          case spv::BuiltInSampleMask:
            // Tells flatten_interface that the variable is an array of which just the first
            // element is carried.
            attributes.sample_mask = true;
            forced_type = types.U32();
            break;
          // Reached by the vertex, instance, local invocation and sample indices, the rows of the
          // table without a case above.
          default: forced_type = types.U32(); break;
        }
        attributes.attributes.Push(builder.Create<AstBuiltinAttribute>(PackedSource{}, builder.Expr(PackedSource{}, name)));
        break;
      }
      case spv::DecorationFlat: interpolation_type = "flat"; break;
      case spv::DecorationNoPerspective: interpolation_type = "linear"; break;
      case spv::DecorationCentroid: sampling = "centroid"; break;
      case spv::DecorationSample: sampling = "sample"; break;
      case spv::DecorationInvariant:
        attributes.attributes.Push(builder.Create<AstInvariantAttribute>(PackedSource{}));
        break;
      case spv::DecorationIndex:
        return Fail() << "the Index decoration (dual-source blending) is not supported, id " << id;
      default:
        break;
    }
  }
  // Interpolation is said only where values are interpolated: vertex outputs, fragment inputs.
  if (interpolated_io_ && (interpolation_type || sampling)) {
    // A sampling decoration alone still needs a type in front of it, so Centroid without a type
    // becomes "perspective" with "centroid". Flat values are not interpolated and have no sampling
    // position, so "flat" drops the sampling even if one was decorated.
    const AstExpression* sampling_expression = sampling ? builder.Expr(PackedSource{}, sampling) : nullptr;
    if (std::string_view(interpolation_type ? interpolation_type : "") == "flat") sampling_expression = nullptr;
    attributes.attributes.Push(builder.Create<AstInterpolateAttribute>(
        PackedSource{}, builder.Expr(PackedSource{}, interpolation_type ? interpolation_type : "perspective"),
        sampling_expression));
  }
  return success();
}

// Makes the final list for one parameter or returned member, with the location first. A built-in
// takes precedence over a location, which matters in structures: a built-in member may have been
// handed the location that follows an earlier member, and it must not be written out.
AttributeList SpirvFunctionEmitter::BuildPipelineAttributes(const PipelineAttributes& attributes) {
  ProgramBuilder& builder = parser_.builder();
  AttributeList list;
  const bool builtin = attributes.HasBuiltin();
  const bool located = attributes.location && !builtin;
  if (located) {
    list.Push(builder.Create<AstLocationAttribute>(
        PackedSource{}, builder.Create<AstIntLiteral>(PackedSource{}, int64_t{*attributes.location}, IntSuffix::kNone)));
  }
  for (const AstAttribute* attribute : attributes.attributes) {
    // Only values at a location are interpolated (SPIR-V marks integer built-ins Flat too).
    if (!located && IsInstanceOf<AstInterpolateAttribute>(attribute)) continue;
    list.Push(attribute);
  }
  return list;
}

// Collects parameters, statements, returned members and returned values while walking the
// interface, then assembles the function at the end. The order of the statements is the order of
// execution: input copies, the call, the return. Members and values are filled in step, because
// the structure is constructed by position. On any false return nothing has been added to the
// module, since both additions come after the last check.
bool SpirvFunctionEmitter::BuildEntryPointWrapper() {
  if (!success()) return false;
  if (!entry_point_) {
    SHC_ICE() << "an entry-point wrapper asked of an emitter made for a function body";
    return false;
  }
  ProgramBuilder& builder = parser_.builder();
  SpirvReaderNamer& namer = parser_.namer();
  spv::DefUse* def_use = parser_.def_use();
  const PositionBuiltinRecord& per_vertex = parser_.position_builtin();
  const EntryPointRecord& entry = *entry_point_;
  // Finds the variable behind an interface id and the type it stores. A missing definition or
  // another opcode is an internal error; a type that does not convert to a pointer gives null with
  // no message from here, and the caller gives up on null.
  const auto store_type_of = [&](uint32_t id, const spv::Instruction*& variable) -> const ReaderType* {
    variable = def_use->GetDef(id);
    if (!variable) {
      SHC_ICE() << "interface id " << id << " has no definition";
      return nullptr;
    }
    if (variable->opcode() != spv::OpVariable) {
      SHC_ICE() << "interface id " << id << " is not a variable";
      return nullptr;
    }
    const auto* pointer = CastTo<ReaderPointer>(parser_.ConvertTypeId(variable->type_id()));
    return pointer ? pointer->store_type() : nullptr;
  };
  // Looks at the decorations on the variable itself, not at those of structure members.
  const auto is_point_size = [&](uint32_t id) {
    for (const spv::DecorationRecord& decoration : parser_.decorations()->DecorationsOf(id)) {
      if (decoration.decoration == spv::DecorationBuiltIn && !decoration.operands.empty() &&
          decoration.operands[0] == spv::BuiltInPointSize) {
        return true;
      }
    }
    return false;
  };
  // The element a sample-mask variable's array holds.
  const auto sample_mask_element = [&](const ReaderType* store_type) -> const ReaderType* {
    // SPIR-V declares the sample mask as an array of integers, while the output language has a
    // single u32. Aliases and a reference are removed first so that the array itself is found.
    const ReaderType* unwrapped = store_type ? store_type->UnwrapAlias() : nullptr;
    if (const auto* reference = CastTo<ReaderReference>(unwrapped)) unwrapped = reference->store_type()->UnwrapAlias();
    const auto* array = CastTo<ReaderArray>(unwrapped);
    if (!array) SHC_ICE() << "the sample-mask variable is no array";
    return array ? array->element() : nullptr;
  };

  ParameterList parameters;
  StatementList statements;
  StructMemberList members;
  ExpressionList values;
  // One interface variable, flattened into wrapper parameters (an input) or returned members (an
  // output); a sample mask carries the first element of its array.
  const auto flatten_interface = [&](uint32_t id, bool output) {
    const spv::Instruction* variable = nullptr;
    const ReaderType* store_type = store_type_of(id, variable);
    if (!store_type) return false;
    // Without a built-in decoration this stays equal to the stored type.
    const ReaderType* forced_type = store_type;
    PipelineAttributes attributes;
    // Must be set for each variable before its decorations are read, and it stays in force for the
    // member decorations read during the walk. A vertex shader's outputs and a fragment shader's
    // inputs give true; a fragment shader's outputs give false.
    interpolated_io_ = entry.stage == (output ? PipelineStage::kVertex : PipelineStage::kFragment);
    if (!ConvertPipelineDecorations(id, -1, forced_type, attributes)) {
      return false;
    }
    const std::string name = namer.NameOf(id);
    std::vector<uint32_t> prefix;
    const ReaderType* tip = store_type;
    if (attributes.sample_mask) {
      // The walk starts one level down: the tip is the array's element and the prefix is {0}, so
      // PipelineLeaf produces element 0 of the variable while the parameter or member is a scalar.
      tip = sample_mask_element(store_type);
      if (!tip) return false;
      prefix.push_back(0);
    }
    return output ? FlattenPipelineOutput(name, store_type, prefix, tip, forced_type, attributes, members, values)
                  : FlattenPipelineInput(name, store_type, prefix, tip, forced_type, attributes, parameters, statements);
  };

  for (const uint32_t id : entry.inputs) {
    if (!flatten_interface(id, false)) return false;
  }

  // The call passes no arguments and uses no result: values travel through the module variables.
  // It must therefore stand after every input copy and before the outputs are read.
  statements.Push(builder.Create<AstCallStatement>(
      PackedSource{},
      builder.Create<AstCallExpression>(PackedSource{}, builder.Expr(PackedSource{}, entry.inner_name),
                                        ExpressionList{})));

  for (const uint32_t id : entry.outputs) {
    // An id of 0 means that no per-vertex variable was recorded. For the recorded one the
    // structure walk is skipped and a single four-float position is returned. Its value is the
    // variable named as a whole, with no member access, so this depends on the module declaring
    // that variable as the position vector.
    if (per_vertex.per_vertex_variable_id != 0 && id == per_vertex.per_vertex_variable_id) {
      ReaderTypeManager& types = parser_.type_manager();
      AttributeList attributes;
      attributes.Push(builder.Create<AstBuiltinAttribute>(PackedSource{}, builder.Expr(PackedSource{}, "position")));
      const std::string& name = namer.NameOf(id);
      members.Push(builder.Create<AstStructMember>(PackedSource{}, builder.Ident(PackedSource{}, name),
                                                   types.Vector(types.F32(), 4)->Build(builder), std::move(attributes)));
      values.Push(builder.Expr(PackedSource{}, name));
      continue;
    }
    // The output language draws points one pixel wide: there is nothing to return.
    if (is_point_size(id)) continue;
    if (!flatten_interface(id, true)) return false;
  }
  const AstExpression* return_type = nullptr;
  // With nothing to return, as in a compute shader, no structure is declared, no return statement
  // is added and the return type stays null.
  if (!members.empty()) {
    // The name is derived through the namer because it joins the module's other names.
    const std::string struct_name = namer.MakeDerivedName(entry.name + std::string(kReturnStructSuffix));
    builder.Module().AddTypeDecl(builder.Create<AstStruct>(PackedSource{}, builder.Ident(PackedSource{}, struct_name),
                                                           std::move(members), AttributeList{}));
    return_type = builder.Expr(PackedSource{}, struct_name);
    // The constructor takes its arguments by position, so value i becomes member i. Both lists
    // must have been filled together.
    statements.Push(builder.Create<AstReturnStatement>(
        PackedSource{}, builder.Create<AstCallExpression>(PackedSource{}, builder.Expr(PackedSource{}, struct_name),
                                                          std::move(values))));
  }

  AttributeList attributes;
  attributes.Push(builder.Create<AstStageAttribute>(PackedSource{}, entry.stage));
  // The attribute is written just when all three sizes are known: a size of 8, 8, 0 leaves it out
  // entirely.
  if (entry.stage == PipelineStage::kCompute && entry.workgroup_size[0] != 0 && entry.workgroup_size[1] != 0 &&
      entry.workgroup_size[2] != 0) {
    const auto literal = [&](uint32_t value) {
      return builder.Create<AstIntLiteral>(PackedSource{}, int64_t{static_cast<int32_t>(value)}, IntSuffix::kI);
    };
    attributes.Push(builder.Create<AstWorkgroupAttribute>(PackedSource{}, literal(entry.workgroup_size[0]),
                                                          literal(entry.workgroup_size[1]),
                                                          literal(entry.workgroup_size[2])));
  }
  builder.Module().AddFunction(builder.Create<AstFunction>(
      PackedSource{}, builder.Ident(PackedSource{}, entry.name), std::move(parameters), return_type,
      builder.Create<AstBlockStatement>(PackedSource{}, std::move(statements), AttributeList{}), std::move(attributes),
      AttributeList{}));
  return success();
}

// One walk serves inputs and outputs: matrices by column, arrays by element, structures by member,
// each member with its own decorations (read by `decorate_member`, which may force the member's
// type); `leaf` copies one scalar or vector, `recurse(element, forced_type, attributes)` walks an
// element. The next member's location follows the last one a member took.
namespace {

// `index_prefix` is the path from the variable to the current value. Each composite level pushes
// one entry, rewrites it for every child and pops it, so a successful walk leaves the path as it
// found it. For element 1 of an array of structures, member 2 is reached with {1, 2}. A failed
// walk returns without popping, so the path must not be used after false.
template <typename Leaf, typename DecorateMember, typename Recurse>
bool FlattenPipelineValue(SpirvReaderFailStream& fail, ReaderTypeManager& types, const ReaderType* tip_type,
                          std::vector<uint32_t>& index_prefix, PipelineAttributes& attributes, Leaf&& leaf,
                          DecorateMember&& decorate_member, Recurse&& recurse) {
  const ReaderType* tip = tip_type ? tip_type->UnwrapAlias() : nullptr;
  if (const auto* reference = CastTo<ReaderReference>(tip)) tip = reference->store_type()->UnwrapAlias();
  if (const auto* matrix = CastTo<ReaderMatrix>(tip)) {
    index_prefix.push_back(0);
    // The same `attributes` object goes to each column, and the leaf advances its location. A
    // matrix of three columns starting at location 4 takes 4, 5 and 6.
    for (uint32_t c = 0; c < matrix->columns(); ++c) {
      index_prefix.back() = c;
      const ReaderType* column = types.Vector(matrix->element(), matrix->rows());
      if (!recurse(column, column, attributes)) return false;
    }
    index_prefix.pop_back();
    return true;
  }
  if (const auto* array = CastTo<ReaderArray>(tip)) {
    // A count of 0 marks a runtime-sized array, which has no fixed number of locations to hand
    // out.
    if (array->count() == 0) return fail.Fail() << "a runtime-sized array cannot be a pipeline input or output";
    index_prefix.push_back(0);
    for (uint32_t i = 0; i < array->count(); ++i) {
      index_prefix.back() = i;
      if (!recurse(array->element(), array->element(), attributes)) return false;
    }
    index_prefix.pop_back();
    return true;
  }
  if (const auto* structure = CastTo<ReaderStruct>(tip)) {
    index_prefix.push_back(0);
    for (uint32_t i = 0; i < structure->members().size(); ++i) {
      index_prefix.back() = i;
      const ReaderType* member = structure->members()[i];
      // Each member works on a copy, so that a built-in or an interpolation on one member does not
      // spread to its siblings.
      PipelineAttributes inner = attributes;
      const ReaderType* member_forced = member;
      // Must come before the recursion: the leaf declares its parameter or member from the forced
      // type and attributes read here.
      if (!decorate_member(static_cast<int64_t>(i), member_forced, inner)) return false;
      if (!recurse(member, member_forced, inner)) return false;
      // The location is the one thing carried back from the copy. For a structure at location 1
      // with a vector, a two-column matrix and a float, the vector takes 1, the matrix 2 and 3,
      // and the float 4. If the matrix had its own location 7, it would take 7 and 8 and the float
      // 9.
      attributes.location = inner.location;
    }
    index_prefix.pop_back();
    return true;
  }
  // Whatever is not a matrix, array or structure counts as one leaf.
  return leaf();
}

}  // namespace

// Recurses through FlattenPipelineValue, which calls back here for each element until a leaf is
// reached. `variable_name` and `variable_type` stay those of the whole variable at every depth,
// because the leaf expression is rebuilt from the top; the tip type and prefix are what change.
bool SpirvFunctionEmitter::FlattenPipelineInput(const std::string& variable_name, const ReaderType* variable_type,
                                                std::vector<uint32_t>& index_prefix, const ReaderType* tip_type,
                                                const ReaderType* forced_type, PipelineAttributes& attributes,
                                                ParameterList& parameters, StatementList& statements) {
  const ReaderType* tip = tip_type ? tip_type->UnwrapAlias() : nullptr;
  const auto* structure = CastTo<ReaderStruct>(tip);
  return FlattenPipelineValue(
      parser_.fail_stream(), parser_.type_manager(), tip_type, index_prefix, attributes,
      [&] {
        return CopyPipelineInputElement(variable_name, variable_type, index_prefix, tip_type, forced_type, attributes,
                                        parameters, statements);
      },
      [&](int64_t member, const ReaderType*& member_forced, PipelineAttributes& inner) {
        return ConvertPipelineDecorations(parser_.StructIdOf(structure), member, member_forced, inner);
      },
      [&](const ReaderType* element, const ReaderType* element_forced, PipelineAttributes& element_attributes) {
        // The attributes go down by reference, so the location the leaf advances is seen by the
        // next element.
        return FlattenPipelineInput(variable_name, variable_type, index_prefix, element, element_forced,
                                    element_attributes, parameters, statements);
      });
}

// The same recursion as for inputs, ending in a returned member and its value instead of a
// parameter and an assignment.
bool SpirvFunctionEmitter::FlattenPipelineOutput(const std::string& variable_name, const ReaderType* variable_type,
                                                 std::vector<uint32_t>& index_prefix, const ReaderType* tip_type,
                                                 const ReaderType* forced_type, PipelineAttributes& attributes,
                                                 StructMemberList& return_members, ExpressionList& return_values) {
  const ReaderType* tip = tip_type ? tip_type->UnwrapAlias() : nullptr;
  const auto* structure = CastTo<ReaderStruct>(tip);
  return FlattenPipelineValue(
      parser_.fail_stream(), parser_.type_manager(), tip_type, index_prefix, attributes,
      [&] {
        return CopyPipelineOutputElement(variable_name, variable_type, index_prefix, tip_type, forced_type, attributes,
                                         return_members, return_values);
      },
      [&](int64_t member, const ReaderType*& member_forced, PipelineAttributes& inner) {
        return ConvertPipelineDecorations(parser_.StructIdOf(structure), member, member_forced, inner);
      },
      [&](const ReaderType* element, const ReaderType* element_forced, PipelineAttributes& element_attributes) {
        return FlattenPipelineOutput(variable_name, variable_type, index_prefix, element, element_forced,
                                     element_attributes, return_members, return_values);
      });
}

// Replays the prefix from the variable's type down and adds one accessor per index. For a
// structure whose member 1 is an array, {1, 2} gives member 1 by name, then element 2 by index. An
// empty prefix gives the variable itself. Input copies use the result as the target of an
// assignment, output copies as the value to read.
const AstExpression* SpirvFunctionEmitter::PipelineLeaf(const std::string& variable_name,
                                                        const ReaderType* variable_type,
                                                        const std::vector<uint32_t>& index_prefix) {
  ProgramBuilder& builder = parser_.builder();
  ReaderTypeManager& types = parser_.type_manager();
  const AstExpression* leaf = builder.Expr(PackedSource{}, variable_name);
  const ReaderType* type = variable_type ? variable_type->UnwrapAlias() : nullptr;
  if (const auto* reference = CastTo<ReaderReference>(type)) type = reference->store_type()->UnwrapAlias();
  for (const uint32_t index : index_prefix) {
    if (!type) break;
    const auto literal = [&] { return builder.Create<AstIntLiteral>(PackedSource{}, int64_t{index}, IntSuffix::kI); };
    if (const auto* matrix = CastTo<ReaderMatrix>(type)) {
      leaf = builder.Create<AstIndexAccessorExpression>(PackedSource{}, leaf, literal());
      // Indexing a matrix selects a column, whose length is the number of rows.
      type = types.Vector(matrix->element(), matrix->rows());
    } else if (const auto* array = CastTo<ReaderArray>(type)) {
      leaf = builder.Create<AstIndexAccessorExpression>(PackedSource{}, leaf, literal());
      type = array->element()->UnwrapAlias();
    } else if (const auto* structure = CastTo<ReaderStruct>(type)) {
      // An index past the last member ends the path, and the expression built so far is returned.
      if (index >= structure->members().size()) break;
      leaf = builder.Create<AstMemberAccessorExpression>(
          PackedSource{}, leaf,
          builder.Ident(PackedSource{}, parser_.namer().MemberName(parser_.StructIdOf(structure), index)));
      type = structure->members()[index] ? structure->members()[index]->UnwrapAlias() : nullptr;
    } else {
      // A scalar or vector is where paths end, so a further index adds no accessor and stops the
      // loop on its next turn.
      type = nullptr;
    }
  }
  return leaf;
}

// Declares one wrapper parameter and appends the assignment that stores it in the module variable.
// It runs before the call statement is pushed, so the stores take effect before the translated
// function reads them.
bool SpirvFunctionEmitter::CopyPipelineInputElement(const std::string& variable_name, const ReaderType* variable_type,
                                                    const std::vector<uint32_t>& index_prefix,
                                                    const ReaderType* tip_type, const ReaderType* forced_type,
                                                    PipelineAttributes& attributes, ParameterList& parameters,
                                                    StatementList& statements) {
  ProgramBuilder& builder = parser_.builder();
  const bool builtin = attributes.HasBuiltin();
  // A built-in must be declared with the type the output language fixes for it; a located value
  // keeps its own type.
  const ReaderType* declared = builtin ? forced_type : tip_type;
  const AstExpression* declared_type = declared ? declared->Build(builder) : nullptr;
  if (!declared_type) return Fail() << "the pipeline input " << variable_name << " has a type with no form in the output";
  // The leaves of one composite all ask for the same base, such as "v_param" for a variable "v",
  // so telling them apart rests on the namer.
  const std::string name = parser_.namer().MakeDerivedName(variable_name + std::string(kParameterSuffix));
  AttributeList list = BuildPipelineAttributes(attributes);
  if (attributes.location && !builtin && entry_point_ && entry_point_->stage == PipelineStage::kFragment) {
    AddFlatInterpolationIfNeeded(declared, attributes, list);
  }
  parameters.Push(builder.Create<AstParameter>(PackedSource{}, builder.Ident(PackedSource{}, name), declared_type,
                                               std::move(list)));
  const AstExpression* value = builder.Expr(PackedSource{}, name);
  // The parameter has the forced type but the variable holds the tip type. A u32 vertex index
  // going into an i32 variable is bitcast to i32, since an assignment does not convert between
  // them.
  if (builtin && forced_type != tip_type) {
    const AstExpression* tip = tip_type ? tip_type->Build(builder) : nullptr;
    if (!tip) return Fail() << "the pipeline input " << variable_name << " has a type with no form in the output";
    value = builder.Create<AstBitcastExpression>(PackedSource{}, tip, value);
  }
  statements.Push(builder.Create<AstAssignmentStatement>(PackedSource{}, PipelineLeaf(variable_name, variable_type,
                                                                                      index_prefix),
                                                         value));
  // Advanced after the attributes were built, so this leaf keeps the old number: a vector at
  // location 3 is written with 3 and leaves 4 for the next leaf. Without a location there is
  // nothing to count.
  if (attributes.location) ++*attributes.location;
  return success();
}

// Adds one member and one value to the returned structure. Both are pushed on the same path
// through the function, and the early failure return comes before either, so the two lists stay
// equal in length.
bool SpirvFunctionEmitter::CopyPipelineOutputElement(const std::string& variable_name, const ReaderType* variable_type,
                                                     const std::vector<uint32_t>& index_prefix,
                                                     const ReaderType* tip_type, const ReaderType* forced_type,
                                                     PipelineAttributes& attributes, StructMemberList& return_members,
                                                     ExpressionList& return_values) {
  ProgramBuilder& builder = parser_.builder();
  const bool builtin = attributes.HasBuiltin();
  const ReaderType* declared = builtin ? forced_type : tip_type;
  const AstExpression* declared_type = declared ? declared->Build(builder) : nullptr;
  if (!declared_type) {
    return Fail() << "the pipeline output " << variable_name << " has a type with no form in the output";
  }
  const std::string name = parser_.namer().MakeDerivedName(variable_name);
  AttributeList list = BuildPipelineAttributes(attributes);
  // The mirror of the input case: a vertex output is what a fragment input receives, so both sides
  // must agree on flat interpolation.
  if (attributes.location && !builtin && entry_point_ && entry_point_->stage == PipelineStage::kVertex) {
    AddFlatInterpolationIfNeeded(declared, attributes, list);
  }
  return_members.Push(builder.Create<AstStructMember>(PackedSource{}, builder.Ident(PackedSource{}, name),
                                                      declared_type, std::move(list)));
  const AstExpression* value = PipelineLeaf(variable_name, variable_type, index_prefix);
  // The cast runs the other way than for inputs, from the variable's type to the forced one: an
  // i32 sample-mask element is bitcast to the u32 that the member declares. The forced type was
  // already built once above, as the declared type, and checked there.
  if (builtin && forced_type != tip_type) {
    value = builder.Create<AstBitcastExpression>(PackedSource{}, forced_type->Build(builder), value);
  }
  return_values.Push(value);
  if (attributes.location) ++*attributes.location;
  return success();
}

// Adds "flat" to an integer leaf that has no interpolation yet. The copy functions call it just
// for values written with a location, on the vertex output and fragment input sides.
void SpirvFunctionEmitter::AddFlatInterpolationIfNeeded(const ReaderType* type, const PipelineAttributes& attributes,
                                                        AttributeList& list) {
  // An interpolation taken from the decorations stands, so the attribute is not written twice.
  for (const AstAttribute* attribute : attributes.attributes) {
    if (IsInstanceOf<AstInterpolateAttribute>(attribute)) return;
  }
  const ReaderType* scalar = type ? type->UnwrapAlias() : nullptr;
  // A vector is judged by its element: a two-element u32 vector gets "flat", while an f32 vector
  // leaves the list unchanged.
  if (const auto* vector = CastTo<ReaderVector>(scalar)) scalar = vector->element()->UnwrapAlias();
  if (!IsReaderIntegerScalar(scalar)) return;
  // Integers are never interpolated; the output language says so on both sides.
  ProgramBuilder& builder = parser_.builder();
  list.Push(builder.Create<AstInterpolateAttribute>(PackedSource{}, builder.Expr(PackedSource{}, "flat"), nullptr));
}

}  // namespace shc
