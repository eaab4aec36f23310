// The hand-written values of the icon list, bitmap request and image list hosts
// (defs/second_block/image_and_icon_hosts.toml).
//
// Wire forms (ours; a null pointer is 0, texts are byte arrays):
//   IconListRecord         {24, 0; +8 array of icon-resource struct pointers (payload_records.h's
//                          form), +16 text}
//   FlagTripleValue        {16, 0; +8 bits 0 to 2, +12 u32}
//   ImageDescriptionList   {56, 0; +8 text, +16 text, +24 text, +32 i64, +40 array of pointers to
//                          TextWithTwoOptionals {32, 0; +8 text, +16 text?, +24 text?}, +48 text}
//   bitmap list            an array of bitmap struct pointers (frame_host_values.h's form)
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_IMAGE_AND_ICON_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_IMAGE_AND_ICON_VALUES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/core/bitmap.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "render_common/app_description.h"

namespace ipc::bindings {

// --- icon lists -----------------------------------------------------------------------------------

struct IconListRecord {
  std::vector<render_common::IconResourceRecord> icons;
  std::string text;
};
// Required on the wire; a null pointer fails the read.
using OwnedIconListRecord = std::unique_ptr<IconListRecord>;
bool ReadOwnedIconListRecord(const PayloadReader& r, uint64_t field, OwnedIconListRecord* out);
void WriteOwnedIconListRecord(OwnedIconListRecord& record, Message* m, uint64_t field);

// The icon's type text, at most its first 4096 units, never ending inside a surrogate pair.
inline constexpr size_t kIconTypeViewUnits = 4096;
std::u16string_view IconResourceTypeView(const render_common::IconResourceRecord& icon);

// Three flags and a value; null reads as all false and 0.
struct FlagTripleValue {
  bool first = false;
  bool second = false;
  bool third = false;
  uint32_t value = 0;
  bool operator==(const FlagTripleValue&) const = default;
};
bool ReadFlagTripleValue(const PayloadReader& r, uint64_t field, FlagTripleValue* out);
void WriteFlagTripleValue(FlagTripleValue& flags, Message* m, uint64_t field);

// --- image lists ----------------------------------------------------------------------------------

struct TextWithTwoOptionals {
  std::string text;
  std::optional<std::string> first;
  std::optional<std::string> second;
  bool operator==(const TextWithTwoOptionals&) const = default;
};
void SwapTextWithTwoOptionals(TextWithTwoOptionals* a, TextWithTwoOptionals* b);

struct ImageDescriptionList {
  std::string first;
  std::string second;
  std::string third;
  int64_t value = 0;
  std::vector<TextWithTwoOptionals> entries;  // a null element reads as the default entry
  std::string last;
  bool operator==(const ImageDescriptionList&) const = default;
};
// Required on the wire; a null pointer fails the read.
using OwnedImageDescriptionList = std::unique_ptr<ImageDescriptionList>;
bool ReadOwnedImageDescriptionList(const PayloadReader& r, uint64_t field, OwnedImageDescriptionList* out);
void WriteOwnedImageDescriptionList(OwnedImageDescriptionList& list, Message* m, uint64_t field);

// One bitmap per element: resized to the wire count, a null element the empty bitmap, a null
// array an empty list.
using BitmapList = std::vector<graphics::Bitmap>;
bool ReadBitmapList(const PayloadReader& r, uint64_t field, BitmapList* out);
void WriteBitmapList(BitmapList& list, Message* m, uint64_t field);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_IMAGE_AND_ICON_VALUES_H_
