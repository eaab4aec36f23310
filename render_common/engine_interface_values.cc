/*
 * Moves tagged values, pairs of them, labelled items, frame policies and value messages between
 * engine records and message bytes. Each struct has a fixed block whose pointer fields lead to
 * nested blocks; the writers allocate the block, then write and link what hangs off it, and the
 * readers check a block or pointer before using what it leads to. Tagged values recurse through
 * their arrays, and maps keyed by 64-bit integers share one pair of templates that take the
 * element reader or writer as an argument. A reader and its writer must agree on every offset, so
 * change them together.
 */
#include "render_common/engine_interface_values.h"
#include "render_common/wire_writing.h"

#include <cstring>
#include <utility>

#include "base/logging.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"

namespace render_common {

namespace wire = ipc::bindings;

namespace {

using wire_writing::Put;

// Same depth rule as for plain keys: the outermost value is depth 0 and anything beyond
// kMaxKeyDepth fails the whole read. The result is built in `read`, so `value` changes only on
// success.
bool ReadValueAt(const wire::PayloadReader& r, uint64_t at, int depth, TaggedValue* value) {
  if (depth > kMaxKeyDepth || !r.Has(at, 16)) return false;
  // A zero size word is the null union. It counts as a successful read of a default value, kind
  // kKeyNone, and its tag and data are ignored. This also holds for elements inside an array.
  if (r.Get<uint32_t>(at) == 0) {
    *value = TaggedValue{};
    return true;
  }
  const uint32_t tag = r.Get<uint32_t>(at + 4);
  TaggedValue read;
  switch (tag) {
    case kTaggedList: {
      uint64_t array = 0;
      uint32_t n = 0;
      if (!r.Target(at + 8, &array) || array == 0 || !r.Array(array, 16, &n)) return false;
      std::vector<TaggedValue> children(n);
      // Element i is the inline union at array + 8 + 16i, so element 3 starts at array + 56. The
      // index is widened to 64 bits before multiplying, so a large count cannot wrap the offset.
      for (uint32_t i = 0; i < n; ++i)
        if (!ReadValueAt(r, array + 8 + uint64_t{i} * 16, depth + 1, &children[i])) return false;
      read = MakeArrayTaggedValueNode(std::move(children));
      break;
    }
    case kTaggedBinary: {
      uint64_t array = 0;
      std::vector<uint8_t> bytes;
      if (!r.Target(at + 8, &array) || array == 0 || !wire::DeserializeByteArray(r, at + 8, &bytes)) return false;
      read = MakeBinaryTaggedValueNode(std::string(bytes.begin(), bytes.end()));
      break;
    }
    case kTaggedText: {
      uint64_t holder = 0;
      std::u16string text;
      // The pointer is tested first so that a null one fails the read instead of depending on how
      // String16 treats it.
      if (!r.Target(at + 8, &holder) || holder == 0 || !r.String16(at + 8, &text)) return false;
      read = MakeTextTaggedValueNode(std::move(text));
      break;
    }
    case kTaggedDate:
      read = MakeNumberTaggedValueNode(r.Get<double>(at + 8), kKeyDate);
      break;
    case kTaggedNumber:
      read = MakeNumberTaggedValueNode(r.Get<double>(at + 8), kKeyNumber);
      break;
    case kTaggedOther: {
      const uint64_t word = r.Get<uint64_t>(at + 8);
      // The kinds without content share one tag and are told apart by the data word. A word
      // matching neither constant reads as kKeyNone; it does not fail.
      read.kind = word == kOtherInvalid ? kKeyInvalid : word == kOtherMarker ? kKeyMarker : kKeyNone;
      break;
    }
    default:
      return false;
  }
  *value = std::move(read);
  return true;
}

void LinkFragment(wire::Message* m, uint32_t field, const wire::PayloadFragment& f) { wire::LinkPointer(m, field, f); }

// A text struct {16, 0; +8 byte array} at the pointer field `field`.
void LinkText(wire::Message* m, uint32_t field, const std::string& text) {
  wire::PayloadFragment f{m};
  wire::SerializeTextStruct(text, &f);
  LinkFragment(m, field, f);
}

// {8n + 8, n} of 64-bit keys.
uint32_t WriteKeys(wire::Message* m, const std::vector<int64_t>& keys) {
  // Returns the array's offset unlinked; the caller links it. Three keys take 8 + 3 * 8 = 32
  // bytes. The copy is skipped for an empty vector, whose data() may be null, which memcpy does
  // not allow even for zero bytes.
  const uint32_t array = wire::AllocateElementArray(m, keys.size(), 8);
  if (!keys.empty()) std::memcpy(m->data() + array + 8, keys.data(), keys.size() * 8);
  return array;
}

// The map struct {24, 0; keys, values} of `map` at the pointer field `field`; each value is
// written by `write` into a fresh fragment whose offset goes into the values array.
template <typename Value, typename Write>
void WriteKeyedMap(wire::Message* m, uint32_t field, const std::map<int64_t, Value>& map, Write write) {
  // A temporary copy in key order, as the senders build it.
  const std::map<int64_t, Value> ordered(map.begin(), map.end());
  // Keeps the array size 8n + 8 within 32 bits: the largest count let through, 536,870,910, gives
  // 4,294,967,288, and one more entry would give exactly 2^32.
  CHECK_LT(ordered.size(), size_t{0x1fffffff}) << "labelled map too long for a message";
  const uint32_t at = wire::AllocateBlock(m, 24);
  wire::LinkOffset(m, field, at);
  std::vector<int64_t> keys;
  keys.reserve(ordered.size());
  for (const auto& entry : ordered) keys.push_back(entry.first);
  // Keys and values go into two parallel arrays matched by index. Both are filled by walking
  // `ordered`, so key i and value i come from the same entry.
  wire::LinkOffset(m, at + 8, WriteKeys(m, keys));
  const uint32_t values = wire::AllocateElementArray(m, ordered.size(), 8);
  wire::LinkOffset(m, at + 16, values);
  uint32_t i = 0;
  for (const auto& entry : ordered) {
    wire::PayloadFragment f{m};
    // `write` must set the fragment's offset, because the link that follows uses it to fill slot
    // i.
    write(entry.second, &f);
    LinkFragment(m, values + 8 + i * 8, f);
    ++i;
  }
}

// The map at the pointer field `field` into `out`; false on a missing array, unequal counts, a
// repeated key or an element `read` refuses.
template <typename Value, typename Read>
bool ReadKeyedMap(const wire::PayloadReader& r, uint64_t field, std::map<int64_t, Value>* out, Read read) {
  uint64_t map = 0;
  if (!r.Target(field, &map) || map == 0 || !r.Struct(map, 24)) return false;
  uint64_t keys_at = 0;
  uint64_t values_at = 0;
  std::vector<int64_t> keys;
  uint32_t n = 0;
  if (!r.Target(map + 8, &keys_at) || keys_at == 0 || !wire::DeserializeInt64Array(r, map + 8, &keys)) return false;
  // The counts must match before the loop, which indexes `keys` by the position in the values
  // array.
  if (!r.Target(map + 16, &values_at) || values_at == 0 || !r.Array(values_at, 8, &n) || n != keys.size())
    return false;
  std::map<int64_t, Value> read_map;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t element = 0;
    Value value;
    if (!r.Target(values_at + 8 + uint64_t{i} * 8, &element) || element == 0 || !read(element, &value)) return false;
    // emplace does not replace an entry, so keys 4, 7, 4 fail at the third element. The keys need
    // not arrive in order, since the map sorts them.
    if (!read_map.emplace(keys[i], std::move(value)).second) return false;
  }
  *out = std::move(read_map);
  return true;
}

}  // namespace

bool ReadTaggedValue(const wire::PayloadReader& r, uint64_t at, TaggedValue* value) {
  return ReadValueAt(r, at, 0, value);
}

// The union at `at` must already be reserved; only nested data is allocated here. No depth limit
// is applied while writing, so a value meant for ReadTaggedValue has to stay within kMaxKeyDepth.
void WriteTaggedValue(const TaggedValue& value, wire::Message* m, uint32_t at) {
  // Clears size, tag and data together, so the slot reads as a null union until the two header
  // words are written at the end.
  std::memset(m->data() + at, 0, 16);
  uint32_t tag = 0;
  switch (value.kind) {
    case kKeyArray: {
      const uint32_t array = wire::AllocateElementArray(m, value.children.size(), 16);
      // Each child fills its own slot in the array just allocated and may append further blocks
      // behind it. Slots are addressed by offset, so that growth does not disturb them.
      for (size_t i = 0; i < value.children.size(); ++i)
        WriteTaggedValue(value.children[i], m, static_cast<uint32_t>(array + 8 + i * 16));
      wire::LinkOffset(m, at + 8, array);
      tag = kTaggedList;
      break;
    }
    case kKeyBinary: {
      wire::PayloadFragment f{m};
      wire::SerializeByteArray(std::vector<uint8_t>(value.bytes.begin(), value.bytes.end()), &f);
      LinkFragment(m, at + 8, f);
      tag = kTaggedBinary;
      break;
    }
    case kKeyString: {
      wire::PayloadFragment f{m};
      wire::SerializeString16(value.text, &f);
      LinkFragment(m, at + 8, f);
      tag = kTaggedText;
      break;
    }
    case kKeyDate:
    case kKeyNumber:
      Put(m, at + 8, value.number);
      tag = value.kind == kKeyDate ? kTaggedDate : kTaggedNumber;
      break;
    // None, invalid and marker values end here. Even kKeyNone is written as a present union of
    // size 16, unlike in SerializeTaggedValuePair, which leaves such a bound out.
    default:
      Put<uint64_t>(m, at + 8, value.kind == kKeyInvalid ? kOtherInvalid : value.kind == kKeyMarker ? kOtherMarker : 0);
      tag = kTaggedOther;
      break;
  }
  Put<uint32_t>(m, at, 16);
  Put<uint32_t>(m, at + 4, tag);
}

TaggedPair DefaultTaggedPair() { return TaggedPair{}; }

// A null bound is accepted and stays kKeyNone. The pair is handed over only when both bounds have
// been read, so `out` keeps what it held on failure.
bool ReadTaggedPair(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<TaggedPair>* out) {
  if (!r.Struct(at, 48)) return false;
  auto pair = std::make_unique<TaggedPair>(DefaultTaggedPair());
  if (!ReadTaggedValue(r, at + 8, &pair->lower) || !ReadTaggedValue(r, at + 24, &pair->upper)) return false;
  const uint8_t flags = r.Get<uint8_t>(at + 40);
  pair->lower_open = (flags & 1) != 0;
  pair->upper_open = (flags & 2) != 0;
  *out = std::move(pair);
  return true;
}

void SerializeTaggedPair(const TaggedPair& pair, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 48);
  fragment->offset = at;
  // Both bounds are written whatever their kind. The block is 8 bytes of header, two unions of 16
  // and a last 8-byte word for the flags: 48 in all.
  WriteTaggedValue(pair.lower, m, at + 8);
  WriteTaggedValue(pair.upper, m, at + 24);
  wire::SetBit(m, at + 40, 0, pair.lower_open);
  wire::SetBit(m, at + 40, 1, pair.upper_open);
}

void SerializeTextOrTextList(const TextOrTextList& value, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 24);
  fragment->offset = at;
  if (!value) return;  // the null union
  const TextOrTextList copy = value;
  wire::PayloadFragment f{m};
  // The variant's index doubles as the wire tag: 0 for a single text, 1 for a list. Reordering the
  // alternatives would change the message format.
  if (copy->index() == 0)
    wire::SerializeTextStruct(std::get<0>(*copy), &f);
  else
    wire::SerializeTextStructArray(std::get<1>(*copy), &f);
  Put<uint32_t>(m, at + 8, 16);
  Put<uint32_t>(m, at + 12, static_cast<uint32_t>(copy->index()));
  LinkFragment(m, at + 16, f);
}

// A null union is a valid value here and empties `out`. For a present one the pointer is checked
// before the tag, so a null pointer fails under either tag.
bool ReadTextOrTextList(const wire::PayloadReader& r, uint64_t at, TextOrTextList* out) {
  if (!r.Struct(at, 24)) return false;
  if (r.Get<uint32_t>(at + 8) == 0) {
    out->reset();
    return true;
  }
  uint64_t target = 0;
  if (!r.Target(at + 16, &target) || target == 0) return false;
  switch (r.Get<uint32_t>(at + 12)) {
    case 0: {
      std::string text;
      if (!wire::ReadTextStruct(r, at + 16, &text)) return false;
      *out = std::move(text);
      return true;
    }
    case 1: {
      std::vector<std::string> texts;
      if (!wire::ReadTextStructArray(r, at + 16, &texts)) return false;
      *out = std::move(texts);
      return true;
    }
    default:
      return false;
  }
}

void SerializeLabelledItem(const LabelledItem& item, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 56);
  fragment->offset = at;
  Put(m, at + 8, item.first_value);
  LinkText(m, at + 16, item.text);
  {
    // The label struct is linked even when the label is empty; the emptiness is carried by the
    // null union inside it. ReadLabelledItem refuses a null pointer in this field.
    wire::PayloadFragment f{m};
    SerializeTextOrTextList(item.label, &f);
    LinkFragment(m, at + 24, f);
  }
  wire::SetBit(m, at + 32, 0, item.flag);
  Put(m, at + 40, item.second_value);
  // Map slots hold pointers, so each 16-byte union is wrapped in a struct of its own: 8 bytes of
  // header plus 16 make 24, with the union at +8. The read_value lambda in ReadLabelledItem undoes
  // this.
  WriteKeyedMap(m, at + 48, item.values, [m](const TaggedValue& value, wire::PayloadFragment* f) {
    const uint32_t sub = wire::AllocateBlock(m, 24);
    f->offset = sub;
    WriteTaggedValue(value, m, sub + 8);
  });
}

void SerializeLabelledItemSet(const LabelledItemSet& set, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 56);
  fragment->offset = at;
  Put(m, at + 8, set.first_value);
  LinkText(m, at + 16, set.text);
  Put(m, at + 24, set.second_value);
  Put(m, at + 32, set.third_value);
  // Each item is written by SerializeLabelledItem, which in turn writes its own map of values, so
  // two levels of maps end up in the message.
  WriteKeyedMap(m, at + 40, set.items, SerializeLabelledItem);
  wire::SetBit(m, at + 48, 0, set.flag);
}

bool ReadLabelledItem(const wire::PayloadReader& r, uint64_t at, LabelledItem* out) {
  if (!r.Struct(at, 56)) return false;
  LabelledItem item;
  item.first_value = r.Get<uint64_t>(at + 8);
  // The label needs two steps: Target resolves the pointer field to an offset, and
  // ReadTextOrTextList then reads the struct found there. The conditions run left to right, so
  // `label` is set before it is tested and used.
  uint64_t label = 0;
  if (!wire::ReadTextStruct(r, at + 16, &item.text) || !r.Target(at + 24, &label) || label == 0 ||
      !ReadTextOrTextList(r, label, &item.label))
    return false;
  item.flag = (r.Get<uint8_t>(at + 32) & 1) != 0;
  item.second_value = r.Get<uint64_t>(at + 40);
  // Checks the 24-byte wrapper before reading the union inside it. ReadTaggedValue starts again at
  // depth 0, so each map value has the full nesting allowance.
  const auto read_value = [&r](uint64_t sub, TaggedValue* value) {
    return r.Struct(sub, 24) && ReadTaggedValue(r, sub + 8, value);
  };
  if (!ReadKeyedMap(r, at + 48, &item.values, read_value)) return false;
  *out = std::move(item);
  return true;
}

bool ReadLabelledItemSet(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<LabelledItemSet>* out) {
  if (!r.Struct(at, 56)) return false;
  auto set = std::make_unique<LabelledItemSet>();
  set->first_value = r.Get<uint64_t>(at + 8);
  if (!wire::ReadTextStruct(r, at + 16, &set->text)) return false;
  set->second_value = r.Get<uint64_t>(at + 24);
  set->third_value = r.Get<uint64_t>(at + 32);
  // A single malformed item makes ReadKeyedMap, and with it the whole set, fail; no partial set
  // reaches the caller.
  const auto read_item = [&r](uint64_t item, LabelledItem* value) { return ReadLabelledItem(r, item, value); };
  if (!ReadKeyedMap(r, at + 40, &set->items, read_item)) return false;
  set->flag = (r.Get<uint8_t>(at + 48) & 1) != 0;
  *out = std::move(set);
  return true;
}

// Fills `out` as it goes instead of through a local, so after a false return the record may hold
// some of the new flags and declarations and must not be used.
bool ReadFramePolicyStruct(const wire::PayloadReader& r, uint64_t at, FramePolicyRecord* out) {
  if (!r.Struct(at, 32)) return false;
  // The flags travel as a signed 32-bit number; the cast keeps the bits, so -1 reads as
  // 0xffffffff. The writer casts the other way.
  out->sandbox_flags = static_cast<uint32_t>(r.Get<int32_t>(at + 8));
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Target(at + 16, &array) || array == 0 || !r.Array(array, 8, &n)) return false;
  out->declarations.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t element = 0;
    // Each declaration passes through two stages that can both refuse it: the bytes become the
    // wire record, then ReadPolicyDeclaration turns that into the engine's form in place.
    wire::PolicyDeclarationWire declaration;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &element) || element == 0 ||
        !wire::ReadPolicyDeclarationWire(r, element, &declaration) ||
        !ReadPolicyDeclaration(declaration, &out->declarations[i]))
      return false;
  }
  uint64_t map = 0;
  uint64_t keys = 0;
  uint64_t values = 0;
  uint32_t key_count = 0;
  uint32_t value_count = 0;
  // This map differs from those of ReadKeyedMap: the keys are 4 bytes wide and the values are
  // inline 16-byte unions, not pointers to structs.
  if (!r.Target(at + 24, &map) || map == 0 || !r.Struct(map, 24) || !r.Target(map + 8, &keys) || keys == 0 ||
      !r.Array(keys, 4, &key_count) || !r.Target(map + 16, &values) || values == 0 ||
      !r.Array(values, 16, &value_count))
    return false;
  std::vector<std::pair<int32_t, wire::PolicyValueWire>> pairs;
  for (uint32_t i = 0; i < key_count && i < value_count; ++i) {
    const uint64_t value = values + 8 + uint64_t{i} * 16;
    wire::PolicyValueWire read;
    // The wire tag is one less than PolicyValue's type: a number is tag 1 here but type 2 in
    // memory, an enum tag 2 but type 3. Other tags fail the read.
    switch (r.Get<uint32_t>(value + 4)) {
      case 0:
        read = PolicyValueToWire(BoolPolicyValue((r.Get<uint8_t>(value + 8) & 1) != 0));
        break;
      case 1:
        read = PolicyValueToWire(DoublePolicyValue(r.Get<double>(value + 8)));
        break;
      case 2:
        read = PolicyValueToWire(PolicyValue{3, false, 0, r.Get<int32_t>(value + 8)});
        break;
      default:
        return false;
    }
    if (r.Get<uint32_t>(value) == 0) return false;  // a null value
    pairs.emplace_back(r.Get<int32_t>(keys + 8 + uint64_t{i} * 4), read);
  }
  // The collected pairs are only candidates; ReadRequiredValueMap converts them and its answer is
  // the result of the whole read.
  return ReadRequiredValueMap(pairs, &out->required_values);
}

void SerializeFramePolicyStruct(const FramePolicyRecord& record, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 32);
  fragment->offset = at;
  Put(m, at + 8, static_cast<int32_t>(record.sandbox_flags));
  const uint32_t declarations = wire::AllocateElementArray(m, record.declarations.size(), 8);
  wire::LinkOffset(m, at + 16, declarations);
  for (size_t i = 0; i < record.declarations.size(); ++i) {
    wire::PolicyDeclarationWire declaration = PolicyDeclarationToWire(record.declarations[i]);
    wire::PayloadFragment f{m};
    wire::SerializePolicyDeclarationWire(declaration, &f);
    LinkFragment(m, static_cast<uint32_t>(declarations + 8 + i * 8), f);
  }
  const uint32_t map = wire::AllocateBlock(m, 24);
  wire::LinkOffset(m, at + 24, map);
  const size_t n = record.required_values.size();
  // Keys and values are filled by one index, so entry 1 has its key at keys + 12 and its union at
  // values + 24. The pairs keep the order of required_values.
  const uint32_t keys = wire::AllocateElementArray(m, n, 4);
  wire::LinkOffset(m, map + 8, keys);
  const uint32_t values = wire::AllocateElementArray(m, n, 16);
  wire::LinkOffset(m, map + 16, values);
  for (size_t i = 0; i < n; ++i) {
    const auto& [key, value] = record.required_values[i];
    Put(m, static_cast<uint32_t>(keys + 8 + i * 4), key);
    const uint32_t u = static_cast<uint32_t>(values + 8 + i * 16);
    Put<uint32_t>(m, u, 16);
    if (value.type == 1) {
      Put<uint32_t>(m, u + 4, 0);
      // Writes the whole data word, so the bits above the lowest are zero; the reader looks at bit
      // 0 only.
      Put<uint64_t>(m, u + 8, value.bool_value ? 1 : 0);
    } else if (value.type == 2) {
      Put<uint32_t>(m, u + 4, 1);
      Put(m, u + 8, value.double_value);
    } else {
      // Any type other than 1 and 2 is written as an enum, from enum_value.
      Put<uint32_t>(m, u + 4, 2);
      Put(m, u + 8, value.enum_value);
    }
  }
}

bool ReadValueMessage(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<ValueMessage>* out) {
  auto message = std::make_unique<ValueMessage>();
  // The message is initialised before the read and, when that fails, destroyed explicitly before
  // the unique_ptr frees its memory. On success it goes to `out` without that destroy call.
  InitSerializedValueMessage(message.get());
  if (!ReadSerializedValueMessage(r, at, message.get())) {
    DestroySerializedValueMessage(message.get());
    return false;
  }
  *out = std::move(message);
  return true;
}

// Takes the message by non-const reference and passes its address on, so callers should not count
// on it being unchanged afterwards.
void SerializeValueMessage(ValueMessage& message, wire::PayloadFragment* fragment) {
  SerializeSerializedValueMessage(&message, fragment);
}

}  // namespace render_common
