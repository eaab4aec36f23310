/*
 * Turns a video frame into a message payload and builds a frame back from one. Sending runs in two
 * steps: MakeVideoFrameData picks one of four union alternatives from the frame's metadata and
 * storage type, then SerializeVideoFrameWithData writes the fixed-size head, the inlined union and
 * the nested structs. Reading goes the other way: ReadVideoFramePayload checks the union first,
 * reads the geometry, lets the helper for the union's tag build the frame, then sets colour space,
 * HDR data and origin kind on it. Both directions share the size constants and hand-written field
 * offsets, so a layout change must be made on both sides.
 */
#include "media/ipc/video_frame_payload.h"

#include <cstring>

#include "base/logging.h"
#include "gpu/ipc/shared_memory_gpu_buffer.h"
#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/response_head.h"
#include "ipc/bindings/runtime/response_records.h"
#include "media/ipc/color_space_payload.h"
#include "media/ipc/frame_planes.h"
#include "media/ipc/frame_shared_memory.h"
#include "media/ipc/media_fields.h"

namespace media {
namespace {

using ::ipc::bindings::AllocateBlock;
using ::ipc::bindings::AllocateElementArray;
using ::ipc::bindings::LinkPointer;
using ::ipc::bindings::Message;
using ::ipc::bindings::PayloadFragment;

// A union takes 16 bytes: its size at 0, its tag at 4 and the pointer to its alternative at 8.
constexpr uint32_t kUnionSize = 16;
// Struct sizes count an 8-byte head, and fields start at offset 8. Shared memory data is 8 plus
// three 8-byte pointers, which makes 32.
constexpr uint32_t kSharedMemoryFrameDataSize = 32;
constexpr uint32_t kGpuBufferFrameDataSize = 24;
constexpr uint32_t kTextureFrameDataSize = 24;
// The head, two pointers and a 4-byte texture target come to 28 bytes, and padding brings the
// struct to 32.
constexpr uint32_t kTextureHolderSize = 32;
constexpr uint32_t kConversionInfoSize = 40;
constexpr uint32_t kHdrMetadataSize = 24;
// The head plus ten 4-byte floats: 8 + 40 = 48.
constexpr uint32_t kMasteringDisplaySize = 48;
constexpr uint32_t kContentLightLevelSize = 16;

// Copies the value's bytes to an offset in the message without checking bounds, so the block must
// already be allocated. The address is worked out from m->data() on every call, so callers can
// keep offsets across allocations rather than pointers.
template <typename T>
void Put(Message* m, uint32_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

// Writes a nested struct with `write` and stores its pointer at `field`.
template <typename Write>
void Nest(Message* m, uint32_t field, Write write) {
  // The callback sets nested.offset when it allocates its struct, so the pointer can be linked
  // only after it has run. `field` is an offset from the start of the message, not from the parent
  // struct.
  PayloadFragment nested{m};
  write(&nested);
  LinkPointer(m, field, nested);
}

// Four holder slots: the frame's textures (those of its innermost frame), the rest empty.
std::vector<TextureHolder> FrameHolderSlots(const VideoFrame& frame) {
  std::vector<TextureHolder> holders(kMaxVideoPlanes);
  for (int i = 0; i < kMaxVideoPlanes; ++i) holders[i] = GetVideoFrameTextureHolder(frame, i);
  return holders;
}

// The shared-memory alternative of a frame in memory; false when it cannot be described.
bool MakeSharedMemoryFrameData(const VideoFrame& frame, SharedMemoryFrameDataValue* out) {
  // Planes are described by address and stride, so only formats the CPU can map qualify. `out` may
  // be partly filled when a later step fails, and callers must drop it then.
  const int32_t format = frame.format();
  if (!IsValidVideoPixelFormat(format) || !IsMappablePixelFormat(format)) return false;
  const int planes = VideoPlaneCount(format);
  std::vector<uint32_t> offsets(planes);
  std::vector<int32_t> strides(planes);
  for (int i = 0; i < planes; ++i) {
    if (frame.data(i) == nullptr) return false;
    strides[i] = frame.stride(i);
  }
  // A frame already in shared memory is sent without copying pixels: its region is duplicated and
  // each offset is the plane's distance from plane 0. Planes at p, p + 3072 and p + 3840 give 0,
  // 3072 and 3840.
  if (frame.storage_type() == kStorageSharedMemory) {
    const ::ipc::bindings::SharedRegion* region = GetFrameSharedRegion(frame);
    if (region == nullptr) return false;
    for (int i = 0; i < planes; ++i) {
      const intptr_t distance = frame.data(i) - frame.data(0);
      // Offsets travel as uint32, so a plane that lies before plane 0, or 4 GiB or more after it,
      // cannot be described.
      if (distance < 0 || static_cast<uint64_t>(distance) > 0xffffffffu) return false;
      offsets[i] = static_cast<uint32_t>(distance);
    }
    out->region = DuplicateReadOnlyRegion(*region);
    if (!out->region.valid()) return false;
  } else {
    // Each plane's rows at its stride, one after another, in a new region sealed once filled.
    std::vector<uint64_t> sizes(planes);
    uint64_t total = 0;
    for (int i = 0; i < planes; ++i) {
      // A negative stride would turn into a huge size in the unsigned multiplication below.
      if (strides[i] < 0) return false;
      sizes[i] = static_cast<uint64_t>(strides[i]) *
                 static_cast<uint64_t>(VideoFramePlaneRows(frame, i));
      // Never copy past what the frame's layout says its plane holds.
      if (static_cast<size_t>(i) < frame.layout().planes.size() &&
          frame.layout().planes[i].size < sizes[i]) {
        return false;
      }
      // Checks where this plane starts before narrowing to 32 bits. With strides 64, 32, 32 and
      // rows 48, 24, 24 the sizes are 3072, 768 and 768, so the offsets become 0, 3072 and 3840
      // and the region 4608 bytes.
      if (total > 0xffffffffu) return false;
      offsets[i] = static_cast<uint32_t>(total);
      total += sizes[i];
    }
    WritableFrameRegion writable;
    if (!CreateReadOnlySharedMemoryRegion(total, &writable)) return false;
    // The copy has to finish before MakeRegionReadOnly, which gives up the writable side and
    // yields the region that is sent.
    for (int i = 0; i < planes; ++i) {
      if (sizes[i] != 0) {
        std::memcpy(writable.mapping->address() + offsets[i], frame.data(i), sizes[i]);
      }
    }
    if (!MakeRegionReadOnly(&writable, &out->region)) return false;
  }
  out->strides = std::move(strides);
  out->offsets = std::move(offsets);
  return true;
}

// Writes an array of 8-byte pointers, one per holder, each to its own struct. Elements start after
// the 8-byte array head, so element 2 sits at array + 24. An empty holder still gets a struct,
// which keeps the slot positions and the count intact.
void SerializeHolderArray(const std::vector<TextureHolder>& holders, Message* m, uint32_t field) {
  const uint32_t array = AllocateElementArray(m, holders.size(), 8);
  LinkPointer(m, field, {m, array});
  for (size_t i = 0; i < holders.size(); ++i) {
    Nest(m, static_cast<uint32_t>(array + 8 + i * 8),
         [&](PayloadFragment* f) { SerializeTextureHolder(holders[i], f); });
  }
}

}  // namespace

// Passes kinds 0 and 1 through and folds every higher value into 2. For example, 5 is sent as 2.
// ReadVideoFramePayload refuses anything outside 0 to 2, so the two ranges must stay in step.
int32_t WireFrameOriginKind(const VideoFrame& frame) {
  const uint8_t kind = InnermostVideoFrame(frame).texture_format_kind();
  return kind <= 1 ? kind : 2;
}

// Chooses the union alternative for a frame. End of stream is tested first, so such a frame's
// storage and planes are never looked at. A null result means the frame cannot be described; the
// serializer then leaves the union null and the reader refuses the payload.
std::unique_ptr<VideoFrameDataValue> MakeVideoFrameData(const VideoFrame& frame) {
  auto value = std::make_unique<VideoFrameDataValue>();
  if (frame.metadata().end_of_stream) {
    value->kind = VideoFrameDataKind::kEndOfStream;
    return value;
  }
  switch (frame.storage_type()) {
    case kStorageUnownedMemory:
    case kStorageOwnedMemory:
    case kStorageSharedMemory:
      value->kind = VideoFrameDataKind::kSharedMemory;
      if (!MakeSharedMemoryFrameData(frame, &value->shared_memory)) return nullptr;
      return value;
    case kStorageGpuMemoryBuffer:
      value->kind = VideoFrameDataKind::kGpuBuffer;
      // The handle is cloned from the innermost frame, so a wrapped frame sends the buffer beneath
      // it, and the original frame keeps its own handle.
      value->gpu_buffer.handle =
          gpu::ipc::CloneGpuMemoryBufferHandle(InnermostVideoFrame(frame).gpu_memory_buffer());
      value->gpu_buffer.holders = FrameHolderSlots(frame);
      return value;
    default:
      break;
  }
  // Any other storage type is expected to be backed by textures, and a frame without them has
  // nothing left to send.
  if (!VideoFrameHasTextures(frame)) {
    base::ReportNotReached();
    return nullptr;
  }
  value->kind = VideoFrameDataKind::kTextures;
  value->textures.holders = FrameHolderSlots(frame);
  value->textures.conversion = frame.conversion_info();
  return value;
}

// Takes ownership and clears the alternative that `kind` selects before freeing the whole value.
// Null is accepted and does nothing.
void DestroyVideoFrameDataUnion(std::unique_ptr<VideoFrameDataValue> value) {
  if (!value) return;
  switch (value->kind) {
    case VideoFrameDataKind::kEndOfStream:
      break;
    case VideoFrameDataKind::kSharedMemory:
      value->shared_memory = SharedMemoryFrameDataValue{};
      break;
    case VideoFrameDataKind::kGpuBuffer:
      value->gpu_buffer = GpuBufferFrameDataValue{};
      break;
    case VideoFrameDataKind::kTextures:
      value->textures = TextureFrameDataValue{};
      break;
  }
  value.reset();
}

// Writes the name and the sync token as separate nested structs, and only when they hold
// something. Otherwise their pointers at 8 and 16 stay null, which ReadTextureHolderArray turns
// back into a default name or token.
void SerializeTextureHolder(const TextureHolder& holder, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kTextureHolderSize);
  fragment->offset = at;
  if (!holder.IsEmpty()) {
    ::ipc::bindings::Token128 name;
    // The 16-byte name is split in memory order: bytes 0 to 7 go to `high` and 8 to 15 to `low`.
    // The reader joins them the same way, so neither side may swap the halves.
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

// Seven fields fill bytes 8 to 39. The 64-bit one sits at 16, after two 32-bit ones, and so stays
// 8-byte aligned. ReadTextureFrameData reads them at the same offsets.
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
  SerializeHolderArray(value.holders, m, at + 8);
  // The conversion is optional; without it the pointer at 16 stays null and the reader leaves the
  // value unset.
  if (value.conversion) {
    Nest(m, at + 16,
         [&](PayloadFragment* f) { SerializeTextureConversionInfo(*value.conversion, f); });
  }
}

void SerializeSharedMemoryFrameData(SharedMemoryFrameDataValue& value, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kSharedMemoryFrameDataSize);
  fragment->offset = at;
  Nest(m, at + 8, [&](PayloadFragment* f) { SerializeSharedMemoryRegion(value.region, f); });
  Nest(m, at + 16, [&](PayloadFragment* f) { ::ipc::bindings::SerializeScalarArray(value.strides, f); });
  Nest(m, at + 24, [&](PayloadFragment* f) { ::ipc::bindings::SerializeScalarArray(value.offsets, f); });
}

void SerializeGpuBufferFrameData(GpuBufferFrameDataValue& value, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kGpuBufferFrameDataSize);
  fragment->offset = at;
  Nest(m, at + 8, [&](PayloadFragment* f) { SerializeBufferHandle(value.handle, f); });
  SerializeHolderArray(value.holders, m, at + 16);
}

// Writes size, tag and alternative pointer. When inlined, fragment->offset must already point at
// the 16 bytes reserved in the parent; otherwise those bytes are allocated here. The tag decides
// which member of `value` is read, so `kind` must match the member that was filled.
void SerializeFrameDataUnion(VideoFrameDataValue* value, PayloadFragment* fragment,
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
      // The record is a bare 8-byte head with no fields. Only its presence counts, since the
      // reader refuses a union whose alternative pointer is null.
      if (value->has_end_of_stream_record) alternative.offset = AllocateBlock(m, 8);
      break;
    case VideoFrameDataKind::kTextures:
      SerializeTextureFrameData(value->textures, &alternative);
      break;
    case VideoFrameDataKind::kSharedMemory:
      SerializeSharedMemoryFrameData(value->shared_memory, &alternative);
      break;
    case VideoFrameDataKind::kGpuBuffer:
      SerializeGpuBufferFrameData(value->gpu_buffer, &alternative);
      break;
  }
  LinkPointer(m, at + 8, alternative);
}

// Both halves are optional and independent: each is allocated and linked only when present, so a
// null pointer tells the reader that half is unset.
void SerializeHdrMetadata(const HdrMetadata& hdr, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kHdrMetadataSize);
  fragment->offset = at;
  if (hdr.mastering_display) {
    const HdrMasteringDisplay& d = *hdr.mastering_display;
    const uint32_t display = AllocateBlock(m, kMasteringDisplaySize);
    // The order here is the wire order and must match the indexes in ReadHdrMetadataPayload. For
    // example, white.x is value 6, at 8 + 4 * 6 = 32 in the struct.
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
  // A null frame allocates nothing and leaves the fragment as the caller passed it.
  if (!frame) return;
  const std::unique_ptr<VideoFrameDataValue> data = MakeVideoFrameData(*frame);
  SerializeVideoFrameWithData(*frame, metadata, data.get(), fragment);
}

// Writes the payload from a frame and union data prepared beforehand, so `data` should come from
// the same frame. Null `data` is allowed here and leaves a null union, which ReadVideoFramePayload
// refuses.
void SerializeVideoFrameWithData(const VideoFrame& frame, const FrameMetadataRecord& metadata,
                                 VideoFrameDataValue* data, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, kVideoFramePayloadSize);
  fragment->offset = at;
  WriteNativeEnumField(frame.format(), m->data() + at + 8);
  const MediaSize coded = frame.coded_size();
  const MediaRect& visible = frame.visible_rect();
  const MediaSize natural = frame.natural_size();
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
       [&](PayloadFragment* f) { ::ipc::bindings::SerializeTimeDelta(frame.timestamp_us(), f); });
  // The union lives inside the payload at 48 to 63 instead of behind a pointer, which is why the
  // next field starts at 64.
  PayloadFragment data_union{m, at + 48};
  SerializeFrameDataUnion(data, &data_union, /*inlined=*/true);
  Nest(m, at + 64,
       [&](PayloadFragment* f) { ::ipc::bindings::SerializeFrameMetadataRecord(metadata, f); });
  const VideoColorSpace color_space = frame.color_space();
  Nest(m, at + 72, [&](PayloadFragment* f) { SerializeColorSpace(color_space, f); });
  if (frame.hdr_metadata()) {
    Nest(m, at + 80, [&](PayloadFragment* f) { SerializeHdrMetadata(*frame.hdr_metadata(), f); });
  }
  // Sits in the 4 bytes between the format at 8 and the first pointer at 16. Writing it last has
  // no effect on the layout.
  Put<int32_t>(m, at + 12, WireFrameOriginKind(frame));
}

void SerializeVideoFrame(const VideoFrameRef& frame, PayloadFragment* fragment) {
  SerializeVideoFrame(frame, FrameMetadataRecord{}, fragment);
}

// Reads as many holders as the array declares and leaves it to callers to accept or refuse the
// count. A null element keeps its slot as an empty holder. `out` changes only when every element
// has been read.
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
      // A token that carries a value must already be verified, or the whole array is refused. One
      // without a value passes either way.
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

// Reads the region and both arrays but does not compare their lengths or hold them against the
// region's size. ReadSharedMemoryFrame passes them with the mapped size to
// ComputeSharedMemoryPlanes before using an address.
bool ReadSharedMemoryFrameData(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                               SharedMemoryFrameDataValue* out) {
  if (!r.Struct(at, kSharedMemoryFrameDataSize)) return false;
  SharedMemoryFrameDataValue value;
  if (!ReadFrameDataRegion(r, at + 8, &value.region) ||
      !::ipc::bindings::ReadScalarArray(r, at + 16, &value.strides) ||
      !::ipc::bindings::ReadScalarArray(r, at + 24, &value.offsets)) {
    return false;
  }
  *out = std::move(value);
  return true;
}

bool ReadGpuBufferFrameData(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                            GpuBufferFrameDataValue* out) {
  if (!r.Struct(at, kGpuBufferFrameDataSize)) return false;
  GpuBufferFrameDataValue value;
  if (!ReadBufferHandleRecordField(r, at + 8, &value.handle)) return false;
  uint64_t array = 0;
  if (!r.Target(at + 16, &array)) return false;
  // Unlike the texture alternative, a null array is allowed here and counts as zero holders. The
  // count check below then decides whether that number is acceptable.
  if (array != 0 && !ReadTextureHolderArray(r, array, &value.holders)) return false;
  if (!IsTextureHolderCountAccepted(VideoFrameDataKind::kGpuBuffer, value.holders.size())) {
    return false;
  }
  *out = std::move(value);
  return true;
}

bool ReadHdrMetadataPayload(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                            HdrMetadata* out) {
  if (!r.Struct(at, kHdrMetadataSize)) return false;
  HdrMetadata hdr;
  uint64_t display = 0;
  uint64_t level = 0;
  if (!r.Target(at + 8, &display) || !r.Target(at + 16, &level)) return false;
  if (display != 0) {
    if (!r.Struct(display, kMasteringDisplaySize)) return false;
    float v[10];
    for (int i = 0; i < 10; ++i) v[i] = r.Get<float>(display + 8 + 4 * i);
    hdr.mastering_display = HdrMasteringDisplay{{v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]},
                                                {v[6], v[7]}, v[8],         v[9]};
  }
  if (level != 0) {
    if (!r.Struct(level, kContentLightLevelSize)) return false;
    hdr.content_light_level =
        HdrContentLightLevel{r.Get<uint32_t>(level + 8), r.Get<uint32_t>(level + 12)};
  }
  *out = hdr;
  return true;
}

namespace {

// The geometry every alternative but end of stream reads.
struct FrameGeometry {
  int32_t format = 0;
  MediaSize coded;
  MediaRect visible;
  MediaSize natural;
  int64_t timestamp_us = 0;
};

// A null pointer is not an error: `out` then gets the default Size. False means the pointer or the
// struct behind it could not be read.
bool ReadOptionalSize(const ::ipc::bindings::PayloadReader& r, uint64_t field, MediaSize* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  ::ipc::bindings::Size size;
  if (t != 0 && !::ipc::bindings::ReadSize(r, t, &size)) return false;
  *out = {size.width, size.height};
  return true;
}

// Fills `out` field by field, so after a failure it may be half written and must be dropped. The
// coded size has to be read before the visible rect, whose bounds it supplies. The sums use 64
// bits because x = 2147483647 plus width 1 would overflow an int32. With a coded width of 1920, x
// = 8 and width 1920 reach 1928 and are refused.
bool ReadFrameGeometry(const ::ipc::bindings::PayloadReader& r, uint64_t at, FrameGeometry* out) {
  if (!::ipc::bindings::ReadNativeEnumField(r, at + 8, &out->format)) return false;
  if (out->format < 0 || out->format >= kPixelFormatCount) return false;
  if (!ReadOptionalSize(r, at + 16, &out->coded)) return false;
  uint64_t t = 0;
  if (!r.Target(at + 24, &t)) return false;
  ::ipc::bindings::Rect visible;
  if (t != 0 && !::ipc::bindings::ReadRect(r, t, &visible)) return false;
  // Inside {0, 0, coded width, coded height} (the rect's far edges have saturated already).
  if (visible.x < 0 || visible.y < 0 ||
      int64_t{visible.x} + visible.width > out->coded.width ||
      int64_t{visible.y} + visible.height > out->coded.height) {
    return false;
  }
  out->visible = {visible.x, visible.y, visible.width, visible.height};
  if (!ReadOptionalSize(r, at + 32, &out->natural)) return false;
  if (!r.Target(at + 40, &t)) return false;
  if (t != 0 && !::ipc::bindings::ReadTimeDelta(r, t, &out->timestamp_us)) return false;
  return true;
}

VideoFrameRef ReadTextureFrame(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                               const FrameGeometry& g) {
  TextureFrameDataValue value;
  if (!ReadTextureFrameData(r, at, &value)) return nullptr;
  std::array<TextureHolder, 4> holders;
  // Indexing all four is valid because ReadTextureFrameData has refused any other count.
  for (size_t i = 0; i < holders.size(); ++i) holders[i] = value.holders[i];
  VideoFrameRef frame = WrapTexturesInVideoFrame(g.format, holders, {}, g.coded, g.visible,
                                                 g.natural, g.timestamp_us);
  if (frame) frame->set_conversion_info(value.conversion);
  return frame;
}

VideoFrameRef ReadGpuBufferFrame(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                                 const FrameGeometry& g) {
  GpuBufferFrameDataValue value;
  if (!ReadGpuBufferFrameData(r, at, &value)) return nullptr;
  std::array<TextureHolder, 4> holders;
  // Slots beyond the received count stay default holders.
  for (size_t i = 0; i < value.holders.size(); ++i) holders[i] = value.holders[i];
  const std::optional<int32_t> buffer_format = GpuBufferFormatOfPixelFormat(g.format);
  if (!buffer_format) return nullptr;
  // An empty handle names no buffer to make.
  const int32_t kind = value.handle.kind;
  if (kind != kBufferKindSharedMemory && kind != kBufferKindPlatformHandle) return nullptr;
  const int32_t usage = kind == kBufferKindSharedMemory ? gpu::ipc::kUsageScanoutCpuReadWrite
                                                        : gpu::ipc::kUsageEncoderCameraCpuReadWrite;
  std::unique_ptr<gpu::ipc::GpuMemoryBufferBase> buffer = gpu::ipc::CreateBufferFromHandle(
      std::move(value.handle), {g.coded.width, g.coded.height},
      static_cast<gpu::ipc::PixelBufferFormat>(*buffer_format), usage, {});
  if (!buffer) return nullptr;
  return WrapGpuMemoryBufferInVideoFrame(g.format, g.coded, g.visible, g.natural, std::move(buffer),
                                         holders, {}, g.timestamp_us);
}

// Builds a frame straight on top of the received region, without copying pixels. The steps depend
// on each other: map, check offsets and strides against the mapped size, build the layout, check
// that it fits too, and only then wrap the addresses.
VideoFrameRef ReadSharedMemoryFrame(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                                    const FrameGeometry& g) {
  SharedMemoryFrameDataValue value;
  if (!ReadSharedMemoryFrameData(r, at, &value)) return nullptr;
  RegionMapping mapping = MapReadOnlyRegion(value.region);
  if (!mapping) return nullptr;
  std::vector<FramePlaneSpan> spans;
  if (!ComputeSharedMemoryPlanes(value.offsets, value.strides, mapping->size(), &spans)) {
    return nullptr;
  }
  std::vector<ColorPlaneLayout> planes;
  std::array<const uint8_t*, kMaxVideoPlanes> addresses{};
  for (size_t i = 0; i < spans.size(); ++i) {
    planes.push_back({spans[i].stride, spans[i].offset, spans[i].size});
    addresses[i] = mapping->address() + spans[i].offset;
  }
  const std::optional<VideoFrameLayout> layout = MakeFrameLayoutWithPlanes(
      g.format, g.coded, std::move(planes), kDefaultBufferAlignment, kNoFormatModifier);
  if (!layout || !FrameLayoutFitsSize(*layout, mapping->size())) return nullptr;
  VideoFrameRef frame =
      WrapExternalFrameData(*layout, g.visible, g.natural, addresses, g.timestamp_us);
  // The frame's plane addresses point into the mapping, which is a local here. Handing it to the
  // frame keeps the memory mapped after this function returns.
  if (frame) AttachSharedMemoryToFrame(*frame, std::move(mapping), std::move(value.region));
  return frame;
}

}  // namespace

// Returns true with *frame set, or false with both outputs untouched, since they are assigned only
// once everything has been read. `metadata` may be null when the caller does not want the record.
bool ReadVideoFramePayload(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                           VideoFrameRef* frame, FrameMetadataRecord* metadata) {
  if (!r.Struct(at, kVideoFramePayloadSize)) return false;
  // The union is required: a null one (size 0) or one without its struct is refused.
  const uint64_t data_union = at + 48;
  uint64_t alternative = 0;
  if (r.Get<uint32_t>(data_union) == 0 || !r.Target(data_union + 8, &alternative) ||
      alternative == 0) {
    return false;
  }
  const uint32_t tag = r.Get<uint32_t>(data_union + 4);
  // End of stream is settled before the geometry, so the payload's sizes, timestamp and metadata
  // are not read, and the caller gets a default record.
  if (tag == static_cast<uint32_t>(VideoFrameDataKind::kEndOfStream)) {
    VideoFrameRef eos = CreateEndOfStreamVideoFrame();
    if (!eos) return false;
    if (metadata) *metadata = FrameMetadataRecord{};
    *frame = std::move(eos);
    return true;
  }

  FrameGeometry g;
  if (!ReadFrameGeometry(r, at, &g)) return false;
  VideoFrameRef result;
  switch (tag) {
    case static_cast<uint32_t>(VideoFrameDataKind::kTextures):
      result = ReadTextureFrame(r, alternative, g);
      break;
    case static_cast<uint32_t>(VideoFrameDataKind::kGpuBuffer):
      result = ReadGpuBufferFrame(r, alternative, g);
      break;
    case static_cast<uint32_t>(VideoFrameDataKind::kSharedMemory):
      result = ReadSharedMemoryFrame(r, alternative, g);
      break;
    default:
      // CHECK ends the process on any other tag instead of returning false, so this function must
      // be given only messages whose union tag has already been validated.
      CHECK(false) << "video frame data union tag " << tag << " passed validation";
  }
  if (!result) return false;

  // Parsed even when the caller passed no `metadata`, so a malformed record fails the frame either
  // way. A null pointer gives a default record.
  FrameMetadataRecord record;
  uint64_t t = 0;
  if (!r.Target(at + 64, &t)) return false;
  if (t != 0 && !::ipc::bindings::ReadFrameMetadataRecord(r, t, &record)) return false;

  VideoColorSpace color_space;  // all zero
  if (!r.Target(at + 72, &t)) return false;
  if (t != 0 && !ReadColorSpacePayload(r, t, &color_space)) return false;
  result->set_color_space(color_space);

  if (!r.Target(at + 80, &t)) return false;
  if (t != 0) {
    HdrMetadata hdr;
    if (!ReadHdrMetadataPayload(r, t, &hdr)) return false;
    result->set_hdr_metadata(hdr);
  } else {
    result->set_hdr_metadata(std::nullopt);
  }

  const int32_t origin_kind = r.Get<int32_t>(at + 12);
  // Checked before the cast to uint8_t, which would otherwise wrap: 256 would become 0 and look
  // valid.
  if (origin_kind < 0 || origin_kind > 2) return false;
  result->set_texture_format_kind(static_cast<uint8_t>(origin_kind));

  if (metadata) *metadata = std::move(record);
  *frame = std::move(result);
  return true;
}

}  // namespace media
