// A run of objects laid out one after another, as the generated writers lay out a struct and what
// it points to: each begins where the one before it ended, rounded up to 8 bytes. A reader that
// follows such a run checks each object with one comparison of its pointer (the offset to where
// the next object must begin) and its header against the message's end, instead of each pointer,
// bound and claim on its own; at the first object laid out any other way it gives up, and the
// reader starts again from the run's first object with its general checks, which accept and
// refuse exactly what they always do.
//
// For a claiming PayloadReader the claims hold by construction: the run begins at or after the
// end of what was claimed before it, and each object begins at or after the end of the one before
// it. Commit claims the whole run at once. A pointer field handed to the run must lie inside an
// object the run (or, for the first one, the caller's own checks) found inside the message.
#ifndef BRONTILE_IPC_BINDINGS_RUNTIME_IN_ORDER_RUN_H_
#define BRONTILE_IPC_BINDINGS_RUNTIME_IN_ORDER_RUN_H_

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings {

class InOrderRun {
 public:
  // A run whose first object is the struct at `at` (a target PayloadReader::Target gave, so
  // 8-aligned), of at least `size` bytes. False when the struct is not inside the message or, for
  // a claiming reader, begins before what was claimed before it.
  [[gnu::always_inline]] bool Begin(const PayloadReader& r, uint64_t at, uint32_t size) {
    data_ = r.message()->data();
    size_ = r.message()->size();
    start_ = at;
    if (!r.Claim(at, 0) || at + 8 > size_) return false;
    return Header(at, size);
  }

  // The struct the pointer field at `field` names, of at least `size` bytes, when it begins where
  // the run ends: `*at`, the run's end now behind it. False for any other pointer (null too).
  [[gnu::always_inline]] bool Struct(uint64_t field, uint32_t size, uint64_t* at) {
    return Next(field, at) && Header(*at, size);
  }
  // The array of `width`-byte elements the pointer field at `field` names, the same way: `*at` and
  // its count.
  [[gnu::always_inline]] bool Array(uint64_t field, uint32_t width, uint64_t* at, uint32_t* count) {
    if (!Next(field, at)) return false;
    const uint32_t bytes = Get<uint32_t>(*at);
    const uint32_t n = Get<uint32_t>(*at + 4);
    if (bytes < 8 + uint64_t{n} * width || bytes > size_ - *at) return false;
    end_ = *at + bytes;
    *count = n;
    return true;
  }
  // A byte array's `*n` bytes at `*bytes`; `*readable`: 16 bytes may be read from there.
  [[gnu::always_inline]] bool Bytes(uint64_t field, const char** bytes, uint32_t* n, bool* readable) {
    uint64_t at = 0;
    if (!Array(field, 1, &at, n)) return false;
    *bytes = reinterpret_cast<const char*>(data_ + at + 8);
    *readable = size_ - (at + 8) >= 16;
    return true;
  }

  // A text struct {16, 0; +8 byte array} the pointer field at `field` names, then its bytes, both
  // where the run goes on; a null text is another layout.
  [[gnu::always_inline]] bool Text(uint64_t field, const char** bytes, uint32_t* n) {
    uint64_t at = 0;
    bool readable = false;
    return Struct(field, 16, &at) && Bytes(at + 8, bytes, n, &readable);
  }

  // For a member that checks its own objects: where the object the pointer field at `field` names
  // must begin for the run to go on (`*at`, 8 bytes of it inside the message), the run left as it
  // was; false for any other pointer. The member then checks its objects from there itself and
  // ends the run behind them with Advance, or leaves the run as it is.
  [[gnu::always_inline]] bool Expect(uint64_t field, uint64_t* at) const { return Next(field, at); }
  // Ends the run at `end`: at or after where Expect put the member's first object, and no further
  // than the message's end (the member checked every byte up to it).
  [[gnu::always_inline]] void Advance(uint64_t end) { end_ = end; }

  template <typename T>
  [[gnu::always_inline]] T Get(uint64_t at) const {
    T v;
    std::memcpy(&v, data_ + at, sizeof(T));
    return v;
  }
  bool IsNull(uint64_t field) const { return Get<uint64_t>(field) == 0; }
  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

  // Claims the run, from its first object to the end of its last, for a claiming reader.
  void Commit(const PayloadReader& r) const { r.Claim(start_, end_ - start_); }

 private:
  // Where the next object must begin: the pointer at `field` names it or the layout is another.
  // (`field` lies before the run's end, so the offset is positive.)
  [[gnu::always_inline]] bool Next(uint64_t field, uint64_t* at) const {
    const uint64_t next = (end_ + 7) & ~uint64_t{7};
    if (Get<uint64_t>(field) != next - field || next + 8 > size_) return false;
    *at = next;
    return true;
  }
  // The struct header at `at` (8 bytes of which are inside the message).
  [[gnu::always_inline]] bool Header(uint64_t at, uint32_t size) {
    const uint32_t claimed = Get<uint32_t>(at);
    if (claimed < size || claimed > size_ - at) return false;
    end_ = at + claimed;
    return true;
  }

  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
};

// A text's `n` bytes at `bytes` into `out`. Many of a record's texts are empty: those are stored
// without a call.
[[gnu::always_inline]] inline void AssignRunText(const char* bytes, uint32_t n, std::string* out) {
  if (n == 0) {
    out->clear();
  } else {
    out->assign(bytes, n);
  }
}
// The members of a generated record's run (Read<Record>Run): each reads what the general reader
// of its kind reads from a layout the run accepts, and is false for any other layout, leaving the
// record to the general reader.
[[gnu::always_inline]] inline bool RunString(InOrderRun& run, uint64_t field, std::string* out) {
  const char* bytes = nullptr;
  uint32_t n = 0;
  bool readable = false;
  if (!run.Bytes(field, &bytes, &n, &readable)) return false;
  AssignRunText(bytes, n, out);
  return true;
}
[[gnu::always_inline]] inline bool RunText(InOrderRun& run, uint64_t field, std::string* out) {
  const char* bytes = nullptr;
  uint32_t n = 0;
  if (!run.Text(field, &bytes, &n)) return false;
  AssignRunText(bytes, n, out);
  return true;
}
// A native member of type T that a nullable wire value fills when present and null keeps
// (NativeWireRead<std::optional<T>, T>): read in place, with no optional in between.
template <typename T>
struct KeptOnNull {
  T* value;
};
// A nullable text through `Read`: into an optional (null empties it) or a text that null keeps.
using RunTextReader = bool (*)(InOrderRun&, uint64_t, std::string*);
template <RunTextReader Read>
[[gnu::always_inline]] inline bool RunNullable(InOrderRun& run, uint64_t field,
                                               std::optional<std::string>* out) {
  if (run.IsNull(field)) {
    out->reset();
    return true;
  }
  if (!out->has_value()) out->emplace();
  return Read(run, field, &**out);
}
template <RunTextReader Read>
[[gnu::always_inline]] inline bool RunNullable(InOrderRun& run, uint64_t field,
                                               KeptOnNull<std::string>* out) {
  return run.IsNull(field) || Read(run, field, out->value);
}
template <typename Out>
[[gnu::always_inline]] inline bool RunOptionalString(InOrderRun& run, uint64_t field, Out* out) {
  return RunNullable<RunString>(run, field, out);
}
template <typename Out>
[[gnu::always_inline]] inline bool RunOptionalText(InOrderRun& run, uint64_t field, Out* out) {
  return RunNullable<RunText>(run, field, out);
}
// ReadWireValueInto for a run: the member through `read` as NativeWireRead<Wire, Native> reads
// it, a member that null keeps handed to `read` in place.
template <typename Wire, typename Native, typename ReadWire>
[[gnu::always_inline]] inline bool RunWireValueInto(Native* out, ReadWire read) {
  if constexpr (requires { NativeWireRead<Wire, Native>::kNullKeeps; }) {
    KeptOnNull<Native> kept{out};
    return read(&kept);
  } else {
    return NativeWireRead<Wire, Native>::Read(out, read);
  }
}

// The native member types the text run forms read: a text; for a nullable one, an optional text
// or a text that null keeps.
template <typename T>
inline constexpr bool kRunReadsText = std::is_same_v<T, std::string>;
template <typename T>
inline constexpr bool kRunReadsOptionalText =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>;

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RUNTIME_IN_ORDER_RUN_H_
