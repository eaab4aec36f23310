#include "media/ffmpeg/annexb_converter.h"

#include <cstring>
#include <limits>

#include "base/logging.h"

namespace media {

namespace {

constexpr uint8_t kAccessUnitDelimiter = 9;

bool IsAccessUnitBoundary(uint8_t type) {
  switch (type) {
    case 6: case 7: case 8: case 9: case 14: case 15: case 16: case 17: case 18:
      return true;
    default:
      return false;
  }
}

size_t TrimmedSize(const std::vector<uint8_t>& set) {
  size_t size = set.size();
  while (size > 0 && set[size - 1] == 0) --size;
  return size;
}

// What the record's parameter sets take when written.
uint64_t ParamSetsSize(const mp4::AvcDecoderConfigRecord& record) {
  uint64_t total = 0;
  for (const auto& set : record.sps_list) total += 4 + TrimmedSize(set);
  for (const auto& set : record.pps_list) total += 4 + TrimmedSize(set);
  return total;
}

bool WriteParamSets(const mp4::AvcDecoderConfigRecord& record, uint8_t** out, uint32_t* left) {
  for (const auto& set : record.sps_list) {
    if (!WriteAnnexBParamSet(set, out, left)) return false;
  }
  for (const auto& set : record.pps_list) {
    if (!WriteAnnexBParamSet(set, out, left)) return false;
  }
  return true;
}

uint32_t ReadLength(const uint8_t* at, uint8_t width) {
  uint32_t length = 0;
  for (uint8_t i = 0; i < width; ++i) length = (length << 8) | at[i];
  return length;
}

}  // namespace

void ConfigureAnnexBConverter(AnnexBConverter& converter, const mp4::AvcDecoderConfigRecord& record) {
  converter.length_field_width = record.length_size;
  converter.configuration_processed = true;
}

uint32_t AnnexBOutputSize(const AnnexBConverter& converter, const uint8_t* input,
                          uint32_t input_size, const mp4::AvcDecoderConfigRecord* record) {
  if (input_size == 0 || !converter.configuration_processed) return 0;
  const uint8_t width = converter.length_field_width;
  CHECK(width == 1 || width == 2 || width == 4);
  // 64 bits, so that a packet of many small units cannot wrap the total.
  uint64_t total = record ? ParamSetsSize(*record) : 0;
  bool first = converter.first_nal_in_access_unit;
  auto checked = [](uint64_t value) -> uint32_t {
    return value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
               ? 0
               : static_cast<uint32_t>(value);
  };
  uint32_t offset = 0;
  while (offset < input_size) {
    if (input_size - offset < width) return 0;
    const uint32_t length = ReadLength(input + offset, width);
    offset += width;
    if (length == 0) return checked(total);
    if (length > input_size - offset) return 0;
    const uint8_t type = input[offset] & 0x1F;
    if (first || IsAccessUnitBoundary(type)) {
      total += 1;
      first = false;
    }
    total += 3 + uint64_t{length};
    offset += length;
    if (offset == input_size) return checked(total);
  }
  return checked(total);
}

bool ConvertNalStreamToAnnexB(AnnexBConverter& converter, const uint8_t* input,
                              uint32_t input_size, const mp4::AvcDecoderConfigRecord* record,
                              uint8_t* output, uint32_t* output_size) {
  if (input_size == 0 || *output_size == 0) {
    *output_size = 0;
    return false;
  }
  const uint8_t width = converter.length_field_width;
  CHECK(width == 1 || width == 2 || width == 4);
  const uint32_t capacity = *output_size;
  uint8_t* out = output;
  const mp4::AvcDecoderConfigRecord* pending = record;
  uint32_t offset = 0;
  int count = 0;
  auto fail = [&] {
    *output_size = 0;
    return false;
  };
  while (offset < input_size) {
    ++count;
    if (input_size - offset < width) break;
    const uint32_t length = ReadLength(input + offset, width);
    offset += width;
    if (length == 0) break;
    if (length > input_size - offset) return fail();
    const uint8_t type = input[offset] & 0x1F;
    if (pending && (type != kAccessUnitDelimiter || count > 1)) {
      uint32_t left = capacity - static_cast<uint32_t>(out - output);
      if (!WriteParamSets(*pending, &out, &left)) return fail();
      pending = nullptr;
    }
    const bool zero_byte = converter.first_nal_in_access_unit || IsAccessUnitBoundary(type);
    const uint64_t needed =
        static_cast<uint64_t>(out - output) + 3 + length + (zero_byte ? 1 : 0);
    if (needed > capacity) return fail();
    if (zero_byte) {
      *out++ = 0;
      converter.first_nal_in_access_unit = false;
    }
    *out++ = 0;
    *out++ = 0;
    *out++ = 1;
    memcpy(out, input + offset, length);
    out += length;
    offset += length;
  }
  *output_size = static_cast<uint32_t>(out - output);
  return true;
}

bool WriteAnnexBParamSet(const std::vector<uint8_t>& set, uint8_t** out, uint32_t* left) {
  const size_t size = TrimmedSize(set);
  if (size == 0) return false;
  if (*left < 4 || *left - 4 < size) return false;
  uint8_t* at = *out;
  at[0] = 0;
  at[1] = 0;
  at[2] = 0;
  at[3] = 1;
  memcpy(at + 4, set.data(), size);
  *out = at + 4 + size;
  *left -= static_cast<uint32_t>(4 + size);
  return true;
}

bool H264PacketConverter::ConvertPacketToAnnexB(AVPacket* packet) {
  if (!packet || !packet->data || packet->size <= 0) return false;
  const mp4::AvcDecoderConfigRecord* record = nullptr;
  if (!configuration_processed_) {
    if (!parameters_ || !parameters_->extradata || parameters_->extradata_size < 1) return false;
    record_ = {};
    if (!record_.ParseRecord(parameters_->extradata, parameters_->extradata_size, nullptr))
      return false;
    if (record_.length_size != 1 && record_.length_size != 2 && record_.length_size != 4)
      return false;
    ConfigureAnnexBConverter(converter_, record_);
    record = &record_;
  }
  const uint32_t size =
      AnnexBOutputSize(converter_, packet->data, static_cast<uint32_t>(packet->size), record);
  if (size == 0) return false;
  AvPacketPtr converted(av_packet_alloc());
  if (!converted || av_new_packet(converted.get(), static_cast<int>(size)) < 0) return false;
  if (av_packet_copy_props(converted.get(), packet) < 0) return false;
  uint32_t written = size;
  const bool ok = ConvertNalStreamToAnnexB(converter_, packet->data,
                                           static_cast<uint32_t>(packet->size), record,
                                           converted->data, &written);
  if (!ok) return false;
  if (record) configuration_processed_ = true;
  converted->size = static_cast<int>(written);
  av_packet_unref(packet);
  av_packet_move_ref(packet, converted.get());
  return true;
}

}  // namespace media
