// The per-frame rewriting of length-prefixed H.264 and HEVC samples into the Annex B form that
// decoders take, with the analysis of each frame's units, and the helpers both codecs share.
#ifndef BRONTILE_MEDIA_PARSERS_MP4_BITSTREAM_CONVERTER_H_
#define BRONTILE_MEDIA_PARSERS_MP4_BITSTREAM_CONVERTER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/memory/ref_counted.h"
#include "media/base/encoded_buffer.h"

namespace media::mp4 {

inline constexpr uint8_t kAnnexBStartCode[] = {0, 0, 0, 1};
inline constexpr size_t kAnnexBStartCodeSize = 4;

struct FrameAnalysis {
  // Whether the units follow the order the coding standard sets within an access unit.
  std::optional<bool> is_conformant;
  // Whether the frame holds an IDR (H.264) or IRAP (H.265) unit.
  std::optional<bool> is_keyframe;
};

class Mp4BitstreamConverter : public base::RefCountedThreadSafe<Mp4BitstreamConverter> {
 public:
  // Rewrites the frame in place; `subsamples` (empty for a clear frame) follows every byte added.
  // False when the frame cannot be converted; the frame and subsamples are then unspecified.
  virtual bool ConvertAndAnalyzeFrame(std::vector<uint8_t>* frame, bool is_keyframe,
                                      std::vector<SubsampleEntry>* subsamples,
                                      FrameAnalysis* analysis) const = 0;

 protected:
  friend class base::RefCountedThreadSafe<Mp4BitstreamConverter>;
  Mp4BitstreamConverter() = default;
  virtual ~Mp4BitstreamConverter() = default;
};

// One unit of a length-prefixed sample: where its length field starts and its payload.
struct LengthPrefixedUnit {
  size_t prefix_offset = 0;
  size_t payload_offset = 0;
  size_t payload_size = 0;
};

// Splits a sample into its units; false when a length runs past the end, a unit is empty or the
// length size is not 1, 2 or 4.
bool SplitLengthPrefixedUnits(const std::vector<uint8_t>& sample, int length_size,
                              std::vector<LengthPrefixedUnit>* units);

// Grows the clear part of the subsample holding `offset` by `count` bytes (`offset` equal to the
// sample's size is its end: the last entry grows when it has no cypher bytes, else an entry
// {count, 0} is appended). False when `offset` lies inside cypher bytes or past the sample; an
// empty list is left as it is.
bool AddClearBytesAt(std::vector<SubsampleEntry>* subsamples, size_t offset, uint32_t count);

// True when [offset, offset + size) lies inside the clear bytes of one subsample.
bool IsClearRange(const std::vector<SubsampleEntry>& subsamples, size_t offset, size_t size);

// Rewrites the units in place with 4-byte start codes before each, widening the clear bytes of
// the subsample that holds each length field by the bytes it grows. False when a length field
// lies in cypher bytes.
bool ConvertUnitsToAnnexB(const std::vector<LengthPrefixedUnit>& units, int length_size,
                          std::vector<uint8_t>* sample, std::vector<SubsampleEntry>* subsamples);

// Puts Annex B parameter sets in front of an Annex B frame, or after its first unit when that is
// a delimiter of `delimiter_size` payload bytes (0: none); the added bytes count as clear.
bool InsertParameterSets(const std::vector<uint8_t>& parameter_sets, size_t delimiter_size,
                         std::vector<uint8_t>* frame, std::vector<SubsampleEntry>* subsamples);

// Appends each parameter set with a start code in front.
void AppendAnnexBUnits(const std::vector<std::vector<uint8_t>>& units, std::vector<uint8_t>* out);

}  // namespace media::mp4

#endif  // BRONTILE_MEDIA_PARSERS_MP4_BITSTREAM_CONVERTER_H_
