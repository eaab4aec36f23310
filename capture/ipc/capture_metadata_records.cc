#include "capture/ipc/capture_metadata_records.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "capture/ipc/array_readers.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"

namespace capture {

namespace wire = ::ipc::bindings;

namespace {

void LinkTextStruct(wire::Message* m, uint32_t field, const std::string& text) {
  wire::PayloadFragment f{m};
  wire::SerializeTextStruct(text, &f);
  wire::LinkPointer(m, field, f);
}

// A text struct behind `field`; null leaves the text empty.
bool ReadTextStructOrEmpty(const wire::PayloadReader& r, uint64_t field, std::string* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  out->clear();
  return t == 0 || wire::ReadTextStruct(r, field, out);
}

void WriteTime(wire::Message* m, uint32_t field, int64_t microseconds) {
  const uint32_t at = wire::AllocateBlock(m, 16);
  std::memcpy(m->data() + at + 8, &microseconds, 8);
  wire::LinkOffset(m, field, at);
}

// A time struct behind `field` into `*out`; null leaves it.
bool ReadTime(const wire::PayloadReader& r, uint64_t field, int64_t* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  if (t == 0) return true;
  if (!r.Struct(t, 16)) return false;
  *out = r.Get<int64_t>(t + 8);
  return true;
}

}  // namespace

void WriteTextQuad(const TextQuadRecord& texts, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 40);
  fragment->offset = at;
  LinkTextStruct(m, at + 8, texts.text1);
  LinkTextStruct(m, at + 16, texts.text2);
  LinkTextStruct(m, at + 24, texts.text3);
  LinkTextStruct(m, at + 32, texts.text4);
}

bool ReadTextQuad(const wire::PayloadReader& r, uint64_t at, TextQuadRecord* out) {
  return r.Struct(at, 40) && ReadTextStructOrEmpty(r, at + 8, &out->text1) &&
         ReadTextStructOrEmpty(r, at + 16, &out->text2) && ReadTextStructOrEmpty(r, at + 24, &out->text3) &&
         ReadTextStructOrEmpty(r, at + 32, &out->text4);
}

void WriteImageSource(const ImageSourceRecord& record, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 32);
  fragment->offset = at;
  // The URL struct has the text struct's layout; over-long texts end the process in the writer.
  LinkTextStruct(m, at + 8, record.url);
  LinkTextStruct(m, at + 16, record.text);
  const uint32_t sizes = wire::AllocateElementArray(m, record.sizes.size(), 8);
  wire::LinkOffset(m, at + 24, sizes);
  for (size_t i = 0; i < record.sizes.size(); ++i) {
    const uint32_t size = wire::AllocateBlock(m, 16);
    std::memcpy(m->data() + size + 8, &record.sizes[i].width, 4);
    std::memcpy(m->data() + size + 12, &record.sizes[i].height, 4);
    wire::LinkOffset(m, sizes + 8 + static_cast<uint32_t>(i) * 8, size);
  }
}

bool ReadSizeArray(const wire::PayloadReader& r, uint64_t field, std::vector<wire::Size>* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  if (t == 0) {
    out->clear();
    return true;
  }
  return ReadStructPointerArray<wire::Size>(r, t, out, [](const wire::PayloadReader& reader, uint64_t at, wire::Size* size) {
    if (!reader.Struct(at, 16)) return false;
    *size = {reader.Get<int32_t>(at + 8), reader.Get<int32_t>(at + 12)};
    return size->width >= 0 && size->height >= 0;
  });
}

bool ReadImageSource(const wire::PayloadReader& r, uint64_t at, ImageSourceRecord* out) {
  return r.Struct(at, 32) && ReadTextStructOrEmpty(r, at + 8, &out->url) &&
         ReadTextStructOrEmpty(r, at + 16, &out->text) && ReadSizeArray(r, at + 24, &out->sizes);
}

void SerializeMediaPosition(const MediaPositionRecord& position, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 48);
  std::memcpy(m->data() + at + 4, &kMediaPositionVersion, 4);
  fragment->offset = at;
  std::memcpy(m->data() + at + 8, &position.playback_rate, 8);
  WriteTime(m, at + 16, position.duration);
  WriteTime(m, at + 24, position.position);
  WriteTime(m, at + 32, position.last_update_time);
  wire::SetBit(m, at + 40, 0, position.end_of_media);
}

bool ReadMediaPosition(const wire::PayloadReader& r, uint64_t at, MediaPositionRecord* out) {
  if (!r.Has(at, 8)) return false;
  const uint32_t version = r.Get<uint32_t>(at + 4);
  if (!r.Struct(at, version >= kMediaPositionVersion ? 48 : 40)) return false;
  if (!ReadTime(r, at + 16, &out->duration) || !ReadTime(r, at + 24, &out->position) ||
      !ReadTime(r, at + 32, &out->last_update_time))
    return false;
  out->playback_rate = r.Get<double>(at + 8);
  out->end_of_media = version >= kMediaPositionVersion && (r.Get<uint8_t>(at + 40) & 1) != 0;
  return true;
}

bool ReadOptionalTextQuad(const wire::PayloadReader& r, uint64_t field, OptionalTextQuad* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  out->reset();
  return t == 0 || ReadTextQuad(r, t, &out->emplace());
}

void WriteOptionalTextQuad(const OptionalTextQuad& texts, wire::Message* m, uint32_t field) {
  if (!texts) return;
  wire::PayloadFragment f{m};
  WriteTextQuad(*texts, &f);
  wire::LinkPointer(m, field, f);
}

bool ReadOptionalMediaPosition(const wire::PayloadReader& r, uint64_t field, OptionalMediaPosition* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  out->reset();
  return t == 0 || ReadMediaPosition(r, t, &out->emplace());
}

void WriteOptionalMediaPosition(const OptionalMediaPosition& position, wire::Message* m, uint32_t field) {
  if (position) WriteMediaPositionRecord(*position, m, field);
}

bool ReadMediaPositionRecord(const wire::PayloadReader& r, uint64_t field, MediaPositionRecord* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  *out = MediaPositionRecord{};
  return t == 0 || ReadMediaPosition(r, t, out);
}

void WriteMediaPositionRecord(const MediaPositionRecord& position, wire::Message* m, uint32_t field) {
  wire::PayloadFragment f{m};
  SerializeMediaPosition(position, &f);
  wire::LinkPointer(m, field, f);
}

bool ReadImageSourceRecord(const wire::PayloadReader& r, uint64_t field, ImageSourceRecord* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  *out = ImageSourceRecord{};
  return t == 0 || ReadImageSource(r, t, out);
}

void WriteImageSourceRecord(const ImageSourceRecord& record, wire::Message* m, uint32_t field) {
  wire::PayloadFragment f{m};
  WriteImageSource(record, &f);
  wire::LinkPointer(m, field, f);
}

bool ReadImageSourceMap(const wire::PayloadReader& r, uint64_t map, ImageSourceMap* out) {
  if (map == 0) return true;
  if (!r.Struct(map, 24)) return false;
  std::vector<int32_t> keys;
  if (!wire::Read32BitArrayToVector2(r, map + 8, &keys)) return false;
  uint64_t values_at = 0;
  uint32_t n = 0;
  if (!r.Target(map + 16, &values_at)) return false;
  std::vector<std::vector<ImageSourceRecord>> values;
  if (values_at != 0) {
    if (!r.Array(values_at, 8, &n)) return false;
    values.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t list = 0;
      if (!r.Target(values_at + 8 + uint64_t{i} * 8, &list)) return false;
      if (list != 0 && !ReadStructPointerArray<ImageSourceRecord>(r, list, &values[i], ReadImageSource)) return false;
    }
  }
  // The validator holds the counts equal; a reader that runs without it refuses a mismatch.
  if (keys.size() != values.size()) return false;
  out->clear();
  for (size_t i = 0; i < keys.size(); ++i) {
    auto place = std::lower_bound(out->begin(), out->end(), keys[i],
                                  [](const auto& entry, int32_t key) { return entry.first < key; });
    if (place != out->end() && place->first == keys[i]) continue;  // the earlier value stays
    out->emplace(place, keys[i], std::move(values[i]));
  }
  return true;
}

void SerializeImageSourceMap(const ImageSourceMap& map, wire::PayloadFragment* fragment) {
  CHECK(map.size() <= 0x1ffffffe) << "an image source map of " << map.size();
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 24);
  fragment->offset = at;
  const uint32_t keys = wire::AllocateElementArray(m, map.size(), 4);
  wire::LinkOffset(m, at + 8, keys);
  for (size_t i = 0; i < map.size(); ++i)
    std::memcpy(m->data() + keys + 8 + i * 4, &map[i].first, 4);
  const uint32_t values = wire::AllocateElementArray(m, map.size(), 8);
  wire::LinkOffset(m, at + 16, values);
  for (size_t i = 0; i < map.size(); ++i) {
    const std::vector<ImageSourceRecord>& records = map[i].second;
    CHECK(records.size() <= 0x1ffffffe) << "an image source list of " << records.size();
    const uint32_t list = wire::AllocateElementArray(m, records.size(), 8);
    wire::LinkOffset(m, values + 8 + static_cast<uint32_t>(i) * 8, list);
    for (size_t j = 0; j < records.size(); ++j) {
      wire::PayloadFragment f{m};
      WriteImageSource(records[j], &f);
      wire::LinkPointer(m, list + 8 + static_cast<uint32_t>(j) * 8, f);
    }
  }
}

}  // namespace capture
