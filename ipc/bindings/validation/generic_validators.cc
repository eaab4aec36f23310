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

// The loop of ArrayOfNumberArrays over `count` element fields from `at + 8`, in the general case.
template <uint32_t kWidth>
bool NumberArrayTargets(uint64_t at, uint32_t count, bool nullable, bool too_deep,
                        uint32_t expected, ValidationContext* context) {
  const uint64_t data_end = context->data_end;
  uint64_t claimed = context->claimed_end;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t field = at + 8 + uint64_t{i} * 8;
    const uint64_t offset = internal::ReadOffset(field);
    if (offset == 0 && !nullable) {
      context->claimed_end = claimed;
      return internal::FailElement(context, kErrorUnexpectedNull, count, i);
    }
    if (too_deep) return FailAt(context, claimed, kErrorMaxRecursion);
    if (offset == 0) continue;
    if ((offset >> 32) != 0 || field > UINT64_MAX - offset) {
      return FailAt(context, claimed, kErrorIllegalPointer);
    }
    const uint64_t target = field + offset;
    if (target % 8 != 0) return FailAt(context, claimed, kErrorMisaligned);
    if (target > UINT64_MAX - 8 || target < claimed || target + 8 > data_end) {
      return FailAt(context, claimed, kErrorIllegalRange);
    }
    const uint32_t byte_size = ReadPayload<uint32_t>(target);
    const uint32_t elements = ReadPayload<uint32_t>(target + 4);
    // A count over the limit always makes the byte size too small as well (same code).
    if (byte_size < 8 + uint64_t{elements} * kWidth) {
      return FailAt(context, claimed, kErrorArrayHeader);
    }
    if (expected != 0 && elements != expected) {
      context->claimed_end = claimed;
      return internal::FailCount(context, elements, expected);
    }
    if (byte_size > data_end - target) return FailAt(context, claimed, kErrorIllegalRange);
    claimed = target + byte_size;
  }
  context->claimed_end = claimed;
  return true;
}

// A null or high offset, found by the common loop's one test: reported as the general loop would
// (the null first).
[[gnu::noinline, gnu::cold]] bool FailOffset(ValidationContext* context, uint64_t claimed,
                                             uint64_t offset, uint32_t count, uint32_t index) {
  context->claimed_end = claimed;
  if (offset == 0) return internal::FailElement(context, kErrorUnexpectedNull, count, index);
  return internal::Fail(context, kErrorIllegalPointer);
}

// The same loop in the common case: no null element allowed, the depth within its limit, any
// count, and data ending below kNoWrapDataEnd, so that no pointer (offsets are below 2^32), no
// target's header and no target plus its size can wrap. The tests those facts fix are left out,
// and what is left is shaped to the fewest instructions: the null and high-offset tests are one
// unsigned comparison, the header's end is compared with `data_end - 8` (the array's own header
// lies in the data, so that does not wrap), and the byte size is checked as the new claimed end.
template <uint32_t kWidth>
[[gnu::always_inline]] inline bool CommonNumberArrayTargets(uint64_t at, uint32_t count,
                                                            ValidationContext* context) {
  const uint64_t data_end = context->data_end;
  const uint64_t header_limit = data_end - 8;
  const uint64_t first = at + 8;
  const uint64_t last = first + uint64_t{count} * 8;
  // One element: from the claimed end `claimed` to `*next`; false once reported.
  const auto element = [&](uint64_t field, uint64_t claimed,
                           uint64_t* next) [[gnu::always_inline]] {
    const uint64_t offset = internal::ReadOffset(field);
    // 0 (a null element) and 2^32 or more (a bad pointer) both fall outside 1 .. 2^32 - 1.
    if (offset - 1 >= 0xFFFFFFFFu) [[unlikely]] {
      return FailOffset(context, claimed, offset, count, static_cast<uint32_t>((field - first) / 8));
    }
    const uint64_t target = field + offset;
    if (target % 8 != 0) [[unlikely]] {
      return FailAt(context, claimed, kErrorMisaligned);
    }
    if (target < claimed || target > header_limit) [[unlikely]] {
      return FailAt(context, claimed, kErrorIllegalRange);
    }
    const uint32_t byte_size = ReadPayload<uint32_t>(target);
    const uint32_t elements = ReadPayload<uint32_t>(target + 4);
    // A count over the limit always makes the byte size too small as well (same code).
    if (byte_size < 8 + uint64_t{elements} * kWidth) [[unlikely]] {
      return FailAt(context, claimed, kErrorArrayHeader);
    }
    const uint64_t end = target + byte_size;
    if (end > data_end) [[unlikely]] {
      return FailAt(context, claimed, kErrorIllegalRange);
    }
    *next = end;
    return true;
  };
  // Two elements a turn, the claimed end handed between two variables (no copy between turns).
  uint64_t claimed = context->claimed_end;
  uint64_t field = first;
  if (count % 2 != 0) {
    if (!element(field, claimed, &claimed)) return false;
    field += 8;
  }
  for (; field != last; field += 16) {
    uint64_t middle = 0;
    if (!element(field, claimed, &middle)) return false;
    if (!element(field + 8, middle, &claimed)) return false;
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
  if (!nullable && !too_deep && expected == 0 && context->data_end < internal::kNoWrapDataEnd) {
    return CommonNumberArrayTargets<kWidth>(at, count, context);
  }
  return NumberArrayTargets<kWidth>(at, count, nullable, too_deep, expected, context);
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

bool ValidatePackedBitArray(const void* array, ValidationContext* context,
                            const ArrayValidateParams* params) {
  if (array == nullptr) return true;
  params = OrDefault(params);
  const uint64_t at = AddressOf(array);
  if (at % 8 != 0) return internal::Fail(context, kErrorMisaligned);
  if (at > UINT64_MAX - 8 || at < context->claimed_end || at + 8 > context->data_end) {
    return internal::Fail(context, kErrorIllegalRange);
  }
  const uint32_t byte_size = ReadPayload<uint32_t>(at);
  const uint32_t count = ReadPayload<uint32_t>(at + 4);
  // The count is tested first: one past the limit fails whatever the byte size says.
  if (count > 0xFFFFFFF8u || byte_size < 8 + (uint64_t{count} + 7) / 8) {
    return internal::Fail(context, kErrorArrayHeader);
  }
  const uint32_t expected = params->expected_count;
  if (expected != 0 && count != expected) return internal::FailCount(context, count, expected);
  if (!internal::ClaimInside<false>(at, byte_size, context)) return false;
  if (params->enum_check != nullptr) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t byte = ReadPayload<uint8_t>(at + 8 + i / 8);
      if (!params->enum_check((byte >> (i % 8)) & 1, context)) return false;
    }
  }
  return true;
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
                        const ArrayValidateParams* params, UnionCheck check, const void* row,
                        const char* null_element_format) {
  if (array == nullptr) return true;
  params = OrDefault(params);
  const uint64_t at = AddressOf(array);
  uint32_t count = 0;
  if (!internal::ArrayHeader<16>(at, params, context, &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t element = at + 8 + uint64_t{i} * 16;
    if (ReadPayload<uint32_t>(element) == 0 && !params->elements_nullable) {
      return internal::FailElement(context, kErrorUnexpectedNull, count, i, null_element_format);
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
