// The checks on the hot path of validation, inline so that the interpreter and the generic
// validators compile them into their loops. Only validation/ includes this.
#ifndef BRONTILE_IPC_BINDINGS_VALIDATION_CHECKS_INL_H_
#define BRONTILE_IPC_BINDINGS_VALIDATION_CHECKS_INL_H_

#include <cstdint>
#include <string>

#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings::internal {

// Reports of failures stay out of line.
[[gnu::noinline, gnu::cold]] inline bool Fail(ValidationContext* context, int32_t code,
                                              const char* text = nullptr) {
  ReportValidationError(context, code, text);
  return false;
}
[[gnu::noinline, gnu::cold]] inline bool FailNullMember(ValidationContext* context,
                                                        int32_t number) {
  ReportNullMemberError(context, kErrorUnexpectedNull, number);
  return false;
}
[[gnu::noinline, gnu::cold]] inline bool FailElement(ValidationContext* context, int32_t code,
                                                     uint32_t count, uint32_t index,
                                                     const char* format = kNullElementFormat) {
  std::string text;
  FormatNullElementText(&text, format, count, index);
  ReportValidationError(context, code, text.c_str());
  return false;
}
[[gnu::noinline, gnu::cold]] inline bool FailCount(ValidationContext* context, uint32_t count,
                                                   uint32_t expected) {
  std::string text;
  FormatCountMismatchText(&text, kCountMismatchFormat, count, expected);
  ReportValidationError(context, kErrorArrayHeader, text.c_str());
  return false;
}

inline const ArrayValidateParams* OrDefault(const ArrayValidateParams* params) {
  return params ? params : &DefaultArrayParams;
}

inline bool DepthWithinLimit(ValidationContext* context) {
  return context->depth <= kMaxValidationDepth || Fail(context, kErrorMaxRecursion);
}

inline uint64_t ReadOffset(uint64_t field) { return ReadPayload<uint64_t>(field); }

// Upper 32 bits clear and field + offset does not wrap.
inline bool OffsetIsSound(uint64_t field, ValidationContext* context) {
  const uint64_t offset = ReadOffset(field);
  return ((offset >> 32) == 0 && field <= UINT64_MAX - offset) ||
         Fail(context, kErrorIllegalPointer);
}

// The target of a sound pointer field; 0 for a null one.
inline uint64_t TargetOf(uint64_t field) {
  const uint64_t offset = ReadOffset(field);
  return offset == 0 ? 0 : field + offset;
}

inline bool CheckOffset(uint64_t field, ValidationContext* context) {
  return DepthWithinLimit(context) && OffsetIsSound(field, context);
}

// Data ending below this lies far enough under the top of the address space that no address in
// it plus a sound offset (below 2^32) plus a header or a size (below 2^32) can wrap.
inline constexpr uint64_t kNoWrapDataEnd = uint64_t{1} << 62;

// The first `bytes` of an object: aligned (1), after the claimed end and inside the data (2).
// kNoWrap: `at` is known to lie at least 2^32 below the top of the address space.
template <bool kNoWrap = false>
inline bool ObjectStart(uint64_t at, uint64_t bytes, ValidationContext* context) {
  if (at % 8 != 0) return Fail(context, kErrorMisaligned);
  if (at < context->claimed_end || (!kNoWrap && at > UINT64_MAX - bytes) ||
      at + bytes > context->data_end) {
    return Fail(context, kErrorIllegalRange);
  }
  return true;
}

// Claims `size` bytes from `at` when they end inside the data (else 2 with `text`). kNoWrap as
// for ObjectStart: the end is then compared as a sum, which cannot wrap.
template <bool kNoWrap>
inline bool ClaimInside(uint64_t at, uint32_t size, ValidationContext* context,
                        const char* text = nullptr) {
  if (kNoWrap) {
    const uint64_t end = at + size;
    if (end > context->data_end) return Fail(context, kErrorIllegalRange, text);
    context->claimed_end = end;
    return true;
  }
  if (size > context->data_end - at) return Fail(context, kErrorIllegalRange, text);
  context->claimed_end = at + size;
  return true;
}

// kLayoutOf8: `expected_size` is known to be at least 8, which makes the test against 8 part of
// the one against it.
template <bool kNoWrap = false, bool kLayoutOf8 = false>
inline bool StructHeader(uint64_t at, uint32_t expected_size, ValidationContext* context) {
  if (!ObjectStart<kNoWrap>(at, 8, context)) return false;
  const uint32_t size = ReadPayload<uint32_t>(at);
  if ((!kLayoutOf8 && size < 8) || size < expected_size) {
    return Fail(context, kErrorIllegalRange, "struct smaller than its layout");
  }
  return ClaimInside<kNoWrap>(at, size, context, "struct runs past the message data");
}

// The array header check for elements of `kWidth` bytes; `*count` is set on success. kNoWrap as
// for ObjectStart. kAnyCount: the params are known to accept any count (and are not read).
template <uint32_t kWidth, bool kNoWrap = false, bool kAnyCount = false>
inline bool ArrayHeader(uint64_t at, const ArrayValidateParams* params, ValidationContext* context,
                        uint32_t* count) {
  if (at % 8 != 0) return Fail(context, kErrorMisaligned);
  if ((!kNoWrap && at > UINT64_MAX - 8) || at < context->claimed_end ||
      at + 8 > context->data_end) {
    return Fail(context, kErrorIllegalRange);
  }
  const uint32_t byte_size = ReadPayload<uint32_t>(at);
  const uint32_t elements = ReadPayload<uint32_t>(at + 4);
  // A count over the limit, (2^32 - 9) / kWidth, always makes the byte size too small as well.
  if (byte_size < 8 + uint64_t{elements} * kWidth) {
    return Fail(context, kErrorArrayHeader);
  }
  if (!kAnyCount) {
    const uint32_t expected = params->expected_count;
    if (expected != 0 && elements != expected) return FailCount(context, elements, expected);
  }
  if (!ClaimInside<kNoWrap>(at, byte_size, context)) return false;
  *count = elements;
  return true;
}

// Raises the depth, checks it (18) and the offset (7), runs `check(target)`, lowers the depth.
template <typename Check>
inline bool FollowStruct(uint64_t field, ValidationContext* context, Check&& check) {
  ++context->depth;
  const bool ok =
      DepthWithinLimit(context) && OffsetIsSound(field, context) && check(TargetOf(field));
  --context->depth;
  return ok;
}

// An array of 8-byte pointers: the header, then for each element the null test and `element`,
// given the element's address.
template <typename Element>
inline bool PointerElements(uint64_t at, const ArrayValidateParams* params,
                            ValidationContext* context, Element&& element) {
  if (at == 0) return true;
  uint32_t count = 0;
  if (!ArrayHeader<8>(at, params, context, &count)) return false;
  const bool nullable = params->elements_nullable;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t field = at + 8 + uint64_t{i} * 8;
    if (!nullable && ReadOffset(field) == 0) {
      return FailElement(context, kErrorUnexpectedNull, count, i);
    }
    if (!element(field)) return false;
  }
  return true;
}

}  // namespace ipc::bindings::internal

#endif  // BRONTILE_IPC_BINDINGS_VALIDATION_CHECKS_INL_H_
