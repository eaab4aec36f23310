// A small builder of payloads for tests: an 8-aligned buffer that grows in 8-byte steps, with
// helpers that write structs, arrays, strings, pointers and unions at byte offsets.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_PAYLOAD_BUILDER_H_
#define BRONTILE_IPC_BINDINGS_TESTS_PAYLOAD_BUILDER_H_

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings::testing {

class PayloadBuilder {
 public:
  // Reserves `bytes` (rounded up to 8) of zeros and returns their offset.
  size_t Allocate(size_t bytes) {
    const size_t at = size_;
    size_ += (bytes + 7) / 8 * 8;
    words_.resize(size_ / 8, 0);
    return at;
  }

  // A struct of `size` bytes, headed as the serializers head it: {size, 0}, then `version`.
  size_t Struct(uint32_t size, uint32_t version = 0) {
    const size_t at = Allocate(size);
    InitStructHeader(bytes() + at, size);
    Put32(at + 4, version);
    return at;
  }

  // An array header {8 + count * width, count} and room for the elements.
  size_t Array(uint32_t count, uint32_t width) {
    const size_t at = Allocate(8 + size_t{count} * width);
    Put32(at, static_cast<uint32_t>(8 + count * width));
    Put32(at + 4, count);
    return at;
  }

  size_t String(std::string_view text) {
    const size_t at = Array(static_cast<uint32_t>(text.size()), 1);
    std::memcpy(bytes() + at + 8, text.data(), text.size());
    return at;
  }

  // Drops everything from `size` (a size this builder had) on.
  void Truncate(size_t size) {
    size_ = size;
    words_.resize(size_ / 8);
  }

  // The pointer field at `field` points to the object at `target`.
  void Link(size_t field, size_t target) { Put64(field, target - field); }

  // A union {16, tag, data} at `at`.
  void Union(size_t at, uint32_t tag, uint64_t data = 0) {
    Put32(at, 16);
    Put32(at + 4, tag);
    Put64(at + 8, data);
  }

  void Put32(size_t at, uint32_t v) { std::memcpy(bytes() + at, &v, 4); }
  void Put64(size_t at, uint64_t v) { std::memcpy(bytes() + at, &v, 8); }
  void PutFloat(size_t at, float v) { std::memcpy(bytes() + at, &v, 4); }

  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words_.data()); }
  const void* data() const { return words_.data(); }
  size_t size() const { return size_; }
  const void* at(size_t offset) const {
    return reinterpret_cast<const uint8_t*>(words_.data()) + offset;
  }

 private:
  std::vector<uint64_t> words_;
  size_t size_ = 0;
};

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_PAYLOAD_BUILDER_H_
