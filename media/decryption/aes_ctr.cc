/*
 * Decrypts AES-128 counter-mode samples with OpenSSL's EVP interface. Creating a key sets up one
 * keyed cipher context, and each decryption works on a copy of it, so the key object stays
 * unchanged and can serve one sample after another. DecryptSampleCtr is the entry for whole
 * buffers: it checks the subsample layout first, then has the key write the clear bytes into a new
 * buffer, and last carries over timing and side data. Failures come back as null or false.
 */
#include "media/decryption/aes_ctr.h"

#include <cstring>
#include <vector>

#include <openssl/evp.h>

namespace media {

std::unique_ptr<AesKey> AesKey::Create(std::string_view raw) {
  // EVP takes the key as a bare pointer and reads 16 bytes for this cipher, so a shorter string
  // has to be turned away before the call.
  if (raw.size() != 16) return nullptr;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (!context) return nullptr;
  if (EVP_DecryptInit_ex(context, EVP_aes_128_ctr(), nullptr,
                         reinterpret_cast<const unsigned char*>(raw.data()), nullptr) != 1) {
    EVP_CIPHER_CTX_free(context);
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it. From here the key object owns the
  // context and its destructor frees it.
  return std::unique_ptr<AesKey>(new AesKey(std::string(raw), context));
}

AesKey::~AesKey() { EVP_CIPHER_CTX_free(context_); }

namespace {

// A context for one sample: a copy of the keyed one, its counter block set to `iv`.
EVP_CIPHER_CTX* StartStream(EVP_CIPHER_CTX* keyed, std::string_view iv) {
  // The counter block is also read through a bare pointer, 16 bytes of it, whatever the string's
  // length.
  if (iv.size() != 16) return nullptr;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (!context) return nullptr;
  // Null cipher and key arguments keep those of the copy and set just the counter block. The
  // caller owns the returned context and must free it.
  if (EVP_CIPHER_CTX_copy(context, keyed) != 1 ||
      EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr,
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1) {
    EVP_CIPHER_CTX_free(context);
    return nullptr;
  }
  return context;
}

bool Run(EVP_CIPHER_CTX* context, const uint8_t* in, uint8_t* out, size_t size) {
  while (size > 0) {
    // EVP takes lengths as int, so large inputs go through in pieces of at most 1 GiB: 2.5 GiB
    // becomes 1, 1 and 0.5. The context keeps its place in the key stream between pieces.
    const int piece = static_cast<int>(std::min<size_t>(size, 1 << 30));
    int written = 0;
    if (EVP_DecryptUpdate(context, out, &written, in, piece) != 1 || written != piece) return false;
    in += piece;
    out += piece;
    size -= static_cast<size_t>(piece);
  }
  return true;
}

}  // namespace

bool AesKey::CtrInPlace(std::string_view iv, uint8_t* data, size_t size) const {
  EVP_CIPHER_CTX* context = StartStream(context_, iv);
  if (!context) return false;
  const bool ok = Run(context, data, data, size);
  EVP_CIPHER_CTX_free(context);
  return ok;
}

bool AesKey::CtrRuns(std::string_view iv, const uint8_t* in, uint8_t* out,
                     const std::vector<SubsampleEntry>& subsamples) const {
  EVP_CIPHER_CTX* context = StartStream(context_, iv);
  if (!context) return false;
  bool ok = true;
  size_t at = 0;
  // With entries {5 clear, 10 encrypted} and {3 clear, 22 encrypted}, `at` goes 0, 5, 15, 18, 40,
  // and the second encrypted run starts at byte 10 of the key stream, not at a new block. Nothing
  // here checks bounds: the caller must ensure that the entries fit both buffers.
  for (const SubsampleEntry& entry : subsamples) {
    std::memcpy(out + at, in + at, entry.clear_bytes);
    at += entry.clear_bytes;
    if (!(ok = Run(context, in + at, out + at, entry.cypher_bytes))) break;
    at += entry.cypher_bytes;
  }
  EVP_CIPHER_CTX_free(context);
  return ok;
}

void CopySideData(std::optional<EncodedBufferSideData>& destination,
                  const std::optional<EncodedBufferSideData>& source) {
  if (&destination == &source) return;
  if (!source) {
    destination.reset();
    return;
  }
  if (!destination) {
    destination.emplace(*source);
    return;
  }
  destination->spatial_layers = source->spatial_layers;
  destination->alpha_data = source->alpha_data;
  destination->secure_handle = source->secure_handle;
}

EncodedBufferRef DecryptSampleCtr(const EncodedMediaBuffer& input, const AesKey& key) {
  const SampleDecryptConfig* config = input.decrypt_config();
  if (!config || input.end_of_stream()) return nullptr;
  const uint8_t* data = input.data();
  const size_t size = input.size();
  EncodedBufferRef output;
  // No subsamples means that the whole sample is encrypted.
  if (config->subsamples.empty()) {
    output = EncodedMediaBuffer::CopyToBuffer(data, size);
    if (!key.CtrInPlace(config->iv, output->writable_data(), size)) return nullptr;
  } else {
    uint64_t total = 0, encrypted = 0;
    for (const SubsampleEntry& entry : config->subsamples) {
      total += uint64_t{entry.clear_bytes} + entry.cypher_bytes;  // cannot overflow 64 bits
      encrypted += entry.cypher_bytes;
      // Checked inside the loop, so the running total never gets far past the buffer size however
      // many entries there are.
      if (total > size) return nullptr;
    }
    if (total != size) return nullptr;
    // A sample whose entries are all clear is copied without touching the cipher, so its `iv` is
    // not looked at.
    if (encrypted == 0) {
      output = EncodedMediaBuffer::CopyToBuffer(data, size);
    } else {
      // The cipher is set up once per sample; clear runs are copied, never passed through it.
      output = EncodedMediaBuffer::Allocate(size);
      if (!key.CtrRuns(config->iv, data, output->writable_data(), config->subsamples))
        return nullptr;
    }
  }
  output->set_timestamp(input.timestamp());
  output->set_duration(input.duration());
  output->set_is_key_frame(input.is_key_frame());
  // The decoder trims what the container marks for discarding (an AAC encoder's priming).
  output->set_discard_padding(input.discard_padding());
  std::optional<EncodedBufferSideData> side;
  CopySideData(side, input.side_data());
  output->set_side_data(std::move(side));
  return output;
}

}  // namespace media
