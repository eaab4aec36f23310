/*
 * Turns the values and small records of the frame host link's messages into wire structs and back.
 * A reader follows a pointer field, takes null as the kind's empty or default value where it
 * allows one, and checks a struct's size before loading from it. A writer allocates its struct in
 * the message, fills it by offset and links it into the parent's field. Record writers instead
 * leave the struct's position in the fragment, and the caller does the linking. The code keeps no
 * state of its own: everything lives in the message, the reader and the destination, and a false
 * result means the destination may be only partly filled.
 */
#include "ipc/bindings/second_block/frame_host_values.h"

#include <cstring>

#include "base/logging.h"
#include "graphics/core/color_type.h"
#include "ipc/bindings/runtime/common_records.h"
#include "graphics/core/image_description.h"
#include "ipc/bindings/second_block/record_support.h"

namespace ipc::bindings {
namespace {

using second_block::LinkText;
using second_block::NewStruct;
using second_block::ReadIntoNewRecord;
using second_block::Store;


// The writer's half of TextBehind, shared by plain, optional and UTF-8 texts. It makes a box even
// for an empty string, so an engaged but empty optional stays distinct from a disengaged one,
// whose writers skip this call and leave the field null.
void LinkTextStruct(Message* m, uint32_t field, const std::string& text) {
  const uint32_t at = NewStruct(m, 16);
  LinkText(m, at + 8, text);
  LinkOffset(m, field, at);
}

// The struct behind the pointer field at `field`, at least `size` bytes: *at is 0 for null.
bool Behind(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  // True with *at == 0 means a null pointer for which no size was checked, so callers have to test
  // `at` before they load anything from it.
  return r.Target(field, at) && (*at == 0 || r.Struct(*at, size));
}

// A text struct's byte array into `out` (a null array reads as empty).
bool TextBehind(const PayloadReader& r, uint64_t field, std::optional<std::string>* out, bool utf8) {
  uint64_t at = 0;
  if (!Behind(r, field, 16, &at)) return false;
  // Null is told apart from an empty text here. The optional kinds keep the difference, while the
  // plain kinds fold both into "" with value_or.
  if (at == 0) {
    out->reset();
    return true;
  }
  // Parsed into a local, so a text that fails to read leaves the caller's value as it was.
  std::string text;
  if (!(utf8 ? ReadTextValueStruct(r, at, &text) : ReadTextStructAt(r, at, &text))) return false;
  *out = std::move(text);
  return true;
}

// A 16-byte box of two 4-byte values.
template <typename T>
bool ReadPairBox(const PayloadReader& r, uint64_t field, std::pair<T, T>* out) {
  uint64_t at = 0;
  // Sixteen bytes cover the 8-byte header and both values, at +8 and +12, so the two loads that
  // follow stay inside the struct.
  if (!Behind(r, field, 16, &at)) return false;
  *out = at == 0 ? std::pair<T, T>{} : std::pair<T, T>{r.Get<T>(at + 8), r.Get<T>(at + 12)};
  return true;
}
// Zeros are written out as a box as well; no value is turned into a null pointer here.
template <typename T>
void WritePairBox(const std::pair<T, T>& pair, Message* m, uint32_t field) {
  const uint32_t at = NewStruct(m, 16);
  Store(m, at + 8, pair.first);
  Store(m, at + 12, pair.second);
  LinkOffset(m, field, at);
}

}  // namespace

bool ReadFrameUrl(const PayloadReader& r, uint64_t field, FrameUrl* out) { return ReadUrlField(r, field, out); }

// An invalid URL leaves the field untouched whatever text it may hold, so such a URL comes back
// from ReadFrameUrl as the empty one.
void WriteFrameUrl(const FrameUrl& url, Message* m, uint32_t field) {
  if (!url.is_valid()) return;  // the empty URL travels as null
  PayloadFragment f{m};
  SerializeUrlStruct(url, &f);
  LinkPointer(m, field, f);
}

bool ReadFrameText(const PayloadReader& r, uint64_t field, FrameText* out) {
  std::optional<std::string> text;
  if (!TextBehind(r, field, &text, false)) return false;
  *out = text.value_or(std::string());
  return true;
}
void WriteFrameText(const FrameText& text, Message* m, uint32_t field) { LinkTextStruct(m, field, text); }

bool ReadFrameOptionalText(const PayloadReader& r, uint64_t field, FrameOptionalText* out) {
  return TextBehind(r, field, out, false);
}
void WriteFrameOptionalText(const FrameOptionalText& text, Message* m, uint32_t field) {
  if (text) LinkTextStruct(m, field, *text);
}

// Differs from ReadFrameText only in the last argument, which picks the text reader that demands
// UTF-8. A null field never reaches that reader and gives "".
bool ReadFrameTextValue(const PayloadReader& r, uint64_t field, FrameTextValue* out) {
  std::optional<std::string> text;
  if (!TextBehind(r, field, &text, true)) return false;
  *out = text.value_or(std::string());
  return true;
}
void WriteFrameTextValue(const FrameTextValue& text, Message* m, uint32_t field) { LinkTextStruct(m, field, text); }

bool ReadFrameOptionalTextValue(const PayloadReader& r, uint64_t field, FrameOptionalTextValue* out) {
  return TextBehind(r, field, out, true);
}
void WriteFrameOptionalTextValue(const FrameOptionalTextValue& text, Message* m, uint32_t field) {
  if (text) LinkTextStruct(m, field, *text);
}

bool ReadFrameToken(const PayloadReader& r, uint64_t field, FrameToken* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  // The null case is settled here, before ReadTokenStruct, so the zero token it yields does not
  // depend on what that reader accepts.
  if (at == 0) {
    *out = Token{};
    return true;
  }
  return ReadTokenStruct(r, at, out);
}
void WriteFrameToken(const FrameToken& token, Message* m, uint32_t field) {
  PayloadFragment f{m};
  SerializeToken(token, &f);
  LinkPointer(m, field, f);
}

// Unlike ReadFrameToken, this keeps "no token" apart from a token's value: null disengages the
// optional, and a struct that is present has to yield a token through ReadWrappedToken.
bool ReadFrameWrappedToken(const PayloadReader& r, uint64_t field, FrameWrappedToken* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  // Read into a local first, so a refused token leaves *out with its earlier content.
  Token token;
  if (!ReadWrappedToken(r, at, &token)) return false;
  *out = token;
  return true;
}
void WriteFrameWrappedToken(const FrameWrappedToken& token, Message* m, uint32_t field) {
  if (!token) return;
  PayloadFragment f{m};
  SerializeWrappedToken(*token, &f);
  LinkPointer(m, field, f);
}

// `at` is the place of the union itself, inside the parent struct. No pointer is followed and
// there is no null case here.
bool ReadFrameTokenVariant(const PayloadReader& r, uint64_t at, FrameTokenVariant* out) {
  return ReadTokenVariantUnion(r, at, out);
}
void WriteFrameTokenVariant(const FrameTokenVariant& token, Message* m, uint32_t at) {
  render_common::SerializeTokenUnion16(token, m, at);
}

bool ReadFrameIntRect(const PayloadReader& r, uint64_t field, FrameIntRect* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    *out = RectValue{};
    return true;
  }
  // The target found above only served the null test. This reader takes the pointer field and
  // resolves it again, so it must be given `field`, not `at`.
  return ReadSecondBlockIntRect(r, field, out);
}
void WriteFrameIntRect(const FrameIntRect& rect, Message* m, uint32_t field) {
  const uint32_t at = NewStruct(m, 24);
  Store(m, at + 8, rect.x);
  Store(m, at + 12, rect.y);
  Store(m, at + 16, rect.width);
  Store(m, at + 20, rect.height);
  LinkOffset(m, field, at);
}

// The pair is stored before the signs are tested, so after a refusal *out can hold the negative
// values. A box of {640, -1} returns false with 640 and -1 in *out; a null field gives {0, 0} and
// passes.
bool ReadFrameIntSize(const PayloadReader& r, uint64_t field, FrameIntSize* out) {
  return ReadPairBox(r, field, out) && out->first >= 0 && out->second >= 0;
}
void WriteFrameIntSize(const FrameIntSize& size, Message* m, uint32_t field) { WritePairBox(size, m, field); }

bool ReadFrameFloatRect(const PayloadReader& r, uint64_t field, FrameFloatRect* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    *out = FloatRect{};
    return true;
  }
  // As with the integer rect, the second reader wants the field and not the struct's position. The
  // limits on the extents are applied there, which is why ReadFrameRawFloatRect does not share
  // this path.
  return ReadSecondBlockFloatRect(r, field, out);
}
// Both float rects have the same 24-byte layout, so the raw writer serves for this one too.
// Nothing is clamped on the way out; the extents are checked only when read.
void WriteFrameFloatRect(const FrameFloatRect& rect, Message* m, uint32_t field) {
  WriteFrameRawFloatRect(FrameRawFloatRect{rect.x, rect.y, rect.width, rect.height}, m, field);
}

bool ReadFrameRawFloatRect(const PayloadReader& r, uint64_t field, FrameRawFloatRect* out) {
  uint64_t at = 0;
  if (!Behind(r, field, 24, &at)) return false;
  *out = at == 0 ? FrameRawFloatRect{}
                 : FrameRawFloatRect{r.Get<float>(at + 8), r.Get<float>(at + 12), r.Get<float>(at + 16),
                                     r.Get<float>(at + 20)};
  return true;
}
void WriteFrameRawFloatRect(const FrameRawFloatRect& rect, Message* m, uint32_t field) {
  const uint32_t at = NewStruct(m, 24);
  Store(m, at + 8, rect.x);
  Store(m, at + 12, rect.y);
  Store(m, at + 16, rect.width);
  Store(m, at + 20, rect.height);
  LinkOffset(m, field, at);
}

bool ReadFrameFloatPair(const PayloadReader& r, uint64_t field, FrameFloatPair* out) { return ReadPairBox(r, field, out); }
void WriteFrameFloatPair(const FrameFloatPair& pair, Message* m, uint32_t field) { WritePairBox(pair, m, field); }
bool ReadFrameIntPair(const PayloadReader& r, uint64_t field, FrameIntPair* out) { return ReadPairBox(r, field, out); }
void WriteFrameIntPair(const FrameIntPair& pair, Message* m, uint32_t field) { WritePairBox(pair, m, field); }

// Only the lowest bit counts: a byte of 3 reads as true and a byte of 2 as false. The writer
// stores exactly 0 or 1.
bool ReadFrameBoolBox(const PayloadReader& r, uint64_t field, FrameBoolBox* out) {
  uint64_t at = 0;
  if (!Behind(r, field, 16, &at)) return false;
  *out = at != 0 && (r.Get<uint8_t>(at + 8) & 1);
  return true;
}
void WriteFrameBoolBox(const FrameBoolBox& value, Message* m, uint32_t field) {
  const uint32_t at = NewStruct(m, 16);
  m->data()[at + 8] = value ? 1 : 0;
  LinkOffset(m, field, at);
}

// *out is zeroed once the pointer itself has resolved, so null succeeds with 0. If the pointer is
// bad, the old value stays.
bool ReadFrameValue32(const PayloadReader& r, uint64_t field, FrameValue32* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  *out = 0;
  return at == 0 || ReadValue32Struct(r, at, out);
}
void WriteFrameValue32(const FrameValue32& value, Message* m, uint32_t field) {
  const uint32_t at = NewStruct(m, 16);
  Store(m, at + 8, value);
  LinkOffset(m, field, at);
}

bool ReadFrameInt32List(const PayloadReader& r, uint64_t field, FrameInt32List* out) {
  return Read32BitArrayToVector2(r, field, out);
}
// The array writer takes unsigned values, so the list is copied with each element converted modulo
// 2^32. The four bytes do not change: -1 goes out as 4294967295.
void WriteFrameInt32List(const FrameInt32List& list, Message* m, uint32_t field) {
  PayloadFragment f{m};
  SerializeUint32Array(std::vector<uint32_t>(list.begin(), list.end()), &f);
  LinkPointer(m, field, f);
}

// Each slot points to a box of its own holding one value. A null slot fails the whole list instead
// of reading as 0, since a missing element has no default here.
bool ReadFrameInt64List(const PayloadReader& r, uint64_t field, FrameInt64List* out) {
  return ReadArraySlots(r, field, out, [](const PayloadReader& reader, uint64_t slot, int64_t* value) {
    uint64_t at = 0;
    return reader.Target(slot, &at) && at != 0 && ReadInt64Struct(reader, at, value);
  });
}
void WriteFrameInt64List(const FrameInt64List& list, Message* m, uint32_t field) {
  // The array takes 8 header bytes (its size, then the count) and one 8-byte pointer slot per
  // element. Three values need 8 + 8 * 3 = 32 bytes, with slots at +8, +16 and +24. The sizes are
  // cast to 32 bits, so the list has to be short enough for 8 + 8n to fit.
  const uint32_t array = m->Allocate(static_cast<uint32_t>(8 + 8 * list.size()));
  Store(m, array, static_cast<uint32_t>(8 + 8 * list.size()));
  Store(m, array + 4, static_cast<uint32_t>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) {
    // The boxes are allocated after the array, one by one. The code holds offsets into the message
    // and not addresses, so they stay usable while further allocations are made.
    const uint32_t box = NewStruct(m, 16);
    Store(m, box + 8, list[i]);
    LinkOffset(m, static_cast<uint32_t>(array + 8 + 8 * i), box);
  }
  LinkOffset(m, field, array);
}

bool ReadFrameImageSizesList(const PayloadReader& r, uint64_t field, FrameImageSizesList* out) {
  return ReadImageSizesList(r, field, out);
}
void WriteFrameImageSizesList(const FrameImageSizesList& list, Message* m, uint32_t field) {
  WriteImageSizesList(list, m, field);
}

// The record is reset before the struct is read, so null gives a default record and nothing from
// an earlier read remains.
bool ReadFramePolicyValue(const PayloadReader& r, uint64_t field, FramePolicyValue* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  *out = render_common::FramePolicyRecord{};
  return at == 0 || render_common::ReadFramePolicyRecord(r, at, out);
}
void WriteFramePolicyValue(const FramePolicyValue& record, Message* m, uint32_t field) {
  PayloadFragment f{m};
  render_common::SerializeFramePolicyRecordStruct(record, &f);
  LinkPointer(m, field, f);
}

// The reset comes before the pointer is even followed, so a bad pointer also leaves an empty
// record. The flags are loaded before the label; if the label then fails, the flags from the
// message are already in *out.
bool ReadFrameEmbeddedRecord(const PayloadReader& r, uint64_t field, FrameEmbeddedRecord* out) {
  uint64_t at = 0;
  *out = FrameEmbeddedRecord{};
  if (!Behind(r, field, 24, &at)) return false;
  if (at == 0) return true;
  out->flags = r.Get<uint32_t>(at + 16);
  return r.String(at + 8, &out->label);
}
void WriteFrameEmbeddedRecord(const FrameEmbeddedRecord& record, Message* m, uint32_t field) {
  const uint32_t at = NewStruct(m, 24);
  LinkText(m, at + 8, record.label);
  Store(m, at + 16, record.flags);
  LinkOffset(m, field, at);
}

// The optional starts engaged so that its members can be filled in place. A failed read therefore
// still leaves *out engaged, with a default or partial record, and callers must go by the result
// and not by has_value().
bool ReadLabelledPairRecord(const PayloadReader& r, uint64_t at, OptionalLabelledPair* out) {
  OptionalLabelledPair record = LabelledPairRecord{};
  const bool ok = r.Struct(at, 32) && r.String(at + 8, &record->label);
  if (ok) {
    record->first = r.Get<int64_t>(at + 16);
    record->second = r.Get<int64_t>(at + 24);
  }
  // The destination's former record moves into the local and is destroyed on return.
  SwapLabelledPairRecord(out, &record);
  return ok;
}
// Null disengages the destination and succeeds. A bad pointer returns before the destination is
// touched, unlike a bad struct, for which ReadLabelledPairRecord swaps in its partial record.
bool ReadOptionalLabelledPair(const PayloadReader& r, uint64_t field, OptionalLabelledPair* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  return ReadLabelledPairRecord(r, at, out);
}
void WriteOptionalLabelledPair(const OptionalLabelledPair& record, Message* m, uint32_t field) {
  if (!record) return;
  const uint32_t at = NewStruct(m, 32);
  LinkText(m, at + 8, record->label);
  Store(m, at + 16, record->first);
  Store(m, at + 24, record->second);
  LinkOffset(m, field, at);
}
void SwapLabelledPairRecord(OptionalLabelledPair* a, OptionalLabelledPair* b) { a->swap(*b); }

// Starting and ending a bitmap come down to the same reset, so either call may be made on a bitmap
// that is already empty.
void InitBitmap(graphics::Bitmap* bitmap) { graphics::ResetBitmap(bitmap); }
void DestroyBitmap(graphics::Bitmap* bitmap) { graphics::ResetBitmap(bitmap); }

bool ReadBitmapStruct(const PayloadReader& r, uint64_t at, graphics::Bitmap* out) {
  // The reset comes first, so each refusal ahead of the allocation leaves an empty bitmap instead
  // of the previous picture.
  graphics::ResetBitmap(out);
  if (!r.Struct(at, 48)) return false;
  const int32_t width = r.Get<int32_t>(at + 8), height = r.Get<int32_t>(at + 12);
  const uint64_t row_bytes = r.Get<uint64_t>(at + 24);
  std::vector<uint8_t> pixels;
  SharedRegion region;
  if (!DeserializeByteArrayOrClear(r, at + 32, &pixels) || !ReadSharedRegion(r, at + 40, false, &region) ||
      width < 0 || height < 0)
    return false;
  // The pixels come in the message's bytes or in a shared region, never both.
  if (region.valid() && !pixels.empty()) return false;
  // An image without area is valid only if it brings no pixels either. This has to come before the
  // type checks: SerializeBitmapStruct writes an empty bitmap with both types 0, which the range
  // test below would refuse.
  if (width == 0 || height == 0) return pixels.empty() && !region.valid();
  // Out-of-range types are a broken invariant inside the graphics library: refuse them here.
  const int32_t color_type = r.Get<int32_t>(at + 16), alpha_type = r.Get<int32_t>(at + 20);
  if (color_type <= 0 || color_type > graphics::kLastColorType || alpha_type <= 0 || alpha_type > graphics::kLastAlphaType)
    return false;
  const graphics::ImageDescription description = graphics::MakeImageDescription(width, height, color_type, alpha_type);
  // A row may be padded but not cut short. With 4 bytes per pixel, a width of 10 needs 40 bytes: a
  // stride of 48 passes and one of 36 is refused.
  const uint64_t min_row = graphics::MinRowBytes(description);
  if (min_row == 0 || row_bytes < min_row) return false;
  const uint64_t bytes = graphics::ComputeImageByteSize(description, row_bytes);
  // The source must hold exactly the byte count that the size and stride call for. Both copies
  // below rely on this equality to stay within source and destination; the invalid marker is
  // tested separately so that it can never serve as a length.
  if (bytes == graphics::kInvalidByteSize || bytes != (region.valid() ? region.size() : pixels.size())) return false;
  // Allocated only after the sizes agree, so the dimensions alone cannot ask for memory that the
  // pixel data does not back. Using the sender's stride gives both sides the same row layout,
  // padding included, and one memcpy is enough.
  if (!graphics::TryAllocBitmapPixels(out, description, row_bytes)) return false;
  if (!region.valid()) {
    std::memcpy(out->pixels(), pixels.data(), pixels.size());
    return true;
  }
  // Only read from the mapping; the bitmap keeps its own copy.
  const uint8_t* mapped = region.Map();
  // By now the bitmap has storage but no picture in it, so it is reset; otherwise the caller would
  // be left with pixels that were never filled.
  if (mapped == nullptr) {
    graphics::ResetBitmap(out);
    return false;
  }
  std::memcpy(out->pixels(), mapped, bytes);
  // Map hands out a const view while Unmap takes a mutable pointer, hence the cast. The copy has
  // to be finished before this call.
  SharedRegion::Unmap(const_cast<uint8_t*>(mapped));
  return true;
}

// Writes the inline form only, even if the bitmap was read from a shared region. The struct is
// allocated first and the byte array after it, then linked at +32.
void SerializeBitmapStruct(const graphics::Bitmap& bitmap, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 48);  // +40, the shared region, is left null: the bytes travel inline
  // A bitmap with dimensions but no pixel memory counts as empty. All its fields then go out as 0
  // with an empty byte array, the one form ReadBitmapStruct accepts for an image without area.
  const bool has_pixels = bitmap.pixels() != nullptr && bitmap.width() > 0 && bitmap.height() > 0;
  Store(m, at + 8, has_pixels ? bitmap.width() : 0);
  Store(m, at + 12, has_pixels ? bitmap.height() : 0);
  Store(m, at + 16, has_pixels ? bitmap.color_type() : 0);
  Store(m, at + 20, has_pixels ? bitmap.alpha_type() : 0);
  Store(m, at + 24, has_pixels ? bitmap.row_bytes() : uint64_t{0});
  std::vector<uint8_t> bytes;
  if (has_pixels) {
    // The same function and stride as in ReadBitmapStruct, so the number of bytes sent matches
    // what that reader computes and compares.
    const uint64_t size = graphics::ComputeImageByteSize(bitmap.info(), bitmap.row_bytes());
    const auto* p = static_cast<const uint8_t*>(bitmap.pixels());
    bytes.assign(p, p + size);
  }
  PayloadFragment f{m};
  SerializeByteArray(bytes, &f);
  LinkPointer(m, at + 32, f);
  // The struct is not linked yet. This offset is what the caller passes on through LinkPointer.
  fragment->offset = at;
}

bool ReadFrameBitmap(const PayloadReader& r, uint64_t field, FrameBitmap* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    graphics::ResetBitmap(out);
    return true;
  }
  return ReadBitmapStruct(r, at, out);
}
// An empty bitmap is written as a zeroed struct and not as null; ReadFrameBitmap turns both into
// an empty bitmap.
void WriteFrameBitmap(const FrameBitmap& bitmap, Message* m, uint32_t field) {
  PayloadFragment f{m};
  SerializeBitmapStruct(bitmap, &f);
  LinkPointer(m, field, f);
}

// The native values skip 3, so the last case moves from 4 to wire 3. Native 3, like any other
// value not listed, is logged and sent as 0, so writing a message never fails on it.
uint32_t FrameVisibilityToWire(int32_t visibility) {
  switch (visibility) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
  }
  LOG(ERROR) << "frame visibility " << visibility << " has no wire value; written as hidden";
  return 0;
}

bool FrameVisibilityFromWire(uint32_t wire, int32_t* out) {
  // Indexed by the wire value, and the inverse of the switch in FrameVisibilityToWire: entry 3 is
  // 4. A new state has to be added to both and to the bound below, which keeps the index inside
  // the table.
  static constexpr int32_t kNative[] = {0, 1, 2, 4};
  if (wire >= 4) return false;
  *out = kNative[wire];
  return true;
}

// --- owned records ------------------------------------------------------------------------------

bool ReadFrameStateRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FrameStateRecord>* owner) {
  // The lambda fills the record that ReadIntoNewRecord supplies. The size check must stay first in
  // the chain, since the load at +16 relies on the 24 bytes it confirms.
  return ReadIntoNewRecord(owner, [&](FrameStateRecord* out) {
    if (!r.Struct(at, 24) || !r.String(at + 8, &out->name)) return false;
    out->value = r.Get<int32_t>(at + 16);
    return true;
  });
}
void SerializeFrameStateRecord(FrameStateRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 24);
  LinkText(m, at + 8, record.name);
  Store(m, at + 16, record.value);
  fragment->offset = at;
}

// A null URL is accepted and leaves the record's URL empty, while a URL that fails to read stops
// the chain before the names.
bool ReadFrameRegionRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FrameRegionRecord>* owner) {
  return ReadIntoNewRecord(owner, [&](FrameRegionRecord* out) {
    return r.Struct(at, 24) && ReadFrameUrl(r, at + 8, &out->url) &&
           DeserializeStringArrayOrClear(r, at + 16, &out->names);
  });
}
void SerializeFrameRegionRecord(FrameRegionRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 24);
  WriteFrameUrl(record.url, m, at + 8);
  PayloadFragment f{m};
  SerializeStringArray(record.names, &f);
  LinkPointer(m, at + 16, f);
  fragment->offset = at;
}

// The body does the releasing, so the implicit destruction afterwards finds these members empty;
// `url`, declared first, goes last. Declaring a destructor also suppresses the implicit moves, and
// the unique_ptr member rules out copies, so the record is passed around by its owner pointer.
FrameNavigationRecord::~FrameNavigationRecord() {
  // Reverse member order: the remotes first, the optionals only when engaged.
  second = UnboundRemote();
  first = UnboundRemote();
  text.reset();
  options.reset();
  state.reset();
}

bool ReadFrameNavigationRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FrameNavigationRecord>* owner) {
  // The new record goes into the owner before anything is read, and the one held before is
  // destroyed. A failure at any later member leaves the part read so far in the owner.
  FrameNavigationRecord* out = (*owner = std::make_unique<FrameNavigationRecord>()).get();
  if (!r.Struct(at, 56) || !ReadFrameUrl(r, at + 8, &out->url)) return false;
  uint64_t state = 0, options = 0;
  if (!r.Target(at + 16, &state) || (state != 0 && !ReadFrameStateRecord(r, state, &out->state))) return false;
  if (!r.Target(at + 24, &options)) return false;
  // The optional is engaged only for a non-null pointer, which keeps "no options" apart from an
  // empty list. This reader takes the field at +24, whereas the state's reader above takes the
  // struct's own position.
  if (options != 0 && !DeserializeStringArray(r, at + 24, &out->options.emplace())) return false;
  return r.OptionalString(at + 32, &out->text) && ReadRemoteWithVersion(r, at + 40, &out->first, false) &&
         ReadRemoteWithVersion(r, at + 48, &out->second, false);
}
void SerializeFrameNavigationRecord(FrameNavigationRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 56);
  WriteFrameUrl(record.url, m, at + 8);
  // Absent members are skipped and their pointers stay null in the new struct, which the reader
  // turns back into an empty owner or a disengaged optional.
  if (record.state) {
    PayloadFragment f{m};
    SerializeFrameStateRecord(*record.state, &f);
    LinkPointer(m, at + 16, f);
  }
  if (record.options) {
    PayloadFragment f{m};
    SerializeStringArray(*record.options, &f);
    LinkPointer(m, at + 24, f);
  }
  if (record.text) LinkText(m, at + 32, *record.text);
  // The remotes are passed by pointer because writing takes the endpoints out of the record, so a
  // record can be serialized only once.
  SerializeRemoteWithVersion(&record.first, m, at + 40);
  SerializeRemoteWithVersion(&record.second, m, at + 48);
  fragment->offset = at;
}

bool ReadFrameRequestRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FrameRequestRecord>* owner) {
  return ReadIntoNewRecord(owner, [&](FrameRequestRecord* out) {
    // The text is read ahead of the id, so a record whose text fails keeps the id 0.
    if (!r.Struct(at, 24) || !r.String(at + 16, &out->text)) return false;
    out->id = r.Get<int64_t>(at + 8);
    return true;
  });
}
void SerializeFrameRequestRecord(FrameRequestRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 24);
  Store(m, at + 8, record.id);
  LinkText(m, at + 16, record.text);
  fragment->offset = at;
}

bool ReadFrameValuesRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FrameValuesRecord>* owner) {
  return ReadIntoNewRecord(owner, [&](FrameValuesRecord* out) {
    return r.Struct(at, 16) && Read32BitArrayToVector2(r, at + 8, &out->values);
  });
}
void SerializeFrameValuesRecord(FrameValuesRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 16);
  // A signed-to-unsigned copy for the array writer, as in WriteFrameInt32List; the bit patterns
  // stay the same.
  std::vector<uint32_t> values(record.values.begin(), record.values.end());
  PayloadFragment f{m};
  SerializeUint32Array(values, &f);
  LinkPointer(m, at + 8, f);
  fragment->offset = at;
}

void InitFlaggedTextTripleRecord(FlaggedTextTripleRecord* record) {
  record->bundle.reset();
  for (bool& flag : record->flags) flag = false;
  for (auto& text : record->texts) text.reset();
}

// Releases the texts from last to first, then the bundle. The flags are not touched;
// InitFlaggedTextTripleRecord clears them if the record is used again.
void DestroyFlaggedTextTripleRecord(FlaggedTextTripleRecord* record) {
  for (int i = 2; i >= 0; --i) record->texts[i].reset();
  // The bundle's contents are torn down while the pointer still owns it. After the reset there
  // would be nothing left to pass.
  if (record->bundle) DestroyStringListBundle(record->bundle.get());
  record->bundle.reset();
}

bool ReadFlaggedTextTripleRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FlaggedTextTripleRecord>* owner) {
  FlaggedTextTripleRecord* out = (*owner = std::make_unique<FlaggedTextTripleRecord>()).get();
  InitFlaggedTextTripleRecord(out);
  if (!r.Struct(at, 48)) return false;
  uint64_t bundle = 0;
  if (!r.Target(at + 8, &bundle) || (bundle != 0 && !ReadStringListBundle(r, bundle, &out->bundle))) return false;
  const uint8_t bits = r.Get<uint8_t>(at + 16);
  // One bit per flag, from the lowest up: a byte of 5 gives {true, false, true}. Bits 3 to 7 are
  // ignored.
  for (int i = 0; i < 3; ++i) out->flags[i] = bits & (1u << i);
  for (int i = 0; i < 3; ++i) {
    // The texts sit at +24, +32 and +40, which fills the 48 bytes checked above. The first one
    // that fails ends the read, and the later ones stay disengaged.
    if (!r.OptionalString(at + 24 + 8 * i, &out->texts[i])) return false;
  }
  return true;
}
void SerializeFlaggedTextTripleRecord(FlaggedTextTripleRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 48);
  if (record.bundle) {
    PayloadFragment f{m};
    SerializeStringListBundle(*record.bundle, &f);
    LinkPointer(m, at + 8, f);
  }
  // Packs the flags the way the reader unpacks them: {true, false, true} gives 1 | 4 = 5. The
  // upper bits are written as 0.
  m->data()[at + 16] =
      static_cast<uint8_t>((record.flags[0] ? 1 : 0) | (record.flags[1] ? 2 : 0) | (record.flags[2] ? 4 : 0));
  for (int i = 0; i < 3; ++i) {
    if (record.texts[i]) LinkText(m, static_cast<uint32_t>(at + 24 + 8 * i), *record.texts[i]);
  }
  fragment->offset = at;
}

}  // namespace ipc::bindings
