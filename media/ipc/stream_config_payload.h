// A video stream's configuration and one encoded buffer's metadata as the decoder interfaces carry
// them, with the small records beside them.
//
// Wire forms (rows in ipc/bindings/defs/media/video_stream_config.toml):
//   configuration {88, 0; +8 codec and +12 profile as native enum fields, +16 u32 level, +20 bit 0
//     alpha (set for alpha mode 0), +24 transformation*, +32 coded size*, +40 visible rect*, +48
//     natural size*, +56 extra data bytes*, +64 encryption scheme as a native enum field, +72 colour
//     description*, +80 HDR metadata* or null};
//   colour description {24, 0; +8 primaries, +12 transfer, +16 matrix, +20 range, each a native
//     enum field of the one-byte member};
//   eight values {40, 0; +8 .. +36 eight i32};
//   media buffer {64, 0}: value_records.h's WriteMediaBuffer.
// Readers bound every offset themselves.
#ifndef BRONTILE_MEDIA_IPC_STREAM_CONFIG_PAYLOAD_H_
#define BRONTILE_MEDIA_IPC_STREAM_CONFIG_PAYLOAD_H_

#include <array>
#include <cstdint>
#include <memory>

#include "ipc/bindings/runtime/values.h"
#include "media/base/encoded_buffer.h"
#include "media/base/video_stream_config.h"
#include "media/frames/video_frame.h"
#include "media/ipc/value_records.h"

namespace media {

// The 88-byte configuration struct. A rotation other than 0, 90, 180 or 270 ends the process.
void SerializeVideoStreamConfig(const VideoStreamConfig& config,
                                ::ipc::bindings::PayloadFragment* fragment);
void SerializeColorDescription(const VideoColorDescription& color,
                               ::ipc::bindings::PayloadFragment* fragment);
void SerializeInt32Octet(const std::array<int32_t, 8>& values,
                         ::ipc::bindings::PayloadFragment* fragment);

// The configuration struct at `at` into `*config`. Every field is read into `*config` first; the
// result is false on a refused field (codec outside 0 to 10, profile outside -1 to 51, rotation
// code above 3, a negative size, an encryption scheme above 2, refused HDR metadata) and also
// when the configuration read is not valid (VideoStreamConfig::IsValid).
bool ReadVideoStreamConfig(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                           VideoStreamConfig* config);
// The pointer field at `field`: null leaves the default configuration, which is not valid.
bool ReadVideoStreamConfigField(const ::ipc::bindings::PayloadReader& r, uint64_t field,
                                VideoStreamConfig* config);

// The media buffer struct at `at`: `*out` takes the new record in every case (the one it held is
// destroyed), partly read when the result is false.
bool ReadMediaBuffer(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                     std::unique_ptr<MediaBufferRecord>* out);
// The media buffer struct behind the nullable pointer field at `field`: null destroys the record
// `*out` held, leaves it empty and succeeds; otherwise ReadMediaBuffer's result.
bool ReadOptionalMediaBuffer(const ::ipc::bindings::PayloadReader& r, uint64_t field,
                             std::unique_ptr<MediaBufferRecord>* out);
// An array of nullable pointers {8 + 8n, n} to media buffer structs at `array` (0 reads as
// empty): a vector of another size is replaced by n empty slots first; each element is read as
// ReadOptionalMediaBuffer reads it (a null one empties its slot), and the first refusal fails the
// read, the slots before it read.
bool ReadOptionalMediaBufferArray(const ::ipc::bindings::PayloadReader& r, uint64_t array,
                                  std::vector<std::unique_ptr<MediaBufferRecord>>* out);
// The decryption parameters at `at` (WriteDecryptConfig's struct): a scheme above 2, a refused
// byte array, subsample or pattern refuses.
bool ReadDecryptConfigPayload(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                              std::unique_ptr<SampleDecryptConfig>* out);
// The side data at `at` (WriteSideData's struct); null arrays read as empty.
bool ReadSideDataPayload(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                         std::unique_ptr<EncodedBufferSideData>* out);

// The forms the generated bindings call: the record behind a required pointer.
inline void SerializeMediaBufferRecord(MediaBufferRecord& record,
                                       ::ipc::bindings::PayloadFragment* fragment) {
  WriteMediaBuffer(&record, fragment);
}
inline bool ReadMediaBufferRecord(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                                  std::unique_ptr<MediaBufferRecord>* out) {
  return ReadMediaBuffer(r, at, out);
}

// A frame behind a nullable pointer, as the frame sink carries it: a null frame is a null
// pointer and reads back as a null frame; a frame the reader refuses fails the read.
void SerializeVideoFrameRef(VideoFrameRef& frame, ::ipc::bindings::PayloadFragment* fragment);
bool ReadVideoFrameRefField(const ::ipc::bindings::PayloadReader& r, uint64_t field,
                            VideoFrameRef* frame);

}  // namespace media

#endif  // BRONTILE_MEDIA_IPC_STREAM_CONFIG_PAYLOAD_H_
