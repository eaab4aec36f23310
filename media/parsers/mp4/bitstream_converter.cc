/*
 * Splits length-prefixed samples into units, rewrites them with start codes and inserts parameter
 * sets, keeping the subsample list in step with the bytes. The split comes first and yields
 * offsets into the original sample; ConvertUnitsToAnnexB uses those offsets, after which they may
 * no longer fit the frame. InsertParameterSets then works on the converted frame. Both grow the
 * clear byte counts through AddClearBytesAt before they change the frame's bytes.
 */
#include "media/parsers/mp4/bitstream_converter.h"

#include <limits>

namespace media::mp4 {

// An empty sample succeeds with no units, so a caller that needs at least one must check for that
// itself.
bool SplitLengthPrefixedUnits(const std::vector<uint8_t>& sample, int length_size,
                              std::vector<LengthPrefixedUnit>* units) {
  units->clear();
  if (length_size != 1 && length_size != 2 && length_size != 4) return false;
  size_t pos = 0;
  while (pos < sample.size()) {
    if (sample.size() - pos < static_cast<size_t>(length_size)) return false;
    size_t length = 0;
    for (int i = 0; i < length_size; ++i) length = (length << 8) | sample[pos + i];
    const size_t payload = pos + length_size;
    // Compared with the bytes left, since `payload + length` could wrap where size_t has 32 bits.
    if (length == 0 || length > sample.size() - payload) return false;
    units->push_back({pos, payload, length});
    pos = payload + length;
  }
  return true;
}

bool AddClearBytesAt(std::vector<SubsampleEntry>* subsamples, size_t offset, uint32_t count) {
  if (subsamples->empty()) return true;
  size_t pos = 0;
  for (SubsampleEntry& entry : *subsamples) {
    // An offset at the very end of the clear bytes still counts as clear. With entries {10, 20}
    // and {5, 0}, offset 10 grows the first entry, offset 15 is refused as cypher, and offset 30
    // grows the second.
    if (offset <= pos + entry.clear_bytes) {
      if (entry.clear_bytes > std::numeric_limits<uint32_t>::max() - count) return false;
      entry.clear_bytes += count;
      return true;
    }
    if (offset < pos + entry.clear_bytes + entry.cypher_bytes) return false;
    // Widened before adding, because the sum of two 32-bit counts could wrap.
    pos += size_t{entry.clear_bytes} + entry.cypher_bytes;
  }
  // Past the loop, `pos` is the total the entries cover. Only an offset exactly there can be
  // served, by a new entry after the last cypher bytes.
  if (offset != pos) return false;
  subsamples->push_back({count, 0});
  return true;
}

bool IsClearRange(const std::vector<SubsampleEntry>& subsamples, size_t offset, size_t size) {
  size_t pos = 0;
  for (const SubsampleEntry& entry : subsamples) {
    // The range may not span two entries, even if both are clear where they meet.
    if (offset >= pos && offset - pos + size <= entry.clear_bytes) return true;
    pos += size_t{entry.clear_bytes} + entry.cypher_bytes;
    if (offset < pos) return false;
  }
  return false;
}

bool ConvertUnitsToAnnexB(const std::vector<LengthPrefixedUnit>& units, int length_size,
                          std::vector<uint8_t>* sample, std::vector<SubsampleEntry>* subsamples) {
  // A 1-byte length field grows by 3, a 2-byte one by 2, and a 4-byte one not at all. A larger
  // length size would wrap, so the units must come from a successful split with this same size.
  const uint32_t growth = static_cast<uint32_t>(kAnnexBStartCodeSize - length_size);
  if (!subsamples->empty()) {
    // All length fields are checked against the original layout before the first entry grows,
    // since growing an entry shifts the positions after it.
    for (const LengthPrefixedUnit& unit : units) {
      if (!IsClearRange(*subsamples, unit.prefix_offset, length_size)) return false;
    }
    // Last to first, so that the offsets still to be placed keep their meaning.
    for (auto it = units.rbegin(); growth > 0 && it != units.rend(); ++it) {
      if (!AddClearBytesAt(subsamples, it->prefix_offset, growth)) return false;
    }
  }
  // Start code and length field have equal size here, so the fields are overwritten in place and
  // no payload moves.
  if (growth == 0) {
    for (const LengthPrefixedUnit& unit : units) {
      std::copy(std::begin(kAnnexBStartCode), std::end(kAnnexBStartCode),
                sample->begin() + unit.prefix_offset);
    }
    return true;
  }
  std::vector<uint8_t> out;
  out.reserve(sample->size() + units.size() * growth);
  for (const LengthPrefixedUnit& unit : units) {
    out.insert(out.end(), std::begin(kAnnexBStartCode), std::end(kAnnexBStartCode));
    out.insert(out.end(), sample->begin() + unit.payload_offset,
               sample->begin() + unit.payload_offset + unit.payload_size);
  }
  *sample = std::move(out);
  return true;
}

bool InsertParameterSets(const std::vector<uint8_t>& parameter_sets, size_t delimiter_size,
                         std::vector<uint8_t>* frame, std::vector<SubsampleEntry>* subsamples) {
  if (parameter_sets.empty()) return true;
  // The frame is already Annex B, so a 2-byte delimiter ends at 4 + 2 = 6. Passing a size from a
  // first unit that is not a delimiter would put the sets behind that unit.
  const size_t insert_at = delimiter_size == 0 ? 0 : kAnnexBStartCodeSize + delimiter_size;
  if (insert_at > frame->size() ||
      !AddClearBytesAt(subsamples, insert_at, static_cast<uint32_t>(parameter_sets.size())))
    return false;
  frame->insert(frame->begin() + insert_at, parameter_sets.begin(), parameter_sets.end());
  return true;
}

void AppendAnnexBUnits(const std::vector<std::vector<uint8_t>>& units, std::vector<uint8_t>* out) {
  for (const std::vector<uint8_t>& unit : units) {
    out->insert(out->end(), std::begin(kAnnexBStartCode), std::end(kAnnexBStartCode));
    out->insert(out->end(), unit.begin(), unit.end());
  }
}

}  // namespace media::mp4
