#include "shader_compiler/spirv/ir_passes/clamp_indices.h"

#include "shader_compiler/const_eval/constant.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/spirv/ir_passes/pass_support.h"

namespace shc {
namespace {

bool IsArrayed(TextureDimension dimension) {
  return dimension == TextureDimension::k2dArray || dimension == TextureDimension::kCubeArray;
}

const ShaderType* WithoutPointer(const ShaderType* type) {
  if (const auto* pointer = CastTo<PointerType>(type)) return pointer->store_type();
  return type;
}

class IndexClamping {
 public:
  IndexClamping(IrModule& module, const ClampIndicesConfig& config)
      : module_(module), config_(config), b_(module), types_(module.types()) {}

  void Run() {
    InlineVector<IrInstruction*, 16> accesses;
    InlineVector<IrInstruction*, 4> element_loads;
    InlineVector<IrInstruction*, 4> element_stores;
    InlineVector<IrCoreBuiltinCall*, 4> textures;
    auto through_clamped_pointer = [&](const IrValue* value) {
      const auto* pointer = value ? CastTo<PointerType>(value->Type()) : nullptr;
      return pointer && config_.ClampsAddressSpace(pointer->address_space());
    };
    ForEachLiveInstruction(module_, [&](IrInstruction* i) {
      if (IsExactClass<IrAccess>(i)) {
        const IrValue* object = i->Operand(0);
        const bool pointer = object && IsInstanceOf<PointerType>(object->Type());
        if (pointer ? through_clamped_pointer(object) : config_.clamp_value_accesses) accesses.Push(i);
      } else if (IsExactClass<IrLoadVectorElement>(i)) {
        if (through_clamped_pointer(i->Operand(0))) element_loads.Push(i);
      } else if (IsExactClass<IrStoreVectorElement>(i)) {
        if (through_clamped_pointer(i->Operand(0))) element_stores.Push(i);
      } else if (IsExactClass<IrCoreBuiltinCall>(i) && config_.clamp_texture_arguments) {
        auto* call = static_cast<IrCoreBuiltinCall*>(i);
        if (call->fn == BuiltinFn::kTextureDimensions || call->fn == BuiltinFn::kTextureStore ||
            call->fn == BuiltinFn::kTextureLoad) {
          textures.Push(call);
        }
      }
    });
    for (IrInstruction* access : accesses) ClampAccess(access);
    for (IrInstruction* load : element_loads) ClampVectorElement(load);
    for (IrInstruction* store : element_stores) ClampVectorElement(store);
    for (IrCoreBuiltinCall* call : textures) ClampTexture(call);
    if (!config_.excluded_bindings.empty()) SHC_ICE() << "excluded bindings: unsupported";
  }

 private:
  const ShaderType* U32Like(const ShaderType* type) {
    if (const auto* vector = CastTo<VectorType>(type)) return types_.Vector(types_.U32(), vector->width());
    return types_.U32();
  }

  // `value` as u32 (or a vector of u32) no greater than `limit`, made before the builder's point.
  IrValue* Clamped(IrValue* value, IrValue* limit) {
    const auto* constant = CastTo<IrConstant>(value);
    const auto* constant_limit = CastTo<IrConstant>(limit);
    if (constant && constant_limit) {
      const auto* index = CastTo<ScalarValue>(constant->value());
      const auto* bound = CastTo<ScalarValue>(constant_limit->value());
      if (index && bound) {
        if (index->U32Value() <= bound->U32Value()) return value;
        return b_.ConstantU32(bound->U32Value());
      }
    }
    const ShaderType* type = U32Like(value->Type());
    if (const auto* scalar = constant ? CastTo<ScalarValue>(constant->value()) : nullptr) {
      // A negative constant becomes a large one, which the min brings into range.
      value = b_.ConstantU32(scalar->U32Value());
    } else if (value->Type() != type) {
      value = b_.Convert(type, value)->Result();
    }
    return b_.Call(BuiltinFn::kMin, type, {value, limit})->Result();
  }

  void Clamp(IrInstruction* instruction, size_t operand, IrValue* limit) {
    b_.SetInsertionBefore(instruction);
    IrValue* clamped = Clamped(instruction->Operand(operand), limit);
    if (clamped != instruction->Operand(operand)) instruction->SetOperand(operand, clamped);
  }

  IrValue* MinusOne(IrValue* value) {
    return b_.Binary(BinaryOp::kSubtract, value->Type(), value,
                     MatchWidth(b_, b_.ConstantU32(1), value->Type()))->Result();
  }

  void ClampAccess(IrInstruction* access) {
    IrValue* object = access->Operand(0);
    const auto* object_pointer = CastTo<PointerType>(object->Type());
    const ShaderType* current = WithoutPointer(object->Type());
    for (size_t k = 1; k < access->OperandCount() && current; ++k) {
      b_.SetInsertionBefore(access);
      IrValue* limit = nullptr;
      const ShaderType* next = nullptr;
      if (const auto* vector = CastTo<VectorType>(current)) {
        limit = b_.ConstantU32(vector->width() - 1);
        next = vector->element();
      } else if (const auto* matrix = CastTo<MatrixType>(current)) {
        limit = b_.ConstantU32(matrix->columns() - 1);
        next = matrix->column_type();
      } else if (const auto* array = CastTo<ArrayType>(current)) {
        next = array->element();
        if (const std::optional<uint32_t> count = array->ConstantCount()) {
          limit = b_.ConstantU32(*count - 1);
        } else if (!IsInstanceOf<RuntimeArrayCount>(array->count())) {
          SHC_ICE() << "index clamping: an array whose count is neither fixed nor runtime-sized";
          return;
        } else if (!config_.skip_runtime_sized_arrays) {
          limit = RuntimeArrayLimit(access, k, object_pointer, current);
          if (!limit) return;
        }
      } else if (const auto* structure = CastTo<StructType>(current)) {
        const auto* index = CastTo<IrConstant>(access->Operand(k));
        const auto* scalar = index ? CastTo<ScalarValue>(index->value()) : nullptr;
        const uint32_t member = scalar ? scalar->U32Value() : 0;
        next = member < structure->members().size() ? structure->members()[member]->type() : nullptr;
      } else {
        return;
      }
      if (limit) Clamp(access, k, limit);
      current = next;
    }
  }

  // max(arrayLength(pointer to the array), 1) - 1 for the index at operand `k`.
  IrValue* RuntimeArrayLimit(IrInstruction* access, size_t k, const PointerType* object_pointer,
                             const ShaderType* array) {
    if (!object_pointer) {
      SHC_ICE() << "runtime array through a value";
      return nullptr;
    }
    IrValue* pointer = access->Operand(0);
    if (k == 2) {
      pointer = b_.Access(types_.Pointer(object_pointer->address_space(), array, object_pointer->access()),
                          access->Operand(0), {access->Operand(1)})->Result();
    } else if (k > 2) {
      SHC_ICE() << "runtime array depth";
      return nullptr;
    }
    IrValue* length = b_.Call(BuiltinFn::kArrayLength, types_.U32(), {pointer})->Result();
    IrValue* at_least_one = b_.Call(BuiltinFn::kMax, types_.U32(), {length, b_.ConstantU32(1)})->Result();
    return MinusOne(at_least_one);
  }

  void ClampVectorElement(IrInstruction* instruction) {
    const auto* pointer = CastTo<PointerType>(instruction->Operand(0)->Type());
    const auto* vector = pointer ? CastTo<VectorType>(pointer->store_type()) : nullptr;
    if (!vector) return;
    b_.SetInsertionBefore(instruction);
    Clamp(instruction, 1, b_.ConstantU32(vector->width() - 1));
  }

  IrValue* Levels(IrValue* texture) {
    return MinusOne(b_.Call(BuiltinFn::kTextureNumLevels, types_.U32(), {texture})->Result());
  }

  // textureDimensions(texture[, level]) - 1, shaped like the coordinates.
  IrValue* HighestCoordinates(IrValue* texture, IrValue* level, const ShaderType* coords) {
    std::vector<IrValue*> args{texture};
    if (level) args.push_back(level);
    IrValue* size = b_.Call(BuiltinFn::kTextureDimensions, U32Like(coords), args)->Result();
    return MinusOne(size);
  }

  void ClampTexture(IrCoreBuiltinCall* call) {
    IrValue* texture = call->Operand(0);
    const auto* t = texture ? CastTo<TextureType>(texture->Type()) : nullptr;
    if (!t || IsInstanceOf<ExternalTextureType>(t)) return;
    b_.SetInsertionBefore(call);
    const bool arrayed = IsArrayed(t->dimension());
    if (call->fn == BuiltinFn::kTextureDimensions) {
      if (call->OperandCount() > 1) Clamp(call, 1, Levels(texture));
      return;
    }
    auto clamp_layer = [&] {
      IrValue* layers = b_.Call(BuiltinFn::kTextureNumLayers, types_.U32(), {texture})->Result();
      Clamp(call, 2, MinusOne(layers));
    };
    if (call->fn == BuiltinFn::kTextureStore) {
      Clamp(call, 1, HighestCoordinates(texture, nullptr, call->Operand(1)->Type()));
      if (arrayed) clamp_layer();
      return;
    }
    // textureLoad: the level first, then the coordinates at that level.
    const size_t level_operand = arrayed ? 3 : 2;
    const bool has_level = IsInstanceOfAny<SampledTextureType, DepthTextureType>(t) && call->OperandCount() > level_operand;
    IrValue* level = nullptr;
    if (has_level) {
      Clamp(call, level_operand, Levels(texture));
      level = call->Operand(level_operand);
    }
    b_.SetInsertionBefore(call);
    Clamp(call, 1, HighestCoordinates(texture, level, call->Operand(1)->Type()));
    if (arrayed) clamp_layer();
  }

  IrModule& module_;
  const ClampIndicesConfig& config_;
  IrBuilder b_;
  TypeManager& types_;
};

}  // namespace

StageResult<bool> ClampIndices(IrModule& module, const ClampIndicesConfig& config) {
  StageResult<bool> valid = ValidateBeforePass(module, "index clamping");
  if (valid.tag() == 1) IndexClamping(module, config).Run();
  return valid;
}

}  // namespace shc
