/*
 * Hands out encoder codec ids, from 0 up, from one atomic counter.
 */
#include "media/script_codecs/script_encoder.h"

#include <atomic>

namespace media {

namespace {
std::atomic<int32_t> g_next_encoder_codec_id{0};
}  // namespace

// Relaxed order suffices because the atomic add alone keeps concurrent callers' ids distinct.
int32_t NextScriptEncoderCodecId() { return g_next_encoder_codec_id.fetch_add(1, std::memory_order_relaxed); }

}  // namespace media
