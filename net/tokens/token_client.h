// The client side of token issuance and redemption, protocol version "t1-p384" (ours): blind
// issuance on P-384 as RFC 9497's verifiable OPRF (P384-SHA384) describes it, the issuer proving
// with one batched proof of equal discrete logarithms that every answer used the committed key;
// hash-to-curve P384_XMD:SHA-384_SSWU_RO_ (RFC 9380). Randomness from RAND_bytes.
//
// Wire forms (integers big-endian, points SEC1 compressed, 49 bytes; scalars 48 bytes):
//   key         u32 key id, point Y = k*G
//   request     u16 count, count blinded points
//   response    u16 count, u32 key id, count evaluated points, scalar c, scalar s
//   token       u32 key id, 64-byte nonce t, point N = k*HashToGroup(t)
//   redemption  u16 token length, token, u16 client data length, client data, u64 time (s since 1970)
#ifndef BRONTILE_NET_TOKENS_TOKEN_CLIENT_H_
#define BRONTILE_NET_TOKENS_TOKEN_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/tokens/key_commitments.h"

namespace net {

inline constexpr size_t kTokenPointSize = 49;
inline constexpr size_t kTokenScalarSize = 48;
inline constexpr size_t kTokenNonceSize = 64;
inline constexpr size_t kTokenKeySize = 4 + kTokenPointSize;

// A token client for one protocol version and batch size.
class TokenClient {
 public:
  virtual ~TokenClient() = default;

  // The key's index (its key id); nothing for bytes that are not a key.
  virtual std::optional<uint32_t> AddKey(std::string_view key) = 0;
  // A request for `count` tokens (1 to the batch size); the blinds wait for FinishIssuance.
  virtual std::optional<std::string> BeginIssuance(size_t count) = 0;
  // A request for one token whose nonce is derived from `message`.
  virtual std::optional<std::string> BeginIssuanceOverMessage(std::string_view message) = 0;
  struct Issued {
    std::vector<std::string> tokens;
    uint32_t key_index = 0;
  };
  // The tokens of the pending request, when the response answers it with a valid proof under an
  // added key. The pending request is used up either way.
  virtual std::optional<Issued> FinishIssuance(std::string_view response) = 0;
  virtual std::optional<std::string> BeginRedemption(std::string_view token, std::string_view client_data,
                                                     uint64_t time) = 0;
};

// The largest batch a client holds.
inline constexpr size_t kMaxTokenClientBatch = 100;
// Nothing for a version without a client, or a batch size of 0 or above kMaxTokenClientBatch.
std::unique_ptr<TokenClient> CreateTokenClient(TokenProtocolVersion version, size_t batch_size);

// RFC 9380 hash_to_curve for P384_XMD:SHA-384_SSWU_RO_: the affine coordinates, 48 bytes each.
std::optional<std::pair<std::string, std::string>> HashToCurveP384(std::string_view message, std::string_view dst);

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_TOKEN_CLIENT_H_
