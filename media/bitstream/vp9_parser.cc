/*
 * Cuts a VP9 buffer into frames, reads their headers and carries forward the state that later
 * frames depend on. ParseNextVp9Frame drives it: a split function fills a queue, the front frame's
 * uncompressed header is read, then on request its compressed header, and last the dequantizers,
 * filter levels and reference slots are updated. The shared Vp9ParserContext persists from frame
 * to frame and buffer to buffer, so frames must be parsed in stream order. If a frame needs
 * probabilities that the client has yet to supply, parsing stops with kAwaitingRefresh and the
 * next call resumes at that same frame.
 */
#include "media/bitstream/vp9_parser.h"

#include <algorithm>

#include "media/bitstream/vp9_tables.h"

namespace media {

namespace tables = vp9_tables;
// The offsets in vp9_tables index straight into a Vp9ProbabilityContext, so both sides must agree
// on the byte count or an update through an offset could land outside the array.
static_assert(tables::kProbabilityContextBytes == kVp9ProbabilityBytes);

namespace {

// Expected as 24 bits in key frames and intra-only frames; another value rejects the frame.
constexpr uint32_t kSyncCode = 0x498342;
// Interpolation filter literal to type.
constexpr int32_t kLiteralToFilter[4] = {1, 0, 2, 3};

// Clamps while the value is still an int, before narrowing: for a uint8_t and bounds 0 to 63, -5
// becomes 0 instead of wrapping to 251.
template <typename T>
T Clamp(int value, int low, int high) {
  return static_cast<T>(std::clamp(value, low, high));
}

// The profile decides what is coded: 0 and 1 are 8-bit while 2 and 3 carry a flag for 10 or 12
// bits, and 1 and 3 carry explicit subsampling while 0 and 2 are fixed at 4:2:0.
bool ReadVp9ColorConfig(Vp9BitReader& r, Vp9HeaderFields* h) {
  if (h->profile >= 2) {
    h->bit_depth = r.ReadFlag() ? 12 : 10;
  } else {
    h->bit_depth = 8;
  }
  h->color_space = static_cast<int32_t>(r.ReadBits(3));
  // Color space 7 is RGB. It has no range flag, implies full range without subsampling, and is
  // refused in profiles 0 and 2, which cannot express 4:4:4.
  if (h->color_space != 7) {
    h->color_range = r.ReadFlag();
    if (h->profile == 1 || h->profile == 3) {
      h->subsampling_x = r.ReadFlag() ? 1 : 0;
      h->subsampling_y = r.ReadFlag() ? 1 : 0;
      // 4:2:0 belongs to profiles 0 and 2, so it is invalid here; the flag after it is a reserved
      // bit that must be 0.
      if (h->subsampling_x == 1 && h->subsampling_y == 1) return false;
      if (r.ReadFlag()) return false;
    } else {
      h->subsampling_x = h->subsampling_y = 1;
    }
  } else {
    h->color_range = true;
    if (h->profile == 0 || h->profile == 2) return false;
    h->subsampling_x = h->subsampling_y = 0;
    if (r.ReadFlag()) return false;
  }
  // Reads past the end give 0 instead of stopping, so the values above count only if the reader is
  // still valid.
  return r.valid();
}

// Must run after frame_width and frame_height are set, because without an explicit size they are
// copied. Sizes are coded minus 1, so 1919 means 1920.
void ReadRenderSize(Vp9BitReader& r, Vp9HeaderFields* h) {
  if (r.ReadFlag()) {
    h->render_width = r.ReadBits(16) + 1;
    h->render_height = r.ReadBits(16) + 1;
  } else {
    h->render_width = h->frame_width;
    h->render_height = h->frame_height;
  }
}

bool ReadVp9FrameSizeWithRefs(Vp9BitReader& r, const Vp9ParserContext& c, Vp9HeaderFields* h) {
  bool found = false;
  // The first set flag ends the list: the flags after it are not in the stream, and reading on
  // would misalign the rest of the header.
  for (int i = 0; i < 3 && !found; ++i) {
    if (r.ReadFlag()) {
      const Vp9ReferenceSlot& ref = c.ref_slots[h->ref_frame_idx[i]];
      h->frame_width = static_cast<uint32_t>(ref.frame_width);
      h->frame_height = static_cast<uint32_t>(ref.frame_height);
      found = true;
    }
  }
  if (!found) {
    h->frame_width = r.ReadBits(16) + 1;
    h->frame_height = r.ReadBits(16) + 1;
  }
  // One reference within the scaling limits is enough; others may lie outside them. A 1920-wide
  // frame can use references from 120 (1920 / 16) to 3840 (2 * 1920) wide. The 64-bit arithmetic
  // keeps the products from overflowing.
  bool usable = false;
  for (int i = 0; i < 3 && !usable; ++i) {
    const Vp9ReferenceSlot& ref = c.ref_slots[h->ref_frame_idx[i]];
    const int64_t w = h->frame_width, hh = h->frame_height;
    usable = 2 * w >= ref.frame_width && w <= 16 * int64_t{ref.frame_width} &&
             2 * hh >= ref.frame_height && hh <= 16 * int64_t{ref.frame_height};
  }
  if (!usable) return false;
  ReadRenderSize(r, h);
  return r.valid();
}

// `lf` is the persistent context state, so a delta without an update flag keeps its value from
// earlier frames. The update_ref_deltas and update_mode_deltas flags are rewritten only when
// delta_update is true and are stale otherwise.
void ReadVp9LoopFilterParams(Vp9BitReader& r, Vp9LoopFilterParams& lf) {
  lf.level = static_cast<uint8_t>(r.ReadBits(6));
  lf.sharpness = static_cast<uint8_t>(r.ReadBits(3));
  lf.delta_update = false;
  lf.delta_enabled = r.ReadFlag();
  if (!lf.delta_enabled) return;
  lf.delta_update = r.ReadFlag();
  if (!lf.delta_update) return;
  for (int i = 0; i < 4; ++i) {
    lf.update_ref_deltas[i] = r.ReadFlag();
    if (lf.update_ref_deltas[i]) lf.ref_deltas[i] = static_cast<int8_t>(r.ReadSignedBits(6));
  }
  for (int i = 0; i < 2; ++i) {
    lf.update_mode_deltas[i] = r.ReadFlag();
    if (lf.update_mode_deltas[i]) lf.mode_deltas[i] = static_cast<int8_t>(r.ReadSignedBits(6));
  }
}

// Four magnitude bits and a sign give -15 to 15; an absent delta is 0.
int8_t ReadDeltaQ(Vp9BitReader& r) {
  return r.ReadFlag() ? static_cast<int8_t>(r.ReadSignedBits(4)) : 0;
}

bool ReadVp9SegmentationParams(Vp9BitReader& r, Vp9SegmentationParams& s) {
  // These two flags describe the current frame alone and are cleared first. The probabilities and
  // feature data persist in `s` when the frame does not update them.
  s.update_map = false;
  s.update_data = false;
  s.enabled = r.ReadFlag();
  if (!s.enabled) return r.valid();
  s.update_map = r.ReadFlag();
  if (s.update_map) {
    for (uint8_t& p : s.tree_probs) p = r.ReadFlag() ? static_cast<uint8_t>(r.ReadBits(8)) : 255;
    s.temporal_update = r.ReadFlag();
    for (uint8_t& p : s.pred_probs) {
      // The flag is read only when temporal_update is set, thanks to the short circuit; without it
      // the probability is 255 and no bit is consumed.
      p = s.temporal_update && r.ReadFlag() ? static_cast<uint8_t>(r.ReadBits(8)) : 255;
    }
  }
  s.update_data = r.ReadFlag();
  if (!s.update_data) return r.valid();
  s.abs_or_delta_update = r.ReadFlag();
  // Value widths of the four features in stream order. The last has width 0: its enabled flag is
  // the whole information, and ReadBits(0) returns 0 without consuming anything.
  constexpr int kBits[4] = {8, 6, 2, 0};
  constexpr bool kSigned[4] = {true, true, false, false};
  // An update replaces the whole table: a feature whose flag is 0 becomes disabled with value 0
  // and inherits nothing from the previous frame.
  for (int seg = 0; seg < kVp9Segments; ++seg) {
    for (int f = 0; f < 4; ++f) {
      int value = 0;
      const bool enabled = r.ReadFlag();
      s.feature_enabled[seg][f] = enabled;
      if (enabled) {
        value = static_cast<int>(r.ReadBits(kBits[f]));
        if (kSigned[f] && r.ReadFlag()) {
          // A negative value makes sense as a delta but not as an absolute level or index.
          if (s.abs_or_delta_update) return false;
          value = -value;
        }
      }
      s.feature_data[seg][f] = static_cast<int16_t>(value);
    }
  }
  return r.valid();
}

// Tile columns are limited by the width in 64-pixel superblocks, at most 64 and at least 4 per
// column. For a width of 1920 there are 30: min_log2 is 0, and max_log2 stops at 3 because 30 >> 3
// is 3, then drops to 2, allowing up to 4 columns.
bool ReadVp9TileInfo(Vp9BitReader& r, Vp9HeaderFields* h) {
  const uint32_t sb64_cols = (h->frame_width + 63) / 64;
  int min_log2 = 0;
  while ((64u << min_log2) < sb64_cols) ++min_log2;
  int max_log2 = 1;
  while ((sb64_cols >> max_log2) >= 4) ++max_log2;
  --max_log2;
  int log2 = min_log2;
  // Each 1 bit adds one to the exponent and a 0 bit ends it. At max_log2 no closing bit is coded,
  // so the loop must not read one.
  while (log2 < max_log2) {
    if (!r.ReadFlag()) break;
    ++log2;
  }
  // Very wide frames can have a max_log2 above 6, but more than 64 columns are refused.
  if (log2 > 6) return false;
  h->tile_cols_log2 = static_cast<uint8_t>(log2);
  // The codes 0, 10 and 11 give 1, 2 and 4 tile rows.
  h->tile_rows_log2 = r.ReadFlag() ? static_cast<uint8_t>(1 + (r.ReadFlag() ? 1 : 0)) : 0;
  return r.valid();
}

// Drops state inherited from earlier frames. It must run before the loop filter and segmentation
// readers, which apply the frame's coded updates on top of these defaults; run later, it would
// erase them.
void SetupPastIndependence(Vp9ParserContext& c, Vp9HeaderFields* h) {
  c.segmentation = Vp9SegmentationParams();
  h->ref_frame_sign_bias = {};
  c.loop_filter.delta_enabled = true;
  c.loop_filter.delta_update = true;
  c.loop_filter.ref_deltas = {1, 0, -1, -1};
  c.loop_filter.mode_deltas = {0, 0};
  h->probabilities = Vp9DefaultProbabilities();
}

// Band 0 of the coefficient probabilities has 3 contexts; the bytes of the other 3 are unused.
bool IsUnusedCoefficientByte(size_t offset) {
  if (offset < tables::kCoefProbsOffset ||
      offset >= tables::kCoefProbsOffset + tables::kCoefProbsSize) {
    return false;
  }
  // One group holds 6 bands of 6 contexts of 3 bytes, 108 in all. Bytes 0 to 8 are the used
  // contexts of band 0, 9 to 17 its unused ones, and band 1 starts at 18.
  const size_t in_band_group = (offset - tables::kCoefProbsOffset) % (6 * 6 * 3);
  return in_band_group >= 3 * 3 && in_band_group < 6 * 3;
}

}  // namespace

// The array is built on the first call and lives until the program ends, so the returned reference
// can be kept.
const Vp9ProbabilityContext& Vp9DefaultProbabilities() {
  static const Vp9ProbabilityContext kDefault = [] {
    Vp9ProbabilityContext probabilities;
    std::copy(std::begin(tables::kDefaultProbabilities), std::end(tables::kDefaultProbabilities),
              probabilities.begin());
    return probabilities;
  }();
  return kDefault;
}

// A probability of 0 is not legal in VP9, so a zero rejects the whole set unless it lies in a byte
// that no context uses.
bool IsVp9ContextValid(const Vp9ProbabilityContext& probabilities) {
  for (size_t i = 0; i < probabilities.size(); ++i) {
    if (probabilities[i] == 0 && !IsUnusedCoefficientByte(i)) return false;
  }
  return true;
}

// Checks the probabilities before touching the slot, so a rejected set leaves it as it was. An
// index outside the slots throws from at().
bool StoreVp9FrameContext(Vp9ParserContext& context, int index,
                          const Vp9ProbabilityContext& probabilities) {
  if (!IsVp9ContextValid(probabilities)) return false;
  Vp9FrameContextSlot& slot = context.frame_contexts.at(index);
  slot.initialized = true;
  slot.probabilities = probabilities;
  slot.needs_client_update = false;
  // Replacing the object, not just raising the number, is what makes the weak references held by
  // older callbacks expire.
  slot.generation = std::make_shared<int>(*slot.generation + 1);
  return true;
}

// Gives a callback only while the slot waits for the client. The callback holds weak references,
// so it neither keeps the context alive nor acts after the context is gone.
std::optional<std::function<void(const Vp9ProbabilityContext&)>> GetVp9ContextRefreshCallback(
    const std::shared_ptr<Vp9ParserContext>& context, int index) {
  if (!context->frame_contexts.at(index).needs_client_update) return std::nullopt;
  std::weak_ptr<Vp9ParserContext> weak_context = context;
  std::weak_ptr<int> generation = context->frame_contexts[index].generation;
  return [weak_context, generation, index](const Vp9ProbabilityContext& probabilities) {
    auto context = weak_context.lock();
    // A successful store swaps the generation, so a second call of the same callback ends here. A
    // rejected set swaps nothing: the slot goes on waiting and the callback can be used again.
    if (!context || generation.expired()) return;
    StoreVp9FrameContext(*context, index, probabilities);
  };
}

// The header of a frame that shows an existing one ends before frame_type is read, so
// show_existing_frame has to be tested first.
bool IsVp9KeyFrame(const Vp9HeaderFields& h) { return !h.show_existing_frame && h.frame_type == 0; }
bool IsVp9IntraFrame(const Vp9HeaderFields& h) {
  return !h.show_existing_frame && (h.frame_type == 0 || h.intra_only);
}

// The inner reader takes an int length, so larger sizes are cut to the int maximum instead of
// turning negative.
Vp9BitReader::Vp9BitReader(const uint8_t* data, size_t size)
    : reader_(data, static_cast<int>(std::min<size_t>(size, 0x7FFFFFFF))) {}

bool Vp9BitReader::ReadFlag() { return ReadBits(1) == 1; }

// Failure is sticky: after one failed read, this and later calls return 0 and valid() stays false.
// Callers can therefore read a run of fields and check once, but must not act on a value as proof
// that it was present.
uint32_t Vp9BitReader::ReadBits(int bits) {
  if (!valid_) return 0;
  uint32_t value = 0;
  if (bits > 0 && !reader_.ReadBits(bits, &value)) {
    valid_ = false;
    return 0;
  }
  return value;
}

// The magnitude comes first and the sign bit after it: with 4 bits, 0101 followed by 1 is -5.
int32_t Vp9BitReader::ReadSignedBits(int bits) {
  const int32_t value = static_cast<int32_t>(ReadBits(bits));
  return ReadFlag() ? -value : value;
}

// Skips to the next byte boundary and requires zeros on the way. After 13 bits, 3 remain; the
// outer modulo makes that 0 when already aligned.
bool Vp9BitReader::ConsumeTrailingBits() {
  const int bits = static_cast<int>((8 - reader_.bits_read() % 8) % 8);
  return ReadBits(bits) == 0 && valid_;
}

// Fills `h` from scratch but edits the shared context in place: probability slots, loop filter and
// segmentation may have changed even when a later field makes it return false. Reference slots are
// only read here. `h` keeps the `data` pointer, so the buffer must outlive its use by
// ReadVp9CompressedHeader.
bool ReadVp9UncompressedHeader(const Vp9HeaderReader& reader, const uint8_t* data, size_t size,
                               Vp9HeaderFields* h) {
  Vp9ParserContext& c = reader.context();
  *h = Vp9HeaderFields();
  Vp9BitReader r(data, size);
  h->data = data;
  h->frame_size = size;
  if (r.ReadBits(2) != 2) return false;
  // The low bit of the profile comes first, so the bits 0 then 1 mean profile 2.
  const uint32_t low = r.ReadBits(1);
  const uint32_t high = r.ReadBits(1);
  h->profile = static_cast<uint8_t>(low | (high << 1));
  if (h->profile == 3 && r.ReadFlag()) return false;  // profile 4 is reserved
  h->show_existing_frame = r.ReadFlag();
  // Nothing is decoded for such a frame. The header size of 0 is how ParseNextVp9Frame recognises
  // it, which works because a size of 0 is refused for other frames below.
  if (h->show_existing_frame) {
    h->frame_to_show = static_cast<uint8_t>(r.ReadBits(3));
    h->show_frame = true;
    if (!r.ConsumeTrailingBits()) return false;
    h->uncompressed_header_size = static_cast<uint32_t>(r.BytesRead());
    h->header_size_in_bytes = 0;
    return true;
  }
  h->frame_type = static_cast<int32_t>(r.ReadBits(1));
  h->show_frame = r.ReadFlag();
  h->error_resilient_mode = r.ReadFlag();
  if (h->frame_type == 0) {
    if (r.ReadBits(24) != kSyncCode) return false;
    if (!ReadVp9ColorConfig(r, h)) return false;
    h->frame_width = r.ReadBits(16) + 1;
    h->frame_height = r.ReadBits(16) + 1;
    ReadRenderSize(r, h);
    h->refresh_frame_flags = 0xFF;
  } else {
    // The intra-only flag is coded only for frames that are not shown, and the reset field only
    // outside error-resilient mode.
    h->intra_only = h->show_frame ? false : r.ReadFlag();
    h->reset_frame_context = h->error_resilient_mode ? 0 : static_cast<uint8_t>(r.ReadBits(2));
    if (h->intra_only) {
      if (r.ReadBits(24) != kSyncCode) return false;
      // Profile 0 carries no color configuration in intra-only frames, so the fixed 8-bit 4:2:0
      // values are filled in.
      if (h->profile > 0) {
        if (!ReadVp9ColorConfig(r, h)) return false;
      } else {
        h->bit_depth = 8;
        h->color_space = 1;
        h->subsampling_x = h->subsampling_y = 1;
      }
      h->refresh_frame_flags = static_cast<uint8_t>(r.ReadBits(8));
      h->frame_width = r.ReadBits(16) + 1;
      h->frame_height = r.ReadBits(16) + 1;
      ReadRenderSize(r, h);
    } else {
      h->refresh_frame_flags = static_cast<uint8_t>(r.ReadBits(8));
      // The three references must be filled slots of the frame's own profile. An inter frame codes
      // no format itself: the first reference supplies it and the other two have to match.
      for (int i = 0; i < 3; ++i) {
        h->ref_frame_idx[i] = static_cast<uint8_t>(r.ReadBits(3));
        // Offset by 1 because index 0 stands for intra prediction, which has no reference slot.
        h->ref_frame_sign_bias[1 + i] = r.ReadFlag();
        const Vp9ReferenceSlot& ref = c.ref_slots[h->ref_frame_idx[i]];
        if (!ref.initialized || ref.profile != h->profile) return false;
        if (i == 0) {
          h->bit_depth = ref.bit_depth;
          h->color_space = ref.color_space;
          h->subsampling_x = ref.subsampling_x;
          h->subsampling_y = ref.subsampling_y;
        } else {
          if (ref.bit_depth != h->bit_depth || ref.subsampling_x != h->subsampling_x ||
              ref.subsampling_y != h->subsampling_y) {
            return false;
          }
          // A color space of 0 is unknown and is accepted beside another one.
          if (ref.color_space != h->color_space && ref.color_space != 0 && h->color_space != 0) {
            return false;
          }
        }
      }
      if (!ReadVp9FrameSizeWithRefs(r, c, h)) return false;
      h->allow_high_precision_mv = r.ReadFlag();
      // Type 4 lets blocks choose their filter, and CompressedHeaderReader reads the filter
      // probabilities for it alone. Other types come from a 2-bit literal through the table, where
      // literal 0 is type 1.
      h->interpolation_filter = r.ReadFlag() ? 4 : kLiteralToFilter[r.ReadBits(2)];
    }
  }
  if (h->error_resilient_mode) {
    h->refresh_frame_context = false;
    h->frame_parallel_decoding_mode = true;
  } else {
    h->refresh_frame_context = r.ReadFlag();
    h->frame_parallel_decoding_mode = r.ReadFlag();
  }
  h->frame_context_idx = static_cast<uint8_t>(r.ReadBits(2));
  // Keeps the coded index, because frame_context_idx is forced to 0 below for frames that reset,
  // while ParseCompressedHeader still saves to the coded one.
  h->frame_context_idx_to_save_probs = h->frame_context_idx;
  if (IsVp9IntraFrame(*h) || h->error_resilient_mode) {
    SetupPastIndependence(c, h);
    // Key frames, error-resilient frames and reset value 3 restore all four contexts; value 2
    // restores only the coded one. An intra-only frame with value 0 or 1 leaves the stored
    // contexts alone.
    if (h->frame_type == 0 || h->error_resilient_mode || h->reset_frame_context == 3) {
      for (int i = 0; i < 4; ++i) {
        if (!StoreVp9FrameContext(c, i, h->probabilities)) return false;
      }
    } else if (h->reset_frame_context == 2) {
      if (!StoreVp9FrameContext(c, h->frame_context_idx, h->probabilities)) return false;
    }
    // Every frame that resets its probabilities is decoded from context 0.
    h->frame_context_idx = 0;
  } else if (c.frame_contexts[h->frame_context_idx].initialized) {
    // This copy can be out of date when the slot waits for the client; ParseCompressedHeader
    // copies the slot again once it is ready.
    h->probabilities = c.frame_contexts[h->frame_context_idx].probabilities;
  }
  ReadVp9LoopFilterParams(r, c.loop_filter);
  // The header gets a snapshot, so later frames can change the context without altering it.
  h->loop_filter = c.loop_filter;
  h->base_q_idx = static_cast<uint8_t>(r.ReadBits(8));
  h->delta_q_y_dc = ReadDeltaQ(r);
  h->delta_q_uv_dc = ReadDeltaQ(r);
  h->delta_q_uv_ac = ReadDeltaQ(r);
  if (!ReadVp9SegmentationParams(r, c.segmentation)) return false;
  h->segmentation = c.segmentation;
  if (!ReadVp9TileInfo(r, h)) return false;
  h->header_size_in_bytes = r.ReadBits(16);
  if (h->header_size_in_bytes == 0) return false;
  if (!r.ConsumeTrailingBits()) return false;
  h->uncompressed_header_size = static_cast<uint32_t>(r.BytesRead());
  return true;
}

// Adds `blocks` to the vector read as one big-endian number, starting at its last byte. Adding 1
// to a final 0xFF makes it 0x00 and carries 1 into the byte before. A carry out of the first byte
// is dropped.
std::string AdvanceIvBlocks(const std::string& iv, uint64_t blocks) {
  std::string out = iv;
  uint64_t carry = blocks;
  for (size_t i = out.size(); i-- > 0 && carry != 0;) {
    const uint64_t sum = static_cast<uint8_t>(out[i]) + (carry & 0xFF);
    out[i] = static_cast<char>(sum & 0xFF);
    carry = (carry >> 8) + (sum >> 8);
  }
  return out;
}

namespace {

// The frames of `sizes`, one after the other from `data`, each with its share of `decrypt`'s
// subsamples and the initialisation vector advanced past the encrypted blocks before it.
std::deque<Vp9FrameSlice> SliceFrames(const uint8_t* data, const std::vector<uint32_t>& sizes,
                                      const SampleDecryptConfig* decrypt) {
  std::deque<Vp9FrameSlice> frames;
  const bool has_subsamples = decrypt && !decrypt->subsamples.empty();
  const uint8_t* frame = data;
  size_t position = 0;
  // Clear bytes of the current entry that the last frame left over. With frames of 10 and 90 bytes
  // and one entry of 30 clear and 70 encrypted, the first frame gets {10, 0}, 20 is carried, and
  // the second gets {20, 70}.
  uint32_t carry = 0;
  std::string iv = decrypt ? decrypt->iv : std::string();
  for (const uint32_t d : sizes) {
    Vp9FrameSlice slice{frame, static_cast<int32_t>(d), {0, 0}, nullptr};
    if (has_subsamples) {
      // The vector as it stands at the start of this frame; `iv` itself moves on while the entries
      // are consumed.
      const std::string iv0 = iv;
      std::vector<SubsampleEntry> subsamples;
      // Fetches the entry at `position` without advancing, putting the carried clear bytes in
      // place of the full count. It fails when entries run out or when clear plus encrypted
      // exceeds 32 bits, so the uint32_t sums below cannot wrap.
      auto take = [&](uint32_t* clear, uint32_t* encrypted) {
        if (position >= decrypt->subsamples.size()) return false;
        const SubsampleEntry& s = decrypt->subsamples[position];
        *clear = carry != 0 ? carry : s.clear_bytes;
        *encrypted = s.cypher_bytes;
        return uint64_t{*clear} + *encrypted <= 0xFFFFFFFFu;
      };
      uint32_t clear = 0, encrypted = 0;
      if (!take(&clear, &encrypted)) return {};
      // The frame ends inside the clear part: it has no encrypted bytes, and the entry stays
      // current for the next frame.
      if (clear > d) {
        subsamples.push_back({d, 0});
        carry = clear - d;
      } else {
        // A frame boundary inside encrypted bytes cannot be expressed as two entries, so the whole
        // split fails with an empty result.
        if (d < clear + encrypted) return {};
        subsamples.push_back({clear, encrypted});
        // The counter moves by whole 16-byte cipher blocks: 70 encrypted bytes advance it by 4.
        iv = AdvanceIvBlocks(iv, encrypted / 16);
        ++position;
        carry = 0;
        uint32_t rest = d - clear - encrypted;
        // Goes on taking entries until the frame is covered; the last may again be cut within its
        // clear part.
        while (rest > 0) {
          if (!take(&clear, &encrypted)) return {};
          if (clear > rest) {
            subsamples.push_back({rest, 0});
            carry = clear - rest;
            break;
          }
          if (rest < clear + encrypted) return {};
          subsamples.push_back({clear, encrypted});
          iv = AdvanceIvBlocks(iv, encrypted / 16);
          ++position;
          carry = 0;
          rest -= clear + encrypted;
        }
      }
      slice.decrypt = std::make_unique<SampleDecryptConfig>(decrypt->scheme, decrypt->key_id, iv0,
                                                            std::move(subsamples), decrypt->pattern);
    }
    frames.push_back(std::move(slice));
    frame += d;
  }
  return frames;
}

}  // namespace

std::deque<Vp9FrameSlice> SplitVp9Superframe(const uint8_t* data, int32_t size,
                                             const SampleDecryptConfig* decrypt) {
  std::deque<Vp9FrameSlice> frames;
  if (size < 1) return frames;
  auto whole = [&] {
    frames.push_back({data, size, {0, 0}, decrypt ? CloneSampleDecryptConfig(*decrypt) : nullptr});
    return std::move(frames);
  };
  if (decrypt && !decrypt->subsamples.empty()) {
    // A marker inside encrypted bytes cannot be read: the buffer is one frame.
    uint64_t at = 0;
    const uint64_t last = static_cast<uint64_t>(size) - 1;
    for (const SubsampleEntry& s : decrypt->subsamples) {
      // `last` is the offset of the marker byte. If it falls in this entry's clear part it can be
      // read, and the search ends.
      if (last < at + s.clear_bytes) break;
      if (last < at + s.clear_bytes + s.cypher_bytes) return whole();
      at += uint64_t{s.clear_bytes} + s.cypher_bytes;
    }
  }
  const uint8_t marker = data[size - 1];
  // The marker has 110 in its top three bits, then the bytes per size minus 1 in two bits and the
  // frame count minus 1 in three. 0xC9 means 2 frames with 2-byte sizes, and an index of 2 + 2 * 2
  // = 6 bytes.
  if ((marker & 0xE0) != 0xC0) return whole();
  const int count = (marker & 7) + 1;
  const int size_bytes = ((marker >> 3) & 3) + 1;
  const int32_t index_size = 2 + size_bytes * count;
  // The index starts and ends with the same marker byte. A mismatch gives an empty queue, which
  // ParseNextVp9Frame reports as an invalid stream.
  if (size < index_size || data[size - index_size] != marker) return {};
  const uint8_t* index = data + size - index_size + 1;
  int64_t left = size - index_size;
  std::vector<uint32_t> sizes;
  for (int n = 0; n < count; ++n) {
    uint32_t d = 0;
    // Sizes are little-endian: the bytes 34 12 mean 0x1234.
    for (int b = 0; b < size_bytes; ++b) d |= static_cast<uint32_t>(index[n * size_bytes + b]) << (8 * b);
    // `left` excludes the index, so the frames together cannot reach into it.
    if (d > left) return {};
    left -= d;
    sizes.push_back(d);
  }
  return SliceFrames(data, sizes, decrypt);
}

// Takes the sizes from the caller instead of an index in the data. A zero size or a total beyond
// the buffer yields an empty queue; bytes after the last layer are ignored. The 64-bit total keeps
// large sizes from wrapping.
std::deque<Vp9FrameSlice> SplitVp9SpatialLayers(const uint8_t* data, int32_t size,
                                                const std::vector<uint32_t>& layer_sizes,
                                                const SampleDecryptConfig* decrypt) {
  uint64_t total = 0;
  for (const uint32_t d : layer_sizes) {
    if (d == 0) return {};
    total += d;
  }
  if (layer_sizes.empty() || size < 1 || total > static_cast<uint64_t>(size)) return {};
  return SliceFrames(data, layer_sizes, decrypt);
}

// The first byte primes value_, which is why max_bits_ starts 8 below the total. The first decoded
// bool is a marker that must be 0, so the result is false if it is set.
bool Vp9BoolDecoder::Init(const uint8_t* data, size_t size) {
  if (size < 1) return false;
  data_ = data;
  size_ = size;
  bit_position_ = 8;
  value_ = data[0];
  range_ = 255;
  max_bits_ = 8 * uint64_t{size} - 8;
  return !ReadBool(128);
}

bool Vp9BoolDecoder::ReadRawBit() {
  const size_t byte = bit_position_ / 8;
  // Beyond the buffer the bit is 0 and data_ is not touched.
  const bool bit = byte < size_ && ((data_[byte] >> (7 - bit_position_ % 8)) & 1);
  ++bit_position_;
  return bit;
}

// `probability` is the chance of false out of 256. With a range of 255 and probability 128, split
// is 1 + (254 * 128 >> 8) = 128: values below it give false and leave a range of 128, the others
// give true and leave 127.
bool Vp9BoolDecoder::ReadBool(int probability) {
  const uint32_t split = 1 + (((range_ - 1) * static_cast<uint32_t>(probability)) >> 8);
  bool bit;
  if (value_ < split) {
    range_ = split;
    bit = false;
  } else {
    range_ -= split;
    value_ -= split;
    bit = true;
  }
  // Doubles the range until it is at least 128 again, pulling in one bit per step. Once the data
  // is used up, zeros are shifted in, so decoding past the end raises no error.
  while (range_ < 128) {
    uint32_t next = 0;
    if (max_bits_ > 0) {
      next = ReadRawBit() ? 1 : 0;
      --max_bits_;
    }
    range_ <<= 1;
    value_ = (value_ << 1) | next;
  }
  return bit;
}

// Most significant bit first, each bit at even odds.
uint32_t Vp9BoolDecoder::ReadLiteral(int bits) {
  uint32_t value = 0;
  for (int i = 0; i < bits; ++i) value = (value << 1) | (ReadBool(128) ? 1 : 0);
  return value;
}

// For use after the last symbol: it consumes the remaining bits and fails at the first that is
// set.
bool Vp9BoolDecoder::PaddingIsZero() {
  for (; max_bits_ > 0; --max_bits_) {
    if (ReadRawBit()) return false;
  }
  return true;
}

namespace {

// Unfolds a distance from `m` with alternating sides: for m = 10, the values 1, 2 and 3 give 9, 11
// and 8. Above 2 * m one side is exhausted and `v` stands for itself.
int InvRecenterNonneg(int v, int m) {
  if (v > 2 * m) return v;
  return (v & 1) ? m - ((v + 1) >> 1) : m + (v >> 1);
}

// Counts from the nearer end of the range 1 to 255: probabilities up to 128 recenter from below,
// and larger ones are mirrored.
int InvRemapProb(int delta, int prob) {
  const int v = tables::kInvMapTable[delta];
  const int m = prob - 1;
  if ((m << 1) <= 255) return 1 + InvRecenterNonneg(v, m);
  return 255 - InvRecenterNonneg(v, 255 - 1 - m);
}

// Short codes for small values: the prefixes 0, 10 and 110 cover 0 to 15, 16 to 31 and 32 to 63.
// After 111, seven bits below 65 give 64 to 128, and the rest take one more bit for 129 to 254.
int DecodeTermSubexp(Vp9BoolDecoder& d) {
  if (!d.ReadLiteral(1)) return static_cast<int>(d.ReadLiteral(4));
  if (!d.ReadLiteral(1)) return static_cast<int>(d.ReadLiteral(4)) + 16;
  if (!d.ReadLiteral(1)) return static_cast<int>(d.ReadLiteral(5)) + 32;
  const int v = static_cast<int>(d.ReadLiteral(7));
  if (v < 65) return v + 64;
  return (v << 1) - 1 + static_cast<int>(d.ReadLiteral(1));
}

}  // namespace

// The update flag has a probability of 252 for "no change", so an unchanged probability costs very
// little in the stream.
uint8_t ReadVp9ProbabilityUpdate(Vp9BoolDecoder& decoder, uint8_t probability) {
  if (!decoder.ReadBool(252)) return probability;
  return static_cast<uint8_t>(InvRemapProb(DecodeTermSubexp(decoder), probability));
}

namespace {

// Applies the compressed header's updates in place, through a pointer into the header's own
// probabilities, so the header must outlive the reader. The methods share one arithmetic decoder,
// so their order is the stream order: one symbol too many or too few corrupts what follows without
// an error.
class CompressedHeaderReader {
 public:
  CompressedHeaderReader(Vp9BoolDecoder& d, Vp9HeaderFields* h)
      : d_(d), h_(h), p_(h->probabilities.data()) {}

  void Read() {
    ReadTxMode();
    ReadCoefficientProbs();
    Updates(tables::kSkipProbOffset, tables::kSkipProbSize);
    if (IsVp9IntraFrame(*h_)) return;
    Updates(tables::kInterModeProbsOffset, tables::kInterModeProbsSize);
    if (h_->interpolation_filter == 4) {
      Updates(tables::kInterpFilterProbsOffset, tables::kInterpFilterProbsSize);
    }
    Updates(tables::kIsInterProbOffset, tables::kIsInterProbSize);
    ReadReferenceMode();
    Updates(tables::kYModeProbsOffset, tables::kYModeProbsSize);
    Updates(tables::kPartitionProbsOffset, tables::kPartitionProbsSize);
    ReadMvProbs();
  }

 private:
  void DiffUpdate(size_t offset) { p_[offset] = ReadVp9ProbabilityUpdate(d_, p_[offset]); }
  void Updates(size_t offset, size_t count) {
    for (size_t i = 0; i < count; ++i) DiffUpdate(offset + i);
  }
  // Motion vector probabilities are replaced, not adjusted. The forced low bit keeps them nonzero:
  // literal 0 gives 1 and 127 gives 255.
  void MvUpdate(size_t offset) {
    if (d_.ReadBool(252)) p_[offset] = static_cast<uint8_t>((d_.ReadLiteral(7) << 1) | 1);
  }
  void MvUpdates(size_t offset, size_t count) {
    for (size_t i = 0; i < count; ++i) MvUpdate(offset + i);
  }

  void ReadTxMode() {
    const bool lossless = h_->base_q_idx == 0 && h_->delta_q_y_dc == 0 && h_->delta_q_uv_dc == 0 &&
                          h_->delta_q_uv_ac == 0;
    // A lossless frame has just the 4x4 transform, and no mode bits are coded for it.
    if (lossless) {
      h_->tx_mode = kVp9Only4x4;
      return;
    }
    h_->tx_mode = static_cast<uint8_t>(d_.ReadLiteral(2));
    // Two bits cannot express the fifth mode, so the largest literal is followed by a bit that can
    // raise it to kVp9TxModeSelect.
    if (h_->tx_mode == kVp9Allow32x32) h_->tx_mode += static_cast<uint8_t>(d_.ReadLiteral(1));
    if (h_->tx_mode != kVp9TxModeSelect) return;
    Updates(tables::kTxProbs8x8Offset, tables::kTxProbs8x8Size);
    Updates(tables::kTxProbs16x16Offset, tables::kTxProbs16x16Size);
    Updates(tables::kTxProbs32x32Offset, tables::kTxProbs32x32Size);
  }

  void ReadCoefficientProbs() {
    // The largest transform the mode allows: 4x4, 8x8, 16x16, then 32x32 for the last two.
    const int max_tx_size = std::min<int>(h_->tx_mode, 3);
    for (int tx = 0; tx <= max_tx_size; ++tx) {
      // One bit per transform size tells whether its coefficient probabilities have updates at
      // all.
      if (!d_.ReadLiteral(1)) continue;
      for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
          for (int band = 0; band < 6; ++band) {
            const int contexts = band == 0 ? 3 : 6;
            for (int ctx = 0; ctx < contexts; ++ctx) {
              // Nested index of transform, i, j, band and context, 3 bytes per context. Raising j
              // by 1 moves 6 * 6 * 3 = 108 bytes, the group size that IsUnusedCoefficientByte
              // assumes.
              const size_t at = tables::kCoefProbsOffset +
                                ((((tx * 2 + i) * 2 + j) * 6 + band) * 6 + ctx) * 3;
              Updates(at, 3);
            }
          }
        }
      }
    }
  }

  void ReadReferenceMode() {
    // Compound prediction needs references with different sign biases; if all three agree, no mode
    // bit is coded and single reference is implied.
    bool compound_allowed = false;
    for (int i = 2; i <= 3; ++i) {
      if (h_->ref_frame_sign_bias[i] != h_->ref_frame_sign_bias[1]) compound_allowed = true;
    }
    h_->reference_mode = kVp9SingleReference;
    if (compound_allowed && d_.ReadLiteral(1)) {
      h_->reference_mode = d_.ReadLiteral(1) ? kVp9ReferenceModeSelect : kVp9CompoundReference;
    }
    // With a per-block choice both the single and the compound probabilities follow; a fixed mode
    // codes only its own set.
    if (h_->reference_mode == kVp9ReferenceModeSelect) {
      Updates(tables::kCompModeProbOffset, tables::kCompModeProbSize);
    }
    if (h_->reference_mode != kVp9CompoundReference) {
      Updates(tables::kSingleRefProbOffset, tables::kSingleRefProbSize);
    }
    if (h_->reference_mode != kVp9SingleReference) {
      Updates(tables::kCompRefProbOffset, tables::kCompRefProbSize);
    }
  }

  // The component loops cannot be merged: the stream codes sign, class and integer bits for both
  // components first, then the fractional parts, then the high-precision bits if the frame allows
  // them.
  void ReadMvProbs() {
    MvUpdates(tables::kMvJointProbsOffset, tables::kMvJointProbsSize);
    for (size_t i = 0; i < 2; ++i) {
      MvUpdate(tables::kMvSignProbOffset + i);
      MvUpdates(tables::kMvClassProbsOffset + i * 10, 10);
      MvUpdate(tables::kMvClass0BitProbOffset + i);
      MvUpdates(tables::kMvBitsProbOffset + i * 10, 10);
    }
    for (size_t i = 0; i < 2; ++i) {
      MvUpdates(tables::kMvClass0FrProbsOffset + i * 6, 6);
      MvUpdates(tables::kMvFrProbsOffset + i * 3, 3);
    }
    if (!h_->allow_high_precision_mv) return;
    for (size_t i = 0; i < 2; ++i) {
      MvUpdate(tables::kMvClass0HpProbOffset + i);
      MvUpdate(tables::kMvHpProbOffset + i);
    }
  }

  Vp9BoolDecoder& d_;
  Vp9HeaderFields* h_;
  uint8_t* p_;
};

}  // namespace

// Starts from the probabilities already in `header`, so the caller must load the right context
// first. The bounds are checked in 64 bits before the decoder sees the data. On failure the
// probabilities may be partly updated and the header should be dropped.
bool ReadVp9CompressedHeader(Vp9HeaderFields* header) {
  if (uint64_t{header->uncompressed_header_size} + header->header_size_in_bytes >
      header->frame_size) {
    return false;
  }
  Vp9BoolDecoder decoder;
  if (!decoder.Init(header->data + header->uncompressed_header_size, header->header_size_in_bytes)) {
    return false;
  }
  CompressedHeaderReader(decoder, header).Read();
  header->compressed_header_parsed = true;
  return decoder.PaddingIsZero();
}

bool SetupVp9Dequantization(Vp9ParserContext& context, const Vp9HeaderFields& h) {
  // Lookup rows are chosen for 8 and 10 bits only, so 12-bit frames are refused.
  if (h.bit_depth > 10) return false;
  const int table = h.bit_depth == 8 ? 0 : 1;
  auto clamp_q = [](int q) { return std::clamp(q, 0, 255); };
  auto set = [&](int segment, int q) {
    Vp9SegmentDequantizer& d = context.dequantizers[segment];
    // Each index is clamped, because q plus its delta can fall outside 0 to 255: 250 with a delta
    // of 15 uses entry 255.
    d.y_dc = tables::kDcQlookup[table][clamp_q(q + h.delta_q_y_dc)];
    d.y_ac = tables::kAcQlookup[table][clamp_q(q)];
    d.uv_dc = tables::kDcQlookup[table][clamp_q(q + h.delta_q_uv_dc)];
    d.uv_ac = tables::kAcQlookup[table][clamp_q(q + h.delta_q_uv_ac)];
  };
  const Vp9SegmentationParams& seg = context.segmentation;
  // Without segmentation only entry 0 is written; the others keep values from earlier frames and
  // must not be used.
  if (!seg.enabled) {
    set(0, h.base_q_idx);
    return true;
  }
  for (int s = 0; s < kVp9Segments; ++s) {
    int q = h.base_q_idx;
    if (seg.feature_enabled[s][kVp9SegLvlAltQ]) {
      // Absolute data replaces the base index and delta data is added to it: a base of 100 with
      // data -20 gives 80.
      q = clamp_q(seg.feature_data[s][kVp9SegLvlAltQ] + (seg.abs_or_delta_update ? 0 : q));
    }
    set(s, q);
  }
  return true;
}

// The context is held by shared_ptr so that refresh callbacks can refer to it weakly.
Vp9FrameParser::Vp9FrameParser(bool parse_compressed_header)
    : parse_compressed_header_(parse_compressed_header),
      context_(std::make_shared<Vp9ParserContext>()) {}
Vp9FrameParser::~Vp9FrameParser() = default;

// Drops frames still queued from the previous buffer but keeps context_, which the next frames
// refer to. The pointers are stored, not copied: `decrypt` is needed until the first parse call
// splits the buffer, and `data` until its last frame has been parsed.
void Vp9FrameParser::SetStream(const uint8_t* data, int32_t size,
                               const SampleDecryptConfig* decrypt,
                               std::vector<uint32_t> spatial_layer_sizes) {
  stream_ = data;
  bytes_left_ = size;
  stream_decrypt_ = decrypt;
  spatial_layer_sizes_ = std::move(spatial_layer_sizes);
  frames_.clear();
  awaiting_refresh_.reset();
}

std::optional<std::function<void(const Vp9ProbabilityContext&)>>
Vp9FrameParser::GetVp9ContextRefreshCallback(int index) const {
  return media::GetVp9ContextRefreshCallback(context_, index);
}

void Vp9FrameParser::SetupVp9LoopFilterLevels() {
  Vp9LoopFilterParams& lf = context_->loop_filter;
  // Level 0 turns the filter off, so the tables are left as they were.
  if (lf.level == 0) return;
  // Deltas count double from a frame level of 32 up: level 40 with a reference delta of -1 and a
  // mode delta of 0 gives 38.
  const int shift = lf.level >= 32 ? 1 : 0;
  const Vp9SegmentationParams& seg = context_->segmentation;
  for (int s = 0; s < kVp9Segments; ++s) {
    int level = lf.level;
    if (seg.enabled && seg.feature_enabled[s][kVp9SegLvlAltLf]) {
      level = std::clamp(seg.feature_data[s][kVp9SegLvlAltLf] + (seg.abs_or_delta_update ? 0 : level),
                         0, 63);
    }
    if (!lf.delta_enabled) {
      for (auto& ref : lf.lvl[s]) ref[0] = ref[1] = static_cast<uint8_t>(level);
      continue;
    }
    // Intra blocks take the reference delta but no mode delta, so their second entry is unused and
    // set to 0.
    lf.lvl[s][0][0] = Clamp<uint8_t>(level + (lf.ref_deltas[0] * (1 << shift)), 0, 63);
    lf.lvl[s][0][1] = 0;
    for (int ref = 1; ref < 4; ++ref) {
      for (int mode = 0; mode < 2; ++mode) {
        lf.lvl[s][ref][mode] = Clamp<uint8_t>(
            level + (lf.ref_deltas[ref] + lf.mode_deltas[mode]) * (1 << shift), 0, 63);
      }
    }
  }
  // The header's earlier snapshot was taken before the level table was computed, so it is
  // refreshed here.
  current_.loop_filter = lf;
}

// The waiting check comes before anything is changed, so after kAwaitingRefresh the call can
// simply be repeated.
Vp9ParseResult Vp9FrameParser::ParseCompressedHeader() {
  Vp9FrameContextSlot& slot = context_->frame_contexts[current_.frame_context_idx];
  if (slot.needs_client_update) return Vp9ParseResult::kAwaitingRefresh;
  if (!slot.initialized) return Vp9ParseResult::kInvalidStream;
  current_.probabilities = slot.probabilities;
  if (!ReadVp9CompressedHeader(&current_)) return Vp9ParseResult::kInvalidStream;
  if (!current_.refresh_frame_context) return Vp9ParseResult::kOk;
  const int save = current_.frame_context_idx_to_save_probs;
  if (current_.frame_parallel_decoding_mode) {
    // No adaptation after the frame: its forward-updated probabilities are the saved ones.
    if (!StoreVp9FrameContext(*context_, save, current_.probabilities)) {
      return Vp9ParseResult::kInvalidStream;
    }
  } else {
    // The probabilities adapted while decoding the frame come from the client; callbacks for an
    // earlier frame's probabilities must not store them any more.
    Vp9FrameContextSlot& saved = context_->frame_contexts[save];
    // Until the client delivers, a later frame that loads this slot gets kAwaitingRefresh.
    saved.needs_client_update = true;
    saved.generation = std::make_shared<int>(*saved.generation + 1);
  }
  return Vp9ParseResult::kOk;
}

// Works on one frame per call, from one of three sources in this order: a frame held back for a
// refresh, the queue, or a newly split buffer. Outputs are filled as parsing proceeds, so `header`
// and `size` are valid only with kOk.
Vp9ParseResult Vp9FrameParser::ParseNextVp9Frame(Vp9HeaderFields* header,
                                                 std::pair<int32_t, int32_t>* size,
                                                 std::unique_ptr<SampleDecryptConfig>* decrypt) {
  Vp9FrameSlice slice;
  const bool resumed = awaiting_refresh_.has_value();
  // current_ still holds this frame's uncompressed header. Reading it again would repeat its
  // changes to the shared context, so only the later steps are retried.
  if (resumed) {
    slice = std::move(*awaiting_refresh_);
    awaiting_refresh_.reset();
    if (decrypt) *decrypt = slice.decrypt ? CloneSampleDecryptConfig(*slice.decrypt) : nullptr;
  } else {
    if (frames_.empty()) {
      if (!stream_) return Vp9ParseResult::kEndOfStream;
      frames_ = spatial_layer_sizes_.empty()
                    ? SplitVp9Superframe(stream_, bytes_left_, stream_decrypt_)
                    : SplitVp9SpatialLayers(stream_, bytes_left_, spatial_layer_sizes_,
                                            stream_decrypt_);
      // The buffer is split once; with stream_ cleared, the call after the last queued frame
      // returns kEndOfStream.
      stream_ = nullptr;
      bytes_left_ = 0;
      if (frames_.empty()) return Vp9ParseResult::kInvalidStream;
    }
    slice = std::move(frames_.front());
    frames_.pop_front();
    if (decrypt) *decrypt = slice.decrypt ? CloneSampleDecryptConfig(*slice.decrypt) : nullptr;
    if (!ReadVp9UncompressedHeader(Vp9HeaderReader(*context_), slice.data, static_cast<size_t>(slice.size),
                                   &current_)) {
      return Vp9ParseResult::kInvalidStream;
    }
    // A frame that shows an existing one may be followed only by zero bytes. It returns early and
    // changes no reference slot, dequantizer or filter level.
    if (current_.header_size_in_bytes == 0) {
      for (int32_t i = static_cast<int32_t>(current_.uncompressed_header_size); i < slice.size; ++i) {
        if (slice.data[i] != 0) return Vp9ParseResult::kInvalidStream;
      }
      *header = current_;
      *size = {0, 0};
      return Vp9ParseResult::kOk;
    }
    if (uint64_t{current_.uncompressed_header_size} + current_.header_size_in_bytes >
        static_cast<uint64_t>(slice.size)) {
      return Vp9ParseResult::kInvalidStream;
    }
  }
  if (parse_compressed_header_) {
    const Vp9ParseResult result = ParseCompressedHeader();
    if (result == Vp9ParseResult::kAwaitingRefresh) awaiting_refresh_ = std::move(slice);
    if (result != Vp9ParseResult::kOk) return result;
  }
  if (!SetupVp9Dequantization(*context_, current_)) return Vp9ParseResult::kInvalidStream;
  SetupVp9LoopFilterLevels();
  // Done after the other steps have succeeded, so a frame that fails or waits leaves the reference
  // slots alone. Flags of 0x05 would replace slots 0 and 2.
  for (int i = 0; i < kVp9RefSlots; ++i) {
    if (!(current_.refresh_frame_flags & (1 << i))) continue;
    context_->ref_slots[i] = {true,
                              static_cast<int32_t>(current_.frame_width),
                              static_cast<int32_t>(current_.frame_height),
                              current_.subsampling_x,
                              current_.subsampling_y,
                              current_.bit_depth,
                              current_.profile,
                              current_.color_space};
  }
  *header = current_;
  // Of a set of spatial layers only the last is shown; a non-empty queue means that more layers
  // follow. The change is made in the caller's copy, not in current_.
  if (!spatial_layer_sizes_.empty() && !frames_.empty()) header->show_frame = false;
  if (slice.allocation_size.first != 0 && slice.allocation_size.second != 0) {
    *size = slice.allocation_size;
  } else {
    *size = {std::max<int32_t>(static_cast<int32_t>(current_.frame_width), 0),
             std::max<int32_t>(static_cast<int32_t>(current_.frame_height), 0)};
  }
  return Vp9ParseResult::kOk;
}

}  // namespace media
