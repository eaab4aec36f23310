// Saved history states, trial-token texts and service-worker router rules over arbitrary bytes.
// The first byte picks the reader (0 history, 1 token, 2 router rules); the rest is its input.
// A history state that decodes encodes to bytes that decode, and stays the same from its second
// encoding on; router rules that read write back to a payload that reads equal, and compile
// without crashing. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_RENDER_COMMON_STATE_INPUT_H_
#define BRONTILE_FUZZ_RENDER_COMMON_STATE_INPUT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "render_common/history/history_encoding.h"
#include "render_common/network/router_evaluator.h"
#include "render_common/network/router_readers.h"
#include "render_common/policy/trial_token.h"

namespace fuzz::state {

// The key of the seed tokens in trial_tokens/key.hex.
inline constexpr std::array<uint8_t, 32> kSeedKey = {0x90, 0x07, 0x26, 0x11, 0x5e, 0x7a, 0x2f, 0x6a, 0xff, 0x2d, 0x9f,
                                              0x14, 0x99, 0x79, 0x08, 0x47, 0x09, 0x77, 0x0a, 0xf6, 0x58, 0xf7,
                                              0x08, 0xde, 0x0e, 0x74, 0xb5, 0x18, 0x47, 0x3f, 0xea, 0x28};

inline void History(const uint8_t* data, size_t size) {
  render_common::HistoryPageState state;
  const int32_t version = render_common::DecodeHistoryState({data, size}, &state);
  if (version == -1) return;
  // Files without a path cannot be written: the encoder refuses them as a broken invariant.
  for (const auto& file : state.referenced_files)
    if (!file) return;
  // The first encoding may drop what the structured form does not carry (a frame without view
  // state comes back with one); from then on encoding and decoding are a fixed point.
  render_common::HistoryPageState reread;
  FUZZ_ASSERT(render_common::DecodeHistoryState(render_common::EncodeHistoryState(state), &reread) == 33);
  const std::vector<uint8_t> again = render_common::EncodeHistoryState(reread);
  render_common::HistoryPageState third;
  FUZZ_ASSERT(render_common::DecodeHistoryState(again, &third) == 33);
  FUZZ_ASSERT(render_common::EncodeHistoryState(third) == again);
}

inline void Token(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int32_t status = -1;
  auto token = render_common::ParseTrialToken(text, render_common::TrialPublicKey(kSeedKey), &status);
  FUZZ_ASSERT((status == 0) == (token != nullptr));
  if (token) FUZZ_ASSERT(!token->origin.opaque() && !token->feature_name.empty() && token->signature.size() == 64);
  render_common::ParseTrialTokenPayload(text, 3);
}

inline void Router(const uint8_t* data, size_t size) {
  std::vector<render_common::RouterRule> rules;
  if (!render_common::ReadRouterRulesPayload(data, size, &rules)) return;
  const std::vector<uint8_t> again = render_common::WriteRouterRulesPayload(rules);
  std::vector<render_common::RouterRule> reread;
  FUZZ_ASSERT(render_common::ReadRouterRulesPayload(again.data(), again.size(), &reread));
  FUZZ_ASSERT(reread == rules);
  render_common::RouterEvaluator evaluator(rules);
  if (evaluator.valid())
    evaluator.Evaluate(render_common::MatchRequest::FromUrl("https://u:p@a.test:8080/x/y?q#h"), 2);
  render_common::RouterRulesToValue(rules);
}

}  // namespace fuzz::state

namespace fuzz {

inline void FeedSavedState(const uint8_t* data, size_t size) {
  if (size == 0) return;
  switch (data[0] % 3) {
    case 0: state::History(data + 1, size - 1); break;
    case 1: state::Token(data + 1, size - 1); break;
    case 2: state::Router(data + 1, size - 1); break;
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_RENDER_COMMON_STATE_INPUT_H_
