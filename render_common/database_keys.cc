/*
 * Converts keys, key ranges and key paths between in-memory records and message bytes, and builds,
 * checks and compares those records. The readers work on offsets into a PayloadReader, assemble
 * the result in a local and move it to the output only after the last check, so a failed read
 * leaves the caller's object as it was. The writers allocate a struct or array first, then fill it
 * and link nested data into its pointer fields. Arrays of keys recurse in both directions, and the
 * Make functions set size_estimate from the content they are given.
 */
#include "render_common/database_keys.h"

#include <cstring>
#include <utility>

#include "base/logging.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/validation/initializers.h"

namespace render_common {

namespace wire = ipc::bindings;

namespace {

// Wire tags are numbered differently from TaggedValueKind: a string is tag 4 but kind 3, an array
// tag 5 but kind 1. Translate through the switches, because a cast would turn one kind into
// another.
enum KeyTag : uint32_t { kTagNone = 0, kTagNumber = 1, kTagDate = 2, kTagBinary = 3, kTagString = 4, kTagArray = 5 };

// Depth is 0 for the outermost key and grows by one per array level, so a key at depth 200 is
// still read and one at 201 fails the whole read. This bounds the recursion on nested input. The
// size word at `at` is not consulted here; ReadTaggedValuePair tests it before calling.
bool ReadKeyAt(const wire::PayloadReader& r, uint64_t at, int depth, TaggedValueNode* key) {
  if (depth > kMaxKeyDepth || !r.Has(at, 16)) return false;
  const uint32_t tag = r.Get<uint32_t>(at + 4);
  TaggedValueNode read;
  switch (tag) {
    case kTagNone:
      break;
    case kTagNumber:
    case kTagDate:
      read = MakeNumberTaggedValueNode(r.Get<double>(at + 8), tag == kTagDate ? kKeyDate : kKeyNumber);
      break;
    case kTagBinary: {
      std::vector<uint8_t> bytes;
      uint64_t array = 0;
      // A zero target is a null pointer, which fails the read instead of becoming an empty binary
      // key.
      if (!r.Target(at + 8, &array) || array == 0 || !wire::DeserializeByteArray(r, at + 8, &bytes)) return false;
      read = MakeBinaryTaggedValueNode(std::string(bytes.begin(), bytes.end()));
      break;
    }
    case kTagString: {
      std::u16string text;
      if (!r.String16(at + 8, &text)) return false;
      read = MakeTextTaggedValueNode(std::move(text));
      break;
    }
    case kTagArray: {
      uint64_t array = 0;
      uint32_t n = 0;
      if (!r.Target(at + 8, &array) || array == 0 || !r.Array(array, 16, &n)) return false;
      // The unions lie inline after the 8-byte array header, so child 2 starts at array + 40. One
      // bad child rejects the whole key.
      std::vector<TaggedValueNode> children(n);
      for (uint32_t i = 0; i < n; ++i)
        if (!ReadKeyAt(r, array + 8 + uint64_t{i} * 16, depth + 1, &children[i])) return false;
      read = MakeArrayTaggedValueNode(std::move(children));
      break;
    }
    default:
      return false;
  }
  *key = std::move(read);
  return true;
}

void LinkString16(const std::u16string& text, wire::Message* m, uint32_t field) {
  wire::PayloadFragment f{m};
  wire::SerializeString16(text, &f);
  wire::LinkPointer(m, field, f);
}

}  // namespace

TaggedValueNode MakeBinaryTaggedValueNode(std::string bytes) {
  TaggedValueNode key;
  key.kind = kKeyBinary;
  // The length has to be taken before the move below; five bytes give 21.
  key.size_estimate = bytes.size() + kKeyBaseSizeEstimate;
  key.bytes = std::move(bytes);
  return key;
}

TaggedValueNode MakeTextTaggedValueNode(std::u16string text) {
  TaggedValueNode key;
  key.kind = kKeyString;
  // Counts two bytes per UTF-16 unit, so three units give 22. This too must precede the move.
  key.size_estimate = 2 * text.size() + kKeyBaseSizeEstimate;
  key.text = std::move(text);
  return key;
}

TaggedValueNode MakeNumberTaggedValueNode(double number, int32_t kind) {
  TaggedValueNode key;
  key.kind = kind;
  key.number = number;
  key.size_estimate = sizeof(double) + kKeyBaseSizeEstimate;
  return key;
}

TaggedValueNode MakeArrayTaggedValueNode(std::vector<TaggedValueNode> children) {
  TaggedValueNode key;
  key.kind = kKeyArray;
  // Adds to the 16 the field starts with: two number keys of 24 each give 64, an empty array stays
  // at 16.
  for (const TaggedValueNode& child : children) key.size_estimate += child.size_estimate;
  key.children = std::move(children);
  return key;
}

bool IsValidTaggedValueNode(const TaggedValueNode& key) {
  switch (key.kind) {
    case kKeyBinary:
    case kKeyString:
    case kKeyDate:
    case kKeyNumber:
      return true;
    // An empty array passes, while a none, invalid or marker key at any depth makes the outer
    // array invalid.
    case kKeyArray:
      for (const TaggedValueNode& child : key.children)
        if (!IsValidTaggedValueNode(child)) return false;
      return true;
    default:
      return false;
  }
}

// Only the member selected by `type` is compared, so leftover content in the other one has no
// effect. A type outside the enum ends at the report below and compares unequal, even to itself.
bool KeyPathRecordEquals(const KeyPathRecord& a, const KeyPathRecord& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case kKeyPathNone: return true;
    case kKeyPathString: return a.string == b.string;
    case kKeyPathArray: return a.array == b.array;
  }
  base::ReportNotReached();
  return false;
}

std::pair<StoreSchemaRecord*, bool> EmplaceStoreSchema(DatabaseSchemaRecord* database, int64_t id) {
  // An existing store is left as it is. A new one is default-constructed with id 0, so the caller
  // has to fill in its fields. As a map node, the record keeps its address when other stores are
  // added.
  auto [it, inserted] = database->stores.try_emplace(id);
  return {&it->second, inserted};
}

bool ReadTaggedValueNode(const wire::PayloadReader& r, uint64_t at, TaggedValueNode* key) {
  return ReadKeyAt(r, at, 0, key);
}

bool ReadTaggedValuePair(const wire::PayloadReader& r, uint64_t at, TaggedValuePair* range) {
  if (!r.Struct(at, 48)) return false;
  TaggedValuePair read;
  // The first word of each union is its size; 0 leaves the bound at its default kind, kKeyNone,
  // without looking at the tag.
  if (r.Get<uint32_t>(at + 8) != 0 && !ReadTaggedValueNode(r, at + 8, &read.lower)) return false;
  if (r.Get<uint32_t>(at + 24) != 0 && !ReadTaggedValueNode(r, at + 24, &read.upper)) return false;
  const uint8_t flags = r.Get<uint8_t>(at + 40);
  read.lower_open = (flags & 1) != 0;
  read.upper_open = (flags & 2) != 0;
  *range = std::move(read);
  return true;
}

bool ReadKeyPathRecord(const wire::PayloadReader& r, uint64_t at, KeyPathRecord* path) {
  if (!r.Struct(at, 24)) return false;
  KeyPathRecord read;
  if (r.Get<uint32_t>(at + 8) != 0) {
    // Wire tag and record type differ by one: tag 0 becomes kKeyPathString (1) and tag 1
    // kKeyPathArray (2). kKeyPathNone has no tag; it is the absent union.
    switch (r.Get<uint32_t>(at + 12)) {
      case 0:
        read.type = kKeyPathString;
        if (!r.String16(at + 16, &read.string)) return false;
        break;
      case 1: {
        uint64_t array = 0;
        uint32_t n = 0;
        if (!r.Target(at + 16, &array) || array == 0 || !r.Array(array, 8, &n)) return false;
        read.type = kKeyPathArray;
        read.array.resize(n);
        for (uint32_t i = 0; i < n; ++i)
          if (!r.String16(array + 8 + uint64_t{i} * 8, &read.array[i])) return false;
        break;
      }
      default:
        return false;
    }
  }
  *path = std::move(read);
  return true;
}

// The data word is filled per kind, then size and tag go in last. Places are kept as offsets and
// m->data() is asked for again at each write, so no pointer into the message is held while nested
// data is allocated. Kinds without a case get size 16 and tag 0.
void WriteTaggedValueNode(const TaggedValueNode& key, wire::Message* m, uint32_t at) {
  uint32_t words[2] = {16, kTagNone};
  switch (key.kind) {
    case kKeyNumber:
    case kKeyDate:
      words[1] = key.kind == kKeyDate ? kTagDate : kTagNumber;
      std::memcpy(m->data() + at + 8, &key.number, 8);
      break;
    case kKeyBinary: {
      words[1] = kTagBinary;
      wire::PayloadFragment f{m};
      wire::SerializeByteArray(std::vector<uint8_t>(key.bytes.begin(), key.bytes.end()), &f);
      wire::LinkPointer(m, at + 8, f);
      break;
    }
    case kKeyString:
      words[1] = kTagString;
      LinkString16(key.text, m, at + 8);
      break;
    case kKeyArray: {
      words[1] = kTagArray;
      const uint32_t array = wire::AllocateElementArray(m, key.children.size(), 16);
      for (size_t i = 0; i < key.children.size(); ++i)
        WriteTaggedValueNode(key.children[i], m, array + 8 + static_cast<uint32_t>(i) * 16);
      wire::LinkPointer(m, at + 8, wire::PayloadFragment{m, array});
      break;
    }
    default:
      break;
  }
  std::memcpy(m->data() + at, words, 8);
}

void SerializeTaggedValuePair(const TaggedValuePair& range, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t s = m->Allocate(48);
  wire::InitStructHeader<48>(m->data() + s);
  fragment->offset = s;
  // A kKeyNone bound is not written at all, since the reader takes a zero size word as absent.
  if (range.lower.kind != kKeyNone) WriteTaggedValueNode(range.lower, m, s + 8);
  if (range.upper.kind != kKeyNone) WriteTaggedValueNode(range.upper, m, s + 24);
  m->data()[s + 40] = static_cast<uint8_t>((range.lower_open ? 1 : 0) | (range.upper_open ? 2 : 0));
}

void SerializeKeyPathRecord(const KeyPathRecord& path, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t s = m->Allocate(24);
  wire::InitStructHeader<24>(m->data() + s);
  fragment->offset = s;
  if (path.type == kKeyPathNone) return;
  const uint32_t words[2] = {16, path.type == kKeyPathArray ? 1u : 0u};
  std::memcpy(m->data() + s + 8, words, 8);
  if (path.type == kKeyPathString) {
    LinkString16(path.string, m, s + 16);
    return;
  }
  const uint32_t array = wire::AllocateElementArray(m, path.array.size(), 8);
  for (size_t i = 0; i < path.array.size(); ++i) LinkString16(path.array[i], m, array + 8 + static_cast<uint32_t>(i) * 8);
  wire::LinkPointer(m, s + 16, wire::PayloadFragment{m, array});
}

}  // namespace render_common
