// VP9 elementary streams: the uncompressed frame header, the compressed header's probability
// updates, superframe and spatial-layer splitting (clear and with a subsample layout), and the
// state between frames that later headers refer to: reference slots, segmentation and loop-filter
// parameters with the derived filter levels, per-segment dequantisers and the four probability
// contexts.
#ifndef BRONTILE_MEDIA_BITSTREAM_VP9_PARSER_H_
#define BRONTILE_MEDIA_BITSTREAM_VP9_PARSER_H_

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The probabilities of one frame context, in the order of the bitstream's frame context (the
// offset of each field is in the generated vp9_tables.h).
inline constexpr size_t kVp9ProbabilityBytes = 2039;
using Vp9ProbabilityContext = std::array<uint8_t, kVp9ProbabilityBytes>;

// The default probability context, which key frames and other resets start from.
const Vp9ProbabilityContext& Vp9DefaultProbabilities();

// Transform modes and reference modes of the compressed header.
enum Vp9TxMode : uint8_t {
  kVp9Only4x4 = 0,
  kVp9Allow8x8 = 1,
  kVp9Allow16x16 = 2,
  kVp9Allow32x32 = 3,
  kVp9TxModeSelect = 4,
};
enum Vp9ReferenceMode : uint8_t {
  kVp9SingleReference = 0,
  kVp9CompoundReference = 1,
  kVp9ReferenceModeSelect = 2,
};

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
  // The probabilities the frame is decoded with: the default context for a frame that resets
  // them, otherwise its frame context; with the compressed header parsed, after its updates.
  Vp9ProbabilityContext probabilities{};
  // Filled by the compressed header when it is parsed.
  bool compressed_header_parsed = false;
  uint8_t tx_mode = kVp9Only4x4;
  uint8_t reference_mode = kVp9SingleReference;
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

struct Vp9FrameContextSlot {
  bool initialized = false;
  bool needs_client_update = false;
  Vp9ProbabilityContext probabilities{};
  // Bumped when the slot is stored, so that refresh callbacks handed out before do nothing.
  std::shared_ptr<int> generation = std::make_shared<int>(0);
};

// True when no probability the bitstream uses is 0 (the unused band-0 coefficient contexts are
// not looked at).
bool IsVp9ContextValid(const Vp9ProbabilityContext& probabilities);

struct Vp9SegmentDequantizer {
  int16_t y_dc = 0;
  int16_t y_ac = 0;
  int16_t uv_dc = 0;
  int16_t uv_ac = 0;
};

struct Vp9ParserContext {
  Vp9SegmentationParams segmentation;
  Vp9LoopFilterParams loop_filter;
  std::array<Vp9SegmentDequantizer, kVp9Segments> dequantizers{};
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

// The reader of frames' uncompressed headers over one parser context, which each header read
// reads and updates (reference slots, loop-filter and segmentation parameters, probability-context
// slots). It holds the context by reference: the context outlives it.
class Vp9HeaderReader {
 public:
  explicit Vp9HeaderReader(Vp9ParserContext& context) : context_(context) {}
  Vp9ParserContext& context() const { return context_; }

 private:
  Vp9ParserContext& context_;
};

// Reads one frame's uncompressed header, updating the reader's context as the header requires.
bool ReadVp9UncompressedHeader(const Vp9HeaderReader& reader, const uint8_t* data, size_t size,
                               Vp9HeaderFields* header);

// The boolean decoder of the compressed header and the tile data.
class Vp9BoolDecoder {
 public:
  // False when the data is empty or the marker bit is set.
  bool Init(const uint8_t* data, size_t size);
  bool ReadBool(int probability);
  uint32_t ReadLiteral(int bits);
  // True when the bits not yet read are all 0, as the end of a compressed header must be.
  bool PaddingIsZero();

 private:
  bool ReadRawBit();

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t bit_position_ = 0;
  uint64_t max_bits_ = 0;
  uint32_t value_ = 0;
  uint32_t range_ = 0;
};

// Reads one optional update of a probability (a flag, then the delta from `probability`).
uint8_t ReadVp9ProbabilityUpdate(Vp9BoolDecoder& decoder, uint8_t probability);

// Reads the compressed header that follows `header`'s uncompressed header, applying its updates
// to `header->probabilities` and filling the transform and reference modes.
bool ReadVp9CompressedHeader(Vp9HeaderFields* header);

// Fills the per-segment dequantisers from the header's quantisation and the segmentation
// parameters; false for bit depths above 10.
bool SetupVp9Dequantization(Vp9ParserContext& context, const Vp9HeaderFields& header);

struct Vp9FrameSlice {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  // The size to allocate for the frame; (0, 0) when not given.
  std::pair<int32_t, int32_t> allocation_size{0, 0};
  std::unique_ptr<SampleDecryptConfig> decrypt;
};

// Adds `blocks` to the 16-byte vector as a big-endian counter.
std::string AdvanceIvBlocks(const std::string& iv, uint64_t blocks);

// The frames of a buffer, each with its own decryption record when `decrypt` is given; empty
// when the buffer is malformed.
std::deque<Vp9FrameSlice> SplitVp9Superframe(const uint8_t* data, int32_t size,
                                             const SampleDecryptConfig* decrypt);

// The frames of a buffer whose spatial layers have the given sizes, laid out one after the other
// from the buffer's start (bytes after the last layer, such as a superframe index, are not part
// of any frame); empty when a size is 0 or the sizes do not fit.
std::deque<Vp9FrameSlice> SplitVp9SpatialLayers(const uint8_t* data, int32_t size,
                                                const std::vector<uint32_t>& layer_sizes,
                                                const SampleDecryptConfig* decrypt);

class Vp9FrameParser {
 public:
  // With `parse_compressed_header`, each frame's compressed header is read too: the frame's
  // probabilities come from its context slot, and a frame whose slot waits for the client's
  // adapted probabilities answers kAwaitingRefresh until the slot's refresh callback has run.
  explicit Vp9FrameParser(bool parse_compressed_header = false);
  ~Vp9FrameParser();

  // The next buffer; `decrypt` (may be null) must outlive the buffer's frames being parsed.
  // With `spatial_layer_sizes`, the buffer holds one frame per spatial layer, of those sizes, and
  // only the last of them may be shown.
  void SetStream(const uint8_t* data, int32_t size, const SampleDecryptConfig* decrypt,
                 std::vector<uint32_t> spatial_layer_sizes = {});
  Vp9ParseResult ParseNextVp9Frame(Vp9HeaderFields* header, std::pair<int32_t, int32_t>* size,
                                   std::unique_ptr<SampleDecryptConfig>* decrypt);

  // For a context slot waiting for the client's probabilities, a callback that stores them.
  std::optional<std::function<void(const Vp9ProbabilityContext&)>> GetVp9ContextRefreshCallback(
      int index) const;

  const Vp9ReferenceSlot& Vp9ReferenceSlotAt(int i) const { return context_->ref_slots.at(i); }
  const Vp9ParserContext& context() const { return *context_; }

 private:
  void SetupVp9LoopFilterLevels();
  Vp9ParseResult ParseCompressedHeader();

  const bool parse_compressed_header_;
  const uint8_t* stream_ = nullptr;
  int32_t bytes_left_ = 0;
  const SampleDecryptConfig* stream_decrypt_ = nullptr;
  std::vector<uint32_t> spatial_layer_sizes_;
  std::deque<Vp9FrameSlice> frames_;
  // The frame kept while its context slot waits for a refresh.
  std::optional<Vp9FrameSlice> awaiting_refresh_;
  Vp9HeaderFields current_;
  // Shared so that refresh callbacks can hold it weakly.
  std::shared_ptr<Vp9ParserContext> context_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_BITSTREAM_VP9_PARSER_H_
