// A page's indexed databases between its frame and the browser.
//
// "engine.IndexedDbHost", bound by the renderer on the frame's channel for a document's main world:
//   Request: an item list (IdbOperation first, then its arguments) -> reply: an item list,
//     [kIdbOk, results...] or [kIdbFailed, error name, message].
// "engine.IndexedDbListener", bound by the browser on the frame's channel:
//   Event: an item list (IdbEvent first, then its arguments).
//
// An item list is a u32 count and the items, each a u32 kind (IdbItem::Kind) and its data: a
// number as the u64 bits of a double, a text (UTF-8) or bytes as a string, a list as an item list.
//
// Keys travel encoded so that the bytes of two keys compare as the keys do: a type byte
// (kIdbKeyNumber < kIdbKeyDate < kIdbKeyString < kIdbKeyBinary < kIdbKeyArray), then for a number
// or a date the 8 bytes of the double made to sort (big-endian; a negative one's bits inverted, a
// positive one's sign bit set), for a string each UTF-16 code unit as 1 and its two bytes
// big-endian, for binary data each byte as 1 and the byte, for an array each member's encoding;
// strings, binary data and arrays end with a 0 byte.
#ifndef BRONTILE_ENGINE_COMMON_INDEXED_DB_MESSAGES_H_
#define BRONTILE_ENGINE_COMMON_INDEXED_DB_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/channel_message.h"

namespace engine {

inline constexpr char kIndexedDbHostInterface[] = "engine.IndexedDbHost";
inline constexpr uint32_t kIndexedDbRequestMethod = 1;
inline constexpr char kIndexedDbListenerInterface[] = "engine.IndexedDbListener";
inline constexpr uint32_t kIndexedDbEventMethod = 1;

enum class IdbOperation : int32_t {
  kOpen = 1,            // name, version or null, blocked token, connection id, upgrade transaction id
                        // -> version, old version, upgrading (0 or 1), schema
  kClose = 2,           // connection id
  kDeleteDatabase = 3,  // name, blocked token -> old version
  kDatabases = 4,       // -> [[name, version]...]
  kBegin = 5,           // connection id, transaction id, mode (IdbMode)
  kCommit = 6,          // transaction id
  kAbort = 7,           // transaction id
  kPut = 8,             // transaction id, store id, key or null, value, no overwrite,
                        //   [[index id, [keys...]]...] -> key
  kGet = 9,             // transaction id, store id, index id (0: the store), range, count (0: all),
                        //   what (IdbGetWhat)[, direction (IdbDirection)] -> [[key, primary key, value]...]
  kCount = 10,          // transaction id, store id, index id, range -> count
  kDelete = 11,         // transaction id, store id, range
  kClear = 12,          // transaction id, store id
  kCursor = 13,         // transaction id, store id, index id, range, direction (IdbDirection),
                        //   position key or null, position primary key or null, target key or
                        //   null, target primary key or null, steps, values (0 or 1)
                        //   -> [] at the end, else [key, primary key, value]
  kCreateStore = 14,    // transaction id, store id, name, key path, auto increment
  kDeleteStore = 15,    // transaction id, store id
  kRenameStore = 16,    // transaction id, store id, name
  kCreateIndex = 17,    // transaction id, store id, index id, name, key path, unique, multi entry
  kDeleteIndex = 18,    // transaction id, store id, index id
  kRenameIndex = 19,    // transaction id, store id, index id, name
  kIndexKeys = 20,      // transaction id, store id, index id, [[primary key, [keys...]]...]
  kEstimate = 21,       // -> what the origin's databases hold, their quota (bytes)
};
inline constexpr int32_t kIdbLastOperation = 21;

enum class IdbMode : int32_t { kReadOnly = 0, kReadWrite = 1, kVersionChange = 2 };
enum class IdbDirection : int32_t { kNext = 0, kNextUnique = 1, kPrev = 2, kPrevUnique = 3 };
enum class IdbGetWhat : int32_t { kValues = 0, kKeys = 1 };

enum class IdbEvent : int32_t {
  kVersionChange = 1,  // connection id, old version, new version or null (a deletion)
  kBlocked = 2,        // blocked token, old version, new version or null
  kForcedClose = 3,    // connection id
};

inline constexpr double kIdbOk = 0;
inline constexpr double kIdbFailed = 1;

// A range is a list [lower key or null, upper key or null, lower open, upper open].

struct IdbItem {
  enum Kind : uint32_t { kNull = 0, kNumber = 1, kText = 2, kBytes = 3, kList = 4 };
  Kind kind = kNull;
  double number = 0;
  std::string bytes;  // kText (UTF-8) and kBytes
  std::vector<IdbItem> list;

  static IdbItem Null() { return {}; }
  static IdbItem Number(double value) {
    IdbItem item;
    item.kind = kNumber;
    item.number = value;
    return item;
  }
  static IdbItem Text(std::string value) {
    IdbItem item;
    item.kind = kText;
    item.bytes = std::move(value);
    return item;
  }
  static IdbItem Bytes(std::string value) {
    IdbItem item;
    item.kind = kBytes;
    item.bytes = std::move(value);
    return item;
  }
  static IdbItem List(std::vector<IdbItem> items) {
    IdbItem item;
    item.kind = kList;
    item.list = std::move(items);
    return item;
  }
};

// Lists nest at most this deep.
inline constexpr int kMaxIdbItemDepth = 8;

// Reads an item list; false for a malformed one (a kind of none of ours, lists nested too deep,
// a payload too short).
bool ReadIdbItems(PayloadReader& reader, std::vector<IdbItem>* items);
void WriteIdbItems(const std::vector<IdbItem>& items, PayloadWriter* writer);

inline constexpr uint8_t kIdbKeyNumber = 0x10;
inline constexpr uint8_t kIdbKeyDate = 0x20;
inline constexpr uint8_t kIdbKeyString = 0x30;
inline constexpr uint8_t kIdbKeyBinary = 0x40;
inline constexpr uint8_t kIdbKeyArray = 0x50;
// Arrays in keys nest at most this deep.
inline constexpr int kMaxIdbKeyDepth = 64;

// Whether `bytes` are exactly one encoded key.
bool IsValidIdbKey(std::string_view bytes);
// The encoded number key of `value` (not a NaN), and the number of an encoded number key.
std::string EncodeIdbNumberKey(double value);
std::optional<double> DecodeIdbNumberKey(std::string_view bytes);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_INDEXED_DB_MESSAGES_H_
