#include "render_common/payload_helpers.h"

#include <cctype>
#include <cstring>

#include "base/command_line.h"
#include "base/logging.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"

namespace render_common {

namespace wire = ipc::bindings;

bool FeatureGateWithoutSwitch() {
  if (!base::FeatureList::IsEnabled(kPayloadGateFirst) && !base::FeatureList::IsEnabled(kPayloadGateSecond))
    return false;
  return !base::CommandLine::InitializedForCurrentProcess() ||
         !base::CommandLine::ForCurrentProcess()->HasSwitch(kPayloadGateOffSwitch);
}

bool HasPrefixedNonEmptyRemainder(const LocationRecord& location) {
  if (!location.valid) return false;
  const std::string_view prefix = kLocationPrefix;
  const std::string& text = location.text;
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  for (size_t i = prefix.size(); i < text.size(); ++i)
    if (!std::isspace(static_cast<unsigned char>(text[i]))) return true;
  return false;
}

int32_t TwoValueEnumToWire(int32_t value) {
  if (value == 0 || value == 1) return value;
  base::ReportNotReached();
  return 0;
}

bool TwoValueEnumFromWire(int32_t wire_value, int32_t* out) {
  if (wire_value != 0 && wire_value != 1) {
    base::ReportNotReached();
    return false;
  }
  *out = wire_value;
  return true;
}

bool ReadOptionalPartUnion(const wire::PayloadReader& r, uint64_t at, std::optional<OptionalPart>* part) {
  if (!r.Has(at, 16)) return false;
  switch (r.Get<uint32_t>(at + 4)) {
    case 0: {
      uint64_t s = 0;
      if (!r.Target(at + 8, &s) || s == 0 || !r.Struct(s, 24)) return false;
      OptionalPart read;
      read.value = r.Get<int32_t>(s + 8);
      if (!r.String(s + 16, &read.text)) return false;
      *part = std::move(read);
      return true;
    }
    case 1:
      if (r.Get<uint32_t>(at + 8) == 0) return true;
      break;
  }
  base::ReportNotReached();
  return false;
}

namespace {

// The part struct {24, 0; +8 i32; +16 text} at `s`.
bool ReadPartStruct(const wire::PayloadReader& r, uint64_t s, OptionalPart* out) {
  if (!r.Struct(s, 24)) return false;
  out->value = r.Get<int32_t>(s + 8);
  return r.String(s + 16, &out->text);
}

uint32_t WritePartStruct(const OptionalPart& part, wire::Message* m) {
  const uint32_t s = wire::AllocateBlock(m, 24);
  std::memcpy(m->data() + s + 8, &part.value, 4);
  wire::PayloadFragment text{m};
  wire::SerializeStringAsByteArray(part.text, &text);
  wire::LinkPointer(m, s + 16, text);
  return s;
}

// A union that is present: its size word is not 0.
bool UnionPresent(const wire::PayloadReader& r, uint64_t at, bool* present) {
  if (!r.Has(at, 16)) return false;
  *present = r.Get<uint32_t>(at) != 0;
  return true;
}

bool ReadPartUnionOrClear(const wire::PayloadReader& r, uint64_t at, std::optional<OptionalPart>* part) {
  bool present = false;
  if (!UnionPresent(r, at, &present)) return false;
  if (!present) {
    part->reset();
    return true;
  }
  return ReadOptionalPartUnion(r, at, part);
}

// The list union into `holder`: tag 0 an array of pointers to part structs, another tag the
// empty alternative (data word 0).
bool ReadPartListUnion(const wire::PayloadReader& r, uint64_t at, OptionalPartList* holder) {
  bool present = false;
  if (!UnionPresent(r, at, &present)) return false;
  holder->reset();
  if (!present) return true;
  const uint32_t tag = r.Get<uint32_t>(at + 4);
  if (tag != 0) {
    if (tag != 1 || r.Get<uint64_t>(at + 8) != 0) {
      base::ReportNotReached();
      return false;
    }
    holder->emplace();
    return true;
  }
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Target(at + 8, &array) || array == 0 || !r.Array(array, 8, &n)) return false;
  std::vector<OptionalPart> parts(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t s = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &s) || s == 0 || !ReadPartStruct(r, s, &parts[i])) return false;
  }
  holder->emplace(std::move(parts));
  return true;
}

}  // namespace

void SerializeOptionalPartUnion(const std::optional<OptionalPart>& part, wire::Message* m, uint32_t at) {
  if (!part) return;  // size 0: absent
  wire::SetUnionHeader(m, at, 0);
  wire::LinkOffset(m, at + 8, WritePartStruct(*part, m));
}

bool ReadOptionalPartField(const wire::PayloadReader& r, uint64_t at, TwoLevelOptionalPart* part) {
  bool present = false;
  if (!UnionPresent(r, at, &present)) return false;
  if (!present) {
    part->reset();
    return true;
  }
  if (!part->has_value()) part->emplace();
  return ReadOptionalPartUnion(r, at, &**part);
}

bool ReadLargeOptionalPartRecord(const wire::PayloadReader& r, uint64_t at, LargeOptionalPartRecord* record) {
  if (!r.Struct(at, 136)) return false;
  if (!ReadPartUnionOrClear(r, at + 8, &record->first)) return false;
  if (!TwoValueEnumFromWire(r.Get<int32_t>(at + 124), &record->kind)) return false;
  if (!ReadPartUnionOrClear(r, at + 40, &record->third) || !ReadPartUnionOrClear(r, at + 24, &record->second) ||
      !ReadPartUnionOrClear(r, at + 56, &record->fourth) || !ReadOptionalPartField(r, at + 72, &record->two_level)) {
    return false;
  }
  OptionalPartList holder;
  if (!ReadPartListUnion(r, at + 88, &holder)) return false;
  if (!ReadPartUnionOrClear(r, at + 104, &record->last)) return false;
  uint64_t pointed = 0;
  if (!r.Target(at + 128, &pointed)) return false;
  if (pointed == 0) {
    record->pointed.reset();
  } else if (!ReadPartStruct(r, pointed, &record->pointed.emplace())) {
    return false;
  }
  if (holder) {
    if (!holder->has_value()) {
      record->list = kDefaultPartList;
    } else {
      record->list.emplace().emplace();
      for (const OptionalPart& part : **holder) (*record->list)->push_back(part);
    }
  }
  record->flag = (r.Get<uint8_t>(at + 120) & 1) != 0;
  return true;
}

void SerializeLargeOptionalPartRecord(const LargeOptionalPartRecord& record, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 136);
  fragment->offset = at;
  SerializeOptionalPartUnion(record.first, m, at + 8);
  SerializeOptionalPartUnion(record.second, m, at + 24);
  SerializeOptionalPartUnion(record.third, m, at + 40);
  SerializeOptionalPartUnion(record.fourth, m, at + 56);
  if (record.two_level) {
    if (*record.two_level) {
      SerializeOptionalPartUnion(*record.two_level, m, at + 72);
    } else {
      wire::SetUnionHeader(m, at + 72, 1);  // present, holding nothing
    }
  }
  if (record.list) {
    if (!*record.list) {
      wire::SetUnionHeader(m, at + 88, 1);
    } else {
      wire::SetUnionHeader(m, at + 88, 0);
      const std::vector<OptionalPart>& parts = **record.list;
      const uint32_t array = wire::AllocateElementArray(m, parts.size(), 8);
      for (size_t i = 0; i < parts.size(); ++i)
        wire::LinkOffset(m, static_cast<uint32_t>(array + 8 + i * 8), WritePartStruct(parts[i], m));
      wire::LinkOffset(m, at + 88 + 8, array);
    }
  }
  SerializeOptionalPartUnion(record.last, m, at + 104);
  m->data()[at + 120] = record.flag ? 1 : 0;
  const int32_t kind = TwoValueEnumToWire(record.kind);
  std::memcpy(m->data() + at + 124, &kind, 4);
  if (record.pointed) wire::LinkOffset(m, at + 128, WritePartStruct(*record.pointed, m));
}

std::unique_ptr<PartListMessage> OptionalListToMessage(const LargeOptionalPartRecord& record) {
  if (!record.list) return nullptr;
  auto message = std::make_unique<PartListMessage>();
  if (!*record.list) {
    message->empty_alternative = true;
    return message;
  }
  for (const OptionalPart& part : **record.list) message->elements.push_back(part);
  return message;
}

bool ReadListSizeRecord(const wire::PayloadReader& r, uint64_t at, ListSizeRecord* record) {
  if (!r.Struct(at, 40)) return false;
  record->scale = r.Get<float>(at + 32);
  uint64_t array = 0;
  if (!r.Target(at + 8, &array)) return false;
  if (array == 0) {
    record->sizes.clear();
  } else {
    uint32_t n = 0;
    if (!r.Array(array, 8, &n)) return false;
    record->sizes.assign(n, SizeI{});
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t s = 0;
      if (!r.Target(array + 8 + uint64_t{i} * 8, &s) || s == 0 || !r.Struct(s, 16)) return false;
      record->sizes[i] = {r.Get<int32_t>(s + 8), r.Get<int32_t>(s + 12)};
    }
  }
  std::optional<wire::Token> token;
  if (!wire::ReadOptionalToken(r, at + 16, &token)) return false;
  if (token) {
    record->token_high = token->high;
    record->token_low = token->low;
  }
  uint64_t size = 0;
  if (!r.Target(at + 24, &size)) return false;
  if (size != 0) {
    if (!r.Struct(size, 16)) return false;
    const int32_t width = r.Get<int32_t>(size + 8), height = r.Get<int32_t>(size + 12);
    if (width < 0 || height < 0) return false;
    record->size = {width, height};
  }
  return true;
}

void AppendNumberedTextEntry(NumberedTextHolder* holder, int32_t first_number, int32_t second_number,
                             std::string_view text) {
  holder->has_entries = true;
  NumberedTextEntry entry;
  entry.lead = 0;
  entry.first_number = first_number;
  entry.second_number = second_number;
  entry.text.assign(text.data(), text.size());
  entry.kind = NumberedTextEntry::kKindNumberedText;
  holder->entries.push_back(std::move(entry));
}

}  // namespace render_common
