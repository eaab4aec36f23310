// Writes a payload that a struct's validator row accepts, the way a serializer lays one out:
// objects in the order the row visits them, each non-nullable pointer, union, handle and endpoint
// set, enums at their lowest accepted value. With `fill` set, nullable fields are set too and
// arrays and maps get one element, down to a few levels (so that trees that nest into themselves
// end); a nullable field whose target cannot be written (it leads to a pending name) stays null.
// Rows are read from the registry, so the payload follows the definitions.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_ROW_WRITER_H_
#define BRONTILE_IPC_BINDINGS_TESTS_ROW_WRITER_H_

#include <cstdint>
#include <map>
#include <string>

#include "ipc/bindings/tests/payload_builder.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings::testing {

class RowWriter {
 public:
  RowWriter(PayloadBuilder& p, bool fill) : p_(p), fill_(fill) {}

  // Writes the struct of row `name` and everything it needs; its offset, or -1 when a field that
  // must be set leads to a pending name (`unsatisfied()` names it).
  int64_t Write(const std::string& name) { return StructOf(Find(name), 0); }

  uint32_t handles() const { return handles_; }
  uint32_t endpoints() const { return endpoints_; }
  const std::string& unsatisfied() const { return unsatisfied_; }
  // Where the first struct of each row name was written.
  int64_t FirstAt(const std::string& name) const {
    auto it = first_at_.find(name);
    return it == first_at_.end() ? -1 : static_cast<int64_t>(it->second);
  }

 private:
  static constexpr int kFillLevels = 3;

  static const RowEntry* Find(const char* name) { return FindRow(name ? name : ""); }
  static const RowEntry* Find(const std::string& name) { return FindRow(name); }

  bool Fails(const RowEntry* entry) {
    if (unsatisfied_.empty()) unsatisfied_ = entry ? entry->name : "(unknown)";
    return false;
  }
  int64_t Unsatisfied(const RowEntry* entry) {
    Fails(entry);
    return -1;
  }

  // A pointer field or element at `at` to what `entry` checks; false when it cannot be written.
  bool PointTo(size_t at, const RowEntry* entry, const ArrayValidateParams* params, int level) {
    switch (entry->kind) {
      case RowKind::kStruct: {
        const int64_t s = StructOf(entry, level + 1);
        if (s < 0) return false;
        p_.Link(at, static_cast<size_t>(s));
        return true;
      }
      case RowKind::kRef:
        return PointTo(at, Find(static_cast<const RefRow*>(entry->row)->target.name), nullptr,
                       level);
      case RowKind::kArray:
        return ArrayOf(at, entry, params, level);
      case RowKind::kMap:
        return MapOf(at, entry, params, level);
      case RowKind::kUnion: {
        const size_t u = p_.Allocate(16);
        p_.Link(at, u);
        return UnionOf(u, entry, level);
      }
      default:
        return Fails(entry);
    }
  }

  int64_t StructOf(const RowEntry* entry, int level) {
    if (entry == nullptr || entry->kind != RowKind::kStruct) return Unsatisfied(entry);
    const auto& row = *static_cast<const StructRow*>(entry->row);
    const uint32_t version = row.versions.count ? row.versions.entries[row.versions.count - 1].version : 0;
    const size_t s = p_.Struct(row.size, version);
    first_at_.emplace(entry->name, s);
    const bool fill = fill_ && level < kFillLevels;
    for (uint32_t i = 0; i < row.field_count; ++i) {
      const FieldRow& f = row.fields[i];
      const size_t at = s + f.offset;
      const bool set = !f.nullable || fill;
      switch (f.kind) {
        case FieldKind::kHandle:
        case FieldKind::kInterface:
          p_.Put32(at, set ? handles_++ : kInvalidHandleIndex);
          break;
        case FieldKind::kAssociatedRemote:
        case FieldKind::kAssociatedReceiver:
          p_.Put32(at, set ? endpoints_++ : kInvalidHandleIndex);
          break;
        case FieldKind::kEnum:
          p_.Put32(at, LowestOf(Find(f.target.name)));
          break;
        case FieldKind::kInlineUnion: {
          if (!set) break;
          const RowEntry* target = Find(f.target.name);
          if (target->kind != RowKind::kUnion) {
            if (f.nullable) break;
            return Unsatisfied(target);
          }
          const Mark mark = MarkHere();
          if (!UnionOf(at, target, level) && !(f.nullable && Undo(mark, at, 16))) return -1;
          break;
        }
        default: {
          if (!set) break;
          const RowEntry* target = Find(f.target.name);
          if (target->kind == RowKind::kPending) {
            if (f.nullable) break;
            return Unsatisfied(target);
          }
          // A nullable field whose target cannot be written stays null.
          const Mark mark = MarkHere();
          if (!PointTo(at, target, f.params, level) && !(f.nullable && Undo(mark, at, 8))) {
            return -1;
          }
          break;
        }
      }
    }
    return static_cast<int64_t>(s);
  }

  // What a field that is given up again rolls back to.
  struct Mark {
    size_t size;
    uint32_t handles;
    uint32_t endpoints;
  };
  Mark MarkHere() const { return {p_.size(), handles_, endpoints_}; }
  // Drops what was written since `mark` and clears the `bytes` of the field at `at`; true.
  bool Undo(const Mark& mark, size_t at, size_t bytes) {
    p_.Truncate(mark.size);
    handles_ = mark.handles;
    endpoints_ = mark.endpoints;
    unsatisfied_.clear();
    std::erase_if(first_at_, [&](const auto& entry) { return entry.second >= mark.size; });
    for (size_t i = 0; i < bytes; i += 8) p_.Put64(at + i, 0);
    return true;
  }

  static uint32_t LowestOf(const RowEntry* entry) {
    if (entry->enum_span != kNoEnumSpan) return entry->enum_low;
    return static_cast<uint32_t>(static_cast<const EnumRow*>(entry->row)->ranges[0].low);
  }

  // One union at `at`: the first alternative that can be written.
  bool UnionOf(size_t at, const RowEntry* entry, int level) {
    const auto& row = *static_cast<const UnionRow*>(entry->row);
    for (uint32_t tag = 0; tag < row.count; ++tag) {
      const UnionAlternative& a = row.alternatives[tag];
      const RowEntry* target = a.target.name ? Find(a.target.name) : nullptr;
      if (a.kind == AlternativeKind::kAbsent || (target && target->kind == RowKind::kPending)) {
        continue;
      }
      p_.Put32(at, 16);
      p_.Put32(at + 4, tag);
      switch (a.kind) {
        case AlternativeKind::kPlain:
          return true;
        case AlternativeKind::kHandle:
          p_.Put32(at + 8, handles_++);
          return true;
        case AlternativeKind::kAssociatedRemote:
          p_.Put32(at + 8, endpoints_++);
          return true;
        case AlternativeKind::kEnum:
          p_.Put32(at + 8, LowestOf(target));
          return true;
        default:
          return PointTo(at + 8, target, a.params, level);
      }
    }
    return Fails(entry);
  }

  uint32_t CountFor(const ArrayValidateParams* params, int level) const {
    if (params->expected_count != 0) return params->expected_count;
    return fill_ && level < kFillLevels ? 1 : 0;
  }

  bool ArrayOf(size_t field, const RowEntry* entry, const ArrayValidateParams* params, int level) {
    params = params ? params : &DefaultArrayParams;
    const auto& row = *static_cast<const ArrayRow*>(entry->row);
    const RowEntry* target = row.target.name ? Find(row.target.name) : nullptr;
    uint32_t count = CountFor(params, level);
    if (target && target->kind == RowKind::kPending) count = 0;
    if (entry->number_width != 0) {
      p_.Link(field, p_.Array(count, entry->number_width));
      return true;
    }
    if (row.element == ElementKind::kBit) {
      const uint32_t bytes = 8 + (count + 7) / 8;
      const size_t array = p_.Allocate(bytes);
      p_.Put32(array, bytes);
      p_.Put32(array + 4, count);
      p_.Link(field, array);
      return true;
    }
    const uint32_t width = row.element == ElementKind::kUnion ||
                                   row.element == ElementKind::kOutsideUnion ? 16
                           : row.element == ElementKind::kHandle ? 4 : 8;
    const size_t array = p_.Array(count, width);
    p_.Link(field, array);
    const ArrayValidateParams* inner =
        params->element_params ? params->element_params : &DefaultArrayParams;
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = array + 8 + size_t{i} * width;
      switch (row.element) {
        case ElementKind::kString:
        case ElementKind::kByteArray:
          p_.Link(at, p_.String("s"));
          break;
        case ElementKind::kInterface:
          p_.Put32(at, handles_++);
          break;
        case ElementKind::kHandle:
          p_.Put32(at, handles_++);
          break;
        case ElementKind::kUnion:
        case ElementKind::kOutsideUnion:
          // One level further: a union whose first alternative is a list of itself ends.
          if (!UnionOf(at, target, level + 1)) return false;
          break;
        case ElementKind::kArray:
          if (!PointTo(at, target, inner, level)) return false;
          break;
        default:  // pointers to structs, or to what a pointer-field validator checks
          if (!PointTo(at, target, nullptr, level)) return false;
          break;
      }
    }
    return true;
  }

  bool MapOf(size_t field, const RowEntry* entry, const ArrayValidateParams* params, int level) {
    params = params ? params : &DefaultArrayParams;
    const auto& row = *static_cast<const MapRow*>(entry->row);
    const size_t map = p_.Allocate(24);
    p_.Put32(map, 24);
    p_.Link(field, map);
    const ArrayValidateParams* keys = params->key_params ? params->key_params : &DefaultArrayParams;
    const ArrayValidateParams* values =
        params->element_params ? params->element_params : &DefaultArrayParams;
    // Keys and values of one count: the deeper level's, so that a map adds no entries where its
    // arrays would add none.
    ArrayValidateParams keys_here = *keys, values_here = *values;
    const uint32_t count = CountFor(&DefaultArrayParams, level);
    keys_here.expected_count = values_here.expected_count = count;
    const RowEntry* k = Find(row.keys.name);
    const RowEntry* v = Find(row.values.name);
    if (count != 0 && (k->kind == RowKind::kPending || v->kind == RowKind::kPending)) {
      keys_here.expected_count = values_here.expected_count = 0;
    }
    if (k->kind == RowKind::kPending || v->kind == RowKind::kPending) {
      // A pending array refuses anything non-null, and a map's arrays may not be null.
      return Fails(k->kind == RowKind::kPending ? k : v);
    }
    return ArrayWithCount(map + 8, k, &keys_here, keys, level) &&
           ArrayWithCount(map + 16, v, &values_here, values, level);
  }

  // ArrayOf with the count `counted` fixes and the element params of `params`.
  bool ArrayWithCount(size_t field, const RowEntry* entry, const ArrayValidateParams* counted,
                      const ArrayValidateParams* params, int level) {
    ArrayValidateParams both = *params;
    both.expected_count = counted->expected_count;
    if (both.expected_count == 0) {
      // A zero count here means none: ArrayOf would read 0 as "any" and fill.
      const bool fill = fill_;
      fill_ = false;
      const bool ok = ArrayOf(field, entry, &both, level);
      fill_ = fill;
      return ok;
    }
    return ArrayOf(field, entry, &both, level);
  }

  PayloadBuilder& p_;
  bool fill_;
  uint32_t handles_ = 0;
  uint32_t endpoints_ = 0;
  std::string unsatisfied_;
  std::map<std::string, size_t> first_at_;
};

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_ROW_WRITER_H_
