// An AES-128 key ready for counter-mode decryption, and the CENC decryption of one sample.
#ifndef BRONTILE_MEDIA_DECRYPTION_AES_CTR_H_
#define BRONTILE_MEDIA_DECRYPTION_AES_CTR_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "media/base/encoded_buffer.h"

struct evp_cipher_ctx_st;

namespace media {

class AesKey {
 public:
  // Null unless `raw` holds 16 bytes and the cipher accepts it.
  static std::unique_ptr<AesKey> Create(std::string_view raw);
  ~AesKey();
  AesKey(const AesKey&) = delete;
  AesKey& operator=(const AesKey&) = delete;

  const std::string& raw() const { return raw_; }
  // Runs the counter-mode stream over `size` bytes in place, starting at the 16-byte counter
  // block `iv`. False when the cipher fails.
  bool CtrInPlace(std::string_view iv, uint8_t* data, size_t size) const;
  // Copies the clear runs of `subsamples` from `in` to `out` and decrypts the encrypted runs
  // between them as one counter stream: a run that ends inside a block continues in the next.
  bool CtrRuns(std::string_view iv, const uint8_t* in, uint8_t* out,
               const std::vector<SubsampleEntry>& subsamples) const;

 private:
  AesKey(std::string raw, evp_cipher_ctx_st* context) : raw_(std::move(raw)), context_(context) {}
  std::string raw_;
  evp_cipher_ctx_st* context_;  // keyed once; each use works on a copy
};

// The clear form of a CENC-encrypted buffer, or null when the subsamples do not cover the data
// exactly or the cipher fails.
EncodedBufferRef DecryptSampleCtr(const EncodedMediaBuffer& input, const AesKey& key);
void CopySideData(std::optional<EncodedBufferSideData>& destination,
                  const std::optional<EncodedBufferSideData>& source);

}  // namespace media

#endif  // BRONTILE_MEDIA_DECRYPTION_AES_CTR_H_
