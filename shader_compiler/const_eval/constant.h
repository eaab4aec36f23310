#ifndef SHADER_COMPILER_CONST_EVAL_CONSTANT_H_
#define SHADER_COMPILER_CONST_EVAL_CONSTANT_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "shader_compiler/core/castable.h"
#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/core/inline_vector.h"
#include "shader_compiler/core/type.h"

namespace shc {

class ProgramBuilder;

// The seven element types of constant evaluation, told apart by the exact class of the type.
enum class ScalarKind : uint8_t {
  kNone = 0,
  kAbstractInt,
  kAbstractFloat,
  kI32,
  kU32,
  kF32,
  kF16,
  kBool,
};

// The kind of a scalar type (exact class); kNone for null and for every other type.
ScalarKind ScalarKindOf(const ShaderType* type);
const char* ScalarKindName(ScalarKind kind);

// The C++ representation a scalar of each kind is stored and read in.
template <ScalarKind K>
struct ScalarStorage;
template <>
struct ScalarStorage<ScalarKind::kAbstractInt> {
  using type = int64_t;
};
template <>
struct ScalarStorage<ScalarKind::kAbstractFloat> {
  using type = double;
};
template <>
struct ScalarStorage<ScalarKind::kI32> {
  using type = int32_t;
};
template <>
struct ScalarStorage<ScalarKind::kU32> {
  using type = uint32_t;
};
template <>
struct ScalarStorage<ScalarKind::kF32> {
  using type = float;
};
template <>
struct ScalarStorage<ScalarKind::kF16> {
  using type = float;
};
template <>
struct ScalarStorage<ScalarKind::kBool> {
  using type = bool;
};
template <ScalarKind K>
using ScalarStorageT = typename ScalarStorage<K>::type;

// The f16 value nearest to `value` (ties to even), held as a float. Beyond the f16 range the
// result is an infinity of the value's sign; NaN stays NaN.
float RoundToF16(float value);
// The binary16 pattern of a float that is already an f16 value (finite, infinite or NaN).
uint16_t EncodeF16(float value);

// An immutable constant of one shader type, owned by its program's ConstantManager.
class ConstantValue : public Castable<ConstantValue, CastableObject> {
  SHC_CLASS_INFO(ConstantValue, CastableObject);

 public:
  virtual const ShaderType* Type() const = 0;
  // Element i (vector component, matrix column, array element, structure member); null for a
  // scalar or an index past the end.
  virtual const ConstantValue* Index(size_t i) const = 0;
  virtual bool IsZero() const = 0;
  // Structural: equal constants hash alike whatever their kind (a splat and the composite of the
  // same elements).
  virtual uint64_t Hash() const = 0;

 protected:
  ConstantValue() = default;
};

class ScalarValue final : public Castable<ScalarValue, ConstantValue> {
  SHC_CLASS_INFO(ScalarValue, ConstantValue);

 public:
  ScalarValue(const ShaderType* type, ScalarKind kind, uint64_t bits);

  const ShaderType* Type() const override { return type_; }
  const ConstantValue* Index(size_t) const override { return nullptr; }
  bool IsZero() const override;
  uint64_t Hash() const override { return hash_; }

  ScalarKind kind() const { return kind_; }
  // The stored representation: integers widened, floats as their bit pattern (f32 and f16 in the
  // low 32 bits).
  uint64_t bits() const { return bits_; }

  int64_t AbstractIntValue() const { return static_cast<int64_t>(bits_); }
  double AbstractFloatValue() const;
  float F32Value() const;
  float F16Value() const { return F32Value(); }
  int32_t I32Value() const { return static_cast<int32_t>(static_cast<uint32_t>(bits_)); }
  uint32_t U32Value() const { return static_cast<uint32_t>(bits_); }
  bool BoolValue() const { return bits_ != 0; }

  template <ScalarKind K>
  ScalarStorageT<K> As() const {
    if constexpr (K == ScalarKind::kAbstractInt) return AbstractIntValue();
    if constexpr (K == ScalarKind::kAbstractFloat) return AbstractFloatValue();
    if constexpr (K == ScalarKind::kI32) return I32Value();
    if constexpr (K == ScalarKind::kU32) return U32Value();
    if constexpr (K == ScalarKind::kF32 || K == ScalarKind::kF16) return F32Value();
    if constexpr (K == ScalarKind::kBool) return BoolValue();
  }

 private:
  const ShaderType* type_;
  uint64_t bits_;
  uint64_t hash_;
  ScalarKind kind_;
};

// One element repeated `count` times.
class SplatValue final : public Castable<SplatValue, ConstantValue> {
  SHC_CLASS_INFO(SplatValue, ConstantValue);

 public:
  SplatValue(const ShaderType* type, const ConstantValue* element, uint32_t count);

  const ShaderType* Type() const override { return type_; }
  const ConstantValue* Index(size_t i) const override { return i < count_ ? element_ : nullptr; }
  bool IsZero() const override { return element_->IsZero(); }
  uint64_t Hash() const override { return hash_; }

  const ConstantValue* element() const { return element_; }
  uint32_t count() const { return count_; }

 private:
  const ShaderType* type_;
  const ConstantValue* element_;
  uint32_t count_;
  uint64_t hash_;
};

using ConstantList = InlineVector<const ConstantValue*, 8>;

class CompositeValue final : public Castable<CompositeValue, ConstantValue> {
  SHC_CLASS_INFO(CompositeValue, ConstantValue);

 public:
  CompositeValue(const ShaderType* type, ConstantList elements);

  const ShaderType* Type() const override { return type_; }
  const ConstantValue* Index(size_t i) const override { return i < elements_.size() ? elements_[i] : nullptr; }
  bool IsZero() const override;
  uint64_t Hash() const override { return hash_; }

  const ConstantList& elements() const { return elements_; }

 private:
  const ShaderType* type_;
  ConstantList elements_;
  uint64_t hash_;
};

// Makes and owns the constants of one program. Scalars are interned (one object per type and
// stored bits), so a scalar asked for twice is the same object. Float results of evaluation go
// through the checked creators of the evaluator, which report non-finite values; the plain
// creators here treat one as a broken invariant (an internal compiler error) and store zero.
class ConstantManager {
 public:
  ConstantManager() = default;
  ConstantManager(const ConstantManager&) = delete;
  ConstantManager& operator=(const ConstantManager&) = delete;

  // `type` must be the scalar type of the named kind.
  const ScalarValue* CreateAbstractInt(const ShaderType* type, int64_t value);
  const ScalarValue* CreateAbstractFloat(const ShaderType* type, double value);
  const ScalarValue* CreateI32(const ShaderType* type, int32_t value);
  const ScalarValue* CreateU32(const ShaderType* type, uint32_t value);
  const ScalarValue* CreateF32(const ShaderType* type, float value);
  // `value` is rounded to f16 first (a no-op for values that are already f16).
  const ScalarValue* CreateF16(const ShaderType* type, float value);
  const ScalarValue* CreateBool(const ShaderType* type, bool value);

  template <ScalarKind K>
  const ScalarValue* Create(const ShaderType* type, ScalarStorageT<K> value) {
    if constexpr (K == ScalarKind::kAbstractInt) return CreateAbstractInt(type, value);
    if constexpr (K == ScalarKind::kAbstractFloat) return CreateAbstractFloat(type, value);
    if constexpr (K == ScalarKind::kI32) return CreateI32(type, value);
    if constexpr (K == ScalarKind::kU32) return CreateU32(type, value);
    if constexpr (K == ScalarKind::kF32) return CreateF32(type, value);
    if constexpr (K == ScalarKind::kF16) return CreateF16(type, value);
    if constexpr (K == ScalarKind::kBool) return CreateBool(type, value);
  }

  const SplatValue* CreateSplat(const ShaderType* type, const ConstantValue* element, uint32_t count);
  // Takes the list over. A non-empty list whose elements are all one object becomes a splat.
  const ConstantValue* CreateComposite(const ShaderType* type, ConstantList elements);

  size_t ScalarCount() const { return scalars_.size(); }
  size_t CompositeCount() const { return composites_.size(); }

 private:
  struct ScalarKey {
    const ShaderType* type;
    uint64_t bits;
    bool operator==(const ScalarKey&) const = default;
  };
  struct ScalarKeyHasher {
    uint64_t operator()(const ScalarKey& key) const;
  };

  const ScalarValue* Scalar(const ShaderType* type, ScalarKind kind, uint64_t bits);

  HashMap<ScalarKey, const ScalarValue*, 0, ScalarKeyHasher> interned_;
  std::deque<ScalarValue> scalars_;
  std::vector<std::unique_ptr<ConstantValue>> composites_;
};

// The zero constant of `type`: 0, 0.0 or false for scalars, splats for vectors, matrices and arrays
// of constant count, the members' zeros for structures. Null for a type that has no constant zero
// (a runtime-sized array, or a composite that holds one). A null type, or one without a zero form
// (pointers, textures, ...), is an internal compiler error and also gives null.
const ConstantValue* ZeroValue(ProgramBuilder& builder, const ShaderType* type);

// Whether two constants denote the same constant: the same type and, element by element, the same
// scalars. Floats compare by their stored bits, so 0.0 and -0.0 are different constants.
bool ConstantEquals(const ConstantValue* a, const ConstantValue* b);

}  // namespace shc

#endif  // SHADER_COMPILER_CONST_EVAL_CONSTANT_H_
