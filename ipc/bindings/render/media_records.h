// The media records the rendering-engine interfaces carry as legacy pickles: the stream record
// (a list of them travels as an array of pickled record structs), the audio parameters that a
// lookup reply carries as a blob, and the pickled enumerations of the media library.
//
// A blob is the pickled record struct of the runtime ({16, 0; +8 byte array holding the pickle's
// payload}); its reader never writes the message.
#ifndef BRONTILE_IPC_BINDINGS_RENDER_MEDIA_RECORDS_H_
#define BRONTILE_IPC_BINDINGS_RENDER_MEDIA_RECORDS_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "base/pickle.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings::render {

// The stream's time span in microseconds.
struct StreamTimeSpan {
  int64_t start_us = 0;
  int64_t duration_us = 0;
  bool operator==(const StreamTimeSpan&) const = default;
};

// The picture the stream carries.
struct StreamPicture {
  int32_t width = 0;
  int32_t height = 0;
  int64_t frame_count = 0;
  int64_t byte_count = 0;
  bool operator==(const StreamPicture&) const = default;
};

inline constexpr int32_t kMaxStreamKind = 3;

// A stream record: a value, its kind (0 to 3), its time span and its picture.
struct StreamRecord {
  int32_t stream_value = 0;
  int32_t stream_kind = 0;
  StreamTimeSpan span;
  StreamPicture picture;
  bool operator==(const StreamRecord&) const = default;
};

// Writes the value and the kind as pickled 32-bit values, then the span and the picture.
void WritePickledStreamRecord(base::Pickle* pickle, const StreamRecord& record);
// Reads them back: any value, a kind of 0 to 3 (else false), a picture whose sizes are not
// negative.
bool ReadPickledStreamRecord(base::PickleIterator* it, StreamRecord* out);

// What the generated pickled-record helpers call.
inline void WritePickle(const StreamRecord& record, base::Pickle* pickle) {
  WritePickledStreamRecord(pickle, record);
}
inline bool ReadPickle(base::PickleIterator* it, StreamRecord* out) {
  return ReadPickledStreamRecord(it, out);
}

// One pickled 32-bit value accepted only from 0 to 10 (an unsigned comparison).
inline constexpr uint32_t kMaxVideoCodec = 10;
bool ReadPickledVideoCodec(base::PickleIterator* it, uint32_t* out);

// A list of stream records as an array of pointers {8 * n + 8, n}, each to a pickled record
// struct. An empty list writes an array of count 0.
void WritePickledList(const std::vector<StreamRecord>& list, PayloadFragment* fragment);
// The array at `array`: a list whose size differs from the wire count is replaced by that many
// default records first (one of the right size is reused); then every element is read in order,
// a null element failing the read. The first failure returns false.
bool ReadPickledList(const PayloadReader& r, uint64_t array, std::vector<StreamRecord>* list);
// Drops the records from the end down to `new_end`.
void ClearStreamRecordList(std::vector<StreamRecord>* list, size_t new_end);

// The audio parameters a lookup answers with. Valid when its channel count is 1 to 32, its
// sample rate 3000 to 768000 and its buffer 1 to 1 << 20 frames.
struct AudioParametersRecord {
  int32_t format = 0;
  int32_t channel_layout = 0;
  int32_t channel_count = 0;
  int32_t sample_rate = 0;
  int32_t frames_per_buffer = 0;
  int32_t effects = 0;
  bool IsValid() const;
  bool operator==(const AudioParametersRecord&) const = default;
};
void WritePickle(const AudioParametersRecord& record, base::Pickle* pickle);
// False for a short pickle or parameters that are not valid.
bool ReadPickle(base::PickleIterator* it, AudioParametersRecord* out);

// The blob struct at `at` read into `out` through the record's pickle reader; false for an
// absent blob (at 0) or one the reader refuses.
template <typename T>
bool ReadNativeBlobStruct(const PayloadReader& r, uint64_t at, T* out) {
  return ReadPickledRecord(r, at, out);
}
// Writes `record` as a blob struct into `fragment`.
template <typename T>
void WriteNativeBlobStruct(const T& record, PayloadFragment* fragment) {
  SerializePickledRecord(record, fragment);
}

}  // namespace ipc::bindings::render

#endif  // BRONTILE_IPC_BINDINGS_RENDER_MEDIA_RECORDS_H_
