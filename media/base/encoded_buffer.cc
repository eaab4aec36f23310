/*
 * Builds encoded buffers and their decryption records, queues the buffers and writes them out as
 * text for traces. A buffer gets its bytes from one factory, as an owned block or as a memory
 * object, and having neither is what marks end of stream. The queue holds shared references in
 * arrival order, plus a second list of those whose timestamps never step back, from which it
 * measures its time span. The decode trace puts a buffer's verbose description in its begin event
 * and the status in its end event.
 */
#include "media/base/encoded_buffer.h"

#include <cstring>
#include <iomanip>
#include <sstream>

#include "base/logging.h"
#include "media/base/media_trace.h"

namespace media {

namespace {

// The loop variable is unsigned so that bytes from 0x80 up give an index of 0 to 15; a signed char
// could index before the table. Byte 0x0A is written as "0a", so the output has two digits per
// byte.
void WriteHex(std::ostream& out, const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned char c : bytes) out << kDigits[c >> 4] << kDigits[c & 15];
}

}  // namespace

std::string EncryptionSchemeName(EncryptionScheme scheme) {
  switch (scheme) {
    case EncryptionScheme::kUnencrypted:
      return "Unencrypted";
    case EncryptionScheme::kCenc:
      return "CENC";
    case EncryptionScheme::kCbcs:
      return "CBCS";
  }
  // Reached when an integer outside the enumerators was cast to the enum.
  return "Unknown";
}

void WriteEncryptionSchemeName(std::ostream& out, EncryptionScheme scheme) {
  out << EncryptionSchemeName(scheme);
}

SampleDecryptConfig::SampleDecryptConfig(EncryptionScheme scheme, std::string key_id,
                                         std::string iv, std::vector<SubsampleEntry> subsamples,
                                         std::optional<EncryptionPattern> pattern)
    : scheme(scheme),
      key_id(std::move(key_id)),
      iv(std::move(iv)),
      subsamples(std::move(subsamples)),
      pattern(pattern) {}

std::unique_ptr<SampleDecryptConfig> CreateCencDecryptRecord(std::string key_id, std::string iv,
                                                            std::vector<SubsampleEntry> subsamples) {
  return std::make_unique<SampleDecryptConfig>(EncryptionScheme::kCenc, std::move(key_id),
                                               std::move(iv), std::move(subsamples));
}

std::unique_ptr<SampleDecryptConfig> CreateCbcsDecryptRecord(
    std::string key_id, std::string iv, std::vector<SubsampleEntry> subsamples,
    std::optional<EncryptionPattern> pattern) {
  return std::make_unique<SampleDecryptConfig>(EncryptionScheme::kCbcs, std::move(key_id),
                                               std::move(iv), std::move(subsamples), pattern);
}

// Copies the strings and the subsample list, so the clone stays valid after the source record is
// destroyed.
std::unique_ptr<SampleDecryptConfig> CloneSampleDecryptConfig(const SampleDecryptConfig& config) {
  return std::make_unique<SampleDecryptConfig>(config.scheme, config.key_id, config.iv,
                                               config.subsamples, config.pattern);
}

void DescribeSampleDecryptConfig(const SampleDecryptConfig& config, std::ostream& out) {
  out << "key_id:'";
  WriteHex(out, config.key_id);
  out << "' iv:'";
  WriteHex(out, config.iv);
  out << "' scheme:" << EncryptionSchemeName(config.scheme);
  if (config.pattern)
    out << " pattern:" << config.pattern->crypt_byte_block << ":" << config.pattern->skip_byte_block;
  out << " subsamples:[";
  for (const SubsampleEntry& entry : config.subsamples)
    out << "(" << entry.clear_bytes << ", " << entry.cypher_bytes << ")";
  out << "]";
}

void DestroySampleDecryptConfig(std::unique_ptr<SampleDecryptConfig>& config) { config.reset(); }

// A size of 0 still yields a non-null block, so the result is an empty buffer and not end of
// stream.
EncodedBufferRef EncodedMediaBuffer::Allocate(size_t size) {
  EncodedBufferRef buffer(new EncodedMediaBuffer());
  buffer->data_.reset(new uint8_t[size]);
  buffer->size_ = size;
  return buffer;
}

EncodedBufferRef EncodedMediaBuffer::CopyFrom(const uint8_t* data, size_t size) {
  EncodedBufferRef buffer(new EncodedMediaBuffer());
  buffer->CopyBytes(data, size);
  return buffer;
}

EncodedBufferRef EncodedMediaBuffer::CopyToBuffer(const uint8_t* data, size_t size) {
  // Without this check, null data of size 0 would pass through CopyFrom and come back as an
  // end-of-stream buffer.
  CHECK(data) << "copying from null data";
  return CopyFrom(data, size);
}

EncodedBufferRef EncodedMediaBuffer::FromMemory(std::unique_ptr<EncodedBufferMemory> memory,
                                                MemoryKind kind) {
  CHECK(memory);
  EncodedBufferRef buffer(new EncodedMediaBuffer());
  // The size is cached before the switch moves `memory` away; afterwards the pointer would be
  // null.
  buffer->size_ = memory->size();
  switch (kind) {
    case MemoryKind::kReadOnlyMapping:
      buffer->read_only_mapping_ = std::move(memory);
      break;
    case MemoryKind::kWritableMapping:
      buffer->writable_mapping_ = std::move(memory);
      break;
    case MemoryKind::kExternal:
      buffer->external_memory_ = std::move(memory);
      break;
  }
  return buffer;
}

EncodedBufferRef EncodedMediaBuffer::CreateEndOfStream() {
  return EncodedBufferRef(new EncodedMediaBuffer());
}

EncodedMediaBuffer::~EncodedMediaBuffer() = default;

// Leaves the buffer without storage when `data` is null, which makes it end of stream. Non-null
// data of size 0 does allocate, so that buffer counts as a real but empty one.
void EncodedMediaBuffer::CopyBytes(const uint8_t* data, size_t size) {
  if (!data) {
    CHECK_EQ(size, 0u) << "null data with a non-zero size";
    return;
  }
  data_.reset(new uint8_t[size]);
  if (size) std::memcpy(data_.get(), data, size);
  size_ = size;
}

// The factories fill at most one of the four holders, so the order of the tests only matters if a
// later change sets two. End of stream gives null.
const uint8_t* EncodedMediaBuffer::data() const {
  if (data_) return data_.get();
  if (read_only_mapping_) return read_only_mapping_->bytes();
  if (writable_mapping_) return writable_mapping_->bytes();
  if (external_memory_) return external_memory_->bytes();
  return nullptr;
}

std::string EncodedMediaBuffer::Describe(bool verbose) const {
  if (end_of_stream()) return "EOS";
  std::ostringstream out;
  out << "{timestamp=" << timestamp_.InMicroseconds() << " duration=" << duration_.InMicroseconds()
      << " size=" << size_ << " is_key_frame=" << key_frame_
      << " encrypted=" << (decrypt_config_ != nullptr);
  if (verbose) {
    // Side data is reported only as present or absent; its contents are not printed.
    out << " has_side_data=" << side_data_.has_value() << " discard_padding (us)=("
        << discard_.front.InMicroseconds() << ", " << discard_.back.InMicroseconds() << ")";
    if (decrypt_config_) {
      out << " decrypt_config=";
      DescribeSampleDecryptConfig(*decrypt_config_, out);
    }
  }
  out << "}";
  return out.str();
}

// Every buffer enters the main queue, but only one with a valid timestamp not below the highest
// seen so far also enters the in-order list. Pushing 10, 30, 20, 40 lists 10, 30 and 40, so the
// span is 30. Equal timestamps are accepted.
void EncodedBufferQueue::Push(EncodedBufferRef buffer) {
  CHECK(buffer);
  data_size_ += buffer->size();
  // Copied, not moved, because the buffer is still needed for its timestamp and perhaps for the
  // second list.
  queue_.push_back(buffer);
  const MediaTime timestamp = buffer->timestamp();
  if (timestamp.is_no_time()) return;
  if (earliest_valid_.is_no_time()) earliest_valid_ = timestamp;
  if (timestamp < earliest_valid_) return;
  // Despite its name, the field now holds the latest in-order timestamp, the bar that the next
  // buffer has to reach.
  earliest_valid_ = timestamp;
  in_order_.push_back(std::move(buffer));
}

// The timestamp bar set by Push is left alone: after 40 has been popped, a buffer at 20 still
// counts as out of order until Clear.
EncodedBufferRef EncodedBufferQueue::Pop() {
  CHECK(!queue_.empty()) << "pop from an empty buffer queue";
  EncodedBufferRef front = std::move(queue_.front());
  queue_.pop_front();
  data_size_ -= front->size();
  // The in-order list is a subsequence of the main queue, so the popped buffer can only be at its
  // front. Pointers are compared, not timestamps, since an out-of-order buffer may share a
  // timestamp with a listed one.
  if (!in_order_.empty() && in_order_.front() == front) in_order_.pop_front();
  return front;
}

void EncodedBufferQueue::Clear() {
  // Swapping with a temporary also gives back the deque's own storage, besides dropping the buffer
  // references.
  std::deque<EncodedBufferRef>().swap(queue_);
  std::deque<EncodedBufferRef>().swap(in_order_);
  data_size_ = 0;
  earliest_valid_ = MediaTime::NoTime();
}

MediaTime EncodedBufferQueue::Span() const {
  if (in_order_.size() < 2) return MediaTime();
  return in_order_.back()->timestamp() - in_order_.front()->timestamp();
}

// Keeps only a view of `name`, so its characters must live until End has run.
void DecodeTrace::Begin(std::string_view name, const EncodedMediaBuffer& buffer) {
  name_ = name;
  ended_ = false;
  if (!IsMediaTraceCategoryOn()) return;
  // The description is costly to build, so this comes after the category test; the local string
  // keeps the text alive during the emit call.
  const std::string description = buffer.Describe(true);
  // The object's address is the event id that pairs begin with end, so the same object must
  // receive both calls.
  EmitMediaTraceEvent({MediaTracePhase::kNestableAsyncBegin, name_,
                       reinterpret_cast<uintptr_t>(this), "buffer", description});
}

void DecodeTrace::End(const MediaStatus& status) {
  // Set before the category test, so ended() is right even when tracing is off.
  ended_ = true;
  if (!IsMediaTraceCategoryOn()) return;
  const std::string text = MediaStatusToString(status);
  EmitMediaTraceEvent({MediaTracePhase::kNestableAsyncEnd, name_,
                       reinterpret_cast<uintptr_t>(this), "status", text});
}

}  // namespace media
