/*
 * Replaces uniform variables whose structures hold matrices with narrowly aligned columns by
 * variables of a rewritten type, then moves every use across. Type rewriting is memoised and
 * records where each old member went; access chains are renumbered from that record. Values read
 * in a rewritten type are turned back into the plain type, structures by generated functions and
 * arrays by loops. The code compares types by pointer: a type that comes back from the rewrite as
 * the same pointer needs no conversion. All emission goes through one current builder, which is
 * swapped while a conversion function is being built.
 */
#include "shader_compiler/spirv/ir_passes/std140_matrices.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/spirv/ir_passes/pass_support.h"

namespace shc {
namespace {

// A matrix member is split when its columns are not 16-byte aligned.
const MatrixType* SplitMatrix(const ShaderType* type) {
  // For example, vec2<f32> columns are 8-byte aligned and 8 % 16 is not 0, so the matrix is split;
  // vec3<f32> columns are 16-byte aligned and it is kept. Null also stands for a type that is no
  // matrix.
  const auto* matrix = CastTo<MatrixType>(type);
  return matrix && matrix->column_type()->Align() % 16 != 0 ? matrix : nullptr;
}

class Std140Rewriter {
 public:
  explicit Std140Rewriter(IrModule& module) : module_(module), root_builder_(module), types_(module.types()) {}

  void Run() {
    // Collect the uniform variables whose store type changes, then rewrite them.
    std::vector<std::pair<IrVar*, const ShaderType*>> rewrite;
    // RewriteVar inserts into and destroys from this same block, so rewriting during the walk
    // would pull the current instruction from under the loop.
    for (IrInstruction* i = module_.root_block()->front(); i; i = i->next()) {
      auto* var = CastTo<IrVar>(i);
      const auto* pointer = var && var->Result() ? CastTo<PointerType>(var->Result()->Type()) : nullptr;
      if (!pointer || pointer->address_space() != AddressSpace::kUniform) continue;
      const ShaderType* rewritten = RewriteType(pointer->store_type());
      if (rewritten != pointer->store_type()) rewrite.emplace_back(var, rewritten);
    }
    for (const auto& [var, rewritten] : rewrite) RewriteVar(var, rewritten);
  }

 private:
  const ShaderType* RewriteType(const ShaderType* type) {
    // Unchanged types are remembered too. The memo is needed for more than speed: rewriting a
    // structure twice would make two distinct types with different names, and later steps rely on
    // getting the same pointer again.
    if (auto found = rewritten_.find(type); found != rewritten_.end()) return found->second;
    const ShaderType* result = type;
    if (const auto* array = CastTo<ArrayType>(type)) {
      const std::optional<uint32_t> count = array->ConstantCount();
      if (!count) {
        SHC_ICE() << "a uniform array without a fixed count: " << type->TypeDisplayName();
      } else if (const ShaderType* element = RewriteType(array->element()); element != array->element()) {
        result = types_.Array(element, *count);
      }
    } else if (const auto* structure = CastTo<StructType>(type)) {
      result = RewriteStruct(structure);
    }
    rewritten_[type] = result;
    return result;
  }

  const ShaderType* RewriteStruct(const StructType* structure) {
    std::vector<const StructTypeMember*> members;
    std::vector<uint32_t> positions;
    bool changed = false;
    for (const StructTypeMember* m : structure->members()) {
      // Records the new index of the member, or of its first column if it is split. For members {
      // f32, mat3x2<f32>, vec4<f32> } the positions are 0, 1 and 4.
      positions.push_back(static_cast<uint32_t>(members.size()));
      if (const MatrixType* matrix = SplitMatrix(m->type())) {
        const VectorType* column = matrix->column_type();
        // Columns lie one column alignment apart (for three f16 rows that is more than their size).
        for (uint32_t c = 0; c < matrix->columns(); ++c) {
          const Symbol name =
              module_.symbols().NewUniqueSymbol(SymbolName(m->name()) + kStd140ColumnWord + std::to_string(c));
          // The byte layout is kept: a mat3x2<f32> at offset 16 gives columns at 16, 24 and 32.
          members.push_back(types_.StructMember(name, column, static_cast<uint32_t>(members.size()),
                                                m->offset() + c * column->Align(), column->Align(), column->Size()));
        }
        changed = true;
        continue;
      }
      const ShaderType* type = RewriteType(m->type());
      changed = changed || type != m->type();
      members.push_back(types_.StructMember(m->name(), type, static_cast<uint32_t>(members.size()), m->offset(),
                                            m->align(), m->size(), m->attributes()));
    }
    // Returning the original pointer tells callers that nothing changed. No positions are recorded
    // in this case, so they must not be looked up for such a structure.
    if (!changed) return structure;
    const Symbol name = module_.symbols().NewUniqueSymbol(SymbolName(structure->name()) + kStd140StructSuffix);
    // Alignment and sizes are taken over from the old structure, so enclosing layouts do not
    // shift.
    const StructType* result =
        types_.Struct(name, std::move(members), structure->Align(), structure->Size(), structure->size_no_padding());
    if (module_.IsBlockStruct(structure)) module_.MarkBlockStruct(result);
    positions_[result] = std::move(positions);
    return result;
  }

  // A value of the plain type from a value of its rewritten type, at the insertion point.
  IrValue* Convert(IrValue* value, const ShaderType* plain) {
    const ShaderType* rewritten = RewriteType(plain);
    // Ends the recursion: parts without a split matrix are used as they are.
    if (rewritten == plain) return value;
    if (const auto* structure = CastTo<StructType>(plain)) {
      return b_->UserCall(ConversionFunction(structure), {value})->Result();
    }
    const auto* array = CastTo<ArrayType>(plain);
    if (!array) {
      SHC_ICE() << "no conversion from std140 for " << plain->TypeDisplayName();
      return value;
    }
    // Elements are reached through a copy in a variable: a dynamic index needs a pointer.
    const auto* rewritten_array = static_cast<const ArrayType*>(rewritten);
    IrVar* from = b_->Var("std140_in", AddressSpace::kFunction, rewritten, value);
    IrVar* to = b_->Var("std140_out", AddressSpace::kFunction, plain);
    IrLoop* loop = b_->Loop(true);
    // The instruction after the loop marks where emission resumes once the loop is built; null
    // means the loop is the last in its block.
    IrInstruction* after = loop->next();
    IrBlock* outer = b_->block();
    b_->SetInsertionPoint(loop->initializer);
    // The initializer passes 0 as the first index, and the continuing block passes index + 1 on
    // each further round.
    b_->NextIteration(loop, {b_->ConstantU32(0)});
    auto* body = CastTo<IrMultiInBlock>(loop->body);
    IrBlockParam* index = b_->BlockParam(body, "std140_i", types_.U32());
    b_->SetInsertionPoint(body);
    IrValue* count = b_->ConstantU32(*array->ConstantCount());
    // The bound is tested before any element is touched. With a count of 2, indices 0 and 1 are
    // converted and index 2 leaves the loop.
    IrIf* done = b_->If(b_->Binary(BinaryOp::kGreaterThanEqual, types_.Bool(), index, count)->Result());
    b_->SetInsertionPoint(done->true_block);
    b_->ExitLoop(loop);
    b_->SetInsertionPoint(done->false_block);
    b_->ExitIf(done);
    b_->SetInsertionPoint(body);
    const ShaderType* from_element =
        types_.Pointer(AddressSpace::kFunction, rewritten_array->element(), Access::kReadWrite);
    const ShaderType* to_element = types_.Pointer(AddressSpace::kFunction, array->element(), Access::kReadWrite);
    IrValue* element = b_->Load(b_->Access(from_element, from->Result(), {index})->Result())->Result();
    // May emit a nested loop for an array of arrays. That call puts the builder back into this
    // body, so the store lands after the inner loop.
    IrValue* converted = Convert(element, array->element());
    b_->Store(b_->Access(to_element, to->Result(), {index})->Result(), converted);
    b_->Continue(loop);
    b_->SetInsertionPoint(loop->continuing);
    b_->NextIteration(loop, {b_->Binary(BinaryOp::kAdd, types_.U32(), index, b_->ConstantU32(1))->Result()});
    // Callers go on emitting after this function returns, so the builder goes back to just behind
    // the loop, in the block it started from.
    if (after) {
      b_->SetInsertionBefore(after);
    } else {
      b_->SetInsertionPoint(outer);
    }
    return b_->Load(to->Result())->Result();
  }

  // `convert_<Struct>`: the plain structure from its rewritten form, made on first use.
  IrFunction* ConversionFunction(const StructType* plain) {
    if (auto found = conversions_.find(plain); found != conversions_.end()) return found->second;
    const auto* rewritten = static_cast<const StructType*>(RewriteType(plain));
    // The plain type must be one that the rewrite changes, or there is no entry to find; Convert
    // makes sure of this by returning early for unchanged types.
    const std::vector<uint32_t>& positions = positions_.at(rewritten);
    IrBuilder body_builder(module_);
    IrBuilder* caller = b_;
    // Convert emits through b_, so members converted below land in this function's body. The
    // caller's builder keeps its insertion point and is put back before body_builder goes out of
    // scope; nested conversion functions stack the same way.
    b_ = &body_builder;
    IrFunction* f = b_->Function(kStd140ConvertPrefix + SymbolName(plain->name()), plain);
    conversions_[plain] = f;
    IrFunctionParam* param = b_->FunctionParam("value", rewritten);
    f->SetParams({param});
    b_->SetInsertionPoint(f->body());
    std::vector<IrValue*> members;
    for (const StructTypeMember* m : plain->members()) {
      const uint32_t position = positions[m->index()];
      if (const MatrixType* matrix = SplitMatrix(m->type())) {
        std::vector<IrValue*> columns;
        for (uint32_t c = 0; c < matrix->columns(); ++c) {
          // A split matrix is put together again from consecutive members: at position 1 with
          // three columns these are members 1, 2 and 3.
          columns.push_back(b_->Access(matrix->column_type(), param, {b_->ConstantU32(position + c)})->Result());
        }
        members.push_back(b_->Construct(matrix, columns)->Result());
        continue;
      }
      IrValue* member = b_->Access(RewriteType(m->type()), param, {b_->ConstantU32(position)})->Result();
      members.push_back(Convert(member, m->type()));
    }
    b_->Return(f, b_->Construct(plain, members)->Result());
    b_ = caller;
    return f;
  }

  void RewriteVar(IrVar* var, const ShaderType* rewritten) {
    const auto* pointer = CastTo<PointerType>(var->Result()->Type());
    auto* replacement = module_.MakeInstruction<IrVar>();
    b_->AddResult(replacement, types_.Pointer(AddressSpace::kUniform, rewritten, pointer->access()));
    replacement->attributes = var->attributes;
    // Taking the old variable's place keeps the declaration ahead of the instructions that use it.
    module_.root_block()->InsertBefore(var, replacement);
    if (const Symbol name = module_.NameOf(var->Result()); name.id != kIrNoNameId) {
      module_.SetName(replacement->Result(), SymbolName(name));
    }
    RewriteUses(var->Result(), replacement->Result(), pointer->store_type());
    // Only possible now that RewriteUses has moved the users away.
    var->Destroy();
  }

  // Every use of `old` (a uniform pointer to `plain`) moves to `replacement` (a pointer to the
  // rewritten type). The users are loads, lets and accesses.
  void RewriteUses(IrValue* old, IrValue* replacement, const ShaderType* plain) {
    // Users are copied out first, because rewriting them changes the use list being walked.
    std::vector<IrInstruction*> users;
    ForEachUse(old, [&](IrUsage use) { users.push_back(use.instruction); });
    for (IrInstruction* user : users) {
      if (!user->alive()) continue;
      b_->SetInsertionBefore(user);
      if (IsExactClass<IrLoad>(user)) {
        ReplaceInstructionWithValue(module_, user, Convert(b_->Load(replacement)->Result(), plain));
      } else if (IsExactClass<IrLet>(user)) {
        // A let is only another name for the pointer, so its users are moved straight to the
        // replacement and the let disappears.
        RewriteUses(user->Result(), replacement, plain);
        user->Destroy();
      } else if (auto* access = CastTo<IrAccess>(user); access && access->Operand(0) == old) {
        RewriteAccess(access, replacement, plain);
      } else {
        SHC_ICE() << "unexpected use of a std140 uniform: " << user->FriendlyName();
      }
    }
  }

  // Gives no value for an index known only at run time.
  static std::optional<uint32_t> ConstantIndex(IrValue* index) {
    auto* constant = CastTo<IrConstant>(index);
    const auto* scalar = constant ? CastTo<ScalarValue>(constant->value()) : nullptr;
    if (!scalar) return std::nullopt;
    return scalar->U32Value();
  }

  // Walks the old index list while tracking the type reached in the old layout (`plain`) and in
  // the new one (`rewritten`), and collects the translated indices. The chain then ends in a plain
  // access, a converted load or a function-scope copy.
  void RewriteAccess(IrAccess* access, IrValue* base, const ShaderType* plain) {
    const ShaderType* rewritten = RewriteType(plain);
    std::vector<IrValue*> indices;
    auto prefix = [&]() -> IrValue* {
      // With no index collected yet, the base already is the wanted pointer.
      if (indices.empty()) return base;
      return b_->Access(types_.Pointer(AddressSpace::kUniform, rewritten, Access::kRead), base, indices)->Result();
    };
    const size_t count = access->OperandCount();
    for (size_t k = 1; k < count; ++k) {
      IrValue* index = access->Operand(k);
      if (const auto* structure = CastTo<StructType>(plain)) {
        const std::optional<uint32_t> member = ConstantIndex(index);
        if (!member || *member >= structure->members().size()) {
          SHC_ICE() << "a member index is no constant";
          return;
        }
        const StructTypeMember* m = structure->members()[*member];
        // Unchanged structures keep their numbering and have no positions entry, hence the test
        // before the lookup.
        const uint32_t position = rewritten == plain ? *member : positions_.at(CastTo<StructType>(rewritten))[*member];
        if (const MatrixType* matrix = rewritten == plain ? nullptr : SplitMatrix(m->type())) {
          // Looks one index ahead. If the matrix has its second member at position 1, constant
          // indices 1, 2 become the single index 1 + 2 = 3.
          const std::optional<uint32_t> column = k + 1 < count ? ConstantIndex(access->Operand(k + 1)) : std::nullopt;
          if (column && *column < matrix->columns()) {
            // A constant column is its own member.
            indices.push_back(b_->ConstantU32(position + *column));
            plain = rewritten = matrix->column_type();
            // The column index has been used up together with the member index; an index after it
            // picks a vector component.
            ++k;
            continue;
          }
          // The whole matrix, or a column picked at run time: the matrix rebuilt in a variable.
          IrValue* from = prefix();
          std::vector<IrValue*> columns;
          for (uint32_t c = 0; c < matrix->columns(); ++c) {
            IrValue* column_pointer =
                b_->Access(types_.Pointer(AddressSpace::kUniform, matrix->column_type(), Access::kRead), from,
                           {b_->ConstantU32(position + c)})
                    ->Result();
            columns.push_back(b_->Load(column_pointer)->Result());
          }
          IrValue* rebuilt = b_->Construct(matrix, columns)->Result();
          // Separate members cannot be indexed at run time, but a matrix variable can. Uniform
          // memory is read-only, so the copy holds the same values as the original.
          IrVar* copy = b_->Var("std140_matrix", AddressSpace::kFunction, matrix, rebuilt);
          std::vector<IrValue*> rest;
          for (size_t r = k + 1; r < count; ++r) rest.push_back(access->Operand(r));
          Redirect(access, copy->Result(), rest);
          return;
        }
        indices.push_back(b_->ConstantU32(position));
        plain = m->type();
        rewritten = RewriteType(plain);
        continue;
      }
      // Array elements, columns and vector components are not renumbered, so their indices pass
      // through.
      indices.push_back(index);
      if (const auto* array = CastTo<ArrayType>(plain)) {
        plain = array->element();
        rewritten = RewriteType(plain);
      } else if (const auto* matrix = CastTo<MatrixType>(plain)) {
        plain = rewritten = matrix->column_type();
      } else if (const auto* vector = CastTo<VectorType>(plain)) {
        plain = rewritten = vector->element();
      }
    }
    // The chain ended at a type both layouts share, so the result keeps its old type and its users
    // need no change.
    if (rewritten == plain) {
      IrValue* same = b_->Access(access->Result()->Type(), base, indices)->Result();
      ReplaceInstructionWithValue(module_, access, same);
      return;
    }
    // The access ends at a rewritten aggregate: loads of it are converted; any other use reads a
    // converted copy.
    IrValue* from = prefix();
    std::vector<IrInstruction*> users;
    ForEachUse(access->Result(), [&](IrUsage use) { users.push_back(use.instruction); });
    // Also true when there are no users, in which case the access is simply destroyed.
    if (std::all_of(users.begin(), users.end(), [](IrInstruction* user) { return IsExactClass<IrLoad>(user); })) {
      const std::vector<IrInstruction*>& loads = users;
      for (IrInstruction* load : loads) {
        b_->SetInsertionBefore(load);
        ReplaceInstructionWithValue(module_, load, Convert(b_->Load(from)->Result(), plain));
      }
      access->Destroy();
      return;
    }
    IrVar* copy = b_->Var("std140_copy", AddressSpace::kFunction, plain, Convert(b_->Load(from)->Result(), plain));
    Redirect(access, copy->Result(), {});
  }

  // The old access becomes an access of the function-scope copy with the remaining indices.
  void Redirect(IrAccess* access, IrValue* copy, const std::vector<IrValue*>& rest) {
    // The pointee type stays the same, while the address space becomes that of the copy.
    const auto* leaf = CastTo<PointerType>(access->Result()->Type());
    IrValue* value = copy;
    if (!rest.empty()) {
      value = b_->Access(types_.Pointer(AddressSpace::kFunction, leaf->store_type(), Access::kReadWrite), copy, rest)
                  ->Result();
    }
    ReplaceInstructionWithValue(module_, access, value);
  }

  IrModule& module_;
  IrBuilder root_builder_;
  // Points to root_builder_ except while a conversion function is being built.
  IrBuilder* b_ = &root_builder_;
  TypeManager& types_;
  std::unordered_map<const ShaderType*, const ShaderType*> rewritten_;
  // Keyed by the rewritten structure, unlike conversions_, which is keyed by the plain one.
  std::unordered_map<const StructType*, std::vector<uint32_t>> positions_;
  std::unordered_map<const StructType*, IrFunction*> conversions_;
};

}  // namespace

StageResult<bool> RewriteStd140Types(IrModule& module) {
  if (StageResult<bool> valid = ValidateBeforePass(module, "std140 matrices"); valid.tag() == 2) return valid;
  Std140Rewriter(module).Run();
  // Reports true whether or not any variable had to be rewritten.
  return StageResult<bool>::Success(true);
}

}  // namespace shc
