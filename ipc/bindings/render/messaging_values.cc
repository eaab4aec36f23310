#include "ipc/bindings/render/messaging_values.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

// A fresh zeroed struct of `size` bytes with its header.
uint32_t NewStruct(Message* m, uint32_t size) {
  const uint32_t at = m->Allocate(size);
  const uint32_t header[2] = {size, 0};
  std::memcpy(m->data() + at, header, 8);
  return at;
}

uint32_t NewArray(Message* m, uint64_t count, uint32_t width) {
  const uint64_t bytes = 8 + count * width;
  CHECK_LE(bytes, 0xFFFFFFFFu) << "an array too large for a message";
  const uint32_t at = m->Allocate(static_cast<uint32_t>(bytes));
  const uint32_t header[2] = {static_cast<uint32_t>(bytes), static_cast<uint32_t>(count)};
  std::memcpy(m->data() + at, header, 8);
  return at;
}

}  // namespace

bool WireByteBuffer::View(const uint8_t** data, void** mapping) const {
  *mapping = nullptr;
  *data = nullptr;
  if (tag == kInline) {
    *data = bytes.data();
    return true;
  }
  if (region_size == 0) return true;
  if (!region.valid() || core::MapBuffer(region.handle(), 0, region_size, nullptr, mapping) != core::kOk) {
    *mapping = nullptr;
    return false;
  }
  *data = static_cast<const uint8_t*>(*mapping);
  return true;
}

void WireByteBuffer::Unview(void* mapping) {
  if (mapping != nullptr) core::UnmapBuffer(mapping);
}

bool WireByteBuffer::operator==(const WireByteBuffer& other) const {
  return tag == other.tag && bytes == other.bytes && region == other.region && region_size == other.region_size;
}

WireByteBuffer MakeWireByteBuffer(const uint8_t* data, uint64_t length) {
  WireByteBuffer buffer;
  if (length >= kWireByteBufferRegionThreshold) {
    IpcHandle handle = 0;
    void* mapped = nullptr;
    if (core::CreateSharedBuffer(length, nullptr, &handle) == core::kOk) {
      if (core::MapBuffer(handle, 0, length, nullptr, &mapped) == core::kOk) {
        std::memcpy(mapped, data, length);
        core::UnmapBuffer(mapped);
        buffer.tag = WireByteBuffer::kRegion;
        buffer.region = InterfaceEndpoint(handle);
        buffer.region_size = length;
        return buffer;
      }
      core::Close(handle);
    }
  }
  if (length != 0) buffer.bytes.assign(data, data + length);
  return buffer;
}

void SerializeWireByteBuffer(WireByteBuffer& buffer, Message* m, uint32_t at) {
  SetUnionHeader(m, at, static_cast<int32_t>(buffer.tag));
  if (buffer.tag == WireByteBuffer::kInline) {
    PayloadFragment bytes{m};
    SerializeByteArray(buffer.bytes, &bytes);
    LinkPointer(m, at + 8, bytes);
    return;
  }
  CHECK_EQ(buffer.tag, static_cast<uint32_t>(WireByteBuffer::kRegion)) << "a byte buffer of an unknown tag";
  const uint32_t region = NewStruct(m, 24);
  IpcHandle handle = buffer.region.release();
  WriteHandle(m, region + 8, &handle);
  std::memcpy(m->data() + region + 16, &buffer.region_size, 8);
  LinkOffset(m, at + 8, region);
}

bool ReadWireByteBuffer(const PayloadReader& r, uint64_t at, std::unique_ptr<WireByteBuffer>* out) {
  uint32_t size = 0, tag = 0;
  if (!UnionHeader(r, at, &size, &tag)) return false;
  if (size == 0) {
    out->reset();
    return true;
  }
  auto fresh = std::make_unique<WireByteBuffer>();
  fresh->tag = tag;
  uint64_t target = 0;
  if (!r.Target(at + 8, &target) || target == 0) return false;
  switch (tag) {
    case WireByteBuffer::kInline:
      if (!DeserializeByteArray(r, at + 8, &fresh->bytes)) return false;
      break;
    case WireByteBuffer::kRegion: {
      if (!r.Struct(target, 24)) return false;
      IpcHandle handle = 0;
      if (!r.Handle(target + 8, &handle) || handle == 0) return false;
      fresh->region = InterfaceEndpoint(handle);
      fresh->region_size = r.Get<uint64_t>(target + 16);
      break;
    }
    default:
      return false;
  }
  *out = std::move(fresh);
  return true;
}

void SerializeEndpointList(EndpointList& list, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewArray(m, list.size(), 8);
  fragment->offset = at;
  for (size_t i = 0; i < list.size(); ++i) WriteEndpoint(m, static_cast<uint32_t>(at + 8 + i * 8), &list[i]);
}

bool ReadEndpointList(const PayloadReader& r, uint64_t field, EndpointList* out) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Target(field, &array)) return false;
  out->clear();
  if (array == 0) return true;
  if (!r.Array(array, 8, &n)) return false;
  out->resize(n);
  for (uint32_t i = 0; i < n; ++i)
    if (!ReadEndpoint(r, array + 8 + uint64_t{i} * 8, &(*out)[i])) return false;
  return true;
}

void SerializePortEndpointArray(PortEndpointArray& array, PayloadFragment* fragment) {
  if (!array) return;
  Message* m = fragment->message;
  const uint32_t at = NewArray(m, array->size(), 8);
  fragment->offset = at;
  for (size_t i = 0; i < array->size(); ++i) {
    std::optional<PortEndpointWire>& element = (*array)[i];
    if (!element) continue;
    const uint32_t port = NewStruct(m, 40);
    IpcHandle handle = element->pipe.release();
    WriteHandle(m, port + 8, &handle);
    std::memcpy(m->data() + port + 16, &element->id_high, 8);
    std::memcpy(m->data() + port + 24, &element->id_low, 8);
    std::memcpy(m->data() + port + 32, &element->sequence_number, 8);
    LinkOffset(m, static_cast<uint32_t>(at + 8 + i * 8), port);
  }
}

bool ReadPortEndpointArray(const PayloadReader& r, uint64_t field, PortEndpointArray* out) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Target(field, &array)) return false;
  out->reset();
  if (array == 0) return true;
  if (!r.Array(array, 8, &n)) return false;
  std::vector<std::optional<PortEndpointWire>>& elements = out->emplace(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t port = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &port)) return false;
    if (port == 0) continue;
    if (!r.Struct(port, 40)) return false;
    IpcHandle handle = 0;
    if (!r.Handle(port + 8, &handle)) return false;
    PortEndpointWire& element = elements[i].emplace();
    element.pipe = InterfaceEndpoint(handle);
    element.id_high = r.Get<uint64_t>(port + 16);
    element.id_low = r.Get<uint64_t>(port + 24);
    element.sequence_number = r.Get<uint64_t>(port + 32);
  }
  return true;
}

void SerializeItemArray(const ItemArray& array, PayloadFragment* fragment) {
  if (!array) return;
  Message* m = fragment->message;
  const uint32_t at = NewArray(m, array->size(), 8);
  fragment->offset = at;
  if (!array->empty()) std::memcpy(m->data() + at + 8, array->data(), array->size() * 8);
}

bool ReadItemArray(const PayloadReader& r, uint64_t field, ItemArray* out) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Target(field, &array)) return false;
  out->reset();
  if (array == 0) return true;
  if (!r.Array(array, 8, &n)) return false;
  std::vector<uint64_t>& items = out->emplace(n);
  if (n != 0) std::memcpy(items.data(), r.message()->data() + array + 8, uint64_t{n} * 8);
  return true;
}

}  // namespace ipc::bindings
