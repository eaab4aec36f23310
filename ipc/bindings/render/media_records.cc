#include "ipc/bindings/render/media_records.h"

#include <cstring>

namespace ipc::bindings::render {

void WritePickledStreamRecord(base::Pickle* pickle, const StreamRecord& record) {
  pickle->WriteInt32(record.stream_value);
  pickle->WriteInt32(record.stream_kind);
  pickle->WriteInt64(record.span.start_us);
  pickle->WriteInt64(record.span.duration_us);
  pickle->WriteInt32(record.picture.width);
  pickle->WriteInt32(record.picture.height);
  pickle->WriteInt64(record.picture.frame_count);
  pickle->WriteInt64(record.picture.byte_count);
}

bool ReadPickledStreamRecord(base::PickleIterator* it, StreamRecord* out) {
  int32_t kind = 0;
  if (!it->ReadInt32(&out->stream_value) || !it->ReadInt32(&kind) ||
      static_cast<uint32_t>(kind) > static_cast<uint32_t>(kMaxStreamKind)) {
    return false;
  }
  out->stream_kind = kind;
  if (!it->ReadInt64(&out->span.start_us) || !it->ReadInt64(&out->span.duration_us)) return false;
  StreamPicture& picture = out->picture;
  return it->ReadInt32(&picture.width) && it->ReadInt32(&picture.height) &&
         it->ReadInt64(&picture.frame_count) && it->ReadInt64(&picture.byte_count) &&
         picture.width >= 0 && picture.height >= 0 && picture.frame_count >= 0 &&
         picture.byte_count >= 0;
}

bool ReadPickledVideoCodec(base::PickleIterator* it, uint32_t* out) {
  int32_t value = 0;
  if (!it->ReadInt32(&value) || static_cast<uint32_t>(value) > kMaxVideoCodec) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

void WritePickledList(const std::vector<StreamRecord>& list, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t array = AllocateElementArray(m, list.size(), 8);
  fragment->offset = array;
  for (size_t i = 0; i < list.size(); ++i) {
    PayloadFragment element{m};
    SerializePickledRecord(list[i], &element);
    LinkPointer(m, array + 8 + static_cast<uint32_t>(i) * 8, element);
  }
}

bool ReadPickledList(const PayloadReader& r, uint64_t array, std::vector<StreamRecord>* list) {
  uint32_t count = 0;
  if (!r.Array(array, 8, &count)) return false;
  if (list->size() != count) {
    std::vector<StreamRecord> fresh(count);
    list->swap(fresh);
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &element)) return false;
    // A null element reaches the reader as an absent blob, which it refuses.
    if (!ReadPickledRecord(r, element, &(*list)[i])) return false;
  }
  return true;
}

void ClearStreamRecordList(std::vector<StreamRecord>* list, size_t new_end) {
  while (list->size() > new_end) list->pop_back();
}

bool AudioParametersRecord::IsValid() const {
  return channel_count >= 1 && channel_count <= 32 && sample_rate >= 3000 &&
         sample_rate <= 768000 && frames_per_buffer >= 1 && frames_per_buffer <= (1 << 20);
}

void WritePickle(const AudioParametersRecord& record, base::Pickle* pickle) {
  pickle->WriteInt32(record.format);
  pickle->WriteInt32(record.channel_layout);
  pickle->WriteInt32(record.sample_rate);
  pickle->WriteInt32(record.frames_per_buffer);
  pickle->WriteInt32(record.channel_count);
  pickle->WriteInt32(record.effects);
}

bool ReadPickle(base::PickleIterator* it, AudioParametersRecord* out) {
  AudioParametersRecord read;
  if (!it->ReadInt32(&read.format) || !it->ReadInt32(&read.channel_layout) ||
      !it->ReadInt32(&read.sample_rate) || !it->ReadInt32(&read.frames_per_buffer) ||
      !it->ReadInt32(&read.channel_count) || !it->ReadInt32(&read.effects) || !read.IsValid()) {
    return false;
  }
  *out = read;
  return true;
}

}  // namespace ipc::bindings::render
