// A history state as one versioned byte string: a pickle whose first item is the version.
//
//   33 (written) .. 26   one byte run holding the structured form (history_structured.h)
//   25 .. 11             the legacy item stream, field by field
//   -1                   a URL only (one 8-bit text)
//
// Legacy items are the pickle's own: 32- and 64-bit integers, bools (as 32-bit words), reals, byte
// runs, and optional 16-bit texts written as a bool (present) followed, when present, by a byte
// run of the UTF-16 units. Element counts are refused when they are negative or could not fit in
// the data that is left; frames nested deeper than kMaxHistoryFrameDepth are refused.
#ifndef BRONTILE_RENDER_COMMON_HISTORY_HISTORY_ENCODING_H_
#define BRONTILE_RENDER_COMMON_HISTORY_HISTORY_ENCODING_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render_common/history/history_state.h"

namespace render_common {

inline constexpr int32_t kCurrentHistoryStateVersion = 33;
inline constexpr int32_t kOldestHistoryStateVersion = 11;
inline constexpr int32_t kUrlOnlyHistoryStateVersion = -1;
// What DecodeHistoryState answers for a URL-only state: it decoded, yet its version is the
// failure value.
inline constexpr int32_t kDecodedUrlOnlyHistoryState = 0;
// The legacy form's control-type text whose value names a referenced file.
inline constexpr std::u16string_view kFileControlType = u"file";

std::vector<uint8_t> EncodeHistoryState(const HistoryPageState& state);
// A default state whose top frame's URL text is `url`.
std::vector<uint8_t> EncodeHistoryStateForUrl(std::string_view url);
// The version decoded, kDecodedUrlOnlyHistoryState for a URL-only state, 1 for empty bytes (the
// default state) or -1 on failure. A failed decode leaves what it read in `out`.
int32_t DecodeHistoryState(std::span<const uint8_t> bytes, HistoryPageState* out);
bool DecodeHistoryStateOk(std::span<const uint8_t> bytes, HistoryPageState* out);
// One path per referenced file in order (an absent entry an empty path); nothing when the bytes
// do not decode.
std::vector<std::u16string> GetHistoryStateReferencedFiles(std::span<const uint8_t> bytes);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_HISTORY_HISTORY_ENCODING_H_
