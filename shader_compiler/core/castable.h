#ifndef SHADER_COMPILER_CORE_CASTABLE_H_
#define SHADER_COMPILER_CORE_CASTABLE_H_

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

namespace shc {

// One constant record per class. `class_bits` has exactly two bits set; `lineage_bits` is the OR
// of the class bits of the class and of every class on its base chain, so a missing bit rejects
// an object with one load and one mask.
struct ClassInfo {
  const ClassInfo* base;
  const char* name;
  uint64_t class_bits;
  uint64_t lineage_bits;
};

// Two distinct bit positions derived from an FNV-1a hash of the class name.
constexpr uint64_t ClassBitsForName(std::string_view name) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : name) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 29;
  const unsigned first = static_cast<unsigned>(h % 64);
  const unsigned second = (first + 1 + static_cast<unsigned>((h >> 8) % 63)) % 64;
  return (uint64_t{1} << first) | (uint64_t{1} << second);
}

// The record of a root class, and of a class derived from `base`.
constexpr ClassInfo MakeClassInfo(const char* name) {
  const uint64_t bits = ClassBitsForName(name);
  return ClassInfo{nullptr, name, bits, bits};
}
constexpr ClassInfo MakeClassInfo(const char* name, const ClassInfo& base) {
  const uint64_t bits = ClassBitsForName(name);
  return ClassInfo{&base, name, bits, bits | base.lineage_bits};
}

// The root of every class that takes part in checked casts.
class CastableObject {
 public:
  static constexpr ClassInfo kClassInfo = MakeClassInfo("CastableObject");

  virtual ~CastableObject() = default;
  const ClassInfo* class_info() const { return class_info_; }
  const char* ClassName() const { return class_info_->name; }

 protected:
  CastableObject() : class_info_(&kClassInfo) {}
  CastableObject(const CastableObject&) = default;
  CastableObject& operator=(const CastableObject&) = default;

  const ClassInfo* class_info_;
};

// Base helper of every castable class: `class F32Type final : public Castable<F32Type, ScalarType>`
// with `SHC_CLASS_INFO(F32Type, ScalarType)` in the class body. Its constructor runs after the
// base's, so the most-derived class's record is the one that stays.
template <typename Derived, typename Base>
class Castable : public Base {
 public:
  using CastableBase = Base;

 protected:
  template <typename... Args>
  explicit Castable(Args&&... args) : Base(std::forward<Args>(args)...) {
    this->class_info_ = &Derived::kClassInfo;
  }
};

#define SHC_CLASS_INFO(Class, Base) \
 public:                            \
  static constexpr ::shc::ClassInfo kClassInfo = ::shc::MakeClassInfo(#Class, Base::kClassInfo)

template <typename T>
concept CastableClass = std::is_base_of_v<CastableObject, T>;

// The object's most-derived class is T.
template <CastableClass T>
inline bool IsExactClass(const CastableObject* object) {
  return object && object->class_info() == &T::kClassInfo;
}

namespace internal {

inline bool WalkFinds(const ClassInfo* info, const ClassInfo* target) {
  for (const ClassInfo* c = info; c; c = c->base) {
    if (c == target) return true;
  }
  return false;
}

template <CastableClass... Ts>
constexpr uint64_t CombinedClassBits() {
  return (uint64_t{0} | ... | Ts::kClassInfo.class_bits);
}

inline bool HasTwoBits(uint64_t x) { return (x & (x - 1)) != 0; }

template <CastableClass T, CastableClass... Rest>
bool IsInstanceOfAnyFrom(const ClassInfo* info, uint64_t lineage, bool first) {
  if constexpr (sizeof...(Rest) > 0) {
    // A mask test over the remaining candidates, except for the first (already done by the
    // caller) and the last (where it is the candidate's own bloom test).
    if (!first && !HasTwoBits(lineage & CombinedClassBits<T, Rest...>())) return false;
  }
  constexpr uint64_t bits = T::kClassInfo.class_bits;
  if ((lineage & bits) == bits && WalkFinds(info, &T::kClassInfo)) return true;
  if constexpr (sizeof...(Rest) > 0) {
    return IsInstanceOfAnyFrom<Rest...>(info, lineage, false);
  } else {
    return false;
  }
}

}  // namespace internal

// The object's class is T or derives from T. Final classes are tested by identity.
template <CastableClass T>
inline bool IsInstanceOf(const CastableObject* object) {
  if (!object) return false;
  if constexpr (std::is_final_v<T>) {
    return IsExactClass<T>(object);
  } else {
    const ClassInfo* info = object->class_info();
    if ((~info->lineage_bits & T::kClassInfo.class_bits) != 0) return false;
    return internal::WalkFinds(info, &T::kClassInfo);
  }
}

// The object is an instance of at least one of Ts (tested in order, with the bloom test and the
// walk for every candidate, final classes included).
template <CastableClass... Ts>
inline bool IsInstanceOfAny(const CastableObject* object) {
  static_assert(sizeof...(Ts) > 0);
  if (!object) return false;
  const ClassInfo* info = object->class_info();
  const uint64_t lineage = info->lineage_bits;
  if (!internal::HasTwoBits(lineage & internal::CombinedClassBits<Ts...>())) return false;
  return internal::IsInstanceOfAnyFrom<Ts...>(info, lineage, true);
}

// The object as a T when it is one, else null.
template <CastableClass T, typename From>
inline const T* CastTo(const From* object) {
  return IsInstanceOf<T>(object) ? static_cast<const T*>(object) : nullptr;
}
template <CastableClass T, typename From>
inline T* CastTo(From* object)
  requires(!std::is_const_v<From>)
{
  return IsInstanceOf<T>(object) ? static_cast<T*>(object) : nullptr;
}

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_CASTABLE_H_
