#include "media/ipc/video_frame_payload.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/response_records.h"
#include "media/ipc/color_space_payload.h"
#include "media/ipc/media_fields.h"

namespace media {
namespace {

using ::ipc::bindings::AllocateBlock;
using ::ipc::bindings::AllocateElementArray;
using ::ipc::bindings::LinkPointer;
using ::ipc::bindings::Message;
using ::ipc::bindings::PayloadFragment;

constexpr uint32_t kUnionSize = 16;
constexpr uint32_t kTextureFrameDataSize = 24;
constexpr uint32_t kTextureHolderSize = 32;
constexpr uint32_t kConversionInfoSize = 40;
constexpr uint32_t kHdrMetadataSize = 24;
constexpr uint32_t kMasteringDisplaySize = 48;
constexpr uint32_t kContentLightLevelSize = 16;

template <typename T>
void Put(Message* m, uint32_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

// Writes a nested struct with `write` and stores its pointer at `field`.
template <typename Write>
void Nest(Message* m, uint32_t field, Write write) {
  PayloadFragment nested{m};
  write(&nested);
  LinkPointer(m, field, nested);
}

}  // namespace

int32_t WireFrameOriginKind(const VideoFrame& frame) {
  const uint8_t kind = InnermostVideoFrame(frame).texture_format_kind();
  return kind <= 1 ? kind : 2;
}

std::unique_ptr<VideoFrameDataValue> MakeVideoFrameData(const VideoFrame& frame) {
  auto value = std::make_unique<VideoFrameDataValue>();
  if (frame.metadata().end_of_stream) {
    value->kind = VideoFrameDataKind::kEndOfStream;
    return value;
  }
  if (!VideoFrameHasTextures(frame)) return nullptr;
  value->kind = VideoFrameDataKind::kTextures;
  value->textures.holders.resize(kMaxVideoPlanes);
  for (int i = 0; i < kMaxVideoPlanes; ++i) {
    value->textures.holders[i] = GetVideoFrameTextureHolder(frame, i);
  }
  return value;
}

void SerializeTextureHolder(const TextureHolder& holder, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kTextureHolderSize);
  fragment->offset = at;
  if (!holder.IsEmpty()) {
    ::ipc::bindings::Token128 name;
    std::memcpy(&name.high, holder.name.data(), 8);
    std::memcpy(&name.low, holder.name.data() + 8, 8);
    Nest(m, at + 8, [&](PayloadFragment* f) { ::ipc::bindings::SerializeToken128(name, f); });
  }
  if (holder.sync_token.HasData()) {
    ::ipc::bindings::FenceToken token;
    token.verified = holder.sync_token.verified_flush;
    token.name_space = holder.sync_token.kind;
    token.command_stream_id = holder.sync_token.command_buffer_id;
    token.release_count = holder.sync_token.release_count;
    Nest(m, at + 16, [&](PayloadFragment* f) { ::ipc::bindings::SerializeFenceToken(token, f); });
  }
  Put<uint32_t>(m, at + 24, holder.texture_target);
}

void SerializeTextureConversionInfo(const TextureConversionInfo& info, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kConversionInfoSize);
  Put<int32_t>(m, at + 8, info.a);
  Put<int32_t>(m, at + 12, info.b);
  Put<uint64_t>(m, at + 16, info.c);
  Put<int32_t>(m, at + 24, info.d);
  Put<int32_t>(m, at + 28, info.e);
  Put<int32_t>(m, at + 32, info.f);
  Put<int32_t>(m, at + 36, info.g);
  fragment->offset = at;
}

void SerializeTextureFrameData(const TextureFrameDataValue& value, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kTextureFrameDataSize);
  fragment->offset = at;
  const uint32_t array = AllocateElementArray(m, value.holders.size(), 8);
  LinkPointer(m, at + 8, {m, array});
  for (size_t i = 0; i < value.holders.size(); ++i) {
    Nest(m, static_cast<uint32_t>(array + 8 + i * 8),
         [&](PayloadFragment* f) { SerializeTextureHolder(value.holders[i], f); });
  }
  if (value.conversion) {
    Nest(m, at + 16,
         [&](PayloadFragment* f) { SerializeTextureConversionInfo(*value.conversion, f); });
  }
}

void SerializeFrameDataUnion(const VideoFrameDataValue* value, PayloadFragment* fragment,
                             bool inlined) {
  Message* m = fragment->message;
  if (!value) return;  // An inlined union is already 16 zero bytes: a null union.
  if (!inlined) fragment->offset = m->Allocate(kUnionSize);
  const auto at = static_cast<uint32_t>(fragment->offset);
  Put<uint32_t>(m, at, kUnionSize);
  Put<uint32_t>(m, at + 4, static_cast<uint32_t>(value->kind));
  PayloadFragment alternative{m};
  switch (value->kind) {
    case VideoFrameDataKind::kEndOfStream:
      if (value->has_end_of_stream_record) alternative.offset = AllocateBlock(m, 8);
      break;
    case VideoFrameDataKind::kTextures:
      SerializeTextureFrameData(value->textures, &alternative);
      break;
    case VideoFrameDataKind::kSharedMemory:
    case VideoFrameDataKind::kGpuBuffer:
      // No native value of these is built yet: they go without a struct.
      break;
  }
  LinkPointer(m, at + 8, alternative);
}

void SerializeHdrMetadata(const HdrMetadata& hdr, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kHdrMetadataSize);
  fragment->offset = at;
  if (hdr.mastering_display) {
    const HdrMasteringDisplay& d = *hdr.mastering_display;
    const uint32_t display = AllocateBlock(m, kMasteringDisplaySize);
    const float values[10] = {d.red.x,   d.red.y,   d.green.x,       d.green.y,      d.blue.x,
                              d.blue.y,  d.white.x, d.white.y,       d.luminance_max, d.luminance_min};
    std::memcpy(m->data() + display + 8, values, sizeof(values));
    LinkPointer(m, at + 8, {m, display});
  }
  if (hdr.content_light_level) {
    const uint32_t level = AllocateBlock(m, kContentLightLevelSize);
    Put<uint32_t>(m, level + 8, hdr.content_light_level->max_content_light_level);
    Put<uint32_t>(m, level + 12, hdr.content_light_level->max_frame_average_light_level);
    LinkPointer(m, at + 16, {m, level});
  }
}

void SerializeVideoFrame(const VideoFrameRef& frame, const FrameMetadataRecord& metadata,
                         PayloadFragment* fragment) {
  if (!frame) return;
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kVideoFramePayloadSize);
  fragment->offset = at;
  WriteNativeEnumField(frame->format(), m->data() + at + 8);
  const MediaSize coded = frame->coded_size();
  const MediaRect& visible = frame->visible_rect();
  const MediaSize natural = frame->natural_size();
  Nest(m, at + 16, [&](PayloadFragment* f) {
    ::ipc::bindings::SerializeSize({coded.width, coded.height}, f);
  });
  Nest(m, at + 24, [&](PayloadFragment* f) {
    ::ipc::bindings::SerializeRect({visible.x, visible.y, visible.width, visible.height}, f);
  });
  Nest(m, at + 32, [&](PayloadFragment* f) {
    ::ipc::bindings::SerializeSize({natural.width, natural.height}, f);
  });
  Nest(m, at + 40,
       [&](PayloadFragment* f) { ::ipc::bindings::SerializeTimeDelta(frame->timestamp_us(), f); });
  const std::unique_ptr<VideoFrameDataValue> data = MakeVideoFrameData(*frame);
  PayloadFragment data_union{m, at + 48};
  SerializeFrameDataUnion(data.get(), &data_union, /*inlined=*/true);
  Nest(m, at + 64,
       [&](PayloadFragment* f) { ::ipc::bindings::SerializeFrameMetadataRecord(metadata, f); });
  const VideoColorSpace color_space = frame->color_space();
  Nest(m, at + 72, [&](PayloadFragment* f) { SerializeColorSpace(color_space, f); });
  if (frame->hdr_metadata()) {
    Nest(m, at + 80, [&](PayloadFragment* f) { SerializeHdrMetadata(*frame->hdr_metadata(), f); });
  }
  Put<int32_t>(m, at + 12, WireFrameOriginKind(*frame));
}

void SerializeVideoFrame(const VideoFrameRef& frame, PayloadFragment* fragment) {
  SerializeVideoFrame(frame, FrameMetadataRecord{}, fragment);
}

bool ReadTextureHolderArray(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                            std::vector<TextureHolder>* out) {
  uint32_t count = 0;
  if (!r.Array(at, 8, &count)) return false;
  std::vector<TextureHolder> holders(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    if (!r.Target(at + 8 + uint64_t{8} * i, &element)) return false;
    if (element == 0) continue;
    if (!r.Struct(element, kTextureHolderSize)) return false;
    TextureHolder& holder = holders[i];
    uint64_t name = 0;
    if (!r.Target(element + 8, &name)) return false;
    if (name != 0) {
      ::ipc::bindings::Token128 token;
      if (!::ipc::bindings::ReadToken128(r, name, &token)) return false;
      std::memcpy(holder.name.data(), &token.high, 8);
      std::memcpy(holder.name.data() + 8, &token.low, 8);
    }
    uint64_t fence = 0;
    if (!r.Target(element + 16, &fence)) return false;
    if (fence != 0) {
      ::ipc::bindings::FenceToken token;
      if (!::ipc::bindings::ReadFenceToken(r, fence, &token)) return false;
      if (token.HasValue() && !token.verified) return false;
      holder.sync_token = {token.verified, token.name_space, token.command_stream_id,
                           token.release_count};
    }
    holder.texture_target = r.Get<uint32_t>(element + 24);
  }
  *out = std::move(holders);
  return true;
}

bool ReadTextureFrameData(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                          TextureFrameDataValue* out) {
  if (!r.Struct(at, kTextureFrameDataSize)) return false;
  uint64_t array = 0;
  if (!r.Target(at + 8, &array) || array == 0) return false;
  TextureFrameDataValue value;
  if (!ReadTextureHolderArray(r, array, &value.holders)) return false;
  // The frame takes exactly four holders: never read past a shorter array.
  if (value.holders.size() != 4) return false;
  uint64_t conversion = 0;
  if (!r.Target(at + 16, &conversion)) return false;
  if (conversion != 0) {
    if (!r.Struct(conversion, kConversionInfoSize)) return false;
    TextureConversionInfo& info = value.conversion.emplace();
    info.a = r.Get<int32_t>(conversion + 8);
    info.b = r.Get<int32_t>(conversion + 12);
    info.c = r.Get<uint64_t>(conversion + 16);
    info.d = r.Get<int32_t>(conversion + 24);
    info.e = r.Get<int32_t>(conversion + 28);
    info.f = r.Get<int32_t>(conversion + 32);
    info.g = r.Get<int32_t>(conversion + 36);
  }
  *out = std::move(value);
  return true;
}

}  // namespace media
