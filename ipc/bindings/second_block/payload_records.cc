#include "ipc/bindings/second_block/payload_records.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/second_block/interface_values.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {

// The target of the pointer field at `field` as a struct of at least `size` bytes; 0 for null.
bool StructField(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  if (!r.Target(field, at)) return false;
  return *at == 0 || r.Struct(*at, size);
}

// A nullable text16 pointer field, limited; null reads as empty.
bool ReadLimitedText16Field(const PayloadReader& r, uint64_t field, std::u16string* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->clear();
    return true;
  }
  return ReadLimitedText16Struct(r, at, kMaxRecordText16Units, out);
}

// The same into an optional that becomes engaged only when the pointer is set.
bool ReadOptionalLimitedText16(const PayloadReader& r, uint64_t field, std::optional<std::u16string>* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  std::u16string text;
  if (!ReadLimitedText16Field(r, field, &text)) return false;
  *out = std::move(text);
  return true;
}

bool ReadUrlText(const PayloadReader& r, uint64_t field, std::string* out) {
  net::Url url;
  if (!ReadUrlField(r, field, &url)) return false;
  *out = url.text();
  return true;
}

// An array of pointers resized to its wire count and read element by element; null empties it.
// A null element fails the read.
template <typename T, typename ReadElement>
bool ReadRecordList(const PayloadReader& r, uint64_t field, std::vector<T>* out, ReadElement read) {
  return ReadArraySlots(r, field, out, [&](const PayloadReader& reader, uint64_t slot, T* element) {
    uint64_t at = 0;
    return reader.Target(slot, &at) && at != 0 && read(reader, at, element);
  });
}

bool ReadText16Element(const PayloadReader& r, uint64_t at, std::u16string* out) {
  return ReadLimitedText16Struct(r, at, kMaxRecordText16Units, out);
}

bool ReadIconSize(const PayloadReader& r, uint64_t at, render_common::IconSize* out) {
  if (!r.Struct(at, 16)) return false;
  const int32_t width = r.Get<int32_t>(at + 8);
  const int32_t height = r.Get<int32_t>(at + 12);
  if (width < 0 || height < 0) return false;
  *out = {width, height};
  return true;
}

bool ReadTextPair(const PayloadReader& r, uint64_t at, std::pair<std::string, std::string>* out) {
  return r.Struct(at, 24) && r.String(at + 8, &out->first) && r.String(at + 16, &out->second);
}

}  // namespace

bool ReadIconResourceRecord(const PayloadReader& r, uint64_t at, render_common::IconResourceRecord* out) {
  if (!r.Struct(at, 40)) return false;
  if (!ReadUrlText(r, at + 8, &out->source) || !ReadLimitedText16Field(r, at + 16, &out->type)) return false;
  if (!ReadRecordList(r, at + 24, &out->sizes, ReadIconSize)) return false;
  uint64_t purposes = 0;
  uint32_t n = 0;
  if (!r.Target(at + 32, &purposes)) return false;
  out->purposes.clear();
  if (purposes == 0) return true;
  if (!r.Array(purposes, 4, &n)) return false;
  out->purposes.resize(n);
  if (n) std::memcpy(out->purposes.data(), r.message()->data() + purposes + 8, size_t{n} * 4);
  return true;
}

bool ReadIconResourceList(const PayloadReader& r, uint64_t field, std::vector<render_common::IconResourceRecord>* out) {
  return ReadRecordList(r, field, out, ReadIconResourceRecord);
}

bool ReadNamedLinkRecord(const PayloadReader& r, uint64_t at, render_common::NamedLinkRecord* out) {
  return r.Struct(at, 48) && ReadLimitedText16Field(r, at + 8, &out->name) &&
         ReadOptionalLimitedText16(r, at + 16, &out->short_name) &&
         ReadOptionalLimitedText16(r, at + 24, &out->description) && ReadUrlText(r, at + 32, &out->url) &&
         ReadIconResourceList(r, at + 40, &out->icons);
}

bool ReadTripleWithEntriesRecord(const PayloadReader& r, uint64_t at, render_common::TripleWithEntriesRecord* out) {
  auto read_entry = [](const PayloadReader& r, uint64_t at, render_common::NamedValuesEntry* entry) {
    return r.Struct(at, 24) && ReadLimitedText16Field(r, at + 8, &entry->name) &&
           ReadRecordList(r, at + 16, &entry->values, ReadText16Element);
  };
  return r.Struct(at, 40) && ReadOptionalLimitedText16(r, at + 8, &out->first) &&
         ReadOptionalLimitedText16(r, at + 16, &out->second) && ReadOptionalLimitedText16(r, at + 24, &out->third) &&
         ReadRecordList(r, at + 32, &out->entries, read_entry);
}

bool ReadOptionalTextUrlRecord(const PayloadReader& r, uint64_t at, render_common::OptionalTextUrlRecord* out) {
  return r.Struct(at, 32) && ReadOptionalLimitedText16(r, at + 8, &out->first) && ReadUrlText(r, at + 16, &out->url) &&
         ReadOptionalLimitedText16(r, at + 24, &out->last);
}

bool ReadOptionalStringTriple(const PayloadReader& r, uint64_t at, render_common::OptionalStringTriple* out) {
  return r.Struct(at, 32) && ReadOptionalLimitedText16(r, at + 8, &out->first) &&
         ReadOptionalLimitedText16(r, at + 16, &out->second) && ReadOptionalLimitedText16(r, at + 24, &out->third);
}

void WriteIconResourceRecord(const render_common::IconResourceRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = m->Allocate(40);
  InitStructHeader<40>(m->data() + at);
  fragment->offset = at;
  if (!record.source.empty()) {
    PayloadFragment url{m};
    SerializeTextStruct(record.source, &url);
    LinkPointer(m, at + 8, url);
  }
  PayloadFragment type{m};
  SerializeString16(record.type, &type);
  LinkPointer(m, at + 16, type);
  const uint32_t count = static_cast<uint32_t>(record.sizes.size());
  const uint32_t sizes = m->Allocate(8 + 8 * count);
  const uint32_t sizes_header[2] = {8 + 8 * count, count};
  std::memcpy(m->data() + sizes, sizes_header, 8);
  LinkPointer(m, at + 24, PayloadFragment{m, sizes});
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t size = m->Allocate(16);
    InitStructHeader<16>(m->data() + size);
    std::memcpy(m->data() + size + 8, &record.sizes[i].width, 4);
    std::memcpy(m->data() + size + 12, &record.sizes[i].height, 4);
    LinkPointer(m, sizes + 8 + i * 8, PayloadFragment{m, size});
  }
  const uint32_t n = static_cast<uint32_t>(record.purposes.size());
  const uint32_t purposes = m->Allocate((8 + 4 * n + 7) / 8 * 8);
  const uint32_t purposes_header[2] = {8 + 4 * n, n};
  std::memcpy(m->data() + purposes, purposes_header, 8);
  if (n) std::memcpy(m->data() + purposes + 8, record.purposes.data(), 4 * n);
  LinkPointer(m, at + 32, PayloadFragment{m, purposes});
}

void SetFirstValuePair(FourValueRecord* record, uint64_t first, uint64_t second) {
  record->values[0] = first;
  record->values[1] = second;
  record->derived[0] = first / 1000;
  record->derived[1] = second / 1000;
}

void SetSecondValuePair(FourValueRecord* record, uint64_t third, uint64_t fourth) {
  record->values[2] = third;
  record->values[3] = fourth;
}

bool ReadFourValueRecord(const PayloadReader& r, uint64_t at, FourValueRecord* out) {
  if (!r.Struct(at, 48)) return false;
  uint32_t kind = r.Get<uint32_t>(at + 8);
  if (kind > kMaxFourValueKind) {
    base::ReportNotReached();
    kind = kMaxFourValueKind;
  }
  std::optional<uint64_t> values[4];
  for (int i = 0; i < 4; ++i) {
    if (!ReadOptionalUint64Field(r, at + 16 + 8 * i, &values[i])) return false;
  }
  out->kind = kind;
  SetFirstValuePair(out, values[0].value_or(0), values[1].value_or(0));
  SetSecondValuePair(out, values[2].value_or(0), values[3].value_or(0));
  out->flag = r.Get<uint8_t>(at + 12) & 1;
  return true;
}

bool ReadOptionalPairRecord(const PayloadReader& r, uint64_t at, OptionalPairRecord* out) {
  if (!r.Struct(at, 40) || !ReadOptionalUint64Field(r, at + 8, &out->nested)) return false;
  const uint8_t present = r.Get<uint8_t>(at + 16);
  out->first = (present & 1) ? std::optional<uint32_t>(r.Get<uint32_t>(at + 20)) : std::nullopt;
  out->second = (present & 2) ? std::optional<uint32_t>(r.Get<uint32_t>(at + 24)) : std::nullopt;
  return r.String(at + 32, &out->text);
}

bool ReadOptionalUint64Field(const PayloadReader& r, uint64_t field, std::optional<uint64_t>* out) {
  uint64_t at = 0;
  if (!StructField(r, field, 16, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  if (!out->has_value()) *out = 0;
  **out = r.Get<uint64_t>(at + 8);
  return true;
}

bool ReadIpcEntryRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<IpcEntryRecord>* out) {
  auto record = std::make_unique<IpcEntryRecord>();
  IpcEntryRecord& e = *record;
  auto read = [&]() {
    if (!r.Struct(at, 104)) return false;
    if (!r.String(at + 8, &e.string_1) || !ReadOptionalUint64Field(r, at + 16, &e.value_1) ||
        !r.String(at + 24, &e.string_2) || !r.String(at + 32, &e.string_3))
      return false;
    uint64_t nested = 0;
    if (!r.Target(at + 40, &nested)) return false;
    if (nested == 0) {
      e.record.reset();
    } else {
      if (!e.record) e.record.emplace();
      if (!ReadOptionalPairRecord(r, nested, &*e.record)) return false;
    }
    if (!ReadOptionalUint64Field(r, at + 48, &e.value_2) || !ReadOptionalUint64Field(r, at + 56, &e.value_3))
      return false;
    e.number = r.Get<uint32_t>(at + 64);
    const uint8_t bits = r.Get<uint8_t>(at + 68);
    for (int i = 0; i < 4; ++i) e.flags[i] = (bits >> i) & 1;
    e.fifth_flag = (bits >> 4) & 1;
    e.short_number = r.Get<uint16_t>(at + 70);
    e.value_4 = r.Get<uint64_t>(at + 72);
    e.value_5 = r.Get<uint64_t>(at + 80);
    return ReadRecordList(r, at + 88, &e.pairs, ReadTextPair) && r.String(at + 96, &e.string_4);
  };
  const bool ok = read();
  // Installed whatever happened: what was read stays with the caller.
  *out = std::move(record);
  return ok;
}

}  // namespace ipc::bindings
