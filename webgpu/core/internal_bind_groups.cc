/*
 * Builds bind group layouts and bind groups for the implementation's own use from plain entry
 * lists, and reads integers, byte ranges and strings from a memory stream. The bind group helpers
 * translate entries into API descriptors that hold pointers, so the source data must outlive the
 * create call. The stream readers advance one shared position, and ReadStreamString builds on the
 * other two reads.
 */
#include "webgpu/core/internal_bind_groups.h"

#include <cstring>

#include "absl/strings/str_format.h"
#include "webgpu/core/bind_group_validation.h"

namespace webgpu {

GpuErrorPtr MakeInternalBindGroupLayout(GpuDevice* device, const std::vector<WGPUBindGroupLayoutEntry>& entries,
                                        bool allow_internal, GpuRef<GpuBindGroupLayout>& out) {
  const std::vector<WGPUBindGroupLayoutEntry> copy(entries);
  WGPUBindGroupLayoutDescriptor descriptor{};
  descriptor.entryCount = copy.size();
  descriptor.entries = copy.data();
  if (GpuErrorPtr error = DeviceCreateBindGroupLayout(device, descriptor, allow_internal, out))
    return GPU_PASS_ERROR(std::move(error), kCheckInternalLayoutCreate);
  return nullptr;
}

// `out` owns the entry array its descriptor points to, so that array must not change afterwards.
// Extension chains point into the caller's `entries`, which must therefore outlive `out`; this is
// also why the loop takes each entry by reference.
void BuildInternalBindGroupDescriptor(GpuBindGroupLayout* layout, const std::vector<InternalBindGroupEntry>& entries,
                                      InternalBindGroupDescriptor& out) {
  out.entries.clear();
  out.entries.reserve(entries.size());
  for (const InternalBindGroupEntry& e : entries) {
    WGPUBindGroupEntry entry{};
    entry.nextInChain = e.has_extension ? &e.extension.chain : nullptr;
    entry.binding = e.binding;
    entry.buffer = ToApi(e.buffer);
    entry.offset = e.offset;
    entry.size = e.size;
    entry.sampler = ToApi(e.sampler);
    entry.textureView = ToApi(e.texture_view);
    out.entries.push_back(entry);
  }
  out.descriptor = {};
  out.descriptor.layout = ToApi(layout);
  out.descriptor.entryCount = out.entries.size();
  out.descriptor.entries = out.entries.data();
}

GpuErrorPtr MakeInternalBindGroup(GpuDevice* device, GpuBindGroupLayout* layout,
                                  const std::vector<InternalBindGroupEntry>& entries, GpuUsageValidationMode mode,
                                  GpuRef<GpuBindGroup>& out) {
  InternalBindGroupDescriptor built;
  BuildInternalBindGroupDescriptor(layout, entries, built);
  if (GpuErrorPtr error = DeviceCreateBindGroup(device, built.descriptor, mode, out))
    return GPU_PASS_ERROR(std::move(error), kCheckInternalBindGroupCreate);
  return nullptr;
}

GpuErrorPtr GpuMemoryStreamReader::ReadU64(uint64_t& value) {
  const uint8_t* bytes = nullptr;
  if (GpuErrorPtr error = ReadBytes(8, bytes)) return error;
  value = 0;
  // Assembles the value as little-endian on any host, from the highest byte down: bytes 2C 01
  // followed by six zeros give 300.
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return nullptr;
}

GpuErrorPtr GpuMemoryStreamReader::ReadBytes(size_t size, const uint8_t*& data) {
  // Compares with the bytes left instead of adding to the position, which could overflow for a
  // huge size. The position never passes the end, and a failed read does not move it.
  if (size > size_ - position_)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Reading %u bytes at %u passes the end of a %u-byte stream.", size, position_,
                                     size_),
                     kCheckStreamReadPastEnd);
  // Points into the stream's own memory without copying, so it is valid only as long as that
  // memory.
  data = data_ + position_;
  position_ += size;
  return nullptr;
}

GpuErrorPtr ReadStreamString(GpuStreamReader& stream, std::string& out) {
  uint64_t length = 0;
  if (GpuErrorPtr error = stream.ReadU64(length)) return GPU_PASS_ERROR(std::move(error), kCheckStreamStringLength);
  const uint8_t* bytes = nullptr;
  // Matters where size_t has 32 bits: the cast below would turn a length of 2^32 + 4 into 4.
  if (length > SIZE_MAX)
    return GPU_ERROR(GpuErrorKind::Validation, "The string's length does not fit in memory.", kCheckStreamStringBytes);
  if (GpuErrorPtr error = stream.ReadBytes(static_cast<size_t>(length), bytes))
    return GPU_PASS_ERROR(std::move(error), kCheckStreamStringBytes);
  // An empty string is handled apart so that `bytes`, which may be null then, is not passed to
  // assign. Other strings are copied by length, so embedded zero bytes survive.
  if (length == 0)
    out.clear();
  else
    out.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  return nullptr;
}

}  // namespace webgpu
