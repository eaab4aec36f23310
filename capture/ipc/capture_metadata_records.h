// The payloads of the metadata sinks and of the player state listener: a record of four texts,
// image sources (a URL, a text and sizes) and the map of them by integer key, and the playback
// position.
//
// Wire forms:
//   TextQuadRecord        {40, 0}: +8 .. +32 pointers to text structs {16, 0; +8 byte array}.
//   ImageSourceRecord     {32, 0}: +8 URL struct {16, 0; +8 byte array}, +16 text struct, +24 array
//                         of pointers to size structs {16, 0; +8 i32 width, +12 i32 height}.
//   ImageSourceMap        {24, 0}: +8 i32 keys, +16 array of pointers to arrays of pointers to
//                         ImageSourceRecord; key i belongs to value i, written in ascending order.
//   MediaPositionPayload  {48, 13}: +8 f64 playback rate, +16 duration, +24 position, +32
//                         last-update time (time structs {16, 0; +8 i64 microseconds}), +40 bit 0
//                         end of media (from version 13; 40 bytes before).
#ifndef BRONTILE_CAPTURE_IPC_CAPTURE_METADATA_RECORDS_H_
#define BRONTILE_CAPTURE_IPC_CAPTURE_METADATA_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace capture {

struct TextQuadRecord {
  std::string text1;
  std::string text2;
  std::string text3;
  std::string text4;
  bool operator==(const TextQuadRecord&) const = default;
};
using OptionalTextQuad = std::optional<TextQuadRecord>;

struct ImageSourceRecord {
  std::string url;
  std::string text;
  std::vector<::ipc::bindings::Size> sizes;
  bool operator==(const ImageSourceRecord&) const = default;
};

// Sorted by key, one entry per key.
using ImageSourceMap = std::vector<std::pair<int32_t, std::vector<ImageSourceRecord>>>;

struct MediaPositionRecord {
  double playback_rate = 0.0;
  int64_t duration = 0;          // microseconds
  int64_t position = 0;          // microseconds, at the last update
  int64_t last_update_time = 0;  // microseconds on the monotonic clock
  bool end_of_media = false;
  bool operator==(const MediaPositionRecord&) const = default;
};
using OptionalMediaPosition = std::optional<MediaPositionRecord>;

inline constexpr uint32_t kMediaPositionVersion = 13;

// Struct writers (the fragment's offset is set to the struct) and readers of the struct at `at`.
void WriteTextQuad(const TextQuadRecord& texts, ::ipc::bindings::PayloadFragment* fragment);
bool ReadTextQuad(const ::ipc::bindings::PayloadReader& r, uint64_t at, TextQuadRecord* out);
void WriteImageSource(const ImageSourceRecord& record, ::ipc::bindings::PayloadFragment* fragment);
bool ReadImageSource(const ::ipc::bindings::PayloadReader& r, uint64_t at, ImageSourceRecord* out);
void SerializeMediaPosition(const MediaPositionRecord& position, ::ipc::bindings::PayloadFragment* fragment);
bool ReadMediaPosition(const ::ipc::bindings::PayloadReader& r, uint64_t at, MediaPositionRecord* out);

// The array of pointers to size structs behind the pointer field at `field`: resized to the wire
// count, a null element 0 x 0; a negative width or height refuses the whole list. A null array
// empties the list.
bool ReadSizeArray(const ::ipc::bindings::PayloadReader& r, uint64_t field, std::vector<::ipc::bindings::Size>* out);

// Behind the pointer field at `field` (the forms the generated bindings call):
// optional texts and positions (null: absent; absent is written as null), the image source of a
// fetch (null: a default record; always written) and the listener's position (null: the default record; always written).
bool ReadOptionalTextQuad(const ::ipc::bindings::PayloadReader& r, uint64_t field, OptionalTextQuad* out);
void WriteOptionalTextQuad(const OptionalTextQuad& texts, ::ipc::bindings::Message* m, uint32_t field);
bool ReadOptionalMediaPosition(const ::ipc::bindings::PayloadReader& r, uint64_t field, OptionalMediaPosition* out);
void WriteOptionalMediaPosition(const OptionalMediaPosition& position, ::ipc::bindings::Message* m, uint32_t field);
bool ReadMediaPositionRecord(const ::ipc::bindings::PayloadReader& r, uint64_t field, MediaPositionRecord* out);
void WriteMediaPositionRecord(const MediaPositionRecord& position, ::ipc::bindings::Message* m, uint32_t field);
bool ReadImageSourceRecord(const ::ipc::bindings::PayloadReader& r, uint64_t field, ImageSourceRecord* out);
void WriteImageSourceRecord(const ImageSourceRecord& record, ::ipc::bindings::Message* m, uint32_t field);
// The map struct at `at` (0, a null pointer: `*out` is left as it is). Keys and values are read
// first; only when both read is `*out` replaced, the pairs inserted in wire order with the first
// value of a repeated key kept. A failure leaves `*out` untouched.
bool ReadImageSourceMap(const ::ipc::bindings::PayloadReader& r, uint64_t at, ImageSourceMap* out);
// Keys in the vector's order (the map's ascending order). More than 0x1ffffffe entries, or
// records under one key, end the process.
void SerializeImageSourceMap(const ImageSourceMap& map, ::ipc::bindings::PayloadFragment* fragment);

}  // namespace capture

#endif  // BRONTILE_CAPTURE_IPC_CAPTURE_METADATA_RECORDS_H_
