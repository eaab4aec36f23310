/*
 * Picks the reason that goes with a buffering change and words a state and reason either as a
 * dictionary or as one line of text. Both forms share the same two lookups, so their wording
 * cannot drift apart.
 */
#include "media/renderers/buffering_state.h"

namespace media {
namespace {

const char* StateText(int32_t state) {
  return state == static_cast<int32_t>(RendererBufferingState::kHaveEnough) ? "have enough"
                                                                             : "have nothing";
}

const char* ReasonText(int32_t reason) {
  switch (static_cast<BufferingChangeReason>(reason)) {
    case BufferingChangeReason::kDemuxerUnderflow: return "demuxer underflow";
    case BufferingChangeReason::kDecoderUnderflow: return "decoder underflow";
    case BufferingChangeReason::kNetworkCongestion: return "network congestion";
    // kNone and unknown numbers end here; null tells both callers to leave the reason out.
    default: return nullptr;
  }
}

}  // namespace

BufferingChangeReason ComputeBufferingChangeReason(int32_t state, bool playing,
                                                   bool demuxed_read_pending) {
  // A fall to have-nothing outside playback is no underflow, so the pending read is not consulted.
  if (state != static_cast<int32_t>(RendererBufferingState::kHaveNothing) || !playing) {
    return BufferingChangeReason::kNone;
  }
  return demuxed_read_pending ? BufferingChangeReason::kDemuxerUnderflow
                              : BufferingChangeReason::kDecoderUnderflow;
}

MediaValue::Dict SerializeBufferingState(int32_t state, int32_t reason) {
  MediaValue::Dict dict;
  dict.emplace(kBufferingStateKey, StateText(state));
  // Without a text the key is absent, not empty, so readers must allow for that.
  if (const char* text = ReasonText(reason)) dict.emplace(kBufferingReasonKey, text);
  return dict;
}

std::string BufferingStateText(int32_t state, int32_t reason) {
  std::string text = StateText(state);
  // State 0 with reason 1 gives "have nothing (demuxer underflow)"; state 1 with reason 0 gives
  // just "have enough".
  if (const char* reason_text = ReasonText(reason)) {
    text += " (";
    text += reason_text;
    text += ")";
  }
  return text;
}

}  // namespace media
