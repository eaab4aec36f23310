/*
 * Parses and writes the AVC configuration record, and turns length-prefixed H.264 frames into
 * Annex B using that record's parameter sets. ParseRecord and WriteAvcDecoderConfigRecord mirror
 * each other field by field, so a layout change has to be made in both. H264FrameConverter keeps
 * the record's length size and a prebuilt Annex B copy of its parameter sets. For each frame it
 * splits the units, notes their types, replaces the length fields with start codes, inserts the
 * parameter sets where a key frame lacks them, and finally judges the unit order from the noted
 * types.
 */
#include "media/parsers/mp4/avc.h"

namespace media::mp4 {

namespace {

// Reads `count` units, each behind a 16-bit big-endian length. A zero length is an error, so
// callers may rely on a first byte in each unit. On failure `out` keeps the units read so far.
bool ReadParameterSets(Mp4ByteReader& reader, size_t count,
                       std::vector<std::vector<uint8_t>>* out) {
  out->clear();
  for (size_t i = 0; i < count; ++i) {
    uint16_t length = 0;
    std::vector<uint8_t> unit;
    if (!reader.ReadU16(&length) || length == 0 || !reader.ReadBytes(length, &unit)) return false;
    out->push_back(std::move(unit));
  }
  return true;
}

// Bounds-checked write that leaves `pos` alone when the buffer is full. Callers collect the
// results with `&=`, so one failed write makes the final result false.
bool WriteU8(std::vector<uint8_t>& out, size_t* pos, uint32_t value) {
  if (*pos >= out.size()) return false;
  out[(*pos)++] = static_cast<uint8_t>(value);
  return true;
}

bool WriteParameterSets(std::vector<uint8_t>& out, size_t* pos,
                        const std::vector<std::vector<uint8_t>>& units) {
  bool ok = true;
  for (const std::vector<uint8_t>& unit : units) {
    ok &= WriteU8(out, pos, static_cast<uint32_t>(unit.size() >> 8));
    ok &= WriteU8(out, pos, static_cast<uint32_t>(unit.size() & 0xFF));
    // Compares with the space left instead of adding to `*pos`; `*pos` never passes the buffer's
    // size, so the subtraction cannot wrap.
    if (out.size() - *pos < unit.size()) return false;
    std::copy(unit.begin(), unit.end(), out.begin() + *pos);
    *pos += unit.size();
  }
  return ok;
}

// The 2 counts the 16-bit length in front of each unit: units of 10 and 4 bytes take 12 + 6 = 18
// bytes.
size_t ParameterSetBytes(const std::vector<std::vector<uint8_t>>& units) {
  size_t size = 0;
  for (const std::vector<uint8_t>& unit : units) size += 2 + unit.size();
  return size;
}

bool AnyLongerThan(const std::vector<std::vector<uint8_t>>& units, size_t limit) {
  for (const std::vector<uint8_t>& unit : units) {
    if (unit.size() > limit) return true;
  }
  return false;
}

}  // namespace

bool AvcProfileHasChromaFields(uint8_t profile_indication) {
  return profile_indication == 100 || profile_indication == 110 || profile_indication == 122 ||
         profile_indication == 144;
}

// Takes the rest of the box as the record and does not move the reader's position.
bool AvcDecoderConfigRecord::Parse(Mp4BoxReader* reader) {
  return ParseRecord(reader->data() + reader->pos(), reader->remaining(), reader->log());
}

bool AvcDecoderConfigRecord::ParseRecord(const uint8_t* data, size_t size, MediaEventLog* log) {
  Mp4ByteReader reader(data, size);
  uint8_t length_byte = 0, sps_count = 0, pps_count = 0;
  if (!reader.ReadU8(&version) || !reader.ReadU8(&profile_indication) ||
      !reader.ReadU8(&profile_compatibility) || !reader.ReadU8(&level_indication) ||
      !reader.ReadU8(&length_byte) || !reader.ReadU8(&sps_count))
    return false;
  // The low two bits hold the size minus one: 0xFF gives 4 and 0xFD gives 2. A value of 2 in those
  // bits means 3 bytes, which SplitLengthPrefixedUnits does not take either, so it is refused
  // here.
  length_size = (length_byte & 0x3) + 1;
  if (length_size == 3) {
    MEDIA_LOG(kError, log) << "AVC configuration with 3-byte unit lengths";
    return false;
  }
  // The sequence set count shares its byte with three upper bits, which are masked off: 0xE1 means
  // one set. The picture set count uses its whole byte.
  if (!ReadParameterSets(reader, sps_count & 0x1F, &sps_list) || !reader.ReadU8(&pps_count) ||
      !ReadParameterSets(reader, pps_count, &pps_list))
    return false;
  // Reset before the optional part, so that a record object parsed a second time does not keep
  // values from its earlier contents.
  chroma_format = bit_depth_luma_minus8 = bit_depth_chroma_minus8 = 0;
  sps_ext_list.clear();
  // Older writers end the record after the picture parameter sets for these profiles too.
  if (AvcProfileHasChromaFields(profile_indication) && reader.remaining() >= 4) {
    uint8_t chroma = 0, luma_depth = 0, chroma_depth = 0, ext_count = 0;
    if (!reader.ReadU8(&chroma) || !reader.ReadU8(&luma_depth) ||
        !reader.ReadU8(&chroma_depth) || !reader.ReadU8(&ext_count) ||
        !ReadParameterSets(reader, ext_count, &sps_ext_list))
      return false;
    chroma_format = chroma & 0x3;
    bit_depth_luma_minus8 = luma_depth & 0x7;
    bit_depth_chroma_minus8 = chroma_depth & 0x7;
  }
  return true;
}

// The limits are checked before `out` is touched, so a refused record leaves the caller's buffer
// as it was. They follow the field widths: 5 bits for the sequence set count, 8 bits for the
// picture set count and 16 bits for each unit's length.
bool WriteAvcDecoderConfigRecord(const AvcDecoderConfigRecord& record, std::vector<uint8_t>* out) {
  if (record.sps_list.size() > 31 || record.pps_list.size() >= 256) return false;
  if (record.length_size != 1 && record.length_size != 2 && record.length_size != 4) return false;
  if (AnyLongerThan(record.sps_list, 0xFFFF) || AnyLongerThan(record.pps_list, 0xFFFF))
    return false;
  const bool chroma_fields = AvcProfileHasChromaFields(record.profile_indication);
  if (chroma_fields &&
      (record.chroma_format > 3 || record.bit_depth_luma_minus8 > 4 ||
       record.bit_depth_chroma_minus8 > 4 || record.sps_ext_list.size() > 255 ||
       AnyLongerThan(record.sps_ext_list, 0xFFFF)))
    return false;

  // The 7 fixed bytes are the four leading fields, the length size byte and the two set counts.
  // One 10-byte sequence set and one 4-byte picture set give 7 + 12 + 6 = 25 bytes, or 29 with the
  // chroma fields and no extensions. This sum must match the writes below: too small makes them
  // fail, too large leaves zero bytes at the end.
  size_t size = 7 + ParameterSetBytes(record.sps_list) + ParameterSetBytes(record.pps_list);
  if (chroma_fields) size += 4 + ParameterSetBytes(record.sps_ext_list);
  out->clear();
  out->resize(size);

  size_t pos = 0;
  bool ok = WriteU8(*out, &pos, record.version);
  ok &= WriteU8(*out, &pos, record.profile_indication);
  ok &= WriteU8(*out, &pos, record.profile_compatibility);
  ok &= WriteU8(*out, &pos, record.level_indication);
  // The unused upper bits are written as ones: a length size of 4 becomes 0xFF, and one sequence
  // set becomes 0xE1 in the count byte.
  ok &= WriteU8(*out, &pos, 0xFC | (record.length_size - 1));
  ok &= WriteU8(*out, &pos, 0xE0 | static_cast<uint32_t>(record.sps_list.size()));
  ok &= WriteParameterSets(*out, &pos, record.sps_list);
  ok &= WriteU8(*out, &pos, static_cast<uint32_t>(record.pps_list.size()));
  ok &= WriteParameterSets(*out, &pos, record.pps_list);
  if (chroma_fields) {
    ok &= WriteU8(*out, &pos, 0xFC | record.chroma_format);
    ok &= WriteU8(*out, &pos, 0xF8 | record.bit_depth_luma_minus8);
    ok &= WriteU8(*out, &pos, 0xF8 | record.bit_depth_chroma_minus8);
    ok &= WriteU8(*out, &pos, static_cast<uint32_t>(record.sps_ext_list.size()));
    ok &= WriteParameterSets(*out, &pos, record.sps_ext_list);
  }
  return ok;
}

bool ConvertAvcRecordToAnnexB(const AvcDecoderConfigRecord& record, std::vector<uint8_t>* out) {
  out->clear();
  AppendAnnexBUnits(record.sps_list, out);
  AppendAnnexBUnits(record.pps_list, out);
  return true;
}

namespace {

enum H264Unit : int {
  kNonIdrSlice = 1, kPartitionA = 2, kPartitionC = 4, kIdrSlice = 5, kSei = 6, kSps = 7,
  kPps = 8, kAud = 9, kEndOfSequence = 10, kEndOfStream = 11, kFiller = 12, kSpsExtension = 13,
  kPrefix = 14, kSubsetSps = 15, kDps = 16, kReserved18 = 18, kAuxiliarySlice = 19,
  kSliceExtension = 20, kDepthSliceExtension = 21,
};

}  // namespace

// Runs a small state machine over the types. 9, 7, 8, 5 conforms; 5, 7 does not, because a
// parameter set after the last slice belongs before a further one; 5, 7, 5 conforms again. An
// empty list, or one without a slice, is not conformant.
bool IsH264UnitOrderConformant(const std::vector<int>& unit_types) {
  enum State { kStart, kBeforeVcl, kInPicture, kAfterEndOfSequence, kAfterEndOfStream };
  State state = kStart;
  // A unit that may not follow the picture's last slice was met after a slice.
  bool pending_prefix_unit = false;
  for (int type : unit_types) {
    if (state == kAfterEndOfStream) return false;
    // Checked before the switch, so that even types the default case ignores are refused once a
    // sequence or stream has ended.
    if (state == kAfterEndOfSequence && type != kEndOfStream) return false;
    switch (type) {
      case kAud:
        // A delimiter has to come before any unit that moves the state on, so a second delimiter,
        // or one after a parameter set, fails here.
        if (state != kStart) return false;
        state = kBeforeVcl;
        break;
      case kSei:
        if (state == kInPicture) return false;
        state = kBeforeVcl;
        break;
      case kSps: case kPps: case kSpsExtension: case kPrefix: case kSubsetSps: case kDps:
      case 17: case kReserved18:
        // Not an error yet: a later slice clears the flag, while filler or an end of sequence
        // leaves it set and the final check fails.
        if (state == kInPicture) pending_prefix_unit = true;
        else state = kBeforeVcl;
        break;
      case kNonIdrSlice: case kPartitionA: case 3: case kPartitionC: case kIdrSlice:
        state = kInPicture;
        pending_prefix_unit = false;
        break;
      case kAuxiliarySlice: case kSliceExtension: case kDepthSliceExtension: case kFiller:
        if (state != kInPicture) return false;
        break;
      case kEndOfSequence:
        if (state != kInPicture) return false;
        state = kAfterEndOfSequence;
        break;
      case kEndOfStream:
        if (state != kInPicture && state != kAfterEndOfSequence) return false;
        state = kAfterEndOfStream;
        break;
      default:  // unspecified and reserved types carry no order
        break;
    }
  }
  return !pending_prefix_unit && state != kStart && state != kBeforeVcl;
}

// The parameter sets are converted once here; ConvertAndAnalyzeFrame is const and only reads them.
// If the record has none, the later insertion succeeds without adding anything.
H264FrameConverter::H264FrameConverter(const AvcDecoderConfigRecord& record)
    : length_size_(record.length_size) {
  ConvertAvcRecordToAnnexB(record, &parameter_sets_);
}

bool H264FrameConverter::ConvertAndAnalyzeFrame(std::vector<uint8_t>* frame, bool is_keyframe,
                                                std::vector<SubsampleEntry>* subsamples,
                                                FrameAnalysis* analysis) const {
  std::vector<LengthPrefixedUnit> units;
  if (!SplitLengthPrefixedUnits(*frame, length_size_, &units) || units.empty()) return false;
  std::vector<int> types;
  bool has_idr = false, has_parameter_sets = false;
  for (const LengthPrefixedUnit& unit : units) {
    // The low five bits of the unit's first byte are its type: 0x65 gives 5, an IDR slice. This
    // must run before the conversion, which can move the payloads away from these offsets. The
    // split refuses empty units, so the byte exists.
    const int type = (*frame)[unit.payload_offset] & 0x1F;
    types.push_back(type);
    has_idr |= type == kIdrSlice;
    has_parameter_sets |= type == kSps || type == kPps;
  }
  if (!ConvertUnitsToAnnexB(units, length_size_, frame, subsamples)) return false;

  // Either the caller's flag or an IDR unit asks for the parameter sets, and a single in-band set
  // of either kind suppresses them. Payload sizes survive the conversion, so the delimiter's size
  // from the split is still right here.
  if ((is_keyframe || has_idr) && !has_parameter_sets &&
      !InsertParameterSets(parameter_sets_, types.front() == kAud ? units.front().payload_size : 0,
                           frame, subsamples))
    return false;
  analysis->is_conformant = IsH264UnitOrderConformant(types);
  // Reports what the units show, not the caller's flag: a frame passed as a key frame but holding
  // no IDR slice yields false.
  analysis->is_keyframe = has_idr;
  return true;
}

}  // namespace media::mp4
