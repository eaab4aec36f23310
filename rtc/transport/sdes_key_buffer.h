// An owned byte buffer for SRTP key material, wiped (with a wipe the compiler may not drop)
// whenever its bytes are released or replaced.
#ifndef BRONTILE_RTC_TRANSPORT_SDES_KEY_BUFFER_H_
#define BRONTILE_RTC_TRANSPORT_SDES_KEY_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace rtc {

// Overwrites `size` bytes at `bytes` with zeros; never optimised away.
void WipeKeyBytes(void* bytes, size_t size);

class SdesKeyBuffer {
 public:
  SdesKeyBuffer() = default;
  // `size` zero bytes.
  explicit SdesKeyBuffer(size_t size);
  SdesKeyBuffer(const SdesKeyBuffer&) = delete;
  SdesKeyBuffer& operator=(const SdesKeyBuffer&) = delete;
  SdesKeyBuffer(SdesKeyBuffer&& other) noexcept;
  SdesKeyBuffer& operator=(SdesKeyBuffer&& other) noexcept;
  ~SdesKeyBuffer() { Release(); }

  // Wipes the whole capacity and sets the size to 0 (the storage is kept).
  void Reset();
  // Replaces the contents with `size` zero bytes; the old ones are wiped first.
  void Allocate(size_t size);

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  std::span<const uint8_t> bytes() const { return {bytes_.get(), size_}; }

 private:
  void Release();

  size_t size_ = 0;
  size_t capacity_ = 0;
  std::unique_ptr<uint8_t[]> bytes_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_SDES_KEY_BUFFER_H_
