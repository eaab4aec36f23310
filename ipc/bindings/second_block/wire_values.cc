/*
 * Reads and writes the values shared by the block's interfaces, adding acceptance rules to plain
 * struct reads. Each struct reader checks the struct's size first, then takes fields at fixed
 * offsets. URLs and origins travel as text structs: the text is parsed on reading and must pass
 * further tests before it reaches the output. Float rects are range-checked and then have tiny
 * extents flattened to zero, while integer rects and unions are passed on to the shared readers.
 */
#include "ipc/bindings/second_block/wire_values.h"

#include <cmath>

namespace ipc::bindings {

bool DeserializeString(const PayloadReader& r, uint64_t field, std::string* out) { return r.String(field, out); }

bool ReadTextStructAt(const PayloadReader& r, uint64_t at, std::string* out) {
  return r.Struct(at, 16) && r.String(at + 8, out);
}

bool ReadUrlStruct(const PayloadReader& r, uint64_t at, net::Url* out) {
  if (!r.Struct(at, 16)) return false;
  uint64_t text = 0;
  uint32_t length = 0;
  if (!r.Target(at + 8, &text)) return false;
  // A null text pointer gives the empty URL without parsing; a present array, even one of length
  // 0, has to pass the validity test below.
  if (text == 0) {
    *out = net::Url();
    return true;
  }
  // The length limit is applied before parsing, and the view below reads the text in place in the
  // message, just past the array's 8-byte header.
  if (!r.Array(text, 1, &length) || length > kMaxUrlTextBytes) return false;
  net::Url url = net::Url::Parse(
      std::string_view(reinterpret_cast<const char*>(r.message()->data() + text + 8), length));
  if (!url.is_valid()) return false;
  *out = std::move(url);
  return true;
}

bool ReadUrlField(const PayloadReader& r, uint64_t field, net::Url* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  // A null field and a struct with null text thus give the same empty URL.
  if (at == 0) {
    *out = net::Url();
    return true;
  }
  return ReadUrlStruct(r, at, out);
}

void SerializeUrlStruct(const net::Url& url, PayloadFragment* fragment) {
  SerializeTextStruct(url.text(), fragment);
}

bool ReadOriginStruct(const PayloadReader& r, uint64_t at, net::Origin* out) {
  std::string text;
  if (!ReadTextStructAt(r, at, &text)) return false;
  std::optional<net::Origin> origin = net::Origin::FromSerialized(text);
  // Only the origin's own form: a text that reads as an origin but writes otherwise is not one.
  if (!origin || origin->Serialize() != text) return false;
  *out = std::move(*origin);
  return true;
}

void WriteOriginStruct(const net::Origin& origin, PayloadFragment* fragment) {
  SerializeTextStruct(origin.Serialize(), fragment);
}

bool ReadTokenStruct(const PayloadReader& r, uint64_t at, Token* out) {
  if (!r.Struct(at, 24)) return false;
  *out = Token{r.Get<uint64_t>(at + 8), r.Get<uint64_t>(at + 16)};
  return true;
}

bool ReadInt64Struct(const PayloadReader& r, uint64_t at, int64_t* out) {
  if (!r.Struct(at, 16)) return false;
  *out = r.Get<int64_t>(at + 8);
  return true;
}

bool ReadValue32Struct(const PayloadReader& r, uint64_t at, uint32_t* out) {
  if (!r.Struct(at, 16)) return false;
  *out = r.Get<uint32_t>(at + 8);
  return true;
}

bool ReadPairStruct(const PayloadReader& r, uint64_t at, std::pair<uint64_t, uint64_t>* out) {
  // Two 8-byte values after the 8-byte header make 24.
  if (!r.Struct(at, 24)) return false;
  *out = {r.Get<uint64_t>(at + 8), r.Get<uint64_t>(at + 16)};
  return true;
}

bool ReadUnionValue(const PayloadReader& r, uint64_t at, UnionValue* out) { return r.Value(at, out); }

void WriteUnionValue(const UnionValue& value, PayloadFragment* fragment, bool inlined) {
  SerializeValueUnion(value, fragment, inlined);
}

// The threshold itself also becomes 0, while 0.5 stays. NaN fails the comparison and would become
// 0 too, so callers must reject it beforehand.
float ClampFloatExtent(float extent) { return extent > kFloatExtentThreshold ? extent : 0.0f; }

bool ReadSecondBlockIntRect(const PayloadReader& r, uint64_t field, RectValue* out) {
  return render::ReadIntRect(r, field, out);
}

bool ReadSecondBlockFloatRect(const PayloadReader& r, uint64_t field, FloatRect* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at) || at == 0 || !r.Struct(at, 24)) return false;
  FloatRect rect{r.Get<float>(at + 8), r.Get<float>(at + 12), r.Get<float>(at + 16), r.Get<float>(at + 20)};
  // -0.0 is not negative; NaN goes with the negatives.
  if (!(rect.width >= 0) || !(rect.height >= 0)) return false;
  // Clamping has to follow the sign test: done first, it would turn a width of -1 into an accepted
  // 0.
  rect.width = ClampFloatExtent(rect.width);
  rect.height = ClampFloatExtent(rect.height);
  *out = rect;
  return true;
}

}  // namespace ipc::bindings
