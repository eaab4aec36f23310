// The values that the engine interfaces of the media block carry (ipc/bindings/defs/media/
// tagged_values_and_item_sets.toml and engine_interfaces.toml), over the records of this library.
//
// A tagged value is a TaggedValueNode (database_keys.h) in the engine interfaces' own wire form,
// an inline 16-byte union: tag 0 a list of tagged values (kKeyArray), 1 binary data as a byte
// array (kKeyBinary), 2 a 16-bit text struct (kKeyString), 3 a date and 4 a number (the double in
// the data word: kKeyDate, kKeyNumber), 5 the other kinds by their data word (0 kKeyNone, 1
// kKeyInvalid, 2 kKeyMarker; any other word reads as kKeyNone). A null union (size 0) reads as
// kKeyNone too; writers never write one, so a pair of empty values still passes its validator.
// The database keys keep their own tag order.
#ifndef BRONTILE_RENDER_COMMON_ENGINE_INTERFACE_VALUES_H_
#define BRONTILE_RENDER_COMMON_ENGINE_INTERFACE_VALUES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "render_common/database_keys.h"
#include "render_common/frame_policy.h"
#include "render_common/messaging/serialized_value_message.h"

namespace render_common {

enum TaggedValueTag : uint32_t {
  kTaggedList = 0,
  kTaggedBinary = 1,
  kTaggedText = 2,
  kTaggedDate = 3,
  kTaggedNumber = 4,
  kTaggedOther = 5,
};
// The data word of tag 5.
inline constexpr uint64_t kOtherInvalid = 1;
inline constexpr uint64_t kOtherMarker = 2;
// The first tag that is not one: readers refuse it and every tag above.
inline constexpr uint32_t kTaggedValueTagCount = 6;

// The node in this wire form (a distinct name: the generated bindings find its reader and writer
// by it).
using TaggedValue = TaggedValueNode;

// The inline union at `at`: a null union reads as kKeyNone; false (the value untouched) for a tag
// of 6 or more, a missing pointer or nesting deeper than kMaxKeyDepth.
bool ReadTaggedValue(const ipc::bindings::PayloadReader& r, uint64_t at, TaggedValue* value);
// Fills the 16 bytes at `at` (already reserved); every kind that is not a list, binary data, a
// text, a date or a number is tag 5.
void WriteTaggedValue(const TaggedValue& value, ipc::bindings::Message* m, uint32_t at);

// Two tagged values with two flags: {48, 0; +8 and +24 the values (both required on the wire),
// +40 bit 0 and bit 1 the flags}.
using TaggedPair = TaggedValuePair;
// The pair the stubs start from: two kKeyNone values, both flags clear.
TaggedPair DefaultTaggedPair();
// Into a new pair, from the default pair; a null value reads as kKeyNone.
bool ReadTaggedPair(const ipc::bindings::PayloadReader& r, uint64_t at, std::unique_ptr<TaggedPair>* out);
void SerializeTaggedPair(const TaggedPair& pair, ipc::bindings::PayloadFragment* fragment);

// A text or a list of texts, or neither (the null union).
using TextOrTextList = std::optional<std::variant<std::string, std::vector<std::string>>>;
// The 24-byte struct {+8 nullable inline union: tag 0 a text struct, tag 1 an array of pointers to
// text structs}.
void SerializeTextOrTextList(const TextOrTextList& value, ipc::bindings::PayloadFragment* fragment);
bool ReadTextOrTextList(const ipc::bindings::PayloadReader& r, uint64_t at, TextOrTextList* out);

struct LabelledItem {
  std::string text;
  uint64_t first_value = 0;
  TextOrTextList label;
  bool flag = false;
  uint64_t second_value = 0;
  std::map<int64_t, TaggedValue> values;
  bool operator==(const LabelledItem&) const = default;
};

struct LabelledItemSet {
  std::string text;
  uint64_t first_value = 0;
  uint64_t second_value = 0;
  uint64_t third_value = 0;
  std::map<int64_t, LabelledItem> items;
  bool flag = false;
  bool operator==(const LabelledItemSet&) const = default;
};

// {56, 0; +8 first, +16 text, +24 text or list, +32 bit 0 flag, +40 second, +48 map key ->
// {24, 0; +8 tagged value}}; keys in ascending order.
void SerializeLabelledItem(const LabelledItem& item, ipc::bindings::PayloadFragment* fragment);
// {56, 0; +8 first, +16 text, +24 second, +32 third, +40 map key -> item, +48 bit 0 flag}.
void SerializeLabelledItemSet(const LabelledItemSet& set, ipc::bindings::PayloadFragment* fragment);
// The readers: false on a missing or malformed member or a repeated key.
bool ReadLabelledItem(const ipc::bindings::PayloadReader& r, uint64_t at, LabelledItem* out);
bool ReadLabelledItemSet(const ipc::bindings::PayloadReader& r, uint64_t at,
                         std::unique_ptr<LabelledItemSet>* out);

// The 32-byte frame policy struct of the engine payloads {+8 i32 flag word, +16 array of pointers
// to policy declarations, +24 map policy id -> inline policy value union (tag 0 a boolean in bit 0
// of the data word, tag 1 a double, tag 2 an i32 enumeration value)} into `out`: the flag word,
// then the declarations (the vector resized to the wire count, each read by the declaration's
// own rules), then the pairs inserted in wire order while both arrays have elements (the first of
// a repeated id kept; an id that is no document-policy feature refused). False at the first
// failure; what was read before it stays.
bool ReadFramePolicyStruct(const ipc::bindings::PayloadReader& r, uint64_t at, FramePolicyRecord* out);
// The same struct written: the declarations in order, the values in the table's (key) order as
// tag 0 for booleans (type 1), tag 1 for doubles (type 2) and tag 2 for any other type's
// enumeration value.
void SerializeFramePolicyStruct(const FramePolicyRecord& record, ipc::bindings::PayloadFragment* fragment);

// The script value message under the name the generated bindings find its forms by.
using ValueMessage = SerializedValueMessage;
bool ReadValueMessage(const ipc::bindings::PayloadReader& r, uint64_t at, std::unique_ptr<ValueMessage>* out);
void SerializeValueMessage(ValueMessage& message, ipc::bindings::PayloadFragment* fragment);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_ENGINE_INTERFACE_VALUES_H_
