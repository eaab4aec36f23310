/*
 * Builds and reads a byte buffer of a header and 4-byte-aligned values. Each write appends to the
 * buffer and then refreshes the size in the header, so the bytes can be sent after any write. The
 * iterator views the payload without copying it, so the pickle must outlive it and not be written
 * to meanwhile. Values are copied in the machine's own byte order.
 */
#include "base/pickle.h"

#include <cstring>
#include <limits>

#include "base/logging.h"

namespace base {

Pickle::Pickle() : bytes_(kHeaderSize, 0) {}

Pickle Pickle::FromBytes(const void* data, size_t size) {
  Pickle pickle;
  if (size < kHeaderSize) {
    // The fresh pickle still holds its zeroed header, so its payload size is 0 and accessors that
    // subtract the header size do not wrap.
    pickle.valid_ = false;
    return pickle;
  }
  uint32_t payload_size = 0;
  std::memcpy(&payload_size, data, 4);
  if (payload_size > size - kHeaderSize) {
    pickle.valid_ = false;
    return pickle;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Bytes after the declared payload are dropped: 20 bytes declaring a payload of 8 keep 16.
  pickle.bytes_.assign(bytes, bytes + kHeaderSize + payload_size);
  return pickle;
}

void Pickle::SetPayloadSize() {
  const auto payload = static_cast<uint32_t>(bytes_.size() - kHeaderSize);
  std::memcpy(bytes_.data(), &payload, 4);
}

void Pickle::WritePod(const void* value, size_t size) {
  // Every size is a multiple of 4, so each value starts on a 4-byte boundary.
  const size_t at = bytes_.size();
  bytes_.resize(at + size);
  std::memcpy(bytes_.data() + at, value, size);
  SetPayloadSize();
}

void Pickle::WriteData(const void* data, size_t length) {
  CHECK(length <= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      << "a pickled run of " << length << " bytes";
  const auto length32 = static_cast<uint32_t>(length);
  const size_t at = bytes_.size();
  // Rounds up to a multiple of 4: a length of 5 pads to 8, and with its prefix the run takes 12
  // bytes.
  const size_t padded = (length + 3) & ~size_t{3};
  bytes_.resize(at + 4 + padded, 0);
  std::memcpy(bytes_.data() + at, &length32, 4);
  if (length != 0) std::memcpy(bytes_.data() + at + 4, data, length);
  SetPayloadSize();
}

PickleIterator::PickleIterator(const Pickle& pickle)
    : payload_(pickle.payload(), pickle.payload_size()),
      attachment_count_(pickle.attachment_count()) {}

PickleIterator::PickleIterator(std::span<const uint8_t> payload, uint32_t attachment_count)
    : payload_(payload), attachment_count_(attachment_count) {}

bool PickleIterator::ReadPod(void* out, size_t size) {
  // position_ never passes the payload's end, so this subtraction cannot wrap, whereas position_ +
  // size could.
  if (payload_.size() - position_ < size) return false;
  std::memcpy(out, payload_.data() + position_, size);
  position_ += size;
  return true;
}

bool PickleIterator::ReadBool(bool* out) {
  int32_t value = 0;
  const size_t before = position_;
  if (!ReadInt32(&value)) return false;
  if (value != 0 && value != 1) {
    // ReadInt32 has already moved on; stepping back keeps a refused value, such as 2, unread.
    position_ = before;
    return false;
  }
  *out = value == 1;
  return true;
}

bool PickleIterator::ReadRun(std::span<const uint8_t>* run) {
  uint32_t length = 0;
  if (payload_.size() - position_ < 4) return false;
  std::memcpy(&length, payload_.data() + position_, 4);
  if (length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return false;
  const size_t padded = (size_t{length} + 3) & ~size_t{3};
  // The first check left at least 4 bytes, so subtracting 4 cannot wrap. The position moves only
  // after every check has passed.
  if (payload_.size() - position_ - 4 < padded) return false;
  *run = payload_.subspan(position_ + 4, length);
  position_ += 4 + padded;
  return true;
}

bool PickleIterator::ReadString(std::string* out) {
  std::span<const uint8_t> run;
  if (!ReadRun(&run)) return false;
  out->assign(reinterpret_cast<const char*>(run.data()), run.size());
  return true;
}

bool PickleIterator::ReadData(std::vector<uint8_t>* out) {
  std::span<const uint8_t> run;
  if (!ReadRun(&run)) return false;
  out->assign(run.begin(), run.end());
  return true;
}

bool PickleIterator::ReadAttachmentIndex(uint32_t* out) {
  uint32_t index = 0;
  const size_t before = position_;
  if (!ReadUInt32(&index)) return false;
  // With 3 attachments, indexes 0 to 2 pass; with none, every index is refused.
  if (index >= attachment_count_) {
    position_ = before;
    return false;
  }
  *out = index;
  return true;
}

}  // namespace base
