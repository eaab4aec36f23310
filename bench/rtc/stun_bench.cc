// Reading a 100-byte Binding request and checking its message integrity, against OpenSSL's
// HMAC-SHA1 alone over the same bytes (the floor: the check has to compute that MAC).
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <benchmark/benchmark.h>

#include "rtc/transport/stun_message.h"

namespace {

// An array and not a pointer, so that sizeof gives the key's length plus its terminator.
constexpr char kKey[] = "VOkJxbRl1RmTxUk/WvJxBt";

// A Binding request of 100 bytes: USERNAME, PRIORITY, ICE-CONTROLLING, SOFTWARE, then
// MESSAGE-INTEGRITY.
std::vector<uint8_t> MakeRequest() {
  // The 12-character transaction id completes a 20-byte header. With values padded to four bytes,
  // the attributes add 16, 8, 12 and 20, making 76, and the integrity attribute's 24 bring it to
  // 100.
  rtc::StunMessage message(rtc::kStunBindingRequest, "abcdefghijkl");
  message.AddAttribute(std::make_unique<rtc::RawBytesAttribute>(rtc::kStunAttrUsername, std::string_view("evtj:h6vY")));
  message.AddAttribute(std::make_unique<rtc::RawBytesAttribute>(rtc::kStunAttrPriority, std::vector<uint8_t>(4, 1)));
  message.AddAttribute(std::make_unique<rtc::RawBytesAttribute>(rtc::kStunAttrIceControlling, std::vector<uint8_t>(8, 2)));
  message.AddAttribute(std::make_unique<rtc::RawBytesAttribute>(rtc::kStunAttrSoftware, std::string_view("bench-request")));
  // Comes after the other attributes because the MAC covers only what precedes it.
  message.AppendIntegrity(rtc::kStunAttrMessageIntegrity, rtc::kStunMessageIntegritySize, kKey);
  rtc::NetworkByteWriter writer;
  message.SerializeStunMessage(writer);
  return writer.bytes();
}

void BM_ParseStunMessageAndCheckIntegrity(benchmark::State& state) {
  const std::vector<uint8_t> bytes = MakeRequest();
  for (auto _ : state) {
    // A fresh message per iteration, so parsing starts from an empty one and its construction and
    // destruction are timed too.
    rtc::StunMessage message;
    rtc::NetworkByteReader reader(bytes);
    bool ok = message.ParseStunMessage(reader);
    // Checked only if parsing succeeded.
    ok = ok && message.CheckIntegrity(kKey) == rtc::IntegrityStatus::kValid;
    if (!ok) state.SkipWithError("the request did not check");
    benchmark::DoNotOptimize(ok);
  }
  state.SetLabel(std::to_string(bytes.size()) + " bytes");
}
BENCHMARK(BM_ParseStunMessageAndCheckIntegrity);

void BM_OpenSslHmacSha1Baseline(benchmark::State& state) {
  const std::vector<uint8_t> bytes = MakeRequest();
  unsigned char out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    unsigned int size = 0;
    // Leaves out the key's terminator and the trailing integrity attribute, a 4-byte header and a
    // 20-byte MAC, so 76 of the 100 bytes are hashed.
    HMAC(EVP_sha1(), kKey, sizeof(kKey) - 1, bytes.data(), bytes.size() - 24, out, &size);
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(std::to_string(bytes.size()) + " bytes");
}
BENCHMARK(BM_OpenSslHmacSha1Baseline);

}  // namespace
