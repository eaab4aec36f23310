// Rows of the generic layer: the generic array validators under their names, the dynamic value
// union with its dictionary and list structs, the two string-keyed maps and the small wrapper
// structs.
#include "ipc/bindings/validation/generic_validators.h"
#include "ipc/bindings/validation/rows.h"

namespace ipc::bindings {

const ArrayValidateParams ValueMapParams = {0, 0, &StringArrayParams, &DefaultArrayParams, nullptr};

namespace {

const FieldRow kHandleAt8[] = {
    {FieldKind::kHandle, 8, 1, false, 0, nullptr, {}},
};
const FieldRow kBytesAt8[] = {
    {FieldKind::kArrayPointer, 8, 1, false, 0, nullptr, {"ValidateUint8Array"}},
};
const FieldRow kString16At8[] = {
    {FieldKind::kArrayPointer, 8, 1, false, 0, nullptr, {"Validate16BitArray"}},
};
const FieldRow kValueMapAt8[] = {
    {FieldKind::kMapPointer, 8, 1, false, 0, &ValueMapParams, {"ValidateStringKeyedValueMap"}},
};
const FieldRow kValueListAt8[] = {
    {FieldKind::kArrayPointer, 8, 1, false, 0, nullptr, {"ValidateValueUnionArray"}},
};

const StructRow kStructs[] = {
    {"ValidateBoxedStruct16", 16, {}, nullptr, 0},
    {"ValidateBoxedStruct24", 24, {}, nullptr, 0},
    {"ValidateHandleStruct16", 16, {}, kHandleAt8, 1},
    {"ValidateBoxedString", 16, {}, kBytesAt8, 1},
    {"ValidateString16Struct", 16, {}, kString16At8, 1},
    {"ValidateValueMapStruct", 16, {}, kValueMapAt8, 1},
    // The list alternative of a value: a struct around an array of values.
    {"ValidateValueListStruct", 16, {}, kValueListAt8, 1},
};

const UnionAlternative kValueAlternatives[] = {
    {AlternativeKind::kPlain, {}},
    {AlternativeKind::kPlain, {}},
    {AlternativeKind::kPlain, {}},
    {AlternativeKind::kPlain, {}},
    {AlternativeKind::kArrayPointer, {"ValidateInt8Array"}},
    {AlternativeKind::kArrayPointer, {"ValidateUint8Array"}},
    {AlternativeKind::kStructPointer, {"ValidateValueMapStruct"}},
    {AlternativeKind::kStructPointer, {"ValidateValueListStruct"}},
};

const UnionRow kUnions[] = {
    {"ValidateValueUnion", kValueAlternatives, 8},
};

const ArrayRow kArrays[] = {
    {"ValidateInt8Array", ElementKind::kInt8, {}},
    {"ValidateUint8Array", ElementKind::kUint8, {}},
    {"Validate16BitArray", ElementKind::k16Bit, {}},
    {"Validate32BitArray", ElementKind::k32Bit, {}},
    {"ValidateFloatArray", ElementKind::kFloat, {}},
    {"Validate64BitArray", ElementKind::k64Bit, {}},
    {"ValidateStringArray", ElementKind::kString, {}},
    {"ValidateArrayOfByteArrays", ElementKind::kByteArray, {}},
    {"ValidateInterfaceArray", ElementKind::kInterface, {}},
    {"ValidateHandleArray", ElementKind::kHandle, {}},
    {"ValidateValueUnionArray", ElementKind::kUnion, {"ValidateValueUnion"}},
};

const MapRow kMaps[] = {
    {"ValidateStringKeyedValueMap", {"ValidateStringArray"}, {"ValidateValueUnionArray"}},
    {"ValidateStringToStringMap", {"ValidateStringArray"}, {"ValidateStringArray"}},
};

const RowAlias kAliases[] = {
    {"ValidateBoxedStruct16B", "ValidateBoxedStruct16"},
    {"ValidateHandleStruct16B", "ValidateHandleStruct16"},
    {"ValidateHandleStruct16C", "ValidateHandleStruct16"},
    {"ValidateString16StructB", "ValidateString16Struct"},
};

template <typename T, size_t N>
constexpr RowSpan<T> Span(const T (&rows)[N]) {
  return {rows, static_cast<uint32_t>(N)};
}

const RowTable kBuiltinTable = {
    "ipc/bindings/validation/builtin_rows.cc",
    Span(kStructs),
    Span(kUnions),
    Span(kArrays),
    Span(kMaps),
    {},
    {},
    {},
    Span(kAliases),
};

}  // namespace

const RowTable* BuiltinRowTable() { return &kBuiltinTable; }

bool ValidateValueUnion(const void* value, ValidationContext* context, bool inlined) {
  return RunUnionRow(kUnions[0], value, context, inlined);
}

bool ValidateValueUnionArray(const void* array, ValidationContext* context,
                             const ArrayValidateParams* params) {
  return RunArrayRow(kArrays[10], array, context, params);
}

bool ValidateStringKeyedValueMap(const void* map, ValidationContext* context,
                                 const ArrayValidateParams* params) {
  return RunMapRow(kMaps[0], map, context, params);
}

bool ValidateStringToStringMap(const void* map, ValidationContext* context,
                               const ArrayValidateParams* params) {
  return RunMapRow(kMaps[1], map, context, params);
}

bool ValidateBoxedStruct16(const void* data, ValidationContext* context) {
  return RunStructRow(kStructs[0], data, context);
}
bool ValidateBoxedStruct16B(const void* data, ValidationContext* context) {
  return RunStructRow(kStructs[0], data, context);
}
bool ValidateBoxedStruct24(const void* data, ValidationContext* context) {
  return RunStructRow(kStructs[1], data, context);
}
bool ValidateHandleStruct16(const void* data, ValidationContext* context) {
  return RunStructRow(kStructs[2], data, context);
}
bool ValidateHandleStruct16B(const void* data, ValidationContext* context) {
  return RunStructRow(kStructs[2], data, context);
}
bool ValidateHandleStruct16C(const void* data, ValidationContext* context) {
  return RunStructRow(kStructs[2], data, context);
}
bool ValidateBoxedString(const void* data, ValidationContext* context) {
  return RunStructRow(kStructs[3], data, context);
}
bool ValidateString16Struct(const void* data, ValidationContext* context) {
  return RunStructRow(kStructs[4], data, context);
}
bool ValidateString16StructB(const void* data, ValidationContext* context) {
  return RunStructRow(kStructs[4], data, context);
}
bool ValidateValueMapStruct(const void* data, ValidationContext* context) {
  return RunStructRow(kStructs[5], data, context);
}

}  // namespace ipc::bindings
