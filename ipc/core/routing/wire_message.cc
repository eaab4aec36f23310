/*
 * Builds outgoing messages and checks incoming ones as one flat run of bytes: header, parameter
 * block, then 8-aligned arrays that parameters name by offset. A sender constructs the message,
 * appends arrays and attaches driver objects, and stores the returned offsets and indices as
 * parameters. A receiver goes through AdoptReceived or ViewReceived first, because later parameter
 * reads rely on the bounds established there. Offsets and indices from a peer are then checked one
 * by one and answered with false or none, while misuse by this node fails a CHECK.
 */
#include "ipc/core/routing/wire_message.h"

#include <cstdlib>

namespace ipc::routing {

namespace {
size_t AlignUp8(size_t n) { return (n + 7) & ~size_t{7}; }
}  // namespace

// The size word keeps the unpadded size while the block occupies a multiple of 8: params_size 20
// gives 24 + 24 = 48 bytes with 20 stored at byte 24, so the first array starts at 48.
WireMessage::WireMessage(uint8_t id, uint32_t params_size, size_t capacity) {
  CHECK_GE(params_size, kParamsHeaderSize);
  buffer_.reserve(kHeaderSize + AlignUp8(params_size) + capacity);
  buffer_.resize(kHeaderSize + AlignUp8(params_size));
  buffer_[0] = kHeaderSize;
  buffer_[1] = 0;
  buffer_[2] = id;
  Write<uint32_t>(kHeaderSize, params_size);
  Write<uint32_t>(kHeaderSize + 4, 0);
}

void WireMessage::FailParamAccess(const char* what, size_t end) const {
  // Tested first because params_size() in the next check itself reads the size word.
  CHECK(header_size() + 4 <= size()) << "parameter " << what << " past the message";
  CHECK(false) << "parameter " << what << " past the block: " << end << " > " << params_size();
  std::abort();
}

bool WireMessage::CheckHeader(const uint8_t* data, size_t num_bytes) {
  if (num_bytes < kHeaderSize) return false;
  const size_t size = data[0];
  const uint8_t version = data[1];
  // Version 0 has a header of exactly 24 bytes. Other versions may have a longer one, which
  // header_size() steps over: 32 passes, 28 fails the multiple-of-8 test.
  if (version == 0 ? size != kHeaderSize : size < kHeaderSize) return false;
  if (size > num_bytes) return false;
  return size % 8 == 0;
}

bool WireMessage::AdoptReceived(const uint8_t* data, size_t num_bytes,
                                std::vector<DriverHandle>& objects) {
  // data() prefers the view, so a leftover one would hide the bytes copied below.
  view_ = nullptr;
  view_size_ = 0;
  buffer_.assign(data, data + num_bytes);
  return TakeReceived(objects);
}

bool WireMessage::ViewReceived(const uint8_t* data, size_t num_bytes,
                               std::vector<DriverHandle>& objects) {
  buffer_.clear();
  view_ = num_bytes ? data : nullptr;
  view_size_ = num_bytes;
  return TakeReceived(objects);
}

bool WireMessage::TakeReceived(std::vector<DriverHandle>& objects) {
  driver_objects_.clear();
  if (!CheckHeader(data(), size())) return false;
  // The parameter block: its size word must cover its own header and lie inside the message.
  const size_t header = header_size();
  if (size() - header < kParamsHeaderSize) return false;
  const uint32_t block = Read<uint32_t>(header);
  if (block < kParamsHeaderSize || block > size() - header) return false;
  CHECK_LT(objects.size(), size_t{1} << 60);
  // Taken only after the last check, so a refused buffer leaves the handles with the caller.
  driver_objects_ = std::move(objects);
  objects.clear();
  return true;
}

uint32_t WireMessage::AllocateArray(size_t element_size, size_t count) {
  Own();
  const uint64_t bytes = 8 + uint64_t{element_size} * count;
  const size_t offset = AlignUp8(buffer_.size());
  CHECK_LT(offset + bytes, uint64_t{1} << 32) << "message too large";
  // Growing may move the buffer, so a pointer from ArrayData holds only until the next append.
  buffer_.resize(AlignUp8(offset + bytes));
  Write<uint32_t>(offset, static_cast<uint32_t>(bytes));
  Write<uint32_t>(offset + 4, static_cast<uint32_t>(count));
  return static_cast<uint32_t>(offset);
}

uint32_t WireMessage::AppendByteArray(const uint8_t* bytes, size_t count) {
  Own();
  const size_t offset = AlignUp8(buffer_.size());
  CHECK_LT(offset + 8 + uint64_t{count}, uint64_t{1} << 32) << "message too large";
  // Five bytes appended at offset 48: the array header ends at 56, the data at 61, and padding
  // brings the message to 64, while the size word says 13.
  buffer_.reserve(AlignUp8(offset + 8 + count));
  buffer_.resize(offset + 8);
  Write<uint32_t>(offset, static_cast<uint32_t>(8 + count));
  Write<uint32_t>(offset + 4, static_cast<uint32_t>(count));
  buffer_.append(bytes, count);
  buffer_.resize(AlignUp8(buffer_.size()));
  return static_cast<uint32_t>(offset);
}

std::optional<WireMessage::ArrayView> WireMessage::GetArray(uint32_t offset,
                                                            size_t element_size) const {
  if (offset == 0) return ArrayView{};
  // Arrays follow the header and never overlap it.
  if (offset < header_size() || uint64_t{offset} + 8 > size()) return std::nullopt;
  const uint32_t count = Read<uint32_t>(offset + 4);
  const uint64_t bytes = uint64_t{count} * element_size;
  // The test above ensures offset + 8 <= size(), so this cannot wrap. With 64 bytes and offset 48,
  // two 4-byte elements fit and three do not.
  if (bytes > size() - offset - 8) return std::nullopt;
  return ArrayView{data() + offset + 8, count};
}

uint32_t WireMessage::AttachDriverObject(DriverHandle object) {
  if (!object.is_valid()) return kNoDriverObject;
  driver_objects_.push_back(std::move(object));
  return static_cast<uint32_t>(driver_objects_.size() - 1);
}

uint64_t WireMessage::AttachDriverObjects(std::vector<DriverHandle> objects) {
  const uint64_t first = driver_objects_.size();
  uint64_t count = 0;
  for (DriverHandle& object : objects) {
    if (AttachDriverObject(std::move(object)) != kNoDriverObject) ++count;
  }
  // Invalid handles take no slot, so the valid ones stay consecutive. With two objects already
  // attached, a list of three with one invalid gives first 2, count 2: 0x200000002.
  return first | (count << 32);
}

DriverHandle WireMessage::TakeDriverObject(uint32_t index) {
  if (index == kNoDriverObject) return {};
  CHECK_LT(index, driver_objects_.size()) << "driver object index out of range";
  // The emptied slot stays in the list, so the other indices keep their meaning.
  return std::move(driver_objects_[index]);
}

bool WireMessage::TakeReceivedDriverObject(uint32_t index, DriverHandle* out) {
  if (index == kNoDriverObject) {
    *out = DriverHandle();
    return true;
  }
  if (index >= driver_objects_.size()) return false;
  *out = std::move(driver_objects_[index]);
  return true;
}

bool WireMessage::TakeReceivedDriverObjects(uint64_t descriptor, std::vector<DriverHandle>* out) {
  const uint64_t first = descriptor & 0xffffffffu;
  const uint64_t count = descriptor >> 32;
  // Comparing against the remainder avoids adding two peer-supplied numbers. A count of 0 with
  // first at the end of the list is a valid empty range.
  if (first > driver_objects_.size() || count > driver_objects_.size() - first) return false;
  out->clear();
  for (uint64_t i = 0; i < count; ++i) {
    if (!driver_objects_[first + i].is_valid()) return false;  // taken twice
    out->push_back(std::move(driver_objects_[first + i]));
  }
  return true;
}

}  // namespace ipc::routing
