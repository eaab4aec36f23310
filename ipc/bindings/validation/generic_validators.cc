#include "ipc/bindings/validation/generic_validators.h"

#include <cmath>
#include <string>

#include "base/logging.h"
#include "ipc/bindings/validation/checks_inl.h"

namespace ipc::bindings {

using internal::OrDefault;

namespace {

// Arrays of numbers; with an enum check every element goes to it, converted by `to_int`.
template <typename T, typename Convert>
bool ValidateNumberArray(const void* array, ValidationContext* context,
                         const ArrayValidateParams* params, Convert to_int) {
  if (array == nullptr) return true;
  params = OrDefault(params);
  const uint64_t at = AddressOf(array);
  uint32_t count = 0;
  if (!internal::ArrayHeader<sizeof(T)>(at, params, context, &count)) return false;
  if (params->enum_check == nullptr) return true;
  for (uint32_t i = 0; i < count; ++i) {
    if (!params->enum_check(to_int(ReadPayload<T>(at + 8 + uint64_t{i} * sizeof(T))), context)) {
      return false;
    }
  }
  return true;
}

// Gives the context the claimed end a loop kept to itself, then reports `code`.
[[gnu::noinline, gnu::cold]] bool FailAt(ValidationContext* context, uint64_t claimed,
                                         int32_t code) {
  context->claimed_end = claimed;
  return internal::Fail(context, code);
}

// The loop of ArrayOfNumberArrays over `count` element fields from `at + 8`. kCommon: no null
// element allowed, the depth within its limit, any count, and the fields far enough below the top
// of the address space that neither a pointer (offsets are below 2^32) nor a target's header can
// wrap; the tests those fix are left out.
template <uint32_t kWidth, bool kCommon>
[[gnu::always_inline]] inline bool NumberArrayTargets(uint64_t at, uint32_t count, bool nullable,
                                                      bool too_deep, uint32_t expected,
                                                      ValidationContext* context) {
  const uint64_t data_end = context->data_end;
  uint64_t claimed = context->claimed_end;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t field = at + 8 + uint64_t{i} * 8;
    const uint64_t offset = internal::ReadOffset(field);
    if (offset == 0 && (kCommon || !nullable)) [[unlikely]] {
      context->claimed_end = claimed;
      return internal::FailElement(context, kErrorUnexpectedNull, count, i);
    }
    if (!kCommon) {
      if (too_deep) return FailAt(context, claimed, kErrorMaxRecursion);
      if (offset == 0) continue;
    }
    if ((offset >> 32) != 0 || (!kCommon && field > UINT64_MAX - offset)) [[unlikely]] {
      return FailAt(context, claimed, kErrorIllegalPointer);
    }
    const uint64_t target = field + offset;
    if (target % 8 != 0) [[unlikely]] {
      return FailAt(context, claimed, kErrorMisaligned);
    }
    if ((!kCommon && target > UINT64_MAX - 8) || target < claimed || target + 8 > data_end)
        [[unlikely]] {
      return FailAt(context, claimed, kErrorIllegalRange);
    }
    const uint32_t byte_size = ReadPayload<uint32_t>(target);
    const uint32_t elements = ReadPayload<uint32_t>(target + 4);
    // A count over the limit always makes the byte size too small as well (same code).
    if (byte_size < 8 + uint64_t{elements} * kWidth) [[unlikely]] {
      return FailAt(context, claimed, kErrorArrayHeader);
    }
    if (!kCommon && expected != 0 && elements != expected) {
      context->claimed_end = claimed;
      return internal::FailCount(context, elements, expected);
    }
    if (byte_size > data_end - target) [[unlikely]] {
      return FailAt(context, claimed, kErrorIllegalRange);
    }
    claimed = target + byte_size;
  }
  context->claimed_end = claimed;
  return true;
}

// An array of pointers to arrays of `kWidth`-byte numbers that need only their header check:
// PointerElements, CheckOffset and ArrayHeader folded into one loop that keeps the claimed end in a
// register (written back before any report). The checks and their order are theirs.
template <uint32_t kWidth>
bool ArrayOfNumberArrays(uint64_t at, const ArrayValidateParams* params,
                         const ArrayValidateParams* inner, ValidationContext* context) {
  if (at == 0) return true;
  uint32_t count = 0;
  if (!internal::ArrayHeader<8>(at, params, context, &count)) return false;
  const bool nullable = params->elements_nullable;
  const uint32_t expected = inner->expected_count;
  // Nothing in the loop changes the depth.
  const bool too_deep = context->depth > kMaxValidationDepth;
  // Past the last field: 2^32 for the largest offset, 8 for a target's header.
  constexpr uint64_t kReach = (uint64_t{1} << 32) + 8;
  if (!nullable && !too_deep && expected == 0 &&
      at <= UINT64_MAX - kReach - 8 - uint64_t{count} * 8) {
    return NumberArrayTargets<kWidth, true>(at, count, nullable, too_deep, expected, context);
  }
  return NumberArrayTargets<kWidth, false>(at, count, nullable, too_deep, expected, context);
}

// Arrays of pointers to arrays of T: null elements, depth and offset, then each target's header.
template <typename T>
bool ValidateArrayOfArrays(const void* array, ValidationContext* context,
                           const ArrayValidateParams* params,
                           bool (*element)(const void*, ValidationContext*,
                                           const ArrayValidateParams*)) {
  params = OrDefault(params);
  const ArrayValidateParams* inner = OrDefault(params->element_params);
  if (inner->enum_check != nullptr) {
    return internal::PointerElements(AddressOf(array), params, context, [&](uint64_t field) {
      return internal::CheckOffset(field, context) &&
             element(PointerAt(internal::TargetOf(field)), context, inner);
    });
  }
  // Without an enum check each target needs only its header check.
  return ArrayOfNumberArrays<sizeof(T)>(AddressOf(array), params, inner, context);
}

// Interfaces and handles: 6 for an empty element that may not be empty, then the claim.
template <uint32_t kWidth>
bool ValidateHandleElements(const void* array, ValidationContext* context,
                            const ArrayValidateParams* params) {
  if (array == nullptr) return true;
  params = OrDefault(params);
  const uint64_t at = AddressOf(array);
  uint32_t count = 0;
  if (!internal::ArrayHeader<kWidth>(at, params, context, &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const void* element = PointerAt(at + 8 + uint64_t{i} * kWidth);
    if (!params->elements_nullable && !IsInterfaceSet(element)) {
      return internal::FailElement(context, kErrorInterfaceElement, count, i);
    }
    if (!ClaimHandle(element, context)) return false;
  }
  return true;
}

}  // namespace

bool ValidateArrayHeader(const void* array, uint32_t width, const ArrayValidateParams* params,
                         ValidationContext* context, uint32_t* count) {
  *count = 0;
  if (array == nullptr) return true;
  params = OrDefault(params);
  const uint64_t at = AddressOf(array);
  switch (width) {
    case 1:
      return internal::ArrayHeader<1>(at, params, context, count);
    case 2:
      return internal::ArrayHeader<2>(at, params, context, count);
    case 4:
      return internal::ArrayHeader<4>(at, params, context, count);
    case 8:
      return internal::ArrayHeader<8>(at, params, context, count);
    case 16:
      return internal::ArrayHeader<16>(at, params, context, count);
  }
  NOTREACHED() << "no array of " << width << "-byte elements";
  return false;
}

int32_t SaturatingTruncate(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int32_t SaturatingTruncate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0) return INT32_MAX;
  if (value <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool ValidateInt8Array(const void* array, ValidationContext* context,
                       const ArrayValidateParams* params) {
  return ValidateNumberArray<int8_t>(array, context, params, [](int8_t v) { return int32_t{v}; });
}

bool ValidateUint8Array(const void* array, ValidationContext* context,
                        const ArrayValidateParams* params) {
  return ValidateNumberArray<uint8_t>(array, context, params, [](uint8_t v) { return int32_t{v}; });
}

bool Validate16BitArray(const void* array, ValidationContext* context,
                        const ArrayValidateParams* params) {
  return ValidateNumberArray<uint16_t>(array, context, params,
                                       [](uint16_t v) { return int32_t{v}; });
}

bool Validate32BitArray(const void* array, ValidationContext* context,
                        const ArrayValidateParams* params) {
  return ValidateNumberArray<int32_t>(array, context, params, [](int32_t v) { return v; });
}

bool ValidateFloatArray(const void* array, ValidationContext* context,
                        const ArrayValidateParams* params) {
  return ValidateNumberArray<float>(array, context, params,
                                    [](float v) { return SaturatingTruncate(v); });
}

bool Validate64BitArray(const void* array, ValidationContext* context,
                        const ArrayValidateParams* params) {
  return ValidateNumberArray<uint64_t>(array, context, params, [](uint64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
  });
}

bool ValidateDoubleArray(const void* array, ValidationContext* context,
                         const ArrayValidateParams* params) {
  return ValidateNumberArray<double>(array, context, params,
                                     [](double v) { return SaturatingTruncate(v); });
}

bool ValidateStringArray(const void* array, ValidationContext* context,
                         const ArrayValidateParams* params) {
  return ValidateArrayOfArrays<int8_t>(array, context, params, ValidateInt8Array);
}

bool ValidateArrayOfByteArrays(const void* array, ValidationContext* context,
                               const ArrayValidateParams* params) {
  return ValidateArrayOfArrays<uint8_t>(array, context, params, ValidateUint8Array);
}

bool ValidateInterfaceArray(const void* array, ValidationContext* context,
                            const ArrayValidateParams* params) {
  return ValidateHandleElements<8>(array, context, params);
}

bool ValidateHandleArray(const void* array, ValidationContext* context,
                         const ArrayValidateParams* params) {
  return ValidateHandleElements<4>(array, context, params);
}

bool ValidateStructPointerArray(const void* array, ValidationContext* context,
                                const ArrayValidateParams* params, TargetCheck check,
                                const void* row) {
  return internal::PointerElements(
      AddressOf(array), OrDefault(params), context, [&](uint64_t field) {
        return internal::FollowStruct(
            field, context, [&](uint64_t t) { return check(row, PointerAt(t), context); });
      });
}

bool ValidateRefPointerArray(const void* array, ValidationContext* context,
                             const ArrayValidateParams* params, TargetCheck check,
                             const void* row) {
  return internal::PointerElements(
      AddressOf(array), OrDefault(params), context,
      [&](uint64_t field) { return check(row, PointerAt(field), context); });
}

bool ValidateUnionArray(const void* array, ValidationContext* context,
                        const ArrayValidateParams* params, UnionCheck check, const void* row) {
  if (array == nullptr) return true;
  params = OrDefault(params);
  const uint64_t at = AddressOf(array);
  uint32_t count = 0;
  if (!internal::ArrayHeader<16>(at, params, context, &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t element = at + 8 + uint64_t{i} * 16;
    if (ReadPayload<uint32_t>(element) == 0 && !params->elements_nullable) {
      return internal::FailElement(context, kErrorUnexpectedNull, count, i);
    }
    if (!internal::DepthWithinLimit(context)) return false;
    if (!check(row, PointerAt(element), context, true)) return false;
  }
  return true;
}

bool ValidateMap(const void* map, ValidationContext* context, const ArrayValidateParams* params,
                 ArrayCheck keys, const void* keys_row, ArrayCheck values, const void* values_row) {
  if (map == nullptr) return true;
  if (!ValidateMapPointer(map, context)) return false;
  const uint64_t at = AddressOf(map);
  if (ReadPayload<uint32_t>(at) != 24 || ReadPayload<uint32_t>(at + 4) != 0) {
    return internal::Fail(context, kErrorMapHeader);
  }
  params = OrDefault(params);
  if (internal::ReadOffset(at + 8) == 0) return internal::FailNullMember(context, 0);
  if (!internal::CheckOffset(at + 8, context)) return false;
  const uint64_t keys_array = internal::TargetOf(at + 8);
  if (!keys(keys_row, PointerAt(keys_array), context, OrDefault(params->key_params))) return false;
  if (internal::ReadOffset(at + 16) == 0) return internal::FailNullMember(context, 1);
  if (!internal::CheckOffset(at + 16, context)) return false;
  const uint64_t values_array = internal::TargetOf(at + 16);
  if (!values(values_row, PointerAt(values_array), context, OrDefault(params->element_params))) {
    return false;
  }
  // Both arrays passed their header checks, so their count words are inside the data.
  if (ReadPayload<uint32_t>(keys_array + 4) != ReadPayload<uint32_t>(values_array + 4)) {
    return internal::Fail(context, kErrorMapCountMismatch);
  }
  return true;
}

bool CheckPointerOffset(const void* field, ValidationContext* context) {
  return internal::CheckOffset(AddressOf(field), context);
}

const void* PointerTarget(const void* field) {
  return PointerAt(internal::TargetOf(AddressOf(field)));
}

bool FollowStructPointer(const void* field, ValidationContext* context, TargetCheck check,
                         const void* row) {
  return internal::FollowStruct(AddressOf(field), context, [&](uint64_t target) {
    return check(row, PointerAt(target), context);
  });
}

}  // namespace ipc::bindings
