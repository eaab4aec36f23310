/*
 * Checks and claims the pieces of one received message and keeps the first error found. A
 * structural check tests where an object starts, then moves claimed_end past it, so that a later
 * object cannot overlap it. Handle and endpoint fields are read as a 32-bit index and marked as
 * taken in the context. A failing check records its error in the shared ValidationContext and
 * returns false, so checks must run in payload order on one context, and the caller stops at the
 * first false.
 */
#include "ipc/bindings/validation/validation_context.h"

#include <algorithm>
#include <cstdio>

#include "ipc/bindings/validation/checks_inl.h"

namespace ipc::bindings {

const ArrayValidateParams DefaultArrayParams = {0, 0, nullptr, nullptr, nullptr};
const ArrayValidateParams StringArrayParams = {0, 0, nullptr, &DefaultArrayParams, nullptr};

// A code without a case, such as 5, falls out of the switch to the last return. A new
// ValidationError needs a case here to get a text of its own.
const char* ValidationErrorName(int32_t code) {
  switch (code) {
    case kValidationOk:
      return "no error";
    case kErrorMisaligned:
      return "object not 8-aligned";
    case kErrorIllegalRange:
      return "object out of range";
    case kErrorMapHeader:
      return "bad map header";
    case kErrorArrayHeader:
      return "bad array header";
    case kErrorInterfaceElement:
      return "interface element without a handle";
    case kErrorIllegalPointer:
      return "bad pointer offset";
    case kErrorUnexpectedNull:
      return "unexpected null";
    case kErrorMapCountMismatch:
      return "map counts differ";
    case kErrorUnknownUnionTag:
      return "unknown union tag";
    case kErrorUnknownEnumValue:
      return "unknown enum value";
    case kErrorDeserialization:
      return "payload not readable";
    case kErrorMaxRecursion:
      return "nesting too deep";
  }
  return "unknown error";
}

ValidationContext::ValidationContext(const void* data, size_t size, uint32_t handle_count,
                                     uint32_t endpoint_count)
    : claimed_end(AddressOf(data)),
      data_end(AddressOf(data) + size),
      data_begin_(AddressOf(data)),
      handles_claimed_(handle_count, false),
      endpoints_claimed_(endpoint_count, false) {}

// An index can be claimed once. With a handle_count of 2, the first claim of index 1 succeeds, a
// second claim of 1 fails, and index 2 fails the bounds test, which has to come first because it
// guards the vector read.
bool ValidationContext::ClaimHandleIndex(uint32_t index) {
  if (index >= handles_claimed_.size() || handles_claimed_[index]) return false;
  handles_claimed_[index] = true;
  return true;
}

bool ValidationContext::ClaimEndpointIndex(uint32_t index) {
  if (index >= endpoints_claimed_.size() || endpoints_claimed_[index]) return false;
  endpoints_claimed_[index] = true;
  return true;
}

void ValidationContext::Record(int32_t code, int32_t field, const char* text) {
  // A second report would be a validator that went on after a failure; the first one stands.
  if (report_count_++ > 0) return;
  error_ = code;
  error_field_ = field;
  // A std::string must not be assigned a null pointer, so a null text is stored as the empty
  // string.
  error_text_ = text ? text : "";
}

void ReportValidationError(ValidationContext* context, int32_t code, const char* text) {
  context->Record(code, -1, text);
}

void ReportNullMemberError(ValidationContext* context, int32_t code, int32_t field_number) {
  std::string text = "unexpected null in field " + std::to_string(field_number);
  context->Record(code, field_number, text.c_str());
}

bool ValidateStructHeader(const void* address, uint32_t expected_size, ValidationContext* context) {
  return internal::StructHeader(AddressOf(address), expected_size, context);
}

// The size a struct must have depends on its version word, so both words are read and judged
// before anything is claimed. On failure claimed_end has not moved.
bool ValidateVersionedStructHeader(const void* address, const StructVersionTable& versions,
                                   ValidationContext* context) {
  const uint64_t at = AddressOf(address);
  if (!internal::ObjectStart(at, 8, context)) return false;
  const uint32_t size = ReadPayload<uint32_t>(at);
  const uint32_t version = ReadPayload<uint32_t>(at + 4);
  // The newest known version not above the received one.
  const StructVersionSize* known = nullptr;
  // Relies on the table's increasing version order: the last match is the newest. An empty table
  // leaves `known` null, and the struct is refused below.
  for (uint32_t i = 0; i < versions.count; ++i) {
    if (versions.entries[i].version <= version) known = &versions.entries[i];
  }
  // With known versions {0, 16 bytes} and {2, 24 bytes}: version 2 needs exactly 24, version 1
  // needs at least 16, and version 5 needs at least 24. Version 0 with 24 bytes is refused,
  // because a known version allows no extra bytes.
  const bool fits =
      known && size >= 8 && (known->version == version ? size == known->size : size >= known->size);
  if (!fits) {
    ReportValidationError(context, kErrorIllegalRange, "struct size does not match its version");
    return false;
  }
  // Compares with the bytes that remain instead of forming `at + size` before the size is known to
  // fit.
  if (size > context->data_end - at) {
    ReportValidationError(context, kErrorIllegalRange, "struct runs past the message data");
    return false;
  }
  context->claimed_end = at + size;
  return true;
}

// Claims the whole map struct although its header is still untested, so the keys and values arrays
// must begin at least 24 bytes after `address`.
bool ValidateMapPointer(const void* address, ValidationContext* context) {
  const uint64_t at = AddressOf(address);
  if (!internal::ObjectStart(at, 24, context)) return false;
  context->claimed_end = at + 24;
  return true;
}

bool ValidateUnionPointer(const void* address, ValidationContext* context) {
  const uint64_t at = AddressOf(address);
  if (!internal::ObjectStart(at, 16, context)) return false;
  context->claimed_end = at + 16;
  return true;
}

namespace {

uint32_t ReadIndex(const void* field) { return ReadPayload<uint32_t>(AddressOf(field)); }

// Handles, interfaces, remotes and receivers all begin with their index word, so this one test
// serves the four public checks.
bool CheckNotEmpty(const void* field, int32_t field_number, ValidationContext* context) {
  if (ReadIndex(field) == kInvalidHandleIndex) {
    ReportNullMemberError(context, kErrorUnexpectedNull, field_number);
    return false;
  }
  return true;
}

// Remotes and receivers draw on the same set of endpoint claims: a receiver that names an index
// already taken by a remote is refused.
bool ClaimEndpoint(const void* field, ValidationContext* context) {
  const uint32_t index = ReadIndex(field);
  // An empty field passes here. A non-nullable field is caught only by the matching CheckNotEmpty
  // wrapper, which the validator calls separately.
  if (index == kInvalidHandleIndex) return true;
  if (!context->ClaimEndpointIndex(index)) {
    ReportValidationError(context, kErrorIllegalRange,
                          "associated endpoint index out of range or already claimed");
    return false;
  }
  return true;
}

}  // namespace

bool CheckHandleNotInvalid(const void* field, int32_t field_number, ValidationContext* context) {
  return CheckNotEmpty(field, field_number, context);
}

bool CheckInterfaceNotInvalid(const void* field, int32_t field_number, ValidationContext* context) {
  return CheckNotEmpty(field, field_number, context);
}

// Handle claims are kept apart from endpoint claims, so index 0 may appear once as a handle and
// once as an endpoint in the same message.
bool ClaimHandle(const void* field, ValidationContext* context) {
  const uint32_t index = ReadIndex(field);
  if (index == kInvalidHandleIndex) return true;
  if (!context->ClaimHandleIndex(index)) {
    ReportValidationError(context, kErrorIllegalRange,
                          "handle index out of range or already claimed");
    return false;
  }
  return true;
}

bool CheckAssociatedInterfaceNotInvalid(const void* field, int32_t field_number,
                                        ValidationContext* context) {
  return CheckNotEmpty(field, field_number, context);
}

bool ClaimAssociatedInterface(const void* field, ValidationContext* context) {
  return ClaimEndpoint(field, context);
}

bool CheckAssociatedReceiverNotInvalid(const void* field, int32_t field_number,
                                       ValidationContext* context) {
  return CheckNotEmpty(field, field_number, context);
}

bool ClaimAssociatedReceiver(const void* field, ValidationContext* context) {
  return ClaimEndpoint(field, context);
}

bool IsInterfaceSet(const void* element) { return ReadIndex(element) != kInvalidHandleIndex; }

namespace {

void FormatTwo(std::string* out, const char* format, uint32_t a, uint32_t b) {
  char buffer[160];
  // snprintf returns the length the full text would have had. For 200 characters the buffer holds
  // 159 and a terminator, so the length is cut to 159; a negative result gives an empty text.
  const int n = std::snprintf(buffer, sizeof(buffer), format, a, b);
  out->assign(buffer, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof(buffer) - 1));
}

}  // namespace

void FormatCountMismatchText(std::string* out, const char* format, uint32_t actual,
                             uint32_t expected) {
  FormatTwo(out, format, actual, expected);
}

void FormatNullElementText(std::string* out, const char* format, uint32_t count, uint32_t index) {
  FormatTwo(out, format, count, index);
}

}  // namespace ipc::bindings
