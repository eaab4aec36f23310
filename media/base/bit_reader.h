// Bit reading for stream parsers: a core that pulls bytes from a provider eight at a time into a
// 64-bit register (most significant bit first), and a reader over a memory range.
#ifndef BRONTILE_MEDIA_BASE_BIT_READER_H_
#define BRONTILE_MEDIA_BASE_BIT_READER_H_

#include <cstddef>
#include <cstdint>

namespace media {

class ByteProvider {
 public:
  virtual ~ByteProvider() = default;
  // Hands out up to `max_count` next bytes through `out` and returns how many; they are consumed.
  virtual int GetBytes(int max_count, const uint8_t** out) = 0;
};

class BitReaderCore {
 public:
  explicit BitReaderCore(ByteProvider* provider);
  BitReaderCore(const BitReaderCore&) = delete;
  BitReaderCore& operator=(const BitReaderCore&) = delete;

  // Reads `bits` (0 to 64) bits into `out`; false when fewer remain (the bits are then consumed).
  bool ReadBits(int bits, uint64_t* out);
  template <typename T>
  bool ReadBits(int bits, T* out) {
    uint64_t value = 0;
    const bool ok = ReadBits(bits, &value);
    *out = static_cast<T>(value);
    return ok;
  }
  bool ReadFlag(bool* flag);
  // Looks at the next `bits` (0 to 64) bits without consuming them.
  bool PeekBits(int bits, uint64_t* out);
  bool SkipBits(int64_t bits);
  int64_t bits_read() const { return bits_read_; }

 private:
  bool Refill(int min_bits);
  void MoveNextIntoCurrent();
  void Consume(int bits);

  ByteProvider* provider_;
  int64_t bits_read_ = 0;
  int bit_count_ = 0;
  uint64_t register_ = 0;
  int next_bit_count_ = 0;
  uint64_t next_register_ = 0;
};

class MediaBitReader : private ByteProvider {
 public:
  MediaBitReader(const uint8_t* data, int size);
  MediaBitReader(const MediaBitReader&) = delete;
  MediaBitReader& operator=(const MediaBitReader&) = delete;
  ~MediaBitReader() override;

  bool ReadBits(int bits, uint64_t* out) { return core_.ReadBits(bits, out); }
  template <typename T>
  bool ReadBits(int bits, T* out) {
    return core_.ReadBits(bits, out);
  }
  bool ReadFlag(bool* flag) { return core_.ReadFlag(flag); }
  bool PeekBits(int bits, uint64_t* out) { return core_.PeekBits(bits, out); }
  bool SkipBits(int64_t bits) { return core_.SkipBits(bits); }
  int64_t bits_read() const { return core_.bits_read(); }
  // Bits of the range not yet read or skipped.
  int64_t bits_available() const { return initial_size_ * 8 - core_.bits_read(); }

 private:
  int GetBytes(int max_count, const uint8_t** out) override;

  int64_t initial_size_;
  const uint8_t* data_;
  int bytes_left_;
  BitReaderCore core_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_BIT_READER_H_
