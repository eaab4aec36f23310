// An issuer's response to a pending issuance request of four tokens under a key of id 7 (the
// generator's point): whole, and as base64 text. A response can only give tokens of the request's
// shape (at most four, each the key id, a nonce and a point); one that fails gives none, and the
// client still answers a new request. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_NET_ISSUER_RESPONSE_INPUT_H_
#define BRONTILE_FUZZ_NET_ISSUER_RESPONSE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "base/strings/base64.h"
#include "net/tokens/token_cryptographers.h"

namespace fuzz {

inline void FeedIssuerResponse(const uint8_t* data, size_t size) {
  static const std::string kKey = [] {
    // Key id 7, then P-384's generator, compressed.
    const std::string hex =
        "0000000703aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7";
    std::string key;
    for (size_t i = 0; i < hex.size(); i += 2) key.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return key;
  }();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string& response : {base::Base64Encode(bytes), std::string(bytes)}) {
    net::IssuanceCryptographer cryptographer;
    FUZZ_ASSERT(cryptographer.Initialize(net::TokenProtocolVersion::kT1P384, 4));
    FUZZ_ASSERT(cryptographer.AddKey(kKey));
    FUZZ_ASSERT(cryptographer.BeginIssuance(4));
    if (std::unique_ptr<net::UnblindedTokens> tokens = cryptographer.ConfirmIssuance(response)) {
      FUZZ_ASSERT(!tokens->tokens.empty() && tokens->tokens.size() <= 4);
      FUZZ_ASSERT(tokens->body_of_verifying_key == kKey);
      for (const std::string& token : tokens->tokens)
        FUZZ_ASSERT(token.size() == 4 + net::kTokenNonceSize + net::kTokenPointSize && token.starts_with(kKey.substr(0, 4)));
    }
    // The request is used up.
    FUZZ_ASSERT(!cryptographer.ConfirmIssuance(response));
    FUZZ_ASSERT(cryptographer.BeginIssuance(1));
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_ISSUER_RESPONSE_INPUT_H_
