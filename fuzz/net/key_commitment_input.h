// A key commitment document: what the parser keeps of it, as the corpus test writes it ("none", or
// per issuer in origin order "ORIGIN VERSION ID GROUP-SIZE KEY-COUNT", then "key BASE64 EXPIRY" per
// key, the expiry in µs since 1601 or "infinite"). Every kept commitment names a known version, has
// a positive id and group size, and only keys that end after the time of reading. Shared by the
// fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_NET_KEY_COMMITMENT_INPUT_H_
#define BRONTILE_FUZZ_NET_KEY_COMMITMENT_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "net/tokens/key_commitments.h"
#include "base/strings/base64.h"

namespace fuzz {

inline std::string FeedKeyCommitmentDocument(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const base::Time now = base::Time::Now();
  std::optional<net::KeyCommitmentMap> map = net::ParseKeyCommitmentDocument(text, now);
  if (!map) return "none\n";
  std::string out;
  for (const auto& [origin, commitment] : *map) {
    FUZZ_ASSERT(commitment);
    FUZZ_ASSERT(commitment->id > 0 && commitment->batch_size > 0);
    const char* version = net::TokenProtocolVersionText(commitment->protocol_version);
    FUZZ_ASSERT(*version);
    FUZZ_ASSERT(net::MakeSuitableTokenOrigin(origin.Serialize()) == origin);
    out += origin.Serialize() + " " + version + " " + std::to_string(commitment->id) + " " +
           std::to_string(commitment->batch_size) + " " + std::to_string(commitment->keys.size()) + "\n";
    for (const net::VerificationKey& key : commitment->keys) {
      FUZZ_ASSERT(key.expiry > now);
      out += "key " + base::Base64Encode(key.body) + " " +
             (key.expiry == net::kInfiniteTokenTime ? std::string("infinite")
                                                    : std::to_string(key.expiry.ToInternalValue())) +
             "\n";
    }
  }
  return out;
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_KEY_COMMITMENT_INPUT_H_
