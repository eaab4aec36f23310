/*
 * Reads and writes icon lists, flag triples, image description lists and bitmap lists as structs
 * inside a message payload. A reader follows the pointer field to a struct, checks its size and
 * then decodes the members at fixed offsets. A writer allocates its block, fills it, and links the
 * caller's field as its last step. Blocks are passed around as offsets from the start of the
 * message, and `m->data()` is asked again for each raw write.
 */
#include "ipc/bindings/second_block/image_and_icon_values.h"

#include <cstring>
#include <utility>

#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/second_block/record_support.h"
#include "ipc/bindings/second_block/frame_host_values.h"
#include "ipc/bindings/second_block/payload_records.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/second_block/wire_values.h"

namespace ipc::bindings {

using second_block::LinkOptionalText;
using second_block::LinkText;
using second_block::NullableStruct;
using second_block::Store;
namespace {

// The required struct behind `field`.
bool RequiredStruct(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  // Target also succeeds for a null pointer and then gives 0, so the middle test is what makes the
  // struct required.
  return r.Target(field, at) && *at != 0 && r.Struct(*at, size);
}

}  // namespace

// --- icon lists -----------------------------------------------------------------------------------

bool ReadOwnedIconListRecord(const PayloadReader& r, uint64_t field, OwnedIconListRecord* out) {
  *out = std::make_unique<IconListRecord>();
  // The new record is already in `out` here, so a failed read leaves a partly filled record there
  // and not the caller's earlier one.
  uint64_t at = 0;
  return RequiredStruct(r, field, 24, &at) && ReadIconResourceList(r, at + 8, &(*out)->icons) &&
         DeserializeString(r, at + 16, &(*out)->text);
}

void WriteOwnedIconListRecord(OwnedIconListRecord& record, Message* m, uint64_t field) {
  // The block is made and linked even for an empty owner, because the reader refuses a null
  // pointer; only the filling is skipped.
  const uint32_t s = AllocateBlock(m, 24);
  if (record) {
    const uint32_t array = AllocateElementArray(m, record->icons.size(), 8);
    for (size_t i = 0; i < record->icons.size(); ++i) {
      PayloadFragment icon{m};
      WriteIconResourceRecord(record->icons[i], &icon);
      // Slots start after the 8-byte array header, so icon 2 is linked at array + 24.
      LinkPointer(m, static_cast<uint32_t>(array + 8 + i * 8), icon);
    }
    LinkPointer(m, s + 8, PayloadFragment{m, array});
    LinkText(m, s + 16, record->text);
  }
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, s});
}

// The view copies nothing: it points into the text of `icon.type` and must not outlive it.
std::u16string_view IconResourceTypeView(const render_common::IconResourceRecord& icon) {
  std::u16string_view type(icon.type);
  if (type.size() <= kIconTypeViewUnits) return type;
  size_t units = kIconTypeViewUnits;
  // Only a high surrogate in the last kept unit means that the cut splits a pair. For a 5000-unit
  // text with 0xD83D at index 4095 the view is 4095 units long; a low surrogate there ends a pair
  // that fits, and all 4096 stay.
  const char16_t last = type[units - 1];
  if (last >= 0xD800 && last <= 0xDBFF) --units;  // keep the pair whole: leave both halves out
  return type.substr(0, units);
}

bool ReadFlagTripleValue(const PayloadReader& r, uint64_t field, FlagTripleValue* out) {
  *out = FlagTripleValue();
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) return true;
  if (!r.Struct(at, 16)) return false;
  // The upper five bits are ignored: a byte of 0x0D gives true, false, true.
  const uint8_t bits = r.Get<uint8_t>(at + 8);
  *out = {static_cast<bool>(bits & 1), static_cast<bool>(bits & 2), static_cast<bool>(bits & 4),
          r.Get<uint32_t>(at + 12)};
  return true;
}

void WriteFlagTripleValue(FlagTripleValue& flags, Message* m, uint64_t field) {
  const uint32_t s = AllocateBlock(m, 16);
  // The inverse of the reader's decoding: true, false, true becomes 5.
  const uint8_t bits = (flags.first ? 1 : 0) | (flags.second ? 2 : 0) | (flags.third ? 4 : 0);
  std::memcpy(m->data() + s + 8, &bits, 1);
  std::memcpy(m->data() + s + 12, &flags.value, 4);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, s});
}

// --- image lists ----------------------------------------------------------------------------------

void SwapTextWithTwoOptionals(TextWithTwoOptionals* a, TextWithTwoOptionals* b) {
  TextWithTwoOptionals temporary = std::move(*a);
  *a = std::move(*b);
  *b = std::move(temporary);
}

bool ReadOwnedImageDescriptionList(const PayloadReader& r, uint64_t field, OwnedImageDescriptionList* out) {
  *out = std::make_unique<ImageDescriptionList>();
  ImageDescriptionList& list = **out;
  uint64_t at = 0;
  // The checks stop at the first failure, so the members after the failing one keep their
  // defaults.
  if (!RequiredStruct(r, field, 56, &at) || !DeserializeString(r, at + 8, &list.first) ||
      !DeserializeString(r, at + 16, &list.second) || !DeserializeString(r, at + 24, &list.third)) {
    return false;
  }
  // This needs no check of its own, as the struct was already found to hold 56 bytes.
  list.value = r.Get<int64_t>(at + 32);
  const bool entries = ReadPointerArrayInto(
      r, at + 40, &list.entries,
      [](const PayloadReader& reader, uint64_t entry_at, TextWithTwoOptionals* entry) {
        *entry = TextWithTwoOptionals();
        return reader.Struct(entry_at, 32) && DeserializeString(reader, entry_at + 8, &entry->text) &&
               reader.OptionalString(entry_at + 16, &entry->first) &&
               reader.OptionalString(entry_at + 24, &entry->second);
      },
      [](TextWithTwoOptionals* entry) { *entry = TextWithTwoOptionals(); });
  // The last text is read only when the entries succeeded.
  return entries && DeserializeString(r, at + 48, &list.last);
}

void WriteOwnedImageDescriptionList(OwnedImageDescriptionList& list, Message* m, uint64_t field) {
  const uint32_t s = AllocateBlock(m, 56);
  // As with the icon list, an empty owner still sends its block, since a null pointer would fail
  // the read.
  if (list) {
    LinkText(m, s + 8, list->first);
    LinkText(m, s + 16, list->second);
    LinkText(m, s + 24, list->third);
    std::memcpy(m->data() + s + 32, &list->value, 8);
    PayloadFragment entries{m};
    SerializeRecordPointerArray(list->entries, &entries, [](const TextWithTwoOptionals& entry, PayloadFragment* f) {
      Message* message = f->message;
      const uint32_t e = AllocateBlock(message, 32);
      // The callback hands its block back through `f->offset`, from which the array's slot for
      // this entry is linked.
      f->offset = e;
      LinkText(message, e + 8, entry.text);
      LinkOptionalText(message, e + 16, entry.first);
      LinkOptionalText(message, e + 24, entry.second);
    });
    LinkPointer(m, s + 40, entries);
    LinkText(m, s + 48, list->last);
  }
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, s});
}

bool ReadBitmapList(const PayloadReader& r, uint64_t field, BitmapList* out) {
  // The second callback matters when `out` is reused: a bitmap left from an earlier read is reset
  // under a null slot instead of surviving there.
  return ReadPointerArrayInto(
      r, field, out,
      [](const PayloadReader& reader, uint64_t at, graphics::Bitmap* bitmap) { return ReadBitmapStruct(reader, at, bitmap); },
      [](graphics::Bitmap* bitmap) { graphics::ResetBitmap(bitmap); });
}

void WriteBitmapList(BitmapList& list, Message* m, uint64_t field) {
  PayloadFragment array{m};
  SerializeRecordPointerArray(list, &array, [](const graphics::Bitmap& bitmap, PayloadFragment* f) {
    SerializeBitmapStruct(bitmap, f);
  });
  LinkPointer(m, static_cast<uint32_t>(field), array);
}

}  // namespace ipc::bindings
