// The state one received message is validated against, and the message-layer primitives that
// validators call to check and claim struct headers, maps, unions, handles and endpoints.
//
// Wire format in brief (all little-endian, every object 8-aligned from the start of the data):
//   struct  {u32 size including the header, u32 version} then its fields
//   pointer u64 offset from the pointer field itself; 0 is null
//   array   {u32 byte size including the header, u32 count} then the packed elements
//   union   16 bytes {u32 size (0 = null), u32 tag, u64 data}
//   map     pointer to a 24-byte struct {24, 0} with pointers to the keys and the values arrays
//   handle  u32 index into the message's handle list; 0xFFFFFFFF is empty
//
// Objects are visited depth first in field order and each must begin at or after the end of the
// object claimed before it, so overlapping objects and backward pointers are refused.
//
// Every check returns true to go on. On false it has reported exactly one error into the context
// and the caller returns false at once.
#ifndef BRONTILE_IPC_BINDINGS_VALIDATION_VALIDATION_CONTEXT_H_
#define BRONTILE_IPC_BINDINGS_VALIDATION_VALIDATION_CONTEXT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ipc::bindings {

// The numbered validation errors.
enum ValidationError : int32_t {
  kValidationOk = 0,
  kErrorMisaligned = 1,         // an object does not start at an 8-byte boundary
  kErrorIllegalRange = 2,       // before the claimed end, past the data end, wraps, or too small
  kErrorMapHeader = 3,          // a map struct's header is not exactly {24, 0}
  kErrorArrayHeader = 4,        // count over the limit, byte size too small, or a count mismatch
  kErrorInterfaceElement = 6,   // an element of an interface array holds no handle
  kErrorIllegalPointer = 7,     // a pointer offset has upper bits set or wraps
  kErrorUnexpectedNull = 8,     // an empty non-nullable field or array element
  kErrorMapCountMismatch = 14,  // keys and values counts differ
  kErrorUnknownUnionTag = 15,
  kErrorUnknownEnumValue = 16,
  kErrorDeserialization = 17,  // raised by stubs: validated bytes that could not be read
  kErrorMaxRecursion = 18,     // nesting deeper than kMaxValidationDepth
};

// A short text for an error code, e.g. "bad pointer offset".
const char* ValidationErrorName(int32_t code);

// Structs entered through pointers on one path; one more is refused.
inline constexpr int32_t kMaxValidationDepth = 200;

// The empty value of a handle, interface or endpoint field.
inline constexpr uint32_t kInvalidHandleIndex = 0xFFFFFFFFu;

class ValidationContext {
 public:
  // `data` .. `data + size` is the message data; nothing of it is claimed yet. `handle_count` and
  // `endpoint_count` are the lengths of the message's handle and associated-endpoint lists.
  ValidationContext(const void* data, size_t size, uint32_t handle_count = 0,
                    uint32_t endpoint_count = 0);

  ValidationContext(const ValidationContext&) = delete;
  ValidationContext& operator=(const ValidationContext&) = delete;

  // First byte not yet claimed. The message layer may set it past its own header before the payload
  // is validated; afterwards only the checks move it, and only forward.
  uint64_t claimed_end;
  // One past the last byte of the message data.
  uint64_t data_end;
  // Structs entered through pointers on the current path.
  int32_t depth = 0;

  uint64_t data_begin() const { return data_begin_; }

  // The first error reported, with its field number (-1 when it has none) and text.
  int32_t error() const { return error_; }
  int32_t error_field() const { return error_field_; }
  const std::string& error_text() const { return error_text_; }
  // Reports received; a validator that failed leaves exactly one.
  int report_count() const { return report_count_; }

  // Claim state, for the primitives below.
  bool ClaimHandleIndex(uint32_t index);
  bool ClaimEndpointIndex(uint32_t index);

 private:
  friend void ReportValidationError(ValidationContext*, int32_t, const char*);
  friend void ReportNullMemberError(ValidationContext*, int32_t, int32_t);

  void Record(int32_t code, int32_t field, const char* text);

  uint64_t data_begin_;
  std::vector<bool> handles_claimed_;
  std::vector<bool> endpoints_claimed_;
  int32_t error_ = kValidationOk;
  int32_t error_field_ = -1;
  std::string error_text_;
  int report_count_ = 0;
};

// The constant record that says how an array, string or map is checked.
struct ArrayValidateParams {
  uint32_t expected_count;                // 0 = any count
  uint8_t elements_nullable;              // 1 when pointer, union or interface elements may be null
  const ArrayValidateParams* key_params;  // maps: the keys array
  const ArrayValidateParams* element_params;  // each element's own array, or a map's values array
  bool (*enum_check)(int32_t value, ValidationContext* context);  // reports 16 itself
};

// Any count, no null elements, no enum check.
extern const ArrayValidateParams DefaultArrayParams;
// Arrays of strings: any count, no null elements, each string checked with DefaultArrayParams.
extern const ArrayValidateParams StringArrayParams;

// Unaligned-safe reads of the payload; the caller has already checked the bytes are inside the
// data.
template <typename T>
inline T ReadPayload(uint64_t address) {
  T value;
  std::memcpy(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof(T));
  return value;
}
inline uint64_t AddressOf(const void* p) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}
inline const void* PointerAt(uint64_t address) {
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

// --- message-layer primitives
// ---------------------------------------------------------------------

// `address` non-null: 8-aligned (else 1), inside the data at or after the claimed end, size word at
// least `expected_size` and the whole struct inside the data (else 2). Claims the struct.
bool ValidateStructHeader(const void* address, uint32_t expected_size, ValidationContext* context);

// One known version of a versioned struct and its size; tables are in increasing version order
// and start at version 0.
struct StructVersionSize {
  uint32_t version;
  uint32_t size;
};
struct StructVersionTable {
  uint32_t count;
  const StructVersionSize* entries;
};
// A known version must come with exactly its size; a version between or beyond the known ones needs
// at least the size of the newest known version below it. Failures are 1 or 2 as above.
bool ValidateVersionedStructHeader(const void* address, const StructVersionTable& versions,
                                   ValidationContext* context);

// The 24 bytes of a map struct, before the caller tests its header; 1 or 2 as above.
bool ValidateMapPointer(const void* address, ValidationContext* context);
// The 16 bytes of a union reached through a pointer; 1 or 2 as above.
bool ValidateUnionPointer(const void* address, ValidationContext* context);

// Error 8 with `field_number` when the field holds no handle.
bool CheckHandleNotInvalid(const void* field, int32_t field_number, ValidationContext* context);
bool CheckInterfaceNotInvalid(const void* field, int32_t field_number, ValidationContext* context);
// An empty field passes; otherwise the index must lie in the handle list and not be claimed yet
// (else 2). Used for handles and for the pipe handle of interfaces.
bool ClaimHandle(const void* field, ValidationContext* context);
// Associated endpoints: an 8-byte remote field {u32 index, u32 version}, a 4-byte receiver field.
bool CheckAssociatedInterfaceNotInvalid(const void* field, int32_t field_number,
                                        ValidationContext* context);
bool ClaimAssociatedInterface(const void* field, ValidationContext* context);
bool CheckAssociatedReceiverNotInvalid(const void* field, int32_t field_number,
                                       ValidationContext* context);
bool ClaimAssociatedReceiver(const void* field, ValidationContext* context);
// True when the interface element holds a handle; reports nothing.
bool IsInterfaceSet(const void* element);

// Records a failure; `text` may be null.
void ReportValidationError(ValidationContext* context, int32_t code, const char* text);
// Records an unexpected null in field `field_number` (code is 8).
void ReportNullMemberError(ValidationContext* context, int32_t code, int32_t field_number);

// Texts of array errors; `format` takes the two numbers in the order given.
void FormatCountMismatchText(std::string* out, const char* format, uint32_t actual,
                             uint32_t expected);
void FormatNullElementText(std::string* out, const char* format, uint32_t count, uint32_t index);

inline constexpr char kCountMismatchFormat[] = "array has %u elements, %u expected";
inline constexpr char kNullElementFormat[] = "array of %u elements holds an invalid element at %u";
// The null element of an array of inline unions of an outside union type.
inline constexpr char kNullUnionElementFormat[] = "union array of %u elements holds a null union at %u";

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_VALIDATION_VALIDATION_CONTEXT_H_
