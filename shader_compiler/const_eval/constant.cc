/*
 * Builds, owns, hashes and compares the immutable constants of constant evaluation. Scalar
 * creators all go through ConstantManager::Scalar, which interns by type and stored bits, while
 * splats and composites are allocated anew on each call and kept alive in composites_. A constant
 * computes its hash once, at construction, from the hashes of its elements, so elements have to
 * exist before the value that holds them. ZeroValue builds bottom-up through the same manager, and
 * ConstantEquals uses the cached hash to reject most mismatches before it walks any elements.
 */
#include "shader_compiler/const_eval/constant.h"

#include <bit>
#include <cmath>

#include "shader_compiler/ast/program_builder.h"
#include "shader_compiler/core/hash.h"
#include "shader_compiler/core/internal_error.h"

namespace shc {
namespace {

// Each result seeds the next call, so the order of the words counts as well as their values.
uint64_t Mix(uint64_t h, uint64_t word) { return HashPointerBits(h ^ word) + 0x9e3779b97f4a7c15ull; }

// The hash of a composite of `count` elements: the same for a splat and for a list of equal
// elements.
uint64_t CompositeHash(const ShaderType* type, const ConstantValue* const* elements, const ConstantValue* splat,
                       size_t count) {
  // Type and count seed the chain, so the same elements under another type or in another number
  // start from a different state.
  uint64_t h = Mix(HashPointer(type), count);
  for (size_t i = 0; i < count; ++i) h = Mix(h, (splat ? splat : elements[i])->Hash());
  return h;
}

}  // namespace

ScalarKind ScalarKindOf(const ShaderType* type) {
  if (!type) return ScalarKind::kNone;
  // The address of the ClassInfo object decides, so a class derived from one of these falls
  // through to kNone instead of matching its base.
  const ClassInfo* info = type->class_info();
  if (info == &AbstractIntType::kClassInfo) return ScalarKind::kAbstractInt;
  if (info == &AbstractFloatType::kClassInfo) return ScalarKind::kAbstractFloat;
  if (info == &F32Type::kClassInfo) return ScalarKind::kF32;
  if (info == &I32Type::kClassInfo) return ScalarKind::kI32;
  if (info == &U32Type::kClassInfo) return ScalarKind::kU32;
  if (info == &F16Type::kClassInfo) return ScalarKind::kF16;
  if (info == &BoolType::kClassInfo) return ScalarKind::kBool;
  return ScalarKind::kNone;
}

const char* ScalarKindName(ScalarKind kind) {
  switch (kind) {
    case ScalarKind::kAbstractInt:
      return "abstract-int";
    case ScalarKind::kAbstractFloat:
      return "abstract-float";
    case ScalarKind::kI32:
      return "i32";
    case ScalarKind::kU32:
      return "u32";
    case ScalarKind::kF32:
      return "f32";
    case ScalarKind::kF16:
      return "f16";
    case ScalarKind::kBool:
      return "bool";
    case ScalarKind::kNone:
      break;
  }
  return "none";
}

float RoundToF16(float value) {
  // Zero has no usable exponent for ilogb, and returning it as it is also keeps the sign of -0.0.
  if (value == 0.0f || !std::isfinite(value)) return value;
  const double x = value;
  // f16 values are spaced 2^-24 below the normal range and 2^(exponent - 10) within it.
  const int exponent = std::max(std::ilogb(x), -14);
  // For 1.0 the exponent is 0 and the quantum 2^-10. For 2^-20 the exponent is clamped to -14, the
  // quantum is 2^-24, and the value is exactly 16 quanta.
  const double quantum = std::ldexp(1.0, exponent - 10);
  // Scaling by a power of two is exact in double, so nearbyint does the only rounding; ties go to
  // even under the default rounding mode. Example: 2049 has quantum 2, its 1024.5 quanta round to
  // 1024, and the result is 2048.
  const double rounded = std::nearbyint(x / quantum) * quantum;
  // Overflow is tested after rounding: 65519 rounds down to 65504 and stays finite, while 65520 is
  // a tie that goes to 65536 and becomes infinity.
  if (std::fabs(rounded) > 65504.0) return std::copysign(INFINITY, value);
  return static_cast<float>(rounded);
}

ScalarValue::ScalarValue(const ShaderType* type, ScalarKind kind, uint64_t bits)
    : type_(type), bits_(bits), hash_(Mix(HashPointer(type), bits)), kind_(kind) {}

double ScalarValue::AbstractFloatValue() const { return std::bit_cast<double>(bits_); }

// bit_cast needs operands of equal size, hence the narrowing to 32 bits first.
float ScalarValue::F32Value() const { return std::bit_cast<float>(static_cast<uint32_t>(bits_)); }

bool ScalarValue::IsZero() const {
  switch (kind_) {
    // Floats are compared by value because -0.0 has its sign bit set and a test of the bits would
    // miss it.
    case ScalarKind::kAbstractFloat:
      return AbstractFloatValue() == 0.0;
    case ScalarKind::kF32:
    case ScalarKind::kF16:
      return F32Value() == 0.0f;
    default:
      return bits_ == 0;
  }
}

// The hash loop runs `count` times even though one element is stored, so making a splat for a
// large array takes time linear in its length.
SplatValue::SplatValue(const ShaderType* type, const ConstantValue* element, uint32_t count)
    : type_(type), element_(element), count_(count), hash_(CompositeHash(type, nullptr, element, count)) {}

// The hash reads elements_, not the moved-from parameter. This relies on elements_ being declared
// before hash_, since members are initialized in declaration order.
CompositeValue::CompositeValue(const ShaderType* type, ConstantList elements)
    : type_(type), elements_(std::move(elements)),
      hash_(CompositeHash(type, elements_.begin(), nullptr, elements_.size())) {}

// True for an empty list, and for elements that are -0.0.
bool CompositeValue::IsZero() const {
  for (const ConstantValue* element : elements_) {
    if (!element->IsZero()) return false;
  }
  return true;
}

uint64_t ConstantManager::ScalarKeyHasher::operator()(const ScalarKey& key) const {
  return Mix(HashPointer(key.type), key.bits);
}

// The kind is not part of the key: a type passed with two different kinds and the same bits would
// return the object made first.
const ScalarValue* ConstantManager::Scalar(const ShaderType* type, ScalarKind kind, uint64_t bits) {
  const ScalarKey key{type, bits};
  if (const ScalarValue* const* known = interned_.Find(key)) return *known;
  // A deque keeps earlier elements in place when it grows. The pointers in interned_ and in
  // composites depend on that.
  const ScalarValue* made = &scalars_.emplace_back(type, kind, bits);
  interned_.Add(key, made);
  return made;
}

const ScalarValue* ConstantManager::CreateAbstractInt(const ShaderType* type, int64_t value) {
  return Scalar(type, ScalarKind::kAbstractInt, static_cast<uint64_t>(value));
}
namespace {

// Float constants are finite: the evaluator's checked creators report non-finite results before
// they get here, so one arriving anyway is a broken invariant. It is stored as zero.
template <typename T>
T Finite(T value) {
  // -0.0 is finite and passes unchanged; its bits differ from those of 0.0, so it is interned as a
  // separate object.
  if (std::isfinite(value)) return value;
  SHC_ICE() << "non-finite float constant " << static_cast<double>(value);
  return T{0};
}

}  // namespace

const ScalarValue* ConstantManager::CreateAbstractFloat(const ShaderType* type, double value) {
  return Scalar(type, ScalarKind::kAbstractFloat, std::bit_cast<uint64_t>(Finite(value)));
}
const ScalarValue* ConstantManager::CreateI32(const ShaderType* type, int32_t value) {
  // The cast through uint32_t zero-extends: -1 is stored as 0xffffffff, not as 64 set bits.
  return Scalar(type, ScalarKind::kI32, static_cast<uint32_t>(value));
}
const ScalarValue* ConstantManager::CreateU32(const ShaderType* type, uint32_t value) {
  return Scalar(type, ScalarKind::kU32, value);
}
const ScalarValue* ConstantManager::CreateF32(const ShaderType* type, float value) {
  return Scalar(type, ScalarKind::kF32, std::bit_cast<uint32_t>(Finite(value)));
}
const ScalarValue* ConstantManager::CreateF16(const ShaderType* type, float value) {
  // Rounding comes before interning, so floats that round to the same f16 share one object. A
  // finite value such as 65520 rounds to infinity and then trips the check in Finite.
  return Scalar(type, ScalarKind::kF16, std::bit_cast<uint32_t>(Finite(RoundToF16(value))));
}
const ScalarValue* ConstantManager::CreateBool(const ShaderType* type, bool value) {
  return Scalar(type, ScalarKind::kBool, value ? 1 : 0);
}

// Not interned: two calls with the same arguments give two objects, which only ConstantEquals
// finds equal.
const SplatValue* ConstantManager::CreateSplat(const ShaderType* type, const ConstantValue* element,
                                               uint32_t count) {
  auto* made = new SplatValue(type, element, count);
  composites_.emplace_back(made);
  return made;
}

const ConstantValue* ConstantManager::CreateComposite(const ShaderType* type, ConstantList elements) {
  bool all_same = !elements.empty();
  // Elements are compared by identity. That catches equal scalars, which are interned, but equal
  // vectors made separately remain a list.
  for (const ConstantValue* element : elements) all_same = all_same && element == elements[0];
  if (all_same) return CreateSplat(type, elements[0], static_cast<uint32_t>(elements.size()));
  auto* made = new CompositeValue(type, std::move(elements));
  composites_.emplace_back(made);
  return made;
}

const ConstantValue* ZeroValue(ProgramBuilder& builder, const ShaderType* type) {
  if (!type) {
    SHC_ICE() << "zero value of null type";
    return nullptr;
  }
  ConstantManager& constants = builder.Constants();
  if (const VectorType* vector = CastTo<VectorType>(type)) {
    const ConstantValue* element = ZeroValue(builder, vector->element());
    return element ? constants.CreateSplat(type, element, vector->width()) : nullptr;
  }
  if (IsExactClass<MatrixType>(type)) {
    const MatrixType* matrix = static_cast<const MatrixType*>(type);
    const ConstantValue* column = ZeroValue(builder, matrix->column_type());
    return column ? constants.CreateSplat(type, column, matrix->columns()) : nullptr;
  }
  if (const ArrayType* array = CastTo<ArrayType>(type)) {
    // Only a ConstantArrayCount has a number to repeat by. Other counts give null quietly, unlike
    // the unsupported types at the end.
    if (!IsExactClass<ConstantArrayCount>(array->count())) return nullptr;
    const ConstantValue* element = ZeroValue(builder, array->element());
    if (!element) return nullptr;
    return constants.CreateSplat(type, element, static_cast<const ConstantArrayCount*>(array->count())->value());
  }
  if (const StructType* structure = CastTo<StructType>(type)) {
    // Zeros by member type: each distinct type is built once, and members of one type share the
    // object.
    HashMap<const ShaderType*, const ConstantValue*, 12> memo;
    InlineVector<const ConstantValue*, 4> members;
    for (const StructTypeMember* member : structure->members()) {
      const ConstantValue* zero = nullptr;
      if (const ConstantValue* const* known = memo.Find(member->type())) {
        zero = *known;
      } else {
        zero = ZeroValue(builder, member->type());
        memo.Add(member->type(), zero);
      }
      if (!zero) return nullptr;
      members.Push(zero);
    }
    // One entry means that all members have one type: three f32 members become a splat of 3, while
    // f32, i32, f32 leaves two entries and takes the list below. A structure without members
    // leaves none and becomes an empty composite.
    if (memo.Count() == 1) return constants.CreateSplat(type, members[0], static_cast<uint32_t>(members.size()));
    ConstantList list;
    list.Reserve(members.size());
    for (const ConstantValue* zero : members) list.Push(zero);
    // Members of different types never share a zero object, so this stays a composite.
    return constants.CreateComposite(type, std::move(list));
  }
  TypeManager& types = builder.Types();
  switch (ScalarKindOf(type)) {
    case ScalarKind::kAbstractInt:
      return constants.CreateAbstractInt(types.AbstractInt(), 0);
    case ScalarKind::kAbstractFloat:
      return constants.CreateAbstractFloat(types.AbstractFloat(), 0.0);
    case ScalarKind::kI32:
      return constants.CreateI32(types.I32(), 0);
    case ScalarKind::kU32:
      return constants.CreateU32(types.U32(), 0);
    case ScalarKind::kF32:
      return constants.CreateF32(types.F32(), 0.0f);
    case ScalarKind::kF16:
      return constants.CreateF16(types.F16(), 0.0f);
    case ScalarKind::kBool:
      return constants.CreateBool(types.Bool(), false);
    case ScalarKind::kNone:
      break;
  }
  SHC_ICE() << "ZeroValue cannot make a zero for " << type->ClassName();
  return nullptr;
}

namespace {

// Reads through Index, so a splat and a list of the same elements compare alike without either
// being expanded.
bool ElementsEqual(const ConstantValue* a, const ConstantValue* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!ConstantEquals(a->Index(i), b->Index(i))) return false;
  }
  return true;
}

}  // namespace

bool ConstantEquals(const ConstantValue* a, const ConstantValue* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  // Different hashes prove inequality because equal constants hash alike; equal hashes prove
  // nothing, so the comparison goes on.
  if (a->Hash() != b->Hash()) return false;
  const ShaderType* type = a->Type();
  if (type != b->Type()) return false;
  if (const VectorType* vector = CastTo<VectorType>(type)) return ElementsEqual(a, b, vector->width());
  if (IsExactClass<MatrixType>(type)) return ElementsEqual(a, b, static_cast<const MatrixType*>(type)->columns());
  if (const StructType* structure = CastTo<StructType>(type)) return ElementsEqual(a, b, structure->members().size());
  if (const ArrayType* array = CastTo<ArrayType>(type)) {
    if (!IsExactClass<ConstantArrayCount>(array->count())) return false;
    return ElementsEqual(a, b, static_cast<const ConstantArrayCount*>(array->count())->value());
  }
  // What remains should be scalars; for anything else the casts give null and the answer is false.
  const ScalarValue* sa = CastTo<ScalarValue>(a);
  const ScalarValue* sb = CastTo<ScalarValue>(b);
  return sa && sb && sa->kind() == sb->kind() && sa->bits() == sb->bits();
}

}  // namespace shc
