/*
 * Splits matrices in uniform memory into separate column vectors where their columns are not
 * aligned to 16 bytes, and leaves the rest of the program on the original types. Apply forks the
 * structures involved, gives the uniform variables the forked types and then clones the module
 * with a rewrite of expressions. The rewrite turns an access into a chain of steps from its
 * uniform variable and builds it anew as a direct column access, a call of a load helper or a call
 * of a conversion function. The records of forks, columns and functions are shared in one state
 * object, and the type records must be complete before cloning starts.
 */
#include "shader_compiler/transforms/uniform_matrix_decomposition.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/ast/type_expression.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/type_manager.h"
#include "shader_compiler/sem/queries.h"
#include "shader_compiler/transforms/pass_makers.h"

namespace shc {

namespace {

using pass::Name;

constexpr char kForkSuffix[] = "_std140";      // seven characters
constexpr char kConversionPrefix[] = "conv_";  // five characters
constexpr char kArrayPrefix[] = "arr";         // three characters
constexpr char kParameterName[] = "val";       // three characters
constexpr char kColumnParameterText[] = "_p";  // two characters, before the column parameter's slot
constexpr char kHelperLetName[] = "base";
constexpr char kComponents[] = "xyzw";

// A matrix is aligned like its column vector. mat4x2<f32> has vec2<f32> columns aligned to 8 and
// is split, while mat3x3<f32> has vec3<f32> columns aligned to 16 and stays whole.
bool NeedsDecomposition(const ShaderType* type) {
  return IsExactClass<MatrixType>(type) && type->Align() != 16;
}

// Goes through any depth of nesting: array<array<mat2x2<f32>, 3>, 4> gives mat2x2<f32>.
const ShaderType* StripArrays(const ShaderType* type) {
  while (const auto* array = CastTo<ArrayType>(type)) type = array->element();
  return type;
}

// Decides whether the pass has work at all, before anything is cloned. Members are looked at
// through arrays but not through structures, so a matrix in a nested structure is found when that
// structure's own declaration comes up.
bool NeedsUniformDecomposition(const ShaderProgram& source) {
  const SemanticTable& table = source.Semantics();
  if (const SemanticModule* module = source.Semantic()) {
    for (const AstNode* declaration : module->declarations) {
      const auto* structure = table.GetAs<SemanticStruct>(declaration);
      if (!structure || !structure->IsUsedIn(AddressSpace::kUniform)) continue;
      for (const StructTypeMember* member : structure->type->members()) {
        if (NeedsDecomposition(StripArrays(member->type()))) return true;
      }
    }
  }
  // Catches a variable that is itself a matrix or an array of matrices, with no structure around
  // it. The variable's type is a reference and has to be unwrapped first.
  for (const AstVariable* variable : source.Module().global_variables()) {
    const auto* global = table.GetAs<SemanticGlobalVariable>(variable);
    if (global && global->address_space == AddressSpace::kUniform &&
        NeedsDecomposition(StripArrays(TypeManager::UnwrapReference(global->type)))) {
      return true;
    }
  }
  return false;
}

// The structure that stands for a split matrix which is not a direct structure member, such as an
// array element. The column symbols are in column order, and code elsewhere indexes them by column
// number.
struct DecomposedMatrix {
  Symbol name;
  std::vector<Symbol> columns;
};

// One step of an access from a uniform variable.
struct AccessIndex {
  // A constant step covers a structure member, an array element, a matrix column and a single
  // vector component alike. Which one it is follows from the type that the steps before it have
  // reached.
  enum Kind : uint32_t { kRoot = 0, kConstant = 1, kDynamic = 2, kSwizzle = 3 };
  Kind kind = kRoot;
  uint64_t value = 0;             // the constant, or the dynamic index's slot
  std::vector<uint32_t> swizzle;  // the components of a swizzle
};

// An access listed from the variable outwards. For u.arr[i].m[1].x the steps are the root, arr,
// slot 0, m, 1 and 0, and the matrix position is 3, the step that yields m. The column step, if
// there is one, is at the position after it. The position stays empty when no split member is read
// and no column is taken from a split matrix.
struct UniformAccessChain {
  const SemanticGlobalVariable* root = nullptr;
  std::vector<AccessIndex> indices;
  std::vector<const SemanticValueExpression*> dynamic_indices;
  const MatrixType* matrix = nullptr;
  std::optional<size_t> matrix_position;

  // The key of the chain's load helper: the root and the steps, dynamic indices by slot only.
  std::string HelperKey() const {
    // The root's address keeps equal paths in two uniforms apart. With m as member 0, u.m[i] and
    // u.m[j] both give the address followed by |0:0|1:0|2:0, so they share one helper and differ
    // in the argument they pass. The keys serve for lookup alone, so addresses do not affect the
    // output.
    std::string key = std::to_string(reinterpret_cast<uintptr_t>(root));
    for (const AccessIndex& index : indices) {
      key += "|" + std::to_string(index.kind) + ":" + std::to_string(index.value);
      for (uint32_t component : index.swizzle) key += "," + std::to_string(component);
    }
    return key;
  }
};

// The expression belongs to the new program and may read a forked form, while the type is the
// source program's type at that point. A null expression means that the step failed.
struct AccessStepResult {
  const AstExpression* expression = nullptr;
  const ShaderType* type = nullptr;
  std::string name_part;
};

using DynamicIndexSupplier = std::function<const AstExpression*(size_t slot)>;

// What the forking, the access rewrite and the function builders share. The maps are keyed by
// types, members or access paths of the source program and hold symbols of the new one. Apply
// fills the first four members by position, so their order matters.
struct UniformDecompositionState {
  const ShaderProgram& source;
  ProgramBuilder& b;
  CloneContext& clone;
  const SemanticTable& table;
  // Uniforms whose declared type was replaced. Accesses to other uniforms are left alone by
  // BuildChain.
  std::unordered_set<const SemanticGlobalVariable*> rewritten_uniforms;
  std::unordered_map<const StructType*, Symbol> forked_structs;
  // An entry here is also the mark that a member was split, which BuildChain tests.
  std::unordered_map<const StructTypeMember*, std::vector<Symbol>> decomposed_members;
  std::unordered_map<const MatrixType*, DecomposedMatrix> decomposed_matrices;
  // An invalid symbol is a valid entry: it records that the type is the same in both forms and
  // needs no function.
  std::unordered_map<const ShaderType*, Symbol> conversion_functions;
  std::map<std::string, Symbol> matrix_load_helpers;
  std::unordered_set<const AstExpression*> let_initializers;
  bool failed = false;

  Symbol DestinationName(Symbol source_name) { return clone.CloneSymbol(source_name); }
  const AstExpression* TypeOf(const ShaderType* type) { return TypeExpressionFor(clone, type); }
  const AstIdentifierExpression* TypeName(const ShaderType* type) { return CastTo<AstIdentifierExpression>(TypeOf(type)); }
  // A failure the program cannot have caused: reported, and the result fails.
  void Fail(const std::string& message) {
    SHC_ICE() << message;
    b.Diagnostics().AddError(DiagnosticSystem::kTransform, "internal compiler error: " + message, Source{});
    failed = true;
  }

  std::string ChooseColumnNamePrefix(const AstStruct* declaration, Symbol member, uint32_t columns);
  StructMemberList BuildColumnMembers(const MatrixType* matrix, const std::string& prefix, uint32_t align,
                                      uint32_t size, std::vector<Symbol>* names);
  const AstExpression* ForkedTypeOf(const ShaderType* type);
  const DecomposedMatrix& MatrixStruct(const MatrixType* matrix);
  void ForkUniformTypes();

  std::optional<UniformAccessChain> BuildChain(const AstExpression* node);
  AccessStepResult Step(const AccessStepResult& so_far, const UniformAccessChain& chain, size_t position,
                        const DynamicIndexSupplier& supplier);
  // Applies the steps from `from` up to but not including `to`. An empty starting result is right
  // just when the range begins at the root, since the root step is the one that needs nothing
  // before it. When a name is given, it grows by one part for each step.
  AccessStepResult Steps(AccessStepResult so_far, const UniformAccessChain& chain, size_t from, size_t to,
                         const DynamicIndexSupplier& supplier, std::string* name) {
    for (size_t i = from; i < to; ++i) {
      so_far = Step(so_far, chain, i, supplier);
      if (name) *name += "_" + so_far.name_part;
    }
    return so_far;
  }
  // Column `column` of the chain's matrix, from the steps before it; false after a failure.
  AccessStepResult Column(const UniformAccessChain& chain, uint32_t column, const DynamicIndexSupplier& supplier,
                          std::string* name, const std::string& column_text);
  const AstExpression* LoadConstantColumn(const UniformAccessChain& chain, const DynamicIndexSupplier& supplier);
  const AstExpression* Rewrite(const AstExpression* node);

  const AstExpression* Convert(const ShaderType* type, const AstExpression* forked);
  Symbol ConversionFunctionFor(const ShaderType* type);
  std::string ConversionNameSuffix(const ShaderType* type);
  Symbol MatrixLoadHelperFor(const UniformAccessChain& chain);
  Symbol BuildPartialMatrixLoadHelper(const UniformAccessChain& chain);
  Symbol BuildWholeMatrixLoadHelper(const UniformAccessChain& chain);
  ParameterList HelperParameters(const UniformAccessChain& chain, std::vector<Symbol>& names);
};

// Adds underscores until none of the names about to be made is taken by a member. For a matrix m
// with two columns beside a member m_1, the prefix m_ clashes and m__ is chosen, which gives m__0
// and m__1. A member m_5 would not clash, as two columns never reach it. The loop ends because the
// prefix outgrows the existing names.
std::string UniformDecompositionState::ChooseColumnNamePrefix(const AstStruct* declaration, Symbol member,
                                                              uint32_t columns) {
  std::string prefix = SymbolName(member);
  for (;;) {
    prefix += "_";
    bool clash = false;
    for (const AstStructMember* existing : declaration->members()) {
      const std::string_view name = existing->name()->symbol().name;
      for (uint32_t i = 0; i < columns && !clash; ++i) clash = name == prefix + std::to_string(i);
    }
    if (!clash) return prefix;
  }
}

// The alignment and size passed in are those of the place the matrix held, which attributes in the
// source may have raised above the matrix's own values. Attributes are written just where the two
// differ, so a plain member yields plain columns.
StructMemberList UniformDecompositionState::BuildColumnMembers(const MatrixType* matrix, const std::string& prefix,
                                                               uint32_t align, uint32_t size,
                                                               std::vector<Symbol>* names) {
  StructMemberList members;
  const uint32_t columns = matrix->columns();
  for (uint32_t i = 0; i < columns; ++i) {
    AttributeList attributes;
    // The first column fixes where the group starts, so it alone carries the alignment.
    if (i == 0 && align != matrix->Align()) {
      attributes.Push(b.Create<AstMemberAlignAttribute>(Source{}, pass::I32(b, align)));
    }
    if (i + 1 == columns && size != matrix->Size()) {
      // The last column takes up whatever the earlier ones leave. A mat3x2<f32> is 24 bytes; as a
      // member of size 32 its first two columns take 8 bytes each, and the last one gets 32 - 8 *
      // 2 = 16.
      const uint32_t last = size - matrix->column_type()->Align() * (columns - 1);
      attributes.Push(b.Create<AstMemberSizeAttribute>(Source{}, pass::Int(b, last)));
    }
    const Symbol name = b.Symbols().RegisterSymbol(prefix + std::to_string(i));
    if (names) names->push_back(name);
    members.Push(pass::StructMember(b, name, TypeOf(matrix->column_type()), std::move(attributes)));
  }
  return members;
}

// Declares the column structure when a matrix type is first asked for and reuses it afterwards.
// mat4x2<f32> gets the members col0 to col3. The returned reference stays good when more types are
// added, because an unordered_map does not move its elements.
const DecomposedMatrix& UniformDecompositionState::MatrixStruct(const MatrixType* matrix) {
  auto found = decomposed_matrices.find(matrix);
  if (found != decomposed_matrices.end()) return found->second;
  DecomposedMatrix made;
  made.name = b.Symbols().NewUniqueSymbol("mat" + std::to_string(matrix->columns()) + "x" +
                                          std::to_string(matrix->rows()) + "_" + matrix->element()->TypeDisplayName());
  StructMemberList members = BuildColumnMembers(matrix, "col", matrix->Align(), matrix->Size(), &made.columns);
  pass::DeclareStruct(b, made.name, std::move(members));
  return decomposed_matrices.emplace(matrix, std::move(made)).first->second;
}

// The type's form in uniform memory, or null when it has no different form. A structure is found
// just after it has been forked, so inner structures must be handled before the ones that contain
// them. Asking for a split matrix, also as an array element, declares its column structure as a
// side effect, and ConversionFunctionFor relies on that.
const AstExpression* UniformDecompositionState::ForkedTypeOf(const ShaderType* type) {
  if (const auto* structure = CastTo<StructType>(type)) {
    auto found = forked_structs.find(structure);
    return found == forked_structs.end() ? nullptr : Name(b, found->second);
  }
  if (const auto* matrix = CastTo<MatrixType>(type)) {
    if (!NeedsDecomposition(matrix)) return nullptr;
    return Name(b, MatrixStruct(matrix).name);
  }
  if (const auto* array = CastTo<ArrayType>(type)) {
    const std::optional<uint32_t> count = array->ConstantCount();
    if (!count) return nullptr;  // uniform arrays have a constant count
    const AstExpression* element = ForkedTypeOf(array->element());
    if (!element) return nullptr;
    ExpressionList arguments;
    arguments.Push(element);
    arguments.Push(pass::U32(b, *count));
    return b.Expr(b.TemplatedIdent(Source{}, "array", std::move(arguments)));
  }
  return nullptr;
}

// Builds a second version of each uniform structure that holds a split matrix, directly or deeper
// down. The original declaration stays, since code outside uniform memory goes on using it and the
// conversion functions return it.
void UniformDecompositionState::ForkUniformTypes() {
  const SemanticModule* module = source.Semantic();
  if (!module) return;
  for (const AstNode* declaration : module->declarations) {
    const auto* structure = table.GetAs<SemanticStruct>(declaration);
    if (!structure || !structure->IsUsedIn(AddressSpace::kUniform)) continue;
    StructMemberList members;
    bool fork = false;
    for (const SemanticStructMember* member : structure->members) {
      const StructTypeMember* type_member = member->member;
      const ShaderType* type = type_member->type();
      // This test has to come before ForkedTypeOf, which would also accept a matrix but wrap it in
      // a structure of its own. A direct member is instead spread into columns beside its
      // neighbours.
      if (NeedsDecomposition(type)) {
        const auto* matrix = CastTo<MatrixType>(type);
        const std::string prefix = ChooseColumnNamePrefix(structure->declaration, type_member->name(), matrix->columns());
        std::vector<Symbol>& names = decomposed_members[type_member];
        for (const AstStructMember* column :
             BuildColumnMembers(matrix, prefix, type_member->align(), type_member->size(), &names)) {
          members.Push(column);
        }
        fork = true;
      } else if (const AstExpression* forked = ForkedTypeOf(type)) {
        AttributeList attributes;
        for (const AstAttribute* attribute : member->declaration->attributes()) attributes.Push(clone.Clone(attribute));
        members.Push(pass::StructMember(b, DestinationName(type_member->name()), forked, std::move(attributes)));
        fork = true;
      } else {
        // The source node is kept for now and cloned once it is known that the structure is
        // forked, so that a structure without split matrices costs no clones.
        members.Push(member->declaration);
      }
    }
    if (!fork) continue;
    for (const AstStructMember*& member : members) {
      // The list mixes new members with nodes of the source program, and the program id tells them
      // apart. New members must not be cloned again.
      if (member->program_id() == source.program_id()) member = clone.Clone(member);
    }
    const Symbol name = b.Symbols().NewUniqueSymbol(SymbolName(structure->declaration->name()->symbol()) + kForkSuffix);
    AttributeList attributes;
    for (const AstAttribute* attribute : structure->declaration->attributes()) attributes.Push(clone.Clone(attribute));
    const AstStruct* forked = b.Create<AstStruct>(Source{}, MakeIdentifier(b, name), std::move(members), std::move(attributes));
    clone.InsertAfter(CloneContext::GlobalList(source.Module()), structure->declaration, static_cast<const AstNode*>(forked));
    // From here on a structure that contains this one finds the fork through ForkedTypeOf.
    forked_structs.emplace(structure->type, name);
  }
}

// Walks from the whole expression inwards to its variable and collects the steps backwards, then
// turns them round. The result is empty when the expression does not lead to a rewritten uniform,
// and also after an internal error, which is reported here.
std::optional<UniformAccessChain> UniformDecompositionState::BuildChain(const AstExpression* node) {
  const auto* value = table.GetAs<SemanticValueExpression>(node);
  if (!value) return std::nullopt;
  const auto* root = CastTo<SemanticGlobalVariable>(value->root_identifier);
  if (!root || !rewritten_uniforms.contains(root)) return std::nullopt;
  UniformAccessChain chain;
  chain.root = root;
  const SemanticValueExpression* current = value;
  for (size_t guard = 0;; ++guard) {
    current = StripValueWrappers(current);
    // The limit keeps a chain that never reaches its root from looping forever.
    if (current == nullptr || guard > 4096) {
      SHC_ICE() << "a uniform access chain without its root";
      return std::nullopt;
    }
    if (const auto* user = CastTo<SemanticVariableUser>(current)) {
      if (user->variable == root) {
        chain.indices.push_back({AccessIndex::kRoot, 0, {}});
        break;
      }
      // After let p = &u.s, the access (*p).m is followed through p into its initializer, so the
      // chain starts at u as if it had been written u.s.m.
      if (IsInstanceOf<PointerType>(user->variable->type) && user->variable->initializer) {
        current = user->variable->initializer;  // a let that holds a pointer into the uniform
        continue;
      }
      SHC_ICE() << "a uniform access passes through the variable "
                << SymbolName(user->variable->declaration->name()->symbol());
      return std::nullopt;
    }
    if (const auto* member = CastTo<SemanticStructMemberAccess>(current)) {
      if (decomposed_members.contains(member->member->member)) {
        // Taken before the push, so it is the place of this member's own step, the one that yields
        // the matrix.
        chain.matrix_position = chain.indices.size();
        chain.matrix = CastTo<MatrixType>(TypeManager::UnwrapReference(member->type));
      }
      chain.indices.push_back({AccessIndex::kConstant, member->member->member->index(), {}});
      current = member->object;
      continue;
    }
    if (const auto* index = CastTo<SemanticIndexAccessor>(current)) {
      if (index->index->value) {
        chain.indices.push_back({AccessIndex::kConstant, static_cast<uint64_t>(pass::ConstantAsInt(index->index->value)), {}});
      } else {
        // Slots are numbered here from the outermost index inwards and renumbered after the walk.
        chain.indices.push_back({AccessIndex::kDynamic, chain.dynamic_indices.size(), {}});
        chain.dynamic_indices.push_back(index->index);
      }
      const auto* matrix = CastTo<MatrixType>(TypeManager::UnwrapReference(index->object->type));
      if (matrix && NeedsDecomposition(matrix)) {
        // Taken after the push, unlike for a member: the step just added is the column, and the
        // next one to be collected yields the matrix. If that is a split member, the member branch
        // sets the same position again.
        chain.matrix_position = chain.indices.size();
        chain.matrix = matrix;
      }
      current = index->object;
      continue;
    }
    if (const auto* swizzle = CastTo<SemanticSwizzle>(current)) {
      // One component is the same as a constant index, so v.y and v[1] become the same step and
      // can share a helper.
      if (swizzle->indices.size() == 1) {
        chain.indices.push_back({AccessIndex::kConstant, swizzle->indices[0], {}});
      } else {
        chain.indices.push_back({AccessIndex::kSwizzle, 0, swizzle->indices});
      }
      current = swizzle->object;
      continue;
    }
    if (const auto* unary = CastTo<AstUnaryOpExpression>(current->declaration)) {
      // Taking an address and following a pointer add no step, because a chain describes a place
      // in memory and the two cancel out along the way.
      if (unary->op() != UnaryOp::kAddressOf && unary->op() != UnaryOp::kIndirection) {
        SHC_ICE() << "a uniform access passes through the unary operator " << static_cast<uint32_t>(unary->op());
        return std::nullopt;
      }
      current = table.GetAs<SemanticValueExpression>(unary->operand());
      continue;
    }
    break;
  }
  std::reverse(chain.indices.begin(), chain.indices.end());
  std::reverse(chain.dynamic_indices.begin(), chain.dynamic_indices.end());
  const size_t n = chain.indices.size();
  const size_t d = chain.dynamic_indices.size();
  // Positions were counted from the far end. In u.m[1].x the walk sees x, 1, m and u, so m was at
  // 2 and is now at 4 - 1 - 2 = 1.
  if (chain.matrix_position) chain.matrix_position = n - 1 - *chain.matrix_position;
  for (AccessIndex& index : chain.indices) {
    // In a[i][j] the walk gave j slot 0 and i slot 1. The reversed list holds i first, so the
    // slots are swapped to match it: i becomes 0 and j becomes 1.
    if (index.kind == AccessIndex::kDynamic) index.value = d - 1 - index.value;
  }
  return chain;
}

// Extends an expression by one step and moves the type along with it. Leaving the switch with
// break means that the step does not fit the type; it is reported, and the result has no
// expression.
AccessStepResult UniformDecompositionState::Step(const AccessStepResult& so_far, const UniformAccessChain& chain,
                                                 size_t position, const DynamicIndexSupplier& supplier) {
  const AccessIndex& index = chain.indices[position];
  AccessStepResult result;
  const ShaderType* t = so_far.type;
  switch (index.kind) {
    case AccessIndex::kRoot: {
      const Symbol name = chain.root->declaration->name()->symbol();
      return {Name(b, DestinationName(name)), TypeManager::UnwrapReference(chain.root->type), SymbolName(name)};
    }
    case AccessIndex::kDynamic:
    case AccessIndex::kConstant: {
      const bool dynamic = index.kind == AccessIndex::kDynamic;
      // A structure member can be chosen by a constant alone, so a dynamic step goes straight to
      // the arrays, matrices and vectors.
      if (!dynamic) {
        if (const auto* structure = CastTo<StructType>(t)) {
          if (index.value >= structure->members().size()) break;
          const StructTypeMember* member = structure->members()[index.value];
          return {pass::Member(b, so_far.expression, DestinationName(member->name())), member->type(),
                  SymbolName(member->name())};
        }
      }
      const ShaderType* element = nullptr;
      if (const auto* array = CastTo<ArrayType>(t)) {
        element = array->element();
      } else if (const auto* matrix = CastTo<MatrixType>(t)) {
        element = matrix->column_type();
      } else if (const auto* vector = CastTo<VectorType>(t)) {
        element = vector->element();
      }
      if (!element) break;
      // The supplier decides what a dynamic index looks like: a clone of the original index at the
      // place of access, or a parameter inside a load helper.
      const AstExpression* selector = dynamic ? supplier(index.value) : pass::U32(b, index.value);
      return {pass::Index(b, so_far.expression, selector), element,
              dynamic ? "p" + std::to_string(index.value) : std::to_string(index.value)};
    }
    case AccessIndex::kSwizzle: {
      const auto* vector = CastTo<VectorType>(t);
      if (!vector) break;
      std::string letters;
      // The letters are rebuilt from component numbers, so a swizzle written .bgr comes out as
      // .zyx.
      for (uint32_t component : index.swizzle) letters += kComponents[component & 3];
      const ShaderType* type =
          const_cast<TypeManager&>(source.Types()).Vector(vector->element(), static_cast<uint32_t>(index.swizzle.size()));
      return {pass::Member(b, so_far.expression, letters), type, letters};
    }
  }
  if (t == nullptr) {
    SHC_ICE() << "a uniform access step without the type it applies to";
  } else {
    SHC_ICE() << "a uniform access step cannot apply to the type " << t->ClassName();
  }
  return result;
}

// Finds a column in one of two places. A split member's columns are members of the structure
// around it, so column 1 of u.m is u.m_1 and the matrix step itself is never taken. Other matrices
// have become structures, so that step is taken first and column 1 of u.arr[2] is u.arr[2u].col1.
AccessStepResult UniformDecompositionState::Column(const UniformAccessChain& chain, uint32_t column,
                                                   const DynamicIndexSupplier& supplier, std::string* name,
                                                   const std::string& column_text) {
  const size_t p = *chain.matrix_position;
  // When the variable itself is the matrix, the position is 0, this applies no step, and the
  // second way below is used.
  AccessStepResult so_far = Steps({}, chain, 0, p, supplier, name);
  if (const auto* structure = CastTo<StructType>(so_far.type)) {
    const uint64_t k = chain.indices[p].value;
    const StructTypeMember* member = k < structure->members().size() ? structure->members()[k] : nullptr;
    auto columns = member ? decomposed_members.find(member) : decomposed_members.end();
    if (columns == decomposed_members.end() || column >= columns->second.size()) {
      Fail("a split matrix member is missing from the pass's records");
      return {};
    }
    if (name) *name += "_" + SymbolName(member->name()) + column_text;
    return {pass::Member(b, so_far.expression, columns->second[column]), chain.matrix->column_type(), {}};
  }
  AccessStepResult matrix = Step(so_far, chain, p, supplier);
  auto found = decomposed_matrices.find(chain.matrix);
  if (!matrix.expression || found == decomposed_matrices.end() || column >= found->second.columns.size()) {
    Fail("a split matrix is missing from the pass's records");
    return {};
  }
  if (name) *name += "_" + matrix.name_part + column_text;
  return {pass::Member(b, matrix.expression, found->second.columns[column]), chain.matrix->column_type(), {}};
}

// With the column known in advance no helper is needed: u.m[1].x becomes u.m_1[0u]. The caller
// must have checked that a constant step follows the matrix. The result is a column or part of
// one, which has the same type in both forms, so no conversion follows.
const AstExpression* UniformDecompositionState::LoadConstantColumn(const UniformAccessChain& chain,
                                                                   const DynamicIndexSupplier& supplier) {
  const size_t p = *chain.matrix_position;
  const auto column = static_cast<uint32_t>(chain.indices[p + 1].value);
  AccessStepResult result = Column(chain, column, supplier, nullptr, {});
  if (!result.expression) return nullptr;
  return Steps(result, chain, p + 2, chain.indices.size(), supplier, nullptr).expression;
}

// Turns a value in its uniform form back into the original type. Where both forms are the same,
// the expression is handed back without a call.
const AstExpression* UniformDecompositionState::Convert(const ShaderType* type, const AstExpression* forked) {
  const Symbol function = ConversionFunctionFor(type);
  if (!function.IsValid()) return forked;
  return pass::Call(b, function, ExpressionList{forked});
}

// Spells a type as part of a function name: array<mat2x2<f32>, 3> gives arr3_mat2x2_f32. The
// recursion ends at a structure or at the f32 or f16 element of a matrix.
std::string UniformDecompositionState::ConversionNameSuffix(const ShaderType* type) {
  if (const auto* structure = CastTo<StructType>(type)) return SymbolName(DestinationName(structure->name()));
  if (const auto* array = CastTo<ArrayType>(type)) {
    std::optional<uint32_t> count = array->ConstantCount();
    if (!count) {
      SHC_ICE() << "a uniform array without a constant count";
      count = 1;
    }
    return kArrayPrefix + std::to_string(*count) + "_" + ConversionNameSuffix(array->element());
  }
  if (const auto* matrix = CastTo<MatrixType>(type)) {
    return "mat" + std::to_string(matrix->columns()) + "x" + std::to_string(matrix->rows()) + "_" +
           ConversionNameSuffix(matrix->element());
  }
  if (IsExactClass<F32Type>(type)) return "f32";
  if (IsExactClass<F16Type>(type)) return "f16";
  if (type == nullptr) {
    SHC_ICE() << "a conversion name for no type";
  } else {
    SHC_ICE() << "a conversion name for the type class " << type->ClassName();
  }
  return {};
}

// Makes one function for each type, taking the forked form and returning the original. Inner types
// are converted by their own functions, which are made on the way, so a structure that holds an
// array of matrices leads to three functions.
Symbol UniformDecompositionState::ConversionFunctionFor(const ShaderType* type) {
  auto found = conversion_functions.find(type);
  if (found != conversion_functions.end()) return found->second;
  const AstExpression* forked = ForkedTypeOf(type);
  if (!forked) {
    // Remembering the negative answer spares a second look at the type.
    conversion_functions.emplace(type, Symbol{});
    return Symbol{};
  }
  const Symbol parameter = b.Symbols().NewUniqueSymbol(kParameterName);
  auto value = [&] { return Name(b, parameter); };
  StatementList body;
  if (const auto* structure = CastTo<StructType>(type)) {
    ExpressionList arguments;
    for (const StructTypeMember* member : structure->members()) {
      // A split member is put together from its columns, while any other member goes through
      // Convert, which adds a call if its type was forked too. Exactly one argument is pushed for
      // each member, in order, as the structure constructor needs.
      auto columns = decomposed_members.find(member);
      if (columns != decomposed_members.end()) {
        ExpressionList column_values;
        for (Symbol column : columns->second) column_values.Push(pass::Member(b, value(), column));
        arguments.Push(pass::Call(b, TypeName(member->type()), std::move(column_values)));
      } else {
        arguments.Push(Convert(member->type(), pass::Member(b, value(), DestinationName(member->name()))));
      }
    }
    body.Push(pass::Return(b, pass::Call(b, TypeName(type), std::move(arguments))));
  } else if (const auto* matrix = CastTo<MatrixType>(type)) {
    auto decomposed = decomposed_matrices.find(matrix);
    if (decomposed == decomposed_matrices.end()) {
      SHC_ICE() << "the matrix " << matrix->TypeDisplayName() << " has no column structure";
    } else {
      ExpressionList columns;
      for (Symbol column : decomposed->second.columns) columns.Push(pass::Member(b, value(), column));
      body.Push(pass::Return(b, pass::Call(b, TypeName(type), std::move(columns))));
    }
  } else if (const auto* array = CastTo<ArrayType>(type)) {
    // var result : T; for (var i = 0u; i < N; i = i + 1u) { result[i] = conv(val[i]); } return result;
    const Symbol result = b.Symbols().NewUniqueSymbol("result");
    const Symbol i = b.Symbols().NewUniqueSymbol("i");
    body.Push(pass::VarStatement(b, result, TypeOf(type), nullptr));
    StatementList loop_body;
    loop_body.Push(pass::Assign(b, pass::Index(b, Name(b, result), Name(b, i)),
                                Convert(array->element(), pass::Index(b, value(), Name(b, i)))));
    body.Push(b.Create<AstForLoopStatement>(
        Source{}, pass::VarStatement(b, i, nullptr, pass::U32(b, 0)),
        pass::Binary(b, BinaryOp::kLessThan, Name(b, i), pass::U32(b, array->ConstantCount().value_or(1))),
        pass::Assign(b, Name(b, i), pass::Binary(b, BinaryOp::kAdd, Name(b, i), pass::U32(b, 1))),
        MakeBlock(b, std::move(loop_body)), AttributeList{}));
    body.Push(pass::Return(b, Name(b, result)));
  } else {
    SHC_ICE() << "no conversion from a split uniform form to the type class " << type->ClassName();
  }
  const Symbol name = b.Symbols().NewUniqueSymbol(kConversionPrefix + ConversionNameSuffix(type));
  ParameterList parameters;
  parameters.Push(pass::Parameter(b, parameter, forked));
  pass::DeclareFunction(b, name, std::move(parameters), TypeOf(type), std::move(body));
  // Stored once the body is done, after the conversions of inner types have added their own
  // entries.
  conversion_functions[type] = name;
  return name;
}

// Makes one u32 parameter for each dynamic index, in slot order. Rewrite passes its arguments in
// the same order, so the two must change together.
ParameterList UniformDecompositionState::HelperParameters(const UniformAccessChain& chain, std::vector<Symbol>& names) {
  ParameterList parameters;
  for (size_t slot = 0; slot < chain.dynamic_indices.size(); ++slot) {
    names.push_back(b.Symbols().RegisterSymbol("p" + std::to_string(slot)));
    parameters.Push(pass::Parameter(b, names.back(), Name(b, "u32")));
  }
  return parameters;
}

// Loads a column, or part of one, that is chosen at run time. Separate members cannot be indexed,
// so the helper switches over the column number. For u.m[i].x with a mat2x2<f32> it is
// load_u_m_p0_0(p0), which returns u.m_0[0u] in case 0, u.m_1[0u] in case 1 and f32() otherwise.
Symbol UniformDecompositionState::BuildPartialMatrixLoadHelper(const UniformAccessChain& chain) {
  std::vector<Symbol> parameters_names;
  ParameterList parameters = HelperParameters(chain, parameters_names);
  DynamicIndexSupplier supplier = [&](size_t slot) -> const AstExpression* {
    return slot < parameters_names.size() ? Name(b, parameters_names[slot]) : nullptr;
  };
  const size_t p = *chain.matrix_position;
  // The step after the matrix must be dynamic here, so that its value is a slot and not a column
  // number.
  const size_t column_slot = chain.indices[p + 1].value;
  std::string name = "load";
  CaseStatementList cases;
  const ShaderType* result_type = nullptr;
  for (uint32_t c = 0; c < chain.matrix->columns(); ++c) {
    // All columns would add the same parts to the name, so they are collected for the first one
    // alone.
    std::string* parts = c == 0 ? &name : nullptr;
    AccessStepResult column = Column(chain, c, supplier, parts, kColumnParameterText + std::to_string(column_slot));
    if (!column.expression) return Symbol{};
    column = Steps(column, chain, p + 2, chain.indices.size(), supplier, parts);
    result_type = column.type;
    CaseSelectorList selectors;
    selectors.Push(b.Create<AstCaseSelector>(Source{}, pass::U32(b, c)));
    StatementList statements;
    statements.Push(pass::Return(b, column.expression));
    cases.Push(b.Create<AstCaseStatement>(Source{}, std::move(selectors), MakeBlock(b, std::move(statements))));
  }
  CaseSelectorList default_selector;
  // A selector without an expression is the default one. WGSL requires a default in a switch, and
  // here it also gives a column number out of range a defined result, the zero value.
  default_selector.Push(b.Create<AstCaseSelector>(Source{}, nullptr));
  StatementList zero;
  zero.Push(pass::Return(b, pass::Call(b, TypeName(result_type), {})));
  cases.Push(b.Create<AstCaseStatement>(Source{}, std::move(default_selector), MakeBlock(b, std::move(zero))));
  StatementList body;
  body.Push(b.Create<AstSwitchStatement>(Source{}, Name(b, parameters_names[column_slot]), std::move(cases),
                                         AttributeList{}, AttributeList{}));
  const Symbol helper = b.Symbols().NewUniqueSymbol(name);
  pass::DeclareFunction(b, helper, std::move(parameters), TypeOf(result_type), std::move(body));
  return helper;
}

// Loads a split member as a whole matrix. For u.arr[i].m the helper is load_u_arr_p0_m(p0), which
// sets base to &u.arr[p0] and returns mat2x2<f32>((*base).m_0, (*base).m_1) for two columns of
// vec2<f32>. The let keeps the path to the structure from being repeated for each column.
Symbol UniformDecompositionState::BuildWholeMatrixLoadHelper(const UniformAccessChain& chain) {
  std::vector<Symbol> parameters_names;
  ParameterList parameters = HelperParameters(chain, parameters_names);
  DynamicIndexSupplier supplier = [&](size_t slot) -> const AstExpression* {
    return slot < parameters_names.size() ? Name(b, parameters_names[slot]) : nullptr;
  };
  const size_t p = *chain.matrix_position;
  std::string name = "load";
  AccessStepResult so_far = Steps({}, chain, 0, p, supplier, &name);
  const auto* structure = CastTo<StructType>(so_far.type);
  const uint64_t k = chain.indices[p].value;
  const StructTypeMember* member = structure && k < structure->members().size() ? structure->members()[k] : nullptr;
  auto columns = member ? decomposed_members.find(member) : decomposed_members.end();
  // A whole matrix that is not a structure member has no matrix position in its chain and is read
  // through Convert, so this is an internal failure.
  if (columns == decomposed_members.end()) {
    Fail("a whole split matrix is read from outside a structure");
    return Symbol{};
  }
  name += "_" + SymbolName(member->name());
  const Symbol base = b.Symbols().NewUniqueSymbol(kHelperLetName);
  StatementList body;
  body.Push(pass::LetStatement(b, base, pass::AddressOf(b, so_far.expression)));
  ExpressionList arguments;
  for (Symbol column : columns->second) arguments.Push(pass::Member(b, pass::Deref(b, Name(b, base)), column));
  body.Push(pass::Return(b, pass::Call(b, TypeName(chain.matrix), std::move(arguments))));
  const Symbol helper = b.Symbols().NewUniqueSymbol(name);
  pass::DeclareFunction(b, helper, std::move(parameters), TypeOf(chain.matrix), std::move(body));
  return helper;
}

// Gives chains with the same key the same helper. A matrix in the last step is loaded whole;
// anything after it means that a column is chosen. A failed build is stored as well, so it is not
// tried again for that key.
Symbol UniformDecompositionState::MatrixLoadHelperFor(const UniformAccessChain& chain) {
  const std::string key = chain.HelperKey();
  auto found = matrix_load_helpers.find(key);
  if (found != matrix_load_helpers.end()) return found->second;
  const size_t p = *chain.matrix_position;
  const Symbol helper = p + 1 != chain.indices.size() ? BuildPartialMatrixLoadHelper(chain) : BuildWholeMatrixLoadHelper(chain);
  matrix_load_helpers[key] = helper;
  return helper;
}

// Gives the replacement for one expression, or null when it does not reach a rewritten uniform or
// cannot be rewritten.
const AstExpression* UniformDecompositionState::Rewrite(const AstExpression* node) {
  std::optional<UniformAccessChain> chain = BuildChain(node);
  if (!chain) return nullptr;
  const auto* value = table.GetAs<SemanticValueExpression>(node);
  // Elsewhere a pointer would expect the original type in memory, which is no longer there, so it
  // is refused as an error in the user's program. The initializer of a let is let through because
  // BuildChain takes uses of the let back to the uniform; the let itself then holds a loaded
  // value, not a pointer.
  if (IsInstanceOf<PointerType>(value->type) && !let_initializers.contains(node)) {
    b.Diagnostics().AddError(DiagnosticSystem::kTransform,
                             "a pointer into the uniform buffer '" +
                                 SymbolName(chain->root->declaration->name()->symbol()) +
                                 "', whose matrices are stored as columns, cannot be passed on",
                             node->source());
    failed = true;
    return nullptr;
  }
  DynamicIndexSupplier supplier = [this, &chain](size_t slot) -> const AstExpression* {
    return slot < chain->dynamic_indices.size() ? clone.Clone(chain->dynamic_indices[slot]->declaration) : nullptr;
  };
  if (chain->matrix_position) {
    const size_t p = *chain->matrix_position;
    // A constant column is read in place. A dynamic column and a whole split member both go
    // through a helper below.
    if (p + 1 < chain->indices.size() && chain->indices[p + 1].kind == AccessIndex::kConstant) {
      return LoadConstantColumn(*chain, supplier);
    }
    if (p + 1 < chain->indices.size() && chain->indices[p + 1].kind != AccessIndex::kDynamic) {
      Fail("a split matrix's column is chosen by a swizzle");
      return nullptr;
    }
    const Symbol helper = MatrixLoadHelperFor(*chain);
    if (!helper.IsValid()) return nullptr;
    ExpressionList arguments;
    for (const SemanticValueExpression* index : chain->dynamic_indices) {
      const AstExpression* argument = clone.Clone(index->declaration);
      const ShaderType* type = TypeManager::UnwrapReference(StripValueWrappers(index)->type);
      // The helper's parameters are u32 and WGSL does not convert an i32 by itself, so such an
      // index is wrapped in u32(). An i32 column index of -1 becomes 4294967295 and ends in the
      // helper's default case.
      if (!IsInstanceOfAny<U32Type, AbstractIntType>(type)) argument = pass::Call(b, "u32", ExpressionList{argument});
      arguments.Push(argument);
    }
    return pass::Call(b, helper, std::move(arguments));
  }
  // No column is taken and no split member is read whole, so the path can be followed as written.
  // What it yields may still be forked: a mat2x2<f32> read from u.arr[i] becomes
  // conv_mat2x2_f32(u.arr[i]).
  AccessStepResult result = Steps({}, *chain, 0, chain->indices.size(), supplier, nullptr);
  if (!result.expression) return nullptr;
  return Convert(result.type, result.expression);
}

}  // namespace

TransformResult DecomposeUniformMatrices::Apply(const ShaderProgram& source, const TransformDataSet&,
                                                TransformDataSet&) const {
  if (!NeedsUniformDecomposition(source)) return TransformResult::Skip();
  ProgramBuilder destination;
  CloneContext clone(&destination, source.program_id());
  // The source's names are brought over before any new one is made, so that new unique names can
  // keep clear of them.
  clone.CloneSymbolsOf(source.Symbols());
  UniformDecompositionState s{source, destination, clone, source.Semantics()};
  // Must run before the variables are looked at, because ForkedTypeOf finds a structure through
  // the forks recorded here.
  s.ForkUniformTypes();
  for (const AstVariable* variable : source.Module().global_variables()) {
    const auto* global = s.table.GetAs<SemanticGlobalVariable>(variable);
    if (!global || global->address_space != AddressSpace::kUniform || !variable->type()) continue;
    const AstExpression* forked = s.ForkedTypeOf(TypeManager::UnwrapReference(global->type));
    if (!forked) continue;
    // The new type and the entry in the set belong together: with one and not the other, the
    // declaration and its accesses would disagree.
    clone.ReplaceNode(variable->type(), forked);
    s.rewritten_uniforms.insert(global);
  }
  // Rewrite sees an expression without its parent, so the initializers of lets are gathered
  // beforehand from all nodes of the source.
  for (size_t i = 0; i < source.NodeCount(); ++i) {
    const auto* let = CastTo<AstLet>(source.NodeAt(i));
    if (let && let->initializer()) s.let_initializers.insert(let->initializer());
  }
  // The rewrite is registered when the records are ready and before CloneModule, which does the
  // cloning. It refers to the state by reference and adds helpers and conversion functions to the
  // new program as it meets the need for them. Errors it reports go into the same builder and so
  // travel with the result.
  clone.ReplaceAll<AstExpression>([&s](const AstExpression* node) -> const AstNode* { return s.Rewrite(node); });
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
