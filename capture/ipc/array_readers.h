// Array readers of the token-notice and text-request records, and the player kind and mode
// conversions of the player state listener.
//
// Each array reader takes the array at `at` (already validated, bounded here again), resizes the
// vector to the wire count (old elements destroyed, new ones default) and fills it.
#ifndef BRONTILE_CAPTURE_IPC_ARRAY_READERS_H_
#define BRONTILE_CAPTURE_IPC_ARRAY_READERS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <vector>

#include "capture/ipc/capture_records.h"
#include "ipc/bindings/runtime/values.h"

namespace capture {

bool ReadInt32Array(const ::ipc::bindings::PayloadReader& r, uint64_t at, std::vector<int32_t>* out);
// Every value other than 0 and 1 becomes 0.
bool ReadBinaryEnumArray(const ::ipc::bindings::PayloadReader& r, uint64_t at, std::vector<int32_t>* out);
// Nullable pointers to token structs: a null element is a disengaged token.
bool ReadOptionalTokenArray(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                            std::vector<std::optional<CaptureToken>>* out);
// Nullable pointers to structs read by `element` (the struct's offset, the slot); null elements
// keep default values; the first failing element fails the read.
template <typename T>
bool ReadStructPointerArray(const ::ipc::bindings::PayloadReader& r, uint64_t at, std::vector<T>* out,
                            const std::function<bool(const ::ipc::bindings::PayloadReader&, uint64_t, T*)>& element) {
  uint32_t n = 0;
  if (!r.Array(at, 8, &n)) return false;
  out->clear();
  out->resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t t = 0;
    if (!r.Target(at + 8 + uint64_t{i} * 8, &t)) return false;
    if (t != 0 && !element(r, t, &(*out)[i])) return false;
  }
  return true;
}

// The records of the token notices: 32 opaque bytes in a {40, 0} struct, all zero by default
// (a null pointer reads as the default, and the record is always written).
struct NoticeRecord {
  std::array<uint8_t, 32> bytes{};
  bool operator==(const NoticeRecord&) const = default;
};
bool ReadNoticeRecord(const ::ipc::bindings::PayloadReader& r, uint64_t field, NoticeRecord* out);
void WriteNoticeRecord(const NoticeRecord& record, ::ipc::bindings::Message* m, uint32_t field);

// The record of a keyed text request: {16, 0; +8 array of nullable pointers to token structs}.
struct KeyedTokenList {
  std::vector<std::optional<CaptureToken>> tokens;
  bool operator==(const KeyedTokenList&) const = default;
};
void SerializeKeyedTokenList(const KeyedTokenList& list, ::ipc::bindings::PayloadFragment* fragment);
bool ReadKeyedTokenList(const ::ipc::bindings::PayloadReader& r, uint64_t at, std::unique_ptr<KeyedTokenList>* out);

// What kind of player reports its state. Wire values are the enumerators' own.
enum class PlayerKind : int32_t { kDefault = 0, kPlatformEngine = 1, kRemote = 2 };
// Refuses a value that names no kind.
bool ConvertPlayerKind(int32_t wire, PlayerKind* out);
// The listener's mode, 0 to 3.
inline constexpr int32_t kMaxPlayerMode = 3;

}  // namespace capture

namespace ipc::bindings {
// The converters the generated player state listener calls.
uint32_t PlayerKindToWire(int32_t kind);
bool PlayerKindFromWire(uint32_t wire, int32_t* kind);
uint32_t PlayerModeToWire(int32_t mode);
bool PlayerModeFromWire(uint32_t wire, int32_t* mode);
}  // namespace ipc::bindings

#endif  // BRONTILE_CAPTURE_IPC_ARRAY_READERS_H_
