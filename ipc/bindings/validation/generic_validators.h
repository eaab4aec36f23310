// The validators every generated validator calls: arrays by element width, arrays of strings, of
// byte arrays, of pointers, of interfaces, handles and unions, maps, the pointer checks, the
// dynamic value union and the small wrapper structs.
//
// Every validator accepts a null address; whether null is allowed is decided by its caller (a
// field) or by the params (an array element). False means exactly one error was reported.
#ifndef BRONTILE_IPC_BINDINGS_VALIDATION_GENERIC_VALIDATORS_H_
#define BRONTILE_IPC_BINDINGS_VALIDATION_GENERIC_VALIDATORS_H_

#include <cstdint>

#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings {

// Largest element count of an array of `width`-byte elements: floor((2^32 - 1 - 8) / width).
constexpr uint32_t ArrayCountLimit(uint32_t width) { return (0xFFFFFFFFu - 8u) / width; }

// The array header check: alignment (1), start inside the data (2), count and byte size (4),
// expected count (4 with a text), end inside the data (2); then claims the whole byte size. On
// success `*count` is the element count. A null array is accepted with count 0.
bool ValidateArrayHeader(const void* array, uint32_t width, const ArrayValidateParams* params,
                         ValidationContext* context, uint32_t* count);

// Arrays of numbers. With an enum check in the params every element is passed to it: 8- and 16-bit
// values sign- or zero-extended as their type is, floats truncated toward zero and saturated (NaN
// is 0), 64-bit values by their low 32 bits.
bool ValidateInt8Array(const void* array, ValidationContext* context,
                       const ArrayValidateParams* params);
bool ValidateUint8Array(const void* array, ValidationContext* context,
                        const ArrayValidateParams* params);
bool Validate16BitArray(const void* array, ValidationContext* context,
                        const ArrayValidateParams* params);
bool Validate32BitArray(const void* array, ValidationContext* context,
                        const ArrayValidateParams* params);
bool ValidateFloatArray(const void* array, ValidationContext* context,
                        const ArrayValidateParams* params);
bool Validate64BitArray(const void* array, ValidationContext* context,
                        const ArrayValidateParams* params);
// 64-bit floats; an enum check sees each truncated toward zero (saturated, NaN as 0).
bool ValidateDoubleArray(const void* array, ValidationContext* context,
                         const ArrayValidateParams* params);

// Booleans packed eight to a byte: count at most 0xFFFFFFF8 and a byte size of at least
// 8 + (count + 7) / 8 (4 for either); with an enum check each bit is passed to it as 0 or 1.
bool ValidatePackedBitArray(const void* array, ValidationContext* context,
                            const ArrayValidateParams* params);

// The value a float element gives an enum check.
int32_t SaturatingTruncate(float value);
int32_t SaturatingTruncate(double value);

// Arrays of pointers to strings or byte arrays; each target is checked with the element params.
bool ValidateStringArray(const void* array, ValidationContext* context,
                         const ArrayValidateParams* params);
bool ValidateArrayOfByteArrays(const void* array, ValidationContext* context,
                               const ArrayValidateParams* params);
// Interfaces: an empty element is error 6 unless null elements are allowed; each is claimed.
bool ValidateInterfaceArray(const void* array, ValidationContext* context,
                            const ArrayValidateParams* params);
// Handles, the same way.
bool ValidateHandleArray(const void* array, ValidationContext* context,
                         const ArrayValidateParams* params);

// Element callbacks of the pointer and union arrays: `row` is the element's row.
using TargetCheck = bool (*)(const void* row, const void* target, ValidationContext* context);
using UnionCheck = bool (*)(const void* row, const void* element, ValidationContext* context,
                            bool inlined);

// Pointers to structs, first form: the depth is raised around each element's struct check.
bool ValidateStructPointerArray(const void* array, ValidationContext* context,
                                const ArrayValidateParams* params, TargetCheck check,
                                const void* row);
// Second form: each element's address goes to its pointer-field validator.
bool ValidateRefPointerArray(const void* array, ValidationContext* context,
                             const ArrayValidateParams* params, TargetCheck check, const void* row);
// Inline unions: an element of size 0 is error 8 unless null elements are allowed, reported with
// `null_element_format` (see FormatNullElementText).
bool ValidateUnionArray(const void* array, ValidationContext* context,
                        const ArrayValidateParams* params, UnionCheck check, const void* row,
                        const char* null_element_format = kNullElementFormat);

// Array or map check of a map: `params` of the map, `params->key_params` for the keys,
// `params->element_params` for the values (null params are DefaultArrayParams).
using ArrayCheck = bool (*)(const void* row, const void* array, ValidationContext* context,
                            const ArrayValidateParams* params);
bool ValidateMap(const void* map, ValidationContext* context, const ArrayValidateParams* params,
                 ArrayCheck keys, const void* keys_row, ArrayCheck values, const void* values_row);

// The pointer rules. `CheckPointerOffset`: nesting not deeper than the limit (18) and a sound
// offset (7); the target is the caller's to check.
bool CheckPointerOffset(const void* field, ValidationContext* context);
// The target of a checked pointer field; null for offset 0.
const void* PointerTarget(const void* field);
// Raises the depth, checks it (18) and the offset (7), runs `check` on the target and lowers the
// depth again, whatever the outcome.
bool FollowStructPointer(const void* field, ValidationContext* context, TargetCheck check,
                         const void* row);

// The dynamic value union, its maps and the small wrapper structs are defined in
// ipc/bindings/defs/dynamic_values.toml; their functions are declared in "ipc/bindings/validators.h".

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_VALIDATION_GENERIC_VALIDATORS_H_
