#include "ipc/bindings/second_block/mode_and_tree_records.h"

#include <cstring>
#include <utility>

#include "ipc/bindings/second_block/wire_values.h"
#include "ipc/bindings/second_block/wire_writing.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {

namespace {

using devices::NewStruct;
using devices::PutAt;

// The struct a pointer field leads to: 0 for null, false when the field or target is out of
// bounds.
bool TargetOf(const PayloadReader& r, uint64_t field, uint64_t* target) { return r.Target(field, target); }

// A text16 struct behind the pointer field at `field`: engaged and read when the pointer is set,
// disengaged when it is null.
bool ReadOptionalText(const PayloadReader& r, uint64_t field, OptionalText* out) {
  uint64_t at = 0;
  if (!TargetOf(r, field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  return r.String16(field, &out->emplace());
}

bool ReadTextAt(const PayloadReader& r, uint64_t field, std::u16string* out) { return r.String16(field, out); }

// {16, 0; +8 u64} behind the pointer field: engaged when present.
bool ReadBoxedU64(const PayloadReader& r, uint64_t field, std::optional<uint64_t>* out) {
  uint64_t at = 0;
  if (!TargetOf(r, field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  if (!r.Struct(at, 16)) return false;
  *out = r.Get<uint64_t>(at + 8);
  return true;
}

uint32_t VersionOf(const PayloadReader& r, uint64_t at) { return r.Get<uint32_t>(at + 4); }

}  // namespace

// --- mode value and owned handle ------------------------------------------------------------------

int32_t ModeFromWire(uint32_t wire_mode) {
  return wire_mode < kModeCount ? static_cast<int32_t>(wire_mode) : kDefaultMode;
}

bool ReadModeValueRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ModeValueRecord>* owner) {
  auto record = std::make_unique<ModeValueRecord>();
  bool ok = r.Struct(at, 40);
  if (ok) {
    uint64_t embedded = 0;
    ok = TargetOf(r, at + 8, &embedded);
    if (ok && embedded != 0) ok = ReadInt64Struct(r, embedded, &record->embedded.value);
  }
  if (ok) {
    record->mode = ModeFromWire(r.Get<uint32_t>(at + 16));
    ok = ReadStringListBundleArray(r, at + 24, &record->bundles);
  }
  if (ok) {
    const uint8_t bits = r.Get<uint8_t>(at + 20);
    record->flag = (bits & 1) != 0;
    record->enabled = (bits & 2) != 0;
    record->pinned = (bits & 4) != 0;
    record->first = r.Get<uint32_t>(at + 32);
    record->second = r.Get<uint32_t>(at + 36);
  }
  *owner = std::move(record);
  return ok;
}

void SerializeModeValueRecord(const ModeValueRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(fragment, 40);
  const uint32_t embedded = m->Allocate(16);
  InitStructHeader(m->data() + embedded, 16);
  PutAt(m, embedded + 8, record.embedded.value);
  LinkPointer(m, at + 8, PayloadFragment{m, embedded});
  PutAt<uint32_t>(m, at + 16, static_cast<uint32_t>(record.mode));
  PutAt<uint8_t>(m, at + 20,
               static_cast<uint8_t>((record.flag ? 1 : 0) | (record.enabled ? 2 : 0) | (record.pinned ? 4 : 0)));
  const uint32_t array = m->Allocate(8 + 8 * static_cast<uint32_t>(record.bundles.size()));
  PutAt<uint32_t>(m, array, 8 + 8 * static_cast<uint32_t>(record.bundles.size()));
  PutAt<uint32_t>(m, array + 4, static_cast<uint32_t>(record.bundles.size()));
  LinkPointer(m, at + 24, PayloadFragment{m, array});
  for (size_t i = 0; i < record.bundles.size(); ++i) {
    PayloadFragment element{m};
    if (record.bundles[i]) SerializeStringListBundle(*record.bundles[i], &element);
    LinkPointer(m, array + 8 + static_cast<uint32_t>(i) * 8, element);
  }
  PutAt(m, at + 32, record.first);
  PutAt(m, at + 36, record.second);
}

bool ReadOwnedHandleRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<OwnedHandleRecord>* owner) {
  auto record = std::make_unique<OwnedHandleRecord>();
  bool ok = r.Struct(at, 24);
  if (ok) {
    uint64_t mode_value = 0;
    ok = TargetOf(r, at + 8, &mode_value);
    if (ok && mode_value != 0) ok = ReadModeValueRecord(r, mode_value, &record->mode_value);
  }
  if (ok) ok = ReadRemoteWithVersion(r, at + 16, &record->remote, false);
  *owner = std::move(record);
  return ok;
}

void SerializeOwnedHandleRecord(OwnedHandleRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(fragment, 24);
  PayloadFragment mode_value{m};
  if (record.mode_value) SerializeModeValueRecord(*record.mode_value, &mode_value);
  LinkPointer(m, at + 8, mode_value);
  SerializeRemoteWithVersion(&record.remote, m, at + 16);
}

bool ReadNullableOwnedHandleRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<OwnedHandleRecord>* owner) {
  if (at == 0) {
    owner->reset();
    return true;
  }
  return ReadOwnedHandleRecord(r, at, owner);
}

bool ReadHandleHolder(const PayloadReader& r, uint64_t field, std::unique_ptr<EndpointHandleValue>* owner) {
  auto holder = std::make_unique<EndpointHandleValue>();
  EndpointHandleValue taken;
  if (ReadAssociatedEndpoint(r, field, &taken, false)) *holder = std::move(taken);
  *owner = std::move(holder);
  return true;
}

// --- tree records ---------------------------------------------------------------------------------

bool ReadTreeBodyElement(const PayloadReader& r, uint64_t at, TreeBodyElement* element) {
  if (!r.Struct(at, 24)) return false;
  const uint32_t kind = r.Get<uint32_t>(at + 8);
  std::vector<uint8_t> bytes;
  if (!DeserializeByteArrayOrClear(r, at + 16, &bytes)) return false;
  std::string text(bytes.begin(), bytes.end());
  switch (kind) {
    case 0:
      element->holder = std::move(text);
      break;
    case 1:
      element->holder = std::make_unique<std::string>(std::move(text));
      break;
    case 2: {
      auto url = std::make_unique<net::Url>(net::Url::Parse(text));
      if (!text.empty() && !url->is_valid()) return false;
      element->holder = std::move(url);
      break;
    }
    case 3:
      element->holder = std::move(bytes);
      break;
    default:
      return false;
  }
  element->kind = kind;
  return true;
}

bool ReadTreeBodyElementArray(const PayloadReader& r, uint64_t field, std::vector<TreeBodyElement>* out) {
  return ReadPointerArrayInto(r, field, out, ReadTreeBodyElement, [](TreeBodyElement*) {});
}

bool ReadOptionalTextArray(const PayloadReader& r, uint64_t field, std::vector<OptionalText>* out) {
  return ReadArraySlots(r, field, out, ReadOptionalText);
}

bool ReadTreeViewRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<TreeViewRecord>* owner) {
  auto record = std::make_unique<TreeViewRecord>();
  std::optional<uint64_t> t1, t2;
  bool ok = r.Struct(at, 32) && ReadBoxedU64(r, at + 8, &t1) && ReadBoxedU64(r, at + 16, &t2);
  if (ok) {
    record->t1 = t1.value_or(0);
    record->t2 = t2.value_or(0);
    record->t3 = r.Get<uint64_t>(at + 24);
    if (VersionOf(r, at) >= 1) {
      ok = r.Struct(at, 56) && ReadOptionalText(r, at + 32, &record->t4) && ReadBoxedU64(r, at + 40, &record->t5);
      if (ok) record->t6 = r.Get<uint64_t>(at + 48);
    }
  }
  *owner = std::move(record);
  return ok;
}

bool ReadTreeBodyRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<TreeBodyRecord>* owner) {
  auto record = std::make_unique<TreeBodyRecord>();
  bool ok = r.Struct(at, 32) && ReadOptionalText(r, at + 8, &record->b1);
  if (ok) {
    uint64_t list = 0;
    ok = TargetOf(r, at + 16, &list);
    if (ok && list != 0) {
      record->b2 = std::make_unique<TreeBodyElementList>();
      ok = r.Struct(list, 16) && ReadTreeBodyElementArray(r, list + 8, &record->b2->elements);
    }
  }
  if (ok) record->b3 = (r.Get<uint8_t>(at + 24) & 1) != 0;
  *owner = std::move(record);
  return ok;
}

bool ReadTreeRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<TreeRecord>* owner, int depth) {
  auto record = std::make_unique<TreeRecord>();
  TreeRecord* t = record.get();
  uint64_t view = 0, body = 0;
  bool ok = depth <= kMaxTreeDepth && r.Struct(at, 96) && ReadOptionalText(r, at + 8, &t->m1) &&
            ReadOptionalText(r, at + 16, &t->m2) && ReadOptionalText(r, at + 24, &t->m3) &&
            ReadOptionalText(r, at + 32, &t->m4) && ReadOptionalTextArray(r, at + 40, &t->m5);
  if (ok) {
    t->m6 = r.Get<int32_t>(at + 48);
    ok = TargetOf(r, at + 56, &view) && (view == 0 || ReadTreeViewRecord(r, view, &t->m7));
  }
  if (ok) {
    t->m8 = r.Get<uint64_t>(at + 64);
    t->m9 = r.Get<uint64_t>(at + 72);
    // Compared unsigned: a negative kind is as out of range as 9.
    const uint32_t kind = r.Get<uint32_t>(at + 52);
    t->m10 = kind < kTreeKindCount ? static_cast<int32_t>(kind) : 1;
    ok = TargetOf(r, at + 80, &body) && (body == 0 || ReadTreeBodyRecord(r, body, &t->m11)) &&
         ReadTreeRecordArray(r, at + 88, &t->m12, depth + 1);
  }
  const uint32_t version = ok ? VersionOf(r, at) : 0;
  if (ok && version >= 2) {
    uint64_t bytes = 0;
    ok = r.Struct(at, 104) && TargetOf(r, at + 96, &bytes);
    if (ok && bytes != 0) ok = DeserializeString(r, at + 96, &t->m13.emplace());
  }
  if (ok && version >= 3) ok = r.Struct(at, 120) && ReadOptionalText(r, at + 104, &t->m14) && ReadOptionalText(r, at + 112, &t->m15);
  if (ok && version >= 4) ok = r.Struct(at, 128) && ReadOptionalText(r, at + 120, &t->m16);
  if (ok && version >= 5) {
    ok = r.Struct(at, 136);
    if (ok) t->m17 = (r.Get<uint8_t>(at + 128) & 1) != 0;
  }
  if (ok && version >= 6) ok = r.Struct(at, 144) && ReadOptionalText(r, at + 136, &t->m18);
  *owner = std::move(record);
  return ok;
}

bool ReadTreeRecordArray(const PayloadReader& r, uint64_t field, std::vector<std::unique_ptr<TreeRecord>>* out,
                         int depth) {
  return ReadPointerArrayInto(
      r, field, out,
      [depth](const PayloadReader& reader, uint64_t at, std::unique_ptr<TreeRecord>* slot) {
        return ReadTreeRecord(reader, at, slot, depth);
      },
      [](std::unique_ptr<TreeRecord>* slot) { slot->reset(); });
}

bool ReadTreeRoot(const PayloadReader& r, uint64_t at, std::unique_ptr<TreeRootRecord>* owner) {
  auto record = std::make_unique<TreeRootRecord>();
  uint64_t root = 0;
  const bool ok = r.Struct(at, 24) && ReadOptionalTextArray(r, at + 8, &record->texts) &&
                  TargetOf(r, at + 16, &root) && (root == 0 || ReadTreeRecord(r, root, &record->root));
  *owner = std::move(record);
  return ok;
}

bool ReadTextRangeRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<TextRangeRecord>* owner) {
  auto record = std::make_unique<TextRangeRecord>();
  uint64_t value = 0;
  bool ok = r.Struct(at, 40) && ReadTextAt(r, at + 8, &record->text) && TargetOf(r, at + 32, &value);
  if (ok) {
    record->first = r.Get<uint64_t>(at + 16);
    record->second = r.Get<uint64_t>(at + 24);
    if (value != 0) ok = ReadInt64Struct(r, value, &record->value);
  }
  *owner = std::move(record);
  return ok;
}

}  // namespace ipc::bindings
