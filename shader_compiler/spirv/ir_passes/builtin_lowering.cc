/*
 * Replaces core builtin calls that SPIR-V expresses differently with SPIR-V dialect calls or short
 * runs of simpler instructions. A walk over the live instructions first gathers the calls to
 * rewrite; each is then dispatched on its function, its replacement is built just before it, and
 * the call is swapped for the new value. Texture rewrites share the helpers that join coordinates
 * with an array index and that append the optional image operands behind their mask. A rewrite
 * that finds a shape it cannot handle returns null, which ends the run with an internal compiler
 * error.
 */
#include "shader_compiler/spirv/ir_passes/builtin_lowering.h"

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv/ir_passes/pass_support.h"
#include "shader_compiler/spirv/spirv_dialect.h"

namespace shc {
namespace {

// Image operand mask bits.
enum : uint32_t {
  // SPIR-V fixes these values, and the operands behind the mask must follow in ascending order of
  // their bits, the order AppendImageOperands tests them in.
  kBias = 0x1,
  kLod = 0x2,
  kGrad = 0x4,
  kConstOffset = 0x8,
  kOffset = 0x10,
  kSample = 0x40,
};

// For these dimensions the source passes the layer as a separate argument, while SPIR-V takes it
// as the last coordinate and reports the layer count as the last component of a size.
bool IsArrayed(TextureDimension dimension) {
  return dimension == TextureDimension::k2dArray || dimension == TextureDimension::kCubeArray;
}

// Tells whether the call is rewritten here; a call it declines stays a core call. The list has to
// agree with the switch in Rewrite, whose default treats whatever is left as sampling or
// gathering.
bool IsCollected(const IrCoreBuiltinCall* call) {
  // External textures are expanded into planes by their own pass first.
  for (const IrValue* argument : call->Operands()) {
    if (argument && IsInstanceOf<ExternalTextureType>(argument->Type())) return false;
  }
  switch (call->fn) {
    case BuiltinFn::kArrayLength:
    case BuiltinFn::kWorkgroupUniformLoad:
    case BuiltinFn::kDot:
    case BuiltinFn::kDot4I8Packed:
    case BuiltinFn::kDot4U8Packed:
    case BuiltinFn::kSelect:
    case BuiltinFn::kTextureDimensions:
    case BuiltinFn::kTextureGather:
    case BuiltinFn::kTextureGatherCompare:
    case BuiltinFn::kTextureNumLayers:
    case BuiltinFn::kTextureSample:
    case BuiltinFn::kTextureSampleBias:
    case BuiltinFn::kTextureSampleCompare:
    case BuiltinFn::kTextureSampleCompareLevel:
    case BuiltinFn::kTextureSampleGrad:
    case BuiltinFn::kTextureSampleLevel:
    case BuiltinFn::kTextureStore:
    case BuiltinFn::kTextureLoad:
    case BuiltinFn::kAtomicLoad:
    case BuiltinFn::kAtomicStore:
    case BuiltinFn::kAtomicAdd:
    case BuiltinFn::kAtomicSub:
    case BuiltinFn::kAtomicMax:
    case BuiltinFn::kAtomicMin:
    case BuiltinFn::kAtomicAnd:
    case BuiltinFn::kAtomicOr:
    case BuiltinFn::kAtomicXor:
    case BuiltinFn::kAtomicExchange:
    case BuiltinFn::kAtomicCompareExchangeWeak:
      return true;
    case BuiltinFn::kQuantizeToF16:
      // Just the vector form is split up. The scalar form stays a core call, and it is also what
      // QuantizeToF16 emits for each component.
      return call->Result() && IsInstanceOf<VectorType>(call->Result()->Type());
    default:
      return false;
  }
}

// Holds one run over a module: the builder, whose insertion point Run moves to the current call,
// and the module's type manager, from which the rewrites take their types.
class BuiltinLowering {
 public:
  explicit BuiltinLowering(IrModule& module) : module_(module), b_(module), types_(module.types()) {}

  void Run() {
    // The calls are gathered before the first rewrite because rewriting adds and removes
    // instructions, which would disturb the walk. Core calls made by a rewrite, such as barriers,
    // are therefore not visited.
    InlineVector<IrCoreBuiltinCall*, 4> work;
    ForEachLiveInstruction(module_, [&](IrInstruction* i) {
      if (!IsExactClass<IrCoreBuiltinCall>(i)) return;
      auto* call = static_cast<IrCoreBuiltinCall*>(i);
      if (IsCollected(call)) work.Push(call);
    });
    for (IrCoreBuiltinCall* call : work) {
      b_.SetInsertionBefore(call);
      IrValue* replacement = Rewrite(call);
      // Stopping here leaves the remaining calls as they were. Nothing is returned;
      // GenerateSpirvFromModule notices the failure through its internal error count after the
      // pass.
      if (!replacement) {
        SHC_ICE() << "no replacement for the builtin call " << BuiltinCallName(*call);
        return;
      }
      ReplaceInstructionWithValue(module_, call, replacement);
    }
  }

 private:
  // The call must have a result object even when its type is void: Atomic reads the type for
  // atomicStore too, and Run takes a null replacement as failure.
  const ShaderType* ResultType(const IrInstruction* call) const { return call->Result()->Type(); }
  IrValue* Arg(const IrInstruction* call, size_t k) const { return call->Operand(k); }

  IrValue* Rewrite(IrCoreBuiltinCall* call) {
    switch (call->fn) {
      case BuiltinFn::kArrayLength: return ArrayLength(call);
      case BuiltinFn::kWorkgroupUniformLoad: return WorkgroupUniformLoad(call);
      case BuiltinFn::kDot: return Dot(call);
      case BuiltinFn::kDot4I8Packed:
      case BuiltinFn::kDot4U8Packed:
        // Both arguments are plain integers holding four packed components, so the instruction
        // needs a third operand naming the packed format. It is a literal in the instruction, not
        // the id of a constant.
        return Dialect(call->fn == BuiltinFn::kDot4I8Packed ? SpirvDialectFunction::kSDot : SpirvDialectFunction::kUDot,
                       ResultType(call), {Arg(call, 0), Arg(call, 1), b_.MakeLiteralOperand(0)});
      case BuiltinFn::kQuantizeToF16: return QuantizeToF16(call);
      case BuiltinFn::kSelect: return Select(call);
      case BuiltinFn::kAtomicLoad:
      case BuiltinFn::kAtomicStore:
      case BuiltinFn::kAtomicAdd:
      case BuiltinFn::kAtomicSub:
      case BuiltinFn::kAtomicMax:
      case BuiltinFn::kAtomicMin:
      case BuiltinFn::kAtomicAnd:
      case BuiltinFn::kAtomicOr:
      case BuiltinFn::kAtomicXor:
      case BuiltinFn::kAtomicExchange:
      case BuiltinFn::kAtomicCompareExchangeWeak:
        return Atomic(call);
      case BuiltinFn::kTextureDimensions: return TextureDimensions(call);
      case BuiltinFn::kTextureNumLayers: return TextureNumLayers(call);
      case BuiltinFn::kTextureLoad: return TextureLoad(call);
      case BuiltinFn::kTextureStore: return TextureStore(call);
      default: return Sample(call);
    }
  }

  IrValue* Dialect(SpirvDialectFunction fn, const ShaderType* type, const std::vector<IrValue*>& args) {
    return b_.CreateSpirvBuiltinCall(type, fn, args)->Result();
  }

  // A load between two workgroup barriers: every invocation sees the value stored before the call.
  IrValue* WorkgroupUniformLoad(IrCoreBuiltinCall* call) {
    // The barriers are core calls that IsCollected does not list, so they leave this pass as they
    // are.
    b_.Call(BuiltinFn::kWorkgroupBarrier, types_.Void(), {});
    IrValue* value = b_.Load(Arg(call, 0))->Result();
    b_.Call(BuiltinFn::kWorkgroupBarrier, types_.Void(), {});
    return value;
  }

  // SPIR-V asks for the length by a pointer to the structure and the literal number of its
  // runtime-sized member, not by a pointer to the array. So the access that made the array pointer
  // is traced back and taken apart: access(buffer, 0) gives kArrayLength(buffer, literal 0).
  // Buffer blocks must have run before, or a bare array variable would have no such access.
  IrValue* ArrayLength(IrCoreBuiltinCall* call) {
    const auto* result = CastTo<IrInstructionResult>(Arg(call, 0));
    IrInstruction* producer = result ? result->instruction() : nullptr;
    // A let only names the pointer, so chains of lets are followed to the instruction that made
    // it.
    while (producer && IsExactClass<IrLet>(producer)) {
      const auto* next = CastTo<IrInstructionResult>(producer->Operand(0));
      producer = next ? next->instruction() : nullptr;
    }
    if (!producer) {
      SHC_ICE() << "arrayLength of a pointer that is no instruction result";
      return nullptr;
    }
    if (!IsExactClass<IrAccess>(producer)) {
      SHC_ICE() << "arrayLength of a pointer that no access made";
      return nullptr;
    }
    // Two operands are the object and one index. A longer access would reach through further
    // levels, and its object would not be the structure that directly holds the array.
    if (producer->OperandCount() != 2) {
      SHC_ICE() << "arrayLength of an access with other than one index";
      return nullptr;
    }
    const auto* pointer = CastTo<PointerType>(producer->Operand(0)->Type());
    if (!pointer || !IsInstanceOf<StructType>(pointer->store_type())) {
      SHC_ICE() << "arrayLength of an access whose object is no structure";
      return nullptr;
    }
    const auto* member = CastTo<IrConstant>(producer->Operand(1));
    const auto* scalar = member ? CastTo<ScalarValue>(member->value()) : nullptr;
    if (!scalar) {
      SHC_ICE() << "arrayLength of a member whose index is not constant";
      return nullptr;
    }
    return Dialect(SpirvDialectFunction::kArrayLength, types_.U32(),
                   {producer->Operand(0), b_.MakeLiteralOperand(scalar->U32Value())});
  }

  IrValue* Dot(IrCoreBuiltinCall* call) {
    // SPIR-V's OpDot takes floating-point vectors only, so integer vectors are multiplied and
    // summed component by component. For (1,2,3) and (4,5,6) the running sum is 4, then 14, then
    // 32.
    if (!IsIntegerScalar(ResultType(call))) {
      return Dialect(SpirvDialectFunction::kDot, ResultType(call), {Arg(call, 0), Arg(call, 1)});
    }
    const auto* vector = CastTo<VectorType>(Arg(call, 0)->Type());
    if (!vector) return nullptr;
    const ShaderType* element = vector->element();
    // Null marks the first round, whose product becomes the sum itself, so no addition to zero is
    // emitted.
    IrValue* sum = nullptr;
    for (uint32_t i = 0; i < vector->width(); ++i) {
      IrValue* x = b_.Access(element, Arg(call, 0), {b_.ConstantU32(i)})->Result();
      IrValue* y = b_.Access(element, Arg(call, 1), {b_.ConstantU32(i)})->Result();
      IrValue* product = b_.Binary(BinaryOp::kMultiply, element, x, y)->Result();
      sum = sum ? b_.Binary(BinaryOp::kAdd, element, sum, product)->Result() : product;
    }
    return sum;
  }

  IrValue* QuantizeToF16(IrCoreBuiltinCall* call) {
    const auto* vector = CastTo<VectorType>(Arg(call, 0)->Type());
    if (!vector) {
      SHC_ICE() << "quantizeToF16 of a value that is no vector";
      return nullptr;
    }
    // Each component is extracted, quantized by a scalar call and put back in order; a vec3 gives
    // three accesses, three calls and one construct.
    std::vector<IrValue*> elements;
    for (uint32_t i = 0; i < vector->width(); ++i) {
      IrValue* element = b_.Access(types_.F32(), Arg(call, 0), {b_.ConstantU32(i)})->Result();
      elements.push_back(b_.Call(BuiltinFn::kQuantizeToF16, types_.F32(), {element})->Result());
    }
    return b_.Construct(ResultType(call), elements)->Result();
  }

  IrValue* Select(IrCoreBuiltinCall* call) {
    IrValue* condition = Arg(call, 2);
    const auto* vector = CastTo<VectorType>(ResultType(call));
    // The SPIR-V select works per component here, so a single bool choosing between vectors is
    // repeated to their width: for a vec3 result, c becomes (c, c, c).
    if (vector && !IsInstanceOf<VectorType>(condition->Type())) {
      std::vector<IrValue*> copies(vector->width(), condition);
      condition = b_.Construct(types_.Vector(types_.Bool(), vector->width()), copies)->Result();
    }
    // The order flips: the source has (false value, true value, condition), the instruction
    // (condition, true value, false value).
    return Dialect(SpirvDialectFunction::kSelect, ResultType(call), {condition, Arg(call, 1), Arg(call, 0)});
  }

  // Rewrites an atomic on a storage or workgroup pointer; the address space decides the scope
  // operand, and other address spaces are an internal error. All operations but compare-exchange
  // go through `op`, as they share one operand layout.
  IrValue* Atomic(IrCoreBuiltinCall* call) {
    IrValue* pointer = Arg(call, 0);
    const auto* type = pointer ? CastTo<PointerType>(pointer->Type()) : nullptr;
    uint32_t scope = 0;
    if (type && type->address_space() == AddressSpace::kStorage) {
      scope = 1;  // Device
    } else if (type && type->address_space() == AddressSpace::kWorkgroup) {
      scope = 2;  // Workgroup
    } else {
      SHC_ICE() << "atomic through a pointer that is neither storage nor workgroup";
      return nullptr;
    }
    IrConstant* scope_id = b_.ConstantU32(scope);
    // No semantics bits are set, so the operation orders no other memory accesses.
    IrConstant* semantics = b_.ConstantU32(0);
    const ShaderType* result = ResultType(call);
    // Builds (pointer, scope, semantics) and appends the value when the call has one; atomicLoad,
    // with the pointer as its sole argument, gets none.
    auto op = [&](SpirvDialectFunction fn) {
      IrSpirvBuiltinCall* made = b_.CreateSpirvBuiltinCall(result, fn, {pointer});
      made->AddOperand(scope_id);
      made->AddOperand(semantics);
      if (call->OperandCount() > 1) made->AddOperand(Arg(call, 1));
      return made->Result();
    };
    // SPIR-V has separate signed and unsigned forms of max and min, since the same bits compare
    // differently; add, subtract and the bitwise operations need no such choice.
    const bool is_signed = IsSignedIntegerScalar(result);
    switch (call->fn) {
      case BuiltinFn::kAtomicLoad: return op(SpirvDialectFunction::kAtomicLoad);
      case BuiltinFn::kAtomicStore: return op(SpirvDialectFunction::kAtomicStore);
      case BuiltinFn::kAtomicAdd: return op(SpirvDialectFunction::kAtomicIAdd);
      case BuiltinFn::kAtomicSub: return op(SpirvDialectFunction::kAtomicISub);
      case BuiltinFn::kAtomicMax:
        return op(is_signed ? SpirvDialectFunction::kAtomicSMax : SpirvDialectFunction::kAtomicUMax);
      case BuiltinFn::kAtomicMin:
        return op(is_signed ? SpirvDialectFunction::kAtomicSMin : SpirvDialectFunction::kAtomicUMin);
      case BuiltinFn::kAtomicAnd: return op(SpirvDialectFunction::kAtomicAnd);
      case BuiltinFn::kAtomicOr: return op(SpirvDialectFunction::kAtomicOr);
      case BuiltinFn::kAtomicXor: return op(SpirvDialectFunction::kAtomicXor);
      case BuiltinFn::kAtomicExchange: return op(SpirvDialectFunction::kAtomicExchange);
      default: break;
    }
    // Compare-exchange: (pointer, scope, semantics if equal, if unequal, value, comparator), then the
    // result structure of the old value and whether it equalled the comparator.
    IrValue* comparator = Arg(call, 1);
    IrValue* value = Arg(call, 2);
    // The instruction yields just the old value, so it is typed as the value and not as the call's
    // result structure.
    IrSpirvBuiltinCall* exchange = b_.CreateSpirvBuiltinCall(value->Type(), SpirvDialectFunction::kAtomicCompareExchange,
                                                             {pointer, scope_id, semantics, semantics, value, comparator});
    IrValue* old = exchange->Result();
    // Success is worked out by comparison: with comparator 5, an old value of 5 gives {5, true}
    // and an old value of 7 gives {7, false}.
    IrValue* exchanged = b_.Binary(BinaryOp::kEqual, types_.Bool(), old, comparator)->Result();
    return b_.Construct(result, {old, exchanged})->Result();
  }

  // --- Textures ---

  const TextureType* TextureOf(IrValue* value) const { return value ? CastTo<TextureType>(value->Type()) : nullptr; }

  // Multisampled and storage images have no chain of mip levels to choose from, and SPIR-V's size
  // query with a level does not accept them.
  static bool QueriesWithoutLevel(const TextureType* t) {
    return IsInstanceOfAny<MultisampledTextureType, DepthMultisampledTextureType, StorageTextureType>(t);
  }

  IrValue* SizeQuery(IrValue* texture, const TextureType* t, IrValue* level, const ShaderType* type) {
    if (QueriesWithoutLevel(t)) return Dialect(SpirvDialectFunction::kImageQuerySize, type, {texture});
    // A null level stands for the base level, as when textureDimensions is called without one.
    return Dialect(SpirvDialectFunction::kImageQuerySizeLod, type, {texture, level ? level : b_.ConstantU32(0)});
  }

  IrValue* TextureDimensions(IrCoreBuiltinCall* call) {
    IrValue* texture = Arg(call, 0);
    const TextureType* t = TextureOf(texture);
    if (!t) return nullptr;
    const ShaderType* type = ResultType(call);
    IrValue* level = call->OperandCount() > 1 ? Arg(call, 1) : nullptr;
    if (!IsArrayed(t->dimension())) return SizeQuery(texture, t, level, type);
    const auto* vector = CastTo<VectorType>(type);
    const uint32_t width = vector ? vector->width() : 1;
    // The query on an arrayed texture also returns the layer count, so it is made one component
    // wider and cut back afterwards. For a 2d array the result is a vec2, the query a vec3, and
    // the swizzle keeps components 0 and 1.
    IrValue* size = SizeQuery(texture, t, level, types_.Vector(types_.U32(), width + 1));
    std::vector<uint32_t> first;
    for (uint32_t c = 0; c < width; ++c) first.push_back(c);
    return b_.Swizzle(type, size, first)->Result();
  }

  IrValue* TextureNumLayers(IrCoreBuiltinCall* call) {
    IrValue* texture = Arg(call, 0);
    const TextureType* t = TextureOf(texture);
    if (!t) return nullptr;
    IrValue* size = SizeQuery(texture, t, b_.ConstantU32(0), types_.Vector(types_.U32(), 3));
    // Both arrayed dimensions, 2d and cube, report width, height and layers, so the count is
    // component 2.
    return b_.Access(types_.U32(), size, {b_.ConstantU32(2)})->Result();
  }

  // The coordinates (with the array index of an arrayed texture) from argument `k`; `k` moves past them.
  IrValue* Coordinates(IrCoreBuiltinCall* call, const TextureType* t, size_t& k) {
    // Advancing `k` here lets callers read the following arguments without knowing whether the
    // texture is arrayed.
    IrValue* coords = Arg(call, k++);
    if (IsArrayed(t->dimension())) coords = CombineCoordsWithArrayIndex(b_, coords, Arg(call, k++), call);
    return coords;
  }

  IrValue* TextureLoad(IrCoreBuiltinCall* call) {
    IrValue* texture = Arg(call, 0);
    const TextureType* t = TextureOf(texture);
    if (!t) return nullptr;
    size_t k = 1;
    std::vector<IrValue*> args{texture, Coordinates(call, t, k)};
    SpirvImageOperands operands;
    if (k < call->OperandCount()) {
      // One argument may follow the coordinates: a sample index for multisampled textures, a mip
      // level for the others.
      if (IsInstanceOfAny<MultisampledTextureType, DepthMultisampledTextureType>(t)) {
        operands.sample_index = Arg(call, k);
      } else {
        operands.lod = Arg(call, k);
      }
    }
    // Passing false for `sampling` keeps the level an integer, which a fetch requires; sampling
    // would need a float.
    AppendImageOperands(b_, operands, args, call, false);
    const ShaderType* type = ResultType(call);
    const bool scalar = !IsInstanceOf<VectorType>(type);
    // The image instructions return four components, so a scalar result, as a depth texture gives,
    // is fetched as a vec4 and its first component extracted.
    const ShaderType* fetched = scalar ? types_.Vector(type, 4) : type;
    const auto fn = IsInstanceOf<StorageTextureType>(t) ? SpirvDialectFunction::kImageRead : SpirvDialectFunction::kImageFetch;
    IrValue* value = Dialect(fn, fetched, args);
    if (!scalar) return value;
    return b_.Access(types_.F32(), value, {b_.ConstantU32(0)})->Result();
  }

  IrValue* TextureStore(IrCoreBuiltinCall* call) {
    IrValue* texture = Arg(call, 0);
    const TextureType* t = TextureOf(texture);
    if (!t) return nullptr;
    size_t k = 1;
    IrValue* coords = Coordinates(call, t, k);
    // After the coordinates `k` stands at the value to write, one place later for an arrayed
    // texture.
    return Dialect(SpirvDialectFunction::kImageWrite, types_.Void(), {texture, coords, Arg(call, k)});
  }

  // Sampling and gathering through a sampled image.
  IrValue* Sample(IrCoreBuiltinCall* call) {
    size_t k = 0;
    IrValue* component = nullptr;
    if (call->fn == BuiltinFn::kTextureGather) {
      // Gathering from a colour texture puts the component number before the texture, which moves
      // the other arguments by one. A depth texture has a single channel and no such argument, so
      // component 0 is used.
      if (IsIntegerScalar(Arg(call, 0)->Type())) {
        component = Arg(call, 0);
        k = 1;
      } else {
        component = b_.ConstantU32(0);
      }
    }
    IrValue* texture = Arg(call, k++);
    IrValue* sampler = Arg(call, k++);
    const TextureType* t = TextureOf(texture);
    if (!t) return nullptr;
    // Made afresh for each call and right before its use, because SPIR-V requires a sampled image
    // to be consumed in the block that creates it.
    IrValue* sampled_image =
        Dialect(SpirvDialectFunction::kSampledImage, SampledImageTypeOf(types_, t), {texture, sampler});
    IrValue* coords = Coordinates(call, t, k);
    std::vector<IrValue*> args{sampled_image, coords};
    SpirvImageOperands operands;
    // Takes the next unread argument, or null when none is left, so the calls below must come in
    // the source's argument order.
    auto next = [&]() -> IrValue* { return k < call->OperandCount() ? Arg(call, k++) : nullptr; };
    SpirvDialectFunction fn = SpirvDialectFunction::kImageSampleImplicitLod;
    const ShaderType* type = types_.Vector(types_.F32(), 4);
    // Plain sampling of a depth texture returns a vec4 in SPIR-V but an f32 in the source. The
    // flag asks for the first component at the end; gathers and comparisons clear it because their
    // result already has the call's shape.
    bool depth_result = IsInstanceOfAny<DepthTextureType, DepthMultisampledTextureType>(t);
    switch (call->fn) {
      case BuiltinFn::kTextureGather:
        fn = SpirvDialectFunction::kImageGather;
        args.push_back(component);
        type = ResultType(call);
        depth_result = false;
        break;
      case BuiltinFn::kTextureGatherCompare:
        fn = SpirvDialectFunction::kImageDrefGather;
        args.push_back(next());
        type = ResultType(call);
        depth_result = false;
        break;
      case BuiltinFn::kTextureSample: break;
      case BuiltinFn::kTextureSampleBias: operands.bias = next(); break;
      case BuiltinFn::kTextureSampleLevel:
        fn = SpirvDialectFunction::kImageSampleExplicitLod;
        operands.lod = next();
        break;
      case BuiltinFn::kTextureSampleGrad:
        fn = SpirvDialectFunction::kImageSampleExplicitLod;
        operands.gradient_x = next();
        operands.gradient_y = next();
        break;
      case BuiltinFn::kTextureSampleCompare:
        fn = SpirvDialectFunction::kImageSampleDrefImplicitLod;
        args.push_back(next());
        type = types_.F32();
        depth_result = false;
        break;
      case BuiltinFn::kTextureSampleCompareLevel:
        fn = SpirvDialectFunction::kImageSampleDrefExplicitLod;
        args.push_back(next());
        // The source gives no level for this builtin, which samples the base level, while the
        // explicit form of the instruction must have one.
        operands.lod = b_.ConstantF32(0.0f);
        type = types_.F32();
        depth_result = false;
        break;
      default:
        SHC_ICE() << "builtin lowering has no rewrite for " << BuiltinCallName(*call);
        return nullptr;
    }
    // The offset is the last argument of these builtins, so it can be read once the switch has
    // taken the others; null means none was given.
    operands.offset = next();
    AppendImageOperands(b_, operands, args, call, true);
    IrValue* value = Dialect(fn, type, args);
    if (!depth_result) return value;
    return b_.Access(types_.F32(), value, {b_.ConstantU32(0)})->Result();
  }

  IrModule& module_;
  IrBuilder b_;
  TypeManager& types_;
};

}  // namespace

// Appends the mask and then the operands that are set, lowest bit first; null fields are skipped,
// and gradients count only as a pair. A level with a constant offset gives the mask 0x2 | 0x8 =
// 0xa, followed by the level and the offset. The order of the tests below must stay as it is,
// since readers of the instruction match operands to bits by position.
void AppendImageOperands(IrBuilder& builder, const SpirvImageOperands& operands, std::vector<IrValue*>& args,
                         IrInstruction* call, bool sampling) {
  uint32_t mask = 0;
  std::vector<IrValue*> values;
  // The conversion of the level below is emitted through the builder, so it has to land before the
  // call. The insertion point is left there for the caller.
  builder.SetInsertionBefore(call);
  if (operands.bias) {
    mask |= kBias;
    values.push_back(operands.bias);
  }
  if (operands.lod) {
    mask |= kLod;
    IrValue* lod = operands.lod;
    // Sampling takes a float level; a depth texture's level is an integer in the source.
    if (sampling && IsIntegerScalar(lod->Type())) lod = builder.Convert(builder.types().F32(), lod)->Result();
    values.push_back(lod);
  }
  if (operands.gradient_x && operands.gradient_y) {
    mask |= kGrad;
    values.push_back(operands.gradient_x);
    values.push_back(operands.gradient_y);
  }
  if (operands.offset) {
    // Offsets are constant expressions in the source: ConstOffset, which needs no capability.
    mask |= IsInstanceOf<IrConstant>(operands.offset) ? kConstOffset : kOffset;
    values.push_back(operands.offset);
  }
  if (operands.sample_index) {
    mask |= kSample;
    values.push_back(operands.sample_index);
  }
  // Without operands the mask is left out altogether, and `args` stays unchanged.
  if (mask == 0) return;
  args.push_back(builder.MakeLiteralOperand(mask));
  for (IrValue* value : values) args.push_back(value);
}

// Returns the coordinates widened by the array index, placed before `call`. The components of a
// vector share one type, so an index of another type is converted: vec2<f32> (x, y) with the i32
// index 3 becomes vec3<f32> (x, y, 3.0). A scalar coordinate would give a vec2.
IrValue* CombineCoordsWithArrayIndex(IrBuilder& builder, IrValue* coords, IrValue* array_index, IrInstruction* call) {
  builder.SetInsertionBefore(call);
  const ShaderType* type = coords->Type();
  const auto* vector = CastTo<VectorType>(type);
  const ShaderType* element = vector ? vector->element() : type;
  const uint32_t width = vector ? vector->width() : 1;
  IrValue* index = array_index;
  if (index->Type() != element) index = builder.Convert(element, index)->Result();
  return builder.Construct(builder.types().Vector(element, width + 1), {coords, index})->Result();
}

void LowerBuiltinsToSpirvDialect(IrModule& module) { BuiltinLowering(module).Run(); }

StageResult<bool> RunBuiltinLowering(IrModule& module) {
  StageResult<bool> valid = ValidateBeforePass(module, "builtin lowering");
  // Tag 1 is success; a module that fails validation is not touched and its diagnostics are
  // returned. The result reflects validation alone, as errors from the lowering itself are raised
  // as internal compiler errors.
  if (valid.tag() == 1) LowerBuiltinsToSpirvDialect(module);
  return valid;
}

}  // namespace shc
