// The buffering vocabulary the audio and video renderers report to their owner in, and the
// media-log value written for each buffering change.
#ifndef BRONTILE_MEDIA_RENDERERS_BUFFERING_STATE_H_
#define BRONTILE_MEDIA_RENDERERS_BUFFERING_STATE_H_

#include <cstdint>
#include <string>

#include "media/base/media_value.h"

namespace media {

enum class RendererBufferingState : int32_t { kHaveNothing = 0, kHaveEnough = 1 };

// Passed with every buffering-state change. Renderers produce 0 to 2; 3 only has a text.
enum class BufferingChangeReason : int32_t {
  kNone = 0,
  kDemuxerUnderflow = 1,  // the decoding stream waits for a demuxed read
  kDecoderUnderflow = 2,
  kNetworkCongestion = 3,
};

inline constexpr char kBufferingStateKey[] = "state";
inline constexpr char kBufferingReasonKey[] = "reason";
inline constexpr char kBufferingStateEventName[] = "buffering state changed";

// The reason of a change: none unless the renderer falls to have-nothing while playing; then
// whether its decoding stream has a demuxed read pending.
BufferingChangeReason ComputeBufferingChangeReason(int32_t state, bool playing,
                                                   bool demuxed_read_pending);

// The state's text (have-enough, or have-nothing for any other value) and, for reasons 1 to 3,
// the reason's text: the dictionary a buffering event carries.
MediaValue::Dict SerializeBufferingState(int32_t state, int32_t reason);
// The same as one line for traces: the state's text, then the reason's in parentheses.
std::string BufferingStateText(int32_t state, int32_t reason);

}  // namespace media

#endif  // BRONTILE_MEDIA_RENDERERS_BUFFERING_STATE_H_
