// DecryptSampleCtr of a 1 MiB sample in 64 subsamples, against one AES-128-CTR call over the
// same encrypted bytes (the baseline).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "media/decryption/aes_ctr.h"

namespace {

// Compares decrypting a sample cut into clear and encrypted runs with a single OpenSSL call over
// one contiguous buffer. Layout() describes the runs for both sides: the first attaches it to the
// sample's decrypt config, the second only adds up its encrypted bytes to size its buffers. Key
// and IV are 16 bytes each, as AES-128 in CTR mode requires.
constexpr size_t kSampleSize = 1 << 20;
constexpr size_t kSubsamples = 64;
const std::string kKey = "0123456789abcdef";
const std::string kIv(16, '\x01');

// 64 subsamples, each a 256-byte clear run followed by the rest of its 16 KiB share.
std::vector<media::SubsampleEntry> Layout() {
  std::vector<media::SubsampleEntry> layout;
  // 1048576 / 64 = 16384 bytes per share, so each subsample has 256 clear and 16128 encrypted
  // bytes, 1032192 encrypted in total. Both run lengths are multiples of the 16-byte AES block.
  const uint32_t share = kSampleSize / kSubsamples;
  for (size_t i = 0; i < kSubsamples; ++i) layout.push_back({256, share - 256});
  return layout;
}

void BM_DecryptSampleCtr(benchmark::State& state) {
  auto key = media::AesKey::Create(kKey);
  std::vector<uint8_t> data(kSampleSize, 0x3C);
  auto buffer = media::EncodedMediaBuffer::CopyToBuffer(data.data(), data.size());
  buffer->set_decrypt_config(media::CreateCencDecryptRecord("kid", kIv, Layout()));
  for (auto _ : state) {
    auto clear = media::DecryptSampleCtr(*buffer, *key);
    benchmark::DoNotOptimize(clear);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSampleSize);
}
BENCHMARK(BM_DecryptSampleCtr);

void BM_BaselineOneCtrCall(benchmark::State& state) {
  size_t encrypted = 0;
  for (const auto& entry : Layout()) encrypted += entry.cypher_bytes;
  std::vector<uint8_t> in(encrypted, 0x3C), out(encrypted);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    // Setting the IV again restarts the counter, so every iteration produces the same keystream
    // instead of continuing the previous one.
    EVP_DecryptInit_ex(context, EVP_aes_128_ctr(), nullptr,
                       reinterpret_cast<const uint8_t*>(kKey.data()),
                       reinterpret_cast<const uint8_t*>(kIv.data()));
    int written = 0;
    EVP_DecryptUpdate(context, out.data(), &written, in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSampleSize);
}
BENCHMARK(BM_BaselineOneCtrCall);

}  // namespace
