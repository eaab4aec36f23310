// The names of the hand-written generic array validators, so that rows can name them. Every other
// row comes from the definition files (ipc/bindings/defs/) through the generator.
#include "ipc/bindings/validation/generic_validators.h"
#include "ipc/bindings/validation/rows.h"

namespace ipc::bindings {

namespace {

const ArrayRow kArrays[] = {
    {"ValidateInt8Array", ElementKind::kInt8, {}},
    {"ValidateUint8Array", ElementKind::kUint8, {}},
    {"Validate16BitArray", ElementKind::k16Bit, {}},
    {"Validate32BitArray", ElementKind::k32Bit, {}},
    {"ValidateFloatArray", ElementKind::kFloat, {}},
    {"Validate64BitArray", ElementKind::k64Bit, {}},
    {"ValidateDoubleArray", ElementKind::kDouble, {}},
    {"ValidateStringArray", ElementKind::kString, {}},
    {"ValidateArrayOfByteArrays", ElementKind::kByteArray, {}},
    {"ValidateInterfaceArray", ElementKind::kInterface, {}},
    {"ValidateHandleArray", ElementKind::kHandle, {}},
};

const RowTable kBuiltinTable = {
    "ipc/bindings/validation/builtin_rows.cc", {}, {}, {kArrays, 11}, {}, {}, {}, {}, {},
};

}  // namespace

const RowTable* BuiltinRowTable() { return &kBuiltinTable; }

}  // namespace ipc::bindings
