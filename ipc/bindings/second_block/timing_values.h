// The hand-written values of the timing report host (defs/second_block/timing_report_host.toml):
//
// - TimingPickledSpan: the sample's pickled span, two i64 written to and read from a pickle.
// - TimingModePair: the reply's pickled mode {16, 0; +8 the 4-byte payload of a pickled i32}: a
//   null pointer gives {0, 0}; a present one {mode, 1}, the mode read back through a pickle and
//   refused outside 0..3. Read from the message as it is, never through a rewritten header.
// - TimingOptionalPair: the reply's holder {16, 0; +8 pointer? to {16, 0; +8 i32, +12 i32}}: a
//   null holder gives no value, a holder with a null pair an engaged value holding nothing.
// - CheckTimingLayout: a layout's size, when present, has no negative side.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_TIMING_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_TIMING_VALUES_H_

#include <cstdint>
#include <optional>
#include <utility>

#include "base/pickle.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings {

struct TimingPickledSpan {
  int64_t start = 0;
  int64_t length = 0;
  bool operator==(const TimingPickledSpan&) const = default;
};
void WritePickle(const TimingPickledSpan& span, base::Pickle* pickle);
bool ReadPickle(base::PickleIterator* it, TimingPickledSpan* out);

using TimingModePair = std::pair<int32_t, int32_t>;
bool ReadTimingModePair(const PayloadReader& r, uint64_t field, TimingModePair* out);
// Writes {mode, 1} as the mode's struct and {0, 0} as null.
void WriteTimingModePair(const TimingModePair& pair, Message* m, uint32_t field);

using TimingOptionalPair = std::optional<std::optional<std::pair<int32_t, int32_t>>>;
bool ReadTimingOptionalPair(const PayloadReader& r, uint64_t field, TimingOptionalPair* out);
void WriteTimingOptionalPair(const TimingOptionalPair& pair, Message* m, uint32_t field);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_TIMING_VALUES_H_
