// CENC sample decryption: subsample layouts against one plain AES-128-CTR pass, and files that
// ffmpeg encrypted, fragmented, parsed, given a key through a Clear Key session and decrypted
// sample by sample, checked against ffprobe's clear packets.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "base/environment.h"
#include "base/files/scoped_temp_dir.h"
#include "media/decryption/aes_ctr.h"
#include "media/decryption/clear_key_module.h"
#include "media/decryption/tests/cenc_test_file.h"
#include "media/decryption/tests/promise_recorder.h"

namespace media {
namespace {

using Bytes = std::vector<uint8_t>;

// Sixteen characters, because AES-128 takes a 16-byte key.
const std::string kKey = "0123456789ABCDEF";
// The explicit length of 16 is needed because the first byte is zero: without it the string would
// end there and be empty. The block ends in f6 ff, so stepping to the second block carries out of
// the last byte and gives f7 00.
const std::string kIv("\x00\x01\x02\x03\x04\x05\x06\x07\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xff", 16);

// One AES-128-CTR pass over `data` from the counter block `iv`.
Bytes CtrPass(const std::string& key, const std::string& iv, Bytes data) {
  // CTR mode XORs the data with a keystream, so encrypting and decrypting are the same operation,
  // and this encryption pass can serve as the expected result of a decryption.
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_aes_128_ctr(), nullptr,
                     reinterpret_cast<const uint8_t*>(key.data()),
                     reinterpret_cast<const uint8_t*>(iv.data()));
  int written = 0;
  // Input and output are the same memory, which EVP permits when the two pointers are equal. CTR
  // adds no padding, so this one call yields as many bytes as it was given and no final call is
  // needed. `data` is a by-value copy, so the caller's bytes stay as they were.
  EVP_EncryptUpdate(context, data.data(), &written, data.data(), static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(context);
  return data;
}

// Attaches a decrypt config to the bytes as they are; nothing is encrypted here. The tests treat
// arbitrary bytes as ciphertext and compare the result with CtrPass. Every buffer made here starts
// from kIv, so expected values must start from it as well.
EncodedBufferRef EncryptedBuffer(const Bytes& data, std::vector<SubsampleEntry> subsamples) {
  EncodedBufferRef buffer = EncodedMediaBuffer::CopyToBuffer(data.data(), data.size());
  buffer->set_decrypt_config(CreateCencDecryptRecord("kid", kIv, std::move(subsamples)));
  return buffer;
}

TEST(DecryptSampleCtrTest, SubsampleLayouts) {
  auto key = AesKey::Create(kKey);
  ASSERT_TRUE(key);
  // Five bytes are no AES-128 key, so creation fails instead of padding the key.
  EXPECT_FALSE(AesKey::Create("short"));
  Bytes forty(40);
  // The values wrap at 256 (i = 39 gives 274, stored as 18), but since 7 is odd no two of the 40
  // bytes are equal. A byte copied to or from the wrong offset therefore shows up in the
  // comparisons.
  for (size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<uint8_t>(i * 7 + 1);

  // {10, 0} on 10 bytes: nothing to decrypt.
  const Bytes ten(forty.begin(), forty.begin() + 10);
  auto copy = DecryptSampleCtr(*EncryptedBuffer(ten, {{10, 0}}), *key);
  ASSERT_TRUE(copy);
  EXPECT_EQ(Bytes(copy->data(), copy->data() + copy->size()), ten);

  // {5, 20} and {3, 12}: the 32 gathered bytes are one stream; the clear runs stay.
  auto split = DecryptSampleCtr(*EncryptedBuffer(forty, {{5, 20}, {3, 12}}), *key);
  ASSERT_TRUE(split);
  ASSERT_EQ(split->size(), 40u);
  Bytes gathered(forty.begin() + 5, forty.begin() + 25);
  gathered.insert(gathered.end(), forty.begin() + 28, forty.end());
  const Bytes clear = CtrPass(kKey, kIv, gathered);
  Bytes got(split->data() + 5, split->data() + 25);
  got.insert(got.end(), split->data() + 28, split->data() + 40);
  EXPECT_EQ(got, clear);
  EXPECT_TRUE(std::equal(forty.begin(), forty.begin() + 5, split->data()));
  EXPECT_TRUE(std::equal(forty.begin() + 25, forty.begin() + 28, split->data() + 25));
  // The result carries no decrypt config, which marks it as clear for whoever receives it.
  EXPECT_EQ(split->decrypt_config(), nullptr);

  // No subsamples: the whole buffer is one stream.
  auto whole = DecryptSampleCtr(*EncryptedBuffer(forty, {}), *key);
  ASSERT_TRUE(whole);
  // Forty bytes are two full blocks and 8 bytes of a third, so this also covers a partial last
  // block.
  EXPECT_EQ(Bytes(whole->data(), whole->data() + 40), CtrPass(kKey, kIv, forty));

  // Counts that do not cover the data exactly, or overflow 32 bits, give null.
  for (const std::vector<SubsampleEntry>& bad :
       {std::vector<SubsampleEntry>{{5, 20}, {3, 11}}, std::vector<SubsampleEntry>{{5, 20}, {3, 13}},
        std::vector<SubsampleEntry>{{0xFFFFFFFF, 0xFFFFFFFF}, {2, 0}}}) {
    // The first two lists add up to 39 and 41 bytes against a buffer of 40. The third adds up to
    // exactly 2^33, which a 32-bit sum would wrap to 0.
    EXPECT_EQ(DecryptSampleCtr(*EncryptedBuffer(forty, bad), *key), nullptr);
  }
  // A counter block of the wrong size gives null too.
  auto odd = EncodedMediaBuffer::CopyToBuffer(forty.data(), forty.size());
  // The block has 5 bytes where AES needs 16. The subsample list is empty, so the counter block is
  // the one thing here that can be refused.
  odd->set_decrypt_config(CreateCencDecryptRecord("kid", "short", {}));
  EXPECT_EQ(DecryptSampleCtr(*odd, *key), nullptr);
}

// Decryption builds a new buffer, so whatever describes the sample besides its bytes has to be
// carried over explicitly. Each property is set to a value of its own here so that a forgotten or
// swapped one is noticed.
TEST(DecryptSampleCtrTest, KeepsTimingDiscardKeyFrameAndSideData) {
  auto key = AesKey::Create(kKey);
  auto buffer = EncryptedBuffer(Bytes(32, 3), {{16, 16}});
  buffer->set_timestamp(MediaTime::Microseconds(40000));
  buffer->set_duration(MediaTime::Microseconds(20000));
  buffer->set_is_key_frame(true);
  buffer->set_discard_padding({MediaTime::Microseconds(1000), MediaTime::Microseconds(2000)});
  buffer->set_side_data(EncodedBufferSideData{{1, 2}, {9, 8, 7}, 42});
  auto clear = DecryptSampleCtr(*buffer, *key);
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->discard_padding(), buffer->discard_padding());
  EXPECT_EQ(clear->timestamp(), buffer->timestamp());
  EXPECT_EQ(clear->duration(), buffer->duration());
  EXPECT_TRUE(clear->is_key_frame());
  ASSERT_TRUE(clear->side_data());
  EXPECT_EQ(*clear->side_data(), *buffer->side_data());

  std::optional<EncodedBufferSideData> destination = EncodedBufferSideData{{5}, {}, 1};
  // Copying from an absent source must clear the destination; otherwise side data from an earlier
  // sample would stay attached to a later one. The second copy then fills the destination while it
  // is empty.
  CopySideData(destination, std::nullopt);
  EXPECT_FALSE(destination);
  CopySideData(destination, buffer->side_data());
  EXPECT_EQ(destination, buffer->side_data());
}

// Opens a key-ids session for the kid on `module` and updates it with the key; decryption then
// takes the newest key of the sample's key id.
testing::CencKeySetup ClearKeySetup(std::unique_ptr<ClearKeyModule>& owner) {
  // The lambda holds `owner` by reference and puts a new module in it when called, so the caller's
  // unique_ptr must outlive both this lambda and the decryptor it returns.
  return [&owner](const std::string& kid, const std::string& key) -> testing::CencDecryptor {
    std::vector<uint8_t> request;
    owner = std::make_unique<ClearKeyModule>(
        [&request](const std::string&, SessionMessageType, const std::vector<uint8_t>& m) { request = m; },
        [](const std::string&, bool, KeyStatusList) {});
    ClearKeyModule& module = *owner;
    std::shared_ptr<testing::Settlement> opened, updated;
    module.NewSessionWithRequest(ClearKeySessionType::kTemporary, InitDataKind::kKeyIds,
                                 SerializeJsonObject(BuildKeyIdsObject({Bytes(kid.begin(), kid.end())})),
                                 testing::Make<testing::SessionPromise>(&opened));
    // The ASSERT macros return without a value and cannot be used in a function that returns one.
    // The comma expression records the failure and then returns a null decryptor. `opened` is read
    // straight after the call, so the promise has to settle before the call returns.
    if (!opened->resolved) return ADD_FAILURE() << opened->message, nullptr;
    // The request names the key id in base64url. Searching with the quotes included makes the
    // whole JSON string match, not just a part of a longer one.
    EXPECT_NE(std::string(request.begin(), request.end()).find("\"" + Base64UrlEncode(kid) + "\""),
              std::string::npos);
    const std::string licence = BuildJsonWebKeySet({{kid, key}}, ClearKeySessionType::kTemporary);
    module.UpdateSessionKeys(opened->session_id, Bytes(licence.begin(), licence.end()),
                             testing::Make<testing::SimplePromise>(&updated));
    if (!updated->resolved) return ADD_FAILURE() << updated->message, nullptr;
    // The key is looked up again for each sample by that sample's key id, and an id with no stored
    // key gives a null buffer. The module is captured by reference and stays owned by `owner`.
    return [&module](const ParsedMediaBuffer& buffer) -> EncodedBufferRef {
      StoredKey chosen = module.GetKey(buffer.decrypt_config()->key_id);
      return chosen ? DecryptSampleCtr(buffer, *chosen) : nullptr;
    };
  };
}

void CheckEncryptedFile(const std::string& flat, const std::string& kid_hex, const std::string& key_hex,
                        const std::filesystem::path& dir) {
  // Declared here so that it lives through the whole check, as the decryptor refers to it. Each
  // file gets a module of its own, so a key from one file cannot decrypt the next.
  std::unique_ptr<ClearKeyModule> module;
  testing::CheckEncryptedFile(flat, kid_hex, key_hex, dir, ClearKeySetup(module));
}

TEST(CencEndToEndTest, MadeFile) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // Both are 32 hex digits, which is 16 bytes each.
  const std::string kid = "0f0e0d0c0b0a09080706050403020100", key = "a0b1c2d3e4f5061728394a5b6c7d8e9f";
  const std::string flat = testing::MakeCencFile(dir.GetPath().value(), kid, key);
  CheckEncryptedFile(flat, kid, key, std::filesystem::path(dir.GetPath().value()));
}

TEST(CencEndToEndTest, Corpus) {
  const char* corpus = std::getenv("BRONTILE_CENC_CORPUS");
  // An empty variable counts as unset. The test is then skipped, so machines without the corpus do
  // not fail.
  if (!corpus || !*corpus) GTEST_SKIP() << "BRONTILE_CENC_CORPUS is not set";
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const std::vector<std::string> parts = absl::StrSplit(entry.path().filename().string(), '.');
    // The key id and key come from the file name, so a name with a missing part or an extra dot
    // stops the test here, before parts[1] is read.
    ASSERT_EQ(parts.size(), 3u) << "expected <kid hex>.<key hex>.mp4: " << entry.path();
    CheckEncryptedFile(entry.path().string(), parts[0], parts[1],
                       std::filesystem::path(dir.GetPath().value()));
    ++files;
  }
  // An empty directory would otherwise pass without having checked a single file.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace media
