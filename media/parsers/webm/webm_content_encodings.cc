/*
 * Collects the content encodings of a track and decodes the header in front of each block of an
 * encrypted track. As a parser client, the class fills `current_` from the callbacks between the
 * start and end of a ContentEncoding, then applies defaults, checks the result and moves it to
 * `encodings_`; the end of the outer list sets `parsed_`. Fields start at unset marks, which is
 * how repeated elements are noticed, and a false or null return refuses the element.
 * CreateWebmDecryptConfig shares none of that state: it works on the bytes of one block.
 */
#include "media/parsers/webm/webm_content_encodings.h"

#include <utility>

#include "base/logging.h"

namespace media {

namespace {

constexpr int kSignalByteSize = 1;
constexpr int kIvSize = 8;
constexpr int kPartitionCountSize = 1;
constexpr int kPartitionOffsetSize = 4;
// Bits of the signal byte; the partitioned bit is looked at only when the encrypted bit is set.
constexpr uint8_t kEncryptedBit = 0x01;
constexpr uint8_t kPartitionedBit = 0x02;

}  // namespace

WebmContentEncodingsClient::WebmContentEncodingsClient(MediaEventLog* log) : log_(log) {}

WebmContentEncodingsClient::~WebmContentEncodingsClient() = default;

// Returning `this` keeps the object as client for the list's children, while null makes the parser
// fail. The inner lists need `current_`, which only the start of a ContentEncoding creates.
WebmParserClient* WebmContentEncodingsClient::OnListStart(int32_t id) {
  switch (id) {
    case webm::kContentEncodings:
      // A new outer list drops the earlier result, so `parsed_` is true only once the latest list
      // has ended well.
      encodings_.clear();
      parsed_ = false;
      return this;
    case webm::kContentEncoding:
      current_ = std::make_unique<WebmContentEncoding>();
      content_encryption_seen_ = false;
      return this;
    case webm::kContentEncryption:
      if (!current_) return nullptr;
      content_encryption_seen_ = true;
      return this;
    case webm::kContentCompression:
    case webm::kContentEncAesSettings:
      return current_ ? this : nullptr;
    default:
      return nullptr;
  }
}

bool WebmContentEncodingsClient::OnListEnd(int32_t id) {
  switch (id) {
    case webm::kContentEncAesSettings:
      // The CTR default applies when the settings list is present without a mode; with no settings
      // list at all, the mode stays unset.
      if (current_->cipher_mode == WebmContentEncoding::kCipherModeUnset)
        current_->cipher_mode = WebmContentEncoding::kCipherModeCtr;
      return true;
    case webm::kContentEncryption:
      if (current_->encryption_algorithm == WebmContentEncoding::kAlgorithmUnset)
        current_->encryption_algorithm = WebmContentEncoding::kNotEncrypted;
      return true;
    case webm::kContentCompression:
      return true;
    case webm::kContentEncoding:
      // Only the first encoding may leave out its order, which then becomes 0; once another is
      // stored, the position would be ambiguous.
      if (current_->order == -1) {
        if (!encodings_.empty()) {
          MEDIA_LOG(kError, log_) << "Missing ContentEncodingOrder.";
          return false;
        }
        current_->order = 0;
      }
      if (current_->scope == WebmContentEncoding::kScopeUnset)
        current_->scope = WebmContentEncoding::kScopeAllFrameContents;
      // An absent type counts as compression, so an encoding that has a ContentEncryption but no
      // type is refused just below.
      if (current_->type == WebmContentEncoding::kTypeUnset)
        current_->type = WebmContentEncoding::kTypeCompression;
      if (current_->type == WebmContentEncoding::kTypeCompression) {
        MEDIA_LOG(kError, log_) << "ContentCompression not supported.";
        return false;
      }
      if (!content_encryption_seen_) {
        MEDIA_LOG(kError, log_) << "ContentEncodingType is encryption but"
                                << " ContentEncryption is missing.";
        return false;
      }
      // The move leaves `current_` null, so values that arrive outside a ContentEncoding are
      // refused.
      encodings_.push_back(std::move(current_));
      content_encryption_seen_ = false;
      return true;
    case webm::kContentEncodings:
      if (encodings_.empty()) {
        MEDIA_LOG(kError, log_) << "Missing ContentEncoding.";
        return false;
      }
      parsed_ = true;
      return true;
    default:
      MEDIA_LOG(kError, log_) << "Unsupported element " << std::hex << id;
      return false;
  }
}

bool WebmContentEncodingsClient::OnUInt(int32_t id, uint64_t value) {
  if (!current_) return false;
  switch (id) {
    case webm::kContentEncodingOrder:
      if (current_->order != -1) {
        MEDIA_LOG(kError, log_) << "Unexpected ContentEncodingOrder " << value;
        return false;
      }
      // WebmListParser passes on no integer with the top bit set, so the cast cannot produce -1,
      // the unset mark.
      current_->order = static_cast<int64_t>(value);
      return true;
    case webm::kContentEncodingScope:
      // A bit set of frame contents (1), private data (2) and the next encoding (4).
      if (current_->scope != WebmContentEncoding::kScopeUnset || value == 0 || value > 7) {
        MEDIA_LOG(kError, log_) << "Unexpected ContentEncodingScope " << value;
        return false;
      }
      current_->scope = static_cast<int32_t>(value);
      return true;
    case webm::kContentEncodingType:
      if (current_->type != WebmContentEncoding::kTypeUnset || value > 1) {
        MEDIA_LOG(kError, log_) << "Unexpected ContentEncodingType " << value;
        return false;
      }
      current_->type = static_cast<int32_t>(value);
      return true;
    case webm::kContentEncAlgo:
      if (current_->encryption_algorithm != WebmContentEncoding::kAlgorithmUnset ||
          value > WebmContentEncoding::kAes) {
        MEDIA_LOG(kError, log_) << "Unexpected ContentEncAlgo " << value;
        return false;
      }
      current_->encryption_algorithm = static_cast<int32_t>(value);
      return true;
    case webm::kAesSettingsCipherMode:
      if (current_->cipher_mode != WebmContentEncoding::kCipherModeUnset ||
          value != WebmContentEncoding::kCipherModeCtr) {
        MEDIA_LOG(kError, log_) << "Unexpected AESSettingsCipherMode " << value;
        return false;
      }
      current_->cipher_mode = static_cast<int32_t>(value);
      return true;
    default:
      return true;  // the compression algorithm and the signature fields
  }
}

bool WebmContentEncodingsClient::OnBinary(int32_t id, const uint8_t* data, int size) {
  if (!current_) return false;
  if (id != webm::kContentEncKeyId) return true;
  // An empty `key_id` marks an unset one, so an empty element is refused along with a second one.
  if (!current_->key_id.empty() || size <= 0) {
    MEDIA_LOG(kError, log_) << "Unexpected ContentEncKeyID";
    return false;
  }
  current_->key_id.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  return true;
}

bool CreateWebmDecryptConfig(const uint8_t* data, int size, const uint8_t* key_id,
                             int key_id_size, std::unique_ptr<SampleDecryptConfig>* config,
                             int* data_offset) {
  if (size < kSignalByteSize) return false;
  const uint8_t signal = data[0];
  if (!(signal & kEncryptedBit)) {
    *data_offset = kSignalByteSize;
    return true;
  }
  if (size < kSignalByteSize + kIvSize) return false;
  std::string iv(reinterpret_cast<const char*>(data + kSignalByteSize), kIvSize);
  // The stream carries 8 bytes of IV; the zeros complete the 16-byte AES counter block.
  iv.append(8, '\0');
  int offset = kSignalByteSize + kIvSize;
  std::vector<SubsampleEntry> subsamples;
  if (signal & kPartitionedBit) {
    if (size < offset + kPartitionCountSize) return false;
    const int count = data[offset];
    const int header_size = offset + kPartitionCountSize + kPartitionOffsetSize * count;
    // At least one byte of frame must follow the table. With two partitions the header takes 1 + 8
    // + 1 + 4 * 2 = 18 bytes, so the block needs 19.
    if (header_size >= size) return false;
    const uint32_t frame_size = static_cast<uint32_t>(size - header_size);
    const uint8_t* partitions = data + offset + kPartitionCountSize;
    uint32_t previous = 0, clear = 0, encrypted = 0;
    // `count` offsets cut the frame into count + 1 spans, alternately clear and encrypted,
    // starting with clear; the extra pass uses the frame's end as the last cut. A frame of 100
    // bytes with offsets 10 and 60 gives {10, 50} and {40, 0}.
    for (int i = 0; i <= count; ++i) {
      uint32_t at = frame_size;
      if (i < count) {
        const uint8_t* p = partitions + kPartitionOffsetSize * i;
        at = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
      }
      // Offsets may not decrease, or the unsigned subtraction would wrap. On the last pass the
      // same test refuses an offset beyond the end of the frame.
      if (at < previous) return false;
      const uint32_t span = at - previous;
      previous = at;
      if (i % 2 == 0) {
        clear = span;
      } else {
        encrypted = span;
      }
      // A pair is complete after its encrypted span, or at the end of the frame when a clear span
      // is left alone.
      if (i % 2 == 1 || i == count) {
        if (clear == 0 && encrypted == 0) return false;
        subsamples.push_back({clear, encrypted});
        clear = encrypted = 0;
      }
    }
    offset = header_size;
  }
  std::unique_ptr<SampleDecryptConfig> record = CreateCencDecryptRecord(
      std::string(reinterpret_cast<const char*>(key_id), static_cast<size_t>(key_id_size)),
      std::move(iv), std::move(subsamples));
  if (*config) DestroySampleDecryptConfig(*config);
  *config = std::move(record);
  *data_offset = offset;
  return true;
}

}  // namespace media
