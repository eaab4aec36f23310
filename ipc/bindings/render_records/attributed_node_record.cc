/*
 * Turns a node record into a 104-byte wire struct with its out-of-line blocks, and back. Reading
 * checks each block's bounds through the PayloadReader before taking bytes from it, and stops at
 * the first part that fails. Maps of one shape share a generic reader that takes a per-value
 * function, and the serializer pairs each of those with a matching writer, so both directions must
 * keep the same offsets. A pointer of 0 stands for null and is accepted just for the child ids and
 * the bounds.
 */
#include "ipc/bindings/render_records/attributed_node_record.h"

#include <algorithm>
#include <cstring>

#include "ipc/bindings/render/array_readers.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_head.h"
#include "ipc/bindings/runtime/response_records.h"

namespace ipc::bindings::render {
namespace {

// --- map values ----------------------------------------------------------------------------------

template <typename T>
void WriteBox(const T& value, PayloadFragment* f) {
  // A boxed value is a block of 16 bytes with the value at +8, whatever its type. The address is
  // formed from m->data() after the allocation, so no pointer is held across it.
  Message* m = f->message;
  f->offset = AllocateBlock(m, 16);
  std::memcpy(m->data() + f->offset + 8, &value, sizeof(T));
}
// Any nonzero byte is written as 1. ReadBoolBox looks at bit 0 alone, so a 2 stored as it stands
// would come back as false.
void WriteBoolBox(const uint8_t& value, PayloadFragment* f) {
  const uint8_t bit = value ? 1 : 0;
  WriteBox(bit, f);
}
template <typename T>
bool ReadBox(const PayloadReader& r, uint64_t at, T* out) {
  if (at == 0 || !r.Struct(at, 16)) return false;
  *out = r.Get<T>(at + 8);
  return true;
}
// Bits 1 to 7 of the stored byte are ignored, which keeps the result at 0 or 1.
bool ReadBoolBox(const PayloadReader& r, uint64_t at, uint8_t* out) {
  uint8_t byte = 0;
  if (!ReadBox(r, at, &byte)) return false;
  *out = byte & 1;
  return true;
}
// A null address fails here, so a caller with an optional array must test for 0 first. The
// elements start at +8, and the copy is skipped for an empty array because data() may then be
// null.
bool ReadInt32ArrayAt(const PayloadReader& r, uint64_t at, std::vector<int32_t>* out) {
  uint32_t n = 0;
  if (at == 0 || !r.Array(at, 4, &n)) return false;
  out->resize(n);
  if (n != 0) std::memcpy(out->data(), r.message()->data() + at + 8, uint64_t{n} * 4);
  return true;
}
// Each element is the pointer field of a byte array; a null element is an empty text.
bool ReadStringArrayAt(const PayloadReader& r, uint64_t at, std::vector<std::string>* out) {
  uint32_t n = 0;
  if (at == 0 || !r.Array(at, 8, &n)) return false;
  // The texts gather in a local vector, so `out` is untouched if an element fails. Element i's
  // pointer field lies at +8 + 8*i; element 2, for example, is at +24.
  std::vector<std::string> texts(n);
  for (uint32_t i = 0; i < n; ++i)
    if (!r.String(at + 8 + uint64_t{i} * 8, &texts[i])) return false;
  *out = std::move(texts);
  return true;
}
// Reads the attribute map at the pointer field `field` (required) into a temporary and moves it in.
template <typename V, typename Reader>
bool ReadAttributeMap(const PayloadReader& r, uint64_t field, AttributeList<V>* out, Reader read) {
  // The target is resolved here just to refuse a null map; ReadInt32KeyedMap is then given the
  // field itself.
  uint64_t map = 0;
  if (!r.Target(field, &map) || map == 0) return false;
  AttributeList<V> read_list;
  if (!ReadInt32KeyedMap(r, field, &read_list, read)) return false;
  *out = std::move(read_list);
  return true;
}

// Binary search, so `lists` must be sorted by id. The result points into `lists` and holds only
// until that list is changed; null means the id has no entry.
const std::vector<int32_t>* FindList(const AttributeList<std::vector<int32_t>>& lists, int32_t id) {
  auto it = std::lower_bound(lists.begin(), lists.end(), id,
                             [](const auto& entry, int32_t key) { return entry.first < key; });
  return it != lists.end() && it->first == id ? &it->second : nullptr;
}

// The pairs keep the order of the two wire arrays: nothing is sorted and repeated keys are kept.
// Key i belongs to value i, so 3 keys with 2 values fail, as does a null key or value array.
bool ReadTextPairs(const PayloadReader& r, uint64_t field, std::vector<std::pair<std::string, std::string>>* out) {
  uint64_t map = 0, keys = 0, values = 0;
  if (!r.Target(field, &map) || map == 0 || !r.Struct(map, 24) || !r.Target(map + 8, &keys) ||
      !r.Target(map + 16, &values))
    return false;
  std::vector<std::string> key_texts, value_texts;
  if (!ReadStringArrayAt(r, keys, &key_texts) || !ReadStringArrayAt(r, values, &value_texts) ||
      key_texts.size() != value_texts.size())
    return false;
  out->clear();
  for (size_t i = 0; i < key_texts.size(); ++i) out->emplace_back(std::move(key_texts[i]), std::move(value_texts[i]));
  return true;
}

}  // namespace

// Only an entry for attribute 8 sets the rules off; lists with 9, 10 or 20 but no 8 pass. For
// example, 8 = {0x41, 5} has the styled bit in its first value, so 9, 10 and 20 must each hold two
// entries.
bool IntListAttributesAreConsistent(const AttributeList<std::vector<int32_t>>& lists) {
  const std::vector<int32_t>* starts = FindList(lists, kNodeRunStartsAttribute);
  if (!starts) return true;
  const std::vector<int32_t>* ends = FindList(lists, kNodeRunEndsAttribute);
  const std::vector<int32_t>* lengths = FindList(lists, kNodeRunLengthsAttribute);
  if (!ends || !lengths || ends->size() != starts->size() || lengths->size() != starts->size()) return false;
  // One styled value is enough to require a style entry for the whole list. Negative values are
  // tested bitwise too: -1 has the bit set.
  const bool styled = std::any_of(starts->begin(), starts->end(), [](int32_t v) { return v & kNodeRunStyledBit; });
  if (!styled) return true;
  const std::vector<int32_t>* styles = FindList(lists, kNodeRunStylesAttribute);
  return styles && styles->size() == starts->size();
}

bool ReadAttributedNodeRecord(const PayloadReader& r, uint64_t at, AttributedNodeRecord* out) {
  if (!r.Struct(at, 104)) return false;
  out->id = r.Get<int32_t>(at + 8);
  // Read as unsigned so that one comparison covers both ends: a wire value of -1 becomes
  // 0xFFFFFFFF, is not below 210 and turns into the fallback kind.
  const uint32_t kind = r.Get<uint32_t>(at + 12);
  out->kind = kind < static_cast<uint32_t>(kNodeKindCount) ? static_cast<int32_t>(kind) : kNodeKindFallback;
  out->word_a = r.Get<int32_t>(at + 16);
  // This 8-byte word starts at +24; bytes 20 to 23 are not read.
  out->word_b = r.Get<uint64_t>(at + 24);
  if (!ReadAttributeMap(r, at + 32, &out->string_attributes, ReadMapString) ||
      !ReadAttributeMap(r, at + 40, &out->int_attributes, ReadBox<int32_t>) ||
      !ReadAttributeMap(r, at + 48, &out->float_attributes, ReadBox<float>) ||
      !ReadAttributeMap(r, at + 56, &out->bool_attributes, ReadBoolBox))
    return false;
  // The integer lists wait in a local until the cross-list rules hold, so a set that breaks them
  // never reaches the record.
  AttributeList<std::vector<int32_t>> lists;
  if (!ReadAttributeMap(r, at + 64, &lists, ReadInt32ArrayAt) || !IntListAttributesAreConsistent(lists)) return false;
  out->int_list_attributes = std::move(lists);
  if (!ReadAttributeMap(r, at + 72, &out->string_list_attributes, ReadStringArrayAt) ||
      !ReadTextPairs(r, at + 80, &out->text_pairs))
    return false;
  uint64_t children = 0, bounds = 0;
  if (!r.Target(at + 88, &children) || !r.Target(at + 96, &bounds)) return false;
  out->child_ids.clear();
  if (children != 0 && !ReadInt32ArrayAt(r, children, &out->child_ids)) return false;
  // `out` may be a reused record, so old bounds are dropped before the pointer is tested; a null
  // pointer then leaves none.
  out->bounds.reset();
  if (bounds != 0) {
    if (!r.Struct(bounds, 32)) return false;
    NodeBounds& b = out->bounds.emplace();
    b.container_id = r.Get<int32_t>(bounds + 8);
    b.x = r.Get<float>(bounds + 12);
    b.y = r.Get<float>(bounds + 16);
    b.width = r.Get<float>(bounds + 20);
    b.height = r.Get<float>(bounds + 24);
  }
  return true;
}

bool ReadAttributedNodeArray(const PayloadReader& r, uint64_t array, std::vector<AttributedNodeRecord>* out) {
  return ReadRecordArray(r, array, out, ReadAttributedNodeRecord);
}

// Writes the node as given, without clamping the kind or checking the integer-list rules. A node
// that breaks those rules can be written, but ReadAttributedNodeRecord will refuse it.
void SerializeAttributedNodeRecord(const AttributedNodeRecord& node, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t s = AllocateBlock(m, 104);
  fragment->offset = s;
  std::memcpy(m->data() + s + 8, &node.id, 4);
  std::memcpy(m->data() + s + 12, &node.kind, 4);
  std::memcpy(m->data() + s + 16, &node.word_a, 4);
  std::memcpy(m->data() + s + 24, &node.word_b, 8);
  AttributedNodeRecord copy = node;  // the map writers take their vectors by reference
  // Writes the target block first and then points the field at it. `field` is counted from the
  // start of the node struct, so these numbers must match the offsets in ReadAttributedNodeRecord.
  auto link = [&](uint32_t field, auto write) {
    PayloadFragment f{m};
    write(&f);
    LinkPointer(m, s + field, f);
  };
  link(32, [&](PayloadFragment* f) {
    SerializeInt32KeyedMap(copy.string_attributes, f, SerializeStringAsByteArray);
  });
  link(40, [&](PayloadFragment* f) { SerializeInt32KeyedMap(copy.int_attributes, f, WriteBox<int32_t>); });
  link(48, [&](PayloadFragment* f) { SerializeInt32KeyedMap(copy.float_attributes, f, WriteBox<float>); });
  link(56, [&](PayloadFragment* f) { SerializeInt32KeyedMap(copy.bool_attributes, f, WriteBoolBox); });
  link(64, [&](PayloadFragment* f) { SerializeInt32KeyedMap(copy.int_list_attributes, f, SerializeInt32Array); });
  link(72, [&](PayloadFragment* f) { SerializeInt32KeyedMap(copy.string_list_attributes, f, SerializeStringArray); });
  // This has the same 24-byte shape as the attribute maps but is built by hand from two parallel
  // arrays, which keeps pair order and repeated keys.
  link(80, [&](PayloadFragment* f) {
    f->offset = AllocateBlock(m, 24);
    const uint32_t map = static_cast<uint32_t>(f->offset);
    std::vector<std::string> keys, values;
    for (const auto& [key, value] : copy.text_pairs) {
      keys.push_back(key);
      values.push_back(value);
    }
    PayloadFragment k{m}, v{m};
    SerializeStringArray(keys, &k);
    LinkPointer(m, map + 8, k);
    SerializeStringArray(values, &v);
    LinkPointer(m, map + 16, v);
  });
  // An empty child list gets no block. The reader turns the null pointer back into an empty list,
  // so nothing is lost.
  if (!copy.child_ids.empty()) link(88, [&](PayloadFragment* f) { SerializeInt32Array(copy.child_ids, f); });
  if (copy.bounds) {
    link(96, [&](PayloadFragment* f) {
      f->offset = AllocateBlock(m, 32);
      const NodeBounds& b = *copy.bounds;
      const uint32_t at = static_cast<uint32_t>(f->offset);
      std::memcpy(m->data() + at + 8, &b.container_id, 4);
      // The four floats fill +12 to +27 in one copy, so their order here must be the order the
      // reader takes them in.
      const float values[4] = {b.x, b.y, b.width, b.height};
      std::memcpy(m->data() + at + 12, values, 16);
    });
  }
}

}  // namespace ipc::bindings::render
