/*
 * Holds key bytes in one heap block and wipes it before it is freed; moves hand the block over, so
 * no second copy of the key is left behind.
 */
#include "rtc/transport/sdes_key_buffer.h"

#include <openssl/crypto.h>

#include <utility>

namespace rtc {

void WipeKeyBytes(void* bytes, size_t size) {
  if (bytes && size) OPENSSL_cleanse(bytes, size);
}

SdesKeyBuffer::SdesKeyBuffer(size_t size) { Allocate(size); }

SdesKeyBuffer::SdesKeyBuffer(SdesKeyBuffer&& other) noexcept
    : size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      bytes_(std::move(other.bytes_)) {}

SdesKeyBuffer& SdesKeyBuffer::operator=(SdesKeyBuffer&& other) noexcept {
  if (this != &other) {
    // Must come before the pointer is replaced, which would free the old block unwiped.
    Release();
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

void SdesKeyBuffer::Reset() {
  // Goes by capacity, as size may already be 0.
  WipeKeyBytes(bytes_.get(), capacity_);
  size_ = 0;
}

void SdesKeyBuffer::Allocate(size_t size) {
  Release();
  if (size == 0) return;
  bytes_ = std::make_unique<uint8_t[]>(size);
  size_ = size;
  capacity_ = size;
}

void SdesKeyBuffer::Release() {
  WipeKeyBytes(bytes_.get(), capacity_);
  bytes_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace rtc
