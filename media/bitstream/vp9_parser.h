// VP9 elementary streams: the uncompressed frame header, superframe splitting (clear and with a
// subsample layout), and the state between frames that later headers refer to: reference slots,
// segmentation and loop-filter parameters with the derived filter levels.
#ifndef BRONTILE_MEDIA_BITSTREAM_VP9_PARSER_H_
#define BRONTILE_MEDIA_BITSTREAM_VP9_PARSER_H_

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "media/base/bit_reader.h"
#include "media/base/encoded_buffer.h"

namespace media {

enum class Vp9ParseResult { kOk = 0, kInvalidStream = 1, kEndOfStream = 2, kAwaitingRefresh = 3 };

inline constexpr int kVp9RefSlots = 8;
inline constexpr int kVp9Segments = 8;
inline constexpr int kVp9SegLvlAltQ = 0;
inline constexpr int kVp9SegLvlAltLf = 1;
inline constexpr int kVp9SegLvlRefFrame = 2;
inline constexpr int kVp9SegLvlSkip = 3;

struct Vp9SegmentationParams {
  bool enabled = false;
  bool update_map = false;
  std::array<uint8_t, 7> tree_probs{};
  bool temporal_update = false;
  std::array<uint8_t, 3> pred_probs{};
  bool update_data = false;
  bool abs_or_delta_update = false;
  std::array<std::array<bool, 4>, kVp9Segments> feature_enabled{};
  std::array<std::array<int16_t, 4>, kVp9Segments> feature_data{};
};

struct Vp9LoopFilterParams {
  uint8_t level = 0;
  uint8_t sharpness = 0;
  bool delta_enabled = false;
  bool delta_update = false;
  std::array<bool, 4> update_ref_deltas{};
  std::array<int8_t, 4> ref_deltas{};
  std::array<bool, 2> update_mode_deltas{};
  std::array<int8_t, 2> mode_deltas{};
  uint8_t lvl[kVp9Segments][4][2] = {};
};

struct Vp9HeaderFields {
  uint8_t profile = 0;
  bool show_existing_frame = false;
  uint8_t frame_to_show = 0;
  int32_t frame_type = 0;  // 0 key frame, 1 inter frame
  bool show_frame = false;
  bool error_resilient_mode = false;
  uint8_t bit_depth = 0;
  int32_t color_space = 0;  // 7 is sRGB
  bool color_range = false;
  uint8_t subsampling_x = 0;
  uint8_t subsampling_y = 0;
  uint32_t frame_width = 0;
  uint32_t frame_height = 0;
  uint32_t render_width = 0;
  uint32_t render_height = 0;
  bool intra_only = false;
  uint8_t reset_frame_context = 0;
  uint8_t refresh_frame_flags = 0;
  std::array<uint8_t, 3> ref_frame_idx{};
  std::array<bool, 4> ref_frame_sign_bias{};
  bool allow_high_precision_mv = false;
  int32_t interpolation_filter = 0;  // 4 = switchable
  bool refresh_frame_context = false;
  bool frame_parallel_decoding_mode = false;
  uint8_t frame_context_idx = 0;
  uint8_t frame_context_idx_to_save_probs = 0;
  uint8_t base_q_idx = 0;
  int8_t delta_q_y_dc = 0;
  int8_t delta_q_uv_dc = 0;
  int8_t delta_q_uv_ac = 0;
  uint8_t tile_cols_log2 = 0;
  uint8_t tile_rows_log2 = 0;
  const uint8_t* data = nullptr;
  size_t frame_size = 0;
  uint32_t header_size_in_bytes = 0;  // the compressed header
  uint32_t uncompressed_header_size = 0;
  Vp9SegmentationParams segmentation;
  Vp9LoopFilterParams loop_filter;
};

bool IsVp9KeyFrame(const Vp9HeaderFields& header);
bool IsVp9IntraFrame(const Vp9HeaderFields& header);

struct Vp9ReferenceSlot {
  bool initialized = false;
  int32_t frame_width = 0;
  int32_t frame_height = 0;
  uint8_t subsampling_x = 0;
  uint8_t subsampling_y = 0;
  uint8_t bit_depth = 0;
  uint8_t profile = 0;
  int32_t color_space = 0;
};

// The probabilities of one frame context, in the order of the bitstream's frame context.
inline constexpr size_t kVp9ProbabilityBytes = 2039;
using Vp9ProbabilityContext = std::array<uint8_t, kVp9ProbabilityBytes>;

struct Vp9FrameContextSlot {
  bool initialized = false;
  bool needs_client_update = false;
  Vp9ProbabilityContext probabilities{};
  // Bumped when the slot is stored, so that refresh callbacks handed out before do nothing.
  std::shared_ptr<int> generation = std::make_shared<int>(0);
};

// True when no probability is 0.
bool IsVp9ContextValid(const Vp9ProbabilityContext& probabilities);

struct Vp9ParserContext {
  Vp9SegmentationParams segmentation;
  Vp9LoopFilterParams loop_filter;
  std::array<Vp9ReferenceSlot, kVp9RefSlots> ref_slots{};
  std::array<Vp9FrameContextSlot, 4> frame_contexts{};
};

// Stores valid probabilities in slot `index`, which then needs no client update.
bool StoreVp9FrameContext(Vp9ParserContext& context, int index,
                          const Vp9ProbabilityContext& probabilities);
// For a slot waiting for the client's probabilities: a callback that stores them, doing nothing
// once the slot was stored by other means or the context is gone.
std::optional<std::function<void(const Vp9ProbabilityContext&)>> GetVp9ContextRefreshCallback(
    const std::shared_ptr<Vp9ParserContext>& context, int index);

class Vp9BitReader {
 public:
  Vp9BitReader(const uint8_t* data, size_t size);
  bool ReadFlag();
  uint32_t ReadBits(int bits);
  int32_t ReadSignedBits(int bits);
  size_t BytesRead() const { return static_cast<size_t>((reader_.bits_read() + 7) / 8); }
  bool ConsumeTrailingBits();
  bool valid() const { return valid_; }

 private:
  MediaBitReader reader_;
  bool valid_ = true;
};

// Reads one frame's uncompressed header, updating `context` as the header requires.
bool ReadVp9UncompressedHeader(Vp9ParserContext& context, const uint8_t* data, size_t size,
                               Vp9HeaderFields* header);

struct Vp9FrameSlice {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  std::unique_ptr<SampleDecryptConfig> decrypt;
};

// Adds `blocks` to the 16-byte vector as a big-endian counter.
std::string AdvanceIvBlocks(const std::string& iv, uint64_t blocks);

// The frames of a buffer, each with its own decryption record when `decrypt` is given; empty
// when the buffer is malformed.
std::deque<Vp9FrameSlice> SplitVp9Superframe(const uint8_t* data, int32_t size,
                                             const SampleDecryptConfig* decrypt);

class Vp9FrameParser {
 public:
  Vp9FrameParser();
  ~Vp9FrameParser();

  // The next buffer; `decrypt` (may be null) must outlive the buffer's frames being parsed.
  void SetStream(const uint8_t* data, int32_t size, const SampleDecryptConfig* decrypt);
  Vp9ParseResult ParseNextVp9Frame(Vp9HeaderFields* header, std::pair<int32_t, int32_t>* size,
                                   std::unique_ptr<SampleDecryptConfig>* decrypt);

  const Vp9ReferenceSlot& Vp9ReferenceSlotAt(int i) const { return context_.ref_slots.at(i); }
  const Vp9ParserContext& context() const { return context_; }

 private:
  void SetupVp9LoopFilterLevels(const Vp9HeaderFields& header);

  const uint8_t* stream_ = nullptr;
  int32_t bytes_left_ = 0;
  const SampleDecryptConfig* stream_decrypt_ = nullptr;
  std::deque<Vp9FrameSlice> frames_;
  Vp9HeaderFields current_;
  Vp9ParserContext context_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_BITSTREAM_VP9_PARSER_H_
