// A flat, aligned byte form for values that write and read themselves.
//
// Layout: an 8-byte header {u32 payload size, u32 unused}, then the payload. Every value starts on
// a 4-byte boundary: 32-bit values take 4 bytes, 64-bit values and doubles 8, strings and byte
// runs a 32-bit length followed by the bytes, padded with zeros to a multiple of 4. Handles travel
// beside the bytes: a pickle holds indexes into the handle list of the message that carries it.
//
// Readers never read past the payload: a read that would fails, leaves its output untouched and
// leaves the iterator where it was.
#ifndef BRONTILE_BASE_PICKLE_H_
#define BRONTILE_BASE_PICKLE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class PickleIterator;

class Pickle {
 public:
  static constexpr size_t kHeaderSize = 8;

  // An empty pickle: its header with payload size 0.
  Pickle();
  // A copy of `size` bytes that begin with a pickle header. A header whose payload size does not
  // fit in `size` gives an invalid pickle (no payload; every read fails).
  static Pickle FromBytes(const void* data, size_t size);

  bool valid() const { return valid_; }
  // Header and payload.
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  const uint8_t* payload() const { return bytes_.data() + kHeaderSize; }
  size_t payload_size() const { return bytes_.size() - kHeaderSize; }

  void WriteBool(bool value) { WriteInt32(value ? 1 : 0); }
  void WriteInt32(int32_t value) { WritePod(&value, 4); }
  void WriteUInt32(uint32_t value) { WritePod(&value, 4); }
  void WriteInt64(int64_t value) { WritePod(&value, 8); }
  void WriteUInt64(uint64_t value) { WritePod(&value, 8); }
  void WriteDouble(double value) { WritePod(&value, 8); }
  void WriteString(std::string_view text) { WriteData(text.data(), text.size()); }
  // A 32-bit length and the bytes; more than 2^31 - 1 bytes ends the process.
  void WriteData(const void* data, size_t length);
  // The index of a handle in the carrying message's list.
  void WriteAttachmentIndex(uint32_t index) { WriteUInt32(index); }

  // Handles a received pickle may name: indexes below this count are valid.
  void set_attachment_count(uint32_t count) { attachment_count_ = count; }
  uint32_t attachment_count() const { return attachment_count_; }

 private:
  friend class PickleIterator;
  void WritePod(const void* value, size_t size);
  void SetPayloadSize();

  std::vector<uint8_t> bytes_;
  uint32_t attachment_count_ = 0;
  bool valid_ = true;
};

// Reads a pickle's payload in order. Works over a pickle or over a bare payload view.
class PickleIterator {
 public:
  explicit PickleIterator(const Pickle& pickle);
  // A payload that lives elsewhere (a message's bytes); `attachment_count` bounds handle indexes.
  PickleIterator(std::span<const uint8_t> payload, uint32_t attachment_count);

  bool ReadBool(bool* out);
  bool ReadInt32(int32_t* out) { return ReadPod(out, 4); }
  bool ReadUInt32(uint32_t* out) { return ReadPod(out, 4); }
  bool ReadInt64(int64_t* out) { return ReadPod(out, 8); }
  bool ReadUInt64(uint64_t* out) { return ReadPod(out, 8); }
  bool ReadDouble(double* out) { return ReadPod(out, 8); }
  bool ReadString(std::string* out);
  bool ReadData(std::vector<uint8_t>* out);
  // A handle index, refused when the carrying message has no handle of that index.
  bool ReadAttachmentIndex(uint32_t* out);
  // Everything read.
  bool AtEnd() const { return position_ == payload_.size(); }
  // Payload bytes not read yet: a count read from the pickle is checked against them before
  // anything is allocated for it.
  size_t RemainingBytes() const { return payload_.size() - position_; }

 private:
  bool ReadPod(void* out, size_t size);
  // The length-prefixed bytes: their view, the iterator advanced past them and their padding.
  bool ReadRun(std::span<const uint8_t>* run);

  std::span<const uint8_t> payload_;
  size_t position_ = 0;
  uint32_t attachment_count_ = 0;
};

}  // namespace base

#endif  // BRONTILE_BASE_PICKLE_H_
