/*
 * Makes SDES crypto entries with fresh keys and lists the suites an offer proposes.
 * CreateCryptoAttribute takes the key and salt lengths from the suite, draws that many bytes
 * through FillRandomBytes and encodes them as text. The random source is one file-wide function
 * pointer that ScopedRandomBytesSource replaces while it lives, so nested scopes must end in
 * reverse order.
 */
#include "rtc/offer_answer/sdes_crypto.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>

#include "base/strings/base64.h"
#include "rtc/sdp/sdp_constants.h"
#include "rtc/transport/srtp_suites.h"

namespace rtc {
namespace {

bool OpenSslRandomBytes(uint8_t* bytes, size_t length) {
  // RAND_bytes takes an int, so a length above INT_MAX is refused before the cast could change it.
  return length <= INT_MAX && RAND_bytes(bytes, static_cast<int>(length)) == 1;
}

RandomBytesSource g_random_source = &OpenSslRandomBytes;

}  // namespace

bool FillRandomBytes(size_t length, std::string* out) {
  out->assign(length, '\0');
  if (length == 0) return true;
  if (g_random_source(reinterpret_cast<uint8_t*>(out->data()), length)) return true;
  // A failing source may have left bytes behind, and clear() alone would not erase them from the
  // buffer.
  OPENSSL_cleanse(out->data(), out->size());
  out->clear();
  return false;
}

ScopedRandomBytesSource::ScopedRandomBytesSource(RandomBytesSource source) : previous_(g_random_source) {
  g_random_source = source;
}

ScopedRandomBytesSource::~ScopedRandomBytesSource() { g_random_source = previous_; }

bool CreateCryptoAttribute(int32_t tag, std::string_view suite_name, SdesCryptoParams& entry) {
  std::optional<SrtpKeyLengths> lengths = SrtpSuiteKeyLengths(SrtpSuiteFromName(suite_name));
  if (!lengths) return false;
  std::string master;
  if (!FillRandomBytes(lengths->total(), &master)) return false;
  if (master.size() != lengths->total()) {
    OPENSSL_cleanse(master.data(), master.size());
    return false;
  }
  std::string encoded = base::Base64Encode(master);
  // The raw key and, below, its Base64 copy are wiped once used so they do not linger in freed
  // memory.
  OPENSSL_cleanse(master.data(), master.size());
  std::string key_params = "inline:" + encoded;
  OPENSSL_cleanse(encoded.data(), encoded.size());
  // The entry is first touched here, past every failing step, which is what keeps it unchanged on
  // false.
  entry.tag = static_cast<uint32_t>(tag);
  entry.crypto_suite = std::string(suite_name);
  entry.key_params = std::move(key_params);
  entry.session_params.clear();
  return true;
}

void AudioSdesSuites(const CryptoOptions& options, std::vector<int32_t>& suites) {
  if (options.enable_aes128_sha1_32) suites.push_back(kSrtpAes128CmSha1_32);
  VideoSdesSuites(options, suites);
}

void VideoSdesSuites(const CryptoOptions& options, std::vector<int32_t>& suites) {
  suites.push_back(kSrtpAes128CmSha1_80);
  if (options.enable_gcm_suites) {
    suites.push_back(kSrtpAeadAes256Gcm);
    suites.push_back(kSrtpAeadAes128Gcm);
  }
}

void CollectSdesSuiteNames(SdesSuiteListRoutine routine, const CryptoOptions& options, std::vector<std::string>& names) {
  std::vector<int32_t> suites;
  routine(options, suites);
  for (int32_t suite : suites) names.emplace_back(SrtpSuiteName(suite));
}

bool IsRtpSection(const SessionDescription& description, std::string_view name) {
  const MediaSectionEntry* entry = FindMediaSectionByName(description, name);
  return entry && entry->description && IsRtpProtocol(entry->description->protocol());
}

}  // namespace rtc
