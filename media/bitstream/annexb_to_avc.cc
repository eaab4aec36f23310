/*
 * Turns H.264 access units from start-code form into length-prefixed samples, and puts stored
 * parameter sets back into an Annex B sample. ConvertAccessUnit walks the units once, copying SPS,
 * SPS extension and PPS bytes into id-sorted stores and collecting spans of the units that stay in
 * the sample; it then writes those spans and, when something changed, rebuilds the decoder record
 * from the stores. The parser and the stores live across calls, so a slice may refer to parameter
 * sets sent earlier, and a stream's access units must go through one converter in order.
 * InsertParameterSetsAnnexB works apart from that state, with a parser of its own.
 */
#include "media/bitstream/annexb_to_avc.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "base/logging.h"
#include "media/parsers/mp4/bitstream_converter.h"

namespace media {

MediaStatus MakeMp4FormatStatus(Mp4StatusCode code, std::string message,
                                const std::source_location& location) {
  return MakeGroupStatus(kMp4FormatStatusGroup, static_cast<uint16_t>(code), std::move(message),
                         location);
}

// The vector stays sorted by id, so the binary search finds either the entry to replace or the
// place where an insert keeps the order. An id has one entry: a repeated set overwrites the
// earlier bytes. They are copied because the input buffer belongs to the caller.
void StoreParameterSet(ParameterSetStore* store, int id, const uint8_t* data, size_t size) {
  auto it = std::lower_bound(store->begin(), store->end(), id,
                             [](const auto& entry, int key) { return entry.first < key; });
  std::vector<uint8_t> bytes(data, data + size);
  if (it != store->end() && it->first == id) {
    it->second = std::move(bytes);
  } else {
    store->insert(it, {id, std::move(bytes)});
  }
}

const std::vector<uint8_t>* FindParameterSet(const ParameterSetStore& store, int id) {
  auto it = std::lower_bound(store.begin(), store.end(), id,
                             [](const auto& entry, int key) { return entry.first < key; });
  return it != store.end() && it->first == id ? &it->second : nullptr;
}

bool WriteLengthPrefixedUnits(const std::vector<UnitSpan>& units, uint8_t* output,
                              size_t capacity) {
  size_t pos = 0;
  for (const auto& [data, size32] : units) {
    const size_t size = static_cast<size_t>(size32);
    // pos never exceeds capacity, so the subtractions cannot wrap. With capacity 10 and a first
    // unit of 5 bytes, pos becomes 9 and a second unit fails, as 1 byte is left; the first has
    // been written by then.
    if (capacity - pos < 4 || capacity - pos - 4 < size) return false;
    output[pos] = static_cast<uint8_t>(size >> 24);
    output[pos + 1] = static_cast<uint8_t>(size >> 16);
    output[pos + 2] = static_cast<uint8_t>(size >> 8);
    output[pos + 3] = static_cast<uint8_t>(size);
    std::memcpy(output + pos + 4, data, size);
    pos += 4 + size;
  }
  return true;
}

AnnexBToAvcConverter::AnnexBToAvcConverter() {
  config_.version = 1;
  config_.length_size = 4;
}

AnnexBToAvcConverter::~AnnexBToAvcConverter() = default;

MediaStatus AnnexBToAvcConverter::ConvertAccessUnit(const uint8_t* input, size_t input_size,
                                                    uint8_t* output, size_t capacity,
                                                    bool* config_changed,
                                                    size_t* required_size) {
  using C = Mp4StatusCode;
  parser_.SetStream(input, static_cast<int32_t>(input_size));
  std::vector<UnitSpan> units_to_write;
  size_t required = 0;
  bool changed = false;
  int slice_sps_id = -1, slice_pps_id = -1;
  // Ids sent or referred to in this access unit; a set holds each once and hands them to the
  // record in ascending order.
  std::set<int> sps_ids, pps_ids;
  // The record stores each parameter set behind a 16-bit length.
  constexpr int32_t kMaxParameterSetSize = 0xFFFF;

  for (;;) {
    H264NalUnit unit;
    const H264ParseResult result = parser_.AdvanceToNextNalu(&unit);
    if (result == H264ParseResult::kParseEndOfStream) break;
    if (result == H264ParseResult::kParseUnsupportedStream)
      return MakeMp4FormatStatus(C::kUnsupportedStream);
    if (result != H264ParseResult::kParseOk) return MakeMp4FormatStatus(C::kParseFailed);

    int id = -1;
    bool write = false;
    switch (unit.nal_unit_type) {
      case H264NalUnit::kSps:
        if (parser_.ParseSps(&id) != H264ParseResult::kParseOk || unit.size > kMaxParameterSetSize)
          return MakeMp4FormatStatus(C::kInvalidSps);
        StoreParameterSet(&sps_store_, id, unit.data, unit.size);
        // An extension belongs to the SPS it followed, so a new SPS under this id drops the old
        // one. Its own extension, if it has one, comes in a later unit.
        std::erase_if(sps_ext_store_, [id](const auto& entry) { return entry.first == id; });
        sps_ids.insert(id);
        changed = true;
        break;
      case H264NalUnit::kSpsExtension:
        if (parser_.ParseSpsExtension(&id) != H264ParseResult::kParseOk ||
            unit.size > kMaxParameterSetSize)
          return MakeMp4FormatStatus(C::kParseFailed);
        StoreParameterSet(&sps_ext_store_, id, unit.data, unit.size);
        changed = true;
        break;
      case H264NalUnit::kPps:
        if (parser_.ParsePps(&id) != H264ParseResult::kParseOk || unit.size > kMaxParameterSetSize)
          return MakeMp4FormatStatus(C::kInvalidPps);
        StoreParameterSet(&pps_store_, id, unit.data, unit.size);
        pps_ids.insert(id);
        // Pulls in the SPS that the PPS refers to, so the record holds both even when only the PPS
        // was sent again.
        if (const H264PictureParams* pps = parser_.GetPps(id)) sps_ids.insert(pps->seq_parameter_set_id);
        changed = true;
        break;
      case H264NalUnit::kNonIdrSlice:
      case H264NalUnit::kIdrSlice: {
        H264SliceHeaderInfo header;
        if (parser_.ParseSliceHeader(unit, &header) != H264ParseResult::kParseOk)
          return MakeMp4FormatStatus(C::kInvalidSliceHeader);
        const H264PictureParams* pps = parser_.GetPps(header.pic_parameter_set_id);
        if (!pps) return MakeMp4FormatStatus(C::kPpsNotFound);
        if (!parser_.GetSps(pps->seq_parameter_set_id))
          return MakeMp4FormatStatus(C::kSpsNotFound);
        slice_pps_id = header.pic_parameter_set_id;
        slice_sps_id = pps->seq_parameter_set_id;
        pps_ids.insert(slice_pps_id);
        sps_ids.insert(slice_sps_id);
        // A slice that moves to another SPS needs a new record even when no parameter set came
        // with it, as that SPS may have been stored by an earlier call.
        if (slice_sps_id != active_sps_id_) changed = true;
        write = true;
        break;
      }
      // Partitions, SEI, end of sequence and end of stream go with the sample; access unit
      // delimiters and filler data do not.
      case 2: case 3: case 4: case H264NalUnit::kSei: case H264NalUnit::kEndOfSequence:
      case H264NalUnit::kEndOfStream:
        write = true;
        break;
      case H264NalUnit::kAud:
      case H264NalUnit::kFiller:
        break;
      default:  // 0 and 14 to 31
        write = true;
        break;
    }
    if (write) {
      units_to_write.emplace_back(unit.data, unit.size);
      required += config_.length_size + static_cast<size_t>(unit.size);
    }
  }

  // Neither config_ nor the active ids have been written yet, so a retry with a larger buffer
  // scans the same input, finds the same change and reports it.
  if (required_size) *required_size = required;
  if (required > capacity) return MakeMp4FormatStatus(C::kOutputTooSmall);
  if (!WriteLengthPrefixedUnits(units_to_write, output, capacity))
    return MakeMp4FormatStatus(C::kOutputTooSmall);

  if (changed) {
    // The last slice decides the active ids; without a slice the earlier ones stay. Parameter sets
    // that arrive before any slice was seen leave the id at -1, for which GetSps has no entry, and
    // the call ends with kSpsNotFound.
    const int sps_id = slice_sps_id != -1 ? slice_sps_id : active_sps_id_;
    const int pps_id = slice_pps_id != -1 ? slice_pps_id : active_pps_id_;
    const H264SequenceParams* sps = parser_.GetSps(sps_id);
    if (!sps) return MakeMp4FormatStatus(C::kSpsNotFound);
    active_sps_id_ = sps_id;
    active_pps_id_ = pps_id;
    config_.sps_list.clear();
    config_.pps_list.clear();
    config_.sps_ext_list.clear();
    // Stored sets that this access unit neither sent nor used are left out of the record.
    for (int id : sps_ids) {
      if (const std::vector<uint8_t>* bytes = FindParameterSet(sps_store_, id))
        config_.sps_list.push_back(*bytes);
      if (const std::vector<uint8_t>* bytes = FindParameterSet(sps_ext_store_, id))
        config_.sps_ext_list.push_back(*bytes);
    }
    for (int id : pps_ids) {
      if (const std::vector<uint8_t>* bytes = FindParameterSet(pps_store_, id))
        config_.pps_list.push_back(*bytes);
    }
    config_.profile_indication = static_cast<uint8_t>(sps->profile_idc);
    // constraint_set0_flag lands in the top bit and the two lowest bits stay zero: flags 0 and 1
    // alone give 0x80 | 0x40 = 0xC0.
    config_.profile_compatibility = static_cast<uint8_t>(
        (sps->constraint_set0_flag << 7) | (sps->constraint_set1_flag << 6) |
        (sps->constraint_set2_flag << 5) | (sps->constraint_set3_flag << 4) |
        (sps->constraint_set4_flag << 3) | (sps->constraint_set5_flag << 2));
    config_.level_indication = static_cast<uint8_t>(sps->level_idc);
    config_.chroma_format = static_cast<uint8_t>(sps->chroma_format_idc);
    config_.bit_depth_luma_minus8 = static_cast<uint8_t>(sps->bit_depth_luma_minus8);
    config_.bit_depth_chroma_minus8 = static_cast<uint8_t>(sps->bit_depth_chroma_minus8);
  }
  if (config_changed) *config_changed = changed;
  return MakeMp4FormatStatus(C::kOk);
}

bool InsertParameterSetsAnnexB(const mp4::AvcDecoderConfigRecord& record,
                               std::vector<uint8_t>* sample,
                               std::vector<SubsampleEntry>* subsamples) {
  CHECK(!sample->empty());
  H264NalUnitParser parser;
  // The subsamples go along so that encrypted bytes that look like a start code are not taken for
  // one.
  parser.SetEncryptedStream(sample->data(), static_cast<int32_t>(sample->size()), *subsamples);
  H264NalUnit unit;
  if (parser.AdvanceToNextNalu(&unit) != H264ParseResult::kParseOk) return false;
  // Worked out while unit.data still points into the sample, since the insert below can move its
  // storage. A delimiter has to stay first in its access unit: with a 4-byte start code and a
  // 2-byte delimiter, insert_at is 6.
  const size_t insert_at = unit.nal_unit_type == H264NalUnit::kAud
                               ? static_cast<size_t>(unit.data + unit.size - sample->data())
                               : 0;
  std::vector<uint8_t> parameter_sets;
  mp4::ConvertAvcRecordToAnnexB(record, &parameter_sets);
  // Done before the sample is touched, so a refusal here leaves the sample bytes as they were.
  if (!subsamples->empty() &&
      !mp4::AddClearBytesAt(subsamples, insert_at, static_cast<uint32_t>(parameter_sets.size())))
    return false;
  sample->insert(sample->begin() + insert_at, parameter_sets.begin(), parameter_sets.end());
  return true;
}

}  // namespace media
