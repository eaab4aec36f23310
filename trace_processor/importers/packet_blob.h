// A reference-counted view into a shared byte buffer. Packets and the sub-messages cut out of them
// are views of one buffer: slicing never copies bytes.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_PACKET_BLOB_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_PACKET_BLOB_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "tracing/base/fatal.h"

namespace trace_processor {

class PacketBlob {
 public:
  PacketBlob() = default;
  // A blob owning a copy of `bytes`.
  static PacketBlob CopyOf(std::string_view bytes) {
    auto buffer = std::make_shared<const std::string>(bytes);
    return PacketBlob(buffer, reinterpret_cast<const uint8_t*>(buffer->data()),
                      static_cast<uint32_t>(buffer->size()));
  }
  // A blob that takes over `bytes`.
  static PacketBlob Adopt(std::string bytes) {
    auto buffer = std::make_shared<const std::string>(std::move(bytes));
    return PacketBlob(buffer, reinterpret_cast<const uint8_t*>(buffer->data()),
                      static_cast<uint32_t>(buffer->size()));
  }
  // A view of `size` bytes at `data`, which must lie inside this blob; shares the buffer.
  PacketBlob Slice(const uint8_t* data, uint32_t size) const {
    TRACING_CHECK(data >= data_ && data + size <= data_ + size_) << "slice outside its blob";
    return PacketBlob(buffer_, data, size);
  }

  // Makes this view the `size` bytes at `data` inside `outer`, a view of the same buffer, without
  // taking another reference to the buffer: for a reader that walks a buffer's packets with one
  // view (whoever keeps the view copies it).
  void MoveWithin(const PacketBlob& outer, const uint8_t* data, uint32_t size) {
    TRACING_CHECK(buffer_ == outer.buffer_ && data >= outer.data_ && data + size <= outer.data_ + outer.size_)
        << "view moved outside its blob";
    data_ = data;
    size_ = size;
  }

  // The whole buffer this view lies in, and the view's distance from its start.
  PacketBlob WholeBuffer() const {
    return buffer_ ? PacketBlob(buffer_, reinterpret_cast<const uint8_t*>(buffer_->data()),
                                static_cast<uint32_t>(buffer_->size()))
                   : PacketBlob();
  }
  uint64_t offset_in_buffer() const {
    return buffer_ ? static_cast<uint64_t>(data_ - reinterpret_cast<const uint8_t*>(buffer_->data())) : 0;
  }
  const void* buffer_identity() const { return buffer_.get(); }

  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
  long use_count() const { return buffer_.use_count(); }

 private:
  PacketBlob(std::shared_ptr<const std::string> buffer, const uint8_t* data, uint32_t size)
      : buffer_(std::move(buffer)), data_(data), size_(size) {}

  std::shared_ptr<const std::string> buffer_;
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_PACKET_BLOB_H_
