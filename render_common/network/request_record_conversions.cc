/*
 * Builds request records from two sources, a live network request and a stored protobuf message,
 * and compares them. The stored path walks the fields one by one, gathers headers and the linked
 * address in locals, and completes the record once the whole message has read well. Header names
 * are ordered and matched without regard to ASCII case, and that ordering also decides which
 * headers count as duplicates. Either path gives the record its own copy of the linked address.
 */
#include "render_common/network/request_record_conversions.h"

#include <algorithm>

#include "tracing/proto/field_decoder.h"

namespace render_common {
namespace {

using tracing::proto::ProtoDecoder;
using tracing::proto::ProtoFieldView;
using tracing::proto::ReadNextProtoField;

// Changes ASCII letters alone, whatever the locale: 'Q' becomes 'q', and bytes outside A to Z pass
// through.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Derived from the ordering, so it cannot disagree with the sort in BuildHeaderMap.
bool HeaderNamesEqual(std::string_view a, std::string_view b) {
  return !HeaderNameLess()(a, b) && !HeaderNameLess()(b, a);
}

// Field numbers of the stored message. They are matched against stored bytes, so changing one
// makes existing records read wrongly.
enum StoredRequestField : uint32_t {
  kNumberA = 1,
  kSwitchA = 2,
  kUrl = 3,
  kTextA = 4,
  kHeaders = 5,
  kLinkedUrl = 6,
  kNumberD = 7,
  kFlagsClass = 8,
  kNumberE = 9,
  kTextB = 10,
  kSwitchB = 11,
  kSwitchC = 12,
  kSwitchD = 13,
  kNumberH = 14,
};

constexpr uint8_t kVarint = 0;
constexpr uint8_t kLengthDelimited = 2;

bool IsType(const ProtoFieldView& field, uint8_t type) { return static_cast<uint8_t>(field.type()) == type; }

// Reads a whole message: false when any field is malformed, truncated or of the wrong wire type.
template <typename OnField>
bool ReadMessage(std::string_view bytes, OnField on_field) {
  ProtoDecoder decoder(bytes);
  while (true) {
    ProtoFieldView field = ReadNextProtoField(decoder);
    // An invalid field means either the end or bytes that do not parse; leftover bytes tell the
    // second case from the first.
    if (!field.valid()) return decoder.bytes_left() == 0;
    if (!on_field(field)) return false;
  }
}

// Reads into locals and writes `out` after the whole message has read well. A missing kind counts
// as 0, and a repeated field keeps its last value.
bool ReadLinkedUrl(std::string_view bytes, LinkedUrlRecord* out) {
  std::string url;
  int32_t kind = 0;
  bool ok = ReadMessage(bytes, [&](const ProtoFieldView& f) {
    if (f.id() == 1) {
      if (!IsType(f, kLengthDelimited)) return false;
      url = f.as_std_string();
    } else if (f.id() == 2) {
      if (!IsType(f, kVarint)) return false;
      kind = f.as_int32();
    }
    return true;
  });
  if (!ok) return false;
  out->url = net::Url::Parse(url);
  out->kind = LinkedUrlKindFromWire(kind);
  return true;
}

bool ReadHeaderEntry(std::string_view bytes, std::pair<std::string, std::string>* out) {
  return ReadMessage(bytes, [&](const ProtoFieldView& f) {
    // Other fields are skipped whatever their type; a missing name or value leaves that half as
    // the caller passed it.
    if (f.id() != 1 && f.id() != 2) return true;
    if (!IsType(f, kLengthDelimited)) return false;
    (f.id() == 1 ? out->first : out->second) = f.as_std_string();
    return true;
  });
}

}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not plain char is
    // signed.
    const unsigned char x = static_cast<unsigned char>(Lower(a[i]));
    const unsigned char y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y;
  }
  // After a common prefix the shorter name comes first: "Accept" sorts before "accept-language", 6
  // against 15.
  return a.size() < b.size();
}

bool RequestRecordsEqual(const RequestRecord& a, const RequestRecord& b) {
  auto urls_equal = [](const std::vector<net::Url>& x, const std::vector<net::Url>& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                      [](const net::Url& p, const net::Url& q) { return p.text() == q.text(); });
  };
  // Owned records are compared by content; null equals null but not a present record, even a
  // default one.
  auto owned_equal = [](const auto& x, const auto& y) { return (!x && !y) || (x && y && *x == *y); };
  return a.number_a == b.number_a && a.switch_a == b.switch_a && a.number_b == b.number_b &&
         a.number_c == b.number_c && a.url.text() == b.url.text() && a.text_a == b.text_a &&
         a.header_map == b.header_map && a.body_ref == b.body_ref && a.value_a == b.value_a &&
         urls_equal(a.url_list, b.url_list) && owned_equal(a.linked_url, b.linked_url) && a.number_d == b.number_d &&
         a.flags_class == b.flags_class && a.number_e == b.number_e && a.text_b == b.text_b &&
         a.number_f == b.number_f && a.block_a == b.block_a && a.number_g == b.number_g && a.switch_b == b.switch_b &&
         a.switch_c == b.switch_c && a.switch_d == b.switch_d && a.text_c == b.text_c &&
         owned_equal(a.nested_record, b.nested_record) && a.number_h == b.number_h && a.number_i == b.number_i;
}

// Bits are tested in the order 16, 1, 2, 4, 8 and the first hit decides, with 8 refining 2 or 4.
// So 17 gives 1, 6 gives 2, 10 (2 and 8) gives 7, 12 gives 5, and 8 alone gives 6.
int32_t FlagsClassFromWord(uint32_t w) {
  if (w & 16) return 1;
  if (w & 1) return 3;
  if (w & 2) return (w & 8) ? 7 : 2;
  if (w & 4) return (w & 8) ? 5 : 4;
  if (w & 8) return 6;
  return 0;
}

int32_t LinkedUrlKindFromWire(int32_t kind) { return kind >= 0 && kind <= 3 ? kind : 0; }

void BuildHeaderMap(std::vector<std::pair<std::string, std::string>> pairs, RequestHeaderMap* out) {
  // Stability matters: among names that differ just in case, the earliest pair stays first and is
  // the one kept. "Accept" with x, then "accept" with y, yields "Accept" with x.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return HeaderNameLess()(a.first, b.first); });
  RequestHeaderMap map;
  for (auto& [name, value] : pairs) {
    // Sorting put equal names side by side, so a look at the last inserted entry finds every
    // duplicate.
    if (!map.empty() && HeaderNamesEqual(std::prev(map.end())->first, name)) continue;
    map.emplace_hint(map.end(), std::move(name), std::move(value));
  }
  *out = std::move(map);
}

std::unique_ptr<NestedRequestRecord> BuildNestedRequestRecord(const NestedRequestRecord& sub_record) {
  return std::make_unique<NestedRequestRecord>(sub_record);
}

std::unique_ptr<LinkedUrlRecord> CopyLinkedUrl(const LinkedUrlRecord& record) {
  return std::make_unique<LinkedUrlRecord>(record);
}

std::unique_ptr<RequestRecord> RequestRecordFromNetworkRequest(const NetworkRequest& request) {
  auto record = std::make_unique<RequestRecord>();
  record->number_a = request.number_a;
  // switch_a tells whether the mode is nonzero, while number_b keeps the mode itself; number_c
  // stays at its default on this path.
  record->switch_a = request.mode != 0;
  record->number_b = request.mode;
  record->url = request.url;
  record->text_a = request.text_a;
  for (const auto& [name, value] : request.headers) record->header_map.emplace(name, value);
  if (request.body) record->body_ref = request.body;
  record->value_a = request.value_a;
  record->url_list = request.url_list;
  // Made even when the request's second address is empty, so here, as after a successful stored
  // read, linked_url is not null.
  record->linked_url = std::make_unique<LinkedUrlRecord>(
      LinkedUrlRecord{request.second_url, LinkedUrlKindFromWire(request.second_url_kind)});
  record->number_d = request.number_d;
  record->flags_class = FlagsClassFromWord(request.flag_word);
  record->number_e = request.number_e;
  record->text_b = request.text_b;
  record->number_f = request.number_f;
  record->block_a = request.block_a;
  record->number_g = request.number_g;
  record->switch_b = request.switch_b;
  record->switch_c = request.destination == 8;
  // Just the lowest bit counts: option_bits of 6 gives false, 7 gives true.
  record->switch_d = (request.option_bits & 1) != 0;
  record->text_c = request.text_c;
  if (request.sub_record) record->nested_record = BuildNestedRequestRecord(*request.sub_record);
  record->number_h = request.number_h;
  record->number_i = request.number_i;
  return record;
}

std::unique_ptr<RequestRecord> RequestRecordFromStoredMessage(std::string_view message) {
  auto record = std::make_unique<RequestRecord>();
  std::vector<std::pair<std::string, std::string>> headers;
  LinkedUrlRecord linked;
  // Optional, so a message without this field leaves the record's url at its default instead of
  // parsing an empty text.
  std::optional<std::string> url_text;
  bool ok = ReadMessage(message, [&](const ProtoFieldView& f) {
    const bool varint = IsType(f, kVarint);
    const bool bytes = IsType(f, kLengthDelimited);
    switch (f.id()) {
      case kNumberA: if (!varint) return false; record->number_a = f.as_int32(); return true;
      case kSwitchA: if (!varint) return false; record->switch_a = f.as_bool(); return true;
      case kUrl: if (!bytes) return false; url_text = f.as_std_string(); return true;
      case kTextA: if (!bytes) return false; record->text_a = f.as_std_string(); return true;
      case kHeaders: {
        if (!bytes) return false;
        std::pair<std::string, std::string> entry;
        if (!ReadHeaderEntry(f.as_string_view(), &entry)) return false;
        // A later entry of the same key replaces an earlier one, as a map field's reader does.
        auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == entry.first; });
        // The key match is case-sensitive and a replaced entry keeps its place: A=1, a=2, A=3
        // leaves A=3, a=2, from which BuildHeaderMap keeps A=3.
        if (same != headers.end()) same->second = std::move(entry.second);
        else headers.push_back(std::move(entry));
        return true;
      }
      case kLinkedUrl: if (!bytes) return false; return ReadLinkedUrl(f.as_string_view(), &linked);
      case kNumberD: if (!varint) return false; record->number_d = f.as_int32(); return true;
      // The stored number is the class itself, so FlagsClassFromWord is not applied.
      case kFlagsClass: if (!varint) return false; record->flags_class = f.as_int32(); return true;
      case kNumberE: if (!varint) return false; record->number_e = f.as_int32(); return true;
      case kTextB: if (!bytes) return false; record->text_b = f.as_std_string(); return true;
      case kSwitchB: if (!varint) return false; record->switch_b = f.as_bool(); return true;
      case kSwitchC: if (!varint) return false; record->switch_c = f.as_bool(); return true;
      case kSwitchD: if (!varint) return false; record->switch_d = f.as_bool(); return true;
      case kNumberH: if (!varint) return false; record->number_h = f.as_int32(); return true;
      default: return true;  // fields of later versions
    }
  });
  // One bad field discards what was read before it: the caller gets a default record, neither a
  // partial one nor null.
  if (!ok) return std::make_unique<RequestRecord>();
  record->number_c = 2;
  if (url_text) record->url = net::Url::Parse(*url_text);
  BuildHeaderMap(std::move(headers), &record->header_map);
  record->linked_url = CopyLinkedUrl(linked);
  return record;
}

}  // namespace render_common
