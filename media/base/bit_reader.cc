/*
 * Serves bit-level reads from a two-stage buffer: a current register that reads take from and a
 * next register that holds the most recently fetched bytes. Refill() tops up the current register
 * from the next one and asks the provider for more only when that is not enough. Valid bits sit at
 * the top of both registers with zeros below, which lets them be merged with a plain OR. Long
 * skips bypass the registers and take bytes straight from the provider.
 */
#include "media/base/bit_reader.h"

#include <algorithm>

#include "base/logging.h"

namespace media {

// The provider is borrowed, not owned, and must outlive the core.
BitReaderCore::BitReaderCore(ByteProvider* provider) : provider_(provider) { CHECK(provider_); }

void BitReaderCore::MoveNextIntoCurrent() {
  if (bit_count_ == 64 || next_bit_count_ == 0) return;
  register_ |= bit_count_ == 0 ? next_register_ : next_register_ >> bit_count_;
  const int free = 64 - bit_count_;
  if (free >= next_bit_count_) {
    bit_count_ += next_bit_count_;
    next_bit_count_ = 0;
    next_register_ = 0;
  } else {
    // Only the top `free` bits fitted. The rest move up to stay left-aligned: with 40 bits held
    // and 64 waiting, 24 move over and 40 remain.
    bit_count_ = 64;
    next_register_ <<= free;
    next_bit_count_ -= free;
  }
}

bool BitReaderCore::Refill(int min_bits) {
  MoveNextIntoCurrent();
  // If this fails, the move above has emptied the next register, so the fetch below overwrites
  // nothing.
  if (bit_count_ >= min_bits) return true;
  const uint8_t* bytes = nullptr;
  const int count = provider_->GetBytes(8, &bytes);
  if (count <= 0) return false;
  uint64_t value = 0;
  // A short fetch is padded with zero bytes to stay left-aligned: AB CD EF becomes
  // 0xABCDEF0000000000 with 24 valid bits.
  for (int i = 0; i < 8; ++i) value = (value << 8) | (i < count ? bytes[i] : 0);
  next_register_ = value;
  next_bit_count_ = 8 * count;
  MoveNextIntoCurrent();
  return bit_count_ >= min_bits;
}

void BitReaderCore::Consume(int bits) {
  bits_read_ += bits;
  register_ = bits >= 64 ? 0 : register_ << bits;
  bit_count_ -= bits;
}

bool BitReaderCore::ReadBits(int bits, uint64_t* out) {
  CHECK(bits >= 0 && bits <= 64);
  // Zero is handled apart because the shift by 64 - bits below would be a shift by 64, which is
  // undefined.
  if (bits == 0) {
    *out = 0;
    return true;
  }
  // Refill() fetches at most once, so a provider that returns fewer than 8 bytes before its end
  // can make a wide read fail.
  if (!Refill(bits)) {
    *out = 0;
    // What is left is consumed, so that a failed read leaves the reader at the end.
    Consume(bit_count_);
    return false;
  }
  *out = register_ >> (64 - bits);
  Consume(bits);
  return true;
}

bool BitReaderCore::ReadFlag(bool* flag) {
  uint64_t value = 0;
  const bool ok = ReadBits(1, &value);
  *flag = value != 0;
  return ok;
}

bool BitReaderCore::PeekBits(int bits, uint64_t* out) {
  CHECK(bits >= 0 && bits <= 64);
  if (bits == 0) {
    *out = 0;
    return true;
  }
  // On failure `out` is left untouched and nothing is consumed, unlike ReadBits().
  if (!Refill(bits)) return false;
  *out = register_ >> (64 - bits);
  return true;
}

bool BitReaderCore::SkipBits(int64_t n) {
  CHECK_GE(n, 0);
  const int64_t available = int64_t{bit_count_} + next_bit_count_;
  // Enough is buffered, so the provider is not asked; Refill(1) merely moves the next register
  // across.
  if (available >= n) {
    while (n > 0) {
      if (bit_count_ == 0 && !Refill(1)) return false;
      const int take = static_cast<int>(std::min<int64_t>(n, bit_count_));
      Consume(take);
      n -= take;
    }
    return true;
  }

  // The skip reaches past the buffer, so both registers are dropped and counted. The provider
  // deals in whole bytes, which allows the byte skip below. With 20 bits held, SkipBits(103)
  // leaves 83: 10 bytes are skipped here and the last 3 bits go through Refill().
  n -= available;
  bits_read_ += available;
  bit_count_ = 0;
  register_ = 0;
  next_bit_count_ = 0;
  next_register_ = 0;

  if (n >= 8) {
    const int64_t wanted = n / 8;
    int64_t given = 0;
    // Providers hand out at most an int's worth at once.
    while (given < wanted) {
      const int ask = static_cast<int>(std::min<int64_t>(wanted - given, 1 << 30));
      const uint8_t* unused = nullptr;
      const int got = provider_->GetBytes(ask, &unused);
      if (got <= 0) break;
      given += got;
      if (got < ask) break;
    }
    bits_read_ += 8 * given;
    if (given < wanted) return false;
    n -= 8 * wanted;
  }

  while (n >= 64) {
    if (!Refill(64)) return false;
    bits_read_ += 64;
    bit_count_ = 0;
    register_ = 0;
    n -= 64;
  }

  if (n > 0) {
    if (!Refill(static_cast<int>(n))) return false;
    Consume(static_cast<int>(n));
  }
  return true;
}

// The range is not copied and must outlive the reader. The core keeps a pointer to this object as
// its provider.
MediaBitReader::MediaBitReader(const uint8_t* data, int size)
    : initial_size_(size), data_(data), bytes_left_(size), core_(this) {
  CHECK_GE(size, 0);
  CHECK(data || size == 0);
}

MediaBitReader::~MediaBitReader() = default;

int MediaBitReader::GetBytes(int max_count, const uint8_t** out) {
  // Returns 0 once the range is used up, which Refill() takes as the end of data.
  const int count = std::min(max_count, bytes_left_);
  *out = data_;
  data_ += count;
  bytes_left_ -= count;
  return count;
}

}  // namespace media
