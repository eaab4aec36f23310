// Encoded media buffers (one compressed frame with its timing, side data and decryption
// parameters), the decryption record of an encrypted buffer, the queue in which decoder streams keep
// buffers, the encryption-scheme names and the trace that brackets one decode call.
#ifndef BRONTILE_MEDIA_BASE_ENCODED_BUFFER_H_
#define BRONTILE_MEDIA_BASE_ENCODED_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "media/base/media_status.h"
#include "media/base/media_time.h"

namespace media {

enum class EncryptionScheme : uint32_t { kUnencrypted = 0, kCenc = 1, kCbcs = 2 };

// "Unencrypted", "CENC", "CBCS", and "Unknown" for any other value.
std::string EncryptionSchemeName(EncryptionScheme scheme);
void WriteEncryptionSchemeName(std::ostream& out, EncryptionScheme scheme);
inline std::ostream& operator<<(std::ostream& out, EncryptionScheme scheme) {
  WriteEncryptionSchemeName(out, scheme);
  return out;
}

struct SubsampleEntry {
  uint32_t clear_bytes = 0;
  uint32_t cypher_bytes = 0;
  bool operator==(const SubsampleEntry&) const = default;
};

struct EncryptionPattern {
  uint32_t crypt_byte_block = 0;
  uint32_t skip_byte_block = 0;
  bool operator==(const EncryptionPattern&) const = default;
};

struct SampleDecryptConfig {
  SampleDecryptConfig(EncryptionScheme scheme, std::string key_id, std::string iv,
                      std::vector<SubsampleEntry> subsamples,
                      std::optional<EncryptionPattern> pattern = std::nullopt);

  EncryptionScheme scheme;
  std::string key_id;
  std::string iv;
  std::vector<SubsampleEntry> subsamples;
  std::optional<EncryptionPattern> pattern;

  bool operator==(const SampleDecryptConfig&) const = default;
};

std::unique_ptr<SampleDecryptConfig> CreateCencDecryptRecord(std::string key_id, std::string iv,
                                                            std::vector<SubsampleEntry> subsamples);
std::unique_ptr<SampleDecryptConfig> CreateCbcsDecryptRecord(
    std::string key_id, std::string iv, std::vector<SubsampleEntry> subsamples,
    std::optional<EncryptionPattern> pattern);
std::unique_ptr<SampleDecryptConfig> CloneSampleDecryptConfig(const SampleDecryptConfig& config);
void DescribeSampleDecryptConfig(const SampleDecryptConfig& config, std::ostream& out);
// Destroys a record that its owner holds by pointer.
void DestroySampleDecryptConfig(std::unique_ptr<SampleDecryptConfig>& config);

// Extra per-buffer data supplied by parsers.
struct EncodedBufferSideData {
  std::vector<uint32_t> spatial_layers;
  std::vector<uint8_t> alpha_data;
  uint64_t secure_handle = 0;
  bool operator==(const EncodedBufferSideData&) const = default;
};

// Bytes that live in a shared-memory mapping or in another object.
class EncodedBufferMemory {
 public:
  virtual ~EncodedBufferMemory() = default;
  virtual const uint8_t* bytes() const = 0;
  virtual size_t size() const = 0;
};

struct DiscardPadding {
  MediaTime front;
  MediaTime back;
  bool operator==(const DiscardPadding&) const = default;
};

class EncodedMediaBuffer;
using EncodedBufferRef = std::shared_ptr<EncodedMediaBuffer>;

class EncodedMediaBuffer {
 public:
  // A buffer with an uninitialised block of `size` bytes.
  static EncodedBufferRef Allocate(size_t size);
  // Copies `size` bytes; null data with size 0 gives end of stream, with any other size it is a
  // programming error.
  static EncodedBufferRef CopyFrom(const uint8_t* data, size_t size);
  // A copy of the bytes; null data is a programming error.
  static EncodedBufferRef CopyToBuffer(const uint8_t* data, size_t size);
  // A buffer whose bytes lie in a shared-memory mapping or belong to another object.
  enum class MemoryKind { kReadOnlyMapping, kWritableMapping, kExternal };
  static EncodedBufferRef FromMemory(std::unique_ptr<EncodedBufferMemory> memory, MemoryKind kind);
  static EncodedBufferRef CreateEndOfStream();

  EncodedMediaBuffer(const EncodedMediaBuffer&) = delete;
  EncodedMediaBuffer& operator=(const EncodedMediaBuffer&) = delete;
  virtual ~EncodedMediaBuffer();

  bool end_of_stream() const {
    return !data_ && !read_only_mapping_ && !writable_mapping_ && !external_memory_;
  }
  const uint8_t* data() const;
  uint8_t* writable_data() { return data_.get(); }
  size_t size() const { return size_; }

  MediaTime timestamp() const { return timestamp_; }
  void set_timestamp(MediaTime timestamp) { timestamp_ = timestamp; }
  MediaTime duration() const { return duration_; }
  void set_duration(MediaTime duration) { duration_ = duration; }
  const DiscardPadding& discard_padding() const { return discard_; }
  void set_discard_padding(DiscardPadding discard) { discard_ = discard; }
  bool is_key_frame() const { return key_frame_; }
  void set_is_key_frame(bool key_frame) { key_frame_ = key_frame; }

  const std::optional<EncodedBufferSideData>& side_data() const { return side_data_; }
  void set_side_data(std::optional<EncodedBufferSideData> side_data) {
    side_data_ = std::move(side_data);
  }
  const SampleDecryptConfig* decrypt_config() const { return decrypt_config_.get(); }
  void set_decrypt_config(std::unique_ptr<SampleDecryptConfig> config) {
    decrypt_config_ = std::move(config);
  }

  // "EOS" for end of stream; otherwise one line in braces.
  std::string Describe(bool verbose) const;

 protected:
  EncodedMediaBuffer() = default;
  void CopyBytes(const uint8_t* data, size_t size);

 private:
  std::unique_ptr<uint8_t[]> data_;
  MediaTime timestamp_;
  MediaTime duration_;
  DiscardPadding discard_;
  size_t size_ = 0;
  std::optional<EncodedBufferSideData> side_data_;
  std::unique_ptr<EncodedBufferMemory> read_only_mapping_;
  std::unique_ptr<EncodedBufferMemory> writable_mapping_;
  std::unique_ptr<EncodedBufferMemory> external_memory_;
  std::unique_ptr<SampleDecryptConfig> decrypt_config_;
  bool key_frame_ = false;
};

inline std::string DescribeEncodedMediaBuffer(const EncodedMediaBuffer& buffer, bool verbose) {
  return buffer.Describe(verbose);
}

// Buffers waiting for decoding, with their byte count and the span of the in-order ones.
class EncodedBufferQueue {
 public:
  EncodedBufferQueue() = default;

  void Push(EncodedBufferRef buffer);
  // The queue must not be empty.
  EncodedBufferRef Pop();
  void Clear();
  bool empty() const { return queue_.empty(); }
  size_t size() const { return queue_.size(); }
  size_t in_order_size() const { return in_order_.size(); }
  uint64_t data_size() const { return data_size_; }
  MediaTime earliest_valid_timestamp() const { return earliest_valid_; }
  // Last minus first timestamp of the in-order buffers; 0 with fewer than two.
  MediaTime Span() const;

 private:
  std::deque<EncodedBufferRef> queue_;
  std::deque<EncodedBufferRef> in_order_;
  MediaTime earliest_valid_ = MediaTime::NoTime();
  uint64_t data_size_ = 0;
};

// Brackets one decode call with a nestable asynchronous trace event in the media category.
class DecodeTrace {
 public:
  DecodeTrace() = default;
  DecodeTrace(const DecodeTrace&) = delete;
  DecodeTrace& operator=(const DecodeTrace&) = delete;

  void Begin(std::string_view name, const EncodedMediaBuffer& buffer);
  void End(const MediaStatus& status);
  bool ended() const { return ended_; }

 private:
  std::string_view name_;
  bool ended_ = false;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_ENCODED_BUFFER_H_
