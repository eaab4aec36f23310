// The one interpreter of validator rows.
#include <string>

#include "base/logging.h"
#include "ipc/bindings/validation/checks_inl.h"
#include "ipc/bindings/validation/generic_validators.h"
#include "ipc/bindings/validation/rows.h"

namespace ipc::bindings {

namespace {

using internal::DepthWithinLimit;
using internal::OrDefault;
using internal::ReadOffset;

// Out of line, so that no log message is built in the frames of the hot functions.
[[noreturn, gnu::noinline, gnu::cold]] void BadKind(const char* what) {
  LOG(FATAL) << "a validator row holds an unknown " << what;
  __builtin_unreachable();
}

[[noreturn, gnu::noinline, gnu::cold]] void WrongKind(const RowEntry* entry, const char* wanted) {
  LOG(FATAL) << "validator row " << entry->name << " is a " << RowKindName(entry->kind)
             << " where a " << wanted << " is expected";
  __builtin_unreachable();
}

[[gnu::noinline, gnu::cold]] bool RefusePending(const PendingRow& row, ValidationContext* context) {
  const std::string text = std::string(row.name) + " is not defined yet (" + row.reason + ")";
  ReportValidationError(context, kErrorIllegalRange, text.c_str());
  return false;
}

bool RunPendingRow(const PendingRow& row, const void* address, ValidationContext* context) {
  return address == nullptr || RefusePending(row, context);
}

// A struct-shaped target: a struct or a pending row.
bool RunStructLike(const RowEntry* entry, const void* address, ValidationContext* context) {
  switch (entry->kind) {
    case RowKind::kStruct:
      return RunStructRow(*static_cast<const StructRow*>(entry->row), address, context);
    case RowKind::kPending:
      return RunPendingRow(*static_cast<const PendingRow*>(entry->row), address, context);
    default:
      WrongKind(entry, "struct");
  }
}

// A pointer-field validator: a ref row, or a pending row standing for one.
bool RefTarget(const void* entry, const void* field, ValidationContext* context) {
  const auto* e = static_cast<const RowEntry*>(entry);
  switch (e->kind) {
    case RowKind::kRef:
      return RunRefRow(*static_cast<const RefRow*>(e->row), field, context);
    case RowKind::kPending:
      return CheckPointerOffset(field, context) &&
             RunPendingRow(*static_cast<const PendingRow*>(e->row), PointerTarget(field), context);
    default:
      WrongKind(e, "pointer-field validator");
  }
}

bool UnionTarget(const void* entry, const void* element, ValidationContext* context, bool inlined) {
  const auto* e = static_cast<const RowEntry*>(entry);
  switch (e->kind) {
    case RowKind::kUnion:
      return RunUnionRow(*static_cast<const UnionRow*>(e->row), element, context, inlined);
    case RowKind::kPending:
      if (inlined && ReadPayload<uint32_t>(AddressOf(element)) == 0) return true;
      return RunPendingRow(*static_cast<const PendingRow*>(e->row), element, context);
    default:
      WrongKind(e, "union");
  }
}

// Arrays and maps both take params; a pending row refuses anything non-null.
[[gnu::always_inline]] inline bool ArrayTarget(const void* entry, const void* array,
                                               ValidationContext* context,
                                               const ArrayValidateParams* params) {
  const auto* e = static_cast<const RowEntry*>(entry);
  switch (e->kind) {
    case RowKind::kArray:
      return RunArrayRow(*static_cast<const ArrayRow*>(e->row), array, context, params);
    case RowKind::kMap:
      return RunMapRow(*static_cast<const MapRow*>(e->row), array, context, params);
    case RowKind::kPending:
      return RunPendingRow(*static_cast<const PendingRow*>(e->row), array, context);
    default:
      WrongKind(e, "array or map");
  }
}

// Whether ArrayTarget takes a null target: every kind it runs does.
inline bool AcceptsNull(const RowEntry* entry) {
  return entry->kind == RowKind::kArray || entry->kind == RowKind::kMap ||
         entry->kind == RowKind::kPending;
}

// A pointer to an array, string or map: null test, depth and offset, then the target's check.
[[gnu::always_inline]] inline bool FollowArrayPointer(const void* field, bool nullable,
                                                      int32_t number, const RowRef& target,
                                                      const ArrayValidateParams* params,
                                                      ValidationContext* context) {
  const uint64_t at = AddressOf(field);
  if (!nullable && ReadOffset(at) == 0) return internal::FailNullMember(context, number);
  if (!internal::CheckOffset(at, context)) return false;
  const RowEntry* entry = Resolve(target);
  const uint64_t array = internal::TargetOf(at);
  // The null test above passed, and every array, map and pending target takes a null.
  if (array == 0 && AcceptsNull(entry)) return true;
  params = OrDefault(params);
  // Arrays of numbers without an enum check need only their header check.
  if (entry->number_width != 0 && params->enum_check == nullptr) {
    uint32_t count;
    const uint8_t width = entry->number_width;
    if (width == 1) return internal::ArrayHeader<1>(array, params, context, &count);
    if (width == 2) return internal::ArrayHeader<2>(array, params, context, &count);
    if (width == 4) return internal::ArrayHeader<4>(array, params, context, &count);
    return internal::ArrayHeader<8>(array, params, context, &count);
  }
  return ArrayTarget(entry, PointerAt(array), context, params);
}

// A pointer to a struct of the `target` row.
[[gnu::always_inline]] inline bool FollowStructField(uint64_t field, const RowEntry* target,
                                                     ValidationContext* context) {
  if (target->kind == RowKind::kStruct) {
    const auto& row = *static_cast<const StructRow*>(target->row);
    return internal::FollowStruct(
        field, context, [&](uint64_t at) { return RunStructRow(row, PointerAt(at), context); });
  }
  return internal::FollowStruct(
      field, context, [&](uint64_t at) { return RunStructLike(target, PointerAt(at), context); });
}

[[gnu::always_inline]] inline bool RunField(const FieldRow& f, uint64_t base,
                                            ValidationContext* context) {
  const void* field = PointerAt(base + f.offset);
  // The common kinds first, each on a branch of its own (one indirect jump for every kind
  // predicts badly).
  if (f.kind == FieldKind::kArrayPointer) [[likely]] {
    return FollowArrayPointer(field, f.nullable, f.number, f.target, f.params, context);
  }
  if (f.kind == FieldKind::kStructPointer) {
    if (!f.nullable && ReadOffset(AddressOf(field)) == 0) {
      return internal::FailNullMember(context, f.number);
    }
    return FollowStructField(AddressOf(field), Resolve(f.target), context);
  }
  if (f.kind == FieldKind::kEnum) {
    const RowEntry* e = Resolve(f.target);
    const uint32_t value = ReadPayload<uint32_t>(AddressOf(field));
    if (e->enum_span != kNoEnumSpan) {
      return value - e->enum_low <= e->enum_span || internal::Fail(context, kErrorUnknownEnumValue);
    }
    if (e->kind != RowKind::kEnum) WrongKind(e, "enum");
    return RunEnumRow(*static_cast<const EnumRow*>(e->row), static_cast<int32_t>(value), context);
  }
  switch (f.kind) {
    case FieldKind::kStructPointer:
    case FieldKind::kEnum:
      break;  // above
    case FieldKind::kRefPointer:
      if (ReadOffset(AddressOf(field)) == 0 && !f.nullable) {
        ReportNullMemberError(context, kErrorUnexpectedNull, f.number);
        return false;
      }
      return RefTarget(Resolve(f.target), field, context);
    case FieldKind::kArrayPointer:
    case FieldKind::kMapPointer:
      return FollowArrayPointer(field, f.nullable, f.number, f.target, f.params, context);
    case FieldKind::kUnionPointer:
      if (ReadOffset(AddressOf(field)) == 0 && !f.nullable) {
        ReportNullMemberError(context, kErrorUnexpectedNull, f.number);
        return false;
      }
      if (!CheckPointerOffset(field, context)) return false;
      return UnionTarget(Resolve(f.target), PointerTarget(field), context, false);
    case FieldKind::kInlineUnion:
      if (!f.nullable && ReadPayload<uint32_t>(AddressOf(field)) == 0) {
        ReportNullMemberError(context, kErrorUnexpectedNull, f.number);
        return false;
      }
      if (!DepthWithinLimit(context)) return false;
      return UnionTarget(Resolve(f.target), field, context, true);
    case FieldKind::kHandle:
      if (!f.nullable && !CheckHandleNotInvalid(field, f.number, context)) return false;
      return ClaimHandle(field, context);
    case FieldKind::kInterface:
      if (!f.nullable && !CheckInterfaceNotInvalid(field, f.number, context)) return false;
      return ClaimHandle(field, context);
    case FieldKind::kAssociatedRemote:
      if (!f.nullable && !CheckAssociatedInterfaceNotInvalid(field, f.number, context)) {
        return false;
      }
      return ClaimAssociatedInterface(field, context);
    case FieldKind::kAssociatedReceiver:
      if (!f.nullable && !CheckAssociatedReceiverNotInvalid(field, f.number, context)) {
        return false;
      }
      return ClaimAssociatedReceiver(field, context);
  }
  BadKind("kind");
}

}  // namespace

const char* RowKindName(RowKind kind) {
  switch (kind) {
    case RowKind::kStruct:
      return "struct";
    case RowKind::kUnion:
      return "union";
    case RowKind::kArray:
      return "array";
    case RowKind::kMap:
      return "map";
    case RowKind::kRef:
      return "pointer-field validator";
    case RowKind::kEnum:
      return "enum";
    case RowKind::kPending:
      return "pending name";
  }
  return "row";
}

namespace {

// Structs of one layout go through a threaded loop over their fields: each field's common shape
// is worked out once (its step) and every step dispatches to the next field's step itself, so the
// sequence of field kinds is predicted per step rather than at one shared dispatch. The checks
// and their order are RunField's; a step only leaves out the tests whose answer is fixed by the
// field's target.
enum FieldStep : uint8_t {
  kStepUnknown = 0,   // not worked out yet: RunField, then the step is chosen
  kStepGeneric,       // RunField
  kStepNumbers1,      // pointer to an array of numbers without an enum check: the header only
  kStepNumbers2,
  kStepNumbers4,
  kStepNumbers8,
  kStepHeaderStruct,  // pointer to a struct of one layout without fields: the header only
  kStepStruct,        // pointer to a struct row
  kStepEnumSpan,      // an enum of one range
  kStepArray,         // pointer to an array row of other elements
  kStepStructArray,   // pointer to an array of pointers to structs of one struct row
  kStepUnionArray,    // pointer to an array of inline unions of one union row
};

// Chosen only from targets already resolved, so that resolving (and an unknown name's end of the
// process) happens where RunField does it.
void ChooseStep(const FieldRow& f) {
  const RowEntry* e = f.target.resolved.load(std::memory_order_acquire);
  if (e == nullptr) {
    // Handles, interfaces and endpoints name no row.
    if (f.target.name == nullptr) f.step.store(kStepGeneric, std::memory_order_release);
    return;
  }
  uint8_t step = kStepGeneric;
  if (f.kind == FieldKind::kArrayPointer && e->number_width != 0 &&
      OrDefault(f.params)->enum_check == nullptr) {
    switch (e->number_width) {
      case 1:
        step = kStepNumbers1;
        break;
      case 2:
        step = kStepNumbers2;
        break;
      case 4:
        step = kStepNumbers4;
        break;
      default:
        step = kStepNumbers8;
        break;
    }
  } else if (f.kind == FieldKind::kArrayPointer && e->kind == RowKind::kArray) {
    const auto& array = *static_cast<const ArrayRow*>(e->row);
    const RowEntry* element = array.target.resolved.load(std::memory_order_acquire);
    if (element != nullptr && array.element == ElementKind::kStructPointer &&
        element->kind == RowKind::kStruct) {
      step = kStepStructArray;
    } else if (element != nullptr && array.element == ElementKind::kUnion &&
               element->kind == RowKind::kUnion) {
      step = kStepUnionArray;
    } else {
      step = kStepArray;
    }
  } else if (f.kind == FieldKind::kStructPointer && e->kind == RowKind::kStruct) {
    const auto& row = *static_cast<const StructRow*>(e->row);
    step = row.field_count == 0 && row.versions.count == 0 ? kStepHeaderStruct : kStepStruct;
  } else if (f.kind == FieldKind::kEnum && e->enum_span != kNoEnumSpan) {
    step = kStepEnumSpan;
  }
  f.step.store(step, std::memory_order_release);
}

[[gnu::noinline]] bool RunFieldAndChooseStep(const FieldRow& f, uint64_t base,
                                             ValidationContext* context) {
  if (!RunField(f, base, context)) return false;
  ChooseStep(f);
  return true;
}

// FollowArrayPointer for a target known to be an array of `kWidth`-byte numbers.
template <uint32_t kWidth>
[[gnu::always_inline]] inline bool NumbersStep(const FieldRow& f, uint64_t base,
                                               ValidationContext* context) {
  const uint64_t at = base + f.offset;
  if (!f.nullable && ReadOffset(at) == 0) return internal::FailNullMember(context, f.number);
  if (!internal::CheckOffset(at, context)) return false;
  const uint64_t array = internal::TargetOf(at);
  if (array == 0) return true;  // the null test above passed: this one may be null
  uint32_t count;
  return internal::ArrayHeader<kWidth>(array, OrDefault(f.params), context, &count);
}

// The start the array steps share (FollowArrayPointer's null test, depth and offset); false when
// one of them failed, reported.
[[gnu::always_inline]] inline bool ArrayFieldSound(const FieldRow& f, uint64_t field,
                                                   ValidationContext* context) {
  if (!f.nullable && ReadOffset(field) == 0) return internal::FailNullMember(context, f.number);
  return internal::CheckOffset(field, context);
}

// The row a reference resolved before names.
template <typename Row>
const Row& ResolvedRow(const RowRef& ref) {
  return *static_cast<const Row*>(ref.resolved.load(std::memory_order_relaxed)->row);
}

bool RunStructFields(const StructRow& row, uint64_t at, ValidationContext* context);
bool RunUnionElements(const UnionRow& row, const void* array, ValidationContext* context,
                      const ArrayValidateParams* params);

// The struct row's checks on a non-null struct of several versions.
bool RunVersionedStruct(const StructRow& row, uint64_t at, ValidationContext* context) {
  if (!ValidateVersionedStructHeader(PointerAt(at), row.versions, context)) return false;
  const uint32_t version = ReadPayload<uint32_t>(at + 4);
  for (uint32_t i = 0; i < row.field_count; ++i) {
    const FieldRow& f = row.fields[i];
    // Fields a later version added are absent from an older struct.
    if (f.min_version > version) return true;
    if (!RunField(f, at, context)) return false;
  }
  return true;
}

// The struct row's checks on a non-null struct.
bool RunStructFields(const StructRow& row, uint64_t at, ValidationContext* context) {
  if (row.versions.count != 0) return RunVersionedStruct(row, at, context);
  if (!internal::StructHeader(at, row.size, context)) return false;
  static const void* const kSteps[] = {
      &&unknown, &&generic, &&numbers1, &&numbers2, &&numbers4,
      &&numbers8, &&header_struct, &&struct_pointer, &&enum_span, &&array, &&struct_array,
      &&union_array,
  };
  static_assert(sizeof(kSteps) / sizeof(kSteps[0]) == kStepUnionArray + 1);
  const FieldRow* f = row.fields;
  const FieldRow* const end = f + row.field_count;
#define BRONTILE_NEXT_FIELD()                                    \
  do {                                                           \
    if (++f == end) return true;                                 \
    const uint8_t next = f->step.load(std::memory_order_acquire); \
    if (next == kStepHeaderStruct) goto header_struct;           \
    if (next == kStepNumbers1) goto numbers1;                    \
    if (next == kStepEnumSpan) goto enum_span;                   \
    goto* kSteps[next];                                          \
  } while (0)
// Runs of one step (the time stamps of a timing record, say) continue on a plain branch.
#define BRONTILE_NEXT_FIELD_OR(step_value, label)                \
  do {                                                           \
    if (++f == end) return true;                                 \
    const uint8_t next = f->step.load(std::memory_order_acquire); \
    if (next == step_value) goto label;                          \
    goto* kSteps[next];                                          \
  } while (0)
  if (f == end) return true;
  goto* kSteps[f->step.load(std::memory_order_acquire)];
unknown:
  if (!RunFieldAndChooseStep(*f, at, context)) return false;
  BRONTILE_NEXT_FIELD();
generic:
  if (!RunField(*f, at, context)) return false;
  BRONTILE_NEXT_FIELD();
numbers1:
  if (!NumbersStep<1>(*f, at, context)) return false;
  BRONTILE_NEXT_FIELD_OR(kStepNumbers1, numbers1);
numbers2:
  if (!NumbersStep<2>(*f, at, context)) return false;
  BRONTILE_NEXT_FIELD();
numbers4:
  if (!NumbersStep<4>(*f, at, context)) return false;
  BRONTILE_NEXT_FIELD();
numbers8:
  if (!NumbersStep<8>(*f, at, context)) return false;
  BRONTILE_NEXT_FIELD();
header_struct: {
  const uint64_t field = at + f->offset;
  if (!f->nullable && ReadOffset(field) == 0) return internal::FailNullMember(context, f->number);
  const auto& target = *static_cast<const StructRow*>(
      f->target.resolved.load(std::memory_order_relaxed)->row);
  if (!internal::FollowStruct(field, context, [&](uint64_t s) {
        return s == 0 || internal::StructHeader(s, target.size, context);
      })) {
    return false;
  }
  BRONTILE_NEXT_FIELD_OR(kStepHeaderStruct, header_struct);
}
struct_pointer: {
  const uint64_t field = at + f->offset;
  if (!f->nullable && ReadOffset(field) == 0) return internal::FailNullMember(context, f->number);
  const auto& target = *static_cast<const StructRow*>(
      f->target.resolved.load(std::memory_order_relaxed)->row);
  if (!internal::FollowStruct(field, context, [&](uint64_t s) {
        return s == 0 || RunStructFields(target, s, context);
      })) {
    return false;
  }
  BRONTILE_NEXT_FIELD();
}
enum_span: {
  const RowEntry* e = f->target.resolved.load(std::memory_order_relaxed);
  const uint32_t value = ReadPayload<uint32_t>(at + f->offset);
  if (value - e->enum_low > e->enum_span) return internal::Fail(context, kErrorUnknownEnumValue);
  BRONTILE_NEXT_FIELD_OR(kStepEnumSpan, enum_span);
}
array: {
  // FollowArrayPointer, with the target known to be an array row of other elements.
  const uint64_t field = at + f->offset;
  if (!ArrayFieldSound(*f, field, context)) return false;
  const uint64_t array = internal::TargetOf(field);
  const auto& target = ResolvedRow<ArrayRow>(f->target);
  if (array != 0 && !RunArrayRow(target, PointerAt(array), context, OrDefault(f->params))) {
    return false;
  }
  BRONTILE_NEXT_FIELD();
}
struct_array: {
  // The same for arrays of struct pointers (RunArrayRow's first form), with the loop here.
  const uint64_t field = at + f->offset;
  if (!ArrayFieldSound(*f, field, context)) return false;
  const auto& element = ResolvedRow<StructRow>(ResolvedRow<ArrayRow>(f->target).target);
  if (!internal::PointerElements(
          internal::TargetOf(field), OrDefault(f->params), context, [&](uint64_t slot) {
            return internal::FollowStruct(slot, context, [&](uint64_t s) {
              return s == 0 || RunStructFields(element, s, context);
            });
          })) {
    return false;
  }
  BRONTILE_NEXT_FIELD();
}
union_array: {
  // The same for arrays of inline unions, straight into their loop.
  const uint64_t field = at + f->offset;
  if (!ArrayFieldSound(*f, field, context)) return false;
  const uint64_t array = internal::TargetOf(field);
  const auto& element = ResolvedRow<UnionRow>(ResolvedRow<ArrayRow>(f->target).target);
  if (array != 0 && !RunUnionElements(element, PointerAt(array), context, OrDefault(f->params))) {
    return false;
  }
  BRONTILE_NEXT_FIELD();
}
#undef BRONTILE_NEXT_FIELD
#undef BRONTILE_NEXT_FIELD_OR
}

}  // namespace

bool RunStructRow(const StructRow& row, const void* address, ValidationContext* context) {
  return address == nullptr || RunStructFields(row, AddressOf(address), context);
}

namespace {

[[gnu::noinline, gnu::cold]] bool FailUnknownTag(const UnionRow& row, uint32_t tag,
                                                 ValidationContext* context) {
  const std::string text = "unknown tag " + std::to_string(tag) + " of " + row.name;
  ReportValidationError(context, kErrorUnknownUnionTag, text.c_str());
  return false;
}

// The alternatives UnionData leaves to a call.
[[gnu::noinline]] bool RunOtherAlternative(const UnionAlternative& alternative, int32_t number,
                                           uint64_t at, ValidationContext* context) {
  const void* data = PointerAt(at + 8);
  const bool null_data = ReadOffset(at + 8) == 0;
  switch (alternative.kind) {
    case AlternativeKind::kAbsent:
    case AlternativeKind::kPlain:
    case AlternativeKind::kArrayPointer:
    case AlternativeKind::kMapPointer:
    case AlternativeKind::kStructPointer:
      break;  // UnionData's
    case AlternativeKind::kRefPointer:
      if (null_data) {
        ReportNullMemberError(context, kErrorUnexpectedNull, number);
        return false;
      }
      return RefTarget(Resolve(alternative.target), data, context);
    case AlternativeKind::kHandle:
      return CheckHandleNotInvalid(data, number, context) && ClaimHandle(data, context);
    case AlternativeKind::kAssociatedRemote:
      return CheckAssociatedInterfaceNotInvalid(data, number, context) &&
             ClaimAssociatedInterface(data, context);
    case AlternativeKind::kEnum: {
      const RowEntry* e = Resolve(alternative.target);
      if (e->kind != RowKind::kEnum) WrongKind(e, "enum");
      return RunEnumRow(*static_cast<const EnumRow*>(e->row), ReadPayload<int32_t>(at + 8),
                        context);
    }
  }
  BadKind("kind");
}

// Union alternatives, like struct fields, get a shortcut once their target is resolved: the checks
// and their order are UnionData's generic path, less the tests whose answer the target fixes.
enum AlternativeStep : uint8_t {
  kAltUnknown = 0,  // not worked out yet: the generic path, then the step is chosen
  kAltGeneric,      // the generic path
  kAltPlain,        // a value in the data word
  kAltNumbers1,     // pointer to an array of numbers of any count without an enum check: the
                    // header only
  kAltNumbers2,
  kAltNumbers4,
  kAltNumbers8,
  kAltStruct,       // pointer to a struct of one struct row
  kAltUnionArrayStruct,  // the same, the struct of one layout holding just a pointer to an array
                         // of inline unions of one union row (a list, say)
  kAltList,              // the same, the struct's layout at least 8 bytes and the array of any
                         // count without null elements
  kAltSelfList,          // the same, the layout 16 bytes with the field at 8, and the array's
                         // elements of the union row itself (the value's list)
};

// Chosen after the generic path passed, so that the target is resolved (and the struct's field
// has its own step).
void ChooseAlternativeStep(const UnionRow& union_row, uint32_t tag) {
  const UnionAlternative& alternative = union_row.alternatives[tag];
  uint8_t step = kAltGeneric;
  const RowEntry* e = alternative.target.resolved.load(std::memory_order_acquire);
  if (alternative.kind == AlternativeKind::kPlain) {
    step = kAltPlain;
  } else if (e == nullptr) {
    return;
  } else if (alternative.kind == AlternativeKind::kArrayPointer && e->number_width != 0 &&
             OrDefault(alternative.params)->enum_check == nullptr &&
             OrDefault(alternative.params)->expected_count == 0) {
    switch (e->number_width) {
      case 1:
        step = kAltNumbers1;
        break;
      case 2:
        step = kAltNumbers2;
        break;
      case 4:
        step = kAltNumbers4;
        break;
      default:
        step = kAltNumbers8;
        break;
    }
  } else if (alternative.kind == AlternativeKind::kStructPointer && e->kind == RowKind::kStruct) {
    const auto& row = *static_cast<const StructRow*>(e->row);
    step = kAltStruct;
    if (row.versions.count == 0 && row.field_count == 1 &&
        row.fields[0].step.load(std::memory_order_acquire) == kStepUnionArray) {
      const FieldRow& f = row.fields[0];
      const ArrayValidateParams* params = OrDefault(f.params);
      step = kAltUnionArrayStruct;
      if (row.size >= 8 && params->expected_count == 0 && !params->elements_nullable) {
        const bool self = row.size == 16 && f.offset == 8 &&
                          &ResolvedRow<UnionRow>(ResolvedRow<ArrayRow>(f.target).target) ==
                              &union_row;
        step = self ? kAltSelfList : kAltList;
      }
    }
  }
  union_row.steps[tag].store(step, std::memory_order_release);
}

// UnionData's generic path: the alternative's kind decides.
[[gnu::always_inline]] inline bool GenericAlternative(const UnionRow& row,
                                                      const UnionAlternative& alternative,
                                                      uint32_t tag, uint64_t at,
                                                      ValidationContext* context) {
  const int32_t number = static_cast<int32_t>(tag) + 1;
  switch (alternative.kind) {
    case AlternativeKind::kAbsent:
      return FailUnknownTag(row, tag, context);
    case AlternativeKind::kPlain:
      return true;
    case AlternativeKind::kArrayPointer:
    case AlternativeKind::kMapPointer:
      return FollowArrayPointer(PointerAt(at + 8), false, number, alternative.target,
                                alternative.params, context);
    case AlternativeKind::kStructPointer:
      if (ReadOffset(at + 8) == 0) return internal::FailNullMember(context, number);
      return FollowStructField(at + 8, Resolve(alternative.target), context);
    default:
      return RunOtherAlternative(alternative, number, at, context);
  }
}

[[gnu::noinline]] bool GenericAlternativeAndChooseStep(const UnionRow& row,
                                                       const UnionAlternative& alternative,
                                                       uint32_t tag, uint64_t at,
                                                       ValidationContext* context) {
  if (!GenericAlternative(row, alternative, tag, at, context)) return false;
  ChooseAlternativeStep(row, tag);
  return true;
}

// The field number a union's alternative reports in its null errors.
inline int32_t NumberOf(uint32_t tag) { return static_cast<int32_t>(tag) + 1; }

// True when a pointer's offset is 0 or has upper bits set: one test for the two faults in the
// common case, sorted out by the callers in the order they are reported. Sound offsets are 1 to
// 2^32 - 1, so `offset - 1` lies below 2^32 - 1 (2^32 itself has an upper bit set).
inline bool NullOrHigh(uint64_t offset) { return offset - 1 >= uint64_t{0xFFFFFFFF}; }

// The report of an alternative's pointer found null or high; `too_deep` comes between the two.
[[gnu::noinline, gnu::cold]] bool FailAlternativePointer(ValidationContext* context,
                                                         uint64_t offset, uint32_t tag,
                                                         bool too_deep) {
  if (offset == 0) return internal::FailNullMember(context, NumberOf(tag));
  if (too_deep) return internal::Fail(context, kErrorMaxRecursion);
  return internal::Fail(context, kErrorIllegalPointer);
}

// FollowArrayPointer on the data word for a target known to be an array of `kWidth`-byte numbers
// of any count. kChecked: the caller has checked the depth and knows the data lies below
// kNoWrapDataEnd.
template <uint32_t kWidth, bool kChecked>
[[gnu::always_inline]] inline bool NumbersAlternative(uint32_t tag, uint64_t at,
                                                      ValidationContext* context) {
  const uint64_t field = at + 8;
  const uint64_t offset = ReadOffset(field);
  uint32_t count;
  if (kChecked) {
    // The depth is within its limit, and below 2^32 the offset cannot wrap.
    if (NullOrHigh(offset)) [[unlikely]] {
      return FailAlternativePointer(context, offset, tag, false);
    }
    return internal::ArrayHeader<kWidth, true, true>(field + offset, nullptr, context, &count);
  }
  if (offset == 0) return internal::FailNullMember(context, NumberOf(tag));
  if (!internal::CheckOffset(field, context)) return false;
  return internal::ArrayHeader<kWidth, false, true>(internal::TargetOf(field), nullptr, context,
                                                    &count);
}

template <bool kChecked, bool kInlineList>
bool UnionData(const UnionRow& row, uint64_t at, ValidationContext* context);

// The elements of an array of inline unions at `at`, past its header, in the common case of
// RunUnionElements (no null elements, the depth within its limit, data below kNoWrapDataEnd).
template <bool kInlineList>
[[gnu::always_inline]] inline bool CheckedUnionElements(const UnionRow& row, uint64_t at,
                                                        uint32_t count,
                                                        ValidationContext* context) {
  // Counted down, the index worked out only for a report.
  uint64_t element = at + 8;
  for (uint32_t left = count; left != 0; --left, element += 16) {
    if (ReadPayload<uint32_t>(element) == 0) [[unlikely]] {
      return internal::FailElement(context, kErrorUnexpectedNull, count, count - left);
    }
    if (!UnionData<true, kInlineList>(row, element, context)) return false;
  }
  return true;
}

// FollowStructField into a struct of one layout whose one field points to an array of inline
// unions: RunStructFields and its union-array step, inline. kInlineList (with kChecked): the
// elements' loop runs here too, as RunUnionElements' common-case loop, when the elements may not
// be null; FollowStruct has just checked the raised depth, and the caller knows the data ends below
// kNoWrapDataEnd, which is what that loop needs. Lists in the list go through the call.
template <bool kChecked, bool kInlineList>
[[gnu::always_inline]] inline bool UnionArrayStructAlternative(const UnionAlternative& alternative,
                                                               int32_t number, uint64_t at,
                                                               ValidationContext* context) {
  const uint64_t field = at + 8;
  if (ReadOffset(field) == 0) return internal::FailNullMember(context, number);
  const auto& row = ResolvedRow<StructRow>(alternative.target);
  return internal::FollowStruct(field, context, [&](uint64_t s) {
    if (s == 0) return true;
    if (!internal::StructHeader(s, row.size, context)) return false;
    const FieldRow& f = row.fields[0];
    const uint64_t inner = s + f.offset;
    if (!ArrayFieldSound(f, inner, context)) return false;
    const uint64_t elements = internal::TargetOf(inner);
    if (elements == 0) return true;
    const UnionRow& union_row = ResolvedRow<UnionRow>(ResolvedRow<ArrayRow>(f.target).target);
    const ArrayValidateParams* params = OrDefault(f.params);
    if (!(kChecked && kInlineList) || params->elements_nullable) {
      return RunUnionElements(union_row, PointerAt(elements), context, params);
    }
    uint32_t count = 0;
    return internal::ArrayHeader<16>(elements, params, context, &count) &&
           CheckedUnionElements<false>(union_row, elements, count, context);
  });
}

// The struct of a list (the kAltList and kAltSelfList steps) at `field + offset`, `offset` sound
// and not 0, with the depth raised and checked: UnionArrayStructAlternative's checks under
// kChecked, less the tests its row fixes (a layout of at least 8 bytes; an array of any count
// without null elements) and the ones the data below kNoWrapDataEnd fixes (no wrap anywhere, the
// struct's target not null). The array field's own depth test is the one made here: nothing
// between changes the depth. kSelf: the row is the kAltSelfList one, so its layout, its field's
// offset and the elements' union row (`self`) are known without reading the rows.
template <bool kInlineList, bool kSelf>
[[gnu::always_inline]] inline bool ListStruct(const UnionRow& self, uint32_t tag, uint64_t field,
                                              uint64_t offset, ValidationContext* context) {
  // The rows are read only where they are not known (an atomic load is never left out).
  const auto list_row = [&]() -> const StructRow& {
    return ResolvedRow<StructRow>(self.alternatives[tag].target);
  };
  const uint64_t s = field + offset;
  if (!internal::StructHeader<true, true>(s, kSelf ? 16 : list_row().size, context)) return false;
  const uint64_t inner = s + (kSelf ? 8 : list_row().fields[0].offset);
  const uint64_t inner_offset = ReadOffset(inner);
  if (NullOrHigh(inner_offset)) [[unlikely]] {
    const FieldRow& f = list_row().fields[0];
    if (inner_offset == 0) return f.nullable || internal::FailNullMember(context, f.number);
    return internal::Fail(context, kErrorIllegalPointer);
  }
  const uint64_t elements = inner + inner_offset;
  if (!kInlineList) {
    const FieldRow& f = list_row().fields[0];
    const UnionRow& union_row =
        kSelf ? self : ResolvedRow<UnionRow>(ResolvedRow<ArrayRow>(f.target).target);
    return RunUnionElements(union_row, PointerAt(elements), context, OrDefault(f.params));
  }
  const UnionRow& union_row =
      kSelf ? self
            : ResolvedRow<UnionRow>(ResolvedRow<ArrayRow>(list_row().fields[0].target).target);
  uint32_t count = 0;
  return internal::ArrayHeader<16, true, true>(elements, nullptr, context, &count) &&
         CheckedUnionElements<false>(union_row, elements, count, context);
}

// A list under kChecked: the null test, then its struct one level deeper.
template <bool kInlineList, bool kSelf>
[[gnu::always_inline]] inline bool ListAlternative(const UnionRow& row, uint32_t tag, uint64_t at,
                                                   ValidationContext* context) {
  const uint64_t field = at + 8;
  const uint64_t offset = ReadOffset(field);
  if (NullOrHigh(offset)) [[unlikely]] {
    return FailAlternativePointer(context, offset, tag,
                                  context->depth >= kMaxValidationDepth);
  }
  // The depth one level down, tested before it is raised.
  if (context->depth >= kMaxValidationDepth) [[unlikely]] {
    return internal::Fail(context, kErrorMaxRecursion);
  }
  ++context->depth;
  const bool ok = ListStruct<kInlineList, kSelf>(row, tag, field, offset, context);
  --context->depth;
  return ok;
}

// A non-null union at `at` past its header check: the tag, then the alternative's data. Plain
// values and pointers to arrays and structs are checked here, inline in the loops that call this.
// kChecked as for NumbersAlternative.
// kInlineList as for UnionArrayStructAlternative.
template <bool kChecked = false, bool kInlineList = false>
[[gnu::always_inline]] inline bool UnionData(const UnionRow& row, uint64_t at,
                                             ValidationContext* context) {
  const uint32_t tag = ReadPayload<uint32_t>(at + 4);
  if (tag >= row.count) [[unlikely]] {
    return FailUnknownTag(row, tag, context);
  }
  const uint8_t step = row.steps[tag].load(std::memory_order_acquire);
  // The most common steps (plain values; strings and byte strings; lists in the common case) as
  // tests ahead of the jump table: in a mixed array a branch per kind is predicted far better
  // than one jump.
  if (step == kAltPlain) return true;
  if (step == kAltNumbers1) return NumbersAlternative<1, kChecked>(tag, at, context);
  if (kChecked && step == kAltSelfList) {
    return ListAlternative<kInlineList, true>(row, tag, at, context);
  }
  if (kChecked && step == kAltList) {
    return ListAlternative<kInlineList, false>(row, tag, at, context);
  }
  const UnionAlternative& alternative = row.alternatives[tag];
  const int32_t number = NumberOf(tag);
  switch (step) {
    case kAltPlain:
      return true;
    case kAltNumbers1:
      return NumbersAlternative<1, kChecked>(tag, at, context);
    case kAltNumbers2:
      return NumbersAlternative<2, kChecked>(tag, at, context);
    case kAltNumbers4:
      return NumbersAlternative<4, kChecked>(tag, at, context);
    case kAltNumbers8:
      return NumbersAlternative<8, kChecked>(tag, at, context);
    case kAltStruct: {
      if (ReadOffset(at + 8) == 0) return internal::FailNullMember(context, number);
      const auto& target = ResolvedRow<StructRow>(alternative.target);
      return internal::FollowStruct(at + 8, context, [&](uint64_t s) {
        return s == 0 || RunStructFields(target, s, context);
      });
    }
    case kAltUnionArrayStruct:
    case kAltList:  // above, under kChecked
    case kAltSelfList:
      return UnionArrayStructAlternative<kChecked, kInlineList>(alternative, number, at, context);
    case kAltUnknown:
      return GenericAlternativeAndChooseStep(row, alternative, tag, at, context);
    default:
      return GenericAlternative(row, alternative, tag, at, context);
  }
}

// An array of inline unions of one union row: ValidateUnionArray's loop with the union's checks
// in it rather than behind a call per element.
bool RunUnionElements(const UnionRow& row, const void* array, ValidationContext* context,
                      const ArrayValidateParams* params) {
  if (array == nullptr) return true;
  params = OrDefault(params);
  const uint64_t at = AddressOf(array);
  uint32_t count = 0;
  if (!internal::ArrayHeader<16>(at, params, context, &count)) return false;
  const bool nullable = params->elements_nullable;
  // Nothing in the loop changes the depth (a struct entered below restores it): in the common case
  // (no null elements, the depth within its limit, data below kNoWrapDataEnd) a loop of its own
  // leaves out the tests that fixes.
  if (!nullable && context->depth <= kMaxValidationDepth && context->data_end < internal::kNoWrapDataEnd) {
    return CheckedUnionElements<true>(row, at, count, context);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t element = at + 8 + uint64_t{i} * 16;
    const bool null = ReadPayload<uint32_t>(element) == 0;
    if (null && !nullable) return internal::FailElement(context, kErrorUnexpectedNull, count, i);
    if (!DepthWithinLimit(context)) return false;
    if (!null && !UnionData(row, element, context)) return false;
  }
  return true;
}

}  // namespace

bool RunUnionRow(const UnionRow& row, const void* address, ValidationContext* context,
                 bool inlined) {
  if (address == nullptr) return true;
  const uint64_t at = AddressOf(address);
  if (inlined) {
    if (ReadPayload<uint32_t>(at) == 0) return true;
  } else if (!ValidateUnionPointer(address, context)) {
    return false;
  }
  return UnionData(row, at, context);
}

bool RunArrayRow(const ArrayRow& row, const void* address, ValidationContext* context,
                 const ArrayValidateParams* params) {
  switch (row.element) {
    case ElementKind::kInt8:
      return ValidateInt8Array(address, context, params);
    case ElementKind::kUint8:
      return ValidateUint8Array(address, context, params);
    case ElementKind::k16Bit:
      return Validate16BitArray(address, context, params);
    case ElementKind::k32Bit:
      return Validate32BitArray(address, context, params);
    case ElementKind::kFloat:
      return ValidateFloatArray(address, context, params);
    case ElementKind::k64Bit:
      return Validate64BitArray(address, context, params);
    case ElementKind::kDouble:
      return ValidateDoubleArray(address, context, params);
    case ElementKind::kString:
      return ValidateStringArray(address, context, params);
    case ElementKind::kByteArray:
      return ValidateArrayOfByteArrays(address, context, params);
    case ElementKind::kInterface:
      return ValidateInterfaceArray(address, context, params);
    case ElementKind::kHandle:
      return ValidateHandleArray(address, context, params);
    case ElementKind::kBit:
      return ValidatePackedBitArray(address, context, params);
    case ElementKind::kStructPointer: {
      const RowEntry* target = Resolve(row.target);
      if (target->kind == RowKind::kStruct) {
        const auto& element = *static_cast<const StructRow*>(target->row);
        return internal::PointerElements(
            AddressOf(address), OrDefault(params), context, [&](uint64_t field) {
              return internal::FollowStruct(field, context, [&](uint64_t at) {
                return at == 0 || RunStructFields(element, at, context);
              });
            });
      }
      return internal::PointerElements(
          AddressOf(address), OrDefault(params), context,
          [&](uint64_t field) { return FollowStructField(field, target, context); });
    }
    case ElementKind::kRefPointer:
      return ValidateRefPointerArray(address, context, params, RefTarget, Resolve(row.target));
    case ElementKind::kUnion: {
      const RowEntry* target = Resolve(row.target);
      if (target->kind == RowKind::kUnion) {
        return RunUnionElements(*static_cast<const UnionRow*>(target->row), address, context,
                                params);
      }
      return ValidateUnionArray(address, context, params, UnionTarget, target);
    }
    case ElementKind::kOutsideUnion:
      return ValidateUnionArray(address, context, params, UnionTarget, Resolve(row.target),
                                kNullUnionElementFormat);
    case ElementKind::kArray: {
      // Arrays of arrays: the depth is checked, not raised, before each inner array.
      const RowEntry* inner = Resolve(row.target);
      params = OrDefault(params);
      const ArrayValidateParams* inner_params = OrDefault(params->element_params);
      return internal::PointerElements(
          AddressOf(address), params, context, [&](uint64_t field) {
            return internal::CheckOffset(field, context) &&
                   ArrayTarget(inner, PointerAt(internal::TargetOf(field)), context, inner_params);
          });
    }
  }
  BadKind("kind");
}

bool RunMapRow(const MapRow& row, const void* address, ValidationContext* context,
               const ArrayValidateParams* params) {
  return ValidateMap(address, context, params, ArrayTarget, Resolve(row.keys), ArrayTarget,
                     Resolve(row.values));
}

bool RunRefRow(const RefRow& row, const void* field, ValidationContext* context) {
  return FollowStructField(AddressOf(field), Resolve(row.target), context);
}

bool RunEnumRow(const EnumRow& row, int32_t value, ValidationContext* context) {
  for (uint32_t i = 0; i < row.count; ++i) {
    // One unsigned comparison per range: value - low within high - low.
    const uint32_t span =
        static_cast<uint32_t>(row.ranges[i].high) - static_cast<uint32_t>(row.ranges[i].low);
    if (static_cast<uint32_t>(value) - static_cast<uint32_t>(row.ranges[i].low) <= span) {
      return true;
    }
  }
  ReportValidationError(context, kErrorUnknownEnumValue, nullptr);
  return false;
}

bool StructValidator::operator()(const void* address, ValidationContext* context) const {
  return RunStructLike(entry_, address, context);
}

}  // namespace ipc::bindings
