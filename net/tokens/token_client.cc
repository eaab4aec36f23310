/*
 * Implements the client side of a verifiable oblivious PRF over P-384, from blinding nonces to
 * packing tokens for redemption. Issuance runs in two steps: a Begin call hashes nonces to curve
 * points, multiplies them by random blinds and remembers both, and FinishIssuance checks the
 * issuer's batch proof before it removes the blinds. The key named in the response must have been
 * added before that second step. The remembered batch is the only state that links the two steps,
 * and a client holds one batch at a time. Redemption needs neither that state nor a stored key.
 * Curve holds the group arithmetic and hashing that these steps share.
 */
#include "net/tokens/token_client.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>

namespace net {

namespace {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
using PointPtr = std::unique_ptr<EC_POINT, decltype(&EC_POINT_clear_free)>;
using GroupPtr = std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)>;
using CtxPtr = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

constexpr size_t kHashSize = 48;        // SHA-384
constexpr size_t kHashBlockSize = 128;  // SHA-384's input block
// The 24 bytes beyond the 48 of a field element or scalar make the bias left by the modular
// reduction negligible.
constexpr size_t kFieldExpansion = 72;  // L = ceil((384 + 192) / 8)
constexpr size_t kMaxBatchSize = kMaxTokenClientBatch;
// RFC 9497's context of the verifiable mode (0x01) with P384-SHA384.
const std::string kContextString = std::string("OPRFV1-") + '\x01' + "-P384-SHA384";

// BN_clear_free wipes the number on release, which matters for blinds and their inverses.
BnPtr NewBn() { return BnPtr(BN_new(), BN_clear_free); }

std::string Sha384(std::string_view data) {
  unsigned char digest[kHashSize];
  SHA384(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), kHashSize);
}

// Big-endian, keeping just the low 16 bits: 258 becomes the bytes 01 02, and 65536 would become 00
// 00. Callers must therefore bound the value.
void PutU16(std::string& out, size_t value) {
  out.push_back(static_cast<char>((value >> 8) & 0xff));
  out.push_back(static_cast<char>(value & 0xff));
}

void PutU32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Reads four bytes without checking the size. AddKey and FinishIssuance check the length of their
// input before they call it.
uint32_t GetU32(std::string_view in) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(in[static_cast<size_t>(i)]);
  return value;
}

// Prefixed with its length in two bytes.
void PutPrefixed(std::string& out, std::string_view bytes) {
  PutU16(out, bytes.size());
  out.append(bytes);
}

// RFC 9380 5.3.1 with SHA-384; nothing past its limits.
std::optional<std::string> ExpandMessageXmd(std::string_view message, std::string_view dst, size_t length) {
  // Number of SHA-384 blocks, rounded up: 144 bytes need 3, while 72 need 2, whose 96 bytes are
  // cut to 72 at the end.
  const size_t ell = (length + kHashSize - 1) / kHashSize;
  // These limits come from the encoding below: the block number and the length of `dst` take one
  // byte each, and `length` takes two.
  if (ell > 255 || length > 65535 || dst.size() > 255) return std::nullopt;
  std::string dst_prime(dst);
  dst_prime.push_back(static_cast<char>(dst.size()));
  // A full block of zeros goes first, so that the message starts in a hash block of its own.
  std::string message_prime(kHashBlockSize, '\0');
  message_prime.append(message);
  PutU16(message_prime, length);
  // This zero stands where the later blocks carry their number, which starts at 1, and so keeps b0
  // apart from them.
  message_prime.push_back('\0');
  message_prime += dst_prime;
  const std::string b0 = Sha384(message_prime);
  std::string out;
  std::string previous = Sha384(b0 + '\x01' + dst_prime);
  out += previous;
  for (size_t i = 2; i <= ell; ++i) {
    std::string mixed(kHashSize, '\0');
    // Mixing b0 into each later block makes it depend on the whole message as well as on the block
    // before it.
    for (size_t j = 0; j < kHashSize; ++j) mixed[j] = static_cast<char>(b0[j] ^ previous[j]);
    previous = Sha384(mixed + static_cast<char>(i) + dst_prime);
    out += previous;
  }
  out.resize(length);
  return out;
}

// P-384 with its constants and the hashing, encoding and arithmetic built on them. Methods that
// can fail return a null pointer, an empty container or false, so callers test the result before
// using it.
class Curve {
 public:
  Curve()
      : group_(EC_GROUP_new_by_curve_name(NID_secp384r1), EC_GROUP_free),
        ctx_(BN_CTX_new(), BN_CTX_free),
        p_(NewBn()),
        a_(NewBn()),
        b_(NewBn()),
        z_(NewBn()),
        order_(NewBn()) {
    EC_GROUP_get_curve(group_.get(), p_.get(), a_.get(), b_.get(), ctx_.get());
    BN_copy(order_.get(), EC_GROUP_get0_order(group_.get()));
    BN_set_word(z_.get(), 12);
    // Stored as p - 12, the non-negative residue of -12.
    BN_sub(z_.get(), p_.get(), z_.get());  // Z = -12
  }

  bool ok() const { return group_ && ctx_; }
  const EC_GROUP* group() const { return group_.get(); }
  // Scratch space that even the const methods write to, so one Curve must not be used by two
  // threads at once.
  BN_CTX* ctx() const { return ctx_.get(); }
  const BIGNUM* order() const { return order_.get(); }

  PointPtr NewPoint() const { return PointPtr(EC_POINT_new(group_.get()), EC_POINT_clear_free); }

  // RFC 9380 5.2 hash_to_field, each element reduced by `modulus`.
  std::vector<BnPtr> HashToField(std::string_view message, std::string_view dst, size_t count,
                                 const BIGNUM* modulus) const {
    std::vector<BnPtr> out;
    // If the expansion refuses its input, the vector comes back empty, and callers detect this by
    // its size.
    std::optional<std::string> uniform = ExpandMessageXmd(message, dst, count * kFieldExpansion);
    if (!uniform) return out;
    for (size_t i = 0; i < count; ++i) {
      BnPtr e = NewBn();
      BN_bin2bn(reinterpret_cast<const unsigned char*>(uniform->data() + i * kFieldExpansion), kFieldExpansion,
                e.get());
      // BN_nnmod gives a result in [0, modulus). The modulus is p for coordinates and the group
      // order for scalars.
      BN_nnmod(e.get(), e.get(), modulus, ctx());
      out.push_back(std::move(e));
    }
    return out;
  }

  // RFC 9380 6.6.2, simplified SWU for A = -3, B = b, Z = -12.
  PointPtr MapToCurve(const BIGNUM* u) const {
    // Computes two candidate x values, of which at least one has a square x^3 + A x + B, then
    // takes the root whose parity matches `u`. The steps branch on `u`, so their timing is not
    // constant.
    BN_CTX* c = ctx();
    const BIGNUM* p = p_.get();
    BnPtr u2 = NewBn(), tv = NewBn(), tv1 = NewBn(), x1 = NewBn(), x2 = NewBn(), gx = NewBn(), y = NewBn(),
          t = NewBn(), one = NewBn();
    BN_one(one.get());
    BN_mod_sqr(u2.get(), u, p, c);
    BN_mod_mul(tv.get(), z_.get(), u2.get(), p, c);  // Z u^2
    BN_mod_sqr(tv1.get(), tv.get(), p, c);
    BN_mod_add(tv1.get(), tv1.get(), tv.get(), p, c);  // Z^2 u^4 + Z u^2
    // Z^2 u^4 + Z u^2 is zero when u = 0 or Z u^2 = -1. Zero has no inverse, so the general
    // formula in the else branch cannot be used then.
    const bool zero = BN_is_zero(tv1.get());
    if (zero) {
      // x1 = B / (Z A)
      BN_mod_mul(t.get(), z_.get(), a_.get(), p, c);
      BN_mod_inverse(t.get(), t.get(), p, c);
      BN_mod_mul(x1.get(), b_.get(), t.get(), p, c);
    } else {
      BN_mod_inverse(tv1.get(), tv1.get(), p, c);
      BN_mod_add(tv1.get(), tv1.get(), one.get(), p, c);  // 1 + tv1
      BN_mod_inverse(t.get(), a_.get(), p, c);
      BN_mod_mul(t.get(), t.get(), b_.get(), p, c);
      // Subtracting from p negates modulo p, giving -B / A.
      BN_mod_sub(t.get(), p, t.get(), p, c);  // -B / A
      BN_mod_mul(x1.get(), t.get(), tv1.get(), p, c);
    }
    // With x2 = Z u^2 x1, the curve equation at x2 equals Z^3 u^6 times its value at x1 in the
    // general case. Z is not a square, so when the value at x1 is not a square, the one at x2 is.
    BN_mod_mul(x2.get(), tv.get(), x1.get(), p, c);
    BIGNUM* x = x1.get();
    Curve::G(gx.get(), x1.get(), *this);
    if (!IsSquare(gx.get())) {
      x = x2.get();
      Curve::G(gx.get(), x2.get(), *this);
    }
    Sqrt(y.get(), gx.get());
    // Both y and p - y are roots, and as p is odd they differ in parity unless y is 0. Matching
    // the parity of `u` makes the choice deterministic.
    if (BN_is_odd(u) != BN_is_odd(y.get())) BN_mod_sub(y.get(), p, y.get(), p, c);
    PointPtr point = NewPoint();
    if (!EC_POINT_set_affine_coordinates(group(), point.get(), x, y.get(), c)) return PointPtr(nullptr, EC_POINT_clear_free);
    return point;
  }

  PointPtr HashToCurve(std::string_view message, std::string_view dst) const {
    // Two field elements are mapped and added because a single map reaches only part of the curve,
    // while the sum is spread almost evenly over it.
    std::vector<BnPtr> u = HashToField(message, dst, 2, p_.get());
    if (u.size() != 2) return PointPtr(nullptr, EC_POINT_clear_free);
    PointPtr q0 = MapToCurve(u[0].get());
    PointPtr q1 = MapToCurve(u[1].get());
    if (!q0 || !q1) return PointPtr(nullptr, EC_POINT_clear_free);
    PointPtr sum = NewPoint();
    EC_POINT_add(group(), sum.get(), q0.get(), q1.get(), ctx());  // the cofactor is 1
    return sum;
  }

  // Reduces by the group order rather than p, because the result multiplies points. Its own prefix
  // in the domain tag separates these hashes from those made for curve points.
  BnPtr HashToScalar(std::string_view message) const {
    std::vector<BnPtr> s = HashToField(message, "HashToScalar-" + kContextString, 1, order_.get());
    return s.empty() ? BnPtr(nullptr, BN_clear_free) : std::move(s[0]);
  }

  // A scalar in [1, n) from RAND_bytes.
  BnPtr RandomScalar() const {
    unsigned char bytes[kFieldExpansion];
    BnPtr s = NewBn();
    // Zero is drawn again: it would blind every point to the identity, and it has no inverse for
    // FinishIssuance to unblind with.
    do {
      if (RAND_bytes(bytes, sizeof bytes) != 1) return BnPtr(nullptr, BN_clear_free);
      BN_bin2bn(bytes, sizeof bytes, s.get());
      BN_nnmod(s.get(), s.get(), order_.get(), ctx());
    } while (BN_is_zero(s.get()));
    // The bytes determine the blind, so the stack copy is wiped too.
    OPENSSL_cleanse(bytes, sizeof bytes);
    return s;
  }

  // The identity encodes to a single byte, not to kTokenPointSize, and so yields an empty string.
  std::string Serialize(const EC_POINT* point) const {
    unsigned char buffer[kTokenPointSize];
    const size_t written =
        EC_POINT_point2oct(group(), point, POINT_CONVERSION_COMPRESSED, buffer, sizeof buffer, ctx());
    return written == kTokenPointSize ? std::string(reinterpret_cast<char*>(buffer), written) : std::string();
  }

  // A point on the curve other than the identity.
  PointPtr Deserialize(std::string_view bytes) const {
    // EC_POINT_oct2point refuses encodings that are not on the curve. Since the cofactor is 1, a
    // point on the curve is also in the prime-order group.
    PointPtr point = NewPoint();
    if (bytes.size() != kTokenPointSize ||
        !EC_POINT_oct2point(group(), point.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                            ctx()) ||
        EC_POINT_is_at_infinity(group(), point.get()))
      return PointPtr(nullptr, EC_POINT_clear_free);
    return point;
  }

  static std::string SerializeScalar(const BIGNUM* s) {
    unsigned char buffer[kTokenScalarSize];
    // Pads with leading zeros to a fixed width, so small values keep the field offsets of the wire
    // format. AffineCoordinates uses it for coordinates as well.
    BN_bn2binpad(s, buffer, sizeof buffer);
    return std::string(reinterpret_cast<char*>(buffer), sizeof buffer);
  }

  BnPtr DeserializeScalar(std::string_view bytes) const {
    BnPtr s = NewBn();
    BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), s.get());
    // Values of n or more are refused rather than reduced, so a scalar has one accepted encoding
    // at a given length. Zero is accepted.
    if (BN_cmp(s.get(), order_.get()) >= 0) return BnPtr(nullptr, BN_clear_free);
    return s;
  }

  // out = a*P + b*Q
  PointPtr Combine(const BIGNUM* a, const EC_POINT* p, const BIGNUM* b, const EC_POINT* q) const {
    PointPtr left = NewPoint(), right = NewPoint();
    // The null argument is the generator's scalar, so EC_POINT_mul computes just a*P here.
    EC_POINT_mul(group(), left.get(), nullptr, p, a, ctx());
    EC_POINT_mul(group(), right.get(), nullptr, q, b, ctx());
    EC_POINT_add(group(), left.get(), left.get(), right.get(), ctx());
    return left;
  }

  bool AffineCoordinates(const EC_POINT* point, std::string* x, std::string* y) const {
    BnPtr bx = NewBn(), by = NewBn();
    // Fails for the identity, which has no affine coordinates. The outputs are then left
    // unchanged.
    if (!EC_POINT_get_affine_coordinates(group(), point, bx.get(), by.get(), ctx())) return false;
    *x = SerializeScalar(bx.get());
    *y = SerializeScalar(by.get());
    return true;
  }

 private:
  // gx = x^3 + A x + B
  static void G(BIGNUM* gx, const BIGNUM* x, const Curve& curve) {
    BN_CTX* c = curve.ctx();
    const BIGNUM* p = curve.p_.get();
    BnPtr t = NewBn();
    // Evaluated as (x^2 + A) x + B. `gx` is overwritten before the last use of `x`, so the two
    // must be different numbers.
    BN_mod_sqr(gx, x, p, c);
    BN_mod_add(gx, gx, curve.a_.get(), p, c);
    BN_mod_mul(gx, gx, x, p, c);
    BN_mod_add(gx, gx, curve.b_.get(), p, c);
  }

  // Euler's criterion: a nonzero a is a square when a^((p-1)/2) is 1. With p = 7, 2^3 = 8 = 1, so
  // 2 is a square, while 3^3 = 27 = 6, so 3 is not. Zero is handled first because its power is 0,
  // not 1.
  bool IsSquare(const BIGNUM* a) const {
    if (BN_is_zero(a)) return true;
    BnPtr e = NewBn(), r = NewBn();
    BN_sub(e.get(), p_.get(), BN_value_one());
    BN_rshift1(e.get(), e.get());
    BN_mod_exp(r.get(), a, e.get(), p_.get(), ctx());
    return BN_is_one(r.get());
  }

  // p = 3 mod 4: a^((p+1)/4).
  void Sqrt(BIGNUM* out, const BIGNUM* a) const {
    // Meaningful only for squares, which MapToCurve ensures beforehand. With p = 7 and a = 2 the
    // exponent is 2 and the root 4, as 16 = 2 modulo 7.
    BnPtr e = NewBn();
    BN_add(e.get(), p_.get(), BN_value_one());
    BN_rshift(e.get(), e.get(), 2);
    BN_mod_exp(out, a, e.get(), p_.get(), ctx());
  }

  GroupPtr group_;
  CtxPtr ctx_;
  BnPtr p_, a_, b_, z_, order_;
};

const std::string& HashToGroupDst() {
  static const std::string dst = "HashToGroup-" + kContextString;
  return dst;
}

// RFC 9497 2.2.1: the composites M = sum d_i C_i and Z = sum d_i D_i.
std::pair<PointPtr, PointPtr> ComputeComposites(const Curve& curve, const EC_POINT* b,
                                                const std::vector<PointPtr>& c_points,
                                                const std::vector<PointPtr>& d_points) {
  // Seeding with the issuer's key ties the weights to that key. The two vectors must have equal
  // length, with matching points at the same index.
  std::string seed_transcript;
  PutPrefixed(seed_transcript, curve.Serialize(b));
  PutPrefixed(seed_transcript, "Seed-" + kContextString);
  const std::string seed = Sha384(seed_transcript);
  PointPtr m = curve.NewPoint(), z = curve.NewPoint();
  // The sums start from the identity, the neutral element of point addition.
  EC_POINT_set_to_infinity(curve.group(), m.get());
  EC_POINT_set_to_infinity(curve.group(), z.get());
  for (size_t i = 0; i < c_points.size(); ++i) {
    std::string transcript;
    PutPrefixed(transcript, seed);
    // The index and both points enter the hash, so each pair gets its own weight and errors in
    // different pairs cannot be arranged to cancel out. That lets one proof cover the whole batch.
    PutU16(transcript, i);
    PutPrefixed(transcript, curve.Serialize(c_points[i].get()));
    PutPrefixed(transcript, curve.Serialize(d_points[i].get()));
    transcript += "Composite";
    BnPtr d = curve.HashToScalar(transcript);
    PointPtr term = curve.NewPoint();
    EC_POINT_mul(curve.group(), term.get(), nullptr, c_points[i].get(), d.get(), curve.ctx());
    EC_POINT_add(curve.group(), m.get(), m.get(), term.get(), curve.ctx());
    EC_POINT_mul(curve.group(), term.get(), nullptr, d_points[i].get(), d.get(), curve.ctx());
    EC_POINT_add(curve.group(), z.get(), z.get(), term.get(), curve.ctx());
  }
  return {std::move(m), std::move(z)};
}

bool VerifyProof(const Curve& curve, const EC_POINT* key, const std::vector<PointPtr>& blinded,
                 const std::vector<PointPtr>& evaluated, const BIGNUM* c, const BIGNUM* s) {
  // An honest issuer with key k picks a random r and sends s = r - c k. Then s G + c K = r G, and
  // s M + c Z = r M because Z = k M. The challenge hashed from these points equals `c` only if the
  // same k links the key and the batch.
  auto [m, z] = ComputeComposites(curve, key, blinded, evaluated);
  PointPtr t2 = curve.Combine(s, EC_GROUP_get0_generator(curve.group()), c, key);
  PointPtr t3 = curve.Combine(s, m.get(), c, z.get());
  std::string transcript;
  // The order of the points is part of the transcript, and another order would give a different
  // challenge.
  for (const EC_POINT* point : {key, static_cast<const EC_POINT*>(m.get()), static_cast<const EC_POINT*>(z.get()),
                                static_cast<const EC_POINT*>(t2.get()), static_cast<const EC_POINT*>(t3.get())}) {
    // The identity has no encoding of the expected size, so a proof that leads to it is refused.
    if (EC_POINT_is_at_infinity(curve.group(), point)) return false;
    PutPrefixed(transcript, curve.Serialize(point));
  }
  transcript += "Challenge";
  BnPtr expected = curve.HashToScalar(transcript);
  return expected && BN_cmp(expected.get(), c) == 0;
}

class P384TokenClient : public TokenClient {
 public:
  explicit P384TokenClient(size_t batch_size) : batch_size_(batch_size) {}

  std::optional<uint32_t> AddKey(std::string_view key) override {
    if (key.size() != kTokenKeySize) return std::nullopt;
    // A key is a four-byte id followed by the compressed point.
    PointPtr point = curve_.Deserialize(key.substr(4));
    if (!point) return std::nullopt;
    const uint32_t id = GetU32(key);
    // Adding a key under a known id replaces the earlier one, and a batch still in progress is
    // then checked against the new key.
    keys_.insert_or_assign(id, std::move(point));
    return id;
  }

  std::optional<std::string> BeginIssuance(size_t count) override {
    // A refused count returns before Blind runs, so an earlier batch stays pending.
    if (count == 0 || count > batch_size_) return std::nullopt;
    std::vector<std::string> nonces;
    for (size_t i = 0; i < count; ++i) {
      std::string nonce(kTokenNonceSize, '\0');
      if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kTokenNonceSize) != 1) return std::nullopt;
      nonces.push_back(std::move(nonce));
    }
    return Blind(std::move(nonces));
  }

  std::optional<std::string> BeginIssuanceOverMessage(std::string_view message) override {
    // The nonce depends only on the message, so the same message gives the same nonce again. The
    // request still differs between calls, because Blind draws a fresh random scalar.
    std::string nonce = Sha384(std::string("t1-p384 message nonce") + std::string(message));
    // Fills the nonce up beyond the 48 bytes of the first hash, so kTokenNonceSize has to lie
    // between 48 and 96.
    nonce += Sha384(nonce).substr(0, kTokenNonceSize - kHashSize);
    return Blind({std::move(nonce)});
  }

  std::optional<Issued> FinishIssuance(std::string_view response) override {
    // The batch is taken before the response is looked at, so a malformed or refused response uses
    // it up too. Another attempt needs a new Begin call.
    std::vector<Pending> pending = std::move(pending_);
    pending_.clear();
    if (pending.empty() || response.size() < 6) return std::nullopt;
    const size_t count = (static_cast<uint8_t>(response[0]) << 8) | static_cast<uint8_t>(response[1]);
    // The issuer may answer fewer elements than were requested: the first `count` are matched by
    // position and the rest dropped. The exact size check keeps the substr calls below in range.
    if (count == 0 || count > pending.size() ||
        response.size() != 6 + count * kTokenPointSize + 2 * kTokenScalarSize)
      return std::nullopt;
    const uint32_t key_id = GetU32(response.substr(2));
    const auto key = keys_.find(key_id);
    if (key == keys_.end()) return std::nullopt;
    std::vector<PointPtr> blinded, evaluated;
    for (size_t i = 0; i < count; ++i) {
      PointPtr z = curve_.Deserialize(response.substr(6 + i * kTokenPointSize, kTokenPointSize));
      if (!z) return std::nullopt;
      evaluated.push_back(std::move(z));
      blinded.push_back(std::move(pending[i].blinded));
    }
    const size_t proof_at = 6 + count * kTokenPointSize;
    BnPtr c = curve_.DeserializeScalar(response.substr(proof_at, kTokenScalarSize));
    BnPtr s = curve_.DeserializeScalar(response.substr(proof_at + kTokenScalarSize, kTokenScalarSize));
    // The proof is checked before unblinding, so no token is built from points that the stored key
    // did not produce.
    if (!c || !s || !VerifyProof(curve_, key->second.get(), blinded, evaluated, c.get(), s.get())) return std::nullopt;
    Issued issued;
    issued.key_index = key_id;
    for (size_t i = 0; i < count; ++i) {
      BnPtr inverse = NewBn();
      // The evaluated point is k r P, so multiplying it by the inverse of r leaves k P. In a group
      // of order 7, a blind of 3 has the inverse 5, as 15 = 1 modulo 7.
      if (!BN_mod_inverse(inverse.get(), pending[i].blind.get(), curve_.order(), curve_.ctx())) return std::nullopt;
      PointPtr n = curve_.NewPoint();
      EC_POINT_mul(curve_.group(), n.get(), nullptr, evaluated[i].get(), inverse.get(), curve_.ctx());
      std::string token;
      // The layout is key id, nonce, point, which is what BeginRedemption expects by length and
      // offset.
      PutU32(token, key_id);
      token += pending[i].nonce;
      token += curve_.Serialize(n.get());
      issued.tokens.push_back(std::move(token));
    }
    return issued;
  }

  std::optional<std::string> BeginRedemption(std::string_view token, std::string_view client_data,
                                             uint64_t time) override {
    // The client data is limited to what its two-byte length prefix can express.
    if (token.size() != 4 + kTokenNonceSize + kTokenPointSize || client_data.size() > 65535) return std::nullopt;
    // Decoded only to refuse an invalid point early; the request carries the original bytes. The
    // key id is not looked up.
    if (!curve_.Deserialize(token.substr(4 + kTokenNonceSize))) return std::nullopt;
    std::string request;
    PutPrefixed(request, token);
    PutPrefixed(request, client_data);
    // High half first, giving eight big-endian bytes: 2^32 + 5 becomes 00 00 00 01 00 00 00 05.
    PutU32(request, static_cast<uint32_t>(time >> 32));
    PutU32(request, static_cast<uint32_t>(time));
    return request;
  }

  bool ok() const { return curve_.ok(); }

 private:
  // What unblinding needs for one token. The blind must stay secret, as it would link the request
  // to the finished token.
  struct Pending {
    std::string nonce;
    BnPtr blind;
    PointPtr blinded;
  };

  std::optional<std::string> Blind(std::vector<std::string> nonces) {
    // A new batch discards an unfinished one. The new entries gather in a local vector, so a
    // failure midway leaves nothing pending.
    pending_.clear();
    std::string request;
    PutU16(request, nonces.size());
    std::vector<Pending> pending;
    for (std::string& nonce : nonces) {
      PointPtr p = curve_.HashToCurve(nonce, HashToGroupDst());
      BnPtr r = curve_.RandomScalar();
      if (!p || !r) return std::nullopt;
      PointPtr b = curve_.NewPoint();
      EC_POINT_mul(curve_.group(), b.get(), nullptr, p.get(), r.get(), curve_.ctx());
      request += curve_.Serialize(b.get());
      // The entries keep the order of the points in the request, on which FinishIssuance relies.
      pending.push_back({std::move(nonce), std::move(r), std::move(b)});
    }
    pending_ = std::move(pending);
    return request;
  }

  Curve curve_;
  size_t batch_size_;
  std::map<uint32_t, PointPtr> keys_;
  std::vector<Pending> pending_;
};

}  // namespace

std::unique_ptr<TokenClient> CreateTokenClient(TokenProtocolVersion version, size_t batch_size) {
  // Returns null for another version or a batch size outside 1 to kMaxBatchSize.
  if (version != TokenProtocolVersion::kT1P384 || batch_size == 0 || batch_size > kMaxBatchSize) return nullptr;
  auto client = std::make_unique<P384TokenClient>(batch_size);
  if (!client->ok()) return nullptr;
  return client;
}

std::optional<std::pair<std::string, std::string>> HashToCurveP384(std::string_view message, std::string_view dst) {
  // Uses a Curve of its own, so it needs no client. The result is x and y as fixed-width
  // big-endian bytes, or nothing when, for example, `dst` is longer than 255 bytes.
  Curve curve;
  PointPtr point = curve.HashToCurve(message, dst);
  std::pair<std::string, std::string> out;
  if (!point || !curve.AffineCoordinates(point.get(), &out.first, &out.second)) return std::nullopt;
  return out;
}

}  // namespace net
