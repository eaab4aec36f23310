// Descriptor rows: every validator of a payload shape is one row, and one interpreter runs them.
//
// Rows name one another (a struct's pointer field names its target's row, an array row its
// element's row). The registry resolves each name once, at its first use, and keeps the answer in
// the reference; a name no registered table defines ends the process with that name.
//
// Tables of rows are written by the bindings generator from the definition files; the few rows the
// generic validators need themselves are in builtin_rows.cc.
#ifndef BRONTILE_IPC_BINDINGS_VALIDATION_ROWS_H_
#define BRONTILE_IPC_BINDINGS_VALIDATION_ROWS_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings {

enum class RowKind : uint8_t {
  kStruct,   // a struct validator
  kUnion,    // a union validator
  kArray,    // an array validator
  kMap,      // a map validator
  kRef,      // a pointer-field validator: follows a pointer to a struct
  kEnum,     // an enum check
  kPending,  // a name whose shape comes later: refuses any non-null target with error 2
};

const char* RowKindName(RowKind kind);

// What the registry holds for one name.
inline constexpr uint32_t kNoEnumSpan = 0xFFFFFFFF;

struct RowEntry {
  RowKind kind;
  // For an array of numbers, the element width (1, 2, 4 or 8); 0 for every other row.
  uint8_t number_width;
  // For an enum of one range: its lowest value and high - low (a value v is accepted when
  // v - low <= span, unsigned); kNoEnumSpan otherwise.
  uint32_t enum_low;
  uint32_t enum_span;
  const void* row;  // the StructRow, UnionRow, ... of that kind
  const char* name;
};

// A reference to another row by name.
struct RowRef {
  const char* name = nullptr;
  mutable std::atomic<const RowEntry*> resolved{nullptr};
};

// Elements of an array row.
enum class ElementKind : uint8_t {
  kInt8,           // signed bytes, also the characters of strings
  kUint8,          // bytes
  k16Bit,          // unsigned 16-bit, also UTF-16 code units
  k32Bit,          // 32-bit integers and enums
  kFloat,          // 32-bit floats
  k64Bit,          // 64-bit integers
  kDouble,         // 64-bit floats
  kString,         // pointers to character arrays
  kByteArray,      // pointers to byte arrays
  kStructPointer,  // pointers to structs of the target row (first form)
  kRefPointer,     // pointers checked by the target pointer-field validator (second form)
  kInterface,      // 8-byte interfaces
  kHandle,         // 4-byte handles
  kUnion,          // inline unions of the target row
  kOutsideUnion,   // inline unions of an outside union type (the target row); a null element has
                   // a text of its own (kNullUnionElementFormat)
  kArray,          // pointers to arrays of the target row, checked with the element params
  kBit,            // booleans packed eight to a byte, lowest bit first
};

enum class FieldKind : uint8_t {
  kStructPointer,  // pointer to a struct of the target row (struct or pending)
  kRefPointer,     // pointer handed, by the field's address, to the target pointer-field validator
  kArrayPointer,   // pointer to an array of the target row, checked with `params`
  kMapPointer,     // pointer to a map of the target row, checked with `params`
  kUnionPointer,   // pointer to a union of the target row
  kInlineUnion,    // 16-byte union of the target row
  kHandle,
  kInterface,
  kAssociatedRemote,
  kAssociatedReceiver,
  kEnum,  // 32-bit enum checked by the target enum row
};

inline constexpr int32_t kNoFieldNumber = -1;

struct FieldRow {
  FieldKind kind;
  uint32_t offset;
  int32_t number;  // the field number a null report gives; kNoFieldNumber for none
  bool nullable;
  uint32_t min_version;               // checked only when the received version is at least this
  const ArrayValidateParams* params;  // arrays and maps; null means DefaultArrayParams
  RowRef target;
  // The interpreter's shortcut for this field, worked out once its target is resolved (0 until
  // then); see interpreter.cc.
  mutable std::atomic<uint8_t> step{0};
};

struct StructRow {
  const char* name;
  uint32_t size;                // size of the current layout
  StructVersionTable versions;  // count 0 for a struct with one version
  const FieldRow* fields;       // in the order they are checked
  uint32_t field_count;
};

enum class AlternativeKind : uint8_t {
  kAbsent,         // no alternative has this tag
  kPlain,          // a value in the data word, not checked
  kStructPointer,  // pointer to a struct of the target row
  kArrayPointer,   // pointer to an array of the target row, checked with `params`
  kMapPointer,     // pointer to a map of the target row, checked with `params`
  kRefPointer,     // the data word's address handed to the target pointer-field validator
  kHandle,         // a handle in the data word
  kAssociatedRemote,  // an associated remote endpoint in the data word
  kEnum,           // an enum in the low 32 bits of the data word, checked by the target enum row
};

struct UnionAlternative {
  AlternativeKind kind;
  RowRef target;
  const ArrayValidateParams* params = nullptr;  // arrays and maps; null means DefaultArrayParams
};

// Alternative i has tag i.
struct UnionRow {
  const char* name;
  const UnionAlternative* alternatives;
  uint32_t count;
  // `count` slots: the interpreter's shortcut for each alternative, by tag, worked out once its
  // target is resolved (0 until then); see interpreter.cc. Apart from the alternatives, so that an
  // element's tag finds its step with one load.
  std::atomic<uint8_t>* steps;
};

struct ArrayRow {
  const char* name;
  ElementKind element;
  RowRef target;  // pointer and union elements
};

struct MapRow {
  const char* name;
  RowRef keys;  // array rows
  RowRef values;
};

struct RefRow {
  const char* name;
  RowRef target;  // struct row
};

struct EnumRange {
  int32_t low;
  int32_t high;  // inclusive
};

struct EnumRow {
  const char* name;
  const EnumRange* ranges;
  uint32_t count;
};

struct PendingRow {
  const char* name;
  const char* reason;  // e.g. the issue that defines it
};

// Another name of a row: rows with identical bodies share one row.
struct RowAlias {
  const char* name;
  const char* target;
};

template <typename T>
struct RowSpan {
  const T* rows = nullptr;
  uint32_t count = 0;
  const T* begin() const { return rows; }
  const T* end() const { return rows + count; }
};

struct RowTable {
  const char* source;  // where the rows come from, for errors
  RowSpan<StructRow> structs;
  RowSpan<UnionRow> unions;
  RowSpan<ArrayRow> arrays;
  RowSpan<MapRow> maps;
  RowSpan<RefRow> refs;
  RowSpan<EnumRow> enums;
  RowSpan<PendingRow> pending;
  RowSpan<RowAlias> aliases;
};

// Adds a table to the registry. A name defined twice, or a field that does not fit inside its
// struct, ends the process. The built-in table is always present.
void RegisterRowTable(const RowTable* table);

// The row of `name`; null when no table defines it.
const RowEntry* FindRow(std::string_view name);
// The row `ref` names, resolved once; an unknown name ends the process.
const RowEntry* ResolveSlow(const RowRef& ref);
inline const RowEntry* Resolve(const RowRef& ref) {
  const RowEntry* entry = ref.resolved.load(std::memory_order_acquire);
  return entry ? entry : ResolveSlow(ref);
}

// Names of every registered struct row, aliases included, sorted.
std::vector<std::string> RegisteredStructNames();

// --- the interpreter -----------------------------------------------------------------------------

bool RunStructRow(const StructRow& row, const void* address, ValidationContext* context);
bool RunUnionRow(const UnionRow& row, const void* address, ValidationContext* context,
                 bool inlined);
bool RunArrayRow(const ArrayRow& row, const void* address, ValidationContext* context,
                 const ArrayValidateParams* params);
bool RunMapRow(const MapRow& row, const void* address, ValidationContext* context,
               const ArrayValidateParams* params);
bool RunRefRow(const RefRow& row, const void* field, ValidationContext* context);
bool RunEnumRow(const EnumRow& row, int32_t value, ValidationContext* context);

// A struct validator found by name: struct and pending rows.
class StructValidator {
 public:
  StructValidator() = default;
  explicit StructValidator(const RowEntry* entry) : entry_(entry) {}
  explicit operator bool() const { return entry_ != nullptr; }
  const char* name() const { return entry_ ? entry_->name : ""; }
  bool operator()(const void* address, ValidationContext* context) const;

 private:
  const RowEntry* entry_ = nullptr;
};

// The struct validator registered under `name`; empty when there is none.
StructValidator FindValidator(std::string_view name);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_VALIDATION_ROWS_H_
