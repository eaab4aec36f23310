// Tree values (base::VariantValue) in a channel payload: a u32 kind tag, then the kind's data
// (bool; i32; f64 as a u64 of its bits; a string; a binary as a string of its bytes; a u32 count
// of entries, each a key string and a value; a u32 count of values). What the renderer answers
// with is outside input: reading is bounded in depth and never reads past the payload.
#ifndef BRONTILE_ENGINE_COMMON_TREE_VALUE_PAYLOAD_H_
#define BRONTILE_ENGINE_COMMON_TREE_VALUE_PAYLOAD_H_

#include "base/values/variant_value.h"
#include "engine/common/channel_message.h"

namespace engine {

// The deepest nesting of lists and dictionaries a payload may carry (the value itself is depth 0).
inline constexpr int kMaxTreeValueDepth = 100;

// False (nothing written) for a value nested deeper than kMaxTreeValueDepth.
bool WriteTreeValue(const base::VariantValue& value, PayloadWriter* writer);
// False for a malformed value, an unknown kind, a count larger than what is left or one nested too
// deep; `value` is then unspecified.
bool ReadTreeValue(PayloadReader* reader, base::VariantValue* value);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_TREE_VALUE_PAYLOAD_H_
