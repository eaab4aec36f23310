/*
 * Decodes the fixed headers at the start of MPEG audio and ADTS frames into frame size, sample
 * rate, channel layout and sample count. Both frame parsers share one return convention: 0 asks
 * for more bytes, -1 rejects the header, and a positive value is the number of header bytes
 * recognised. The MPEG path and the yes/no check run through the same field validation, so they
 * accept the same headers. Rejections are logged against a counter owned by the caller, which caps
 * how many messages are written.
 */
#include "media/parsers/mpeg/mpeg_audio_header.h"

#include <cstring>

#include "media/base/bit_reader.h"

namespace media {

const char kMpegAudioSuppressedNotice[] =
    "(further messages of this kind are suppressed for this parser.) ";
// 64 characters plus the terminating zero; the trailing space separates the notice from the
// message that follows it.
static_assert(sizeof(kMpegAudioSuppressedNotice) == 65);

namespace {

constexpr uint64_t kMaxLimitedMessages = 5;

// kbit/s by bitrate index and column: MPEG-1 Layer I, II, III; MPEG-2/2.5 Layer I; MPEG-2/2.5
// Layers II and III.
constexpr int kBitrates[16][5] = {
    {0, 0, 0, 0, 0},           {32, 32, 32, 32, 8},       {64, 48, 40, 48, 16},
    {96, 56, 48, 56, 24},      {128, 64, 56, 64, 32},     {160, 80, 64, 80, 40},
    {192, 96, 80, 96, 48},     {224, 112, 96, 112, 56},   {256, 128, 112, 128, 64},
    {288, 160, 128, 144, 80},  {320, 192, 160, 160, 96},  {352, 224, 192, 176, 112},
    {384, 256, 224, 192, 128}, {416, 320, 256, 224, 144}, {448, 384, 320, 256, 160},
    {0, 0, 0, 0, 0},
};

// Hz by sample-rate index and version field (MPEG-2.5, reserved, MPEG-2, MPEG-1).
constexpr int kSampleRates[4][4] = {
    {11025, 0, 22050, 44100}, {12000, 0, 24000, 48000}, {8000, 0, 16000, 32000}, {0, 0, 0, 0}};

// Expects a version and layer that already passed the header check, since the reserved values
// would also land in some column. The MPEG-2 and MPEG-2.5 versions share columns 3 and 4.
int BitrateColumn(int version, int layer) {
  if (version == kMpegVersion1) return layer == kMpegLayer1 ? 0 : layer == kMpegLayer2 ? 1 : 2;
  return layer == kMpegLayer1 ? 3 : 4;
}

// Counts a limited message; true when it may be written.
bool TakeMessage(MediaEventLog* log, uint64_t* counter) {
  // A null log or counter turns logging off, and the counter then stays unchanged.
  if (!log || !counter || *counter >= kMaxLimitedMessages) return false;
  ++*counter;
  return true;
}

// Must run after TakeMessage has counted the message: the fifth one raises the counter from 4 to
// 5, so it alone carries the notice, and later ones are not written.
const char* Notice(const uint64_t* counter) {
  return *counter == kMaxLimitedMessages ? kMpegAudioSuppressedNotice : "";
}

// ADTS channel layouts by channel_configuration (0: defined by the stream's own elements).
constexpr ChannelLayout kAdtsChannelLayouts[8] = {
    ChannelLayout::kUnsupported, ChannelLayout::kMono, ChannelLayout::kStereo,
    ChannelLayout::kSurround,    ChannelLayout::k4_0,  ChannelLayout::k5_0,
    ChannelLayout::k5_1,         ChannelLayout::k7_1Wide};
constexpr int kAdtsSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};

}  // namespace

// Needs four readable bytes at `data`. `header` is written only on success and may be null when
// just the verdict is wanted.
bool ParseMpegAudioHeader(MediaEventLog* log, uint64_t* counter, const uint8_t* data,
                          MpegAudioFrameHeader* header) {
  // The fields below add up to exactly 32 bits, the four bytes given to the reader, which is why
  // the individual reads are not checked.
  MediaBitReader reader(data, 4);
  int sync = 0, version = 0, layer = 0, protection = 0, bitrate_index = 0, rate_index = 0,
      padding = 0, private_bit = 0, channel_mode = 0, rest = 0;
  reader.ReadBits(11, &sync);
  reader.ReadBits(2, &version);
  reader.ReadBits(2, &layer);
  reader.ReadBits(1, &protection);
  reader.ReadBits(4, &bitrate_index);
  reader.ReadBits(2, &rate_index);
  reader.ReadBits(1, &padding);
  reader.ReadBits(1, &private_bit);
  reader.ReadBits(2, &channel_mode);
  reader.ReadBits(6, &rest);

  // Version 1 and layer 0 are reserved codes. Bitrate index 0 means a free-format stream, whose
  // frame size can't be computed from the table, so it is refused along with the forbidden index
  // 15.
  if (sync != 0x7FF || version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 ||
      rate_index == 3) {
    if (TakeMessage(log, counter)) {
      MEDIA_LOG(kDebug, log) << Notice(counter) << "Invalid MPEG audio header" << std::hex
                             << " sync = " << sync << " version = " << version
                             << " layer = " << layer << " bitrate index = " << bitrate_index
                             << " sample rate index = " << rate_index
                             << " channel mode = " << channel_mode;
    }
    return false;
  }
  const int bitrate = kBitrates[bitrate_index][BitrateColumn(version, layer)];
  if (bitrate == 0) {
    if (TakeMessage(log, counter)) {
      MEDIA_LOG(kDebug, log) << Notice(counter) << "Invalid bitrate value" << std::hex
                             << " version=" << version << " layer=" << layer
                             << " bitrate index=" << bitrate_index;
    }
    return false;
  }
  const int sample_rate = kSampleRates[rate_index][version];
  if (sample_rate == 0) {
    if (TakeMessage(log, counter)) {
      MEDIA_LOG(kDebug, log) << Notice(counter) << "Invalid sample rate value" << std::hex
                             << " version=" << version << " sample rate index=" << rate_index;
    }
    return false;
  }
  if (!header) return true;

  int sample_count = 0;
  int frame_size = 0;
  if (layer == kMpegLayer1) {
    sample_count = 384;
    frame_size = (bitrate * 12000 / sample_rate) * 4 + (padding ? 4 : 0);
  } else {
    sample_count = layer == kMpegLayer2 || version == kMpegVersion1 ? 1152 : 576;
    // The bitrate is in kbit/s, hence the factor 1000, and samples / 8 turns bits into bytes.
    // MPEG-1 Layer III at 128 kbit/s and 44100 Hz gives 128 * 144 * 1000 / 44100 = 417 bytes, or
    // 418 with padding.
    frame_size = bitrate * (sample_count / 8) * 1000 / sample_rate + (padding ? 1 : 0);
  }
  header->version = version;
  header->layer = layer;
  header->frame_size = frame_size;
  header->sample_rate = sample_rate;
  header->channel_mode = channel_mode;
  // Mode 3 is single channel; stereo, joint stereo and dual channel all count as two channels.
  header->channel_layout = channel_mode == 3 ? ChannelLayout::kMono : ChannelLayout::kStereo;
  header->sample_count = sample_count;
  return true;
}

// `info` is untouched when fewer than four bytes are available or the header is invalid, but it is
// already filled when 0 is returned later for a tag that is not fully available.
int32_t ParseMpeg1FrameHeader(MediaEventLog* log, uint64_t* counter, const uint8_t* data,
                              int size, AudioFrameInfo* info) {
  if (size < 4) return 0;
  MpegAudioFrameHeader header;
  if (!ParseMpegAudioHeader(log, counter, data, &header)) return -1;
  info->frame_size = header.frame_size;
  info->sample_rate = header.sample_rate;
  info->channel_layout = header.channel_layout;
  info->sample_count = header.sample_count;
  info->metadata_frame = false;
  if (header.layer != kMpegLayer3) return 4;

  const bool single = header.channel_mode == 3;
  // Layer III side information sits between the header and the place where a Xing or Info tag
  // would be, and its length depends on version and channel count.
  const int side_info = header.version == kMpegVersion1 ? (single ? 17 : 32) : (single ? 9 : 17);
  // A frame too short to hold header, side information and a 4-byte tag can't be a metadata frame.
  // Testing this before the available size avoids waiting for bytes beyond the frame. For MPEG-1
  // stereo the limit is 32 + 8 = 40 bytes.
  if (header.frame_size < side_info + 8) return 4;
  if (size < 4 + side_info + 4) return 0;
  const uint8_t* tag = data + 4 + side_info;
  if (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0) {
    MEDIA_LOG(kDebug, log) << "Metadata frame found.";
    info->metadata_frame = true;
    // The count covers the tag too, for example 4 + 17 + 4 = 25 for MPEG-1 mono.
    return 4 + side_info + 4;
  }
  return 4;
}

int32_t ParseAdtsFrameHeader(MediaEventLog* log, uint64_t* counter, const uint8_t* data, int size,
                             AudioFrameInfo* info) {
  if (size < 7) return 0;
  MediaBitReader reader(data, size);
  int sync = 0, id = 0, layer = 0, protection_absent = 0, profile = 0, rate_index = 0,
      private_bit = 0, channel_config = 0, ignored = 0, frame_length = 0, fullness = 0,
      blocks = 0, crc = 0;
  // These fields take 56 bits, the 7 bytes checked above; the chain stops at the first failed
  // read.
  bool ok = reader.ReadBits(12, &sync) && reader.ReadBits(1, &id) && reader.ReadBits(2, &layer) &&
            reader.ReadBits(1, &protection_absent) && reader.ReadBits(2, &profile) &&
            reader.ReadBits(4, &rate_index) && reader.ReadBits(1, &private_bit) &&
            reader.ReadBits(3, &channel_config) && reader.ReadBits(4, &ignored) &&
            reader.ReadBits(13, &frame_length) && reader.ReadBits(11, &fullness) &&
            reader.ReadBits(2, &blocks);
  // The 16-bit CRC is present only when protection_absent is 0 and makes the header 9 bytes long.
  // It is read past, not verified.
  if (ok && !protection_absent) ok = reader.ReadBits(16, &crc);
  if (!ok) return -1;
  const int header_size = static_cast<int>(reader.bits_read() / 8);
  // frame_length counts the header itself, so a smaller value is contradictory. Rate indices 13 to
  // 15 have no table entry, while channel configuration 0 passes and yields kUnsupported.
  if (sync != 0xFFF || layer != 0 || frame_length < header_size ||
      rate_index >= static_cast<int>(std::size(kAdtsSampleRates)) ||
      channel_config >= static_cast<int>(std::size(kAdtsChannelLayouts))) {
    if (TakeMessage(log, counter)) {
      MEDIA_LOG(kDebug, log) << Notice(counter) << "Bad ADTS frame header" << std::hex
                             << " sync = " << sync << " version = " << id << " layer = " << layer
                             << " sample rate index = " << rate_index
                             << " channel config index = " << channel_config;
    }
    return -1;
  }
  info->frame_size = frame_length;
  info->sample_rate = kAdtsSampleRates[rate_index];
  // The field stores the number of raw data blocks minus one, so 0 means 1024 samples and 3 means
  // 4096.
  info->sample_count = (blocks + 1) * 1024;
  info->channel_layout = kAdtsChannelLayouts[channel_config];
  info->metadata_frame = false;
  const int object_type = profile + 1;
  // Packs a two-byte AudioSpecificConfig: 5 bits object type, 4 bits rate index split across the
  // bytes, 4 bits channel configuration, 3 zero bits. Profile 1, rate index 4 and 2 channels give
  // 0x12 0x10. The bytes are appended, so extra_data must be empty on entry to hold just these
  // two.
  info->extra_data.push_back(static_cast<uint8_t>((object_type << 3) | (rate_index >> 1)));
  info->extra_data.push_back(static_cast<uint8_t>(((rate_index & 1) << 7) | (channel_config << 3)));
  return header_size;
}

// Needs four readable bytes; the null counter and log keep probing silent and leave the message
// allowance unspent.
bool IsMpegAudioFrameHeader(const uint8_t* data) {
  return ParseMpegAudioHeader(nullptr, nullptr, data, nullptr);
}

}  // namespace media
