// The ContentEncodings of a WebM TrackEntry (only encryption is accepted) and the encrypted-block
// header that starts every block of an encrypted track.
#ifndef BRONTILE_MEDIA_PARSERS_WEBM_WEBM_CONTENT_ENCODINGS_H_
#define BRONTILE_MEDIA_PARSERS_WEBM_WEBM_CONTENT_ENCODINGS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/base/encoded_buffer.h"
#include "media/base/media_log.h"
#include "media/parsers/webm/webm_list_parser.h"

namespace media {

namespace webm {
inline constexpr int32_t kContentEncodings = 0x6D80;
inline constexpr int32_t kContentEncoding = 0x6240;
inline constexpr int32_t kContentEncodingOrder = 0x5031;
inline constexpr int32_t kContentEncodingScope = 0x5032;
inline constexpr int32_t kContentEncodingType = 0x5033;
inline constexpr int32_t kContentCompression = 0x5034;
inline constexpr int32_t kContentEncryption = 0x5035;
inline constexpr int32_t kContentEncAlgo = 0x47E1;
inline constexpr int32_t kContentEncKeyId = 0x47E2;
inline constexpr int32_t kContentEncAesSettings = 0x47E7;
inline constexpr int32_t kAesSettingsCipherMode = 0x47E8;
}  // namespace webm

struct WebmContentEncoding {
  enum Scope : int32_t { kScopeUnset = 0, kScopeAllFrameContents = 1 };
  enum Type : int32_t { kTypeUnset = -1, kTypeCompression = 0, kTypeEncryption = 1 };
  enum Algorithm : int32_t { kAlgorithmUnset = -1, kNotEncrypted = 0, kAes = 5 };
  enum CipherMode : int32_t { kCipherModeUnset = 0, kCipherModeCtr = 1 };

  int64_t order = -1;
  int32_t scope = kScopeUnset;
  int32_t type = kTypeUnset;
  int32_t encryption_algorithm = kAlgorithmUnset;
  std::string key_id;
  int32_t cipher_mode = kCipherModeUnset;
};

class WebmContentEncodingsClient : public WebmParserClient {
 public:
  explicit WebmContentEncodingsClient(MediaEventLog* log);
  ~WebmContentEncodingsClient() override;

  const std::vector<std::unique_ptr<WebmContentEncoding>>& content_encodings() const {
    return encodings_;
  }
  bool parsed() const { return parsed_; }

  WebmParserClient* OnListStart(int32_t id) override;
  bool OnListEnd(int32_t id) override;
  bool OnUInt(int32_t id, uint64_t value) override;
  bool OnBinary(int32_t id, const uint8_t* data, int size) override;

 private:
  MediaEventLog* log_;
  std::unique_ptr<WebmContentEncoding> current_;
  bool content_encryption_seen_ = false;
  std::vector<std::unique_ptr<WebmContentEncoding>> encodings_;
  bool parsed_ = false;
};

// Reads the encrypted-block header at the start of a block's payload: false when it is malformed.
// An encrypted block gets a CENC record in `config` (replacing what it held); `data_offset` is
// where the frame data starts.
bool CreateWebmDecryptConfig(const uint8_t* data, int size, const uint8_t* key_id,
                             int key_id_size, std::unique_ptr<SampleDecryptConfig>* config,
                             int* data_offset);

}  // namespace media

#endif  // BRONTILE_MEDIA_PARSERS_WEBM_WEBM_CONTENT_ENCODINGS_H_
