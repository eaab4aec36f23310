// The values of the web's indexed database as the engine and the browser process exchange them:
// keys (numbers, dates, strings, binary data and arrays of keys), key ranges, key paths and the
// schema of a database, with the readers (and writers) of their wire forms.
//
// Wire forms: a key is an inline 16-byte union {u32 size, u32 tag, 8-byte data}: tag 0 none, 1 a
// number and 2 a date (the double inline), 3 binary data (a pointer to a byte array), 4 a string
// (a pointer to a 16-bit string struct), 5 an array (a pointer to an array of inline key unions).
// A key range is {48, 0; +8 lower key union; +24 upper key union; +40 bit 0 lower open, bit 1 upper
// open}; a key path {24, 0; +8 nullable union: tag 0 a pointer to a 16-bit string struct, tag 1 a
// pointer to an array of pointers to them}.
#ifndef BRONTILE_RENDER_COMMON_DATABASE_KEYS_H_
#define BRONTILE_RENDER_COMMON_DATABASE_KEYS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace render_common {

enum TaggedValueKind : int32_t {
  kKeyInvalid = 0,
  kKeyArray = 1,
  kKeyBinary = 2,
  kKeyString = 3,
  kKeyDate = 4,
  kKeyNumber = 5,
  kKeyNone = 6,
  kKeyMarker = 7,
};

inline constexpr uint64_t kKeyBaseSizeEstimate = 16;
// Arrays nest at most this deep on the wire; deeper ones fail the read.
inline constexpr int kMaxKeyDepth = 200;

struct TaggedValueNode {
  int32_t kind = kKeyNone;
  std::vector<TaggedValueNode> children;
  std::string bytes;
  std::u16string text;
  double number = 0;
  uint64_t size_estimate = kKeyBaseSizeEstimate;
  bool operator==(const TaggedValueNode&) const = default;
};

TaggedValueNode MakeBinaryTaggedValueNode(std::string bytes);   // estimate: length + 16
TaggedValueNode MakeTextTaggedValueNode(std::u16string text);   // estimate: 2 x units + 16
TaggedValueNode MakeNumberTaggedValueNode(double number, int32_t kind = kKeyNumber);  // + 8
TaggedValueNode MakeArrayTaggedValueNode(std::vector<TaggedValueNode> children);     // sum of children + 16
// Kinds 2 to 5, and arrays whose children all are.
bool IsValidTaggedValueNode(const TaggedValueNode& key);

struct TaggedValuePair {
  TaggedValueNode lower;
  TaggedValueNode upper;
  bool lower_open = false;
  bool upper_open = false;
  bool operator==(const TaggedValuePair&) const = default;
};

enum KeyPathType : int32_t { kKeyPathNone = 0, kKeyPathString = 1, kKeyPathArray = 2 };

struct KeyPathRecord {
  int32_t type = kKeyPathNone;
  std::u16string string;
  std::vector<std::u16string> array;
};
bool KeyPathRecordEquals(const KeyPathRecord& a, const KeyPathRecord& b);

struct IndexSchemaRecord {
  std::u16string name;
  int64_t id = 0;
  KeyPathRecord key_path;
  bool unique = false;
  bool multi_entry = false;
};

struct StoreSchemaRecord {
  std::u16string name;
  int64_t id = 0;
  KeyPathRecord key_path;
  bool auto_increment = false;
  int64_t max_index_id = 0;
  std::map<int64_t, IndexSchemaRecord> indexes;
};

struct DatabaseSchemaRecord {
  std::u16string name;
  int64_t id = 0;
  int64_t version = 0;
  int64_t max_store_id = 0;
  std::map<int64_t, StoreSchemaRecord> stores;
};
// The store under `id`, made when there is none; true when it was made.
std::pair<StoreSchemaRecord*, bool> EmplaceStoreSchema(DatabaseSchemaRecord* database, int64_t id);

// The key union at `at`; false (the key untouched) for an unknown tag, a bad pointer or nesting
// deeper than kMaxKeyDepth.
bool ReadTaggedValueNode(const ipc::bindings::PayloadReader& r, uint64_t at, TaggedValueNode* key);
// The key range struct at `at`; an absent (size 0) bound reads as kind 6.
bool ReadTaggedValuePair(const ipc::bindings::PayloadReader& r, uint64_t at, TaggedValuePair* range);
// The key path struct at `at`; an absent union is the empty path, another tag than 0 and 1 fails.
bool ReadKeyPathRecord(const ipc::bindings::PayloadReader& r, uint64_t at, KeyPathRecord* path);

// Writers of the same forms (the union at `at` already reserved).
void WriteTaggedValueNode(const TaggedValueNode& key, ipc::bindings::Message* m, uint32_t at);
void SerializeTaggedValuePair(const TaggedValuePair& range, ipc::bindings::PayloadFragment* fragment);
void SerializeKeyPathRecord(const KeyPathRecord& path, ipc::bindings::PayloadFragment* fragment);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_DATABASE_KEYS_H_
