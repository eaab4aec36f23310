#include "media/base/parsed_buffer.h"

#include "base/logging.h"

namespace media {

ParsedMediaBuffer::ParsedMediaBuffer(StreamType stream_type, int32_t track_id)
    : stream_type_(stream_type), track_id_(track_id) {}

ParsedMediaBuffer::~ParsedMediaBuffer() {
  // Release the chain one buffer at a time so that a long chain does not recurse.
  ParsedBufferRef next = std::move(preroll_);
  while (next && next.use_count() == 1) next = std::move(next->preroll_);
}

ParsedBufferRef ParsedMediaBuffer::Create(const uint8_t* data, size_t size, bool is_key_frame,
                                          StreamType stream_type, int32_t track_id) {
  ParsedBufferRef buffer(new ParsedMediaBuffer(stream_type, track_id));
  buffer->CopyBytes(data, size);
  if (data) buffer->set_duration(MediaTime::NoTime());
  if (is_key_frame) buffer->set_is_key_frame(true);
  return buffer;
}

void ParsedMediaBuffer::SetTimestamp(MediaTime timestamp) {
  for (ParsedMediaBuffer* b = this; b; b = b->preroll_.get()) b->set_timestamp(timestamp);
}

void ParsedMediaBuffer::SetDecodeTimestamp(MediaTime timestamp) {
  for (ParsedMediaBuffer* b = this; b; b = b->preroll_.get()) b->decode_timestamp_ = timestamp;
}

void ParsedMediaBuffer::SetConfigId(int32_t config_id) {
  for (ParsedMediaBuffer* b = this; b; b = b->preroll_.get()) b->config_id_ = config_id;
}

bool MergeBufferQueues(const BufferQueueMap& queues, ParsedBufferQueue& out) {
  struct Cursor {
    const ParsedBufferQueue* queue;
    size_t next = 0;
  };
  std::vector<Cursor> cursors;
  for (const auto& [id, queue] : queues)
    if (!queue.empty() && queue.front()->stream_type() == StreamType::kAudio)
      cursors.push_back({&queue});
  for (const auto& [id, queue] : queues)
    if (queue.empty() || queue.front()->stream_type() != StreamType::kAudio)
      cursors.push_back({&queue});

  MediaTime last = out.empty() ? MediaTime::NoTime() : out.back()->decode_timestamp();
  for (;;) {
    Cursor* chosen = nullptr;
    MediaTime lowest;
    for (Cursor& cursor : cursors) {
      if (cursor.next >= cursor.queue->size()) continue;
      const MediaTime dts = (*cursor.queue)[cursor.next]->decode_timestamp();
      if (!last.is_no_time() && dts < last) return false;
      if (!chosen || dts < lowest) {
        chosen = &cursor;
        lowest = dts;
      }
    }
    if (!chosen) return true;
    out.push_back((*chosen->queue)[chosen->next]);
    last = lowest;
    ++chosen->next;
  }
}

std::vector<SubsampleEntry> BuildSubsampleEntries(size_t sample_start, size_t sample_end,
                                                  const std::vector<ByteRange>& protected_ranges) {
  std::vector<SubsampleEntry> entries;
  if (protected_ranges.empty()) {
    if (sample_end > sample_start)
      entries.push_back({static_cast<uint32_t>(sample_end - sample_start), 0});
    return entries;
  }
  entries.resize(protected_ranges.size());
  size_t cursor = sample_start;
  for (size_t i = 0; i < protected_ranges.size(); ++i) {
    const ByteRange& range = protected_ranges[i];
    entries[i] = {static_cast<uint32_t>(range.start - cursor),
                  static_cast<uint32_t>(range.end - range.start)};
    cursor = range.end;
  }
  if (cursor < sample_end) entries.push_back({static_cast<uint32_t>(sample_end - cursor), 0});
  return entries;
}

}  // namespace media
