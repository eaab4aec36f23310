#include "capture/ipc/capture_records.h"

#include <cstring>
#include <tuple>
#include <utility>

#include "base/logging.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"

namespace capture {

namespace wire = ::ipc::bindings;

namespace {

bool Bit(const wire::PayloadReader& r, uint64_t at, int bit) { return (r.Get<uint8_t>(at) >> bit) & 1u; }

uint32_t AllocateVersioned(wire::Message* m, uint32_t size, uint32_t version) {
  const uint32_t at = wire::AllocateBlock(m, size);
  std::memcpy(m->data() + at + 4, &version, 4);
  return at;
}

// The struct at `at`, with the size its own version needs; its version.
bool VersionedStruct(const wire::PayloadReader& r, uint64_t at, uint32_t (*size_for)(uint32_t),
                     uint32_t* version) {
  if (at == 0 || !r.Has(at, 8)) return false;
  *version = r.Get<uint32_t>(at + 4);
  return r.Struct(at, size_for(*version));
}

void LinkText(wire::Message* m, uint32_t field, const std::string& text) {
  wire::PayloadFragment f{m};
  wire::SerializeStringAsByteArray(text, &f);
  wire::LinkPointer(m, field, f);
}

// A pointer field to a byte array: the text, made present. A null pointer is left to the caller.
bool ReadPresentText(const wire::PayloadReader& r, uint64_t field, std::optional<std::string>* out) {
  out->emplace();
  return r.String(field, &**out);
}

bool PointerSet(const wire::PayloadReader& r, uint64_t field, bool* set) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  *set = t != 0;
  return true;
}

}  // namespace

CaptureOptionsRecord::CaptureOptionsRecord(int32_t value1, bool flag1, int32_t value2, bool flag2, bool flag3,
                                           bool flag4, int32_t value3, int32_t value4,
                                           std::optional<std::string> text,
                                           std::optional<std::vector<int32_t>> numbers, int32_t value5,
                                           int32_t value6, bool flag5, bool flag6,
                                           std::unique_ptr<CaptureTextRecord> texts, bool flag7)
    : value1(value1), flag1(flag1), value2(value2), flag2(flag2), flag3(flag3), flag4(flag4), value3(value3),
      value4(value4), text(std::move(text)), numbers(std::move(numbers)), value5(value5), value6(value6),
      flag5(flag5), flag6(flag6), texts(std::move(texts)), flag7(flag7) {}

CaptureOptionsRecord::CaptureOptionsRecord(const CaptureOptionsRecord& other) { *this = other; }

CaptureOptionsRecord& CaptureOptionsRecord::operator=(const CaptureOptionsRecord& other) {
  if (this == &other) return *this;
  value1 = other.value1;
  flag1 = other.flag1;
  value2 = other.value2;
  flag2 = other.flag2;
  flag3 = other.flag3;
  flag4 = other.flag4;
  value3 = other.value3;
  value4 = other.value4;
  text = other.text;
  numbers = other.numbers;
  value5 = other.value5;
  value6 = other.value6;
  flag5 = other.flag5;
  flag6 = other.flag6;
  texts = other.texts ? std::make_unique<CaptureTextRecord>(*other.texts) : nullptr;
  flag7 = other.flag7;
  return *this;
}

bool CaptureOptionsRecord::operator==(const CaptureOptionsRecord& o) const {
  const bool same_texts = texts ? (o.texts && *texts == *o.texts) : !o.texts;
  return value1 == o.value1 && flag1 == o.flag1 && value2 == o.value2 && flag2 == o.flag2 && flag3 == o.flag3 &&
         flag4 == o.flag4 && value3 == o.value3 && value4 == o.value4 && text == o.text && numbers == o.numbers &&
         value5 == o.value5 && value6 == o.value6 && flag5 == o.flag5 && flag6 == o.flag6 && same_texts &&
         flag7 == o.flag7;
}

CaptureEntryRecord::CaptureEntryRecord(std::unique_ptr<CaptureOptionsRecord> options, int32_t value,
                                       std::optional<std::string> text, std::optional<CaptureToken> token_a,
                                       std::optional<CaptureToken> token_b)
    : options(std::move(options)), value(value), text(std::move(text)), token_a(token_a), token_b(token_b) {}

bool CaptureEntryRecord::operator==(const CaptureEntryRecord& o) const {
  const bool same_options = options ? (o.options && *options == *o.options) : !o.options;
  return same_options && value == o.value && text == o.text && token_a == o.token_a && token_b == o.token_b;
}

uint32_t CaptureTextSizeForVersion(uint32_t version) { return version < 17 ? 32 : 40; }

uint32_t CaptureOptionsSizeForVersion(uint32_t version) {
  if (version == 0) return 16;
  if (version <= 7) return 24;
  if (version == 8) return 32;
  if (version == 9) return 40;
  if (version == 10) return 48;
  if (version <= 14) return 56;
  return 64;
}

uint32_t CaptureEntrySizeForVersion(uint32_t version) {
  if (version <= 1) return 24;
  if (version == 2) return 32;
  if (version <= 8) return 40;
  return 48;
}

// --- writers ------------------------------------------------------------------------------------

void WriteCaptureToken(const CaptureToken& token, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 24);
  std::memcpy(m->data() + at + 8, &token.high, 8);
  std::memcpy(m->data() + at + 16, &token.low, 8);
  fragment->offset = at;
}

void WriteCaptureText(const CaptureTextRecord* record, wire::PayloadFragment* fragment) {
  fragment->offset = -1;
  if (!record) return;
  wire::Message* m = fragment->message;
  const uint32_t at = AllocateVersioned(m, kCaptureTextSize, kCaptureTextVersion);
  fragment->offset = at;
  LinkText(m, at + 8, record->text1);
  LinkText(m, at + 16, record->text2);
  wire::SetBit(m, at + 24, 0, record->flag1);
  wire::SetBit(m, at + 24, 1, record->flag2);
  if (record->extra_text) LinkText(m, at + 32, *record->extra_text);
  wire::SetBit(m, at + 24, 2, record->flag3);
}

void WriteCaptureOptions(const CaptureOptionsRecord* record, wire::PayloadFragment* fragment) {
  fragment->offset = -1;
  if (!record) return;
  wire::Message* m = fragment->message;
  const uint32_t at = AllocateVersioned(m, kCaptureOptionsSize, kCaptureOptionsVersion);
  fragment->offset = at;
  auto put32 = [&](uint32_t offset, int32_t v) { std::memcpy(m->data() + at + offset, &v, 4); };
  put32(8, record->value1);
  wire::SetBit(m, at + 12, 0, record->flag1);
  put32(16, record->value2);
  wire::SetBit(m, at + 12, 1, record->flag2);
  wire::SetBit(m, at + 12, 2, record->flag3);
  wire::SetBit(m, at + 12, 3, record->flag4);
  put32(20, record->value3);
  put32(24, record->value4);
  if (record->text) LinkText(m, at + 32, *record->text);
  if (record->numbers) {
    CHECK(record->numbers->size() <= 0x3ffffffd) << "a capture number list of " << record->numbers->size();
    const uint32_t array = wire::AllocateElementArray(m, record->numbers->size(), 4);
    if (!record->numbers->empty())
      std::memcpy(m->data() + array + 8, record->numbers->data(), record->numbers->size() * 4);
    wire::LinkOffset(m, at + 40, array);
  }
  put32(28, record->value5);
  put32(48, record->value6);
  wire::SetBit(m, at + 12, 4, record->flag5);
  wire::SetBit(m, at + 12, 5, record->flag6);
  if (record->texts) {
    wire::PayloadFragment f{m};
    WriteCaptureText(record->texts.get(), &f);
    wire::LinkPointer(m, at + 56, f);
  }
  wire::SetBit(m, at + 12, 6, record->flag7);
}

void WriteCaptureEntry(const CaptureEntryRecord* record, wire::PayloadFragment* fragment) {
  fragment->offset = -1;
  if (!record) return;
  wire::Message* m = fragment->message;
  const uint32_t at = AllocateVersioned(m, kCaptureEntrySize, kCaptureEntryVersion);
  fragment->offset = at;
  if (record->options) {
    wire::PayloadFragment f{m};
    WriteCaptureOptions(record->options.get(), &f);
    wire::LinkPointer(m, at + 8, f);
  }
  std::memcpy(m->data() + at + 16, &record->value, 4);
  if (record->text) LinkText(m, at + 24, *record->text);
  for (const auto& [token, field] : {std::pair{&record->token_a, 32u}, std::pair{&record->token_b, 40u}}) {
    if (!*token) continue;
    wire::PayloadFragment f{m};
    WriteCaptureToken(**token, &f);
    wire::LinkPointer(m, at + field, f);
  }
}

void WriteCaptureToken(const CaptureToken& token, wire::Message* m, uint32_t field) {
  wire::PayloadFragment f{m};
  WriteCaptureToken(token, &f);
  wire::LinkPointer(m, field, f);
}

void WriteCaptureEntryList(const CaptureEntryList& list, wire::Message* m, uint32_t field) {
  CHECK(list.size() <= 0x1ffffffe) << "a capture entry list of " << list.size();
  const uint32_t array = wire::AllocateElementArray(m, list.size(), 8);
  wire::LinkOffset(m, field, array);
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i]) continue;
    wire::PayloadFragment f{m};
    WriteCaptureEntry(list[i].get(), &f);
    wire::LinkPointer(m, array + 8 + static_cast<uint32_t>(i) * 8, f);
  }
}

// --- readers ------------------------------------------------------------------------------------

bool ReadCaptureTokenStruct(const wire::PayloadReader& r, uint64_t at, CaptureToken* out) {
  if (!r.Struct(at, 24)) return false;
  out->high = r.Get<uint64_t>(at + 8);
  out->low = r.Get<uint64_t>(at + 16);
  return true;
}

bool ReadCaptureToken(const wire::PayloadReader& r, uint64_t field, CaptureToken* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  *out = CaptureToken{};
  return t == 0 || ReadCaptureTokenStruct(r, t, out);
}

bool ReadCaptureText(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<CaptureTextRecord>* out) {
  *out = std::make_unique<CaptureTextRecord>();
  CaptureTextRecord& record = **out;
  uint32_t v = 0;
  if (!VersionedStruct(r, at, CaptureTextSizeForVersion, &v)) return false;
  if (!r.String(at + 8, &record.text1) || !r.String(at + 16, &record.text2)) return false;
  record.flag1 = Bit(r, at + 24, 0);
  record.flag2 = v >= 17 && Bit(r, at + 24, 1);
  bool set = false;
  if (v >= 17) {
    if (!PointerSet(r, at + 32, &set)) return false;
    if (set && !ReadPresentText(r, at + 32, &record.extra_text)) return false;
  }
  record.flag3 = v >= 18 && Bit(r, at + 24, 2);
  return true;
}

bool ReadCaptureOptions(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<CaptureOptionsRecord>* out) {
  *out = std::make_unique<CaptureOptionsRecord>();
  CaptureOptionsRecord& record = **out;
  uint32_t v = 0;
  if (!VersionedStruct(r, at, CaptureOptionsSizeForVersion, &v)) return false;
  record.value1 = r.Get<int32_t>(at + 8);
  record.flag1 = Bit(r, at + 12, 0);
  if (v >= 1) record.value2 = r.Get<int32_t>(at + 16);
  if (v >= 2) record.flag2 = Bit(r, at + 12, 1);
  if (v >= 4) record.flag3 = Bit(r, at + 12, 2);
  if (v >= 6) record.flag4 = Bit(r, at + 12, 3);
  if (v >= 7) record.value3 = r.Get<int32_t>(at + 20);
  if (v >= 8) record.value4 = r.Get<int32_t>(at + 24);
  bool set = false;
  if (v >= 9) {
    if (!PointerSet(r, at + 32, &set)) return false;
    if (set && !ReadPresentText(r, at + 32, &record.text)) return false;
  }
  if (v >= 10) {
    if (!PointerSet(r, at + 40, &set)) return false;
    if (set && !wire::Read32BitArrayToVector2(r, at + 40, &record.numbers.emplace())) return false;
  }
  if (v >= 11) {
    record.value5 = r.Get<int32_t>(at + 28);
    record.value6 = r.Get<int32_t>(at + 48);
  }
  if (v >= 12) record.flag5 = Bit(r, at + 12, 4);
  if (v >= 14) record.flag6 = Bit(r, at + 12, 5);
  if (v >= 15) {
    uint64_t t = 0;
    if (!r.Target(at + 56, &t)) return false;
    if (t != 0 && !ReadCaptureText(r, t, &record.texts)) return false;
  }
  record.flag7 = v >= 16 && Bit(r, at + 12, 6);
  return true;
}

bool ReadOptionalCaptureOptions(const wire::PayloadReader& r, uint64_t at,
                                std::unique_ptr<CaptureOptionsRecord>* out) {
  if (at == 0) {
    out->reset();
    return true;
  }
  return ReadCaptureOptions(r, at, out);
}

bool ReadCaptureEntry(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<CaptureEntryRecord>* out) {
  *out = std::make_unique<CaptureEntryRecord>();
  CaptureEntryRecord& record = **out;
  uint32_t v = 0;
  if (!VersionedStruct(r, at, CaptureEntrySizeForVersion, &v)) return false;
  uint64_t t = 0;
  if (!r.Target(at + 8, &t)) return false;
  if (t != 0 && !ReadCaptureOptions(r, t, &record.options)) return false;
  record.value = r.Get<int32_t>(at + 16);
  bool set = false;
  if (v >= 2) {
    if (!PointerSet(r, at + 24, &set)) return false;
    if (set && !ReadPresentText(r, at + 24, &record.text)) return false;
  }
  for (const auto& [token, field, since] :
       {std::tuple{&record.token_a, 32u, 3u}, std::tuple{&record.token_b, 40u, 9u}}) {
    if (v < since) continue;
    if (!r.Target(at + field, &t)) return false;
    if (t != 0 && !ReadCaptureTokenStruct(r, t, &token->emplace())) return false;
  }
  return true;
}

bool ReadCaptureEntryList(const wire::PayloadReader& r, uint64_t field, CaptureEntryList* out) {
  uint64_t t = 0;
  uint32_t n = 0;
  if (!r.Target(field, &t)) return false;
  if (t == 0) {
    out->clear();
    return true;
  }
  if (!r.Array(t, 8, &n)) return false;
  if (n != out->size()) *out = CaptureEntryList(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t element = 0;
    if (!r.Target(t + 8 + uint64_t{i} * 8, &element)) return false;
    if (element == 0) {
      (*out)[i].reset();
      continue;
    }
    if (!ReadCaptureEntry(r, element, &(*out)[i])) return false;
  }
  return true;
}

}  // namespace capture
