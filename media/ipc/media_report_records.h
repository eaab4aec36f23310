// Native records of the decoder, frame-sink, encoder-profile and playback-report interfaces, with
// their writers and readers. Wire layouts (rows in ipc/bindings/defs/media/video_decoding.toml and
// playback_reports.toml):
//   pipeline info {48, 0; +8 .. +36 eight native enum fields, +40 natural size*};
//   playback list {16, 0; +8 keys as native enum fields 0..67, i32 array};
//   encoder profile {56, 0; +8 profile, +12 u32 first, +16 min size*, +24 max size*, +32 u32
//     second, +36 bit 0 flag, +40 flag set i32 array (wire values 1..3), +48 modes i32 array
//     (wire values 1..9)};
//   decoder support {40, 0; +8 min profile, +12 max profile, +16 min size*, +24 max size*, +32 bits
//     0 and 1 the two flags};
//   video configuration query {40, 0; +8 profile, +12 bit 0 flag, +16 size* or null, +24 f64 frame
//     rate, +32 text*};
//   token with id {24, 0; +8 token* or null, +16 i32 id};
//   status holder {16, 0; +8 the status data or null} around value_records.h's status struct.
// Readers bound every offset themselves and fail on what they cannot convert.
#ifndef BRONTILE_MEDIA_IPC_MEDIA_REPORT_RECORDS_H_
#define BRONTILE_MEDIA_IPC_MEDIA_REPORT_RECORDS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "media/base/media_status.h"
#include "media/base/video_color.h"
#include "media/ipc/value_records.h"

namespace media {

// ---- shared field readers ----

// The native enum field at `at` accepted from `lo` to `hi`.
bool ReadNativeEnumInRange(const ::ipc::bindings::PayloadReader& r, uint64_t at, int32_t lo,
                           int32_t hi, int32_t* out);
// The size struct the pointer field at `field` designates: absent leaves `*width` and `*height`
// as they are; a negative side refuses.
bool ReadOptionalSize(const ::ipc::bindings::PayloadReader& r, uint64_t field, int32_t* width,
                      int32_t* height);
// The struct the pointer field at `field` designates, 0 for null; false when it leads outside the
// message or to a struct smaller than `size`.
bool OptionalStructAt(const ::ipc::bindings::PayloadReader& r, uint64_t field, uint32_t size,
                      uint64_t* at);

// ---- playback reports ----

struct PlaybackPipelineInfo {
  int32_t first_kind = 0;    // 0..21
  int32_t video_codec = 0;   // 0..10
  int32_t second_kind = 0;   // 0..1
  int32_t profile = 0;       // -1..51
  int32_t third_kind = 0;    // 0..9
  int32_t decoder_kind = 0;  // 0..19
  int32_t fourth_kind = 0;   // 0..2
  int32_t fifth_kind = 0;    // 0..2
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PlaybackPipelineInfo&) const = default;
};
void SerializePlaybackPipelineInfo(PlaybackPipelineInfo& info,
                                   ::ipc::bindings::PayloadFragment* fragment);
// `*out` takes the (zeroed, then filled) record also when refused: a kind outside its range or
// a negative natural size.
bool ReadPlaybackPipelineInfo(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                              std::unique_ptr<PlaybackPipelineInfo>* out);

inline constexpr int32_t kMaxPlaybackReportKey = 67;
struct PlaybackList {
  std::vector<int32_t> keys;
  bool operator==(const PlaybackList&) const = default;
};
void SerializePlaybackList(PlaybackList& list, ::ipc::bindings::PayloadFragment* fragment);
bool ReadPlaybackList(const ::ipc::bindings::PayloadReader& r, uint64_t at, PlaybackList* out);
bool ReadPlaybackListField(const ::ipc::bindings::PayloadReader& r, uint64_t field,
                           PlaybackList* out);
// An i32 array of keys at `array` (0: empty): resized to the count, each key 0..67.
bool ReadPlaybackKeyArray(const ::ipc::bindings::PayloadReader& r, uint64_t array,
                          std::vector<int32_t>* out);

// ---- media statuses as the decoder's replies carry them ----

inline void SerializeMediaStatusData(MediaStatusData& status,
                                     ::ipc::bindings::PayloadFragment* fragment) {
  SerializeMediaStatusPayload(status, fragment);
}
inline bool ReadMediaStatusData(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                                std::unique_ptr<MediaStatusData>* out) {
  return ReadMediaStatusPayload(r, at, out);
}
// No status is success. The holder struct is always written, its data pointer null for none.
using OptionalMediaStatus = std::unique_ptr<MediaStatusData>;
void WriteOptionalMediaStatus(OptionalMediaStatus& status, ::ipc::bindings::Message* m,
                              uint32_t field);
// A null holder or a null data pointer reads as no status.
bool ReadOptionalMediaStatus(const ::ipc::bindings::PayloadReader& r, uint64_t field,
                             OptionalMediaStatus* out);

// ---- encoder profiles ----

// Flag-set bits and the nine mode values.
inline constexpr uint8_t kEncoderFlagA = 1;
inline constexpr uint8_t kEncoderFlagB = 2;
inline constexpr uint8_t kEncoderFlagC = 4;
struct EncoderProfileRange {
  int32_t profile = -1;
  int32_t min_width = 0;
  int32_t min_height = 0;
  int32_t max_width = 0;
  int32_t max_height = 0;
  uint32_t first_number = 0;
  uint32_t second_number = 0;
  uint8_t flag_set = 0;
  std::vector<int32_t> modes;  // each 0, 1, 2, 24, 25, 27, 29, 30 or 32
  bool flag = false;
  bool operator==(const EncoderProfileRange&) const = default;
};
using EncoderProfileRangeList = std::vector<EncoderProfileRange>;
// More than 0x1ffffffe profiles, a mode outside the nine values or 0x3ffffffe modes end the
// process.
void SerializeEncoderProfileRangeList(EncoderProfileRangeList& list,
                                      ::ipc::bindings::PayloadFragment* fragment);
// A null array is an empty list; the first refused element refuses the list.
bool ReadEncoderProfileRangeListField(const ::ipc::bindings::PayloadReader& r, uint64_t field,
                                      EncoderProfileRangeList* out);
bool ReadEncoderProfileRange(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                             EncoderProfileRange* out);

// ---- decoder support ----

struct DecoderSupportRange {
  int32_t profile_min = -1;
  int32_t profile_max = -1;
  int32_t min_width = 0;
  int32_t min_height = 0;
  int32_t max_width = 0;
  int32_t max_height = 0;
  bool first_flag = false;
  bool second_flag = false;
  bool operator==(const DecoderSupportRange&) const = default;
};
using DecoderSupportRangeList = std::vector<DecoderSupportRange>;
// More than 0x1ffffffe ranges end the process.
void SerializeDecoderSupportRangeList(DecoderSupportRangeList& list,
                                      ::ipc::bindings::PayloadFragment* fragment);
bool ReadDecoderSupportRangeListField(const ::ipc::bindings::PayloadReader& r, uint64_t field,
                                      DecoderSupportRangeList* out);

// ---- video configuration queries ----

struct VideoConfigQueryRecord {
  int32_t profile = 0;
  int32_t width = 0;
  int32_t height = 0;
  double frame_rate = 0;
  std::string text;
  bool flag = false;
  bool operator==(const VideoConfigQueryRecord&) const = default;
};
void SerializeVideoConfigQueryRecord(VideoConfigQueryRecord& record,
                                     ::ipc::bindings::PayloadFragment* fragment);
// `*out` takes the new record also when refused (a profile outside -1..51, a negative size, a
// refused text); an absent size leaves width and height 0.
bool ReadVideoConfigQueryRecord(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                                std::unique_ptr<VideoConfigQueryRecord>* out);

// ---- the decoder's channel settings ----

struct TokenWithId {
  ::ipc::bindings::Token128 token;  // zero when absent
  int32_t id = 0;
  bool operator==(const TokenWithId&) const = default;
};
void SerializeTokenWithId(TokenWithId& record, ::ipc::bindings::PayloadFragment* fragment);
bool ReadTokenWithId(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                     std::unique_ptr<TokenWithId>* out);

// A colour space held by value: absent reads as the all-zero colour space.
void SerializeVideoColorSpace(const VideoColorSpace& color_space,
                              ::ipc::bindings::PayloadFragment* fragment);
bool ReadVideoColorSpace(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                         VideoColorSpace* out);

// ---- the frame sink's mode ----

// The frame sink's modes: their wire values are their own.
enum class FrameSinkMode : int32_t { kDirect = 0, kQueued = 1, kDropping = 2 };
// Refuses a wire value that is no mode.
bool ConvertSinkMode(int32_t wire, FrameSinkMode* out);

}  // namespace media

namespace ipc::bindings {
// The converters the generated frame sink calls.
uint32_t SinkModeToWire(int32_t mode);
bool SinkModeFromWire(uint32_t wire, int32_t* mode);
}  // namespace ipc::bindings

#endif  // BRONTILE_MEDIA_IPC_MEDIA_REPORT_RECORDS_H_
